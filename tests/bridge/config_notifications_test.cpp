/*
 * Checks that configuration changes live in the memory of one facade, and that notifications are
 * kept per workspace. Settings are changed through the facade and read back through its typed and
 * untyped getters. Notifications are put straight into the shared state and then listed, marked
 * and cleared through the facade. Without a workspace id, those operations act on the active
 * workspace, which here is the one created last.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bridge_fixture.hpp"

using namespace kessa;
using namespace kessa::bridge;
using bridge_test::BridgeTest;

namespace {

// No facade operation adds notifications; the user-interface half's services would.
void add_notification(BridgeState& s, const std::string& workspace_id, const std::string& title, bool read = false) {
    // The id has to name a workspace that exists, as the pointer is used directly; callers pass
    // ids they got from create_workspace.
    core::Workspace* w = s.workspace_manager.get_mut(base::Uuid::parse(workspace_id).value());
    w->notifications.add(core::Notification{base::Uuid::random(), base::Uuid::random(), title, title + " body",
                                            core::Urgency::Critical, base::now_utc(), read});
}

}  // namespace

TEST_F(BridgeTest, ConfigSetLivesInMemoryAndReportsEachChange) {
    auto calls = record_calls();
    EXPECT_EQ(bridge->config_get("new-key"), std::nullopt);
    // Sizes are compared with this starting count, so the test does not depend on how many entries
    // a fresh configuration holds.
    const auto before = bridge->config_all().size();
    bridge->config_set("new-key", "1");
    bridge->config_set("new-key", "2");
    EXPECT_EQ(bridge->config_get("new-key"), "2");
    auto all = bridge->config_all();
    EXPECT_EQ(all.size(), before + 1);
    // The second set replaced the first value: one entry more than before, and it holds "2".
    EXPECT_EQ(std::count(all.begin(), all.end(), ConfigEntry{"new-key", "2"}), 1);
    EXPECT_EQ(calls->calls, (std::vector<std::string>{"config_changed()", "config_changed()"}));
    // A new facade reads the files again and never sees it.
    EXPECT_EQ(KessaBridge().config_get("new-key"), std::nullopt);
}

TEST_F(BridgeTest, FontSizeAndFamily) {
    // The rows run in order on one facade. With nothing set the size is 13, "big" is not a number
    // and gives 13 again, and "14.5" is read as it stands.
    const std::pair<std::optional<std::string>, double> sizes[] = {{std::nullopt, 13.0}, {"big", 13.0}, {"14.5", 14.5}};
    for (const auto& [text, expected] : sizes) {
        if (text) bridge->config_set("font-size", *text);
        EXPECT_EQ(bridge->config_font_size(), expected) << text.value_or("unset");
    }
    EXPECT_EQ(bridge->config_font_family(), "JetBrains Mono NL Light");
    // An empty family counts as set, so it comes back empty and the default name does not step in.
    bridge->config_set("font-family", "");
    EXPECT_EQ(bridge->config_font_family(), "");
}

TEST_F(BridgeTest, ConfigFileGivenByPathIsTheOnlyOneRead) {
    const auto path = home.path() / "only.conf";
    // The keybind line is valid input but is kept out of the general entries, while font-size from
    // the same file takes effect.
    std::ofstream(path) << "font-size = 18\nkeybind = ctrl+a=noop\n";
    KessaBridge other(path.string());
    EXPECT_EQ(other.config_font_size(), 18.0);
    auto all = other.config_all();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const ConfigEntry& e) { return e.key == "keybind"; }));
}

TEST_F(BridgeTest, NotificationsOfTheActiveOrTheNamedWorkspace) {
    EXPECT_TRUE(bridge->list_notifications(std::nullopt).empty());
    const auto a = bridge->create_workspace("a", "/a");
    const auto b = bridge->create_workspace("b", "/b");
    // Workspace b is active and gets one unread and one read notification; a gets one unread,
    // which the operations on b must leave alone.
    peek([&](BridgeState& s) {
        add_notification(s, a.id, "a1");
        add_notification(s, b.id, "b1");
        add_notification(s, b.id, "b2", true);
    });

    auto active = bridge->list_notifications(std::nullopt);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].title, "b1");
    EXPECT_EQ(active[0].body, "b1 body");
    EXPECT_EQ(active[0].urgency, BridgeNotifyUrgency::Critical);
    EXPECT_FALSE(active[0].read);
    EXPECT_TRUE(active[1].read);
    EXPECT_EQ(bridge->list_notifications(a.id).at(0).title, "a1");
    // An id that does not parse and one that names nothing both give an empty list, not an error.
    EXPECT_TRUE(bridge->list_notifications("not-a-uuid").empty());
    EXPECT_TRUE(bridge->list_notifications("6f1d2c3b-4a59-4876-9a0b-1c2d3e4f5a6b").empty());

    EXPECT_EQ(bridge->unread_notification_count(), 1u);
    // The unreadable id is ignored without an error; the next call is what takes the count from 1
    // to 0.
    bridge->mark_notification_read("not-a-uuid");
    bridge->mark_notification_read(active[0].id);
    EXPECT_EQ(bridge->unread_notification_count(), 0u);
    EXPECT_EQ(bridge->list_workspaces().at(0).unread_notifications, 1u);  // the other workspace is untouched

    // By now everything in b is read, so a fresh unread entry gives the mark-all call something to
    // change.
    peek([&](BridgeState& s) { add_notification(s, b.id, "b3"); });
    bridge->mark_all_notifications_read();
    EXPECT_EQ(bridge->unread_notification_count(), 0u);
    bridge->clear_notifications();
    EXPECT_TRUE(bridge->list_notifications(std::nullopt).empty());
    // Clearing emptied b only; a1 is still there.
    EXPECT_EQ(bridge->list_notifications(a.id).size(), 1u);
}
