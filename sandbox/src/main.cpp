// kessa-sandbox-exec: runs a command confined by a Seatbelt profile, enforced with a private mount
// namespace, Landlock, seccomp and resource limits. Two call forms:
//   kessa-sandbox-exec -p PROFILE [--] CMD [ARGS...]
//   kessa-sandbox-exec [--] CMD [ARGS...]   with the profile in KESSA_SANDBOX_PROFILE
// It never runs the command unconfined: any failure before the exec prints one line and exits 126.
//   kessa-sandbox-exec --check              prints what a sandbox here lacks, a line each
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "kessa/core/sandbox_env.hpp"
#include "kessa/sandbox/access_plan.hpp"
#include "kessa/sandbox/capabilities.hpp"
#include "kessa/sandbox/isolation.hpp"
#include "kessa/sandbox/landlock.hpp"
#include "kessa/sandbox/limits.hpp"
#include "kessa/sandbox/profile.hpp"
#include "kessa/sandbox/syscall_filter.hpp"

namespace {

using namespace kessa::sandbox;
namespace env = kessa::core::sandbox_env;

constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

[[noreturn]] void fail(std::string_view message, int status = kCannotRun) {
    std::string line = "kessa-sandbox-exec: ";
    line += message;
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(status);
}

struct Invocation {
    std::string profile;
    char** command;  // null-terminated, as execvp wants it
};

Invocation read_invocation(int argc, char** argv) {
    int i = 1;
    std::optional<std::string> profile;
    if (i < argc && std::string_view(argv[i]) == "-p") {
        if (i + 1 >= argc) fail("-p needs a profile");
        profile = argv[i + 1];
        i += 2;
    }
    if (i < argc && std::string_view(argv[i]) == "--") ++i;
    if (i >= argc) fail("usage: kessa-sandbox-exec [-p PROFILE] [--] COMMAND [ARGUMENTS...] | --check");
    if (!profile) {
        const char* from_env = std::getenv(std::string(env::kProfile).c_str());
        if (!from_env) fail("no profile: pass -p PROFILE or set KESSA_SANDBOX_PROFILE");
        profile = from_env;
    }
    return {std::move(*profile), argv + i};
}

// A descriptor opened before the launch (a key file, a socket) would reach the command past every
// rule: only standard input, output and error go through.
void close_inherited_descriptors() {
    if (::close_range(3, ~0u, 0) == 0) return;
    // Kernels before 5.9: mark each close-on-exec instead.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) fail(std::string("cannot list the inherited descriptors: ") + std::strerror(errno));
    for (dirent* e; (e = ::readdir(dir));) {
        const int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != ::dirfd(dir) && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
            fail(std::string("cannot close an inherited descriptor: ") + std::strerror(errno));
    }
    ::closedir(dir);
}

template <class R>
void check(const R& result) {
    if (!result) fail(result.error());
}

void warn(std::string_view message) {
    std::string line = "kessa-sandbox-exec: warning: ";
    line += message;
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

bool denies_network(const Profile& profile) {
    bool denied = false;
    for (const auto& r : profile.rules)
        if (r.names(Operation::Network)) denied = r.action == Action::Deny;
    return denied;
}

// The desktop's sockets hidden and the denied paths pinned where a private mount namespace can be
// had; what is left, Landlock plans. Without the namespace the command still runs, with a warning
// (the application names the gap too): its files are confined all the same.
AccessPlan isolate_and_plan(const Profile& profile, int abi) {
    const Pins wanted = choose_pins(profile);
    auto sockets = desktop_sockets();
    IsolationRequest request{std::move(sockets.folders), std::move(sockets.sockets), wanted.read_only, wanted.masked,
                             wanted.emptied, std::nullopt, denies_network(profile) && abi < 6};
    if (const char* socket = std::getenv("KESSA_SOCKET_PATH"); socket && *socket == '/') request.keep = socket;
    auto isolated = isolate(request);
    if (!isolated && isolated.error().fatal) fail(isolated.error().reason);
    if (!isolated) {
        warn(isolated.error().reason + "; the display, the session bus and the keyring stay reachable");
        // It would only point at the real one.
        ::unsetenv("XDG_RUNTIME_DIR");
        return plan_access(profile);
    }
    AccessPlan plan = plan_access(profile, Pins{isolated->read_only, isolated->masked, isolated->emptied});
    for (const auto& folder : isolated->hidden) plan.grants[folder] |= kReadFiles | kListDirs | kWriteFiles | kChangeDirs;
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--check") {
        for (const auto& line : missing_protections(landlock_abi(), probe_isolation()))
            (void)!::write(STDOUT_FILENO, (line + "\n").data(), line.size() + 1);
        return 0;
    }
    close_inherited_descriptors();
    const Invocation run = read_invocation(argc, argv);
    auto profile = parse_profile(run.profile);
    if (!profile) fail("invalid profile: " + profile.error());
    auto limits = limits_from_env();
    check(limits);

    // Relative profile paths are taken from the working folder; without one they would fall away.
    std::error_code cwd_error;
    (void)std::filesystem::current_path(cwd_error);
    if (cwd_error) fail("cannot determine the working folder: " + cwd_error.message());

    const int abi = landlock_abi();
    if (abi < 1) fail("this kernel offers no Landlock; refusing to run unconfined");
    const AccessPlan plan = isolate_and_plan(with_linux_essentials(std::move(*profile)), abi);
    SyscallRules syscalls;
    syscalls.deny_network = plan.deny_network;
    syscalls.tcp_by_landlock = abi >= 4;
    syscalls.confine_exec = plan.restricted & kExecute;  // strict enforcement
    if (syscalls.confine_exec) syscalls.memfd_noexec_seal = kernel_has_memfd_noexec_seal();

    // The launcher's own entries would only tell the command how it is confined.
    for (auto name : env::kLauncherOnly) ::unsetenv(std::string(name).c_str());

    check(apply_limits(*limits));
    check(drop_outside_capabilities());
    check(apply_landlock(plan, abi));
    // Always one filter, rules or not: it outlives reparenting and no_new_privs set elsewhere, so the
    // application can tell a confined process (and everything it starts) from its other peers.
    check(install_syscall_filter(syscalls));

    ::execvp(run.command[0], run.command);
    const int error = errno;
    fail(std::string("cannot run ") + run.command[0] + ": " + std::strerror(error), error == ENOENT ? kNotFound : kCannotRun);
}
