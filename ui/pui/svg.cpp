/*
 * Wraps an SVG document: each loader parses text into it, keeps the source and ends in AfterLoad,
 * which takes the intrinsic size and, for an animated document, sets up the timer and the observer
 * link. Drawing goes through one cached bitmap. Until an animated document has been loaded there
 * is no timer, and starting or pausing does nothing.
 */
#include "ui/pui/svg.h"

#include <fstream>
#include <istream>
#include <iterator>

namespace pui {

TBveSvg::TBveSvg() : FSVGRoot(std::make_unique<plat::TSvgDocument>()) {}

TBveSvg::~TBveSvg() {
    // The observer is registered only together with the timer, so the timer's presence tells that
    // there are links to undo. Both are cut before the timer is destroyed.
    if (FAnimationTimer && FSVGRoot) {
        FSVGRoot->RemoveObserver(this);
        FAnimationTimer->RemoveTarget(FSVGRoot.get());
        FAnimationTimer.reset();
    }
}

void TBveSvg::LoadFromFile(const std::string& AFileName) {
    std::ifstream f(AFileName, std::ios::binary);
    if (!f) throw plat::Exception("Cannot open file \"" + AFileName + "\"");
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Parsed before the source is replaced, so a parse error that throws leaves FSvgSrc as it was.
    FSVGRoot->LoadFromText(bytes);
    FSvgSrc = std::move(bytes);
    AfterLoad();
}

void TBveSvg::LoadFromStream(std::istream& AStream) {
    std::string text((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
    FSVGRoot->LoadFromText(text);
    // The kept text is the whole stream, from its start.
    AStream.clear();
    // A stream that cannot seek keeps the text read above. For one entered at byte 10 of 100, the
    // document comes from the last 90 bytes and the source is all 100.
    if (AStream.seekg(0)) {
        std::string whole((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
        FSvgSrc = std::move(whole);
    } else {
        FSvgSrc = std::move(text);
    }
    AfterLoad();
}

void TBveSvg::LoadFromXml(const std::string& AXml) {
    FSVGRoot->LoadFromText(AXml);
    FSvgSrc = AXml;
    AfterLoad();
}

void TBveSvg::AfterLoad() {
    if (!FSVGRoot->IsEmpty()) {
        const plat::TFloatRect size = FSVGRoot->IntrinsicSize({0, 0, 0, 0});
        FSrcWidth = size.Width();
        FSrcHeight = size.Height();
    }
    if (HasAnimations()) {
        if (!FAnimationTimer) {
            FAnimationTimer = std::make_unique<plat::TSvgAnimationTimer>(125);
            FAnimationTimer->SetSyncToMainThread(true);
            FAnimationTimer->OnSample = [this] {
                if (OnSample) OnSample(this);
            };
            // Done only when the timer is created, so loading again does not register the observer
            // twice.
            FSVGRoot->AddObserver(this);
        }
        FAnimationTimer->AddTarget(FSVGRoot.get());
    }
}

void TBveSvg::RootChanged(bool External) {
    if (!External && OnAniPaint) OnAniPaint(this);
}

void TBveSvg::DrawTo(plat::TBitmap32& Dstbmp, int ALeft, int ATop, int Awidth, int Aheight) {
    if (FSVGRoot->IsEmpty() || Awidth <= 0 || Aheight <= 0) return;
    if (!FSvgBmp) FSvgBmp = std::make_unique<plat::TBitmap32>();
    // One size is cached: a still picture drawn twice at 32 by 32 is rendered once, and a call for
    // 64 by 64 renders it anew. While animating, each call renders.
    if (IsAnimate() || FSvgBmp->Width() != Awidth || FSvgBmp->Height() != Aheight)
        FSVGRoot->Render(*FSvgBmp, Awidth, Aheight, FAutoViewBox, FAspectRatio);
    FSvgBmp->DrawTo(Dstbmp, ALeft, ATop);
}

void TBveSvg::DrawTo(plat::TBitmap32& Dstbmp, const TRect& dstRect) {
    DrawTo(Dstbmp, dstRect.Left, dstRect.Top, dstRect.Width(), dstRect.Height());
}

bool TBveSvg::UpdateAttribute(const std::string& ElementID, const std::string& AttributeID, const std::string& Value) {
    if (FSVGRoot->IsEmpty()) return false;
    return FSVGRoot->SetAttribute(ElementID, AttributeID, Value);
}

void TBveSvg::StartAnimate() {
    if (!FAnimationTimer) return;
    // IsAnimate needs the timer both started and not paused, so the flag left by an earlier pause
    // is cleared here.
    FAnimationTimer->SetPaused(false);
    FAnimationTimer->Start();
}

void TBveSvg::PasueAnimate() {
    if (!FAnimationTimer) return;
    // Once paused, DrawTo reuses the last rendered frame as long as the size stays the same.
    FAnimationTimer->Stop();
    FAnimationTimer->SetPaused(true);
}

void TBveSvg::SetAutoViewBox(bool Value) {
    if (FAutoViewBox != Value) FAutoViewBox = Value;
}

void TBveSvg::SetAspectRatio(plat::TSVGAspectRatioAlign Value) {
    if (FAspectRatio != Value) FAspectRatio = Value;
}

bool TBveSvg::HasAnimations() const {
    return FSVGRoot && FSVGRoot->HasAnimations();
}

bool TBveSvg::IsAnimate() const {
    return FAnimationTimer && FAnimationTimer->Started() && !FAnimationTimer->Paused();
}

double TBveSvg::FPS() const {
    return FAnimationTimer ? FAnimationTimer->FPS() : 0;
}

uint32_t TBveSvg::AnimationTime() const {
    return FSVGRoot ? FSVGRoot->AnimationTime() : 0;
}

void TBveSvg::SetAnimationTime(uint32_t Value) {
    if (FSVGRoot) FSVGRoot->SetAnimationTime(Value);
}

} // namespace pui
