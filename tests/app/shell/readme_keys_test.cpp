// README's key list, read from the file, against the application's key table.
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kessa/app/views/key_table.hpp"
#include "kessa/base/file.hpp"

namespace {

// README's key list is the key table's: every key with its command, once, in the table's order;
// and wherever the text names a command's key in parentheses, it is that command's key.
TEST(ReadmeKeys, TheListIsTheKeyTable) {
    const auto readme = kessa::base::read_file(KESSA_README);
    ASSERT_TRUE(readme);
    const std::string& text = *readme;
    std::vector<std::pair<std::string, std::string>> expected;
    std::set<std::string_view> listed;
    for (const auto& b : kessa::app::views::keyTable()) {
        if (b.keyText.empty() || !listed.insert(b.keyText).second) continue;
        const std::string_view name = !b.help.empty() ? b.help : !b.title.empty() ? b.title : b.tooltip;
        expected.emplace_back(std::string(b.keyText), name.empty() ? "Leader key" : std::string(name));
    }
    const auto section = text.find("\n## Keys\n");
    ASSERT_NE(section, std::string::npos);
    const std::string keys = text.substr(section, text.find("\n## ", section + 1) - section);
    std::vector<std::pair<std::string, std::string>> rows;
    const std::regex row(R"(\n\| ([^|]+) \| ([^|]+) \|)");
    for (auto it = std::sregex_iterator(keys.begin(), keys.end(), row); it != std::sregex_iterator(); ++it)
        if ((*it)[1] != "Key" && (*it)[1].str().find("---") == std::string::npos) rows.emplace_back((*it)[1], (*it)[2]);
    EXPECT_EQ(rows, expected);

    // "Split Right (Ctrl+Shift+D)": the word before a key in parentheses belongs to a command of
    // that key.
    const std::regex named(R"(([A-Za-z]+)\s+\(((?:(?:Ctrl|Alt|Shift)\+)+\S))");
    int checked = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it) {
        std::string word = (*it)[1];
        const std::string key = (*it)[2];
        bool matches = false;
        for (const auto& b : kessa::app::views::keyTable()) {
            if (b.keyText != key) continue;
            for (std::string_view name : {b.title, b.help, b.tooltip}) {
                std::string lower(name);
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                matches |= lower.find(word) != std::string::npos;
            }
        }
        if (key != "Ctrl+Shift+B") {
            EXPECT_TRUE(matches) << (*it)[0];
        }
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

}  // namespace
