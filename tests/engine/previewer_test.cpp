/*
 * Checks the preview window by painting small two-coloured pictures and asking SDL what came out:
 * the window's title, size, place and flags, and single pixels read back from its renderer.
 * Picture builds the bitmaps through PutPixel, and WindowOf and ShownPixel find the window by the
 * previewer's id. Close requests are pushed as SDL events and take effect only when messages are
 * pumped. The later tests cover painting and freeing from another thread, sharing SDL with the
 * sound player, and running without SDL.
 */
#include "engine/previewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "engine/wave_play.h"
#include "tests/engine/sdl_test_env.h"
#include "tests/support/main_thread_fixture.h"

namespace {

namespace lib = engine::lib;
using engine::TPreviewer;

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, Black = 0;

// Writes one pixel in the layout the picture converter gives the format.
void PutPixel(plat::TBitmap& Bitmap, int X, int Y, uint32_t RGB) {
    const uint8_t r = RGB >> 16, g = (RGB >> 8) & 0xFF, b = RGB & 0xFF;
    uint8_t* row = Bitmap.ScanLine(Y);
    switch (Bitmap.PixelFormat()) {
    case plat::pf32bit: {
        uint8_t* p = row + X * 4;
        // The bytes lie in memory as blue, green, red and alpha, with alpha fully opaque.
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        break;
    }
    case plat::pf24bit: {
        uint8_t* p = row + X * 3;
        p[0] = b, p[1] = g, p[2] = r;
        break;
    }
    case plat::pf16bit: { // blue in the high bits, little-endian
        // Pure red gives 0x001F and pure blue 0xF800, so a mix-up of the two ends would show as
        // swapped colours.
        uint16_t v = uint16_t((b >> 3) << 11 | (g >> 2) << 5 | (r >> 3));
        std::memcpy(row + X * 2, &v, 2);
        break;
    }
    case plat::pf15bit: {
        // Five bits for each colour leave the top bit unused: blue is 0x7C00 and red 0x001F.
        uint16_t v = uint16_t((b >> 3) << 10 | (g >> 3) << 5 | (r >> 3));
        std::memcpy(row + X * 2, &v, 2);
        break;
    }
    // FAIL returns from the function, which is possible only because this one returns nothing.
    default: FAIL() << "format not drawn by the test";
    }
}

// Filled with Fill, with a Corner-coloured 8x8 square at the top left.
plat::TBitmap Picture(plat::TPixelFormat Format, int Width, int Height, uint32_t Fill, uint32_t Corner) {
    plat::TBitmap bitmap;
    bitmap.SetPixelFormat(Format);
    bitmap.SetSize(Width, Height);
    for (int y = 0; y < Height; y++)
        for (int x = 0; x < Width; x++)
            PutPixel(bitmap, x, y, x < 8 && y < 8 ? Corner : Fill);
    return bitmap;
}

// The id is 0 until the first picture has opened a window, and this then gives null.
SDL_Window* WindowOf(const TPreviewer& Previewer) {
    return Previewer.WindowID() ? lib::SDL_GetWindowFromID(Previewer.WindowID()) : nullptr;
}

// What the window shows at (X, Y), as 0xRRGGBB.
uint32_t ShownPixel(const TPreviewer& Previewer, int X, int Y) {
    SDL_Renderer* renderer = lib::SDL_GetRenderer(WindowOf(Previewer));
    EXPECT_NE(renderer, nullptr);
    uint32_t pixel = 0;
    SDL_Rect spot{X, Y, 1, 1};
    // The pitch of 4 bytes is one ARGB pixel, the whole width of the area read.
    EXPECT_EQ(lib::SDL_RenderReadPixels(renderer, &spot, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0)
        << lib::SDL_GetError();
    // Drops the alpha byte, so that the result compares with the colour constants.
    return pixel & 0xFFFFFF;
}

void PushWindowEvent(uint32_t Id, uint8_t Kind) {
    SDL_Event event = engine_test::WindowEvent(Id, Kind);
    // SDL_PushEvent returns 1 only when the event was really queued; 0 means a filter dropped it.
    ASSERT_EQ(lib::SDL_PushEvent(&event), 1) << lib::SDL_GetError();
}

class PreviewerTest : public engine_test::HeadlessSDLTest {};

TEST_F(PreviewerTest, TheFirstPictureOpensACentredWindowOnTopTitledWithItsTime) {
    TPreviewer previewer;
    EXPECT_EQ(previewer.WindowID(), 0u);
    plat::TBitmap picture = Picture(plat::pf32bit, 320, 240, Red, Blue);
    ASSERT_TRUE(previewer.PaintFrame(picture, 1, 1240000));

    SDL_Window* window = WindowOf(previewer);
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(lib::SDL_GetWindowTitle(window), "00:00:01.245");
    int width = 0, height = 0, x = 0, y = 0;
    lib::SDL_GetWindowSize(window, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    SDL_Rect screen{};
    ASSERT_EQ(lib::SDL_GetDisplayBounds(0, &screen), 0);
    lib::SDL_GetWindowPosition(window, &x, &y);
    // The centre is taken within the display's own bounds, whose origin need not be (0, 0).
    EXPECT_EQ(x, screen.x + (screen.w - 320) / 2);
    EXPECT_EQ(y, screen.y + (screen.h - 240) / 2);
    const uint32_t flags = lib::SDL_GetWindowFlags(window);
    EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
    EXPECT_TRUE(flags & SDL_WINDOW_ALWAYS_ON_TOP);
    EXPECT_TRUE(flags & SDL_WINDOW_UTILITY);

    // A picture without a time stamp.
    ASSERT_TRUE(previewer.PaintFrame(picture, 2, AV_NOPTS_VALUE));
    // The window pointer from the first picture is still used: a later picture changes the title
    // and opens no new window.
    EXPECT_STREQ(lib::SDL_GetWindowTitle(window), "N/A");
}

TEST_F(PreviewerTest, ShowsEachBitmapFormatTopDownWithItsColours) {
    for (plat::TPixelFormat format : {plat::pf32bit, plat::pf24bit, plat::pf16bit, plat::pf15bit}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        // A new previewer for each format, so that each picture is the first one of its window.
        TPreviewer previewer;
        plat::TBitmap picture = Picture(format, 64, 48, Red, Blue);
        ASSERT_TRUE(previewer.PaintFrame(picture, 1, 0));
        EXPECT_EQ(ShownPixel(previewer, 2, 2), Blue);
        EXPECT_EQ(ShownPixel(previewer, 40, 30), Red);
        // Row 40 lies below the 8 x 8 corner. Drawn upside down in 48 rows, it would show row 47 -
        // 40 = 7, which is blue.
        EXPECT_EQ(ShownPixel(previewer, 2, 40), Red); // rows are top-down
    }
}

TEST_F(PreviewerTest, LaterPicturesAreDrawnAtTheTopLeftWithoutResizing) {
    TPreviewer previewer;
    plat::TBitmap first = Picture(plat::pf24bit, 320, 240, Red, Red);
    ASSERT_TRUE(previewer.PaintFrame(first, 1, 0));
    plat::TBitmap smaller = Picture(plat::pf32bit, 160, 120, Green, Blue);
    ASSERT_TRUE(previewer.PaintFrame(smaller, 2, 40000));

    int width = 0, height = 0;
    lib::SDL_GetWindowSize(WindowOf(previewer), &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(ShownPixel(previewer, 2, 2), Blue);
    EXPECT_EQ(ShownPixel(previewer, 150, 110), Green);
    // Outside the 160 x 120 picture the window must be black; red here would be left over from the
    // first picture.
    EXPECT_EQ(ShownPixel(previewer, 300, 200), Black);

    plat::TBitmap larger = Picture(plat::pf32bit, 400, 300, Blue, Blue);
    ASSERT_TRUE(previewer.PaintFrame(larger, 3, 80000));
    lib::SDL_GetWindowSize(WindowOf(previewer), &width, &height);
    EXPECT_EQ(width, 320);
    // The larger picture does not resize the window; it covers the area that was black before, and
    // what exceeds 320 x 240 is cut off.
    EXPECT_EQ(ShownPixel(previewer, 300, 200), Blue);
}

TEST_F(PreviewerTest, ClosingTheWindowEndsThePreviewAndANewPreviewerOpensAFreshOne) {
    plat::TBitmap picture = Picture(plat::pf32bit, 160, 120, Red, Blue);
    // Held by pointer so that it can be destroyed while the second previewer is still open.
    auto first = std::make_unique<TPreviewer>();
    ASSERT_TRUE(first->PaintFrame(picture, 1, 40000));
    const uint32_t id = first->WindowID();
    SDL_Window* window = WindowOf(*first);

    // Another window's close is not ours.
    PushWindowEvent(id + 1000, SDL_WINDOWEVENT_CLOSE);
    engine::PumpMessages();
    EXPECT_FALSE(first->Closed());
    EXPECT_TRUE(first->PaintFrame(picture, 2, 80000));

    PushWindowEvent(id, SDL_WINDOWEVENT_CLOSE);
    engine::PumpMessages();
    EXPECT_TRUE(first->Closed());
    // Closing hides the window but does not destroy it, so the pointer stays valid until first is
    // reset below.
    EXPECT_TRUE(lib::SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
    EXPECT_FALSE(first->PaintFrame(picture, 3, 1240000));
    // The title still carries the stamp of picture 2, which proves that the refused picture did
    // not touch the window.
    EXPECT_EQ(lib::SDL_GetWindowTitle(window), engine::TimestampToText(80000)); // not painted

    TPreviewer second;
    ASSERT_TRUE(second.PaintFrame(picture, 4, 1240000));
    EXPECT_NE(second.WindowID(), id);
    ASSERT_NE(WindowOf(second), nullptr);
    EXPECT_TRUE(lib::SDL_GetWindowFlags(WindowOf(second)) & SDL_WINDOW_SHOWN);

    first.reset();
    // Destroying the first previewer removes its own window and leaves the second one's alone.
    EXPECT_EQ(lib::SDL_GetWindowFromID(id), nullptr);
    EXPECT_NE(WindowOf(second), nullptr);
}

TEST_F(PreviewerTest, AConversionThreadPaintsThroughTheUIThread) {
    plat::TBitmap picture = Picture(plat::pf32bit, 160, 120, Red, Blue);
    auto previewer = std::make_unique<TPreviewer>();
    std::atomic<int> result{-1};
    std::thread conversion([&] { result = previewer->PaintFrame(picture, 1, 1240000) ? 1 : 0; });
    // The painting needs this thread to handle messages, so it has to pump until the result is
    // there. Joining first would leave both threads waiting for each other.
    ASSERT_TRUE(test_support::PumpUntil([&] { return result != -1; }));
    conversion.join();
    EXPECT_EQ(result, 1);
    ASSERT_NE(WindowOf(*previewer), nullptr);
    EXPECT_STREQ(lib::SDL_GetWindowTitle(WindowOf(*previewer)), "00:00:01.245");

    const uint32_t id = previewer->WindowID();
    std::atomic<bool> freed{false};
    // Destruction takes the same way through the UI thread, and the flag is set only after it has
    // finished.
    std::thread owner([&] {
        previewer.reset();
        freed = true;
    });
    ASSERT_TRUE(test_support::PumpUntil([&] { return freed.load(); }));
    owner.join();
    EXPECT_EQ(lib::SDL_GetWindowFromID(id), nullptr);
}

TEST_F(PreviewerTest, StartsVideoWhenSDLRunsForSoundOnlyAndLetsSDLGoWhenFreed) {
    engine::TWavePlayer sound;
    engine::TFF_AudioSpec record{};
    ASSERT_TRUE(sound.Open(&record, nullptr)) << sound.LastErrMsg();
    // Makes sure that the sound player has started SDL without video, or the test would not show
    // the previewer starting it.
    ASSERT_EQ(lib::SDL_WasInit(SDL_INIT_VIDEO), 0u);

    auto previewer = std::make_unique<TPreviewer>();
    plat::TBitmap picture = Picture(plat::pf24bit, 32, 32, Red, Blue);
    ASSERT_TRUE(previewer->PaintFrame(picture, 1, 0));
    EXPECT_NE(WindowOf(*previewer), nullptr);
    // The sound player and the previewer each count as a client of the loader. Freeing the
    // previewer gives back only its own share, so the sound stays open.
    EXPECT_EQ(engine::SDLLoader()->ClientCount(), 2);
    previewer.reset();
    EXPECT_EQ(engine::SDLLoader()->ClientCount(), 1);
    EXPECT_TRUE(sound.Opened());
}

TEST_F(PreviewerTest, WithoutSDLThePreviewEndsAtOnce) {
    engine::FFLoader().Unload(engine::SDL2);
    TPreviewer previewer;
    plat::TBitmap picture = Picture(plat::pf32bit, 16, 16, Red, Blue);
    EXPECT_FALSE(previewer.PaintFrame(picture, 1, 0));
    EXPECT_EQ(previewer.WindowID(), 0u);
    // A second picture is refused too: the previewer does not recover after the first failure.
    EXPECT_FALSE(previewer.PaintFrame(picture, 2, 0));
    // The loader is shared by the whole process, so SDL has to be loaded again for the tests that
    // follow.
    ASSERT_TRUE(engine::FFLoader().Load(engine::SDL2));
}

} // namespace
