// kessa-app end to end through its sandbox and notification panels: a workspace sandboxed from
// the client, made strict in the panel and restarted, whose new shell runs confined; a split
// workspace with a page restarted in place from the panel; and a queued task's notification
// listed, marked read and cleared.
#include "e2e_fixture.hpp"
#include "kessa/base/json.hpp"
#include "launcher_check.hpp"
#include "page_server.hpp"
#include "temp_home.hpp"

namespace e2e {
namespace {

using testing_support::ui::Rect;

// The accent blue of the unread dot, as drawn.
const testing_support::ui::Rgb kAccentBlue = testing_support::ui::rgb255(0.506, 0.549, 0.973);

// Short names: the socket lives under the test's folder, and a socket path has at most 107 bytes.
class Panel : public E2e {
protected:
    // The workspaces' ids as the client lists them.
    std::vector<std::string> workspaceIds() {
        std::vector<std::string> ids;
        const auto list = kessa::base::json::Json::parse(kessa({"workspace", "list"}).out, nullptr, false);
        if (list.is_object() && list.contains("workspaces"))
            for (const auto& w : list["workspaces"]) ids.push_back(w.value("id", ""));
        return ids;
    }
    // Answers the question "Sandbox settings changed" with its "Restart": the button is the lower
    // one, as "Restart" also begins the question's text, and left of the panel, whose notice of
    // running shells not under the policy offers a "Restart" of its own.
    bool answerRestart(const Rect& panel) {
        const Rect screen{0, 0, 1280, 800};
        if (!waitForText(screen, "Sandbox settings changed", "restart-asked")) return false;
        const auto restart =
            findWord(artifacts() / "restart-click.png", Rect{0, 0, panel.x, screen.height}, isWord("Restart"), true);
        return restart && testing_support::ui::clickScreen(restart->box.x + restart->box.width / 2,
                                                           restart->box.y + restart->box.height / 2);
    }
    // How many pixels of `area` of a new screenshot `name`.png lie near `color`.
    int pixelsNear(const Rect& area, const testing_support::ui::Rgb& color, const std::string& name) {
        auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / (name + ".png"));
        if (!shot) return -1;
        return area.width * area.height - shot->countOther(area, color, 40);
    }
};

TEST_F(Panel, Sandbox) {
    writeProgram("claude", "[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\ncat > /dev/null");
    testing_support::write_file(home() / ".ssh/id_test", "not for the agent\n");
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    const auto before = workspaceIds();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);

    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+s"));
    const auto enabled = findWord(artifacts() / "sandbox-panel.png", panel, isWord("Enabled:"));
    ASSERT_TRUE(enabled);
    // The switch right of "Enabled:" is on: its track is filled with the theme's highlight blue.
    const Rect track{enabled->box.x + enabled->box.width + 6, enabled->box.y - 6, 60, enabled->box.height + 12};
    EXPECT_GT(pixelsNear(track, testing_support::ui::rgb255(0.208, 0.518, 0.894), "sandbox-switch"), 100);
    const auto readOnly = findWord(artifacts() / "sandbox-lists.png", panel, isWord("Read-Only"));
    const auto readWrite = findWord(artifacts() / "sandbox-lists.png", panel, isWord("Read-Write"));
    const auto usr = findWord(artifacts() / "sandbox-lists.png", panel, isWord("/usr"));
    ASSERT_TRUE(readOnly && readWrite && usr);
    EXPECT_GT(usr->box.y, readOnly->box.y);
    EXPECT_LT(usr->box.y, readWrite->box.y) << "under \"Read-Only Paths\"";

