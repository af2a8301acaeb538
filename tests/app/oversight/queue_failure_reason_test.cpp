// Why a failed task failed, in the agent's words: from the final object of its output when that
// says it is an error, else from the last line of its standard error.
#include <gtest/gtest.h>

#include "kessa/app/oversight/queue_failure_reason.hpp"
#include "kessa/base/file.hpp"

namespace {
using kessa::app::oversight::kFailureReasonCharacters;
using kessa::app::oversight::queueFailureReason;

// What claude 2.1.348 wrote to its standard output for `claude -p --output-format json hi`, not
// logged in and offline; its standard error stayed empty and its status was 1.
std::string notLoggedIn() {
    auto text = kessa::base::read_file(KESSA_OVERSIGHT_TEST_DATA "/claude-not-logged-in.json");
    return text ? *text : std::string();
}

TEST(QueueFailureReason, TheAgentsOwnSentence) {
    ASSERT_FALSE(notLoggedIn().empty());
    struct Case {
        std::string name, output, errors;
        std::optional<std::string> reason;
    };
    const std::string longWord(kFailureReasonCharacters + 50, 'a');
    const std::vector<Case> cases{
        {"claude not logged in", notLoggedIn(), "", "Not logged in \u00b7 Please run /login"},
        {"its result wins over standard error", notLoggedIn(), "npm warn something\n",
         "Not logged in \u00b7 Please run /login"},
        {"a result that is no error", R"({"is_error":false,"result":"done"})", "last words\n", "last words"},
        {"is_error as text is no error", R"({"is_error":"true","result":"x"})", "", std::nullopt},
        {"an error without a text result", R"({"is_error":true,"result":7})", "why\n", "why"},
        {"an error in a nested object", R"({"inner":{"is_error":true,"result":"x"}})", "", std::nullopt},
        {"the last line that is not blank", "partial", "first\nsecond  \n \t\n\r\n", "second"},
        {"no newline at the end", "", "one\ntwo", "two"},
        {"nothing to say", "", " \n\n", std::nullopt},
        {"escapes and controls go", "", "\x1b[31mred\x1b[0m\x07 text\n", "red text"},
        {"one line of a result of several", R"({"is_error":true,"result":"API Error:\n  can't\treach"})", "",
         "API Error: can't reach"},
        {"cut at the bound", "", longWord + "\n", std::string(kFailureReasonCharacters, 'a') + "\u2026"},
        {"not UTF-8", "", "bad \xff byte\n", "bad \ufffd byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(queueFailureReason(c.output, c.errors), c.reason) << c.name;
}

}  // namespace
