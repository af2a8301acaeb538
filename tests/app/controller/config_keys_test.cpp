// The table of configuration keys and the typed reads through it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <stdexcept>

#include "controller_fixture.hpp"
#include "kessa/app/controller/config_keys.hpp"
#include "kessa/app/controller/configuration.hpp"

namespace controller_test {
namespace {

using ConfigKeys = ControllerTest;

// Each row stores its text, looks up the key's kind and reads the value through the accessor for
// that kind. Text that does not fit a numeric key reads as that key's default, while a text key
// gives back whatever was stored.
TEST_F(ConfigKeys, StoredTextReadsByTheKindOfItsKey) {
    struct Case {
        const char* key;
        // Absent and empty differ: for queue-mode an absent value reads "automatic", a stored ""
        // reads "".
        std::optional<std::string> stored;
        std::string expected;  // what the typed read gives, written as text
    };
    // Limits belong to the key, not to the kind: "0" is kept for scrollback-limit but gives the
    // default 3600 for queue-task-timeout. Both ends are included, so 100000 is kept and 100001
    // falls back to 10000. A leading plus sign is refused in "+90" for the timeout, yet "+15" is a
    // valid ui-font-size.
    const Case cases[] = {
        // Whole numbers within their range.
        {"scrollback-limit", std::nullopt, "10000"}, {"scrollback-limit", "5000", "5000"},
        {"scrollback-limit", "0", "0"},             {"scrollback-limit", "100000", "100000"},
        {"scrollback-limit", "100001", "10000"},    {"scrollback-limit", "-1", "10000"},
        {"scrollback-limit", "12.5", "10000"},      {"scrollback-limit", "", "10000"},
        {"scrollback-limit", "1e4", "10000"},       {"scrollback-limit", " 50", "10000"},
        {"queue-task-timeout", std::nullopt, "3600"}, {"queue-task-timeout", "90", "90"},
        {"queue-task-timeout", "0", "3600"},        {"queue-task-timeout", "+90", "3600"},
        {"queue-task-timeout", "99999999999999999999", "3600"},
        // Numbers: finite, positive, the whole text.
        {"ui-font-size", std::nullopt, "13"},       {"ui-font-size", "15", "15"},
        {"ui-font-size", "15pt", "13"},             {"ui-font-size", " 15", "13"},
        {"ui-font-size", "+15", "15"},              {"ui-font-size", "++15", "13"},
        {"ui-font-size", "+", "13"},
        // Sizes that can be drawn: points within a range, else the default.
        {"ui-font-size", "8", "8"},                 {"ui-font-size", "32", "32"},
        {"ui-font-size", "7.9", "13"},              {"ui-font-size", "32.5", "13"},
        {"ui-font-size", "5000", "13"},             {"font-size", std::nullopt, "14"},
        {"font-size", "6", "6"},                    {"font-size", "72", "72"},
        {"font-size", "5.5", "14"},                 {"font-size", "2500.5", "14"},
        // Booleans: exactly "true".
        {"confirm-close", std::nullopt, "true"},    {"confirm-close", "false", "false"},
        {"confirm-close", "TRUE", "false"},         {"confirm-close", "", "false"},
        {"urls-open-in-browser", std::nullopt, "false"}, {"urls-open-in-browser", "true", "true"},
        // Texts as stored, also empty.
        {"queue-mode", std::nullopt, "automatic"},  {"queue-mode", "manual", "manual"},
        {"queue-mode", "", ""},                     {"font-family", std::nullopt, "JetBrains Mono NL"},
        {"terminal-foreground", std::nullopt, "#e4e4e7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.value_or("<absent>"));
        // Replaces the controller, so that a value stored by the previous row can neither be read
        // here nor counted by the size check below.
        SetUp();
        onMainLoop([&] {
            if (c.stored) bridge->setConfigValue(c.key, *c.stored);
            const ConfigKey* key = findConfigKey(c.key);
            // Inside the lambda a failed ASSERT leaves only the lambda, so the loop still goes on
            // to the remaining rows.
            ASSERT_NE(key, nullptr);
            switch (key->kind) {
            case ConfigKind::boolean:
                // A stored value other than "true" reads as false even where the default is true:
                // confirm-close gives false for "TRUE", not its default.
                EXPECT_EQ(bridge->configuration().boolValue(BoolConfigKey::named(c.key)) ? "true" : "false", c.expected);
                break;
            case ConfigKind::number:
            case ConfigKind::wholeNumber:
                // Both numeric kinds share one accessor and come back as a number, so the expected
                // text is parsed before the comparison.
                EXPECT_DOUBLE_EQ(bridge->configuration().number(NumberConfigKey::named(c.key)), std::stod(c.expected));
                break;
            case ConfigKind::text:
                EXPECT_EQ(bridge->configuration().text(TextConfigKey::named(c.key)), c.expected);
                break;
            }
            // A refused value still counts as set: with "100001" stored, scrollback-limit reads
            // 10000 while isSet answers true.
            EXPECT_EQ(bridge->configuration().isSet(AnyConfigKey::named(c.key)), c.stored.has_value());
            EXPECT_EQ(bridge->configuration().values().size(), c.stored ? 1u : 0u) << "a read writes no default back";
        });
    }
}

// Nothing is stored in this fresh controller, so each typed read below can only answer from the
// table's default. A numeric default that did not parse as a number would make std::stod throw
// here.
TEST_F(ConfigKeys, EveryRowIsUniqueAndItsDefaultReadsAsItself) {
    onMainLoop([&] {
        std::set<std::string_view> names;
        for (const ConfigKey& key : configKeys()) {
            SCOPED_TRACE(std::string(key.name));
            // The insert reports false in its second member when the name is already in the set,
            // which is how a repeated row shows up.
            EXPECT_TRUE(names.insert(key.name).second) << "listed twice";
            EXPECT_FALSE(key.help.empty());
            switch (key.kind) {
            case ConfigKind::boolean:
                // Only the spelling is checked here: "yes" as a default would fail, since a
                // boolean is written as one of these two words.
                EXPECT_TRUE(key.defaultValue == "true" || key.defaultValue == "false");
                break;
            case ConfigKind::number:
            case ConfigKind::wholeNumber:
                EXPECT_DOUBLE_EQ(bridge->configuration().number(NumberConfigKey::named(key.name)), std::stod(std::string(key.defaultValue)));
                break;
            case ConfigKind::text:
                EXPECT_EQ(bridge->configuration().text(TextConfigKey::named(key.name)), key.defaultValue);
                break;
            }
        }
    });
}

// Quoted keys are checked by the compiler (config_key_compile_check.cmake); a name known only
// at run time is checked when the key is made.
TEST(ConfigKeyNames, AKeyOutsideTheTableOrReadAsAnotherKindIsRefused) {
    EXPECT_THROW(TextConfigKey::named("no-such-key"), std::logic_error);
    // The key exists but is of another kind, and that is refused when the key is made, before a
    // configuration is involved.
    EXPECT_THROW(BoolConfigKey::named("queue-mode"), std::logic_error);
    EXPECT_THROW(NumberConfigKey::named("confirm-close"), std::logic_error);
    EXPECT_THROW(TextConfigKey::named("font-size"), std::logic_error);
    // NumberConfigKey covers both numeric kinds, so a whole-number key is accepted and its row
    // still tells the exact kind.
    EXPECT_EQ(NumberConfigKey::named("scrollback-limit").row().kind, ConfigKind::wholeNumber);
    EXPECT_EQ(AnyConfigKey(NumberConfigKey("font-size")).name(), "font-size");
}

// Each announcement names the keys whose value changed; the session restore's too.
TEST(ConfigurationStore, AnnouncesTheKeysWhoseValueChanged) {
    using Keys = std::set<std::string>;  // the names announced
    // Holds one set for each emission, so silence (an empty vector) can be told from an
    // announcement that names no key (a vector with one empty set).
    std::vector<Keys> signalled;
    Configuration config;
    config.signalChanged().connect([&](const Configuration::Keys& keys) { signalled.push_back(keys.names()); });
    struct Step {
        const char* name;
        std::function<void()> run;
        std::optional<Keys> announced;  // none: no announcement
    };
    // The steps share one Configuration and build on each other, so their order matters. After the
    // first step font-size is "15"; the file then lists "16" and later "15", the last one wins,
    // and font-size is not announced because it ends where it began.
    const Step steps[] = {
        {"a new value", [&] { EXPECT_TRUE(config.setValue("font-size", "15")); }, Keys{"font-size"}},
        {"the same value", [&] { EXPECT_FALSE(config.setValue("font-size", "15")); }, std::nullopt},
        {"a file: the last line of a key wins, unknown keys ignored",
         [&] { config.applyFile({{"font-size", "16"}, {"confirm-close", "false"}, {"theme", "dark"}, {"font-size", "15"}}); },
         Keys{"confirm-close"}},
        {"a file changing nothing", [&] { config.applyFile({{"confirm-close", "false"}}); }, Keys{}},
        {"a restore", [&] { config.restore({{"saved", "1"}, {"confirm-close", "false"}}); }, Keys{"saved"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Drops what earlier steps announced, so the comparison sees this step's emissions alone.
        signalled.clear();
        step.run();
        EXPECT_EQ(signalled, step.announced ? std::vector<Keys>{*step.announced} : std::vector<Keys>{});
    }
    // The restore did not name font-size, yet its "15" is still there: a restore adds to the
    // stored values instead of replacing them all. The file's "theme" was never stored.
    EXPECT_EQ(config.values(), (std::map<std::string, std::string>{
                                   {"confirm-close", "false"}, {"font-size", "15"}, {"saved", "1"}}));
    EXPECT_FALSE(config.boolValue("confirm-close"));
    EXPECT_EQ(config.number("font-size"), 15);
}

// A listener asks an announcement for a key by its typed name.
TEST(ConfigurationStore, AnAnnouncementIsAskedForTypedKeys) {
    Configuration config;
    std::optional<Configuration::Keys> heard;
    // Copies the announcement, so that it can be questioned after the signal has returned.
    config.signalChanged().connect([&](const Configuration::Keys& keys) { heard = keys; });
    config.applyFile({{"font-size", "16"}, {"confirm-close", "false"}});
    // Stops the test if nothing was announced, as the lines below dereference the optional.
    ASSERT_TRUE(heard);
    EXPECT_TRUE(heard->contains("font-size"));
    EXPECT_TRUE(heard->contains(NumberConfigKey("font-size")));
    EXPECT_TRUE(heard->contains(BoolConfigKey("confirm-close")));
    EXPECT_FALSE(heard->contains("font-family"));
    // Announcements can also be built by hand from key names, and they compare by the names they
    // hold.
    EXPECT_EQ(Configuration::Keys({"font-size", "confirm-close"}).names(), heard->names());
    EXPECT_TRUE(Configuration::Keys{}.empty());
}

}  // namespace
}  // namespace controller_test
