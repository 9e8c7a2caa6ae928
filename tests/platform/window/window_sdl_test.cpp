// The SDL back end on SDL's offscreen driver: SDL events become the layer's
// messages, presents reach the window surface, other owners' windows get
// their events through the engine, and the engine's SDL start and stop
// leave the layer's video alone.
#include <link.h>

#include <cstring>

#include "engine/ff_loader.h"
#include "engine/sdl2_stubs.h"
#include "engine/sdl_events.h"
#include "platform/graphics/bitmap32.h"
#include "platform/window/sdl_events.h"
#include "platform/window/x11_present.h"
#include "tests/platform/window/window_sdl_fixture.h"

namespace {

using namespace plat;

class WindowSDL : public window_sdl_test::TSDLWindowFixture {
protected:
    void SetUp() override { StartLayer("offscreen"); }

    HWND Shown(TRect Bounds = plat::Bounds(40, 30, 200, 100)) {
        HWND wnd = MakeWindow(Bounds, WS_POPUP | WS_CAPTION);
        ShowWindow(wnd, SW_SHOW);
        ProcessMessages();
        return wnd;
    }
};

bool MediaLibraryMapped() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* Info, size_t, void* Found) {
            if (Info->dlpi_name && std::strstr(Info->dlpi_name, "libavcodec")) *static_cast<bool*>(Found) = true;
            return 0;
        },
        &found);
    return found;
}

TEST_F(WindowSDL, StartsWithoutTheMediaLibraries) {
    // Nothing in this binary has loaded FFmpeg before this test.
    if (engine::FFLoader().Loaded(engine::avCodec)) GTEST_SKIP() << "the media libraries were loaded earlier";
    EXPECT_FALSE(MediaLibraryMapped());
    EXPECT_TRUE(WindowLayerRunning());
    EXPECT_TRUE(LayerPumpsSDL());
    HWND wnd = Shown();
    EXPECT_NE(SdlOf(wnd), nullptr);
    EXPECT_FALSE(PerPixelAlpha());
}

// The wait answers with what the loop stopped on: a condition that holds
// for a moment, or counts what it is asked (a click's fate told once), is
// not asked again.
TEST_F(WindowSDL, AWaitAnswersWhatTheLoopStoppedOn) {
    int asked = 0;
    EXPECT_TRUE(WaitFor([&] { return ++asked == 3; }));
    EXPECT_EQ(asked, 3);
}

TEST_F(WindowSDL, PushedEventsBecomeMessages) {
    HWND wnd = Shown();
    uint32_t id = IdOf(wnd);
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.windowID = id;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    Push(focus);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = id;
    motion.motion.x = 10;
    motion.motion.y = 20;
    Push(motion);
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.windowID = id;
    press.button.button = SDL_BUTTON_RIGHT;
    press.button.x = 11;
    press.button.y = 21;
    Push(press);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = id;
    key.key.keysym.scancode = SDL_SCANCODE_F5;
    key.key.keysym.sym = SDLK_F5;
    Push(key);
    SDL_Event back = key;
    back.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    back.key.keysym.sym = SDLK_BACKSPACE;
    Push(back);
    ProcessMessages();

    auto moves = Of(wnd, WM_MOUSEMOVE);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(PointFromLParam(moves.back().lParam), (TPoint{10, 20}));
    auto presses = Of(wnd, WM_RBUTTONDOWN);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(PointFromLParam(presses[0].lParam), (TPoint{11, 21}));
    auto keys = Of(wnd, WM_KEYDOWN);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].wParam, VK_F5);
    EXPECT_EQ(keys[1].wParam, VK_BACK);
    EXPECT_EQ(Chars(wnd), u"\b");
    EXPECT_EQ(GetForegroundWindow(), wnd);

    // Committed text is a WM_CHAR per UTF-16 unit while text input is on.
    RequestTextInput(wnd, true, plat::Bounds(5, 6, 2, 16));
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = id;
    std::strcpy(text.text.text, "\xC3\xA9\xF0\x9F\x98\x80"); // é and an emoji
    Push(text);
    ProcessMessages();
    EXPECT_EQ(Chars(wnd), u"\b\u00E9\U0001F600");

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = id;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    Push(close);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    int closes = 0;
    PushWindowProc(wnd, [&closes](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M != WM_CLOSE) return Next(M, P, Q);
        ++closes; // the window stays, so both requests are seen
        return 0;
    });
    ProcessMessages();
    ProcessMessages();
    auto sys = Of(wnd, WM_SYSCOMMAND);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].wParam, SC_CLOSE);
    EXPECT_EQ(closes, 2); // from SC_CLOSE and from SDL_QUIT
}

