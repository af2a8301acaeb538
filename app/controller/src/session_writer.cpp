#include "session_writer.hpp"

#include <exception>

#include <sys/stat.h>

#include <fmt/format.h>
#include <glibmm/main.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/base/file.hpp"

namespace kessa::app::controller {

namespace {

std::int64_t mtimeNanoseconds(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

void SessionWriter::writeAsync(std::filesystem::path path, base::json::OrderedJson snapshot, Completion completion) {
    std::unique_lock lock(mutex_);
    if (queued_) {
        queued_->path = std::move(path);
        queued_->snapshot = std::move(snapshot);
        queued_->completions.push_back(std::move(completion));
    } else {
        queued_ = Job{std::move(path), std::move(snapshot), {std::move(completion)}};
    }
    if (busy_) return;
    busy_ = true;
    lock.unlock();
    detail::runOnWorker([self = shared_from_this()] { self->drain(); });
}

SessionWriter::Outcome SessionWriter::writeNow(std::filesystem::path path, base::json::OrderedJson snapshot) {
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
    Job job{std::move(path), std::move(snapshot), {}};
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
    const std::filesystem::path& path = job.path;
    {
        std::lock_guard lock(mutex_);
        if (held_) return std::nullopt;
    }
    try {
        // Invalid UTF-8 (a terminal's raw bytes) becomes U+FFFD, so one bad text cannot stop every save.
        std::string bytes = base::json::pretty(job.snapshot);
        job.snapshot = nullptr;  // the texts it holds are large; gone before the write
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
