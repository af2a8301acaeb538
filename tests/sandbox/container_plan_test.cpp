// The container's plan as data: what lays over what, and the plan the launcher prints (--plan)
// without running anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>

#include <nlohmann/json.hpp>

#include "kessa/base/process.hpp"
#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/resolver.hpp"
#include "temp_home.hpp"

using namespace kessa;
using namespace kessa::sandbox;
namespace fs = std::filesystem;
using Kind = MountOp::Kind;

namespace {

const std::string kLauncher = KESSA_SANDBOX_EXEC;

Profile parse(const std::string& text) {
    auto p = parse_profile(text);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return p.ok() ? *p : Profile{};
}

// The index of the first operation of `kind` at `target`; -1 when there is none.
long find(const ContainerPlan& plan, Kind kind, const fs::path& target) {
    for (std::size_t i = 0; i < plan.ops.size(); ++i)
        if (plan.ops[i].kind == kind && plan.ops[i].target == target) return static_cast<long>(i);
    return -1;
}

class Plan : public ::testing::Test {
protected:
    Plan() {
        for (const char* f : {".config/app/settings", "work/conf/locked", "work/.env", "work/src/main.c", "Music/a.mp3"})
            testing_support::write_file(h_ / f, "x\n");
        facts_.home = h_;
        facts_.root = facts_.cwd = h_ / "work";
        facts_.private_dir = h_ / ".local/state/kessa/sandbox/0";
        facts_.private_parent = h_ / ".local/state/kessa";
        facts_.home_entries = {{".config", HomeEntry::Kind::Folder}, {"Music", HomeEntry::Kind::Folder}, {"work", HomeEntry::Kind::Folder}};
    }
    static std::string rule(const char* head, const fs::path& p) { return std::string("(") + head + " (subpath \"" + p.string() + "\"))\n"; }
    ContainerPlan plan(const std::string& rules) { return plan_container(parse("(version 1)\n(deny file*)\n" + rules), facts_); }

    testing_support::TempDir dir_{"/var/tmp"};
    const fs::path h_ = fs::canonical(dir_.path());
    HostFacts facts_;
};

}  // namespace

// A project root: the home as the user has it, its writes kept apart, then the root writable over
// it; a read-only path inside the root is laid over it read-only with the folders between held in
// place, a denied one covered by an empty file; the command starts in the root.
TEST_F(Plan, TheRootIsWritableAndWhatThePolicyKeepsInsideItIsNot) {
    const fs::path w = h_ / "work";
    const auto p = plan(rule("allow file*", w) + rule("deny file-write*", w / "conf/locked") +
                        rule("deny file-read* file-write*", w / ".env") + "(deny network*)\n");
    EXPECT_TRUE(p.private_network);
    EXPECT_EQ(p.chdir, w);
    const long home = find(p, Kind::Overlay, h_);
    ASSERT_GE(home, 0);
    EXPECT_EQ(p.ops[static_cast<std::size_t>(home)].source, h_);
    EXPECT_EQ(p.ops[static_cast<std::size_t>(home)].upper, facts_.private_dir / "layers/home/upper");
    EXPECT_EQ(find(p, Kind::ReadOnlyBind, h_ / "Music"), -1) << "no mount per entry of the home";
    const long root = find(p, Kind::Bind, w);
    ASSERT_GT(root, home);
    const long conf = find(p, Kind::Bind, w / "conf"), locked = find(p, Kind::ReadOnlyBind, w / "conf/locked");
    EXPECT_GT(conf, root);
    EXPECT_GT(locked, conf);
    const long env = find(p, Kind::ReadOnlyBind, w / ".env");
    ASSERT_GT(env, root);
    EXPECT_EQ(p.ops[static_cast<std::size_t>(env)].source, facts_.private_dir / "empty-file");
    EXPECT_EQ(p.areas, std::vector<fs::path>{w});
}

