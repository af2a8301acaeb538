// What a sandbox lacks on a system, as the launcher says it (--check) and as it runs there: never
// a quieter sandbox than the one in force, and nothing run where no container can be made.
#include <gtest/gtest.h>

#include <fstream>

#include "kessa/base/process.hpp"
#include "kessa/base/result.hpp"
#include "kessa/sandbox/landlock.hpp"
#include "kessa/sandbox/protections.hpp"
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

TEST(MissingProtections, AreNamedFromTheSystemAndTheProbe) {
    using Probe = sandbox::ContainerProbe;
    using What = sandbox::ContainerRefusal::What;
    const Probe works{base::Ok{}};
    const Probe refused{base::Err(sandbox::ContainerRefusal{What::Namespaces, "user namespaces are not available: Operation not permitted"})};
    const Probe no_mounts{base::Err(sandbox::ContainerRefusal{What::MountInterface, "fsopen: Function not implemented"})};
    struct Case {
        const char* name;
        const Probe& probe;
        int abi;
        std::vector<std::string> starts;  // each line's beginning
    };
    const std::string abstract = "abstract sockets outside the sandbox", nothing = "nothing can be confined: ";
    const Case cases[] = {
        {"all of it", works, 7, {}},
        {"Debian 12's kernel", works, 2, {abstract}},
        {"no namespaces", refused, 7, {nothing + "no private namespaces (user namespaces are not available"}},
        {"no namespaces and no scopes", refused, 2, {nothing + "no private namespaces"}},
        {"no mount interface", no_mounts, 7,
         {nothing + "the kernel's mount interface is refused (fsopen: Function not implemented; the container is made with"}},
    };
    for (const auto& c : cases) {
        const auto lines = sandbox::missing_protections(c.probe, c.abi);
        ASSERT_EQ(lines.size(), c.starts.size()) << c.name;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.starts[i])) << c.name << ": " << lines[i];
    }
}

// Where no namespace can be had, the command does not run at all (a sandbox of files alone left
// the desktop, the other processes and the terminals in reach); the launcher and --check say why.
TEST(MissingProtections, WithoutNamespacesNothingRunsAndTheReasonIsSaid) {
    testing_support::TempDir dir("/var/tmp");
    const fs::path d = fs::canonical(dir.path());
    const std::string profile = "(version 1)\n(allow process*)\n(deny file*)\n(allow file-read* (subpath \"/\"))\n"
                                "(allow file* (subpath \"" + (d / "root").string() + "\"))\n";
    fs::create_directories(d / "root");
    base::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    options.cwd = d / "root";
    const auto ran = base::run_process(
        withoutNamespaces({kLauncher, "-p", profile, "--", "/bin/sh", "-c", "echo in > " + (d / "root/in").string()}),
        options);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->exit_code, 126);
    EXPECT_TRUE(ran->err.starts_with("kessa-sandbox-exec: nothing can be confined: no private namespaces (user "
                                     "namespaces are not available: switched off"))
        << ran->err;
    EXPECT_FALSE(fs::exists(d / "root/in"));

    const auto check = base::run_process(withoutNamespaces({kLauncher, "--check"}), options);
    ASSERT_TRUE(check.ok() && check->success());
    EXPECT_TRUE(check->out.starts_with("nothing can be confined: no private namespaces")) << check->out;
    const auto here = base::run_process({kLauncher, "--check"}, options);
    ASSERT_TRUE(here.ok() && here->success());
    EXPECT_EQ(here->out.empty(), sandbox::landlock_abi() >= sandbox::kLandlockScopes) << here->out;
}

// Where the kernel (or a filter around the application) refuses the mount interface the container
// is made with, --check names it, and a start fails with the same words before anything runs.
TEST(MissingProtections, WithoutTheMountInterfaceNothingRunsAndTheReasonIsSaid) {
    testing_support::TempDir dir("/var/tmp");
    const fs::path d = fs::canonical(dir.path());
    fs::create_directories(d / "root");
    const std::string profile = "(version 1)\n(allow process*)\n(deny file*)\n(allow file-read* (subpath \"/\"))\n"
                                "(allow file* (subpath \"" + (d / "root").string() + "\"))\n";
    base::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    options.cwd = d / "root";
    const std::string nothing = "nothing can be confined: the kernel's mount interface is refused (";
    const auto check = base::run_process({WITHOUT_MOUNT_INTERFACE, kLauncher, "--check"}, options);
    ASSERT_TRUE(check.ok() && check->success()) << (check.ok() ? check->err : check.error());
    EXPECT_TRUE(check->out.starts_with(nothing)) << check->out;
    const auto ran = base::run_process(
        {WITHOUT_MOUNT_INTERFACE, kLauncher, "-p", profile, "--", "/bin/sh", "-c", "echo in > " + (d / "root/in").string()}, options);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->exit_code, 126);
    EXPECT_TRUE(ran->err.starts_with("kessa-sandbox-exec: " + nothing)) << ran->err;
    EXPECT_FALSE(fs::exists(d / "root/in"));
}
