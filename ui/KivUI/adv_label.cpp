/*
 * Paints a label made of text runs and handles the mouse over them. DrawControlRect walks the runs
 * in order with one shared pen: a run's image comes first, then DrawTextRun lays out its
 * characters cell by cell, wraps them and records the rectangles they cover. MouseMove later tests
 * the pointer against those rectangles, so hints and clicks follow the last paint. A non-empty
 * single text is painted in place of the runs. The label's own property setters repaint through
 * UpdateControlCanvas when the value changed, and sizes are stored unscaled and multiplied by the
 * DPI factor on reading.
 */
#include "ui/KivUI/adv_label.h"

#include <algorithm>
#include <stdexcept>

#include "platform/graphics/text.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/custom_edit.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/split_char.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using control_detail::RoundI;

namespace {

// High surrogates, the first unit of a UTF-16 pair; IsLow tests for the second, and the two ranges
// do not overlap.
bool IsHigh(char16_t C) {
    return C >= 0xD800 && C <= 0xDBFF;
}
bool IsLow(char16_t C) {
    return C >= 0xDC00 && C <= 0xDFFF;
}

// Units of a cell starting at I: a whole pair, else one unit.
int CellLen(const std::u16string& T, size_t I) {
    return IsHigh(T[I]) && I + 1 < T.size() && IsLow(T[I + 1]) ? 2 : 1;
}

// The text from its last character to its first, a pair staying in order.
std::u16string ReversedByCells(const std::u16string& T) {
    std::u16string out;
    out.reserve(T.size());
    for (size_t i = 0; i < T.size();) {
        const size_t n = static_cast<size_t>(CellLen(T, i));
        // Inserting each cell at the front turns the order round: for A, B and a pair P the result
        // grows as A, BA, PBA, with the two units of P still in order.
        out.insert(0, T, i, n);
        i += n;
    }
    return out;
}

} // namespace

// ---- settings ----

int TKivAdvLabelMarginSet::Scaled(int Value) const {
    // A gap of 2 reads as 3 at a factor of 1.5; at a factor of 1 or below it is returned as
    // stored.
    const double f = FOwner->GetDfactor();
    return f > 1.0 ? RoundI(Value * f) : Value;
}

// Compares and stores the unscaled number, so setting an unchanged gap costs no repaint whatever
// the DPI factor is.
void TKivAdvLabelMarginSet::Write(int& Field, int Value) {
    if (Field == Value) return;
    Field = Value;
    FOwner->UpdateControlCanvas();
}

TKivAdvLabelSkinSet::TKivAdvLabelSkinSet(TKivAdvLabel* AOwner) : TKivBaseSkinSet(AOwner) {}

// The cast back to TKivAdvLabel holds because the constructor accepts no other kind of owner.
void TKivAdvLabelSkinSet::SetBack(TKivSkinOrder Value) {
    if (Value == FBack) return;
    FBack = Value;
    static_cast<TKivAdvLabel*>(FOwner)->UpdateControlCanvas();
}

void TKivAdvLabelSkinSet::SetImg(TKivSkinOrder Value) {
    if (Value == FImg) return;
    FImg = Value;
    static_cast<TKivAdvLabel*>(FOwner)->UpdateControlCanvas();
}

TKivTxtStyle* TKivTxtSyleManager::Add() {
    FItems.push_back(std::make_unique<TKivTxtStyle>());
    // The manager keeps ownership. The pointer stays good while further styles are added, since
    // the vector moves only the unique_ptrs, and ends with Clear().
    return FItems.back().get();
}

TKivTxtStyle& TKivTxtSyleManager::Items(int Index) const {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return *FItems[static_cast<size_t>(Index)];
}

