// GitDiffPanel on real git repositories: the counts and root, the coloured diff as drawn, a file's
// own diff, hostile repository settings and the newest load.
#include <stdexcept>

#include <fmt/format.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/paned.h>
#include <gtkmm/textview.h>

#include "git_repo.hpp"
#include "kessa/app/panels/git_diff_panel.hpp"
#include "panels_test.hpp"

namespace {

using kessa::app::panels::GitDiffPanel;
using Row = GitDiffPanel::TreeRow;
using File = GitDiffPanel::DiffFile;
namespace ui = testing_support::ui;
namespace Theme = kessa::app::views::KessaTheme;
namespace PanelKit = kessa::app::panels::PanelKit;

class GitDiffPanelTest : public PanelsTest {
protected:
    // The first load has been waited for on return, so a test sets up its repository and workspace
    // before calling this.
    GitDiffPanel& show() {
        auto& shown = showPanel<GitDiffPanel>(context());
        settle(shown);
        return shown;
    }
    static void settle(GitDiffPanel& panel) { ASSERT_TRUE(ui::runUntil([&] { return panel.settled(); })); }
    // Rows are read from the mapped widgets, not from treeRows(), so this checks what is drawn,
    // indentation included.
    std::vector<std::vector<std::string>> drawnRows() {
        std::vector<std::vector<std::string>> rows;
        for (auto* row : named("git-dir-row", "git-file-row")) rows.push_back(ui::shownTexts(*row));
        return rows;
    }
    // Declaring this overload hides any named() of the base class, so a caller after a single kind
    // of row passes the same name twice. The redraw comes first so that the mapped state is
    // current.
    std::vector<Gtk::Widget*> named(const std::string& a, const std::string& b) {
        ui::redraw(*window);
        return ui::findAll(*panel, [&](Gtk::Widget& w) {
            return (w.get_name().raw() == a || w.get_name().raw() == b) && w.get_mapped();
        });
    }
    // The match is on the row's whole text, with its leading spaces: a file inside a folder is "
    // M  main.c", one at the root "M  README.md". The result is null when no row matches, so
    // callers assert it.
    Gtk::Widget* fileRow(const std::string& title) {
        for (auto* row : named("git-file-row", "git-file-row"))
            if (ui::shownTexts(*row) == std::vector<std::string>{title}) return row;
        return nullptr;
    }
    // The first content is committed and the second only written to disk, so the file shows as an
    // unstaged modification. With equal contents it is simply a tracked file without changes.
    static void change(testing_support::GitRepo& repo, const std::string& path, const std::string& before,
                       const std::string& after) {
        testing_support::write_file(repo.path() / path, before);
        repo.git({"add", path});
        repo.commit("add " + path);
        testing_support::write_file(repo.path() / path, after);
    }
};

TEST_F(GitDiffPanelTest, ARepositoryUnderHomeShowsCountsRootTreeAndColouredLines) {
    testing_support::GitRepo repo(home());
    change(repo, "src/app/main.c", "int main() {\n    return 0;\n}\n", "int main() {\n    return 1;\n}\n");
    change(repo, "src/app/util.c", "old util\n", "new util\n");
    change(repo, "README.md", "# Read me\n", "# Read me\n\nMore words.\n");
    // A subfolder: the repository's root is what shows.
    bridge->createWorkspace("repo", (repo.path() / "src").string());
    auto& shown = show();

    EXPECT_EQ(shown.statusLabel().get_text().raw(), "3 files (+0 ~3 -0)");
    EXPECT_EQ(shown.cwdLabel().get_text().raw(), "~/" + repo.path().filename().string());
    // The panel keeps the workspace's own folder apart from the root it displays: here "src"
    // against the repository above it.
    EXPECT_EQ(shown.currentCwd(), (repo.path() / "src").string());
    // A chain of folders with a single child is joined into one row, "src/app"; its files are
    // indented by two spaces, and folders come before files at the root.
    EXPECT_EQ(drawnRows(), (std::vector<std::vector<std::string>>{
                               {"src/app"}, {"  M  main.c"}, {"  M  util.c"}, {"M  README.md"}}));
    // Folder rows carry the folder symbol, file rows none.
    for (auto* row : named("git-dir-row", "git-file-row")) {
        const bool folder = row->get_name().raw() == "git-dir-row";
        const auto images = ui::findAll(*row, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Image*>(&w) && w.get_mapped(); });
        EXPECT_EQ(images.size(), folder ? 1u : 0u) << ui::shownTexts(*row).back();
    }
    EXPECT_NE(shown.diffText().find("+More words."), std::string::npos);
    EXPECT_NE(shown.diffText().find("-    return 0;"), std::string::npos);

