/*
 * Makes the folders a queue entry's task works with, one for the task and one for its plan, and
 * reads logs back from them. The home folder is opened once, and both folders are made relative to
 * open descriptors, which the result hands on together with an identity for each folder. A later
 * run passes those identities back, and a folder that already exists is taken up again only when
 * its identity still matches. Failures to make a folder come back as a sentence naming the path,
 * while the log readers simply return nothing.
 */
#include "kessa/app/oversight/queue_task_files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/file.hpp"
#include "kessa/sandbox/container.hpp"

namespace kessa::app::oversight {

namespace fs = std::filesystem;

namespace {

const fs::path kTasks = "kessa-tasks";
const fs::path kPlans = fs::path("kessa") / "plans";

// Whether an entry id names one folder: no separator, no "." or "..".
bool plainName(const std::string& name) {
    // The id is used as a single path part under a shared parent, so "a/b" or ".." would lead to a
    // folder other than the entry's own, and an empty id would name the parent itself.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string cannotMake(std::string_view what, const fs::path& path, const std::error_code& error) {
    if (error == std::errc::too_many_symbolic_link_levels)
        return fmt::format("cannot make the {} {}: a link lies on the way, and is not followed", what, path.string());
    return fmt::format("cannot make the {} {}: {}", what, path.string(), error.message());
}

// The task's own folder `name` in the folder open at `parent`, made here, or the folder of the
// identity `earlier` that an earlier run made. `what` and `path` name it in the reason.
base::Result<base::Fd, std::string> ownFolder(int parent, const std::string& name, const std::string& earlier,
                                              std::string_view what, const fs::path& path) {
    auto made = base::make_folders_beneath(parent, name, base::LastPart::MustBeNew);
    if (made) return std::move(*made);
    if (made.error() != std::errc::file_exists) return base::Err(cannotMake(what, path, made.error()));
    if (!earlier.empty()) {
        // The name alone proves nothing, since the folder may have been replaced between runs. It
        // is opened first and its identity taken from the descriptor, so the folder compared is
        // the very one returned.
        auto there = base::open_beneath(parent, name, O_RDONLY | O_DIRECTORY);
        if (there && heldFolderIdentity(there->get()) == earlier) return std::move(*there);
    }
    // This look only shapes the wording of the reason; the folder is refused either way.
    struct stat st {};
    const bool link = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    return base::Err(fmt::format("the {} {} is there already{}: each task runs in a folder made for it", what,
                                 path.string(), link ? " as a link, which is not followed" : ""));
}

}  // namespace

fs::path queueTaskFolder(const fs::path& home, const std::string& entryId) { return queueTasksFolder(home) / entryId; }
fs::path queueTasksFolder(const fs::path& home) { return home / kTasks; }

fs::path queuePlanFolder(const fs::path& home, const std::string& entryId) { return home / kPlans / entryId; }

base::Result<TaskFolders, std::string> makeTaskFolders(const fs::path& home, const std::string& entryId,
                                                       const TaskFolderIdentities* earlier) {
    if (!plainName(entryId)) return base::Err("the entry id " + entryId + " cannot name a folder");
    const base::Fd homeFolder(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFolder.valid())
        return base::Err(fmt::format("cannot open the home folder {}: {}", home.string(), std::strerror(errno)));
    // These paths serve the messages only; the folders themselves are reached through descriptors.
    const fs::path taskPath = queueTaskFolder(home, entryId), planPath = queuePlanFolder(home, entryId);
    TaskFolders out;
    auto tasks = base::make_folders_beneath(homeFolder.get(), kTasks);
    if (!tasks) return base::Err(cannotMake("task folder", taskPath, tasks.error()));
    out.tasks = std::move(*tasks);
    auto task = ownFolder(out.tasks.get(), entryId, earlier ? earlier->task : "", "task folder", taskPath);
    if (!task) return base::Err(task.error());
    out.task = std::move(*task);
    auto plan = [&]() -> base::Result<base::Fd, std::string> {
        auto plans = base::make_folders_beneath(homeFolder.get(), kPlans);
        if (!plans) return base::Err(cannotMake("plan folder", planPath, plans.error()));
        return ownFolder(plans->get(), entryId, earlier ? earlier->plan : "", "plan folder", planPath);
    }();
    // With `earlier` given, the task folder may be the one an earlier run made and not this
    // call's, so it is then left in place.
    if (!plan) {
        // The folder just made goes again (when it is still empty), so that the entry's retry may make it.
        if (!earlier) ::unlinkat(out.tasks.get(), entryId.c_str(), AT_REMOVEDIR);
        return base::Err(plan.error());
    }
    out.plan = std::move(*plan);
    out.identities = {heldFolderIdentity(out.task.get()), heldFolderIdentity(out.plan.get())};
    return out;
}

// Going through /proc/self/fd reaches the folder the descriptor holds, even if its path has since
// been renamed or now names another folder.
std::string heldFolderIdentity(int folder) {
    return sandbox::folder_identity("/proc/self/fd/" + std::to_string(folder));
}

// Any failure to read gives none, so a caller cannot tell a missing log from an unreadable one.
std::optional<std::string> readTaskLog(int folder, const fs::path& beneath) {
    auto bytes = base::read_regular_file_beneath(folder, beneath, kTaskStreamCap);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::string> readTaskLog(const fs::path& folder, const fs::path& beneath) {
    const base::Fd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!open.valid()) return std::nullopt;
    return readTaskLog(open.get(), beneath);
}

std::optional<std::string> readPlanLog(const fs::path& home, const std::string& entryId, std::string_view name) {
    if (!plainName(entryId)) return std::nullopt;
    // Starting at the home folder makes the plans folder and the entry's folder part of the path
    // resolved beneath the descriptor, not just the log's name.
    return readTaskLog(home, kPlans / entryId / name);
}

}  // namespace kessa::app::oversight
