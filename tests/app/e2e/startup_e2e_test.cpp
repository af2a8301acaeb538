// kessa-app's start-up chores end to end: the installed program (prefix, desktop entry, icons,
// the client link offer), the agent-command probe, the configuration-file poll and what a start
// writes on standard error.
#include <unistd.h>

#include <csignal>

#include <gdkmm/pixbuf.h>

#include "e2e_fixture.hpp"
#include "fake_agent.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/proc.hpp"
#include "temp_home.hpp"

namespace e2e {
namespace {

using testing_support::ui::Rect;

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

Ran run(const std::vector<std::string>& argv, std::chrono::seconds limit = 120s) {
    kessa::base::ProcessOptions options;
    options.timeout = limit;  // a bound for a hang, not a speed check
    auto ran = kessa::base::run_process(argv, options);
    if (!ran) return {-1, "", ran.error()};
    return {ran->exit_code, ran->out, ran->err};
}

// The value of `key=` in a desktop entry.
std::string desktopValue(const std::string& entry, const std::string& key) {
    const auto at = entry.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const auto start = at + key.size() + 2;
    return entry.substr(start, entry.find('\n', start) - start);
}

// What xprop reports of the property on the visible window named `name`.
std::string windowProperty(const std::string& name, const std::string& property) {
    const Ran found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"});
    return run({"xprop", "-id", found.out.substr(0, found.out.find('\n')), property}).out;
}

// The WM_CLASS class: xprop writes WM_CLASS(STRING) = "instance", "class".
std::string windowClass(const std::string& name) {
    const std::string prop = windowProperty(name, "WM_CLASS");
    const auto last = prop.rfind('"');
    const auto first = last == std::string::npos ? last : prop.rfind('"', last - 1);
    return first == std::string::npos ? "" : prop.substr(first + 1, last - first - 1);
}

TEST_F(E2e, InstalledProgram) {
    const fs::path prefix = artifacts() / "prefix";
    fs::remove_all(prefix);
    const Ran installed = run({"cmake", "--install", KESSA_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    for (const char* file : {"bin/kessa", "bin/kessa-app", "bin/kessa-sandbox-exec", "bin/kessa-task-reaper", "bin/kessa-browser-check",
                             "lib/libkessa_bridge.so"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    EXPECT_TRUE(fs::is_directory(prefix / "share/kessa/fonts"));

    const fs::path desktop = prefix / "share/applications/com.kessa.app.desktop";
    const Ran valid = run({"desktop-file-validate", desktop.string()});
    EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    const std::string entry = readText(desktop);
    EXPECT_EQ(desktopValue(entry, "Exec"), "kessa-app");
    EXPECT_EQ(desktopValue(entry, "Icon"), "com.kessa.app");

    for (int size : {48, 64, 128, 256, 512}) {
        const std::string px = std::to_string(size);
        EXPECT_TRUE(fs::exists(prefix / ("share/icons/hicolor/" + px + "x" + px + "/apps/com.kessa.app.png"))) << px;
    }
    auto icon = Gdk::Pixbuf::create_from_file((prefix / "share/icons/hicolor/512x512/apps/com.kessa.app.png").string());
    ASSERT_EQ(icon->get_width(), 512);
    ASSERT_TRUE(icon->get_has_alpha());
    const auto pixel = [&](int x, int y) {
        const guint8* p = icon->get_pixels() + y * icon->get_rowstride() + x * icon->get_n_channels();
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(2, 2)[3], 0);                              // outside the square
    EXPECT_EQ(pixel(24, 24)[3], 0);                            // cut off by the rounded corner
    EXPECT_EQ(pixel(256, 40), (std::array<int, 4>{20, 20, 22, 255}));  // the dark square
    EXPECT_EQ(pixel(40, 256), (std::array<int, 4>{20, 20, 22, 255}));
    int white = 0;
    for (int y = 128; y < 384; ++y)
        for (int x = 128; x < 384; ++x) {
            const auto p = pixel(x, y);
            white += p[0] > 240 && p[1] > 240 && p[2] > 240;
        }
    EXPECT_GT(white, 256 * 256 / 10);  // the letter fills a good part of the middle
    EXPECT_LT(white, 256 * 256 / 2);

    // The installed program offers the client link; Return installs it.
    ServeProcess app(prefix / "bin/kessa-app", home(), {}, environment(), errorFile());
    ASSERT_EQ(app.socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(windowClass("kessa"), desktopValue(entry, "StartupWMClass"));
    // The drawn icon reaches the window manager in the theme's sizes.
    const std::string icons = windowProperty("kessa", "_NET_WM_ICON");
    EXPECT_NE(icons.find("Icon (48 x 48)"), std::string::npos) << icons.substr(0, 200);
    const Rect screen{0, 0, 1280, 800};
    ASSERT_TRUE(waitForText(screen, "Install kessa-cli?", "install-prompt")) << readText(errorFile());
    auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "install-prompt.png");
    ASSERT_TRUE(shot);
    for (const auto& word : shot->words(screen))
        if (word.text == "kessa-cli?") testing_support::ui::clickScreen(word.box.x, word.box.y + word.box.height / 2);
    ASSERT_TRUE(testing_support::ui::pressKeys("Return"));
    const fs::path link = home() / ".local/bin/kessa";
    ASSERT_TRUE(headless_test::waitFor([&] { return fs::is_symlink(link); })) << readText(errorFile());
    EXPECT_EQ(fs::read_symlink(link), prefix / "bin/kessa");
    EXPECT_TRUE(waitForText(screen, "kessa-cli installed", "installed"));
    const Ran version = run({link.string(), "--version"});
    EXPECT_NE(version.out.find("0.1.0-beta.21"), std::string::npos) << version.out << version.err;
    EXPECT_EQ(app.stop(), 0);
}

// Installed into a staging folder as a package build does, the application still starts its agent
// tasks beneath the reaper, which it finds beside itself.
TEST_F(E2e, InstalledReaper) {
    const fs::path stage = artifacts() / "stage";
    fs::remove_all(stage);
    const Ran installed = run({"/usr/bin/env", "DESTDIR=" + stage.string(), "cmake", "--install", KESSA_BUILD_DIR,
                               "--prefix", "/usr/local"});
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    const fs::path bin = stage / "usr/local/bin";
    ASSERT_TRUE(fs::exists(bin / "kessa-task-reaper"));

    // The client is linked already: no prompt offers it. The task's parent, by the program it runs.
    fs::create_symlink(bin / "kessa", home() / ".local/bin/kessa");
    writeProgram("claude", "[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\ncat > /dev/null\ntr '\\0' '\\n' < /proc/$PPID/cmdline | head -n 1 > \"$HOME/parent\"\n"
                           "echo '{\"result\":\"done\",\"model\":\"stub\"}'");
    std::vector<std::string> args{"--curl", (home() / ".local/bin/curl").string(), "--secret-tool",
                                  (home() / ".local/bin/no-secret-tool").string(), "--tick-ms", "200"};
    ServeProcess app((bin / "kessa-app").string(), home(), args, environment(), errorFile());
    ASSERT_EQ(app.socket(), socketPath().string()) << readText(errorFile());
    testing_support::write_file(home() / "task.md", "Who is above me?");
    const Ran submitted = kessa({"queue", "submit", (home() / "task.md").string()});
    ASSERT_EQ(submitted.code, 0) << submitted.err;
    const fs::path history = home() / ".config/kessa/queue_history.json";
    ASSERT_TRUE(headless_test::waitFor([&] { return readText(history).find("\"completed\"") != std::string::npos; }))
        << readText(history) << readText(errorFile());
    EXPECT_EQ(readText(home() / "parent"), (fs::canonical(bin) / "kessa-task-reaper").string() + "\n");
    EXPECT_EQ(app.stop(), 0);
}

TEST_F(E2e, AgentCommandProbe) {
    struct Case {
        const char* claude;
        const char* line;
    };
    const Case cases[] = {
        {"exit 0", "kessa: claude installed = true\n"},
        {"exit 1", "kessa: claude installed = false\n"},
        {"exec sleep 60", "kessa: claude installed = false\n"},  // given up after 5 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claude);
        writeProgram("claude", c.claude);
        const fs::path log = artifacts() / (std::string("probe-") + std::to_string(&c - cases) + ".stderr");
        fs::remove(log);
        ServeProcess app(KESSA_APP, home(), {"--verbose"}, environment(), log);  // the probe's lines are info
        ASSERT_EQ(app.socket(), socketPath().string()) << readText(log);
        EXPECT_EQ(kessa({"ping"}).out, "pong\n");  // start-up went on
        EXPECT_TRUE(headless_test::waitFor([&] { return readText(log).find(c.line) != std::string::npos; }))
            << readText(log);
        // From the build tree nothing is offered.
        EXPECT_NE(readText(log).find("kessa: skipping CLI install check \u2014 not running from an installed location\n"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(fs::symlink_status(home() / ".local/bin/kessa")));
        EXPECT_EQ(app.stop(), 0);
    }
}

// An agent command that hangs at its "--version" ends with the application: the window quits
// while the probe still waits for it, and nothing of the probe is left running.
TEST_F(E2e, AHungAgentProbeEndsWithTheApplication) {
    writeProgram("claude", "echo $$ > \"$HOME/probe-pid\"\nexec sleep 600");
    ServeProcess app(KESSA_APP, home(), {"--verbose"}, environment(), errorFile());
    ASSERT_EQ(app.socket(), socketPath().string()) << readText(errorFile());
    ASSERT_TRUE(headless_test::waitFor([&] { return readText(home() / "probe-pid").ends_with("\n"); }))
        << readText(errorFile());
    const pid_t probe = std::stoi(readText(home() / "probe-pid"));
    EXPECT_EQ(app.stop(), 0);
    EXPECT_TRUE(headless_test::waitFor([&] { return ::kill(probe, 0) != 0; }))
        << "the probe (pid " << probe << ") outlived the application";
    ::kill(probe, SIGKILL);
}

// A desktop session's agent is wherever the user's PATH names it (here a folder none of the usual
// install places): the start-up probe finds it where the queue runner runs it, so the queue panel
// opens without the "Claude Code Required" alert.
TEST_F(E2e, AgentOnlyOnPath) {
    const fs::path tools = home() / "tools";
    testing_support::writeFakeAgent(tools, "[ \"$1\" = --version ] && exit 0\n"
                                           "cat > \"$HOME/prompt-seen\"\necho '{\"result\":\"done\"}'");
    auto env = environment();
    for (auto& entry : env)
        if (entry.starts_with("PATH=")) entry = "PATH=" + tools.string() + ":/usr/bin:/bin";
    ServeProcess app(KESSA_APP, home(),
                     {"--tick-ms", "200", "--curl", (home() / ".local/bin/curl").string(), "--secret-tool",
                      (home() / ".local/bin/no-secret-tool").string(), "--verbose"},
                     env, errorFile());
    ASSERT_EQ(app.socket(), socketPath().string()) << readText(errorFile());
    EXPECT_TRUE(headless_test::waitFor([&] {
        return readText(errorFile()).find("kessa: checkCommand found claude at " + (tools / "claude").string() + "\n") !=
               std::string::npos;
    })) << readText(errorFile());

    testing_support::write_file(home() / "task.md", "Say hello");
    ASSERT_EQ(kessa({"queue", "submit", (home() / "task.md").string()}).code, 0);
    const fs::path history = home() / ".config/kessa/queue_history.json";
    EXPECT_TRUE(headless_test::waitFor([&] { return readText(history).find("\"completed\"") != std::string::npos; }))
        << readText(history) << readText(errorFile());
    EXPECT_EQ(readText(home() / "prompt-seen"), "Say hello");

    auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+p"));
    ASSERT_TRUE(waitForText(panelArea(*window), "Agent Queue", "queue-panel"));
    const auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "no-alert.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->ocr({0, 0, shot->width(), shot->height()}).find("Required"), std::string::npos);
    EXPECT_EQ(app.stop(), 0);
}

TEST_F(E2e, ConfigFileChanges) {
    const fs::path config = home() / ".config/kessa/config";
    testing_support::write_file(config, "font-size = 12\n");
    auto app = startApp({"--verbose"});  // the reload's line is an info line
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const std::string reloaded = "kessa: config file changed, reloading\n";
    // A save made after the start is read at the next poll, the first one included.
    testing_support::write_file(config, "font-size = 18\nconfirm-close = false\nunknown-key = yes\n");
    ASSERT_TRUE(headless_test::waitFor([&] { return count(readText(errorFile()), reloaded) > 0; }))
        << readText(errorFile());
    // The line comes before the file is read: the next change waits until the settings are in
    // force, as the next session save (every 8 s) shows.
    const fs::path sessionFile = home() / ".config/kessa/session.json";
    ASSERT_TRUE(headless_test::waitFor(
        [&] { return readText(sessionFile).find("\"confirm-close\": \"false\"") != std::string::npos; }))
        << readText(sessionFile);
    testing_support::write_file(config, "font-size = 18\n");
    const int before = count(readText(errorFile()), reloaded);
    ASSERT_TRUE(headless_test::waitFor([&] { return count(readText(errorFile()), reloaded) > before; }))
        << readText(errorFile());
    EXPECT_EQ(app->stop(), 0);
    const auto session = kessa::base::json::Json::parse(readText(sessionFile));
    EXPECT_EQ(session["config"].value("font-size", ""), "18") << session.dump();
    EXPECT_EQ(session["config"].value("confirm-close", ""), "false") << session.dump();
    EXPECT_FALSE(session["config"].contains("unknown-key")) << session.dump();
    EXPECT_TRUE(fs::exists(config));  // never written by the program
    EXPECT_EQ(readText(config), "font-size = 18\n");
}

// The shells the application runs confined (under the launcher's no-new-privileges), counted
// among its children.
std::size_t confinedShells(const ServeProcess& app) {
    const auto children = kessa::base::proc::children_by_parent();
    const auto mine = children.find(static_cast<std::uint32_t>(app.pid()));
    if (mine == children.end()) return 0;
    std::size_t confined = 0;
    for (const auto child : mine->second) confined += kessa::base::proc::no_new_privs(child).value_or(false) ? 1 : 0;
    return confined;
}

// A normal start writes nothing on standard error but warnings and errors, as GNOME programs do:
// with a workspace of three sandboxed shells restored, not one line. The progress lines, the
// sandbox commands among them, are written when asked for with --verbose.
TEST_F(E2e, QuietStart) {
    const auto startRun = [&](const std::string& name, const std::vector<std::string>& args) {
        const fs::path log = artifacts() / (name + ".stderr");
        fs::remove(log);
        std::vector<std::string> all{"--curl", (home() / ".local/bin/curl").string(), "--secret-tool",
                                     (home() / ".local/bin/no-secret-tool").string()};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_pair(std::make_unique<ServeProcess>(KESSA_APP, home(), all, environment(), log), log);
    };

    // The first run sandboxes its workspace and splits it twice: the two new shells start confined.
    {
        auto [app, log] = startRun("first", {});
        ASSERT_EQ(app->socket(), socketPath().string()) << readText(log);
        ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);
        auto window = mainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
        for (int split = 0; split < 2; ++split) ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+d"));
        ASSERT_TRUE(headless_test::waitFor([&] { return confinedShells(*app) == 2; })) << confinedShells(*app);
        EXPECT_EQ(app->stop(), 0);
        EXPECT_EQ(readText(log), "");
    }
    // Restarted, it restores the three panes and starts each shell confined: quietly.
    {
        auto [app, log] = startRun("restart", {});
        ASSERT_EQ(app->socket(), socketPath().string()) << readText(log);
        ASSERT_TRUE(headless_test::waitFor([&] { return confinedShells(*app) == 3; })) << confinedShells(*app);
        ASSERT_EQ(kessa({"ping"}).out, "pong\n");
        EXPECT_EQ(app->stop(), 0);
        EXPECT_EQ(readText(log), "") << "a line below warning level, or a warning of a normal start";
    }
    // Asked for, the same start says what it does.
    auto [app, log] = startRun("verbose", {"--verbose"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(log);
    ASSERT_TRUE(headless_test::waitFor([&] { return confinedShells(*app) == 3; }));
    EXPECT_EQ(app->stop(), 0);
    const std::string said = readText(log);
    for (const char* line : {"kessa: applicationDidFinishLaunching START\n", "kessa: fonts registered\n",
                             "kessa: restored 1 workspace(s)\n"})
        EXPECT_EQ(count(said, line), 1) << line << said.substr(0, 2000);
    EXPECT_EQ(count(said, "kessa: sandbox command: "), 3) << said.substr(0, 2000);
    EXPECT_TRUE(toolkitWarnings(said).empty()) << said.substr(0, 2000);
}

// The start-up checks (the agent probe, the update check, the keyring consent, the timers) and
// the browser's load wait for the first shell's prompt: none of them holds up the main loop's
// reading of the terminal. The launch trace tells in which order the two came.
TEST_F(E2e, ChecksWaitForThePrompt) {
    auto app = startApp({}, {}, {"KESSA_STARTUP_TRACE=1"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const auto traced = [&](const std::string& step) { return readText(errorFile()).find(" ms " + step + "\n"); };
    ASSERT_TRUE(headless_test::waitFor([&] { return traced("start-up checks and timers started") != std::string::npos; }))
        << readText(errorFile());
    EXPECT_LT(traced("first shell output"), traced("start-up checks and timers started")) << readText(errorFile());
    EXPECT_EQ(app->stop(), 0);
}

// A runtime folder that cannot serve web pages: the application starts again at once with one of
// its own and says so, as a progress line, when asked for with --verbose or G_MESSAGES_DEBUG.
TEST_F(E2e, RuntimeFolderNotice) {
    const fs::path temp = shortFolder();
    const fs::path missing = temp / "no-runtime";
    const std::string said = "kessa: the runtime folder " + missing.string() + " does not exist; web pages use " +
                             (temp / ("kessa-runtime-" + std::to_string(::getuid()))).string() + " instead\n";
    struct Case {
        const char* name;
        std::vector<std::string> args, env;
        int lines;
    };
    const Case cases[] = {
        {"quiet", {}, {}, 0},
        {"verbose", {"--verbose"}, {}, 1},
        {"debug-kessa", {}, {"G_MESSAGES_DEBUG=kessa"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + missing.string(), "TMPDIR=" + temp.string()};
        env.insert(env.end(), c.env.begin(), c.env.end());
        fs::remove(errorFile());
        auto app = startApp(c.args, {}, env);
        ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
        EXPECT_EQ(app->stop(), 0);
        EXPECT_EQ(count(readText(errorFile()), said), c.lines) << said << readText(errorFile()).substr(0, 2000);
    }
}

}  // namespace
}  // namespace e2e
