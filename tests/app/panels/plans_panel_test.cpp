// The processed-tasks panel over real history files under the test's HOME: lenient records,
// order, costs, reading only a changed file, large files on a worker, and "Plan Detail".
#include <fstream>

#include <gtkmm/label.h>
#include <gtkmm/textview.h>

#include "kessa/app/controller/app_files.hpp"
#include "kessa/app/oversight/queue_task_files.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/plans_panel.hpp"
#include "panels_test.hpp"

namespace {

using kessa::app::panels::PlansPanel;

std::filesystem::path historyFile() { return kessa::app::controller::appFile("queue_history.json"); }

// Missing folders are created first, since opening the file would fail without them. The stream is
// a temporary that closes at the end of the statement, so the full text is in the file before a
// panel reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Both ids are written as UUIDs because a plan's log is looked up for such ids and refused for one
// like "../x".
constexpr const char* kIdA = "0F8E7C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6";
constexpr const char* kIdB = "11111111-2222-4333-8444-555555555555";

// `extra` is pasted in right after createdAt's closing quote, so it has to start with a comma.
// Nothing is escaped: a quote or backslash in an argument would break the JSON. The id is repeated
// in the content so that a row's title tells which record it shows.
std::string record(const std::string& id, const std::string& created, const std::string& extra = {}) {
    return R"({"id": ")" + id + R"(", "content": "task )" + id + R"(", "status": "completed", "createdAt": ")" +
           created + "\"" + extra + "}";
}

class PlansPanelTest : public PanelsTest {
protected:
    PlansPanel& plansPanel() { return showPanel<PlansPanel>(context()); }
    // This hides the fixture's rowTexts, which takes a row name, hence the qualified call.
    std::vector<std::vector<std::string>> rowTexts() { return PanelsTest::rowTexts("plan-row"); }
};

TEST_F(PlansPanelTest, HistoryFilesShowTheirUsableRecordsNewestFirst) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        std::string header;
        std::vector<std::vector<std::string>> rows;
    };
    // Each expected row lists title, badge and meta line. A completedAt time takes the place of
    // createdAt, and a cost given as text is left out without losing the record. A time that can't
    // be read, such as "t", is shown as it stands. Unknown statuses get a capital after a blank
    // but not after an underscore: "paused_by user" becomes "Paused_by User".
    const std::vector<Case> table{
        {"no file", std::nullopt, "0 entries", {}},
        {"an object instead of an array", record(kIdA, "2026-03-07T10:00:00Z"), "0 entries", {}},
        {"not JSON", "[{", "0 entries", {}},
        {"an element without createdAt",
         "[" + record(kIdA, "2026-03-07T10:00:00Z") + R"(, {"id": "x", "content": "c", "status": "failed"}])",
         "1 entry",
         {{"task " + std::string(kIdA), " Done ", "2026-03-07 10:00"}}},
        {"costUsd as text, completedAt shown",
         "[" + record(kIdA, "2026-03-07T10:00:00Z", R"(, "costUsd": "1.5", "completedAt": "2026-03-08T11:12:13Z")") + "]",
         "1 entry",
         {{"task " + std::string(kIdA), " Done ", "2026-03-08 11:12"}}},
        {"a cost in four decimals",
         "[" + record(kIdA, "2026-03-07T10:00:00Z", R"(, "costUsd": 0.0123)") + "]", "1 entry",
         {{"task " + std::string(kIdA), " Done ", "2026-03-07 10:00 \u00b7 $0.0123"}}},
        {"equal times keep file order, later times first",
         "[" + record("first", "2026-03-07T10:00:00Z") + "," + record("second", "2026-03-07T10:00:00Z") + "," +
             record("newest", "2026-03-09T10:00:00Z") + "]",
         "3 entries",
         {{"task newest", " Done ", "2026-03-09 10:00"},
          {"task first", " Done ", "2026-03-07 10:00"},
          {"task second", " Done ", "2026-03-07 10:00"}}},
        {"an unknown status is capitalised",
         R"([{"id": "a", "content": "c", "status": "paused_by user", "createdAt": "t"}])", "1 entry",
         {{"c", " Paused_by User ", "t"}}},
    };
    // One panel serves the whole table, so each reload also has to clear what the case before it
    // left behind.
    auto& panel = plansPanel();
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // Removing the old file first makes sure that the "no file" case, or any case after
        // another, starts without earlier history.
        std::filesystem::remove(historyFile());
        if (c.file) writeFile(historyFile(), *c.file);
        panel.reload();
        EXPECT_EQ(panel.statusLabel().get_text().raw(), c.header);
        EXPECT_EQ(rowTexts(), c.rows);
        EXPECT_EQ(panel.emptyBox().get_mapped(), c.rows.empty());
        if (c.rows.empty()) {
            EXPECT_TRUE(has(textsOf(panel), "No processed tasks"));
        }
    }
}

