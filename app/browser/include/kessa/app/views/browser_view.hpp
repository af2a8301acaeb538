#pragma once
// BrowserView: a small web browser inside a pane, the browser module's BrowserPane. It owns one
// KessaWebView, turns typed text into an address, refuses dangerous schemes, keeps new windows
// in the same view, shows its own error page when a load fails, reports the page's address to
// its delegate as it changes (a few times a second at most), and carries the keyboard-hint state.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gdkmm/texture.h>
#include <glib.h>
#include <sigc++/connection.h>

#include "kessa/app/views/browser_api.hpp"
#include "kessa/app/views/browser_pane.hpp"
#include "kessa/base/result.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace kessa::app::views {

class KessaWebView;

class KESSA_BROWSER_API BrowserView : public BrowserPane {
public:
    // Schemes never loaded, typed or inside a page; compared in lower case.
    static constexpr std::array<std::string_view, 4> blockedSchemes = {"file", "javascript", "data", "blob"};
    static constexpr std::chrono::milliseconds kDefaultLoadTimeout{60000};
    // The delegate hears of address changes at most once in this time, the latest address last.
    static constexpr std::chrono::milliseconds kAddressReportInterval{250};

    // Loads `initialURL` when it parses as it is; otherwise the view stays empty.
    BrowserView(std::string panelId, const std::string& initialURL);
    ~BrowserView() override;

    // What the user typed to an address: a blocked scheme gives "about:blank", http(s) and about:
    // stay as typed, a host with a dot gets "https://", anything else becomes a web search.
    static std::string normalizeURL(std::string_view input);
    static bool isBlockedScheme(std::string_view scheme);

    // Normalises and loads; text that is no address after that loads nothing.
    void navigate(const std::string& to) override;
    std::optional<std::string> currentURL() const override;
    void goBack() override;
    void goForward() override;
    void reload() override;

    // Runs `script` in our own script world. Undefined and null give "", an exception the error text.
    using ScriptResult = base::Result<std::string, std::string>;
    void evaluateJavaScript(const std::string& script, std::function<void(const ScriptResult&)> completion = {});
    // The visible page; none (and a log line) when WebKit cannot take it.
    void takeScreenshot(std::function<void(Glib::RefPtr<Gdk::Texture>)> completion) override;
    // Replaces the page with our error page for `error`; a cancelled load shows nothing.
    void showErrorPage(const GError& error, const std::string& url);

    // Keyboard hints: true when the key was used.
    bool handleHintNormalKey(const std::string& key) override;
    bool handleHintKey(const std::string& key) override;

    Gtk::Widget& pageWidget() override;
    Gtk::Widget* webWidget() override;

    // When a page's process ends (it crashed, was killed, or went past its memory bound, see
    // page_memory.hpp) the pane says so in place of the page and keeps its address; reload,
    // or any navigation, opens the page again in a new process.
    bool pageStopped() const { return stoppedNotice_ != nullptr; }

    // Whether the pane knows yet if a page's process can start here (the first pane of a run
    // waits for the check, see browser_web_process.hpp); until then it has no web view.
    bool webProcessChecked() const { return webProcessChecked_; }

    // None until the check has answered, and for good when no page's process can start in this
    // session (the pane shows why).
    std::unique_ptr<KessaWebView> webView;
    std::string hintBuffer;
    // WebKit has no request time-out: a main-frame load not committed by then is stopped and
    // shows the time-out error page.
    std::chrono::milliseconds loadTimeout = kDefaultLoadTimeout;

private:
    void settle(const std::optional<std::string>& obstacle);
    void makeWebView();
    void load(const std::string& address);
    void addressChanged();
    void loadChanged(int event);
    bool loadFailed(const std::string& failingUri, const GError* error);
    bool decidePolicy(WebKitPolicyDecision* decision, int type);
    void loadTimedOut(const std::string& uri);
    void leaveHintMode();
    void stopPage(int reason);
    void clearStopped();

    sigc::connection loadTimer_;
    sigc::connection addressReport_;  // the one pending report to the delegate
    std::chrono::steady_clock::time_point lastAddressReport_;
    Gtk::Box* slot_ = nullptr;  // managed, our child: the web view, or the notice saying why there is none
    bool webProcessChecked_ = false;
    std::optional<std::string> pendingAddress_;  // asked for before the check answered
    std::string lastAddress_;                    // the page's last address that was not empty
    Gtk::Widget* stoppedNotice_ = nullptr;       // managed, in the slot while the page is stopped
    // Results of workers and WebKit's callbacks look at this before touching the view.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    friend class KessaWebView;
};

}  // namespace kessa::app::views
