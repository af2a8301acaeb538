// kessa-app end to end, keyboard only: after each change of workspace or pane, a command typed
// without clicking first runs in the pane the focus ring marks, and in no other; no pane button
// catches the keys (no screenshot is taken). And Edit's Copy, Paste and Select All chosen with
// the mouse from the menu bar act on the terminal that had the keys.
#include <regex>

#include "e2e_fixture.hpp"

namespace e2e {
namespace {

using headless_test::readText;
using testing_support::ui::pressKeys;
using testing_support::ui::Rect;
using testing_support::ui::Rgb;
using testing_support::ui::ScreenBox;
using testing_support::ui::Screenshot;
using testing_support::ui::typeKeys;

const Rgb kRing{129, 140, 248};

class Focus : public E2e {
protected:
    std::unique_ptr<ServeProcess> start() {
        fs::create_directories(tmp());
        auto env = environment();
        env.push_back("TMPDIR=" + tmp().string());
        return std::make_unique<ServeProcess>(
            KESSA_APP, home(),
            std::vector<std::string>{"--curl", (home() / ".local/bin/curl").string(), "--secret-tool",
                                     (home() / ".local/bin/no-secret-tool").string()},
            env, errorFile());
    }
    fs::path tmp() const { return artifacts() / "tmp"; }
    // New Workspace by its key, waited for on the socket.
    bool newWorkspace() {
        return pressKeys("ctrl+shift+t") && headless_test::waitFor([&] {
                   return kessa({"workspace", "list"}).out.find("\"title\": \"workspace\"") != std::string::npos;
               });
    }
    std::vector<std::string> screenshotsTaken() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(tmp()))
            if (entry.path().filename().string().find("screenshot") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }

    // Right of the sidebar, under the header and the menu bar, over the status bar.
    static Rect content(const ScreenBox& w) { return {w.x + 242, w.y + 50, w.width - 242, w.height - 50 - 30}; }
    static Rect sidebar(const ScreenBox& w) { return {w.x, w.y + 50, 238, w.height - 80}; }

    // The box the focus ring draws in the content; none with a single pane.
    static std::optional<Rect> ring(const Screenshot& shot, const Rect& area) {
        int left = area.x + area.width, top = area.y + area.height, right = -1, bottom = -1, hits = 0;
        for (int y = area.y; y < area.y + area.height; ++y)
            for (int x = area.x; x < area.x + area.width; ++x)
                if (shot.at(x, y).near(kRing, 10)) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    ++hits;
                }
        if (hits < 200) return std::nullopt;
        return Rect{left, top, right - left + 1, bottom - top + 1};
    }

