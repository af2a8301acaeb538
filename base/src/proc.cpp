/*
 * Reads facts about processes from /proc: parents, start times, working directories and two fields
 * of the status file. Parsing a stat line is kept apart from reading it, so parent_in_stat and
 * start_time_in_stat work on plain text. What cannot be read or parsed comes back as nullopt, or
 * is skipped in the full scan. descendant_pids takes one scan of the parent links and walks it, so
 * its answer is only as current as that scan.
 */
#include "kessa/base/proc.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <string>

#include "kessa/base/file.hpp"

namespace kessa::base::proc {
namespace {

// The whole text must be one unsigned number that fits 32 bits. from_chars stops at the first
// other character, so the check on `end` is what turns "12a" down; children_by_parent relies on
// this to pass over names in /proc such as "self".
std::optional<std::uint32_t> parse_pid(std::string_view text) {
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<std::uint32_t> parent_in_stat(std::string_view stat) {
    // The process name stands in parentheses and may itself hold blanks or ')', so the last ')'
    // ends it. In "7 (a) b) S 1 0" the rest is " S 1 0".
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);  // " S 1234 ..."
    // The state is one character between two blanks, which puts the parent at offset 3: " S 12 9"
    // leaves "12".
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
    rest.remove_prefix(3);
    rest = rest.substr(0, rest.find(' '));
    std::uint32_t parent = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
    return parent;
}

std::optional<std::string> read_process_cwd(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
    if (error) return std::nullopt;
    std::string path = target.string();
    // The kernel marks a removed directory so; the name would point nowhere.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.empty() || path.front() != '/' ||
        (path.size() >= kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0))
        return std::nullopt;
    return path;
}

// Gives the folder of the first listed child that runs a different executable from the launcher's
// own. A child that was forked but has not yet started its program still shows the launcher's
// executable and is passed over. The list holds the children of the launcher's main thread.
std::optional<std::string> read_launched_cwd(std::int32_t launcher) {
    if (launcher <= 0) return std::nullopt;
    const std::string self = "/proc/" + std::to_string(launcher);
    std::error_code error;
    const auto program = std::filesystem::read_symlink(self + "/exe", error);
    if (error) return std::nullopt;
    const auto children = read_file(self + "/task/" + std::to_string(launcher) + "/children");
    if (!children) return std::nullopt;
    std::string_view rest = *children;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        // With no blank left the whole rest is dropped, which ends the loop. An empty word fails
        // the parse below and is skipped.
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        std::int32_t child = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), child);
        if (ec != std::errc() || end != word.data() + word.size() || child <= 0) continue;
        // The error is set anew for each child, so one that has already exited does not spoil the
        // search.
        const auto runs = std::filesystem::read_symlink("/proc/" + std::string(word) + "/exe", error);
        if (!error && runs != program) return read_process_cwd(child);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parent_pid(std::uint32_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    return parent_in_stat(*stat);
}

std::optional<std::uint64_t> start_time_in_stat(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // Fields after the name start with the state, field 3; the start time is field 22.
    for (int field = 2; field < 22; ++field) {
        // Each pass cuts one field. The first only removes the blank before the state, so after 20
        // passes the rest begins at field 22.
        const auto blank = rest.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(blank + 1);
    }
    rest = rest.substr(0, rest.find_first_of(" \n"));
    std::uint64_t ticks = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
    if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
    return ticks;
}

std::optional<std::uint64_t> start_time(std::uint32_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    return start_time_in_stat(*stat);
}

namespace {

// The whole number of a "Key:" line of /proc/<pid>/status; none when it is gone or has no such line.
std::optional<std::uint32_t> status_number(std::uint32_t pid, std::string_view key) {
    auto status = read_file("/proc/" + std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    // The newline ties the key to the start of a line, so it cannot match the tail of a longer
    // key. A key on the very first line would not be found.
    const std::string line_start = "\n" + std::string(key) + ":";
    const auto at = status->find(line_start);
    if (at == std::string::npos) return std::nullopt;
    std::string_view value = std::string_view(*status).substr(at + line_start.size());
    // find_first_not_of gives npos when only blanks are left; the min turns that into the full
    // length, since removing more than the view holds is undefined.
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    value = value.substr(0, value.find('\n'));
    return parse_pid(value);
}

}  // namespace

std::optional<bool> no_new_privs(std::uint32_t pid) {
    const auto value = status_number(pid, "NoNewPrivs");
    if (!value || *value > 1) return std::nullopt;
    return *value == 1;
}

std::optional<std::uint32_t> seccomp_filters(std::uint32_t pid) { return status_number(pid, "Seccomp_filters"); }

ChildrenByParent children_by_parent() {
    namespace fs = std::filesystem;
    ChildrenByParent children;
    std::error_code ec;
    // Stepping with increment(ec) ends the scan on an error instead of throwing, and the children
    // gathered so far are returned.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = parse_pid(it->path().filename().string());
        if (!pid) continue;
        auto stat = read_file(it->path() / "stat");
        // A process can exit between the listing and this read.
        if (!stat) continue;
        if (auto parent = parent_in_stat(*stat)) children[*parent].push_back(*pid);
    }
    for (auto& [parent, list] : children) std::sort(list.begin(), list.end());
    return children;
}

// Walks the tree with a stack, listing a parent before its own children and leaving out the root.
// With 1 -> 2, 3 and 2 -> 4 and 3 -> 5, root 1 gives 2, 3, 5, 4. The visited set keeps a loop in
// the links, or a link back to the root, from running forever.
std::vector<std::uint32_t> descendants_in(const ChildrenByParent& children, std::uint32_t root) {
    std::vector<std::uint32_t> result;
    std::set<std::uint32_t> visited{root};
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
        const std::uint32_t pid = stack.back();
        stack.pop_back();
        auto it = children.find(pid);
        if (it == children.end()) continue;
        for (std::uint32_t child : it->second) {
            if (!visited.insert(child).second) continue;
            result.push_back(child);
            stack.push_back(child);
        }
    }
    return result;
}

std::vector<std::uint32_t> descendant_pids(std::uint32_t root) { return descendants_in(children_by_parent(), root); }

}  // namespace kessa::base::proc
