#include "kessa/app/views/web_runtime_dir.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/core/sandbox_env.hpp"

namespace kessa::app::views {

namespace {

// Folders the sandbox makes as links to others (merged /usr, /var/run, /var/tmp): a runtime
// folder at or below one of them cannot be mounted in it, and bubblewrap gives up.
constexpr std::array<std::string_view, 8> kLinkedFolders = {"/var/tmp", "/var/run", "/bin",   "/sbin",
                                                            "/lib",     "/lib32",   "/lib64", "/libx32"};

constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

bool isAtOrBelow(std::string_view path, std::string_view folder) {
    return base::lies_within(std::string(path), std::string(folder));
}

bool hasType(const std::string& path, mode_t type) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Whether `folder` is a folder (not a link) of this user's that no one else could have written
// to; one that others may read is made private.
bool isPrivateFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022))
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// A folder this user made under `parent` on an earlier start with the name `prefix` and six
// more characters, as mkdtemp makes them.
std::optional<std::string> earlierFreshFolder(const std::string& parent, const std::string& prefix) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && isPrivateFolder(it->path().string()))
            return it->path().string();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> privateWebRuntimeDir(const std::vector<std::string>& parents) {
    const std::string name = "kessa-runtime-" + std::to_string(::getuid());
    for (std::string parent : parents) {
        if (!parent.ends_with('/')) parent += '/';
        const std::string folder = parent + name;
        if (webRuntimeDirProblem(folder + "-XXXXXX", false)) continue;
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
            if (isPrivateFolder(folder)) return folder;
        if (auto earlier = earlierFreshFolder(parent, name + "-")) return earlier;
        std::string fresh = folder + "-XXXXXX";
        if (::mkdtemp(fresh.data())) return fresh;
    }
    return std::nullopt;
}

std::optional<std::string> webRuntimeDirProblem(std::string_view folder, bool given) {
    const std::string shown(folder);
    if (!folder.starts_with('/')) return "the runtime folder \"" + shown + "\" is no absolute path";
    if (folder.size() + kWebRuntimeSocketSuffix > kMaxSocketPath)
        return "the runtime folder " + shown + " is too long for the page sandbox's sockets (" +
               std::to_string(kMaxSocketPath - kWebRuntimeSocketSuffix) + " bytes at most)";
    for (std::string_view linked : kLinkedFolders) {
        if (isAtOrBelow(folder, linked))
            return "the runtime folder " + shown + " lies in " + std::string(linked) +
                   ", which the page sandbox cannot mount (set XDG_RUNTIME_DIR to a folder elsewhere)";
    }
    struct stat st {};
    if (::stat(shown.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (given) return "the runtime folder " + shown + " does not exist";
        return std::nullopt;  // GLib makes its fallback
    }
    // WebKit's sockets in a folder of another user's would be theirs to replace or watch.
    if (st.st_uid != ::getuid())
        return "the runtime folder " + shown + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 022) != 0) return "the runtime folder " + shown + " may be written by other users";
    if (::access(shown.c_str(), W_OK | X_OK) != 0) return "the runtime folder " + shown + " is not writable";
    return std::nullopt;
}

base::EnvironmentAdditions webRuntimeDirChanges(const std::function<std::optional<std::string>(const char*)>& env,
                                                const std::string& privateDir) {
    const auto old = env("XDG_RUNTIME_DIR");
    base::EnvironmentAdditions changes{{"XDG_RUNTIME_DIR", privateDir},
                                       {std::string(core::sandbox_env::kUserRuntimeDir), old.value_or("")}};
    // What another user's folder holds is theirs: no bus or display is taken from it.
    struct stat st {};
    if (!old || !old->starts_with('/') || ::stat(old->c_str(), &st) != 0 || st.st_uid != ::getuid()) return changes;
    // GDBus and libwayland look in the runtime folder for what is not named outright.
    const auto bus = env("DBUS_SESSION_BUS_ADDRESS");
    if ((!bus || bus->empty()) && hasType(*old + "/bus", S_IFSOCK)) {
        char* escaped = g_dbus_address_escape_value((*old + "/bus").c_str());
        changes.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=") + escaped);
        g_free(escaped);
    }
    if (const auto display = env("WAYLAND_DISPLAY"); display && !display->empty() && !display->starts_with('/'))
        changes.emplace_back("WAYLAND_DISPLAY", *old + "/" + *display);
    return changes;
}

void restartWithUsableWebRuntimeDir(char** argv) {
    const auto given = variable("XDG_RUNTIME_DIR");
    const auto problem = webRuntimeDirProblem(g_get_user_runtime_dir(), given.has_value());
    if (!problem) return;
    const auto privateDir = privateWebRuntimeDir({base::paths::temp_dir().string(), "/tmp"});
    if (!privateDir) {
        controller::logWarning(*problem + "; no runtime folder of kessa's own can be made for web pages");
        return;
    }
    if (given == privateDir) return;  // already started again once
    controller::logInfo(*problem + "; web pages use " + *privateDir + " instead");
    const auto entries = base::environment_with(webRuntimeDirChanges(variable, *privateDir));
    std::vector<char*> envp;
    for (const auto& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    // Started again by its own path, so that it keeps its name ("exe" otherwise, for ps, pkill and
    // whoever looks for kessa-app among a shell's ancestors); the link itself where that is gone.
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) ::execve(program.c_str(), argv, envp.data());
    ::execve("/proc/self/exe", argv, envp.data());
    controller::logWarning(std::string("cannot start again with the runtime folder ") + *privateDir + ": " +
                        std::strerror(errno));
}

}  // namespace kessa::app::views
