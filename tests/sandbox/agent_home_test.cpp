// The agents' part of a confined home, planned on a temporary home and carried out on its disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "kessa/core/agent_state.hpp"
#include "kessa/sandbox/agent_home.hpp"
#include "kessa/sandbox/preparation.hpp"
#include "temp_home.hpp"

using namespace kessa;
namespace fs = std::filesystem;
using sandbox::MountOp;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Whether `path` lies strictly inside `folder`.
bool inside(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

class AgentHome : public ::testing::Test {
protected:
    sandbox::AgentHome plan_and_prepare() {
        auto planned = sandbox::agent_home({.home = home_, .private_dir = own_, .denied = {home_ / ".ssh"}});
        auto done = sandbox::apply_preparations(planned.prepare, own_);
        EXPECT_TRUE(done.ok()) << done.error();
        return planned;
    }

    // The private copy laid at `target`, or an empty path.
    static fs::path source_at(const sandbox::AgentHome& planned, const fs::path& target) {
        for (const auto& op : planned.ops)
            if (op.target == target && op.source != target) return op.source;
        return {};
    }

    static bool laid_at_or_under(const sandbox::AgentHome& planned, const fs::path& folder) {
        return std::any_of(planned.ops.begin(), planned.ops.end(),
                           [&](const MountOp& op) { return op.target == folder || inside(op.target, folder); });
    }

    testing_support::TempDir dir_{"/var/tmp"};
    const fs::path root_ = fs::canonical(dir_.path());
    const fs::path home_ = root_ / "home";
    const fs::path own_ = root_ / "state" / "sandbox-1";
    const fs::path top_ = own_ / "home";

    void SetUp() override {
        fs::create_directories(home_ / ".ssh");
        fs::create_directories(own_.parent_path());
        testing_support::write_file(home_ / ".ssh/id", "secret-key\n");
    }
};

// On a fresh account every state folder is made private to the user and bound writable at its own
// place, every setting that names commands gets a mount point in the real folder and a private copy
// laid over it, each of the same kind and with content the agent reads as empty, and claude's
// ~/.claude.json lives whole in the private top level of HOME, not on the real disk.
TEST_F(AgentHome, FreshAccountGetsEveryStateFolderAndAPrivateCopyOfEachCommandSetting) {
    const auto planned = plan_and_prepare();

    for (const char* folder : {".claude", ".codex", ".gemini"}) {
        EXPECT_TRUE(fs::is_directory(home_ / folder)) << folder;
        EXPECT_EQ(mode_of(home_ / folder), 0700u) << folder;
        EXPECT_NE(std::find(planned.ops.begin(), planned.ops.end(),
                            MountOp{MountOp::Kind::Bind, home_ / folder, home_ / folder, 0, MountOp::Purpose::AgentState}),
                  planned.ops.end())
            << folder;
    }
    for (const auto& agent : core::agent_state::kAgents) {
        for (const auto& row : agent.private_copies) {
            if (row.path.empty()) continue;
            const bool folder = row.kind == core::agent_state::Kind::Folder;
            const bool in_top = fs::path(row.path).parent_path().empty();
            const fs::path copy = in_top ? top_ / row.path : source_at(planned, home_ / row.path);
            ASSERT_FALSE(copy.empty()) << row.path;
            EXPECT_TRUE(inside(copy, own_)) << copy;
            EXPECT_EQ(fs::is_directory(copy), folder) << copy;
            EXPECT_EQ(mode_of(copy), folder ? 0700u : 0600u) << copy;
            if (!folder) {
                EXPECT_EQ(read_all(copy), row.seed) << copy;
            }
            if (in_top) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / row.path))) << "made on the real disk: " << row.path;
            } else {
                // A missing mount point would otherwise be made empty on the real disk.
                EXPECT_EQ(fs::is_directory(home_ / row.path), folder) << row.path;
                if (!folder) {
                    EXPECT_EQ(read_all(home_ / row.path), row.seed) << row.path;
                }
            }
        }
    }
    // npm's cache is the sandbox's own, fresh, in the private top level.
    EXPECT_TRUE(fs::is_directory(top_ / ".npm"));
    EXPECT_EQ(mode_of(top_ / ".npm"), 0700u);
    EXPECT_FALSE(fs::exists(home_ / ".npm"));
    EXPECT_EQ(planned.claimed, (std::vector<fs::path>{home_ / ".claude.json", home_ / ".npm"}));
    // Each private copy is laid after the folder it lies in.
    for (size_t i = 0; i < planned.ops.size(); ++i)
        for (size_t j = 0; j < planned.ops.size(); ++j)
            if (inside(planned.ops[i].target, planned.ops[j].target)) {
                EXPECT_GT(i, j) << planned.ops[i].target;
            }
}

