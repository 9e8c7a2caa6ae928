// Standard form decorator: the frame picture (caption strip, logo, title,
// caption buttons, caption bar, border) copied to the window's frame strips
// on WM_NCPAINT, and the client picture copied on WM_ERASEBKGND.
#include <algorithm>

#include "platform/graphics/color.h"
#include "platform/graphics/text.h"
#include "platform/rtl/sysutils.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/std_caption_bar.h"
#include "ui/KivUI/std_form.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

int Rnd(double V) {
    return static_cast<int>(plat::Round(V));
}

// Pixels of Src's SrcRect written as they are at (X, Y) of Dst, inside Clip.
void CopyPixels(TBitmap32& Dst, int X, int Y, const TBitmap32& Src, TRect SrcRect, const TRect& Clip) {
    // The source rectangle is cut to its bitmap and the target to Dst and Clip, so the row copies
    // below stay inside both bitmaps; an empty remainder copies nothing.
    SrcRect = IntersectRect(SrcRect, Src.BoundsRect());
    TRect d = SrcRect.Offset(X - SrcRect.Left, Y - SrcRect.Top);
    d = IntersectRect(IntersectRect(d, Dst.BoundsRect()), Clip);
    if (d.IsEmpty()) return;
    // What the clip cuts off at the left or top is skipped in the source too: with X = 10 and a
    // clip starting at 14, copying starts four columns into SrcRect, so the pixels stay aligned.
    const int sx = SrcRect.Left + (d.Left - (X));
    const int sy0 = SrcRect.Top + (d.Top - (Y));
    for (int y = d.Top; y < d.Bottom; ++y) {
        const TColor32* s = Src.ScanLine(sy0 + (y - d.Top)) + sx;
        std::copy(s, s + d.Width(), Dst.ScanLine(y) + d.Left);
    }
}

// The top part of a skin picture that holds the caption: the stored caption
// height scaled as the picture itself is.
int CaptionPart(TKivSkinItem& Item, int StoredHeight, const TRect& Src) {
    // A picture without a stored height gives no scale and would divide by zero. Otherwise a
    // caption of 30 in a picture 300 high, now 450 high, takes 30 * 450 / 300 = 45 rows.
    if (Item.DefHeight() == 0) return StoredHeight;
    return Rnd(StoredHeight * static_cast<double>(Src.Height()) / Item.DefHeight());
}

} // namespace

// ---- WM_NCPAINT ----

void TKivStdForm::DoNcPaint(WPARAM, LRESULT& Result) {
    // A layered window gets no strips: the message is answered and the frame picture left alone.
    if (IsLayered()) {
        Result = 1;
        return;
    }
    if (!FParentForm || !FHookedWnd || !IsWindow(FHookedWnd)) return;
    if (IsDocked()) {
        // The caption strip shows in the site: it paints it anew.
        FDockCtrl->Invalidate();
        Result = 1;
        return;
    }
    // Computed before DrawNonClient, which places the whole caption by this rectangle.
    FCaptionRect = CalcCaptionRect();
    const int W = FParentForm->Width(), H = FParentForm->Height();
    // The bitmap is made anew only for a new size or a pending redraw; otherwise the old one is
    // drawn over. FNeedReDraw is not cleared here but in PaintClientBack, so the client picture
    // still sees the request.
    if (FNeedReDraw || FBackNC->Width() != W || FBackNC->Height() != H) {
        FBackNC->Delete();
        FBackNC->SetSize(W, H);
    }
    DrawNonClient(FBackNC.get());
    const TRect& b = FrameBorder_;
    const int T = b.Top, L = b.Left, R = b.Right, B = b.Bottom, C = CaptionHeight();
    // The top strip takes the full width, border and caption together; the side strips start below
    // it and stop above the bottom one, so none overlap. For a 400 x 300 window with borders of 4
    // and a caption of 30 they are {0,0,400,34}, {0,34,4,296}, {396,34,400,296} and
    // {0,296,400,300}.
    std::vector<TRect> strips{{0, 0, W, T + C}};
    if (!IsMaximized()) {
        if (L > 0) strips.push_back({0, T + C, L, H - B});
        if (R > 0) strips.push_back({W - R, T + C, W, H - B});
        if (B > 0) strips.push_back({0, H - B, W, H});
    }
    // The edge is drawn only when all borders are zero, so just its part within the caption strip
    // is copied from here; DrawDialogEdge draws the full edge on the window itself.
    if (DrawsDialogEdge()) FBackNC->FrameRectS({0, 0, W, H}, Color32(clWindowFrame));
    // One window DC per strip: only the strips reach the screen, never the
    // client area under them.
    for (const TRect& s : strips) {
        if (s.IsEmpty()) continue;
        HDC dc = GetWindowDC(FHookedWnd);
        if (!dc) return;
        dc->Clip = IntersectRect(dc->Clip, s);
        if (dc->Surface) CopyPixels(*dc->Surface, s.Left, s.Top, *FBackNC, s, dc->Clip);
        ReleaseDC(FHookedWnd, dc);
    }
    Result = 1;
}

