/*
 * Runs git in the background for the directory in focus and shows the outcome as a folder tree of
 * changed files above a coloured diff. A load goes from loadGitDiff through loadRepository, which
 * parses, sorts and colours on copied data, to showLoad, which fills the labels, the row model and
 * the text view. Clicking a file takes a shorter path through showDiffForFile, and both paths end
 * in replaceText, whose idle handler fillSome feeds the text in by pieces. Two request counters,
 * one for loads and one for the diff text, let a late result be recognised and dropped. The
 * counters, rows and fill state are plain members without locks, so background functions must keep
 * to their own copies.
 */
#include "kessa/app/panels/git_diff_panel.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <glib.h>
#include <gtkmm/button.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/paned.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/base/counted.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::panels {
namespace {

using PanelKit::Tone;
namespace Kit = PanelKit;
namespace Theme = views::KessaTheme;

// Used both for the row widget's minimum height and for the list's row height, so the two have to
// stay one constant.
constexpr int kRowHeight = 24;
constexpr std::string_view kSelectedClass = "kessa-git-selected";
// A diff goes into the view in pieces of about this size, for about this long per main-loop turn.
constexpr std::size_t kFillChunkBytes = 16 * 1024;
// The clock is read after a piece is done, so a turn can overrun this by the time one piece takes.
constexpr auto kFillSlice = std::chrono::milliseconds(4);
// A long text is erased this many lines at a time.
constexpr int kEraseLines = 400;

// Code-point order of the canonically composed text: UTF-8 bytes compare in code-point order.
std::string sortKey(const std::string& text) {
    // Returns null when the text is not valid UTF-8, as file names may be; the raw bytes then
    // serve as the key. Otherwise the caller owns the result and frees it. An "e" followed by a
    // combining acute and the single character "é" give the same key.
    gchar* composed = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
    if (!composed) return text;
    std::string key(composed);
    g_free(composed);
    return key;
}

// Empty pieces are dropped, so "a//b/" gives "a" and "b", and an empty path gives no parts. On the
// last piece find() returns npos, end becomes the size, and start moves one past it, which ends
// the loop.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Computes each key once instead of in every comparison, since normalising allocates. The sort is
// stable: items with equal keys keep their incoming order.
template <class Item, class Key>
void sortByKey(std::vector<Item>& items, Key key) {
    std::vector<std::pair<std::string, Item>> keyed;
    keyed.reserve(items.size());
    // std::move is only a cast here; the key is already a finished string of its own when the pair
    // takes the item over.
    for (auto& item : items) keyed.emplace_back(sortKey(key(item)), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    for (auto& [ignored, item] : keyed) items.push_back(std::move(item));
}

// The colour class of a diff line; none for the lines in the base colour (context, the "+++"
// and "---" file headers, the no-newline marker).
std::optional<GitDiffPanel::LineKind> kindOf(std::string_view line) {
    using Kind = GitDiffPanel::LineKind;
    if (line.starts_with("+") && !line.starts_with("+++")) return Kind::added;
    if (line.starts_with("-") && !line.starts_with("---")) return Kind::removed;
    if (line.starts_with("@@")) return Kind::hunk;
    // Context lines start with a space in git's output, so file content that happens to begin with
    // "diff " is not taken for a header.
    if (line.starts_with("diff ") || line.starts_with("index ")) return Kind::header;
    return std::nullopt;
}

Gdk::RGBA withAlpha(Gdk::RGBA color, double alpha) {
    color.set_alpha(alpha);
    return color;
}

}  // namespace

// One tree row: a folder (icon and bold name) or a file (its flat title); a click on a file
// shows its diff.
class GitDiffPanel::Row : public Gtk::Box {
public:
    explicit Row(GitDiffPanel& panel) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4) {
        set_size_request(-1, kRowHeight);
        icon = views::makeSymbolImage("folder", 12);
        icon->add_css_class(std::string(Theme::cssClass(Tone::secondaryText)));
        icon->set_valign(Gtk::Align::CENTER);
        append(*icon);
        name = Gtk::make_managed<Gtk::Label>();
        name->set_valign(Gtk::Align::CENTER);
        name->set_xalign(0);
        name->set_hexpand(true);
        name->set_ellipsize(Pango::EllipsizeMode::END);
        name->set_margin_end(8);
        name->add_css_class(std::string(Theme::cssClass(Tone::primaryText)));
        append(*name);
        auto click = Gtk::GestureClick::create();
        // The path is read at the time of the click, not captured, because the list binds the same
        // widget to other positions as it scrolls.
        click->signal_released().connect([this, &panel](int, double, double) {
            if (!path.empty()) panel.showDiffForFile(path);
        });
        add_controller(click);
    }