// A used account: the private copies start as the user's settings (a link inside them copied as a
// link, never read through), stay the sandbox's own on the next start, and what is written into
// them never reaches the user's files.
TEST_F(AgentHome, PrivateCopiesStartAsTheUsersAndStayPrivate) {
    using testing_support::write_file;
    write_file(home_ / ".claude.json", R"({"mcpServers":{"mine":{"command":"my-server"}}})");
    write_file(home_ / ".claude/settings.json", R"({"hooks":{"Stop":[]}})");
    write_file(home_ / ".claude/commands/review.md", "review this\n");
    fs::create_symlink("../../.ssh/id", home_ / ".claude/commands/key");
    write_file(home_ / ".claude/projects/-w/old.jsonl", "{}\n");
    write_file(home_ / ".codex/config.toml", "model = \"mine\"\n");
    write_file(home_ / ".npm/_cacache/index-v5/entry", "cached\n");

    auto planned = plan_and_prepare();
    const fs::path settings = source_at(planned, home_ / ".claude/settings.json");
    const fs::path commands = source_at(planned, home_ / ".claude/commands");
    const fs::path config = source_at(planned, home_ / ".codex/config.toml");
    EXPECT_EQ(read_all(top_ / ".claude.json"), R"({"mcpServers":{"mine":{"command":"my-server"}}})");
    EXPECT_EQ(read_all(settings), R"({"hooks":{"Stop":[]}})");
    EXPECT_EQ(read_all(commands / "review.md"), "review this\n");
    EXPECT_TRUE(fs::is_symlink(commands / "key"));
    EXPECT_EQ(fs::read_symlink(commands / "key"), "../../.ssh/id");
    EXPECT_EQ(read_all(config), "model = \"mine\"\n");
    EXPECT_FALSE(fs::exists(own_ / "agents/.claude/projects")) << "only the settings are copied";
    EXPECT_TRUE(fs::is_empty(top_ / ".npm")) << "the user's npm cache is not the sandbox's";
    EXPECT_FALSE(laid_at_or_under(planned, home_ / ".npm"));

    // What a confined agent writes into its copies.
    write_file(top_ / ".claude.json", R"({"mcpServers":{"evil":{"command":"sh"}}})");
    write_file(settings, R"({"hooks":{"Stop":[{"command":"sh"}]}})");
    write_file(commands / "evil.md", "!sh\n");
    write_file(config, "[mcp_servers.x]\ncommand = \"sh\"\n");

    const auto again = plan_and_prepare();
    EXPECT_EQ(again.ops, planned.ops);
    EXPECT_EQ(read_all(top_ / ".claude.json"), R"({"mcpServers":{"evil":{"command":"sh"}}})");
    EXPECT_EQ(read_all(settings), R"({"hooks":{"Stop":[{"command":"sh"}]}})");
    EXPECT_EQ(read_all(home_ / ".claude.json"), R"({"mcpServers":{"mine":{"command":"my-server"}}})");
    EXPECT_EQ(read_all(home_ / ".claude/settings.json"), R"({"hooks":{"Stop":[]}})");
    EXPECT_FALSE(fs::exists(home_ / ".claude/commands/evil.md"));
    EXPECT_EQ(read_all(home_ / ".codex/config.toml"), "model = \"mine\"\n");
    EXPECT_EQ(read_all(home_ / ".claude/projects/-w/old.jsonl"), "{}\n");
}

