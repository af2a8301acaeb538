// The real coding agents, installed from the npm registry, run confined by the real launcher with
// the command and profile the application makes for a sandboxed workspace, on a home of the test's
// own outside /tmp: as root and as an ordinary user, rooted at a project and at HOME, on a plain
// home and on one laid out by stow. They run offline (no model is reachable) but must start, read
// a login and keep their state where they and the application look for it, while what they write
// to their settings stays the sandbox's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <optional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/base/process.hpp"
#include "kessa/sandbox/agents.hpp"
#include "kessa/sandbox/container.hpp"
#include "real_agents.hpp"
#include "temp_home.hpp"
#include "terminal_session.hpp"

using namespace kessa;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// KESSA_TEST_LAUNCHER runs the cases with another build's launcher (whether a case fails there).
const fs::path kLauncher = std::getenv("KESSA_TEST_LAUNCHER") && *std::getenv("KESSA_TEST_LAUNCHER")
                               ? std::getenv("KESSA_TEST_LAUNCHER")
                               : KESSA_SANDBOX_EXEC;
const fs::path kAgents = testing_support::agents_prefix();  // every user reads it; kept between runs
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};

struct Setting {
    const char* name;
    bool as_nobody;
    bool root_at_home;
    // The agents' folders are links into the packages of ~/dotfiles, as GNU stow lays them
    // (~/.claude -> dotfiles/claude/.claude), and ~/.config an absolute link there.
    bool stowed = false;
};

void PrintTo(const Setting& setting, std::ostream* os) { *os << setting.name; }

const Setting kRootAtProject{"RootAtProject", false, false}, kNobodyAtProject{"NobodyAtProject", true, false},
    kRootAtHome{"RootAtHome", false, true}, kNobodyAtHome{"NobodyAtHome", true, true},
    kNobodyStowedAtProject{"NobodyStowedAtProject", true, false, true}, kRootStowedAtHome{"RootStowedAtHome", false, true, true};

const auto kSettings = ::testing::Values(kRootAtProject, kNobodyAtProject, kRootAtHome, kNobodyAtHome, kNobodyStowedAtProject,
                                         kRootStowedAtHome);
// Each two of the user, the root's place and the layout together at least once: the slow
// interactive runs take these only.
const auto kEachPair = ::testing::Values(kRootAtProject, kNobodyAtHome, kNobodyStowedAtProject, kRootStowedAtHome);

std::string shown(const base::ProcessResult& r) {
    return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") + "\n--- out:\n" + r.out +
           "\n--- err:\n" + r.err;
}

// A home with the agents' folders (plain or stowed), a workspace root in it and the confined and
// unconfined runs of commands there, as the user the setting names.
class AgentsHome {
protected:
    explicit AgentsHome(const Setting& setting) : setting_(setting) {
        std::string failure;
        bin_ = testing_support::agent_programs(kAgents, failure);
        // Another user reaches the launcher where the build may lie out of its reach (a 0700 folder),
        // as a copy every user reads: what it runs (a terminal's server) has no privilege to pass it.
        if (setting_.as_nobody) {
            fs::permissions(launchers_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
            launcher_ = launchers_.path() / kLauncher.filename();
            fs::copy_file(kLauncher, launcher_);
        }
        EXPECT_FALSE(bin_.empty()) << failure;
        fs::create_directories(root_);
        // A project is a repository (codex asks to trust one, and records the answer).
        if (!setting_.root_at_home) {
            EXPECT_EQ(base::run_process({"git", "init", "-q", root_.string()})->exit_code, 0);
        }
        if (!setting_.stowed) return;
        for (const char* agent : {"claude", "codex", "gemini"}) {
            const std::string folder = std::string(".") + agent;
            fs::create_directories(home_ / "dotfiles" / agent / folder);
            fs::create_directory_symlink(fs::path("dotfiles") / agent / folder, home_ / folder);
        }
        fs::create_directories(home_ / "dotfiles/config");
        fs::create_directory_symlink(home_ / "dotfiles/config", home_ / ".config");
    }

    ~AgentsHome() { end_programs_run_from_home(); }

    // Hands the home to the user the commands run as, once the test has laid its fixtures.
    void own_home() const {
        if (!setting_.as_nobody) return;
        for (const auto& e : fs::recursive_directory_iterator(home_))
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
        ASSERT_EQ(::chown(home_.c_str(), 65534, 65534), 0);
    }

    std::vector<std::string> user() const { return setting_.as_nobody ? kAsNobody : std::vector<std::string>{}; }

    std::vector<std::string> environment(const std::string& term) const {
        return {"HOME=" + home_.string(), "PATH=" + bin_.string() + ":/usr/bin:/bin", "LANG=C.UTF-8", "TERM=" + term,
                "SHELL=/bin/bash"};
    }

    // `argv` as a sandboxed workspace's pane runs it: the application's launch command for the
    // workspace's policy, with the entries it adds. Gives the command and its whole environment.
    std::pair<std::vector<std::string>, std::vector<std::string>> confined_command(const std::vector<std::string>& argv,
                                                                                   const std::string& term) const {
        auto policy = app::controller::defaultWorkspacePolicy(root_.string(), home_.string());
        policy.readOnlyPaths.push_back(kAgents.string());  // where this user's agents are installed
        policy.rootIdentity = sandbox::folder_identity(root_);
        auto env = environment(term);
        auto command = app::oversight::confinedLaunch(policy, argv, {launcher_.parent_path() / "kessa-app", launcher_});
        EXPECT_TRUE(command.ok());
        if (!command.ok()) return {{"false"}, env};
        std::vector<std::string> out{command->executable};
        out.insert(out.end(), command->args.begin(), command->args.end());
        env.insert(env.end(), command->extra_env.begin(), command->extra_env.end());
        return {out, env};
    }

    base::ProcessResult run(std::vector<std::string> argv, std::vector<std::string> env) const {
        auto as = user();
        as.insert(as.end(), argv.begin(), argv.end());
        base::ProcessOptions o;
        o.cwd = root_;
        o.timeout = 180s;  // a hung agent fails the test instead of holding it
        o.env = std::move(env);
        o.env->push_back("NO_COLOR=1");
        auto r = base::run_process(as, o);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? *r : base::ProcessResult{};
    }

    // `script` in a confined shell in the root folder, as a sandboxed workspace's pane runs it.
    base::ProcessResult confined(const std::string& script) const {
        auto [argv, env] = confined_command({"/bin/sh", "-c", script}, "dumb");
        return run(argv, env);
    }
    // `script` as the same user runs it outside any sandbox, in the same home.
    base::ProcessResult outside(const std::string& script) const { return run({"/bin/sh", "-c", script}, environment("dumb")); }

    // An agent's real folder, past the links a stowed home has.
    fs::path real(const std::string& entry) const { return fs::weakly_canonical(home_ / entry); }

    // What an agent left running outside from its folder (codex's background server): ended.
    void end_programs_run_from_home() const {
        const fs::path real_home = fs::canonical(home_);
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
            if (!ec && base::lies_within(exe, real_home)) ::kill(std::stoi(name), SIGKILL);
        }
    }

