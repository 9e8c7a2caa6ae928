/*
 * Draws a text box with a leading check box or icon and an extra button on the right, around the
 * text editing inherited from TKivCustomEdit. Each paint places the parts, stores their rectangles
 * and leaves the text the span between FEditLeft and FEditRight. The pointer methods test those
 * stored rectangles, so the parts react where they were last painted. MouseMove sets the over
 * flags, MouseDown turns them into down flags, and MouseUp counts a click only if both are still
 * set. A blinking hint run by a timer can take the place of the text.
 */
#include "ui/KivUI/edit.h"

#include <algorithm>

#include "platform/graphics/text.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/base_com.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using control_detail::RoundI;

// ---- settings ----

void TKivEditExtraSet::Changed() {
    FOwner->UpdateControlCanvas();
}

// Factors up to 1 leave the value alone, so margins never shrink: 4 stays 4 at 0.75 and becomes 6
// at 1.5. Without an owner the factor is 1.
int TKivEditMarginSet::Scaled(int Value) const {
    const double f = FOwner ? FOwner->GetDfactor() : 1.0;
    return f > 1.0 ? RoundI(Value * f) : Value;
}

TKivEditSkinSet::TKivEditSkinSet(TKivEdit* AOwner)
    : TKivBaseSkinSet(AOwner), FPopup(std::make_unique<TKivMenuSkinSet>(AOwner)) {}

TKivEditSkinSet::~TKivEditSkinSet() = default;

void TKivEditSkinSet::Write(TKivSkinOrder& Field, TKivSkinOrder Value) {
    // An unchanged value costs no repaint. The cast below holds because the constructor takes
    // nothing but a TKivEdit as owner.
    if (Field == Value) return;
    Field = Value;
    static_cast<TKivEdit*>(FOwner)->UpdateControlCanvas();
}

void TKivEditSkinSet::Assign(plat::TPersistent* Source) {
    // A source of another type is left to the base class, which decides what it can take from it.
    auto* s = dynamic_cast<TKivEditSkinSet*>(Source);
    if (!s) {
        TKivBaseSkinSet::Assign(Source);
        return;
    }
// Expands to one setter call for each name in KIV_EDIT_SKINS, so a skin added to that list is
// copied without a change here. The popup's skins live in an object of their own and are assigned
// separately.
#define KIV_EDIT_SKIN_COPY(Name) Set##Name(s->Name());
    KIV_EDIT_SKINS(KIV_EDIT_SKIN_COPY)
#undef KIV_EDIT_SKIN_COPY
    FPopup->Assign(s->FPopup.get());
}

// ---- the edit ----

TKivEdit::TKivEdit(TComponent* AOwner) : TKivCustomEdit(AOwner) {
    FExtraSet = std::make_unique<TKivEditExtraSet>(this);
    FMarginSet = std::make_unique<TKivEditMarginSet>(this);
    FSkinSet = std::make_unique<TKivEditSkinSet>(this);
    SetShowEditMenu(true);
}

TKivEdit::~TKivEdit() {
    // The timer's callback uses this edit, so the timer goes first. The image list belongs to
    // someone else and may live on, so it must forget the edit.
    FHintTimer.reset();
    if (FImageList) FImageList->RemoveFreeNotification(this);
}

int TKivEdit::Scaled(int Value) const {
    const double f = GetDfactor();
    return f > 1.0 ? RoundI(Value * f) : Value;
}

void TKivEdit::SetImageList(TKivUIImgList* Value) {
    if (!plat::SetFreeNotified(this, FImageList, Value)) return;
    UpdateControlCanvas();
}

void TKivEdit::SetImgIndex(int Value) {
    if (Value == FImgindex) return;
    FImgindex = Value;
    UpdateControlCanvas();
}

void TKivEdit::SetShowCheckBox(bool Value) {
    if (Value == FShowCheckBox) return;
    FShowCheckBox = Value;
    UpdateControlCanvas();
}

