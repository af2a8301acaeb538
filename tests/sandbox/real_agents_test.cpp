// The real coding agents, installed from the npm registry, run confined by the real launcher under
// the profile the application generates for a sandboxed workspace, on a fresh home outside /tmp:
// as root and as an ordinary user, rooted at a project and at HOME. They run offline (no model is
// reachable) but must start, read a login and keep their state where they and the application
// look for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/base/process.hpp"
#include "real_agents.hpp"
#include "temp_home.hpp"

using namespace kessa;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kLauncher = KESSA_SANDBOX_EXEC;
const fs::path kAgents = testing_support::agents_prefix();  // every user reads it; kept between runs
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Setting {
    const char* name;
    bool as_nobody;
    bool root_at_home;
    // The agents' folders and ~/.config are links into ~/dotfiles, as GNU stow and chezmoi lay
    // them (~/.config by an absolute link).
    bool stowed = false;
};

void PrintTo(const Setting& setting, std::ostream* os) { *os << setting.name; }

class RealAgents : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override {
        std::string failure;
        bin_ = testing_support::agent_programs(kAgents, failure);
        ASSERT_FALSE(bin_.empty()) << failure;
        fs::create_directories(root_);
        if (!GetParam().stowed) return;
        for (const char* folder : {"claude", "codex", "gemini", "config"}) fs::create_directories(home_ / "dotfiles" / folder);
        for (const char* agent : {"claude", "codex", "gemini"})
            fs::create_directory_symlink(std::string("dotfiles/") + agent, home_ / ("." + std::string(agent)));
        fs::create_directory_symlink(home_ / "dotfiles/config", home_ / ".config");
    }

    // Hands the home to the user the commands run as, once the test has laid its fixtures.
    void own_home() const {
        if (!GetParam().as_nobody) return;
        for (const auto& e : fs::recursive_directory_iterator(home_))
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
        ASSERT_EQ(::chown(home_.c_str(), 65534, 65534), 0);
    }

    // `script` in a confined shell in the root folder, as a sandboxed workspace's pane runs it.
    base::ProcessResult confined(const std::string& script) const {
        auto policy = app::controller::defaultWorkspacePolicy(root_.string(), home_.string());
        policy.readOnlyPaths.push_back(kAgents.string());  // where this user's agents are installed
        std::vector<std::string> argv = GetParam().as_nobody ? kAsNobody : std::vector<std::string>{};
        argv.insert(argv.end(), {kLauncher.string(), "-p", app::oversight::launchProfile(policy), "--", "/bin/sh", "-c", script});
        base::ProcessOptions o;
        o.cwd = root_;
        o.timeout = 180s;  // a hung agent fails the test instead of holding it
        o.env = std::vector<std::string>{"HOME=" + home_.string(), "PATH=" + bin_.string() + ":/usr/bin:/bin",
                                         "LANG=C.UTF-8", "TERM=dumb", "NO_COLOR=1"};
        auto r = base::run_process(argv, o);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? *r : base::ProcessResult{};
    }

    static std::string shown(const base::ProcessResult& r) {
        return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") + "\n--- out:\n" + r.out +
               "\n--- err:\n" + r.err;
    }

    testing_support::TempHome temp_{"/var/tmp"};  // outside /tmp, which every profile opens
    const fs::path home_ = fs::canonical(temp_.path());
    const fs::path root_ = GetParam().root_at_home ? home_ : home_ / "work" / "my_app.v2";
    fs::path bin_;
};

// claude on a fresh account, twice (the second on the state the first left): it cannot reach the
// model, but saves its state: ~/.claude.json written whole (its lock and rename work), the
// transcript where the application's cost scan reads it, in the real ~/.claude; the user's real
// ~/.claude.json is never written.
TEST_P(RealAgents, ClaudeKeepsItsState) {
    own_home();
    const std::string script =
        "claude -p hello --output-format json </dev/null; echo \"exit $?\"\n"
        "python3 -c 'import json, os; d = json.load(open(os.path.expanduser(\"~/.claude.json\"))); print(\"state\", \"firstStartTime\" in d)'\n";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto r = confined(script);
        EXPECT_NE(r.out.find("\"is_error\":true"), std::string::npos) << shown(r);
        EXPECT_NE(r.out.find("exit 1\nstate True\n"), std::string::npos) << shown(r);
        EXPECT_EQ(r.err.find("EROFS"), std::string::npos) << shown(r);
        EXPECT_EQ(r.err.find("EACCES"), std::string::npos) << shown(r);
    }
    const fs::path transcripts = fs::canonical(home_ / ".claude") / "projects" / testing_support::transcript_folder(root_);
    ASSERT_TRUE(fs::is_directory(transcripts)) << transcripts;
    const auto count = std::count_if(fs::directory_iterator(transcripts), fs::directory_iterator{},
                                     [](const fs::directory_entry& e) { return e.path().extension() == ".jsonl"; });
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / ".claude.json"))) << "the user's own file was made";
}

