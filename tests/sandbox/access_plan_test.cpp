#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "kessa/sandbox/access_plan.hpp"
#include "temp_home.hpp"

using namespace kessa;
using namespace kessa::sandbox;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kRead = kReadFiles | kListDirs;
constexpr unsigned kReadWrite = kRead | kWriteFiles | kChangeDirs;

Profile parse(const std::string& text) {
    auto p = parse_profile(text);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return p.ok() ? *p : Profile{};
}

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// The grants beneath `dir`, by path relative to it.
std::map<std::string, unsigned> grants_within(const AccessPlan& plan, const fs::path& dir) {
    std::map<std::string, unsigned> out;
    for (const auto& [path, access] : plan.grants) {
        auto rel = path.lexically_relative(dir);
        if (!rel.empty() && *rel.begin() != "..") out[rel.string()] = access;
    }
    return out;
}

}  // namespace

TEST(AccessPlan, CarvesDeniedPathsOutOfAllowedFolders) {
    testing_support::TempDir tmp;
    const fs::path d = fs::canonical(tmp.path());
    for (const char* f : {"allowed/a.txt", "allowed/sub/b", "allowed/secret/k", "allowed/key.pem", "allowed/deep/x/secret.txt",
                          "allowed/deep/x/y", "rw/f", "lit.txt", "litdir/z", "elsewhere/e"})
        touch(d / f);
    fs::create_directory_symlink(d / "elsewhere", d / "allowed/link");
    const std::string D = d.string();

    auto plan = plan_access(parse("(version 1)\n(deny file*)\n"
                                  "(allow file-read* (subpath \"" + D + "/allowed\"))\n"
                                  "(allow file* (subpath \"" + D + "/rw/\"))\n"
                                  "(allow file-read* (literal \"" + D + "/lit.txt\"))\n"
                                  "(allow file-read* (literal \"" + D + "/litdir\"))\n"
                                  "(deny file-read* file-write* (subpath \"" + D + "/allowed/secret\"))\n"
                                  "(deny file-read* file-write* (literal \"" + D + "/allowed/key.pem\"))\n"
                                  "(deny file-read* (literal \"" + D + "/allowed/deep/x/secret.txt\"))\n"
                                  "(deny file-read* (subpath \"" + D + "/allowed/not-yet\"))\n"));

    const std::map<std::string, unsigned> expected = {
        {"allowed", kListDirs},  // holds denied entries: listed, its other entries granted one by one
        {"allowed/a.txt", kRead},
        {"allowed/sub", kRead},
        {"allowed/deep", kListDirs},
        {"allowed/deep/x", kListDirs},
        {"allowed/deep/x/y", kRead},
        {"rw", kReadWrite},
        {"lit.txt", kRead},
    };
    EXPECT_EQ(grants_within(plan, d), expected);
    EXPECT_EQ(plan.restricted, kReadWrite);
    EXPECT_FALSE(plan.deny_network);
}

TEST(AccessPlan, LastMatchingRuleWins) {
    testing_support::TempDir tmp;
    const fs::path d = fs::canonical(tmp.path());
    for (const char* f : {"x/y/f", "x/z/f", "n/f"}) touch(d / f);
    const std::string D = d.string();

    auto plan = plan_access(parse("(version 1)\n(deny file*)\n"
                                  "(deny file-read* (subpath \"" + D + "/x\"))\n"
                                  "(allow file-read* (subpath \"" + D + "/x/y\"))\n"
                                  "(allow file-read* (subpath \"" + D + "/n\"))\n"
                                  "(deny file-read* (subpath \"" + D + "/n\"))\n"
                                  "(deny network*)\n(allow network*)\n(deny network*)\n"));
    EXPECT_EQ(grants_within(plan, d), (std::map<std::string, unsigned>{{"x/y", kRead}}));
    EXPECT_EQ(plan.restricted, kReadWrite);  // writing is denied everywhere: no write grant at all
    EXPECT_TRUE(plan.deny_network);
}

TEST(AccessPlan, UnrestrictedKindsNeedNoGrant) {
    auto plan = plan_access(parse("(version 1)\n(allow process*)\n(allow file*)\n(deny network*)\n(allow network*)\n"));
    EXPECT_EQ(plan.restricted, 0u);
    EXPECT_TRUE(plan.grants.empty());
    EXPECT_FALSE(plan.deny_network);
}

