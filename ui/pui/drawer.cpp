/*
 * Paints text, lines, shapes, SVG pictures and bitmaps into a rectangle, and also measures,
 * copies, saves and loads the objects that do so. Colours and fonts may be given by key; the key
 * is looked up in the default store at each draw, with the drawer's own value as the fallback.
 * Resource drawers forward to a drawer in that store, and status drawers pick one of their items
 * by status and DPI. UiReadDrawer turns a class name in the stream into an object and lets it load
 * itself; status drawers call it for their items, so loading is recursive. Loading must read
 * fields in exactly the order in which saving wrote them, base part first.
 */
#include "ui/pui/drawer.h"

#include <zlib.h>

#include <cmath>
#include <istream>
#include <sstream>
#include <streambuf>

#include "platform/graphics/image_file.h"
#include "platform/graphics/text.h"
#include "ui/pui/resource.h"

namespace pui {

namespace {

// The store's colour under Key, else the drawer's own.
const TUiColor& LookupColor(const std::string& Key, const TUiColor& Own) {
    // An empty key, no store and an unknown key all end at Own. The result is a reference into the
    // store or to Own, so use it at once and don't keep it.
    if (!Key.empty())
        if (TUiResources* store = UiDefaultResources())
            if (const TUiColor* c = store->GetColor(Key)) return *c;
    return Own;
}

// ReadColor mirrors this layout, colour first and then alpha; change both together or every later
// field in the stream shifts.
void WriteColor(TUiWriter& W, const TUiColor& C) {
    W.WriteUInt32(static_cast<uint32_t>(C.Color));
    W.WriteUInt8(C.Alpha);
}

void ReadColor(TUiReader& R, TUiColor& C) {
    C.Color = static_cast<TColor>(R.ReadUInt32());
    C.Alpha = R.ReadUInt8();
}

} // namespace

// --- TUiStringDrawer

void TUiStringDrawer::SetVertAlignment(TUiCtrlAlign Value) {
    FVertAlignment = Value;
    Changed();
}

void TUiStringDrawer::SetHorzAlignment(TUiCtrlAlign Value) {
    FHorzAlignment = Value;
    Changed();
}

void TUiStringDrawer::SetFontIndex(const std::string& Value) {
    FFontIndex = Value;
    Changed();
}

void TUiStringDrawer::SetText(const std::string& Value) {
    // Setting the same text again sends no Changed notice. The other setters here notify on every
    // call.
    if (FText == Value) return;
    FText = Value;
    Changed();
}

void TUiStringDrawer::SetWordbreak(bool Value) {
    FWordbreak = Value;
    Changed();
}

// The store's font under FFontIndex wins over the drawer's own font for the same status. The
// result may be null, which Draw handles.
TUiFont* TUiStringDrawer::FontFor(TUiStatus us) const {
    if (!FFontIndex.empty())
        if (TUiResources* store = UiDefaultResources())
            if (TUiFont* f = store->GetFont(FFontIndex, us)) return f;
    return FFont.GetFont(us);
}

TSize TUiStringDrawer::CalculateSize(TUiCanvas* p) {
    // With nothing to measure the default size is returned as it stands, without the margins.
    if (FText.empty() || !p) return {DefWidth, DefHeight};
    // Only the normal-status font is measured, so the size does not depend on the status being
    // shown.
    const TSize e = p->GetTextSize(FText, FontFor(usNormal), true);
    // The measured text is in scaled pixels while the margins are unscaled, so the text is divided
    // by the factor first. Rounding up keeps it from being cut: 101 pixels at 1.5 give 68, and
    // margins of 4 and 4 make 76.
    const double f = p->Dfactor();
    return {static_cast<int>(std::ceil(e.cx / f)) + FMargins.Left + FMargins.Right,
            static_cast<int>(std::ceil(e.cy / f)) + FMargins.Top + FMargins.Bottom};
}

void TUiStringDrawer::Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi) {
    const double f = p.Dfactor();
    TRect r = CanvasRect;
    // The reverse of CalculateSize: CanvasRect is already scaled, so the margins are multiplied by
    // the factor. A margin of 5 at 1.5 takes 7 pixels.
    r.Left += static_cast<int>(std::floor(FMargins.Left * f));
    r.Top += static_cast<int>(std::floor(FMargins.Top * f));
    r.Right -= static_cast<int>(std::floor(FMargins.Right * f));
    r.Bottom -= static_cast<int>(std::floor(FMargins.Bottom * f));
    if (FText.empty()) return;

    // DT_NOPREFIX makes an ampersand in the text print as itself instead of underlining the next
    // character.
    uint32_t flags = plat::DT_NOPREFIX | plat::DT_END_ELLIPSIS;
    // A word or path longer than a line breaks rather than runs off the edge.
    flags |= FWordbreak ? plat::DT_WORDBREAK | plat::DT_EDITCONTROL : plat::DT_SINGLELINE;
    if (FHorzAlignment == ulRight)
        flags |= plat::DT_RIGHT;
    else if (FHorzAlignment == ulCenter)
        flags |= plat::DT_CENTER;

    // Draws with a local copy of the font. If FontFor finds none, the store's default font is
    // copied; without a store the font stays as constructed.
    TUiFont font;
    if (TUiFont* own = FontFor(us))
        font.Clone(own);
    else if (TUiResources* store = UiDefaultResources())
        font.Clone(&store->DefaultFont());

    TRect c{};
    if (FWordbreak) c = p.CalcTextRect(FText, &font, r.Width(), true);
    // DT_BOTTOM and DT_VCENTER work only for single-line text, so wrapped text is placed by moving
    // r.Top by its measured height. In a rectangle from 0 to 100, text 40 high starts at 60 for
    // bottom and at 30 for centre.
    if (FVertAlignment == ulBottom) {
        if (FWordbreak)
            r.Top = r.Bottom - c.Height();
        else
            flags |= plat::DT_BOTTOM;
    } else if (FVertAlignment == ulCenter) {
        // Wrapped text at least as high as the rectangle keeps r.Top, so its first lines stay
        // visible.
        if (FWordbreak && c.Height() < r.Height())
            r.Top += (r.Height() - c.Height()) / 2;
        else
            flags |= plat::DT_VCENTER;
    }
    p.DrawText(&font, r, FText, flags);
}

