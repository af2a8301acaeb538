// The workspace view as a person meets it: real login shells in split panes, tab bars, dividers
// and the focus ring in a 1280 x 800 window; screenshots in the test's artifacts folder.
#include <chrono>
#include <filesystem>

#include <webkit/webkit.h>

#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/kessa_web_view.hpp"
#include "page_server.hpp"
#include "ui/screenshot.hpp"
#include "ui/x_input.hpp"
#include "workspace_test.hpp"

namespace {

using namespace std::chrono_literals;
using kessa::app::controller::SplitOrientationDTO;
using testing_support::ui::clickWidget;
using testing_support::ui::Rect;
using testing_support::ui::Rgb;
using testing_support::ui::runUntil;
using testing_support::ui::Screenshot;

const Rgb kTerminalBackground{12, 12, 14};
const Rgb kDivider{35, 35, 42};
const Rgb kTabBar{20, 20, 22};
const Rgb kRing{129, 140, 248};
const Rgb kRed{248, 113, 113};
const Rgb kPage{0x33, 0x66, 0xcc};

int countNear(const Screenshot& shot, const Rect& area, const Rgb& color, int tolerance) {
    int n = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) n += shot.at(x, y).near(color, tolerance);
    return n;
}

TEST_F(WorkspaceTest, TwoShellsAndAPageSideBySideWithBarsDividerAndRing) {
    testing_support::PageServer pages;
    ASSERT_TRUE(pages.running());
    const std::string left = panelId;
    ASSERT_TRUE(shellReady(left));
    auto* leftPane = shown().paneContainers.at(left);
    ASSERT_TRUE(clickWidget(*leftPane));  // the keyboard goes to the pane clicked
    ASSERT_TRUE(testing_support::ui::typeText(*window, "echo left-$((6*7))"));
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Return"));
    ASSERT_TRUE(showsText(left, "left-42"));

    ASSERT_TRUE(clickWidget(*tabBarOf(left).button(3)));  // split right
    ASSERT_TRUE(runUntil([&] { return shown().panels.size() == 2; }));
    const std::string right = *bridge->workspaces().focusedPanelId();
    ASSERT_NE(right, left);
    ASSERT_TRUE(shellReady(right));
    ASSERT_TRUE(clickWidget(shown().panels.at(right).terminalView->widget()));
    ASSERT_TRUE(testing_support::ui::typeText(*window, "echo right-$((7*7))"));
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Return"));
    ASSERT_TRUE(showsText(right, "right-49"));

    const std::string page = bridge->splitBrowser(pages.url("/color/3366cc"), SplitOrientationDTO::vertical).panelId;
    ASSERT_TRUE(shown().panels.at(page).browserView);
    const auto pageBox = [&] { return boxOf(*shown().panels.at(page).browserView); };
    // The page first loads, then shows: a loaded web view is drawn by the next frames.
    auto& browser = dynamic_cast<kessa::app::views::BrowserView&>(*shown().panels.at(page).browserView);
    ASSERT_TRUE(runUntil([&] { return browser.webView != nullptr; }, 60s));
    WebKitWebView* web = browser.webView->gobj();
    ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(web) && webkit_web_view_get_uri(web); }, 60s));
    ASSERT_TRUE(runUntil(
        [&] {
            auto shot = Screenshot::capture(*window, artifacts() / "probe.png");
            const Rect b = pageBox();
            return shot && shot->at(b.x + b.width / 2, b.y + b.height / 2).near(kPage, 3);
        },
        30s));

    const auto shot = Screenshot::capture(*window, artifacts() / "workspace.png");
    ASSERT_TRUE(shot);
    // Terminal regions on their background, holding text.
    for (const auto& id : {left, right}) {
        const Rect t = boxOf(terminalOf(id).widget());
        EXPECT_TRUE(shot->at(t.x + t.width - 12, t.y + t.height - 12).near(kTerminalBackground, 2)) << id;
        EXPECT_GT(shot->countOther({t.x, t.y, t.width, 60}, kTerminalBackground), 20) << id;
    }
    // The 1 px divider line between the two columns, and nothing else of its 5 px strip drawn.
    auto found = splits();
    ASSERT_EQ(found.size(), 2u);
    const Rect d = boxOf(found.front()->divider());
    EXPECT_EQ(d.width, 5);
    EXPECT_TRUE(shot->at(d.x + 2, d.y + d.height / 2).near(kDivider, 2)) << shot->at(d.x + 2, d.y + d.height / 2);
    EXPECT_FALSE(shot->at(d.x + 0, d.y + d.height / 2).near(kDivider, 2));
    // The ring round the focused (browser) pane only.
    for (const auto& id : {left, right, page}) {
        const Rect p = boxOf(*shown().paneContainers.at(id));
        EXPECT_EQ(shot->at(p.x, p.y + p.height / 2).near(kRing, 12), id == page)
            << id << " " << shot->at(p.x, p.y + p.height / 2);
        // Its 32 px bar: the bar's colour between the groups, a red close icon at the right.
        auto& bar = tabBarOf(id);
        const Rect b = boxOf(bar);
        EXPECT_EQ(b.height, 32);
        EXPECT_TRUE(shot->at(b.x + b.width / 2, b.y + 12).near(kTabBar, 2)) << shot->at(b.x + b.width / 2, b.y + 12);
        EXPECT_GT(countNear(*shot, boxOf(*bar.button(5)), kRed, 40), 4) << id;
        EXPECT_EQ(countNear(*shot, boxOf(*bar.button(3)), kRed, 40), 0) << id;
    }
    EXPECT_TRUE(shot->at(pageBox().x + pageBox().width / 2, pageBox().y + pageBox().height / 2).near(kPage, 3));
    EXPECT_NE(terminalOf(left).bufferText().find("left-42"), std::string::npos);
    EXPECT_NE(terminalOf(right).bufferText().find("right-49"), std::string::npos);

    // Restarted shells: both terminals start anew, the page and its web view stay, the layout too.
    const pid_t leftPid = terminalOf(left).pid(), rightPid = terminalOf(right).pid();
    auto* pagePane = shown().panels.at(page).browserView.get();
    const std::string shape = bridge->workspaces().tree(workspaceId)->toDict().dump();
    ASSERT_TRUE(bridge->restartWorkspaceShells(workspaceId));
    for (const auto& [id, pid] : {std::pair{left, leftPid}, std::pair{right, rightPid}}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(shellReady(id));
        EXPECT_NE(terminalOf(id).pid(), pid);
        EXPECT_EQ(terminalOf(id).bufferText().find("-42"), std::string::npos) << "a new screen";
    }
    EXPECT_EQ(shown().panels.at(page).browserView.get(), pagePane);
    EXPECT_EQ(browser.webView->gobj(), web) << "the page was not loaded again";
    EXPECT_EQ(bridge->workspaces().tree(workspaceId)->toDict().dump(), shape);
    EXPECT_EQ(shown().paneContainers.size(), 3u);
    EXPECT_TRUE(runUntil([&] {
        auto after = Screenshot::capture(*window, artifacts() / "restarted.png");
        const Rect b = pageBox();
        return after && after->at(b.x + b.width / 2, b.y + b.height / 2).near(kPage, 3);
    })) << "the page still shows";
}

