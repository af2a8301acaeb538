/*
 * Boils a plan down to lists of paths by what the sandbox may do with them, and to lines of text
 * for people. A plan comes either as the structure itself or as the JSON that plan_json prints;
 * the JSON is first turned back into a partial plan, so both go through `summarize` and give the
 * same lists. The operations are replayed in order, a later one replacing what an earlier one said
 * of the same target. Wording and the shortening of the home folder come last, when the lists
 * become lines.
 */
#include "kessa/sandbox/plan_summary.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "kessa/base/path_within.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using Kind = MountOp::Kind;
using Purpose = MountOp::Purpose;

bool within(const fs::path& inner, const fs::path& outer) { return base::lies_within(inner, outer); }

enum class Class { Writable, ReadOnly, Hidden, Own, AgentState, KeptApart };

// What each path shows inside, by the last operation laid exactly there; in the order first laid.
struct Entry {
    fs::path target;
    // Follows from the purpose, with the kind deciding in some cases; see `class_of`.
    Class what;
    bool fresh;  // an empty folder of the container's own
};

PlanSummary listed(const std::vector<Entry>& entries, PlanSummary out) {
    for (const auto& e : entries) {
        // An empty folder made inside a fresh one of the sandbox's own is part of it.
        if (e.fresh && std::any_of(entries.begin(), entries.end(), [&](const Entry& o) {
                // A path also lies within itself, so the test for another target keeps an entry
                // from hiding itself. With scratch folders at /tmp and /tmp/x, only /tmp is
                // listed.
                return o.fresh && o.what == Class::Own && o.target != e.target && within(e.target, o.target);
            }))
            continue;
        auto& list = e.what == Class::Writable    ? out.writable
                     : e.what == Class::ReadOnly  ? out.read_only
                     : e.what == Class::Hidden    ? out.hidden
                     : e.what == Class::Own       ? out.own
                     : e.what == Class::KeptApart ? out.kept_apart
                                                  : out.agents_state;
        list.push_back(e.target.string());
    }
    return out;
}

// The list an operation's purpose puts its target in; none for what is no path of the user's.
std::optional<Class> class_of(const MountOp& op) {
    switch (op.purpose) {
    case Purpose::Writable:
    case Purpose::Control: return Class::Writable;
    case Purpose::ReadOnly: return Class::ReadOnly;
    // Of the system's mounts only binds show real paths; a tmpfs, /proc or /dev has nothing of the
    // computer's to list.
    case Purpose::System: return op.kind == Kind::ReadOnlyBind || op.kind == Kind::Bind ? std::optional(Class::ReadOnly) : std::nullopt;
    case Purpose::Hidden: return Class::Hidden;
    case Purpose::Own:
    case Purpose::Scratch: return Class::Own;
    // The kind overrides the purpose here: state laid by a read-only bind cannot be written, so it
    // is listed as read-only. The same holds for KeptApart, which becomes a read-only bind where
    // no overlay can be laid.
    case Purpose::AgentState: return op.kind == Kind::ReadOnlyBind ? Class::ReadOnly : Class::AgentState;
    case Purpose::KeptApart: return op.kind == Kind::ReadOnlyBind ? Class::ReadOnly : Class::KeptApart;
    case Purpose::Pinned: return std::nullopt;  // shown with the place that holds it
    }
    return std::nullopt;
}

constexpr const char* kSharedNetwork =
    "shared with this computer: the internet, and every service listening on its loopback (127.0.0.1)";
constexpr const char* kNoNetwork = "none (a network of its own, with nothing in it)";

std::string shown(const std::string& path, const std::string& home) {
    if (home.empty() || home == "/") return path;
    if (path == home) return "~";
    // The slash after the prefix is what makes it a folder boundary. With home /home/u,
    // /home/u/src becomes ~/src, while /home/user2 has an `s` at that place and stays whole.
    if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') return "~" + path.substr(home.size());
    return path;
}

std::string joined(const std::vector<std::string>& paths, const std::string& home) {
    std::string out;
    for (const auto& p : paths) {
        if (!out.empty()) out += ", ";
        out += shown(p, home);
    }
    return out;
}

}  // namespace

