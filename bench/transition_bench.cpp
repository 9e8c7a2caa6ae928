// Frames per second of the 26 bitmap transitions, composed as the transfer
// effect does it: the old picture copied into the frame, the transition
// drawn over it, and the frame drawn into a form-sized bitmap; progress steps
// 0..100. Also the once-per-run scaling of both pictures with the linear
// resampler. One thread.
// Usage: transition_bench [--rounds N] [--sheet contact_sheet.png]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/graphics/text.h"
#include "ui/KivUI/bmp32_effect.h"

namespace {

using Clock = std::chrono::steady_clock;
using plat::TBitmap32;

// The double-based duration keeps fractions of a millisecond, which the per-frame times need.
double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// A busy opaque picture: a colour ramp, a grid and diagonal bands, so that
// every effect has detail to move.
void Picture(TBitmap32& B, int W, int H, bool New) {
    B.SetSize(W, H);
    for (int y = 0; y < H; ++y) {
        plat::TColor32* row = B.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            // Both ramps run from 0 to 255 across the picture; the lower bound of 1 avoids a
            // division by zero when a side is one pixel long.
            const int u = x * 255 / std::max(W - 1, 1), v = y * 255 / std::max(H - 1, 1);
            const bool grid = x % 64 < 3 || y % 64 < 3;
            // Bands follow x + y: sums 0 to 47 are in a band, 48 to 95 are not, and so on.
            const bool band = ((x + y) / 48) % 2 == 0;
            uint32_t r, g, b;
            if (New) {
                // The channels are shifted into the pixel without a mask, so each must stay within
                // 255. At u = v = 255 this gives 251 and 175, and the old picture's ramps reach
                // 145 and 252.
                r = 200 + u / 5;
                g = 90 + v / 3;
                b = band ? 40 : 10;
            } else {
                r = band ? 30 : 10;
                g = 60 + u / 3;
                b = 150 + v * 2 / 5;
            }
            if (grid) r = g = b = New ? 255 : 230;
            row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
}

void Label(TBitmap32& B, const plat::TRect& R, const std::string& Text, int Height, plat::TColor Color) {
    // The font belongs to the bitmap and keeps its settings, so each call sets them all: the sheet
    // gets titles of height 14 and captions of height 11 in turn.
    B.Font().SetName("DejaVu Sans");
    B.Font().SetHeight(-Height);
    B.Font().SetColor(Color);
    B.Font().SetStyle({});
    plat::TRect r = R;
    B.DrawText(Text, r, plat::DT_CENTER | plat::DT_VCENTER | plat::DT_SINGLELINE);
}

// The frame bitmaps as the transfer effect keeps them.
struct Run {
    // OldPic and ShowPic hold the pictures already scaled to the frame size, Display the frame
    // being composed, and Form the bitmap it is presented on. Prepare must run before Compose and
    // Present.
    TBitmap32 OldPic, ShowPic, Display, Form;
    void Prepare(const TBitmap32& OldSrc, TBitmap32& NewSrc, int W, int H) {
        for (auto* pair : {&OldPic, &ShowPic, &Display}) {
            pair->SetCombineMode(plat::cmMerge);
            pair->SetDrawMode(plat::dmBlend);
        }
        // The resampler is set on the source even though the parameter is const, so the caller's
        // bitmap is changed and must not itself be declared const.
        const_cast<TBitmap32&>(OldSrc).SetResampler(plat::rkLinear);
        NewSrc.SetResampler(plat::rkLinear);
        OldPic.SetSize(W, H);
        OldPic.Draw(OldPic.BoundsRect(), OldSrc.BoundsRect(), OldSrc);
        ShowPic.SetSize(W, H);
        ShowPic.Draw(ShowPic.BoundsRect(), NewSrc.BoundsRect(), NewSrc);
        Display.SetSize(W, H);
        Form.SetSize(W, H);
        Form.Clear(0xFF202020);
    }
    void Compose(int Effect, int P) {
        // Each frame starts again from the old picture, so its progress does not build on the
        // frame before and P may come in any order.
        Display.Draw(0, 0, OldPic);
        // Effects are numbered from 1, and both callers pass 1 to KivEffectCount, so the table is
        // indexed without subtracting one.
        kiv::KivEffectTable[static_cast<size_t>(Effect)].Proc(Display, ShowPic, Display.BoundsRect(), 4, P);
    }
    void Present() {
        Display.SetMasterAlpha(255);
        Form.Draw(0, 0, Display);
    }
};

// Every effect at 25, 50 and 75 percent, three effects to a row.
int ContactSheet(const std::string& FileName) {
    constexpr int cw = 192, ch = 120, gap = 8, title = 22, caption = 16, perRow = 3;
    // A block is three frames side by side under one title: 3 * 192 + 2 * 8 = 592 wide and 22 +
    // 120 + 16 = 158 high.
    const int blockW = 3 * cw + 2 * gap, blockH = title + ch + caption;
    // Rounds up so that a last, partly filled row gets its space: 26 effects need (26 + 2) / 3 = 9
    // rows.
    const int rows = (kiv::KivEffectCount + perRow - 1) / perRow;
    TBitmap32 sheet(perRow * blockW + (perRow + 1) * 3 * gap, rows * (blockH + gap) + gap);
    sheet.Clear(0xFFF4F4F4);
    TBitmap32 oldSrc, newSrc;
    Picture(oldSrc, cw, ch, false);
    Picture(newSrc, cw, ch, true);
    Label(oldSrc, oldSrc.BoundsRect(), "OLD", 40, plat::clWhite);
    Label(newSrc, newSrc.BoundsRect(), "NEW", 40, plat::clBlack);
    Run run;
    for (int v = 1; v <= kiv::KivEffectCount; ++v) {
        const int col = (v - 1) % perRow, row = (v - 1) / perRow;
        // Effect 5 falls in column 1 of row 1, so its block starts at left = 24 + 616 = 640 and
        // top = 8 + 166 = 174.
        const int left = 3 * gap + col * (blockW + 3 * gap), top = gap + row * (blockH + gap);
        Label(sheet, {left, top, left + blockW, top + title},
              std::to_string(v) + ". " + kiv::KivEffectTable[static_cast<size_t>(v)].Name, 14, plat::clBlack);
        for (int i = 0; i < 3; ++i) {
            const int p = 25 * (i + 1);
            // Sources and frame are both 192 x 120 here, so the pictures are copied at their own
            // size.
            run.Prepare(oldSrc, newSrc, cw, ch);
            run.Compose(v, p);
            const int x = left + i * (cw + gap), y = top + title;
            // The composed frame goes straight onto the sheet; Present and the form bitmap matter
            // only for the timing.
            sheet.Draw(x, y, run.Display);
            Label(sheet, {x, y + ch, x + cw, y + ch + caption}, std::to_string(p) + "%", 11, plat::clGray);
        }
    }
    try {
        plat::SavePngToFile(sheet, FileName);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "cannot write %s: %s\n", FileName.c_str(), E.what());
        return 1;
    }
    std::printf("contact sheet: %s (%d x %d)\n", FileName.c_str(), sheet.Width(), sheet.Height());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string sheet;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A value is taken only if another argument follows, so an option at the very end is
        // ignored. Text that is not a number reads as 0 and becomes one round.
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--sheet" && i + 1 < argc)
            sheet = argv[++i];
    }
    // Drawing the sheet replaces the measurement, so the number of rounds has no effect with it,
    // and a failed write becomes the exit code.
    if (!sheet.empty()) return ContactSheet(sheet);