void TKivTxtSyleManager::SetItems(int Index, const TKivTxtStyle& Value) {
    // The lookup comes first, so a bad index throws before a field is touched. The values are
    // copied into the existing object, which keeps pointers handed out by Add() valid; no repaint
    // follows.
    TKivTxtStyle& s = Items(Index);
    s.SetFont(Value.Font());
    s.SetSpacing(Value.Spacing());
    s.SetBackColor(Value.BackColor());
    s.SetComment(Value.Comment());
    s.SetCanClick(Value.CanClick());
}

void TKivTxtSyleManager::SetActive(bool Value) {
    if (Value == FActive) return;
    FActive = Value;
    FLabel->UpdateControlCanvas();
}

int TKivLblItem::Index() const {
    return FOwner->IndexOf(this);
}

// ---- the label ----

TKivAdvLabel::TKivAdvLabel(TComponent* AOwner)
    : TKivUIParentControl(AOwner), FMarginSet(std::make_unique<TKivAdvLabelMarginSet>(this)),
      FSkinSet(std::make_unique<TKivAdvLabelSkinSet>(this)), FStyles(std::make_unique<TKivTxtSyleManager>(this)),
      FBackCopy(std::make_unique<TBitmap32>()) {
    SetControlStyle({plat::csCaptureMouse, plat::csClickEvents, plat::csSetCaption, plat::csDoubleClicks,
                     plat::csReplicatable});
    // The copy serves to put old pixels back, so it is drawn opaque: restoring must replace what
    // was painted, not blend with it.
    FBackCopy->SetCombineMode(plat::cmMerge);
    FBackCopy->SetDrawMode(plat::dmOpaque);
    SetColor(plat::clWhite);
    SetMouseMoveChange(false);
    SetBounds(Left(), Top(), 200, 30);
}

TKivAdvLabel::~TKivAdvLabel() {
    // Both pointers refer to items owned by FList, so they are dropped before the items go.
    FItemMouseOn = FitemMouseDown = nullptr;
    while (!FList.empty())
        FList.pop_back();
}

void TKivAdvLabel::AddText(const std::string& ATxt, const std::string& AHint, int StyleIndex, int Imgindex,
                           bool NewLine, bool IsRTL) {
    // Neither index is checked here. Painting decides: a style out of range falls back to the
    // label's font, an image out of range is left out.
    auto item = std::make_unique<TKivLblItem>(this);
    item->FText = ATxt;
    item->FHint = AHint;
    item->FStyleIndex = StyleIndex;
    item->FImgIndex = Imgindex;
    item->FNewLine = NewLine;
    item->FIsRTL = IsRTL;
    FList.push_back(std::move(item));
}

void TKivAdvLabel::Clear() {
    BeginUpdate();
    // The hovered and pressed runs are about to be freed; a mouse event arriving later must not
    // find them.
    FItemMouseOn = FitemMouseDown = nullptr;
    while (!FList.empty())
        FList.pop_back();
    FSingleTxt.clear();
    EndUpdate();
}

int TKivAdvLabel::IndexOf(const TKivLblItem* Item) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == Item) return static_cast<int>(i);
    // Also the answer for a null pointer or an item of another label, since the search compares
    // addresses.
    return -1;
}

std::string TKivAdvLabel::Text() const {
    if (!FSingleTxt.empty()) return FSingleTxt;
    std::string t;
    for (const auto& it : FList)
        t += it->FText;
    return t;
}

void TKivAdvLabel::SetSingleTxt(const std::string& Value) {
    if (Value == FSingleTxt) return;
    FSingleTxt = Value;
    UpdateControlCanvas();
}

void TKivAdvLabel::SetWordWrap(bool Value) {
    if (Value == FWordWrap) return;
    FWordWrap = Value;
    UpdateControlCanvas();
}

int TKivAdvLabel::RowHeight() const {
    // Zero stays zero under scaling, and painting takes a height of 0 or less as "as tall as the
    // content".
    const double f = GetDfactor();
    return f > 1.0 ? RoundI(FRowHeight * f) : FRowHeight;
}