void TKivEdit::SetChecked(bool Value) {
    if (Value == FChecked) return;
    FChecked = Value;
    // The look is brought up to date before the handlers hear of the change. DoHasChanged waits
    // until loading is over, so a value set while the form is read in is not reported through it.
    UpdateControlCanvas();
    if (OnCheckChange) OnCheckChange(this);
    Changed();
    if (HaveLoaded()) DoHasChanged();
}

void TKivEdit::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TKivCustomEdit::Notification(AComponent, Operation);
    // The image list can be freed before the edit. Dropping the pointer here keeps DrawIcon from
    // using a dead list, and the next paint falls back to the graph skin.
    if (Operation == plat::opRemove && AComponent != this && AComponent == FImageList) {
        FImageList = nullptr;
        UpdateControlCanvas();
    }
}

plat::TColor TKivEdit::GetTxtHintColor() {
    // A handler has the first say and starts from grey, which stays if it sets nothing. After it
    // come the colour manager's disabled edit colour and then the system grey.
    if (OnTxtHintColorSelect) {
        plat::TColor c = plat::clGrayText;
        OnTxtHintColorSelect(this, c);
        return c;
    }
    if (TKivColorManager* cm = ColorManager()) return cm->Font()->Edit()->Disable();
    return plat::clGrayText;
}

bool TKivEdit::DrawPassChar(TBitmap32* Bitmap, TRect Box, bool Selected, uint8_t Alpha) {
    TKivSkinManager* sm = SkinManager();
    // False tells the caller that nothing was drawn, here and in the two methods below.
    if (!Bitmap || !sm || !sm->ValidSkinIndex(FSkinSet->Pass())) return false;
    TKivSkinItem& item = sm->Skins(FSkinSet->Pass());
    item.SetAlpha(Alpha);
    // Only a skin with exactly two states has a picture of its own for selected characters; others
    // show frame 0 for both.
    const int frame = item.StateCount() == 2 && Selected ? 1 : 0;
    DrawStripFrameInRect(*Bitmap, item.Bmp(), item.DPIWidth(), Box, item.GetDPIRect(), frame);
    return true;
}

bool TKivEdit::DrawCaretImage(TBitmap32* Bitmap, int X, TRect Rect, uint8_t Alpha) {
    TKivSkinManager* sm = SkinManager();
    if (!Bitmap || !sm || !sm->ValidSkinIndex(FSkinSet->Input())) return false;
    TKivSkinItem& item = sm->Skins(FSkinSet->Input());
    item.SetAlpha(Alpha);
    // The second picture is used only when the skin has exactly two and InputHorz is true.
    const int image = item.ImgCount() == 2 && InputHorz() ? 1 : 0;
    const int w = Scaled(static_cast<int>(item.DefWidth()));
    const int h = Scaled(static_cast<int>(item.DefHeight()));
    // Centred on the height of the control, with Rect giving only the offset: a height of 30, a
    // caret of 20 and a top of 4 give 9.
    const int top = Rect.Top + (Height() - h) / 2;
    Bitmap->Draw(TRect{X, top, X + w, top + h}, item.GetCountDPIRect(image), item.Bmp());
    return true;
}

