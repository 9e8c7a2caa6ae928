/*
 * Runs scroll bars that are not windows: a parent control owns a horizontal and a vertical bar,
 * passes mouse, key and wheel input to them and has them painted on its own canvas. Layout turns
 * range, page and position into rectangles; painting and hit tests read those rectangles, so it
 * has to run before them. Input ends in SetPosition, which limits the value and tells the owner,
 * and the owner keeps the negated position as its scroll offset and raises OnScroll. A pressed
 * button or track area repeats through a timer that replays key steps.
 */
#include "ui/KivUI/scroll.h"

#include <algorithm>
#include <cmath>

#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace control_detail;

namespace {

bool In(const TRect& R, int X, int Y) {
    return R.Contains(X, Y);
}

// Rectangle of a button that is not shown. It has neither width nor height and lies outside the
// client area.
const TRect kNone{-1, -1, -1, -1};

// Keyboard repeat figures from the system parameters.
int RepeatDelayMs() {
    // The initial 1 stands if the system call fails. A setting of 0 waits 200 ms before repeating,
    // and 1 waits 400 ms.
    int v = 1;
    plat::SystemParametersInfo(plat::SPI_GETKEYBOARDDELAY, 0, &v);
    return v * 200 + 200;
}

int RepeatRateMs() {
    // 31 is the fastest setting and also the fallback: 1000 / (32 * 2.3) is about 13.6, so 14 ms
    // between steps. Setting 0 gives about 435 ms.
    int v = 31;
    plat::SystemParametersInfo(plat::SPI_GETKEYBOARDSPEED, 0, &v);
    return RoundI(1000.0 / ((v + 1) * 2.3));
}

} // namespace

// ---- settings ----

void TKivScrollSkinSet::Write(TKivSkinOrder& Field, TKivSkinOrder Value) {
    if (Field == Value) return;
    Field = Value;
    if (FOwner) FOwner->UpdateControlCanvas();
}

void TKivScrollSkinSet::Assign(plat::TPersistent* Source) {
    // The fields are copied directly, past Write, so taking over a whole set does not ask for a
    // repaint here. A null source or one of another type goes to the base class.
    if (auto* s = dynamic_cast<TKivScrollSkinSet*>(Source)) {
        FBack = s->FBack;
        FSlider = s->FSlider;
        FBtnLT = s->FBtnLT;
        FBtnRB = s->FBtnRB;
        FBtnFLLT = s->FBtnFLLT;
        FBtnFLRB = s->FBtnFLRB;
        FCenter = s->FCenter;
        return;
    }
    TPersistent::Assign(Source);
}

double TKivScrollSetting::SliderRound() const {
    // The rounding grows with the display factor but is not reduced by it: 4 becomes 6 at a factor
    // of 1.5, and stays 4 at 0.8 or without an owner.
    if (FOwner && FOwner->GetDfactor() > 1.0) return FSliderRound * FOwner->GetDfactor();
    return FSliderRound;
}

void TKivScrollSetting::Assign(plat::TPersistent* Source) {
    if (auto* s = dynamic_cast<TKivScrollSetting*>(Source)) {
        FShowButton = s->FShowButton;
        FShowFLButton = s->FShowFLButton;
        FShowCenter = s->FShowCenter;
        FButtonJoin = s->FButtonJoin;
        FBtnOffSet = s->FBtnOffSet;
        FSliderRound = s->FSliderRound;
        return;
    }
    TPersistent::Assign(Source);
}

// ---- TKivVirtualScroll: range ----

TKivVirtualScroll::TKivVirtualScroll(TKivUIScrollParentControl* AOwner)
    : FOwner(AOwner), FSkinSet(std::make_unique<TKivScrollSkinSet>(AOwner)),
      FSetting(std::make_unique<TKivScrollSetting>(AOwner)) {}

TKivVirtualScroll::~TKivVirtualScroll() = default;

// The lower limit is applied last, so FMin wins if GetMaxPos falls below it.
int TKivVirtualScroll::Clamp(int V) const {
    return std::max(std::min(V, GetMaxPos()), FMin);
}

void TKivVirtualScroll::SetMin(int V) {
    if (V == FMin) return;
    // The minimum cannot pass the maximum: with a range of 0 to 100, asking for 150 stores 100 and
    // leaves a page of at most 1. The position is raised by writing the field, so the owner gets
    // no scroll call from here.
    V = std::min(V, FMax);
    FMin = V;
    if (FPosition < V) FPosition = V;
    FPageSize = std::min(FPageSize, FMax - FMin + 1);
}

void TKivVirtualScroll::SetMax(int V) {
    if (V == FMax) return;
    // A maximum below FMin is raised to it. The page is cut to the new range before GetMaxPos is
    // consulted, and a position beyond that limit is pulled back without a scroll call to the
    // owner.
    FMax = std::max(V, FMin);
    FPageSize = std::min(FPageSize, FMax - FMin + 1);
    if (FPosition > GetMaxPos()) FPosition = GetMaxPos();
}

void TKivVirtualScroll::SetPageSize(int V) {
    // Negative sizes are ignored. Zero is accepted and means there is no page: the slider then has
    // a fixed length, and the paging keys fall back to FLargeChange.
    if (V == FPageSize || V < 0) return;
    FPageSize = std::min(V, FMax - FMin + 1);
    FPosition = Clamp(FPosition);
}

void TKivVirtualScroll::SetPosition(int V) {
    if (V > GetMaxPos())
        V = GetMaxPos();
    else if (V < FMin)
        V = FMin;
    FPosition = V;
    // The owner is told even when the value did not change; DoHorzScroll and DoVertScroll drop
    // such repeats themselves. Without an owner the bar just keeps its position.
    if (!FOwner) return;
    if (FKind == skHor)
        FOwner->DoHorzScroll(V);
    else
        FOwner->DoVertScroll(V);
}

void TKivVirtualScroll::SetSmallChange(int V) {
    FSmallChange = V;
    if (!FOwner) return;
    // The event belongs to the owner and is chosen by orientation. It runs after the field is set,
    // so it sees the new value.
    auto& ev = FKind == skHor ? FOwner->OnHorzScrollGetSmallChange : FOwner->OnVertScrollGetSmallChange;
    if (ev) ev(FOwner, FSmallChange);
}

void TKivVirtualScroll::SetLargeChange(int V) {
    FLargeChange = V;
    if (!FOwner) return;
    auto& ev = FKind == skHor ? FOwner->OnHorzScrollGetLargeChange : FOwner->OnVertScrollGetLargeChange;
    if (ev) ev(FOwner, FLargeChange);
}

