// The launch command of a sandboxed workspace's shell: none, the facade's answer, our launcher
// with the profile, or the failure that keeps an unconfined shell from starting.
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "services_fixture.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/app/oversight/shell_start.hpp"
#include "kessa/app/ffi/errors.hpp"
#include "kessa/app/ffi/kessa_bridge.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/process.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "kessa/sandbox/landlock.hpp"

namespace {

using namespace controller_test;
using kessa::core::LauncherSearch;
using kessa::core::SandboxLaunchCommand;
namespace ffi = kessa::app::ffi;
namespace fs = std::filesystem;

// The facade at the edge the real one never reaches: it knows no application workspace, so it
// never has a command. This one answers as told, or breaks its contract.
class AnsweringFacade : public ffi::KessaBridge {
public:
    AnsweringFacade(std::optional<ffi::SandboxCommand> answer, bool violates, std::shared_ptr<int> asked)
        : KessaBridge(NoPointer{}), answer_(std::move(answer)), violates_(violates), asked_(std::move(asked)) {}
    std::optional<ffi::SandboxCommand> sandboxGetCommand(const std::string&, const std::string&) override {
        ++*asked_;
        if (violates_) throw ffi::ContractViolation("sandboxGetCommand", std::runtime_error("bad optional tag"));
        return answer_;
    }

private:
    std::optional<ffi::SandboxCommand> answer_;
    bool violates_;
    std::shared_ptr<int> asked_;
};

// Where the search finds the launcher built beside this test program.
std::string launcherBesideThisProgram() { return (fs::read_symlink("/proc/self/exe").parent_path() / "kessa-sandbox-exec").string(); }

class SandboxCommand : public ServicesTest {
protected:
    SandboxInfoDTO enabledPolicy(std::string root = "/w") const {
        return defaultWorkspacePolicy(std::move(root), sandboxHome());
    }
    // A new workspace holding `policy`, as a sandbox restart makes one; the signals of its
    // creation are not counted.
    std::string store(SandboxInfoDTO policy) {
        const std::string id = bridge->createWorkspace("w", "/w", std::move(policy)).id;
        calls->clear();
        return id;
    }
    std::size_t eventCount() const { return bridge->auditLog().events().size(); }
    void useFacade(std::optional<ffi::SandboxCommand> answer, bool violates = false) {
        remake({.facade = [=, this](const auto&) -> std::unique_ptr<ffi::KessaBridgeProtocol> {
            return std::make_unique<AnsweringFacade>(answer, violates, asked);
        }});
    }

