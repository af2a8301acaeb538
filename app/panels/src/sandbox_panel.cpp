/*
 * Builds the sandbox settings panel and carries its edits to the active workspace's policy. The
 * constructor builds the widgets first, then fills them through reload(), which runs again when
 * the workspace or policy stores signal a change. Edits go the other way: a control's handler
 * notes the policy as it was, calls the bridge, and asks whether to restart the shells; any answer
 * but a restart puts the old policy back. Plan and layer texts come later than the rest, the layer
 * from a background read. Callbacks that can outlive the panel check alive_ before touching it.
 */
#include "kessa/app/panels/sandbox_panel.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <unistd.h>

#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/sandbox_notice.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "kessa/sandbox/plan_summary.hpp"

namespace kessa::app::panels {
namespace {

using PanelKit::Tone;
using controller::EnforcementLevelDTO;
namespace Kit = PanelKit;

// In the order of the level enumeration, which is also the drop-down's order.
struct LevelLook {
    EnforcementLevelDTO level;
    const char* title;
    // The word handed to sandboxSetEnforcement; the title is for display.
    const char* sent;
};
// Indexed three ways that must agree: by the drop-down's position, by the enumeration's value in
// restorePolicy(), and by the order in which setupViews() adds the titles. A level added in the
// middle has to move in the enumeration too.
constexpr std::array<LevelLook, 3> kLevels{{
    {EnforcementLevelDTO::permissive, "Permissive", "permissive"},
    {EnforcementLevelDTO::enforcing, "Enforcing", "enforcing"},
    {EnforcementLevelDTO::strict, "Strict", "strict"},
}};

// In the order of SandboxPanel::PathList.
struct ListLook {
    const char* title;
    const char* message;  // the folder chooser's
};
// The index is PathList's value, so entry 1 gives both the title of the read-write section and the
// message of its chooser.
constexpr std::array<ListLook, 3> kLists{{
    {"Read-Only Paths", "Select folder for read-only access"},
    {"Read-Write Paths", "Select folder for read-write access"},
    {"Denied Paths", "Select folder to deny access"},
}};

constexpr int kPathRowHeight = 20;
// Room for about four rows (80 / 20), less what the frame's border takes; longer lists scroll.
constexpr int kPathListHeight = 80;

// The launcher that confines a workspace's shells is missing: they do not start at all rather
// than run unconfined.
constexpr const char* kNoLauncherWarning = "kessa-sandbox-exec not found \u2014 new shells here will not start";

// A confined root process keeps no capability, so it cannot map root into a user namespace of its
// own: codex's own sandbox (bubblewrap) fails there, and every command codex runs with it.
constexpr const char* kNestedSandboxNote =
    "Running as root: codex's own sandbox cannot start inside this one. Run codex with "
    "--sandbox danger-full-access (-s danger-full-access): this sandbox confines it.";

// The rule every plan follows, said once above it.
constexpr const char* kKeptApartRule =
    "Outside the root and the read-write paths you added, the sandbox sees your files as they are and "
    "keeps whatever it writes there as its own; of the agents' folders only their state reaches yours, and of what "
    "they keep per project only this workspace's.";
// Which repositories it shares with the home, and what of them.
constexpr const char* kRepositoriesRule =
    "The git repositories in the root and the read-write paths are shared with your home, but what your git runs "
    "from them (settings, hooks) stays read-only, and one the sandbox makes there has its hooks and program "
    "settings moved aside when it ends.";

// Holds its child at a fixed height. A path list asks for the height of all its rows; here it
// gets the section's height and scrolls inside it.
class FixedHeight : public Gtk::Widget {
public:
    // The name given to ObjectBase registers a GType of its own for this class. The child is taken
    // with set_parent, so this widget has to unparent it itself; no container does it.
    FixedHeight(Gtk::Widget& child, int height) : Glib::ObjectBase("KessaFixedHeight"), child_(&child), height_(height) {
        child.set_parent(*this);
        // GTK finalises a widget before gtkmm runs its destructor: the child goes when it is disposed.
        signal_destroy().connect([this] { dropChild(); });
    }
    ~FixedHeight() override { dropChild(); }

protected:
    // Neither side depends on the other, so GTK measures without passing a width for the height or
    // the reverse.
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        // -1 tells GTK there is no baseline; the child may overwrite it in the horizontal case.
        minimumBaseline = naturalBaseline = -1;
        minimum = natural = height_;
        // The width is the child's own wish. The height never asks the child, which is what keeps
        // a list of 50 rows at 80 pixels instead of 1000.
        if (orientation == Gtk::Orientation::HORIZONTAL && child_)
            child_->measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    }
    void size_allocate_vfunc(int width, int height, int baseline) override {
        // The child gets the whole area from the top left corner, and so scrolls within the fixed
        // height.
        if (child_) child_->size_allocate({0, 0, width, height}, baseline);
    }

private:
    // Runs on disposal and again from the destructor. Clearing the pointer makes the second call
    // do nothing, and makes the measure and allocate overrides skip a child that is gone.
    void dropChild() {
        if (child_) child_->unparent();
        child_ = nullptr;
    }
    Gtk::Widget* child_;
    const int height_;
};

// Amber for a failure, the ordinary text colour otherwise.
void setErrorTone(Gtk::Label& label, bool error) {
    const std::string amber(views::KessaTheme::cssClass(Tone::amber)), plain(views::KessaTheme::cssClass(Tone::primaryText));
    label.remove_css_class(error ? plain : amber);
    label.add_css_class(error ? amber : plain);
}

// A wrapped note of the panel's width.
Gtk::Label* makeNote(std::string_view text, Tone tone) {
    auto* note = Kit::makeLabel(text, 11, tone);
    note->set_wrap(true);
    note->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    note->set_xalign(0);
    note->set_margin_top(4);
    note->set_margin_start(12);
    note->set_margin_end(12);
    return note;
}

// The layer's paths are real paths: below the home's real path they are "~/..." too, where the
// home is reached through a link.
std::string tilde(const oversight::SandboxLayer& layer, const std::filesystem::path& path) {
    const std::string shown = base::paths::tilde_path(path);
    if (shown != path.string() || layer.home.empty()) return shown;
    const std::filesystem::path below = path.lexically_relative(layer.home);
    // An empty result means the two paths have no relation, and a leading ".." that the path lies
    // outside the home: /data/v/x against /data/u gives "../v/x". Both keep the full path.
    if (below.empty() || *below.begin() == "..") return shown;
    return below == "." ? "~" : "~/" + below.string();
}

std::string replacedLines(const oversight::SandboxLayer& layer) {
    if (layer.replaced.empty()) return "Files of yours it replaced: none";
    std::string text = "Files of yours it replaced, newest last (the earlier copy kept):";
    for (const auto& file : layer.replaced) text += "\n" + tilde(layer, file.real) + " \u2192 " + tilde(layer, file.kept);
    // Counts the copies not listed above: earlier = 5 gives "and 5 more", and with moreEarlier set
    // "and more than 5 more", the number then being a lower bound.
    if (layer.earlier > 0 || layer.moreEarlier)
        text += "\nand " + std::string(layer.moreEarlier ? "more than " : "") + std::to_string(layer.earlier) + " more";
    return text;
}

// A line per login that now holds another account, naming the newest earlier copy of another.
std::string accountWarnings(const oversight::SandboxLayer& layer) {
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> warned;  // real, kept
    // The list is newest last, so going backwards meets the newest copy of a file first, and the
    // none_of check then drops the older ones of the same file.
    for (auto file = layer.replaced.rbegin(); file != layer.replaced.rend(); ++file) {
        if (!file->otherAccount) continue;
        if (std::none_of(warned.begin(), warned.end(), [&](const auto& w) { return w.first == file->real; }))
            warned.emplace_back(file->real, file->kept);
    }
    std::string text;
    // Reversed again, so the lines read oldest to newest like the list of replaced files. For
    // copies A/a1, B/b1, A/a2, all of another account, warned holds A/a2 and B/b1, and the text
    // names B first, then A with a2.
    for (auto w = warned.rbegin(); w != warned.rend(); ++w)
        text += (text.empty() ? "" : "\n") + tilde(layer, w->first) +
                " now holds another account's login (the earlier one is kept at " + tilde(layer, w->second) + ")";
    return text;
}

// Returns a reference into the given policy, so the policy must outlive its use. The denied case
// leaves the switch and takes the final return, which also gives every path through the function a
// value.
const std::vector<std::string>& listOf(const SandboxInfoDTO& policy, SandboxPanel::PathList list) {
    switch (list) {
    case SandboxPanel::PathList::readOnly: return policy.readOnlyPaths;
    case SandboxPanel::PathList::readWrite: return policy.readWritePaths;
    case SandboxPanel::PathList::denied: break;
    }
    return policy.deniedPaths;
}

}  // namespace

