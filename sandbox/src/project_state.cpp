#include "kessa/sandbox/project_state.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kessa/base/fd.hpp"
#include "kessa/sandbox/agents.hpp"
#include "walker.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
namespace table = core::agent_state;
using base::Fd;
using Slice = table::Slice;

constexpr std::size_t kMostNames = 4096;         // looked at in a folder
constexpr std::size_t kMostLooked = 1 << 16;     // in a folder of folders, all told
constexpr int kMostTranscripts = 4096;           // first lines read, newest first
constexpr std::size_t kFirstLine = 4096;         // of a transcript, whose folder is named near its start
constexpr std::size_t kMostHistory = 16 << 20;   // of a history, read at once (its newest)
constexpr int kMostMoved = 4096, kMaxDepth = 8;  // carried

// What it makes is the user's alone, as the agents make their state.
Fd open_at(int folder, const std::string& name, int flags) {
    return Fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
}

// `path` opened without following a link on the way or at its end: a folder, or a regular file.
Fd open_path(const fs::path& path, bool folder, bool make = false) {
    Walker walker;
    auto at = walker.place_of(path, make);
    if (!at.ok()) return Fd();
    Fd fd = open_at(at->folder, at->name, folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    struct stat st {};
    if (!folder && (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return Fd();
    return fd;
}

std::string read_all(int fd, std::size_t most) { return fd >= 0 ? read_head(fd, most) : std::string(); }


// A name that stays in its folder.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::set<std::string> spelled(const std::vector<fs::path>& working) {
    std::set<std::string> out;
    for (const auto& w : working) out.insert(w.string());
    return out;
}

// What a transcript's first line says of its session, read from its start as far as it is there:
// its type, and its payload's folder and id.
struct FirstLine : nlohmann::json_sax<nlohmann::json> {
    std::string type, cwd, id;
    std::vector<bool> arrays;  // the open values, whether each is an array
    std::string member;
    bool in_payload = false;

    bool found() const { return !type.empty() && !cwd.empty() && !id.empty(); }
    bool text(const std::string* value) {
        const bool in_object = !arrays.empty() && !arrays.back();
        if (value && in_object && arrays.size() == 1 && member == "type") type = *value;
        if (value && in_object && arrays.size() == 2 && in_payload && (member == "cwd" || member == "id"))
            (member == "cwd" ? cwd : id) = *value;
        return !found();
    }
    bool open(bool array) {
        if (arrays.size() == 1 && !array) in_payload = member == "payload";
        arrays.push_back(array);
        return true;
    }
    bool close() {
        arrays.pop_back();
        return !arrays.empty();  // the first line ends with its value
    }
    bool null() override { return text(nullptr); }
    bool boolean(bool) override { return text(nullptr); }
    bool number_integer(number_integer_t) override { return text(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return text(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return text(nullptr); }
    bool string(string_t& value) override { return text(&value); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& name) override {
        member = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The session a transcript is of, and whether its first line names one of `working` as its folder.
std::pair<std::string, bool> session_of(int folder, const std::string& name, const std::set<std::string>& working) {
    const Fd fd = open_at(folder, name, O_RDONLY);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::string head = read_head(fd.get(), kFirstLine);
    FirstLine line;
    nlohmann::json::sax_parse(head, &line, nlohmann::json::input_format_t::json, false);
    if (!line.found() || line.type != "session_meta" || !plain_name(line.id)) return {};
    return {line.id, working.count(line.cwd) > 0};
}

using Transcripts = std::vector<std::pair<std::string, std::string>>;  // path beneath the folder, session

// Transcripts filed by date (year/month/day/name) beneath `folder`, newest first: each one's path
// there with its session, where it is of `working`; the sessions of other folders in `others`.
// `budget` goes below 0 where not every one was looked at.
void transcripts(int folder, const std::string& at, int depth, const std::set<std::string>& working, int& budget,
                 Transcripts& out, std::set<std::string>& others) {
    std::vector<std::string> names = names_in(folder, kMostNames);
    if (names.size() >= kMostNames) budget = -1;
    std::sort(names.rbegin(), names.rend());
    for (const auto& name : names) {
        if (budget < 0) return;
        const std::string path = at.empty() ? name : at + "/" + name;
        if (depth < 3) {
            if (const Fd inner = open_at(folder, name, O_RDONLY | O_DIRECTORY); inner.valid())
                transcripts(inner.get(), path, depth + 1, working, budget, out, others);
            continue;
        }
        if (!name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
        if (--budget < 0) return;
        if (auto [id, ours] = session_of(folder, name, working); !id.empty()) {
            if (ours) out.emplace_back(path, std::move(id));
            else others.insert(std::move(id));
        }
    }
}

// A session another folder's transcript names too is not taken for this project's: the id alone
// cannot tell whose it is. Where not every transcript was looked at, `whole` says so.
Transcripts transcripts_of(const fs::path& folder, const std::vector<fs::path>& working, bool* whole = nullptr) {
    Transcripts out;
    std::set<std::string> others;
    int budget = kMostTranscripts;
    if (const Fd fd = open_path(folder, true); fd.valid()) transcripts(fd.get(), "", 0, spelled(working), budget, out, others);
    std::erase_if(out, [&](const auto& t) { return others.count(t.second) > 0; });
    if (whole) *whole = budget >= 0;
    return out;
}

// The sessions whose transcripts lie in the working folders' folders of `projects` (one folder
// per working folder), but for those another folder there holds too. Past the bound of names
// looked at, none: a session that cannot be told apart is nobody's.
std::set<std::string> sessions_by_folder(const fs::path& projects, const std::vector<fs::path>& working) {
    std::set<std::string> ours, mine_folders;
    for (const auto& w : working) mine_folders.insert(project_folder_name(w));
    const Fd all = open_path(projects, true);
    if (!all.valid()) return ours;
    std::vector<std::pair<std::string, bool>> folders;
    std::size_t looked = 0;
    auto stems = [&](const std::string& folder, std::set<std::string>& into) {
        const Fd fd = open_at(all.get(), folder, O_RDONLY | O_DIRECTORY);
        if (!fd.valid()) return true;
        const auto names = names_in(fd.get(), kMostNames);
        looked += names.size();
        for (const auto& name : names)
            if (name.ends_with(".jsonl")) into.insert(name.substr(0, name.size() - 6));
        return names.size() < kMostNames;
    };
    std::set<std::string> others;
    const auto names = names_in(all.get(), kMostNames);
    bool whole = names.size() < kMostNames;
    for (const auto& folder : names) {
        whole = stems(folder, mine_folders.count(folder) ? ours : others) && whole && looked < kMostLooked;
        if (!whole) return {};
    }
    for (const auto& id : others) ours.erase(id);
    return ours;
}

const table::AgentState* agent_of(const fs::path& folder) {
    for (const auto& agent : table::kAgents)
        if (folder.filename() == agent.folder) return &agent;
    return nullptr;
}

// The history's lines that name one of `values` in `key`: complete lines only.
std::string lines_naming(std::string_view text, const std::string& key, const std::set<std::string>& values) {
    std::string out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
        const std::string_view line = text.substr(at, end - at + 1);
        // Most lines name none of them: only those that hold one as text are read as JSON.
        if (std::none_of(values.begin(), values.end(), [&](const std::string& v) { return line.find(v) != std::string_view::npos; }))
            continue;
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_object()) continue;
        const auto named = value.find(key);
        if (named != value.end() && named->is_string() && values.count(named->get<std::string>())) out += line;
    }
    return out;
}

// What a history's lines must name to be this sandbox's projects'.
std::set<std::string> history_values(const ProjectState& state) {
    return state.slice == Slice::ProjectLines ? spelled(state.working) : project_sessions(state.agent, state.working);
}

std::size_t read_mark(const fs::path& mark) {
    const Fd fd = open_path(mark, false);
    const std::string text = read_all(fd.get(), 32);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}


// A regular file moved where another file system holds its place.
bool copy_over(int from, const std::string& name, int to) {
    const Fd in = open_at(from, name, O_RDONLY);
    const Fd out = open_at(to, name, O_WRONLY | O_CREAT | O_EXCL);
    if (!in.valid() || !out.valid()) return false;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n)))) {
            ::unlinkat(to, name.c_str(), 0);
            return false;
        }
    }
    ::unlinkat(from, name.c_str(), 0);
    return true;
}

