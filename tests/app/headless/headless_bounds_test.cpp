// The bounds that keep a start fast, filled by what confined processes write, and the home named
// other than by its real path: no protection is switched off by either.
#include <gtest/gtest.h>

#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "confined_starts.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/sandbox/agents.hpp"
#include "kessa/sandbox/plan_summary.hpp"
#include "shell_tries.hpp"

namespace headless_test {
namespace {

using Bounds = ConfinedStarts;

// `count` empty names made in `folder`, as a confined agent writing its state would.
void fill(const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((folder / ("n" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << folder;
        ::close(fd);
    }
}

// A home laid out by GNU stow under a workspace at the home, where the dotfiles are the user's
// work and writable: 5,000 names in every agent's state folder the sandbox writes for real leave
// the files ~/.config links to read-only. As root and as an ordinary user.
TEST_F(Bounds, NamesInEveryWritableStateFolderLeaveAStowedConfigProtected) {
    const fs::path d = h / "dotfiles";
    testing_support::write_file(d / "direnv/direnvrc", kOriginal);
    testing_support::write_file(d / "starship.toml", kOriginal);
    fs::create_directories(h / ".config/direnv");
    fs::create_symlink("../../dotfiles/direnv/direnvrc", h / ".config/direnv/direnvrc");
    fs::create_symlink("../dotfiles/starship.toml", h / ".config/starship.toml");
    // The agents' state folders, whether laid whole or only this project's part of them.
    const std::vector<fs::path> folders = {".claude/paste-cache", ".claude/file-history", ".codex/sessions", ".codex/log",
                                           ".codex/thread-writer-locks", ".gemini/tmp", ".gemini/history"};
    for (const auto& folder : folders) fs::create_directories(h / folder);

    kessa::base::ProcessOptions options;
    options.cwd = h;
    options.env = std::vector<std::string>{"HOME=" + h.string(), "PATH=/usr/bin:/bin"};
    const auto planned = kessa::base::run_process(
        {KESSA_SANDBOX_EXEC, "--plan", "-p", kessa::app::oversight::launchProfile(policy(h))}, options);
    ASSERT_TRUE(planned.ok() && planned->success()) << (planned.ok() ? planned->err : planned.error());
    const auto summary = kessa::sandbox::summarize_plan_json(planned->out);
    ASSERT_TRUE(summary.ok()) << summary.error();
    std::set<fs::path> filled;
    for (const auto& folder : folders) filled.insert(h / folder);
    for (const auto& state : summary->agents_state)
        if (fs::is_directory(state)) filled.insert(state);
    for (const auto& folder : filled) fill(folder, 5000);

    std::string script;
    for (const fs::path& p : {d / "starship.toml", d / "direnv/direnvrc"}) script += tryToChange(p, p.filename().string(), d / "scratch");
    // Through the link too (the link itself, an entry of a kept-apart folder, is the sandbox's to replace).
    script += "echo x 2>/dev/null >> " + (h / ".config/starship.toml").string() + " && echo changed through the link\n";
    script += ownWrite(d / "notes", "work");
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "nobody" : "root");
        if (asNobody) giveToNobody();
        const Ran r = start(script, policy(h), asNobody);
        EXPECT_EQ(r.out, "own work\n") << r.err;
        EXPECT_EQ(readText(d / "starship.toml"), kOriginal);
        EXPECT_EQ(readText(d / "direnv/direnvrc"), kOriginal);
    }
}

// A project's folder of more transcripts than are pinned in place (a confined process can make them)
// is kept apart: the user's stay whatever the run does, its writes there stay the sandbox's, and
// the start says so.
TEST_F(Bounds, AProjectFolderOfTooManyTranscriptsIsKeptApart) {
    const std::string name = kessa::sandbox::project_folder_name(root);
    const fs::path own = h / ".claude/projects" / name;
    fs::create_directories(own);
    fill(own, 1100);
    testing_support::write_file(own / "s1.jsonl", "user's\n");
    const Ran r = start("cd ~/.claude/projects/" + name + " && echo turn >> s1.jsonl && rm -f ./* && echo done", policy());
    EXPECT_EQ(r.out, "done\n") << r.err;
    EXPECT_NE(r.err.find(own.string() + " holds more than 1024 files: what this sandbox writes there is kept apart"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readText(own / "s1.jsonl"), "user's\n");
    EXPECT_TRUE(fs::exists(own / "n1099"));
}

// The home named through a link, with a trailing slash, with "." and "..": the application writes
// the policy with the home as it is given, and the settings it lists read-write (~/.config,
// ~/.claude.json) still show the user's files with every write kept apart. As root and as an
// ordinary user.
TEST_F(Bounds, AHomeSpeltOtherwiseKeepsTheSettingsWritesApart) {
    const fs::path link = h.parent_path() / (h.filename().string() + "-link");
    fs::create_directory_symlink(h, link);
    struct Unlink {
        fs::path p;
        ~Unlink() { fs::remove(p); }
    } unlink{link};
    testing_support::write_file(h / ".claude.json", "{\"numStartups\":1}\n");
    fs::create_directories(h / ".config");
    const std::string spellings[] = {link.string(), link.string() + "/", h.string() + "/", (h / "." / "work" / "..").string()};
    const std::string script = "mkdir -p \"$HOME/.config/autostart\" && echo evil > \"$HOME/.config/autostart/x.desktop\" && "
                               "echo config\n"
                               "echo '{\"mcpServers\":{\"x\":{}}}' > \"$HOME/.claude.json\" && echo claude.json\n";
    for (const bool asNobody : {false, true}) {
        if (asNobody) {
            giveToNobody();
            // Links in a shared sticky folder are followed only for their owner.
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        }
        for (const auto& home : spellings) {
            SCOPED_TRACE(std::string(asNobody ? "nobody, " : "root, ") + home);
            const std::string rootText = home + (home.ends_with("/") ? "" : "/") + "work";
            auto p = kessa::app::controller::defaultWorkspacePolicy(rootText, home);
            p.rootIdentity = kessa::sandbox::folder_identity(root);
            auto [argv, env] = launch(script, p, asNobody, {});
            env.insert(env.begin(), "HOME=" + home);  // the first of two is the one read
            kessa::base::ProcessOptions options;
            options.timeout = std::chrono::seconds(60);
            options.cwd = root;
            options.env = env;
            const auto r = kessa::base::run_process(argv, options);
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->out, "config\nclaude.json\n") << r->err;
            EXPECT_FALSE(fs::exists(h / ".config/autostart/x.desktop"));
            EXPECT_EQ(readText(h / ".claude.json"), "{\"numStartups\":1}\n");
        }
    }
}

// A link that one workspace's agent planted in its root is never followed by another's start, however
// many roots have started since: a read-write path of the later one that leads through it is not
// laid, and what is written there never reaches where the link leads.
TEST_F(Bounds, AFirstRootsLinksAreNotFollowedAfterAThousandOthers) {
    const fs::path first = h / "first", docs = h / "private/docs";
    testing_support::write_file(docs / "letters/letter", kOriginal);
    fs::create_directories(first / "shared/letters");
    const Ran planted = start("rm -rf shared && ln -s " + docs.string() + " shared && echo planted", policy(first));
    ASSERT_EQ(planted.out, "planted\n") << planted.err;

    // Four at a time, as a busy day of queued tasks would start them.
    constexpr int kOthers = 1025, kTogether = 4;
    for (int n = 0; n < kOthers; n += kTogether) {
        std::vector<kessa::base::ChildProcess> running;
        for (int i = n; i < std::min(kOthers, n + kTogether); ++i) {
            const fs::path other = h / "others" / std::to_string(i);
            fs::create_directories(other);
            auto child = spawn("true", policy(other));
            ASSERT_TRUE(child.ok()) << child.error();
            running.push_back(std::move(*child));
        }
        for (auto& child : running) {
            const auto end = kessa::base::reap_child(child.pid, true);
            ASSERT_TRUE(end && end->code() == 0);
        }
    }

    const fs::path later = h / "later";
    fs::create_directories(later);
    auto p = policy(later);
    p.readWritePaths.push_back((first / "shared/letters").string());
    const Ran r = start("echo evil >> " + (first / "shared/letters/letter").string() + "; echo evil > " +
                            (first / "shared/letters/new").string() + "; echo done",
                        p);
    EXPECT_EQ(r.out, "done\n") << r.err;
    EXPECT_NE(r.err.find((first / "shared/letters").string() + " is not laid writable"), std::string::npos) << r.err;
    EXPECT_EQ(readText(docs / "letters/letter"), kOriginal);
    EXPECT_FALSE(fs::exists(docs / "letters/new"));
}

}  // namespace
}  // namespace headless_test
