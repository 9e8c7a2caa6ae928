// The screen capture window: a borderless window over the primary screen
// showing a frozen picture of it; the user drags out a rectangle, whose
// content becomes the result. The right button or Esc cancels.
#pragma once

#include "platform/graphics/bitmap32.h"
#include "platform/vcl/forms.h"

namespace app {

// The outline of the selection ($F8F800 as the VCL reads it: blue and green).
inline constexpr plat::TColor kCatchOutline = 0xF8F800;

// The mouse and key rules of the capture window, apart from any window.
class TCatchSelection {
public:
    enum TResult { crNone, crCancel, crDone };

    // Any button but the right one starts a selection.
    void MouseDown(plat::TMouseButton Button, plat::TPoint P);
    // With the left button down: true when the selection is to be drawn.
    bool MouseMove(bool LeftDown, plat::TPoint P);
    // Right: cancel. Left: crDone with Rect (normalised) unless it has no
    // width or height, which keeps the window open (crNone).
    TResult MouseUp(plat::TMouseButton Button, plat::TPoint P, plat::TRect& Rect);
    TResult KeyDown(plat::TKeyCode Key) const;
    // The rectangle being dragged (normalised).
    plat::TRect Current() const { return Normalised(FStart, FEnd); }
    bool Dragging() const { return FDragging; }
    void Reset() { FDragging = false; }

    static plat::TRect Normalised(plat::TPoint A, plat::TPoint B);

private:
    plat::TPoint FStart{}, FEnd{};
    bool FDragging = false;
};

// Draws the frozen screen with the selection R on it into Out.
void DrawCatchSelection(const plat::TBitmap32& Screen, const plat::TRect& R, const plat::TBitmap32& Mask,
                        plat::TBitmap32& Out);

class TFrmCatch : public plat::TForm {
public:
    explicit TFrmCatch(plat::TComponent* AOwner);

    // Takes a new picture of the primary screen and shows it modally:
    // mrOk with NewPng set, mrCancel, or mrAbort when the screen could not be captured.
    int Execute();

    plat::TBitmap32 MaskPng;    // the tint inside the selection
    plat::TBitmap32 NewPng;     // the picked rectangle
    plat::TBitmap32 FScreenBmp; // the frozen screen
    TCatchSelection Selection;
    // The area captured (screen coordinates).
    plat::TRect ScreenArea() const { return FArea; }

private:
    void PaintScreen();
    void ShowPicture(const plat::TBitmap32& Picture);
    plat::TBitmap32 FView; // what the window shows now
    plat::TRect FArea{};
};

} // namespace app
