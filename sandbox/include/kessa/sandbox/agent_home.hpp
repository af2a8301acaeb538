#pragma once
// The coding agents' part of a confined home: their state folders, made where missing and bound
// writable at their real places, so that they start, log in and keep their state; private copies
// of what in that state configures, instructs or runs them, laid over the user's, so that nothing
// a confined agent writes there is obeyed or run by an agent or a program outside the sandbox;
// and a fresh npm cache of the sandbox's own.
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
    // The folders an agent works in here (the root, the working folder): their folders in the
    // agent's projects are its own to keep; any other it makes there stays the sandbox's.
    std::vector<std::filesystem::path> working_folders = {};
    // The real paths the policy hides: a link there is never followed to copy what it leads to.
    std::vector<std::filesystem::path> denied = {};
};

struct AgentHome {
    std::vector<Preparation> prepare;           // done before confining, in order
    std::vector<MountOp> ops;                   // laid after the home's own entries, in order
    std::vector<std::filesystem::path> claimed; // entries directly in the home (absolute paths) that
                                                // these steps lay themselves: the home's view must
                                                // not bind them
    // The real places these steps lay (each state folder, each private copy's place): a link of
    // the home's that leads there is not laid again by the home's view.
    std::vector<std::filesystem::path> places;
    // What must stay as the user has it wherever a confined process could change it: scripts the
    // user's settings name (a status line, a hook), the real file behind a linked setting.
    std::vector<std::filesystem::path> kept;
    std::vector<std::pair<std::string, std::string>> env;  // set inside: an agent's own folder
    std::vector<std::string> notes;                          // what could not be laid, and why
};

// An agent that keeps a command setting beside state files it replaces by renaming (codex) gets a
// folder of the sandbox's own as its home (its table's `home_variable`, set in `env`, the folder
// laid at `kAgentHomes` / "AGENT-home"): the private copies in it as plain files, and for every
// other entry of the real state folder, and each name the agent makes there, a link the agent
// follows into the real folder. The real folder stays writable at its place, its private copies
// laid over the user's entries as any other's.
inline const std::filesystem::path kAgentHomes = "/run/kessa";

// Reads the home to choose. A state folder that is a link (a dotfile manager's) is laid where it
// leads, when that is a folder of this user's in the home; one that leads elsewhere, or is not a
// folder of this user's, is refused (not bound writable, nothing laid in it). A private copy's
// entry that is a link is laid where it leads in the home, and copied from there.
AgentHome agent_home(const AgentHomeContext& context);

// claude's folder name in its projects for a working folder: every character but an ASCII letter
// or digit becomes "-".
std::string project_folder_name(const std::filesystem::path& folder);

}  // namespace kessa::sandbox
