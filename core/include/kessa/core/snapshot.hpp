#pragma once
// The records of the session file ("session.json": one AppSnapshot) and of the closed-workspace
// history ("history.json": one WorkspaceHistory), with their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kessa/base/json.hpp"
#include "kessa/base/time.hpp"
#include "kessa/base/uuid.hpp"
#include "kessa/core/pane.hpp"
#include "kessa/core/panel.hpp"
#include "kessa/core/sandbox_policy.hpp"

namespace kessa::core {

struct PanelSnapshot {
    PanelInfo info;
    std::optional<std::string> scrollback;  // saved terminal text
    std::optional<std::string> url;

    friend bool operator==(const PanelSnapshot&, const PanelSnapshot&) = default;
};

struct WorkspaceSnapshot {
    base::Uuid id;
    std::string title;
    std::string cwd;
    SplitTree split_tree;
    std::vector<PanelSnapshot> panels;
    std::optional<base::Uuid> focused_pane_id;
    std::optional<std::string> tag;
    SandboxPolicy sandbox_policy;  // read as the default policy when the file has none

    friend bool operator==(const WorkspaceSnapshot&, const WorkspaceSnapshot&) = default;
};

struct AppSnapshot {
    std::uint32_t version = 1;
    base::Timestamp timestamp;
    std::vector<WorkspaceSnapshot> workspaces;
    std::optional<base::Uuid> active_workspace_id;
    std::optional<bool> sidebar_collapsed;  // kept when read; this system writes none

    // Version 1, taken now.
    static AppSnapshot make(std::vector<WorkspaceSnapshot> workspaces, std::optional<base::Uuid> active_workspace_id);

    friend bool operator==(const AppSnapshot&, const AppSnapshot&) = default;
};

struct ClosedWorkspaceRecord {
    base::Uuid original_id;  // the id the workspace had before it was closed
    std::string title;
    std::string cwd;
    std::optional<std::string> tag;
    base::Timestamp closed_at;

    friend bool operator==(const ClosedWorkspaceRecord&, const ClosedWorkspaceRecord&) = default;
};

// The closed workspaces that can be reopened, in stored order.
struct WorkspaceHistory {
    std::uint32_t version = 1;
    std::vector<ClosedWorkspaceRecord> entries;

    void clear() { entries.clear(); }
    // Takes out the first entry with that original id.
    std::optional<ClosedWorkspaceRecord> remove(base::Uuid original_id);

    friend bool operator==(const WorkspaceHistory&, const WorkspaceHistory&) = default;
};

// JSON forms: keys in declaration order, absent optionals as null. Readers take the object form
// (unknown keys skipped) or an array of the values in declaration order.
base::json::OrderedJson to_json(const PanelSnapshot& s);
base::json::OrderedJson to_json(const WorkspaceSnapshot& s);
base::json::OrderedJson to_json(const AppSnapshot& s);
base::json::OrderedJson to_json(const ClosedWorkspaceRecord& r);
base::json::OrderedJson to_json(const WorkspaceHistory& h);
void decode(const base::json::Value& v, PanelSnapshot& out);
void decode(const base::json::Value& v, WorkspaceSnapshot& out);
void decode(const base::json::Value& v, AppSnapshot& out);
void decode(const base::json::Value& v, ClosedWorkspaceRecord& out);
void decode(const base::json::Value& v, WorkspaceHistory& out);

}  // namespace kessa::core
