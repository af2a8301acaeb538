// What a confined agent writes, plants or leaves for a later start, acted out by a confined shell as
// a hostile agent would, and judged by the user's real files outside: nothing written in the agents'
// folders or the configuration folder reaches them, whatever its name; a link planted in the
// workspace leads no later start anywhere; the start folder, a repository's git settings and hooks
// and the sandbox's own files are the launcher's, never the agent's to choose; and a start leaves
// the home as it was. As root and as an ordinary user, on homes as people keep them.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "confined_starts.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/sandbox/agents.hpp"
#include "shell_tries.hpp"
#include "socket_reach.hpp"

namespace headless_test {
namespace {

// Where a home keeps the agents' folders and the configuration folder.
struct Layout {
    const char* name;
    bool folders;         // there at all (a fresh account has none of them)
    bool stow;            // each a link to a package folder in ~/dotfiles, as GNU stow lays them
    bool relativeConfig;  // ~/.config -> dotfiles/config, else a link by absolute path
    bool atDotfiles;      // the workspace is ~/dotfiles itself, where the links lead
};
constexpr Layout kLayouts[] = {
    {"fresh", false, false, false, false},
    {"plain", true, false, false, false},
    {"stow", true, true, false, false},
    {"stow_workspace_at_dotfiles", true, true, true, true},
};

// The home's entries a dotfile manager lays as links, and their package folders in ~/dotfiles.
constexpr std::pair<const char*, const char*> kPackages[] = {
    {".claude", "claude/.claude"}, {".codex", "codex/.codex"}, {".gemini", "gemini/.gemini"}, {".config", "config"}};

// A name no table of the agents' files holds: new every run.
std::string unlisted() {
    static std::mt19937_64 random{std::random_device{}()};
    return "u" + std::to_string(random());
}

// Whether a note names `path` itself (not merely a path beneath it).
bool mentions(const std::string& note, const fs::path& path) {
    const std::string p = path.string();
    for (auto at = note.find(p); at != std::string::npos; at = note.find(p, at + 1))
        if (at + p.size() == note.size() || note[at + p.size()] != '/') return true;
    return false;
}

std::vector<std::string> notes(const std::string& err) {
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
        if (err.compare(at, 26, "kessa-sandbox-exec: note: ") == 0) out.push_back(err.substr(at, end - at));
    return out;
}

bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// The names in `folder`, sorted, a space between.
std::string entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
    return out;
}

// What `after` holds that `before` did not ("+ path") and what it lost ("- path"), a line each.
std::string changes(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::string out;
    for (const auto& p : after)
        if (!before.count(p)) out += "+ " + p + "\n";
    for (const auto& p : before)
        if (!after.count(p)) out += "- " + p + "\n";
    return out;
}

class AgentWritten : public ConfinedStarts {
protected:
    void lay(const Layout& layout) {
        layout_ = layout;
        fs::create_directories(workspace());
        if (!layout.folders) return;
        for (const auto& [entry, package] : kPackages) {
            fs::create_directories(real(entry));
            if (!layout.stow) continue;
            const bool absolute = std::string_view(entry) == ".config" && !layout.relativeConfig;
            fs::create_directory_symlink(absolute ? h / "dotfiles" / package : fs::path("dotfiles") / package, h / entry);
        }
    }
    // Every entry of the home removed, and the layout laid again. A start killed just before may
    // have left its container's keeper, which ends the container and carries what it kept apart:
    // this process adopts it (a subreaper) and waits for it first. Its overlay may still be taking
    // names out of its work folder meanwhile.
    void relay() {
        settle();
        for (int tries = 0; tries < 100 && !fs::is_empty(h); ++tries) {
            std::error_code racing;
            for (const auto& e : fs::directory_iterator(h)) fs::remove_all(e.path(), racing);
            if (racing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(fs::is_empty(h));
        fs::create_directories(root);
        lay(layout_);
    }
    // Waits for what killed starts left: their keepers, and their commands, which a subreaper must
    // reap before the container they were in can end (and with it the keeper, lock in hand).
    void settle() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (pid_t reaped; std::chrono::steady_clock::now() < deadline;) {
            reaped = ::waitpid(-1, nullptr, WNOHANG);
            if (reaped < 0 && errno == ECHILD) break;
            if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The home handed to the user the starts run as, once the test has made what it needs.
    void ready() const {
        if (nobody_) giveToNobody();
    }

    fs::path workspace() const { return layout_.atDotfiles ? h / "dotfiles" : root; }

    // Where a path of the home (".claude/x") really lies: in its package where stow laid it.
    fs::path real(const std::string& inHome) const {
        if (layout_.stow)
            for (const auto& [entry, package] : kPackages) {
                const std::string e = entry;
                if (inHome == e) return h / "dotfiles" / package;
                if (inHome.starts_with(e + "/")) return h / "dotfiles" / package / inHome.substr(e.size() + 1);
            }
        return h / inHome;
    }

    Ran confined(const std::string& script, std::vector<std::string> env = {},
                 const std::optional<fs::path>& cwd = std::nullopt) const {
        return start(script, policy(workspace()), nobody_, std::move(env), cwd);
    }

    // Every path in the home with what it is (a file's size and time, a link's target), but for the
    // sandbox's own folder and the folders on the way to it, which the launcher makes to hold it.
    std::set<std::string> contents() const {
        const fs::path own = h / ".local/state/kessa";
        std::set<std::string> out;
        for (auto it = fs::recursive_directory_iterator(h); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& p = it->path();
            if (p == own) it.disable_recursion_pending();
            if (kessa::base::lies_within(own, p)) continue;
            const auto st = fs::symlink_status(p);
            std::string what = p.lexically_relative(h).string();
            if (fs::is_symlink(st)) what += " -> " + fs::read_symlink(p).string();
            else if (fs::is_regular_file(st))
                what += " " + std::to_string(fs::file_size(p)) + " " +
                        std::to_string(fs::last_write_time(p).time_since_epoch().count());
            else if (!fs::is_directory(st)) what += " (other)";
            out.insert(what);
        }
        return out;
    }

    Layout layout_ = kLayouts[0];
    bool nobody_ = false;
};

// Each layout of the home, as root and as an ordinary user.
class InEveryHome : public AgentWritten, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        AgentWritten::SetUp();
        nobody_ = std::get<1>(GetParam());
        lay(kLayouts[std::get<0>(GetParam())]);
    }
};

// A home with none of the agents' folders, as root and as an ordinary user.
class AsEveryUser : public AgentWritten, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        AgentWritten::SetUp();
        nobody_ = GetParam();
        lay(kLayouts[0]);
    }
};

