/*
 * Hands out spdlog loggers by module name, all writing through one shared fan-out sink. A logger
 * may be fetched before a sink exists: it takes the registry's current level, and install_sink
 * later attaches the sink and updates the loggers already made. One mutex guards the map and the
 * level.
 */
#include "kessa/base/log.hpp"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>

namespace kessa::base::log {
namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    spdlog::level::level_enum level = spdlog::level::off;  // nothing listens yet
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view module) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(module);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(module), r.sinks);
    logger->set_level(r.level);
    r.loggers.emplace(std::string(module), logger);
    return logger;
}

void install_sink(spdlog::sink_ptr sink, spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    sink->set_level(level);
    r.sinks->add_sink(std::move(sink));
    // The shared level only drops: after info, installing warn leaves loggers at info, and the
    // sink's own level filters the rest.
    if (level < r.level) r.level = level;
    for (auto& [name, logger] : r.loggers) logger->set_level(r.level);
}

}  // namespace kessa::base::log
