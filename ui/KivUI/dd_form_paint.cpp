// DD form decorator: composing the picture (frame, caption, children) in the
// form bitmap and presenting it or a dirty part of it.
#include <algorithm>
#include <cstdio>

#include "platform/graphics/blur.h"
#include "platform/graphics/color.h"
#include "platform/rtl/sysutils.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/dd_form_render.h"
#include "ui/KivUI/frame_control.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;
using control_detail::ControlWorkRect;
using control_detail::TClipGuard;

namespace {

// The function-local static is built on first use, so logging doesn't depend on the initialization
// order of other globals.
std::function<void(const std::string&)>& DebugLog() {
    static std::function<void(const std::string&)> log = [](const std::string& S) {
        std::fprintf(stderr, "%s\n", S.c_str());
    };
    return log;
}

int Rnd(double V) {
    return static_cast<int>(plat::Round(V));
}

// Holds the paint lock for a scope; the count never goes below 0.
class TLockScope {
public:
    // Used around drawing code, because controls may ask for a repaint while they are being drawn.
    // The destructor also releases the lock when drawing throws.
    explicit TLockScope(TKivFormComponent& F) : FForm(F) { F.Lock(); }
    ~TLockScope() { FForm.UnLock(); }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

private:
    TKivFormComponent& FForm;
};

// Tests the ancestors, not the control itself. A hidden window without a parent doesn't count, so
// controls on a form that hasn't been shown yet can still be painted into its bitmap.
bool AllParentsVisible(TControl* C) {
    for (TWinControl* p = C->Parent(); p; p = p->Parent())
        if (!p->Visible() && p->Parent()) return false;
    return true;
}

} // namespace

// Replaces the default output to stderr. The function must have a target, since the callers invoke
// it without testing it.
void SetKivDDFormDebugLog(std::function<void(const std::string&)> Log) {
    DebugLog() = std::move(Log);
}

// ---- rectangles ----

TRect TKivDDForm::CalcCaptionRect() {
    // A left edge of -1 means "no rectangle". The logo and title calculations use the same mark,
    // and the drawing code tests for Left < 0.
    if (!FParentForm || !FCaptionSet->Visible()) return {-1, -1, -1, -1};
    const TRect s = Shadow();
    TRect r{s.Left, s.Top, FParentForm->Width() - s.Right, s.Top + FCaptionSet->Height()};
    if (Expanded()) {
        const TKivUIPadding& e = *FFormExpand;
        // The bottom moves by the top padding, not the bottom one, so the band shifts down and
        // keeps its height. With a top padding of 5, a band from 10 to 40 becomes 15 to 45.
        r = {r.Left + e.Left(), r.Top + e.Top(), r.Right - e.Right(), r.Bottom + e.Top()};
    }
    return r;
}

// Needs FCaptionRect to be current. With a caption left of 10, an OffSetX of 5, a picture 20 wide
// and a factor of 1.5, the logo runs from 15 to 45.
TRect TKivDDForm::CalcLogoRect() {
    const TKivSkinOrder li = FSkinSet->Get(TKivFormSkinSet::Logo);
    if (!FCaptionSet->Visible() || !FSkinManager || !FSkinManager->ValidSkinIndex(li)) return {-1, -1, -1, -1};
    TKivSkinItem& item = FSkinManager->Skins(li);
    const int l = FCaptionRect.Left + FLogoSet->OffSetX(), t = FCaptionRect.Top + FLogoSet->OffSetY();
    return {l, t, l + Rnd(item.DefWidth() * FDFactor), t + Rnd(item.DefHeight() * FDFactor)};
}

// Depends on FLogoRect and on the size of FFormBmp, so RePaintForm calls it after CalcLogoRect and
// PaintFormFrame. The title starts after the logo if there is one, otherwise at the caption's left
// edge.
TRect TKivDDForm::CalcTitleRect() {
    if (!FCaptionSet->Visible()) return {-1, -1, -1, -1};
    const bool logo = FLogoRect.Left >= 0;
    const int x0 = (logo ? FLogoRect.Right : FCaptionRect.Left) + FCaptionSet->OffSetX();
    const int band = logo ? FLogoRect.Height() : FCaptionSet->Height();
    const TKivSkinOrder ci = FSkinSet->Get(TKivFormSkinSet::Caption);
    if (FSkinManager && FSkinManager->ValidSkinIndex(ci)) {
        TKivSkinItem& item = FSkinManager->Skins(ci);
        int w = static_cast<int>(item.DefWidth()), h = static_cast<int>(item.DefHeight());
        if (FDFactor > 1) w = Rnd(w * FDFactor), h = Rnd(h * FDFactor);
        // Centres the title in the logo's height, or in the caption's when there is no logo. A
        // band of 40 and a picture of 16 put it 12 pixels down, plus the offset.
        const int top = FCaptionRect.Top + FCaptionSet->OffSetY() + (band - h) / 2;
        return {x0, top, std::min(x0 + w, FFormBmp->Width() - Shadow().Right), top + h};
    }
    if (FCaption.empty()) return {-1, -1, -1, -1};
    // The bitmap must carry the caption font before measuring, or the extent would belong to
    // whatever font was used last.
    FFormBmp->Font().Assign(FCaptionSet->Font());
    const TSize ext = GetTextExtent32(*FFormBmp, FCaption);
    const int top = FCaptionRect.Top + FCaptionSet->OffSetY() + (band - ext.cy) / 2;
    return {x0, top, std::min(x0 + ext.cx, FCaptionRect.Right), top + ext.cy};
}

