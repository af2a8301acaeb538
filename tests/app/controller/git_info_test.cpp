/*
 * Checks how a folder's branch name and dirty flag are obtained from git. Real repositories supply
 * the outcomes in the table, where each folder is first asked for alone and then all of them
 * together, with the same answers expected. Scripts in place of git note each run, which shows
 * when a command is skipped and when a refresh over several folders stops early. A folder that git
 * cannot answer for gives an empty GitInfo rather than an error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "git_repo.hpp"
#include "kessa/app/controller/git_info.hpp"
#include "temp_home.hpp"

using namespace kessa::app::controller;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const GitInfo kNone{};
GitInfo on(const std::string& branch, bool dirty) { return GitInfo{branch, dirty}; }

}  // namespace

TEST(GitInfo, OfRealFolders) {
    struct Case {
        const char* name;
        // The maker returns the folder to ask about and puts its temporary directory into the list
        // it is given, which keeps the directory on disk after the maker returns.
        std::function<std::string(std::vector<std::unique_ptr<TempDir>>&)> make;
        GitInfo expected;
    };
    auto repo = [](std::vector<std::unique_ptr<TempDir>>& keep, std::function<void(GitRepo&)> change) {
        auto r = std::make_unique<GitRepo>();
        change(*r);
        // Copied out before the move below, which leaves r empty.
        std::string dir = r->dir();
        keep.push_back(std::move(r));
        return dir;
    };
    const Case cases[] = {
        {"no repository",
         [](auto& keep) {
             keep.push_back(std::make_unique<TempDir>());
             return keep.back()->path().string();
         },
         kNone},
        {"deleted folder",
         [](auto&) {
             // Destroyed on return, so the path handed back names a folder that no longer exists.
             TempDir gone;
             return gone.path().string();
         },
         kNone},
        {"clean", [&](auto& keep) { return repo(keep, [](GitRepo&) {}); }, on("main", false)},
        {"untracked file",
         [&](auto& keep) { return repo(keep, [](GitRepo& r) { write_file(r.path() / "new.txt", "x"); }); },
         on("main", true)},
        {"modified file",
         [&](auto& keep) { return repo(keep, [](GitRepo& r) { write_file(r.path() / "tracked.txt", "two\n"); }); },
         on("main", true)},
        {"subfolder of a work tree",
         [&](auto& keep) {
             // Git does not track empty directories, so the new subfolder leaves the work tree
             // clean.
             return repo(keep, [](GitRepo& r) { fs::create_directories(r.path() / "sub"); }) + "/sub";
         },
         on("main", false)},
        {"detached head",
         [&](auto& keep) {
             // Without a branch, git's abbreviated name for the current commit is the word HEAD,
             // which then stands as the branch.
             return repo(keep, [](GitRepo& r) { r.git({"checkout", "-q", "--detach"}); });
         },
         on("HEAD", false)},
        {"browser address", [](auto&) { return std::string("https://example.com/"); }, kNone},
    };
    // Has to live until the request for all folders at the end, which needs the directories still
    // in place.
    std::vector<std::unique_ptr<TempDir>> keep;
    std::set<std::string> folders;
    std::map<std::string, GitInfo> expected;
    for (const Case& c : cases) {
        const std::string folder = c.make(keep);
        folders.insert(folder);
        expected[folder] = c.expected;
        EXPECT_EQ(gitInfoFor(GitRunner{}, folder), c.expected) << c.name;
    }
    // All at once, as a refresh asks: the failing ones do not stop the rest.
    EXPECT_EQ(gitInfoForAll(GitRunner{}, folders), expected);
}

TEST(GitInfo, StatusRunsOnlyWhenABranchWasFound) {
    // Notes its arguments in a file beside the script and fails only for rev-parse. A status run
    // would succeed and leave a second line in that file.
    FakeGit fake(R"(echo "$*" >> "$(dirname "$0")/runs"; case "$*" in *rev-parse*) exit 128;; esac)");
    TempDir folder;
    EXPECT_EQ(gitInfoFor(GitRunner{fake.executable()}, folder.path().string()), kNone);
    EXPECT_EQ(fake.read("runs"), "--no-pager -c core.fsmonitor=false -c core.untrackedCache=false -c core.quotepath=off "
                                 "-c color.ui=never rev-parse --abbrev-ref HEAD\n");
}

TEST(GitInfo, StopsBeforeTheNextFolderWhenNobodyWaits) {
    // Notes the folder it runs in and fails, so each folder costs exactly one run: without a
    // branch no status follows.
    FakeGit fake(R"(pwd >> "$(dirname "$0")/runs"; exit 1)");
    TempDir a, b, c;
    // The callback is asked before each folder: it answers true at 1 and 2 and false at 3, so the
    // third folder is never visited.
    int asked = 0;
    const auto result = gitInfoForAll(GitRunner{fake.executable()}, {a.path().string(), b.path().string(), c.path().string()},
                                      [&] { return ++asked < 3; });
    // Folders where git failed still get an entry, so two visited folders give two results.
    EXPECT_EQ(result.size(), 2u);
    const std::string runs = fake.read("runs");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2);
}

TEST(GitInfo, GitVariablesOfTheCallerDoNotRedirectIt) {
    // The two repositories differ in both branch and dirty flag, so a redirected run would show up
    // in either field.
    GitRepo mine, other;
    other.git({"checkout", "-q", "-b", "other"});
    write_file(other.path() / "dirty.txt", "x");
    TempHome env;
    env.set("GIT_DIR", (other.path() / ".git").string());
    env.set("GIT_WORK_TREE", other.dir());
    env.set("GIT_INDEX_FILE", (other.path() / ".git" / "index").string());
    EXPECT_EQ(gitInfoFor(GitRunner{}, mine.dir()), on("main", false));
}
