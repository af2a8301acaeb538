// The audit panel over a real CoreBridge and real day files: ranges, the severity filter and
// search, the detail window, export and "Clear", and the list's recycling.
#include <fstream>

#include <gtkmm/adjustment.h>
#include <gtkmm/filterlistmodel.h>
#include <gtkmm/label.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/textview.h>
#include <gtkmm/togglebutton.h>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/panels/audit_panel.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/time.hpp"
#include "panels_test.hpp"

namespace {

using kessa::app::controller::AuditEventInfoDTO;
using kessa::app::controller::AuditSeverityDTO;
using kessa::app::panels::AuditPanel;
using kessa::app::panels::Day;
using Severity = AuditSeverityDTO;
using Json = kessa::base::json::Json;
namespace oversight = kessa::app::oversight;

// Each event built here carries workspace "WS-1", which later tests lean on: a search for "ws-1"
// must find nothing, and the detail window must show it. The metadata goes in as raw text, so a
// caller can store anything, JSON or not.
AuditEventInfoDTO event(std::string type, Severity severity, std::string description = "something",
                        std::string metadata = "{}") {
    auto e = kessa::app::controller::makeAuditEvent(std::move(type), severity, "WS-1", std::nullopt,
                                                    std::move(description));
    e.metadataJson = std::move(metadata);
    return e;
}

// This is the local calendar day, taken with the same oversight helpers that name the day files,
// so a test and the files agree on which day it is.
Day today() { return oversight::localDay(kessa::base::now_utc()); }
// The subtraction runs on sys_days, so it carries over month and year ends. A negative count gives
// a future day: daysAgo(-3) is three days from now.
Day daysAgo(int days) { return Day{std::chrono::sys_days(today()) - std::chrono::days(days)}; }

// One event at noon of `day` in that day's file.
void writeDayEvent(Day day, const std::string& type) {
    auto e = event(type, Severity::info, "on " + oversight::auditDateText(day));
    // Twelve hours after local midnight stays well inside the day, even when a clock change shifts
    // it by an hour to 11:00 or 13:00.
    e.timestamp = kessa::base::format_rfc3339(oversight::startOfLocalDay(day) + std::chrono::hours(12));
    ASSERT_TRUE(oversight::appendToDayFile(oversight::auditFilePath(day), oversight::auditLine(e), false));
}

class AuditPanelTest : public PanelsTest {
protected:
    // Tests add their events or day files before calling this, so the first load already covers
    // them. On return that load has been waited for.
    AuditPanel& auditPanel() {
        auto& panel = showPanel<AuditPanel>(context());
        settle(panel);
        return panel;
    }
    // ASSERT_TRUE needs a function returning void, and on a timeout it leaves only this helper;
    // the calling test runs on with an unsettled panel.
    void settle(AuditPanel& panel) { ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.settled(); })); }
    // The event types the panel shows, in order.
    static std::vector<std::string> shownTypes(const AuditPanel& panel) {
        std::vector<std::string> types;
        for (const auto* e : panel.filteredEvents()) types.push_back(e->eventType);
        return types;
    }
    // The event types the list model holds after filtering, in order.
    static std::vector<std::string> listedTypes(AuditPanel& panel) {
        std::vector<std::string> types;
        auto model = panel.filterModel();
        // The model holds positions into allEvents(), not events, so each item is mapped back
        // through positionIn. Comparing this with shownTypes catches a list that disagrees with
        // the panel's own filter.
        for (guint i = 0; i < model->get_n_items(); ++i)
            types.push_back(panel.allEvents()[kessa::app::panels::IndexListModel::positionIn(model, i)].eventType);
        return types;
    }
    void addEvents() {
        // The order matters: the panel lists the newest first, so tests expect these reversed,
        // with "Agent" on top. Severities cover all four filter steps, and "Multi\\nline" holds a
        // literal backslash and n, not a line break.
        for (auto e : {event("Opened", Severity::info), event("QueueTaskStarted", Severity::warning, "started"),
                       event("SecretAccess", Severity::alert, "read a key"), event("PolicyViolation", Severity::critical),
                       event("Agent", Severity::info, "Multi\\nline")})
            bridge->appendAuditEvent(e);
    }
};

