#pragma once
// SandboxPanel ("Sandbox"): the active workspace's sandbox policy, edited in place. Switches for
// the sandbox and the network, the enforcement level, and the read-only, read-write and denied
// path lists with "Add…" each. A switch or level change asks to restart the workspace, since
// running shells keep the confinement they started with; while any running shell is not under
// the policy shown, a notice under "Enabled:" says so and offers "Restart". Below the lists, what
// no policy opens ("Always Protected") and what the launcher's own plan applies ("What the Sandbox
// Applies", asked of it each time the panel is shown); under "Enabled:", what this system cannot
// confine. Last, where the sandbox keeps its writes apart ("Kept Apart"): its own folder and how
// large it is, the user's files it replaced with where each earlier copy is, and a warning for a
// login that now holds another account; read on a worker each time the panel reloads.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/oversight/sandbox_layer.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/app/panels/row_list.hpp"

namespace Gtk {
class Button;
class DropDown;
class Label;
class Switch;
}  // namespace Gtk

namespace kessa::app::controller {
class SandboxPolicies;
class WorkspaceStore;
}  // namespace kessa::app::controller

namespace kessa::app::panels {

using controller::SandboxInfoDTO;
using controller::WorkspaceInfoDTO;

class SandboxPanel : public Gtk::Box, public ReloadablePanel {
public:
    // The three path lists, in the order the panel shows them.
    enum class PathList { readOnly, readWrite, denied };

    explicit SandboxPanel(const PanelContext& context);
    ~SandboxPanel() override;

    void reload() override;
    // How many times the panel re-read what it shows, for whatever reason.
    int reloads() const { return changes_.refreshes(); }

    void enableChanged();
    void enforcementChanged();
    void networkChanged();
    void addRoPath();
    void addRwPath();
    void addDeniedPath();
    // The notice's "Restart": the same question, whose "Cancel" changes nothing.
    void restartClicked();
    // "Sandbox settings changed": on "Restart" the workspace's shells start again in place under
    // the policy it holds at that moment (its panes and pages stay); on "Cancel" the policy goes
    // back to `before`, the one its running shells have.
    void promptRespawn(const WorkspaceInfoDTO& workspace, std::optional<SandboxInfoDTO> before);

    // Tests choose the folder instead of the chooser: given the chooser's message, the folder
    // picked, or none for a cancel.
    std::function<std::optional<std::string>(std::string_view message)> folderChooserOverride;

    // Read by tests as the user sees them.
    const std::optional<SandboxInfoDTO>& sandboxInfo() const { return sandboxInfo_; }
    const std::vector<std::string>& paths(PathList list) const { return lists_[index(list)].paths; }
    RowList& pathList(PathList list) { return *lists_[index(list)].view; }
    Gtk::Button& addButton(PathList list) { return *lists_[index(list)].add; }
    Gtk::Switch& enableSwitch() { return *enableSwitch_; }
    Gtk::Switch& networkSwitch() { return *networkSwitch_; }
    Gtk::DropDown& enforcementPopup() { return *enforcementPopup_; }
    Gtk::Label& launcherWarning() { return *launcherWarning_; }
    Gtk::Widget& shellsNotice() { return *shellsNotice_; }  // the sentence and "Restart"
    Gtk::Label& shellsNoticeText() { return *shellsNoticeText_; }
    Gtk::Button& restartButton() { return *restartButton_; }
    Gtk::Label& missingProtections() { return *missingWarning_; }
    Gtk::Label& nestedSandboxNote() { return *nestedNote_; }
    // "PATH (read-only)" and "PATH (no access)", "~" for the home folder: what a confined shell
    // of the policy never writes or reaches, whatever the lists above say.
    const std::vector<std::string>& keptPaths() const { return kept_.paths; }
    RowList& keptList() { return *kept_.view; }
    // The launcher's plan summed up, a line per kind; or that it is being worked out, or its error.
    Gtk::Label& planText() { return *planText_; }
    // "Kept Apart": the folder and its size; the replaced files; the other-account warnings (amber,
    // hidden without one). The layer as last read, none before the first read came back.
    Gtk::Label& keptApartText() { return *keptText_; }
    Gtk::Label& replacedText() { return *replacedText_; }
    Gtk::Label& accountWarning() { return *accountWarning_; }
    const std::optional<oversight::SandboxLayer>& layer() const { return layer_; }
    int layerReads() const { return layerReads_; }

private:
    struct Section {
        std::vector<std::string> paths;
        Glib::RefPtr<IndexListModel> model;
        RowList* view = nullptr;
        Gtk::Button* add = nullptr;
    };
    static std::size_t index(PathList list) { return static_cast<std::size_t>(list); }
    void setupViews();
    void addRow(Gtk::Box& content, std::string_view text, Gtk::Widget& control);
    void addPathSection(Gtk::Box& content, std::string_view title, PathList list);
    // A list titled `title`; with `withAdd` an "Add…" button beside the title.
    void addSection(Gtk::Box& content, std::string_view title, Section& section, bool withAdd);
    Gtk::Box& addCaption(Gtk::Box& content, std::string_view title);
    void showPlan(const std::string& workspaceId, bool on);
    // Reads the layer of the sandbox rooted at `root` on a worker, one read at a time; shown once back.
    void measureLayer(const std::string& root);
    void showLayer();
    void addPathViaOpenPanel(PathList list);
    void addPath(const std::string& workspaceId, PathList list, const std::string& path);
    void restorePolicy(const std::string& workspaceId, const std::optional<SandboxInfoDTO>& before);
    // Copies, as the operations below change what they were read from.
    std::optional<WorkspaceInfoDTO> activeWorkspace() const;
    std::optional<SandboxInfoDTO> policyOf(const std::string& workspaceId) const;
    // Blocked while reload() sets the controls: GTK reports programmatic changes too.
    void blockControls(bool blocked);

    controller::CoreBridge& bridge_;  // its operations
    const controller::WorkspaceStore& workspaces_;
    const controller::SandboxPolicies& sandboxPolicies_;
    const PanelAlert alert_;
    std::optional<SandboxInfoDTO> sandboxInfo_;
    std::array<Section, 3> lists_;
    Section kept_;
    Gtk::Switch* enableSwitch_ = nullptr;
    Gtk::Switch* networkSwitch_ = nullptr;
    Gtk::DropDown* enforcementPopup_ = nullptr;
    Gtk::Label* launcherWarning_ = nullptr;
    Gtk::Box* shellsNotice_ = nullptr;
    Gtk::Label* shellsNoticeText_ = nullptr;
    Gtk::Button* restartButton_ = nullptr;
    Gtk::Label* missingWarning_ = nullptr;
    Gtk::Label* nestedNote_ = nullptr;  // how to run codex where its own sandbox cannot start
    Gtk::Label* planText_ = nullptr;
    Gtk::Label* keptText_ = nullptr;
    Gtk::Label* replacedText_ = nullptr;
    Gtk::Label* accountWarning_ = nullptr;
    std::string layerRoot_;  // the root whose layer is shown or asked for
    std::optional<oversight::SandboxLayer> layer_;
    bool layerReading_ = false, layerAgain_ = false;
    int layerReads_ = 0;
    sigc::connection enableChanged_, enforcementChanged_, networkChanged_;
    PanelKit::LivenessToken alive_ = std::make_shared<PanelKit::Liveness>();
    // Reloads once after the topics the panel shows changed (when hidden: once it is shown).
    views::TopicRefresh changes_{*this, [this] { reloadBySelf(); }};
};

}  // namespace kessa::app::panels