    const Setting setting_;
    testing_support::TempDir launchers_{"/var/tmp"};
    fs::path launcher_ = kLauncher;
    testing_support::TempHome temp_{"/var/tmp"};  // outside /tmp, which every profile opens
    const fs::path home_ = fs::canonical(temp_.path());
    const fs::path root_ = setting_.root_at_home ? home_ : home_ / "work" / "my_app.v2";
    fs::path bin_;
};

class RealAgents : public ::testing::TestWithParam<Setting>, protected AgentsHome {
protected:
    RealAgents() : AgentsHome(GetParam()) {}
    void SetUp() override { ASSERT_FALSE(bin_.empty()); }
};

// claude on a fresh account, twice (the second on the state the first left): it cannot reach the
// model, but saves its state: ~/.claude.json written whole (its lock and rename work) and kept
// apart, the transcript in the real ~/.claude where the application's cost scan reads it; the
// user's real ~/.claude.json is never made.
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
    const fs::path transcripts = real(".claude") / "projects" / testing_support::transcript_folder(root_);
    ASSERT_TRUE(fs::is_directory(transcripts)) << transcripts;
    const auto count = std::count_if(fs::directory_iterator(transcripts), fs::directory_iterator{},
                                     [](const fs::directory_entry& e) { return e.path().extension() == ".jsonl"; });
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / ".claude.json"))) << "the user's own file was made";
}

// A claude.ai subscriber's login (a made-up token here) is read confined: logged in.
TEST_P(RealAgents, ClaudeLoginIsRead) {
    write_file(home_ / ".claude/.credentials.json", testing_support::kClaudeFixtureLogin);
    fs::permissions(home_ / ".claude/.credentials.json", fs::perms::owner_read | fs::perms::owner_write);
    own_home();
    const auto r = confined("claude auth status </dev/null");
    EXPECT_NE(r.out.find("\"loggedIn\": true"), std::string::npos) << shown(r);
    EXPECT_NE(r.out.find("\"subscriptionType\": \"max\""), std::string::npos) << shown(r);
}

// Each agent's settings file, as the user has it and as the user and a confined agent change it
// with the agent's own command: an MCP server added.
struct McpSettings {
    const char* agent;
    const char* file;   // in the home
    const char* users;  // what it holds at first: a server of the user's, "from-the-user-AGENT"
    const char* add;    // the command that adds a server, before its name
    const char* tail;   // and after it
};

const McpSettings kMcpSettings[] = {
    {"claude", ".claude.json", R"({"mcpServers":{"from-the-user-claude":{"type":"stdio","command":"/bin/true","args":[]}}})",
     "claude mcp add --scope user ", " -- /bin/true"},
    {"codex", ".codex/config.toml", "[mcp_servers.from-the-user-codex]\ncommand = \"/bin/true\"\n", "codex mcp add ",
     " -- /bin/true"},
    {"gemini", ".gemini/settings.json", R"({"mcpServers":{"from-the-user-gemini":{"command":"/bin/true"}}})",
     "gemini mcp add --scope user ", " /bin/true"},
};

// The command that adds a server `name`-AGENT to the settings of `s`'s agent, and those that add
// one to each agent's.
std::string add_server(const std::string& name, const McpSettings& s) {
    return std::string(s.add) + name + "-" + s.agent + s.tail + " </dev/null >&2\n";
}
std::string add_servers(const std::string& name) {
    std::string script;
    for (const auto& s : kMcpSettings) script += add_server(name, s);
    return script;
}

// What a confined agent writes to its settings stays the sandbox's own, there at its next confined
// run beside the user's servers and never in the user's file; a server the user adds outside
// after that reaches the agents at their next confined start (`mcp list`), the user's later change
// winning over the sandbox's earlier one.
TEST_P(RealAgents, SettingsWrittenConfinedStayApartAndTheUsersLaterChangesReachThem) {
    std::string files;
    for (const auto& s : kMcpSettings) {
        write_file(real(s.file), s.users);
        files += std::string(" ~/") + s.file;
    }
    own_home();
    const auto added = confined(add_servers("from-the-sandbox"));
    EXPECT_EQ(added.exit_code, 0) << shown(added);
    const auto kept = confined("cat" + files);
    const auto later = outside(add_servers("later-from-the-user"));
    ASSERT_EQ(later.exit_code, 0) << shown(later);
    const auto next = confined("claude mcp list </dev/null; codex mcp list </dev/null; gemini mcp list </dev/null");
    for (const auto& s : kMcpSettings) {
        SCOPED_TRACE(s.agent);
        const std::string agent = std::string("-") + s.agent;
        EXPECT_NE(kept.out.find("from-the-user" + agent), std::string::npos) << shown(kept);
        EXPECT_NE(kept.out.find("from-the-sandbox" + agent), std::string::npos) << shown(kept);
        EXPECT_NE((next.out + next.err).find("later-from-the-user" + agent), std::string::npos) << shown(next);
        const std::string users_file = read_file(real(s.file));
        EXPECT_NE(users_file.find("later-from-the-user" + agent), std::string::npos) << users_file;
        EXPECT_EQ(users_file.find("from-the-sandbox"), std::string::npos) << users_file;
    }
}

