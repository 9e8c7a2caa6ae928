/*
 * Paints the bar's Kiv children into a bitmap handed in by the caller and replays the form's
 * non-client mouse events on them, translated to each child's own coordinates. DoMouseMove
 * maintains the children's hover flags, and the press, release and double-click handlers pick
 * their target from these flags instead of testing bounds, so a move has to come before a press.
 * DrawContent also installs the repaint callback on each visible Kiv child; a later request from a
 * child arrives in ChildNeedPaint, which refreshes the bar's buffer and asks the form to repaint
 * its caption.
 */
#include "ui/KivUI/std_caption_bar.h"

#include "ui/KivUI/graphic_control.h"

namespace kiv {

using namespace plat;

namespace {

// The children's mouse methods are protected members of the host's control.
struct TMouseAccess : TControl {
    // Naming the member through the derived struct satisfies the protected access check, while the
    // resulting pointer has the base's member type. It can therefore be applied to a plain
    // TControl without casting the object.
    static void Down(TControl* C, TMouseButton B, TShiftState S, int X, int Y) {
        (C->*(&TMouseAccess::MouseDown))(B, S, X, Y);
    }
    static void Up(TControl* C, TMouseButton B, TShiftState S, int X, int Y) {
        (C->*(&TMouseAccess::MouseUp))(B, S, X, Y);
    }
    static void Move(TControl* C, TShiftState S, int X, int Y) { (C->*(&TMouseAccess::MouseMove))(S, X, Y); }
};

// One view over both kinds of Kiv child; anything else is not a Kiv child.
struct TKivChild {
    // At most one of G and P is set. Over, Down and SetOver fall back to P without a check, so
    // callers must test Kiv() first; a null control leaves both null.
    TKivUIGraphicControl* G = nullptr;
    TKivUIParentControl* P = nullptr;
    TControl* C = nullptr;