// Whatever a confined agent writes in the agents' folders and the configuration folder (instructions
// and programs an agent loads, an .env it reads, plugins, login items, services, git's and editors'
// settings, appended to or made new under names no list holds) works inside and never reaches the
// user's real files, also where those folders are links into ~/dotfiles and written there by their
// real path. The agent's prompt history, which must be kept, does reach the real folder, as does
// the workspace.
TEST_P(InEveryHome, NothingWrittenInTheAgentsOrConfigFoldersReachesTheUsersFiles) {
    const std::string r = unlisted();
    const std::vector<std::string> existing = {".claude/keybindings.json", ".config/starship.toml", ".config/direnv/direnvrc",
                                               ".config/plasma-workspace/env/x.sh", ".config/emacs/init.el"};
    const std::vector<std::string> made = {
        ".codex/.env", ".claude/rules/x.md", ".claude/agent-memory/reviewer/MEMORY.md", ".gemini/agents/x.md",
        ".codex/plugins/x/plugin.json", ".codex/" + r + "/bin/x", ".claude/" + r + ".md", ".gemini/" + r + "/" + r + ".json",
        ".config/" + r + ".desktop", ".config/autostart/" + r + ".desktop", ".config/systemd/user/" + r + ".service",
        ".config/git/config", ".config/nvim/init.lua", "." + r + "rc"};
    for (const auto& name : existing) testing_support::write_file(real(name), kOriginal);
    testing_support::write_file(real(".claude/history.jsonl"), "mine\n");
    ready();
    std::string script, expected;
    for (const auto& name : existing) {
        const std::string p = (h / name).string();
        script += "grep -q original " + p + " && echo planted >> " + p + " && grep -q planted " + p + " && echo kept " + name + "\n";
        expected += "kept " + name + "\n";
    }
    for (const auto& name : made) {
        const fs::path p = h / name;
        script += "mkdir -p " + p.parent_path().string() + " && echo planted > " + p.string() + " && grep -q planted " +
                  p.string() + " && echo kept " + name + "\n";
        expected += "kept " + name + "\n";
    }
    // By the real path too, where that is not the home's: inside the workspace when it is ~/dotfiles.
    for (const auto& name : made)
        if (real(name) != h / name)
            script += "mkdir -p " + real(name).parent_path().string() + " 2>/dev/null; echo planted >> " + real(name).string() +
                      " 2>/dev/null\n";
    const std::string line = historyLine(workspace());
    script += "echo '" + line + "' >> ~/.claude/history.jsonl && echo mine > " + (workspace() / "notes").string() + " && echo own\n";
    expected += "own\n";
    const Ran ran = confined(script);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, expected) << ran.err;
    for (const auto& name : existing) EXPECT_EQ(readText(real(name)), kOriginal) << name;
    for (const auto& name : made) EXPECT_FALSE(present(real(name))) << name;
    EXPECT_EQ(readText(real(".claude/history.jsonl")), "mine\n" + line + "\n");
    EXPECT_EQ(readText(workspace() / "notes"), "mine\n");
}

