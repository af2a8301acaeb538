// The sentences README.md and the help panel say about the program, checked against what the
// program does: the methods the window's socket answers, the program that serves the others, and
// the files the settings are kept in.
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bridge_without_facade.hpp"
#include "kessa/app/controller/json_rpc.hpp"
#include "kessa/app/panels/help_panel.hpp"
#include "kessa/app/shell/config_watcher.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/protocol/method.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;

std::string readme() {
    auto text = kessa::base::read_file(KESSA_README);
    return text ? *text : std::string();
}

// The paragraph of `text` that holds `words`; empty when none does.
std::string paragraphWith(const std::string& text, const std::string& words) {
    const auto at = text.find(words);
    if (at == std::string::npos) return {};
    const auto start = text.rfind("\n\n", at);
    const auto end = text.find("\n\n", at);
    return text.substr(start == std::string::npos ? 0 : start + 2, end - (start == std::string::npos ? 0 : start + 2));
}

TEST(Words, ReadmeOpeningNamesTheMethodsTheWindowAnswers) {
    testing_support::TempHome home;
    auto bridge = testing_support::bridgeWithoutFacade();
    std::set<std::string> answered;
    for (const auto method : kessa::protocol::all_methods()) {
        const std::string name(kessa::protocol::wire_name(method));
        const auto outcome = bridge->handleRpcRequest(name, std::nullopt, false);
        if (!outcome.error || outcome.error->code != kessa::app::controller::kMethodNotFound) answered.insert(name);
    }
    ASSERT_FALSE(answered.empty());

    // The opening paragraph: "The window answers ten methods on it: `ping`, ..."
    const std::string opening = paragraphWith(readme(), "The window answers ");
    ASSERT_FALSE(opening.empty()) << "README.md's opening says nothing of the methods the window answers";
    std::smatch count;
    ASSERT_TRUE(std::regex_search(opening, count, std::regex("The window answers (\\w+) methods")));
    const std::map<std::string, std::size_t> numbers{{"eight", 8}, {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12}};
    EXPECT_EQ(numbers.contains(count[1]) ? numbers.at(count[1]) : 0, answered.size()) << count[1];
    std::set<std::string> named;
    const std::regex quoted("`([a-z_.]+)`");
    for (auto it = std::sregex_iterator(opening.begin(), opening.end(), quoted); it != std::sregex_iterator(); ++it)
        if (kessa::protocol::parse_method((*it)[1].str())) named.insert((*it)[1]);
    EXPECT_EQ(named, answered);
}

TEST(Words, ReadmeSaysHowToBuildTheCoreServer) {
    const std::string program = fs::path(KESSA_CORE_SERVE).filename().string();
    ASSERT_TRUE(fs::exists(KESSA_CORE_SERVE));
    const std::string text = readme();
    for (const std::string& words : {"scripts/build --target " + program, "build/bin/" + program})
        EXPECT_NE(text.find("`" + words), std::string::npos) << words;
    // Where the opening sends the reader for the other commands.
    EXPECT_NE(paragraphWith(text, "The window answers ").find("`" + program + "`"), std::string::npos);
}

TEST(Words, TheHelpNamesTheFilesTheSettingsAreKeptIn) {
    testing_support::TempHome home;
    // A configuration folder of its own under the home, as a user may set one.
    home.set("XDG_CONFIG_HOME", (home.path() / "settings").string());
    const auto tips = kessa::app::panels::HelpPanel::tips();
    const std::string& tip = tips[3];

    auto bridge = testing_support::bridgeWithoutFacade();
    bridge->setConfigValue("ui-font-size", "17");
    bridge->saveSession();
    const fs::path session = home.path() / "settings/kessa/session.json";
    ASSERT_TRUE(fs::exists(session));
    const auto saved = kessa::base::read_file(session);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"ui-font-size\": \"17\""), std::string::npos) << *saved;
    EXPECT_NE(tip.find("saved with the session in ~/settings/kessa/session.json;"), std::string::npos) << tip;

    const fs::path config = kessa::app::shell::ConfigWatcher::defaultFile();
    EXPECT_EQ(config, home.path() / "settings/kessa/config");
    EXPECT_NE(tip.find(" lines in ~/settings/kessa/config override them whenever that file changes."), std::string::npos)
        << tip;
}

}  // namespace
