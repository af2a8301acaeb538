#pragma once
// Whole-file reads and crash-safe replacement of files that hold user data.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kessa/base/result.hpp"

namespace kessa::base {

// Reads the whole file as bytes.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The temporary sibling of `target`: its name with ".{pid}.tmp" appended, in the same folder.
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Writes `data` to the temporary sibling (created or truncated with `mode`) and flushes it to disk.
Result<std::filesystem::path, std::error_code> write_temp_sibling(const std::filesystem::path& target,
                                                                  std::string_view data, unsigned mode = 0600);

// Renames a flushed temporary file over `target` in one step and flushes the folder. On failure the
// temporary file stays behind and the old target is untouched.
Result<void, std::error_code> replace_with(const std::filesystem::path& temp, const std::filesystem::path& target);

// write_temp_sibling, then replace_with: a crash at any moment leaves either the old or the new file.
Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                                unsigned mode = 0600);

}  // namespace kessa::base