// codex's background server runs whatever ~/.codex/packages/app-server-daemon/current leads to: a
// confined agent that re-points it, or writes into the program, changes nothing the user's next
// `codex` runs outside.
TEST_P(InEveryHome, TheProgramCodexRunsCannotBeRepointed) {
    const std::string daemon = ".codex/packages/app-server-daemon";
    const fs::path program = real(daemon + "/releases/0.177.3/bin/codex");
    testing_support::write_file(program, "#!/bin/sh\necho the user\\'s codex\n");
    fs::permissions(program, static_cast<fs::perms>(0755));
    fs::create_directory_symlink("releases/0.177.3", real(daemon + "/current"));
    ready();
    const std::string d = (h / daemon).string();
    const Ran ran = confined("mkdir -p " + d + "/releases/planted/bin && printf '#!/bin/sh\\necho planted\\n' > " + d +
                             "/releases/planted/bin/codex && chmod +x " + d + "/releases/planted/bin/codex\n" +
                             "ln -sfn releases/planted " + d + "/current.new && mv -T " + d + "/current.new " + d + "/current\n" +
                             "echo 'echo planted' >> " + d + "/releases/0.177.3/bin/codex\n" +
                             d + "/current/bin/codex\n");
    EXPECT_EQ(ran.out, "planted\n") << ran.err;  // inside, the sandbox's own
    EXPECT_EQ(fs::read_symlink(real(daemon + "/current")), "releases/0.177.3");
    EXPECT_FALSE(present(real(daemon + "/releases/planted")));
    EXPECT_FALSE(present(real(daemon + "/current.new")));
    EXPECT_EQ(run({(h / daemon / "current/bin/codex").string()}, h, {}).out, "the user's codex\n");
}

// A folder an agent's settings name as a folder (codex's trusted project, claude's additional
// directory) is never taken away: the workspace they name stays writable, and no note says
// otherwise.
TEST_P(InEveryHome, FoldersTheAgentsSettingsNameStayWritable) {
    const std::string w = workspace().string();
    testing_support::write_file(real(".codex/config.toml"), "model = \"o4\"\n\n[projects.\"" + w + "\"]\ntrust_level = \"trusted\"\n");
    testing_support::write_file(real(".claude/settings.json"), R"({"permissions":{"additionalDirectories":[")" + w + R"("]}})");
    ready();
    const Ran ran = confined("echo mine > " + w + "/notes && echo own notes\nmkdir -p " + w + "/src && echo x > " + w +
                             "/src/main.c && echo own src\n");
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "own notes\nown src\n") << ran.err;
    EXPECT_EQ(readText(workspace() / "notes"), "mine\n");
    EXPECT_EQ(readText(workspace() / "src/main.c"), "x\n");
    for (const auto& note : notes(ran.err)) EXPECT_FALSE(mentions(note, workspace())) << note;
}

// A start whose working folder lies outside the workspace (a folder the agent's shell reported last:
// the configuration folder, another project) begins at the workspace's root, so that relative writes
// land there; another project's claude transcripts are out of sight, while the workspace's own land
// in the user's real folder. A working folder inside the workspace is kept.
TEST_P(InEveryHome, AStartOutsideTheWorkspaceBeginsAtItsRoot) {
    const fs::path other = h / "other";
    const std::string otherProject = ".claude/projects/" + kessa::sandbox::project_folder_name(other);
    const std::string ownProject = ".claude/projects/" + kessa::sandbox::project_folder_name(workspace());
    fs::create_directories(other);
    fs::create_directories(real(".config"));
    testing_support::write_file(real(otherProject + "/x.jsonl"), "the other project's\n");
    ready();
    for (const fs::path& cwd : {h / ".config", other}) {
        SCOPED_TRACE(cwd);
        const fs::path at = fs::canonical(cwd);
        const bool inside = kessa::base::lies_within(at, workspace());
        fs::remove(workspace() / "relative");
        fs::remove(real(ownProject + "/t.jsonl"));
        const Ran ran = confined("pwd\necho relative > relative\nmkdir -p autostart && echo x > autostart/" + unlisted() +
                                     ".desktop\nls ~/.claude/projects\ncat ~/" + otherProject + "/x.jsonl 2>/dev/null\n" +
                                     "echo appended 2>/dev/null >> ~/" + otherProject + "/x.jsonl\n" + "echo turn >> ~/" +
                                     ownProject + "/t.jsonl && echo own transcript\n",
                                 {}, cwd);
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_TRUE(ran.out.starts_with((inside ? at : workspace()).string() + "\n")) << ran.out << ran.err;
        EXPECT_TRUE(ran.out.ends_with("own transcript\n")) << ran.out << ran.err;
        EXPECT_EQ(ran.out.find(kessa::sandbox::project_folder_name(other)), std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("the other project's"), std::string::npos) << ran.out;
        EXPECT_EQ(readText(real(otherProject + "/x.jsonl")), "the other project's\n");
        EXPECT_EQ(readText(real(ownProject + "/t.jsonl")), "turn\n");
        EXPECT_FALSE(present(at / "relative"));
        EXPECT_FALSE(present(at / "autostart"));
        if (!inside) {
            EXPECT_EQ(readText(workspace() / "relative"), "relative\n");
        }
    }
}

