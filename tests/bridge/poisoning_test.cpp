/*
 * Fixes what each facade operation does once a callback has thrown while the lock was held. The
 * operations fall into three groups: some throw a BridgeError with the internal message, some
 * throw UnexpectedFault, and the rest return an empty result or do nothing. Each group is run from
 * a table or list after poison(), and the state is then read through peek(), which ignores the
 * mark, to show that nothing changed. Ids and sample data have to be gathered before poison(),
 * because the getters give nothing useful afterwards.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bridge_fixture.hpp"

using namespace kessa;
using namespace kessa::bridge;
using bridge_test::BridgeTest;
using bridge_test::error_of;
using bridge_test::kPoisoned;
using bridge_test::kUnknownId;

TEST_F(BridgeTest, ThrowingCallbackPoisonsButNeverKeepsTheLock) {
    bridge->create_workspace("a", "/a");
    auto calls = record_calls("workspace_list_changed");
    // The callback's exception passes through the facade to the caller unchanged.
    EXPECT_THROW(bridge->create_workspace("b", "/b"), std::runtime_error);
    // The change stays, the lock is free (another thread can take it) and marked.
    std::thread other([&] { EXPECT_EQ(bridge->active_workspace(), std::nullopt); });
    other.join();
    EXPECT_TRUE(bridge->shared_state()->poisoned());
    // Workspace b was added before the callback ran and is not rolled back, so there are two.
    EXPECT_EQ(peek([](BridgeState& s) { return s.workspace_manager.workspaces().size(); }), 2u);
    // The callback records a call before it throws, so the failing call is listed, and nothing was
    // reported after it.
    EXPECT_EQ(calls->calls, (std::vector<std::string>{"workspace_list_changed()"}));
}

TEST_F(BridgeTest, BridgeErrorsDoNotPoison) {
    // With no workspace both operations fail with the bridge's own error. That is an ordinary
    // refusal, so the mark stays unset and the next operation works.
    EXPECT_THROW(bridge->close_pane(), BridgeError);
    EXPECT_THROW(bridge->focus_direction("up"), BridgeError);
    EXPECT_FALSE(bridge->shared_state()->poisoned());
    EXPECT_NO_THROW(bridge->create_workspace("a", "/a"));
}

TEST_F(BridgeTest, ThrowingOperationsFailWithInternalAndChangeNothing) {
    const auto ws = bridge->create_workspace("a", "/a");
    // Read now because focused_panel() returns nullopt once the lock is poisoned.
    const auto panel = bridge->focused_panel()->id;
    poison();
    auto calls = record_calls();  // refused: the poisoning callback stays registered
    // The arguments would get past the id check, so the poisoned lock is what makes each call
    // fail. That is why history_reopen gets a well-formed id even though it names nothing.
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"create_workspace", [&] { bridge->create_workspace("b", "/b"); }},
        {"select_workspace", [&] { bridge->select_workspace(ws.id); }},
        {"close_workspace", [&] { bridge->close_workspace(ws.id); }},
        {"rename_workspace", [&] { bridge->rename_workspace(ws.id, "x"); }},
        {"split_terminal", [&] { bridge->split_terminal(SplitOrientation::Vertical); }},
        {"split_browser", [&] { bridge->split_browser("u", SplitOrientation::Vertical); }},
        {"add_browser_panel", [&] { bridge->add_browser_panel("u"); }},
        {"close_pane", [&] { bridge->close_pane(); }},
        {"close_panel", [&] { bridge->close_panel(panel); }},
        {"focus_direction", [&] { bridge->focus_direction("next"); }},
        {"sandbox_enable", [&] { bridge->sandbox_enable(ws.id); }},
        {"sandbox_allow_path", [&] { bridge->sandbox_allow_path(ws.id, "/p", true); }},
        {"sandbox_deny_path", [&] { bridge->sandbox_deny_path(ws.id, "/p"); }},
        {"sandbox_set_network", [&] { bridge->sandbox_set_network(ws.id, false); }},
        {"sandbox_set_enforcement", [&] { bridge->sandbox_set_enforcement(ws.id, BridgeEnforcementLevel::Strict); }},
        {"save_session", [&] { bridge->save_session(); }},
        {"restore_session", [&] { bridge->restore_session(); }},
        {"history_reopen", [&] { bridge->history_reopen(kUnknownId); }},
    };
    for (const auto& [name, op] : ops) EXPECT_EQ(error_of(op), kPoisoned) << name;
    // An id that does not read fails before the lock is looked at.
    EXPECT_TRUE(error_of([&] { bridge->select_workspace("x"); }).starts_with("Invalid operation: Invalid UUID"));

    // Each check answers for some of the calls above: one workspace for create and close, the
    // title for rename, one panel for the splits and the added browser, and the policy for the
    // sandbox calls.
    peek([&](BridgeState& s) {
        ASSERT_EQ(s.workspace_manager.workspaces().size(), 1u);
        const core::Workspace& w = s.workspace_manager.workspaces()[0];
        EXPECT_EQ(w.title, "a");
        EXPECT_EQ(w.panels.size(), 1u);
        EXPECT_FALSE(w.sandbox_policy.enabled);
        EXPECT_TRUE(w.sandbox_policy.allow_network);
    });
    // save_session failed before it wrote its file.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/kessa/sessions/session.json"));
    EXPECT_TRUE(calls->calls.empty());
    // The refused callback was destroyed at once and not stored. Its log is shared with the test,
    // so the count can still be read.
    EXPECT_EQ(calls->released, 1);
}

TEST_F(BridgeTest, ListingOperationsFault) {
    bridge->create_workspace("a", "/a");
    poison();
    // The two submit operations belong to this group, although they change state and do not list
    // it.
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"list_workspaces", [&] { bridge->list_workspaces(); }},
        {"list_panels", [&] { bridge->list_panels(); }},
        {"config_all", [&] { bridge->config_all(); }},
        {"config_font_size", [&] { bridge->config_font_size(); }},
        {"config_font_family", [&] { bridge->config_font_family(); }},
        {"list_notifications", [&] { bridge->list_notifications(std::nullopt); }},
        {"queue_submit", [&] { bridge->queue_submit("t", std::nullopt, 0); }},
        {"queue_submit_with_depends", [&] { bridge->queue_submit_with_depends("t", std::nullopt, 0, std::nullopt); }},
        {"queue_list", [&] { bridge->queue_list(); }},
        {"list_audit_events", [&] { bridge->list_audit_events(std::nullopt); }},
        {"export_audit_json", [&] { bridge->export_audit_json(); }},
        {"history_list", [&] { bridge->history_list(); }},
    };
    for (const auto& [name, op] : ops) {
        // A normal return and any other exception type both count as failures. The expected text
        // lacks the "Internal error: " prefix that the BridgeError group carries.
        try {
            op();
            ADD_FAILURE() << name << " did not fault";
        } catch (const UnexpectedFault& fault) {
            EXPECT_STREQ(fault.what(), "poisoned lock: another task failed inside") << name;
        } catch (...) {
            ADD_FAILURE() << name << " failed some other way";
        }
    }
    // Both submits threw before they added an entry.
    peek([](BridgeState& s) { EXPECT_TRUE(s.queue.entries().empty()); });
}

TEST_F(BridgeTest, OtherOperationsGiveTheirEmptyResult) {
    const auto ws = bridge->create_workspace("a", "/a");
    const auto panel = bridge->focused_panel()->id;
    const auto entry = bridge->queue_submit("t", std::nullopt, 0);
    // A cancelled entry could normally be retried, so the false from queue_retry below comes from
    // the poisoned lock and not from the entry's status.
    bridge->queue_cancel(entry);
    peek([&](BridgeState& s) {
        // One unread notification makes the later count of 0 differ from the real state, which
        // still holds 1.
        s.workspace_manager.active()->notifications.add(
            core::Notification{base::Uuid::random(), base::Uuid::random(), "n", "b", core::Urgency::Low, {}, false});
    });
    poison();

    EXPECT_EQ(bridge->active_workspace(), std::nullopt);
    EXPECT_EQ(bridge->focused_panel(), std::nullopt);
    EXPECT_FALSE(bridge->select_panel(panel));
    EXPECT_EQ(bridge->config_get("font-size"), std::nullopt);
    EXPECT_EQ(bridge->unread_notification_count(), 0u);
    EXPECT_EQ(bridge->queue_status(entry), std::nullopt);
    EXPECT_FALSE(bridge->queue_retry(entry));
    EXPECT_FALSE(bridge->queue_cancel(entry));
    EXPECT_EQ(bridge->sandbox_status(ws.id), std::nullopt);
    EXPECT_EQ(bridge->sandbox_get_command(ws.id, "/bin/sh"), std::nullopt);
    // These return nothing to compare, so the test runs them here for not throwing and looks for
    // their effects in the state afterwards.
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { bridge->config_set("poison", "again"); },
             [&] { bridge->next_panel(); },
             [&] { bridge->prev_panel(); },
             [&] { bridge->focus_next_pane(); },
             [&] { bridge->focus_prev_pane(); },
             [&] { bridge->mark_all_notifications_read(); },
             [&] { bridge->clear_notifications(); },
             [&] { bridge->clear_audit_log(); },
             [&] { bridge->sandbox_disable(ws.id); },
             [&] { bridge->history_clear(); },
         })
        EXPECT_NO_THROW(op());

    peek([&](BridgeState& s) {
        // The value "yes" was stored by poison() before its callback threw; the later "again" was
        // dropped.
        EXPECT_EQ(s.config.get("poison"), "yes");
        EXPECT_EQ(s.workspace_manager.active()->notifications.unread_count(), 1u);
        EXPECT_EQ(s.audit_log.events().size(), 2u);  // submit and cancel, not cleared
        EXPECT_EQ(s.queue.get(base::Uuid::parse(entry).value())->status, core::QueueEntryStatus::Cancelled);
    });
    // history_clear did not write its file either.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/kessa/sessions/history.json"));
}
