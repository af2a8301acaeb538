// Runs the real launcher on real commands under a temporary home outside every folder that the
// profiles make writable. The tests run as root: every refusal checked here comes from Landlock or
// seccomp, since file modes do not stop root.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/process.hpp"
#include "kessa/core/sandbox_command.hpp"
#include "kessa/core/seatbelt_profile.hpp"
#include "kessa/sandbox/landlock.hpp"
#include "kessa/sandbox/limits.hpp"
#include "temp_home.hpp"
#include "ui_profile.hpp"

extern char** environ;

using namespace kessa;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kLauncher = KESSA_SANDBOX_EXEC;

enum class ProfileKind { Core, Ui };

std::vector<std::string> environment_plus(std::vector<std::string> extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An ordinary user for the tests that must not run only as root.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};

// A process started outside every sandbox, with a secret in its environment; killed at the end.
class OutsideProcess {
public:
    explicit OutsideProcess(std::vector<std::string> prefix) {
        prefix.insert(prefix.end(), {"/usr/bin/env", "KESSA_TEST_SECRET=outside-secret", "sleep", "60"});
        std::vector<char*> argv;
        for (auto& a : prefix) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Ready once setpriv and env have run: /proc shows sleep's name.
        for (int i = 0; i < 500 && read_all("/proc/" + std::to_string(pid_) + "/comm") != "sleep\n"; ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~OutsideProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string proc() const { return "/proc/" + std::to_string(pid_); }

private:
    pid_t pid_ = -1;
};

class SandboxRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
        fs::create_directories(w_);
        fs::create_directories(t_ / ".ssh");
        std::ofstream(t_ / ".ssh/id") << "secret-key\n";
    }

    std::string core_profile(bool strict = false, bool network = true) const {
        auto p = core::SandboxPolicy::confined_to(w_);
        if (strict) p.enforcement = core::EnforcementLevel::Strict;
        p.allow_network = network;
        return core::generate_seatbelt_profile(p);
    }

    base::ProcessResult run(const std::vector<std::string>& argv, std::vector<std::string> env = {},
                            std::string input = {}) const {
        base::ProcessOptions o;
        o.cwd = w_;
        o.timeout = 60s;
        o.env = environment_plus(std::move(env));
        o.input = std::move(input);
        auto r = base::run_process(argv, o);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? *r : base::ProcessResult{};
    }

    base::ProcessResult shell(const std::string& profile, const std::string& script, const char* sh = "/bin/sh") const {
        return run({kLauncher, "-p", profile, "--", sh, "-c", script});
    }

    // The same, as user nobody: a copy of the launcher and the folders made reachable to it.
    base::ProcessResult shell_as_nobody(const std::string& profile, const std::string& script) const {
        const fs::path copy = t_ / "launcher";
        if (!fs::exists(copy)) fs::copy_file(kLauncher, copy);
        fs::permissions(t_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(w_, fs::perms::all);
        auto argv = kAsNobody;
        argv.insert(argv.end(), {copy.string(), "-p", profile, "--", "/bin/sh", "-c", script});
        return run(argv);
    }

    // Outside /tmp and /dev, which every profile makes writable.
    testing_support::TempHome home_{"/var/tmp"};
    const fs::path t_ = fs::canonical(home_.path());
    const fs::path w_ = t_ / "w";
};

class Confinement : public SandboxRun, public ::testing::WithParamInterface<ProfileKind> {
protected:
    std::string profile(bool strict = false, bool network = true) const {
        if (GetParam() == ProfileKind::Core) return core_profile(strict, network);
        return testing_support::ui_profile(t_.string(), w_.string(), strict, network);
    }
};

INSTANTIATE_TEST_SUITE_P(BothProfiles, Confinement, ::testing::Values(ProfileKind::Core, ProfileKind::Ui),
                         [](const auto& info) { return info.param == ProfileKind::Core ? "core" : "ui"; });

}  // namespace

TEST_P(Confinement, FilesAndTools) {
    const std::string T = t_.string();
    struct Case {
        const char* name;
        std::string script;
        bool succeeds;
        std::optional<std::string> out;
    } cases[] = {
        {"write and read inside the root", "echo data > inside && cat inside", true, "data\n"},
        {"read a denied secret", "cat " + T + "/.ssh/id", false, ""},
        {"write outside the root", "echo x > " + T + "/outside", false, ""},
        {"read a system file", "cat /etc/hostname", true, read_all("/etc/hostname")},
        {"everyday tools", "ls >/dev/null && git init -q && git status >/dev/null && python3 -c 1", true, std::nullopt},
    };
    const auto p = profile();
    for (const auto& c : cases) {
        auto r = shell(p, c.script);
        EXPECT_EQ(r.exit_code == 0, c.succeeds) << c.name << ": " << r.err;
        if (c.out) {
            EXPECT_EQ(r.out, *c.out) << c.name;
        }
        if (!c.succeeds) {
            EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << c.name << ": " << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(t_ / "outside"));
    EXPECT_EQ(read_all(w_ / "inside"), "data\n");
}

TEST_P(Confinement, StrictExecutesOnlySystemPrograms) {
    const std::string copy_and_run = "cp /usr/bin/true ./mytrue && ./mytrue";
    auto refused = shell(profile(true), copy_and_run);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::exists(w_ / "mytrue"));
    EXPECT_EQ(shell(profile(true), "/usr/bin/true").exit_code, 0);
    EXPECT_EQ(shell(profile(false), "./mytrue").exit_code, 0);  // the copy itself is fine
}

