#pragma once
// Confined starts as the application makes them (its launch command of a policy: the real
// launcher, the application's launch profile, the entries a confined program gets), run as root
// or as an ordinary user on a home of the test's own outside /tmp, again and again on the same
// sandbox, one at a time or side by side.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "headless_fixture.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/sandbox/container.hpp"

namespace headless_test {

inline const std::vector<std::string> kAsNobody = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};

class ConfinedStarts : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root); }

    // A workspace's policy rooted at `at`, recorded as the application records it when switched on.
    kessa::app::controller::SandboxInfoDTO policy(const fs::path& at) const {
        auto p = kessa::app::controller::defaultWorkspacePolicy(at.string(), h.string());
        p.rootIdentity = kessa::sandbox::folder_identity(at);
        return p;
    }
    kessa::app::controller::SandboxInfoDTO policy() const { return policy(root); }

    // The command and environment of a confined `/bin/sh -c script`, as a pane's shell gets them.
    std::pair<std::vector<std::string>, std::vector<std::string>> launch(const std::string& script,
                                                                         const kessa::app::controller::SandboxInfoDTO& p,
                                                                         bool asNobody, std::vector<std::string> env) const {
        // KESSA_TEST_LAUNCHER runs the cases with another build's launcher (whether a case fails there).
        const char* other = std::getenv("KESSA_TEST_LAUNCHER");
        const fs::path launcher = other && *other ? other : KESSA_SANDBOX_EXEC;
        auto command = kessa::app::oversight::confinedLaunch(p, {"/bin/sh", "-c", script},
                                                             {launcher.parent_path() / "kessa-app", launcher});
        EXPECT_TRUE(command.ok());
        std::vector<std::string> argv = asNobody ? kAsNobody : std::vector<std::string>{};
        if (!command.ok()) return {argv, env};
        argv.push_back(command->executable);
        argv.insert(argv.end(), command->args.begin(), command->args.end());
        env.insert(env.begin(), {"HOME=" + h.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
        env.insert(env.end(), command->extra_env.begin(), command->extra_env.end());
        return {argv, env};
    }

    Ran start(const std::string& script, const kessa::app::controller::SandboxInfoDTO& p, bool asNobody = false,
              std::vector<std::string> env = {}, const std::optional<fs::path>& cwd = std::nullopt) const {
        auto [argv, environment] = launch(script, p, asNobody, std::move(env));
        kessa::base::ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        options.cwd = cwd.value_or(fs::path(p.rootDir));
        options.env = environment;
        auto r = kessa::base::run_process(argv, options);
        if (!r) return {-1, "", r.error()};
        return {r->exit_code, r->out, r->err};
    }
    Ran start(const std::string& script, bool asNobody = false) const { return start(script, policy(), asNobody); }

    // A start left running: its process, for the test to end.
    kessa::base::Result<kessa::base::ChildProcess, std::string> spawn(const std::string& script,
                                                                      const kessa::app::controller::SandboxInfoDTO& p,
                                                                      bool asNobody = false) const {
        auto [argv, environment] = launch(script, p, asNobody, {});
        kessa::base::ProcessOptions options;
        options.cwd = fs::path(p.rootDir);
        options.env = environment;
        return kessa::base::spawn_process(argv, options);
    }

    // Everything in the home handed to the ordinary user the starts run as.
    void giveToNobody() const {
        for (const auto& e : fs::recursive_directory_iterator(h)) ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
        ASSERT_EQ(::chown(h.c_str(), 65534, 65534), 0);
    }

    // Outside /tmp, which every profile makes writable; HOME of this process too, where the
    // protected folders are looked for.
    testing_support::TempHome home{"/var/tmp"};
    const fs::path h = fs::canonical(home.path());
    const fs::path root = h / "work";
};

}  // namespace headless_test
