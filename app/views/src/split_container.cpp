#include "kessa/app/views/split_container.hpp"

#include <glibmm/main.h>
#include <gtkmm/root.h>

#include "kessa/app/controller/configuration.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/oversight/shell_start.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/app/controller/terminal_font_size.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/startup_trace.hpp"
#include "kessa/app/views/browser_omnibar_bridge.hpp"
#include "kessa/app/views/browser_module.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/omnibar_view.hpp"
#include "kessa/app/views/shown_text.hpp"
#include "kessa/app/views/split_view.hpp"
#include "kessa/app/views/tab_bar_view.hpp"
#include "kessa/app/views/terminal_context_menu_handler.hpp"
#include "kessa/app/views/terminal_launch.hpp"
#include "kessa/app/views/terminal_process_delegate.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/terminal_wrapper_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/weak_widget.hpp"
#include "kessa/app/views/widget_tree.hpp"
#include "kessa/base/join.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::views {

namespace {

constexpr unsigned kOverlayMilliseconds = 2000;
constexpr const char* kFocusRingClass = "kessa-focus-ring";

// A callback that does nothing once `owner` is gone: a sigc slot tracking the owner, kept inside
// the std::function the receiving view stores.
template <class... Args, class F>
std::function<void(Args...)> whileAlive(sigc::trackable& owner, F f) {
    sigc::slot<void(Args...)> slot = sigc::track_obj(std::move(f), owner);
    return [slot](Args... args) { slot(args...); };
}

// Runs `then` once, at the terminal's first change of contents. Connected once the child runs
// (saved text replayed before it has, as a rule, been shown by then): its first output read.
struct FirstOutput {
    std::function<void()> then;
    gulong handler = 0;
};

void onFirstOutput(Gtk::Widget& terminal, std::function<void()> then) {
    auto* pending = new FirstOutput{std::move(then)};
    pending->handler = g_signal_connect_data(
        terminal.gobj(), "contents-changed", G_CALLBACK(+[](GtkWidget* widget, FirstOutput* waiting) {
            auto run = std::move(waiting->then);
            g_signal_handler_disconnect(widget, waiting->handler);  // frees `waiting`
            run();
        }),
        pending, +[](gpointer data, GClosure*) { delete static_cast<FirstOutput*>(data); }, GConnectFlags{});
}

}  // namespace

// Worked out when the pane is built, used on the next turn when the child starts.
struct SplitContainer::Launch {
    std::string shell;
    std::string directory;
    std::string socketPath;
    oversight::Services::SandboxCommandResult sandbox;
    std::optional<controller::SandboxInfoDTO> policy;  // what the command was built from; none: unconfined
    std::optional<std::string> note;                   // said in the pane before the shell starts
};

PanelViews::PanelViews() = default;
PanelViews::~PanelViews() = default;
PanelViews::PanelViews(PanelViews&&) noexcept = default;
PanelViews& PanelViews::operator=(PanelViews&&) noexcept = default;

SplitContainer::SplitContainer(std::shared_ptr<oversight::Services> servicesIn, const controller::Stores& stores,
                               std::string workspaceId)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      services(std::move(servicesIn)),
      bridge(*services->bridge()),
      workspaces(stores.workspaces),
      configuration(stores.configuration),
      terminalFontSize(stores.terminalFontSize),
      sandboxPolicies(stores.sandboxPolicies),
      workspaceId(std::move(workspaceId)),
      self_(std::make_shared<SplitContainer*>(this)) {
    set_hexpand(true);
    set_vexpand(true);
    // Only the shown workspace's shells are asked, so only its container holds a timer: with
    // thousands of workspaces, a source each would be walked by every turn of the main loop.
    workspaces.signalActiveChanged().connect(
        sigc::track_obj([this](const std::string&) { followActiveWorkspace(); }, *this));
    followActiveWorkspace();
}

void SplitContainer::followActiveWorkspace() {
    const bool shown = workspaces.activeId() == workspaceId;
    if (!shown) {
        cwdPollTimer_.disconnect();
        return;
    }
    if (cwdPollTimer_.connected()) return;
    cwdPollTimer_ = Glib::signal_timeout().connect_seconds(
        [this] {
            pollAllTerminalCwds();
            return true;
        },
        kCwdPollSeconds);
}

