#pragma once
// The request loop of one admitted connection.
#include <cstddef>
#include <string>

#include <asio/awaitable.hpp>

#include "kessa/ipc/handler.hpp"
#include "line_reader.hpp"

namespace kessa::ipc::detail {

// Reads request lines until the peer closes, a read or write fails or a line is longer than
// `max_line`, and answers each in order. Replies to requests that are already buffered are
// collected and written together.
asio::awaitable<void> handle_client(Socket& socket, LineReader& reader, const RpcHandler& handler,
                                    std::size_t max_line);

// Writes all of `bytes`; the error of the write, if any.
asio::awaitable<std::error_code> write_all(Socket& socket, std::string_view bytes);

}  // namespace kessa::ipc::detail
