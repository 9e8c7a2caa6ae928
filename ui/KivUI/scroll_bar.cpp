/*
 * Runs a windowed scroll bar that turns mouse, key and wheel input into a clamped position and
 * paints itself from skin items or colours. Drawing goes through MeasureParts, Layout and
 * DrawParts in that order, and mouse input is tested against the rectangles Layout leaves behind.
 * A press on a button or on the free track starts the repeat timer, while a press on the slider
 * arms a drag. GetSliderStart and GetPositionByCoord are inverse mappings over the same free
 * track, so they must change together. OnScroll can run more than once for one move, so handlers
 * have to bear repeats.
 */
#include "ui/KivUI/scroll_bar.h"

#include <algorithm>

#include "platform/window/window.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace control_detail;

// Both helpers receive this while the bar is still being built. That works because their
// constructors only store the pointer; neither may call back into the bar there.
TKivScrollBar::TKivScrollBar(TComponent* AOwner)
    : TKivUIParentControl(AOwner), FSetting(std::make_unique<TKivScrollSetting>(this)),
      FSkinSet(std::make_unique<TKivScrollSkinSet>(this)) {
    // A size for the vertical kind. SetKind swaps the two numbers when the bar is turned.
    SetBounds(Left(), Top(), 15, 200);
    // With clNone as its colour the bar leaves the track unfilled in DrawParts until a colour or a
    // skin is set.
    SetColor(plat::clNone);
    SetControlStyle(ControlStyle().Exclude(plat::csAcceptsControls));
}

TKivScrollBar::~TKivScrollBar() {
    // The timer goes first: no tick may reach a half-destroyed bar.
    FRepeatTimer.reset();
}

// ---- properties ----

int TKivScrollBar::ClampPos(int P) const {
    // The upper end is MaxPos and not Max: with 0 to 100 and a page of 10 the last position is 91.
    // The setters keep the page within the range, so MaxPos does not fall below Min.
    if (P > MaxPos()) return MaxPos();
    if (P < FMin) return FMin;
    return P;
}

void TKivScrollBar::SetMin(int Value) {
    if (Value == FMin) return;
    // Min stops at Max, so Max - Min + 1 stays at least 1. GetSliderLength divides by that number.
    FMin = std::min(Value, FMax);
    // The page is cut first, so the position's clamp never reads a page
    // larger than the range (which would put it below Min).
    if (FMax - FMin + 1 < FPageSize) FPageSize = FMax - FMin + 1;
    // Going through SetPosition reports the forced move to OnScroll. With 0 to 100, a page of 50
    // and position 10, a new Min of 80 cuts the page to 21 and moves the position to 80.
    if (FPosition < FMin) SetPosition(FMin);
    UpdateControlCanvas();
}

void TKivScrollBar::SetMax(int Value) {
    if (Value == FMax) return;
    // The mirror of SetMin: Max cannot drop below Min, so the range holds at least one unit.
    FMax = std::max(Value, FMin);
    if (FMax - FMin + 1 < FPageSize) FPageSize = FMax - FMin + 1;
    if (FPosition > FMax) SetPosition(FMax);
    UpdateControlCanvas();
}

void TKivScrollBar::SetPageSize(int Value) {
    // Zero is allowed and means a bar without pages: the slider then gets the system's thumb size,
    // and paging moves by LargeChange.
    if (Value == FPageSize || Value < 0) return;
    FPageSize = std::min(Value, FMax - FMin + 1);
    // The position is corrected directly and not through SetPosition, so OnScroll stays silent
    // here and listeners hear of the change through OnPageMaxChange.
    if (FPosition > MaxPos())
        FPosition = MaxPos();
    else if (FPosition < FMin)
        FPosition = FMin;
    if (OnPageMaxChange) OnPageMaxChange(this);
    UpdateControlCanvas();
}

void TKivScrollBar::SetPosition(int Value) {
    // The request is compared before it is clamped. At the last position 91 a request for 500 is
    // clamped back to 91 and still reaches OnScroll.
    if (Value == FPosition) return;
    FPosition = ClampPos(Value);
    // No repaint happens here. SetMin, SetMax and the drag call UpdateControlCanvas themselves
    // after a move; other callers leave the redraw to whoever follows the position.
    if (OnScroll) OnScroll(this, FPosition);
}