SandboxPanel::SandboxPanel(const PanelContext& context)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bridge_(context.bridge),
      workspaces_(context.stores.workspaces),
      sandboxPolicies_(context.stores.sandboxPolicies),
      alert_(context.alert) {
    // Must come before reload() and the signal connections, since those work on the widgets and on
    // the models it creates.
    setupViews();
    reload();
    changes_.listen(workspaces_.signalActiveChanged());
    changes_.listen(workspaces_.signalListChanged());
    // A workspace's policy only, not the queue's (the empty id).
    for (auto signal : {sandboxPolicies_.signalChanged(), sandboxPolicies_.signalPlanChanged()})
        signal.connect(sigc::track_obj(
            [this](const std::string& id) {
                if (!id.empty()) changes_.changed();
            },
            changes_));
    // What the launcher applies depends on the disk too (the home's entries, sockets): asked anew
    // each time the panel is shown.
    signal_map().connect([this] {
        if (const auto workspace = activeWorkspace()) bridge_.refreshSandboxPlan(workspace->id);
    });
}

SandboxPanel::~SandboxPanel() = default;

// A copy rather than the store's pointer: handlers go on using it after bridge calls that may
// change the store.
std::optional<WorkspaceInfoDTO> SandboxPanel::activeWorkspace() const {
    const WorkspaceInfoDTO* active = workspaces_.activeWorkspace();
    return active ? std::optional(*active) : std::nullopt;
}

