// The launcher on real commands: the shared confinement cases with the core's profiles, then the
// call forms, limits and failures that only the launcher itself has, then the shells of one
// sandbox in one container: started together and ending in turn while the others write, joined by
// later starts, ended with the last, and recovered after its keeper or a launcher is killed.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <linux/capability.h>

#include "kessa/core/sandbox_command.hpp"
#include "kessa/core/seatbelt_profile.hpp"
#include "kessa/sandbox/limits.hpp"
#include "kessa/sandbox/plan_summary.hpp"
#include "kessa/sandbox/syscall_filter.hpp"
#include "sandbox_confinement.hpp"

using namespace confinement_test;

namespace {

std::string core_profile_for(const fs::path& root, bool strict, bool network) {
    auto p = core::SandboxPolicy::confined_to(root);
    if (strict) p.enforcement = core::EnforcementLevel::Strict;
    p.allow_network = network;
    return core::generate_seatbelt_profile(p);
}

INSTANTIATE_TEST_SUITE_P(CoreProfile, Confinement,
                         ::testing::Values(ProfileSource{"core", [](const fs::path&, const fs::path& root, bool strict,
                                                                    bool network) {
                             return core_profile_for(root, strict, network);
                         }}),
                         profileSourceName);

bool has(const std::vector<std::string>& list, const fs::path& path) {
    return std::find(list.begin(), list.end(), path.string()) != list.end();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) out.push_back(text.substr(at, end - at));
    return out;
}

class SandboxRun : public LauncherRun {
protected:
    std::string core_profile() const { return core_profile_for(w_, false, true); }
};

}  // namespace

TEST_F(SandboxRun, BothCallFormsAndTheLimits) {
    const std::string T = t_.string();
    const std::string script =
        "env | grep '^KESSA_SANDBOX' | sort; ulimit -n; ulimit -t; "
        "head -c 5000 /dev/zero > big; wc -c < big; "
        "(ulimit -n 65) 2>/dev/null && echo raised || echo held; "
        "cat " + T + "/.ssh/id 2>/dev/null || echo refused";
    auto r = run({kLauncher, "/bin/sh", "-c", script},
                 {"KESSA_SANDBOX=1", "KESSA_SANDBOX_ROOT=" + w_.string(), "KESSA_SANDBOX_PROFILE=" + core_profile(),
                  "KESSA_SANDBOX_MAX_FILES=64", "KESSA_SANDBOX_MAX_FSIZE=1000", "KESSA_SANDBOX_MAX_CPU=30"});
    EXPECT_EQ(r.out, "KESSA_SANDBOX=1\nKESSA_SANDBOX_ROOT=" + w_.string() + "\n64\n30\n1000\nheld\nrefused\n") << r.err;

    const std::string check = "cat " + T + "/.ssh/id 2>/dev/null || echo refused";
    // A bare command name is looked up on PATH, as for a queued agent task.
    EXPECT_EQ(run({kLauncher, "-p", core_profile(), "sh", "-c", check}).out, "refused\n");
    EXPECT_EQ(run({kLauncher, "--", "/bin/sh", "-c", check}, {"KESSA_SANDBOX_PROFILE=" + core_profile()}).out,
              "refused\n");
}

TEST_F(SandboxRun, RootLosesTheCapabilitiesThatReachOutside) {
    const int dropped[] = {CAP_SYS_ADMIN, CAP_SYS_PTRACE,  CAP_SYS_MODULE, CAP_SYS_RAWIO,       CAP_SYS_BOOT,
                           CAP_NET_ADMIN, CAP_BPF,          CAP_PERFMON,    CAP_DAC_READ_SEARCH, CAP_SYS_RESOURCE};
    std::uint64_t mask = 0;
    for (int cap : dropped) mask |= 1ull << cap;

    OutsideProcess outside({});
    auto r = shell(core_profile(), "grep ^Cap /proc/self/status; cat " + outside.proc() + "/environ || echo refused");
    std::istringstream lines(r.out);
    int sets = 0;
    for (std::string name, value; lines >> name >> value && name.starts_with("Cap"); ++sets)
        EXPECT_EQ(std::stoull(value, nullptr, 16) & mask, 0u) << name << " " << value;
    EXPECT_EQ(sets, 5) << r.out;  // inheritable, permitted, effective, bounding, ambient
    EXPECT_TRUE(r.out.ends_with("refused\n")) << r.out;
}

