/*
 * Lists the point sizes a font family offers and keeps the chosen size as the control's text. A
 * new font name rebuilds the list and sets the text to 8, while an empty name just empties the
 * list. Row clicks, steps and SetFontSize only set the text; the resulting CM_TEXTCHANGED message
 * reaches WndProc, which redraws and raises the change events. No number is stored beside the
 * text: FontSize parses it on each call.
 */
#include "ui/KivUI/font_size_picker.h"

#include "platform/graphics/font_list.h"
#include "platform/graphics/text.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

// Must stay in ascending order, because SetFontSize takes the first and last rows as the smallest
// and largest size.
constexpr int kScalableSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
constexpr uint32_t kRowFlags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;

} // namespace

TKivFontSizeCombobox::TKivFontSizeCombobox(TComponent* AOwner) : TKivPickerBase(AOwner) {}

void TKivFontSizeCombobox::SetFontName(const std::string& Value) {
    if (Value == FFontName) return;
    FFontName = Value;
    RebuildList();
}

void TKivFontSizeCombobox::RebuildList() {
    ClearItems();
    ScrollTo(0);
    if (FFontName.empty()) return;
    PixelsPerInch = Screen ? Screen->PixelsPerInch() : 96;
    // Keeps the division below from meeting zero or a negative resolution.
    if (PixelsPerInch <= 0) PixelsPerInch = 96;
    for (const TFontFace& face : FontEnumerator().FamilyFaces(FFontName)) {
        if (face.FontType & TRUETYPE_FONTTYPE) {
            for (int s : kScalableSizes) {
                auto item = std::make_unique<TKivFontSizeItem>();
                item->Value = s;
                AddItem(std::move(item));
            }
            // One TrueType face is enough; further faces of the family would add the same sizes
            // again.
            break;
        }
        // Turns pixels into points: 16 pixels at 96 per inch give 16 * 72 / 96 = 12.
        const int size = control_detail::RoundI(face.PixelSize * 72 / PixelsPerInch);
        // Starts as the end of the list and moves to the first larger size, which keeps bitmap
        // sizes sorted. With 8 and 12 listed, a new 10 stops at 12, gets position 1 and yields 8,
        // 10, 12. A size already listed is skipped.
        size_t at = FItemList.size();
        bool known = false;
        for (size_t i = 0; i < FItemList.size(); ++i) {
            const int v = static_cast<TKivFontSizeItem*>(FItemList[i].get())->Value;
            if (v == size) {
                known = true;
                break;
            }
            if (v > size) {
                at = i;
                break;
            }
        }
        if (known) continue;
        auto item = std::make_unique<TKivFontSizeItem>();
        item->Value = size;
        FItemList.insert(FItemList.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    }
    // Comes after the list is filled, so change handlers already see the new sizes.
    SetText("8");
}

int TKivFontSizeCombobox::FontSize() const {
    const std::string& t = Text();
    if (t.empty()) return 0;
    try {
        size_t used = 0;
        const long v = std::stol(t, &used);
        // The whole text must be a number: for "12pt" only 2 of 4 characters are used, so the
        // result is 0. Where long has 64 bits, the range test stops a value that would not fit an
        // int; numbers too large for long throw and end in the catch.
        if (used != t.size() || v < INT32_MIN || v > INT32_MAX) return 0;
        return static_cast<int>(v);
    } catch (...) {
        return 0;
    }
}

// Clamps to the ends of the list and ignores sizes missing in between. With the fixed sizes, 6
// becomes 8, 100 becomes 72, and 13 leaves the text unchanged. Without a font name or rows the
// text becomes "0".
void TKivFontSizeCombobox::SetFontSize(int Value) {
    if (FFontName.empty() || ItemCount() == 0) {
        SetText("0");
        return;
    }
    if (Value < SizeItem(0)->Value)
        SetText(std::to_string(SizeItem(0)->Value));
    else if (Value > SizeItem(ItemCount() - 1)->Value)
        SetText(std::to_string(SizeItem(ItemCount() - 1)->Value));
    else if (IndexOfSize(Value) >= 0)
        SetText(std::to_string(Value));
}

int TKivFontSizeCombobox::IndexOfSize(int Size) const {
    for (int i = 0; i < ItemCount(); ++i)
        if (SizeItem(i)->Value == Size) return i;
    return -1;
}

bool TKivFontSizeCombobox::IsCurrent(int Index) const {
    return SizeItem(Index)->Value == FontSize();
}

void TKivFontSizeCombobox::DrawRowContent(TBitmap32& Bmp, int Index, const TRect& Row) {
    const int txt = MarginSet().Txt();
    TFont font = Bmp.Font();
    font.SetColor(IsCurrent(Index) ? clWhite : Font().Color());
    DrawTextToBmp32(Bmp, &font, TRect{Row.Left + txt, Row.Top, Row.Right - txt, Row.Bottom},
                    std::to_string(SizeItem(Index)->Value), kRowFlags);
}

void TKivFontSizeCombobox::RowClick(int Index) {
    const std::string v = std::to_string(SizeItem(Index)->Value);
    // Compares text, not numbers, so clicking the row 8 while the text is "08" rewrites it as "8".
    if (Text() != v) SetText(v);
}

int TKivFontSizeCombobox::IndexToShow() {
    return Text().empty() ? -1 : IndexOfSize(FontSize());
}

void TKivFontSizeCombobox::StepValue(int Dir) {
    const int i = IndexOfSize(FontSize());
    int to = -1;
    if (Dir < 0 && i > 0) to = i - 1;
    // The test for -1 matters because -1 is also below the last index and would step to row 0. A
    // size that is not listed, such as 13, therefore steps in neither direction.
    if (Dir > 0 && i != -1 && i < ItemCount() - 1) to = i + 1;
    if (to < 0) return;
    SetText(std::to_string(SizeItem(to)->Value));
    ScrollTo(to);
    if (FormShowing()) RepaintDropDown();
}

void TKivFontSizeCombobox::DrawValue(TBitmap32& Dst, const TRect& ARect, bool) {
    if (Text().empty()) return;
    const int space = MarginSet().Space();
    TFont font;
    font.Assign(Font());
    // The handler gets a local copy, so what it changes affects this drawing and not the control's
    // own font.
    if (OnFontSelect) OnFontSelect(this, &font);
    const TRect r = TRect{space + MarginSet().Txt(), 0, BtnRect().Left - space, Height()}.Offset(ARect.Left, ARect.Top);
    DrawFaceText(Dst, r, Text(), kRowFlags, true, font);
}

void TKivFontSizeCombobox::WndProc(TMessage& M) {
    if (M.Msg == CM_TEXTCHANGED) {
        // The base handles the message before the handlers run, and the return below keeps it from
        // being handled a second time.
        TKivPickerBase::WndProc(M);
        UpdateControlCanvas();
        if (OnChange) OnChange(this);
        Changed();
        if (!Loading()) DoHasChanged();
        return;
    }
    TKivPickerBase::WndProc(M);
}

} // namespace kiv
