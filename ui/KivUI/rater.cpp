/*
 * Paints a row of five stars and turns pointer positions into ratings counted in half stars, so 7
 * means three and a half. Geometry fixes the star size and gap, and both the skin painting and the
 * hit test build on it. MouseMove stores the rating under the pointer, MouseDown commits that
 * stored value through SetRate, and the leave message clears it. ShownRate picks between the
 * preview and the committed rating at paint time, so a change to either one asks for a repaint.
 */
#include "ui/KivUI/rater.h"

#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

TKivRateSkinSet::TKivRateSkinSet(TKivRater* AOwner) : TKivBaseSkinSet(AOwner) {}

void TKivRateSkinSet::SetStar(TKivSkinOrder Value) {
    if (Value == FStar) return;
    FStar = Value;
    static_cast<TKivRater*>(FOwner)->UpdateControlCanvas();
}

TKivRater::TKivRater(TComponent* AOwner) : TKivUIGraphicControl(AOwner) {
    FSkinSet = std::make_unique<TKivRateSkinSet>(this);
    SetBounds(Left(), Top(), 190, 30);
}

TKivRater::~TKivRater() = default;

void TKivRater::SetRate(TKivStarRate Value) {
    if (Value == FRate) return;
    FRate = Value;
    UpdateControlCanvas();
    if (OnRateChange) OnRateChange(this);
}

TKivStarRate TKivRater::ShownRate() const {
    return FCanEdit && IsMouseOver() ? FMouseRate : FRate;
}

TKivRater::TGeometry TKivRater::Geometry() {
    // Stars are squares as high as the inner control, and the four gaps share the width that is
    // left: 190 by 30 without a border gives h = 30 and g = (190 - 150) / 4 = 10.
    const int b = GetHaveBorder() ? 1 : 0;
    const int h = Height() - 2 * b;
    return {b, h, (Width() - 2 * b - 5 * h) / 4};
}

TRect TKivRater::StarRect(int K) {
    const TGeometry g = Geometry();
    const int left = g.b + K * (g.h + g.g);
    return {left, g.b, left + g.h, Height() - g.b};
}

TKivStarRate TKivRater::RateAt(int X, int Y) {
    const TGeometry g = Geometry();
    if (Y < g.b || Y >= Height() - g.b) return fsrNone;
    int x = g.b;
    const int cells = FHalfStar ? 10 : 5;
    // A gap counts towards the star on its left. With h = 30, g = 10 and half stars, X from 0 to
    // 14 gives 1, 15 to 39 gives 2, and 40 starts the next star.
    for (int j = 1; j <= cells; ++j) {
        int w;
        if (FHalfStar)
            w = j % 2 == 1 ? g.h / 2 : g.h / 2 + g.g;
        else
            w = g.h + g.g;
        if (X >= x && X < x + w) return static_cast<TKivStarRate>(FHalfStar ? j : 2 * j);
        x += w;
    }
    return fsrNone;
}

void TKivRater::DrawControlRect(TBitmap32* DstBmp, TRect A, uint8_t AlphaValue) {
    if (!DstBmp) return;
    const TKivStarRate v = ShownRate();
    TKivSkinManager* sm = GetSkinManager();
    if (sm && sm->ValidSkinIndex(FSkinSet->Star())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Star());
        item.SetAlpha(AlphaValue);
        const bool states = item.StateCount() == 3;
        if ((!states && item.ImgCount() != 3) || v == fsrEmpty) return;
        const bool direct = IsDirectDraw();
        for (int k = 0; k < 5; ++k) {
            // Frame 2 is a full star, 1 a half and 0 an empty one, so v = 5 draws 2, 2, 1, 0, 0.
            const int n = v >= 2 * (k + 1) ? 2 : v == 2 * k + 1 ? 1 : 0;
            TRect r = StarRect(k);
            if (direct) r = r.Offset(A.Left, A.Top);
            if (states)
                DrawStripFrameInRect(*DstBmp, item.Bmp(), item.DPIWidth(), r, item.GetDPIRect(), n);
            else
                DstBmp->Draw(r, item.GetCountDPIRect(n), item.Bmp());
        }
        return;
    }
    TColor front = 0x00BAFE, back = plat::clSilver;
    if (TKivColorManager* cm = GetColorManager()) {
        front = cm->Star()->Front();
        back = cm->Star()->Back();
    }
    if (OnStarFontColorSelect) OnStarFontColorSelect(this, front);
    if (OnStarBackColorSelect) OnStarBackColorSelect(this, back);
    const int b = Geometry().b;
    DrawRateStars32(*DstBmp, TRect{A.Left + b, A.Top + b, A.Right - b, A.Bottom - b}, v, front, back, AlphaValue);
}

void TKivRater::MouseMove(plat::TShiftState Shift, int X, int Y) {
    TKivUIGraphicControl::MouseMove(Shift, X, Y);
    const TKivStarRate r = RateAt(X, Y);
    if (r != FMouseRate) {
        FMouseRate = r;
        UpdateControlCanvas();
    }
}

void TKivRater::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    TKivUIGraphicControl::MouseDown(Button, Shift, X, Y);
    // The rating comes from the last MouseMove, not from X and Y.
    if (FCanEdit) SetRate(FMouseRate);
}

void TKivRater::WndProc(TMessage& M) {
    TKivUIGraphicControl::WndProc(M);
    if (M.Msg == plat::CM_MOUSELEAVE && FMouseRate != fsrNone) {
        FMouseRate = fsrNone;
        UpdateControlCanvas();
    }
}

} // namespace kiv