    // A search that can find nothing: an empty folder for both places.
    testing_support::TempDir empty;
    const LauncherSearch nowhere{empty.path() / "kessa", empty.path() / "kessa-sandbox-exec"};
    std::shared_ptr<int> asked = std::make_shared<int>(0);
};

TEST_F(SandboxCommand, NoEnabledPolicyGivesNoneAndAsksNobody) {
    onMainLoop([&] {
        useFacade(ffi::SandboxCommand{"/facade", {}, {}});
        auto disabled = enabledPolicy();
        disabled.enabled = false;
        const std::string off = store(disabled);
        std::string on = store(enabledPolicy());
        std::transform(on.begin(), on.end(), on.begin(), [](unsigned char ch) { return std::tolower(ch); });
        for (const std::string& id : {std::string("NONE"), off, on}) {
            const auto before = eventCount();
            auto command = services->sandboxGetCommand(id, "/bin/sh");  // the launcher is there
            ASSERT_TRUE(command.ok()) << id;
            EXPECT_FALSE(command->has_value()) << id;
            EXPECT_EQ(eventCount(), before) << id;
        }
        EXPECT_EQ(*asked, 0) << "the facade is asked only for an enabled policy";
    });
}

TEST_F(SandboxCommand, OurLauncherCarriesTheProfileOnItsCommandLine) {
    onMainLoop([&] {
        // The root goes into the environment as it is, "=" and line feed included.
        auto policy = enabledPolicy("/w/a=b\nc \"d\"");
        policy.enforcement = EnforcementLevelDTO::strict;
        const std::string ws = store(policy);
        const auto before = eventCount();
        auto command = services->sandboxGetCommand(ws, "/usr/bin/zsh");
        ASSERT_TRUE(command.ok()) << command.error().message();
        ASSERT_TRUE(command->has_value());
        EXPECT_EQ(**command, (SandboxLaunchCommand{
                                 launcherBesideThisProgram(),
                                 {"-p", kessa::app::oversight::launchProfile(policy), "--", "/usr/bin/zsh", "-l"},
                                 {"KESSA_SANDBOX=1", "KESSA_SANDBOX_ROOT=/w/a=b\nc \"d\""},
                             }))
            << "strict adds no environment entry here";
        EXPECT_TRUE(fs::equivalent((*command)->executable, KESSA_SANDBOX_EXEC));
        EXPECT_EQ(eventCount(), before);
        EXPECT_TRUE(calls->empty());
    });
}

TEST_F(SandboxCommand, WithoutALauncherTheShellMustNotStart) {
    const std::pair<const char*, std::function<void(const fs::path&)>> places[] = {
        {"an empty folder", [](const fs::path&) {}},
        {"a folder named like the launcher", [](const fs::path& at) { fs::create_directories(at); }},
        {"a launcher without execute permission",
         [](const fs::path& at) {
             testing_support::write_file(at, "#!/bin/sh\n");
             ::chmod(at.c_str(), 0644);
         }},
    };
    for (const auto& [name, make] : places) {
        SetUp();
        testing_support::TempDir folder;
        make(folder.path() / "kessa-sandbox-exec");
        const LauncherSearch search{folder.path() / "kessa", folder.path() / "kessa-sandbox-exec"};
        onMainLoop([&] {
            const std::string ws = store(enabledPolicy());
            const auto before = eventCount();
            bridge->setSandboxLauncherSearch(search);
            auto command = services->sandboxGetCommand(ws, "/bin/bash");
            ASSERT_FALSE(command.ok()) << name;
            EXPECT_EQ(command.error().message(), "kessa-sandbox-exec not found \u2014 sandbox cannot be applied") << name;
            ASSERT_EQ(eventCount(), before + 1) << name;
            const auto& e = bridge->auditLog().events().back();
            EXPECT_EQ(e.eventType, "SandboxUnavailable");
            EXPECT_EQ(e.severity, AuditSeverityDTO::alert);
            EXPECT_EQ(e.workspaceId, ws);
            EXPECT_EQ(e.panelId, std::nullopt);
            EXPECT_EQ(e.description, "Sandbox unavailable: kessa-sandbox-exec not found \u2014 sandbox cannot be applied");
            EXPECT_EQ(e.metadataJson, R"({"shell":"/bin/bash"})");
            EXPECT_TRUE(isUpperUuid(e.id));
            EXPECT_TRUE(calls->empty());
        });
    }
}

// A profile the kernel would refuse as an argument is refused here, with its reason, like a
// missing launcher; one byte less still starts.
TEST_F(SandboxCommand, AProfileOverTheArgumentLimitIsRefused) {
    onMainLoop([&] {
        auto policy = enabledPolicy();
        const std::size_t base = kessa::app::oversight::launchProfile(policy).size();
        // One more read-only path "/x..." adds its rule line plus the line feed.
        const std::size_t rule = kessa::app::oversight::launchProfile([&] {
                                     auto p = policy;
                                     p.readOnlyPaths.push_back("/x");
                                     return p;
                                 }()).size() - base - 2;
        for (const std::size_t over : {std::size_t{0}, std::size_t{1}}) {
            auto big = policy;
            big.readOnlyPaths.push_back("/" + std::string(kessa::core::kMaxProfileBytes - base - rule - 1 + over, 'x'));
            ASSERT_EQ(kessa::app::oversight::launchProfile(big).size(), kessa::core::kMaxProfileBytes + over);
            const std::string ws = store(big);
            const auto before = eventCount();
            auto command = services->sandboxGetCommand(ws, "/bin/sh");
            if (over == 0) {
                EXPECT_TRUE(command.ok() && command->has_value());
                continue;
            }
            ASSERT_FALSE(command.ok());
            EXPECT_TRUE(command.error().message().starts_with("sandbox profile too large: ")) << command.error().message();
            ASSERT_EQ(eventCount(), before + 1);
            EXPECT_EQ(bridge->auditLog().events().back().eventType, "SandboxUnavailable");
        }
    });
}

TEST_F(SandboxCommand, TheFacadesAnswerComesFirstAndAFailedCallIsNoAnswer) {
    const ffi::SandboxCommand facadeCommand{"/opt/facade/launch", {"/bin/sh", "-l"}, {"KESSA_SANDBOX=1", "X=\n"}};
    onMainLoop([&] {
        useFacade(facadeCommand);
        const std::string ws = store(enabledPolicy());
        bridge->setSandboxLauncherSearch(nowhere);
        auto answered = services->sandboxGetCommand(ws, "/bin/sh");
        ASSERT_TRUE(answered.ok() && answered->has_value());
        EXPECT_EQ(**answered, (SandboxLaunchCommand{facadeCommand.executable, facadeCommand.args, facadeCommand.extraEnv}))
            << "returned unchanged, and no launcher needed";
        EXPECT_EQ(*asked, 1);

        for (bool violates : {false, true}) {
            useFacade(std::nullopt, violates);
            const std::string fresh = store(enabledPolicy());
            auto command = services->sandboxGetCommand(fresh, "/bin/sh");
            ASSERT_TRUE(command.ok() && command->has_value()) << violates;
            EXPECT_EQ((*command)->executable, launcherBesideThisProgram()) << violates;
        }
        EXPECT_EQ(*asked, 3);
    });
}

TEST_F(SandboxCommand, TheRealFacadeHasNoCommandForAnApplicationWorkspace) {
    onMainLoop([&] {
        services.reset();
        bridge = kessa::app::controller::createCoreBridge();
        services = Services::create(bridge);
        ASSERT_NE(bridge->coreLibrary(), nullptr);
        auto ws = bridge->createWorkspace("w", "/w", enabledPolicy());
        auto command = services->sandboxGetCommand(ws.id, "/bin/sh");
        ASSERT_TRUE(command.ok() && command->has_value());
        EXPECT_EQ((*command)->executable, launcherBesideThisProgram());
    });
}

}  // namespace

