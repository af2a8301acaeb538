#include "kessa/app/oversight/prompt_scanner.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include <simdjson.h>

#include "kessa/app/oversight/audit_scanner.hpp"
#include "kessa/app/oversight/regex.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/graphemes.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/core/agent_journals.hpp"
#include "kessa/core/journal_scan.hpp"

namespace kessa::app::oversight {
namespace fs = std::filesystem;
using simdjson::dom::element;
using simdjson::dom::object;
using Record = PromptScanner::PromptRecord;

namespace {

// Transcript lines can carry whole files as tool results; one far beyond that is skipped alone.
constexpr std::size_t kMaxLineBytes = std::size_t{32} << 20;

// Only "user" and "assistant" lines matter, and each holds its role as a JSON string.
constexpr core::journal::Needle kRoleNeedles[] = {core::journal::needle("\"user\"", {1, 2, 4}),
                                                  core::journal::needle("\"assistant\"", {1, 4, 8})};

struct RedactionRule {
    std::string_view pattern;
    unsigned options;
    std::string_view replacement;
    Regex::Prefilter prefilter;  // what every match holds: its words and its run of key characters
};
// Applied in this order. The first three catch generic key shapes; the rest catch well-known
// credential formats that those miss (a space after "Bearer", dashes inside vendor prefixes, a
// PEM block, a JSON Web Token).
const RedactionRule kRedactionRules[] = {
    {R"(((?:sk|pk|api|key|token|secret|password|auth|bearer)[-_]?[a-zA-Z0-9]{20,}))", Regex::caseInsensitive,
     "[REDACTED_KEY]",
     {{"sk", "pk", "api", "key", "token", "secret", "password", "auth", "bearer"}, 20, ""}},
    {R"((AKIA[0-9A-Z]{16}))", Regex::caseInsensitive, "[REDACTED_AWS_KEY]", {{"akia"}, 20, ""}},
    {R"((?:(?:key|token|secret|password|credential|auth)\s*[:=]\s*)["']?([A-Za-z0-9+/=_\-]{32,}))",
     Regex::caseInsensitive, "[REDACTED_SECRET]",
     {{"key", "token", "secret", "password", "credential", "auth"}, 32, "+/=_-"}},
    // A block cut short (the stored response is truncated) is redacted to the end of the text.
    {R"(-----BEGIN[A-Z0-9 ]*PRIVATE KEY-----(?:[\s\S]*?-----END[A-Z0-9 ]*PRIVATE KEY-----|[\s\S]*))", Regex::none,
     "[REDACTED_PRIVATE_KEY]", {{"-----BEGIN"}, 0, ""}},
    {R"((?<=\bBearer )[A-Za-z0-9\-._~+/]{16,}=*)", Regex::caseInsensitive, "[REDACTED_KEY]",
     {{"bearer "}, 16, "-._~+/"}},
    {R"(\beyJ[A-Za-z0-9_\-]+\.eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)", Regex::none, "[REDACTED_KEY]",
     {{"eyJ"}, 0, ""}},
    {R"(\b(?:ghp_|gho_|ghs_|ghu_|github_pat_|glpat-|xox[abprs]-|sk-ant-|sk-proj-|AIza)[A-Za-z0-9_\-]{16,})",
     Regex::none, "[REDACTED_KEY]",
     {{"ghp_", "gho_", "ghs_", "ghu_", "github_pat_", "glpat-", "xox", "sk-ant-", "sk-proj-", "AIza"}, 16, "_-"}},
};

constexpr std::string_view kUnscannedMarker = "[REDACTED_UNSCANNED]";

const std::vector<std::pair<Regex, std::string_view>>& redactionRules() {
    static const auto rules = [] {
        std::vector<std::pair<Regex, std::string_view>> compiled;
        for (const auto& rule : kRedactionRules)
            if (auto r = Regex::compile(rule.pattern, rule.options, rule.prefilter)) compiled.emplace_back(std::move(*r), rule.replacement);
        return compiled;
    }();
    return rules;
}

struct ToolRow {
    std::string_view name, key, fallback;
    std::size_t limit;  // characters kept of the value; 0 for all
};
constexpr ToolRow kToolRows[] = {
    {"Edit", "file_path", "unknown", 0}, {"Write", "file_path", "unknown", 0}, {"Read", "file_path", "unknown", 0},
    {"Bash", "command", "", 80},         {"Grep", "pattern", "", 0},           {"Glob", "pattern", "", 0},
    {"Agent", "description", "", 0},
};

std::string textAt(object o, std::string_view key) {
    std::string_view v;
    return o[key].get(v) ? std::string() : std::string(v);
}

std::string describeToolUse(std::string_view name, std::optional<object> input) {
    for (const auto& row : kToolRows) {
        if (row.name != name) continue;
        std::string_view value;
        if (!input || (*input)[row.key].get(value)) value = row.fallback;
        if (row.limit) value = base::first_graphemes(value, row.limit);
        return std::string(name) + ": " + std::string(value);
    }
    return "Tool: " + std::string(name);
}

// The blocks of a content list, when every one of them is an object.
std::optional<std::vector<object>> objectBlocks(element content) {
    simdjson::dom::array list;
    if (content.get(list)) return std::nullopt;
    std::vector<object> blocks;
    for (element item : list) {
        object o;
        if (item.get(o)) return std::nullopt;
        blocks.push_back(o);
    }
    return blocks;
}

std::optional<std::string> extractMessageText(object message) {
    element content;
    if (message["content"].get(content)) return std::nullopt;
    std::string_view text;
    if (!content.get(text)) return text.empty() ? std::nullopt : std::optional<std::string>(text);
    auto blocks = objectBlocks(content);
    if (!blocks) return std::nullopt;
    std::string joined;
    bool first = true;
    for (object b : *blocks) {
        std::string_view type, t;
        if (b["type"].get(type) || type != "text" || b["text"].get(t)) continue;
        if (!first) joined += '\n';
        joined += t;
        first = false;
    }
    return joined.empty() ? std::nullopt : std::optional<std::string>(std::move(joined));
}

std::int64_t mtimeNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Reads the new finished lines of one transcript and moves its cursor.
void readTranscript(const std::string& path, PromptScanner::Cursors& cursors, base::Timestamp launch,
                    core::journal::LineScanner& scanner, std::vector<Record>& into) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    PromptScanner::Cursor now{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                              static_cast<std::int64_t>(st.st_size), mtimeNs(st), 0};
    auto known = cursors.find(path);
    if (known == cursors.end()) {
        // File times lag the clock by a tick; a margin keeps a file written just after the launch
        // from counting as older (its records before the launch are dropped by their stamps anyway).
        const auto launchNs = launch == base::Timestamp::min()
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : (launch - std::chrono::seconds(2)).time_since_epoch().count();
        if (now.mtimeNs < launchNs) {
            now.offset = now.size;
            cursors[path] = now;
            return;
        }
    } else {
        const auto& was = known->second;
        const bool same = was.device == now.device && was.inode == now.inode && now.size >= was.offset;
        if (same && was.size == now.size && was.mtimeNs == now.mtimeNs) return;
        if (same) now.offset = was.offset;
    }
    auto end = scanner.scan_range(fd.get(), now.offset, now.size,
                                  [&](std::string_view line) { PromptScanner::parsePromptLine(line, into); });
    if (!end) return;  // a read error: try again next time from the same place
    now.offset = *end;
    cursors[path] = now;
}

}  // namespace