TEST_F(WorkspaceTest, PanelViewsAndShellsLiveExactlyAsLongAsTheirPanels) {
    const std::string first = panelId;
    ASSERT_TRUE(shellReady(first));
    runIn(first, "echo first-''screen");
    ASSERT_TRUE(showsText(first, "first-screen"));
    const pid_t firstPid = terminalOf(first).pid();
    auto* firstWidget = &terminalOf(first).widget();

    // Splitting keeps the first shell, its screen and its widget.
    const std::string second = splitFocused(SplitOrientationDTO::horizontal);
    ASSERT_TRUE(shellReady(second));
    EXPECT_EQ(terminalOf(first).pid(), firstPid);
    EXPECT_EQ(&terminalOf(first).widget(), firstWidget);
    EXPECT_NE(terminalOf(first).bufferText().find("first-screen"), std::string::npos);
    EXPECT_TRUE(firstWidget->get_mapped());

    // Closing a panel ends its shell only and clears its entries.
    const pid_t secondPid = terminalOf(second).pid();
    // A blank screen is not scanned; the second one shows text first.
    runIn(second, "echo second-''screen");
    ASSERT_TRUE(showsText(second, "second-screen"));
    shown().scanTerminalBuffers();
    ASSERT_TRUE(shown().lastScannedRow.contains(second));
    bridge->closePane();  // the focused, second one
    EXPECT_TRUE(runUntil([&] { return processGone(secondPid); }));
    EXPECT_FALSE(processGone(firstPid));
    EXPECT_FALSE(shown().panels.contains(second));
    EXPECT_FALSE(shown().paneContainers.contains(second));
    EXPECT_FALSE(shown().lastScannedRow.contains(second));
    EXPECT_FALSE(shown().reportedFindings.contains(second));

    // Another workspace and back: the same shell and widget, shown again without a rebuild.
    const std::string before = workspaceId;
    auto* pane = shown().paneContainers.at(first);
    const std::string other = bridge->createWorkspace("other", home().string()).id;
    ASSERT_EQ(*view->shownWorkspaceId(), other);
    const std::string otherPanel = view->containers().at(other)->panels.begin()->first;
    ASSERT_TRUE(shellReady(otherPanel));
    const pid_t otherPid = terminalOf(otherPanel).pid();
    EXPECT_FALSE(view->containers().at(before)->get_visible());
    ASSERT_TRUE(bridge->selectWorkspace(before));
    EXPECT_EQ(terminalOf(first).pid(), firstPid);
    EXPECT_EQ(&terminalOf(first).widget(), firstWidget);
    EXPECT_EQ(shown().paneContainers.at(first), pane);
    EXPECT_FALSE(processGone(otherPid));

    // Closing a workspace, or restarting its shells, ends them.
    bridge->closeWorkspace(other);
    EXPECT_FALSE(view->containers().contains(other));
    EXPECT_TRUE(runUntil([&] { return processGone(otherPid); }));
    bridge->restartWorkspaceShells(before);
    EXPECT_TRUE(runUntil([&] { return processGone(firstPid); }));
    ASSERT_TRUE(shellReady(first));
    EXPECT_NE(terminalOf(first).pid(), firstPid);
}

