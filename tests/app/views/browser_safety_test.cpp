// What a page cannot make a browser pane do: download, print, hand odd addresses to the
// desktop, grow the field and the session with its address, or take the application down
// where no page's process can start.
#include <filesystem>
#include <fstream>

#include <gtkmm/label.h>

#include <gtest/gtest.h>

#include "browser_test.hpp"
#include "stderr_capture.hpp"
#include "ui/screenshot.hpp"
#include "verbose_logs.hpp"

using kessa::app::views::BrowserOmnibarBridge;
using testing_support::ui::runUntil;
namespace fs = std::filesystem;

namespace {

// Every file name under `folder` (recursively) that contains `part`.
std::vector<std::string> namesWith(const fs::path& folder, const std::string& part) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().filename().string().find(part) != std::string::npos) found.push_back(it->path().string());
    return found;
}

// The texts of the labels under `widget`, joined by newlines.
std::string labelTexts(Gtk::Widget& widget) {
    std::string text;
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) text += label->get_text() + "\n";
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) text += labelTexts(*child);
    return text;
}

}  // namespace

class BrowserSafety : public BrowserTest {};

TEST_F(BrowserSafety, NoWayOfStartingADownloadWritesAFile) {
    // The user's folders name a download folder of their own.
    const fs::path downloads = home() / "Fetched";
    fs::create_directories(downloads);
    std::ofstream(fs::path(g_get_user_config_dir()) / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    g_reload_user_special_dirs_cache();
    ASSERT_EQ(std::string(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), downloads.string());

    auto& view = openBrowser(pages->url("/target/1"));
    ASSERT_TRUE(waitForLoaded());
    struct Counts {
        int started = 0;
        int ended = 0;
    } counts;
    WebKitNetworkSession* session = webkit_web_view_get_network_session(web());
    const gulong handler = g_signal_connect(session, "download-started",
                                            G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, Counts* seen) {
                                                ++seen->started;
                                                g_signal_connect_swapped(download, "finished",
                                                                         G_CALLBACK(+[](Counts* c) { ++c->ended; }), seen);
                                            }),
                                            &counts);

    // A page the server asks to have saved, of a type WebKit shows: the pane stays where it was.
    view.navigate(pages->url("/attachment/kessa-fetched-attachment.html"));
    ASSERT_TRUE(runUntil([&] { return webkit_web_view_is_loading(web()); }));
    EXPECT_TRUE(waitForPage(pages->url("/target/1")));
    EXPECT_TRUE(runUntil([&] { return counts.started == counts.ended; }, std::chrono::seconds(20)));

    // A link with "download", followed.
    view.navigate(pages->url("/save-link/kessa-fetched-link.html"));
    ASSERT_TRUE(waitForPage(pages->url("/save-link/kessa-fetched-link.html")));
    ASSERT_TRUE(eval("document.getElementById('save').click(), 'clicked'"));
    EXPECT_TRUE(runUntil([&] { return counts.started >= 1 && counts.started == counts.ended; }, std::chrono::seconds(20)))
        << "the link's download starts, and ends cancelled";
    g_signal_handler_disconnect(session, handler);

    EXPECT_EQ(namesWith(downloads, "kessa-fetched"), std::vector<std::string>{});
    EXPECT_EQ(namesWith(home(), "kessa-fetched"), std::vector<std::string>{});
    EXPECT_EQ(uri(), pages->url("/save-link/kessa-fetched-link.html"));
}

TEST_F(BrowserSafety, APagesPrintRequestOpensNoDialog) {
    const testing_support::VerboseLogs verbose;  // the refusal is an info line
    testing_support::StderrCapture log;
    openBrowser(pages->url("/print"));
    ASSERT_TRUE(waitForLoaded());
    // print() has returned to the page, and was refused on the way.
    EXPECT_TRUE(waitForScript("document.title", "printed"));
    EXPECT_NE(log.text().find("kessa: refused a page's print request\n"), std::string::npos) << log.text();
    GList* toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), 1u) << "no print dialog beside the window";
    g_list_free(toplevels);
}

TEST_F(BrowserSafety, OpenInDefaultBrowserRefusesAPageThatIsNoWebAddress) {
    const testing_support::VerboseLogs verbose;  // the refusal is an info line
    testing_support::StderrCapture log;
    auto& view = openBrowser("about:blank");
    ASSERT_TRUE(waitForUri("about:blank"));
    view.webView->openInDefaultBrowser();
    EXPECT_EQ(log.text(), "kessa: not handing a non-web address to the default browser\n");
}

TEST_F(BrowserSafety, ALongAddressIsShownCutAndNotKept) {
    struct Case {
        int bytes;
        bool kept;
    };
    for (const Case c : {Case{6000, true}, Case{2'000'000, false}}) {
        SCOPED_TRACE(c.bytes);
        if (panelId.empty()) openBrowser(pages->url("/long-address/" + std::to_string(c.bytes)));
        else browser().navigate(pages->url("/long-address/" + std::to_string(c.bytes)));
        ASSERT_TRUE(runUntil([&] { return uri().size() == static_cast<std::size_t>(c.bytes); }, std::chrono::seconds(30)));
        // The field of the case before is cut to the same length: the wait is for this address.
        EXPECT_TRUE(runUntil([&] { return field() == uri().substr(0, 1000) + "\u2026"; })) << field().size();
        EXPECT_EQ(field().size(), 1000 + std::string("\u2026").size());
        const std::string stored = bridge->workspaces().panelCwds().at(panelId);
        EXPECT_EQ(stored, c.kept ? uri() : std::string()) << stored.size();
        EXPECT_LE(stored.size(), BrowserOmnibarBridge::kMaxStoredAddressBytes);
    }
}

TEST_F(BrowserSafety, WhereNoPageProcessCanStartThePaneSaysWhy) {
    // A bus address in a folder that does not exist: WebKit's bus proxy would fail to start,
    // and with it the whole program.
    setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home() / "missing/bus").string());
    testing_support::StderrCapture log;
    auto& view = buildBrowser(pages->url("/color/c02040"));
    ASSERT_TRUE(testing_support::ui::show(*window));
    EXPECT_FALSE(view.webView);
    const std::string shown = labelTexts(view);
    EXPECT_NE(shown.find("Pages cannot open in this session"), std::string::npos) << shown;
    EXPECT_NE(shown.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos) << shown;
    EXPECT_NE(log.text().find("kessa: browser pane shows no page: the session bus address"), std::string::npos)
        << log.text();
    // The pane's operations do nothing and fail plainly.
    view.navigate("http://127.0.0.1:1/");
    view.reload();
    EXPECT_EQ(view.currentURL(), std::nullopt);
    EXPECT_EQ(eval("1"), std::nullopt);
    bool answered = false;
    view.takeScreenshot([&](Glib::RefPtr<Gdk::Texture> image) { answered = !image; });
    EXPECT_TRUE(answered);
    // The omnibar's Return focuses the notice.
    omnibar().returnPressed();
    EXPECT_TRUE(focusIsIn(view));
    const auto shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "no-page.png");
    ASSERT_TRUE(shot);
}
