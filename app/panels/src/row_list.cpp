#include "kessa/app/panels/row_list.hpp"

#include <gtkmm/listitem.h>
#include <gtkmm/noselection.h>
#include <gtkmm/signallistitemfactory.h>

namespace kessa::app::panels {
namespace {

// Where an item keeps its position (plus one, so that 0 means none).
GQuark positionQuark() {
    static const GQuark quark = g_quark_from_static_string("kessa-row-position");
    return quark;
}

}  // namespace

IndexListModel::IndexListModel() : Glib::ObjectBase(typeid(IndexListModel)), Gio::ListModel(), Glib::Object() {}

Glib::RefPtr<IndexListModel> IndexListModel::create() {
    return Glib::make_refptr_for_instance<IndexListModel>(new IndexListModel());
}

void IndexListModel::reset(guint count) {
    const guint before = count_;
    count_ = count;
    if (before || count) items_changed(0, before, count);
}

guint IndexListModel::positionIn(const Glib::RefPtr<Gio::ListModel>& model, guint index) {
    gpointer item = g_list_model_get_item(model->gobj(), index);
    const guint position = positionOf(item);
    if (item) g_object_unref(item);
    return position;
}

guint IndexListModel::positionOf(gpointer item) {
    const auto stored = item ? GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(item), positionQuark())) : 0u;
    return stored ? stored - 1 : 0;
}

GType IndexListModel::get_item_type_vfunc() { return G_TYPE_OBJECT; }

guint IndexListModel::get_n_items_vfunc() { return count_; }

gpointer IndexListModel::get_item_vfunc(guint position) {
    if (position >= count_) return nullptr;
    // A bare GObject: the cheapest item there is; the caller owns the reference.
    GObject* item = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_set_qdata(item, positionQuark(), GUINT_TO_POINTER(position + 1));
    return item;
}

RowList::RowList(const Glib::RefPtr<Gio::ListModel>& model, Make make, Bind bind)
    : make_(std::move(make)), bind_(std::move(bind)) {
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_child(*make_());
        item->set_activatable(true);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* row = item->get_child()) bind_(*row, IndexListModel::positionOf(gtk_list_item_get_item(item->gobj())));
    });
    view_ = Gtk::make_managed<Gtk::ListView>(Gtk::NoSelection::create(model), factory);
    view_->add_css_class("kessa-panel-list");
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_has_frame(false);
    set_vexpand(true);
    set_child(*view_);
}

}  // namespace kessa::app::panels
