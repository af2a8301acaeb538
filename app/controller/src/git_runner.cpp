#include "kessa/app/controller/git_runner.hpp"

#include <set>
#include <string_view>

#include "kessa/base/environment.hpp"
#include "kessa/base/process.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::controller {
namespace {

// Before the subcommand: no pager, and no fsmonitor hook or untracked cache, which a repository's
// config could otherwise switch on (the hook is a program of the repository's choosing; the
// cache makes a status write the index). Names come as they are, not as quoted octal escapes,
// and no colour codes get into output that is parsed. "-c" reaches git's own child processes too.
constexpr std::string_view kGlobalOptions[] = {"--no-pager", "-c", "core.fsmonitor=false", "-c",
                                               "core.untrackedCache=false", "-c", "core.quotepath=off",
                                               "-c", "color.ui=never"};
// After "diff": no external diff program and no textconv filter, both configurable per repository,
// and no colour even where "color.diff" asks for it always. A submodule's change is its two commit
// names: "diff.submodule=diff" would run a git diff inside it, with the submodule's own programs.
constexpr std::string_view kDiffOptions[] = {"--no-ext-diff", "--no-textconv", "--no-color", "--submodule=short"};

constexpr std::string_view kSubmoduleOption = "--ignore-submodules=dirty";

// Lists every configured filter driver, each key ended by a NUL: a driver's name may hold dots,
// "=", spaces or nothing at all. `git config` itself runs no filter.
constexpr std::string_view kFilterListing[] = {"config", "-z", "--name-only", "--get-regexp", "^filter\\."};
constexpr std::string_view kFilterCommands[] = {"clean", "smudge", "process"};

// The driver names in the listing's "filter.NAME.KEY" entries, the empty name included.
std::set<std::string> filterDrivers(std::string_view listing) {
    std::set<std::string> names;
    constexpr std::string_view kPrefix = "filter.";
    while (!listing.empty()) {
        const auto end = listing.find('\0');
        const std::string_view key = listing.substr(0, end);
        listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
        const auto dot = key.rfind('.');
        // "filter.KEY" names no driver; git ignores it too.
        if (key.starts_with(kPrefix) && dot != std::string_view::npos && dot >= kPrefix.size())
            names.emplace(key.substr(kPrefix.size(), dot - kPrefix.size()));
    }
    return names;
}

// Settings that empty each driver's commands, as GIT_CONFIG_COUNT/KEY/VALUE entries: git takes a
// key and its value from separate variables there, so no name can end the key early ("-c" splits
// at the first "=", and a driver named "a=b" would keep its command).
base::EnvironmentAdditions neutralisedDrivers(const std::set<std::string>& names) {
    base::EnvironmentAdditions settings;
    std::size_t count = 0;
    const auto add = [&](std::string key, std::string value) {
        const std::string index = std::to_string(count++);
        settings.emplace_back("GIT_CONFIG_KEY_" + index, std::move(key));
        settings.emplace_back("GIT_CONFIG_VALUE_" + index, std::move(value));
    };
    for (const auto& name : names) {
        for (std::string_view key : kFilterCommands) add("filter." + name + "." + std::string(key), "");
        add("filter." + name + ".required", "false");
    }
    if (count > 0) settings.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
    return settings;
}

}  // namespace

std::vector<std::string> gitCommandLine(const GitRunner& runner, const std::vector<std::string>& args,
                                        const std::vector<std::string>& paths) {
    std::vector<std::string> argv{runner.executable.string()};
    argv.insert(argv.end(), std::begin(kGlobalOptions), std::end(kGlobalOptions));
    for (std::size_t i = 0; i < args.size(); ++i) {
        argv.push_back(args[i]);
        if (i == 0 && args[i] == "diff") argv.insert(argv.end(), std::begin(kDiffOptions), std::end(kDiffOptions));
        // A submodule's work tree is not looked into: that would run git there, with the
        // submodule's own filter drivers, which the listing above does not see.
        if (i == 0 && (args[i] == "status" || args[i] == "diff")) argv.emplace_back(kSubmoduleOption);
    }
    if (!paths.empty()) {
        argv.emplace_back("--");
        argv.insert(argv.end(), paths.begin(), paths.end());
    }
    return argv;
}

std::vector<std::string> gitEnvironment(const base::EnvironmentAdditions& settings) {
    // GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, GIT_EXTERNAL_DIFF, GIT_CONFIG_* and the rest would
    // point git somewhere else or run something else. A status takes no index lock and writes no
    // refreshed index, so it never races the user's own git; and it never waits for credentials on
    // a terminal nobody sees.
    // A partial clone fetches missing objects during a status or a diff, through the transport
    // its remote names: the repository's ssh command, an "ext::" command, a local upload-pack
    // program or a remote helper, all of them its own choice. The allow list beats every
    // protocol setting, the repository's too; it names no transport and nothing a remote helper
    // can be called (a helper's name has no "_"). GIT_NO_LAZY_FETCH says the same to git 2.45+.
    static constexpr std::string_view kRemoved[] = {"GIT_"};
    base::EnvironmentAdditions additions{{"GIT_OPTIONAL_LOCKS", "0"},
                                         {"GIT_TERMINAL_PROMPT", "0"},
                                         {"GIT_ALLOW_PROTOCOL", "_none"},
                                         {"GIT_NO_LAZY_FETCH", "1"}};
    additions.insert(additions.end(), settings.begin(), settings.end());
    return base::environment_with(additions, kRemoved);
}

namespace {

// git run as `run` describes; none when it cannot start or prints something else than UTF-8.
std::optional<base::ProcessResult> runGit(const GitRunner& runner, const std::vector<std::string>& args,
                                          const std::string& cwd, const std::vector<std::string>& paths) {
    // Panel locations include browser addresses; only an absolute path may be a working directory.
    if (cwd.empty() || cwd.front() != '/') return std::nullopt;
    base::ProcessOptions options;
    options.timeout = runner.limit;
    options.env = gitEnvironment();
    options.cwd = cwd;
    // A status or diff runs the repository's clean, smudge and process filters, programs anyone who
    // can write .git/config or an attributes file chooses: each configured driver is emptied.
    if (!args.empty() && (args[0] == "status" || args[0] == "diff")) {
        auto listing = base::run_process(gitCommandLine(runner, {std::begin(kFilterListing), std::end(kFilterListing)}, {}), options);
        // Status 1 means no driver is configured; anything else but 0 leaves the drivers unknown.
        if (!listing || listing->timed_out || (listing->exit_code != 0 && listing->exit_code != 1)) return std::nullopt;
        options.env = gitEnvironment(neutralisedDrivers(filterDrivers(listing->out)));
    }
    auto result = base::run_process(gitCommandLine(runner, args, paths), options);
    if (!result || !base::is_valid_utf8(result->out)) return std::nullopt;
    return std::move(*result);
}

}  // namespace

std::optional<std::string> GitRunner::run(const std::vector<std::string>& args, const std::string& cwd,
                                          const std::vector<std::string>& paths) const {
    auto result = runGit(*this, args, cwd, paths);
    if (!result || !result->success()) return std::nullopt;
    return std::string(base::trim_ascii_whitespace(result->out));
}

std::optional<std::string> GitRunner::output(const std::vector<std::string>& args, const std::string& cwd,
                                             const std::vector<std::string>& paths) const {
    auto result = runGit(*this, args, cwd, paths);
    // Killed at the limit or by a signal: what it printed may be cut anywhere.
    if (!result || result->timed_out || result->term_signal != 0) return std::nullopt;
    return std::move(result->out);
}

}  // namespace kessa::app::controller
