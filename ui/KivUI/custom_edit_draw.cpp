// The edit's display side: the visible window of a long text, hit testing,
// the caret and painting.
#include <algorithm>

#include "platform/graphics/text.h"
#include "platform/window/window.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/custom_edit.h"

namespace kiv {

namespace {

// Paints the edit's text and turns mouse positions into text positions, both from per-unit widths
// kept in FWidths. DrawEdit first brings FMeasureFont in line with the font it paints in, then one
// of the text painters works out FContentRect, FLeftOffset, FMaxLen and FDisStr. Hit tests and
// CalcCaretPos read those results of the last paint, so they agree with what is on the screen and
// need a paint to have run before them. Mouse handlers move FSelStart and FSelEnd and may scroll
// FLeftOffset; the next paint settles the window again. Password text follows its own path with a
// fixed dot pitch instead of widths.
constexpr uint32_t kTextFlags = plat::DT_SINGLELINE | plat::DT_NOPREFIX;

TColor32 Opaque(plat::TColor C) {
    return plat::Color32(C);
}

// Widths of the units from their running extents.
void WidthsOf(const std::vector<int>& Extents, int* Out) {
    // Extents 7, 15, 15 give widths 7, 8, 0: a unit that adds nothing to the run gets 0, and the
    // widths add up to the last extent.
    int last = 0;
    for (size_t i = 0; i < Extents.size(); ++i) {
        Out[i] = Extents[i] - last;
        last = Extents[i];
    }
}

// Right-to-left text and direction marks move glyphs across the whole line:
// such a text is always laid out whole.
bool LaidOutWhole(char16_t C) {
    // The test sees one unit at a time, so a pair is judged by its high unit: 0xD802, for example,
    // opens U+10800..10BFF. Low units never match, so such a pair adds one to FWholeUnits, not
    // two.
    return (C >= 0x0590 && C <= 0x08FF) || (C >= 0xFB1D && C <= 0xFDFF) || (C >= 0xFE70 && C <= 0xFEFF) ||
           C == 0x061C || C == 0x200E || C == 0x200F || (C >= 0x202A && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069) ||
           C == 0xD802 || C == 0xD803 || C == 0xD83A || C == 0xD83B; // U+10800..10FFF, U+1E800..1EFFF
}

} // namespace

// Measures the whole text only when the kept widths are marked stale or their number differs from
// the text's. A change that keeps the length is not noticed here, so it must clear FWidthsValid or
// go through SpliceWidths. The returned reference is to the member itself, whose contents change
// with the next measuring.
const std::vector<int>& TKivCustomEdit::UnitWidths() {
    if (!FWidthsValid || FWidths.size() != FText16.size()) {
        plat::TTextUnitMetrics m = plat::TextPartialMetrics(FMeasureFont, FText16);
        FWidths.resize(m.Extents.size());
        WidthsOf(m.Extents, FWidths.data());
        FAscents = std::move(m.Ascent);
        FDescents = std::move(m.Descent);
        // The sums restart from nothing, and only after the three arrays are in place, because
        // CountUnits reads them.
        FTotalWidth = 0;
        FAscentCounts.clear();
        FDescentCounts.clear();
        FWholeUnits = 0;
        CountUnits(FText16, 0, Len(), 1);
        FWidthsValid = true;
    }
    return FWidths;
}

// Reads the arrays as they stand at the call, so Text must be the text they describe: taking units
// out has to happen before the arrays change, adding them after.
void TKivCustomEdit::CountUnits(const std::u16string& Text, int From, int To, int Sign) {
    for (int i = From; i < To; ++i) {
        const size_t k = static_cast<size_t>(i);
        FTotalWidth += Sign * FWidths[k];
        for (auto* counts : {&FAscentCounts, &FDescentCounts}) {
            const int v = (counts == &FAscentCounts ? FAscents : FDescents)[k];
            // A height nobody reaches any more is erased, so the map's last key is the greatest
            // one in use. With ascents 12, 12 and 15, taking out the 15 leaves 12 as the last key.
            if ((((*counts)[v] += Sign)) == 0) counts->erase(v);
        }
        if (LaidOutWhole(Text[k])) FWholeUnits += Sign;
    }
}

// The arrays must still describe Old on entry. The change is found as what lies between the common
// start and the common end: "abcd" to "abXd" gives a = 2, tail = 1, removed = 1, added = 1.
void TKivCustomEdit::SpliceWidths(const std::u16string& Old) {
    const std::u16string& now = FText16;
    const int n0 = static_cast<int>(Old.size()), n1 = static_cast<int>(now.size());
    int a = 0;
    const int common = std::min(n0, n1);
    while (a < common && Old[static_cast<size_t>(a)] == now[static_cast<size_t>(a)])
        ++a;
    int tail = 0;
    // The bound keeps the common end from overlapping the common start. From "aa" to "aaa" the
    // start already takes both old units; without the bound the end would take them again and
    // added would come out as -1.
    while (tail < common - a && Old[static_cast<size_t>(n0 - 1 - tail)] == now[static_cast<size_t>(n1 - 1 - tail)])
        ++tail;
    const int removed = n0 - a - tail, added = n1 - a - tail;
    // Stays false on every early return and when the margins run out, so the next UnitWidths
    // measures everything.
    FWidthsValid = false;
    // Counts what FWholeUnits will be after the edit without storing it, since only the changed
    // units can alter the number. One remaining unit of this kind is enough to give up on a
    // partial measurement.
    const int whole = FWholeUnits -
                      static_cast<int>(std::count_if(Old.begin() + a, Old.begin() + a + removed, LaidOutWhole)) +
                      static_cast<int>(std::count_if(now.begin() + a, now.begin() + a + added, LaidOutWhole));
    if (whole > 0) return;
    // Units this far from a cut edge of the measured stretch may miss their
    // neighbours (kerning, ligatures, marks): they are not taken from it.
    constexpr int kGuard = 8;
    // Margins grow 32, 128, 512 and so on. With 1000 units and one inserted at 500, the first try
    // measures 468..533, 65 units. A text of 32 units or fewer never enters the loop and is
    // measured whole.
    for (int margin = 32; margin < n1; margin *= 4) {
        int L = std::max(0, a - margin), R = std::min(n1, a + added + margin);
        // Neither edge may split a pair: the left edge steps back to take in the high unit, the
        // right edge steps on to take in the low one.
        if (L > 0 && IsLowAt(L)) --L;
        if (R < n1 && IsLowAt(R)) ++R;
        // The stretch has grown to the whole text, so splicing would save nothing over a full
        // measurement.
        if (L == 0 && R == n1) return;
        const plat::TTextUnitMetrics m =
            plat::TextPartialMetrics(FMeasureFont, now.substr(static_cast<size_t>(L), static_cast<size_t>(R - L)));
        std::vector<int> w(m.Extents.size());
        WidthsOf(m.Extents, w.data());
        // Between the guards at the cut edges and those beside the change
        // (whose neighbours changed) all must measure as before, else the
        // change reaches further: measure more.
        const int keepFrom = L > 0 ? L + kGuard : 0;
        // A real end of the text needs no guard, as no neighbour was cut off there. In the example
        // above 476..525 is kept, and 476..492 and 509..525 are compared with the old values.
        const int keepTo = R < n1 ? R - kGuard : n1;
        bool same = true;
        auto agrees = [&](int I, int OldI) {
            const size_t k = static_cast<size_t>(I - L), o = static_cast<size_t>(OldI);
            return w[k] == FWidths[o] && m.Ascent[k] == FAscents[o] && m.Descent[k] == FDescents[o];
        };
        for (int i = keepFrom; same && i < a - kGuard; ++i)
            same = agrees(i, i);
        // Behind the change old and new positions differ by the change in length: after one
        // inserted unit, new 509 is compared with old 508.
        for (int i = a + added + kGuard; same && i < keepTo; ++i)
            same = agrees(i, i - added + removed);
        if (!same) continue;
        // The kept sums lose the old stretch and gain the new one.
        const int oldFrom = keepFrom, oldTo = keepTo - added + removed;
        // Has to come before the splices, while the arrays still hold the old values at the old
        // positions.
        CountUnits(Old, oldFrom, oldTo, -1);
        // In place: only what follows the stretch moves, when its length changed.
        auto splice = [&](std::vector<int>& V, const std::vector<int>& Measured, bool Widths) {
            // Afterwards the stretch has its new length and the units behind it sit at their new
            // places. In the example oldTo is 524 and keepTo 525, so one placeholder goes in at
            // 524 and the loop below overwrites it with the rest.
            if (oldTo > keepTo)
                V.erase(V.begin() + keepTo, V.begin() + oldTo);
            else if (oldTo < keepTo)
                V.insert(V.begin() + oldTo, static_cast<size_t>(keepTo - oldTo), 0);
            for (int i = keepFrom; i < keepTo; ++i)
                V[static_cast<size_t>(i)] =
                    Widths ? w[static_cast<size_t>(i - L)] : Measured[static_cast<size_t>(i - L)];
        };
        // Extents are running sums, so the flag makes the splice store the widths in w instead;
        // ascents and descents are already per unit.
        splice(FWidths, m.Extents, true);
        splice(FAscents, m.Ascent, false);
        splice(FDescents, m.Descent, false);
        CountUnits(now, keepFrom, keepTo, 1);
        // Set last, once arrays and sums both describe the new text.
        FWidthsValid = true;
        return;
    }
}

// The greatest ascent and the greatest descent may come from different units, as when fonts mix in
// one line. UnitWidths runs first because the counts are only current after it.
int TKivCustomEdit::TextHeight() {
    UnitWidths();
    if (FAscentCounts.empty()) return 0;
    return plat::TextHeightOfReach(FAscentCounts.rbegin()->first, FDescentCounts.rbegin()->first);
}

// Both ends are clamped, so callers may pass positions past the text, and an empty or reversed
// range gives 0.
int TKivCustomEdit::WidthOf(int From, int To) {
    const auto& w = UnitWidths();
    From = std::clamp(From, 0, Len());
    To = std::clamp(To, 0, Len());
    int sum = 0;
    for (int i = From; i < To; ++i)
        sum += w[static_cast<size_t>(i)];
    return sum;
}

int TKivCustomEdit::CalcVisibleEnd(int W) {
    const auto& w = UnitWidths();
    const int n = Len();
    int sum = 0;
    // The unit whose width brings the sum to W is left out, even when it fits exactly: with units
    // 10 wide and W 30, the third reaches 30 and the window ends after two.
    for (int i = std::clamp(FLeftOffset, 0, n); i < n; ++i) {
        sum += w[static_cast<size_t>(i)];
        if (sum >= W) {
            // Unit 0 alone fills the area; ending before it would leave nothing to show, so the
            // window runs to the end of the text.
            if (i == 0) return n;
            // A window never ends inside a pair.
            return IsLowAt(i) ? i - 1 : i;
        }
    }
    return n;
}

int TKivCustomEdit::CalcMaxOffset(int W) {
    if (W <= 0) return 0; // nothing measured yet
    const auto& w = UnitWidths();
    const int n = Len();
    int sum = 0;
    // Walks back from the end until the sum reaches W and starts one unit later. Ten units 10 wide
    // with W 35 reach 40 at the fourth from the end, so the offset is 7 and units 7..9 are shown.
    for (int j = 1; j <= n; ++j) {
        sum += w[static_cast<size_t>(n - j)];
        if (sum >= W) {
            const int r = n - j + 1;
            // Landing on a low unit moves the offset forward, past the pair, since moving back
            // would widen the run again.
            return IsLowAt(r) ? r + 1 : r;
        }
    }
    return 0;
}

// The left edge of the visible run in control coordinates. Right alignment only matters while the
// text is unscrolled; a scrolled window fills the area from its left. The flag asks the same for
// centring, and GetPosByX uses it.
int TKivCustomEdit::RunStart(bool CentredOnlyAtZero) {
    const int disW = WidthOf(FLeftOffset, FLeftOffset + static_cast<int>(FDisStr.size()));
    switch (FAlignment) {
    case plat::taRightJustify: return FLeftOffset == 0 ? FContentRect.Right - disW : FContentRect.Left;
    case plat::taCenter: {
        if (CentredOnlyAtZero && FLeftOffset != 0) return FContentRect.Left;
        const int s = FContentRect.Left + (FContentRect.Width() - disW) / 2;
        // A run far wider than the area would start outside the control: 260 wide in an area 100
        // wide from 4 gives -76, so it starts at 4 instead.
        return s < 1 ? FContentRect.Left : s;
    }
    default: return FContentRect.Left;
    }
}

// Drops the selection and puts FSelStart, the anchor of a later drag, at the nearest cell edge.
// With nothing displayed it returns before touching the selection.
void TKivCustomEdit::SetCaretByX(int X) {
    if (FDisStr.empty()) return;
    FSelStart = FSelEnd = -1;
    FStartX = FEndX = 0;
    const auto& w = UnitWidths();
    const int first = std::clamp(FLeftOffset, 0, Len());
    const int last = std::min(first + static_cast<int>(FDisStr.size()), Len());
    int x = RunStart(false);
    if (X < x) {
        FSelStart = first;
        return;
    }
    for (int i = first; i < last;) {
        // A pair is one cell; its middle decides before or after.
        const int cell = IsLowAt(i + 1) ? 2 : 1;
        const int cw = w[static_cast<size_t>(i)] + (cell == 2 ? w[static_cast<size_t>(i + 1)] : 0);
        // For a cell starting at 20 and 10 wide, X 24 gives the position before it and X 26 the
        // one after it.
        if (x + cw >= X) {
            FSelStart = X < x + cw / 2 ? i : i + cell;
            return;
        }
        x += cw;
        i += cell;
    }
    FSelStart = last;
    if (IsLowAt(FSelStart)) ++FSelStart;
}

// The drag's hit test: returns the position before the unit under X, without rounding at the
// middle, and leaves the selection to the caller. It also scrolls when the pointer reaches either
// end of the window. An empty text gives -1, the value for no position.
int TKivCustomEdit::GetPosByX(int X) {
    FEndX = 0;
    if (FText16.empty()) return -1;
    const auto& w = UnitWidths();
    const int first = std::clamp(FLeftOffset, 0, Len());
    const int last = std::min(first + static_cast<int>(FDisStr.size()), Len());
    int x = RunStart(true);
    int pos = -1;
    for (int i = first; i < last; ++i) {
        x += w[static_cast<size_t>(i)];
        if (x > X) {
            pos = i;
            break;
        }
    }
    // The offset may change below, so the next paint must find the window's end anew.
    FNeedCalculate = true;
    if (pos < 0) {
        pos = last;
        // Past the last visible unit the window moves on by up to 5 units per call, never beyond
        // FMaxOffSet. The position returned is still the end of the window as it was before the
        // scroll.
        if (FLeftOffset < FMaxOffSet) {
            FLeftOffset = std::min(FLeftOffset + 5, FMaxOffSet);
            Repaint();
        }
        return pos;
    }
    if (IsLowAt(pos)) ++pos;
    if (pos <= first && FLeftOffset > 0) {
        // Steps back 5 units and stops at 0: offset 5 becomes 0, offset 6 becomes 1.
        // DrawNormalText moves an offset that lands inside a pair.
        FLeftOffset = FLeftOffset < 6 ? 0 : FLeftOffset - 5;
        Repaint();
    }
    return pos;
}

void TKivCustomEdit::CalcCaretPos() {
    const int h = plat::TextExtent(FMeasureFont, "H").cy;
    if (FSelStart <= 0 && FText16.empty()) {
        switch (FAlignment) {
        case plat::taRightJustify: FCaret.X = Width() - GetTextRightInset(); break;
        case plat::taCenter: FCaret.X = Width() / 2; break;
        default: FCaret.X = GetTextLeftInset(); break;
        }
        FCaret.Y = (Height() - h) / 2;
        return;
    }
    if (FSelStart == -1) return;
    // With a selection the caret belongs at FSelEnd, the end that moves during a drag, while
    // FSelStart stays as the anchor.
    const int p = std::clamp(FSelEnd != -1 ? FSelEnd : FSelStart, 0, Len());
    if (FPassWordChar != 0) {
        // With dots 8 wide, the area at 2 and no scroll, position 3 gives 3 * 10 + 2 - 2 = 30, the
        // right edge of the third dot.
        const TSize d = GetPassCharSize();
        // Before the first dot the gap would put it left of the control.
        FCaret.X = std::max(0, (d.cx + 2) * (p - FLeftOffset) + FContentRect.Left - 2);
        FCaret.Y = (Height() - d.cy) / 2;
        return;
    }
    // A position left of the window gives 0, which holds the caret at the window's left edge.
    const int w = p > FLeftOffset ? WidthOf(FLeftOffset, p) : 0;
    const int disW = WidthOf(FLeftOffset, FLeftOffset + static_cast<int>(FDisStr.size()));
    switch (FAlignment) {
    case plat::taRightJustify:
        FCaret.X = FLeftOffset <= 0 ? FContentRect.Right + w - disW : FContentRect.Left + w;
        break;
    case plat::taCenter:
        FCaret.X = FLeftOffset <= 0 ? (FContentRect.Width() - disW) / 2 + FContentRect.Left + w : FContentRect.Left + w;
        break;
    default: FCaret.X = FContentRect.Left + w; break;
    }
    FCaret.Y = (Height() - h) / 2;
}

TSize TKivCustomEdit::GetPassCharSize() {
    // Only the size of the character is used: DrawPasswordText fills a circle in a cell of this
    // size. An override therefore changes the pitch, the hit test and the caret together.
    const std::string s = EditUtf16To8(std::u16string(1, FPassWordChar));
    return plat::TextExtent(FMeasureFont, s);
}

void TKivCustomEdit::SetTxtHint(const std::string& Value) {
    if (FTxtHint == Value) return;
    FTxtHint = Value;
    if (FText16.empty()) Repaint();
}

// ---- mouse ----

void TKivCustomEdit::SetPassCaretByX(int X) {
    FSelStart = FSelEnd = -1;
    FStartX = FEndX = 0;
    if (FDisStr.empty()) return;
    const TSize d = GetPassCharSize();
    FCaret.Y = (Height() - d.cy) / 2;
    const int m = static_cast<int>(FDisStr.size());
    const int dx = X - FContentRect.Left;
    // m dots have m - 1 gaps of 2, hence the -2. A click beyond them goes behind the last visible
    // dot.
    if (m * (d.cx + 2) - 2 < dx) {
        FSelStart = FLeftOffset + m;
        return;
    }
    // With dots 8 wide, dot 1 covers 10..18: dx 13 falls before its middle and gives position 1,
    // dx 15 gives 2. A click in the gap at 19 counts as before dot 2, the same position.
    for (int i = 0; i < m; ++i)
        if (i * (d.cx + 2) + d.cx >= dx) {
            FSelStart = FLeftOffset + i + (dx < i * (d.cx + 2) + d.cx / 2 ? 0 : 1);
            return;
        }
}

void TKivCustomEdit::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    // Without input shown neither the event nor the caret logic runs, but the inherited handling
    // still does. Cancel stops that as well.
    if (FShowInput) {
        bool cancel = false;
        if (OnEditMouseDown) OnEditMouseDown(this, Button, Shift, X, Y, cancel);
        if (cancel) return;
        if (Button == plat::mbLeft) {
            if (FPassWordChar != 0)
                SetPassCaretByX(X);
            else
                SetCaretByX(X);
            // A click ends what can be undone: the next backspace run starts anew.
            FCanUndo = false;
            FCaretTag = -1;
            CaretMoved();
        }
    }
    TKivUIParentControl::MouseDown(Button, Shift, X, Y);
}