    // The level as a person picks it: the drop-down's word, then "Strict" in its list.
    ASSERT_TRUE(clickWord(artifacts() / "level-open.png", panel, "Enforcing"));
    const Rect screen{0, 0, 1280, 800};
    ASSERT_TRUE(clickWord(artifacts() / "level-strict.png", screen, "Strict"));
    ASSERT_TRUE(answerRestart(panel));
    // The same workspace, its shell started again, confined.
    ASSERT_TRUE(sandboxShellsRead("enabled 1 1 in force"));
    EXPECT_EQ(workspaceIds(), before);
    const Ran status = kessa({"sandbox", "status"});
    EXPECT_NE(status.out.find("\"enforcement\": \"strict\""), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"enabled\": true"), std::string::npos) << status.out;

    // The panel leaves the terminal's top lines to the new shell's prompt. The file is named from
    // HOME so that cat's complaint fits on one line however deep the checkout lies.
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+s"));
    ASSERT_TRUE(typeCommand(*window, "echo sandbox=$KESSA_SANDBOX; cd; cat .ssh/id_test"));
    const auto launcher = fs::path(KESSA_APP).parent_path() / "kessa-sandbox-exec";
    EXPECT_EQ(readAll(terminalArea(*window), {"sandbox=1", testing_support::deniedFolderError(launcher.string())},
                      "confined-shell", 30s),
              std::vector<std::string>{});
    EXPECT_EQ(app->stop(), 0);
}

// Switching the sandbox on and answering "Cancel" keeps the running shell unconfined: the panel,
// the sidebar and the client must not say otherwise.
TEST_F(Panel, SandboxCancel) {
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    const Rect screen{0, 0, 1280, 800};
    const auto blue = testing_support::ui::rgb255(0.208, 0.518, 0.894);
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+s"));
    const auto enabled = findWord(artifacts() / "sandbox-off.png", panel, isWord("Enabled:"));
    ASSERT_TRUE(enabled);
    const Rect track{enabled->box.x + enabled->box.width + 6, enabled->box.y - 6, 60, enabled->box.height + 12};
    EXPECT_EQ(pixelsNear(track, blue, "switch-off"), 0);

    ASSERT_TRUE(testing_support::ui::clickScreen(track.x + 20, track.y + track.height / 2));
    ASSERT_TRUE(waitForText(screen, "Sandbox settings changed", "cancel-asked"));
    EXPECT_GT(pixelsNear(track, blue, "switch-on-while-asked"), 100);
    ASSERT_TRUE(clickWord(artifacts() / "cancel-click.png", screen, "Cancel"));

    ASSERT_TRUE(headless_test::waitFor([&] { return pixelsNear(track, blue, "switch-after-cancel") == 0; }));
    const Ran status = kessa({"sandbox", "status"});
    EXPECT_NE(status.out.find("\"enabled\": false"), std::string::npos) << status.out;
    // The workspace's row carries no sandbox badge.
    const Rect sidebar{window->x, window->y + 30, 230, 120};
    auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "sidebar-after-cancel.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->ocr(sidebar).find("sandbox"), std::string::npos) << shot->ocr(sidebar);
    EXPECT_EQ(app->stop(), 0);
}

// The attack of a confined shell on its own desktop, tried first from an unconfined one: the X
// server the window is on (typing into it would run commands unconfined), the application's
// actions on the session bus, and a signal to the application itself. The confined shell is the
// restored workspace's, whose sandbox the client switched on before the restart.
TEST_F(Panel, SandboxBoundary) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display);
    const std::string bus = ownBusAddress();
    // Printed words that the typed line does not hold, so that the OCR reads only what ran.
    const std::string attack = std::string("clear; a=REA; b=REF; ") +
        "xdpyinfo -display " + display + " >/dev/null 2>&1 && echo ${a}CHED-X || echo ${b}USED-X; "
        "DBUS_SESSION_BUS_ADDRESS='" + bus + "' gdbus call --session --dest com.kessa.app --object-path /com/kessa/app "
        "--method org.gtk.Actions.List >/dev/null 2>&1 && echo ${a}CHED-BUS || echo ${b}USED-BUS; "
        // The application, found up the shell's ancestry; a confined shell's ancestry ends inside
        // its own processes.
        "p=$PPID; while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm 2>/dev/null)\" != kessa-app ]; do "
        "p=$(cut -d' ' -f4 /proc/$p/stat 2>/dev/null || echo 0); done; "
        "[ \"$p\" -gt 1 ] && kill -0 $p 2>/dev/null && echo ${a}CHED-APP || echo ${b}USED-APP";
    for (bool confined : {false, true}) {
        SCOPED_TRACE(confined ? "confined" : "unconfined");
        auto app = startAppOnBus();
        ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
        auto window = mainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(typeCommand(*window, attack));
        const std::string word = confined ? "REFUSED-" : "REACHED-";
        EXPECT_EQ(readAll(terminalArea(*window), {word + "X", word + "BUS", word + "APP"},
                          confined ? "confined-attack" : "unconfined-attack", 30s),
                  std::vector<std::string>{});
        if (!confined) {
            ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);
        }
        EXPECT_EQ(app->stop(), 0);
    }
}

