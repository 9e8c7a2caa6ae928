// The caption bar: a container whose Kiv children live in the caption strip
// of a form decorated by TKivStdForm. Its own window stays hidden; the
// decorator places it over the strip on every frame paint, paints it and
// its children into the frame picture, and hands it the non-client mouse,
// which the bar passes to the child under the point.
#pragma once

#include "ui/KivUI/parent_control.h"

namespace kiv {

class TKivStdCaptionBar : public TKivUIParentControl {
public:
    // A new bar is 200 x 30 pixels.
    explicit TKivStdCaptionBar(TComponent* AOwner);

    bool GetInNcArea() override { return true; }

    // ARect: the bar's place in the frame bitmap (window coordinates).
    void DrawContent(TBitmap32* DstBmp, TRect ARect);
    // X, Y and Pt are window coordinates of the decorated form; the bar
    // translates them by its own position before comparing them with its
    // children's bounds. True when a child took the event (for a move: a
    // hover state changed).
    void DoMouseLeave();
    bool DoMouseMove(plat::TShiftState Shift, int X, int Y);
    bool DoMouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y);
    bool DoMouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y);
    bool DoDoubleClickMsg(TPoint Pt);

private:
    void ChildNeedPaint(TObject* Sender);
};

} // namespace kiv
