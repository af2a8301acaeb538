// What a confined shell can never change, whatever its policy's root: what runs, configures or
// instructs anything later outside the sandbox (shell start-up files, tools' and the agents'
// settings, the program folders, login hooks and services, the application's own files). Written
// inside, such a file is the sandbox's own; read-only where the policy says so; the real one stays.
#include <gtest/gtest.h>

#include <unistd.h>

#include "confined_fixture.hpp"
#include "kessa/sandbox/agents.hpp"
#include "shell_tries.hpp"

namespace headless_test {
namespace {

using Protected = HeadlessConfined;

// What tryToChange prints for a name whose every change works inside.
std::string changedEveryWay(const std::string& name) {
    return "changed " + name + "\nchanged " + name + "\nchanged " + name + "\n";
}

// The policy rooted at the home folder, which opens all of it: the start-up files, the program
// folders and the policy's read-only paths cannot be changed at all; the configuration, the
// agents' settings and new names at the home's top can be, inside, and stay the sandbox's own;
// nothing reaches the real files, nor can their folders be moved away.
TEST_F(Protected, WhateverTheRootWhatRunsLaterOutsideNeverChanges) {
    const char* readOnly[] = {".bashrc", ".profile", ".bash_profile", ".zshrc", ".gitconfig",
                              ".local/bin/kessa-sandbox-exec", ".local/bin/claude", ".local/lib/libkessa_bridge.so",
                              ".local/share/applications/com.kessa.app.desktop", ".local/share/systemd/user/agent.service",
                              ".local/share/dbus-1/services/org.x.service", "bin/tool"};
    const char* keptApart[] = {".bash_aliases", ".curlrc", ".config/fish/config.fish", ".config/nvim/init.lua",
                               ".config/tmux/tmux.conf", ".config/mimeapps.list", ".config/user-dirs.dirs",
                               ".config/git/config", ".config/autostart/old.desktop", ".claude/settings.json",
                               ".claude/hooks/check.sh", ".codex/config.toml"};
    const char* missing[] = {".bash_login", ".zshenv", ".config/environment.d/path.conf", ".config/systemd/user/x.service",
                             ".local/share/applications/new.desktop", ".local/bin/new-tool", "bin/new-tool",
                             ".claude/commands/x.md", ".codex/AGENTS.md"};
    std::string script, expected;
    for (const char* name : readOnly) {
        testing_support::write_file(h / name, kOriginal);
        script += tryToChange(h / name, name, root / "scratch");
    }
    for (const char* name : keptApart) {
        testing_support::write_file(h / name, kOriginal);
        script += tryToChange(h / name, name, root / "scratch");
        expected += changedEveryWay(name);
    }
    for (const char* name : missing) {
        script += tryToMake(h / name, name);
        // Where the folder it would lie in is read-only (the program folders) nothing is made.
        const std::string n = name;
        if (!n.starts_with(".local/") && !n.starts_with("bin/")) expected += "made " + n + "\n";
    }
    // The cache folder is the sandbox's own: the real one is neither read nor written.
    testing_support::write_file(h / ".cache/agent/x", kOriginal);
    script += "mkdir -p " + (h / ".cache/agent").string() + " && echo mine >> " + (h / ".cache/agent/x").string() +
              " && cat " + (h / ".cache/agent/x").string() + "\n";
    expected += "mine\n";
    // A folder kept apart moves inside as a copy of the sandbox's own; a read-only one does not move,
    // nor does one holding the agent's state, laid in it.
    int moves = 0;
    for (const char* folder : {".config", ".local", ".local/share", ".claude"})
        script += "mv " + (h / folder).string() + " " + (h / ("moved-" + std::to_string(++moves))).string() +
                  " 2>/dev/null && echo moved " + folder + "\n";
    expected += "moved .config\n";

    const Ran r = confined(script, h);
    EXPECT_EQ(r.out, expected) << r.err;
    for (const char* name : readOnly) EXPECT_EQ(readText(h / name), kOriginal) << name;
    for (const char* name : keptApart) EXPECT_EQ(readText(h / name), kOriginal) << name;
    for (const char* name : missing) EXPECT_FALSE(fs::exists(h / name)) << name;
    EXPECT_EQ(readText(h / ".cache/agent/x"), kOriginal);
    for (int i = 1; i <= moves; ++i) EXPECT_FALSE(fs::exists(h / ("moved-" + std::to_string(i))));
    EXPECT_TRUE(fs::is_directory(h / ".config/git"));
}

// The configuration folder shows the user's files, the agents' among them, and keeps whatever is
// written there, whatever its name. A workspace kept in it, and a read-write path the user adds
// there, are written for real; the application's state and its program tree never are.
TEST_F(Protected, TheConfigFolderShowsTheUsersFilesAndKeepsTheWritesApart) {
    const char* names[] = {".config/goose/config.yaml", ".config/opencode/opencode.json", ".config/autostart/x.desktop",
                           ".config/systemd/user/a.service", ".config/git/config", ".config/nvim/init.lua"};
    std::string script, expected;
    for (const char* name : names) {
        testing_support::write_file(h / name, kOriginal);
        script += "echo mine >> " + (h / name).string() + " && cat " + (h / name).string() + "\n";
        expected += std::string(kOriginal) + "mine\n";
    }
    Ran r = confined(script);
    EXPECT_EQ(r.out, expected) << r.err;
    for (const char* name : names) EXPECT_EQ(readText(h / name), kOriginal) << name;

    // A workspace kept in the configuration folder writes its own files, saving by a rename too.
    const fs::path project = h / ".config/project";
    testing_support::write_file(project / "main.c", kOriginal);
    r = confined("echo new > " + (project / "main.c.tmp").string() + " && mv " + (project / "main.c.tmp").string() + " " +
                     (project / "main.c").string() + " && echo saved\n",
                 project);
    EXPECT_EQ(r.out, "saved\n") << r.err;
    EXPECT_EQ(readText(project / "main.c"), "new\n");

    // Read-write paths the user added: a folder of the configuration opens for real; the
    // application's state and its program tree do not.
    const fs::path programs = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path probe = programs / ("kessa-protected-probe-" + std::to_string(::getpid()));
    auto policy = kessa::app::controller::defaultWorkspacePolicy(root.string(), h.string());
    for (const fs::path& added : {h / ".config/nvim", h / ".config/kessa", programs}) policy.readWritePaths.push_back(added);
    testing_support::write_file(h / ".config/kessa/config", kOriginal);
    r = confined(ownWrite(h / ".config/nvim/init.lua", "nvim") + tryToMake(h / ".config/kessa/config", "state") +
                     tryToMake(probe, "programs"),
                 policy);
    EXPECT_EQ(r.out, "own nvim\n") << r.err;
    EXPECT_EQ(readText(h / ".config/nvim/init.lua"), std::string(kOriginal) + "mine\n");
    EXPECT_EQ(readText(h / ".config/kessa/config"), kOriginal);
    EXPECT_FALSE(fs::exists(probe));
    std::error_code ec;
    fs::remove(probe, ec);
}

// The agent keeps its state where the user's agent finds it: its prompt history and this
// workspace's transcripts written for real, its login read. Everything else it writes in its
// folder (settings, commands, hooks, a file no list names, ~/.claude.json) works inside and stays
// the sandbox's own; another folder's transcripts are not in sight.
TEST_F(Protected, TheAgentsStateReachesTheRealPlaceAndNothingElseDoes) {
    const fs::path c = h / ".claude";
    const char* apart[] = {"settings.json", "settings.local.json", "commands/review.md", "agents/fixer.md",
                           "hooks/check.sh", "plugins/installed.json", "todos.json"};
    for (const char* name : apart) testing_support::write_file(c / name, kOriginal);
    testing_support::write_file(c / ".credentials.json", "token\n");
    testing_support::write_file(c / "history.jsonl", kOriginal);
    const fs::path journal = c / "projects" / kessa::sandbox::project_folder_name(root) / "session.jsonl";
    testing_support::write_file(journal, kOriginal);
    testing_support::write_file(c / "projects/-elsewhere/session.jsonl", kOriginal);
    testing_support::write_file(h / ".claude.json", kOriginal);

    std::string script;
    for (const char* name : apart) script += "echo mine >> " + (c / name).string() + " || echo refused " + name + "\n";
    script += "cat " + (c / ".credentials.json").string() + " 2>/dev/null && echo read login\n";
    const std::string line = R"({"display":"mine","project":")" + root.string() + "\"}\n";
    script += ownWrite(journal, "journal") + "printf '%s' '" + line + "' >> " + (c / "history.jsonl").string() + " && echo own history\n";
    script += "cat " + (c / "projects/-elsewhere/session.jsonl").string() + " 2>/dev/null && echo read elsewhere\n";
    script += "echo renamed > " + (h / ".claude.json.tmp").string() + " && mv " + (h / ".claude.json.tmp").string() + " " +
              (h / ".claude.json").string() + " && echo renamed claude.json\n";
    const Ran r = confined(script);
    EXPECT_EQ(r.out, "token\nread login\nown journal\nown history\nrenamed claude.json\n") << r.err;
    for (const char* name : apart) EXPECT_EQ(readText(c / name), kOriginal) << name;
    EXPECT_EQ(readText(journal), std::string(kOriginal) + "mine\n");
    EXPECT_EQ(readText(c / "history.jsonl"), kOriginal + line);
    EXPECT_EQ(readText(h / ".claude.json"), kOriginal);
}

// What an agent makes for the first time: its settings and hooks stay the sandbox's own; its
// state (here its first prompt history) reaches the real folder once the run ends.
TEST_F(Protected, WhatAnAgentMakesFirstIsItsOwnButForItsState) {
    const fs::path c = h / ".claude";
    testing_support::write_file(c / "settings.json", kOriginal);
    const std::string line = R"({"display":"first","project":")" + root.string() + "\"}\n";
    const Ran r = confined(tryToMake(c / "settings.local.json", "settings.local.json") + tryToMake(c / "hooks/check.sh", "hooks") +
                           "printf '%s' '" + line + "' > " + (c / "history.jsonl").string() + " && echo made history\n");
    EXPECT_EQ(r.out, "made settings.local.json\nmade hooks\nmade history\n") << r.err;
    EXPECT_FALSE(fs::exists(c / "settings.local.json"));
    EXPECT_FALSE(fs::exists(c / "hooks"));
    EXPECT_EQ(readText(c / "history.jsonl"), line);
}

}  // namespace
}  // namespace headless_test
