#include "kessa/sandbox/plan_summary.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "kessa/core/agent_state.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using Kind = MountOp::Kind;

bool within(const fs::path& inner, const fs::path& outer) {
    const auto rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

enum class Class { Writable, ReadOnly, Hidden, Own, AgentState };

// What each path shows inside, by the last operation laid exactly there; in the order first laid.
class Classes {
public:
    void set(const fs::path& target, Class c, bool fresh = false) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.target == target; });
        if (it == entries_.end()) {
            entries_.push_back({target, c, fresh});
        } else {
            it->what = c;
            it->fresh = fresh;
        }
    }
    Class* find(const fs::path& target) {
        for (auto& e : entries_)
            if (e.target == target) return &e.what;
        return nullptr;
    }
    // Whether anything of the host shows at `p` now: a bind laid at or above it.
    bool host_in_sight(const fs::path& p) const {
        return std::any_of(host_.begin(), host_.end(), [&](const fs::path& h) { return within(p, h); });
    }
    void host(const fs::path& p) { host_.push_back(p); }

    PlanSummary done(PlanSummary out) const {
        for (const auto& e : entries_) {
            // An empty folder made inside a fresh one of the sandbox's own is part of it.
            if (e.fresh && std::any_of(entries_.begin(), entries_.end(), [&](const Entry& o) {
                    return o.fresh && o.what == Class::Own && o.target != e.target && within(e.target, o.target);
                }))
                continue;
            auto& list = e.what == Class::Writable   ? out.writable
                         : e.what == Class::ReadOnly ? out.read_only
                         : e.what == Class::Hidden   ? out.hidden
                         : e.what == Class::Own      ? out.own
                                                     : out.agents_state;
            list.push_back(e.target.string());
        }
        return out;
    }

private:
    struct Entry {
        fs::path target;
        Class what;
        bool fresh;  // an empty folder of the sandbox's own
    };
    std::vector<Entry> entries_;
    std::vector<fs::path> host_;
};

bool agent_state_folder(const fs::path& target, const fs::path& home) {
    if (home.empty()) return false;
    for (const auto& agent : core::agent_state::kAgents)
        for (const auto& row : agent.state)
            if (!row.path.empty() && target == home / row.path) return true;
    return false;
}

