// The end a container owes, recorded by the start that makes it. The record lies in the sandbox's
// own folder, which no container sees: nothing confined chooses what an end carries, or where.
#include "kessa/sandbox/owed_end.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kessa/sandbox/layers.hpp"
#include "kessa/sandbox/project_state.hpp"
#include "kessa/sandbox/repositories.hpp"
#include "walker.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;
using base::Fd;
using nlohmann::json;

namespace {

constexpr const char* kRecord = "owed-end";
constexpr std::size_t kLongestRecord = std::size_t(64) << 20;

using Kind = MountOp::Kind;
using Purpose = MountOp::Purpose;
using Slice = core::agent_state::Slice;

// The operations an end looks at: the overlays (their work folders, when the run began) and the
// agents' state laid live.
bool looked_at_by_the_end(const MountOp& op) {
    // A bind of agents' state counts only when its source is its own target; one laid from another
    // folder stays out of the record.
    return op.kind == Kind::Overlay || (op.kind == Kind::Bind && op.purpose == Purpose::AgentState && op.source == op.target);
}

json paths(const std::vector<fs::path>& list) {
    json out = json::array();
    for (const auto& p : list) out.push_back(p.string());
    return out;
}

std::vector<fs::path> paths_of(const json& list) {
    std::vector<fs::path> out;
    for (const auto& p : list) out.emplace_back(p.get<std::string>());
    return out;
}

// Paths are bytes, not always UTF-8: kept as they are in CBOR, which the JSON library reads back whole.
std::string record_of(const ContainerPlan& plan) {
    // plan_recorded reads the arrays below by position, so a field added or moved here must change
    // there too. Enums are stored as their numbers: reordering their enumerators changes what an
    // already written record means.
    json out;
    out["own"] = plan.own.string();
    out["home"] = plan.home.string();
    out["repository_places"] = paths(plan.repository_places);
    json& ops = out["ops"] = json::array();
    for (const auto& op : plan.ops)
        if (looked_at_by_the_end(op))
            ops.push_back(json::array({static_cast<int>(op.kind), static_cast<int>(op.purpose), op.source.string(),
                                       op.target.string(), op.upper.string(), op.work.string()}));
    json& carried = out["carried"] = json::array();
    for (const auto& c : plan.carried) {
        json entries = json::array();
        for (const auto& e : c.entries) entries.push_back(json::array({e.path, e.folder, e.database}));
        carried.push_back(json::array({c.real.string(), c.upper.string(), std::move(entries), c.whole}));
    }
    json& projects = out["projects"] = json::array();
    for (const auto& p : plan.projects)
        projects.push_back(json::array({p.agent.string(), p.entry, static_cast<int>(p.slice), p.key, p.instructions,
                                        p.own.string(), p.laid, p.mark.string(), paths(p.working)}));
    const auto bytes = json::to_cbor(out);
    return {bytes.begin(), bytes.end()};
}

// Checks a stored number before it becomes an enum: `last` itself passes, while -1 or last + 1
// throws, which plan_recorded turns into an unreadable record. An enumerator added after the one
// passed as `last` would be refused until the call names it.
template <class E>
E bounded(const json& value, E last) {
    const int n = value.get<int>();
    if (n < 0 || n > static_cast<int>(last)) throw std::out_of_range("a value past the last");
    return static_cast<E>(n);
}

// The plan a record holds (only what an end looks at); none where it cannot be read.
std::optional<ContainerPlan> plan_recorded(const std::string& text) {
    // Strict, so bytes left over after the value are an error too; with exceptions off, malformed
    // CBOR comes back as a discarded value instead of a throw.
    const json in = json::from_cbor(text, true, false);
    if (in.is_discarded()) return std::nullopt;
    try {
        ContainerPlan plan;
        plan.own = in.at("own").get<std::string>();
        plan.home = in.at("home").get<std::string>();
        plan.repository_places = paths_of(in.at("repository_places"));
        // The record keeps source at 2 and target at 3, while the initializer names target first:
        // the indexes are meant to look out of order.
        for (const auto& op : in.at("ops"))
            plan.ops.push_back({.kind = bounded(op.at(0), Kind::Overlay),
                                .target = op.at(3).get<std::string>(),
                                .source = op.at(2).get<std::string>(),
                                .purpose = bounded(op.at(1), Purpose::Pinned),
                                .upper = op.at(4).get<std::string>(),
                                .work = op.at(5).get<std::string>()});
        for (const auto& c : in.at("carried")) {
            CarriedState& state =
                plan.carried.emplace_back(CarriedState{c.at(0).get<std::string>(), c.at(1).get<std::string>(), {}, c.at(3).get<bool>()});
            for (const auto& e : c.at(2))
                state.entries.push_back({e.at(0).get<std::string>(), e.at(1).get<bool>(), e.at(2).get<bool>()});
        }
        for (const auto& p : in.at("projects"))
            plan.projects.push_back({.agent = p.at(0).get<std::string>(),
                                     .entry = p.at(1).get<std::string>(),
                                     .slice = bounded(p.at(2), Slice::SessionLines),
                                     .key = p.at(3).get<std::string>(),
                                     .instructions = p.at(4).get<std::string>(),
                                     .own = p.at(5).get<std::string>(),
                                     .laid = p.at(6).get<bool>(),
                                     .mark = p.at(7).get<std::string>(),
                                     .working = paths_of(p.at(8))});
        return plan;
    } catch (const std::exception&) {
        // A missing key, a wrong type or an enum number out of range lands here. The whole plan is
        // dropped, so an end never runs on half a record.
        return std::nullopt;
    }
}

}  // namespace

