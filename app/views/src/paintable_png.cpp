#include "kessa/app/views/paintable_png.hpp"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace kessa::app::views {

bool savePaintablePng(GdkPaintable* paintable, Gtk::Widget& shownBy, const std::filesystem::path& file) {
    GtkNative* native = gtk_widget_get_native(shownBy.gobj());
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    const int width = shownBy.get_width(), height = shownBy.get_height();
    if (!renderer || width <= 0 || height <= 0) return false;
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return false;
    const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
    gsk_render_node_unref(node);
    const bool saved = texture && gdk_texture_save_to_png(texture, file.c_str());
    if (texture) g_object_unref(texture);
    return saved;
}

}  // namespace kessa::app::views
