/*
 * Lists journal files, opens them and reads their modification times, reporting failure by an
 * empty result.
 */
#include "journal_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kessa::core::journal {
namespace fs = std::filesystem;

namespace {

base::Timestamp to_timestamp(const timespec& t) {
    using namespace std::chrono;
    return base::Timestamp{seconds{t.tv_sec} + nanoseconds{t.tv_nsec}};
}

}  // namespace

std::vector<fs::path> list_journals(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // An error part-way ends the listing and keeps the paths found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() == ".jsonl") out.push_back(path);
    }
    return out;
}

std::optional<OpenJournal> open_journal(const fs::path& path) {
    // Without O_NONBLOCK, opening a pipe that has no writer would hang before the type check below
    // could reject it.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat st{};
    // Asks the descriptor, not the path, so type and time belong to the file actually opened.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return OpenJournal(std::move(fd), to_timestamp(st.st_mtim));
}

std::optional<base::Timestamp> modification_time(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return to_timestamp(st.st_mtim);
}

}  // namespace kessa::core::journal
