/*
 * Implements the push button of the UI set, which also serves as a tab, a check button or an
 * auto-repeating button. A paint enters at DrawDirectControl, and DrawControlRect then runs back,
 * glyph, caption and badge in that order. The steps share fields: the back settles FBtnStatus, the
 * glyph leaves its place in imgrect, and the caption lays itself out against imgrect and decides
 * through FNeedShowHint whether the hint must carry the text. Mouse handlers change the state and
 * ask for a repaint, and setters that affect the natural size also go through AutoFitSize.
 * AutoFitSize stays idle while the control is locked or not yet loaded, so Loaded and EndUpdate
 * call it again.
 */
#include "ui/KivUI/button.h"

#include <algorithm>
#include <cmath>

#include "platform/window/window.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using control_detail::RoundI;
using control_detail::TClipGuard;

namespace {

// The setting grows in steps of 200 ms: 0 gives 200 and 3 gives 800. If the query leaves v
// untouched, the preset 1 gives 400.
int KeyboardDelayMs() {
    int v = 1;
    plat::SystemParametersInfo(plat::SPI_GETKEYBOARDDELAY, 0, &v);
    return (v + 1) * 200;
}

// Turns the speed setting into a pause between clicks: 0 gives 1000 / 2.3, about 435 ms, and 31
// gives 1000 / 73.6, about 14 ms. The preset 31 stands in when the query writes nothing.
int KeyboardRateMs() {
    int v = 31;
    plat::SystemParametersInfo(plat::SPI_GETKEYBOARDSPEED, 0, &v);
    return RoundI(1000.0 / ((v + 1) * 2.3));
}

// Layers are cleared to transparent and then drawn into, so they combine by merging, which keeps a
// usable alpha channel, and are themselves blended onto the target.
std::unique_ptr<TBitmap32> NewLayer() {
    auto b = std::make_unique<TBitmap32>();
    b->SetCombineMode(plat::cmMerge);
    b->SetDrawMode(plat::dmBlend);
    return b;
}

} // namespace

// The setters cast FOwner back to TKivButton without a check; taking a TKivButton here is what
// makes that valid.
TKivBtnSkinSet::TKivBtnSkinSet(TKivButton* AOwner) : TKivBaseSkinSet(AOwner) {}

// The graph skin supplies the glyph's size, so the button is refitted before the repaint. SetBtn
// needs no refit because AutoFitSize does not look at the back skin.
void TKivBtnSkinSet::SetGraph(TKivSkinOrder Value) {
    if (Value == FGraph) return;
    FGraph = Value;
    auto* b = static_cast<TKivButton*>(FOwner);
    b->AutoFitSize();
    b->UpdateControlCanvas();
}

void TKivBtnSkinSet::SetBtn(TKivSkinOrder Value) {
    if (Value == FBtn) return;
    FBtn = Value;
    static_cast<TKivButton*>(FOwner)->UpdateControlCanvas();
}

// The skin set and the badge are created first because painting and fitting dereference them
// without a null test. The badge is owned by the button, so its handler can capture this.
TKivButton::TKivButton(TComponent* AOwner) : TKivUIGraphicControl(AOwner) {
    FSkinSet = std::make_unique<TKivBtnSkinSet>(this);
    FBadge = std::make_unique<TKivBadge>();
    FBadge->OnChange = [this](TObject*) { UpdateControlCanvas(); };
    SetBounds(Left(), Top(), 100, 25);
    SetColor(plat::clBtnFace);
    SetParentFont(false);
}

// The timer's handler captures this, so the timer goes first. The text effect and the image list
// are not owned; they are only told to stop notifying a button that is going away.
TKivButton::~TKivButton() {
    FRepeatTimer.reset();
    if (FTxtEffect) FTxtEffect->RemoveFreeNotification(this);
    if (FImageList) FImageList->RemoveFreeNotification(this);
}

// ---- writers ----

void TKivButton::SetReflect(bool Value) {
    SetAndUpdate(FReflect, Value);
}
void TKivButton::SetReflectValue(TKivReflectValue Value) {
    // Clamping comes before the comparison, so 50 and 100 count as the same value. The upper bound
    // of 200 also lets DrawGlyph narrow the value to a byte without loss.
    Value = std::clamp(Value, 100, 200);
    if (Value == FReflectValue) return;
    FReflectValue = Value;
    if (FReflect) UpdateControlCanvas();
}
void TKivButton::SetChecked(bool Value) {
    SetAndUpdate(FChecked, Value);
}
void TKivButton::SetAlignment(plat::TAlignment Value) {
    SetAndUpdate(FAlignment, Value);
}
void TKivButton::SetWordBreak(bool Value) {
    SetAndUpdate(FWordBreak, Value);
}
void TKivButton::SetShowAccelChar(bool Value) {
    SetAndUpdate(FShowAccelChar, Value);
}
void TKivButton::SetAcceptColorManager(bool Value) {
    SetAndUpdate(FAcceptColorManager, Value);
}
void TKivButton::SetImageList(TKivUIImgList* Value) {
    if (!plat::SetFreeNotified(this, FImageList, Value)) return;
    AutoFitSize();
    UpdateControlCanvas();
}
void TKivButton::SetImgIndex(int Value) {
    SetAndUpdate(FImgIndex, Value, [this] { AutoFitSize(); });
}
void TKivButton::SetMargin(int Value) {
    SetAndUpdate(FMargin, Value, [this] { AutoFitSize(); });
}
void TKivButton::SetSpacing(int Value) {
    SetAndUpdate(FSpacing, Value, [this] { AutoFitSize(); });
}
void TKivButton::SetLayout(TKivUILayout Value) {
    SetAndUpdate(FLayout, Value, [this] { AutoFitSize(); });
}
void TKivButton::SetTxtEffect(TKivUITextEffect* Value) {
    if (!plat::SetFreeNotified(this, FTxtEffect, Value)) return;
    // The cached caption bitmap was made by the previous effect; DrawCaption builds a new one when
    // it finds none.
    FTxtbmp.reset();
}

