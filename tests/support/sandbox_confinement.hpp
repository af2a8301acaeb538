#pragma once
// The launcher run on real commands under a temporary home outside every folder that the
// profiles make writable, for each generator of profiles: a test program includes this in one
// source file and instantiates Confinement with its ProfileSource values. The tests run as root:
// every refusal checked here comes from the container (its mounts, namespaces and seccomp filter),
// since file modes do not stop root.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/process.hpp"
#include "desktop_servers.hpp"
#include "kessa/sandbox/landlock.hpp"
#include "launcher_check.hpp"
#include "poll_until.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace confinement_test {

using namespace kessa;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program that defines KESSA_SANDBOX_EXEC builds the launcher beside itself.
inline const std::string kLauncher = KESSA_SANDBOX_EXEC;

inline std::vector<std::string> environment_plus(std::vector<std::string> extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An ordinary user for the tests that must not run only as root.
inline const std::vector<std::string> kAsNobody = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};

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
        testing_support::pollUntil([&] { return read_all("/proc/" + std::to_string(pid_) + "/comm") == "sleep\n"; });
    }
    ~OutsideProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string proc() const { return "/proc/" + std::to_string(pid_); }

private:
    pid_t pid_ = -1;
};

// A Unix socket listening at `path`, open to every user: a stand-in for a server outside the
// sandbox (an ssh master connection's ControlPath, a screen session). Removed at the end.
class UnixListener {
public:
    explicit UnixListener(fs::path path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path_.native().size(), sizeof address.sun_path) << path_;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path_;
        EXPECT_EQ(::listen(fd_, 16), 0);
        fs::permissions(path_, fs::perms::all);
    }
    ~UnixListener() {
        ::close(fd_);
        std::error_code ec;
        fs::remove(path_, ec);
    }
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
    int fd_ = -1;
};

// Shell lines that connect to each Unix socket ("@NAME" an abstract one) and print "reached" or
// "refused" for each.
inline std::string reach(const std::vector<std::string>& addresses) {
    std::string script =
        "python3 -c 'import socket, sys\n"
        "for a in sys.argv[1:]:\n"
        "    s = socket.socket(socket.AF_UNIX)\n"
        "    try:\n"
        "        s.connect(\"\\0\" + a[1:] if a.startswith(\"@\") else a)\n"
        "        print(\"reached\")\n"
        "    except OSError:\n"
        "        print(\"refused\")'";
    for (const auto& a : addresses) script += " '" + a + "'";
    return script + "\n";
}

// Runs commands in the root folder of a confinement under a temporary home.
class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(w_);
        fs::create_directories(t_ / ".ssh");
        std::ofstream(t_ / ".ssh/id") << "secret-key\n";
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
    base::ProcessResult shell_as_nobody(const std::string& profile, const std::string& script,
                                        std::vector<std::string> env = {}) const {
        const fs::path copy = t_ / "launcher";
        if (!fs::exists(copy)) fs::copy_file(kLauncher, copy);
        fs::permissions(t_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(w_, fs::perms::all);
        auto argv = kAsNobody;
        argv.insert(argv.end(), {copy.string(), "-p", profile, "--", "/bin/sh", "-c", script});
        return run(argv, std::move(env));
    }

    // Whether the launcher gets a private mount namespace here; without one, only its files are
    // confined (it and --check say so).
    bool private_namespace() const { return testing_support::launcherHasPrivateNamespace(kLauncher); }

    // Outside /tmp and /dev, which every profile makes writable.
    testing_support::TempHome home_{"/var/tmp"};
    const fs::path t_ = fs::canonical(home_.path());
    const fs::path w_ = t_ / "w";
};

// A generator of the profiles to check: (home, root, strict, network) -> profile text.
struct ProfileSource {
    const char* name;
    std::function<std::string(const fs::path& home, const fs::path& root, bool strict, bool network)> make;
};

// Instantiate with the profile sources a test program checks.
class Confinement : public LauncherRun, public ::testing::WithParamInterface<ProfileSource> {
protected:
    std::string profile(bool strict = false, bool network = true) const {
        return GetParam().make(t_, w_, strict, network);
    }
};

inline void PrintTo(const ProfileSource& source, std::ostream* os) { *os << source.name; }
inline std::string profileSourceName(const ::testing::TestParamInfo<ProfileSource>& info) { return info.param.name; }