// Also a copy, because the handlers keep it as the state to go back to while the bridge alters the
// stored policy. No value means that the workspace has no policy.
std::optional<SandboxInfoDTO> SandboxPanel::policyOf(const std::string& workspaceId) const {
    const SandboxInfoDTO* policy = sandboxPolicies_.find(workspaceId);
    return policy ? std::optional(*policy) : std::nullopt;
}

// Builds the sections from top to bottom with the warnings hidden, and connects the controls'
// handlers last, so that nothing set during construction counts as an edit.
void SandboxPanel::setupViews() {
    Kit::installStyle();
    add_css_class(std::string(views::KessaTheme::cssClass(Tone::sidebarBackground)));
    // The content scrolls when the slot is shorter than it.
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // No sideways scrolling: the long labels wrap to the panel's width instead.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(false);
    scroller->set_vexpand(true);
    auto& content = *Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    content.set_margin_bottom(20);
    auto* title = Kit::makeTitle("Sandbox");
    title->set_margin_top(12);
    title->set_margin_start(12);
    content.append(*title);

    enableSwitch_ = Gtk::make_managed<Gtk::Switch>();
    addRow(content, "Enabled:", *enableSwitch_);
    launcherWarning_ = Kit::makeLabel(kNoLauncherWarning, 11, Tone::amber);
    launcherWarning_->set_wrap(true);
    launcherWarning_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    launcherWarning_->set_xalign(0);
    launcherWarning_->set_margin_top(4);
    launcherWarning_->set_margin_start(12);
    launcherWarning_->set_margin_end(12);
    // reload() decides whether this and the other warnings below are shown.
    launcherWarning_->set_visible(false);
    content.append(*launcherWarning_);
    shellsNotice_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    shellsNotice_->set_margin_top(4);
    shellsNotice_->set_margin_start(12);
    shellsNotice_->set_margin_end(12);
    shellsNoticeText_ = Kit::makeLabel("", 11, Tone::amber);
    shellsNoticeText_->set_wrap(true);
    shellsNoticeText_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    shellsNoticeText_->set_xalign(0);
    shellsNoticeText_->set_hexpand(true);
    shellsNotice_->append(*shellsNoticeText_);
    restartButton_ = Kit::makeHeaderButton("Restart");
    restartButton_->set_valign(Gtk::Align::CENTER);
    shellsNotice_->append(*restartButton_);
    shellsNotice_->set_visible(false);
    content.append(*shellsNotice_);
    missingWarning_ = Kit::makeLabel("", 11, Tone::amber);
    missingWarning_->set_wrap(true);
    missingWarning_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    missingWarning_->set_xalign(0);
    missingWarning_->set_margin_top(4);
    missingWarning_->set_margin_start(12);
    missingWarning_->set_margin_end(12);
    missingWarning_->set_visible(false);
    content.append(*missingWarning_);
    nestedNote_ = Kit::makeLabel(kNestedSandboxNote, 11, Tone::amber);
    nestedNote_->set_wrap(true);
    nestedNote_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    nestedNote_->set_xalign(0);
    nestedNote_->set_margin_top(4);
    nestedNote_->set_margin_start(12);
    nestedNote_->set_margin_end(12);
    nestedNote_->set_visible(false);
    content.append(*nestedNote_);
    std::vector<Glib::ustring> levels;
    // Added in the order of kLevels, so that the selected position can index that table directly.
    for (const auto& look : kLevels) levels.emplace_back(look.title);
    enforcementPopup_ = Gtk::make_managed<Gtk::DropDown>(levels);
    addRow(content, "Enforcement:", *enforcementPopup_);
    networkSwitch_ = Gtk::make_managed<Gtk::Switch>();
    addRow(content, "Network:", *networkSwitch_);
    addPathSection(content, kLists[0].title, PathList::readOnly);
    addPathSection(content, kLists[1].title, PathList::readWrite);
    addPathSection(content, kLists[2].title, PathList::denied);
    // No Add button here: the entries are worked out in reload(), not chosen by the user, and this
    // section's add member must not be used.
    addSection(content, "Always Protected", kept_, false);
    addCaption(content, "What the Sandbox Applies");
    for (const char* text : {kKeptApartRule, kRepositoriesRule}) {
        auto* rule = Kit::makeLabel(text, 11, Tone::secondaryText);
        rule->set_wrap(true);
        rule->set_xalign(0);
        rule->set_margin_start(12);
        rule->set_margin_end(12);
        content.append(*rule);
    }
    planText_ = Kit::makeLabel("", 11, Tone::primaryText);
    planText_->set_wrap(true);
    planText_->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    planText_->set_xalign(0);
    planText_->set_selectable(true);
    planText_->set_name("sandbox-plan");
    planText_->set_margin_top(4);
    planText_->set_margin_start(12);
    planText_->set_margin_end(12);
    content.append(*planText_);
    addCaption(content, "Kept Apart");
    keptText_ = makeNote("", Tone::primaryText);
    keptText_->set_selectable(true);
    keptText_->set_name("sandbox-kept-apart");
    content.append(*keptText_);
    replacedText_ = makeNote("", Tone::primaryText);
    replacedText_->set_selectable(true);
    replacedText_->set_name("sandbox-replaced");
    content.append(*replacedText_);
    accountWarning_ = makeNote("", Tone::amber);
    accountWarning_->set_name("sandbox-account-warning");
    accountWarning_->set_visible(false);
    content.append(*accountWarning_);
    // No layer has been read yet, so this puts in the starting text and hides the list of replaced
    // files.
    showLayer();
    scroller->set_child(content);
    append(*scroller);

    // These three connections are kept so that blockControls() can silence them while reload()
    // sets the values. The button clicks below need no such handle, as reload() never causes one.
    enableChanged_ = enableSwitch_->property_active().signal_changed().connect([this] { enableChanged(); });
    enforcementChanged_ =
        enforcementPopup_->property_selected().signal_changed().connect([this] { enforcementChanged(); });
    networkChanged_ = networkSwitch_->property_active().signal_changed().connect([this] { networkChanged(); });
    lists_[index(PathList::readOnly)].add->signal_clicked().connect([this] { addRoPath(); });
    lists_[index(PathList::readWrite)].add->signal_clicked().connect([this] { addRwPath(); });
    lists_[index(PathList::denied)].add->signal_clicked().connect([this] { addDeniedPath(); });
    restartButton_->signal_clicked().connect([this] { restartClicked(); });
}

