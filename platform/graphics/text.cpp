/*
 * Shapes text with Pango and turns it into coverage masks, ink rectangles, sizes and outlines.
 * Measuring and drawing share one path: Lay finds or builds a layout, LayNew shapes it from the
 * text Prepare returns, and PlaceLines aligns its lines in the caller's rectangle. Rasterise then
 * draws the lines with cairo, and RenderText clips the result or copies it from ink kept with the
 * layout. The Pango context and the layout cache belong to one thread each, so neither needs a
 * lock; the switch that turns caching on and off is shared by all threads.
 */
#include "platform/graphics/text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <memory>
#include <unordered_map>
#include <tuple>
#include <utility>
#include <vector>

namespace plat {

namespace {

// Serves GObject types, here the layout, the context and the loaded font; it drops one reference,
// so the object lives on while Pango holds others.
struct ObjectFree {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct DescFree {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct AttrsFree {
    void operator()(PangoAttrList* a) const { pango_attr_list_unref(a); }
};
struct IterFree {
    void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); }
};
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, ObjectFree>;
using DescPtr = std::unique_ptr<PangoFontDescription, DescFree>;

// One Pango context per thread: Pango's font maps are per thread too.
PangoContext* Context() {
    struct Holder {
        std::unique_ptr<PangoContext, ObjectFree> Ctx;
        Holder() {
            // The new context is owned here, while the default font map stays Pango's and is not
            // released.
            Ctx.reset(pango_font_map_create_context(pango_cairo_font_map_get_default()));
            cairo_font_options_t* opts = cairo_font_options_create();
            cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
            // Metric hinting rounds glyph advances to whole pixels. The options sit on the
            // context, so measuring and drawing see the same advances.
            cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_ON);
            pango_cairo_context_set_font_options(Ctx.get(), opts);
            cairo_font_options_destroy(opts);
        }
    };
    thread_local Holder holder;
    return holder.Ctx.get();
}

// Sets family, weight and slant but no size, which each caller adds. It has to stay free of the
// size because EmPixels measures with it before the em is known.
DescPtr BaseDescription(const TFont& Font) {
    DescPtr desc(pango_font_description_new());
    pango_font_description_set_family(desc.get(), Font.Name().empty() ? "Sans" : Font.Name().c_str());
    pango_font_description_set_weight(desc.get(),
                                      Font.Style().Contains(fsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc.get(),
                                     Font.Style().Contains(fsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return desc;
}

// The em size in pixels. A negative height is the character height (the
// em), a positive one the cell height (ascent plus descent), 0 the default.
double EmPixels(const TFont& Font) {
    const int h = Font.Height();
    if (h < 0) return -h;
    // The default is 8 points: at 96 pixels per inch, 8 * 96 / 72 is about 10.7 pixels.
    if (h == 0) return MulDiv(8, Font.PixelsPerInch(), 72);
    DescPtr probe = BaseDescription(Font);
    // The font is measured at an em of 100 pixels and scaled from there. If that em gives a cell
    // of 116 pixels, a wanted cell height of 29 gives an em of 29 * 100 / 116 = 25. Both metrics
    // are in Pango units, so PANGO_SCALE cancels out.
    pango_font_description_set_absolute_size(probe.get(), 100.0 * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(Context(), probe.get(), nullptr);
    const int cell = pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics);
    pango_font_metrics_unref(metrics);
    return cell > 0 ? h * 100.0 * PANGO_SCALE / cell : h;
}

DescPtr Describe(const TFont& Font) {
    DescPtr desc = BaseDescription(Font);
    // An absolute size is in device units, so the context's resolution does not scale it a second
    // time. It may be fractional for a font given by cell height.
    pango_font_description_set_absolute_size(desc.get(), EmPixels(Font) * PANGO_SCALE);
    return desc;
}

// The text as it is shown: line breaks per the flags, accelerator
// ampersands resolved into underlined ranges (byte offsets).
struct Shown {
    // Underlines holds half-open ranges counted in this string, not in the raw one, since dropped
    // ampersands and line breaks shift the offsets.
    std::string Text;
    std::vector<std::pair<unsigned, unsigned>> Underlines;
};

// Repairs the encoding first, then copies byte by byte. With prefixes on, "A&&B &Cd" becomes "A&B
// Cd" with the underline range 4..5 for the C.
Shown Prepare(const std::string& Raw, uint32_t Flags) {
    std::string valid = Raw;
    // The prefix code below steps by whole characters, which is sound only on valid UTF-8; on a
    // cut sequence it could run past the end.
    if (!g_utf8_validate(Raw.data(), static_cast<gssize>(Raw.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(Raw.data(), static_cast<gssize>(Raw.size()));
        valid = fixed;
        g_free(fixed);
    }
    const bool single = Flags & DT_SINGLELINE;
    const bool prefix = !(Flags & DT_NOPREFIX);
    Shown out;
    out.Text.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        if (c == '\r' || c == '\n') {
            // A single line drops its breaks without putting a space in their place, so "a\r\nb"
            // becomes "ab". Otherwise CR LF, a lone CR and a lone LF each give one line feed.
            if (single) continue;
            if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
            out.Text += '\n';
            continue;
        }
        if (prefix && c == '&') {
            // An ampersand at the very end has nothing to underline and is not shown.
            if (i + 1 >= valid.size()) break;
            if (valid[i + 1] == '&') {
                out.Text += '&';
                ++i;
                continue;
            }
            // Underline the next character, however many bytes it takes.
            const char* next = valid.data() + i + 1;
            const size_t len = static_cast<size_t>(g_utf8_next_char(next) - next);
            const auto start = static_cast<unsigned>(out.Text.size());
            out.Text.append(next, len);
            out.Underlines.emplace_back(start, static_cast<unsigned>(out.Text.size()));
            i += len;
            continue;
        }
        out.Text += c;
    }
    return out;
}

// The rectangles and the baseline are in Pango units measured from the layout's top-left corner.
// Layout is borrowed, so a Line must not outlive the Laid that holds it.
struct Line {
    PangoLayoutLine* Layout = nullptr; // owned by the layout
    PangoRectangle Ink{}, Logical{};
    int Baseline = 0;
};

// Where a line starts, relative to the text rectangle or absolute.
struct Placed {
    // Compared exactly, without a tolerance: RenderText uses this to decide whether kept ink still
    // fits.
    double X, Y;
    friend bool operator==(const Placed&, const Placed&) = default;
};

// The whole ink of a cached layout as last drawn, relative to the text
// rectangle's top-left; drawn again only when the lines move within it.
struct InkCache {
    std::vector<Placed> Origins;
    int Escapement = 0;
    TCoverageMask Mask;
    bool Valid = false;
};

// A shaped text before it is placed, so it holds no position, alignment or turning. Cached ones
// are shared as const, and Ink is mutable so that drawing can still fill it in.
struct Laid {
    LayoutPtr Layout;
    std::vector<Line> Lines;
    int Width = 0;  // widest line, pixels
    int Height = 0; // whole block, pixels
    // Only cached layouts keep it; each thread has its own cache.
    mutable InkCache Ink;
};

// Sets up the layout completely, then walks its lines once. Whatever this reads from the font, the
// rectangle or the flags must also go into the key in Lay, or a cached layout would be returned
// for different input. Drawing matters only when wrapping and ellipsis are combined.
Laid LayNew(const TFont& Font, const std::string& Text, const TRect& Rect, uint32_t Flags, bool Drawing) {
    const Shown shown = Prepare(Text, Flags);
    Laid laid;
    laid.Layout.reset(pango_layout_new(Context()));
    PangoLayout* layout = laid.Layout.get();
    DescPtr desc = Describe(Font);
    pango_layout_set_font_description(layout, desc.get());
    // The base direction then comes from the context rather than from the first strongly directed
    // character of each paragraph.
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_text(layout, shown.Text.data(), static_cast<int>(shown.Text.size()));

    std::unique_ptr<PangoAttrList, AttrsFree> attrs(pango_attr_list_new());
    // The list takes ownership of the attribute, so it is not freed here. An end of G_MAXUINT
    // reaches to the end of the text.
    auto add = [&](PangoAttribute* a, unsigned start, unsigned end) {
        a->start_index = start;
        a->end_index = end;
        pango_attr_list_insert(attrs.get(), a);
    };
    if (Font.Style().Contains(fsUnderline)) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, G_MAXUINT);
    if (Font.Style().Contains(fsStrikeOut)) add(pango_attr_strikethrough_new(TRUE), 0, G_MAXUINT);
    for (const auto& [s, e] : shown.Underlines)
        add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), s, e);
    const bool single = Flags & DT_SINGLELINE;
    const bool wrap = (Flags & DT_WORDBREAK) && !single;
    // A long word or path breaks where the line ends, as Windows breaks it:
    // no hyphen is added to what the user reads.
    if (wrap && (Flags & DT_EDITCONTROL)) add(pango_attr_insert_hyphens_new(FALSE), 0, G_MAXUINT);
    pango_layout_set_attributes(layout, attrs.get());

    const bool ellipsis = Flags & DT_END_ELLIPSIS;
    // Pango reads a negative width as no limit, so a rectangle with Right left of Left is held at
    // 0 instead.
    const int width = std::max(0, Rect.Width());
    // Prepare has removed CR and LF, but Pango also breaks paragraphs at other separators such as
    // U+2029; this mode keeps those on the line too.
    if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (wrap) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        // Word wrapping lets a word wider than the rectangle stick out; the edit control flag
        // allows a break inside it.
        pango_layout_set_wrap(layout, (Flags & DT_EDITCONTROL) ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_WORD);
        // Drawing keeps to the rectangle's height and marks the last line
        // shown; measuring grows the rectangle instead.
        if (ellipsis && Drawing) {
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            // A positive height is a limit in Pango units, while 0 and negative values count lines
            // instead. At least one line is shown even when the rectangle is lower than that.
            pango_layout_set_height(layout, std::max(1, Rect.Height()) * PANGO_SCALE);
        }
    } else if (ellipsis) {
        // The height is left at its default of one line per paragraph, so each paragraph is cut at
        // the width by itself, in measuring as well as in drawing.
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }

    // A layout has at least one line even for empty text, so the loop body runs first and an empty
    // text still gets the height of a line.
    std::unique_ptr<PangoLayoutIter, IterFree> iter(pango_layout_get_iter(layout));
    do {
        Line line;
        line.Layout = pango_layout_iter_get_line_readonly(iter.get());
        pango_layout_iter_get_line_extents(iter.get(), &line.Ink, &line.Logical);
        line.Baseline = pango_layout_iter_get_baseline(iter.get());
        // Rounded up so that the reported width holds the whole line: 10241 units are just over 10
        // pixels and count as 11.
        laid.Width = std::max(laid.Width, PANGO_PIXELS_CEIL(line.Logical.width));
        laid.Lines.push_back(line);
    } while (pango_layout_iter_next_line(iter.get()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    laid.Height = PANGO_PIXELS_CEIL(logical.height);
    return laid;
}

// Relaxed access is enough because the flag publishes no other data; the caches themselves stay
// within their threads.
std::atomic<bool> gCacheEnabled{true};

// Layouts are kept per thread (Pango's context is per thread) and looked up
// by everything that shapes them, so a repaint of the same captions shapes
// nothing again. Least recently used ones go first.
class LayoutCache {
public:
    using Entry = std::shared_ptr<const Laid>;

    // A hit moves to the front of the order. Splicing relinks the node without copying it, so the
    // iterator stored in the index stays valid.
    Entry Find(const std::string& Key) {
        auto it = FIndex.find(Key);
        if (it == FIndex.end()) return nullptr;
        FOrder.splice(FOrder.begin(), FOrder, it->second);
        return it->second->second;
    }
    // Call this only for a key that Find has just missed. A second node under the same key would
    // leave the index and the list out of step when the older one is evicted.
    void Put(const std::string& Key, Entry Value) {
        FOrder.emplace_front(Key, std::move(Value));
        FIndex[Key] = FOrder.begin();
        while (FOrder.size() > kCapacity) {
            // The index entry goes first, because its key is read from the node that pop_back
            // destroys. A caller still holding the evicted layout keeps it alive through its
            // shared pointer.
            FIndex.erase(FOrder.back().first);
            FOrder.pop_back();
        }
    }
    void Clear() {
        FIndex.clear();
        FOrder.clear();
    }

private:
    // Counts layouts, not bytes. With up to 65536 ink pixels kept per layout, a full cache holds
    // at most about 33.5 million of them per thread.
    static constexpr size_t kCapacity = 512;
    std::list<std::pair<std::string, Entry>> FOrder;
    std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> FIndex;
};

LayoutCache& Cache() {
    thread_local LayoutCache cache;
    return cache;
}

// Each number takes a fixed eight bytes, so neighbouring numbers cannot run together in the key.
// The bytes are in memory order and suit only a key used within the process.
void AppendInt(std::string& Key, int64_t V) {
    Key.append(reinterpret_cast<const char*>(&V), sizeof V);
}

// Both branches give the same layout; with the cache off it simply lives as long as the caller's
// pointer. Escapement is absent from the key because it is applied after shaping, and RenderText
// checks it separately for kept ink.
std::shared_ptr<const Laid> Lay(const TFont& Font, const std::string& Text, const TRect& Rect, uint32_t Flags,
                                bool Drawing) {
    if (!gCacheEnabled.load(std::memory_order_relaxed))
        return std::make_shared<const Laid>(LayNew(Font, Text, Rect, Flags, Drawing));
    // Only what Lay reads goes into the key: the width only where lines wrap
    // or are ellipsised, the height only where a wrapped text is cut.
    const bool single = Flags & DT_SINGLELINE;
    const bool wrap = (Flags & DT_WORDBREAK) && !single;
    const bool ellipsis = Flags & DT_END_ELLIPSIS;
    // Alignment flags are left out because PlaceLines applies them later, so a centred and a
    // left-aligned caption share one layout.
    const uint32_t shaping = Flags & (DT_SINGLELINE | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX | DT_EDITCONTROL);
    std::string key;
    key.reserve(Font.Name().size() + Text.size() + 48);
    AppendInt(key, Font.Height());
    AppendInt(key, Font.Height() >= 0 ? Font.PixelsPerInch() : 0); // only cell heights and the default use it
    AppendInt(key, Font.Style().Bits());
    AppendInt(key, shaping);
    // The clamping repeats what LayNew does, so rectangles that shape alike share an entry. The -1
    // for an unused width cannot be mistaken for a real one, which is at least 0.
    AppendInt(key, (wrap || ellipsis) ? std::max(0, Rect.Width()) : -1);
    const bool cut = wrap && ellipsis && Drawing;
    AppendInt(key, cut ? std::max(1, Rect.Height()) : -1);
    // The length marks where the name ends. Without it the name "Sans" with text "1x" and the name
    // "Sans1" with text "x" would give the same key.
    AppendInt(key, static_cast<int64_t>(Font.Name().size()));
    key += Font.Name();
    key += Text;
    if (auto hit = Cache().Find(key)) return hit;
    auto laid = std::make_shared<const Laid>(LayNew(Font, Text, Rect, Flags, Drawing));
    Cache().Put(key, laid);
    return laid;
}

// Where each line of a laid-out text starts, and the pixels its ink may touch.
TRect PlaceLines(const Laid& laid, const TRect& Rect, uint32_t Flags, std::vector<Placed>* Origins) {
    int top = Rect.Top;
    // Vertical placement applies to single lines only; wrapped text starts at the top. In a
    // rectangle with Top 10 and height 30, a text 17 high is centred at 10 + 13 / 2 = 16. A text
    // taller than the rectangle starts above it.
    if (Flags & DT_SINGLELINE) {
        if (Flags & DT_VCENTER)
            top = Rect.Top + (Rect.Height() - laid.Height) / 2;
        else if (Flags & DT_BOTTOM)
            top = Rect.Bottom - laid.Height;
    }
    TRect ink;
    for (const Line& line : laid.Lines) {
        const int lw = PANGO_PIXELS_CEIL(line.Logical.width);
        int x = Rect.Left;
        if (Flags & DT_CENTER)
            x = Rect.Left + (Rect.Width() - lw) / 2;
        else if (Flags & DT_RIGHT)
            x = Rect.Right - lw;
        // Subtracting Logical.x puts the left of the line's logical box on x, which is a whole
        // pixel.
        const double ox = x - static_cast<double>(line.Logical.x) / PANGO_SCALE;
        const double oy = top + static_cast<double>(line.Baseline) / PANGO_SCALE;
        // Pushed for blank lines too, because Rasterise pairs origins with lines by index.
        if (Origins) Origins->push_back({ox, oy});
        if (line.Ink.width > 0 && line.Ink.height > 0) {
            const double inkTop = top + static_cast<double>(line.Ink.y) / PANGO_SCALE;
            const double inkLeft = ox + static_cast<double>(line.Ink.x) / PANGO_SCALE;
            // Rounded outwards with one more pixel on each side for antialiased edges: ink from
            // 12.3 to 17.8 gives 11 to 19.
            const TRect r{static_cast<int>(std::floor(inkLeft)) - 1, static_cast<int>(std::floor(inkTop)) - 1,
                          static_cast<int>(std::ceil(inkLeft + static_cast<double>(line.Ink.width) / PANGO_SCALE)) + 1,
                          static_cast<int>(std::ceil(inkTop + static_cast<double>(line.Ink.height) / PANGO_SCALE)) + 1};
            ink = UnionRect(ink, r);
        }
    }
    return ink;
}

// A turned font turns the whole block around the rectangle's top-left: the
// pixels its ink may touch then are those of the turned box.
TRect TurnedInk(const TFont& Font, const TRect& Ink, const TRect& Rect) {
    if (Font.Escapement() == 0 || Ink.IsEmpty()) return Ink;
    // Escapement counts tenths of a degree anticlockwise, so 900 is a quarter turn. With y growing
    // downwards, a point 10 to the right of the pivot then lands 10 above it.
    const double angle = Font.Escapement() * M_PI / 1800.0;
    const double px = Rect.Left, py = Rect.Top;
    const double c = std::cos(angle), s = std::sin(angle);
    double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    // The extremes of a turned box lie at its corners, so turning the four of them is enough to
    // bound it.
    for (const double x : {static_cast<double>(Ink.Left), static_cast<double>(Ink.Right)}) {
        for (const double y : {static_cast<double>(Ink.Top), static_cast<double>(Ink.Bottom)}) {
            const double tx = px + (x - px) * c + (y - py) * s;
            const double ty = py - (x - px) * s + (y - py) * c;
            l = std::min(l, tx);
            t = std::min(t, ty);
            r = std::max(r, tx);
            b = std::max(b, ty);
        }
    }
    return {static_cast<int>(std::floor(l)) - 1, static_cast<int>(std::floor(t)) - 1,
            static_cast<int>(std::ceil(r)) + 1, static_cast<int>(std::ceil(b)) + 1};
}

} // namespace

TSize TextExtent(const TFont& Font, const std::string& Text) {
    // With these flags nothing wraps or is cut, so the empty rectangle has no effect on the
    // layout.
    const auto laid = Lay(Font, Text, {}, DT_SINGLELINE | DT_NOPREFIX, false);
    return {laid->Width, laid->Height};
}

std::vector<int> TextPartialExtents(const TFont& Font, const std::u16string& Text) {
    return TextPartialMetrics(Font, Text).Extents;
}

int TextHeightOfReach(int Ascent, int Descent) {
    // The sum is rounded once, as LayNew rounds the block height. Reaches of 12800 and 3500 units
    // give 16300, or 16 pixels, where rounding each alone would give 13 + 4 = 17.
    return PANGO_PIXELS_CEIL(Ascent + Descent);
}

// Converts to UTF-8, lays the text out as one line, then maps Pango's clusters back to UTF-16
// units by byte offset.
TTextUnitMetrics TextPartialMetrics(const TFont& Font, const std::u16string& Text) {
    TTextUnitMetrics out;
    out.Extents.assign(Text.size(), 0);
    out.Ascent.assign(Text.size(), 0);
    out.Descent.assign(Text.size(), 0);
    if (Text.empty()) return out;
    std::vector<int>& result = out.Extents;
    // UTF-8 for Pango, remembering where each code point starts and which
    // UTF-16 units it covers.
    std::string utf8;
    // Three bytes per unit always suffice: a lone unit needs at most three, and a surrogate pair
    // needs four for its two units.
    utf8.reserve(Text.size() * 3);
    struct Point {
        int Byte;
        size_t Unit, Units;
    };
    std::vector<Point> points;
    points.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
        char32_t cp = Text[i];
        size_t units = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            units = 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        } else if (cp == '\r' || cp == '\n') {
            // A space keeps the byte offsets in step with the layout, since Prepare would drop a
            // line break from a single line and shift everything after it.
            cp = ' ';
        }
        points.push_back({static_cast<int>(utf8.size()), i, units});
        char buf[6];
        const int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
        utf8.append(buf, static_cast<size_t>(n));
        i += units;
    }
    const auto laid = Lay(Font, utf8, {}, DT_SINGLELINE | DT_NOPREFIX, false);
    // One walk over the clusters (asking for each index's position costs a
    // walk of the line per unit); every code point takes its cluster's right.
    struct Cluster {
        // Start is a byte offset and Right is in pixels, while Ascent and Descent stay in Pango
        // units so that they can be summed before rounding.
        int Start, Right, Ascent, Descent;
    };
    std::vector<Cluster> clusters;
    clusters.reserve(points.size());
    PangoLayoutIter* it = pango_layout_get_iter(laid->Layout.get());
    const int baseline = pango_layout_iter_get_baseline(it);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_cluster_extents(it, nullptr, &logical);
        clusters.push_back({pango_layout_iter_get_index(it), PANGO_PIXELS(std::max(logical.x, logical.x + logical.width)),
                            baseline - logical.y, logical.y + logical.height - baseline});
    } while (pango_layout_iter_next_cluster(it));
    pango_layout_iter_free(it);
    // The iterator goes in visual order, which differs from byte order in right-to-left text, and
    // the walk below needs rising starts. Comparing the remaining fields makes the order of equal
    // starts definite.
    std::sort(clusters.begin(), clusters.end(), [](const Cluster& A, const Cluster& B) {
        return std::tie(A.Start, A.Right, A.Ascent, A.Descent) < std::tie(B.Start, B.Right, B.Ascent, B.Descent);
    });
    int last = 0;
    size_t c = 0;
    // Both lists rise by byte, so one forward pass pairs them. A letter and its combining mark in
    // one cluster get the same extent. In a right-to-left run with right edges 30, 20 and 10, the
    // running maximum gives 30 throughout.
    for (const Point& p : points) {
        while (c + 1 < clusters.size() && clusters[c + 1].Start <= p.Byte) ++c;
        // A code point before the first cluster start repeats the last extent and keeps zero
        // reaches.
        const bool inCluster = !clusters.empty() && clusters[c].Start <= p.Byte;
        if (inCluster) last = std::max(last, clusters[c].Right);
        for (size_t u = 0; u < p.Units; ++u) {
            result[p.Unit + u] = last;
            if (inCluster) {
                out.Ascent[p.Unit + u] = clusters[c].Ascent;
                out.Descent[p.Unit + u] = clusters[c].Descent;
            }
        }
    }
    return out;
}