// The expected lists end in AppLaunched, which the test does not add itself; it is older than the
// five added events and so comes last.
TEST_F(AuditPanelTest, TodayListsMemoryNewestFirstAndTheSeverityFilterNarrowsIt) {
    addEvents();
    auto& panel = auditPanel();
    EXPECT_TRUE(panel.rangeButton(AuditPanel::Range::today).get_active());
    EXPECT_TRUE(panel.filterButton(0).get_active());
    EXPECT_FALSE(panel.customDateRow().get_mapped());
    EXPECT_FALSE(panel.retentionLabel().get_mapped());
    // A segment is a lowest severity: 0 shows everything, 1 warning and up, 2 alert and up, 3
    // critical alone. Row one clicks the button that is already active, which must stay active,
    // and the last row widens the list again after the narrowest filter.
    const std::vector<std::pair<int, std::vector<std::string>>> table{
        {0, {"Agent", "PolicyViolation", "SecretAccess", "QueueTaskStarted", "Opened", "AppLaunched"}},
        {1, {"PolicyViolation", "SecretAccess", "QueueTaskStarted"}},
        {2, {"PolicyViolation", "SecretAccess"}},
        {3, {"PolicyViolation"}},
        {0, {"Agent", "PolicyViolation", "SecretAccess", "QueueTaskStarted", "Opened", "AppLaunched"}},
    };
    for (const auto& [segment, types] : table) {
        SCOPED_TRACE(segment);
        ASSERT_TRUE(testing_support::ui::clickWidget(panel.filterButton(segment)));
        // The wait asks for the active button as well, because settled() could still be true from
        // before the click took effect.
        ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.filterButton(segment).get_active() && panel.settled(); }));
        EXPECT_EQ(shownTypes(panel), types);
        EXPECT_EQ(listedTypes(panel), types);
    }
    auto shot = screenshot("today");
    ASSERT_TRUE(shot);
    // This relies on the table ending at segment 0: the "Multi line" event is only info and would
    // be hidden by the other filters.
    const auto texts = textsOf(panel);
    EXPECT_TRUE(has(texts, "Multi line")) << "a literal backslash-n shows as a space";
    EXPECT_TRUE(has(texts, " CRIT "));
}

TEST_F(AuditPanelTest, SearchMatchesDescriptionOrTypeIgnoringCaseAndNothingElse) {
    addEvents();
    // This event has "claude" as its agent name and nowhere in its type or description, so the
    // empty result for "claude" below shows that agent names are not searched.
    auto e = event("Custom", Severity::info, "plain");
    e.agentName = "claude";
    bridge->appendAuditEvent(e);
    auto& panel = auditPanel();
    // "QUEUE" matches through the type, since that event's description is just "started"; "read a"
    // matches through the description "read a key". The empty search comes last and must bring all
    // the events back.
    const std::vector<std::pair<std::string, std::vector<std::string>>> table{
        {"QUEUE", {"QueueTaskStarted"}},
        {"read a", {"SecretAccess"}},
        {"ws-1", {}},
        {"claude", {}},
        {"", {"Custom", "Agent", "PolicyViolation", "SecretAccess", "QueueTaskStarted", "Opened", "AppLaunched"}},
    };
    for (const auto& [search, types] : table) {
        SCOPED_TRACE(search);
        panel.searchField().set_text(search);
        settle(panel);
        EXPECT_EQ(shownTypes(panel), types);
        EXPECT_EQ(listedTypes(panel), types);
        EXPECT_EQ(panel.emptyBox().get_mapped(), types.empty());
        if (types.empty()) {
            EXPECT_TRUE(has(textsOf(panel), "No audit events"));
            screenshot("empty");
        }
    }
    // Typed as a user types it.
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.searchField()));
    // The search field is empty here, left so by the last table row, so the typed word is the
    // whole search.
    ASSERT_TRUE(testing_support::ui::typeText(*window, "secret"));
    // Waiting for one listed row as well as for settled() keeps the check from running before the
    // typed text has reached the filter.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.settled() && listedTypes(panel).size() == 1; }));
    EXPECT_EQ(listedTypes(panel), std::vector<std::string>{"SecretAccess"});
}

