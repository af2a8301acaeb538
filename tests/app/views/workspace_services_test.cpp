// The containers' services on real shells: the directory poll, the audit scan of shown text,
// scrollback for the session file, screenshots, the find button and the configuration.
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <sstream>

#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <sys/stat.h>

#include "kessa/app/controller/app_files.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/app/views/terminal_context_menu_handler.hpp"
#include "ui/screenshot.hpp"
#include "ui/x_input.hpp"
#include "workspace_test.hpp"

namespace {

using namespace std::chrono_literals;
using kessa::app::controller::SplitOrientationDTO;
using testing_support::ui::clickWidget;
using testing_support::ui::runUntil;

class WorkspaceServices : public WorkspaceTest {
protected:
    std::string cwdOf(const std::string& panel) {
        const std::string* found = bridge->workspaces().storedDirectory(panel);
        return found ? *found : std::string();
    }
    int eventsOf(const std::string& panel, const std::string& type) {
        int n = 0;
        for (const auto& e : bridge->auditLog().events()) n += e.panelId == panel && e.eventType == type;
        return n;
    }
    // Runs `line` and waits until the screen ends with `marker` alone on a row.
    void showOnly(const std::string& id, const std::string& line, const std::string& marker) {
        runIn(id, line);
        ASSERT_TRUE(runUntil([&] {
            auto& t = terminalOf(id);
            for (long row = 0; row < t.visibleRows(); ++row)
                if (t.rowText(row).find(marker) != std::string::npos) return true;
            return false;
        })) << line;
    }
};

TEST_F(WorkspaceServices, ShownTextIsScannedOnceAndEachFindingRecordedOncePerPanel) {
    const std::string first = panelId;
    ASSERT_TRUE(shellReady(first));
    // Only the path on the screen: the command line is cleared before it prints.
    const std::string show = "P=$HOME/.ss''h/id_rsa; clear; printf '%s\\n' \"$P\" 'mark-'";
    showOnly(first, show + "one", "mark-one");
    shown().scanTerminalBuffers();
    EXPECT_EQ(eventsOf(first, "PrivateKeyAccess"), 1);
    shown().scanTerminalBuffers();
    EXPECT_EQ(eventsOf(first, "PrivateKeyAccess"), 1);

    // A changed screen with the same path: no second event.
    const auto hashBefore = shown().lastScannedRow.at(first);
    showOnly(first, show + "two", "mark-two");
    shown().scanTerminalBuffers();
    EXPECT_NE(shown().lastScannedRow.at(first), hashBefore);
    EXPECT_EQ(eventsOf(first, "PrivateKeyAccess"), 1);

    // A blank screen is not scanned: the hash stays.
    const auto hashShown = shown().lastScannedRow.at(first);
    runIn(first, "clear; read -r");
    ASSERT_TRUE(runUntil([&] {
        auto& t = terminalOf(first);
        for (long row = 0; row < t.visibleRows(); ++row)
            if (t.rowText(row).find_first_not_of(" \t") != std::string::npos) return false;
        return true;
    }));
    shown().scanTerminalBuffers();
    EXPECT_EQ(shown().lastScannedRow.at(first), hashShown);
    runIn(first, "");

    // Another panel showing the same path gets its own event.
    const std::string second = splitFocused(SplitOrientationDTO::horizontal);
    ASSERT_TRUE(shellReady(second));
    showOnly(second, show + "three", "mark-three");
    // The agents are read on a worker first; the texts are scanned once they are stored.
    view->scanAllTerminalBuffers();
    EXPECT_TRUE(runUntil([&] { return eventsOf(second, "PrivateKeyAccess") > 0; }));
    EXPECT_EQ(eventsOf(second, "PrivateKeyAccess"), 1);
    EXPECT_EQ(eventsOf(first, "PrivateKeyAccess"), 1);
    for (const auto& e : bridge->auditLog().events()) {
        if (e.eventType == "PrivateKeyAccess") {
            EXPECT_EQ(e.workspaceId, workspaceId);
        }
    }
}

// A path that runs on over the end of a row is one line for the scan, as the program wrote it.
TEST_F(WorkspaceServices, APathWrappedAcrossRowsIsFound) {
    ASSERT_TRUE(shellReady(panelId));
    // The row ends inside ".ssh/id_": the next row starts with "h/id_ed25519".
    showOnly(panelId, "clear; printf '%*s/.ss''h/id_ed25519\\n' $((COLUMNS-4)) '' | tr ' ' x; echo mark-''wrap",
             "mark-wrap");
    ASSERT_NE(terminalOf(panelId).visibleText().find("/.ssh/id_ed25519"), std::string::npos);
    shown().scanTerminalBuffers();
    EXPECT_EQ(eventsOf(panelId, "PrivateKeyAccess"), 1);
}

TEST_F(WorkspaceServices, ScrollbackKeepsTheLastLinesWithoutTrailingBlanks) {
    ASSERT_TRUE(shellReady(panelId));
    EXPECT_GE(bridge->configuration().number("scrollback-limit"), 6100);
    // 6000 numbered lines with trailing blanks, an empty line before every 1000th + 500; then
    // the shell waits without a prompt, so the numbered lines end the text.
    runIn(panelId, "for i in $(seq 1 6000); do ((i % 1000 == 500)) && echo; printf 'line %d   \\n' $i; done; read -r");
    ASSERT_TRUE(showsText(panelId, "line 6000"));
    const auto text = shown().getScrollbackText(panelId, 5000);
    ASSERT_TRUE(text);
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5000u);
    EXPECT_EQ(lines.front(), "line 1006");
    EXPECT_EQ(lines.back(), "line 6000");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 5);
    for (const auto& line : lines) EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    EXPECT_FALSE(shown().getScrollbackText("no-such-panel", 5000));
    // The session save asks the provider the view installs.
    runIn(panelId, "");
}