// Takes and stores the unscaled height, whereas RowHeight() returns the scaled one.
void TKivAdvLabel::SetRowHeight(int Value) {
    if (Value == FRowHeight) return;
    FRowHeight = Value;
    UpdateControlCanvas();
}

void TKivAdvLabel::Loaded() {
    TKivUIParentControl::Loaded();
    // Font sizes of the styles present at loading are enlarged once, in place. At 120 pixels per
    // inch the ratio is 1.25, so a size of 12 becomes 15; styles added afterwards keep the size
    // they are given.
    const double ratio = Font().PixelsPerInch() / 96.0;
    if (ratio > 1.0 && GetDfactor() > 1.0)
        for (int i = 0; i < FStyles->Count(); ++i) {
            TFont& f = FStyles->Items(i).Font();
            f.SetSize(RoundI(f.Size() * ratio));
        }
}

bool TKivAdvLabel::DoDrawBackground(TBitmap32* Buffer, const TRect& Rect, uint8_t Alpha) {
    TKivSkinManager* sm = SkinManager();
    // False tells the caller that no skin was painted, be it for want of a buffer, a manager or a
    // valid skin index.
    if (!Buffer || !sm || !sm->ValidSkinIndex(FSkinSet->Back())) return false;
    TKivSkinItem& item = sm->Skins(FSkinSet->Back());
    item.SetAlpha(Alpha);
    DrawSkinPart32(*Buffer, item.Bmp(), item.DPISplit(), Rect, item.GetDPIRect(), 0);
    return true;
}

TKivAdvLabel::TInsets TKivAdvLabel::Insets() {
    // The border does not add to the padding, it only sets a minimum: with a border, a padding of
    // 0 becomes 1 and a padding of 5 stays 5.
    const int b = HasBorder() ? 1 : 0;
    plat::TPadding& p = Padding();
    return {std::max(p.Left(), b), std::max(p.Top(), b), std::max(p.Right(), b), std::max(p.Bottom(), b)};
}

// ---- painting ----

void TKivAdvLabel::DrawChar(TBitmap32& Dst, const TRect& Cell, const std::string& Ch, uint32_t Flags) {
    // Both paths draw with the font set on Dst, so a caller has to assign Dst.Font() beforehand.
    if (IsDirectDraw())
        DrawTextToBmp32(Dst, &Dst.Font(), Cell, Ch, Flags);
    else
        Dst.Textout(Cell, Flags, Ch);
}

void TKivAdvLabel::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue) {
    if (!DstBmp || DstBmp->Empty()) return;
    const TInsets b = Insets();
    if (!FSingleTxt.empty()) {
        DstBmp->Font() = Font();
        const TRect r{Arect.Left + b.L, Arect.Top + b.T, Arect.Right - b.R, Arect.Bottom - b.B};
        // Without wrapping the text is one line centred vertically; with wrapping it breaks at
        // words and starts at the top.
        const uint32_t flags = FWordWrap ? plat::DT_END_ELLIPSIS | plat::DT_EDITCONTROL | plat::DT_WORDBREAK
                                         : plat::DT_END_ELLIPSIS | plat::DT_SINGLELINE | plat::DT_VCENTER;
        DrawChar(*DstBmp, r, FSingleTxt, flags);
        return;
    }
    if (FList.empty()) return;
    TPen pen{b.L, b.T};
    // Keeps the pixels as they are before the first run is painted. DrawTextRun needs them to wipe
    // the start of a word that turns out to belong on the next line.
    FBackCopy->Clear(0);
    FBackCopy->SetSize(std::max(Arect.Width(), 0), std::max(Arect.Height(), 0));
    if (!FBackCopy->Empty()) control_detail::CopyPart(*FBackCopy, *DstBmp, Arect);
    const int rh = RowHeight();
    const double f = GetDfactor();
    for (size_t i = 0; i < FList.size(); ++i) {
        TKivLblItem& item = *FList[i];
        // Saves the height of the run before, by which a forced line start or a wrapped image
        // lowers the pen; FMaxRowH then starts afresh for this run.
        if (i > 0) FLastH = FMaxRowH;
        FMaxRowH = rh;
        // Comes before the test for empty text, so a run may consist of an image alone.
        if (item.FImgIndex != -1) DrawRunImage(item, pen, *DstBmp, Arect, alphavalue);
        if (item.FText.empty()) continue;
        // A style out of range paints with the label's own font rather than failing the paint.
        const bool styled = item.FStyleIndex >= 0 && item.FStyleIndex < FStyles->Count();
        int spacing = 0;
        plat::TColor back = plat::clNone;
        if (styled) {
            TKivTxtStyle& s = FStyles->Items(item.FStyleIndex);
            DstBmp->Font() = s.Font();
            back = s.BackColor();
            if (s.Spacing() >= 1) spacing = RoundI(s.Spacing() * f);
        } else {
            DstBmp->Font() = Font();
        }
        DrawTextRun(static_cast<int>(i), spacing, pen, *DstBmp, Arect, back, alphavalue);
    }
}

