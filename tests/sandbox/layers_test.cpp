// What a sandbox keeps apart between its runs, tended on a temporary disk: the agents' state
// carried to its real place, the user's later changes shown, the overlays' work folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/process.hpp"
#include "kessa/sandbox/layers.hpp"
#include "kessa/sandbox/owed_end.hpp"
#include "temp_home.hpp"

using namespace kessa;
using namespace kessa::sandbox;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// The kernel stamps a change with a coarse clock: what is written after this is later.
void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The names in a folder of what was set aside, as they were (the time and number that lead them dropped).
std::vector<std::string> kept(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        name = name.substr(name.find('-') + 1);
        if (const auto dash = name.find('-'); dash != std::string::npos && name.find_first_not_of("0123456789") == dash) name = name.substr(dash + 1);
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// An overlay's mark of a removed name: a character device 0:0, made as an overlay makes it, in a
// user namespace of its own when not root.
void whiteout(const fs::path& at) {
    fs::create_directories(at.parent_path());
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, makedev(0, 0)), 0);
        return;
    }
    const auto r = base::run_process({"unshare", "-Ur", "mknod", at.string(), "c", "0", "0"}, {});
    ASSERT_TRUE(r.ok() && r->success()) << (r.ok() ? r->err : r.error());
}

std::string fmt_name(pid_t pid) { return "work." + std::to_string(pid); }

class Layers : public ::testing::Test {
protected:
    testing_support::TempDir dir_{"/var/tmp"};
    const fs::path t_ = fs::canonical(dir_.path());
    const fs::path own_ = t_ / "sandbox/own", upper_ = own_ / "layers/home/upper", real_ = t_ / "home/.codex";
    // Where the user's own replaced files are kept, and the sandbox's leftovers.
    const fs::path replaced_ = t_ / "sandbox/replaced", displaced_ = own_ / "displaced";
};

}  // namespace