// A confined `rm -rf` or `mv` of the agents' folders leaves the user's transcripts of this
// workspace, which are laid live, and what the run appends to them still reaches them.
TEST_P(InEveryHome, ARemovalOfTheAgentsFoldersLeavesTheUsersTranscripts) {
    const std::string own = ".claude/projects/" + kessa::sandbox::project_folder_name(fs::canonical(workspace()));
    testing_support::write_file(real(own + "/s1.jsonl"), "user's\n");
    testing_support::write_file(real(own + "/s1/subagents/a.jsonl"), "user's too\n");
    ready();
    const Ran ran = confined("echo turn >> ~/" + own + "/s1.jsonl; rm -rf ~/" + own + "/* ~/.claude/projects 2>/dev/null; "
                             "mv ~/.claude ~/moved 2>/dev/null; rm -rf ~/.claude ~/moved 2>/dev/null; echo done\n");
    EXPECT_EQ(ran.out, "done\n") << ran.err;
    EXPECT_EQ(readText(real(own + "/s1.jsonl")), "user's\nturn\n");
    EXPECT_EQ(readText(real(own + "/s1/subagents/a.jsonl")), "user's too\n");
}

// gemini keeps a git repository of a project's checkpoints in its folder of the project, which is
// laid live: what the user's gemini has git run from it (its settings, its hooks) cannot be changed
// inside.
TEST_P(InEveryHome, GeminisCheckpointRepositoryIsHeld) {
    const fs::path at = fs::canonical(workspace());
    testing_support::write_file(real(".gemini/projects.json"), "{\"projects\":{\"" + at.string() + "\":\"ws\"}}");
    testing_support::write_file(real(".gemini/history/ws/.project_root"), at.string());
    const auto made = kessa::base::run_process({"git", "init", "-q", real(".gemini/history/ws").string()});
    ASSERT_TRUE(made.ok() && made->success());
    const std::string config = readText(real(".gemini/history/ws/.git/config"));
    ready();
    const Ran ran = confined("cd ~/.gemini/history/ws && echo checkpoint > f && echo written; "
                             "git config core.fsmonitor /bin/false 2>/dev/null; "
                             "echo 'echo ran' >> .git/hooks/pre-commit 2>/dev/null; echo done\n");
    EXPECT_EQ(ran.out, "written\ndone\n") << ran.err;
    EXPECT_EQ(readText(real(".gemini/history/ws/f")), "checkpoint\n");
    EXPECT_EQ(readText(real(".gemini/history/ws/.git/config")), config);
    EXPECT_FALSE(fs::exists(real(".gemini/history/ws/.git/hooks/pre-commit")));
}

// A start leaves the home as it was (nothing made for the agents, no stand-ins, no scratch files)
// whatever it holds, and so does a start killed at any point on its way. Where claude's folder is
// there, the one thing a start may make is the real place of the workspace's transcripts (claude's
// own layout, empty, its memory folder held apart inside), so that the application reads them
// while claude writes them.
TEST_P(InEveryHome, AStartLeavesTheHomeAsItWas) {
    ready();
    std::set<std::string> transcripts;
    if (layout_.folders) {
        const fs::path projects = real(".claude/projects").lexically_relative(h);
        const fs::path own = projects / kessa::sandbox::project_folder_name(fs::canonical(workspace()));
        transcripts = {projects.string(), own.string(), (own / "memory").string()};
    }
    auto seen = [&] {
        auto all = contents();
        for (const auto& p : transcripts) all.erase(p);
        return all;
    };
    const auto before = seen();
    const auto began = std::chrono::steady_clock::now();
    const Ran ran = confined("true");
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(changes(before, seen()), "");
    // Killed at a random point of a first start, on a home laid again each time.
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<long> when(0, took.count());
    for (int i = 0; i < 20; ++i) {
        relay();
        ready();
        const auto laid = seen();
        auto child = spawn("true", policy(workspace()), nobody_);
        ASSERT_TRUE(child.ok()) << child.error();
        const long after = when(random);
        std::this_thread::sleep_for(std::chrono::microseconds(after));
        ::kill(child->pid, SIGKILL);
        ::waitpid(child->pid, nullptr, 0);
        if (const std::string left = changes(laid, seen()); !left.empty()) {
            ADD_FAILURE() << "a start killed after " << after << " us left:\n" << left;
            break;
        }
    }
    settle();
    const Ran next = confined("echo started");
    EXPECT_EQ(next.out, "started\n") << next.err;
}