void TKivAdvLabel::DrawRunImage(TKivLblItem& Item, TPen& Pen, TBitmap32& Dst, const TRect& Arect, uint8_t Alpha) {
    TKivSkinManager* sm = SkinManager();
    // A strip index out of range leaves the run without its image.
    if (!sm || !sm->ValidSkinIndex(FSkinSet->Img())) return;
    TKivSkinItem& skin = sm->Skins(FSkinSet->Img());
    if (Item.FImgIndex < 0 || Item.FImgIndex > skin.ImgCount() - 1) return;
    const double f = GetDfactor();
    // The default size of the skin is scaled for the target only; the source part comes from
    // GetCountDPIRect.
    const int w = f > 1.0 ? RoundI(skin.DefWidth() * f) : static_cast<int>(skin.DefWidth());
    const int h = f > 1.0 ? RoundI(skin.DefHeight() * f) : static_cast<int>(skin.DefHeight());
    const int rh = RowHeight();
    auto place = [&](int X) {
        // With a fixed row height the image is centred in the row: 30 against an image of 16 puts
        // it 7 below the pen. Otherwise it hangs from the pen.
        const int top = rh > 0 ? Pen.Y + (rh - h) / 2 : Pen.Y;
        return TRect{X, top, X + w, top + h};
    };
    TRect r = place(Pen.X + FMarginSet->Img());
    if (rh <= 0) FMaxRowH = std::max(FMaxRowH, h);
    // An image that would pass the right padding moves to the next row, starting at the left
    // padding without the image gap.
    if (FWordWrap && r.Right > Width() - Padding().Right()) {
        Pen.Y += FLastH + FMarginSet->Row();
        Pen.X = Padding().Left();
        r = place(Pen.X);
    }
    // Left in label coordinates like the rest of the layout; the offset by Arect is applied just
    // for drawing.
    Pen.X = r.Right;
    skin.SetAlpha(Alpha);
    Dst.Draw(r.Offset(Arect.Left, Arect.Top), skin.GetCountDPIRect(Item.FImgIndex), skin.Bmp());
}

