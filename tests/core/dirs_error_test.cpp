/*
 * Pins down the wording of the core errors and the folders that Dirs works out from the
 * environment. The error test builds each error through its factory function and compares the full
 * text. The folder tests first set up a temporary home, and since Dirs follows the environment at
 * each call, changing a variable between two calls changes the next answer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kessa/core/dirs.hpp"
#include "kessa/core/error.hpp"
#include "temp_home.hpp"

using namespace kessa;
using core::CoreError;
namespace fs = std::filesystem;

TEST(CoreError, Messages) {
    // Parsed from upper case while the messages below expect lower case, so the text comes from
    // the parsed value and not from the input.
    auto id = base::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value();
    struct Case {
        CoreError error;
        const char* message;
    } cases[] = {
        {CoreError::workspace_not_found(id), "workspace not found: 6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {CoreError::panel_not_found(id), "panel not found: 6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {CoreError::pane_not_found(id), "pane not found: 6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {CoreError::empty_tree(), "split tree is empty"},
        {CoreError::split_target_not_found(id), "cannot split: pane 6f9619ff-8b86-d011-b42d-00c04fc964ff not found in tree"},
        {CoreError::cannot_close_last_pane(id), "cannot close last pane"},
        {CoreError::config_parse("x"), "config parse error: x"},
        {CoreError::config_file(std::make_error_code(std::errc::no_such_file_or_directory)),
         "config file error: No such file or directory"},
        {CoreError::invalid_keybinding("ctrl+?"), "invalid keybinding: ctrl+?"},
        {CoreError::other("just this"), "just this"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
    // This error's message leaves the id out, so the id has to be checked through its accessor.
    EXPECT_EQ(CoreError::cannot_close_last_pane(id).id(), id);
}

TEST(LinuxDirs, FollowXdgAndHome) {
    testing_support::TempHome home;
    // Values inherited from the test run's own environment would win over the home folder, so both
    // are removed before the defaults are checked.
    home.unset("XDG_CONFIG_HOME");
    home.unset("XDG_CACHE_HOME");
    EXPECT_EQ(core::Dirs::config_dir(), home.path() / ".config/kessa");
    EXPECT_EQ(core::Dirs::data_dir(), core::Dirs::config_dir());
    EXPECT_EQ(core::Dirs::cache_dir(), home.path() / ".cache/kessa");
    EXPECT_EQ(core::Dirs::socket_path(), home.path() / ".config/kessa/run/kessa.sock");
    EXPECT_EQ(core::Dirs::sessions_dir(), home.path() / ".config/kessa/sessions");
    EXPECT_EQ(core::Dirs::plans_dir(), home.path() / ".config/kessa/plans");

    // Each variable replaces just the base folder and kessa is still appended, so cfg gives
    // cfg/kessa/run/kessa.sock.
    home.set("XDG_CONFIG_HOME", (home.path() / "cfg").string());
    home.set("XDG_CACHE_HOME", (home.path() / "cache").string());
    EXPECT_EQ(core::Dirs::socket_path(), home.path() / "cfg/kessa/run/kessa.sock");
    EXPECT_EQ(core::Dirs::cache_dir(), home.path() / "cache/kessa");
    home.set("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
    EXPECT_EQ(core::Dirs::config_dir(), home.path() / ".config/kessa");
}

TEST(LinuxDirs, EnsureDirsStopsAtFirstFailure) {
    testing_support::TempHome home;
    ASSERT_TRUE(core::Dirs::ensure_dirs().ok());
    EXPECT_TRUE(core::Dirs::ensure_dirs().ok());  // twice is fine
    for (auto d : {core::Dirs::config_dir(), core::Dirs::cache_dir(), core::Dirs::sessions_dir(), core::Dirs::plans_dir()})
        EXPECT_TRUE(fs::is_directory(d)) << d;

    testing_support::TempHome fresh;
    fs::create_directories(core::Dirs::data_dir());
    // A plain file now stands where the socket's folder has to go, so creating that folder fails.
    // The checks below also fix the order: the cache folder comes before it, sessions and plans
    // after it.
    std::ofstream(core::Dirs::data_dir() / "run") << "not a folder";
    auto r = core::Dirs::ensure_dirs();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(fs::is_directory(core::Dirs::cache_dir()));  // third folder made before the failure
    EXPECT_FALSE(fs::exists(core::Dirs::sessions_dir()));
    EXPECT_FALSE(fs::exists(core::Dirs::plans_dir()));
}
