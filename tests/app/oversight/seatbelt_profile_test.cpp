// The application's profile text, byte for byte, and the launcher's reading of it.
#include <gtest/gtest.h>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/controller/seatbelt_profile.hpp"
#include "kessa/sandbox/profile.hpp"

namespace {

using namespace kessa;
using app::controller::EnforcementLevelDTO;
using app::controller::SandboxInfoDTO;
using app::controller::generateSeatbeltProfile;

// What every profile opens with, up to the empty line before the read-only rules.
constexpr std::string_view kHead = R"((version 1)

(allow process*)
(allow sysctl*)
(allow mach*)
(allow ipc*)
(allow signal)
(allow system*)

(deny file*)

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
(allow file-read-metadata (literal "/Users"))
(allow file-read-metadata (literal "/var"))
(allow file-read-metadata (literal "/home"))
(allow file-read-metadata (literal "/private"))

(allow file* (subpath "/dev"))
(allow file* (subpath "/tmp"))
(allow file* (subpath "/private/tmp"))
(allow file* (subpath "/var/folders"))
(allow file* (subpath "/private/var/folders"))

)";

// Strict enforcement's lines: only programs from the system folders start.
constexpr std::string_view kStrictTail = R"((deny process-exec)
(allow process-exec (subpath "/usr/bin"))
(allow process-exec (subpath "/usr/sbin"))
(allow process-exec (subpath "/usr/libexec"))
(allow process-exec (subpath "/bin"))
(allow process-exec (subpath "/sbin"))
(allow process-exec (subpath "/System"))
)";

SandboxInfoDTO policy(std::string root, std::vector<std::string> readOnly, std::vector<std::string> readWrite,
                      std::vector<std::string> denied, EnforcementLevelDTO enforcement = EnforcementLevelDTO::enforcing,
                      bool network = true) {
    SandboxInfoDTO p;
    p.enabled = true;
    p.rootDir = std::move(root);
    p.readOnlyPaths = std::move(readOnly);
    p.readWritePaths = std::move(readWrite);
    p.deniedPaths = std::move(denied);
    p.enforcement = enforcement;
    p.allowNetwork = network;
    return p;
}

struct Case {
    const char* name;
    SandboxInfoDTO policy;
    std::string tail;  // after kHead
};

const Case kCases[] = {
    {"root in the read-write list gives one rule; empty lists keep their empty lines",
     policy("/w", {}, {"/w"}, {}),
     "\n"
     "(allow file* (subpath \"/w\"))\n"
     "\n"},
    {"permissive with the network gives the same text", policy("/w", {}, {"/w"}, {}, EnforcementLevelDTO::permissive),
     "\n"
     "(allow file* (subpath \"/w\"))\n"
     "\n"},
    {"a root missing from the read-write list still comes first", policy("/w", {}, {"/x", "/y/"}, {}),
     "\n"
     "(allow file* (subpath \"/w\"))\n"
     "(allow file* (subpath \"/x\"))\n"
     "(allow file* (subpath \"/y/\"))\n"
     "\n"},
    {"read-only files and folders told apart by the last name only; denied paths all whole",
     policy("/w", {"/a/b.txt", "/a/.hidden.txt", "/a/dir", "/a/c.d/", "/"}, {"/w", "/a/b.txt"},
            {"/s/key.pem", "/s/.env.local", "/s/dir.d//"}),
     "(allow file-read* (literal \"/a/b.txt\"))\n"
     "(allow file-read* (subpath \"/a/.hidden.txt\"))\n"
     "(allow file-read* (subpath \"/a/dir\"))\n"
     "(allow file-read* (literal \"/a/c.d/\"))\n"
     "(allow file-read* (subpath \"/\"))\n"
     "\n"
     "(allow file* (subpath \"/w\"))\n"
     "(allow file* (subpath \"/a/b.txt\"))\n"
     "\n"
     "(deny file-read* file-write* (subpath \"/s/key.pem\"))\n"
     "(deny file-read* file-write* (subpath \"/s/.env.local\"))\n"
     "(deny file-read* file-write* (subpath \"/s/dir.d//\"))\n"},
    {"quotes and backslashes escaped in every kind of rule",
     policy(R"(/r"o\t)", {R"(/q"uote)", R"(/f"i\le.md)"}, {R"(/r"o\t)", R"(/b\ack)"}, {R"(/s"e\c.txt)", R"(/d"ir)"}),
     R"((allow file-read* (subpath "/q\"uote"))
