// TKivSVG: an SVG picture rendered into its own 32-bit bitmap at the DPI
// factor of its form, drawn into other bitmaps, edited by element id and
// animated through the SVG layer's timer; also renders a skin item's SVG
// documents side by side into one strip.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/rtl/classes.h"
#include "platform/svg/svg_document.h"
#include "ui/KivUI/base_com.h"
#include "ui/KivUI/core.h"

namespace kiv {

class TKivSkinItem;
class TKivSkinManager;
class TKivSVG;

// The largest picture made from data we did not write: a hostile size is
// refused before anything is allocated.
constexpr int KivMaxPictureSide = 16384;
constexpr int64_t KivMaxPicturePixels = int64_t(1) << 24;
bool KivPictureSizeOk(int64_t Width, int64_t Height);

// Binds a TKivSVG to a skin item by index.
class TKivSvgSkinSet {
public:
    explicit TKivSvgSkinSet(TKivSVG* AOwner) : FOwner(AOwner) {}
    TKivSkinOrder Graph() const { return FGraph; }
    void SetGraph(TKivSkinOrder Value);

private:
    TKivSVG* FOwner;
    TKivSkinOrder FGraph = -1;
};

class TKivSVG : public TKivNonVisComponent, private plat::ISvgRootObserver {
public:
    explicit TKivSVG(plat::TComponent* AOwner = nullptr);
    ~TKivSVG() override;

    // The factor bound by BindDfactor, else the form decorator's, else the
    // primary monitor's pixels per inch / 96.
    double GetDFactor() override { return Factor(); }
    // The manager bound by BindSkinManager, else the form decorator's (nil
    // when it has none), else the process-wide default.
    TKivSkinManager* GetSkinManager() override { return Manager(); }
    // Binds a factor (0 unbinds); skin items and built-in images, which have
    // no form, bind their manager's factor so that they render at it.
    void BindDfactor(double Value) { FBoundDfactor = Value; }
    void BindSkinManager(TKivSkinManager* Value) { FBoundManager = Value; }

    int Width() const { return Scaled(FWidth); }
    int Height() const { return Scaled(FHeight); }
    int DefWidth() const { return Scaled(FDefWidth); }
    int DefHeight() const { return Scaled(FDefHeight); }
    void SetWidth(int Value) { FWidth = Value; }
    void SetHeight(int Value) { FHeight = Value; }
    void SetDefWidth(int Value) { FDefWidth = Value; }
    void SetDefHeight(int Value) { FDefHeight = Value; }

    const std::string& GroupID() const { return FGroupID; }
    void SetGroupID(const std::string& Value);
    bool AutoViewBox() const { return FAutoViewBox; }
    void SetAutoViewBox(bool Value);
    plat::TSVGAspectRatioAlign AspectRatio() const { return FAspectRatio; }
    void SetAspectRatio(plat::TSVGAspectRatioAlign Value);
    // The SVG text kept with the component; writing loads it.
    const std::string& Svg() const { return FSvg; }
    void SetSvg(const std::string& Value);
    TKivSvgSkinSet& SkinSet() { return *FSkinSet; }

    double SrcWidth() const { return FSrcWidth; }
    double SrcHeight() const { return FSrcHeight; }
    const std::string& SourceXml() const { return FRoot.Source(); }
    TBitmap32& SvgBmp() { return FSvgBmp; }
    const TBitmap32& SvgBmp() const { return FSvgBmp; }
    bool IsValid() const { return !FSvgBmp.Empty(); }
    const std::string& ID() const { return FID; }
    plat::TSvgDocument& Document() { return FRoot; }

    void LoadFromFile(const std::string& AFileName);
    void LoadFromStream(std::istream& AStream);
    void LoadFromXml(const std::string& AXml, bool Parse = true);
    void DrawTo(TBitmap32& Dstbmp, int ALeft, int ATop, int Awidth, int Aheight);
    void DrawTo(TBitmap32& Dstbmp, const TRect& dstRect);
    void UpdateSvg();
    bool UpdateAttribute(const std::string& ElementID, const std::string& AttributeID, const std::string& Value);

    void LoadFromSkinItem(TKivSkinItem& SkinItem);
    void LoadFromSkinItem(TKivSkinItem& SkinItem, const std::string& ElementID, const std::string& AttributeID,
                          const std::string& NewValue);
    void LoadFromSkinItem(TKivSkinItem& SkinItem, const std::vector<std::string>& Elements,
                          const std::vector<std::string>& Attrs, const std::vector<std::string>& Values);

    bool HasAnimations() const { return !FRoot.IsEmpty() && FRoot.HasAnimations(); }
    uint32_t AnimationTime() const { return FRoot.AnimationTime(); }
    void SetAnimationTime(uint32_t Value) { FRoot.SetAnimationTime(Value); }
    void StartAnimate();
    void PasueAnimate();
    bool IsAnimate() const;
    double FPS() const;
    bool HasTimer() const { return FAnimationTimer != nullptr; }

    // Loads the kept SVG text (forms built in code call it once built).
    void Loaded() override;
    // Reloads from the skin item SkinSet().Graph() names.
    void ReloadFromSkin();

    plat::TNotifyEvent OnAniPaint;
    plat::TNotifyEvent OnSample;
    plat::TNotifyEvent OnChange;

private:
    enum TAttrMode { amNone, amOne, amArrays };
    double Factor() const;
    TKivSkinManager* Manager() const;
    int Scaled(int Value) const;
    // Renders the document into SvgBmp at (w, h); false (nothing allocated)
    // for a size outside the picture limits.
    bool RenderInto(TBitmap32& Target, int w, int h, bool AutoViewBox, plat::TSVGAspectRatioAlign Align);
    void LoadCommon(bool Scale);
    void LoadItem(TKivSkinItem& SkinItem, TAttrMode Mode, const std::vector<std::string>& Elements,
                  const std::vector<std::string>& Attrs, const std::vector<std::string>& Values);
    void SetupAnimation();
    void RootChanged(bool External) override;
    void RepaintFrame();

    plat::TSvgDocument FRoot;
    int FWidth = 0, FHeight = 0;
    double FSrcWidth = 0, FSrcHeight = 0;
    int FDefWidth = 128, FDefHeight = 128;
    TBitmap32 FSvgBmp;
    bool FRendered = false; // a render context exists
    int FRecursion = 0;
    std::unique_ptr<plat::TSvgAnimationTimer> FAnimationTimer;
    bool FAutoViewBox = true;
    plat::TSVGAspectRatioAlign FAspectRatio = plat::arXMidYMid;
    std::unique_ptr<TKivSvgSkinSet> FSkinSet;
    std::string FGroupID;
    std::string FSvg;
    std::string FID;
    double FBoundDfactor = 0;
    TKivSkinManager* FBoundManager = nullptr;
};

} // namespace kiv
