/*
 * Holds one SVG document in FRoot and its rendered picture in FSvgBmp, and keeps the two in step.
 * Text, files and streams end in LoadCommon, which picks a size, renders and sets up animation;
 * skin items go through LoadItem, which may lay several documents side by side. When the document
 * changes, RootChanged renders it again at the bitmap's present size. Load errors are swallowed,
 * so callers learn of them from the state of the picture and not from an exception.
 */
#include "ui/KivUI/svg.h"

#include <fstream>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

// The product is taken in 64 bits, so large sides cannot overflow it; zero and negative sides are
// refused along with oversized ones.
bool KivPictureSizeOk(int64_t Width, int64_t Height) {
    return Width > 0 && Height > 0 && Width <= KivMaxPictureSide && Height <= KivMaxPictureSide &&
           Width * Height <= KivMaxPicturePixels;
}

void TKivSvgSkinSet::SetGraph(TKivSkinOrder Value) {
    if (Value == FGraph) return;
    FGraph = Value;
    FOwner->ReloadFromSkin();
}

TKivSVG::TKivSVG(plat::TComponent* AOwner)
    : TKivNonVisComponent(AOwner), FSkinSet(std::make_unique<TKivSvgSkinSet>(this)) {
    FSvgBmp.SetDrawMode(plat::dmOpaque);
}

TKivSVG::~TKivSVG() {
    if (FAnimationTimer) {
        // FRoot must lose its observer and the timer its target before either is destroyed. A
        // timer exists only if SetupAnimation also added the observer, so one test covers both.
        FRoot.RemoveObserver(this);
        FAnimationTimer->RemoveTarget(&FRoot);
        FAnimationTimer.reset();
    }
}

double TKivSVG::Factor() const {
    // The most specific source wins: the bound factor, then the form's, then the screen's, where
    // 144 pixels per inch give 144 / 96 = 1.5.
    if (FBoundDfactor > 0) return FBoundDfactor;
    if (FDDForm) return FDDForm->Dfactor();
    if (plat::Screen) return plat::Screen->PixelsPerInch() / 96.0;
    return 1.0;
}

TKivSkinManager* TKivSVG::Manager() const {
    if (FBoundManager) return FBoundManager;
    if (FDDForm) return FDDForm->SkinManager();
    return TKivSkinManager::Default();
}

int TKivSVG::Scaled(int Value) const {
    const double f = Factor();
    // Sizes only grow: at 1.5 a value of 100 becomes 150, while a factor of 1 or less leaves it at
    // 100.
    return f > 1.0 ? static_cast<int>(plat::Round(Value * f)) : Value;
}

void TKivSVG::SetGroupID(const std::string& Value) {
    if (Value == FGroupID) return;
    FGroupID = Value;
    // The source is loaded again so that the new group takes effect; with no source yet, the value
    // just waits for the next load.
    if (!SourceXml().empty()) {
        LoadFromXml(std::string(SourceXml()), true);
        if (OnChange) OnChange(this);
    }
}

void TKivSVG::SetAutoViewBox(bool Value) {
    if (Value == FAutoViewBox) return;
    FAutoViewBox = Value;
    if (!SourceXml().empty()) {
        LoadFromXml(std::string(SourceXml()), true);
        if (OnChange) OnChange(this);
    }
}

void TKivSVG::SetAspectRatio(plat::TSVGAspectRatioAlign Value) {
    if (Value == FAspectRatio) return;
    FAspectRatio = Value;
    if (!SourceXml().empty()) {
        LoadFromXml(std::string(SourceXml()), true);
        if (OnChange) OnChange(this);
    }
}

void TKivSVG::SetSvg(const std::string& Value) {
    // Assigning the stored text to itself is ignored, so no reload or OnChange follows.
    if (&Value == &FSvg) return;
    FSvg = Value;
    if (!FSvg.empty()) LoadFromXml(FSvg, true);
    if (OnChange) OnChange(this);
}

