/*
 * Rebuilds the picture beneath a control by having its parent paint into the caller's canvas. Both
 * entry points lay a base layer first when the parent is a form, then hand over to PaintUnder,
 * which sends the parent erase and paint messages and adds graphic children on top. The order
 * matters, since each layer covers the one before it.
 */
#include "ui/KivUI/parent_back.h"

#include "platform/graphics/color.h"
#include "platform/vcl/forms.h"
#include "platform/window/window.h"

namespace kiv {

using namespace plat;

namespace {

// Parent's background and content, then the graphic controls before Stop
// (all of them without Stop) that are visible and overlap Area, with
// Canvas's origin standing for Area's top-left in Parent's client coordinates.
void PaintUnder(TWinControl* Parent, TControl* Stop, TCanvas& Canvas, const TRect& Area) {
    TBitmap32* surface = Canvas.Surface();
    if (!surface) return;
    TPoint origin = Canvas.Origin();
    TRect savedClip = Canvas.Handle()->Clip;
    // Places the parent's client origin on the surface. With the canvas origin at (0,0) and Area
    // starting at (30,20) this is (-30,-20), so the parent's pixel (30,20) lands on (0,0).
    TPoint parentOrigin{origin.X - Area.Left, origin.Y - Area.Top};
    TRect clip = IntersectRect(savedClip, Parent->ClientRect().Offset(parentOrigin.X, parentOrigin.Y));
    clip = IntersectRect(clip, surface->BoundsRect());
    if (clip.IsEmpty()) return;

    TDeviceContext dc{nullptr, surface, parentOrigin, clip};
    PAINTSTRUCT ps;
    ps.hdc = &dc;
    // The clip is in surface coordinates, while the paint rectangle has to be in the parent's
    // client coordinates, hence the shift back.
    ps.rcPaint = clip.Offset(-parentOrigin.X, -parentOrigin.Y);
    // A top-level form leaves erasing to its paint walk: its colour is laid here.
    if (auto* form = dynamic_cast<TCustomForm*>(Parent); form && !form->Parent())
        surface->FillRectS(clip, Color32(form->Color()));
    else
        Parent->Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc));
    // The paint structure travels in LParam, where TKivUIParentControl::WndProc picks up rcPaint
    // as its update rectangle.
    Parent->Perform(WM_PAINT, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(&ps));

    TCanvas target(*surface);
    target.RestoreClip(clip);
    for (int i = 0; i < Parent->ControlCount(); ++i) {
        TControl* sibling = Parent->Controls(i);
        if (sibling == Stop) break;
        if (dynamic_cast<TWinControl*>(sibling) || !sibling->Visible()) continue;
        if (IntersectRect(sibling->BoundsRect(), Area).IsEmpty()) continue;
        sibling->PaintTo(target, parentOrigin.X + sibling->Left(), parentOrigin.Y + sibling->Top());
    }
}

void FillFormColor(TCustomForm* Form, TCanvas& Canvas, const TRect& Area) {
    TBitmap32* surface = Canvas.Surface();
    TRect clip = Canvas.Handle()->Clip;
    TRect r =
        IntersectRect(clip, TRect{0, 0, Area.Width(), Area.Height()}.Offset(Canvas.Origin().X, Canvas.Origin().Y));
    if (!r.IsEmpty()) surface->FillRectS(r, Color32(Form->Color()));
}

} // namespace

void CopyParentBackground(TControl* Control, TCanvas& Canvas) {
    if (!Control || !Control->Parent() || !Canvas.Surface()) return;
    TWinControl* parent = Control->Parent();
    TRect area = Control->BoundsRect();
    if (auto* form = dynamic_cast<TCustomForm*>(parent)) {
        // The form's back buffer stands for the screen under the control.
        HDC wdc = form->HandleAllocated() ? GetDC(form->Handle()) : nullptr;
        if (wdc && wdc->Surface) {
            TBitmap32* dst = Canvas.Surface();
            TRect clip = IntersectRect(Canvas.Handle()->Clip, dst->BoundsRect());
            // The destination may be a buffer the caller goes on using, so its clip rectangle is
            // put back after the draw.
            TRect old = dst->ClipRect();
            dst->SetClipRect(clip);
            TRect src = area.Offset(wdc->Origin.X, wdc->Origin.Y);
            dst->Draw(Canvas.Origin().X, Canvas.Origin().Y, src, *wdc->Surface);
            dst->SetClipRect(old);
        } else {
            FillFormColor(form, Canvas, area);
        }
        // Released after either branch, because a context without a surface was still obtained and
        // must be given back.
        if (wdc) ReleaseDC(form->Handle(), wdc, false);
    }
    PaintUnder(parent, Control, Canvas, area);
}

void CopyParentBackgroundRect(TWinControl* Parent, TCanvas& Canvas, const TRect& Rect) {
    if (!Parent || !Canvas.Surface() || Rect.IsEmpty()) return;
    if (auto* form = dynamic_cast<TCustomForm*>(Parent)) FillFormColor(form, Canvas, Rect);
    PaintUnder(Parent, nullptr, Canvas, Rect);
}

} // namespace kiv
