// The agents' part of a plan and what else the user's programs run: planned on a temporary home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "kessa/sandbox/agents.hpp"
#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/project_state.hpp"
#include "temp_home.hpp"

using namespace kessa;
using namespace kessa::sandbox;
namespace fs = std::filesystem;
using Kind = MountOp::Kind;
using Purpose = MountOp::Purpose;

namespace {

// An SQLite header: write-ahead-log mode (2) or a rollback journal (1).
std::string sqlite_header(char mode) {
    std::string h = std::string("SQLite format 3") + '\0';
    h.resize(100, '\0');
    h[18] = h[19] = mode;
    return h;
}

class Agents : public ::testing::Test {
protected:
    Agents() {
        fs::create_directories(h_ / "work");
        facts_.home = h_;
        facts_.root = facts_.cwd = h_ / "work";
        facts_.private_dir = h_ / ".local/state/kessa/sandbox/0";
        facts_.private_parent = h_ / ".local/state/kessa";
    }

    ContainerPlan plan(std::string extra = {}) {
        facts_.home_entries.clear();
        for (const auto& e : fs::directory_iterator(h_))
            facts_.home_entries.push_back({e.path().filename().string(), e.is_symlink() ? HomeEntry::Kind::Link
                                                                         : e.is_directory() ? HomeEntry::Kind::Folder
                                                                                            : HomeEntry::Kind::File});
        std::string text = "(version 1)\n(deny file*)\n(allow file* (subpath \"" + (h_ / "work").string() + "\"))\n";
        for (const char* d : {"/.config", "/.claude", "/.claude.json", "/.codex"})
            text += "(allow file* (subpath \"" + h_.string() + d + "\"))\n";
        auto profile = parse_profile(text + extra);
        EXPECT_TRUE(profile.ok());
        return plan_container(*profile, facts_);
    }

    static const MountOp* at(const ContainerPlan& p, const fs::path& target) {
        const MountOp* found = nullptr;
        for (const auto& op : p.ops)
            if (op.target == target) found = &op;
        return found;
    }
    static bool prepared(const ContainerPlan& p, const fs::path& path) {
        return std::any_of(p.prepare.begin(), p.prepare.end(), [&](const Preparation& made) { return made.path == path; });
    }
    static std::vector<std::string> carried(const ContainerPlan& p, const fs::path& real) {
        for (const auto& c : p.carried)
            if (c.real == real) {
                std::vector<std::string> out;
                for (const auto& e : c.entries) out.push_back(e.path);
                return out;
            }
        return {};
    }

    testing_support::TempDir dir_{"/var/tmp"};
    const fs::path h_ = fs::canonical(dir_.path());
    HostFacts facts_;
};

}  // namespace

// A user who runs none of the agents: nothing is made in the home for them; what an agent makes
// confined lands where the home keeps its writes, and its state is carried to the real folder
// after the run: what is kept for every project whole, what is kept per project only for this
// one's.
TEST_F(Agents, AFreshAccountMakesNothingAndCarriesTheStateAfterTheRun) {
    const auto p = plan();
    for (const auto& made : p.prepare) EXPECT_TRUE(made.path.string().starts_with(facts_.private_dir.string())) << made.path;
    const fs::path upper = facts_.private_dir / "layers/home/upper";
    ASSERT_EQ(p.carried.size(), 3u);
    EXPECT_EQ(p.carried[0].upper, upper / ".claude");
    const auto claude = carried(p, h_ / ".claude");
    EXPECT_NE(std::find(claude.begin(), claude.end(), ".credentials.json"), claude.end());
    for (const char* per_project : {"history.jsonl", "projects", "file-history", "paste-cache"}) {
        EXPECT_EQ(std::find(claude.begin(), claude.end(), per_project), claude.end()) << per_project;
        const bool carried_by_project = std::any_of(p.projects.begin(), p.projects.end(), [&](const ProjectState& s) {
            return s.agent == h_ / ".claude" && s.entry == per_project && s.own == upper / ".claude" / per_project && !s.laid;
        });
        EXPECT_EQ(carried_by_project, std::string_view(per_project) != "paste-cache") << per_project;
    }
    EXPECT_EQ(std::find(claude.begin(), claude.end(), "settings.json"), claude.end());
}

