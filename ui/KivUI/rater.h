// The windowless Kiv star rater: up to five stars in half steps, with a live
// preview of the rating under the pointer.
#pragma once

#include <memory>

#include "ui/KivUI/graphic_control.h"

namespace kiv {

class TKivRater;

class TKivRateSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivRateSkinSet(TKivRater* AOwner);
    TKivSkinOrder Star() const { return FStar; }
    void SetStar(TKivSkinOrder Value);

private:
    TKivSkinOrder FStar = -1;
};

class TKivRater : public TKivUIGraphicControl {
public:
    explicit TKivRater(TComponent* AOwner);
    ~TKivRater() override;

    TKivStarRate Rate() const { return FRate; }
    void SetRate(TKivStarRate Value);
    TKivStarRate MouseRate() const { return FMouseRate; }
    bool CanEdit() const { return FCanEdit; }
    void SetCanEdit(bool Value) { FCanEdit = Value; }
    bool HalfStar() const { return FHalfStar; }
    void SetHalfStar(bool Value) { FHalfStar = Value; }
    TKivRateSkinSet& SkinSet() { return *FSkinSet; }

    // The value painted: the preview while editable and hovered, else Rate.
    TKivStarRate ShownRate() const;
    // The rating the mouse would give at the client point.
    TKivStarRate RateAt(int X, int Y);
    // Star K (0..4) in client coordinates.
    TRect StarRect(int K);

    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    void WndProc(TMessage& Message) override;

    plat::TNotifyEvent OnRateChange;
    TKivColorEvent OnStarFontColorSelect;
    TKivColorEvent OnStarBackColorSelect;

private:
    struct TGeometry {
        int b, h, g;
    };
    TGeometry Geometry();

    std::unique_ptr<TKivRateSkinSet> FSkinSet;
    TKivStarRate FRate = fsrNone;
    TKivStarRate FMouseRate = fsrNone;
    bool FCanEdit = true;
    bool FHalfStar = true;
};

} // namespace kiv
