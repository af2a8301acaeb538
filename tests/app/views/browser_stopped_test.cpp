// A page whose process ends, on real pages and their real web processes: killed from outside,
// or ended by WebKit past the memory bound of a page that keeps allocating. The pane says the
// page stopped and why, keeps its address, and Reload brings the page back in a new process.
#include <signal.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <gtkmm/button.h>

#include "browser_test.hpp"
#include "kessa/app/views/page_memory.hpp"
#include "kessa/base/proc.hpp"
#include "process_tree.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_find.hpp"
#include "ui/widget_texts.hpp"
#include "ui/x_input.hpp"

using kessa::app::views::PageMemoryBound;
using testing_support::ui::Rect;
using testing_support::ui::runUntil;

namespace {

// The pages' processes of this test program: WebKit starts them, in its page sandbox, below it.
std::set<std::uint32_t> webProcesses() {
    std::set<std::uint32_t> found;
    for (auto pid : kessa::base::proc::descendant_pids(static_cast<std::uint32_t>(::getpid())))
        if (testing_support::comm_of(pid) == "WebKitWebProces") found.insert(pid);  // cut to 15 bytes
    return found;
}

// Resident memory in MiB, 0 for a process that is gone.
long residentMegabytes(std::uint32_t pid) {
    const std::string status = testing_support::proc_file_of(pid, "status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stol(status.substr(at + 6)) / 1024;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) all += text + "\n";
    return all;
}

class BrowserStopped : public BrowserTest {
protected:
    void TearDown() override {
        kessa::app::views::setPageMemoryBound(PageMemoryBound{});
        BrowserTest::TearDown();
    }
    std::string paneTexts() { return joined(testing_support::ui::shownTexts(browser().pageWidget())); }
    Gtk::Button* reloadButton() {
        for (auto* w : testing_support::ui::findAll(browser().pageWidget(), [](Gtk::Widget& w) {
                 auto* button = dynamic_cast<Gtk::Button*>(&w);
                 return button && button->get_label() == "Reload" && w.is_drawable();
             }))
            return static_cast<Gtk::Button*>(w);
        return nullptr;
    }
};

TEST_F(BrowserStopped, AKilledPageSaysItStoppedAndReloadBringsItBack) {
    const std::string address = pages->url("/color/2060c0");
    openBrowser(address);
    ASSERT_TRUE(waitForPage(address));
    const auto processes = webProcesses();
    ASSERT_FALSE(processes.empty()) << "no page process below the test";
    for (auto pid : processes) ::kill(static_cast<pid_t>(pid), SIGKILL);

    ASSERT_TRUE(runUntil([&] { return browser().pageStopped(); }, std::chrono::seconds(30)));
    const std::string texts = paneTexts();
    EXPECT_NE(texts.find("This page was stopped"), std::string::npos) << texts;
    EXPECT_NE(texts.find("The page's process crashed or was killed."), std::string::npos) << texts;
    // The address stays where the user sees it and where the session keeps it.
    EXPECT_TRUE(runUntil([&] {
        return field() == address && bridge->workspaces().panelCwds().at(panelId) == address;
    })) << field();
    EXPECT_FALSE(browser().webView->widget().get_visible()) << "no frozen last frame";
    std::optional<testing_support::ui::Screenshot> shot;
    ASSERT_TRUE(runUntil([&] {
        shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "stopped.png");
        return shot && !shot->ocr(Rect{0, 40, 800, 560}).empty();
    }, std::chrono::seconds(20)));
    EXPECT_NE(shot->ocr(Rect{0, 40, 800, 560}).find("stopped"), std::string::npos) << shot->ocr(Rect{0, 40, 800, 560});

    // The pane's Reload, clicked as a person would: the page comes back in a new process.
    Gtk::Button* reload = reloadButton();
    ASSERT_TRUE(reload);
    finished.clear();
    ASSERT_TRUE(testing_support::ui::clickWidget(*reload));
    ASSERT_TRUE(waitForPage(address));
    EXPECT_FALSE(browser().pageStopped());
    EXPECT_TRUE(waitForScript("document.title", "color 2060c0"));
    const auto page = testing_support::ui::rgb255(0x20 / 255.0, 0x60 / 255.0, 0xc0 / 255.0);
    EXPECT_TRUE(runUntil([&] {
        shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "reloaded.png");
        return shot && shot->at(400, 300).near(page, 6);
    }, std::chrono::seconds(20)));
    const auto now = webProcesses();
    EXPECT_TRUE(std::none_of(now.begin(), now.end(), [&](auto pid) { return processes.count(pid) != 0; }));
}

// A page that keeps allocating: WebKit ends its process at the bound, the pane says why, and
// no page process is left holding more than the bound.
TEST_F(BrowserStopped, APageThatKeepsAllocatingIsEndedAtItsBoundAndSaysSo) {
    constexpr unsigned kLimit = 300;
    kessa::app::views::setPageMemoryBound(
        PageMemoryBound{.limitMegabytes = kLimit, .conservativeShare = 0.5, .strictShare = 0.75, .killShare = 1.0,
                        .pollSeconds = 0.5});
    const auto before = webProcesses();
    // It would stop by itself at 1.5 GB, should the bound not hold.
    const std::string address = pages->url("/grow/1536");
    openBrowser(address);
    long largest = 0;
    bool grew = false;
    ASSERT_TRUE(runUntil([&] {
        for (auto pid : webProcesses())
            if (!before.count(pid)) largest = std::max(largest, residentMegabytes(pid));
        grew = grew || largest > 100;
        return browser().pageStopped();
    }, std::chrono::seconds(90))) << "the page's process grew to " << largest << " MB and was not ended; title "
                                  << eval("document.title").value_or("?");
    EXPECT_TRUE(grew) << "the page allocated before it was stopped";
    const std::string texts = paneTexts();
    EXPECT_NE(texts.find("The page's process went past the 300 MB a page may use and was ended."), std::string::npos)
        << texts;
    EXPECT_EQ(field(), address);
    for (auto pid : webProcesses()) EXPECT_LE(residentMegabytes(pid), static_cast<long>(kLimit)) << "process " << pid;
    auto shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "ended.png");
    ASSERT_TRUE(shot);
}

}  // namespace
