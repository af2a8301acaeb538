/*
 * Supplies the default sandbox policy, narrows it to a working folder, and converts policies to
 * and from JSON. The path lists are plain data here: nothing is looked up on disk, and whether a
 * path is a file or a folder is decided when the profile is written. The environment marks for a
 * confined process also come from here, and the launch command adds its own entries to them.
 */
#include "kessa/core/sandbox_policy.hpp"

#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/core/sandbox_env.hpp"

namespace kessa::core {
namespace fs = std::filesystem;
using base::json::OrderedJson;

namespace {

// Without a known home folder the lists still get absolute paths, which keeps them from turning
// into paths relative to the current folder.
fs::path home() { return base::paths::home_dir().value_or("/home/nobody"); }

// The names must be relative: joining an absolute one with operator/ would drop the home folder.
std::vector<fs::path> home_relative(const fs::path& h, std::initializer_list<const char*> names) {
    std::vector<fs::path> out;
    for (const char* n : names) out.push_back(h / n);
    return out;
}

void append(std::vector<fs::path>& to, const std::vector<fs::path>& more) { to.insert(to.end(), more.begin(), more.end()); }

// Indexed by the numeric value of EnforcementLevel, both when writing and when reading, so the
// order here must follow the enum. Reordering either one alone would change the meaning of saved
// policies.
constexpr std::string_view kEnforcementNames[] = {"permissive", "enforcing", "strict"};

OrderedJson paths_json(const std::vector<fs::path>& paths) {
    OrderedJson a = OrderedJson::array();
    for (const auto& p : paths) a.push_back(base::to_utf8_lossy(p.native()));
    return a;
}

// An unset limit is written as null and not left out, so the key is present in each saved policy
// and 0 remains a real value.
OrderedJson limit_json(const std::optional<std::uint64_t>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// Goes through strings, then replaces whatever the list held: defaults already in the output do
// not mix with the decoded paths.
void decode_paths(const base::json::Value& v, std::vector<fs::path>& out) {
    std::vector<std::string> texts;
    decode(v, texts);
    out.assign(texts.begin(), texts.end());
}

}  // namespace

std::vector<fs::path> default_read_write_paths() {
    std::vector<fs::path> out = {"/dev", "/tmp", "/private/tmp"};
    append(out, home_relative(home(), {".claude", ".config/claude", ".npm"}));
    return out;
}

SandboxPolicy SandboxPolicy::make_default() {
    const fs::path h = home();
    SandboxPolicy p;
    // These are starting values for a policy's own lists; the profile writer adds its fixed system
    // and device paths separately.
    p.read_only_paths = {"/usr", "/bin", "/sbin", "/etc", "/usr/local", "/opt/homebrew", "/Applications"};
    append(p.read_only_paths, home_relative(h, {".bashrc", ".bash_profile", ".bash_logout", ".profile", ".zshrc",
                                                ".zshenv", ".zprofile", ".config/fish", ".cargo", ".rustup", ".nvm",
                                                ".local"}));
    p.read_write_paths = default_read_write_paths();
    // ".gem/credentials" stands twice: the list is kept as it has always been, duplicates included.
    // Not the agents' login files (claude's ".claude/.credentials.json"): a confined agent must read
    // and refresh its user's sign-in.
    p.denied_paths = home_relative(
        h, {".ssh", ".gnupg", ".pgpass", ".aws", ".config/gcloud", ".azure", ".docker", ".kube", ".npmrc", ".pypirc",
            ".gem/credentials", ".config/pip", ".m2/settings.xml", ".m2/settings-security.xml",
            ".gradle/gradle.properties", ".ivy2/.credentials", ".sbt/credentials", ".gem/credentials", ".env",
            ".env.local", ".env.production", ".netrc", ".git-credentials", ".config/gh",
            ".terraform.d/credentials.tfrc.json", ".config/op", "Library/Keychains",
            "Library/Cookies"});
    // Lies outside the home folder, so it is added on its own.
    p.denied_paths.push_back("/private/var/db/com.apple.curl.http-cookies");
    return p;
}

// The root is stored twice, as root_dir and among the writable paths. The profile writer compares
// the two and writes a single rule for it.
SandboxPolicy SandboxPolicy::confined_to(const fs::path& root) {
    SandboxPolicy p = make_default();
    p.enabled = true;
    p.root_dir = root;
    p.read_write_paths.push_back(root);
    return p;
}

std::vector<std::pair<std::string, std::string>> SandboxPolicy::env_vars() const {
    std::vector<std::pair<std::string, std::string>> out;
    // A disabled policy sets no marks at all, so a process started without confinement is not told
    // that it is in a sandbox.
    if (!enabled) return out;
    out.emplace_back(sandbox_env::kSandbox, "1");
    out.emplace_back(sandbox_env::kRoot, base::to_utf8_lossy(root_dir.native()));
    // Only Strict is marked here; the Permissive mark is added by generate_sandbox_command.
    if (enforcement == EnforcementLevel::Strict) out.emplace_back(sandbox_env::kStrict, "1");
    return out;
}

std::string_view to_string(EnforcementLevel level) { return kEnforcementNames[static_cast<int>(level)]; }

// Keys are written in the same order as decode below lists them; a new field belongs in both.
OrderedJson to_json(const SandboxPolicy& p) {
    OrderedJson o;
    o["enabled"] = p.enabled;
    o["root_dir"] = base::to_utf8_lossy(p.root_dir.native());
    o["read_only_paths"] = paths_json(p.read_only_paths);
    o["read_write_paths"] = paths_json(p.read_write_paths);
    o["denied_paths"] = paths_json(p.denied_paths);
    o["allow_network"] = p.allow_network;
    o["max_open_files"] = limit_json(p.max_open_files);
    o["max_write_bytes"] = limit_json(p.max_write_bytes);
    o["cpu_time_limit"] = limit_json(p.cpu_time_limit);
    o["enforcement"] = to_string(p.enforcement);
    return o;
}

void decode(const base::json::Value& v, EnforcementLevel& out) {
    out = static_cast<EnforcementLevel>(base::json::decode_variant(v, kEnforcementNames));
}

void decode(const base::json::Value& v, SandboxPolicy& out) {
    // The root is decoded as text and stored only after the whole record has been read. If reading
    // throws, root_dir keeps its old value, though other fields may already have changed.
    std::string root;
    base::json::RecordReader("SandboxPolicy")
        .required("enabled", out.enabled)
        .custom("root_dir", true, [&](const base::json::Value& x) { decode(x, root); })
        .custom("read_only_paths", true, [&](const base::json::Value& x) { decode_paths(x, out.read_only_paths); })
        .custom("read_write_paths", true, [&](const base::json::Value& x) { decode_paths(x, out.read_write_paths); })
        .custom("denied_paths", true, [&](const base::json::Value& x) { decode_paths(x, out.denied_paths); })
        .required("allow_network", out.allow_network)
        .defaulted("max_open_files", out.max_open_files)
        .defaulted("max_write_bytes", out.max_write_bytes)
        .defaulted("cpu_time_limit", out.cpu_time_limit)
        .required("enforcement", out.enforcement)
        .read(v);
    out.root_dir = root;
}

}  // namespace kessa::core
