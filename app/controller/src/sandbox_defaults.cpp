/*
 * Supplies the sandbox policy a workspace starts with. Fixed tables name the system folders and
 * the places under the home folder, and defaultSandboxLists joins them with the given root and
 * home into read-only, read-write and denied lists. defaultWorkspacePolicy wraps those lists with
 * the switches and resource limits. The paths are put together as plain text and nothing is looked
 * up on disk, so an entry may name something that does not exist. sandboxHome gives the home
 * folder in the form this joining expects.
 */
#include "kessa/app/controller/sandbox_defaults.hpp"

#include <array>
#include <string_view>

#include "kessa/base/paths.hpp"
#include "kessa/core/sandbox_defaults.hpp"

namespace kessa::app::controller {

namespace {

// These are whole paths, appended with an empty prefix; the home tables hold endings that mean
// nothing until the home folder is put before them.
constexpr std::array<std::string_view, 5> kSystemReadOnly{"/usr", "/bin", "/sbin", "/etc", "/opt"};
// After H itself.
constexpr std::array<std::string_view, 12> kHomeReadOnly{
    "/.bashrc", "/.bash_profile", "/.bash_logout", "/.zshrc", "/.zshenv", "/.zprofile",
    "/.profile", "/.gitconfig",   "/.cargo",       "/.rustup", "/.nvm",  "/.local"};
// After the root.
constexpr std::array<std::string_view, 3> kSystemReadWrite{"/dev", "/tmp", "/private/tmp"};
using core::sandbox_defaults::kHomeReadWrite;
// Not the agents' login files (claude's ".claude/.credentials.json"): a confined agent must read and
// refresh its user's sign-in.
constexpr std::array<std::string_view, 27> kHomeDenied{
    "/.ssh",
    "/.gnupg",
    "/.pgpass",
    "/.aws",
    "/.config/gcloud",
    "/.azure",
    "/.docker",
    "/.kube",
    "/.npmrc",
    "/.pypirc",
    "/.gem/credentials",
    "/.config/pip",
    "/.m2/settings.xml",
    "/.m2/settings-security.xml",
    "/.gradle/gradle.properties",
    "/.ivy2/.credentials",
    "/.sbt/credentials",
    "/.env",
    "/.env.local",
    "/.env.production",
    "/.netrc",
    "/.git-credentials",
    "/.config/gh",
    "/.terraform.d/credentials.tfrc.json",
    "/.config/op",
    "/Library/Keychains",
    "/Library/Cookies",
};


// Joins without adding a separator: "/home/me" and "/.ssh" give "/home/me/.ssh". Each item
// therefore begins with a slash and the prefix should not end with one.
template <std::size_t N>
void append(std::vector<std::string>& out, const std::string& prefix, const std::array<std::string_view, N>& items) {
    for (std::string_view item : items) out.push_back(prefix + std::string(item));
}

}  // namespace

SandboxPathLists defaultSandboxLists(const std::string& root, const std::string& home) {
    SandboxPathLists lists;
    append(lists.readOnly, "", kSystemReadOnly);
    // The home folder as a whole is listed read-only; the places below it that are writable or
    // denied stand in their own lists.
    lists.readOnly.push_back(home);
    append(lists.readOnly, home, kHomeReadOnly);
    lists.readWrite.push_back(root);
    append(lists.readWrite, "", kSystemReadWrite);
    append(lists.readWrite, home, kHomeReadWrite);
    append(lists.denied, home, kHomeDenied);
    return lists;
}

// The policy starts enabled and enforcing, with the network allowed.
SandboxInfoDTO defaultWorkspacePolicy(const std::string& root, const std::string& home) {
    SandboxPathLists lists = defaultSandboxLists(root, home);
    return SandboxInfoDTO{.enabled = true,
                          .rootDir = root,
                          .readOnlyPaths = std::move(lists.readOnly),
                          .readWritePaths = std::move(lists.readWrite),
                          .deniedPaths = std::move(lists.denied),
                          .allowNetwork = true,
                          .maxOpenFiles = kSandboxMaxOpenFiles,
                          .maxWriteBytes = kSandboxMaxWriteBytes,
                          .maxCpuSeconds = kSandboxMaxCpuSeconds,
                          .enforcement = EnforcementLevelDTO::enforcing};
}

std::string sandboxHome() {
    // Trailing slashes go because the tables' entries bring their own: "/home/me/" would give
    // "/home/me//.ssh". The size test leaves a bare "/" as it is.
    std::string home = base::paths::home_or_fallback().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

}  // namespace kessa::app::controller