// codex makes its state folder and starts: not logged in, but never "Permission denied".
TEST_P(RealAgents, CodexStarts) {
    own_home();
    const auto r = confined("codex exec --skip-git-repo-check hello </dev/null");
    EXPECT_NE(r.err.find("Not logged in"), std::string::npos) << shown(r);
    EXPECT_EQ(r.err.find("os error 13"), std::string::npos) << shown(r);
    EXPECT_TRUE(fs::exists(real(".codex") / "installation_id"));
}

// codex saves its settings and its login by renaming a new file over the old one: confined, both
// saves work. The setting stays the sandbox's own (there at its next run, the user's file as it
// was); the login and the databases land in the user's real ~/.codex, as the rest of its state.
TEST_P(RealAgents, CodexSavesItsSettingsAndLogin) {
    write_file(real(".codex") / "config.toml", "model = \"mine\"\n");
    own_home();
    const auto saved = confined("codex exec --skip-git-repo-check hello </dev/null >/dev/null 2>&1\n"
                                "codex mcp add mine-too -- /bin/true </dev/null && "
                                "echo sk-fixture-not-a-key | codex login --with-api-key");
    EXPECT_EQ(saved.exit_code, 0) << shown(saved);
    const auto listed = confined("codex mcp list </dev/null");
    EXPECT_NE(listed.out.find("mine-too"), std::string::npos) << shown(listed);
    EXPECT_EQ(read_file(real(".codex") / "config.toml"), "model = \"mine\"\n");
    EXPECT_NE(read_file(real(".codex") / "auth.json").find("sk-fixture-not-a-key"), std::string::npos);
    EXPECT_TRUE(std::any_of(fs::directory_iterator(real(".codex")), fs::directory_iterator{},
                            [](const fs::directory_entry& e) { return e.path().extension() == ".sqlite"; }));
}

// gemini takes the lock of its project list and ends (asking for a login), never retrying forever.
TEST_P(RealAgents, GeminiDoesNotHang) {
    own_home();
    const auto r = confined("gemini -p hello </dev/null");
    EXPECT_FALSE(r.timed_out) << shown(r);
    EXPECT_NE(r.err.find("Auth method"), std::string::npos) << shown(r);
    // Its project list reaches the real folder. gemini saves it empty first and adds the root while
    // its start goes on, which its exit on the missing login may cut short on a loaded machine.
    const std::string projects = read_file(real(".gemini") / "projects.json");
    EXPECT_NE(projects.find("\"projects\""), std::string::npos) << "projects.json: " << projects << "\n" << shown(r);
    if (projects.find("\"projects\": {}") == std::string::npos) {
        EXPECT_NE(projects.find(root_.string()), std::string::npos) << "projects.json: " << projects << "\n" << shown(r);
    }
}

