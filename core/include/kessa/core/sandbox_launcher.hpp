#pragma once
// The launcher kessa-sandbox-exec: where it is looked for, the command that starts a program
// through it, and what stops a confined program from starting at all.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/core/sandbox_env.hpp"

namespace kessa::core {

struct SandboxLaunchCommand {
    std::string executable;              // absolute path of the launcher
    std::vector<std::string> args;       // without the program name
    std::vector<std::string> extra_env;  // "NAME=value", added to the inherited environment in order

    friend bool operator==(const SandboxLaunchCommand&, const SandboxLaunchCommand&) = default;
};

// The places the launcher is looked for, in this order: beside `executable`; in
// "../libexec/kessa" from there (an installed package's helper folder, taken canonically);
// `system_launcher`. Only an executable regular file counts.
struct LauncherSearch {
    std::optional<std::filesystem::path> executable;  // the running program, when known
    std::filesystem::path system_launcher = "/usr/local/bin/kessa-sandbox-exec";

    static LauncherSearch current();  // `executable` from /proc/self/exe
};

std::optional<std::filesystem::path> find_sandbox_launcher(const LauncherSearch& where = LauncherSearch::current());

// The longest profile the launcher can be given. The kernel passes no argument or environment
// entry of 128 KiB or more (its terminating NUL counted), and the entry also holds its name.
inline constexpr std::size_t kMaxProfileBytes = 128 * 1024 - 1 - sandbox_env::kProfile.size() - 1;

// An enabled policy that cannot be enforced: no launcher, or a profile too large to pass to it.
// The shell must not start: Linux offers no other tool that could confine it.
struct SandboxUnavailable {
    static constexpr std::string_view kMessage = "kessa-sandbox-exec not found \u2014 sandbox cannot be applied";
    std::string reason{kMessage};
    std::string_view message() const { return reason; }
};

// What no confined process may read or write, whatever its policy lists: the application's own
// folders (settings, session, audit log, history) and the X server's cookies, with which a
// display reached over TCP would let it in. The control socket inside stays reachable:
// connecting to a Unix socket needs no file access under Landlock.
std::vector<std::filesystem::path> protected_paths();

// What a confined process may read as its policy says but never change, because something runs
// or trusts it later outside the sandbox: shell start-up and alias files, editors' and tools'
// settings, the user's program folders, login hooks and services, the keys, and the coding
// agent's settings that name commands. A read-write path of the policy at or beneath one of them
// opens it again; one above it (the home folder) does not.
std::vector<std::filesystem::path> write_protected_paths();

// The application's own program tree: the folder of `where.executable` (where the launcher is
// looked for first) with its "../lib" and "../libexec", and the launcher's folder wherever it was
// found. Never writable to a confined process, whatever its policy.
std::vector<std::filesystem::path> program_tree(const LauncherSearch& where = LauncherSearch::current());

// The failure of a profile over kMaxProfileBytes; none for one the launcher can be given.
std::optional<SandboxUnavailable> oversized_profile(std::string_view profile);

}  // namespace kessa::core
