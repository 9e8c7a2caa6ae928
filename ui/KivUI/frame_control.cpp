// The frame form with a show effect (transfer effect over the frame).
#include "ui/KivUI/frame_control.h"

#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/parent_control.h"

namespace kiv {

using namespace plat;

namespace {

// No Kiv control inside the frame repaints itself while the effect plays.
void ClearNeedPaint(TWinControl* P) {
    for (int i = 0; i < P->ControlCount(); ++i) {
        TControl* c = P->Controls(i);
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(c)) {
            g->OnNeedPaint = nullptr;
        } else if (auto* k = dynamic_cast<TKivUIParentControl*>(c)) {
            k->OnNeedPaint = nullptr;
            // Recursion goes through Kiv parents alone; the children of other windowed controls
            // keep their handlers.
            ClearNeedPaint(k);
        }
    }
}

} // namespace

TKivUIFrameControl::TKivUIFrameControl(TKivFormComponent* Aowner) : TKivUIBaseFrameControl(Aowner) {}

TKivUIFrameControl::~TKivUIFrameControl() {
    // Set before the effecter goes, so an end notice that still arrives finds FrameEffectEnd
    // returning at once.
    FDestroying = true;
    if (FEffecter) {
        // Both handlers capture this frame; they are cut first so that deleting the effecter
        // cannot call back into a frame that is half gone.
        FEffecter->OnEnd = nullptr;
        FEffecter->OnNeedPaint = nullptr;
        delete FEffecter;
        FEffecter = nullptr;
    }
}

void TKivUIFrameControl::GetContentBmp() {
    TKivUIBaseFrameControl::GetContentBmp();
}

void TKivUIFrameControl::DoFrameEffect() {
    if (Effect() == FfeNone || Busy()) return;
    TKivFormComponent* dd = DDForm();
    const bool direct = dd && dd->IsDirectUI();
    TRect r{0, 0, 0, 0};
    if (direct) {
        // An empty place starts nothing; the effect waits for the next paint.
        r = GetDrawRect();
        if (r.IsEmpty()) return;
    }
    // BuildBuffer has to come first: GetContentBmp copies the frame's buffer as the background and
    // paints the children over it.
    BuildBuffer();
    GetContentBmp();
    if (!FEffecter) {
        FEffecter = new TKivTransferEffect(this);
        FEffecter->OnEnd = [this](TObject* S) { FrameEffectEnd(S); };
        FEffecter->OnNeedPaint = [this](TObject* S) { FrameEffectNeedPaint(S); };
        FEffecter->SetStep(4);
        // Later changes of Duration do not reach the component.
        FEffecter->SetDuration(FDuration);
    }
    FEffecter->SetStyle(Effect());
    if (OnInitShowEffect) OnInitShowEffect(this, FEffecter);
    if (direct) {
        ClearNeedPaint(this);
        // Kept for the whole effect, since DrawEffect places the later frames by it.
        FEffectRect = r;
        FEffecter->ExecuteDirectUI(dd, BmpContent(), BmpPrv(), r);
        return;
    }
    // Cleared so that a normal end shows the frame; CloseFrame sets it when the frame is to stay
    // hidden.
    IsClose = false;
    if (BmpPrv()) BmpPrv()->SetDrawMode(dmOpaque);
    BmpContent()->SetDrawMode(dmOpaque);
    TRect pr{0, 0, 0, 0};
    if (Parent()) pr = Parent()->ClientRect();
    FEffecter->Execute(this, BmpContent(), BmpPrv(), pr, false);
}

void TKivUIFrameControl::StopFrameEffect() {
    if (Busy()) FEffecter->Stop();
}

void TKivUIFrameControl::DrawEffect(TBitmap32* DstBmp, TRect, TRect cliprect) {
    if (!DstBmp || DstBmp->Empty()) return;
    control_detail::TClipGuard clip(*DstBmp, IntersectRect(DstBmp->ClipRect(), cliprect));
    if (Busy()) FEffecter->DoDirectPaint(DstBmp, FEffectRect, Alpha());
}

void TKivUIFrameControl::CloseFrame() {
    // The flag goes up before the stop, because FrameEffectEnd reads it to decide whether the
    // window is shown.
    IsClose = true;
    StopFrameEffect();
    Hide();
}

void TKivUIFrameControl::WndProc(TMessage& Message) {
    TKivUIBaseFrameControl::WndProc(Message);
    if (Message.Msg == CM_VISIBLECHANGED && !Visible()) StopFrameEffect();
}

void TKivUIFrameControl::FrameEffectNeedPaint(TObject*) {
    if (Visible() && DDForm()) DDForm()->DoFramePaint(this);
}

void TKivUIFrameControl::FrameEffectEnd(TObject* Sender) {
    if (FDestroying) return;
    TKivFormComponent* dd = DDForm();
    const bool direct = dd && dd->IsDirectUI();
    // The effecter's own style counts here, as an OnInitShowEffect handler may have changed it
    // from Effect().
    const TKivEffect played = FEffecter ? FEffecter->Style() : Effect();
    if (!direct) {
        // The window is shown between Lock and UnLock; the repaint follows once the form is
        // unlocked.
        if (dd) dd->Lock();
        if (!IsClose) SetVisible(true);
        if (dd) {
            dd->UnLock();
            if (played > FfeFade) dd->RePaintForm();
        }
    }
    (void)Sender;
    // An effect plays once per assignment.
    SetEffect(FfeNone);
    // Comes after the reset above: with FfeNone set, DoFrameEffect returns at once, so this
    // repaint cannot start the effect again. A true direct implies that dd is not null.
    if (direct) dd->RePaintForm();
}

} // namespace kiv
