#pragma once
// What the journal benchmarks share: byte sizes on the command line, the peak memory figure and
// the folder they write to.
#include <malloc.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kessa/base/paths.hpp"

namespace usage_bench {

// "512K", "64M", "1G" (either case) or a plain count of bytes; none when the text is none of these.
inline std::optional<std::uint64_t> parse_size(const std::string& text) {
    std::size_t used = 0;
    std::uint64_t n = 0;
    try {
        n = std::stoull(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string unit = text.substr(used);
    if (unit == "K" || unit == "k") return n << 10;
    if (unit == "M" || unit == "m") return n << 20;
    if (unit == "G" || unit == "g") return n << 30;
    if (!unit.empty()) return std::nullopt;
    return n;
}

// A benchmark's command line: a refused argument prints the program's usage line and exits 2.
struct Usage {
    const char* program;
    const char* options;

    [[noreturn]] void fail(const std::string& message) const {
        std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program, message.c_str(), program, options);
        std::exit(2);
    }
    std::uint64_t size(const std::string& text) const {
        const auto n = parse_size(text);
        if (!n) fail("bad size " + text);
        return *n;
    }
};

// The process's peak resident memory (VmHWM) in KiB. Not getrusage: its maximum carries over what
// the parent had when it started this process.
inline long status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}
inline long peak_rss_kib() { return status_kib("VmHWM:"); }

// Hands freed memory back to the system and starts the peak over from the memory in use then,
// which it returns in KiB: what earlier buffers took no longer counts, and what comes next cannot
// hide in their freed pages.
inline long reset_peak_rss_kib() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS:");
}

// The folder a benchmark writes its files to: the one given on the command line, kept afterwards,
// or a new one in the temporary folder, removed afterwards.
class WorkFolder {
public:
    // `prefix` names a new folder ("kessa-usage-bench"); ok() is false when none could be made.
    WorkFolder(const std::optional<std::filesystem::path>& given, const std::string& prefix) : keep_(given.has_value()) {
        if (given) {
            path_ = *given;
            return;
        }
        std::string pattern = (kessa::base::paths::temp_dir() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ec;
        if (!keep_ && !path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool keep_;
};

}  // namespace usage_bench
