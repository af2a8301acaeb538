// Terminal panes with real login shells on real pseudo-terminals: how the shell starts and what
// it gets, the directory reports, the replay of saved text, the loading overlay and the end of a
// dropped pane's shell.
#include <csignal>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <glibmm/main.h>

#include "controller_fixture.hpp"
#include "kessa/base/json.hpp"
#include "stored_files.hpp"
#include "kessa/app/views/terminal_launch.hpp"
#include "kessa/app/views/theme.hpp"
#include "launcher_check.hpp"
#include "ui/screenshot.hpp"
#include "stderr_capture.hpp"
#include "terminal_test.hpp"
#include "ui/widget_test.hpp"
#include "verbose_logs.hpp"

namespace {

using testing_support::ui::runUntil;
using namespace std::chrono_literals;

class TerminalPane : public TerminalTest {
protected:
    // Shows instead a workspace `id` restored from a session file, whose one terminal has `text` saved.
    void showRestoredWorkspace(const std::string& id, const std::string& text) {
        const auto file = controller_test::kessaFolder() / "session.json";
        const kessa::base::json::Json session = {
            {"workspaces", kessa::base::json::Json::array({{{"id", id}, {"title", "w"}, {"cwd", home().string()},
                                                             {"splitTree", {{"type", "leaf"}, {"panelId", id + "-P"},
                                                                            {"panelType", "terminal"},
                                                                            {"location", home().string()}}},
                                                             {"panelScrollback", {{id + "-P", text}}}}})}};
        testing_support::write_file(file, session.dump());
        bridge->restoreSession();
        std::filesystem::remove(file);
        workspaceId = id;
        panelId = id + "-P";
        window->unset_child();
        container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
        window->set_child(*container);
    }

