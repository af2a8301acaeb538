#pragma once
// Logging facade: every module logs under its path ("kessa_persist::store") through a named
// logger. Records are discarded until the host program installs a sink.
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace kessa::base::log {

std::shared_ptr<spdlog::logger> get(std::string_view module);

// Sends every record at or above `level`, of every module, to `sink` as well.
void install_sink(spdlog::sink_ptr sink, spdlog::level::level_enum level);

}  // namespace kessa::base::log