// The buffer's rows are numbered from its start, which moves once the scrollback overflowed or was
// cleared, and starts again after a zoom rewraps the rows: the session file still keeps the last
// lines, from the first one the shell wrote, to the last.
TEST_F(WorkspaceServices, ASessionKeepsTheLastLinesAfterClearOverflowAndZoom) {
    ASSERT_TRUE(shellReady(panelId));
    ASSERT_LT(bridge->configuration().number("scrollback-limit"), 20000) << "the first case overflows it";
    std::string numbered;
    for (int i = 15002; i <= 20000; ++i) numbered += std::to_string(i) + "\n";
    std::string thirty;
    for (int i = 1; i <= 30; ++i) thirty += std::to_string(i) + "\n";
    const struct {
        const char* what;
        bool zoom;
        std::string line;
        std::string saved;
    } cases[] = {
        {"past the scrollback", false, "seq 1 20000; echo MA''RK-1", numbered + "MARK-1"},
        {"after clear", false, "seq 1 50; clear; seq 1 30; echo MA''RK-2", thirty + "MARK-2"},
        {"zoomed in and out, then clear", true, "clear; seq 1 30; echo MA''RK-3", thirty + "MARK-3"},
    };
    const double size = view->currentFontSize();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.zoom) {
            const long rows = terminalOf(panelId).visibleRows();
            bridge->zoomTerminalFontTo(size * 2);
            ASSERT_TRUE(runUntil([&] { return terminalOf(panelId).visibleRows() < rows; }));
            bridge->resetTerminalFontZoom();
            ASSERT_TRUE(runUntil([&] { return terminalOf(panelId).visibleRows() == rows; }));
        }
        // The shell then waits without a prompt, so the marker ends the text.
        runIn(panelId, c.line + "; read -r");
        ASSERT_TRUE(showsText(panelId, "\n" + c.saved.substr(c.saved.rfind('\n') + 1) + "\n"));
        bridge->saveSession();
        const auto saved = kessa::base::json::Json::parse(
            kessa::base::read_file(kessa::app::controller::appFile("session.json")).value());
        const auto& workspace = saved["workspaces"][0];
        EXPECT_TRUE(workspace.contains("panelScrollback")) << workspace.dump();
        const std::string kept = workspace.value("panelScrollback", kessa::base::json::Json::object()).value(panelId, "");
        EXPECT_EQ(kept.substr(0, 40), c.saved.substr(0, 40));
        EXPECT_EQ(kept.size() > 40 ? kept.substr(kept.size() - 40) : kept, c.saved.substr(c.saved.size() - 40));
        EXPECT_TRUE(kept == c.saved) << kept.size() << " bytes kept, " << c.saved.size() << " expected";
        runIn(panelId, "");
    }
}

