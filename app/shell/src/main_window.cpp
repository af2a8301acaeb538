#include "kessa/app/shell/main_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <gdkmm/frameclock.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/viewport.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/port_scan.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/shell/alert_queue.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/ui_defaults.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/key_table.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/widget_tree.hpp"
// Xlib's macros clash with gtkmm's names: it comes last.
#include <gdk/x11/gdkx.h>

#ifndef KESSA_CONTACT_URL
#define KESSA_CONTACT_URL ""
#endif

namespace kessa::app::shell {
namespace {

namespace KessaTheme = views::KessaTheme;

constexpr int kSidebarWidth = 240;
constexpr int kSidebarMinimum = 48;
constexpr int kSidebarMaximum = 360;
constexpr int kStatusBarHeight = 28;
constexpr int kPanelWidth = 320;
constexpr int kPanelMinimum = 200;
constexpr const char* kSidebarDividerKey = "kessaSidebar";
constexpr double kBaseUIFontSize = 13;  // "ui-font-size" at which every text has its made size

std::string css(KessaTheme::Role role) { return std::string(KessaTheme::cssClass(role)); }

// The work area of the display's first monitor; 1280 x 800 when there is none.
std::pair<int, int> workArea() {
    auto display = Gdk::Display::get_default();
    if (!display) return {1280, 800};
    auto monitors = display->get_monitors();
    if (!monitors || monitors->get_n_items() == 0) return {1280, 800};
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors->gobj(), 0));
    GdkRectangle area{};
    if (GDK_IS_X11_MONITOR(monitor))
        gdk_x11_monitor_get_workarea(monitor, &area);
    else
        gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    if (area.width <= 0 || area.height <= 0) return {1280, 800};
    return {area.width, area.height};
}

}  // namespace

std::pair<int, int> MainWindow::sizeForWorkArea(int width, int height) {
    return {std::min(static_cast<int>(width * 0.85), 1600), std::min(static_cast<int>(height * 0.85), 1000)};
}

