#pragma once
// KessaWebView: the WebKit web view of one BrowserView, with three entries of our own at the end
// of the page's context menu: copy the address, open it in the default browser, take a
// screenshot to a file.
#include <string_view>

#include <gtkmm/widget.h>

#include "kessa/app/views/browser_api.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitContextMenu WebKitContextMenu;

namespace kessa::app::views {

class BrowserView;

class KESSA_BROWSER_API KessaWebView {
public:
    explicit KessaWebView(BrowserView& parent);
    ~KessaWebView();
    KessaWebView(const KessaWebView&) = delete;
    KessaWebView& operator=(const KessaWebView&) = delete;

    WebKitWebView* gobj() const { return view_; }
    Gtk::Widget& widget() const { return *widget_; }

    // Appends a separator and our three items to a menu WebKit has built.
    void addMenuItems(WebKitContextMenu* menu);
    void copyCurrentURL();
    // Only web addresses (http, https) go to the desktop's handler: a page can reach any
    // scheme, and other handlers run other programs.
    static bool opensInDefaultBrowser(std::string_view address);
    void openInDefaultBrowser();
    // Snapshot to "kessa-screenshot-SECONDS.png" in the temporary folder, its path on the
    // clipboard, and an alert saying so; failures are logged only.
    void takeScreenshotFromMenu();

    BrowserView* const parentBrowserView;  // owns this

private:
    WebKitWebView* view_;  // our own reference
    Gtk::Widget* widget_;  // the view's wrapper
};

}  // namespace kessa::app::views