void TUiStringDrawer::Clone(const TUiCustomDrawer& draw) {
    TUiCustomDrawer::Clone(draw);
    // A source of another class hands over only the base part, and the fields below keep their
    // values. The other Clone methods follow the same pattern.
    if (auto* s = dynamic_cast<const TUiStringDrawer*>(&draw)) {
        FVertAlignment = s->FVertAlignment;
        FHorzAlignment = s->FHorzAlignment;
        FFontIndex = s->FFontIndex;
        FText = s->FText;
        FWordbreak = s->FWordbreak;
        FMargins = s->FMargins;
    }
}

// --- TUiLineDrawer

void TUiLineDrawer::Draw(TUiCanvas& p, const TRect& r, TUiStatus, TUiDpi) {
    const TUiColor& c = LookupColor(Lineindex, FLineColor);
    if (c.Color == plat::clNone) return;
    // Only one edge of the rectangle counts: the left one for a vertical line, the top one
    // otherwise.
    if (Vertical)
        p.DrawLine(r.Left, r.Top, r.Left, r.Bottom, c.Color, c.Alpha, 0.5);
    else
        p.DrawLine(r.Left, r.Top, r.Right, r.Top, c.Color, c.Alpha, 0.5);
}

void TUiLineDrawer::LoadfromStream(TUiReader& aStream) {
    TUiCustomDrawer::LoadfromStream(aStream);
    ReadColor(aStream, FLineColor);
    Vertical = aStream.ReadBool();
    Lineindex = UiResourceKeyCut(aStream.ReadStr());
}

void TUiLineDrawer::SavetoStream(TUiWriter& aStream) const {
    TUiCustomDrawer::SavetoStream(aStream);
    WriteColor(aStream, FLineColor);
    aStream.WriteBool(Vertical);
    aStream.WriteStr(Lineindex);
}

