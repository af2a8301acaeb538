#pragma once
// The coding agents' part of a confined home: their state folders, made where missing and bound
// writable, so that they start, log in and keep their state; and private copies of the settings
// in that state that name commands, so that nothing a confined agent writes there reaches an agent
// or a program that runs outside the sandbox; and a fresh npm cache of the sandbox's own.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

struct AgentHomeContext {
    std::filesystem::path home;         // the real home folder, which is also HOME inside
    std::filesystem::path private_dir;  // this sandbox's own folder on the real disk, kept between runs
    std::filesystem::path top = {};     // the private folder laid at HOME (its top level inside);
                                        // empty: private_dir / "home"
};

struct AgentHome {
    std::vector<Preparation> prepare;           // done before confining, in order
    std::vector<MountOp> ops;                   // laid after the home's own entries, in order
    std::vector<std::filesystem::path> claimed; // entries directly in the home (absolute paths) that
                                                // these steps lay themselves: the home's view must
                                                // not bind them
    std::vector<std::pair<std::string, std::string>> env;  // set inside: an agent's own folder
};

// An agent that keeps a command setting beside state files it replaces by renaming (codex) gets a
// folder of the sandbox's own as its home (its table's `home_variable`, set in `env`, the folder
// laid at `kAgentHomes` / "AGENT-home"): the private setting in it as a plain file, and for every
// other entry of the real state folder, and each name the agent makes there, a link the agent
// follows into the real folder. The real folder stays writable at its place, its setting covered
// by the private copy as any other's.
inline const std::filesystem::path kAgentHomes = "/run/kessa";

// Reads the home (never following a link in it) to choose: a state folder that is a link, or not
// a folder of this user's, is refused (not bound writable, nothing laid in it), and so is one whose
// settings that name commands include a link, which the agent could point elsewhere.
AgentHome agent_home(const AgentHomeContext& context);

}  // namespace kessa::sandbox