int CalcTextRect(const TFont& Font, const std::string& Text, TRect& Rect, uint32_t Flags) {
    // The width passed in is the wrapping limit and is replaced afterwards by the measured one.
    // The incoming height is not used, so wrapped text with an ellipsis is measured in full.
    const auto laid = Lay(Font, Text, Rect, Flags, false);
    Rect.Right = Rect.Left + laid->Width;
    Rect.Bottom = Rect.Top + laid->Height;
    return laid->Height;
}

TRect TextInkRect(const TFont& Font, const std::string& Text, const TRect& Rect, uint32_t Flags) {
    // Laid out as for drawing, so a following RenderText with the same arguments finds this layout
    // in the cache.
    const auto laid = Lay(Font, Text, Rect, Flags, true);
    return TurnedInk(Font, PlaceLines(*laid, Rect, Flags, nullptr), Rect);
}

namespace {

// Renders the lines into Mask's bounds (already sized and cleared), turned
// around Rect's top-left for a font with an escapement.
void Rasterise(const TFont& Font, const Laid& laid, const TRect& Rect, const std::vector<Placed>& Origins,
               TCoverageMask& Mask) {
    // Cairo draws straight into the mask's own bytes, so the buffer must not be resized while the
    // surface exists.
    const TRect area = Mask.Bounds;
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create_for_data(
        Mask.Data.data(), CAIRO_FORMAT_A8, area.Width(), area.Height(), Mask.Stride));
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    // Lets the lines be drawn at absolute positions: the pixel at area.Left, area.Top lands on the
    // first byte.
    cairo_translate(cr.get(), -area.Left, -area.Top);
    if (Font.Escapement() != 0) {
        const double px = Rect.Left, py = Rect.Top;
        cairo_translate(cr.get(), px, py);
        // Cairo turns clockwise for positive angles when y grows downwards, hence the minus. Pivot
        // and direction must match TurnedInk, or the ink would leave the area computed for it.
        cairo_rotate(cr.get(), -Font.Escapement() * M_PI / 1800.0);
        cairo_translate(cr.get(), -px, -py);
    }
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    for (size_t i = 0; i < laid.Lines.size(); ++i) {
        cairo_move_to(cr.get(), Origins[i].X, Origins[i].Y);
        pango_cairo_show_layout_line(cr.get(), laid.Lines[i].Layout);
    }
    cairo_surface_flush(surface.get());
}