void TKivVirtualScroll::SetColor(plat::TColor V) {
    FColor = V;
    if (FOwner) FOwner->UpdateControlCanvas();
}

void TKivVirtualScroll::SetTransparent(bool V) {
    FTransparent = V;
    if (FOwner) FOwner->UpdateControlCanvas();
}

// Switching this off repaints but leaves the owner's mouse-move setting as it is.
void TKivVirtualScroll::SetAutoHide(bool V) {
    FAutoHide = V;
    // An auto-hidden bar appears on hover, so hover must repaint.
    if (V && FOwner) FOwner->SetMouseMoveChange(true);
    if (FOwner) FOwner->UpdateControlCanvas();
}

void TKivVirtualScroll::SetVisible(bool V) {
    FVisible = V;
    // A hidden bar must not keep the focus. The owner routes keys and wheel by IsFocused, and a
    // hidden horizontal bar that still had it would keep them from the vertical one.
    if (!V) {
        FIsFocused = false;
        FMouseCapture = false;
    }
    if (FOwner) FOwner->UpdateControlCanvas();
}

double TKivVirtualScroll::Factor() const {
    return FOwner ? FOwner->GetDfactor() : 1.0;
}

int TKivVirtualScroll::Width() const {
    // Only the thickness is scaled, so a vertical bar 10 wide becomes 15 at a factor of 1.5. The
    // length comes from the owner's real size and must not be scaled again; Height does the same
    // for a horizontal bar.
    if (FKind == skVer && Factor() > 1.0) return RoundI(FWidth * Factor());
    return FWidth;
}

int TKivVirtualScroll::Height() const {
    if (FKind == skHor && Factor() > 1.0) return RoundI(FHeight * Factor());
    return FHeight;
}

TRect TKivVirtualScroll::GetBoundRect() const {
    return TRect{FLeft, FTop, FLeft + Width(), FTop + Height()};
}

// ---- slider arithmetic ----

int TKivVirtualScroll::SliderLength(int L) const {
    // The slider takes the share of the track that the page takes of the range, but at least one
    // and a half system thumbs. With L = 200, a range of 0 to 99 and a thumb of 17, page 25 gives
    // 50, while page 5 would give 10 and is raised to 25.
    const int sm = plat::GetSystemMetrics(plat::SM_CYVTHUMB);
    int len = sm;
    if (FPageSize != 0) len = std::max(RoundI(static_cast<double>(L) * FPageSize / (FMax - FMin + 1)), sm * 3 / 2);
    // Zero means there is no slider: it would fill the track and leave nothing to drag.
    return len >= L ? 0 : len;
}

int TKivVirtualScroll::SliderPos(int S, int L, int Length) const {
    // r is the number of steps the position can take: range 0 to 99 with page 25 gives 75. On a
    // track of 200 with a slider of 50, position 30 lands at S + 150 * 30 / 75 = S + 60.
    const int r = FMax - FMin - FPageSize + (FPageSize != 0 ? 1 : 0);
    // A page that covers the whole range leaves no steps, and returning here also avoids dividing
    // by zero.
    if (FMax - FMin - FPageSize < 0 || r <= 0) return S;
    // A position beyond the last full page is pinned to the end, so the slider does not leave the
    // track.
    if (FPosition > FMax - FPageSize + 1) return S + L - Length;
    return S + RoundI(static_cast<double>(L - Length) * (FPosition - FMin) / r);
}

int TKivVirtualScroll::PosFromCoord(int C, int S, int L, int Length) const {
    // This is the inverse of SliderPos and needs the same r. In the example there, a slider at S +
    // 60 gives e = 60 / 150 = 0.4 and so 75 * 0.4 = 30 steps above FMin.
    const int r = FMax - FMin - FPageSize + (FPageSize != 0 ? 1 : 0);
    int pos = 0;
    // If the slider cannot move, the result is 0 brought into the valid range.
    if (L != Length && r > 0) {
        double e = static_cast<double>(C - S) / (L - Length);
        e = std::clamp(e, 0.0, 1.0);
        pos = RoundI(r * e) + FMin;
    }
    return Clamp(pos);
}

// ---- layout ----