// ---- the frame ----

void TKivDDForm::FillBack(TColor C, bool Caption) {
    const bool square = FRoundValue == 0 || FormState() == kfsMaximized;
    const TColor32 c32 = Color32(C);
    if (Caption) {
        if (square)
            FFormBmp->FillRectS(FCaptionRect, c32);
        else
            DrawCornerRoundRect32(*FFormBmp, FCaptionRect, 1, RoundValue(), C, true, 255, 1.0);
        return;
    }
    if (square) {
        FFormBmp->FillRectS(FWorkRect, c32);
    } else {
        TRect r = FWorkRect;
        // With rounded corners the background starts below the caption, which FillBack draws as a
        // separate shape. Without a caption, FCaptionRect.Bottom is -1 and the whole work
        // rectangle is used.
        if (FCaptionRect.Bottom > r.Top) r.Top = FCaptionRect.Bottom;
        DrawCornerRoundRect32(*FFormBmp, r, 3, RoundValue(), C, true, 255, 1.0);
    }
}

// Returns false when there is no valid Back skin, which tells PaintFormFrame to fall back to plain
// colours.
bool TKivDDForm::DrawBackSkin() {
    const TKivSkinOrder bi = FSkinSet->Get(TKivFormSkinSet::Back);
    if (!FSkinManager || !FSkinManager->ValidSkinIndex(bi)) return false;
    TKivSkinItem& item = FSkinManager->Skins(bi);
    item.SetAlpha(255);
    DrawSkinPart32(*FFormBmp, item.Bmp(), item.DPISplit(), FWorkRect, item.GetDPIRect(),
                   FormState() == kfsMaximized ? 0 : RoundValue());
    return true;
}