    // The shells made anew, as a restart makes them: the terminal's text once its new shell has
    // said where it started ("at=[folder]"); empty where it never did.
    std::string restartedShellsText() {
        container->restartShells();
        if (!waitForShell()) return "";
        run("echo \"at=[$PWD]\"");
        if (!waitForText("at=[/")) return "";
        return terminal().bufferText();
    }
};

std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

TEST_F(TerminalPane, StartsARealLoginShellAlsoWithoutShellVariable) {
    for (bool withShell : {true, false}) {
        SCOPED_TRACE(withShell ? "SHELL set" : "SHELL unset");
        if (!withShell) {
            // A second pane for a fresh panel, the variable gone: the user database names the shell.
            window->unset_child();
            container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
            window->set_child(*container);
            setEnv("SHELL", std::nullopt);
        }
        openPane();
        ASSERT_TRUE(waitForShell());
        run("echo \"zero=$0\"");
        EXPECT_TRUE(waitForText("zero=-bash")) << terminal().bufferText();
    }
}

TEST_F(TerminalPane, ChildGetsTheApplicationsEnvironmentLessItsOwnPlusVteVersion) {
    // The application itself ignores SIGPIPE, has a variable of its start-up the shell must not
    // see and one of the session's it must.
    ::signal(SIGPIPE, SIG_IGN);
    setEnv("DESKTOP_STARTUP_ID", "kessa-test");
    setEnv("KESSA_FOR_SHELLS", "1");
    const auto dump = home() / "env.txt";
    const auto shell = home() / "dump-shell";
    {
        std::ofstream script(shell);
        script << "#!/bin/sh\ntr '\\0' '\\n' < /proc/$$/environ > " << dump << ".part && mv " << dump << ".part "
               << dump << "\nexec /bin/bash \"$@\"\n";
    }
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    setEnv("SHELL", shell.string());

    openPane();
    ASSERT_TRUE(waitForFile(dump));
    auto expected = lines("");
    for (const auto& entry : kessa::app::views::shellEnvironment(bridge->ipcSocketPath(), nullptr)) expected.insert(entry);
    // VTE adds its version (the profile's directory reports need it) and the directory as PWD.
    expected.insert("PWD=" + home().string());
    auto got = lines(readFile(dump));
    std::erase_if(got, [](const std::string& e) { return e.starts_with("VTE_VERSION="); });
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(lines(readFile(dump)).count("TERM_PROGRAM=kessa"));
    EXPECT_TRUE(lines(readFile(dump)).count("KESSA_FOR_SHELLS=1"));
    for (const auto& entry : lines(readFile(dump))) EXPECT_FALSE(entry.starts_with("DESKTOP_STARTUP_ID=")) << entry;
    EXPECT_TRUE(lines(readFile(dump)).count("KESSA_SOCKET_PATH=" + bridge->ipcSocketPath()));
    bool vteVersion = false;
    for (const auto& e : lines(readFile(dump))) vteVersion |= e.starts_with("VTE_VERSION=");
    EXPECT_TRUE(vteVersion) << "the profile's directory reports need VTE_VERSION";

    // With no socket path the shell gets no socket variable at all.
    window->unset_child();
    container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
    window->set_child(*container);
    const std::string socketPath = bridge->ipcSocketPath();
    bridge->setIpcSocketPath("");
    std::filesystem::remove(dump);
    openPane();
    ASSERT_TRUE(waitForFile(dump));
    for (const auto& entry : lines(readFile(dump))) EXPECT_FALSE(entry.starts_with("KESSA_SOCKET_PATH")) << entry;
    bridge->setIpcSocketPath(socketPath);

    // Descriptors and signal dispositions, seen from a command the shell runs.
    ASSERT_TRUE(waitForShell());
    run("echo \"fds=[$(ls /proc/self/fd | tr '\\n' ' ')]\"; grep SigIgn /proc/self/status");
    ASSERT_TRUE(waitForText("SigIgn:")) << terminal().bufferText();
    EXPECT_TRUE(waitForText("fds=[0 1 2 3 ]")) << terminal().bufferText();
    EXPECT_TRUE(waitForText("SigIgn:\t0000000000000000")) << terminal().bufferText();
    ::signal(SIGPIPE, SIG_DFL);
}

TEST_F(TerminalPane, DirectoryReportsSetThePanelDirectoryAndAuditSensitiveOnes) {
    const auto spaced = home() / "x y";
    std::filesystem::create_directories(spaced);
    std::filesystem::create_directories(home() / "keystore");
    openPane(home().string());
    ASSERT_TRUE(waitForShell());

    run("cd \"" + spaced.string() + "\"");
    EXPECT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().at(panelId) == spaced.string(); }))
        << bridge->workspaces().panelCwds().at(panelId);

    // A report from another machine (a shell over ssh) changes nothing; the next local one does.
    run("printf '\\e]7;file://elsewhere.example/etc\\a'; cd /");
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().at(panelId) == "/"; }));
    // The profile reports the real directory at every prompt, which would hide a foreign report
    // that was taken; with that off, the foreign report is the last one the pane sees.
    run("saved_prompt=(\"${PROMPT_COMMAND[@]}\"); unset PROMPT_COMMAND; "
        "printf '\\e]7;file://elsewhere.example/etc\\a'; echo after-''foreign");
    ASSERT_TRUE(waitForText("after-foreign\n"));
    runUntil([] { return !Glib::MainContext::get_default()->pending(); }, 1s);  // the delegate's turn
    EXPECT_EQ(bridge->workspaces().panelCwds().at(panelId), "/");
    run("printf '\\e]7;file://localhost/usr\\a'");
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().at(panelId) == "/usr"; }))
        << "a local report after the foreign one is taken: " << bridge->workspaces().panelCwds().at(panelId);
    run("PROMPT_COMMAND=(\"${saved_prompt[@]}\"); cd /");
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().at(panelId) == "/"; }));

    auto sensitive = [&] {
        int n = 0;
        for (const auto& e : bridge->auditLog().events())
            if (e.description.starts_with("Sensitive file path: ")) ++n;
        return n;
    };
    // A folder the sensitive-path table names (it lists files under ~/.ssh, not the folder).
    run("cd ~/keystore");
    ASSERT_TRUE(runUntil([&] { return sensitive() == 1; })) << sensitive();
    run("cd ~");
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().at(panelId) == home().string(); }));
    run("cd ~/keystore");
    ASSERT_TRUE(runUntil([&] { return sensitive() == 2; })) << sensitive();
    const auto& event = bridge->auditLog().events().back();
    EXPECT_EQ(event.eventType, "SecretAccess");
    EXPECT_EQ(event.workspaceId, workspaceId);
    EXPECT_EQ(event.panelId, panelId);
    const std::string path = event.description.substr(std::string("Sensitive file path: ").size());
    EXPECT_EQ(kessa::base::json::Json::parse(event.metadataJson)["path"], path) << event.metadataJson;
    EXPECT_NE(event.metadataJson.find("\\/keystore"), std::string::npos) << event.metadataJson;
}