void TKivCustomEdit::MouseMove(plat::TShiftState Shift, int X, int Y) {
    bool cancel = false;
    if (OnEditMouseMove) OnEditMouseMove(this, Shift, X, Y, cancel);
    if (cancel) return;
    if (FShowInput) {
        if (Shift.Contains(plat::ssLeft)) {
            const int p = GetPosByX(X);
            // Back at the anchor there is no selection, which is stored as FSelEnd -1 rather than
            // as two equal ends.
            if (p == FSelStart) {
                FSelEnd = -1;
                FEndX = 0;
            } else {
                FSelEnd = p;
            }
            CaretMoved();
        }
        SetCursor(X > GetTextLeftInset() && X < Width() - GetTextRightInset() ? plat::crIBeam : plat::crDefault);
    }
    TKivUIParentControl::MouseMove(Shift, X, Y);
}

void TKivCustomEdit::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    bool cancel = false;
    if (OnEditMouseUp) OnEditMouseUp(this, Button, Shift, X, Y, cancel);
    if (cancel) return;
    if (Button == plat::mbRight && !PopupMenu() && FShowEditMenu) {
        // Set before the menu opens, because DrawNormalText otherwise hides the selection once the
        // focus is gone.
        FIsMenuShow = true;
        TPoint p{0, 0};
        plat::GetCursorPos(p);
        PopupEditMenu(p);
    }
    TKivUIParentControl::MouseUp(Button, Shift, X, Y);
}

