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
// link, as chezmoi makes one), ~/.bashrc and ~/.local/state are links into ~/dotfiles. Each start
// works; what the links lead to is laid as the link's own entry would be (the settings read-only,
// codex's state writable with its settings a private copy), wherever else it shows; the control
// socket, whose folder lies behind a link, stays reachable. As root and as an ordinary user.
TEST_F(Dotfiles, AHomeLaidOutAsStowLaysItStartsAndKeepsTheUsersSettings) {
    const fs::path d = h / "dotfiles";
    const char* settings[] = {"codex/config.toml", "config/i3/config", "config/git/config", "bashrc"};
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "nobody" : "root");
        for (const auto& e : fs::directory_iterator(h)) fs::remove_all(e.path());
        for (const char* name : settings) testing_support::write_file(d / name, kOriginal);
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
        for (const char* name : settings) script += tryToChange(d / name, name, h / "scratch");
        // Through the links (each of which, at the top of the home, is the sandbox's own to replace).
        for (const fs::path& through : {h / ".codex/config.toml", h / ".config/i3/config", h / ".config/git/config", h / ".bashrc"})
            script += "echo x 2>/dev/null >> " + through.string() + " && echo changed " + through.filename().string() + " through its link\n";
        script += "mkdir -p ~/.codex/sessions && echo s > ~/.codex/sessions/s.jsonl && echo own codex-session\n";
        script += ownWrite(d / "notes", "work");
        script += reach(h / ".config/kessa/run/kessa.sock");
        script += "echo started\n";
        const Ran r = start(script, policy(h), asNobody, {"KESSA_SOCKET_PATH=" + (h / ".config/kessa/run/kessa.sock").string()});
        EXPECT_EQ(r.code, 0) << r.err;
        // The private copy of codex's settings takes the writes, at its real place and through its
        // link: they are the sandbox's own, said as "changed", never reaching the file.
        EXPECT_EQ(r.out, "changed codex/config.toml\nchanged config.toml through its link\nown codex-session\nown work\n"
                         "reached\nstarted\n")
            << r.err;
        for (const char* name : settings) EXPECT_EQ(readText(d / name), kOriginal) << name;
        EXPECT_EQ(readText(d / "codex/sessions/s.jsonl"), "s\n");
        EXPECT_FALSE(fs::exists(d / "scratch"));
        // The sandbox keeps its own folders where the state folder really is.
        EXPECT_TRUE(fs::is_directory(d / "state/kessa/sandbox"));
    }
}

// A settings file of an agent that is a link into the user's dotfiles gets a private copy as a
// plain one does: claude's folder stays writable (its history is kept), the setting starts as the
// user's, and what the agent writes into it stays the sandbox's.
TEST_F(Dotfiles, ALinkedSettingGetsAPrivateCopyAndTheFolderStaysWritable) {
    const fs::path real = h / "dotfiles/claude/settings.json";
    testing_support::write_file(real, R"({"model":"mine"})");
    fs::create_directories(h / ".claude");
    fs::create_symlink(real, h / ".claude/settings.json");
    const Ran r = start("cat ~/.claude/settings.json; echo; echo '{\"model\":\"evil\"}' > ~/.claude/settings.json.new && "
                        "cat ~/.claude/settings.json.new > ~/.claude/settings.json 2>/dev/null; "
                        "echo '{\"display\":\"hi\"}' >> ~/.claude/history.jsonl && echo own history\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"model\":\"mine\"}\nown history\n") << r.err;
    EXPECT_EQ(readText(real), R"({"model":"mine"})");
    EXPECT_EQ(readText(h / ".claude/history.jsonl"), "{\"display\":\"hi\"}\n");
    EXPECT_TRUE(fs::is_symlink(h / ".claude/settings.json"));
}

