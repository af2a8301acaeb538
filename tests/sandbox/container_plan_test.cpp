// The container's plan as data: what lays over what, and the plan the launcher prints (--plan)
// without running anything.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

#include <nlohmann/json.hpp>

#include "kessa/base/process.hpp"
#include "kessa/sandbox/container.hpp"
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
long find(const ContainerPlan& plan, Kind kind, const fs::path& target, long from = 0) {
    for (auto i = static_cast<std::size_t>(from); i < plan.ops.size(); ++i)
        if (plan.ops[i].kind == kind && plan.ops[i].target == target) return static_cast<long>(i);
    return -1;
}

class Plan : public ::testing::Test {
protected:
    Plan() {
        for (const char* f : {".config/app/settings", "work/conf/locked", "work/.env", "work/src/main.c", "Music/a.mp3"})
            testing_support::write_file(h_ / f, "x\n");
        facts_.home = h_;
        facts_.cwd = h_ / "work";
        facts_.private_dir = h_ / ".local/state/kessa/sandbox/0";
        facts_.private_parent = h_ / ".local/state/kessa";
        facts_.home_entries = {{".config", HomeEntry::Kind::Folder},
                               {"Music", HomeEntry::Kind::Folder},
                               {"work", HomeEntry::Kind::Folder},
                               {".profile", HomeEntry::Kind::Link, "dotfiles/profile"}};
    }
    std::string rule(const char* head, const fs::path& p) { return std::string("(") + head + " (subpath \"" + p.string() + "\"))\n"; }

    testing_support::TempDir dir_{"/var/tmp"};
    const fs::path h_ = fs::canonical(dir_.path());
    HostFacts facts_;
};

}  // namespace

// A project root: the home's top level is the sandbox's own, every real entry laid on it read-only,
// the root writable after them; a read-only path inside the root is laid over it read-only with the
// folders between held in place, and a denied one covered by an empty file.
TEST_F(Plan, TheRootIsWritableAndWhatThePolicyKeepsInsideItIsNot) {
    const fs::path w = h_ / "work";
    const auto plan = plan_container(parse("(version 1)\n(deny file*)\n" + rule("allow file*", w) +
                                           rule("deny file-write*", w / "conf/locked") +
                                           rule("deny file-read* file-write*", w / ".env") + "(deny network*)\n"),
                                     facts_, {});
    EXPECT_TRUE(plan.private_network);
    EXPECT_EQ(plan.chdir, w);
    const long top = find(plan, Kind::Bind, h_);
    ASSERT_GE(top, 0);
    EXPECT_EQ(plan.ops[static_cast<std::size_t>(top)].source, facts_.private_dir / "home");
    EXPECT_GT(find(plan, Kind::ReadOnlyBind, h_ / ".config"), top);
    EXPECT_GT(find(plan, Kind::ReadOnlyBind, h_ / "Music"), top);
    const long root = find(plan, Kind::Bind, w);
    ASSERT_GT(root, top);
    EXPECT_EQ(find(plan, Kind::ReadOnlyBind, w), -1) << "laid once, writable";
    const long conf = find(plan, Kind::Bind, w / "conf"), locked = find(plan, Kind::ReadOnlyBind, w / "conf/locked");
    EXPECT_GT(conf, root);
    EXPECT_GT(locked, conf);
    const long env = find(plan, Kind::ReadOnlyBind, w / ".env");
    ASSERT_GT(env, root);
    EXPECT_EQ(plan.ops[static_cast<std::size_t>(env)].source, facts_.private_dir / "empty-file");
    // The link is made on the private top level, never a mount point on the real disk.
    const auto link = std::find_if(plan.prepare.begin(), plan.prepare.end(),
                                   [&](const Preparation& p) { return p.path == facts_.private_dir / "home/.profile"; });
    ASSERT_NE(link, plan.prepare.end());
    EXPECT_EQ(link->link_to, "dotfiles/profile");
}

