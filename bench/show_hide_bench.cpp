// Milliseconds per frame of the 17 show and hide styles of the Kiv form
// decorators: one frame rendered from the finished form picture and made
// straight for presenting, as every animation tick does (the present itself
// is present_bench's). Over the main animation's range of the show, for the
// feedback dialog's size and a large window. One thread, but for the bloat,
// which draws large pictures with helper threads: its CPU column is the
// calling thread's share.
// Usage: show_hide_bench [--rounds N] [--shots DIR] [--style NAME]
// --shots writes each style's middle frame of the large window as
// DIR/show_hide_<style>.png (straight colours) to look at; --style runs one
// style alone (for a profiler).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>

#include "platform/graphics/image_file.h"

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/dd_form_render.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kiv;
using plat::TBitmap32;

const char* const Names[] = {"None",       "Fade",      "Zoom",        "ZoomInOut",        "WarpingLeft",
                             "Bloat",      "Jump",      "BlendScroll", "BlendScrollRight", "Spring",
                             "SliderLeft", "SliderTop", "SliderRight", "SliderBottom",     "PushLeft",
                             "PushTop",    "PushRight", "PushBottom"};

// A premultiplied form picture: an opaque body with a soft transparent margin.
void Picture(TBitmap32& B, int W, int H) {
    B.SetSize(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int edge = std::min(std::min(x, y), std::min(W - 1 - x, H - 1 - y));
            const uint32_t a = edge >= 8 ? 255 : edge * 32;
            const uint32_t c = (x / 16 + y / 16) % 2 ? 240 : 200;
            const uint32_t v = c * a / 255;
            B.Pixel(x, y) = a << 24 | v << 16 | v << 8 | v;
        }
}

} // namespace

// This thread's CPU time: the figure other work on the machine disturbs least.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    int rounds = 3;
    std::string shots, only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) shots = argv[++i];
        if (std::strcmp(argv[i], "--style") == 0 && i + 1 < argc) only = argv[++i];
    }
    for (auto [w, h] : {std::pair{359, 530}, std::pair{1280, 800}}) {
        TBitmap32 form, cache, scratch;
        Picture(form, w, h);
        std::printf("%d x %d: ms per frame (render + straight copy): mean, worst frame, mean CPU\n", w, h);
        for (int s = FfsFade; s <= FfsPushBottom; ++s) {
            if (!only.empty() && only != Names[s]) continue;
            const auto style = static_cast<TKivFormShowStyle>(s);
            const TKivShowHidePlan plan = KivShowHidePlan(style, true, w, h, 0.2f);
            {
                // The decorator keeps its cache between frames: made once, untimed.
                TKivShowHideInput in{&form, plan.Main.StartValue, 0, 255, plat::TRect{100, 100, 100 + w, 100 + h}, 1.0};
                KivRenderShowHide(style, in, cache);
            }
            double total = 0, worst = 0, cpu = 0;
            int frames = 0;
            for (int r = 0; r < rounds; ++r)
                for (int i = 0; i <= 20; ++i) {
                    const int v = plan.Main.StartValue + (plan.Main.StopValue - plan.Main.StartValue) * i / 20;
                    TKivShowHideInput in{&form, v, 100, 255, plat::TRect{100, 100, 100 + w, 100 + h}, 1.0};
                    const double c0 = CpuMs();
                    const auto t0 = Clock::now();
                    const TKivShowHideFrame f = KivRenderShowHide(style, in, cache);
                    if (f.Picture) {
                        scratch.SetSize(f.Picture->Width(), f.Picture->Height());
                        KivUnpremultiplyRow(f.Picture->Bits(), scratch.Bits(),
                                            f.Picture->Width() * f.Picture->Height());
                    }
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    cpu += CpuMs() - c0;
                    if (!shots.empty() && w == 1280 && r == 0 && i == 10 && f.Picture)
                        plat::SavePngToFile(scratch, shots + "/show_hide_" + Names[s] + ".png");
                    total += ms;
                    worst = std::max(worst, ms);
                    ++frames;
                }
            std::printf("  %-17s %7.2f  %7.2f  %7.2f\n", Names[s], total / frames, worst, cpu / frames);
        }
    }
    return 0;
}