SplitContainer::~SplitContainer() {
    cwdPollTimer_.disconnect();
    self_.reset();
    dropLayout();
    // Dropped wrappers leave the widget tree with the container; their terminals end their
    // children when they are finalized.
    for (auto& [id, views] : panels) {
        if (views.terminalWrapper) detachFromParent(*views.terminalWrapper);
        if (views.browserView) detachFromParent(*views.browserView);
    }
}

PanelViews* SplitContainer::panelViews(const std::string& panelId) {
    auto found = panels.find(panelId);
    return found == panels.end() ? nullptr : &found->second;
}

Gtk::Widget& SplitContainer::buildTerminalView(const std::string& panelId, const std::optional<std::string>& cwd) {
    PanelViews& views = panels[panelId];
    if (views.terminalWrapper) {
        detachFromParent(*views.terminalWrapper);
        return *views.terminalWrapper;
    }

    auto terminal = KessaTerminalView::create(static_cast<long>(configuration.number("scrollback-limit")));
    // At the size the others show, zoomed or not.
    terminal->setFont(
        interfaceFont(terminalFontSize.points(), Pango::Weight::NORMAL, configuration.text("font-family")));
    terminal->setBackgroundColor(KessaTheme::terminalBackground());
    terminal->setForegroundColor(
        KessaTheme::colorFromHex(configuration.text("terminal-foreground")).value_or(KessaTheme::terminalForeground()));
    views.terminalView = terminal;
    views.confinedShell = false;  // known once it has started
    views.terminalWrapper = std::make_unique<TerminalWrapperView>(terminal);
    TerminalWrapperView& pane = *views.terminalWrapper;

    auto menu = std::make_shared<TerminalContextMenuHandler>();
    menu->terminalView = terminal;
    menu->onScreenshot = whileAlive(*this, [this] { takeScreenshot(); });
    menu->onGitDiff = whileAlive(*this, [this] { if (onGitDiff) onGitDiff(); });
    menu->onFind = whileAlive(*this, [this] { toggleFindInTerminal(); });
    menu->installMenu(*terminal);
    views.contextMenuHandler = menu;

    // A shell that reports in has drawn its prompt: the overlay goes at once, as a fade would
    // only hold the prompt back. A quiet one's overlay fades after the wait.
    auto shellReady = whileAlive(pane, [&pane] { pane.removeLoadingOverlay(); });
    auto receiver = std::make_shared<TerminalProcessDelegate>(services, workspaceId, panelId, shellReady);
    views.terminalDelegate = receiver;
    terminal->setEventReceiver(receiver);
    Glib::signal_timeout().connect_once(whileAlive(pane, [&pane] { pane.hideLoadingOverlay(); }),
                                        kOverlayMilliseconds);

    pane.onClicked = whileAlive(*this, [this, panelId] {
        bridge.setFocusedPanelId(panelId);
        updateFocusRing();
    });

    const std::string shell = loginShell();
    Launch launch{shell, cwd.value_or(base::paths::home_or_fallback().string()), bridge.ipcSocketPath(),
                  services->sandboxGetCommand(workspaceId, shell), std::nullopt, std::nullopt};
    if (launch.sandbox.ok() && *launch.sandbox) {
        if (const controller::SandboxInfoDTO* policy = sandboxPolicies.find(workspaceId)) {
            launch.policy = *policy;
            // A confined shell starts where it was only within its root: the folder it reported is
            // anyone's choice who could write to its terminal.
            if (auto start = oversight::confinedShellStart(*policy, cwd.value_or(""))) {
                launch.directory = start->folder;
                launch.note = start->note;
            } else {
                launch.sandbox = base::Err(core::SandboxUnavailable{start.error()});
            }
        }
        if (launch.sandbox.ok())
            controller::logInfo("sandbox command: " + (*launch.sandbox)->executable + " " +
                                base::join((*launch.sandbox)->args, " "));
    }
    // On the next turn, once the pane is placed, but ahead of the layout and drawing of the
    // frame (an idle would wait for them): the shell starts while the window is drawn. Only in
    // this terminal: a restart may have put another in its place meanwhile.
    Glib::signal_timeout().connect_once(
        sigc::track_obj(
            [this, panelId, launch = std::move(launch), made = std::weak_ptr<KessaTerminalView>(terminal)] {
                const PanelViews* views = panelViews(panelId);
                if (views && views->terminalView && views->terminalView == made.lock()) startShell(panelId, launch);
            },
            *this),
        0);
    return pane;
}

