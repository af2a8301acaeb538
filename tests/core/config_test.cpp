/*
 * Checks the configuration reader from single lines up to the search for files. A `Config` starts
 * with built-in defaults, parsed lines overwrite values or append keybinds, and the typed getters
 * interpret the stored text when asked. `load` reads one given file and reports failures, whereas
 * `load_default` looks in the known places, lets the later file win and passes over what it cannot
 * read. The search tests write their files under a temporary home. The last test changes the
 * process-wide locale and puts it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <limits>

#include <sys/stat.h>

#include <fmt/format.h>

#include "kessa/base/file.hpp"
#include "kessa/core/config.hpp"
#include "temp_home.hpp"

using namespace kessa;
using core::Config;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

// Read first by the default search, so its values give way to those in the file below.
fs::path ghostty_file(const testing_support::TempHome& home) { return home.path() / ".config/ghostty/config"; }
// Read second: where both files set a key, this one decides, and its path is the one reported.
fs::path kessa_file(const testing_support::TempHome& home) { return home.path() / ".config/kessa/config"; }

}  // namespace

TEST(Config, Defaults) {
    Config c;
    const std::pair<const char*, const char*> expected[] = {
        {"font-family", "JetBrains Mono NL Light"}, {"font-size", "13"},
        {"scrollback-limit", "10000"},              {"cursor-style", "block"},
        {"cursor-style-blink", "true"},             {"window-padding-x", "2"},
        {"window-padding-y", "2"},                  {"confirm-close-surface", "true"},
        {"shell-integration", "detect"},            {"terminal-foreground", "#e4e4e7"},
    };
    // The size check together with the loop makes the table exact: an added default fails here
    // even if the listed ones are unchanged.
    EXPECT_EQ(c.values().size(), std::size(expected));
    for (const auto& [key, value] : expected) EXPECT_EQ(c.get(key), value) << key;
    EXPECT_TRUE(c.keybinds().empty());
    // No path is set as long as no file has been read.
    EXPECT_FALSE(c.path());
    EXPECT_EQ(c.font_size(), 13.0);
    EXPECT_EQ(c.font_family(), "JetBrains Mono NL Light");
    // An unknown key is absent both as text and as a number, rather than empty or zero.
    EXPECT_FALSE(c.get("plan"));
    EXPECT_FALSE(c.get_parsed("plan"));
}

TEST(Config, LineRules) {
    using Expect = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Each row gives the text to parse and what must come of it. The value runs from the first "="
    // to the end of the line, so "a = b = c" stores "b = c" under "a", and a "#" after a value
    // belongs to the value. Unicode spaces are trimmed like ASCII ones.
    struct Case {
        std::string_view content;
        // Just the listed keys are compared; an empty optional says that the key must not exist.
        Expect values;
        // Compared in full. Duplicates are kept in file order, and "Keybind" with a capital is an
        // ordinary key, not a binding.
        std::vector<std::string> keybinds;
    } cases[] = {
        {"font-size = 20", {{"font-size", "20"}}, {}},
        {"  font-size\t=\t20 \f\v", {{"font-size", "20"}}, {}},
        {"\u00a0font-size\u3000=\u200a20\u00a0\u2029", {{"font-size", "20"}}, {}},
        {"font-size = 20 # big", {{"font-size", "20 # big"}}, {}},
        {"# font-size = 20\n   #cursor-style = bar", {{"font-size", "13"}, {"cursor-style", "block"}}, {}},
        {"a = b = c", {{"a", "b = c"}}, {}},
        {"= value", {{"", "value"}}, {}},
        {"=", {{"", ""}}, {}},
        {"font-family =", {{"font-family", ""}}, {}},
        {"font-family = \"Fira Code\"", {{"font-family", "\"Fira Code\""}}, {}},
        {"no equals sign here\n\n   \n", {{"no equals sign here", std::nullopt}}, {}},
        {"font-size = 14\r\ncursor-style = bar\r\n", {{"font-size", "14"}, {"cursor-style", "bar"}}, {}},
        {"a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}, {}},
        {"a = x\ry\r", {{"a", "x\ry"}}, {}},
        {"font-size = 1\nfont-size = 2\n", {{"font-size", "2"}}, {}},
        {"keybind = ctrl+a=new_tab\nkeybind=x\nkeybind = x", {{"keybind", std::nullopt}},
         {"ctrl+a=new_tab", "x", "x"}},
        {"Keybind = ctrl+b=close", {{"Keybind", "ctrl+b=close"}}, {}},
    };
    for (const auto& c : cases) {
        // A new object per row, so a commented-out setting shows the default and not a value left
        // by an earlier row.
        Config config;
        config.parse_content(c.content);
        for (const auto& [key, value] : c.values) EXPECT_EQ(config.get(key), value) << c.content;
        EXPECT_EQ(config.keybinds(), c.keybinds) << c.content;
    }
}

TEST(Config, LineWithoutEqualsAddsNothing) {
    Config config;
    config.parse_content("just words\n#comment\n\n");
    // The ten entries are the defaults; lines without "=" must not create keys.
    EXPECT_EQ(config.values().size(), 10u);
}

TEST(Config, LoadDefaultNeitherFile) {
    testing_support::TempHome home;
    Config c = Config::load_default();
    // With neither file present the search still succeeds and gives the plain defaults.
    EXPECT_EQ(c.values(), Config::defaults().values());
    EXPECT_TRUE(c.keybinds().empty());
    EXPECT_FALSE(c.path());
}

TEST(Config, LoadDefaultCoreFileWins) {
    testing_support::TempHome home;
    // Sets one key that the second file overrides, one that it leaves alone and one keybind, so
    // that the merge is visible for each.
    write_file(ghostty_file(home), "font-size = 15\ntheme = dark\nkeybind = ctrl+t=new_tab\n");
    write_file(kessa_file(home), "font-size = 12\nkeybind = ctrl+w=close\n");
    Config c = Config::load_default();
    EXPECT_EQ(c.font_size(), 12.0);
    EXPECT_EQ(c.get("theme"), "dark");
    // Keybinds accumulate over both files in reading order, unlike values, where the later file
    // replaces the earlier.
    EXPECT_EQ(c.keybinds(), (std::vector<std::string>{"ctrl+t=new_tab", "ctrl+w=close"}));
    EXPECT_EQ(c.path(), kessa_file(home));
}

TEST(Config, LoadDefaultOnlyTerminalFileUnderXdgConfigHome) {
    testing_support::TempHome home;
    // Once this variable is set, the search moves to its folder and no longer looks under
    // `.config`.
    home.set("XDG_CONFIG_HOME", (home.path() / "xdg").string());
    write_file(home.path() / "xdg/ghostty/config", "font-size = 15\n");
    write_file(kessa_file(home), "font-size = 12\n");  // under ~/.config, not searched now
    Config c = Config::load_default();
    EXPECT_EQ(c.font_size(), 15.0);
    EXPECT_EQ(c.path(), home.path() / "xdg/ghostty/config");
}

TEST(Config, LoadDefaultSkipsNonUtf8AndUnreadableFiles) {
    testing_support::TempHome home;
    write_file(ghostty_file(home), "font-size = 15\n");
    // In UTF-8, 0xE9 opens a three-byte character, but a line feed follows it. The file is dropped
    // as a whole: the valid `font-size = 12` above the bad byte must not take effect either.
    write_file(kessa_file(home), "font-size = 12\nfont-family = Caf\xe9\n");
    Config c = Config::load_default();
    EXPECT_EQ(c.font_size(), 15.0);
    EXPECT_EQ(c.font_family(), "JetBrains Mono NL Light");
    EXPECT_EQ(c.path(), ghostty_file(home));

    // The file has to go first, since a folder cannot be created at a path that a file occupies.
    fs::remove(kessa_file(home));
    fs::create_directories(kessa_file(home));  // a folder where the file should be: status works, reading does not
    EXPECT_EQ(Config::load_default().path(), ghostty_file(home));
}

TEST(Config, LoadReadsOnlyTheGivenFile) {
    testing_support::TempHome home;
    // Put where the default search would find it, to show that loading a named file does not
    // consult that place.
    write_file(kessa_file(home), "cursor-style = underline\n");
    const fs::path file = home.path() / "custom.conf";
    write_file(file, "font-size = 16\r\nkeybind = a=b\r\n");
    auto c = Config::load(file);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->font_size(), 16.0);
    // The default, not the "underline" from the home folder.
    EXPECT_EQ(c->get("cursor-style"), "block");
    EXPECT_EQ(c->keybinds(), std::vector<std::string>{"a=b"});
    EXPECT_EQ(c->path(), file);
}

TEST(Config, LoadFailures) {
    testing_support::TempDir dir;
    auto missing = Config::load(dir.path() / "missing");
    // The error must be inspected before anything else: a missing file is a failure here, while
    // the default search treats it as normal.
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), core::CoreError::Kind::ConfigFile);
    EXPECT_EQ(missing.error().message(), "config file error: No such file or directory");

    write_file(dir.path() / "latin1", "font-family = Caf\xe9\n");
    auto latin1 = Config::load(dir.path() / "latin1");
    ASSERT_FALSE(latin1.ok());
    EXPECT_EQ(latin1.error().kind(), core::CoreError::Kind::ConfigFile);
    // Invalid UTF-8 is reported through the same error kind as a failed read, with a standard
    // error code that tells the two apart.
    EXPECT_EQ(latin1.error().io_error(), std::errc::illegal_byte_sequence);
    // `rfind` with position 0 can match at the very start only, so this is a prefix test. The rest
    // of the message is left open.
    EXPECT_EQ(latin1.error().message().rfind("config file error: ", 0), 0u);
}

// A FIFO or a device would hang the load or grow it without end: only a bounded regular file is read.
TEST(Config, OnlyBoundedRegularFilesAreRead) {
    testing_support::TempHome home;
    const fs::path& d = home.path();
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    // The link is judged by what it leads to, a device, and not by being a link.
    fs::create_symlink("/dev/zero", d / "zero");
    // The first line is 15 bytes long, line feed included. Padding with `kMaxFileBytes - 15`
    // characters gives exactly the limit, which is still accepted; one character more in the next
    // file is refused. The padding is a comment line, so the font size is read as 15.
    write_file(d / "largest", "font-size = 15\n" + std::string(Config::kMaxFileBytes - 15, '#'));
    write_file(d / "too-large", "font-size = 15\n" + std::string(Config::kMaxFileBytes - 14, '#'));
    struct Case {
        const char* file;
        std::string expected;  // the font size read, or the error's message
    } cases[] = {
        {"fifo", "config file error: not a regular file"},
        {"zero", "config file error: not a regular file"},
        {"largest", "15"},
        {"too-large", "config file error: too large"},
    };
    for (const auto& c : cases) {
        auto loaded = Config::load(d / c.file);
        // Folds success and failure into one string, so a single table can list both outcomes.
        EXPECT_EQ(loaded ? fmt::format("{}", loaded->font_size()) : loaded.error().message(), c.expected) << c.file;
        if (!loaded) {
            EXPECT_EQ(loaded.error().kind(), core::CoreError::Kind::ConfigFile);
        }
    }

    // The search skips such files as it skips unreadable ones.
    fs::create_directories(ghostty_file(home).parent_path());
    ASSERT_EQ(::mkfifo(ghostty_file(home).c_str(), 0600), 0);
    write_file(kessa_file(home), "font-size = 12\n");
    EXPECT_EQ(Config::load_default().path(), kessa_file(home));
    // Creating the link would fail while the regular file is still at that path.
    fs::remove(kessa_file(home));
    fs::create_symlink("/dev/zero", kessa_file(home));
    EXPECT_EQ(Config::load_default().path(), std::nullopt);
}

TEST(Config, NumbersAndFontSize) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Separates what the text parses to from what is used as a font size. The size falls back to
    // 13 when there is no number, or when it is zero, negative or infinite. The whole text must be
    // a number: "12pt" gives none. "1e400" is too large and becomes infinity, and "0.0001e-400" is
    // too small and becomes 0; both still count as numbers.
    struct Case {
        const char* value;
        std::optional<double> parsed;
        double font_size;
    } cases[] = {
        {"13.5", 13.5, 13.5},
        {"14", 14.0, 14.0},
        {"+1.5e1", 15.0, 15.0},
        {".5", 0.5, 0.5},
        {"5.", 5.0, 5.0},
        {"2E-1", 0.2, 0.2},
        {"-2", -2.0, 13.0},
        {"0", 0.0, 13.0},
        {"inf", inf, 13.0},
        {"-Infinity", -inf, 13.0},
        {"1e400", inf, 13.0},
        {"0.0001e-400", 0.0, 13.0},
        {"big", std::nullopt, 13.0},
        {"", std::nullopt, 13.0},
        {"12pt", std::nullopt, 13.0},
        {"20 # big", std::nullopt, 13.0},
        {" 12", std::nullopt, 13.0},
        {"1,5", std::nullopt, 13.0},
        {"0x10", std::nullopt, 13.0},
        {"+-1", std::nullopt, 13.0},
        {"1e", std::nullopt, 13.0},
        {".", std::nullopt, 13.0},
        {"nan(1)", std::nullopt, 13.0},
        {"infin", std::nullopt, 13.0},
    };
    for (const auto& c : cases) {
        Config config;
        // Goes through `set`, which does not trim, so " 12" reaches the number parser with its
        // space and is rejected.
        config.set("font-size", c.value);
        EXPECT_EQ(config.get_parsed("font-size"), c.parsed) << c.value;
        EXPECT_EQ(config.font_size(), c.font_size) << c.value;
    }
    Config config;
    // Kept out of the table because NaN never compares equal, not even to itself. It parses as a
    // number but cannot serve as a font size.
    config.set("font-size", "NaN");
    ASSERT_TRUE(config.get_parsed("font-size"));
    EXPECT_TRUE(std::isnan(*config.get_parsed("font-size")));
    EXPECT_EQ(config.font_size(), 13.0);
}

TEST(Config, FontFamilyKeepsAnEmptyValue) {
    Config config;
    config.parse_content("font-family =\n");
    // An empty value is a value: it replaces the default family instead of falling back to it,
    // unlike an unusable font size.
    EXPECT_EQ(config.font_family(), "");
    config.set("font-family", "Iosevka");
    EXPECT_EQ(config.font_family(), "Iosevka");
}

TEST(Config, SetChangesMemoryOnly) {
    testing_support::TempDir dir;
    const fs::path file = dir.path() / "config";
    const std::string text = "font-size = 14\n";
    write_file(file, text);
    auto c = Config::load(file);
    ASSERT_TRUE(c.ok());
    c->set("font-size", "18");
    c->set("plan", "max");
    EXPECT_EQ(c->get("font-size"), "18");
    EXPECT_EQ(c->get("plan"), "max");
    // Ten defaults and the new "plan"; changing "font-size" adds no entry.
    EXPECT_EQ(c->values().size(), 11u);
    EXPECT_TRUE(c->keybinds().empty());
    EXPECT_EQ(c->path(), file);
    // Compares the file's bytes and then loads it again, so neither a rewrite nor a value shared
    // between objects could go unnoticed.
    EXPECT_EQ(base::read_file(file).value(), text);
    EXPECT_EQ(Config::load(file)->get("font-size"), "14");
}

// Numbers must read the same whatever locale the host program has switched to.
TEST(Config, NumbersIgnoreTheLocale) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "nl_NL.UTF-8"};
    // Copied into a string because `setlocale` returns storage that its next call may overwrite.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* chosen = nullptr;
    for (const char* name : names)
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    // None installed: build one into a private folder (localedef and the locale sources come
    // with Debian's libc-bin and locales packages).
    testing_support::TempDir built;
    // Runs just when none of the listed locales could be set. `LOCPATH` tells glibc where to look
    // for the one built here, so it has to be set before `setlocale` is tried again.
    if (!chosen && std::system(("localedef -i de_DE -f UTF-8 " + (built.path() / "de_DE.UTF-8").string() +
                                " >/dev/null 2>&1").c_str()) == 0) {
        ::setenv("LOCPATH", built.path().c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) chosen = "de_DE.UTF-8 (built)";
    }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed or can be built";
    // Read while the chosen locale is active, since `localeconv()` describes the current one. The
    // result is stored so that it can be checked after the old locale is back.
    bool comma = std::string_view(std::localeconv()->decimal_point) == ",";
    Config config;
    config.set("font-size", "13.5");
    // Both texts are parsed under the comma locale. A parser that followed it would stop at the
    // dot in "13.5" and accept "13,5", the reverse of what is expected.
    auto dotted = config.get_parsed("font-size");
    config.set("font-size", "13,5");
    auto commaed = config.get_parsed("font-size");
    // Restored before the assertions because a failed `ASSERT_TRUE` leaves the test at once and
    // would hand the changed locale to the tests that follow.
    std::setlocale(LC_ALL, previous.c_str());
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(comma) << chosen;
    EXPECT_EQ(dotted, 13.5);
    EXPECT_EQ(commaed, std::nullopt);
}