// Answers the message for a layered window only; for any other, Result and FCallOld stay as they
// were.
void TKivStdForm::DoWmPaint(LRESULT& Result) {
    if (!IsLayered()) return;
    Result = 1;
    FCallOld = false;
}

// ---- the frame picture ----

TColor TKivStdForm::CaptionColor() {
    TColor c = clWhite;
    if (FColorManager) {
        TKivCaptionColor* cc = FColorManager->Caption();
        // FUseCaptionColor is a second result: DrawNonClient resets it before the call and
        // afterwards reads it to choose between a colored and a transparent caption bar. It is set
        // only when the active and normal colors differ.
        FUseCaptionColor = cc->Active() != cc->Normal();
        c = (FCaptionActive || IsLayered()) ? cc->Active() : cc->Normal();
    }
    if (OnCaptionGetColor) OnCaptionGetColor(this, c);
    // A handler may answer clNone; the caption is then not filled and the bar turns transparent.
    if (c == clNone) FUseCaptionColor = false;
    return c;
}

// Builds the frame in layers, background first and border last, each covering the ones before. The
// steps also depend on each other: the title starts at the FLogoRect left by DrawLogo and is cut
// at FCaptionBtnLeft, so logo and buttons must come before it.
void TKivStdForm::DrawNonClient(TBitmap32* Bmp) {
    if (!Bmp || !FParentForm) return;
    // The bitmap is kept between paints, and a clip left on it would cut this drawing.
    Bmp->ResetClipRect();
    FUseCaptionColor = false;
    TColor captionColor = clNone;
    const TKivSkinOrder fi = FSkinSet->Get(TKivFormSkinSet::Form);
    if (FSkinManager && FSkinManager->ValidSkinIndex(fi)) {
        TKivSkinItem& item = FSkinManager->Skins(fi);
        TBitmap32& pic = item.Bmp();
        const TRect src = item.GetDPIRect();
        // Only the caption's share of the picture is used. PaintClientBack draws the rest, from
        // the same CaptionPart row down, so both must cut at the same height or the picture would
        // repeat or lose rows at the seam.
        const TRect part{src.Left, src.Top, src.Right, src.Top + CaptionPart(item, FCaptionSet->DefHeight(), src)};
        // The picture belongs to the skin manager, so its draw mode is changed only for this copy
        // and put back after it.
        const TDrawMode old = pic.DrawMode();
        pic.SetDrawMode(dmOpaque);
        const TRect split = item.DPISplit();
        if (split.Left < split.Right)
            DrawHorzThreeSlice32(*Bmp, pic, split, FCaptionRect, part);
        else
            Bmp->Draw(FCaptionRect, part, pic);
        pic.SetDrawMode(old);
    } else {
        captionColor = CaptionColor();
        if (captionColor != clNone) Bmp->FillRectS(FCaptionRect, Color32(captionColor));
    }
    if (OnKivCaptionPaint) OnKivCaptionPaint(this, Bmp, FCaptionRect);
    if (!FCaptionBar) {
        DrawLogo(Bmp, FCaptionRect);
        LayoutAndDrawBtns(Bmp, FCaptionRect);
        DrawCaptionText(Bmp, FCaptionRect);
    } else {
        // With a caption bar the buttons come first, because the bar ends where they begin. Its
        // background goes under the logo and title, its content over them.
        LayoutAndDrawBtns(Bmp, FCaptionRect);
        FCaptionBar->SetVisible(false);
        TRect r = FCaptionRect;
        r.Right = FCaptionBtnLeft;
        // A form too narrow for its buttons would give a negative width, which is raised to zero.
        FCaptionBar->SetBounds(r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height()));
        if (FUseCaptionColor) {
            FCaptionBar->SetTransparent(false);
            FCaptionBar->SetColor(captionColor);
        } else {
            FCaptionBar->SetTransparent(true);
        }
        FCaptionBar->DrawDirectControl(Bmp, r, r);
        DrawLogo(Bmp, FCaptionRect);
        DrawCaptionText(Bmp, FCaptionRect);
        FCaptionBar->DrawContent(Bmp, r);
    }
    if (OnKivAfterCaptionPaint) OnKivAfterCaptionPaint(this, Bmp, FCaptionRect);
    DrawBorder(Bmp);
}