// Rebuilds the form bitmap from nothing: shadow or form skin, background, caption band, then the
// client frame. The children's saved backgrounds are stale after this, so it sets
// FNeedGetBackBuffer and PaintChildren collects them again.
void TKivDDForm::PaintFormFrame() {
    if (!FParentForm || FParentForm->Width() < 1 || !Ready()) return;
    FNeedGetBackBuffer = true;
    TBitmap32& bmp = *FFormBmp;
    bmp.Delete();
    bmp.SetSize(FParentForm->Width(), FParentForm->Height());
    bmp.Clear(0);
    const TRect s = Shadow();
    const int W = bmp.Width(), H = bmp.Height();
    FWorkRect = bmp.BoundsRect();
    if (s.Left || s.Top || s.Right || s.Bottom) FWorkRect = {s.Left, s.Top, W - s.Right, H - s.Bottom};
    if (Expanded()) {
        const TKivUIPadding& e = *FFormExpand;
        FWorkRect = {FWorkRect.Left + e.Left(), FWorkRect.Top + e.Top(), FWorkRect.Right - e.Right(),
                     FWorkRect.Bottom - e.Bottom()};
    }
    // Restores a clip that leaves out the shadow on leaving the method, after all the steps here
    // have drawn without a clip. It is a destructor so that exceptions thrown by the paint
    // handlers are covered too.
    struct TClipAtEnd {
        TBitmap32& B;
        TRect R;
        ~TClipAtEnd() { B.SetClipRect(R); }
    } clipAtEnd{bmp, {s.Left, s.Top, W - s.Right, H - s.Bottom}};
    bmp.ResetClipRect();
    if (OnBeforFormPaint) OnBeforFormPaint(this, &bmp);
    int c = 0;
    TKivColorManager* cm = FColorManager;
    const bool maxed = FormState() == kfsMaximized;
    const TKivSkinOrder fi = FSkinSet->Get(TKivFormSkinSet::Form);
    // The colour comes from the default, then the colour manager, then the handler, which has the
    // last word. An open menu keeps the caption in its active colour even though the form itself
    // has lost activation.
    auto captionColor = [&](TColor Def) {
        TColor col = Def;
        if (cm) col = (FIsActive || FMenuHandle) ? cm->Caption()->Active() : cm->Caption()->Normal();
        if (OnCaptionGetColor) OnCaptionGetColor(this, col);
        return col;
    };
    if (FSkinManager && FSkinManager->ValidSkinIndex(fi)) {
        TKivSkinItem& item = FSkinManager->Skins(fi);
        item.SetAlpha(255);
        bool drawn = false;
        // A handler for the background replaces both the Back skin and the colour fill, and also
        // suppresses the plain caption band below.
        if (OnDrawBack) {
            OnDrawBack(this, &bmp, FWorkRect);
            drawn = true;
        } else if (DrawBackSkin()) {
            drawn = true;
        } else {
            TColor col = FParentForm->Color();
            if (cm) col = cm->Form()->Main();
            if (OnFormGetColor) OnFormGetColor(this, col);
            if (col != clNone) FillBack(col, false);
        }
        if (!drawn && FCaptionSet->Visible()) {
            const TColor col = captionColor(clInactiveCaption);
            if (col != clNone) FillBack(col, true);
        }
        const TRect split = item.DPISplit();
        const TRect src = item.GetDPIRect();
        // An empty or inverted centre can't be cut into nine parts, so the picture is stretched as
        // a whole.
        if (split.Left >= split.Right || split.Top >= split.Bottom) {
            bmp.Draw(bmp.BoundsRect(), src, item.Bmp());
        } else if (FDFactor > 1 && !item.MultiDPI()) {
            // The skin has no picture of its own for this DPI, so its border and slices are scaled
            // by the factor. The shadow border is left out on a maximized form.
            if ((s.Left || s.Top || s.Right || s.Bottom) && !maxed)
                DrawScaledNineBorderPart32(bmp, item.Bmp(), item.DPIShadow(), src, FDFactor);
            DrawScaledNineSliceInset32(bmp, item.Bmp(), split, item.DPIShadow(), src, FDFactor);
        } else {
            DrawSkinNineSlice(bmp, item.Bmp(), split, bmp.BoundsRect(), src);
        }
    } else {
        if ((s.Left || s.Top || s.Right || s.Bottom) && !maxed) {
            // Half the corner radius, rounded down: 9 gives 4. It stays 0 with a form skin, on a
            // maximized form or without a shadow, and is used further down to inset the area that
            // FAlpha fades.
            c = static_cast<int>(RoundValue() / 2);
            TRect target = bmp.BoundsRect();
            if (Expanded()) {
                const TKivUIPadding& e = *FFormExpand;
                // Expansion padding pulls the shadow in together with the work rectangle, so that
                // it still surrounds the visible form.
                target = {e.Left(), e.Top(), W - e.Right(), H - e.Bottom()};
            }
            TBitmap32& sh = FShadowSet->ShadowBmp();
            if (!sh.Empty()) DrawScaledNineBorderAt32(bmp, sh, FShadowSet->GetNineRect(), sh.BoundsRect(), target, 1.0);
        }
        if (OnDrawBack) {
            OnDrawBack(this, &bmp, FWorkRect);
        } else if (!DrawBackSkin()) {
            TColor col = 0xFFFFFF;
            if (cm) col = cm->Form()->Main();
            if (OnFormGetColor) OnFormGetColor(this, col);
            if (col != clNone) FillBack(col, false);
            // The border is drawn before the caption band, so the band covers it where the two
            // overlap. A colour of clNone skips the border.
            TColor bc = clNone;
            if (cm)
                bc = !FParentForm->Enabled() ? cm->Border()->Disable()
                     : FIsActive             ? cm->Border()->Active()
                                             : cm->Border()->Normal();
            if (OnBorderGetColor) OnBorderGetColor(this, bc);
            if (bc != clNone) DrawRectBorders32(bmp, FWorkRect, *FBorder, bc);
            if (FCaptionSet->Visible()) {
                const TColor cc = captionColor(0xFFFFFF);
                if (cc != clNone) FillBack(cc, true);
            }
        }
    }
    if (OnAfterFormPaint) OnAfterFormPaint(this, &bmp);
    // Everything drawn up to here uses straight alpha. FAlpha is applied afterwards and only
    // inside the shadow, so a translucent form keeps its full shadow.
    PremultiplyAlpha32(bmp);
    if (FAlpha != 255) ScaleAlpha32(bmp, {s.Left + c, s.Top + c, W - s.Right - c, H - s.Bottom - c}, FAlpha);
    if (FFrame) {
        TRect r = FFrame->BoundsRect();
        TBitmap32* mask = FFrame->ImgMask();
        // The frame is drawn after the fade above and is therefore not affected by FAlpha; its
        // plain fill uses the frame's own alpha. A mask picture replaces that fill.
        if (!mask || mask->Empty()) {
            if (FFrame->Color() != clNone) FillFrameRectAlpha(bmp, r, FFrame->Color(), true, FFrame->Alpha(), 1.0);
        } else {
            TKivUIRect& p = FFrame->MaskPadding();
            // Mask padding is stored unscaled and only ever scaled up: 4 becomes 6 at a factor of
            // 1.5.
            auto sc = [this](int v) { return FDFactor > 1 ? Rnd(v * FDFactor) : v; };
            r = {r.Left + sc(p.Left()), r.Top + sc(p.Top()), r.Right - sc(p.Right()), r.Bottom - sc(p.Bottom())};
            bmp.Draw(r, mask->BoundsRect(), *mask);
        }
        if (FFrame->OnAfterDraw) FFrame->OnAfterDraw(this, &bmp, r);
    }
}

