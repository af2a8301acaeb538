// The runtime folder WebKit is given: which folders cannot hold its sockets, and what the
// environment becomes when kessa-app puts a folder of its own in their place.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/app/views/web_runtime_dir.hpp"
#include "kessa/base/fd.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using kessa::app::views::privateWebRuntimeDir;
using kessa::app::views::webRuntimeDirChanges;
using kessa::app::views::webRuntimeDirProblem;

namespace {

// The unprivileged user every Debian system has.
constexpr uid_t kNobody = 65534;

// A folder with `mode`, owned by `owner`.
fs::path makeFolder(const fs::path& path, uid_t owner, mode_t mode) {
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

// What webRuntimeDirProblem gives for a given `folder` in a child running as nobody (the root
// this test runs as may write anywhere); "" for none.
std::string problemAsNobody(const std::string& folder) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        const auto why = webRuntimeDirProblem(folder, true).value_or("");
        const bool written = ::write(out[1], why.data(), why.size()) == static_cast<ssize_t>(why.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child failed";
}

}  // namespace

TEST(WebRuntimeDir, FoldersThatCannotHoldWebKitsSocketsAreFound) {
    testing_support::TempDir temp;
    const std::string existing = temp.path().string();
    const std::string missing = existing + "/missing";
    const std::string others = makeFolder(temp.path() / "others", kNobody, 0700).string();
    const std::string openToAll = makeFolder(temp.path() / "open", ::getuid(), 0777).string();
    const std::string shared = makeFolder(temp.path() / "shared", ::getuid(), 01733).string();
    const std::string readable = makeFolder(temp.path() / "readable", ::getuid(), 0755).string();
    // 79 bytes leave room for "/webkitgtk/a11y-proxy-XXXXXX" in a socket's 107.
    const std::string longest = "/" + std::string(78, 'r');
    struct Case {
        std::string folder;
        bool given;
        std::optional<std::string> why;  // part of the reason, or none when the folder serves
    };
    const Case cases[] = {
        {existing, true, std::nullopt},
        {longest, false, std::nullopt},
        {longest + "r", false, "is too long for the page sandbox's sockets (79 bytes at most)"},
        {missing, false, std::nullopt},  // GLib makes its own fallback
        {missing, true, "does not exist"},
        {"run/user", true, "is no absolute path"},
        {"", false, "is no absolute path"},
        {"/var/run/user/0", false, "lies in /var/run"},
        {"/var/tmp", false, "lies in /var/tmp"},
        {"/var/tmpfs", false, std::nullopt},
        // Whatever names it: WebKit's sockets must not lie where another user can reach them.
        {others, true, "belongs to another user (uid 65534)"},
        {others, false, "belongs to another user (uid 65534)"},
        {openToAll, true, "may be written by other users"},
        {shared, true, "may be written by other users"},
        {readable, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + (c.given ? " (given)" : ""));
        const auto why = webRuntimeDirProblem(c.folder, c.given);
        if (!c.why) {
            EXPECT_FALSE(why) << *why;
        } else {
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(*c.why), std::string::npos) << *why;
        }
    }
}

