#pragma once
// The network families Landlock does not cover, refused with a seccomp filter.
#include <string>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

// From now on socket() fails with EACCES for every family but Unix sockets, and for TCP too
// unless `tcp_by_landlock` (then TCP sockets may be made, and Landlock refuses bind and connect).
// io_uring, which could make sockets past the filter, is refused, and so is every system call of
// another architecture (such a program is killed). Needs no-new-privileges already set.
base::Result<void, std::string> deny_network_sockets(bool tcp_by_landlock);

}  // namespace kessa::sandbox
