// The Seatbelt profile of an application sandbox policy, for kessa-sandbox-exec.
#include <algorithm>
#include <string_view>
#include <vector>

#include "kessa/app/controller/seatbelt_profile.hpp"
#include "kessa/core/sbpl_escape.hpp"

namespace kessa::app::controller {

namespace {

// Everything a process may do besides touching files and the network, then the blanket file
// deny that the rules below open up again.
constexpr std::string_view kOpening[] = {"(version 1)",     "",
                                         "(allow process*)", "(allow sysctl*)",
                                         "(allow mach*)",    "(allow ipc*)",
                                         "(allow signal)",   "(allow system*)",
                                         "",                 "(deny file*)",
                                         ""};
// The macOS folder names stay: the launcher grants what exists and skips the rest.
constexpr std::string_view kSystemReads[] = {"/System", "/Library", "/usr",         "/bin",         "/sbin",
                                             "/etc",    "/opt",     "/Applications", "/private/etc", "/private/var"};
// Parents of the home folder: listed, not read.
constexpr std::string_view kMetadataOnly[] = {"/Users", "/var", "/home", "/private"};
constexpr std::string_view kScratch[] = {"/dev", "/tmp", "/private/tmp", "/var/folders", "/private/var/folders"};
// Under strict enforcement only programs from these folders start.
constexpr std::string_view kStrictExec[] = {"/usr/bin", "/usr/sbin", "/usr/libexec", "/bin", "/sbin", "/System"};

enum class Filter { literal, subpath };

// For read rules, lexical only: a name such as "settings.xml" is a file, ".env.local" or "dir" a folder.
Filter filterOf(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    const bool looksLikeFile = !name.empty() && name.front() != '.' && name.find('.') != std::string_view::npos;
    return looksLikeFile ? Filter::literal : Filter::subpath;
}

std::string rule(std::string_view head, Filter filter, std::string_view path) {
    std::string text = "(";
    text += head;
    text += filter == Filter::literal ? " (literal \"" : " (subpath \"";
    text += core::escape_sbpl_path(path);
    text += "\"))";
    return text;
}

}  // namespace

std::string generateSeatbeltProfile(const SandboxInfoDTO& policy) {
    std::vector<std::string> lines(std::begin(kOpening), std::end(kOpening));
    for (auto path : kSystemReads) lines.push_back(rule("allow file-read*", Filter::subpath, path));
    lines.push_back(rule("allow file-read*", Filter::literal, "/"));
    for (auto path : kMetadataOnly) lines.push_back(rule("allow file-read-metadata", Filter::literal, path));
    lines.emplace_back();
    for (auto path : kScratch) lines.push_back(rule("allow file*", Filter::subpath, path));
    lines.emplace_back();

    for (const auto& path : policy.readOnlyPaths) lines.push_back(rule("allow file-read*", filterOf(path), path));
    lines.emplace_back();

    lines.push_back(rule("allow file*", Filter::subpath, policy.rootDir));
    for (const auto& path : policy.readWritePaths)
        if (path != policy.rootDir) lines.push_back(rule("allow file*", Filter::subpath, path));
    lines.emplace_back();

    // Denied whole whatever the name: a literal rule on a folder named like a file ("keys.d",
    // "backup.2024") would leave everything inside it open, and a subpath rule on a file matches
    // the file itself.
    for (const auto& path : policy.deniedPaths)
        lines.push_back(rule("deny file-read* file-write*", Filter::subpath, path));
    lines.emplace_back();

    if (policy.enforcement == EnforcementLevelDTO::strict) {
        lines.emplace_back("(deny process-exec)");
        for (auto path : kStrictExec) lines.push_back(rule("allow process-exec", Filter::subpath, path));
        lines.emplace_back();
    }
    if (!policy.allowNetwork) {
        lines.emplace_back("(deny network*)");
        lines.emplace_back();
    }

    // Joined by line feeds; the list ends with an empty line, so the text ends with one.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace kessa::app::controller
