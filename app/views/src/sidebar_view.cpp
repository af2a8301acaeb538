// The sidebar's frame: the header, the avatar strip, the collapse, new workspaces, and the
// stores it follows. Its list, row menu and history are in sidebar_list.cpp, sidebar_row_menu.cpp
// and sidebar_history.cpp.
#include "kessa/app/views/sidebar_view.hpp"

#include <exception>
#include <utility>

#include <giomm/file.h>
#include <gtkmm/dialog.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/key_table.hpp"
#include "kessa/app/views/sidebar_style.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/app/views/widget_tree.hpp"
#include "kessa/base/paths.hpp"
#include "sidebar_parts.hpp"

namespace kessa::app::views {

namespace sidebar_parts {

Gtk::Label* makeLabel(const std::string& text, const Pango::FontDescription& font, ThemeRole role) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    setFont(*label, font);
    paint(*label, role);
    return label;
}

Gtk::Button* makeHeaderButton(std::string_view symbol, std::string_view tooltip, int size) {
    auto* button = makeSymbolButton(symbol, tooltip, 16);
    noKeyboardFocus(*button);
    paint(*button, ThemeRole::secondaryText);
    button->set_size_request(size, size);
    button->set_valign(Gtk::Align::CENTER);
    return button;
}

}  // namespace sidebar_parts

namespace {

using controller::WorkspaceInfoDTO;
using namespace sidebar_parts;

// The first character of the title, upper-cased; an empty title gives an empty text.
std::string initialOf(const std::string& title) {
    const Glib::ustring text(title);
    if (text.empty() || !text.validate()) return title.empty() ? std::string() : title.substr(0, 1);
    return text.substr(0, 1).uppercase().raw();
}

}  // namespace

SidebarView::SidebarView(controller::CoreBridge& bridgeIn, controller::Stores stores)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bridge(bridgeIn),
      stores_(stores),
      menu(std::make_unique<Menu>()) {
    sidebar_style::install();
    paint(*this, ThemeRole::sidebarBackground);
    set_hexpand(false);  // its spacers expand inside it, not the sidebar in the window
    buildHeader();
    buildList();
    buildHistory();
    buildAvatarStrip();
    buildMenu();
    followStores();
}

SidebarView::~SidebarView() {
    *alive = false;
    afterPaint.disconnect();
    changedRowsRefresh.disconnect();
    menu->popover.unparent();
}

void SidebarView::buildHeader() {
    headerView = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    headerView->set_margin_top(4);
    headerView->set_size_request(-1, 44);
    titleLabel = makeLabel("Workspaces", systemFont(14, Pango::Weight::BOLD), ThemeRole::primaryText);
    titleLabel->set_margin_start(12);
    titleLabel->set_ellipsize(Pango::EllipsizeMode::END);
    titleLabel->set_valign(Gtk::Align::CENTER);
    headerView->append(*titleLabel);
    headerView->append(*ViewFactories::makeSpacer());
    auto* pair = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    pair->set_valign(Gtk::Align::CENTER);
    pair->set_margin_end(4);
    auto* collapse = makeHeaderButton("sidebar.left", keyTooltip(KeyCommand::toggleSidebar), 24);
    collapse->signal_clicked().connect([this] { collapseClicked(); });
    pair->append(*collapse);
    auto* openFolder = makeHeaderButton("folder", "Open folder as workspace", 24);
    openFolder->signal_clicked().connect([this] { openFolderClicked(); });
    pair->append(*openFolder);
    headerView->append(*pair);
    auto* add = makeHeaderButton("plus", keyTooltip(KeyCommand::newWorkspace), 24);
    add->set_margin_end(8);
    add->signal_clicked().connect([this] { addWorkspaceClicked(); });
    headerView->append(*add);
    append(*Gtk::make_managed<ClipBin>(*headerView));
}

void SidebarView::buildAvatarStrip() {
    // Hidden while expanded.
    collapsedStack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    collapsedStack->set_margin_top(36);
    collapsedStack->set_halign(Gtk::Align::CENTER);
    collapsedStack->set_size_request(48, -1);
    collapsedStack->set_visible(false);
    append(*collapsedStack);
}

