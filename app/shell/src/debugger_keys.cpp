#include "kessa/app/shell/debugger_keys.hpp"

#include <gtk/gtk.h>

namespace kessa::app::shell {
namespace {

// The chords GTK's window class binds to its interactive debugger, as it binds them.
constexpr struct {
    guint keyval;
    const char* accelerator;
} kDebuggerChords[] = {{GDK_KEY_I, "<Control><Shift>i"}, {GDK_KEY_D, "<Control><Shift>d"}};
constexpr auto kChordModifiers = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr const char* kClaimedMark = "kessa-debugger-keys-claimed";

// Matched as GTK matches its own binding (layouts, Caps Lock), so nothing it would take slips by.
const char* debuggerChord(GdkEvent* event) {
    if (!event) return nullptr;
    for (const auto& chord : kDebuggerChords)
        if (gdk_key_event_matches(event, chord.keyval, kChordModifiers) == GDK_KEY_MATCH_EXACT) return chord.accelerator;
    return nullptr;
}

gboolean onKeyPressed(GtkEventControllerKey* controller, guint, guint, GdkModifierType, gpointer) {
    const char* accelerator = debuggerChord(gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)));
    if (!accelerator) return FALSE;
    GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
    // The application's own accelerators are found in its windows only; a dialog has none.
    if (GtkApplication* application = gtk_window_get_application(GTK_WINDOW(window))) {
        char** actions = gtk_application_get_actions_for_accel(application, accelerator);
        for (char** name = actions; name && *name; ++name) {
            char* action = nullptr;
            GVariant* target = nullptr;
            if (g_action_parse_detailed_name(*name, &action, &target, nullptr)) {
                const bool done = gtk_widget_activate_action_variant(window, action, target);
                g_free(action);
                if (target) g_variant_unref(target);
                if (done) break;
            }
        }
        g_strfreev(actions);
    }
    return TRUE;
}

void claim(GtkWindow* window) {
    if (g_object_get_data(G_OBJECT(window), kClaimedMark)) return;
    g_object_set_data(G_OBJECT(window), kClaimedMark, GINT_TO_POINTER(1));
    // Capture phase: before the focused widget, and before the window's class bindings, which GTK
    // runs last, as it bubbles.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyPressed), nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

void claimNew(GListModel* toplevels, guint position, guint, guint added, gpointer) {
    for (guint i = position; i < position + added; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (!window) continue;
        claim(window);
        g_object_unref(window);
    }
}

}  // namespace

void claimDebuggerKeys() {
    static bool claimed = false;
    if (claimed) return;
    claimed = true;
    // GTK lists every window of the process here as it is made: dialogs of our own and GTK's.
    GListModel* toplevels = gtk_window_get_toplevels();
    claimNew(toplevels, 0, 0, g_list_model_get_n_items(toplevels), nullptr);
    g_signal_connect(toplevels, "items-changed", G_CALLBACK(claimNew), nullptr);
}

}  // namespace kessa::app::shell