TEST_F(TerminalPane, SamePanelTwiceGivesTheSamePaneAndShell) {
    auto& pane = openPane();
    ASSERT_TRUE(waitForShell());
    ASSERT_TRUE(runUntil([&] { return !pane.hasLoadingOverlay(); }));
    const pid_t pid = terminal().pid();
    ASSERT_GT(pid, 0);

    auto& again = container->buildTerminalView(panelId, "/");
    EXPECT_EQ(&again, static_cast<Gtk::Widget*>(&pane));
    EXPECT_EQ(again.get_parent(), nullptr) << "taken out of its old place";
    container->append(again);
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(terminal().pid(), pid);
    EXPECT_TRUE(terminal().isRunning());
    EXPECT_FALSE(pane.hasLoadingOverlay());
    EXPECT_EQ(container->panels.size(), 1u);
}

TEST_F(TerminalPane, OverlayEndsAtTheFirstTitleOrAfterTwoSeconds) {
    auto& pane = openPane();
    EXPECT_TRUE(pane.hasLoadingOverlay());
    ASSERT_TRUE(waitForShell());
    EXPECT_TRUE(runUntil([&] { return !pane.hasLoadingOverlay(); }));

    // A shell whose profile reports nothing: the overlay goes at 2 s, not before.
    window->unset_child();
    container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
    window->set_child(*container);
    setEnv("SHELL", "/bin/sh");
    const auto start = std::chrono::steady_clock::now();
    auto& quiet = openPane();
    // At most 3 s, counted by timers of the main loop started after the pane's own: a busy
    // machine that holds the loop up delays the pane's timers and these alike, and a timer due
    // no sooner than another, made after it, runs after it.
    struct Later {
        sigc::connection wait, fade;
        std::optional<bool> overlayGone;
        ~Later() {
            wait.disconnect();
            fade.disconnect();
        }
    } later;
    later.wait = Glib::signal_timeout().connect(
        [&] {
            later.fade = Glib::signal_timeout().connect(
                [&] {
                    later.overlayGone = !quiet.hasLoadingOverlay();
                    return false;
                },
                1000);
            return false;
        },
        2000);
    ASSERT_TRUE(runUntil([&] { return !quiet.hasLoadingOverlay(); }, 60s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    ASSERT_TRUE(runUntil([&] { return later.overlayGone.has_value(); }, 60s));
    EXPECT_TRUE(*later.overlayGone) << "still there 3 s after the pane was made";
}

TEST_F(TerminalPane, SavedTextIsReplayedBeforeThePromptAndNeverTyped) {
    showRestoredWorkspace("R1", "L1\nL2");
    ASSERT_EQ(bridge->workspaces().savedScrollback().count(panelId), 1u);
    openPane();
    ASSERT_TRUE(waitForShell());
    EXPECT_FALSE(bridge->workspaces().savedScrollback().count(panelId)) << "replayed once per run";
    // The marker comes after the whole listing, so the check below sees all of it.
    run("history; echo history-''done");
    ASSERT_TRUE(waitForText("history-done\n"));
    const std::string text = terminal().bufferText();
    EXPECT_EQ(text.rfind("L1\nL2\n", 0), 0u) << text;
    EXPECT_EQ(text.find("L1", 1), std::string::npos) << "the shell never read the saved text: " << text;

    // An empty saved text stays and shows nothing.
    showRestoredWorkspace("R2", "");
    ASSERT_EQ(bridge->workspaces().savedScrollback().count(panelId), 1u);
    openPane();
    ASSERT_TRUE(waitForShell());
    EXPECT_TRUE(bridge->workspaces().savedScrollback().count(panelId));
}

TEST_F(TerminalPane, DroppedAndTerminatedShellsEndWithoutZombies) {
    openPane();
    ASSERT_TRUE(waitForShell());
    const pid_t dropped = terminal().pid();
    ASSERT_GT(dropped, 0);
    window->unset_child();
    container.reset();
    EXPECT_TRUE(runUntil([&] { return processGone(dropped); })) << "shell still there: " << processState(dropped);

    container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
    window->set_child(*container);
    openPane();
    ASSERT_TRUE(waitForShell());
    const pid_t terminated = terminal().pid();
    terminal().terminate();
    EXPECT_TRUE(runUntil([&] { return processGone(terminated); })) << "shell still there: " << processState(terminated);
    EXPECT_TRUE(runUntil([&] { return !terminal().isRunning(); }));
}

TEST_F(TerminalPane, SandboxedShellIsConfinedAndWithoutLauncherNothingStarts) {
    const testing_support::VerboseLogs verbose;  // the sandbox command is an info line
    // A home folder outside /tmp, which the sandbox opens to every shell.
    testing_support::TempDir outside(artifacts());
    setEnv("HOME", outside.path().string());
    std::filesystem::create_directories(outside.path() / ".ssh");
    std::ofstream(outside.path() / ".ssh" / "id_test") << "SECRET-KEY-MATERIAL\n";
    bridge->sandboxEnable(workspaceId);

    const std::string log = testing_support::stderrOf([&] { openPane(home().string()); });
    const auto launcher = std::filesystem::canonical("/proc/self/exe").parent_path() / "kessa-sandbox-exec";
    EXPECT_NE(log.find("kessa: sandbox command: " + launcher.string() + " -p (version 1)"), std::string::npos) << log;
    ASSERT_TRUE(waitForShell());
    run("echo sandbox=$KESSA_SANDBOX; cat ~/.ssh/id_test; echo status=$?");
    ASSERT_TRUE(waitForText("\nstatus=")) << terminal().bufferText();
    const std::string text = terminal().bufferText();
    EXPECT_NE(text.find("sandbox=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(testing_support::deniedFolderError(launcher.string())), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET-KEY-MATERIAL"), std::string::npos) << text;
    EXPECT_NE(text.find("status=1"), std::string::npos) << text;

    // No launcher anywhere: the pane says why, and no shell runs, confined or not.
    testing_support::TempDir empty;
    window->unset_child();
    bridge->setSandboxLauncherSearch({empty.path() / "kessa", empty.path() / "kessa-sandbox-exec"});
    container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
    window->set_child(*container);
    auto& pane = openPane(home().string());
    ASSERT_TRUE(waitForText(std::string(kessa::core::SandboxUnavailable::kMessage)));
    EXPECT_TRUE(runUntil([&] { return !pane.hasLoadingOverlay(); }));
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(terminal().pid(), -1);
    EXPECT_EQ(bridge->auditLog().events().back().eventType, "SandboxUnavailable");
}

// A closing pane hangs up its shell, confined or not: a trap the shell set for the hang-up runs
// before it ends (the launcher passes the signal on into the container).
TEST_F(TerminalPane, ClosingAPaneHangsUpItsShellConfinedOrNot) {
    testing_support::TempDir outside(artifacts());  // a home folder outside /tmp, which the sandbox opens
    setEnv("HOME", outside.path().string());
    for (const bool confined : {false, true}) {
        SCOPED_TRACE(confined ? "confined" : "unconfined");
        if (confined) bridge->sandboxEnable(workspaceId);
        window->unset_child();
        container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
        window->set_child(*container);
        openPane(home().string());
        ASSERT_TRUE(waitForShell());
        const std::filesystem::path mark = home() / (confined ? "hung-up-confined" : "hung-up");
        // Busy with a command, as a shell running a build or an agent is (at its prompt bash holds a
        // trap back until a line is read, which a closed terminal never sends).
        run("trap 'echo hung up > " + mark.string() + "; exit' HUP; echo armed; while :; do sleep 0.1; done");
        ASSERT_TRUE(waitForText("\narmed\n")) << terminal().bufferText();
        const pid_t shell = terminal().pid();
        window->unset_child();
        container.reset();
        EXPECT_TRUE(runUntil([&] { return processGone(shell); })) << "shell " << shell << " still there";
        EXPECT_TRUE(runUntil([&] { return std::filesystem::exists(mark); })) << "the shell's trap did not run";
    }
}

// A confined shell's pane restarts in the folder its shell last reported (here with OSC 7, which
// anything writing to the terminal can send) only where that folder's real path lies within the
// sandbox's root; elsewhere, through a link planted inside the root as well, it starts at the root
// and the pane says why.
TEST_F(TerminalPane, AConfinedShellRestartsInItsReportedFolderOnlyWithinTheRoot) {
    namespace fs = std::filesystem;
    testing_support::TempDir outside(artifacts());  // a home folder outside /tmp, which the sandbox opens
    setEnv("HOME", outside.path().string());
    const fs::path root = home(), config = outside.path() / ".config";
    fs::create_directories(root / "inner");
    fs::create_directories(config);
    fs::create_directory_symlink(config, root / "escape");
    bridge->sandboxEnable(workspaceId);  // rooted at the workspace's folder
    // Another workspace shown, so that the poll of the shown one's working folders (where the shell
    // really is) does not overwrite the reports this test makes.
    bridge->createWorkspace("other", outside.path().string());
    const struct Case {
        fs::path reported;
        fs::path startsIn;
        const char* why;  // none: no line
    } cases[] = {
        {root / "inner", root / "inner", nullptr},
        {config, root, "lies outside the sandbox"},
        {root / "escape", root, "lies outside the sandbox"},
        {root / "gone", root, "is gone"},
    };
    container->rebuild();  // as the window lays it out: a restart then makes each terminal anew
    ASSERT_TRUE(testing_support::ui::show(*window));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported.string());
        ASSERT_TRUE(waitForShell());
        run("unset PROMPT_COMMAND; printf '\\e]7;file://localhost" + c.reported.string() + "\\a'");
        ASSERT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().at(panelId) == c.reported.string(); }))
            << bridge->workspaces().panelCwds().at(panelId);
        const std::string text = restartedShellsText();
        EXPECT_NE(text.find("at=[" + c.startsIn.string() + "]"), std::string::npos) << terminal().bufferText();
        const std::string line = "kessa: the shell starts in " + root.string() + ": the folder it last reported (" +
                                 c.reported.string() + ") ";
        if (c.why) {
            EXPECT_TRUE(text.starts_with(line + c.why + "\n")) << text;
            testing_support::ui::Screenshot::capture(*window, artifacts() / (c.reported.filename().string() + ".png"));
        } else {
            EXPECT_EQ(text.find("kessa: "), std::string::npos) << text;
        }
    }
}

