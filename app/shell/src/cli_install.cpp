/*
 * Offers to put a symlink to the command-line client where a shell can find it, and creates it on
 * request. The check starts from a set of places gathered once: builds run from the build tree
 * skip it, otherwise the candidate paths decide between doing nothing, a first install and an
 * update. Both prompts end in a queued alert whose answer arrives later through a callback, which
 * either creates the link or stores the opt-out. The link step reports failure as text, and each
 * outcome of an install is shown in another alert.
 */
#include "kessa/app/shell/cli_install.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <unistd.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/shell/alert_queue.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/ui_defaults.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::shell {
namespace {

namespace fs = std::filesystem;
using controller::logInfo;
using controller::logWarning;

// Written when the user picks the third button and read before each prompt, so it silences the
// update prompt as well as the first install.
constexpr const char* kSkipPromptKey = "kessa.cli.skipInstallPrompt";

// Compares by file identity, so two spellings or a symlinked folder still match. That needs the
// file system: when it reports an error, for instance because the folders do not exist, the
// normalized texts are compared instead.
bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return ec ? a.lexically_normal() == b.lexically_normal() : same;
}

// Walks the colon-separated entries from the left. For "/usr/bin::/opt/bin" it tests "/usr/bin",
// skips the empty entry, tests "/opt/bin" and then stops, because no colon follows the last entry.
bool onSearchPath(const fs::path& folder, std::string_view searchPath) {
    while (true) {
        const auto colon = searchPath.find(':');
        const std::string_view entry = searchPath.substr(0, colon);
        if (!entry.empty() && sameFolder(fs::path(entry), folder)) return true;
        if (colon == std::string_view::npos) return false;
        searchPath.remove_prefix(colon + 1);
    }
}

}  // namespace

// Order matters: the examination stops at the first path that exists, so the per-user link, which
// is also the one an install writes, is judged before the system-wide ones.
std::vector<fs::path> CliInstallChecker::defaultCandidates(const fs::path& home) {
    return {home / ".local/bin/kessa", "/usr/local/bin/kessa", "/usr/bin/kessa"};
}

CliInstallPlaces CliInstallPlaces::current() {
    CliInstallPlaces places;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    places.fromBuildTree = !ec && sameFolder(program.parent_path(), KESSA_BUILD_BIN_DIR);
    // The client is expected in the same folder as the running program, and this exact path is
    // what an existing link's target is compared with.
    places.bundleClient = program.parent_path() / "kessa";
    const fs::path home = base::paths::home_or_fallback();
    places.candidates = CliInstallChecker::defaultCandidates(home);
    places.link = home / ".local/bin/kessa";
    places.defaultsFile = UiDefaults::defaultFile();
    // getenv returns null when PATH is unset, and a string must not be assigned from null.
    if (const char* path = std::getenv("PATH")) places.searchPath = path;
    return places;
}

// The first candidate that exists settles the result, and later ones are not looked at. A dangling
// link does not count as existing, since exists() follows links, so with nothing else present it
// leads to a fresh install. A regular file counts as installed, whatever it contains.
CliCheck examineCliCandidates(const std::vector<fs::path>& candidates, const fs::path& bundleClient) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!fs::exists(candidate, ec)) continue;
        if (fs::is_symlink(fs::symlink_status(candidate, ec))) {
            const fs::path destination = fs::read_symlink(candidate, ec);
            // The stored target is compared as text, without resolving it: a link that reaches the
            // same client by another spelling is reported as stale.
            if (!ec && destination.native() != bundleClient.native()) {
                logInfo("stale kessa-cli at " + candidate.string() + " points at " + destination.string() +
                        ", will prompt to reinstall");
                return CliCheck::reinstall;
            }
        }
        logInfo("kessa-cli already on PATH at " + candidate.string());
        return CliCheck::alreadyInstalled;
    }
    return CliCheck::install;
}

// Returns nothing on success, else a text naming the path that failed. symlink() refuses to
// overwrite, so the link is made under a temporary name and renamed over the old one; a reader
// sees either the old link or the new one, never a gap.
std::optional<std::string> installCliLink(const fs::path& source, const fs::path& link) {
    const fs::path folder = link.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return folder.string() + ": " + ec.message();
    std::random_device random;
    // Kept in the link's own folder because rename() cannot cross file systems. The process id and
    // random number keep simultaneous installs from colliding.
    const fs::path temporary =
        folder / ("." + link.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(random()));
    if (::symlink(source.c_str(), temporary.c_str()) != 0) return temporary.string() + ": " + std::strerror(errno);
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        // Saved first, since unlink() may change errno before the message is built.
        const int error = errno;
        ::unlink(temporary.c_str());
        return link.string() + ": " + std::strerror(error);
    }
    return std::nullopt;
}

