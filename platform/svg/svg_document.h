// SVG documents for the UI libraries: parsed and edited with libxml2,
// rendered with librsvg into 32-bit bitmaps. Animated documents are
// recognised and keep an animation clock driven by TSvgAnimationTimer;
// what is rendered is the document's first frame.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/geometry.h"

namespace plat {

// Where the picture goes when its aspect ratio differs from the target's
// (SVG's preserveAspectRatio values); arNone stretches.
enum TSVGAspectRatioAlign {
    arNone,
    arXMinYMin,
    arXMidYMin,
    arXMaxYMin,
    arXMinYMid,
    arXMidYMid,
    arXMaxYMid,
    arXMinYMax,
    arXMidYMax,
    arXMaxYMax
};

// Told when a document changes: External when the program changed it
// (an attribute set), false when the document changed by itself.
class ISvgRootObserver {
public:
    virtual ~ISvgRootObserver() = default;
    virtual void RootChanged(bool External) = 0;
};

class TSvgDocument {
public:
    TSvgDocument();
    ~TSvgDocument();
    TSvgDocument(const TSvgDocument&) = delete;
    TSvgDocument& operator=(const TSvgDocument&) = delete;

    void Clear();
    bool IsEmpty() const;

    // A text that is not an SVG document raises an Exception and leaves the
    // document as it was. An empty text clears the document.
    void LoadFromText(const std::string& Text);
    void LoadFromStream(std::istream& Stream);
    void LoadFromFile(const std::string& FileName);
    // The text the document was loaded from.
    const std::string& Source() const;

    // (0, 0, width, height) in pixels; percentages refer to Reference, and a
    // side that stays unknown takes the view box's.
    TFloatRect IntrinsicSize(const TFloatRect& Reference) const;

    // Narrows rendering to the element with that id: its bounds become the
    // intrinsic size. False, and nothing narrowed, without such an element.
    // Loading or clearing shows the whole document again.
    bool SelectElement(const std::string& ElementId);
    const std::string& SelectedElement() const;

    // SMIL animation elements or CSS animations.
    bool HasAnimations() const;
    // The animation clock in milliseconds.
    uint32_t AnimationTime() const;
    void SetAnimationTime(uint32_t Value);

    // Filter primitives (the fe... elements; noise once per octave) plus the
    // elements that apply a filter, counted up to Limit + 1: a rendering pays
    // for each over its area. A style sheet that mentions filters makes every
    // element count.
    int FilterCount(int Limit) const;

    bool HasElement(const std::string& ElementId) const;
    // Empty when the element or the attribute is missing.
    std::string GetAttribute(const std::string& ElementId, const std::string& Attribute) const;
    // False when the document is empty or has no element with that id.
    bool SetAttribute(const std::string& ElementId, const std::string& Attribute, const std::string& Value);

    // Target becomes Width x Height, cleared, with merge combine mode and
    // blend draw mode, and holds the picture: fitted to the size with Align
    // when AutoViewBox, else at its own size from the top-left corner.
    void Render(TBitmap32& Target, int Width, int Height, bool AutoViewBox = true,
                TSVGAspectRatioAlign Align = arXMidYMid) const;

    void AddObserver(ISvgRootObserver* Observer);
    void RemoveObserver(ISvgRootObserver* Observer);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// Samples animated documents at a fixed interval. Each sample advances the
// clocks of its target documents and fires OnSample; with SyncToMainThread
// (the default) samples run on the UI thread through its call queue.
class TSvgAnimationTimer {
public:
    explicit TSvgAnimationTimer(uint32_t IntervalMs = 125);
    ~TSvgAnimationTimer();
    TSvgAnimationTimer(const TSvgAnimationTimer&) = delete;
    TSvgAnimationTimer& operator=(const TSvgAnimationTimer&) = delete;

    uint32_t Interval() const;
    bool SyncToMainThread() const;
    void SetSyncToMainThread(bool Value);
    std::function<void()> OnSample;

    void AddTarget(TSvgDocument* Document);
    void RemoveTarget(TSvgDocument* Document);
    int TargetCount() const;

    void Start();
    void Stop();
    bool Started() const;
    bool Paused() const;
    void SetPaused(bool Value);
    // Nominal samples per second.
    double FPS() const;

private:
    struct State;
    static void Sample(const std::shared_ptr<State>& S);
    std::shared_ptr<State> FState;
};

} // namespace plat
