#pragma once
// BrowserPane: what the workspace's views ask of a browser pane. The browser itself, on WebKit,
// lives in a module the program loads at run time (see browser_module.hpp): linking WebKit costs
// every start a tenth of a second in the dynamic loader, browser or not. Everything here is
// inline, so the module and the program each have it without linking the other.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gdkmm/texture.h>
#include <gtkmm/box.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/alert.hpp"

namespace kessa::app::views {

class BrowserPane;

class BrowserViewDelegate {
public:
    virtual ~BrowserViewDelegate() = default;
    // The page's new address, "" when it has none.
    virtual void browserView(BrowserPane& view, const std::string& urlDidChange) = 0;
};

enum class KeyHintMode { normal, hints };

class BrowserPane : public Gtk::Box {
public:
    explicit BrowserPane(std::string panelId) : Gtk::Box(Gtk::Orientation::VERTICAL), panelId(std::move(panelId)) {}
    ~BrowserPane() override = default;

    // Normalises and loads; text that is no address after that loads nothing.
    virtual void navigate(const std::string& to) = 0;
    virtual std::optional<std::string> currentURL() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    // The visible page; none (and a log line) when there is no page to take.
    virtual void takeScreenshot(std::function<void(Glib::RefPtr<Gdk::Texture>)> completion) = 0;
    // Keyboard hints: true when the key was used.
    virtual bool handleHintNormalKey(const std::string& key) = 0;
    virtual bool handleHintKey(const std::string& key) = 0;
    // What takes the keys in this pane: the page, or the notice saying why there is none.
    virtual Gtk::Widget& pageWidget() = 0;
    // The page's own widget; none while the pane shows a notice instead.
    virtual Gtk::Widget* webWidget() = 0;

    const std::string panelId;
    std::weak_ptr<BrowserViewDelegate> delegate;
    KeyHintMode keyHintMode = KeyHintMode::normal;
};

// What the module and the program agree on. The program lends the module the services that keep
// state of the program's own (the worker pool, the alerts and their test hook, the shared
// symbols, the log lines and the levels shown); the module gives back its factory.
inline constexpr int kBrowserModuleVersion = 2;
inline constexpr const char* kBrowserModuleEntry = "kessa_browser_module";

struct BrowserHost {
    void (*runOnWorker)(std::function<void()> job);
    void (*runAlert)(Gtk::Window* parent, AlertSpec spec, std::function<void(const AlertAnswer&)> done);
    Gtk::Widget* (*makeEmptyState)(std::string_view icon, std::string_view title, std::string_view hint, int height);
    void (*logAt)(controller::LogLevel level, std::string_view line);
};

struct BrowserModule {
    // Loads `initialURL` when it parses as it is; otherwise the pane stays empty.
    std::unique_ptr<BrowserPane> (*makePane)(std::string panelId, const std::string& initialURL);
};

// The entry point's type: none when the module was built for another version of this interface.
// `host` must outlive the module.
using BrowserModuleEntry = const BrowserModule* (*)(int version, const BrowserHost* host);

}  // namespace kessa::app::views