// A policy reaches only shells started after it. `kessa sandbox enable` beside a running
// unconfined shell: the client's status, the sidebar's badge and the panel say so until "Restart";
// `kessa sandbox disable` beside a confined one the same.
TEST_F(Panel, SandboxRunningShells) {
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    const Rect sidebar{window->x, window->y + 30, 230, 120};
    ASSERT_TRUE(sandboxShellsRead("disabled 1 0 in force"));

    ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);
    EXPECT_TRUE(sandboxShellsRead("enabled 1 0 restart"));
    EXPECT_TRUE(waitForText(sidebar, "sandbox: restart", "badge-restart"));
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+s"));
    EXPECT_EQ(readAll(panel, {"Running shells not confined", "the sandbox applies"}, "notice", 30s),
              std::vector<std::string>{});
    ASSERT_TRUE(clickWord(artifacts() / "notice-restart.png", panel, "Restart"));
    ASSERT_TRUE(answerRestart(panel));
    EXPECT_TRUE(sandboxShellsRead("enabled 1 1 in force"));
    std::string sidebarText, panelText;
    EXPECT_TRUE(headless_test::waitFor([&] {
        auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "badge-in-force.png");
        sidebarText = shot ? shot->ocr(sidebar) : "";
        panelText = shot ? shot->ocr(panel) : "";
        return sidebarText.find("default") != std::string::npos && sidebarText.find("restart") == std::string::npos &&
               panelText.find("Enabled") != std::string::npos && panelText.find("Running shells") == std::string::npos;
    })) << sidebarText << panelText;

    ASSERT_EQ(kessa({"sandbox", "disable"}).code, 0);
    EXPECT_TRUE(sandboxShellsRead("disabled 1 1 restart"));
    EXPECT_TRUE(waitForText(sidebar, "sandbox off: restart", "badge-still-confined"));
    EXPECT_EQ(readAll(panel, {"Running shells still confined", "they stay so"}, "notice-still-confined", 30s),
              std::vector<std::string>{});
    EXPECT_EQ(app->stop(), 0);
}

