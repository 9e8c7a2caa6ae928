// Paints a full-HD frame the way a busy PUI window does: 500 round
// rectangles, 500 text runs and 50 SVG icons, and prints frames per second.
// Usage: paint_bench [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/graphics/text.h"
#include "ui/pui/bitmap32.h"
#include "ui/pui/svg.h"

namespace {

using Clock = std::chrono::steady_clock;

// The push_back in main fills these by position, so a change in the order of the fields must be
// made there too.
struct RoundRect {
    pui::TRect R;
    double Radius;
    plat::TColor Border, Fill;
    uint8_t Alpha, Flags;
};

struct TextRun {
    pui::TRect R;
    std::string Text;
    uint32_t Flags;
};

// Svg is borrowed: main's svgs vector owns the object through a unique_ptr, so the pointer stays
// good when that vector grows.
struct Icon {
    pui::TBveSvg* Svg;
    pui::TRect R;
};

// Taken in turn by i % 5, so each of the five is used for 10 of the 50 icons. Between them they
// have plain fills, strokes, a rounded rectangle, a round line cap and a gradient.
const char* const kIcons[] = {
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M8 5v14l11-7z" fill="#2b7cd3"/></svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="none" stroke="#444" stroke-width="2"/><path d="M12 7v6l4 2" stroke="#444" stroke-width="2" fill="none"/></svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="3" y="3" width="18" height="18" rx="3" fill="#e0503c"/><path d="M8 8l8 8M16 8l-8 8" stroke="#fff" stroke-width="2"/></svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 12l5 5L20 6" stroke="#2e9d48" stroke-width="3" fill="none" stroke-linecap="round"/></svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><defs><linearGradient id="g"><stop offset="0" stop-color="#fc0"/><stop offset="1" stop-color="#f60"/></linearGradient></defs><path d="M12 2l3 7h7l-6 4 2 8-6-5-6 5 2-8-6-4h7z" fill="url(#g)"/></svg>)svg",
};

const char* const kTexts[] = {"Convert",
                              "Compress",
                              "Merge",
                              "Completed",
                              "Add files",
                              "Output folder",
                              "holiday_video_2023_final_edit.mp4",
                              "00:12:34 / 01:02:03",
                              "1280*720 30 fps",
                              "Pallo Video Converter"};

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    // The fixed seed gives the same scene on every run of one build, so that runs can be compared.
    // An added, dropped or moved call of uni changes all the values drawn after it.
    std::mt19937 rng(42);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    std::vector<RoundRect> rects;
    for (int i = 0; i < 500; ++i) {
        const int w = uni(20, 240), h = uni(16, 80);
        // The range shrinks by the size already drawn, which keeps the shape inside the frame:
        // with w = 240, x is at most 1680 and the right edge at most 1920.
        const int x = uni(0, 1920 - w), y = uni(0, 1080 - h);
        const plat::TColor fill = uni(0, 0xFFFFFF);
        // Every third rectangle gets clNone for its border, and then no random number is drawn for
        // one.
        const plat::TColor border = (i % 3 == 0) ? plat::clNone : uni(0, 0xFFFFFF);
        // Every fourth rectangle has alpha 160 and the flags run through 0 to 15: i = 20 gives
        // alpha 160 with flags 4, i = 21 gives 255 with flags 5.
        rects.push_back({{x, y, x + w, y + h},
                         static_cast<double>(uni(2, 12)),
                         border,
                         fill,
                         static_cast<uint8_t>(i % 4 == 0 ? 160 : 255),
                         static_cast<uint8_t>(i % 16)});
    }
    std::vector<TextRun> runs;
    for (int i = 0; i < 500; ++i) {
        const int w = uni(60, 260), h = uni(18, 30);
        const int x = uni(0, 1920 - w), y = uni(0, 1080 - h);
        // The flags repeat every six runs: i = 1 has the ellipsis, i = 3 the ellipsis and
        // centring, i = 6 centring alone. As the text goes by i % 10, those at odd places in
        // kTexts have the ellipsis flag each time and those at even places never.
        const uint32_t flags = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_NOPREFIX |
                               (i % 2 ? plat::DT_END_ELLIPSIS : 0) | (i % 3 == 0 ? plat::DT_CENTER : 0);
        runs.push_back({{x, y, x + w, y + h}, kTexts[i % 10], flags});
    }
    std::vector<std::unique_ptr<pui::TBveSvg>> svgs;
    std::vector<Icon> icons;
    for (int i = 0; i < 50; ++i) {
        svgs.push_back(std::make_unique<pui::TBveSvg>());
        svgs.back()->LoadFromXml(kIcons[i % 5]);
        // The sizes alternate while the pictures go round in fives, so each picture comes five
        // times at 24 pixels and five times at 32.
        const int s = i % 2 ? 24 : 32;
        const int x = uni(0, 1920 - s), y = uni(0, 1080 - s);
        icons.push_back({svgs.back().get(), {x, y, x + s, y + s}});
    }

    // The size must match the 1920 and 1080 that bound the positions above.
    plat::TBitmap32 frame(1920, 1080);
    plat::TFont font;
    font.SetName("Segoe UI");
    font.SetSize(9);
    font.SetColor(plat::clBlack);
    frame.Font().Assign(font);

    double tRects = 0, tText = 0, tIcons = 0;
    // Draws one whole frame and adds the time of its three stages to the totals. Each clock
    // reading ends one stage and starts the next, so nothing falls between them; clearing the
    // frame counts towards the rectangles.
    auto paint = [&] {
        auto t0 = Clock::now();
        frame.Clear(0xFFF0F0F0);
        for (const auto& r : rects)
            pui::DrawRoundRectEx(frame, r.R, r.Radius, r.Border, r.Fill, r.Alpha, 1.0, r.Flags);
        auto t1 = Clock::now();
        for (const auto& t : runs)
            pui::DrawTextEx(frame, nullptr, t.R, t.Text, t.Flags);
        auto t2 = Clock::now();
        for (const auto& ic : icons)
            ic.Svg->DrawTo(frame, ic.R);
        auto t3 = Clock::now();
        tRects += std::chrono::duration<double>(t1 - t0).count();
        tText += std::chrono::duration<double>(t2 - t1).count();
        tIcons += std::chrono::duration<double>(t3 - t2).count();
    };

    // The first frame renders the icons into their caches.
    const auto w0 = Clock::now();
    paint();
    const double first = std::chrono::duration<double>(Clock::now() - w0).count();
    // Drops the first frame's share, which would otherwise raise the averages per frame.
    tRects = tText = tIcons = 0;

    int frames = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    // At least three frames are painted, even for a length of 0, so the divisions by frames below
    // never meet a zero. The time is checked only after a whole frame, so the run can go past the
    // length asked for.
    while (elapsed < seconds || frames < 3) {
        paint();
        ++frames;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("paint_bench: 1920x1080, 500 round rects, 500 text runs, 50 SVG icons\n");
    std::printf("first frame (icons rendered): %.1f ms\n", first * 1000);
    // The rate uses the time really spent, not the one asked for: 150 frames in 3.00 s give 50.0
    // frames per second and 20.0 ms per frame.
    std::printf("frames: %d in %.2f s -> %.1f frames per second (%.1f ms per frame)\n", frames, elapsed,
                frames / elapsed, elapsed * 1000 / frames);
    std::printf("per frame: round rects %.1f ms, text %.1f ms, icons %.1f ms\n", tRects * 1000 / frames,
                tText * 1000 / frames, tIcons * 1000 / frames);
    return 0;
}
