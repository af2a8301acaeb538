#include "kessa/app/views/browser_view.hpp"

#include <utility>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/root.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/browser_error_page.hpp"
#include "kessa/app/views/browser_web_process.hpp"
#include "kessa/app/views/kessa_web_view.hpp"
#include "kessa/app/views/page_memory.hpp"
#include "kessa/app/views/view_factories.hpp"

namespace kessa::app::views {

namespace {

// What an asynchronous WebKit call hands back to its callback: the completion, and whether the
// view that asked is still there.
template <class Completion>
struct Pending {
    std::weak_ptr<int> alive;
    Completion completion;
};

bool isCancelled(const GError& error) {
    return error.domain == WEBKIT_NETWORK_ERROR && error.code == WEBKIT_NETWORK_ERROR_CANCELLED;
}

// A navigation our own policy stopped (a blocked scheme, a response we do not show) is no
// failure to show.
bool isPolicyStop(const GError& error) {
    return error.domain == WEBKIT_POLICY_ERROR && error.code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
}

// A response the pane does not show: a type WebKit cannot show, or one the server asks to
// have saved ("Content-Disposition: attachment"), which WebKit would download.
bool isNotShown(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (!headers) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
        // A header too malformed to read is still no page to show when it asks to be saved.
        const char* raw = soup_message_headers_get_one(headers, "Content-Disposition");
        while (raw && g_ascii_isspace(*raw)) ++raw;
        return raw && g_ascii_strncasecmp(raw, "attachment", 10) == 0;
    }
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

// Where the page goes, or the notice saying why there is none. Until the check has answered it
// is empty and holds the keys itself; then it hands them to what fills it, so that whoever was
// given this widget to focus (the omnibar, on Return) reaches the page.
class PageSlot : public Gtk::Box {
public:
    PageSlot() {
        set_expand(true);
        set_focusable(true);
    }

protected:
    bool grab_focus_vfunc() override {
        if (Gtk::Widget* child = get_first_child()) return child->grab_focus();
        return Gtk::Box::grab_focus_vfunc();
    }
};

}  // namespace

BrowserView::BrowserView(std::string panelId, const std::string& initialURL)
    : BrowserPane(std::move(panelId)) {
    if (g_uri_is_valid(initialURL.c_str(), G_URI_FLAGS_NONE, nullptr)) pendingAddress_ = initialURL;
    slot_ = Gtk::make_managed<PageSlot>();
    append(*slot_);
    whenWebProcessChecked([this, alive = std::weak_ptr<int>(alive_)](const std::optional<std::string>& obstacle) {
        if (!alive.expired()) settle(obstacle);
    });
}

void BrowserView::settle(const std::optional<std::string>& obstacle) {
    Gtk::Root* root = get_root();
    const bool focused = root && root->get_focus() == slot_;
    webProcessChecked_ = true;
    if (obstacle) {
        // Where WebKit cannot start a page's process it ends the whole application: the pane
        // says why instead, and stays without a page.
        controller::logWarning("browser pane shows no page: " + *obstacle);
        Gtk::Widget* notice = ViewFactories::makeEmptyState("exclamationmark.triangle", "Pages cannot open in this session",
                                                            "Web pages cannot start here: " + *obstacle + ".", 240);
        notice->set_expand(true);
        notice->set_focusable(true);  // the pane keeps the keys when it is focused
        slot_->append(*notice);
    } else {
        makeWebView();
    }
    // The keys the empty slot held go to what fills it.
    slot_->set_focusable(false);
    if (focused) slot_->grab_focus();
    if (auto address = std::exchange(pendingAddress_, std::nullopt); address && webView) load(*address);
}

void BrowserView::makeWebView() {
    webView = std::make_unique<KessaWebView>(*this);
    webView->widget().set_expand(true);
    slot_->append(webView->widget());

    WebKitWebView* view = webView->gobj();
    g_signal_connect_swapped(view, "notify::uri", G_CALLBACK(+[](BrowserView* self) { self->addressChanged(); }), this);
    g_signal_connect_swapped(view, "load-changed", G_CALLBACK(+[](BrowserView* self, WebKitLoadEvent event) {
                                 self->loadChanged(event);
                             }),
                             this);
    g_signal_connect_swapped(view, "load-failed",
                             G_CALLBACK(+[](BrowserView* self, WebKitLoadEvent, const char* uri, GError* error) -> gboolean {
                                 return self->loadFailed(uri ? uri : "", error);
                             }),
                             this);
    g_signal_connect_swapped(view, "decide-policy",
                             G_CALLBACK(+[](BrowserView* self, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type) -> gboolean {
                                 return self->decidePolicy(decision, type);
                             }),
                             this);
    // A new window's request loads here; no view and no window is made.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView* web, WebKitNavigationAction* action) -> GtkWidget* {
                         webkit_web_view_load_request(web, webkit_navigation_action_get_request(action));
                         return nullptr;
                     }),
                     nullptr);
    g_signal_connect_swapped(view, "web-process-terminated",
                             G_CALLBACK(+[](BrowserView* self, WebKitWebProcessTerminationReason reason) {
                                 self->stopPage(reason);
                             }),
                             this);
    // Camera, microphone, location, notifications, ...: a pane never grants them.
    g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
}

BrowserView::~BrowserView() {
    loadTimer_.disconnect();
    addressReport_.disconnect();
    if (!webView) return;
    g_signal_handlers_disconnect_by_data(webView->gobj(), this);
    slot_->remove(webView->widget());
}

Gtk::Widget& BrowserView::pageWidget() { return *slot_; }

Gtk::Widget* BrowserView::webWidget() {
    if (stoppedNotice_) return stoppedNotice_;  // its Reload button takes the keys
    if (webView) return &webView->widget();
    return webProcessChecked_ ? nullptr : slot_;  // the slot holds the keys until the page comes
}

void BrowserView::navigate(const std::string& to) {
    const std::string address = normalizeURL(to);
    if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
    load(address);
}

void BrowserView::load(const std::string& address) {
    clearStopped();
    if (webView) webkit_web_view_load_uri(webView->gobj(), address.c_str());
    else if (!webProcessChecked_) pendingAddress_ = address;  // loaded once the page can start
}

std::optional<std::string> BrowserView::currentURL() const {
    // A stopped page keeps its address: the field, the panel's entry and "Copy URL" still name it.
    if (stoppedNotice_) return lastAddress_.empty() ? std::nullopt : std::optional(lastAddress_);
    const char* uri = webView ? webkit_web_view_get_uri(webView->gobj()) : nullptr;
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

void BrowserView::goBack() {
    clearStopped();
    if (webView) webkit_web_view_go_back(webView->gobj());
}
void BrowserView::goForward() {
    clearStopped();
    if (webView) webkit_web_view_go_forward(webView->gobj());
}
void BrowserView::reload() {
    // WebKit's own reload does nothing for a page whose process has ended: the address is loaded
    // anew, which starts a new one.
    if (stoppedNotice_ && !lastAddress_.empty()) return load(lastAddress_);
    clearStopped();
    if (webView) webkit_web_view_reload(webView->gobj());
}

void BrowserView::stopPage(int reason) {
    loadTimer_.disconnect();
    std::string why;
    if (reason == WEBKIT_WEB_PROCESS_CRASHED && pageProcessEndedForMemory()) reason = WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        why = "went past the " + std::to_string(pageMemoryBound().limitMegabytes) +
              " MB a page may use and was ended";
        break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: why = "was ended"; break;
    default: why = "crashed or was killed";
    }
    controller::logInfo("the page's process " + why + ": " + (lastAddress_.empty() ? "no address" : lastAddress_));
    if (stoppedNotice_ || !webView) return;
    Gtk::Root* root = get_root();
    Gtk::Widget* focus = root ? root->get_focus() : nullptr;
    const bool focused = focus && (focus == &webView->widget() || focus->is_ancestor(webView->widget()));

    auto* notice = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    notice->set_expand(true);
    notice->set_valign(Gtk::Align::CENTER);
    Gtk::Widget* text = ViewFactories::makeEmptyState("exclamationmark.triangle", "This page was stopped",
                                                      "The page's process " + why + ". Reload to open it again.", 200);
    notice->append(*text);
    auto* button = Gtk::make_managed<Gtk::Button>("Reload");
    button->set_halign(Gtk::Align::CENTER);
    button->signal_clicked().connect([this] { reload(); });
    notice->append(*button);
    webView->widget().set_visible(false);
    slot_->append(*notice);
    stoppedNotice_ = notice;
    if (focused) button->grab_focus();
    addressChanged();  // the stopped page's address, should WebKit have cleared its own
}

void BrowserView::clearStopped() {
    if (!stoppedNotice_) return;
    Gtk::Root* root = get_root();
    Gtk::Widget* focus = root ? root->get_focus() : nullptr;
    const bool focused = focus && (focus == stoppedNotice_ || focus->is_ancestor(*stoppedNotice_));
    slot_->remove(*std::exchange(stoppedNotice_, nullptr));
    webView->widget().set_visible(true);
    if (focused) webView->widget().grab_focus();
}

