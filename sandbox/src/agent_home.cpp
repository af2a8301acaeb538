#include "kessa/sandbox/agent_home.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/core/agent_state.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
namespace table = core::agent_state;

// Every command row lies directly in the home or directly in one of its agent's state folders:
// the planning below makes no folder between them.
constexpr bool rows_in_place() {
    for (const auto& agent : table::kAgents) {
        for (const auto& row : agent.commands) {
            const auto slash = row.path.rfind('/');
            if (row.path.empty() || slash == std::string_view::npos) continue;
            const auto parent = row.path.substr(0, slash);
            if (std::none_of(agent.state.begin(), agent.state.end(), [&](const table::Entry& s) { return s.path == parent; }))
                return false;
        }
        for (const auto& row : agent.state)
            if (row.path.find('/') != std::string_view::npos || (!row.path.empty() && row.kind != table::Kind::Folder))
                return false;
    }
    return true;
}
static_assert(rows_in_place(), "a command row must lie in the home or in its agent's state folder, a state row be a folder in the home");

// What is at a path, without following a link there.
struct Seen {
    bool exists = false;
    bool link = false;
    bool folder = false;
    bool own = false;  // this user's

    bool missing() const { return !exists; }
    bool own_folder() const { return exists && folder && own; }
};

Seen look(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {errno != ENOENT, errno != ENOENT};  // unreadable: refused like a link
    return {true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), st.st_uid == ::geteuid()};
}

// A state folder is bound writable only when it is this user's own folder, or missing (then made),
// and none of its settings that name commands is a link: a link there stays in the real folder
// beside the private copy laid over its target, and the agent could point it anywhere.
bool usable_state(const fs::path& real, const table::AgentState& agent, std::string_view folder) {
    const auto seen = look(real / folder);
    // A missing one is made, only in a home that is this user's: in another's it cannot be.
    if (seen.missing()) return look(real).own_folder();
    if (!seen.own_folder()) return false;
    return std::none_of(agent.commands.begin(), agent.commands.end(), [&](const table::Entry& row) {
        return !row.path.empty() && fs::path(row.path).parent_path() == folder && look(real / row.path).link;
    });
}

class Planner {
public:
    Planner(const AgentHomeContext& context, fs::path real, fs::path own, fs::path top)
        : home_(context.home), real_(std::move(real)), own_(std::move(own)), top_(std::move(top)) {}

    void shared(const table::Entry& row) {
        if (row.path.empty()) return;
        folder_once(own_);
        folder_once(top_);
        out_.prepare.push_back({top_ / row.path, row.kind == table::Kind::Folder, row.kind == table::Kind::Folder ? 0700u : 0600u,
                                std::string(row.seed)});
        out_.claimed.push_back(home_ / row.path);
    }

    void agent(const table::AgentState& agent) {
        for (const auto& row : agent.state) {
            if (row.path.empty() || !usable_state(real_, agent, row.path)) continue;
            state_folder(row.path, look(real_ / row.path));
            for (const auto& command : agent.commands)
                if (!command.path.empty() && fs::path(command.path).parent_path() == row.path) private_in_state(command);
            if (!agent.home_variable.empty()) own_home(agent, row.path);
        }
        for (const auto& command : agent.commands)
            if (!command.path.empty() && fs::path(command.path).parent_path().empty()) private_in_top(command);
    }

    AgentHome done() && { return std::move(out_); }

private:
    void state_folder(std::string_view rel, const Seen& seen) {
        if (seen.missing()) out_.prepare.push_back({real_ / rel, true, 0700});
        out_.ops.push_back({MountOp::Kind::Bind, home_ / rel, home_ / rel});
    }

    // A copy kept in the sandbox's own folder, laid over the real entry, which is made first where
    // missing so that the mount point is a valid file of its agent's and never an empty one.
    void private_in_state(const table::Entry& row) {
        const auto seen = look(real_ / row.path);
        const bool folder = seen.missing() ? row.kind == table::Kind::Folder : seen.folder;
        const fs::path copies = own_ / "agents";
        folder_once(own_);
        folder_once(copies);
        folder_once(copies / fs::path(row.path).parent_path());
        out_.prepare.push_back(copy_of(copies / row.path, row, folder));
        if (seen.missing()) out_.prepare.push_back({real_ / row.path, folder, folder ? 0700u : 0600u, folder ? "" : std::string(row.seed)});
        out_.ops.push_back({MountOp::Kind::Bind, home_ / row.path, copies / row.path});
    }

