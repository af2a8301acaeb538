#pragma once
// Who may use a control server: the access modes, the refusals and the checks behind them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/base/result.hpp"

namespace kessa::ipc {

// The admission rule of one server.
class AccessMode {
public:
    enum class Kind { Open, Ancestry, Token };

    // Every connection of the server's own user is served.
    static AccessMode open() { return AccessMode(Kind::Open, {}); }
    // The peer must be the server's process or a descendant of it.
    static AccessMode ancestry() { return AccessMode(Kind::Ancestry, {}); }
    // The first line a connection sends, white space around it removed, must equal `expected`.
    static AccessMode token(std::string expected) { return AccessMode(Kind::Token, std::move(expected)); }

    Kind kind() const { return kind_; }
    const std::string& expected_token() const { return token_; }  // empty unless Token

private:
    AccessMode(Kind kind, std::string token) : kind_(kind), token_(std::move(token)) {}
    Kind kind_;
    std::string token_;
};

// Why a connection was refused. Its text goes to the peer on the refusal line.
class AuthError {
public:
    enum class Kind { NotDescendant, InvalidToken, NoPeerPid, OtherUser };

    static AuthError not_descendant(std::uint32_t pid) { return AuthError(Kind::NotDescendant, pid); }
    static AuthError invalid_token() { return AuthError(Kind::InvalidToken, 0); }
    static AuthError no_peer_pid() { return AuthError(Kind::NoPeerPid, 0); }
    static AuthError other_user(std::uint32_t uid) { return AuthError(Kind::OtherUser, uid); }

    Kind kind() const { return kind_; }
    std::uint32_t id() const { return id_; }  // the peer's pid or user id, where the kind has one
    // "access denied: ...", plain ASCII that needs no JSON escaping.
    std::string text() const;

    friend bool operator==(const AuthError&, const AuthError&) = default;

private:
    AuthError(Kind kind, std::uint32_t id) : kind_(kind), id_(id) {}
    Kind kind_;
    std::uint32_t id_;
};

// What the kernel tells about the process at the other end of a connection.
struct PeerCredentials {
    std::uint32_t pid = 0;
    std::uint32_t uid = 0;
};

// The peer's process id (and user), read once right after the accept; none when the kernel
// does not say.
using PeerPid = std::optional<std::uint32_t>;

// The mode's own rule. Open admits everyone; Token compares the token line in constant time;
// Ancestry walks the parent ids of the peer through /proc, at most kMaxAncestrySteps of them.
base::Result<void, AuthError> verify_access(const AccessMode& mode, PeerPid peer_pid, std::uint32_t server_pid,
                                            std::optional<std::string_view> token_line);

// Checked before any mode: a peer of another user, or one whose credentials are unknown, is refused.
base::Result<void, AuthError> verify_peer_user(const std::optional<PeerCredentials>& peer, std::uint32_t server_uid);

// The one line a refused connection gets before it is closed, with its "\n":
// {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":TEXT}}, members in that order.
std::string refusal_line(std::string_view text);
inline std::string refusal_line(const AuthError& refusal) { return refusal_line(refusal.text()); }

// Where a walk up a process's parents ended.
struct AncestryWalk {
    enum class End {
        Stopped,     // `stop` said yes for `pid`
        Root,        // `pid` is 0 or 1: nothing above it
        Unreadable,  // the parent of `pid` could not be read (the process is gone, or /proc hides it)
        TooDeep,     // kMaxAncestrySteps parents were read without an end
    };
    End end;
    std::uint32_t pid;
};

// Calls `stop` for `pid` and then for each parent in turn (read from /proc/<pid>/stat), until it
// says yes or the chain ends. The bound keeps a corrupt or looping chain from holding the caller.
AncestryWalk walk_ancestry(std::uint32_t pid, const std::function<bool(std::uint32_t)>& stop);

// Equality whose running time depends on the lengths alone, not on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

inline constexpr int kMaxAncestrySteps = 1024;

}  // namespace kessa::ipc