TEST_F(AuditPanelTest, RangesReadTheirDaysFromTheDayFilesOnAWorker) {
    // The days sit on both sides of each range's edge. Today counts as the first day, so three
    // days reach back to Day2 and leave out Day3, and seven days reach back to Day6 and leave out
    // Day8.
    for (int days : {0, 2, 3, 6, 8}) writeDayEvent(daysAgo(days), "Day" + std::to_string(days));
    bridge->appendAuditEvent(event("InMemory", Severity::info));
    auto& panel = auditPanel();
    struct Case {
        AuditPanel::Range range;
        std::vector<std::string> types;
        bool customRow, retention;
    };
    // Today comes from memory and the wider ranges from the files: Day0 is in today's file yet
    // missing from the today row, while InMemory shows up there alone. Custom, before a date is
    // picked, lists the same four days as seven days.
    const std::vector<Case> table{
        {AuditPanel::Range::threeDays, {"Day0", "Day2"}, false, false},
        {AuditPanel::Range::sevenDays, {"Day0", "Day2", "Day3", "Day6"}, false, true},
        {AuditPanel::Range::custom, {"Day0", "Day2", "Day3", "Day6"}, true, true},
        {AuditPanel::Range::today, {"InMemory"}, false, false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(static_cast<int>(c.range));
        ASSERT_TRUE(testing_support::ui::clickWidget(panel.rangeButton(c.range)));
        ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.range() == c.range && panel.settled(); }));
        std::vector<std::string> types = shownTypes(panel);
        // AppLaunched is not one of the test's own events, so it is dropped before the comparison.
        std::erase(types, "AppLaunched");
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(panel.customDateRow().get_mapped(), c.customRow);
        EXPECT_EQ(panel.retentionLabel().get_mapped(), c.retention);
    }
    // The bounds follow the day of each change; a from day after the to day moves the to day.
    EXPECT_EQ(panel.minimumDay(), daysAgo(7));
    panel.dateRangeChanged(AuditPanel::Range::custom);
    // The to day lies before the from day here, so it is pulled up to two days ago. What remains
    // is a range of one day, which still includes that day's event.
    panel.customDateChanged(daysAgo(2), daysAgo(3));
    EXPECT_EQ(panel.fromDay(), daysAgo(2));
    EXPECT_EQ(panel.toDay(), daysAgo(2));
    settle(panel);
    EXPECT_EQ(shownTypes(panel), std::vector<std::string>{"Day2"});
    panel.customDateChanged(daysAgo(30), daysAgo(-3));
    EXPECT_EQ(panel.fromDay(), daysAgo(7)) << "not before the oldest kept day";
    EXPECT_EQ(panel.toDay(), today()) << "not after today";
    screenshot("custom");
}

TEST_F(AuditPanelTest, TheNewestRangeRequestWins) {
    // Only the seven-day request could bring this event in, so seeing it at the end would mean the
    // older request had won.
    writeDayEvent(daysAgo(5), "Older");
    auto& panel = auditPanel();
    panel.dateRangeChanged(AuditPanel::Range::sevenDays);
    panel.dateRangeChanged(AuditPanel::Range::today);  // before the seven days came back
    settle(panel);
    // The condition never holds, so this just runs the main loop for 300 ms. A late result from
    // the seven-day request gets its chance to arrive; without the wait the check could pass
    // merely by being early.
    testing_support::ui::runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(shownTypes(panel), std::vector<std::string>{"AppLaunched"});
}

