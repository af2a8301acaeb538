/*
 * Finds out once per run whether WebKit's helper processes can start, and puts what stands in the
 * way into words for the user. Quick looks at the session bus folder and the runtime folder come
 * first; the separate check program runs, under a time limit, only when they find nothing. This
 * happens on a worker, and the answer returns to the main loop, where it is kept and handed to the
 * callers queued meanwhile. An empty result means no obstacle was found.
 */
#include "kessa/app/views/browser_web_process.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include <glib.h>
#include <glibmm/main.h>
#include <sys/stat.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/web_runtime_dir.hpp"
#include "kessa/base/process.hpp"

namespace kessa::app::views {

namespace {

// A slow start on a busy machine is no failure; a check that hangs is.
constexpr std::chrono::seconds kCheckLimit{60};
constexpr std::string_view kCheckProgram = "kessa-browser-check";
constexpr std::size_t kMaxShownDetail = 300;

// Follows symbolic links, so a link to a folder counts; any failure of stat, not only a missing
// path, gives false.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Trailing whitespace goes and indentation stays: "  a \r\n\n b" gives "  a" and " b".
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at the text's size, which puts `at` past the end and
        // stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        while (!line.empty() && g_ascii_isspace(line.back())) line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// The check program beside the program running: kessa-app, or a test linking the module.
std::string checkProgramPath() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(kCheckProgram) : (program.parent_path() / kCheckProgram).string();
}

// Main thread only.
struct CheckState {
    bool started = false;
    // Outer empty: not answered yet. Inner empty: checked, and nothing stands in the way.
    std::optional<std::optional<std::string>> answer;
    std::vector<std::function<void(const std::optional<std::string>&)>> waiting;
};

CheckState& checkState() {
    static CheckState state;
    return state;
}

}  // namespace

std::optional<std::string> webProcessObstacle(const WebProcessSetting& setting) {
    // The bus proxy mounts the folder of a "unix:path=" address, taken as everything after the
    // prefix up to its last "/" (other keys and other addresses included); a folder that is
    // not there stops the proxy.
    constexpr std::string_view kPathPrefix = "unix:path=";
    if (setting.busAddress && setting.busAddress->starts_with(kPathPrefix)) {
        const std::string path = setting.busAddress->substr(kPathPrefix.size());
        const auto slash = path.rfind('/');
        // "unix:path=/run/user/1000/bus,guid=ab" gives "/run/user/1000"; a socket right under "/"
        // gives an empty folder, which is not looked at.
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        if (!folder.empty() && !isFolder(folder))
            return "the session bus address (DBUS_SESSION_BUS_ADDRESS) names a folder that does not exist: " + folder;
    }
    return webRuntimeDirProblem(setting.runtimeDir, false);
}

std::optional<std::string> webProcessObstacle() {
    WebProcessSetting setting;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) setting.busAddress = address;
    setting.runtimeDir = g_get_user_runtime_dir();
    return webProcessObstacle(setting);
}

std::optional<std::string> webProcessCheckFailure(const std::string& program, std::chrono::milliseconds limit) {
    base::ProcessOptions options;
    options.timeout = limit;
    options.max_output = 64 * 1024;
    const auto ran = base::run_process({program}, options);
    // A check that could not be run is reported as an obstacle too, in words that tell it from a
    // failed one.
    if (!ran) return "WebKit's helpers were not checked (" + ran.error() + ")";
    if (ran->success()) return std::nullopt;
    const auto lines = nonEmptyLines(ran->err);
    for (const auto& line : lines) controller::logWarning("browser check: " + line);
    std::string detail;
    // The time limit is asked about first, so that output or an ending signal does not hide it.
    // Whole seconds are shown: 1500 ms reads "1 s".
    if (ran->timed_out) detail = "no answer within " + std::to_string(limit.count() / 1000) + " s";
    else if (!lines.empty()) detail = lines.front().substr(0, kMaxShownDetail);
    else if (ran->term_signal) detail = std::string("ended by ") + ::strsignal(ran->term_signal);
    else detail = "ended with status " + std::to_string(ran->exit_code);
    return "WebKit's helpers failed to start (" + detail + ")";
}

// Call on the main thread. With the answer known, `done` runs before this returns; otherwise
// later, from the main loop.
void whenWebProcessChecked(std::function<void(const std::optional<std::string>& obstacle)> done) {
    CheckState& state = checkState();
    if (state.answer) {
        done(*state.answer);
        return;
    }
    state.waiting.push_back(std::move(done));
    // The caller is already queued, so it shares the check under way.
    if (state.started) return;
    state.started = true;
    controller::detail::runOnWorker([] {
        auto obstacle = webProcessObstacle();
        if (!obstacle) obstacle = webProcessCheckFailure(checkProgramPath(), kCheckLimit);
        Glib::MainContext::get_default()->invoke([obstacle] {
            CheckState& checked = checkState();
            // Even an empty obstacle fills the outer optional, so a passed check is remembered and
            // not run again.
            checked.answer = obstacle;
            // A callback may ask again (a pane made from one): it is answered at once.
            auto waiting = std::move(checked.waiting);
            for (auto& callback : waiting) callback(obstacle);
            return false;
        });
    });
}

}  // namespace kessa::app::views
