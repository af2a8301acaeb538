// The main window following the stores: coalesced sidebar reloads, the zoom limits, a configuration
// change applied where its key matters, the pane rebuild of the shown workspace, the metadata
// refresh's prompt scan and the port scan.
#include <gtest/gtest.h>

#include <filesystem>

#include <vte/vte.h>

#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/terminal_wrapper_view.hpp"
#include "kessa/app/views/workspace_view.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/paths.hpp"
#include "shell_test.hpp"

namespace shell_test {
namespace {

using testing_support::ui::runUntil;

void drainMainLoop() {
    runUntil([] { return !Glib::MainContext::get_default()->pending(); }, std::chrono::seconds(2));
}

TEST_F(ShellTest, TenSidebarUpdatesInOneTurnMakeOneReload) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    const std::string workspace = *bridge->workspaces().activeId();
    auto& sidebar = window().sidebarView();
    drainMainLoop();
    const int before = sidebar.reloads();
    for (std::uint16_t port = 3000; port < 3010; ++port) bridge->updatePorts(workspace, {port});
    EXPECT_EQ(sidebar.reloads(), before);  // nothing yet: the reload waits for the loop
    drainMainLoop();
    EXPECT_EQ(sidebar.reloads(), before + 1);
    bridge->updatePorts(workspace, {});
    drainMainLoop();
    EXPECT_EQ(sidebar.reloads(), before + 2);
}

TEST_F(ShellTest, ZoomStaysWithinEightAndThirtyTwo) {
    auto& view = window().workspaceView();
    ASSERT_TRUE(view.shownWorkspaceId());
    auto& container = *view.containers().at(*view.shownWorkspaceId());
    ASSERT_EQ(container.panels.size(), 1u);
    VteTerminal* terminal = container.panels.begin()->second.terminalView->vte();
    const struct {
        double from, delta, to;
    } cases[] = {{32, 1, 32}, {8, -1, 8}, {14, 1, 15}, {14, -1, 13}};
    for (const auto& c : cases) {
        bridge->zoomTerminalFontTo(c.from);
        controller->adjustFontSize(c.delta);
        EXPECT_EQ(view.currentFontSize(), c.to);
        EXPECT_EQ(pango_font_description_get_size(vte_terminal_get_font(terminal)), c.to * PANGO_SCALE);
    }
    // A terminal made while zoomed shows the zoomed size too.
    bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal);
    ASSERT_EQ(container.panels.size(), 2u);
    for (auto& [id, views] : container.panels)
        EXPECT_EQ(pango_font_description_get_size(vte_terminal_get_font(views.terminalView->vte())), 13 * PANGO_SCALE);
    // A change of the configured size sets it again.
    ASSERT_TRUE(bridge->setConfigValue("font-size", "14"));
    EXPECT_EQ(view.currentFontSize(), 14);
}

// A configuration change reconfigures only what its key concerns: the user's zoom outlives every
// key but the configured size, and the sidebar reloads for the cost scope its rows show.
TEST_F(ShellTest, AChangeReconfiguresOnlyWhatItsKeyConcerns) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    auto& view = window().workspaceView();
    auto& container = *view.containers().at(*view.shownWorkspaceId());
    VteTerminal* terminal = container.panels.begin()->second.terminalView->vte();
    auto shownSize = [&] { return pango_font_description_get_size(vte_terminal_get_font(terminal)) / PANGO_SCALE; };
    auto shownFamily = [&] { return std::string(pango_font_description_get_family(vte_terminal_get_font(terminal))); };
    ASSERT_EQ(shownSize(), 14);
    controller->adjustFontSize(3);  // the user zooms in
    ASSERT_EQ(shownSize(), 17);
    const std::string family = shownFamily();
    const struct {
        const char* key;
        const char* value;
        int size;  // shown afterwards
        bool newFamily, sidebarReloaded;
    } cases[] = {
        {"confirm-close", "false", 17, false, false},
        {"ui-font-size", "15", 17, false, false},
        {"terminal-foreground", "#ff8800", 17, false, false},
        {"cost-display-scope", "all-time", 17, false, true},
        {"font-family", "DejaVu Sans Mono", 17, true, false},
        {"font-size", "12", 12, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        drainMainLoop();
        const int reloads = window().sidebarView().reloads();
        ASSERT_TRUE(bridge->setConfigValue(c.key, c.value));
        EXPECT_EQ(shownSize(), c.size);
        EXPECT_EQ(shownFamily() != family, c.newFamily) << shownFamily();
        drainMainLoop();
        EXPECT_EQ(window().sidebarView().reloads() - reloads, c.sidebarReloaded ? 1 : 0);
    }
}