// Layout code works with this scaled value, while FMargin keeps the unscaled one. Factors up to 1
// leave it as it is; 4 at a factor of 1.25 becomes 5.
int TKivButton::Margin() const {
    const double f = GetDfactor();
    return f > 1.0 ? RoundI(FMargin * f) : FMargin;
}
int TKivButton::Spacing() const {
    const double f = GetDfactor();
    return f > 1.0 ? RoundI(FSpacing * f) : FSpacing;
}

void TKivButton::SetAutoHint(bool Value) {
    if (Value == FAutoHint) return;
    FAutoHint = Value;
    if (FAutoHint && FNeedShowHint && !FHintSaved) {
        FOldHint = Hint();
        FOldShowHint = ShowHint();
        FHintSaved = true;
        SetHint(Caption());
        SetShowHint(true);
    } else if (!FAutoHint && !FNeedShowHint && FHintSaved) {
        SetHint("");
        SetShowHint(FOldShowHint);
        FOldHint.clear();
        FHintSaved = false;
    }
}

void TKivButton::SetBtnStatus(TKivUIBtnStatus Value) {
    if (Value == FBtnStatus) return;
    // Selecting a tab is a request: the handler can refuse it by setting handle, and then the
    // state stays as it was and nothing is repainted.
    if (FButtonTab && Value == bsSelect) {
        bool handle = false;
        if (OnStatusChange) OnStatusChange(this, bsSelect, handle);
        if (handle) return;
        FBtnStatus = bsSelect;
        UnselectGroup();
        if (OnSelect) OnSelect(this);
    } else {
        FBtnStatus = Value;
    }
    UpdateControlCanvas();
}

// Clears the selection of the other tabs with the same parent and the same FGroupIndex. Without a
// parent there are no siblings to look at.
void TKivButton::UnselectGroup() {
    plat::TWinControl* p = Parent();
    if (!p) return;
    for (int i = 0; i < p->ControlCount(); ++i) {
        auto* b = dynamic_cast<TKivButton*>(p->Controls(i));
        if (!b || b == this || !b->FButtonTab || b->FGroupIndex != FGroupIndex || b->FBtnStatus != bsSelect) continue;
        // Passing bsNormal takes the plain branch of SetBtnStatus, so this neither asks for
        // permission nor starts another round of unselecting. The sibling's own handler is told
        // afterwards, and its answer is ignored.
        b->SetBtnStatus(bsNormal);
        bool handle = false;
        if (b->OnStatusChange) b->OnStatusChange(b, bsNormal, handle);
        b->UpdateControlCanvas();
    }
}

// Performs a click without the mouse handlers. A tab selects itself here without asking
// OnStatusChange first, a check button toggles, and OnClick follows in either case.
void TKivButton::DoClick() {
    if (FButtonTab && FBtnStatus != bsSelect) {
        FBtnStatus = bsSelect;
        try {
            UnselectGroup();
        } catch (...) {
            // The button is already marked as selected when a sibling's handler throws, so it is
            // repainted to match its state before the exception goes on.
            UpdateControlCanvas();
            throw;
        }
        if (OnSelect) OnSelect(this);
    } else if (FButtonCheck) {
        SetChecked(!FChecked);
        if (OnCheckedChange) OnCheckedChange(this);
    }
    if (OnClick) OnClick(this);
    UpdateControlCanvas();
}

// Without a colour manager the result is clNone, meaning no border, unless OnBorderSelect supplies
// a colour later.
plat::TColor TKivButton::GetBorderColor() {
    TKivColorManager* cm = GetColorManager();
    if (!cm) return plat::clNone;
    return Enabled() ? cm->Border()->Normal() : cm->Border()->Disable();
}

// Left empty because DrawButtonBack paints both the back and the border.
void TKivButton::DrawBackAndBorder() {}

void TKivButton::EndUpdate() {
    TKivUIGraphicControl::EndUpdate();
    // Fits requested during the update were skipped by the lock test, so one is made up for here,
    // after the base class has ended its update.
    AutoFitSize();
}

