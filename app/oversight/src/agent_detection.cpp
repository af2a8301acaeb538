// Agent detection below terminals' shells, and the services' update of the panels' agents.
#include "kessa/app/oversight/agent_detection.hpp"

#include <fstream>
#include <set>
#include <utility>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/core/agent.hpp"

namespace kessa::app::oversight {
namespace {

constexpr std::string_view kActive = "active:";

// Programs that run an agent written for them: the process is the interpreter, and the agent is
// the script it was handed (node /usr/local/bin/gemini, python3 -m aider).
constexpr std::string_view kInterpreters[] = {"node", "nodejs", "bun", "python", "python3"};

std::string_view baseName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

bool isInterpreter(std::string_view program) {
    const std::string_view name = baseName(program);
    for (std::string_view known : kInterpreters)
        if (name == known) return true;
    // python3.11 and the like
    return name.starts_with("python") && name.find_first_not_of("0123456789.", 6) == std::string_view::npos;
}

// What a process is known by: the program as it was invoked (argv[0], a path or a bare name),
// which is what users and agents' launchers put in front of us, and for an interpreter the name
// of the script or module it runs; the kernel's short name when there is no command line (kernel
// threads, zombies) or it starts empty. None once the process is gone.
std::vector<std::string> commandTexts(std::uint32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    if (std::string program; cmdline && std::getline(cmdline, program, '\0') && !program.empty()) {
        std::vector<std::string> texts{program};
        // The first word after it that is no option; only its name, as its folders may be anything.
        if (isInterpreter(program))
            for (std::string word; std::getline(cmdline, word, '\0');)
                if (!word.starts_with('-')) {
                    texts.emplace_back(baseName(word));
                    break;
                }
        return texts;
    }
    std::ifstream comm(dir + "/comm");
    if (std::string text; comm && std::getline(comm, text)) return {text};
    return {};
}

// The table row a command text matches, by its name.
std::optional<std::string> agentOf(const std::string& text) {
    if (!base::is_valid_utf8(text)) return std::nullopt;
    const std::string trimmed(base::trim_unicode_whitespace(text));
    return core::detect_agent_from_process_names(std::span(&trimmed, 1)).agent_name;
}

}  // namespace

std::optional<std::string> findAgentChildOf(std::int32_t pid, const base::proc::ChildrenByParent& children) {
    // No process has a pid of 0 or less; 0 would be the kernel, with the whole system below it.
    if (pid <= 0) return std::nullopt;
    const auto root = static_cast<std::uint32_t>(pid);
    // Depth first, pre-order: a process is matched before its children, and its whole subtree is
    // searched before its next sibling. A pass over /proc is not atomic, so a pid reused during it
    // could close a loop; the visited set ends it.
    std::set<std::uint32_t> visited{root};
    std::vector<std::uint32_t> stack;
    auto pushChildren = [&](std::uint32_t parent) {
        if (auto it = children.find(parent); it != children.end())
            stack.insert(stack.end(), it->second.rbegin(), it->second.rend());
    };
    pushChildren(root);
    while (!stack.empty()) {
        const std::uint32_t current = stack.back();
        stack.pop_back();
        if (!visited.insert(current).second) continue;
        // A process gone since the pass has no text; its children, if any are left, still count.
        for (const std::string& text : commandTexts(current))
            if (auto agent = agentOf(text)) return agent;
        pushChildren(current);
    }
    return std::nullopt;
}

std::string detectAgentForPids(const std::vector<std::int32_t>& pids) {
    if (pids.empty()) return "idle";
    const auto children = base::proc::children_by_parent();
    for (std::int32_t pid : pids)
        if (auto agent = findAgentChildOf(pid, children)) return std::string(kActive) + *agent;
    return "idle";
}

std::vector<std::string> detectAgentForEachPid(const std::vector<std::int32_t>& pids) {
    std::vector<std::string> results;
    if (pids.empty()) return results;
    // One pass over /proc for every shell of the scan, not one a shell.
    const auto children = base::proc::children_by_parent();
    for (std::int32_t pid : pids) {
        const auto agent = findAgentChildOf(pid, children);
        results.push_back(agent ? std::string(kActive) + *agent : "idle");
    }
    return results;
}

namespace {

using Shells = std::vector<std::pair<std::string, std::int32_t>>;
using PanelAgents = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Each shell's panel with the agent below the shell, none when it runs none.
PanelAgents agentsBelow(const Shells& shells) {
    std::vector<std::int32_t> pids;
    for (const auto& [panelId, pid] : shells) pids.push_back(pid);
    const std::vector<std::string> results = detectAgentForEachPid(pids);
    PanelAgents agents;
    for (std::size_t i = 0; i < shells.size() && i < results.size(); ++i) {
        std::optional<std::string> agent;
        // The name after the last ':' (table names hold none).
        if (results[i].starts_with(kActive)) agent = results[i].substr(results[i].rfind(':') + 1);
        agents.emplace_back(shells[i].first, std::move(agent));
    }
    return agents;
}

}  // namespace

void Services::updatePanelAgents(const std::vector<std::pair<std::string, std::int32_t>>& shells) {
    mainThread_.require(__func__);
    if (shells.empty()) return;
    bridge_->setPanelAgents(agentsBelow(shells));
}

void Services::updatePanelAgentsAsync(std::vector<std::pair<std::string, std::int32_t>> shells,
                                      std::function<void()> stored) {
    mainThread_.require(__func__);
    const bool running = !agentsStored_.empty();
    agentsStored_.push_back(stored ? std::move(stored) : [] {});
    if (running) return;
    controller::runInBackground(
        shared_from_this(), [shells = std::move(shells)] { return shells.empty() ? PanelAgents{} : agentsBelow(shells); },
        [](Services& self, PanelAgents agents) {
            if (!agents.empty()) self.bridge_->setPanelAgents(agents);
            for (const auto& done : std::exchange(self.agentsStored_, {})) done();
        });
}

}  // namespace kessa::app::oversight