void TKivScrollBar::SetKind(TKivUIScrollkind Value) {
    if (Value == FKind) return;
    FKind = Value;
    // Turns a bar of 15 by 200 into one of 200 by 15. During loading or updating the bounds are
    // left alone, so a size set in the same pass is not swapped.
    if (!ComponentState().Contains(plat::csLoading) && !ComponentState().Contains(plat::csUpdating))
        SetBounds(Left(), Top(), Height(), Width());
    UpdateControlCanvas();
}

// ---- layout ----

void TKivScrollBar::MeasureParts() {
    // Has to run before Layout, which takes the slider's breadth from here, and before DrawParts,
    // which reads a width of 0 as a sign to use colours.
    TKivSkinManager* m = GetSkinManager();
    auto size = [&](TKivSkinOrder Index, int& W, int& H) {
        // Cleared first, so a part whose skin was removed does not keep its old size.
        W = H = 0;
        if (!m || !m->ValidSkinIndex(Index)) return;
        TKivSkinItem& it = m->Skins(Index);
        W = it.DPIWidth();
        H = it.DPIHeight();
    };
    size(FSkinSet->BtnLT(), FLTWidth, FLTHeight);
    size(FSkinSet->BtnRB(), FRBWidth, FRBHeight);
    size(FSkinSet->Back(), FBackWidth, FBackHeight);
    size(FSkinSet->Slider(), FSliderWidth, FSliderHeight);
    size(FSkinSet->Center(), FCenterWidth, FCenterHeight);
}

int TKivScrollBar::GetSliderLength(int Lb) const {
    int sm = plat::GetSystemMetrics(plat::SM_CYVTHUMB);
    // The system metric is scaled by the owner's factor only when that is above 1, as Layout does
    // with the slider's breadth.
    if (GetDfactor() > 1.0) sm = RoundI(sm * GetDfactor());
    int len = sm;
    if (FPageSize > 0)
        len = std::max(RoundI(static_cast<double>(int64_t{Lb} * FPageSize) / (int64_t{FMax} - FMin + 1)), sm * 3 / 2);
    // A slider that would fill the track is dropped: length 0 makes its rectangle empty, and
    // DrawParts stops there.
    return len >= Lb ? 0 : len;
}

int TKivScrollBar::GetSliderStart(int BackStart, int Lb, int Len) const {
    // The number of steps between the first and the last position. For 0 to 100 it is 100 with a
    // page of 1, and 91 with a page of 10. A page of 0 must not add the extra unit.
    const int64_t range = int64_t{FMax} - FMin - FPageSize + (FPageSize != 0 ? 1 : 0);
    // When the page covers the whole range there is nothing to scroll, and leaving here also
    // avoids a division by zero.
    if (int64_t{FMax} - FMin + 1 - FPageSize <= 0 || range <= 0) return BackStart;
    if (FPosition > MaxPos()) return BackStart + Lb - Len;
    // Spreads the steps over the track that the slider leaves free. A track of 170 and a slider of
    // 25 leave 145, so position 20 of 100 steps lies 29 pixels in.
    const int s = BackStart + RoundI(static_cast<double>(Lb - Len) * (int64_t{FPosition} - FMin) / range);
    // With PageSize 0 the position may reach Max + 1, one step past the
    // mapping's end: the slider stops at the track's end.
    return std::clamp(s, BackStart, std::max(BackStart, BackStart + Lb - Len));
}

int TKivScrollBar::GetPositionByCoord(int C) const {
    const bool vert = FKind == skVer;
    // Reads the track of the last layout, so Layout must have run. C is where the slider should
    // start, in the same coordinates as that track, and not the pointer itself.
    const int Lb = vert ? FBackRect.Height() : FBackRect.Width();
    const int start = vert ? FBackRect.Top : FBackRect.Left;
    const int len = GetSliderLength(Lb);
    const int free = Lb - len;
    const int64_t range = int64_t{FMax} - FMin - FPageSize + (FPageSize != 0 ? 1 : 0);
    int p = 0;
    if (free != 0 && range > 0) {
        // The reverse of GetSliderStart: 29 pixels into a free length of 145 is 0.2, which over
        // 100 steps gives position 20. Clamping the fraction keeps a pointer beyond the track from
        // leaving the range.
        const double f = std::clamp(static_cast<double>(C - start) / free, 0.0, 1.0);
        p = RoundI(range * f) + FMin;
    }
    // Also covers the case without free track or steps, where p is still 0 and may lie outside a
    // range such as 10 to 50.
    if (p < FMin) p = FMin;
    if (p > MaxPos()) p = MaxPos();
    return p;
}

