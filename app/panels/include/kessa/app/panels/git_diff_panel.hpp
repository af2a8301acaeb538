#pragma once
// GitDiffPanel ("Git Changes"): the unstaged changes of the repository holding the focused
// panel's folder (else the workspace's): counts, the root, a tree of the changed files and the
// coloured unified diff; a click on a file shows its diff alone. git runs on workers, always
// through GitRunner, and the newest load wins.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/textbuffer.h>

#include "kessa/app/controller/git_runner.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/app/panels/row_list.hpp"

namespace Gtk {
class Label;
class TextView;
}  // namespace Gtk

namespace kessa::app::controller {
class WorkspaceStore;
}

namespace kessa::app::panels {

class GitDiffPanel : public Gtk::Box, public ReloadablePanel {
public:
    // One line of `git diff --name-status`: the status field and everything after its first tab
    // (for a rename: old path, tab, new path).
    struct DiffFile {
        std::string path, changeType;
        bool operator==(const DiffFile&) const = default;
    };
    // One directory of the changed-file tree.
    struct DirNode {
        std::string name;
        std::map<std::string, DirNode> children;
        std::vector<DiffFile> files;
    };
    // One row of the flattened tree: a folder (folded single-child chains in one name) or a file.
    struct TreeRow {
        bool isDir = false;
        std::string name;
        int depth = 0;
        std::string path;        // a file row's full path; empty for a folder
        std::string changeType;  // a file row's status
        bool operator==(const TreeRow&) const = default;
    };
    // Lines of one colour class, [firstLine, endLine).
    enum class LineKind { added, removed, hunk, header };
    struct LineSpan {
        int firstLine = 0, endLine = 0;
        LineKind kind = LineKind::added;
    };
    // A diff ready for the text view: the text, cut when it was too long, and its coloured runs.
    struct ColouredDiff {
        std::string text;
        std::vector<LineSpan> spans;
    };
    // What a load's three runs give, with the tree and the diff already prepared off the main loop.
    struct Load {
        std::string root;
        std::vector<DiffFile> files;
        std::vector<TreeRow> rows;
        ColouredDiff diff;
        std::size_t fingerprint = 0;  // of the root, the files and the whole diff
    };

    // Diffs longer than this are cut at a line end, with a last line saying so.
    static constexpr std::size_t kDiffLimitBytes = 4u << 20;

    explicit GitDiffPanel(const PanelContext& context);
    ~GitDiffPanel() override;

    void reload() override;
    // A load on a worker whose result replaces what shows only when it differs from the last
    // one shown: an unchanged repository costs the three git runs and nothing on the main loop
    // (the rows, the selection and the diff's place stay). None while a load is still out.
    void recheck() override;
    // How many times the panel re-read what it shows, for whatever reason.
    int reloads() const { return changes_.refreshes(); }
    void refreshClicked();
    // Chooses the folder and starts a load on a worker; the newest load's result is shown (with
    // `onlyWhenChanged`, only when it differs from the last shown).
    void loadGitDiff(bool onlyWhenChanged = false);
    // git's standard output, whatever its exit status; "" on any failure.
    static std::string runGit(const controller::GitRunner& git, const std::vector<std::string>& args,
                              const std::string& cwd, const std::vector<std::string>& paths = {});
    // The worker's part of a load: the root, the name-status and the whole diff.
    static Load loadRepository(const controller::GitRunner& git, const std::string& cwd);
    // The name-status lines of two pieces, sorted by path in code-point order.
    static std::vector<DiffFile> parseNameStatus(std::string_view text);
    static std::vector<TreeRow> buildFileTree(const std::vector<DiffFile>& files);
    static void insertIntoTree(DirNode& node, std::span<const std::string> components, const DiffFile& file);
    static void renderNode(const DirNode& node, int depth, const std::string& parentPath, std::vector<TreeRow>& rows);
    static TreeRow makeDirRow(std::string name, int depth);
    static TreeRow makeFileRow(std::string name, const DiffFile& file, int depth);
    static std::string_view changeTypeIndicator(std::string_view changeType);
    // "n files (+a ~m -d)".
    static std::string statusText(const std::vector<DiffFile>& files);
    // The root as shown: a leading home folder path (a plain text prefix) becomes "~".
    static std::string shownRoot(const std::string& root, const std::string& home);
    // The text cut to the limit and its lines classified.
    static ColouredDiff colouredDiff(std::string text);

