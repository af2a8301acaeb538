// The browser pane's rules that need no page or window: typed text to the address it loads,
// which addresses go to the default browser, the cut of a shown line, the session settings
// under which no page's process could start, and what the check in a child makes of its end.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/browser_web_process.hpp"
#include "kessa/app/views/kessa_web_view.hpp"
#include "kessa/app/views/shown_text.hpp"
#include "stderr_capture.hpp"
#include "temp_home.hpp"

using kessa::app::views::BrowserView;
using kessa::app::views::KessaWebView;
using kessa::app::views::webProcessCheckFailure;
using kessa::app::views::WebProcessSetting;
using testing_support::stderrOf;
namespace fs = std::filesystem;

// Runs the browser pane's rule functions over tables of cases: a test lists inputs with the
// results they must give, loops over them, and names the failing case in its message or trace.
// Where a function also reports on stderr, the call is made inside a capture, so result and log
// are compared together. Most rules are plain calls on strings; the check in a child really starts
// processes, from small shell scripts written to a temporary folder. The tests share no state and
// can run in any order.
TEST(BrowserAddress, TypedTextBecomesTheAddressToLoad) {
    // The host macro has to be a string literal: it is joined to its neighbours at compile time.
    const std::string search = "https://" KESSA_SEARCH_HOST "/?q=";
    struct Case {
        const char* typed;
        std::string expected;
        const char* logged;  // the log line, when one is expected
    };
    const Case cases[] = {
        {" a b ", search + "a+b", nullptr},
        {"\texample.com ", "https://example.com", nullptr},
        {"localhost:3000", "http://localhost:3000", nullptr},
        {"c++ & co", search + "c%2B%2B+%26+co", nullptr},
        {"JAVASCRIPT:x", "about:blank", "kessa: blocked navigation to javascript: URI\n"},
        {"FILE:/etc", "about:blank", "kessa: blocked navigation to file: URI\n"},
        {"about:config", "about:config", nullptr},
        {"http://x", "http://x", nullptr},
        {"HTTP://x", search + "HTTP%3A%2F%2Fx", nullptr},
        {"", search, nullptr},
    };
    for (const Case& c : cases) {
        std::string got;
        const std::string log = stderrOf([&] { got = BrowserView::normalizeURL(c.typed); });
        EXPECT_EQ(got, c.expected) << "typed: [" << c.typed << "]";
        // A null entry is compared as empty text, so a case that should be silent fails on an
        // unexpected log line.
        EXPECT_EQ(log, c.logged ? c.logged : "") << "typed: [" << c.typed << "]";
    }
}

// Local development servers (what the port badges open) speak plain http; every other address
// keeps "https://" or goes to the search.
TEST(BrowserAddress, LoopbackHostsGetPlainHttp) {
    const std::string search = "https://" KESSA_SEARCH_HOST "/?q=";
    struct Case {
        const char* typed;
        std::string expected;
    };
    const Case cases[] = {
        {"localhost", "http://localhost"},
        {"LocalHost:8765/page.html", "http://LocalHost:8765/page.html"},
        {"localhost/a?b=1#c", "http://localhost/a?b=1#c"},
        {"127.0.0.1", "http://127.0.0.1"},
        {"127.1.2.254:80/x", "http://127.1.2.254:80/x"},
        {"[::1]", "http://[::1]"},
        {"[::1]:3000/", "http://[::1]:3000/"},
        {" localhost:5173 ", "http://localhost:5173"},
        {"https://localhost:8443", "https://localhost:8443"},
        // Not loopback: the rules for everything else.
        {"127.0.0.256", "https://127.0.0.256"},
        {"128.0.0.1:80", "https://128.0.0.1:80"},
        {"127.0.0", "https://127.0.0"},
        {"localhost.example.com", "https://localhost.example.com"},
        {"localhost:port", search + "localhost%3Aport"},
        {"localhost:80x", search + "localhost%3A80x"},
        {"[::2]:80", search + "%5B%3A%3A2%5D%3A80"},
        {"localhost stuff", search + "localhost+stuff"},
        {"mylocalhost", search + "mylocalhost"},
    };
    for (const Case& c : cases) EXPECT_EQ(BrowserView::normalizeURL(c.typed), c.expected) << "typed: [" << c.typed << "]";
}

