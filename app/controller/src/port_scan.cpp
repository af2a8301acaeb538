/*
 * Finds the TCP ports on which a set of processes and their descendants listen, by reading /proc.
 * The link between a process and a port is the socket inode: the descriptor links of each process
 * give the inodes it holds, and the kernel's TCP tables give the inode and port of each listening
 * socket. scanListeningPorts gathers the inodes first and then keeps the table rows that match
 * one. Processes may end and descriptors may close during a scan, so whatever cannot be read is
 * skipped and the result is a best effort.
 */
#include "kessa/app/controller/port_scan.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <set>
#include <string>

#include "kessa/base/file.hpp"
#include "kessa/base/proc.hpp"

namespace kessa::app::controller {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kListenState = "0A";
constexpr const char* kTcpTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};

// The whole text must be the number: empty text, "12x" and a value too large for Int all give
// nullopt.
template <class Int>
std::optional<Int> parseNumber(std::string_view text, int base) {
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The blank-separated fields of one line.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...", local as "ADDR:PORT" in hex,
// ADDR of 8 digits (IPv4) or 32 (IPv6).
std::optional<ListeningSocket> listeningRow(std::string_view line) {
    const auto f = fieldsOf(line);
    if (f.size() < 10 || f[3] != kListenState) return std::nullopt;
    // A row starts with its number and a colon, such as "0:"; a line without that is not a socket
    // row.
    if (f[0].size() < 2 || f[0].back() != ':' || !parseNumber<unsigned>(f[0].substr(0, f[0].size() - 1), 10))
        return std::nullopt;
    const std::string_view local = f[1];
    const auto colon = local.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view address = local.substr(0, colon), port = local.substr(colon + 1);
    // The port is four hex digits, so "1F90" is port 8080. The length is checked here because
    // parseNumber would also accept "50".
    if ((address.size() != 8 && address.size() != 32) || !isHex(address) || port.size() != 4) return std::nullopt;
    const auto portNumber = parseNumber<std::uint16_t>(port, 16);
    const auto inode = parseNumber<std::uint64_t>(f[9], 10);
    // Inode 0 names no socket, so such a row could not be matched to a descriptor.
    if (!portNumber || !inode || *inode == 0) return std::nullopt;
    return ListeningSocket{*portNumber, *inode};
}

// The socket inodes among the open descriptors of one process; nothing when it is gone or its fd
// folder is not ours to read.
void addSocketInodes(std::uint32_t pid, std::set<std::uint64_t>& inodes) {
    // An error in this code ends the walk, while linkEc below skips just one descriptor, for
    // instance one closed between listing and reading.
    std::error_code ec;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkEc;
        const fs::path target = fs::read_symlink(it->path(), linkEc);
        if (linkEc) continue;
        if (auto inode = socketInodeOfLink(target.native())) inodes.insert(*inode);
    }
}

}  // namespace

std::vector<ListeningSocket> parseProcNetTcp(std::string_view text) {
    std::vector<ListeningSocket> rows;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        // Without a newline the length is npos and substr takes the rest, so a last line that is
        // not terminated is still parsed.
        if (auto row = listeningRow(text.substr(0, newline))) rows.push_back(*row);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return rows;
}

std::optional<std::uint64_t> socketInodeOfLink(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
    // "socket:[48213]" gives 48213: eight characters are cut from the front and one from the back.
    // "socket:[]" leaves empty text, which parseNumber refuses.
    return parseNumber<std::uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1), 10);
}

std::vector<std::int32_t> getDescendantPids(std::int32_t pid) {
    // Checked before the cast below, which would turn a negative pid into a large unsigned one.
    if (pid <= 0) return {};
    std::vector<std::int32_t> result;
    for (std::uint32_t child : base::proc::descendant_pids(static_cast<std::uint32_t>(pid)))
        result.push_back(static_cast<std::int32_t>(child));
    return result;
}

std::vector<std::uint16_t> scanListeningPorts(const std::vector<std::int32_t>& pids) {
    std::set<std::uint32_t> processes;
    for (std::int32_t pid : pids)
        if (pid > 0) processes.insert(static_cast<std::uint32_t>(pid));
    if (processes.empty()) return {};
    // One snapshot of the process tree serves all the roots, so the table is not read again for
    // each.
    const auto children = base::proc::children_by_parent();
    // Walks a copy because the loop body inserts into processes; otherwise newly added descendants
    // could be visited as roots as well.
    for (std::uint32_t root : std::set<std::uint32_t>(processes))
        for (std::uint32_t child : base::proc::descendants_in(children, root)) processes.insert(child);

    std::set<std::uint64_t> inodes;
    for (std::uint32_t pid : processes) addSocketInodes(pid, inodes);
    if (inodes.empty()) return {};

    // The set leaves one entry for a server listening on the same port over IPv4 and IPv6, and
    // returns the ports in ascending order.
    std::set<std::uint16_t> ports;
    for (const char* table : kTcpTables) {
        auto text = base::read_file(table);
        // One table may be missing, as tcp6 is on a kernel without IPv6; the other still counts.
        if (!text) continue;
        for (const ListeningSocket& row : parseProcNetTcp(*text))
            if (inodes.count(row.inode)) ports.insert(row.port);
    }
    return {ports.begin(), ports.end()};
}

}  // namespace kessa::app::controller