// A root at the home folder: the non-hidden entries writable, the dot-entries kept apart with the
// rest of the home, and a read-write path the user added beneath a dot-folder writable.
TEST_F(Plan, AHomeRootMakesTheWorkWritableAndKeepsTheConfigurationApart) {
    const auto p = plan(rule("allow file*", h_) + rule("allow file*", h_ / ".config/app"));
    const long home = find(p, Kind::Overlay, h_);
    ASSERT_GE(home, 0);
    EXPECT_GT(find(p, Kind::Bind, h_ / "Music"), home);
    EXPECT_GT(find(p, Kind::Bind, h_ / "work"), home);
    EXPECT_EQ(find(p, Kind::Bind, h_ / ".config"), -1);
    EXPECT_GT(find(p, Kind::Bind, h_ / ".config/app"), home);
}

// The read-write paths the defaults list in the home are the user's files shown with the writes
// kept apart, wherever they really lie: in the home no mount of their own; a ~/.config that is a
// link out of the home, or into the writable root, an overlay of its own where it leads.
TEST_F(Plan, TheDefaultFoldersAreKeptApartWhereverTheyLie) {
    testing_support::TempDir elsewhere("/var/tmp");
    const fs::path outside = fs::canonical(elsewhere.path());
    const fs::path w = h_ / "work";
    fs::create_directories(w / "dotfiles/config");
    const struct {
        const char* name;
        fs::path link;  // ~/.config leads here; empty: a folder of its own
        fs::path kept;  // the overlay laid for it; empty: none (the home's shows it)
    } cases[] = {
        {"a plain folder", {}, {}},
        {"a link out of the home", outside, outside},
        {"a link into the root", w / "dotfiles/config", w / "dotfiles/config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(h_ / ".config");
        if (!c.link.empty()) fs::create_directory_symlink(c.link, h_ / ".config");
        else fs::create_directories(h_ / ".config/app");
        facts_.home_entries[0].kind = c.link.empty() ? HomeEntry::Kind::Folder : HomeEntry::Kind::Link;
        const auto p = plan(rule("allow file*", w) + rule("allow file*", h_ / ".config"));
        EXPECT_EQ(find(p, Kind::Bind, h_ / ".config"), -1);
        if (c.kept.empty()) {
            EXPECT_EQ(std::count_if(p.ops.begin(), p.ops.end(), [](const MountOp& op) { return op.kind == Kind::Overlay; }), 1);
        } else {
            EXPECT_GE(find(p, Kind::Overlay, c.kept), 0);
            if (c.kept.string().starts_with(w.string())) {
                EXPECT_GT(find(p, Kind::Overlay, c.kept), find(p, Kind::Bind, w)) << "laid over the root";
            }
            EXPECT_EQ(find(p, Kind::Bind, c.kept), -1);
        }
    }
}

// A socket listening in sight through a bind is covered by an empty file; one in the home's
// kept-apart view needs none (no socket is reached through an overlay); the control socket is left
// alone.
TEST_F(Plan, ListeningSocketsInSightAreCovered) {
    const fs::path config_socket = h_ / ".config/app/sock", root_socket = h_ / "work/dev.sock", control = h_ / "work/ctl.sock";
    std::vector<int> fds;
    for (const auto& path : {config_socket, root_socket, control}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        fds.push_back(fd);
    }
    for (const auto& socket : {config_socket, root_socket, control})
        facts_.sockets[socket.parent_path()].push_back(socket.filename().string());
    facts_.control_socket = control;
    const auto p = plan(rule("allow file*", h_ / "work"));
    EXPECT_EQ(find(p, Kind::ReadOnlyBind, config_socket), -1);
    EXPECT_GT(find(p, Kind::ReadOnlyBind, root_socket), find(p, Kind::Bind, h_ / "work"));
    EXPECT_EQ(find(p, Kind::ReadOnlyBind, control), -1);
    for (int fd : fds) ::close(fd);
}

// A folder holding many listening sockets costs one mount, not one a socket: laid over with its
// writes kept apart (which no socket is reached through), what the plan laid deeper laid again over
// it (the denied file's cover stays); a read-only one stays read-only. A few are covered one by one.
TEST_F(Plan, AFolderOfManySocketsIsLaidOverOnce) {
    const fs::path w = h_ / "work", many = w / "run", few = w / "few", shown = h_ / "Music/run";
    for (const auto& [folder, count] : {std::pair{many, 300}, std::pair{few, 3}, std::pair{shown, 300}}) {
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            facts_.sockets[folder].push_back("s" + std::to_string(i));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, (folder / facts_.sockets[folder].back()).c_str(), sizeof a.sun_path - 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ::close(fd);
        }
    }
    testing_support::write_file(many / "secret", "x\n");
    const auto p = plan(rule("allow file*", w) + rule("allow file-read*", h_ / "Music") +
                        rule("deny file-read* file-write*", many / "secret"));
    auto beneath = [&](const fs::path& folder) {
        std::vector<std::string> ops;
        for (const auto& op : p.ops)
            if (op.target.string().starts_with(folder.string())) ops.push_back(std::string(plan_name(op.kind)) + " " + op.target.string());
        return ops;
    };
    EXPECT_EQ(beneath(many), (std::vector<std::string>{"overlay " + many.string(), "ro-bind " + (many / "secret").string()}));
    EXPECT_GT(find(p, Kind::Overlay, many), find(p, Kind::Bind, w));
    EXPECT_EQ(beneath(shown), (std::vector<std::string>{"overlay " + shown.string(), "remount-ro " + shown.string()}));
    EXPECT_EQ(beneath(few).size(), 3u);
    EXPECT_GE(find(p, Kind::ReadOnlyBind, few / "s0"), 0);
    std::string notes;
    for (const auto& n : p.notes) notes += n + "\n";
    EXPECT_NE(notes.find(many.string() + " holds 300 listening sockets"), std::string::npos) << notes;
}