bool TKivVirtualScroll::Layout() {
    // An auto-hidden bar keeps the rectangles of its last layout. Draw stops on false; the mouse
    // handlers and RepeatStep ignore the result.
    if (FAutoHide && FOwner && !FOwner->IsMouseOver()) return false;
    const double f = Factor();
    TKivSkinManager* m = FOwner ? FOwner->GetSkinManager() : nullptr;
    // A size of 0 is the signal for a part that is switched off or has no valid skin. The code
    // below then uses the thickness of the bar instead, which makes such buttons square.
    auto size = [&](TKivSkinOrder Index, bool On, int& W, int& H) {
        W = H = 0;
        if (!On || !m || !m->ValidSkinIndex(Index)) return;
        TKivSkinItem& it = m->Skins(Index);
        W = static_cast<int>(it.DefWidth());
        H = static_cast<int>(it.DefHeight());
        if (f > 1.0) {
            W = RoundI(W * f);
            H = RoundI(H * f);
        }
    };
    const bool btn = FSetting->ShowButton();
    const bool fl = FSetting->ShowFLButton();
    size(FSkinSet->BtnLT(), btn, FLTWidth, FLTHeight);
    size(FSkinSet->BtnRB(), btn, FRBWidth, FRBHeight);
    size(FSkinSet->BtnFLLT(), fl, FFLLTWidth, FFLLTHeight);
    size(FSkinSet->BtnFLRB(), fl, FFLRBWidth, FFLRBHeight);
    size(FSkinSet->Slider(), true, FSliderWidth, FSliderHeight);
    size(FSkinSet->Back(), true, FBackWidth, FBackHeight);
    size(FSkinSet->Center(), FSetting->ShowCenter(), FCenterWidth, FCenterHeight);

    const TRect bound = GetBoundRect();
    const int off = FSetting->BtnOffset();
    const bool join = FSetting->Buttonjoin();
    TRect back = bound;
    FBtnLTRect = FBtnRBRect = FBtnFLLTRect = FBtnFLRBRect = kNone;
    // Take a bar 10 wide and 200 high with square buttons and no offset. Unjoined buttons leave
    // the track 10 to 190, with one button at each end. Joined buttons leave 0 to 180, and both
    // follow the track at 180 and 190. The first and last buttons take another 20 from the bottom
    // in either case.
    if (FKind == skVer) {
        const int w = bound.Width();
        const int b = FLTHeight ? FLTHeight : w;
        const int fb = FFLLTHeight ? FFLLTHeight : w;
        if (btn && join) {
            back.Bottom += off - 2 * b;
        } else if (btn) {
            back.Top = back.Top + b - off;
            back.Bottom += off - b;
        }
        if (fl) {
            back.Bottom -= 2 * fb;
            // With step buttons shown, the offset has already been added to the bottom above, so
            // it is applied only when they are missing.
            if (!btn) back.Bottom += off;
        }
        if (btn) {
            const int r = FRBHeight ? FRBHeight : w;
            const int lt = join ? back.Bottom : bound.Top;
            FBtnLTRect = TRect{back.Left, lt, back.Right, lt + b};
            const int rb = join ? back.Bottom + r : back.Bottom;
            FBtnRBRect = TRect{back.Left, rb, back.Right, rb + r};
        }
        if (fl) {
            // The first and last buttons sit together at the bottom, behind the lower step button
            // if there is one, otherwise directly behind the track.
            const int top = btn ? FBtnRBRect.Bottom : back.Bottom;
            FBtnFLLTRect = TRect{back.Left, top, back.Right, top + fb};
            const int h = FFLRBHeight ? FFLRBHeight : w;
            FBtnFLRBRect = TRect{back.Left, FBtnFLLTRect.Bottom, back.Right, FBtnFLLTRect.Bottom + h};
        }
        const int L = back.Height();
        const int s = SliderLength(L);
        const int p = SliderPos(back.Top, L, s);
        int sl = back.Left, sr = back.Right;
        // A skinned slider keeps its own width and is centred: 6 in a bar of 10 starts 2 in from
        // the left. Without a skin it fills the width.
        if (FSliderWidth > 0) {
            sl = back.Left + (w - FSliderWidth) / 2;
            sr = sl + FSliderWidth;
        }
        // A zero length leaves an empty rectangle, which the drawing code takes as no slider. The
        // two track areas then meet at p.
        FSliderRect = s > 0 ? TRect{sl, p, sr, p + s} : TRect{};
        FLTArea = TRect{back.Left, back.Top, back.Right, p};
        FRBArea = TRect{back.Left, p + s, back.Right, back.Bottom};
    } else {
        const int h = bound.Height();
        const int b = FLTWidth ? FLTWidth : h;
        const int fb = FFLLTWidth ? FFLLTWidth : h;
        if (btn && join) {
            back.Right += off - 2 * b;
        } else if (btn) {
            back.Left = back.Left + b - off;
            back.Right += off - b;
        }
        if (fl) {
            // Horizontally the first and last buttons go to the left end, not behind the track.
            // With a height of 10 and unjoined step buttons, the track starts at 10 + 20 = 30.
            back.Left += 2 * fb;
            if (!btn) back.Left -= off;
        }
        if (fl) {
            FBtnFLLTRect = TRect{bound.Left, back.Top, bound.Left + fb, back.Bottom};
            const int w2 = FFLRBWidth ? FFLRBWidth : h;
            FBtnFLRBRect = TRect{FBtnFLLTRect.Right, back.Top, FBtnFLLTRect.Right + w2, back.Bottom};
        }
        if (btn) {
            const int r = FRBWidth ? FRBWidth : h;
            // The left step button comes after the first and last pair here, so in that example it
            // covers 20 to 30.
            const int lt = join ? back.Right : (fl ? FBtnFLRBRect.Right : bound.Left);
            FBtnLTRect = TRect{lt, back.Top, lt + b, back.Bottom};
            const int rb = join ? back.Right + r : back.Right;
            FBtnRBRect = TRect{rb, back.Top, rb + r, back.Bottom};
        }
        const int L = back.Width();
        const int s = SliderLength(L);
        const int p = SliderPos(back.Left, L, s);
        int st = back.Top, sb = back.Bottom;
        if (FSliderHeight > 0) {
            st = back.Top + (h - FSliderHeight) / 2;
            sb = st + FSliderHeight;
        }
        FSliderRect = s > 0 ? TRect{p, st, p + s, sb} : TRect{};
        FLTArea = TRect{back.Left, back.Top, p, back.Bottom};
        FRBArea = TRect{p + s, back.Top, back.Right, back.Bottom};
    }
    FBackRect = back;
    return true;
}

// ---- drawing ----

void TKivVirtualScroll::Draw(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) {
    // The layout is redone on each paint, so changes to range, position or skins need only a
    // repaint to show up.
    if (!DstBmp || !Layout()) return;
    // In direct mode the owner paints into the form bitmap at Arect.
    TRect offset{0, 0, 0, 0};
    if (FOwner && FOwner->IsDirectDraw()) offset = TRect{Arect.Left, Arect.Top, 0, 0};
    TKivSkinManager* m = FOwner ? FOwner->GetSkinManager() : nullptr;
    // A slider skin index of zero or more selects skin drawing for the whole bar. Parts whose own
    // index is not valid are then left out, not drawn in colours.
    if (m && FSkinSet->Slider() >= 0)
        DrawSkins(*DstBmp, *m, offset, AlphaValue);
    else
        DrawColors(*DstBmp, offset, AlphaValue);
}