void SandboxPanel::addRow(Gtk::Box& content, std::string_view text, Gtk::Widget& control) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->set_margin_top(8);
    row->set_margin_start(12);
    row->set_margin_end(12);
    auto* label = Kit::makeLabel(text, 11, Tone::secondaryText);
    // A fixed label width with right-aligned text lines the controls up in one column across the
    // rows.
    label->set_size_request(100, -1);
    label->set_xalign(1);
    row->append(*label);
    control.set_valign(Gtk::Align::CENTER);
    control.set_halign(Gtk::Align::START);
    row->append(control);
    content.append(*row);
}

void SandboxPanel::addPathSection(Gtk::Box& content, std::string_view title, PathList list) {
    addSection(content, title, lists_[index(list)], true);
}

// Hands back the heading's row so that addSection() can put its Add button there.
Gtk::Box& SandboxPanel::addCaption(Gtk::Box& content, std::string_view title) {
    auto* divider = views::ViewFactories::makeDivider();
    divider->set_margin_top(12);
    divider->set_margin_start(12);
    divider->set_margin_end(12);
    content.append(*divider);

    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    head->set_margin_top(8);
    head->set_margin_start(12);
    head->set_margin_end(12);
    auto* caption = Gtk::make_managed<Gtk::Label>(std::string(title));
    views::setFont(*caption, views::systemFont(11, Pango::Weight::BOLD));
    caption->add_css_class(std::string(views::KessaTheme::cssClass(Tone::secondaryText)));
    // The caption takes the spare width, which pushes anything appended after it to the right end.
    caption->set_hexpand(true);
    caption->set_halign(Gtk::Align::START);
    caption->set_valign(Gtk::Align::CENTER);
    head->append(*caption);
    content.append(*head);
    return *head;
}

