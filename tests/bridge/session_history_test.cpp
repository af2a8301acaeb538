/*
 * Tests how the facade keeps the session and the list of closed workspaces on disk, using real
 * files below a temporary home folder. Files are written or read back through the core stores, and
 * further facades are built over the same folder to play the part of a restarted program. Damaged
 * or odd files are planted to see which failures reach the caller. Session and config problems are
 * thrown, while history problems leave an empty list or a warning in the log.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "bridge_fixture.hpp"
#include "kessa/base/file.hpp"
#include "kessa/core/store.hpp"
#include "log_capture.hpp"

using namespace kessa;
using namespace kessa::bridge;
using bridge_test::BridgeTest;
using bridge_test::error_of;
namespace fs = std::filesystem;

namespace {

fs::path sessions_dir(const testing_support::TempHome& home) { return home.path() / ".config/kessa/sessions"; }

// The closing time is fixed so that its listed text can be compared exactly: the Z given here
// comes back as +00:00. The id is random, so tests must take it from the record.
core::ClosedWorkspaceRecord closed(const std::string& title, std::optional<std::string> tag) {
    return core::ClosedWorkspaceRecord{base::Uuid::random(), title, "/closed/" + title, std::move(tag),
                                       base::parse_rfc3339("2025-05-06T07:08:09Z").value()};
}

}  // namespace

TEST_F(BridgeTest, RestoreWithoutASessionFileChangesNothing) {
    bridge->create_workspace("a", "/a");
    // The pair says whether anything was restored and how many workspaces were added.
    EXPECT_EQ(bridge->restore_session(), (SessionInfo{false, 0}));
    EXPECT_EQ(bridge->list_workspaces().size(), 1u);
}

TEST_F(BridgeTest, SaveAndRestoreThroughTheRealFile) {
    const auto a = bridge->create_workspace("a", "/a");
    const auto web = bridge->split_browser("https://example.org/x", SplitOrientation::Horizontal);
    const auto b = bridge->create_workspace("b", "/b");
    bridge->sandbox_enable(b.id);
    // Creating b made it active, so going back to a proves that the saved choice is restored and
    // not simply the last workspace.
    bridge->select_workspace(a.id);
    auto calls = record_calls();
    bridge->save_session();

    // What the file holds.
    auto saved = core::SessionStore(sessions_dir(home)).load();
    // There are two layers to check before the double dereference: the load may fail, or it may
    // succeed without finding a session.
    ASSERT_TRUE(saved && saved->has_value());
    const core::AppSnapshot& snapshot = **saved;
    ASSERT_EQ(snapshot.workspaces.size(), 2u);
    EXPECT_EQ(snapshot.active_workspace_id->to_string(), a.id);
    // Scrollback is left out of the saved panels, and only the browser panel carries an address.
    for (const auto& panel : snapshot.workspaces[0].panels) {
        EXPECT_EQ(panel.scrollback, std::nullopt);
        if (panel.info.id.to_string() == web.panel_id)
            EXPECT_EQ(panel.url, "https://example.org/x");
        else
            EXPECT_EQ(panel.url, std::nullopt);
    }
    struct stat st {};
    ASSERT_EQ(::stat((sessions_dir(home) / "session.json").c_str(), &st), 0);
    // The mask keeps the permission bits; 0600 lets the owner read and write and shuts out
    // everyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A fresh facade restores the same workspaces with the saved one active.
    KessaBridge fresh;
    EXPECT_EQ(fresh.restore_session(), (SessionInfo{true, 2}));
    EXPECT_EQ(fresh.list_workspaces(), bridge->list_workspaces());
    EXPECT_EQ(fresh.active_workspace()->id, a.id);
    EXPECT_TRUE(fresh.sandbox_status(b.id)->enabled);
    // The log belongs to the original bridge, so this shows that saving notifies nobody.
    EXPECT_TRUE(calls->calls.empty());
}

// Restoring must skip ids that are already present. Two workspaces with one id would make closing
// or selecting by id ambiguous.
TEST_F(BridgeTest, RestoringTwiceKeepsIdsUnique) {
    const auto a = bridge->create_workspace("a", "/a");
    bridge->save_session();
    bridge->create_workspace("extra", "/e");

    // The saved workspace is already there: nothing is added and the active one stays.
    EXPECT_EQ(bridge->restore_session(), (SessionInfo{false, 0}));
    EXPECT_EQ(bridge->list_workspaces().size(), 2u);
    EXPECT_EQ(bridge->active_workspace()->title, "extra");

    KessaBridge fresh;
    EXPECT_EQ(fresh.restore_session(), (SessionInfo{true, 1}));
    EXPECT_EQ(fresh.restore_session(), (SessionInfo{false, 0}));
    ASSERT_EQ(fresh.list_workspaces().size(), 1u);
    // Closing by id now really removes the workspace.
    EXPECT_TRUE(fresh.close_workspace(a.id));
    EXPECT_TRUE(fresh.list_workspaces().empty());
}

TEST_F(BridgeTest, DamagedSessionFileIsAPersistenceError) {
    bridge->create_workspace("a", "/a");
    // Opening a stream creates the file but not its folder, so the sessions folder must exist by
    // now.
    std::ofstream(sessions_dir(home) / "session.json") << "{ not json";
    const std::string message = error_of([&] { bridge->restore_session(); });
    EXPECT_TRUE(message.starts_with("Persistence error: JSON error: ")) << message;
    // The failed restore must leave the workspaces in memory as they were.
    EXPECT_EQ(bridge->list_workspaces().size(), 1u);

    // The next save keeps the damaged bytes aside before it replaces the file.
    bridge->save_session();
    std::vector<std::string> kept;
    // Folder order is unspecified, which does no harm because exactly one file is expected to
    // match.
    for (const auto& entry : fs::directory_iterator(sessions_dir(home)))
        if (entry.path().filename().string().starts_with("session.json.damaged-"))
            kept.push_back(base::read_file(entry.path()).value());
    EXPECT_EQ(kept, std::vector<std::string>{"{ not json"});
    // A new facade can read the file again, so the save replaced the damaged content with the one
    // workspace.
    EXPECT_EQ(KessaBridge().restore_session(), (SessionInfo{true, 1}));

    // A folder in place of the file: the save fails and says why.
    fs::remove(sessions_dir(home) / "session.json");
    fs::create_directory(sessions_dir(home) / "session.json");
    EXPECT_TRUE(error_of([&] { bridge->save_session(); }).starts_with("Persistence error: IO error: "));
}

TEST_F(BridgeTest, HistoryReopenAndClearRewriteTheFile) {
    core::WorkspaceHistory history;
    history.entries = {closed("tagged", "blue"), closed("plain", std::nullopt)};
    // The file has to be in place before the facade is built, because history is loaded during
    // construction.
    ASSERT_TRUE(core::HistoryStore(sessions_dir(home)).save(history));
    KessaBridge facade;
    auto log = std::make_shared<bridge_test::RecordingCallback::Log>();
    facade.set_ui_callback(std::make_unique<bridge_test::RecordingCallback>(log));

    auto listed = facade.history_list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (ClosedWorkspaceInfo{history.entries[0].original_id.to_string(), "tagged", "/closed/tagged",
                                              "blue", "2025-05-06T07:08:09+00:00"}));

    WorkspaceInfo reopened = facade.history_reopen(listed[0].id);
    // A reopened workspace gets a new id; the old one just identifies the closed record.
    EXPECT_NE(reopened.id, listed[0].id);
    EXPECT_EQ(reopened.title, "tagged");
    EXPECT_EQ(reopened.cwd, "/closed/tagged");
    EXPECT_EQ(reopened.tag, std::nullopt);  // taken before the tag came back
    EXPECT_EQ(facade.list_workspaces().at(0).tag, "blue");
    EXPECT_EQ(facade.active_workspace()->id, reopened.id);
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"workspace_list_changed()", "workspace_changed(" + reopened.id + ")"}));
    // Read back from disk and not from the facade, to show that the reopened record was removed
    // from the file straight away.
    EXPECT_EQ(core::HistoryStore(sessions_dir(home)).load()->entries,
              std::vector<core::ClosedWorkspaceRecord>{history.entries[1]});

    // The record is used up by the first reopening, so a second try finds nothing.
    EXPECT_EQ(error_of([&] { facade.history_reopen(listed[0].id); }), "Workspace not found");
    EXPECT_TRUE(error_of([&] { facade.history_reopen("zz"); }).starts_with("Invalid operation: Invalid UUID: "));

    facade.history_clear();
    EXPECT_TRUE(facade.history_list().empty());
    EXPECT_TRUE(core::HistoryStore(sessions_dir(home)).load()->entries.empty());
}

TEST_F(BridgeTest, UnreadableHistoryStartsEmpty) {
    // A FIFO or a device must not hang the constructor or grow it without end.
    const std::function<void(const fs::path&)> plants[] = {
        [](const fs::path& p) { std::ofstream(p) << "[[["; },
        [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
        [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
        [](const fs::path& p) {
            std::ofstream(p) << "{";
            fs::resize_file(p, core::HistoryStore::kMaxFileBytes + 1);
        },
    };
    for (const auto& plant : plants) {
        // Removing a missing file is not an error, so the first round works too. For the symlink
        // this deletes the link and leaves /dev/zero alone.
        fs::remove(sessions_dir(home) / "history.json");
        plant(sessions_dir(home) / "history.json");
        KessaBridge facade;
        EXPECT_TRUE(facade.history_list().empty());
    }
}

// Unlike history, a config path that was asked for explicitly must not be ignored, so the
// constructor throws. It also has to return at all, since nothing ever writes to this FIFO.
TEST_F(BridgeTest, ConfigFileThatIsNotABoundedRegularFileIsAConfigError) {
    ASSERT_EQ(::mkfifo((home.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(error_of([&] { KessaBridge facade((home.path() / "fifo").string()); }),
              "Config error: config file error: not a regular file");
}

TEST_F(BridgeTest, HistoryThatCannotBeSavedIsOnlyAWarning) {
    core::WorkspaceHistory history;
    history.entries = {closed("a", std::nullopt), closed("b", std::nullopt)};
    ASSERT_TRUE(core::HistoryStore(sessions_dir(home)).save(history));
    // Built while the file is still good, so both records are in memory before saving is made
    // impossible.
    KessaBridge facade;
    // A folder where the file should be: the rename over it fails.
    fs::remove(sessions_dir(home) / "history.json");
    fs::create_directory(sessions_dir(home) / "history.json");
    testing_support::LogCapture logs;

    // The reopening succeeds for the caller although the shortened history cannot be written.
    EXPECT_EQ(facade.history_reopen(history.entries[0].original_id.to_string()).title, "a");
    facade.history_clear();
    EXPECT_TRUE(facade.history_list().empty());  // the change in memory stays
    std::vector<std::string> warnings;
    for (const auto& r : logs.records())
        if (r.level == spdlog::level::warn) warnings.push_back(r.message);
    // One warning for each failed save, in the order of the calls; other log levels are filtered
    // out above.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].starts_with("Failed to save history after reopen: IO error: ")) << warnings[0];
    EXPECT_TRUE(warnings[1].starts_with("Failed to save history after clear: IO error: ")) << warnings[1];
}
