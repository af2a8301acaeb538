#pragma once
// The TCP ports on which a workspace's shells, or anything they started, listen. Read from /proc
// alone, so a scan starts no process; it reads only the fd folders of the processes asked about.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kessa::app::controller {

// A listening row of /proc/net/tcp or /proc/net/tcp6.
struct ListeningSocket {
    std::uint16_t port = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};

// The rows in state LISTEN ("0A"), in file order; the header and malformed rows are skipped.
std::vector<ListeningSocket> parseProcNetTcp(std::string_view text);

// The inode of an fd link "socket:[123]"; none for any other link.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view link);

// Every process below `pid`, depth first; empty for 0, a negative or an unknown pid.
std::vector<std::int32_t> getDescendantPids(std::int32_t pid);

// The ports on which these processes and all their descendants listen, IPv4 and IPv6 together,
// ascending without repeats. A process that is gone or a file that cannot be read is skipped.
// Blocks on /proc reads: call it off the main thread.
std::vector<std::uint16_t> scanListeningPorts(const std::vector<std::int32_t>& pids);

}  // namespace kessa::app::controller
