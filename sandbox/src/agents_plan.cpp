#include "agents_plan.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/core/agent_state.hpp"
#include "kessa/sandbox/agents.hpp"
#include "kessa/sandbox/project_state.hpp"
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

// The regular files in `folder` and two levels of folders beneath it but `skip` (a project's memory),
// never through a link; none when there are more than `most` or too many names to look at all.
std::optional<std::vector<fs::path>> files_in(const fs::path& folder, const std::string& skip, std::size_t most) {
    std::vector<fs::path> files;
    std::size_t looked = 0;
    auto walk = [&](int fd, const fs::path& at, int levels, auto& self) -> bool {
        const auto entries = entries_in(fd, 4 * most + 1);
        if ((looked += entries.size()) > 4 * most) return false;
        for (const auto& e : entries) {
            const std::string& name = e.name;
            const unsigned char type = e.type;
            struct stat st {};
            if (type == DT_UNKNOWN && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (type == DT_REG || (type == DT_UNKNOWN && S_ISREG(st.st_mode))) {
                files.push_back(at / name);
                if (files.size() > most) return false;
            } else if ((type == DT_DIR || (type == DT_UNKNOWN && S_ISDIR(st.st_mode))) && levels > 1 && name != skip) {
                const base::Fd inner = open_folder(fd, name);
                if (inner.valid() && !self(inner.get(), at / name, levels - 1, self)) return false;
            }
        }
        return true;
    };
    const base::Fd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.valid() && !walk(top.get(), folder, 3, walk)) return std::nullopt;
    return files;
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

    std::vector<fs::path> runs_git;  // the folders laid live that an agent runs git in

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
            // state is carried to the real folder after the run, of its projects only this one's.
            if (!found.missing.empty() && base::lies_within(found.missing, b_.facts.home)) {
                if (const fs::path upper = upper_of(b_, found.missing); !upper.empty())
                    for (const auto& row : agent.state)
                        if (row.slice != table::Slice::Shared && row.slice != table::Slice::Own)
                            record(agent, row, found.missing, upper / row.path, false);
                carry(found.missing, shared_entries(agent));
            }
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
            if (row.slice != table::Slice::Shared) {
                // Where it is not there yet, the agent makes it where the folder keeps its writes;
                // the transcripts' folder is made first, so that the application reads them live.
                if (entry.exists || row.slice == table::Slice::FolderName) sliced(agent, row, real);
                else if (const fs::path upper = upper_of(b_, p); !upper.empty() && row.slice != table::Slice::Own)
                    record(agent, row, real, upper, false);
                continue;
            }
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
        carry(real, std::move(later));
    }

private:
    // The entries kept for every project: what to carry from a run that made the agent's folder new.
    std::vector<CarriedState::Entry> shared_entries(const table::AgentState& agent) const {
        std::vector<CarriedState::Entry> out;
        for (const auto& row : agent.state)
            if (row.slice == table::Slice::Shared)
                out.push_back({std::string(row.path), row.kind == table::Kind::Folder, row.write == table::Write::Database});
        return out;
    }

    void carry(const fs::path& real, std::vector<CarriedState::Entry> entries) {
        const fs::path upper = upper_of(b_, real);
        if (!upper.empty() && !entries.empty()) b_.plan.carried.push_back({real, upper, std::move(entries)});
    }

    const ProjectState& record(const table::AgentState& agent, const table::StateEntry& row, const fs::path& folder,
                               const fs::path& own, bool laid) {
        const bool lines = row.slice == table::Slice::ProjectLines || row.slice == table::Slice::SessionLines;
        return b_.plan.projects.emplace_back(ProjectState{
            .agent = folder,
            .entry = std::string(row.path),
            .slice = row.slice,
            .key = std::string(row.key),
            .instructions = std::string(row.instructions),
            .own = own,
            .laid = laid,
            .mark = lines && !laid ? b_.own(fmt::format("views/{}-{}.carried", agent.agent, row.path)) : fs::path(),
            .working = working_});
    }

    // Whether `p` is a folder of the agent's, made first where missing (as the agent makes it).
    bool agents_folder(const fs::path& p) {
        const Seen seen = look(p);
        if (!seen.exists) b_.prepare({p, true, 0700});
        return !seen.link && (!seen.exists || seen.folder);
    }

    // An entry of every project's state as the sandbox sees it: of its own, where this project's
    // part is the user's real one (its transcripts are kept and costed, its sessions resumed), each
    // project folder's instructions kept apart; another project's is neither seen nor written. A
    // history shows this project's lines, seeded at each start.
    void sliced(const table::AgentState& agent, const table::StateEntry& row, const fs::path& real) {
        const fs::path p = real / row.path, own = b_.own(fmt::format("views/{}-{}", agent.agent, row.path));
        b_.prepare({b_.own("views")});
        if (row.kind == table::Kind::File) {
            // This run's: seeded at its start, carried at its end (project_state.hpp).
            const fs::path run = fmt::format("{}.{}", own.string(), ::getpid());
            b_.prepare({run, false, 0600});
            // Its lines reach the real file after the run: the agent's state, as a person reads the plan.
            b_.add({Kind::Bind, p, run, 0, Purpose::AgentState});
            record(agent, row, real, run, true);
            return;
        }
        if (!agents_folder(p)) return;
        b_.own_folder(p, own);
        const ProjectState& state = record(agent, row, real, own, true);
        if (row.slice == table::Slice::Own) return;  // recorded only as a place no scan need look at
        const bool made_here = row.slice == table::Slice::FolderName;
        for (const auto& name : project_slices(state)) {
            const fs::path slice = p / name;
            const Seen there = look(slice);
            if (row.slice == table::Slice::SessionCwd ? !there.file : !(made_here ? agents_folder(slice) : there.folder && !there.link))
                continue;
            std::optional<std::vector<fs::path>> pins;
            if (made_here && !(pins = pinned(slice, state.instructions))) continue;
            b_.writable(slice, Purpose::AgentState);
            if (row.runs_git) runs_git.push_back(slice);
            if (pins)
                for (const auto& file : *pins) b_.add({Kind::Bind, file, file, 0, Purpose::Pinned});
            if (!state.instructions.empty() && agents_folder(slice / state.instructions)) b_.kept_apart(slice / state.instructions);
            if (!row.conversations.empty() && agents_folder(slice / row.conversations)) {
                const fs::path conversations = slice / row.conversations;
                b_.kept_apart(conversations);
                if (const fs::path upper = upper_of(b_, conversations); !upper.empty())
                    b_.plan.carried.push_back({conversations, upper, {}, true});
            }
        }
    }

    // The transcripts a project's folder holds, to be laid each as a mount of its own over it, so
    // that a confined `rm` or `mv` of the folder leaves the user's (the agent only appends to them).
    // Past the bound (which a confined process can fill) the folder is kept apart instead: none.
    std::optional<std::vector<fs::path>> pinned(const fs::path& slice, const std::string& instructions) {
        auto files = files_in(slice, instructions, kMostPinned);
        if (!files) {
            b_.kept_apart(slice);
            b_.note(fmt::format("{} holds more than {} files: what this sandbox writes there is kept apart", slice.string(),
                                kMostPinned));
        }
        return files;
    }

    static constexpr std::size_t kMostPinned = 1024;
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

std::vector<fs::path> lay_agents_state(PlanBuilder& b, const std::vector<fs::path>& working_folders) {
    AgentsPlanner planner(b, working_folders);
    for (const auto& agent : table::kAgents) planner.agent(agent);
    return planner.runs_git;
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