    // Waits until the ring is `expected` (a box different from `moved`, or none) and the ringed
    // pane (or the whole content) shows a prompt; gives the ringed area.
    std::optional<Rect> ringedPane(const ScreenBox& w, bool ringShown, const std::optional<Rect>& before,
                                   const std::string& step) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            auto shot = Screenshot::captureScreen(artifacts() / (step + "-ring.png"));
            if (shot) {
                const auto box = ring(*shot, content(w));
                const bool moved = !before || !box || box->x != before->x || box->y != before->y ||
                                   box->width != before->width || box->height != before->height;
                if (box.has_value() == ringShown && (!ringShown || moved)) {
                    const Rect area = box ? *box : content(w);
                    const Rect text{area.x + 4, area.y + 34, area.width - 8, area.height - 38};
                    if (std::regex_search(shot->ocr(text), std::regex("[#$]"))) return area;
                }
            }
            std::this_thread::sleep_for(300ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // Types `echo mark-$((40+n))` and Return; the output "mark-N" must show in `pane` and in no
    // other part of the content (read part by part: tesseract skips short lines in a wide area).
    void echoLandsIn(const ScreenBox& w, const Rect& pane, int n, const std::string& step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(typeKeys("echo mark-$((40+" + std::to_string(n) + "))"));
        ASSERT_TRUE(pressKeys("Return"));
        const std::string marker = "mark-" + std::to_string(40 + n);
        const Rect text{pane.x + 2, pane.y + 32, pane.width - 4, pane.height - 34};
        ASSERT_TRUE(waitForText(text, marker, step)) << marker << " never shown in the ringed pane";
        const auto shot = Screenshot::captureScreen(artifacts() / (step + "-others.png"));
        ASSERT_TRUE(shot);
        const Rect c = content(w);
        const Rect others[] = {{c.x, c.y, pane.x - c.x, c.height},
                               {pane.x + pane.width, c.y, c.x + c.width - pane.x - pane.width, c.height},
                               {pane.x, c.y, pane.width, pane.y - c.y},
                               {pane.x, pane.y + pane.height, pane.width, c.y + c.height - pane.y - pane.height}};
        for (const Rect& other : others)
            if (other.width > 40 && other.height > 40) {
                EXPECT_EQ(shot->ocr(other).find(marker), std::string::npos)
                    << marker << " also at " << other.x << "," << other.y << " " << other.width << "x" << other.height;
            }
        EXPECT_EQ(screenshotsTaken(), std::vector<std::string>{});
    }
};

TEST_F(Focus, KeysFollowRing) {
    auto app = start();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const auto w = mainWindow();
    ASSERT_TRUE(w);
    std::optional<Rect> pane;

    ASSERT_TRUE(pane = ringedPane(*w, false, {}, "start"));
    echoLandsIn(*w, *pane, 1, "start");

    ASSERT_TRUE(newWorkspace());
    // The new workspace's fresh shell: the first one's output is gone from the screen.
    ASSERT_TRUE(headless_test::waitFor([&] {
        auto shot = Screenshot::captureScreen(artifacts() / "new-workspace-shown.png");
        return shot && shot->ocr(content(*w)).find("mark-41") == std::string::npos;
    }));
    ASSERT_TRUE(pane = ringedPane(*w, false, {}, "new-workspace"));
    echoLandsIn(*w, *pane, 2, "new-workspace");

    struct Step {
        std::string keys, name;
    };
    int n = 3;
    for (const auto& [keys, name] : {Step{"ctrl+shift+d", "split-right"}, Step{"ctrl+shift+e", "split-down"},
                                      Step{"ctrl+shift+bracketright", "next-pane"},
                                      Step{"ctrl+shift+bracketleft", "previous-pane"}}) {
        const auto before = name == "split-right" ? std::nullopt : pane;
        ASSERT_TRUE(pressKeys(keys)) << name;
        ASSERT_TRUE(pane = ringedPane(*w, true, before, name)) << name;
        echoLandsIn(*w, *pane, n++, name);
    }

    // Close the pane: asked first; Return takes the dialog's "Close".
    const auto beforeClose = pane;
    ASSERT_TRUE(pressKeys("ctrl+alt+shift+x"));
    ASSERT_TRUE(waitForText({0, 0, 1280, 800}, "Close this pane", "close-asked"));
    ASSERT_TRUE(pressKeys("Return"));
    ASSERT_TRUE(pane = ringedPane(*w, true, beforeClose, "pane-closed"));
    echoLandsIn(*w, *pane, 7, "pane-closed");

    EXPECT_EQ(app->stop(), 0);
}

TEST_F(Focus, AfterSwitches) {
    auto app = start();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const auto w = mainWindow();
    ASSERT_TRUE(w);
    std::optional<Rect> pane;
    ASSERT_TRUE(pane = ringedPane(*w, false, {}, "start"));
    echoLandsIn(*w, *pane, 1, "start");
    // A second workspace of two panes.
    ASSERT_TRUE(newWorkspace());
    ASSERT_TRUE(pressKeys("ctrl+shift+d"));
    ASSERT_TRUE(pane = ringedPane(*w, true, {}, "split-right"));

    // The leader, then 1: the first workspace, one pane.
    ASSERT_TRUE(pressKeys("ctrl+shift+b"));
    ASSERT_TRUE(pressKeys("1"));
    ASSERT_TRUE(waitForText(content(*w), "mark-41", "leader-switch-shown"));
    ASSERT_TRUE(pane = ringedPane(*w, false, {}, "leader-switch"));
    echoLandsIn(*w, *pane, 2, "leader-switch");

    // A click on the other workspace's row in the sidebar.
    ASSERT_TRUE(clickWord(artifacts() / "sidebar.png", sidebar(*w), "workspace"));
    ASSERT_TRUE(pane = ringedPane(*w, true, {}, "sidebar-row"));
    echoLandsIn(*w, *pane, 3, "sidebar-row");

    // The help panel, clicked into, then closed with its key.
    ASSERT_TRUE(pressKeys("F1"));
    ASSERT_TRUE(clickWord(artifacts() / "help.png", panelArea(*w), "Leader"));
    ASSERT_TRUE(pressKeys("F1"));
    ASSERT_TRUE(headless_test::waitFor([&] {
        auto shot = Screenshot::captureScreen(artifacts() / "help-closed.png");
        return shot && shot->ocr(panelArea(*w)).find("Leader") == std::string::npos;
    }));
    echoLandsIn(*w, *pane, 4, "help-closed");

    // The find bar: opened with its key, searched, closed with Escape.
    ASSERT_TRUE(pressKeys("ctrl+shift+f"));
    ASSERT_TRUE(typeKeys("mark"));
    ASSERT_TRUE(pressKeys("Escape"));
    echoLandsIn(*w, *pane, 5, "find-closed");

    EXPECT_EQ(app->stop(), 0);
}

TEST_F(Focus, EditMenu) {
    auto app = start();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const auto w = mainWindow();
    ASSERT_TRUE(w);
    const Rect menuBar{w->x, w->y, 400, 75};
    const Rect menus{w->x, w->y, 500, 400};
    auto choose = [&](const std::string& item) {
        return clickWord(artifacts() / "menu-bar.png", menuBar, "Edit") &&
               clickWord(artifacts() / ("menu-" + item + ".png"), menus, item);
    };
    ASSERT_TRUE(ringedPane(*w, false, {}, "prompt"));
    ASSERT_TRUE(typeKeys("echo copy-$((6*7))"));
    ASSERT_TRUE(pressKeys("Return"));

    // The output word selected with a double click, copied and pasted through the menu.
    const auto word = findWord(artifacts() / "copy-shown.png", content(*w), isWord("copy-42"), true);
    ASSERT_TRUE(word);
    const int x = word->box.x + word->box.width / 2, y = word->box.y + word->box.height / 2;
    const auto doubleClick = kessa::base::run_process({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                                                       "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(doubleClick.ok() && doubleClick.value().success());
    ASSERT_TRUE(choose("Copy"));
    ASSERT_TRUE(typeKeys("echo pasted-"));
    ASSERT_TRUE(choose("Paste"));
    ASSERT_TRUE(pressKeys("Return"));
    EXPECT_TRUE(waitForText(content(*w), "pasted-copy-42", "pasted"));

    // Select All, Copy, then the clipboard pasted into a file.
    ASSERT_TRUE(choose("Select"));
    ASSERT_TRUE(choose("Copy"));
    ASSERT_TRUE(typeKeys("cat > ~/all.txt"));
    ASSERT_TRUE(pressKeys("Return"));
    ASSERT_TRUE(pressKeys("ctrl+shift+v"));
    ASSERT_TRUE(pressKeys("Return"));
    ASSERT_TRUE(pressKeys("ctrl+d"));
    ASSERT_TRUE(headless_test::waitFor([&] { return readText(home() / "all.txt").find("pasted-copy-42") != std::string::npos; }))
        << readText(home() / "all.txt");
    const std::string all = readText(home() / "all.txt");
    EXPECT_NE(all.find("echo copy-$((6*7))"), std::string::npos) << all;
    EXPECT_EQ(screenshotsTaken(), std::vector<std::string>{});
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