// The agent's state is moved where the user's agent finds it: a login made confined (the real
// folder made for it), a folder merged entry by entry; where both changed, the later change wins:
// the user's earlier one is kept in the user's own folder and named in the sandbox's list, the
// sandbox's goes aside; a link or a second name the agent left is never carried.
TEST_F(Layers, StateIsCarriedToItsRealPlaceAndTheLaterChangeWins) {
    const fs::path gemini = t_ / "home/.gemini";
    write_file(upper_ / ".gemini/oauth_creds.json", "agent's login\n");
    write_file(upper_ / ".codex/sessions/2026/a.jsonl", "agent\n");
    write_file(real_ / "sessions/2026/b.jsonl", "user\n");
    write_file(real_ / "history.jsonl", "user's, older\n");
    tick();
    write_file(upper_ / ".codex/history.jsonl", "agent's, later\n");
    write_file(upper_ / ".codex/auth.json", "agent's login, older\n");
    tick();
    write_file(real_ / "auth.json", "user's login, later\n");
    fs::create_symlink("/etc/passwd", upper_ / ".codex/planted");
    write_file(upper_ / ".codex/config.toml", "kept apart\n");
    fs::create_hard_link(upper_ / ".codex/config.toml", upper_ / ".codex/installation_id");
    ContainerPlan plan;
    plan.own = own_;
    plan.carried = {{real_, upper_ / ".codex", {{"sessions", true}, {"history.jsonl"}, {"auth.json"}, {"planted"}, {"installation_id"}}},
                    {gemini, upper_ / ".gemini", {{"oauth_creds.json"}, {"tmp", true}}}};
    ASSERT_TRUE(carry_state(plan));
    EXPECT_EQ(read_file(gemini / "oauth_creds.json"), "agent's login\n");
    EXPECT_EQ(fs::status(gemini).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(read_file(real_ / "sessions/2026/a.jsonl"), "agent\n");
    EXPECT_EQ(read_file(real_ / "sessions/2026/b.jsonl"), "user\n");
    EXPECT_EQ(read_file(real_ / "history.jsonl"), "agent's, later\n");
    EXPECT_EQ(read_file(real_ / "auth.json"), "user's login, later\n");
    EXPECT_FALSE(fs::exists(real_ / "planted"));
    EXPECT_FALSE(fs::exists(real_ / "installation_id")) << "a file with another name in the sandbox's folder stays there";
    EXPECT_FALSE(fs::exists(upper_ / ".codex/auth.json"));
    EXPECT_EQ(kept(displaced_), (std::vector<std::string>{"auth.json", "installation_id", "planted"}));
    EXPECT_EQ(kept(replaced_), (std::vector<std::string>{"history.jsonl"}));
    EXPECT_EQ(read_file(own_ / "replaced-files").substr(0, (real_ / "history.jsonl\t").string().size()), (real_ / "history.jsonl\t").string());
    EXPECT_FALSE(carry_state(plan)) << "nothing left to carry";
}

// A logout made confined stays the sandbox's own (the user's login is not removed), and so does an
// emptied login; a database moves with its journals as one, the user's family kept whole aside.
TEST_F(Layers, RemovalsStayTheSandboxsAndDatabasesAreCarriedWhole) {
    write_file(real_ / "auth.json", "login\n");
    write_file(real_ / "token.json", "user's token\n");
    write_file(real_ / "logs_2.sqlite", "user db\n");
    write_file(real_ / "logs_2.sqlite-wal", "user wal\n");
    tick();
    whiteout(upper_ / ".codex/auth.json");
    write_file(upper_ / ".codex/token.json", "");
    write_file(upper_ / ".codex/logs_2.sqlite", "agent db\n");
    write_file(upper_ / ".codex/logs_2.sqlite-journal", "agent journal\n");
    ContainerPlan plan;
    plan.own = own_;
    plan.carried = {{real_, upper_ / ".codex", {{"auth.json"}, {"token.json"}, {"logs_2.sqlite", false, true}}}};
    ASSERT_TRUE(carry_state(plan));
    EXPECT_EQ(read_file(real_ / "auth.json"), "login\n");
    EXPECT_EQ(read_file(real_ / "token.json"), "user's token\n");
    EXPECT_TRUE(fs::exists(fs::symlink_status(upper_ / ".codex/auth.json"))) << "the removal stays the sandbox's own";
    EXPECT_EQ(read_file(real_ / "logs_2.sqlite"), "agent db\n");
    EXPECT_EQ(read_file(real_ / "logs_2.sqlite-journal"), "agent journal\n");
    EXPECT_FALSE(fs::exists(real_ / "logs_2.sqlite-wal")) << "the user's journal went aside with the user's database";
    EXPECT_EQ(kept(replaced_), (std::vector<std::string>{"logs_2.sqlite", "logs_2.sqlite-wal"}));
    EXPECT_EQ(kept(displaced_), (std::vector<std::string>{"token.json"}));
}

// What a run made in a state folder laid live that no state place holds goes when it ends: a link
// or a FIFO is set aside with the user's files, a file given a second name becomes a copy of its
// own; what was there before the run (the user's own link) stays.
TEST_F(Layers, ARunLeavesNoLinkFifoOrSecondNameInAStateFolderLaidLive) {
    const fs::path sessions = real_ / "sessions";
    write_file(sessions / "2025/old.jsonl", "user\n");
    fs::create_symlink("2025", sessions / "users-link");
    tick();
    fs::create_directories(own_ / "layers/home/work.1");  // the run starts
    tick();
    fs::create_symlink("/etc/passwd", sessions / "planted");
    ASSERT_EQ(::mkfifo((sessions / "fifo").c_str(), 0600), 0);
    write_file(sessions / "2026/rollout.jsonl", "transcript\n");
    fs::create_hard_link(sessions / "2026/rollout.jsonl", t_ / "agent-keeps");
    ContainerPlan plan;
    plan.own = own_;
    plan.ops = {{.kind = MountOp::Kind::Overlay, .target = t_ / "home", .source = t_ / "home", .upper = upper_, .work = own_ / "layers/home/work.1"},
                {.kind = MountOp::Kind::Bind, .target = sessions, .source = sessions, .purpose = MountOp::Purpose::AgentState}};
    carry_state(plan);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions / "planted")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions / "fifo")));
    EXPECT_TRUE(fs::is_symlink(sessions / "users-link"));
    EXPECT_EQ(read_file(sessions / "2026/rollout.jsonl"), "transcript\n");
    EXPECT_EQ(fs::hard_link_count(sessions / "2026/rollout.jsonl"), 1u);
    EXPECT_EQ(fs::hard_link_count(t_ / "agent-keeps"), 1u);
    EXPECT_EQ(kept(replaced_), (std::vector<std::string>{"fifo", "planted"}));
}