// Fills in the section's model, view and, where asked, Add button. The row callback holds the
// section by reference, so the section must live as long as its list view; the callers pass
// members of the panel.
void SandboxPanel::addSection(Gtk::Box& content, std::string_view title, Section& section, bool withAdd) {
    Gtk::Box& head = addCaption(content, title);
    if (withAdd) {
        section.add = Kit::makeHeaderButton("Add\u2026");
        head.append(*section.add);
    }

    // The model carries only a number of rows. The text comes from section.paths when a row is
    // bound, so the paths have to be replaced before the model is reset.
    section.model = IndexListModel::create();
    section.view = Gtk::make_managed<RowList>(
        section.model, kPathRowHeight,
        [] {
            auto* label = Kit::makeLabel("", 11, Tone::primaryText);
            // Shortened in the middle, so that both the start of a path and its last folder stay
            // readable.
            label->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
            label->set_xalign(0);
            label->set_margin_start(4);
            label->set_margin_end(4);
            label->set_name("sandbox-path");
            return label;
        },
        [&section](Gtk::Widget& row, guint position) {
            // A position past the end leaves the row's text alone instead of reading beyond the
            // vector.
            if (position < section.paths.size()) static_cast<Gtk::Label&>(row).set_text(section.paths[position]);
        });
    auto* frame = Gtk::make_managed<Gtk::Frame>();
    frame->set_child(*section.view);
    auto* holder = Gtk::make_managed<FixedHeight>(*frame, kPathListHeight);
    holder->set_margin_top(4);
    holder->set_margin_start(12);
    holder->set_margin_end(12);
    content.append(*holder);
}

// Without this, setting a switch from the stored policy would run its handler as if the user had
// flipped it: a bridge call and a restart question for every refresh that changes a value.
void SandboxPanel::blockControls(bool blocked) {
    for (auto* connection : {&enableChanged_, &enforcementChanged_, &networkChanged_}) {
        if (blocked)
            connection->block();
        else
            connection->unblock();
    }
}

