// CoreBridge's agent detection on real process trees: children are copies of /bin/sleep (and of
// /bin/sh where a child needs children of its own), named as agents and their launchers are.
#include <gtest/gtest.h>

#include <fstream>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/agent_detection.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "services_fixture.hpp"
#include "kessa/core/agent.hpp"
#include "process_tree.hpp"
#include "stored_files.hpp"
#include "temp_home.hpp"

namespace controller_test {
namespace {

using testing_support::BinDir;
using testing_support::ProcessTree;

// The programs the cases run, by name on PATH or by path below the folder ("$0" in the scripts).
class AgentTree : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        for (const char* name : {"claude", "amp", "AMP", "codex-claude", "aider", "vim", "usr/local/bin/amp",
                                 "usr/local/bin/codex", "opt/tools/claude-code-launcher", "opt/claude/bin/runner"})
            bin.copy(name, "/bin/sleep");
        for (const char* name : {"node", "python"}) bin.copy(name, "/bin/sh");
        // Agents written for an interpreter, which runs them by name (as an npm package's command
        // does) and keeps running.
        using testing_support::write_file;
        write_file(bin.path() / "lib/gemini", "setTimeout(() => {}, 60000);\n");
        write_file(bin.path() / "opt/claude/tool.js", "setTimeout(() => {}, 60000);\n");
        write_file(bin.path() / "py/aider.py", "import time\ntime.sleep(60)\n");
    }
    // The script with the folder first on PATH, so that a bare name runs as typed.
    static std::string onPath(const std::string& script) { return R"(PATH="$0:$PATH"; )" + script; }
    // A workspace of three terminals P1, P2 and P3, as a session file brings them: the store keeps
    // agents only for panels of a workspace.
    void threeTerminals() {
        auto leaf = [](const char* id) {
            return std::string(R"({"type":"leaf","panelId":")") + id + R"(","panelType":"terminal","location":"/w"})";
        };
        testing_support::write_file(kessaFolder() / "session.json",
                                    R"({"workspaces":[{"id":"W","title":"w","cwd":"/w","splitTree":{"type":"split",)"
                                    R"("orientation":"vertical","first":)" + leaf("P1") +
                                        R"(,"second":{"type":"split","orientation":"vertical","first":)" + leaf("P2") +
                                        R"(,"second":)" + leaf("P3") + "}}}]}");
        ASSERT_EQ(bridge->restoreSession().workspaceCount, 1u);
    }

    BinDir bin;
};

TEST_F(AgentTree, FindsTheFirstAgentDepthFirstByItsTableName) {
    struct Case {
        const char* what;
        std::string script;
        std::multiset<std::string> names;  // the descendants, as /proc/<pid>/comm shows them
        std::string expected;
    };
    const Case cases[] = {
        {"a child named claude", "claude 60 & wait", {"claude"}, "active:claude"},
        {"the earlier row wins and the table's name is stored", R"("$0/opt/tools/claude-code-launcher" 60 & wait)",
         {"claude-code-lau"}, "active:claude-code"},
        {"amp must be the whole text, path and all", R"("$0/usr/local/bin/amp" 60 & wait)", {"amp"}, "idle"},
        {"amp by name", "amp 60 & wait", {"amp"}, "active:amp"},
        {"AMP after lower-casing", "AMP 60 & wait", {"AMP"}, "active:amp"},
        {"a folder of the path matches", R"("$0/opt/claude/bin/runner" 60 & wait)", {"runner"}, "active:claude"},
        {"codex one level below node", R"(node -c '"$0/usr/local/bin/codex" 60 & wait' "$0" & wait)",
         {"node", "codex"}, "active:codex"},
        // The grandchild starts after the second child, so it has the larger pid: only a walk that
        // finishes the first subtree before the next sibling finds aider.
        {"the first child's subtree before the second child",
         "python -c 'sleep 0.2; aider 60 & wait' & sleep 0.1; claude 60 & wait", {"python", "aider", "claude"},
         "active:aider"},
        {"one name holding codex and claude", "codex-claude 60 & wait", {"codex-claude"}, "active:claude"},
        {"children that are no agents", "vim 60 & node -c 'vim 60 & wait' & wait", {"vim", "node", "vim"}, "idle"},
        {"a script node runs, named after its agent", R"(/usr/bin/node "$0/lib/gemini" & wait)", {"node"},
         "active:gemini"},
        {"and with the interpreter's options first", R"(/usr/bin/node --max-old-space-size=64 "$0/lib/gemini" & wait)",
         {"node"}, "active:gemini"},
        {"only the script's name counts, not its folders", R"(/usr/bin/node "$0/opt/claude/tool.js" & wait)", {"node"},
         "idle"},
        {"a module python runs", R"(cd "$0/py" && /usr/bin/python3 -m aider & wait)", {"python3"}, "active:aider"},
    };
    for (const Case& c : cases) {
        ProcessTree tree(onPath(c.script), bin.path());
        ASSERT_GT(tree.pid(), 0) << c.what;
        ASSERT_TRUE(tree.wait_for(c.names)) << c.what;
        EXPECT_EQ(kessa::app::oversight::detectAgentForPids({tree.pid()}), c.expected) << c.what;
    }
}

TEST_F(AgentTree, TheShellItselfIsNeverMatched) {
    ProcessTree tree(onPath(R"(exec "$0/claude" 60)"), bin.path());
    ASSERT_GT(tree.pid(), 0);
    const auto pid = static_cast<std::uint32_t>(tree.pid());
    // Renamed by exec, and its new command line in place.
    const std::string argv0 = (bin.path() / "claude").string();
    auto execed = [&] { return testing_support::cmdline_of(pid).starts_with(argv0 + '\0'); };
    ASSERT_TRUE(testing_support::pollUntil(execed));
    ASSERT_EQ(testing_support::comm_of(pid), "claude");
    EXPECT_EQ(kessa::app::oversight::detectAgentForPids({tree.pid()}), "idle");
}

TEST_F(AgentTree, PanelEntriesFollowEachDetection) {
    threeTerminals();
    ProcessTree idle(onPath("vim 60 & wait"), bin.path());
    ProcessTree claude(onPath("claude 60 & wait"), bin.path());
    ProcessTree amp(onPath("amp 60 & wait"), bin.path());
    ASSERT_TRUE(idle.wait_for({"vim"}) && claude.wait_for({"claude"}) && amp.wait_for({"amp"}));

    services->updatePanelAgents({{"P1", claude.pid(), claude.pid()}});
    services->updatePanelAgents({{"P2", idle.pid(), idle.pid()}});
    EXPECT_EQ(bridge->workspaces().panelAgents(), (std::map<std::string, std::string>{{"P1", "claude"}}));
    services->updatePanelAgents({{"P1", amp.pid(), amp.pid()}});  // another agent replaces the first
    EXPECT_EQ(bridge->workspaces().panelAgents(), (std::map<std::string, std::string>{{"P1", "amp"}}));
    services->updatePanelAgents({{"P1", idle.pid(), idle.pid()}});  // the agent ended: the entry goes
    EXPECT_TRUE(bridge->workspaces().panelAgents().empty());

    // The pids in list order; none, zero or a negative pid finds nothing.
    EXPECT_EQ(kessa::app::oversight::detectAgentForPids({idle.pid(), amp.pid(), claude.pid()}), "active:amp");
    for (const auto& pids : {std::vector<std::int32_t>{}, {0}, {-1}, {idle.pid()}})
        EXPECT_EQ(kessa::app::oversight::detectAgentForPids(pids), "idle");
}

// A terminal's agent is the one in its foreground process group: one left running in another
// group (a server an agent started and left behind) is not the pane's.
TEST_F(AgentTree, OnlyTheTerminalsForegroundGroupCounts) {
    // codex stays in the shell's group; claude leads a session and group of its own.
    ProcessTree tree(onPath(R"("$0/usr/local/bin/codex" 60 & setsid "$0/claude" 60 & wait)"), bin.path());
    ASSERT_TRUE(tree.wait_for({"codex", "claude"}));
    std::int32_t claude = 0;
    for (auto pid : kessa::base::proc::descendant_pids(static_cast<std::uint32_t>(tree.pid())))
        if (testing_support::comm_of(pid) == "claude") claude = static_cast<std::int32_t>(pid);
    ASSERT_GT(claude, 0);
    const struct {
        const char* what;
        std::int32_t foreground;
        std::optional<std::string> agent;
    } cases[] = {
        {"the shell's group", tree.pid(), "codex"},
        {"the group of its own", claude, "claude"},
        {"a group with nothing below the terminal", ::getpgrp(), std::nullopt},
        {"no foreground group", 0, std::nullopt},
    };
    const auto children = kessa::base::proc::children_by_parent();
    for (const auto& c : cases)
        EXPECT_EQ(kessa::app::oversight::findForegroundAgent({"P", tree.pid(), c.foreground}, children), c.agent)
            << c.what;
}

// The scan's lookup of many terminals at once stores what one lookup each would, and tells the
// sidebar once a call, only when an entry changed.
TEST_F(AgentTree, ManyPanelsAtOnceStoreWhatOneAtATimeWould) {
    threeTerminals();
    ProcessTree idle(onPath("vim 60 & wait"), bin.path());
    ProcessTree claude(onPath("claude 60 & wait"), bin.path());
    ProcessTree amp(onPath("amp 60 & wait"), bin.path());
    ASSERT_TRUE(idle.wait_for({"vim"}) && claude.wait_for({"claude"}) && amp.wait_for({"amp"}));
    int reports = 0;
    bridge->workspaces().signalSidebarMetadataChanged().connect([&] { ++reports; });
    using Agents = std::map<std::string, std::string>;
    // Each tree leads its own process group, as a pane's foreground job does.
    auto pane = [](const char* id, const ProcessTree& tree) {
        return kessa::app::oversight::TerminalProcesses{id, tree.pid(), tree.pid()};
    };
    const struct {
        std::vector<kessa::app::oversight::TerminalProcesses> shells;
        Agents agents;
        int reports;
    } steps[] = {
        {{pane("P1", claude), pane("P2", idle), pane("P3", amp)}, {{"P1", "claude"}, {"P3", "amp"}}, 1},
        {{pane("P1", claude), pane("P2", idle), pane("P3", amp)}, {{"P1", "claude"}, {"P3", "amp"}}, 1},
        {{pane("P1", amp), pane("P3", idle)}, {{"P1", "amp"}}, 2},
        {{}, {{"P1", "amp"}}, 2},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        services->updatePanelAgents(steps[i].shells);
        EXPECT_EQ(bridge->workspaces().panelAgents(), steps[i].agents);
        EXPECT_EQ(reports, steps[i].reports);
    }
}

// A child that has ended but is not yet reaped has no command line left; the kernel's name
// still tells what it was.
TEST_F(AgentTree, AnUnreapedChildIsKnownByItsKernelName) {
    // The shell becomes a sleep that never reaps the child it started.
    ProcessTree tree(onPath(R"(claude 0 & exec "$0/vim" 60)"), bin.path());
    ASSERT_GT(tree.pid(), 0);
    std::string state;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state != "Z" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto children = kessa::base::proc::descendant_pids(static_cast<std::uint32_t>(tree.pid()));
        if (children.size() != 1 || testing_support::comm_of(children[0]) != "claude") continue;
        std::ifstream stat("/proc/" + std::to_string(children[0]) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        state = text.substr(text.rfind(')') + 2, 1);
        if (state == "Z") {
            ASSERT_EQ(testing_support::cmdline_of(children[0]), "");
        }
    }
    ASSERT_EQ(state, "Z");
    EXPECT_EQ(kessa::app::oversight::detectAgentForPids({tree.pid()}), "active:claude");
}

// A word as the shell reads it back, whatever it holds.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A confined pane's process is the sandbox launcher; below it, the first start of a sandbox has
// the container's first process and the keeper that holds the container, and the command it runs
// in the container: the same agent is found there as in a pane without a sandbox.
TEST_F(AgentTree, AnAgentIsFoundTheSameConfinedOrNot) {
    // Outside /tmp, of which the container has its own.
    const testing_support::TempHome home{"/var/tmp"};
    const std::filesystem::path H = std::filesystem::canonical(home.path()), root = H / "project";
    testing_support::write_file(root / "gemini", "setTimeout(() => {}, 60000);\n");
    const auto policy = kessa::app::controller::defaultWorkspacePolicy(root.string(), H.string());
    const kessa::core::LauncherSearch launcher{std::filesystem::path(KESSA_SANDBOX_EXEC), "/nonexistent/kessa-sandbox-exec"};
    const auto launch =
        kessa::app::oversight::confinedLaunch(policy, {"/usr/bin/node", (root / "gemini").string()}, launcher);
    ASSERT_TRUE(launch) << launch.error().reason;
    // The launcher takes the place of the tree's shell, as it is a confined pane's own process.
    std::string command = "cd " + quoted(root.string()) + " && exec env";
    for (const auto& entry : launch->extra_env) command += " " + quoted(entry);
    command += " " + quoted(launch->executable);
    for (const auto& arg : launch->args) command += " " + quoted(arg);
    ProcessTree confined(command, bin.path());
    ProcessTree plain("/usr/bin/node " + quoted((root / "gemini").string()) + " & wait", bin.path());
    ASSERT_TRUE(plain.wait_for({"node"}));
    ASSERT_TRUE(confined.wait_for({"kessa-sandbox-e", "kessa-sandbox-e", "node"}));
    EXPECT_EQ(kessa::app::oversight::detectAgentForEachPid({plain.pid(), confined.pid()}),
              (std::vector<std::string>{"active:gemini", "active:gemini"}));
}

TEST(AgentNames, TheTableIsTheCoresInItsOrder) {
    const auto rows = kessa::core::agent_names();
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(rows[0].text, "claude-code");
    EXPECT_EQ(rows[1].text, "claude");
}

}  // namespace
}  // namespace controller_test