// A root at the home folder: the non-hidden entries writable, dot-entries read-only, and a
// read-write path beneath a dot-folder writable over it.
TEST_F(Plan, AHomeRootMakesTheWorkWritableAndTheConfigurationNot) {
    const auto plan = plan_container(
        parse("(version 1)\n(deny file*)\n" + rule("allow file*", h_) + rule("allow file*", h_ / ".config/app")), facts_, {});
    EXPECT_GE(find(plan, Kind::Bind, h_ / "Music"), 0);
    EXPECT_GE(find(plan, Kind::Bind, h_ / "work"), 0);
    const long config = find(plan, Kind::ReadOnlyBind, h_ / ".config");
    ASSERT_GE(config, 0);
    EXPECT_GT(find(plan, Kind::Bind, h_ / ".config/app"), config);
}

// A socket listening in a read-only folder in sight: the folder is laid writable, the socket
// covered, then the folder made read-only; one in a writable folder is covered; the control socket
// is left alone.
TEST_F(Plan, ListeningSocketsInSightAreCovered) {
    const fs::path config_socket = h_ / ".config/app/sock", root_socket = h_ / "work/dev.sock", control = h_ / "work/ctl.sock";
    std::vector<int> fds;
    for (const auto& p : {config_socket, root_socket, control}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        fds.push_back(fd);
    }
    facts_.sockets = {config_socket, root_socket, control};
    facts_.control_socket = control;
    const auto plan = plan_container(parse("(version 1)\n(deny file*)\n" + rule("allow file*", h_ / "work")), facts_, {});
    const long config = find(plan, Kind::Bind, h_ / ".config");
    ASSERT_GE(config, 0);
    EXPECT_EQ(find(plan, Kind::ReadOnlyBind, config_socket), config + 1);
    EXPECT_EQ(find(plan, Kind::RemountReadOnly, h_ / ".config"), config + 2);
    EXPECT_GT(find(plan, Kind::ReadOnlyBind, root_socket), find(plan, Kind::Bind, h_ / "work"));
    EXPECT_EQ(find(plan, Kind::ReadOnlyBind, control), -1);
    for (int fd : fds) ::close(fd);
}

// A protected name that does not exist in writable configuration gets a folder of the sandbox's own
// at the nearest folder that exists, every real entry laid on it, so that the name made inside never
// lands on the user's disk; one missing in the root leaves the root the user's own folder.
TEST_F(Plan, AMissingProtectedNameInTheConfigurationIsMadeInAViewOfItsOwn) {
    const fs::path w = h_ / "work";
    const auto plan = plan_container(parse("(version 1)\n(deny file*)\n" + rule("allow file*", w) +
                                           rule("allow file*", h_ / ".config") +
                                           rule("deny file-write*", h_ / ".config/autostart") +
                                           rule("deny file-write*", w / "libexec")),
                                     facts_, {});
    long view = -1;
    for (std::size_t i = 0; i < plan.ops.size(); ++i)
        if (plan.ops[i].kind == Kind::Bind && plan.ops[i].target == h_ / ".config" &&
            plan.ops[i].source == facts_.private_dir / "views/.config")
            view = static_cast<long>(i);
    ASSERT_GE(view, 0);
    EXPECT_GT(find(plan, Kind::Bind, h_ / ".config/app"), view);
    const long root = find(plan, Kind::Bind, w);
    ASSERT_GE(root, 0);
    EXPECT_EQ(plan.ops[static_cast<std::size_t>(root)].source, w);
}