// Targets are compared as exact paths, and a replaced entry keeps its first position. An operation
// that `class_of` gives no list leaves an earlier entry for its target as it was.
PlanSummary summarize(const ContainerPlan& plan) {
    std::vector<Entry> entries;
    for (const auto& op : plan.ops) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.target == op.target; });
        if (op.kind == Kind::RemountReadOnly) {
            // Only a writable entry changes. A folder of the sandbox's own stays listed as its own
            // after a remount, and a target without an entry gets none.
            if (it != entries.end() && it->what == Class::Writable) it->what = Class::ReadOnly;
        } else if (const auto c = class_of(op)) {
            // Scratch is the one purpose that marks an entry as fresh, which lets `listed` fold
            // nested ones together.
            if (it == entries.end()) entries.push_back({op.target, *c, op.purpose == Purpose::Scratch});
            else *it = {op.target, *c, op.purpose == Purpose::Scratch};
        }
    }
    PlanSummary out;
    out.network = !plan.private_network;
    out.home = plan.home.string();
    out.notes = plan.notes;
    for (const auto& p : plan.exec_allowed) out.exec_allowed.push_back(p.string());
    return listed(entries, std::move(out));
}

base::Result<PlanSummary, std::string> summarize_plan_json(std::string_view json) {
    // The last argument turns exceptions off: bad text comes back as a discarded value. An array
    // or a bare number parses, but is refused along with it.
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return base::Err(std::string("the plan is not JSON"));
    auto text = [](const nlohmann::json& object, const char* key) {
        const auto it = object.find(key);
        // A missing key and one of the wrong type both read as an empty string, so the checks
        // below need only look at the text.
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto array = [](const nlohmann::json& object, const char* key) {
        const auto it = object.find(key);
        // Likewise, a missing list counts as an empty one.
        return it != object.end() && it->is_array() ? *it : nlohmann::json::array();
    };
    ContainerPlan plan;
    const std::string network = text(doc, "network");
    // The one key that must be there: without it the summary would have to guess whether the
    // network is shared.
    if (network != "private" && network != "shared") return base::Err(std::string("the plan names no network"));
    plan.private_network = network == "private";
    plan.home = text(doc, "home");
    plan.chdir = text(doc, "chdir");
    for (const auto& item : array(doc, "ops")) {
        if (!item.is_object()) return base::Err(std::string("the plan has an operation that is not an object"));
        const std::string name = text(item, "op");
        const auto kind = kind_named(name);
        if (!kind) return base::Err("the plan has an unknown operation `" + name + "`");
        const std::string purpose = text(item, "purpose");
        const auto named = purpose_named(purpose);
        // An empty purpose passes, since remounts are printed without one; an unknown one is an
        // error, as its path could not be put in the right list.
        if (!purpose.empty() && !named) return base::Err("the plan has an unknown purpose `" + purpose + "`");
        // Mode, upper and work folder are not read back, as the summary uses none of them. Without
        // a purpose the operation counts as System, which for a remount has no effect because
        // `summarize` looks at its kind first.
        plan.ops.push_back({*kind, text(item, "target"), text(item, "source"), 0, named.value_or(MountOp::Purpose::System)});
    }
    for (const auto& p : array(doc, "exec_allowed"))
        if (p.is_string()) plan.exec_allowed.emplace_back(p.get<std::string>());
    for (const auto& n : array(doc, "notes"))
        if (n.is_string()) plan.notes.push_back(n.get<std::string>());
    return summarize(plan);
}

// The result points into `summary`, which must outlive it and must not be a temporary. The order
// here is the order of the lines.
std::vector<SummaryList> summary_lists(const PlanSummary& summary) {
    return {{"writable", "writable", &summary.writable},
            {"read_only", "read-only", &summary.read_only},
            {"hidden", "hidden", &summary.hidden},
            {"kept_apart", "yours, its writes kept apart", &summary.kept_apart},
            {"private", "the sandbox's own, in place of yours", &summary.own},
            {"agents_state", "agents' state", &summary.agents_state}};
}

std::vector<std::string> summary_lines(const PlanSummary& summary) {
    std::vector<std::string> out;
    // An empty list still gets its line, ending in "none".
    for (const auto& list : summary_lists(summary))
        out.push_back(std::string(list.label) + ": " + (list.paths->empty() ? std::string("none") : joined(*list.paths, summary.home)));
    out.push_back(std::string("network: ") + (summary.network ? kSharedNetwork : kNoNetwork));
    // An empty list of allowed places means no limit, so it must not be printed as "none".
    out.push_back("programs: " + (summary.exec_allowed.empty() ? std::string("from anywhere")
                                                                : "only from " + joined(summary.exec_allowed, summary.home)));
    for (const auto& note : summary.notes) out.push_back("note: " + note);
    return out;
}

}  // namespace kessa::sandbox
