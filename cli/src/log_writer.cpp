/*
 * Turns SPDLOG_LEVEL into a filter by module and puts it in front of a standard output sink. The
 * text is split into a fallback level and a list of module prefixes, and the sink looks up the
 * level for each record by its logger's name. The lowest level in the filter is handed over with
 * the sink, so that a threshold set from it does not hold back records a more talkative module
 * wants.
 */
#include "log_writer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "kessa/base/log.hpp"
#include "kessa/base/utf8.hpp"
#include "output.hpp"

namespace kessa::cli {
namespace {

// Ignores case, so "WARN" and "Warning" both give warn. An unknown name gives no level, which is
// not the same as "off".
std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
    std::string lower;
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> kNames[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},      {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn},     {"error", spdlog::level::err},
        {"err", spdlog::level::err},     {"critical", spdlog::level::critical}, {"off", spdlog::level::off},
    };
    for (const auto& [text, level] : kNames)
        if (text == lower) return level;
    return std::nullopt;
}

// Passes a record on only when its module's level allows it.
class FilteringSink : public spdlog::sinks::sink {
public:
    // The filter does not change after this, so log reads it without a lock; the inner sink does
    // its own locking.
    FilteringSink(LevelFilter filter, spdlog::sink_ptr inner) : filter_(std::move(filter)), inner_(std::move(inner)) {}
    void log(const spdlog::details::log_msg& msg) override {
        // "off" ranks above critical, so a module set to it passes no ordinary record.
        if (msg.level >= filter_.level_for(std::string_view(msg.logger_name.data(), msg.logger_name.size())))
            inner_->log(msg);
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    LevelFilter filter_;
    spdlog::sink_ptr inner_;
};

}  // namespace

spdlog::level::level_enum LevelFilter::level_for(std::string_view module) const {
    std::size_t best = 0;
    spdlog::level::level_enum level = fallback;
    for (const auto& [prefix, l] : modules) {
        // The "::" test keeps prefixes to whole names: "kessa_core" matches "kessa_core::rpc" but
        // not "kessa_core2".
        bool matches = module == prefix ||
                       (module.size() > prefix.size() && module.substr(0, prefix.size()) == prefix &&
                        module.substr(prefix.size(), 2) == "::");
        // With >=, the later of two equal prefixes wins: "a=debug,a=info" gives info for a.
        if (matches && prefix.size() >= best) {
            best = prefix.size();
            level = l;
        }
    }
    return level;
}

// Lower values are more verbose: "off,kessa_core=debug" gives debug.
spdlog::level::level_enum LevelFilter::lowest() const {
    auto level = fallback;
    for (const auto& [prefix, l] : modules) level = std::min(level, l);
    return level;
}

// For "kessa_core=debug,info" the first pass adds a module entry and the second sets the fallback
// to info. A later bare level replaces an earlier one.
LevelFilter parse_level_filter(std::string_view spec, std::vector<std::string>& problems) {
    LevelFilter filter;
    while (!spec.empty()) {
        auto comma = spec.find(',');
        // Spaces are trimmed around an entry but not around its "=", so "a= debug" is reported as
        // an unknown level.
        std::string_view entry = base::trim_ascii_whitespace(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        // Stray commas, as in "warn,,", are passed over without a report.
        if (entry.empty()) continue;
        auto equals = entry.find('=');
        std::string_view module = equals == std::string_view::npos ? std::string_view{} : entry.substr(0, equals);
        std::string_view name = equals == std::string_view::npos ? entry : entry.substr(equals + 1);
        auto level = level_named(name);
        // The level is checked first, so "=loud" is reported for its level and "=debug" for its
        // missing module.
        if (!level) {
            problems.push_back(fmt::format("ignoring SPDLOG_LEVEL entry \"{}\": unknown level \"{}\"", entry, name));
        } else if (equals != std::string_view::npos && module.empty()) {
            problems.push_back(fmt::format("ignoring SPDLOG_LEVEL entry \"{}\": no module before \"=\"", entry));
        } else if (module.empty()) {
            filter.fallback = *level;
        } else {
            filter.modules.emplace_back(std::string(module), *level);
        }
    }
    return filter;
}

void install_log_writer() {
    const char* spec = std::getenv("SPDLOG_LEVEL");
    std::vector<std::string> problems;
    LevelFilter filter = parse_level_filter(spec ? spec : "", problems);
    for (const auto& p : problems) write_stderr(fmt::format("kessa: {}\n", p));
    // Off everywhere means no sink is installed; one module with a real level is enough to go on.
    if (filter.lowest() == spdlog::level::off) return;
    base::log::install_sink(std::make_shared<FilteringSink>(filter, std::make_shared<spdlog::sinks::stdout_sink_mt>()),
                            filter.lowest());
}

}  // namespace kessa::cli
