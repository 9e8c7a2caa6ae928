/*
 * Builds small GIFs in memory, decodes them and compares the frame list, drawing and playback with
 * values worked out by hand. The usual path runs from Frames through BuildGif to Decode, which
 * hands the bytes to the decoder factory as a stream. Frame numbers start at 1, and each frame
 * from Frames has its own flat colour, so one pixel tells which frame was drawn. Playback tests
 * install a FakeClock before switching animation on; Advance then moves its time and calls
 * CheckTime, so no test waits in real time.
 */
#include "ui/KivUI/gif_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/kiv/gif_builder.h"
#include "tests/support/test_folder.h"

namespace {

using namespace kiv_test;
using kiv::TKivUIGifDecoder;

// An empty pointer comes back when the bytes hold no usable GIF, so tests check the result for
// null as well as for content.
std::unique_ptr<TKivUIGifDecoder> Decode(const Bytes& File) {
    std::istringstream in(std::string(File.begin(), File.end()));
    return kiv::CreateGifDecoder(in);
}

// N frames of W x 1, frame k all of colour index k + 1, with the given delays.
GifFile Frames(std::vector<int> Delays, int Loop = -1, int W = 2) {
    GifFile f;
    f.Width = W;
    // Entry 0 is black and no frame uses it, since frame k takes index k + 1. Five entries
    // therefore serve at most four frames.
    f.GlobalTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    f.LoopCount = Loop;
    for (size_t k = 0; k < Delays.size(); ++k) {
        GifImage im;
        im.Width = W;
        im.Pixels = Bytes(static_cast<size_t>(W), static_cast<uint8_t>(k + 1));
        im.Gce = true;
        im.Delay = Delays[k];
        // Cycles through the codes 0 to 3, so in a three-frame file only the last frame has code
        // 2, which the tests see as dtToBackground.
        im.Disposal = static_cast<int>(k % 4);
        f.Images.push_back(im);
    }
    return f;
}

// A clock the test moves.
struct FakeClock {
    uint32_t Now = 0;
    int Reads = 0;
    kiv::TMsClock Fn() {
        // The function keeps a pointer to this object, not a copy, so a later write to Now is what
        // the decoder reads next. Reads counts how often it asked.
        return [this] {
            ++Reads;
            return Now;
        };
    }
};

plat::TColor32 Px(const plat::TBitmap32& B, int X, int Y) {
    return B.Pixel(X, Y);
}

TEST(KivGifDecoder, ModelOfAnAnimation) {
    auto d = Decode(BuildGif(Frames({0, 1, 10}, 3)));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->IsAnimated());
    EXPECT_EQ(d->NumFrames(), 3);
    EXPECT_EQ(d->Width(), 2);
    EXPECT_EQ(d->Height(), 1);
    // The file's count gives the repeats after the first play: 3 repeats make 4 plays.
    EXPECT_EQ(d->NumIterations(), 4);
    // File delays are in hundredths of a second and the model's in milliseconds. A delay of 0 is
    // replaced by 100, while 1 stays a true 10, so the duration is 100 + 10 + 100 = 210.
    EXPECT_EQ(d->Frames().GetFrame(1).frDelay, 100);
    EXPECT_EQ(d->Frames().GetFrame(2).frDelay, 10);
    EXPECT_EQ(d->Frames().GetFrame(3).frDelay, 100);
    EXPECT_EQ(d->Frames().GetFrame(3).frDisposalMethod, kiv::dtToBackground);
    EXPECT_EQ(d->Duration(), 210);
    EXPECT_EQ(d->GetDelay(2), 10);
    // Frame 1 is current, yet the disposal reported is that of frame 3, the one before it in the
    // loop.
    EXPECT_EQ(d->WasDisposal(), kiv::dtToBackground);
    EXPECT_EQ(d->CurrentFrame(), 1);
    EXPECT_FALSE(d->IsTransparent());
    EXPECT_EQ(d->Mask(), nullptr);
    EXPECT_THROW(d->Frames().GetFrame(4), plat::Exception);
    EXPECT_THROW(d->Frames().GetFrame(0), plat::Exception);
}

TEST(KivGifDecoder, LoopCountsBecomePlays) {
    struct Case {
        int Loop;
        int Plays;
    };
    // No loop count (-1) means one play, and 0 stays 0, which stands for endless looping.
    for (Case c : {Case{-1, 1}, Case{0, 0}, Case{3, 4}}) {
        auto d = Decode(BuildGif(Frames({1, 1}, c.Loop)));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->NumIterations(), c.Plays);
    }
}