// An account that has used the agents: the state laid live where it is written in place
// (a write-ahead-log database with its companions), what is replaced by a rename (a login) or is
// another kind of database carried after the run, and everything else (settings, rules, an .env,
// packages, names no table knows) neither laid nor carried: the home keeps those writes apart.
// What holds every project's state is the sandbox's own, with this project's part laid live: its
// transcripts by folder name (memory kept apart), its sessions by the folder their first line
// names; the histories are the sandbox's own, seeded at the start.
TEST_F(Agents, AUsedAccountLaysTheStateLiveAndKeepsTheRestApart) {
    const fs::path c = h_ / ".claude", x = h_ / ".codex";
    const std::string project = project_folder_name(h_ / "work");
    const fs::path mine = x / "sessions/2026/01/02/rollout-a.jsonl", theirs = x / "sessions/2026/01/02/rollout-b.jsonl";
    for (const fs::path& f : {c / "history.jsonl", c / "settings.json", c / "rules/r.md", c / "projects" / project / "s.jsonl",
                              c / "projects/-elsewhere/s.jsonl", c / ".credentials.json", x / "history.jsonl", x / "auth.json",
                              x / ".env", x / "packages/app-server-daemon/current", x / "kq3v9z/bin/x"})
        testing_support::write_file(f, "x\n");
    testing_support::write_file(mine, R"({"type":"session_meta","payload":{"id":"a","cwd":")" + (h_ / "work").string() + "\"}}\n");
    testing_support::write_file(theirs, R"({"type":"session_meta","payload":{"id":"b","cwd":"/elsewhere"}})" "\n");
    testing_support::write_file(x / "state_5.sqlite", sqlite_header(2));
    testing_support::write_file(x / "logs_2.sqlite", sqlite_header(1));
    const auto p = plan();
    for (const fs::path& live : {c / "projects" / project, mine, x / "state_5.sqlite", x / "state_5.sqlite-wal", x / "state_5.sqlite-shm"}) {
        const MountOp* op = at(p, live);
        ASSERT_NE(op, nullptr) << live;
        EXPECT_EQ(op->kind, Kind::Bind) << live;
        EXPECT_EQ(op->purpose, Purpose::AgentState) << live;
    }
    for (const fs::path& own : {c / "history.jsonl", x / "history.jsonl", c / "projects", x / "sessions"}) {
        const MountOp* op = at(p, own);
        ASSERT_NE(op, nullptr) << own;
        EXPECT_EQ(op->purpose, own.extension() == ".jsonl" ? Purpose::AgentState : Purpose::Own) << own;
        EXPECT_TRUE(op->source.string().starts_with(facts_.private_dir.string())) << own;
    }
    EXPECT_TRUE(prepared(p, x / "state_5.sqlite-wal"));
    for (const fs::path& apart : {c / "settings.json", c / "rules", c / ".credentials.json", x / "auth.json", x / ".env",
                                  x / "packages", x / "kq3v9z", x / "logs_2.sqlite", c / "projects/-elsewhere", theirs})
        EXPECT_EQ(at(p, apart), nullptr) << apart;
    const MountOp* memory = at(p, c / "projects" / project / "memory");
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->kind, Kind::Overlay);
    EXPECT_EQ(carried(p, c), (std::vector<std::string>{".credentials.json"}));
    const auto codex = carried(p, x);
    EXPECT_NE(std::find(codex.begin(), codex.end(), "auth.json"), codex.end());
    EXPECT_NE(std::find(codex.begin(), codex.end(), "logs_2.sqlite"), codex.end());
    EXPECT_EQ(std::find(codex.begin(), codex.end(), "history.jsonl"), codex.end());
}

// A session is this project's only where no transcript of another folder names it too (a
// confined agent can name its own transcripts after any session), and only where every transcript
// was looked at: past the bound, one unseen may name it.
TEST_F(Agents, ASessionIsThisProjectsOnlyWhereNoOtherCanClaimIt) {
    const fs::path c = h_ / ".claude", x = h_ / ".codex", w = h_ / "work";
    const std::string project = project_folder_name(w);
    for (const char* id : {"s1", "s2"}) testing_support::write_file(c / "projects" / project / (std::string(id) + ".jsonl"), "x\n");
    testing_support::write_file(c / "projects/-other/s2.jsonl", "x\n");
    EXPECT_EQ(project_sessions(c, {w}), (std::set<std::string>{"s1"}));

    auto rollout = [&](const std::string& day, const std::string& name, const std::string& id, const fs::path& cwd) {
        testing_support::write_file(x / "sessions/2026/01" / day / ("rollout-" + name + ".jsonl"),
                                    R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd.string() + "\"}}\n");
    };
    rollout("01", "victim", "b", "/other");
    rollout("02", "a", "a", w);
    rollout("03", "planted", "b", w);
    EXPECT_EQ(project_sessions(x, {w}), (std::set<std::string>{"a"}));
    // Later, more than a start looks at, each this project's: made quickly as names of one file.
    rollout("04", "filler", "f", w);
    for (int i = 0; i < 4100; ++i) {
        const fs::path day = x / "sessions/2026/01" / std::to_string(10 + i % 5);
        fs::create_directories(day);
        fs::create_hard_link(x / "sessions/2026/01/04/rollout-filler.jsonl", day / ("rollout-filler-" + std::to_string(i) + ".jsonl"));
    }
    EXPECT_EQ(project_sessions(x, {w}), (std::set<std::string>{}));
}

