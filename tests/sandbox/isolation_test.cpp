// What a sandbox lacks on a system, as the launcher says it (--check) and as it runs there: never
// a quieter sandbox than the one in force.
#include <gtest/gtest.h>

#include <fstream>

#include "kessa/base/process.hpp"
#include "kessa/base/result.hpp"
#include "kessa/sandbox/isolation.hpp"
#include "kessa/sandbox/landlock.hpp"
#include "temp_home.hpp"

using namespace kessa;
namespace fs = std::filesystem;

namespace {

const std::string kLauncher = KESSA_SANDBOX_EXEC;

// The launcher as root without the right to mount, where user namespaces are switched off (a
// container's lot): `args` after the launcher.
std::vector<std::string> withoutNamespaces(const std::vector<std::string>& args) {
    std::string command = "echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --bounding-set=-all --inh-caps=-all";
    for (const auto& a : args) command += " '" + a + "'";
    return {"unshare", "--user", "--map-root-user", "/bin/sh", "-c", command};
}

}  // namespace

TEST(MissingProtections, AreNamedFromTheKernelAndTheProbe) {
    using Probe = base::Result<void, std::string>;
    const Probe works{base::Ok{}};
    const Probe refused{base::Err(std::string("user namespaces are not available: Operation not permitted"))};
    struct Case {
        const char* name;
        int abi;
        const Probe& probe;
        std::vector<std::string> starts;  // each line's beginning
    };
    const std::string signals = "processes outside the sandbox can be signalled: needs Linux 6.12",
                      abstract = "abstract sockets outside the sandbox", desktop = "the display, the session bus";
    const Case cases[] = {
        {"all of it", 7, works, {}},
        {"scopes, no namespace", 6, refused, {desktop}},
        {"Debian 12's kernel", 2, works, {signals, abstract}},
        {"neither", 5, refused, {desktop, signals, abstract}},
        {"no Landlock", 0, works, {"nothing can be confined"}},
    };
    for (const auto& c : cases) {
        const auto lines = sandbox::missing_protections(c.abi, c.probe);
        ASSERT_EQ(lines.size(), c.starts.size()) << c.name;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.starts[i])) << c.name << ": " << lines[i];
    }
    EXPECT_NE(sandbox::missing_protections(5, refused)[0].find("(user namespaces are not available"), std::string::npos);
}

// Where no private namespace can be had, the command still runs, its files as confined as ever,
// and the launcher says what stays reachable; --check names the same.
TEST(MissingProtections, WithoutANamespaceTheCommandRunsConfinedAndTheGapIsSaid) {
    if (sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    testing_support::TempDir dir("/var/tmp");  // outside /tmp, which the profile opens
    const fs::path d = fs::canonical(dir.path());
    const std::string profile = "(version 1)\n(allow process*)\n(deny file*)\n(allow file-read* (subpath \"/\"))\n"
                                "(allow file* (subpath \"" + (d / "root").string() + "\"))\n";
    fs::create_directories(d / "root");
    base::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    const auto ran = base::run_process(
        withoutNamespaces({kLauncher, "-p", profile, "--", "/bin/sh", "-c",
                           "echo in > " + (d / "root/in").string() + "; echo out > " + (d / "out").string() +
                               " 2>/dev/null || echo refused"}),
        options);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->out, "refused\n");
    EXPECT_TRUE(ran->err.starts_with("kessa-sandbox-exec: warning: user namespaces are not available")) << ran->err;
    EXPECT_NE(ran->err.find("the display, the session bus and the keyring stay reachable"), std::string::npos) << ran->err;
    EXPECT_TRUE(fs::exists(d / "root/in"));
    EXPECT_FALSE(fs::exists(d / "out"));

    const auto check = base::run_process(withoutNamespaces({kLauncher, "--check"}), options);
    ASSERT_TRUE(check.ok() && check->success());
    EXPECT_TRUE(check->out.starts_with("the display, the session bus and the keyring stay reachable: no private mount "
                                       "namespace (user namespaces are not available"))
        << check->out;
    const auto here = base::run_process({kLauncher, "--check"}, options);
    ASSERT_TRUE(here.ok() && here->success());
    EXPECT_EQ(here->out.empty(), sandbox::landlock_abi() >= 6) << here->out;
}
