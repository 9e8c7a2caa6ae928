// Paints a list window the way the PUI tree does, through layers and drawers
// with the theme's store: a title bar ("frmtitle", caption, frame buttons)
// and 50 rows 24 high ("lstboxitemback" in mixed states, a 16 x 16 SVG icon,
// an ellipsised caption, a right-aligned detail) on a 1280 x 800 window, rows
// outside it skipped by IntsectClip. Prints ms per full frame at factors 1.0
// and 1.5 and per one-row repaint, plus the text's share of a frame. Then the
// same looks as a real control tree (a root of its own, a title panel and a
// TUiSimpleListBox of 50 rows): ms per full frame and its cost over the
// drawers alone, per frame after one wheel notch, and per hover move to the
// next row (two rows repainted and flushed).
// Usage: pui_frame_bench [seconds per figure] [--no-text-cache] [--shot PREFIX]
//        (--shot writes the tree's frames to PREFIX-1.0.png and PREFIX-1.5.png)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/graphics/text.h"
#include "ui/pui/bitmap32canvas.h"
#include "ui/pui/drawer.h"
#include "ui/pui/listbox.h"
#include "ui/pui/resource.h"

namespace {

using namespace pui;
using Clock = std::chrono::steady_clock;

const char* const kIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
                          R"(<rect x="1" y="2" width="14" height="12" rx="2" fill="#2b7cd3"/>)"
                          R"(<path d="M6 5v6l5-3z" fill="#fff"/></svg>)";

// Time spent inside the text drawers' Draw, for the share of a frame.
double gTextSeconds = 0;

class TimedText : public TUiStringDrawer {
public:
    void Draw(TUiCanvas& p, const TRect& r, TUiStatus us, TUiDpi ud) override {
        const auto t0 = Clock::now();
        TUiStringDrawer::Draw(p, r, us, ud);
        gTextSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
};

// A control as the tree holds it: a 96-dpi rectangle, a state and layers.
struct Control {
    TRect Bounds;
    TUiStatus Status = usNormal;
    std::vector<std::unique_ptr<TUiDrawLayer>> Layers;

    TUiDrawLayer& AddLayer() {
        Layers.push_back(std::make_unique<TUiDrawLayer>());
        return *Layers.back();
    }
    void Align() {
        for (auto& l : Layers)
            l->AlignChild(Bounds.Width(), Bounds.Height(), 0, 0);
    }
    // As a control paints: clip to its device rectangle, every visible
    // drawer of every visible layer moved to the control and scaled.
    void Paint(TUiCanvas& c) const {
        const float f = c.Dfactor();
        const TRect device = UiScaleRect(Bounds, f);
        const TRect saved = c.IntsectClip(device);
        if (saved.IsEmpty()) return;
        const int dx = UiRound(device.Left / f), dy = UiRound(device.Top / f);
        const TUiDpi dpi = UiDpiOfFactor(f);
        for (const auto& l : Layers) {
            if (!l->Visible) continue;
            for (int i = 0; i < l->Count(); ++i) {
                TUiCustomDrawer* d = l->Drawers(i);
                if (!d->Visible()) continue;
                const TRect r = plat::Bounds(d->Left() + dx, d->Top() + dy, d->Width(), d->Height());
                d->Draw(c, UiScaleRect(r, f), Status, dpi);
            }
        }
        c.SetClip(saved);
    }
};

struct Window {
    Control Back, Title;
    std::vector<Control> Rows;