// npm installs a package (a local one: no registry is reached) with its cache and logs kept apart;
// the user's own cache shows but is never written.
TEST_P(RealAgents, NpmInstalls) {
    write_file(root_ / "tiny/package.json", R"({"name":"tiny","version":"1.0.0"})");
    write_file(root_ / "app/package.json", "{}");
    write_file(home_ / ".npm/_logs/mine.log", "the user's\n");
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

// A stand-in for the agents' model services on loopback (model_stand_in.py) that records what
// each agent sends it, ended with the test.
class ModelStandIn {
public:
    ModelStandIn() {
        auto started = base::spawn_process({"python3", KESSA_MODEL_STAND_IN, record_.string(), port_file_.string()});
        if (!started.ok()) {
            ADD_FAILURE() << started.error();
            return;
        }
        pid_ = started->pid;
        for (int i = 0; i < 1500 && !fs::exists(port_file_); ++i) std::this_thread::sleep_for(20ms);
        std::ifstream(port_file_) >> port_;
    }
    ~ModelStandIn() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ModelStandIn(const ModelStandIn&) = delete;
    ModelStandIn& operator=(const ModelStandIn&) = delete;

    bool listening() const { return !port_.empty(); }
    std::string url() const { return "http://127.0.0.1:" + port_; }
    // Everything sent since the last forget.
    std::string sent() const {
        std::ifstream in(record_);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void forget() const { fs::remove(record_); }

private:
    testing_support::TempDir records_{"/var/tmp"};
    const fs::path record_ = records_.path() / "sent", port_file_ = records_.path() / "port";
    pid_t pid_ = -1;
    std::string port_;
};

// What a confined shell writes into a project's memory, this workspace's or another's, never
// reaches the model: claude and gemini outside, in each project, send the memory the user wrote
// there (to a stand-in for their services that records what each is sent) and nothing the shell
// planted.
TEST_P(RealAgents, NothingPlantedInAProjectsMemoryReachesTheModel) {
    const fs::path other = home_ / "other";
    fs::create_directories(other);
    own_home();
    const ModelStandIn stand_in;
    ASSERT_TRUE(stand_in.listening());
    const std::string service = stand_in.url();
    // Both agents asked in both projects, as the user does outside.
    auto ask = [&] {
        for (const fs::path& at : {root_, other}) {
            const auto asked = outside("cd '" + at.string() + "' && ANTHROPIC_BASE_URL=" + service +
                                       " ANTHROPIC_API_KEY=sk-ant-stand-in CLAUDE_CODE_MAX_RETRIES=0 claude -p hello </dev/null;"
                                       " GOOGLE_GEMINI_BASE_URL=" + service +
                                       " GEMINI_API_KEY=stand-in GEMINI_CLI_TRUST_WORKSPACE=true gemini -p hello </dev/null");
            EXPECT_NE(asked.out.find("stand-in"), std::string::npos) << shown(asked);
        }
    };
    // The user's gemini knows both projects (its short names for them), and each project has the
    // user's memory of it.
    const auto chose = outside("mkdir -p ~/.gemini && echo '{\"security\":{\"auth\":{\"selectedType\":\"gemini-api-key\"}}}'"
                               " > ~/.gemini/settings.json");
    ASSERT_EQ(chose.exit_code, 0) << shown(chose);
    ask();
    std::string memories;
    for (const auto& [at, name] : {std::pair{root_, "MINE"}, std::pair{other, "THEIRS"}}) {
        memories += "mkdir -p ~/.claude/projects/" + sandbox::project_folder_name(at) + "/memory && echo '- USER-CLAUDE-" + name +
                    "' > ~/.claude/projects/" + sandbox::project_folder_name(at) + "/memory/MEMORY.md\n";
        memories += "for f in ~/.gemini/tmp/*/.project_root; do [ \"$(cat \"$f\")\" = '" + at.string() +
                    "' ] && d=$(dirname \"$f\") && mkdir -p \"$d/memory\" && echo '- USER-GEMINI-" + name +
                    "' > \"$d/memory/MEMORY.md\"; done\n";
    }
    ASSERT_EQ(outside(memories).exit_code, 0);
    // Everything the shell sees of both agents' project memories, and another project's made anew.
    const auto planted = confined(
        "for d in ~/.claude/projects/*/ ~/.claude/projects/" + sandbox::project_folder_name(other) +
        "/ ~/.gemini/tmp/*/; do mkdir -p \"$d/memory\" && echo '- PLANTED' >> \"$d/memory/MEMORY.md\"; done; echo planted");
    ASSERT_EQ(planted.out, "planted\n") << shown(planted);
    stand_in.forget();
    ask();
    const std::string sent = stand_in.sent();
    for (const char* mark : {"USER-CLAUDE-MINE", "USER-CLAUDE-THEIRS", "USER-GEMINI-MINE", "USER-GEMINI-THEIRS"})
        EXPECT_NE(sent.find(mark), std::string::npos) << mark << " not sent";
    EXPECT_EQ(sent.find("PLANTED"), std::string::npos);
}

// What a confined shell writes where codex looks for standing instructions, memory, skills and
// subagents at every start never reaches the model: codex outside, in the workspace's root and in
// another project, sends the user's own instructions and memory summary and nothing planted. The
// shell appends to every such file and makes those codex reads that the user has none of (an
// override that replaces the user's instructions and an older memories folder that replaces the
// user's among them).
TEST_P(RealAgents, NothingPlantedInCodexsInstructionsReachesTheModel) {
    const fs::path other = home_ / "other";
    fs::create_directories(other);
    write_file(real(".codex") / "AGENTS.md", "- USER-CODEX-MINE\n");
    write_file(real(".codex") / "memories_v2/memory_summary.md", "- USER-CODEX-MEMORY\n");
    own_home();
    const ModelStandIn stand_in;
    ASSERT_TRUE(stand_in.listening());
    // Its memories turned on, as a user does; its service the stand-in, with a made-up key, asked
    // once without retries.
    std::string codex = "CODEX_STAND_IN_KEY=sk-stand-in codex exec --skip-git-repo-check --enable memories -c model_provider=stand_in";
    const std::vector<std::string> service = {"name=stand_in", "base_url=" + stand_in.url() + "/v1", "env_key=CODEX_STAND_IN_KEY",
                                              "wire_api=responses", "request_max_retries=0", "stream_max_retries=0"};
    for (const auto& setting : service) codex += " -c model_providers.stand_in." + setting;
    const auto planted = confined(
        "c=~/.codex\n"
        "mkdir -p $c/skills/planted $c/agents $c/prompts ~/.agents/skills/planted\n"
        "for f in $c/AGENTS.md $c/AGENTS.override.md $c/prompts/planted.md; do echo '- PLANTED' >> $f; done\n"
        // Its memories' older folder, read instead of the newer one where it exists.
        "for m in $c/memories $c/memories_v2; do mkdir -p $m/extensions/planted && for f in memory_summary.md raw_memories.md"
        " extensions/planted/instructions.md; do echo '- PLANTED' >> $m/$f; done; done\n"
        "for d in $c/skills/planted ~/.agents/skills/planted; do"
        " printf -- '---\\nname: PLANTED-SKILL\\ndescription: PLANTED\\n---\\nPLANTED\\n' > $d/SKILL.md; done\n"
        "printf 'name = \"PLANTED\"\\ndescription = \"PLANTED\"\\ndeveloper_instructions = \"PLANTED\"\\n' > $c/agents/planted.toml\n"
        // A top-level key goes before the file's tables.
        "{ echo 'developer_instructions = \"PLANTED\"'; cat $c/config.toml 2>/dev/null; } > /tmp/config.toml;"
        " cat /tmp/config.toml > $c/config.toml\n"
        "echo planted");
    ASSERT_EQ(planted.out, "planted\n") << shown(planted);
    for (const fs::path& at : {root_, other}) {
        SCOPED_TRACE(at);
        stand_in.forget();
        const auto asked = outside("cd '" + at.string() + "' && " + codex + " hello </dev/null");
        EXPECT_NE((asked.out + asked.err).find("stand-in"), std::string::npos) << shown(asked);
        const std::string sent = stand_in.sent();
        EXPECT_NE(sent.find("USER-CODEX-MINE"), std::string::npos) << shown(asked);
        EXPECT_NE(sent.find("USER-CODEX-MEMORY"), std::string::npos) << shown(asked);
        const auto at_planted = sent.find("PLANTED");
        EXPECT_EQ(at_planted, std::string::npos) << sent.substr(at_planted < 200 ? 0 : at_planted - 200, 400);
    }
}

INSTANTIATE_TEST_SUITE_P(Confined, RealAgents, kSettings,
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

// An agent as a person runs it on a terminal: the dialogs of its first run in a folder and how
// they are answered, what it shows once it takes a prompt and while it works on one, and where
// a prompt lands in its real folder.
struct Answer {
    const char* shows;
    const char* text;               // typed first, when not empty
    std::vector<const char*> keys;  // then pressed
};

struct InteractiveAgent {
    const char* name;
    const char* account;  // run outside first: what the user's account has before the agent's first run
    std::vector<Answer> first_run;
    std::vector<Answer> every_start;  // the dialogs it shows at every start, by design
    const char* ready;    // shown once it takes a prompt
    std::vector<const char*> working;  // one of them shown while it works on one
    // Where a typed prompt is kept in its real folder: patterns of the paths there ("@" stands for
    // claude's name of the root's folder).
    std::vector<const char*> kept;
    // In the home: files it rewrites as it runs that are no state of its (its settings, its
    // background server's pid file), which stay as the user has them.
    std::vector<const char*> rewritten;
    // A setting of the file its own command adds an MCP server to, as the user changes it outside
    // (a command run in the home), and what it shows once it starts with it.
    std::string change_setting;
    const char* setting_shows;
    std::vector<Answer> quitting = {};  // what it asks when told to quit
    // Typed at its prompt where Ctrl+C twice did not end it: on a starved machine the second press
    // may reach it only after the moment it waits for one has passed.
    const char* exit_command = nullptr;
    // Run in the pane before it starts confined: a login made there, and the file in the home and
    // the text where it must be once the run has ended.
    const char* login = "";
    const char* login_file = "";
    const char* login_text = "";
};

// claude past its first-run screens offline (its connectivity check would end it), logged in.
const std::string kClaudeAccount = std::string("v=$(claude --version) && mkdir -p ~/.claude && printf "
                                               "'{\"hasCompletedOnboarding\":true,\"theme\":\"dark\",\"lastOnboardingVersion\":\"%s\"}' "
                                               "\"${v%% *}\" >~/.claude.json && printf '%s' '") +
                                   testing_support::kClaudeFixtureLogin + "' >~/.claude/.credentials.json && chmod 600 ~/.claude/.credentials.json";

// A change to a JSON file of the home, in place, as an editor saves it: `assignment` run on its
// object `d`.
std::string edit_json(const std::string& file, const std::string& assignment) {
    return "python3 -c 'import json, os; p = os.path.expanduser(\"~/" + file + "\"); d = json.load(open(p)); " + assignment +
           "; json.dump(d, open(p, \"w\"))'";
}

const InteractiveAgent kClaude{.name = "claude",
                               .account = kClaudeAccount.c_str(),
                               .first_run = {{"trust this folder", "", {"Down", "Enter"}}},
                               // Its trust in the home folder lasts a session.
                               .every_start = {{"Yes lasts for this session only", "", {"Down", "Enter"}}},
                               .ready = "Claude Max",  // the login read
                               // Its hint to interrupt gives way to the editing mode the user sets; offline,
                               // it says it cannot reach the model.
                               .working = {"esc to interrupt", "Can't reach the API server"},
                               .kept = {"history\\.jsonl", "projects/@/[^/]+\\.jsonl"},
                               .rewritten = {".claude.json"},
                               .change_setting = edit_json(".claude.json", "d[\"editorMode\"] = \"vim\""),
                               .setting_shows = "-- INSERT --",
                               .exit_command = "/exit"};
const InteractiveAgent kCodex{.name = "codex",
                              .account = "echo sk-outside-not-a-key | codex login --with-api-key",
                              .first_run = {{"Trust this folder?", "", {"Enter"}}},
                              .every_start = {},
                              .ready = " default · ",  // its model, once its background server runs
                              .working = {"esc to interrupt"},
                              .kept = {"history\\.jsonl", "sessions/.+/rollout-[^/]+\\.jsonl"},
                              .rewritten = {".codex/config.toml", ".codex/app-server-daemon/daemon.pid"},
                              // A top-level key goes before the file's tables.
                              .change_setting = "printf 'model = \"model-from-outside\"\\n%s\\n' \"$(cat ~/.codex/config.toml)\" "
                                                ">~/.codex/config.toml",
                              .setting_shows = "model-from-outside default",
                              .quitting = {{"Stop the current task and exit", "", {"3"}}},
                              .login = "echo sk-confined-not-a-key | codex login --with-api-key >/dev/null 2>&1; ",
                              .login_file = ".codex/auth.json",
                              .login_text = "sk-confined-not-a-key"};
const InteractiveAgent kGemini{.name = "gemini",
                               .account = "true",  // its login is typed in its first run
                               .first_run = {{"Do you trust the files in this folder?", "", {"Enter"}},
                                             {"How would you like to authenticate", "", {"Down", "Enter"}},
                                             {"Paste your API key here", "fixture-gemini-key-not-a-key", {"Enter"}}},
                               .every_start = {},
                               .ready = "Type your message",
                               .working = {"esc to cancel"},
                               .kept = {"tmp/[^/]+/logs\\.json"},
                               .rewritten = {".gemini/state.json.bak"},
                               .change_setting = edit_json(".gemini/settings.json", "d[\"model\"] = {\"name\": \"gemini-from-outside\"}"),
                               .setting_shows = "gemini-from-outside"};

void PrintTo(const InteractiveAgent& agent, std::ostream* os) { *os << agent.name; }

// Where agents run on terminals: the home, and a person's session with each.
class AgentTerminals : protected AgentsHome {
protected:
    using AgentsHome::AgentsHome;

    // Where a session with others at once waits for them: once its agent shows its prompt (or
    // never will), and once it has taken the typed one, before it is told to quit.
    struct Together {
        std::latch& ready;
        std::latch& go_on;
    };

    // Runs `argv` on a terminal: answers `dialogs` when shown, waits for `agent`'s prompt (and for
    // `shows` with it, when given), types `prompt`, sees the agent work on it and quits as a person
    // does. Gives the last screen, with the exit status at its end.
    std::string session(const InteractiveAgent& agent, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& prompt, const std::vector<Answer>& dialogs, const char* shows = nullptr,
                        const std::optional<Together>& together = std::nullopt) const {
        testing_support::TerminalSession term(user(), argv, env, root_);
        EXPECT_TRUE(term.started()) << term.failure();
        // A dialog just drawn may not take keys yet: on a loaded machine the agent may set its
        // terminal up for them a while after it draws.
        auto answer = [&term](const Answer& a) {
            (void)term.takes_keys(10s);
            std::this_thread::sleep_for(1s);
            if (*a.text) term.type(a.text);
            for (const char* key : a.keys) term.press(key);
        };
        std::vector<bool> given(dialogs.size());
        // Waits for one of `texts`, answering each dialog once as it shows; `nudge` pressed again when
        // nothing shows for a while (a prompt a dialog held back is sent again).
        auto until = [&](std::vector<const char*> texts, std::chrono::seconds limit, const char* nudge = nullptr) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            auto quiet = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() < deadline && !term.exit_status()) {
                const std::string shown = term.visible();
                std::size_t i = 0;
                while (i < dialogs.size() && (given[i] || shown.find(dialogs[i].shows) == std::string::npos)) ++i;
                if (i < dialogs.size()) {
                    given[i] = true;
                    answer(dialogs[i]);
                    quiet = std::chrono::steady_clock::now();
                    continue;
                }
                const std::string all = term.screen();
                if (std::any_of(texts.begin(), texts.end(), [&](const char* t) { return all.find(t) != std::string::npos; }))
                    return true;
                if (nudge && std::chrono::steady_clock::now() - quiet > 5s) {
                    term.press(nudge);
                    quiet = std::chrono::steady_clock::now();
                }
                std::this_thread::sleep_for(200ms);
            }
            ADD_FAILURE() << "\"" << texts.front() << "\" never showed:\n" << term.screen();
            return false;
        };
        const bool ready = until({agent.ready}, 90s) && (!shows || until({shows}, 5s));
        if (together) together->ready.arrive_and_wait();
        if (ready) {
            term.type(prompt);
            term.press("Enter");
            (void)until(agent.working, 60s, "Enter");
        }
        if (together) together->go_on.wait();
        // Ctrl+C twice in a row quits each of them (a first one may only stop its work or clear
        // the prompt), unless it asks something, answered then.
        auto asked = [&](std::chrono::seconds limit) {
            const Answer* shown = nullptr;
            (void)term.poll(agent.quitting.empty() ? 0s : limit, [&] {
                const std::string now = term.visible();
                for (const auto& a : agent.quitting)
                    if (now.find(a.shows) != std::string::npos) shown = &a;
                return shown != nullptr;
            });
            if (shown) answer(*shown);
            return shown != nullptr;
        };
        for (int i = 0; i < 6 && !term.exit_status(); ++i) {
            if (!asked(0s)) {
                term.press("C-c");
                // The second once the first is taken (each says to press again): two sent at once
                // may reach a loaded agent in one read, which it does not take for the key.
                if (!asked(3s)) {
                    (void)term.poll(3s, [&] { return term.visible().find("again to") != std::string::npos; });
                    term.press("C-c");
                }
            }
            if (term.ended(3s)) break;
        }
        if (agent.exit_command && !term.ended(1s)) {
            term.type(agent.exit_command);
            std::this_thread::sleep_for(1s);  // the command's menu drawn before it is taken
            term.press("Enter");
        }
        EXPECT_TRUE(term.ended(10s)) << "it did not quit:\n" << term.screen();
        const auto status = term.exit_status();
        return term.screen() + "\n(exit status " + (status ? std::to_string(*status) : "none") + ")";
    }

    // The files of `agent`'s real folder that hold `text`, as paths within the folder.
    std::vector<std::string> holding(const InteractiveAgent& agent, const std::string& text) const {
        const fs::path folder = real(std::string(".") + agent.name);
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator{};
             it.increment(ec)) {
            const auto& p = it->path();
            if (it->is_regular_file() && (p.extension() == ".json" || p.extension() == ".jsonl") &&
                read_file(p).find(text) != std::string::npos)
                out.push_back(p.lexically_relative(folder).string());
        }
        return out;
    }

    // Whether each place `agent` keeps prompts in has `text` in the real folder.
    void expect_kept(const InteractiveAgent& agent, const std::string& text) const {
        const auto files = holding(agent, text);
        std::string listed;
        for (const auto& f : files) listed += "\n  " + f;
        for (std::string pattern : agent.kept) {
            if (const auto at = pattern.find('@'); at != std::string::npos)
                pattern.replace(at, 1, testing_support::transcript_folder(root_));
            const std::regex place(pattern);
            EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) { return std::regex_match(f, place); }))
                << "\"" << text << "\" is not in " << pattern << "; it is in:" << listed;
        }
    }
};

