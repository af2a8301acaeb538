/*
 * Builds a container plan as a growing list of mounts, in which the last one laid at or above a
 * path decides what shows there. Each request first asks `layer` what shows now, then appends what
 * is needed to change it, so the order of calls decides the result. Nothing is mounted or made on
 * disk here: folders and files that must exist first are queued in `plan.prepare`. Pointers from
 * `layer` point into `plan.ops`, so they must not be used after an `add`.
 */
#include "plan_builder.hpp"

#include <algorithm>
#include <cstdint>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/path_within.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

bool within(const fs::path& inner, const fs::path& outer) { return base::lies_within(inner, outer); }

// Where the kernel cannot keep an overlay's writes: overlayfs itself, network and user-space file
// systems.
bool holds_no_upper(const fs::path& folder) {
    struct statfs st {};
    if (::statfs(folder.c_str(), &st) != 0) return false;
    constexpr std::uint64_t kRefused[] = {0x794c7630 /* overlayfs */, 0x6969 /* nfs */, 0x65735546 /* fuse */,
                                          0xFE534D42 /* smb2 */, 0xFF534D42 /* cifs */, 0x01021997 /* 9p */};
    for (auto type : kRefused)
        if (static_cast<std::uint64_t>(st.f_type) == type) return true;
    return false;
}

}  // namespace

// Searches backwards, so with /home laid first and /home/u/x later, /home/u/x/a finds the second
// and /home/u/b the first. Null means nothing was laid at or above `p`.
const MountOp* PlanBuilder::layer(const fs::path& p) const {
    const std::string at = base::path_detail::folded_text(p);
    if (targets_.size() < plan.ops.size()) targets_.resize(plan.ops.size());
    for (std::size_t i = plan.ops.size(); i-- > 0;) {
        const MountOp& op = plan.ops[i];
        // A remount changes only how a mount may be used, so the search goes on to the mount that
        // supplies the content.
        if (op.kind == Kind::RemountReadOnly) continue;
        if (op.kind == Kind::Symlink) {
            // A link shows only at its own path; nothing lies beneath it in the plan.
            if (op.target == p) return &op;
            continue;
        }
        FoldedTarget& target = targets_[i];
        // The stored text is used only while the raw target still matches, so an operation changed
        // in place is folded afresh.
        if (!target.known || target.raw != op.target.native())
            target = {true, op.target.native(), base::path_detail::folded_text(op.target)};
        if (base::folded_lies_within(at, target.folded)) return &op;
    }
    return nullptr;
}

std::optional<fs::path> PlanBuilder::host_source(const fs::path& p) const {
    const MountOp* op = layer(p);
    if (!op || (op->kind != Kind::Bind && op->kind != Kind::ReadOnlyBind && op->kind != Kind::Overlay)) return std::nullopt;
    const auto rel = base::part_beneath(p, op->target);
    // Appending an empty path would add a trailing slash, and `identity` would then fail for the
    // mount's own target. With /own/cache laid at /home/u/.cache, /home/u/.cache/pip gives
    // /own/cache/pip.
    return rel.empty() ? op->source : op->source / rel;
}

bool PlanBuilder::writes_reach(const fs::path& p) const {
    const MountOp* op = layer(p);
    // An overlay also passes `identity`, as its source is the real path, but its writes go to the
    // upper folder; hence the test for Bind.
    return op && op->kind == Kind::Bind && identity(p);
}

void PlanBuilder::relay(const fs::path& p, std::size_t from, std::size_t to) {
    // `to` is fixed by the caller, so the copies appended here are not themselves laid again.
    for (std::size_t i = from; i < to; ++i)
        if (within(plan.ops[i].target, p) && plan.ops[i].target != p) {
            MountOp again = plan.ops[i];
            add(std::move(again));
        }
}