(allow file-read* (literal "/f\"i\\le.md"))

(allow file* (subpath "/r\"o\\t"))
(allow file* (subpath "/b\\ack"))

(deny file-read* file-write* (subpath "/s\"e\\c.txt"))
(deny file-read* file-write* (subpath "/d\"ir"))
)"},
    {"strict without network ends with the exec rules then the network deny",
     policy("/w", {"/ro"}, {"/w"}, {"/d"}, EnforcementLevelDTO::strict, false),
     R"((allow file-read* (subpath "/ro"))

(allow file* (subpath "/w"))

(deny file-read* file-write* (subpath "/d"))

)" + std::string(kStrictTail) +
         "\n(deny network*)\n"},
    {"strict with network", policy("/w", {}, {"/w"}, {}, EnforcementLevelDTO::strict),
     R"(
(allow file* (subpath "/w"))


)" + std::string(kStrictTail)},
    {"enforcing without network", policy("/w", {}, {"/w"}, {}, EnforcementLevelDTO::enforcing, false),
     R"(
(allow file* (subpath "/w"))


(deny network*)
)"},
    {"an empty root, as an empty queue-working-dir gives", policy("", {}, {""}, {}),
     "\n"
     "(allow file* (subpath \"\"))\n"
     "\n"},
    {"the default lists under a home folder with a dot in its name",
     app::controller::defaultWorkspacePolicy("/home/jo.doe/proj", "/home/jo.doe"),
     R"((allow file-read* (subpath "/usr"))
(allow file-read* (subpath "/bin"))
(allow file-read* (subpath "/sbin"))
(allow file-read* (subpath "/etc"))
(allow file-read* (subpath "/opt"))
(allow file-read* (literal "/home/jo.doe"))
(allow file-read* (subpath "/home/jo.doe/.bashrc"))
(allow file-read* (subpath "/home/jo.doe/.bash_profile"))
(allow file-read* (subpath "/home/jo.doe/.bash_logout"))
(allow file-read* (subpath "/home/jo.doe/.zshrc"))
(allow file-read* (subpath "/home/jo.doe/.zshenv"))
(allow file-read* (subpath "/home/jo.doe/.zprofile"))
(allow file-read* (subpath "/home/jo.doe/.profile"))
(allow file-read* (subpath "/home/jo.doe/.gitconfig"))
(allow file-read* (subpath "/home/jo.doe/.cargo"))
(allow file-read* (subpath "/home/jo.doe/.rustup"))
(allow file-read* (subpath "/home/jo.doe/.nvm"))
(allow file-read* (subpath "/home/jo.doe/.local"))

(allow file* (subpath "/home/jo.doe/proj"))
(allow file* (subpath "/dev"))
(allow file* (subpath "/tmp"))
(allow file* (subpath "/private/tmp"))
(allow file* (subpath "/home/jo.doe/.config"))
(allow file* (subpath "/home/jo.doe/.cache"))
(allow file* (subpath "/home/jo.doe/.claude"))
(allow file* (subpath "/home/jo.doe/.claude.json"))
(allow file* (subpath "/home/jo.doe/.codex"))

(deny file-read* file-write* (subpath "/home/jo.doe/.ssh"))
(deny file-read* file-write* (subpath "/home/jo.doe/.gnupg"))
(deny file-read* file-write* (subpath "/home/jo.doe/.pgpass"))
(deny file-read* file-write* (subpath "/home/jo.doe/.aws"))
(deny file-read* file-write* (subpath "/home/jo.doe/.config/gcloud"))
(deny file-read* file-write* (subpath "/home/jo.doe/.azure"))
(deny file-read* file-write* (subpath "/home/jo.doe/.docker"))
(deny file-read* file-write* (subpath "/home/jo.doe/.kube"))
(deny file-read* file-write* (subpath "/home/jo.doe/.npmrc"))
(deny file-read* file-write* (subpath "/home/jo.doe/.pypirc"))
(deny file-read* file-write* (subpath "/home/jo.doe/.gem/credentials"))
(deny file-read* file-write* (subpath "/home/jo.doe/.config/pip"))
(deny file-read* file-write* (subpath "/home/jo.doe/.m2/settings.xml"))
(deny file-read* file-write* (subpath "/home/jo.doe/.m2/settings-security.xml"))
(deny file-read* file-write* (subpath "/home/jo.doe/.gradle/gradle.properties"))
(deny file-read* file-write* (subpath "/home/jo.doe/.ivy2/.credentials"))
(deny file-read* file-write* (subpath "/home/jo.doe/.sbt/credentials"))
(deny file-read* file-write* (subpath "/home/jo.doe/.env"))
(deny file-read* file-write* (subpath "/home/jo.doe/.env.local"))
(deny file-read* file-write* (subpath "/home/jo.doe/.env.production"))
(deny file-read* file-write* (subpath "/home/jo.doe/.netrc"))
(deny file-read* file-write* (subpath "/home/jo.doe/.git-credentials"))
(deny file-read* file-write* (subpath "/home/jo.doe/.config/gh"))
(deny file-read* file-write* (subpath "/home/jo.doe/.terraform.d/credentials.tfrc.json"))
(deny file-read* file-write* (subpath "/home/jo.doe/.config/op"))
(deny file-read* file-write* (subpath "/home/jo.doe/Library/Keychains"))
(deny file-read* file-write* (subpath "/home/jo.doe/Library/Cookies"))
)"},
};

