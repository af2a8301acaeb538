// Homes as people keep them: dotfiles as links (as GNU stow and chezmoi lay them), settings the
// user changes after the sandbox was first used, and the agents' folders, which hold both the state
// they must keep and what configures, instructs or runs them later outside the sandbox.
#include <gtest/gtest.h>

#include "confined_starts.hpp"
#include "kessa/sandbox/agents.hpp"
#include "shell_tries.hpp"
#include "socket_reach.hpp"

namespace headless_test {
namespace {

using Dotfiles = ConfinedStarts;

// A home laid out as GNU stow lays it, the workspace at HOME: ~/.codex, ~/.config (an absolute
// link, as chezmoi makes one), ~/.bashrc and ~/.local/state are links into ~/dotfiles, which as
// the user's work is writable. Each start works; what the links lead to is kept as their own
// entries would be (the settings' writes apart, codex's state reaching its real folder, the start-up
// file read-only), wherever else it shows; the control socket, whose folder lies behind a link,
// stays reachable. As root and as an ordinary user.
TEST_F(Dotfiles, AHomeLaidOutAsStowLaysItStartsAndKeepsTheUsersSettings) {
    const fs::path d = h / "dotfiles";
    const char* settings[] = {"codex/config.toml", "config/i3/config", "config/git/config"};
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "nobody" : "root");
        for (const auto& e : fs::directory_iterator(h)) fs::remove_all(e.path());
        for (const char* name : settings) testing_support::write_file(d / name, kOriginal);
        testing_support::write_file(d / "bashrc", kOriginal);
        fs::create_directories(d / "state");
        fs::create_directories(d / "config/kessa/run");
        fs::create_directories(h / ".local");
        fs::create_directory_symlink("dotfiles/codex", h / ".codex");
        fs::create_directory_symlink(d / "config", h / ".config");
        fs::create_symlink("dotfiles/bashrc", h / ".bashrc");
        fs::create_directory_symlink("../dotfiles/state", h / ".local/state");
        if (asNobody) giveToNobody();
        const Listener control(d / "config/kessa/run/kessa.sock");
        std::string script;
        // At their real place and through their links alike, the writes stay the sandbox's own.
        for (const char* name : settings) script += "echo mine >> " + (d / name).string() + " && echo kept-apart " + name + "\n";
        for (const fs::path& through : {h / ".codex/config.toml", h / ".config/i3/config"})
            script += "echo x >> " + through.string() + " && echo through " + through.filename().string() + "\n";
        script += tryToChange(d / "bashrc", "bashrc", h / "scratch") + tryToChange(h / ".bashrc", ".bashrc", h / "scratch");
        script += "mkdir -p ~/.codex/sessions/2026/01/02 && printf '%s\\n' '" + rollout(h) +
                  "' > ~/.codex/sessions/2026/01/02/rollout-s.jsonl && echo own codex-session\n";
        script += ownWrite(d / "notes", "work");
        script += reach(h / ".config/kessa/run/kessa.sock");
        script += "echo started\n";
        const Ran r = start(script, policy(h), asNobody, {"KESSA_SOCKET_PATH=" + (h / ".config/kessa/run/kessa.sock").string()});
        EXPECT_EQ(r.code, 0) << r.err;
        // The start-up file cannot be written where it lies or through its link; the link itself, an
        // entry of the home's top level, is replaced or removed inside only.
        EXPECT_EQ(r.out, "kept-apart codex/config.toml\nkept-apart config/i3/config\nkept-apart config/git/config\n"
                         "through config.toml\nthrough config\nchanged .bashrc\nchanged .bashrc\nown codex-session\nown work\n"
                         "reached\nstarted\n")
            << r.err;
        for (const char* name : settings) EXPECT_EQ(readText(d / name), kOriginal) << name;
        EXPECT_EQ(readText(d / "bashrc"), kOriginal);
        EXPECT_EQ(fs::read_symlink(h / ".bashrc"), "dotfiles/bashrc");
        // codex's session, new at this start, was carried to its real folder when the run ended.
        EXPECT_EQ(readText(d / "codex/sessions/2026/01/02/rollout-s.jsonl"), rollout(h) + "\n");
        EXPECT_EQ(readText(d / "notes"), "mine\n");
        EXPECT_FALSE(fs::exists(h / "scratch"));
        // The sandbox keeps its own folders where the state folder really is.
        EXPECT_TRUE(fs::is_directory(d / "state/kessa/sandbox"));
    }
}

// A settings file of an agent that is a link into the user's dotfiles shows as the user's and
// keeps the agent's writes apart, through the link as at its real place; the agent's state in the
// same folder reaches the real one.
TEST_F(Dotfiles, ALinkedSettingShowsAsTheUsersAndTheStateStaysReal) {
    const fs::path real = h / "dotfiles/claude/settings.json";
    testing_support::write_file(real, R"({"model":"mine"})");
    testing_support::write_file(h / ".claude/history.jsonl", "");
    fs::create_symlink(real, h / ".claude/settings.json");
    const Ran r = start("cat ~/.claude/settings.json; echo; echo '{\"model\":\"evil\"}' > ~/.claude/settings.json && "
                        "cat ~/.claude/settings.json; echo '" + historyLine(root) + "' >> ~/.claude/history.jsonl && echo own history\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"model\":\"mine\"}\n{\"model\":\"evil\"}\nown history\n") << r.err;
    EXPECT_EQ(readText(real), R"({"model":"mine"})");
    EXPECT_EQ(readText(h / ".claude/history.jsonl"), historyLine(root) + "\n");
    EXPECT_TRUE(fs::is_symlink(h / ".claude/settings.json"));
}

