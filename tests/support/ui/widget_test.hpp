#pragma once
// The base of every widget test: real GTK widgets in a real X server. Under ctest the test takes
// a server of the run's pool for itself (KESSA_XSERVERS, see xservers.sh); else it gets the
// display of DISPLAY, or else the program runs again under xvfb-run; with none it fails with
// kNoDisplayMessage, never skips. Each test process has its own HOME and XDG folders.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace Gtk {
class Window;
}

namespace testing_support::ui {

inline constexpr const char* kNoDisplayMessage = "needs an X display: set DISPLAY or install xvfb (scripts/setup)";

// How long a test waits for an event before it counts as missing. Waits end as soon as the
// event comes, so only a failing test ever waits this long; a loaded machine may hold a shell's
// start or end for seconds.
inline constexpr std::chrono::milliseconds kEventWait = std::chrono::seconds(30);

// Takes a free server of the run's pool when there is one (DISPLAY names it from then on, the
// pointer rests in the middle of its screen and no key is held); else leaves DISPLAY as it is
// when set; otherwise runs this program again, with the same arguments, under `xvfb-run -a` (and
// does not return). Gives the failure when nothing works.
std::optional<std::string> ensureXDisplay();
// Runs this program again under an X server of its own with a screen of `screen` ("WxHxD"),
// whatever DISPLAY says (and does not return), unless it runs under one already.
std::optional<std::string> ensureOwnXvfb(const std::string& screen);

// Runs the main loop until `condition` holds or `timeout` passes; gives whether it held.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kEventWait);

// Redraws the window and waits until the X server holds the new frame.
bool redraw(Gtk::Window& window, std::chrono::milliseconds timeout = kEventWait);

// Shows the window and waits until it is mapped and drawn.
bool show(Gtk::Window& window, std::chrono::milliseconds timeout = kEventWait);

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The temporary HOME (XDG folders inside it) of this test's process.
    const std::filesystem::path& home() const;
    // build/test-artifacts/app/<Suite>.<Test>/, made on first use.
    std::filesystem::path artifacts() const;
};

}  // namespace testing_support::ui
