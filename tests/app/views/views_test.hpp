#pragma once
// Widget tests of the views: the harness's fixture with the views' style sheet and icons.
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
};