    // The agent's home of this sandbox's own, beside the private copies it holds already: a link to
    // the real state folder for each of its entries and each name the agent makes there (folders
    // made there first, since nothing makes a folder through a link). A rename over a link the
    // agent follows lands in the real folder, and one over a private copy stays here; a name the
    // table does not know, made new, stays here too.
    void own_home(const table::AgentState& agent, std::string_view folder) {
        const fs::path mine = own_ / "agents" / folder;
        folder_once(own_);
        folder_once(own_ / "agents");
        folder_once(mine);
        std::set<std::string> names = entries(real_ / folder);
        for (const auto& row : agent.made) {
            names.insert(std::string(row.path));
            if (row.kind == table::Kind::Folder && look(real_ / folder / row.path).missing())
                out_.prepare.push_back({real_ / folder / row.path, true, 0700});
        }
        for (const auto& command : agent.commands)
            if (!command.path.empty() && fs::path(command.path).parent_path() == folder) names.erase(fs::path(command.path).filename());
        for (const auto& name : names) out_.prepare.push_back({mine / name, false, 0, {}, {}, home_ / folder / name});
        const fs::path inside = kAgentHomes / (std::string(agent.agent) + "-home");
        out_.ops.push_back({MountOp::Kind::Bind, inside, mine});
        out_.env.emplace_back(agent.home_variable, inside.string());
    }

    // The names in a folder, without following a link to it; a folder a confined agent filled
    // with more names than any agent makes gets links for the first of them only.
    static std::set<std::string> entries(const fs::path& folder) {
        constexpr std::size_t kMostEntries = 4096;
        std::set<std::string> names;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0) ::close(fd);
            return names;
        }
        for (dirent* e; names.size() < kMostEntries && (e = ::readdir(dir));)
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.insert(e->d_name);
        ::closedir(dir);
        return names;
    }

    // A file the agent replaces by renaming a new one over it lives whole in the private top level
    // of HOME: no mount lies on it, so the rename and the agent's lock folder beside it work.
    void private_in_top(const table::Entry& row) {
        const auto seen = look(real_ / row.path);
        const bool folder = seen.missing() || seen.link ? row.kind == table::Kind::Folder : seen.folder;
        folder_once(own_);
        folder_once(top_);
        out_.prepare.push_back(copy_of(top_ / row.path, row, folder));
        out_.claimed.push_back(home_ / row.path);
    }

    Preparation copy_of(const fs::path& path, const table::Entry& row, bool folder) const {
        return {path, folder, folder ? 0700u : 0600u, folder ? "" : std::string(row.seed), real_ / row.path};
    }

    void folder_once(const fs::path& path) {
        const Preparation step{path, true, 0700};
        if (std::find(out_.prepare.begin(), out_.prepare.end(), step) == out_.prepare.end()) out_.prepare.push_back(step);
    }

    fs::path home_, real_, own_, top_;
    AgentHome out_;
};

}  // namespace

AgentHome agent_home(const AgentHomeContext& context) {
    // The preparations name every folder by its real path, so that the steps that make them can
    // refuse a link at any point of the way; the mounts keep the names seen inside.
    std::error_code ec;
    const fs::path real = fs::canonical(context.home, ec);
    if (ec) return {};
    const fs::path own = fs::weakly_canonical(context.private_dir, ec);
    if (ec) return {};
    const fs::path top = context.top.empty() ? own / "home" : fs::weakly_canonical(context.top, ec);
    if (ec) return {};

    Planner plan(context, real, own, top);
    for (const auto& agent : table::kAgents) plan.agent(agent);
    for (const auto& row : table::kSharedState) plan.shared(row);
    return std::move(plan).done();
}

}  // namespace kessa::sandbox
