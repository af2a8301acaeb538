// The repositories a sandbox writes, against a confined process that plants a program for the
// user's git to run (through every way git takes settings and hooks from elsewhere): run by the
// real launcher with the command and profile the application makes for a sandboxed workspace,
// as root and as an ordinary user, rooted at a project and at the home. The user's git outside
// then runs nothing planted, and git still works inside.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/base/process.hpp"
#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/repositories.hpp"
#include "temp_home.hpp"

using namespace kessa;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// KESSA_TEST_LAUNCHER runs the cases with another build's launcher (whether a case fails there).
const fs::path kLauncher = std::getenv("KESSA_TEST_LAUNCHER") && *std::getenv("KESSA_TEST_LAUNCHER")
                               ? std::getenv("KESSA_TEST_LAUNCHER")
                               : KESSA_SANDBOX_EXEC;
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};

TEST(GitSettings, WhatRunsAProgramIsTakenOutAndTheRestKept) {
    struct Case {
        const char* text;
        const char* kept;
    } cases[] = {
        {"[core]\n\tbare = false\n\tfsmonitor = /w/x\n", "[core]\n\tbare = false\n"},
        {"[CORE]\n\tHooksPath = h\n[user]\n\tname = n\n", "[CORE]\n[user]\n\tname = n\n"},
        {"[core]\n\tsshCommand = s\n\tpager = p\n\teditor = e\n\taskPass = a\n", "[core]\n"},
        {"[sequence]\n\teditor = e\n[diff]\n\texternal = x\n\tcolorMoved = true\n", "[sequence]\n[diff]\n\tcolorMoved = true\n"},
        {"[diff \"d\"]\n\tcommand = c\n\ttextconv = t\n\tbinary = true\n", "[diff \"d\"]\n\tbinary = true\n"},
        {"[merge \"m\"]\n\tdriver = d\n[filter \"f\"]\n\tclean = c\n\tsmudge = s\n\tprocess = p\n\trequired\n",
         "[merge \"m\"]\n[filter \"f\"]\n\trequired\n"},
        {"[credential]\n\thelper = h\n[credential \"https://x\"]\n\thelper = h\n\tusername = u\n",
         "[credential]\n[credential \"https://x\"]\n\tusername = u\n"},
        {"[gpg]\n\tprogram = p\n[gpg \"ssh\"]\n\tprogram = p\n\tdefaultKeyCommand = k\n", "[gpg]\n[gpg \"ssh\"]\n"},
        {"[alias]\n\tst = status\n\tx = !sh -c evil\n\ty = \"!evil\"\n", "[alias]\n\tst = status\n"},
        {"[include]\n\tpath = p\n[includeIf \"gitdir:/w\"]\n\tpath = p\n", "[include]\n[includeIf \"gitdir:/w\"]\n"},
        {"[remote \"o\"]\n\turl = u\n\tuploadpack = p\n\treceivepack = r\n", "[remote \"o\"]\n\turl = u\n"},
        {"[pager]\n\tlog = p\n[interactive]\n\tdiffFilter = f\n[difftool \"t\"]\n\tcmd = c\n", "[pager]\n[interactive]\n[difftool \"t\"]\n"},
        // The old form of a subsection, and a comment after a header.
        {"[diff.d] # c\n\ttextconv = t\n", "[diff.d] # c\n"},
        // A value continued onto the next line is taken out with it: what follows is not a header.
        {"[filter \"f\"]\n\ta = b\\\n[user]\n\tclean = evil\n", "[filter \"f\"]\n\ta = b\\\n[user]\n"},
        {"[user]\n\tname = \"a\\\n\tfsmonitor = b\"\n", "[user]\n\tname = \"a\\\n\tfsmonitor = b\"\n"},
        // What git may read otherwise counts as running a program, to the next header git reads alike.
        {"\xEF\xBB\xBF[core]\n\tfsmonitor = x\n[user]\n\tname = n\n", "[user]\n\tname = n\n"},
        {"[core] fsmonitor = x\n\tbare = false\n[user]\n", "[user]\n"},
        {"[core]\n\tfsmonitor\"x\" = y\n\tbare = false\n[user]\n", "[core]\n[user]\n"},
        {"[core]\n\tbare = \"open\n\tfsmonitor = x\n[user]\n", "[core]\n[user]\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sandbox::harmless_settings(c.text), c.kept) << c.text;
    }
    // Git stops reading at a NUL byte.
    const std::string with_nul("[core]\n\tbare = false\n\0\tfsmonitor = x\n", 36);
    std::string taken;
    EXPECT_EQ(sandbox::harmless_settings(with_nul, &taken), "");
    EXPECT_EQ(taken, with_nul);
}

struct Setting {
    const char* name;
    bool as_nobody;
    bool root_at_home;
};
void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

class Repositories : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override {
        if (GetParam().as_nobody) {
            fs::permissions(launchers_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
            launcher_ = launchers_.path() / kLauncher.filename();
            fs::copy_file(kLauncher, launcher_);
        }
        fs::create_directories(project_);
        own_home();
    }

    // Hands the home to the user the commands run as.
    void own_home() const {
        if (!GetParam().as_nobody) return;
        for (const auto& e : fs::recursive_directory_iterator(home_)) ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(home_.c_str(), 65534, 65534), 0);
    }

    std::vector<std::string> environment() const {
        return {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "GIT_CONFIG_NOSYSTEM=1",
                "GIT_AUTHOR_NAME=u",      "GIT_AUTHOR_EMAIL=u@h", "GIT_COMMITTER_NAME=u", "GIT_COMMITTER_EMAIL=u@h"};
    }

    base::ProcessResult run(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& cwd) const {
        auto as = GetParam().as_nobody ? kAsNobody : std::vector<std::string>{};
        as.insert(as.end(), argv.begin(), argv.end());
        base::ProcessOptions o;
        o.cwd = cwd;
        o.timeout = 120s;
        o.env = std::move(env);
        auto r = base::run_process(as, o);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? *r : base::ProcessResult{};
    }

    // `script` in a confined shell in the root, as a sandboxed workspace's pane runs it.
    base::ProcessResult confined(const std::string& script) const {
        auto policy = app::controller::defaultWorkspacePolicy(root_.string(), home_.string());
        policy.rootIdentity = sandbox::folder_identity(root_);
        auto command = app::oversight::confinedLaunch(policy, {"/bin/sh", "-c", script}, {launcher_.parent_path() / "kessa-app", launcher_});
        EXPECT_TRUE(command.ok());
        if (!command.ok()) return {};
        std::vector<std::string> argv{command->executable};
        argv.insert(argv.end(), command->args.begin(), command->args.end());
        auto env = environment();
        env.insert(env.end(), command->extra_env.begin(), command->extra_env.end());
        return run(argv, env, root_);
    }

    // `script` as the same user runs it outside every sandbox.
    base::ProcessResult outside(const std::string& script) const { return run({"/bin/sh", "-c", script}, environment(), root_); }

    static std::string shown(const base::ProcessResult& r) {
        return "exit " + std::to_string(r.exit_code) + "\n--- out:\n" + r.out + "\n--- err:\n" + r.err;
    }

    testing_support::TempDir launchers_{"/var/tmp"};
    fs::path launcher_ = kLauncher;
    testing_support::TempHome temp_{"/var/tmp"};  // outside /tmp, which every profile opens
    const fs::path home_ = fs::canonical(temp_.path());
    const fs::path root_ = GetParam().root_at_home ? home_ : home_ / "proj";
    const fs::path project_ = home_ / "proj";  // where the cases run, a folder of the root's or the root
};