bool TKivEdit::DoDrawBackground(TBitmap32* Buffer, const TRect& Rect, uint8_t Alpha) {
    TKivSkinManager* sm = SkinManager();
    if (!Buffer || !sm || !sm->ValidSkinIndex(FSkinSet->Box())) return false;
    TKivSkinItem& item = sm->Skins(FSkinSet->Box());
    // The box's shadow is no place for the parts or the text.
    FMarginSet->SetLeftOffset(item.Shadow().Left());
    FMarginSet->SetRightOffset(item.Shadow().Right());
    FMarginSet->SetTopOffset(item.Shadow().Top());
    FMarginSet->SetBottomOffset(item.Shadow().Bottom());
    item.SetAlpha(Alpha);
    const int states = item.StateCount();
    const bool active = VirtualDraw() || Focused() || IsMenuShow();
    // The frame depends on how many states the skin has. With four, 1 is hover, 2 is active or
    // pressed and 3 is disabled. From five on, active has frame 4 to itself and a press without
    // focus keeps 2. A skin with two states can only show hover, and one with a single state stays
    // at 0.
    int frame = 0;
    if (!Enabled() && states == 4)
        frame = 3;
    else if (states >= 5 && active)
        frame = 4;
    else if (states >= 3 && (active || IsMouseDown()))
        frame = 2;
    else if (states >= 2 && IsMouseOver())
        frame = 1;
    // The split decides how the box stretches: with both directions set the corners keep their
    // size, with only the horizontal one the two ends do, and without a split the whole frame is
    // drawn into the rectangle.
    const TRect split = item.DPISplit();
    if (split.Right > split.Left && split.Bottom > split.Top)
        DrawNineSliceFrameByRect(*Buffer, item.Bmp(), split, Rect, item.GetDPIRect(), states, frame);
    else if (split.Right > split.Left)
        DrawThreeSliceFrame(*Buffer, item.Bmp(), item.DPIWidth(), split, Rect, item.GetDPIRect(), frame);
    else
        DrawStripFrameInRect(*Buffer, item.Bmp(), item.DPIWidth(), Rect, item.GetDPIRect(), frame);
    return true;
}

// ---- painting ----

void TKivEdit::DrawPartText(TBitmap32& Dst, const TRect& R, const std::string& Text, uint32_t Flags) {
    // Both ways draw with the font of Dst, so callers set that font first.
    if (IsDirectDraw())
        DrawTextToBmp32(Dst, &Dst.Font(), R, Text, Flags);
    else
        Dst.Textout(R, Flags, Text);
}

void TKivEdit::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) {
    if (!DstBmp || DstBmp->Empty() || Width() < 0) return;
    // Both edges start afresh on each paint, and the parts then push them inwards. Without this
    // reset the text would creep further in with each repaint.
    FEditLeft = FMarginSet->Txt() + FMarginSet->LeftOffset();
    FEditRight = FMarginSet->Txt() + FMarginSet->RightOffset();
    // Emptied first, so a part that isn't drawn this time can't be hit by the pointer.
    FCheckRect = FimgRect = TRect{-1, -1, -1, -1};
    // The check box and the icon share the place at the left; with the check box on, the icon is
    // not drawn at all.
    if (FShowCheckBox)
        DrawCheck(*DstBmp, Arect);
    else
        DrawIcon(*DstBmp, Arect, AlphaValue);
    DrawExtraBtn(*DstBmp, Arect, AlphaValue);
    if (FBtnExtraWidth != 0)
        FEditRight =
            FBtnExtraRect.Width() + FMarginSet->Txt() + FMarginSet->Btn() + FMarginSet->RightOffset();
    // Comes after the parts, so a handler sees the edges they left and can still change both
    // before any text is drawn.
    if (OnUserCustomRect) OnUserCustomRect(this, FEditLeft, FEditRight);
    if (FHintCount > 0 && FHintTimer && FHintTimer->Enabled()) {
        if (FHintTimer->Tag() != 1) return; // the blank phase: neither text nor caret
        DstBmp->Font() = Font();
        DstBmp->Font().SetColor(FHintColor);
        // The text's height is measured to centre it in the control. The rectangle is built in
        // control coordinates and moved by Arect only when drawn.
        const int th = plat::TextExtent(DstBmp->Font(), FHintStr).cy;
        TRect r{FEditLeft, (Height() - th) / 2, Width() - FEditRight, 0};
        r.Bottom = r.Top + th;
        DrawPartText(*DstBmp, r.Offset(Arect.Left, Arect.Top), FHintStr, plat::DT_SINGLELINE | plat::DT_NOPREFIX);
        return;
    }
    DrawEdit(DstBmp, Arect, AlphaValue);
}

