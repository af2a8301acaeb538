#include "session_writer.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>
#include <glibmm/main.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/utf8.hpp"
#include "session_limits.hpp"

namespace kessa::app::controller {

namespace {

std::int64_t mtimeNanoseconds(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The terminal texts of a snapshot, the only part that can grow large.
std::vector<std::string*> scrollbackTexts(base::json::OrderedJson& snapshot) {
    std::vector<std::string*> texts;
    auto workspaces = snapshot.find("workspaces");
    if (workspaces == snapshot.end() || !workspaces->is_array()) return texts;
    for (auto& workspace : *workspaces) {
        auto saved = workspace.find("panelScrollback");
        if (saved == workspace.end() || !saved->is_object()) continue;
        for (auto& text : *saved)
            if (text.is_string()) texts.push_back(text.get_ptr<std::string*>());
    }
    return texts;
}

// The largest size that, with every text longer than it cut down to it, takes away `excess`
// bytes; 0 when only dropping every text would.
std::size_t levelCap(std::vector<std::size_t> sizes, std::size_t excess) {
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    std::size_t above = 0;  // the sizes of the first k texts
    for (std::size_t k = 1; k <= sizes.size(); ++k) {
        above += sizes[k - 1];
        const std::size_t next = k < sizes.size() ? sizes[k] : 0;
        if (above >= excess + k * next) return (above - excess) / k;
    }
    return 0;
}

// A file past what the restore reads would leave the next start with nothing: the terminal texts
// are cut to their last lines, the longest first, until the file fits with room to spare.
void fitUnderRestoreBound(base::json::OrderedJson& snapshot, std::string& bytes) {
    constexpr std::size_t kTarget = kMaxSessionFileBytes - (std::size_t{1} << 20);
    for (int round = 0; round < 4 && bytes.size() > kTarget; ++round) {
        std::vector<std::string*> texts = scrollbackTexts(snapshot);
        if (texts.empty()) return;
        std::vector<std::size_t> written;  // each text's size in the file, quotes and escapes included
        for (const std::string* text : texts) written.push_back(base::json::quote(*text).size());
        // From the second round on the estimate fell short: cut deeper.
        const std::size_t cap = round < 3 ? levelCap(written, (bytes.size() - kTarget) << round) : 0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (written[i] <= cap) continue;
            std::string& text = *texts[i];
            const std::size_t keep = static_cast<std::size_t>(static_cast<double>(text.size()) * cap / written[i]);
            text = std::string(base::utf8_tail_lines(text, keep));
        }
        bytes = base::json::pretty(snapshot);
    }
}

std::size_t valueCount(const base::json::OrderedJson& value) {
    std::size_t count = 1;
    if (value.is_structured())
        for (const auto& member : value) count += valueCount(member);
    return count;
}

}  // namespace

void SessionWriter::writeAsync(std::filesystem::path path, Snapshot snapshot, Completion completion) {
    std::unique_lock lock(mutex_);
    if (queued_) {
        queued_->path = std::move(path);
        queued_->superseded.push_back(std::exchange(queued_->snapshot, std::move(snapshot)));
        queued_->completions.push_back(std::move(completion));
    } else {
        queued_ = Job{std::move(path), std::move(snapshot), {std::move(completion)}, {}};
    }
    if (busy_) return;
    busy_ = true;
    lock.unlock();
    detail::runOnSaveWorker([self = shared_from_this()] { self->drain(); });
}

SessionWriter::Outcome SessionWriter::writeNow(std::filesystem::path path, Snapshot snapshot) {
    std::vector<Completion> superseded;
    {
        std::unique_lock lock(mutex_);
        if (queued_) {
            superseded = std::move(queued_->completions);
            queued_.reset();
        }
        idle_.wait(lock, [&] { return !busy_; });
        busy_ = true;
    }
    Job job{std::move(path), std::move(snapshot), {}, {}};
    Outcome outcome = write(job);
    deliver(std::move(superseded), outcome);
    std::lock_guard lock(mutex_);
    busy_ = false;
    idle_.notify_all();
    return outcome;
}

void SessionWriter::drain() {
    std::unique_lock lock(mutex_);
    while (queued_) {
        Job job = std::move(*queued_);
        queued_.reset();
        lock.unlock();
        const Outcome outcome = write(job);
        deliver(std::move(job.completions), outcome);
        lock.lock();
    }
    busy_ = false;
    idle_.notify_all();
}

void SessionWriter::deliver(std::vector<Completion> completions, const Outcome& outcome) {
    std::erase_if(completions, [](const Completion& c) { return !c; });
    if (completions.empty()) return;
    Glib::MainContext::get_default()->invoke([completions = std::move(completions), outcome] {
        for (const Completion& completion : completions) completion(outcome);
        return false;
    });
}

SessionWriter::Outcome SessionWriter::write(Job& job) {
    job.superseded.clear();
    const std::filesystem::path& path = job.path;
    {
        std::lock_guard lock(mutex_);
        if (held_) return std::nullopt;
    }
    try {
        base::json::OrderedJson snapshot = job.snapshot();
        job.snapshot = nullptr;  // the state it holds is large; gone before the write
        // Invalid UTF-8 (a terminal's raw bytes) becomes U+FFFD, so one bad text cannot stop every save.
        std::string bytes = base::json::pretty(snapshot);
        fitUnderRestoreBound(snapshot, bytes);
        const std::size_t values = valueCount(snapshot);
        snapshot = nullptr;  // the texts it holds are large; gone before the write
        // Written anyway, the file would be refused at the next start and the session lost with
        // it; the file of the last save stays instead.
        if (bytes.size() > kMaxSessionFileBytes || values > kMaxSessionValues)
            return fmt::format("{}: the session is larger than the {} MiB or {} values a session file may hold",
                               path.string(), kMaxSessionFileBytes >> 20, kMaxSessionValues);
        struct stat st {};
        // The timer saves every few seconds; an unchanged state whose file is still the one we
        // wrote costs no disk write.
        if (written_ && written_->path == path && written_->bytes == bytes && ::stat(path.c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_dev) == written_->device &&
            static_cast<std::uint64_t>(st.st_ino) == written_->inode &&
            static_cast<std::uint64_t>(st.st_size) == written_->size && mtimeNanoseconds(st) == written_->mtimeNanoseconds)
            return std::nullopt;
        written_.reset();
        // A temporary sibling, flushed, then renamed over the file: a crash leaves the old file or
        // the new one, never neither.
        if (auto done = base::write_file_atomic(path, bytes, 0600); !done)
            return fmt::format("{}: {}", path.string(), done.error().message());
        if (::stat(path.c_str(), &st) == 0)
            written_ = Written{.path = path,
                               .bytes = std::move(bytes),
                               .device = static_cast<std::uint64_t>(st.st_dev),
                               .inode = static_cast<std::uint64_t>(st.st_ino),
                               .size = static_cast<std::uint64_t>(st.st_size),
                               .mtimeNanoseconds = mtimeNanoseconds(st)};
        return std::nullopt;
    } catch (const std::exception& e) {
        return fmt::format("{}: {}", path.string(), e.what());
    }
}

}  // namespace kessa::app::controller
