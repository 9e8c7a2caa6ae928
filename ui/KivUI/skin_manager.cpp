/*
 * Turns stored skin data into pictures and into rectangles at the right scale. An item holds a
 * packed BMP, SVG documents or both, and Bmp() builds its bitmap on demand: it decodes the packed
 * bytes when the bitmap is empty, then renders the SVG strip if its size no longer suits the
 * manager's factor. The size and rectangle methods ask the manager which DPI level or factor
 * applies, so changing the manager changes their results without touching the items. Setters and
 * loaders keep bitmap, packed bytes and the record of failed data in step.
 */
#include "ui/KivUI/skin_manager.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/skin_file.h"
#include "ui/KivUI/svg.h"
#include "ui/KivUI/utils.h"

namespace kiv {

std::function<void(TKivSkinItem&)> KivSkinItemRenderHook;

namespace {

TKivSkinManager* GDefaultManager = nullptr;

// Indexed by TKivUIDPI, so it needs one entry per enumerator in the same order. The values must
// also ascend, because GetDPIByFactor and GetUseDPI stop at the first match of an ordered scan.
constexpr double kFactors[] = {1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 3.5, 4.0};

int R(double v) {
    return static_cast<int>(plat::Round(v));
}

// A packed item's BMP must be the bitmap the bytes say they are: its header
// inside the data and its pixels no further than the data reaches.
bool BmpAgrees(const std::string& Bmp) {
    // The 54 bytes are the two BMP headers together; this test must come first, since the reads
    // below reach byte 29.
    if (Bmp.size() < 54 || Bmp[0] != 'B' || Bmp[1] != 'M') return false;
    auto get32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(Bmp[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(Bmp[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(Bmp[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(Bmp[at + 3])) << 24;
    };
    const int64_t offset = get32(10);
    const int64_t width = static_cast<int32_t>(get32(18));
    int64_t height = static_cast<int32_t>(get32(22));
    // A BMP with a negative height stores its rows top-down; only the number of rows matters here.
    if (height < 0) height = -height;
    const int bpp = static_cast<uint8_t>(Bmp[28]) | static_cast<uint8_t>(Bmp[29]) << 8;
    if (width <= 0 || height <= 0 || (bpp != 32 && bpp != 24)) return false;
    // Rows of a 24-bit BMP are padded to four bytes: a width of 5 gives 15 bytes of pixels and (15
    // + 3) / 4 * 4 = 16 per row. 32-bit rows need no padding.
    const int64_t row = bpp == 32 ? width * 4 : (width * 3 + 3) / 4 * 4;
    return offset >= 54 && offset + row * height <= static_cast<int64_t>(Bmp.size());
}

// At most N bytes of a UTF-8 text, never part of a character: a cut
// character could not be saved.
std::string Utf8Prefix(const std::string& Text, size_t N) {
    if (Text.size() <= N) return Text;
    // Text[N] is the first byte to be dropped. While it is a continuation byte the cut would split
    // a character, so N steps back to that character's lead byte. With N = 255 and a three-byte
    // character at 254 to 256, the result is 254 bytes long.
    while (N > 0 && (static_cast<uint8_t>(Text[N]) & 0xC0) == 0x80)
        --N;
    return Text.substr(0, N);
}

} // namespace

double GetDPIFactor(TKivUIDPI Level) {
    return kFactors[Level];
}

// Picks the highest level not above Factor: 1.6 gives Fd150. Anything below 1.25, even a factor
// under 1.0, ends at Fd100.
TKivUIDPI GetDPIByFactor(double Factor) {
    for (int i = Fd400; i > Fd100; --i)
        if (Factor >= kFactors[i]) return static_cast<TKivUIDPI>(i);
    return Fd100;
}

std::string CompressMemoryStream(const std::string& Data) {
    // compressBound gives the worst case, so the buffer is large enough before the real length is
    // known; compress2 then overwrites size with that length, and the resize below trims the rest.
    uLongf size = compressBound(static_cast<uLong>(Data.size()));
    std::string out(4 + size, '\0');
    const uint32_t n = static_cast<uint32_t>(Data.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    if (compress2(reinterpret_cast<Bytef*>(&out[4]), &size, reinterpret_cast<const Bytef*>(Data.data()),
                  static_cast<uLong>(Data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw plat::Exception("Compression failed");
    out.resize(4 + size);
    return out;
}

bool DecompressPacked(const std::string& Packed, std::string& Bmp) {
    // Cleared before Packed is read, so every failure leaves Bmp empty. Packed and Bmp must
    // therefore be different strings.
    Bmp.clear();
    if (Packed.size() < 4) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(Packed[i])) << (8 * i);
    // The claimed length decides how much memory is allocated next, so it is limited before the
    // buffer is made.
    if (n == 0 || n > KivMaxPackedBmp) return false;
    std::string out(n, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Packed.data() + 4));
    z.avail_in = static_cast<uInt>(Packed.size() - 4);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = n;
    // The output buffer is exactly n bytes and all input is present, so a single Z_FINISH call is
    // enough. A stream that would produce more cannot reach Z_STREAM_END, and one that produces
    // less fails the total_out test.
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.total_out == n;
    inflateEnd(&z);
    if (!whole) return false;
    Bmp = std::move(out);
    return true;
}

// TSkinSvgData

std::string TSkinSvgData::Svg() const {
    std::string t;
    for (const std::string& s : FSvg) t += s + "\r\n";
    return t;
}

// The text becomes one list entry and one document, even if it has several lines. The ID is the
// MD5 of the whole list, so it has to be computed after the entry is added.
void TSkinSvgData::AddSvg(const std::string& ASvgTxt) {
    FSvg.push_back(ASvgTxt);
    ++FSvgCount;
    FID = GetStrMD5(Svg());
    FSvgArr.push_back(ASvgTxt);
}

// CR, LF and CR LF each end a line. Blank lines inside the text stay as empty entries, but a final
// line break adds none: "a\r\nb\r\n" gives the two entries "a" and "b". The ID is not recomputed
// here.
void TSkinSvgData::SetSvgSource(const std::string& ASource) {
    FSvg.clear();
    size_t start = 0;
    while (start < ASource.size()) {
        size_t end = ASource.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            FSvg.push_back(ASource.substr(start));
            break;
        }
        FSvg.push_back(ASource.substr(start, end - start));
        start = end + (ASource[end] == '\r' && end + 1 < ASource.size() && ASource[end + 1] == '\n' ? 2 : 1);
    }
    SplitSvgSource();
}

void TSkinSvgData::Clear() {
    FSvg.clear();
    FSvgArr.clear();
    FID.clear();
    FSvgCount = 0;
}

void TSkinSvgData::Assign(const TSkinSvgData& Source) {
    if (&Source == this) return;
    FID = Source.FID;
    FSvg = Source.FSvg;
    SplitSvgSource();
}

// Rebuilds the documents and their count from the list's text, cutting after each closing tag.
// Text without "</svg>" yields a count of 0, and the item then no longer counts as SVG.
void TSkinSvgData::SplitSvgSource() {
    FSvgCount = 0;
    FSvgArr.clear();
    const std::string t = Svg();
    if (t.empty()) return;
    size_t start = 0; // 0-based
    while (true) {
        const size_t p = t.find("</svg>", start);
        if (p == std::string::npos) break;
        // Up to and including the character after the closing tag.
        FSvgArr.push_back(t.substr(start, p + 7 - start));
        ++FSvgCount;
        start = p + 7;
        // Svg() ends with CR LF, so after the last document only the LF is left and there is
        // nothing more to search.
        if (start + 1 >= t.size()) break;
    }
}

// TKivSkinItem

TKivSkinItem::TKivSkinItem(TKivSkinManager* AManager, int Index) : FManager(AManager) {
    FName = "SkinItem-" + std::to_string(Index + 1);
    FBmp.SetCombineMode(plat::cmMerge);
    FBmp.SetDrawMode(plat::dmBlend);
}

TKivSkinItem::~TKivSkinItem() = default;

void TKivSkinItem::SetName(const std::string& Value) {
    FName = Utf8Prefix(Value, 255);
}

void TKivSkinItem::SetComment(const std::string& Value) {
    if (Value != FComment) FComment = Utf8Prefix(Value, 255);
}

double TKivSkinItem::ManagerFactor() const {
    return FManager ? FManager->Dfactor() : 1.0;
}

// The manager's OnSkinAllowChangeAlpha handler can refuse the change, so callers can't assume the
// new value was taken. Setting the current value again returns before the handler is asked.
void TKivSkinItem::SetAlpha(uint8_t Value) {
    if (Value == FAlpha) return;
    if (FManager) {
        bool allow = true;
        if (FManager->OnSkinAllowChangeAlpha) FManager->OnSkinAllowChangeAlpha(FManager, this, allow);
        if (!allow) return;
    }
    FAlpha = Value;
}

void TKivSkinItem::SetBmpData(const std::string& Packed) {
    FBmpData.SetData(Packed);
    FBadData.clear();
}

void TKivSkinItem::DecodeBmpData() {
    const std::string& packed = FBmpData.Data();
    // Bmp() comes here on every read while the bitmap is empty; comparing with the failed bytes
    // avoids repeating the inflate and the message each time.
    if (packed == FBadData) return; // failed before; not again until it changes
    std::string bmp;
    bool ok = DecompressPacked(packed, bmp) && BmpAgrees(bmp);
    if (ok) {
        try {
            std::istringstream in(bmp);
            FBmp.LoadFromStream(in);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        // A failed load may have left something in the bitmap, so it is emptied before the bytes
        // are remembered as bad.
        FBmp.Delete();
        FBadData = packed;
        std::cerr << "Kiv skin: the picture of item \"" << FName << "\" is corrupt\n";
    }
}

void TKivSkinItem::RenderSvg(double f) {
    TKivSVG svg;
    // The strip is whole frames at the factor, so that it lines up with DPIWidth.
    const int frame = R(FDefWidth * f);
    svg.BindDfactor(1.0);
    // Rounding one frame and then multiplying keeps the frames equal. A width of 15 at 1.25 with 4
    // states gives 19 * 4 = 76, where rounding the whole strip would give 75.
    svg.SetWidth(frame * FStateCount * FImgCount);
    svg.SetHeight(R(FDefHeight * f));
    svg.LoadFromSkinItem(*this);
    // Recorded even if the document turns out invalid; Bmp() needs this to avoid rendering an
    // empty result again at the same factor.
    FRenderedFactor = f;
    if (KivSkinItemRenderHook) KivSkinItemRenderHook(*this);
    if (svg.IsValid()) {
        FBmp.Assign(svg.SvgBmp());
        FBmp.SetCombineMode(plat::cmMerge);
        FBmp.SetDrawMode(plat::dmBlend);
    }
}

TBitmap32& TKivSkinItem::Bmp() {
    // A handler or hook that reads Bmp() while it is being built gets the bitmap as it stands
    // instead of starting an endless recursion.
    if (FBmpStatus == fbsGetting) return FBmp;
    // Whatever happens below, the guard is released.
    struct Guard {
        TKivBmpStatus& S;
        ~Guard() { S = fbsValid; }
    } guard{FBmpStatus};
    FBmpStatus = fbsGetting;

    if (FBmp.Empty() && !FBmpData.Data().empty()) DecodeBmpData();
    // Without a manager there is no factor to render at, so such an item hands out whatever bitmap
    // it already has.
    if (IsSvg() && FManager) {
        const double f = FManager->Dfactor();
        const int w = R(FDefWidth * f) * FStateCount * FImgCount;
        const int h = R(FDefHeight * f);
        const bool fits = FBmp.Width() == w && FBmp.Height() == h;
        // A document that renders to nothing is not rendered again at the same factor.
        if (!fits && !(FBmp.Empty() && FRenderedFactor == f)) RenderSvg(f);
    }
    TBitmap32* result = &FBmp;
    if (FManager) {
        // The handler may point result at another bitmap for this read. If it sets null, the
        // item's own bitmap is used. The resampler and alpha below are applied to whichever bitmap
        // was chosen.
        if (FManager->OnGetSkinBmp) FManager->OnGetSkinBmp(FManager, this, result);
        if (!result) result = &FBmp;
        result->SetResamplerClassName(IsSvg() || FMultiDPI || FManager->Dfactor() == 1.0 ? "TNearestResampler"
                                                                                           : "TDraftResampler");
    }
    result->SetMasterAlpha(FAlpha);
    return *result;
}

// Takes a finished picture and packs it at once, so FBmpData always matches what was set; an empty
// Value leaves no packed data. On a managed SVG item the next Bmp() keeps this picture only if it
// has exactly the strip's size at the current factor.
void TKivSkinItem::SetBmp(const TBitmap32& Value) {
    if (&Value == &FBmp) return;
    FBmp.Assign(Value);
    FBmpData.Clear();
    FBadData.clear();
    if (!FBmp.Empty()) {
        std::ostringstream out;
        FBmp.SaveToStream(out);
        FBmpData.SetData(CompressMemoryStream(out.str()));
    }
    FBmpStatus = fbsValid;
    FBmp.SetSvgSource(SvgSource());
}

// A multi-DPI item follows the level in use, an SVG item the exact factor. With a width of 16, a
// factor of 1.6 and Fd150 in use, the first gives 16 * 1.5 = 24 and the second 25.6, rounded to
// 26. Other items keep their stored width.
int TKivSkinItem::DPIWidth() const {
    if (FMultiDPI && FManager) return R(FDefWidth * GetDPIFactor(FManager->GetUseDPI()));
    if (IsSvg() && FManager) return R(FDefWidth * FManager->Dfactor());
    return static_cast<int>(FDefWidth);
}

int TKivSkinItem::DPIHeight() const {
    if (FMultiDPI && FManager) return R(FDefHeight * GetDPIFactor(FManager->GetUseDPI()));
    if (IsSvg() && FManager) return R(FDefHeight * FManager->Dfactor());
    return static_cast<int>(FDefHeight);
}

// Margins are kept at 96 dpi; the picture they cut is the level in use of a
// multi-DPI bitmap, or an SVG strip rendered at the manager's factor.
TRect TKivSkinItem::ScaledMargins(const TKivUIRect& r) const {
    double f = 1.0;
    if (FMultiDPI && FManager)
        f = GetDPIFactor(FManager->GetUseDPI());
    else if (IsSvg() && FManager)
        f = FManager->Dfactor();
    if (f == 1.0) return r.GetRect();
    return {R(r.Left() * f), R(r.Top() * f), R(r.Right() * f), R(r.Bottom() * f)};
}

TRect TKivSkinItem::DPISplit() const {
    return ScaledMargins(FSplit);
}
TRect TKivSkinItem::DPIShadow() const {
    return ScaledMargins(FShadow);
}

// The draw rectangle works once: the first rectangle query after SetDrawRect returns it and resets
// it, and later queries compute their own. An empty rectangle is ignored and leaves Rc untouched.
bool TKivSkinItem::TakeDrawRect(TRect& Rc) {
    if (FDrawRect.Right > FDrawRect.Left && FDrawRect.Bottom > FDrawRect.Top) {
        Rc = FDrawRect;
        FDrawRect = {0, 0, 0, 0};
        return true;
    }
    return false;
}

TRect TKivSkinItem::GetDPIRect() {
    TRect rc;
    if (TakeDrawRect(rc)) return rc;
    if (FMultiDPI && FManager) {
        const TKivUIDPI cd = FManager->GetUseDPI();
        const double f = GetDPIFactor(cd);
        int left = 0;
        // Skips the strips of the lower levels, which lie to the left. With levels 100 and 150, a
        // width of 16, 3 states and Fd150 in use, left is 16 * 3 = 48 and the right edge is 48 +
        // 72 = 120.
        for (double g : FManager->GetArrDPI(cd)) left += R(FDefWidth * g) * FStateCount;
        return {left, 0, left + R(FDefWidth * f * FStateCount), R(FDefHeight * f)};
    }
    const TBitmap32& b = Bmp();
    return {0, 0, b.Width(), b.Height()};
}

TRect TKivSkinItem::GetCountDPIRect(int Cindex) {
    TRect rc;
    if (TakeDrawRect(rc)) return rc;
    const TBitmap32& b = Bmp();
    // An image count of 0 is possible through SetImgCount, so the division is guarded.
    const int w = FImgCount ? b.Width() / FImgCount : 0;
    if (FMultiDPI && FManager) {
        const TKivUIDPI cd = FManager->GetUseDPI();
        const double f = GetDPIFactor(cd);
        // Each image is a block of w pixels that holds all its levels, so the block's start comes
        // first and the lower levels inside it are added after.
        int left = Cindex * w;
        for (double g : FManager->GetArrDPI(cd)) left += R(FDefWidth * g) * FStateCount;
        return {left, 0, left + R(FDefWidth * f), R(FDefHeight * f)};
    }
    return {w * Cindex, 0, w * Cindex + w, b.Height()};
}

void TKivSkinItem::AddSvgDocument(TKivSVG& Svg, const std::string& Text) {
    if (!Svg.IsValid()) return;
    if (FMultiDPI && FManager && FManager->DPICount() > 1) {
        // An item without a default size takes the document's own.
        const double W = FDefWidth ? FDefWidth : plat::Round(Svg.SrcWidth());
        const double H = FDefHeight ? FDefHeight : plat::Round(Svg.SrcHeight());
        int total = 0, height = 0;
        for (int l = Fd100; l <= Fd400; ++l)
            if (FManager->DPISet().Contains(static_cast<TKivUIDPI>(l))) {
                total += R(W * kFactors[l]);
                // Levels ascend, so the last one stored is the tallest. For a 16 by 16 item with
                // levels 100 and 150 the bitmap becomes 16 + 24 = 40 wide and 24 high.
                height = R(H * kFactors[l]);
            }
        // Tested before FBmp is resized; a refused size leaves the item as it was, and the
        // document is not added either.
        if (!KivPictureSizeOk(total, height)) return;
        FBmp.SetSize(total, height);
        FBmp.Clear(0);
        int x = 0;
        for (int l = Fd100; l <= Fd400; ++l)
            if (FManager->DPISet().Contains(static_cast<TKivUIDPI>(l))) {
                const int bw = R(W * kFactors[l]), bh = R(H * kFactors[l]);
                Svg.DrawTo(FBmp, x, 0, bw, bh);
                x += bw;
            }
    } else {
        FBmp.Assign(Svg.SvgBmp());
        FBmp.SetCombineMode(plat::cmMerge);
        FBmp.SetDrawMode(plat::dmBlend);
    }
    FSvgData.AddSvg(Text);
    // The bitmap now holds this document at its own size; a read renders the strip.
    FRenderedFactor = 0;
}

void TKivSkinItem::LoadSvgFile(const std::string& SvgFile) {
    std::error_code ec;
    // The error_code overload makes a missing or inaccessible path return quietly instead of
    // throwing.
    if (!std::filesystem::is_regular_file(SvgFile, ec)) return;
    TKivSVG svg;
    svg.LoadFromFile(SvgFile);
    AddSvgDocument(svg, svg.SourceXml());
}

void TKivSkinItem::LoadSvgTxt(const std::string& SvgTxt) {
    if (SvgTxt.empty()) return;
    TKivSVG svg;
    svg.LoadFromXml(SvgTxt, true);
    AddSvgDocument(svg, SvgTxt);
}

void TKivSkinItem::LoadSvgStream(std::istream& AStream) {
    std::string text((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
    if (text.empty()) return;
    TKivSVG svg;
    svg.LoadFromXml(text, true);
    AddSvgDocument(svg, svg.SourceXml());
}

bool TKivSkinItem::DoSvgAttrChange(const std::string& ElementID, const std::string& AttributeID,
                                   const std::string& NewValue) {
    return DoSvgAttrChange(std::vector<std::string>{ElementID}, std::vector<std::string>{AttributeID},
                           std::vector<std::string>{NewValue});
}

// Renders the strip with the given attribute values and keeps the result in the bitmap only;
// FSvgData is not written here. RenderSvg passes no such values, so a later render starts from the
// stored documents.
bool TKivSkinItem::DoSvgAttrChange(const std::vector<std::string>& Elements, const std::vector<std::string>& Attrs,
                                   const std::vector<std::string>& Values) {
    if (!IsSvg()) return false;
    // Dropped before the new render, so the old picture is gone even when the method returns
    // false.
    if (!FBmp.Empty()) FBmp.Delete();
    const double f = ManagerFactor();
    TKivSVG svg;
    svg.BindDfactor(1.0);
    svg.SetWidth(R(FDefWidth * f) * FStateCount * FImgCount);
    svg.SetHeight(R(FDefHeight * f));
    svg.LoadFromSkinItem(*this, Elements, Attrs, Values);
    if (!svg.IsValid()) return false;
    FBmp.Assign(svg.SvgBmp());
    FBmp.SetCombineMode(plat::cmMerge);
    FBmp.SetDrawMode(plat::dmBlend);
    FRenderedFactor = f;
    return true;
}

// Source is not const because its Bmp() may decode or render first. The draw rectangle is not
// copied, and the alpha goes through SetAlpha, so this item's own manager can refuse it.
void TKivSkinItem::Assign(TKivSkinItem& Source) {
    if (&Source == this) return;
    FSplit.SetRect(Source.FSplit.GetRect());
    FShadow.SetRect(Source.FShadow.GetRect());
    FName = Source.FName;
    FComment = Source.FComment;
    FStateCount = Source.FStateCount;
    FMultiDPI = Source.FMultiDPI;
    FDefWidth = Source.FDefWidth;
    FDefHeight = Source.FDefHeight;
    FImgCount = Source.FImgCount;
    SetAlpha(Source.FAlpha);
    FSvgData.Assign(Source.FSvgData);
    const TBitmap32& b = Source.Bmp();
    if (b.Empty()) {
        // There is no picture to copy, but the packed bytes are passed on unchanged. SetBmpData
        // also forgets earlier failures, so this item will try to decode them itself.
        if (!Source.FBmpData.Data().empty()) SetBmpData(Source.FBmpData.Data());
    } else {
        FBmp.Assign(b);
        // Packed afresh from the picture Source handed out, which an OnGetSkinBmp handler may have
        // replaced, so that bytes and bitmap agree.
        std::ostringstream out;
        FBmp.SaveToStream(out);
        SetBmpData(CompressMemoryStream(out.str()));
    }
}

// TKivSkinManager

TKivSkinManager::TKivSkinManager(plat::TComponent* AOwner)
    : plat::TComponent(AOwner), FSkinInfo(std::make_unique<TKivSkinHeader>(this)) {
    if (!GDefaultManager) GDefaultManager = this;
}

TKivSkinManager::~TKivSkinManager() {
    // No other living manager takes over; the next one constructed becomes the default.
    if (GDefaultManager == this) GDefaultManager = nullptr;
    FSkins.clear();
}

TKivSkinManager* TKivSkinManager::Default() {
    return GDefaultManager;
}

TKivSkinItem& TKivSkinManager::Skins(int Index) const {
    if (!ValidSkinIndex(Index)) throw plat::Exception("List index out of bounds (" + std::to_string(Index) + ")");
    return *FSkins[static_cast<size_t>(Index)];
}

TKivSkinItem& TKivSkinManager::AddSkinItem() {
    // Count() is read before the item is added, so the first item is named "SkinItem-1". Items are
    // held by pointer, and references to them survive growth of the vector, but not ClearSkin.
    FSkins.push_back(std::make_unique<TKivSkinItem>(this, Count()));
    return *FSkins.back();
}

void TKivSkinManager::ClearSkin() {
    FSkins.clear();
    FDPISet = TKivUIDPIs{Fd100};
}

// Names need not be unique; the first match in list order wins.
TKivSkinItem* TKivSkinManager::GetSkinByName(const std::string& Aname) const {
    for (const auto& i : FSkins)
        if (i->Name() == Aname) return i.get();
    return nullptr;
}

int TKivSkinManager::GetSkinIndexByName(const std::string& Aname) const {
    for (int i = 0; i < Count(); ++i)
        if (FSkins[static_cast<size_t>(i)]->Name() == Aname) return i;
    return -1;
}

int TKivSkinManager::DPICount() const {
    int n = 0;
    for (int l = Fd100; l <= Fd400; ++l)
        if (FDPISet.Contains(static_cast<TKivUIDPI>(l))) ++n;
    return n;
}

TKivUIDPI TKivSkinManager::GetUseDPI() const {
    // A set of one level holds pictures of that level only.
    if (DPICount() < 2) {
        for (int l = Fd100; l <= Fd400; ++l)
            if (FDPISet.Contains(static_cast<TKivUIDPI>(l))) return static_cast<TKivUIDPI>(l);
        return Fd100;
    }
    // Tries the level at or just below the factor first, then the next higher one in the set, so
    // that a picture is shrunk rather than enlarged. With levels 100 and 200, a factor of 1.5
    // gives Fd200; a factor of 3.0 is above both and also ends at Fd200.
    const TKivUIDPI c = GetDPIByFactor(FDFactor);
    if (FDPISet.Contains(c)) return c;
    TKivUIDPI highest = Fd100;
    for (int l = Fd100; l <= Fd400; ++l) {
        const auto d = static_cast<TKivUIDPI>(l);
        if (!FDPISet.Contains(d)) continue;
        if (kFactors[l] >= FDFactor) return d;
        highest = d;
    }
    return highest;
}

TArrDouble TKivSkinManager::GetArrDPI(TKivUIDPI cd) const {
    TArrDouble r;
    const bool inSet = FDPISet.Contains(cd);
    for (int l = Fd100; l <= Fd400; ++l) {
        const auto d = static_cast<TKivUIDPI>(l);
        if (!FDPISet.Contains(d)) continue;
        // Only levels below cd are returned. If cd is not in the set, the loop never stops early
        // and the result holds the factors of the whole set.
        if (inSet && l >= cd) break;
        r.push_back(kFactors[l]);
    }
    return r;
}

// The combined width of the levels before cd, in units of the 96 dpi width: with levels 100, 150
// and 200, Fd200 gives 1.0 + 1.5 = 2.5. It is unrounded, unlike the pixel offsets the items add up
// themselves.
double TKivSkinManager::GetFrontTotalDPI(TKivUIDPI cd) const {
    double s = 0;
    for (double f : GetArrDPI(cd)) s += f;
    return s;
}

} // namespace kiv