// At a start, what the sandbox wrote gives way where the user changed the real one since (a file,
// a removed name, a folder the sandbox made anew); a later write of the sandbox's stays, and so
// does its own history whatever the user's does.
TEST_F(Layers, TheUsersLaterChangesShowAtTheNextStart) {
    const fs::path lower = t_ / "home";
    write_file(lower / ".config/app/new.toml", "user\n");
    write_file(upper_ / ".config/app/old.toml", "agent\n");
    write_file(upper_ / ".bash_history", "agent\n");
    whiteout(upper_ / ".config/gone");
    tick();
    write_file(lower / ".config/app/old.toml", "user, later\n");
    write_file(upper_ / ".config/app/new.toml", "agent, later\n");
    write_file(lower / ".bash_history", "user, later\n");
    write_file(lower / ".config/gone", "user, later\n");
    ContainerPlan plan;
    plan.own = own_;
    plan.ops = {{.kind = MountOp::Kind::Overlay, .target = lower, .source = lower, .upper = upper_, .work = own_ / "layers/home/work.1"}};
    plan.kept_once = {upper_ / ".bash_history"};
    show_later_changes(plan);
    EXPECT_FALSE(fs::exists(upper_ / ".config/app/old.toml"));
    EXPECT_EQ(read_file(upper_ / ".config/app/new.toml"), "agent, later\n");
    EXPECT_FALSE(fs::exists(upper_ / ".config/gone"));
    EXPECT_EQ(read_file(upper_ / ".bash_history"), "agent\n");
    EXPECT_EQ(read_file(lower / ".config/app/old.toml"), "user, later\n");
}

// A folder the sandbox removed and made again (an overlay marks it opaque) hides the user's files
// beneath it; a file the user changes, or makes there, after it was made shows from the next start,
// while what the sandbox wrote there later stays.
TEST_F(Layers, TheUsersLaterChangesShowBeneathAFolderMadeAgain) {
    const fs::path lower = t_ / "home", made_again = upper_ / ".config/app";
    write_file(lower / ".config/app/edited.toml", "user\n");
    write_file(lower / ".config/app/removed.toml", "user\n");
    tick();
    write_file(made_again / "agents.toml", "agent\n");
    ASSERT_EQ(::setxattr(made_again.c_str(), "user.overlay.opaque", "y", 1, 0), 0);
    tick();
    write_file(lower / ".config/app/edited.toml", "user, later\n");
    write_file(lower / ".config/app/sub/new.toml", "user, new\n");
    tick();
    write_file(made_again / "agents.toml", "agent, later\n");
    ContainerPlan plan;
    plan.own = own_;
    plan.ops = {{.kind = MountOp::Kind::Overlay, .target = lower, .source = lower, .upper = upper_, .work = own_ / "layers/home/work.1"}};
    show_later_changes(plan);
    EXPECT_EQ(read_file(made_again / "edited.toml"), "user, later\n");
    EXPECT_EQ(read_file(made_again / "sub/new.toml"), "user, new\n");
    EXPECT_FALSE(fs::exists(made_again / "removed.toml")) << "what the sandbox removed before stays removed";
    EXPECT_EQ(read_file(made_again / "agents.toml"), "agent, later\n");
    EXPECT_EQ(read_file(lower / ".config/app/edited.toml"), "user, later\n");
}

