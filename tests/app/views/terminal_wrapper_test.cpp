// The pane chrome around a terminal, driven as a user would through xdotool: the find bar, the
// jump-to-bottom button, the click monitor, the context menu's copy and paste, and what the
// pane looks like on screen and in its own PNG.
#include <gtest/gtest.h>
#include <gdkmm/clipboard.h>
#include <glibmm/main.h>
#include <gtkmm/popover.h>

#include "kessa/app/views/paintable_png.hpp"
#include "kessa/base/process.hpp"
#include "kessa/app/views/terminal_context_menu_handler.hpp"
#include "terminal_test.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_test.hpp"
#include "ui/x_input.hpp"

namespace {

using namespace testing_support::ui;
using namespace std::chrono_literals;

class TerminalWrapper : public TerminalTest {
protected:
    // The wrapper's top-left corner in the window, and a point inside the terminal.
    std::pair<int, int> inPane(kessa::app::views::TerminalWrapperView& pane, double x, double y) {
        double wx = 0, wy = 0;
        pane.translate_coordinates(*window, x, y, wx, wy);
        return {static_cast<int>(wx), static_cast<int>(wy)};
    }
    // The pointer is moved there first and given a moment: GTK takes a press only after the
    // pointer has entered the window.
    bool clickAt(int x, int y, int button = 1) {
        if (!movePointer(*window, x - 1, y - 1) || !movePointer(*window, x, y)) return false;
        settle();
        return click(*window, x, y, button);
    }
    // Lets GTK take in the pointer's entering (and with no window manager, the keyboard focus
    // that comes with it) before the next input.
    void settle() {
        runUntil([] { return !Glib::MainContext::get_default()->pending(); }, 1s);
        runUntil([] { return false; }, 100ms);
    }
    kessa::app::views::TerminalWrapperView& openPaneWithPointer() {
        auto& pane = openPane();
        movePointer(*window, 400, 300);
        settle();
        return pane;
    }
};

TEST_F(TerminalWrapper, FindsForwardsAndBackwardsAndEscapeReturnsToTheTerminal) {
    auto& pane = openPaneWithPointer();
    ASSERT_TRUE(waitForShell());
    run("clear; echo Alpha-1; seq 1000; echo alpha-2; seq 1000");
    ASSERT_TRUE(waitForText("alpha-2\n"));
    ASSERT_TRUE(runUntil([&] { return terminal().bufferText().ends_with("1000\n") || terminal().scrollPosition() == 1.0; }));

    container->toggleFindInTerminal();
    EXPECT_TRUE(pane.isSearchBarVisible());
    auto fieldFocused = [&] {
        Gtk::Widget* focus = window->get_focus();
        return focus && (focus == &pane.searchBar.searchField || focus->is_ancestor(pane.searchBar.searchField));
    };
    ASSERT_TRUE(runUntil(fieldFocused));
    ASSERT_TRUE(runUntil([&] { return pane.searchBarRevealer.get_child_revealed(); }));
    settle();
    ASSERT_TRUE(typeText(*window, "ALPHA"));
    ASSERT_TRUE(runUntil([&] { return pane.searchBar.searchField.get_text() == "ALPHA"; }))
        << pane.searchBar.searchField.get_text();

    // Backwards from the bottom: the nearer match (half-way), then the first one (the top).
    ASSERT_TRUE(pressKey(*window, "shift+Return"));
    EXPECT_TRUE(runUntil([&] { double p = terminal().scrollPosition(); return p > 0.3 && p < 0.7; }))
        << terminal().scrollPosition();
    ASSERT_TRUE(pressKey(*window, "shift+Return"));
    EXPECT_TRUE(runUntil([&] { return terminal().scrollPosition() < 0.1; })) << terminal().scrollPosition();
    // Forwards again: back to the half-way match.
    ASSERT_TRUE(pressKey(*window, "Return"));
    EXPECT_TRUE(runUntil([&] { double p = terminal().scrollPosition(); return p > 0.3 && p < 0.7; }))
        << terminal().scrollPosition();
    const auto shot = Screenshot::capture(*window, artifacts() / "find-bar.png");
    ASSERT_TRUE(shot);

    ASSERT_TRUE(pressKey(*window, "Escape"));
    EXPECT_TRUE(runUntil([&] { return !pane.isSearchBarVisible() && terminal().widget().has_focus(); }));
}

// A match found far up the scrollback shows below the find bar, highlighted; a text that is
// nowhere says so in the bar.
TEST_F(TerminalWrapper, TheMatchShowsBelowTheBarHighlightedAndNoMatchIsSaid) {
    auto& pane = openPaneWithPointer();
    ASSERT_TRUE(waitForShell());
    run("seq 200000");
    // The output and the prompt after it: output arriving after the search would scroll the view
    // back to the bottom, away from the match.
    ASSERT_TRUE(runUntil([&] {
        const long last = vte_terminal_get_row_count(terminal().vte()) - 1;
        return terminal().rowText(last - 1) == "200000" && !terminal().rowText(last).empty();
    }, 60s)) << terminal().visibleText();
    container->toggleFindInTerminal();
    ASSERT_TRUE(runUntil([&] {
        Gtk::Widget* focus = window->get_focus();
        return pane.searchBarRevealer.get_child_revealed() && focus && focus->is_ancestor(pane.searchBar.searchField);
    }));
    settle();
    ASSERT_TRUE(typeText(*window, "195000"));
    ASSERT_TRUE(runUntil([&] { return pane.searchBar.searchField.get_text() == "195000"; }));
    ASSERT_TRUE(pressKey(*window, "Return"));

    // The row that reads the match, among the rows shown.
    const long rows = vte_terminal_get_row_count(terminal().vte());
    long matchRow = -1;
    ASSERT_TRUE(runUntil([&] {
        for (long r = 0; r < rows; ++r)
            if (terminal().rowText(r) == "195000") return (matchRow = r) >= 0;
        return false;
    })) << terminal().visibleText();
    // Its top edge, in the pane, against the bar's bottom edge: the terminal's first row is at its
    // top (its padding only moves the row further down).
    const double rowHeight = static_cast<double>(vte_terminal_get_char_height(terminal().vte()));
    double terminalX = 0, terminalTop = 0, barX = 0, barBottom = 0;
    ASSERT_TRUE(terminal().widget().translate_coordinates(pane, 0, 0, terminalX, terminalTop));
    ASSERT_TRUE(pane.searchBar.translate_coordinates(pane, 0, pane.searchBar.get_height(), barX, barBottom));
    const double matchTop = terminalTop + matchRow * rowHeight;
    EXPECT_GE(matchTop, barBottom) << "row " << matchRow << " of " << rows << ", " << rowHeight << " pixels high";
    EXPECT_FALSE(pane.searchBar.resultLabel.get_visible());

    // Highlighted: its cells are drawn in the selection's colour, the terminal's background around.
    // VTE draws the scrolled rows at its own pace: on a busy machine the frames after the search
    // may still show the end of the output, so the window is taken again until it shows the match.
    const double charWidth = static_cast<double>(vte_terminal_get_char_width(terminal().vte()));
    // The six cells of the match: mostly the accent, the glyphs drawn over it taking the rest.
    const auto [cellsX, cellsY] = inPane(pane, terminalX + 2, matchTop + 2);
    std::optional<Screenshot> shot;
    int highlighted = 0, cells = 0;
    runUntil([&] {
        shot = Screenshot::capture(*window, artifacts() / "find-match.png");
        if (!shot) return false;
        highlighted = cells = 0;
        for (int y = cellsY; y < cellsY + static_cast<int>(rowHeight) - 2; ++y)
            for (int x = cellsX; x < cellsX + static_cast<int>(charWidth * 6) - 2; ++x, ++cells)
                highlighted += shot->at(x, y).near(rgb255(0.506, 0.549, 0.973), 40) ? 1 : 0;
        return highlighted * 2 > cells;
    }, std::chrono::seconds(30));
    ASSERT_TRUE(shot);
    EXPECT_GT(highlighted * 2, cells) << highlighted << " of " << cells << " pixels in " << shot->file();
    const auto [afterX, afterY] = inPane(pane, terminalX + charWidth * 20, matchTop + rowHeight / 2);
    EXPECT_TRUE(shot->at(afterX, afterY).near({12, 12, 14}, 12)) << shot->at(afterX, afterY);

    // A text that is nowhere: the bar says so, and a match found again clears it.
    ASSERT_TRUE(pressKey(*window, "ctrl+a"));
    ASSERT_TRUE(typeText(*window, "no-such-text"));
    ASSERT_TRUE(runUntil([&] { return pane.searchBar.searchField.get_text() == "no-such-text"; }));
    ASSERT_TRUE(pressKey(*window, "Return"));
    EXPECT_TRUE(runUntil([&] { return pane.searchBar.resultLabel.get_visible(); }));
    EXPECT_EQ(pane.searchBar.resultLabel.get_text(), "No match");
    ASSERT_TRUE(redraw(*window));
    ASSERT_TRUE(Screenshot::capture(*window, artifacts() / "find-no-match.png"));
    ASSERT_TRUE(pressKey(*window, "ctrl+a"));
    ASSERT_TRUE(typeText(*window, "195001"));
    ASSERT_TRUE(runUntil([&] { return pane.searchBar.searchField.get_text() == "195001"; }));
    ASSERT_TRUE(pressKey(*window, "Return"));
    EXPECT_TRUE(runUntil([&] { return !pane.searchBar.resultLabel.get_visible(); }));
}

TEST_F(TerminalWrapper, JumpButtonShowsWhenScrolledUpAndClickGoesBack) {
    auto& pane = openPaneWithPointer();
    ASSERT_TRUE(waitForShell());
    run("seq 2000");
    ASSERT_TRUE(waitForText("\n2000\n"));
    ASSERT_TRUE(runUntil([&] { return terminal().scrollPosition() >= 0.999; }));
    EXPECT_FALSE(pane.jumpToBottomButton.get_visible());

    // One wheel step up over the terminal.
    const auto [x, y] = inPane(pane, 200, 200);
    ASSERT_TRUE(clickAt(x, y, 4));
    ASSERT_TRUE(runUntil([&] { return pane.jumpToBottomButton.get_visible(); })) << terminal().scrollPosition();
    EXPECT_LT(terminal().scrollPosition(), 0.999);
    ASSERT_TRUE(redraw(*window));
    const auto shot = Screenshot::capture(*window, artifacts() / "jump-button.png");
    ASSERT_TRUE(shot);
    const auto b = pane.jumpToBottomButton.get_allocation();
    const auto [bx, by] = inPane(pane, b.get_x() + b.get_width() / 2.0, b.get_y() + b.get_height() / 2.0);
    EXPECT_EQ(b.get_width(), 32);
    EXPECT_EQ(pane.get_width() - (b.get_x() + b.get_width()), 12);
    EXPECT_EQ(pane.get_height() - (b.get_y() + b.get_height()), 12);
    // The accent circle: its colour a few pixels left of the arrow, the terminal's in the corner.
    EXPECT_TRUE(shot->at(bx - 10, by).near(rgb255(0.506, 0.549, 0.973), 12)) << shot->at(bx - 10, by);
    const auto [cx, cy] = inPane(pane, b.get_x() + 1, b.get_y() + 1);
    EXPECT_TRUE(shot->at(cx, cy).near({12, 12, 14}, 12)) << shot->at(cx, cy);

    ASSERT_TRUE(clickAt(bx, by));
    EXPECT_TRUE(runUntil([&] { return !pane.jumpToBottomButton.get_visible(); }));
    EXPECT_GE(terminal().scrollPosition(), 0.999);
}

TEST_F(TerminalWrapper, ClickRunsOnClickedAndStillReachesAMouseReportingChild) {
    auto& pane = openPaneWithPointer();
    ASSERT_TRUE(waitForShell());
    int clicked = 0;
    pane.onClicked = [&] { ++clicked; };
    // The marker shows once the mouse mode is on; a click before cat runs waits in the terminal.
    run("clear; printf '\\e[?1000h'; echo mouse-''on; cat -v");
    ASSERT_TRUE(waitForText("mouse-on\n")) << terminal().bufferText();
    const auto [x, y] = inPane(pane, 300, 300);
    ASSERT_TRUE(clickAt(x, y));
    EXPECT_TRUE(runUntil([&] { return clicked == 1; }));
    EXPECT_TRUE(waitForText("^[[M")) << terminal().bufferText();

    // While the child takes the mouse, a right-click is the child's; Shift+right-click opens the menu.
    Gtk::Popover* popover = nullptr;
    for (auto* child = terminal().widget().get_first_child(); child; child = child->get_next_sibling())
        if (auto* p = dynamic_cast<Gtk::Popover*>(child)) popover = p;
    ASSERT_NE(popover, nullptr);
    const auto reports = terminal().bufferText();
    ASSERT_TRUE(clickAt(x, y, 3));
    EXPECT_TRUE(runUntil([&] { return terminal().bufferText().size() > reports.size(); })) << "not reported";
    EXPECT_FALSE(popover->get_visible());
    ASSERT_TRUE(kessa::base::run_process({"xdotool", "keydown", "shift", "click", "3", "keyup", "shift"}, {}).ok());
    EXPECT_TRUE(runUntil([&] { return popover->get_visible(); }));
    popover->popdown();
    vte_terminal_feed_child(terminal().vte(), "\x03", 1);
}

TEST_F(TerminalWrapper, MenuCopiesTheSelectionAndPasteIsOneBracketedPaste) {
    auto& pane = openPaneWithPointer();
    ASSERT_TRUE(waitForShell());
    auto& menu = *container->panels.at(panelId).contextMenuHandler;

    // A right-click opens the menu.
    const auto [x, y] = inPane(pane, 200, 200);
    ASSERT_TRUE(clickAt(x, y, 3));
    Gtk::Popover* popover = nullptr;
    for (auto* child = terminal().widget().get_first_child(); child; child = child->get_next_sibling())
        if (auto* p = dynamic_cast<Gtk::Popover*>(child)) popover = p;
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(runUntil([&] { return popover->get_visible(); }));
    popover->popdown();

    run("clear; echo copy-me-''please");
    ASSERT_TRUE(waitForText("copy-me-please")) << terminal().bufferText();
    vte_terminal_select_all(terminal().vte());
    menu.copyClicked();
    EXPECT_TRUE(runUntil([&] { return clipboardText(*window).find("copy-me-please") != std::string::npos; }));

    // The pasted text tries to end the bracketed paste early; it must arrive as one paste.
    const auto out = home() / "pasted";
    // The marker shows once bracketed paste is on and the terminal is raw: only then may the paste go.
    run("printf '\\e[?2004h'; stty raw -echo; echo raw-''now; head -c 22 > " + out.string() +
        "; stty sane; printf '\\e[?2004l'");
    ASSERT_TRUE(waitForText("raw-now\n")) << terminal().bufferText();
    window->get_clipboard()->set_text("a\x1b[201~b");
    menu.pasteClicked();
    ASSERT_TRUE(waitForFile(out));
    ASSERT_TRUE(runUntil([&] { return readFile(out).size() == 22; }));
    EXPECT_EQ(readFile(out), "\x1b[200~a\xe2\x90\x9b[201~b\x1b[201~");
}

TEST_F(TerminalWrapper, ScreenAndPaintableShowTheBackgroundAndAGreenBlock) {
    auto& pane = openPaneWithPointer();
    ASSERT_TRUE(waitForShell());
    // The quotes split the word, so the echoed command line never matches what the output is waited for.
    run("clear; printf '\\e[42m  GR''EEN  \\e[0m\\n'");
    ASSERT_TRUE(waitForText("  GREEN  "));
    runUntil([] { return false; }, 300ms);
    ASSERT_TRUE(redraw(*window));

    auto greenBlock = [](const Screenshot& shot, int width, int height) {
        for (int y = 0; y < height; y += 2)
            for (int x = 0; x < width; x += 2) {
                const Rgb c = shot.at(x, y);
                if (c.g > 120 && c.r < 90 && c.b < 90) return true;
            }
        return false;
    };
    const auto screen = Screenshot::capture(*window, artifacts() / "screen.png");
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->at(pane.get_width() - 20, pane.get_height() - 20).near({12, 12, 14}, 2))
        << screen->at(pane.get_width() - 20, pane.get_height() - 20);
    EXPECT_TRUE(greenBlock(*screen, pane.get_width(), pane.get_height() / 3));

