#pragma once
// Looking at the files the controller keeps under "kessa" in the test's HOME.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kessa/base/file.hpp"

namespace controller_test {

// TempHome unsets XDG_CONFIG_HOME, so the application folder is "~/.config".
inline std::filesystem::path kessaFolder() {
    return std::filesystem::path(std::getenv("HOME")) / ".config" / "kessa";
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The names in the folder, sorted.
inline std::vector<std::string> folderNames(const std::filesystem::path& folder = kessaFolder()) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The copies kept of damaged `name`s ("{name}.damaged-{stamp}[-n]").
inline std::vector<std::filesystem::path> damagedCopies(const std::string& name) {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : folderNames())
        if (entry.rfind(name + ".damaged-", 0) == 0) copies.push_back(kessaFolder() / entry);
    return copies;
}

// Holds every atomic write just before its rename until release(), counting them: whatever the
// main thread does meanwhile, it did while a write was still in flight.
class HeldWrites {
public:
    HeldWrites()
        : hook_([state = state_](const std::filesystem::path&, const std::filesystem::path&) {
              std::unique_lock lock(state->mutex);
              ++state->held;
              state->changed.notify_all();
              state->changed.wait(lock, [&] { return state->released; });
              return std::error_code{};
          }) {}
    ~HeldWrites() { release(); }
    // Waits until `count` writes in all have reached the hook.
    void waitUntilHeld(int count) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->held >= count; });
    }
    int held() {
        std::lock_guard lock(state_->mutex);
        return state_->held;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    kessa::base::BeforeReplaceHook hook_;
};

}  // namespace controller_test