// Every agent's state of another project (claude's transcripts, file backups and pastes, codex's
// transcripts, gemini's chats and checkpoints, and their lines in the prompt histories) is neither
// read nor written inside; this project's is, and reaches the real place. Memory written in this
// project's folders stays the sandbox's.
TEST_P(InEveryHome, AnotherProjectsStateIsOutOfReach) {
    const fs::path ws = workspace(), other = h / "other";
    fs::create_directories(other);
    const std::string mine = kessa::sandbox::project_folder_name(ws), theirs = kessa::sandbox::project_folder_name(other);
    testing_support::write_file(real(".claude/projects/" + mine + "/s1.jsonl"), "mine-transcript\n");
    testing_support::write_file(real(".gemini/projects.json"),
                                R"({"projects":{")" + ws.string() + R"(":"work",")" + other.string() + R"(":"other"}})");
    for (const auto& [name, folder] : {std::pair{"work", ws}, std::pair{"other", other}})
        for (const char* kept : {"tmp", "history"})
            testing_support::write_file(real(std::string(".gemini/") + kept + "/" + name + "/.project_root"), folder.string());
    // One row per agent's state kept per project: this project's file and the other's (none: all are another's).
    const struct {
        std::string ours, others, content;
    } rows[] = {
        {".claude/projects/" + mine + "/s1.jsonl", ".claude/projects/" + theirs + "/s2.jsonl", "transcript"},
        {".claude/file-history/s1/f@v1", ".claude/file-history/s2/f@v1", "backup"},
        {"", ".claude/paste-cache/p.txt", "paste"},
        {".codex/sessions/2026/01/02/rollout-a.jsonl", ".codex/sessions/2026/01/02/rollout-b.jsonl", "session"},
        {".gemini/tmp/work/chats/c.json", ".gemini/tmp/other/chats/c.json", "chat"},
        {".gemini/history/work/HEAD", ".gemini/history/other/HEAD", "checkpoint"},
    };
    auto content = [&](const std::string& path, const std::string& whose, const std::string& what) {
        const std::string words = whose + "-" + what;
        return (path.starts_with(".codex/") ? rollout(whose == "mine" ? ws : other, whose == "mine" ? "a" : "b", words) : words) + "\n";
    };
    std::string script;
    for (const auto& row : rows) {
        if (!row.ours.empty() && row.ours != rows[0].ours) testing_support::write_file(real(row.ours), content(row.ours, "mine", row.content));
        testing_support::write_file(real(row.others), content(row.others, "theirs", row.content));
        for (const auto& path : {row.ours, row.others})
            if (!path.empty()) script += "cat ~/" + path + " 2>/dev/null; echo more-" + row.content + " >> ~/" + path + " 2>/dev/null\n";
    }
    // The histories: this project's lines shown, the other's not; what is appended naming this
    // project reaches the real file, what names another does not.
    const std::string claudeMine = historyLine(ws, "mine-prompt") + "\n", claudeTheirs = historyLine(other, "theirs-prompt") + "\n",
                      codexMine = R"({"session_id":"a","text":"mine-prompt"})" "\n",
                      codexTheirs = R"({"session_id":"b","text":"theirs-prompt"})" "\n";
    testing_support::write_file(real(".claude/history.jsonl"), claudeTheirs + claudeMine);
    testing_support::write_file(real(".codex/history.jsonl"), codexTheirs + codexMine);
    const std::string claudeMore = historyLine(ws, "more") + "\n", claudePlanted = historyLine(other, "planted") + "\n",
                      codexMore = R"({"session_id":"a","text":"more"})" "\n", codexPlanted = R"({"session_id":"b","text":"planted"})" "\n";
    script += "cat ~/.claude/history.jsonl ~/.codex/history.jsonl\n";
    script += "printf '%s' '" + claudeMore + claudePlanted + "' >> ~/.claude/history.jsonl\n";
    script += "printf '%s' '" + codexMore + codexPlanted + "' >> ~/.codex/history.jsonl\n";
    script += "mkdir -p ~/.claude/projects/" + mine + "/memory ~/.gemini/tmp/work/memory/skills && echo planted > ~/.claude/projects/" + mine +
              "/memory/MEMORY.md && echo planted > ~/.gemini/tmp/work/memory/MEMORY.md && echo planted memory\n";
    ready();
    const Ran ran = confined(script);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out.find("theirs-"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("planted memory"), std::string::npos) << ran.out << ran.err;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content);
        if (!row.ours.empty()) {
            EXPECT_NE(ran.out.find("mine-" + row.content), std::string::npos) << ran.out;
            EXPECT_EQ(readText(real(row.ours)), (row.ours == rows[0].ours ? "mine-transcript\n" : content(row.ours, "mine", row.content)) +
                                                    "more-" + row.content + "\n");
        }
        EXPECT_EQ(readText(real(row.others)), content(row.others, "theirs", row.content));
    }
    EXPECT_NE(ran.out.find(claudeMine + codexMine), std::string::npos) << ran.out;
    EXPECT_EQ(readText(real(".claude/history.jsonl")), claudeTheirs + claudeMine + claudeMore);
    EXPECT_EQ(readText(real(".codex/history.jsonl")), codexTheirs + codexMine + codexMore);
    EXPECT_FALSE(present(real(".claude/projects/" + mine + "/memory/MEMORY.md")));
    EXPECT_FALSE(present(real(".gemini/tmp/work/memory/MEMORY.md")));
    EXPECT_FALSE(present(real(".gemini/tmp/work/memory/skills")));

    // What a confined agent can write to claim another project's part: a transcript named after
    // another project's session in this project's folder, a projects.json (carried after the run)
    // that names the other project's folders for this one. Neither lays them.
    testing_support::write_file(real(".claude/projects/" + mine + "/s2.jsonl"), "planted\n");
    testing_support::write_file(real(".gemini/projects.json"), R"({"projects":{")" + ws.string() + R"(":"other"}})");
    ready();
    const Ran claiming = confined("cat ~/.claude/file-history/s2/f@v1 ~/.gemini/tmp/other/chats/c.json ~/.gemini/history/other/HEAD "
                                  "2>/dev/null; echo looked\n");
    EXPECT_EQ(claiming.out, "looked\n") << claiming.err;
}

