// vte_window: a bare GTK window holding one VTE terminal that runs the login shell in the home
// folder; the yardstick kessa-app's start-up is measured against.
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <vte/vte.h>

namespace {

void activate(GtkApplication* application, gpointer) {
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "vte-window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1088, 680);
    GtkWidget* terminal = vte_terminal_new();
    gtk_window_set_child(GTK_WINDOW(window), terminal);
    const char* home = std::getenv("HOME");
    const char* shell = "/bin/bash";
    char* argv[] = {const_cast<char*>(shell), const_cast<char*>("-l"), nullptr};
    vte_terminal_spawn_async(VTE_TERMINAL(terminal), VTE_PTY_DEFAULT, home, argv, nullptr, G_SPAWN_DEFAULT, nullptr,
                             nullptr, nullptr, -1, nullptr, nullptr, nullptr);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    GtkApplication* application = gtk_application_new("com.kessa.bench.vte", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