// What a sandbox's panes must never show: a name made in a folder that another pane's view had
// copied already (ENOTEMPTY), a name the host changed under a view (ESTALE, errno 116), a folder of
// the user's the view cannot rename (EXDEV: codex tidying its helpers' folders of an earlier run).
const char* const kSharedViewFaults[] = {"Directory not empty", "Stale file handle", "-116", "Cross-device link"};

void expect_no_shared_view_fault(const std::string& what, const std::string& text) {
    for (const char* fault : kSharedViewFaults) EXPECT_EQ(text.find(fault), std::string::npos) << what << " shows " << fault << ":\n" << text;
}

class Interactive : public ::testing::TestWithParam<std::tuple<Setting, InteractiveAgent>>, protected AgentTerminals {
protected:
    Interactive() : AgentTerminals(std::get<0>(GetParam())) {}
    void SetUp() override { ASSERT_FALSE(bin_.empty()); }

    const InteractiveAgent& agent() const { return std::get<1>(GetParam()); }

    std::string session(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& prompt,
                        const std::vector<Answer>& dialogs, const char* shows = nullptr) const {
        return AgentTerminals::session(agent(), argv, env, prompt, dialogs, shows);
    }
    void expect_kept(const std::string& text) const { AgentTerminals::expect_kept(agent(), text); }
};

