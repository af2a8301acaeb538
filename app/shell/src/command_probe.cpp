#include "kessa/app/shell/command_probe.hpp"

#include <unistd.h>

#include "kessa/base/process.hpp"

namespace kessa::app::shell {

std::optional<std::filesystem::path> probeCommand(const std::vector<std::filesystem::path>& folders,
                                                  const std::string& name, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds perFolder) {
    for (const auto& folder : folders) {
        const std::filesystem::path path = folder / name;
        if (::access(path.c_str(), X_OK) != 0) continue;
        std::vector<std::string> argv{path.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        base::ProcessOptions options;
        options.timeout = perFolder;
        options.max_output = 64 * 1024;  // the output is not used
        auto ran = base::run_process(argv, options);
        if (ran.ok() && ran.value().success()) return path;
    }
    return std::nullopt;
}

}  // namespace kessa::app::shell
