// The history of finished queue tasks, "kessa/queue_history.json": a pretty JSON array of
// records, oldest first, that the processed-tasks panel reads.
#include <fmt/format.h>

#include "kessa/app/controller/app_files.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::controller {

using base::json::OrderedJson;

namespace {

// Deeper than any record we write; a deeper file is damaged, not a stack to exhaust.
constexpr int kMaxNesting = 4096;

// Keys in this order; the optional ones only when present. The cache token counts are not kept.
OrderedJson historyRecord(const QueueEntryInfoDTO& entry) {
    OrderedJson record{{"id", entry.id},
                       {"content", entry.content},
                       {"status", toText(entry.status)},
                       {"createdAt", entry.createdAt},
                       {"priority", entry.priority},
                       {"inputTokens", entry.inputTokens},
                       {"outputTokens", entry.outputTokens},
                       {"costUsd", entry.estimatedCostUsd}};
    const std::pair<const char*, const std::optional<std::string>*> optional[] = {
        {"workspaceId", &entry.workspaceId}, {"startedAt", &entry.startedAt}, {"completedAt", &entry.completedAt},
        {"error", &entry.error},             {"model", &entry.model}};
    for (const auto& [key, value] : optional)
        if (*value) record[key] = **value;
    return record;
}

// The records so far, or none when the file is there but unusable: unreadable, not JSON, or not
// an array of objects.
std::optional<OrderedJson> readHistory(const std::filesystem::path& path) {
    auto bytes = base::read_regular_file(path, kMaxAppFileBytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return OrderedJson::array();
        return std::nullopt;
    }
    bool tooDeep = false;
    OrderedJson records = OrderedJson::parse(
        *bytes,
        [&](int depth, OrderedJson::parse_event_t, OrderedJson&) {
            if (depth > kMaxNesting) tooDeep = true;
            return !tooDeep;
        },
        /*allow_exceptions=*/false);
    if (tooDeep || !records.is_array()) return std::nullopt;
    for (const OrderedJson& record : records)
        if (!record.is_object()) return std::nullopt;
    return records;
}

}  // namespace

// Each append reads and rewrites the whole file: it is small next to the prompts that fill it.
void CoreBridge::appendToQueueHistory(const QueueEntryInfoDTO& entry) {
    requireMainThread(__func__);
    const std::filesystem::path path = appFile("queue_history.json");
    std::optional<OrderedJson> records = readHistory(path);
    if (!records) {
        // Earlier records are never replaced by a shorter file: keep the bytes, then start over.
        auto copy = base::set_aside_damaged(path);
        if (!copy) {
            logLine(fmt::format("queue history {} is damaged and could not be set aside ({}); "
                                "the record of task {} is not written",
                                path.string(), copy.error().message(), entry.id));
            return;
        }
        logLine(fmt::format("queue history {} was damaged; its bytes are kept in {}", path.string(),
                            copy->string()));
        records = OrderedJson::array();
    }
    records->push_back(historyRecord(entry));
    if (auto written = base::write_file_atomic(path, base::json::pretty(*records), 0600); !written)
        logLine(fmt::format("failed to write queue history {}: {}", path.string(),
                            written.error().message()));
}

}  // namespace kessa::app::controller