MainWindow::MainWindow(std::shared_ptr<oversight::Services> services)
    : services_(std::move(services)),
      bridge_(*services_->bridge()),
      stores_(bridge_.stores()),
      sidebarView_(*Gtk::make_managed<SidebarView>(bridge_, stores_)),
      workspaceView_(*Gtk::make_managed<views::WorkspaceView>(services_, stores_)),
      statusBarView_(*Gtk::make_managed<StatusBarView>(stores_, services_->planLimits())),
      mainSplitView_(*Gtk::make_managed<Gtk::Paned>(Gtk::Orientation::HORIZONTAL)),
      contentBox_(*Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL)),
      contentSplit_(Gtk::Orientation::HORIZONTAL) {
    const auto [areaWidth, areaHeight] = workArea();
    const auto [width, height] = sizeForWorkArea(areaWidth, areaHeight);
    set_default_size(width, height);
    set_size_request(800, 500);
    set_title("kessa");
    add_css_class(css(KessaTheme::Role::backgroundColor));

    auto* header = Gtk::make_managed<Gtk::HeaderBar>();
    auto* title = Gtk::make_managed<Gtk::Label>("kessa");
    title->add_css_class("title");
    header->set_title_widget(*title);
    set_titlebar(*header);
    // pack_end fills from the right: help, then contact, then settings to its left.
    auto addButton = [&](const char* symbol, const std::string& tooltip, auto action) {
        auto* button = views::makeSymbolButton(symbol, tooltip);
        button->signal_clicked().connect([this, action] { (this->*action)(); });
        header->pack_end(*button);
    };
    addButton("questionmark.circle", views::keyTooltip(views::KeyCommand::showHelp), &MainWindow::toolbarHelpClicked);
    if (!std::string(KESSA_CONTACT_URL).empty())
        addButton("envelope", "Request features or report bugs", &MainWindow::toolbarContactClicked);
    addButton("gearshape", views::keyTooltip(views::KeyCommand::settings), &MainWindow::toolbarSettingsClicked);

    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    set_child(*stack);

    sidebarView_.set_size_request(kSidebarMinimum, -1);
    sidebarView_.add_css_class(css(KessaTheme::Role::sidebarBackground));
    contentBox_.append(workspaceView_);
    contentBox_.set_hexpand(true);
    contentSplit_.set_start_child(contentBox_);
    contentSplit_.set_resize_start_child(true);
    contentSplit_.set_shrink_start_child(false);
    contentSplit_.set_resize_end_child(false);
    contentSplit_.set_shrink_end_child(false);

    mainSplitView_.set_start_child(sidebarView_);
    mainSplitView_.set_end_child(contentSplit_);
    mainSplitView_.set_resize_start_child(false);  // the sidebar keeps its width when the window resizes
    mainSplitView_.set_shrink_start_child(false);
    mainSplitView_.set_shrink_end_child(false);
    mainSplitView_.set_vexpand(true);
    mainSplitView_.set_position(
        std::clamp(UiDefaults().integer(kSidebarDividerKey).value_or(kSidebarWidth), kSidebarMinimum, kSidebarMaximum));
    mainSplitView_.property_position().signal_changed().connect([this] {
        const int position = mainSplitView_.get_position();
        const int clamped = std::clamp(position, kSidebarMinimum, kSidebarMaximum);
        if (clamped != position) mainSplitView_.set_position(clamped);
    });
    stack->append(mainSplitView_);

    statusBarView_.set_size_request(-1, kStatusBarHeight);
    statusBarView_.add_css_class(css(KessaTheme::Role::statusBarBackground));
    stack->append(statusBarView_);

    // Callbacks hold the window through sigc tracking: they do nothing once it is gone.
    workspaceView_.setOnGitDiff(sigc::track_obj([this] { showRightPanel(RightPanelType::gitDiff); }, *this));
    sidebarView_.onToggleSidebar = sigc::track_obj([this] { toggleSidebar(); }, *this);
    sidebarView_.onPortClick =
        sigc::track_obj([this](std::uint16_t port, bool shift) { portClicked(port, shift); }, *this);

    makePanel_ = [this](RightPanelType type) -> std::unique_ptr<Gtk::Widget> {
        const auto& row = panels::panelRow(type);
        if (!row.make) return nullptr;
        auto app = AppDelegate::shared();
        return row.make({services_, app ? app->queueRunner() : nullptr, &queueAlert});
    };
    openExternally_ = [this](const std::string& url) { gtk_show_uri(GTK_WINDOW(gobj()), url.c_str(), GDK_CURRENT_TIME); };
    statusBarView_.onShowPanel = sigc::track_obj([this](RightPanelType type) { showRightPanel(type); }, *this);
    stores_.configuration.get().signalChanged().connect(sigc::track_obj(
        [this](const controller::Configuration::Keys& keys) {
            if (keys.contains("ui-font-size")) applyUIFontSize();
        },
        *this));
    installKeyRouting();
}

Gtk::Widget* MainWindow::cachedPanel(RightPanelType type) const {
    auto cached = cachedPanels_.find(type);
    return cached == cachedPanels_.end() ? nullptr : cached->second.get();
}

MainWindow::~MainWindow() {
    // Cached panels that are not in the slot are not in the widget tree; the shown one is.
    if (rightPanelView_) hideRightPanel();
}

void MainWindow::showRightPanel(RightPanelType type) {
    if (claudeDependent(type)) {
        auto app = AppDelegate::shared();
        if (app && !app->claudeInstalled()) {
            // The probe runs on a worker; the panel opens in its answer, or the notice shows.
            app->checkClaudeInstalled(sigc::track_obj(
                [this, type](bool found) {
                    auto delegate = AppDelegate::shared();
                    if (!delegate) return;
                    if (found)
                        showPanelNow(type);
                    else
                        delegate->showClaudeRequiredModal();
                },
                *this));
            return;
        }
    }
    showPanelNow(type);
}

