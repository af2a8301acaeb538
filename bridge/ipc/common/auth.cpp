/*
 * Decides whether a client of the IPC server may go on, and words the refusal when it may not.
 * verify_access applies one of three modes: open, a token compared in constant time, or a walk up
 * the client's parent processes to the server. verify_peer_user checks the client's user id
 * separately, whatever the mode. Nothing here keeps state between calls.
 */
#include "kessa/ipc/auth.hpp"

#include <fmt/format.h>

#include "kessa/base/json.hpp"
#include "kessa/base/log.hpp"
#include "kessa/base/proc.hpp"

namespace kessa::ipc {

// `id_` holds a process id for NotDescendant but a user id for OtherUser.
std::string AuthError::text() const {
    switch (kind_) {
        case Kind::NotDescendant: return fmt::format("access denied: client PID {} is not a descendant of kessa", id_);
        case Kind::InvalidToken: return "access denied: invalid token";
        case Kind::NoPeerPid: return "access denied: could not determine client PID";
        case Kind::OtherUser: return fmt::format("access denied: client runs as user {}, not as the server's user", id_);
    }
    return "access denied";
}

// The loop covers the longer text and has no early exit, so its time does not tell where a
// mismatch lies. Length counts separately: "a" and "a" plus a zero byte differ in no position, and
// only the starting 1 in `diff` makes them unequal.
bool constant_time_equal(std::string_view a, std::string_view b) {
    const std::size_t longest = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < longest; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// `stop` is asked before the root test, so a server that is itself pid 1 is still found. Up to
// kMaxAncestrySteps + 1 processes are tested; the pid returned with TooDeep is a parent not yet
// tested.
AncestryWalk walk_ancestry(std::uint32_t pid, const std::function<bool(std::uint32_t)>& stop) {
    std::uint32_t current = pid;
    for (int step = 0; step <= kMaxAncestrySteps; ++step) {
        if (stop(current)) return {AncestryWalk::End::Stopped, current};
        if (current == 0 || current == 1) return {AncestryWalk::End::Root, current};
        auto parent = base::proc::parent_pid(current);
        if (!parent) return {AncestryWalk::End::Unreadable, current};
        current = *parent;
    }
    return {AncestryWalk::End::TooDeep, current};
}

std::string refusal_line(std::string_view text) {
    return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":)" + base::json::quote(text) + "}}\n";
}

namespace {

// Up the parent chain from the peer to the server. Pid 0 and 1 end the walk: nothing above
// them can be the server.
base::Result<void, AuthError> verify_ancestry(PeerPid peer_pid, std::uint32_t server_pid) {
    if (!peer_pid) return base::Err(AuthError::no_peer_pid());
    const AncestryWalk walk = walk_ancestry(*peer_pid, [&](std::uint32_t pid) { return pid == server_pid; });
    if (walk.end == AncestryWalk::End::Stopped) return base::Ok{};
    if (walk.end == AncestryWalk::End::Unreadable)
        base::log::get("kessa_ipc::auth")->debug("No parent known for PID {}", walk.pid);
    base::log::get("kessa_ipc::auth")->debug("Ancestry of PID {} ends at PID {} without the server", *peer_pid, walk.pid);
    return base::Err(AuthError::not_descendant(*peer_pid));
}

}  // namespace

base::Result<void, AuthError> verify_access(const AccessMode& mode, PeerPid peer_pid, std::uint32_t server_pid,
                                            std::optional<std::string_view> token_line) {
    switch (mode.kind()) {
        case AccessMode::Kind::Open: return base::Ok{};
        case AccessMode::Kind::Token:
            // A missing token is refused like a wrong one. The whole text is compared, so a line
            // end left on it would make it differ.
            if (token_line && constant_time_equal(*token_line, mode.expected_token())) return base::Ok{};
            return base::Err(AuthError::invalid_token());
        case AccessMode::Kind::Ancestry: return verify_ancestry(peer_pid, server_pid);
    }
    // Reached only when the kind matches no case above: refuse.
    return base::Err(AuthError::invalid_token());
}

base::Result<void, AuthError> verify_peer_user(const std::optional<PeerCredentials>& peer, std::uint32_t server_uid) {
    if (!peer) return base::Err(AuthError::no_peer_pid());
    if (peer->uid != server_uid) return base::Err(AuthError::other_user(peer->uid));
    return base::Ok{};
}

}  // namespace kessa::ipc
