/*
 * Converts the saved session and the history of closed workspaces to and from JSON, and provides
 * two small operations on them: stamping a new snapshot and taking a record out of the history.
 * Writing works from the outside in, each record delegating to the to_json of its parts, and
 * reading mirrors it through decode. Empty optional values are written as null, so their keys stay
 * present.
 */
#include "kessa/core/snapshot.hpp"

#include <algorithm>

namespace kessa::core {
using base::Uuid;
using base::json::OrderedJson;
using base::json::RecordReader;
using base::json::Value;

namespace {

// These overloads must stand before the optional template below. For types such as bool and
// std::string its inner call finds only overloads already declared at that point.
OrderedJson json_of(const Uuid& id) { return id.to_string(); }
OrderedJson json_of(const std::string& text) { return text; }
OrderedJson json_of(bool b) { return b; }
OrderedJson json_of(const base::Timestamp& t) { return base::format_rfc3339(t); }

template <class T>
OrderedJson json_of(const std::optional<T>& v) {
    // Empty becomes null; a held value goes to the overload for its own type.
    return v ? json_of(*v) : OrderedJson(nullptr);
}

template <class T>
OrderedJson list_json(const std::vector<T>& items) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    OrderedJson a = OrderedJson::array();
    for (const auto& item : items) a.push_back(to_json(item));
    return a;
}

}  // namespace

AppSnapshot AppSnapshot::make(std::vector<WorkspaceSnapshot> workspaces, std::optional<Uuid> active_workspace_id) {
    // Values are matched to fields by position, so this must follow the order in which the struct
    // declares them. The format version is 1, the time is the moment of the call, and the sidebar
    // state starts unset.
    return {1, base::now_utc(), std::move(workspaces), active_workspace_id, std::nullopt};
}

std::optional<ClosedWorkspaceRecord> WorkspaceHistory::remove(Uuid original_id) {
    // Only the first record with this id is taken; the others keep their order, and an unknown id
    // changes nothing.
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const ClosedWorkspaceRecord& r) { return r.original_id == original_id; });
    if (it == entries.end()) return std::nullopt;
    // Moved out before the erase, which would destroy the record or overwrite it with its
    // neighbour.
    ClosedWorkspaceRecord taken = std::move(*it);
    entries.erase(it);
    return taken;
}

OrderedJson to_json(const PanelSnapshot& s) {
    OrderedJson o;
    o["info"] = to_json(s.info);
    o["scrollback"] = json_of(s.scrollback);
    o["url"] = json_of(s.url);
    return o;
}

OrderedJson to_json(const WorkspaceSnapshot& s) {
    OrderedJson o;
    o["id"] = json_of(s.id);
    o["title"] = s.title;
    o["cwd"] = s.cwd;
    o["split_tree"] = to_json(s.split_tree);
    o["panels"] = list_json(s.panels);
    o["focused_pane_id"] = json_of(s.focused_pane_id);
    o["tag"] = json_of(s.tag);
    // Written even when it equals the default, so a later change to the defaults does not alter
    // workspaces already saved.
    o["sandbox_policy"] = to_json(s.sandbox_policy);
    return o;
}

OrderedJson to_json(const AppSnapshot& s) {
    OrderedJson o;
    o["version"] = s.version;
    o["timestamp"] = json_of(s.timestamp);
    o["workspaces"] = list_json(s.workspaces);
    o["active_workspace_id"] = json_of(s.active_workspace_id);
    o["sidebar_collapsed"] = json_of(s.sidebar_collapsed);
    return o;
}

OrderedJson to_json(const ClosedWorkspaceRecord& r) {
    OrderedJson o;
    o["original_id"] = json_of(r.original_id);
    o["title"] = r.title;
    o["cwd"] = r.cwd;
    o["tag"] = json_of(r.tag);
    o["closed_at"] = json_of(r.closed_at);
    return o;
}

OrderedJson to_json(const WorkspaceHistory& h) {
    OrderedJson o;
    o["version"] = h.version;
    o["entries"] = list_json(h.entries);
    return o;
}

void decode(const Value& v, PanelSnapshot& out) {
    RecordReader("PanelSnapshot")
        .required("info", out.info)
        .optional("scrollback", out.scrollback)
        .optional("url", out.url)
        .read(v);
}

void decode(const Value& v, WorkspaceSnapshot& out) {
    // A file without a policy predates sandboxing: the workspace gets the default one. In the
    // array form the policy is the one element that may be left out.
    out.sandbox_policy = SandboxPolicy::make_default();
    // The policy must be set before this runs, since the reader replaces it only when the record
    // holds one.
    RecordReader("WorkspaceSnapshot")
        .required("id", out.id)
        .required("title", out.title)
        .required("cwd", out.cwd)
        .required("split_tree", out.split_tree)
        .required("panels", out.panels)
        .optional("focused_pane_id", out.focused_pane_id)
        .optional("tag", out.tag)
        .defaulted("sandbox_policy", out.sandbox_policy)
        .read(v);
}

void decode(const Value& v, AppSnapshot& out) {
    // Cleared first, so a record without this field leaves it unset and does not keep what the
    // output held before.
    out.sidebar_collapsed.reset();
    RecordReader("AppSnapshot")
        .required("version", out.version)
        .required("timestamp", out.timestamp)
        .required("workspaces", out.workspaces)
        .optional("active_workspace_id", out.active_workspace_id)
        .defaulted("sidebar_collapsed", out.sidebar_collapsed)  // may be left out of the array form
        .read(v);
}

void decode(const Value& v, ClosedWorkspaceRecord& out) {
    // The fields stand in the order to_json writes them; only the tag may be empty.
    RecordReader("ClosedWorkspaceRecord")
        .required("original_id", out.original_id)
        .required("title", out.title)
        .required("cwd", out.cwd)
        .optional("tag", out.tag)
        .required("closed_at", out.closed_at)
        .read(v);
}

void decode(const Value& v, WorkspaceHistory& out) {
    RecordReader("WorkspaceHistory").required("version", out.version).required("entries", out.entries).read(v);
}

}  // namespace kessa::core
