/*
 * Merges bursts of changes into one refresh of a view, run when the main loop is idle. Changes to
 * an unmapped view only mark it stale, and mapping it then schedules one refresh.
 */
#include "kessa/app/views/topic_refresh.hpp"

#include <utility>

#include <glibmm/main.h>
#include <gtkmm/widget.h>

namespace kessa::app::views {

TopicRefresh::TopicRefresh(Gtk::Widget& view, std::function<void()> refresh)
    : view_(view), refresh_(std::move(refresh)) {
    view_.signal_map().connect(sigc::mem_fun(*this, &TopicRefresh::mapped));
}

TopicRefresh::~TopicRefresh() { pending_.disconnect(); }

void TopicRefresh::changed() {
    if (!view_.get_mapped()) {
        stale_ = true;
        return;
    }
    if (pending_.connected()) return;
    pending_ = Glib::signal_idle().connect([this] {
        refresh_();
        return false;
    });
}

void TopicRefresh::refreshed() {
    // A refresh still waiting would only repeat the one just done.
    pending_.disconnect();
    stale_ = false;
    ++refreshes_;
}

void TopicRefresh::mapped() {
    if (std::exchange(stale_, false)) changed();
}

}  // namespace kessa::app::views
