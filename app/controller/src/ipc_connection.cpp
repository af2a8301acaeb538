#include "ipc_connection.hpp"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/ipc/line_buffer.hpp"

namespace kessa::app::controller::detail {

namespace {

using Clock = ipc::ConnectionBounds::Clock;

// Past this many bytes of replies the peer has not taken, its requests are not read.
constexpr std::size_t kMaxUnsent = 1024 * 1024;
// Lines of one connection handled per wake-up, so that one busy peer cannot starve the loop.
constexpr int kLinesPerWake = 64;
// A refused peer may still send this much, for this long, before the connection closes.
constexpr std::size_t kRefusalDrain = 64 * 1024;
constexpr unsigned kRefusalLingerMs = 1000;
// A reply buffer this large is freed rather than kept for the connection's life.
constexpr std::size_t kKeepReplyCapacity = 256 * 1024;

using Io = Glib::IOCondition;

bool has(Io condition, Io flags) { return (condition & flags) != Io{}; }

}  // namespace

void IpcShared::closeBounded(const std::vector<ipc::ConnectionBounds::Close>& closes) {
    for (const auto& close : closes) {
        auto it = tracked.find(close.id);
        if (it == tracked.end()) continue;
        // Idle connections closed or making room are routine and left out of the log.
        if (close.reason == ipc::CloseReason::OverBudget)
            logWarning("closing IPC connection: unfinished requests exceed " +
                       std::to_string(bounds.limits().unfinished_budget) + " bytes across connections");
        else if (close.reason == ipc::CloseReason::Overdue)
            logWarning("closing IPC connection: a request line stayed unfinished for " +
                       std::to_string(bounds.limits().unfinished_timeout.count()) + " ms");
        it->second->close();
    }
}

void IpcShared::armSweeper() {
    const auto due = bounds.next_deadline();
    if (!due) {
        sweeper.disconnect();
        sweeperDue.reset();
        return;
    }
    if (sweeper.connected() && sweeperDue && *sweeperDue <= *due) return;
    sweeper.disconnect();
    sweeperDue = due;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    sweeper = Glib::signal_timeout().connect(
        [this] {
            // Forgotten before anything runs, so that re-arming below leaves this source alone.
            sweeper = sigc::connection();
            sweeperDue.reset();
            closeBounded(bounds.take_overdue(Clock::now()));
            armSweeper();
            return false;
        },
        static_cast<unsigned>(std::max<std::int64_t>(0, wait.count())));
}

void IpcConnection::serve(const std::shared_ptr<IpcShared>& shared, int fd, IpcPeer peer,
                          ipc::ConnectionBounds::Id id) {
    std::shared_ptr<IpcConnection> c(new IpcConnection(shared, fd, peer, id));
    c->self_ = c;
    shared->tracked.emplace(id, c.get());
    c->update();
}

void IpcConnection::refuse(int fd, const std::string& line) {
    std::shared_ptr<IpcConnection> c(new IpcConnection(nullptr, fd, IpcPeer{}, std::nullopt));
    c->self_ = c;
    // The line is far smaller than a socket buffer: one send takes it or the peer is gone.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        c->close();
        return;
    }
    ::shutdown(fd, SHUT_WR);
    IpcConnection* raw = c.get();
    c->watching_ = Io::IO_IN;
    c->io_ = Glib::signal_io().connect([raw](Io) { raw->discardInput(); return true; }, fd, Io::IO_IN);
    c->linger_ = Glib::signal_timeout().connect([raw] { raw->close(); return false; }, kRefusalLingerMs);
}

void IpcConnection::discardInput() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0) discarded_ += static_cast<std::size_t>(n);
    if (n <= 0 || discarded_ >= kRefusalDrain) close();
}

void IpcConnection::close() {
    if (closed_) return;
    closed_ = true;
    io_.disconnect();
    idle_.disconnect();
    linger_.disconnect();
    ::close(fd_);
    if (id_) {
        shared_->tracked.erase(*id_);
        shared_->bounds.release(*id_);
        shared_->armSweeper();
    }
    // This may run inside one of the connection's own callbacks, so it is freed on a later turn.
    Glib::signal_idle().connect_once([keep = std::move(self_)] {});
}

bool IpcConnection::linesWaiting() const { return buffer_.line_ready(); }