// The text is read again only when the terminal's contents changed; a change that leaves the
// cursor and the buffer's extent where they were must show as well.
TEST_F(WorkspaceServices, ScrollbackFollowsEveryChangeOfTheTerminal) {
    ASSERT_TRUE(shellReady(panelId));
    // The shell then writes nothing more; the screen and scrollback are cleared by the first text.
    runIn(panelId, "echo rea''dy; read -r");
    ASSERT_TRUE(showsText(panelId, "ready\n"));
    const struct {
        std::string fed, shown, expected;
    } steps[] = {
        {"\033cone\r\nprogress 10%", "progress 10%", "one\nprogress 10%"},
        {"\rprogress 99%", "progress 99%", "one\nprogress 99%"},  // same row, same column
        {"\r\ntwo", "two", "one\nprogress 99%\ntwo"},
        {"\033cold\r\nfresh", "fresh", "old\nfresh"},
    };
    // A reset leaves the rows it emptied above the text.
    const auto read = [&](std::size_t maxLines) {
        std::string text = shown().getScrollbackText(panelId, maxLines).value_or("");
        return text.substr(std::min(text.find_first_not_of('\n'), text.size()));
    };
    for (const auto& step : steps) {
        terminalOf(panelId).feed(step.fed);
        ASSERT_TRUE(showsText(panelId, step.shown)) << step.shown;
        EXPECT_EQ(read(5000), step.expected);
        EXPECT_EQ(read(5000), step.expected) << "a second read, with no change";
    }
    EXPECT_EQ(read(1), "fresh") << "read again for other limits";
}

TEST_F(WorkspaceServices, ASessionSaveKeepsABoundedEndOfATerminalFullOfCombiningMarks) {
    ASSERT_TRUE(shellReady(panelId));
    // Every cell carries eight combining accents: 5,000 lines of them are megabytes of text.
    std::string marks;
    for (int cell = 0; cell < 60; ++cell) {
        marks += 'a';
        for (int m = 0; m < 8; ++m) marks += "\u0301";
    }
    std::string text;
    for (int line = 0; line < 6000; ++line) text += "row " + std::to_string(line) + " " + marks + "\r\n";
    terminalOf(panelId).feed(text + "the end\r\n");
    ASSERT_TRUE(showsText(panelId, "the end"));
    bridge->saveSession();
    const auto saved = kessa::base::json::Json::parse(
        kessa::base::read_file(kessa::app::controller::appFile("session.json")).value());
    const std::string kept = saved["workspaces"][0]["panelScrollback"].value(panelId, "");
    EXPECT_LE(kept.size(), kessa::app::views::SplitContainer::kScrollbackBytes);
    EXPECT_GT(kept.size(), kessa::app::views::SplitContainer::kScrollbackBytes / 2);
    EXPECT_TRUE(kept.starts_with("row ")) << "from a line's start: " << kept.substr(0, 40);
    EXPECT_NE(kept.find("row 5999 a\u0301"), std::string::npos);
    EXPECT_NE(kept.find("the end"), std::string::npos);
}