void TKivScrollBar::Layout(const TRect& R) {
    // The bar's own thickness gives the size of the square buttons, while R gives the place. R may
    // be anywhere in a larger bitmap.
    const int W = Width(), H = Height();
    const int off = FSetting->BtnOffset();
    const bool btn = FSetting->ShowButton();
    const bool join = FSetting->Buttonjoin();
    TRect back = R;
    if (FKind == skVer) {
        // The button rectangles are worked out even when buttons are off, so code that uses them
        // has to test ShowButton first.
        FBtnLTRect = join ? TRect{R.Left, R.Bottom - 2 * W, R.Left + W, R.Bottom - W}
                          : TRect{R.Left, R.Top, R.Left + W, R.Top + W};
        FBtnRBRect = TRect{R.Left, R.Bottom - W, R.Right, R.Bottom};
        if (btn && join) {
            // For a bar of 15 by 200 with an offset of 2, joined buttons leave a track from 0 to
            // 172; separate ones leave 13 to 187. The track then overlaps the buttons by the
            // offset, and MouseDown tests the buttons first for that reason.
            back.Bottom -= 2 * W - off;
        } else if (btn) {
            back.Top += W - off;
            back.Bottom -= W - off;
        }
    } else {
        FBtnLTRect =
            join ? TRect{R.Right - 2 * H, R.Top, R.Right - H, R.Top + H} : TRect{R.Left, R.Top, R.Left + H, R.Top + H};
        FBtnRBRect = TRect{R.Right - H, R.Top, R.Right, R.Bottom};
        if (btn && join) {
            back.Right -= 2 * H - off;
        } else if (btn) {
            back.Left += H - off;
            back.Right -= H - off;
        }
    }
    FBackRect = back;
    const double f = GetDfactor();
    if (FKind == skVer) {
        const int Lb = back.Height();
        const int len = GetSliderLength(Lb);
        const int s = GetSliderStart(back.Top, Lb, len);
        int l = back.Left, r = back.Right;
        // A skinned slider keeps the breadth of its skin and is centred across the track: 9 in a
        // bar of 15 starts 3 pixels in. Without a skin it fills the breadth.
        if (FSliderWidth > 0) {
            const int breadth = f > 1.0 ? RoundI(FSliderWidth * f) : FSliderWidth;
            l = (W - breadth) / 2 + back.Left;
            r = l + breadth;
        }
        FSliderRect = TRect{l, s, r, s + len};
        // The two areas are the track before and after the slider, where a press moves by a page.
        // Together with the slider they cover the track without gaps.
        FLTArea = TRect{back.Left, back.Top, back.Right, s};
        FRBArea = TRect{back.Left, s + len, back.Right, back.Bottom};
    } else {
        // The same steps along the other axis; a change to the vertical branch is needed here too.
        const int Lb = back.Width();
        const int len = GetSliderLength(Lb);
        const int s = GetSliderStart(back.Left, Lb, len);
        int t = back.Top, b = back.Bottom;
        if (FSliderHeight > 0) {
            const int breadth = f > 1.0 ? RoundI(FSliderHeight * f) : FSliderHeight;
            t = (H - breadth) / 2 + back.Top;
            b = t + breadth;
        }
        FSliderRect = TRect{s, t, s + len, b};
        FLTArea = TRect{back.Left, back.Top, s, back.Bottom};
        FRBArea = TRect{s + len, back.Top, back.Right, back.Bottom};
    }
}

// ---- drawing ----

void TKivScrollBar::DirectDrawCanvas(TBitmap32* Dstbmp) {
    if (Width() <= 0 || Height() <= 0 || !Visible()) return;
    // Painted at the bar's place in its parent, so the bitmap must use the parent's coordinates.
    // The rectangle is kept in FLastRect, and mouse points are shifted to match it.
    DrawControlRect(Dstbmp, TRect{Left(), Top(), Left() + Width(), Top() + Height()}, 255);
    // Set after the drawing, because DrawControlRect clears the flag.
    FIsDirectDraw = true;
}

