// browser_history_growth: how much the application's own process grows while a page in a browser
// pane adds history entries without end (location.hash changed in a loop).
//   browser_history_growth URL [--seconds N] [--gestures]
// URL is the looping page. --gestures turns back/forward gestures on again (they keep a snapshot
// per history entry), to compare. Prints "VARIANT: N s, history E entries, RSS A MB -> B MB
// (+G MB), peak P MB". Needs a display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/kessa_web_view.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/theme.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Turns the main loop until `done` holds or `span` is over; the default condition never holds, so
// a call without one lasts the whole span. The turns do not block, and the short sleep when
// nothing is pending lets the deadline be noticed while no events come. It does not tell which of
// the two ended it, so callers look at the state themselves.
void runFor(std::chrono::milliseconds span, const std::function<bool()>& done = [] { return false; }) {
    auto context = Glib::MainContext::get_default();
    const auto deadline = Clock::now() + span;
    while (!done() && Clock::now() < deadline)
        if (!context->iteration(false)) usleep(1000);
}

// This process's resident set in MB.
double residentMB() {
    // The first two fields of statm are the total and the resident size, both counted in pages;
    // the total is read only to get past it. With 4096-byte pages, 25600 resident pages give 100
    // MB. If the file cannot be read, both stay 0 and so does the result.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string url;
    int seconds = 25;
    bool gestures = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Text that is no number becomes 0 here, which the check below refuses.
        if (arg == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else if (arg == "--gestures") gestures = true;
        else url = arg;
    }
    if (url.empty() || seconds < 1) {
        std::fprintf(stderr, "usage: browser_history_growth URL [--seconds N] [--gestures]\n");
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "browser_history_growth: no display\n");
        return 1;
    }
    // No Gtk::Application is made here, so gtkmm's own set-up, which its wrappers rely on, has to
    // be run by hand after GTK's.
    Gtk::init_gtkmm_internals();
    kessa::app::views::KessaTheme::installStyle();

    Gtk::Window window;
    window.set_default_size(1024, 768);
    // The factory gives a null facade, so the controller runs without the core behind it.
    auto bridge = kessa::app::controller::createCoreBridge(
        std::nullopt, {.facade = [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); }});
    auto services = kessa::app::oversight::Services::create(bridge);
    const auto workspace = bridge->createWorkspace("bench", "/");
    const auto panelId = bridge->splitBrowser("", kessa::app::controller::SplitOrientationDTO::horizontal).panelId;
    auto container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspace.id);
    // Content is built only for the panel that the split just made; any other panel in the
    // workspace's tree gets none here.
    for (const auto& panel : bridge->workspaces().tree(workspace.id)->allPanels())
        if (panel.id == panelId) container->append(container->buildBrowserContent(panel));
    window.set_child(*container);
    auto& browser = dynamic_cast<kessa::app::views::BrowserView&>(*container->panels.at(panelId).browserView);
    // Whether a page can open is known only after this check, so `webView` is looked at after the
    // wait.
    runFor(std::chrono::seconds(60), [&] { return browser.webProcessChecked(); });
    if (!browser.webView) {
        std::fprintf(stderr, "browser_history_growth: no page can open here\n");
        return 1;
    }
    WebKitWebView* view = browser.webView->gobj();
    // Set before the page is opened, so that the setting holds for every history entry the loop
    // adds.
    if (gestures) webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view), TRUE);
    window.present();
    runFor(std::chrono::seconds(10), [&] { return window.get_mapped(); });

    browser.navigate(url);
    // More than one entry means the looping page is running, so the first figure already includes
    // the cost of loading it.
    runFor(std::chrono::seconds(20), [&] { return webkit_back_forward_list_get_length(webkit_web_view_get_back_forward_list(view)) > 1; });
    const double before = residentMB();
    double peak = before;
    // Memory is sampled once a second, so a rise and fall between two samples does not show in the
    // peak.
    for (int s = 0; s < seconds; ++s) {
        runFor(std::chrono::seconds(1));
        peak = std::max(peak, residentMB());
    }
    const double after = residentMB();
    const unsigned entries = webkit_back_forward_list_get_length(webkit_web_view_get_back_forward_list(view));
    std::printf("%s: %d s, history %u entries, RSS %.1f MB -> %.1f MB (+%.1f MB), peak %.1f MB\n",
                gestures ? "gestures" : "kessa", seconds, entries, before, after, after - before, peak);
    window.unset_child();
    container.reset();
    // A history that never got past one entry means nothing was measured, so the run counts as
    // failed.
    return entries > 1 ? 0 : 1;
}
