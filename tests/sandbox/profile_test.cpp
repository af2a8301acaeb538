#include <gtest/gtest.h>

#include "kessa/core/seatbelt_profile.hpp"
#include "kessa/sandbox/profile.hpp"
#include "temp_home.hpp"

using namespace kessa;
using sandbox::Action;
using sandbox::Filter;
using sandbox::Operation;
using sandbox::Rule;

namespace kessa::sandbox {
void PrintTo(const Rule& r, std::ostream* os) {
    *os << "line " << r.line << (r.action == Action::Allow ? " allow" : " deny");
    for (auto op : r.operations) *os << " op" << static_cast<int>(op);
    for (const auto& f : r.filters) *os << (f.kind == Filter::Kind::Literal ? " literal " : " subpath ") << f.path;
}
}  // namespace kessa::sandbox

TEST(SbplProfile, ParsesTheCoreGeneratorsOutput) {
    testing_support::TempHome home;
    auto policy = core::SandboxPolicy::confined_to("/w/a(b);c\"d\\e");
    policy.enforcement = core::EnforcementLevel::Strict;
    policy.allow_network = false;
    auto core_profile = sandbox::parse_profile(core::generate_seatbelt_profile(policy));
    ASSERT_TRUE(core_profile.ok()) << core_profile.error();
    const auto& rules = core_profile->rules;
    // 6 system operations, the blanket deny, 12 system reads, 5 device and temp rules, 19 read-only,
    // the root and 6 read-write paths, 29 denied, 7 exec rules, the network deny.
    ASSERT_EQ(rules.size(), 6u + 1 + 12 + 5 + 19 + 7 + 29 + 7 + 1);
    EXPECT_EQ(rules[0], (Rule{Action::Allow, {Operation::Process}, {}, 4}));
    EXPECT_EQ(rules[6], (Rule{Action::Deny, {Operation::File}, {}, 12}));
    const auto& root_rule = rules[6 + 1 + 12 + 5 + 19];
    EXPECT_EQ(root_rule.filters, (std::vector<Filter>{{Filter::Kind::Subpath, "/w/a(b);c\"d\\e"}}));
    const auto& denied = rules[6 + 1 + 12 + 5 + 19 + 7];
    EXPECT_EQ(denied.action, Action::Deny);
    EXPECT_EQ(denied.operations, (std::vector<Operation>{Operation::FileRead, Operation::FileWrite}));
    EXPECT_EQ(rules.back(), (Rule{Action::Deny, {Operation::Network}, {}, rules.back().line}));
}

TEST(SbplProfile, Syntax) {
    auto p = sandbox::parse_profile(
        "; leading comment\r\n(version 1) ; trailing\n\n"
        "(allow file-read* file-write*\n   (literal \"/a\\\\b\\\"c\")\t(subpath \"/multi\nline\"));x\n"
        "(deny\tfile*)");
    ASSERT_TRUE(p.ok()) << p.error();
    ASSERT_EQ(p->rules.size(), 2u);
    EXPECT_EQ(p->rules[0], (Rule{Action::Allow,
                                 {Operation::FileRead, Operation::FileWrite},
                                 {{Filter::Kind::Literal, "/a\\b\"c"}, {Filter::Kind::Subpath, "/multi\nline"}},
                                 4}));
    EXPECT_EQ(p->rules[1], (Rule{Action::Deny, {Operation::File}, {}, 7}));
}

TEST(SbplProfile, RefusesWhatItCannotEnforce) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 1: unexpected end of profile"},
        {"(allow file*)", "line 1: a profile must begin with (version 1)"},
        {"(version 2)", "line 1: only (version 1) is supported"},
        {"(version 1) stray", "line 1: expected `(`"},
        {"(version 1)\n(allow file-ioctl)", "line 2: unknown operation `file-ioctl`"},
        {"(version 1)\n(allow default)", "line 2: unknown operation `default`"},
        {"(version 1)\n(deny sysctl*)", "line 2: cannot enforce (deny sysctl*) on Linux"},
        {"(version 1)\n(deny process*)", "line 2: cannot enforce (deny process*) on Linux"},
        {"(version 1)\n(deny file-read-metadata (literal \"/x\"))", "line 2: cannot enforce (deny file-read-metadata) on Linux"},
        {"(version 1)\n(allow network* (subpath \"/x\"))", "line 2: `network*` takes no path filter"},
        {"(version 1)\n(allow file* (regex #\"^/x\"))", "line 2: unsupported filter `regex`"},
        {"(version 1)\n(allow file* (subpath \"/x\\n\"))", "line 2: unsupported escape in string"},
        {"(version 1)\n(allow file* (subpath \"/x))", "line 2: unterminated string"},
        {"(version 1)\n(allow file* (subpath \"/x\")", "line 2: unexpected end of profile"},
        {"(version 1)\n\n(allow file* (subpath /x))", "line 3: expected a quoted path"},
        {"(version 1)\n(allow)", "line 2: a rule names no operation"},
        {"(version 1)\n(import \"bsd.sb\")", "line 2: unsupported form `import`"},
        {"(version 1)\n(allow file* \"/x\")", "line 2: expected `)`"},
    };
    for (const auto& c : cases) {
        auto p = sandbox::parse_profile(c.text);
        ASSERT_FALSE(p.ok()) << c.text;
        EXPECT_EQ(p.error(), c.error) << c.text;
    }
}