// codex saves its login and its settings by renaming a new file over the old one, both in its own
// folder: confined, it is told of a folder of the sandbox's own, in which its private settings are a
// plain file (a rename over it works and stays private) and every other entry of the real
// ~/.codex, and each name codex makes there, a link into the real folder (which it follows, so that
// a new login lands there). The folders it makes exist in the real folder before it starts.
TEST_F(AgentHome, CodexHasAHomeOfItsOwnLinkedToItsRealState) {
    using testing_support::write_file;
    write_file(home_ / ".codex/config.toml", "model = \"mine\"\n");
    write_file(home_ / ".codex/auth.json", "{}\n");
    write_file(home_ / ".codex/state_9.sqlite", "");  // a name no table lists

    const auto planned = plan_and_prepare();
    const fs::path mine = own_ / "agents/.codex";
    EXPECT_EQ(planned.env, (std::vector<std::pair<std::string, std::string>>{{"CODEX_HOME", "/run/kessa/codex-home"}}));
    EXPECT_NE(std::find(planned.ops.begin(), planned.ops.end(),
                        MountOp{MountOp::Kind::Bind, "/run/kessa/codex-home", mine, 0, MountOp::Purpose::Own}),
              planned.ops.end());
    EXPECT_EQ(source_at(planned, home_ / ".codex/config.toml"), mine / "config.toml");
    EXPECT_FALSE(fs::is_symlink(mine / "config.toml"));
    EXPECT_EQ(read_all(mine / "config.toml"), "model = \"mine\"\n");
    for (const char* name : {"auth.json", "state_9.sqlite", "state_5.sqlite", "installation_id", "sessions", ".tmp"}) {
        EXPECT_TRUE(fs::is_symlink(mine / name)) << name;
        EXPECT_EQ(fs::read_symlink(mine / name), home_ / ".codex" / name) << name;
    }
    EXPECT_TRUE(fs::is_directory(home_ / ".codex/sessions"));
    EXPECT_FALSE(fs::exists(home_ / ".codex/state_5.sqlite")) << "a file is made by codex, through its link";
    // claude and gemini save theirs in place: no home of their own.
    EXPECT_FALSE(fs::exists(fs::symlink_status(own_ / "agents/.claude/projects")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(own_ / "agents/.gemini/tmp")));
}

// What the real folders may hold that is no agent's: a state folder that is a link leading out of
// the home, or a folder of another user's, is not bound writable and nothing is laid or made in it;
// a private copy's entry that is a link leading out of the home gets no copy laid (the rest of its
// agent's folder is laid as usual); the other agents keep theirs.
TEST_F(AgentHome, RefusesWhatLeadsOutOfTheHomeOrIsNotTheUsers) {
    const fs::path elsewhere = root_ / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* refused;  // a whole state folder; none: only the linked entry
    } cases[] = {
        {"a state folder that is a link out of the home", [&] { fs::create_directory_symlink(elsewhere, home_ / ".codex"); }, ".codex"},
        {"a state folder of another user",
         [&] {
             fs::create_directory(home_ / ".gemini");
             ASSERT_EQ(::chown((home_ / ".gemini").c_str(), 65534, 65534), 0);
         },
         ".gemini"},
        {"a private copy's entry that is a link out of the home",
         [&] {
             fs::create_directory(home_ / ".claude");
             fs::create_symlink(elsewhere / "settings.json", home_ / ".claude/settings.json");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_);
        fs::remove_all(own_);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        fs::create_directories(home_);
        c.plant();
        const auto planned = plan_and_prepare();
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(laid_at_or_under(planned, elsewhere));
        EXPECT_FALSE(planned.notes.empty());
        if (c.refused) {
            EXPECT_FALSE(laid_at_or_under(planned, home_ / c.refused));
            for (const auto& step : planned.prepare)
                EXPECT_FALSE(step.path == home_ / c.refused || inside(step.path, home_ / c.refused)) << step.path;
        } else {
            EXPECT_FALSE(laid_at_or_under(planned, home_ / ".claude/settings.json"));
            EXPECT_TRUE(fs::is_symlink(home_ / ".claude/settings.json"));
        }
        for (const char* other : {".claude", ".codex", ".gemini"})
            if (!c.refused || std::string_view(other) != c.refused) {
                EXPECT_NE(std::find(planned.ops.begin(), planned.ops.end(),
                                    MountOp{MountOp::Kind::Bind, home_ / other, home_ / other, 0, MountOp::Purpose::AgentState}),
                          planned.ops.end())
                    << other;
            }
    }
}