// An agent's folder that a dotfile manager links into the root is kept apart there, its state laid
// inside; where the way there passes a link in a place a sandbox writes, nothing is laid and the
// plan says why.
TEST_F(Agents, AnAgentsFolderIsKeptApartWhereItReallyLies) {
    const fs::path real = h_ / "work/claude/.claude";
    testing_support::write_file(real / "history.jsonl", "x\n");
    fs::create_directory_symlink("work/claude/.claude", h_ / ".claude");
    auto p = plan();
    const MountOp* kept = at(p, real);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->kind, Kind::Overlay);
    EXPECT_NE(at(p, h_ / "work/claude"), nullptr) << "the folder on the way held in place";
    EXPECT_NE(at(p, real / "history.jsonl"), nullptr);

    fs::rename(h_ / "work/claude", h_ / "work/moved");
    fs::create_directories(h_ / "work/claude");
    fs::create_directory_symlink(h_ / ".local", real);
    p = plan();
    EXPECT_EQ(at(p, h_ / ".local"), nullptr);
    EXPECT_EQ(at(p, real), nullptr);
    ASSERT_FALSE(p.notes.empty());
    EXPECT_NE(p.notes.back().find("~/.claude leads through " + real.string()), std::string::npos) << p.notes.back();
}

// The programs a settings file runs, from its command keys only: a folder it trusts or opens is none.
TEST(SettingsPrograms, OnlyTheCommandsCount) {
    const fs::path home = "/h";
    const struct {
        const char* name;
        const char* text;
        SettingsFormat format;
        std::vector<fs::path> programs;
    } cases[] = {
        {"claude's hooks and status line",
         R"({"statusLine":{"type":"command","command":"bash ~/.claude/status.sh"},"hooks":{"Stop":[{"hooks":[{"type":"command","command":"/w/hooks/check.sh --x"}]}]},"permissions":{"additionalDirectories":["/w/shared"]}})",
         SettingsFormat::Json, {"/h/.claude/status.sh", "/w/hooks/check.sh"}},
        {"claude's MCP servers and trusted projects",
         R"({"projects":{"/w":{"mcpServers":{"m":{"command":"node","args":["$HOME/mcp/server.js"]}}}},"apiKeyHelper":"/w/key.sh"})",
         SettingsFormat::Json, {"/w/key.sh", "/h/mcp/server.js"}},
        {"codex's MCP servers, notification and trust",
         "model = \"x\"\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n[sandbox_workspace_write]\nwritable_roots = [\"/w/out\"]\n"
         "[mcp_servers.docs]\ncommand = \"/w/bin/docs\"\nargs = [\n  \"--root\",\n  '/w/data/x.py',\n]\nnotify = [\"~/notify.sh\"]\n",
         SettingsFormat::Toml, {"/w/bin/docs", "/w/data/x.py", "/h/notify.sh"}},
        {"not JSON", "{\"command\": \"/x", SettingsFormat::Json, {}},
    };
    for (const auto& c : cases) {
        auto got = programs_named(c.text, c.format, home);
        auto want = c.programs;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

// What the user's agent runs from where this sandbox writes stays read-only, and the plan says so;
// the root itself, a folder a setting names, and a program elsewhere are left as they are.
TEST_F(Agents, SettingsKeepReadOnlyOnlyTheProgramsTheyRunInWritablePlaces) {
    const fs::path w = h_ / "work";
    testing_support::write_file(w / "hooks/check.sh", "x\n");
    testing_support::write_file(h_ / "bin/elsewhere.sh", "x\n");
    testing_support::write_file(h_ / ".claude/settings.json",
                                R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":")" + (w / "hooks/check.sh").string() + " " +
                                    w.string() + " " + (w / "hooks").string() + " ~/bin/elsewhere.sh" + R"("}]}]}})");
    const auto p = plan();
    const MountOp* hook = at(p, w / "hooks/check.sh");
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->kind, Kind::ReadOnlyBind);
    EXPECT_EQ(at(p, w)->kind, Kind::Bind);
    EXPECT_TRUE(at(p, w / "hooks") == nullptr || at(p, w / "hooks")->kind == Kind::Bind) << "held in place, never taken away";
    EXPECT_EQ(at(p, h_ / "bin/elsewhere.sh"), nullptr);
    EXPECT_NE(std::find(p.notes.begin(), p.notes.end(),
                        (w / "hooks/check.sh").string() + " is read-only: your claude settings (" +
                            (h_ / ".claude/settings.json").string() + ") run it"),
              p.notes.end());
}

