/*
 * Asks git for the branch and uncommitted changes of one folder or of several.
 */
#include "kessa/app/controller/git_info.hpp"

namespace kessa::app::controller {

GitInfo gitInfoFor(const GitRunner& git, const std::string& folder) {
    GitInfo info;
    info.branch = git.run({"rev-parse", "--abbrev-ref", "HEAD"}, folder);
    // Without a branch the status call is skipped. A status that fails counts as not dirty.
    if (info.branch) {
        const auto status = git.run({"status", "--porcelain"}, folder);
        info.dirty = status && !status->empty();
    }
    return info;
}

std::map<std::string, GitInfo> gitInfoForAll(const GitRunner& git, const std::set<std::string>& folders,
                                             const std::function<bool()>& keepGoing) {
    std::map<std::string, GitInfo> result;
    for (const std::string& folder : folders) {
        // Asked before each folder, so stopping early returns the folders done so far.
        if (keepGoing && !keepGoing()) break;
        result.emplace(folder, gitInfoFor(git, folder));
    }
    return result;
}

}  // namespace kessa::app::controller
