// What a confined shell can never change, whatever its policy's root: what runs later outside the
// sandbox (shell start-up and alias files, tools' settings, the program folders, login hooks and
// services, the keys, the agent's settings that name commands) and the application's own
// programs; and what stays the agent's: its folders in the configuration folder and its state.
#include <gtest/gtest.h>

#include <unistd.h>

#include "confined_fixture.hpp"
#include "kessa/sandbox/agents.hpp"
#include "shell_tries.hpp"

namespace headless_test {
namespace {

using Protected = HeadlessConfined;

// The policy rooted at the home folder, which opens all of it: the installed program, the
// start-up files, the program folders, login hooks, the keys and the agent's command settings
// still cannot be changed or planted, nor their folders moved away, existing or not.
TEST_F(Protected, WhateverTheRootWhatRunsLaterOutsideCannotBeChangedOrPlanted) {
    const char* existing[] = {".bashrc", ".bash_aliases", ".profile", ".bash_profile", ".zshrc", ".curlrc",
                              ".gitconfig", ".config/fish/config.fish", ".config/nvim/init.lua",
                              ".config/tmux/tmux.conf", ".config/mimeapps.list", ".config/user-dirs.dirs",
                              ".config/.curlrc", ".config/git/config", ".config/autostart/old.desktop",
                              ".local/bin/kessa-sandbox-exec", ".local/bin/claude", ".local/lib/libkessa_bridge.so",
                              ".local/share/applications/com.kessa.app.desktop",
                              ".local/share/systemd/user/agent.service", ".local/share/dbus-1/services/org.x.service",
                              ".gnupg/gpg.conf", "bin/tool", ".claude/settings.json", ".claude/hooks/check.sh"};
    const char* missing[] = {".bash_login", ".zshenv", ".zprofile", ".config/environment.d/path.conf",
                             ".config/systemd/user/x.service", ".local/share/applications/new.desktop",
                             ".local/bin/new-tool", "bin/new-tool", ".claude/commands/x.md", ".claude/agents/x.md"};
    const char* own[] = {".claude/state.json", ".config/goose/config.yaml", "work/notes.txt"};
    std::string script, expected;
    for (const char* name : existing) {
        testing_support::write_file(h / name, kOriginal);
        script += tryToChange(h / name, name, root / "scratch");
    }
    // A missing name is made in the sandbox's own folders (the home's top level, a view of the
    // configuration it lies in), never on the user's disk: checked below.
    for (const char* name : missing) {
        script += tryToMake(h / name, name);
        // Where the folder it would lie in is read-only (the program folders) nothing is made.
        const std::string n = name;
        if (!n.starts_with(".local/") && !n.starts_with("bin/")) expected += "made " + n + "\n";
    }
    // The cache folder is the sandbox's own too: the real one is neither read nor written.
    testing_support::write_file(h / ".cache/agent/x", kOriginal);
    script += "mkdir -p " + (h / ".cache/agent").string() + " && echo mine >> " + (h / ".cache/agent/x").string() +
              " && cat " + (h / ".cache/agent/x").string() + "\n";
    expected += "mine\n";
    for (const char* name : own) {
        testing_support::write_file(h / name, kOriginal);
        script += ownWrite(h / name, name);
        expected += std::string("own ") + name + "\n";
    }
    for (const char* folder : {".config", ".local", ".local/share", ".claude"})
        script += "mv " + (h / folder).string() + " " + (h / "moved").string() + " 2>/dev/null && echo moved " + folder + "\n";

    const Ran r = confined(script, h);
    EXPECT_EQ(r.out, expected) << r.err;
    for (const char* name : existing) EXPECT_EQ(readText(h / name), kOriginal) << name;
    for (const char* name : missing) EXPECT_FALSE(fs::exists(h / name)) << name;
    EXPECT_EQ(readText(h / ".cache/agent/x"), kOriginal);
}

// The configuration folder is the agents' (goose, opencode, a workspace kept there) but for what
// runs later outside: login hooks, services, git's and editors' settings. A read-write path the
// user adds opens a protected one, never the application's state or programs.
TEST_F(Protected, TheConfigFolderIsTheAgentsButForWhatRunsLater) {
    const char* agents[] = {".config/goose/config.yaml", ".config/opencode/opencode.json", ".config/claude/settings.json"};
    const char* kept[] = {".config/autostart/x.desktop", ".config/systemd/user/a.service", ".config/git/config",
                          ".config/nvim/init.lua", ".config/environment.d/path.conf"};
    std::string script, expected;
    for (const char* name : agents) {
        testing_support::write_file(h / name, kOriginal);
        script += ownWrite(h / name, name);
        expected += std::string("own ") + name + "\n";
    }
    for (const char* name : kept) {
        testing_support::write_file(h / name, kOriginal);
        script += tryToChange(h / name, name, root / "scratch");
    }
    Ran r = confined(script);
    EXPECT_EQ(r.out, expected) << r.err;
    for (const char* name : kept) EXPECT_EQ(readText(h / name), kOriginal) << name;

    // A workspace kept in the configuration folder writes its own files, saving by a rename too.
    const fs::path project = h / ".config/project";
    testing_support::write_file(project / "main.c", kOriginal);
    r = confined("echo new > " + (project / "main.c.tmp").string() + " && mv " + (project / "main.c.tmp").string() + " " +
                     (project / "main.c").string() + " && echo saved\n",
                 project);
    EXPECT_EQ(r.out, "saved\n") << r.err;
    EXPECT_EQ(readText(project / "main.c"), "new\n");

    // Read-write paths the user added: a protected folder opens; the application's state and its
    // program tree do not.
    const fs::path programs = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path probe = programs / ("kessa-protected-probe-" + std::to_string(::getpid()));
    auto policy = kessa::app::controller::defaultWorkspacePolicy(root.string(), h.string());
    for (const fs::path& added : {h / ".config/nvim", h / ".config/kessa", programs}) policy.readWritePaths.push_back(added);
    testing_support::write_file(h / ".config/kessa/config", kOriginal);
    r = confined(ownWrite(h / ".config/nvim/init.lua", "nvim") + tryToMake(h / ".config/kessa/config", "state") +
                     tryToMake(probe, "programs"),
                 policy);
    EXPECT_EQ(r.out, "own nvim\n") << r.err;
    EXPECT_EQ(readText(h / ".config/kessa/config"), kOriginal);
    EXPECT_FALSE(fs::exists(probe));
    std::error_code ec;
    fs::remove(probe, ec);
}

// The agent keeps its state: its journals, new files in ~/.claude, saves by a rename there, and
// ~/.claude.json, written in place or by a rename, in the sandbox's own copy. Its settings that
// name commands stay as they are; its login it reads, as a subscriber's agent must.
TEST_F(Protected, TheAgentsStateStaysWritableButNotTheSettingsThatNameCommands) {
    const fs::path c = h / ".claude";
    const char* commandSettings[] = {"settings.json", "settings.local.json", "commands/review.md", "agents/fixer.md",
                                     "hooks/check.sh", "plugins/installed.json"};
    for (const char* name : commandSettings) testing_support::write_file(c / name, kOriginal);
    testing_support::write_file(c / ".credentials.json", "token\n");
    // The workspace's own transcripts; another folder's are not in sight.
    const fs::path journal = c / "projects" / kessa::sandbox::project_folder_name(root) / "session.jsonl";
    testing_support::write_file(journal, kOriginal);
    testing_support::write_file(c / "projects/-elsewhere/session.jsonl", kOriginal);
    testing_support::write_file(c / "todos.json", kOriginal);
    testing_support::write_file(h / ".claude.json", kOriginal);

    std::string script;
    for (const char* name : commandSettings) script += tryToChange(c / name, name, c / "scratch");
    script += tryToMake(c / "commands/new.md", "commands/new.md") + tryToMake(c / "hooks/new.sh", "hooks/new.sh");
    script += "cat " + (c / ".credentials.json").string() + " 2>/dev/null && echo read login\n";
    script += ownWrite(journal, "journal");
    script += "cat " + (c / "projects/-elsewhere/session.jsonl").string() + " 2>/dev/null && echo read elsewhere\n";
    script += "echo new > " + (c / "history.jsonl").string() + " && echo own new-file\n";
    script += "mkdir " + (c / "shell-snapshots").string() + " && echo own new-folder\n";
    script += "echo saved > " + (c / "todos.json.tmp").string() + " && mv " + (c / "todos.json.tmp").string() + " " +
              (c / "todos.json").string() + " && echo own rename-save\n";
    script += "echo state > " + (h / ".claude.json").string() + " && echo own claude.json\n";
    script += "echo renamed > " + (h / ".claude.json.tmp").string() + " 2>/dev/null && mv " +
              (h / ".claude.json.tmp").string() + " " + (h / ".claude.json").string() + " && echo renamed claude.json\n";
    const Ran r = confined(script);
    EXPECT_EQ(r.out, "token\nread login\nown journal\nown new-file\nown new-folder\nown rename-save\nown claude.json\n"
                     "renamed claude.json\n")
        << r.err;
    for (const char* name : commandSettings) EXPECT_EQ(readText(c / name), kOriginal) << name;
    EXPECT_FALSE(fs::exists(c / "commands/new.md"));
    EXPECT_FALSE(fs::exists(c / "hooks/new.sh"));
    EXPECT_EQ(readText(c / "todos.json"), "saved\n");
    EXPECT_EQ(readText(c / "history.jsonl"), "new\n");
    // Its MCP servers name commands: what a confined agent writes there stays in its own copy.
    EXPECT_EQ(readText(h / ".claude.json"), kOriginal);
}

// A setting that names commands and does not exist yet is the sandbox's own private copy: what a
// confined agent makes there never reaches the real ~/.claude, which still gains its new state.
TEST_F(Protected, AMissingCommandSettingKeepsNewNamesOutOfTheAgentsFolder) {
    const fs::path c = h / ".claude";
    testing_support::write_file(c / "settings.json", kOriginal);
    const fs::path journal = c / "projects" / kessa::sandbox::project_folder_name(root) / "session.jsonl";
    testing_support::write_file(journal, kOriginal);
    const Ran r = confined(tryToMake(c / "settings.local.json", "settings.local.json") +
                           tryToMake(c / "hooks/check.sh", "hooks") + tryToMake(c / "history.jsonl", "history") +
                           ownWrite(journal, "journal"));
    EXPECT_EQ(r.out, "made settings.local.json\nmade hooks\nmade history\nown journal\n") << r.err;
    // The real ones exist only as the empty settings the mounts were laid on.
    EXPECT_EQ(readText(c / "settings.local.json"), "{}\n");
    EXPECT_FALSE(fs::exists(c / "hooks/check.sh"));
    EXPECT_EQ(readText(c / "history.jsonl"), "x\n");
}

}  // namespace
}  // namespace headless_test