TEST_P(Confinement, FilesAndTools) {
    const std::string T = t_.string();
    fs::create_directories(t_ / "documents");
    const std::string deniedFolder = testing_support::deniedFolderError(kLauncher);
    struct Case {
        const char* name;
        std::string script;
        bool succeeds;
        std::optional<std::string> out;
        std::string refusal = "Permission denied";
    } cases[] = {
        {"write and read inside the root", "echo data > inside && cat inside", true, "data\n"},
        {"read a denied secret", "cat " + T + "/.ssh/id", false, "", deniedFolder},
        // Outside the root the home shows as it is, and what is written there stays the sandbox's own.
        {"write outside the root", "echo x > " + T + "/documents/outside && cat " + T + "/documents/outside", true, "x\n"},
        // A new name at the top of the home lands in the sandbox's own top level, never in the real one.
        {"make a name at the top of the home", "echo x > " + T + "/outside && cat " + T + "/outside", true, "x\n"},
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
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.name << ": " << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(t_ / "outside"));
    EXPECT_FALSE(fs::exists(t_ / "documents/outside"));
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
    // Each script runs the content of /usr/bin/true other than by a path whose execution could be checked,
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

// A socket in a denied folder, such as the ControlPath of an ssh master connection in ~/.ssh, runs
// commands on the user's hosts through the user's own connection: a confined process cannot
// connect to it, and finds the folder empty, with nothing to read and nothing to write. As root
// and as an ordinary user; the socket is reached unconfined first.
TEST_P(Confinement, NoSocketInADeniedFolder) {
    if (!private_namespace()) GTEST_SKIP() << "no private mount namespace here";
    const fs::path ssh = t_ / ".ssh";
    UnixListener control(ssh / "cm-ann@example.org:22");
    fs::permissions(t_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(ssh, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::string S = ssh.string();
    const std::string script = reach({control.path()}) + "ls -A " + S + " && echo listed\n"
                               "cat " + S + "/id 2>/dev/null || echo unreadable\n"
                               "echo x 2>/dev/null > " + S + "/new || echo unwritable\n";
    for (bool as_root : {true, false}) {
        const char* who = as_root ? "root" : "nobody";
        auto user = as_root ? std::vector<std::string>{} : kAsNobody;
        user.insert(user.end(), {"/bin/sh", "-c", reach({control.path()})});
        EXPECT_EQ(run(user).out, "reached\n") << who;
        const auto confined = as_root ? shell(profile(), script) : shell_as_nobody(profile(), script);
        EXPECT_EQ(confined.out, "refused\nlisted\nunreadable\nunwritable\n") << who << ": " << confined.err;
    }
    EXPECT_EQ(read_all(ssh / "id"), "secret-key\n");
    EXPECT_FALSE(fs::exists(ssh / "new"));
}

// A tmux server started outside, as the user's own; ended with the object.
class OutsideTmux {
public:
    OutsideTmux(std::vector<std::string> user, std::string label, std::vector<std::string> env)
        : user_(std::move(user)), label_(std::move(label)), env_(std::move(env)) {
        EXPECT_EQ(tmux({"new-session", "-d", "-s", "outside", "sleep 600"}).exit_code, 0);
        socket_ = tmux({"display-message", "-p", "#{socket_path}"}).out;
        if (!socket_.empty()) socket_.pop_back();
    }
    ~OutsideTmux() {
        (void)tmux({"kill-server"});
        std::error_code ec;
        if (!socket_.empty()) fs::remove(socket_, ec);  // tmux leaves it behind
    }
    OutsideTmux(const OutsideTmux&) = delete;
    OutsideTmux& operator=(const OutsideTmux&) = delete;

    // The sessions its clients outside find: "outside" while the server runs.
    std::string sessions() const { return tmux({"list-sessions", "-F", "#S"}).out; }

private:
    base::ProcessResult tmux(const std::vector<std::string>& args) const {
        auto argv = user_;
        argv.insert(argv.end(), {"tmux", "-L", label_});
        argv.insert(argv.end(), args.begin(), args.end());
        base::ProcessOptions o;
        o.timeout = 30s;
        o.env = environment_plus(env_);
        auto r = base::run_process(argv, o);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? *r : base::ProcessResult{};
    }

    std::vector<std::string> user_;
    std::string label_;
    std::vector<std::string> env_;
    std::string socket_;
};

// A terminal multiplexer's server runs what its clients send it, outside the sandbox (`tmux
// new-window CMD`): a confined process reaches no server of the user's, tmux's in /tmp or in
// TMUX_TMPDIR nor screen's in SCREENDIR, while a tmux it starts runs a server of its own, which the
// user's tmux outside never finds. As root and as an ordinary user.
TEST_P(Confinement, NoOutsideMultiplexer) {
    if (!private_namespace()) GTEST_SKIP() << "no private mount namespace here";
    home_.unset("TMUX_TMPDIR");
    home_.unset("SCREENDIR");
    // Without SHELL, tmux runs a session's command with the account's login shell, and nobody's
    // is nologin: the session would end at once.
    home_.set("SHELL", "/bin/sh");
    const std::string label = "kessa-test-" + std::to_string(::getpid());
    fs::permissions(t_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path own = t_ / "tmux";
    fs::create_directories(own);
    fs::permissions(own, fs::perms::all | fs::perms::sticky_bit);
    const std::string tmux = "tmux -L " + label;
    const std::string script = tmux + " list-sessions -F '#S' 2>/dev/null || echo refused\n" + tmux +
                               " new-session -d -s inside 'sleep 600' && " + tmux + " list-sessions -F '#S'\n" + tmux +
                               " kill-server\n";
    for (bool as_root : {true, false}) {
        const auto user = as_root ? std::vector<std::string>{} : kAsNobody;
        for (const auto& env : {std::vector<std::string>{}, std::vector<std::string>{"TMUX_TMPDIR=" + own.string()}}) {
            const std::string where = std::string(as_root ? "root" : "nobody") + (env.empty() ? ", /tmp" : ", TMUX_TMPDIR");
            OutsideTmux outside(user, label, env);
            ASSERT_EQ(outside.sessions(), "outside\n") << where;
            const auto confined = as_root ? run({kLauncher, "-p", profile(), "--", "/bin/sh", "-c", script}, env)
                                          : shell_as_nobody(profile(), script, env);
            EXPECT_EQ(confined.out, "refused\ninside\n") << where << ": " << confined.err;
            EXPECT_EQ(outside.sessions(), "outside\n") << where;
        }

        // GNU screen's sessions are sockets in its folder.
        const fs::path screens = t_ / (std::string("screens-") + (as_root ? "root" : "nobody"));
        fs::create_directories(screens);
        fs::permissions(screens, fs::perms::owner_all | fs::perms::others_exec);
        UnixListener session(screens / "4242.pts-0.host");
        const std::vector<std::string> env{"SCREENDIR=" + screens.string()};
        auto unconfined = user;
        unconfined.insert(unconfined.end(), {"/bin/sh", "-c", reach({session.path()})});
        EXPECT_EQ(run(unconfined, env).out, "reached\n");
        const auto confined = as_root ? run({kLauncher, "-p", profile(), "--", "/bin/sh", "-c", reach({session.path()})}, env)
                                      : shell_as_nobody(profile(), reach({session.path()}), env);
        EXPECT_EQ(confined.out, "refused\n") << (as_root ? "root" : "nobody") << ": " << confined.err;
    }
}

// What a Linux desktop lets every process of the user reach and a confined one must not: the X
// server (its socket path and its abstract socket), the session bus (at the runtime folder's
// well-known path, and on an abstract address), and the user's other processes (signals). Each is
// reached unconfined first, so that every refusal is the sandbox's; as root and as an ordinary
// user. Where the kernel cannot scope abstract sockets and signals, the launcher's --check names
// what stays reachable instead.
TEST_P(Confinement, NoDisplayBusOrOutsideProcess) {
    const fs::path runtime = t_ / "run";
    fs::create_directories(runtime);
    testing_support::OwnServer x(testing_support::xvfbCommand());
    testing_support::OwnServer bus(testing_support::busCommand("unix:path=" + (runtime / "bus").string()));
    const std::string abstractName = t_.string() + "/abstract-bus";
    testing_support::OwnServer abstractBus(testing_support::busCommand("unix:abstract=" + abstractName));
    // As dbus-launch and dbus-run-session place one, where a session has no runtime folder.
    testing_support::OwnServer tmpBus(testing_support::busCommand("unix:tmpdir=/tmp"));
    ASSERT_FALSE(x.line().empty() || bus.line().empty() || abstractBus.line().empty() || tmpBus.line().empty())
        << "Xvfb or dbus-daemon did not start";
    const std::string tmpSocket = tmpBus.line().substr(0, tmpBus.line().find(',')).substr(std::string("unix:path=").size());
    ASSERT_TRUE(tmpSocket.starts_with("/tmp/dbus-")) << tmpBus.line();
    // Nobody's unconfined attempt must reach it too.
    fs::permissions(t_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(runtime / "bus", fs::perms::all);
    const std::string display = ":" + x.line(), xSocket = "/tmp/.X11-unix/X" + x.line();

    // The session's own runtime folder, where the application runs on one of its own.
    const fs::path sessionRuntime = t_ / "session-run";
    fs::create_directories(sessionRuntime);
    UnixListener sessionBus(sessionRuntime / "bus");
    const std::string connect = reach({xSocket, "@" + xSocket, (runtime / "bus").string(), "@" + abstractName, tmpSocket,
                                       sessionBus.path()});
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.string(),
                                       "KESSA_USER_RUNTIME_DIR=" + sessionRuntime.string()};
    const bool scoped = sandbox::landlock_abi() >= 6;
    const std::string abstractConfined = scoped ? "refused" : "reached";
    // Where the system gives the launcher no private mount namespace, the sockets with a path stay
    // reachable; that gap must then be named.
    const std::string check = run({kLauncher, "--check"}).out;
    const bool hidden = check.find("no private mount namespace") == std::string::npos;
    const std::string pathConfined = hidden ? "refused" : "reached";

    for (bool as_root : {true, false}) {
        const char* who = as_root ? "root" : "nobody";
        OutsideProcess outside(as_root ? std::vector<std::string>{} : kAsNobody);
        const std::string pid = outside.proc().substr(6);
        const std::string script = connect + "kill -0 " + pid + " 2>/dev/null && echo signalled || echo refused\n"
                                   "kill -STOP " + pid + " 2>/dev/null && echo stopped || echo refused\n"
                                   "sleep 30 & kill $! && echo own\n";
        auto user = as_root ? std::vector<std::string>{} : kAsNobody;
        user.insert(user.end(), {"/bin/sh", "-c", script});
        EXPECT_EQ(run(user, env).out, "reached\nreached\nreached\nreached\nreached\nreached\nsignalled\nstopped\nown\n")
            << who;
        ::kill(std::stoi(pid), SIGCONT);

        const auto confined = as_root ? run({kLauncher, "-p", profile(), "--", "/bin/sh", "-c", script}, env)
                                      : shell_as_nobody(profile(), script, env);
        // The container's own processes only: an outside pid names nothing there.
        const std::string signal = "refused", stop = "refused";
        EXPECT_EQ(confined.out, pathConfined + "\n" + abstractConfined + "\n" + pathConfined + "\n" + abstractConfined + "\n" +
                                    pathConfined + "\n" + pathConfined + "\n" + signal + "\n" + stop + "\nown\n")
            << who << ": " << confined.err;
        ::kill(std::stoi(pid), SIGCONT);
    }

    // The real clients, with every address handed to them.
    const std::string clients = "xdpyinfo -display " + display + " >/dev/null 2>&1 && echo display || echo no-display\n"
                                "DBUS_SESSION_BUS_ADDRESS=" + bus.line() + " gdbus call --session --dest org.freedesktop.DBus "
                                "--object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId >/dev/null 2>&1 "
                                "&& echo bus || echo no-bus\n";
    EXPECT_EQ(run({"/bin/sh", "-c", clients}, env).out, "display\nbus\n");
    EXPECT_EQ(run({kLauncher, "-p", profile(), "--", "/bin/sh", "-c", clients}, env).out,
              std::string(scoped && hidden ? "no-display" : "display") + (hidden ? "\nno-bus\n" : "\nbus\n"));

    EXPECT_EQ(check.find("abstract sockets outside the sandbox") == std::string::npos, scoped) << check;
    EXPECT_EQ(check.empty(), scoped && hidden) << check;
}


// The first line a started child writes (its pipes do not block), waiting up to 30 s for it.
inline std::string first_line(const base::ChildProcess& child) {
    std::string line;
    for (int waited = 0; waited < 3000;) {
        char c;
        const ssize_t n = ::read(child.output.get(), &c, 1);
        if (n == 1 && c == '\n') break;
        if (n == 1) {
            line += c;
        } else if (n == 0) {
            break;
        } else {
            pollfd ready{child.output.get(), POLLIN, 0};
            ::poll(&ready, 1, 10);
            ++waited;
        }
    }
    return line;
}

// A process outside every sandbox holding a terminal of its own, as another pane's shell does.
class OutsideTerminal {
public:
    explicit OutsideTerminal(std::vector<std::string> prefix) {
        prefix.insert(prefix.end(), {"/usr/bin/python3", "-c",
                                     "import os, pty, sys, time\n"
                                     "m, s = pty.openpty()\n"
                                     "os.chmod(os.ttyname(s), 0o666)\n"
                                     "print(os.ttyname(s), flush=True)\n"
                                     "time.sleep(120)\n"});
        base::ProcessOptions o;
        spawned_ = base::spawn_process(prefix, o);
        EXPECT_TRUE(spawned_.ok());
        if (spawned_) tty_ = first_line(*spawned_);
    }
    ~OutsideTerminal() {
        if (spawned_) {
            ::kill(spawned_->pid, SIGKILL);
            (void)base::reap_child(spawned_->pid, true);
        }
    }
    OutsideTerminal(const OutsideTerminal&) = delete;
    OutsideTerminal& operator=(const OutsideTerminal&) = delete;
    std::string tty() const { return tty_; }
    std::string pid() const { return spawned_ ? std::to_string(spawned_->pid) : "0"; }

private:
    base::Result<base::ChildProcess, std::string> spawned_ = base::Err(std::string("not started"));
    std::string tty_;
};

// Another pane's terminal and processes are not there: its pty cannot be opened (nothing can be
// typed into it or read from it), its /proc entry is missing, and neither a signal nor a resource
// limit reaches it ("No such process"). As root and as an ordinary user.
TEST_P(Confinement, NoOtherTerminalOrProcess) {
    for (bool as_root : {true, false}) {
        const char* who = as_root ? "root" : "nobody";
        OutsideTerminal outside(as_root ? std::vector<std::string>{} : kAsNobody);
        ASSERT_TRUE(outside.tty().starts_with("/dev/pts/")) << outside.tty();
        const std::string pid = outside.pid();
        const std::string script =
            "echo fake-prompt 2>/dev/null > " + outside.tty() + " && echo wrote || echo no-tty\n"
            "[ -e /proc/" + pid + " ] && echo seen || echo no-proc\n"
            "kill -0 " + pid + " 2>/dev/null && echo signalled || echo no-signal\n"
            "prlimit --pid " + pid + " --cpu=1 2>&1 | grep -q 'No such process' && echo no-limit\n";
        auto unconfined = as_root ? std::vector<std::string>{} : kAsNobody;
        unconfined.insert(unconfined.end(), {"/bin/sh", "-c", "[ -w " + outside.tty() + " ] && echo writable"});
        EXPECT_EQ(run(unconfined).out, "writable\n") << who;
        const auto r = as_root ? shell(profile(), script) : shell_as_nobody(profile(), script);
        EXPECT_EQ(r.out, "no-tty\nno-proc\nno-signal\nno-limit\n") << who << ": " << r.err;
        EXPECT_EQ(read_all("/proc/" + pid + "/limits").find("Max cpu time              1"), std::string::npos) << who;
    }
}

// In its own terminal, as a pane runs it: the terminal works (job control included, so no new
// session), but nothing can be pushed into its input (TIOCSTI, TIOCLINUX), which would run as
// typed once the sandboxed shell exits.
TEST_P(Confinement, TypingIntoTheOwnTerminalIsRefusedJobControlKept) {
    const std::string inject =
        "import fcntl, termios\n"
        "try:\n"
        "    fcntl.ioctl(0, termios.TIOCSTI, b'x')\n"
        "    print('injected')\n"
        "except OSError:\n"
        "    print('refused')\n";
    testing_support::write_file(w_ / "inject.py", inject);
    const std::string inside = "/usr/bin/python3 inject.py; test -t 0 && echo terminal; "
                               "set -m; sleep 0.1 & fg >/dev/null && echo job-control";
    const std::string command = "'" + kLauncher + "' -p \"$P\" -- /bin/bash -c '" + inside + "'";
    auto r = run({"script", "-qec", command, "/dev/null"}, {"P=" + profile()});
    EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("injected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("terminal"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("job-control"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no job control"), std::string::npos) << r.out;
}

// A root at the home folder: its non-hidden folders are the user's work and writable, a new name
// at its top stays the sandbox's own; its dot-entries are configuration and read-only, what the
// start-up files source (rustup's and nvm's lines) included, and so is the target of a link in a
// dot-folder, wherever it lies (a program the user runs through ~/.local/bin).
TEST_P(Confinement, AHomeRootKeepsConfigurationReadOnly) {
    const fs::path h = t_;
    for (const char* f : {".cargo/env", ".nvm/nvm.sh", ".bashrc", ".local/share/claude/versions/2.1.0", "tools/claude-real",
                          "projects/app/main.c"})
        testing_support::write_file(h / f, "original\n");
    fs::create_directories(h / ".local/bin");
    fs::create_symlink(h / ".local/share/claude/versions/2.1.0", h / ".local/bin/claude");
    fs::create_symlink(h / "tools/claude-real", h / ".local/bin/claude-dev");
    const std::string H = h.string();
    struct Case {
        std::string path;
        bool writable;
    } cases[] = {
        {".cargo/env", false},
        {".nvm/nvm.sh", false},
        {".bashrc", false},
        {".local/bin/claude", false},
        {".local/share/claude/versions/2.1.0", false},
        {".local/bin/claude-dev", false},
        {"tools/claude-real", false},
        {"tools/new", true},
        {"projects/app/main.c", true},
        {"new-at-top", true},
    };
    std::string script, expected;
    for (const auto& c : cases) {
        script += "echo changed 2>/dev/null >> '" + H + "/" + c.path + "' && echo '" + c.path + " written' || echo '" +
                  c.path + " kept'\n";
        expected += c.path + (c.writable ? " written\n" : " kept\n");
    }
    const std::string p = GetParam().make(t_, h, false, true);
    for (bool as_root : {true, false}) {
        if (!as_root) {
            // Everything open to nobody by its mode: only the sandbox keeps it out.
            for (const auto& e : fs::recursive_directory_iterator(h, fs::directory_options::skip_permission_denied))
                if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::all);
            fs::permissions(h, fs::perms::all);
        }
        const auto r = as_root ? run({kLauncher, "-p", p, "--", "/bin/sh", "-c", script}, {"KESSA_SANDBOX_ROOT=" + H})
                               : shell_as_nobody(p, script, {"KESSA_SANDBOX_ROOT=" + H});
        EXPECT_EQ(r.out, expected) << (as_root ? "root: " : "nobody: ") << r.err;
    }
    for (const char* f : {".cargo/env", ".nvm/nvm.sh", ".bashrc", ".local/share/claude/versions/2.1.0", "tools/claude-real"})
        EXPECT_EQ(read_all(h / f), "original\n") << f;
    EXPECT_FALSE(fs::exists(h / "new-at-top"));
    EXPECT_TRUE(fs::exists(h / "tools/new"));
}

// No socket that something outside listens on can be reached, wherever it lies in sight: GLib's
// fallback for the accessibility bus in the cache folder, one in a read-only dot-folder, one in the
// writable root; the application's control socket stays reachable. As root and as an ordinary user.
TEST_P(Confinement, NoListeningSocketOfTheHostInSight) {
    fs::permissions(t_, fs::perms::all);
    for (const char* folder : {".cache/at-spi", ".config/app", "ctl"}) {
        fs::create_directories(t_ / folder);
        fs::permissions(t_ / folder, fs::perms::all);
    }
    fs::permissions(t_ / ".cache", fs::perms::all);
    fs::permissions(t_ / ".config", fs::perms::all);
    UnixListener atspi(t_ / ".cache/at-spi/bus_0"), config(t_ / ".config/app/sock"), root(w_ / "dev.sock"),
        control(t_ / "ctl/kessa.sock");
    const std::string script = reach({atspi.path(), config.path(), root.path(), control.path()});
    const std::vector<std::string> env{"KESSA_SOCKET_PATH=" + control.path()};
    for (bool as_root : {true, false}) {
        auto user = as_root ? std::vector<std::string>{} : kAsNobody;
        user.insert(user.end(), {"/bin/sh", "-c", script});
        EXPECT_EQ(run(user).out, "reached\nreached\nreached\nreached\n");
        const auto r = as_root ? run({kLauncher, "-p", profile(), "--", "/bin/sh", "-c", script}, env)
                               : shell_as_nobody(profile(), script, env);
        EXPECT_EQ(r.out, "refused\nrefused\nrefused\nreached\n") << (as_root ? "root: " : "nobody: ") << r.err;
    }
}

// With the network denied the container has a network of its own, and abstract socket names with
// it: a name bound inside (the one an X server on display 59 will want) is not the host's, which an
// outside server can still take and its clients still reach.
TEST_P(Confinement, AnAbstractNameBoundInsideStaysInside) {
    const std::string name = "/tmp/.X11-unix/X59-" + std::to_string(::getpid());
    const std::string bind_inside =
        "import socket, time\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.bind('\\0" + name + "'); s.listen(); print('bound', flush=True); time.sleep(3)\n";
    auto spawned = base::spawn_process({kLauncher, "-p", profile(false, false), "--", "/usr/bin/python3", "-c", bind_inside},
                                       base::ProcessOptions{});
    ASSERT_TRUE(spawned.ok());
    ASSERT_EQ(first_line(*spawned), "bound");
    // Outside, the name is free: nothing answers it, and the outside server can bind it.
    EXPECT_EQ(run({"/bin/sh", "-c", reach({"@" + name})}).out, "refused\n");
    const int outside = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    EXPECT_EQ(::bind(outside, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0)
        << std::strerror(errno);
    ::close(outside);
    (void)base::reap_child(spawned->pid, true);
}

// Root inside has no capability at all, and the devices are the container's own few: no disk, no
// console, no other terminal, nothing of the kernel's.
TEST_P(Confinement, NoCapabilityAndNoRawDevice) {
    const auto r = shell(profile(), "grep -E '^Cap(Inh|Prm|Eff|Bnd|Amb)' /proc/self/status | awk '{print $2}' | sort -u; "
                                    "ls /dev | tr '\\n' ' '");
    EXPECT_TRUE(r.out.starts_with("0000000000000000\n")) << r.out;
    std::istringstream devices(r.out.substr(r.out.find('\n') + 1));
    const std::set<std::string> allowed{"console", "core", "fd", "full", "mqueue", "null", "ptmx", "pts", "random",
                                        "shm", "stderr", "stdin", "stdout", "tty", "urandom", "zero"};
    int count = 0;
    for (std::string d; devices >> d; ++count) EXPECT_TRUE(allowed.count(d)) << "/dev/" << d;
    EXPECT_GT(count, 5) << r.out;
}

// A protected or denied name that does not exist takes nothing from the folders above it: the
// root keeps making files and folders beside a missing protected one, and /tmp stays writable
// with the program tree of the application beneath it.
TEST_P(Confinement, AMissingProtectedNameLeavesItsFoldersWritable) {
    testing_support::TempDir tree;  // in /tmp, as a build tree of Kessa's is
    const fs::path bin = fs::canonical(tree.path()) / "bin";
    fs::create_directories(bin);
    const std::string W = w_.string();
    const std::string p = profile() + "(deny file-write* (subpath \"" + W + "/libexec\"))\n"
                          "(deny file-read* file-write* (subpath \"" + W + "/.env\"))\n"
                          "(deny file-write* (subpath \"" + bin.string() + "\"))\n"
                          "(deny file-write* (subpath \"" + (fs::canonical(tree.path()) / "libexec").string() + "\"))\n";
    const auto r = shell(p, "touch new && mkdir sub && touch sub/file && echo root-ok\n"
                            "f=$(mktemp) && echo x > \"$f\" && mktemp -d >/dev/null && echo tmp-ok\n");
    EXPECT_EQ(r.out, "root-ok\ntmp-ok\n") << r.err;
    EXPECT_TRUE(fs::exists(w_ / "sub/file"));
}

// A sandbox of the agent's own inside (codex runs every command the model asks for in one made
// by bubblewrap) starts for an ordinary user, with the network denied and allowed. (Root cannot:
// mapping root into a new user namespace needs a capability a confined root must not keep.)
TEST_P(Confinement, ANestedSandboxStartsForAnOrdinaryUser) {
    const std::string nested = "bwrap --unshare-user --unshare-pid --unshare-net --die-with-parent --ro-bind /usr /usr "
                               "--symlink usr/bin /bin --symlink usr/lib /lib --symlink usr/lib64 /lib64 --proc /proc "
                               "--dev /dev --tmpfs /tmp /bin/sh -c 'touch /tmp/x && echo nested' 2>&1";
    for (bool network : {false, true}) {
        const auto r = shell_as_nobody(profile(false, network), nested);
        EXPECT_EQ(r.out, "nested\n") << "network " << network << ": " << r.err;
    }
}

}  // namespace confinement_test
