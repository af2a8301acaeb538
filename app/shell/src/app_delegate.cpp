#include "kessa/app/shell/app_delegate.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <glib-unix.h>
#include <giomm/dbusconnection.h>
#include <glibmm/main.h>
#include <gdkmm/frameclock.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/ipc_server.hpp"
#include "kessa/app/controller/failure_streak.hpp"
#include "kessa/app/controller/launch_session.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/shutdown.hpp"
#include "kessa/app/oversight/command_search.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/app/oversight/oversight_timers.hpp"
#include "kessa/app/oversight/queue_runner.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/shell/alert_queue.hpp"
#include "kessa/app/shell/app_icon.hpp"
#include "kessa/app/shell/command_probe.hpp"
#include "kessa/app/shell/display_loss.hpp"
#include "kessa/app/shell/debugger_keys.hpp"
#include "kessa/app/shell/keyring_dialogs.hpp"
#include "kessa/app/shell/main_menu.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/shell/main_window_controller.hpp"
#include "kessa/app/shell/startup_trace.hpp"
#include "kessa/app/views/browser_module.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::shell {
namespace {

using controller::logInfo;
using controller::logMessage;
using controller::logWarning;

constexpr unsigned kAutoSaveSeconds = 8;
constexpr unsigned kConfigReloadSeconds = 5;
constexpr unsigned kUpdateCheckSeconds = 4 * 60 * 60;
constexpr std::chrono::milliseconds kMetadataInterval{10'000};
constexpr unsigned kPromptWaitMilliseconds = 3000;

std::weak_ptr<AppDelegate>& current() {
    static std::weak_ptr<AppDelegate> delegate;
    return delegate;
}

constexpr const char* kClaudeRequiredText =
    "Claude Code is required for agent features (queue, plans, cost tracking).\n\nInstall it with npm:\n\n"
    "  1. Install Node.js (if needed), from your distribution or with nvm:\n"
    "      sudo apt install nodejs npm\n\n  2. Install Claude Code:\n"
    "      npm install -g @anthropic-ai/claude-code\n\nAfter installing, restart kessa.";

// Whether a session bus answers; without one GApplication runs as a plain program.
bool sessionBusReachable() {
    try {
        return static_cast<bool>(Gio::DBus::Connection::get_sync(Gio::DBus::BusType::SESSION));
    } catch (const Glib::Error&) {
        return false;
    }
}

// Runs `work` once, on the main loop's next turn after `window` has drawn its next frame; a
// window that draws nothing within a second (not shown, say) does not hold it back longer.
void afterNextFrame(Gtk::Window& window, std::function<void()> work) {
    struct Pending {
        std::function<void()> work;
        GdkFrameClock* clock = nullptr;
        gulong handler = 0;
        sigc::connection backstop;
    };
    using Shared = std::shared_ptr<Pending>;
    static constexpr auto run = [](Shared pending, bool fromBackstop) {
        if (pending->clock) {
            g_signal_handler_disconnect(pending->clock, pending->handler);
            g_object_unref(pending->clock);
            pending->clock = nullptr;
        }
        if (!fromBackstop) pending->backstop.disconnect();
        if (auto w = std::exchange(pending->work, nullptr)) Glib::signal_timeout().connect_once(w, 0);
    };
    auto pending = std::make_shared<Pending>();
    pending->work = std::move(work);
    pending->backstop = Glib::signal_timeout().connect(
        [pending] {
            run(pending, true);
            return false;
        },
        1000);
    auto clock = window.get_frame_clock();
    if (!clock) return;
    pending->clock = GDK_FRAME_CLOCK(g_object_ref(clock->gobj()));
    pending->handler = g_signal_connect_data(
        pending->clock, "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer data) { run(*static_cast<Shared*>(data), false); }),
        new Shared(pending), +[](gpointer data, GClosure*) { delete static_cast<Shared*>(data); }, GConnectFlags{});
}

gboolean onSignal(gpointer) {
    if (auto delegate = current().lock()) {
        delegate->applicationWillTerminate();
        // Inside a dialog's own loop (nested in the main loop) quitting the application would
        // wait for the dialog; the shutdown steps are done, so the process ends here.
        if (g_main_depth() > 1) std::_Exit(0);
        delegate->quit();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(controller::LaunchOptions options) {
    auto delegate = std::shared_ptr<AppDelegate>(new AppDelegate(std::move(options)));
    current() = delegate;
    return delegate;
}

std::shared_ptr<AppDelegate> AppDelegate::shared() { return current().lock(); }

AppDelegate::AppDelegate(controller::LaunchOptions options) : options_(std::move(options)) {}

// The teardown, on the main thread, in an order of its own rather than the members': the window
// and its views first, while everything they reach still lives (their terminals end their
// shells, their pages their processes), then the repeating work and the queue runner, then the
// oversight services and the controller, whose last owner this is by then, and the application
// last. The signal handlers
// stay for the rest of the process: removed, a second signal during the teardown would end it by
// the default action, with that signal's status.
AppDelegate::~AppDelegate() {
    setAlertPauseHooks({}, {});
    mainWindowController_.reset();
    oversight_.reset();
    queueRunner_.reset();
    services_.reset();
    bridge_.reset();
    application_.reset();
}

void AppDelegate::quit() {
    if (application_) application_->quit();
}

int AppDelegate::run() {
    logInfo("applicationDidFinishLaunching START");
    application_ = Gtk::Application::create("com.kessa.app", Gio::Application::Flags::DEFAULT_FLAGS);
    startupMark("application created");
    if (lock_.acquire() == controller::InstanceLock::Outcome::heldByOther) {
        // Another instance runs for this user. On a session bus GApplication reaches it and asks
        // it to present its window; without one there is nobody to ask. Nothing else is touched.
        logMessage("another instance already running, activating it");
        if (sessionBusReachable()) activateRunningInstance();
        logMessage("another kessa is running (pid " +
                (lock_.holder() ? std::to_string(*lock_.holder()) : std::string("unknown")) + ")");
        return 0;
    }
    // The session manager says when the session ends, while the display is still there: what
    // the shutdown would save is saved then.
    application_->property_register_session() = true;
    application_->signal_query_end().connect([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->bridge_ && !self->terminated_) controller::saveSessionAtQuit(*self->bridge_);
    });
    try {
        application_->register_application();
    } catch (const Glib::Error& e) {
        logWarning(std::string("cannot register the application: ") + e.what());
    }
    startupMark("application registered");
    // A running instance that holds no lock here (another home on the same bus) still wins.
    if (application_->is_remote()) {
        logMessage("another instance already running, activating it");
        lock_.release();
        // run() sends the activation to the running instance and then leaves the bus, which a
        // registered application must do before it is destroyed.
        return application_->run();
    }

    application_->signal_activate().connect([this] {
        if (!launched_) {
            applicationDidFinishLaunching();
        } else if (mainWindowController_) {
            mainWindowController_->window().present();
        }
    });
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, onSignal, nullptr);
    const int status = application_->run();
    applicationWillTerminate();
    return status;
}

void AppDelegate::activateRunningInstance() {
    // As a launcher it never becomes the primary instance itself: registering fails quietly where
    // no instance holds the name on this bus, and nothing is left registered to take down.
    application_->set_flags(Gio::Application::Flags::IS_LAUNCHER);
    try {
        application_->register_application();
    } catch (const Glib::Error&) {
        return;
    }
    application_->run();
}

void AppDelegate::applicationDidFinishLaunching() {
    launched_ = true;
    startupMark("activated (GTK initialised)");
    claimDebuggerKeys();
    views::KessaTheme::registerBundledFonts();
    logInfo("fonts registered");
    startupMark("fonts registered");
    installAppIcon();
    startupMark("icon set");

    bridge_ = controller::createCoreBridge();
    services_ = oversight::Services::create(bridge_, {.tools = oversight::toolPathsFrom(options_)});
    bridge_->setGitConfinement([weak = std::weak_ptr<controller::CoreBridge>(bridge_)] {
        const auto bridge = weak.lock();
        return bridge ? std::shared_ptr<const controller::ProgramConfinement>(oversight::PolicyConfinement::current(*bridge)) : nullptr;
    });
    services_->installCredentialDialogs(std::make_shared<KeyringDialogs>([weak = weak_from_this()]() -> Gtk::Window* {
        auto self = weak.lock();
        return self && self->mainWindowController_ ? &self->mainWindowController_->window() : nullptr;
    }));
    controller::applyLaunchOptions(*bridge_, options_);
    services_->setOnSecurityAlert([weak = weak_from_this()](controller::AuditSeverityDTO severity, const std::string& title,
                                                           const std::string& message) {
        if (auto self = weak.lock()) self->securityAlert(severity, title, message);
    });
    logInfo("bridge initialized");
    startupMark("bridge initialized (facade loaded)");

    auto display = Gdk::Display::get_default();
    // A display that ends before the application (a logout that ends the X server first, a killed
    // server): the shutdown runs, saves included, before the process ends.
    whenDisplayLost(display, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->applicationWillTerminate();
            self->quit();
        }
    });
    views::KessaTheme::installStyle(display);
    startupMark("style installed");
    views::registerIcons(display);
    startupMark("symbol icons registered");