void TKivScrollBar::DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect ClipRect) {
    if (!DstBmp || DstBmp->Empty()) return;
    const uint8_t alpha = GetCurAlpha();
    const TRect clip = IntersectRect(ClipRect, DstBmp->ClipRect());
    // With nothing visible, neither the drawing nor the two draw events run.
    if (clip.IsEmpty()) return;
    // A named local that lives to the end of the method, so what the two handlers draw falls under
    // the same clip as the bar.
    TClipGuard guard(*DstBmp, clip);
    if (OnBeforeDraw) OnBeforeDraw(this, DstBmp, Arect);
    DrawControlRect(DstBmp, Arect, alpha);
    if (OnAfterDraw) OnAfterDraw(this, DstBmp, Arect);
}

void TKivScrollBar::DrawControlRect(TBitmap32* Dstbmp, TRect Arect, uint8_t AlphaValue) {
    if (!Dstbmp || Dstbmp->Empty()) return;
    FIsDirectDraw = false;
    MeasureParts();
    // Kept for the mouse code: ConvertPoint shifts points by it, and UpdateHover lays the parts
    // out in it again.
    FLastRect = Arect;
    Layout(Arect);
    DrawParts(*Dstbmp, AlphaValue);
}

namespace {

// Takes the frame choice from TKivVirtualScroll, so both kinds of bar read a skin strip in the
// same way.
int FourState(TKivSkinItem& It, bool Enabled, bool Down, bool Over) {
    return TKivVirtualScroll::PartFrame(It.StateCount(), Enabled, Down, Over);
}

} // namespace

