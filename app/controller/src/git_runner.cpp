#include "kessa/app/controller/git_runner.hpp"

#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/base/environment.hpp"
#include "kessa/base/fd.hpp"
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

namespace fs = std::filesystem;

// The path a ".git" file ("gitdir: PATH") or a "commondir" file names, taken from `base` when
// relative; none when the file is missing or says nothing usable.
std::optional<fs::path> pointedFolder(const fs::path& file, std::string_view prefix, const fs::path& base) {
    // An agent may have put anything there: a pipe would block the open, a huge file the read.
    const base::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    char bytes[4096];
    const ssize_t n = ::read(fd.get(), bytes, sizeof bytes);
    if (n <= 0) return std::nullopt;
    std::string_view line(bytes, static_cast<std::size_t>(n));
    if (!line.starts_with(prefix)) return std::nullopt;
    line = base::trim_ascii_whitespace(line.substr(prefix.size()));
    if (line.empty()) return std::nullopt;
    const fs::path named(line);
    return (named.is_absolute() ? named : base / named).lexically_normal();
}

}  // namespace

std::vector<fs::path> gitPlaces(const fs::path& cwd) {
    std::vector<fs::path> places{cwd};
    std::optional<fs::path> gitDir;
    std::error_code error;
    for (fs::path at = cwd.lexically_normal();; at = at.parent_path()) {
        const fs::path dotGit = at / ".git";
        const auto type = fs::symlink_status(dotGit, error).type();
        if (type == fs::file_type::directory || type == fs::file_type::symlink) gitDir = dotGit;
        else if (type == fs::file_type::regular) gitDir = pointedFolder(dotGit, "gitdir:", at).value_or(dotGit);
        if (gitDir || at == at.parent_path()) break;
    }
    if (!gitDir) return places;
    places.push_back(*gitDir);
    if (auto common = pointedFolder(*gitDir / "commondir", "", *gitDir)) places.push_back(*common);
    return places;
}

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

// One git process: under `launch` (the launcher's command, its program left out) when there is
// one, else as it is. None when it cannot start.
std::optional<base::ProcessResult> runOnce(std::vector<std::string> argv, base::ProcessOptions options,
                                           const std::optional<core::SandboxLaunchCommand>& launch) {
    if (launch) {
        argv.insert(argv.begin(), launch->args.begin(), launch->args.end());
        argv.insert(argv.begin(), launch->executable);
        options.env = confinedEnvironment(std::move(*options.env), *launch);
    }
    auto result = base::run_process(argv, options);
    if (!result) return std::nullopt;
    return std::move(*result);
}

// git run as `run` describes; none when it cannot start or prints something else than UTF-8.
std::optional<base::ProcessResult> runGit(const GitRunner& runner, const std::vector<std::string>& args,
                                          const std::string& cwd, const std::vector<std::string>& paths) {
    // Panel locations include browser addresses; only an absolute path may be a working directory.
    if (cwd.empty() || cwd.front() != '/') return std::nullopt;
    base::ProcessOptions options;
    options.timeout = runner.limit;
    options.env = gitEnvironment();
    options.cwd = cwd;
    // Decided once for every process of the run.
    std::optional<core::SandboxLaunchCommand> launch;
    if (runner.confinement) {
        auto confined = runner.confinement->confine(gitPlaces(cwd), {});
        if (!confined) return std::nullopt;  // it must not run outside, and cannot run inside
        launch = std::move(*confined);
    }
    // A status or diff runs the repository's clean, smudge and process filters, programs anyone who
    // can write .git/config or an attributes file chooses: each configured driver is emptied. The
    // listing and the run are two processes, so this holds only where no agent can write the
    // configuration in between; where one can, both run confined.
    if (!args.empty() && (args[0] == "status" || args[0] == "diff")) {
        auto listing = runOnce(gitCommandLine(runner, {std::begin(kFilterListing), std::end(kFilterListing)}, {}),
                               options, launch);
        // Status 1 means no driver is configured; anything else but 0 leaves the drivers unknown.
        if (!listing || listing->timed_out || (listing->exit_code != 0 && listing->exit_code != 1)) return std::nullopt;
        options.env = gitEnvironment(neutralisedDrivers(filterDrivers(listing->out)));
    }
    auto result = runOnce(gitCommandLine(runner, args, paths), options, launch);
    if (!result || !base::is_valid_utf8(result->out)) return std::nullopt;
    return result;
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