void SidebarView::followStores() {
    const controller::WorkspaceStore& store = stores_.workspaces;
    // The rows follow where the list changed; every list change may be a rename, which the rows
    // in sight show at once, and a change of the history (a close, a clear) or not.
    store.signalListSpliced().connect(sigc::mem_fun(*this, &SidebarView::listSpliced));
    store.signalListChanged().connect(sigc::track_obj(
        [this] {
            reloadWorkspaces();
            std::vector<std::string> closedIds;
            for (const auto& entry : stores_.workspaces.get().closed()) closedIds.push_back(entry.id);
            if (closedIds != historyIds) reloadHistory();
        },
        *this));
    store.signalActiveChanged().connect(sigc::mem_fun(*this, &SidebarView::updateActiveWorkspace));
    // One workspace's panes (its folders) or policy (the queue's has the empty id and no row).
    store.signalPaneLayoutChanged().connect(sigc::mem_fun(*this, &SidebarView::rowChanged));
    stores_.sandboxPolicies.get().signalChanged().connect(sigc::mem_fun(*this, &SidebarView::rowChanged));
    // Notifications are not among them: no row shows anything of them (a workspace's unread
    // count is 0 in every record, and nothing changes it).
    changes_.listen(store.signalSidebarMetadataChanged());
    changes_.listen(stores_.costs.get().signalChanged());  // their figures and scope
}

void SidebarView::reloadWorkspaces() {
    changes_.refreshed();
    if (isCollapsed) {
        rebuildCollapsedView();
        reloadHistory();
        return;
    }
    // Only the rows in sight have widgets; the others are filled in when they come into sight.
    configureBoundRows();
    const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
    markActiveRows(active ? std::optional<std::string>(active->id) : std::nullopt);
}

// Collapsed mode.

void SidebarView::setCollapsed(bool collapsed) {
    isCollapsed = collapsed;
    scrollView->set_visible(!collapsed);
    headerView->set_visible(!collapsed);
    if (collapsed) historyContainer->set_visible(false);
    collapsedStack->set_visible(collapsed);
    if (collapsed) {
        rebuildCollapsedView();
        return;
    }
    // The rows were left as they were while hidden: every item anew, so the rows in sight are
    // made anew (the history and the selection follow with them).
    listSpliced(0, items_->get_n_items(), stores_.workspaces.get().records().size());
}

void SidebarView::collapseClicked() {
    if (onToggleSidebar) onToggleSidebar();
}

void SidebarView::rebuildCollapsedView() {
    removeAllChildren(*collapsedStack);
    auto* expand = makeHeaderButton("sidebar.left", "Expand sidebar", 32);
    expand->set_halign(Gtk::Align::CENTER);
    expand->signal_clicked().connect([this] { collapseClicked(); });
    collapsedStack->append(*expand);
    auto* add = makeHeaderButton("plus", "New workspace", 32);
    add->set_halign(Gtk::Align::CENTER);
    add->signal_clicked().connect([this] { addWorkspaceClicked(); });
    collapsedStack->append(*add);
    int index = 0;
    for (const WorkspaceInfoDTO& workspace : stores_.workspaces.get().list())
        collapsedStack->append(*makeAvatarView(workspace, index++));
}

Gtk::Widget* SidebarView::makeAvatarView(const WorkspaceInfoDTO& workspace, int index) {
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->set_halign(Gtk::Align::CENTER);
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* letter = makeLabel(initialOf(workspace.title), systemFont(14, Pango::Weight::BOLD), ThemeRole::primaryText);
    button->set_child(*letter);
    button->set_has_frame(false);
    noKeyboardFocus(*button);
    setTooltip(*button, workspace.title);
    button->set_size_request(32, 32);
    addClass(*button, sidebar_style::kAvatar);
    const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
    const bool isActive = active && active->id == workspace.id;
    const bool sandboxed = stores_.sandboxPolicies.get().isSandboxed(workspace.id);
    if (isActive) addClass(*button, sidebar_style::kAvatarActive);
    if (sandboxed && !isActive) addClass(*button, sidebar_style::kAvatarSandboxed);
    button->signal_clicked().connect([this, index] { avatarClicked(index); });
    overlay->set_child(*button);
    if (sandboxed) {
        auto* dot = Gtk::make_managed<Gtk::Box>();
        addClass(*dot, sidebar_style::kAvatarDot);
        dot->set_size_request(8, 8);
        dot->set_halign(Gtk::Align::END);
        dot->set_valign(Gtk::Align::END);
        dot->set_margin_end(1);
        dot->set_margin_bottom(1);
        dot->set_can_target(false);
        overlay->add_overlay(*dot);
    }
    return overlay;
}

