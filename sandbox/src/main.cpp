// kessa-sandbox-exec: runs a command confined by a Seatbelt profile, in a container built from the
// launcher's plan: its own processes, devices, /tmp and view of the home folder, the network cut
// off when the profile denies it, a seccomp filter and resource limits. Call forms:
//   kessa-sandbox-exec [--no-network] -p PROFILE [--] CMD [ARGS...]
//   kessa-sandbox-exec [--no-network] [--] CMD [ARGS...]   with the profile in KESSA_SANDBOX_PROFILE
//                                           --no-network: the command, in the same container as
//                                           the profile's other commands, gets no network socket
//   kessa-sandbox-exec --plan [-p PROFILE]  prints the plan it would apply, as JSON; runs nothing
//   kessa-sandbox-exec --check [-p PROFILE] prints what a sandbox here lacks, a line each; with a
//                                           profile, then what its plan gives, a line per kind
// Every start of one sandbox runs its command in the same container, made by the first and kept
// while any runs (container_keeper.hpp). It never runs the command unconfined: any failure before
// the command runs prints one line and exits 126.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"
#include "kessa/core/sandbox_env.hpp"
#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/container_keeper.hpp"
#include "kessa/sandbox/container_start.hpp"
#include "kessa/sandbox/landlock.hpp"
#include "kessa/sandbox/launcher_exit.hpp"
#include "kessa/sandbox/layers.hpp"
#include "kessa/sandbox/limits.hpp"
#include "kessa/sandbox/owed_end.hpp"
#include "kessa/sandbox/plan_summary.hpp"
#include "kessa/sandbox/preparation.hpp"
#include "kessa/sandbox/profile.hpp"
#include "kessa/sandbox/project_state.hpp"
#include "kessa/sandbox/protections.hpp"
#include "kessa/sandbox/repositories.hpp"
#include "kessa/sandbox/resolver.hpp"
#include "kessa/sandbox/syscall_filter.hpp"

