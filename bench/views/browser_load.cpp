// browser_load: time from asking a browser to load a local page to the first frame painted after
// the load finished, for a plain WebKit web view in a window (--bare) and for a browser pane as
// the split container builds it (--kessa).
//   browser_load --bare|--kessa URL [--loads N]
// Prints "VARIANT: N loads of URL, median M ms". Needs a display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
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

// Sleeps in the loop until an event comes, which handles a frame without a polling delay. The
// condition is asked once more at the end, so one met in the last turn counts even if the limit
// has passed by then.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto context = Glib::MainContext::get_default();
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) context->iteration(true);
    return done();
}

// Milliseconds from start() to the window's first frame painted after `view` finished loading;
// negative when it did not happen in time.
double timeLoad(WebKitWebView* view, Gtk::Window& window, const std::function<void()>& start) {
    // Both handlers below write to this object on the stack, so they must be disconnected before
    // the function returns, on a timeout too; otherwise a later signal would write to a dead
    // frame.
    struct State {
        bool finished = false;
        bool painted = false;
        Clock::time_point end;
    } state;
    // The swapped connection passes the state as the first argument, then the load event. The
    // signal also comes for earlier stages of a load, which are ignored.
    const gulong loaded = g_signal_connect_swapped(view, "load-changed", G_CALLBACK(+[](State* s, WebKitLoadEvent e) {
                                                       if (e == WEBKIT_LOAD_FINISHED) s->finished = true;
                                                   }),
                                                   &state);
    // A widget has a frame clock only once it is realized, so the window must be presented before
    // the first call.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    // Frames painted before the load finished do not count, and only the first one after it sets
    // the end. With paints at 33, 50 and 67 ms and the load finished at 40 ms, the result is 50
    // ms.
    const gulong paint = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](State* s) {
                                                      if (s->finished && !s->painted) {
                                                          s->painted = true;
                                                          s->end = Clock::now();
                                                      }
                                                  }),
                                                  &state);
    // Taken after the handlers are connected, so that connecting them is not part of the time.
    const auto begin = Clock::now();
    start();
    const bool ok = runUntil([&] { return state.painted; }, std::chrono::seconds(20));
    g_signal_handler_disconnect(view, loaded);
    g_signal_handler_disconnect(clock, paint);
    return ok ? std::chrono::duration<double, std::milli>(state.end - begin).count() : -1;
}

}  // namespace

// Both variants end up as a `view` to watch and a `load` to call, so the timing below is the same
// code for each. They differ only in how the page is hosted and in who is asked to load it.
int main(int argc, char** argv) {
    std::string variant, url;
    int loads = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Drops the two dashes, so "--kessa" becomes "kessa", the name that is compared below and
        // printed with the result.
        if (arg == "--bare" || arg == "--kessa") variant = arg.substr(2);
        else if (arg == "--loads" && i + 1 < argc) loads = std::atoi(argv[++i]);
        else url = arg;
    }
    if (variant.empty() || url.empty() || loads < 1) {
        std::fprintf(stderr, "usage: browser_load --bare|--kessa URL [--loads N]\n");
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "browser_load: no display\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    kessa::app::views::KessaTheme::installStyle();

    Gtk::Window window;
    window.set_default_size(1024, 768);
    WebKitWebView* view = nullptr;
    std::function<void()> load;
    // These three are declared outside the branch because the pane must outlive it, and in this
    // order because locals are destroyed in reverse: the container goes before the services and
    // the bridge it was built on.
    std::shared_ptr<kessa::app::controller::CoreBridge> bridge;
    std::shared_ptr<kessa::app::oversight::Services> services;  // over the bridge
    std::unique_ptr<kessa::app::views::SplitContainer> container;
    if (variant == "bare") {
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        // The web view is a plain GTK widget, and the wrapper makes it acceptable to gtkmm's
        // window.
        window.set_child(*Glib::wrap(GTK_WIDGET(view)));
        load = [&] { webkit_web_view_load_uri(view, url.c_str()); };
    } else {
        bridge = kessa::app::controller::createCoreBridge(
            std::nullopt, {.facade = [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); }});
        services = kessa::app::oversight::Services::create(bridge);
        const auto workspace = bridge->createWorkspace("bench", "/");
        const auto panelId = bridge->splitBrowser("", kessa::app::controller::SplitOrientationDTO::horizontal).panelId;
        container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspace.id);
        for (const auto& panel : bridge->workspaces().tree(workspace.id)->allPanels())
            if (panel.id == panelId) container->append(container->buildBrowserContent(panel));
        window.set_child(*container);
        auto& browser = dynamic_cast<kessa::app::views::BrowserView&>(*container->panels.at(panelId).browserView);
        // The pane may have no web view until this check is through, so the pointer is tested only
        // afterwards.
        runUntil([&] { return browser.webProcessChecked(); }, std::chrono::seconds(60));
        if (!browser.webView) {
            std::fprintf(stderr, "browser_load: no page can open here\n");
            return 1;
        }
        view = browser.webView->gobj();
        // The captured reference stands for the view held by the container, not for the local
        // name, so `load` stays valid after this block for as long as the container lives.
        load = [&browser, &url] { browser.navigate(url); };
    }
    // Done before any timing: timeLoad needs the window's frame clock, and a window that is not
    // mapped paints no frames to wait for.
    window.present();
    runUntil([&] { return window.get_mapped(); }, std::chrono::seconds(10));

    // The first load starts the web process; it is not counted.
    if (timeLoad(view, window, load) < 0) {
        std::fprintf(stderr, "browser_load: the page did not load\n");
        return 1;
    }
    std::vector<double> times;
    // The loads run one after another in the same view, each waiting for its frame. One that fails
    // ends the run without a median, so the printed figure always covers the full count.
    for (int i = 0; i < loads; ++i) {
        const double ms = timeLoad(view, window, load);
        if (ms < 0) {
            std::fprintf(stderr, "browser_load: load %d did not finish\n", i + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    // At least one load is certain here, so the list is not empty. An even count takes the mean of
    // the middle two: 10, 12, 14 and 20 ms give 13 ms.
    const double median = times.size() % 2 ? times[times.size() / 2]
                                           : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("%s: %d loads of %s, median %.2f ms\n", variant.c_str(), loads, url.c_str(), median);
    // The window lets go of its child before the container is destroyed. In the bare variant the
    // container is null and the reset does nothing.
    window.unset_child();
    container.reset();
    return 0;
}
