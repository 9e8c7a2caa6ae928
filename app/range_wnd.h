// The watermark placement frame: a 2-pixel red hollow rectangle over the
// editor's video control, moved and sized by the user while it keeps the
// watermark's aspect ratio. It is an overlay that the video control paints
// and routes presses to, not a window of its own: only its band takes
// presses, its inside lets them through to the video control (which drags
// the frame), and it never takes the focus. Its bounds are in the video
// control's device pixels.
#pragma once

#include <functional>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"
#include "platform/window/messages.h"

namespace app {

class TfrmRangeBox;

// What the frame lies over: the video control repaints it and holds the
// mouse while the frame is dragged.
class IRangeBoxHost {
public:
    virtual ~IRangeBoxHost() = default;
    virtual void RangeBoxChanged(TfrmRangeBox* ABox) = 0;
};

class TfrmRangeBox : public plat::TObject {
public:
    // The band's width in pixels.
    static constexpr int kBand = 2;

    // AParent: what the frame lies over (not owned; may be null).
    explicit TfrmRangeBox(IRangeBoxHost* AParent = nullptr);
    static TfrmRangeBox* CreateP(IRangeBoxHost* AParent) { return new TfrmRangeBox(AParent); }

    // Width / height kept while sizing; 0 sizes freely.
    float Aspectratio() const { return FAspectratio; }
    void SetAspectratio(float Value) { FAspectratio = Value; }
    // False: the whole frame lets presses through.
    bool Resizeable() const { return FResizeable; }
    void SetResizeable(bool Value) { FResizeable = Value; }
    // After every change of the place or size.
    plat::TNotifyEvent OnposChange;
    // When a move or sizing drag of the frame ends.
    plat::TNotifyEvent OnSized;
    // A press on the band was released.
    plat::TNotifyEvent OnMouseUp;
    // The watermark it stands for (not owned); 0 for none.
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t Value) { FTag = Value; }

    IRangeBoxHost* ParentHost() const { return FParent; }
    bool Visible() const { return FVisible; }
    void Show();
    void Hide();
    int Left() const { return FBounds.Left; }
    int Top() const { return FBounds.Top; }
    int Width() const { return FBounds.Width(); }
    int Height() const { return FBounds.Height(); }
    plat::TRect BoundsRect() const { return FBounds; }
    // Raises OnposChange when the place or size changed.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    // The hit-test code of a point in the frame's own coordinates:
    // HTTRANSPARENT inside the band's hole, outside the frame or when not
    // resizeable; else the edge (the first of top, left, bottom, right that
    // the point lies on within 2 pixels).
    plat::LRESULT HitTest(int X, int Y) const;
    // The proposed rectangle of a sizing by AEdge (HTLEFT ... HTBOTTOM)
    // corrected to the aspect ratio: the left and right edges fix the
    // height, the top and bottom edges the width.
    plat::TRect AspectRect(plat::TRect AProposed, plat::LRESULT AEdge) const;

    // Presses in the parent's device pixels. MouseDown is true when the
    // press landed on the band; the drag that follows is the frame's.
    bool MouseDown(int X, int Y);
    void MouseMove(int X, int Y);
    void MouseUp(int X, int Y);
    bool Dragging() const { return FDragEdge != plat::HTNOWHERE; }

    // The band in red over ATarget, with the frame's top-left at (AOriginX, AOriginY).
    void PaintTo(plat::TBitmap32& ATarget, int AOriginX, int AOriginY) const;

private:
    void Changed();

    IRangeBoxHost* FParent;
    float FAspectratio = 0;
    bool FResizeable = true;
    bool FVisible = false;
    intptr_t FTag = 0;
    plat::TRect FBounds{0, 0, 100, 50};
    // The drag under way: the edge (HTCAPTION for a move), its start.
    plat::LRESULT FDragEdge = plat::HTNOWHERE;
    plat::TPoint FDragStart;
    plat::TRect FDragBounds;
};

} // namespace app
