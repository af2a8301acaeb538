// The widget-test harness itself: a real window in a real X server, input through xdotool with
// no window manager, and the clear failure when there is no X server at all.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include "kessa/base/process.hpp"
#include "temp_home.hpp"
#include "ui/screenshot.hpp"
#include "ui/x_input.hpp"
#include "views_test.hpp"

extern char** environ;

namespace {

using namespace testing_support::ui;
namespace KessaTheme = kessa::app::views::KessaTheme;

class Harness : public ViewsTest {};

TEST_F(Harness, OpensAWindowAndTakesClicksAndKeys) {
    Gtk::Window window;
    window.set_default_size(320, 120);
    window.add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::sidebarBackground)));
    Gtk::Box box(Gtk::Orientation::VERTICAL, 8);
    Gtk::Button button("Press");
    Gtk::Entry entry;
    box.append(button);
    box.append(entry);
    window.set_child(box);
    int clicks = 0;
    button.signal_clicked().connect([&] { ++clicks; });
    ASSERT_TRUE(show(window));

    const auto shot = Screenshot::capture(window, artifacts() / "window.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), window.get_width());
    // The bottom strip below the entry is the window's own background.
    const Rgb background = rgb255(0.95, 0.95, 0.96);
    EXPECT_TRUE(shot->all({0, shot->height() - 10, shot->width(), 10}, background, 2)) << shot->at(2, shot->height() - 2);
    // The button draws something.
    const auto b = button.get_allocation();
    EXPECT_GT(shot->countOther({b.get_x(), b.get_y(), b.get_width(), b.get_height()}, background), 50);

    double bx = 0, by = 0;
    ASSERT_TRUE(button.translate_coordinates(window, b.get_width() / 2.0, b.get_height() / 2.0, bx, by));
    ASSERT_TRUE(click(window, static_cast<int>(bx), static_cast<int>(by)));
    EXPECT_TRUE(runUntil([&] { return clicks == 1; })) << "the click did not reach the button";

    entry.grab_focus();
    ASSERT_TRUE(typeText(window, "kessa"));
    EXPECT_TRUE(runUntil([&] { return entry.get_text() == "kessa"; })) << "typed: " << entry.get_text();
}

// Runs one test of this program in a child with the given environment changes.
kessa::base::ProcessResult runSelf(const std::string& filter, const std::map<std::string, std::string>& set,
                                   const std::vector<std::string>& unset) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (set.count(name) || std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    kessa::base::ProcessOptions options;
    options.env = env;
    options.timeout = std::chrono::seconds(90);
    auto result = kessa::base::run_process({self, "--gtest_filter=" + filter}, options);
    EXPECT_TRUE(result.ok());
    return result.ok() ? result.value() : kessa::base::ProcessResult{};
}

struct DisplayCase {
    const char* name;
    std::map<std::string, std::string> set;
    bool passes;
    const char* says;  // in the output when it fails
};

TEST(XDisplay, TheTestFindsAnXServerOrFailsSayingWhy) {
    testing_support::TempDir emptyFolder;
    // A pool of one server, started by the script ctest runs, and a folder with the tools the
    // harness needs but no xvfb-run: only the pool can give the child a server.
    testing_support::TempDir work;
    const auto pool = work.path() / "pool";
    ASSERT_TRUE(kessa::base::run_process({KESSA_XSERVERS_SCRIPT, "start", pool.string(), "1"}, {}).value().success());
    const auto tools = work.path() / "tools";
    std::filesystem::create_directories(tools);
    for (const char* tool : {"xdotool", "import"}) std::filesystem::create_symlink("/usr/bin/" + std::string(tool), tools / tool);
    // A pool whose one server is gone.
    const auto gone = work.path() / "gone";
    std::filesystem::create_directories(gone);
    testing_support::write_file(gone / "0.number", "4242\n");

    const DisplayCase cases[] = {
        {"no DISPLAY: runs under xvfb-run", {}, true, ""},
        {"no DISPLAY, no xvfb-run", {{"PATH", emptyFolder.path().string()}}, false, kNoDisplayMessage},
        {"a DISPLAY nobody serves", {{"DISPLAY", ":4242"}}, false, "gtk_init_check() failed on DISPLAY=:4242"},
        {"a server of the pool", {{"KESSA_XSERVERS", pool.string()}, {"PATH", tools.string()}}, true, ""},
        {"a pool whose server is gone: runs under xvfb-run", {{"KESSA_XSERVERS", gone.string()}}, true, ""},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runSelf("Harness.OpensAWindowAndTakesClicksAndKeys", c.set,
                                    {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "KESSA_UI_TEST_UNDER_XVFB", "KESSA_XSERVERS"});
        const bool passed = result.out.find("[  PASSED  ] 1 test") != std::string::npos;
        EXPECT_EQ(passed, c.passes) << result.out << result.err;
        EXPECT_EQ(result.exit_code == 0, c.passes);
        if (!c.passes) {
            EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
        }
    }

    // A server another test holds is not taken: with no other, the child finds none.
    {
        SCOPED_TRACE("the pool's server held by another test");
        const int lock = ::open((pool / "0.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        const auto result = runSelf("Harness.OpensAWindowAndTakesClicksAndKeys",
                                    {{"KESSA_XSERVERS", pool.string()}, {"PATH", tools.string()}},
                                    {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "KESSA_UI_TEST_UNDER_XVFB"});
        ::close(lock);
        EXPECT_NE(result.out.find(kNoDisplayMessage), std::string::npos) << result.out << result.err;
    }
    EXPECT_TRUE(kessa::base::run_process({KESSA_XSERVERS_SCRIPT, "stop", pool.string()}, {}).value().success());
    EXPECT_FALSE(std::filesystem::exists(pool));
}

}  // namespace