TEST_F(AuditPanelTest, ActivatingARowOpensItsDetailWithMetadataPrettyOrRaw) {
    // Objects are indented by two spaces with their keys sorted, so "a" comes before "b". Empty
    // text becomes "{}", while text that does not parse and bare values such as 42 are shown just
    // as stored.
    const std::vector<std::pair<std::string, std::string>> table{
        {R"({"b":1,"a":[true]})", "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}"},
        {"{}", "{}"},
        {"", "{}"},
        {"not json", "not json"},
        {"\"bare\"", "\"bare\""},
        {"42", "42"},
    };
    for (const auto& [stored, shown] : table) EXPECT_EQ(AuditPanel::metadataText(stored), shown) << stored;

    bridge->appendAuditEvent(event("SecretAccess", Severity::critical, "line one\\nline two", R"({"path":"/k"})"));
    auto& panel = auditPanel();
    auto rows = named("audit-row");
    // The two rows are the new event at 0 and AppLaunched at 1, which the row numbers below depend
    // on.
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(testing_support::ui::clickWidget(*rows[0]));
    ASSERT_TRUE(testing_support::ui::clickWidget(*rows[0]));
    panel.rowDoubleClicked(0);
    panel.rowDoubleClicked(5);  // outside the list: nothing
    // Both the clicks and the direct call can open a window, so the wait accepts one or more
    // rather than an exact count.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.detailWindows().count() >= 1; }));
    Gtk::Window* detail = panel.detailWindows().newest();
    EXPECT_EQ(detail->get_title().raw(), "Audit Event Detail");
    EXPECT_EQ(detail->get_transient_for(), window.get());
    ASSERT_TRUE(testing_support::ui::show(*detail));
    const auto texts = testing_support::ui::shownTexts(*detail);
    // The stored backslash-n becomes a real line break in the detail window, whereas the list row
    // shows it as a space.
    for (const char* text : {"Event Type:", "SecretAccess", "Severity:", "CRIT", "line one\nline two", "Workspace:", "WS-1"})
        EXPECT_TRUE(has(texts, text)) << text;
    // The event has no agent name, and the window leaves the row out instead of showing it blank.
    EXPECT_FALSE(has(texts, "Agent:"));
    auto views = testing_support::ui::findAll(*detail, [](Gtk::Widget& w) { return dynamic_cast<Gtk::TextView*>(&w); });
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(static_cast<Gtk::TextView*>(views.front())->get_buffer()->get_text().raw(), "{\n  \"path\": \"/k\"\n}");
    testing_support::ui::Screenshot::capture(*detail, artifacts() / "detail.png");
    panel.rowDoubleClicked(1);
    EXPECT_GE(panel.detailWindows().count(), 2u) << "several at once";
}

TEST_F(AuditPanelTest, ExportWritesTheShownEventsWithTheDayFileKeysOwnerOnly) {
    addEvents();
    // It matches "queue" through its description and QueueTaskStarted matches through its type,
    // which makes the two exported events. Being newer, this one is written[0].
    auto tagged = event("FileRead", Severity::warning, "queue file");
    tagged.panelId = "P-1";
    tagged.agentName = "claude";
    bridge->appendAuditEvent(tagged);
    auto& panel = auditPanel();
    panel.searchField().set_text("queue");
    settle(panel);
    const auto target = home() / "kessa-audit.json";
    ASSERT_TRUE(panel.exportTo(target));
    // Masking with perms::all keeps just the permission bits, which must be read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream in(target);
    const Json written = Json::parse(in);
    ASSERT_EQ(written.size(), 2u) << "only the shown events";
    std::vector<std::string> keys;
    // written[1] is the plain event without panel or agent. Its keys must be absent for those two,
    // not present with null, which is why the tagged event has 7 + 2 = 9 keys.
    for (const auto& [key, value] : written[1].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "event_type", "id", "metadata", "severity", "timestamp",
                                              "workspace_id"}));
    EXPECT_EQ(written[1]["severity"], "Warning");
    // Metadata is exported as a string holding JSON text, not as a nested object; the loop below
    // requires strings for every value.
    EXPECT_EQ(written[1]["metadata"], "{}");
    EXPECT_EQ(written[0].size(), 9u);
    EXPECT_EQ(written[0]["panel_id"], "P-1");
    EXPECT_EQ(written[0]["agent_name"], "claude");
    for (const auto& object : written)
        for (const auto& [key, value] : object.items()) EXPECT_TRUE(value.is_string()) << key;

    std::optional<std::string> alert;
    // The hook answers in place of the dialog and records its text, so the failed export can be
    // checked without anyone pressing "OK".
    kessa::app::views::setAlertHook([&](const kessa::app::views::AlertSpec& spec) {
        alert = spec.message + ": " + spec.informativeText;
        return std::optional<kessa::app::views::AlertHookAnswer>(kessa::app::views::AlertHookAnswer{"OK", {}});
    });
    // Under a regular file nothing can be written, whoever runs the test.
    EXPECT_FALSE(panel.exportTo(target / "kessa-audit.json"));
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->starts_with("Export Failed: ")) << *alert;
    EXPECT_EQ(Json::parse(std::ifstream(target)).size(), 2u) << "the earlier export is whole";
}

