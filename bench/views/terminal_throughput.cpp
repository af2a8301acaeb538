// terminal_throughput: how fast a terminal pane takes in output. Runs `cat FILE` in an 800 x 600
// window until the child has exited and VTE has read all of its output, then prints the rate.
//   --bare   a plain VteTerminal with the pane's font and colours
//   --kessa  the pane as the application builds it: wrapper (find bar, jump button, overlay,
//            click monitor), context menu, event receiver, scroll callbacks
//   --generate FILE --size N[K|M|G]   writes N bytes of mixed text (UTF-8, SGR colours, long lines)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <vte/vte.h>

#include "kessa/app/oversight/services.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/terminal_context_menu_handler.hpp"
#include "kessa/app/views/terminal_process_delegate.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/terminal_wrapper_view.hpp"
#include "kessa/app/views/theme.hpp"

namespace views = kessa::app::views;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: terminal_throughput --bare|--kessa FILE\n"
                 "       terminal_throughput --generate FILE --size N[K|M|G]\n");
    return 2;
}

std::uint64_t parseSize(std::string_view text) {
    const std::uint64_t n = std::strtoull(std::string(text).c_str(), nullptr, 10);
    switch (text.empty() ? ' ' : text.back()) {
        case 'K': return n << 10;
        case 'M': return n << 20;
        case 'G': return n << 30;
        default: return n;
    }
}

// Lines of words in several scripts, some coloured with SGR sequences, some longer than the
// window (so they wrap), a few blank: roughly what a build log or an agent's output looks like.
int generate(const std::string& file, std::uint64_t size) {
    constexpr std::string_view kWords[] = {"compile", "linking", "warning:", "src/terminal_view.cpp:42",
                                           "Grüße", "naïve", "日本語", "テスト", "Ελληνικά", "→", "✓",
                                           "0x7ffd", "12345", "error", "ok", "Русский", "🙂"};
    constexpr std::string_view kColours[] = {"\x1b[31m", "\x1b[32m", "\x1b[1;33m", "\x1b[38;5;208m",
                                             "\x1b[38;2;120;200;255m", "\x1b[7m", "\x1b[4m"};
    std::ofstream out(file, std::ios::binary);
    if (!out) return 1;
    std::mt19937 random(42);
    std::string line;
    std::uint64_t written = 0;
    while (written < size) {
        line.clear();
        const int words = random() % 10 == 0 ? 60 : static_cast<int>(random() % 14);
        for (int w = 0; w < words; ++w) {
            const bool coloured = random() % 5 == 0;
            if (coloured) line += kColours[random() % std::size(kColours)];
            line += kWords[random() % std::size(kWords)];
            if (coloured) line += "\x1b[0m";
            line += ' ';
        }
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        written += line.size();
    }
    return out ? 0 : 1;
}

void setLookOf(VteTerminal* terminal) {
    const auto font = views::interfaceFont(14);
    vte_terminal_set_font(terminal, font.gobj());
    const GdkRGBA background{0.047f, 0.047f, 0.055f, 1.0f}, foreground{0.894f, 0.894f, 0.906f, 1.0f};
    vte_terminal_set_color_background(terminal, &background);
    vte_terminal_set_color_foreground(terminal, &foreground);
    vte_terminal_set_scrollback_lines(terminal, 10000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--generate" && std::string_view(argv[3]) == "--size")
        return generate(argv[2], parseSize(argv[4]));
    if (argc != 3) return usage();
    const std::string mode = argv[1], file = argv[2];
    if (mode != "--bare" && mode != "--kessa") return usage();
    std::ifstream probe(file, std::ios::binary | std::ios::ate);
    if (!probe) return usage();
    const auto bytes = static_cast<double>(probe.tellg());

    if (!gtk_init_check()) {
        std::fprintf(stderr, "terminal_throughput: no display\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    views::KessaTheme::installStyle();
    auto loop = Glib::MainLoop::create();
    Gtk::Window window;
    window.set_default_size(800, 600);

    std::shared_ptr<views::KessaTerminalView> pane;
    std::unique_ptr<views::TerminalWrapperView> wrapper;
    std::shared_ptr<views::TerminalContextMenuHandler> menu;
    std::shared_ptr<views::TerminalProcessDelegate> receiver;
    VteTerminal* terminal = nullptr;
    if (mode == "--bare") {
        terminal = VTE_TERMINAL(vte_terminal_new());
        setLookOf(terminal);
        gtk_window_set_child(window.gobj(), GTK_WIDGET(terminal));
    } else {
        pane = views::KessaTerminalView::create(10000);
        terminal = pane->vte();
        setLookOf(terminal);
        wrapper = std::make_unique<views::TerminalWrapperView>(pane);
        menu = std::make_shared<views::TerminalContextMenuHandler>();
        menu->terminalView = pane;
        menu->installMenu(*pane);
        receiver = std::make_shared<views::TerminalProcessDelegate>(
            std::weak_ptr<kessa::app::oversight::Services>(), "bench", "bench",
            [w = wrapper.get()] { w->hideLoadingOverlay(); });
        pane->setEventReceiver(receiver);
        wrapper->onClicked = [] {};
        // As in the application: the overlay goes at the first title, or after 2 s.
        Glib::signal_timeout().connect_once([w = wrapper.get()] { w->hideLoadingOverlay(); }, 2000);
        window.set_child(*wrapper);
    }
    window.present();

    const auto start = std::chrono::steady_clock::now();
    g_signal_connect(terminal, "child-exited", G_CALLBACK(+[](VteTerminal*, int, gpointer data) {
                         static_cast<Glib::MainLoop*>(data)->quit();
                     }),
                     loop.get());
    const char* args[] = {"/bin/cat", file.c_str(), nullptr};
    vte_terminal_spawn_async(terminal, VTE_PTY_DEFAULT, nullptr, const_cast<char**>(args), nullptr,
                             G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr);
    loop->run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %.1f MB in %.2f s: %.2f MB/s\n", mode.c_str() + 2, bytes / 1e6, seconds, bytes / 1e6 / seconds);
    return 0;
}