void TKivVirtualScroll::DrawColors(TBitmap32& Dst, const TRect& Offset, uint8_t Alpha) {
    const int dx = Offset.Left, dy = Offset.Top;
    auto at = [&](const TRect& R) { return R.Offset(dx, dy); };
    const bool enabled = !FOwner || FOwner->Enabled();
    const TKivScrollColorSet* set = FOwner ? FOwner->GetScrollColorSet() : nullptr;
    TKivColorManager* cm = FOwner ? FOwner->GetColorManager() : nullptr;
    const double f = Factor();

    // Disabled beats pressed, and pressed beats hover.
    auto state = [&](bool Down, bool Over, plat::TColor N, plat::TColor H, plat::TColor D, plat::TColor X) {
        if (!enabled) return X;
        if (Down) return D;
        if (Over) return H;
        return N;
    };
    // The owner's colour set goes before the colour manager, and 0 is the last resort.
    auto partColor = [&](bool Down, bool Over) -> plat::TColor {
        if (set) return state(Down, Over, set->Normal, set->Hover, set->Down, set->Disabled);
        if (cm)
            return state(Down, Over, cm->Btn()->Normal(), cm->Btn()->Over(), cm->Btn()->Down(), cm->Btn()->Disable());
        return 0;
    };
    // The colour manager has no track colour: the bar's own serves.
    const plat::TColor track = set ? set->Back : enabled ? FColor : static_cast<plat::TColor>(0xF2F2F2);
    const bool sOver = FMouseOnSlider, sDown = FMouseDownSlider;
    plat::TColor slider;
    if (set)
        slider = state(sDown, sOver, set->Normal, set->Hover, set->Down, set->Disabled);
    else if (cm)
        slider = state(sDown, sOver, cm->Slider()->Normal(), cm->Slider()->Over(), cm->Slider()->Down(),
                       cm->Slider()->Disable());
    else
        slider = (sOver || sDown) ? static_cast<plat::TColor>(0xF0CAA6) : plat::clBtnFace;
    const plat::TColor centre = set ? set->Centre : cm ? cm->Line()->ScrollCenter() : plat::clWhite;
    const plat::TColor arrow = set ? set->Arrow : cm ? cm->Triangle()->Normal() : 0;
    plat::TColor border = set ? set->SliderBorder : cm ? cm->Border()->Normal() : plat::clNone;
    // The owner's handler runs after the default is chosen. This border is used for the buttons as
    // well as for the slider.
    if (FOwner && FOwner->OnScrollSiderBorderColorSelect) FOwner->OnScrollSiderBorderColorSelect(FOwner, border);

    // Here and below, clNone means that the element is not painted at all.
    if (!FTransparent && track != plat::clNone) FillFrameRectAlpha(Dst, at(FBackRect), track, true, Alpha, 1.0);
    const bool vert = FKind == skVer;
    // Bar adds the mark that tells a first or last button from a plain step button. Outer puts it
    // near the top or left edge, otherwise it goes near the bottom or right: in a button 10 high,
    // 2 in from the edge.
    auto button = [&](const TRect& R, bool Down, bool Over, int Dir, bool Bar, bool Outer) {
        const TRect r = at(R);
        const plat::TColor c = partColor(Down, Over);
        if (c != plat::clNone) FillFrameRectAlpha(Dst, r, c, true, Alpha, 1.0);
        if (border != plat::clNone) FillFrameRectAlpha(Dst, r, border, false, Alpha, 1.0);
        if (arrow != plat::clNone) DrawChevronF32(Dst, Dir, r.Height() / 2.0, r, arrow, false, Alpha, 1.0);
        if (!Bar || arrow == plat::clNone) return;
        // The first/last mark: a bar a quarter in from the outer edge.
        if (vert) {
            const int y = Outer ? r.Top + r.Height() / 4 : r.Bottom - r.Height() / 4;
            DrawHorzLine32(Dst, r.Left + 2, y, r.Right - 2, arrow, Alpha, 1.0);
        } else {
            const int x = Outer ? r.Left + r.Width() / 4 : r.Right - r.Width() / 4;
            DrawVertLine32(Dst, x, r.Top + 2, r.Bottom - 2, arrow, Alpha, 1.0);
        }
    };
    const int up = vert ? 1 : 0, down = vert ? 3 : 2;
    if (FSetting->ShowButton()) {
        button(FBtnLTRect, FMouseDownBtnLT, FMouseOnBtnLT, up, false, true);
        button(FBtnRBRect, FMouseDownBtnRB, FMouseOnBtnRB, down, false, false);
    }
    if (FSetting->ShowFLButton()) {
        button(FBtnFLLTRect, FMouseDownBtnFLLT, FMouseOnBtnFLLT, up, true, true);
        button(FBtnFLRBRect, FMouseDownBtnFLRB, FMouseOnBtnFLRB, down, true, false);
    }
    // Without a slider there is nothing to carry the centre marks either.
    if (FSliderRect.IsEmpty()) return;
    const TRect s = at(FSliderRect);
    const double round = FSetting->SliderRound();
    if (round != 0) {
        DrawRoundRect32(Dst, s, round, border, slider, Alpha, 1.0);
    } else {
        if (slider != plat::clNone) FillFrameRectAlpha(Dst, s, slider, true, Alpha, 1.0);
        if (border != plat::clNone) FillFrameRectAlpha(Dst, s, border, false, Alpha, 1.0);
    }
    if (!FSetting->ShowCenter() || centre == plat::clNone) return;
    // The centre mark is one long line with a shorter one 4 pixels to each side; these distances
    // grow with the display factor, so 4 becomes 6 at 1.5.
    auto sc = [&](int V) { return f > 1.0 ? RoundI(V * f) : V; };
    if (vert) {
        const int mid = (s.Top + s.Bottom) / 2;
        DrawHorzLine32(Dst, s.Left + sc(1), mid, s.Right - sc(1), centre, Alpha, 1.0);
        DrawHorzLine32(Dst, s.Left + sc(3), mid - sc(4), s.Right - sc(3), centre, Alpha, 1.0);
        DrawHorzLine32(Dst, s.Left + sc(3), mid + sc(4), s.Right - sc(3), centre, Alpha, 1.0);
    } else {
        const int mid = (s.Left + s.Right) / 2;
        DrawVertLine32(Dst, mid, s.Top + sc(1), s.Bottom - sc(1), centre, Alpha, 1.0);
        DrawVertLine32(Dst, mid - sc(4), s.Top + sc(3), s.Bottom - sc(3), centre, Alpha, 1.0);
        DrawVertLine32(Dst, mid + sc(4), s.Top + sc(3), s.Bottom - sc(3), centre, Alpha, 1.0);
    }
}