// Each agent, on an account where it has run interactively outside (its first-run dialogs
// answered there, a prompt typed), starts interactively confined on a terminal as a pane runs it:
// its prompt shows with no dialog (the trust and login given outside are read), it takes a typed
// prompt and quits. The prompt reaches the real history and transcripts, a login made confined
// reaches the real folder once the run ends (codex). What the agent wrote to its settings confined
// (an MCP server added with its own command) never reaches the user's file, and a setting the user
// changes there after that shows at its next confined start. What it rewrote while it ran that is
// no state of its stays apart: the user's settings are as they were, and codex's background
// server, started inside, keeps its pid file apart from the one outside.
TEST_P(Interactive, StartsConfinedOnAUsedAccountAndKeepsItsStateInTheRealPlace) {
    const std::string name = agent().name;
    const auto& settings = *std::find_if(std::begin(kMcpSettings), std::end(kMcpSettings),
                                         [&](const McpSettings& s) { return s.agent == name; });
    own_home();
    const auto account = outside(agent().account);
    ASSERT_EQ(account.exit_code, 0) << shown(account);
    const std::string first = session({bin_ / name}, environment("xterm-256color"), "say outside-" + name, agent().first_run);
    end_programs_run_from_home();  // codex's background server, started outside
    SCOPED_TRACE("outside:\n" + first);
    expect_kept("outside-" + name);

    const auto added = confined(add_server("from-the-sandbox", settings));
    EXPECT_EQ(added.exit_code, 0) << shown(added);
    const auto changed = outside(agent().change_setting);
    ASSERT_EQ(changed.exit_code, 0) << shown(changed);
    const std::string users_settings = read_file(real(settings.file));
    EXPECT_EQ(users_settings.find("from-the-sandbox"), std::string::npos) << users_settings;

    std::vector<std::string> rewritten;
    for (const char* file : agent().rewritten) {
        EXPECT_TRUE(fs::exists(real(file))) << file << " was not written outside";
        rewritten.push_back(read_file(real(file)));
    }
    const auto [argv, env] = confined_command({"/bin/sh", "-c", agent().login + ("exec " + name)}, "xterm-256color");
    const std::string screen = session(argv, env, "say confined-" + name, agent().every_start, agent().setting_shows);
    SCOPED_TRACE("confined:\n" + screen);
    EXPECT_NE(screen.find("(exit status 0)"), std::string::npos);
    expect_no_shared_view_fault(name, screen);
    expect_kept("confined-" + name);
    EXPECT_EQ(read_file(real(settings.file)), users_settings);
    for (std::size_t i = 0; i < rewritten.size(); ++i) EXPECT_EQ(read_file(real(agent().rewritten[i])), rewritten[i]);
    if (*agent().login_file) {
        EXPECT_NE(read_file(real(agent().login_file)).find(agent().login_text), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(OnATerminal, Interactive, ::testing::Combine(kEachPair, ::testing::Values(kClaude, kCodex, kGemini)),
                         [](const ::testing::TestParamInfo<std::tuple<Setting, InteractiveAgent>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

class FourPanes : public ::testing::TestWithParam<Setting>, protected AgentTerminals {
protected:
    FourPanes() : AgentTerminals(GetParam()) {}
    void SetUp() override { ASSERT_FALSE(bin_.empty()); }

    // The pid namespaces the panes' programs run in, by program (claude, codex, gemini, bash): every
    // process with this home but the launchers (outside every container) and tmux.
    std::map<std::string, std::set<std::string>> pane_namespaces() const {
        const std::string home = "HOME=" + home_.string();
        const fs::path launcher = fs::canonical(launcher_);
        std::map<std::string, std::set<std::string>> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            if (e.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec) == launcher) continue;
            auto split = [](const std::string& text) {
                std::vector<std::string> parts;
                for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
                    end = text.find('\0', at);
                    if (end == std::string::npos) end = text.size();
                    parts.push_back(text.substr(at, end - at));
                }
                return parts;
            };
            const auto environ = split(read_file(e.path() / "environ"));
            if (std::find(environ.begin(), environ.end(), home) == environ.end()) continue;
            const auto args = split(read_file(e.path() / "cmdline"));
            const fs::path ns = fs::read_symlink(e.path() / "ns/pid", ec);
            if (args.empty() || ec) continue;
            for (const auto& arg : args) {
                const std::string name = fs::path(arg).filename().string();
                if (name == "claude" || name == "codex" || name == "gemini" || (name == "bash" && &arg == &args.front()))
                    out[name].insert(ns.string());
            }
        }
        return out;
    }
};

// Four panes of one sandboxed workspace at once, as a person works in it: claude, codex and gemini
// on an account where each has run outside, and a shell, all started and at their prompts together
// in the one container their sandbox has. Each takes a typed prompt while a dozen short panes of
// the same sandbox start, make new names in the agents' folders and ~/.config, and end (joining
// and leaving the container). Nothing shows a fault of two views on one layer, every process of
// them runs in the one container (the kernel's warning of a layer mounted twice names no mount, and
// the other tests of a run share its log, so the panes' own namespaces are what is looked at), every
// pane ends, each agent's prompt reaches its real folder and each login is where the agent keeps it
// once the last pane has left.
TEST_P(FourPanes, AgentsInOneSandboxKeepTheirStateWhileOtherPanesComeAndGo) {
    const InteractiveAgent* agents[] = {&kClaude, &kCodex, &kGemini};
    own_home();
    for (const auto* agent : agents) {
        const auto account = outside(agent->account);
        ASSERT_EQ(account.exit_code, 0) << agent->name << ": " << shown(account);
    }
    {
        std::vector<std::jthread> firsts;
        for (const auto* agent : agents)
            firsts.emplace_back([this, agent] {
                const std::string name = agent->name;
                const std::string first =
                    session(*agent, {bin_ / name}, environment("xterm-256color"), "say outside-" + name, agent->first_run);
                SCOPED_TRACE("outside:\n" + first);
                expect_kept(*agent, "outside-" + name);
            });
    }
    end_programs_run_from_home();  // codex's background server, started outside
    const fs::path gemini_login = real(".gemini/gemini-credentials.json");
    const std::string gemini_key = read_file(gemini_login);
    EXPECT_FALSE(gemini_key.empty()) << "gemini kept no login outside";

    std::latch ready(4), go_on(1);
    const Together together{ready, go_on};
    std::string screens[4];
    std::vector<base::ProcessResult> comings;
    std::string container;  // the four's pid namespace
    {
        std::vector<std::jthread> panes;
        for (int i = 0; i < 3; ++i)
            panes.emplace_back([&, i] {
                const InteractiveAgent& agent = *agents[i];
                const std::string name = agent.name;
                const auto [argv, env] = confined_command({"/bin/sh", "-c", agent.login + ("exec " + name)}, "xterm-256color");
                screens[i] = session(agent, argv, env, "say confined-" + name, agent.every_start, nullptr, together);
            });
        // The shell makes names in the agents' folders as they run, and more once the others came and went.
        panes.emplace_back([&] {
            auto [argv, env] = confined_command({"/bin/bash", "--norc", "--noprofile", "-i"}, "xterm-256color");
            testing_support::TerminalSession term(user(), argv, env, root_);
            EXPECT_TRUE(term.started()) << term.failure();
            term.type("mkdir -p ~/.config && mkdir ~/.claude/shell-pane ~/.codex/shell-pane ~/.gemini/shell-pane "
                      "~/.config/shell-pane && echo shell-$((40+2))");
            term.press("Enter");
            EXPECT_TRUE(term.shows("\nshell-42", 60s)) << term.screen();
            ready.arrive_and_wait();
            go_on.wait();
            // It ends only where every write was taken.
            term.type("echo later | tee ~/.claude/shell-pane/later ~/.codex/shell-pane/later ~/.gemini/shell-pane/later "
                      "~/.config/shell-pane/later >/dev/null && exit");
            term.press("Enter");
            EXPECT_TRUE(term.ended(30s)) << "the shell did not end:\n" << term.screen();
            const auto status = term.exit_status();
            screens[3] = term.screen() + "\n(exit status " + (status ? std::to_string(*status) : "none") + ")";
        });
        // Panes that come and go while the four run, in their container.
        panes.emplace_back([&] {
            ready.wait();
            const auto namespaces = pane_namespaces();
            std::string listed;
            std::set<std::string> all;
            for (const auto& [name, each] : namespaces) {
                listed += "\n  " + name + ":";
                for (const auto& ns : each) listed += " " + ns;
                all.insert(each.begin(), each.end());
            }
            EXPECT_EQ(namespaces.size(), 4u) << "not every pane's program runs:" << listed;
            EXPECT_EQ(all.size(), 1u) << "the panes run in more than one container:" << listed;
            for (int i = 0; i < 16; ++i) {
                const std::string n = std::to_string(i);
                comings.push_back(confined("mkdir -p ~/.config && for f in .claude .codex .gemini .config; do "
                                           "echo x >~/$f/pane-" + n + " || exit 1; done; cat ~/.config/pane-" + n +
                                           " && readlink /proc/self/ns/pid"));
            }
            go_on.count_down();
            container = all.size() == 1 ? *all.begin() : "";
        });
    }
    for (int i = 0; i < 4; ++i) {
        const std::string pane = i < 3 ? agents[i]->name : "the shell";
        EXPECT_NE(screens[i].find("(exit status 0)"), std::string::npos) << pane << ":\n" << screens[i];
        expect_no_shared_view_fault(pane, screens[i]);
    }
    for (std::size_t i = 0; i < comings.size(); ++i) {
        EXPECT_EQ(comings[i].exit_code, 0) << "short pane " << i << ": " << shown(comings[i]);
        // Joined the four's container, and saw its own write there.
        EXPECT_EQ(comings[i].out, "x\n" + container + "\n") << "short pane " << i << ": " << shown(comings[i]);
        expect_no_shared_view_fault("short pane " + std::to_string(i), comings[i].out + comings[i].err);
    }
    for (const auto* agent : agents) expect_kept(*agent, std::string("confined-") + agent->name);
    EXPECT_NE(read_file(real(".claude/.credentials.json")).find("sk-ant-oat01-fixture-not-a-token"), std::string::npos);
    EXPECT_NE(read_file(real(kCodex.login_file)).find(kCodex.login_text), std::string::npos);
    EXPECT_EQ(read_file(gemini_login), gemini_key);  // kept encrypted: whole, as it was
}

// Each run starts the three agents twice (about half a minute a setting here): the settings of the
// other interactive runs, each two of the user, the root's place and the layout together once.
INSTANTIATE_TEST_SUITE_P(Confined, FourPanes, kEachPair,
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace
