// kessa-browser-check: whether WebKit can start a page's processes in this session.
//
//   kessa-browser-check
//
// Loads an empty page in a web view that is never shown and runs a script in it: exit status 0
// when the page's process answered, 1 when it ended or the load failed, 2 without a display.
// When WebKit's helpers (the page sandbox, the bus proxy) cannot start, WebKit ends this program
// itself, which is why the application asks a child: the same end in the application would take
// every terminal with it.
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

struct Check {
    GMainLoop* loop = nullptr;
    int status = 1;
};

void finish(Check& check, int status, const char* why) {
    if (why) std::fprintf(stderr, "kessa-browser-check: %s\n", why);
    check.status = status;
    g_main_loop_quit(check.loop);
}

void scriptAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    auto& check = *static_cast<Check*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool answered = value && jsc_value_is_number(value) && jsc_value_to_int32(value) == 42;
    if (answered) finish(check, 0, nullptr);
    else finish(check, 1, error ? error->message : "the page's script gave no answer");
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
}

}  // namespace

int main() {
    if (!gtk_init_check()) {
        std::fputs("kessa-browser-check: no display\n", stderr);
        return 2;
    }
    Check check;
    check.loop = g_main_loop_new(nullptr, FALSE);
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, Check* c) {
                         finish(*c, 1, "the page's process ended");
                     }),
                     &check);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char*, GError* error, Check* c) -> gboolean {
                         finish(*c, 1, error && error->message ? error->message : "the page did not load");
                         return TRUE;
                     }),
                     &check);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, Check* c) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         constexpr const char* kScript = "6 * 7";
                         webkit_web_view_evaluate_javascript(web, kScript, static_cast<gssize>(std::strlen(kScript)),
                                                             nullptr, nullptr, nullptr, scriptAnswered, c);
                     }),
                     &check);
    webkit_web_view_load_uri(view, "about:blank");
    g_main_loop_run(check.loop);
    g_object_unref(view);
    g_main_loop_unref(check.loop);
    return check.status;
}