    // Marks the file's row and shows its diff, run on a worker.
    void showDiffForFile(const std::string& path);
    void displayDiff(const std::string& text);
    void setEmptyState(const std::string& message);

    // Tests put a fake git here; the next load uses it.
    void setGitRunner(controller::GitRunner git) { git_ = std::move(git); }

    // Read by tests and the benchmark.
    const std::vector<DiffFile>& diffFiles() const { return diffFiles_; }
    const std::vector<TreeRow>& treeRows() const { return rows_; }
    const std::string& gitRoot() const { return gitRoot_; }
    const std::string& currentCwd() const { return currentCwd_; }
    Gtk::Label& statusLabel() { return *statusLabel_; }
    Gtk::Label& cwdLabel() { return *cwdLabel_; }
    Gtk::TextView& diffView() { return *diffView_; }
    std::string diffText() const;
    RowList& list() { return *list_; }
    const std::optional<std::string>& selectedPath() const { return selected_; }
    // No load and no file diff out on a worker, and the shown diff wholly in the view.
    bool settled() const { return pending_ == 0 && !fill_; }
    // Loads whose result was shown.
    std::size_t loadsShown() const { return loadsShown_; }

private:
    class Row;
    void setupViews();
    void showLoad(Load load);
    // `diff` in the view, or `whenEmpty` in the empty state's look when it has no text.
    void showDiff(ColouredDiff diff, const std::string& whenEmpty);
    // Puts `diff` in the view in place of what it shows, over the next main-loop turns; a
    // `message` is set in the empty state's look.
    void replaceText(ColouredDiff diff, bool message);
    // Erases the next piece of the old text, or adds the next pieces of the new; whether some
    // work is left.
    bool fillSome();
    void bindRow(Row& row, std::size_t position);

    // git runs confined under the policy that lets an agent write the repository, read at each run.
    controller::GitRunner gitNow() const;

    const controller::WorkspaceStore& workspaces_;
    const controller::SandboxPolicies& policies_;
    const controller::Configuration& configuration_;
    const core::LauncherSearch launcherSearch_;
    controller::GitRunner git_;
    Gtk::Label* statusLabel_ = nullptr;
    Gtk::Label* cwdLabel_ = nullptr;
    Gtk::TextView* diffView_ = nullptr;
    Gtk::Widget* split_ = nullptr;
    Glib::RefPtr<Gtk::TextBuffer> buffer_;
    std::map<LineKind, Glib::RefPtr<Gtk::TextTag>> tags_;
    Glib::RefPtr<Gtk::TextTag> emptyTag_;
    // The diff being put into the view, piece by piece.
    struct Fill {
        ColouredDiff diff;
        bool message = false;
        std::size_t offset = 0;  // bytes of the text in the view
        int line = 0;            // lines of the text in the view
        std::size_t span = 0;    // the first run not wholly coloured
    };
    std::unique_ptr<Fill> fill_;
    sigc::connection fillIdle_;
    bool clearing_ = false;  // the old text is still being erased
    Glib::RefPtr<IndexListModel> model_;
    RowList* list_ = nullptr;
    std::vector<Row*> rowWidgets_;
    std::vector<DiffFile> diffFiles_;
    std::vector<TreeRow> rows_;
    std::string currentCwd_, gitRoot_;
    std::optional<std::string> selected_;
    std::uint64_t loadRequest_ = 0;  // the newest load wins
    int loadsOut_ = 0;
    bool recheckWanted_ = false;  // asked for while a load was out
    std::optional<std::size_t> shownFingerprint_;  // the last load shown
    std::uint64_t diffRequest_ = 0;  // the newest text for the diff area wins
    int pending_ = 0;
    std::size_t loadsShown_ = 0;
    PanelKit::LivenessToken alive_ = std::make_shared<PanelKit::Liveness>();
    // Reloads once after the topics the panel shows changed (when hidden: once it is shown).
    views::TopicRefresh changes_{*this, [this] { reloadBySelf(); }};
};

}  // namespace kessa::app::panels
