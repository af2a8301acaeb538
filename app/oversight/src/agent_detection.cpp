// Agent detection below terminals' shells, and the services' update of the panels' agents.
#include "kessa/app/oversight/agent_detection.hpp"

#include <climits>
#include <fstream>
#include <sstream>
#include <set>
#include <utility>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/base/file.hpp"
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

// The process group in the text of /proc/<pid>/stat, "pid (name) state ppid pgrp ...", taken
// after the last ')' as the name may hold any character.
std::optional<std::int32_t> processGroupOf(std::uint32_t pid) {
    const auto text = base::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text ? text->rfind(')') : std::string::npos;
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text->substr(close + 1));
    std::string state;
    std::int64_t parent = 0, group = 0;
    if (!(fields >> state >> parent >> group) || group <= 0 || group > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(group);
}

// The first process below `pid` for which `matches` holds and whose command texts name an agent,
// depth first, pre-order: a process is matched before its children, and its whole subtree is
// searched before its next sibling. A pass over /proc is not atomic, so a pid reused during it
// could close a loop; the visited set ends it.
template <typename Filter>
std::optional<std::string> findAgentBelow(std::int32_t pid, const base::proc::ChildrenByParent& children,
                                          const Filter& matches) {
    // No process has a pid of 0 or less; 0 would be the kernel, with the whole system below it.
    if (pid <= 0) return std::nullopt;
    const auto root = static_cast<std::uint32_t>(pid);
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
        if (matches(current))
            for (const std::string& text : commandTexts(current))
                if (auto agent = agentOf(text)) return agent;
        pushChildren(current);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> findAgentChildOf(std::int32_t pid, const base::proc::ChildrenByParent& children) {
    return findAgentBelow(pid, children, [](std::uint32_t) { return true; });
}

std::optional<std::string> findForegroundAgent(const TerminalProcesses& terminal,
                                               const base::proc::ChildrenByParent& children) {
    if (terminal.foregroundGroup <= 0) return std::nullopt;
    return findAgentBelow(terminal.pid, children,
                          [&](std::uint32_t pid) { return processGroupOf(pid) == terminal.foregroundGroup; });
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

using Shells = std::vector<TerminalProcesses>;
using PanelAgents = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Each terminal's panel with the agent in its foreground, none when it runs none.
PanelAgents agentsBelow(const Shells& shells) {
    // One pass over /proc for every terminal of the scan, not one a terminal.
    const auto children = base::proc::children_by_parent();
    PanelAgents agents;
    for (const TerminalProcesses& shell : shells) agents.emplace_back(shell.panelId, findForegroundAgent(shell, children));
    return agents;
}

}  // namespace

void Services::updatePanelAgents(const std::vector<TerminalProcesses>& shells) {
    mainThread_.require(__func__);
    if (shells.empty()) return;
    bridge_->setPanelAgents(agentsBelow(shells));
}

void Services::updatePanelAgentsAsync(std::vector<TerminalProcesses> shells,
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
