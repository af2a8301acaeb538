#include "ui/widget_test.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "kessa/base/process.hpp"
#include "main_loop_wait.hpp"

namespace testing_support::ui {
namespace {

// Set in the environment of the program that runs under xvfb-run, so it never wraps itself twice.
constexpr const char* kWrappedMark = "KESSA_UI_TEST_UNDER_XVFB";

constexpr std::pair<const char*, const char*> kXdgFolders[] = {
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_CACHE_HOME", ".cache"},
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_STATE_HOME", ".local/state"},
};

std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string rest = path;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        const std::string dir = rest.substr(start, end - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> ownArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

bool gtkReady() {
    static const bool ready = [] {
        if (!gtk_init_check()) return false;
        Gtk::init_gtkmm_internals();
        return true;
    }();
    return ready;
}

}  // namespace

namespace {

// Executes this program again under xvfb-run with `screen`; returns only on failure.
std::string rerunUnderXvfb(const std::string& screen) {
    const auto xvfbRun = findOnPath("xvfb-run");
    if (!xvfbRun) return kNoDisplayMessage;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string("cannot find this program to run it under xvfb-run");
    self[n] = '\0';
    // No auto-repeat (-r): a key xdotool holds down while a loaded machine keeps it from sending
    // the release for 660 ms would type itself again, and a typed command would go wrong.
    std::vector<std::string> args = {*xvfbRun, "-a", "-s", "-r -screen 0 " + screen, self};
    const auto own = ownArguments();
    if (own.size() > 1) args.insert(args.end(), own.begin() + 1, own.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    ::setenv(kWrappedMark, "1", 1);
    std::fflush(nullptr);
    ::execv(argv[0], argv.data());
    return "cannot run xvfb-run: " + std::string(std::strerror(errno));
}

// A server of the pool that no other process holds, taken for the life of this one (the lock
// goes with the process, and no child inherits it); nullopt when there is none.
std::optional<std::string> takePooledServer() {
    const char* pool = std::getenv("KESSA_XSERVERS");
    if (!pool || !*pool) return std::nullopt;
    for (int i = 0;; ++i) {
        const std::filesystem::path base = std::filesystem::path(pool) / std::to_string(i);
        std::ifstream numberFile(base.string() + ".number");
        int number = -1;
        if (!(numberFile >> number)) return std::nullopt;
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;  // it died
        const int lock = ::open((base.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        return ":" + std::to_string(number);
    }
}

// What an earlier test on the server may have left: a key held down, the pointer anywhere.
void resetInput() {
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    (void)kessa::base::run_process({"xdotool", "keyup", "shift", "ctrl", "alt", "super", "mousemove", "800", "500"},
                                   options);
}

}  // namespace

std::optional<std::string> ensureXDisplay() {
    // Once a process: its tests all stay on the display GTK opened first.
    static const bool pooled = [] {
        if (std::getenv(kWrappedMark)) return false;
        const auto display = takePooledServer();
        if (!display) return false;
        ::setenv("DISPLAY", display->c_str(), 1);
        ::unsetenv("XAUTHORITY");
        resetInput();
        return true;
    }();
    if (pooled) return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return std::nullopt;
    if (std::getenv(kWrappedMark)) return std::string("xvfb-run gave no DISPLAY");
    return rerunUnderXvfb("1600x1000x24");
}

std::optional<std::string> ensureOwnXvfb(const std::string& screen) {
    if (std::getenv(kWrappedMark)) {
        const char* display = std::getenv("DISPLAY");
        if (display && *display) return std::nullopt;
        return std::string("xvfb-run gave no DISPLAY");
    }
    return rerunUnderXvfb(screen);
}

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return runMainLoopUntil(condition, timeout);
}

bool redraw(Gtk::Window& window, std::chrono::milliseconds timeout) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    if (!clock) return false;
    bool painted = false;
    const gulong handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    window.queue_draw();
    const bool done = runUntil([&] { return painted; }, timeout);
    g_signal_handler_disconnect(clock, handler);
    // The frame is on its way to the X server; a round trip makes sure it arrived.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window.gobj())));
    return done;
}

bool show(Gtk::Window& window, std::chrono::milliseconds timeout) {
    window.present();
    if (!runUntil([&] { return window.get_mapped(); }, timeout)) return false;
    return redraw(window, timeout);
}

// One HOME for the life of the process: GTK and the libraries under it (Mesa's caches, the
// settings) keep the paths they found at start-up. Under ctest every test is its own process,
// so every test has its own.
TempHome& processHome() {
    static TempHome* home = [] {
        auto* made = new TempHome();
        const auto& root = made->path();
        for (const auto& [name, folder] : kXdgFolders) {
            std::filesystem::create_directories(root / folder);
            made->set(name, (root / folder).string());
        }
        const auto runtime = root / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        made->set("XDG_RUNTIME_DIR", runtime.string());
        made->set("NO_AT_BRIDGE", "1");
        made->set("GDK_BACKEND", "x11");
        made->set("GDK_SCALE", "1");
        // Xvfb has no GPU: GTK's GL renderer on the software rasterizer redraws without end and
        // starves the main loop's idle work (a terminal's shell starts from there).
        made->set("GSK_RENDERER", "cairo");
        std::atexit([] { delete home; });
        return made;
    }();
    return *home;
}

void WidgetTest::SetUp() {
    if (auto failure = ensureXDisplay()) FAIL() << *failure;
    processHome();
    if (!gtkReady()) FAIL() << "gtk_init_check() failed on DISPLAY=" << std::getenv("DISPLAY");
}

void WidgetTest::TearDown() {
    // Windows the test closed are finished with before the next test starts.
    runUntil([] { return !Glib::MainContext::get_default()->pending(); }, std::chrono::seconds(1));
}

const std::filesystem::path& WidgetTest::home() const { return processHome().path(); }

std::filesystem::path WidgetTest::artifacts() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = std::filesystem::path(KESSA_UI_ARTIFACTS_DIR) /
                  (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace testing_support::ui
