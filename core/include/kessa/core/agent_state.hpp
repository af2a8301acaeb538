#pragma once
// What of the coding agents' folders is pure state, as data: the entries a confined agent must be
// able to write where the user's own agent finds them (its prompt history, the transcripts of the
// folders it works in, its sessions, its login, its logs and databases). Everything else in those
// folders (settings, hooks, MCP servers, standing instructions, memory, rules, skills, plugins,
// packages it runs, an .env it loads) a sandbox shows as the user has it and keeps every write to
// as its own: a name not on these lists, whatever it is, never reaches the real folder. Each row
// says what it holds, and whether it holds every project's state and how a project's part is
// found; the rows were measured with the version each agent names. Header only, so
// that the sandbox launcher, which links none of the core, reads the same table as the
// application.
#include <array>
#include <span>
#include <string_view>

namespace kessa::core::agent_state {

enum class Kind { Folder, File };

// How the agent writes an entry, which decides how a sandbox lets the writes reach the real place.
enum class Write {
    InPlace,   // made and appended or rewritten where it is: the real one laid where it is seen
    Replaced,  // a new file renamed over it, or removed: kept apart while the agent runs, carried to
               // the real place when it ends (a rename cannot replace a file laid where it is seen)
    Database,  // an SQLite database in write-ahead-log mode: the real one laid with its -wal and -shm
};

// Whether an entry holds every project's state, and how a project's part of it is found: a sandbox
// lays only its workspace's part where the user's agent finds it, and keeps every other project's
// out of sight, so that one project's agent neither reads another's conversations nor plants in
// what another's sessions load.
enum class Slice {
    Shared,        // one for all projects
    Own,           // every project's, and read back by none: the sandbox's own, never carried
    FolderName,    // a folder per working folder, named after its real path (project_folder_name)
    Sessions,      // a folder per session, of the sessions whose transcripts are this project's
    SessionCwd,    // dated folders of transcripts, each naming its working folder on its first line
    ShortName,     // a folder per project, named in projects.json for the project's real path
    ProjectLines,  // a file of lines, each naming its project's real path in `key`
    SessionLines,  // a file of lines, each naming its session in `key`
};

struct StateEntry {
    std::string_view path;  // in the agent's folder
    Kind kind;
    Write write;
    std::string_view holds;  // why it is state
    Slice slice = Slice::Shared;
    std::string_view key = {};  // the lines' member that names their project or session
    // What in each project's folder instructs later sessions there (its memory, with skills): the
    // sandbox's own wherever the folder is laid or carried.
    std::string_view instructions = {};
    // The agent runs git in the folders it keeps there: a repository in them is held as the
    // root's are. Nothing runs git in the others, which are not looked through for repositories.
    bool runs_git = false;
    // What in each project's folder holds its conversations, which the agent itself may remove
    // (its own clean-up of old sessions): kept apart, so that nothing confined removes or empties
    // the user's, and what a run added or made longer carried after it.
    std::string_view conversations = {};
};

struct AgentState {
    std::string_view agent;     // as in the agent-name table
    std::string_view folder;    // its folder in the home
    std::string_view measured;  // the version the rows were measured with
    std::span<const StateEntry> state;
    std::string_view login = {};  // its login file in the folder, where it keeps one; empty if none
    // Files in the home whose commands the agent runs (hooks, a status line, MCP servers): a
    // program they name that a confined process could change stays as the user has it.
    std::array<std::string_view, 3> settings = {};
};

using enum Kind;
using enum Write;
using enum Slice;

// Measured with strace on interactive and headless runs, twice on the same account. What a run
// only keeps while it runs (claude's sessions/, codex's daemon and thread locks' files of its own)
// and what instructs later sessions (codex's memories database, claude's project memory) stay apart.
inline constexpr StateEntry kClaudeState[] = {
    {"history.jsonl", File, InPlace, "the prompt history, appended", ProjectLines, "project"},
    {"projects", Folder, InPlace, "each working folder's transcripts, read for costs", FolderName, {}, "memory"},
    {"paste-cache", Folder, InPlace, "what was pasted into prompts, named by the history", Own},
    {"file-history", Folder, InPlace, "each session's earlier versions of files, written back by a rewind", Sessions},
    {".credentials.json", File, Replaced, "the claude.ai login, refreshed and removed at logout"},
};

inline constexpr StateEntry kCodexState[] = {
    {"history.jsonl", File, InPlace, "the prompt history, appended under a lock on itself", SessionLines, "session_id"},
    {"sessions", Folder, InPlace, "the transcripts (rollout files), resumed by later sessions", SessionCwd},
    {"session_index.jsonl", File, InPlace, "the threads' names, appended"},
    {"session_index.jsonl.lock", File, InPlace, "the lock the index is appended under"},
    {"log", Folder, InPlace, "logs"},
    {"thread-writer-locks", Folder, InPlace, "the locks that keep two writers off one thread"},
    {".sqlite-maintenance.lock", File, InPlace, "the lock its databases are tidied under"},
    {"state_5.sqlite", File, Database, "the threads' index"},
    {"thread_history_1.sqlite", File, Database, "the threads' history"},
    {"turn_metadata_1.sqlite", File, Database, "each turn's details"},
    {"logs_2.sqlite", File, Database, "logs"},
    {"queue_1.sqlite", File, Database, "queued turns"},
    {"goals_1.sqlite", File, Database, "each thread's goals"},
    {"installation_id", File, InPlace, "the installation's id, written once"},
    {"auth.json", File, Replaced, "the login, replaced by a rename at each save and removed at logout"},
    {"auth.json.lock", File, InPlace, "the lock the login is saved under"},
    {"auth.lock", File, InPlace, "the lock the login is saved under"},
    {"slash_command_usage.json", File, Replaced, "how often each slash command was used"},
    // Its helpers' folders of one run, which a later run renames away: a folder of the user's
    // kept apart cannot be renamed inside (the overlay says EXDEV).
    {"tmp", Folder, InPlace, "each run's helper links, removed by later runs", Own},
};

inline constexpr StateEntry kGeminiState[] = {
    {"tmp", Folder, InPlace, "each project's chats, prompt history, shell history, logs and memory", ShortName, {}, "memory",
     false, "chats"},
    {"history", Folder, InPlace, "each project's checkpoints (a git repository), restored into it", ShortName, {}, {}, true},
    {"installation_id", File, InPlace, "the installation's id, written once"},
    {"gemini-credentials.json", File, InPlace, "the login, where no keyring holds it"},
    {"projects.json", File, Replaced, "the short names of the projects' folders in tmp and history"},
    {"state.json", File, Replaced, "what it has shown the user"},
    {"oauth_creds.json", File, Replaced, "the Google login"},
    {"google_accounts.json", File, Replaced, "the signed-in accounts"},
};

inline constexpr std::array<AgentState, 3> kAgents{{
    {.agent = "claude",
     .folder = ".claude",
     .measured = "2.1.349",
     .state = kClaudeState,
     .login = ".credentials.json",
     .settings = {".claude/settings.json", ".claude/settings.local.json", ".claude.json"}},
    {.agent = "codex",
     .folder = ".codex",
     .measured = "0.177.3",
     .state = kCodexState,
     .settings = {".codex/config.toml"}},
    {.agent = "gemini",
     .folder = ".gemini",
     .measured = "0.72.0",
     .state = kGeminiState,
     .login = "oauth_creds.json",
     .settings = {".gemini/settings.json"}},
}};

}  // namespace kessa::core::agent_state