void TKivVirtualScroll::DrawSkins(TBitmap32& Dst, TKivSkinManager& M, const TRect& Offset, uint8_t Alpha) {
    const bool enabled = !FOwner || FOwner->Enabled();
    auto frameOf = [&](TKivSkinItem& It, bool Down, bool Over) {
        return PartFrame(It.StateCount(), enabled, Down, Over);
    };
    // R is in client coordinates, and the offset for direct drawing is added in here. The bitmap
    // belongs to the skin item, which other users may share, so its master alpha is put back after
    // drawing.
    auto part = [&](TKivSkinOrder Index, const TRect& R, bool Down, bool Over) {
        if (!M.ValidSkinIndex(Index) || R.IsEmpty()) return;
        TKivSkinItem& it = M.Skins(Index);
        TBitmap32& bmp = it.Bmp();
        const uint8_t old = bmp.MasterAlpha();
        bmp.SetMasterAlpha(Alpha);
        DrawStripFrameInRect(Dst, bmp, it.DPIWidth(), R.Offset(Offset.Left, Offset.Top), it.GetDPIRect(),
                             frameOf(it, Down, Over));
        bmp.SetMasterAlpha(old);
    };
    // The track goes first so that buttons and slider lie on top of it. It picks its frame through
    // TrackFrame because its strip is arranged differently from those of the other parts.
    if (M.ValidSkinIndex(FSkinSet->Back())) {
        TKivSkinItem& it = M.Skins(FSkinSet->Back());
        TBitmap32& bmp = it.Bmp();
        const uint8_t old = bmp.MasterAlpha();
        bmp.SetMasterAlpha(Alpha);
        const int frame = TrackFrame(it.StateCount(), enabled);
        DrawStripFrameInRect(Dst, bmp, it.DPIWidth(), FBackRect.Offset(Offset.Left, Offset.Top), it.GetDPIRect(),
                             frame);
        bmp.SetMasterAlpha(old);
    }
    if (FSetting->ShowButton()) {
        part(FSkinSet->BtnLT(), FBtnLTRect, FMouseDownBtnLT, FMouseOnBtnLT);
        part(FSkinSet->BtnRB(), FBtnRBRect, FMouseDownBtnRB, FMouseOnBtnRB);
    }
    if (FSetting->ShowFLButton()) {
        part(FSkinSet->BtnFLLT(), FBtnFLLTRect, FMouseDownBtnFLLT, FMouseOnBtnFLLT);
        part(FSkinSet->BtnFLRB(), FBtnFLRBRect, FMouseDownBtnFLRB, FMouseOnBtnFLRB);
    }
    if (FSliderRect.IsEmpty() || !M.ValidSkinIndex(FSkinSet->Slider())) return;
    const TRect s = FSliderRect.Offset(Offset.Left, Offset.Top);
    TKivSkinItem& it = M.Skins(FSkinSet->Slider());
    TBitmap32& bmp = it.Bmp();
    const uint8_t old = bmp.MasterAlpha();
    bmp.SetMasterAlpha(Alpha);
    const int frame = frameOf(it, FMouseDownSlider, FMouseOnSlider);
    // The slider is drawn in three slices along its length, because that length follows the page
    // size and not the skin.
    if (FKind == skVer)
        DrawVertThreeSliceFrame(Dst, bmp, it.DPIWidth(), it.DPISplit(), s, it.GetDPIRect(), frame);
    else
        DrawThreeSliceFrame(Dst, bmp, it.DPIWidth(), it.DPISplit(), s, it.GetDPIRect(), frame);
    bmp.SetMasterAlpha(old);
    if (FSetting->ShowCenter() && M.ValidSkinIndex(FSkinSet->Center()) && FCenterWidth > 0 && FCenterHeight > 0) {
        const int cx = (s.Left + s.Right - FCenterWidth) / 2;
        const int cy = (s.Top + s.Bottom - FCenterHeight) / 2;
        // s already contains the offset and part adds it again, so it is taken off first. With an
        // offset of 100 and s from 110 to 150, a mark 10 wide gets cx = 125, is passed as 25 and
        // lands at 125.
        part(FSkinSet->Center(), TRect{cx, cy, cx + FCenterWidth, cy + FCenterHeight}.Offset(-Offset.Left, -Offset.Top),
             false, false);
    }
}

// Frames run normal, hover, pressed, disabled, and a shorter strip lacks the later ones. A pressed
// part with two states shows the hover frame if the pointer is on it, else frame 0. The disabled
// frame needs exactly four states; with three, a disabled part is treated like an enabled one.
int TKivVirtualScroll::PartFrame(int StateCount, bool Enabled, bool Down, bool Over) {
    if (!Enabled && StateCount == 4) return 3;
    if (Down && StateCount > 2) return 2;
    if (Over && StateCount > 1) return 1;
    return 0;
}

int TKivVirtualScroll::TrackFrame(int StateCount, bool Enabled) {
    // In a track strip the second frame means disabled, not hover, and it is used only if there
    // are exactly two.
    return !Enabled && StateCount == 2 ? 1 : 0;
}

// ---- mouse, keys, wheel ----

void TKivVirtualScroll::BarChanged() {
    if (!FOwner) return;
    if (FKind == skVer)
        FOwner->VertBarChanged();
    else
        FOwner->HorzBarChanged();
}

bool TKivVirtualScroll::ClearHover() {
    // The old state is read before the flags are cleared, so callers can repaint only if something
    // was lit.
    bool any = FMouseOnBtnLT || FMouseOnBtnRB || FMouseOnBtnFLLT || FMouseOnBtnFLRB || FMouseOnSlider ||
               FMouseOnLTArea || FMouseOnRBArea;
    FMouseOnBtnLT = FMouseOnBtnRB = FMouseOnBtnFLLT = FMouseOnBtnFLRB = FMouseOnSlider = FMouseOnLTArea =
        FMouseOnRBArea = false;
    return any;
}

bool TKivVirtualScroll::UpdateHover(int X, int Y) {
    // The tests use the rectangles of the latest Layout. Each flag is written even after a change
    // has been found, because MouseDown later picks the pressed part from these flags.
    const bool btn = FSetting->ShowButton();
    const bool fl = FSetting->ShowFLButton();
    bool changed = false;
    auto set = [&](bool& Flag, bool Value) {
        if (Flag != Value) changed = true;
        Flag = Value;
    };
    set(FMouseOnBtnLT, btn && In(FBtnLTRect, X, Y));
    set(FMouseOnBtnRB, btn && In(FBtnRBRect, X, Y));
    set(FMouseOnBtnFLLT, fl && In(FBtnFLLTRect, X, Y));
    set(FMouseOnBtnFLRB, fl && In(FBtnFLRBRect, X, Y));
    set(FMouseOnSlider, In(FSliderRect, X, Y));
    set(FMouseOnLTArea, In(FLTArea, X, Y));
    set(FMouseOnRBArea, In(FRBArea, X, Y));
    return changed;
}