namespace {

using namespace kessa::sandbox;
namespace base = kessa::base;
namespace env = kessa::core::sandbox_env;
namespace fs = std::filesystem;

template <class R>
void check(const R& result) {
    if (!result) fail(result.error());
}

void print(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }
void print_error(const std::string& text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

struct Invocation {
    bool plan_only = false;
    bool no_network = false;
    std::string profile;
    char** command = nullptr;  // null-terminated, as execvp wants it
};

Invocation read_invocation(int argc, char** argv) {
    Invocation out;
    int i = 1;
    if (i < argc && std::string_view(argv[i]) == "--no-network") {
        out.no_network = true;
        ++i;
    }
    if (i < argc && std::string_view(argv[i]) == "--plan") {
        out.plan_only = true;
        ++i;
    }
    std::optional<std::string> profile;
    if (i < argc && std::string_view(argv[i]) == "-p") {
        if (i + 1 >= argc) fail("-p needs a profile");
        profile = argv[i + 1];
        i += 2;
    }
    if (i < argc && std::string_view(argv[i]) == "--") ++i;
    if (i >= argc && !out.plan_only)
        fail("usage: kessa-sandbox-exec [--no-network] [-p PROFILE] [--] COMMAND [ARGUMENTS...] | --plan [-p PROFILE] | --check");
    if (!profile) {
        const char* from_env = std::getenv(std::string(env::kProfile).c_str());
        if (!from_env) fail("no profile: pass -p PROFILE or set KESSA_SANDBOX_PROFILE");
        profile = from_env;
    }
    out.profile = std::move(*profile);
    out.command = argv + i;
    return out;
}

// A descriptor opened before the launch (a key file, a socket) would reach the command past every
// rule: only standard input, output and error go through.
// (close_range came with Linux 5.9; the container needs 5.12's mount interface anyway.)
void close_inherited_descriptors() {
    if (::close_range(3, ~0u, 0) != 0) fail(std::string("cannot close the inherited descriptors: ") + std::strerror(errno));
}

std::string from_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? value : "";
}

// The root the plan keeps its private folders for: the policy's, else the working folder. A
// policy's root that is gone, or another folder than the one the policy was made for, is refused:
// never followed to wherever it leads now.
fs::path sandbox_root() {
    std::error_code ec;
    if (const std::string root = from_env(env::kRoot); !root.empty() && root[0] == '/') {
        if (auto refused = refuse_root(root, from_env(env::kRootIdentity))) fail(*refused);
        const fs::path p = fs::weakly_canonical(root, ec);
        if (!ec) return p;
    }
    return fs::current_path(ec);
}

// The plan for `profile` from this host's facts, beginning with its places (host_places).
ContainerPlan plan_for(const Profile& profile, HostFacts places) {
    HostFacts facts = read_host_facts(std::move(places));
    if (!facts.home.empty() && facts.private_dir.empty())
        fail("cannot make the sandbox's own folder (in the state folder or in /tmp); refusing to run unconfined");
    if (!facts.areas_file.empty()) facts.recorded_areas = recorded_areas(facts.areas_file, {}, false);
    return plan_container(profile, facts);
}

Profile parsed(const std::string& text) {
    auto profile = parse_profile(text);
    if (!profile) fail("invalid profile: " + profile.error());
    return std::move(*profile);
}

// Held while a start joins the container or lays its view, and while an end tends the sandbox's folders.
base::Fd tending(const fs::path& own) {
    if (own.empty()) return base::Fd();
    auto locked = lock_preparations(own);
    check(locked);
    return std::move(*locked);
}

std::optional<Membership> joined(base::Result<std::optional<Membership>, std::string> result) {
    check(result);
    return std::move(*result);
}

// The launcher's arguments after its own name, where the profile may be.
std::span<char> launcher_arguments(int argc, char** argv) {
    if (argc < 2) return {};
    char* end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    return {argv[1], end};
}

[[noreturn]] void check_protections(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "-p")) fail("usage: kessa-sandbox-exec --check [-p PROFILE]");
    for (const auto& line : missing_protections(probe_container(), landlock_abi()))
        print(line + "\n");
    if (argc == 4)
        for (const auto& line : summary_lines(summarize(plan_for(parsed(argv[3]), host_places(sandbox_root(), false)))))
            print(line + "\n");
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--check") check_protections(argc, argv);
    close_inherited_descriptors();
    const Invocation run = read_invocation(argc, argv);
    auto limits = limits_from_env();
    check(limits);
    const Profile profile = parsed(run.profile);
    if (run.plan_only) {
        print(plan_json(plan_for(profile, host_places(sandbox_root(), false))));
        return 0;
    }
    // What the container would fail on with a vaguer word, said here.
    const auto off = namespaces_switched_off();
    if (const auto missing =
            missing_protections(off ? ContainerProbe(base::Err(*off)) : ContainerProbe(base::Ok{}), kLandlockScopes);
        !missing.empty())
        fail(missing.front());

    SyscallRules syscalls;
    // Its own filter, never the container's: a command without the network joins (or makes) the
    // same container as the profile's other commands.
    syscalls.deny_network = run.no_network || denies_network(profile);
    syscalls.confine_exec = !exec_allowed_by(profile).empty();
    if (syscalls.confine_exec) syscalls.memfd_noexec_seal = kernel_has_memfd_noexec_seal();
    auto filter = compile_syscall_filter(syscalls);
    check(filter);
    const ContainerStart how{std::move(*filter), !::isatty(STDIN_FILENO), launcher_arguments(argc, argv), *limits};

    // One container for every shell of a sandbox: a start while it runs joins it and needs no plan
    // of the view, and only a first start, with nothing confined running, tends the sandbox's
    // folders and lays the view.
    const HostFacts places = host_places(sandbox_root(), true);
    if (!places.home.empty() && places.private_dir.empty())
        fail("cannot make the sandbox's own folder (in the state folder or in /tmp); refusing to run unconfined");
    const std::string policy = places.home.string() + '\n' + run.profile;
    const fs::path& own = places.private_dir;
    base::Fd lock = tending(own);
    auto member = own.empty() ? std::optional<Membership>() : joined(join_container(own, policy));
    while (member && member->namespaces.empty()) {  // one that is ending: its end awaited
        lock.reset();
        leave(*member);
        lock = tending(own);
        member = joined(join_container(own, policy));
    }
    if (!member && !own.empty() && !await_last_view(own))
        fail("this sandbox's last container has not ended yet (its shells are still ending); try again in a moment");
    ContainerPlan plan;
    if (member) {
        plan = plan_joining(profile, places);
    } else {
        // What the last container's end did not get to is done first, as its plan says: the state it
        // kept apart reaches its real place before this plan looks, and may be laid live.
        tend_layers(own, places.root);
        (void)settle_owed_end(own);
        plan = plan_for(profile, places);
        show_later_changes(plan);
        remove_work_folders(plan, false);
        check(apply_preparations(plan.prepare));
        seed_histories(plan);
        record_repositories(plan);
        record_owed_end(plan);
        if (!plan.areas.empty()) (void)recorded_areas(plan.areas_file, plan.areas, true);
        member = plan.own.empty() ? container_of_its_own(plan, how) : start_keeper(plan, how, policy, lock.get());
    }
    lock.reset();
    std::string_view notes = member->notes;
    for (std::size_t end; (end = notes.find('\n')) != std::string_view::npos; notes.remove_prefix(end + 1))
        print_error("kessa-sandbox-exec: note: " + std::string(notes.substr(0, end)) + "\n");

    // The launcher's own entries would only tell the command how it is confined.
    for (auto name : env::kLauncherOnly) ::unsetenv(std::string(name).c_str());

    // Inherited by everything inside; no set-user-id program gains anything there.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(std::string("cannot set no-new-privileges: ") + std::strerror(errno));
    // With the host's network namespace shared, abstract sockets are shared too: connecting out to
    // one is refused where the kernel can scope it (binding a name cannot be).
    if (!plan.private_network) check(apply_landlock_scopes(landlock_abi()));

    const int status = run_in_container(member->namespaces, plan, how, run.command);
    leave(*member);
    // The running file is let go by the exit itself: this process is in the container's view until then.
    (void)member->running.release();
    return status;
}