TEST(BrowserWebProcess, SettingsThatStopThePageSandboxAreFoundBeforehand) {
    // Only the folder matters to the cases below: the "bus" file named in it is not created.
    const fs::path existing = fs::temp_directory_path();
    const std::string missing = (existing / "kessa-no-such-folder-4f1c").string();
    // If this folder existed, the cases that expect a complaint about it would fail for the wrong
    // reason.
    ASSERT_FALSE(fs::exists(missing));
    struct Case {
        std::optional<std::string> bus;
        std::string runtime;
        std::optional<std::string> why;  // part of the reason, or none when pages can start
    };
    // One bad address is enough, even with a good one after the semicolon. Abstract and relative
    // addresses name no folder to look for and pass. Runtime folders match by whole path parts:
    // /var/tmp itself is refused but /var/tmpfs/x is not, which a bare prefix comparison would get
    // wrong. The comma in "lies in /lib," pins the end of the folder's name.
    const Case cases[] = {
        {std::nullopt, "/run/user/1000", std::nullopt},
        {"unix:path=" + (existing / "bus").string(), "/run/user/1000", std::nullopt},
        {"unix:path=" + (existing / "bus").string() + ",guid=0123", "/run/user/1000", std::nullopt},
        {"unix:abstract=/tmp/dbus-x", "/run/user/1000", std::nullopt},
        {"unix:path=bus", "/run/user/1000", std::nullopt},
        {"unix:guid=1,path=" + missing + "/bus", "/run/user/1000", std::nullopt},  // the proxy reads only a leading path
        {"unix:path=" + missing + "/bus", "/run/user/1000", "names a folder that does not exist: " + missing},
        {"unix:path=" + missing + "/bus;unix:path=" + (existing / "bus").string(), "/run/user/1000", "does not exist"},
        {std::nullopt, "/var/tmp/home/.cache", "lies in /var/tmp"},
        {std::nullopt, "/var/tmp", "lies in /var/tmp"},
        {std::nullopt, "/var/run/user/0", "lies in /var/run"},
        {std::nullopt, "/lib/x", "lies in /lib,"},
        {std::nullopt, "/var/tmpfs/x", std::nullopt},
        {std::nullopt, "/library/x", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto why = kessa::app::views::webProcessObstacle(WebProcessSetting{c.bus, c.runtime});
        SCOPED_TRACE(c.bus.value_or("(no bus)") + " " + c.runtime);
        if (!c.why) {
            // The reason is read only when the expectation fails, which is when there is one.
            EXPECT_FALSE(why) << *why;
        } else {
            // Must end the test here, as the next line dereferences the reason.
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(*c.why), std::string::npos) << *why;
        }
    }
}

TEST(BrowserWebProcess, TheCheckInAChildSaysHowItEnded) {
    // Programs standing in for kessa-browser-check, ending as it can.
    testing_support::TempDir temp;
    struct Case {
        const char* name;
        const char* script;
        std::optional<std::string> why;
        std::string logged;  // what the log holds of it
    };
    // The first stderr line, trimmed, becomes the reason, while the log gets every line under its
    // prefix. With no output, the signal's name or the exit status stands in. In "hangs", exec
    // makes the sleep the child itself; otherwise ending the shell could leave the sleep running.
    const Case cases[] = {
        {"answers", "exit 0", std::nullopt, ""},
        {"trapped", "echo 'bwrap: cannot mount /x ' >&2; echo '** ERROR **: launch failed' >&2; kill -TRAP $$",
         "WebKit's helpers failed to start (bwrap: cannot mount /x)",
         "kessa: browser check: bwrap: cannot mount /x\nkessa: browser check: ** ERROR **: launch failed\n"},
        {"silent-trap", "kill -TRAP $$", "WebKit's helpers failed to start (ended by Trace/breakpoint trap)", ""},
        {"fails", "exit 1", "WebKit's helpers failed to start (ended with status 1)", ""},
        {"hangs", "exec sleep 30", "WebKit's helpers failed to start (no answer within 1 s)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = temp.path() / c.name;
        // The unnamed stream closes at the end of this statement, so the script is complete before
        // it runs; Linux refuses to execute a file still open for writing.
        std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
        fs::permissions(program, fs::perms::owner_all);
        std::optional<std::string> why;
        // This limit appears in the expected "no answer within 1 s", so the two change together.
        const std::string logged = stderrOf([&] { why = webProcessCheckFailure(program.string(), std::chrono::seconds(1)); });
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(logged, c.logged);
    }
    // A program that cannot be started still gives a reason, but worded as "not checked" rather
    // than as failed helpers.
    const auto missing = webProcessCheckFailure((temp.path() / "missing").string(), std::chrono::seconds(1));
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("WebKit's helpers were not checked (cannot start "), std::string::npos) << *missing;
}

TEST(BrowserMenuScheme, OnlyWebAddressesGoToTheDefaultBrowser) {
    struct Case {
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8000/a", true}, {"https://example.com", true}, {"HTTPS://EXAMPLE.COM", true},
        {"https://", false},               {"about:blank", false},        {"kessatest://x", false},
        {"ssh://host", false},             {"smb://host/share", false},   {"file:///etc/passwd", false},
        {"mailto:a@b.c", false},           {"javascript:1", false},       {"httpx://a", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(KessaWebView::opensInDefaultBrowser(c.address), c.opens) << c.address;
}

TEST(ShownLine, LongTextIsCutWithAnEllipsisOnACharacterBoundary) {
    using kessa::app::views::shownLine;
    EXPECT_EQ(shownLine("short"), "short");
    // Exactly at the default limit of 1000 nothing is cut; the ellipsis of a longer text comes on
    // top of the limit.
    EXPECT_EQ(shownLine(std::string(1000, 'x')), std::string(1000, 'x'));
    EXPECT_EQ(shownLine(std::string(2'000'000, 'x')), std::string(1000, 'x') + "\u2026");
    // The limit of 2 keeps "a" and "é", three bytes in UTF-8; cutting after two bytes would split
    // the "é".
    EXPECT_EQ(shownLine("a\u00e9\u00e9b", 2), "a\u00e9\u2026") << "never half a character";
}