void TKivSVG::Loaded() {
    plat::TComponent::Loaded();
    // Properties may be streamed in after the text, so the picture is rendered again once all of
    // them are set.
    if (!FSvg.empty()) LoadFromXml(FSvg, true);
}

bool TKivSVG::RenderInto(TBitmap32& Target, int w, int h, bool AutoViewBox, plat::TSVGAspectRatioAlign Align) {
    // Checked before the target is touched: a refused size leaves the bitmap as it was.
    if (!KivPictureSizeOk(w, h)) return false;
    FRoot.Render(Target, w, h, AutoViewBox, Align);
    return true;
}

void TKivSVG::LoadCommon(bool Scale) {
    if (!FGroupID.empty()) FRoot.SelectElement(FGroupID);
    if (!FRoot.IsEmpty()) {
        const plat::TFloatRect r = FRoot.IntrinsicSize({0, 0, 0, 0});
        FSrcWidth = r.Width();
        FSrcHeight = r.Height();
        int w, h;
        // One given side is enough to leave the intrinsic size aside. Scale chooses Width() and
        // Height() over the raw fields; files and streams ask for it, text does not.
        if (FWidth > 0 || FHeight > 0) {
            w = Scale ? Width() : FWidth;
            h = Scale ? Height() : FHeight;
        } else {
            // A hostile intrinsic size is refused before it becomes an int.
            if (!(FSrcWidth <= KivMaxPictureSide && FSrcHeight <= KivMaxPictureSide)) return;
            w = static_cast<int>(plat::Round(FSrcWidth));
            h = static_cast<int>(plat::Round(FSrcHeight));
        }
        // One zero side replaces both: a width of 64 with a height of 0 gives FDefWidth by
        // FDefHeight, not 64 by something.
        if (w == 0 || h == 0) {
            w = FDefWidth;
            h = FDefHeight;
        }
        if (!RenderInto(FSvgBmp, w, h, FAutoViewBox, FAspectRatio)) return;
        FSvgBmp.SetDrawMode(plat::dmOpaque);
        FRendered = true;
    }
    FID = GetStrMD5(FRoot.Source());
    SetupAnimation();
}

void TKivSVG::LoadFromFile(const std::string& AFileName) {
    try {
        // Cleared before loading, so a failed load does not leave the previous document in place.
        FRoot.Clear();
        FRoot.LoadFromFile(AFileName);
        LoadCommon(true);
    } catch (const std::exception&) {
        // The picture shows whether it loaded (IsValid).
    }
}

void TKivSVG::LoadFromStream(std::istream& AStream) {
    try {
        FRoot.Clear();
        FRoot.LoadFromStream(AStream);
        LoadCommon(true);
    } catch (const std::exception&) {
    }
}

void TKivSVG::LoadFromXml(const std::string& AXml, bool Parse) {
    try {
        if (Parse) {
            const std::string text = AXml; // AXml may be our own source
            FRoot.Clear();
            FRoot.LoadFromText(text);
        }
        LoadCommon(false);
    } catch (const std::exception&) {
    }
}

void TKivSVG::DrawTo(TBitmap32& Dstbmp, int ALeft, int ATop, int Awidth, int Aheight) {
    DrawTo(Dstbmp, TRect{ALeft, ATop, ALeft + Awidth, ATop + Aheight});
}

void TKivSVG::DrawTo(TBitmap32& Dstbmp, const TRect& dstRect) {
    const int w = dstRect.Right - dstRect.Left, h = dstRect.Bottom - dstRect.Top;
    if (FRoot.IsEmpty() || w <= 0 || h <= 0) return;
    // Rendered afresh at the target's size, so nothing is stretched. FSvgBmp keeps that size
    // afterwards, and later animation frames use it too.
    if (!RenderInto(FSvgBmp, w, h, FAutoViewBox, FAspectRatio)) return;
    FSvgBmp.SetDrawMode(plat::dmOpaque);
    FRendered = true;
    FSvgBmp.DrawTo(Dstbmp, dstRect);
}