bool IpcConnection::onIo(Glib::IOCondition condition) {
    if (closed_) return false;
    if (has(condition, Io::IO_OUT)) flush();
    if (!closed_ && has(watching_, Io::IO_IN) && has(condition, Io::IO_IN | Io::IO_HUP | Io::IO_ERR)) readOnce();
    if (!closed_ && !has(watching_, Io::IO_IN) && has(condition, Io::IO_HUP | Io::IO_ERR) && unsent() == 0) {
        // Hung up while nothing is read or written: nothing more will come of it.
        close();
    }
    handleLines();
    flush();
    update();
    return true;
}

bool IpcConnection::onIdle() {
    inIdle_ = true;
    handleLines();
    flush();
    update();
    inIdle_ = false;
    const bool again = !closed_ && linesWaiting() && unsent() < kMaxUnsent;
    if (!again) idle_ = sigc::connection();
    return again;
}

void IpcConnection::readOnce() {
    const std::span<char> room = buffer_.space();
    const ssize_t n = ::recv(fd_, room.data(), room.size(), 0);
    if (n > 0) {
        buffer_.commit(static_cast<std::size_t>(n));
    } else if (n == 0) {
        buffer_.mark_end();
        peerEnded_ = true;
    } else if (errno == EAGAIN || errno == EINTR) {
        return;
    } else {
        close();
        return;
    }
    shared_->closeBounded(shared_->bounds.hold(*id_, buffer_.pending(), Clock::now()));
    shared_->armSweeper();
}

void IpcConnection::handleLines() {
    if (closed_) return;
    bool handed = false;
    for (int i = 0; i < kLinesPerWake && !closed_ && unsent() < kMaxUnsent; ++i) {
        const auto next = buffer_.next(shared_->bounds.limits().max_request_line);
        if (next.status == ipc::LineBuffer::Status::NeedMore || next.status == ipc::LineBuffer::Status::End) break;
        if (next.status == ipc::LineBuffer::Status::TooLong) {
            logWarning("closing IPC connection: a request line is longer than " +
                       std::to_string(shared_->bounds.limits().max_request_line) + " bytes");
            close();
            return;
        }
        std::string_view line = next.line;
        // The bytes after the last line feed of a closed stream are no request.
        if (line.empty() || line.back() != '\n') continue;
        line.remove_suffix(1);
        handed = true;
        shared_->bounds.line_done(*id_, Clock::now());
        handleLine(line);
    }
    if (handed && !closed_) {
        shared_->closeBounded(shared_->bounds.hold(*id_, buffer_.pending(), Clock::now()));
        shared_->armSweeper();
    }
}

void IpcConnection::handleLine(std::string_view line) {
    const RequestLine read = readRequestLine(line);
    JsonRpcResponse response;
    if (std::holds_alternative<DroppedLine>(read)) return;
    if (const auto* unreadable = std::get_if<UnreadableLine>(&read)) {
        logInfo("IPC parse error: " + unreadable->reason);
        response = JsonRpcResponse::parseError();
    } else {
        const auto& request = std::get<JsonRpcRequest>(read);
        try {
            response = shared_->handler(request, peer_);
        } catch (const std::exception& e) {
            // The handler answers every request itself; this is a fault, reported to the peer
            // rather than left without an answer.
            logWarning(std::string("IPC request failed: ") + e.what());
            response = JsonRpcResponse::failure(request.id, kInternalError, e.what());
        }
        if (!response.id || response.id->isNull()) return;  // a notification: carried out, not answered
    }
    try {
        out_ += encodeResponse(response);
        out_ += '\n';
    } catch (const std::exception& e) {
        logWarning(std::string("IPC reply could not be encoded: ") + e.what());
    }
}

void IpcConnection::flush() {
    while (!closed_ && sent_ < out_.size()) {
        const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            close();  // the peer is gone: nothing it sent can be answered any more
            return;
        }
    }
    if (out_.capacity() > kKeepReplyCapacity)
        ipc::release_buffer(out_);
    else
        out_.clear();
    sent_ = 0;
}

void IpcConnection::update() {
    if (closed_) return;
    if (peerEnded_ && !linesWaiting() && unsent() == 0) {
        close();
        return;
    }
    const bool room = unsent() < kMaxUnsent;
    Io want{};
    if (!peerEnded_ && !linesWaiting() && room) want |= Io::IO_IN;
    if (unsent() > 0) want |= Io::IO_OUT;
    if (want != watching_) {
        io_.disconnect();
        watching_ = want;
        if (want != Io{})
            io_ = Glib::signal_io().connect(sigc::mem_fun(*this, &IpcConnection::onIo), fd_, want);
    }
    if (linesWaiting() && room && !inIdle_ && !idle_.connected())
        idle_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &IpcConnection::onIdle), Glib::PRIORITY_DEFAULT);
}

}  // namespace kessa::app::controller::detail