void TKivDDForm::DrawLogo() {
    const TKivSkinOrder li = FSkinSet->Get(TKivFormSkinSet::Logo);
    if (!FCaptionSet->Visible() || FLogoRect.Left < 0 || !FSkinManager || !FSkinManager->ValidSkinIndex(li)) return;
    TKivSkinItem& item = FSkinManager->Skins(li);
    // The logo and the title are drawn after PaintFormFrame has applied FAlpha, so their skin
    // items have to carry it themselves.
    item.SetAlpha(FAlpha);
    FFormBmp->Draw(FLogoRect, item.GetDPIRect(), item.Bmp());
}

void TKivDDForm::DrawTitle() {
    if (!FCaptionSet->Visible() || FTitleRect.Left < 0) return;
    const TKivSkinOrder ci = FSkinSet->Get(TKivFormSkinSet::Caption);
    if (FSkinManager && FSkinManager->ValidSkinIndex(ci)) {
        TKivSkinItem& item = FSkinManager->Skins(ci);
        item.SetAlpha(FAlpha);
        FFormBmp->Draw(FTitleRect, item.GetDPIRect(), item.Bmp());
        return;
    }
    if (FCaption.empty()) return;
    TFont& font = FFormBmp->Font();
    font.Assign(FCaptionSet->Font());
    if (FColorManager)
        font.SetColor(FIsActive ? FColorManager->Font()->Caption()->Active()
                                : FColorManager->Font()->Caption()->Normal());
    // The handler is called last, so it can override the font and the colour that were just set.
    if (OnCaptionFontSelect) OnCaptionFontSelect(this, &font);
    DrawTextToBmp32(*FFormBmp, &font, FTitleRect, FCaption, 0x8000);
}

// ---- full repaint ----

void TKivDDForm::RePaintForm() {
    // Nothing is queued while the form is locked or iconic: the request is dropped, and whoever
    // releases the lock has to call again, as CloseMaskForm does.
    if (!FParentForm || !Ready() || Iconic() || FWinLock >= 1) return;
    FCaptionRect = CalcCaptionRect();
    // The buttons must be in place before PaintChildren draws them. The steps below depend on each
    // other as well: the logo position needs the caption, and the title needs both the logo and
    // the resized bitmap.
    LayoutCaptionBtns();
    if (FShowStyle == FfsNone) LayoutWorkFrame();
    FLogoRect = CalcLogoRect();
    PaintFormFrame();
    FTitleRect = CalcTitleRect();
    DrawLogo();
    DrawTitle();
    FHaveEffectCtrl = false;
    {
        TLockScope lock(*this);
        PaintChildren();
    }
    // When a child has started an effect, this full refresh is skipped; EffectPaint and
    // DoFramePaint present the areas they draw.
    if (!FHaveEffectCtrl) RefreshDirectForm();
}

void TKivDDForm::PaintChildren() {
    if (!Ready() || !FParentForm || FFormBmp->Empty()) return;
    // Keeps children from painting over the shadow; the guard works for this scope only.
    TClipGuard clip(*FFormBmp, InnerRect());
    for (int i = 0; i < FParentForm->ControlCount(); ++i)
        PaintChild(FParentForm->Controls(i), true);
    // All backgrounds have been collected by now. Leaving the flag set would make a later
    // PaintChild save a background that already contains the control's own picture.
    FNeedGetBackBuffer = false;
}

// Cuts R down to what the control's parent lets through. Containers that keep a current clip
// supply it directly; for other windows the method calls itself on the parent, up to the form.
TRect TKivDDForm::ClipToParents(TControl* Control, TRect R, bool WithPadding) {
    TWinControl* p = Control->Parent();
    if (!p) return R;
    TRect clip;
    if (p == FParentForm) {
        clip = {0, 0, FParentForm->Width(), FParentForm->Height()};
    } else if (auto* sp = dynamic_cast<TKivUIScrollParentControl*>(p)) {
        clip = sp->GetScrollCurClip();
    } else if (auto* kp = dynamic_cast<TKivUIParentControl*>(p)) {
        clip = kp->CurClip();
        // A parent whose background was never collected has no clip yet.
        if (clip.Left < 0 || clip.IsEmpty()) clip = ClipToParents(kp, kp->WorkRect());
    } else if (auto* cf = dynamic_cast<TKivDDClientFrame*>(p)) {
        clip = cf->BoundsRect();
    } else if (auto* fc = dynamic_cast<TKivUIBaseFrameControl*>(p)) {
        clip = fc->WorkRect();
    } else {
        clip = ClipToParents(p, ControlWorkRect(p));
    }
    if (WithPadding) {
        const TPadding& pad = p->Padding();
        clip = {clip.Left + pad.Left(), clip.Top + pad.Top(), clip.Right - pad.Right(), clip.Bottom - pad.Bottom()};
    }
    R = IntersectRect(R, clip);
    if (auto* rp = dynamic_cast<TKivUIRollParentControl*>(p)) {
        // A roll parent can cover its top part for a given child, so the visible part of R starts
        // below that strip. If the strip ends at 50, an R from 30 to 90 becomes 50 to 90.
        const TRect roll = rp->GetRollCurClip(Control);
        if (!roll.IsEmpty() && R.Top < roll.Bottom) R.Top = roll.Bottom;
    }
    return R;
}

