// Milliseconds per frame of the standard form's show and hide styles: the
// form picture of an 800 x 600 form (1200 x 900 at factor 1.5) rendered once
// by the decorator, then each style's frames over its whole run, rendered
// and handed to the window layer as the decorator does. Headless window
// layer, one thread. Columns: mean render, mean render + present, mean CPU,
// median and worst render + present.
// Usage: std_form_anim_bench [--frames N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <time.h>
#include <vector>

#include "platform/vcl/forms.h"
#include "platform/window/headless.h"
#include "ui/KivUI/dd_form_render.h"
#include "ui/KivUI/std_form.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace plat;
using namespace kiv;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

const char* kNames[] = {"None",        "Fade",         "Zoom",         "ZoomInOut", "WarpingLeft", "Bloat",
                        "Jump",        "BlendScroll",  "BlendScrollR", "Spring",    "SliderLeft",  "SliderTop",
                        "SliderRight", "SliderBottom", "PushLeft",     "PushTop",   "PushRight",   "PushBottom"};

// This thread's CPU time: the figure other work on the machine disturbs least.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
    InitWindowLayer(std::make_unique<THeadlessBackend>());
    auto* backend = static_cast<THeadlessBackend*>(WindowBackend());
    backend->SetPerPixelAlpha(true);
    InitVcl();
    std::printf("std_form_anim_bench: ms per frame (render / render + present), %d frames per style\n", frames);
    for (double factor : {1.0, 1.5}) {
        const int W = static_cast<int>(800 * factor), H = static_cast<int>(600 * factor);
        // The decorator takes its factor from the primary monitor.
        backend->SetMonitors({{{0, 0, 2560, 1440}, {0, 0, 2560, 1400}, static_cast<int>(96 * factor), true, "bench"}});
        auto* form = new TForm(Application);
        form->SetBoundsRect({50, 50, 50 + W, 50 + H});
        auto* dd = new TKivStdForm(form);
        dd->SetCaption("Benchmark form");
        dd->Loaded();
        form->Show();
        ProcessMessages();
        const auto t0 = Clock::now();
        dd->RenderFormBitmap();
        const double picture = Ms(Clock::now() - t0);
        TBitmap32& pic = *dd->FormBmp();
        std::printf("\nfactor %.1f: form picture %d x %d rendered in %.2f ms\n", factor, pic.Width(), pic.Height(),
                    picture);
        std::printf("%-14s %10s %14s %14s %10s %10s\n", "style", "render", "with present", "CPU (both)", "median",
                    "worst");
        TBitmap32 cache, scratch;
        for (int s = FfsFade; s <= FfsPushBottom; ++s) {
            const auto style = static_cast<TKivFormShowStyle>(s);
            const TKivShowHidePlan plan = KivShowHidePlan(style, true, pic.Width(), pic.Height(), 0.2f);
            TKivShowHideInput in;
            in.FormBmp = &pic;
            in.Bounds = form->BoundsRect();
            in.Dfactor = factor;
            // The decorator's window is layered while it animates, so taking
            // the frame's bounds repaints nothing; this plain window would
            // repaint the whole form on that first move. Done once, untimed.
            in.V = plan.Main.StartValue;
            in.A = 0;
            KivPresentShowHideFrame(form->Handle(), KivRenderShowHide(style, in, cache), scratch);
            double render = 0, both = 0, cpu = 0;
            std::vector<double> each;
            for (int f = 0; f < frames; ++f) {
                const double t = frames > 1 ? static_cast<double>(f) / (frames - 1) : 1.0;
                in.V = plan.Main.StartValue + static_cast<int>((plan.Main.StopValue - plan.Main.StartValue) * t);
                in.A = static_cast<int>(100 * t);
                const double c0 = CpuMs();
                const auto a = Clock::now();
                const TKivShowHideFrame frame = KivRenderShowHide(style, in, cache);
                const auto b = Clock::now();
                KivPresentShowHideFrame(form->Handle(), frame, scratch);
                const auto c = Clock::now();
                cpu += CpuMs() - c0;
                render += Ms(b - a);
                both += Ms(c - a);
                each.push_back(Ms(c - a));
            }
            std::sort(each.begin(), each.end());
            std::printf("%-14s %10.2f %14.2f %14.2f %10.2f %10.2f\n", kNames[s], render / frames, both / frames,
                        cpu / frames, each[each.size() / 2], each.back());
        }
        delete form;
    }
    DoneVcl();
    DoneWindowLayer();
    return 0;
}