TEST(WebRuntimeDir, TheNewFolderKeepsWhatWasFoundThroughTheOldOne) {
    testing_support::TempDir temp;
    // A runtime folder with a space in its name and a listening session bus socket in it.
    const fs::path old = temp.path() / "run dir";
    fs::create_directories(old);
    const std::string bus = (old / "bus").string();
    kessa::base::Fd listening(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(bus.size(), sizeof(address.sun_path));
    bus.copy(address.sun_path, bus.size());
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string noBus = (temp.path() / "empty").string();
    fs::create_directories(noBus);

    using Env = std::map<std::string, std::string>;
    using Changes = kessa::base::EnvironmentAdditions;
    struct Case {
        const char* what;
        Env env;
        Changes expected;
    };
    // The session's own folder is kept for the shells, empty when there was none.
    const std::string user = "KESSA_USER_RUNTIME_DIR";
    const Case cases[] = {
        {"no runtime folder", {}, {{"XDG_RUNTIME_DIR", "/tmp/k"}, {user, ""}}},
        {"a bus found through it",
         {{"XDG_RUNTIME_DIR", old.string()}},
         {{"XDG_RUNTIME_DIR", "/tmp/k"},
          {user, old.string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + temp.path().string() + "/run%20dir/bus"}}},
        {"a bus named outright",
         {{"XDG_RUNTIME_DIR", old.string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/bus"}},
         {{"XDG_RUNTIME_DIR", "/tmp/k"}, {user, old.string()}}},
        {"no bus in it", {{"XDG_RUNTIME_DIR", noBus}}, {{"XDG_RUNTIME_DIR", "/tmp/k"}, {user, noBus}}},
        {"a Wayland display named relative to it",
         {{"XDG_RUNTIME_DIR", noBus}, {"WAYLAND_DISPLAY", "wayland-0"}},
         {{"XDG_RUNTIME_DIR", "/tmp/k"}, {user, noBus}, {"WAYLAND_DISPLAY", noBus + "/wayland-0"}}},
        {"a Wayland display named outright",
         {{"XDG_RUNTIME_DIR", noBus}, {"WAYLAND_DISPLAY", "/run/w-0"}},
         {{"XDG_RUNTIME_DIR", "/tmp/k"}, {user, noBus}}},
    };
    for (const Case& c : cases) {
        const auto reader = [&](const char* name) -> std::optional<std::string> {
            auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        EXPECT_EQ(webRuntimeDirChanges(reader, "/tmp/k"), c.expected) << c.what;
    }
}

// A runtime folder of the user's own that the user cannot write to: found as such by the user.
TEST(WebRuntimeDir, AFolderItsOwnerCannotWriteIsFound) {
    testing_support::TempDir temp;
    ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);  // nobody passes through to the folders
    const fs::path locked = makeFolder(temp.path() / "locked", kNobody, 0500);
    const fs::path usable = makeFolder(temp.path() / "usable", kNobody, 0700);
    EXPECT_EQ(problemAsNobody(locked.string()), "the runtime folder " + locked.string() + " is not writable");
    EXPECT_EQ(problemAsNobody(usable.string()), "");
}

// Where kessa-app's own runtime folder is made: the usual name when it is the user's, else a
// fresh private one, never a folder another user owns or a link.
TEST(WebRuntimeDir, APrivateFolderIsFoundOrMadeWhateverHoldsTheUsualName) {
    const std::string usual = "kessa-runtime-" + std::to_string(::getuid());
    struct Case {
        const char* what;
        std::function<void(const fs::path& parent)> before;  // what stands in the folder first
        bool usualName;  // whether the usual name is the one given
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"the user's own, readable by others", [&](const fs::path& p) { makeFolder(p / usual, ::getuid(), 0755); }, true},
        {"another user's", [&](const fs::path& p) { makeFolder(p / usual, kNobody, 0700); }, false},
        {"the user's own, writable by others", [&](const fs::path& p) { makeFolder(p / usual, ::getuid(), 0777); }, false},
        {"a link to the user's own folder",
         [&](const fs::path& p) { fs::create_directory_symlink(makeFolder(p / "elsewhere", ::getuid(), 0700), p / usual); },
         false},
        {"a file", [&](const fs::path& p) { std::ofstream(p / usual) << "x"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir temp;
        c.before(temp.path());
        const auto folder = privateWebRuntimeDir({temp.path().string()});
        ASSERT_TRUE(folder);
        const fs::path made(*folder);
        EXPECT_EQ(made.parent_path(), temp.path());
        if (c.usualName) {
            EXPECT_EQ(made.filename(), usual);
        } else {
            EXPECT_EQ(made.filename().string().rfind(usual + "-", 0), 0u) << made;
            EXPECT_EQ(made.filename().string().size(), usual.size() + 7) << made;
        }
        struct stat st {};
        ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(privateWebRuntimeDir({temp.path().string()}), folder) << "the next start takes the same one";
    }
    // A parent too deep for WebKit's sockets is passed over for the next.
    testing_support::TempDir temp;
    const fs::path deep = temp.path() / std::string(90, 'd');
    fs::create_directories(deep);
    EXPECT_EQ(privateWebRuntimeDir({deep.string(), temp.path().string()}), (temp.path() / usual).string());
}