    Window() {
        Back.Bounds = {0, 0, 1280, 800};
        Back.AddLayer().NewDrawer<TUiResourceDrawer>(0, 0, 0, 0, ulClient, {})->SetResindex("frmback");

        Title.Bounds = {0, 0, 1280, 32};
        Title.AddLayer().NewDrawer<TUiResourceDrawer>(0, 0, 0, 0, ulClient, {})->SetResindex("frmtitle");
        TUiDrawLayer& bar = Title.AddLayer();
        for (const char* key : {"frmclose", "frmmax", "frmmin"})
            bar.NewDrawer<TUiResourceDrawer>(0, 0, 46, 32, ulRight, {})->SetResindex(key);
        auto* caption = bar.NewDrawer<TimedText>(0, 0, 0, 0, ulClient, {});
        caption->SetText("Pallo Video Converter");
        caption->SetFontIndex("frmtitle");
        caption->Margins().Left = 12;

        const TUiStatus states[] = {usNormal, usNormal, usOver, usNormal, usSelect, usNormal, usDown};
        for (int i = 0; i < 50; ++i) {
            Control row;
            row.Bounds = plat::Bounds(0, 32 + 24 * i, 1280, 24);
            row.Status = states[i % 7];
            row.AddLayer().NewDrawer<TUiResourceDrawer>(0, 0, 0, 0, ulClient, {})->SetResindex("lstboxitemback");
            TUiDrawLayer& content = row.AddLayer();
            content.Margins = {8, 8, 0, 1};
            content.ChildInterval = 8;
            auto* icon = content.NewDrawer<TUiSvgDrawer>(0, 0, 16, 16, ulLeft, {});
            icon->Svg().LoadFromXml(kIcon);
            auto* detail = content.NewDrawer<TimedText>(0, 0, 300, 0, ulRight, {});
            detail->SetText("1280*720  30 fps  00:" + std::to_string(10 + i) + ":34  " + std::to_string(100 + i) +
                            ".4 MB");
            detail->SetHorzAlignment(ulRight);
            detail->SetFontIndex("label");
            auto* caption = content.NewDrawer<TimedText>(0, 0, 0, 0, ulClient, {});
            caption->SetText("holiday_video_2023_final_edit_with_a_rather_long_name_that_does_not_fit_" +
                             std::to_string(i) + ".mp4 " + std::string(40, 'x'));
            caption->SetFontIndex("label");
            caption->Margins().Right = 420;
            row.Align();
            // The icon keeps its 16 x 16 in the middle of the row.
            icon->SetBound(8, 4, 16, 16);
            icon->SetAlign(ulNone);
            Rows.push_back(std::move(row));
        }
        Back.Align();
        Title.Align();
    }

    void PaintAll(TUiCanvas& c) const {
        Back.Paint(c);
        Title.Paint(c);
        for (const Control& r : Rows)
            r.Paint(c);
    }
    // One row repainted as RePaint does: the background under it, then the row.
    void PaintRow(TUiCanvas& c, int Index) const {
        const Control& row = Rows[static_cast<size_t>(Index)];
        const TRect saved = c.IntsectClip(UiScaleRect(row.Bounds, c.Dfactor()));
        if (saved.IsEmpty()) return;
        Back.Paint(c);
        row.Paint(c);
        c.SetClip(saved);
    }
};

// ---- the same looks as a control tree ---------------------------------------

// A root of its own: a bitmap canvas, flushes counted.
class TBenchRoot : public TUiRoot {
public:
    TUiCanvas* Canvas() override { return &FCanvas; }
    TBitmap32Canvas& Bitmap() { return FCanvas; }
    void Flush(const TRect&) override { ++Flushes; }
    void Resize(float Factor) {
        FCanvas.SetDfactor(Factor);
        FCanvas.Buffer().SetSize(UiRound(1280 * Factor), UiRound(800 * Factor));
        SetDfactor(Factor);
    }
    int Flushes = 0;

private:
    TBitmap32Canvas FCanvas;
};

struct Tree {
    TUiPtr<TBenchRoot> Root{TUiControl::Create<TBenchRoot>()};
    TUiSimpleListBox* List = nullptr;

