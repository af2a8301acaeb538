// cli_start: how long a whole `kessa ping` takes, from spawn to exit, next to tmux's nearest
// equivalent (`tmux list-sessions` against a running tmux server). Agents call kessa from scripts
// many times over, so its start-up is most of its cost; the goal is a median at most 0.45 times
// tmux's.
//
//   cli_start [--calls 500] [--warmup 30] [--server PROGRAM] [--kessa PATH] [--tmux PATH]
//
// The server is started as `PROGRAM --socket DIR/kessa.sock` with HOME in a fresh folder and must
// print its socket path as its first line of output (kessa-app-headless, the default, and
// kessa-core-serve do). The calls of the two programs alternate, so both see the same machine
// load. Prints the median and 90th percentile of each and the ratios of the medians and of the
// 90th percentiles; exits 1 when a call fails.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    int calls = 500;
    int warmup = 30;
    std::string server = KESSA_DEFAULT_SERVER;
    std::string kessa = KESSA_BINARY;
    std::string tmux = "tmux";
};

[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "cli_start: %s\n", text.c_str());
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 == argc) die("missing value for " + a);
        const std::string v = argv[++i];
        if (a == "--calls")
            o.calls = std::max(1, std::atoi(v.c_str()));
        else if (a == "--warmup")
            o.warmup = std::max(0, std::atoi(v.c_str()));
        else if (a == "--server")
            o.server = v;
        else if (a == "--kessa")
            o.kessa = v;
        else if (a == "--tmux")
            o.tmux = v;
        else
            die("unknown option " + a);
    }
    return o;
}

// Starts `argv` with `env`, its standard output to `out_fd` (or /dev/null when -1); its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto c_strings = [](const std::vector<std::string>& v) {
        std::vector<char*> p;
        for (const auto& s : v) p.push_back(const_cast<char*>(s.c_str()));
        p.push_back(nullptr);
        return p;
    };
    auto a = c_strings(argv);
    auto e = c_strings(env);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) die("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One whole call: spawn, run, exit. Its wall time in milliseconds.
double timed_call(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const auto start = Clock::now();
    const int status = wait_for(spawn(argv, env));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != 0) die(argv[0] + " ended with status " + std::to_string(status));
    return ms;
}

// The server, started in `home` and serving at `socket`; stopped with SIGTERM.
class Server {
public:
    Server(const std::string& program, const fs::path& home, const fs::path& socket) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
        pid_ = spawn({program, "--socket", socket.string()}, {"HOME=" + home.string(), "PATH=/usr/bin:/bin"}, out[1]);
        ::close(out[1]);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line != socket.string()) die(program + " printed \"" + line + "\", not its socket path");
    }
    ~Server() {
        ::kill(pid_, SIGTERM);
        wait_for(pid_);
    }

private:
    pid_t pid_ = -1;
};

struct Figures {
    double median, p90;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.9)};
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::string pattern = (fs::temp_directory_path() / "kessa-cli-start-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) die("cannot make a temporary folder");
    const fs::path dir = pattern;
    fs::create_directory(dir / "home");
    const std::vector<std::string> env{"HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin"};
    const std::string tmux_socket = (dir / "t").string();

    int failed = 0;
    {
        Server server(o.server, dir / "home", dir / "kessa.sock");
        const std::vector<std::string> kessa{o.kessa, "--socket", (dir / "kessa.sock").string(), "ping"};
        const std::vector<std::string> tmux{o.tmux, "-S", tmux_socket, "list-sessions"};
        if (wait_for(spawn({o.tmux, "-S", tmux_socket, "-f", "/dev/null", "new-session", "-d"}, env)) != 0)
            die("cannot start a tmux server");

        for (int i = 0; i < o.warmup; ++i) {
            timed_call(kessa, env);
            timed_call(tmux, env);
        }
        std::vector<double> kessa_ms, tmux_ms;
        for (int i = 0; i < o.calls; ++i) {
            kessa_ms.push_back(timed_call(kessa, env));
            tmux_ms.push_back(timed_call(tmux, env));
        }
        failed = wait_for(spawn({o.tmux, "-S", tmux_socket, "kill-server"}, env));

        const Figures k = figures(kessa_ms), t = figures(tmux_ms);
        std::printf("%d calls each, after %d warm-up calls\n", o.calls, o.warmup);
        std::printf("kessa ping          median %.3f ms   p90 %.3f ms\n", k.median, k.p90);
        std::printf("tmux list-sessions  median %.3f ms   p90 %.3f ms\n", t.median, t.p90);
        std::printf("ratio of medians    %.3f (goal: at most 0.45)\n", k.median / t.median);
        std::printf("ratio of p90s       %.3f\n", k.p90 / t.p90);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failed == 0 ? 0 : 1;
}