void TKivScrollBar::DrawParts(TBitmap32& Dst, uint8_t Alpha) {
    TKivSkinManager* m = GetSkinManager();
    TKivColorManager* cm = GetColorManager();
    const bool enabled = Enabled();
    const bool vert = FKind == skVer;
    // More than a test: it also writes the alpha into the manager's item. The conditions below
    // call it for that effect too, and without it a part would be drawn with whatever alpha the
    // item last had.
    auto item = [&](TKivSkinOrder Index) -> TKivSkinItem* {
        if (!m || !m->ValidSkinIndex(Index)) return nullptr;
        TKivSkinItem& it = m->Skins(Index);
        it.SetAlpha(Alpha);
        return &it;
    };

    // Back.
    if (FBackWidth != 0 && item(FSkinSet->Back())) {
        TKivSkinItem& it = m->Skins(FSkinSet->Back());
        // Only a strip of exactly two states has a frame for the disabled track; others stay on
        // the first.
        const int frame = !enabled && it.StateCount() == 2 ? 1 : 0;
        DrawStripFrameInRect(Dst, it.Bmp(), it.DPIWidth(), FBackRect, it.GetDPIRect(), frame);
    } else if (!Transparent()) {
        const plat::TColor c = enabled ? Color() : static_cast<plat::TColor>(0x808080);
        if (c != plat::clNone) FillFrameRectAlpha(Dst, FBackRect, c, true, Alpha, 1.0);
    }

    // Buttons.
    if (FSetting->ShowButton()) {
        // Both button skins must be usable. If one is missing, both buttons are drawn from
        // colours, so the pair does not mix styles.
        if (FLTWidth > 0 && FRBWidth > 0 && item(FSkinSet->BtnLT()) && item(FSkinSet->BtnRB())) {
            auto part = [&](TKivSkinOrder Index, const TRect& R, bool Down, bool Over) {
                TKivSkinItem& it = m->Skins(Index);
                DrawStripFrameInRect(Dst, it.Bmp(), it.DPIWidth(), R, it.GetDPIRect(),
                                     FourState(it, enabled, Down, Over));
            };
            part(FSkinSet->BtnLT(), FBtnLTRect, FMouseDownBtnLT, FMouseOnBtnLT);
            part(FSkinSet->BtnRB(), FBtnRBRect, FMouseDownBtnRB, FMouseOnBtnRB);
        } else {
            const plat::TColor arrow = cm ? cm->Triangle()->Normal() : 0;
            auto button = [&](const TRect& R, bool Down, bool Over, int Dir) {
                plat::TColor c = 0;
                if (cm) {
                    // Disabled wins over pressed, and pressed over hover.
                    c = !enabled ? cm->Btn()->Disable()
                        : Down   ? cm->Btn()->Down()
                        : Over   ? cm->Btn()->Over()
                                 : cm->Btn()->Normal();
                }
                if (c != plat::clNone) FillFrameRectAlpha(Dst, R, c, true, Alpha, 1.0);
                if (arrow != plat::clNone) DrawChevronF32(Dst, Dir, R.Height() / 2.0, R, arrow, false, Alpha, 1.0);
            };
            button(FBtnLTRect, FMouseDownBtnLT, FMouseOnBtnLT, vert ? 1 : 0);
            button(FBtnRBRect, FMouseDownBtnRB, FMouseOnBtnRB, vert ? 3 : 2);
        }
    }

    // Slider.
    if (FSliderRect.IsEmpty()) return;
    if (FSliderWidth > 0 && item(FSkinSet->Slider())) {
        TKivSkinItem& it = m->Skins(FSkinSet->Slider());
        const int frame = FourState(it, enabled, FMouseDownSlider, FMouseOnSlider);
        if (vert)
            DrawVertThreeSliceFrame(Dst, it.Bmp(), it.DPIWidth(), it.DPISplit(), FSliderRect, it.GetDPIRect(), frame);
        else
            DrawThreeSliceFrame(Dst, it.Bmp(), it.DPIWidth(), it.DPISplit(), FSliderRect, it.GetDPIRect(), frame);
    } else {
        // Used as it is when there is no colour manager.
        plat::TColor c = plat::clBtnFace;
        if (cm) {
            c = !enabled           ? cm->Slider()->Disable()
                : FMouseDownSlider ? cm->Slider()->Down()
                : FMouseOnSlider   ? cm->Slider()->Over()
                                   : cm->Slider()->Normal();
        }
        const double round = FSetting->SliderRound();
        if (round > 0)
            DrawRoundRect32(Dst, FSliderRect, round, plat::clNone, c, Alpha, 1.0);
        else if (c != plat::clNone)
            FillFrameRectAlpha(Dst, FSliderRect, c, true, Alpha, 1.0);
    }

    // Centre grip.
    if (!FSetting->ShowCenter()) return;
    // The grip is centred on the slider, so it moves and disappears with it.
    const TRect s = FSliderRect;
    if (FCenterWidth > 0 && item(FSkinSet->Center())) {
        TKivSkinItem& it = m->Skins(FSkinSet->Center());
        const int x = s.Left + (s.Width() - FCenterWidth) / 2;
        // A grip 12 high in a slider 60 high starts 24 below the slider's top.
        const int y = s.Top + (s.Height() - FCenterHeight) / 2;
        DrawStripFrameInRect(Dst, it.Bmp(), it.DPIWidth(), TRect{x, y, x + FCenterWidth, y + FCenterHeight},
                             it.GetDPIRect(), FourState(it, enabled, FMouseDownSlider, FMouseOnSlider));
        // Keeps the plain lines below from being drawn over the skinned grip.
        return;
    }
    plat::TColor c = static_cast<plat::TColor>(0x808080);
    // Asked after the default grey is set, so the handler has the last word, and clNone leaves the
    // grip out.
    if (OnCenterColorSelect) OnCenterColorSelect(this, c);
    if (c == plat::clNone) return;
    // One long line through the middle and a shorter one on each side. Distances and insets go
    // through GetValueByDPI, so the grip keeps its shape at higher scaling.
    const int d1 = GetValueByDPI(1), d2 = GetValueByDPI(2), d3 = GetValueByDPI(3);
    if (vert) {
        const int mid = s.Top + s.Height() / 2;
        DrawHorzLine32(Dst, s.Left + d1, mid, s.Right - d1, c, Alpha, 1.0);
        DrawHorzLine32(Dst, s.Left + d3, mid - d2, s.Right - d3, c, Alpha, 1.0);
        DrawHorzLine32(Dst, s.Left + d3, mid + d2, s.Right - d3, c, Alpha, 1.0);
    } else {
        const int mid = s.Left + s.Width() / 2;
        DrawVertLine32(Dst, mid, s.Top + d1, s.Bottom - d1, c, Alpha, 1.0);
        DrawVertLine32(Dst, mid - d2, s.Top + d3, s.Bottom - d3, c, Alpha, 1.0);
        DrawVertLine32(Dst, mid + d2, s.Top + d3, s.Bottom - d3, c, Alpha, 1.0);
    }
}