// Larger inks are drawn each time rather than kept.
constexpr int64_t kMaxKeptInk = 64 * 1024;

} // namespace

// Works out the full ink first and clips it afterwards, so the returned height does not depend on
// Clip.
int RenderText(const TFont& Font, const std::string& Text, const TRect& Rect, uint32_t Flags, const TRect& Clip,
               TCoverageMask& Mask) {
    const auto laid = Lay(Font, Text, Rect, Flags, true);
    std::vector<Placed> origins;
    const TRect ink = TurnedInk(Font, PlaceLines(*laid, Rect, Flags, &origins), Rect);
    const TRect area = IntersectRect(ink, Clip);
    if (area.IsEmpty()) {
        Mask.Reset({});
        return laid->Height;
    }
    // An ink of 400 by 20 is 8000 pixels and is kept; one of 300 by 250 is 75000 and is drawn
    // directly, and then only its clipped part. With the cache off the layout is not reused, so
    // keeping its ink would gain nothing.
    if (!TextLayoutCache() || static_cast<int64_t>(ink.Width()) * ink.Height() > kMaxKeptInk) {
        Mask.Reset(area);
        Rasterise(Font, *laid, Rect, origins, Mask);
        return laid->Height;
    }
    // The glyphs land on the same pixels relative to the rectangle wherever
    // it is, so the ink drawn once is copied from then on.
    InkCache& kept = laid->Ink;
    std::vector<Placed> relative;
    relative.reserve(origins.size());
    for (const Placed& o : origins)
        relative.push_back({o.X - Rect.Left, o.Y - Rect.Top});
    const TRect inkRelative = ink.Offset(-Rect.Left, -Rect.Top);
    // The same layout can be placed differently, for instance centred in a wider rectangle, or
    // turned by another font. Moving the rectangle alone changes none of these values.
    if (!kept.Valid || kept.Origins != relative || kept.Mask.Bounds != inkRelative ||
        kept.Escapement != Font.Escapement()) {
        // The whole ink is drawn, not just the clipped part, so later calls can copy any other
        // part. Rasterise needs absolute bounds; they are made relative only once it is done.
        kept.Mask.Reset(ink);
        Rasterise(Font, *laid, Rect, origins, kept.Mask);
        kept.Mask.Bounds = inkRelative;
        kept.Origins = std::move(relative);
        kept.Escapement = Font.Escapement();
        kept.Valid = true;
    }
    // Every byte of the mask is written below, so it is not cleared first.
    Mask.Bounds = area;
    // The clipped area is never wider than the kept ink, so its stride has room for every row.
    Mask.Stride = kept.Mask.Stride;
    const size_t size = static_cast<size_t>(Mask.Stride) * static_cast<size_t>(area.Height());
    // The buffer only grows here, so its size may exceed what Bounds and Stride describe.
    if (Mask.Data.size() < size) Mask.Data.resize(size);
    // Rows of the kept mask count from the rectangle's top: with Rect.Top 100, row 98 is read from
    // row -2. With ink.Left 9 and area.Left 15, the first 6 bytes of each row are skipped.
    for (int y = area.Top; y < area.Bottom; ++y)
        std::copy_n(kept.Mask.Row(y - Rect.Top) + (area.Left - ink.Left), area.Width(), Mask.Row(y));
    return laid->Height;
}

