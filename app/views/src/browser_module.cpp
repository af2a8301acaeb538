/*
 * Loads the browser from a shared library at run time and makes browser panes with it, or a pane
 * that states the reason when it cannot be loaded. The library is looked for once per process and
 * the outcome, good or bad, is kept in one shared state. loadInBackground starts that work early
 * on a worker; makePane needs the outcome and waits for a load still under way.
 */
#include "kessa/app/views/browser_module.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <dlfcn.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/view_factories.hpp"

namespace kessa::app::views::browser_module {
namespace {

constexpr std::string_view kFileName = "libkessa_browser.so";

// What the module may call in the program. The module gets its address, so it has static lifetime.
const BrowserHost kHost{
    &controller::detail::runOnWorker,
    &runAlert,
    &ViewFactories::makeEmptyState,
    &controller::logAt,
};

// Written only inside the call_once and read only after it, so readers need no lock.
struct Loaded {
    std::once_flag once;
    const BrowserModule* module = nullptr;
    std::string failure;  // why there is no module
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

// A program at /opt/kessa/bin/kessa gives /opt/kessa/lib/libkessa_browser.so. An empty variable
// counts as unset. If the program's own path cannot be read, the bare file name leaves the search
// to the dynamic loader.
std::string modulePath() {
    if (const char* chosen = std::getenv("KESSA_BROWSER_MODULE"); chosen && *chosen) return chosen;
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string(kFileName);
    return (program.parent_path().parent_path() / "lib" / kFileName).string();
}

// Runs once, on whichever thread asks first.
void load(Loaded& state) {
    // An entry point already present in the process is used as it is, and no file is opened.
    auto entry = reinterpret_cast<BrowserModuleEntry>(::dlsym(RTLD_DEFAULT, kBrowserModuleEntry));
    if (!entry) {
        const std::string path = modulePath();
        // Never unloaded: its widgets and GObject types live as long as the program.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror clears its message when read, so it is called once and the result kept.
            const char* why = ::dlerror();
            state.failure = why ? why : "cannot load " + path;
        } else if (!(entry = reinterpret_cast<BrowserModuleEntry>(::dlsym(handle, kBrowserModuleEntry)))) {
            state.failure = path + " has no entry point " + kBrowserModuleEntry;
        }
    }
    // A null module from the entry point means it refused this version. Without an entry point the
    // failure text is already set above.
    if (entry && !(state.module = entry(kBrowserModuleVersion, &kHost)))
        state.failure = "the browser module was built for another version of the program";
    if (!state.module) controller::logWarning("browser module not loaded: " + state.failure);
}

// A second caller blocks until the first has finished. load returns normally on failure too, so a
// failed load is not tried again.
const Loaded& loadedNow() {
    Loaded& state = loaded();
    std::call_once(state.once, load, std::ref(state));
    return state;
}

// The pane where the module could not be loaded: the reason, and no page.
class UnavailablePane : public BrowserPane {
public:
    UnavailablePane(std::string panelId, const std::string& reason) : BrowserPane(std::move(panelId)) {
        notice_ = ViewFactories::makeEmptyState("exclamationmark.triangle", "The browser is not available",
                                                "Pages cannot open: " + reason + ".", 240);
        notice_->set_expand(true);
        notice_->set_focusable(true);  // the pane keeps the keys when it is focused
        append(*notice_);
    }

    void navigate(const std::string&) override {}
    std::optional<std::string> currentURL() const override { return std::nullopt; }
    void goBack() override {}
    void goForward() override {}
    void reload() override {}
    // Answers at once with no picture, so that a caller waiting for the completion is not left
    // hanging.
    void takeScreenshot(std::function<void(Glib::RefPtr<Gdk::Texture>)> completion) override { completion({}); }
    bool handleHintNormalKey(const std::string&) override { return false; }
    bool handleHintKey(const std::string&) override { return false; }
    Gtk::Widget& pageWidget() override { return *notice_; }
    Gtk::Widget* webWidget() override { return nullptr; }

private:
    Gtk::Widget* notice_;  // managed, our child
};

}  // namespace

void loadInBackground() {
    controller::detail::runOnWorker([] { loadedNow(); });
}

std::unique_ptr<BrowserPane> makePane(std::string panelId, const std::string& initialURL) {
    const Loaded& state = loadedNow();
    if (state.module) return state.module->makePane(std::move(panelId), initialURL);
    return std::make_unique<UnavailablePane>(std::move(panelId), state.failure);
}

}  // namespace kessa::app::views::browser_module
