/*
 * Writes a sandbox policy as Seatbelt profile text. Sections go out in a fixed order because a
 * later rule overrides an earlier one: broad allows first, then the policy's readable and writable
 * paths, then its denied paths, and last the strict exec and network rules. Each path rule is
 * either literal, for one file, or subpath, for a folder and what lies below it, chosen from the
 * path's name and what is on disk at that moment. A separate check logs a warning about denied
 * paths that sit directly in writable folders.
 */
#include "kessa/core/seatbelt_profile.hpp"

#include <algorithm>
#include <optional>

#include "kessa/base/log.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

// Ends with the heading of the system paths section, so those rules must be written right after
// it.
constexpr std::string_view kOpening =
    "(version 1)\n"
    "\n"
    ";; Allow system operations (required for macOS process lifecycle)\n"
    "(allow process*)\n"
    "(allow sysctl*)\n"
    "(allow mach*)\n"
    "(allow ipc*)\n"
    "(allow signal)\n"
    "(allow system*)\n"
    "\n"
    ";; Deny all file access by default\n"
    "(deny file*)\n"
    "\n"
    ";; System paths (read-only)\n";

constexpr std::string_view kSystemPaths[] = {"/",    "/System", "/Library",      "/usr",        "/bin",        "/sbin",
                                             "/etc", "/opt",    "/Applications", "/private/etc", "/private/var"};
// On macOS /tmp and /var are links into /private, so both spellings are listed.
constexpr std::string_view kDeviceAndTempPaths[] = {"/dev", "/tmp", "/private/tmp", "/var/folders",
                                                    "/private/var/folders"};
// The opening allows process*, so the deny has to come after it, and the folder allows after the
// deny.
constexpr std::string_view kStrictExec =
    ";; Strict: deny process-exec by default, allowlist system paths\n"
    "(deny process-exec)\n"
    "(allow process-exec (subpath \"/usr/bin\"))\n"
    "(allow process-exec (subpath \"/usr/sbin\"))\n"
    "(allow process-exec (subpath \"/bin\"))\n"
    "(allow process-exec (subpath \"/sbin\"))\n"
    "(allow process-exec (subpath \"/usr/libexec\"))\n"
    "(allow process-exec (subpath \"/System\"))\n"
    "\n";
constexpr std::string_view kNetworkDenied =
    ";; Network denied (all operations including DNS)\n"
    "(deny network*)\n"
    "\n";

// The last component of a path, trailing slashes and "." components ignored; none for "/",
// "", "." and a path ending in "..".
std::optional<std::string_view> last_component(std::string_view p) {
    // Each round strips slashes, then at most one dot: "/a/b/./" becomes "/a/b/.", then "/a/b/",
    // then "/a/b", which gives "b".
    for (;;) {
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        if (p == "." || p.ends_with("/.")) {
            p.remove_suffix(1);
            if (p.empty()) return std::nullopt;
            continue;
        }
        break;
    }
    if (p.empty()) return std::nullopt;
    auto name = p.substr(p.find_last_of('/') == std::string_view::npos ? 0 : p.find_last_of('/') + 1);
    if (name == "..") return std::nullopt;
    return name;
}

// A name that looks like a file: it holds a dot and does not begin with one.
bool dotted_name(const fs::path& p) {
    // "settings.xml" qualifies; ".ssh" and "Library" do not. Only the name is judged, so this also
    // works for paths that do not exist yet.
    auto name = last_component(p.native());
    return name && name->find('.') != std::string_view::npos && name->front() != '.';
}

bool is_regular_file_now(const fs::path& p) {
    // The error_code overload makes a missing or unreachable path answer false instead of
    // throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_directory_now(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Path equality by components: "/a/b", "/a/b/", "/a//b" and "/a/./b" are equal.
std::vector<std::string_view> components(std::string_view p) {
    // The views point into the argument's text, which must outlive the result. ".." is kept as it
    // stands, since nothing is resolved on disk.
    std::vector<std::string_view> out;
    // The root counts as a component of its own, so "/a" and "a" differ.
    if (p.starts_with('/')) out.emplace_back("/");
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        auto c = p.substr(i, j - i);
        // A "." is dropped unless it opens a relative path: "./a" gives "." and "a", while "/./a"
        // gives "/" and "a".
        if (!c.empty() && (c != "." || (out.empty() && i == 0))) out.push_back(c);
        i = j + 1;
    }
    return out;
}