std::string shown(const std::string& path, const std::string& home) {
    if (home.empty() || home == "/") return path;
    if (path == home) return "~";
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

PlanSummary summarize(const ContainerPlan& plan) {
    Classes classes;
    for (const auto& op : plan.ops) {
        switch (op.kind) {
        case Kind::Bind:
            if (op.source == op.target)
                classes.set(op.target, agent_state_folder(op.target, plan.home) ? Class::AgentState : Class::Writable);
            else
                classes.set(op.target, Class::Own);
            classes.host(op.target);
            break;
        case Kind::ReadOnlyBind:
            classes.host(op.target);
            // Denied paths and listening sockets are covered by an empty file or folder.
            if (op.source != op.target && op.source.filename().string().starts_with("empty-")) {
                classes.set(op.target, Class::Hidden);
                break;
            }
            // A private copy made read-only stays the sandbox's own: the user's file is not there.
            if (const Class* c = classes.find(op.target); c && *c == Class::Own && op.source != op.target) break;
            if (op.source != op.target && std::any_of(plan.prepare.begin(), plan.prepare.end(), [&](const Preparation& p) {
                    return !p.copy_from.empty() && p.path == op.source;
                })) {
                classes.set(op.target, Class::Own);
                break;
            }
            classes.set(op.target, Class::ReadOnly);
            break;
        case Kind::Tmpfs:
            // Laid over something of the host's: that is hidden; else a fresh folder of its own.
            if (classes.host_in_sight(op.target))
                classes.set(op.target, Class::Hidden);
            else
                classes.set(op.target, Class::Own, true);
            break;
        case Kind::Dir: classes.set(op.target, Class::Own, true); break;
        case Kind::RemountReadOnly:
            if (Class* c = classes.find(op.target); c && *c == Class::Writable) *c = Class::ReadOnly;
            break;
        case Kind::Dev:
        case Kind::Proc:
        case Kind::Symlink: break;
        }
    }
    PlanSummary out;
    out.network = !plan.private_network;
    out.home = plan.home.string();
    for (const auto& p : plan.exec_allowed) out.exec_allowed.push_back(p.string());
    out = classes.done(std::move(out));
    // Private copies of the user's files (an agent's settings) made in a folder the plan lays
    // somewhere inside: shown where they are seen.
    for (const auto& prep : plan.prepare) {
        if (prep.copy_from.empty()) continue;
        const MountOp* shows = nullptr;  // the closest folder laid from the sandbox's own
        for (const auto& op : plan.ops)
            if (op.kind == Kind::Bind && op.source != op.target && within(prep.path, op.source) &&
                (!shows || op.source.string().size() > shows->source.string().size()))
                shows = &op;
        if (!shows) continue;
        const fs::path rel = prep.path.lexically_relative(shows->source);
        const std::string inside = (rel == "." ? shows->target : (shows->target / rel).lexically_normal()).string();
        const auto lists = summary_lists(out);
        if (std::none_of(lists.begin(), lists.end(), [&](const SummaryList& l) {
                return std::find(l.paths->begin(), l.paths->end(), inside) != l.paths->end();
            }))
            out.own.push_back(inside);
    }
    return out;
}

base::Result<PlanSummary, std::string> summarize_plan_json(std::string_view json) {
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return base::Err(std::string("the plan is not JSON"));
    auto text = [](const nlohmann::json& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto array = [](const nlohmann::json& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() && it->is_array() ? *it : nlohmann::json::array();
    };
    ContainerPlan plan;
    const std::string network = text(doc, "network");
    if (network != "private" && network != "shared") return base::Err(std::string("the plan names no network"));
    plan.private_network = network == "private";
    plan.home = text(doc, "home");
    plan.chdir = text(doc, "chdir");
    for (const auto& item : array(doc, "prepare")) {
        if (!item.is_object()) return base::Err(std::string("the plan has a preparation that is not an object"));
        Preparation p{.path = text(item, "path"), .folder = text(item, "kind") == "folder"};
        p.copy_from = text(item, "copy_from");
        p.link_to = text(item, "link_to");
        plan.prepare.push_back(std::move(p));
    }
    for (const auto& item : array(doc, "ops")) {
        if (!item.is_object()) return base::Err(std::string("the plan has an operation that is not an object"));
        const std::string name = text(item, "op");
        const auto kind = kind_named(name);
        if (!kind) return base::Err("the plan has an unknown operation `" + name + "`");
        plan.ops.push_back({*kind, text(item, "target"), text(item, "source")});
    }
    for (const auto& p : array(doc, "exec_allowed"))
        if (p.is_string()) plan.exec_allowed.emplace_back(p.get<std::string>());
    return summarize(plan);
}

std::vector<SummaryList> summary_lists(const PlanSummary& summary) {
    return {{"writable", "writable", &summary.writable},
            {"read_only", "read-only", &summary.read_only},
            {"hidden", "hidden", &summary.hidden},
            {"private", "private", &summary.own},
            {"agents_state", "agents' state", &summary.agents_state}};
}

std::vector<std::string> summary_lines(const PlanSummary& summary) {
    std::vector<std::string> out;
    for (const auto& list : summary_lists(summary))
        out.push_back(std::string(list.label) + ": " + (list.paths->empty() ? std::string("none") : joined(*list.paths, summary.home)));
    out.push_back(std::string("network: ") + (summary.network ? "shared" : "none"));
    out.push_back("programs: " + (summary.exec_allowed.empty() ? std::string("from anywhere")
                                                                : "only from " + joined(summary.exec_allowed, summary.home)));
    return out;
}

}  // namespace kessa::sandbox
