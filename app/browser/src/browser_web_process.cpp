#include "kessa/app/views/browser_web_process.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

#include <glib.h>
#include <sys/stat.h>

namespace kessa::app::views {

namespace {

// Folders the sandbox makes as links to others (merged /usr, /var/run, /var/tmp): a runtime
// folder at or below one of them cannot be mounted in it, and bubblewrap gives up.
constexpr std::array<std::string_view, 8> kLinkedFolders = {"/var/tmp", "/var/run", "/bin",   "/sbin",
                                                            "/lib",     "/lib32",   "/lib64", "/libx32"};

bool isAtOrBelow(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> webProcessObstacle(const WebProcessSetting& setting) {
    // The bus proxy mounts the folder of a "unix:path=" address, taken as everything after the
    // prefix up to its last "/" (other keys and other addresses included); a folder that is
    // not there stops the proxy.
    constexpr std::string_view kPathPrefix = "unix:path=";
    if (setting.busAddress && setting.busAddress->starts_with(kPathPrefix)) {
        const std::string path = setting.busAddress->substr(kPathPrefix.size());
        const auto slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        if (!folder.empty() && !isFolder(folder))
            return "the session bus address (DBUS_SESSION_BUS_ADDRESS) names a folder that does not exist: " + folder;
    }
    for (std::string_view linked : kLinkedFolders) {
        if (isAtOrBelow(setting.runtimeDir, linked))
            return "the runtime folder " + setting.runtimeDir + " lies in " + std::string(linked) +
                   ", which the page sandbox cannot mount (set XDG_RUNTIME_DIR to a folder elsewhere)";
    }
    return std::nullopt;
}

std::optional<std::string> webProcessObstacle() {
    WebProcessSetting setting;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) setting.busAddress = address;
    setting.runtimeDir = g_get_user_runtime_dir();
    return webProcessObstacle(setting);
}

}  // namespace kessa::app::views