// A place a sandbox writes (this one's root, or another's as recorded) may hold a link a confined
// process planted: a read-write path or the control socket found through one is not laid, and the
// plan says so; a read-only path through one only takes away.
TEST_F(Plan, NothingWritableIsLaidThroughALinkWhereASandboxWrites) {
    const fs::path w = h_ / "work", other = h_ / "Music";
    fs::create_directory_symlink(h_ / ".config", w / "planted");
    fs::create_directory_symlink(h_ / ".config", other / "planted");
    facts_.recorded_areas = {other};
    facts_.control_socket = w / "planted/app/sock";
    const auto p = plan(rule("allow file*", w) + rule("allow file*", w / "planted/app") + rule("allow file*", other / "planted"));
    EXPECT_EQ(find(p, Kind::Bind, h_ / ".config/app"), -1);
    EXPECT_EQ(find(p, Kind::Bind, h_ / ".config"), -1);
    std::string notes;
    for (const auto& n : p.notes) notes += n + "\n";
    EXPECT_NE(notes.find((w / "planted/app").string() + " is not laid writable: " + (w / "planted").string()), std::string::npos) << notes;
    EXPECT_NE(notes.find((other / "planted").string() + " is not laid writable"), std::string::npos) << notes;
}

// The look for links in the dot-folders passes over what a sandbox writes (an agent's state may
// hold any number of names), and each dot-folder has a bound of its own: where the user's own
// folder holds more than it reads, a link among the rest could lead anywhere the sandbox writes,
// so every such place is laid read-only, and the plan says so.
TEST_F(Plan, ADotFolderTooFullToLookThroughLaysTheWritablePlacesReadOnly) {
    facts_.home_entries.insert(facts_.home_entries.begin(), {".claude", HomeEntry::Kind::Folder});
    const struct {
        const char* folder;
        bool cut;
    } cases[] = {{".claude/paste-cache", false}, {".config/many", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::remove_all(h_ / ".claude");
        fs::remove_all(h_ / ".config/many");
        fs::create_directories(h_ / c.folder);
        for (int i = 0; i < 4200; ++i) std::ofstream(h_ / c.folder / ("n" + std::to_string(i)));
        const auto p = plan(rule("allow file*", h_));
        for (const char* entry : {"work", "Music"}) {
            EXPECT_EQ(find(p, Kind::Bind, h_ / entry) >= 0, !c.cut) << entry;
            EXPECT_EQ(find(p, Kind::ReadOnlyBind, h_ / entry) >= 0, c.cut) << entry;
        }
        std::string notes;
        for (const auto& n : p.notes) notes += n + "\n";
        EXPECT_EQ(notes.find("more than 4096 entries in the first two levels of ~/.config:") != std::string::npos, c.cut) << notes;
    }
}

// Each sandbox keeps the places it writes in its own folder, read by every start however many
// there are; where a start cannot read every list, no link outside the home's own entries is
// followed to lay anything, and the plan says so.
TEST_F(Plan, WhereNotEverySandboxsPlacesAreReadNoLinkIsFollowed) {
    const fs::path all = h_ / ".local/state/kessa/sandbox";
    const std::vector<fs::path> first{h_ / "first"}, second{h_ / "second"};
    fs::create_directories(all / "a");
    fs::create_directories(all / "b");
    recorded_areas(all / "a/areas", first, true);
    recorded_areas(all / "b/areas", second, true);
    auto areas = recorded_areas(all / "b/areas", {}, false);
    EXPECT_EQ(areas, (std::vector<fs::path>{h_ / "first", h_ / "second"}));
    // A list longer than a start reads.
    std::string longest;
    while (longest.size() <= (1u << 20)) longest += (h_ / "elsewhere").string() + std::to_string(longest.size()) + "\n";
    testing_support::write_file(all / "c/areas", longest);
    areas = recorded_areas(all / "b/areas", {}, false);
    EXPECT_NE(std::find(areas.begin(), areas.end(), fs::path("/")), areas.end());

    fs::create_directory_symlink(h_ / ".config", h_ / "Music/planted");
    facts_.recorded_areas = areas;
    const auto p = plan(rule("allow file*", h_ / "work") + rule("allow file*", h_ / "Music/planted/app"));
    EXPECT_EQ(find(p, Kind::Bind, h_ / ".config/app"), -1);
    std::string notes;
    for (const auto& n : p.notes) notes += n + "\n";
    EXPECT_NE(notes.find("no link outside the home's own entries is followed"), std::string::npos) << notes;
    EXPECT_NE(notes.find((h_ / "Music/planted/app").string() + " is not laid writable"), std::string::npos) << notes;
}

// The command starts in its working folder only where that lies in the root: a folder its shell
// reported last is its to choose.
TEST_F(Plan, TheCommandStartsInTheRootUnlessItsFolderLiesThere) {
    const fs::path w = h_ / "work";
    const std::pair<fs::path, fs::path> cases[] = {{w / "src", w / "src"}, {h_ / ".config", w}, {h_ / "Music", w}};
    for (const auto& [cwd, chdir] : cases) {
        facts_.cwd = cwd;
        EXPECT_EQ(plan(rule("allow file*", w)).chdir, chdir) << cwd;
    }
}

// Nothing is laid that a later operation lays over whole (every mount costs the start).
TEST_F(Plan, NothingIsLaidThatALaterOperationHides) {
    testing_support::write_file(h_ / ".claude/settings.json", "{}\n");
    testing_support::write_file(h_ / ".claude/history.jsonl", "\n");
    facts_.home_entries.push_back({".claude", HomeEntry::Kind::Folder});
    const auto p = plan(rule("allow file*", h_ / "work") + rule("allow file*", h_ / ".claude") + rule("allow file*", "/tmp") +
                        rule("deny file-write*", h_ / ".claude/settings.json"));
    for (std::size_t i = 0; i < p.ops.size(); ++i)
        for (std::size_t j = i + 1; j < p.ops.size(); ++j) {
            const Kind later = p.ops[j].kind;
            const auto rel = p.ops[i].target.lexically_relative(p.ops[j].target);
            if (later != Kind::Dir && later != Kind::Symlink && later != Kind::RemountReadOnly && !rel.empty() && *rel.begin() != "..")
                ADD_FAILURE() << p.ops[i].target << " is laid over by operation " << j << " at " << p.ops[j].target;
        }
    EXPECT_GE(find(p, Kind::Tmpfs, "/tmp"), 0) << "the container's own /tmp stays";
    EXPECT_GE(find(p, Kind::Bind, h_ / ".claude/history.jsonl"), 0);
}

// A policy path is laid where the kernel finds it: through a link, with ".." or a trailing "/",
// the operation names the real path.
TEST_F(Plan, PolicyPathsAreLaidWhereTheKernelFindsThem) {
    const fs::path w = h_ / "work";
    fs::create_directory_symlink(w, h_ / "lnk");
    const std::pair<std::string, fs::path> cases[] = {{(h_ / "lnk/conf/locked").string(), w / "conf/locked"},
                                                      {(w / "../work/src").string(), w / "src"},
                                                      {(w / "src").string() + "/", w / "src"},
                                                      {(w / "src").string(), w / "src"}};
    for (const auto& [written, real] : cases) {
        SCOPED_TRACE(written);
        const auto p = plan(rule("allow file*", w) + "(deny file-write* (subpath \"" + written + "\"))\n");
        EXPECT_GT(find(p, Kind::ReadOnlyBind, real), find(p, Kind::Bind, w));
        const bool as_written = written == real.string();
        for (const auto& op : p.ops) EXPECT_TRUE(as_written || op.target.string() != written) << op.target;
    }
}

// A path the profile lets be read and written is writable, laid once: the read-only mount laid for
// it first is not left beneath, and what is denied inside it is laid over it.
TEST_F(Plan, APathBothReadableAndWritableIsLaidWritableOnce) {
    const fs::path music = h_ / "Music";
    testing_support::write_file(music / "locked", "x\n");
    const auto p = plan(rule("allow file*", h_ / "work") + rule("allow file-read*", music) + rule("allow file*", music) +
                        rule("deny file-write*", music / "locked"));
    EXPECT_EQ(find(p, Kind::ReadOnlyBind, music), -1);
    const long laid = find(p, Kind::Bind, music);
    ASSERT_GE(laid, 0);
    EXPECT_GT(find(p, Kind::ReadOnlyBind, music / "locked"), laid);
    EXPECT_NE(std::find(p.areas.begin(), p.areas.end(), music), p.areas.end());
}

// --plan prints the plan the launcher would apply and makes nothing, not even its own folder.
TEST(PlanCommand, PrintsThePlanAndRunsNothing) {
    testing_support::TempHome home("/var/tmp");
    const fs::path h = fs::canonical(home.path());
    testing_support::write_file(h / ".ssh/id", "secret\n");
    fs::create_directories(h / "work");
    const std::string profile = "(version 1)\n(deny file*)\n(allow file* (subpath \"" + (h / "work").string() +
                                "\"))\n(deny file-read* file-write* (subpath \"" + (h / ".ssh").string() +
                                "\"))\n(deny network*)\n";
    base::ProcessOptions o;
    o.cwd = h / "work";
    const auto r = base::run_process({kLauncher, "--plan", "-p", profile}, o);
    ASSERT_TRUE(r.ok() && r->success()) << (r.ok() ? r->err : r.error());
    const auto plan = nlohmann::json::parse(r->out);
    EXPECT_EQ(plan["network"], "private");
    EXPECT_EQ(plan["chdir"], (h / "work").string());
    std::vector<std::string> ops;
    for (const auto& op : plan["ops"]) ops.push_back(op["op"].get<std::string>() + " " + op["target"].get<std::string>());
    for (const std::string& want : std::vector<std::string>{"ro-bind /usr", "dev /dev", "proc /proc", "tmpfs /tmp", "overlay " + h.string(),
                                    "bind " + (h / "work").string(), "ro-bind " + (h / ".ssh").string()})
        EXPECT_NE(std::find(ops.begin(), ops.end(), want), ops.end()) << want << " in\n" << r->out;
    EXPECT_FALSE(plan["prepare"].empty());
    EXPECT_FALSE(fs::exists(h / ".local/state/kessa"));
}
