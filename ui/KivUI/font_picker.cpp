/*
 * Fills a drop-down list with font families and keeps one family name as the control's value. A
 * new device or new options rebuild the list through BuildList, which filters the faces with
 * Accepts, and then select the kept name again. Row clicks and steps run the other way: they take
 * a row's name and pass it to SetFontName, which stores it, redraws and notifies. The name is the
 * real value; the item index is looked up from it again whenever the row to show is asked for.
 */
#include "ui/KivUI/font_picker.h"

#include <vector>

#include "platform/graphics/font_list.h"
#include "platform/graphics/text.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

constexpr uint32_t kRowFlags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
// Lies above the raster, device and TrueType bits (1, 2 and 4), so it can share one integer with
// them.
constexpr int kNotSymbolBit = 0x100;

// Each option can only reject, so a face must pass every option that is set. Options that exclude
// each other, such as foNoOEMFonts with foOEMFontsOnly, leave an empty list.
bool Accepts(const TKivFontListOptions& O, const TFontFace& F) {
    if (O.Contains(foAnsiOnly) && F.CharSet != ANSI_CHARSET) return false;
    if (O.Contains(foTrueTypeOnly) && !(F.FontType & TRUETYPE_FONTTYPE)) return false;
    if (O.Contains(foFixedPitchOnly) && !(F.PitchAndFamily & FIXED_PITCH)) return false;
    if (O.Contains(foNoOEMFonts) && F.CharSet == OEM_CHARSET) return false;
    if (O.Contains(foOEMFontsOnly) && F.CharSet != OEM_CHARSET) return false;
    if (O.Contains(foScalableOnly) && (F.FontType & RASTER_FONTTYPE)) return false;
    if (O.Contains(foNoSymbolFonts) && F.CharSet == SYMBOL_CHARSET) return false;
    return true;
}

} // namespace

TKivFontComboBox::TKivFontComboBox(TComponent* AOwner) : TKivPickerBase(AOwner) {
    // The member initialisers have already run, so this first fill uses fdScreen and the default
    // options.
    BuildList();
}

void TKivFontComboBox::BuildList() {
    ClearItems();
    // The old scroll position may lie past the end of the new list, so it goes back to the top.
    ScrollTo(0);
    auto append = [this](const std::vector<TFontFace>& Faces) {
        for (const TFontFace& f : Faces) {
            if (!Accepts(FOptions, f)) continue;
            auto item = std::make_unique<TKivFontItem>();
            item->FontName = f.FaceName;
            // A TrueType face that is not a symbol font gets 4 | 0x100 = 0x104, and the
            // TRUETYPE_FONTTYPE test in DrawRowContent still works on it.
            item->FontType = f.FontType | (f.CharSet != SYMBOL_CHARSET ? kNotSymbolBit : 0);
            AddItem(std::move(item));
        }
    };
    IFontEnumerator& e = FontEnumerator();
    if (FDevice == fdScreen || FDevice == fdBoth) append(e.ScreenFamilies());
    if (FDevice == fdPrinter || FDevice == fdBoth) {
        // No printer, or a failing one, leaves the list as it is.
        try {
            // Collected in a local vector first, so an enumeration that throws halfway adds no
            // rows.
            std::vector<TFontFace> printer;
            if (e.PrinterFamilies(printer)) append(printer);
        } catch (...) {
        }
    }
}

void TKivFontComboBox::RebuildSelecting(const std::string& AName) {
    FUpdate = true;
    try {
        BuildList();
        SetFontName(AName);
    } catch (...) {
        FUpdate = false;
        throw;
    }
    FUpdate = false;
}

void TKivFontComboBox::RebuildKeepingName() {
    const std::string kept = FFontName;
    RebuildSelecting(kept);
    if (FFontName != kept && !Loading() && OnChange) OnChange(this);
}

void TKivFontComboBox::Loaded() {
    // Copied before the base runs, so the name selected after the rebuild is the one held on
    // entry, even if the base call changes it.
    const std::string kept = FFontName;
    TKivPickerBase::Loaded();
    RebuildSelecting(kept);
}

// Setting the same name again raises no events. The name is stored before the handlers run, so
// they read the new value. It need not be in the list; IndexOfName then gives -1. FItemIndex is
// not touched here.
void TKivFontComboBox::SetFontName(const std::string& Value) {
    if (Value == FFontName) return;
    FFontName = Value;
    UpdateControlCanvas();
    if (OnChange) OnChange(this);
    Changed();
    // Held back while loading, whereas OnChange and Changed above run in that state too.
    if (!Loading()) DoHasChanged();
}

void TKivFontComboBox::SetDevice(TKivFontDevice Value) {
    if (Value == FDevice) return;
    FDevice = Value;
    RebuildKeepingName();
}

void TKivFontComboBox::SetOptions(TKivFontListOptions Value) {
    if (Value == FOptions) return;
    FOptions = Value;
    RebuildKeepingName();
}

void TKivFontComboBox::SetUseFonts(bool Value) {
    if (Value == FUseFonts) return;
    FUseFonts = Value;
    UpdateControlCanvas();
}