void TKivStdForm::DrawLogo(TBitmap32* Bmp, const TRect& CR) {
    const TKivSkinOrder li = FSkinSet->Get(TKivFormSkinSet::Logo);
    int w = 0, h = 0;
    TKivSkinItem* item = nullptr;
    if (FSkinManager && FSkinManager->ValidSkinIndex(li)) {
        item = &FSkinManager->Skins(li);
        w = Rnd(item->DefWidth() * FDFactor);
        h = Rnd(item->DefHeight() * FDFactor);
    }
    // Without a usable logo the rectangle is emptied, so that DrawCaptionText starts at the
    // caption's left edge and not beside an earlier logo.
    if (w < 1 || !item) {
        FLogoRect = {};
        return;
    }
    const int left = CR.Left + FLogoSet->OffSetX();
    // Centered in the caption, then shifted: a logo 16 high in a caption of 30 starts 7 rows down,
    // plus the offset.
    const int top = CR.Top + (CR.Height() - h) / 2 + FLogoSet->OffSetY();
    FLogoRect = {left, top, left + w, top + h};
    Bmp->Draw(FLogoRect, item->GetDPIRect(), item->Bmp());
}

void TKivStdForm::DrawCaptionText(TBitmap32* Bmp, const TRect& CR) {
    // Cleared first, so that a form without a title does not keep the rectangle of an earlier one.
    FTitleRect = {};
    const int x = (FLogoRect.Right > 0 ? FLogoRect.Right : CR.Left) + FCaptionSet->OffSetX();
    const TKivSkinOrder ci = FSkinSet->Get(TKivFormSkinSet::Caption);
    // A caption picture in the skin replaces the text altogether; it is not shortened at the
    // buttons.
    if (FSkinManager && FSkinManager->ValidSkinIndex(ci)) {
        TKivSkinItem& item = FSkinManager->Skins(ci);
        int w = static_cast<int>(item.DefWidth()), h = static_cast<int>(item.DefHeight());
        if (FDFactor > 1) w = Rnd(w * FDFactor), h = Rnd(h * FDFactor);
        const int top = CR.Top + (CR.Height() - h) / 2 + FCaptionSet->OffSetY();
        FTitleRect = {x, top, x + w, top + h};
        Bmp->Draw(FTitleRect, item.GetDPIRect(), item.Bmp());
        return;
    }
    std::string title = FCaption;
    // The decorator's own caption wins; the form's is used only when that is empty.
    if (title.empty() && !FParentForm->Caption().empty()) title = FParentForm->Caption();
    if (title.empty()) return;
    // The color and the handler's changes go to a local font, leaving the one in FCaptionSet as
    // configured.
    TFont font;
    font.Assign(FCaptionSet->Font());
    if (FColorManager) {
        TKivCaptionFontColor* fc = FColorManager->Font()->Caption();
        font.SetColor((FCaptionActive || IsLayered()) ? fc->Active() : fc->Normal());
    }
    if (OnCaptionFontSelect) OnCaptionFontSelect(this, &font);
    // The bitmap measures the text, so it needs the final font before the extent is taken.
    Bmp->Font().Assign(font);
    const TSize ext = GetTextExtent32(*Bmp, title);
    int right = x + ext.cx;
    // Text from x = 30 and 200 wide would end at 230; with the buttons at 180 it ends there with
    // an ellipsis, and the flag records that the title is not shown in full.
    if (FCaptionBtnLeft < right) {
        right = FCaptionBtnLeft;
        FNeedShowCaptionHint = true;
    } else {
        FNeedShowCaptionHint = false;
    }
    const int top = CR.Top + (CR.Height() - ext.cy) / 2 + FCaptionSet->OffSetY();
    const TRect r{x, top, right, top + ext.cy};
    DrawTextToBmp32(*Bmp, &font, r, title, DT_END_ELLIPSIS);
    FTitleRect = r;
}