// Redraws everything from the stores, keeping no edits of its own, so it can be called at any time
// after setupViews().
void SandboxPanel::reload() {
    changes_.refreshed();
    const auto workspace = activeWorkspace();
    // Without a workspace nothing can be edited: the controls wait, showing what they showed.
    for (Gtk::Widget* control : {static_cast<Gtk::Widget*>(enableSwitch_), static_cast<Gtk::Widget*>(lists_[0].add),
                                 static_cast<Gtk::Widget*>(lists_[1].add), static_cast<Gtk::Widget*>(lists_[2].add)})
        control->set_sensitive(workspace.has_value());
    if (!workspace) {
        enforcementPopup_->set_sensitive(false);
        networkSwitch_->set_sensitive(false);
        return;
    }
    // A snapshot for the whole refresh; the controls, the lists and the layer's root below are all
    // taken from it.
    sandboxInfo_ = policyOf(workspace->id);
    blockControls(true);
    // A workspace without a policy shows as off, with no network and the first level selected.
    enableSwitch_->set_active(sandboxInfo_ && sandboxInfo_->enabled);
    networkSwitch_->set_active(sandboxInfo_ && sandboxInfo_->allowNetwork);
    // The enumeration's value is the drop-down position, so enforcing, the second level, selects
    // position 1.
    enforcementPopup_->set_selected(sandboxInfo_ ? static_cast<guint>(sandboxInfo_->enforcement) : 0);
    blockControls(false);
    const bool on = enableSwitch_->get_active();
    // Level and network can be changed only while the sandbox is on; the path lists stay editable
    // either way.
    enforcementPopup_->set_sensitive(on);
    networkSwitch_->set_sensitive(on);
    // Searched for on each refresh, so a launcher installed meanwhile clears the warning at the
    // next one.
    launcherWarning_->set_visible(on && !core::find_sandbox_launcher(bridge_.sandboxLauncherSearch()));
    const auto notice = views::sandboxShellsNotice(sandboxPolicies_.isSandboxed(workspace->id),
                                                   sandboxPolicies_.shells(workspace->id));
    if (notice) shellsNoticeText_->set_text(*notice);
    shellsNotice_->set_visible(notice.has_value());
    const auto& missing = sandboxPolicies_.missingProtections();
    std::string missingText = "Not confined on this system:";
    for (const auto& line : missing) missingText += "\n\u2022 " + line;
    missingWarning_->set_text(missingText);
    missingWarning_->set_visible(on && !missing.empty());
    nestedNote_->set_visible(on && ::geteuid() == 0);
    for (std::size_t i = 0; i < lists_.size(); ++i) {
        Section& section = lists_[i];
        // Paths first, then the model: the reset makes the view bind its rows again, and these
        // read section.paths.
        section.paths = sandboxInfo_ ? listOf(*sandboxInfo_, static_cast<PathList>(i)) : std::vector<std::string>{};
        section.model->reset(static_cast<guint>(section.paths.size()));
    }
    // Emptied first and filled only for an enabled policy, so switching the sandbox off clears the
    // list.
    kept_.paths.clear();
    if (sandboxInfo_ && sandboxInfo_->enabled)
        for (const auto& kept : oversight::protectedPaths(*sandboxInfo_, bridge_.sandboxLauncherSearch()))
            kept_.paths.push_back(base::paths::tilde_path(kept.path) +
                                  (kept.access == oversight::ProtectedPath::Access::none ? " (no access)" : " (read-only)"));
    kept_.model->reset(static_cast<guint>(kept_.paths.size()));
    showPlan(workspace->id, on);
    // Measured whether the sandbox is on or off, as a layer may remain from earlier. Without a
    // policy the workspace's own folder stands for the root.
    measureLayer(sandboxInfo_ ? sandboxInfo_->rootDir : workspace->cwd);
}

// Shows one of four texts: off, the plan's lines, the launcher's error, or a waiting text. The
// answer arrives through signalPlanChanged, which leads to a refresh and back here.
void SandboxPanel::showPlan(const std::string& workspaceId, bool on) {
    if (!on) {
        planText_->set_text("Nothing: the sandbox is off.");
        setErrorTone(*planText_, false);
        return;
    }
    // A policy restored with the workspace was never planned: asked now, shown once it is back.
    if (!sandboxPolicies_.plan(workspaceId)) bridge_.refreshSandboxPlan(workspaceId);
    // Looked up after the request above, so that any state the request has already stored is the
    // one shown. It may still be null.
    const controller::SandboxPlanState* plan = sandboxPolicies_.plan(workspaceId);
    std::string text;
    if (plan && plan->summary) {
        for (const auto& line : sandbox::summary_lines(*plan->summary)) text += (text.empty() ? "" : "\n") + line;
    } else if (plan && !plan->error.empty()) {
        text = "kessa-sandbox-exec gave no plan: " + plan->error;
    } else {
        text = "Asking kessa-sandbox-exec what it applies\u2026";
    }
    planText_->set_text(text);
    setErrorTone(*planText_, plan && !plan->error.empty());
}

// Starts a background read of the root's layer, or notes that another is wanted. For the same root
// the old figures stay on screen until the new ones arrive; for a new root they are dropped at
// once, as they belong to another folder.
void SandboxPanel::measureLayer(const std::string& root) {
    if (root != layerRoot_) {
        layerRoot_ = root;
        layer_.reset();
        showLayer();
    }
    // One read at a time: an agent may have filled the layer, and each read walks it anew.
    if (layerReading_) {
        // A flag and not a count: three requests during one read lead to a single further read,
        // which sees the latest state anyway.
        layerAgain_ = true;
        return;
    }
    if (root.empty()) return;
    layerReading_ = true;
    // The first function gets copies of all it needs and does not touch the panel; the second
    // updates the panel's members and labels with the result.
    controller::runInBackground(
        alive_,
        [state = base::paths::state_dir(), root, home = base::paths::home_dir().value_or(std::filesystem::path())] {
            return oversight::read_sandbox_layer(state, root, home);
        },
        [this, root](Kit::Liveness&, oversight::SandboxLayer layer) {
            // Cleared before the follow-up below, which would otherwise find a read still running
            // and only set the flag again.
            layerReading_ = false;
            // The root may have changed meanwhile. If A is being read when the panel moves to B,
            // A's result is discarded here and the follow-up reads B.
            if (root == layerRoot_) {
                layer_ = std::move(layer);
                ++layerReads_;
                showLayer();
            }
            // The flag is cleared as it is tested, so one request causes one repeat. An empty root
            // ends the chain, since measureLayer() returns before starting a read.
            if (std::exchange(layerAgain_, false)) measureLayer(layerRoot_);
        });
}