    struct Size {
        int W, H;
    };
    // The order matters: the table's headings and the count below 60 fps take index 0 as 1920x1080
    // and index 1 as 1280x800.
    const Size sizes[] = {{1920, 1080}, {1280, 800}};
    std::vector<std::vector<double>> fps(std::size(sizes));
    std::printf("transition_bench: one thread, P = 0..100 (101 frames) per run, best of %d runs\n", rounds);
    for (size_t s = 0; s < std::size(sizes); ++s) {
        const int w = sizes[s].W, h = sizes[s].H;
        TBitmap32 oldSrc, newSrc;
        // Pictures of another size, as a control's snapshot is, so the run scales them.
        Picture(oldSrc, w * 3 / 4, h * 3 / 4, false);
        Picture(newSrc, w * 3 / 4, h * 3 / 4, true);
        Run run;
        // Timed apart from the frames, as the effect scales its pictures once per run; the figure
        // also includes sizing the four bitmaps.
        const auto t0 = Clock::now();
        run.Prepare(oldSrc, newSrc, w, h);
        std::printf("%d x %d: pre-scale of both pictures (linear) %.1f ms\n", w, h, Ms(Clock::now() - t0));
        for (int v = 1; v <= kiv::KivEffectCount; ++v) {
            double best = 1e30;
            for (int r = 0; r < rounds; ++r) {
                const auto start = Clock::now();
                for (int p = 0; p <= 100; ++p) {
                    run.Compose(v, p);
                    run.Present();
                }
                // Progress 0 to 100 inclusive makes 101 frames, so a run of 505 ms counts as 5 ms
                // a frame, or 200 fps. Keeping the fastest round reduces disturbance from other
                // load.
                best = std::min(best, Ms(Clock::now() - start) / 101);
            }
            fps[s].push_back(1000 / best);
        }
    }
    std::printf("\n%-28s %16s %16s\n", "effect", "1920x1080 fps", "1280x800 fps");
    int below = 0;
    for (int v = 1; v <= kiv::KivEffectCount; ++v) {
        const double a = fps[0][static_cast<size_t>(v - 1)], b = fps[1][static_cast<size_t>(v - 1)];
        // The comparison adds 1 when true and uses the unrounded value, so 59.96 is counted as
        // below although it prints as 60.0.
        below += a < 60;
        std::printf("%2d %-25s %16.1f %16.1f%s\n", v, kiv::KivEffectTable[static_cast<size_t>(v)].Name, a, b,
                    a < 60 ? "  (below 60)" : "");
    }
    std::printf("%d of %d effects below 60 fps at 1920x1080\n", below, kiv::KivEffectCount);
    return 0;
}
