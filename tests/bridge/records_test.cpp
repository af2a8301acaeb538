/*
 * Checks the plain conversions between core types and the records, enumerations and errors that
 * the bridge hands out; no facade or lock is involved. Each test builds a core value, converts it
 * and compares the whole record, so a field that is lost or swapped shows up. Times become RFC
 * 3339 text in UTC, ids become text, and absent optional values stay absent. The last two tests
 * fix the numbers and texts of BridgeError and how core errors turn into it.
 */
#include <gtest/gtest.h>

#include "kessa/bridge/error.hpp"
#include "kessa/bridge/records.hpp"
#include "kessa/core/agent_queue.hpp"
#include "kessa/core/audit.hpp"
#include "kessa/core/error.hpp"
#include "kessa/core/notification.hpp"
#include "kessa/core/snapshot.hpp"
#include "kessa/core/workspace.hpp"

using namespace kessa;
using namespace kessa::bridge;
using base::Uuid;
using base::json::Json;

namespace {

// Calling value() on an unreadable text throws, so a mistyped constant fails its test instead of
// passing as some default time; id() below works the same way.
base::Timestamp at(std::string_view text) { return base::parse_rfc3339(text).value(); }
Uuid id(std::string_view text) { return Uuid::parse(text).value(); }

}  // namespace

TEST(BridgeRecords, TimesUsePlusZeroAndTheShortestExactFraction) {
    const auto whole = at("2025-01-02T03:04:05Z");
    EXPECT_EQ(time_text(whole), "2025-01-02T03:04:05+00:00");
    // The fraction grows in steps of three digits and takes the shortest that is exact: 120 ms
    // gives .120, 1 microsecond gives six digits and 7 ns gives nine. A whole second has none.
    EXPECT_EQ(time_text(whole + std::chrono::milliseconds(120)), "2025-01-02T03:04:05.120+00:00");
    EXPECT_EQ(time_text(whole + std::chrono::microseconds(1)), "2025-01-02T03:04:05.000001+00:00");
    EXPECT_EQ(time_text(whole + std::chrono::nanoseconds(7)), "2025-01-02T03:04:05.000000007+00:00");
}

TEST(BridgeRecords, NewWorkspace) {
    core::Workspace w = core::Workspace::create("w", "/tmp");
    w.tag = "t";
    // A new workspace starts with a panel already in it and with no unread notifications.
    EXPECT_EQ(workspace_to_info(w), (WorkspaceInfo{w.id.to_string(), "w", "/tmp", "t", 1, 1, 0}));
    w.notifications.add(core::Notification{Uuid::random(), Uuid::random(), "a", "b", core::Urgency::Low, {}, false});
    // This one is already read, so the unread count becomes 1 and not 2.
    w.notifications.add(core::Notification{Uuid::random(), Uuid::random(), "c", "d", core::Urgency::Low, {}, true});
    EXPECT_EQ(workspace_to_info(w).unread_notifications, 1u);
    const auto& panel = w.panels.begin()->second;
    // The first panel is a terminal titled "shell" that takes over the workspace's directory.
    EXPECT_EQ(panel_to_info(panel), (PanelInfo{panel.id.to_string(), BridgePanelType::Terminal, "shell", "/tmp", false}));
}

TEST(BridgeRecords, QueueEntryWithAndWithoutItsOptionalFields) {
    core::QueueEntry e;
    e.id = id("00000000-0000-4000-8000-000000000001");
    e.content = "task";
    e.priority = -3;
    e.created_at = at("2025-01-02T03:04:05.5Z");
    // Only the id, content, priority and creation time are set, so this record shows the defaults:
    // queued, zero tokens and cost, and every optional field absent.
    QueueEntryInfo bare = queue_entry_to_info(e);
    EXPECT_EQ(bare, (QueueEntryInfo{"00000000-0000-4000-8000-000000000001", "task", std::nullopt, -3,
                                    BridgeQueueEntryStatus::Queued, "2025-01-02T03:04:05.500+00:00", std::nullopt,
                                    std::nullopt, std::nullopt, 0, 0, 0.0, std::nullopt, std::nullopt}));

    // Now each optional field gets a value of its own, and the three ids differ in their last
    // digit, so that two exchanged fields could not go unnoticed.
    e.workspace_id = id("00000000-0000-4000-8000-000000000002");
    e.status = core::QueueEntryStatus::PausedByUser;
    e.started_at = at("2025-01-02T03:04:06Z");
    e.completed_at = at("2025-01-02T03:04:07Z");
    e.error = "boom";
    e.input_tokens = 10;
    e.output_tokens = 20;
    e.estimated_cost_usd = 0.25;
    e.note = "n";
    e.depends_on = id("00000000-0000-4000-8000-000000000003");
    EXPECT_EQ(queue_entry_to_info(e),
              (QueueEntryInfo{"00000000-0000-4000-8000-000000000001", "task", "00000000-0000-4000-8000-000000000002", -3,
                              BridgeQueueEntryStatus::PausedByUser, "2025-01-02T03:04:05.500+00:00",
                              "2025-01-02T03:04:06+00:00", "2025-01-02T03:04:07+00:00", "boom", 10, 20, 0.25, "n",
                              "00000000-0000-4000-8000-000000000003"}));
}