void MainWindow::showPanelNow(RightPanelType type) {
    const std::optional<RightPanelType> shownBefore = rightPanelType_;
    if (shownBefore == type) {
        hideRightPanel();
        return;
    }
    if (!cachedPanels_.contains(type) && !panels::panelRow(type).make && !makePanel_) return;
    Gtk::Widget* panel = createRightPanelView(type);
    if (!panel) return;  // no panel of that kind exists yet: the slot stays as it is
    hideRightPanel();
    activePanel_ = panel;

    auto* container = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    container->add_css_class(css(KessaTheme::Role::sidebarBackground));
    container->set_name("right-panel");
    auto* border = Gtk::make_managed<Gtk::Box>();
    border->set_size_request(1, -1);
    border->add_css_class(css(KessaTheme::Role::dividerColor));
    container->append(*border);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    column->set_hexpand(true);
    auto* close = views::makeSymbolButton("xmark", "Close panel");
    close->set_size_request(20, 20);
    close->set_halign(Gtk::Align::END);
    close->set_margin_top(4);
    close->set_margin_end(4);
    close->signal_clicked().connect([this] { closeRightPanelClicked(); });
    column->append(*close);
    panel->set_margin_top(2);
    panel->set_vexpand(true);
    // The panel scrolls when the window is shorter than it. A panel's wrapping texts make its
    // height depend on its width, which the paned's measure does not follow (it asks for the
    // height at no width in particular, then gives the panel only its share of a width): GTK
    // then reports overlapping widgets. In a scrolled window the height asked for no longer
    // depends on the width.
    auto* viewport = Gtk::make_managed<Gtk::Viewport>(Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>());
    viewport->set_scroll_to_focus(true);
    viewport->set_child(*panel);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(false);
    scroller->set_propagate_natural_height(true);
    scroller->set_vexpand(true);
    scroller->set_child(*viewport);
    column->append(*scroller);
    container->append(*column);
    container->set_size_request(kPanelMinimum, -1);

    contentSplit_.set_end_child(*container);
    const int width = contentSplit_.get_width() > 0 ? contentSplit_.get_width() : get_width() - mainSplitView_.get_position();
    contentSplit_.set_position(std::max(0, width - kPanelWidth));
    rightPanelView_ = container;
    rightPanelType_ = type;
}

void MainWindow::hideRightPanel() {
    if (!rightPanelView_) return;
    // Quitting destroys the toolkit's window before this object (gobj() is null by then): there
    // is no focus left to hand on.
    Gtk::Widget* focus = gobj() ? get_focus() : nullptr;
    const bool hadKeys = focus && (focus == rightPanelView_ || focus->is_ancestor(*rightPanelView_));
    // Focus inside the panel is let go first: taken out with the panel, the focused widget no
    // longer leads up to the paned, which then cannot find its last focus and warns.
    if (hadKeys) unset_focus();
    if (activePanel_) views::detachFromParent(*activePanel_);
    gtk_paned_set_end_child(contentSplit_.gobj(), nullptr);
    rightPanelView_ = nullptr;
    rightPanelType_.reset();
    activePanel_ = nullptr;
    // The keys go back to the focused pane, not to whatever GTK picks next.
    if (hadKeys) workspaceView_.focusFocusedPanel();
}

Gtk::Widget* MainWindow::createRightPanelView(RightPanelType type) {
    if (auto cached = cachedPanels_.find(type); cached != cachedPanels_.end()) {
        if (auto* reloadable = dynamic_cast<panels::ReloadablePanel*>(cached->second.get())) reloadable->reload();
        return cached->second.get();
    }
    std::unique_ptr<Gtk::Widget> made = makePanel_ ? makePanel_(type) : nullptr;
    if (!made) return nullptr;
    Gtk::Widget* panel = made.get();
    cachedPanels_[type] = std::move(made);
    scaleToUIFontSize(*panel);  // the panel becomes a text-scale root: its later rows follow it
    return panel;
}

void MainWindow::toggleSidebar() {
    const bool wasCollapsed = sidebarCollapsed_;
    sidebarCollapsed_ = !sidebarCollapsed_;
    sidebarView_.setCollapsed(sidebarCollapsed_);
    animateSidebarTo(wasCollapsed ? kSidebarWidth : kSidebarMinimum);
}

void MainWindow::animateSidebarTo(int target) {
    if (sidebarAnimation_) mainSplitView_.remove_tick_callback(sidebarAnimation_);
    sidebarAnimation_ = 0;
    const int from = mainSplitView_.get_position();
    if (from == target || !mainSplitView_.get_mapped()) {
        mainSplitView_.set_position(target);
        return;
    }
    // 0.2 s, easing out, one step a frame.
    sidebarAnimation_ = mainSplitView_.add_tick_callback(
        [this, from, target, start = std::optional<gint64>()](const Glib::RefPtr<Gdk::FrameClock>& clock) mutable {
            const gint64 now = clock->get_frame_time();
            if (!start) start = now;
            const double t = std::min(1.0, static_cast<double>(now - *start) / 200000.0);
            const double eased = 1 - (1 - t) * (1 - t) * (1 - t);
            mainSplitView_.set_position(from + static_cast<int>(std::lround((target - from) * eased)));
            if (t < 1) return true;
            sidebarAnimation_ = 0;
            return false;
        });
}

