// SVG pictures of the PUI library: a document loaded from a file, a stream
// or text, its intrinsic size, a cached rendering per size, attribute changes
// by element id, and an animation timer for animated documents.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"
#include "platform/svg/svg_document.h"

namespace pui {

using plat::TRect;
using plat::TNotifyEvent;

class TBveSvg : public plat::TObject, private plat::ISvgRootObserver {
public:
    TBveSvg();
    ~TBveSvg() override;
    TBveSvg(const TBveSvg&) = delete;
    TBveSvg& operator=(const TBveSvg&) = delete;

    // Parse errors raise a plat::Exception; the picture is left as it was.
    void LoadFromFile(const std::string& AFileName);
    void LoadFromStream(std::istream& AStream);
    // An empty text leaves an empty document.
    void LoadFromXml(const std::string& AXml);

    // The picture at Awidth x Aheight, blended onto Dstbmp at (ALeft, ATop).
    // It is rendered again only when the size changes or an animation runs.
    void DrawTo(plat::TBitmap32& Dstbmp, int ALeft, int ATop, int Awidth, int Aheight);
    void DrawTo(plat::TBitmap32& Dstbmp, const TRect& dstRect);

    // False for an empty document or an id it lacks. The change shows at the
    // next rendering.
    bool UpdateAttribute(const std::string& ElementID, const std::string& AttributeID, const std::string& Value);

    void StartAnimate();
    void PasueAnimate();

    double SrcWidth() const { return FSrcWidth; }
    double SrcHeight() const { return FSrcHeight; }
    bool AutoViewBox() const { return FAutoViewBox; }
    void SetAutoViewBox(bool Value);
    plat::TSVGAspectRatioAlign AspectRatio() const { return FAspectRatio; }
    void SetAspectRatio(plat::TSVGAspectRatioAlign Value);
    const std::string& SvgSrc() const { return FSvgSrc; }

    bool HasAnimations() const;
    bool IsAnimate() const;
    double FPS() const;
    uint32_t AnimationTime() const;
    void SetAnimationTime(uint32_t Value);

    // The document changed by itself (an animation step); the owner repaints.
    TNotifyEvent OnAniPaint;
    // Every sample of the animation timer.
    TNotifyEvent OnSample;
    // Not fired by this class.
    TNotifyEvent OnChange;

private:
    void AfterLoad();
    void RootChanged(bool External) override;

    std::unique_ptr<plat::TSvgDocument> FSVGRoot;
    std::unique_ptr<plat::TBitmap32> FSvgBmp;
    double FSrcWidth = 0;
    double FSrcHeight = 0;
    std::unique_ptr<plat::TSvgAnimationTimer> FAnimationTimer;
    bool FAutoViewBox = true;
    plat::TSVGAspectRatioAlign FAspectRatio = plat::arXMidYMid;
    std::string FSvgSrc;
};

} // namespace pui
