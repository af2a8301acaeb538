#pragma once
// The application's debug and info log lines written while a VerboseLogs lives, as the programs'
// --verbose has them: for tests that read those lines back.
#include "kessa/app/controller/log_line.hpp"

namespace testing_support {

class VerboseLogs {
public:
    VerboseLogs() { kessa::app::controller::setVerboseLogging(true); }
    ~VerboseLogs() { kessa::app::controller::setVerboseLogging(false); }
    VerboseLogs(const VerboseLogs&) = delete;
    VerboseLogs& operator=(const VerboseLogs&) = delete;
};

}  // namespace testing_support