// ---- painting ----

plat::TColor TKivCustomEdit::GetBorderColor() {
    TKivColorManager* cm = ColorManager();
    if (!cm) return plat::clBlack;
    if (!Enabled()) return cm->Border()->Disable();
    if (Focused()) return cm->Border()->Active();
    return cm->Border()->Normal();
}

void TKivCustomEdit::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue) {
    TKivUIParentControl::DrawControlRect(DstBmp, Arect, alphavalue);
    DrawEdit(DstBmp, Arect, alphavalue);
}

void TKivCustomEdit::DrawEdit(TBitmap32* Bmp, TRect Rect, uint8_t Alpha) {
    if (!Bmp) return;
    FTxtTs = TSize{0, 0};
    Bmp->Font() = Font();
    TKivColorManager* cm = ColorManager();
    if (FAcceptColorManager && cm)
        Bmp->Font().SetColor(Enabled() ? cm->Font()->Common()->Normal() : cm->Font()->Common()->Disable());
    // Runs after the colour is set, so the handler has the last word, and before the comparison
    // below, so its font is the one measured.
    if (OnFontSelect) OnFontSelect(this, &Bmp->Font());
    // Measured in the font the text is drawn in, whoever changed it: a form
    // scaled to its monitor sets its controls' font heights unannounced, and
    // widths of the old size would cut the text off.
    if (const TFont& f = Bmp->Font(); f.Name() != FMeasureFont.Name() || f.Height() != FMeasureFont.Height() ||
                                      !(f.Style() == FMeasureFont.Style()) ||
                                      f.PixelsPerInch() != FMeasureFont.PixelsPerInch()) {
        // Colour is not compared, since it changes no width. A new font makes both the widths and
        // the window stale.
        FMeasureFont.Assign(f);
        FWidthsValid = false;
        Recalculate();
    }
    bool hint = false;
    if (!FTxtHint.empty() && FText16.empty()) {
        hint = !Focused();
        // A focused empty edit shows no hint unless the handler turns it on.
        if (!hint && OnShowFocusTxtHint) OnShowFocusTxtHint(this, hint);
    }
    if (hint)
        DrawTxtHint(*Bmp, Rect);
    else if (FPassWordChar != 0)
        DrawPasswordText(*Bmp, Rect);
    else
        DrawNormalText(*Bmp, Rect);
    // Comes after the text, because CalcCaretPos needs the FContentRect and FDisStr that painting
    // has just set.
    if (FShowInput && FDrawTimer && Focused()) {
        if (FCaretTag == -1)
            DrawCaret(*Bmp, Rect, Alpha);
        else if (FCaretTag == 0) {
            CalcCaretPos();
            DrawCaret(*Bmp, Rect, Alpha);
        }
    }
}