// Paints one control and then what it contains. With Draw false nothing is painted or saved for
// graphic and parent controls, but their handlers are still connected, so they can ask for a
// repaint later.
void TKivDDForm::PaintChild(TControl* Control, bool Draw) {
    TBitmap32& bmp = *FFormBmp;
    if (auto* fc = dynamic_cast<TKivUIBaseFrameControl*>(Control)) {
        if (!fc->Visible()) return;
        if (fc->OnBeforeDraw) fc->OnBeforeDraw(fc, &bmp);
        if (fc->Effect() != FfeNone) {
            // During the first show with a show style the effect isn't started, and the control is
            // left unpainted here.
            if (!FFirstHaveShowStyle) {
                FHaveEffectCtrl = true;
                fc->DoFrameEffect();
            }
        } else {
            const bool can = fc->CanDraw();
            for (int i = 0; i < fc->ControlCount(); ++i)
                PaintChild(fc->Controls(i), can);
        }
        if (fc->OnAfterDraw) fc->OnAfterDraw(fc, &bmp);
        return;
    }
    if (auto* g = dynamic_cast<TKivUIGraphicControl*>(Control)) {
        g->OnNeedPaint = [this](TObject* S) { ChildNeedPaint(S); };
        const TRect r = g->WorkRect();
        const TRect c = ClipToParents(g, r);
        // The background has to be saved before the control draws itself, because ChildNeedPaint
        // puts it back to erase the old picture.
        if (FNeedGetBackBuffer && Draw) g->GetBackBmp(&bmp, c, true);
        if (Draw && g->Visible()) g->DrawDirectControl(&bmp, r, c);
        return;
    }
    if (auto* p = dynamic_cast<TKivUIParentControl*>(Control)) {
        const TRect r = p->WorkRect();
        const TRect c = ClipToParents(p, r);
        if (FNeedGetBackBuffer && Draw) p->GetBackBmp(&bmp, c, true);
        if (p->Effect() != FfeNone) {
            p->OnEffectPaint = [this](TObject* S) { EffectPaint(S); };
            if (!FFirstHaveShowStyle) {
                FHaveEffectCtrl = true;
                p->ShowEffect();
            }
            // A parent with an effect draws through EffectPaint, so neither it nor its children
            // are painted here.
            return;
        }
        // The handler is removed while scrolling is updated and the control draws, so that a
        // change made there doesn't come back in as a repaint. It is connected again before the
        // children are visited.
        p->OnNeedPaint = nullptr;
        if (auto* sp = dynamic_cast<TKivUIScrollParentControl*>(p)) sp->DoUpdateScroll();
        if (Draw && p->Visible() && p->GetAlpha() != 0) p->DrawDirectControl(&bmp, r, c);
        p->OnNeedPaint = [this](TObject* S) { ChildNeedPaint(S); };
        p->OnEffectPaint = [this](TObject* S) { EffectPaint(S); };
        for (int i = 0; i < p->ControlCount(); ++i)
            PaintChild(p->Controls(i), Draw && p->Visible());
        if (Draw && p->Visible()) PaintDockClients(p);
        return;
    }
    if (auto* f = dynamic_cast<TKivDDFrame*>(Control)) {
        if (!f->Visible()) return;
        for (int i = 0; i < f->ControlCount(); ++i)
            PaintChild(f->Controls(i), true);
    }
}

// Finds the decorator among the form's components. Only the first one counts, and the result is
// null when it isn't docked.
TBitmap32* TKivDDForm::FindDockedFormBmp(TCustomForm* Form) {
    if (!Form) return nullptr;
    for (int i = 0; i < Form->ComponentCount(); ++i)
        if (auto* dd = dynamic_cast<TKivDDForm*>(Form->Components(i))) return dd->Docked() ? dd->FormBmp() : nullptr;
    return nullptr;
}

