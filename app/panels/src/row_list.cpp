#include "kessa/app/panels/row_list.hpp"

#include <algorithm>

#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/gestureclick.h>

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

RowList::RowList(const Glib::RefPtr<Gio::ListModel>& model, int rowHeight, Make make, Bind bind)
    : Glib::ObjectBase("KessaRowList"), model_(model), rowHeight_(rowHeight), step_(rowHeight), make_(std::move(make)), bind_(std::move(bind)) {
    set_overflow(Gtk::Overflow::HIDDEN);
    set_vexpand(true);
    set_hexpand(true);
    adjustment_ = Gtk::Adjustment::create(0, 0, 0, rowHeight, rowHeight, 0);
    scrollbar_ = Gtk::make_managed<Gtk::Scrollbar>(adjustment_, Gtk::Orientation::VERTICAL);
    scrollbar_->set_parent(*this);
    adjustment_->signal_value_changed().connect([this] {
        // A value clamped during the allocation is placed by it; a scroll binds the rows it shows.
        if (allocating_) return;
        bindShown(get_height());
        queue_allocate();
    });
    model_->signal_items_changed().connect([this](guint, guint, guint) { itemsChanged(); });

    auto scroll = Gtk::EventControllerScroll::create();
    scroll->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
    scroll->signal_scroll().connect(
        [this](double, double dy) {
            // A list with nothing to scroll, or already at its end that way, hands the wheel on,
            // so that a panel holding it scrolls wherever the pointer is over it.
            const double value = adjustment_->get_value(), lowest = adjustment_->get_lower(),
                         highest = adjustment_->get_upper() - adjustment_->get_page_size();
            if (highest <= lowest || (dy < 0 && value <= lowest) || (dy > 0 && value >= highest)) return false;
            adjustment_->set_value(std::clamp(value + dy * step_, lowest, highest));
            return true;
        },
        false);
    add_controller(scroll);
    auto click = Gtk::GestureClick::create();
    click->signal_pressed().connect([this](int presses, double, double y) {
        if (presses != 2) return;
        const double row = (adjustment_->get_value() + y) / step_;
        if (row >= 0 && row < model_->get_n_items()) activate_.emit(static_cast<guint>(row));
    });
    add_controller(click);
    // GTK finalises a widget before gtkmm runs its destructor: the rows go when it is disposed.
    signal_destroy().connect([this] { dropChildren(); });
    itemsChanged();
}

RowList::~RowList() { dropChildren(); }

void RowList::dropChildren() {
    for (auto& slot : pool_) slot.widget->unparent();
    pool_.clear();
    if (scrollbar_) scrollbar_->unparent();
    scrollbar_ = nullptr;
}

Gtk::SizeRequestMode RowList::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void RowList::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                            int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    // As small as a row; as tall as the rows would like, the rest being scrolled.
    minimum = orientation == Gtk::Orientation::VERTICAL ? step_ : 0;
    natural = orientation == Gtk::Orientation::VERTICAL
                  ? std::max(step_, static_cast<int>(std::min<guint>(model_->get_n_items(), 100000)) * step_)
                  : 0;
}

void RowList::updateAdjustment(int height) {
    const double upper = static_cast<double>(model_->get_n_items()) * step_;
    const double value = std::clamp(adjustment_->get_value(), 0.0, std::max(0.0, upper - height));
    adjustment_->configure(value, 0, upper, step_, std::max(step_, height - step_), height);
}

void RowList::itemsChanged() {
    // Every shown row may stand for another item now.
    for (auto& slot : pool_) slot.bound.reset();
    updateAdjustment(get_height());
    bindShown(get_height());
    queue_allocate();
}

void RowList::bindShown(int height) {
    if (!scrollbar_) return;  // disposed
    const guint count = model_->get_n_items();
    const guint first = static_cast<guint>(static_cast<int>(adjustment_->get_value()) / step_);
    const std::size_t needed = static_cast<std::size_t>(height / step_ + 2);
    while (pool_.size() < needed && pool_.size() < count) {
        Gtk::Widget* row = make_();
        row->insert_before(*this, *scrollbar_);
        pool_.push_back({row, std::nullopt});
    }
    for (std::size_t i = 0; i < pool_.size() && i < needed; ++i) {
        Slot& slot = pool_[i];
        const guint index = first + static_cast<guint>(i);
        if (index >= count || slot.bound == index) continue;
        bind_(*slot.widget, IndexListModel::positionIn(model_, index));
        slot.bound = index;
    }
}

void RowList::bindBeforeNextLayout() {
    if (bindPending_) return;
    bindPending_ = true;
    // The frame's update phase comes before its layout.
    add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        bindPending_ = false;
        bindShown(get_height());
        if (stepChanged_)
            queue_resize();  // the list's own height follows the rows'
        else
            queue_allocate();
        stepChanged_ = false;
        return false;
    });
}

int RowList::rowStep(int width) const {
    int step = rowHeight_;
    bool measured = false;
    for (const auto& slot : pool_) {
        if (!slot.bound) continue;
        int minimum = 0, natural = 0, ignored = 0;
        slot.widget->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
        step = std::max(step, natural);
        measured = true;
    }
    // Rows waiting for their next binding keep the height they had.
    return measured ? step : step_;
}

void RowList::size_allocate_vfunc(int width, int height, int baseline) {
    if (!scrollbar_) return;
    // Rows are as tall as the tallest bound row wants (a larger interface font, a wrapped text),
    // never less than the panel's row height: every line of a row stays in view.
    if (const int step = rowStep(width); step != step_) {
        step_ = step;
        stepChanged_ = true;
    }
    allocating_ = true;
    updateAdjustment(height);
    allocating_ = false;
    int barWidth = 0;
    const bool scrolling = adjustment_->get_upper() > height;
    scrollbar_->set_child_visible(scrolling);
    if (scrolling) {
        int minimum = 0, natural = 0, ignored = 0;
        scrollbar_->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
        barWidth = natural;
        scrollbar_->size_allocate({width - barWidth, 0, barWidth, height}, baseline);
    }
    const guint count = model_->get_n_items();
    const auto value = static_cast<int>(adjustment_->get_value());
    const guint first = static_cast<guint>(value / step_);
    const int offset = value % step_;
    const std::size_t needed = static_cast<std::size_t>(height / step_ + 2);
    // Rows are made and bound outside the allocation only: a bound row's new text asks for a new
    // size, and asked for from inside an allocation that request is lost on the ancestors, which
    // then stay undrawn. A row not bound yet waits, hidden, for the next frame.
    bool unbound = pool_.size() < std::min<std::size_t>(needed, count);
    for (std::size_t i = 0; i < pool_.size(); ++i) {
        Slot& slot = pool_[i];
        const guint index = first + static_cast<guint>(i);
        bool shown = i < needed && index < count;
        if (shown && slot.bound != index) {
            unbound = true;
            shown = false;
        }
        slot.widget->set_child_visible(shown);
        if (!shown) continue;
        int minimum = 0, natural = 0, ignored = 0;
        slot.widget->measure(Gtk::Orientation::VERTICAL, width - barWidth, minimum, natural, ignored, ignored);
        slot.widget->size_allocate({0, static_cast<int>(i) * step_ - offset, width - barWidth, step_}, -1);
    }
    if (unbound || stepChanged_) bindBeforeNextLayout();
}

}  // namespace kessa::app::panels
