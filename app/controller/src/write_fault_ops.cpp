// CoreBridge's record of the files it could not write: the faults store changes, and the first
// failure of a run of them and the write after it are posted as notifications, where a person
// looks; the failures between stay quiet.
#include <fmt/format.h>

#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

namespace {

struct JobWords {
    WriteJob job;
    const char* failedTitle;
    const char* failedAfter;  // the sentence after "Cannot write FILE: REASON."
    const char* writtenTitle;
};

constexpr JobWords kWords[] = {
    {WriteJob::session, "Session not saved", "The file keeps the session as last saved; the save is tried again.",
     "Session saved again"},
    {WriteJob::auditLog, "Audit log not written", "The events are kept and written at the next try.",
     "Audit log written again"},
};

const JobWords& wordsFor(WriteJob job) {
    for (const JobWords& words : kWords)
        if (words.job == job) return words;
    return kWords[0];
}

}  // namespace

void CoreBridge::writeFailed(WriteJob job, const std::string& file, const std::string& reason) {
    requireMainThread(__func__);
    if (!writeFaults_.failed(job, file, reason)) return;
    const JobWords& words = wordsFor(job);
    postNotification("", words.failedTitle, fmt::format("Cannot write {}: {}. {}", file, reason, words.failedAfter),
                     NotifyUrgencyDTO::critical);
}

void CoreBridge::writeSucceeded(WriteJob job) {
    requireMainThread(__func__);
    const auto ended = writeFaults_.written(job, base::now_utc());
    if (!ended) return;
    postNotification("", wordsFor(job).writtenTitle, fmt::format("{} is written again.", ended->file),
                     NotifyUrgencyDTO::normal);
}

}  // namespace kessa::app::controller
