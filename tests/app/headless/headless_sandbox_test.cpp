// A workspace's sandbox switched through the real `kessa` client: the audit lines it leaves and the
// policy the session file keeps.
#include <algorithm>

#include <gtest/gtest.h>

#include "headless_fixture.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"

namespace headless_test {
namespace {
using Json = kessa::base::json::Json;

std::string onlyWorkspaceId(const fs::path& home, const std::string& socket) {
    const Ran list = kessa(home, socket, {"workspace", "list"});
    return Json::parse(list.out).at("workspaces").at(0).at("id");
}

TEST(HeadlessSandbox, EnableAndDisableLeaveTwoToggleLines) {
    testing_support::TempDir home;
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {});
    const std::string id = onlyWorkspaceId(home.path(), app.socket());
    ASSERT_EQ(kessa(home.path(), app.socket(), {"sandbox", "enable"}).code, 0);
    ASSERT_EQ(kessa(home.path(), app.socket(), {"sandbox", "disable"}).code, 0);
    ASSERT_EQ(app.stop(), 0);

    std::vector<Json> toggles;
    for (const auto& line : auditLines(home.path()))
        if (line.value("event_type", "") == "SandboxToggle") toggles.push_back(line);
    ASSERT_EQ(toggles.size(), 2u);
    EXPECT_EQ(toggles[0].at("description"), "Sandbox enabled");
    EXPECT_EQ(toggles[0].at("severity"), "Warning");
    EXPECT_EQ(toggles[0].at("workspace_id"), id);
    const Json enabled = Json::parse(toggles[0].at("metadata").get<std::string>());
    EXPECT_EQ(enabled.at("enabled"), true);
    EXPECT_EQ(enabled.at("root_dir"), home.path().string());
    EXPECT_EQ(toggles[1].at("description"), "Sandbox disabled");
    EXPECT_EQ(Json::parse(toggles[1].at("metadata").get<std::string>()), Json::parse(R"({"enabled":false})"));
}

// `kessa sandbox enable|disable|status --id` with an id that names no workspace is refused with the
// server's error and leaves nothing behind: no policy in the session file, no audit line, no run of
// the launcher to plan it (a recording launcher beside a copy of the program counts the runs). The
// real workspace is served as before.
TEST(HeadlessSandbox, AnIdThatNamesNoWorkspaceIsRefusedAndLeavesNothing) {
    testing_support::TempDir home;
    const fs::path h = home.path();
    const fs::path bin = h / "bin", runs = h / "launcher-runs";
    fs::create_directories(bin);
    fs::copy_file(KESSA_APP_HEADLESS, bin / "kessa-app-headless");
    // Its plan runs, by the folder each runs in (the --check at start is not one).
    testing_support::write_file(bin / "kessa-sandbox-exec", "#!/bin/sh\n[ \"$1\" = --plan ] && pwd -P >> '" +
                                                                runs.string() + "'\nexec '" KESSA_SANDBOX_EXEC "' \"$@\"\n");
    fs::permissions(bin / "kessa-sandbox-exec", fs::perms::owner_all);
    ServeProcess app((bin / "kessa-app-headless").string(), h, {});
    ASSERT_FALSE(app.socket().empty());
    const std::string id = onlyWorkspaceId(h, app.socket());
    const std::string bogus = "11111111-2222-4333-8444-555555555555";
    for (const char* command : {"enable", "status", "disable", "enable"}) {
        SCOPED_TRACE(command);
        const Ran refused = kessa(h, app.socket(), {"sandbox", command, "--id", bogus});
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "Error -32602: Workspace not found\n");
    }
    ASSERT_EQ(kessa(h, app.socket(), {"sandbox", "enable", "--id", id}).code, 0);
    Json status;
    ASSERT_TRUE(waitFor([&] {
        status = Json::parse(kessa(h, app.socket(), {"sandbox", "status", "--id", id}).out);
        return status.at("plan").is_object();
    })) << status.dump();
    EXPECT_EQ(status.at("enabled"), true);
    EXPECT_EQ(status.at("root_dir"), h.string());
    ASSERT_EQ(app.stop(), 0);

