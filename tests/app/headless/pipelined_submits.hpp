#pragma once
// Clients that pipeline "agent_queue.submit" requests on connections of their own, as fast as the
// server takes them, until it goes away; and the submits the audit day files recorded. Together
// they show whether a server that is told to quit mid-stream answered a request it then lost.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../ipc/raw_client.hpp"
#include "headless_fixture.hpp"

namespace headless_test {

class PipelinedSubmits {
public:
    // `clients` connections, each writing `perClient` requests at once and reading every reply.
    PipelinedSubmits(const std::string& socket, int clients, int perClient) {
        for (int c = 0; c < clients; ++c) {
            auto client = std::make_shared<ipc_testing::RawClient>(socket);
            std::string requests;
            for (int n = 0; n < perClient; ++n)
                requests += R"({"jsonrpc":"2.0","method":"agent_queue.submit","params":{"content":"task )" +
                            std::to_string(c) + "-" + std::to_string(n) + R"("},"id":)" + std::to_string(n) + "}\n";
            // Sending blocks while the server reads slower than this writes; it ends when the server
            // closes the connection.
            threads_.emplace_back([client, requests = std::move(requests)] { client->send(requests); });
            threads_.emplace_back([this, client] { readReplies(*client); });
        }
    }
    ~PipelinedSubmits() { join(); }
    PipelinedSubmits(const PipelinedSubmits&) = delete;
    PipelinedSubmits& operator=(const PipelinedSubmits&) = delete;

    std::size_t acknowledged() const { return count_; }

    // Waits for every connection to end; the ids of the entries the server said it queued.
    std::set<std::string> finish() {
        join();
        std::lock_guard lock(mutex_);
        return acked_;
    }

private:
    void readReplies(ipc_testing::RawClient& client) {
        // Ends when the server closes the connection (or goes quiet for far longer than a test runs).
        while (auto line = client.read_line(std::chrono::seconds(60))) {
            if (line->empty() || line->back() != '\n') break;  // cut off by the close: no reply
            const auto reply = kessa::base::json::Json::parse(*line, nullptr, false);
            if (!reply.is_object() || !reply.contains("result")) continue;
            std::lock_guard lock(mutex_);
            acked_.insert(reply["result"].value("entry_id", ""));
            ++count_;
        }
    }
    void join() {
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::set<std::string> acked_;
    std::atomic<std::size_t> count_{0};
};

// The entry ids of the "QueueTaskSubmitted" events in the audit day files under `home`.
inline std::set<std::string> submitsInAudit(const fs::path& home) {
    std::set<std::string> ids;
    std::error_code missing;
    if (!fs::exists(auditDir(home), missing)) return ids;
    for (const auto& line : auditLines(home))
        if (line.value("event_type", "") == "QueueTaskSubmitted")
            ids.insert(kessa::base::json::Json::parse(line.at("metadata").get<std::string>()).value("entry_id", ""));
    return ids;
}

// The acknowledged ids missing from `recorded`.
inline std::vector<std::string> lostSubmits(const std::set<std::string>& acked, const std::set<std::string>& recorded) {
    std::vector<std::string> lost;
    for (const auto& id : acked)
        if (!recorded.contains(id)) lost.push_back(id);
    return lost;
}

}  // namespace headless_test
