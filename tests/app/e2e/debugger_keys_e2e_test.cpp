// kessa-app end to end: GTK's interactive debugger chords (Ctrl+Shift+I and Ctrl+Shift+D, Notifications and
// Split Right here) pressed while one of the application's dialogs has the keys open nothing: no
// debugger, no question whether to use it, no new X connection; and do nothing behind the dialog.
#include <regex>
#include <set>
#include <sstream>

#include "e2e_fixture.hpp"

namespace e2e {
namespace {

using headless_test::readText;
using testing_support::ui::pressKeys;
using testing_support::ui::Rect;

std::string run(const std::vector<std::string>& command) {
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    auto ran = kessa::base::run_process(command, options);
    return ran.ok() && ran.value().success() ? ran.value().out : std::string();
}

// What the X server holds: the windows shown now, and the clients that own any window at all. A
// window's id carries its client's resource base in the bits above the resource mask (21 bits
// for the 256 clients an X server takes by default).
struct XState {
    std::set<std::string> shown;
    std::set<unsigned long> clients;
};

XState xState() {
    XState state;
    std::istringstream ids(run({"xdotool", "search", "--onlyvisible", "--name", ""}));
    for (std::string id; std::getline(ids, id);)
        if (!id.empty()) state.shown.insert(id);
    const std::string tree = run({"xwininfo", "-root", "-tree"});
    const std::regex window(R"(^\s+(0x[0-9a-f]+) )");
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, window)) state.clients.insert(std::stoul(m[1], nullptr, 16) >> 21);
    }
    return state;
}

// The names of the windows shown in `after` and not in `before`, for a failure's message.
std::string newWindows(const XState& before, const XState& after) {
    std::string names;
    for (const auto& id : after.shown)
        if (!before.shown.contains(id)) {
            std::string name = run({"xdotool", "getwindowname", id});
            names += id + " \"" + name.substr(0, name.find('\n')) + "\" ";
        }
    return names;
}

class DebuggerKeys : public E2e {
protected:
    int runningShells() {
        const auto reply = kessa::base::json::Json::parse(kessa({"sandbox", "status"}).out, nullptr, false);
        return reply.is_object() ? reply.value("running_shells", -1) : -1;
    }
};

TEST_F(DebuggerKeys, OpenNothingInDialogs) {
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(typeCommand(*window, "clear"));
    ASSERT_EQ(runningShells(), 1);
    const Rect screen{0, 0, 1280, 800};
    const Rect menuBar{window->x, window->y, 400, 75};

    struct Dialog {
        const char* name;
        std::function<bool()> open;
    };
    const Dialog dialogs[] = {
        {"close question",
         [&] { return pressKeys("ctrl+alt+shift+x") && waitForText(screen, "Close this pane", "close-question"); }},
        {"rename", [&] { return pressKeys("ctrl+shift+r") && waitForText(screen, "Rename Workspace", "rename"); }},
        {"about",
         [&] {
             // The menu's "kessa", below the window title's.
             const auto menu = findWord(artifacts() / "menu-bar.png", menuBar, isWord("kessa"), true);
             return menu &&
                    testing_support::ui::clickScreen(menu->box.x + menu->box.width / 2,
                                                     menu->box.y + menu->box.height / 2) &&
                    clickWord(artifacts() / "menu-about.png", {window->x, window->y, 500, 300}, "About") &&
                    testing_support::ui::findWindow("About kessa", kScreenWait).has_value();
         }},
    };
    for (const Dialog& dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        // The pointer rests in the terminal, where no tooltip opens.
        ASSERT_TRUE(testing_support::ui::movePointerOnScreen(window->x + window->width / 2, window->y + window->height / 2));
        const XState before = xState();
        ASSERT_FALSE(before.shown.empty());
        ASSERT_TRUE(dialog.open());
        ASSERT_TRUE(pressKeys("ctrl+shift+i"));
        ASSERT_TRUE(pressKeys("ctrl+shift+d"));
        // Escape, taken after the chords, closes the dialog: then the screen shows what it did
        // before, and nothing the chords opened.
        ASSERT_TRUE(pressKeys("Escape"));
        XState after;
        EXPECT_TRUE(headless_test::waitFor([&] {
            after = xState();
            return after.shown == before.shown;
        })) << "windows shown: " << newWindows(before, after);
        EXPECT_EQ(after.clients, before.clients) << "a new X client";
        EXPECT_EQ(runningShells(), 1) << "a split behind the dialog";
    }
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
