/*
 * Sends and receives one byte over a Unix socket, with open descriptors attached as SCM_RIGHTS
 * control data. Both ends size their control buffer from kMostPassed, so the two must agree on it.
 * The kernel gives the receiver descriptors of its own; the sender's stay open and stay the
 * sender's to close.
 */
#pragma once
// A one-byte word with descriptors, over a Unix socket: how a container's namespaces are handed on.
#include <cerrno>
#include <span>
#include <vector>

#include <sys/socket.h>

#include "kessa/base/fd.hpp"

namespace kessa::sandbox {

inline constexpr std::size_t kMostPassed = 8;

// True only when the byte went out. A word of 0 would tell the receiver nothing, since
// receive_word also returns 0 for a lost peer. MSG_NOSIGNAL makes a gone peer a false result
// instead of a SIGPIPE.
inline bool send_word(int socket, char word, std::span<const int> fds = {}) {
    iovec part{&word, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassed)]{};
    if (!fds.empty() && fds.size() <= kMostPassed) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        int* out = reinterpret_cast<int*>(CMSG_DATA(header));
        for (int fd : fds) *out++ = fd;
    }
    ssize_t sent;
    while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
    return sent == 1;
}

// The word (0 where the peer is gone), and the descriptors that came with it.
inline char receive_word(int socket, std::vector<base::Fd>& fds) {
    char word = 0;
    iovec part{&word, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassed)]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {}
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); got >= 0 && header; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            const int* in = reinterpret_cast<const int*>(CMSG_DATA(header));
            // cmsg_len counts the header too: less CMSG_LEN(0), 12 bytes of 4-byte ints are three
            // descriptors. Each gets its owner in `fds` at once.
            for (std::size_t i = 0; i < (header->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) fds.emplace_back(in[i]);
        }
    return got == 1 ? word : 0;
}

}  // namespace kessa::sandbox