TEST_F(PlansPanelTest, AReloadReadsTheHistoryOnlyWhenItChanged) {
    writeFile(historyFile(), "[" + record(kIdA, "2026-03-07T10:00:00Z") + "]");
    auto& panel = plansPanel();
    // The count is taken after the panel is built, so the test does not depend on how many reads
    // building it needs.
    const std::size_t reads = panel.historyReads();
    panel.reload();
    panel.reload();
    EXPECT_EQ(panel.historyReads(), reads) << "same size and time: not read again";
    // The second record makes the file longer, so the change is noticed even if both writes get
    // the same file time.
    writeFile(historyFile(), "[" + record(kIdA, "2026-03-07T10:00:00Z") + "," + record(kIdB, "2026-03-08T10:00:00Z") + "]");
    panel.reload();
    EXPECT_EQ(panel.historyReads(), reads + 1);
    EXPECT_EQ(panel.statusLabel().get_text().raw(), "2 entries");
    // A deleted file counts as a change too: the old entries must go rather than stay on show.
    std::filesystem::remove(historyFile());
    panel.reload();
    EXPECT_EQ(panel.statusLabel().get_text().raw(), "0 entries");
}

TEST_F(PlansPanelTest, ALargeHistoryIsParsedOnAWorkerAndTwentyThousandRowsStayRecycled) {
    std::string text = "[";
    for (int i = 0; i < 20000; ++i) {
        if (i) text += ",\n";
        // The 40-letter error text pads the records, so that 20,000 of them come out well above
        // the 1 MiB asserted below.
        text += record("id" + std::to_string(i), "2026-03-07T10:00:00Z",
                       R"(, "error": ")" + std::string(40, 'e') + "\"");
    }
    text += "]";
    ASSERT_GT(text.size(), 1024u * 1024u);
    writeFile(historyFile(), text);
    auto& panel = plansPanel();
    // Has to be checked before the runUntil below, which lets the main loop take in the worker's
    // result.
    EXPECT_TRUE(panel.loading()) << "not parsed on the main loop";
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return !panel.loading(); }));
    EXPECT_EQ(panel.statusLabel().get_text().raw(), "20000 entries");
    const auto rows = named("plan-row");
    EXPECT_GT(rows.size(), 5u);
    // Unlike named(), this search also counts rows that are not mapped, so spare widgets kept for
    // reuse fall under the limit as well.
    EXPECT_LT(testing_support::ui::findAll(panel, [](Gtk::Widget& w) { return w.get_name().raw() == "plan-row"; }).size(),
              100u);
    EXPECT_EQ(testing_support::ui::shownTexts(*rows.front()).front(), "task id0") << "equal times keep file order";
}