bool PromptScanner::isHumanPrompt(std::string_view text) {
    const auto trimmed = base::trim_unicode_whitespace(text);
    return !trimmed.empty() && trimmed.front() != '<';
}

std::string PromptScanner::redact(std::string_view text) {
    std::string out = base::to_utf8_lossy(text);
    // Text a rule could not search to the end may hold a key: it is dropped, never kept.
    for (const auto& [rule, replacement] : redactionRules())
        out = rule.replaceAll(out, replacement, kUnscannedMarker);
    return out;
}

PromptRecordScan PromptScanner::scanRecord(const PromptRecord& record) {
    if (record.role == "user") return {AuditScanner::detectPii(record.text), redact(record.text)};
    if (record.role == "response")
        return {AuditScanner::detectPii(record.text), redact(base::first_graphemes(record.text, 2000))};
    return {};
}

void PromptScanner::parsePromptLine(std::string_view line, std::vector<Record>& into) {
    thread_local simdjson::dom::parser parser;
    element doc;
    object root, message;
    if (parser.parse(line.data(), line.size(), true).get(doc) || doc.get(root) || root["message"].get(message)) return;
    const std::string type = textAt(root, "type"), role = textAt(message, "role");
    const std::string uuid = textAt(root, "uuid"), stamp = textAt(root, "timestamp"), session = textAt(root, "sessionId");

    if (type == "user" && role == "user") {
        auto text = extractMessageText(message);
        if (text && isHumanPrompt(*text)) into.push_back({uuid, stamp, session, std::move(*text), "user"});
    } else if (type == "assistant" && role == "assistant") {
        element content;
        if (message["content"].get(content)) return;
        auto blocks = objectBlocks(content);
        if (!blocks) return;
        std::vector<std::string> texts;
        for (object b : *blocks) {
            const std::string blockType = textAt(b, "type");
            if (blockType == "tool_use") {
                std::string_view id, name;
                if (b["id"].get(id)) id = uuid;
                if (b["name"].get(name)) name = "unknown";
                object input;
                const bool hasInput = !b["input"].get(input);
                into.push_back({std::string(id), stamp, session,
                                describeToolUse(name, hasInput ? std::optional<object>(input) : std::nullopt),
                                "tool_use"});
            } else if (blockType == "text") {
                if (auto t = textAt(b, "text"); !t.empty()) texts.push_back(std::move(t));
            }
        }
        if (texts.empty()) return;
        std::string joined = texts.front();
        for (std::size_t i = 1; i < texts.size(); ++i) joined += "\n" + texts[i];
        into.push_back({uuid, stamp, session, std::move(joined), "response"});
    }
}