    auto shot = screenshot("whole-diff");
    ASSERT_TRUE(shot);
    double x = 0, y = 0;
    // The screenshot is of the whole window, so the view's corner is translated into window
    // coordinates before pixels are read.
    ASSERT_TRUE(shown.diffView().translate_coordinates(*window, 0, 0, x, y));
    const ui::Rect area{static_cast<int>(x), static_cast<int>(y), shown.diffView().get_width(),
                        shown.diffView().get_height()};
    // The text colours: some glyph pixel of each near the pure colour.
    auto rowWith = [&](const ui::Rgb& color) {
        for (int py = area.y; py < area.y + area.height; ++py)
            for (int px = area.x; px < area.x + area.width / 2; ++px)
                if (shot->at(px, py).near(color, 40)) return py;
        return -1;
    };
    const int addedRow = rowWith(ui::rgb255(0.29, 0.871, 0.502));
    EXPECT_GE(addedRow, 0) << "no green added line";
    EXPECT_GE(rowWith(ui::rgb255(0.973, 0.443, 0.443)), 0) << "no red removed line";
    EXPECT_GE(rowWith(ui::rgb255(0.506, 0.549, 0.973)), 0) << "no blue hunk header";
    // An added line is banded across the view: its right end is the background tinted with green.
    const Gdk::RGBA bg = Theme::backgroundColor();
    // The band is 90% background plus 10% of the added-line green (0.29, 0.871, 0.502), which
    // gives the constants 0.029, 0.0871 and 0.0502.
    const auto band = ui::rgb255(bg.get_red() * 0.9 + 0.029, bg.get_green() * 0.9 + 0.0871, bg.get_blue() * 0.9 + 0.0502);
    // The earlier check on this value lets the red and blue checks run too; this one stops the
    // test before a row of -1 is used as a pixel position.
    ASSERT_GE(addedRow, 0);
    // Thirty pixels in from the right edge there is no text, only flat colour, so the tolerance
    // can be as tight as 6.
    EXPECT_TRUE(shot->at(area.x + area.width - 30, addedRow).near(band, 6))
        << shot->at(area.x + area.width - 30, addedRow) << " vs " << band;
    // Near the bottom, below the last line, the plain background must show: the band belongs to
    // its line and does not fill the view.
    EXPECT_TRUE(shot->at(area.x + area.width - 30, area.y + area.height - 5)
                    .near(ui::rgb255(bg.get_red(), bg.get_green(), bg.get_blue()), 6));