TEST_F(ShellTest, PaneLayoutChangeRebuildsTheShownWorkspaceKeepingItsTerminal) {
    auto& view = window().workspaceView();
    auto& container = *view.containers().at(*view.shownWorkspaceId());
    auto* firstPane = container.panels.begin()->second.terminalWrapper.get();
    bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal);  // the view follows
    EXPECT_EQ(container.panels.size(), 2u);
    bool kept = false;
    for (auto& [id, views] : container.panels) kept |= views.terminalWrapper.get() == firstPane;
    EXPECT_TRUE(kept);
    EXPECT_NE(firstPane->get_parent(), nullptr);

    // A closed pane leaves the container for good.
    bridge->closePane();
    EXPECT_EQ(container.panels.size(), 1u);
}

TEST_F(ShellTest, MetadataRefreshScansPromptsOnceAtATimeAndNotWhenSwitchedOff) {
    controller->refreshMetadata();
    EXPECT_TRUE(controller->metadataRefreshInFlight);
    controller->refreshMetadata();  // the first scan still runs: no second one
    EXPECT_TRUE(runUntil([&] { return !controller->metadataRefreshInFlight; }, std::chrono::seconds(20)));

    bridge->setConfigValue("audit-claude-code-sessions", "false");
    controller->refreshMetadata();
    EXPECT_FALSE(controller->metadataRefreshInFlight);
}

// The port scan goes over the shells of the workspaces shown so far; the others, never shown, run
// no shell and get their empty lists at once, without a scan.
TEST_F(ShellTest, ThePortScanGivesTheWorkspacesNeverShownTheirEmptyLists) {
    const auto file = kessa::base::paths::app_support_dir() / "kessa" / "session.json";
    std::filesystem::create_directories(file.parent_path());
    kessa::base::json::Json workspaces = kessa::base::json::Json::array();
    for (const char* id : {"A", "B", "C"}) workspaces.push_back({{"id", id}, {"title", id}, {"cwd", home().string()}});
    ASSERT_TRUE(kessa::base::write_file_atomic(
        file, kessa::base::json::Json{{"activeWorkspaceId", "A"}, {"workspaces", workspaces}}.dump(), 0600));
    ASSERT_TRUE(bridge->restoreSession().restored);  // beside the workspace there was
    std::filesystem::remove(file);
    auto& view = window().workspaceView();
    ASSERT_TRUE(view.builtWorkspaces().contains("A")) << "the restored active workspace is shown";
    ASSERT_FALSE(view.builtWorkspaces().contains("B"));

    window().scanPorts();
    for (const char* id : {"B", "C"}) {
        const auto* ports = bridge->workspaces().ports(id);
        ASSERT_NE(ports, nullptr) << id;
        EXPECT_TRUE(ports->empty()) << id;
    }
    // The shown ones' shells listen on nothing: their scans, on a worker, store empty lists too.
    EXPECT_TRUE(runUntil([&] {
        for (const auto& workspace : bridge->workspaces().list())
            if (!bridge->workspaces().ports(workspace.id)) return false;
        return true;
    }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace shell_test