bool TKivVirtualScroll::MouseDown(plat::TMouseButton Button, int X, int Y) {
    // The result says whether the point is on the bar, whichever button was pressed; the owner
    // uses it to keep the click from its base class.
    const bool on = In(GetBoundRect(), X, Y);
    if (Button != plat::mbLeft) return on;
    Layout();
    FLastMouseX = X;
    FLastMouseY = Y;
    // The pressed part follows from the hover flags that MouseMove left behind, not from X and Y.
    // At most one part is marked as pressed.
    if (FMouseOnBtnLT)
        FMouseDownBtnLT = true;
    else if (FMouseOnBtnRB)
        FMouseDownBtnRB = true;
    else if (FMouseOnBtnFLLT)
        FMouseDownBtnFLLT = true;
    else if (FMouseOnBtnFLRB)
        FMouseDownBtnFLRB = true;
    else if (FMouseOnSlider) {
        FMouseDownSlider = true;
        // This holds the distance from the slider's edge to the pointer plus the start of the
        // track. With the track at 10, the slider at 70 and a press at 75 it is 15; moving to 85
        // then puts the slider at 85 + 10 - 15 = 80.
        FSliderCatchCoord =
            FKind == skVer ? Y + FBackRect.Top - FSliderRect.Top : X + FBackRect.Left - FSliderRect.Left;
    } else if (FMouseOnLTArea)
        FMouseDownLTArea = true;
    else if (FMouseOnRBArea)
        FMouseDownRBArea = true;
    else {
        // A press that hits no part takes the keyboard focus away from this bar.
        FIsFocused = false;
        return on;
    }
    FIsFocused = true;
    FOldPos = FPosition;
    FIsScrollIng = true;
    if (FOwner) {
        // The other bar may still show a hover from before, so it is cleared, and repainted only
        // if needed.
        TKivVirtualScroll* other = FKind == skVer ? FOwner->HorzScrollBar() : FOwner->VertScrollBar();
        if (other && other->ClearHover()) other->BarChanged();
    }
    BarChanged();
    // The pressed flags must be set by now, since StartRepeat takes the first step at once and
    // that step reads them.
    StartRepeat();
    return on;
}

bool TKivVirtualScroll::MouseUp(plat::TMouseButton Button, int X, int Y) {
    const bool on = In(GetBoundRect(), X, Y);
    if (Button != plat::mbLeft) return on;
    FMouseCapture = false;
    // This has to be read before the flags are cleared below, because it decides about the
    // repaint.
    const bool pressed = FMouseDownBtnLT || FMouseDownBtnRB || FMouseDownBtnFLLT || FMouseDownBtnFLRB ||
                         FMouseDownSlider || FMouseDownLTArea || FMouseDownRBArea;
    // The first and last buttons act on release and have no part in RepeatStep, so holding them
    // down does not repeat.
    if (FMouseDownBtnFLLT) SetPosition(FMin);
    if (FMouseDownBtnFLRB) SetPosition(GetMaxPos());
    FMouseDownBtnLT = FMouseDownBtnRB = FMouseDownBtnFLLT = FMouseDownBtnFLRB = FMouseDownSlider = FMouseDownLTArea =
        FMouseDownRBArea = false;
    StopRepeat();
    FIsScrollIng = false;
    // -1 marks that no drag is going on; MouseMove drags only with a value of 0 or more.
    FSliderCatchCoord = -1;
    if (pressed) BarChanged();
    return on;
}

bool TKivVirtualScroll::MouseMove(plat::TShiftState Shift, int X, int Y) {
    const bool on = In(GetBoundRect(), X, Y);
    // The timer has no pointer position of its own, so RepeatStep tests the track areas against
    // this one.
    FLastMouseX = X;
    FLastMouseY = Y;
    Layout();
    // While the left button is held, the hover flags are not updated here; the only work is
    // dragging the slider.
    if (Shift.Contains(plat::ssLeft)) {
        FMouseCapture = true;
        // A grab at the slider's very first pixel is offset 0 and still drags.
        if (FMouseDownSlider && FSliderCatchCoord >= 0) {
            const bool vert = FKind == skVer;
            const int start = vert ? FBackRect.Top : FBackRect.Left;
            const int L = vert ? FBackRect.Height() : FBackRect.Width();
            const int len = vert ? FSliderRect.Height() : FSliderRect.Width();
            int s = (vert ? Y : X) + start - FSliderCatchCoord;
            // The upper bound is kept at or above the start, because std::clamp needs its limits
            // in order even if the slider is longer than the track.
            s = std::clamp(s, start, std::max(start, start + L - len));
            SetPosition(PosFromCoord(s, start, L, len));
        }
        return on;
    }
    const bool changed = UpdateHover(X, Y);
    FMouseCapture = FMouseOnBtnLT || FMouseOnBtnRB || FMouseOnBtnFLLT || FMouseOnBtnFLRB || FMouseOnSlider ||
                    FMouseOnLTArea || FMouseOnRBArea;
    if (changed) BarChanged();
    return on;
}

void TKivVirtualScroll::MouseLeave() {
    if (ClearHover()) BarChanged();
}

void TKivVirtualScroll::KeyDown(plat::TKeyCode Key) {
    int pos = FPosition;
    // Both orientations accept all four arrow keys. RepeatStep relies on this: it sends VK_LEFT
    // and VK_RIGHT for the step buttons of a vertical bar too.
    switch (Key) {
    case plat::VK_PRIOR: pos -= FPageSize > 0 ? FPageSize : FLargeChange; break;
    case plat::VK_NEXT: pos += FPageSize > 0 ? FPageSize : FLargeChange; break;
    case plat::VK_LEFT:
    case plat::VK_UP: pos -= FLargeChange; break;
    case plat::VK_RIGHT:
    case plat::VK_DOWN: pos += FLargeChange; break;
    // FMax can lie past the last reachable position; the Clamp at the end brings it back.
    case plat::VK_END: pos = FMax; break;
    case plat::VK_HOME: pos = FMin; break;
    default: return;
    }
    SetPosition(Clamp(pos));
}

void TKivVirtualScroll::MouseWheel(int WheelDelta) {
    // With FLargeChange set, only the direction of the wheel counts: position 50 and a change of
    // 10 give 40 for a delta of 120. With 0 the delta itself is the step. Positive deltas move
    // towards the minimum.
    int step = FLargeChange == 0 ? WheelDelta : (WheelDelta < 0 ? -FLargeChange : FLargeChange);
    const int pos = Clamp(FPosition - step);
    if (pos != FPosition) SetPosition(pos);
}

// ---- auto-repeat ----

