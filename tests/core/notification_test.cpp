/*
 * Tests the notification store's unread count, its marking and clearing, and its size limit.
 */
#include <gtest/gtest.h>

#include "kessa/core/notification.hpp"

using namespace kessa;
using base::Uuid;
using core::Notification;
using core::NotificationStore;

namespace {

// Gives each notification a random id, so tests address entries by position.
Notification make(std::string title, bool read = false) {
    return Notification{Uuid::random(), Uuid::random(), std::move(title), "body", core::Urgency::Normal,
                        base::now_utc(), read};
}

}  // namespace

TEST(NotificationStore, CountsMarksAndClears) {
    NotificationStore store;
    EXPECT_EQ(store.limit(), 1000u);
    store.add(make("a"));
    store.add(make("b", true));
    store.add(make("c"));
    EXPECT_EQ(store.unread_count(), 2u);

    // An id the store doesn't hold changes nothing.
    store.mark_read(Uuid::random());
    EXPECT_EQ(store.unread_count(), 2u);
    store.mark_read(store.notifications()[0].id);
    EXPECT_EQ(store.unread_count(), 1u);
    EXPECT_TRUE(store.notifications()[0].read);
    // Entry 1 was added as read, so entry 2 is the one that shows marking stays with a single
    // notification.
    EXPECT_FALSE(store.notifications()[2].read);

    store.mark_all_read();
    EXPECT_EQ(store.unread_count(), 0u);
    store.clear();
    EXPECT_TRUE(store.notifications().empty());
}

// Entries are kept oldest first, so adding three under a limit of 2 leaves "2" and "3".
TEST(NotificationStore, LimitDropsTheOldest) {
    NotificationStore store(2);
    for (const char* t : {"1", "2", "3"}) store.add(make(t));
    ASSERT_EQ(store.notifications().size(), 2u);
    EXPECT_EQ(store.notifications()[0].title, "2");
    EXPECT_EQ(store.notifications()[1].title, "3");
}
