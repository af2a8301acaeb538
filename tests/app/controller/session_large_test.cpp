// A session whose terminal texts would make a file past what the restore reads; a program of its
// own, built optimised (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "bridge_without_facade.hpp"
#include "controller_fixture.hpp"
#include "kessa/base/json.hpp"
#include "stored_files.hpp"

namespace controller_test {
namespace {

using SessionFile = ControllerTest;

// Numbered lines of 120 times `fill`, at least `bytes` of them: a block of 1,000 lines made once and
// repeated, so that the text takes few large appends.
std::string linesOf(char fill, std::size_t bytes) {
    std::string block;
    for (int line = 0; line < 1000; ++line) block += std::to_string(line) + std::string(120, fill) + "\n";
    std::string text;
    text.reserve(bytes + block.size());
    while (text.size() < bytes) text += block;
    return text;
}

TEST_F(SessionFile, TerminalTextsPastWhatTheRestoreReadsAreCutToTheirLastLinesAndRestore) {
    onMainLoop([&] {
        // 24 terminals: half of plain lines (3 MiB each), half of control characters that the
        // file holds six times over (0.5 MiB each): some 72 MiB written whole, past the 64 MiB
        // the restore reads.
        const std::string plain = linesOf('p', std::size_t{3} << 20);
        const std::string control = linesOf('\x01', std::size_t{1} << 19);
        std::map<std::string, std::string> texts;
        std::size_t written = 0;
        for (int t = 0; t < 24; ++t) {
            if (t % 4 == 0) bridge->createWorkspace("w" + std::to_string(t), "/w");
            else bridge->splitTerminal(SplitOrientationDTO::horizontal);
            const std::string& text = texts[*bridge->workspaces().focusedPanelId()] =
                (t % 2 == 0 ? plain : control) + "end of " + std::to_string(t);
            written += kessa::base::json::quote(text).size();
        }
        ASSERT_GT(written, std::size_t{64} << 20) << "whole, the texts fit where the restore reads";
        bridge->setScrollbackProvider([&](const std::string&, const std::string& panelId) -> std::optional<std::string> {
            return texts.at(panelId);
        });
        bridge->saveSession();
        EXPECT_LE(std::filesystem::file_size(kessaFolder() / "session.json"), std::size_t{64} << 20);

        auto fresh = testing_support::bridgeWithoutFacade();
        EXPECT_EQ(fresh->restoreSession().workspaceCount, 6u);
        ASSERT_EQ(fresh->workspaces().savedScrollback().size(), texts.size());
        for (const auto& [panelId, text] : fresh->workspaces().savedScrollback()) {
            const std::string& whole = texts.at(panelId);
            EXPECT_GT(text.size(), 100'000u) << "every terminal keeps a good part";
            EXPECT_LT(text.size(), whole.size()) << "every terminal is cut";
            EXPECT_TRUE(whole.ends_with(text)) << "the last lines are kept";
            EXPECT_EQ(whole[whole.size() - text.size() - 1], '\n') << "from a line's start";
        }
    });
}

}  // namespace
}  // namespace controller_test