void TKivVirtualScroll::StartRepeat() {
    if (!FRepeatTimer) {
        FRepeatTimer = std::make_unique<plat::TTimer>();
        FRepeatTimer->SetEnabled(false);
        FRepeatTimer->SetOnTimer([this](TObject*) {
            // After the first tick the interval drops from the initial delay to the repeat rate.
            FRepeatTimer->SetInterval(static_cast<plat::UINT>(RepeatRateMs()));
            RepeatStep();
        });
    }
    // The timer is stopped before the immediate first step, so no tick from an earlier press is
    // pending in this run.
    FRepeatTimer->SetEnabled(false);
    RepeatStep();
    if (!FRepeatTimer) return;
    // The interval has to be set anew for each press, since the handler left it at the fast repeat
    // rate.
    FRepeatTimer->SetInterval(static_cast<plat::UINT>(RepeatDelayMs()));
    FRepeatTimer->SetEnabled(true);
}

void TKivVirtualScroll::StopRepeat() {
    if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
}

void TKivVirtualScroll::RepeatStep() {
    try {
        // A step needs the button pressed and still hovered. MouseLeave clears the hover flags, so
        // stepping pauses while the timer goes on.
        if (FMouseDownBtnLT && FMouseOnBtnLT) {
            KeyDown(plat::VK_LEFT);
            return;
        }
        if (FMouseDownBtnRB && FMouseOnBtnRB) {
            KeyDown(plat::VK_RIGHT);
            return;
        }
        // Each page step moves the slider and with it the track areas. Testing the pointer against
        // a fresh layout makes paging stop once the slider has reached it; old rectangles would
        // let it run past.
        Layout();
        bool was = FMouseOnLTArea;
        FMouseOnLTArea = In(FLTArea, FLastMouseX, FLastMouseY);
        bool changed = was != FMouseOnLTArea;
        if (FMouseDownLTArea && FMouseOnLTArea) {
            KeyDown(plat::VK_PRIOR);
        } else {
            was = FMouseOnRBArea;
            FMouseOnRBArea = In(FRBArea, FLastMouseX, FLastMouseY);
            changed = changed || was != FMouseOnRBArea;
            if (FMouseDownRBArea && FMouseOnRBArea) KeyDown(plat::VK_NEXT);
        }
        if (changed) BarChanged();
    } catch (...) {
        // An exception, for instance from a scroll handler, ends the repeat and does not leave the
        // timer callback.
        StopRepeat();
    }
}

// ---- TKivUIScrollParentControl ----

TKivUIScrollParentControl::TKivUIScrollParentControl(TComponent* AOwner)
    : TKivUIParentControl(AOwner), FHorzScrollBar(std::make_unique<TKivVirtualScroll>(this)),
      FVertScrollBar(std::make_unique<TKivVirtualScroll>(this)) {
    // The 10 is the unscaled thickness of both bars. The lengths taken here are provisional:
    // Loaded and UpdateScrollBars replace them.
    FHorzScrollBar->SetKind(skHor);
    FHorzScrollBar->SetWidth(Width());
    FHorzScrollBar->SetHeight(10);
    FVertScrollBar->SetKind(skVer);
    FVertScrollBar->SetWidth(10);
    FVertScrollBar->SetHeight(Height());
}

TKivUIScrollParentControl::~TKivUIScrollParentControl() = default;

void TKivUIScrollParentControl::Loaded() {
    TKivUIParentControl::Loaded();
    FVertScrollBar->SetHeight(GetVertPageSize());
    FHorzScrollBar->SetWidth(GetHorzPageSize());
}

void TKivUIScrollParentControl::DoHorzScroll(int Pos) {
    // The offset is the negated position, so a sum of 0 means nothing has changed: position 30
    // stores -30, and a second 30 returns here. The sender of OnScroll is the bar, not this
    // control.
    if (Pos + FScrollX == 0) return;
    FScrollX = -Pos;
    if (OnScroll) OnScroll(FHorzScrollBar.get(), Pos);
}

void TKivUIScrollParentControl::DoVertScroll(int Pos) {
    if (Pos + FScrollY == 0) return;
    FScrollY = -Pos;
    if (OnScroll) OnScroll(FVertScrollBar.get(), Pos);
}

int TKivUIScrollParentControl::BorderBand() {
    return HasBorder() ? 1 : 0;
}

int TKivUIScrollParentControl::GetVertPageSize() {
    const int b = BorderBand();
    // The border lies within the padding and is not added to it, so the larger of the two counts
    // on each side. A height of 100 with a border and paddings of 0 and 4 leaves 100 - 1 - 4 = 95.
    return Height() - std::max(b, Padding().Top()) - std::max(b, Padding().Bottom());
}

int TKivUIScrollParentControl::GetHorzPageSize() {
    const int b = BorderBand();
    int v = Width() - std::max(b, Padding().Left()) - std::max(b, Padding().Right());
    // The result depends on whether the vertical bar is shown, so that has to be settled before
    // this is called.
    if (FVertScrollBar->Visible()) v -= FVertScrollBar->Width();
    return v;
}

const TKivScrollColorSet* TKivUIScrollParentControl::GetScrollColorSet() {
    // With null, the bars take their colours from the colour manager.
    return nullptr;
}

void TKivUIScrollParentControl::ScrollHook() {}

void TKivUIScrollParentControl::VertBarChanged() {
    UpdateControlCanvas();
}

void TKivUIScrollParentControl::HorzBarChanged() {
    UpdateControlCanvas();
}

bool TKivUIScrollParentControl::GetHasHortScrollBar() {
    return (FScrollBars == FSsBoth || FScrollBars == FSsHorz) && FHorzScrollBar->PageSize() < FHorzScrollBar->Max();
}

void TKivUIScrollParentControl::UpdateScrollBars() {
    const int b = BorderBand();
    TKivVirtualScroll& v = *FVertScrollBar;
    // The vertical bar is settled first because GetHorzPageSize gives up its width when it is
    // visible. In the other order the horizontal bar would be measured against an old state.
    v.SetPageSize(GetVertPageSize());
    const bool vv = (FScrollBars == FSsBoth || FScrollBars == FSsVert) && GetVertPageSize() < v.Max() - v.Min();
    // SetVisible repaints, so it is called only on a change.
    if (vv != v.Visible()) v.SetVisible(vv);
    if (vv) {
        v.SetHeight(GetVertPageSize());
        v.SetLeft(Width() - v.Width() - std::max(b, Padding().Right()));
        v.SetTop(GetVertBarTop());
    }
    TKivVirtualScroll& h = *FHorzScrollBar;
    const bool hv = (FScrollBars == FSsBoth || FScrollBars == FSsHorz) && GetHorzPageSize() < h.Max() - h.Min();
    if (hv != h.Visible()) h.SetVisible(hv);
    h.SetPageSize(GetHorzPageSize());
    if (hv) {
        h.SetWidth(GetHorzPageSize());
        h.SetLeft(GetHorzBarLeft());
        h.SetTop(GetHorzBarTop());
    }
}