// `name` moved from `from` to `to` where nothing is there yet: a regular file of one name, or a
// folder entry by entry (but `skip` directly in it). Anything else stays the sandbox's own.
bool move_new(int from, const std::string& name, int to, std::string_view skip, int depth, int& budget) {
    if (--budget < 0 || depth > kMaxDepth) return false;
    struct stat src {}, dst {};
    if (::fstatat(from, name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool there = ::fstatat(to, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
    if (S_ISDIR(src.st_mode)) {
        if (there ? !S_ISDIR(dst.st_mode) : ::mkdirat(to, name.c_str(), 0700) != 0) return false;
        const Fd inner_from = open_at(from, name, O_RDONLY | O_DIRECTORY), inner_to = open_at(to, name, O_RDONLY | O_DIRECTORY);
        if (!inner_from.valid() || !inner_to.valid()) return !there;
        bool moved = !there;
        for (const auto& each : names_in(inner_from.get(), kMostNames))
            if (each != skip) moved = move_new(inner_from.get(), each, inner_to.get(), {}, depth + 1, budget) || moved;
        return moved;
    }
    if (there || !S_ISREG(src.st_mode) || src.st_nlink != 1) return false;
    if (::renameat(from, name.c_str(), to, name.c_str()) == 0) return true;
    return errno == EXDEV && copy_over(from, name, to);
}

void carry_folder(const ProjectState& state) {
    const Fd own = open_path(state.own, true);
    if (!own.valid()) return;
    int budget = kMostMoved;
    Fd real;
    auto real_folder = [&] {
        if (!real.valid()) real = open_path(state.agent / state.entry, true, true);
        if (!real.valid()) {
            Walker walker;
            if (auto at = walker.place_of(state.agent / state.entry, true); at.ok()) ::mkdirat(at->folder, at->name.c_str(), 0700);
            real = open_path(state.agent / state.entry, true);
        }
        return real.get();
    };
    if (state.slice == Slice::SessionCwd) {
        // A transcript this run began: carried where its first line names this project's folder.
        for (const auto& [path, id] : transcripts_of(state.own, state.working)) {
            const fs::path rel = path;
            const Fd from = open_path(state.own / rel.parent_path(), true);
            if (!from.valid() || real_folder() < 0) continue;
            Walker walker;
            auto to = walker.place_of(state.agent / state.entry / rel, true);
            if (!to.ok()) continue;
            (void)move_new(from.get(), rel.filename().string(), to->folder, {}, 0, budget);
        }
        return;
    }
    const std::vector<std::string> ours = project_slices(state);
    for (const auto& name : names_in(own.get(), kMostNames))
        if (std::find(ours.begin(), ours.end(), name) != ours.end() && real_folder() >= 0)
            (void)move_new(own.get(), name, real.get(), state.instructions, 0, budget);
}

// The lines appended to `own` since `mark`, that name this sandbox's projects, appended to the
// real history, a bounded part at a time: whether more is left.
bool carry_lines(const ProjectState& state, const fs::path& own_file, const fs::path& mark) {
    const Fd own = open_path(own_file, false);
    struct stat st {};
    if (!own.valid() || ::fstat(own.get(), &st) != 0) return false;
    const std::size_t size = static_cast<std::size_t>(st.st_size), from = read_mark(mark);
    if (size <= from) {
        // Cut short inside: nothing from there on is taken for new.
        if (size < from) replace_file(mark, std::to_string(size));
        return false;
    }
    std::string text(std::min(size - from, kMostHistory), '\0');
    const ssize_t n = ::pread(own.get(), text.data(), text.size(), static_cast<off_t>(from));
    if (n <= 0) return false;
    text.resize(static_cast<std::size_t>(n));
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    if (text.empty()) return false;
    const std::string ours = lines_naming(text, state.key, history_values(state));
    if (!ours.empty()) {
        Walker walker;
        auto at = walker.place_of(state.agent / state.entry, true);
        if (!at.ok()) return false;
        const Fd real = open_at(at->folder, at->name, O_WRONLY | O_APPEND | O_CREAT);
        struct stat real_st {};
        if (!real.valid() || ::fstat(real.get(), &real_st) != 0 || !S_ISREG(real_st.st_mode)) return false;
        // The agents append under a lock on the file itself.
        while (::flock(real.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        if (!write_all(real.get(), ours)) return false;
    }
    replace_file(mark, std::to_string(from + text.size()));
    return from + text.size() < size;
}

// A history laid as the sandbox's own is one file per container (`own` names this one's, ending in
// the process id of the start that made it). Carried only with the sandbox's lock held and no
// container of it running (as it ends, or at the next start after a kill), so every one there has
// ended: each is carried, then removed.
void carry_runs(const ProjectState& state) {
    const std::string stem = state.own.stem().string() + ".";
    const Fd views = open_path(state.own.parent_path(), true);
    if (!views.valid()) return;
    for (const auto& name : names_in(views.get(), kMostNames)) {
        if (!name.starts_with(stem) || name.size() == stem.size()) continue;
        const std::string digits = name.substr(stem.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path file = state.own.parent_path() / name, mark = file.string() + ".carried";
        for (int part = 0; part < 64 && carry_lines(state, file, mark); ++part) {
        }
        ::unlinkat(views.get(), name.c_str(), 0);
        ::unlinkat(views.get(), mark.filename().c_str(), 0);
    }
}

}  // namespace

std::vector<std::string> project_slices(const ProjectState& state) {
    std::vector<std::string> out;
    auto add = [&](std::string name) {
        if (plain_name(name) && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    switch (state.slice) {
    case Slice::FolderName:
        for (const auto& w : state.working) add(project_folder_name(w));
        break;
    case Slice::ShortName: {
        const Fd fd = open_path(state.agent / "projects.json", false);
        const auto registry = nlohmann::json::parse(read_all(fd.get(), 1 << 20), nullptr, false);
        const auto projects = registry.is_object() ? registry.find("projects") : registry.end();
        if (projects == registry.end() || !projects->is_object()) break;
        const std::set<std::string> working = spelled(state.working);
        for (const auto& w : working) {
            const auto named = projects->find(w);
            if (named == projects->end() || !named->is_string() || !plain_name(named->get<std::string>())) continue;
            // projects.json is rewritten inside and carried: a folder there already is this
            // project's only where its own marker says so.
            const std::string name = named->get<std::string>();
            const fs::path folder = state.agent / state.entry / name;
            struct stat st {};
            if (::lstat(folder.c_str(), &st) == 0) {
                const Fd marker = open_path(folder / ".project_root", false);
                std::string owner = read_all(marker.get(), 4096);
                while (!owner.empty() && std::isspace(static_cast<unsigned char>(owner.back()))) owner.pop_back();
                if (!working.count(owner)) continue;
            }
            add(name);
        }
        break;
    }
    case Slice::Sessions:
        for (const auto& id : project_sessions(state.agent, state.working)) add(id);
        break;
    case Slice::SessionCwd:
        for (auto& [path, id] : transcripts_of(state.agent / state.entry, state.working)) out.push_back(path);
        break;
    default: break;
    }
    return out;
}

std::set<std::string> project_sessions(const fs::path& agent, const std::vector<fs::path>& working) {
    std::set<std::string> out;
    const table::AgentState* known = agent_of(agent);
    if (!known) return out;
    for (const auto& row : known->state) {
        if (row.slice == Slice::FolderName) {
            out.merge(sessions_by_folder(agent / row.path, working));
        } else if (row.slice == Slice::SessionCwd) {
            // A session some transcript past the bound may name too is nobody's.
            bool whole = false;
            auto found = transcripts_of(agent / row.path, working, &whole);
            if (!whole) return {};
            for (auto& [path, id] : found) out.insert(std::move(id));
        }
    }
    return out;
}

void seed_histories(const ContainerPlan& plan) {
    for (const auto& state : plan.projects) {
        if (!state.laid || (state.slice != Slice::ProjectLines && state.slice != Slice::SessionLines)) continue;
        const Fd real = open_path(state.agent / state.entry, false);
        struct stat st {};
        std::string text;
        if (real.valid() && ::fstat(real.get(), &st) == 0) {
            // The newest lines, from the first whole one.
            const std::size_t size = static_cast<std::size_t>(st.st_size), from = size > kMostHistory ? size - kMostHistory : 0;
            text.resize(size - from);
            const ssize_t n = ::pread(real.get(), text.data(), text.size(), static_cast<off_t>(from));
            text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            if (from > 0) text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
        }
        const std::string ours = lines_naming(text, state.key, history_values(state));
        replace_file(state.own, ours);
        replace_file(state.own.string() + ".carried", std::to_string(ours.size()));
    }
}

void carry_project_state(const ContainerPlan& plan) {
    // In the table's order of kinds: a project's transcripts first, which name its sessions.
    std::vector<const ProjectState*> states;
    for (const auto& state : plan.projects) states.push_back(&state);
    std::stable_sort(states.begin(), states.end(), [](const auto* a, const auto* b) { return a->slice < b->slice; });
    for (const auto* state : states) {
        if (state->slice == Slice::ProjectLines || state->slice == Slice::SessionLines) {
            if (state->laid) carry_runs(*state);
            else (void)carry_lines(*state, state->own, state->mark);
        }
        else if (state->slice != Slice::Own && state->slice != Slice::Shared) carry_folder(*state);
    }
}

}  // namespace kessa::sandbox