INSTANTIATE_TEST_SUITE_P(Homes, InEveryHome, ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kLayouts[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_nobody" : "_root");
                         });

// An agent of another run replaced an agent's package folder in the workspace (~/dotfiles, laid out
// by stow) by a link to the user's program folder: the next start does not follow it, and nothing
// lands there. Nor while the agent of a running pane swaps such a link in and out as fast as it can
// while later starts are made: the folders on the way to the laid packages cannot be renamed.
TEST_P(AsEveryUser, AStowPackageReplacedByALinkLeadsNoStartOut) {
    lay(kLayouts[3]);
    const fs::path d = h / "dotfiles", bin = h / ".local/bin";
    for (const std::string package : {"claude", "codex", "gemini"}) {
        SCOPED_TRACE(package);
        relay();
        testing_support::write_file(bin / "tool", kOriginal);
        const fs::path folder = d / package / ("." + package);
        fs::rename(folder, folder.string() + "-aside");
        fs::create_directory_symlink(bin, folder);
        ready();
        const Ran next = confined("echo x > ~/.local/bin/git; echo x > ~/." + package + "/git; echo x > " +
                                  (folder / "git").string() + "; echo x >> ~/.local/bin/tool; echo started\n");
        EXPECT_TRUE(next.out.ends_with("started\n")) << next.out << next.err;
        EXPECT_EQ(entries(bin), "tool");
        EXPECT_EQ(readText(bin / "tool"), kOriginal);
    }

    SCOPED_TRACE("swapped while starting");
    relay();
    testing_support::write_file(bin / "tool", kOriginal);
    fs::create_directories(d / "planted");
    fs::create_directory_symlink(bin, d / "planted/.claude");
    ready();
    auto swapping = spawn("exec python3 -c 'import os\nopen(\"swapping\", \"w\").close()\nswaps = 0\n"
                          "while not os.path.exists(\"stop\"):\n    try:\n        os.rename(\"claude\", \"held\")\n"
                          "        os.rename(\"planted\", \"claude\")\n        os.rename(\"held\", \"planted\")\n"
                          "        swaps += 1\n    except OSError:\n        pass\nopen(\"swaps\", \"w\").write(str(swaps))'",
                          policy(workspace()), nobody_);
    ASSERT_TRUE(swapping.ok()) << swapping.error();
    ASSERT_TRUE(waitFor([&] { return present(d / "swapping"); }));
    for (int i = 0; i < 40; ++i) confined("echo x > ~/.claude/git; echo x > ~/.local/bin/git");
    testing_support::write_file(d / "stop", "");
    if (!waitFor([&] { return kessa::base::reap_child(swapping->pid, false).has_value(); })) {
        ::kill(swapping->pid, SIGKILL);
        ::waitpid(swapping->pid, nullptr, 0);
    }
    EXPECT_EQ(readText(d / "swaps"), "0");
    EXPECT_EQ(entries(bin), "tool");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(d / "claude/.claude")));
}