void TKivButton::Loaded() {
    TKivUIGraphicControl::Loaded();
    // The badge font is enlarged only when both its own resolution and the control's factor are
    // above normal. The size is cut to a whole number: 9 at 144 pixels per inch gives 13.5 and
    // becomes 13.
    const double bf = FBadge->Font().PixelsPerInch() / 96.0;
    if (bf > 1.0 && GetDfactor() > 1.0)
        FBadge->Font().SetSize(static_cast<int>(std::trunc(FBadge->Font().Size() * bf)));
    AutoFitSize();
}

void TKivButton::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TKivUIGraphicControl::Notification(AComponent, Operation);
    // The base class gets the message first; after that only the removal of a component this
    // button refers to matters. Dropping the pointer keeps later paints from using a destroyed
    // object.
    if (Operation != plat::opRemove || AComponent == this) return;
    if (AComponent == FImageList) {
        SetImageList(nullptr);
        UpdateControlCanvas();
    } else if (AComponent == FTxtEffect) {
        FTxtEffect = nullptr;
        FTxtbmp.reset();
        UpdateControlCanvas();
    }
}

// ---- painting ----

void TKivButton::DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect) {
    if (!DstBmp || DstBmp->Empty()) return;
    const uint8_t alpha = GetCurAlpha();
    // The clip is narrowed to the part shared by the target and the caller's area. The guard lives
    // until the end of the method, so both draw handlers run under the same clip as the button
    // itself.
    const TRect clip = IntersectRect(DstBmp->ClipRect(), cliprect);
    if (clip.IsEmpty()) return;
    TClipGuard guard(*DstBmp, clip);
    if (OnBeforeDraw) OnBeforeDraw(this, DstBmp, Arect);
    DrawControlRect(DstBmp, Arect, alpha);
    if (OnAfterDraw) OnAfterDraw(this, DstBmp, Arect);
}

// The order is binding: DrawButtonBack updates FBtnStatus, which the glyph and the font colour
// read, and DrawGlyph sets imgrect, which DrawCaption reads. The badge comes last and so lies on
// top.
void TKivButton::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) {
    DrawButtonBack(DstBmp, Arect, AlphaValue);
    DrawGlyph(DstBmp, Arect, AlphaValue);
    DrawCaption(DstBmp, Arect, AlphaValue);
    DrawBadge(DstBmp, Arect);
}

// A rounding of 360 means a full ellipse. The reference is scaled like the other sizes, so at a
// factor of 1.5 the value compared with is 540.
bool TKivButton::IsRound() const {
    const double f = GetDfactor();
    return GetRoundValue() == (f > 1.0 ? RoundI(360 * f) : 360);
}

// Tests the pixel's centre against the ellipse that fills the control. At 100 by 25, pixel (0, 0)
// gives about 0.98 + 0.92 and is outside, while (0, 12) gives 0.98 + 0 and is inside. An empty
// control contains no point.
bool TKivButton::InEllipse(int X, int Y) const {
    const double a = Width() / 2.0, b = Height() / 2.0;
    if (a <= 0 || b <= 0) return false;
    const double dx = (X + 0.5 - a) / a, dy = (Y + 0.5 - b) / b;
    return dx * dx + dy * dy <= 1.0;
}

// The state is worked out afresh at each paint: disabled wins, a selection is kept, and otherwise
// the mouse decides. A valid back skin then paints everything and returns; the colours below are
// used only without one.
void TKivButton::DrawButtonBack(TBitmap32* Dst, const TRect& A, uint8_t Alpha) {
    if (!Enabled())
        FBtnStatus = bsDisable;
    else if (FBtnStatus != bsSelect)
        FBtnStatus = IsMouseDown() ? bsDown : IsMouseOver() ? bsOver : bsNormal;
    TKivSkinManager* sm = GetSkinManager();
    if (sm && sm->ValidSkinIndex(FSkinSet->Btn())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Btn());
        item.SetAlpha(Alpha);
        FBtnWidth = item.DPIWidth();
        const int states = item.StateCount();
        int frame = 0;
        switch (FBtnStatus) {
        case bsNormal: frame = 0; break;
        case bsOver: frame = 1; break;
        case bsDown: frame = 2; break;
        // Skins may hold fewer frames than there are states. With 3 frames, a disabled button uses
        // the normal frame 0 and a selected one the pressed frame 2.
        case bsDisable: frame = states > 3 ? 3 : 0; break;
        case bsSelect: frame = states > 4 ? 4 : 2; break;
        }
        if (states == 1) frame = 0;
        TRect src = item.GetDPIRect();
        // The checked look comes from the second image of the skin if it has one, with the state's
        // frame kept; a skin with a single image shows frame 2 instead.
        if (FButtonCheck && FChecked) {
            if (item.ImgCount() < 2)
                frame = 2;
            else
                src = item.GetCountDPIRect(1);
        }
        // The handler has the last word on the frame, and -1 leaves the back unpainted.
        if (OnGetSkinIndex) OnGetSkinIndex(this, frame);
        if (frame == -1) return;
        const TRect split = item.DPISplit();
        // A split with some height between Top and Bottom has fixed top and bottom edges, so nine
        // parts are drawn; otherwise the picture is divided only horizontally.
        if (split.Top < split.Bottom)
            DrawNineSliceFrameByRect(*Dst, item.Bmp(), split, A, src, states, frame);
        else
            DrawThreeSliceFrame(*Dst, item.Bmp(), FBtnWidth, split, A, src, frame);
        return;
    }
    plat::TColor fill = Color();
    if (TKivColorManager* cm = GetColorManager()) {
        auto* c = cm->Btn();
        switch (FBtnStatus) {
        case bsNormal: fill = c->Normal(); break;
        case bsOver: fill = c->Over(); break;
        case bsDown: fill = c->Down(); break;
        case bsDisable: fill = c->Disable(); break;
        case bsSelect: fill = c->Select(); break;
        }
    }
    // The handler sees the colour already chosen for the state and may replace it. A result of
    // clNone ends the method, so the border is not drawn either.
    if (OnColorSelect) OnColorSelect(this, fill);
    if (fill == plat::clNone) return;
    plat::TColor border = GetBorderColor();
    if (OnBorderSelect) OnBorderSelect(this, border);
    const int round = GetRoundValue();
    if (IsRound()) {
        DrawEllipse32(*Dst, A, fill, true, Alpha, 1.0);
        // The outline is drawn after the filling so that it is not covered by it.
        if (border != plat::clNone) DrawEllipse32(*Dst, A, border, false, Alpha, 1.0);
    } else if (round != 0) {
        DrawRoundRect32(*Dst, A, round, border, fill, Alpha, 1.0);
    } else {
        FillFrameRectAlpha(*Dst, A, fill, true, Alpha, 0.5);
        if (border != plat::clNone) FillFrameRectAlpha(*Dst, A, border, false, Alpha, 0.5);
    }
}