// Every repository in the root keeps what git runs read-only, however git reaches it; a missing
// hooks folder is made first; objects and refs stay writable.
TEST_F(Agents, EveryRepositoryGitEntersIsHeld) {
    const fs::path w = h_ / "work";
    struct Case {
        const char* name;
        std::vector<const char*> files;  // made in the root ("name/" a folder)
        std::vector<const char*> read_only;
    } cases[] = {
        {"the top", {".git/config", ".git/objects/"}, {".git/config", ".git/hooks"}},
        {"nested", {"vendor/n/.git/config", "vendor/n/.git/hooks/"}, {"vendor/n/.git/config", "vendor/n/.git/hooks"}},
        {"a worktree's .git file and its commondir",
         {"main.git/config", "main.git/hooks/", "main.git/worktrees/x/commondir=../..", ".git=gitdir: main.git/worktrees/x"},
         {"main.git/config", "main.git/hooks", "main.git/worktrees"}},
        {"modules and worktrees", {".git/config", ".git/modules/m/HEAD", ".git/worktrees/w/HEAD"},
         {".git/config", ".git/modules", ".git/worktrees"}},
        {"a commondir", {".git/config", ".git/commondir=c", ".git/c/config"}, {".git/commondir", ".git/c/config", ".git/c/hooks"}},
        {"a package", {"node_modules/p/.git/config", "node_modules/@s/q/.git/config"},
         {"node_modules/p/.git/config", "node_modules/@s/q/.git/config"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(w);
        fs::create_directories(w);
        for (std::string file : c.files) {
            const auto eq = file.find('=');
            const std::string text = eq == std::string::npos ? "[core]\n" : file.substr(eq + 1) + "\n";
            file = file.substr(0, eq);
            if (file.ends_with('/')) fs::create_directories(w / file);
            else testing_support::write_file(w / file, text);
        }
        const auto p = plan();
        for (const char* ro : c.read_only) {
            const MountOp* op = at(p, w / ro);
            ASSERT_NE(op, nullptr) << ro;
            EXPECT_EQ(op->kind, Kind::ReadOnlyBind) << ro;
        }
        for (const auto& op : p.ops) EXPECT_FALSE(op.target.string().find("objects") != std::string::npos) << op.target;
    }
    // A git folder filled with names (past what is listed at once) is held all the same.
    fs::remove_all(w);
    testing_support::write_file(w / ".git/config", "[core]\n");
    fs::create_directories(w / ".git/hooks");
    for (int i = 0; i < 300; ++i) testing_support::write_file(w / ".git" / ("n" + std::to_string(i)), "");
    const auto filled = plan();
    for (const char* ro : {".git/config", ".git/hooks"}) {
        const MountOp* op = at(filled, w / ro);
        ASSERT_NE(op, nullptr) << ro;
        EXPECT_EQ(op->kind, Kind::ReadOnlyBind) << ro;
    }
    // Past a package's own folders nothing is looked for; a repository there is the workspace's.
    testing_support::write_file(w / "node_modules/p/lib/deep/.git/config", "[core]\n");
    EXPECT_EQ(at(plan(), w / "node_modules/p/lib/deep/.git/config"), nullptr);
}

// Where a place has more folders than the walk looks through, the plan says what it left out.
TEST_F(Agents, TheWalksBoundIsSaid) {
    for (int i = 0; i < 4100; ++i) fs::create_directories(h_ / "work" / std::to_string(i));
    const auto p = plan();
    EXPECT_NE(std::find(p.notes.begin(), p.notes.end(),
                        (h_ / "work").string() + ": folders past the first 4096 were not looked at for repositories (a "
                                                 "repository there is not held)"),
              p.notes.end());
}