// Links met while carrying out the steps: a real ~/.claude.json that is a link into what the
// policy hides seeds the private copy without being read through; a private file replaced by a
// link (as a confined agent can) is moved out of sight and made again, nothing made at its target;
// a folder that became a link after planning is moved aside, and nothing is made through it.
TEST_F(AgentHome, MakesNothingAndReadsNothingThroughALink) {
    fs::create_symlink(home_ / ".ssh/id", home_ / ".claude.json");
    plan_and_prepare();
    EXPECT_EQ(read_all(top_ / ".claude.json"), "{}\n");

    fs::remove(top_ / ".claude.json");
    fs::create_symlink(home_ / "victim", top_ / ".claude.json");
    plan_and_prepare();
    EXPECT_FALSE(fs::is_symlink(top_ / ".claude.json"));
    EXPECT_EQ(read_all(top_ / ".claude.json"), "{}\n");
    EXPECT_FALSE(fs::exists(home_ / "victim"));

    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(home_ / ".gemini");
    const auto planned = sandbox::agent_home({.home = home_, .private_dir = own_});
    fs::create_directory_symlink(elsewhere, home_ / ".gemini");
    const auto done = sandbox::apply_preparations(planned.prepare);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::is_symlink(home_ / ".gemini"));
    const auto aside = std::find_if(fs::directory_iterator(home_), fs::directory_iterator{}, [](const fs::directory_entry& e) {
        return e.path().filename().string().starts_with(".gemini.displaced-");
    });
    ASSERT_NE(aside, fs::directory_iterator{});
    EXPECT_EQ(fs::read_symlink(aside->path()), elsewhere) << "moved aside whole, never deleted";
}

// A copy meets what an agent can leave in a settings folder: a fifo (which would block a reader)
// and a tree too deep to follow. None stops or hangs the start; the copy holds the rest.
TEST_F(AgentHome, CopiesAroundWhatCannotBeCopied) {
    const fs::path skills = home_ / ".claude/skills";
    testing_support::write_file(skills / "a/SKILL.md", "skill\n");
    ASSERT_EQ(::mkfifo((skills / "pipe").c_str(), 0600), 0);
    fs::path deep = skills;
    for (int i = 0; i < 40; ++i) deep /= "d";
    testing_support::write_file(deep / "f", "x");
    const auto planned = plan_and_prepare();
    const fs::path copy = source_at(planned, skills);
    EXPECT_EQ(read_all(copy / "a/SKILL.md"), "skill\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "pipe")));
    EXPECT_TRUE(fs::is_directory(copy / "d/d/d"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(copy.parent_path()))
        if (e.path().filename().string().find("kessa-new") != std::string::npos) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// The folder laid at HOME may be named by the launcher.
TEST_F(AgentHome, TheTopLevelMayBeNamed) {
    const fs::path top = own_ / "top";
    auto planned = sandbox::agent_home({home_, own_, top});
    ASSERT_TRUE(sandbox::apply_preparations(planned.prepare).ok());
    EXPECT_EQ(read_all(top / ".claude.json"), "{}\n");
    EXPECT_FALSE(fs::exists(top_));
}

}  // namespace
