/*
 * Checks the access rules by calling them directly, without a server or socket: who is admitted in
 * each mode, which error a refusal carries and how it is worded for the client. The ancestry tests
 * use real processes, with this one in the role of the server, its parent as the outsider and
 * forked processes as descendants. verify_access is judged by its verdict, while walk_ancestry is
 * also checked for where and why it ended.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "kessa/ipc/auth.hpp"

using namespace kessa::ipc;

TEST(AuthError, Texts) {
    EXPECT_EQ(AuthError::not_descendant(4242).text(), "access denied: client PID 4242 is not a descendant of kessa");
    EXPECT_EQ(AuthError::invalid_token().text(), "access denied: invalid token");
    EXPECT_EQ(AuthError::no_peer_pid().text(), "access denied: could not determine client PID");
    EXPECT_EQ(AuthError::other_user(65534).text(), "access denied: client runs as user 65534, not as the server's user");
}

TEST(VerifyAccess, TokenIsComparedWholeAndByteForByte) {
    const auto mode = AccessMode::token("s3cret");
    struct Case {
        std::optional<std::string_view> line;
        bool admitted;
    };
    // A prefix, a longer text, another letter case, an empty line and a missing one are all
    // refused. So is the right token with a line feed behind it: nothing is trimmed here, so the
    // caller has to strip the line first.
    const Case cases[] = {{"s3cret", true},  {"s3cre", false},  {"s3cret!", false}, {"S3CRET", false},
                          {"", false},        {std::nullopt, false}, {"s3cret\n", false}};
    for (const auto& c : cases) {
        auto r = verify_access(mode, 77, 1, c.line);
        EXPECT_EQ(r.ok(), c.admitted) << (c.line ? *c.line : "none");
        if (!r.ok()) {
            // A missing token gives the same error as a wrong one.
            EXPECT_EQ(r.error(), AuthError::invalid_token());
        }
    }
}

TEST(VerifyAccess, OpenAdmitsEveryPeer) {
    // Neither a process id nor a token is given, and the peer is still admitted.
    EXPECT_TRUE(verify_access(AccessMode::open(), std::nullopt, 1, std::nullopt).ok());
}

TEST(VerifyAccess, AncestryWalksParentsUpToTheServer) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    // This process lies above the server in the tree, so a walk up from it moves away and never
    // meets self.
    const auto parent = static_cast<std::uint32_t>(::getppid());
    // A child that starts a grandchild, tells its id through a pipe and waits for it; the
    // grandchild waits to be killed.
    int ids[2];
    // The pipe has to exist before the fork, so that parent and child share its two ends.
    ASSERT_EQ(::pipe(ids), 0);
    pid_t child = ::fork();
    if (child == 0) {
        pid_t grandchild = ::fork();
        if (grandchild == 0) ::pause();
        (void)!::write(ids[1], &grandchild, sizeof grandchild);
        ::waitpid(grandchild, nullptr, 0);
        ::_exit(0);
    }
    pid_t grandchild = -1;
    // Blocks until the child has written the id, so the grandchild is sure to exist when its
    // ancestry is checked below.
    ASSERT_EQ(::read(ids[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(ids[0]);
    ::close(ids[1]);

    const auto mode = AccessMode::ancestry();
    // The server's own id is admitted with no step up; the child needs one step and the grandchild
    // two.
    EXPECT_TRUE(verify_access(mode, self, self, std::nullopt).ok());
    EXPECT_TRUE(verify_access(mode, static_cast<std::uint32_t>(child), self, std::nullopt).ok());
    EXPECT_TRUE(verify_access(mode, static_cast<std::uint32_t>(grandchild), self, std::nullopt).ok());
    EXPECT_EQ(verify_access(mode, parent, self, std::nullopt).error(), AuthError::not_descendant(parent));
    EXPECT_EQ(verify_access(mode, 1, self, std::nullopt).error(), AuthError::not_descendant(1));
    // Linux never gives out an id this high, so there is no process whose parent could be read,
    // and the peer is refused as a non-descendant.
    EXPECT_EQ(verify_access(mode, INT32_MAX, self, std::nullopt).error(), AuthError::not_descendant(INT32_MAX));
    // Without an id there is nothing to walk from, which is reported as an error of its own.
    EXPECT_EQ(verify_access(mode, std::nullopt, self, std::nullopt).error(), AuthError::no_peer_pid());

    ::kill(grandchild, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(VerifyPeerUser, OnlyTheServersUser) {
    EXPECT_TRUE(verify_peer_user(PeerCredentials{10, 1000}, 1000).ok());
    // Root gets no exception: user 0 is refused by a server running as user 1000.
    EXPECT_EQ(verify_peer_user(PeerCredentials{10, 0}, 1000).error(), AuthError::other_user(0));
    EXPECT_EQ(verify_peer_user(std::nullopt, 1000).error(), AuthError::no_peer_pid());
}

TEST(ConstantTimeEqual, AgreesWithEquality) {
    // "abc" and "abd" differ only in the last byte, and "ab" is a prefix of both. The explicit
    // length 3 keeps the zero byte inside the last text, which a comparison of C strings would
    // take for "a".
    const std::string_view texts[] = {"", "a", "ab", "abc", "abd", "b", std::string_view("a\0b", 3)};
    for (auto a : texts)
        for (auto b : texts) EXPECT_EQ(constant_time_equal(a, b), a == b);
}

TEST(RefusalLine, MembersInOrderAndTheTextQuoted) {
    EXPECT_EQ(refusal_line(AuthError::other_user(7)),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"access denied: client runs as user 7, not as the server's user"}})" "\n");
    // The quote and the line feed in the text come out escaped, so the answer stays on one line;
    // only the "\n" outside the raw string is a real line end.
    EXPECT_EQ(refusal_line("a \"b\"\n"), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a \"b\"\n"}})" "\n");
}

TEST(WalkAncestry, EndsWhereThePredicateOrTheChainSays) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto parent = static_cast<std::uint32_t>(::getppid());
    using End = AncestryWalk::End;
    // pid is where the walk is expected to end: the process the predicate stopped at, the one that
    // could not be read, or the root.
    struct Case {
        const char* name;
        std::uint32_t start;
        std::function<bool(std::uint32_t)> stop;
        End end;
        std::uint32_t pid;
    };
    std::vector<std::uint32_t> seen;
    const Case cases[] = {
        {"stops at the start", self, [&](std::uint32_t p) { return p == self; }, End::Stopped, self},
        {"stops at the parent", self, [&](std::uint32_t p) { return p == parent; }, End::Stopped, parent},
        {"a process that is gone", INT32_MAX, [](std::uint32_t) { return false; }, End::Unreadable, INT32_MAX},
        {"pid 0 is a root", 0, [](std::uint32_t) { return false; }, End::Root, 0},
    };
    for (const auto& c : cases) {
        const AncestryWalk walk = walk_ancestry(c.start, c.stop);
        EXPECT_EQ(walk.end, c.end) << c.name;
        EXPECT_EQ(walk.pid, c.pid) << c.name;
    }
    // Every pid on the way is offered to the predicate, the start first.
    (void)walk_ancestry(self, [&](std::uint32_t p) {
        // Returning false after noting the pid keeps the walk going to the end of the chain, so
        // seen holds the whole path.
        seen.push_back(p);
        return false;
    });
    // The elements 0 and 1 are read next, so a shorter list has to end the test here.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], self);
    EXPECT_EQ(seen[1], parent);
    // The chain ends at init, or at 0 where a parent lies outside this pid namespace.
    EXPECT_EQ(walk_ancestry(self, [](std::uint32_t) { return false; }).end, End::Root);
    EXPECT_LE(seen.back(), 1u);
}
