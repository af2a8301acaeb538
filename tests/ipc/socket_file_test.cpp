// The socket file and its folder: private from the start, stale files cleared, live servers and
// foreign files left alone, and a server that stops for real.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "child.hpp"
#include "log_capture.hpp"
#include "kessa/ipc/socket_file.hpp"
#include "server_fixture.hpp"

using namespace ipc_testing;
using kessa::ipc::AccessMode;
using kessa::ipc::IpcError;
using kessa::ipc::IpcServer;
namespace fs = std::filesystem;

namespace {

// lstat describes a symbolic link itself, not its target. On failure the struct stays zeroed, so
// the file type checks in the tests come out false.
struct stat stat_of(const fs::path& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st;
}

}  // namespace

// The constructor of IpcServer does the folder and socket work and throws on failure, so a start
// can be tried without run(). The trial server is destroyed when start_error returns, which leaves
// the path free for a start() after "started". Only IpcError becomes text; any other exception
// fails the test.
class SocketFileTest : public ServerTest {
protected:
    // Why a second server cannot start at `path`, or "started".
    std::string start_error(const fs::path& path, AccessMode mode = AccessMode::open()) {
        try {
            IpcServer other(path, std::move(mode), handler());
            return "started";
        } catch (const IpcError& e) {
            return e.what();
        }
    }
};

TEST_F(SocketFileTest, FolderAndSocketAreTheOwnersOnly) {
    // Two missing levels, so that the server has to create both, and each must be private, not
    // just the last.
    socket_path = home.path() / "a" / "b" / "kessa.sock";
    ::umask(0);  // the modes must not depend on the umask
    start();
    ::umask(022);
    for (const fs::path& folder : {home.path() / "a", home.path() / "a" / "b"}) {
        EXPECT_TRUE(S_ISDIR(stat_of(folder).st_mode));
        // The mask 07777 also covers the setuid, setgid and sticky bits. With the umask at 0,
        // permissions the server did not limit itself would show up here.
        EXPECT_EQ(stat_of(folder).st_mode & 07777, 0700u) << folder;
    }
    EXPECT_TRUE(S_ISSOCK(stat_of(socket_path).st_mode));
    EXPECT_EQ(stat_of(socket_path).st_mode & 07777, 0700u);
    // Only the socket is left in the folder: the name it was bound under is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(socket_path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SocketFileTest, AStaleSocketFileIsReplaced) {
    make_stale_socket(socket_path);
    // The constructor throws if the old name is still in the way, so a plain start() already tests
    // the replacement; the ping shows that the new socket is the one reached.
    start();
    EXPECT_EQ(ping_once(), pong(1));
}

TEST_F(SocketFileTest, ALiveServerIsNeverTakenOver) {
    start();
    EXPECT_EQ(start_error(socket_path), "a server is already listening on " + socket_path.native());
    // Checking for a live server must not disturb it, and the failed start must not have removed
    // its socket file.
    EXPECT_EQ(ping_once(), pong(1));
}