    // A click shows that file's diff alone and marks its row.
    auto* row = fileRow("  M  main.c");
    ASSERT_TRUE(row);
    ASSERT_TRUE(ui::clickWidget(*row));
    // settled() may still be true from the earlier load, so the wait also asks for the selected
    // path to have changed.
    ASSERT_TRUE(ui::runUntil([&] { return shown.selectedPath() == "src/app/main.c" && shown.settled(); }));
    EXPECT_NE(shown.diffText().find("+    return 1;"), std::string::npos);
    EXPECT_EQ(shown.diffText().find("README"), std::string::npos);
    EXPECT_EQ(shown.diffText().find("util"), std::string::npos);
    auto marked = screenshot("main-clicked");
    ASSERT_TRUE(marked);
    double rx = 0, ry = 0;
    // The sample lies 10 pixels from the row's right end and 4 from its top, clear of the title,
    // so it reads the row's fill.
    ASSERT_TRUE(row->translate_coordinates(*window, row->get_width() - 10, 4, rx, ry));
    const Gdk::RGBA side = Theme::sidebarBackground();
    // A marked row is the sidebar colour with 15% of the blue (0.506, 0.549, 0.973) over it, the
    // same blue that hunk headers use.
    const auto selected = ui::rgb255(side.get_red() * 0.85 + 0.506 * 0.15, side.get_green() * 0.85 + 0.549 * 0.15,
                                     side.get_blue() * 0.85 + 0.973 * 0.15);
    EXPECT_TRUE(marked->at(static_cast<int>(rx), static_cast<int>(ry)).near(selected, 6))
        << marked->at(static_cast<int>(rx), static_cast<int>(ry)) << " vs " << selected;

    // "Refresh" brings the whole diff back and drops the mark.
    shown.refreshClicked();
    settle(shown);
    EXPECT_NE(shown.diffText().find("README"), std::string::npos);
    EXPECT_FALSE(shown.selectedPath());
}

TEST_F(GitDiffPanelTest, AOneLineChangeOfThreeMiBIsShownCutWithAMarker) {
    testing_support::GitRepo repo(home());
    // That is 3 x 1,048,576 = 3,145,728 bytes on one line, and the diff holds it twice, once
    // removed and once added.
    const std::string line(3 << 20, 'x');
    change(repo, "min.js", "a" + line + "\n", "b" + line + "\nshort tail\n");
    bridge->createWorkspace("repo", repo.path().string());
    auto& shown = show();
    const std::string text = shown.diffText();
    // Two cut lines take about two times kShownLineBytes, which leaves room for the headers, the
    // markers and the short line; uncut, the text would be over 6 MiB.
    EXPECT_LT(text.size(), 4 * PanelKit::kShownLineBytes) << "both 3 MiB lines laid out whole";
    EXPECT_NE(text.find("-ax"), std::string::npos);
    EXPECT_NE(text.find("+bx"), std::string::npos);
    // A diff line is its sign, the letter "a" or "b" and the x's, so line.size() + 2 = 3,145,730
    // bytes. The marker counts what is left of that after the kept bytes and ends with a newline,
    // so the next diff line starts on its own.
    EXPECT_NE(text.find("\u2026 [line cut here: " + std::to_string(line.size() + 2 - PanelKit::kShownLineBytes) +
                        " more bytes not shown]\n"),
              std::string::npos)
        << text.substr(0, 300);
    EXPECT_NE(text.find("\n+short tail"), std::string::npos) << "the lines after a cut one stay";
}