// A confined shell's folder is followed where it goes without its saying so: the pane runs the
// sandbox's launcher, which stays at its container's root; the shell's own folder is the one the
// workspace shows and the next shell starts in.
TEST_F(TerminalPane, AConfinedShellsFolderIsFollowedWithoutAReport) {
    namespace fs = std::filesystem;
    testing_support::TempDir outside(artifacts());  // a home folder outside /tmp, which the sandbox opens
    setEnv("HOME", outside.path().string());
    const fs::path root = home(), inner = root / "inner";
    fs::create_directories(inner);
    bridge->sandboxEnable(workspaceId);
    container->rebuild();
    ASSERT_TRUE(testing_support::ui::show(*window));
    ASSERT_TRUE(waitForShell());
    run("unset PROMPT_COMMAND; cd inner && echo moved");
    ASSERT_TRUE(waitForText("\nmoved\n")) << terminal().bufferText();
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().at(panelId) == inner.string(); }, 15s))
        << bridge->workspaces().panelCwds().at(panelId);
    const std::string text = restartedShellsText();
    EXPECT_NE(text.find("at=[" + inner.string() + "]"), std::string::npos) << terminal().bufferText();
    EXPECT_EQ(text.find("kessa: "), std::string::npos) << text;
}

TEST_F(TerminalPane, ShellWhoseFolderIsGoneStartsInTheHomeFolder) {
    openPane((home() / "removed-since").string());
    ASSERT_TRUE(waitForShell());
    run("echo \"at=[$PWD]\"");
    EXPECT_TRUE(waitForText("at=[" + home().string() + "]")) << terminal().bufferText();
    EXPECT_TRUE(terminal().isRunning());
}