// Fills the caller's font with the button's font and the colour of the current state. DrawGlyph
// calls it to measure and DrawCaption to draw, so OnFontSelect can run twice in one paint and
// should give the same answer both times.
void TKivButton::PrepareFont(TFont& font) {
    font.Assign(Font());
    TKivColorManager* cm = GetColorManager();
    if (FAcceptColorManager && cm) {
        auto* c = cm->Font()->Btn();
        font.SetColor(!Enabled()               ? c->Disable()
                      : FBtnStatus == bsSelect ? c->Select()
                      : IsMouseDown()          ? c->Down()
                      : IsMouseOver()          ? c->Over()
                                               : c->Normal());
    } else if (!Enabled()) {
        font.SetColor(plat::clGray);
    }
    if (OnFontSelect) OnFontSelect(this, &font);
}

void TKivButton::DrawGlyph(TBitmap32* Dst, const TRect& A, uint8_t Alpha) {
    // Four times -1 marks the absence of a glyph; DrawCaption tests Left and Right for it. The
    // early return for a missing picture relies on this being set first.
    imgrect = TRect{-1, -1, -1, -1};
    if (!FGraph) FGraph = NewLayer();
    const double f = GetDfactor();
    TKivSkinManager* sm = GetSkinManager();
    // A valid image list entry takes precedence over the graph skin. Either way the glyph is first
    // rendered into FGraph, so that greying, reflection and alpha work the same for both.
    if (FImageList && FImgIndex >= 0 && FImgIndex <= FImageList->Count() - 1) {
        if (f > 1.0) FImageList->SetDfactor(f);
        FGraph->SetSize(FImageList->Width(), FImageList->Height());
        FGraph->Clear(0);
        FImageList->DrawTo(FGraph.get(), 0, 0, FImgIndex, Enabled());
    } else if (sm && sm->ValidSkinIndex(FSkinSet->Graph())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Graph());
        item.SetAlpha(Alpha);
        const int w = f > 1.0 ? RoundI(item.DefWidth() * f) : static_cast<int>(item.DefWidth());
        const int h = f > 1.0 ? RoundI(item.DefHeight() * f) : static_cast<int>(item.DefHeight());
        FGraph->SetSize(w, h);
        FGraph->Clear(0);
        const int states = item.StateCount();
        if (states < 2) {
            FGraph->Draw(FGraph->BoundsRect(), item.GetDPIRect(), item.Bmp());
        } else {
            int frame = 0;
            // A state is shown only if the skin has a frame for it; with 2 frames a pressed button
            // under the mouse falls through to the hover frame 1.
            if (!Enabled() && states >= 4)
                frame = 3;
            else if ((IsMouseDown() || FBtnStatus == bsSelect) && states >= 3)
                frame = 2;
            else if (IsMouseOver() && states >= 2)
                frame = 1;
            DrawStripFrameInRect(*FGraph, item.Bmp(), item.DPIWidth(), FGraph->BoundsRect(), item.GetDPIRect(), frame);
        }
    } else {
        FGraph->Delete();
        return;
    }
    const int w = FGraph->Width(), h = FGraph->Height();
    const int L = A.Left, T = A.Top, R = A.Right, B = A.Bottom;
    const int M = Margin(), S = Spacing(), W = Width(), H = Height();
    const bool hasCap = !Caption().empty();
    int c = 0;
    // The caption's width is needed before the glyph can be placed beside it, and it must be
    // measured in the font that DrawCaption will use.
    if (hasCap) {
        PrepareFont(Dst->Font());
        c = GetTextWidth32(*Dst, Caption());
    }
    int left = M + L, top = 0;
    switch (FLayout) {
    case wlGlphyLeft:
        top = (H - h) / 2 + T;
        // Glyph and caption are placed as one group ending at the right margin. With R 100, w 16,
        // S 4, c 40 and M 4 the glyph starts at 36, and the caption runs from 56 to 96. The lower
        // limit M + L keeps a long caption from pushing the glyph out on the left.
        if (FAlignment == plat::taRightJustify && hasCap)
            left = std::max(R - w - S - c - M - (IsMouseDown() ? 1 : 0), M + L);
        else if (FAlignment == plat::taCenter && hasCap)
            left = std::max((W - 2 * M - w - c) / 2 + L, M + L);
        break;
    case wlGlphyTop:
    case wlGlphyBottom:
        if (FLayout == wlGlphyTop)
            top = M + T;
        else
            top = FReflect ? B - M - 2 * h + (h * 100) / 255 : B - M - h;
        if (FAlignment == plat::taRightJustify)
            left = R - M - w;
        else if (FAlignment == plat::taCenter)
            left = (W - w) / 2 + L;
        break;
    case wlGlphyRight:
        top = (H - h) / 2 + T;
        // The glyph follows the caption but stops at the right margin, so a long caption is
        // shortened by DrawCaption rather than pushing the glyph out.
        if (FAlignment == plat::taLeftJustify)
            left = hasCap ? std::min(M + L + S + c, R - M - w) : M + L;
        else if (FAlignment == plat::taRightJustify)
            left = R - w - M - S;
        else
            left = hasCap ? std::min((W - 2 * M - w - c) / 2 + L + c + S, R - M - w) : (W - w) / 2 + L;
        break;
    }
    imgrect = TRect{left, top, left + w, top + h};
    if (IsMouseDown() && FClickEffect) imgrect = imgrect.Offset(1, 1);
    if (FGraph->Empty()) return;

    // Lets a handler move the picture sideways when it is drawn. The shift goes into a copy:
    // imgrect stays put, and so does the caption laid out from it. The handler is asked again for
    // the reflection.
    auto placed = [&]() {
        TRect r = imgrect;
        if (OnImgDrawLeft) {
            int al = imgrect.Left;
            OnImgDrawLeft(this, al);
            r.Left = L + al;
            r.Right = L + al + w;
        }
        return r;
    };
    TBitmap32* pic = FGraph.get();
    // Greying is done on a copy, which leaves FGraph in colour; the reflection below is then made
    // from the grey picture too.
    if (!Enabled()) {
        if (!FDisBmp) FDisBmp = NewLayer();
        FDisBmp->Assign(*FGraph);
        Grayscale32(*FDisBmp);
        pic = FDisBmp.get();
    }
    const TRect dr = placed();
    pic->SetDrawMode(plat::dmBlend);
    pic->SetMasterAlpha(Alpha);
    Dst->Draw(dr.Left, dr.Top, *pic);
    if (FReflect) {
        if (!FRefBmp) FRefBmp = NewLayer();
        MakeReflection32(*pic, *FRefBmp, pic->BoundsRect(), static_cast<uint8_t>(FReflectValue));
        FRefBmp->SetDrawMode(plat::dmBlend);
        FRefBmp->SetMasterAlpha(Alpha);
        const TRect rr = placed();
        // The reflection starts 4 rows above the glyph's lower edge, overlapping it. Above a
        // factor of 1 both the overlap and the reflection's height are scaled, so at 1.5 the
        // overlap is 6 rows.
        if (f <= 1.0) {
            Dst->Draw(rr.Left, rr.Bottom - 4, *FRefBmp);
        } else {
            const int top2 = rr.Bottom - static_cast<int>(std::trunc(4 * f));
            Dst->Draw(TRect{rr.Left, top2, rr.Right, top2 + static_cast<int>(std::trunc(FRefBmp->Height() * f))},
                      FRefBmp->BoundsRect(), *FRefBmp);
        }
    }
}