    mainWindowController_ = MainWindowController::create(services_);
    MainWindow& window = mainWindowController_->window();
    if (application_) application_->add_window(window);
    auto menu = MainMenu::build(*this, application_.get());
    if (application_) {
        application_->set_menubar(menu);
        window.set_show_menubar(true);
    }
    // Shutdown runs while every view still lives: the session save asks the terminals for
    // their text. The close is not left to GTK, which would destroy the window and its views at
    // once, while work still on its way back (a scan's result for the status bar) reaches the
    // main loop in its last turns. The window goes with its controller in the teardown, after
    // the main loop, as at a signal.
    window.signal_close_request().connect(
        [this] {
            applicationWillTerminate();
            quit();
            return true;
        },
        false);
    logInfo("window controller created");
    startupMark("window built");
    markFirstFrame(window);
    mainWindowController_->showWindow();
    startupMark("window shown");
    logInfo(std::string("window shown, isVisible=") + (window.get_visible() ? "true" : "false"));
    if (display)
        monitorsChanged_ = display->get_monitors()->signal_items_changed().connect(
            [this](guint, guint, guint) { refreshWindowBackground(); });

    controller::restoreSessionAtLaunch(*bridge_);
    startupMark("session restored");
    mainWindowController_->reloadFromBridge();
    startupMark("views loaded (first shell spawned)");
    services_->refreshCostCacheAsync();
    window.workspaceView().applyConfig();

