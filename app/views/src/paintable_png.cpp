/*
 * Turns a paintable or a texture into PNG bytes and writes such bytes to a new file that only its
 * owner can read. Drawing needs a widget in a realized window, because it borrows that window's
 * renderer; writing uses nothing but its arguments and so fits a background job. The drawing
 * functions report failure as an empty string, the file functions as an error text.
 */
#include "kessa/app/views/paintable_png.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include "kessa/base/fd.hpp"

namespace kessa::app::views {

std::string paintablePng(GdkPaintable* paintable, Gtk::Widget& shownBy) {
    GtkNative* native = gtk_widget_get_native(shownBy.gobj());
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    const int width = shownBy.get_width(), height = shownBy.get_height();
    // Nothing can be drawn for a widget outside a realized window or one that has no size yet.
    if (!renderer || width <= 0 || height <= 0) return {};
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    // This call also frees the snapshot, and it returns null when the paintable drew nothing.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return {};
    // Fixes the picture to the widget's size; drawing that reaches beyond it is cut off.
    const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
    gsk_render_node_unref(node);
    if (!texture) return {};
    std::string png = texturePng(texture);
    g_object_unref(texture);
    return png;
}

base::Result<std::filesystem::path, std::string> savePaintablePng(GdkPaintable* paintable, Gtk::Widget& shownBy,
                                                                  const std::filesystem::path& folder,
                                                                  const std::string& stem) {
    const std::string png = paintablePng(paintable, shownBy);
    if (png.empty()) return base::Err(std::string("nothing drawn"));
    return writePrivatePng(png, folder, stem);
}

std::string texturePng(GdkTexture* texture) {
    GBytes* bytes = gdk_texture_save_to_png_bytes(texture);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The length is passed because PNG data contains zero bytes; the copy is needed because the
    // data goes away with the GBytes.
    std::string png(data, size);
    g_bytes_unref(bytes);
    return png;
}

base::Result<std::filesystem::path, std::string> writePrivatePng(std::string_view png, const std::filesystem::path& folder,
                                                                 const std::string& stem) {
    // The temporary folder is shared: a name is only ours when we create the file, and a name
    // planted beforehand (a link above all) makes us take the next one.
    constexpr int kMaxTries = 1000;
    for (int n = 1; n <= kMaxTries; ++n) {
        // The first try is "stem.png", the second "stem-2.png", the last "stem-1000.png".
        const auto path = folder / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".png");
        // O_EXCL makes an existing name fail, even a dangling link, and the mode applies from the
        // moment the file is created.
        base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            // Only a taken name is worth another try; an error such as a missing folder would
            // repeat for each name.
            if (errno == EEXIST) continue;
            return base::Err(std::string(std::strerror(errno)));
        }
        for (std::size_t done = 0; done < png.size();) {
            // A write may take fewer bytes than offered, so the loop goes on from where it
            // stopped.
            const ssize_t wrote = ::write(fd.get(), png.data() + done, png.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                // Copied before unlink, which may change errno. A write of zero bytes sets no
                // errno, so EIO stands in.
                const std::string reason = std::strerror(wrote < 0 ? errno : EIO);
                ::unlink(path.c_str());
                return base::Err(reason);
            }
            done += static_cast<std::size_t>(wrote);
        }
        // Closed by hand because a delayed write error may show only here; release keeps the Fd
        // from closing it again.
        if (::close(fd.release()) != 0) {
            const std::string reason = std::strerror(errno);
            ::unlink(path.c_str());
            return base::Err(reason);
        }
        return path;
    }
    return base::Err(std::string("no free file name"));
}

}  // namespace kessa::app::views