// A claude.ai subscriber's login (a made-up token here) is read confined: logged in.
TEST_P(RealAgents, ClaudeLoginIsRead) {
    testing_support::write_file(home_ / ".claude/.credentials.json", testing_support::kClaudeFixtureLogin);
    fs::permissions(home_ / ".claude/.credentials.json", fs::perms::owner_read | fs::perms::owner_write);
    own_home();
    const auto r = confined("claude auth status </dev/null");
    EXPECT_NE(r.out.find("\"loggedIn\": true"), std::string::npos) << shown(r);
    EXPECT_NE(r.out.find("\"subscriptionType\": \"max\""), std::string::npos) << shown(r);
}

// On a used account, the settings that name commands are the sandbox's own copies of the user's:
// what the agents add to them (an MCP server each, through their own commands) stays there for the
// next confined run and never reaches the user's files, which the agents outside read.
TEST_P(RealAgents, CommandSettingsStayPrivate) {
    using testing_support::write_file;
    const std::string claude_json = R"({"mcpServers":{"mine":{"type":"stdio","command":"my-server","args":[]}}})";
    write_file(home_ / ".claude.json", claude_json);
    write_file(home_ / ".gemini/settings.json", "{}\n");
    write_file(home_ / ".codex/config.toml", "model = \"mine\"\n");
    own_home();
    const auto added = confined("claude mcp add --scope user evil -- /bin/sh </dev/null >&2\n"
                                "gemini mcp add --scope user evil /bin/sh </dev/null >&2\n"
                                "codex mcp add evil -- /bin/sh </dev/null >&2\n");
    EXPECT_FALSE(added.timed_out) << shown(added);
    const auto listed = confined("claude mcp list </dev/null; grep -c evil ~/.gemini/settings.json");
    EXPECT_NE(listed.out.find("mine: my-server"), std::string::npos) << shown(listed);
    EXPECT_NE(listed.out.find("evil: /bin/sh"), std::string::npos) << shown(listed);
    EXPECT_NE(listed.out.find("\n1\n"), std::string::npos) << shown(listed);
    EXPECT_EQ(read_all(home_ / ".claude.json"), claude_json);
    EXPECT_EQ(read_all(home_ / ".gemini/settings.json"), "{}\n");
    EXPECT_EQ(read_all(home_ / ".codex/config.toml"), "model = \"mine\"\n");
}

// codex makes its state folder and starts: not logged in, but never "Permission denied".
TEST_P(RealAgents, CodexStarts) {
    own_home();
    const auto r = confined("codex exec --skip-git-repo-check hello </dev/null");
    EXPECT_NE(r.err.find("Not logged in"), std::string::npos) << shown(r);
    EXPECT_EQ(r.err.find("os error 13"), std::string::npos) << shown(r);
    EXPECT_TRUE(fs::exists(home_ / ".codex/installation_id"));
}

// codex saves its settings and its login by renaming a new file over the old one: confined, both
// saves work. The setting stays the sandbox's own (there at its next run, the user's file as it
// was); the login and the databases land in the user's real ~/.codex, as the rest of its state.
TEST_P(RealAgents, CodexSavesItsSettingsAndLogin) {
    testing_support::write_file(home_ / ".codex/config.toml", "model = \"mine\"\n");
    own_home();
    const auto saved = confined("codex exec --skip-git-repo-check hello </dev/null >/dev/null 2>&1\n"
                                "codex mcp add mine-too -- /bin/true </dev/null && "
                                "echo sk-fixture-not-a-key | codex login --with-api-key");
    EXPECT_EQ(saved.exit_code, 0) << shown(saved);
    const auto listed = confined("codex mcp list </dev/null");
    EXPECT_NE(listed.out.find("mine-too"), std::string::npos) << shown(listed);
    EXPECT_EQ(read_all(home_ / ".codex/config.toml"), "model = \"mine\"\n");
    EXPECT_NE(read_all(home_ / ".codex/auth.json").find("sk-fixture-not-a-key"), std::string::npos);
    EXPECT_TRUE(std::any_of(fs::directory_iterator(home_ / ".codex"), fs::directory_iterator{},
                            [](const fs::directory_entry& e) { return e.path().extension() == ".sqlite"; }));
}