// Without a layer the root tells the two cases apart: none means there is nothing to measure,
// otherwise a read is on its way.
void SandboxPanel::showLayer() {
    if (!layer_) {
        keptText_->set_text(layerRoot_.empty() ? "Nothing kept apart: no folder to confine." : "Measuring\u2026");
        replacedText_->set_visible(false);
        accountWarning_->set_visible(false);
        return;
    }
    keptText_->set_text("Folder: " + tilde(*layer_, layer_->folder) + "\nSize: " + oversight::size_text(layer_->size));
    replacedText_->set_text(replacedLines(*layer_));
    replacedText_->set_visible(true);
    const std::string warnings = accountWarnings(*layer_);
    accountWarning_->set_text(warnings);
    accountWarning_->set_visible(!warnings.empty());
}

void SandboxPanel::enableChanged() {
    const auto workspace = activeWorkspace();
    if (!workspace) return;
    // Taken before the bridge call, which changes the policy that a declined restart has to bring
    // back.
    auto before = policyOf(workspace->id);
    if (enableSwitch_->get_active())
        bridge_.sandboxEnable(workspace->id);
    else
        bridge_.sandboxDisable(workspace->id);
    // The other controls and sections depend on whether the sandbox is on, so they are refreshed
    // before the question appears.
    reload();
    promptRespawn(*workspace, std::move(before));
}

void SandboxPanel::enforcementChanged() {
    const auto workspace = activeWorkspace();
    const guint selected = enforcementPopup_->get_selected();
    // With nothing selected GTK reports the largest guint, which this range check also turns away
    // before the table is indexed.
    if (!workspace || selected >= kLevels.size()) return;
    auto before = policyOf(workspace->id);
    bridge_.sandboxSetEnforcement(workspace->id, kLevels[selected].sent);
    promptRespawn(*workspace, std::move(before));
}

void SandboxPanel::networkChanged() {
    const auto workspace = activeWorkspace();
    if (!workspace) return;
    auto before = policyOf(workspace->id);
    bridge_.sandboxSetNetwork(workspace->id, networkSwitch_->get_active());
    promptRespawn(*workspace, std::move(before));
}

void SandboxPanel::restartClicked() {
    const auto workspace = activeWorkspace();
    // The current policy serves as the one to go back to, so declining here leaves the settings as
    // they were when the button was pressed.
    if (workspace) promptRespawn(*workspace, policyOf(workspace->id));
}

void SandboxPanel::addRoPath() { addPathViaOpenPanel(PathList::readOnly); }

void SandboxPanel::addRwPath() { addPathViaOpenPanel(PathList::readWrite); }

void SandboxPanel::addDeniedPath() { addPathViaOpenPanel(PathList::denied); }

// Asks for a folder and adds it to the list. A set folderChooserOverride answers at once in place
// of the dialog, and no value from it means nothing was chosen.
void SandboxPanel::addPathViaOpenPanel(PathList list) {
    const auto workspace = activeWorkspace();
    if (!workspace) return;
    const char* message = kLists[index(list)].message;
    if (folderChooserOverride) {
        if (auto path = folderChooserOverride(message)) addPath(workspace->id, list, *path);
        return;
    }
    auto* parent = Kit::windowOf(*this);
    auto chooser = parent ? Gtk::FileChooserNative::create(message, *parent, Gtk::FileChooser::Action::SELECT_FOLDER)
                          : Gtk::FileChooserNative::create(message, Gtk::FileChooser::Action::SELECT_FOLDER);
    chooser->set_modal(true);
    chooser->set_select_multiple(false);
    // The chooser keeps itself alive through its handler until it answers; the path goes to the
    // workspace that was active when "Add…" was pressed.
    chooser->signal_response().connect([this, chooser, list, id = workspace->id,
                                        weak = std::weak_ptr<Kit::Liveness>(alive_)](int response) mutable {
        // Moving the pointer out of the handler breaks the cycle between chooser and handler; keep
        // holds the chooser until this call returns. It comes before the checks so that a
        // cancelled dialog is released too.
        auto keep = std::move(chooser);
        if (!weak.lock() || response != GTK_RESPONSE_ACCEPT) return;
        // The path is empty for a place that has no local path, and such a choice is ignored.
        if (auto file = keep->get_file(); file && !file->get_path().empty()) addPath(id, list, file->get_path());
    });
    chooser->show();
}