void TKivCustomEdit::DrawTxtHint(TBitmap32& Bmp, const TRect& Rect) {
    Bmp.Font().SetColor(GetTxtHintColor());
    const TSize ts = plat::TextExtent(Bmp.Font(), FTxtHint);
    TRect area{GetTextLeftInset(), (Height() - ts.cy) / 2, Width() - GetTextRightInset(), 0};
    area.Bottom = area.Top + ts.cy;
    // Stored before alignment narrows the area, so the caret and hit tests keep the full width
    // between the insets.
    FContentRect = area;
    if (FAlignment == plat::taRightJustify)
        area.Left = std::max(area.Right - ts.cx, GetTextLeftInset());
    else if (FAlignment == plat::taCenter)
        area.Left = std::max(area.Left + (area.Width() - ts.cx) / 2, GetTextLeftInset());
    TRect r = area;
    r = r.Offset(Rect.Left, Rect.Top);
    Bmp.Textout(r, kTextFlags, FTxtHint);
}

void TKivCustomEdit::DrawNormalText(TBitmap32& Bmp, const TRect& Rect) {
    // From the kept extents: laying out a long text again costs more than a keystroke may.
    FTxtTs = FText16.empty() ? TSize{0, 0} : TSize{(UnitWidths(), FTotalWidth), TextHeight()};
    const int th = FText16.empty() ? plat::TextExtent(Bmp.Font(), "H").cy : FTxtTs.cy;
    TRect area{GetTextLeftInset(), (Height() - th) / 2, Width() - GetTextRightInset(), 0};
    area.Bottom = area.Top + th;
    FContentRect = area;
    if (FText16.empty()) {
        FDisStr.clear();
        FLeftOffset = FMaxLen = FMaxOffSet = 0;
        FNeedCalculate = false;
        return;
    }
    const int W = area.Width();
    const int textW = FTxtTs.cx;
    if (textW > W) {
        if (FMaxLen == 0 || FNeedCalculate) {
            // The order matters: CalcVisibleEnd counts from FLeftOffset, so the offset is bounded
            // and moved off a low unit first.
            FMaxOffSet = CalcMaxOffset(W);
            FLeftOffset = std::min(FLeftOffset, FMaxOffSet);
            if (IsLowAt(FLeftOffset)) ++FLeftOffset;
            FMaxLen = CalcVisibleEnd(W);
        }
        if (FMaxOffSet < FLeftOffset) FLeftOffset = FMaxOffSet;
        FDisStr =
            FText16.substr(static_cast<size_t>(FLeftOffset), static_cast<size_t>(std::max(0, FMaxLen - FLeftOffset)));
    } else {
        FDisStr = FText16;
        FLeftOffset = FMaxOffSet = 0;
        FMaxLen = Len();
    }
    const int disW = WidthOf(FLeftOffset, FLeftOffset + static_cast<int>(FDisStr.size()));
    TRect run = area;
    run.Left = RunStart(false);
    run.Right = std::min(run.Left + disW, Width() - GetTextRightInset());
    TRect dr = run;
    dr = dr.Offset(Rect.Left, Rect.Top);
    const std::string vis = EditUtf16To8(FDisStr);
    const bool showSel = (Focused() || FIsMenuShow) && FSelEnd != -1 && SelLength() > 0;
    if (showSel) {
        const int lo = std::clamp(std::min(FSelStart, FSelEnd), 0, Len());
        const int hi = std::clamp(std::max(FSelStart, FSelEnd), 0, Len());
        // A selection starting left of the window is painted from the run's start.
        FStartX = run.Left + (lo > FLeftOffset ? WidthOf(FLeftOffset, lo) : 0);
        FEndX = run.Left + (hi > FLeftOffset ? WidthOf(FLeftOffset, hi) : 0);
        TKivColorManager* cm = ColorManager();
        const plat::TColor band = cm ? cm->Select()->Edit() : plat::clHighlight;
        const plat::TColor selFont = cm ? cm->Font()->Edit()->Select() : plat::clWhite;
        TRect b{std::min(FStartX, FEndX), Margin() + GetTextTopInset(), std::max(FStartX, FEndX),
                Height() - Margin() - GetTextBottomInset()};
        b.Right = std::min(b.Right, area.Right);
        b = b.Offset(Rect.Left, Rect.Top);
        // The whole run is drawn twice, the second time clipped to the band, instead of drawing
        // the selected piece alone. Its glyphs thus keep the same places and shaping in both
        // colours.
        Bmp.Textout(dr, kTextFlags, vis);
        if (band != plat::clNone && FEndX != 0) Bmp.FillRectS(b, Opaque(band));
        // The selected part again over the band, in the selected colour.
        control_detail::TClipGuard clip(Bmp, b);
        Bmp.Font().SetColor(selFont);
        Bmp.Textout(dr, kTextFlags, vis);
    } else {
        Bmp.Textout(dr, kTextFlags, vis);
    }
    FNeedCalculate = false;
}

