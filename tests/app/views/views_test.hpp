#pragma once
// Widget tests of the views: the harness's fixture with the views' style sheet and icons.
#include <optional>
#include <string>

#include <gdkmm/clipboard.h>
#include <gtkmm/widget.h>

#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "ui/widget_test.hpp"

class ViewsTest : public testing_support::ui::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        if (HasFatalFailure()) return;
        kessa::app::views::KessaTheme::installStyle();
        kessa::app::views::registerIcons();
    }
    // The text on the clipboard of `widget`'s display, "" when it holds none.
    static std::string clipboardText(Gtk::Widget& widget) {
        std::optional<std::string> text;
        auto clipboard = widget.get_clipboard();
        clipboard->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
            try {
                text = clipboard->read_text_finish(result);
            } catch (const Glib::Error&) {
                text = "";
            }
        });
        testing_support::ui::runUntil([&] { return text.has_value(); }, testing_support::ui::kEventWait);
        return text.value_or("");
    }
};