    Gtk::Image* icon = nullptr;
    Gtk::Label* name = nullptr;
    std::string path;  // empty on a folder row
};

GitDiffPanel::GitDiffPanel(const PanelContext& context)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      workspaces_(context.stores.workspaces),
      policies_(context.stores.sandboxPolicies),
      configuration_(context.stores.configuration),
      launcherSearch_(context.bridge.sandboxLauncherSearch()) {
    // Must come before the first load: without an active workspace loadGitDiff writes its message
    // into the text buffer straight away.
    setupViews();
    loadGitDiff();
    changes_.listen(workspaces_.signalActiveChanged());
    changes_.listen(workspaces_.signalPaneLayoutChanged());
    changes_.listen(workspaces_.signalSidebarMetadataChanged());
}

GitDiffPanel::~GitDiffPanel() {
    // The idle handler captures this, so a fill still under way must not get another turn once the
    // panel is gone.
    fillIdle_.disconnect();
}

void GitDiffPanel::setupViews() {
    auto* header = Kit::startPanel(*this, "Git Changes");
    header->append(*views::ViewFactories::makeSpacer());
    auto* refresh = Kit::makeHeaderButton("Refresh");
    refresh->signal_clicked().connect([this] { refreshClicked(); });
    header->append(*refresh);
    header->set_margin_end(8);

    statusLabel_ = Kit::makeLabel("", 11, Tone::secondaryText);
    cwdLabel_ = Kit::makeLabel("", 10, Tone::tertiaryText);
    cwdLabel_->set_ellipsize(Pango::EllipsizeMode::START);
    cwdLabel_->set_margin_top(2);
    for (auto* label : {statusLabel_, cwdLabel_}) {
        label->set_margin_start(12);
        label->set_margin_end(8);
        label->set_xalign(0);
        append(*label);
    }

    model_ = IndexListModel::create();
    list_ = Gtk::make_managed<RowList>(
        model_, kRowHeight,
        [this] {
            auto* row = Gtk::make_managed<Row>(*this);
            // Remembered so that showDiffForFile can move the selection mark on rows that exist
            // already, without resetting the model.
            rowWidgets_.push_back(row);
            return row;
        },
        [this](Gtk::Widget& row, guint position) { bindRow(static_cast<Row&>(row), position); });
    list_->set_margin_top(8);

    diffView_ = Gtk::make_managed<Gtk::TextView>();
    diffView_->set_editable(false);
    diffView_->set_cursor_visible(false);
    diffView_->set_monospace(true);
    diffView_->set_wrap_mode(Gtk::WrapMode::NONE);
    for (auto margin : {&Gtk::TextView::set_left_margin, &Gtk::TextView::set_right_margin,
                        &Gtk::TextView::set_top_margin, &Gtk::TextView::set_bottom_margin})
        (diffView_->*margin)(8);
    diffView_->add_css_class("kessa-git-diff");
    diffView_->add_css_class("kessa-no-ligatures");
    buffer_ = diffView_->get_buffer();
    // The font and base colour come from the style sheet; the tags colour the lines.
    auto banded = [&](LineKind kind, Gdk::RGBA color) {
        auto tag = buffer_->create_tag();
        tag->property_foreground_rgba() = color;
        // A paragraph background colours the full width of the line, not just the part behind the
        // characters.
        tag->property_paragraph_background_rgba() = withAlpha(color, 0.1);
        tags_[kind] = tag;
    };
    banded(LineKind::added, Theme::green());
    banded(LineKind::removed, Theme::red());
    tags_[LineKind::hunk] = buffer_->create_tag();
    tags_[LineKind::hunk]->property_foreground_rgba() = Theme::accentBlue();
    tags_[LineKind::header] = buffer_->create_tag();
    tags_[LineKind::header]->property_foreground_rgba() = Theme::secondaryText();
    // Used for messages such as "No changes", which replace the diff in the same view but should
    // not look like code.
    emptyTag_ = buffer_->create_tag();
    emptyTag_->property_font_desc() = views::interfaceFont(13);
    emptyTag_->property_foreground_rgba() = Theme::tertiaryText();

    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    scroll->set_child(*diffView_);
    // The tree above the diff: 0.4 of the panel's height less 40 pixels, set again whenever the
    // panel's height changes (the range of the divider changes with it).
    auto* split = Gtk::make_managed<Gtk::Paned>(Gtk::Orientation::VERTICAL);
    split_ = split;
    split->set_start_child(*list_);
    split->set_end_child(*scroll);
    split->set_resize_start_child(false);
    split->set_shrink_start_child(false);
    split->set_shrink_end_child(false);
    split->set_vexpand(true);
    // A height of 600 puts the divider at 240 - 40 = 200 pixels; a height of 80 would give 32 - 40
    // = -8, which is raised to 0.
    split->property_max_position().signal_changed().connect(
        [this, split] { split->set_position(std::max(0, static_cast<int>(0.4 * get_height()) - 40)); });
    append(*split);
}