void MainWindow::showRenameWorkspaceDialog() {
    const auto active = stores_.workspaces.get().activeWorkspace();
    if (!active) return;
    views::AlertSpec spec;
    spec.style = views::AlertStyle::informational;
    spec.message = "Rename Workspace";
    spec.buttons = {"Rename", "Cancel"};
    spec.textField = active->title;
    queueAlert(this, std::move(spec), [services = services_, id = active->id](const views::AlertAnswer& answer) {
        if (answer.button != 0) return;
        constexpr const char* kBlank = " \t\n\r\v\f";
        const auto first = answer.text.find_first_not_of(kBlank);
        if (first == std::string::npos) return;
        const auto last = answer.text.find_last_not_of(kBlank);
        services->bridge()->renameWorkspace(id, answer.text.substr(first, last - first + 1));
    });
}

void MainWindow::confirmClose(const std::string& message, const std::string& detail, std::function<void(bool)> done) {
    if (!stores_.configuration.get().boolValue("confirm-close")) {
        // Answered on the main loop all the same, as a dialog would be.
        Glib::signal_idle().connect_once([done = std::move(done)] { done(true); });
        return;
    }
    views::AlertSpec spec;
    spec.style = views::AlertStyle::warning;
    spec.message = message;
    spec.informativeText = detail;
    spec.buttons = {"Close", "Cancel"};
    queueAlert(this, std::move(spec), [done = std::move(done)](const views::AlertAnswer& answer) {
        done(answer.button == 0);
    });
}

void MainWindow::scaleToUIFontSize(Gtk::Widget& view) {
    // Texts already at the factor of their root are left alone.
    views::setTextScale(view, appliedUIFontSize_ / kBaseUIFontSize);
}

void MainWindow::applyUIFontSize() {
    // Once per change of the size, not at every change of the settings: each text is scaled
    // from the size it was made with.
    const double size = stores_.configuration.get().number("ui-font-size");
    if (size == appliedUIFontSize_) return;
    appliedUIFontSize_ = size;
    const double factor = size / kBaseUIFontSize;
    views::setTextScale(sidebarView_, factor);
    views::setTextScale(statusBarView_, factor);
    for (auto& [type, panel] : cachedPanels_) views::setTextScale(*panel, factor);
}

void MainWindow::toolbarContactClicked() {
    const std::string url = KESSA_CONTACT_URL;
    if (url.empty() || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
    openExternally_(url);
}

void MainWindow::portClicked(std::uint16_t port, bool shiftHeld) {
    const std::string url = "http://localhost:" + std::to_string(port);
    if (shiftHeld) {
        openExternally_(url);
        return;
    }
    try {
        bridge_.splitBrowser(url, controller::SplitOrientationDTO::horizontal);
    } catch (const std::exception&) {
        // A failed split leaves the views as they are.
    }
}

void MainWindow::scanPorts() {
    const std::set<std::string>& built = workspaceView_.builtWorkspaces();
    for (const std::string& id : built) {
        // A scan still out for the workspace is not doubled: a slow one would pile up otherwise.
        if (portScansOut_->contains(id)) continue;
        std::vector<std::int32_t> pids = workspaceView_.containers().at(id)->shellPids();
        if (pids.empty()) {
            bridge_.updatePorts(id, {});
            continue;
        }
        portScansOut_->insert(id);
        controller::runInBackground(
            services_->bridge(), [pids] { return controller::scanListeningPorts(pids); },
            [id, out = portScansOut_](controller::CoreBridge& owner, std::vector<std::uint16_t> ports) {
                out->erase(id);
                owner.updatePorts(id, ports);
            });
    }
    // A workspace never shown has no shell: its list is the empty one, stored once, for all of
    // them together. They are found by a walk over the records alone: a lookup of each one's
    // container took milliseconds of every tick at thousands of workspaces.
    std::vector<std::string> idle;
    for (const auto& record : stores_.workspaces.get().records())
        if (!(record.ports && record.ports->empty()) && !built.contains(record.info.id)) idle.push_back(record.info.id);
    bridge_.clearPorts(idle);
}

void MainWindow::saveDefaults() {
    UiDefaults defaults;
    defaults.setInteger(kSidebarDividerKey, sidebarCollapsed_ ? kSidebarWidth : mainSplitView_.get_position());
    if (!defaults.save()) controller::logWarning("cannot save " + UiDefaults::defaultFile().string());
}

}  // namespace kessa::app::shell
