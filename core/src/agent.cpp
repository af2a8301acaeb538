#include "kessa/core/agent.hpp"

#include <algorithm>
#include <filesystem>

#include "kessa/base/file.hpp"
#include "kessa/base/proc.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

constexpr AgentName kAgentNames[] = {
    {"claude-code", false}, {"claude", false},  {"codex", false},   {"gemini", false},    {"goose", false},
    {"opencode", false},    {"cline", false},   {"amp", true},      {"auggie", false},    {"openhands", false},
    {"plandex", false},     {"qwen", false},    {"devin", false},   {"tabnine", false},   {"cursor", false},
    {"aider", false},       {"copilot", false}, {"cody", true},     {"continue", false},
};

// The kernel keeps a process name in 16 bytes with the terminating zero, so /proc/<pid>/comm
// shows at most 15. Every table text fits, so a process named exactly like an agent is never cut;
// longer names are completed from the command line (see process_name).
constexpr std::size_t kCommMax = 15;
static_assert(std::all_of(std::begin(kAgentNames), std::end(kAgentNames),
                          [](const AgentName& row) { return row.text.size() <= kCommMax; }));

std::optional<AgentName> match_row(std::string_view name) {
    const std::string lowered = base::lower_for_matching(name);
    for (const AgentName& row : kAgentNames) {
        if (row.whole_name_only ? lowered == row.text : lowered.find(row.text) != std::string::npos) return row;
    }
    return std::nullopt;
}

std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A 15-byte comm may be the start of a longer name. The full one is the base name of a
// command-line word or of the executable that begins with those 15 bytes (argv[0] for a
// program, a later word for a script run by its interpreter).
std::optional<std::string> full_name(std::uint32_t pid, const std::string& cut) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    std::vector<std::string> candidates;
    if (auto cmdline = base::read_file(dir / "cmdline")) {
        std::string_view rest = *cmdline;
        while (!rest.empty()) {
            const auto nul = rest.find('\0');
            candidates.emplace_back(base_name(rest.substr(0, nul)));
            if (nul == std::string_view::npos) break;
            rest.remove_prefix(nul + 1);
        }
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) candidates.push_back(exe.filename().string());
    for (const std::string& c : candidates)
        if (c.size() > cut.size() && c.compare(0, cut.size(), cut) == 0) return c;
    return std::nullopt;
}

// The process's name, or none when it has ended or the name is not UTF-8.
std::optional<std::string> process_name(std::uint32_t pid) {
    auto comm = base::read_file(fs::path("/proc") / std::to_string(pid) / "comm");
    if (!comm) return std::nullopt;
    std::string name = std::move(*comm);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name.size() == kCommMax) {
        if (auto full = full_name(pid, name)) {
            name = std::move(*full);
        } else {
            // The cut may have split the last character; what comes before it is still the name.
            for (int drop = 1; drop <= 3 && !base::is_valid_utf8(name); ++drop) {
                const std::string shorter = name.substr(0, kCommMax - drop);
                if (base::is_valid_utf8(shorter)) name = shorter;
            }
        }
    }
    if (!base::is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

std::span<const AgentName> agent_names() { return kAgentNames; }

AgentDetection detect_agent_from_process_names(std::span<const std::string> names) {
    for (const std::string& name : names) {
        if (auto row = match_row(name)) return AgentDetection{std::string(row->text), true};
    }
    return {};
}

std::vector<std::uint32_t> collect_descendant_pids(std::uint32_t root) { return base::proc::descendant_pids(root); }

AgentDetection detect_agent_for_pid(std::optional<std::int32_t> pid) {
    if (!pid || *pid <= 0) return {};
    std::vector<std::string> names;
    for (std::uint32_t child : collect_descendant_pids(static_cast<std::uint32_t>(*pid))) {
        if (auto name = process_name(child)) names.push_back(std::move(*name));
    }
    return detect_agent_from_process_names(names);
}

}  // namespace kessa::core