TEST_F(TerminalPane, ShellThatCannotStartSaysSo) {
    setEnv("SHELL", (home() / "no-such-shell").string());
    auto& pane = openPane();
    ASSERT_TRUE(waitForText("kessa: cannot start " + (home() / "no-such-shell").string() + ": "));
    EXPECT_TRUE(runUntil([&] { return !pane.hasLoadingOverlay(); }));
    EXPECT_FALSE(terminal().isRunning());
}

// The receiver alone, fed the emulator's events as VTE would: readiness comes once, from the
// first title or directory report, on a later turn of the main loop and only while the
// receiver exists; a report without a directory and the other two events change nothing.
TEST_F(TerminalPane, ReadinessFiresOnceAndAReportWithoutADirectoryChangesNothing) {
    using kessa::app::views::TerminalProcessDelegate;
    auto drain = [] { runUntil([] { return !Glib::MainContext::get_default()->pending(); }, 1s); };
    int ready = 0;
    auto receiver = std::make_shared<TerminalProcessDelegate>(services, workspaceId, panelId, [&] { ++ready; });
    const auto cwds = bridge->workspaces().panelCwds();
    const auto events = bridge->auditLog().events().size();

    receiver->currentDirectoryChanged(std::nullopt);
    receiver->sizeChanged(80, 24);
    receiver->processTerminated(0);
    drain();
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(receiver->shellReadyFired());
    EXPECT_EQ(bridge->workspaces().panelCwds(), cwds);
    EXPECT_EQ(bridge->auditLog().events().size(), events);

    receiver->titleChanged("bash");
    EXPECT_EQ(ready, 0) << "moved to a later turn, never run inside the emulator's signal";
    drain();
    EXPECT_EQ(ready, 1);
    receiver->currentDirectoryChanged("file:///usr");
    receiver->titleChanged("again");
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().panelCwds().count(panelId) && bridge->workspaces().panelCwds().at(panelId) == "/usr"; }));
    drain();
    EXPECT_EQ(ready, 1);

    // A receiver dropped before its turn comes does nothing.
    int late = 0;
    auto dropped = std::make_shared<TerminalProcessDelegate>(services, workspaceId, panelId, [&] { ++late; });
    dropped->titleChanged("bash");
    dropped->currentDirectoryChanged("file:///etc");
    dropped.reset();
    drain();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(bridge->workspaces().panelCwds().at(panelId), "/usr");
}

}  // namespace

