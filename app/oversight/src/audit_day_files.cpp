#include "kessa/app/oversight/audit_day_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::oversight {
namespace fs = std::filesystem;
using namespace std::chrono;
using base::json::Json;
using base::json::OrderedJson;

namespace {

// A day holds at most 10,000 events per flush interval in practice; a file far larger than that
// is not a day file and is not read into memory.
constexpr std::size_t kMaxDayFileBytes = std::size_t{512} << 20;

// As many day files as a week and today make.
constexpr std::size_t kDayFilesAlwaysKept = 8;

struct SeverityWord {
    std::string_view word;
    AuditSeverityDTO severity;
};
constexpr SeverityWord kSeverityWords[] = {{"warning", AuditSeverityDTO::warning}, {"warn", AuditSeverityDTO::warning},
                                           {"alert", AuditSeverityDTO::alert},     {"critical", AuditSeverityDTO::critical},
                                           {"crit", AuditSeverityDTO::critical}};

std::string textOr(const Json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}
std::optional<std::string> optionalText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

using controller::wholeSecondStamp;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

AuditSeverityDTO auditSeverityFromWord(std::string_view word) {
    const std::string lowered = base::lower_for_matching(word);
    for (const auto& row : kSeverityWords)
        if (lowered == row.word) return row.severity;
    return AuditSeverityDTO::info;
}

OrderedJson auditEventToDict(const AuditEventInfoDTO& e) {
    auto text = [](std::string_view s) { return base::to_utf8_lossy(s); };
    OrderedJson dict = OrderedJson::object();
    dict["id"] = text(e.id);
    dict["timestamp"] = text(e.timestamp);
    dict["workspace_id"] = text(e.workspaceId);
    dict["panel_id"] = text(e.panelId.value_or(""));
    dict["event_type"] = text(e.eventType);
    dict["severity"] = std::string(controller::toText(e.severity));
    dict["description"] = text(e.description);
    dict["metadata"] = text(e.metadataJson);
    return dict;
}

AuditEventInfoDTO parseDictToAuditEvent(const Json& object) {
    AuditEventInfoDTO e;
    e.id = textOr(object, "id", controller::newId());
    e.timestamp = textOr(object, "timestamp", "");
    e.workspaceId = textOr(object, "workspace_id", "");
    e.panelId = optionalText(object, "panel_id");
    e.eventType = textOr(object, "event_type", "Unknown");
    e.severity = auditSeverityFromWord(textOr(object, "severity", ""));
    e.description = textOr(object, "description", "");
    e.metadataJson = textOr(object, "metadata", "{}");
    e.agentName = optionalText(object, "agent_name");
    return e;
}

std::string auditLine(const AuditEventInfoDTO& event) { return base::json::compact(auditEventToDict(event)) + "\n"; }

std::vector<AuditEventInfoDTO> parseAuditDayText(std::string_view text) {
    std::vector<AuditEventInfoDTO> events;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || !base::is_valid_utf8(line)) continue;
        Json value = Json::parse(line, nullptr, false);
        if (value.is_object()) events.push_back(parseDictToAuditEvent(value));
    }
    return events;
}

fs::path auditLogDirectory() { return base::paths::app_support_dir() / "kessa" / "audit"; }

std::string auditDateText(Day day) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

