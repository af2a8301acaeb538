// The history of finished queue tasks, "kessa/queue_history.json": a pretty JSON array of
// records, oldest first, that the processed-tasks panel reads. Records are written off the main
// loop, one writer at a time, in the order the tasks finished.
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kessa/app/controller/app_files.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/queue_history.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::controller {

using base::json::OrderedJson;

namespace {

// Deeper than any record we write; a deeper file is damaged, not a stack to exhaust.
constexpr int kMaxNesting = 4096;

// What a record keeps of a prompt: the panel shows the start of it, and whole prompts of many
// megabytes made every rewrite of the file slower.
constexpr std::size_t kHistoryContentBytes = 64 * 1024;
// The newest records kept; older ones are dropped as new ones come.
constexpr std::size_t kHistoryRecords = 1000;

// At most `max` bytes of `text`, never cutting a UTF-8 sequence in two.
std::string utf8Head(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// Keys in this order; the optional ones only when present. The cache token counts are not kept.
OrderedJson historyRecord(const QueueEntryInfoDTO& entry) {
    OrderedJson record{{"id", entry.id},
                       {"content", utf8Head(entry.content, kHistoryContentBytes)},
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

// Appends `records` to the file, keeping the newest kHistoryRecords. On a worker.
void appendRecords(const std::filesystem::path& path, std::vector<OrderedJson> records) {
    std::optional<OrderedJson> all = readHistory(path);
    if (!all) {
        // Earlier records are never replaced by a shorter file: keep the bytes, then start over.
        auto copy = base::set_aside_damaged(path);
        if (!copy) {
            for (const OrderedJson& record : records)
                logWarning(fmt::format("queue history {} is damaged and could not be set aside ({}); "
                                    "the record of task {} is not written",
                                    path.string(), copy.error().message(), record.value("id", "")));
            return;
        }
        logWarning(fmt::format("queue history {} was damaged; its bytes are kept in {}", path.string(),
                            copy->string()));
        all = OrderedJson::array();
    }
    for (OrderedJson& record : records) all->push_back(std::move(record));
    if (all->size() > kHistoryRecords)
        all->erase(all->begin(), all->begin() + static_cast<std::ptrdiff_t>(all->size() - kHistoryRecords));
    if (auto written = base::write_file_atomic(path, base::json::pretty(*all), 0600); !written)
        logWarning(fmt::format("failed to write queue history {}: {}", path.string(),
                            written.error().message()));
}

}  // namespace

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

// Records wait here for the one worker that writes them, in the order they came.
class QueueHistoryWriter : public std::enable_shared_from_this<QueueHistoryWriter> {
public:
    void append(std::filesystem::path path, OrderedJson record) {
        std::unique_lock lock(mutex_);
        pending_.emplace_back(std::move(path), std::move(record));
        if (busy_) return;
        busy_ = true;
        lock.unlock();
        detail::runOnWorker([self = shared_from_this()] { self->drain(); });
    }

    void wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !busy_; });
    }

private:
    // Everything waiting is written in one rewrite per file, in order.
    void drain() {
        std::unique_lock lock(mutex_);
        while (!pending_.empty()) {
            auto batch = std::exchange(pending_, {});
            lock.unlock();
            for (std::size_t first = 0; first < batch.size();) {
                std::size_t end = first;
                std::vector<OrderedJson> records;
                for (; end < batch.size() && batch[end].first == batch[first].first; ++end)
                    records.push_back(std::move(batch[end].second));
                appendRecords(batch[first].first, std::move(records));
                first = end;
            }
            lock.lock();
        }
        busy_ = false;
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;
    std::vector<std::pair<std::filesystem::path, OrderedJson>> pending_;
};

void CoreBridge::appendToQueueHistory(const QueueEntryInfoDTO& entry) {
    requireMainThread(__func__);
    if (!queueHistoryWriter_) queueHistoryWriter_ = std::make_shared<QueueHistoryWriter>();
    queueHistoryWriter_->append(appFile("queue_history.json"), historyRecord(entry));
}

void CoreBridge::waitForQueueHistory() {
    requireMainThread(__func__);
    if (queueHistoryWriter_) queueHistoryWriter_->wait();
}

}  // namespace kessa::app::controller
