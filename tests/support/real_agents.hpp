#pragma once
// The real coding agents from the npm registry, installed once into a prefix of the build tree
// (KESSA_AGENTS_DIR) and shared by every test that runs them, and the fixtures those tests give
// them: a made-up claude.ai login, and claude's folder name for a working folder's transcripts.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/process.hpp"

namespace testing_support {

// The agents' programs (claude, codex, gemini), installed into `prefix` the first time any test
// needs them, one install at a time across the test processes ctest runs side by side. Empty
// when the install failed, with `failure` saying why.
inline std::filesystem::path agent_programs(const std::filesystem::path& prefix, std::string& failure) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    const fs::path bin = prefix / "node_modules/.bin";
    auto installed = [&] {
        const char* names[] = {"claude", "codex", "gemini"};
        return std::all_of(std::begin(names), std::end(names), [&](const char* name) { return fs::exists(bin / name); });
    };
    fs::create_directories(prefix);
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
    if (!r.ok() || !r->success() || !installed()) {
        failure = "npm install failed: " + (r.ok() ? r->err : r.error());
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