void TKivButton::RestoreSavedHint() {
    if (FAutoHint && FHintSaved) {
        SetHint(FOldHint);
        SetShowHint(FOldShowHint);
    }
}

// Finds the caption's rectangle, notes in FNeedShowHint whether the text had to be cut, then draws
// it either as an effect bitmap or as plain text. Every way out passes through ApplyAutoHint,
// which acts on that note.
void TKivButton::DrawCaption(TBitmap32* Dst, const TRect& A, uint8_t Alpha) {
    // Lowered at every layout, so a caption that fits again gives the hint back.
    FNeedShowHint = false;
    const std::string cap = Caption();
    if (cap.empty()) {
        ApplyAutoHint();
        return;
    }
    const int L = A.Left, T = A.Top, R = A.Right, B = A.Bottom;
    const int M = Margin(), S = Spacing(), H = Height();
    TFont& font = Dst->Font();
    PrepareFont(font);
    const TSize cs = GetTextExtent32(*Dst, cap);
    const int cx = cs.cx, cy = cs.cy;
    int offX = 0, offY = 0;
    if (OnCaptionOffset) OnCaptionOffset(this, offX, offY);
    const uint32_t measure = plat::DT_CALCRECT | plat::DT_EDITCONTROL | plat::DT_WORDBREAK;
    // Works on a copy because DT_CALCRECT writes the measured size into the rectangle it is given;
    // the width of r sets where lines break.
    auto measureHeight = [&](const TRect& r) {
        TRect m = r;
        Dst->DrawText(cap, m, measure);
        return m.Height();
    };
    TRect r;
    const bool noGlyph = imgrect.Left == -1 && imgrect.Right == -1;
    if (noGlyph) {
        r = TRect{A.Left + offX + M, A.Top + M, A.Right - M, A.Bottom - M};
        // Centres one line: with H 25, M 4 and cy 13 the top is 4 + (25 - 13 - 8) / 2 = 6, to
        // which T and the handler's offset are added.
        r.Top = T + M + offY + (H - cy - 2 * M) / 2;
        r.Bottom = r.Top + cy;
        if (r.Width() < cx) FNeedShowHint = true;
        // With wrapping, a line wider than the button is no reason for a hint. The test is made
        // again on the wrapped height, and only text that runs past the upper or lower margin
        // counts as cut.
        if (FWordBreak) {
            FNeedShowHint = false;
            RestoreSavedHint();
            const int hw = measureHeight(r);
            r.Top = (H - hw) / 2 + T;
            if (r.Top < T + M) {
                r.Top = T + M;
                FNeedShowHint = true;
            }
            r.Bottom = r.Top + hw;
            if (r.Bottom > B - M) {
                r.Bottom = B - M;
                FNeedShowHint = true;
            }
        }
        if (IsMouseDown()) r = r.Offset(1, 1);
    } else {
        // The handler's offset points away from the glyph: it is added when the glyph is at the
        // left or top and subtracted when it is at the right or bottom. The side that meets the
        // margin is cut there.
        switch (FLayout) {
        case wlGlphyLeft:
        case wlGlphyRight:
            if (FLayout == wlGlphyLeft) {
                r.Left = imgrect.Right + S + offX;
                r.Right = r.Left + cx;
                if (r.Right > R - M) {
                    r.Right = R - M;
                    FNeedShowHint = true;
                }
            } else {
                r.Right = imgrect.Left - S - offX;
                r.Left = r.Right - cx;
                if (r.Left < L + M) {
                    r.Left = L + M;
                    FNeedShowHint = true;
                }
            }
            r.Top = T + offY + (H - cy) / 2;
            r.Bottom = r.Top + cy;
            break;
        case wlGlphyTop:
            r = TRect{L + M + offX, imgrect.Bottom + S + offY, R - M, imgrect.Bottom + S + offY + cy};
            if (r.Bottom > B - M) r.Bottom = B - M;
            if (r.Width() < cx) FNeedShowHint = true;
            break;
        case wlGlphyBottom:
            r.Bottom = imgrect.Top - S - offY;
            r.Top = r.Bottom - cy;
            r.Left = L + M + offX;
            r.Right = R - M;
            if (r.Top < T + M) r.Top = T + M;
            if (r.Width() < cx) FNeedShowHint = true;
            break;
        }
        // The first pass assumed a single line. Only if that was too wide and wrapping is allowed
        // is the height measured again at the width just found and the rectangle rebuilt around
        // it.
        if (FNeedShowHint && FWordBreak) {
            FNeedShowHint = false;
            RestoreSavedHint();
            const int hw = measureHeight(r);
            if (FLayout == wlGlphyBottom) {
                r.Bottom = imgrect.Top - S - offY;
                r.Top = r.Bottom - hw;
                if (r.Top < T + M) {
                    r.Top = T + M;
                    FNeedShowHint = true;
                }
            } else {
                r.Top = FLayout == wlGlphyTop ? imgrect.Bottom + S + offY : (H - hw) / 2 + T + offY;
                if (r.Top < T + M) {
                    r.Top = T + M;
                    FNeedShowHint = true;
                }
                r.Bottom = r.Top + hw;
                if (r.Bottom > B - M) {
                    r.Bottom = B - M;
                    FNeedShowHint = true;
                }
            }
        }
        if (IsMouseDown() && FClickEffect) r = r.Offset(1, 1);
    }
    StrRect = r;
    uint32_t flags = plat::DT_END_ELLIPSIS;
    if (FAlignment == plat::taRightJustify) flags |= plat::DT_RIGHT;
    if (FAlignment == plat::taCenter) flags |= plat::DT_CENTER;
    if (FWordBreak) flags |= plat::DT_EDITCONTROL | plat::DT_WORDBREAK;
    if (FShowAccelChar) flags |= plat::DT_NOPREFIX;
    if (FTxtEffect) {
        // The bitmap is built once and kept; WndProc drops it when the text or the font changes.
        // The effect may return none, and then no caption is drawn.
        if (!FTxtbmp) FTxtbmp = FTxtEffect->GetEffectBmp(&font, cap);
        if (FTxtbmp) {
            int x = r.Left;
            if (FAlignment == plat::taRightJustify) x = r.Right - FTxtbmp->Width();
            if (FAlignment == plat::taCenter) x = r.Left + (r.Width() - FTxtbmp->Width()) / 2;
            FTxtbmp->SetDrawMode(plat::dmBlend);
            FTxtbmp->SetMasterAlpha(Alpha);
            Dst->Draw(x, r.Top, *FTxtbmp);
        }
    } else {
        KivCaptionOut(*Dst, IsDirectDraw(), r, cap, flags);
    }
    ApplyAutoHint();
}

