#include "kessa/sandbox/agent_home.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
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
#include "kessa/sandbox/container.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
namespace table = core::agent_state;
using Purpose = MountOp::Purpose;

// Every private copy lies directly in the home or directly in its agent's state folder, and so does
// every setting that names scripts: the planning below makes no folder between them.
constexpr bool in_state(const table::AgentState& agent, std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return true;
    for (const auto& s : agent.state)
        if (s.path == path.substr(0, slash)) return true;
    return false;
}

constexpr bool rows_in_place() {
    for (const auto& agent : table::kAgents) {
        for (const auto& row : agent.private_copies)
            if (!row.path.empty() && !in_state(agent, row.path)) return false;
        for (const auto& settings : agent.settings)
            if (!settings.empty() && !in_state(agent, settings)) return false;
        for (const auto& row : agent.state)
            if (row.path.find('/') != std::string_view::npos || (!row.path.empty() && row.kind != table::Kind::Folder))
                return false;
    }
    return true;
}
static_assert(rows_in_place(), "a private copy must lie in the home or in its agent's state folder, a state row be a folder in the home");

// What is at a path, without following a link there.
struct Seen {
    bool exists = false;
    bool link = false;
    bool folder = false;
    bool own = false;  // this user's

    bool missing() const { return !exists; }
    bool own_folder() const { return exists && folder && own; }
};

Seen look_at(const fs::path& path, uid_t user) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {errno != ENOENT, errno != ENOENT};  // unreadable: refused like a link
    return {true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), st.st_uid == user};
}

