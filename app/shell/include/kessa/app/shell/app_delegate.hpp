#pragma once
// AppDelegate: the application's spine. It keeps one instance per user, creates the one
// CoreBridge, the main window and its controller, restores the session, starts the control
// socket and the repeating work, and at the end stops all of it once, in order, before any
// view goes: serving (the socket and its connections), timers (a running queue task ended),
// session save, queue history and audit flush, lock.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/application.h>
#include <sigc++/connection.h>

#include "kessa/app/controller/instance_lock.hpp"
#include "kessa/app/controller/launch_options.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/app/shell/cli_install.hpp"
#include "kessa/app/shell/config_watcher.hpp"
#include "kessa/app/shell/update_check.hpp"

namespace kessa::app::controller {
class CoreBridge;
}
namespace kessa::app::oversight {
class OversightTimers;
class QueueRunner;
class Services;
}  // namespace kessa::app::oversight

namespace Gtk {
class Window;
}

namespace kessa::app::shell {

class MainWindowController;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    static std::shared_ptr<AppDelegate> create(controller::LaunchOptions options = {});
    // The delegate made last and still alive; views reach it here.
    static std::shared_ptr<AppDelegate> shared();
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Runs the application "com.kessa.app" to its end; the exit status. A second start hands
    // over to the first (its window is presented) and ends with 0 having touched nothing.
    int run();

    // Start-up after the instance lock is held: bridge, window and controller, session,
    // socket (its path printed as the first line of output), timers.
    void applicationDidFinishLaunching();
    // Shutdown; later calls do nothing.
    void applicationWillTerminate();
    // Ends the application's main loop (after the shutdown), as closing the window does.
    void quit();

    // Probes the six folders for the command on a worker; `done(found)` on the main loop.
    void checkCommand(const std::string& name, const std::vector<std::string>& args, std::function<void(bool)> done);
    void showClaudeRequiredModal();
    // The probe of "claude --version"; notes the answer (claudeInstalled()), then `done(found)`.
    void checkClaudeInstalled(std::function<void(bool found)> done = {});

    // The client link offer (cli_install.cpp).
    void checkAndPromptCliInstall();
    void promptCliInstall(bool isReinstall);
    void installCliSymlink();
    void showSetupAlert(const std::string& title, const std::string& message);
    // The 5-s configuration-file poll (config_watcher.cpp).
    void checkConfigFileChanged();
    // The update check on a worker, and its offer (update_check.cpp).
    void checkForUpdates();
    void showUpdateAlert(const std::string& currentVersion, const std::string& latestVersion);
    // The security-alert handler: an alert; "View Audit Log" shows the audit panel.
    void securityAlert(controller::AuditSeverityDTO severity, const std::string& title, const std::string& message);
    // Set by the queue panel's "Process All" before it starts the next entry.
    void setProcessingAllQueued(bool on);

    // What the launch made; none before it.
    const std::shared_ptr<controller::CoreBridge>& bridge() const { return bridge_; }
    const std::shared_ptr<oversight::Services>& services() const { return services_; }  // over the bridge
    const std::shared_ptr<MainWindowController>& mainWindowController() const { return mainWindowController_; }
    const std::shared_ptr<oversight::QueueRunner>& queueRunner() const { return queueRunner_; }
    // Drives a window made elsewhere, on its controller's services and bridge, in place of a
    // launch (tests).
    void attachWindow(std::shared_ptr<MainWindowController> controller);
    // What the last probe of the agent command found (false before any); set by tests.
    bool claudeInstalled() const { return claudeInstalled_; }
    void setClaudeInstalled(bool installed) { claudeInstalled_ = installed; }
    // Where checkCommand looks; empty (the default): the search path, then the usual install
    // folders, as the queue runner looks.
    void setProbeFolders(std::vector<std::string> folders) { probeFolders_ = std::move(folders); }

    // What the start-up checks look at: this program's places and the build's update settings by
    // default; tests point them elsewhere.
    const CliInstallPlaces& cliPlaces() const { return cliPlaces_; }
    void setCliPlaces(CliInstallPlaces places) { cliPlaces_ = std::move(places); }
    const UpdateSource& updateSource() const { return updateSource_; }
    void setUpdateSource(UpdateSource source) { updateSource_ = std::move(source); }

    // Repeating work that an open alert holds back (the metadata refresh here; the queue poll
    // inside the oversight timers).
    bool timersPaused() const { return pauseDepth_ > 0; }
    int metadataTicks() const { return metadataTicks_; }  // metadata refreshes done

private:
    explicit AppDelegate(controller::LaunchOptions options);
    // A second start: asks the instance that holds the name on the session bus, if one does, to
    // present its window.
    void activateRunningInstance();
    Gtk::Window* alertParent() const;  // the main window, while there is one
    // Runs `work` once, after the frame that shows the first shell's first output (or three
    // seconds after the first frame, when no shell has written by then).
    void afterFirstPrompt(std::function<void()> work);
    void startTimers();
    void metadataTick();
    void pauseTimers();
    void resumeTimers();
    void refreshWindowBackground();
    // The keyring consent of the end of start-up, once no start-up alert is open or waiting, so
    // that its window does not stand over theirs.
    void requestKeychainConsentWhenFree();

    std::shared_ptr<controller::CoreBridge> bridge_;
    std::shared_ptr<oversight::Services> services_;
    std::shared_ptr<MainWindowController> mainWindowController_;
    std::shared_ptr<oversight::QueueRunner> queueRunner_;
    bool claudeInstalled_ = false;
    std::vector<std::string> probeFolders_;
    CliInstallPlaces cliPlaces_ = CliInstallPlaces::current();
    UpdateSource updateSource_ = UpdateSource::builtIn();
    int metadataTicks_ = 0;
    ConfigWatcher configWatcher_;  // the user's configuration file
    controller::LaunchOptions options_;
    Glib::RefPtr<Gtk::Application> application_;
    controller::InstanceLock lock_;
    std::unique_ptr<oversight::OversightTimers> oversight_;
    sigc::connection autoSaveTimer_, portScanTimer_, configReloadTimer_, updateCheckTimer_, monitorsChanged_;
    int pauseDepth_ = 0;
    bool launched_ = false, terminated_ = false;
    bool consentAwaitsAlerts_ = false;
};

}  // namespace kessa::app::shell
