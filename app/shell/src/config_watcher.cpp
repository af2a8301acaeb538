#include "kessa/app/shell/config_watcher.hpp"

#include <map>

#include <sys/stat.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/config_keys.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/core/config.hpp"

namespace kessa::app::shell {
namespace {

// The length of the line break starting at `at`, 0 when there is none: U+000A to U+000D, U+0085,
// U+2028 and U+2029.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    if (byte(at) >= 0x0A && byte(at) <= 0x0D) return 1;
    if (byte(at) == 0xC2 && byte(at + 1) == 0x85) return 2;
    if (byte(at) == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) return 3;
    return 0;
}

std::optional<std::pair<std::string, std::string>> parseLine(std::string_view line) {
    line = base::trim_spaces_and_tabs(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    const auto keyStart = line.find_first_not_of('=');
    if (keyStart == std::string_view::npos) return std::nullopt;
    const auto equals = line.find('=', keyStart);
    if (equals == std::string_view::npos || equals + 1 == line.size()) return std::nullopt;
    return std::pair{std::string(base::trim_spaces_and_tabs(line.substr(keyStart, equals - keyStart))),
                     std::string(base::trim_spaces_and_tabs(line.substr(equals + 1)))};
}

bool later(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The file's modification time; none when there is no file to read (or no permission to look).
std::optional<std::timespec> modificationTime(const std::filesystem::path& file) {
    struct stat attributes {};
    if (::stat(file.c_str(), &attributes) != 0) return std::nullopt;
    return attributes.st_mtim;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseConfigLines(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> settings;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t breakLength = at < text.size() ? lineBreakAt(text, at) : 1;
        if (breakLength == 0) {
            ++at;
            continue;
        }
        if (auto setting = parseLine(text.substr(start, at - start))) settings.push_back(std::move(*setting));
        at += breakLength;
        start = at;
    }
    return settings;
}

// The first look is taken at once, so that a file made or changed before the first poll still
// counts as a change; only what was there already when the application started is left alone.
ConfigWatcher::ConfigWatcher(std::filesystem::path file) : file_(std::move(file)), lastConfigMtime_(modificationTime(file_)) {}

std::filesystem::path ConfigWatcher::defaultFile() { return base::paths::app_support_dir() / "kessa/config"; }

// What a worker makes of the file: the settings the application reads, each key once with its
// last value, or why there are none.
struct ConfigRead {
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::string> failure;
};

ConfigRead readConfigFile(const std::filesystem::path& file) {
    auto text = base::read_regular_file(file, core::Config::kMaxFileBytes);
    if (!text) return {{}, "cannot read config file " + file.string() + ": " + text.error().message()};
    if (!base::is_valid_utf8(*text)) return {{}, "config file " + file.string() + " is not UTF-8 text"};
    // A file of many lines names few keys the application reads: only those go back to the loop.
    std::map<std::string, std::string> known;
    for (auto& [key, value] : parseConfigLines(*text))
        if (controller::findConfigKey(key)) known[std::move(key)] = std::move(value);
    return {{known.begin(), known.end()}, std::nullopt};
}

void ConfigWatcher::checkConfigFileChanged(controller::CoreBridge& bridge) {
    // A read still on its way: the next poll looks again.
    if (*reading_) return;
    const auto modified = modificationTime(file_);
    // Gone: whatever appears in its place later is a change, whatever its date.
    if (!modified) {
        lastConfigMtime_.reset();
        return;
    }
    if (lastConfigMtime_ && !later(*modified, *lastConfigMtime_)) return;
    lastConfigMtime_ = modified;
    controller::logInfo("config file changed, reloading");

    // Read and parsed on a worker (a file of a hundred thousand lines takes a while); applied
    // and announced once, whether or not it could be read.
    *reading_ = true;
    controller::runInBackground(
        bridge.shared_from_this(), [file = file_] { return readConfigFile(file); },
        [reading = reading_](controller::CoreBridge& bridge, ConfigRead read) {
            *reading = false;
            if (read.failure) controller::logWarning(*read.failure);
            bridge.applyConfigFile(read.settings);
        });
}

void AppDelegate::checkConfigFileChanged() {
    if (bridge_) configWatcher_.checkConfigFileChanged(*bridge_);
}

}  // namespace kessa::app::shell
