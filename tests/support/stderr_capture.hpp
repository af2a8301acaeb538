#pragma once
// Standard error sent to a file while `action` runs, or while a StderrCapture lives, to read log
// lines back.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "temp_home.hpp"

namespace testing_support {

class StderrCapture {
public:
    StderrCapture() : file_(dir_.path() / "stderr") {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(file_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    TempDir dir_;
    std::filesystem::path file_;
    int saved_ = -1;
};

template <typename Action>
std::string stderrOf(Action action) {
    StderrCapture capture;
    action();
    return capture.text();
}

}  // namespace testing_support
