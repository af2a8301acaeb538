// Keyboard hints on real pages: labels, choosing by typing, leaving hint mode, scrolling.
#include <gtest/gtest.h>

#include "browser_test.hpp"
#include "ui/screenshot.hpp"

using kessa::app::views::KeyHintMode;
using testing_support::ui::rgb255;
using testing_support::ui::runUntil;
using testing_support::ui::Screenshot;

namespace {

// The labels as our own script world holds them (the page cannot reach them); "" when none.
constexpr const char* kHints =
    "(window.__kessaHints ? Array.from(window.__kessaHints.root.querySelectorAll('.__kessa_hint')) : [])";
const std::string kLabels = std::string(kHints) + ".map(h => h.dataset.label).join(',')";

}  // namespace

class BrowserHints : public BrowserTest {
protected:
    // Opens the page and enters hint mode; gives the labels shown.
    std::string openWithHints(const std::string& path) {
        openBrowser(pages->url(path));
        EXPECT_TRUE(waitForLoaded());
        return enterHints();
    }
    std::string enterHints() {
        EXPECT_TRUE(browser().handleHintNormalKey("f"));
        EXPECT_EQ(browser().keyHintMode, KeyHintMode::hints);
        std::string labels;
        runUntil([&] { return !(labels = eval(kLabels).value_or("")).empty(); }, std::chrono::seconds(10));
        return labels;
    }
    bool waitForNormal() {
        return runUntil([&] { return browser().keyHintMode == KeyHintMode::normal; }, std::chrono::seconds(10));
    }
};

TEST_F(BrowserHints, ThreeLinksGetABCAndTypingBFollowsTheSecond) {
    EXPECT_EQ(openWithHints("/links/3"), "a,b,c");

    // The labels are painted: yellow at the second link's top-left corner.
    const auto corner = eval("(() => { const r = document.querySelectorAll('a')[1].getBoundingClientRect();"
                             " return Math.round(r.left + 4) + ',' + Math.round(r.top + 2); })()");
    ASSERT_TRUE(corner);
    const int x = pageOrigin().first + std::stoi(*corner);
    const int y = pageOrigin().second + std::stoi(corner->substr(corner->find(',') + 1));
    const auto yellow = rgb255(0xf7 / 255.0, 0xd9 / 255.0, 0x4c / 255.0);
    std::optional<Screenshot> shot;
    EXPECT_TRUE(runUntil([&] {
        shot = Screenshot::capture(*window, artifacts() / "labels.png");
        return shot && shot->at(x, y).near(yellow, 8);
    }, std::chrono::seconds(30))) << (shot ? shot->at(x, y) : testing_support::ui::Rgb{});

    EXPECT_TRUE(browser().handleHintKey("b"));
    EXPECT_TRUE(waitForPage(pages->url("/target/1")));
    EXPECT_TRUE(waitForNormal());
    EXPECT_EQ(browser().hintBuffer, "");
}

TEST_F(BrowserHints, LeavingHintMode) {
    EXPECT_EQ(openWithHints("/links/3"), "a,b,c");
    // A letter that begins no label.
    EXPECT_TRUE(browser().handleHintKey("z"));
    EXPECT_TRUE(waitForNormal());
    EXPECT_TRUE(waitForScript(kLabels, ""));

    // A capital letter is passed on.
    EXPECT_EQ(enterHints(), "a,b,c");
    EXPECT_FALSE(browser().handleHintKey("Q"));
    EXPECT_EQ(browser().keyHintMode, KeyHintMode::normal);
    EXPECT_TRUE(waitForScript(kLabels, ""));

    // Escape is used up.
    EXPECT_EQ(enterHints(), "a,b,c");
    EXPECT_TRUE(browser().handleHintKey("Escape"));
    EXPECT_EQ(browser().keyHintMode, KeyHintMode::normal);
    EXPECT_TRUE(waitForScript(kLabels, ""));
    EXPECT_EQ(uri(), pages->url("/links/3"));
}