// Swaps the caption in as the hint while the text is cut, and the former hint back once it fits.
// FHintSaved makes each swap happen once: without it a second paint would save the caption as the
// old hint. Nothing is done at design time, where the swapped text would land in the edited
// property.
void TKivButton::ApplyAutoHint() {
    if (!FAutoHint || ComponentState().Contains(plat::csDesigning)) return;
    if (FNeedShowHint && !FHintSaved) {
        FOldHint = Hint();
        FOldShowHint = ShowHint();
        FHintSaved = true;
        SetHint(Caption());
        SetShowHint(true);
    } else if (!FNeedShowHint && FHintSaved) {
        SetHint(FOldHint);
        SetShowHint(FOldShowHint);
        FOldHint.clear();
        FHintSaved = false;
    }
}

void TKivButton::DrawBadge(TBitmap32* Dst, const TRect& A) {
    TKivBadge& bd = *FBadge;
    TKivUIRect& br = bd.BoundRect();
    if (!bd.Visible() || br.Width() <= 0 || br.Height() <= 0) return;
    TRect r{br.Left(), br.Top(), br.Right(), br.Bottom()};
    const double f = GetDfactor();
    // Right and bottom are derived from the scaled corner plus the scaled size, so rounding cannot
    // make the badge's size depend on its position.
    if (f > 1.0) {
        const int l = RoundI(r.Left * f), t = RoundI(r.Top * f);
        r = TRect{l, t, l + RoundI(br.Width() * f), t + RoundI(br.Height() * f)};
    }
    // The badge's bounds are relative to the button, so they are moved to the button's place when
    // drawing directly on the target.
    if (IsDirectDraw()) r = r.Offset(A.Left, A.Top);
    TKivSkinManager* sm = GetSkinManager();
    if (sm && sm->ValidSkinIndex(bd.SkinIndex())) {
        TKivSkinItem& item = sm->Skins(bd.SkinIndex());
        item.SetAlpha(bd.Alpha());
        const TRect split = item.DPISplit();
        if (split.Top < split.Bottom)
            DrawSkinNineSlice(*Dst, item.Bmp(), split, r, item.GetDPIRect());
        else
            DrawHorzThreeSlice32(*Dst, item.Bmp(), split, r, item.GetDPIRect());
    } else if (bd.RoundValue() != 0) {
        DrawRoundRect32(*Dst, r, bd.RoundValue(), plat::clNone, bd.Color(), bd.Alpha(), 1.0);
    } else {
        FillFrameRectAlpha(*Dst, r, bd.Color(), true, bd.Alpha(), 1.0);
    }
    if (!bd.Text().empty()) {
        Dst->Font().Assign(bd.Font());
        KivCaptionOut(*Dst, IsDirectDraw(), r, bd.Text(), plat::DT_CENTER | plat::DT_VCENTER | plat::DT_SINGLELINE);
    }
}