void TUiLineDrawer::Clone(const TUiCustomDrawer& draw) {
    TUiCustomDrawer::Clone(draw);
    if (auto* s = dynamic_cast<const TUiLineDrawer*>(&draw)) {
        FLineColor = s->FLineColor;
        Vertical = s->Vertical;
        Lineindex = s->Lineindex;
    }
}

// --- TUiPolygonDrawer

void TUiPolygonDrawer::Draw(TUiCanvas& p, const TRect&, TUiStatus, TUiDpi) {
    // The points are used as they are; the target rectangle is ignored, so moving it does not move
    // the polygon.
    if (FPoints.empty()) return;
    const TUiColor& line = LookupColor(LineIndex, FLineColor);
    const TUiColor& fill = LookupColor(FillIndex, FFillColor);
    if (line.Color == plat::clNone && fill.Color == plat::clNone) return;
    p.Polygon(FPoints, line.Color, fill.Color, fill.Alpha, 0.5);
}

void TUiPolygonDrawer::Clone(const TUiCustomDrawer& draw) {
    TUiCustomDrawer::Clone(draw);
    if (auto* s = dynamic_cast<const TUiPolygonDrawer*>(&draw)) {
        FPoints = s->FPoints;
        FFillColor = s->FFillColor;
        FLineColor = s->FLineColor;
        FillIndex = s->FillIndex;
        LineIndex = s->LineIndex;
    }
}

// --- TUiRectangleDrawer

void TUiRectangleDrawer::Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus, TUiDpi) {
    const TUiColor& l = LookupColor(LineIndex, FLineColor);
    const TUiColor& f = LookupColor(FillIndex, FFillColor);
    if (l.Color == plat::clNone && f.Color == plat::clNone) return;
    TRect r = CanvasRect;
    // With a radius the side flags travel as one set, and fill and outline go out in a single
    // call. Without one, the fill is painted first and each chosen side is drawn over it.
    if (RoundValue != 0) {
        TUiCtrlAlignSet corners;
        if (LineLeft) corners.Include(ulLeft);
        if (LineTop) corners.Include(ulTop);
        if (LineRigit) corners.Include(ulRight);
        if (LineBottom) corners.Include(ulBottom);
        r.Left += 1;
        p.DrawRoundRect(r, RoundValue, l.Color, f.Color, f.Alpha, 1.0, corners);
        return;
    }
    if (f.Color != plat::clNone) p.DrawRect(r, f.Color, true, f.Alpha, 1.0);
    if (l.Color == plat::clNone) return;
    if (LineLeft) p.DrawLine(r.Left, r.Top, r.Left, r.Bottom, l.Color, l.Alpha, 0.5);
    if (LineTop) p.DrawLine(r.Left, r.Top, r.Right, r.Top, l.Color, l.Alpha, 0.5);
    // Right and Bottom lie just outside the rectangle, so these two lines are pulled in by one.
    // With Right at 100 the line runs at 99.
    if (LineRigit) p.DrawLine(r.Right - 1, r.Top, r.Right - 1, r.Bottom, l.Color, l.Alpha, 0.5);
    if (LineBottom) p.DrawLine(r.Left, r.Bottom - 1, r.Right, r.Bottom - 1, l.Color, l.Alpha, 0.5);
}

void TUiRectangleDrawer::LoadfromStream(TUiReader& aStream) {
    // Calls the TUiCustomDrawer version, not a polygon one: a rectangle's record holds colours,
    // sides, radius and keys, but no points.
    TUiCustomDrawer::LoadfromStream(aStream);
    ReadColor(aStream, FLineColor);
    ReadColor(aStream, FFillColor);
    LineBottom = aStream.ReadBool();
    LineTop = aStream.ReadBool();
    LineLeft = aStream.ReadBool();
    LineRigit = aStream.ReadBool();
    RoundValue = aStream.ReadInt32();
    FillIndex = UiResourceKeyCut(aStream.ReadStr());
    LineIndex = UiResourceKeyCut(aStream.ReadStr());
}

