#pragma once
// kessa-app-headless and the real `kessa` client as child processes in a HOME of the test's own.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../ipc/serve_process.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/process.hpp"
#include "temp_home.hpp"

namespace headless_test {

namespace fs = std::filesystem;
using ipc_testing::ServeProcess;

struct Ran {
    int code;
    std::string out, err;
};

inline Ran run(std::vector<std::string> argv, const fs::path& home, const std::vector<std::string>& extra_env) {
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    options.env = std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    options.env->insert(options.env->end(), extra_env.begin(), extra_env.end());
    auto r = kessa::base::run_process(argv, options);
    if (!r) return {-1, "", r.error()};
    return {r->exit_code, r->out, r->err};
}

inline Ran kessa(const fs::path& home, const std::string& socket, const std::vector<std::string>& args,
          const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{KESSA_CLIENT, "--socket", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, home, extra_env);
}

// The id `kessa queue submit` printed: its whole output is the id and a line feed. Empty when the
// output is anything else.
inline std::string submittedId(const Ran& submit) {
    static const std::regex kIdLine("([0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12})\n", std::regex::icase);
    std::smatch m;
    return std::regex_match(submit.out, m, kIdLine) ? m[1].str() : std::string();
}

inline Ran headless(const fs::path& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESSA_APP_HEADLESS};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, home, {});
}

// A file's bytes; empty when it cannot be read.
inline std::string readText(const fs::path& path) {
    auto text = kessa::base::read_file(path);
    return text ? *text : "";
}

// `kessa sandbox status`'s reply without what the launcher's plan adds under an enabled policy
// ("plan", and while it is not known "plan_reason" or "plan_error"), which a worker fills in.
inline kessa::base::json::Json withoutPlan(const std::string& status) {
    auto reply = kessa::base::json::Json::parse(status, nullptr, false);
    if (reply.is_object())
        for (const char* key : {"plan", "plan_reason", "plan_error"}) reply.erase(key);
    return reply;
}

inline fs::path auditDir(const fs::path& home) { return home / ".config/kessa/audit"; }

// Every line of the audit day files, in file-name order (a run may cross midnight).
inline std::vector<kessa::base::json::Json> auditLines(const fs::path& home) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(auditDir(home), ec))
        if (entry.path().filename().string().starts_with("audit-")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<kessa::base::json::Json> lines;
    for (const auto& f : files) {
        const std::string text = kessa::base::read_file(f).value();
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(kessa::base::json::Json::parse(text.substr(at, end - at)));
    }
    return lines;
}

inline std::vector<std::string> eventTypes(const std::vector<kessa::base::json::Json>& lines) {
    std::vector<std::string> types;
    for (const auto& l : lines) types.push_back(l.value("event_type", ""));
    return types;
}

// Polls until `done` holds, for at most 20 s.
inline bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

}  // namespace headless_test
