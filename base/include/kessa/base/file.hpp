#pragma once
// Whole-file reads, bounded reads of files that users or other programs may have replaced, and
// crash-safe replacement of files that hold user data.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"
#include "kessa/base/time.hpp"

namespace kessa::base {

// Why a bounded read refused a file, where the system has no error code of its own.
enum class FileError { NotRegular = 1, TooLarge };
const std::error_category& file_category();
std::error_code make_error_code(FileError e);  // messages "not a regular file", "too large"

// Reads the whole file as bytes.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Reads the whole of a regular file (links followed) of at most `max_bytes`. Opening never waits:
// a FIFO or a device is FileError::NotRegular instead of a hang or an endless read, a folder is
// the system's EISDIR, a longer file FileError::TooLarge.
Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The temporary sibling of `target`: its name with ".{pid}.tmp" appended, in the same folder.
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Writes `data` to a freshly created temporary sibling with `mode` and flushes it to disk. Whatever
// stood at that name is removed first and the file is created exclusively, so a link planted there
// is never written through. On failure nothing is left behind.
Result<std::filesystem::path, std::error_code> write_temp_sibling(const std::filesystem::path& target,
                                                                  std::string_view data, unsigned mode = 0600);

// Renames a flushed temporary file over `target` in one step and flushes the folder. On failure the
// temporary file is removed and the old target is untouched.
Result<void, std::error_code> replace_with(const std::filesystem::path& temp, const std::filesystem::path& target);

// Removes the temporary siblings of `target` ("{name}.{pid}.tmp") whose process no longer runs:
// what a crash between write and rename left behind.
void remove_stale_temp_siblings(const std::filesystem::path& target);

// remove_stale_temp_siblings, write_temp_sibling, then replace_with: a crash at any moment leaves
// either the old or the new file. Writes of one target must not overlap within a process (they
// share the temporary name).
Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                                unsigned mode = 0600);

// Creates each missing folder of `dir`, parents first, with mode 0700 whatever the umask, so that
// none is ever readable by others; folders that exist keep their mode. Failures are left to
// surface when the folder is used.
void create_private_folders(const std::filesystem::path& dir);

// Beneath a folder held open: the folder's own path is trusted once opened; below it no link is
// followed at any part, so a link planted there (by a confined process, say) leads nowhere. The
// relative paths taken must not be empty, absolute, or hold "." or ".." parts (EINVAL).

// Opens `relative` beneath the folder open at `dir` with `flags` (O_NOFOLLOW and O_CLOEXEC added):
// ELOOP where one of its parts is a link.
Result<Fd, std::error_code> open_beneath(int dir, const std::filesystem::path& relative, int flags, unsigned mode = 0);

// Whether the last part of a folder made beneath a descriptor may be there already.
enum class LastPart { MayExist, MustBeNew };

// Opens the folder `relative` beneath the folder open at `dir`, making each missing part with
// mode 0700 whatever the umask; with LastPart::MustBeNew its last part must be made here (EEXIST
// when anything, a link included, is at that name).
Result<Fd, std::error_code> make_folders_beneath(int dir, const std::filesystem::path& relative,
                                                 LastPart last = LastPart::MayExist);

// read_regular_file of `relative` beneath the folder open at `dir`.
Result<std::string, std::error_code> read_regular_file_beneath(int dir, const std::filesystem::path& relative,
                                                               std::size_t max_bytes);

// write_file_atomic of `name` (one part) in the folder open at `dir`: the temporary sibling made
// exclusively there and renamed over whatever stands at `name`, which is replaced, never written
// through.
Result<void, std::error_code> write_file_atomic_beneath(int dir, const std::string& name, std::string_view data,
                                                        unsigned mode = 0600);

// Renames `from` to `to` unless `to` exists (EEXIST then), in one step.
Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps the bytes of a damaged file before a save replaces it: copies `file` beside itself as
// "{name}.damaged-{yyyyMMddTHHmmssZ}" (with "-2", "-3", ... when that name is taken), owner-only
// and written atomically. Gives the copy's path.
Result<std::filesystem::path, std::error_code> set_aside_damaged(const std::filesystem::path& file,
                                                                 Timestamp now = now_utc());

// Moves a damaged file itself aside under the name set_aside_damaged gives its copy: one rename in
// its folder, which needs neither read access to the file nor free space. Gives the new path.
Result<std::filesystem::path, std::error_code> move_aside_damaged(const std::filesystem::path& file,
                                                                  Timestamp now = now_utc());

// A test seam: while one lives, write_file_atomic calls its hook with the temporary file and the
// target after the temporary file is written and flushed, before the rename. An error the hook
// returns fails the write there, as a crash or a failed rename would; nothing else changes.
class BeforeReplaceHook {
public:
    using Hook = std::function<std::error_code(const std::filesystem::path& temp, const std::filesystem::path& target)>;
    explicit BeforeReplaceHook(Hook hook);
    ~BeforeReplaceHook();
    BeforeReplaceHook(const BeforeReplaceHook&) = delete;
    BeforeReplaceHook& operator=(const BeforeReplaceHook&) = delete;

private:
    Hook previous_;
};

}  // namespace kessa::base

template <>
struct std::is_error_code_enum<kessa::base::FileError> : std::true_type {};