void TUiRectangleDrawer::SavetoStream(TUiWriter& aStream) const {
    TUiCustomDrawer::SavetoStream(aStream);
    WriteColor(aStream, FLineColor);
    WriteColor(aStream, FFillColor);
    aStream.WriteBool(LineBottom);
    aStream.WriteBool(LineTop);
    aStream.WriteBool(LineLeft);
    aStream.WriteBool(LineRigit);
    aStream.WriteInt32(RoundValue);
    aStream.WriteStr(FillIndex);
    aStream.WriteStr(LineIndex);
}

void TUiRectangleDrawer::Clone(const TUiCustomDrawer& draw) {
    // The polygon level copies the points, both colours and both keys, which leaves only the sides
    // and the radius to copy here.
    TUiPolygonDrawer::Clone(draw);
    if (auto* s = dynamic_cast<const TUiRectangleDrawer*>(&draw)) {
        LineBottom = s->LineBottom;
        LineTop = s->LineTop;
        LineLeft = s->LineLeft;
        LineRigit = s->LineRigit;
        RoundValue = s->RoundValue;
    }
}

// --- TUiCircleDrawer

void TUiCircleDrawer::Draw(TUiCanvas& p, const TRect& r, TUiStatus, TUiDpi) {
    const TUiColor& f = LookupColor(FillIndex, FFillColor);
    // Fill before outline, since the fill would otherwise cover the inner part of the ring.
    if (f.Color != plat::clNone) p.DrawCircle(r, f.Color, true, f.Alpha, 1.0);
    const TUiColor& l = LookupColor(LineIndex, FLineColor);
    if (l.Color != plat::clNone) p.DrawCircle(r, l.Color, false, l.Alpha, 1.0);
}

void TUiCircleDrawer::LoadfromStream(TUiReader& aStream) {
    TUiCustomDrawer::LoadfromStream(aStream);
    ReadColor(aStream, FLineColor);
    ReadColor(aStream, FFillColor);
    FillIndex = UiResourceKeyCut(aStream.ReadStr());
    LineIndex = UiResourceKeyCut(aStream.ReadStr());
}

void TUiCircleDrawer::SavetoStream(TUiWriter& aStream) const {
    TUiCustomDrawer::SavetoStream(aStream);
    WriteColor(aStream, FLineColor);
    WriteColor(aStream, FFillColor);
    aStream.WriteStr(FillIndex);
    aStream.WriteStr(LineIndex);
}

void TUiCircleDrawer::Clone(const TUiCustomDrawer& draw) {
    TUiCustomDrawer::Clone(draw);
    if (auto* s = dynamic_cast<const TUiCircleDrawer*>(&draw)) {
        FFillColor = s->FFillColor;
        FLineColor = s->FLineColor;
        FillIndex = s->FillIndex;
        LineIndex = s->LineIndex;
    }
}

// --- TUiSvgDrawer

TUiSvgDrawer::TUiSvgDrawer() : FSvg(std::make_unique<TBveSvg>()) {}
TUiSvgDrawer::~TUiSvgDrawer() = default;

void TUiSvgDrawer::Draw(TUiCanvas& p, const TRect& r, TUiStatus, TUiDpi) {
    p.DrawSvg(*FSvg, r);
}

void TUiSvgDrawer::LoadfromStream(TUiReader& aStream) {
    TUiCustomDrawer::LoadfromStream(aStream);
    const std::string text = aStream.ReadStr();
    // A parse error is passed to the reader's Fail, so bad SVG text is reported like other stream
    // errors.
    try {
        FSvg->LoadFromXml(text);
    } catch (const plat::Exception& e) {
        aStream.Fail(std::string("SVG text: ") + e.what());
    }
}

void TUiSvgDrawer::SavetoStream(TUiWriter& aStream) const {
    TUiCustomDrawer::SavetoStream(aStream);
    aStream.WriteStr(FSvg->SvgSrc());
}

void TUiSvgDrawer::Clone(const TUiCustomDrawer& draw) {
    TUiCustomDrawer::Clone(draw);
    // Copies by parsing the source text again, so each drawer keeps its own TBveSvg and neither
    // affects the other.
    if (auto* s = dynamic_cast<const TUiSvgDrawer*>(&draw)) FSvg->LoadFromXml(s->FSvg->SvgSrc());
}