    explicit TKivChild(TControl* Control) : C(Control) {
        G = dynamic_cast<TKivUIGraphicControl*>(Control);
        if (!G) P = dynamic_cast<TKivUIParentControl*>(Control);
    }
    bool Kiv() const { return G || P; }
    bool Over() const { return G ? G->IsMouseOver() : P->IsMouseOver(); }
    bool Down() const { return G ? G->IsMouseDown() : P->IsMouseDown(); }
    void SetOver(bool V) {
        if (G) {
            G->SetIsMouseOver(V);
            G->UpdateControlCanvas();
        } else {
            P->SetIsMouseOver(V);
            P->UpdateControlCanvas();
        }
    }
};

} // namespace

TKivStdCaptionBar::TKivStdCaptionBar(TComponent* AOwner) : TKivUIParentControl(AOwner) {
    SetBounds(Left(), Top(), 200, 30);
    SetColor(clWindow);
}

void TKivStdCaptionBar::DrawContent(TBitmap32* DstBmp, TRect ARect) {
    if (!DstBmp) return;
    for (int i = 0; i < ControlCount(); ++i) {
        TKivChild k(Controls(i));
        if (!k.Kiv() || !k.C->Visible()) continue;
        // Child bounds are relative to the bar: a child at (5, 3) in a bar drawn at (40, 8) lands
        // at (45, 11) in the frame bitmap.
        const TRect r = k.C->BoundsRect().Offset(ARect.Left, ARect.Top);
        auto repaint = [this](TObject* S) { ChildNeedPaint(S); };
        // The child's own hint is replaced by a no-op because DoMouseMove shows it through the
        // form instead.
        auto noHint = [](TObject*, const std::string&, TPoint) {};
        if (k.G) {
            k.G->SetVirtualDraw(true);
            k.G->SetDDForm(DDForm());
            // Requested before the child is drawn, while DstBmp still holds only what lies beneath
            // it at r. ChildNeedPaint later puts BackBmp() under the child.
            k.G->GetBackBmp(DstBmp, r, true);
            k.G->SetVirtualRect(ARect);
            k.G->DrawDirectControl(DstBmp, r, DstBmp->ClipRect());
            k.G->OnNeedPaint = repaint;
            k.G->OnVirtualHint = noHint;
        } else {
            k.P->SetVirtualDraw(true);
            k.P->SetDDForm(DDForm());
            k.P->GetBackBmp(DstBmp, r, true);
            k.P->SetVirtualRect(ARect);
            k.P->DrawDirectControl(DstBmp, r, DstBmp->ClipRect());
            k.P->OnNeedPaint = repaint;
            k.P->OnVirtualHint = noHint;
        }
    }
}

// The buffer uses the bar's own coordinates, so the child's bounds apply here without the offset
// DrawContent adds. The form is asked for a caption repaint even when the buffer is empty and
// nothing was drawn into it.
void TKivStdCaptionBar::ChildNeedPaint(TObject* Sender) {
    if (GetLocked()) return;
    auto* c = dynamic_cast<TControl*>(Sender);
    TBitmap32* buf = Buffer();
    if (c && buf && !buf->Empty()) {
        const TRect old = buf->ClipRect();
        const TRect clip{Padding().Left(), Padding().Top(), Width() - Padding().Right(), Height() - Padding().Bottom()};
        buf->SetClipRect(clip);
        TKivChild k(c);
        TBitmap32* back = k.G ? k.G->BackBmp() : k.P ? k.P->BackBmp() : nullptr;
        // The backdrop goes first; otherwise a translucent child would be blended over its
        // previous picture.
        if (back) buf->Draw(c->Left(), c->Top(), *back);
        if (k.G) k.G->DrawDirectControl(buf, c->BoundsRect(), clip);
        if (k.P) k.P->DrawDirectControl(buf, c->BoundsRect(), clip);
        buf->SetClipRect(old);
    }
    if (DDForm()) DDForm()->UpdateFormCaption();
}

bool TKivStdCaptionBar::DoMouseMove(TShiftState Shift, int X, int Y) {
    // From window to bar coordinates; the child's offset is taken off later. With the bar at 40
    // and a child at 5, window X 50 becomes 10 and then 5.
    X -= Left();
    Y -= Top();
    bool result = false;
    bool hintShown = false;
    for (int i = 0; i < ControlCount(); ++i) {
        TKivChild k(Controls(i));
        if (!k.Kiv() || !k.C->Visible()) continue;
        TControl* c = k.C;
        bool moved = false;
        if (c->BoundsRect().Contains(X, Y)) {
            if (!k.Over()) {
                k.SetOver(true);
                if (c->ShowHint() && !c->Hint().empty() && DDForm()) {
                    // The hint's anchor is the child's middle, in window coordinates.
                    DDForm()->ActiveCaptionHint({Left() + c->Left() + c->Width() / 2, Top() + c->Height()}, c->Hint());
                    hintShown = true;
                }
            }
            // Set on each move inside a child, not just on entering it.
            result = true;
            TMouseAccess::Move(c, Shift, X - c->Left(), Y - c->Top());
            moved = true;
        } else if (k.Over()) {
            // When the pointer goes straight from one child to another that comes earlier in the
            // list, the new hint is already up and must not be hidden by the old child's exit.
            if (!hintShown && DDForm()) DDForm()->HideCaptionHint();
            k.SetOver(false);
            result = true;
        }
        // A pressed child keeps receiving moves after the pointer has left it, with coordinates
        // that may be negative or beyond its size. These moves alone do not make the result true.
        if (!moved && !c->BoundsRect().Contains(X, Y) && k.Down())
            TMouseAccess::Move(c, Shift, X - c->Left(), Y - c->Top());
    }
    return result;
}

void TKivStdCaptionBar::DoMouseLeave() {
    for (int i = 0; i < ControlCount(); ++i) {
        TKivChild k(Controls(i));
        if (!k.Kiv() || !k.C->Visible() || !k.Over()) continue;
        if (DDForm()) DDForm()->HideCaptionHint();
        k.SetOver(false);
    }
}

bool TKivStdCaptionBar::DoMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    X -= Left();
    Y -= Top();
    for (int i = 0; i < ControlCount(); ++i) {
        TKivChild k(Controls(i));
        // The hover flag decides, not the coordinates; without a preceding DoMouseMove no child
        // gets the press.
        if (!k.Kiv() || !k.C->Visible() || !k.Over()) continue;
        TMouseAccess::Down(k.C, Button, Shift, X - k.C->Left(), Y - k.C->Top());
        return true;
    }
    return false;
}

bool TKivStdCaptionBar::DoMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    X -= Left();
    Y -= Top();
    for (int i = 0; i < ControlCount(); ++i) {
        TKivChild k(Controls(i));
        // A child still pressed gets the release even after the pointer has left it, so it can end
        // its pressed state.
        if (!k.Kiv() || !k.C->Visible() || !(k.Down() || k.Over())) continue;
        TMouseAccess::Up(k.C, Button, Shift, X - k.C->Left(), Y - k.C->Top());
        return true;
    }
    return false;
}

bool TKivStdCaptionBar::DoDoubleClickMsg(TPoint Pt) {
    const int x = Pt.X - Left(), y = Pt.Y - Top();
    for (int i = 0; i < ControlCount(); ++i) {
        TKivChild k(Controls(i));
        if (!k.Kiv() || !k.C->Visible() || !(k.Down() || k.Over())) continue;
        // The position is packed in the child's own coordinates, as a client-area double-click
        // message carries it.
        k.C->Perform(WM_LBUTTONDBLCLK, 0, MAKELPARAM(x - k.C->Left(), y - k.C->Top()));
        return true;
    }
    return false;
}

} // namespace kiv
