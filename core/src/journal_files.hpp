#pragma once
// Finding and opening the agent's journal files.
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "kessa/base/fd.hpp"
#include "kessa/base/time.hpp"

namespace kessa::core::journal {

// The entries of `dir` whose extension is exactly "jsonl", in listing order; none when the folder
// cannot be listed.
std::vector<std::filesystem::path> list_journals(const std::filesystem::path& dir);

// An open journal; the descriptor closes with it.
class OpenJournal {
public:
    explicit OpenJournal(base::Fd fd, std::optional<base::Timestamp> mtime) : fd_(std::move(fd)), mtime_(mtime) {}

    int fd() const { return fd_.get(); }
    const std::optional<base::Timestamp>& modification_time() const { return mtime_; }

private:
    base::Fd fd_;
    std::optional<base::Timestamp> mtime_;
};

// Opens a regular file for reading; none for anything else (a pipe or a device would never end).
std::optional<OpenJournal> open_journal(const std::filesystem::path& path);

// The file's last modification time, following links; none when it cannot be read.
std::optional<base::Timestamp> modification_time(const std::filesystem::path& path);

}  // namespace kessa::core::journal