void TKivAdvLabel::DrawTextRun(int Index, int Spacing, TPen& Pen, TBitmap32& Dst, const TRect& Arect,
                               plat::TColor Back, uint8_t Alpha) {
    TKivLblItem& item = *FList[static_cast<size_t>(Index)];
    std::u16string text = EditUtf8To16(item.FText);
    // A run of nothing but spaces or control characters ends here, before the pen moves, so it
    // takes no room and starts no line.
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= u' '; })) return;
    const TInsets b = Insets();
    const int txt = FMarginSet->Txt();
    const int row = FMarginSet->Row();
    const int rh = RowHeight();
    Pen.X += txt;
    uint32_t flags = plat::DT_NOPREFIX | plat::DT_SINGLELINE;
    if (rh > 0) flags |= plat::DT_VCENTER;
    // The first run has no line above it, so its line-start flag has no effect.
    if (Index > 0 && item.FNewLine) {
        Pen.Y += FLastH + row;
        Pen.X = b.L + txt;
    }
    // The handler shifts the pen itself, so the runs that follow are shifted as well.
    if (OnDrawOffSet) {
        int dx = 0, dy = 0;
        OnDrawOffSet(this, &item, dx, dy);
        Pen.X += dx;
        Pen.Y += dy;
    }
    bool rtl = item.FIsRTL;
    if (OnGetReadHabit) OnGetReadHabit(this, &item, rtl);
    // Text with no unit above 0x80 is never reversed, whatever the run or the handler asked for.
    if (rtl && std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= 0x80; })) rtl = false;
    if (rtl) text = ReversedByCells(text);
    // Drops the rectangles of the last paint and leaves one empty entry, which the first cell
    // fills.
    item.FArrRect.assign(1, TRect{0, 0, 0, 0});

    // Unit widths from the text layer: a pair's high unit carries the pair.
    const std::vector<int> ext = plat::TextPartialExtents(Dst.Font(), text);
    // The extents are running totals, so a width is the difference of two neighbours: 7, 12, 20
    // gives widths of 7, 5 and 8.
    auto unitW = [&](size_t I) { return ext[I] - (I > 0 ? ext[I - 1] : 0); };
    const int right = Width() - b.R;
    const int n = static_cast<int>(text.size());
    int lineStart = 0; // first unit of this run on the current line
    for (int i = 0; i < n;) {
        const int len = CellLen(text, static_cast<size_t>(i));
        const std::string ch = EditUtf16To8(text.substr(static_cast<size_t>(i), static_cast<size_t>(len)));
        const int cw = unitW(static_cast<size_t>(i)) + (len == 2 ? unitW(static_cast<size_t>(i) + 1) : 0);
        const int chh = plat::TextExtent(Dst.Font(), ch).cy;
        auto cellAt = [&] { return TRect{Pen.X, Pen.Y, Pen.X + cw, rh > 0 ? Pen.Y + rh : Pen.Y + chh}; };
        TRect cell = cellAt();
        // Grows with the tallest character so far and sets how far a wrap moves down when no row
        // height is fixed.
        if (rh <= 0) FMaxRowH = std::max(FMaxRowH, chh);
        TRect& cur = item.FArrRect.back();
        if (cur.IsEmpty())
            cur = cell;
        else
            cur.Right = cell.Right;
        if (cell.Right > right) {
            // Without wrapping, the rest of the run is dropped at the first character that does
            // not fit.
            if (!FWordWrap) return;
            // Takes back the widening done above, as this cell moves to the next line.
            cur.Right = cell.Left;
            Pen.X = b.L + txt;
            Pen.Y += FMaxRowH + row;
            cell = cellAt();
            item.FArrRect.push_back(cell);
            const uint8_t k = GetCharClass(text[static_cast<size_t>(i)]);
            if (k == 3 || k == 4) {
                const int p = k == 3 ? FindLetterStart(text, i + 1) : FindDigitStart(text, i + 1);
                // A word that already began this line is cut rather than moved again (it would never fit).
                const int v = i - p;
                // Moves a word as a whole if it began after the start of the line. In "ab cdef"
                // with f not fitting, i is 6 and p is 3, so c, d and e are wiped and drawn again
                // below.
                if (p > lineStart && v > 0) {
                    // Each moved character also pushed the pen by Spacing. Three characters 8 wide
                    // with a spacing of 1 make a strip of 27.
                    int tw = v * Spacing;
                    for (int j = p; j < i; ++j)
                        tw += unitW(static_cast<size_t>(j));
                    // The last entry is already the new line's rectangle, so the one before it
                    // holds the strip to wipe.
                    const TRect& prev = item.FArrRect[item.FArrRect.size() - 2];
                    const TRect gone{prev.Right - tw, prev.Top, prev.Right, prev.Bottom};
                    if (!FBackCopy->Empty()) Dst.Draw(gone.Offset(Arect.Left, Arect.Top), gone, *FBackCopy);
                    // Emptied so that the word's first letter, not the character that overflowed,
                    // sets the new rectangle. With lineStart at the word, a second overflow cuts
                    // it, which keeps the loop moving forward.
                    item.FArrRect.back() = TRect{0, 0, 0, 0};
                    lineStart = p;
                    i = p;
                    continue;
                }
                // v not above 0 (a surrogate just before the word): the run goes on from here.
            }
            // The cell is now drawn without another width test, so a character wider than the
            // label still gets placed and the loop goes on.
            lineStart = i;
        }
        Pen.X = cell.Right + Spacing;
        const TRect at = cell.Offset(Arect.Left, Arect.Top);
        if (Back != plat::clNone) FillFrameRectAlpha(Dst, at, Back, true, Alpha, 1.0);
        DrawChar(Dst, at, ch, flags);
        i += len;
    }
}