    Tree() {
        TBenchRoot& r = *Root;
        r.SetBound(0, 0, 1280, 800);
        r.NewLayer()->NewDrawer<TUiResourceDrawer>(0, 0, 0, 0, ulClient, {})->SetResindex("frmback");
        auto* title = r.NewChild<TUiPanel>();
        title->SetHeight(32);
        title->SetAlign(ulTop);
        title->Background()->SetResindex("frmtitle");
        TUiDrawLayer* bar = title->NewLayer();
        for (const char* key : {"frmclose", "frmmax", "frmmin"})
            bar->NewDrawer<TUiResourceDrawer>(0, 0, 46, 32, ulRight, {})->SetResindex(key);
        auto* caption = bar->NewDrawer<TimedText>(0, 0, 0, 0, ulClient, {});
        caption->SetText("Pallo Video Converter");
        caption->SetFontIndex("frmtitle");
        caption->Margins().Left = 12;

        List = r.NewChild<TUiSimpleListBox>();
        List->SetAlign(ulClient);
        List->ItemMarginLeft = 8;
        List->TextMargin = 8;
        for (int i = 0; i < 50; ++i) {
            TUiSimpleListBoxItem* row =
                List->AddItem("holiday_video_2023_final_edit_with_a_rather_long_name_that_does_not_fit_" +
                                  std::to_string(i) + ".mp4 " + std::string(40, 'x'),
                              nullptr);
            TUiDrawLayer* content = row->LayerContent();
            content->Margins.Right = 8;
            content->Margins.Bottom = 1;
            row->Label()->SetFontIndex("label");
            row->Label()->Margins().Left = 16; // after the icon, as in the drawers' rows
            row->Label()->Margins().Right = 420;
            auto icon = std::make_unique<TUiSvgDrawer>();
            icon->Svg().LoadFromXml(kIcon);
            icon->SetAlign(ulNone);
            icon->SetBound(8, 4, 16, 16);
            content->Insert(std::move(icon), 0);
            auto detail = std::make_unique<TimedText>();
            detail->SetAlign(ulRight);
            detail->SetWidth(300);
            detail->SetText("1280*720  30 fps  00:" + std::to_string(10 + i) + ":34  " + std::to_string(100 + i) +
                            ".4 MB");
            detail->SetHorzAlignment(ulRight);
            detail->SetFontIndex("label");
            content->Insert(std::move(detail), -1);
            row->AlignLayers(0, 0);
        }
        List->SetSelected(List->GetItem(4));
    }
    // Root coordinates of the middle of a row at the current scroll position.
    int RowY(int Index) const { return List->Top() + 1 + 24 * Index + 12 - List->VertPosition(); }
};

struct Figure {
    double Ms;      // median wall time per repetition
    double CpuMs;   // median of the thread's own CPU time, steadier on a busy machine
    double TextPct; // text's share of the wall time
};

double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Median(std::vector<double>& V) {
    std::nth_element(V.begin(), V.begin() + static_cast<long>(V.size() / 2), V.end());
    return V[V.size() / 2];
}

template <typename F> Figure Measure(double Seconds, F&& Paint) {
    Paint(); // warm: SVG renderings and layouts
    std::vector<double> times, cpu;
    gTextSeconds = 0;
    double total = 0;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < Seconds || times.size() < 5) {
        const auto t0 = Clock::now();
        const double c0 = ThreadSeconds();
        Paint();
        cpu.push_back(ThreadSeconds() - c0);
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        times.push_back(t);
        total += t;
    }
    return {Median(times) * 1000, Median(cpu) * 1000, total > 0 ? 100 * gTextSeconds / total : 0};
}

// The thread's CPU medians of two paints taken turn about, so that both see
// the same machine (other processes, clock changes).
template <typename A, typename B> std::pair<double, double> MeasurePair(double Seconds, A&& PaintA, B&& PaintB) {
    PaintA();
    PaintB();
    std::vector<double> a, b;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < Seconds || a.size() < 5) {
        double c0 = ThreadSeconds();
        PaintA();
        a.push_back(ThreadSeconds() - c0);
        c0 = ThreadSeconds();
        PaintB();
        b.push_back(ThreadSeconds() - c0);
    }
    return {Median(a) * 1000, Median(b) * 1000};
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    std::string shot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-text-cache") == 0)
            plat::SetTextLayoutCache(false);
        else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc)
            shot = argv[++i];
        else
            seconds = std::atof(argv[i]);
    }
    plat::TComponent owner;
    TUiResources* store = UiLoadThemeFolder(&owner, PALLO_THEME_DIR);
    store->DefaultFont().SetName("Segoe UI");
    store->DefaultFont().SetSize(9);
    store->DefaultFont().SetColor(plat::clBlack);
    Window window;

    std::printf("pui_frame_bench: title bar and 50 rows through layers and drawers, theme store%s\n",
                plat::TextLayoutCache() ? "" : ", text layout cache off");
    for (const float factor : {1.0f, 1.5f}) {
        TBitmap32Canvas canvas;
        canvas.SetDfactor(factor);
        canvas.Buffer().SetSize(UiRound(1280 * factor), UiRound(800 * factor));
        const Figure frame = Measure(seconds, [&] { window.PaintAll(canvas); });
        std::printf("factor %.1f (%dx%d): %.2f ms per full frame, %.2f ms CPU (text %.0f%%)\n", factor, canvas.Width(),
                    canvas.Height(), frame.Ms, frame.CpuMs, frame.TextPct);
        int next = 0;
        const Figure row = Measure(seconds, [&] {
            window.PaintRow(canvas, next);
            next = (next + 1) % 32; // the rows inside the window
        });
        std::printf("factor %.1f: %.3f ms per one-row repaint, %.3f ms CPU (text %.0f%%)\n", factor, row.Ms, row.CpuMs,
                    row.TextPct);
    }

    std::printf("control tree: root, title panel, TUiSimpleListBox of 50 rows\n");
    Tree tree;
    for (const float factor : {1.0f, 1.5f}) {
        tree.Root->Resize(factor);
        const Figure frame = Measure(seconds, [&] { tree.Root->RePaint(); });
        TBitmap32Canvas canvas;
        canvas.SetDfactor(factor);
        canvas.Buffer().SetSize(UiRound(1280 * factor), UiRound(800 * factor));
        const auto [drawers, treeCpu] = MeasurePair(
            seconds, [&] { window.PaintAll(canvas); }, [&] { tree.Root->RePaint(); });
        if (!shot.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "-%.1f.png", factor);
            plat::SavePngToFile(tree.Root->Bitmap().Buffer(), shot + name);
        }
        int direction = -120;
        const Figure wheel = Measure(seconds, [&] {
            tree.Root->MouseWheel({}, direction, {640, 400});
            direction = -direction;
        });
        tree.List->SetVertPosition(0);
        int row = 0, step = 1;
        const int flushesBefore = tree.Root->Flushes;
        int moves = 0;
        const Figure hover = Measure(seconds, [&] {
            if (row + step < 0 || row + step > 30) step = -step;
            row += step;
            tree.Root->MouseMove({}, 200, tree.RowY(row));
            ++moves;
        });
        std::printf("factor %.1f: %.2f ms per full frame, %.2f ms CPU; taken turn about with the drawers alone "
                    "%.2f against %.2f ms CPU (%+.0f%%)\n",
                    factor, frame.Ms, frame.CpuMs, treeCpu, drawers, drawers > 0 ? 100 * (treeCpu / drawers - 1) : 0);
        std::printf("factor %.1f: %.2f ms per frame after a wheel notch; %.3f ms per hover move to the next row "
                    "(%.1f flushes)\n",
                    factor, wheel.Ms, hover.Ms,
                    moves ? static_cast<double>(tree.Root->Flushes - flushesBefore) / moves : 0);
    }
    return 0;
}
