#pragma once
// TopicRefresh: keeps a view in step with the CoreBridge topics it shows. Any number of changes
// in one main-loop turn cost one refresh, on the next turn; a view that is not shown only notes
// them and refreshes when it is shown again. The connections and the pending refresh die with
// the view (the helper is a member of it and sigc::trackable).
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

#include <sigc++/connection.h>
#include <sigc++/adaptors/track_obj.h>
#include <sigc++/trackable.h>

#include "kessa/app/controller/config_keys.hpp"

namespace Gtk {
class Widget;
}

namespace kessa::app::views {

class TopicRefresh : public sigc::trackable {
public:
    // `refresh` re-reads what the view shows; it calls refreshed() itself (a view's own refresh
    // may also run for other reasons: an action of its own, being shown by the window).
    TopicRefresh(Gtk::Widget& view, std::function<void()> refresh);
    ~TopicRefresh();
    TopicRefresh(const TopicRefresh&) = delete;
    TopicRefresh& operator=(const TopicRefresh&) = delete;

    // Each emission of `signal` (a CoreBridge topic, whatever its arguments) asks for a refresh.
    template <class Signal>
    void listen(Signal&& signal) {
        signal.connect(sigc::track_obj([this](const auto&...) { changed(); }, *this));
    }
    // The configuration's changes (their signal gives the keys whose value changed) ask for a
    // refresh when one of `keys`, those the view shows, is among them.
    template <class Signal>
    void listenToKeys(Signal&& signal, std::initializer_list<controller::AnyConfigKey> keys) {
        signal.connect(sigc::track_obj(
            [this, shown = std::vector<controller::AnyConfigKey>(keys)](const auto& changedKeys) {
                if (std::any_of(shown.begin(), shown.end(),
                                [&](controller::AnyConfigKey key) { return changedKeys.contains(key); }))
                    changed();
            },
            *this));
    }
    // Something the view shows changed.
    void changed();
    // The view has just re-read everything: a refresh still asked for is not needed.
    void refreshed();
    // How many times the view re-read what it shows, for whatever reason.
    int refreshes() const { return refreshes_; }

private:
    void mapped();

    Gtk::Widget& view_;
    std::function<void()> refresh_;
    sigc::connection pending_;  // the refresh waiting for the next turn
    bool stale_ = false;        // changed while not shown
    int refreshes_ = 0;
};

}  // namespace kessa::app::views