// ---- mouse ----

void TKivScrollBar::ConvertPoint(int X, int Y) {
    // Moves a point from the bar's own coordinates into those of the last drawing, where the part
    // rectangles lie. The repeat timer uses the stored point later, between mouse messages.
    FLastMouseX = X + FLastRect.Left;
    FLastMouseY = Y + FLastRect.Top;
}

// Returns whether some flag changed, so that MouseMove repaints on crossing a part's edge and not
// on each movement.
bool TKivScrollBar::UpdateHover() {
    // The parts follow the current position, not only the last drawing.
    Layout(FLastRect);
    const int x = FLastMouseX, y = FLastMouseY;
    bool changed = false;
    auto set = [&](bool& Flag, bool Value) {
        changed = changed || Flag != Value;
        Flag = Value;
    };
    set(FMouseOnSlider, FSliderRect.Contains(x, y));
    if (FSetting->ShowButton()) {
        set(FMouseOnBtnLT, FBtnLTRect.Contains(x, y));
        set(FMouseOnBtnRB, FBtnRBRect.Contains(x, y));
    }
    set(FMouseOnLTArea, FLTArea.Contains(x, y));
    set(FMouseOnRBArea, FRBArea.Contains(x, y));
    return changed;
}

void TKivScrollBar::MouseMove(plat::TShiftState Shift, int X, int Y) {
    TKivUIParentControl::MouseMove(Shift, X, Y);
    // Done before the left-button test, because the repeat timer checks the track areas against
    // this point while the button is held and hover is not refreshed.
    ConvertPoint(X, Y);
    if (Shift.Contains(plat::ssLeft)) {
        // A press on the slider arms the drag wherever it caught it.
        if (!FMouseDownSlider || FSliderCatchCoord < 0) return;
        const bool vert = FKind == skVer;
        const int start = vert ? FBackRect.Top : FBackRect.Left;
        const int end = vert ? FBackRect.Bottom : FBackRect.Right;
        // Gives the wanted start of the slider. If the track starts at 15, the slider at 50 and
        // the press was at 60, the catch value is 25; the pointer at 80 then gives 80 + 15 - 25 =
        // 70, so the slider moves by the same 20 pixels.
        const int c = std::clamp((vert ? Y : X) + start - FSliderCatchCoord, start, std::max(start, end));
        int p = GetPositionByCoord(c);
        if (OnScroll) OnScroll(this, p);
        // Worked out again after the handler has run, so a range or page changed there already
        // counts for the new position.
        SetPosition(GetPositionByCoord(c));
        UpdateControlCanvas();
        return;
    }
    if (UpdateHover()) UpdateControlCanvas();
}

void TKivScrollBar::MouseDown(plat::TMouseButton Button, plat::TShiftState, int X, int Y) {
    if (Button != plat::mbLeft) return;
    // Focus matters beyond the keys: WndProc passes the wheel on to the bar only while it is
    // focused.
    if (TabStop() && !Focused() && CanFocus()) SetFocus();
    ConvertPoint(X, Y);
    // The press is judged by fresh hover flags, which may be stale if the position changed without
    // a mouse movement.
    UpdateHover();
    if (FSetting->ShowButton() && FMouseOnBtnLT)
        FMouseDownBtnLT = true;
    else if (FSetting->ShowButton() && FMouseOnBtnRB)
        FMouseDownBtnRB = true;
    else if (FMouseOnSlider) {
        FMouseDownSlider = true;
        // The distance from the slider's start to the pointer, plus the track's distance from the
        // bar's edge. MouseMove takes it off again, so the slider does not jump to the pointer
        // when a drag begins.
        FSliderCatchCoord =
            FKind == skVer ? Y + FBackRect.Top - FSliderRect.Top : X + FBackRect.Left - FSliderRect.Left;
        // Leaves before StartRepeat: a held slider follows the pointer and has no steps to repeat.
        return;
    } else if (FMouseOnLTArea)
        FMouseDownLTArea = true;
    else if (FMouseOnRBArea)
        FMouseDownRBArea = true;
    else
        return;
    UpdateControlCanvas();
    StartRepeat(true);
}