// Work folders of runs whose launcher is gone are removed (one holding a folder of mode 0, as an
// overlay leaves it); a running one's stays, this run's goes when asked.
TEST_F(Layers, WorkFoldersOfEndedRunsGo) {
    const fs::path layer = own_ / "layers/home";
    const pid_t gone = 0x3ffffff0;  // above every pid this kernel gives
    for (const auto& name : {fmt_name(gone), fmt_name(::getpid()), fmt_name(::getppid())}) fs::create_directories(layer / name / "work");
    fs::permissions(layer / fmt_name(gone) / "work", fs::perms::none);
    ContainerPlan plan;
    plan.ops = {{.kind = MountOp::Kind::Overlay, .target = t_, .source = t_, .upper = layer / "upper", .work = layer / fmt_name(::getpid())}};
    remove_work_folders(plan, false);
    EXPECT_FALSE(fs::exists(layer / fmt_name(gone)));
    EXPECT_TRUE(fs::exists(layer / fmt_name(::getppid())));
    EXPECT_TRUE(fs::exists(layer / fmt_name(::getpid())));
    remove_work_folders(plan, true);
    EXPECT_FALSE(fs::exists(layer / fmt_name(::getpid())));
    EXPECT_TRUE(fs::exists(layer / fmt_name(::getppid())));
}

// The sandboxes of tasks whose entries are gone lose their folders, a few each call: not a listed
// task's, not one a start holds, not one rooted elsewhere, not one with no root recorded.
TEST_F(Layers, AGoneTasksLayersGo) {
    const fs::path sandboxes = t_ / "state/kessa/sandbox", tasks = t_ / "kessa-tasks";
    struct Case {
        std::string folder, root;
        bool goes;
    };
    const std::vector<Case> cases = {
        {"00000000000000a1", (tasks / "gone").string(), true},
        {"00000000000000a2", (tasks / "listed").string(), false},
        {"00000000000000a3", (tasks / "held").string(), false},
        {"00000000000000a4", (t_ / "work/gone").string(), false},
        {"00000000000000a5", "", false},
        {"replaced", (tasks / "gone").string(), false},  // the user's replaced files, never a sandbox's
    };
    for (const auto& c : cases) {
        fs::create_directories(sandboxes / c.folder / "layers/home/upper");
        if (!c.root.empty()) write_file(sandboxes / c.folder / "root", c.root + "\n1:2:3\n");
        fs::create_directories(c.root.empty() ? t_ / "unrecorded" : fs::path(c.root));
    }
    const base::Fd lock(::open((sandboxes / "00000000000000a3/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_SH), 0);
    EXPECT_EQ(forget_task_layers(sandboxes, tasks, {"listed"}), 1);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(sandboxes / c.folder), !c.goes) << c.folder;
    EXPECT_TRUE(fs::exists(tasks / "gone"));  // the task's work stays
    EXPECT_EQ(forget_task_layers(sandboxes, tasks, {"listed"}), 0);
}

// What a container's end owes, recorded at its start, is done by a later start as that plan says
// (a real folder whose name is no UTF-8 included), once; a record that cannot be read is said,
// dropped, and lets the start go on.
TEST_F(Layers, AnOwedEndIsDoneOnceAsRecorded) {
    const fs::path odd = t_ / "home/\xff\xfe.agent";
    write_file(upper_ / "odd/login.json", "agent's login\n");
    ContainerPlan plan;
    plan.own = own_;
    plan.home = t_ / "home";
    plan.carried = {{odd, upper_ / "odd", {{"login.json"}}}};
    record_owed_end(plan);
    EXPECT_TRUE(settle_owed_end(own_));
    EXPECT_EQ(read_file(odd / "login.json"), "agent's login\n");
    EXPECT_FALSE(settle_owed_end(own_)) << "done once";

    write_file(own_ / "owed-end", "\xa1\x63own");  // a map cut short
    testing::internal::CaptureStderr();
    EXPECT_TRUE(settle_owed_end(own_));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be read (" + own_.string() + "/owed-end)"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(own_ / "owed-end"));
}