TEST_F(GitDiffPanelTest, FoldersWithoutChangesOrRepositoryShowZeroCountsAndNoChanges) {
    testing_support::GitRepo clean;
    testing_support::GitRepo one;
    testing_support::write_file(one.path() / "tracked.txt", "two\n");
    testing_support::GitRepo addedAndDeleted;
    testing_support::write_file(addedAndDeleted.path() / "new.txt", "new\n");
    // "add -N" records the name without its content. Plain "git diff" leaves untracked files out,
    // so without this the new file would not be counted as added.
    addedAndDeleted.git({"add", "-N", "new.txt"});
    std::filesystem::remove(addedAndDeleted.path() / "tracked.txt");
    testing_support::TempDir plain;
    struct Case {
        std::string name, folder, status, root;
        bool changes;
    };
    // Outside a repository the root label falls back to the folder text as given, even for a path
    // that does not exist or a web address, and the result is zero counts rather than an error.
    const std::vector<Case> cases{
        {"one change", one.dir(), "1 file (+0 ~1 -0)", one.dir(), true},
        {"added and deleted", addedAndDeleted.dir(), "2 files (+1 ~0 -1)", addedAndDeleted.dir(), true},
        {"clean", clean.dir(), "0 files (+0 ~0 -0)", clean.dir(), false},
        {"no repository", plain.path().string(), "0 files (+0 ~0 -0)", plain.path().string(), false},
        {"missing folder", plain.path().string() + "/gone", "0 files (+0 ~0 -0)", plain.path().string() + "/gone", false},
        // A focused browser's entry is its address.
        {"browser address", "https://example.com/a", "0 files (+0 ~0 -0)", "https://example.com/a", false},
    };
    bridge->createWorkspace("w", clean.dir());
    auto& shown = show();
    // The workspace has to exist by now, since the focused panel's id is dereferenced without a
    // check.
    const std::string panelId = *bridge->workspaces().focusedPanelId();
    // One panel goes through all the cases, so the order counts: "clean" follows a case with two
    // changed files and must clear their rows, counts and diff.
    for (const auto& c : cases) {
        bridge->setPanelCwd(panelId, c.folder);
        shown.reload();
        settle(shown);
        EXPECT_EQ(shown.statusLabel().get_text().raw(), c.status) << c.name;
        EXPECT_EQ(shown.cwdLabel().get_text().raw(), c.root) << c.name;
        EXPECT_EQ(shown.diffText() == "No changes", !c.changes) << c.name << ": " << shown.diffText();
        EXPECT_EQ(shown.treeRows().empty(), !c.changes) << c.name;
    }
}

TEST_F(GitDiffPanelTest, ARenameRowShowsNoDiffAvailableWhenClicked) {
    testing_support::GitRepo repo;
    testing_support::write_file(repo.path() / "old.txt", "hello world\nline two\nline three\n");
    repo.git({"add", "old.txt"});
    repo.commit("old");
    // The content stays identical, so git rates the pair as 100% similar, the "R100" below. The
    // "add -N" of the new name lets the diff see it and pair it with the deleted one.
    std::filesystem::rename(repo.path() / "old.txt", repo.path() / "new.txt");
    repo.git({"add", "-N", "new.txt"});
    bridge->createWorkspace("w", repo.dir());
    auto& shown = show();
    // A rename is one row whose path is both names joined by a tab. No file has that path, which
    // is why the click below ends in the "No diff available" text.
    ASSERT_EQ(shown.treeRows(), (std::vector<Row>{{false, "R  old.txt\tnew.txt", 0, "old.txt\tnew.txt", "R100"}}));
    auto* row = named("git-file-row", "git-file-row").front();
    ASSERT_TRUE(ui::clickWidget(*row));
    ASSERT_TRUE(ui::runUntil([&] { return shown.settled() && shown.selectedPath(); }));
    EXPECT_EQ(shown.diffText(), "No diff available for old.txt\tnew.txt");
}