void TKivScrollBar::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    TKivUIParentControl::MouseUp(Button, Shift, X, Y);
    if (Button != plat::mbLeft) return;
    bool released = true;
    // A press sets one of these flags at most, so clearing the first one found is enough.
    if (FMouseDownBtnLT)
        FMouseDownBtnLT = false;
    else if (FMouseDownBtnRB)
        FMouseDownBtnRB = false;
    else if (FMouseDownSlider)
        FMouseDownSlider = false;
    else if (FMouseDownRBArea)
        FMouseDownRBArea = false;
    else if (FMouseDownLTArea)
        FMouseDownLTArea = false;
    else
        released = false;
    if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
    // The final position is reported once more, even if it did not change, so a handler can tell
    // that the action has ended.
    int p = FPosition;
    if (OnScroll) OnScroll(this, p);
    SetPosition(p);
    // Disarms the drag; MouseMove ignores a negative catch value.
    FSliderCatchCoord = -1;
    if (released) UpdateControlCanvas();
}

// ---- repeat ----

int TKivScrollBar::GetKeyboardRepeatDelay() {
    int v = 1;
    plat::SystemParametersInfo(plat::SPI_GETKEYBOARDDELAY, 0, &v);
    // Settings from 0 to 3 give 200 to 800 milliseconds. The preset of 1, or 400, holds if the
    // system call leaves the variable alone.
    return (v + 1) * 200;
}

int TKivScrollBar::GetKeyboardRepeatRate() {
    int v = 31;
    plat::SystemParametersInfo(plat::SPI_GETKEYBOARDSPEED, 0, &v);
    // Turns a speed setting into the pause between steps: 31 gives 32 * 2.3 = 73.6 steps a second,
    // or 14 milliseconds, and 0 gives about 435.
    return RoundI(1000.0 / ((v + 1) * 2.3));
}

void TKivScrollBar::StartRepeat(bool First) {
    // Created on the first press and then kept. The handler captures this, so the timer must not
    // outlive the bar.
    if (!FRepeatTimer) {
        FRepeatTimer = std::make_unique<TKivTimer>(nullptr);
        FRepeatTimer->SetOnTimer([this](TObject*) { RepeatTimerTick(); });
    }
    if (First) {
        // The first step comes at once. The tick sets the short repeat interval, so the longer
        // delay has to be set after it, or a brief click could already repeat.
        RepeatTimerTick();
        FRepeatTimer->SetInterval(static_cast<uint32_t>(GetKeyboardRepeatDelay()));
    } else {
        FRepeatTimer->SetInterval(static_cast<uint32_t>(GetKeyboardRepeatRate()));
    }
    FRepeatTimer->SetEnabled(true);
}

void TKivScrollBar::RepeatTimerTick() {
    try {
        // Replaces the initial delay from the first timed tick on.
        FRepeatTimer->SetInterval(static_cast<uint32_t>(GetKeyboardRepeatRate()));
        // A button repeats only while it is both pressed and hovered.
        if (FMouseDownBtnLT && FMouseOnBtnLT) {
            // The key only names a direction. VK_LEFT shares its branch with VK_UP, so this serves
            // vertical bars too, and a button moves by LargeChange.
            ScrollByKey(plat::VK_LEFT);
            return;
        }
        if (FMouseDownBtnRB && FMouseOnBtnRB) {
            ScrollByKey(plat::VK_RIGHT);
            return;
        }
        // The areas are those of the last drawing or hover: once the host has
        // redrawn the bar with the slider under the pointer, paging stops.
        const bool oldLT = FMouseOnLTArea, oldRB = FMouseOnRBArea;
        FMouseOnLTArea = FLTArea.Contains(FLastMouseX, FLastMouseY);
        if (FMouseDownLTArea && FMouseOnLTArea) {
            ScrollByKey(plat::VK_PRIOR);
            return;
        }
        FMouseOnRBArea = FRBArea.Contains(FLastMouseX, FLastMouseY);
        if (FMouseDownRBArea && FMouseOnRBArea) {
            ScrollByKey(plat::VK_NEXT);
            if (oldLT != FMouseOnLTArea || oldRB != FMouseOnRBArea) UpdateControlCanvas();
        }
    } catch (...) {
        // An exception, for instance from an OnScroll handler, ends the repeating here and does
        // not come back with each tick.
        if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
    }
}

