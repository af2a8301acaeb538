/*
 * Runs an RPC server on a Unix domain socket, with one background thread driving coroutines. The
 * constructor checks its arguments and binds the socket, run() starts an accept loop and a
 * sweeper, and stop() closes everything, joins the thread and removes the socket file. An accepted
 * connection passes a peer user check, then the connection cap, then the open, ancestry or token
 * check, before its requests are served. Once the thread runs, the socket tables and the bounds
 * are used there without a lock, so another thread must post its work to the context.
 */
#include "kessa/ipc/server.hpp"

#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/log.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/ipc/socket_file.hpp"
#include "line_reader.hpp"

namespace kessa::ipc {
namespace fs = std::filesystem;
using detail::LineReader;
using detail::Socket;

namespace {

// Waits between failed accepts double from this value to the next one: 10, 20, 40 and so on to 640
// ms, then 1000 ms, because 1280 is cut to the cap.
constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kLastBackoff{1000};
constexpr std::chrono::milliseconds kRefusalLinger{1000};
// The bound is tested before each read, so the last chunk may pass it: with 65535 bytes counted,
// one more read of up to 4096 brings the total to at most 69631.
constexpr std::size_t kRefusalDrain = 64 * 1024;

// "Some(42)" or "None", as the records that print an optional process id write it.
std::string optional_pid(PeerPid pid) { return pid ? fmt::format("Some({})", *pid) : "None"; }

// The kernel records these credentials when the peer connects, so they do not depend on anything
// the peer sends. A failed query gives nullopt, which serve() hands on to verify_peer_user.
std::optional<PeerCredentials> get_peer_pid(Socket& socket, spdlog::logger& log) {
    ucred cred{};
    socklen_t size = sizeof(cred);
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        log.warn("Failed to get peer PID: {}", std::strerror(errno));
        return std::nullopt;
    }
    log.trace("Peer PID={}", cred.pid);
    return PeerCredentials{static_cast<std::uint32_t>(cred.pid), static_cast<std::uint32_t>(cred.uid)};
}

// The connection is closed on exec from the start: a child that another thread of the process
// starts meanwhile must not keep it open.
std::error_code accept_into(asio::local::stream_protocol::acceptor& acceptor, Socket& socket) {
    // The listener is non-blocking, so an empty queue gives would_block here instead of stalling
    // the one thread that serves everybody.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return {errno, std::system_category()};
    std::error_code ec;
    socket.assign(asio::local::stream_protocol(), fd, ec);
    // The socket did not take the descriptor, so nothing else would close it.
    if (ec) ::close(fd);
    return ec;
}

// Reads and drops what a refused peer still sends, up to a bound.
asio::awaitable<void> discard_input(Socket& socket) {
    char chunk[4096];
    for (std::size_t total = 0; total < kRefusalDrain;) {
        std::error_code ec;
        // An error, end of stream included, lands in ec and ends the coroutine normally. If it
        // were thrown, the || in send_refusal() would count it as a failure and go on waiting for
        // the timer.
        total += co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

// Writes the one line a refused peer gets, then lets the peer finish what it is sending before
// the connection closes: a client writes its request before it reads, and on a connection that
// is already closed it would meet a broken pipe instead of the reason. The wait is bounded.
asio::awaitable<void> send_refusal(Socket& socket, std::string line) {
    using namespace asio::experimental::awaitable_operators;
    if (co_await detail::write_all(socket, line)) co_return;  // the peer is gone already
    std::error_code ignored;
    // Only the sending side is shut: the peer sees the stream end right after the line, while its
    // own input can still be read.
    socket.shutdown(Socket::shutdown_send, ignored);
    asio::steady_timer timer(socket.get_executor(), kRefusalLinger);
    // The first to finish cancels the other, so this ends when the peer closes, when the drain
    // bound is reached or after one second.
    co_await (discard_input(socket) || timer.async_wait(asio::use_awaitable));
}

asio::awaitable<void> reject_client(Socket& socket, const AuthError& refusal) {
    co_await send_refusal(socket, refusal_line(refusal));
}

[[noreturn]] void fail(const SocketFileError& error) { throw IpcError(error.text()); }

}  // namespace

// The order of the members matters: bounds is built from options, while the acceptor and both
// timers are built on context and have to be destroyed before it.
struct IpcServer::Impl {
    Impl(fs::path path, AccessMode mode, RpcHandler handler, ServerOptions options)
        : path(std::move(path)), mode(std::move(mode)), handler(std::move(handler)), options(options) {}

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> sweep_loop();
    asio::awaitable<void> serve(Socket socket, std::optional<PeerCredentials> peer);
    asio::awaitable<void> handle_client_with_token_auth(Socket& socket, PeerPid pid, LineReader::Watcher& watcher);
    asio::awaitable<void> handle_client(Socket& socket, LineReader& reader) {
        co_await detail::handle_client(socket, reader, handler, options.limits.max_request_line);
    }
    void close_all();
    void close_bounded(const std::vector<ConnectionBounds::Close>& closes);
    // Something just begun (a line, an idle time) may be due before anything the sweeper waits for.
    void rearm_sweeper() {
        // Moving the expiry cancels the wait in sweep_loop(), which wakes and works out the next
        // deadline anew. With the sweeper set 24 hours ahead and a line due in 5 seconds, the
        // expiry moves to those 5 seconds; a deadline later than the expiry leaves the timer
        // alone.
        if (auto due = bounds.next_deadline(); due && *due < sweeper.expiry()) sweeper.expires_at(*due);
    }
    void on_task_end(std::exception_ptr failure);

    // Keeps a connection's socket where close_all() finds it, for as long as it is served.
    class Registration {
    public:
        // Keeps a raw pointer, so it must not outlive the socket. In serve() it is a local and the
        // socket a parameter of the same coroutine, which is destroyed after the locals.
        Registration(Impl& server, Socket& socket) : server_(server), socket_(&socket) {
            server_.connections.insert(socket_);
        }
        ~Registration() { server_.connections.erase(socket_); }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        Impl& server_;
        Socket* socket_;
    };

    // An admitted connection under the bounds: what its reader holds is counted, and the
    // connections the count names are closed.
    class Tracked : public LineReader::Watcher {
    public:
        Tracked(Impl& server, Socket& socket, ConnectionBounds::Id id) : server_(server), id_(id) {
            server_.tracked.emplace(id_, &socket);
        }
        // Runs on every way out of serve(), also when the context destroys a suspended coroutine,
        // so no pointer to a dead socket stays in the table and the id is given back.
        ~Tracked() {
            server_.tracked.erase(id_);
            server_.bounds.release(id_);
        }
        Tracked(const Tracked&) = delete;
        Tracked& operator=(const Tracked&) = delete;

        void holding(std::size_t pending) override {
            server_.close_bounded(server_.bounds.hold(id_, pending, ConnectionBounds::Clock::now()));
            server_.rearm_sweeper();
        }
        void line_done() override { server_.bounds.line_done(id_, ConnectionBounds::Clock::now()); }

    private:
        Impl& server_;
        ConnectionBounds::Id id_;
    };

    const fs::path path;
    const AccessMode mode;
    const RpcHandler handler;
    const ServerOptions options;
    std::shared_ptr<spdlog::logger> log = base::log::get("kessa_ipc::server");
    // Filled in once the socket is bound. stop() compares it with what is at the path, so a file
    // that has replaced ours stays.
    FileId file;
    std::uint32_t server_pid = 0;
    std::uint32_t server_uid = 0;
    std::thread thread;
    // Neither flag is atomic, as each is used from one side only. run() and stop() must therefore
    // not be called from two threads at once.
    bool stopped = false;   // stop() has run (owner's side)
    bool stopping = false;  // close_all() has run (server thread's side)
    // Includes peers that are being refused, which `tracked` does not, so close_all() also ends
    // those still lingering in send_refusal().
    std::set<Socket*> connections;
    ConnectionBounds bounds{options.limits};
    std::unordered_map<ConnectionBounds::Id, Socket*> tracked;
    // Destroyed before the members above, so that tasks it still holds can unregister.
    asio::io_context context{1};
    asio::local::stream_protocol::acceptor acceptor{context};
    asio::steady_timer backoff{context};
    asio::steady_timer sweeper{context};  // wakes when an unfinished line is due
};

// Both loops and each connection report here when they end. The exception is logged and goes no
// further, so one failed connection does not take down context.run() and the others with it.
void IpcServer::Impl::on_task_end(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log->error("IPC server error: {}", e.what());
    } catch (...) {
        log->error("IPC server error: unknown failure");
    }
}

// Closing a socket does not resume its coroutine on the spot: pending operations complete later
// with operation_aborted, so the set does not change during the loop. The flag is set first so
// that the loops, once woken, leave. When the last coroutine has ended, the context is out of work
// and its run() returns.
void IpcServer::Impl::close_all() {
    stopping = true;
    std::error_code ignored;
    acceptor.close(ignored);
    backoff.cancel();
    sweeper.cancel();
    for (Socket* socket : connections) socket->close(ignored);
}

void IpcServer::Impl::close_bounded(const std::vector<ConnectionBounds::Close>& closes) {
    for (const auto& close : closes) {
        auto it = tracked.find(close.id);
        // The connection has ended already. Otherwise its entry stays after the close below, until
        // its coroutine unwinds and Tracked removes it.
        if (it == tracked.end()) continue;
        if (close.reason == CloseReason::OverBudget)
            log->warn("Closing IPC connection: unfinished requests exceed {} bytes across connections",
                      options.limits.unfinished_budget);
        else if (close.reason == CloseReason::Overdue)
            log->warn("Closing IPC connection: a request line stayed unfinished for {} ms",
                      options.limits.unfinished_timeout.count());
        else
            log->debug("Closing IPC connection: {}", close.reason == CloseReason::Idle ? "idle" : "making room for a new one");
        std::error_code ignored;
        it->second->close(ignored);
    }
}

asio::awaitable<void> IpcServer::Impl::sweep_loop() {
    while (!stopping) {
        const auto due = bounds.next_deadline();
        // With nothing due the timer sleeps for a day, and rearm_sweeper() pulls it forward when a
        // deadline appears.
        sweeper.expires_at(due ? *due : ConnectionBounds::Clock::now() + std::chrono::hours(24));
        std::error_code ec;
        // A cancelled wait is no failure here: it means an earlier deadline or a shutdown, and
        // `stopping` tells which.
        co_await sweeper.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (stopping) break;
        close_bounded(bounds.take_overdue(ConnectionBounds::Clock::now()));
    }
}

asio::awaitable<void> IpcServer::Impl::accept_loop() {
    auto delay = kFirstBackoff;
    while (!stopping) {
        std::error_code ec;
        // Waits for readiness only, because accept_into() makes the accept call itself to set the
        // descriptor's flags in the same step.
        co_await acceptor.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (stopping) break;
        Socket socket(context);
        if (!ec) ec = accept_into(acceptor, socket);
        // Nothing is wrong with the listener in these cases, so they are neither logged nor waited
        // out, and the delay keeps its value.
        if (ec == asio::error::would_block || ec == asio::error::interrupted || ec == asio::error::connection_aborted)
            continue;
        if (ec) {
            log->error("Error accepting IPC connection: {}", ec.message());
            // Failures such as running out of descriptors come back at once while the
            // connection waits in the queue; waiting keeps the thread from spinning.
            backoff.expires_after(delay);
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            delay = std::min(delay * 2, kLastBackoff);
            continue;
        }
        // One accepted connection starts the series of waits over at 10 ms.
        delay = kFirstBackoff;
        log->debug("New IPC client connected");
        auto peer = get_peer_pid(socket, *log);
        // serve() takes the socket by value, so it lives on in the coroutine's frame after this
        // iteration ends.
        asio::co_spawn(context, serve(std::move(socket), peer), [this](std::exception_ptr e) { on_task_end(e); });
    }
}

asio::awaitable<void> IpcServer::Impl::serve(Socket socket, std::optional<PeerCredentials> peer) {
    // The coroutine may first run after close_all() has gone through the set. Its socket was not
    // in there, so nobody would close it and stop() could wait on it.
    if (stopping) co_return;
    Registration registration(*this, socket);

    // Comes before the bounds, so a connection refused here neither takes a slot nor evicts
    // another.
    if (auto user = verify_peer_user(peer, server_uid); !user) {
        log->warn("Access denied: {}", user.error().text());
        co_await reject_client(socket, user.error());
        co_return;
    }
    // Relies on verify_peer_user having refused an empty `peer`.
    const PeerPid pid = peer->pid;

    // At the cap the longest-idle connection makes room: idle peers cannot lock everyone out.
    if (auto evicted = bounds.evict_for_new()) close_bounded({*evicted});
    // Nothing suspends between the eviction and this call, so the evicted coroutine has not
    // unwound yet; its Tracked releases the old id later.
    const auto id = bounds.admit();
    if (!id) {
        if (auto refused = bounds.refusal_to_log())
            log->warn("Refusing IPC connection: {} connections are open{}", bounds.open(), refusals_suffix(*refused));
        co_await send_refusal(socket, busy_line());
        co_return;
    }
    Tracked tracked(*this, socket, *id);
    rearm_sweeper();

    if (mode.kind() == AccessMode::Kind::Open) {
        log->debug("Access mode: open, allowing connection");
        LineReader reader(socket, &tracked);
        co_await handle_client(socket, reader);
    } else if (mode.kind() == AccessMode::Kind::Ancestry) {
        // This mode needs nothing from the peer, so the verdict falls before the first read.
        auto verdict = verify_access(mode, pid, server_pid, std::nullopt);
        if (!verdict) {
            log->warn("Access denied: {}", verdict.error().text());
            co_await reject_client(socket, verdict.error());
            co_return;
        }
        log->debug("Ancestry check passed for PID {}", optional_pid(pid));
        LineReader reader(socket, &tracked);
        co_await handle_client(socket, reader);
    } else {
        co_await handle_client_with_token_auth(socket, pid, tracked);
    }
}

asio::awaitable<void> IpcServer::Impl::handle_client_with_token_auth(Socket& socket, PeerPid pid,
                                                                      LineReader::Watcher& watcher) {
    using namespace asio::experimental::awaitable_operators;
    LineReader reader(socket, &watcher);
    asio::steady_timer timer(context, options.token_timeout);
    // Whichever finishes first cancels the other: index 0 holds the outcome of the read, index 1
    // means the timeout. The timer covers the whole line, so sending it byte by byte gains no
    // time.
    auto first = co_await (reader.read_line(options.max_token_line) || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) {
        log->warn("Token auth: client sent no token within {} ms", options.token_timeout.count());
        co_return;
    }
    const LineReader::Outcome got = std::get<0>(first);
    if (got.status == LineReader::Status::Failed) {
        // operation_aborted means that this process closed the socket, at shutdown or through
        // close_bounded(), which logs its own reason.
        if (got.error != asio::error::operation_aborted)
            log->warn("Token auth: failed to read token line: {}", got.error.message());
        co_return;
    }
    if (got.status == LineReader::Status::End) {
        log->warn("Token auth: client disconnected before sending token");
        co_return;
    }
    if (got.status == LineReader::Status::Line && !base::is_valid_utf8(got.line)) {
        log->warn("Token auth: failed to read token line: stream did not contain valid UTF-8");
        co_return;
    }

    // A line past the cap is no token of ours: refused like a wrong one.
    std::optional<std::string_view> token;
    // read_line keeps the line feed, so "abc\n" has to be trimmed to "abc" before the check. The
    // view points into the reader's buffer and must not be used after the next read_line.
    if (got.status == LineReader::Status::Line) token = base::trim_unicode_whitespace(got.line);
    auto verdict = verify_access(mode, pid, server_pid, token);
    if (!verdict) {
        log->warn("Token auth failed: {}", verdict.error().text());
        co_await send_refusal(socket, R"({"auth":"denied","error":)" + base::json::quote(verdict.error().text()) + "}\n");
        co_return;
    }
    log->debug("Token auth passed for PID {}", optional_pid(pid));
    if (auto ec = co_await detail::write_all(socket, "{\"auth\":\"ok\"}\n")) {
        log->error("Failed to send auth OK: {}", ec.message());
        co_return;
    }
    // The same reader goes on, so requests sent right behind the token are kept.
    co_await handle_client(socket, reader);
}

IpcServer::IpcServer(fs::path path, AccessMode mode, RpcHandler handler, ServerOptions options) {
    try {
        impl_ = std::make_unique<Impl>(std::move(path), std::move(mode), std::move(handler), options);
    } catch (const std::system_error& e) {
        const std::string text = fmt::format("cannot create the control server's runtime: {}", e.what());
        base::log::get("kessa_ipc::server")->error("IPC server error: {}", text);
        throw IpcError(text);
    }
    Impl& s = *impl_;
    try {
        // These checks come first, so a bad argument leaves nothing behind on disk.
        if (!s.handler) throw IpcError("no request handler was given");
        if (s.mode.kind() == AccessMode::Kind::Token && s.mode.expected_token().empty())
            throw IpcError("the access token is empty");
        map_large_blocks();
        if (auto folder = prepare_private_folder(s.path.parent_path()); !folder) fail(folder.error());
        if (auto cleared = clear_stale_socket(s.path); !cleared) fail(cleared.error());
        auto bound = bind_listener(s.path);
        if (!bound) fail(bound.error());
        // Holds the descriptor until the acceptor has it, so that a throw in between closes it.
        // The release() after the assign keeps it from being closed twice.
        base::Fd listener(bound->fd);
        s.file = bound->file;
        s.log->info("IPC server listening on {}", s.path.native());
        s.server_pid = static_cast<std::uint32_t>(::getpid());
        s.server_uid = static_cast<std::uint32_t>(::geteuid());
        std::error_code ec;
        s.acceptor.assign(asio::local::stream_protocol(), listener.get(), ec);
        if (ec) {
            // The destructor does not run when a constructor throws, so stop() will not remove the
            // file and it has to go here.
            remove_if_same(s.path, s.file);
            throw IpcError(fmt::format("cannot listen on {}: {}", s.path.native(), ec.message()));
        }
        listener.release();
    } catch (const IpcError& e) {
        s.stopped = true;
        s.log->error("IPC server error: {}", e.what());
        throw;
    }
}

IpcServer::~IpcServer() { stop(); }

void IpcServer::run() {
    Impl& s = *impl_;
    // A second call does nothing, and a stopped server cannot be started again.
    if (s.stopped || s.thread.joinable()) return;
    // Both loops are queued before the thread starts, because context.run() returns at once when
    // there is no work.
    asio::co_spawn(s.context, s.accept_loop(), [&s](std::exception_ptr e) { s.on_task_end(e); });
    asio::co_spawn(s.context, s.sweep_loop(), [&s](std::exception_ptr e) { s.on_task_end(e); });
    try {
        s.thread = std::thread([&s] {
            try {
                s.context.run();
            } catch (const std::exception& e) {
                s.log->error("IPC server error: {}", e.what());
            }
        });
    } catch (const std::system_error& e) {
        throw IpcError(fmt::format("failed to spawn thread: {}", e.what()));
    }
}

// Safe to repeat: later calls, the destructor's included, return at the flag. It must not be
// called on the server thread, which would then be joining itself.
void IpcServer::stop() {
    Impl& s = *impl_;
    if (s.stopped) return;
    s.stopped = true;
    if (s.thread.joinable()) {
        // The sockets belong to the server thread, so the closing is posted there; join() then
        // waits until the coroutines have ended.
        asio::post(s.context, [&s] { s.close_all(); });
        s.thread.join();
    } else {
        // No thread runs the context, so nothing else can be using the sockets.
        s.close_all();
    }
    remove_if_same(s.path, s.file);
    s.log->info("IPC server on {} stopped", s.path.native());
}

const fs::path& IpcServer::path() const { return impl_->path; }

}  // namespace kessa::ipc