// The work folders go last, after the steps that carry state have gone through the same plan. With
// `repositories` false the check of the repositories is skipped and the rest still runs.
void end_run(const ContainerPlan& plan, bool repositories) {
    carry_state(plan);
    carry_project_state(plan);
    if (repositories) check_repositories_after(plan);
    remove_work_folders(plan, true);
}

// main calls this before the container starts, so a run that is cut off still leaves its end for
// the next start to settle. A plan without its own folder has nowhere to keep a record, and
// nothing is written.
void record_owed_end(const ContainerPlan& plan) {
    if (!plan.own.empty()) replace_file(plan.own / kRecord, record_of(plan));
}

// Returns true when a record was found, even one that could not be read, and false when there is
// no folder or no record to open. main calls it with the sandbox's lock held and before it plans
// the new view, since the end may still move state to its real place.
bool settle_owed_end(const fs::path& own, bool repositories) {
    const Fd folder = own.empty() ? Fd() : open_path(own);
    // O_NOFOLLOW refuses a symbolic link in the record's place, and O_NONBLOCK keeps the open from
    // hanging on a FIFO.
    const Fd record(folder.valid() ? ::openat(folder.get(), kRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    if (!record.valid()) return false;
    const auto plan = plan_recorded(read_head(record.get(), kLongestRecord));
    // The record names the folder it was made for. One that decodes well but names another folder
    // is treated like an unreadable one, so its paths are not acted on.
    if (plan && plan->own == own) {
        // The record is unlinked only after this returns: a process that dies midway leaves it,
        // and the next start runs the whole end again, including steps already done.
        end_run(*plan, repositories);
    } else {
        // What that run kept apart stays where it is, and the next run that lays the same state
        // carries it at its end.
        const std::string said = fmt::format("kessa-sandbox-exec: what the last run of this sandbox left to do cannot be read "
                                             "({}/{}): it is left out\n", own.string(), kRecord);
        (void)!::write(STDERR_FILENO, said.data(), said.size());
    }
    ::unlinkat(folder.get(), kRecord, 0);
    // An unreadable record has been unlinked as well, so its message is not repeated at each
    // start.
    return true;
}

// Drops the record without running the end it describes. A missing folder or record is no error,
// as the result of unlinkat is ignored.
void forget_owed_end(const fs::path& own) {
    if (const Fd folder = own.empty() ? Fd() : open_path(own); folder.valid()) ::unlinkat(folder.get(), kRecord, 0);
}

}  // namespace kessa::sandbox
