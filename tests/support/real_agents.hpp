#pragma once
// The real coding agents from the npm registry, installed once into a prefix of this user's that
// every user can read (agents_prefix) and shared by every test that runs them, and the fixtures
// those tests give them: a made-up claude.ai login, and claude's folder name for a working
// folder's transcripts.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/process.hpp"

namespace testing_support {

// Where the agents are installed: outside every build tree, so that the other user a test runs
// them as reaches them wherever the clone lies (a 0700 folder under /tmp reaches no one), and
// kept between runs and clones (an install takes minutes and 800 MB). Removing it brings the
// agents' newest versions at the next run.
inline std::filesystem::path agents_prefix() {
    return std::filesystem::path("/var/tmp") / ("kessa-test-agents-" + std::to_string(::geteuid()));
}

// Makes `prefix` a folder every user reads and only this one writes. A name another user laid
// there first (in /var/tmp anyone can) is refused, never used: a link, a folder of someone else's
// or one others may write could hand the tests programs of their choosing.
inline bool own_shared_folder(const std::filesystem::path& prefix, std::string& failure) {
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
        failure = "cannot make " + prefix.string();
        return false;
    }
    kessa::base::Fd folder(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        failure = prefix.string() + " is not a folder of this user's that only it may write: remove it";
        return false;
    }
    if (::fchmod(folder.get(), 0755) != 0) {  // made under the test's umask
        failure = "cannot open " + prefix.string() + " to other users";
        return false;
    }
    return true;
}

// The agents' programs (claude, codex, gemini), installed into `prefix` the first time any test
// needs them, one install at a time across the test processes ctest runs side by side, readable
// by every user. Empty when the install failed, with `failure` saying why.
inline std::filesystem::path agent_programs(const std::filesystem::path& prefix, std::string& failure) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    const fs::path bin = prefix / "node_modules/.bin";
    // Written once the install is whole and open to every user: an install cut short is done again.
    const fs::path done = prefix / ".installed";
    auto installed = [&] {
        const char* names[] = {"claude", "codex", "gemini"};
        return fs::exists(done) &&
               std::all_of(std::begin(names), std::end(names), [&](const char* name) { return fs::exists(bin / name); });
    };
    if (!own_shared_folder(prefix, failure)) return {};
    kessa::base::Fd lock(::open((prefix / ".install-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) {
        failure = "cannot lock " + prefix.string();
        return {};
    }
    if (installed()) return bin;
    kessa::base::ProcessOptions o;
    o.timeout = 20min;
    auto r = kessa::base::run_process({"npm", "install", "--no-audit", "--no-fund", "--prefix", prefix.string(),
                                       "@anthropic-ai/claude-code", "@openai/codex", "@google/gemini-cli"},
                                      o);
    if (!r.ok() || !r->success()) {
        failure = "npm install failed: " + (r.ok() ? r->err : r.error());
        return {};
    }
    // npm keeps the test's umask: the other user must read and run what it unpacked.
    auto opened = kessa::base::run_process({"chmod", "-R", "a+rX,go-w", prefix.string()});
    if (!opened.ok() || !opened->success()) {
        failure = "cannot open " + prefix.string() + " to other users: " + (opened.ok() ? opened->err : opened.error());
        return {};
    }
    const kessa::base::Fd stamp(::open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!stamp.valid() || !installed()) {
        failure = "npm install left no claude, codex and gemini in " + bin.string();
        return {};
    }
    return bin;
}

// A claude.ai subscriber's login as claude keeps it in ~/.claude/.credentials.json, with made-up
// tokens that expire in 2100: `claude auth status` reads it offline as logged in, plan "max".
inline constexpr const char* kClaudeFixtureLogin =
    R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-fixture-not-a-token",)"
    R"("refreshToken":"sk-ant-ort01-fixture-not-a-token","expiresAt":4102444800000,)"
    R"("scopes":["user:inference","user:profile"],"subscriptionType":"max"}})";

// claude's folder for the transcripts of a working folder: every character but an ASCII letter or
// digit becomes "-".
inline std::string transcript_folder(const std::filesystem::path& cwd) {
    std::string name = cwd.string();
    for (char& c : name)
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) c = '-';
    return name;
}

}  // namespace testing_support