TEST_F(PlansPanelTest, ClickingARowMarksItAndOpensPlanDetailWithTheOutputLog) {
    // Sorted newest first, the file's order A, B, "../x" becomes B, A, "../x". Index 1 is
    // therefore kIdA, the entry with a cost, an error and a log.
    writeFile(historyFile(), "[" + record(kIdA, "2026-03-07T10:00:00Z", R"(, "costUsd": 0.0123, "error": "Exit code 2")") +
                                 "," + record(kIdB, "2026-03-08T10:00:00Z") + "," + record("../x", "2026-03-01T10:00:00Z") + "]");
    const auto planFolder = kessa::app::oversight::queuePlanFolder(home(), kIdA);
    writeFile(planFolder / "output.log", "step one\nthe stub's last words\n");
    // A log beside the id "../x" would be outside the plans folder: the id is not UUID text.
    writeFile(kessa::app::oversight::queuePlanFolder(home(), "../x") / "output.log", "escaped\n");
    auto& panel = plansPanel();
    auto rows = named("plan-row");
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(testing_support::ui::clickWidget(*rows[1]));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.detailWindows().count() == 1; }));
    EXPECT_TRUE(rows[1]->has_css_class("kessa-row-marked"));
    EXPECT_FALSE(rows[0]->has_css_class("kessa-row-marked"));
    Gtk::Window* sheet = panel.detailWindows().newest();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->get_title().raw(), "Plan Detail");
    // The sheet has to belong to the window the panel sits in, which keeps it above that window.
    EXPECT_EQ(sheet->get_transient_for(), window.get());
    auto views = testing_support::ui::findAll(*sheet, [](Gtk::Widget& w) { return dynamic_cast<Gtk::TextView*>(&w); });
    ASSERT_EQ(views.size(), 1u);
    auto buffer = static_cast<Gtk::TextView*>(views.front())->get_buffer();
    // The log may arrive after the sheet has opened, so the test waits for its last line before
    // comparing the whole text.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return buffer->get_text().raw().ends_with("last words\n"); }));
    EXPECT_EQ(buffer->get_text().raw(),
              "Status: Done\nContent: task " + std::string(kIdA) +
                  "\n\nCreated: 2026-03-07 10:00\nCost: $0.0123\nError: Exit code 2\n"
                  "\n--- Output Log ---\n\nstep one\nthe stub's last words\n");
    testing_support::ui::Screenshot::capture(*sheet, artifacts() / "plan-detail.png");
    ASSERT_TRUE(testing_support::ui::pressKey(*sheet, "Escape"));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.detailWindows().count() == 0; }));

    // The "../x" entry opens without a log; a deleted log leaves the sheet at its last field.
    EXPECT_FALSE(PlansPanel::outputLogPath("../x"));
    std::filesystem::remove(planFolder / "output.log");
    // Opens the kIdA entry again, this time through the method instead of a click.
    panel.entryClicked(1);
    buffer = static_cast<Gtk::TextView*>(
                 testing_support::ui::findAll(*panel.detailWindows().newest(),
                                              [](Gtk::Widget& w) { return dynamic_cast<Gtk::TextView*>(&w); })
                     .front())
                 ->get_buffer();
    // The condition is never true, so this simply runs the main loop for 300 ms. A log section
    // that was still on its way would show up in that time and fail the next check.
    testing_support::ui::runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(buffer->get_text().raw().ends_with("Error: Exit code 2\n"));
    panel.closeDetailSheet();
    // The list has three entries, so index 9 must be ignored. Waiting for a count of zero covers
    // both the closing of the earlier sheet and the fact that no new one opens.
    panel.entryClicked(9);  // outside the list
    EXPECT_TRUE(testing_support::ui::runUntil([&] { return panel.detailWindows().count() == 0; }));
}

TEST_F(PlansPanelTest, AnOutputOfOneFiveMiBLineIsShownCutWithAMarker) {
    writeFile(historyFile(), "[" + record(kIdA, "2026-03-07T10:00:00Z") + "]");
    // 5 << 20 is 5,242,880 bytes without a line break. The short line after it shows whether the
    // text behind a cut line is kept.
    writeFile(kessa::app::oversight::queuePlanFolder(home(), kIdA) / "output.log",
              "first\n" + std::string(5 << 20, 'y') + "\nlast words\n");
    auto& panel = plansPanel();
    panel.entryClicked(0);
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.detailWindows().count() == 1; }));
    auto buffer = static_cast<Gtk::TextView*>(
                      testing_support::ui::findAll(*panel.detailWindows().newest(),
                                                   [](Gtk::Widget& w) { return dynamic_cast<Gtk::TextView*>(&w); })
                          .front())
                      ->get_buffer();
    // Finding the last words proves that the cut ended with its own line and did not swallow the
    // rest of the log.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return buffer->get_text().raw().ends_with("last words\n"); }));
    const std::string shown = buffer->get_text().raw();
    // One cut line may take up to kShownLineBytes, and the fields, headings and marker are short,
    // so twice that size is a generous limit. The uncut line would be far above it.
    EXPECT_LT(shown.size(), 2 * kessa::app::panels::PanelKit::kShownLineBytes);
    // The number of bytes left out is not checked here. On failure the first 400 bytes are printed
    // instead of the whole text.
    EXPECT_NE(shown.find("\u2026 [line cut here: "), std::string::npos) << shown.substr(0, 400);
    EXPECT_NE(shown.find("--- Output Log ---"), std::string::npos);
    panel.closeDetailSheet();
}

}  // namespace
