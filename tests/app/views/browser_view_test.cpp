// Browser panes on real pages from the page server.
#include <filesystem>

#include <gtest/gtest.h>

#include "browser_test.hpp"
#include "kessa/app/views/theme.hpp"
#include "stderr_capture.hpp"
#include "ui/screenshot.hpp"
#include "ui/x_input.hpp"
#include "verbose_logs.hpp"

using kessa::app::views::BrowserView;
using testing_support::ui::Rect;
using testing_support::ui::rgb255;
using testing_support::ui::runUntil;
using testing_support::ui::Screenshot;

namespace {

// Height of the address bar in pixels. The page starts right below it, so the same number serves
// as the bar's height, the page's vertical origin and the offset of the sampled rectangle.
constexpr int kOmnibar = 32;

}  // namespace

TEST_F(BrowserTest, SplitPanelShowsTheOmnibarOverThePage) {
    const std::string address = pages->url("/color/2060c0");
    auto& view = openBrowser(address);
    ASSERT_TRUE(waitForPage(address));
    EXPECT_TRUE(runUntil([&] { return field() == address; }));
    EXPECT_EQ(bridge->workspaces().panelCwds().at(panelId), address);

    // The address ends in 2060c0, so the block's expected red, green and blue are the bytes 0x20,
    // 0x60 and 0xc0 (32, 96, 192), each divided by 255 to give the 0 to 1 range that rgb255 is
    // called with.
    const auto page = rgb255(0x20 / 255.0, 0x60 / 255.0, 0xc0 / 255.0);
    // The X server's picture: the bar in the tab-bar colour above the page's colour block.
    std::optional<Screenshot> shot;
    // A finished load does not mean the pixels are on the screen yet, so a new picture is taken on
    // each try until the sampled point has the page's colour. The last picture stays in shot for
    // the checks below.
    ASSERT_TRUE(runUntil([&] {
        shot = Screenshot::capture(*window, artifacts() / "pane.png");
        return shot && shot->at(400, 400).near(page, 6);
    }, std::chrono::seconds(20))) << "page colour " << (shot ? shot->at(400, 400) : testing_support::ui::Rgb{});
    EXPECT_EQ(omnibar().get_height(), kOmnibar);
    EXPECT_EQ(pageOrigin().second, kOmnibar);
    const auto bar = kessa::app::views::KessaTheme::tabBarBackground();
    EXPECT_TRUE(shot->at(790, 2).near(rgb255(bar.get_red(), bar.get_green(), bar.get_blue()), 3)) << shot->at(790, 2);
    // The rectangle is x, y, width and height: it starts at y = 52, 20 pixels below the bar's
    // lower edge, and every pixel in it must be near the page colour, not just the one sampled
    // above.
    EXPECT_TRUE(shot->all(Rect{100, kOmnibar + 20, 600, 200}, page, 6));

    // WebKit's own snapshot of the page, written as the page menu writes it.
    Glib::RefPtr<Gdk::Texture> image;
    // The callback fills image and done by reference while the main loop runs. The separate flag
    // ends the wait even if the texture comes back null, and the check on image then reports that
    // case by itself.
    bool done = false;
    view.takeScreenshot([&](Glib::RefPtr<Gdk::Texture> texture) {
        image = texture;
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(20)));
    ASSERT_TRUE(image);
    const auto file = artifacts() / "snapshot.png";
    ASSERT_TRUE(image->save_to_png(file.string()));
    auto pixels = Gdk::Pixbuf::create_from_file(file.string());
    // Points at the middle pixel: half the rows down, then half the columns along. A row may carry
    // padding at its end, so the step between rows has to be the rowstride and not width times
    // channels.
    const guint8* p = pixels->get_pixels() + (pixels->get_height() / 2) * pixels->get_rowstride() +
                      (pixels->get_width() / 2) * pixels->get_n_channels();
    EXPECT_TRUE((testing_support::ui::Rgb{p[0], p[1], p[2]}.near(page, 3)));
}

