#pragma once
// A widget held weakly: gives the widget while it exists, nothing once GTK has finalised it.
#include <glib-object.h>
#include <gtkmm/widget.h>

namespace kessa::app::views {

template <class W = Gtk::Widget>
class WeakWidget {
public:
    WeakWidget() { g_weak_ref_init(&ref_, nullptr); }
    ~WeakWidget() { g_weak_ref_clear(&ref_); }
    WeakWidget(const WeakWidget&) = delete;
    WeakWidget& operator=(const WeakWidget&) = delete;

    WeakWidget& operator=(W* widget) {
        g_weak_ref_set(&ref_, widget ? widget->gobj() : nullptr);
        return *this;
    }
    W* get() const {
        GObject* object = static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&ref_)));
        if (!object) return nullptr;
        W* widget = dynamic_cast<W*>(Glib::wrap(GTK_WIDGET(object)));
        g_object_unref(object);
        return widget;
    }

private:
    GWeakRef ref_;
};

}  // namespace kessa::app::views
