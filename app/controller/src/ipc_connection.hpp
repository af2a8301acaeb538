#pragma once
// One connection of the control socket on the main loop, and what every connection of one server
// shares: the handler, the peer check and the bounds. Connections own themselves: they go on
// after the server stops and are freed once closed.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glibmm/main.h>

#include "kessa/app/controller/ipc_server.hpp"
#include "kessa/ipc/connection_bounds.hpp"
#include "kessa/ipc/line_buffer.hpp"

namespace kessa::app::controller::detail {

// The main loop's time given to the control socket in one turn of it, across every connection and
// the listener: what comes after waits for the next turn, so that no peer, nor a flood of new
// ones, holds the loop for a frame (16 ms). A request that takes longer by itself still ends its
// turn.
inline constexpr auto kTurnSlice = std::chrono::milliseconds(4);

// What waits for a turn of that share: a connection with a request to answer, or the listener
// with peers to accept and check.
class TurnTaker {
public:
    virtual ~TurnTaker() = default;
    // One request answered, or one peer accepted; what is left waits for its next turn.
    virtual void takeTurn() = 0;

protected:
    friend struct IpcShared;
    bool waiting_ = false;  // among those waiting for a turn
    // Its share of the loop's time: its next turn starts at `start`, where the shares stand when it
    // begins to wait unless it is behind that (a quiet past earns no run of turns), and is expected
    // to take what its last one took (a newcomer, a slice). A client of quick requests is answered
    // at once beside clients of slow ones and beside a burst of new peers, and gets no more than
    // its share.
    struct Share {
        ipc::ConnectionBounds::Clock::duration start{}, finish{}, expected{kTurnSlice};
    } share_;
};

class IpcConnection;

struct IpcShared {
    IpcShared(IpcServer::Handler handler, IpcServer::PeerCheck peerCheck, ipc::Limits limits)
        : handler(std::move(handler)), peerCheck(std::move(peerCheck)), bounds(limits) {}
    ~IpcShared() {
        sweeper.disconnect();
        turns_.disconnect();
    }

    // Closes the connections the bounds gave back.
    void closeBounded(const std::vector<ipc::ConnectionBounds::Close>& closes);
    // Wakes when the earliest unfinished line is due.
    void armSweeper();
    // Ends every admitted connection at once (IpcConnection::end).
    void endAll();
    // A connection with a request to answer and room for the answer waits for a turn, as does
    // a listener with peers waiting; one without either leaves the line.
    void wantTurn(TurnTaker& taker);
    void leaveTurns(TurnTaker& taker);

    const IpcServer::Handler handler;
    const IpcServer::PeerCheck peerCheck;
    ipc::ConnectionBounds bounds;
    std::unordered_map<ipc::ConnectionBounds::Id, IpcConnection*> tracked;
    sigc::connection sweeper;
    std::optional<ipc::ConnectionBounds::Clock::time_point> sweeperDue;

private:
    // The waiting connections' requests and the listener's new peers, one at a time, for a few
    // milliseconds each turn of the main loop: a fair share of the loop's time each, the one
    // expected to end first in it first (TurnTaker::share_).
    bool serveTurns();

    std::vector<TurnTaker*> waiting_;
    sigc::connection turns_;
    // Where the shares stand: the start of the turn served last.
    ipc::ConnectionBounds::Clock::duration shares_{};
};

class IpcConnection final : public TurnTaker {
public:
    // Serves an admitted connection; takes `fd` (nonblocking, close-on-exec).
    static void serve(const std::shared_ptr<IpcShared>& shared, int fd, IpcPeer peer, ipc::ConnectionBounds::Id id);
    // Sends `line` to a refused peer, then lets it finish sending (bounded) before closing, so
    // that a client that writes before it reads meets the reason rather than a broken pipe.
    static void refuse(int fd, const std::string& line);

    // Closes now, unsent replies dropped; the object goes on a later turn of the loop.
    void close();
    // Sends what replies the socket takes without waiting, then closes: whatever the peer sent
    // and was not handled yet is never handled.
    void end();
    // Answers the next request line, then sends what the socket takes.
    void takeTurn() override;

private:
    IpcConnection(std::shared_ptr<IpcShared> shared, int fd, IpcPeer peer, std::optional<ipc::ConnectionBounds::Id> id)
        : shared_(std::move(shared)), fd_(fd), peer_(peer), id_(id) {}

    friend struct IpcShared;

    bool onIo(Glib::IOCondition condition);
    void readOnce();
    void handleNextLine();
    void closeLongLine();
    void handleLine(std::string_view line);
    void flush();
    void update();
    void discardInput();
    std::size_t unsent() const { return out_.size() - sent_; }
    bool linesWaiting() const;

    std::shared_ptr<IpcShared> shared_;  // null for a refused peer
    int fd_;
    IpcPeer peer_;
    std::optional<ipc::ConnectionBounds::Id> id_;
    ipc::LineBuffer buffer_;
    std::string out_;
    std::size_t sent_ = 0;
    std::size_t discarded_ = 0;
    bool peerEnded_ = false;
    bool closed_ = false;
    Glib::IOCondition watching_{};
    sigc::connection io_, linger_;
    std::shared_ptr<IpcConnection> self_;
};

}  // namespace kessa::app::controller::detail
