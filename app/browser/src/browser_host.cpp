// The module's way into the program: the services the program lends it stand in for the
// program's own functions of the same names, so the browser's code calls them as anywhere else.
// The module is built with hidden symbols, so these never take the place of the program's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/browser_pane.hpp"
#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/view_factories.hpp"

namespace kessa::app::views {
namespace {

const BrowserHost* lent = nullptr;

// Every BrowserView is made through the entry point, which sets the host first.
const BrowserHost& host() {
    if (!lent) {
        std::fputs("kessa: the browser module was used before its entry point\n", stderr);
        std::abort();
    }
    return *lent;
}

std::unique_ptr<BrowserPane> makePane(std::string panelId, const std::string& initialURL) {
    return std::make_unique<BrowserView>(std::move(panelId), initialURL);
}

constexpr BrowserModule kModule{&makePane};

}  // namespace

void runAlert(Gtk::Window* parent, AlertSpec spec, std::function<void(const AlertAnswer&)> done) {
    host().runAlert(parent, std::move(spec), std::move(done));
}

Gtk::Widget* ViewFactories::makeEmptyState(std::string_view icon, std::string_view title, std::string_view hint,
                                           int height) {
    return host().makeEmptyState(icon, title, hint, height);
}

}  // namespace kessa::app::views

void kessa::app::controller::detail::runOnWorker(std::function<void()> job) {
    kessa::app::views::host().runOnWorker(std::move(job));
}

// The program's, so that the levels shown follow its --verbose. Only the browser's own tests call
// in before a host is lent: their lines are written whatever the level.
void kessa::app::controller::logAt(LogLevel level, std::string_view line) {
    if (kessa::app::views::lent) return kessa::app::views::lent->logAt(level, line);
    const std::string text = "kessa: " + std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

extern "C" __attribute__((visibility("default"))) const kessa::app::views::BrowserModule* kessa_browser_module(
    int version, const kessa::app::views::BrowserHost* host) {
    using namespace kessa::app::views;
    if (version != kBrowserModuleVersion || !host) return nullptr;
    lent = host;
    return &kModule;
}