// Closing a sandboxed workspace and reopening it from "Recently closed" by a click: it comes back
// under the same policy, with its badge. An entry of an older session file, which recorded no
// policy, comes back unconfined and its terminal says so.
TEST_F(Panel, SandboxReopened) {
    const std::string h = home().string();
    fs::create_directories(home() / "boxed");
    auto leaf = [](const std::string& panel, const std::string& folder) {
        return R"({"type":"leaf","panelId":")" + panel + R"(","panelType":"terminal","location":")" + folder + R"("})";
    };
    testing_support::write_file(home() / ".config/kessa/session.json",
        R"({"activeWorkspaceId":"B","workspaces":[)"
        R"({"id":"P","title":"plain","cwd":")" + h + R"(","splitTree":)" + leaf("P1", h) + "},"
        R"({"id":"B","title":"boxed","cwd":")" + h + R"(/boxed","splitTree":)" + leaf("B1", h + "/boxed") +
        R"(,"sandbox":{"enabled":true,"rootDir":")" + h + R"(/boxed","enforcement":"strict","allowNetwork":false}}],)"
        R"("closedWorkspaces":[{"id":"L","title":"legacy","cwd":")" + h + R"(","closedAt":"2026-01-01T00:00:00Z"}]})");
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect screen{0, 0, 1280, 800};
    const Rect rows{window->x, window->y + 80, 240, 200};  // the rows, below the header
    const Rect history{window->x, window->y + window->height / 2, 230, window->height / 2 - 30};
    auto status = [&] { return kessa({"sandbox", "status"}).out; };
    // The sidebar's small amber "sandbox" badge right of a workspace's title: how many of its
    // pixels a new screenshot shows, -1 without the title.
    const auto amber = testing_support::ui::rgb255(0.984, 0.749, 0.141);
    auto badgePixels = [&](const std::string& title, const std::string& name) {
        const auto word = findWord(artifacts() / (name + ".png"), rows,
                                   [&](const std::string& text) { return text.rfind(title, 0) == 0; });
        if (!word) return -1;
        const Rect right{word->box.x + word->box.width + 2, word->box.y - 3, 60, word->box.height + 6};
        return pixelsNear(right, amber, name + "-badge");
    };
    ASSERT_NE(status().find("\"enforcement\": \"strict\""), std::string::npos) << status();
    ASSERT_GT(badgePixels("boxed", "badge-before"), 3);
    EXPECT_EQ(badgePixels("plain", "no-badge"), 0);

    // Closed with the keys, confirmed in the question.
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+alt+shift+w"));
    ASSERT_TRUE(waitForText(screen, "This will close all panes", "close-asked"));
    // The button, below the question's own "Close".
    const auto close = findWord(artifacts() / "close-click.png", screen, isWord("Close"), true);
    ASSERT_TRUE(close);
    ASSERT_TRUE(testing_support::ui::clickScreen(close->box.x + close->box.width / 2, close->box.y + close->box.height / 2));
    ASSERT_TRUE(headless_test::waitFor([&] { return status().find("\"enabled\": false") != std::string::npos; }))
        << status();
    std::string read;
    ASSERT_TRUE(headless_test::waitFor([&] {
        auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "closed.png");
        read = shot ? shot->ocr(rows) : "";
        return read.find("plain") != std::string::npos && read.find("boxed") == std::string::npos;
    })) << read;

    const auto boxed = findWord(artifacts() / "history.png", history, isWord("boxed"));
    ASSERT_TRUE(boxed) << "no \"boxed\" under \"Recently closed\"";
    ASSERT_TRUE(testing_support::ui::clickScreen(boxed->box.x + boxed->box.width / 2, boxed->box.y + boxed->box.height / 2));
    EXPECT_TRUE(headless_test::waitFor([&] {
        const std::string now = status();
        return now.find("\"enabled\": true") != std::string::npos &&
               now.find("\"enforcement\": \"strict\"") != std::string::npos;
    })) << status();
    EXPECT_TRUE(headless_test::waitFor([&] { return badgePixels("boxed", "badge-reopened") > 3; }));

    const auto legacy = findWord(artifacts() / "history-legacy.png", history, isWord("legacy"));
    ASSERT_TRUE(legacy) << "no \"legacy\" under \"Recently closed\"";
    ASSERT_TRUE(testing_support::ui::clickScreen(legacy->box.x + legacy->box.width / 2, legacy->box.y + legacy->box.height / 2));
    EXPECT_TRUE(headless_test::waitFor([&] { return status().find("\"enabled\": false") != std::string::npos; }))
        << status();
    EXPECT_TRUE(waitForText(terminalArea(*window), "reopened unconfined", "legacy-notice"));
    EXPECT_EQ(badgePixels("legacy", "legacy-no-badge"), 0);
    EXPECT_EQ(app->stop(), 0);
}