void TKivEdit::DrawCheck(TBitmap32& Dst, const TRect& Arect) {
    const uint8_t alpha = GetCurAlpha();
    // Kept in control coordinates, like the other part rectangles, because the pointer methods
    // compare it with control positions. Arect is added only for drawing.
    const int left = FMarginSet->Check() + FMarginSet->LeftOffset();
    TKivSkinManager* sm = SkinManager();
    int w = 0, h = 0;
    if (sm && sm->ValidSkinIndex(FSkinSet->Check())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Check());
        w = GetValueByDPI(static_cast<int>(item.DefWidth()));
        h = GetValueByDPI(static_cast<int>(item.DefHeight()));
        FCheckRect = TRect{left, (Height() - h) / 2, left + w, (Height() - h) / 2 + h};
        // Frames come in pairs, unchecked then checked: 0 normal, 2 hover, 4 pressed, 6 disabled.
        // The limits make sure that the checked twin exists too: pressed needs at least 6 states,
        // since it may use frame 5. A checked box under the pointer shows 2 + 1 = 3.
        const int n = item.StateCount();
        int frame = 0;
        if (!Enabled() && n >= 8)
            frame = 6;
        else if (FCheckDown && n > 5)
            frame = 4;
        else if (FcheckOver && n > 3)
            frame = 2;
        if (FChecked) ++frame;
        item.SetAlpha(alpha);
        DrawStripFrameInRect(Dst, item.Bmp(), item.DPIWidth(), FCheckRect.Offset(Arect.Left, Arect.Top),
                             item.GetDPIRect(), frame);
    } else {
        // Without a skin the box is a square of 12, scaled, drawn from the built-in strip or with
        // plain lines.
        w = h = Scaled(12);
        FCheckRect = TRect{left, (Height() - h) / 2, left + w, (Height() - h) / 2 + h};
        const TRect box = FCheckRect.Offset(Arect.Left, Arect.Top);
        if (GetUseSvgRes()) {
            TKivSvgResManager& res = KivSvgRes();
            res.SetDfactor(GetDfactor());
            TBitmap32& strip = res.CheckBox();
            const int frames = TKivSvgResManager::Frames(TKivSvgResManager::srCheckBox);
            // The same pairs as for the skin, but without limits on the count.
            const int state = !Enabled() ? 6 : FCheckDown ? 4 : FcheckOver ? 2 : 0;
            strip.SetDrawMode(plat::dmBlend);
            strip.SetMasterAlpha(alpha);
            DrawStripFrame(Dst, strip, strip.Width() / frames, box, state + (FChecked ? 1 : 0));
            // The strip belongs to the resource manager and serves other drawing too, so its
            // opacity is put back.
            strip.SetMasterAlpha(255);
        } else {
            plat::TColor c = plat::clBlack;
            if (TKivColorManager* cm = ColorManager()) {
                auto* s = cm->Check();
                c = !Enabled() ? s->Disable() : FCheckDown ? s->Down() : FcheckOver ? s->Over() : s->Normal();
            }
            // With clNone nothing is drawn, yet the box keeps its place and still takes clicks.
            if (c != plat::clNone) {
                FillFrameRectAlpha(Dst, box, c, false, alpha, 1.0);
                if (FChecked) DrawCheckMark32(Dst, box, c, GetDfactor(), alpha);
            }
        }
    }
    // The gap between box and text comes out as the Txt margin. With Check 4, a width of 12, Txt 2
    // and no shadow, the box covers 4 to 16 and the text starts at 18.
    FEditLeft += w + FMarginSet->Check();
}