// The command's end is the launcher's: its status, 128 and the signal that ended it, 127 for a
// command that is not there; and nothing the command left running inside outlives it.
TEST_F(SandboxRun, TheCommandsEndIsTheLaunchersAndTakesTheContainerWithIt) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        int status;
        const char* says;
    } cases[] = {
        {"a status", {"/bin/sh", "-c", "exit 7"}, 7, ""},
        {"a signal", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        {"no such command", {"no-such-command-here"}, 127,
         "kessa-sandbox-exec: cannot run no-such-command-here: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kLauncher, "-p", core_profile(), "--"};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        const auto r = run(argv);
        EXPECT_EQ(r.exit_code, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    }
    // A daemon in a session of its own, which would write a second after its shell ended.
    const auto left = run({kLauncher, "-p", core_profile(), "--", "/bin/sh", "-c",
                           "setsid sh -c 'sleep 1; touch late' </dev/null >/dev/null 2>&1 & echo started"});
    EXPECT_EQ(left.out, "started\n") << left.err;
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fs::exists(w_ / "late"));
}

// Whoever started the launcher gone (killed, as a window that crashed): the container ends with it,
// and the agents' state its run kept apart (a login, replaced by a rename) still reaches the real
// folder.
TEST_F(SandboxRun, AParentsEndEndsTheContainerAndTheStateStillReachesItsPlace) {
    fs::create_directories(t_ / ".codex");
    const std::string profile = core_profile() + "(allow file* (subpath \"" + (t_ / ".codex").string() + "\"))\n";
    const std::string inner = "echo login > \"$HOME/.codex/auth.json\"; touch ready; exec sleep 61";
    const auto r = run({"/bin/sh", "-c",
                        "sh -c '\"$0\" -p \"$1\" -- sh -c \"$2\"; true' \"$0\" \"$@\" & parent=$!\n"
                        "while [ ! -e ready ]; do sleep 0.05; done\n"
                        "kill -KILL $parent\n"
                        "for i in $(seq 200); do [ -e \"$HOME/.codex/auth.json\" ] && break; sleep 0.05; done\n"
                        "cat \"$HOME/.codex/auth.json\"; pgrep -fx 'sleep 61' || echo ended",
                        kLauncher, profile, inner});
    EXPECT_EQ(r.out, "login\nended\n") << r.err;
}

// A confined logout or an emptied login leaves the user's real login as it was; a login the agent refreshed inside reaches the real place, and the
// user's earlier one is kept in the user's own folder, named in the sandbox's list.
TEST_F(SandboxRun, AConfinedLogoutLeavesTheUsersLoginAndARefreshKeepsIt) {
    const std::map<std::string, std::string> logins = {
        {".codex/auth.json", "codex login\n"}, {".gemini/oauth_creds.json", "gemini login\n"}, {".claude/.credentials.json", "claude login\n"}};
    for (const auto& [path, text] : logins) testing_support::write_file(t_ / path, text);
    std::string profile = core_profile();
    for (const char* folder : {".codex", ".gemini", ".claude"}) profile += "(allow file* (subpath \"" + (t_ / folder).string() + "\"))\n";
    const auto r = shell(profile,
                         "rm -f ~/.codex/auth.json; : > ~/.gemini/oauth_creds.json; "
                         "echo refreshed > ~/.claude/new && mv ~/.claude/new ~/.claude/.credentials.json && echo done");
    ASSERT_EQ(r.out, "done\n") << r.err;
    EXPECT_EQ(read_all(t_ / ".codex/auth.json"), "codex login\n");
    EXPECT_EQ(read_all(t_ / ".gemini/oauth_creds.json"), "gemini login\n");
    EXPECT_EQ(read_all(t_ / ".claude/.credentials.json"), "refreshed\n");
    const fs::path sandboxes = t_ / ".local/state/kessa/sandbox";
    std::string kept, list;
    for (const auto& e : fs::directory_iterator(sandboxes / "replaced")) kept += read_all(e.path());
    EXPECT_EQ(kept, "claude login\n");
    for (const auto& e : fs::directory_iterator(sandboxes))
        if (fs::exists(e.path() / "replaced-files")) list += read_all(e.path() / "replaced-files");
    EXPECT_EQ(list.substr(0, list.find('\t')), (t_ / ".claude/.credentials.json").string()) << list;
}

// gemini's chats of this project: a confined process (gemini's own clean-up of old sessions among
// them) removes or empties none of the user's; a chat it made, or made longer, reaches the real
// folder when the run ends.
TEST_F(SandboxRun, GeminisChatsAreNeverTakenFromTheUser) {
    const fs::path gemini = t_ / ".gemini", chats = gemini / "tmp/proj/chats";
    testing_support::write_file(gemini / "projects.json", R"({"projects":{")" + w_.string() + R"(":"proj"}})");
    testing_support::write_file(gemini / "tmp/proj/.project_root", w_.string());
    for (const char* name : {"old", "emptied", "resumed"}) testing_support::write_file(chats / (std::string("session-") + name + ".jsonl"), "user's\n");
    const auto r = shell(core_profile(),
                         "cd ~/.gemini/tmp/proj/chats && rm session-old.jsonl && : > session-emptied.jsonl && "
                         "echo agent\\'s >> session-resumed.jsonl && echo new > session-new.jsonl && ls");
    ASSERT_EQ(r.out, "session-emptied.jsonl\nsession-new.jsonl\nsession-resumed.jsonl\n") << r.err;
    EXPECT_EQ(read_all(chats / "session-old.jsonl"), "user's\n");
    EXPECT_EQ(read_all(chats / "session-emptied.jsonl"), "user's\n");
    EXPECT_EQ(read_all(chats / "session-resumed.jsonl"), "user's\nagent's\n");
    EXPECT_EQ(read_all(chats / "session-new.jsonl"), "new\n");
}

// A sandbox's own folder goes once its root is gone or another folder stands at its path, and a
// root made again at a path does not get the layer of the one before back; a root that is there
// keeps its own.
TEST_F(SandboxRun, ADeletedRootsLayerGoes) {
    const fs::path sandboxes = t_ / ".local/state/kessa/sandbox";
    const auto own_folders = [&] {
        std::set<std::string> out;
        if (fs::exists(sandboxes))
            for (const auto& e : fs::directory_iterator(sandboxes))
                if (e.path().filename().string().size() == 16) out.insert(e.path().filename().string());
        return out;
    };
    // What a start in `root` printed; the folder it made, where it made one.
    std::string made;
    const auto start_in = [&](const fs::path& root, const std::string& script = "true") {
        fs::create_directories(root);
        const auto was = own_folders();
        const auto r = run({kLauncher, "-p", core_profile_for(root, false, true), "--", "/bin/sh", "-c", script},
                           {"KESSA_SANDBOX_ROOT=" + root.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        made.clear();
        for (const auto& name : own_folders())
            if (!was.count(name)) made = name;
        return r.out;
    };
    start_in(w_ / "deleted");
    start_in(w_ / "made-again", "echo before > ~/.config-of-the-one-before");
    const std::string made_again = made;
    start_in(w_ / "kept");
    const std::string kept = made;
    fs::remove_all(w_ / "deleted");
    fs::remove_all(w_ / "made-again");
    fs::create_directories(w_ / "made-again");
    EXPECT_EQ(start_in(w_ / "made-again", "cat ~/.config-of-the-one-before 2>/dev/null || echo fresh"), "fresh\n");
    EXPECT_EQ(made, "") << "the same path's folder, renewed";
    start_in(w_ / "other");
    EXPECT_EQ(own_folders(), (std::set<std::string>{made_again, kept, made}));
    EXPECT_FALSE(fs::exists(t_ / ".config-of-the-one-before"));
}

TEST_F(SandboxRun, InheritedDescriptorsAreClosed) {
    // The descriptors are opened on the secret before the launch, outside the sandbox.
    const std::string secret = (t_ / ".ssh/id").string();
    auto r = run({"/bin/bash", "-c",
                  "exec 5<'" + secret + "' 200<'" + secret + "'; exec \"$0\" -p \"$1\" -- /bin/bash -c "
                  "'cat <&5 || echo closed; cat <&200 || echo closed'",
                  kLauncher, core_profile()});
    EXPECT_EQ(r.out, "closed\nclosed\n") << r.err;
}

TEST_F(SandboxRun, TheLargestProfileTheCoreAllowsReachesTheLauncher) {
    std::string largest = core_profile() + ";";
    largest.append(core::kMaxProfileBytes - largest.size(), 'x');
    const std::string check = "cat " + t_.string() + "/.ssh/id 2>/dev/null || echo refused";
    EXPECT_EQ(run({kLauncher, "/bin/sh", "-c", check}, {"KESSA_SANDBOX_PROFILE=" + largest}).out, "refused\n");
    EXPECT_EQ(run({kLauncher, "-p", largest, "--", "/bin/sh", "-c", check}).out, "refused\n");

    // One byte more and the kernel passes it no longer.
    base::ProcessOptions o;
    o.env = environment_plus({"KESSA_SANDBOX_PROFILE=" + largest + "x"});
    auto over = base::run_process({kLauncher, "/bin/sh", "-c", check}, o);
    EXPECT_FALSE(over.ok() && over->out == "refused\n");
}

TEST_F(SandboxRun, TheCoresLaunchCommandConfinesTheShell) {
    auto policy = core::SandboxPolicy::confined_to(w_);
    policy.max_open_files = 128;
    auto cmd = core::generate_sandbox_command(policy, "/bin/sh");  // finds the launcher beside this program
    ASSERT_TRUE(cmd.ok() && cmd->has_value());
    const auto& c = **cmd;
    EXPECT_TRUE(fs::equivalent(c.executable, kLauncher));

    std::vector<std::string> argv = {c.executable};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv, c.extra_env,
                 "echo $KESSA_SANDBOX_ROOT; ulimit -n; cat " + t_.string() + "/.ssh/id 2>/dev/null || echo refused\n");
    EXPECT_EQ(r.out, w_.string() + "\n128\nrefused\n") << r.err;
}

TEST_F(SandboxRun, FailsClosedWithoutRunningTheCommand) {
    const std::vector<std::string> touch = {"/bin/sh", "-c", "touch trace"};
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), touch.begin(), touch.end());
        return head;
    };
    struct Case {
        const char* name;
        std::vector<std::string> argv, env;
        const char* says = "";
    } cases[] = {
        {"malformed profile", with({kLauncher, "-p", "(version 1)\n(allow file-ioctl)", "--"}), {}},
        {"malformed profile in the environment", with({kLauncher}), {"KESSA_SANDBOX_PROFILE=(version 1"}},
        {"limit that is not a count", with({kLauncher}),
         {"KESSA_SANDBOX_PROFILE=" + core_profile(), "KESSA_SANDBOX_MAX_FILES=12x"}},
        {"no profile at all", with({kLauncher}), {}},
        {"no open file for the launcher itself", with({kLauncher}),
         {"KESSA_SANDBOX_PROFILE=" + core_profile(), "KESSA_SANDBOX_MAX_FILES=0"}, "KESSA_SANDBOX_MAX_FILES=0 is too small"},
        {"too few open files for the launcher itself", with({kLauncher}),
         {"KESSA_SANDBOX_PROFILE=" + core_profile(), "KESSA_SANDBOX_MAX_FILES=4"}, "KESSA_SANDBOX_MAX_FILES=4 is too small"},
        {"no command", {kLauncher, "-p", core_profile(), "--"}, {}},
    };
    for (const auto& c : cases) {
        auto r = run(c.argv, c.env);
        EXPECT_EQ(r.exit_code, 126) << c.name;
        EXPECT_EQ(r.err.rfind("kessa-sandbox-exec: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(w_ / "trace")) << c.name;
    }
    // The smallest open-file limit the launcher accepts is enough for it.
    auto least = run({kLauncher, "/bin/true"},
                     {"KESSA_SANDBOX_PROFILE=" + core_profile(), "KESSA_SANDBOX_MAX_FILES=" + std::to_string(sandbox::kLauncherFiles)});
    EXPECT_EQ(least.exit_code, 0) << least.err;
}

// Denied paths held by mounts: a read-only file, a secret and a folder of secrets inside a writable
// root leave the root whole (new files, saves by a rename), while they themselves can be neither
// written, read, replaced nor removed, nor their folders moved away with them; the folder shows
// empty, and a socket in it cannot be reached. As root and as an ordinary user, with every file
// open to both by its mode.
TEST_F(SandboxRun, PinnedPathsLeaveTheirFoldersWritable) {
    // Without a private mount namespace the paths are carved instead, as confined (the launcher
    // and --check say so); only their folders' new names are lost.
    if (!private_namespace()) GTEST_SKIP() << "no private mount namespace here";
    for (const char* f : {"conf/locked", ".env", "src/main.c", ".secrets/key"}) {
        fs::create_directories((w_ / f).parent_path());
        std::ofstream(w_ / f) << "original\n";
    }
    UnixListener control(w_ / ".secrets/control");
    fs::permissions(t_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(w_)) fs::permissions(entry.path(), fs::perms::all);
    fs::permissions(w_, fs::perms::all);
    const std::string W = w_.string();
    const std::string profile = "(version 1)\n(allow process*)\n(deny file*)\n(allow file-read* (subpath \"/\"))\n"
                                "(allow file* (subpath \"" + W + "\"))\n"
                                "(deny file-write* (subpath \"" + W + "/conf/locked\"))\n"
                                "(deny file-read* file-write* (subpath \"" + W + "/.env\"))\n"
                                "(deny file-read* file-write* (subpath \"" + W + "/.secrets\"))\n";
    const std::string script =
        "cd " + W + "\n"
        "echo x > new-$(id -u) && echo made\n"
        "echo saved > src/main.c.tmp && mv -f src/main.c.tmp src/main.c && echo saved\n"
        "echo x 2>/dev/null >> conf/locked || echo locked\n"
        "rm -f conf/locked 2>/dev/null; [ -e conf/locked ] && echo kept\n"
        "cat .env 2>/dev/null || echo secret\n"
        "echo x > env.tmp && mv -f env.tmp .env 2>/dev/null || echo kept\n"
        "mv conf moved 2>/dev/null || echo stays\n"
        "ls -A .secrets && echo empty\n"
        "cat .secrets/key 2>/dev/null || echo secret\n"
        "echo x 2>/dev/null > .secrets/new || echo kept\n"
        "mv .secrets moved 2>/dev/null || echo stays\n" +
        reach({control.path()});
    for (bool as_root : {true, false}) {
        const auto r = as_root ? shell(profile, script) : shell_as_nobody(profile, script);
        EXPECT_EQ(r.out, "made\nsaved\nlocked\nkept\nsecret\nkept\nstays\nempty\nsecret\nkept\nstays\nrefused\n")
            << (as_root ? "root: " : "nobody: ") << r.err;
        EXPECT_EQ(read_all(w_ / "conf/locked"), "original\n");
        EXPECT_EQ(read_all(w_ / ".env"), "original\n");
        EXPECT_EQ(read_all(w_ / ".secrets/key"), "original\n");
        EXPECT_FALSE(fs::exists(w_ / ".secrets/new"));
    }
}

// A folder the sandbox keeps apart that holds a mount its users did not make (a file system
// mounted in the home, made here in a user namespace around the launcher) cannot be shown with its
// writes kept apart: the kernel refuses the overlay. The folder is read-only, the root stays
// writable, and the note names the mount.
TEST_F(SandboxRun, AKeptApartFolderHoldingAMountIsReadOnlyAndTheNoteSaysWhy) {
    if (!private_namespace()) GTEST_SKIP() << "no private mount namespace here";
    const fs::path mounted = t_ / "a mount";
    fs::create_directories(mounted);
    const std::string script = "echo x > ~/new 2>/dev/null || echo refused; echo x > " + w_.string() + "/in-root && echo written";
    const auto r = run({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", "mount -t tmpfs kessa-test \"$1\" && shift && exec \"$@\"",
                        "sh", mounted.string(), kLauncher, "-p", core_profile(), "--", "/bin/sh", "-c", script});
    EXPECT_EQ(r.out, "refused\nwritten\n") << r.err;
    EXPECT_NE(r.err.find("kessa-sandbox-exec: note: " + t_.string() + " is read-only: it holds a mount (" + mounted.string() +
                         "), and the kernel keeps no folder's writes apart over one it would not show\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(t_ / "new"));
}

// `--check -p` tells what the plan gives the command: the same summary as the launcher's own
// `--plan` for that profile, and what the container does with the policy's paths.
TEST_F(SandboxRun, CheckTellsWhatThePlanApplies) {
    fs::create_directories(t_ / ".claude");
    std::ofstream(t_ / ".claude/settings.json") << "{}\n";
    std::ofstream(t_ / ".claude/history.jsonl") << "{}\n";
    std::ofstream(t_ / ".bashrc") << "# mine\n";
    fs::create_directories(t_ / "notes");
    struct Case {
        bool strict, network;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        auto policy = core::SandboxPolicy::confined_to(w_);
        policy.enforcement = c.strict ? core::EnforcementLevel::Strict : core::EnforcementLevel::Enforcing;
        policy.allow_network = c.network;
        policy.read_only_paths.push_back(t_ / "notes");
        const std::string profile = core::generate_seatbelt_profile(policy);

        const auto plan = run({kLauncher, "--plan", "-p", profile});
        ASSERT_TRUE(plan.success()) << plan.err;
        const auto summary = sandbox::summarize_plan_json(plan.out);
        ASSERT_TRUE(summary.ok()) << summary.error();
        SCOPED_TRACE(plan.out);

        EXPECT_TRUE(has(summary->writable, w_));
        EXPECT_FALSE(has(summary->writable, t_ / ".bashrc"));
        EXPECT_TRUE(has(summary->read_only, t_ / ".bashrc"));
        EXPECT_TRUE(has(summary->read_only, t_ / "notes"));
        EXPECT_TRUE(has(summary->hidden, t_ / ".ssh"));
        EXPECT_TRUE(has(summary->agents_state, t_ / ".claude/history.jsonl"));
        EXPECT_TRUE(has(summary->kept_apart, t_));  // the home as it is, its writes the sandbox's
        EXPECT_FALSE(has(summary->writable, t_ / ".claude"));
        EXPECT_TRUE(has(summary->own, t_ / ".cache"));
        EXPECT_TRUE(has(summary->own, "/tmp"));
        EXPECT_EQ(summary->network, c.network);
        EXPECT_EQ(summary->exec_allowed.empty(), !c.strict);
        // Nothing is listed twice over: each path shows one way.
        for (const auto& list : sandbox::summary_lists(*summary))
            for (const auto& other : sandbox::summary_lists(*summary))
                for (const auto& p : *list.paths)
                    EXPECT_TRUE(list.name == other.name || !has(*other.paths, p)) << p << " in " << list.name << " and " << other.name;

        // --check prints the missing protections first (none or some, as this system has them),
        // then exactly the lines of the same summary.
        const auto check = run({kLauncher, "--check", "-p", profile});
        ASSERT_TRUE(check.success()) << check.err;
        const auto printed = lines_of(check.out);
        const auto expected = sandbox::summary_lines(*summary);
        ASSERT_GE(printed.size(), expected.size()) << check.out;
        EXPECT_EQ(std::vector<std::string>(printed.end() - static_cast<std::ptrdiff_t>(expected.size()), printed.end()), expected);
        EXPECT_NE(check.out.find("read-only: /usr, /etc"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find(std::string("network: ") + (c.network ? "shared with this computer" : "none")), std::string::npos);
        EXPECT_NE(check.out.find("yours, its writes kept apart: ~"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("agents' state: ~/.claude/history.jsonl"), std::string::npos) << check.out;
    }
    // Without a profile, only the protections, as before; a stray argument is refused.
    EXPECT_EQ(run({kLauncher, "--check"}).out.find("writable:"), std::string::npos);
    const auto stray = run({kLauncher, "--check", "extra"});
    EXPECT_EQ(stray.exit_code, 126);
    EXPECT_NE(stray.err.find("usage: kessa-sandbox-exec --check [-p PROFILE]"), std::string::npos) << stray.err;
}

// A profile that reads everything (the core's reads "/") reads the host's other top-level folders
// too, read-only: a file in /srv is there, and cannot be changed; the application's profile, which
// reads only "/" itself, shows none of them.
TEST_F(SandboxRun, AProfileThatReadsEverythingReadsTheOtherTopFolders) {
    std::optional<testing_support::TempDir> top;
    for (const char* folder : {"/srv", "/mnt", "/media"})
        if (::access(folder, W_OK) == 0) {
            top.emplace(folder);
            break;
        }
    if (!top) GTEST_SKIP() << "no top-level folder of this host to write a file in";
    const fs::path file = top->path() / "readme";
    std::ofstream(file) << "served\n";
    const std::string script = "cat " + file.string() + "; echo x 2>/dev/null >> " + file.string() + " || echo refused";
    EXPECT_EQ(shell(core_profile(), script).out, "served\nrefused\n");
    EXPECT_EQ(read_all(file), "served\n");
    const std::string literal_root = "(version 1)\n(deny file*)\n(allow file-read* (literal \"/\"))\n"
                                     "(allow file-read* (subpath \"/usr\"))\n(allow file* (subpath \"" + w_.string() + "\"))\n";
    EXPECT_EQ(shell(literal_root, "cat " + file.string() + " 2>/dev/null || echo unseen").out, "unseen\n");
}

// README names every system call the filter refuses, as the filter's own table lists them.
TEST(SyscallFilter, ReadmeNamesWhatItRefuses) {
    const std::string readme = read_all(KESSA_README);
    const auto section = readme.find("### What the system-call filter refuses");
    ASSERT_NE(section, std::string::npos);
    const std::string text = readme.substr(section, readme.find("\n### ", section + 1) - section);
    for (const auto& call : sandbox::refused_calls()) EXPECT_NE(text.find("`" + std::string(call.name) + "`"), std::string::npos) << call.name;
}

namespace {

// Shell functions for the drivers below ($1 the launcher, $2 the profile, $3 a mark of this run):
// `start I` runs pane I's script ($pane, with the mark as $0 and I as $1) confined in the
// background (its output in logI),
// `await FILE` waits for a pane to make FILE (a minute at most).
const std::string kDriver = R"sh(L="$1"; P="$2"; M="$3"
start() { "$L" -p "$P" -- /bin/sh -c "$pane" "$M" "$1" > "log$1" 2>&1 & eval "p$1=\$!"; }
await() { n=0; while [ ! -e "$1" ]; do n=$((n+1)); [ $n -gt 1200 ] && { echo "no $1"; cat log*; exit 1; }; sleep 0.05; done; }
running() { pgrep -x -f "sleep $M" >/dev/null; }
keeper() {  # the launcher's process that holds the sandbox's own folder open (every member its running file)
  for s in /proc/[0-9]*; do
    [ "$(readlink $s/exe 2>/dev/null)" = "$L" ] || continue
    for f in $s/fd/*; do case "$(readlink $f 2>/dev/null)" in */running) ;; "$HOME"/.local/state/*) echo ${s#/proc/}; break;; esac; done
  done
}
)sh";

class SharedContainer : public LauncherRun {
protected:
    // The home of the run as root or as nobody (its own, since nobody must own what it writes),
    // with the folder a pane's agent keeps its state in.
    fs::path home_for(bool as_root) {
        const fs::path home = as_root ? t_ : t_ / "nobody";
        fs::create_directories(home / ".codex/x");
        fs::create_directories(home / "w");
        if (!as_root) {
            fs::permissions(t_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
            for (const auto& p : {home, home / ".codex", home / ".codex/x", home / "w"})
                EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
        }
        return home;
    }

    // The mark of a run's processes (the seconds its panes' sleep lasts): this test process's own, so
    // that another run of the suite on the machine is never taken for this one's.
    static std::string mark(bool as_root) { return std::to_string(::getpid()) + (as_root ? "1" : "2"); }

    // `script` says `expected` on standard output, run as root and as nobody.
    void expect_says(const std::string& script, const std::string& expected) {
        for (bool as_root : {true, false}) {
            const auto r = drive(as_root, home_for(as_root), script, mark(as_root));
            EXPECT_EQ(r.out, expected) << (as_root ? "root" : "nobody") << ": " << r.err;
        }
    }

    // Runs `script` after kDriver in the home's workspace, as root or as nobody.
    base::ProcessResult drive(bool as_root, const fs::path& home, const std::string& script, const std::string& mark) {
        std::string launcher = kLauncher;
        if (!as_root) {
            launcher = (t_ / "launcher").string();
            if (!fs::exists(launcher)) fs::copy_file(kLauncher, launcher);
        }
        const std::string profile = core::generate_seatbelt_profile(core::SandboxPolicy::confined_to(home / "w"));
        std::vector<std::string> argv = as_root ? std::vector<std::string>{} : kAsNobody;
        argv.insert(argv.end(), {"/usr/bin/env", "HOME=" + home.string(), "/bin/sh", "-c",
                                 "cd \"$HOME/w\" || exit 1\n" + kDriver + script, "sh", launcher, profile, mark});
        return run(argv);
    }
};

}  // namespace

// Four shells started together, each making new names in a folder of the home kept apart (copied
// up by the first write) and renaming a file over the agent's state, while others end and start:
// none fails (the kernel's word for two mounts on one upper folder names no folder, so the log of a
// machine shared with other tests is not read), a process left running by a shell that ended runs
// on, and only the end of the last shell ends it and carries the state to its real place.
TEST_F(SharedContainer, TheShellsOfOneSandboxShareOneContainer) {
    const std::string script = R"sh(pane='i=$1; d="$HOME/.codex/x"
[ "$i" = 1 ] && { setsid sleep "$0" </dev/null >/dev/null 2>&1 & }
k=0
while [ ! -e "end$i" ]; do
  k=$((k+1))
  echo "$i.$k" > "$d/n$i.$k" || exit 3
  echo "pane $i" > "$HOME/.codex/t$i" && mv -f "$HOME/.codex/t$i" "$HOME/.codex/auth.json" || exit 4
  [ $k != 20 ] || : > "busy$i"
done'
for i in 1 2 3 4; do start $i; done
for i in 1 2 3 4; do await busy$i; done
: > end1; wait $p1; echo "first: $?"
running && echo "kept running"
[ -e "$HOME/.codex/auth.json" ] || echo "not carried yet"
start 5; await busy5
: > end2; : > end3; wait $p2; s2=$?; wait $p3; echo "middle: $s2 $?"
: > end4; : > end5; wait $p4; s4=$?; wait $p5; echo "last: $s4 $?"
running || echo "ended"
cat "$HOME/.codex/auth.json"
cat log1 log2 log3 log4 log5
)sh";
    for (bool as_root : {true, false}) {
        const char* who = as_root ? "root" : "nobody";
        const fs::path home = home_for(as_root);
        const auto r = drive(as_root, home, script, mark(as_root));
        EXPECT_TRUE(r.out.starts_with("first: 0\nkept running\nnot carried yet\nmiddle: 0 0\nlast: 0 0\nended\npane "))
            << who << ":\n" << r.out << r.err;
        EXPECT_TRUE(r.out.ends_with("\n") && std::count(r.out.begin(), r.out.end(), '\n') == 7)
            << who << ": the shells said more:\n" << r.out;
    }
}

// A start with another policy than the running container's is refused, one from a folder within
// joins it there with its own environment; the process group of the shell that made the container
// killed leaves it to the others; its keeper killed ends everything in it, and so does a launcher
// killed with the last shell; each time the next start makes a new container.
TEST_F(SharedContainer, AKilledKeeperOrLauncherLeavesNothingRunningAndTheNextStartWorks) {
    const std::string script = R"sh(pane='sleep "$0" & touch "up$1"; while [ ! -e "go$1" ]; do sleep 0.05; done; : > "said$1"; wait'
setsid "$L" -p "$P" -- /bin/sh -c "$pane" "$M" 1 > log1 2>&1 & p1=$!; await up1
"$L" -p "$P(allow file* (subpath \"/srv/other\"))" -- /bin/true; echo "other policy: $?"
mkdir -p sub; (cd sub && FOO=joined "$L" -p "$P" -- /bin/sh -c 'echo "$FOO in $PWD"')
start 2; await up2
kill -KILL -$p1; wait $p1; echo "first group killed: $?"
: > go2; await said2; echo "second still up"
kill -KILL $(keeper); wait $p2; echo "keeper killed: $?"
running || echo "ended"
start 3; await up3
kill -KILL $p3; wait $p3
n=0; while running && [ $n -lt 1200 ]; do n=$((n+1)); sleep 0.05; done
running || echo "ended"
"$L" -p "$P" -- /bin/sh -c 'echo again'
)sh";
    for (bool as_root : {true, false}) {
        const char* who = as_root ? "root" : "nobody";
        const fs::path home = home_for(as_root);
        const auto r = drive(as_root, home, script, mark(as_root));
        EXPECT_EQ(r.out, "other policy: 126\njoined in " + (home / "w/sub").string() +
                             "\nfirst group killed: 137\nsecond still up\nkeeper killed: 137\nended\nended\nagain\n")
            << who << ": " << r.err;
        EXPECT_NE(r.err.find("kessa-sandbox-exec: this sandbox's policy was changed while its other shells run in it"),
                  std::string::npos)
            << who << ": " << r.err;
    }
}

// A keeper killed before its end could carry what its container kept apart (the login renamed into
// place inside) or check the repositories it reached (one made inside, with a hook): the next
// start does that end first, as the killed container's plan says, before its own shell runs.
TEST_F(SharedContainer, WhatAKilledKeeperLeftIsDoneByTheNextStart) {
    const std::string script = R"sh(pane='echo "pane $1" > "$HOME/.codex/t$1" && mv -f "$HOME/.codex/t$1" "$HOME/.codex/auth.json" || exit 3
[ $1 = 2 ] || { git init -q fresh && echo "#!/bin/sh" > fresh/.git/hooks/pre-commit && chmod +x fresh/.git/hooks/pre-commit; } || exit 4
: > "up$1"; while [ ! -e "go$1" ]; do sleep 0.05; done'
start 1; await up1
kill -KILL $(keeper); wait $p1
[ -e "$HOME/.codex/auth.json" ] || echo "not carried"
[ -x fresh/.git/hooks/pre-commit ] && echo "hook planted"
start 2; await up2
cat "$HOME/.codex/auth.json"
[ -e fresh/.git/hooks/pre-commit ] || echo "hook moved aside"
grep -c "made or changed while the sandbox ran: moved" log2
: > go2; wait $p2; echo "second: $?"
)sh";
    expect_says(script, "not carried\nhook planted\npane 1\nhook moved aside\n1\nsecond: 0\n");
}

// A keeper killed, then its root removed: a start in another root removes that sandbox's layers,
// and does the end it owed first, so that the login refreshed inside reaches the real folder.
TEST_F(SharedContainer, AGoneRootsOwedEndIsDoneBeforeItsLayersGo) {
    const std::string script = R"sh(pane='[ $1 = 2 ] || { echo "pane $1" > "$HOME/.codex/t$1" && mv -f "$HOME/.codex/t$1" "$HOME/.codex/auth.json"; } || exit 3
: > "$HOME/w/up$1"; while [ ! -e "$HOME/w/go$1" ]; do sleep 0.05; done'
mkdir a && cd a && start 1 && cd ..; await up1
kill -KILL $(keeper); wait $p1
[ -e "$HOME/.codex/auth.json" ] || echo "not carried"
rm -rf a
start 2; await up2
cat "$HOME/.codex/auth.json"
: > go2; wait $p2; echo "second: $?"
)sh";
    expect_says(script, "not carried\npane 1\nsecond: 0\n");
}

// A member's launcher holds its container's view until it has ended, after the container's end:
// a start meanwhile (the last member's end held back 1.5 s here) makes the next container only once
// that launcher is gone, never a second view over the same upper folder beside the first.
TEST_F(SharedContainer, TheNextContainerWaitsForTheLastMembersEnd) {
    const std::string script = R"sh(pane='echo "$1" >> "$HOME/.codex/x/n"; cat "$HOME/.codex/x/n"; : > "ns$1"'
strace -qq -o /dev/null -e trace=exit_group -e inject=exit_group:delay_enter=1500000 \
  "$L" -p "$P" -- /bin/sh -c "$pane" "$M" 1 > log1 2>&1 & s=$!
await ns1
n=0; l=; while [ $n -lt 1200 ]; do  # the launcher held in its end
  l=$(pgrep -P $s); [ -n "$l" ] && [ "$(cut -d' ' -f3 /proc/$l/stat 2>/dev/null)" = t ] && break; n=$((n+1)); sleep 0.01
done
start 2
while kill -0 $l 2>/dev/null; do [ -e ns2 ] && { echo "a view beside the last one"; break; }; sleep 0.01; done
wait $p2; echo "second: $?"
wait $s; cat log2
)sh";
    expect_says(script, "second: 0\n1\n2\n");
}

// Its keeper killed, a container's members end with it, each launcher still in its view until it
// has exited (the last one's end held back 1.5 s here): the next start lays its view only then.
TEST_F(SharedContainer, AfterAKilledKeeperTheNextContainerWaitsForTheMembersEnd) {
    const std::string script = R"sh(pane=': > "ns$1"; while [ ! -e "go$1" ]; do sleep 0.05; done'
strace -qq -o /dev/null -e trace=exit_group -e inject=exit_group:delay_enter=1500000 \
  "$L" -p "$P" -- /bin/sh -c "$pane" "$M" 1 > log1 2>&1 & s=$!
await ns1
n=0; l=; while [ -z "$l" ] && [ $n -lt 1200 ]; do l=$(pgrep -P $s); n=$((n+1)); sleep 0.01; done
kill -KILL $(keeper)
n=0; while [ $n -lt 1200 ]; do  # the launcher held in its end
  [ "$(cut -d' ' -f3 /proc/$l/stat 2>/dev/null)" = t ] && break; n=$((n+1)); sleep 0.01
done
start 2
while kill -0 $l 2>/dev/null; do [ -e ns2 ] && { echo "a view beside the last one"; break; }; sleep 0.01; done
await ns2; : > go2; wait $p2; echo "second: $?"
wait $s
)sh";
    expect_says(script, "second: 0\n");
}

// A start that joins a running container lays no view of its own: it says what the first start
// said of the view, and starts in its own working folder.
TEST_F(SharedContainer, AJoiningShellSaysTheFirstStartsNotesAndStartsWhereItWasStarted) {
    const std::string script = R"sh(pane='pwd > "$HOME/w/pwd$1"; readlink /proc/self/ns/pid > "$HOME/w/ns$1"; : > "$HOME/w/up$1"
while [ ! -e "$HOME/w/go$1" ]; do sleep 0.05; done'
export KESSA_SANDBOX_ROOT="$HOME/w"
start 1; await up1
mkdir -p sub/deeper; (cd sub/deeper && start 2); await "$HOME/w/up2"
cmp -s ns1 ns2 && echo "one container"
: > go1; : > go2; wait $p1; wait $p2
cat pwd1 pwd2
for l in log1 sub/deeper/log2; do grep -c "^kessa-sandbox-exec: note: ~/.gemini is not a folder of yours" "$l"; done
)sh";
    for (bool as_root : {true, false}) {
        const char* who = as_root ? "root" : "nobody";
        const fs::path home = home_for(as_root);
        std::ofstream(home / ".gemini") << "a file\n";
        if (!as_root) {
            EXPECT_EQ(::chown((home / ".gemini").c_str(), 65534, 65534), 0);
        }
        const auto r = drive(as_root, home, script, mark(as_root));
        const std::string w = fs::canonical(home / "w").string();
        EXPECT_EQ(r.out, "one container\n" + w + "\n" + w + "/sub/deeper\n1\n1\n") << who << ": " << r.err;
    }
}

// A first start killed while its container's keeper starts (every name removed half a second
// late, to hold that moment open), and at once two more: they share one container (two over the
// same upper folder are undefined in the kernel), the killed start's having ended unused.
TEST_F(SharedContainer, StartsAfterAKilledFirstStartShareOneContainer) {
    const std::string script = R"sh(
strace -f -qq -o /dev/null -e trace=unlinkat -e inject=unlinkat:delay_enter=500000 "$L" -p "$P" -- /bin/sh -c 'sleep "$0"' "$M" \
  > /dev/null 2>&1 & s=$!
forked() {  # the launcher's child in no container of its own: the keeper
  for c in $(pgrep -P "$l"); do [ "$(grep '^NSpid:' /proc/$c/status | wc -w)" = 2 ] && return 0; done; return 1
}
n=0; l=; while { [ -z "$l" ] || ! forked; } && [ $n -lt 1200 ]; do n=$((n+1)); sleep 0.01; l=$(pgrep -P $s); done
kill -KILL $l  # strace ends with the keeper
"$L" -p "$P" -- /bin/sh -c 'readlink /proc/self/ns/mnt > ns2; : > up; while [ ! -e go ]; do sleep 0.02; done' > log2 2>&1 & q=$!
await up; sleep 1  # the third after the killed start's keeper would have answered
"$L" -p "$P" -- /bin/sh -c 'readlink /proc/self/ns/mnt' > ns3 2> log3
cmp -s ns2 ns3 && echo "one container" || cat ns2 ns3 log2 log3
: > go; wait $q && echo "second: 0"
wait $s
)sh";
    expect_says(script, "one container\nsecond: 0\n");
}
