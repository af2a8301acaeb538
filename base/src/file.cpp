#include "kessa/base/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "kessa/base/fd.hpp"

namespace kessa::base {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Err(last_error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(last_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    auto name = target.filename().string() + "." + std::to_string(::getpid()) + ".tmp";
    return target.parent_path() / name;
}

Result<std::filesystem::path, std::error_code> write_temp_sibling(const std::filesystem::path& target,
                                                                  std::string_view data, unsigned mode) {
    auto temp = temp_sibling(target);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return Err(last_error());
    // An existing temporary file keeps its old mode through O_CREAT; set it again.
    if (::fchmod(fd.get(), mode) != 0) return Err(last_error());
    while (!data.empty()) {
        ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(last_error());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return Err(last_error());
    if (::close(fd.release()) != 0) return Err(last_error());
    return temp;
}

Result<void, std::error_code> replace_with(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return Err(last_error());
    // Make the rename itself durable; a folder that cannot be flushed is no reason to fail.
    auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return Ok{};
}

Result<void, std::error_code> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                                unsigned mode) {
    auto temp = write_temp_sibling(target, data, mode);
    if (!temp) return Err(temp.error());
    return replace_with(*temp, target);
}

}  // namespace kessa::base
