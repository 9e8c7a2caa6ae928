/*
 * Lets the user pick a rectangle out of a still picture of the primary screen. Execute captures
 * into FScreenBmp, fits the window to it and runs modally, while the handlers set in the
 * constructor pass mouse and key input to TCatchSelection, which tells them whether to go on,
 * cancel or finish. Each drag move redraws from the unchanged capture into FView, which OnPaint
 * shows. The result is cut from FScreenBmp, so the tint and outline stay out of NewPng.
 */
#include "app/services/catch_form.h"

#include <algorithm>
#include <cstdlib>

#include "platform/desktop/screen_capture.h"
#include "platform/graphics/color.h"
#include "platform/window/messages.h"

namespace app {

using namespace plat;

TRect TCatchSelection::Normalised(TPoint A, TPoint B) {
    // A drag from (50, 40) up left to (10, 20) gives {10, 20, 50, 40}, so the direction of the
    // drag does not matter.
    return TRect{std::min(A.X, B.X), std::min(A.Y, B.Y), std::max(A.X, B.X), std::max(A.Y, B.Y)};
}

void TCatchSelection::MouseDown(TMouseButton Button, TPoint P) {
    if (Button == mbRight) return;
    FStart = FEnd = P;
    FDragging = true;
}

bool TCatchSelection::MouseMove(bool LeftDown, TPoint P) {
    if (!LeftDown || !FDragging) return false;
    FEnd = P;
    return true;
}

TCatchSelection::TResult TCatchSelection::MouseUp(TMouseButton Button, TPoint P, TRect& Rect) {
    if (Button == mbRight) {
        FDragging = false;
        return crCancel;
    }
    // A left release without a drag under way, such as one whose press came before the window
    // opened, changes nothing.
    if (Button != mbLeft || !FDragging) return crNone;
    FDragging = false;
    FEnd = P;
    Rect = Normalised(FStart, FEnd);
    return Rect.Width() == 0 || Rect.Height() == 0 ? crNone : crDone;
}

TCatchSelection::TResult TCatchSelection::KeyDown(TKeyCode Key) const {
    return Key == VK_ESCAPE ? crCancel : crNone;
}

void DrawCatchSelection(const TBitmap32& Screen, const TRect& R, const TBitmap32& Mask, TBitmap32& Out) {
    Out.SetSize(Screen.Width(), Screen.Height());
    for (int y = 0; y < Screen.Height(); ++y)
        std::copy_n(Screen.ScanLine(y), Screen.Width(), Out.ScanLine(y));
    const int w = Out.Width(), h = Out.Height();
    auto put = [&](int x, int y, TColor32 c) {
        // The outline can fall outside the picture, for instance when the pointer leaves it during
        // a drag, so each pixel is checked before it is written.
        if (x >= 0 && y >= 0 && x < w && y < h) Out.ScanLine(y)[x] = c;
    };
    // The tint from left + 1, top + 1 to left + width, top + height (exclusive).
    const TColor32 tint = Mask.Width() > 0 && Mask.Height() > 0 ? Mask.ScanLine(0)[0] : 0;
    const unsigned a = tint >> 24;
    if (a) {
        // For R {10, 10, 20, 20} the tint covers 11 to 19 and the outline lies on 10 and 20, so
        // the two do not overlap.
        for (int y = std::max(R.Top + 1, 0); y < std::min(R.Bottom, h); ++y) {
            TColor32* row = Out.ScanLine(y);
            for (int x = std::max(R.Left + 1, 0); x < std::min(R.Right, w); ++x) {
                const TColor32 s = row[x];
                auto mix = [&](int shift) {
                    const unsigned sv = (s >> shift) & 0xFF, tv = (tint >> shift) & 0xFF;
                    // Adding 127 rounds to the nearest value: 100 under a tint of 200 at alpha 56
                    // gives (19900 + 11200 + 127) / 255 = 122.
                    return ((sv * (255 - a) + tv * a + 127) / 255) << shift;
                };
                row[x] = 0xFF000000u | mix(16) | mix(8) | mix(0);
            }
        }
    }
    // The outline through the four corners.
    const TColor32 pen = Color32(kCatchOutline);
    // The right and bottom lines lie one pixel beyond the picked area: for 10 to 20 the result
    // holds columns 10 to 19.
    for (int x = R.Left; x <= R.Right; ++x) {
        put(x, R.Top, pen);
        put(x, R.Bottom, pen);
    }
    for (int y = R.Top; y <= R.Bottom; ++y) {
        put(R.Left, y, pen);
        put(R.Right, y, pen);
    }
}

TFrmCatch::TFrmCatch(TComponent* AOwner) : TForm(AOwner) {
    SetCaption("Screen capture");
    SetBorderStyle(bsNone);
    SetFormStyle(fsStayOnTop);
    SetCursor(crCross);
    SetKeyPreview(true);
    // A light tint of the outline's colour.
    MaskPng.SetSize(1, 1);
    MaskPng.ScanLine(0)[0] = SetAlpha(Color32(kCatchOutline), 0x38);

    OnPaint = [this](TObject*) { Canvas().Draw(0, 0, FView); };
    OnMouseDown = [this](TObject*, TMouseButton Button, TShiftState, int X, int Y) {
        Selection.MouseDown(Button, {X, Y});
    };
    OnMouseMove = [this](TObject*, TShiftState Shift, int X, int Y) {
        if (!Selection.MouseMove(Shift.Contains(ssLeft), {X, Y})) return;
        TBitmap32 out;
        DrawCatchSelection(FScreenBmp, Selection.Current(), MaskPng, out);
        ShowPicture(out);
    };
    OnMouseUp = [this](TObject*, TMouseButton Button, TShiftState, int X, int Y) {
        TRect r{};
        // Read before MouseUp, which clears the flag; crNone alone would not tell an empty drag
        // from a stray release.
        const bool wasDragging = Selection.Dragging();
        const TCatchSelection::TResult result = Selection.MouseUp(Button, {X, Y}, r);
        if (result == TCatchSelection::crCancel) {
            SetModalResult(mrCancel);
            return;
        }
        if (Button != mbLeft || !wasDragging) return;
        // Puts the plain capture back, so after a drag without area the window stays open with no
        // outline left on it.
        PaintScreen();
        if (result != TCatchSelection::crDone) return;
        // The pointer may be released beyond the picture; clipping keeps the row copies below
        // inside FScreenBmp.
        r = IntersectRect(r, TRect{0, 0, FScreenBmp.Width(), FScreenBmp.Height()});
        if (r.IsEmpty()) return;
        NewPng.SetSize(r.Width(), r.Height());
        for (int y = 0; y < r.Height(); ++y)
            std::copy_n(FScreenBmp.ScanLine(r.Top + y) + r.Left, r.Width(), NewPng.ScanLine(y));
        SetModalResult(mrOk);
    };
    OnKeyDown = [this](TObject*, TKeyCode& Key, TShiftState) {
        if (Selection.KeyDown(Key) == TCatchSelection::crCancel) SetModalResult(mrCancel);
    };
}

void TFrmCatch::ShowPicture(const TBitmap32& Picture) {
    FView.SetSize(Picture.Width(), Picture.Height());
    for (int y = 0; y < Picture.Height(); ++y)
        std::copy_n(Picture.ScanLine(y), Picture.Width(), FView.ScanLine(y));
    Invalidate();
}

void TFrmCatch::PaintScreen() {
    ShowPicture(FScreenBmp);
}

int TFrmCatch::Execute() {
    // Emptied first, so a cancelled or failed run does not leave the previous result behind.
    NewPng.SetSize(0, 0);
    Selection.Reset();
    TMonitor* primary = Screen ? Screen->PrimaryMonitor() : nullptr;
    FArea = primary ? primary->BoundsRect() : TRect{0, 0, 1024, 768};
    if (!ScreenCapture().Capture(FArea, FScreenBmp) || FScreenBmp.Width() <= 0) return mrAbort;
    // The window takes the size of the picture actually captured, so mouse positions can serve
    // directly as pixel positions in FScreenBmp.
    SetBounds(FArea.Left, FArea.Top, FScreenBmp.Width(), FScreenBmp.Height());
    PaintScreen();
    const int result = ShowModal();
    FView.SetSize(0, 0);
    return result;
}

} // namespace app