// Adds up glyph, spacing, caption and margins and resizes the button to the sum. Wrapped captions
// are left out because their height depends on the width that would be computed here.
void TKivButton::AutoFitSize() {
    if (GetLocked() || !AutoFit() || FWordBreak || !GetHaveLoaded()) return;
    const double f = GetDfactor();
    const int M = Margin(), S = Spacing();
    int gw = 0, gh = 0;
    TKivSkinManager* sm = GetSkinManager();
    if (FImageList && FImgIndex >= 0 && FImgIndex <= FImageList->Count() - 1) {
        gw = FImageList->Width();
        gh = FImageList->Height();
    } else if (sm && sm->ValidSkinIndex(FSkinSet->Graph())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Graph());
        gw = RoundI(item.DefWidth() * f);
        gh = RoundI(item.DefHeight() * f);
    }
    const bool vertical = FLayout == wlGlphyTop || FLayout == wlGlphyBottom;
    // The margins are added only along the direction in which glyph and caption are lined up. A 16
    // by 16 glyph beside a 40 by 13 text with M 4 and S 4 gives 24 + 44 = 68 by 16, and the extra
    // pixel below makes it 69.
    if (gw != 0 && gh != 0) (vertical ? gh : gw) += 2 * M;
    if (!Caption().empty()) {
        TFont font;
        font.Assign(Font());
        // The state colours do not affect the size, so PrepareFont is not used, but the handler
        // may change the font's size or style and has to be asked.
        if (OnFontSelect) OnFontSelect(this, &font);
        const TSize t = KivTextExtent(font, Caption());
        if (gw != 0 || gh != 0) {
            if (vertical) {
                gh += S + t.cy;
                gw = std::max(gw, t.cx);
            } else {
                gw += S + t.cx;
                gh = std::max(gh, t.cy);
            }
        } else {
            gw = 2 * M + t.cx;
            gh = 2 * M + t.cy;
        }
    }
    int offX = 0, offY = 0;
    if (OnCaptionOffset) OnCaptionOffset(this, offX, offY);
    gw += offX + 1;
    gh += offY;
    if (OnAutoFit) OnAutoFit(this, gw, gh);
    // With neither glyph nor caption the height stays 0 unless a handler supplies one, and the
    // button keeps its bounds.
    if (gw != 0 && gh != 0) SetBounds(Left(), Top(), gw, gh);
}

