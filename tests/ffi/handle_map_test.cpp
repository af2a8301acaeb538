// HandleMap: handles from 1, never reused, and stale handles refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal_error_of.hpp"
#include "kessa/app/ffi/handle_map.hpp"

using namespace kessa::app::ffi;

namespace {

// Runs op and checks both the error case and its text. ASSERT_TRUE leaves only this helper, so e
// is never dereferenced when op threw nothing.
void expectStale(auto&& op) {
    const auto e = internalErrorOf(op);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->errorCase(), ForeignInternalError::Case::unexpectedStaleHandle);
    EXPECT_STREQ(e->what(), "The object in the handle map has been dropped already");
}

}  // namespace

TEST(HandleMap, GivesOutHandlesFromOneAndNeverReusesThem) {
    HandleMap<std::string> map;
    EXPECT_EQ(map.insert(std::make_shared<std::string>("a")), 1u);
    EXPECT_EQ(map.insert(std::make_shared<std::string>("b")), 2u);
    EXPECT_EQ(*map.get(1), "a");
    EXPECT_EQ(*map.remove(1), "a");
    expectStale([&] { map.remove(1); });
    expectStale([&] { map.get(1); });
    expectStale([&] { map.get(0); });
    // Handle 1 is free by now, yet the third insert gives 3, so a caller still holding the old 1
    // can't reach "c" by mistake.
    EXPECT_EQ(map.insert(std::make_shared<std::string>("c")), 3u);
    EXPECT_EQ(*map.get(2), "b");
}

TEST(HandleMap, GetKeepsTheObjectAliveAfterItsRemoval) {
    HandleMap<std::string> map;
    const auto handle = map.insert(std::make_shared<std::string>("kept"));
    std::shared_ptr<std::string> held = map.get(handle);
    std::weak_ptr<std::string> watch = held;
    // The map's reference goes here and the returned pointer is discarded, so held is the last
    // owner and its reset makes watch expire.
    map.remove(handle);
    EXPECT_EQ(*held, "kept");
    held.reset();
    EXPECT_TRUE(watch.expired());
}
