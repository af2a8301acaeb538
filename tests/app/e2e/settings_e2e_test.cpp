// kessa-app end to end with the settings panel: a value from the configuration file shows in the
// panel and the status bar, and a choice made in the panel with the mouse reaches the session file.
#include "e2e_fixture.hpp"
#include "temp_home.hpp"

namespace e2e {
namespace {

using headless_test::readText;
using testing_support::ui::Rect;

TEST_F(E2e, SettingsPanel) {
    const fs::path config = home() / ".config/kessa/config";
    testing_support::write_file(config, "# kessa settings\n");
    auto app = startApp({"--verbose"});  // the reload's line is an info line
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    // The OCR misreads small digits amid other text: the sliders' values are read in the
    // panel's right-hand column, the font size in the status bar's right end.
    const Rect valueColumn{panel.x + panel.width - 80, panel.y, 80, panel.height};
    const Rect statusBarEnd{window->x + window->width - 400, window->y + window->height - 40, 400, 40};

    // A save made after the start is read at the next poll, the first one included.
    const std::string reloaded = "kessa: config file changed, reloading\n";
    testing_support::write_file(config, "font-size = 18\n");
    ASSERT_TRUE(headless_test::waitFor([&] { return readText(errorFile()).find(reloaded) != std::string::npos; }))
        << readText(errorFile());

    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+comma"));
    EXPECT_EQ(readAll(panel, {"Settings", "Terminal Font Size"}, "settings-panel", 30s), std::vector<std::string>{});
    EXPECT_EQ(readAll(valueColumn, {"18pt", "13pt", "10K"}, "settings-values", 30s), std::vector<std::string>{});
    EXPECT_EQ(readAll(statusBarEnd, {"18pt"}, "status-bar", 30s), std::vector<std::string>{});

    // Down to the queue's section, then its pop-up and the word "Scheduled" in its list.
    const int middleX = panel.x + panel.width / 2, middleY = panel.y + panel.height / 2;
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(testing_support::ui::clickScreen(middleX, middleY, 5));
    ASSERT_EQ(readAll(panel, {"AGENT QUEUE", "Automatic"}, "queue-section", 30s), std::vector<std::string>{});
    // The pop-up lies under its label; the OCR may take a mark for part of its word.
    ASSERT_TRUE(clickWord(artifacts() / "mode-open.png", panel, "Processing", 0, 26));
    const Rect screen{window->x, window->y, window->width, window->height};
    // A list still opening may take a click as a hover only: clicked again while it stays open.
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        ASSERT_TRUE(clickWord(artifacts() / "mode-choose.png", screen, "Scheduled"));
        chosen = headless_test::waitFor([&] {
            auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "mode-chosen.png");
            return shot && shot->ocr(screen).find("Manual") == std::string::npos;
        });
    }
    ASSERT_TRUE(chosen) << "the list stayed open";
    // The schedule row and its note, under the pop-up, further down.
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(testing_support::ui::clickScreen(middleX, middleY, 5));
    EXPECT_EQ(readAll(panel, {"Schedule\n", "Format: Day"}, "schedule-row", 30s), std::vector<std::string>{});

    // The next session save holds the choice.
    const fs::path session = home() / ".config/kessa/session.json";
    EXPECT_TRUE(headless_test::waitFor(
        [&] { return readText(session).find("\"queue-mode\": \"scheduled\"") != std::string::npos; }))
        << readText(session);
    EXPECT_EQ(app->stop(), 0);
    EXPECT_EQ(readText(config), "font-size = 18\n") << "the program never writes the file";
}

}  // namespace
}  // namespace e2e
