#pragma once
// Host paths looked up for a plan, with one rule: links are followed to where they lead, but never
// one lying where a sandbox of this user writes for real (this one's root and read-write paths,
// another workspace's, a queued task's folder, an agent's state), since a confined process may
// have put it there. Every sandbox of this user keeps the places it writes in a list in its own
// folder.
#include <filesystem>
#include <string_view>
#include <vector>

namespace kessa::sandbox {

class WritableAreas {
public:
    explicit WritableAreas(std::filesystem::path home = {}) : home_(std::move(home)) {}

    void add(const std::filesystem::path& area);
    // Whether `path` lies in an area. Beneath an area at or above the home folder only the home's
    // non-hidden entries count: its top level and its dot-entries are no sandbox's to write.
    bool holds(const std::filesystem::path& path) const;
    const std::vector<std::filesystem::path>& all() const { return areas_; }

private:
    std::filesystem::path home_;
    std::vector<std::filesystem::path> areas_;
};

struct Found {
    std::filesystem::path real;          // its real path; empty when it is not there
    std::filesystem::path missing;       // when not there: its real folder that is, with the rest of the name
    std::filesystem::path not_a_folder;  // when it cannot exist: the part of the way that is no folder
    std::filesystem::path stopped;       // a link in an area met on the way, not followed
    bool through_area = false;           // (Links::Any) a link in an area was followed on the way
};

enum class Links {
    OutsideAreas,  // for what widens the view: a link in an area stops the look-up
    Any,           // for what can only take away: every link followed, and said
};

// `path` (absolute, as written) looked up on this host.
Found resolve(std::string_view path, const WritableAreas& areas, Links links = Links::OutsideAreas);

// The areas every sandbox of this user recorded, each in the list `file` names in its own folder
// (`file`'s folder is this sandbox's; its siblings are the others'), with `mine`. Where not every
// list could be read, "/" is among them: no link outside the home's own entries is followed.
// With `record`, `mine` is added to this sandbox's own list instead, and that list returned.
std::vector<std::filesystem::path> recorded_areas(const std::filesystem::path& file,
                                                  const std::vector<std::filesystem::path>& mine, bool record);

}  // namespace kessa::sandbox
