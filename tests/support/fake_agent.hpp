#pragma once
// A stand-in for the agent command, which the test machines do not have: a shell script named
// `claude` where the application looks for one.
#include <filesystem>
#include <string>

#include "temp_home.hpp"

namespace testing_support {

// Writes `folder`/claude, an executable shell script running `body`, making the folder; returns
// its path.
inline std::filesystem::path writeFakeAgent(const std::filesystem::path& folder, const std::string& body) {
    const auto agent = folder / "claude";
    write_file(agent, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
    return agent;
}

}  // namespace testing_support