namespace {

// The 16 ANSI colours are Tango's: blue (`ls` folders) is #3465a4, readable on the dark
// background, not VTE's own #0000c0; the background stays the theme's.
TEST_F(TerminalPane, AnsiColoursAreTheTangoPalette) {
    openPane();
    ASSERT_TRUE(waitForShell());
    run("clear; printf '\\033[44m%60s\\033[0m\\n\\033[104m%60s\\033[0m\\n' '' ''; echo blocks''-done");
    ASSERT_TRUE(waitForText("blocks-done"));
    const testing_support::ui::Rect whole{0, 0, window->get_width(), window->get_height()};
    const auto pixels = whole.width * whole.height;
    auto near = [&](const testing_support::ui::Screenshot& shot, int r, int g, int b) {
        return pixels - shot.countOther(whole, testing_support::ui::Rgb{r, g, b}, 6);
    };
    std::optional<testing_support::ui::Screenshot> shot;
    ASSERT_TRUE(runUntil([&] {
        testing_support::ui::redraw(*window);
        shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "palette.png");
        return shot && near(*shot, 0x34, 0x65, 0xa4) > 1000;
    })) << "blue block in Tango blue";
    EXPECT_GT(near(*shot, 0x72, 0x9f, 0xcf), 1000) << "bright blue block";
    EXPECT_EQ(near(*shot, 0x00, 0x00, 0xc0), 0) << "VTE's own blue";
    const auto background = kessa::app::views::KessaTheme::terminalBackground();
    const auto themed = testing_support::ui::rgb255(background.get_red(), background.get_green(), background.get_blue());
    EXPECT_TRUE(shot->at(whole.width - 20, whole.height - 20).near(themed, 3)) << shot->at(whole.width - 20, whole.height - 20);
}

}  // namespace