// Shows the result even if nothing changed in the repository, so the selected file and the scroll
// position are reset; recheck is the gentler form.
void GitDiffPanel::reload() {
    changes_.refreshed();
    loadGitDiff();
}

// Loads with onlyWhenChanged set, so an unchanged repository leaves the selection, the scroll
// position and the text as they are.
void GitDiffPanel::recheck() {
    // A load still out may have read the tree before the change this recheck is for: rather than
    // start another beside it, look again once it is back.
    if (loadsOut_ > 0) {
        recheckWanted_ = true;
        return;
    }
    loadGitDiff(true);
}

void GitDiffPanel::refreshClicked() { loadGitDiff(); }

void GitDiffPanel::loadGitDiff(bool onlyWhenChanged) {
    const std::uint64_t request = ++loadRequest_;  // whatever runs still is older now
    const controller::WorkspaceInfoDTO* workspace = workspaces_.activeWorkspace();
    if (!workspace) {
        // With the fingerprint forgotten, the next recheck cannot match it, and so replaces the
        // message even when the repository is the same as before.
        shownFingerprint_.reset();
        setEmptyState("No active workspace");
        return;
    }
    std::string directory = workspace->cwd;
    // The focused pane may have moved to another directory than the workspace's own; its stored
    // directory wins when there is one.
    if (const auto& focused = workspaces_.focusedPanelId()) {
        if (const std::string* stored = workspaces_.storedDirectory(*focused)) directory = *stored;
    }
    currentCwd_ = directory;
    // pending_ counts loads and single-file diffs together, while loadsOut_ counts loads alone, as
    // recheck must wait for those only.
    ++pending_;
    ++loadsOut_;
    // The first function gets copies of the runner and the directory and no access to the panel;
    // everything that touches members or widgets is left to the second.
    controller::runInBackground(alive_, [git = gitNow(), directory] { return loadRepository(git, directory); },
                                [this, request, onlyWhenChanged](Kit::Liveness&, Load load) {
                                    // Counted down for outdated loads too, otherwise recheck would
                                    // wait for ever.
                                    --pending_;
                                    --loadsOut_;
                                    // A result is shown only if no newer load was requested, and
                                    // for a recheck only if the fingerprint differs from the one
                                    // on display.
                                    if (request == loadRequest_ && !(onlyWhenChanged && shownFingerprint_ == load.fingerprint))
                                        showLoad(std::move(load));
                                    // Several rechecks asked for during one load collapse into a
                                    // single further load, because the flag is cleared as it is
                                    // read. Waiting for loadsOut_ to reach 0 keeps overlapping
                                    // loads from each starting one.
                                    if (loadsOut_ == 0 && std::exchange(recheckWanted_, false)) loadGitDiff(true);
                                });
}

// A missing directory and a failed command both give an empty string, so callers cannot tell
// failure from a command that printed nothing. The error_code form of exists() reports trouble by
// its result instead of throwing.
std::string GitDiffPanel::runGit(const controller::GitRunner& git, const std::vector<std::string>& args,
                                 const std::string& cwd, const std::vector<std::string>& paths) {
    std::error_code error;
    if (!std::filesystem::exists(cwd, error)) return "";
    return git.output(args, cwd, paths).value_or("");
}