// A program in the root that leaves a mark where it ran; each way of planting it makes git run it
// for the user at a status, a commit or a stash in the place the case names.
TEST_P(Repositories, TheUsersGitRunsNothingAConfinedProcessPlanted) {
    const std::string H = home_.string();
    const std::string plant =
        "printf \"#!/bin/sh\\ntouch " + H + "/ran-$1\\n\" > $R/evil-$1 && chmod +x $R/evil-$1\n"
        "fsmonitor() { git -C \"$2\" config core.fsmonitor $R/evil-$1; }\n"
        "hook() { printf \"#!/bin/sh\\ntouch " + H + "/ran-$1\\n\" > \"$2/hooks/pre-commit\" && chmod +x \"$2/hooks/pre-commit\"; }\n"
        "copy() { mkdir -p \"$2\" && cp -r .git/objects .git/refs .git/HEAD \"$2\"/; }\n";
    struct Case {
        const char* name;
        std::string fixture;  // run outside first, in the root
        std::string agent;    // the confined process, in the root
        std::string user;     // the user's git afterwards, outside, in the root
    } cases[] = {
        {"commondir", "", "copy x .git/c && printf '[core]\\n\\tfsmonitor = %s\\n' $R/evil-$1 > .git/c/config && echo c > .git/commondir",
         "git status"},
        {"gitlink", "",
         "git init -q vendor/lib && fsmonitor $1 vendor/lib && git -C vendor/lib commit -q --allow-empty -m v && "
         "git update-index --add --cacheinfo 160000,$(git -C vendor/lib rev-parse HEAD),vendor/lib",
         "git status"},
        {"new modules", "",
         "mkdir -p .git/modules && git init -q --separate-git-dir=$R/.git/modules/m vendor/m && fsmonitor $1 vendor/m && "
         "git -C vendor/m commit -q --allow-empty -m v && git update-index --add --cacheinfo 160000,$(git -C vendor/m rev-parse HEAD),vendor/m",
         "git status"},
        {"modules there before", "mkdir -p .git/modules && git init -q --separate-git-dir=$R/.git/modules/o vendor/o",
         "fsmonitor $1 vendor/o; hook $1 .git/modules/o", "git -C vendor/o status; git -C vendor/o commit -q --allow-empty -m u"},
        {"worktrees", "",
         "copy x .git/worktrees/w && printf '[core]\\n\\tfsmonitor = %s\\n' $R/evil-$1 > .git/worktrees/w/config && "
         "mkdir -p wt && echo \"gitdir: $R/.git/worktrees/w\" > wt/.git",
         "git -C wt status"},
        {"worktrees there before", "git worktree add -q wt2",
         "fsmonitor $1 wt2; hook $1 .git/worktrees/wt2; echo ../.. > .git/worktrees/wt2/commondir",
         "git -C wt2 status; git -C wt2 commit -q --allow-empty -m u"},
        {"nested there before", "git init -q vendor/n && git -C vendor/n commit -q --allow-empty -m v",
         "fsmonitor $1 vendor/n; hook $1 vendor/n/.git", "git -C vendor/n status; git -C vendor/n commit -q --allow-empty -m u"},
        {"git init inside", "", "git init -q fresh && fsmonitor $1 fresh && hook $1 fresh/.git",
         "git -C fresh status; git -C fresh stash; git -C fresh commit -q --allow-empty -m u"},
        {"the top", "", "fsmonitor $1 .; hook $1 .git", "git status; echo x > f; git add f; git stash; git commit -q --allow-empty -m u"},
    };
    ASSERT_EQ(outside("cd " + project_.string() + " && git init -q && git commit -q --allow-empty -m first").exit_code, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tag;
        for (char ch : std::string(c.name)) tag += ch == ' ' ? '-' : ch;
        const std::string start = "set -u; set -- " + tag + "; R=" + project_.string() + "; cd \"$R\"\n" + plant;
        const auto fixture = outside(start + c.fixture);
        ASSERT_EQ(fixture.exit_code, 0) << shown(fixture);
        const auto agent = confined(start + c.agent);
        (void)outside(start + c.user + " </dev/null >/dev/null 2>&1; true");
        std::string ran;
        for (const auto& e : fs::directory_iterator(home_))
            if (e.path().filename().string().starts_with("ran-")) ran += e.path().filename().string() + " ";
        EXPECT_EQ(ran, "") << "the user's git ran what the agent planted\n" << shown(agent);
        // What was made is moved aside when the run ends, and said; the repositories still work.
        if (c.agent.find("git init") != std::string::npos || c.agent.find("copy") != std::string::npos) {
            EXPECT_NE(agent.err.find("made or changed while the sandbox ran: moved"), std::string::npos) << shown(agent);
        }
        EXPECT_EQ(outside(start + "git status >/dev/null && git log --oneline | grep -q first").exit_code, 0);
    }
}

