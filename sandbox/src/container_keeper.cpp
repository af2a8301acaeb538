// The keeper of a sandbox's container and the members that join it, over a Unix socket in the
// sandbox's own folder (out of sight inside every container). A member takes the preparations'
// lock, connects, sends the policy it was started with and gets the container's namespaces; its
// open connection is what the keeper counts. The keeper ends the container only with that lock
// held and no member left, and lets it go once every member's process has ended (each holds the
// container's view until then), so that no start joins a container that is ending, and none makes
// a second one beside it.
#include "kessa/sandbox/container_keeper.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/sandbox/launcher_exit.hpp"
#include "kessa/sandbox/owed_end.hpp"
#include "kessa/sandbox/preparation.hpp"
#include "passed_descriptors.hpp"
#include "walker.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;
using base::Fd;

namespace {

constexpr const char* kSocketName = "keeper";
constexpr std::uint32_t kLongestText = 16u << 20;  // a policy, the notes
// The keeper's answers.
constexpr char kJoined = 'J', kOtherPolicy = 'D', kEnding = 'E';

// The socket's address through the folder's descriptor: short whatever the folder's path, and
// never a link put on the way since.
sockaddr_un address_in(int folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    fmt::format_to_n(address.sun_path, sizeof address.sun_path - 1, "/proc/self/fd/{}/{}", folder, kSocketName);
    return address;
}

Fd open_folder(const fs::path& own) { return Fd(::open(own.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); }

// The running file of the sandbox whose own folder is `folder`, locked `how`; none where it cannot be.
Fd running_file(int folder, int how) {
    Fd fd(::openat(folder, kRunningName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    while (fd.valid() && ::flock(fd.get(), how) != 0)
        if (errno != EINTR) return Fd();
    return fd;
}

std::string cannot_hold(const fs::path& own) {
    return fmt::format("cannot hold {}/{}: {}", own.string(), kRunningName, std::strerror(errno));
}

// What the start that laid the view says, a line each: said in every pane of the container.
std::string notes_of(const ContainerPlan& plan) {
    std::string notes;
    for (const auto& note : plan.notes) notes += note + '\n';
    return notes;
}

std::vector<int> descriptors(const std::vector<Fd>& fds) {
    std::vector<int> out;
    for (const auto& fd : fds) out.push_back(fd.get());
    return out;
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receive_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A text with its length first.
bool send_text(int fd, std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    return send_all(fd, reinterpret_cast<const char*>(&length), sizeof length) && send_all(fd, text.data(), text.size());
}

std::optional<std::string> receive_text(int fd) {
    std::uint32_t length = 0;
    if (!receive_all(fd, reinterpret_cast<char*>(&length), sizeof length) || length > kLongestText) return std::nullopt;
    std::string text(length, '\0');
    if (!receive_all(fd, text.data(), length)) return std::nullopt;
    return text;
}

// The policy a member was started with; none from a peer that is not this user, stalls or says
// too much.
std::optional<std::string> policy_of(int client) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return std::nullopt;
    const timeval patience{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return receive_text(client);
}

// The process at the other end of `client`, which waits there for its answer: the kernel's own
// handle where it gives one (Linux 6.5), else one opened by its number while it is still connected.
Fd process_of(int client) {
#ifndef SO_PEERPIDFD
    constexpr int SO_PEERPIDFD = 77;
#endif
    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0 && pidfd >= 0) return Fd(pidfd);
    ucred peer{};
    size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return Fd();
    Fd process(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0)));
    pollfd gone{client, POLLRDHUP, 0};
    if (::poll(&gone, 1, 0) != 0) return Fd();  // it left: the number may be another's by now
    return process;
}

// What the keeper does with its container until the last member has left.
class Keeper {
public:
    Keeper(const ContainerPlan& plan, std::string policy, Container container, Fd folder, Fd listening)
        : plan_(plan), policy_(std::move(policy)), container_(std::move(container)), folder_(std::move(folder)),
          listening_(std::move(listening)), notes_(notes_of(plan)) {}

    [[noreturn]] void run() {
        for (;;) {
            if (members_.empty() || init_gone_) {
                // A start that holds the lock is about to join (or to leave): served first.
                auto lock = lock_preparations(plan_.own, false);
                if (!lock || lock->valid()) end();
            }
            std::vector<pollfd> watched{{listening_.get(), POLLIN, 0}, {container_.ended.get(), POLLIN, 0}};
            for (const auto& m : members_) watched.push_back({m.get(), POLLIN, 0});
            if (::poll(watched.data(), watched.size(), members_.empty() || init_gone_ ? 20 : -1) < 0 && errno != EINTR)
                end();
            if (watched[1].revents) init_gone_ = true;
            for (std::size_t i = watched.size(); i-- > 2;)
                if (watched[i].revents) {
                    // A member says nothing but its end.
                    char byte;
                    const ssize_t n = ::recv(watched[i].fd, &byte, 1, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        leaving_.push_back(std::move(members_[i - 2]));
                        members_.erase(members_.begin() + static_cast<long>(i - 2));
                    }
                }
            if (watched[0].revents) {
                forget_ended();
                serve(Fd(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
            }
            // The last to leave waits for the container's end; the others need not.
            if (!members_.empty()) leaving_.clear();
        }
    }

    // A member that is one already: the launcher that started the keeper.
    void admit(Fd connection, Fd process) {
        members_.push_back(std::move(connection));
        in_view_.push_back(std::move(process));
    }

private:
    void serve(Fd client) {
        if (!client.valid()) return;
        const auto policy = policy_of(client.get());
        if (!policy) return;
        const char word = init_gone_ ? kEnding : *policy != policy_ ? kOtherPolicy : kJoined;
        // A member stays in the container's view until it ends, after it has left: the next
        // container's view, over the same upper folder, is laid only once every member has ended.
        Fd process = word == kJoined ? process_of(client.get()) : Fd();
        if (word == kJoined && !process.valid()) return;
        if (!send_word(client.get(), word, word == kJoined ? descriptors(container_.namespaces) : std::vector<int>{})) return;
        // What its first start had to say, said in every pane.
        if (word == kJoined && !send_text(client.get(), notes_)) return;
        // One told of the end waits for it, to start the next container then.
        if (word == kJoined) {
            members_.push_back(std::move(client));
            in_view_.push_back(std::move(process));
        }
        else if (word == kEnding) leaving_.push_back(std::move(client));
    }

    // With the lock held (or none to be had): no start can join any more, and none can make
    // another container until what this one kept apart is carried.
    [[noreturn]] void end() {
        ::unlinkat(folder_.get(), kSocketName, 0);
        listening_.reset();
        // Its view stays until the last process in it has ended, its members included, which is
        // waited for below, the lock still held: never beside the next start's.
        end_container(container_);
        // What the end says (a file it could not keep aside, a repository's settings moved aside)
        // reaches the person through the last launcher to leave, which waits for it.
        if (!leaving_.empty()) ::dup2(leaving_.front().get(), STDERR_FILENO);
        end_run(plan_);
        // Forgotten last: an end cut short before is done by the next start.
        forget_owed_end(plan_.own);
        // The members still waiting are released, and the lock only once each has ended.
        leaving_.clear();
        const Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (null.valid()) ::dup2(null.get(), STDERR_FILENO);
        for (const auto& process : in_view_) {
            pollfd ended{process.get(), POLLIN, 0};
            while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {}
        }
        ::_exit(0);
    }

    // The members that have ended are no longer waited for.
    void forget_ended() {
        std::erase_if(in_view_, [](const Fd& process) {
            pollfd ended{process.get(), POLLIN, 0};
            return ::poll(&ended, 1, 0) > 0;
        });
    }

    const ContainerPlan& plan_;
    const std::string policy_;
    Container container_;
    Fd folder_, listening_;
    const std::string notes_;
    std::vector<Fd> members_, leaving_;
    std::vector<Fd> in_view_;  // the processes of every member that has joined and may not have ended
    bool init_gone_ = false;
};

// What the keeper answers on, made by the starting launcher while it holds the preparations' lock:
// a start after it, even one after the launcher was killed on its way, finds the socket and waits
// in its queue rather than making a second container beside this one.
struct Answering {
    Fd folder, running, listening;
};

Answering answering(const ContainerPlan& plan) {
    Answering a;
    a.folder = open_folder(plan.own);
    if (!a.folder.valid()) fail(fmt::format("cannot open {}: {}", plan.own.string(), std::strerror(errno)));
    // Held for the keeper's life: a start of another sandbox that tends the others' folders leaves
    // this one's layers alone while its container runs, its first launcher long gone.
    a.running = running_file(a.folder.get(), LOCK_SH);
    if (!a.running.valid()) fail(cannot_hold(plan.own));
    // A socket left by a keeper that died answers no one: replaced.
    ::unlinkat(a.folder.get(), kSocketName, 0);
    a.listening.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = address_in(a.folder.get());
    if (!a.listening.valid() ||
        ::bind(a.listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(a.listening.get(), 64) != 0)
        fail(fmt::format("cannot answer in {}: {}", plan.own.string(), std::strerror(errno)));
    return a;
}

// As the keeper: the namespaces come from the starting launcher once its container's view is
// laid, and that launcher is its first member. Without them (the view failed, or the launcher
// ended first) the container ends unused: nothing confined ran in it.
[[noreturn]] void keep(const ContainerPlan& plan, Container container, std::string policy, Answering answers, Fd first,
                       Fd first_process) {
    const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.valid() || ::dup2(null.get(), STDIN_FILENO) < 0 || ::dup2(null.get(), STDOUT_FILENO) < 0 ||
        ::dup2(null.get(), STDERR_FILENO) < 0)
        ::_exit(kCannotRun);
    // It ends when its last member has left, not when a terminal or a task's end signals its group.
    for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(s, SIG_IGN);
    (void)!::chdir("/");  // holds no folder of the user's busy
    if (receive_word(first.get(), container.namespaces) != kJoined ||
        container.namespaces.size() != kContainerNamespaces.size()) {
        end_container(container);  // before its socket goes: no start lays a view beside it
        ::unlinkat(answers.folder.get(), kSocketName, 0);
        ::_exit(kCannotRun);
    }
    Keeper keeper(plan, std::move(policy), std::move(container), std::move(answers.folder), std::move(answers.listening));
    keeper.admit(std::move(first), std::move(first_process));
    keeper.run();
}

}  // namespace

base::Result<std::optional<Membership>, std::string> join_container(const fs::path& own, std::string_view policy) {
    const Fd folder = open_folder(own);
    if (!folder.valid()) return base::Err(fmt::format("cannot open {}: {}", own.string(), std::strerror(errno)));
    Membership member;
    member.connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = address_in(folder.get());
    if (!member.connection.valid()) return base::Err(std::string("cannot make a socket: ") + std::strerror(errno));
    if (::connect(member.connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::optional<Membership>();
    char word = 0;
    if (send_text(member.connection.get(), policy)) word = receive_word(member.connection.get(), member.namespaces);
    if (word == 0) return std::optional<Membership>();  // the keeper ended meanwhile
    if (word == kOtherPolicy)
        return base::Err(std::string("this sandbox's policy was changed while its other shells run in it; end them to start "
                                     "with the new policy"));
    if (word == kEnding) {
        member.namespaces.clear();
        return std::optional<Membership>(std::move(member));
    }
    auto notes = word == kJoined ? receive_text(member.connection.get()) : std::nullopt;
    if (!notes || member.namespaces.size() != kContainerNamespaces.size())
        return base::Err(std::string("the sandbox's container answered what no launcher asks for"));
    member.notes = std::move(*notes);
    member.running = running_file(folder.get(), LOCK_SH);
    if (!member.running.valid())
        return base::Err(cannot_hold(own));
    return std::optional<Membership>(std::move(member));
}

Membership start_keeper(const ContainerPlan& plan, const ContainerStart& how, std::string policy, int lock) {
    Answering answers = answering(plan);
    // The view is laid first: the keeper's start, a copy of this process, would hold it back.
    Container container = start_container(plan, how);
    // What fails in the making was said by the container's first process.
    if (!await_view(container)) std::_Exit(kCannotRun);
    // The starting launcher is the keeper's first member from the start, counted and waited for as
    // every other: its connection is made here, and the keeper knows its process by the handle.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fail(std::string("cannot start the container: ") + std::strerror(errno));
    Fd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    if (!self.valid()) fail(std::string("cannot start the container: ") + std::strerror(errno));
    // The launcher's child only until the launcher ends (which never waits for it): in no session
    // with a terminal, holding nothing of the launcher's.
    const pid_t keeper = ::fork();
    if (keeper < 0) fail(std::string("cannot start the container: ") + std::strerror(errno));
    if (keeper == 0) {
        ::close(pair[0]);
        ::close(lock);
        container.namespaces.clear();  // the first member hands them on
        if (::setsid() < 0) ::_exit(kCannotRun);
        keep(plan, std::move(container), std::move(policy), std::move(answers), Fd(pair[1]), std::move(self));
    }
    ::close(pair[1]);
    Membership member;
    member.running = running_file(answers.folder.get(), LOCK_SH);
    if (!member.running.valid()) fail(cannot_hold(plan.own));
    answers = Answering();  // the keeper's alone
    self.reset();
    member.connection.reset(pair[0]);
    if (!send_word(member.connection.get(), kJoined, descriptors(container.namespaces))) fail("the sandbox's container ended as it started");
    member.namespaces = std::move(container.namespaces);
    member.notes = notes_of(plan);
    container = Container();  // the rest is the keeper's alone
    return member;
}

Membership container_of_its_own(const ContainerPlan& plan, const ContainerStart& how) {
    Membership member;
    member.own = start_container(plan, how);
    if (!await_view(member.own)) std::_Exit(kCannotRun);  // its first process said why
    member.namespaces = std::move(member.own.namespaces);
    member.notes = notes_of(plan);
    return member;
}

bool await_last_view(const fs::path& own) {
    const Fd folder = open_folder(own);
    const Fd running(folder.valid() ? ::openat(folder.get(), kRunningName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (!running.valid()) return true;  // none made yet: no container has run
    constexpr int kTries = 1000;  // 10 s: what a killed keeper's members take to see their commands end
    for (int i = 0; i < kTries; ++i) {
        if (::flock(running.get(), LOCK_EX | LOCK_NB) == 0) return true;  // let go as it closes
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::usleep(10'000);
    }
    return false;
}

void leave(Membership& member) {
    member.namespaces.clear();
    if (member.own.ended.valid()) end_container(member.own);
    if (!member.connection.valid()) return;
    ::shutdown(member.connection.get(), SHUT_WR);
    char buffer[64];
    for (ssize_t n; (n = ::read(member.connection.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno != EINTR) break;
        if (n > 0) (void)!::write(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace kessa::sandbox
