// Preparations carried out on a temporary folder, step after step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kessa/sandbox/preparation.hpp"
#include "temp_home.hpp"

using namespace kessa;
namespace fs = std::filesystem;
using sandbox::Preparation;

namespace {

// What was moved aside beside `path` ("NAME.displaced-TIME"), or an empty path.
fs::path displaced(const fs::path& path) {
    for (const auto& e : fs::directory_iterator(path.parent_path()))
        if (e.path().filename().string().starts_with(path.filename().string() + ".displaced-")) return e.path();
    return {};
}

}  // namespace

// A step walks through a folder, the next moves that folder aside for a file or a link, and the
// one after names a path through it again: that step sees what is there now and fails, never
// writing into the folder that was moved aside or through the link.
TEST(Preparations, AStepSeesWhatAnEarlierStepPutInItsWay) {
    struct Case {
        const char* what;
        Preparation replacement;  // the path is filled in below
    };
    const std::vector<Case> cases{{"a file", {{}, false, 0600, "file\n"}}, {"a link", {{}, false, 0, {}, {}, "elsewhere"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir("/var/tmp");
        const fs::path t = fs::canonical(dir.path());
        const fs::path x = t / "a/x";
        fs::create_directories(t / "a/elsewhere");
        Preparation replacement = c.replacement;
        replacement.path = x;
        const auto done = sandbox::apply_preparations(
            {{x / "first", false, 0600, "1\n"}, replacement, {x / "second", false, 0600, "2\n"}});
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.error().find(x.string() + " is a link or not a folder"), std::string::npos) << done.error();
        const fs::path aside = displaced(x);
        ASSERT_FALSE(aside.empty());
        EXPECT_TRUE(fs::exists(aside / "first"));
        EXPECT_FALSE(fs::exists(aside / "second"));
        EXPECT_TRUE(fs::is_empty(t / "a/elsewhere"));
    }
}
