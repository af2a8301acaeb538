#pragma once
// WriteFaults: the files the application writes again and again as it runs (the session file,
// the audit log) that it could not write at its last try, each with the file and the reason, and
// when each was last written. Owned by CoreBridge and changed on its thread only; every change is
// signalled once it is complete.
#include <optional>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "kessa/app/controller/topic_signal.hpp"
#include "kessa/base/time.hpp"

namespace kessa::app::controller {

enum class WriteJob { session, auditLog };

struct WriteFault {
    WriteJob job;
    std::string file;
    std::string reason;
};

class WriteFaults {
public:
    const std::vector<WriteFault>& list() const { return faults_; }  // in the order they began
    const WriteFault* find(WriteJob job) const;
    // When the job last wrote its file in this run; none before that.
    std::optional<base::Timestamp> lastWritten(WriteJob job) const;
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }

    // The job's try failed: whether that begins a run of failures. A later failure of the same run
    // keeps the newest file and reason.
    bool failed(WriteJob job, std::string file, std::string reason);
    // The job's try wrote its file: the fault this ends, if it was failing.
    std::optional<WriteFault> written(WriteJob job, base::Timestamp at);

private:
    std::vector<WriteFault> faults_;
    std::optional<base::Timestamp> lastWritten_[2];
    mutable sigc::signal<void()> changed_;
};

}  // namespace kessa::app::controller
