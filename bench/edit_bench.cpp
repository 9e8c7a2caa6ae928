// The Kiv owner-drawn edit on a 100,000-unit text, painted after every step as
// the screen would be: typing at its end, Home, End, a drag that scrolls and
// typing in the middle.
// Prints milliseconds per keystroke. Usage: edit_bench [units] [keystrokes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <time.h>

#include "platform/vcl/forms.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"
#include "ui/KivUI/custom_edit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls the edit's key and character handlers directly, so a measured step holds the edit's own
// work and no trip through a message queue.
class TBenchEdit : public kiv::TKivCustomEdit {
public:
    using TKivCustomEdit::TKivCustomEdit;
    void Press(char16_t C) { CharTyped(C, {}); }
    void Down(plat::TKeyCode K) { KeyDown(K, {}); }
    // Draws over the whole of Bmp, which must have its size first; main gives it the edit's own
    // 300 by 25.
    void Paint() { DrawEdit(&Bmp, plat::TRect{0, 0, Bmp.Width(), Bmp.Height()}, 255); }
    plat::TBitmap32 Bmp;
};

// This thread's CPU time: the figure other work on the machine disturbs least.
double CpuMs() {
    timespec t{};
    // Counts the calling thread only: work that a step handed to another thread would show in Wall
    // but not in Cpu.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Per {
    double Wall, Cpu;
};

// Runs Step with 0 to N - 1 and returns the mean of one call. N must be at least 1, as both
// figures are divided by it.
template <class F> Per MsPer(int N, F&& Step) {
    const double c0 = CpuMs();
    const auto t0 = Clock::now();
    for (int i = 0; i < N; ++i)
        Step(i);
    return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / N, (CpuMs() - c0) / N};
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so the floor of 1 also covers a mistyped argument.
    const int units = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    plat::InitWindowLayer(std::make_unique<plat::THeadlessBackend>());
    plat::InitVcl();
    {
        auto* form = new plat::TForm(plat::Application);
        form->SetBoundsRect({0, 0, 400, 100});
        auto* edit = new TBenchEdit(form);
        edit->SetBounds(10, 10, 300, 25);
        edit->SetParent(form);
        edit->Bmp.SetSize(300, 25);
        std::string text;
        for (int i = 0; i < units; ++i)
            text += static_cast<char>('a' + i % 26);
        edit->SetText(text);
        edit->Paint();
        // The caret move and its paint happen before the clock starts, so the first measured key
        // finds the text already drawn at its end.
        edit->Down(plat::VK_END);
        edit->Paint();
        const Per typing = MsPer(keys, [&](int i) {
            edit->Press(static_cast<char16_t>('a' + i % 26));
            edit->Paint();
        });
        // Even steps press Home and odd ones End, so each key jumps across the whole text.
        const Per home = MsPer(keys, [&](int i) {
            edit->Down(i % 2 ? plat::VK_END : plat::VK_HOME);
            edit->Paint();
        });
        edit->Down(plat::VK_HOME);
        edit->Paint();
        const Per drag = MsPer(keys, [&](int) {
            // The pointer stays 10 pixels past the right edge, at x = 310.
            edit->SetSelEnd(edit->GetPosByX(edit->Width() + 10));
            edit->Paint();
        });
        edit->SetSelEnd(-1);
        edit->SetSelStart(units / 2);
        edit->Paint();
        const Per middle = MsPer(keys, [&](int i) {
            edit->Press(static_cast<char16_t>('a' + i % 26));
            edit->Paint();
        });
        std::printf("edit of %d units (wall / CPU): typing at the end %.3f / %.3f ms/key, in the middle %.3f / %.3f "
                    "ms/key, Home/End %.3f / %.3f ms/key, drag scroll %.3f / %.3f ms/move\n",
                    units, typing.Wall, typing.Cpu, middle.Wall, middle.Cpu, home.Wall, home.Cpu, drag.Wall, drag.Cpu);
    }
    plat::DoneVcl();
    plat::DoneWindowLayer();
    return 0;
}
