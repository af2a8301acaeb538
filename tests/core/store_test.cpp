/*
 * Checks how sessions and workspace history are written to disk and read back. Most tests build an
 * AppSnapshot or WorkspaceHistory, or plant raw bytes in a temporary folder, then go through
 * SessionStore or HistoryStore and compare the result, the error text or the folder's contents.
 * Both stores share one contract: a save goes to a sibling temporary file that is renamed over the
 * target, and a load accepts a bounded regular file of strict JSON. The helpers turn a load into a
 * short string so that tables of cases can compare outcomes directly. Exact error messages, file
 * modes and log lines are part of what is pinned.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "kessa/base/file.hpp"
#include "kessa/base/log.hpp"
#include "kessa/core/store.hpp"
#include "kessa/core/workspace.hpp"
#include "log_capture.hpp"
#include "temp_home.hpp"

using namespace kessa;
using base::Uuid;
using core::HistoryStore;
using core::Orientation;
using core::SessionStore;
using core::WorkspaceManager;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are on disk when the caller goes on. Binary mode matters because cases plant exact bytes such as
// \xff.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::string slurp(const fs::path& path) { return base::read_file(path).value(); }

// Returns the permission, setuid, setgid and sticky bits; the mask drops the file type, so a
// folder can be compared with plain 0700.
unsigned mode_of(const fs::path& path) {
    // Zeroed first, so a failed stat yields mode 0 and a comparison with 0600 or 0700 fails
    // instead of reading leftover memory.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

base::Timestamp at(std::string_view text) { return base::parse_rfc3339(text).value(); }

// "ok", "none" (no file) or the store's error message.
std::string load_session(const fs::path& dir) {
    // The result has two layers: the outer one says whether reading worked, the inner optional
    // whether there was a file at all. The outer one has to be tested first.
    auto loaded = SessionStore(dir).load();
    if (!loaded) return loaded.error().message();
    return *loaded ? "ok" : "none";
}

// History has no "none" outcome: a missing file loads as an empty history, so it also comes back
// as "ok" here.
std::string load_history(const fs::path& dir) {
    auto loaded = HistoryStore(dir).load();
    return loaded ? "ok" : loaded.error().message();
}

// A manager with three workspaces, splits, browsers, a tag and a non-default policy; the second is active.
WorkspaceManager busy_manager() {
    WorkspaceManager m;
    Uuid alpha = m.create("alpha", "/src/alpha").id;
    Uuid beta = m.create("beta", "/src/beta").id;
    // Quotes, a tab, a slash and a non-ASCII letter in one title make the round trip depend on
    // correct JSON escaping.
    Uuid gamma = m.create("gamma \"g\"\t/é", "/").id;

    auto& a = *m.get_mut(alpha);
    // A split leaves the focus where it was, so the browser split below divides the same original
    // pane. Alpha ends with three panes and four panels, as the last browser is added to an
    // existing pane.
    a.split_terminal(Orientation::Horizontal).value();
    auto web = a.split_browser("https://docs.example/a?b=1", Orientation::Vertical).value();
    // The focus is moved by hand, so the next browser lands beside the first one, and the saved
    // focus is not the workspace's first pane.
    a.focused_pane_id = web.pane_id;
    a.add_browser_to_focused_pane("https://example.org").value();

    auto& b = *m.get_mut(beta);
    b.tag = "review";
    b.sandbox_policy = core::SandboxPolicy::confined_to("/src/beta");
    // These values are set on top of the confined policy so that a field dropped while saving
    // shows up as a difference.
    b.sandbox_policy.allow_network = false;
    b.sandbox_policy.max_open_files = 256;
    b.sandbox_policy.enforcement = core::EnforcementLevel::Strict;
    b.sandbox_policy.denied_paths.push_back("/src/beta/secrets");

    auto& g = *m.get_mut(gamma);
    auto below = g.split_terminal(Orientation::Vertical).value();
    // Focusing the lower pane makes the second split nest inside the first, which gives a tree
    // with mixed orientations.
    g.focused_pane_id = below.pane_id;
    g.split_terminal(Orientation::Horizontal).value();

    // The middle workspace is chosen so that a restore which merely falls back to the first or the
    // last one is caught.
    EXPECT_TRUE(m.select_by_id(beta));
    return m;
}

}  // namespace

// Goes the whole way from manager to snapshot to file to snapshot to manager. The snapshots are
// compared first, then the rebuilt workspaces field by field, so a failure shows which half lost
// data.
TEST(SessionStore, ManagerRoundTrip) {
    testing_support::TempHome home;
    const fs::path dir = home.path() / "data/sessions";
    WorkspaceManager m = busy_manager();
    // Taken once and reused for both the save and the comparison, so the timestamp in it is the
    // same on both sides.
    const auto saved = m.to_snapshot();
    ASSERT_TRUE(SessionStore(dir).save(saved).ok());

    auto loaded = SessionStore(dir).load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    ASSERT_TRUE(loaded->has_value());
    // The first dereference unwraps the result, the second the optional; both were asserted above.
    EXPECT_EQ(**loaded, saved);

    WorkspaceManager restored;
    // Workspaces have to be added before one is selected, because selection looks up an id among
    // those already held.
    for (const auto& ws : (*loaded)->workspaces) restored.add(core::Workspace::restore_from_snapshot(ws));
    ASSERT_TRUE(restored.select_by_id((*loaded)->active_workspace_id.value()));
    ASSERT_EQ(restored.workspaces().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& want = m.workspaces()[i];
        const auto& got = restored.workspaces()[i];
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.title, want.title);
        EXPECT_EQ(got.tag, want.tag);
        EXPECT_EQ(got.split_tree, want.split_tree);
        EXPECT_EQ(got.panels, want.panels);
        EXPECT_EQ(got.focused_pane_id, want.focused_pane_id);
        EXPECT_EQ(got.sandbox_policy, want.sandbox_policy);
    }
    EXPECT_EQ(restored.active()->title, "beta");
    // Three panes: the original, the terminal split and the browser split. The second browser
    // shares a pane and adds none.
    EXPECT_EQ(restored.workspaces()[0].pane_count(), 3u);
}

// A tree split as far as the cap allows must still fit under the parser's nesting limit, or a
// session could be saved that cannot be loaded again.
TEST(SessionStore, DeepestTreeReadsBack) {
    testing_support::TempHome home;
    WorkspaceManager m;
    auto& w = m.create("deep", "/");
    // Moving the focus to the new pane each time makes every split go one level deeper instead of
    // dividing the same pane again.
    for (std::size_t i = 0; i < core::SplitTree::kMaxSplitDepth; ++i)
        w.focused_pane_id = w.split_terminal(Orientation::Horizontal).value().pane_id;
    // One more split is refused, which proves that the tree being saved really is the deepest one
    // possible.
    ASSERT_FALSE(w.split_terminal(Orientation::Horizontal).ok());
    SessionStore store(home.path());
    ASSERT_TRUE(store.save(m.to_snapshot()).ok());
    // Root, workspace list, workspace, 65 tree levels, the deepest panel list: 69 of the 128 allowed.
    const std::string text = slurp(store.file_path());
    // Parsing with a limit of 69 passes and with 68 throws, so the depth is exactly 69. A change
    // to the file form that adds a level breaks one of the two checks before the real limit is
    // reached.
    EXPECT_NO_THROW(base::json::Document::parse(text, 69));
    EXPECT_THROW(base::json::Document::parse(text, 68), base::json::Error);
    auto loaded = store.load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ((*loaded)->workspaces.at(0).split_tree, w.split_tree);
}

// Pins the exact bytes, modes and folder contents that a save produces, and what a load gives
// before anything was saved.
TEST(SessionStore, FileForm) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path() / "new/sessions";
    // Neither the folder nor its parent exists yet; for both stores that is an ordinary first
    // start and not an error.
    EXPECT_EQ(load_session(dir), "none");
    auto empty = HistoryStore(dir).load();
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, core::WorkspaceHistory{});

    auto snap = core::AppSnapshot::make({}, std::nullopt);
    // The timestamp is replaced by a fixed one so that the file can be compared byte for byte.
    snap.timestamp = at("2026-03-04T05:06:07Z");
    ASSERT_TRUE(SessionStore(dir).save(snap).ok());
    // Absent optionals are written as null instead of being left out, keys keep their declared
    // order, and the text ends without a newline.
    EXPECT_EQ(slurp(dir / "session.json"), "{\n  \"version\": 1,\n  \"timestamp\": \"2026-03-04T05:06:07Z\",\n"
                                           "  \"workspaces\": [],\n  \"active_workspace_id\": null,\n"
                                           "  \"sidebar_collapsed\": null\n}");
    // The save created this folder itself, and gave access to the owner alone.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "session.json"), 0600u);

    core::WorkspaceHistory history;
    history.entries.push_back({Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value(), "a\x1f/é", "/w",
                               std::nullopt, at("2026-03-04T05:06:07.250Z")});
    ASSERT_TRUE(HistoryStore(dir).save(history).ok());
    EXPECT_EQ(slurp(dir / "history.json"),
              "{\n  \"version\": 1,\n  \"entries\": [\n    {\n"
              "      \"original_id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\n"
              "      \"title\": \"a\\u001f/é\",\n      \"cwd\": \"/w\",\n      \"tag\": null,\n"
              "      \"closed_at\": \"2026-03-04T05:06:07.250Z\"\n    }\n  ]\n}");
    EXPECT_EQ(*HistoryStore(dir).load(), history);
    // Two entries are session.json and history.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // no temporary file left
}

// A table of accepted and refused texts with the full message for each, including the line and
// column. It covers wrong types, ranges, missing and duplicate fields, bad encodings, nesting and
// the array form of records.
TEST(SessionStore, ReadingRules) {
    const std::string id = R"("00000000-0000-0000-0000-000000000001")";
    const std::string leaf = R"({"type":"leaf","pane_id":)" + id + R"(,"panel_ids":[],"selected_panel":)" + id + "}";
    const std::string ws = R"({"id":)" + id + R"(,"title":"t","cwd":"/w","split_tree":)" + leaf + R"(,"panels":[]})";
    // Left open after the workspace list's bracket, so each case can finish it in its own way. It
    // is 62 characters long, which is where the columns start from: a following "w" with its
    // quotes ends at column 65.
    const std::string head = R"({"version":1,"timestamp":"2026-01-02T03:04:05Z","workspaces":[)";
    const std::string record = R"({"original_id":)" + id + R"(,"title":"t","cwd":"/")";
    const std::string closed = R"(,"closed_at":"2026-01-02T03:04:05Z"})";
    std::string deep;
    // Together with the root object and the workspace list, 127 brackets reach depth 129, one more
    // than the 128 allowed. The last bracket is the one refused, at column 62 + 127 = 189.
    for (int i = 0; i < 127; ++i) deep += "[";
    // Columns count from one and name the last character read when the error was found. In
    // {"version":1,"version":1} the second key's closing quote is character 22, so the duplicate
    // is reported there, before its value is read. For an empty file the column is 0. A version of
    // 2 is accepted, while -1 and 4294967296 are refused because they do not fit in 32 unsigned
    // bits.
    struct Case {
        const char* file;
        std::string text;
        std::string expected;
    } cases[] = {
        {"session.json", head + ws + "]}", "ok"},
        {"session.json", head + "]}\n\t \r", "ok"},
        {"session.json", R"({"version":2,"timestamp":"2026-01-02T03:04:05Z","workspaces":[]})", "ok"},
        {"session.json", R"({"version":-1,"timestamp":"2026-01-02T03:04:05Z","workspaces":[]})",
         "JSON error: invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {"session.json", "{\n\"version\": 1.5}", "JSON error: invalid type: floating point `1.5`, expected u32 at line 2 column 14"},
        {"session.json", R"({"version":4294967296})", "JSON error: invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {"session.json", R"({"version":1,"timestamp":"2026-01-02T03:04:05Z"})",
         "JSON error: missing field `workspaces` at line 1 column 48"},
        {"session.json", R"({"version":1,"version":1})", "JSON error: duplicate field `version` at line 1 column 22"},
        {"session.json", "", "JSON error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
        {"session.json", head + "]} x", "JSON error: syntax error while parsing value - invalid literal at line 1 column 66"},
        {"session.json", head + "]}\xff", "IO error: Invalid or incomplete multibyte or wide character"},
        {"session.json", R"({"version":1,"timestamp":"yesterday","workspaces":[]})",
         "JSON error: invalid value: string \"yesterday\", expected an RFC 3339 formatted date and time string at line 1 column 36"},
        {"session.json", head + "],\"active_workspace_id\":5}",
         "JSON error: invalid type: integer `5`, expected a formatted UUID string at line 1 column 87"},
        {"session.json", head + "],\"active_workspace_id\":\"nope\"}",
         "JSON error: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `n` at 1 at line 1 column 92"},
        {"session.json", head + "\"w\"]}", "JSON error: invalid type: string \"w\", expected struct WorkspaceSnapshot at line 1 column 65"},
        {"session.json", head + deep + "]}", "JSON error: recursion limit exceeded at line 1 column 189"},
        // Unknown keys in every record, a null optional, the array forms with their optional last element.
        {"session.json",
         R"({"x":{"y":[1]},"version":1,"timestamp":"2026-01-02T03:04:05+01:00","workspaces":[)"
         R"({"x":1,"id":)" + id + R"(,"title":"t","cwd":"/w","split_tree":)" + leaf +
             R"(,"panels":[{"x":null,"info":{"x":0,"id":)" + id +
             R"(,"panel_type":"terminal","title":"shell","location":"/w","has_unread":false},"url":null}]},)"
             R"([)" + id + R"(,"t","/w",)" + leaf + R"(,[],null,"tag"]],"sidebar_collapsed":true})",
         "ok"},
        {"session.json", R"([1,"2026-01-02T03:04:05Z",[],null])", "ok"},
        {"session.json", R"([1,"2026-01-02T03:04:05Z",[]])", "JSON error: invalid length 3, expected struct AppSnapshot with 5 elements at line 1 column 29"},
        {"session.json", R"([1,"2026-01-02T03:04:05Z",[],null,null,0])", "JSON error: invalid length 6, expected struct AppSnapshot with 5 elements at line 1 column 41"},
        {"session.json", head + "[" + id + R"(,"t","/w",)" + leaf + ",[]]]}",
         "JSON error: invalid length 5, expected struct WorkspaceSnapshot with 8 elements at line 1 column 250"},
        {"session.json", head + ws.substr(0, ws.size() - 3) + R"([{"info":null}]}]})",
         "JSON error: invalid type: null, expected struct PanelInfo at line 1 column 301"},
        {"session.json", head + ws.substr(0, ws.size() - 3) + "[[[" + id + R"(,"terminal","t","/",false],null]]}]})",
         "JSON error: invalid length 2, expected struct PanelSnapshot with 3 elements at line 1 column 361"},
        {"history.json", R"({"version":1,"entries":[)" + record + closed + "]}", "ok"},
        {"history.json", R"({"version":1,"entries":[)" + record + R"(,"tag":"x","y":[]})" + "]}",
         "JSON error: missing field `closed_at` at line 1 column 117"},
        {"history.json", R"({"entries":[],"entries":[]})", "JSON error: duplicate field `entries` at line 1 column 23"},
        {"history.json", "[7,[]]", "ok"},
        {"history.json", "[7]", "JSON error: invalid length 1, expected struct WorkspaceHistory with 2 elements at line 1 column 3"},
        {"history.json", R"([1,[[)" + id + R"(,"t","/",null]]])",
         "JSON error: invalid length 4, expected struct ClosedWorkspaceRecord with 5 elements at line 1 column 57"},
        {"history.json", "true", "JSON error: invalid type: boolean `true`, expected struct WorkspaceHistory at line 1 column 4"},
        {"history.json", "{\"version\":1,\"entries\":[]}\xc3", "IO error: Invalid or incomplete multibyte or wide character"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no file planted earlier can influence a later result.
        testing_support::TempDir dir;
        write(dir.path() / c.file, c.text);
        // The file name decides which store reads the case; both kinds share one table.
        const bool session = std::string_view(c.file) == "session.json";
        EXPECT_EQ(session ? load_session(dir.path()) : load_history(dir.path()), c.expected) << c.text;
    }
}

// Looks at the values a load produces, where the table above sees just success or failure.
TEST(SessionStore, ReadValues) {
    testing_support::TempHome home;
    const std::string id = R"("00000000-0000-0000-0000-000000000001")";
    const std::string leaf = R"({"type":"leaf","pane_id":)" + id + R"(,"panel_ids":[],"selected_panel":)" + id + "}";
    // The workspace leaves out its policy, focus and tag, and the root leaves out the active
    // workspace and the sidebar state, so defaults have to fill them in.
    write(home.path() / "session.json",
          R"({"version":7,"timestamp":"2026-01-02T04:04:05.5+01:00","workspaces":[{"id":)" + id +
              R"(,"title":"t","cwd":"/w","split_tree":)" + leaf + R"(,"panels":[]}]})");
    auto snap = SessionStore(home.path()).load().value().value();
    // The version from the file is kept as it was read, not replaced by the current one.
    EXPECT_EQ(snap.version, 7u);
    // The offset is applied: 04:04:05.5 at +01:00 is the same instant as 03:04:05.500 in UTC.
    EXPECT_EQ(snap.timestamp, at("2026-01-02T03:04:05.500Z"));
    EXPECT_EQ(snap.active_workspace_id, std::nullopt);
    EXPECT_EQ(snap.sidebar_collapsed, std::nullopt);
    // A missing policy becomes the default policy, so a session without one still loads.
    EXPECT_EQ(snap.workspaces.at(0).sandbox_policy, core::SandboxPolicy::make_default());
    EXPECT_EQ(snap.workspaces.at(0).focused_pane_id, std::nullopt);

    // Writes one timestamp through the snapshot's JSON form and returns the text. The three checks
    // show that a fraction is printed with no digits, three or six as needed, and that the
    // trailing zero of .120 stays.
    auto text = [](std::string_view t) {
        auto s = core::AppSnapshot::make({}, std::nullopt);
        s.timestamp = at(t);
        return core::to_json(s)["timestamp"].get<std::string>();
    };
    EXPECT_EQ(text("2026-01-02T03:04:05Z"), "2026-01-02T03:04:05Z");
    EXPECT_EQ(text("2026-01-02T03:04:05.120Z"), "2026-01-02T03:04:05.120Z");
    EXPECT_EQ(text("2026-01-02T03:04:05.000001Z"), "2026-01-02T03:04:05.000001Z");
}

// Stops a save at different stages and checks that the target still holds its earlier content.
TEST(SessionStore, FailedWritesKeepTheOldFile) {
    testing_support::TempHome home;
    const fs::path dir = home.path() / "sessions";
    SessionStore store(dir);
    WorkspaceManager m = busy_manager();
    const auto old_snapshot = m.to_snapshot();
    ASSERT_TRUE(store.save(old_snapshot).ok());
    const fs::path target = store.file_path();
    const std::string old_text = slurp(target);

    // A crash after the new text reached the temporary file, before the rename.
    m.create("late", "/");
    const std::string new_text = base::json::pretty(core::to_json(m.to_snapshot()));
    // Performs just the first half of a save, which leaves the new text in the sibling file and
    // the target untouched.
    auto temp = base::write_temp_sibling(target, new_text);
    ASSERT_TRUE(temp.ok());
    EXPECT_EQ(slurp(target), old_text);
    // The load must ignore the leftover sibling and return the earlier snapshot.
    EXPECT_EQ(store.load().value().value(), old_snapshot);

    // The temporary file cannot be written.
    fs::remove(*temp);
    // A folder now occupies the temporary file's path. This works because a save of the same
    // target picks the same sibling name; with a changing name the save would succeed and the
    // check below would fail.
    fs::create_directory(*temp);
    auto refused = store.save(m.to_snapshot());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "IO error: Is a directory");
    EXPECT_EQ(slurp(target), old_text);
    // Cleared again, since the final save needs this path.
    fs::remove(*temp);

    // The rename fails: a non-empty folder stands where the file should be; it stays as it was.
    HistoryStore history(dir);
    // Creating a child also creates history.json itself as a folder, and a file cannot be renamed
    // over a folder.
    fs::create_directories(history.file_path() / "keep");
    auto blocked = history.save(core::WorkspaceHistory{});
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().kind(), core::StoreError::Kind::Io);
    EXPECT_EQ(blocked.error().message(), "IO error: Is a directory");
    EXPECT_TRUE(fs::is_directory(history.file_path() / "keep"));
    // A folder at the path gives the system's own error on reading, not the "not a regular file"
    // message used for FIFOs and devices.
    EXPECT_EQ(load_history(dir), "IO error: Is a directory");

    // Once the obstacle is gone the next save replaces the file whole.
    ASSERT_TRUE(store.save(m.to_snapshot()).ok());
    // The three original workspaces plus "late".
    EXPECT_EQ(store.load().value()->workspaces.size(), 4u);
}

// A FIFO or a link to a device would hang the load or grow it without end; only a bounded
// regular file is read. A later save replaces such a file, as there are no bytes of the user's to keep.
TEST(SessionStore, OnlyBoundedRegularFilesAreRead) {
    struct Case {
        const char* file;
        // Puts the obstacle at the given path. The ASSERT macros need a function returning void,
        // and a failure inside leaves just this function, not the test.
        std::function<void(const fs::path&)> plant;
        std::string expected;
    } cases[] = {
        {"session.json", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "IO error: not a regular file"},
        {"history.json", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "IO error: not a regular file"},
        {"session.json", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "IO error: not a regular file"},
        {"history.json", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "IO error: not a regular file"},
        {"session.json",
         [](const fs::path& p) {
             write(p, "{");
             // One byte over the limit, the smallest size that must be refused.
             fs::resize_file(p, SessionStore::kMaxFileBytes + 1);  // sparse: no disk is spent
         },
         "IO error: too large"},
        {"history.json",
         [](const fs::path& p) {
             write(p, "{");
             fs::resize_file(p, HistoryStore::kMaxFileBytes + 1);
         },
         "IO error: too large"},
    };
    // First pass: loading reports the expected error and returns instead of blocking.
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        c.plant(dir.path() / c.file);
        const bool session = std::string_view(c.file) == "session.json";
        EXPECT_EQ(session ? load_session(dir.path()) : load_history(dir.path()), c.expected) << c.file;
    }
    // Second pass, with the obstacles planted afresh: saving over a FIFO or a link succeeds, and
    // the result can be loaded.
    for (const auto& c : cases) {
        if (c.expected == "IO error: too large") continue;  // damaged: see the next test
        testing_support::TempDir dir;
        c.plant(dir.path() / c.file);
        const bool session = std::string_view(c.file) == "session.json";
        auto saved = session ? SessionStore(dir.path()).save(core::AppSnapshot::make({}, std::nullopt))
                             : HistoryStore(dir.path()).save({});
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        EXPECT_EQ(session ? load_session(dir.path()) : load_history(dir.path()), "ok");
        // A single entry means that the obstacle was replaced and neither a copy of it nor a
        // temporary file was left.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.file;
    }
}

// A file that no longer reads is still the user's data: a save copies it aside, bytes intact,
// before replacing it, and says so in the log.
TEST(SessionStore, DamagedFilesAreKeptBeforeASave) {
    const std::string valid_session = base::json::pretty(core::to_json(busy_manager().to_snapshot()));
    // Valid JSON followed by enough spaces to exceed the limit, so size alone makes it unreadable.
    // It also shows that the copy is not cut off at the read limit.
    const std::string big_history = "{\"version\":1,\"entries\":[]}" + std::string(HistoryStore::kMaxFileBytes, ' ');
    struct Case {
        const char* file;
        std::string bytes;
        // Whether a copy and a warning are expected. The readable files at the end of the table
        // must be replaced without either.
        bool kept;
    } cases[] = {
        {"session.json", "{ not json", true},
        {"session.json", R"({"version":1,"timestamp":"2026-01-02T03:04:05Z"})", true},
        {"session.json", "", true},
        {"session.json", "{\"version\":1,\"timestamp\":\"2026-01-02T03:04:05Z\",\"workspaces\":[]}\xff", true},
        {"history.json", "[[[", true},
        {"history.json", big_history, true},
        {"session.json", valid_session, false},
        {"history.json", "{\"version\":1,\"entries\":[]}", false},
    };
    // The suffix is a compact UTC time, for example session.json.damaged-20260102T030405Z.
    const std::regex copy_name(R"((session|history)\.json\.damaged-\d{8}T\d{6}Z)");
    for (const auto& c : cases) {
        // Cut to 80 characters, so the oversized history does not fill the failure output.
        SCOPED_TRACE(std::string(c.file) + ": " + c.bytes.substr(0, 80));
        testing_support::TempDir dir;
        const fs::path target = dir.path() / c.file;
        write(target, c.bytes);
        const bool session = std::string_view(c.file) == "session.json";
        // Starts capturing after the file is planted and before the save, so the save's warning is
        // among the records.
        testing_support::LogCapture logs;
        auto saved = session ? SessionStore(dir.path()).save(core::AppSnapshot::make({}, std::nullopt))
                             : HistoryStore(dir.path()).save({});
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        EXPECT_EQ(session ? load_session(dir.path()) : load_history(dir.path()), "ok");

        std::vector<fs::path> copies;
        // Whatever is in the folder besides the target counts as a copy, so a forgotten temporary
        // file would be noticed too.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path() != target) copies.push_back(entry.path());
        // This has to stop the test on failure, because the first copy is indexed below.
        ASSERT_EQ(copies.size(), c.kept ? 1u : 0u);
        std::vector<std::string> warnings;
        for (const auto& r : logs.records())
            if (r.level == spdlog::level::warn) warnings.push_back(r.message);
        ASSERT_EQ(warnings.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        EXPECT_TRUE(warnings[0].starts_with(target.string() + " could not be read: \"")) << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("; its bytes are kept in " + copies[0].string())) << warnings[0];
        EXPECT_TRUE(std::regex_match(copies[0].filename().string(), copy_name)) << copies[0];
        EXPECT_TRUE(copies[0].filename().string().starts_with(c.file));
        // Compared inside EXPECT_TRUE so that a mismatch does not print both texts, one of which
        // exceeds the history limit.
        EXPECT_TRUE(slurp(copies[0]) == c.bytes);
        // The planted file got its mode from the process's umask; the copy must be private
        // regardless.
        EXPECT_EQ(mode_of(copies[0]), 0600u);

        // The file now reads, so the next save keeps nothing more.
        ASSERT_TRUE((session ? SessionStore(dir.path()).save(core::AppSnapshot::make({}, std::nullopt))
                             : HistoryStore(dir.path()).save({}))
                        .ok());
        // The target and the one copy from the first save.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

// Pins the level, logger name and text of the four messages that a save and a load of each store
// write.
TEST(SessionStore, LogsUnderItsModules) {
    // Static, so the sink is created and installed once per process even if the test is repeated.
    static auto sink = [] {
        auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
        // Prints level, logger name and message without a time, which keeps the lines predictable.
        // The formatter ends each line with a newline, hence the ones in the expected texts.
        s->set_pattern("%l %n %v");
        base::log::install_sink(s, spdlog::level::debug);
        return s;
    }();
    testing_support::TempHome home;
    const std::string dir = home.path().string();
    ASSERT_TRUE(SessionStore(dir).save(core::AppSnapshot::make({}, std::nullopt)).ok());
    ASSERT_TRUE(SessionStore(dir).load().ok());
    ASSERT_TRUE(HistoryStore(dir).save({}).ok());
    ASSERT_TRUE(HistoryStore(dir).load().ok());
    // Takes the newest four lines, one for each call above, so earlier output in the buffer does
    // not matter.
    auto lines = sink->last_formatted(4);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "debug kessa_persist::store Session saved to " + dir + "/session.json\n",
                         "debug kessa_persist::store Session loaded from " + dir + "/session.json\n",
                         "debug kessa_persist::history_store History saved to " + dir + "/history.json\n",
                         "debug kessa_persist::history_store History loaded from " + dir + "/history.json\n",
                     }));
}

TEST(WorkspaceHistory, Remove) {
    const Uuid a = Uuid::random(), b = Uuid::random();
    core::WorkspaceHistory h;
    // The id a occurs twice, as when the same workspace was closed, reopened and closed again.
    h.entries = {{a, "first", "/", {}, {}}, {b, "b", "/", {}, {}}, {a, "second", "/", {}, {}}};
    // Removal takes the first match from the front and returns it; the later entry with the same
    // id and the order of the rest are kept.
    EXPECT_EQ(h.remove(a)->title, "first");
    ASSERT_EQ(h.entries.size(), 2u);
    EXPECT_EQ(h.entries[0].title, "b");
    EXPECT_EQ(h.entries[1].title, "second");
    // An unknown id returns an empty optional and changes nothing.
    EXPECT_EQ(h.remove(Uuid::random()), std::nullopt);
    EXPECT_EQ(h.entries.size(), 2u);
    h.clear();
    EXPECT_TRUE(h.entries.empty());
    // Clearing drops the entries and leaves the format version alone.
    EXPECT_EQ(h.version, 1u);
}