// ---- mouse ----

void TKivButton::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    // A tab that is already selected ignores the press altogether, even in the base class.
    if (FButtonTab && FBtnStatus == bsSelect) return;
    // The base class has to handle the press first: StartRepeat clicks at once, and its tick does
    // nothing unless IsMouseDown holds.
    TKivUIGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != plat::mbLeft) return;
    if (FButtonTab) {
        bool handle = false;
        if (OnStatusChange) OnStatusChange(this, bsSelect, handle);
        if (!handle) {
            FBtnStatus = bsSelect;
            UnselectGroup();
            if (OnSelect) OnSelect(this);
        }
    } else if (!FButtonCheck && FRepeatClick) {
        StartRepeat(true);
    }
    UpdateControlCanvas();
}

void TKivButton::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    // Read before the base class handles the release, since that ends the pressed state.
    const bool leftWasDown = Button == plat::mbLeft && IsMouseDown();
    TKivUIGraphicControl::MouseUp(Button, Shift, X, Y);
    if (FButtonTab && FBtnStatus == bsSelect) return;
    if (FButtonCheck) {
        SetChecked(!FChecked);
        if (OnCheckedChange) OnCheckedChange(this);
    }
    // A click counts only if the press began here and the release is still inside. Auto-repeat is
    // excluded because its ticks have already raised OnClick, the first one on the press.
    if (leftWasDown && ClientRect().Contains(X, Y) && !Shift.Contains(plat::ssDouble) && !FRepeatClick && OnClick)
        OnClick(this);
    if (FRepeatTimer) FRepeatTimer->SetEnabled(false);
    UpdateControlCanvas();
}

void TKivButton::MouseMove(plat::TShiftState Shift, int X, int Y) {
    TKivUIGraphicControl::MouseMove(Shift, X, Y);
    // Corners outside the ellipse belong to the control's rectangle but not to the visible button,
    // so hovering is switched on and off while the mouse moves within it.
    if (IsRound()) {
        const bool in = InEllipse(X, Y);
        if (in != IsMouseOver()) SetIsMouseOver(in);
    }
}

void TKivButton::WndProc(TMessage& M) {
    switch (M.Msg) {
    case plat::CM_TEXTCHANGED:
    case plat::CM_FONTCHANGED:
        // The cached bitmap shows the old text or font, so it is dropped before the button is
        // fitted again.
        if (FTxtEffect) FTxtbmp.reset();
        AutoFitSize();
        break;
    case plat::CM_MOUSEENTER:
        // A round button is hovered by the ellipse test of the mouse moves.
        if (IsRound()) {
            plat::TGraphicControl::WndProc(M);
            return;
        }
        break;
    default: break;
    }
    TKivUIGraphicControl::WndProc(M);
}

// ---- auto-repeat ----

void TKivButton::StartRepeat(bool First) {
    if (!FRepeatTimer) {
        FRepeatTimer = std::make_unique<plat::TTimer>();
        FRepeatTimer->SetEnabled(false);
        FRepeatTimer->SetOnTimer([this](TObject*) { RepeatTimerTick(); });
    }
    if (First) {
        // The first click comes at once. The tick sets the interval to the short repeat rate, so
        // the longer initial delay must be set after it; the next tick then switches to the rate.
        RepeatTimerTick();
        FRepeatTimer->SetInterval(static_cast<plat::UINT>(KeyboardDelayMs()));
    }
    FRepeatTimer->SetEnabled(true);
}

void TKivButton::RepeatTimerTick() {
    FRepeatTimer->SetInterval(static_cast<plat::UINT>(KeyboardRateMs()));
    // The timer may fire when the button is not held; such a tick clicks nothing and leaves the
    // timer running, and MouseUp is what stops it.
    if (!IsMouseDown()) return;
    if (!OnClick) {
        FRepeatTimer->SetEnabled(false);
        return;
    }
    try {
        OnClick(this);
    } catch (...) {
        // A failing handler ends the repeat; nothing reaches the timer's loop.
        FRepeatTimer->SetEnabled(false);
    }
}

} // namespace kiv
