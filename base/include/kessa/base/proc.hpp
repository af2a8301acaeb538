#pragma once
// Process facts read from /proc, without starting any child process.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::base::proc {

// The parent id in the text of /proc/<pid>/stat, "pid (name) state ppid ...". The name may hold
// blanks and parentheses, so the fields are taken after the last ')'.
std::optional<std::uint32_t> parent_in_stat(std::string_view stat);

// The parent id of a running process; none when it is gone or its stat cannot be read.
std::optional<std::uint32_t> parent_pid(std::uint32_t pid);

// The current directory of a running process, from the link /proc/<pid>/cwd; none when the
// process is gone, the link cannot be read or its directory was deleted (" (deleted)").
std::optional<std::string> read_process_cwd(std::int32_t pid);

// The current directory of the command a launcher (a program that starts another as its child
// and waits for it, as the sandbox's does) runs: its child that runs another program than the
// launcher's own (its other children are its helpers), as that child sees it. None when there is
// no such child or its directory cannot be read.
std::optional<std::string> read_launched_cwd(std::int32_t launcher);

// The start time in the text of /proc/<pid>/stat (field 22, clock ticks since boot): with the
// pid it names one process, even after the pid is reused.
std::optional<std::uint64_t> start_time_in_stat(std::string_view stat);
std::optional<std::uint64_t> start_time(std::uint32_t pid);

// Whether the process runs with no-new-privileges ("NoNewPrivs:" of /proc/<pid>/status); none
// when it is gone or the line cannot be read.
std::optional<bool> no_new_privs(std::uint32_t pid);

// How many seccomp filters the process runs under ("Seccomp_filters:", Linux 5.9 and later); none
// when it is gone or the kernel does not say. Filters are inherited and never removed.
std::optional<std::uint32_t> seccomp_filters(std::uint32_t pid);

// Parent id to its children, each list in ascending pid order, from one pass over /proc/*/stat.
// Processes that end during the pass are simply missing.
using ChildrenByParent = std::map<std::uint32_t, std::vector<std::uint32_t>>;
ChildrenByParent children_by_parent();

// Every process below `root` in `children`, not `root` itself. A visited process appends its
// children in pid order; the last one found is visited next, so R{A{A1}, B{B1}} gives A, B, B1,
// A1. Each pid is visited once, so a reused pid cannot make the walk loop.
std::vector<std::uint32_t> descendants_in(const ChildrenByParent& children, std::uint32_t root);

// descendants_in over a fresh pass; empty for an unknown pid.
std::vector<std::uint32_t> descendant_pids(std::uint32_t root);

}  // namespace kessa::base::proc