TEST_F(BrowserTest, ANewWindowLinkLoadsInTheSameView) {
    openBrowser(pages->url("/blank"));
    ASSERT_TRUE(waitForLoaded());
    // Counted before the click and compared once the link's page has loaded: a link that opened
    // its own window would raise the number of toplevels.
    const auto before = Gtk::Window::list_toplevels().size();
    // The argument is a script whose value is the text x,y, hence the inner quotes; the Retry test
    // below computes such a text from the button's rectangle.
    ASSERT_TRUE(clickPageAt("'200,100'"));
    ASSERT_TRUE(waitForPage(pages->url("/target/0")));
    EXPECT_EQ(Gtk::Window::list_toplevels().size(), before);
    EXPECT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().at(panelId) == pages->url("/target/0"); }));
}

TEST_F(BrowserTest, ARedirectUpdatesTheFieldAndThePanelEntry) {
    openBrowser(pages->url("/target/7"));
    ASSERT_TRUE(waitForLoaded());
    browser().navigate(pages->url("/redirect?to=/color/00ff00"));
    const std::string landed = pages->url("/color/00ff00");
    ASSERT_TRUE(waitForPage(landed));
    // Both conditions are in one poll, so the field and the panel entry must hold the landing
    // address at the same moment. The address with /redirect in it would fail either of them.
    EXPECT_TRUE(runUntil([&] {
        return field() == landed && bridge->workspaces().panelCwds().at(panelId) == landed;
    }));
}

TEST_F(BrowserTest, AFileAddressIsRefusedAtThePolicyWithoutAnErrorPage) {
    const testing_support::VerboseLogs verbose;  // the refusal is an info line
    auto& view = openBrowser(pages->url("/target/1"));
    ASSERT_TRUE(waitForLoaded());
    testing_support::StderrCapture log;
    // Loaded through WebKit directly and not with navigate, so the refusal has to come from the
    // handling of WebKit's own navigation, whatever navigate does with an address beforehand.
    webkit_web_view_load_uri(web(), "file:///etc/hostname");
    const std::string line = "kessa: blocked navigation to file: URI at WebKit level\n";
    EXPECT_TRUE(runUntil([&] { return log.text().find(line) != std::string::npos; }, std::chrono::seconds(20)));
    // Any error page would finish loading at the refused address before this page does.
    view.navigate(pages->url("/target/2"));
    EXPECT_TRUE(waitForPage(pages->url("/target/2")));
    for (const auto& done : finished) EXPECT_EQ(done.find("file:"), std::string::npos) << done;
    EXPECT_EQ(eval("document.body.innerText.includes('Unable to Connect') ? 'error' : 'page'"), "page");
}

TEST_F(BrowserTest, WhatWebKitCannotShowIsNeitherDownloadedNorAnError) {
    auto& view = openBrowser(pages->url("/target/1"));
    ASSERT_TRUE(waitForLoaded());
    int downloads = 0;
    // The swapped connection hands &downloads to the handler as its first argument, so a function
    // with that single parameter is enough. The unary plus turns the lambda into the plain
    // function pointer that G_CALLBACK can cast.
    const gulong started = g_signal_connect_swapped(webkit_web_view_get_network_session(web()), "download-started",
                                                    G_CALLBACK(+[](int* count) { ++*count; }), &downloads);
    view.navigate(pages->url("/download"));
    // The view still stands at /target/1 here, the very page waited for next. Without first seeing
    // the new load begin, that wait could be met before the download address was even tried.
    ASSERT_TRUE(runUntil([&] { return webkit_web_view_is_loading(web()); }));
    EXPECT_TRUE(waitForPage(pages->url("/target/1")));
    // A further ordinary load gives a late download signal or error page time to turn up before
    // the counter and the finished loads are checked.
    view.navigate(pages->url("/target/2"));
    EXPECT_TRUE(waitForPage(pages->url("/target/2")));
    g_signal_handler_disconnect(webkit_web_view_get_network_session(web()), started);
    EXPECT_EQ(downloads, 0);
    for (const auto& done : finished) EXPECT_EQ(done.find("/download"), std::string::npos) << done;
}

