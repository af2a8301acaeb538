#include "kessa/app/controller/git_runner.hpp"

#include <string_view>

#include "kessa/base/environment.hpp"
#include "kessa/base/process.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::controller {
namespace {

// Before the subcommand: no pager, and no fsmonitor hook or untracked cache, which a repository's
// config could otherwise switch on (the hook is a program of the repository's choosing; the
// cache makes a status write the index). "-c" reaches git's own child processes too.
constexpr std::string_view kGlobalOptions[] = {"--no-pager", "-c", "core.fsmonitor=false", "-c",
                                               "core.untrackedCache=false"};
// After "diff": no external diff program and no textconv filter, both configurable per repository.
constexpr std::string_view kDiffOptions[] = {"--no-ext-diff", "--no-textconv"};

}  // namespace

std::vector<std::string> gitCommandLine(const GitRunner& runner, const std::vector<std::string>& args,
                                        const std::vector<std::string>& paths) {
    std::vector<std::string> argv{runner.executable.string()};
    argv.insert(argv.end(), std::begin(kGlobalOptions), std::end(kGlobalOptions));
    for (std::size_t i = 0; i < args.size(); ++i) {
        argv.push_back(args[i]);
        if (i == 0 && args[i] == "diff") argv.insert(argv.end(), std::begin(kDiffOptions), std::end(kDiffOptions));
    }
    if (!paths.empty()) {
        argv.emplace_back("--");
        argv.insert(argv.end(), paths.begin(), paths.end());
    }
    return argv;
}

std::vector<std::string> gitEnvironment() {
    // GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, GIT_EXTERNAL_DIFF, GIT_CONFIG_* and the rest would
    // point git somewhere else or run something else. A status takes no index lock and writes no
    // refreshed index, so it never races the user's own git; and it never waits for credentials on
    // a terminal nobody sees.
    static constexpr std::string_view kRemoved[] = {"GIT_"};
    return base::environment_with({{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}}, kRemoved);
}

std::optional<std::string> GitRunner::run(const std::vector<std::string>& args, const std::string& cwd,
                                          const std::vector<std::string>& paths) const {
    // Panel locations include browser addresses; only an absolute path may be a working directory.
    if (cwd.empty() || cwd.front() != '/') return std::nullopt;
    base::ProcessOptions options;
    options.timeout = limit;
    options.env = gitEnvironment();
    options.cwd = cwd;
    auto result = base::run_process(gitCommandLine(*this, args, paths), options);
    if (!result || !result->success() || !base::is_valid_utf8(result->out)) return std::nullopt;
    return std::string(base::trim_ascii_whitespace(result->out));
}

}  // namespace kessa::app::controller
