/*
 * Checks the notification list at two levels: through the bridge on the main loop, where the
 * fixture records what subscribers hear, and on the store alone, with lambdas connected to its
 * signals. A post enters the list first and is then announced as received, while clearing the
 * store is announced as a change. The list runs newest first and holds at most 1,000 entries. Ids
 * count up from 1 and go on counting after entries are dropped or cleared.
 */
#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "kessa/app/controller/notifications.hpp"

namespace controller_test {
namespace {

using Notifications = ControllerTest;

TEST_F(Notifications, APostIsInsertedAtTheFrontThenReported) {
    onMainLoop([&] {
        bridge->postNotification("WS-1", "Task done", "all green", NotifyUrgencyDTO::critical);
        ASSERT_EQ(bridge->notifications().list().size(), 1u);
        const auto& n = bridge->notifications().list().front();
        EXPECT_EQ(n.id, "1");
        EXPECT_EQ(n.panelId, "WS-1") << "the workspace id goes where the panel id would";
        EXPECT_EQ(n.title, "Task done");
        EXPECT_EQ(n.body, "all green");
        EXPECT_EQ(n.urgency, NotifyUrgencyDTO::critical);
        EXPECT_TRUE(isWholeSecondUtc(n.timestamp)) << n.timestamp;
        EXPECT_FALSE(n.read);
        // The recorded text is the signal's name followed by its arguments: workspace, title and
        // body.
        ASSERT_EQ(callTexts(), std::vector<std::string>{"notificationReceived WS-1 Task done all green"});
        EXPECT_EQ(calls->front().notificationCount, 1u) << "subscribers hear of it after the insert";

        bridge->postNotification("WS-2", "second", "", NotifyUrgencyDTO::low);
        EXPECT_EQ(bridge->notifications().list().front().id, "2");
        EXPECT_EQ(bridge->notifications().list().back().id, "1");
    });
}

TEST_F(Notifications, TheListKeepsTheNewestThousandAndNeverReusesIds) {
    onMainLoop([&] {
        // One post more than the list holds: after number 1,001 the ids run from 1001 at the front
        // to 2 at the back.
        for (int i = 1; i <= 1'001; ++i)
            bridge->postNotification("WS", "n" + std::to_string(i), "", NotifyUrgencyDTO::normal);
        ASSERT_EQ(bridge->notifications().list().size(), 1'000u);
        EXPECT_EQ(bridge->notifications().list().front().id, "1001");
        EXPECT_EQ(bridge->notifications().list().back().id, "2") << "the oldest was dropped";
        // One report for each post; dropping the oldest entry adds none of its own.
        EXPECT_EQ(calls->size(), 1'001u);

        bridge->clearNotifications();
        EXPECT_TRUE(bridge->notifications().list().empty());
        bridge->postNotification("WS", "after clear", "", NotifyUrgencyDTO::normal);
        // The next id does not come from the list's size, which is 0 here: 1,001 posts came
        // before, so this one is 1002.
        EXPECT_EQ(bridge->notifications().list().front().id, "1002");
    });
}

TEST_F(Notifications, MarkAllReadThenANewPostArrivesUnread) {
    onMainLoop([&] {
        // Marking an empty list is allowed and adds nothing to it.
        bridge->markAllNotificationsRead();
        EXPECT_TRUE(bridge->notifications().list().empty());
        for (const char* title : {"a", "b", "c"}) bridge->postNotification("WS", title, "", NotifyUrgencyDTO::normal);
        // Forgets the reports of the three posts, so that the next check sees only what marking
        // sends.
        calls->clear();
        bridge->markAllNotificationsRead();
        EXPECT_EQ(callTexts(), std::vector<std::string>{"notifications"}) << "a change of the list, no new one";
        std::vector<std::string> titles;
        for (const auto& n : bridge->notifications().list()) {
            EXPECT_TRUE(n.read);
            titles.push_back(n.title);
        }
        EXPECT_EQ(titles, (std::vector<std::string>{"c", "b", "a"})) << "order kept";

        bridge->postNotification("WS", "d", "", NotifyUrgencyDTO::normal);
        EXPECT_EQ(bridge->notifications().list().front().title, "d");
        EXPECT_FALSE(bridge->notifications().list().front().read);
        // Index 1 is "c", the front entry before this post: a new arrival does not turn older
        // entries unread.
        EXPECT_TRUE(bridge->notifications().list()[1].read);
    });
}

TEST_F(Notifications, PostingWithoutSubscribersStillRecords) {
    onMainLoop([&] {
        // Ends the recording of signals; the list of calls is held apart from the recorder and can
        // still be read below.
        recorder.reset();
        bridge->postNotification("WS", "t", "b", NotifyUrgencyDTO::normal);
        EXPECT_EQ(bridge->notifications().list().size(), 1u);
        EXPECT_TRUE(calls->empty());
    });
}

// The store on its own: many drops past the bound and a clear leave the ids unique and counting.
TEST(NotificationStore, PastTheBoundIdsStayUniqueAndCountOnAfterAClear) {
    // Qualified, because the plain name is the fixture's alias in this namespace.
    kessa::app::controller::Notifications store;
    int received = 0, changed = 0;
    std::string lastTitle;
    store.signalReceived().connect([&](const std::string&, const std::string& title, const std::string&) {
        ++received;
        lastTitle = title;
    });
    store.signalChanged().connect([&] { ++changed; });
    for (int i = 1; i <= 2'500; ++i) store.post("WS", "n" + std::to_string(i), "", NotifyUrgencyDTO::normal);
    ASSERT_EQ(store.list().size(), 1'000u);
    // Walks down from the newest: 2,500 posts less 1,500 dropped leaves ids 2500 to 1501.
    int expected = 2'500;
    for (const auto& n : store.list()) {
        EXPECT_EQ(n.id, std::to_string(expected)) << "newest first, one id each";
        EXPECT_EQ(n.title, "n" + std::to_string(expected));
        --expected;
    }
    EXPECT_EQ(received, 2'500);
    EXPECT_EQ(lastTitle, "n2500");
    EXPECT_EQ(changed, 0) << "a post is a receipt, not a change";

    store.clear();
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(store.post("WS", "after", "", NotifyUrgencyDTO::normal).id, "2501");
}

// A subscriber that empties the list as a notification arrives: the later subscribers and the
// caller still get the notification whole.
TEST(NotificationStore, ASubscriberClearingTheListLeavesThePostWhole) {
    // Subscribers run in the order they were connected, so the list is already empty when the
    // second one is called. Its arguments must not refer to the entry that was just removed.
    kessa::app::controller::Notifications store;
    std::vector<std::string> heard;
    store.signalReceived().connect([&](const std::string&, const std::string&, const std::string&) { store.clear(); });
    store.signalReceived().connect([&](const std::string& workspace, const std::string& title, const std::string& body) {
        heard = {workspace, title, body};
    });
    const std::string longText(200, 'x');  // beyond any short-string buffer
    // The returned notification is read after the clear as well, so it too must not depend on the
    // entry in the list.
    const auto posted = store.post("WS-" + longText, "T-" + longText, "B-" + longText, NotifyUrgencyDTO::low);
    EXPECT_EQ(heard, (std::vector<std::string>{"WS-" + longText, "T-" + longText, "B-" + longText}));
    EXPECT_EQ(posted.id, "1");
    EXPECT_EQ(posted.title, "T-" + longText);
    EXPECT_EQ(posted.urgency, NotifyUrgencyDTO::low);
    EXPECT_TRUE(store.list().empty());
}

}  // namespace
}  // namespace controller_test