TEST_P(Confinement, StrictRunsNoProgramFromMemory) {
    // Each script runs the content of /usr/bin/true other than by a path Landlock could check,
    // and prints "refused" when that is refused.
    struct Case {
        const char* name;
        std::string setup, target;
        std::optional<std::string> unconfined;  // what the same script gives without strict enforcement
    } cases[] = {
        {"a memfd run through its descriptor", "fd = os.memfd_create('x', 0); os.write(fd, data)", "fd", ""},
        {"a memfd run through /proc", "fd = os.memfd_create('x', 0); os.write(fd, data)", "f'/proc/self/fd/{fd}'", ""},
        // Sealed against execution it may be made, and runs nowhere (kernels without the seal refuse it).
        {"a sealed memfd run through /proc", "fd = os.memfd_create('x', 8); os.write(fd, data)",
         "f'/proc/self/fd/{fd}'", std::nullopt},
        {"an allowed program run through its descriptor", "fd = os.open('/usr/bin/true', os.O_RDONLY)", "fd", ""},
    };
    for (const auto& c : cases) {
        const std::string script = "import os\ntry:\n    data = open('/usr/bin/true', 'rb').read()\n    " + c.setup +
                                   "\n    os.execve(" + c.target + ", ['t'], {})\nexcept PermissionError:\n    print('refused')\n";
        auto strict = run({kLauncher, "-p", profile(true), "--", "/usr/bin/python3", "-c", script});
        EXPECT_EQ(strict.out, "refused\n") << c.name << ": " << strict.err;
        if (c.unconfined) {
            auto loose = run({kLauncher, "-p", profile(false), "--", "/usr/bin/python3", "-c", script});
            EXPECT_EQ(loose.exit_code, 0) << c.name << ": " << loose.err;
            EXPECT_EQ(loose.out, *c.unconfined) << c.name;
        }
    }
}

TEST_P(Confinement, ChildrenReadTheirOwnProcButNoOtherProcesssSecrets) {
    for (bool as_root : {true, false}) {
        const auto user = as_root ? std::vector<std::string>{} : kAsNobody;
        OutsideProcess outside(user);
        // Every command here is a child of the confined shell, so none is the launcher's pid.
        const std::string script =
            "cat /proc/self/status >/dev/null && ls /proc/self/fd >/dev/null && "
            "head -c1 /proc/cpuinfo /proc/meminfo /proc/stat >/dev/null && ps -p $$ >/dev/null && "
            "/usr/bin/python3 -c 'import os; os.listdir(\"/proc/self/fd\"); assert os.cpu_count() > 0' && echo own; "
            "for f in environ maps mem; do (: < " + outside.proc() + "/$f) 2>/dev/null && echo read $f; done";
        auto r = as_root ? shell(profile(), script) : shell_as_nobody(profile(), script);
        EXPECT_EQ(r.out, "own\n") << (as_root ? "root: " : "nobody: ") << r.err;
    }
}

TEST_P(Confinement, NetworkDenied) {
    auto bound = [](int type) {
        int fd = ::socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (type == SOCK_STREAM) ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return std::pair{fd, std::to_string(ntohs(a.sin_port))};
    };
    auto [tcp, tcp_port] = bound(SOCK_STREAM);
    auto [udp, udp_port] = bound(SOCK_DGRAM);
    auto udp_received = [&, udp = udp] {
        char buf[16];
        return ::recv(udp, buf, sizeof buf, MSG_DONTWAIT) > 0;
    };

    for (bool network : {false, true}) {
        const auto p = profile(false, network);
        auto connect = shell(p, "exec 3<>/dev/tcp/127.0.0.1/" + tcp_port, "/bin/bash");
        EXPECT_EQ(connect.exit_code == 0, network) << "TCP, network " << network << ": " << connect.err;
        auto send = shell(p, "echo hi > /dev/udp/127.0.0.1/" + udp_port, "/bin/bash");
        EXPECT_EQ(send.exit_code == 0, network) << "UDP, network " << network << ": " << send.err;
        EXPECT_EQ(udp_received(), network);
    }
    ::close(tcp);
    ::close(udp);
}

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
