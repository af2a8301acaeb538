#include "kessa/base/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "kessa/base/log.hpp"

namespace kessa::base::paths {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

fs::path xdg_or_home(const char* var, const char* home_relative) {
    if (auto v = env(var); v && fs::path(*v).is_absolute()) return *v;
    return home_or_fallback() / home_relative;
}

// The real path of `home`, looked up once for each spelling of it.
std::string real_home(const fs::path& home) {
    static std::mutex lock;
    static std::string spelled, real;
    const std::lock_guard<std::mutex> held(lock);
    if (spelled != home.native()) {
        std::error_code ec;
        const fs::path resolved = fs::canonical(home, ec);
        spelled = home.native();
        real = ec ? std::string() : resolved.string();
    }
    return real;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto h = env("HOME")) return fs::path(*h);
    struct passwd pw{}, *found = nullptr;
    std::string buf(16384, '\0');
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::string tilde_path(const fs::path& path) {
    const std::string text = path.string();
    const auto home = home_dir();
    if (!home) return text;
    // A home reached through a link (/home -> var/home) is shortened by its real path too: a
    // pane's folder is read from the kernel, which names no link.
    for (std::string prefix : {home->string(), real_home(*home)}) {
        while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
        if (prefix.empty() || prefix == "/" || text.compare(0, prefix.size(), prefix) != 0) continue;
        if (text.size() == prefix.size() || text[prefix.size()] == '/') return "~" + text.substr(prefix.size());
    }
    return text;
}

fs::path home_or_fallback() {
    if (auto h = home_dir()) return *h;
    fs::path base = "/tmp/kessa-" + std::to_string(getuid());
    ::mkdir(base.c_str(), 0700);
    // Another user may have made this name first; say so loudly. Every folder that holds the
    // socket or user data is checked again before use.
    struct stat st{};
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) {
        log::get("kessa_platform::dirs")->error("{} is not a private folder of this user", base.string());
    }
    return base;
}

fs::path app_support_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

fs::path caches_dir() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

fs::path data_dir() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }

fs::path state_dir() { return xdg_or_home("XDG_STATE_HOME", ".local/state"); }

fs::path temp_dir() { return env("TMPDIR").value_or("/tmp"); }

fs::path default_socket_path() { return app_support_dir() / "kessa" / "run" / "kessa.sock"; }

}  // namespace kessa::base::paths