void TKivEdit::DrawIcon(TBitmap32& Dst, const TRect& Arect, uint8_t Alpha) {
    const int left = FMarginSet->ImgList() + FMarginSet->LeftOffset();
    if (FImageList) {
        // An index out of range draws nothing, and the graph skin is not used either.
        if (FImgindex < 0 || FImgindex >= FImageList->Count()) return;
        // The list gets the factor before its width and height are read, as they are used below
        // without further scaling.
        FImageList->SetDfactor(GetDfactor());
        const int w = FImageList->Width(), h = FImageList->Height();
        FimgRect = TRect{left, (Height() - h) / 2, left + w, (Height() - h) / 2 + h};
        FImageList->SetAlpha(Alpha);
        FImageList->DrawTo(&Dst, FimgRect.Left + Arect.Left, FimgRect.Top + Arect.Top, FImgindex, Enabled());
        FEditLeft += w + FMarginSet->ImgList();
        return;
    }
    TKivSkinManager* sm = SkinManager();
    // Used only when no image list is set. Without a valid graph skin the rectangle stays empty
    // and the text keeps its full width.
    if (!sm || !sm->ValidSkinIndex(FSkinSet->Graph())) return;
    TKivSkinItem& item = sm->Skins(FSkinSet->Graph());
    const double f = GetDfactor();
    const int w = f > 1.0 ? GetValueByDPI(static_cast<int>(item.DefWidth())) : static_cast<int>(item.DefWidth());
    const int h = f > 1.0 ? GetValueByDPI(static_cast<int>(item.DefHeight())) : static_cast<int>(item.DefHeight());
    FimgRect = TRect{left, (Height() - h) / 2, left + w, (Height() - h) / 2 + h};
    item.SetAlpha(Alpha);
    Dst.Draw(FimgRect.Offset(Arect.Left, Arect.Top), item.GetDPIRect(), item.Bmp());
    FEditLeft += w + FMarginSet->ImgList();
}

void TKivEdit::DrawExtraBtn(TBitmap32& Dst, const TRect& Arect, uint8_t Alpha) {
    // A width of 0 stands for no button: DrawControlRect then leaves the right edge alone and
    // MouseMove skips the hit test.
    FBtnExtraWidth = 0;
    FBtnExtraRect = TRect{-1, -1, -1, -1};
    if (!FExtraSet->ShowExtra()) return;
    const double f = GetDfactor();
    TBitmap32* img = nullptr;
    int count = 0;
    if (OnOwnerDrawBtnExtra) OnOwnerDrawBtnExtra(this, img, count);
    TKivSkinManager* sm = SkinManager();
    TKivSkinItem* item = nullptr;
    int w = 0, h = 0;
    // A picture from the handler goes before the skin. It is a strip of count frames side by side,
    // and a count of 0 or less falls through to the skin, which also keeps the division below
    // valid.
    if (img && !img->Empty() && count > 0) {
        img->SetMasterAlpha(Alpha);
        // This is the width of one frame in the source picture, while w is its size on screen. A
        // strip of 60 with 3 frames gives 20, and at a factor of 1.5 the button is 30 wide.
        FBtnExtraWidth = img->Width() / count;
        w = FBtnExtraWidth;
        h = img->Height();
        if (f > 1.0) {
            w = RoundI(w * f);
            h = RoundI(h * f);
        }
    } else if (sm && sm->ValidSkinIndex(FSkinSet->ExtraBtn())) {
        img = nullptr;
        item = &sm->Skins(FSkinSet->ExtraBtn());
        FBtnExtraWidth = static_cast<int>(item->DefWidth());
        w = Scaled(static_cast<int>(item->DefWidth()));
        h = Scaled(static_cast<int>(item->DefHeight()));
    } else {
        img = nullptr;
        FBtnExtraWidth = FExtraSet->BtnWidth();
        w = RoundI(FExtraSet->BtnWidth() * f);
    }
    const int txt = FMarginSet->Txt();
    // Places the button so that it starts where the text ends. With Width 200, w 20, Txt 2, Btn 3
    // and no shadow, left is 175, and DrawControlRect's right edge of 25 ends the text at 175 as
    // well.
    const int left = Width() - w - txt - FMarginSet->RightOffset() - FMarginSet->Btn();
    if (img || item) {
        // A button with a picture keeps its height and is centred; one drawn in plain colour fills
        // the height between the Txt margins.
        const int top = txt + (Height() - h - 2 * txt) / 2;
        FBtnExtraRect = TRect{left, top, left + w, top + h};
    } else {
        FBtnExtraRect = TRect{left, txt, left + w, Height() - txt};
    }
    // A hidden button keeps its place and still takes the pointer.
    if (FExtraSet->AutoHide() && Text16().empty()) return;
    const TRect r = FBtnExtraRect.Offset(Arect.Left, Arect.Top);
    const std::string& caption = FExtraSet->Caption();
    // Picks a frame that exists in the strip: pressed needs at least three states and hover two.
    // The disabled picture is used only with exactly four.
    auto frameOf = [&](int States) {
        if (!Enabled() && States == 4) return 3;
        if (FBtnExtraDown && States > 2) return 2;
        if (FBtnExtraOver && States > 1) return 1;
        return 0;
    };
    Dst.Font() = Font();
    if (img) {
        DrawStripFrame(Dst, *img, FBtnExtraWidth, r, frameOf(count));
    } else if (item) {
        item->SetAlpha(Alpha);
        DrawStripFrameInRect(Dst, item->Bmp(), item->DPIWidth(), r, item->GetDPIRect(), frameOf(item->StateCount()));
        if (!caption.empty()) DrawPartText(Dst, r, caption, plat::DT_CENTER | plat::DT_VCENTER | plat::DT_SINGLELINE);
    } else {
        // A handler gets the control's own colour to change, and the colour manager is asked only
        // when there is no handler. With clNone the caption is drawn without a fill.
        plat::TColor c = Color();
        if (OnBtnExtraColorSelect) {
            OnBtnExtraColorSelect(this, c);
        } else if (TKivColorManager* cm = ColorManager()) {
            auto* b = cm->Btn();
            c = !Enabled() ? b->Disable() : FBtnExtraDown ? b->Down() : FBtnExtraOver ? b->Over() : b->Normal();
        }
        if (c != plat::clNone) FillFrameRectAlpha(Dst, r, c, true, Alpha, 1.0);
        if (!caption.empty())
            DrawPartText(Dst, r, caption,
                         plat::DT_CENTER | plat::DT_VCENTER | plat::DT_SINGLELINE | plat::DT_END_ELLIPSIS);
    }
}