TEST_F(AuditPanelTest, ClearLeavesOneCriticalEventInTodayWhileTheDayFilesKeepTheRest) {
    // Together with AppLaunched these 41 make the 42 events named in the question below.
    for (int i = 0; i < 41; ++i) bridge->appendAuditEvent(event("QueueTaskSubmitted", Severity::info, "Queue task submitted"));
    // The events must reach the day file before the clear empties memory, or the seven-day range
    // at the end would not find them.
    services->flushAuditLog(true);
    auto& panel = auditPanel();
    std::optional<kessa::app::views::AlertSpec> asked;
    kessa::app::views::setAlertHook([&](const kessa::app::views::AlertSpec& spec) {
        asked = spec;
        return std::optional<kessa::app::views::AlertHookAnswer>(kessa::app::views::AlertHookAnswer{"Clear", {}});
    });
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.clearButton()));
    // The question alone is not enough to wait for, as the clear follows the answer. The one event
    // left is the record of the clear itself.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return asked && panel.allEvents().size() == 1; }));
    EXPECT_EQ(asked->message, "Clear Audit Log?");
    EXPECT_EQ(asked->informativeText, "This action will be recorded as a Critical audit event. 42 events will be removed.");
    EXPECT_EQ(asked->buttons, (std::vector<std::string>{"Clear", "Cancel"}));
    EXPECT_EQ(shownTypes(panel), std::vector<std::string>{"AuditLogCleared"});
    panel.dateRangeChanged(AuditPanel::Range::sevenDays);
    settle(panel);
    const auto types = shownTypes(panel);
    // Only the 41 submitted events are counted, so other events in the same range do not matter.
    EXPECT_EQ(std::count(types.begin(), types.end(), "QueueTaskSubmitted"), 41);

    // Cleared again, the one event left is counted as one.
    asked.reset();
    // The log holds one event both before and after the second clear, so its size shows nothing; a
    // new id on the last event does. The log keeps its newest event at the back, the panel at the
    // front.
    const std::string firstClear = bridge->auditLog().events().back().id;
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.clearButton()));
    ASSERT_TRUE(testing_support::ui::runUntil(
        [&] { return asked.has_value() && bridge->auditLog().events().back().id != firstClear; }));
    EXPECT_EQ(asked->informativeText, "This action will be recorded as a Critical audit event. 1 event will be removed.");
    EXPECT_EQ(bridge->auditLog().events().back().description, "Audit log cleared (1 event removed)");
}

TEST_F(AuditPanelTest, TenThousandEventsUseFewRowWidgetsAndAnUnchangedReloadKeepsTheScroll) {
    for (int i = 0; i < 10000; ++i) bridge->appendAuditEvent(event("Event" + std::to_string(i), Severity::info));
    auto& panel = auditPanel();
    // AppLaunched was there before the 10,000 appended events, so the expected count is one fewer
    // than the log was given.
    EXPECT_EQ(panel.filterModel()->get_n_items(), 10000u);
    testing_support::ui::redraw(*window);
    // The lower bound shows that rows were really built, the upper one that they are reused
    // instead of made for each event.
    EXPECT_GT(panel.rowWidgets(), 5u);
    EXPECT_LT(panel.rowWidgets(), 100u);
    auto adjustment = panel.list().vadjustment();
    adjustment->set_value(adjustment->get_upper() / 2);
    testing_support::ui::redraw(*window);
    // The value is read back after the redraw, so the comparison uses the position the list
    // actually took rather than the one requested.
    const double scrolled = adjustment->get_value();
    const auto before = named("audit-row");
    ASSERT_FALSE(before.empty());
    // The scroll value could stay the same while the rows moved, so the text of the front row is
    // compared too.
    const std::string firstShown = testing_support::ui::shownTexts(*before.front()).back();
    panel.reload();
    settle(panel);
    testing_support::ui::redraw(*window);
    EXPECT_EQ(adjustment->get_value(), scrolled);
    EXPECT_EQ(testing_support::ui::shownTexts(*named("audit-row").front()).back(), firstShown);
    EXPECT_LT(panel.rowWidgets(), 100u);
}

}  // namespace