TEST(BridgeRecords, EnumerationsMapByPosition) {
    using S = core::QueueEntryStatus;
    // Every pair is written out by name, so reordering either enumeration cannot silently turn one
    // status into another.
    const std::pair<S, BridgeQueueEntryStatus> statuses[] = {
        {S::Queued, BridgeQueueEntryStatus::Queued},       {S::Running, BridgeQueueEntryStatus::Running},
        {S::PausedTokenLimit, BridgeQueueEntryStatus::PausedTokenLimit},
        {S::PausedByUser, BridgeQueueEntryStatus::PausedByUser}, {S::Completed, BridgeQueueEntryStatus::Completed},
        {S::Failed, BridgeQueueEntryStatus::Failed},       {S::Cancelled, BridgeQueueEntryStatus::Cancelled},
    };
    for (auto [core_value, bridge_value] : statuses) EXPECT_EQ(to_bridge(core_value), bridge_value);
    // Bridge numbering starts at 1, not 0. With seven statuses, the first at 1 and the last at 7
    // leave no gap.
    EXPECT_EQ(static_cast<int>(BridgeQueueEntryStatus::Queued), 1);
    EXPECT_EQ(static_cast<int>(BridgeQueueEntryStatus::Cancelled), 7);

    // The other enumerations are sampled with one or two values each, in the direction named by
    // to_core or to_bridge.
    EXPECT_EQ(to_core(SplitOrientation::Vertical), core::Orientation::Vertical);
    EXPECT_EQ(to_core(BridgeEnforcementLevel::Permissive), core::EnforcementLevel::Permissive);
    EXPECT_EQ(to_core(BridgeEnforcementLevel::Strict), core::EnforcementLevel::Strict);
    EXPECT_EQ(to_core(BridgeAuditSeverity::Alert), core::AuditSeverity::Alert);
    EXPECT_EQ(to_bridge(core::AuditSeverity::Info), BridgeAuditSeverity::Info);
    EXPECT_EQ(to_bridge(core::Urgency::Critical), BridgeNotifyUrgency::Critical);
    EXPECT_EQ(to_bridge(core::PanelType::Browser), BridgePanelType::Browser);
}

TEST(BridgeRecords, SandboxPolicyAndPathsAsText) {
    core::SandboxPolicy p;
    // The byte FF cannot occur in UTF-8. The record replaces it with U+FFFD, whose bytes are EF BF
    // BD, so the text handed out stays valid.
    p.root_dir = "/w/\xff";
    p.read_only_paths = {"/a", "/b"};
    p.denied_paths = {"/secret"};
    p.allow_network = false;
    p.max_write_bytes = 9;
    p.cpu_time_limit = 30;
    p.enforcement = core::EnforcementLevel::Strict;
    // The policy was not enabled, and the list and the limit that were left unset come out as an
    // empty list and nullopt, not as zero.
    EXPECT_EQ(sandbox_to_info(p), (SandboxInfo{false, "/w/\xEF\xBF\xBD", {"/a", "/b"}, {}, {"/secret"}, false,
                                               std::nullopt, 9, 30, BridgeEnforcementLevel::Strict}));
}

