// kessa-app end to end when its display ends first (a logout that ends the X server before the
// application, a killed server): a sandbox switched on a second before is in the session file,
// and the next start has it on.
#include <fstream>

#include "e2e_fixture.hpp"

namespace e2e {
namespace {

// An X server of the scenario's own, to end under the application.
class OwnXvfb {
public:
    OwnXvfb() {
        auto started = kessa::base::spawn_process(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
        if (!started.ok()) return;
        child_ = std::move(started.value());
        std::string line;
        char c;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::read(child_.output.get(), &c, 1);
            if (n == 1) line += c;
            else if (n == 0) break;
            else std::this_thread::sleep_for(5ms);
        }
        if (line.find('\n') != std::string::npos) display_ = ":" + line.substr(0, line.find('\n'));
    }
    ~OwnXvfb() { kill(); }
    const std::string& display() const { return display_; }
    void kill() {
        if (child_.pid <= 0) return;
        ::kill(child_.pid, SIGKILL);
        ::waitpid(child_.pid, nullptr, 0);
        child_.pid = -1;
    }

private:
    kessa::base::ChildProcess child_;
    std::string display_;
};

// Whether process `pid` has ended (a child not yet waited for lingers as a zombie).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(E2e, DisplayEndingFirstLosesNoSandboxSwitch) {
    OwnXvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    auto app = startApp({}, {}, {"DISPLAY=" + xvfb.display()});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);
    // The display ends a second later, long before the next timed save.
    std::this_thread::sleep_for(1s);
    xvfb.kill();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ended(app->pid()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ended(app->pid())) << "kessa-app still runs a minute after its display ended";
    app->wait();

    const auto saved = kessa::base::json::Json::parse(readText(home() / ".config/kessa/session.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object() && saved.contains("workspaces") && saved["workspaces"].size() == 1) << saved.dump();
    const auto& workspace = saved["workspaces"][0];
    ASSERT_TRUE(workspace.contains("sandbox")) << workspace.dump();
    EXPECT_TRUE(workspace["sandbox"].value("enabled", false)) << workspace.dump();

    // The next start, on the scenario's lasting display, has it on.
    auto again = startApp();
    ASSERT_EQ(again->socket(), socketPath().string()) << readText(errorFile());
    EXPECT_NE(kessa({"sandbox", "status"}).out.find("\"enabled\": true"), std::string::npos)
        << kessa({"sandbox", "status"}).out;
    EXPECT_EQ(again->stop(), 0);
}

}  // namespace
}  // namespace e2e
