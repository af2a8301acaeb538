#pragma once
// Walking the real disk without following a link: the folders the launcher prepares and tidies
// may hold whatever a confined process wrote there, so every folder on the way is opened without
// following one (a link there fails the walk) and nothing is made or moved through one.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"

namespace kessa::sandbox {

// `path` split into its folder, opened by walking from the root, and its last name. The folder
// is the walker's, valid until its next walk.
struct Place {
    int folder;
    std::string name;
};

// Walks to each path's folder in turn, keeping the folders of its last walk open: the steps come
// in order and mostly share their folders, so each folder on the way is opened once.
class Walker {
public:
    // With `make`, missing folders on the way are made (0700, the user's own).
    base::Result<Place, std::string> place_of(const std::filesystem::path& given, bool make = true);

private:
    base::Fd root_;
    std::pair<std::string, base::Fd> whole_;  // the last folder opened in one call, by its path from the root
    std::vector<std::pair<std::string, base::Fd>> open_;  // the last walk's folders from the root down
};

// The folder `name` in `at` opened without following a link; invalid where it is none.
base::Fd open_folder(int at, const std::string& name);

// A folder opened by its absolute path, walking without following a link; invalid where missing.
base::Fd open_path(const std::filesystem::path& path);

// What an open file holds, its first `most` bytes at the most.
std::string read_head(int fd, std::size_t most);

// An entry of a folder as the kernel lists it: its name and type (a DT_ value; DT_UNKNOWN where
// the file system does not say).
struct Entry {
    std::string name;
    unsigned char type;
    ino_t inode = 0;
};

// The entries of an open folder, but "." and "..", the first `most` of them, read from its start
// (`fresh`: a folder just opened, read from there).
std::vector<Entry> entries_in(int folder, std::size_t most, bool fresh = false);

// The names in an open folder, but "." and "..", the first `most` of them.
std::vector<std::string> names_in(int folder, std::size_t most);

// All of `text` written to `fd`.
bool write_all(int fd, std::string_view text);

// `path` (a file of the launcher's own) made to hold `content` at once: written beside it under a
// fixed name, then renamed over it. Whether it was.
bool replace_file(const std::filesystem::path& path, std::string_view content);

// Removes `name` in `folder` and, when it is a folder, everything in it, never through a link
// (folders it may not enter are opened to their owner first).
void remove_tree(int folder, const std::string& name, int depth = 0);

}  // namespace kessa::sandbox