// True for a plain borderless window with no shadow that is neither layered, maximized, docked nor
// the main form: nothing else would set it off from what lies behind.
bool TKivStdForm::DrawsDialogEdge() const {
    if (!FParentForm || !FHookedWnd || IsLayered() || FCanShadow || IsMaximized() || IsDocked()) return false;
    const TRect& b = FrameBorder_;
    if (b.Left > 0 || b.Top > 0 || b.Right > 0 || b.Bottom > 0) return false;
    return !(Application && Application->MainForm() == FParentForm);
}

void TKivStdForm::DrawDialogEdge() {
    if (!DrawsDialogEdge()) return;
    HDC dc = GetWindowDC(FHookedWnd);
    if (!dc) return;
    if (dc->Surface) {
        const int W = FParentForm->Width(), H = FParentForm->Height();
        // The edge is moved by the DC's origin into surface coordinates, and the surface's clip is
        // narrowed to the DC's for this one drawing.
        const TRect edge = TRect{0, 0, W, H}.Offset(dc->Origin.X, dc->Origin.Y);
        const TRect old = dc->Surface->ClipRect();
        dc->Surface->SetClipRect(dc->Clip);
        dc->Surface->FrameRectS(edge, Color32(clWindowFrame));
        dc->Surface->SetClipRect(old);
    }
    ReleaseDC(FHookedWnd, dc);
}

void TKivStdForm::DrawBorder(TBitmap32* Bmp) {
    const TRect& rb = FrameBorder_;
    if (!FShowBorder || IsMaximized() || IsDocked() || (rb.Left == 0 && rb.Top == 0 && rb.Right == 0 && rb.Bottom == 0))
        return;
    TColor c = clSilver;
    if (OnBorderGetColor) {
        // A handler decides alone, starting from silver; the color manager is asked only without
        // one. There a disabled form outranks an active one, and clNone from either draws no
        // border.
        OnBorderGetColor(this, c);
    } else if (FColorManager) {
        TKivBaseBorderColor* bc = FColorManager->Border();
        c = !FParentForm->Enabled() ? bc->Disable() : FCaptionActive ? bc->Active() : bc->Normal();
    }
    if (c == clNone) return;
    const TRect b = FBorderSet->GetBorderSize();
    const int W = FParentForm->Width(), H = FParentForm->Height();
    const TColor32 c32 = Color32(c);
    // Four edges and four corners that meet without overlapping, so the caption and client area
    // between them stay untouched. Sides of zero width give empty pieces, which are skipped.
    const TRect parts[] = {{0, b.Top, b.Left, H - b.Bottom},       {0, H - b.Bottom, b.Left, H},
                           {b.Left, H - b.Bottom, W - b.Right, H}, {W - b.Right, H - b.Bottom, W, H},
                           {W - b.Right, b.Top, W, H - b.Bottom},  {W - b.Right, 0, W, b.Top},
                           {b.Left, 0, W - b.Right, b.Top},        {0, 0, b.Left, b.Top}};
    for (const TRect& p : parts)
        if (!p.IsEmpty()) Bmp->FillRectS(p, c32);
}

