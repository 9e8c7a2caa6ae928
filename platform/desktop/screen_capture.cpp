/*
 * Copies a part of the screen into a 32-bit bitmap through GDK's root window. Capture clips the
 * rectangle, checks the pixel format and converts row by row. GCapture, when set, replaces this
 * for callers of ScreenCapture and is not owned.
 */
#include "platform/desktop/screen_capture.h"

#include <algorithm>

#include "platform/desktop/desktop.h"
#include "platform/graphics/bitmap32.h"
#include "platform/graphics/color.h"

#include <gtk/gtk.h>

namespace plat {

namespace {
IScreenCapture* GCapture = nullptr;
} // namespace

bool TGdkScreenCapture::Capture(const TRect& Rect, TBitmap32& Bitmap) {
    // Emptied first, so a failure leaves no earlier picture behind.
    Bitmap.SetSize(0, 0);
    if (!StartDesktopGtk()) return false;
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return false;
    // Clipped to the root window: Left -10 and Right 200 become 0 and 200, so the bitmap can be
    // smaller than Rect.
    TRect r{std::max(Rect.Left, 0), std::max(Rect.Top, 0), std::min(Rect.Right, gdk_window_get_width(root)),
            std::min(Rect.Bottom, gdk_window_get_height(root))};
    if (r.IsEmpty()) return false;
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, r.Left, r.Top, r.Width(), r.Height());
    if (!pixbuf) return false;
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        channels < 3) {
        g_object_unref(pixbuf);
        return false;
    }
    Bitmap.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        // Rows may be padded, so they are stepped by stride, while pixels step by channels, which
        // skips an alpha byte.
        const guchar* src = pixels + static_cast<size_t>(y) * stride;
        TColor32* dst = Bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, src += channels)
            dst[x] = Color32(src[0], src[1], src[2]);
    }
    g_object_unref(pixbuf);
    return true;
}

IScreenCapture& ScreenCapture() {
    static TGdkScreenCapture gdk;
    return GCapture ? *GCapture : gdk;
}

void SetScreenCapture(IScreenCapture* Capture) {
    GCapture = Capture;
}

} // namespace plat