// A confined shell that went to "/" reports it as the workspace's folder; switching the sandbox
// off and on again (or on once more) still roots the policy where it was, and a shell started
// through the launcher with it cannot write beside that root.
TEST_F(SandboxCommand, SwitchedOffAndOnAgainThePolicyKeepsItsRoot) {
    if (kessa::sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    testing_support::TempDir work("/var/tmp"), beside("/var/tmp");  // outside /tmp, which every profile opens
    onMainLoop([&] {
        const auto workspace = bridge->createWorkspace("W", work.path().string());
        bridge->sandboxEnable(workspace.id);
        ASSERT_EQ(bridge->sandboxPolicies().find(workspace.id)->rootDir, work.path().string());
        for (const auto& toggle : {std::vector<bool>{false, true}, std::vector<bool>{true}}) {
            bridge->updatePanelCwd(workspace.id, bridge->workspaces().focusedPanelId().value(), "file:///");
            ASSERT_EQ(bridge->workspaces().activeWorkspace()->cwd, "/");
            for (bool on : toggle) on ? bridge->sandboxEnable(workspace.id) : bridge->sandboxDisable(workspace.id);
            ASSERT_TRUE(bridge->sandboxPolicies().find(workspace.id));
            EXPECT_EQ(bridge->sandboxPolicies().find(workspace.id)->rootDir, work.path().string());
        }
        auto command = services->sandboxGetCommand(workspace.id, "/bin/sh");
        ASSERT_TRUE(command.ok() && command->has_value());
        auto argv = (*command)->args;
        argv.resize(argv.size() - 1);  // the login flag; the shell is told what to do instead
        argv.insert(argv.begin(), (*command)->executable);
        argv.insert(argv.end(), {"-c", "echo in > " + (work.path() / "in").string() + "; echo out > " +
                                           (beside.path() / "out").string() + " 2>/dev/null; exit 0"});
        kessa::base::ProcessOptions options;
        options.timeout = std::chrono::seconds(20);
        const auto ran = kessa::base::run_process(argv, options);
        ASSERT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.error());
        EXPECT_TRUE(fs::exists(work.path() / "in"));
        EXPECT_FALSE(fs::exists(beside.path() / "out"));
    });
}

// Where a confined shell starts, for the cases the pane cannot show: a policy whose root is not an
// absolute path starts nothing (the launcher would take its root from the folder it starts in),
// and a root that is gone is given as written, for the launcher to refuse with its reason.
TEST(ConfinedShellStart, ARootThatIsNotAnAbsolutePathStartsNothingAndAGoneOneIsTheLaunchersToRefuse) {
    testing_support::TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "inner");
    auto policyAt = [](const std::string& at) {
        return kessa::app::controller::defaultWorkspacePolicy(at, "/nonexistent");
    };
    for (const std::string relative : {"", "root"}) {
        const auto start = kessa::app::oversight::confinedShellStart(policyAt(relative), (root / "inner").string());
        ASSERT_FALSE(start.ok()) << relative;
        EXPECT_EQ(start.error(),
                  "the sandbox has no root folder (\"" + relative + "\"); switch it off and on to give it one");
    }
    const auto gone =
        kessa::app::oversight::confinedShellStart(policyAt((root / "gone").string()), (root / "inner").string());
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(gone->folder, (root / "gone").string());
    EXPECT_FALSE(gone->note);
}
