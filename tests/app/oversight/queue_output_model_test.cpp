// The model named by a task's output: only the last object, bounded in size and depth.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "kessa/app/oversight/queue_output_model.hpp"

namespace {
using kessa::app::oversight::kModelObjectCap;
using kessa::app::oversight::kModelObjectDepth;
using kessa::app::oversight::queueOutputModel;

std::string nested(std::size_t depth) {
    return "{\"model\":\"deep\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(QueueOutputModel, TakesTheTopLevelTextOfTheLastObject) {
    struct Case {
        std::string name, output;
        std::optional<std::string> model;
    };
    const std::vector<Case> cases{
        {"one object", R"({"model":"m1","result":"ok"})", "m1"},
        {"trailing blanks", "{\"model\":\"m1\"}\n\n  ", "m1"},
        {"pretty printed", "{\n\"usage\":\n{\n\"model\": \"inner\"\n},\n\"model\": \"m2\"\n}\n", "m2"},
        {"last of several lines", "{\"model\":\"first\"}\nprogress\n{\"model\":\"last\"}\n", "last"},
        {"last line has none", "{\"model\":\"first\"}\n{\"result\":1}\n", std::nullopt},
        {"number", R"({"model":7})", std::nullopt},
        {"only nested", R"({"usage":{"model":"inner"}})", std::nullopt},
        {"array at the top", R"([{"model":"m"}])", std::nullopt},
        {"text after the object", "{\"model\":\"m\"}\ndone", std::nullopt},
        {"broken", R"({"model":"m")", std::nullopt},
        {"empty", "", std::nullopt},
        {"at the depth limit", nested(kModelObjectDepth - 1), "deep"},
        {"past the depth limit", nested(kModelObjectDepth), std::nullopt},
        {"object past the cap", "{\"model\":\"big\",\"pad\":\"" + std::string(kModelObjectCap, 'a') + "\"}", std::nullopt},
        {"small object after a big output", std::string(kModelObjectCap * 2, 'x') + "\n{\"model\":\"tail\"}\n", "tail"},
    };
    for (const auto& c : cases) EXPECT_EQ(queueOutputModel(c.output), c.model) << c.name;
}

long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 64 MiB of "[" once took gigabytes as a parsed document.
TEST(QueueOutputModel, HostileOutputCostsNoMemoryBeyondItself) {
    for (const std::string& tail : {std::string("}"), std::string("")}) {
        const std::string output = "{\"model\":\"m\",\"x\":" + std::string(64u << 20, '[') + tail;
        const long before = peakKiB();
        EXPECT_EQ(queueOutputModel(output), std::nullopt);
        EXPECT_LT(peakKiB() - before, 16 * 1024) << "KiB of peak growth";
    }
}

}  // namespace
