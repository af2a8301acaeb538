#pragma once
// What the coding agents keep in the home folder, as data: the state each one must be able to
// make and write wherever it runs (a confined pane or task included), its login, and what in that
// state configures, instructs or runs the agent later (settings, hooks, MCP servers, standing
// instructions and memory, rules, a local install of itself). Header only, so that the sandbox launcher, which links none of the core, reads the
// same table as the application.
#include <array>
#include <span>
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
// agent's own there), `private_copies` what in them configures, instructs or runs the agent later
// (its settings, hooks, MCP servers, standing instructions, rules that let commands run without
// asking, a local install of itself): each a private copy in a sandbox, made 0600 or 0700 from the
// user's, so that nothing a confined agent writes there is obeyed or run outside it. A row
// directly in the home is a file the agent replaces whole by renaming a new one over it: a
// confined agent keeps it in the private top level of its home, since a file laid over another
// refuses that rename. `settings` are the rows whose text may name scripts the agent runs (a
// status line, hooks): what they name is kept as the user's too.
// An agent that also replaces its state files by renaming new ones over them, in the same folder
// as a command setting it saves the same way, names in `home_variable` the folder it keeps both in
// (codex: CODEX_HOME). Confined, that folder is the sandbox's own: the private copies as plain
// files, and a link for each of the rest to the real state folder, which the agent follows to save
// there. `made` lists the names it makes there, so that they reach the real folder from the first
// run on (a folder made there beforehand, a file through its link).
// `projects` names the folder where the agent keeps a folder per working folder, holding that
// folder's transcripts and the memory it obeys in every later session there (claude): a confined
// agent sees only its own working folders' there, each with its memory a private copy.
struct AgentState {
    std::string_view agent;  // as in the agent-name table
    std::array<Entry, 1> state;
    std::string_view login;                 // the agent's own login file, where it keeps one; empty if none
    std::array<Entry, 12> private_copies;   // unused rows have an empty path
    std::array<std::string_view, 2> settings = {};
    std::string_view home_variable = {};
    std::span<const Entry> made = {};  // names in the state folder
    std::string_view projects = {};
};

// What codex makes in ~/.codex, measured with version 0.177: its login and locks, its databases
// (SQLite puts each one's journal beside the file a link leads to), and its folders.
inline constexpr std::array<Entry, 23> kCodexMade{{
    {"auth.json", Kind::File},
    {"auth.json.lock", Kind::File},
    {"auth.lock", Kind::File},
    {"installation_id", Kind::File},
    {"history.jsonl", Kind::File},
    {"version.json", Kind::File},
    {"models_cache.json", Kind::File},
    {".sandbox_migration", Kind::File},
    {".sqlite-maintenance.lock", Kind::File},
    {"state_5.sqlite", Kind::File},
    {"logs_2.sqlite", Kind::File},
    {"goals_1.sqlite", Kind::File},
    {"memories_1.sqlite", Kind::File},
    {"queue_1.sqlite", Kind::File},
    {"thread_history_1.sqlite", Kind::File},
    {"turn_metadata_1.sqlite", Kind::File},
    {"sessions", Kind::Folder},
    {"archived_sessions", Kind::Folder},
    {"shell_snapshots", Kind::Folder},
    {"thread-writer-locks", Kind::Folder},
    {"log", Kind::Folder},
    {"tmp", Kind::Folder},
    {".tmp", Kind::Folder},
}};

inline constexpr std::array<AgentState, 3> kAgents{{
    {"claude",
     {{{".claude", Kind::Folder}}},
     ".claude/.credentials.json",
     {{{".claude.json", Kind::File, "{}\n"},  // its state, and its "mcpServers"
       {".claude/settings.json", Kind::File, "{}\n"},
       {".claude/settings.local.json", Kind::File, "{}\n"},
       {".claude/CLAUDE.md", Kind::File},
       {".claude/commands", Kind::Folder},
       {".claude/agents", Kind::Folder},
       {".claude/hooks", Kind::Folder},
       {".claude/plugins", Kind::Folder},
       {".claude/skills", Kind::Folder},
       {".claude/output-styles", Kind::Folder},
       {".claude/local", Kind::Folder}}},
     {".claude/settings.json", ".claude/settings.local.json"},
     {},
     {},
     ".claude/projects"},
    {"codex",
     {{{".codex", Kind::Folder}}},
     {},
     {{{".codex/config.toml", Kind::File, "\n"},
       {".codex/hooks.json", Kind::File, "{}\n"},
       {".codex/AGENTS.md", Kind::File},
       {".codex/AGENTS.override.md", Kind::File},
       {".codex/rules", Kind::Folder},
       {".codex/prompts", Kind::Folder},
       {".codex/skills", Kind::Folder},
       {".codex/memories", Kind::Folder}}},
     {".codex/config.toml", ".codex/hooks.json"},
     "CODEX_HOME",
     kCodexMade},
    {"gemini",
     {{{".gemini", Kind::Folder}}},
     {},
     {{{".gemini/settings.json", Kind::File, "{}\n"},
       {".gemini/trustedFolders.json", Kind::File, "{}\n"},
       {".gemini/trusted_hooks.json", Kind::File, "{}\n"},
       {".gemini/policy_integrity.json", Kind::File, "{}\n"},
       {".gemini/.env", Kind::File},
       {".gemini/GEMINI.md", Kind::File},
       {".gemini/system.md", Kind::File},
       {".gemini/commands", Kind::Folder},
       {".gemini/extensions", Kind::Folder},
       {".gemini/skills", Kind::Folder},
       {".gemini/policies", Kind::Folder},
       {".gemini/bin", Kind::Folder}}},
     {".gemini/settings.json"}},
}};

// Written by whatever runs npm (an agent's own update check, an install it is asked for): its cache
// and logs. A confined process gets a fresh one of its sandbox's own, never the user's: npm and npx
// outside would install and run what it planted in the cache.
inline constexpr std::array<Entry, 1> kSharedState{{{".npm", Kind::Folder}}};

}  // namespace kessa::core::agent_state
