#pragma once
// IpcServer: the application's control socket on the GLib main loop. It owns the socket file and
// the listener, admits peers of this user only, reads one JSON-RPC request per line and answers
// through its handler, which runs on the main thread. It never waits for a peer: replies are
// queued and written when the socket takes them. Connections outlive stop() and end when their
// peers close.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kessa/app/controller/json_rpc.hpp"
#include "kessa/ipc/connection_bounds.hpp"

namespace kessa::app::controller {

// Why start() failed; the text is what the shell logs.
class IpcError : public std::runtime_error {
public:
    enum class Kind { socketCreation, bindFailed, listenFailed, pathTooLong, folderNotPrivate };

    static IpcError socketCreation(int error);
    static IpcError bindFailed(int error);
    static IpcError listenFailed(int error);
    static IpcError pathTooLong();
    static IpcError folderNotPrivate(const std::string& path, const std::string& reason);

    Kind kind() const { return kind_; }
    int error() const { return error_; }  // errno of the failed call; 0 for the last two kinds

private:
    IpcError(Kind kind, int error, const std::string& text) : std::runtime_error(text), kind_(kind), error_(error) {}
    Kind kind_;
    int error_;
};

// The peer of one connection, as the server saw it when it accepted it.
struct IpcPeer {
    std::uint32_t pid = 0;
    bool confined = false;                  // what the server's peer check said
    std::optional<std::string> queueEntry;  // the queue task it runs in, as the check found it
};

class IpcServer {
public:
    // The response's id decides whether a reply is written: none or null writes nothing.
    using Handler = std::function<JsonRpcResponse(const JsonRpcRequest&, const IpcPeer&)>;
    // Asked once per admitted connection with the peer's pid: whether the peer is confined, and
    // the queue task it runs in.
    using PeerCheck = std::function<IpcPeer(std::uint32_t pid)>;

    // Opens nothing.
    IpcServer(std::string socketPath, Handler handler, PeerCheck peerCheck = {}, ipc::Limits limits = {});
    // Stops the server.
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Creates the private socket folder, replaces a stale socket and listens on a 0700 socket
    // at the path; logs "kessa: IPC server listening on PATH". Main thread, once. Throws
    // IpcError and leaves nothing behind.
    void start();
    // Closes the listener and removes the socket file while it is still this server's. Open
    // connections go on. Safe to call more than once.
    void stop();
    // Stops, and ends every open connection at once: replies already made are sent as far as the
    // socket takes them without waiting, and no further request is read or handled. A program
    // quitting calls it before it saves, so that nothing is answered that the save would miss.
    void stopServing();

    const std::string& socketPath() const;
    bool isRunning() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kessa::app::controller