void TUiSvgDrawer::Clear() {
    // Keeps the TBveSvg object and only replaces its content, because Draw, SavetoStream and Clone
    // dereference FSvg without a test.
    FSvg->LoadFromXml("");
}

// --- TUiBitmap32Drawer

TUiBitmap32Drawer::TUiBitmap32Drawer() {
    FBitmap.SetCombineMode(plat::cmBlend);
    FBitmap.SetDrawMode(plat::dmBlend);
}

void TUiBitmap32Drawer::Draw(TUiCanvas& p, const TRect& r, TUiStatus, TUiDpi) {
    const TRect src{0, 0, FBitmap.Width(), FBitmap.Height()};
    // A Split with some height cuts the picture into nine parts; one without cuts it into three
    // side by side. Left, Top, Right, Bottom of 4, 4, 12, 12 takes the first path and 4, 0, 12, 0
    // the second.
    if (Split.Top < Split.Bottom)
        p.NineDrawBmp32ByIndex(FBitmap, Split, r, src);
    else
        p.HorThreeDrawBmp32ByIndex(FBitmap, Split, r, src);
}

namespace {

// Limits width and height alike. At four bytes a pixel the largest picture takes 8192 x 8192 x 4 =
// 268,435,456 bytes.
constexpr int kMaxBitmapSide = 8192;

// Builds the value byte by byte, lowest first, so it depends on neither the host's byte order nor
// alignment. Bytes 36 10 00 00 in hex give 0x1036.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Inflates a bitmap record's BMP. The header is checked before the rest is
// inflated, and the output grows only as inflation produces it, so neither
// a lying header nor a zlib bomb gets more than the capped picture's bytes.
std::string InflateBmp(TUiReader& R, const uint8_t* Data, size_t Size) {
    // Zeroed because inflateInit reads the allocator fields, where null selects zlib's own
    // allocator.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) R.Fail("zlib initialisation failed");
    // Releases zlib's state on every way out of the function, exceptions included.
    struct End {
        z_stream& Z;
        ~End() { inflateEnd(&Z); }
    } end{z};
    z.next_in = const_cast<Bytef*>(Data);
    z.avail_in = static_cast<uInt>(Size);

    std::string out;
    // 14 bytes of file header plus 40 of information header. Once those are checked, the target
    // becomes the file size they declare.
    size_t expected = 54; // the headers first
    bool checked = false;
    for (;;) {
        // Grows by at most 1 MiB a round. The subtraction cannot go below zero: the first target
        // is 54, and a declared size under 54 is refused. For a file of 3,000,054 bytes the rounds
        // after the header ask for up to 1,048,576, 1,048,576 and 902,848.
        const size_t want = std::min<size_t>(expected - out.size(), size_t{1} << 20);
        const size_t at = out.size();
        out.resize(at + want);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(want);
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Cuts the string back to what inflate really produced, so out.size() is a true count for
        // the tests below.
        out.resize(at + want - z.avail_out);
        // Z_BUF_ERROR only says that this call could make no progress, so it is not treated as bad
        // data here; the end of the loop decides.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) R.Fail("bad zlib data");
        if (!checked && out.size() >= 54) {
            const auto* h = reinterpret_cast<const uint8_t*>(out.data());
            if (h[0] != 'B' || h[1] != 'M') R.Fail("bitmap without a BMP header");
            const uint32_t fileSize = Le32(h + 2);
            const auto w = static_cast<int32_t>(Le32(h + 18));
            const auto hh = static_cast<int32_t>(Le32(h + 22));
            // A negative height marks a BMP stored top row first. Widening before the negation
            // matters because the lowest int32_t has no positive counterpart.
            const int64_t ah = hh < 0 ? -static_cast<int64_t>(hh) : hh;
            if (w <= 0 || ah == 0 || w > kMaxBitmapSide || ah > kMaxBitmapSide)
                R.Fail("bitmap size " + std::to_string(w) + "x" + std::to_string(hh) + " out of range");
            // Room for the largest information header and masks besides the pixels.
            const uint64_t most = 14 + 124 + 16 + uint64_t{4} * static_cast<uint64_t>(w) * static_cast<uint64_t>(ah);
            // A 100 x 50 picture may declare at most 14 + 124 + 16 + 20,000 = 20,154 bytes.
            if (fileSize < 54 || fileSize > most) R.Fail("BMP file size " + std::to_string(fileSize) + " is wrong");
            expected = fileSize;
            checked = true;
        }
        // A stream that ends too early also leaves here; the size test after the loop catches it.
        if (rc == Z_STREAM_END) break;
        if (out.size() == expected && checked) {
            // All that the header declares is there; the stream must end now.
            char extra;
            // zlib may have delivered the last byte without yet reading the stream's end mark and
            // checksum. One spare byte lets it finish; if that byte gets filled, there was more
            // data than declared.
            z.next_out = reinterpret_cast<Bytef*>(&extra);
            z.avail_out = 1;
            const int last = inflate(&z, Z_NO_FLUSH);
            if (last != Z_STREAM_END || z.avail_out == 0) R.Fail("inflated data longer than the BMP header says");
            break;
        }
        // No progress and no input left means a cut-off stream. Without this test the loop would
        // never end.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) R.Fail("zlib data ends early");
    }
    if (!checked || out.size() != expected) R.Fail("inflated size differs from the BMP header's");
    return out;
}

// Reads a string in place, without the copy a string stream makes.
class MemoryBuffer : public std::streambuf {
public:
    // The string must outlive the buffer and keep its size. Only the read area is set and seeking
    // is not overridden, so a reader can go forwards only.
    explicit MemoryBuffer(std::string& S) { setg(S.data(), S.data(), S.data() + S.size()); }
};

} // namespace