TEST_F(WindowSDL, PresentsReachTheWindowSurface) {
    HWND wnd = Shown();
    TBitmap32 picture;
    picture.SetSize(200, 100);
    std::fill(picture.Bits(), picture.Bits() + 200 * 100, 0xFF2040C0u);
    picture.Bits()[0] = 0x80000000u; // half-transparent black over clBtnFace
    ASSERT_TRUE(Present(wnd, picture, {}, 255, {40, 30}, {200, 100}));
    SDL_Surface* surface = SDL_GetWindowSurface(SdlOf(wnd));
    ASSERT_NE(surface, nullptr);
    auto pixel = [surface](int X, int Y) {
        uint32_t p = static_cast<uint32_t*>(surface->pixels)[Y * surface->pitch / 4 + X];
        uint8_t r, g, b;
        SDL_GetRGB(p, surface->format, &r, &g, &b);
        return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    };
    EXPECT_EQ(pixel(10, 10), 0x2040C0u);
    EXPECT_EQ(pixel(0, 0), 0x787878u); // 0xF0 * 127 / 255 rounded
    // A dirty rectangle changes only what it covers.
    std::fill(picture.Bits(), picture.Bits() + 200 * 100, 0xFF00FF00u);
    ASSERT_TRUE(Present(wnd, picture, {plat::Bounds(100, 50, 10, 10)}, 255, {40, 30}, {200, 100}));
    EXPECT_EQ(pixel(105, 55), 0x00FF00u);
    EXPECT_EQ(pixel(10, 10), 0x2040C0u);
    // A present that moves and resizes the window takes the window along.
    ASSERT_TRUE(Present(wnd, picture, {}, 255, {60, 70}, {120, 80}));
    TRect r;
    GetWindowRect(wnd, r);
    EXPECT_EQ(r, plat::Bounds(60, 70, 120, 80));
    int w, h;
    SDL_GetWindowSize(SdlOf(wnd), &w, &h);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 80);
}