// The agents' part: its preparations and operations in the plan, after the home's own entries,
// and what it claims neither laid from the real home nor opened again by the policy.
TEST_F(Plan, TheAgentsPartIsLaidAsItIsGiven) {
    testing_support::write_file(h_ / ".claude.json", "{}\n");
    facts_.home_entries.push_back({".claude.json", HomeEntry::Kind::File});
    AgentHome agents;
    agents.prepare = {{facts_.private_dir / "home/.claude.json", false, 0600, "{}\n"}};
    agents.ops = {{Kind::Bind, h_ / ".config/app", facts_.private_dir / "app"}};
    agents.claimed = {h_ / ".claude.json"};
    const auto plan = plan_container(parse("(version 1)\n(deny file*)\n" + rule("allow file*", h_ / "work") +
                                           rule("allow file*", h_ / ".claude.json")),
                                     facts_, agents);
    EXPECT_EQ(find(plan, Kind::Bind, h_ / ".claude.json"), -1);
    EXPECT_EQ(find(plan, Kind::ReadOnlyBind, h_ / ".claude.json"), -1);
    EXPECT_GT(find(plan, Kind::Bind, h_ / ".config/app"), find(plan, Kind::ReadOnlyBind, h_ / ".config"));
    EXPECT_NE(std::find(plan.prepare.begin(), plan.prepare.end(), agents.prepare[0]), plan.prepare.end());
}

// Nothing is laid that a later operation lays over whole (every mount costs the start): the home's
// own entry of an agent's state folder is not bound read-only before the agents' part binds it
// writable, and a private copy the policy keeps read-only is laid once, read-only.
TEST_F(Plan, NothingIsLaidThatALaterOperationHides) {
    testing_support::write_file(h_ / ".claude/settings.json", "{}\n");
    facts_.home_entries.push_back({".claude", HomeEntry::Kind::Folder});
    const auto agents = agent_home({h_, facts_.private_dir});
    const auto plan = plan_container(parse("(version 1)\n(deny file*)\n" + rule("allow file*", h_ / "work") +
                                           rule("allow file*", h_ / ".claude") +
                                           rule("deny file-write*", h_ / ".claude/settings.json")),
                                     facts_, agents);
    auto at_or_under = [](const fs::path& p, const fs::path& folder) {
        const auto rel = p.lexically_relative(folder);
        return !rel.empty() && *rel.begin() != "..";
    };
    for (std::size_t i = 0; i < plan.ops.size(); ++i)
        for (std::size_t j = i + 1; j < plan.ops.size(); ++j) {
            const Kind later = plan.ops[j].kind;
            if (later != Kind::Dir && later != Kind::Symlink && later != Kind::RemountReadOnly &&
                at_or_under(plan.ops[i].target, plan.ops[j].target))
                ADD_FAILURE() << plan.ops[i].target << " is laid over by operation " << j << " at " << plan.ops[j].target;
        }
    std::vector<MountOp> claude, settings;
    for (const auto& op : plan.ops) {
        if (op.target == h_ / ".claude") claude.push_back(op);
        if (op.target == h_ / ".claude/settings.json") settings.push_back(op);
    }
    ASSERT_EQ(claude.size(), 1u);
    EXPECT_EQ(claude[0].kind, Kind::Bind);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].kind, Kind::ReadOnlyBind);
    EXPECT_EQ(settings[0].source, facts_.private_dir / "agents/.claude/settings.json");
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
        const auto plan = plan_container(parse("(version 1)\n(deny file*)\n" + rule("allow file*", w) +
                                               "(deny file-write* (subpath \"" + written + "\"))\n"),
                                         facts_, {});
        EXPECT_GT(find(plan, Kind::ReadOnlyBind, real), find(plan, Kind::Bind, w));
        const bool as_written = written == real.string();
        for (const auto& op : plan.ops) EXPECT_TRUE(as_written || op.target.string() != written) << op.target;
    }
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
    for (const std::string& want : std::vector<std::string>{"ro-bind /usr", "dev /dev", "proc /proc", "tmpfs /tmp", "bind " + h.string(),
                                    "bind " + (h / "work").string(), "ro-bind " + (h / ".ssh").string()})
        EXPECT_NE(std::find(ops.begin(), ops.end(), want), ops.end()) << want << " in\n" << r->out;
    EXPECT_FALSE(plan["prepare"].empty());
    EXPECT_FALSE(fs::exists(h / ".local/state/kessa"));
}