void SplitContainer::startShell(const std::string& panelId, const Launch& launch) {
    PanelViews* views = panelViews(panelId);
    if (!views || !views->terminalView || !views->terminalWrapper) return;  // closed meanwhile
    KessaTerminalView& terminal = *views->terminalView;
    TerminalWrapperView& pane = *views->terminalWrapper;

    // Saved text goes on the screen before the shell writes anything, and only once per run.
    if (auto saved = bridge.takeSavedScrollback(panelId)) terminal.feed(replayText(*saved));

    // A sandbox that cannot be applied starts nothing: never an unconfined shell instead.
    if (!launch.sandbox.ok()) {
        terminal.feed(std::string(launch.sandbox.error().message()) + "\r\n");
        pane.hideLoadingOverlay();
        return;
    }
    const core::SandboxLaunchCommand* sandbox = launch.sandbox->has_value() ? &**launch.sandbox : nullptr;
    if (launch.note) terminal.feed(*launch.note + "\r\n");
    controller::startupMark("first shell spawn started");
    TerminalChild child;
    child.environment = shellEnvironment(launch.socketPath, sandbox);
    child.workingDirectory = launch.directory;
    if (sandbox) {
        child.executable = sandbox->executable;
        child.args = sandbox->args;
    } else {
        child.executable = launch.shell;
        child.args = {"-l"};
        child.argv0 = loginArgv0(launch.shell);
    }
    terminal.spawn(child, whileAlive<const std::optional<std::string>&>(
                              *this, [this, panelId, program = child.executable, confined = sandbox != nullptr,
                                      policy = launch.policy, spawned = std::weak_ptr<KessaTerminalView>(views->terminalView)](
                                         const std::optional<std::string>& failure) {
                                  PanelViews* views = panelViews(panelId);
                                  // A terminal restarted meanwhile is another one: this answer is not its.
                                  if (views && views->terminalView != spawned.lock()) views = nullptr;
                                  if (!failure) {
                                      controller::startupMark("first shell spawned");
                                      if (!views || !views->terminalView) return;
                                      onFirstOutput(views->terminalView->widget(), whileAlive(*this, [this] {
                                          controller::startupMark("first shell output");
                                          if (onShellOutput) onShellOutput();
                                      }));
                                      const auto pid = static_cast<std::uint32_t>(views->terminalView->pid());
                                      // Whatever runs under a confined shell may not switch the sandbox off.
                                      if (confined) bridge.registerSandboxedProcess(pid);
                                      views->confinedShell = confined;
                                      bridge.shellStarted(workspaceId, panelId, pid, policy);
                                      return;
                                  }
                                  const std::string line = "cannot start " + program + ": " + *failure;
                                  controller::logWarning(line);
                                  if (views && views->terminalView) views->terminalView->feed("kessa: " + line + "\r\n");
                                  if (views && views->terminalWrapper) views->terminalWrapper->hideLoadingOverlay();
                              }));
}

void SplitContainer::toggleFindInTerminal() {
    const auto& focused = workspaces.focusedPanelId();
    if (!focused) return;
    PanelViews* views = panelViews(*focused);
    if (!views || !views->terminalWrapper) return;
    TerminalWrapperView& wrapper = *views->terminalWrapper;
    wrapper.isSearchBarVisible() ? wrapper.hideSearchBar() : wrapper.showSearchBar();
}

