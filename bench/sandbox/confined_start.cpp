// What starting a confined shell costs: kessa-sandbox-exec with the launch profile of a sandboxed
// workspace's default policy, running a login bash to its first output, against the same shell
// unconfined. The home folder is a temporary one holding what a coding agent's home usually holds.
//
//   confined_start [--runs 40] [--launcher PATH] [--versus PATH]
//       --launcher: another launcher to time (an older build); --versus: a second launcher timed
//       in turn with the first, start by start, so that both meet the same load
//   confined_start --names 1000000               and a sandbox that wrote that many names in its own
//       home against a clean one (the goal: at most 1.2 times as long)
//   confined_start --sockets 20000               and while another workspace's pane listens on that
//       many sockets in its root, against none (the goal: at most 2 times as long)
//   confined_start --repositories 200              and a sandbox rooted at a home holding that many
//       repositories against one holding the same folders without (the goal: at most 1.5 times as long)
//   confined_start --runs 3 --verify               the smoke run that ctest does
//
// The starts of all the commands take turns (unconfined, confined, the second launcher, then again);
// each confined one makes its sandbox's container. Then, with a confined shell kept running, the
// starts that join its container (the goal: at most 0.6 times a start that makes one). Prints the
// median and the fastest start of each, the first confined start (the one that makes the
// sandbox's own folders) and, with --versus, the ratio of the two launchers; with --verify exits
// 1 unless the confined shell ran and could not write beside its root.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/base/process.hpp"
#include "kessa/sandbox/agents.hpp"
#include "kessa/sandbox/container.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One start, from the start of the process to the first byte the shell writes ("ready"): what a
// pane waits for. The process's end, and the mount namespace's teardown with it, is not timed.
// Milliseconds; none when the shell did not start.
std::optional<double> time_start(const std::vector<std::string>& argv, const kessa::base::ProcessOptions& options) {
    const auto start = Clock::now();
    auto child = kessa::base::spawn_process(argv, options);
    if (!child) {
        std::fprintf(stderr, "confined_start: %s\n", child.error().c_str());
        return std::nullopt;
    }
    pollfd ready{child->output.get(), POLLIN, 0};
    char byte = 0;
    const bool started = ::poll(&ready, 1, 30'000) == 1 && ::read(child->output.get(), &byte, 1) == 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto end = kessa::base::reap_child(child->pid, true);
    if (!started || !end || end->code() != 0) {
        std::fprintf(stderr, "confined_start: %s did not start a shell\n", argv.front().c_str());
        return std::nullopt;
    }
    return ms;
}

// `count` empty names made in `folder`, as a confined process that filled its own home would.
bool fill(const fs::path& folder, long count) {
    fs::create_directories(folder);
    for (long i = 0; i < count; ++i) {
        const int fd = ::open((folder / ("n" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

// `count` sockets listening in `folder`, as a pane's servers would, held by child processes of
// up to 10,000 each (the usual limit of open files): their ids, or none when they could not be made.
std::vector<pid_t> listen_in(const fs::path& folder, long count) {
    fs::create_directories(folder);
    std::vector<pid_t> holders;
    for (long from = 0; from < count; from += 10'000) {
        int ready[2];
        if (::pipe(ready) != 0) return holders;
        const pid_t pid = ::fork();
        if (pid == 0) {
            rlimit most{};
            ::getrlimit(RLIMIT_NOFILE, &most);
            most.rlim_cur = most.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &most);
            for (long i = from; i < std::min(count, from + 10'000); ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un a{};
                a.sun_family = AF_UNIX;
                std::snprintf(a.sun_path, sizeof a.sun_path, "%s/s%ld", folder.c_str(), i);
                if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) ::_exit(1);
            }
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool made = pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (pid > 0) holders.push_back(pid);
        if (!made) return {};
    }
    return holders;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 40;
    bool verify = false;
    std::string launcher = (fs::read_symlink("/proc/self/exe").parent_path() / "kessa-sandbox-exec").string();
    std::string versus;
    long names = 0, sockets = 0;
    int repositories = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--launcher") && i + 1 < argc) launcher = argv[++i];
        else if (!std::strcmp(argv[i], "--versus") && i + 1 < argc) versus = argv[++i];
        else if (!std::strcmp(argv[i], "--names") && i + 1 < argc) names = std::max(0L, std::atol(argv[++i]));
        else if (!std::strcmp(argv[i], "--sockets") && i + 1 < argc) sockets = std::max(0L, std::atol(argv[++i]));
        else if (!std::strcmp(argv[i], "--repositories") && i + 1 < argc) repositories = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--verify")) verify = true;
    }

    testing_support::TempHome home("/var/tmp");  // outside /tmp, which every profile opens
    const fs::path h = fs::canonical(home.path());
    const fs::path root = h / "work";
    for (const char* file : {".bashrc", ".profile", ".gitconfig", ".claude.json", ".claude/settings.json",
                             ".claude/.credentials.json", ".config/git/config", ".config/nvim/init.lua",
                             ".ssh/id_ed25519", "work/README.md", "work/src/main.cpp"})
        testing_support::write_file(h / file, "# kept\n");
    for (const char* folder : {".cache", ".local/bin", ".local/share/applications", ".claude/projects", ".npm"})
        fs::create_directories(h / folder);
    // claude's state after some weeks: this project's transcripts (each laid as a mount of its own)
    // and its memory, other projects' folders, each session's file history, the prompt history.
    std::string history;
    for (int p = 0; p < 8; ++p) {
        const fs::path at = p == 0 ? root : h / ("other" + std::to_string(p));
        const fs::path project = h / ".claude/projects" / kessa::sandbox::project_folder_name(at);
        for (int s = 0; s < 30; ++s) {
            const std::string id = "0000" + std::to_string(p) + "-" + std::to_string(1000 + s);
            testing_support::write_file(project / (id + ".jsonl"), "{\"type\":\"user\",\"cwd\":\"" + at.string() + "\"}\n");
            if (s % 5 == 0) testing_support::write_file(project / id / "subagents/agent-1.jsonl", "{}\n");
            testing_support::write_file(h / ".claude/file-history" / id / "a@v1", "kept\n");
            history += "{\"display\":\"fix it\",\"project\":\"" + at.string() + "\",\"sessionId\":\"" + id + "\"}\n";
        }
        testing_support::write_file(project / "memory/MEMORY.md", "# kept\n");
    }
    testing_support::write_file(h / ".claude/history.jsonl", history);

    const std::string profile =
        kessa::app::oversight::launchProfile(kessa::app::controller::defaultWorkspacePolicy(root.string(), h.string()));
    const std::vector<std::string> env{"HOME=" + h.string(), "PATH=/usr/bin:/bin", "TERM=xterm-256color"};
    kessa::base::ProcessOptions options;
    options.env = env;
    options.cwd = root;
    const std::vector<std::string> shell{"/bin/bash", "-l", "-c", "echo ready"};
    auto confined_with = [&](const std::vector<std::string>& command, const std::string& program) {
        std::vector<std::string> argv{program, "-p", profile, "--"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    };
    auto confined = [&](const std::string& program) { return confined_with(shell, program); };
    std::vector<std::vector<std::string>> commands{shell, confined(launcher)};
    if (!versus.empty()) commands.push_back(confined(versus));
    std::vector<std::vector<double>> ms(commands.size());
    for (int r = 0; r < runs; ++r)
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const auto t = time_start(commands[c], options);
            if (!t) return 1;
            ms[c].push_back(*t);
        }
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("bash -l to its first output, %d runs in turn: unconfined median %.1f ms (fastest %.1f), confined median %.1f ms "
                "(fastest %.1f, first start %.1f), profile %zu bytes\n",
                runs, median(ms[0]), fastest(ms[0]), median(ms[1]), fastest(ms[1]), ms[1][0], profile.size());
    if (!versus.empty()) {
        std::vector<double> ratios;
        for (int r = 0; r < runs; ++r) ratios.push_back(ms[1][static_cast<std::size_t>(r)] / ms[2][static_cast<std::size_t>(r)]);
        std::printf("versus %s: confined median %.1f ms (fastest %.1f, first start %.1f); this launcher's start over "
                    "that one's: %.2f (medians), %.2f (median of the runs' ratios)\n",
                    versus.c_str(), median(ms[2]), fastest(ms[2]), ms[2][0], median(ms[1]) / median(ms[2]), median(ratios));
    }

    {
        // A pane that stays up, and the later panes of the same sandbox joining its container.
        auto holder = kessa::base::spawn_process(confined_with({"/bin/bash", "-c", "echo up; exec sleep 600"}, launcher), options);
        pollfd up{holder ? holder->output.get() : -1, POLLIN, 0};
        char byte = 0;
        if (!holder || ::poll(&up, 1, 30'000) != 1 || ::read(holder->output.get(), &byte, 1) != 1) {
            std::fprintf(stderr, "confined_start: the first pane did not start\n");
            return 1;
        }
        std::vector<double> joins;
        for (int r = 0; r < runs; ++r) {
            const auto t = time_start(confined(launcher), options);
            if (!t) return 1;
            joins.push_back(*t);
        }
        ::kill(holder->pid, SIGTERM);
        kessa::base::reap_child(holder->pid, true);
        std::printf("joining a running container, %d runs: median %.1f ms (fastest %.1f): %.2f times a first start's median "
                    "(the goal: at most 0.6)\n",
                    runs, median(joins), fastest(joins), median(joins) / median(ms[1]));
    }

    if (names > 0) {
        // A second workspace, whose sandbox filled the top level of its own home with names.
        const fs::path flooded = h / "flooded";
        fs::create_directories(flooded);
        const std::string flooded_profile =
            kessa::app::oversight::launchProfile(kessa::app::controller::defaultWorkspacePolicy(flooded.string(), h.string()));
        auto in_flooded = options;
        in_flooded.cwd = flooded;
        std::vector<std::string> argv{launcher, "-p", flooded_profile, "--"};
        argv.insert(argv.end(), shell.begin(), shell.end());
        if (!time_start(argv, in_flooded) ||
            !fill(kessa::sandbox::private_dir_for(h / ".local/state", flooded) / "layers/home/upper", names))
            return 1;
        std::vector<double> clean, full;
        for (int r = 0; r < runs; ++r) {
            const auto a = time_start(confined(launcher), options), b = time_start(argv, in_flooded);
            if (!a || !b) return 1;
            clean.push_back(*a);
            full.push_back(*b);
        }
        std::printf("%ld names in its own home: confined median %.1f ms against %.1f ms for a clean one: %.2f times as long "
                    "(the goal: at most 1.2)\n",
                    names, median(full), median(clean), median(full) / median(clean));
    }

    if (sockets > 0) {
        std::vector<double> clean, busy;
        for (int r = 0; r < runs; ++r) {
            const auto t = time_start(confined(launcher), options);
            if (!t) return 1;
            clean.push_back(*t);
        }
        const std::vector<pid_t> holders = listen_in(h / "other" / "run", sockets);
        if (holders.empty()) {
            std::fprintf(stderr, "confined_start: cannot listen on %ld sockets here\n", sockets);
            return 1;
        }
        for (int r = 0; r < runs; ++r) {
            const auto t = time_start(confined(launcher), options);
            if (!t) return 1;
            busy.push_back(*t);
        }
        for (pid_t pid : holders) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::printf("%ld sockets listening in another workspace's root: confined median %.1f ms against %.1f ms without: "
                    "%.2f times as long (the goal: at most 2)\n",
                    sockets, median(busy), median(clean), median(busy) / median(clean));
    }

    if (repositories > 0) {
        // Two homes, each the root of its sandbox, with the same folders: one's each a repository.
        testing_support::TempDir with_dir("/var/tmp"), without_dir("/var/tmp");
        std::vector<std::vector<std::string>> argvs;
        std::vector<kessa::base::ProcessOptions> where;
        for (const auto* dir : {&without_dir, &with_dir}) {
            const fs::path home_root = fs::canonical(dir->path());
            for (int i = 0; i < repositories; ++i) {
                const fs::path project = home_root / ("project" + std::to_string(i));
                testing_support::write_file(project / "README.md", "# kept\n");
                if (dir != &with_dir) continue;
                testing_support::write_file(project / ".git/HEAD", "ref: refs/heads/main\n");
                testing_support::write_file(project / ".git/config", "[core]\n\trepositoryformatversion = 0\n");
                testing_support::write_file(project / ".git/hooks/pre-commit.sample", "#!/bin/sh\n");
                fs::create_directories(project / ".git/objects/pack");
                fs::create_directories(project / ".git/refs/heads");
            }
            auto at = options;
            at.cwd = home_root;
            at.env = std::vector<std::string>{"HOME=" + home_root.string(), "PATH=/usr/bin:/bin", "TERM=xterm-256color"};
            std::vector<std::string> command{launcher, "-p",
                                             kessa::app::oversight::launchProfile(kessa::app::controller::defaultWorkspacePolicy(
                                                 home_root.string(), home_root.string())),
                                             "--"};
            command.insert(command.end(), shell.begin(), shell.end());
            if (!time_start(command, at)) return 1;  // the first start makes the sandbox's own folders
            argvs.push_back(std::move(command));
            where.push_back(std::move(at));
        }
        // The processor time each start took too: on a loaded machine the clock mostly times the load.
        auto cpu_ms = [] {
            rusage u {};
            ::getrusage(RUSAGE_CHILDREN, &u);
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
        };
        std::vector<double> none, many, none_cpu, many_cpu;
        for (int r = 0; r < runs; ++r) {
            const double c0 = cpu_ms();
            const auto a = time_start(argvs[0], where[0]);
            const double c1 = cpu_ms();
            const auto b = time_start(argvs[1], where[1]);
            if (!a || !b) return 1;
            none.push_back(*a);
            many.push_back(*b);
            none_cpu.push_back(c1 - c0);
            many_cpu.push_back(cpu_ms() - c1);
        }
        std::printf("a root at the home with %d repositories: confined median %.1f ms against %.1f ms with none: %.2f times as "
                    "long (the goal: at most 1.5); processor time %.1f ms against %.1f ms: %.2f\n",
                    repositories, median(many), median(none), median(many) / median(none), median(many_cpu), median(none_cpu),
                    median(many_cpu) / median(none_cpu));
    }

    if (verify) {
        auto bounded = options;
        bounded.timeout = std::chrono::seconds(30);
        const auto ran = kessa::base::run_process(
            {launcher, "-p", profile, "--", "/bin/bash", "-c", "echo in > inside; echo out > " + (h / ".local/bin/outside").string()},
            bounded);
        if (!ran || ran->exit_code == 0 || !fs::exists(root / "inside") || fs::exists(h / ".local/bin/outside")) {
            std::fprintf(stderr, "confined_start: the shell was not confined to its root\n");
            return 1;
        }
    }
    return 0;
}
