// Measures presenting through the SDL back end: presents per second of a
// whole 1920x1080 picture and of a 200x40 dirty rectangle inside it (a
// progress bar or a caption button repainting). Runs on SDL's own choice of
// video driver: under X11 (or Xvfb) the window surface goes to the server.
// Usage: present_bench [seconds per case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace plat;

double PresentsPerSecond(HWND Wnd, TBitmap32& Picture, const std::vector<TRect>& Dirty, double Seconds) {
    int frames = 0;
    auto start = Clock::now();
    auto until = start + std::chrono::duration<double>(Seconds);
    while (Clock::now() < until) {
        // A different picture each time, so nothing can be skipped as unchanged.
        Picture.Bits()[0] = 0xFF000000u | static_cast<uint32_t>(frames);
        if (!Present(Wnd, Picture, Dirty, 255, {0, 0}, {Picture.Width(), Picture.Height()})) {
            std::fprintf(stderr, "present failed\n");
            return 0;
        }
        ++frames;
        if ((frames & 15) == 0) ProcessMessages();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return frames / elapsed;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::string error;
    auto backend = CreateSDLBackend(error);
    if (!backend) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    InitWindowLayer(std::move(backend));
    TCreateParams params;
    params.Bounds = Bounds(0, 0, 1920, 1080);
    params.Style = WS_POPUP;
    params.ExStyle = WS_EX_LAYERED;
    HWND wnd = CreateWindowEx(params);
    ShowWindow(wnd, SW_SHOWNA);
    ProcessMessages();
    TBitmap32 picture;
    picture.SetSize(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            picture.Bits()[y * 1920 + x] = 0xC0000000u | static_cast<uint32_t>((x * 255 / 1919) << 16) |
                                           static_cast<uint32_t>((y * 255 / 1079) << 8) | 0x40;
    double whole = PresentsPerSecond(wnd, picture, {}, seconds);
    double dirty = PresentsPerSecond(wnd, picture, {Bounds(860, 520, 200, 40)}, seconds);
    std::printf("video driver: %s, per-pixel alpha: %s\n",
                std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "(SDL's choice)",
                PerPixelAlpha() ? "yes" : "no");
    std::printf("1920x1080 whole:  %.1f presents/s\n", whole);
    std::printf("200x40 dirty:     %.1f presents/s\n", dirty);
    DestroyWindow(wnd);
    DoneWindowLayer();
    return 0;
}
