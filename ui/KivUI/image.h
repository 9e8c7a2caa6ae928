// The image control: a 32-bit picture or a skin item, placed at the
// top-left, centred or stretched, animating pictures that hold several
// equal-width frames side by side (GIF files become such a strip).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/timer.h"

namespace kiv {

class TKivImage;

// Owned by the image through FSkinSet and destroyed with it, so the back pointer given to the
// constructor stays valid for the set's whole life.
class TKivImageSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivImageSkinSet(TKivImage* AOwner);
    TKivSkinOrder Graph() const { return FGraph; }
    void SetGraph(TKivSkinOrder Value);

private:
    // Graph() returns this unchecked, so code that looks the item up has to test the order first;
    // it starts at -1.
    TKivSkinOrder FGraph = -1;
};

class TKivImage : public TKivUIGraphicControl {
public:
    explicit TKivImage(TComponent* AOwner);
    ~TKivImage() override;

    // The control keeps ownership: do not delete the result, and fetch it again rather than keep
    // it, since the control holds it in a unique_ptr it can refill.
    TBitmap32* Picture() const { return FPicture.get(); }
    void SetPicture(const TBitmap32* Value);
    bool Center() const { return FCenter; }
    void SetCenter(bool Value);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool Value);
    const std::string& GraphicFile() const { return FGrapicFile; }
    void SetGraphicFile(const std::string& Value);
    bool GifAnimated() const { return FGifAnimated; }
    void SetGifAnimated(bool Value);
    int FrameCount() const { return FFrameCount; }
    // Stores the count and nothing more: no repaint and no range test, so a zero or negative value
    // goes in as given.
    void SetFrameCount(int Value) { FFrameCount = Value; }
    int AniDelay() const { return FAniDelay; }
    // Likewise a plain store; a timer that already exists is not touched here.
    void SetAniDelay(int Value) { FAniDelay = Value; }
    TKivImageSkinSet* SkinSet() const { return FSkinSet.get(); }
    int CurFrameIndex() const { return FCurFrameIndex; }
    // A reference to the live member, so copy it if the values must survive a later change.
    const std::vector<int>& Delays() const { return FArrInt; }
    TKivTimer* AniTimer() const { return FAniTimer.get(); }

    void SetAutoFit(bool Value) override;
    void Loaded() override;
    // Raises the reader's error; the picture is left as it was then.
    void LoadFromStream(std::istream& Stream, TKivUIImageType ImgFormat);
    void DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect clipRect) override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) override;

    plat::TNotifyEvent OnChange;

private:
    bool Ready() const { return GetHaveLoaded(); }
    void LoadGraphicFile();
    bool LoadGifStrip(const std::string& FileName);
    void UpdateAnimation();
    void AniTimerTick();
    int Scaled(int Value) const;

    std::unique_ptr<TBitmap32> FPicture;
    bool FCenter = false;
    bool FStretch = false;
    std::string FGrapicFile;
    std::unique_ptr<TKivImageSkinSet> FSkinSet;
    int FCurFrameIndex = 0;
    std::unique_ptr<TKivTimer> FAniTimer;
    int FFrameCount = 1;
    int FAniDelay = 300;
    std::vector<int> FArrInt;
    bool FGifAnimated = false;
};

} // namespace kiv
