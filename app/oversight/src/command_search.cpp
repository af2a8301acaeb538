/*
 * Builds the ordered list of folders to look for a command in, and picks the first folder that
 * holds it as an executable file. The absolute entries of the given search path come first, then
 * fixed places, then nvm's versions from the highest down. A folder met twice keeps its earlier
 * rank, so the caller's search path decides before the built-in places do.
 */
#include "kessa/app/oversight/command_search.hpp"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace kessa::app::oversight {

namespace fs = std::filesystem;

namespace {

// nvm's installed versions ("v20.11.1", "v9.0.0"), highest first: compared number by number.
std::vector<int> versionNumbers(const std::string& name) {
    std::vector<int> numbers;
    std::size_t at = name.find_first_of("0123456789");
    // "v20.11.1" gives {20, 11, 1} and "v9.0.0" gives {9, 0, 0}, so 20 ranks above 9, where
    // comparing the text would put "v9" first.
    while (at != std::string::npos && at < name.size()) {
        std::size_t end = name.find_first_not_of("0123456789", at);
        if (end == std::string::npos) end = name.size();
        numbers.push_back(std::atoi(name.substr(at, end - at).c_str()));
        at = name.find_first_of("0123456789", end);
    }
    return numbers;
}

std::vector<fs::path> nvmVersionFolders(const fs::path& home) {
    std::vector<fs::path> versions;
    std::error_code error;
    // A missing nvm folder sets the error and leaves the list empty; an error midway keeps the
    // versions read so far.
    for (fs::directory_iterator it(home / ".nvm/versions/node", error), end; !error && it != end; it.increment(error))
        versions.push_back(it->path());
    std::sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
        return versionNumbers(a.filename().string()) > versionNumbers(b.filename().string());
    });
    // Appended after sorting, since the comparison reads the last path component, which would then
    // be "bin" for every version.
    for (auto& version : versions) version /= "bin";
    return versions;
}

}  // namespace

std::vector<fs::path> commandFolders(const fs::path& home, std::string_view searchPath) {
    std::vector<fs::path> folders;
    auto add = [&folders](fs::path folder) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    };
    while (!searchPath.empty()) {
        const std::size_t colon = searchPath.find(':');
        const std::string_view entry = searchPath.substr(0, colon);
        // Relative and empty entries are dropped, so the result does not depend on the current
        // directory.
        if (entry.starts_with('/')) add(fs::path(entry));
        searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
    }
    for (fs::path folder : {home / ".local/bin", fs::path("/opt/homebrew/bin"), fs::path("/usr/local/bin"),
                            fs::path("/usr/bin"), home / ".nvm/current/bin"})
        add(std::move(folder));
    for (auto& folder : nvmVersionFolders(home)) add(std::move(folder));
    add(home / ".npm/bin");
    return folders;
}

std::string processSearchPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

std::optional<fs::path> findExecutable(const std::vector<fs::path>& folders, const std::string& name) {
    for (const auto& folder : folders) {
        const fs::path place = folder / name;
        struct stat st {};
        // stat follows links, so a link to a program counts. The regular-file test is needed
        // because directories usually pass the X_OK check too.
        if (::stat(place.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(place.c_str(), X_OK) == 0) return place;
    }
    return std::nullopt;
}

}  // namespace kessa::app::oversight