void TKivCustomEdit::DrawPasswordText(TBitmap32& Bmp, const TRect& Rect) {
    const TSize d = GetPassCharSize();
    const int n = Len();
    TRect area{GetTextLeftInset(), (Height() - d.cy) / 2, Width() - GetTextRightInset(), 0};
    area.Bottom = area.Top + d.cy;
    // Five dots 8 wide take 5 * 10 - 2 = 48, as no gap follows the last.
    const int total = n > 0 ? n * (d.cx + 2) - 2 : 0;
    if (FAlignment == plat::taRightJustify)
        area.Left = std::max(area.Right - total, GetTextLeftInset());
    else if (FAlignment == plat::taCenter)
        area.Left = std::max(area.Left + (area.Width() - total) / 2, GetTextLeftInset());
    FContentRect = area;
    const int W = area.Width();
    if (total > W) {
        // As many whole dots as fit, counted by their pitch (gaps included).
        FMaxLen = std::max(1, (W + 2) / (d.cx + 2));
        // In this branch FMaxLen is a count of dots, whereas DrawNormalText keeps the window's end
        // position in it. With W 45 and pitch 10, (45 + 2) / 10 gives 4 dots, so five characters
        // have a largest offset of 1.
        FMaxOffSet = n - FMaxLen;
        // The caret's dot stays in view.
        if (FSelStart >= 0) {
            const int p = std::clamp(FSelEnd != -1 ? FSelEnd : FSelStart, 0, n);
            // With 4 dots in view, offset 0 and the caret at 5, the offset becomes 1, the least
            // scroll that brings the caret in.
            FLeftOffset = std::clamp(FLeftOffset, p - FMaxLen, p);
        }
        FLeftOffset = std::clamp(FLeftOffset, 0, FMaxOffSet);
        FDisStr = FText16.substr(static_cast<size_t>(FLeftOffset), static_cast<size_t>(std::max(0, FMaxLen)));
    } else {
        FDisStr = FText16;
        FLeftOffset = FMaxOffSet = 0;
        FMaxLen = n;
    }
    TKivColorManager* cm = ColorManager();
    const bool sel = FSelEnd != -1 && SelLength() > 0;
    const int lo = std::min(FSelStart, FSelEnd), hi = std::max(FSelStart, FSelEnd);
    if (sel) {
        // The band runs from the right edge of the dot before the selection to that of its last
        // dot: lo 1 and hi 3 with dots 8 wide cover 8..28 from the area's left.
        FStartX = lo - FLeftOffset > 0 ? area.Left + (lo - FLeftOffset) * (d.cx + 2) - 2 : area.Left;
        FEndX = area.Left + (hi - FLeftOffset) * (d.cx + 2) - 2;
        const plat::TColor band = cm ? cm->Select()->Edit() : plat::clHighlight;
        TRect b{std::min(FStartX, FEndX), Margin() + GetTextTopInset(), std::max(FStartX, FEndX),
                Height() - Margin() - GetTextBottomInset()};
        b = b.Offset(Rect.Left, Rect.Top);
        if (band != plat::clNone) Bmp.FillRectS(b, Opaque(band));
    }
    const plat::TColor normal = sel ? Bmp.Font().Color() : (cm ? cm->Font()->Edit()->Pass() : plat::clBlack);
    const plat::TColor selected = cm ? cm->Font()->Edit()->Select() : plat::clWhite;
    for (int i = 0; i < static_cast<int>(FDisStr.size()); ++i) {
        TRect box{area.Left + i * (d.cx + 2), area.Top, area.Left + i * (d.cx + 2) + d.cx, area.Top + d.cy};
        // A dot that would cross the right edge is dropped whole, not cut.
        if (box.Right > area.Right) break;
        box = box.Offset(Rect.Left, Rect.Top);
        const int at = FLeftOffset + i;
        const bool isSel = sel && at >= lo && at < hi;
        // An override that returns true has drawn the dot itself, and the circle is skipped.
        if (DrawPassChar(&Bmp, box, isSel, GetCurAlpha())) continue;
        const plat::TColor c = isSel ? selected : normal;
        if (c == plat::clNone) continue;
        const int dia = std::min(d.cx, d.cy);
        const double cx = box.Left + d.cx / 2.0, cy = box.Top + d.cy / 2.0, r = dia / 2.0;
        for (int y = box.Top; y < box.Bottom; ++y)
            for (int x = box.Left; x < box.Right; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                // A pixel belongs to the dot when its centre lies within the radius. A cell of 8
                // by 12 gets a circle of radius 4 in its middle.
                if (dx * dx + dy * dy <= r * r) Bmp.FillRectS(TRect{x, y, x + 1, y + 1}, Opaque(c));
            }
    }
    FNeedCalculate = false;
}