void SetTextLayoutCache(bool Enabled) {
    gCacheEnabled.store(Enabled, std::memory_order_relaxed);
    // Other threads keep their entries, but Lay passes them by while the switch is off. They still
    // match their keys if it is turned on again.
    if (!Enabled) Cache().Clear();
}

bool TextLayoutCache() {
    return gCacheEnabled.load(std::memory_order_relaxed);
}

TArrayOfArrayOfFloatPoint TextOutline(const TFont& Font, const std::string& Text, double X, double Y) {
    TArrayOfArrayOfFloatPoint figures;
    const auto laid = Lay(Font, Text, {}, DT_SINGLELINE | DT_NOPREFIX, false);
    // Only the path matters; the surface is never painted.
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    // The current point becomes the top-left of the layout, not its baseline.
    cairo_move_to(cr.get(), X, Y);
    pango_cairo_layout_path(cr.get(), laid->Layout.get());
    // Must come before the path is flattened, as it limits how far the straight segments may stray
    // from the curves.
    cairo_set_tolerance(cr.get(), 0.05);
    cairo_path_t* path = cairo_copy_path_flat(cr.get());
    if (path && path->status == CAIRO_STATUS_SUCCESS) {
        // An element's length counts its header as well, so a move or a line takes two entries and
        // its point is at i + 1.
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            const cairo_path_data_t& d = path->data[i];
            switch (d.header.type) {
            case CAIRO_PATH_MOVE_TO:
                figures.emplace_back();
                figures.back().push_back(
                    {static_cast<float>(path->data[i + 1].point.x), static_cast<float>(path->data[i + 1].point.y)});
                break;
            case CAIRO_PATH_LINE_TO:
                if (figures.empty()) figures.emplace_back();
                figures.back().push_back(
                    {static_cast<float>(path->data[i + 1].point.x), static_cast<float>(path->data[i + 1].point.y)});
                break;
            default: // closing needs nothing: every figure is used as a closed one
                break;
            }
        }
    }
    cairo_path_destroy(path);
    // Lone move-tos that close_path leaves behind carry no outline.
    std::erase_if(figures, [](const TArrayOfFloatPoint& f) { return f.size() < 2; });
    return figures;
}

std::string ResolvedFontFamily(const TFont& Font) {
    DescPtr desc = Describe(Font);
    // Pango loads the closest match rather than insisting on the name, and describing the loaded
    // font tells which family that was.
    std::unique_ptr<PangoFont, ObjectFree> font(pango_context_load_font(Context(), desc.get()));
    if (!font) return {};
    DescPtr got(pango_font_describe(font.get()));
    const char* family = pango_font_description_get_family(got.get());
    // The name belongs to the description, so it is copied into the result before that is freed.
    return family ? family : "";
}

} // namespace plat