TEST_F(BrowserTest, ARefusedConnectionShowsTheErrorPageAndRetryLoadsIt) {
    // Nothing listens on this port at first, so the load is refused; the server started further
    // down takes the same port and the unchanged address then gets an answer. The quote and the
    // ampersand in the path must come through the error page's markup unchanged.
    const int port = testing_support::PageServer::freePort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/a'b&c";
    openBrowser(address);
    ASSERT_TRUE(waitForScript("document.querySelector('h1') && document.querySelector('h1').textContent",
                              "Unable to Connect"));
    EXPECT_EQ(eval("document.querySelector('.url').textContent"), address);
    EXPECT_EQ(eval("document.querySelector('.code').textContent"), "Error 39");
    EXPECT_EQ(uri(), address) << "the error page stands at the failed address";
    // Painted as a person sees it: the dark page.
    std::optional<Screenshot> shot;
    EXPECT_TRUE(runUntil([&] {
        shot = Screenshot::capture(*window, artifacts() / "error.png");
        return shot && shot->at(400, 100).near(rgb255(0x0c / 255.0, 0x0c / 255.0, 0x0e / 255.0), 3);
    }, std::chrono::seconds(30)));

    // The page's Retry button, clicked as a person would, once something listens there.
    testing_support::PageServer later(port);
    ASSERT_TRUE(later.running());
    // The script gives the centre of the button in page coordinates. With left 100, width 80, top
    // 200 and height 30 it returns 140,215.
    ASSERT_TRUE(clickPageAt("(() => { const r = document.querySelector('button').getBoundingClientRect();"
                            " return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2); })()"));
    EXPECT_TRUE(waitForScript("document.title", "not found")) << "the server answers the path with its 404 page";
}

TEST_F(BrowserTest, MarkupInTheAddressOrDescriptionStaysText) {
    auto& view = openBrowser(pages->url("/target/1"));
    ASSERT_TRUE(waitForLoaded());
    // Either text would leave a trace if it were inserted as markup: a changed title, or a script
    // or img element in the document. The checks below want both texts back literally and no such
    // element at all.
    const std::string address = "http://127.0.0.1:1/<script>document.title='address'</script>";
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "<img src=x onerror=\"document.title='text'\">");
    view.showErrorPage(*error, address);
    // The error is freed before the page is examined, so the view has to take the message and the
    // code it shows during the call itself.
    g_error_free(error);
    ASSERT_TRUE(waitForScript("document.querySelector('h1') ? 'shown' : ''", "shown"));
    EXPECT_EQ(eval("document.querySelector('.url').textContent"), address);
    EXPECT_EQ(eval("document.querySelectorAll('script, img').length"), "0");
    EXPECT_EQ(eval("document.querySelector('p').textContent"), "<img src=x onerror=\"document.title='text'\">");
    // The code shown is the one the error was built with: G_IO_ERROR_FAILED has the value 0.
    EXPECT_EQ(eval("document.querySelector('.code').textContent"), "Error 0");
}

TEST_F(BrowserTest, ALoadReplacedByAnotherShowsNoErrorPage) {
    auto& view = openBrowser(pages->url("/target/1"));
    ASSERT_TRUE(waitForLoaded());
    view.navigate(pages->url("/hang"));
    // The second navigation must replace a load that is under way. Without this wait it could
    // overtake the first before WebKit had started it, and the cancelled-load case would go
    // untested.
    ASSERT_TRUE(runUntil([&] { return webkit_web_view_is_loading(web()); }));
    view.navigate(pages->url("/target/3"));
    ASSERT_TRUE(waitForPage(pages->url("/target/3")));
    // A round trip through the page after the replacement: any error page would be there by now.
    EXPECT_EQ(eval("document.getElementById('target') ? document.getElementById('target').textContent : ''"),
              "target 3");
    EXPECT_EQ(uri(), pages->url("/target/3"));
    for (const auto& done : finished) EXPECT_EQ(done.find("/hang"), std::string::npos) << done;
}

