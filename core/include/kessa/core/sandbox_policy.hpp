#pragma once
// SandboxPolicy: how the shells of one workspace (or the queued agent tasks) are confined.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kessa/base/json.hpp"

namespace kessa::core {

enum class EnforcementLevel { Permissive, Enforcing, Strict };

struct SandboxPolicy {
    bool enabled = false;
    std::filesystem::path root_dir = ".";
    std::vector<std::filesystem::path> read_only_paths;
    std::vector<std::filesystem::path> read_write_paths;
    std::vector<std::filesystem::path> denied_paths;
    bool allow_network = true;
    std::optional<std::uint64_t> max_open_files;
    std::optional<std::uint64_t> max_write_bytes;
    std::optional<std::uint64_t> cpu_time_limit;  // CPU seconds
    EnforcementLevel enforcement = EnforcementLevel::Enforcing;

    // The default policy, its lists built from the current home folder ("/home/nobody" without one).
    static SandboxPolicy make_default();
    // The default policy, enabled, rooted at `root`, with `root` appended to the read-write paths.
    static SandboxPolicy confined_to(const std::filesystem::path& root);

    // What a confined program learns about its sandbox: none when not enabled; else
    // KESSA_SANDBOX=1, KESSA_SANDBOX_ROOT=root_dir and, for Strict only, KESSA_SANDBOX_STRICT=1.
    std::vector<std::pair<std::string, std::string>> env_vars() const;

    friend bool operator==(const SandboxPolicy&, const SandboxPolicy&) = default;
};

// The six default read-write paths: "/dev", "/tmp", "/private/tmp", then ~/.claude, ~/.config/claude, ~/.npm.
std::vector<std::filesystem::path> default_read_write_paths();

std::string_view to_string(EnforcementLevel level);  // "permissive", "enforcing", "strict"

// JSON form: the ten fields in declaration order, absent limits as null.
base::json::OrderedJson to_json(const SandboxPolicy& policy);
void decode(const base::json::Value& v, SandboxPolicy& out);
void decode(const base::json::Value& v, EnforcementLevel& out);

}  // namespace kessa::core