void TUiBitmap32Drawer::LoadfromStream(TUiReader& aStream) {
    TUiCustomDrawer::LoadfromStream(aStream);
    const int32_t len = aStream.ReadInt32();
    if (len < 0) aStream.Fail("negative bitmap length");
    // A length of zero stands for an empty bitmap, as SavetoStream writes it. The Split fields
    // follow in both cases.
    if (len > 0) {
        const uint8_t* data = aStream.ReadBytes(static_cast<size_t>(len));
        std::string inflated = InflateBmp(aStream, data, static_cast<size_t>(len));
        MemoryBuffer buffer(inflated);
        std::istream bmp(&buffer);
        try {
            plat::LoadBmp32(FBitmap, bmp);
        } catch (const plat::Exception& e) {
            aStream.Fail(e.what());
        }
    } else {
        // Drops a picture the drawer may hold from before, so that loading an empty record really
        // leaves it empty.
        FBitmap.Delete();
    }
    Split.Left = aStream.ReadInt32();
    Split.Top = aStream.ReadInt32();
    Split.Right = aStream.ReadInt32();
    Split.Bottom = aStream.ReadInt32();
}

void TUiBitmap32Drawer::SavetoStream(TUiWriter& aStream) const {
    TUiCustomDrawer::SavetoStream(aStream);
    if (FBitmap.Empty()) {
        aStream.WriteInt32(0);
    } else {
        std::ostringstream bmp;
        plat::SaveBmp32(FBitmap, bmp);
        const std::string raw = bmp.str();
        // Only an upper bound for the buffer. compress2 overwrites size with the true length, and
        // just that many bytes are written after it.
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::string packed(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
            throw plat::Exception("Cannot compress bitmap");
        aStream.WriteInt32(static_cast<int32_t>(size));
        aStream.WriteBytes(packed.data(), size);
    }
    aStream.WriteInt32(Split.Left);
    aStream.WriteInt32(Split.Top);
    aStream.WriteInt32(Split.Right);
    aStream.WriteInt32(Split.Bottom);
}

void TUiBitmap32Drawer::Clone(const TUiCustomDrawer& draw) {
    TUiCustomDrawer::Clone(draw);
    if (auto* s = dynamic_cast<const TUiBitmap32Drawer*>(&draw)) {
        FBitmap.Assign(s->FBitmap);
        Split = s->Split;
    }
}

// --- TUiResourceDrawer

TUiCustomDrawer* TUiResourceDrawer::Target() const {
    // FBusy breaks circles. If a resource drawer leads back to itself through others, the second
    // visit gets null here and draws nothing instead of recursing without end.
    if (FResindex.empty() || FBusy) return nullptr;
    TUiResources* store = UiDefaultResources();
    if (!store) return nullptr;
    TUiCustomDrawer* d = store->GetDrawer(FResindex);
    return d == this ? nullptr : d;
}

void TUiResourceDrawer::SetResindex(const std::string& Value) {
    if (Value == FResindex) return;
    FResindex = Value;
    // Takes over the target's default size only if both sides are non-zero; otherwise the present
    // size stays. FResindex must already be set, as Target looks it up.
    if (TUiCustomDrawer* d = Target(); d && d->DefWidth != 0 && d->DefHeight != 0) {
        FWidth = d->DefWidth;
        FHeight = d->DefHeight;
    }
    Changed();
}

void TUiResourceDrawer::Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) {
    TUiCustomDrawer* d = Target();
    if (!d) return;
    FBusy = true;
    // Clears FBusy even if the target throws; left set, it would make this drawer blank from then
    // on.
    struct Free {
        bool& B;
        ~Free() { B = false; }
    } free{FBusy};
    d->Draw(p, CanvasRect, us, ud);
}

