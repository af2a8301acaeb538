// kessa-app end to end: the status bar names the agent a pane runs in its foreground, and no
// longer once it has quit, though a server it started stays behind below the pane (as codex's
// does). The pane is sandboxed: the container's first process adopts what is left behind, so it
// stays below the pane.
#include "e2e_fixture.hpp"
#include "kessa/base/proc.hpp"
#include "process_tree.hpp"
#include "temp_home.hpp"

namespace e2e {
namespace {

using headless_test::readText;

using AgentStatus = E2e;

TEST_F(AgentStatus, GoesWhenTheAgentQuits) {
    const fs::path root = home() / "boxed";
    // Both known as codex: the agent's interface, which ends once the file "quit" is there, and
    // the server it leaves running.
    // (Run by bash by name: the workspace's folder allows no programs of its own.)
    testing_support::write_file(root / "codex",
                                "(exec -a codex sleep 600) &\n"
                                "exec -a codex /bin/bash -c 'until [ -e quit ]; do sleep 0.2; done'\n");
    testing_support::write_file(
        home() / ".config/kessa/session.json",
        R"({"activeWorkspaceId":"B","workspaces":[{"id":"B","title":"boxed","cwd":")" + root.string() +
            R"(","splitTree":{"type":"leaf","panelId":"B1","panelType":"terminal","location":")" + root.string() +
            R"("},"sandbox":{"enabled":true,"rootDir":")" + root.string() +
            R"(","enforcement":"strict","allowNetwork":false}}],"closedWorkspaces":[]})");
    auto app = startApp({"--tick-ms", "500"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(sandboxShellsRead("enabled 1 1 in force"));

    ASSERT_TRUE(typeCommand(*window, "bash codex"));
    EXPECT_EQ(readAll(statusBarArea(*window), {"Agent: codex"}, "agent-running", 60s), std::vector<std::string>{});
    testing_support::write_file(root / "quit", "");
    EXPECT_EQ(readAll(statusBarArea(*window), {"Agent: idle"}, "agent-quit", 60s), std::vector<std::string>{});
    // The server is still there, below the pane.
    const auto below = kessa::base::proc::descendant_pids(static_cast<std::uint32_t>(app->pid()));
    EXPECT_TRUE(std::any_of(below.begin(), below.end(), [](std::uint32_t pid) {
        return testing_support::cmdline_of(pid) == std::string("codex\0" "600\0", 10);
    }));
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
