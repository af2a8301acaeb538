// kessa-core-serve: the facade's control server as a program of its own, for end-to-end tests of
// the server and the `kessa` client. Not installed.
//
//   kessa-core-serve [--socket PATH] [--mode open|ancestry|token:FILE] [--exec CMD [ARGS...]]
//
// Builds a KessaBridge for the current HOME and XDG folders, starts its server (at PATH, by
// default the per-user socket path; open mode by default; the token is the first line of FILE)
// and prints the socket path as the first line of standard output. The token file must be a regular
// file of this user, at most 4096 bytes, that nobody else may read or write. It serves until SIGTERM or
// SIGINT, then stops the server, which removes the socket. With --exec it runs CMD as its child
// (which inherits KESSA_SOCKET_PATH), waits for it and ends with its status; a SIGTERM or SIGINT
// meanwhile is passed on to the child.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/file.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/ipc/auth.hpp"

extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: kessa-core-serve [--socket PATH] [--mode open|ancestry|token:FILE] [--exec CMD [ARGS...]]\n";

struct Options {
    std::optional<std::string> socket;
    kessa::ipc::AccessMode mode = kessa::ipc::AccessMode::open();
    std::vector<std::string> exec;
};

[[noreturn]] void refuse(const std::string& text) {
    std::fprintf(stderr, "kessa-core-serve: %s\n%s", text.c_str(), kUsage);
    std::exit(2);
}

constexpr std::size_t kMaxTokenFile = 4096;

// The token file's bytes. The checks come from stat, which never opens the file; the read itself
// opens without blocking and caps what it reads, so a file swapped in meanwhile cannot hang it.
std::string read_token_file(const std::string& file) {
    const std::string prefix = "the token file " + file + " ";
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) refuse("cannot read the token file " + file + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) refuse(prefix + "is not a regular file");
    if (st.st_uid != ::geteuid()) refuse(prefix + "belongs to another user");
    if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH))
        refuse(prefix + fmt::format("may be read or written by other users (mode {:o})", st.st_mode & 0777));
    if (static_cast<std::size_t>(st.st_size) > kMaxTokenFile)
        refuse(prefix + fmt::format("is larger than {} bytes", kMaxTokenFile));
    auto content = kessa::base::read_regular_file(file, kMaxTokenFile);
    if (!content) refuse("cannot read the token file " + file + ": " + content.error().message());
    return std::move(*content);
}

kessa::ipc::AccessMode parse_mode(const std::string& text) {
    if (text == "open") return kessa::ipc::AccessMode::open();
    if (text == "ancestry") return kessa::ipc::AccessMode::ancestry();
    if (text.starts_with("token:")) {
        const std::string file = text.substr(6);
        const std::string content = read_token_file(file);
        const std::string_view first = std::string_view(content).substr(0, content.find('\n'));
        const std::string token(kessa::base::trim_unicode_whitespace(first));
        if (token.empty()) refuse("the token file " + file + " holds no token");
        return kessa::ipc::AccessMode::token(token);
    }
    refuse("unknown mode " + text);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exec") {
            if (i + 1 >= argc) refuse("--exec needs a command");
            o.exec.assign(argv + i + 1, argv + argc);
            break;
        }
        if (i + 1 >= argc) refuse(arg + " needs a value");
        if (arg == "--socket")
            o.socket = argv[++i];
        else if (arg == "--mode")
            o.mode = parse_mode(argv[++i]);
        else
            refuse("unknown argument " + arg);
    }
    return o;
}

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    // Every thread started from here on inherits the mask, so the signals reach sigwait alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    kessa::bridge::KessaBridge bridge;
    const std::string path = options.socket.value_or(bridge.socket_path());
    // The child below finds the server through its inherited environment. The facade never sets
    // it; this program does, while it still has a single thread.
    ::setenv("KESSA_SOCKET_PATH", path.c_str(), 1);
    try {
        bridge.start_ipc_server_at(path, options.mode);
    } catch (const kessa::bridge::BridgeError& e) {
        std::fprintf(stderr, "kessa-core-serve: %s\n", e.message().c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    pid_t child = -1;
    if (!options.exec.empty()) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> args;
        for (const auto& a : options.exec) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int failed = posix_spawnp(&child, args[0], nullptr, &attr, args.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (failed) {
            std::fprintf(stderr, "kessa-core-serve: cannot run %s: %s\n", args[0], std::strerror(failed));
            bridge.stop_ipc_server();
            return 127;
        }
    }

    int status = 0;
    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal == SIGCHLD) {
            int wait_status = 0;
            if (child > 0 && ::waitpid(child, &wait_status, WNOHANG) == child) {
                status = status_of(wait_status);
                break;
            }
            continue;
        }
        if (child > 0) {
            ::kill(child, signal);
            continue;
        }
        break;
    }
    bridge.stop_ipc_server();
    return status;
}