TEST_F(BrowserTest, ARouteThatNeverAnswersShowsTheTimeOutPage) {
    auto& view = openBrowser("");
    // Set before navigate so that the load to /hang runs under the short limit and the test need
    // not sit through the normal one.
    view.loadTimeout = std::chrono::seconds(1);
    view.navigate(pages->url("/hang"));
    ASSERT_TRUE(waitForScript("document.querySelector('h1') && document.querySelector('h1').textContent",
                              "Unable to Connect"));
    EXPECT_EQ(eval("document.querySelector('.code').textContent"), "Error " + std::to_string(G_IO_ERROR_TIMED_OUT));
    EXPECT_EQ(eval("document.querySelector('.url').textContent"), pages->url("/hang"));
}

TEST_F(BrowserTest, ARebuildMovesTheSameViewWithItsPageAndScriptState) {
    const std::string address = pages->url("/target/5");
    auto& view = openBrowser(address);
    ASSERT_TRUE(waitForLoaded());
    // Scripts: a value as text, nothing as "", an exception as a failure.
    EXPECT_EQ(eval("6 * 7"), "42");
    EXPECT_EQ(eval("undefined"), "");
    EXPECT_EQ(eval("null"), "");
    EXPECT_EQ(eval("throw new Error('no')"), std::nullopt);
    // Two marks in different places: a property of the script's global object and an attribute in
    // the document. A reload would lose both, so finding them after the rebuild shows that the
    // page itself survived.
    ASSERT_EQ(eval("window.kessaMark = 42; document.body.dataset.mark = 'kept'; 'set'"), "set");

    // As a rebuild does: a new content view for the same panel, in a new parent.
    container->remove(*content);
    // The stored location is /target/0 on purpose, while the live page is at /target/5. The
    // field's text then tells which of the two the rebuilt bar was filled from.
    kessa::app::controller::PanelInfoDTO panel{.id = panelId, .panelType = kessa::app::controller::PanelTypeDTO::browser,
                                               .title = "Browser", .location = pages->url("/target/0")};
    auto& again = container->buildBrowserContent(panel);
    container->append(again);
    ASSERT_TRUE(testing_support::ui::redraw(*window));
    // Compares object addresses: the rebuilt content must hold the very same BrowserView, not a
    // new one at an equal address.
    EXPECT_EQ(&browser(), &view);
    EXPECT_EQ(field(), address) << "the page's address, not the panel's stored one";
    EXPECT_EQ(eval("String(window.kessaMark) + ' ' + document.body.dataset.mark"), "42 kept");
    EXPECT_EQ(uri(), address);
}

TEST_F(BrowserTest, ReturnInTheFieldLoadsAndFocusesThePage) {
    openBrowser(pages->url("/target/1"));
    ASSERT_TRUE(waitForLoaded());
    auto& bar = omnibar();
    const std::string typed = pages->url("/target/9");
    // The bar is 32 pixels high, so y = 16 is its middle. Keys go to whichever widget has the
    // focus, so the wait after the click has to succeed before anything is typed.
    ASSERT_TRUE(testing_support::ui::click(*window, 400, 16));
    ASSERT_TRUE(runUntil([&] { return focusIsIn(bar.urlField); }));
    // Selects the old address, so the typed one replaces it instead of being inserted into it.
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "ctrl+a"));
    ASSERT_TRUE(testing_support::ui::typeText(*window, typed));
    ASSERT_TRUE(runUntil([&] { return std::string(bar.urlField.get_text()) == typed; }));
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Return"));
    EXPECT_TRUE(waitForPage(typed));
    EXPECT_TRUE(runUntil([&] { return focusIsIn(browser().webView->widget()); }));

    // Empty text searches for nothing (there is no network here: it ends on the error page).
    const std::string search = "https://" KESSA_SEARCH_HOST "/?q=";
    bar.urlField.set_text("");
    bar.urlField.grab_focus();
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Return"));
    EXPECT_TRUE(waitForUri(search));
    EXPECT_TRUE(runUntil([&] { return focusIsIn(browser().webView->widget()); }));
    EXPECT_TRUE(waitForPage(search));

    // Text that is no address after normalising loads nothing and stays in the field.
    bar.urlField.set_text("http://[");
    bar.urlField.grab_focus();
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Return"));
    // Nothing loads here, so the focus moving to the page is the sign that Return has been
    // handled. Checking earlier would let the two checks that no load happened pass too soon.
    ASSERT_TRUE(runUntil([&] { return focusIsIn(browser().webView->widget()); }));
    EXPECT_FALSE(webkit_web_view_is_loading(web()));
    EXPECT_EQ(uri(), search);
    EXPECT_EQ(std::string(bar.urlField.get_text()), "http://[");
}