TEST(BridgeRecords, AuditEventNamesItsKindAndSortsItsMetadata) {
    core::AuditLog log;
    Json metadata = Json::object();
    // The source is inserted before the entry id, yet the expected text has entry_id first: the
    // order comes from sorting, not from insertion.
    metadata["source"] = "bridge";
    metadata["entry_id"] = "x";
    const Uuid ws = Uuid::random(), panel = Uuid::random();
    log.log_with_agent(ws, panel, core::AuditEventType::Kind::QueueTaskSubmitted, core::AuditSeverity::Warning, "d",
                       metadata, "claude");
    AuditEventInfo info = audit_event_to_info(log.events().back());
    EXPECT_EQ(info.event_type, "QueueTaskSubmitted");
    EXPECT_EQ(info.metadata_json, R"({"entry_id":"x","source":"bridge"})");
    EXPECT_EQ(info.workspace_id, ws.to_string());
    EXPECT_EQ(info.panel_id, panel.to_string());
    EXPECT_EQ(info.severity, BridgeAuditSeverity::Warning);
    EXPECT_TRUE(info.timestamp.ends_with("+00:00"));

    // Clearing leaves its own event in the log, so back() still has an element to return.
    log.clear();
    // A custom kind is shown with its name in quotes inside Custom(...), while a built-in kind is
    // the bare name.
    EXPECT_EQ(audit_event_to_info(log.events().back()).event_type, R"(Custom("AuditCleared"))");
}

TEST(BridgeRecords, ClosedWorkspaceAndNotification) {
    // The record has no tag, and the converted one must keep it absent and not turn it into an
    // empty text.
    core::ClosedWorkspaceRecord r{id("00000000-0000-4000-8000-000000000009"), "old", "/o", std::nullopt,
                                  at("2025-03-04T05:06:07Z")};
    EXPECT_EQ(closed_ws_to_info(r),
              (ClosedWorkspaceInfo{"00000000-0000-4000-8000-000000000009", "old", "/o", std::nullopt,
                                   "2025-03-04T05:06:07+00:00"}));
    // The two ids end in a and b, so putting one in the other's place would fail the comparison.
    core::Notification n{id("00000000-0000-4000-8000-00000000000a"), id("00000000-0000-4000-8000-00000000000b"),
                         "t", "b", core::Urgency::Low, at("2025-03-04T05:06:07Z"), true};
    EXPECT_EQ(notification_to_info(n),
              (NotificationInfo{"00000000-0000-4000-8000-00000000000a", "00000000-0000-4000-8000-00000000000b", "t", "b",
                                BridgeNotifyUrgency::Low, "2025-03-04T05:06:07+00:00", true}));
}

TEST(BridgeError, KindsPositionsAndTexts) {
    // Positions run from 1 to 8 in this order. The three not-found kinds have a fixed text and
    // take no detail; the other five put their own prefix before the detail they are given.
    const std::tuple<BridgeError, int, std::string> cases[] = {
        {BridgeError::workspace_not_found(), 1, "Workspace not found"},
        {BridgeError::panel_not_found(), 2, "Panel not found"},
        {BridgeError::pane_not_found(), 3, "Pane not found"},
        {BridgeError::invalid_operation("x"), 4, "Invalid operation: x"},
        {BridgeError::config_error("x"), 5, "Config error: x"},
        {BridgeError::persistence_error("x"), 6, "Persistence error: x"},
        {BridgeError::ipc_error("x"), 7, "IPC error: x"},
        {BridgeError::internal("x"), 8, "Internal error: x"},
    };
    for (const auto& [error, position, message] : cases) {
        EXPECT_EQ(error.position(), position);
        EXPECT_EQ(error.message(), message);
        // Code that catches the error as a standard exception sees the same text as message()
        // gives.
        EXPECT_STREQ(error.what(), message.c_str());
    }
}

TEST(BridgeError, FromCoreErrorDropsIdsOfNotFoundAndKeepsOtherTexts) {
    const Uuid pane = id("00000000-0000-4000-8000-00000000000c");
    // One id serves for all the cases that take one. The not-found errors lose it, and the rest
    // become internal errors that keep the core text: the split error still shows the id, while
    // the last-pane text has none to show.
    const std::pair<core::CoreError, std::string> cases[] = {
        {core::CoreError::workspace_not_found(pane), "Workspace not found"},
        {core::CoreError::panel_not_found(pane), "Panel not found"},
        {core::CoreError::pane_not_found(pane), "Pane not found"},
        {core::CoreError::split_target_not_found(pane),
         "Internal error: cannot split: pane 00000000-0000-4000-8000-00000000000c not found in tree"},
        {core::CoreError::cannot_close_last_pane(pane), "Internal error: cannot close last pane"},
        {core::CoreError::other("odd"), "Internal error: odd"},
    };
    for (const auto& [core_error, message] : cases) EXPECT_EQ(BridgeError::from(core_error).message(), message);
}
