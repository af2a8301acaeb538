#pragma once
// What the coding agents keep in the home folder, as data: the state each one must be able to
// make and write wherever it runs (a confined pane or task included), its login, and the files in
// that state that name commands the agent runs later (hooks, MCP servers, a local install of
// itself). Header only, so that the sandbox launcher, which links none of the core, reads the
// same table as the application.
#include <array>
#include <string_view>

namespace kessa::core::agent_state {

enum class Kind { Folder, File };

// A name relative to the home folder. `seed` is the content a missing file is made with, one its
// agent reads as empty (an empty file would be taken for a damaged one).
struct Entry {
    std::string_view path;
    Kind kind;
    std::string_view seed = {};
};

// `state` holds the folders the agent writes (made 0700 before the agent is confined, and the
// agent's own there), `commands` the settings in them that name commands (each a private copy in a
// sandbox, made 0600 or 0700 from the user's). A `commands` row directly in the home is a file the
// agent replaces whole by renaming a new one over it: a confined agent keeps it in the private top
// level of its home, since a file laid over another refuses that rename.
struct AgentState {
    std::string_view agent;  // as in the agent-name table
    std::array<Entry, 1> state;
    std::string_view login;          // the agent's own login file, where it keeps one; empty if none
    std::array<Entry, 9> commands;   // unused rows have an empty path
};

inline constexpr std::array<AgentState, 3> kAgents{{
    {"claude",
     {{{".claude", Kind::Folder}}},
     ".claude/.credentials.json",
     {{{".claude.json", Kind::File, "{}\n"},  // its state, and its "mcpServers"
       {".claude/settings.json", Kind::File, "{}\n"},
       {".claude/settings.local.json", Kind::File, "{}\n"},
       {".claude/commands", Kind::Folder},
       {".claude/agents", Kind::Folder},
       {".claude/hooks", Kind::Folder},
       {".claude/plugins", Kind::Folder},
       {".claude/skills", Kind::Folder},
       {".claude/local", Kind::Folder}}}},
    {"codex",
     {{{".codex", Kind::Folder}}},
     {},
     {{{".codex/config.toml", Kind::File, "\n"}}}},
    {"gemini",
     {{{".gemini", Kind::Folder}}},
     {},
     {{{".gemini/settings.json", Kind::File, "{}\n"}}}},
}};

// Written by whatever runs npm (an agent's own update check, an install it is asked for): its cache
// and logs. A confined process gets a fresh one of its sandbox's own, never the user's: npm and npx
// outside would install and run what it planted in the cache.
inline constexpr std::array<Entry, 1> kSharedState{{{".npm", Kind::Folder}}};

}  // namespace kessa::core::agent_state
