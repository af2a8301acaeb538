#include "kessa/app/controller/sandbox_defaults.hpp"

#include <string_view>

#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

namespace {

// Read-only: system folders, then the home folder itself, then these under it (shell and tool
// settings an agent's shell needs to start as the user expects).
constexpr std::string_view kReadOnlySystem[] = {"/usr", "/bin", "/sbin", "/etc", "/opt"};
constexpr std::string_view kReadOnlyInHome[] = {"/.bashrc",   "/.bash_profile", "/.bash_logout", "/.zshrc",
                                                "/.zshenv",   "/.zprofile",     "/.profile",     "/.gitconfig",
                                                "/.cargo",    "/.rustup",       "/.nvm",         "/.local"};
// Read-write: the root, then scratch folders, then the agents' own settings and caches.
constexpr std::string_view kReadWriteSystem[] = {"/dev", "/tmp", "/private/tmp"};
constexpr std::string_view kReadWriteInHome[] = {"/.config", "/.cache", "/.claude", "/.claude.json", "/.codex"};
// Denied, all under the home folder: keys, tokens and credential stores. "/.claude/.credentials.json"
// is where the agent keeps its own login on Linux, so a confined agent can authenticate only
// through its environment.
constexpr std::string_view kDeniedInHome[] = {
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
    "/.claude/.credentials.json",
    "/Library/Keychains",
    "/Library/Cookies",
};

constexpr std::uint64_t kMaxOpenFiles = 1024;
constexpr std::uint64_t kMaxWriteBytes = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMaxCpuSeconds = 600;

template <std::size_t N>
void appendAll(std::vector<std::string>& list, const std::string_view (&paths)[N]) {
    for (auto path : paths) list.emplace_back(path);
}

template <std::size_t N>
void appendUnder(std::vector<std::string>& list, const std::string& home, const std::string_view (&suffixes)[N]) {
    for (auto suffix : suffixes) list.push_back(home + std::string(suffix));
}

}  // namespace

std::string sandboxHome() {
    std::string home = base::paths::home_or_fallback().string();
    // "/" itself stays "/": it has no trailing slash to lose.
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

SandboxInfoDTO defaultSandboxPolicy(const std::string& home, const std::string& root, bool allowNetwork) {
    SandboxInfoDTO policy;
    policy.enabled = true;
    policy.rootDir = root;
    appendAll(policy.readOnlyPaths, kReadOnlySystem);
    policy.readOnlyPaths.push_back(home);
    appendUnder(policy.readOnlyPaths, home, kReadOnlyInHome);
    policy.readWritePaths.push_back(root);
    appendAll(policy.readWritePaths, kReadWriteSystem);
    appendUnder(policy.readWritePaths, home, kReadWriteInHome);
    appendUnder(policy.deniedPaths, home, kDeniedInHome);
    policy.allowNetwork = allowNetwork;
    policy.maxOpenFiles = kMaxOpenFiles;
    policy.maxWriteBytes = kMaxWriteBytes;
    policy.maxCpuSeconds = kMaxCpuSeconds;
    policy.enforcement = EnforcementLevelDTO::enforcing;
    return policy;
}

}  // namespace kessa::app::controller