    try {
        bridge_->startIpcServer();
        std::printf("%s\n", bridge_->ipcSocketPath().c_str());
        std::fflush(stdout);
    } catch (const controller::IpcError& e) {
        logWarning(std::string("failed to start IPC server: ") + e.what());
    }

    setAlertPauseHooks([weak = weak_from_this()] { if (auto self = weak.lock()) self->pauseTimers(); },
                       [weak = weak_from_this()] { if (auto self = weak.lock()) self->resumeTimers(); });
    startupMark("launch done");
    afterFirstPrompt([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->terminated_) return;
        // A prompt here holds the timers (they start paused) until it is answered.
        self->checkAndPromptCliInstall();
        self->checkClaudeInstalled();
        self->checkForUpdates();
        self->requestKeychainConsentWhenFree();
        self->startTimers();
        startupMark("start-up checks and timers started");
        // Last, once the checks have their workers: while the dynamic loader maps WebKit, no
        // other thread can start (it waits for the loader's lock). Ready, all the same, long
        // before a person asks for a browser pane.
        views::browser_module::loadInBackground();
    });
}

void AppDelegate::afterFirstPrompt(std::function<void()> work) {
    // The checks start child processes (each a fork of this large process), threads and perhaps
    // windows: all of that waits until the first shell's output is on the screen, which it would
    // delay. A shell that writes nothing within three seconds of the first frame holds them no
    // longer.
    auto once = std::make_shared<std::function<void()>>(std::move(work));
    const auto runOnce = [once] {
        if (auto run = std::exchange(*once, nullptr)) run();
    };
    afterNextFrame(mainWindowController_->window(), [weak = weak_from_this(), runOnce] {
        auto self = weak.lock();
        if (!self || !self->mainWindowController_) return;
        Glib::signal_timeout().connect_once(runOnce, kPromptWaitMilliseconds);
        MainWindow& window = self->mainWindowController_->window();
        window.workspaceView().whenShellOutputRead([weak, runOnce] {
            if (auto self = weak.lock(); self && self->mainWindowController_)
                afterNextFrame(self->mainWindowController_->window(), runOnce);
        });
    });
}

