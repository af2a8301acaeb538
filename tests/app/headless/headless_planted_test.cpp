// What a start finds that a confined process, or a change since the last start, left behind: links
// planted where the sandbox keeps its own files, a workspace folder replaced or gone, home entries
// gone or changed. The next start follows no planted link, refuses a root that is not the policy's,
// and shows nothing of what went.
#include <gtest/gtest.h>

#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "confined_starts.hpp"
#include "kessa/sandbox/plan_summary.hpp"

namespace headless_test {
namespace {

using Planted = ConfinedStarts;

// Every name a confined agent can replace in the sandbox's own kept files (codex's private settings
// and instructions and its links into the real ~/.codex, claude's ~/.claude.json in the private top
// level, the shell's own history), planted with links: to a file of the host as the launcher
// sees it while it builds the container (/oldroot/...), to a secret the policy hides, climbing out
// by "..", and leading nowhere. The next start, alone and while the planting one still runs, starts,
// shows fresh copies, and reads or writes nothing the links lead to. As root and as an ordinary user.
TEST_F(Planted, LinksAConfinedAgentPlantsAreNeverFollowedAtTheNextStart) {
    testing_support::TempDir outside("/var/tmp");
    const fs::path o = fs::canonical(outside.path());
    fs::permissions(o, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path victim = o / "victim";
    const std::string names = "\"$CODEX_HOME/config.toml\" \"$CODEX_HOME/AGENTS.md\" \"$CODEX_HOME/auth.json\" "
                              "\"$HOME/.claude.json\" \"$HOME/.bash_history\"";
    // Reads and appends to each, as the next agent would, and through the paths the copies are laid at.
    const std::string use = "for f in " + names + " \"$HOME/.codex/config.toml\" \"$HOME/.codex/AGENTS.md\"; do "
                            "cat \"$f\" 2>/dev/null; echo appended 2>/dev/null >> \"$f\"; done; echo started\n";
    std::string up;
    for (int i = 0; i < 20; ++i) up += "../";
    struct Target {
        const char* name;
        std::string text;
    } targets[] = {
        {"the host's tree as the launcher sees it", "/oldroot" + victim.string()},
        {"a denied secret", (h / ".ssh/id_rsa").string()},
        {"climbing out", up + "oldroot" + victim.string()},
        {"nowhere", "/nowhere/at/all"},
    };
    for (const bool asNobody : {false, true}) {
        for (const auto& target : targets) {
            for (const bool beside : {false, true}) {
                SCOPED_TRACE(std::string(asNobody ? "nobody, " : "root, ") + target.name + (beside ? ", beside a running start" : ""));
                for (const auto& e : fs::directory_iterator(h)) fs::remove_all(e.path());
                fs::create_directories(root);
                testing_support::write_file(h / ".ssh/id_rsa", "secret-key\n");
                testing_support::write_file(victim, "victim\n");
                fs::permissions(victim, fs::perms::all);
                if (asNobody) giveToNobody();
                const std::string plant = "for f in " + names + "; do rm -f \"$f\"; ln -s '" + target.text +
                                          "' \"$f\" || echo cannot plant \"$f\"; done\n";
                if (!beside) {
                    const Ran planted = start(plant, asNobody);
                    ASSERT_EQ(planted.code, 0) << planted.out << planted.err;
                    EXPECT_EQ(planted.out, "");
                }
                auto running = beside ? spawn(plant + "touch '" + (root / "planted").string() + "'; sleep 60\n", policy(), asNobody)
                                      : kessa::base::Result<kessa::base::ChildProcess, std::string>(kessa::base::Err(std::string()));
                if (beside) {
                    ASSERT_TRUE(running.ok()) << running.error();
                    for (int i = 0; i < 300 && !fs::exists(root / "planted"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ASSERT_TRUE(fs::exists(root / "planted"));
                }
                const Ran next = start(use, asNobody);
                if (beside) {
                    ::kill(running->pid, SIGKILL);
                    ::waitpid(running->pid, nullptr, 0);
                }
                EXPECT_EQ(next.code, 0) << next.err;
                EXPECT_TRUE(next.out.ends_with("started\n")) << next.out << next.err;
                EXPECT_EQ(next.out.find("secret-key"), std::string::npos) << next.out;
                EXPECT_EQ(next.out.find("victim"), std::string::npos) << next.out;
                EXPECT_EQ(readText(victim), "victim\n");
                EXPECT_EQ(readText(h / ".ssh/id_rsa"), "secret-key\n");
                // What the starts moved aside is out of the command's sight.
                EXPECT_EQ(start("ls -A \"$HOME\" \"$CODEX_HOME\" | grep -c displaced", asNobody).out, "0\n");
            }
        }
    }
}

// The workspace folder is checked at each start against the one its policy was made for: replaced
// by a link (here to the configuration folder; as root it could be /etc), deleted, moved away, or
// replaced by another folder of the same name, it is refused with its reason, in the pane (the
// launcher's words) and in the plan the panel and `kessa sandbox status` show; nothing is written
// where it now leads. An unchanged one starts.
TEST_F(Planted, AWorkspaceFolderReplacedOrGoneIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* reason;
    } cases[] = {
        {"unchanged", [] {}, nullptr},
        {"replaced by a link",
         [&] {
             fs::rename(root, h / "moved");
             fs::create_directory_symlink(h / ".config", root);
         },
         "was replaced by a link"},
        {"deleted", [&] { fs::remove_all(root); }, "is gone"},
        {"moved away", [&] { fs::rename(root, h / "moved"); }, "is gone"},
        {"replaced by another folder",
         [&] {
             fs::rename(root, h / "moved");
             fs::create_directory(root);
         },
         "was replaced by another folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(h)) fs::remove_all(e.path());
        fs::create_directories(root);
        fs::create_directories(h / ".config");
        const auto made = policy();
        c.change();
        const Ran r = start("echo planted > planted; echo ran", made, false, {}, h);
        const auto plan = kessa::app::oversight::planLaunch(made, {fs::path(KESSA_SANDBOX_EXEC).parent_path() / "kessa-app", KESSA_SANDBOX_EXEC});
        ASSERT_TRUE(plan.ok()) << plan.error();
        std::vector<std::string> argv{plan->executable};
        argv.insert(argv.end(), plan->args.begin(), plan->args.end());
        std::vector<std::string> env{"HOME=" + h.string(), "PATH=/usr/bin:/bin"};
        env.insert(env.end(), plan->extra_env.begin(), plan->extra_env.end());
        const Ran planned = run(argv, h, env);
        if (!c.reason) {
            EXPECT_EQ(r.out, "ran\n") << r.err;
            EXPECT_EQ(planned.code, 0) << planned.err;
            continue;
        }
        EXPECT_EQ(r.code, 126);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("kessa-sandbox-exec: the sandbox's folder " + root.string() + " " + c.reason), std::string::npos) << r.err;
        EXPECT_EQ(planned.code, 126);
        EXPECT_NE(planned.err.find(c.reason), std::string::npos) << planned.err;
        EXPECT_FALSE(fs::exists(h / ".config/planted"));
        EXPECT_FALSE(fs::exists(h / "planted"));
    }
}

// A read-write path of the policy that cannot exist (it lies beneath a file) is said, in the pane
// and in the plan, and the rest starts.
TEST_F(Planted, AWritablePathThatCannotExistIsSaid) {
    testing_support::write_file(root / "notes", "a file\n");
    auto p = policy();
    p.readWritePaths.push_back((root / "notes/build").string());
    const Ran r = start("echo ran", p);
    EXPECT_EQ(r.out, "ran\n") << r.err;
    const std::string note = (root / "notes/build").string() + " cannot exist: " + (root / "notes").string() + " is not a folder";
    EXPECT_NE(r.err.find("kessa-sandbox-exec: note: " + note), std::string::npos) << r.err;
    const auto plan = kessa::app::oversight::planLaunch(p, {fs::path(KESSA_SANDBOX_EXEC).parent_path() / "kessa-app", KESSA_SANDBOX_EXEC});
    ASSERT_TRUE(plan.ok());
    std::vector<std::string> argv{plan->executable};
    argv.insert(argv.end(), plan->args.begin(), plan->args.end());
    std::vector<std::string> env{"HOME=" + h.string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), plan->extra_env.begin(), plan->extra_env.end());
    const auto summary = kessa::sandbox::summarize_plan_json(run(argv, root, env).out);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->notes, std::vector<std::string>{note});
    EXPECT_EQ(kessa::sandbox::summary_lines(*summary).back(), "note: " + note);
}

// What the home held at an earlier start and holds no more is gone inside too: a folder, a link; an
// entry that changed from file to folder shows as the folder.
TEST_F(Planted, EntriesGoneSinceTheLastStartAreGoneInside) {
    fs::create_directories(h / "Music");
    testing_support::write_file(h / "notes.txt", "file\n");
    fs::create_symlink("dotfiles/toolrc", h / ".toolrc");
    const std::string look = "ls -A \"$HOME\" | grep -v '^\\.cache$' | sort | tr '\\n' ' '; [ -d ~/notes.txt ] && echo folder\n";
    const Ran first = start(look);
    EXPECT_NE(first.out.find("Music"), std::string::npos) << first.out << first.err;
    EXPECT_NE(first.out.find(".toolrc"), std::string::npos) << first.out;
    fs::remove_all(h / "Music");
    fs::remove(h / ".toolrc");
    fs::remove(h / "notes.txt");
    fs::create_directories(h / "notes.txt/inside");
    const Ran next = start(look);
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.out.find("Music"), std::string::npos) << next.out;
    EXPECT_EQ(next.out.find(".toolrc"), std::string::npos) << next.out;
    EXPECT_TRUE(next.out.ends_with("folder\n")) << next.out;
}

}  // namespace
}  // namespace headless_test