TEST_F(BrowserHints, ThirtyLinksGetTwoLettersEach) {
    const std::string labels = openWithHints("/links/30");
    EXPECT_EQ(labels.substr(0, 9), "aa,ab,ac,") << labels;
    EXPECT_EQ(labels.size(), 30u * 3 - 1) << labels;
    // "a" alone still matches 26: hint mode stays and the others dim.
    EXPECT_TRUE(browser().handleHintKey("a"));
    EXPECT_TRUE(waitForScript(
        std::string(kHints) + ".filter(h => h.style.opacity === '0.15').length", "4"));
    EXPECT_EQ(browser().keyHintMode, KeyHintMode::hints);
    EXPECT_EQ(browser().hintBuffer, "a");
    EXPECT_TRUE(browser().handleHintKey("b"));
    EXPECT_TRUE(waitForPage(pages->url("/target/1")));
    EXPECT_TRUE(waitForNormal());
}

TEST_F(BrowserHints, NormalKeysScrollAndGoBackAndForward) {
    openBrowser(pages->url("/target/1"));
    ASSERT_TRUE(waitForLoaded());
    browser().navigate(pages->url("/tall"));
    ASSERT_TRUE(waitForPage(pages->url("/tall")));
    EXPECT_TRUE(browser().handleHintNormalKey("j"));
    EXPECT_TRUE(waitForScript("String(window.scrollY > 0 && Math.abs(window.scrollY - window.innerHeight * 0.7) < 1)", "true"));
    EXPECT_TRUE(browser().handleHintNormalKey("k"));
    EXPECT_TRUE(waitForScript("String(window.scrollY)", "0"));
    EXPECT_TRUE(browser().handleHintNormalKey("G"));
    EXPECT_TRUE(waitForScript("String(window.scrollY === document.documentElement.scrollHeight - window.innerHeight)",
                              "true"));
    EXPECT_TRUE(browser().handleHintNormalKey("g"));
    EXPECT_TRUE(waitForScript("String(window.scrollY)", "0"));
    EXPECT_FALSE(browser().handleHintNormalKey("x"));
    EXPECT_FALSE(browser().handleHintNormalKey("F"));
    EXPECT_EQ(browser().keyHintMode, KeyHintMode::normal);

    EXPECT_TRUE(browser().handleHintNormalKey("H"));
    EXPECT_TRUE(waitForPage(pages->url("/target/1")));
    EXPECT_TRUE(browser().handleHintNormalKey("L"));
    EXPECT_TRUE(waitForPage(pages->url("/tall")));
}

TEST_F(BrowserHints, APageCanNeitherSeeNorForgeLabelsNorTakeTheirClick) {
    // Two links under a cover that takes every click, a forged "a" over the second link, and a
    // timer hiding every label the page can find.
    EXPECT_EQ(openWithHints("/hostile-hints"), "a,b");
    EXPECT_EQ(eval("document.querySelectorAll('.__kessa_hint').length"), "1") << "the page sees only its own forgery";
    EXPECT_TRUE(waitForScript(std::string(kHints) + ".map(h => getComputedStyle(h).display).join(',')", "block,block"));
    EXPECT_TRUE(browser().handleHintKey("a"));
    EXPECT_TRUE(waitForPage(pages->url("/target/0"))) << "the labelled element, not the cover or the forgery";
    EXPECT_TRUE(waitForNormal());

    // An element gone from the page since it was labelled is not clicked.
    browser().navigate(pages->url("/links/3"));
    ASSERT_TRUE(waitForPage(pages->url("/links/3")));
    EXPECT_EQ(enterHints(), "a,b,c");
    ASSERT_TRUE(eval("document.querySelectorAll('a')[1].remove(), 'gone'"));
    EXPECT_TRUE(browser().handleHintKey("b"));
    EXPECT_TRUE(waitForNormal());
    EXPECT_TRUE(waitForScript(kLabels, ""));
    EXPECT_EQ(uri(), pages->url("/links/3"));

    // Labels the page has restyled choose nothing.
    EXPECT_EQ(enterHints(), "a,b");
    ASSERT_TRUE(eval("document.documentElement.lastElementChild.style.opacity = '0', 'hidden'"));
    EXPECT_TRUE(browser().handleHintKey("a"));
    EXPECT_TRUE(waitForNormal());
    EXPECT_EQ(uri(), pages->url("/links/3"));
}
