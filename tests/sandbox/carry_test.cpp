// The carry of the agents' state against what a confined process and the disk can do to it: a
// second writer exchanging names while it runs, a full disk, many carries in one second, and a
// launcher killed at each of its steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/process.hpp"
#include "kessa/sandbox/layers.hpp"
#include "temp_home.hpp"

using namespace kessa;
using namespace kessa::sandbox;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// The kernel stamps a change with a coarse clock: what is written after this is later.
void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// What each file in a folder holds.
std::multiset<std::string> contents(const fs::path& folder) {
    std::multiset<std::string> out;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) out.insert(read_file(e.path()));
    return out;
}

struct Sandbox {
    fs::path own, upper, real;
    ContainerPlan plan(std::vector<CarriedState::Entry> entries) const {
        ContainerPlan p;
        p.own = own;
        p.carried = {{real, upper, std::move(entries)}};
        return p;
    }
};

class Carry : public ::testing::Test {
protected:
    testing_support::TempDir dir_{"/var/tmp"};
    const fs::path t_ = fs::canonical(dir_.path());
    const Sandbox s_{t_ / "sandbox/own", t_ / "sandbox/own/layers/home/upper/.codex", t_ / "home/.codex"};
    const fs::path replaced_ = t_ / "sandbox/replaced";
};

// What a racing second writer puts at the agent's login while the carry runs: a link into the
// agent's own root, or a file the agent keeps a second name of.
struct Partner {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& agents);
};
const Partner kPartners[] = {
    {"link", [](const fs::path& at, const fs::path& agents) { fs::create_symlink(agents / "root-file", at); }},
    {"second name", [](const fs::path& at, const fs::path& agents) { fs::create_hard_link(agents / "kept-name", at); }},
};

}  // namespace

namespace {

// Runs `body` in a child process as `uid` (its exit status is the result; 128 and the signal where
// it was killed); `isolate` first gives it a mount namespace of its own (and a user namespace,
// where it is not root).
int as_user(uid_t uid, const std::function<int()>& body, bool isolate = false) {
    const pid_t child = ::fork();
    if (child != 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const auto map = [](const char* file, const std::string& line) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (fd >= 0) ::close(fd);
        return ok;
    };
    if (uid != ::geteuid()) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(90);
        // Its own /proc/self files again, which a change of user hands to root.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    if (isolate) {
        const std::string id = std::to_string(uid);
        if (uid != 0 ? ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !map("/proc/self/setgroups", "deny") ||
                           !map("/proc/self/uid_map", id + " " + id + " 1") || !map("/proc/self/gid_map", id + " " + id + " 1")
                     : ::unshare(CLONE_NEWNS) != 0)
            ::_exit(91);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(92);
    }
    ::_exit(body());
}

// The users a test runs as: this one, and an ordinary one where this is root.
std::vector<uid_t> users() { return ::geteuid() == 0 ? std::vector<uid_t>{0, 65534} : std::vector<uid_t>{::geteuid()}; }

}  // namespace

// A second writer exchanging the login with a link or a file it keeps another name of, thousands
// of times while the carry runs, never gets either at the real login: what lands there is always
// a file of its own with one name. As root and as an ordinary user.
TEST_F(Carry, ARacingWriterNeverGetsALinkOrASecondNameAtTheRealLogin) {
    // In memory where there is such a folder: each carry flushes what it writes, and a disk's
    // flush would make the rounds slow without changing the race.
    testing_support::TempDir memory{fs::is_directory("/dev/shm") ? "/dev/shm" : "/var/tmp"};
    fs::permissions(memory.path(), fs::perms::all);
    for (const uid_t uid : users()) {
        const fs::path m = memory.path() / std::to_string(uid), agents = m / "agents-root";
        const Sandbox s{m / "sandbox/own", m / "sandbox/own/layers/home/upper/.codex", m / "home/.codex"};
        const int result = as_user(uid, [&] {
            write_file(agents / "root-file", "agent's root\n");
            write_file(agents / "kept-name", "agent keeps writing\n");
            const ContainerPlan plan = s.plan({{"auth.json"}});
            for (const auto& partner : kPartners) {
                int exchanged = 0;
                for (int round = 0; round < 1000; ++round) {
                    fs::remove_all(s.upper);
                    fs::remove(s.real / "auth.json");
                    write_file(s.upper / "auth.json", "agent's login\n");
                    partner.make(s.upper / "other", agents);
                    std::atomic<bool> stop = false;
                    std::thread writer([&] {
                        while (!stop)
                            if (::renameat2(AT_FDCWD, (s.upper / "auth.json").c_str(), AT_FDCWD, (s.upper / "other").c_str(),
                                            RENAME_EXCHANGE) == 0)
                                ++exchanged;
                    });
                    carry_state(plan);
                    stop = true;
                    writer.join();
                    struct stat st {}, kept {};
                    if (::lstat((s.real / "auth.json").c_str(), &st) != 0) continue;  // the exchange won: nothing carried this time
                    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || ::stat((agents / "kept-name").c_str(), &kept) != 0 ||
                        st.st_ino == kept.st_ino) {
                        std::fprintf(stderr, "%s, round %d: mode %o, %lu names\n", partner.name, round, st.st_mode, st.st_nlink);
                        return 1;
                    }
                }
                if (exchanged == 0) return 2;
            }
            return 0;
        });
        EXPECT_EQ(result, 0) << "uid " << uid;
    }
}

