#include <gtest/gtest.h>

#include "controller_fixture.hpp"

namespace controller_test {
namespace {

using Notifications = ControllerTest;

TEST_F(Notifications, APostIsInsertedAtTheFrontThenReported) {
    onMainLoop([&] {
        bridge->postNotification("WS-1", "Task done", "all green", NotifyUrgencyDTO::critical);
        ASSERT_EQ(bridge->notifications().size(), 1u);
        const auto& n = bridge->notifications().front();
        EXPECT_EQ(n.id, "1");
        EXPECT_EQ(n.panelId, "WS-1") << "the workspace id goes where the panel id would";
        EXPECT_EQ(n.title, "Task done");
        EXPECT_EQ(n.body, "all green");
        EXPECT_EQ(n.urgency, NotifyUrgencyDTO::critical);
        EXPECT_TRUE(isWholeSecondUtc(n.timestamp)) << n.timestamp;
        EXPECT_FALSE(n.read);
        ASSERT_EQ(callTexts(), std::vector<std::string>{"notificationReceived WS-1 Task done all green"});
        EXPECT_EQ(calls->front().notificationCount, 1u) << "the delegate is called after the insert";

        bridge->postNotification("WS-2", "second", "", NotifyUrgencyDTO::low);
        EXPECT_EQ(bridge->notifications().front().id, "2");
        EXPECT_EQ(bridge->notifications().back().id, "1");
    });
}

TEST_F(Notifications, TheListKeepsTheNewestThousandAndNeverReusesIds) {
    onMainLoop([&] {
        for (int i = 1; i <= 1'001; ++i)
            bridge->postNotification("WS", "n" + std::to_string(i), "", NotifyUrgencyDTO::normal);
        ASSERT_EQ(bridge->notifications().size(), 1'000u);
        EXPECT_EQ(bridge->notifications().front().id, "1001");
        EXPECT_EQ(bridge->notifications().back().id, "2") << "the oldest was dropped";
        EXPECT_EQ(calls->size(), 1'001u);

        bridge->clearNotifications();
        EXPECT_TRUE(bridge->notifications().empty());
        bridge->postNotification("WS", "after clear", "", NotifyUrgencyDTO::normal);
        EXPECT_EQ(bridge->notifications().front().id, "1002");
    });
}

TEST_F(Notifications, MarkAllReadThenANewPostArrivesUnread) {
    onMainLoop([&] {
        bridge->markAllNotificationsRead();
        EXPECT_TRUE(bridge->notifications().empty());
        for (const char* title : {"a", "b", "c"}) bridge->postNotification("WS", title, "", NotifyUrgencyDTO::normal);
        calls->clear();
        bridge->markAllNotificationsRead();
        EXPECT_TRUE(calls->empty()) << "marking read reports nothing";
        std::vector<std::string> titles;
        for (const auto& n : bridge->notifications()) {
            EXPECT_TRUE(n.read);
            titles.push_back(n.title);
        }
        EXPECT_EQ(titles, (std::vector<std::string>{"c", "b", "a"})) << "order kept";

        bridge->postNotification("WS", "d", "", NotifyUrgencyDTO::normal);
        EXPECT_EQ(bridge->notifications().front().title, "d");
        EXPECT_FALSE(bridge->notifications().front().read);
        EXPECT_TRUE(bridge->notifications()[1].read);
    });
}

TEST_F(Notifications, PostingWithoutADelegateStillRecords) {
    onMainLoop([&] {
        bridge->setDelegate({});
        bridge->postNotification("WS", "t", "b", NotifyUrgencyDTO::normal);
        EXPECT_EQ(bridge->notifications().size(), 1u);
        EXPECT_TRUE(calls->empty());
    });
}

}  // namespace
}  // namespace controller_test