TEST_F(SocketFileTest, WhatIsNotASocketIsLeftInPlace) {
    fs::create_directories(socket_path.parent_path());
    std::ofstream(socket_path) << "precious";
    EXPECT_EQ(start_error(socket_path), socket_path.native() + " exists and is not a socket; it was left in place");
    std::ifstream in(socket_path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");

    fs::remove(socket_path);
    // The link points at a stale socket, which would be cleared if it stood at the path itself.
    // The check must therefore look at the link and not follow it.
    make_stale_socket(home.path() / "elsewhere.sock");
    fs::create_symlink(home.path() / "elsewhere.sock", socket_path);
    EXPECT_EQ(start_error(socket_path), socket_path.native() + " exists and is not a socket; it was left in place");
    EXPECT_TRUE(fs::is_symlink(socket_path));
}

TEST_F(SocketFileTest, TheFolderMustBeAPrivateFolderOfThisUser) {
    // The cases below share this folder and change its mode and owner step by step, so their order
    // matters.
    const fs::path real = home.path() / "real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, home.path() / "link");
    EXPECT_EQ(start_error(home.path() / "link" / "kessa.sock"), "socket folder " + (home.path() / "link").native() + " is a symbolic link");

    ::chmod(real.c_str(), 0770);
    // Write permission for the group alone is enough for a refusal.
    EXPECT_EQ(start_error(real / "kessa.sock"), "socket folder " + real.native() + " may be written by other users (mode 770)");

    std::ofstream(home.path() / "file") << "x";
    EXPECT_EQ(start_error(home.path() / "file" / "kessa.sock"), "socket folder " + (home.path() / "file").native() + " is not a folder");
    // Here the parent folder does not exist and cannot be created below a regular file. Position 0
    // means the message starts with this text; what follows is left open.
    EXPECT_EQ(start_error(home.path() / "file" / "sub" / "kessa.sock").find("Failed to create runtime dir: "), 0u);

    // Only root can give a folder to another user, so other users skip this case. The mode goes
    // back to 0700 first, so that the owner is the one thing left to object to.
    if (::geteuid() == 0) {
        ::chmod(real.c_str(), 0700);
        ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
        EXPECT_EQ(start_error(real / "kessa.sock"), "socket folder " + real.native() + " belongs to user 65534, not to this user");
    }
    // sun_path holds 108 bytes including the final zero, so a file name of 120 bytes is too long
    // wherever the home lies.
    EXPECT_EQ(start_error(home.path() / std::string(120, 'x')), "Socket path is too long for sockaddr_un");
    EXPECT_EQ(start_error(socket_path, AccessMode::token("")), "the access token is empty");
}

TEST_F(SocketFileTest, StopClosesEverythingAndTheSamePathServesAgain) {
    start(AccessMode::token("tok-123"));
    auto waiting = connect();  // in the token handshake, with 10 s to go
    // One connection is still in the handshake and the other is past it, so the stop has to end
    // both kinds.
    auto served = connect();
    ASSERT_TRUE(served->send("tok-123\n"));
    ASSERT_EQ(served->read_line(), "{\"auth\":\"ok\"}\n");

    const auto before = std::chrono::steady_clock::now();
    server->stop();
    // The limit lies below the 10 s of the handshake, so a stop that waited for `waiting` to time
    // out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path)));
    EXPECT_TRUE(waiting->closed_within(1s));
    EXPECT_TRUE(served->closed_within(1s));
    // ENOENT means the name is gone. A socket file left without a listener would give
    // ECONNREFUSED.
    EXPECT_EQ(RawClient(socket_path).connect_error(), ENOENT);
    server->stop();  // a second stop does nothing

    // start() constructs the new server before the assignment destroys the stopped one. The old
    // destructor thus runs while the new socket file is in place and must leave it alone.
    start();
    EXPECT_EQ(ping_once(), pong(1));
}

TEST_F(SocketFileTest, StopRemovesOnlyItsOwnSocketFile) {
    start();
    // Moving the server out keeps it alive; otherwise start() would destroy it when it assigns the
    // second one.
    auto first = std::move(server);
    fs::remove(socket_path);  // someone took the name away; a new server binds it
    start();
    // The path now names the second server's socket. Removing it by name alone would cut that
    // server off from new clients.
    first->stop();
    EXPECT_EQ(ping_once(), pong(1));
}

TEST_F(SocketFileTest, ABoundServerServesOnlyOnceRunning) {
    server = std::make_unique<IpcServer>(socket_path, AccessMode::open(), handler());
    auto c = connect();  // queued by the kernel until the server runs
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send(ping(1)));
    // The request was accepted by the kernel only, so silence is expected here. The same bytes are
    // answered after run() without being sent again.
    EXPECT_EQ(c->read_line(200ms), std::nullopt);
    server->run();
    EXPECT_EQ(c->read_line(), pong(1));
}