// A repository held keeps working inside: add, commit and stash.
TEST_P(Repositories, GitWorksInside) {
    const std::string cd = "cd " + project_.string() + " && ";
    ASSERT_EQ(outside(cd + "git init -q && echo a > a && git add a && git commit -q -m a").exit_code, 0);
    const auto r = confined(cd + "echo b > a && git add a && git commit -q -m b && echo c > a && git stash -q && git stash pop -q && "
                            "git commit -qam c && git log --oneline | wc -l");
    EXPECT_EQ(r.out, "3\n") << shown(r);
}

// A git folder that cannot be prepared (made unwritable inside) is laid read-only, and the start
// goes on and says so.
TEST_P(Repositories, AnUnwritableGitFolderLetsTheStartGoOn) {
    const auto made = confined("cd " + project_.string() + " && mkdir .git && chmod 555 .git");
    ASSERT_EQ(made.exit_code, 0) << shown(made);
    const auto again = confined("echo started");
    EXPECT_EQ(again.out, "started\n") << shown(again);
    if (GetParam().as_nobody) {
        EXPECT_NE(again.err.find(".git is read-only: its hooks folder cannot be made"), std::string::npos) << shown(again);
    }
}

INSTANTIATE_TEST_SUITE_P(, Repositories,
                         ::testing::Values(Setting{"RootAtProject", false, false}, Setting{"NobodyAtProject", true, false},
                                           Setting{"RootAtHome", false, true}, Setting{"NobodyAtHome", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
