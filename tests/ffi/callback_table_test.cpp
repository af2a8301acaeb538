// The callback table's entries, called as the core calls them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "callback_runtime.hpp"
#include "load_check_table.hpp"
#include "recording_callback.hpp"

using namespace kessa::app::ffi;

namespace {

// The entries take over the buffers they are given, so the tests do not free what this returns.
ForeignBuffer text(std::string_view s) { return bufferFrom(s); }

ForeignCallStatus fresh() { return ForeignCallStatus{0, ForeignBuffer{0, 0, nullptr}}; }

// Copies the message before freeing the buffer, so it may be called only once per status. It uses
// EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
std::string failureText(ForeignCallStatus& status) {
    EXPECT_EQ(status.code, 2);
    const auto bytes = bytesOf(status.error_buf);
    std::string out(bytes.begin(), bytes.end());
    deallocate(status.error_buf);
    return out;
}

// Each test gets its own recorder, registered under a handle as the core would hold it. The handle
// map and the fixture both own the recorder, so tests can read its events while the entries reach
// it by number alone.
class CallbackTable : public ::testing::Test {
protected:
    void SetUp() override {
        ensureInitialized();
        handle = uiCallbackHandles().insert(recorder);
    }
    void TearDown() override {
        // Releases through the table itself, so no recorder stays in the handle map for later
        // tests. A handle of 0 marks one that the test has already released.
        if (handle != 0) kUiCallbackVTable.release(handle);
    }

    std::shared_ptr<RecordingCallback> recorder = std::make_shared<RecordingCallback>();
    std::uint64_t handle = 0;
};

}  // namespace

TEST_F(CallbackTable, EntriesLiftTheirArgumentsInSlotOrder) {
    const auto& t = kUiCallbackVTable;
    // The return slot is passed to every entry but must still be 0 at the end, since none of these
    // callbacks has a result to write.
    std::int8_t slot = 0;
    ForeignCallStatus st = fresh();
    t.workspace_changed(handle, text(""), &slot, &st);
    t.workspace_list_changed(handle, &slot, &st);
    t.notification_received(handle, text("w"), text("title"), text("body"), &slot, &st);
    // The flag arrives as a byte, and 2 is recorded as true just as 1 would be; the next call
    // covers 0.
    t.agent_status_changed(handle, text("active:claude"), 2, &slot, &st);
    t.agent_status_changed(handle, text("idle"), 0, &slot, &st);
    t.queue_entry_completed(handle, text("e"), 0, &slot, &st);
    t.pane_layout_changed(handle, text("w"), &slot, &st);
    t.config_changed(handle, &slot, &st);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"workspaceChanged ", "workspaceListChanged", "notificationReceived w|title|body",
                                        "agentStatusChanged active:claude true", "agentStatusChanged idle false",
                                        "queueEntryCompleted e false", "paneLayoutChanged w", "configChanged"}));
}

TEST_F(CallbackTable, AMissingHandleReportsStatusTwoWithoutCallingAnything) {
    ForeignCallStatus st = fresh();
    // Nothing is registered under this number. The entry still has to deal with three argument
    // buffers, and reports the failure through the status instead of throwing across the C
    // boundary.
    kUiCallbackVTable.notification_received(handle + 100, text("w"), text("t"), text("b"), nullptr, &st);
    EXPECT_EQ(failureText(st), "unexpectedStaleHandle");
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(CallbackTable, AThrowingCallbackReportsStatusTwoWithItsMessage) {
    // The recorder throws when this callback is reached. The exception must end inside the entry,
    // because a C caller cannot handle it, and its message becomes the error text.
    recorder->throwOn = "configChanged";
    ForeignCallStatus st = fresh();
    kUiCallbackVTable.config_changed(handle, nullptr, &st);
    EXPECT_EQ(failureText(st), "refused configChanged");
}

TEST_F(CallbackTable, ReleaseDropsTheObjectOnceAndNamesAMissingHandle) {
    std::weak_ptr<RecordingCallback> watch = recorder;
    // The fixture's own reference has to go first; otherwise the weak pointer could not expire and
    // the test could not show that release dropped the last owner.
    recorder.reset();
    kUiCallbackVTable.release(handle);
    EXPECT_TRUE(watch.expired());
    ::testing::internal::CaptureStdout();
    // The release entry has no status parameter, so a missing handle can only be reported as
    // printed text, which is captured here.
    kUiCallbackVTable.release(handle);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "kessa: UiCallback release entry: handle " + std::to_string(handle) + " is missing\n");
    // Keeps TearDown from releasing the same handle a third time.
    handle = 0;
}