std::vector<Record> PromptScanner::scanPrompts(const std::string& cwd, Cursors& cursors, base::Timestamp launch,
                                               std::vector<std::string>* visited) {
    std::vector<Record> records;
    const fs::path projects = core::default_claude_dir() / "projects";
    const std::vector<std::string> folders = core::project_folder_names(cwd);
    // The folder of the directory itself and those of the folders below it.
    auto ours = [&](const std::string& name) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            return name == folder || (name.starts_with(folder) && name[folder.size()] == '-');
        });
    };
    // The listings take error codes: this runs on a worker, where a thrown listing error (a
    // folder removed while it is read) would end the process.
    std::error_code ec;
    core::journal::LineScanner scanner(kRoleNeedles, kMaxLineBytes);
    for (fs::directory_iterator listing(projects, ec), end; !ec && listing != end; listing.increment(ec)) {
        const fs::directory_entry& entry = *listing;
        const std::string name = entry.path().filename().string();
        if (!ours(name)) continue;
        std::error_code fileEc;
        if (!entry.is_directory(fileEc)) continue;
        for (fs::directory_iterator files(entry.path(), fileEc), fileEnd; !fileEc && files != fileEnd;
             files.increment(fileEc)) {
            if (!files->path().filename().string().ends_with(".jsonl")) continue;
            const std::string path = files->path().string();
            if (visited) visited->push_back(path);
            readTranscript(path, cursors, launch, scanner, records);
        }
    }
    return records;
}

std::vector<Record> PromptScanner::scanPrompts(const std::string& cwd) {
    Cursors fresh;
    return scanPrompts(cwd, fresh, base::Timestamp::min());
}

}  // namespace kessa::app::oversight