    // Every launcher run has ended with the program: one, for the real workspace's plan.
    EXPECT_EQ(readText(runs), fs::canonical(h).string() + "\n");
    const std::string session = readText(h / ".config/kessa/session.json");
    EXPECT_EQ(session.find(bogus), std::string::npos) << session;
    const Json workspaces = Json::parse(session).at("workspaces");
    ASSERT_EQ(workspaces.size(), 1u);
    EXPECT_EQ(workspaces.at(0).at("sandbox").at("rootDir"), h.string());
    for (const auto& line : auditLines(h)) EXPECT_NE(line.value("workspace_id", ""), bogus) << line.dump();
}

TEST(HeadlessSandbox, TheSessionKeepsTheDefaultListsInOrder) {
    testing_support::TempDir home;
    const std::string h = home.path().string();
    {
        ServeProcess app(KESSA_APP_HEADLESS, home.path(), {});
        ASSERT_EQ(kessa(home.path(), app.socket(), {"sandbox", "enable"}).code, 0);
        ASSERT_EQ(app.stop(), 0);
    }
    const Json session = Json::parse(kessa::base::read_file(home.path() / ".config/kessa/session.json").value());
    const Json& sandbox = session.at("workspaces").at(0).at("sandbox");
    EXPECT_EQ(sandbox.at("rootDir"), h);
    EXPECT_EQ(sandbox.at("enforcement"), "enforcing");
    EXPECT_EQ(sandbox.at("allowNetwork"), true);

    const auto list = [&](const char* key) { return sandbox.at(key).get<std::vector<std::string>>(); };
    const std::vector<std::string> readOnly{"/usr", "/bin", "/sbin", "/etc", "/opt", h,
                                            h + "/.bashrc", h + "/.bash_profile", h + "/.bash_logout",
                                            h + "/.zshrc", h + "/.zshenv", h + "/.zprofile", h + "/.profile",
                                            h + "/.gitconfig", h + "/.cargo", h + "/.rustup", h + "/.nvm",
                                            h + "/.local"};
    EXPECT_EQ(list("readOnlyPaths"), readOnly);
    const std::vector<std::string> readWrite{h, "/dev", "/tmp", "/private/tmp", h + "/.config", h + "/.cache",
                                             h + "/.claude", h + "/.claude.json", h + "/.codex"};
    EXPECT_EQ(list("readWritePaths"), readWrite);
    const auto denied = list("deniedPaths");
    // The agent's login is not among them: a confined agent reads and refreshes it.
    ASSERT_EQ(denied.size(), 27u);
    EXPECT_EQ(denied.front(), h + "/.ssh");
    EXPECT_EQ(denied[12], h + "/.m2/settings.xml");
    EXPECT_EQ(denied[24], h + "/.config/op");
    EXPECT_EQ(denied[25], h + "/Library/Keychains");
    EXPECT_EQ(denied.back(), h + "/Library/Cookies");
}

// `kessa sandbox status` shows what the launcher itself applies for the policy, as its own --plan
// says: the root's entries writable, the dot-files read-only, the keys hidden, claude's state
// folder as the agents' state and its settings a private copy. Switched off, there is no plan.
TEST(HeadlessSandbox, StatusShowsThePlanTheLauncherApplies) {
    testing_support::TempDir home;
    const fs::path h = home.path();
    fs::create_directories(h / "project");
    fs::create_directories(h / ".ssh");
    fs::create_directories(h / ".claude");
    testing_support::write_file(h / ".claude/settings.json", "{}\n");
    testing_support::write_file(h / ".claude/history.jsonl", "{}\n");
    testing_support::write_file(h / ".bashrc", "# mine\n");
    ServeProcess app(KESSA_APP_HEADLESS, h, {});
    ASSERT_EQ(kessa(h, app.socket(), {"sandbox", "enable"}).code, 0);
    Json status;
    ASSERT_TRUE(waitFor([&] {
        status = Json::parse(kessa(h, app.socket(), {"sandbox", "status"}).out);
        // Until the launcher has printed it: null, with why.
        if (status.at("plan").is_null()) {
            EXPECT_TRUE(status.contains("plan_reason")) << status.dump();
        }
        return status.at("plan").is_object();
    })) << status.dump();
    const Json& plan = status.at("plan");
    auto has = [&](const char* list, const fs::path& path) {
        const auto& paths = plan.at(list);
        return std::find(paths.begin(), paths.end(), path.string()) != paths.end();
    };
    EXPECT_TRUE(has("writable", h / "project")) << plan.dump();
    EXPECT_TRUE(has("read_only", h / ".bashrc")) << plan.dump();
    EXPECT_TRUE(has("read_only", "/usr")) << plan.dump();
    EXPECT_TRUE(has("hidden", h / ".ssh")) << plan.dump();
    EXPECT_TRUE(has("agents_state", h / ".claude/history.jsonl")) << plan.dump();
    EXPECT_TRUE(has("kept_apart", h)) << plan.dump();
    EXPECT_TRUE(has("private", h / ".cache")) << plan.dump();
    EXPECT_TRUE(has("private", "/var")) << plan.dump();
    EXPECT_FALSE(has("kept_apart", h / ".cache")) << "one way each: " << plan.dump();
    EXPECT_EQ(plan.at("network"), "shared");
    EXPECT_EQ(plan.at("exec_allowed"), Json::array());
    // The policy's own members are as they were.
    EXPECT_EQ(status.at("allow_network"), true);
    EXPECT_EQ(status.at("root_dir"), h.string());

    ASSERT_EQ(kessa(h, app.socket(), {"sandbox", "disable"}).code, 0);
    EXPECT_EQ(Json::parse(kessa(h, app.socket(), {"sandbox", "status"}).out), Json::parse(R"({"enabled":false})"));
    EXPECT_EQ(app.stop(), 0);
}

// Turns the sandbox on in a server and waits for `kessa sandbox status` to name what is missing.
Json statusOnceSandboxed(const testing_support::TempDir &home, ServeProcess &app) {
    Json status;
    if (app.socket().empty()) {
        ADD_FAILURE() << "the server gave no socket";
        return status;
    }
    EXPECT_EQ(kessa(home.path(), app.socket(), {"sandbox", "enable"}).code, 0);
    EXPECT_TRUE(waitFor([&] {
        status = Json::parse(kessa(home.path(), app.socket(), {"sandbox", "status"}).out);
        return status.contains("missing_protections");
    })) << status.dump();
    return status;
}

// Where this system cannot give a protection, `kessa sandbox status` names it: here the server
// runs where user namespaces are switched off and it may not mount (as in a container), so the
// launcher cannot hide the display and the session bus.
TEST(HeadlessSandbox, StatusNamesWhatThisSystemCannotConfine) {
    testing_support::TempDir home;
    ServeProcess app("/usr/bin/unshare", home.path(),
                     {"--user", "--map-root-user", "/bin/sh", "-c",
                      "echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --bounding-set=-all --inh-caps=-all " +
                          std::string(KESSA_APP_HEADLESS)});
    const Json status = statusOnceSandboxed(home, app);
    ASSERT_TRUE(status.contains("missing_protections")) << status.dump();
    EXPECT_EQ(status.at("enabled"), true);
    const auto missing = status.at("missing_protections").get<std::vector<std::string>>();
    ASSERT_FALSE(missing.empty());
    EXPECT_TRUE(missing.front().starts_with("nothing can be confined: no private namespaces (user namespaces are not "
                                            "available"))
        << missing.front();
    EXPECT_EQ(app.stop(), 0);
}

// Where the kernel's mount interface is refused (an older kernel, a container runtime's filter),
// `kessa sandbox status` names it as a missing protection too.
TEST(HeadlessSandbox, StatusNamesARefusedMountInterface) {
    testing_support::TempDir home;
    ServeProcess app(WITHOUT_MOUNT_INTERFACE, home.path(), {KESSA_APP_HEADLESS});
    const Json status = statusOnceSandboxed(home, app);
    ASSERT_TRUE(status.contains("missing_protections")) << status.dump();
    const auto missing = status.at("missing_protections").get<std::vector<std::string>>();
    ASSERT_FALSE(missing.empty());
    EXPECT_TRUE(missing.front().starts_with("nothing can be confined: the kernel's mount interface is refused (fsopen: "))
        << missing.front();
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace headless_test