TEST(SeatbeltProfile, GoldenTexts) {
    for (const auto& c : kCases)
        EXPECT_EQ(generateSeatbeltProfile(c.policy), std::string(kHead) + c.tail) << c.name;
}

TEST(SeatbeltProfile, TheLauncherReadsEveryTextBackToTheSamePaths) {
    using sandbox::Filter;
    for (const auto& c : kCases) {
        auto parsed = sandbox::parse_profile(generateSeatbeltProfile(c.policy));
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
        // 6 system operations, the blanket deny, 11 system reads, 4 metadata reads, 5 scratch folders.
        const auto& rules = parsed->rules;
        std::size_t at = 6 + 1 + 11 + 4 + 5;
        EXPECT_EQ(rules[21].filters, (std::vector<Filter>{{Filter::Kind::Literal, "/private"}})) << c.name;
        for (const auto& path : c.policy.readOnlyPaths) EXPECT_EQ(rules[at++].filters.at(0).path, path) << c.name;
        EXPECT_EQ(rules[at++].filters.at(0), (Filter{Filter::Kind::Subpath, c.policy.rootDir})) << c.name;
        for (const auto& path : c.policy.readWritePaths) {
            if (path != c.policy.rootDir) {
                EXPECT_EQ(rules[at++].filters.at(0).path, path) << c.name;
            }
        }
        for (const auto& path : c.policy.deniedPaths) {
            EXPECT_EQ(rules[at].action, sandbox::Action::Deny) << c.name;
            EXPECT_EQ(rules[at++].filters.at(0).path, path) << c.name;
        }
        const std::size_t tail = (c.policy.enforcement == EnforcementLevelDTO::strict ? 7 : 0) + (c.policy.allowNetwork ? 0 : 1);
        EXPECT_EQ(rules.size(), at + tail) << c.name;
    }
}

}  // namespace