std::optional<Day> parseAuditDateText(std::string_view t) {
    auto digits = [&](std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (y < 0 || m < 0 || d < 0) return std::nullopt;
    Day day{year{y}, month{static_cast<unsigned>(m)}, std::chrono::day{static_cast<unsigned>(d)}};
    return day.ok() ? std::optional<Day>(day) : std::nullopt;
}

fs::path auditFilePath(Day day) { return auditLogDirectory() / ("audit-" + auditDateText(day) + ".jsonl"); }

Day localDay(base::Timestamp t) {
    // localtime_r reads the zone once per process and keeps it.
    const std::time_t secs = system_clock::to_time_t(time_point_cast<system_clock::duration>(t));
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    return Day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
               std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

base::Timestamp startOfLocalDay(Day day) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(day.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
    tm.tm_isdst = -1;
    return base::Timestamp(seconds(::mktime(&tm)));
}

std::string auditBlockedName(const std::string& name, base::Timestamp now) {
    const std::time_t secs = system_clock::to_time_t(time_point_cast<system_clock::duration>(now));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return name + ".blocked-" + stamp;
}

namespace {

// Something other than a regular file at the day file's name (a FIFO that would block, a link
// that would redirect the writes, a folder) is renamed aside, never written through or deleted,
// so that today's log goes on in a file of its own.
std::error_code moveAsideUnlessRegular(const fs::path& file) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : lastError();
    if (S_ISREG(st.st_mode)) return {};
    const std::string blocked = auditBlockedName(file.filename().string(), base::now_utc());
    for (int attempt = 0; attempt < 10; ++attempt) {
        const fs::path aside = file.parent_path() / (attempt == 0 ? blocked : blocked + "." + std::to_string(attempt));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            controller::logWarning("moved aside " + file.filename().string() +
                                ", which was not a regular file: " + aside.filename().string());
            return {};
        }
        if (errno != EEXIST) return lastError();
    }
    return std::make_error_code(std::errc::file_exists);
}

// The audit folder itself is private, also when it was made earlier with a wider mode.
void makeFolderPrivate(const fs::path& dir) {
    base::create_private_folders(dir);
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && (st.st_mode & 07777) != 0700) ::fchmod(fd.get(), 0700);
}

}  // namespace

base::Result<void, std::error_code> appendToDayFile(const fs::path& file, std::string_view lines, bool sync) {
    makeFolderPrivate(file.parent_path());
    if (auto ec = moveAsideUnlessRegular(file)) return base::Err(ec);
    // Read access too, to look at the last byte. Never waits on a FIFO and never writes through a
    // link planted at the name between the look and the open.
    base::Fd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) return base::Err(lastError());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return base::Err(lastError());
    if (!S_ISREG(st.st_mode)) return base::Err(base::make_error_code(base::FileError::NotRegular));
    // A file made earlier (or by someone else) with a wider mode is narrowed.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return base::Err(lastError());
    // A flush that fails half way (a full disk) is taken back whole, so that the retry writes each
    // event once and no torn line is left.
    const off_t before = st.st_size;
    auto undo = [&] {
        const std::error_code ec = lastError();
        while (::ftruncate(fd.get(), before) != 0 && errno == EINTR) {
        }
        return base::Err(ec);
    };
    if (before > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, before - 1) == 1 && last != '\n' && !writeAll(fd.get(), "\n")) return undo();
    }
    if (!writeAll(fd.get(), lines)) return undo();
    if (sync && ::fsync(fd.get()) != 0) return undo();
    return base::Ok{};
}

std::vector<AuditEventInfoDTO> readAuditRange(const fs::path& dir, base::Timestamp from, base::Timestamp to) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return {};
    const local_days first{localDay(from)}, last{localDay(to)};
    std::vector<AuditEventInfoDTO> kept;
    for (local_days d = first; d <= last; d += days{1}) {
        auto text = base::read_regular_file(dir / ("audit-" + auditDateText(Day{d}) + ".jsonl"), kMaxDayFileBytes);
        if (!text) continue;
        for (auto& event : parseAuditDayText(*text)) {
            const auto stamp = wholeSecondStamp(event.timestamp);
            if (!stamp || (*stamp >= from && *stamp <= to)) kept.push_back(std::move(event));
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

void purgeStaleDayFiles(const fs::path& dir, Day today) {
    std::error_code ec;
    const local_days cutoff = local_days{today} - days{7};
    std::vector<std::pair<local_days, fs::path>> dayFiles;
    // Error codes throughout: a listing error ends the purge, it never throws out of a timer.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("audit-") || !name.ends_with(".jsonl")) continue;
        const auto day = parseAuditDateText(std::string_view(name).substr(6, name.size() - 6 - 6));
        if (day) dayFiles.emplace_back(local_days{*day}, entry.path());
    }
    if (ec) return;
    // The newest files present stay whatever the clock says: a clock run ahead for a moment
    // must not take the whole history with it.
    std::sort(dayFiles.begin(), dayFiles.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kDayFilesAlwaysKept; i < dayFiles.size(); ++i) {
        if (dayFiles[i].first >= cutoff) continue;
        std::error_code removeEc;
        if (fs::remove(dayFiles[i].second, removeEc) && !removeEc)
            controller::logInfo("purged stale audit log: " + dayFiles[i].second.filename().string());
    }
    if (fs::remove(dir / "audit.jsonl", ec) && !ec) controller::logInfo("removed legacy audit.jsonl");
}

}  // namespace kessa::app::oversight