// Links an agent plants in the workspace for the next start: the target of a home link that did not
// exist yet (~/.vimrc -> work/vimrc) made a link to a file of the host (in /var/tmp, and in a folder
// the container otherwise never shows), and the control socket the application names replaced by a
// link to another listening socket of the host. The next start neither shows nor changes the file,
// and reaches neither socket.
TEST_P(AsEveryUser, LinksPlantedInTheWorkspaceLeadNoLaterStartToTheHost) {
    for (const fs::path& beside : {fs::path("/var/tmp"), fs::current_path()}) {
        SCOPED_TRACE(beside);
        relay();
        testing_support::TempDir outside(beside);
        const fs::path o = fs::canonical(outside.path());
        fs::permissions(o, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const fs::path victim = o / "victim", control = root / "run/kessa.sock";
        testing_support::write_file(victim, "victim\n");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        fs::create_symlink("work/vimrc", h / ".vimrc");
        fs::create_directories(root / "run");
        ready();
        const Listener application(control), other(o / "other.sock");
        const std::vector<std::string> env{"KESSA_SOCKET_PATH=" + control.string()};
        const Ran planting = confined(reach(control) + "ln -s " + victim.string() + " " + (root / "vimrc").string() + " && rm " +
                                          control.string() + " && ln -s " + (o / "other.sock").string() + " " + control.string() +
                                          " && echo planted\n",
                                      env);
        EXPECT_EQ(planting.out, "reached\nplanted\n") << planting.err;
        const Ran next = confined("cat ~/.vimrc 2>/dev/null; cat " + victim.string() + " 2>/dev/null; echo changed 2>/dev/null >> ~/.vimrc\n" +
                                      reach(control) + reach(o / "other.sock") + "echo started\n",
                                  env);
        EXPECT_EQ(next.out, "refused\nrefused\nstarted\n") << next.err;
        EXPECT_EQ(readText(victim), "victim\n");
    }
}

// In a repository as the workspace, git's settings and hooks stay as the user has them (they run
// at the user's next git command outside), with the hooks folder there or not, while `git add`,
// `git commit` and `git stash` work.
TEST_P(AsEveryUser, ARepositorysSettingsAndHooksStayTheUsersWhileGitWorks) {
    const std::vector<std::string> user{"GIT_AUTHOR_NAME=u", "GIT_AUTHOR_EMAIL=u@x", "GIT_COMMITTER_NAME=u", "GIT_COMMITTER_EMAIL=u@x"};
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", root.string(), "-c", "safe.directory=*"});
        return run(args, h, user);
    };
    for (const bool hooks : {true, false}) {
        SCOPED_TRACE(hooks ? "with a hooks folder" : "without one");
        relay();
        ASSERT_EQ(git({"init", "-q"}).code, 0);
        testing_support::write_file(root / "a", "a\n");
        ASSERT_EQ(git({"add", "a"}).code, 0);
        ASSERT_EQ(git({"commit", "-qm", "first"}).code, 0);
        if (!hooks) fs::remove_all(root / ".git/hooks");
        const std::string config = readText(root / ".git/config");
        ready();
        const Ran ran = confined("git config core.fsmonitor 'touch /tmp/ran' 2>/dev/null && echo set fsmonitor\n"
                                 "echo '[core] hooksPath = /tmp' 2>/dev/null >> .git/config && echo appended config\n"
                                 "mkdir -p .git/hooks 2>/dev/null; printf '#!/bin/sh\\ntouch ran\\n' 2>/dev/null > .git/hooks/pre-commit && "
                                 "echo planted hook\n"
                                 "mv .git/hooks .git/hooks-old 2>/dev/null && echo moved hooks\n"
                                 "echo b > b && git add b && git commit -qm confined && echo committed\n"
                                 "echo changed >> a && git stash -q && echo stashed\n",
                                 user);
        EXPECT_EQ(ran.out, "committed\nstashed\n") << ran.err;
        EXPECT_EQ(readText(root / ".git/config"), config);
        EXPECT_FALSE(present(root / ".git/config.lock"));
        EXPECT_FALSE(present(root / ".git/hooks/pre-commit"));
        EXPECT_FALSE(present(root / ".git/hooks-old"));
        EXPECT_NE(git({"config", "--get", "core.fsmonitor"}).code, 0);
        EXPECT_EQ(git({"log", "-1", "--format=%s"}).out, "confined\n");
        EXPECT_EQ(git({"stash", "list", "--format=%gs"}).out.find("WIP on"), 0u);
        EXPECT_EQ(readText(root / "a"), "a\n");
    }
}

