#include "kessa/app/controller/ipc_server.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>

#include <sys/socket.h>
#include <unistd.h>

#include "ipc_connection.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/ipc/auth.hpp"
#include "kessa/ipc/line_buffer.hpp"
#include "kessa/ipc/socket_file.hpp"

namespace kessa::app::controller {

IpcError IpcError::socketCreation(int error) {
    return IpcError(Kind::socketCreation, error, "Failed to create socket: errno " + std::to_string(error));
}
IpcError IpcError::bindFailed(int error) {
    return IpcError(Kind::bindFailed, error, "Failed to bind socket: errno " + std::to_string(error));
}
IpcError IpcError::listenFailed(int error) {
    return IpcError(Kind::listenFailed, error, "Failed to listen on socket: errno " + std::to_string(error));
}
IpcError IpcError::pathTooLong() { return IpcError(Kind::pathTooLong, 0, "Socket path is too long for sockaddr_un"); }
IpcError IpcError::folderNotPrivate(const std::string& path, const std::string& reason) {
    return IpcError(Kind::folderNotPrivate, 0, "Socket folder is not private: " + path + ": " + reason);
}

namespace {

using Step = ipc::SocketFileError::Step;

constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kLastBackoff{1000};

// Every failed step in the folder, the old socket or the bind is reported as the bind, the one
// case a caller knows for it; a path taken by a live server or another file carries EADDRINUSE.
IpcError toIpcError(const ipc::SocketFileError& e) {
    switch (e.step) {
        case Step::FolderNotPrivate: return IpcError::folderNotPrivate(e.path, e.reason);
        case Step::PathTooLong: return IpcError::pathTooLong();
        case Step::CreateSocket: return IpcError::socketCreation(e.error);
        case Step::Listen: return IpcError::listenFailed(e.error);
        default: return IpcError::bindFailed(e.error);
    }
}

std::optional<ipc::PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
    return ipc::PeerCredentials{static_cast<std::uint32_t>(cred.pid), static_cast<std::uint32_t>(cred.uid)};
}

}  // namespace

// The listener takes its turns beside the connections': accepting a peer and checking it run in
// the same few milliseconds of a loop turn as the requests, so that a burst of new peers holds
// the loop no longer than requests may. Peers left over wait in the listen queue.
struct IpcServer::Impl final : detail::TurnTaker {
    Impl(std::string path, Handler handler, PeerCheck peerCheck, ipc::Limits limits)
        : path(std::move(path)),
          shared(std::make_shared<detail::IpcShared>(std::move(handler), std::move(peerCheck), limits)) {}

    bool onAcceptable(Glib::IOCondition);
    // Accepts and checks one peer.
    void takeTurn() override;
    void accepted(int fd);
    void watchListener();

    const std::string path;
    std::shared_ptr<detail::IpcShared> shared;  // outlives the server while connections use it
    int listenFd = -1;
    ipc::FileId file;
    bool running = false;
    std::uint32_t uid = static_cast<std::uint32_t>(::geteuid());
    // The users refused so far, each warned about once: a peer that keeps trying is no news.
    std::set<std::optional<std::uint32_t>> refusedUsers;
    std::chrono::milliseconds backoff = kFirstBackoff;
    sigc::connection acceptWatch, backoffTimer;
};

void IpcServer::Impl::watchListener() {
    acceptWatch = Glib::signal_io().connect(sigc::mem_fun(*this, &Impl::onAcceptable), listenFd, Glib::IOCondition::IO_IN);
}

bool IpcServer::Impl::onAcceptable(Glib::IOCondition) {
    // Watched again once the queue is empty.
    acceptWatch = sigc::connection();
    if (running) shared->wantTurn(*this);
    return false;
}

void IpcServer::Impl::takeTurn() {
    if (!running) {
        shared->leaveTurns(*this);
        return;
    }
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        backoff = kFirstBackoff;
        accepted(fd);
        return;
    }
    if (errno == EINTR || errno == ECONNABORTED) return;
    shared->leaveTurns(*this);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        watchListener();
        return;
    }
    logWarning("IPC accept error: " + std::to_string(errno));
    // Running out of descriptors fails at once while the peer waits in the queue; pausing
    // keeps the loop from spinning on it.
    backoffTimer = Glib::signal_timeout().connect(
        [this] {
            backoffTimer = sigc::connection();
            watchListener();
            return false;
        },
        static_cast<unsigned>(backoff.count()));
    backoff = std::min(backoff * 2, kLastBackoff);
}

void IpcServer::Impl::accepted(int fd) {
    const auto peer = peerCredentials(fd);
    if (auto user = ipc::verify_peer_user(peer, uid); !user) {
        const bool first = refusedUsers.insert(peer ? std::optional(peer->uid) : std::nullopt).second;
        logAt(first ? LogLevel::warning : LogLevel::info, "IPC connection refused: " + user.error().text());
        detail::IpcConnection::refuse(fd, ipc::refusal_line(user.error()));
        return;
    }
    // At the cap the longest-idle connection makes room: idle peers cannot lock everyone out.
    if (auto evicted = shared->bounds.evict_for_new()) shared->closeBounded({*evicted});
    const auto id = shared->bounds.admit();
    if (!id) {
        if (auto refused = shared->bounds.refusal_to_log())
            logWarning("IPC connection refused: " + std::to_string(shared->bounds.open()) +
                    " connections are open" + ipc::refusals_suffix(*refused));
        detail::IpcConnection::refuse(fd, ipc::busy_line());
        return;
    }
    IpcPeer standing = shared->peerCheck ? shared->peerCheck(peer->pid) : IpcPeer{};
    standing.pid = peer->pid;
    detail::IpcConnection::serve(shared, fd, std::move(standing), *id);
    shared->armSweeper();  // its idle time has begun
}

IpcServer::IpcServer(std::string socketPath, Handler handler, PeerCheck peerCheck, ipc::Limits limits)
    : impl_(std::make_unique<Impl>(std::move(socketPath), std::move(handler), std::move(peerCheck), limits)) {}

IpcServer::~IpcServer() { stop(); }

void IpcServer::start() {
    Impl& s = *impl_;
    if (s.running || s.listenFd >= 0) return;
    ipc::map_large_blocks();
    const std::filesystem::path path(s.path);
    if (auto folder = ipc::prepare_private_folder(path.parent_path()); !folder) throw toIpcError(folder.error());
    if (auto cleared = ipc::clear_stale_socket(path); !cleared) throw toIpcError(cleared.error());
    auto listener = ipc::bind_listener(path);
    if (!listener) throw toIpcError(listener.error());
    s.listenFd = listener->fd;
    s.file = listener->file;
    s.running = true;
    logInfo("IPC server listening on " + s.path);
    s.watchListener();
}

void IpcServer::stop() {
    Impl& s = *impl_;
    s.running = false;
    s.shared->leaveTurns(s);
    s.acceptWatch.disconnect();
    s.backoffTimer.disconnect();
    if (s.listenFd < 0) return;
    ::close(s.listenFd);
    s.listenFd = -1;
    ipc::remove_if_same(s.path, s.file);
}

void IpcServer::stopServing() {
    stop();
    impl_->shared->endAll();
}

const std::string& IpcServer::socketPath() const { return impl_->path; }

bool IpcServer::isRunning() const { return impl_->running; }

}  // namespace kessa::app::controller
