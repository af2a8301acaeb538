/*
 * Follows queue entries through submit, cancel and retry, and checks the audit event that each
 * successful step leaves behind. Entries are read back with queue_list and queue_status, events
 * with list_audit_events, and the metadata is compared as exact JSON text. Refused operations must
 * leave no event. Clearing the log is itself recorded, so a cleared log holds one event, and later
 * events start at index 1.
 */
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"

using namespace kessa::bridge;
using bridge_test::BridgeTest;

namespace {

// Events carry this id as their workspace when the submission named none or gave one that does not
// parse.
const std::string kNil = "00000000-0000-0000-0000-000000000000";

}  // namespace

TEST_F(BridgeTest, SubmitRecordsAnEventWithSortedMetadata) {
    const auto ws = bridge->create_workspace("a", "/a");
    auto calls = record_calls();
    const std::string first = bridge->queue_submit("low", ws.id, 1);
    const std::string second = bridge->queue_submit_with_depends("high", std::nullopt, 5, first);

    auto entries = bridge->queue_list();
    ASSERT_EQ(entries.size(), 2u);
    // It was submitted last, but priority 5 goes before priority 1.
    EXPECT_EQ(entries[0].id, second);  // higher priority first
    EXPECT_EQ(entries[0].depends_on, first);
    EXPECT_EQ(entries[1].workspace_id, ws.id);
    EXPECT_EQ(entries[1].status, BridgeQueueEntryStatus::Queued);

    auto events = bridge->list_audit_events(std::nullopt);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event_type, "QueueTaskSubmitted");
    EXPECT_EQ(events[0].severity, BridgeAuditSeverity::Info);
    EXPECT_EQ(events[0].workspace_id, ws.id);
    EXPECT_EQ(events[0].panel_id, std::nullopt);
    EXPECT_EQ(events[0].description, "Queue task submitted: low");
    // The keys are in alphabetical order, a missing dependency is written as null, and the
    // priority is a number without quotes.
    EXPECT_EQ(events[0].metadata_json,
              R"({"depends_on":null,"entry_id":")" + first + R"(","priority":1,"source":"bridge"})");
    EXPECT_EQ(events[1].workspace_id, kNil);
    EXPECT_EQ(events[1].metadata_json,
              R"({"depends_on":")" + first + R"(","entry_id":")" + second + R"(","priority":5,"source":"bridge"})");
    // Submitting does not notify the registered callback.
    EXPECT_TRUE(calls->calls.empty());
}

TEST_F(BridgeTest, SubmitDropsIdsThatAreNotUuidsAndCutsThePreview) {
    std::string content;
    for (int i = 0; i < 150; ++i) content += "\xC3\xA9" "a";  // 300 characters, 450 bytes
    const std::string id = bridge->queue_submit(content, "not-a-uuid", -2);
    auto entry = bridge->queue_status(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->content, content);
    // The unreadable workspace id is dropped and the task is still accepted.
    EXPECT_EQ(entry->workspace_id, std::nullopt);
    EXPECT_EQ(entry->priority, -2);
    auto event = bridge->list_audit_events(std::nullopt).at(0);
    EXPECT_EQ(event.workspace_id, kNil);
    // The preview is cut by characters, not bytes: 200 characters are 100 pairs of 3 bytes each,
    // so 300 bytes. The entry itself keeps the full content.
    EXPECT_EQ(event.description, "Queue task submitted: " + content.substr(0, 300));  // 200 characters
    const std::string free = bridge->queue_submit_with_depends("x", std::nullopt, 0, "nope");
    EXPECT_EQ(bridge->queue_status(free)->depends_on, std::nullopt);
}

TEST_F(BridgeTest, CancelAndRetryRecordOnlyWhatHappened) {
    const auto ws = bridge->create_workspace("a", "/a");
    const std::string root = bridge->queue_submit("root", ws.id, 0);
    const std::string child = bridge->queue_submit_with_depends("child", std::nullopt, 0, root);
    // This removes the two submit events, so that the counts and positions below concern only
    // cancel and retry.
    bridge->clear_audit_log();

    EXPECT_FALSE(bridge->queue_retry(root));  // still queued
    // An unknown id and an unreadable one are refused in the same way, with false and no event.
    EXPECT_FALSE(bridge->queue_cancel("6f1d2c3b-4a59-4876-9a0b-1c2d3e4f5a6b"));
    EXPECT_FALSE(bridge->queue_cancel("junk"));
    EXPECT_EQ(bridge->list_audit_events(std::nullopt).size(), 1u);  // only the clearing

    const std::string upper_root = bridge_test::upper(root);
    EXPECT_TRUE(bridge->queue_cancel(upper_root));
    EXPECT_EQ(bridge->queue_status(root)->status, BridgeQueueEntryStatus::Cancelled);
    // Cancelling the root also fails the entry that depends on it.
    EXPECT_EQ(bridge->queue_status(child)->status, BridgeQueueEntryStatus::Failed);
    EXPECT_TRUE(bridge->queue_retry(upper_root));
    EXPECT_EQ(bridge->queue_status(root)->status, BridgeQueueEntryStatus::Queued);

    auto events = bridge->list_audit_events(std::nullopt);
    // The clearing, the cancel and the retry make three; the child's failure gets no event of its
    // own.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].event_type, "QueueTaskCancelled");
    EXPECT_EQ(events[1].workspace_id, ws.id);
    EXPECT_EQ(events[1].description, "Queue task cancelled: " + root);
    // The description uses the entry's own id in lower case, while the metadata repeats the id
    // just as the caller typed it.
    EXPECT_EQ(events[1].metadata_json, R"({"entry_id":")" + upper_root + R"(","source":"bridge"})");
    EXPECT_EQ(events[2].event_type, "QueueTaskSubmitted");
    EXPECT_EQ(events[2].description, "Queue task retried: " + root);
    // A retry shares its event type with a submission; the source "bridge_retry" and the
    // description tell them apart.
    EXPECT_EQ(events[2].metadata_json, R"({"entry_id":")" + upper_root + R"(","source":"bridge_retry"})");
    EXPECT_EQ(bridge->queue_status("junk"), std::nullopt);
}

TEST_F(BridgeTest, AuditListingExportAndClear) {
    EXPECT_TRUE(bridge->list_audit_events(std::nullopt).empty());
    EXPECT_EQ(bridge->export_audit_json(), "[]");
    bridge->queue_submit("a", std::nullopt, 0);
    EXPECT_TRUE(bridge->list_audit_events(BridgeAuditSeverity::Warning).empty());
    EXPECT_EQ(bridge->list_audit_events(BridgeAuditSeverity::Info).size(), 1u);
    // The export writes event types in snake case, unlike the "QueueTaskSubmitted" of the listing.
    EXPECT_NE(bridge->export_audit_json().find("\"queue_task_submitted\""), std::string::npos);

    bridge->clear_audit_log();
    auto events = bridge->list_audit_events(std::nullopt);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type, R"(Custom("AuditCleared"))");
    // The clearing is recorded as Critical, so it also shows up under that filter.
    EXPECT_EQ(bridge->list_audit_events(BridgeAuditSeverity::Critical).size(), 1u);
}
