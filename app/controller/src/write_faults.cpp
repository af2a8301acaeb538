// The files the application could not write at its last try.
#include "kessa/app/controller/write_faults.hpp"

#include <algorithm>

namespace kessa::app::controller {

namespace {

std::size_t slot(WriteJob job) { return job == WriteJob::session ? 0 : 1; }

// The job's fault in `faults`, or their end.
template <class Faults>
auto faultOf(Faults& faults, WriteJob job) {
    return std::find_if(faults.begin(), faults.end(), [job](const WriteFault& f) { return f.job == job; });
}

}  // namespace

// The pointer refers into `faults_`, so it must not be kept past a `written` that erases the
// fault.
const WriteFault* WriteFaults::find(WriteJob job) const {
    auto it = faultOf(faults_, job);
    return it == faults_.end() ? nullptr : &*it;
}

std::optional<base::Timestamp> WriteFaults::lastWritten(WriteJob job) const { return lastWritten_[slot(job)]; }

// True only for the failure that starts a run. A later one with another file or reason updates the
// fault and signals, yet returns false; an identical one does neither.
bool WriteFaults::failed(WriteJob job, std::string file, std::string reason) {
    auto it = faultOf(faults_, job);
    const bool first = it == faults_.end();
    if (!first && it->file == file && it->reason == reason) return false;
    if (first)
        faults_.push_back(WriteFault{job, std::move(file), std::move(reason)});
    else
        it->file = std::move(file), it->reason = std::move(reason);
    changed_.emit();
    return first;
}

std::optional<WriteFault> WriteFaults::written(WriteJob job, base::Timestamp at) {
    // The time is kept for every successful write, though `changed_` fires only when a fault ends.
    lastWritten_[slot(job)] = at;
    auto it = faultOf(faults_, job);
    if (it == faults_.end()) return std::nullopt;
    // Moved out first, since erasing destroys the element the caller is to receive.
    WriteFault ended = std::move(*it);
    faults_.erase(it);
    changed_.emit();
    return ended;
}

}  // namespace kessa::app::controller
