/*
 * Checks the layer that starts git: the options and environment it adds, how it reports output and
 * failure, and that a repository's settings cannot make it run other programs. Tests about command
 * lines and results use a script in place of git. Those about foreign programs use real
 * repositories and a script that leaves a marker file when run. They mostly go in a fixed order:
 * plain git must first create the marker, which proves the setup is live, then the marker is
 * removed, and GitRunner must finish without bringing it back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "git_repo.hpp"
#include "kessa/app/controller/git_info.hpp"
#include "kessa/app/controller/git_runner.hpp"
#include "kessa/base/file.hpp"
#include "poll_until.hpp"
#include "temp_home.hpp"

using namespace kessa::app::controller;
using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The ten-second limit is far more than these short scripts need, but still ends a run that hangs.
GitRunner runnerFor(const FakeGit& fake) { return GitRunner{fake.executable(), 10s}; }

// A repository with a submodule "sub", and the marker script of programs that must not run.
struct WithSubmodule {
    // Members are built in the order declared, so the temporary home is in place before the
    // repositories are made, and tools and marker exist before the script that uses them.
    TempHome home;
    GitRepo inner, outer;
    TempDir tools;
    const fs::path marker = tools.path() / "ran";
    const fs::path leak = markerScript(tools, marker);
    WithSubmodule() {
        // Git refuses by default to clone a submodule from a local path, so the file protocol is
        // allowed for this one command.
        outer.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.dir(), "sub"});
        // Records the submodule in the outer repository, so that later changes in it are measured
        // against a known commit.
        outer.commit("sub");
    }
};

}  // namespace

TEST(GitRunner, AddsTheSafetyOptionsAndPutsPathsAfterDashes) {
    // Prints each argument on its own line, so that "a b.txt" can be seen to arrive as one
    // argument and not two.
    FakeGit fake(R"(printf '%s\n' "$@")");
    TempDir cwd;
    struct Case {
        std::vector<std::string> args, paths;
        std::string expected;
    };
    const std::string safety =
        "--no-pager\n-c\ncore.fsmonitor=false\n-c\ncore.untrackedCache=false\n-c\ncore.quotepath=off\n-c\ncolor.ui=never\n";
    // The common options stand before the subcommand, and those for status or diff right after it.
    // Paths follow a "--", which makes "--output=x" a file name. The last line has no newline
    // because run trims the output.
    const Case cases[] = {
        {{"rev-parse", "--abbrev-ref", "HEAD"}, {}, safety + "rev-parse\n--abbrev-ref\nHEAD"},
        {{"status", "--porcelain"}, {}, safety + "status\n--ignore-submodules=dirty\n--porcelain"},
        {{"diff", "--cached"}, {"a b.txt", "--output=x"},
         safety + "diff\n--no-ext-diff\n--no-textconv\n--no-color\n--submodule=short\n--ignore-submodules=dirty\n--cached\n--\na b.txt\n--output=x"},
        {{"log", "diff"}, {}, safety + "log\ndiff"},  // only a diff subcommand gets the diff options
    };
    for (const Case& c : cases) EXPECT_EQ(runnerFor(fake).run(c.args, cwd.path().string(), c.paths), c.expected);
}

TEST(GitRunner, RunsInTheFolderWithGitVariablesRemoved) {
    // Prints the folder, then the GIT_ variables and the one kept variable that reach the child;
    // sorting makes their order predictable.
    FakeGit fake("pwd; env | grep -E '^(GIT_|KESSA_KEEP=)' | sort");
    TempDir cwd;
    TempHome env;
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_EXTERNAL_DIFF", "GIT_CONFIG_PARAMETERS"})
        env.set(name, "/elsewhere");
    // Set to the opposite of what the child must see: the expected 0 shows that the value is
    // overwritten, not merely filled in when missing.
    env.set("GIT_OPTIONAL_LOCKS", "1");
    // An unrelated variable has to pass through, which shows that the environment is filtered and
    // not emptied.
    env.set("KESSA_KEEP", "yes");
    EXPECT_EQ(runnerFor(fake).run({"status"}, cwd.path().string()),
              cwd.path().string() +
                  "\nGIT_ALLOW_PROTOCOL=_none\nGIT_NO_LAZY_FETCH=1\nGIT_OPTIONAL_LOCKS=0\nGIT_TERMINAL_PROMPT=0\nKESSA_KEEP=yes");
}

// In a partial clone git fetches absent objects on demand, so even a status or a diff can start a
// transport. Each row makes a different transport lead to the marker script.
TEST(GitRunner, APartialCloneReachesNoRemoteThroughAnyTransport) {
    TempDir tools;
    const fs::path marker = tools.path() / "ran";
    const fs::path leak = markerScript(tools, marker);
    // A remote helper, run for an address "none::..." when it is found on PATH.
    const fs::path helpers = tools.path() / "helpers";
    fs::create_directories(helpers);
    // For an address of the form "none::..." git looks for a program called git-remote-none, so
    // the script is copied under that name.
    fs::copy_file(leak, helpers / "git-remote-none");
    TempHome env;
    // Placed in front of the old PATH and not instead of it, since git itself must still be found.
    env.set("PATH", helpers.string() + ":" + std::getenv("PATH"));
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::pair<std::string, std::string>> settings;
    } cases[] = {
        {"the repository's ssh command", "ssh://example.invalid/repo", {{"core.sshCommand", leak.string()}}},
        {"an ext:: command", "ext::" + leak.string() + " %S", {{"protocol.ext.allow", "always"}}},
        {"a local remote's upload-pack", tools.path().string(), {{"remote.origin.uploadpack", leak.string()}}},
        {"a remote helper", "none::anywhere", {}},
    };
    for (const Case& c : cases) {
        GitRepo repo;
        makePartialClone(repo, c.url, c.settings);
        write_file(repo.path() / "tracked.txt", "two\n");
        // git itself fetches, so the transport is live.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"status", "--porcelain"}, {"diff"}}) {
            // The script is no working transport, so git may give up; only the marker it leaves
            // matters here.
            try {
                repo.git(args);
            } catch (const std::runtime_error&) {
            }
            ASSERT_TRUE(fs::exists(marker)) << c.name << ": git " << args[0];
            // Removed after each command, so that status and diff both have to prove themselves
            // and GitRunner starts without a marker.
            fs::remove(marker);
        }
        // The sidebar's refresh and the git panel's diff.
        EXPECT_EQ(gitInfoFor(GitRunner{}, repo.dir()).branch, "main") << c.name;
        // The result is ignored: what matters is that no transport was started, whatever git could
        // print without the object.
        GitRunner{}.output({"diff"}, repo.dir());
        EXPECT_FALSE(fs::exists(marker)) << c.name;
    }
}

TEST(GitRunner, OutputIsTrimmedAndOnlyASuccessCounts) {
    TempDir cwd;
    struct Case {
        std::string body;
        std::optional<std::string> expected;  // run: trimmed, on success only
        std::optional<std::string> whole;     // output: as printed, whatever the status
    };
    // The two calls part on an ordinary failure: for "echo main; exit 1" run gives nothing and
    // output gives "main\n". Both give nothing when git dies by a signal, even after printing, or
    // when it prints the byte \377, which no UTF-8 text contains.
    const Case cases[] = {
        {R"(printf '  feature/x \n\n')", "feature/x", "  feature/x \n\n"},
        {"true", "", ""},  // a clean status: present and empty
        {"echo main; exit 1", std::nullopt, "main\n"},
        {"exit 128", std::nullopt, ""},
        {R"(printf 'bad\377\n')", std::nullopt, std::nullopt},
        {"kill -9 $$", std::nullopt, std::nullopt},
        {"echo part; kill -9 $$", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeGit fake(c.body);
        EXPECT_EQ(runnerFor(fake).run({"status"}, cwd.path().string()), c.expected) << c.body;
        EXPECT_EQ(runnerFor(fake).output({"show"}, cwd.path().string()), c.whole) << c.body;
    }
    // An executable that cannot be started gives no result instead of an exception.
    EXPECT_EQ((GitRunner{cwd.path() / "no-such-git", 10s}.run({"status"}, cwd.path().string())), std::nullopt);
}

TEST(GitRunner, NeverRunsInSomethingThatIsNotAnAbsoluteFolder) {
    // Notes each folder it is started in, so an empty list proves that no process ran at all, not
    // just that no result came back.
    FakeGit fake(R"(pwd >> "$(dirname "$0")/runs"; echo main)");
    TempDir cwd;
    for (const std::string& place :
         {std::string("https://example.com/"), std::string("about:blank"), std::string("relative/dir"), std::string(""),
          (cwd.path() / "gone").string()})
        EXPECT_EQ(runnerFor(fake).run({"status"}, place), std::nullopt) << place;
    EXPECT_EQ(fake.read("runs"), "");
    // Shows that the script does work in a real folder, so the empty list above was not due to a
    // broken script.
    EXPECT_EQ(runnerFor(fake).run({"status"}, cwd.path().string()), "main");
    // One run lists the filter drivers, one is the status itself.
    EXPECT_EQ(fake.read("runs"), cwd.path().string() + "\n" + cwd.path().string() + "\n");
}

TEST(GitRunner, AHungGitIsKilledWithItsGroupAtTheLimit) {
    // The shell starts a sleeper, writes down its process number and waits for it. Killing the
    // shell alone would leave the sleeper running.
    FakeGit fake(R"(sleep 30 & echo $! > "$(dirname "$0")/sleeper"; wait)");
    TempDir cwd;
    // Room for the script to start its sleeper and note it on a busy machine; far below the hang.
    const GitRunner git{fake.executable(), 2s};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gitInfoFor(git, cwd.path().string()), GitInfo{});
    // The bound lies between the 2-second limit and the 30-second sleep, so it fails if the run
    // waited for the sleeper to end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    const std::string sleeper = fake.read("sleeper");
    // Without a process number the path below would name no process, and the check for its end
    // would pass for nothing.
    ASSERT_FALSE(sleeper.empty());
    // Killed with the group: gone, or a zombie waiting for whoever adopted it.
    const std::string statFile = "/proc/" + sleeper.substr(0, sleeper.find('\n')) + "/stat";
    auto stat = kessa::base::read_file(statFile);
    // The end of a killed process may take a moment to show, so its state is read again until it
    // does.
    testing_support::pollUntil([&] {
        stat = kessa::base::read_file(statFile);
        // In this file the state letter follows the command name in parentheses, so ") Z " marks a
        // zombie.
        return !stat || stat->find(") Z ") != std::string::npos;
    });
    EXPECT_TRUE(!stat || stat->find(") Z ") != std::string::npos) << *stat;
}

TEST(GitRunner, ARepositoryCannotSwapInItsOwnDiffPrograms) {
    GitRepo repo;
    TempDir tools;
    const fs::path marker = tools.path() / "ran";
    const fs::path leak = markerScript(tools, marker);
    repo.git({"config", "diff.external", leak.string()});
    repo.git({"config", "diff.conv.textconv", leak.string()});
    // Ties the text files to the "conv" driver; without this line its textconv program would not
    // apply to tracked.txt.
    write_file(repo.path() / ".git" / "info" / "attributes", "*.txt diff=conv\n");
    write_file(repo.path() / "tracked.txt", "two\n");

    repo.git({"diff"});  // git itself honours the repository's setting
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);

    TempHome env;
    // The environment offers the same program a second way in, so GitRunner has to ignore the
    // variable as well as the repository's settings.
    env.set("GIT_EXTERNAL_DIFF", leak.string());
    const auto diff = GitRunner{}.run({"diff"}, repo.dir(), {"tracked.txt"});
    ASSERT_TRUE(diff);
    // The plain text diff must still come out: suppressing the programs is not enough if the
    // change is lost with them.
    EXPECT_NE(diff->find("-one\n+two"), std::string::npos) << *diff;
    // The message is built only when the check fails, which means the marker exists and can be
    // read.
    EXPECT_FALSE(fs::exists(marker)) << kessa::base::read_file(marker).value();
}

TEST(GitRunner, APathThatLooksLikeAnOptionStaysAPath) {
    GitRepo repo;
    TempDir out;
    const fs::path written = out.path() / "written";
    write_file(repo.path() / "tracked.txt", "two\n");
    // Taken as a path it matches no file, so the diff succeeds and is empty although tracked.txt
    // has changed. Taken as an option it would have created the file checked below.
    EXPECT_EQ(GitRunner{}.run({"diff"}, repo.dir(), {"--output=" + written.string()}), "");
    EXPECT_FALSE(fs::exists(written));
}

TEST(GitRunner, NoFilterDriverOfTheRepositoryOrTheUserRuns) {
    TempHome home;  // git reads the global configuration from HOME
    GitRepo repo;
    TempDir tools;
    const fs::path marker = tools.path() / "ran";
    const fs::path leak = markerScript(tools, marker);
    // The repository's own drivers, one of them a long-running process filter with a dotted name,
    // and the user's driver reached through a global attributes file.
    repo.git({"config", "filter.evil.clean", leak.string()});
    repo.git({"config", "filter.evil.smudge", leak.string()});
    // Git treats the failure of a required filter as an error, so disabling the command alone
    // would make the status below fail.
    repo.git({"config", "filter.evil.required", "true"});
    // The name is everything between the first and the last dot, here "my.proc"; splitting at the
    // first dot after "filter" would get it wrong.
    repo.git({"config", "filter.my.proc.process", leak.string()});
    write_file(repo.path() / ".git" / "info" / "attributes", "tracked.txt filter=evil\n*.md filter=my.proc\n");
    write_file(home.path() / "attributes", "*.log filter=global\n");
    write_file(home.path() / ".gitconfig", "[core]\n\tattributesFile = " + (home.path() / "attributes").string() +
                                               "\n[filter \"global\"]\n\tclean = " + leak.string() + "\n");
    // One file for each driver: evil for tracked.txt, my.proc for notes.md and global for run.log.
    for (const char* name : {"tracked.txt", "notes.md", "run.log"}) write_file(repo.path() / name, "changed\n");
    // Marks the new files as intended for adding, so that diff compares their content; untracked
    // files would never pass through a driver.
    repo.git({"add", "-N", "notes.md", "run.log"});

    // Git itself honours them (the marker proves the drivers are live; the stand-in process
    // filter speaks no protocol, so git gives up), GitRunner does not.
    try {
        repo.git({"diff"});
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);

    const auto status = GitRunner{}.run({"status", "--porcelain"}, repo.dir());
    ASSERT_TRUE(status);
    // Git prints " A notes.md" first; run trims the whole output, so only the first line loses its
    // leading space.
    EXPECT_EQ(*status, "A notes.md\n A run.log\n M tracked.txt");
    const auto diff = GitRunner{}.run({"diff"}, repo.dir());
    ASSERT_TRUE(diff);
    EXPECT_NE(diff->find("-one\n+changed"), std::string::npos) << *diff;
    EXPECT_FALSE(fs::exists(marker)) << kessa::base::read_file(marker).value();
}

TEST(GitRunner, NoFilterDriverOfASubmoduleRuns) {
    WithSubmodule repos;
    const GitRepo& outer = repos.outer;
    const fs::path& marker = repos.marker;
    const fs::path& leak = repos.leak;
    // The submodule's configuration and attributes live under the outer .git, where a task in the
    // outer work tree can write them.
    const fs::path modules = outer.path() / ".git" / "modules" / "sub";
    // Appended to the existing text, because the submodule's own settings must stay for it to keep
    // working.
    write_file(modules / "config", kessa::base::read_file(modules / "config").value() +
                                       "[filter \"evil\"]\n\tclean = " + leak.string() + "\n");
    fs::create_directories(modules / "info");
    write_file(modules / "info" / "attributes", "* filter=evil\n");
    // Same size, new content: only the file's hash, through the clean filter, tells.
    write_file(outer.path() / "sub" / "tracked.txt", "two\n");
    try {
        outer.git({"status", "--porcelain"});  // git itself runs the submodule's driver
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);

    // Only success is asked for: with --ignore-submodules=dirty the changed file inside the
    // submodule is not reported.
    EXPECT_TRUE(GitRunner{}.run({"status", "--porcelain"}, outer.dir()));
    EXPECT_TRUE(GitRunner{}.output({"diff"}, outer.dir()));
    EXPECT_FALSE(fs::exists(marker)) << kessa::base::read_file(marker).value();
}

TEST(GitRunner, ASubmodulesDiffProgramsNeverRun) {
    WithSubmodule repos;
    const GitRepo& outer = repos.outer;
    const fs::path& marker = repos.marker;
    const fs::path& leak = repos.leak;
    // A new commit in the submodule; the outer repository asks for its changes as a full diff,
    // which git makes with the submodule's own external diff and textconv programs.
    write_file(outer.path() / "sub" / "tracked.txt", "two\n");
    // Moves the submodule to a commit other than the one the outer repository recorded, which
    // gives the outer diff something to show.
    outer.git({"-C", "sub", "-c", "user.name=Kessa Test", "-c", "user.email=test@kessa.invalid", "commit", "-qam", "two"});
    // Asks for the submodule's changes as file diffs, the form in which git uses the submodule's
    // diff programs.
    outer.git({"config", "diff.submodule", "diff"});
    outer.git({"-C", "sub", "config", "diff.external", leak.string()});
    outer.git({"-C", "sub", "config", "diff.conv.textconv", leak.string()});
    write_file(outer.path() / ".git" / "modules" / "sub" / "info" / "attributes", "* diff=conv\n");
    outer.git({"diff"});  // git itself runs them
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);

    const auto diff = GitRunner{}.output({"diff"}, outer.dir());
    ASSERT_TRUE(diff);
    // The short form names just the old and new commit, so no file of the submodule has to be
    // compared.
    EXPECT_NE(diff->find("+Subproject commit"), std::string::npos) << *diff;
    EXPECT_FALSE(fs::exists(marker)) << kessa::base::read_file(marker).value();
}

TEST(GitRunner, ARepositorysColourAndQuotingSettingsNeverReachTheParsedOutput) {
    GitRepo repo;
    TempDir tools;
    const fs::path marker = tools.path() / "ran";
    const fs::path leak = markerScript(tools, marker);
    // By default git prints such a name in quotes with octal escapes, so it shows whether the
    // quoting is really off.
    write_file(repo.path() / "é.txt", "un\n");
    repo.git({"add", "é.txt"});
    repo.commit("second");
    for (const auto& [key, value] : {std::pair{"color.ui", "always"}, {"color.diff", "always"}, {"diff.external", leak.c_str()},
                                     {"diff.conv.textconv", leak.c_str()}})
        repo.git({"config", key, value});
    write_file(repo.path() / ".git" / "info" / "attributes", "*.txt diff=conv\n");
    write_file(repo.path() / "tracked.txt", "two\n");
    write_file(repo.path() / "é.txt", "deux\n");

    const GitRunner git;
    // Compared in full, as a colour code or a quoted name would change the text that callers split
    // into status and path.
    EXPECT_EQ(git.output({"diff", "--name-status"}, repo.dir()), "M\ttracked.txt\nM\té.txt\n");
    // The leading space of " M tracked.txt" is lost to trimming, while the second line keeps its
    // own.
    EXPECT_EQ(git.run({"status", "--porcelain"}, repo.dir()), "M tracked.txt\n M é.txt");
    const auto diff = git.output({"diff"}, repo.dir());
    ASSERT_TRUE(diff);
    // The escape character starts every terminal colour code, so its absence means no colour got
    // through.
    EXPECT_EQ(diff->find('\x1b'), std::string::npos) << *diff;
    EXPECT_NE(diff->find("+++ b/é.txt\n@@ -1 +1 @@\n-un\n+deux\n"), std::string::npos) << *diff;
    EXPECT_FALSE(fs::exists(marker)) << kessa::base::read_file(marker).value();
}

TEST(GitRunner, NoDriverNameBreaksOutOfTheNeutralisingSettings) {
    struct Case {
        std::string name, command;
    };
    // "-c" splits a setting at its first "=", and a listing that wants a non-empty name misses "".
    const Case cases[] = {{"a=b", "clean"}, {"", "clean"}, {"x.y", "clean"}, {"a=b", "process"}, {"", "process"},
                          {"x.y", "process"}, {"a=b", "smudge"}, {"", "smudge"}};
    // Each row gets its own home, repository and marker, so one driver's run cannot be taken for
    // another's.
    for (const Case& c : cases) {
        TempHome home;
        GitRepo repo;
        TempDir tools;
        const fs::path marker = tools.path() / "ran";
        const fs::path leak = markerScript(tools, marker);
        write_file(repo.path() / ".git" / "config", kessa::base::read_file(repo.path() / ".git" / "config").value() +
                                                        "[filter \"" + c.name + "\"]\n\t" + c.command + " = " +
                                                        leak.string() + "\n");
        // For the empty name this writes "filter=", which selects the driver whose name is empty.
        write_file(repo.path() / ".git" / "info" / "attributes", "tracked.txt filter=" + c.name + "\n");
        write_file(repo.path() / "tracked.txt", "two\n");

        // The driver is live: git itself runs it (a smudge filter on a checkout).
        try {
            // A smudge filter runs when git writes a file to the work tree, so the file is deleted
            // and checked out again. The clean and process filters run when git reads the changed
            // file for a diff.
            if (c.command == "smudge") {
                fs::remove(repo.path() / "tracked.txt");
                repo.git({"checkout", "--", "tracked.txt"});
                // The checkout may have brought back the committed content, so the change is
                // written again for the diff below to find.
                write_file(repo.path() / "tracked.txt", "two\n");
            } else {
                repo.git({"diff"});
            }
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(fs::exists(marker)) << "'" << c.name << "' " << c.command;
        fs::remove(marker);

        EXPECT_TRUE(GitRunner{}.run({"status", "--porcelain"}, repo.dir())) << "'" << c.name << "' " << c.command;
        const auto diff = GitRunner{}.output({"diff"}, repo.dir());
        ASSERT_TRUE(diff);
        // The content has to arrive unfiltered, which also shows that the settings against a
        // driver named "a=b" or "" did not upset git's own work.
        EXPECT_NE(diff->find("-one\n+two"), std::string::npos) << *diff;
        EXPECT_FALSE(fs::exists(marker)) << "'" << c.name << "' " << c.command << ": "
                                         << kessa::base::read_file(marker).value();
    }
}