// Pictures in each window pixel layout: the 32-bit ones written directly,
// the others through SDL; premultiplied where the window shows per-pixel
// alpha, else over clBtnFace; the constant alpha on top.
TEST(WindowPixels, PicturesConvertToEveryLayout) {
    struct TCase {
        uint32_t Format;
        bool PerPixel;
        uint8_t Alpha;
        uint32_t In, Out; // straight ARGB in; what the window shows, as ARGB
    };
    const TCase cases[] = {
        {SDL_PIXELFORMAT_RGB888, false, 255, 0xFF2040C0, 0xFF2040C0},
        {SDL_PIXELFORMAT_RGB888, false, 255, 0x80000000, 0xFF787878}, // half black over 0xF0
        {SDL_PIXELFORMAT_RGB888, false, 128, 0xFF2040C0, 0xFF8898D8},
        {SDL_PIXELFORMAT_ARGB8888, true, 255, 0xFF2040C0, 0xFF2040C0},
        {SDL_PIXELFORMAT_ARGB8888, true, 255, 0x80FF8040, 0x80804020},
        {SDL_PIXELFORMAT_ARGB8888, true, 128, 0xFF2040C0, 0x80102060},
        {SDL_PIXELFORMAT_ARGB8888, true, 255, 0x00FFFFFF, 0x00000000},
        {SDL_PIXELFORMAT_ARGB8888, false, 255, 0x80000000, 0xFF787878},
        {SDL_PIXELFORMAT_BGR888, false, 255, 0xFF2040C0, 0xFF2040C0},
        {SDL_PIXELFORMAT_ABGR8888, true, 255, 0x80FF8040, 0x80804020},
        {SDL_PIXELFORMAT_RGB565, false, 255, 0xFFFF0000, 0xFFFF0000},
        {SDL_PIXELFORMAT_RGB565, false, 255, 0xFF00FF00, 0xFF00FF00},
        {SDL_PIXELFORMAT_RGB24, false, 255, 0x80000000, 0xFF787878},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(SDL_GetPixelFormatName(c.Format)) + (c.PerPixel ? " per-pixel" : "") + " alpha " +
                     std::to_string(c.Alpha) + " in " + std::to_string(c.In));
        // A 5 x 3 picture whose middle 3 x 1 is the case's pixel, put into a
        // frame of 8 x 4 filled with a marker that must survive around it.
        TBitmap32 picture(5, 3);
        std::fill(picture.Bits(), picture.Bits() + 15, 0xFF0000FFu);
        for (int x = 1; x < 4; ++x)
            picture.Pixel(x, 1) = c.In;
        const int bytes = SDL_BYTESPERPIXEL(c.Format), pitch = 8 * bytes + 4;
        std::vector<uint8_t> frame(size_t(pitch) * 4, 0xA5);
        bool opaque = true;
        ASSERT_TRUE(ConvertPicture(picture, plat::Bounds(1, 1, 3, 1), c.Alpha, {c.Format, c.PerPixel}, frame.data(),
                                   pitch, &opaque));
        // Said of what the window shows: whether anything below shows through.
        EXPECT_EQ(opaque, c.Out >> 24 == 0xFF);
        SDL_PixelFormat* format = SDL_AllocFormat(c.Format);
        ASSERT_NE(format, nullptr);
        const auto at = [&](int X, int Y) {
            uint32_t raw = 0;
            std::memcpy(&raw, frame.data() + size_t(Y) * pitch + size_t(X) * bytes, bytes);
            uint8_t r, g, b, a;
            SDL_GetRGBA(raw, format, &r, &g, &b, &a);
            return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
        };
        for (int x = 1; x < 4; ++x)
            EXPECT_EQ(at(x, 1), c.Out) << std::hex << at(x, 1) << " at " << x;
        // Nothing outside the part was written.
        for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{0, 1}, {4, 1}, {2, 0}, {2, 2}})
            EXPECT_TRUE(std::all_of(frame.data() + size_t(y) * pitch + size_t(x) * bytes,
                                    frame.data() + size_t(y) * pitch + size_t(x + 1) * bytes,
                                    [](uint8_t B) { return B == 0xA5; }))
                << x << "," << y;
        SDL_FreeFormat(format);
    }
    // A layout SDL cannot write either.
    TBitmap32 one(1, 1);
    uint8_t sink[16] = {};
    EXPECT_FALSE(ConvertPicture(one, one.BoundsRect(), 255, {SDL_PIXELFORMAT_YV12, false}, sink, 8));
}