TEST_F(GitDiffPanelTest, AHostileRepositoryStillListsItsFilesAndRunsNothingOfItsOwn) {
    testing_support::GitRepo repo;
    testing_support::TempDir outside;
    const auto marker = outside.path() / "ran";
    const auto script = outside.path() / "marker.sh";
    // The script leaves the marker behind whenever it runs. Printing its first argument makes it
    // work as a text converter too, so git would carry on normally and the marker alone gives it
    // away.
    testing_support::write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat \"$1\" 2>/dev/null\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The colour settings would put escape codes into the diff and break its parsing,
    // "core.quotepath" would print the accented name as octal escapes, and the other three each
    // name the script as a program for git to start.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"color.ui", "always"}, {"color.diff", "always"}, {"diff.external", script.string()},
             {"diff.marker.textconv", script.string()}, {"core.fsmonitor", script.string()},
             {"core.quotepath", "on"}})
        repo.git({"config", key, value});
    // The textconv setting applies only to files given the "marker" diff driver, so this attribute
    // is what ties it to the .txt files.
    testing_support::write_file(repo.path() / ".gitattributes", "*.txt diff=marker\n");
    testing_support::write_file(repo.path() / "\u00e9.txt", "before\n");
    repo.git({"add", ".gitattributes", "\u00e9.txt"});
    repo.commit("accent");
    std::filesystem::remove(marker);  // git's own commit may have run it; the panel must not
    testing_support::write_file(repo.path() / "\u00e9.txt", "after\n");
    testing_support::write_file(repo.path() / "tracked.txt", "changed\n");
    bridge->createWorkspace("w", repo.dir());
    auto& shown = show();
    EXPECT_EQ(shown.statusLabel().get_text().raw(), "2 files (+0 ~2 -0)");
    EXPECT_EQ(drawnRows(), (std::vector<std::vector<std::string>>{{"M  tracked.txt"}, {"M  \u00e9.txt"}}));
    // An escape byte would mean that the repository's "always" colour setting had reached the diff
    // text.
    EXPECT_EQ(shown.diffText().find('\x1b'), std::string::npos);
    EXPECT_NE(shown.diffText().find("+after"), std::string::npos);
    auto* row = fileRow("M  \u00e9.txt");
    ASSERT_TRUE(row);
    ASSERT_TRUE(ui::clickWidget(*row));
    ASSERT_TRUE(ui::runUntil([&] { return shown.settled() && shown.selectedPath(); }));
    EXPECT_NE(shown.diffText().find("+after"), std::string::npos);
    EXPECT_EQ(shown.diffText().find("tracked"), std::string::npos);
    // The check comes last so that it covers both the whole load and the single-file diff after
    // the click.
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the repository's program ran";
}

TEST_F(GitDiffPanelTest, APartialCloneFetchesNothingThroughItsRemote) {
    testing_support::GitRepo repo;
    testing_support::TempDir outside;
    const auto marker = outside.path() / "ran";
    const auto script = testing_support::markerScript(outside, marker);
    testing_support::makePartialClone(repo, "ssh://example.invalid/repo", {{"core.sshCommand", script.string()}});
    testing_support::write_file(repo.path() / "tracked.txt", "two\n");
    // A control run: plain git must try to fetch here and so start the script. Whether the command
    // then fails does not matter, so its exception is dropped; the marker is what counts.
    try {
        repo.git({"diff"});
    } catch (const std::runtime_error&) {
    }
    // If git did not fetch in this set-up, the final check would pass without showing anything
    // about the panel.
    ASSERT_TRUE(std::filesystem::exists(marker)) << "git itself fetches the missing objects";
    // Removed again, so that a marker found later can only come from the panel's load.
    std::filesystem::remove(marker);

    bridge->createWorkspace("w", repo.dir());
    show();  // the whole load: root, names and the diff, which needs the missing objects
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the repository's ssh command ran";
}

