/*
 * Builds a Seatbelt (SBPL) profile as text, gathering one rule per vector entry and joining the
 * entries with newlines. Seatbelt lets the last matching rule decide, so order carries the policy:
 * a blanket file denial, then read and write grants, then denials for credential paths, then the
 * optional exec and network limits. Moving a block changes what the profile permits even when its
 * rules stay the same.
 */
#pragma once
// The profile the user-interface half writes for a workspace or queue policy with its default
// lists: the second kind of profile the launcher must enforce.
#include <string>
#include <string_view>
#include <vector>

#include "kessa/core/seatbelt_profile.hpp"

namespace testing_support {

inline std::string ui_profile(const std::string& home, const std::string& root, bool strict, bool allow_network) {
    // Picks the filter for a path: true, hence "literal", when the last component has a dot that
    // isn't its first character. "/.m2/settings.xml" gives true; "/.ssh" and "/.claude.json" give
    // false and become "subpath". The find comes first because front() on an empty name, as "/"
    // yields, would be undefined.
    auto dotted = [](std::string_view p) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        auto name = p.substr(p.find_last_of('/') + 1);
        return name.find('.') != std::string_view::npos && name.front() != '.';
    };
    auto rule = [](std::string_view head, std::string_view filter, std::string_view path) {
        // Only the path is escaped; head and filter go in verbatim and must already be valid SBPL.
        return "(" + std::string(head) + " (" + std::string(filter) + " \"" + kessa::core::escape_sbpl_path(path) + "\"))";
    };
    std::vector<std::string> lines = {"(version 1)",      "",
                                      "(allow process*)", "(allow sysctl*)",
                                      "(allow mach*)",    "(allow ipc*)",
                                      "(allow signal)",   "(allow system*)",
                                      "",                 "(deny file*)",
                                      ""};
    for (const char* p : {"/System", "/Library", "/usr", "/bin", "/sbin", "/etc", "/opt", "/Applications", "/private/etc",
                          "/private/var"})
        lines.push_back(rule("allow file-read*", "subpath", p));
    // "literal" matches the root directory alone, so this opens nothing beneath it.
    lines.push_back("(allow file-read* (literal \"/\"))");
    for (const char* p : {"/Users", "/var", "/home", "/private"}) lines.push_back(rule("allow file-read-metadata", "literal", p));
    lines.push_back("");
    // On macOS /tmp and /var are links into /private, hence both spellings.
    for (const char* p : {"/dev", "/tmp", "/private/tmp", "/var/folders", "/private/var/folders"})
        lines.push_back(rule("allow file*", "subpath", p));
    lines.push_back("");

    std::vector<std::string> read_only = {"/usr", "/bin", "/sbin", "/etc", "/opt", home};
    for (const char* s : {"/.bashrc", "/.bash_profile", "/.bash_logout", "/.zshrc", "/.zshenv", "/.zprofile", "/.profile",
                          "/.gitconfig", "/.cargo", "/.rustup", "/.nvm", "/.local"})
        read_only.push_back(home + s);
    for (const auto& p : read_only) lines.push_back(rule("allow file-read*", dotted(p) ? "literal" : "subpath", p));
    lines.push_back("");

    lines.push_back(rule("allow file*", "subpath", root));
    std::vector<std::string> read_write = {root, "/dev", "/tmp", "/private/tmp"};
    for (const char* s : {"/.config", "/.cache", "/.claude", "/.claude.json", "/.codex"}) read_write.push_back(home + s);
    // root already has its rule above; the exact string comparison also drops the second rule when
    // root is itself "/tmp".
    for (const auto& p : read_write)
        if (p != root) lines.push_back(rule("allow file*", "subpath", p));
    lines.push_back("");

    // These must follow the grants: "/.config/gh" lies under the writable "/.config", and only a
    // later denial overrides that.
    for (const char* s : {"/.ssh", "/.gnupg", "/.pgpass", "/.aws", "/.config/gcloud", "/.azure", "/.docker", "/.kube",
                          "/.npmrc", "/.pypirc", "/.gem/credentials", "/.config/pip", "/.m2/settings.xml",
                          "/.m2/settings-security.xml", "/.gradle/gradle.properties", "/.ivy2/.credentials",
                          "/.sbt/credentials", "/.env", "/.env.local", "/.env.production", "/.netrc", "/.git-credentials",
                          "/.config/gh", "/.terraform.d/credentials.tfrc.json", "/.config/op",
                          "/.claude/.credentials.json", "/Library/Keychains", "/Library/Cookies"}) {
        const std::string p = home + s;
        lines.push_back(rule("deny file-read* file-write*", dotted(p) ? "literal" : "subpath", p));
    }
    lines.push_back("");

    if (strict) {
        // Overrides "(allow process*)" for exec; the system folders are then readmitted, so a
        // program under root can't be executed directly.
        lines.push_back("(deny process-exec)");
        for (const char* p : {"/usr/bin", "/usr/sbin", "/usr/libexec", "/bin", "/sbin", "/System"})
            lines.push_back(rule("allow process-exec", "subpath", p));
        lines.push_back("");
    }
    // With allow_network true the profile has no network rule at all, not an explicit grant.
    if (!allow_network) {
        lines.push_back("(deny network*)");
        lines.push_back("");
    }
    std::string text;
    // The last entry is always "", so the text ends in one newline: {"a", "b", ""} gives "a\nb\n".
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

}  // namespace testing_support
