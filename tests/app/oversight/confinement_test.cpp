// Real confinement under the application's profiles: the shared launcher cases, and a shell
// started from a sandboxed workspace's launch command as a terminal pane starts it.
#include <gtest/gtest.h>

#include "kessa/app/controller/seatbelt_profile.hpp"
#include "services_fixture.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "sandbox_confinement.hpp"

using namespace confinement_test;
using namespace kessa::app;

namespace {

// The default workspace policy written against the test's home, as the application would.
std::string appProfile(const fs::path& home, const fs::path& root, bool strict, bool network) {
    auto policy = controller::defaultWorkspacePolicy(root.string(), home.string());
    policy.allowNetwork = network;
    if (strict) policy.enforcement = controller::EnforcementLevelDTO::strict;
    return controller::generateSeatbeltProfile(policy);
}

INSTANTIATE_TEST_SUITE_P(AppProfile, Confinement, ::testing::Values(ProfileSource{"app", appProfile}),
                         profileSourceName);

// A shell of a sandboxed workspace rooted at the root folder, started by its launch command as a
// terminal pane starts it, reading `input` as typed into the pane; `deny` is added to its policy.
class WorkspaceShell : public LauncherRun {
protected:
    base::ProcessResult runShell(const std::string& input, const std::vector<fs::path>& deny = {}) {
        base::ProcessResult r;
        controller_test::onMainLoop([&] {
            auto bridge = testing_support::bridgeWithoutFacade();
            auto services = kessa::app::oversight::Services::create(bridge);
            auto ws = bridge->createWorkspace("w", w_.string());
            bridge->sandboxEnable(ws.id);
            for (const auto& path : deny) bridge->sandboxDenyPath(ws.id, path.string());
            auto command = services->sandboxGetCommand(ws.id, "/bin/sh");
            ASSERT_TRUE(command.ok() && command->has_value());
            std::vector<std::string> argv = {(*command)->executable};
            argv.insert(argv.end(), (*command)->args.begin(), (*command)->args.end());
            r = run(argv, (*command)->extra_env, input);
        });
        return r;
    }
};

TEST_F(WorkspaceShell, TheLaunchCommandConfinesTheShellToItsWorkspace) {
    const std::string T = t_.string();
    fs::create_directories(t_ / "documents");
    // Outside its root the home is the user's as it is, and what the shell writes there (a new name
    // at the top, a file in another folder) is the sandbox's own: it never reaches the real home.
    auto r = runShell("echo data > inside && cat inside\n"
                      "cat " + T + "/.ssh/id 2>/dev/null || echo no-read\n"
                      "echo x > " + T + "/documents/outside && cat " + T + "/documents/outside\n"
                      "echo x > " + T + "/outside\n"
                      "echo \"$KESSA_SANDBOX $KESSA_SANDBOX_ROOT\"\n");
    EXPECT_EQ(r.out, "data\nno-read\nx\n1 " + w_.string() + "\n") << r.err;
    EXPECT_FALSE(fs::exists(t_ / "outside"));
    EXPECT_FALSE(fs::exists(t_ / "documents/outside"));
    EXPECT_EQ(read_all(w_ / "inside"), "data\n");
}

TEST_F(WorkspaceShell, ADeniedFolderNamedLikeAFileIsDeniedWhole) {
    // Inside the root, which is writable: only their deny rules keep the shell out.
    const std::string names[] = {"keys.d", "client.secrets", "backup.2024"};
    std::vector<fs::path> denied;
    std::string script, expected;
    for (const auto& n : names) {
        testing_support::write_file(w_ / n / "inner", "secret\n");
        denied.push_back(w_ / n);
        script += "cat " + n + "/inner 2>/dev/null || echo " + n + " no-read\n"
                  "echo x 2>/dev/null > " + n + "/inner || echo " + n + " no-change\n"
                  "echo x 2>/dev/null > " + n + "/new || echo " + n + " no-new\n";
        expected += n + " no-read\n" + n + " no-change\n" + n + " no-new\n";
    }
    auto r = runShell(script, denied);
    EXPECT_EQ(r.out, expected) << r.err;
    for (const auto& n : names) {
        EXPECT_EQ(read_all(w_ / n / "inner"), "secret\n") << n;
        EXPECT_FALSE(fs::exists(w_ / n / "new")) << n;
    }
}

// The style sheets the application (and every GTK program) loads at start stay the user's: a
// confined shell could otherwise restyle, or hide, the sandbox's own marks. What it writes in the
// configuration folder, whatever the name, is its own.
TEST_F(WorkspaceShell, TheToolkitsStyleSheetsStayTheUsers) {
    for (const char* f : {".config/gtk-4.0/gtk.css", ".config/gtk-3.0/gtk.css", ".config/editor/settings"})
        testing_support::write_file(t_ / f, "original\n");
    const std::string C = (t_ / ".config").string();
    auto r = runShell("for f in gtk-4.0/gtk.css gtk-3.0/gtk.css editor/settings; do\n"
                      "  echo '* { opacity: 0; }' 2>/dev/null >> " + C + "/$f && echo \"$f written\" || echo \"$f kept\"\n"
                      "done\n");
    EXPECT_EQ(r.out, "gtk-4.0/gtk.css written\ngtk-3.0/gtk.css written\neditor/settings written\n") << r.err;
    for (const char* f : {".config/gtk-4.0/gtk.css", ".config/gtk-3.0/gtk.css", ".config/editor/settings"})
        EXPECT_EQ(read_all(t_ / f), "original\n") << f;
}

}  // namespace