// Renders the current tree without parsing, so changes made through UpdateAttribute are kept.
void TKivSVG::UpdateSvg() {
    if (FRoot.IsEmpty()) return;
    const plat::TFloatRect r = FRoot.IntrinsicSize({0, 0, 0, 0});
    FSrcWidth = r.Width();
    FSrcHeight = r.Height();
    int w = FWidth, h = FHeight;
    if (w <= 0 && h <= 0) {
        // The comparison is negated so that a NaN size is refused as well, before the conversion
        // to int.
        if (!(FSrcWidth <= KivMaxPictureSide && FSrcHeight <= KivMaxPictureSide)) return;
        w = static_cast<int>(plat::Round(FSrcWidth));
        h = static_cast<int>(plat::Round(FSrcHeight));
    }
    if (w == 0 || h == 0) {
        w = FDefWidth;
        h = FDefHeight;
    }
    // Deleted first: if the size is refused, an empty bitmap remains and RepaintFrame does
    // nothing.
    FSvgBmp.Delete();
    if (RenderInto(FSvgBmp, w, h, FAutoViewBox, FAspectRatio)) FRendered = true;
    FSvgBmp.SetDrawMode(plat::dmOpaque);
}

bool TKivSVG::UpdateAttribute(const std::string& ElementID, const std::string& AttributeID, const std::string& Value) {
    if (FRoot.IsEmpty()) return false;
    return FRoot.SetAttribute(ElementID, AttributeID, Value);
}

void TKivSVG::LoadFromSkinItem(TKivSkinItem& SkinItem) {
    LoadItem(SkinItem, amNone, {}, {}, {});
}

void TKivSVG::LoadFromSkinItem(TKivSkinItem& SkinItem, const std::string& ElementID, const std::string& AttributeID,
                               const std::string& NewValue) {
    LoadItem(SkinItem, amOne, {ElementID}, {AttributeID}, {NewValue});
}

void TKivSVG::LoadFromSkinItem(TKivSkinItem& SkinItem, const std::vector<std::string>& Elements,
                               const std::vector<std::string>& Attrs, const std::vector<std::string>& Values) {
    LoadItem(SkinItem, amArrays, Elements, Attrs, Values);
}

void TKivSVG::LoadItem(TKivSkinItem& SkinItem, TAttrMode Mode, const std::vector<std::string>& Elements,
                       const std::vector<std::string>& Attrs, const std::vector<std::string>& Values) {
    // An item's picture holds all states and images in one row, so 16 wide with 4 states and 2
    // images gives a width of 128. A size already set on either side is kept.
    if (FWidth < 1 && FHeight < 1) {
        FWidth = static_cast<int>(SkinItem.DefWidth() * SkinItem.StateCount() * SkinItem.ImgCount());
        FHeight = static_cast<int>(SkinItem.DefHeight());
    }
    const TSkinSvgData& data = SkinItem.SvgData();
    const int n = data.SvgCount();
    if (n < 1) return;
    try {
        const int W = Width(), H = Height();
        if (!KivPictureSizeOk(W, H)) return;
        FSvgBmp.SetSize(W, H);
        FSvgBmp.Clear(0);
        // Each document gets an equal slice in whole pixels: 100 over 3 gives 33 each, and the
        // last column stays transparent from the Clear above.
        const int s = W / n;
        for (int d = 0; d < n; ++d) {
            FRoot.Clear();
            FRoot.LoadFromText(data.Svgs(d));
            // An empty document leaves its slice transparent; the others keep their places.
            if (FRoot.IsEmpty()) continue;
            if (Mode == amOne) {
                // Attributes are changed after parsing and before rendering, once per document.
                // Arrays of unequal length change nothing at all.
                UpdateAttribute(Elements[0], Attrs[0], Values[0]);
            } else if (Mode == amArrays && !Elements.empty() && Elements.size() == Attrs.size() &&
                       Attrs.size() == Values.size()) {
                for (size_t k = 0; k < Elements.size(); ++k)
                    UpdateAttribute(Elements[k], Attrs[k], Values[k]);
            }
            const plat::TFloatRect r = FRoot.IntrinsicSize({0, 0, 0, 0});
            FSrcWidth = r.Width();
            FSrcHeight = r.Height();
            if (n == 1) {
                FRoot.Render(FSvgBmp, W, H, FAutoViewBox, FAspectRatio);
            } else if (s > 0) {
                TBitmap32 slice;
                FRoot.Render(slice, s, H, FAutoViewBox, FAspectRatio);
                slice.SetDrawMode(plat::dmOpaque);
                FSvgBmp.Draw(TRect{s * d, 0, s * (d + 1), H}, slice.BoundsRect(), slice);
            }
            FRendered = true;
        }
        FSvgBmp.SetDrawMode(plat::dmOpaque);
    } catch (const std::exception&) {
        return;
    }
    // The identity comes from the skin data and not from the text, so attribute changes made here
    // do not alter it.
    FID = data.ID();
    SetupAnimation();
}