// Forms docked into a site are painted as their decorator's picture at the
// site's work rectangle.
void TKivDDForm::PaintDockClients(TWinControl* Site) {
    if (Site->DockClientCount() == 0) return;
    auto* kp = dynamic_cast<TKivUIParentControl*>(Site);
    const TRect r = kp ? kp->WorkRect() : ControlWorkRect(Site);
    // The new clip is intersected with the current one, so a nested site can't paint outside the
    // area already allowed.
    TClipGuard clip(*FFormBmp, IntersectRect(FFormBmp->ClipRect(), ClipToParents(Site, r)));
    for (int i = 0; i < Site->DockClientCount(); ++i) {
        TCustomForm* d = Site->DockClients(i);
        if (!d->Visible()) continue;
        TBitmap32* b = FindDockedFormBmp(d);
        if (!b) continue;
        // The site was resized since (the host sizes its docked forms).
        if (b->Width() != d->Width() || b->Height() != d->Height())
            for (int k = 0; k < d->ComponentCount(); ++k)
                if (auto* dd = dynamic_cast<TKivDDForm*>(d->Components(k))) {
                    // Repainting reuses the decorator's bitmap object and only changes its size,
                    // so b can still be drawn below. That repaint may also be refused, in which
                    // case the old picture is drawn.
                    dd->RePaintForm();
                    break;
                }
        if (!b->Empty()) FFormBmp->Draw(r.Left, r.Top, *b);
    }
}

void TKivDDForm::EffectPaint(TObject* Sender) {
    // An effect step is dropped while the form is locked, iconic or running its own animation.
    if (Iconic() || FWinLock > 0 || Animating() || FFormBmp->Empty()) return;
    auto* p = dynamic_cast<TKivUIParentControl*>(Sender);
    if (!p || !AllParentsVisible(p)) return;
    TRect r{0, 0, 0, 0};
    {
        TLockScope lock(*this);
        if (p->DDForm() && p->Visible()) {
            r = p->EffectRect();
            uint8_t a = p->GetAlpha();
            // An alpha of 0 is drawn as opaque here, whereas PaintChild skips the drawing of such
            // a control.
            if (a == 0) a = 255;
            p->DrawEffectDirectControl(FFormBmp.get(), r, r, a);
        }
    }
    // Must stay outside the lock scope: AskFormUpdateRect returns at once while FWinLock is above
    // 0, and the step would never reach the screen.
    AskFormUpdateRect(r);
}

void TKivDDForm::DoFramePaint(TKivUIBaseFrameControl* AFrame) {
    auto* f = dynamic_cast<TKivUIFrameControl*>(AFrame);
    if (!f || Iconic() || FWinLock > 0 || !f->Visible() || FFormBmp->Empty()) return;
    const TRect r = f->EffectRect();
    {
        TLockScope lock(*this);
        TClipGuard clip(*FFormBmp, r);
        f->DrawEffect(FFormBmp.get(), r, r);
    }
    AskFormUpdateRect(r);
}

// Redraws one control after it has asked for it: puts back its saved background, draws it, then
// its children and whatever lies above it, and presents only the area touched. If the control
// moved, that area covers the old and the new place.
void TKivDDForm::ChildNeedPaint(TObject* Sender) {
    if (!Ready() || Iconic() || FWinLock > 0 || FFormBmp->Empty() || Animating()) return;
    auto* ctrl = dynamic_cast<TControl*>(Sender);
    if (!ctrl || !AllParentsVisible(ctrl)) return;
    TRect D{0, 0, 0, 0};
    {
        TLockScope lock(*this);
        TClipGuard clip(*FFormBmp, InnerRect());
        TRect E{0, 0, 0, 0};
        auto handle = [&](auto* c, bool ParentVisible) {
            const TRect Old = c->CurRect(), New = c->WorkRect();
            if (!(New == Old)) {
                D = ClipToParents(c, Old);
                // The saved background fits only if the old place clips to the same rectangle as
                // when it was taken. If not, it isn't put back, because it would show a different
                // part of the form.
                if (D == c->CurClip()) {
                    if (c->BackBmp() && !D.IsEmpty()) {
                        E = D;
                        // Erases the control at its old place before the new background is
                        // collected. In the other order, overlapping positions would save part of
                        // the control's own old picture as background.
                        FFormBmp->Draw(D.Left, D.Top, *c->BackBmp());
                    }
                    D = ClipToParents(c, New);
                    c->GetBackBmp(FFormBmp.get(), D, true);
                } else {
                    D = ClipToParents(c, New);
                    c->GetBackBmp(FFormBmp.get(), D, false);
                }
            } else if (c->OnNeedPaint && ParentVisible) {
                D = ClipToParents(c, New);
                if (c->BackBmp() && !D.IsEmpty()) FFormBmp->Draw(D.Left, D.Top, *c->BackBmp());
            }
            if (c->Visible() && ParentVisible && !D.IsEmpty()) c->DrawDirectControl(FFormBmp.get(), New, D);
            // A control moved from {10, 10, 60, 30} to {40, 10, 90, 30} without clipping gives D
            // as {10, 10, 90, 30}, so both places are presented in one step.
            if (!E.IsEmpty()) D = UnionRect(D, E);
            return New;
        };
        TRect newR;
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(ctrl)) {
            newR = handle(g, true);
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(ctrl)) {
            const bool pv = !p->Parent() || p->Parent()->Visible();
            newR = handle(p, pv);
            if (p->Visible() && pv) RepaintChildren(p);
        }
        // Comes last because the redraw may have painted over a control that has to stay on top.
        PaintTopLayer(ctrl, newR);
    }
    // The lock has been released here, which AskFormUpdateRect needs. A docked form doesn't
    // present itself; its dock control is asked to update instead.
    if (Docked())
        FDockCtrl->UpdateControlCanvas();
    else
        AskFormUpdateRect(D);
}

