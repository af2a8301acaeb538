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
    };
    for (const auto& c : cases) {
        const auto summary = sandbox::summarize_plan_json(c.json);
        ASSERT_FALSE(summary.ok()) << c.json;
        EXPECT_EQ(summary.error(), c.reason);
    }
}

TEST(PlanSummary, LaterOperationsDecide) {
    using K = sandbox::MountOp::Kind;
    sandbox::ContainerPlan plan;
    plan.home = "/h";
    plan.ops = {
        {K::Bind, "/h", "/own/home"},            // private top level
        {K::ReadOnlyBind, "/h/.config", "/h/.config"},
        {K::Bind, "/h/.config/app", "/h/.config/app"},
        {K::ReadOnlyBind, "/h/.config/app/sock", "/own/empty-file"},  // a socket covered
        {K::RemountReadOnly, "/h/.config/app"},  // writable while the cover went on, then read-only
        {K::Tmpfs, "/h/.config/secret", {}, 0700},  // over the host's: hidden
        {K::Tmpfs, "/tmp", {}, 01777},
        {K::Dir, "/tmp/x", {}, 0700},            // part of the fresh /tmp
    };
    plan.prepare = {{.path = "/own/home/.claude.json", .folder = false, .copy_from = "/h/.claude.json"}};
    const auto s = sandbox::summarize(plan);
    EXPECT_EQ(s.writable, std::vector<std::string>{});
    EXPECT_EQ(s.read_only, (std::vector<std::string>{"/h/.config", "/h/.config/app"}));
    EXPECT_EQ(s.hidden, (std::vector<std::string>{"/h/.config/app/sock", "/h/.config/secret"}));
    EXPECT_EQ(s.own, (std::vector<std::string>{"/h", "/tmp", "/h/.claude.json"}));
    EXPECT_EQ(sandbox::summary_lines(s)[1], "read-only: ~/.config, ~/.config/app");
}