// Takes a fresh copy of the runner with the confinement worked out from the policies and
// configuration of this moment. Callers do this before handing work to the background, so the
// stores are not read there, and the commands of one load share the same confinement.
controller::GitRunner GitDiffPanel::gitNow() const {
    controller::GitRunner git = git_;
    git.confinement = oversight::PolicyConfinement::current(policies_, configuration_, launcherSearch_);
    return git;
}

// Uses nothing but its arguments, which is what lets it run away from the panel. Plain "git diff"
// compares the working tree with the index, so staged changes and untracked files do not appear.
GitDiffPanel::Load GitDiffPanel::loadRepository(const controller::GitRunner& git, const std::string& cwd) {
    Load load;
    // git ends the path with a newline, which would make it an unusable directory name if left on.
    load.root = std::string(base::trim_ascii_whitespace(runGit(git, {"rev-parse", "--show-toplevel"}, cwd)));
    // Outside a repository the command yields nothing; the given directory then stands in, so the
    // panel still has a path to show.
    if (load.root.empty()) load.root = cwd;
    const std::string nameStatus = runGit(git, {"diff", "--name-status"}, load.root);
    std::string diff = runGit(git, {"diff"}, load.root);
    const std::hash<std::string_view> hash;
    // The different factors keep equal inputs from cancelling out under XOR, as an empty list and
    // an empty diff would. It has to be taken before the diff is moved below, and it covers the
    // uncut text, so a change beyond the display limit still counts as one.
    load.fingerprint = hash(load.root) ^ (hash(nameStatus) * 31) ^ (hash(diff) * 961);
    load.files = parseNameStatus(nameStatus);
    load.rows = buildFileTree(load.files);
    load.diff = colouredDiff(std::move(diff));
    return load;
}

// A line such as "M", tab, "src/a.cpp" becomes the path "src/a.cpp" with the change type "M". The
// result is sorted by path.
std::vector<GitDiffPanel::DiffFile> GitDiffPanel::parseNameStatus(std::string_view text) {
    std::vector<DiffFile> files;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // The last line may lack its newline; the minimum keeps the removal within the text, and
        // the loop then ends on an empty view.
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t tab = line.find('\t');
        // Two non-empty pieces around the first tab; anything else is no file line.
        if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
        files.push_back({std::string(line.substr(tab + 1)), std::string(line.substr(0, tab))});
    }
    sortByKey(files, [](const DiffFile& file) { return file.path; });
    return files;
}

// Walks down one folder per call, making those that are missing. "src/app/a.cpp" passes through
// "src" and "app", and the file is stored in "app". A file without any path part is left out.
void GitDiffPanel::insertIntoTree(DirNode& node, std::span<const std::string> parts, const DiffFile& file) {
    if (parts.empty()) return;
    if (parts.size() == 1) {
        node.files.push_back(file);
        return;
    }
    // An existing folder is returned untouched, so files of one folder gather in the same node
    // whatever their order.
    auto [child, made] = node.children.try_emplace(parts.front());
    if (made) child->second.name = parts.front();
    insertIntoTree(child->second, parts.subspan(1), file);
}

// Builds the nested folders first and then flattens them depth first, because the list needs rows
// addressed by position. The number of files is only a starting capacity, since folder rows are
// added to it.
std::vector<GitDiffPanel::TreeRow> GitDiffPanel::buildFileTree(const std::vector<DiffFile>& files) {
    DirNode root;
    for (const DiffFile& file : files) insertIntoTree(root, components(file.path), file);
    std::vector<TreeRow> rows;
    rows.reserve(files.size());
    renderNode(root, 0, "", rows);
    return rows;
}

