#pragma once
// IpcServer: the control-socket server. It binds a Unix-domain stream socket in a private folder,
// admits each connection under an AccessMode, and answers request lines, one JSON-RPC message per
// line, with an RpcHandler, on one thread of its own until it is stopped. What it holds for its
// peers is bounded by Limits.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "kessa/ipc/auth.hpp"
#include "kessa/ipc/connection_bounds.hpp"
#include "kessa/ipc/handler.hpp"

namespace kessa::ipc {

// A server could not be set up; the text says what and why.
class IpcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerOptions {
    // A token-mode connection that sends no token line in this time is dropped.
    std::chrono::milliseconds token_timeout{std::chrono::seconds(10)};
    std::size_t max_token_line = 4096;                 // bytes before the line feed
    Limits limits;  // connections, request lines and what they hold
};

class IpcServer {
public:
    // Creates the socket's folder (0700, with any missing parents) and checks that it is a real
    // folder of this user that nobody else may write to; removes a socket file that nothing
    // answers on (a live server, or anything that is not a socket, makes the start fail); and
    // puts a listening socket of mode 0700 at `path`. Nothing is served until run(). Throws
    // IpcError, leaving nothing behind.
    IpcServer(std::filesystem::path path, AccessMode mode, RpcHandler handler, ServerOptions options = {});
    // Stops the server.
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Starts the server thread; connections made since the constructor are then served.
    void run();
    // Closes the listener and every connection, waits for the server thread and removes the
    // socket file when it is still this server's. Safe to call more than once.
    void stop();

    const std::filesystem::path& path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kessa::ipc