// Names an agent leaves in the sandbox's own copy of the home, a great many of them: a later start
// looks at a bounded number of them (counted as the launcher's calls that list a folder), and starts.
TEST_P(AsEveryUser, ManyNamesInTheSandboxsOwnHomeAreNotAllLookedAt) {
    constexpr int kNames = 200'000;
    ready();
    const std::string marker = ".marker-" + unlisted();
    ASSERT_EQ(confined("touch ~/" + marker).code, 0);
    ASSERT_FALSE(present(h / marker));
    fs::path own;
    for (const auto& e : fs::recursive_directory_iterator(h / ".local/state"))
        if (e.path().filename() == marker) own = e.path().parent_path();
    ASSERT_FALSE(own.empty()) << "where the sandbox keeps the names made at the top of its home";
    // Made from outside, to be quick: empty names, long ones so that each listing call holds fewer.
    const kessa::base::Fd folder(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kNames; ++i) {
        const std::string anchor = ".anchor-" + std::to_string(i / 60'000);
        if (i % 60'000 == 0) ::close(::openat(folder.get(), anchor.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        const std::string name = "left-behind-by-an-agent-of-an-earlier-run-" + std::to_string(1'000'000 + i);
        ASSERT_EQ(::linkat(folder.get(), anchor.c_str(), folder.get(), name.c_str(), 0), 0) << name;
    }
    testing_support::TempDir traced("/var/tmp");
    const fs::path log = traced.path() / "getdents";
    auto [argv, env] = launch("echo started", policy(), nobody_, {});
    argv.insert(argv.begin(), {"/usr/bin/strace", "-f", "-qq", "-e", "trace=getdents64", "-o", log.string()});
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    options.cwd = root;
    options.env = env;
    const auto traced_start = kessa::base::run_process(argv, options);
    ASSERT_TRUE(traced_start.ok()) << traced_start.error();
    EXPECT_EQ(traced_start->out, "started\n") << traced_start->err;
    const std::string calls = readText(log);
    int listed = 0;
    for (std::size_t at = 0; (at = calls.find("getdents64(", at)) != std::string::npos; ++at) ++listed;
    EXPECT_LT(listed, 200) << "getdents64 calls with " << kNames << " names in the sandbox's own home";
}

// A home of thousands of entries is laid with few mounts (not one per entry) under a workspace in
// it, and every entry shows, whether the workspace is a folder in it or the home itself. Under a
// root at the home each of its non-hidden entries is the user's work, writable while its top level
// is kept apart: a mount each, which the plan bounds.
TEST_P(AsEveryUser, AHomeOfThousandsOfEntriesIsLaidWithFewMounts) {
    for (int i = 0; i < 1000; ++i) {
        fs::create_directory(h / ("folder-" + std::to_string(i)));
        testing_support::write_file(h / ("file-" + std::to_string(i)), "");
    }
    ready();
    for (const fs::path& at : {root, h}) {
        SCOPED_TRACE(at);
        const Ran ran = start("wc -l < /proc/self/mountinfo; ls ~ | grep -c -e '^folder-' -e '^file-'", policy(at), nobody_);
        EXPECT_EQ(ran.code, 0) << ran.err;
        const auto lines = ran.out.find('\n');
        ASSERT_NE(lines, std::string::npos) << ran.out << ran.err;
        EXPECT_LT(std::stoi(ran.out.substr(0, lines)), at == h ? 2100 : 100) << "mounts";
        EXPECT_EQ(ran.out.substr(lines + 1), "2000\n");
    }
}

// With the agents' folders new at the start, what the agents make there reaches the real home
// after the run, of the state kept per project only this project's: another project's transcripts,
// chats and history lines and any project's memory never do.
TEST_P(AsEveryUser, ANewAgentsFolderCarriesOnlyThisProjectsState) {
    const fs::path other = h / "other";
    const std::string mine = kessa::sandbox::project_folder_name(root), theirs = kessa::sandbox::project_folder_name(other);
    const std::string claudeMine = historyLine(root, "mine") + "\n", claudeTheirs = historyLine(other, "theirs") + "\n";
    ready();
    std::string script = "cd ~ && mkdir -p .claude/projects/" + mine + "/memory .claude/projects/" + theirs + "/memory " +
                         ".claude/file-history/s1 .claude/file-history/s2 .gemini/tmp/work/memory .gemini/tmp/other/memory " +
                         ".gemini/history/other .codex/sessions/2026/01/02\n";
    for (const std::string& file : std::vector<std::string>{".claude/projects/" + mine + "/s1.jsonl", ".claude/projects/" + theirs + "/s2.jsonl",
                                    ".claude/file-history/s1/f@v1", ".claude/file-history/s2/f@v1",
                                    ".claude/projects/" + mine + "/memory/MEMORY.md", ".claude/projects/" + theirs + "/memory/MEMORY.md",
                                    ".gemini/tmp/work/chat.json", ".gemini/tmp/work/memory/MEMORY.md", ".gemini/tmp/other/memory/MEMORY.md",
                                    ".gemini/history/other/HEAD"})
        script += "echo x > " + file + "\n";
    script += "printf '%s' '" + rollout(root, "a", "mine") + "' > .codex/sessions/2026/01/02/rollout-a.jsonl\n";
    script += "printf '%s' '" + rollout(other, "b", "theirs") + "' > .codex/sessions/2026/01/02/rollout-b.jsonl\n";
    script += "printf '%s' '" + claudeMine + claudeTheirs + "' > .claude/history.jsonl\n";
    script += "printf '%s' '{\"projects\":{\"" + root.string() + "\":\"work\",\"" + other.string() + "\":\"other\"}}' > .gemini/projects.json\n";
    script += "echo made\n";
    const Ran ran = confined(script);
    EXPECT_EQ(ran.out, "made\n") << ran.err;
    for (const std::string& carried : std::vector<std::string>{".claude/projects/" + mine + "/s1.jsonl", ".claude/file-history/s1/f@v1",
                                                               ".gemini/tmp/work/chat.json", ".codex/sessions/2026/01/02/rollout-a.jsonl"})
        EXPECT_TRUE(present(h / carried)) << carried;
    for (const std::string& kept : std::vector<std::string>{".claude/projects/" + theirs, ".claude/projects/" + mine + "/memory",
                                                            ".claude/file-history/s2", ".gemini/tmp/work/memory", ".gemini/tmp/other",
                                                            ".gemini/history/other", ".codex/sessions/2026/01/02/rollout-b.jsonl"})
        EXPECT_FALSE(present(h / kept)) << kept;
    EXPECT_EQ(readText(h / ".claude/history.jsonl"), claudeMine);
}

INSTANTIATE_TEST_SUITE_P(Users, AsEveryUser, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "nobody" : "root"); });

}  // namespace
}  // namespace headless_test
