/*
 * Checks how an agent is recognised from process names, first on plain lists of names and then on
 * live process trees. The live tests link ordinary programs under chosen names, start them from a
 * shell and wait until the names are visible before asking for a detection. Detection for a pid
 * looks at the processes below it, not at the pid itself. The last test covers names that the
 * kernel has shortened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kessa/core/agent.hpp"
#include "process_tree.hpp"

using namespace kessa;
using core::AgentDetection;
using testing_support::BinDir;
using testing_support::comm_of;
using testing_support::ProcessTree;
namespace fs = std::filesystem;

namespace {

// The expected result for a recognised agent: its table name with the flag set. A default
// `AgentDetection{}` stands for nothing found.
AgentDetection active(const char* name) { return {std::string(name), true}; }

}  // namespace

TEST(AgentDetection, NamesAgainstTheTable) {
    // The rows fix the matching rules: case is ignored, "claude" and "claude-code" both match
    // inside longer names with the more specific one preferred, while "ampd" and "codyd" show that
    // "amp" and "cody" do not match as mere prefixes.
    const std::pair<std::vector<std::string>, AgentDetection> cases[] = {
        {{}, {}},
        {{"bash", "node"}, {}},
        {{"Claude"}, active("claude")},
        {{"claude-code-runner"}, active("claude-code")},
        {{"amp"}, active("amp")},
        {{"AMP"}, active("amp")},
        {{"ampd"}, {}},
        {{"cody"}, active("cody")},
        {{"codyd"}, {}},
        {{"aider-in-cursor"}, active("cursor")},  // earliest row wins, not earliest position
        {{"node", "gemini"}, active("gemini")},
        {{"gemini", "claude"}, active("gemini")},  // first matching name wins
        {{"\xC3\x84-CODEX"}, active("codex")},
        {{"GEMIN\xC4\xB0"}, active("gemini")},  // U+0130 lower-cases to "i" and a combining dot
    };
    for (const auto& [names, expected] : cases) {
        EXPECT_EQ(core::detect_agent_from_process_names(names), expected) << (names.empty() ? "" : names[0]);
    }
}

TEST(AgentDetection, EveryRowRecognisesItsOwnName) {
    const auto rows = core::agent_names();
    // The count is fixed, so adding or removing a table row has to be matched here.
    ASSERT_EQ(rows.size(), 19u);
    for (const auto& row : rows) {
        const std::vector<std::string> names = {std::string(row.text)};
        EXPECT_EQ(core::detect_agent_from_process_names(names), active(std::string(row.text).c_str())) << row.text;
        // What /proc/<pid>/comm can hold; a longer text could never be seen whole.
        EXPECT_LE(row.text.size(), 15u) << row.text;
    }
}

TEST(AgentDetection, NoPidZeroNegativeOrUnknownIsIdle) {
    // `INT32_MAX` plays the pid that no process has; an absent, zero or negative pid must give the
    // same idle answer.
    for (std::optional<std::int32_t> pid : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{0},
                                            std::optional<std::int32_t>{-1}, std::optional<std::int32_t>{INT32_MAX}})
        EXPECT_EQ(core::detect_agent_for_pid(pid), AgentDetection{});
    EXPECT_TRUE(core::collect_descendant_pids(static_cast<std::uint32_t>(INT32_MAX)).empty());
}

TEST(AgentDetection, FindsAnAgentAmongRealNestedChildren) {
    BinDir bin;
    // The linked name becomes the process name, so a plain `sleep` or `sh` can pose as another
    // program.
    bin.link("node", "/bin/sleep");
    bin.link("mid", "/bin/sh");
    bin.link("claude", "/bin/sleep");
    // sh ── node
    //    └─ mid ── claude
    ProcessTree tree(R"("$0/node" 60 & "$0/mid" -c '"$0/claude" 60 & wait' "$0" & wait)", bin.path());
    ASSERT_GT(tree.pid(), 0);
    // The shell starts its children in the background, so collecting pids before all three names
    // have appeared could miss some.
    ASSERT_TRUE(tree.wait_for({"node", "mid", "claude"}));

    const auto pids = core::collect_descendant_pids(static_cast<std::uint32_t>(tree.pid()));
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_EQ(comm_of(pids[2]), "claude");  // the grandchild comes after both children
    EXPECT_EQ(core::detect_agent_for_pid(tree.pid()), active("claude"));
    for (auto p : pids) {
        // Asking from each process in turn: "mid" has "claude" below it and reports it, while
        // "claude" itself has no descendants and reports nothing.
        const auto own = core::detect_agent_for_pid(static_cast<std::int32_t>(p));
        EXPECT_EQ(own, comm_of(p) == "mid" ? active("claude") : AgentDetection{}) << comm_of(p);
    }
}

TEST(AgentDetection, ReadsNamesTheKernelCut) {
    BinDir bin;
    // Completed from the command line: the link's name is argv[0].
    bin.link("kessa-test-runner-opencode", "/bin/sleep");
    {
        ProcessTree tree(R"("$0/kessa-test-runner-opencode" 60 & wait)", bin.path());
        ASSERT_GT(tree.pid(), 0);
        // The kernel keeps 15 bytes of the name, which ends before "opencode" begins, so the match
        // has to come from the command line.
        ASSERT_TRUE(tree.wait_for({"kessa-test-runn"}));  // all /proc/<pid>/comm shows
        EXPECT_EQ(core::detect_agent_for_pid(tree.pid()), active("opencode"));
    }
    // A name set by the process itself, cut inside its last character, with nothing to complete it.
    std::ofstream(bin.path() / "namer.py") << "import ctypes, time\n"
                                              "ctypes.CDLL(None).prctl(15, b'claude-x\\xc3\\xa4\\xc3\\xa4\\xc3\\xa4\\xc3\\xa4')\n"
                                              "time.sleep(60)\n";
    ProcessTree tree(R"(python3 "$0/namer.py" & wait)", bin.path());
    ASSERT_GT(tree.pid(), 0);
    // "claude-x" takes 8 bytes and four two-byte letters take 8 more, 16 in all. The 15 kept bytes
    // end after the first byte of the fourth letter, so the name is not valid UTF-8 and must still
    // be matched.
    ASSERT_TRUE(tree.wait_for({"claude-x\xC3\xA4\xC3\xA4\xC3\xA4\xC3"}));
    EXPECT_EQ(core::detect_agent_for_pid(tree.pid()), active("claude"));
}