// Takes the workspace's id because another workspace may be active by the time a folder is chosen.
// The last argument of sandboxAllowPath tells read-write from read-only.
void SandboxPanel::addPath(const std::string& workspaceId, PathList list, const std::string& path) {
    // Appended as chosen, duplicates included; a path changes no running shell, so no restart.
    if (list == PathList::denied)
        bridge_.sandboxDenyPath(workspaceId, path);
    else
        bridge_.sandboxAllowPath(workspaceId, path, list == PathList::readWrite);
    reload();
}

// Asked after the policy has already changed: "Restart" brings the shells in line with it, and any
// other answer brings the policy back in line with the shells.
void SandboxPanel::promptRespawn(const WorkspaceInfoDTO& workspace, std::optional<SandboxInfoDTO> before) {
    views::AlertSpec spec{views::AlertStyle::informational, "Sandbox settings changed",
                          "Restart this workspace to apply the new sandbox settings? All terminals will be closed "
                          "\u2014 " + std::string(views::kRespawnLosses),
                          {"Restart", "Cancel"}, {}};
    // The answer may come much later, so the callback holds the id and its own copy of the old
    // policy, not references to the caller's objects.
    runPanelAlert(alert_, Kit::windowOf(*this), std::move(spec),
                  [this, id = workspace.id, before = std::move(before),
                   weak = std::weak_ptr<Kit::Liveness>(alive_)](const views::AlertAnswer& answer) {
                      if (!weak.lock()) return;
                      // Whatever happened while the question was open: the workspace as it is now.
                      if (!workspaces_.find(id)) return;
                      // Compared with the button's title, so this text and the one in the spec
                      // must stay the same; otherwise a restart would be taken for a refusal.
                      if (answer.buttonTitle != "Restart") {
                          // The running shells keep the confinement they started with: the policy
                          // goes back to it, so that the panel, the sidebar and the control
                          // socket never show a sandbox that is not in force.
                          restorePolicy(id, before);
                          reload();
                          return;
                      }
                      // The same workspace, its panes and pages kept: only its shells start
                      // again, under the policy it has now.
                      bridge_.restartWorkspaceShells(id);
                  });
}

// Goes back by issuing the ordinary bridge calls again rather than writing the old policy in one
// piece. Having had no policy and having had a disabled one are treated alike: the sandbox is
// switched off.
void SandboxPanel::restorePolicy(const std::string& workspaceId, const std::optional<SandboxInfoDTO>& before) {
    const auto now = policyOf(workspaceId);
    if (!before || !before->enabled) {
        if (now) bridge_.sandboxDisable(workspaceId);
        return;
    }
    if (!now || !now->enabled) bridge_.sandboxEnable(workspaceId);
    bridge_.sandboxSetEnforcement(workspaceId, kLevels[static_cast<std::size_t>(before->enforcement)].sent);
    bridge_.sandboxSetNetwork(workspaceId, before->allowNetwork);
    // The path lists only grow: the ones the policy had beyond the default lists go back on.
    const auto fresh = policyOf(workspaceId);
    for (std::size_t i = 0; fresh && i < lists_.size(); ++i) {
        const auto list = static_cast<PathList>(i);
        const auto& had = listOf(*before, list);
        const auto& has = listOf(*fresh, list);
        // Paths are added only where the present list is the beginning of the old one; a longer or
        // differing list is left alone. The size test has to come first, as std::equal would
        // otherwise read past the end of the old list.
        if (has.size() > had.size() || !std::equal(has.begin(), has.end(), had.begin())) continue;
        // Starts after the paths already there: with a, b, c before and a, b now, only c is added,
        // in its old place. Equal lists add nothing.
        for (auto path = had.begin() + static_cast<std::ptrdiff_t>(has.size()); path != had.end(); ++path) {
            if (list == PathList::denied)
                bridge_.sandboxDenyPath(workspaceId, *path);
            else
                bridge_.sandboxAllowPath(workspaceId, *path, list == PathList::readWrite);
        }
    }
}

}  // namespace kessa::app::panels