// Redraws everything inside a container whose own background has just been drawn again. Locked
// controls are skipped along with all they contain.
void TKivDDForm::RepaintChildren(TWinControl* Container) {
    if (!Container->Visible()) return;
    if (auto* k = dynamic_cast<TKivUIParentControl*>(Container); k && k->GetLocked()) return;
    // A control that moved: its old place gets its saved background back and
    // a new one is collected where it is now.
    auto restore = [this](auto* c) {
        const TRect Old = c->CurRect(), New = c->WorkRect();
        TRect D;
        if (New == Old) {
            D = ClipToParents(c, New);
            if (c->BackBmp() && !D.IsEmpty()) FFormBmp->Draw(D.Left, D.Top, *c->BackBmp());
        } else {
            const TRect cc = c->CurClip();
            // Uses the clip recorded with the saved background, since that is the area it was
            // taken from.
            if (c->BackBmp() && !cc.IsEmpty()) FFormBmp->Draw(cc.Left, cc.Top, *c->BackBmp());
            D = ClipToParents(c, New);
            c->GetBackBmp(FFormBmp.get(), D, true);
        }
        return D;
    };
    for (int i = 0; i < Container->ControlCount(); ++i) {
        TControl* c = Container->Controls(i);
        if (!c->Visible()) continue;
        if (auto* fc = dynamic_cast<TKivUIBaseFrameControl*>(c)) {
            PaintChild(fc, true);
        } else if (auto* g = dynamic_cast<TKivUIGraphicControl*>(c)) {
            if (g->GetLocked()) continue;
            const TRect D = restore(g);
            g->DrawDirectControl(FFormBmp.get(), g->WorkRect(), D);
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            if (p->GetLocked()) continue;
            // A parent with alpha 0 draws nothing of its own, but its children are still
            // repainted.
            if (p->GetAlpha() != 0) {
                restore(p);
                const TRect New = p->WorkRect();
                p->DrawDirectControl(FFormBmp.get(), New, ClipToParents(p, New));
            }
            RepaintChildren(p);
        }
    }
    // Docked forms are drawn after the child controls, as in PaintChild.
    PaintDockClients(Container);
}

// A handler takes over completely: only the controls it lists are painted, and FTopControl isn't
// considered.
void TKivDDForm::PaintTopLayer(TControl* UpdateCtrl, TRect R) {
    if (OnDrawTopLayer) {
        TKivArrCtrl arr;
        OnDrawTopLayer(this, UpdateCtrl, R, arr);
        for (TControl* c : arr)
            PaintChild(c, true);
        return;
    }
    // The control being updated is excluded because it has just been drawn, and one that doesn't
    // touch R can't have been painted over.
    if (FTopControl && FTopControl != UpdateCtrl && FTopControl->Visible() &&
        RectsIntersect(ControlWorkRect(FTopControl), R))
        PaintChild(FTopControl, true);
}

// Setting the flag makes PaintChild collect backgrounds again. The controls are also drawn, so
// each saved background includes the containers painted beneath it.
void TKivDDForm::UpdateControlBacks(TComponent* Container) {
    auto* w = dynamic_cast<TWinControl*>(Container);
    if (!w) return;
    FNeedGetBackBuffer = true;
    for (int i = 0; i < w->ControlCount(); ++i)
        PaintChild(w->Controls(i), true);
    FNeedGetBackBuffer = false;
}

// Connects a control added outside a full repaint and saves its background from the form's current
// picture. That picture must not contain the control yet, or the control would become part of its
// own background.
void TKivDDForm::BindControl(TControl* AControl) {
    const TRect r = ControlWorkRect(AControl);
    const TRect c = ClipToParents(AControl, r, false);
    if (auto* p = dynamic_cast<TKivUIParentControl*>(AControl)) {
        p->SetDDForm(this);
        p->GetBackBmp(FFormBmp.get(), c, true);
        p->OnNeedPaint = [this](TObject* S) { ChildNeedPaint(S); };
    } else if (auto* g = dynamic_cast<TKivUIGraphicControl*>(AControl)) {
        g->SetDDForm(this);
        g->OnNeedPaint = [this](TObject* S) { ChildNeedPaint(S); };
        g->GetBackBmp(FFormBmp.get(), c, true);
    }
}

// ---- presentation ----