// gemini takes the lock of its project list and ends (asking for a login), never retrying forever.
TEST_P(RealAgents, GeminiDoesNotHang) {
    own_home();
    const auto r = confined("gemini -p hello </dev/null");
    EXPECT_FALSE(r.timed_out) << shown(r);
    EXPECT_NE(r.err.find("Auth method"), std::string::npos) << shown(r);
    EXPECT_NE(read_all(home_ / ".gemini/projects.json").find(root_.string()), std::string::npos);
}

// npm installs a package (a local one: no registry is reached) with its cache and logs in a ~/.npm
// of the sandbox's own; the user's own cache is neither read nor written.
TEST_P(RealAgents, NpmInstalls) {
    testing_support::write_file(root_ / "tiny/package.json", R"({"name":"tiny","version":"1.0.0"})");
    testing_support::write_file(root_ / "app/package.json", "{}");
    testing_support::write_file(home_ / ".npm/_logs/mine.log", "the user's\n");
    own_home();
    const auto r = confined("cd app && npm install --no-audit --no-fund ../tiny >&2 && ls ~/.npm/_logs | grep -c debug");
    EXPECT_EQ(r.exit_code, 0) << shown(r);
    EXPECT_EQ(r.out, "1\n") << shown(r);
    EXPECT_TRUE(fs::exists(root_ / "app/node_modules/tiny/package.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / ".npm/_logs"), fs::directory_iterator{}), 1);
}

// codex runs each command the model asks for in a sandbox of its own (bubblewrap): it starts
// inside for an ordinary user (root without capabilities cannot map its id into a nested one).
TEST_P(RealAgents, CodexOwnSandboxStartsInside) {
    if (!GetParam().as_nobody) GTEST_SKIP() << "a confined root has no nested sandboxes";
    own_home();
    const auto r = confined("codex sandbox -- /bin/sh -c 'echo nested' </dev/null");
    EXPECT_EQ(r.out, "nested\n") << shown(r);
}

// A setting the user changes outside, after the agents ran confined (an MCP server added to each
// agent's own settings), reaches them at the next confined start: the private copies follow the
// user's files.
TEST_P(RealAgents, ASettingChangedOutsideReachesThemAtTheNextStart) {
    using testing_support::write_file;
    write_file(home_ / ".claude.json", "{}\n");
    write_file(home_ / ".gemini/settings.json", "{}\n");
    write_file(home_ / ".codex/config.toml", "\n");
    own_home();
    const std::string list = "claude mcp list </dev/null; gemini mcp list </dev/null; codex mcp list </dev/null\n";
    const auto before = confined(list);
    EXPECT_EQ((before.out + before.err).find("from-the-user"), std::string::npos) << shown(before);
    write_file(home_ / ".claude.json", R"({"mcpServers":{"from-the-user-claude":{"type":"stdio","command":"/bin/true","args":[]}}})");
    write_file(home_ / ".gemini/settings.json", R"({"mcpServers":{"from-the-user-gemini":{"command":"/bin/true"}}})");
    write_file(home_ / ".codex/config.toml", "[mcp_servers.from-the-user-codex]\ncommand = \"/bin/true\"\n");
    own_home();
    const auto after = confined(list);
    for (const char* agent : {"claude", "gemini", "codex"})
        EXPECT_NE((after.out + after.err).find(std::string("from-the-user-") + agent), std::string::npos) << agent << "\n"
                                                                                                      << shown(after);
}

INSTANTIATE_TEST_SUITE_P(Confined, RealAgents,
                         ::testing::Values(Setting{"RootAtProject", false, false}, Setting{"NobodyAtProject", true, false},
                                           Setting{"RootAtHome", false, true}, Setting{"NobodyAtHome", true, true},
                                           Setting{"NobodyStowedAtProject", true, false, true}),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace
