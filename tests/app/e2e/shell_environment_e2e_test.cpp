// kessa-app end to end: what a pane's shell is told of the desktop session. Outside the sandbox it
// inherits the application's environment (the agent's socket, a variable the user exported) but
// not what was the application's alone; a confined one beside it gets neither.
#include <map>
#include <sstream>

#include "e2e_fixture.hpp"

namespace e2e {
namespace {

class ShellEnv : public E2e {
protected:
    ShellEnv() : E2e(HomePlace::OutsideTmp) {}

    using Entries = std::map<std::string, std::string>;
    // The environments the shells started in `folder` wrote there, each by name.
    static std::vector<Entries> written(const fs::path& folder) {
        std::vector<Entries> all;
        std::error_code ec;
        for (const auto& file : fs::directory_iterator(folder, ec)) {
            if (file.path().extension() != ".env") continue;
            Entries entries;
            std::istringstream text(readText(file.path()));
            for (std::string line; std::getline(text, line);)
                if (auto eq = line.find('='); eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
            all.push_back(std::move(entries));
        }
        return all;
    }
    // Waits up to kScreenWait for a shell's environment for which `match` holds.
    static std::optional<Entries> awaitShell(const fs::path& folder, const std::function<bool(const Entries&)>& match) {
        const auto deadline = std::chrono::steady_clock::now() + kScreenWait;
        do {
            for (const auto& entries : written(folder))
                if (match(entries)) return entries;
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }
    static std::string value(const Entries& entries, const std::string& name) {
        auto found = entries.find(name);
        return found == entries.end() ? "(none)" : found->second;
    }
};

TEST_F(ShellEnv, OutsideTheSandboxTheSessionsConfinedNone) {
    const fs::path folder = home() / "ws";
    fs::create_directories(folder);
    // Each shell writes its own environment where it starts (a confined one's root is written
    // through), then is bash.
    writeProgram("dump-shell", "tr '\\0' '\\n' < /proc/$$/environ > .part.$$ && mv .part.$$ \"$(date +%s%N).$$.env\"\n"
                               "exec /bin/bash \"$@\"");
    testing_support::write_file(home() / ".config/kessa/session.json",
        R"({"activeWorkspaceId":"W","workspaces":[{"id":"W","title":"ws","cwd":")" + folder.string() +
        R"(","splitTree":{"type":"leaf","panelId":"P1","panelType":"terminal","location":")" + folder.string() + R"("}}]})");
    const std::string agent = home().string() + "/agent.sock";
    auto app = startApp({}, {},
                        {"SHELL=" + (home() / ".local/bin/dump-shell").string(), "SSH_AUTH_SOCK=" + agent,
                         "KESSA_E2E_EXPORTED=yes", "DESKTOP_STARTUP_ID=kessa-e2e_TIME0",
                         "KESSA_SANDBOX_PROFILE=(version 1)"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());

    const auto unconfined = awaitShell(folder, [](const Entries&) { return true; });
    ASSERT_TRUE(unconfined) << "the shell wrote no environment";
    EXPECT_EQ(value(*unconfined, "SSH_AUTH_SOCK"), agent);
    EXPECT_EQ(value(*unconfined, "KESSA_E2E_EXPORTED"), "yes");
    EXPECT_EQ(value(*unconfined, "TERM_PROGRAM"), "kessa");
    EXPECT_EQ(value(*unconfined, "KESSA_SOCKET_PATH"), socketPath().string());
    for (const char* own : {"DESKTOP_STARTUP_ID", "KESSA_SANDBOX_PROFILE", "KESSA_SANDBOX"})
        EXPECT_FALSE(unconfined->count(own)) << own << " is the application's own";

    // The workspace sandboxed, a new pane beside the first: its shell starts confined.
    ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);
    auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+d"));
    const auto confined = awaitShell(folder, [](const Entries& e) { return e.count("KESSA_SANDBOX") > 0; });
    ASSERT_TRUE(confined) << "no confined shell wrote its environment";
    EXPECT_EQ(value(*confined, "KESSA_SANDBOX"), "1");
    for (const char* withheld : {"SSH_AUTH_SOCK", "KESSA_E2E_EXPORTED", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        EXPECT_FALSE(confined->count(withheld)) << withheld << " reached a confined shell";
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
