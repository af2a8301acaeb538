#include "agents_plan.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/core/agent_state.hpp"
#include "kessa/sandbox/agents.hpp"
#include "walker.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
namespace table = core::agent_state;
using Kind = MountOp::Kind;
using Purpose = MountOp::Purpose;

// What is at a path, without following a link there.
struct Seen {
    bool exists = false, link = false, folder = false, file = false, own = false;
};

Seen look(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {errno != ENOENT, errno != ENOENT};  // unreadable: refused like a link
    return {true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), S_ISREG(st.st_mode), st.st_uid == ::geteuid()};
}

// The first bytes of a regular file, never through a link; empty when it cannot be read.
std::string head_of(const fs::path& path, std::size_t most) {
    const base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return read_head(fd.get(), most);
}

// An SQLite database in write-ahead-log mode: both format bytes of its header say 2.
bool wal_database(const fs::path& path) {
    const std::string header = head_of(path, 100);
    return header.size() == 100 && header.starts_with("SQLite format 3") && header[18] == 2 && header[19] == 2;
}

// Where the writes to `p` land, when what shows there keeps them apart.
fs::path upper_of(const PlanBuilder& b, const fs::path& p) {
    const MountOp* op = b.layer(p);
    if (!op || op->kind != Kind::Overlay) return {};
    const std::string rel = base::part_beneath(p, op->target);
    return rel.empty() ? op->upper : op->upper / rel;
}

class AgentsPlanner {
public:
    AgentsPlanner(PlanBuilder& b, const std::vector<fs::path>& working) : b_(b), working_(working) {}

    void agent(const table::AgentState& agent) {
        const fs::path at = b_.facts.home / agent.folder;
        const Found found = resolve(at.string(), b_.areas);
        if (!found.stopped.empty()) {
            b_.note(fmt::format("~/{} leads through {}, a link where a sandbox writes: {} keeps nothing of its state there",
                                agent.folder, found.stopped.string(), agent.agent));
            return;
        }
        if (found.real.empty()) {
            // Not there yet: what the agent makes lands where the home keeps its writes, and its
            // state is carried to the real folder after the run.
            if (!found.missing.empty() && base::lies_within(found.missing, b_.facts.home))
                carry(found.missing, state_entries(agent));
            return;
        }
        const fs::path real = found.real;
        const Seen seen = look(real);
        if (!seen.folder || !seen.own) {
            b_.note(fmt::format("~/{} is not a folder of yours: {} keeps nothing of its state there", agent.folder, agent.agent));
            return;
        }
        const MountOp* op = b_.layer(real);
        if (!(op && op->kind == Kind::Overlay && b_.identity(real))) b_.kept_apart(real);
        std::vector<CarriedState::Entry> later;
        for (const auto& row : agent.state) {
            const fs::path p = real / row.path;
            const Seen entry = look(p);
            if (entry.link || (entry.exists && (row.kind == table::Kind::Folder) != entry.folder)) continue;
            switch (row.write) {
            case table::Write::InPlace:
                // Where it is not there yet, what the agent makes is carried there after the run:
                // nothing is made in the user's folders before an agent does.
                if (entry.exists) b_.writable(p, Purpose::AgentState);
                else later.push_back({std::string(row.path), row.kind == table::Kind::Folder});
                break;
            case table::Write::Replaced: later.push_back({std::string(row.path)}); break;
            case table::Write::Database:
                if (entry.exists && wal_database(p)) {
                    for (const char* suffix : {"", "-wal", "-shm"}) {
                        const fs::path part = p.string() + suffix;
                        const Seen companion = look(part);
                        if (companion.link || (companion.exists && !companion.file)) break;
                        if (!companion.exists) b_.prepare({part, false, 0644});
                        b_.writable(part, Purpose::AgentState);
                    }
                } else {
                    later.push_back({std::string(row.path), false, true});
                }
                break;
            }
        }
        if (!agent.projects.empty()) projects(agent, real);
        carry(real, std::move(later));
    }

private:
    // Every state entry, with the working folders' projects: what to carry from a run that made the
    // agent's folder new.
    std::vector<CarriedState::Entry> state_entries(const table::AgentState& agent) const {
        std::vector<CarriedState::Entry> out;
        for (const auto& row : agent.state)
            out.push_back({std::string(row.path), row.kind == table::Kind::Folder, row.write == table::Write::Database});
        if (!agent.projects.empty())
            for (const auto& folder : working_)
                out.push_back({std::string(agent.projects) + "/" + project_folder_name(folder), true});
        return out;
    }

    void carry(const fs::path& real, std::vector<CarriedState::Entry> entries) {
        const fs::path upper = upper_of(b_, real);
        if (!upper.empty() && !entries.empty()) b_.plan.carried.push_back({real, upper, std::move(entries)});
    }

    // Whether `p` is a folder of the agent's, made first where missing (as the agent makes it).
    bool agents_folder(const fs::path& p) {
        const Seen seen = look(p);
        if (!seen.exists) b_.prepare({p, true, 0700});
        return !seen.link && (!seen.exists || seen.folder);
    }

    // The agent's projects as the sandbox sees them: a folder of its own, where the working
    // folders' are the user's real ones (their transcripts are kept and costed), each with what
    // instructs later sessions there kept apart; another folder's is neither seen nor written.
    void projects(const table::AgentState& agent, const fs::path& real) {
        const fs::path folder = real / agent.projects;
        if (!agents_folder(folder)) return;
        b_.prepare({b_.own("views")});
        b_.own_folder(folder, b_.own(fmt::format("views/{}-{}", agent.agent, agent.projects)));
        std::vector<std::string> done;
        for (const auto& working : working_) {
            const std::string name = project_folder_name(working);
            if (working.empty() || std::find(done.begin(), done.end(), name) != done.end() || !agents_folder(folder / name))
                continue;
            done.push_back(name);
            b_.writable(folder / name, Purpose::AgentState);
            if (!agent.project_instructions.empty() && agents_folder(folder / name / agent.project_instructions))
                b_.kept_apart(folder / name / agent.project_instructions);
        }
    }

    PlanBuilder& b_;
    const std::vector<fs::path>& working_;
};

}  // namespace

std::string project_folder_name(const fs::path& folder) {
    std::string name = folder.string();
    for (char& c : name)
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) c = '-';
    return name;
}

void lay_agents_state(PlanBuilder& b, const std::vector<fs::path>& working_folders) {
    AgentsPlanner planner(b, working_folders);
    for (const auto& agent : table::kAgents) planner.agent(agent);
}

void keep_named_programs(PlanBuilder& b, const fs::path& root) {
    const fs::path& home = b.facts.home;
    for (const auto& agent : table::kAgents) {
        for (const auto settings : agent.settings) {
            if (settings.empty()) continue;
            const Found found = resolve((home / settings).string(), b.areas);
            if (found.real.empty()) continue;
            const auto format = settings.ends_with(".toml") ? SettingsFormat::Toml : SettingsFormat::Json;
            for (const auto& named : programs_named(head_of(found.real, 1 << 20), format, home)) {
                const Found program = resolve(named.string(), b.areas);
                if (program.real.empty() || program.real == root || !look(program.real).file || !b.writes_reach(program.real))
                    continue;
                b.read_only(program.real, false);
                b.note(fmt::format("{} is read-only: your {} settings ({}) run it", program.real.string(), agent.agent,
                                   found.real.string()));
            }
        }
    }
}

}  // namespace kessa::sandbox
