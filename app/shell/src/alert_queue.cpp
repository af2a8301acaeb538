/*
 * Shows alerts one at a time in the order they were queued, calling the pause hook when the first
 * arrives and the resume hook once none is left.
 */
#include "kessa/app/shell/alert_queue.hpp"

#include <deque>

#include <gtkmm/window.h>

namespace kessa::app::shell {
namespace {

struct Waiting {
    // Not owned, and kept until this alert's turn comes.
    Gtk::Window* parent;
    views::AlertSpec spec;
    std::function<void(const views::AlertAnswer&)> done;
};

struct Queue {
    std::deque<Waiting> waiting;
    bool showing = false;
    std::function<void()> pause, resume;
};

Queue& queue() {
    static Queue q;
    return q;
}

void showNext() {
    Queue& q = queue();
    if (q.showing) return;
    if (q.waiting.empty()) {
        if (q.resume) q.resume();
        return;
    }
    q.showing = true;
    Waiting next = std::move(q.waiting.front());
    q.waiting.pop_front();
    views::runAlert(next.parent, std::move(next.spec), [done = std::move(next.done)](const views::AlertAnswer& answer) {
        // Runs while `showing` is still true, so an alert queued from here waits its turn and
        // causes no second pause.
        if (done) done(answer);
        queue().showing = false;
        showNext();
    });
}

}  // namespace

void queueAlert(Gtk::Window* parent, views::AlertSpec spec, std::function<void(const views::AlertAnswer&)> done) {
    Queue& q = queue();
    // Tested before the push, which would make it true: two alerts queued together give one pause
    // and one resume.
    if (!alertPending() && q.pause) q.pause();
    q.waiting.push_back({parent, std::move(spec), std::move(done)});
    showNext();
}

void setAlertPauseHooks(std::function<void()> pause, std::function<void()> resume) {
    queue().pause = std::move(pause);
    queue().resume = std::move(resume);
}

bool alertPending() { return queue().showing || !queue().waiting.empty(); }

}  // namespace kessa::app::shell