TEST_F(WorkspaceServices, DirectoryPollReportsShellsWithoutTheirOwnReportOnlyWhenShown) {
    const auto target = home() / "a b";
    std::filesystem::create_directories(target);
    const std::string first = panelId;
    ASSERT_TRUE(shellReady(first));
    // Without the prompt's report only the poll can tell.
    runIn(first, "unset PROMPT_COMMAND; cd \"" + target.string() + "\"; echo moved-''one");
    ASSERT_TRUE(showsText(first, "moved-one"));
    EXPECT_TRUE(runUntil([&] { return cwdOf(first) == target.string(); }))
        << cwdOf(first);

    // A shell of a hidden workspace is not polled; once shown it is.
    const std::string other = bridge->createWorkspace("other", home().string()).id;
    ASSERT_EQ(view->shownWorkspaceId(), other);
    // Only the shown container holds a poll timer: thousands of idle ones would each cost every
    // turn of the main loop.
    const auto polls = [&](const std::string& id) { return view->containers().at(id)->pollsDirectories(); };
    EXPECT_FALSE(polls(workspaceId));
    EXPECT_TRUE(polls(other));
    runIn(first, "cd /; echo moved-''two");
    ASSERT_TRUE(showsText(first, "moved-two"));
    runUntil([] { return false; }, std::chrono::seconds(kessa::app::views::SplitContainer::kCwdPollSeconds + 1));
    EXPECT_EQ(cwdOf(first), target.string());
    ASSERT_TRUE(bridge->selectWorkspace(workspaceId));
    EXPECT_TRUE(polls(workspaceId));
    EXPECT_FALSE(polls(other));
    EXPECT_TRUE(runUntil([&] { return cwdOf(first) == "/"; })) << cwdOf(first);
}

TEST_F(WorkspaceServices, ScreenshotsArePrivateFilesWhosePathGoesToTheClipboard) {
    testing_support::TempDir folder;
    setEnv("TMPDIR", folder.path().string());
    ASSERT_TRUE(shellReady(panelId));
    runIn(panelId, "echo shot-''text");
    ASSERT_TRUE(showsText(panelId, "shot-text"));
    // The screenshot shows the terminal as last drawn. VTE draws new text at its own pace, so on a
    // loaded machine a frame or more may pass before the text is in one: wait until the window
    // shows it.
    auto& shown = terminalOf(panelId);
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(shown.widget().gobj(), GTK_WIDGET(window->gobj()), &bounds));
    const testing_support::ui::Rect area{static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                                         static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height) / 4};
    ASSERT_TRUE(runUntil([&] {
        auto drawn = testing_support::ui::Screenshot::capture(*window, artifacts() / "drawn.png");
        return drawn && drawn->countOther(area, drawn->at(area.x + 1, area.y + 1), 40) > 20;
    }));
    std::vector<kessa::app::views::AlertSpec> alerts;
    kessa::app::views::setAlertHook([&](const kessa::app::views::AlertSpec& spec) {
        alerts.push_back(spec);
        return kessa::app::views::AlertHookAnswer{"OK", std::nullopt};
    });
    auto& terminal = terminalOf(panelId);

    struct Case {
        const char* name;
        std::function<void()> take;
    };
    const Case cases[] = {
        {"tab bar", [&] { ASSERT_TRUE(clickWidget(*tabBarOf(panelId).button(0))); }},
        {"terminal menu", [&] { panel(panelId).contextMenuHandler->onScreenshot(); }},
    };
    for (const Case& c : cases) {
        const std::size_t before = alerts.size();
        c.take();
        ASSERT_TRUE(runUntil([&] { return alerts.size() > before; })) << c.name;
        const std::string path = clipboardText(*window);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), folder.path()) << c.name;
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("kessa_screenshot_", 0), 0u) << path;
        struct stat info{};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        auto pixels = Gdk::Pixbuf::create_from_file(path);
        EXPECT_EQ(pixels->get_width(), terminal.widget().get_width());
        EXPECT_EQ(pixels->get_height(), terminal.widget().get_height());
        // Not blank: the text's pixels differ from the top-left background.
        const auto* data = pixels->get_pixels();
        int differing = 0;
        for (int i = 0; i < pixels->get_rowstride() * pixels->get_height() / 4; i += pixels->get_n_channels())
            differing += std::abs(data[i] - data[0]) > 40;
        EXPECT_GT(differing, 20) << c.name;
        EXPECT_EQ(alerts.back().message, "Screenshot Captured");
        EXPECT_EQ(alerts.back().informativeText, "Screenshot saved and path copied to clipboard.\n" + path);
    }

    // A folder it cannot write to: no alert, the clipboard as it was.
    setEnv("TMPDIR", (folder.path() / "missing").string());
    window->get_clipboard()->set_text("kept");
    const std::size_t before = alerts.size();
    ASSERT_TRUE(clickWidget(*tabBarOf(panelId).button(0)));
    runUntil([] { return !Glib::MainContext::get_default()->pending(); }, 1s);
    EXPECT_EQ(alerts.size(), before);
    EXPECT_EQ(clipboardText(*window), "kept");
}