// ---- WM_ERASEBKGND ----

void TKivStdForm::PaintClientBack() {
    // Cleared before the size check, so even an empty client area counts as redrawn.
    FNeedReDraw = false;
    const TRect cr = FParentForm ? FParentForm->ClientRect() : TRect{};
    FBackClient->SetSize(std::max(0, cr.Width()), std::max(0, cr.Height()));
    if (FBackClient->Empty()) return;
    const TRect whole = FBackClient->BoundsRect();
    const TKivSkinOrder fi = FSkinSet->Get(TKivFormSkinSet::Form);
    const TKivSkinOrder bi = FSkinSet->Get(TKivFormSkinSet::Back);
    // The form picture comes first, then the background picture, then a plain color; only the
    // first shares its picture with the caption and so starts below the caption part.
    if (FSkinManager && FSkinManager->ValidSkinIndex(fi)) {
        TKivSkinItem& item = FSkinManager->Skins(fi);
        const TRect src = item.GetDPIRect();
        const TRect below{src.Left, src.Top + CaptionPart(item, FCaptionSet->DefHeight(), src), src.Right, src.Bottom};
        // When the nine-slice drawing declines, the part is stretched over the whole client area.
        if (!DrawSkinNineSlice(*FBackClient, item.Bmp(), item.DPISplit(), whole, below))
            FBackClient->Draw(whole, below, item.Bmp());
    } else if (FSkinManager && FSkinManager->ValidSkinIndex(bi)) {
        TKivSkinItem& item = FSkinManager->Skins(bi);
        DrawSkinPart32(*FBackClient, item.Bmp(), item.DPISplit(), whole, item.GetDPIRect(), 0);
    } else {
        TColor c = clWhite;
        if (FColorManager) c = FColorManager->Form()->Main();
        if (OnFormGetColor) OnFormGetColor(this, c);
        if (c != clNone) FBackClient->Clear(Color32(c));
    }
}

bool TKivStdForm::ClientPainter(WPARAM W, LRESULT& Result) {
    if (!FParentForm) return false;
    FCallOld = false;
    Result = 1;
    if (IsLayered()) {
        if (FFormBmp && !FFormBmp->Empty() && FHookedWnd) {
            HDC dc = GetWindowDC(FHookedWnd);
            if (dc && dc->Surface) CopyPixels(*dc->Surface, 0, 0, *FFormBmp, FFormBmp->BoundsRect(), dc->Clip);
            if (dc) ReleaseDC(FHookedWnd, dc, false);
        }
        return true;
    }
    const TRect cr = FParentForm->ClientRect();
    // The picture is kept between messages and rebuilt only on request or when the client size has
    // changed.
    if (FNeedReDraw || FBackClient->Width() != cr.Width() || FBackClient->Height() != cr.Height()) PaintClientBack();
    // The handler runs on each call, over the kept picture: what it drew before is still there
    // unless PaintClientBack has just rebuilt it.
    if (OnKivFormPaint) OnKivFormPaint(this, FBackClient.get(), FBackClient->BoundsRect());
    // wParam 1 only rebuilds the picture: there is no device context.
    if (W > 1) {
        // The message's wParam carries the device context; its origin places the client picture on
        // the surface.
        auto* dc = reinterpret_cast<TDeviceContext*>(W);
        if (dc->Surface)
            CopyPixels(*dc->Surface, dc->Origin.X, dc->Origin.Y, *FBackClient, FBackClient->BoundsRect(), dc->Clip);
    }
    return true;
}

} // namespace kiv
