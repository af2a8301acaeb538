#pragma once
// What a workspace's sandbox keeps apart on the real disk, for the sandbox panel: its own folder
// and how much that holds, the user's files a carry replaced with the earlier copy kept of each,
// and the logins among them that now hold another account than the copy kept. Slow (a walk, file
// reads): run on a worker. The folder holds whatever a confined process wrote, so every walk and
// read is bounded and follows no link.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kessa::app::oversight {

// How many entries a measure looks at: an agent can fill its layer with millions of names.
inline constexpr std::size_t kMostLayerEntries = 200'000;
// How many of the replaced files are listed: the newest.
inline constexpr std::size_t kMostReplacedShown = 20;

struct FolderSize {
    bool exists = false;
    std::uint64_t bytes = 0;  // on disk, a file with several names once
    bool complete = true;     // false: the bound was reached, and there is more than `bytes`
};

// The folder and everything in it, walked without following a link and not into another file
// system, `most` entries at the most.
FolderSize measure_folder(const std::filesystem::path& folder, std::size_t most = kMostLayerEntries);

// "12.3 MB", "more than 12.3 MB" where the bound was reached, "none yet" without the folder.
std::string size_text(const FolderSize& size);

struct ReplacedFile {
    std::filesystem::path real;  // the user's file
    std::filesystem::path kept;  // the earlier one, kept aside
    // A login whose account is known in both and differs: the sandbox logged another one in.
    bool otherAccount = false;
};

struct SandboxLayer {
    std::filesystem::path folder;  // the sandbox's own folder
    std::filesystem::path home;    // the home's real path, as the list's paths name it
    FolderSize size;
    std::vector<ReplacedFile> replaced;  // the newest kMostReplacedShown, newest last
    std::size_t earlier = 0;             // replaced files listed before those
    bool moreEarlier = false;            // the list was read from its end only: more than `earlier`
};

// The layer of a sandbox of `root`, its folder under `stateHome` named as the launcher names it
// (both paths taken as their real paths); logins are looked for in `home`.
SandboxLayer read_sandbox_layer(const std::filesystem::path& stateHome, const std::filesystem::path& root,
                                const std::filesystem::path& home, std::size_t mostEntries = kMostLayerEntries);

}  // namespace kessa::app::oversight