bool PlanBuilder::is_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlanBuilder::is_socket(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void PlanBuilder::mount_point(const fs::path& p, bool folder) {
    const MountOp* op = layer(p);
    // Within a folder of the sandbox's own on the real disk, made there first, so that the
    // container makes none on the user's disk.
    if (!op || op->kind != Kind::Bind || op->source == op->target) return;
    const auto source = host_source(p);
    if (source && !source->empty()) prepare({*source, folder, folder ? 0700u : 0600u});
}

void PlanBuilder::bind(const fs::path& p, bool write, Purpose purpose) {
    // A folder already, or one this plan makes before the container is built.
    const bool folder = is_folder(p) || std::any_of(plan.prepare.begin(), plan.prepare.end(),
                                                    [&](const Preparation& made) { return made.path == p && made.folder; });
    // Must come before the `add`: afterwards `layer` would return the new mount instead of the one
    // it is laid in.
    mount_point(p, folder);
    add({write ? Kind::Bind : Kind::ReadOnlyBind, p, p, 0, purpose});
}

void PlanBuilder::hold_in_place(const fs::path& p) {
    const MountOp* op = layer(p);
    if (!op || op->kind != Kind::Bind || op->source != op->target) return;
    std::vector<fs::path> between;
    // For /home/u/a/b/c in a mount at /home/u this collects /home/u/a/b, then /home/u/a. Where `p`
    // is the mount itself, its parent is already outside and nothing is collected.
    for (fs::path a = p.parent_path(); a != op->target && within(a, op->target); a = a.parent_path()) between.push_back(a);
    const Purpose purpose = op->purpose;
    // Outermost first: a bind of /home/u/a laid after /home/u/a/b would cover it.
    for (auto it = between.rbegin(); it != between.rend(); ++it)
        if (layer(*it)->target != *it) add({Kind::Bind, *it, *it, 0, purpose});
}

void PlanBuilder::writable(const fs::path& p, Purpose purpose) {
    const MountOp* op = layer(p);
    // The same real path laid read-only is laid again writable, what was laid in it since over it.
    if (op && op->target == p && op->kind == Kind::ReadOnlyBind && op->source == p) {
        // Both indexes are taken before `add`, which may move the operations. With the read-only
        // bind at 3 of 6, the new one becomes 6, and those of 4 and 5 that lie in `p` are laid
        // again after it.
        const std::size_t from = static_cast<std::size_t>(op - plan.ops.data()) + 1, to = plan.ops.size();
        add({Kind::Bind, p, p, 0, purpose});
        relay(p, from, to);
    } else if (op && op->target == p && op->kind != Kind::Overlay) {
        // What the plan laid exactly there on purpose (the container's own /tmp and /dev, a cache)
        // stays.
        return;
    } else if (!(op && op->kind == Kind::Bind && identity(p))) {
        bind(p, true, purpose);
    }
    areas.add(p);
}

void PlanBuilder::read_only(const fs::path& p, bool show) {
    if (p == "/" || p == facts.home) return;
    const MountOp* op = layer(p);
    const bool shows_real = op && (op->kind == Kind::Bind || op->kind == Kind::ReadOnlyBind || op->kind == Kind::Overlay);
    if (!shows_real) {
        if (show) bind(p, false, Purpose::ReadOnly);
        return;
    }
    if (op->kind == Kind::ReadOnlyBind) return;
    const auto source = host_source(p);
    if (!source) return;
    hold_in_place(p);
    mount_point(p, is_folder(p));
    // The source is what showed at `p` before, so a path in one of the sandbox's own folders stays
    // the sandbox's own and does not turn into the user's.
    add({Kind::ReadOnlyBind, p, *source, 0, *source == p ? Purpose::ReadOnly : Purpose::Own});
}

std::optional<MountOp> PlanBuilder::apart(const fs::path& p) {
    if (!keeps_uppers_) keeps_uppers_ = !holds_no_upper(facts.private_dir);
    if (!*keeps_uppers_) return std::nullopt;
    // The upper folder is named by the path alone, so a later run finds the writes of an earlier
    // one.
    const std::string key = p == facts.home ? std::string("home") : [&] {
        std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a: the same name on every run and build
        for (unsigned char c : p.string()) hash = (hash ^ c) * 0x100000001b3ull;
        return fmt::format("{:016x}", hash);
    }();
    const fs::path layers = own("layers"), folder = layers / key;
    prepare({layers});
    prepare({folder});
    prepare({folder / "upper"});
    // The work folder is named by process, and sits beside the upper one because overlayfs needs
    // both on one file system.
    const fs::path work = folder / fmt::format("work.{}", ::getpid());
    prepare({work});
    return MountOp{.kind = Kind::Overlay, .target = p, .source = p, .purpose = Purpose::KeptApart, .upper = folder / "upper", .work = work};
}

void PlanBuilder::kept_apart(const fs::path& p) {
    const MountOp* op = layer(p);
    if (op && op->kind == Kind::Overlay && identity(p)) return;
    auto overlay = apart(p);
    if (!overlay) {
        note(fmt::format("{} is read-only: the sandbox's own folder {} lies on a file system that cannot keep its writes "
                         "apart",
                         p.string(), facts.private_dir.string()));
        read_only(p, true);
        return;
    }
    hold_in_place(p);
    add(std::move(*overlay));
}

void PlanBuilder::cover(const fs::path& p) {
    if (!identity(p)) return;
    hold_in_place(p);
    // A bind needs the same kind on both sides: a folder over a folder, a file over a file.
    add({Kind::ReadOnlyBind, p, empty(is_folder(p)), 0, Purpose::Hidden});
}

fs::path PlanBuilder::empty(bool folder) {
    const fs::path path = own(folder ? "empty-folder" : "empty-file");
    if (!covers_made_[folder]) prepare({path, folder, folder ? 0500u : 0u});
    covers_made_[folder] = true;
    return path;
}

void PlanBuilder::prepare(Preparation p) {
    // The first request for a path wins; a later one with another kind or mode is dropped.
    for (const auto& made : plan.prepare)
        if (made.path == p.path) return;
    plan.prepare.push_back(std::move(p));
}

void PlanBuilder::own_folder(const fs::path& p, const fs::path& source) {
    prepare({source});
    mount_point(p, true);
    add({Kind::Bind, p, source, 0, Purpose::Own});
}

}  // namespace kessa::sandbox
