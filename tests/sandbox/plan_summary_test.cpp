// The plan's summary from the plan's JSON and from the plan itself (the launcher's own --check and
// --plan are compared in confinement_test.cpp).
#include <gtest/gtest.h>

#include "kessa/sandbox/plan_summary.hpp"

using namespace kessa;

// Each bad operation comes in a plan that does name its network, so a missing network cannot be
// the reason given. An array parses as JSON, yet it is refused in the same words as text that does
// not parse.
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
        // Stops the test at the first plan accepted, since the next line reads an error that a
        // successful result does not hold.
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
        {.kind = K::Overlay, .target = "/h", .source = "/h", .purpose = P::KeptApart, .upper = "/own/u", .work = "/own/w"},
        {K::Bind, "/h/.cache", "/own/cache", 0, P::Own},
        {K::Bind, "/h/w", "/h/w", 0, P::Writable},
        {K::ReadOnlyBind, "/h/w/sock", "/own/empty-file", 0, P::Hidden},  // a socket covered
        {K::ReadOnlyBind, "/h/.bashrc", "/h/.bashrc", 0, P::ReadOnly},
        {K::Bind, "/h/.config/app", "/h/.config/app", 0, P::Writable},
        {K::RemountReadOnly, "/h/.config/app"},  // writable while something went on, then read-only
        {K::Tmpfs, "/h/.config/secret", {}, 0700, P::Hidden},
        {K::Bind, "/h/.claude/history.jsonl", "/h/.claude/history.jsonl", 0, P::AgentState},
        {K::Tmpfs, "/tmp", {}, 01777, P::Scratch},
        {K::Dir, "/tmp/x", {}, 0700, P::Scratch},  // part of the fresh /tmp
    };
    plan.notes = {"/h/x cannot exist: /h/f is not a folder"};
    const auto s = sandbox::summarize(plan);
    // `/h/w` stays writable although a later operation covers `/h/w/sock`: only an operation on
    // the very same path changes its list. `/h/.config/app` was bound writable too, but its later
    // remount moves it to the read-only list.
    EXPECT_EQ(s.writable, std::vector<std::string>{"/h/w"});
    EXPECT_EQ(s.read_only, (std::vector<std::string>{"/usr", "/h/.bashrc", "/h/.config/app"}));
    EXPECT_EQ(s.hidden, (std::vector<std::string>{"/h/w/sock", "/h/.config/secret"}));
    EXPECT_EQ(s.kept_apart, std::vector<std::string>{"/h"});
    EXPECT_EQ(s.agents_state, std::vector<std::string>{"/h/.claude/history.jsonl"});
    // Own and Scratch purposes share this list, which is how `/tmp` joins `/h/.cache`. `/tmp/x`
    // gets no entry of its own, and `/dev`, given no purpose, is expected in none of the six
    // lists.
    EXPECT_EQ(s.own, (std::vector<std::string>{"/h/.cache", "/tmp"}));
    const auto lines = sandbox::summary_lines(s);
    // The lines are checked by position, so their order matters as well as their wording. Paths
    // under `plan.home` are shortened, `/h/.bashrc` to `~/.bashrc`, while `/usr` stays whole.
    EXPECT_EQ(lines[1], "read-only: /usr, ~/.bashrc, ~/.config/app");
    EXPECT_EQ(lines[3], "yours, its writes kept apart: ~");
    // Notes come last and word for word: `/h/x` is not shortened to `~/x` here.
    EXPECT_EQ(lines.back(), "note: /h/x cannot exist: /h/f is not a folder");
}