    std::filesystem::remove(artifacts() / "paintable.png");  // a run before left it
    const auto saved = kessa::app::views::savePaintablePng(terminal().paintable(), terminal().widget(), artifacts(), "paintable");
    ASSERT_TRUE(saved) << saved.error();
    const auto png = *saved;
    auto pixels = Gdk::Pixbuf::create_from_file(png.string());
    ASSERT_TRUE(pixels);
    const auto* data = pixels->get_pixels();
    const int stride = pixels->get_rowstride(), channels = pixels->get_n_channels();
    auto at = [&](int x, int y) {
        const auto* p = data + y * stride + x * channels;
        return Rgb{p[0], p[1], p[2]};
    };
    EXPECT_TRUE(at(pixels->get_width() - 5, pixels->get_height() - 5).near({12, 12, 14}, 2))
        << at(pixels->get_width() - 5, pixels->get_height() - 5);
    bool green = false;
    for (int y = 0; y < pixels->get_height() / 3 && !green; y += 2)
        for (int x = 0; x < pixels->get_width() && !green; x += 2) {
            const Rgb c = at(x, y);
            green = c.g > 120 && c.r < 90 && c.b < 90;
        }
    EXPECT_TRUE(green);
    EXPECT_NE(terminal().bufferText().find("  GREEN  "), std::string::npos);
    EXPECT_EQ(terminal().rowText(0), "  GREEN");
    EXPECT_EQ(terminal().rowText(1).find("GREEN"), std::string::npos);
}

}  // namespace