TEST_F(WorkspaceTest, DividersStopAtTheirLimitsAndEveryLayoutChangeHalvesAgain) {
    // Ever narrower splits: 1280, then about 637, then about 316 px wide.
    ASSERT_TRUE(shellReady(panelId));
    for (int i = 0; i < 3; ++i) splitFocused(SplitOrientationDTO::horizontal);
    auto found = splits();
    ASSERT_EQ(found.size(), 3u);

    struct Case {
        const char* name;
        bool outerSplit;
        int toX;  // in the split's coordinates
        double ratio;
        bool firstAtMinimum;  // the 60 px rule wins over the ratio
    };
    const Case cases[] = {
        {"wide, far left", true, -2000, 0.1, false},
        {"wide, far right", true, 4000, 0.9, false},
        {"narrow, far left", false, -2000, 0.1, true},
        {"narrow, far right", false, 4000, 0.9, true},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh layout: a focus move rebuilds at half and half.
        bridge->setFocusedPanelId(panelId);
        shown().rebuild();
        found = splits();
        ASSERT_EQ(found.size(), 3u);
        auto* split = c.outerSplit ? found.front() : found.back();
        ASSERT_TRUE(runUntil([&] { return split->get_width() > 0; }));
        const Rect s = boxOf(*split);
        const Rect d = boxOf(split->divider());
        EXPECT_NEAR(split->first().get_width(), split->get_width() * 0.5, 1) << c.name;
        const int toX = std::clamp(s.x + c.toX, 0, window->get_width() - 1);
        ASSERT_TRUE(testing_support::ui::drag(*window, d.x + 2, d.y + d.height / 2, toX, d.y + d.height / 2));
        EXPECT_TRUE(runUntil([&] { return std::abs(split->ratio() - c.ratio) < 1e-9; })) << c.name << split->ratio();
        ASSERT_TRUE(testing_support::ui::redraw(*window));
        const int width = split->get_width(), firstWidth = split->first().get_width();
        const int second = width - firstWidth - 5;
        if (c.firstAtMinimum)
            EXPECT_TRUE(c.ratio < 0.5 ? firstWidth == 60 : second == 60) << c.name << " " << firstWidth << "/" << width;
        else
            EXPECT_NEAR(firstWidth, width * c.ratio, 1) << c.name;
    }
    // A layout change puts every split back at half.
    splitFocused(SplitOrientationDTO::vertical);
    for (auto* split : splits()) {
        runUntil([&] { return split->get_width() > 0; });
        const bool sideBySide = split->divider().isVertical;
        const int total = sideBySide ? split->get_width() : split->get_height();
        const int first = sideBySide ? split->first().get_width() : split->first().get_height();
        EXPECT_NEAR(first, total * 0.5, 1);
    }
}