TEST(KivGifDecoder, ASingleFrame) {
    auto d = Decode(BuildGif(Frames({37})));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->IsAnimated());
    // The stored 37 would be 370 ms, but a lone frame reports 100.
    EXPECT_EQ(d->GetDelay(1), 100);
    EXPECT_EQ(d->WasDisposal(), kiv::dtUndefined);
    FakeClock clock;
    d->SetClock(clock.Fn());
    d->SetAnimate(true);
    // With one frame there is nothing to time, so switching animation on must not even read the
    // clock.
    EXPECT_EQ(clock.Reads, 0);
}

TEST(KivGifDecoder, NothingFromWhatIsNoGif) {
    EXPECT_FALSE(Decode({'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A colour table without an image also counts as nothing to decode.
    GifFile noImage;
    noImage.GlobalTable = {0, 0};
    EXPECT_FALSE(Decode(BuildGif(noImage)));
    EXPECT_FALSE(kiv::CreateGifDecoderFromFile("/nonexistent/picture.gif"));
}

TEST(KivGifDecoder, AScreenWithoutWidthGivesEmptyFrames) {
    GifFile f = Frames({1, 1});
    // Only the screen loses its width; the images stay 2 wide. Decoding still succeeds, and
    // drawing must cope with an empty strip.
    f.Width = 0;
    auto d = Decode(BuildGif(f));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Strip().Width(), 0);
    EXPECT_TRUE(d->Bitmap().Empty());
    plat::TBitmap32 canvas(2, 1);
    d->Draw(canvas, 0, 0, 2, 1);
    EXPECT_EQ(Px(canvas, 0, 0), 0u);
}

TEST(KivGifDecoder, FromAFile) {
    const auto folder = test_support::TestFolder("kiv");
    const std::string name = (folder / "a.gif").string();
    const Bytes b = BuildGif(Frames({5, 5}));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the decoder opens it.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
    auto d = kiv::CreateGifDecoderFromFile(name);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->NumFrames(), 2);
}

TEST(KivGifDecoder, JumpsWrapAround) {
    auto d = Decode(BuildGif(Frames({1, 1, 1})));
    d->SetCurrentFrame(0);
    EXPECT_EQ(d->CurrentFrame(), 3);
    d->SetCurrentFrame(4);
    EXPECT_EQ(d->CurrentFrame(), 1);
    d->SetCurrentFrame(2);
    EXPECT_EQ(d->CurrentFrame(), 2);
    // Still frame 3's disposal, picked up on the wrap from 3 to 1; the jump from 1 to 2 has not
    // replaced it.
    EXPECT_EQ(d->WasDisposal(), kiv::dtToBackground);
}

TEST(KivGifDecoder, DrawShowsTheCurrentFrameAndBitmapTheFirst) {
    auto d = Decode(BuildGif(Frames({1, 1, 1})));
    d->SetCurrentFrame(2);
    plat::TBitmap32 canvas(4, 2);
    // The 2 x 1 frame is stretched over the whole canvas, so opposite corners must both be green.
    d->Draw(canvas, 0, 0, 4, 2);
    EXPECT_EQ(Px(canvas, 0, 0), plat::Color32(0, 255, 0));
    EXPECT_EQ(Px(canvas, 3, 1), plat::Color32(0, 255, 0));
    const plat::TBitmap& first = d->Bitmap();
    EXPECT_EQ(first.Width(), 2);
    EXPECT_EQ(first.ScanLine(0)[2], 255); // red, as blue, green, red
    EXPECT_EQ(&d->MaskedBitmap(), &first);
    d->Visible = false;
    plat::TBitmap32 hidden(4, 2);
    d->Draw(hidden, 0, 0, 4, 2);
    EXPECT_EQ(Px(hidden, 0, 0), 0u);
}

TEST(KivGifDecoder, DrawingLeavesMaskedPixelsAlone) {
    GifFile f;
    f.Width = 2;
    f.GlobalTable = {0x000000, 0xFF0000};
    GifImage im;
    im.Width = 2;
    im.Pixels = {0, 1};
    im.Gce = true;
    im.TransparentIndex = 1;
    f.Images = {im};
    auto d = Decode(BuildGif(f));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->IsTransparent());
    ASSERT_NE(d->Mask(), nullptr);
    EXPECT_EQ(d->Mask()->Width(), 2);
    plat::TBitmap32 canvas(6, 1);
    // An unusual colour with alpha 4 shows that masked pixels keep both their colour and their
    // alpha.
    canvas.Clear(plat::Color32(1, 2, 3, 4));
    // Stretching puts the frame's black column on canvas columns 1 and 2. The transparent column
    // begins at 3, and columns 0 and 5 lie outside.
    d->Draw(canvas, 1, 0, 4, 1);
    EXPECT_EQ(Px(canvas, 0, 0), plat::Color32(1, 2, 3, 4));
    EXPECT_EQ(Px(canvas, 1, 0), plat::Color32(0, 0, 0)); // black stays black and opaque
    EXPECT_EQ(Px(canvas, 2, 0), plat::Color32(0, 0, 0));
    EXPECT_EQ(Px(canvas, 3, 0), plat::Color32(1, 2, 3, 4));
    EXPECT_EQ(Px(canvas, 4, 0), plat::Color32(1, 2, 3, 4));
    EXPECT_EQ(Px(canvas, 5, 0), plat::Color32(1, 2, 3, 4));
}