void SidebarView::avatarClicked(int index) {
    const auto& records = stores_.workspaces.get().records();
    if (index < 0 || index >= static_cast<int>(records.size())) return;
    bridge.selectWorkspace(records[static_cast<std::size_t>(index)].info.id);
}

// New workspaces.

void SidebarView::addWorkspaceClicked() {
    try {
        bridge.createWorkspace("workspace", base::paths::home_or_fallback().string());
    } catch (const std::exception&) {
        // A failed create shows nothing; the list shows what the controller holds.
    }
}

void SidebarView::openFolderClicked() {
    auto open = [this](const std::string& path) {
        const auto file = Gio::File::create_for_path(path);
        whenFolderExists(file->get_path(), [this, file] {
            try {
                bridge.createWorkspace(file->get_basename(), file->get_path());
            } catch (const std::exception&) {
            }
        });
    };
    if (folderChooserOverride) {
        if (auto path = folderChooserOverride()) open(*path);
        return;
    }
    if (menu->chooser) return;  // one chooser at a time
    auto* parent = dynamic_cast<Gtk::Window*>(get_root());
    menu->chooser = parent ? Gtk::FileChooserNative::create("Select a folder to open as a workspace", *parent,
                                                            Gtk::FileChooser::Action::SELECT_FOLDER, "Open", "Cancel")
                           : Gtk::FileChooserNative::create("Select a folder to open as a workspace",
                                                            Gtk::FileChooser::Action::SELECT_FOLDER, "Open", "Cancel");
    menu->chooser->set_modal(false);
    menu->chooser->set_select_multiple(false);
    menu->chooser->signal_response().connect(
        [this, open, alive = std::weak_ptr<bool>(alive)](int response) {
            const auto flag = alive.lock();
            if (!flag || !*flag) return;
            auto chooser = std::move(menu->chooser);
            if (response != static_cast<int>(Gtk::ResponseType::ACCEPT) || !chooser) return;
            if (auto file = chooser->get_file(); file && !file->get_path().empty()) open(file->get_path());
        });
    menu->chooser->show();
}

void SidebarView::whenFolderExists(const std::string& path, std::function<void()> open) {
    // The chooser hands back a typed path as it is, and a shell cannot start in a folder that is
    // not there: it would start in the home folder, which the workspace would then take for its
    // own, and a sandbox for its root. So the folder is looked up first, off the main loop.
    const auto file = Gio::File::create_for_path(path);
    file->query_info_async(
        [this, file, path, open = std::move(open), alive = std::weak_ptr<bool>(alive)](
            Glib::RefPtr<Gio::AsyncResult>& result) {
            const auto flag = alive.lock();
            if (!flag || !*flag) return;
            bool folder = false;
            try {
                folder = file->query_info_finish(result)->get_file_type() == Gio::FileType::DIRECTORY;
            } catch (const Glib::Error&) {
                // Not there, or not ours to look at: either way no folder to open.
            }
            if (folder) {
                open();
                return;
            }
            AlertSpec spec;
            spec.message = "Folder not found";
            spec.informativeText = path + " does not exist or is not a folder. No workspace was opened.";
            runAlert(dynamic_cast<Gtk::Window*>(get_root()), std::move(spec), {});
        },
        G_FILE_ATTRIBUTE_STANDARD_TYPE);
}

}  // namespace kessa::app::views