// "Restart" in the panel restarts the workspace's shells in place: a workspace of two terminals
// and a page, switched to sandboxed from the client, keeps its id, its panes and the page shown;
// both shells run confined afterwards, and nothing is listed under "Recently closed".
TEST_F(Panel, SandboxRestartInPlace) {
    testing_support::PageServer pages;
    ASSERT_TRUE(pages.running());
    // A terminal beside a page, as a saved session brings it.
    fs::create_directories(home() / ".config/kessa");
    std::ofstream(home() / ".config/kessa/session.json")
        << R"({"activeWorkspaceId":"W1","workspaces":[{"id":"W1","title":"split","cwd":")" << home().string()
        << R"(","splitTree":{"type":"split","orientation":"horizontal","first":)"
        << R"({"type":"leaf","panelId":"T1","panelType":"terminal","location":")" << home().string() << R"("},)"
        << R"("second":{"type":"leaf","panelId":"P1","panelType":"browser","location":")" << pages.url("/color/20c040")
        << R"("}},"panelCwds":{"P1":")" << pages.url("/color/20c040") << R"("}}]})";
    auto app = startAppOnBus();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    // The page's green, right of the terminals and left of the panel once it is shown.
    const auto green = testing_support::ui::rgb255(0x20 / 255.0, 0xc0 / 255.0, 0x40 / 255.0);
    const Rect pageArea{window->x + 250, window->y + 120, panel.x - window->x - 250, window->height - 200};
    const auto pageShown = [&](const std::string& name) {
        return headless_test::waitFor([&] { return pixelsNear(pageArea, green, name) > pageArea.width * pageArea.height / 8; });
    };
    ASSERT_TRUE(pageShown("page"));

    // The user splits the terminal: two shells, unconfined.
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + 400, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+d"));
    ASSERT_TRUE(sandboxShellsRead("disabled 2 0 in force"));
    ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);
    ASSERT_TRUE(sandboxShellsRead("enabled 2 0 restart"));

    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+s"));
    ASSERT_TRUE(clickWord(artifacts() / "notice-restart.png", panel, "Restart"));
    ASSERT_TRUE(answerRestart(panel));
    EXPECT_TRUE(sandboxShellsRead("enabled 2 2 in force")) << "both shells started again, confined";
    EXPECT_EQ(workspaceIds(), std::vector<std::string>{"W1"}) << "the same workspace";
    EXPECT_TRUE(pageShown("restarted")) << "the page stays";
    const Rect sidebar{window->x, window->y + 30, 230, window->height - 60};
    auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "sidebar-after-restart.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->ocr(sidebar).find("Recently"), std::string::npos) << shot->ocr(sidebar);

    EXPECT_EQ(app->stop(), 0);
    // The saved layout: the same workspace and panels, the page's among them; no history entry.
    const auto saved = kessa::base::json::Json::parse(readText(home() / ".config/kessa/session.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    ASSERT_EQ(saved["workspaces"].size(), 1u);
    const auto& workspace = saved["workspaces"][0];
    EXPECT_EQ(workspace.value("id", ""), "W1");
    const auto tree = workspace["splitTree"].dump();
    for (const char* panelId : {"\"T1\"", "\"P1\"", "\"browser\""}) EXPECT_NE(tree.find(panelId), std::string::npos) << tree;
    std::size_t terminals = 0;
    for (std::size_t at = 0; (at = tree.find("\"terminal\"", at)) != std::string::npos; ++at) ++terminals;
    EXPECT_EQ(terminals, 2u) << tree;
    EXPECT_TRUE(!saved.contains("closedWorkspaces") || saved["closedWorkspaces"].empty()) << saved.dump();
}

TEST_F(Panel, Notices) {
    writeProgram("claude", "[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\ncat > /dev/null\necho done");
    auto app = startApp({"--tick-ms", "200"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    testing_support::write_file(home() / "task.md", "Say hello");
    ASSERT_EQ(kessa({"queue", "submit", (home() / "task.md").string()}).code, 0);
    const fs::path history = home() / ".config/kessa/queue_history.json";
    ASSERT_TRUE(headless_test::waitFor([&] { return readText(history).find("\"completed\"") != std::string::npos; }))
        << readText(history) << readText(errorFile());

    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+i"));
    ASSERT_TRUE(waitForText(panel, "Notifications", "notifications-panel"));
    // The title is bold system text: ordinary letters for the OCR.
    const auto title = findWord(artifacts() / "notification-row.png", panel, isWord("completed"));
    ASSERT_TRUE(title);
    // The dot sits left of the title, in the row's first 16 pixels.
    const Rect dot{panel.x, title->box.y - 6, 16, title->box.height + 12};
    EXPECT_GT(pixelsNear(dot, kAccentBlue, "notification-unread"), 20);

    ASSERT_TRUE(clickWord(artifacts() / "mark-read-click.png", panel, "Mark"));
    EXPECT_TRUE(headless_test::waitFor([&] { return pixelsNear(dot, kAccentBlue, "notification-read") == 0; }));
    EXPECT_TRUE(waitForText(panel, "completed", "notification-still-listed"));

    ASSERT_TRUE(clickWord(artifacts() / "clear-click.png", panel, "Clear"));
    EXPECT_TRUE(waitForText(panel, "No notifications", "notifications-cleared"));
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