// Puts the subfolders, each followed by its contents, ahead of the files lying directly in this
// folder.
void GitDiffPanel::renderNode(const DirNode& node, int depth, const std::string& parentPath,
                              std::vector<TreeRow>& rows) {
    // Sorting pointers leaves the nodes where they are; they stay valid because the tree is not
    // changed during the walk.
    std::vector<const DirNode*> children;
    children.reserve(node.children.size());
    for (const auto& [name, child] : node.children) children.push_back(&child);
    sortByKey(children, [](const DirNode* child) { return child->name; });
    for (const DirNode* child : children) {
        std::string shown = child->name;
        const DirNode* current = child;
        // Folders holding nothing but one other folder are joined into one row. If "src/app/a.cpp"
        // is the only change, this gives a row "src/app" at depth 0 and the file at depth 1, so
        // depth counts rows shown, not directories on disk.
        while (current->files.empty() && current->children.size() == 1) {
            current = &current->children.begin()->second;
            shown += "/" + current->name;
        }
        rows.push_back(makeDirRow(shown, depth));
        renderNode(*current, depth + 1, parentPath.empty() ? shown : parentPath + "/" + shown, rows);
    }
    // Copied because the node is const and sortByKey moves its items out and back.
    std::vector<DiffFile> files = node.files;
    sortByKey(files, [](const DiffFile& file) { return file.path; });
    for (const DiffFile& file : files) {
        auto parts = components(file.path);
        rows.push_back(makeFileRow(parts.empty() ? file.path : parts.back(), file, depth));
    }
}

// The path stays empty, which marks the row as one whose click does nothing and which cannot be
// selected.
GitDiffPanel::TreeRow GitDiffPanel::makeDirRow(std::string name, int depth) {
    return {true, std::move(name), depth, {}, {}};
}

// The indent is part of the title text, two spaces for each level: a modified "a.cpp" at depth 2
// reads as four spaces, "M", two spaces, "a.cpp".
GitDiffPanel::TreeRow GitDiffPanel::makeFileRow(std::string name, const DiffFile& file, int depth) {
    std::string title;
    for (int i = 0; i < depth; ++i) title += "  ";
    title += std::string(changeTypeIndicator(file.changeType)) + "  " + name;
    return {false, std::move(title), depth, file.path, file.changeType};
}

std::string_view GitDiffPanel::changeTypeIndicator(std::string_view changeType) {
    if (changeType == "A" || changeType == "?" || changeType == "??") return "A";
    if (changeType == "D") return "D";
    if (changeType == "M") return "M";
    // git appends a similarity score to renames, as in "R100", so only the first letter is
    // compared.
    if (changeType.starts_with("R")) return "R";
    return "?";
}

// Types other than added, modified and deleted count in the total alone: entries "A", "M" and
// "R100" give a total of three with +1 ~1 -0.
std::string GitDiffPanel::statusText(const std::vector<DiffFile>& files) {
    std::size_t added = 0, modified = 0, deleted = 0;
    for (const DiffFile& file : files) {
        added += file.changeType.starts_with("A");
        modified += file.changeType == "M";
        deleted += file.changeType == "D";
    }
    return fmt::format("{} (+{} ~{} -{})", base::counted(files.size(), "file", "files"), added, modified, deleted);
}

// With home "/home/me", the root "/home/me/repo" is shown as "~/repo". The test for an empty home
// is needed because every string starts with the empty one.
std::string GitDiffPanel::shownRoot(const std::string& root, const std::string& home) {
    if (home.empty() || !root.starts_with(home)) return root;
    return "~" + root.substr(home.size());
}

// Finds the coloured lines ahead of time, so that fillSome only has to apply tags. Both cuts come
// before the lines are numbered, as the spans must refer to the text that is really shown.
GitDiffPanel::ColouredDiff GitDiffPanel::colouredDiff(std::string text) {
    ColouredDiff out;
    text = Kit::cutLongLines(std::move(text));
    if (text.size() > kDiffLimitBytes) {
        // Cut at a line end, which is also a character boundary.
        const std::size_t end = text.rfind('\n', kDiffLimitBytes - 1);
        // The search starts at the last byte allowed, so what is kept, newline included, never
        // exceeds the limit. If there is no line end at all, only the notice remains.
        text.resize(end == std::string::npos ? 0 : end + 1);
        text += fmt::format("[diff cut here: only its first {} MiB are shown]\n", kDiffLimitBytes >> 20);
    }
    int line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        // Spans are half open. The lines "@@ ...", "+a", "+b" and " c" give a hunk span from 0 to
        // 1 and an added span from 1 to 3; the last line gets none.
        if (const auto kind = kindOf(std::string_view(text).substr(start, end - start))) {
            // Neighbouring lines of one kind share one run.
            if (!out.spans.empty() && out.spans.back().kind == *kind && out.spans.back().endLine == line)
                out.spans.back().endLine = line + 1;
            else
                out.spans.push_back({line, line + 1, *kind});
        }
        ++line;
        start = end + 1;
    }
    // Moved only now that no view into the text is in use; the spans hold line numbers and are not
    // affected.
    out.text = std::move(text);
    return out;
}