TEST_F(SocketFileTest, AcceptFailuresBackOffInsteadOfSpinning) {
    // In a child, so that lowering the descriptor limit touches nothing else.
    const std::string report = in_child([&] {
        testing_support::LogCapture logs;
        start();
        // The client's descriptor has to exist before the limit drops, since none can be opened
        // after that.
        int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socket_path.native().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        // With no descriptor left, every accept fails at once while the connection waits.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // dup returns the lowest free number, and the limit is one above the highest number
        // allowed. With 0 to 8 open it returns 9, and a limit of 9 leaves nothing to hand out.
        int spare = ::dup(0);
        ::close(spare);
        // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
        // without privileges.
        rlimit tight = limit;
        tight.rlim_cur = static_cast<rlim_t>(spare);
        ::setrlimit(RLIMIT_NOFILE, &tight);
        ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        std::this_thread::sleep_for(600ms);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        int failures = 0;
        for (const auto& r : logs.records()) failures += r.message.starts_with("Error accepting IPC connection: ");
        // Served once descriptors are back.
        const std::string answer = [&] {
            (void)!::send(client, ping(1).data(), ping(1).size(), MSG_NOSIGNAL);
            char buf[256] = {};
            pollfd p{client, POLLIN, 0};
            // When no answer comes, the empty string leaves nothing behind the space in the
            // report, and the last comparison fails instead of the child hanging.
            if (::poll(&p, 1, 5000) <= 0) return std::string();
            // A failed recv returns -1, which as an unsigned length would be huge, so it is raised
            // to 0.
            return std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(client, buf, sizeof buf, 0))));
        }();
        server.reset();
        return std::to_string(failures) + " " + answer;
    });
    // The report reads like "6 {...}": stoi stops at the space, and the reply is taken from behind
    // it.
    const int failures = std::stoi(report);
    // With waits doubling from 10 ms, accepts fail at about 0, 10, 30, 70, 150 and 310 ms, so
    // around six are expected. At least one shows that the limit took effect.
    EXPECT_GE(failures, 1) << report;
    EXPECT_LE(failures, 12) << report;  // 10, 20, 40, ... ms apart: a handful in 600 ms, not thousands
    EXPECT_EQ(report.substr(report.find(' ') + 1), pong(1));
}

TEST_F(SocketFileTest, NoSocketOfTheServerIsInheritedByChildren) {
    start();
    auto a = connect();
    auto b = connect();
    // Both replies are awaited before the scan, because only then is it certain that the server
    // has accepted both connections and holds their descriptors.
    ASSERT_TRUE(a->send(ping(1)) && b->send(ping(2)));
    ASSERT_EQ(a->read_line(), pong(1));
    ASSERT_EQ(b->read_line(), pong(2));
    int sockets = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat st{};
        // The listing also holds files, pipes and the descriptor of the scan itself, which may be
        // closed or not a socket; these are passed over.
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        ++sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket descriptor " << fd;
    }
    EXPECT_GE(sockets, 5);  // the listener, two clients and the two connections they were given
}

