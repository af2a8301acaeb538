/*
 * Wraps a WebKit web view for a browser view and adds items to its context menu that copy the URL,
 * open it in the default browser or take a screenshot. The wrapper holds one reference to the web
 * view and leaves a plain pointer to itself on it, which the destructor clears. Menu actions look
 * that pointer up when they are activated, so an action that outlives the wrapper does nothing. A
 * screenshot passes from texture to PNG bytes to a file written in the background, then to the
 * clipboard and an alert.
 */
#include "kessa/app/views/kessa_web_view.hpp"

#include <ctime>

#include <gdkmm/clipboard.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/paintable_png.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::views {

namespace {

constexpr const char* kOwnerKey = "kessa-owner";

struct MenuEntry {
    const char* name;  // of the action behind the item
    const char* label;
    void (KessaWebView::*run)();
};
// The entries need static storage: addMenuItems hands their addresses to signal handlers that run
// after it has returned.
constexpr MenuEntry kMenuEntries[] = {
    {"kessa-copy-url", "Copy URL", &KessaWebView::copyCurrentURL},
    {"kessa-open-in-default-browser", "Open in Default Browser", &KessaWebView::openInDefaultBrowser},
    {"kessa-take-screenshot", "Take Screenshot", &KessaWebView::takeScreenshotFromMenu},
};

}  // namespace

KessaWebView::KessaWebView(BrowserView& parent) : parentBrowserView(&parent) {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // A new widget starts with a floating reference; sinking it makes this object an owner,
    // matched by the unref in the destructor.
    g_object_ref_sink(view_);
    widget_ = Glib::wrap(GTK_WIDGET(view_));
    // A plain pointer without a reference, so it is good only until the destructor clears it.
    g_object_set_data(G_OBJECT(view_), kOwnerKey, this);
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), TRUE);
    g_signal_connect_swapped(view_, "context-menu",
                             G_CALLBACK(+[](KessaWebView* self, WebKitContextMenu* menu) -> gboolean {
                                 self->addMenuItems(menu);
                                 // FALSE lets WebKit show the menu with the added items; TRUE
                                 // would suppress it.
                                 return FALSE;
                             }),
                             this);
}

KessaWebView::~KessaWebView() {
    // The reference is dropped last, because clearing the pointer and disconnecting the handlers
    // still need the web view.
    g_object_set_data(G_OBJECT(view_), kOwnerKey, nullptr);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
}

// Runs each time a context menu is about to open and makes fresh actions for that menu.
void KessaWebView::addMenuItems(WebKitContextMenu* menu) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    for (const MenuEntry& entry : kMenuEntries) {
        GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
        // The menu may outlive this object: the action keeps the web view and finds its owner
        // there, which is gone once this object is.
        g_object_set_data_full(G_OBJECT(action), kOwnerKey, g_object_ref(view_), g_object_unref);
        // The swapped connection puts the table entry first and the action last; the action leads
        // to the web view, and that to the owner if it still exists.
        g_signal_connect_swapped(action, "activate", G_CALLBACK(+[](const MenuEntry* chosen, GVariant*, GSimpleAction* self) {
                                     auto* web = g_object_get_data(G_OBJECT(self), kOwnerKey);
                                     auto* owner = static_cast<KessaWebView*>(g_object_get_data(G_OBJECT(web), kOwnerKey));
                                     if (owner) (owner->*(chosen->run))();
                                 }),
                                 const_cast<MenuEntry*>(&entry));
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), entry.label, nullptr));
        // The menu item holds its own reference to the action, so the one from creation is given
        // up here.
        g_object_unref(action);
    }
}

void KessaWebView::copyCurrentURL() {
    // Without a current URL the clipboard keeps what it had.
    if (auto address = parentBrowserView->currentURL()) widget_->get_clipboard()->set_text(*address);
}

void KessaWebView::openInDefaultBrowser() {
    if (auto address = parentBrowserView->currentURL())
        g_app_info_launch_default_for_uri_async(address->c_str(), nullptr, nullptr, nullptr, nullptr);
}

void KessaWebView::takeScreenshotFromMenu() {
    // The callbacks below capture the browser view and not this object, so they do not depend on
    // the wrapper still being there when the image arrives.
    BrowserView* owner = parentBrowserView;
    owner->takeScreenshot([owner](Glib::RefPtr<Gdk::Texture> image) {
        if (!image) {
            controller::logLine("browser context menu screenshot returned nil");
            return;
        }
        std::string png = texturePng(image->gobj());
        if (png.empty()) return;
        // The stamp has whole seconds, so two shots within one second share a stem;
        // writePrivatePng then gives the second file the ending "-2".
        const std::string stem = "kessa-screenshot-" + std::to_string(std::time(nullptr));
        // Only the file is written in the background, from values moved or copied into the job;
        // clipboard and alert wait for the second callback.
        controller::runInBackground(
            owner->alive_,
            [png = std::move(png), folder = base::paths::temp_dir(), stem] { return writePrivatePng(png, folder, stem); },
            [owner](int&, base::Result<std::filesystem::path, std::string> written) {
                if (!written) {
                    controller::logLine("browser screenshot write failed: " + written.error());
                    return;
                }
                const std::string path = written->string();
                owner->get_clipboard()->set_text(path);
                controller::logLine("browser screenshot saved to " + path);
                // Null when the browser view sits in no window by the time the file is written.
                auto* window = dynamic_cast<Gtk::Window*>(owner->get_root());
                runAlert(window,
                         {AlertStyle::informational, "Screenshot Captured",
                          "Screenshot saved and path copied to clipboard.\n" + path, {"OK"}, std::nullopt},
                         [](const AlertAnswer&) {});
            });
    });
}

}  // namespace kessa::app::views