void TKivCustomEdit::DrawCaret(TBitmap32& Bmp, const TRect& Rect, uint8_t Alpha) {
    // FCaret starts at -1, -1, so nothing is drawn until a position has been worked out.
    if (FCaret.X < 0 || FCaret.Y < 0) return;
    const int x = Rect.Left + FCaret.X;
    if (x >= Rect.Right) return;
    if (DrawCaretImage(&Bmp, x, Rect, Alpha)) return;
    TKivColorManager* cm = ColorManager();
    const bool sel = FSelEnd != -1;
    const plat::TColor c =
        cm ? (sel ? cm->Line()->InputSelect() : cm->Line()->Input()) : (sel ? plat::TColor(0xFF00FF) : plat::clBlack);
    if (c == plat::clNone) return;
    const TColor32 c32 = plat::Color32(c, Alpha);
    // The caret's line is centred, so FCaret.Y serves as the distance from the top and from the
    // bottom: in a height of 24 with FCaret.Y 5 the upright caret runs from 5 to 19. The
    // horizontal one is 10 long and lies at the lower end.
    if (FInputHorz)
        Bmp.LineS(x, Rect.Bottom - FCaret.Y, x + 10, Rect.Bottom - FCaret.Y, c32);
    else
        Bmp.LineS(x, Rect.Top + FCaret.Y, x, Rect.Bottom - FCaret.Y, c32);
}

} // namespace kiv