// The whole of a small file, never through a link; empty when it cannot be read.
std::string small_file(const fs::path& path) {
    constexpr std::size_t kMost = 1 << 20;
    const base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string out;
    char buf[1 << 14];
    for (ssize_t n; out.size() < kMost && (n = ::read(fd.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// The paths a settings file names, in any of its strings or commands: "/…", "~/…", "$HOME/…".
std::vector<fs::path> named_paths(std::string_view text, const fs::path& home) {
    constexpr std::size_t kMostNamed = 64;
    auto ends = [](char c) {
        return c == '"' || c == '\'' || c == '`' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' ||
               c == ';' || c == ')' || c == ']' || c == '}' || c == '|' || c == '&' || c == '<' || c == '>' || c == '\\';
    };
    std::vector<fs::path> out;
    for (std::size_t at = 0; at < text.size() && out.size() < kMostNamed; ++at) {
        const bool starts_word = at == 0 || ends(text[at - 1]) || text[at - 1] == '=' || text[at - 1] == ':';
        if (!starts_word) continue;
        std::string_view rest = text.substr(at);
        fs::path base;
        std::size_t skip = 0;
        if (rest.starts_with("~/")) base = home, skip = 2;
        else if (rest.starts_with("$HOME/")) base = home, skip = 6;
        else if (rest.starts_with("${HOME}/")) base = home, skip = 8;
        else if (rest.starts_with("/")) base = "/", skip = 1;
        else continue;
        std::size_t end = skip;
        while (end < rest.size() && !ends(rest[end])) ++end;
        if (end == skip) continue;
        const fs::path named = (base / std::string(rest.substr(skip, end - skip))).lexically_normal();
        if (named.is_absolute() && named != "/") out.push_back(named);
        at += end - 1;
    }
    return out;
}

class Planner {
public:
    Planner(const AgentHomeContext& context, fs::path own, fs::path top)
        : home_(context.home), own_(std::move(own)), top_(std::move(top)), working_(context.working_folders),
          denied_(context.denied) {}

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
            if (row.path.empty()) continue;
            const auto real = state_folder(row.path);
            if (!real) continue;
            for (const auto& copy : agent.private_copies)
                if (!copy.path.empty() && fs::path(copy.path).parent_path() == row.path) private_in_state(copy, row.path, *real);
            for (const auto settings : agent.settings)
                if (!settings.empty() && fs::path(settings).parent_path() == row.path) keep_named(settings, *real);
            if (!agent.home_variable.empty()) own_home(agent, row.path, *real);
            if (!agent.projects.empty() && fs::path(agent.projects).parent_path() == row.path)
                projects(fs::path(agent.projects).filename(), row.path, *real);
        }
        for (const auto& copy : agent.private_copies)
            if (!copy.path.empty() && fs::path(copy.path).parent_path().empty()) private_in_top(copy);
    }

    AgentHome done() && { return std::move(out_); }

private:
    // What is at a path, looked up once: nothing changes the disk while the agents' part is planned.
    Seen look(const fs::path& path) {
        auto [at, fresh] = seen_.try_emplace(path.native());
        if (fresh) at->second = look_at(path, user_);
        return at->second;
    }

    // The real state folder for `rel` (".claude"), made where missing: the folder itself, or where
    // a link of the user's leads it in the home. None when it cannot be the agent's.
    std::optional<fs::path> state_folder(std::string_view rel) {
        const fs::path at = home_ / rel;
        const Seen seen = look(at);
        fs::path real = at;
        if (seen.missing()) {
            // Made only in a home that is this user's: in another's it cannot be.
            if (!look(home_).own_folder()) return std::nullopt;
            out_.prepare.push_back({at, true, 0700});
        } else if (seen.link) {
            real = real_path(at);
            if (real.empty() || real == home_ || !base::lies_within(real, home_) || !look(real).own_folder()) {
                out_.notes.push_back(fmt::format("{} leads where the sandbox does not lay an agent's state ({}): the "
                                                 "agent keeps nothing there",
                                                 at.string(), real.empty() ? std::string("nowhere") : real.string()));
                return std::nullopt;
            }
        } else if (!seen.own_folder()) {
            out_.notes.push_back(fmt::format("{} is not a folder of yours: the agent keeps nothing there", at.string()));
            return std::nullopt;
        }
        out_.ops.push_back({MountOp::Kind::Bind, real, real, 0, Purpose::AgentState});
        out_.places.push_back(real);
        return real;
    }

    // Where the entry `rel` of the real state folder lies: a link of the user's followed to where it
    // leads in the home; none when it leads elsewhere.
    std::optional<fs::path> entry_place(const fs::path& entry) {
        const Seen seen = look(entry);
        if (!seen.link) return entry;
        const fs::path real = real_path(entry);
        const bool denied = std::any_of(denied_.begin(), denied_.end(), [&](const fs::path& d) { return base::lies_within(real, d); });
        if (!real.empty() && base::lies_within(real, home_) && real != home_ && !denied) return real;
        out_.notes.push_back(fmt::format("{} leads outside the home ({}): the sandbox lays no copy of it", entry.string(),
                                         real.empty() ? std::string("nowhere") : real.string()));
        return std::nullopt;
    }

    // A copy kept in the sandbox's own folder, laid over the user's entry, which is made first
    // where missing so that the mount point is a valid file of its agent's and never an empty one.
    void private_in_state(const table::Entry& row, std::string_view state, const fs::path& real) {
        const fs::path entry = real / fs::path(row.path).filename();
        const auto place = entry_place(entry);
        if (!place) return;
        const Seen seen = look(*place);
        const bool folder = seen.missing() ? row.kind == table::Kind::Folder : seen.folder;
        const fs::path copies = own_ / "agents";
        folder_once(own_);
        folder_once(copies);
        folder_once(copies / state);
        const fs::path copy = copies / row.path;
        // The mount point first: the copy is made from what the user's entry is then.
        if (seen.missing()) out_.prepare.push_back({*place, folder, folder ? 0700u : 0600u, folder ? "" : std::string(row.seed)});
        out_.prepare.push_back(copy_of(copy, row, folder, *place));
        out_.ops.push_back({MountOp::Kind::Bind, *place, copy, 0, Purpose::Own});
        out_.places.push_back(*place);
    }

    // What the user's settings name, kept as the user's: existing paths anywhere, and a missing one
    // in the state folder made (empty, never run as anything) so that no confined agent makes it.
    void keep_named(std::string_view settings, const fs::path& real) {
        const auto place = entry_place(real / fs::path(settings).filename());
        if (!place) return;
        for (const auto& named : named_paths(small_file(*place), home_)) {
            const fs::path target = real_path(named);
            if (!target.empty()) {
                out_.kept.push_back(target);
                continue;
            }
            if (base::lies_within(named, real) && named != real && look(named.parent_path()).own_folder()) {
                out_.prepare.push_back({named, false, 0600});
                out_.kept.push_back(named);
            }
        }
    }

    // The agent's home of this sandbox's own, beside the private copies it holds already: a link to
    // the real state folder for each of its entries and each name the agent makes there (folders
    // made there first, since nothing makes a folder through a link). A rename over a link the
    // agent follows lands in the real folder, and one over a private copy stays here; a name the
    // table does not know, made new, stays here too.
    void own_home(const table::AgentState& agent, std::string_view folder, const fs::path& real) {
        const fs::path mine = own_ / "agents" / folder;
        folder_once(own_);
        folder_once(own_ / "agents");
        folder_once(mine);
        std::set<std::string> names = entries(real);
        for (const auto& row : agent.made) {
            names.insert(std::string(row.path));
            if (row.kind == table::Kind::Folder && look(real / row.path).missing()) out_.prepare.push_back({real / row.path, true, 0700});
        }
        for (const auto& copy : agent.private_copies)
            if (!copy.path.empty() && fs::path(copy.path).parent_path() == folder) names.erase(fs::path(copy.path).filename());
        for (const auto& name : names) out_.prepare.push_back({mine / name, false, 0, {}, {}, real / name});
        const fs::path inside = kAgentHomes / (std::string(agent.agent) + "-home");
        out_.ops.push_back({MountOp::Kind::Bind, inside, mine, 0, Purpose::Own});
        out_.env.emplace_back(agent.home_variable, inside.string());
    }

    // The agent's projects as the sandbox sees them: a folder of its own, where the folders of the
    // working folders here are the user's real ones (their transcripts are kept and costed), each
    // with its memory a private copy; a project folder made new inside stays the sandbox's.
    void projects(const fs::path& name, std::string_view state, const fs::path& real) {
        const fs::path folder = real / name;
        if (!look(folder).own_folder() && !look(folder).missing()) return;
        const fs::path view = own_ / "views" / state / name;
        folder_once(own_ / "views");
        folder_once(own_ / "views" / state);
        folder_once(view);
        if (look(folder).missing()) out_.prepare.push_back({folder, true, 0700});
        out_.ops.push_back({MountOp::Kind::Bind, folder, view, 0, Purpose::Own});
        std::set<std::string> done;
        for (const auto& working : working_) {
            const std::string project = project_folder_name(working);
            if (working.empty() || !done.insert(project).second) continue;
            const fs::path mine = folder / project;
            if (look(mine).link || (look(mine).exists && !look(mine).own_folder())) continue;
            if (look(mine).missing()) out_.prepare.push_back({mine, true, 0700});
            out_.prepare.push_back({.path = view / project, .stands_for = mine});
            out_.ops.push_back({MountOp::Kind::Bind, mine, mine, 0, Purpose::AgentState});
            const fs::path memory = mine / "memory";
            if (look(memory).link) continue;
            if (look(memory).missing()) out_.prepare.push_back({memory, true, 0700});
            const fs::path copy = own_ / "agents" / state / "memory" / project;
            folder_once(own_ / "agents");
            folder_once(own_ / "agents" / state);
            folder_once(own_ / "agents" / state / "memory");
            out_.prepare.push_back({copy, true, 0700, {}, memory});
            out_.ops.push_back({MountOp::Kind::Bind, memory, copy, 0, Purpose::Own});
        }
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
    // of HOME: no mount lies on it, so the rename and the agent's lock folder beside it work. A
    // linked one is copied from where it leads, which stays the user's.
    void private_in_top(const table::Entry& row) {
        const fs::path entry = home_ / row.path;
        const auto place = entry_place(entry);
        const Seen seen = place ? look(*place) : Seen{};
        const bool folder = seen.missing() ? row.kind == table::Kind::Folder : seen.folder;
        folder_once(own_);
        folder_once(top_);
        out_.prepare.push_back(copy_of(top_ / row.path, row, folder, place.value_or(fs::path())));
        out_.claimed.push_back(entry);
        if (place && *place != entry) out_.kept.push_back(*place);
    }

    static Preparation copy_of(const fs::path& path, const table::Entry& row, bool folder, const fs::path& from) {
        return {path, folder, folder ? 0700u : 0600u, folder ? "" : std::string(row.seed), from};
    }

    void folder_once(const fs::path& path) {
        if (made_.insert(path.native()).second) out_.prepare.push_back({path, true, 0700});
    }

    fs::path home_, own_, top_;
    std::vector<fs::path> working_;
    std::vector<fs::path> denied_;
    std::set<std::string> made_;  // folders of the sandbox's own already made by a step
    std::map<std::string, Seen> seen_;
    const uid_t user_ = ::geteuid();
    AgentHome out_;
};

}  // namespace

std::string project_folder_name(const fs::path& folder) {
    std::string name = folder.string();
    for (char& c : name)
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) c = '-';
    return name;
}

AgentHome agent_home(const AgentHomeContext& context) {
    // Every path is named by its real path, so that the steps that make them can refuse a link at
    // any point of the way, and the container finds each mount's place without following one.
    const fs::path home = real_path(context.home);
    if (home.empty()) return {};
    std::error_code ec;
    const fs::path own = fs::weakly_canonical(context.private_dir, ec);
    if (ec) return {};
    const fs::path top = context.top.empty() ? own / "home" : fs::weakly_canonical(context.top, ec);
    if (ec) return {};

    AgentHomeContext real = context;
    real.home = home;
    Planner plan(real, own, top);
    for (const auto& agent : table::kAgents) plan.agent(agent);
    for (const auto& row : table::kSharedState) plan.shared(row);
    return std::move(plan).done();
}

}  // namespace kessa::sandbox