TSize TUiResourceDrawer::CalculateSize(TUiCanvas* p) {
    TUiCustomDrawer* d = Target();
    // Also the answer when a circle of references returns here during measuring.
    if (!d) return {DefWidth, DefHeight};
    FBusy = true;
    struct Free {
        bool& B;
        ~Free() { B = false; }
    } free{FBusy};
    return d->CalculateSize(p);
}

void TUiResourceDrawer::Clone(const TUiCustomDrawer& draw) {
    TUiCustomDrawer::Clone(draw);
    // Copies the key, not the drawer behind it, so both copies resolve to the same store entry.
    if (auto* s = dynamic_cast<const TUiResourceDrawer*>(&draw)) FResindex = s->FResindex;
}

// --- TUiStatusDrawer

bool TUiStatusDrawer::AddDrawer(std::unique_ptr<TUiCustomDrawer>& drawer, TUiStatusSet Status, TUiDpiSet DpiSet) {
    // DPI bits go in the upper half and status bits in the lower: words 0x0002 and 0x0005 give
    // 0x00020005.
    const uint32_t key = (static_cast<uint32_t>(DpiSetToWord(DpiSet)) << 16) | StatusSetToWord(Status);
    // Tested before the move, so on false the caller still owns the drawer.
    if (FItems.count(key)) return false;
    FItems[key] = std::move(drawer);
    return true;
}

// An item fits if it names the wanted value, or the "all" value, for both status and DPI. An exact
// status adds 2 and an exact DPI adds 1, so exact status with any DPI (2) beats any status with
// exact DPI (1). Equal ranks go to the lower key; null means that nothing fits.
TUiCustomDrawer* TUiStatusDrawer::GetDrawer(TUiStatus status, TUiDpi dpi) const {
    const uint32_t ownState = StatusSetToWord({status});
    const uint32_t stateMask = StatusSetToWord({usAll, status});
    const uint32_t ownDpi = static_cast<uint32_t>(DpiSetToWord({dpi})) << 16;
    const uint32_t dpiMask = static_cast<uint32_t>(DpiSetToWord({udAll, dpi})) << 16;
    TUiCustomDrawer* best = nullptr;
    int bestRank = -1;
    // Ascending keys: only a strictly higher rank replaces the pick.
    for (const auto& [key, d] : FItems) {
        if (!(key & stateMask) || !(key & dpiMask)) continue;
        const int rank = ((key & ownState) ? 2 : 0) + ((key & ownDpi) ? 1 : 0);
        if (rank > bestRank) {
            best = d.get();
            bestRank = rank;
        }
    }
    return best;
}

void TUiStatusDrawer::Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) {
    if (TUiCustomDrawer* d = GetDrawer(us, ud)) d->Draw(p, CanvasRect, us, ud);
}