// Single quotes keep everything literal except a single quote itself, which has to close the
// string, add an escaped quote and reopen it: it's becomes 'it'\''s'.
std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

void AppDelegate::checkAndPromptCliInstall() {
    if (cliPlaces_.fromBuildTree) {
        logInfo("skipping CLI install check \u2014 not running from an installed location");
        return;
    }
    switch (examineCliCandidates(cliPlaces_.candidates, cliPlaces_.bundleClient)) {
    case CliCheck::alreadyInstalled: return;
    case CliCheck::install: promptCliInstall(false); return;
    case CliCheck::reinstall: promptCliInstall(true); return;
    }
}

void AppDelegate::promptCliInstall(bool isReinstall) {
    // A key that was never set counts as false, so the user is asked.
    if (UiDefaults(cliPlaces_.defaultsFile).boolean(kSkipPromptKey).value_or(false)) {
        logInfo("CLI install prompt skipped (user opted out)");
        return;
    }
    views::AlertSpec spec;
    spec.style = views::AlertStyle::informational;
    // The answer handler relies on this order: 0 installs, 2 stores the opt-out, and anything else
    // changes nothing, so a later check may ask again.
    spec.buttons = {"Install", "Not Now", "Don't Ask Again"};
    if (isReinstall) {
        spec.message = "Update kessa-cli?";
        spec.informativeText =
            "A kessa-cli symlink on your PATH points to an older install. Update it to point at this app?";
    } else {
        spec.message = "Install kessa-cli?";
        spec.informativeText = "The kessa-cli command-line tool lets you control kessa from any terminal (e.g., "
                               "submit queue tasks, list workspaces).\n\nInstall a symlink at " +
                               base::paths::tilde_path(cliPlaces_.link) + "?";
    }
    // The handler holds only a weak pointer, so a waiting alert does not keep the delegate alive,
    // and an answer that comes after its end is ignored.
    queueAlert(alertParent(), std::move(spec), [weak = weak_from_this()](const views::AlertAnswer& answer) {
        auto self = weak.lock();
        if (!self) return;
        if (answer.button == 0) {
            self->installCliSymlink();
        } else if (answer.button == 2) {
            UiDefaults defaults(self->cliPlaces_.defaultsFile);
            defaults.setBoolean(kSkipPromptKey, true);
            if (!defaults.save()) logWarning("cannot save " + self->cliPlaces_.defaultsFile.string());
            logInfo("user opted out of CLI install prompt");
        }
    });
}

void AppDelegate::installCliSymlink() {
    const fs::path& source = cliPlaces_.bundleClient;
    std::error_code ec;
    // symlink() succeeds even when its target is missing, so without this test a dangling link
    // would be reported as installed.
    if (!fs::exists(source, ec)) {
        logWarning("kessa-cli not found in app bundle at " + source.string());
        showSetupAlert("Install failed", "kessa-cli is not bundled with this app.");
        return;
    }
    if (auto failure = installCliLink(source, cliPlaces_.link)) {
        logWarning("CLI install failed: " + *failure);
        showSetupAlert("Install failed", "Could not install kessa-cli.\n\nYou can run this manually in Terminal:\n  ln -sf " +
                                             shellQuoted(source.string()) + " " +
                                             shellQuoted(cliPlaces_.link.string()));
        return;
    }
    logInfo("kessa-cli installed at " + cliPlaces_.link.string());
    std::string text = "Run `kessa --help` in any terminal to get started.";
    const fs::path folder = cliPlaces_.link.parent_path();
    // The link already exists by now; this only adds advice to the message, judged by the PATH
    // recorded when the places were gathered.
    if (!onSearchPath(folder, cliPlaces_.searchPath))
        text += "\n\n" + base::paths::tilde_path(folder) + " is not on your PATH yet: add it to your shell's PATH to run kessa by name.";
    views::AlertSpec spec;
    spec.style = views::AlertStyle::informational;
    spec.message = "kessa-cli installed";
    spec.informativeText = std::move(text);
    spec.buttons = {"OK"};
    queueAlert(alertParent(), std::move(spec), {});
}

void AppDelegate::showSetupAlert(const std::string& title, const std::string& message) {
    views::AlertSpec spec;
    spec.style = views::AlertStyle::warning;
    spec.message = title;
    spec.informativeText = message;
    spec.buttons = {"OK"};
    queueAlert(alertParent(), std::move(spec), {});
}

}  // namespace kessa::app::shell
