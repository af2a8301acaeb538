// The runtime folder WebKit is given: which folders cannot hold its sockets, and what the
// environment becomes when kessa-app puts a folder of its own in their place.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "kessa/app/views/web_runtime_dir.hpp"
#include "kessa/base/fd.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using kessa::app::views::webRuntimeDirChanges;
using kessa::app::views::webRuntimeDirProblem;

TEST(WebRuntimeDir, FoldersThatCannotHoldWebKitsSocketsAreFound) {
    testing_support::TempDir temp;
    const std::string existing = temp.path().string();
    const std::string missing = existing + "/missing";
    // 80 bytes leave room for "/webkitgtk/bus-proxy-XXXXXX" in a socket's 107.
    const std::string longest = "/" + std::string(79, 'r');
    struct Case {
        std::string folder;
        bool given;
        std::optional<std::string> why;  // part of the reason, or none when the folder serves
    };
    const Case cases[] = {
        {existing, true, std::nullopt},
        {longest, false, std::nullopt},
        {longest + "r", false, "is too long for the page sandbox's sockets (80 bytes at most)"},
        {missing, false, std::nullopt},  // GLib makes its own fallback
        {missing, true, "does not exist"},
        {"run/user", true, "is no absolute path"},
        {"", false, "is no absolute path"},
        {"/var/run/user/0", false, "lies in /var/run"},
        {"/var/tmp", false, "lies in /var/tmp"},
        {"/var/tmpfs", false, std::nullopt},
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
