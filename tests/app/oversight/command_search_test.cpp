// Where the agent command is looked for: the search path first, then the usual install folders
// (nvm's versions among them), the same for the start-up probe and the queue runner.
#include <gtest/gtest.h>

#include "kessa/app/oversight/command_search.hpp"
#include "kessa/app/oversight/queue_runner.hpp"
#include "kessa/base/file.hpp"
#include "temp_home.hpp"

namespace oversight_test {
namespace {

using kessa::app::oversight::commandFolders;
using kessa::app::oversight::findExecutable;
using kessa::app::oversight::QueueRunner;
namespace fs = std::filesystem;

void program(const fs::path& file, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(file.parent_path());
    testing_support::write_file(file, "#!/bin/sh\nexit 0\n");
    fs::permissions(file, perms);
}

TEST(CommandSearch, SearchPathFirstThenTheInstallFoldersWithNvmsVersions) {
    testing_support::TempHome home;
    const fs::path h = home.path();
    for (const char* version : {"v9.11.2", "v20.3.1", "v20.10.0"}) fs::create_directories(h / ".nvm/versions/node" / version / "bin");
    // Relative and empty entries name whatever folder the process is in: skipped. Repeats count once.
    const auto folders = commandFolders(h, "/opt/a/bin:relative::.:/usr/bin:/opt/a/bin");
    const std::vector<fs::path> expected{
        "/opt/a/bin",        "/usr/bin",        h / ".local/bin",
        "/opt/homebrew/bin", "/usr/local/bin",  h / ".nvm/current/bin",
        h / ".nvm/versions/node/v20.10.0/bin", h / ".nvm/versions/node/v20.3.1/bin",
        h / ".nvm/versions/node/v9.11.2/bin",  h / ".npm/bin"};
    EXPECT_EQ(folders, expected);
    EXPECT_EQ(commandFolders(h, "").front(), h / ".local/bin");
}

TEST(CommandSearch, TheFirstExecutableFileWins) {
    testing_support::TempHome home;
    const fs::path h = home.path();
    fs::create_directories(h / "dir/claude");                                // a folder of that name
    program(h / "readable/claude", fs::perms::owner_read | fs::perms::owner_write);  // not executable
    program(h / "found/claude");
    program(h / "later/claude");
    const std::vector<fs::path> folders{h / "missing", h / "dir", h / "readable", h / "found", h / "later"};
    EXPECT_EQ(findExecutable(folders, "claude"), h / "found/claude");
    EXPECT_EQ(findExecutable({h / "dir", h / "readable"}, "claude"), std::nullopt);
}

TEST(CommandSearch, TheQueueRunnerFindsTheAgentWhereTheProbeDoes) {
    testing_support::TempHome home;
    const fs::path h = home.path();
    // Only on the search path, in a folder no installer uses.
    program(h / "tools/claude");
    home.set("PATH", (h / "tools").string() + ":/usr/bin:/bin");
    EXPECT_EQ(QueueRunner::findAgentProgram(h), h / "tools/claude");
    // Only in an nvm version's folder, which the search path does not name.
    fs::remove(h / "tools/claude");
    program(h / ".nvm/versions/node/v22.1.0/bin/claude");
    EXPECT_EQ(QueueRunner::findAgentProgram(h), h / ".nvm/versions/node/v22.1.0/bin/claude");
}

}  // namespace
}  // namespace oversight_test
