// The client link offer in a temporary home: which candidate decides, the two questions,
// "Don't Ask Again", and installing the link, also from awkward paths and into a folder that
// cannot be written.
#include <functional>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kessa/app/shell/alert_queue.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/cli_install.hpp"
#include "shell_test.hpp"
#include "stderr_capture.hpp"
#include "verbose_logs.hpp"

namespace shell_test {
namespace {

namespace fs = std::filesystem;
using kessa::app::shell::AppDelegate;
using kessa::app::shell::CliInstallPlaces;
using testing_support::ui::runUntil;

// Root writes into any folder; for its lifetime this thread does not.
class WithoutFileOverride {
public:
    // Keeps the thread's present capability sets in saved_, which is never changed afterwards, so
    // the destructor can put back exactly what was there.
    WithoutFileOverride() {
        ::syscall(SYS_capget, &header_, saved_);
        // Only the effective set is reduced. The permitted set keeps the three capabilities, and
        // without them there the kernel would refuse to raise them again in the destructor.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // The three capability numbers are all below 32, so their bits lie in the first of the two
        // words: bits 1, 2 and 3, a mask of 0xE.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutFileOverride() { ::syscall(SYS_capset, &header_, saved_); }

private:
    // Version 3 of the interface passes two data structs of 32 bits each, hence the arrays of two;
    // process id 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// Everything the cases touch is public because their arranging lambdas are not members and reach
// the fixture through a reference.
class CliInstallTest : public ShellTest {
public:
    void SetUp() override {
        ShellTest::SetUp();
        root = home() / "cli";
        fs::remove_all(root);
        delegate = AppDelegate::create();
        delegate->attachWindow(controller);
        // The candidates are listed in search order, and the link to install shares its path with
        // the first. The search path leaves out that folder, so the success notice has to mention
        // it unless a test adds it.
        editPlaces([&](CliInstallPlaces& places) {
            places.fromBuildTree = false;
            places.candidates = {root / "home/.local/bin/kessa", root / "usr/local/bin/kessa", root / "usr/bin/kessa"};
            places.link = places.candidates[0];
            places.defaultsFile = root / "defaults.ini";
            places.searchPath = "/usr/bin:/bin";
        });
        setBundle(root / "opt/kessa/bin");
        // The hook reads `answer` when an alert comes up, not when it is set, so a test may change
        // it after SetUp. The same answer goes to the question and to the notice that follows it.
        kessa::app::views::setAlertHook([this](const kessa::app::views::AlertSpec& spec) {
            alerts.push_back(spec.message);
            texts.push_back(spec.informativeText);
            return std::optional<kessa::app::views::AlertHookAnswer>({answer, std::nullopt});
        });
    }
    void TearDown() override {
        delegate.reset();
        ShellTest::TearDown();
    }
    // Changes a copy of the current places and hands the whole back, so the fields an edit does
    // not name keep their values.
    void editPlaces(const std::function<void(CliInstallPlaces&)>& edit) {
        CliInstallPlaces places = delegate->cliPlaces();
        edit(places);
        delegate->setCliPlaces(std::move(places));
    }
    // The client beside the program, in `folder`.
    void setBundle(const fs::path& folder) {
        editPlaces([&](CliInstallPlaces& places) { places.bundleClient = folder / "kessa"; });
        testing_support::write_file(folder / "kessa", "#!/bin/sh\n");
    }
    // Takes the link first and its target second, the reverse of create_symlink. The target need
    // not exist, and a relative one counts from the link's own folder.
    static void link(const fs::path& at, const fs::path& to) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(to, at);
    }
    // Runs the start-up check and answers every alert it leads to; the log it wrote.
    std::string check() {
        // The main loop runs inside the capture because answering an alert can itself write log
        // lines, such as the one for an installed link.
        return testing_support::stderrOf([&] {
            delegate->checkAndPromptCliInstall();
            runUntil([] { return !kessa::app::shell::alertPending(); });
        });
    }
    std::string linkTarget() const {
        std::error_code ec;
        // With the error code a missing link, or something that is not a link, gives an empty
        // string instead of an exception.
        return fs::read_symlink(delegate->cliPlaces().link, ec).string();
    }

    fs::path root;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::string> alerts, texts;
    std::string answer = "Install";

private:
    // What these checks find is logged as info lines, which the tests read.
    const testing_support::VerboseLogs verbose_;
};

// The search stops at the first candidate that exists: a regular file or a link to exactly this
// client ends it silently, any other live link asks for an update. A dangling link counts as
// absent, and a relative link is stale even when it leads to this client, since the link's text is
// what is compared.
TEST_F(CliInstallTest, TheFirstExistingCandidateDecides) {
    struct Case {
        const char* name;
        std::function<void(CliInstallTest&)> arrange;
        std::vector<std::string> alerts;
        std::string log;
    };
    const Case cases[] = {
        {"nothing anywhere", [](CliInstallTest&) {}, {"Install kessa-cli?", "kessa-cli installed"}, ""},
        {"a regular file first, a stale link later",
         [](CliInstallTest& t) {
             // This candidate comes before usr/bin, so the stale link made below must not lead to
             // a question.
             testing_support::write_file(t.root / "usr/local/bin/kessa", "#!/bin/sh\n");
             testing_support::write_file(t.root / "old/kessa", "");
             link(t.root / "usr/bin/kessa", t.root / "old/kessa");
         },
         {},
         "kessa: kessa-cli already on PATH at {root}/usr/local/bin/kessa\n"},
        {"a link to this client",
         [](CliInstallTest& t) { link(t.root / "usr/bin/kessa", t.delegate->cliPlaces().bundleClient); },
         {},
         "kessa: kessa-cli already on PATH at {root}/usr/bin/kessa\n"},
        {"a stale link",
         [](CliInstallTest& t) {
             testing_support::write_file(t.root / "old/kessa", "");
             link(t.root / "usr/local/bin/kessa", t.root / "old/kessa");
         },
         {"Update kessa-cli?", "kessa-cli installed"},
         "kessa: stale kessa-cli at {root}/usr/local/bin/kessa points at {root}/old/kessa, will prompt to reinstall\n"},
        {"a dangling link where the link goes",
         [](CliInstallTest& t) { link(t.root / "home/.local/bin/kessa", t.root / "gone/kessa"); },
         {"Install kessa-cli?", "kessa-cli installed"},
         ""},
        {"a relative link to this very client",
         [](CliInstallTest& t) { link(t.root / "home/.local/bin/kessa", "../../../opt/kessa/bin/kessa"); },
         {"Update kessa-cli?", "kessa-cli installed"},
         "kessa: stale kessa-cli at {root}/home/.local/bin/kessa points at ../../../opt/kessa/bin/kessa, will prompt to reinstall\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the last case installed, along with the defaults file, so that no case sees
        // another's answer or link.
        fs::remove_all(root);
        setBundle(root / "opt/kessa/bin");
        c.arrange(*this);
        alerts.clear();
        const std::string log = check();
        EXPECT_EQ(alerts, c.alerts) << log;
        std::string expected = c.log;
        // Each of these two lines replaces one placeholder of six characters; the stale link's
        // message has two, one for the link and one for its target.
        if (auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, root.string());
        if (auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, root.string());
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        if (!c.alerts.empty()) {
            // The new link goes to the configured place with the client's absolute path, even when
            // the stale one was found at another candidate.
            EXPECT_EQ(linkTarget(), delegate->cliPlaces().bundleClient.string());
            EXPECT_NE(log.find("kessa: kessa-cli installed at " + delegate->cliPlaces().link.string() + "\n"),
                      std::string::npos);
        }
    }
}

TEST_F(CliInstallTest, RunFromTheBuildTreeNothingIsAsked) {
    editPlaces([](CliInstallPlaces& places) { places.fromBuildTree = true; });
    const std::string log = check();
    EXPECT_TRUE(alerts.empty());
    EXPECT_NE(log.find("kessa: skipping CLI install check \u2014 not running from an installed location\n"),
              std::string::npos)
        << log;
    // symlink_status does not follow the link, so a dangling one left here would be noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(delegate->cliPlaces().link)));
}

TEST_F(CliInstallTest, DontAskAgainIsRemembered) {
    answer = "Don't Ask Again";
    EXPECT_NE(check().find("kessa: user opted out of CLI install prompt\n"), std::string::npos);
    EXPECT_EQ(alerts, std::vector<std::string>{"Install kessa-cli?"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(delegate->cliPlaces().link)));

    // Neither question comes again, the re-installation one included.
    testing_support::write_file(root / "old/kessa", "");
    // The first round finds no candidate and the second a stale link, which would otherwise bring
    // up the two different questions. The root folder is not wiped in between, as the defaults
    // file lies in it.
    for (bool stale : {false, true}) {
        if (stale) link(root / "usr/bin/kessa", root / "old/kessa");
        alerts.clear();
        EXPECT_NE(check().find("kessa: CLI install prompt skipped (user opted out)\n"), std::string::npos);
        EXPECT_TRUE(alerts.empty());
    }
}

TEST_F(CliInstallTest, NotNowAsksAgainNextTime) {
    answer = "Not Now";
    // Each round stands for one start: the first refusal must not silence the second check.
    for (int start = 0; start < 2; ++start) {
        alerts.clear();
        check();
        EXPECT_EQ(alerts, std::vector<std::string>{"Install kessa-cli?"});
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(delegate->cliPlaces().link)));
}

TEST_F(CliInstallTest, AnAwkwardClientPathLinksExactly) {
    setBundle(root / "it's \"quoted\" \\ here/bin");
    for (bool onPath : {false, true}) {
        SCOPED_TRACE(onPath);
        if (onPath)
            editPlaces([](CliInstallPlaces& places) {
                // The trailing slash is deliberate: the folder must be recognised on the search
                // path although it is spelled differently from the link's parent.
                places.searchPath = "/usr/bin:" + places.link.parent_path().string() + "/";
            });
        // Without this the second round would find the link from the first, ask nothing and leave
        // no texts to check.
        fs::remove_all(root / "home");
        texts.clear();
        check();
        EXPECT_EQ(linkTarget(), (root / "it's \"quoted\" \\ here/bin/kessa").string());
        ASSERT_EQ(texts.size(), 2u);
        // texts[0] belongs to the question and texts[1] to the success notice, which carries the
        // warning exactly when the folder is not on the search path.
        EXPECT_EQ(texts[1].find("is not on your PATH") != std::string::npos, !onPath) << texts[1];
    }
}

TEST_F(CliInstallTest, AFailedInstallLeavesNothingAndShowsTheCommand) {
    struct Case {
        const char* name;
        std::function<void(CliInstallTest&)> arrange;
        std::string text;
    };
    // The command is quoted for a shell: inside single quotes only the apostrophe needs care, so
    // it's becomes it'\''s, while the double quotes and the backslash stay as they are.
    const std::string manual = "Could not install kessa-cli.\n\nYou can run this manually in Terminal:\n  ln -sf '" +
                               root.string() + "/it'\\''s \"q\" \\/kessa' '" + root.string() +
                               "/home/.local/bin/kessa'";
    const Case cases[] = {
        {"an unwritable folder", [](CliInstallTest& t) {
             fs::create_directories(t.root / "home/.local/bin");
             fs::permissions(t.root / "home/.local/bin", fs::perms(0555));
         }, manual},
        {"a folder where the link goes", [](CliInstallTest& t) {
             // Writing a file below the link's path makes that path a folder with contents, which
             // a link cannot replace.
             testing_support::write_file(t.root / "home/.local/bin/kessa/inside", "");
         }, manual},
        {"no client beside the program", [](CliInstallTest& t) {
             fs::remove(t.delegate->cliPlaces().bundleClient);
         }, "kessa-cli is not bundled with this app."},
    };
    // Gives the owner write permission again, because remove_all cannot delete entries from a
    // folder its owner may not write to.
    const auto writable = [&] {
        if (fs::exists(root / "home/.local/bin")) fs::permissions(root / "home/.local/bin", fs::perms::owner_all);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writable();
        fs::remove_all(root);
        // Must come before the arrangement, as one case removes the client that this creates.
        setBundle(root / "it's \"q\" \\");
        c.arrange(*this);
        std::vector<fs::path> before;
        // The case without a client never makes this folder, and a directory_iterator on a missing
        // folder throws.
        if (fs::exists(root / "home/.local/bin"))
            for (const auto& entry : fs::directory_iterator(root / "home/.local/bin")) before.push_back(entry.path());
        alerts.clear();
        texts.clear();
        {
            // Mode 0555 would not stop a test run as root. The block ends before the next case's
            // clean-up, so the capabilities are back by then.
            WithoutFileOverride asUser;
            testing_support::stderrOf([&] {
                delegate->installCliSymlink();
                runUntil([] { return !kessa::app::shell::alertPending(); });
            });
        }
        EXPECT_EQ(alerts, std::vector<std::string>{"Install failed"});
        EXPECT_EQ(texts, std::vector<std::string>{c.text});
        std::vector<fs::path> after;
        if (fs::exists(root / "home/.local/bin"))
            for (const auto& entry : fs::directory_iterator(root / "home/.local/bin")) after.push_back(entry.path());
        // Catches a temporary file left behind as well as a lost entry. The cases put at most one
        // entry in the folder, so the iterator's unspecified order does not matter.
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(delegate->cliPlaces().link)));
    }
    writable();
}

}  // namespace
}  // namespace shell_test
