/*
 * Pins how the sandbox launcher is found and how a policy becomes the command that starts a shell
 * under it. AppLayout builds a throwaway installation, its search() goes to find_sandbox_launcher
 * or generate_sandbox_command, and the outcome is compared with the exact path, arguments and
 * environment, or with the error and the log. The command has three outcomes: a failure, success
 * without a command for a disabled policy, and success with one. Policies hold paths below the
 * home folder, so TempHome comes before them in the tests that build one.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "kessa/core/sandbox_command.hpp"
#include "kessa/core/seatbelt_profile.hpp"
#include "log_capture.hpp"
#include "temp_home.hpp"

using namespace kessa;
using core::EnforcementLevel;
using core::LauncherSearch;
using core::SandboxPolicy;
namespace fs = std::filesystem;

namespace {

// The temporary stream is closed at the end of its statement, before chmod runs. Setting the mode
// by chmod makes it exact, whatever the umask is.
void make_file(const fs::path& p, mode_t mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
}

// An application folder in a temporary place: bin/ holds the running program, libexec/kessa/ the
// packaged helper, sys/ stands for /usr/local/bin.
struct AppLayout {
    testing_support::TempDir dir;
    fs::path bin() const { return dir.path() / "bin"; }
    fs::path beside() const { return bin() / "kessa-sandbox-exec"; }
    fs::path packaged() const { return dir.path() / "libexec/kessa/kessa-sandbox-exec"; }
    fs::path system() const { return dir.path() / "sys/kessa-sandbox-exec"; }
    // The program file bin/kessa itself is never created: the search needs just its path, to work
    // out the places relative to it.
    LauncherSearch search() const { return {bin() / "kessa", system()}; }
};

SandboxPolicy enabled_at(const char* root, EnforcementLevel level) {
    auto p = SandboxPolicy::confined_to(root);
    p.enforcement = level;
    return p;
}

}  // namespace

TEST(SandboxCommand, SearchOrderTakesOnlyExecutableFiles) {
    enum Kind { None, Exec, Plain, Dir };
    struct Case {
        const char* name;
        Kind beside, packaged, system;
        int expected;  // 0 none, 1 beside, 2 packaged, 3 system
    } cases[] = {
        {"all three: beside wins", Exec, Exec, Exec, 1},
        {"packaged before system", None, Exec, Exec, 2},
        {"system last", None, None, Exec, 3},
        {"a file without execute permission is skipped", Plain, Plain, Exec, 3},
        {"a folder named like the launcher is skipped", Dir, Exec, None, 2},
        {"nothing usable", Dir, Plain, Plain, 0},
    };
    for (const auto& c : cases) {
        AppLayout app;
        // A path that goes through "bin/.." resolves only when bin exists, and a case with nothing
        // beside the program would otherwise not create it.
        fs::create_directories(app.bin());
        // The order must match `kinds` and the numbering of `expected`, where 1 to 3 stand for
        // index 0 to 2.
        const fs::path places[] = {app.beside(), app.packaged(), app.system()};
        const Kind kinds[] = {c.beside, c.packaged, c.system};
        for (int i = 0; i < 3; ++i) {
            if (kinds[i] == Exec) make_file(places[i], 0755);
            if (kinds[i] == Plain) make_file(places[i], 0644);
            if (kinds[i] == Dir) fs::create_directories(places[i]);
        }
        auto found = core::find_sandbox_launcher(app.search());
        if (c.expected == 0) {
            EXPECT_FALSE(found) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name;
        // The packaged helper is named canonically, without the "..".
        const fs::path want = c.expected == 2 ? fs::canonical(app.packaged()) : places[c.expected - 1];
        EXPECT_EQ(*found, want) << c.name;
        EXPECT_EQ(found->string().find(".."), std::string::npos) << c.name;
    }

    AppLayout unknown_exe;  // without the running program's path only the system place is tried
    make_file(unknown_exe.system(), 0755);
    EXPECT_EQ(core::find_sandbox_launcher({std::nullopt, unknown_exe.system()}), unknown_exe.system());
}

TEST(SandboxCommand, EnvVarsOfThePolicy) {
    testing_support::TempHome home;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The default policy is disabled and so sets no variables.
    EXPECT_EQ(SandboxPolicy::make_default().env_vars(), Pairs{});
    EXPECT_EQ(enabled_at("/w", EnforcementLevel::Permissive).env_vars(),
              (Pairs{{"KESSA_SANDBOX", "1"}, {"KESSA_SANDBOX_ROOT", "/w"}}));
    // The root is passed as it is, even with an equals sign or a line feed in it. Strict adds a
    // third variable, while Permissive above adds none here, though the full command does carry
    // KESSA_SANDBOX_PERMISSIVE.
    EXPECT_EQ(enabled_at("/a=b\nc", EnforcementLevel::Strict).env_vars(),
              (Pairs{{"KESSA_SANDBOX", "1"}, {"KESSA_SANDBOX_ROOT", "/a=b\nc"}, {"KESSA_SANDBOX_STRICT", "1"}}));
}

TEST(SandboxCommand, CommandsForLauncherBesideTheProgram) {
    testing_support::TempHome home;
    AppLayout app;
    make_file(app.beside(), 0755);
    const std::string launcher = app.beside().string();

    // The environment is compared as an ordered list: the switch, root and level come first, then
    // the profile, then the limits in the order files, file size, CPU time.
    struct Case {
        const char* name;
        SandboxPolicy policy;
        std::vector<std::string> env_before_profile, env_after_profile;
    } cases[] = {
        {"enforcing, no limits", enabled_at("/w", EnforcementLevel::Enforcing),
         {"KESSA_SANDBOX=1", "KESSA_SANDBOX_ROOT=/w"}, {}},
        {"strict with two limits",
         [] {
             // max_write_bytes stays unset, and an unset limit leaves its variable out instead of
             // passing an empty or zero value.
             auto p = enabled_at("/w", EnforcementLevel::Strict);
             p.max_open_files = 256;
             p.cpu_time_limit = 60;
             return p;
         }(),
         {"KESSA_SANDBOX=1", "KESSA_SANDBOX_ROOT=/w", "KESSA_SANDBOX_STRICT=1"},
         {"KESSA_SANDBOX_MAX_FILES=256", "KESSA_SANDBOX_MAX_CPU=60"}},
        {"permissive with every limit; root with = and a line feed",
         [] {
             auto p = enabled_at("/a=b\nc", EnforcementLevel::Permissive);
             p.max_open_files = 1024;
             p.max_write_bytes = 1073741824;
             p.cpu_time_limit = 600;
             return p;
         }(),
         {"KESSA_SANDBOX=1", "KESSA_SANDBOX_ROOT=/a=b\nc", "KESSA_SANDBOX_PERMISSIVE=1"},
         {"KESSA_SANDBOX_MAX_FILES=1024", "KESSA_SANDBOX_MAX_FSIZE=1073741824", "KESSA_SANDBOX_MAX_CPU=600"}},
    };
    for (auto& c : cases) {
        auto cmd = core::generate_sandbox_command(c.policy, "/bin/zsh", app.search());
        // The outer check rules out a failure, the inner one a disabled policy. Both must hold
        // before the double dereference below.
        ASSERT_TRUE(cmd.ok() && cmd->has_value()) << c.name;
        auto env = c.env_before_profile;
        // The expected profile is generated anew from the same policy. Its text depends on which
        // files exist, so nothing on disk may change between the two calls.
        env.push_back("KESSA_SANDBOX_PROFILE=" + core::generate_seatbelt_profile(c.policy));
        env.insert(env.end(), c.env_after_profile.begin(), c.env_after_profile.end());
        EXPECT_EQ(**cmd, (core::SandboxLaunchCommand{launcher, {"/bin/zsh", "-l"}, env})) << c.name;
    }
}

TEST(SandboxCommand, DisabledPolicyGivesNoneAndNoLauncherIsAFailure) {
    testing_support::TempHome home;
    testing_support::LogCapture log;
    AppLayout app;
    make_file(app.beside(), 0755);

    // A launcher is in place here, so the missing command can come only from the policy being
    // disabled. That is a success and logs nothing.
    auto disabled = core::generate_sandbox_command(SandboxPolicy::make_default(), "/bin/bash", app.search());
    ASSERT_TRUE(disabled.ok());
    EXPECT_FALSE(disabled->has_value());
    EXPECT_TRUE(log.records().empty());

    // A second layout without any launcher file makes the search come up empty.
    AppLayout empty;
    auto missing = core::generate_sandbox_command(SandboxPolicy::confined_to("/w"), "/bin/bash", empty.search());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "kessa-sandbox-exec not found \u2014 sandbox cannot be applied");
    // The default lists deny nothing directly in a writable folder (claude's login in ~/.claude is
    // not denied): the one error alone.
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(records[0].message, missing.error().message());

    // A user who denies it again inside the writable ~/.claude is warned.
    auto denied = SandboxPolicy::confined_to("/w");
    denied.denied_paths.push_back(home.path() / ".claude/.credentials.json");
    ASSERT_FALSE(core::generate_sandbox_command(denied, "/bin/bash", empty.search()).ok());
    records = log.records();
    // The capture keeps adding up: one error from the first failure, then a warning and an error
    // from this one. The warning comes from generating the profile, which therefore happens before
    // the missing launcher is reported.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].level, spdlog::level::warn);
    EXPECT_NE(records[1].message.find(".claude/.credentials.json lies directly in a writable folder"), std::string::npos);
    EXPECT_EQ(records[2].level, spdlog::level::err);
}

TEST(SandboxCommand, AProfileTooLargeToPassIsAFailure) {
    testing_support::TempHome home;
    AppLayout app;
    make_file(app.beside(), 0755);
    // The loop below stops at the first profile above the limit. Each round adds one path, so the
    // policy is too large by no more than its last entry.
    auto policy = SandboxPolicy::confined_to("/w");
    // Long denied paths until the profile is just over what one environment entry can carry.
    for (int i = 0; core::generate_seatbelt_profile(policy).size() <= core::kMaxProfileBytes; ++i)
        policy.denied_paths.push_back("/elsewhere/" + std::string(200, 'a') + std::to_string(i));

    // Capturing starts after the loop, so whatever the repeated profile generation logs is kept
    // out of the records.
    testing_support::LogCapture log;
    auto refused = core::generate_sandbox_command(policy, "/bin/bash", app.search());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message().starts_with("sandbox profile too large: ")) << refused.error().message();
    auto records = log.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, spdlog::level::err);
    EXPECT_EQ(records.back().message, refused.error().message());

    // Without the last path the profile is back at a size the loop still found within the limit,
    // so the same call now succeeds.
    policy.denied_paths.pop_back();
    EXPECT_TRUE(core::generate_sandbox_command(policy, "/bin/bash", app.search()).ok());
}
