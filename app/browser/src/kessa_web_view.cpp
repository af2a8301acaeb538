#include "kessa/app/views/kessa_web_view.hpp"

#include <array>
#include <ctime>

#include <gdkmm/clipboard.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/page_memory.hpp"
#include "kessa/app/views/paintable_png.hpp"
#include "kessa/app/views/terminal_links.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::views {

namespace {

constexpr const char* kOwnerKey = "kessa-owner";
constexpr const char* kRefusesDownloadsKey = "kessa-refuses-downloads";

// Every download a page starts, whatever its way (an attachment, a link with "download", a
// script), is cancelled before it has a destination: nothing is ever written to the user's
// folders. The session is shared by the views, so this is connected once per session.
void refuseDownloads(WebKitNetworkSession* session) {
    if (!session || g_object_get_data(G_OBJECT(session), kRefusesDownloadsKey)) return;
    g_object_set_data(G_OBJECT(session), kRefusesDownloadsKey, GINT_TO_POINTER(1));
    g_signal_connect(session, "download-started", G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download) {
                         // No destination is ever chosen, should the download still ask for one.
                         g_signal_connect(download, "decide-destination",
                                          G_CALLBACK(+[](WebKitDownload*, const char*) -> gboolean { return TRUE; }), nullptr);
                         webkit_download_cancel(download);
                         controller::logInfo("refused a download from a page");
                     }),
                     nullptr);
}

struct MenuEntry {
    const char* name;  // of the action behind the item
    const char* label;
    void (KessaWebView::*run)();
};
constexpr MenuEntry kMenuEntries[] = {
    {"kessa-copy-url", "Copy URL", &KessaWebView::copyCurrentURL},
    {"kessa-open-in-default-browser", "Open in Default Browser", &KessaWebView::openInDefaultBrowser},
    {"kessa-take-screenshot", "Take Screenshot", &KessaWebView::takeScreenshotFromMenu},
};

}  // namespace

KessaWebView::KessaWebView(BrowserView& parent) : parentBrowserView(&parent) {
    // In the context that bounds a page's memory.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", pageWebContext(), nullptr));
    g_object_ref_sink(view_);
    widget_ = Glib::wrap(GTK_WIDGET(view_));
    g_object_set_data(G_OBJECT(view_), kOwnerKey, this);
    // Back and forward gestures would keep a snapshot of every history entry, and a page can
    // make entries without end (a changing location.hash); the buttons and keys go back and
    // forward as well.
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), FALSE);
    refuseDownloads(webkit_web_view_get_network_session(view_));
    // window.print() would open the print dialog, which waits in a loop of its own and keeps the
    // application from ending; the application offers no printing, so a page's request is refused.
    g_signal_connect(view_, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*) -> gboolean {
                         controller::logInfo("refused a page's print request");
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect_swapped(view_, "context-menu",
                             G_CALLBACK(+[](KessaWebView* self, WebKitContextMenu* menu) -> gboolean {
                                 self->addMenuItems(menu);
                                 return FALSE;
                             }),
                             this);
}

KessaWebView::~KessaWebView() {
    g_object_set_data(G_OBJECT(view_), kOwnerKey, nullptr);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
}

void KessaWebView::addMenuItems(WebKitContextMenu* menu) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    for (const MenuEntry& entry : kMenuEntries) {
        GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
        // The menu may outlive this object: the action keeps the web view and finds its owner
        // there, which is gone once this object is.
        g_object_set_data_full(G_OBJECT(action), kOwnerKey, g_object_ref(view_), g_object_unref);
        g_signal_connect_swapped(action, "activate", G_CALLBACK(+[](const MenuEntry* chosen, GVariant*, GSimpleAction* self) {
                                     auto* web = g_object_get_data(G_OBJECT(self), kOwnerKey);
                                     auto* owner = static_cast<KessaWebView*>(g_object_get_data(G_OBJECT(web), kOwnerKey));
                                     if (owner) (owner->*(chosen->run))();
                                 }),
                                 const_cast<MenuEntry*>(&entry));
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), entry.label, nullptr));
        g_object_unref(action);
    }
}

void KessaWebView::copyCurrentURL() {
    if (auto address = parentBrowserView->currentURL()) widget_->get_clipboard()->set_text(*address);
}

bool KessaWebView::opensInDefaultBrowser(std::string_view address) {
    constexpr std::array<std::string_view, 2> kSchemes{"http://", "https://"};
    return hasOneOfSchemes(address, kSchemes);
}

void KessaWebView::openInDefaultBrowser() {
    auto address = parentBrowserView->currentURL();
    if (!address) return;
    if (!opensInDefaultBrowser(*address)) {
        controller::logInfo("not handing a non-web address to the default browser");
        return;
    }
    g_app_info_launch_default_for_uri_async(address->c_str(), nullptr, nullptr, nullptr, nullptr);
}

void KessaWebView::takeScreenshotFromMenu() {
    BrowserView* owner = parentBrowserView;
    owner->takeScreenshot([owner](Glib::RefPtr<Gdk::Texture> image) {
        if (!image) {
            controller::logWarning("browser context menu screenshot returned nil");
            return;
        }
        std::string png = texturePng(image->gobj());
        if (png.empty()) return;
        const std::string stem = "kessa-screenshot-" + std::to_string(std::time(nullptr));
        controller::runInBackground(
            owner->alive_,
            [png = std::move(png), folder = base::paths::temp_dir(), stem] { return writePrivatePng(png, folder, stem); },
            [owner](int&, base::Result<std::filesystem::path, std::string> written) {
                if (!written) {
                    controller::logWarning("browser screenshot write failed: " + written.error());
                    return;
                }
                const std::string path = written->string();
                owner->get_clipboard()->set_text(path);
                controller::logInfo("browser screenshot saved to " + path);
                auto* window = dynamic_cast<Gtk::Window*>(owner->get_root());
                runAlert(window,
                         {AlertStyle::informational, "Screenshot Captured",
                          "Screenshot saved and path copied to clipboard.\n" + path, {"OK"}, std::nullopt},
                         [](const AlertAnswer&) {});
            });
    });
}

}  // namespace kessa::app::views