void BrowserView::addressChanged() {
    if (const char* uri = webView && !stoppedNotice_ ? webkit_web_view_get_uri(webView->gobj()) : nullptr; uri && *uri)
        lastAddress_ = uri;
    // A page may change its address thousands of times a second (a script writing location.hash
    // in a loop). Reporting each change kept the main loop so busy that WebKit's own messages
    // queued up without bound; one report is pending at a time, and reads the address when it runs.
    if (addressReport_.connected()) return;
    const auto since = std::chrono::steady_clock::now() - lastAddressReport_;
    const auto wait = since >= kAddressReportInterval
                          ? std::chrono::milliseconds(0)
                          : std::chrono::ceil<std::chrono::milliseconds>(kAddressReportInterval - since);
    addressReport_ = Glib::signal_timeout().connect(
        [this] {
            lastAddressReport_ = std::chrono::steady_clock::now();
            if (auto receiver = delegate.lock()) receiver->browserView(*this, currentURL().value_or(""));
            return false;
        },
        static_cast<unsigned>(wait.count()), Glib::PRIORITY_DEFAULT_IDLE);
}

void BrowserView::loadChanged(int event) {
    if (event == WEBKIT_LOAD_STARTED) {
        loadTimer_.disconnect();
        const std::string uri = currentURL().value_or("");
        loadTimer_ = Glib::signal_timeout().connect(
            [this, uri] {
                loadTimedOut(uri);
                return false;
            },
            static_cast<unsigned>(loadTimeout.count()));
    } else if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
        loadTimer_.disconnect();
    }
}

void BrowserView::loadTimedOut(const std::string& uri) {
    webkit_web_view_stop_loading(webView->gobj());
    std::shared_ptr<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The request timed out."),
                                  g_error_free);
    // After the stop's own (cancelled) failure has gone by.
    Glib::signal_idle().connect_once(sigc::track_obj([this, error, uri] { showErrorPage(*error, uri); }, *this));
}

bool BrowserView::loadFailed(const std::string& failingUri, const GError* error) {
    loadTimer_.disconnect();
    // A load cut short by the end of the page's process: the pane says that instead.
    if (!error || isCancelled(*error) || isPolicyStop(*error) || stoppedNotice_) return true;
    std::shared_ptr<GError> copy(g_error_copy(error), g_error_free);
    Glib::signal_idle().connect_once(
        sigc::track_obj([this, copy, failingUri] { showErrorPage(*copy, failingUri); }, *this));
    return true;  // our page, never WebKit's
}

bool BrowserView::decidePolicy(WebKitPolicyDecision* decision, int type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is downloaded: what the pane does not show is not loaded.
        if (!isNotShown(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return false;
        webkit_policy_decision_ignore(decision);
        return true;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
    if (!scheme || !isBlockedScheme(scheme)) return false;
    controller::logInfo("blocked navigation to " + std::string(scheme) + ": URI at WebKit level");
    webkit_policy_decision_ignore(decision);
    return true;
}

void BrowserView::showErrorPage(const GError& error, const std::string& url) {
    if (!webView || isCancelled(error) || stoppedNotice_) return;
    const std::string address = url.empty() ? "unknown" : url;
    const std::string html = errorPageHtml(error.message ? error.message : "", address, error.code);
    // The failed address as the page's own, so "Retry" (a reload) asks for it again.
    const char* base = url.empty() ? nullptr : url.c_str();
    webkit_web_view_load_alternate_html(webView->gobj(), html.c_str(), base ? base : "about:blank", base);
}

void BrowserView::evaluateJavaScript(const std::string& script, std::function<void(const ScriptResult&)> completion) {
    if (!webView) {
        if (completion) completion(base::Err(std::string("this pane has no page")));
        return;
    }
    using Job = Pending<std::function<void(const ScriptResult&)>>;
    auto* job = new Job{alive_, std::move(completion)};
    webkit_web_view_evaluate_javascript(
        webView->gobj(), script.c_str(), static_cast<gssize>(script.size()), "kessa", nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<ScriptResult> outcome;
            if (!value) {
                outcome.emplace(base::Err(std::string(error && error->message ? error->message : "script failed")));
            } else if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
                outcome.emplace(std::string());
            } else {
                char* text = jsc_value_to_string(value);
                outcome.emplace(std::string(text ? text : ""));
                g_free(text);
            }
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            if (!job->alive.expired() && job->completion) job->completion(*outcome);
        },
        job);
}

void BrowserView::takeScreenshot(std::function<void(Glib::RefPtr<Gdk::Texture>)> completion) {
    if (!webView) {
        completion({});
        return;
    }
    using Job = Pending<std::function<void(Glib::RefPtr<Gdk::Texture>)>>;
    auto* job = new Job{alive_, std::move(completion)};
    webkit_web_view_get_snapshot(
        webView->gobj(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                controller::logWarning(std::string("browser screenshot failed: ") + error->message);
                g_error_free(error);
            }
            auto image = texture ? Glib::wrap(texture) : Glib::RefPtr<Gdk::Texture>();
            if (!job->alive.expired() && job->completion) job->completion(image);
        },
        job);
}

}  // namespace kessa::app::views