// Rows are converted in runs, an opaque run copied and any other blended:
// a long row with a few pixels of alpha 0, 1, 254 and 128 among opaque ones,
// at a run's first and last pixel and in the rest after the last whole run,
// comes out as each pixel does alone, and says whether it is opaque.
TEST(WindowPixels, LongRowsConvertAsEachPixelAlone) {
    constexpr int kWidth = 203;
    const std::pair<int, uint32_t> odd[] = {{0, 0x00FFFFFF}, {63, 0x01FF8040}, {64, 0xFE2040C0}, {200, 0x80FF8040}};
    for (auto [format, perPixel] : {std::pair{SDL_PIXELFORMAT_ARGB8888, true}, {SDL_PIXELFORMAT_ABGR8888, true},
                                    {SDL_PIXELFORMAT_RGB888, false}})
        for (uint8_t alpha : {uint8_t(255), uint8_t(200)})
            for (int pick = -1; pick < int(std::size(odd)); ++pick) {
                SCOPED_TRACE(std::string(SDL_GetPixelFormatName(format)) + " alpha " + std::to_string(alpha) +
                             " odd pixel " + std::to_string(pick));
                TBitmap32 row(kWidth, 1);
                for (int x = 0; x < kWidth; ++x)
                    row.Pixel(x, 0) = 0xFF000000u | uint32_t(x * 0x010307);
                if (pick >= 0) row.Pixel(odd[pick].first, 0) = odd[pick].second;
                std::vector<uint32_t> whole(kWidth), alone(kWidth);
                bool opaque = true;
                ASSERT_TRUE(ConvertPicture(row, row.BoundsRect(), alpha, {format, perPixel}, whole.data(),
                                           kWidth * 4, &opaque));
                bool each = true;
                for (int x = 0; x < kWidth; ++x)
                    ASSERT_TRUE(ConvertPicture(row, plat::Bounds(x, 0, 1, 1), alpha, {format, perPixel}, alone.data(),
                                               kWidth * 4, &each));
                EXPECT_EQ(whole, alone);
                EXPECT_EQ(opaque, each);
                EXPECT_EQ(opaque, !perPixel || (alpha == 255 && pick < 0));
            }
}

class WindowSDLWithEngine : public WindowSDL {
protected:
    void SetUp() override {
        WindowSDL::SetUp();
        ASSERT_TRUE(engine::FFLoader().Load(engine::SDL2)) << engine::TFFLoader::LastErrMsg();
    }
    void TearDown() override {
        engine::SDLLoader()->QuitAll();
        WindowSDL::TearDown();
    }
};

TEST_F(WindowSDLWithEngine, PreviewerWindowEventsReachTheEngine) {
    HWND ours = Shown();
    // A previewer's own window, made through the engine's SDL (the same library).
    SDL_Window* preview = engine::lib::SDL_CreateWindow("preview", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
    ASSERT_NE(preview, nullptr);
    uint32_t previewId = SDL_GetWindowID(preview);
    std::vector<uint8_t> got;
    engine::AddSDLWindowHandler(previewId, [&got](const SDL_Event& E) {
        if (E.type == SDL_WINDOWEVENT) got.push_back(E.window.event);
    });
    engine::InstallSDLEventPump();
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = previewId;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    Push(e);
    // The engine's own pump stands down while the layer pumps.
    engine::PumpSDLEvents();
    EXPECT_TRUE(got.empty());
    ProcessMessages();
    EXPECT_EQ(got, std::vector<uint8_t>{SDL_WINDOWEVENT_CLOSE});
    EXPECT_TRUE(Of(ours, WM_SYSCOMMAND).empty());
    engine::RemoveSDLWindowHandler(previewId);
    SDL_DestroyWindow(preview);
}

TEST_F(WindowSDLWithEngine, PlayerQuittingSDLLeavesTheLayersVideoAndMotion) {
    HWND wnd = Shown();
    int player = 0;
    ASSERT_TRUE(engine::InitSDLClient(&player, true)) << engine::SDLLoader()->LastErrMsg();
    // Its start found video running: motion and window-manager events stay on.
    EXPECT_EQ(SDL_EventState(SDL_MOUSEMOTION, SDL_QUERY), SDL_ENABLE);
    EXPECT_EQ(SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY), SDL_ENABLE);
    engine::SDLLoader()->Quit(&player);
    EXPECT_EQ(engine::SDLLoader()->ClientCount(), 0);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EQ(SDL_EventState(SDL_MOUSEMOTION, SDL_QUERY), SDL_ENABLE);

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = IdOf(wnd);
    motion.motion.x = 3;
    motion.motion.y = 4;
    Push(motion);
    ProcessMessages();
    ASSERT_FALSE(Of(wnd, WM_MOUSEMOVE).empty());
    TBitmap32 picture;
    picture.SetSize(200, 100);
    EXPECT_TRUE(Present(wnd, picture, {}, 255, {40, 30}, {200, 100}));
}

} // namespace