// ---- hints ----

void TKivEdit::ActiveEditHint(const std::string& Str, int X, int Y) {
    // A handler takes over the whole display, so the control's own hint stays untouched.
    if (OnVirtualHint) {
        OnVirtualHint(this, Str, TPoint{X, Y});
        return;
    }
    SetHint(Str);
    SetShowHint(true);
    if (plat::Application) plat::Application->ActivateHint(ClientToScreen(TPoint{X, Y}));
}

void TKivEdit::CloseEditHint() {
    // An empty hint means there is nothing to take down, which is also the case after
    // OnVirtualHint did the showing.
    if (Hint().empty()) return;
    SetHint("");
    SetShowHint(false);
    if (plat::Application) plat::Application->CancelHint();
}

void TKivEdit::ShowTxtHint(const std::string& Info, plat::TColor AColor, int Intval, int HintCount) {
    if (!FHintTimer) {
        FHintTimer = std::make_unique<plat::TTimer>(nullptr);
        FHintTimer->SetEnabled(false);
        FHintTimer->SetInterval(static_cast<plat::UINT>(std::max(Intval, 0)));
        FHintTimer->SetOnTimer([this](TObject*) { HintTick(); });
    }
    // Tag is the phase: 0 is blank and 1 shows the text. The hint starts blank, so the text
    // appears with the first tick.
    FHintTimer->SetTag(0);
    FHintCount = HintCount;
    FHintStr = Info;
    FHintColor = AColor;
    FHintTimer->SetEnabled(true);
}

// HintCount counts the visible phases, and each is used up when it ends. With a count of 2, ticks
// 1 and 3 show the text, tick 2 blanks it, and tick 4 brings the count to 0, stops the timer and
// lets the normal text return.
void TKivEdit::HintTick() {
    if (FHintTimer->Tag() == 1) {
        --FHintCount;
        FHintTimer->SetTag(0);
    } else {
        FHintTimer->SetTag(1);
    }
    if (FHintCount <= 0) {
        FHintStr.clear();
        FHintCount = 0;
        FHintTimer->SetEnabled(false);
    }
    UpdateControlCanvas();
}

bool TKivEdit::TxtHintShowing() const {
    return FHintCount > 0 && FHintTimer && FHintTimer->Enabled() && FHintTimer->Tag() == 1;
}