int TKivUIScrollParentControl::GetVertBarTop() {
    return std::max(BorderBand(), Padding().Top());
}

int TKivUIScrollParentControl::GetHorzBarLeft() {
    return std::max(BorderBand(), Padding().Left());
}

int TKivUIScrollParentControl::GetHorzBarTop() {
    return Height() - FHorzScrollBar->Height() - std::max(BorderBand(), Padding().Bottom());
}

void TKivUIScrollParentControl::DoUpdateScroll() {
    UpdateScrollBars();
    UpdateControlCanvas();
}

TRect TKivUIScrollParentControl::GetScrollCurClip() {
    TRect clip = CurClip();
    if (clip.IsEmpty()) clip = GetWorkRect();
    const TRect cur = CurRect();
    if (FVertScrollBar->Visible()) {
        // d is the width the clip already gives up, and only the rest of the bar is taken off.
        // With a control 200 wide, a clip of 194 and a bar of 10, d is 6 and the right edge moves
        // in by 4; with d above 10 it stays.
        const int d = cur.Width() - clip.Width();
        if (FVertScrollBar->Width() >= d) clip.Right -= FVertScrollBar->Width() - d;
    }
    if (FHorzScrollBar->Visible()) {
        const int d = cur.Height() - clip.Height();
        if (FHorzScrollBar->Height() >= d) clip.Bottom -= FHorzScrollBar->Height() - d;
    }
    return clip;
}

TRect TKivUIScrollParentControl::GetNcClip() {
    TRect r{Padding().Left(), Padding().Top(), Width() - Padding().Right(), Height() - Padding().Bottom()};
    if (FVertScrollBar->Visible()) r.Right -= FVertScrollBar->Width();
    if (FHorzScrollBar->Visible()) r.Bottom -= FHorzScrollBar->Height();
    return r;
}

plat::TColor TKivUIScrollParentControl::GetBorderColor() {
    TKivColorManager* cm = GetColorManager();
    if (!cm) return 0;
    // The disabled colour wins over the focus colour.
    if (!Enabled()) return cm->Border()->Disable();
    if (Focused()) return cm->Border()->Active();
    return cm->Border()->Normal();
}

void TKivUIScrollParentControl::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue) {
    // The base class paints first, so the bars lie on top of the content.
    TKivUIParentControl::DrawControlRect(DstBmp, Arect, alphavalue);
    if ((FScrollBars == FSsBoth || FScrollBars == FSsVert) && FVertScrollBar->Visible()) {
        // Each bar starts from its own copy, so a handler for one cannot alter the opacity of the
        // other.
        uint8_t a = alphavalue;
        if (OnVertScrollGetAlpha) OnVertScrollGetAlpha(this, a);
        FVertScrollBar->Draw(DstBmp, Arect, a);
    }
    if ((FScrollBars == FSsBoth || FScrollBars == FSsHorz) && FHorzScrollBar->Visible()) {
        uint8_t a = alphavalue;
        if (OnHorzScrollGetAlpha) OnHorzScrollGetAlpha(this, a);
        FHorzScrollBar->Draw(DstBmp, Arect, a);
    }
}

void TKivUIScrollParentControl::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    // A visible bar is called even if the point lies outside it, which is how a left click
    // elsewhere takes its focus away. The base class sees only clicks that neither bar claims.
    if (FVertScrollBar->Visible() && FVertScrollBar->MouseDown(Button, X, Y)) return;
    if (FHorzScrollBar->Visible() && FHorzScrollBar->MouseDown(Button, X, Y)) return;
    TKivUIParentControl::MouseDown(Button, Shift, X, Y);
}

void TKivUIScrollParentControl::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    if (FVertScrollBar->Visible() && FVertScrollBar->MouseUp(Button, X, Y)) return;
    if (FHorzScrollBar->Visible() && FHorzScrollBar->MouseUp(Button, X, Y)) return;
    TKivUIParentControl::MouseUp(Button, Shift, X, Y);
}

void TKivUIScrollParentControl::MouseMove(plat::TShiftState Shift, int X, int Y) {
    if (FVertScrollBar->Visible() && FVertScrollBar->MouseMove(Shift, X, Y)) return;
    if (FHorzScrollBar->Visible() && FHorzScrollBar->MouseMove(Shift, X, Y)) return;
    TKivUIParentControl::MouseMove(Shift, X, Y);
}

void TKivUIScrollParentControl::KeyDown(plat::TKeyCode& Key, plat::TShiftState Shift) {
    // The vertical bar gets the keys unless the horizontal one was clicked last and has the focus.
    // The base class receives the key as well.
    if (FVertScrollBar->Visible() && !FHorzScrollBar->IsFocused())
        FVertScrollBar->KeyDown(Key);
    else if (FHorzScrollBar->Visible())
        FHorzScrollBar->KeyDown(Key);
    TKivUIParentControl::KeyDown(Key, Shift);
}

void TKivUIScrollParentControl::WndProc(TMessage& M) {
    switch (M.Msg) {
    case plat::CM_MOUSELEAVE:
        if (FVertScrollBar->Visible()) FVertScrollBar->MouseLeave();
        if (FHorzScrollBar->Visible()) FHorzScrollBar->MouseLeave();
        TKivUIParentControl::WndProc(M);
        return;
    case plat::CM_MOUSEWHEEL: {
        TKivVirtualScroll* bar = nullptr;
        if (FVertScrollBar->Visible() && !FHorzScrollBar->IsFocused())
            bar = FVertScrollBar.get();
        else if (FHorzScrollBar->Visible())
            bar = FHorzScrollBar.get();
        // Without a visible bar the wheel message is left to the base class.
        if (!bar) {
            TKivUIParentControl::WndProc(M);
            return;
        }
        bar->MouseWheel(plat::GET_WHEEL_DELTA_WPARAM(M.WParam));
        // A result of 1 reports the wheel as handled, and the base class is not called.
        M.Result = 1;
        if (DDForm() && DDForm()->PopupHandle() != 0) DDForm()->CtrlMouseDown(this);
        return;
    }
    default: TKivUIParentControl::WndProc(M);
    }
}

// ---- TKivUIRollParentControl ----

TRect TKivUIRollParentControl::GetRollCurClip(plat::TControl*) {
    // There is no default behaviour: a descendant has to override this, or the call throws.
    throw EAbstractError();
}

} // namespace kiv
