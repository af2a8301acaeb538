#pragma once
// The panels' one list: a Gtk::ListView whose rows are built once each and bound to an item
// position, so that row widgets stay near the visible count however long the list is. The
// items are plain positions into the panel's own vector (IndexListModel), made only when GTK
// asks for one, so a list of 100,000 is set in constant time.
#include <functional>

#include <giomm/listmodel.h>
#include <glibmm/object.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>

namespace kessa::app::panels {

// A list model of the positions 0 .. size-1; each item is a GObject carrying its position. The
// interface comes first among the bases: it must be added before the object's class is made.
class IndexListModel : public Gio::ListModel, public Glib::Object {
public:
    static Glib::RefPtr<IndexListModel> create();
    // Replaces the whole list by `count` positions (one items-changed report).
    void reset(guint count);
    guint size() const { return count_; }
    // The position an item of this model carries (the C object: a bare GObject has no wrapper).
    static guint positionOf(gpointer item);
    // The position carried by the item at `index` of `model` (this model or one made from it).
    static guint positionIn(const Glib::RefPtr<Gio::ListModel>& model, guint index);

protected:
    IndexListModel();
    GType get_item_type_vfunc() override;
    guint get_n_items_vfunc() override;
    gpointer get_item_vfunc(guint position) override;

private:
    guint count_ = 0;
};

// A scrolled list view over `model` (an IndexListModel or a model filtered from one). `make`
// builds one row widget; `bind` fills it for the item's position in the IndexListModel.
class RowList : public Gtk::ScrolledWindow {
public:
    using Make = std::function<Gtk::Widget*()>;
    using Bind = std::function<void(Gtk::Widget& row, guint position)>;
    RowList(const Glib::RefPtr<Gio::ListModel>& model, Make make, Bind bind);

    Gtk::ListView& view() { return *view_; }

private:
    Make make_;
    Bind bind_;
    Gtk::ListView* view_ = nullptr;
};

}  // namespace kessa::app::panels