// ---- pointer ----

void TKivAdvLabel::ShowRunHint(const std::string& AHint, int X, int Y) {
    // Equal text means the hint is already set, so it is not activated again.
    if (Hint() == AHint) return;
    if (OnVirtualHint) {
        OnVirtualHint(this, AHint, TPoint{X, Y});
        return;
    }
    SetHint(AHint);
    SetShowHint(true);
    if (plat::Application) plat::Application->ActivateHint(ClientToScreen(TPoint{X, Y}));
}

void TKivAdvLabel::HideRunHint() {
    if (Hint().empty()) return;
    SetHint("");
    SetShowHint(false);
    if (plat::Application) plat::Application->CancelHint();
}

void TKivAdvLabel::MouseMove(plat::TShiftState Shift, int X, int Y) {
    TKivUIParentControl::MouseMove(Shift, X, Y);
    if (FList.empty()) return;
    TKivLblItem* over = nullptr;
    // The first run in list order that contains the point wins where rectangles overlap.
    for (const auto& it : FList) {
        for (const TRect& r : it->FArrRect)
            if (r.Contains(X, Y)) {
                over = it.get();
                break;
            }
        if (over) break;
    }
    if (over) {
        if (over != FItemMouseOn) {
            // Set before the hint is shown, so the hint is raised on entering a run and not on
            // each move inside it.
            FItemMouseOn = over;
            if (!over->FHint.empty()) ShowRunHint(over->FHint, X, Y);
        }
    } else if (FItemMouseOn) {
        HideRunHint();
        FItemMouseOn = nullptr;
    }
}

void TKivAdvLabel::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    TKivUIParentControl::MouseDown(Button, Shift, X, Y);
    if (FItemMouseOn) FitemMouseDown = FItemMouseOn;
}

void TKivAdvLabel::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    TKivUIParentControl::MouseUp(Button, Shift, X, Y);
    TKivLblItem* down = FitemMouseDown;
    // Cleared before the click is reported, so one press yields at most one click.
    FitemMouseDown = nullptr;
    // A click needs press and release over the same run, and the style test below also rules out
    // runs without a valid style.
    if (!down || down != FItemMouseOn || !OnTxtClick) return;
    const int s = down->FStyleIndex;
    if (s < 0 || s >= FStyles->Count() || !FStyles->Items(s).CanClick()) return;
    OnTxtClick(this, IndexOf(down), down->FText);
}

void TKivAdvLabel::WndProc(TMessage& Message) {
    if (Message.Msg == plat::CM_MOUSELEAVE) {
        // Forgetting the pressed run as well means that leaving the label cancels a click that has
        // begun.
        FItemMouseOn = FitemMouseDown = nullptr;
    }
    TKivUIParentControl::WndProc(Message);
}

} // namespace kiv