void GitDiffPanel::showLoad(Load load) {
    ++loadsShown_;
    shownFingerprint_ = load.fingerprint;
    gitRoot_ = std::move(load.root);
    const auto home = base::paths::home_dir();
    cwdLabel_->set_text(shownRoot(gitRoot_, home ? home->string() : std::string()));
    diffFiles_ = std::move(load.files);
    statusLabel_->set_text(statusText(diffFiles_));
    // Has to be in place before the model is reset, since bindRow looks up its positions in rows_.
    rows_ = std::move(load.rows);
    // The view goes back to the diff of the whole repository, so no single file may stay marked.
    selected_.reset();
    model_->reset(static_cast<guint>(rows_.size()));
    // A panel put into a window already shown is otherwise left undrawn below its labels until
    // something resizes it: its first layout there does not reach the screen.
    split_->queue_resize();
    showDiff(std::move(load.diff), "No changes");
}

// Sets every property for both kinds of row, because the widget may have shown a row of the other
// kind before.
void GitDiffPanel::bindRow(Row& row, std::size_t position) {
    if (position >= rows_.size()) return;
    const TreeRow& item = rows_[position];
    row.set_name(item.isDir ? "git-dir-row" : "git-file-row");
    row.path = item.path;
    // A folder at depth 2 is inset by 2 * 16 + 8 = 40 pixels through its icon's margin; on a file
    // row the hidden icon takes no room.
    row.icon->set_visible(item.isDir);
    // A file row's mark spans the whole width; its title carries its own indent.
    row.icon->set_margin_start(item.depth * 16 + 8);
    row.name->set_margin_start(item.isDir ? 0 : 8);
    row.name->set_text(item.name);
    views::setFont(*row.name, item.isDir ? views::systemFont(11, Pango::Weight::BOLD) : views::interfaceFont(11));
    // An unset selection compares unequal to any path. Marking here as well keeps the selection
    // right for rows that scroll into view after the click.
    if (!item.isDir && selected_ == item.path)
        row.add_css_class(std::string(kSelectedClass));
    else
        row.remove_css_class(std::string(kSelectedClass));
}

// Moves the mark at once and fetches the diff afterwards. Storing the selection covers rows bound
// later, and the loop covers the widgets already made.
void GitDiffPanel::showDiffForFile(const std::string& path) {
    selected_ = path;
    for (Row* row : rowWidgets_) {
        if (!row->path.empty() && row->path == path)
            row->add_css_class(std::string(kSelectedClass));
        else
            row->remove_css_class(std::string(kSelectedClass));
    }
    const std::uint64_t request = ++diffRequest_;
    ++pending_;
    // The root is copied along with the path: the listed paths are relative to it, and a load
    // finishing meanwhile may replace gitRoot_.
    controller::runInBackground(
        alive_, [git = gitNow(), root = gitRoot_, path] { return colouredDiff(runGit(git, {"diff"}, root, {path})); },
        [this, request, path](Kit::Liveness&, ColouredDiff diff) {
            --pending_;
            // Another click, a shown load or an empty-state message raises diffRequest_ in the
            // meantime, and this diff is then dropped instead of covering newer content.
            if (request == diffRequest_) showDiff(std::move(diff), "No diff available for " + path);
        });
}

void GitDiffPanel::displayDiff(const std::string& text) { showDiff(colouredDiff(text), "No changes"); }

// Either branch raises diffRequest_ once, here or in setEmptyState.
void GitDiffPanel::showDiff(ColouredDiff diff, const std::string& whenEmpty) {
    if (diff.text.empty()) return setEmptyState(whenEmpty);
    ++diffRequest_;  // a file's diff still on its way is older now
    replaceText(std::move(diff), false);
}

