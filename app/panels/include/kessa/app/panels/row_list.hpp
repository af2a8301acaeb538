#pragma once
// The panels' one list: rows built once each and bound to an item position, so that row widgets
// stay near the visible count however long the list is (GTK's own list view keeps up to 200).
// The items are plain positions into the panel's own vector (IndexListModel), made only when GTK
// asks for one, so a list of 100,000 is set in constant time.
#include <functional>
#include <optional>
#include <vector>

#include <giomm/listmodel.h>
#include <glibmm/object.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/widget.h>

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

// A scrolling list over `model` (an IndexListModel or a model filtered from one) whose rows all
// have one height, `rowHeight` or more when the bound rows ask for more: it keeps one row widget per row that fits on screen (plus one) and rebinds
// them as the list scrolls, so the count of row widgets follows the panel's height, never the
// list's length. `make` builds one row widget; `bind` fills it for an IndexListModel position.
class RowList : public Gtk::Widget {
public:
    using Make = std::function<Gtk::Widget*()>;
    using Bind = std::function<void(Gtk::Widget& row, guint position)>;
    RowList(const Glib::RefPtr<Gio::ListModel>& model, int rowHeight, Make make, Bind bind);
    ~RowList() override;

    const Glib::RefPtr<Gtk::Adjustment>& vadjustment() const { return adjustment_; }
    std::size_t rowWidgets() const { return pool_.size(); }
    // The height each row has now.
    int rowStep() const { return step_; }
    // A double click on a row: its index in the model.
    sigc::signal<void(guint)>& signalActivate() { return activate_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    struct Slot {
        Gtk::Widget* widget;
        std::optional<guint> bound;  // the model index the row shows
    };
    void itemsChanged();
    void updateAdjustment(int height);
    // Makes and binds the rows that `height` shows at the current scroll position.
    void bindShown(int height);
    void bindBeforeNextLayout();
    void dropChildren();
    // The natural height of the tallest bound row at `width`, at least the row height.
    int rowStep(int width) const;

    Glib::RefPtr<Gio::ListModel> model_;
    const int rowHeight_;
    int step_;
    bool stepChanged_ = false;
    Make make_;
    Bind bind_;
    Glib::RefPtr<Gtk::Adjustment> adjustment_;
    Gtk::Scrollbar* scrollbar_ = nullptr;
    std::vector<Slot> pool_;
    bool allocating_ = false;
    bool bindPending_ = false;
    sigc::signal<void(guint)> activate_;
};

}  // namespace kessa::app::panels
