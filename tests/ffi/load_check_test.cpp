// The load check against core libraries that publish another contract version or checksum:
// the probe stops at its first call with the clean-and-rebuild advice, having called no export
// past the first mismatch and registered no callback table.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "kessa/base/process.hpp"
#include "temp_home.hpp"

namespace {

// Runs the probe as a process of its own, because a failed load check ends it with SIGABRT, which
// would take the test runner down too. A probe that does not start is a non-fatal failure with an
// empty result, since ASSERT macros cannot be used in a function that returns a value.
kessa::base::ProcessResult runProbe(const char* probe) {
    testing_support::TempHome home;
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    auto run = kessa::base::run_process({probe}, options);
    EXPECT_TRUE(run) << "the probe did not start";
    return run ? *run : kessa::base::ProcessResult{};
}

// Gives the names in the order they were called, each being the rest of the line after the mark.
// On a last line without a line feed, find gives npos, the count stays huge and substr cuts it at
// the end of the text.
std::vector<std::string> checksumCalls(const std::string& err) {
    std::vector<std::string> calls;
    const std::string mark = "checksum called: ";
    for (std::size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1))
        calls.push_back(err.substr(at + mark.size(), err.find('\n', at) - at - mark.size()));
    return calls;
}

const std::string kPrefix = "kessa_bridge_checksum_method_kessabridge_";

}  // namespace

TEST(LoadCheck, ContractVersionMismatchStopsBeforeAnyChecksum) {
    const auto run = runProbe(PROBE_V27);
    EXPECT_EQ(run.term_signal, SIGABRT) << run.err;
    EXPECT_NE(run.err.find("Fatal error: Kessa bridge contract version mismatch"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("try cleaning and rebuilding your project"), std::string::npos);
    EXPECT_TRUE(checksumCalls(run.err).empty());
    EXPECT_EQ(run.err.find("callback table registered"), std::string::npos);
    // The probe prints this word once its bridge is built, so its absence puts the stop inside the
    // constructor.
    EXPECT_EQ(run.err.find("constructed"), std::string::npos);
}

TEST(LoadCheck, ChecksumMismatchStopsAtTheFirstDifference) {
    const auto run = runProbe(PROBE_SKEW);
    EXPECT_EQ(run.term_signal, SIGABRT) << run.err;
    EXPECT_NE(run.err.find("Fatal error: Kessa bridge API checksum mismatch (" + kPrefix + "config_get)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("try cleaning and rebuilding your project"), std::string::npos);
    const auto calls = checksumCalls(run.err);
    // front() and back() need at least one element, so an empty list has to end the test here.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), kPrefix + "active_workspace");
    EXPECT_EQ(calls.back(), kPrefix + "config_get");
    // The count includes the call whose value differed, so config_get is the 17th and last.
    EXPECT_EQ(calls.size(), 17u);  // active_workspace ... config_get in alphabetical order
    EXPECT_EQ(run.err.find("callback table registered"), std::string::npos);
}

TEST(LoadCheck, AMatchingCoreIsCheckedOnceAndGetsTheTableOnce) {
    const auto run = runProbe(PROBE_TRACED);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto calls = checksumCalls(run.err);
    ASSERT_EQ(calls.size(), 71u);
    // Index 63 is the constructor and 64 to 70 are the seven UiCallback methods, which makes 71
    // calls in all.
    EXPECT_EQ(calls[63], "kessa_bridge_checksum_constructor_kessabridge_new");
    EXPECT_EQ(calls[64], "kessa_bridge_checksum_method_uicallback_workspace_changed");
    EXPECT_EQ(calls[70], "kessa_bridge_checksum_method_uicallback_config_changed");
    const auto registered = run.err.find("callback table registered");
    EXPECT_NE(registered, std::string::npos);
    // The search resumes one character past the first hit, so npos here means the table was
    // registered exactly once.
    EXPECT_EQ(run.err.find("callback table registered", registered + 1), std::string::npos);
    EXPECT_NE(run.err.find("constructed\nsandbox command absent\n"), std::string::npos) << run.err;
}