TSize TUiStatusDrawer::CalculateSize(TUiCanvas* p) {
    TSize result{DefWidth, DefHeight};
    if (!p) return result;
    if (TUiCustomDrawer* d = GetDrawer(usAll, UiDpiOfFactor(p->Dfactor()))) {
        const TSize s = d->CalculateSize(p);
        // A size with a zero side counts as unknown, and the default size stands.
        if (s.cx != 0 && s.cy != 0) result = s;
    }
    return result;
}

void TUiStatusDrawer::Clone(const TUiCustomDrawer& draw) {
    TUiCustomDrawer::Clone(draw);
    auto* s = dynamic_cast<const TUiStatusDrawer*>(&draw);
    // Cloning from itself must stop before Clear, which would empty the very items about to be
    // copied.
    if (!s || s == this) return;
    Clear();
    for (const auto& [key, d] : s->FItems) {
        // NewInstance gives an object of the item's own class for Clone to fill, so the two status
        // drawers share no item.
        auto copy = d->NewInstance();
        copy->Clone(*d);
        FItems[key] = std::move(copy);
    }
}

namespace {
// Key, then the smallest drawer record: a class name's length and the head.
constexpr size_t kMinStatusEntry = 4 + 4 + 8;
} // namespace

void TUiStatusDrawer::LoadfromStream(TUiReader& aStream) {
    TUiCustomDrawer::LoadfromStream(aStream);
    // The depth is counted in the reader because nested status drawers recurse through
    // UiReadDrawer on the same stream; the limit bounds that recursion.
    if (aStream.Depth >= MaxNesting) aStream.Fail("status drawers nested too deep");
    ++aStream.Depth;
    const int32_t m = aStream.ReadCount(kMinStatusEntry);
    for (int32_t i = 0; i < m; ++i) {
        const uint32_t key = aStream.ReadUInt32();
        auto d = UiReadDrawer(aStream);
        // Items are added without clearing first, so a key already in this drawer counts as a
        // duplicate just like one repeated in the stream.
        if (!FItems.emplace(key, std::move(d)).second) throw plat::Exception(SUiDuplicateItem);
    }
    --aStream.Depth;
}

void TUiStatusDrawer::SavetoStream(TUiWriter& aStream) const {
    TUiCustomDrawer::SavetoStream(aStream);
    aStream.WriteInt32(static_cast<int32_t>(FItems.size()));
    for (const auto& [key, d] : FItems) {
        aStream.WriteUInt32(key);
        d->SavetoStream(aStream);
    }
}

// --- the stream's drawer factory

std::unique_ptr<TUiCustomDrawer> UiReadDrawer(TUiReader& aStream) {
    // Only the names tested below can be loaded, so a new streamable drawer class needs its own
    // branch here.
    const std::string name = aStream.ReadStr();
    std::unique_ptr<TUiCustomDrawer> d;
    if (name == "TUiCustomDrawer")
        d = std::make_unique<TUiCustomDrawer>();
    else if (name == "TUiStringDrawer")
        d = std::make_unique<TUiStringDrawer>();
    else if (name == "TUiLineDrawer")
        d = std::make_unique<TUiLineDrawer>();
    else if (name == "TUiRectangleDrawer")
        d = std::make_unique<TUiRectangleDrawer>();
    else if (name == "TUiCircleDrawer")
        d = std::make_unique<TUiCircleDrawer>();
    else if (name == "TUiSvgDrawer")
        d = std::make_unique<TUiSvgDrawer>();
    else if (name == "TUiBitmap32Drawer")
        d = std::make_unique<TUiBitmap32Drawer>();
    else if (name == "TUiStatusDrawer")
        d = std::make_unique<TUiStatusDrawer>();
    // A record carries no length before its fields, so an unknown class cannot be skipped and
    // loading has to stop.
    if (!d) {
        UiDebugOut("Items stream: unknown drawer class at byte %d", {static_cast<long long>(aStream.Position())});
        throw plat::Exception("Error Message");
    }
    // The name is already consumed, so the object starts reading at its base part.
    d->LoadfromStream(aStream);
    return d;
}

} // namespace pui