// ---- keys and wheel ----

void TKivScrollBar::ScrollByKey(plat::TKeyCode Key) {
    int p;
    switch (Key) {
    // A page is the natural step; LargeChange stands in when PageSize is 0. With a page of 10,
    // position 35 goes to 25.
    case plat::VK_PRIOR: p = FPageSize > 0 ? FPosition - FPageSize : FPosition - FLargeChange; break;
    case plat::VK_NEXT: p = FPageSize > 0 ? FPosition + FPageSize : FPosition + FLargeChange; break;
    // Clamped below to the last full page, so End in 0 to 100 with a page of 10 lands on 91.
    case plat::VK_END: p = FMax; break;
    case plat::VK_HOME: p = FMin; break;
    case plat::VK_LEFT:
    case plat::VK_UP: p = FPosition - FLargeChange; break;
    case plat::VK_RIGHT:
    case plat::VK_DOWN: p = FPosition + FLargeChange; break;
    // Other keys leave before OnScroll is called.
    default: return;
    }
    p = ClampPos(p);
    // The handler hears the target while the position is still the old one; SetPosition then calls
    // it again if the position really changes.
    if (OnScroll) OnScroll(this, p);
    SetPosition(p);
}

void TKivScrollBar::KeyDown(plat::TKeyCode& Key, plat::TShiftState Shift) {
    ScrollByKey(Key);
    TKivUIParentControl::KeyDown(Key, Shift);
}

void TKivScrollBar::MouseWheel(int WheelDelta) {
    // One message moves by SmallChange however large the delta is. A negative delta moves towards
    // Max: from 50 with a SmallChange of 3 to 53.
    int step = WheelDelta < 0 ? -FSmallChange : FSmallChange;
    // Without a SmallChange the raw delta is the step, so one common notch of 120 moves by 120
    // units.
    if (FSmallChange == 0) step = WheelDelta;
    int p = ClampPos(FPosition - step);
    // At either end the wheel raises no event.
    if (p == FPosition) return;
    SetPosition(p);
    if (OnScroll) OnScroll(this, p);
}

void TKivScrollBar::WndProc(TMessage& M) {
    switch (M.Msg) {
    case plat::WM_GETDLGCODE:
        TKivUIParentControl::WndProc(M);
        // Written after the inherited handling, which could otherwise replace it. It asks for the
        // arrow keys, which a dialog would use to move between controls.
        M.Result = plat::DLGC_WANTARROWS;
        return;
    case plat::WM_KILLFOCUS:
        TKivUIParentControl::WndProc(M);
        // Tested after the base has handled the message, so the event is raised only if the focus
        // has really gone.
        if (!Focused() && OnLostFocus) OnLostFocus(this);
        return;
    case plat::CM_MOUSEWHEEL:
        // An unfocused bar does not scroll, but the message goes on to the base in both cases.
        if (Focused()) MouseWheel(plat::GET_WHEEL_DELTA_WPARAM(M.WParam));
        TKivUIParentControl::WndProc(M);
        return;
    case plat::CM_MOUSELEAVE:
        // Only hover ends here. The press flags stay, so a drag or a held part lasts until
        // MouseUp, and the repaint is skipped when nothing was lit.
        if (FMouseOnBtnLT || FMouseOnBtnRB || FMouseOnSlider || FMouseOnLTArea || FMouseOnRBArea) {
            FMouseOnBtnLT = FMouseOnBtnRB = FMouseOnSlider = FMouseOnLTArea = FMouseOnRBArea = false;
            UpdateControlCanvas();
        }
        TKivUIParentControl::WndProc(M);
        return;
    default: TKivUIParentControl::WndProc(M);
    }
}

} // namespace kiv
