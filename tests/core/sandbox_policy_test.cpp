/*
 * Pins the default and the confined sandbox policy, then the JSON form of a policy. The defaults
 * are checked by list size and by entries at chosen positions, so adding, removing or moving a
 * path needs matching changes here. The JSON test writes a policy, reads it back for equality, and
 * then feeds the reader altered texts to fix which fields may be missing and how errors are
 * worded.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kessa/core/sandbox_policy.hpp"
#include "temp_home.hpp"

using namespace kessa;
using core::EnforcementLevel;
using core::SandboxPolicy;

TEST(SandboxPolicy, Defaults) {
    testing_support::TempHome home;
    auto p = SandboxPolicy::make_default();
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.root_dir, ".");
    EXPECT_TRUE(p.allow_network);
    EXPECT_EQ(p.enforcement, EnforcementLevel::Enforcing);
    // True only if none of the three limits is set; a limit of zero would count as set.
    EXPECT_FALSE(p.max_open_files || p.max_write_bytes || p.cpu_time_limit);
    ASSERT_EQ(p.read_only_paths.size(), 19u);
    ASSERT_EQ(p.read_write_paths.size(), 6u);
    ASSERT_EQ(p.denied_paths.size(), 29u);
    EXPECT_EQ(p.read_only_paths[6], "/Applications");
    EXPECT_EQ(p.read_only_paths[7], home.path() / ".bashrc");
    EXPECT_EQ(p.read_only_paths[18], home.path() / ".local");
    // The same path is listed twice and kept twice: the list is not freed of duplicates, and the
    // generated profile repeats the deny line too.
    EXPECT_EQ(p.denied_paths[10], p.denied_paths[17]);
    EXPECT_EQ(p.denied_paths[10], home.path() / ".gem/credentials");
    EXPECT_EQ(p.denied_paths[28], "/private/var/db/com.apple.curl.http-cookies");
    // A confined agent keeps its user's sign-in.
    EXPECT_EQ(std::count(p.denied_paths.begin(), p.denied_paths.end(), home.path() / ".claude/.credentials.json"), 0);
    EXPECT_EQ(p.read_write_paths[3], home.path() / ".claude");

    auto c = SandboxPolicy::confined_to("/w");
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.root_dir, "/w");
    // The root is added after the six default writable paths, as well as being held in root_dir.
    ASSERT_EQ(c.read_write_paths.size(), 7u);
    EXPECT_EQ(c.read_write_paths.back(), "/w");
}

TEST(SandboxPolicy, JsonRoundTripAndReaderRules) {
    testing_support::TempHome home;
    auto p = SandboxPolicy::confined_to("/w");
    p.max_open_files = 256;
    p.enforcement = EnforcementLevel::Strict;
    p.allow_network = false;
    auto text = base::json::compact(core::to_json(p));
    // Finding the text at position 0 makes this a test of the beginning, which also fixes the
    // order of the first fields.
    EXPECT_EQ(text.rfind(R"({"enabled":true,"root_dir":"/w","read_only_paths":[)", 0), 0u);
    EXPECT_NE(text.find(R"("max_open_files":256,"max_write_bytes":null,"cpu_time_limit":null,"enforcement":"strict"})"),
              std::string::npos);
    EXPECT_EQ(base::json::from_text<SandboxPolicy>(text), p);

    // The three limits are absent and read as unset, just like null, and the unknown field "extra"
    // is ignored.
    const std::string minimal =
        R"({"enabled":false,"root_dir":".","read_only_paths":[],"read_write_paths":[],"denied_paths":[],"allow_network":true,"enforcement":"permissive","extra":1})";
    auto m = base::json::from_text<SandboxPolicy>(minimal);
    EXPECT_FALSE(m.max_open_files.has_value());
    EXPECT_EQ(m.enforcement, EnforcementLevel::Permissive);

    auto error_of = [](const std::string& t) {
        try {
            base::json::from_text<SandboxPolicy>(t);
            return std::string("ok");
        } catch (const base::json::Error& e) {
            return e.description();
        }
    };
    // The cut also drops "extra", which follows the enforcement field, so a closing brace must be
    // added again.
    auto without_enforcement = minimal.substr(0, minimal.find(R"(,"enforcement")")) + "}";
    EXPECT_EQ(error_of(without_enforcement), "missing field `enforcement`");
    auto unknown = minimal;
    unknown.replace(unknown.find("permissive"), 10, "lenient");
    EXPECT_EQ(error_of(unknown), "unknown variant `lenient`, expected one of `permissive`, `enforcing`, `strict`");
    // The duplicate is reported although other required fields are missing too. The credentials
    // reader differs: there the last of two equal keys wins.
    EXPECT_EQ(error_of(R"({"enabled":true,"enabled":false})"), "duplicate field `enabled`");
}