TEST_F(SocketFileTest, PathsUpTo107BytesBindAnd108DoNot) {
    // A path of `total` bytes whose file name is `name_length` bytes long.
    auto path_of = [&](std::size_t total, std::size_t name_length) {
        // The total is made of home, slash, padding, slash and name. With a home of 20 bytes, base
        // is 21; for a total of 107 and a name of 1, the folder takes 105 bytes and the padding
        // 84. The home must be short enough that folder_length exceeds base, as the unsigned
        // subtraction would wrap.
        const std::size_t folder_length = total - name_length - 1;
        const std::size_t base = home.path().native().size() + 1;
        fs::path folder = home.path() / std::string(folder_length - base, 'd');
        return folder / std::string(name_length, 's');
    };
    struct Case {
        std::size_t total, name_length;
        std::string outcome;
    };
    const Case cases[] = {
        {107, 1, "started"},  // the temporary name is longer than "s", yet it binds
        {107, 40, "started"},
        {108, 1, "Socket path is too long for sockaddr_un"},
        {108, 40, "Socket path is too long for sockaddr_un"},
    };
    for (const auto& c : cases) {
        socket_path = path_of(c.total, c.name_length);
        // Checks the arithmetic above, since a path one byte off would test the wrong side of the
        // limit.
        ASSERT_EQ(socket_path.native().size(), c.total);
        EXPECT_EQ(start_error(socket_path), c.outcome) << c.total << " " << c.name_length;
        if (c.outcome != "started") continue;
        start();
        EXPECT_EQ(ping_once(), pong(1)) << c.total << " " << c.name_length;
        server.reset();
        // Once the server is destroyed the folder is empty, so neither the socket nor its
        // temporary name remains.
        EXPECT_EQ(std::distance(fs::directory_iterator(socket_path.parent_path()), fs::directory_iterator()), 0);
    }
}

TEST_F(SocketFileTest, EachFailureNamesItsStepAndErrno) {
    using kessa::ipc::SocketFileError;
    using Step = SocketFileError::Step;
    const fs::path folder = home.path() / "f";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    std::ofstream(folder / "file") << "x";
    // The link lies beside the folder and not in it, so the folder holds just "file" and
    // "live.sock", the two entries counted at the end.
    fs::create_directory_symlink(folder, home.path() / "link");
    socket_path = folder / "live.sock";
    start();

    struct Case {
        const char* name;
        kessa::base::Result<void, SocketFileError> result;
        Step step;
        int error;
        std::string reason;
    };
    // Drops the listener from the result so that bind cases fit the same table as the others, and
    // closes the descriptor should a bind succeed against expectation.
    auto bound = [](const fs::path& p) -> kessa::base::Result<void, SocketFileError> {
        auto r = kessa::ipc::bind_listener(p);
        if (!r) return kessa::base::Err(r.error());
        ::close(r->fd);
        return kessa::base::Ok{};
    };
    // All the calls run while the table is built, before the first check. The name with a zero
    // byte is given its length of 3, because a string made from the bare literal would end at the
    // zero.
    const Case cases[] = {
        {"folder under a file", kessa::ipc::prepare_private_folder(folder / "file" / "sub"), Step::CreateFolder, ENOTDIR, ""},
        {"folder is a link", kessa::ipc::prepare_private_folder(home.path() / "link"), Step::FolderNotPrivate, 0, "is a symbolic link"},
        {"a live server", kessa::ipc::clear_stale_socket(socket_path), Step::LiveServer, EADDRINUSE, ""},
        {"a regular file", kessa::ipc::clear_stale_socket(folder / "file"), Step::NotASocket, EADDRINUSE, ""},
        {"108 bytes", bound("/" + std::string(107, 'x')), Step::PathTooLong, ENAMETOOLONG, ""},
        {"a zero byte", bound(folder / std::string("a\0b", 3)), Step::PathHasNul, EINVAL, ""},
        {"over an existing file", bound(folder / "file"), Step::Bind, EEXIST, ""},
        {"in a missing folder", bound(folder / "missing" / "s"), Step::Bind, ENOENT, ""},
    };
    for (const auto& c : cases) {
        // ASSERT, because the checks below read the error, which a successful result does not
        // have.
        ASSERT_FALSE(c.result.ok()) << c.name;
        EXPECT_EQ(c.result.error().step, c.step) << c.name;
        EXPECT_EQ(c.result.error().error, c.error) << c.name;
        EXPECT_EQ(c.result.error().reason, c.reason) << c.name;
    }
    // Nothing was left behind by the failed binds, and the live server still serves.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    EXPECT_EQ(ping_once(), pong(1));
}
