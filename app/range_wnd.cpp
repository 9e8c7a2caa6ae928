/*
 * Keeps the frame's rectangle and turns a press, its moves and its release into a new one.
 * MouseDown asks HitTest for the edge and stores it with the starting point and bounds; MouseMove
 * works out a rectangle from that start, passes it through AspectRect and hands it to SetBounds. A
 * real change goes on to Changed, which tells the host before OnposChange. FDragEdge doubles as
 * the drag flag.
 */
#include "app/range_wnd.h"

#include <algorithm>
#include <cmath>

namespace app {

using namespace plat;

namespace {

// The band must stay a band: no side shorter than both bands and a pixel.
constexpr int kMinSide = 2 * TfrmRangeBox::kBand + 1;

int RoundHalfAway(double X) {
    return static_cast<int>(std::lround(X));
}

} // namespace

TfrmRangeBox::TfrmRangeBox(IRangeBoxHost* AParent) : FParent(AParent) {}

void TfrmRangeBox::Show() {
    if (FVisible) return;
    FVisible = true;
    Changed();
}

void TfrmRangeBox::Hide() {
    if (!FVisible) return;
    // A drag ends with the frame.
    FDragEdge = HTNOWHERE;
    FVisible = false;
    // The host must repaint, but OnposChange stays silent because the place and size are
    // unchanged.
    if (FParent) FParent->RangeBoxChanged(this);
}

void TfrmRangeBox::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    const TRect r = Bounds(ALeft, ATop, AWidth, AHeight);
    if (r == FBounds) return;
    FBounds = r;
    Changed();
}

void TfrmRangeBox::Changed() {
    if (FParent) FParent->RangeBoxChanged(this);
    if (OnposChange) OnposChange(this);
}

LRESULT TfrmRangeBox::HitTest(int X, int Y) const {
    const int w = Width(), h = Height();
    if (!FResizeable || X < 0 || Y < 0 || X >= w || Y >= h) return HTTRANSPARENT;
    // The hole belongs to whatever lies below.
    if (X >= kBand && X < w - kBand && Y >= kBand && Y < h - kBand) return HTTRANSPARENT;
    // Top is tested first, so it wins the upper corners: in a 100 by 50 frame (1, 2) gives HTTOP
    // and (1, 3) HTLEFT.
    if (Y <= kBand) return HTTOP;
    if (X <= kBand) return HTLEFT;
    if (Y >= h - kBand) return HTBOTTOM;
    if (X >= w - kBand) return HTRIGHT;
    return HTCAPTION;
}

TRect TfrmRangeBox::AspectRect(TRect AProposed, LRESULT AEdge) const {
    if (FAspectratio == 0) return AProposed;
    // At ratio 2, a frame dragged to width 100 by a side edge gets height 50, with its top staying
    // put.
    if (AEdge == HTLEFT || AEdge == HTRIGHT)
        AProposed.Bottom = AProposed.Top + RoundHalfAway((AProposed.Right - AProposed.Left) / FAspectratio);
    else if (AEdge == HTTOP || AEdge == HTBOTTOM)
        AProposed.Right = AProposed.Left + RoundHalfAway((AProposed.Bottom - AProposed.Top) * FAspectratio);
    return AProposed;
}

bool TfrmRangeBox::MouseDown(int X, int Y) {
    if (!FVisible) return false;
    const LRESULT hit = HitTest(X - Left(), Y - Top());
    if (hit == HTTRANSPARENT || hit == HTNOWHERE) return false;
    FDragEdge = hit;
    FDragStart = {X, Y};
    FDragBounds = FBounds;
    return true;
}

void TfrmRangeBox::MouseMove(int X, int Y) {
    if (!Dragging()) return;
    const int dx = X - FDragStart.X, dy = Y - FDragStart.Y;
    // Starting from the bounds at the press keeps rounding and clamping from adding up over many
    // moves.
    TRect r = FDragBounds;
    switch (FDragEdge) {
    case HTCAPTION: r = r.Offset(dx, dy); break;
    // The dragged side stops kMinSide (5) pixels before the opposite one: with Right at 100, Left
    // gets no further than 95.
    case HTLEFT: r.Left = std::min(r.Left + dx, r.Right - kMinSide); break;
    case HTRIGHT: r.Right = std::max(r.Right + dx, r.Left + kMinSide); break;
    case HTTOP: r.Top = std::min(r.Top + dy, r.Bottom - kMinSide); break;
    case HTBOTTOM: r.Bottom = std::max(r.Bottom + dy, r.Top + kMinSide); break;
    default: return;
    }
    r = AspectRect(r, FDragEdge);
    // A very wide or tall ratio may squeeze the other side.
    r.Right = std::max(r.Right, r.Left + kMinSide);
    r.Bottom = std::max(r.Bottom, r.Top + kMinSide);
    SetBounds(r.Left, r.Top, r.Width(), r.Height());
}

void TfrmRangeBox::MouseUp(int X, int Y) {
    if (!Dragging()) return;
    // Applies the release point while the drag still counts; once the edge is cleared, MouseMove
    // would ignore it.
    MouseMove(X, Y);
    FDragEdge = HTNOWHERE;
    if (OnMouseUp) OnMouseUp(this);
    if (OnSized) OnSized(this);
}

void TfrmRangeBox::PaintTo(TBitmap32& ATarget, int AOriginX, int AOriginY) const {
    if (!FVisible) return;
    const TRect r = Bounds(AOriginX, AOriginY, Width(), Height());
    const TColor32 red = 0xFFFF0000;
    ATarget.FillRectS({r.Left, r.Top, r.Right, r.Top + kBand}, red);
    ATarget.FillRectS({r.Left, r.Bottom - kBand, r.Right, r.Bottom}, red);
    ATarget.FillRectS({r.Left, r.Top, r.Left + kBand, r.Bottom}, red);
    ATarget.FillRectS({r.Right - kBand, r.Top, r.Right, r.Bottom}, red);
}

} // namespace app
