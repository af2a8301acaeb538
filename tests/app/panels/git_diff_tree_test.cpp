// The git-changes panel's rules that need no window: the file tree's order and folding, status
// letters and counts, the shown root, and how long diffs and lines are cut.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kessa/app/panels/git_diff_panel.hpp"
#include "kessa/app/panels/panel_kit.hpp"

namespace {

using kessa::app::panels::GitDiffPanel;
using Row = GitDiffPanel::TreeRow;
using File = GitDiffPanel::DiffFile;
namespace PanelKit = kessa::app::panels::PanelKit;

// Folder rows have an empty path and status, so comparing whole rows also checks that
// buildFileTree leaves both blank.
Row dir(std::string name, int depth) { return {true, std::move(name), depth, {}, {}}; }
// The title is the full text on screen: two blanks per depth, the status letter, two blanks, the
// name. At depth 2 that gives "    M  c.txt".
Row file(std::string title, int depth, std::string path, std::string status = "M") {
    return {false, std::move(title), depth, std::move(path), std::move(status)};
}
std::vector<File> modified(std::initializer_list<std::string> paths) {
    std::vector<File> files;
    for (const auto& path : paths) files.push_back({path, "M"});
    return files;
}

TEST(GitDiffTree, RowsFoldSingleChildFoldersAndPutFoldersFirstInCodePointOrder) {
    struct Case {
        const char* name;
        std::vector<File> files;
        std::vector<Row> rows;
    };
    // A rename keeps "old<tab>new" as one path, which is split at slashes like the others: d1,
    // then "old.txt<tab>d2", then new.txt. Its two single-child folders fold into one row, and the
    // row keeps the raw status R100 while its title shows R.
    const std::vector<Case> cases{
        {"folded chain", modified({"src/app/main.c", "src/app/util.c", "README.md"}),
         {dir("src/app", 0), file("  M  main.c", 1, "src/app/main.c"), file("  M  util.c", 1, "src/app/util.c"),
          file("M  README.md", 0, "README.md")}},
        {"a folder with a file is not folded", modified({"a/b/c.txt", "a/d.txt"}),
         {dir("a", 0), dir("b", 1), file("    M  c.txt", 2, "a/b/c.txt"), file("  M  d.txt", 1, "a/d.txt")}},
        {"x/y shares one row", modified({"x/y/z.txt"}), {dir("x/y", 0), file("  M  z.txt", 1, "x/y/z.txt")}},
        {"upper case first", modified({"a.txt", "B.txt", "b/c.txt", "A/c.txt"}),
         {dir("A", 0), file("  M  c.txt", 1, "A/c.txt"), dir("b", 0), file("  M  c.txt", 1, "b/c.txt"),
          file("M  B.txt", 0, "B.txt"), file("M  a.txt", 0, "a.txt")}},
        {"a rename across folders", {{"d1/old.txt\td2/new.txt", "R100"}},
         {dir("d1/old.txt\td2", 0), file("  R  new.txt", 1, "d1/old.txt\td2/new.txt", "R100")}},
    };
    for (const auto& c : cases) EXPECT_EQ(GitDiffPanel::buildFileTree(c.files), c.rows) << c.name;
}

TEST(GitDiffTree, StatusLettersAndCounts) {
    // R087 is matched by its first letter, but two-letter codes are not: AM and MM give "?" rather
    // than the letter they start with.
    const std::vector<std::pair<std::string, std::string>> letters{
        {"A", "A"}, {"?", "A"}, {"??", "A"}, {"D", "D"}, {"M", "M"}, {"R087", "R"},
        {"C100", "?"}, {"T", "?"}, {"U", "?"}, {"AM", "?"}, {"MM", "?"}};
    for (const auto& [status, letter] : letters) EXPECT_EQ(GitDiffPanel::changeTypeIndicator(status), letter) << status;
    EXPECT_EQ(GitDiffPanel::statusText({{"a", "M"}}), "1 file (+0 ~1 -0)");
    // The three counts need not add up to the total. Here they make 3 of 5 files, and MM does not
    // count as modified.
    EXPECT_EQ(GitDiffPanel::statusText({{"a", "AM"}, {"b", "A"}, {"c", "D"}, {"d", "MM"}, {"e", "R100"}}),
              "5 files (+2 ~0 -1)");
    // Lines without a tab, with nothing before it or with nothing after it are dropped. The rest
    // are sorted by path, and a rename is split at its first tab, so both of its names stay in the
    // path.
    EXPECT_EQ(GitDiffPanel::parseNameStatus("M\tb.txt\n\nbroken\n\tlead\nA\t\nD\ta.txt\nR100\to\tn\n"),
              (std::vector<File>{{"a.txt", "D"}, {"b.txt", "M"}, {"o\tn", "R100"}}));
    EXPECT_EQ(GitDiffPanel::shownRoot("/home/ann/project", "/home/ann"), "~/project");
    EXPECT_EQ(GitDiffPanel::shownRoot("/home/ann/project", "/home/an"), "~n/project");
    EXPECT_EQ(GitDiffPanel::shownRoot("/srv/project", "/home/ann"), "/srv/project");
}

TEST(GitDiffTree, ADiffOverFourMiBIsCutAtALineEndWithALastLineSayingSo) {
    std::string text;
    // Each line is 101 bytes long, so an offset divisible by 101 is the start of a line.
    const std::string line = "+" + std::string(99, 'x') + "\n";
    while (text.size() <= GitDiffPanel::kDiffLimitBytes + 1000) text += line;
    const auto diff = GitDiffPanel::colouredDiff(text);
    ASSERT_LT(diff.text.size(), GitDiffPanel::kDiffLimitBytes + 100);
    // Searching from size() - 2 skips the newline that ends the text and finds the one before the
    // last line.
    const auto lastLineStart = diff.text.rfind('\n', diff.text.size() - 2) + 1;
    EXPECT_EQ(diff.text.substr(lastLineStart), "[diff cut here: only its first 4 MiB are shown]\n");
    EXPECT_EQ(lastLineStart % line.size(), 0u) << "cut inside a line";
    ASSERT_EQ(diff.spans.size(), 1u);
    // The notice lies outside the one coloured span. With three lines kept, lastLineStart would be
    // 303 and endLine 3.
    EXPECT_EQ(diff.spans[0].endLine, static_cast<int>(lastLineStart / line.size()));
    EXPECT_EQ(GitDiffPanel::colouredDiff(line).text, line);
}

TEST(GitDiffTree, ALongLineIsCutAtACharacterWithTheRestOfTheTextKept) {
    const std::string e = "\u00e9";  // two bytes
    // The limit counts bytes of a line without its newline, and a line of exactly that length
    // stays whole. In the third case byte 3 falls inside the first é, so the cut moves back to 2
    // and 6 - 2 = 4 bytes are reported.
    struct Case {
        std::string text;
        std::size_t max;
        std::string shown;
    } cases[] = {
        {"short\nlines\n", 5, "short\nlines\n"},
        {"abcdefgh\nok", 5, "abcde \u2026 [line cut here: 3 more bytes not shown]\nok"},
        {"ab" + e + e, 3, "ab \u2026 [line cut here: 4 more bytes not shown]"},  // not inside the first é
        {"+" + e + e + e, 4, "+" + e + " \u2026 [line cut here: 4 more bytes not shown]"},
    };
    for (const auto& c : cases) EXPECT_EQ(PanelKit::cutLongLines(c.text, c.max), c.shown) << c.text;
}

}  // namespace
