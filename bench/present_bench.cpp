// Measures presenting through the SDL back end: presents per second of a
// whole picture (1920x1080 unless told), opaque (what forms mostly show) and translucent
// (every pixel blended), and of a 200x40 dirty rectangle inside it (a
// progress bar or a caption button repainting). A present costs the UI
// thread the conversion only: the frames the X server takes are counted
// beside it (a present that finds the window's last frame still being read
// leaves its picture for the next one), and the time the server then needs
// to catch up. Runs on SDL's own choice of video driver: under X11 (or
// Xvfb) the pictures go to the server.
// Usage: present_bench [seconds per case] [width height]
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

void Case(const char* Name, HWND Wnd, TBitmap32& Picture, const std::vector<TRect>& Dirty, double Seconds) {
    const TPresentCounts before = WindowBackend()->PresentCounts();
    int presents = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(Seconds);
    while (Clock::now() < until) {
        // A different picture each time, so nothing can be skipped as unchanged.
        Picture.Bits()[0] = (Picture.Bits()[0] & 0xFF000000u) | static_cast<uint32_t>(presents & 0xFFFFFF);
        if (!Present(Wnd, Picture, Dirty, 255, {0, 0}, {Picture.Width(), Picture.Height()})) {
            std::fprintf(stderr, "present failed\n");
            return;
        }
        ++presents;
        if ((presents & 15) == 0) ProcessMessages();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const TPresentCounts sent = WindowBackend()->PresentCounts();
    // What still waits goes out as the server finishes: the loop runs until
    // nothing more went out for 100 ms.
    const auto drain = Clock::now();
    auto lastSent = drain;
    uint64_t count = sent.Sent;
    while (Clock::now() - lastSent < std::chrono::milliseconds(100)) {
        ProcessMessages();
        if (WindowBackend()->PresentCounts().Sent != count) {
            count = WindowBackend()->PresentCounts().Sent;
            lastSent = Clock::now();
        }
    }
    const double drained = std::chrono::duration<double, std::milli>(lastSent - drain).count();
    std::printf("%-30s %8.1f presents/s, %7.1f frames/s to the server (%llu presents waited); caught up in %.0f ms\n",
                Name, presents / elapsed, (sent.Sent - before.Sent) / elapsed,
                static_cast<unsigned long long>(sent.Waited - before.Waited), drained);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int w = argc > 3 ? std::atoi(argv[2]) : 1920, h = argc > 3 ? std::atoi(argv[3]) : 1080;
    if (w < 200 || h < 40) {
        std::fprintf(stderr, "usage: present_bench [seconds] [width height], at least 200x40\n");
        return 2;
    }
    std::string error;
    auto backend = CreateSDLBackend(error);
    if (!backend) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    InitWindowLayer(std::move(backend));
    TCreateParams params;
    params.Bounds = Bounds(0, 0, w, h);
    params.Style = WS_POPUP;
    params.ExStyle = WS_EX_LAYERED;
    HWND wnd = CreateWindowEx(params);
    ShowWindow(wnd, SW_SHOWNA);
    ProcessMessages();
    TBitmap32 opaque, translucent;
    opaque.SetSize(w, h);
    translucent.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t rgb =
                static_cast<uint32_t>((x * 255 / (w - 1)) << 16) | static_cast<uint32_t>((y * 255 / (h - 1)) << 8) | 0x40;
            opaque.Bits()[size_t(y) * w + x] = 0xFF000000u | rgb;
            translucent.Bits()[size_t(y) * w + x] = 0xC0000000u | rgb;
        }
    std::printf("video driver: %s, per-pixel alpha: %s\n",
                std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "(SDL's choice)",
                PerPixelAlpha() ? "yes" : "no");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    Case((size + " whole, opaque:").c_str(), wnd, opaque, {}, seconds);
    Case((size + " whole, translucent:").c_str(), wnd, translucent, {}, seconds);
    Case("200x40 dirty:", wnd, opaque, {Bounds((w - 200) / 2, (h - 40) / 2, 200, 40)}, seconds);
    DestroyWindow(wnd);
    DoneWindowLayer();
    return 0;
}
