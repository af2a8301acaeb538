#pragma once
// The operations a plan is built from, as the planners of its parts use them: each asks what shows
// at a path so far (the last operation laid at or above it) and lays over it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/resolver.hpp"

namespace kessa::sandbox {

class PlanBuilder {
public:
    using Kind = MountOp::Kind;
    using Purpose = MountOp::Purpose;

    PlanBuilder(const HostFacts& facts, WritableAreas areas) : facts(facts), areas(std::move(areas)) {}

    const HostFacts& facts;
    // Where a sandbox of this user writes for real: this one's places are added as they are laid.
    WritableAreas areas;
    ContainerPlan plan;

    void add(MountOp op) { plan.ops.push_back(std::move(op)); }
    void prepare(Preparation p);
    void note(std::string text) { plan.notes.push_back(std::move(text)); }

    // The operation whose mount shows at `p` now: the last one laid at or above it.
    const MountOp* layer(const std::filesystem::path& p) const;
    // Where on the real disk what shows at `p` lies; none in a folder of the container's own.
    std::optional<std::filesystem::path> host_source(const std::filesystem::path& p) const;
    // The real `p` shows at `p`.
    bool identity(const std::filesystem::path& p) const { return host_source(p) == p; }
    // What is written at `p` reaches the real `p`.
    bool writes_reach(const std::filesystem::path& p) const;

    // `p` writable (its real self), read-only, kept apart (the user's as it is, every write the
    // sandbox's own), covered by something empty. `read_only` lays where `p` would be writable or
    // kept apart, and with `show` also where it is out of sight.
    void writable(const std::filesystem::path& p, Purpose purpose = Purpose::Writable);
    void read_only(const std::filesystem::path& p, bool show);
    void kept_apart(const std::filesystem::path& p);
    // The overlay that keeps the writes to `p` apart, its folders prepared; none where the
    // sandbox's own folder cannot hold them.
    std::optional<MountOp> apart(const std::filesystem::path& p);
    void cover(const std::filesystem::path& p);
    // Read-only where a write would reach the real `p`; nothing elsewhere.
    void pin(const std::filesystem::path& p) {
        if (writes_reach(p)) read_only(p, false);
    }
    // A folder of the sandbox's own laid at `p`, made first (0700) under `own`.
    void own_folder(const std::filesystem::path& p, const std::filesystem::path& own);

    // The folders between a real writable mount and `p`, each made a mount point of its own: one
    // cannot be renamed or removed, so `p` cannot be moved out of its place and its name made again.
    void hold_in_place(const std::filesystem::path& p);

    // An empty folder or file of the sandbox's own, to cover something with (made once).
    std::filesystem::path empty(bool folder);

    // An absolute path beneath the sandbox's own folder.
    std::filesystem::path own(const std::string& rel) const { return facts.private_dir / rel; }

    static bool is_folder(const std::filesystem::path& p);
    static bool is_socket(const std::filesystem::path& p);

    // What was laid in `p` by the operations [from, to) laid again, over what was laid at or above
    // `p` since: a plan only ever adds, and the last laid shows.
    void relay(const std::filesystem::path& p, std::size_t from, std::size_t to);

private:
    void mount_point(const std::filesystem::path& p, bool folder);
    void bind(const std::filesystem::path& p, bool write, Purpose purpose);

    bool covers_made_[2] = {false, false};
    std::optional<bool> keeps_uppers_;  // whether the sandbox's own folder can hold an overlay's writes
    // Each operation's target folded, by its place in the plan and checked against the target it
    // was folded from: a plan of hundreds of mounts asks what shows where for each one it lays.
    struct FoldedTarget {
        bool known = false;
        std::string raw, folded;
    };
    mutable std::vector<FoldedTarget> targets_;
};

}  // namespace kessa::sandbox