TEST(AccessPlan, LinuxEssentialsYieldToTheProfilesOwnDenies) {
    auto profile = with_linux_essentials(parse("(version 1)\n(allow process*)\n(deny process-exec)\n"
                                               "(deny file*)\n(deny file-read* (subpath \"/usr/lib\"))\n"));
    ASSERT_EQ(profile.rules.size(), 6u);
    EXPECT_TRUE(profile.rules[2].names(Operation::ProcessExec));  // the dynamic loader, after the blanket deny
    EXPECT_TRUE(profile.rules[4].names(Operation::FileRead));     // library folders, after (deny file*)
    EXPECT_EQ(profile.rules[5].line, 5);

    auto plan = plan_access(profile);
    EXPECT_EQ(plan.restricted, kRead | kWriteFiles | kChangeDirs | kExecute);
    EXPECT_EQ(plan.grants.count("/usr/lib"), 0u);
    EXPECT_EQ(plan.grants.at("/etc/ld.so.cache"), kRead);
    EXPECT_EQ(plan.grants.at("/proc"), kRead);  // every process's own /proc/self
    for (const char* loader : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"})
        if (fs::exists(loader)) {
            EXPECT_EQ(plan.grants.at(fs::canonical(loader)), kExecute);
        }

    // A profile that lets everything run names no loader: only the reading is added.
    EXPECT_EQ(with_linux_essentials(parse("(version 1)\n(allow process*)\n(deny file*)\n")).rules.size(), 3u);
}

// A deny a mount can enforce in place: a path that exists, reached through no link, that no later
// rule opens again at or beneath it; denied writing it is bound read-only, denied everything a
// file is masked and a folder emptied. What lies in an emptied folder needs no pin of its own.
TEST(AccessPlan, PinsAreChosenOnlyWhereAMountEnforcesTheSameRule) {
    testing_support::TempDir tmp;
    const fs::path d = fs::canonical(tmp.path());
    for (const char* f : {"ro/f", "rofile", "secret.txt", "secretdir/k", "secretdir/key.pem", "reopened/sub/f",
                          "reread/sub/f", "litdir/f", "target/f"})
        touch(d / f);
    fs::create_directory_symlink(d / "target", d / "link");
    const std::string D = d.string();
    const Pins pins = choose_pins(parse("(version 1)\n(deny file*)\n(allow file* (subpath \"" + D + "\"))\n"
                                        "(deny file-write* (subpath \"" + D + "/ro\"))\n"
                                        "(deny file-write* (subpath \"" + D + "/rofile\"))\n"
                                        "(deny file-read* file-write* (subpath \"" + D + "/secret.txt\"))\n"
                                        "(deny file-read* file-write* (subpath \"" + D + "/secretdir\"))\n"
                                        "(deny file-write* (subpath \"" + D + "/secretdir\"))\n"
                                        "(deny file-read* file-write* (subpath \"" + D + "/secretdir/key.pem\"))\n"
                                        "(deny file-write* (subpath \"" + D + "/reopened\"))\n"
                                        "(allow file-write* (subpath \"" + D + "/reopened/sub\"))\n"
                                        "(deny file-read* file-write* (subpath \"" + D + "/reread\"))\n"
                                        "(allow file-read* (subpath \"" + D + "/reread/sub\"))\n"
                                        "(deny file-write* (literal \"" + D + "/litdir\"))\n"
                                        "(deny file-read* file-write* (literal \"" + D + "/litdir\"))\n"
                                        "(deny file-write* (subpath \"" + D + "/link\"))\n"
                                        "(deny file-read* file-write* (subpath \"" + D + "/link\"))\n"
                                        "(deny file-write* (subpath \"" + D + "/missing\"))\n"
                                        "(deny file-read* file-write* (subpath \"" + D + "/missing-dir\"))\n"
                                        "(deny file-read* (subpath \"" + D + "/readonly-denied\"))\n"));
    EXPECT_EQ(pins.read_only, (std::set<fs::path>{d / "ro", d / "rofile"}));
    EXPECT_EQ(pins.masked, (std::set<fs::path>{d / "secret.txt"}));
    EXPECT_EQ(pins.emptied, (std::set<fs::path>{d / "secretdir"}));
}

// An emptied folder spares the folder around it the carving, and the rules beneath it are moot.
TEST(AccessPlan, AnEmptiedFolderNeedsNoCarving) {
    testing_support::TempDir tmp;
    const fs::path d = fs::canonical(tmp.path());
    for (const char* f : {"rw/secrets/k", "rw/secrets/inner/x", "rw/top"}) touch(d / f);
    const std::string D = d.string();
    const Profile profile = parse("(version 1)\n(deny file*)\n(allow file* (subpath \"" + D + "/rw\"))\n"
                                  "(deny file-read* file-write* (subpath \"" + D + "/rw/secrets\"))\n"
                                  "(deny file-write* (subpath \"" + D + "/rw/secrets/inner\"))\n");
    // Without the pin the folder is carved: listed, not written, and its other entries granted one by one.
    EXPECT_EQ(grants_within(plan_access(profile), d),
              (std::map<std::string, unsigned>{{"rw", kListDirs}, {"rw/top", kReadWrite}}));

    EXPECT_EQ(grants_within(plan_access(profile, Pins{{}, {}, {d / "rw/secrets"}}), d),
              (std::map<std::string, unsigned>{{"rw", kReadWrite}}));
}

// Pinned paths leave their folders whole; only the folders above a pinned path's own folder may
// not lose their folders (which would take the pin away with them to be made again).
TEST(AccessPlan, PinnedPathsNeedNoCarvingButTheirFoldersStayPut) {
    testing_support::TempDir tmp;
    const fs::path d = fs::canonical(tmp.path());
    for (const char* f : {"rw/a/b/locked", "rw/a/other", "rw/c/f", "rw/top"}) touch(d / f);
    const std::string D = d.string();
    const Profile profile = parse("(version 1)\n(deny file*)\n(allow file* (subpath \"" + D + "/rw\"))\n"
                                  "(deny file-write* (subpath \"" + D + "/rw/a/b/locked\"))\n");
    constexpr unsigned kWrite = kWriteFiles | kChangeDirs;
    // Without the pin the locked file's folders are carved: none of them gains a name.
    EXPECT_EQ(grants_within(plan_access(profile), d / "rw"),
              (std::map<std::string, unsigned>{{".", kRead}, {"a/other", kWrite}, {"c", kWrite}, {"top", kWrite}}));

    const auto plan = plan_access(profile, Pins{{d / "rw/a/b/locked"}, {}, {}});
    EXPECT_EQ(grants_within(plan, d / "rw"),
              (std::map<std::string, unsigned>{
                  {".", kRead | (kWrite & ~kRemoveDirs)},  // "a" stays where it is
                  {"a", kWrite & ~kRemoveDirs},            // and "b" where it is
                  {"a/b", kWrite},
                  {"a/other", kWrite},
                  {"c", kWrite},
                  {"top", kWrite}}));
}
