#pragma once
// The window's own remembered settings ("user defaults"): a key file "kessa/defaults.ini" under
// the per-user application folder, written atomically with mode 0600. An unreadable file reads
// as no settings (one log line); the next save replaces it.
#include <filesystem>
#include <optional>
#include <string>

namespace kessa::app::shell {

class UiDefaults {
public:
    explicit UiDefaults(std::filesystem::path file = defaultFile());

    std::optional<int> integer(const std::string& key) const;
    void setInteger(const std::string& key, int value);
    std::optional<bool> boolean(const std::string& key) const;
    void setBoolean(const std::string& key, bool value);
    std::optional<std::string> text(const std::string& key) const;
    // Gives whether the file was written.
    bool save() const;

    static std::filesystem::path defaultFile();  // controller::appFile("defaults.ini")

private:
    std::filesystem::path file_;
    std::string data_;  // the key file's text, group "kessa"
};

}  // namespace kessa::app::shell
