/*
 * Runs alerts down both paths an answer can take: a hook that replies in place of a window, and a
 * real GTK message dialog driven by key presses. In both, runAlert returns at once and the answer
 * reaches a callback later, so each test stores it in an optional and turns the main loop until
 * that is filled. The dialog tests first wait until the window is mapped and drawn, since keys
 * sent earlier could be lost.
 */
#include <algorithm>

#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include "kessa/app/views/alert.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_texts.hpp"
#include "ui/x_input.hpp"
#include "views_test.hpp"

namespace {

using namespace testing_support::ui;
using namespace kessa::app::views;

class AlertTest : public ViewsTest {
protected:
    void TearDown() override {
        // Hooks set by the tests capture locals by reference and would outlive them; one left set
        // would also answer the next test's alert before any dialog opened.
        setAlertHook({});
        ViewsTest::TearDown();
    }

    // Gives the first visible message dialog, or null when there is none, so the tests use it to
    // wait both for a dialog to open and for it to close.
    static Gtk::MessageDialog* openDialog() {
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(w); dialog && dialog->get_visible()) return dialog;
        return nullptr;
    }

    // Three buttons keep the first, a middle and the last choice apart: indexes 0, 1 and 2. The
    // empty last field asks for no text entry.
    AlertSpec confirm() {
        return {AlertStyle::warning, "Close workspace?", "Its terminals will be ended.", {"Close", "Keep", "Cancel"}, {}};
    }
};

TEST_F(AlertTest, TheHookAnswersByButtonTitle) {
    std::vector<std::string> seen;
    setAlertHook([&](const AlertSpec& spec) -> std::optional<AlertHookAnswer> {
        seen.push_back(spec.message);
        return AlertHookAnswer{"Keep", std::nullopt};
    });
    std::optional<AlertAnswer> answer;
    runAlert(nullptr, confirm(), [&](const AlertAnswer& a) { answer = a; });
    EXPECT_FALSE(answer) << "the answer comes on the main loop, not inside runAlert";
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    // The hook gave only a title; the index comes from its place in the spec, where "Keep" is
    // second.
    EXPECT_EQ(answer->button, 1u);
    EXPECT_EQ(answer->buttonTitle, "Keep");
    EXPECT_EQ(seen, std::vector<std::string>{"Close workspace?"});
    EXPECT_EQ(openDialog(), nullptr);
}

TEST_F(AlertTest, EscapePicksTheLastButtonAndReturnTheFirst) {
    Gtk::Window parent;
    parent.set_default_size(400, 300);
    ASSERT_TRUE(show(parent));

    struct KeyCase {
        const char* key;
        std::size_t button;
        const char* title;
    };
    for (const KeyCase& c : {KeyCase{"Escape", 2, "Cancel"}, KeyCase{"Return", 0, "Close"}}) {
        SCOPED_TRACE(c.key);
        std::optional<AlertAnswer> answer;
        runAlert(&parent, confirm(), [&](const AlertAnswer& a) { answer = a; });
        Gtk::MessageDialog* dialog = nullptr;
        // The condition also stores the dialog it finds, which the lines below rely on.
        ASSERT_TRUE(runUntil([&] { return (dialog = openDialog()) && dialog->get_mapped(); }));
        EXPECT_TRUE(dialog->get_modal());
        EXPECT_EQ(dialog->get_transient_for(), &parent);
        ASSERT_TRUE(redraw(*dialog));
        // Both passes show the same alert, so its picture and texts are checked in one of them.
        if (c.button == 2) {
            ASSERT_TRUE(Screenshot::capture(*dialog, artifacts() / "alert.png"));
            const auto texts = shownTexts(*dialog);
            for (const char* shown : {"Close workspace?", "Its terminals will be ended.", "Close", "Keep", "Cancel"})
                EXPECT_NE(std::find(texts.begin(), texts.end(), shown), texts.end())
                    << shown << " in " << testing::PrintToString(texts);
        }
        ASSERT_TRUE(pressKey(*dialog, c.key));
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->button, c.button);
        EXPECT_EQ(answer->buttonTitle, c.title);
        // Without this wait the next pass could find the dialog that is still closing and send its
        // key there.
        EXPECT_TRUE(runUntil([&] { return openDialog() == nullptr; }));
    }
}

TEST_F(AlertTest, AnEntryAlertGivesTheTypedText) {
    Gtk::Window parent;
    ASSERT_TRUE(show(parent));
    std::optional<AlertAnswer> answer;
    runAlert(&parent, {AlertStyle::informational, "Rename workspace", "", {"Rename", "Cancel"}, std::string("old")},
             [&](const AlertAnswer& a) { answer = a; });
    Gtk::MessageDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = openDialog()) && dialog->get_mapped(); }));
    ASSERT_TRUE(redraw(*dialog));
    // The entry has the focus with its text selected, so typing replaces it.
    ASSERT_TRUE(typeText(*dialog, "new name"));
    // Return typed in the entry still picks the first button, and the answer carries the text
    // along with it.
    ASSERT_TRUE(pressKey(*dialog, "Return"));
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->buttonTitle, "Rename");
    EXPECT_EQ(answer->text, "new name");
}

TEST_F(AlertTest, AnAlertWithoutButtonsHasOk) {
    setAlertHook([](const AlertSpec& spec) -> std::optional<AlertHookAnswer> {
        // The spec was given no buttons, so "OK" has been filled in before the hook sees it.
        EXPECT_EQ(spec.buttons, std::vector<std::string>{"OK"});
        return AlertHookAnswer{"OK", std::nullopt};
    });
    std::optional<AlertAnswer> answer;
    runAlert(nullptr, {AlertStyle::critical, "Start failed", "", {}, {}}, [&](const AlertAnswer& a) { answer = a; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->buttonTitle, "OK");
}

}  // namespace