TEST_F(WorkspaceTest, FocusRingZoomAndTheFocusWidgetAcrossRebuilds) {
    const std::string first = panelId;
    ASSERT_TRUE(shellReady(first));
    EXPECT_FALSE(ringed(shown().paneContainers.at(first)));  // one pane: no ring
    const std::string second = splitFocused(SplitOrientationDTO::horizontal);
    ASSERT_TRUE(shellReady(second));
    EXPECT_TRUE(ringed(shown().paneContainers.at(second)));
    EXPECT_FALSE(ringed(shown().paneContainers.at(first)));

    // A click in the other pane moves the ring there.
    ASSERT_TRUE(clickWidget(terminalOf(first).widget()));
    ASSERT_TRUE(runUntil([&] { return ringed(shown().paneContainers.at(first)); }));
    EXPECT_FALSE(ringed(shown().paneContainers.at(second)));
    EXPECT_EQ(*bridge->workspaces().focusedPanelId(), first);

    // The focus widget is the focus widget again after a rebuild.
    terminalOf(first).widget().grab_focus();
    ASSERT_TRUE(terminalOf(first).widget().has_focus());
    shown().rebuild();
    EXPECT_TRUE(terminalOf(first).widget().has_focus());
    EXPECT_EQ(window->get_focus(), &terminalOf(first).widget());

    // Zoom: the focused pane alone, filling the container; the other shell lives on.
    const pid_t secondPid = terminalOf(second).pid();
    view->toggleZoomPane();
    EXPECT_EQ(shown().paneContainers.size(), 1u);
    EXPECT_EQ(shown().zoomedPaneId, first);
    EXPECT_TRUE(splits().empty());
    ASSERT_TRUE(runUntil([&] { return shown().paneContainers.at(first)->get_width() == shown().get_width(); }));
    EXPECT_EQ(shown().panels.at(second).terminalWrapper->get_parent(), nullptr);
    EXPECT_FALSE(processGone(secondPid));
    auto shot = Screenshot::capture(*window, artifacts() / "zoomed.png");
    ASSERT_TRUE(shot);
    view->toggleZoomPane();
    EXPECT_EQ(shown().paneContainers.size(), 2u);
    EXPECT_FALSE(shown().zoomedPaneId);
    EXPECT_EQ(splits().size(), 1u);
    EXPECT_EQ(terminalOf(second).pid(), secondPid);
}

}  // namespace