TEST_F(GitDiffPanelTest, ALongDiffGoesInWholeWithEveryLineColouredAcrossItsPieces) {
    // Runs longer than the pieces the view is filled with: 3,000 added lines, then 3,000 removed.
    std::string text = "diff --git a/f b/f\n@@ -1,3000 +1,3000 @@\n";
    for (int i = 0; i < 3000; ++i) text += fmt::format("+added line {:04}\n", i);
    for (int i = 0; i < 3000; ++i) text += fmt::format("-removed line {:04}\n", i);
    text += " context\n";
    bridge->createWorkspace("w", home().string());
    auto& shown = show();
    // Shown twice: the second time the long text in the view is erased piece by piece first.
    for (int time = 0; time < 2; ++time) {
        // The text is handed straight to the view without git, and settle() is needed because the
        // pieces go in over time.
        shown.displayDiff(text);
        settle(shown);
    }
    EXPECT_EQ(shown.diffText(), text);
    // The view must be fully opaque once the last piece is in.
    EXPECT_EQ(shown.diffView().get_opacity(), 1.0);
    auto buffer = shown.diffView().get_buffer();
    // Collects the text colour of each tag at the line's first character and skips tags that set
    // none, such as a pure background. Comparing with a list of one also catches a line coloured
    // twice.
    auto foregroundAt = [&](int line) {
        std::vector<std::string> colours;
        for (const auto& tag : buffer->get_iter_at_line(line).get_tags())
            if (tag->property_foreground_set()) colours.push_back(tag->property_foreground_rgba().get_value().to_string());
        return colours;
    };
    const std::string green = Theme::green().to_string(), red = Theme::red().to_string();
    // Line numbers start at 0: the file header is 0, the hunk header 1, added lines are 2 to 3001,
    // removed ones 3002 to 6001 and the context line is 6002. Both ends and a middle line of each
    // run are checked, so a piece border that loses or spreads a colour is noticed.
    for (int line : {2, 1000, 3001}) EXPECT_EQ(foregroundAt(line), std::vector<std::string>{green}) << line;
    for (int line : {3002, 4500, 6001}) EXPECT_EQ(foregroundAt(line), std::vector<std::string>{red}) << line;
    EXPECT_EQ(foregroundAt(1), std::vector<std::string>{Theme::accentBlue().to_string()});
    EXPECT_TRUE(foregroundAt(6002).empty());
}

TEST_F(GitDiffPanelTest, WithoutAnActiveWorkspaceOnlyTheDiffAreaChanges) {
    testing_support::GitRepo repo;
    testing_support::write_file(repo.path() / "tracked.txt", "two\n");
    const auto workspace = bridge->createWorkspace("w", repo.dir());
    auto& shown = show();
    // Asserted first because the later checks compare with this state: the counts must be there
    // before they can be shown to stay.
    ASSERT_EQ(shown.statusLabel().get_text().raw(), "1 file (+0 ~1 -0)");
    bridge->closeWorkspace(workspace.id);
    shown.reload();
    settle(shown);
    EXPECT_EQ(shown.diffText(), "No active workspace");
    // The counts and the tree still describe the last load; having no workspace replaces just the
    // diff text.
    EXPECT_EQ(shown.statusLabel().get_text().raw(), "1 file (+0 ~1 -0)");
    EXPECT_EQ(shown.treeRows().size(), 1u);
}

TEST_F(GitDiffPanelTest, TheNewestLoadWinsOverAnOlderOneThatFinishesLater) {
    testing_support::GitRepo slow;
    testing_support::write_file(slow.path() / "tracked.txt", "slow\n");
    testing_support::GitRepo fast;
    testing_support::write_file(fast.path() / "fast.txt", "new\n");
    fast.git({"add", "-N", "fast.txt"});
    bridge->createWorkspace("slow", slow.dir());
    auto& shown = show();
    // git in the slow repository answers long after the second load has been shown.
    testing_support::FakeGit git("case \"$PWD $*\" in '" + slow.dir() + "'*rev-parse*) sleep 2;; esac\nexec /usr/bin/git \"$@\"");
    // Set after show(), so the first load uses the normal git and only the reloads below meet the
    // delay.
    shown.setGitRunner({git.executable()});
    shown.reload();
    // The new workspace becomes the active one, so the second reload reads the fast repository
    // while the first is still held up in the slow one.
    bridge->createWorkspace("fast", fast.dir());
    shown.reload();
    settle(shown);
    // Files and root are both checked, since a late slow load could overwrite either of them.
    EXPECT_EQ(shown.diffFiles(), (std::vector<File>{{"fast.txt", "A"}}));
    EXPECT_EQ(shown.gitRoot(), fast.dir());
}