void TKivSVG::ReloadFromSkin() {
    // An index of -1 means no skin graphic: document and picture are both dropped. An item that is
    // not SVG, in contrast, leaves the present picture alone and raises no OnChange.
    if (FSkinSet->Graph() == -1) {
        FRoot.Clear();
        FSvgBmp.Delete();
        if (OnChange) OnChange(this);
        return;
    }
    if (TKivSkinManager* m = GetSkinManager()) {
        TKivSkinItem& item = m->Skins(FSkinSet->Graph());
        if (!item.IsSvg()) return;
        LoadFromSkinItem(item);
    }
    if (OnChange) OnChange(this);
}

void TKivSVG::SetupAnimation() {
    if (!HasAnimations()) return;
    // Timer and observer are set up once and kept across reloads; the callback holds this, which
    // the destructor allows for by dropping the timer.
    if (!FAnimationTimer) {
        FAnimationTimer = std::make_unique<plat::TSvgAnimationTimer>(125);
        FAnimationTimer->SetSyncToMainThread(true);
        FAnimationTimer->OnSample = [this] {
            if (OnSample) OnSample(this);
        };
        FRoot.AddObserver(this);
    }
    // Removed before it is added, so a reload does not enter the same root twice.
    FAnimationTimer->RemoveTarget(&FRoot);
    FAnimationTimer->AddTarget(&FRoot);
}

void TKivSVG::RootChanged(bool External) {
    if (!External && IsValid()) RepaintFrame();
}

void TKivSVG::RepaintFrame() {
    // Rendering or an OnAniPaint handler may change the document and come back through
    // RootChanged; the counter stops that from recursing.
    if (ComponentState().Contains(plat::csDestroying) || !FRendered || FSvgBmp.Empty() || FRecursion > 0) return;
    ++FRecursion;
    FRoot.Render(FSvgBmp, FSvgBmp.Width(), FSvgBmp.Height(), true, plat::arXMidYMid);
    FSvgBmp.SetDrawMode(plat::dmOpaque);
    if (OnAniPaint) OnAniPaint(this);
    --FRecursion;
}

void TKivSVG::StartAnimate() {
    // Without a timer no animated document has been loaded, and there is nothing to start. Loading
    // alone does not start the animation.
    if (!FAnimationTimer) return;
    FAnimationTimer->SetPaused(false);
    FAnimationTimer->Start();
}

void TKivSVG::PasueAnimate() {
    if (!FAnimationTimer) return;
    FAnimationTimer->Stop();
    FAnimationTimer->SetPaused(true);
}

bool TKivSVG::IsAnimate() const {
    // PasueAnimate both stops and pauses the timer, and StartAnimate undoes both, so running means
    // started and not paused.
    return FAnimationTimer && FAnimationTimer->Started() && !FAnimationTimer->Paused();
}

double TKivSVG::FPS() const {
    return FAnimationTimer ? FAnimationTimer->FPS() : 0;
}

} // namespace kiv