// Moves the index only. FFontName stays as it is, and IndexToShow later overwrites the index from
// the name, so choosing a font has to go through SetFontName.
void TKivFontComboBox::SetItemIndex(int Value) {
    if (Value == FItemIndex) return;
    FItemIndex = Value;
    UpdateControlCanvas();
}

// The first match wins if two rows carry the same name.
int TKivFontComboBox::IndexOfName(const std::string& Name) const {
    for (int i = 0; i < ItemCount(); ++i)
        if (FontItem(i)->FontName == Name) return i;
    return -1;
}

bool TKivFontComboBox::IsCurrent(int Index) const {
    return FontItem(Index)->FontName == FFontName;
}

// Takes one copy of the control's font per paint; DrawRowContent starts each row from it and
// renames only its own local copy.
void TKivFontComboBox::BeforePaintDropDown() {
    FRowFont.Assign(Font());
}

// Draws two overlapping T shapes, a grey one and then a black one 4 pixels further right and down.
// At factor 1 the pair covers columns 0 to 11, so the 14-pixel text shift in DrawRowContent leaves
// two columns free.
void TKivFontComboBox::DrawTrueTypeMark(TBitmap32& Bmp, int X, int Y) {
    const double f = GetDfactor();
    auto s = [f](int V) { return f > 1.0 ? control_detail::RoundI(V * f) : V; };
    const int w = s(7), h = s(8), a = s(1), b = s(3), c = s(2), d = s(6), e = s(4);
    auto mark = [&](int x, int y, TColor Color) {
        const TColor32 c32 = Color32(Color);
        // One-pixel lines without their last pixel.
        Bmp.LineS(x, y, x + w, y, c32);
        // Also paints the corner at x + w, which the top bar leaves blank because its last pixel
        // is not drawn.
        Bmp.LineS(x + w, y, x + w, y + b, c32);
        Bmp.LineS(x, y, x, y + b, c32);
        Bmp.LineS(x + a, y, x + a, y + a, c32);
        Bmp.LineS(x + d, y, x + d, y + a, c32);
        Bmp.LineS(x + b, y, x + b, y + h, c32);
        Bmp.LineS(x + e, y, x + e, y + h, c32);
        Bmp.LineS(x + c, y + h, x + d, y + h, c32);
    };
    mark(X, Y, static_cast<TColor>(0x808080));
    mark(X + s(4), Y + s(4), clBlack);
}

void TKivFontComboBox::DrawRowContent(TBitmap32& Bmp, int Index, const TRect& Row) {
    TKivFontItem* item = FontItem(Index);
    TFont font;
    font.Assign(FRowFont);
    if (FUseFonts) font.SetName(item->FontName);
    font.SetColor(IsCurrent(Index) ? clWhite : Font().Color());
    const int txt = MarginSet().Txt();
    TRect t{Row.Left + txt, Row.Top, Row.Right - txt, Row.Bottom};
    const double f = GetDfactor();
    auto s = [f](int V) { return f > 1.0 ? control_detail::RoundI(V * f) : V; };
    // Centres the 13-pixel-high mark: in a row 20 high it starts at 20 / 2 - 7 = 3 and ends at 15.
    // It must be drawn before t.Left moves.
    if (item->FontType & TRUETYPE_FONTTYPE) DrawTrueTypeMark(Bmp, t.Left, t.Top + t.Height() / 2 - s(7));
    // Applies to rows without a mark as well, so that all names line up.
    t.Left += s(14);
    DrawTextToBmp32(Bmp, &font, t, item->FontName, kRowFlags);
}

void TKivFontComboBox::RowClick(int Index) {
    TKivFontItem* item = FontItem(Index);
    if (item->FontName != FFontName) {
        SetFontName(item->FontName);
        SetItemIndex(Index);
        UpdateControlCanvas();
    }
}

int TKivFontComboBox::IndexToShow() {
    if (FFontName.empty()) {
        FItemIndex = -1;
        return -1;
    }
    FItemIndex = IndexOfName(FFontName);
    return FItemIndex;
}

// Stops at both ends without wrapping. A name that is not in the list has index -1, so a step down
// goes to row 0 and a step up does nothing. With an empty list neither condition holds.
void TKivFontComboBox::StepValue(int Dir) {
    const int i = IndexOfName(FFontName);
    int to = -1;
    if (Dir < 0 && i > 0) to = i - 1;
    if (Dir > 0 && i < ItemCount() - 1) to = i + 1;
    if (to < 0) return;
    SetFontName(FontItem(to)->FontName);
    ScrollTo(to);
    if (FormShowing()) RepaintDropDown();
}

void TKivFontComboBox::DrawValue(TBitmap32& Dst, const TRect& ARect, bool) {
    if (FFontName.empty()) return;
    TFont font;
    font.Assign(Font());
    if (FUseFonts) font.SetName(FFontName);
    const int space = MarginSet().Space();
    // Ends before the button and is then moved by the origin of ARect, because the sizes are
    // relative to the control.
    const TRect r =
        TRect{space + MarginSet().Txt(), space, BtnRect().Left - space, Height() - space}.Offset(ARect.Left, ARect.Top);
    DrawFaceText(Dst, r, FFontName, kRowFlags, true, font);
}

} // namespace kiv