// The first pane of a run waits for the check in a child; what it is asked meanwhile is done once
// the check has answered: the address typed last loads, and the keys it held go to the page.
TEST_F(BrowserTest, WhatThePaneIsAskedBeforeTheCheckAnswersIsDoneAfter) {
    auto& view = addBrowser(pages->url("/color/c02040"));
    ASSERT_FALSE(view.webProcessChecked()) << "the main loop has not run since the check began";
    EXPECT_FALSE(view.webWidget() == nullptr) << "the empty pane takes the keys meanwhile";
    view.navigate(pages->url("/color/3366cc"));
    // The focus is put on the widget that stands in for the page before the check has answered. At
    // the end it must be in the web view's own widget, so it has to be carried over when that view
    // appears.
    view.pageWidget().grab_focus();
    ASSERT_TRUE(focusIsIn(view.pageWidget()));
    ASSERT_TRUE(testing_support::ui::show(*window));
    ASSERT_TRUE(runUntil([&] { return view.webProcessChecked(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(view.webView);
    EXPECT_TRUE(waitForUri(pages->url("/color/3366cc")));
    EXPECT_TRUE(focusIsIn(view.webView->widget()));
}

// A page changing its address thousands of times a second (location.hash written in a loop):
// the delegate hears of it a few times a second, not at every change, and last of the latest.
TEST_F(BrowserTest, AnAddressChangingFastIsReportedAFewTimesASecond) {
    struct Counter : kessa::app::views::BrowserViewDelegate {
        int reports = 0;
        std::string last;
        void browserView(kessa::app::views::BrowserPane&, const std::string& url) override {
            ++reports;
            last = url;
        }
    };
    // 20,000 changes, 50 every 10 ms: 4 s at the very least.
    const std::string address = pages->url("/hash-loop/20000");
    auto& view = openBrowser(address);
    auto counter = std::make_shared<Counter>();
    view.delegate = counter;
    // The clock and the counter both start after the page was opened, so reports made before the
    // delegate was set enter neither figure.
    const auto start = std::chrono::steady_clock::now();
    // The loop counts from 0, so the last of 20,000 changes is #h19999. Waiting for that text in
    // the delegate, and not in the view, proves that the final address is reported and not dropped
    // with the ones between.
    ASSERT_TRUE(runUntil([&] { return counter->last == address + "#h19999"; }, std::chrono::seconds(60)))
        << counter->last << " / " << uri();
    const std::chrono::duration<double> span = std::chrono::steady_clock::now() - start;
    // Dividing one duration by another gives a plain number, the intervals that fit in the span;
    // two more reports are allowed on top. A span of 4 s at an interval of 0.5 s, for example,
    // would permit 10.
    EXPECT_LE(counter->reports, span / BrowserView::kAddressReportInterval + 2) << "in " << span.count() << " s";
    EXPECT_GE(counter->reports, 2) << "the reports go on while the address changes";
}
