// The plan's summary from the plan's JSON and from the plan itself (the launcher's own --check and
// --plan are compared in confinement_test.cpp).
#include <gtest/gtest.h>

#include "kessa/sandbox/plan_summary.hpp"

using namespace kessa;

TEST(PlanSummary, RefusesWhatIsNoPlan) {
    const struct {
        const char* json;
        const char* reason;
    } cases[] = {
        {"not json", "the plan is not JSON"},
        {"[]", "the plan is not JSON"},
        {R"({"ops":[]})", "the plan names no network"},
        {R"({"network":"shared","ops":[{"op":"mount-all","target":"/"}]})", "the plan has an unknown operation `mount-all`"},
        {R"({"network":"shared","ops":[7]})", "the plan has an operation that is not an object"},
        {R"({"network":"shared","ops":[{"op":"bind","target":"/","purpose":"everything"}]})",
         "the plan has an unknown purpose `everything`"},
    };
    for (const auto& c : cases) {
        const auto summary = sandbox::summarize_plan_json(c.json);
        ASSERT_FALSE(summary.ok()) << c.json;
        EXPECT_EQ(summary.error(), c.reason);
    }
}

// Each path is listed by what the last operation laid exactly there is for.
TEST(PlanSummary, LaterOperationsDecide) {
    using K = sandbox::MountOp::Kind;
    using P = sandbox::MountOp::Purpose;
    sandbox::ContainerPlan plan;
    plan.home = "/h";
    plan.ops = {
        {K::ReadOnlyBind, "/usr", "/usr", 0, P::System},
        {K::Dev, "/dev"},
        {K::Bind, "/h", "/own/home", 0, P::Own},            // private top level
        {K::ReadOnlyBind, "/h/.config", "/h/.config", 0, P::ReadOnly},
        {K::Bind, "/h/.config/app", "/h/.config/app", 0, P::Writable},
        {K::ReadOnlyBind, "/h/.config/app/sock", "/own/empty-file", 0, P::Hidden},  // a socket covered
        {K::RemountReadOnly, "/h/.config/app"},  // writable while the cover went on, then read-only
        {K::Tmpfs, "/h/.config/secret", {}, 0700, P::Hidden},
        {K::Bind, "/h/.claude", "/h/.claude", 0, P::AgentState},
        {K::Bind, "/h/.claude/settings.json", "/own/agents/.claude/settings.json", 0, P::Own},
        {K::ReadOnlyBind, "/h/.claude/settings.json", "/own/agents/.claude/settings.json", 0, P::Own},
        {K::Tmpfs, "/tmp", {}, 01777, P::Scratch},
        {K::Dir, "/tmp/x", {}, 0700, P::Scratch},            // part of the fresh /tmp
    };
    plan.prepare = {{.path = "/own/home/.claude.json", .folder = false, .copy_from = "/h/.claude.json"}};
    plan.notes = {"/h/x cannot exist: /h/f is not a folder"};
    const auto s = sandbox::summarize(plan);
    EXPECT_EQ(s.writable, std::vector<std::string>{});
    EXPECT_EQ(s.read_only, (std::vector<std::string>{"/usr", "/h/.config", "/h/.config/app"}));
    EXPECT_EQ(s.hidden, (std::vector<std::string>{"/h/.config/app/sock", "/h/.config/secret"}));
    EXPECT_EQ(s.agents_state, std::vector<std::string>{"/h/.claude"});
    EXPECT_EQ(s.own, (std::vector<std::string>{"/h", "/h/.claude/settings.json", "/tmp", "/h/.claude.json"}));
    const auto lines = sandbox::summary_lines(s);
    EXPECT_EQ(lines[1], "read-only: /usr, ~/.config, ~/.config/app");
    EXPECT_EQ(lines[3], "the sandbox's own, in place of yours: ~ (its top level: what is made there stays in the "
                        "sandbox), ~/.claude/settings.json, /tmp, ~/.claude.json");
    EXPECT_EQ(lines.back(), "note: /h/x cannot exist: /h/f is not a folder");
}