// Landlock can only grant, so the launcher carves a denied path out of a writable folder by
// granting that folder entry by entry: worth telling whoever wonders why a save went missing.
void warn_about_folders_granted_entry_by_entry(const SandboxPolicy& policy) {
    std::vector<std::vector<std::string_view>> writable = {components(policy.root_dir.native())};
    for (const auto& p : policy.read_write_paths) writable.push_back(components(p.native()));
    // Sorted for the binary search below; removing duplicates also covers a root that is listed
    // among the writable paths.
    std::sort(writable.begin(), writable.end());
    writable.erase(std::unique(writable.begin(), writable.end()), writable.end());
    for (const auto& denied : policy.denied_paths) {
        auto parent = components(denied.native());
        // "/" or a single relative name has no parent to compare, and dropping a final ".." would
        // not give the parent.
        if (parent.size() < 2 || parent.back() == "..") continue;
        parent.pop_back();
        // Only the direct parent counts: with "/w" writable, a denied "/w/.env" warns but
        // "/w/sub/key" does not.
        if (!std::binary_search(writable.begin(), writable.end(), parent)) continue;
        base::log::get("kessa_platform::sandbox")
            ->warn("Sandbox denied path {} lies directly in a writable folder, which is therefore granted entry by "
                   "entry: a file replaced there (an editor's save) becomes unreachable to the sandboxed programs "
                   "and they cannot create new files in it",
                   base::to_utf8_lossy(denied.native()));
    }
}

class ProfileWriter {
public:
    ProfileWriter() { text_.reserve(4096); }

    void raw(std::string_view s) { text_ += s; }
    void line(std::string_view s) {
        text_ += s;
        text_ += '\n';
    }
    // "(" head " (" filter " \"" escaped path "\"))"
    void rule(std::string_view head, std::string_view filter, std::string_view path) {
        text_ += '(';
        text_ += head;
        text_ += " (";
        text_ += filter;
        text_ += " \"";
        text_ += escape_sbpl_path(path);
        text_ += "\"))\n";
    }
    void rule(std::string_view head, std::string_view filter, const fs::path& path) {
        // The explicit view selects the overload above, and the temporary text lives until that
        // call returns.
        rule(head, filter, std::string_view(base::to_utf8_lossy(path.native())));
    }
    // Moves the text out, so it is called once, after the last rule.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace

std::string generate_seatbelt_profile(const SandboxPolicy& policy) {
    warn_about_folders_granted_entry_by_entry(policy);
    ProfileWriter w;
    w.raw(kOpening);
    for (auto p : kSystemPaths) w.rule("allow file-read*", "subpath", p);
    w.line("(allow file-read* (literal \"/\"))");
    w.line("");

    w.line(";; Device and temp paths (read-write)");
    for (auto p : kDeviceAndTempPaths) w.rule("allow file*", "subpath", p);
    w.line("");

    if (!policy.read_only_paths.empty()) {
        w.line(";; Policy read-only paths (dotfiles, toolchains)");
        // A dotted name is literal without a look at the disk. ".bashrc" is literal only if it is
        // a regular file now; otherwise it gets a subpath rule.
        for (const auto& p : policy.read_only_paths)
            w.rule("allow file-read*", dotted_name(p) || is_regular_file_now(p) ? "literal" : "subpath", p);
        w.line("");
    }

    w.line(";; Working directory (read-write)");
    w.rule("allow file*", "subpath", policy.root_dir);
    // Compared by components, so the root is not repeated when it is listed again as, say, "/w/"
    // instead of "/w".
    const auto root = components(policy.root_dir.native());
    for (const auto& p : policy.read_write_paths)
        if (components(p.native()) != root) w.rule("allow file*", "subpath", p);
    w.line("");

    if (!policy.denied_paths.empty()) {
        w.line(";; Denied paths (secrets, credentials) \u2014 overrides allows above");
        // Unlike the read-only list, a dotted name that is a folder now gets subpath, so that its
        // contents are denied too.
        for (const auto& p : policy.denied_paths)
            w.rule("deny file-read* file-write*", dotted_name(p) && !is_directory_now(p) ? "literal" : "subpath", p);
        w.line("");
    }

    if (policy.enforcement == EnforcementLevel::Strict) w.raw(kStrictExec);
    if (!policy.allow_network) w.raw(kNetworkDenied);
    return w.take();
}

}  // namespace kessa::core
