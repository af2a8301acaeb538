#pragma once
// MainThread: the thread that runs the default GLib main context, where all application state
// changes. Made on that thread, it takes and keeps ownership of the default context, so that
// Glib::MainContext::invoke() from a worker always queues to the main loop and never runs the
// function on the worker, even between loop iterations.
#include <string_view>
#include <thread>

namespace kessa::app::controller {

class MainThread {
public:
    // `owner` names the object in the stop message ("CoreBridge"). Stops the process when another
    // thread owns the default main context.
    explicit MainThread(std::string_view owner);
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool isCurrent() const { return std::this_thread::get_id() == id_; }

    // One comparison in every build; a call from any other thread stops the process with a
    // message naming the operation, since a data race on the state would go unnoticed.
    void require(const char* operation) const {
        if (!isCurrent()) [[unlikely]]
            stop(operation);
    }

private:
    [[noreturn]] void stop(const char* operation) const;

    std::string_view owner_;
    std::thread::id id_;
};

}  // namespace kessa::app::controller
