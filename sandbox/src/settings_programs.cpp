// The programs an agent's settings run, read from the values of their command keys only: a path a
// setting names as a folder (a trusted project, a writable root) is no program.
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "kessa/sandbox/agents.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMostNamed = 64;

// The keys whose values are commands: claude's hooks, status line and helpers, gemini's tool
// commands, the MCP servers' commands and arguments of all three, codex's notification command.
constexpr std::array<std::string_view, 9> kCommandKeys{"command",           "args",   "apiKeyHelper",
                                                     "awsAuthRefresh",    "awsCredentialExport", "otelHeadersHelper",
                                                     "notify",            "discoveryCommand",    "callCommand"};

bool command_key(std::string_view key) { return std::find(kCommandKeys.begin(), kCommandKeys.end(), key) != kCommandKeys.end(); }

// The paths written in one command line: words that begin with "/", "~/", "$HOME/" or "${HOME}/".
void paths_in(std::string_view text, const fs::path& home, std::vector<fs::path>& out) {
    auto ends = [](char c) {
        return c == '"' || c == '\'' || c == '`' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' ||
               c == ';' || c == ')' || c == ']' || c == '}' || c == '|' || c == '&' || c == '<' || c == '>' || c == '\\';
    };
    for (std::size_t at = 0; at < text.size() && out.size() < kMostNamed; ++at) {
        const bool starts_word = at == 0 || ends(text[at - 1]) || text[at - 1] == '=' || text[at - 1] == ':';
        if (!starts_word) continue;
        const std::string_view rest = text.substr(at);
        fs::path base;
        std::size_t skip = 0;
        if (rest.starts_with("~/")) base = home, skip = 2;
        else if (rest.starts_with("$HOME/")) base = home, skip = 6;
        else if (rest.starts_with("${HOME}/")) base = home, skip = 8;
        else if (rest.starts_with("/")) base = "/", skip = 1;
        else continue;
        std::size_t end = skip;
        while (end < rest.size() && !ends(rest[end])) ++end;
        if (end == skip) continue;
        const fs::path named = (base / std::string(rest.substr(skip, end - skip))).lexically_normal();
        if (named.is_absolute() && named != "/") out.push_back(named);
        at += end - 1;
    }
}

void json_commands(const nlohmann::json& value, bool under_command, const fs::path& home, std::vector<fs::path>& out) {
    if (out.size() >= kMostNamed) return;
    if (value.is_string()) {
        if (under_command) paths_in(value.get_ref<const std::string&>(), home, out);
    } else if (value.is_array()) {
        for (const auto& item : value) json_commands(item, under_command, home, out);
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) json_commands(item, under_command || command_key(key), home, out);
    }
}

// The strings of a TOML file's command keys, one value or an array over as many lines as it takes:
// each "..." (with its escapes) or '...'.
void toml_commands(std::string_view text, const fs::path& home, std::vector<fs::path>& out) {
    bool in_array = false;
    for (std::size_t line = 0; line < text.size(); line = std::min(text.size(), text.find('\n', line)) + 1) {
        std::string_view rest = text.substr(line, std::min(text.size(), text.find('\n', line)) - line);
        const std::size_t key = rest.find_first_not_of(" \t");
        if (!in_array) {
            const std::size_t equals = rest.find('=');
            if (key == std::string_view::npos || equals == std::string_view::npos) continue;
            std::string_view name = rest.substr(key, equals - key);
            if (!command_key(name.substr(0, name.find_last_not_of(" \t") + 1))) continue;
            rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t", equals + 1)));
            in_array = rest.starts_with('[');
        }
        for (std::size_t at = 0; at < rest.size(); ++at) {
            if (rest[at] == ']') in_array = false;
            if (rest[at] != '"' && rest[at] != '\'') continue;
            const char quote = rest[at];
            std::string value;
            for (++at; at < rest.size() && rest[at] != quote; ++at) value += quote == '"' && rest[at] == '\\' && at + 1 < rest.size() ? rest[++at] : rest[at];
            paths_in(value, home, out);
        }
    }
}

}  // namespace

std::vector<fs::path> programs_named(std::string_view text, SettingsFormat format, const fs::path& home) {
    std::vector<fs::path> out;
    if (format == SettingsFormat::Json) {
        const auto doc = nlohmann::json::parse(text, nullptr, false);
        if (!doc.is_discarded()) json_commands(doc, false, home, out);
    } else {
        toml_commands(text, home, out);
    }
    if (out.size() > kMostNamed) out.resize(kMostNamed);
    return out;
}

}  // namespace kessa::sandbox
