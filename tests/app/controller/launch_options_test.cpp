// The command line both application programs read: accepted forms and refusals (exit 2 with
// the usage), and where the socket path comes from.
#include <gtest/gtest.h>

#include <vector>

#include "kessa/app/controller/launch_options.hpp"

namespace {

using kessa::app::controller::EnforcementLevelDTO;
using kessa::app::controller::LaunchOptions;
using kessa::app::controller::parseLaunchOptions;

// The pointers are taken after the program name is inserted, because inserting can move the
// strings. They point into args, which lives until parsing returns.
LaunchOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kessa-app");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return parseLaunchOptions("kessa-app", static_cast<int>(argv.size()), argv.data());
}

TEST(LaunchOptions, AcceptedForms) {
    // An absent option stays unset instead of becoming an empty path, so a caller can tell that
    // none was given.
    EXPECT_FALSE(parse({}).socket);
    EXPECT_EQ(parse({"--socket", "/tmp/a.sock"}).socket, "/tmp/a.sock");
    EXPECT_EQ(parse({"--socket=/tmp/b.sock"}).socket, "/tmp/b.sock");
    EXPECT_EQ(parse({"--tick-ms", "250"}).tick, std::chrono::milliseconds(250));
    // The bare flag means enforcing, and strict has to be asked for by value.
    EXPECT_EQ(parse({"--queue-sandbox"}).queueSandbox, EnforcementLevelDTO::enforcing);
    EXPECT_EQ(parse({"--queue-sandbox=strict"}).queueSandbox, EnforcementLevelDTO::strict);
    EXPECT_FALSE(parse({}).curl);
    EXPECT_EQ(parse({"--curl", "/t/curl"}).curl, "/t/curl");
    EXPECT_EQ(parse({"--secret-tool=/t/secret-tool"}).secretTool, "/t/secret-tool");
    EXPECT_FALSE(parse({}).verbose);
    EXPECT_TRUE(parse({"--verbose"}).verbose);
}

TEST(LaunchOptionsDeathTest, RefusalsExitTwoWithTheUsage) {
    // Refused are unknown options, missing or empty values, a tick of 0 or with trailing text, an
    // unknown sandbox level, and tool paths that are not absolute.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"}, {"--socket"}, {"--socket="}, {"--tick-ms", "0"}, {"--tick-ms", "5x"},
        {"--queue-sandbox=loose"}, {"-psn_0_1"}, {"--curl", "curl"}, {"--secret-tool=bin/secret-tool"}, {"--curl="},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.front());
        // The parser ends the process, so each case runs in a child that must exit with 2. The
        // text is a regular expression matched against stderr, hence the escaped brackets.
        EXPECT_EXIT(parse(args), ::testing::ExitedWithCode(2),
                    "usage: kessa-app \\[--socket PATH\\] \\[--tick-ms MS\\] \\[--queue-sandbox\\[=strict\\]\\] "
                    "\\[--curl PATH\\] \\[--secret-tool PATH\\] \\[--verbose\\]");
    }
}

}  // namespace