TEST(KivGifDecoder, ACopyDrawsTheSameFramesAndOutlivesNothing) {
    auto d = Decode(BuildGif(Frames({1, 1})));
    auto copy = TKivUIGifDecoder::CreateCopy(*d);
    EXPECT_TRUE(copy->IsCopy());
    EXPECT_TRUE(copy->Frames().GetFrame(1).IsCopy);
    // Equal addresses prove that the strip is shared, not duplicated.
    EXPECT_EQ(&copy->Strip(), &d->Strip());
    copy->SetCurrentFrame(2);
    plat::TBitmap32 a(2, 1), b(2, 1);
    copy->Draw(a, 0, 0, 2, 1);
    // Destroying the copy first shows that it does not take the shared strip with it.
    copy.reset();
    d->SetCurrentFrame(2);
    d->Draw(b, 0, 0, 2, 1);
    EXPECT_EQ(Px(a, 0, 0), Px(b, 0, 0));
    EXPECT_EQ(Px(b, 1, 0), plat::Color32(0, 255, 0));
}

// Frames advanced by CheckTime for each clock value.
std::vector<int> Advance(TKivUIGifDecoder& D, FakeClock& Clock, const std::vector<uint32_t>& Times, int* Invalidated) {
    std::vector<int> shown;
    for (uint32_t t : Times) {
        Clock.Now = t;
        D.CheckTime([&](const plat::TRect&) { ++*Invalidated; });
        shown.push_back(D.CurrentFrame());
    }
    return shown;
}

TEST(KivGifDecoder, CheckTimePlaysNTimesAndStops) {
    auto d = Decode(BuildGif(Frames({10, 20}, 1))); // loop count 1: two plays
    FakeClock clock{1000};
    d->SetClock(clock.Fn());
    plat::TBitmap32 canvas(2, 1);
    d->Draw(canvas, 0, 0, 2, 1);
    d->SetAnimate(true);
    int invalidated = 0;
    // Frames last 100 and 200 ms, so changes fall at 1100, 1300 and 1400. At 1600 the second play
    // is over: frame 2 stays, and nothing more is invalidated.
    const auto shown = Advance(*d, clock, {1050, 1099, 1100, 1250, 1300, 1399, 1400, 1600, 1700, 5000}, &invalidated);
    EXPECT_EQ(shown, (std::vector<int>{1, 1, 2, 2, 1, 1, 2, 2, 2, 2}));
    EXPECT_FALSE(d->Animate());
    EXPECT_EQ(invalidated, 3);
    EXPECT_EQ(d->CurrentIteration(), 2);
}

TEST(KivGifDecoder, CheckTimeLoopsForeverForZeroAndSurvivesTheClockWrap) {
    auto d = Decode(BuildGif(Frames({10, 10}, 0)));
    // Starts 256 ms before the 32-bit wrap, so the third time is stored as 44. Its unsigned
    // distance from the second, 0xFFFFFFC8, is still 100, one full delay.
    FakeClock clock{0xFFFFFF00u};
    d->SetClock(clock.Fn());
    d->SetAnimate(true);
    int invalidated = 0;
    std::vector<uint32_t> times;
    for (uint32_t k = 1; k <= 20; ++k)
        times.push_back(0xFFFFFF00u + 100 * k); // wraps after the third step
    const auto shown = Advance(*d, clock, times, &invalidated);
    EXPECT_EQ(invalidated, 20);
    EXPECT_EQ(shown.back(), 1);
    EXPECT_TRUE(d->Animate());
    // A backwards step of the wrapped clock is a long wait, not a stall.
    EXPECT_EQ(shown[2], 2);
    EXPECT_EQ(shown[3], 1);
}

TEST(KivGifDecoder, NothingAdvancesWithoutAnimate) {
    auto d = Decode(BuildGif(Frames({1, 1})));
    FakeClock clock;
    d->SetClock(clock.Fn());
    int invalidated = 0;
    // Each delay is 10 ms, so every one of these times would be late enough for a change if
    // animation were on.
    Advance(*d, clock, {100, 200, 300}, &invalidated);
    EXPECT_EQ(invalidated, 0);
    EXPECT_EQ(d->CurrentFrame(), 1);
}

} // namespace