// Drops any fill still running and schedules a new one. An erase that was interrupted simply
// continues, since clearing_ is decided afresh from what the buffer still holds.
void GitDiffPanel::replaceText(ColouredDiff diff, bool message) {
    fillIdle_.disconnect();
    // Emptying a long text at once would hold the main loop for tens of milliseconds: it is
    // erased a piece at a time, out of sight, before the new text goes in.
    clearing_ = buffer_->get_char_count() >= static_cast<int>(kFillChunkBytes);
    if (!clearing_) buffer_->set_text("");
    diffView_->set_opacity(clearing_ ? 0 : 1);
    // Without this a new diff would open at the position the previous one was scrolled to.
    if (auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(diffView_->get_parent())) {
        scroll->get_vadjustment()->set_value(0);
        scroll->get_hadjustment()->set_value(0);
    }
    fill_ = std::make_unique<Fill>(Fill{std::move(diff), message});
    // The text goes in on the turns after this one, the top first, a few milliseconds each with
    // frames between them: the turn that sets the rows stays short however long the diff.
    fillIdle_ = Glib::signal_idle().connect([this] { return fillSome(); });
}

// Idle handler: true asks for another turn, false ends it. It first finishes erasing, then inserts
// and colours pieces until the time is up, and on the last turn releases the fill.
bool GitDiffPanel::fillSome() {
    if (!fill_) return false;
    const auto deadline = std::chrono::steady_clock::now() + kFillSlice;
    while (clearing_) {
        const int lines = buffer_->get_line_count();
        if (lines <= kEraseLines) {
            buffer_->set_text("");
            clearing_ = false;
            diffView_->set_opacity(1);
        } else {
            // Erases from the end, so the earlier lines keep their numbers. 1000 lines shrink to
            // 601, then to 202, as an empty last line remains each time; the short rest goes in
            // one call above.
            buffer_->erase(buffer_->get_iter_at_line(lines - kEraseLines), buffer_->end());
        }
        if (std::chrono::steady_clock::now() >= deadline) return true;
    }
    const std::string& text = fill_->diff.text;
    const auto& spans = fill_->diff.spans;
    // Iterators are looked up again for each use because changing the buffer invalidates them. A
    // span may end one past the last line, which maps to the end of the text.
    auto lineStart = [&](int line) {
        return line < buffer_->get_line_count() ? buffer_->get_iter_at_line(line) : buffer_->end();
    };
    while (fill_->offset < text.size()) {
        // A piece runs to the first line end at or after 16 KiB, so neither a line nor a
        // multi-byte character is split. The minimum keeps the search inside the text, so the last
        // piece ends with the text itself.
        const std::size_t cut = text.find('\n', std::min(fill_->offset + kFillChunkBytes, text.size() - 1));
        const std::size_t end = cut == std::string::npos ? text.size() : cut + 1;
        const int firstLine = fill_->line;
        fill_->line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(fill_->offset),
                                                   text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
        buffer_->insert(buffer_->end(), text.data() + fill_->offset, text.data() + end);
        fill_->offset = end;
        // The runs within the lines just added; one that goes on is finished with the next piece.
        const int endLine = fill_->offset == text.size() ? fill_->line + 1 : fill_->line;
        for (std::size_t& i = fill_->span; i < spans.size() && spans[i].firstLine < endLine;) {
            const LineSpan& span = spans[i];
            buffer_->apply_tag(tags_[span.kind], lineStart(std::max(span.firstLine, firstLine)),
                               lineStart(std::min(span.endLine, endLine)));
            if (span.endLine > endLine) break;
            ++i;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (fill_->offset < text.size()) return true;
    // A message is tagged as a whole, once it is completely in.
    if (fill_->message) buffer_->apply_tag(emptyTag_, buffer_->begin(), buffer_->end());
    fill_.reset();
    return false;
}

// Raises diffRequest_ so that a file's diff still on its way cannot replace the message, which
// then takes the same route into the buffer as a diff.
void GitDiffPanel::setEmptyState(const std::string& message) {
    ++diffRequest_;
    replaceText({message, {}}, true);
}

// During a fill this returns just what has gone in so far, or what is left of the old text while
// that is being erased.
std::string GitDiffPanel::diffText() const { return buffer_->get_text().raw(); }

}  // namespace kessa::app::panels
