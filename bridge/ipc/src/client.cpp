#include "client.hpp"

#include <algorithm>
#include <optional>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "kessa/base/log.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/ipc/redacted.hpp"
#include "kessa/protocol/wire.hpp"

namespace kessa::ipc::detail {
namespace {

// Replies collected past this size are written before the next request is handled.
constexpr std::size_t kFlushAt = 64 * 1024;

}  // namespace

asio::awaitable<std::error_code> write_all(Socket& socket, std::string_view bytes) {
    std::error_code ec;
    co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

asio::awaitable<void> handle_client(Socket& socket, LineReader& reader, const RpcHandler& handler,
                                    std::size_t max_line) {
    auto log = base::log::get("kessa_ipc::client");
    std::string replies;
    bool write_failed = false;
    bool stopped = false;

    for (;;) {
        if (!replies.empty() && (!reader.line_ready() || replies.size() >= kFlushAt)) {
            if (auto ec = co_await write_all(socket, replies)) {
                log->error("Failed to write RPC response: {}", ec.message());
                write_failed = true;
                break;
            }
            if (replies.capacity() > kFlushAt * 4)
                release_buffer(replies);  // a large reply is not kept for the connection's life
            else
                replies.clear();
        }

        const auto got = co_await reader.read_line(max_line);
        if (got.status == LineReader::Status::End) break;
        if (got.status == LineReader::Status::Failed) {
            stopped = got.error == asio::error::operation_aborted;
            if (!stopped) log->error("Error reading from client: {}", got.error.message());
            break;
        }
        if (got.status == LineReader::Status::TooLong) {
            log->error("Error reading from client: request line longer than {} bytes", max_line);
            break;
        }
        if (!base::is_valid_utf8(got.line)) {
            log->error("Error reading from client: stream did not contain valid UTF-8");
            break;
        }
        const std::string_view text = base::trim_unicode_whitespace(got.line);
        if (text.empty()) continue;

        protocol::RpcResponse response;
        std::optional<protocol::RpcRequest> request;
        try {
            request = protocol::decode_request(text);
        } catch (const base::json::Error& e) {
            log->warn("Failed to parse RPC request: {}", redacted(e));
            response = protocol::RpcResponse::parse_error();
        }
        if (request) {
            // The method name is the client's text: only a known one is shown, so a secret sent
            // as one never reaches a log, and nothing can forge a record or reach a terminal.
            if (log->should_log(spdlog::level::debug)) log->debug("RPC request: {}", method_for_log(request->method));
            try {
                response = handler(std::move(*request));
            } catch (const std::exception& e) {
                // The handler answers every request itself; a failure here is a fault, and the
                // connection is dropped rather than answered with a guess.
                log->error("RPC handler failed: {}", e.what());
                break;
            }
        }
        // A successful answer to a request without an id is a notification's: nothing is sent.
        if (!response.id() && !response.error()) continue;
        try {
            replies += protocol::response_line(response);
        } catch (const std::exception& e) {
            log->error("Failed to serialize RPC response: {}", e.what());
        }
    }

    // Requests read before the end are answered before the connection closes.
    if (!replies.empty() && !write_failed && !stopped) {
        if (auto ec = co_await write_all(socket, replies)) log->error("Failed to write RPC response: {}", ec.message());
    }
    release_buffer(replies);
    log->debug("Client disconnected");
}

}  // namespace kessa::ipc::detail