bool TKivDDForm::PresentRect(const TRect& R) {
    if (!FHookedWnd || !IsWindow(FHookedWnd)) return false;
    // A hidden window shows its last picture when it is shown: before the
    // first show, or with an animated show to come, that picture must not
    // be the finished form (the first show and the animation present).
    if (!firstShow || (FShowStyle != FfsNone && !IsWindowVisible(FHookedWnd))) return true;
    TBitmap32& src = *FFormBmp;
    TBitmap32& dst = *FPresentBmp;
    TRect part = R.IsEmpty() ? src.BoundsRect() : IntersectRect(R, src.BoundsRect());
    // After a size change the presentation copy holds nothing usable, so all of it is converted
    // even if only a small part was asked for.
    if (dst.Width() != src.Width() || dst.Height() != src.Height()) {
        dst.SetSize(src.Width(), src.Height());
        part = src.BoundsRect();
    }
    // The bitmap is premultiplied; the layer takes straight colour.
    for (int y = part.Top; y < part.Bottom; ++y) {
        const TColor32* s = src.ScanLine(y);
        TColor32* d = dst.ScanLine(y);
        for (int x = part.Left; x < part.Right; ++x)
            d[x] = KivUnpremultiply(s[x]);
    }
    std::vector<TRect> dirty;
    // The list stays empty for a full update. After a size change the part pushed here is the
    // whole bitmap.
    if (!R.IsEmpty()) dirty.push_back(part);
    // The window's opacity (half while a dockable window is dragged) needs a compositor.
    const uint8_t alpha = FCanDock && PerPixelAlpha() ? DockAlpha() : 255;
    return Present(FHookedWnd, dst, dirty, alpha, {FParentForm->Left(), FParentForm->Top()},
                   {src.Width(), src.Height()});
}

// Presents the complete picture. It doesn't test the lock, and ShowMaskForm can therefore call it
// just before locking.
void TKivDDForm::RefreshDirectForm() {
    if (!Ready() || FFirstHaveShowStyle || FFormBmp->Empty()) return;
    if (Docked()) {
        FDockCtrl->UpdateControlCanvas();
        return;
    }
    if (OnKivFormUpdateRect) OnKivFormUpdateRect(this, FFormBmp->BoundsRect());
    if (OnKivDDFormPaint) OnKivDDFormPaint(this, FFormBmp.get());
    // The blur changes the form bitmap itself, so it must follow a fresh composition. A second
    // refresh without one would blur a picture that is already blurred.
    if (FBlur != 0) GaussianBlur(*FFormBmp, static_cast<float>(FBlur));
    if (!PresentRect({0, 0, 0, 0})) DebugLog()("updatelayer wrong");
}

void TKivDDForm::AskFormUpdateRect(TRect ARect) {
    // With a blur set, partial updates are refused, because only RefreshDirectForm applies the
    // blur.
    if (!Ready() || Animating() || FFirstHaveShowStyle || FBlur != 0 || FWinLock > 0 || Iconic() ||
        FFormBmp->Width() == 0)
        return;
    // The handler is told even about an empty rectangle. The test after it matters because
    // PresentRect would take an empty rectangle as a request for the whole form.
    if (OnKivFormUpdateRect) OnKivFormUpdateRect(this, ARect);
    if (ARect.IsEmpty()) return;
    if (Docked()) {
        FDockCtrl->UpdateControlCanvas();
        return;
    }
    if (OnKivDDFormPaint) OnKivDDFormPaint(this, FFormBmp.get());
    if (!PresentRect(ARect)) DebugLog()("updatelayer wrong");
}

// Draws only the frame for a resizing step; the logo, the title and the children come back with
// the next RePaintForm.
void TKivDDForm::AniShowKivFormBySize() {
    PaintFormFrame();
    RefreshDirectForm();
}

void TKivDDForm::ShowMaskForm(TColor Acolor, uint8_t Alpha) {
    // The veil covers what the form drew, inside the shadow it drew: none
    // without per-pixel alpha or when docked.
    const TRect s = Shadow();
    const TRect b = FFormBmp->BoundsRect();
    const TRect r{b.Left + s.Left, b.Top + s.Top, b.Right - s.Right, b.Bottom - s.Bottom};
    if (RoundValue() > 0)
        DrawRoundRect32(*FFormBmp, r, RoundValue(), clNone, Acolor, Alpha, 1.0);
    else
        FillFrameRectAlpha(*FFormBmp, r, Acolor, true, Alpha, 1.0);
    // The veil is drawn straight into the form bitmap and shown before the lock is taken. The lock
    // then keeps repaints from wiping it out, so each call needs a matching CloseMaskForm.
    RefreshDirectForm();
    Lock();
}

void TKivDDForm::CloseMaskForm() {
    // Unlocking comes first because RePaintForm returns at once while a lock is held. The full
    // repaint is what removes the veil, since no copy of the earlier picture is kept.
    UnLock();
    RePaintForm();
}

} // namespace kiv
