#include "ipc_connection.hpp"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/ipc/line_buffer.hpp"

namespace kessa::app::controller::detail {

namespace {

using Clock = ipc::ConnectionBounds::Clock;

// Past this many bytes of replies the peer has not taken, its requests are neither read nor
// answered until it takes some.
constexpr std::size_t kMaxUnsent = 256 * 1024;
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

void IpcShared::endAll() {
    std::vector<IpcConnection*> open;
    for (const auto& [id, connection] : tracked) open.push_back(connection);
    for (IpcConnection* connection : open) connection->end();
}

void IpcShared::wantTurn(TurnTaker& taker) {
    if (taker.waiting_) return;
    taker.waiting_ = true;
    taker.share_.start = std::max(taker.share_.finish, shares_);
    waiting_.push_back(&taker);
    // Below input and drawing: requests fill the time the window leaves.
    if (!turns_.connected())
        turns_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &IpcShared::serveTurns), Glib::PRIORITY_DEFAULT_IDLE);
}

void IpcShared::leaveTurns(TurnTaker& taker) {
    if (!taker.waiting_) return;
    taker.waiting_ = false;
    std::erase(waiting_, &taker);
}

bool IpcShared::serveTurns() {
    const auto end = Clock::now() + kTurnSlice;
    const auto due = [](const TurnTaker* t) { return t->share_.start + t->share_.expected; };
    while (!waiting_.empty()) {
        TurnTaker& next = **std::min_element(
            waiting_.begin(), waiting_.end(), [&](const TurnTaker* a, const TurnTaker* b) { return due(a) < due(b); });
        shares_ = std::max(shares_, next.share_.start);
        const auto start = Clock::now();
        // It may close, or find nothing more to do, and leave the line; a connection is freed on
        // a later turn only.
        next.takeTurn();
        const auto now = Clock::now();
        next.share_.expected = now - start;
        next.share_.finish = next.share_.start + next.share_.expected;
        next.share_.start = next.share_.finish;
        if (now >= end) break;
    }
    if (!waiting_.empty()) return true;
    turns_ = sigc::connection();
    return false;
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
    linger_.disconnect();
    ::close(fd_);
    if (id_) {
        shared_->leaveTurns(*this);
        shared_->tracked.erase(*id_);
        shared_->bounds.release(*id_);
        shared_->armSweeper();
    }
    // This may run inside one of the connection's own callbacks, so it is freed on a later turn.
    Glib::signal_idle().connect_once([keep = std::move(self_)] {});
}

void IpcConnection::end() {
    flush();
    close();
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
    update();
    return true;
}

void IpcConnection::takeTurn() {
    handleNextLine();
    flush();
    update();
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
    // Looked through as it comes, so that a long line is read through once, and one longer than
    // any request ends the connection at once rather than when it ends.
    if (!buffer_.line_ready() && buffer_.next(shared_->bounds.limits().max_request_line).status ==
                                     ipc::LineBuffer::Status::TooLong) {
        closeLongLine();
        return;
    }
    shared_->closeBounded(shared_->bounds.hold(*id_, buffer_.pending(), Clock::now()));
    shared_->armSweeper();
}

void IpcConnection::closeLongLine() {
    logWarning("closing IPC connection: a request line is longer than " +
               std::to_string(shared_->bounds.limits().max_request_line) + " bytes");
    close();
}

void IpcConnection::handleNextLine() {
    if (closed_ || unsent() >= kMaxUnsent) return;
    const auto next = buffer_.next(shared_->bounds.limits().max_request_line);
    if (next.status == ipc::LineBuffer::Status::NeedMore || next.status == ipc::LineBuffer::Status::End) return;
    if (next.status == ipc::LineBuffer::Status::TooLong) {
        closeLongLine();
        return;
    }
    std::string_view line = next.line;
    // The bytes after the last line feed of a closed stream are no request.
    if (line.empty() || line.back() != '\n') return;
    line.remove_suffix(1);
    shared_->bounds.line_done(*id_, Clock::now());
    handleLine(line);
    if (closed_) return;
    shared_->closeBounded(shared_->bounds.hold(*id_, buffer_.pending(), Clock::now()));
    shared_->armSweeper();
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
    if (linesWaiting() && room)
        shared_->wantTurn(*this);
    else
        shared_->leaveTurns(*this);
}

}  // namespace kessa::app::controller::detail