// ---- pointer ----

void TKivEdit::MouseMove(plat::TShiftState Shift, int X, int Y) {
    // Each part acts only when the pointer enters or leaves it, so hints and repaints come once
    // per crossing and not with each move.
    bool overPart = false;
    if (FShowCheckBox) {
        if (FCheckRect.Contains(X, Y)) {
            overPart = true;
            SetCursor(plat::crDefault);
            if (!FcheckOver) {
                FcheckOver = true;
                UpdateControlCanvas();
            }
        } else if (FcheckOver) {
            FcheckOver = false;
            UpdateControlCanvas();
        }
    } else if (FimgRect.Contains(X, Y)) {
        overPart = true;
        SetCursor(plat::crDefault);
        if (!Fimgover) {
            Fimgover = true;
            if (!FImgListHint.empty()) ActiveEditHint(FImgListHint, X, Y);
        }
    } else if (Fimgover) {
        Fimgover = false;
        CloseEditHint();
    }
    if (FBtnExtraWidth != 0) {
        if (FBtnExtraRect.Contains(X, Y)) {
            overPart = true;
            SetCursor(plat::crDefault);
            if (!FBtnExtraOver) {
                FBtnExtraOver = true;
                if (!FExtraSet->ExtraHint().empty()) ActiveEditHint(FExtraSet->ExtraHint(), X, Y);
                UpdateControlCanvas();
            }
        } else if (FBtnExtraOver) {
            FBtnExtraOver = false;
            CloseEditHint();
            UpdateControlCanvas();
        }
    }
    // A press on a part is no selection drag.
    if (overPart || FCheckDown || FimgDown || FBtnExtraDown) return;
    TKivCustomEdit::MouseMove(Shift, X, Y);
}

void TKivEdit::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    // Relies on the flags from the last MouseMove and doesn't test the position again. Returning
    // early keeps a press on a part from reaching the inherited handling of the text.
    if (Button == plat::mbLeft) {
        if (FShowCheckBox && FcheckOver) {
            FCheckDown = true;
            UpdateControlCanvas();
            return;
        }
        if (!FShowCheckBox && Fimgover) {
            // No repaint here, since the icon has no pressed look.
            FimgDown = true;
            return;
        }
        if (FBtnExtraOver) {
            FBtnExtraDown = true;
            UpdateControlCanvas();
            return;
        }
    }
    TKivCustomEdit::MouseDown(Button, Shift, X, Y);
}

void TKivEdit::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    if (Button == plat::mbLeft) {
        if (FBtnExtraDown) {
            // Cleared before the click handler runs, so code called from there finds the button
            // released. Releasing away from the button cancels the click.
            FBtnExtraDown = false;
            if (FBtnExtraOver && OnBtnExtraClick) OnBtnExtraClick(this);
            UpdateControlCanvas();
            return;
        }
        if (FimgDown) {
            FimgDown = false;
            if (Fimgover && OnImgListClick) OnImgListClick(this);
            return;
        }
        if (FShowCheckBox) {
            // The box toggles only if the press began on it and ends on it. Unlike the other two
            // parts, this path goes on to the inherited MouseUp.
            const bool toggle = FCheckDown && FcheckOver;
            FCheckDown = false;
            if (toggle) SetChecked(!FChecked);
            UpdateControlCanvas();
        }
    }
    TKivCustomEdit::MouseUp(Button, Shift, X, Y);
}

void TKivEdit::WndProc(TMessage& Message) {
    if (Message.Msg == plat::CM_MOUSELEAVE) {
        TKivCustomEdit::WndProc(Message);
        const bool was = FBtnExtraOver || Fimgover || FcheckOver;
        // No more moves arrive once the pointer is outside, so the hover marks would stay without
        // this. The down flags are kept: a release outside then clears them in MouseUp without
        // counting as a click.
        FBtnExtraOver = Fimgover = FcheckOver = false;
        if (was) UpdateControlCanvas();
        return;
    }
    TKivCustomEdit::WndProc(Message);
}

} // namespace kiv
