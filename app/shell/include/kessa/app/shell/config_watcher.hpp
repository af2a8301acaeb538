#pragma once
// The user's configuration file ("kessa/config" under the per-user application folder), laid
// over the live configuration whenever it changes. It is polled, not watched: editors save by
// rename, which a file monitor sees as the file going away. The application never writes it.
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::shell {

// The settings of the file's text, in order: one "key = value" per line; blank lines, lines
// starting with "#", lines without a key part followed by "=" and lines with nothing after that
// "=" give none. Keys and values lose surrounding tabs and spaces; the value keeps any further
// "=" and any "#". Lines end at every Unicode line break.
std::vector<std::pair<std::string, std::string>> parseConfigLines(std::string_view text);

class ConfigWatcher {
public:
    // Notes the file's modification time, or that there is none: the file as it is now is not
    // read (its settings reached the session when it last changed).
    explicit ConfigWatcher(std::filesystem::path file = defaultFile());

    // One poll. A file that appeared since the last look, or whose modification time is later,
    // has a worker read it, and back on the main loop the settings of the keys the
    // application reads are stored (others are ignored) with one announcement of the change.
    // A file that cannot be read, is not a regular file or is too large applies nothing (one log
    // line). Keys the file no longer holds stay. No poll starts while a read is on its way.
    void checkConfigFileChanged(controller::CoreBridge& bridge);

    const std::filesystem::path& file() const { return file_; }
    static std::filesystem::path defaultFile();  // what the core's configuration reads

private:
    std::filesystem::path file_;
    std::optional<std::timespec> lastConfigMtime_;  // none: no file at the last look
    std::shared_ptr<bool> reading_ = std::make_shared<bool>(false);  // shared with the read's completion
};

}  // namespace kessa::app::shell
