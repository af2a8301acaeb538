#pragma once
// A shell confined as a sandboxed workspace's would be (the real launcher, the application's launch
// profile of a policy), run against files in a home folder of the test's own. The tests run as
// root: every refusal comes from the confinement, since file modes do not stop root.
#include <gtest/gtest.h>

#include "headless_fixture.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/sandbox/landlock.hpp"

namespace headless_test {

class HeadlessConfined : public ::testing::Test {
protected:
    void SetUp() override {
        if (kessa::sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
        fs::create_directories(root);
        fs::copy_file(KESSA_CLIENT, client);  // the build folder is outside every profile
    }

    // `script` run by /bin/sh in the root, confined as a shell of a sandboxed workspace rooted
    // there: the launcher with the application's launch profile of the default policy (or `policy`).
    Ran confined(const std::string& script) const { return confined(script, root); }
    Ran confined(const std::string& script, const fs::path& rootedAt) const {
        return confined(script, kessa::app::controller::defaultWorkspacePolicy(rootedAt.string(), h.string()));
    }
    Ran confined(const std::string& script, const kessa::app::controller::SandboxInfoDTO& policy) const {
        kessa::base::ProcessOptions options;
        options.timeout = std::chrono::seconds(20);
        options.cwd = root;
        options.env = std::vector<std::string>{"HOME=" + h.string(), "PATH=/usr/bin:/bin"};
        if (!socket.empty()) options.env->push_back("KESSA_SOCKET_PATH=" + socket);
        auto r = kessa::base::run_process(
            {KESSA_SANDBOX_EXEC, "-p", kessa::app::oversight::launchProfile(policy), "--", "/bin/sh", "-c", script},
            options);
        if (!r) return {-1, "", r.error()};
        return {r->exit_code, r->out, r->err};
    }

    // Outside /tmp, which every profile makes writable; HOME of this process too, where the
    // protected folders are looked for.
    testing_support::TempHome home{"/var/tmp"};
    const fs::path h = fs::canonical(home.path());
    const fs::path root = h / "work";
    const fs::path client = h / "kessa";
    // The running application's control socket, which the shell is told of as the application's
    // shells are: the launcher keeps it reachable, wherever it lies.
    std::string socket;
};

}  // namespace headless_test