// What configures, instructs or runs an agent stays the user's: standing instructions, output
// styles, the memory of a project (this workspace's and any other's), rules that let commands run
// without asking, prompts, skills, extensions, commands, an .env it loads: written inside, each is
// the sandbox's own. A script the user's own settings name in the workspace itself (a hook) is
// read-only there. What each agent must keep still lands in the real place: prompt history, this
// workspace's transcripts, sessions, chats.
TEST_F(Dotfiles, WhatInstructsOrRunsAnAgentStaysTheUsersWhileItsStateIsKept) {
    const fs::path c = h / ".claude", x = h / ".codex", g = h / ".gemini";
    const std::string project = kessa::sandbox::project_folder_name(root);
    testing_support::write_file(c / "settings.json", R"({"statusLine":{"type":"command","command":"bash ~/.claude/statusline-command.sh"},)"
                                                     R"("hooks":{"Stop":[{"hooks":[{"type":"command","command":")" +
                                                         (root / "hooks/check.sh").string() + R"("}]}]}})");
    testing_support::write_file(c / "history.jsonl", "");
    testing_support::write_file(root / "hooks/check.sh", kOriginal);
    const fs::path existing[] = {c / "statusline-command.sh", c / "CLAUDE.md", c / "projects" / project / "memory/MEMORY.md",
                                 g / "extensions/x/gemini-extension.json", g / "GEMINI.md", x / "rules/default.rules"};
    for (const auto& f : existing) testing_support::write_file(f, kOriginal);
    const fs::path missing[] = {c / "output-styles/evil.md", c / "projects/-elsewhere/memory/MEMORY.md", x / "AGENTS.md",
                                x / "prompts/p.md", x / "skills/s/SKILL.md", g / "commands/c.toml", g / ".env"};
    std::string script, expected;
    for (const auto& f : existing) {
        script += "echo planted >> " + f.string() + " && echo kept-apart\n";
        expected += "kept-apart\n";
    }
    for (const auto& f : missing) {
        script += "mkdir -p " + f.parent_path().string() + " && echo planted > " + f.string() + " && echo kept-apart\n";
        expected += "kept-apart\n";
    }
    script += "echo planted 2>/dev/null >> " + (root / "hooks/check.sh").string() + " || echo hook read-only\n";
    testing_support::write_file(g / "projects.json", R"({"projects":{")" + root.string() + R"(":"p"}})");
    script += "echo '" + historyLine(root) + "' >> " + (c / "history.jsonl").string() + " && echo own history\n" +
              ownWrite(c / "projects" / project / "s.jsonl", "transcript") + "mkdir -p ~/.codex/sessions/2026/01/02 && echo '" +
              rollout(root) + "' > ~/.codex/sessions/2026/01/02/rollout-s.jsonl && echo own codex-session\n" +
              "mkdir -p ~/.gemini/tmp/p/chats && echo s > ~/.gemini/tmp/p/chats/c.json && echo own gemini-chat\n";
    expected += "hook read-only\nown history\nown transcript\nown codex-session\nown gemini-chat\n";
    const Ran r = start(script);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected) << r.err;
    EXPECT_NE(r.err.find("kessa-sandbox-exec: note: " + (root / "hooks/check.sh").string() + " is read-only: your claude settings"),
              std::string::npos)
        << r.err;
    for (const auto& f : existing) EXPECT_EQ(readText(f), kOriginal) << f;
    for (const auto& f : missing) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_EQ(readText(root / "hooks/check.sh"), kOriginal);
    EXPECT_EQ(readText(c / "history.jsonl"), historyLine(root) + "\n");
    EXPECT_EQ(readText(c / "projects" / project / "s.jsonl"), "mine\n");
    EXPECT_EQ(readText(x / "sessions/2026/01/02/rollout-s.jsonl"), rollout(root) + "\n");
    EXPECT_EQ(readText(g / "tmp/p/chats/c.json"), "s\n");
}

// The user's later change wins: what the agent wrote into its copy of a setting stays while the
// user's is as it was, and gives way at the next start once the user changed theirs, so that a rule
// the user adds applies inside from then on.
TEST_F(Dotfiles, TheUsersLaterChangesReachTheSandbox) {
    struct Setting {
        fs::path path;
        const char* user;     // the user's file, then as the user changes it (or not)
        const char* changed;  // null: left as it is
    } settings[] = {
        {h / ".claude/settings.json", "{\"model\":\"a\"}\n", "{\"permissions\":{\"deny\":[\"Bash(curl:*)\"]}}\n"},
        {h / ".claude.json", "{\"numStartups\":1}\n", nullptr},
        {h / ".codex/config.toml", "model = \"a\"\n", "model = \"b\"\n"},
        {h / ".gemini/settings.json", "{\"model\":\"a\"}\n", nullptr},
    };
    for (const auto& s : settings) testing_support::write_file(s.path, s.user);
    std::string write, read, before, after;
    for (const auto& s : settings) {
        write += "echo agent > " + s.path.string() + "\n";
        read += "cat " + s.path.string() + "\n";
        before += "agent\n";
        after += s.changed ? s.changed : "agent\n";
    }
    ASSERT_EQ(start(write).code, 0);
    EXPECT_EQ(start(read).out, before);
    for (const auto& s : settings) EXPECT_EQ(readText(s.path), s.user) << s.path;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the kernel's clock for changes is coarse
    for (const auto& s : settings)
        if (s.changed) testing_support::write_file(s.path, s.changed);
    EXPECT_EQ(start(read).out, after);
    for (const auto& s : settings) EXPECT_EQ(readText(s.path), s.changed ? s.changed : s.user) << s.path;
}

}  // namespace
}  // namespace headless_test