// A recheck (the tick's, or a finished task's) that comes while a load is still out is not lost:
// that load may have read the tree before the change, so the panel looks again once it is back.
TEST_F(GitDiffPanelTest, ARecheckWhileALoadIsOutLooksAgainOnceItIsBack) {
    testing_support::GitRepo repo(home());
    change(repo, "a.txt", "before\n", "after\n");
    // The same content twice makes this a tracked file without changes, so the first status counts
    // one file, and the later write makes it two.
    change(repo, "b.txt", "before\n", "before\n");
    bridge->createWorkspace("repo", repo.dir());
    auto& shown = show();
    EXPECT_EQ(shown.statusLabel().get_text().raw(), "1 file (+0 ~1 -0)");
    // The whole diff, a load's last read, is taken at once and handed back when the test says so.
    testing_support::FakeGit git(
        "d=$(dirname \"$0\"); out=$(mktemp) && /usr/bin/git \"$@\" > \"$out\"; status=$?\n"
        "case \" $* \" in *--name-status*) ;; *' diff '*) touch \"$d/waiting\"\n"
        "  while [ ! -e \"$d/go\" ]; do sleep 0.02; done;; esac\n"
        "cat \"$out\"; rm -f \"$out\"; exit $status");
    shown.setGitRunner({git.executable()});
    shown.reload();
    // Once "waiting" exists, the old tree has been read and the load is held, so the write below
    // surely comes too late for it.
    ASSERT_TRUE(ui::runUntil([&] { return std::filesystem::exists(git.file("waiting")); }));
    testing_support::write_file(repo.path() / "b.txt", "after\n");
    shown.recheck();
    // The file stays in place, so the diff of the second look finds it at once and is not held up.
    testing_support::write_file(git.file("go"), "");
    settle(shown);
    // The held load knows of one changed file; two can only come from a second look after it.
    EXPECT_EQ(shown.statusLabel().get_text().raw(), "2 files (+0 ~2 -0)");
}

// As the main window does it: the panel goes into a window on screen already, beside the rest.
TEST_F(GitDiffPanelTest, APanelPutIntoAShownWindowDrawsItsTreeAndDiff) {
    testing_support::GitRepo repo(home());
    change(repo, "src/app/main.c", "int main() {\n    return 0;\n}\n", "int main() {\n    return 1;\n}\n");
    bridge->createWorkspace("repo", (repo.path() / "src").string());
    auto* paned = Gtk::make_managed<Gtk::Paned>(Gtk::Orientation::HORIZONTAL);
    auto* left = Gtk::make_managed<Gtk::Box>();
    left->set_size_request(300, -1);
    paned->set_start_child(*left);
    // The end side keeps its width when the window is resized and may not be squeezed below what
    // the panel asks for.
    paned->set_resize_end_child(false);
    paned->set_shrink_end_child(false);
    window->set_default_size(1000, 650);
    window->set_child(*paned);
    // The window is shown before the panel exists, which is the order under test: the panel has to
    // draw itself when added to a window already on screen.
    ASSERT_TRUE(ui::show(*window));
    auto made = std::make_unique<GitDiffPanel>(context());
    GitDiffPanel& shown = *made;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    column->set_hexpand(true);
    column->append(*Gtk::make_managed<Gtk::Button>("x"));
    shown.set_vexpand(true);
    column->append(shown);
    paned->set_end_child(*column);
    paned->set_position(680);
    // The fixture takes over ownership while the widget stays where it is in memory, so the
    // reference "shown" remains valid.
    panel = std::move(made);
    settle(shown);
    ui::redraw(*window);
    auto shot = screenshot("in-shown-window");
    ASSERT_TRUE(shot);
    bool green = false;
    // Only the right half is searched, as the panel sits to the right of the divider at 680 in a
    // window 1000 wide.
    for (int y = 0; y < shot->height() && !green; ++y)
        for (int x = shot->width() / 2; x < shot->width() && !green; ++x) green = shot->at(x, y).near(ui::rgb255(0.29, 0.871, 0.502), 40);
    EXPECT_TRUE(green) << "no added line drawn";
    EXPECT_TRUE(ui::shownLabel(shown, "  M  main.c"));
}

}  // namespace
