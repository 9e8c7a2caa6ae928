// The image control on the headless VCL host: GIF strips and their
// animation on the manual timer clock, placement, and the picture readers.
#include "ui/KivUI/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/graphics/image_file.h"
#include "platform/rtl/main_thread.h"
#include "platform/rtl/threads.h"
#include "tests/kiv/allocation_watch.h"
#include "tests/kiv/gif_builder.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "tests/support/picture_files.h"
#include "tests/support/test_folder.h"

using namespace kiv;
using namespace test_support;
using kiv_test::GifFile;
using kiv_test::GifImage;
using plat::TColor32;

namespace {

// Binary mode keeps picture bytes unaltered, and the temporary stream closes the file before
// returning, so the caller can read it at once.
void WriteFile(const std::filesystem::path& Name, const std::string& Data) {
    std::ofstream(Name, std::ios::binary).write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

std::string ToString(const kiv_test::Bytes& B) {
    return std::string(B.begin(), B.end());
}

// One flat frame of W x H in colour index Index.
GifImage Flat(int W, int H, uint8_t Index, int Delay) {
    GifImage im;
    im.Width = W;
    im.Height = H;
    im.Pixels.assign(static_cast<size_t>(W * H), Index);
    im.Gce = true;
    im.Delay = Delay;
    return im;
}

const TColor32 kRed = plat::Color32(255, 0, 0), kGreen = plat::Color32(0, 255, 0), kBlue = plat::Color32(0, 0, 255);

// Gives each test a form with a 100 x 100 image control and replaces the timer's waiting with a
// manual clock, so animation moves only when the test advances it.
class KivImage : public TVclFixture {
protected:
    plat::TForm* Form = nullptr;
    TKivImage* Img = nullptr;
    // Null until the control's timer asks the factory for a waiter. Tests may use it only after an
    // animation has started.
    std::shared_ptr<TManualTimerWaiter> Clock;
    std::filesystem::path Dir;

    void SetUp() override {
        TVclFixture::SetUp();
        // Empties the main-thread queue first. A leftover call would otherwise let the check in
        // TickAfter succeed without the tick it waits for.
        while (plat::CheckSynchronize(0)) {
        }
        TKivTimer::SetWaiterFactory([this] {
            Clock = std::make_shared<TManualTimerWaiter>();
            return Clock;
        });
        Dir = TestFolder("kiv_image");
        Form = ShowForm({100, 100, 400, 400});
        Img = new TKivImage(Form);
        Img->SetBoundsRect({10, 10, 110, 110});
        Img->SetParent(Form);
    }
    void TearDown() override {
        // The factory lambda holds this fixture's address, so it is removed before the fixture
        // goes away.
        TKivTimer::SetWaiterFactory(nullptr);
        TVclFixture::TearDown();
    }
    std::string Gif(const std::string& Name, const GifFile& F) {
        const std::string path = (Dir / Name).string();
        WriteFile(path, ToString(kiv_test::BuildGif(F)));
        return path;
    }
    // The colour of the picture the control draws at its top-left.
    TColor32 Shown() {
        TBitmap32 b(100, 100);
        // Cleared to 0, which differs from every opaque test colour, so a control that paints
        // nothing cannot pass for a frame.
        b.Clear(0);
        Img->DrawControlRect(&b, b.BoundsRect(), 255);
        return b.Pixel(0, 0);
    }
    // N and T are running totals of sleeps and ticks, not counts for this call. The order matters:
    // the timer must be asleep before the clock moves, and its tick must be queued before
    // CheckSynchronize can run it on this thread. Returns the sleep the timer asked for.
    uint32_t TickAfter(size_t N, size_t T) {
        const uint32_t ms = Clock->AwaitSleep(N);
        Clock->Advance(ms);
        Clock->AwaitTickQueued(T);
        EXPECT_TRUE(plat::CheckSynchronize(0));
        return ms;
    }
};

TEST_F(KivImage, ThreeFrameGifShowsTheLastFrameFirstThenEachFrameForItsOwnDelay) {
    GifFile f;
    f.Width = 4;
    f.Height = 2;
    f.GlobalTable = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
    f.Images = {Flat(4, 2, 0, 10), Flat(4, 2, 1, 50), Flat(4, 2, 2, 20)};
    Img->SetGifAnimated(true);
    Img->SetGraphicFile(Gif("three.gif", f));
    EXPECT_EQ(Img->FrameCount(), 3);
    // The three cells stand side by side: 3 x 4 = 12.
    EXPECT_EQ(Img->Picture()->Width(), 12);
    EXPECT_EQ(Img->Delays(), (std::vector<int>{100, 500, 200}));
    ASSERT_NE(Img->AniTimer(), nullptr);
    EXPECT_EQ(Shown(), kBlue);

    // Sleep is the wait before the tick, Then the colour after it and At the total clock time.
    // Once red has appeared at 200, each sleep is the delay of the frame on screen: red 100, green
    // 500, blue 200.
    struct Step {
        uint32_t Sleep;
        TColor32 Then;
        uint64_t At;
    } steps[] = {{100, kRed, 200}, {100, kGreen, 300}, {500, kBlue, 800}, {200, kRed, 1000}, {100, kGreen, 1100}};
    // The first advance needs two intervals: the first sleep ends without a tick.
    EXPECT_EQ(Clock->AwaitSleep(1), 100u);
    Clock->Advance(100);
    // Sleep 1 was used up above without a tick, so the sleep number stays one ahead of the tick
    // number.
    size_t n = 2, t = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(t);
        EXPECT_EQ(TickAfter(n++, t++), s.Sleep);
        EXPECT_EQ(Clock->Now(), s.At);
        EXPECT_EQ(Shown(), s.Then);
    }

    // Switched off: the timer stops and cell 0 (the last frame) shows.
    Img->SetGifAnimated(false);
    EXPECT_FALSE(Img->AniTimer()->Enabled());
    EXPECT_EQ(Shown(), kBlue);
}

TEST_F(KivImage, FileNamedWhileLoadingIsReadByLoaded) {
    GifFile f;
    f.Width = 2;
    f.GlobalTable = {0xFF0000, 0x00FF00};
    f.Images = {Flat(2, 1, 0, 10), Flat(2, 1, 1, 10)};
    // While loading, the control only remembers the file name, so the picture stays empty and no
    // timer exists. EndLoading then reads the file and starts the animation, as both were
    // requested earlier.
    Img->BeginLoading();
    Img->SetGifAnimated(true);
    Img->SetGraphicFile(Gif("loaded.gif", f));
    EXPECT_TRUE(Img->Picture()->Empty());
    EXPECT_EQ(Img->AniTimer(), nullptr);
    Img->EndLoading();
    EXPECT_EQ(Img->FrameCount(), 2);
    ASSERT_NE(Img->AniTimer(), nullptr);
    EXPECT_TRUE(Img->AniTimer()->Enabled());
}

TEST_F(KivImage, OneFrameGifStartsNoTimer) {
    GifFile f;
    f.GlobalTable = {0xFF0000, 0x00FF00};
    f.Images = {Flat(1, 1, 1, 10)};
    Img->SetGifAnimated(true);
    Img->SetGraphicFile(Gif("one.gif", f));
    EXPECT_EQ(Img->FrameCount(), 1);
    // GifAnimated was on before the load, so the single frame alone is what keeps the timer from
    // being created.
    EXPECT_EQ(Img->AniTimer(), nullptr);
    EXPECT_EQ(Shown(), kGreen);
}

TEST_F(KivImage, GifBlackStaysOpaqueAndTransparentPixelsGetAlphaZero) {
    GifFile f;
    f.Width = 3;
    f.GlobalTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    GifImage im = Flat(3, 1, 0, 0);
    im.Pixels = {0, 1, 2};
    im.TransparentIndex = 2;
    f.Images = {im};
    Img->SetGraphicFile(Gif("black.gif", f));
    const TBitmap32& p = *Img->Picture();
    // Color32 without an alpha gives an opaque colour, so this fails if black is mistaken for
    // transparency.
    EXPECT_EQ(p.Pixel(0, 0), plat::Color32(0, 0, 0));
    EXPECT_EQ(p.Pixel(1, 0), kRed);
    EXPECT_EQ(plat::AlphaComponent(p.Pixel(2, 0)), 0);
}

TEST_F(KivImage, StripPictureAnimatesAtAniDelayOnlyOnceItHasFrames) {
    TBitmap32 strip(8, 2);
    strip.FillRectS({0, 0, 4, 2}, kRed);
    strip.FillRectS({4, 0, 8, 2}, kGreen);
    // Splits the 8 pixel strip into two cells of 4: red in cell 0, green in cell 1.
    strip.SetFrameCount(2);
    Img->SetGifAnimated(true); // FrameCount 1: nothing starts
    EXPECT_EQ(Img->AniTimer(), nullptr);
    Img->SetPicture(&strip);
    EXPECT_EQ(Img->FrameCount(), 2);
    // Off and on again makes the control repeat its start check, now with two frames to show.
    Img->SetGifAnimated(false);
    Img->SetGifAnimated(true);
    ASSERT_NE(Img->AniTimer(), nullptr);
    // The new delay does not shorten the waits under way: the first two sleeps are still 100, and
    // 70 first shows in the third. The ticks go from red to green and wrap back to red.
    Img->SetAniDelay(70);
    EXPECT_EQ(Clock->AwaitSleep(1), 100u);
    Clock->Advance(100);
    EXPECT_EQ(TickAfter(2, 1), 100u);
    EXPECT_EQ(Shown(), kGreen);
    EXPECT_EQ(TickAfter(3, 2), 70u);
    EXPECT_EQ(Shown(), kRed);
}

TEST_F(KivImage, CenterScalesTheCellByTheFactor) {
    TBitmap32 pic(100, 40);
    pic.Clear(kRed);
    Img->SetBoundsRect({0, 0, 200, 100});
    Img->SetPicture(&pic);
    // 100 x 40 times 1.5 is 150 x 60, leaving margins of (200 - 150) / 2 = 25 and (100 - 60) / 2 =
    // 20. The last painted pixel is therefore (174, 79), and its neighbours outside must stay 0.
    Img->SetDfactor(1.5);
    Img->SetCenter(true);
    TBitmap32 b(200, 100);
    b.Clear(0);
    Img->DrawControlRect(&b, b.BoundsRect(), 255);
    // 150 x 60 at (25, 20).
    EXPECT_EQ(b.Pixel(25, 20), kRed);
    EXPECT_EQ(b.Pixel(174, 79), kRed);
    EXPECT_EQ(b.Pixel(24, 20), 0u);
    EXPECT_EQ(b.Pixel(175, 79), 0u);
    EXPECT_EQ(b.Pixel(174, 80), 0u);
    EXPECT_EQ(b.Pixel(25, 19), 0u);
}

TEST_F(KivImage, ReadersLoadEachFormatAndFailuresLeaveThePicture) {
    TBitmap32 src(3, 2);
    src.Clear(kGreen);
    src.Pixel(0, 0) = kRed;
    std::ostringstream png, bmp;
    plat::SavePng(src, png);
    plat::SaveBmp32(src, bmp);
    struct Case {
        const char* Name;
        std::string Data;
        TKivUIImageType Type;
    } cases[] = {{"a.png", png.str(), KivItPNG},
                 {"a.jpg", Jpeg(src), KivItJPG},
                 {"a.bmp", bmp.str(), KivItBMP},
                 {"a.ico", Ico(src), KivItICON}};
    int changes = 0;
    Img->OnChange = [&](TObject*) { ++changes; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(Dir / c.Name, c.Data);
        // Emptied for each format, so the size checks cannot pass on the picture left by the
        // previous one.
        Img->Picture()->Delete();
        std::ifstream in(Dir / c.Name, std::ios::binary);
        // Taken after Delete, so a change reported for the emptying is not counted as one from the
        // load.
        const int before = changes;
        Img->LoadFromStream(in, c.Type);
        ASSERT_EQ(Img->Picture()->Width(), 3);
        ASSERT_EQ(Img->Picture()->Height(), 2);
        EXPECT_GT(changes, before);
        // JPEG is lossy and blends neighbouring colours in so small a picture, so only a strong
        // green is asked for.
        if (c.Type != KivItJPG) {
            EXPECT_EQ(Img->Picture()->Pixel(0, 0), kRed);
            EXPECT_EQ(Img->Picture()->Pixel(2, 1), kGreen);
        } else {
            EXPECT_GT(plat::GreenComponent(Img->Picture()->Pixel(2, 1)), 200);
        }
    }

    // A PNG through GraphicFile.
    Img->SetGraphicFile((Dir / "a.png").string());
    EXPECT_EQ(Img->Picture()->Pixel(0, 0), kRed);

    // A missing file and an unknown stream change nothing.
    Img->SetGraphicFile((Dir / "missing.png").string());
    EXPECT_EQ(Img->Picture()->Width(), 3);
    std::istringstream none("whatever");
    Img->LoadFromStream(none, KivItUnknown);
    EXPECT_EQ(Img->Picture()->Pixel(0, 0), kRed);

    // A corrupt PNG raises and leaves the picture.
    std::string bad = png.str();
    // Half the bytes keep the PNG signature but cut off the rest. Unlike a missing file, which is
    // passed over silently, this must raise through both ways of loading.
    bad.resize(bad.size() / 2);
    WriteFile(Dir / "bad.png", bad);
    EXPECT_THROW(Img->SetGraphicFile((Dir / "bad.png").string()), plat::Exception);
    std::istringstream badStream(bad);
    EXPECT_THROW(Img->LoadFromStream(badStream, KivItPNG), plat::Exception);
    EXPECT_EQ(Img->Picture()->Width(), 3);
    EXPECT_EQ(Img->Picture()->Pixel(0, 0), kRed);
}

TEST_F(KivImage, AGifScreenPastThePictureLimitIsRefusedBeforeItsStripIsBuilt) {
    // 8192 x 7990 passes the decoder's own strip limit (196 MB) but not the picture limit.
    GifFile f;
    f.Width = 8192;
    f.Height = 7990;
    f.GlobalTable = {0x000000, 0xFF0000};
    GifImage im;
    // A single pixel of image data keeps the file tiny; the declared screen size alone would
    // demand the huge strip.
    im.Pixels = {1};
    f.Images = {im};
    const std::string path = Gif("huge.gif", f);
    // A small known size that must survive both refusals.
    Img->Picture()->SetSize(3, 2);
    {
        // Each watch covers one load. A largest block under 16 MiB shows that the size was refused
        // before the strip of about 196 MB was allocated, not after.
        kiv_test::TAllocationWatch watch;
        Img->SetGraphicFile(path);
        EXPECT_LT(watch.Largest(), size_t{16} << 20) << "through GraphicFile";
    }
    EXPECT_EQ(Img->Picture()->Width(), 3);
    {
        kiv_test::TAllocationWatch watch;
        std::istringstream in(ToString(kiv_test::BuildGif(f)));
        // A stream load reports the refusal by raising, whereas GraphicFile above returns quietly;
        // both keep the old picture.
        EXPECT_THROW(Img->LoadFromStream(in, KivItGIF), plat::Exception);
        EXPECT_LT(watch.Largest(), size_t{16} << 20) << "through a stream";
    }
    EXPECT_EQ(Img->Picture()->Width(), 3);
}

} // namespace