void AppDelegate::requestKeychainConsentWhenFree() {
    consentAwaitsAlerts_ = alertPending();
    // Asks only when no credentials are found; the answer is kept by the controller.
    if (!consentAwaitsAlerts_) services_->requestKeychainConsent(nullptr);
}

void AppDelegate::startTimers() {
    queueRunner_ = oversight::QueueRunner::create(bridge_);
    oversight::OversightTimers::Hooks hooks;
    hooks.queuePoll = [runner = queueRunner_] { runner->pollQueueProcess(); };
    hooks.beforeStop = [runner = queueRunner_] { runner->shutdown(); };
    oversight::OversightTimers::Intervals intervals;
    std::chrono::milliseconds metadata = kMetadataInterval;
    if (options_.tick) intervals = {*options_.tick, *options_.tick, *options_.tick}, metadata = *options_.tick;
    oversight_ = std::make_unique<oversight::OversightTimers>(services_, oversight::OversightTimers::Metadata::leftToShell,
                                                              hooks, intervals);
    // An alert asked for before the timers existed holds them from the start.
    for (int i = 0; i < pauseDepth_; ++i) oversight_->pause();
    oversight_->start();
    autoSaveTimer_ = Glib::signal_timeout().connect_seconds(
        [bridge = bridge_, streak = std::make_shared<controller::FailureStreak>("session save")] {
            controller::saveSessionOnTimer(*bridge, streak);
            return true;
        },
        kAutoSaveSeconds);
    portScanTimer_ = Glib::signal_timeout().connect(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->metadataTick();
            return true;
        },
        static_cast<unsigned>(metadata.count()));
    // Neither runs under an open alert, as no timer would under a modal one.
    const auto whenFree = [weak = weak_from_this()](void (AppDelegate::*work)()) {
        return [weak, work] {
            if (auto self = weak.lock(); self && self->pauseDepth_ == 0) ((*self).*work)();
            return true;
        };
    };
    configReloadTimer_ = Glib::signal_timeout().connect_seconds(whenFree(&AppDelegate::checkConfigFileChanged),
                                                                kConfigReloadSeconds);
    updateCheckTimer_ =
        Glib::signal_timeout().connect_seconds(whenFree(&AppDelegate::checkForUpdates), kUpdateCheckSeconds);
}

void AppDelegate::metadataTick() {
    if (pauseDepth_ > 0 || !mainWindowController_) return;
    ++metadataTicks_;
    mainWindowController_->refreshMetadata();
    mainWindowController_->window().scanPorts();
}

void AppDelegate::pauseTimers() {
    ++pauseDepth_;
    if (oversight_) oversight_->pause();
}

void AppDelegate::resumeTimers() {
    if (pauseDepth_ > 0) {
        --pauseDepth_;
        if (oversight_) oversight_->resume();
    }
    if (pauseDepth_ == 0 && consentAwaitsAlerts_) requestKeychainConsentWhenFree();
}

