/*
 * Passes spdlog records on to the controller's own log line writer, one line for each record.
 * Installing the sink happens once per process, and later calls do nothing.
 */
#include "kessa/app/controller/log_sink.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/log.hpp"

namespace kessa::app::controller {
namespace {

LogLevel levelOf(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return LogLevel::debug;
    case spdlog::level::info: return LogLevel::info;
    // Warning, error and critical all land here, as the controller has no level above warning.
    default: return LogLevel::warning;
    }
}

class LogLineSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        // A record spread over several lines would read as several records.
        std::string text(message.payload.data(), message.payload.size());
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        logAt(levelOf(message.level), text);
    }
    // Nothing to flush: logAt writes straight to standard error without buffering.
    void flush_() override {}
};

}  // namespace

void installLogLineSink() {
    static std::once_flag once;
    std::call_once(once, [] { base::log::install_sink(std::make_shared<LogLineSink>(), spdlog::level::info); });
}

}  // namespace kessa::app::controller