TEST_F(WorkspaceServices, FindButtonTogglesTheFocusedTerminalsBarOnly) {
    const std::string first = panelId;
    ASSERT_TRUE(shellReady(first));
    const std::string second = splitFocused(SplitOrientationDTO::horizontal);
    ASSERT_TRUE(shellReady(second));
    auto& firstWrapper = *panel(first).terminalWrapper;
    auto& secondWrapper = *panel(second).terminalWrapper;
    // The first pane's button acts on the focused (second) terminal.
    ASSERT_TRUE(clickWidget(*tabBarOf(first).button(2)));
    EXPECT_TRUE(runUntil([&] { return secondWrapper.isSearchBarVisible(); }));
    EXPECT_FALSE(firstWrapper.isSearchBarVisible());
    ASSERT_TRUE(clickWidget(*tabBarOf(second).button(2)));
    EXPECT_TRUE(runUntil([&] { return !secondWrapper.isSearchBarVisible(); }));

    // A focused browser, or no focus: nothing.
    bridge->splitBrowser("about:blank", SplitOrientationDTO::vertical);
    const std::string page = *bridge->workspaces().focusedPanelId();
    ASSERT_TRUE(panel(page).browserView);
    shown().toggleFindInTerminal();
    bridge->setFocusedPanelId(std::nullopt);
    shown().toggleFindInTerminal();
    EXPECT_FALSE(firstWrapper.isSearchBarVisible());
    EXPECT_FALSE(secondWrapper.isSearchBarVisible());
}

TEST_F(WorkspaceServices, ConfigurationReachesTheTerminalsOfHiddenWorkspaces) {
    ASSERT_TRUE(shellReady(panelId));
    auto& hidden = terminalOf(panelId);
    bridge->createWorkspace("other", home().string());
    ASSERT_NE(view->shownWorkspaceId(), workspaceId);
    bridge->setConfigValue("font-size", "21");
    bridge->setConfigValue("terminal-foreground", "#ff8000");
    view->applyConfig();
    EXPECT_EQ(view->currentFontSize(), 21);
    EXPECT_EQ(pango_font_description_get_size(vte_terminal_get_font(hidden.vte())), 21 * PANGO_SCALE);
    // Shown again, its text is drawn in the new colour.
    ASSERT_TRUE(bridge->selectWorkspace(workspaceId));
    runIn(panelId, "echo orange-''text");
    ASSERT_TRUE(showsText(panelId, "orange-text"));
    // The loading cover fades out over the first frames; until it is gone the text shows dimmed.
    const auto box = boxOf(hidden.widget());
    int orange = 0;
    runUntil([&] {
        const auto shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "foreground.png");
        orange = 0;
        if (shot)
            for (int y = box.y; y < box.y + box.height / 2; ++y)
                for (int x = box.x; x < box.x + box.width; ++x) orange += shot->at(x, y).near({255, 128, 0}, 30);
        return orange > 20;
    });
    EXPECT_GT(orange, 20);
}

}  // namespace