void AppDelegate::refreshWindowBackground() {
    if (mainWindowController_) mainWindowController_->window().queue_draw();
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_ || !launched_) return;
    terminated_ = true;
    const auto stopRepeatingWork = [this] {
        if (oversight_) oversight_->stop();
        autoSaveTimer_.disconnect();
        portScanTimer_.disconnect();
        configReloadTimer_.disconnect();
        monitorsChanged_.disconnect();
        if (mainWindowController_) mainWindowController_->window().saveDefaults();
    };
    if (bridge_)
        controller::shutDown(*bridge_, stopRepeatingWork, [this] { services_->flushAuditLog(true); });
    else
        stopRepeatingWork();
    lock_.release();
}

void AppDelegate::checkCommand(const std::string& name, const std::vector<std::string>& args,
                               std::function<void(bool)> done) {
    std::vector<std::filesystem::path> folders(probeFolders_.begin(), probeFolders_.end());
    // What an agent may have written runs only confined, and every run ends with the application.
    ProbeRun how{.confinement = bridge_ ? oversight::PolicyConfinement::current(*bridge_) : nullptr,
                 .reaper = oversight::taskReaper(),
                 .searchPath = oversight::processSearchPath()};
    controller::runInBackground(
        shared_from_this(),
        [folders, name, args, how = std::move(how)]() mutable {
            // Listed here, off the main loop: the nvm folder is read.
            if (folders.empty()) folders = oversight::commandFolders(base::paths::home_or_fallback(), how.searchPath);
            return probeCommand(folders, name, args, std::chrono::seconds(5), how);
        },
        [name, done = std::move(done)](AppDelegate&, std::optional<std::filesystem::path> found) {
            if (found)
                logInfo("checkCommand found " + name + " at " + found->string());
            else
                logInfo("checkCommand " + name + " not found at any known path");
            done(found.has_value());
        });
}

void AppDelegate::checkClaudeInstalled(std::function<void(bool found)> done) {
    checkCommand("claude", {"--version"}, [weak = weak_from_this(), done = std::move(done)](bool found) {
        if (auto self = weak.lock()) self->claudeInstalled_ = found;
        logInfo(std::string("claude installed = ") + (found ? "true" : "false"));
        if (done) done(found);
    });
}

void AppDelegate::attachWindow(std::shared_ptr<MainWindowController> controller) {
    services_ = controller->services;
    bridge_ = services_->bridge();
    mainWindowController_ = std::move(controller);
}

Gtk::Window* AppDelegate::alertParent() const {
    return mainWindowController_ ? &mainWindowController_->window() : nullptr;
}

void AppDelegate::showClaudeRequiredModal() {
    views::AlertSpec spec;
    spec.style = views::AlertStyle::informational;
    spec.message = "Claude Code Required";
    spec.informativeText = kClaudeRequiredText;
    spec.buttons = {"OK"};
    queueAlert(alertParent(), std::move(spec), {});
}

void AppDelegate::securityAlert(controller::AuditSeverityDTO severity, const std::string& title,
                                const std::string& message) {
    views::AlertSpec spec;
    spec.style = severity == controller::AuditSeverityDTO::critical ? views::AlertStyle::critical
                                                                      : views::AlertStyle::warning;
    spec.message = title;
    spec.informativeText = message;
    spec.buttons = {"View Audit Log", "Dismiss"};
    queueAlert(alertParent(), std::move(spec),
               [weak = weak_from_this()](const views::AlertAnswer& answer) {
                   auto self = weak.lock();
                   if (answer.button != 0 || !self || !self->mainWindowController_) return;
                   // "View Audit Log" shows the audit panel; when it shows already it stays.
                   MainWindow& window = self->mainWindowController_->window();
                   if (window.rightPanelType() != RightPanelType::audit) window.showRightPanel(RightPanelType::audit);
               });
}

void AppDelegate::setProcessingAllQueued(bool on) {
    if (queueRunner_) queueRunner_->processingAllQueued = on;
}

}  // namespace kessa::app::shell