Gtk::Widget& SplitContainer::buildBrowserContent(const controller::PanelInfoDTO& panel) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    content->set_expand(true);

    PanelViews& views = panels[panel.id];
    if (views.browserView) detachFromParent(*views.browserView);
    else views.browserView = browser_module::makePane(panel.id, panel.location);
    BrowserPane& browser = *views.browserView;

    auto* omnibar = Gtk::make_managed<OmnibarView>();
    omnibar->urlField.set_text(shownLine(browser.currentURL().value_or(panel.location)));
    omnibar->focusTargetAfterNavigate = &browser.pageWidget();
    omnibar->onNavigate = whileAlive<const std::string&>(browser, [&browser](const std::string& text) {
        browser.navigate(text);
    });
    omnibar->onBack = whileAlive(browser, [&browser] { browser.goBack(); });
    omnibar->onForward = whileAlive(browser, [&browser] { browser.goForward(); });
    omnibar->onReload = whileAlive(browser, [&browser] { browser.reload(); });

    views.omnibarBridge = std::make_shared<BrowserOmnibarBridge>(*omnibar, services->bridge(), panel.id);
    browser.delegate = views.omnibarBridge;

    content->append(*omnibar);
    browser.set_expand(true);
    content->append(browser);
    return *content;
}


void SplitContainer::rebuild() {
    // The focus widget (a terminal, as a rule) leaves the window for a moment with its pane.
    Gtk::Root* root = get_root();
    Gtk::Widget* focused = root ? root->get_focus() : nullptr;
    WeakWidget<> focusedWeak;
    focusedWeak = focused;

    dropLayout();
    paneContainers.clear();
    const controller::SplitNode* tree = workspaces.tree(workspaceId);
    if (!tree) return;

    // Zoomed: the focused panel's pane alone, the other views kept aside, alive.
    const controller::SplitNode* shown = tree;
    std::optional<controller::PanelInfoDTO> zoomed;
    zoomedPaneId.reset();
    if (isZoomed) {
        const auto& focusedId = workspaces.focusedPanelId();
        for (const auto& panel : tree->allPanels())
            if (focusedId && panel.id == *focusedId) zoomed = panel;
        if (zoomed) zoomedPaneId = zoomed->id;
    }
    Gtk::Widget& content = zoomed ? buildPaneView({*zoomed}) : buildFromNode(*shown);
    content.set_expand(true);
    append(content);

    pruneViews();

    if (Gtk::Widget* again = focusedWeak.get(); again && again->get_root() && get_root() == again->get_root())
        again->grab_focus();
    isBuilt = true;
    updateFocusRing();
    if (onRebuilt) onRebuilt();
}

void SplitContainer::dropLayout() {
    removeAllChildren(*this);
    // Splits after their children, so each parent lets go of its children first.
    while (!layout_.empty()) layout_.pop_back();
}

Gtk::Widget& SplitContainer::buildFromNode(const controller::SplitNode& node) {
    if (node.isLeaf()) return buildPaneView({node.panel()});
    Gtk::Widget& first = buildFromNode(node.first());
    Gtk::Widget& second = buildFromNode(node.second());
    return buildSplitView(node.orientation() == controller::SplitOrientationDTO::horizontal, first, second, 0.5);
}

Gtk::Widget& SplitContainer::buildSplitView(bool isVertical, Gtk::Widget& first, Gtk::Widget& second,
                                            double dividerPosition) {
    layout_.push_back(std::make_unique<SplitView>(isVertical, first, second, dividerPosition));
    return *layout_.back();
}

Gtk::Widget& SplitContainer::buildPanelContent(const controller::PanelInfoDTO& panel) {
    if (panel.panelType == controller::PanelTypeDTO::browser) return buildBrowserContent(panel);
    // A directory the shell reported beats the one the panel was made with.
    std::optional<std::string> cwd;
    if (const std::string* known = workspaces.storedDirectory(panel.id)) cwd = *known;
    else if (!panel.location.empty()) cwd = panel.location;
    return buildTerminalView(panel.id, cwd);
}

