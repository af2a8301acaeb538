/*
 * Pins the sandbox profile text that generate_seatbelt_profile builds from a policy, character by
 * character. An expected profile is the fixed opening followed by sections for read-only paths,
 * the working directory with the writable paths, denied paths, strict execution and network, where
 * a section with nothing to say is left out. The text also depends on the disk, because an
 * existing file and an existing folder get different rules, so the tests create those entries
 * before they generate. Placeholders in the expected text are swapped for the real temporary
 * paths. The last two tests cover escaping and the warning that generation logs as a side effect.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kessa/core/seatbelt_profile.hpp"
#include "log_capture.hpp"
#include "temp_home.hpp"

using namespace kessa;
using core::EnforcementLevel;
using core::SandboxPolicy;
namespace fs = std::filesystem;

namespace {

// Every profile starts with these lines, whatever the policy.
constexpr std::string_view kFixed = R"((version 1)

;; Allow system operations (required for macOS process lifecycle)
(allow process*)
(allow sysctl*)
(allow mach*)
(allow ipc*)
(allow signal)
(allow system*)

;; Deny all file access by default
(deny file*)

;; System paths (read-only)
(allow file-read* (subpath "/"))
(allow file-read* (subpath "/System"))
(allow file-read* (subpath "/Library"))
(allow file-read* (subpath "/usr"))
(allow file-read* (subpath "/bin"))
(allow file-read* (subpath "/sbin"))
(allow file-read* (subpath "/etc"))
(allow file-read* (subpath "/opt"))
(allow file-read* (subpath "/Applications"))
(allow file-read* (subpath "/private/etc"))
(allow file-read* (subpath "/private/var"))
(allow file-read* (literal "/"))

;; Device and temp paths (read-write)
(allow file* (subpath "/dev"))
(allow file* (subpath "/tmp"))
(allow file* (subpath "/private/tmp"))
(allow file* (subpath "/var/folders"))
(allow file* (subpath "/private/var/folders"))

)";

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: with "H/" and a home folder ending in "H/", it would otherwise never end. `from`
// must not be empty, since that matches at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Sets the root alone. The path lists are empty, network is allowed and enforcement is at its
// default, so the profile gets just the working directory section after the fixed opening.
SandboxPolicy bare(fs::path root) {
    SandboxPolicy p;
    p.root_dir = std::move(root);
    return p;
}

}  // namespace

TEST(SeatbeltProfile, DefaultPolicyFollowsTheFileSystem) {
    testing_support::TempHome home;
    // Without the file, a name with a leading dot counts as a folder and gets a subpath rule, as
    // .bash_profile does below.
    std::ofstream(home.path() / ".bashrc") << "";             // an existing dotfile: literal
    // What is on disk outweighs the name. The missing settings-security.xml beside it gets a
    // literal rule because of its extension, while this existing folder gets a subpath rule in
    // spite of it.
    fs::create_directories(home.path() / ".m2/settings.xml");  // a dotted name that is a folder: subpath

    // "H/" stands for the home folder. The denied section must stay behind the allow rules,
    // because it is meant to override them, and the default root "." is written as it is, not made
    // absolute.
    const std::string expected = std::string(kFixed) + replace_all(R"(;; Policy read-only paths (dotfiles, toolchains)
(allow file-read* (subpath "/usr"))
(allow file-read* (subpath "/bin"))
(allow file-read* (subpath "/sbin"))
(allow file-read* (subpath "/etc"))
(allow file-read* (subpath "/usr/local"))
(allow file-read* (subpath "/opt/homebrew"))
(allow file-read* (subpath "/Applications"))
(allow file-read* (literal "H/.bashrc"))
(allow file-read* (subpath "H/.bash_profile"))
(allow file-read* (subpath "H/.bash_logout"))
(allow file-read* (subpath "H/.profile"))
(allow file-read* (subpath "H/.zshrc"))
(allow file-read* (subpath "H/.zshenv"))
(allow file-read* (subpath "H/.zprofile"))
(allow file-read* (subpath "H/.config/fish"))
(allow file-read* (subpath "H/.cargo"))
(allow file-read* (subpath "H/.rustup"))
(allow file-read* (subpath "H/.nvm"))
(allow file-read* (subpath "H/.local"))

;; Working directory (read-write)
(allow file* (subpath "."))
(allow file* (subpath "/dev"))
(allow file* (subpath "/tmp"))
(allow file* (subpath "/private/tmp"))
(allow file* (subpath "H/.claude"))
(allow file* (subpath "H/.config/claude"))
(allow file* (subpath "H/.npm"))

;; Denied paths (secrets, credentials) — overrides allows above
(deny file-read* file-write* (subpath "H/.ssh"))
(deny file-read* file-write* (subpath "H/.gnupg"))
(deny file-read* file-write* (subpath "H/.pgpass"))
(deny file-read* file-write* (subpath "H/.aws"))
(deny file-read* file-write* (subpath "H/.config/gcloud"))
(deny file-read* file-write* (subpath "H/.azure"))
(deny file-read* file-write* (subpath "H/.docker"))
(deny file-read* file-write* (subpath "H/.kube"))
(deny file-read* file-write* (subpath "H/.npmrc"))
(deny file-read* file-write* (subpath "H/.pypirc"))
(deny file-read* file-write* (subpath "H/.gem/credentials"))
(deny file-read* file-write* (subpath "H/.config/pip"))
(deny file-read* file-write* (subpath "H/.m2/settings.xml"))
(deny file-read* file-write* (literal "H/.m2/settings-security.xml"))
(deny file-read* file-write* (literal "H/.gradle/gradle.properties"))
(deny file-read* file-write* (subpath "H/.ivy2/.credentials"))
(deny file-read* file-write* (subpath "H/.sbt/credentials"))
(deny file-read* file-write* (subpath "H/.gem/credentials"))
(deny file-read* file-write* (subpath "H/.env"))
(deny file-read* file-write* (subpath "H/.env.local"))
(deny file-read* file-write* (subpath "H/.env.production"))
(deny file-read* file-write* (subpath "H/.netrc"))
(deny file-read* file-write* (subpath "H/.git-credentials"))
(deny file-read* file-write* (subpath "H/.config/gh"))
(deny file-read* file-write* (literal "H/.terraform.d/credentials.tfrc.json"))
(deny file-read* file-write* (subpath "H/.config/op"))
(deny file-read* file-write* (subpath "H/Library/Keychains"))
(deny file-read* file-write* (subpath "H/Library/Cookies"))
(deny file-read* file-write* (literal "/private/var/db/com.apple.curl.http-cookies"))

)",
                                                                   "H/", home.path().string() + "/");
    // The default policy is disabled, yet it gets a full profile: the generator does not look at
    // that flag, and generate_sandbox_command is what stops for it.
    EXPECT_EQ(core::generate_seatbelt_profile(SandboxPolicy::make_default()), expected);
}

TEST(SeatbeltProfile, PolicyTable) {
    testing_support::TempDir dir;
    const fs::path file = dir.path() / "plain";  // existing regular file without a dot: literal
    std::ofstream(file) << "x";
    const std::string f = file.string();

    struct Case {
        const char* name;
        SandboxPolicy policy;
        std::string sections;  // everything after the fixed opening
    };
    Case cases[] = {
        {"strict without network, root listed among read-write paths",
         [] {
             auto p = bare("/w");
             // "/w/" and "/w//." name the root once written plainly, so they are dropped, and the
             // root appears once, at the front. "/w/x" lies below the root but keeps its own line,
             // and "/dev" is kept although the fixed opening already allows it.
             p.read_write_paths = {"/w/", "/dev", "/w//.", "/w/x"};
             p.enforcement = EnforcementLevel::Strict;
             p.allow_network = false;
             return p;
         }(),
         R"(;; Working directory (read-write)
(allow file* (subpath "/w"))
(allow file* (subpath "/dev"))
(allow file* (subpath "/w/x"))

;; Strict: deny process-exec by default, allowlist system paths
(deny process-exec)
(allow process-exec (subpath "/usr/bin"))
(allow process-exec (subpath "/usr/sbin"))
(allow process-exec (subpath "/bin"))
(allow process-exec (subpath "/sbin"))
(allow process-exec (subpath "/usr/libexec"))
(allow process-exec (subpath "/System"))

;; Network denied (all operations including DNS)
(deny network*)

)"},
        {"permissive gives the enforcing text; empty read-write list",
         [] {
             // A relative root is passed through unchanged. Empty lists leave out their sections
             // together with the headings.
             auto p = bare("rel/dir");
             p.enforcement = EnforcementLevel::Permissive;
             return p;
         }(),
         R"(;; Working directory (read-write)
(allow file* (subpath "rel/dir"))

)"},
        {"quotes, backslashes and parentheses stay in the path",
         [&] {
             auto p = bare("/tmp/a(b);c");
             // None of the first three is expected on disk, so the name decides: "notes.txt" has
             // an extension and is literal, ".a.b" starts with a dot and is a subpath, like the
             // name without a dot. `f` exists as a plain file and is literal even though it has no
             // extension.
             p.read_only_paths = {"/r/q\"uote", "/r/notes.txt", "/r/.a.b", "/", f};
             // Only quotes and backslashes are escaped in the profile. The second entry is the
             // root with a trailing slash, so it gets no line of its own.
             p.read_write_paths = {"/back\\slash\"", "/tmp/a(b);c/"};
             p.denied_paths = {"/d/x(1).key", "/d/\\\"", "/d/.hidden.txt", "/"};
             return p;
         }(),
         R"(;; Policy read-only paths (dotfiles, toolchains)
(allow file-read* (subpath "/r/q\"uote"))
(allow file-read* (literal "/r/notes.txt"))
(allow file-read* (subpath "/r/.a.b"))
(allow file-read* (subpath "/"))
(allow file-read* (literal "F"))

;; Working directory (read-write)
(allow file* (subpath "/tmp/a(b);c"))
(allow file* (subpath "/back\\slash\""))

;; Denied paths (secrets, credentials) — overrides allows above
(deny file-read* file-write* (literal "/d/x(1).key"))
(deny file-read* file-write* (subpath "/d/\\\""))
(deny file-read* file-write* (subpath "/d/.hidden.txt"))
(deny file-read* file-write* (subpath "/"))

)"},
    };
    for (auto& c : cases) {
        // The placeholder is replaced together with its quotes, so no other letter F in the text
        // can be hit.
        EXPECT_EQ(core::generate_seatbelt_profile(c.policy), std::string(kFixed) + replace_all(c.sections, "\"F\"", "\"" + f + "\""))
            << c.name;
    }
    // Index 1 is the permissive case, so a new case must not be put before it. Changing just the
    // level has to leave the text the same.
    auto enforcing = cases[1].policy;
    enforcing.enforcement = EnforcementLevel::Enforcing;
    EXPECT_EQ(core::generate_seatbelt_profile(enforcing), core::generate_seatbelt_profile(cases[1].policy));
}

// Quotes and backslashes each gain one backslash and nothing else changes. A quote that already
// follows a backslash shows why the two must not be replaced one after the other: escaping quotes
// first and then doubling backslashes would turn \" into four backslashes and a bare quote,
// instead of three backslashes and a quote.
TEST(SeatbeltProfile, EscapingNeverChangesThePath) {
    testing_support::LogCapture log;
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"/plain/path", "/plain/path"},
        {"/tmp/a(b);c", "/tmp/a(b);c"},
        {R"(/a"b)", R"(/a\"b)"},
        {R"(/a\b)", R"(/a\\b)"},
        {R"(/a\"b)", R"(/a\\\"b)"},
        {R"(\)", R"(\\)"},
        {"", ""},
    };
    for (auto c : cases) EXPECT_EQ(core::escape_sbpl_path(c.in), c.out) << c.in;
    EXPECT_TRUE(log.records().empty());
}

// A warning is due when the parent of a denied path is itself the root or a listed writable
// folder. "/w/.env" has the parent "/w" and is reported; "/w/sub/key.pem" has "/w/sub", which is
// not listed, and is not. Paths are compared in plain form but reported as the policy wrote them,
// so "/w//.env/" keeps its slashes. A folder listed twice gives one warning, and denying the
// writable folder "/rw" itself gives none.
TEST(SeatbeltProfile, WarnsOfADeniedPathDirectlyInAWritableFolder) {
    struct Case {
        const char* name;
        fs::path root;
        std::vector<fs::path> read_write, denied;
        std::vector<std::string> warned;
    } cases[] = {
        {"a file in the root", "/w", {}, {"/w/.env", "/w/sub/key.pem", "/elsewhere/x"}, {"/w/.env"}},
        {"written otherwise", "/w/", {}, {"/w//.env/", "/w/./id"}, {"/w//.env/", "/w/./id"}},
        {"in a read-write folder", "/w", {"/rw", "/rw/"}, {"/rw/secret", "/rw"}, {"/rw/secret"}},
        {"nothing writable holds one", "/w", {"/rw"}, {"/w/a/b", "/", "/rw/..", "relative"}, {}},
    };
    for (const auto& c : cases) {
        SandboxPolicy p = bare(c.root);
        p.read_write_paths = c.read_write;
        p.denied_paths = c.denied;
        // A new capture for each case keeps the warnings of one case out of the next.
        testing_support::LogCapture log;
        // The returned text is not needed here; the call is made for what it logs.
        core::generate_seatbelt_profile(p);
        std::vector<std::string> warned;
        for (const auto& r : log.records()) {
            EXPECT_EQ(r.level, spdlog::level::warn) << c.name;
            EXPECT_NE(r.message.find("granted entry by entry"), std::string::npos) << r.message;
            // Cuts the path out of the message. sizeof counts the closing null, so minus 1 leaves
            // the 20 characters of the prefix; for "/w/.env" the text " lies directly" starts at
            // 27, and 27 - 20 gives its 7 characters.
            warned.push_back(r.message.substr(sizeof("Sandbox denied path ") - 1,
                                              r.message.find(" lies directly") - (sizeof("Sandbox denied path ") - 1)));
        }
        // Comparing whole lists fixes the number and the order of the warnings, which follow the
        // order of the denied paths.
        EXPECT_EQ(warned, c.warned) << c.name;
    }
}
