// window_probe: when a starting program's window shows, first paints and shows its prompt, as
// app_start.sh times them; one probe a start. It looks at the window's pixels each time the X
// server reports them changed (the DAMAGE extension), so it neither misses a frame nor loads the
// server with copies while nothing is drawn (a screenshot tool started for each look takes tens
// of milliseconds, more than the steps apart, and copies the window all along).
//
//   window_probe (--name REGEX | --class REGEX) --since EPOCH_MS [--limit-ms MS]
//
// Prints "map paint prompt" in milliseconds from EPOCH_MS (the realtime clock, as date +%s%N
// gives it): the top-level window whose name (or WM_CLASS class) matches is viewable; its pixels
// hold more than two colours; they hold the prompt's magenta (#ff00ff). Exit status 1 when the
// prompt is not seen within the limit, with what was seen on standard error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Errors of windows that went away between the listing and the look are expected.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

bool matches(Display* display, Window window, const std::regex& pattern, bool byClass) {
    if (byClass) {
        XClassHint hint{};
        if (!XGetClassHint(display, window, &hint)) return false;
        const bool found = hint.res_class && std::regex_search(hint.res_class, pattern);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return found;
    }
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) return false;
    const bool found = std::regex_search(name, pattern);
    XFree(name);
    return found;
}

// The viewable top-level window that matches, if one does.
std::optional<Window> findWindow(Display* display, const std::regex& pattern, bool byClass) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            matches(display, children[i], pattern, byClass))
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

struct Look {
    bool painted = false;  // more than two colours
    bool prompt = false;   // the prompt's magenta among them
};

Look look(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return {};
    Look seen;
    std::unordered_set<unsigned long> colours;
    const bool direct = image->bits_per_pixel == 32;  // as on a 24-bit screen: read in place
    for (int y = 0; y < image->height && !seen.prompt; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel =
                (direct ? reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line)[x]
                        : XGetPixel(image, x, y)) &
                0xffffff;
            if (pixel == 0xff00ff) {
                seen.prompt = true;
                break;
            }
            if (colours.size() <= 2) colours.insert(pixel);
        }
    seen.painted = seen.prompt || colours.size() > 2;
    XDestroyImage(image);
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::regex> pattern;
    bool byClass = false;
    long long since = 0, limit = 30'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--name" || option == "--class") {
            pattern.emplace(argv[i + 1]);
            byClass = option == "--class";
        } else if (option == "--since") {
            since = std::atoll(argv[i + 1]);
        } else if (option == "--limit-ms") {
            limit = std::atoll(argv[i + 1]);
        }
    }
    if (!pattern || since == 0) {
        std::fprintf(stderr, "usage: %s (--name REGEX | --class REGEX) --since EPOCH_MS [--limit-ms MS]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "%s: the X server has no DAMAGE extension\n", argv[0]);
        return 2;
    }
    std::optional<long long> map, paint, prompt;
    std::optional<Window> window;
    while (!window && nowMs() - since < limit) {
        window = findWindow(display, *pattern, byClass);
        if (window) map = nowMs() - since;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (window) {
        const Damage damage = XDamageCreate(display, *window, XDamageReportNonEmpty);
        bool changed = true;  // whatever it drew before the damage was watched
        while (!prompt && nowMs() - since < limit) {
            if (changed) {
                XDamageSubtract(display, damage, None, None);
                const Look seen = look(display, *window);
                const long long at = nowMs() - since;
                if (seen.painted && !paint) paint = at;
                if (seen.prompt) prompt = at;
                changed = false;
            }
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                changed |= event.type == damageEvent + XDamageNotify;
            }
            if (changed) continue;
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            ::poll(&ready, 1, 20);
        }
    }
    XCloseDisplay(display);
    if (!prompt) {
        std::fprintf(stderr, "no prompt within %lld ms (map %s, paint %s)\n", limit,
                     map ? std::to_string(*map).c_str() : "none", paint ? std::to_string(*paint).c_str() : "none");
        return 1;
    }
    std::printf("%lld %lld %lld\n", *map, *paint, *prompt);
    return 0;
}