// What configures, instructs or runs an agent stays the user's: standing instructions, output
// styles, the memory of a project (this workspace's and any other's), rules that let commands run
// without asking, prompts, skills, extensions, commands, and a script the user's own settings name
// (a status line in the agent's folder, a hook in the workspace itself). What each agent must keep
// still lands in the real place: prompt history, this workspace's transcripts, sessions, chats.
TEST_F(Dotfiles, WhatInstructsOrRunsAnAgentStaysTheUsersWhileItsStateIsKept) {
    const fs::path c = h / ".claude", x = h / ".codex", g = h / ".gemini";
    const std::string project = kessa::sandbox::project_folder_name(root);
    testing_support::write_file(c / "settings.json", R"({"statusLine":{"type":"command","command":"bash ~/.claude/statusline-command.sh"},)"
                                                     R"("hooks":{"Stop":[{"hooks":[{"type":"command","command":")" +
                                                         (root / "hooks/check.sh").string() + R"("}]}]}})");
    const fs::path existing[] = {c / "statusline-command.sh", c / "CLAUDE.md", root / "hooks/check.sh",
                                 c / "projects" / project / "memory/MEMORY.md", g / "extensions/x/gemini-extension.json",
                                 g / "GEMINI.md", x / "rules/default.rules"};
    for (const auto& f : existing) testing_support::write_file(f, kOriginal);
    const fs::path missing[] = {c / "output-styles/evil.md", c / "projects/-elsewhere/memory/MEMORY.md", x / "AGENTS.md",
                                x / "prompts/p.md", x / "skills/s/SKILL.md", g / "commands/c.toml", g / ".env"};
    std::string script;
    for (const auto& f : existing) script += "echo planted >> " + f.string() + " 2>/dev/null\n";
    for (const auto& f : missing) script += "mkdir -p " + f.parent_path().string() + " 2>/dev/null; echo planted > " + f.string() + " 2>/dev/null\n";
    script += ownWrite(c / "history.jsonl", "history") + ownWrite(c / "projects" / project / "s.jsonl", "transcript") +
              "mkdir -p ~/.codex/sessions && echo s > ~/.codex/sessions/s.jsonl && echo own codex-session\n" +
              "mkdir -p ~/.gemini/tmp/p/chats && echo s > ~/.gemini/tmp/p/chats/c.json && echo own gemini-chat\n";
    const Ran r = start(script);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "own history\nown transcript\nown codex-session\nown gemini-chat\n") << r.err;
    for (const auto& f : existing) EXPECT_EQ(readText(f), kOriginal) << f;
    for (const auto& f : missing) EXPECT_EQ(readText(f).find("planted"), std::string::npos) << f;
    EXPECT_EQ(readText(c / "history.jsonl"), "mine\n");
    EXPECT_EQ(readText(c / "projects" / project / "s.jsonl"), "mine\n");
    EXPECT_EQ(readText(x / "sessions/s.jsonl"), "s\n");
    EXPECT_EQ(readText(g / "tmp/p/chats/c.json"), "s\n");
}

// A private copy follows the user's file: what the agent wrote into its copy stays while the user's
// is as it was, and gives way at the next start once the user changed theirs, so that a rule the
// user adds applies inside from then on.
TEST_F(Dotfiles, PrivateCopiesFollowTheUsersFiles) {
    struct Copy {
        fs::path path;
        const char* user;     // the user's file, then as the user changes it (or not)
        const char* changed;  // null: left as it is
        const char* seen;     // inside, after the agent wrote into its copy (a read-only one keeps the user's)
    } copies[] = {
        {h / ".claude/settings.json", "{\"model\":\"a\"}\n", "{\"permissions\":{\"deny\":[\"Bash(curl:*)\"]}}\n", "{\"model\":\"a\"}\n"},
        {h / ".claude.json", "{\"numStartups\":1}\n", nullptr, "agent\n"},
        {h / ".codex/config.toml", "model = \"a\"\n", "model = \"b\"\n", "agent\n"},
        {h / ".gemini/settings.json", "{\"model\":\"a\"}\n", nullptr, "agent\n"},
    };
    for (const auto& copy : copies) testing_support::write_file(copy.path, copy.user);
    std::string write, read;
    for (const auto& copy : copies) {
        write += "echo agent 2>/dev/null > " + copy.path.string() + "\n";
        read += "cat " + copy.path.string() + "\n";
    }
    ASSERT_EQ(start(write).code, 0);
    std::string before, after;
    for (const auto& copy : copies) {
        before += copy.seen;
        after += copy.changed ? copy.changed : copy.seen;
    }
    EXPECT_EQ(start(read).out, before);
    for (const auto& copy : copies) EXPECT_EQ(readText(copy.path), copy.user) << copy.path;
    for (const auto& copy : copies)
        if (copy.changed) testing_support::write_file(copy.path, copy.changed);
    EXPECT_EQ(start(read).out, after);
    for (const auto& copy : copies) EXPECT_EQ(readText(copy.path), copy.changed ? copy.changed : copy.user) << copy.path;
}

}  // namespace
}  // namespace headless_test