Gtk::Widget& SplitContainer::buildPaneView(const std::vector<controller::PanelInfoDTO>& panes) {
    const std::string first = panes.empty() ? std::string() : panes.front().id;
    // Splits and closes act on this pane's panel; screenshot and find on the focused one.
    auto focusThen = [this, first](void (SplitContainer::*step)()) {
        return whileAlive(*this, [this, first, step] {
            bridge.setFocusedPanelId(first);
            try {
                (this->*step)();
            } catch (const std::exception&) {
                // The layout changes only through the signal a successful operation makes.
            }
        });
    };
    auto* bar = Gtk::make_managed<TabBarView>(
        focusThen(&SplitContainer::splitRight), focusThen(&SplitContainer::splitDown),
        focusThen(&SplitContainer::closeFocusedPane), whileAlive(*this, [this] { takeScreenshot(); }),
        whileAlive(*this, [this] { if (onGitDiff) onGitDiff(); }), whileAlive(*this, [this] { toggleFindInTerminal(); }));
    Gtk::Widget& content = panes.empty() ? *Gtk::make_managed<Gtk::Box>() : buildPanelContent(panes.front());
    content.set_expand(true);
    layout_.push_back(std::make_unique<PaneView>(*bar, content));
    if (!panes.empty()) paneContainers[first] = layout_.back().get();
    return *layout_.back();
}

void SplitContainer::splitRight() { bridge.splitTerminal(controller::SplitOrientationDTO::horizontal); }
void SplitContainer::splitDown() { bridge.splitTerminal(controller::SplitOrientationDTO::vertical); }
void SplitContainer::closeFocusedPane() { bridge.closePane(); }

void SplitContainer::restartShells() {
    if (!isBuilt) return;
    const controller::SplitNode* tree = workspaces.tree(workspaceId);
    std::map<std::string, controller::PanelInfoDTO> inTree;
    if (tree)
        for (const auto& panel : tree->allPanels()) inTree.emplace(panel.id, panel);
    // Each shown terminal is swapped inside its own pane: the layout is not built again, so the
    // browsers beside it never leave the window (a web view taken out and put back is not drawn
    // again until something else makes it).
    for (auto it = panels.begin(); it != panels.end();) {
        const std::string panelId = it->first;
        PanelViews& views = it->second;
        if (!views.terminalView) {
            ++it;
            continue;
        }
        views.terminalView->terminate();
        // Kept until its pane holds the new one: the pane lets go of it first.
        PanelViews ended = std::move(views);
        // What the audit scan recorded of the old shell's screen goes with it.
        lastScannedRow.erase(panelId);
        reportedFindings.erase(panelId);
        it = panels.erase(it);
        if (ended.terminalWrapper) detachFromParent(*ended.terminalWrapper);
        // One kept aside while zoomed is made anew when it is shown again.
        auto pane = paneContainers.find(panelId);
        auto panel = inTree.find(panelId);
        if (pane == paneContainers.end() || panel == inTree.end()) continue;
        if (auto* paneView = dynamic_cast<PaneView*>(pane->second)) {
            Gtk::Widget& content = buildPanelContent(panel->second);
            content.set_expand(true);
            paneView->setContent(content);
        }
    }
    updateFocusRing();
    if (onRebuilt) onRebuilt();
}

void SplitContainer::pruneViews() {
    std::set<std::string> keep;
    if (const controller::SplitNode* tree = workspaces.tree(workspaceId))
        for (const auto& panel : tree->allPanels()) keep.insert(panel.id);
    auto prune = [&keep](auto& map) {
        std::erase_if(map, [&keep](const auto& entry) { return !keep.contains(entry.first); });
    };
    for (auto& [id, views] : panels) {
        if (keep.contains(id)) continue;
        if (views.terminalView) views.terminalView->terminate();
        if (views.terminalWrapper) detachFromParent(*views.terminalWrapper);
        if (views.browserView) detachFromParent(*views.browserView);
    }
    prune(panels);
    prune(paneContainers);
    prune(lastScannedRow);
    prune(reportedFindings);
}

void SplitContainer::updateFocusRing() {
    const auto focused = workspaces.focusedPanel();
    if (!focused) return;
    if (focusRingPanelId && *focusRingPanelId != focused->id)
        if (auto old = paneContainers.find(*focusRingPanelId); old != paneContainers.end())
            old->second->remove_css_class(kFocusRingClass);
    if (auto pane = paneContainers.find(focused->id); pane != paneContainers.end() && paneContainers.size() >= 2)
        pane->second->add_css_class(kFocusRingClass);
    focusRingPanelId = focused->id;
}

}  // namespace kessa::app::views