// A hundred carries in one second each keep the login they replace: none takes another's name,
// and nothing prunes the user's.
TEST_F(Carry, EveryReplacedLoginIsKept) {
    const ContainerPlan plan = s_.plan({{"auth.json"}});
    std::multiset<std::string> users;
    for (int i = 0; i < 100; ++i) {
        users.insert("user " + std::to_string(i) + "\n");
        write_file(s_.real / "auth.json", "user " + std::to_string(i) + "\n");
        tick();
        write_file(s_.upper / "auth.json", "agent " + std::to_string(i) + "\n");
        ASSERT_TRUE(carry_state(plan)) << i;
    }
    EXPECT_EQ(read_file(s_.real / "auth.json"), "agent 99\n");
    EXPECT_EQ(contents(replaced_), users);
    const std::string list = read_file(s_.own / "replaced-files");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 100);
}

// On a full disk where neither the user's login nor the agent's newer one can be kept aside, both
// stay and one line says which file: as root and as an ordinary user.
TEST_F(Carry, AFullDiskLosesNeitherLogin) {
    const fs::path small = t_ / "small";
    fs::create_directories(small);
    fs::permissions(t_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(small, fs::perms::all);
    const Sandbox s{small / "sandbox/own", small / "sandbox/own/layers/home/upper/.codex", small / "home/.codex"};
    for (const uid_t uid : users()) {
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const int result = as_user(uid, [&] {
            if (::mount("kessa-small", small.c_str(), "tmpfs", 0, "size=64k,nr_inodes=64,mode=0700") != 0) return 3;
            ::dup2(err[1], STDERR_FILENO);
            write_file(s.real / "auth.json", "user's login\n");
            fs::create_directories(s.own);
            tick();
            write_file(s.upper / "auth.json", "agent's newer login\n");
            // Every page and every inode taken.
            { std::ofstream fill(small / "fill"); const std::string chunk(4096, 'x'); for (int i = 0; i < 64 && fill << chunk; ++i) fill.flush(); }
            for (int i = 0; ::open((small / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600) >= 0; ++i) {
            }
            carry_state(s.plan({{"auth.json"}}));
            if (read_file(s.real / "auth.json") != "user's login\n") return 1;
            if (read_file(s.upper / "auth.json") != "agent's newer login\n") return 2;
            return 0;
        }, true);
        ::close(err[1]);
        std::string said(4096, '\0');
        said.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(err[0], said.data(), said.size()))));
        ::close(err[0]);
        EXPECT_EQ(result, 0) << "uid " << uid << ": " << said;
        EXPECT_NE(said.find((s.real / "auth.json").string()), std::string::npos) << "uid " << uid << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

namespace {

int steps_left = 0;
void count_step() {
    if (--steps_left == 0) ::raise(SIGKILL);
}

// Rows in a database as sqlite reads it (with whatever journal lies beside it).
int rows(const fs::path& db) {
    const auto r = base::run_process({"sqlite3", db.string(), "select count(*) from t"}, {});
    return r.ok() && r->success() ? std::stoi(r->out) : -1;
}

// A database in write-ahead-log mode whose `count` rows are all in its -wal.
void database(const fs::path& db, int count) {
    std::string insert = "create table t(x);";
    for (int i = 0; i < count; ++i) insert += "insert into t values(" + std::to_string(i) + ");";
    fs::create_directories(db.parent_path());
    const auto r = base::run_process({"sqlite3", db.string(), "PRAGMA journal_mode=WAL;", ".dbconfig no_ckpt_on_close on", insert}, {});
    ASSERT_TRUE(r.ok() && r->success()) << (r.ok() ? r->err : r.error());
    ASSERT_TRUE(fs::exists(db.string() + "-wal"));
}

}  // namespace

// A launcher killed at any step of carrying a database loses no committed row: the next start
// finishes the family it recorded, and the user's earlier family is kept whole aside.
TEST_F(Carry, AKillAtEveryStepLosesNoCommittedRow) {
    if (!base::run_process({"sqlite3", "-version"}, {}).ok()) GTEST_SKIP() << "no sqlite3 here";
    const fs::path agents = t_ / "templates/agents.sqlite", users = t_ / "templates/users.sqlite";
    database(users, 2);
    database(agents, 5);
    const ContainerPlan plan = s_.plan({{"state_5.sqlite", false, true}});
    bool whole = false;
    for (int step = 1; !whole && step < 100; ++step) {
        fs::remove_all(t_ / "sandbox");
        fs::remove_all(t_ / "home");
        fs::create_directories(s_.own);
        fs::create_directories(s_.upper);
        fs::create_directories(s_.real);
        for (const char* part : {"", "-wal", "-shm"})
            fs::copy_file(users.string() + part, s_.real.string() + "/state_5.sqlite" + part);
        tick();
        for (const char* part : {"", "-wal", "-shm"})
            fs::copy_file(agents.string() + part, s_.upper.string() + "/state_5.sqlite" + part);
        const pid_t child = ::fork();
        if (child == 0) {
            steps_left = step;
            on_carry_step(count_step);
            carry_state(plan);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        whole = WIFEXITED(status);
        carry_state(plan);  // the next start
        EXPECT_EQ(rows(s_.real / "state_5.sqlite"), 5) << "killed at step " << step;
        EXPECT_FALSE(fs::exists(t_ / "sandbox/own/carrying")) << "killed at step " << step;
        std::set<std::string> kept;
        for (const auto& e : fs::directory_iterator(replaced_)) kept.insert(e.path().filename().string().substr(e.path().filename().string().find("state_5")));
        EXPECT_TRUE(kept.count("state_5.sqlite") && kept.count("state_5.sqlite-wal")) << "killed at step " << step;
    }
    EXPECT_TRUE(whole) << "the carry never ran to its end";
}
