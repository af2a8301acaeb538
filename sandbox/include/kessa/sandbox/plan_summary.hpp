#pragma once
// What a container plan gives the confined command, in the terms a user acts on: which real paths
// it may write, which it only reads, which are hidden from it, which it sees as they are with its
// writes kept apart, which are folders of its own, the agents' state it keeps, and whether it
// reaches the network. One summary for
// every place that shows the plan: `kessa-sandbox-exec --check -p`, `kessa sandbox status` and
// the sandbox panel.
#include <string>
#include <string_view>
#include <vector>

#include "kessa/base/result.hpp"
#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

struct PlanSummary {
    std::vector<std::string> writable;      // real paths, writable
    std::vector<std::string> read_only;     // real paths, read-only
    std::vector<std::string> hidden;        // covered by an empty file or folder
    std::vector<std::string> kept_apart;    // real paths shown as they are, every write the sandbox's own
    std::vector<std::string> own;           // the sandbox's own in place of the real one (kept or fresh)
    std::vector<std::string> agents_state;  // the agents' state folders, writable
    bool network = true;                    // false: no network at all
    std::vector<std::string> exec_allowed;  // empty: programs run from anywhere
    std::string home;                       // HOME inside, for showing paths beneath it as "~"
    std::vector<std::string> notes;         // what the plan could not give as the policy asks

    friend bool operator==(const PlanSummary&, const PlanSummary&) = default;
};

PlanSummary summarize(const ContainerPlan& plan);

// From the JSON `kessa-sandbox-exec --plan` prints; a one-line reason when it is not that.
base::Result<PlanSummary, std::string> summarize_plan_json(std::string_view json);

// The path lists by their stable names ("writable", "read_only", "hidden", "kept_apart", "private",
// "agents_state"), in that order, each with its words for a person.
struct SummaryList {
    std::string_view name;
    std::string_view label;
    const std::vector<std::string>* paths;
};
std::vector<SummaryList> summary_lists(const PlanSummary& summary);

// One line per kind for a person ("read-only: /usr, ~/.bashrc"), the network and the programs
// last, then a line per note.
std::vector<std::string> summary_lines(const PlanSummary& summary);

}  // namespace kessa::sandbox
