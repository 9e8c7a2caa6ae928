// The effects and watermark editor on the headless window layer: the filter
// text after the effect page's actions, opening and closing with the player
// on made files, a turn while paused and the row it came from, the placement
// frame, the placement maths and the watermark page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/conver_list.h"
#include "app/frm_editor.h"
#include "app/input_text.h"
#include "app/range_wnd.h"
#include "jobs/utils.h"
#include "platform/graphics/image_file.h"
#include "platform/svg/svg_file_render.h"
#include "tests/app/app_test_env.h"
#include "tests/app/app_window_fixture.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/svg_render.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/button.h"
#include "ui/KivUI/color_picker.h"
#include "ui/KivUI/edit.h"
#include "ui/KivUI/font_picker.h"
#include "ui/KivUI/font_size_picker.h"
#include "ui/KivUI/form_dpi.h"
#include "ui/KivUI/std_form.h"
#include "ui/pui/messagebox.h"
#include "ui/pui/waitwnd.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();
[[maybe_unused]] const bool kRenderChosen = test_support::UseBuiltSvgRender();

namespace fs = std::filesystem;
using namespace app;
using pui::TUiControl;
using pui::TUiPtr;

// ---------------------------------------------------------------------------
// The placement frame alone

TEST(RangeBox, HitTestTableWithCornersAndATransparentInside) {
    TfrmRangeBox box;
    box.SetBounds(0, 0, 100, 50);
    struct {
        int X, Y;
        plat::LRESULT Hit;
    } cases[] = {
        {50, 0, plat::HTTOP},          {50, 2, plat::HTTRANSPARENT},  {0, 0, plat::HTTOP},
        {99, 0, plat::HTTOP},          {0, 49, plat::HTLEFT},         {1, 25, plat::HTLEFT},
        {50, 49, plat::HTBOTTOM},      {99, 49, plat::HTBOTTOM},      {98, 25, plat::HTRIGHT},
        {50, 25, plat::HTTRANSPARENT}, {97, 47, plat::HTTRANSPARENT}, {100, 25, plat::HTTRANSPARENT},
        {-1, 0, plat::HTTRANSPARENT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(box.HitTest(c.X, c.Y), c.Hit) << c.X << "," << c.Y;
    box.SetResizeable(false);
    EXPECT_EQ(box.HitTest(50, 0), plat::HTTRANSPARENT);
}

TEST(RangeBox, SizingKeepsTheAspectAndEndsWithOneSizedPerDrag) {
    TfrmRangeBox box;
    int moves = 0, sized = 0;
    box.OnposChange = [&](plat::TObject*) { ++moves; };
    box.OnSized = [&](plat::TObject*) { ++sized; };
    box.SetBounds(10, 10, 100, 50);
    box.Show();
    box.SetAspectratio(2.0f);
    // The right edge from 110 to 170: 160 wide, so 80 high.
    ASSERT_TRUE(box.MouseDown(109, 30));
    box.MouseMove(130, 30);
    box.MouseMove(150, 31);
    box.MouseUp(169, 31);
    EXPECT_EQ(box.BoundsRect(), plat::Bounds(10, 10, 160, 80));
    EXPECT_EQ(sized, 1);
    EXPECT_GE(moves, 3);

    // Free sizing by the bottom edge.
    box.SetAspectratio(0);
    ASSERT_TRUE(box.MouseDown(50, 89));
    box.MouseUp(50, 119);
    EXPECT_EQ(box.BoundsRect(), plat::Bounds(10, 10, 160, 110));
    EXPECT_EQ(sized, 2);

    // The inside is not the frame's: nothing starts, nothing is sized.
    EXPECT_FALSE(box.MouseDown(60, 60));
    box.MouseUp(80, 80);
    EXPECT_EQ(sized, 2);
    EXPECT_EQ(box.BoundsRect(), plat::Bounds(10, 10, 160, 110));
}

TEST(RangeBox, TheTopEdgeFixesTheWidthAndNoSideCollapses) {
    TfrmRangeBox box;
    box.Show();
    box.SetBounds(0, 100, 100, 50);
    box.SetAspectratio(2.0f);
    ASSERT_TRUE(box.MouseDown(50, 100));
    box.MouseUp(50, 80); // 70 high -> 140 wide
    EXPECT_EQ(box.BoundsRect(), plat::Bounds(0, 80, 140, 70));
    ASSERT_TRUE(box.MouseDown(139, 100));
    box.MouseUp(-500, 100); // dragged past the left edge
    EXPECT_GE(box.Width(), 2 * TfrmRangeBox::kBand + 1);
    EXPECT_GE(box.Height(), 2 * TfrmRangeBox::kBand + 1);
}

// ---------------------------------------------------------------------------
// Placement maths

// Watermark pictures: the signature picks the reader, a name that says
// otherwise is refused, an SVG comes back rendered at its size and is handed
// on as a BMP of its pixels.
TEST(WaterPicture, TheSignatureDecidesAndSvgIsRenderedApart) {
    const std::string dir = app_test::Folder();
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="7">)"
                            R"(<rect width="12" height="7" fill="#00ff00"/></svg>)";
    plat::TBitmap32 px(5, 3);
    px.Clear(0xFF112233);
    std::ostringstream png;
    plat::SavePng(px, png);
    struct TCase {
        const char* Name;
        std::string Data;
        int Width; // 0: refused
    };
    const TCase cases[] = {
        {"mark.svg", svg, 12},          {"mark-svg.png", svg, 0},       {"mark.png", png.str(), 5},
        {"mark-png.svg", png.str(), 0}, {"mark-png.jpg", png.str(), 0},
    };
    for (const TCase& c : cases) {
        std::ofstream(dir + c.Name, std::ios::binary) << c.Data;
        plat::TBitmap32 b;
        EXPECT_EQ(LoadWaterPicture(dir + c.Name, b), c.Width > 0) << c.Name;
        EXPECT_EQ(b.Width(), c.Width) << c.Name;
    }
    plat::TBitmap32 b;
    ASSERT_TRUE(LoadWaterPicture(dir + "mark.svg", b));
    EXPECT_EQ(b.Pixel(6, 3), 0xFF00FF00u);
    const std::string bmp = PictureToTempFile(b);
    ASSERT_FALSE(bmp.empty());
    plat::TBitmap32 back;
    plat::LoadPictureFromFile(back, bmp);
    EXPECT_EQ(back.Width(), 12);
    EXPECT_EQ(back.Pixel(6, 3), 0xFF00FF00u);
    DeleteTextWatermarkFiles();
    EXPECT_FALSE(fs::exists(bmp));
}

TEST(WaterPlacement, VideoRectangleTable) {
    struct {
        double Ratio;
        int Fw, Fh, W, H;
        plat::TRect Want;
    } cases[] = {
        {16.0 / 9, 0, 0, 320, 240, plat::Bounds(0, 30, 320, 180)}, // letterbox
        {4.0 / 3, 0, 0, 400, 240, plat::Bounds(40, 0, 320, 240)},  // pillarbox
        {0, 160, 120, 400, 240, plat::Bounds(40, 0, 320, 240)},    // unknown: the frame's size
        {-1, 320, 120, 320, 240, plat::Bounds(0, 60, 320, 120)},   // unknown, wide frame
        {0, 0, 0, 300, 200, plat::Bounds(0, 0, 300, 200)},         // nothing known
        {1.0, 0, 0, 300, 300, plat::Bounds(0, 0, 300, 300)},       // exact fit
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaterVideoRect(c.Ratio, c.Fw, c.Fh, c.W, c.H), c.Want) << c.Ratio << " " << c.W << "x" << c.H;
}

TEST(WaterPlacement, MappingRoundTrip) {
    TWaterMapping m;
    m.R = plat::Bounds(40, 0, 320, 240);
    m.Vw = 640;
    m.Vh = 480;
    EXPECT_EQ(m.ToAreaX(10, true), 45);
    EXPECT_EQ(m.ToAreaY(10, true), 5);
    EXPECT_EQ(m.ToAreaX(100, false), 50);
    for (int v : {0, 10, 100, 333, 638}) {
        EXPECT_NEAR(m.ToVideoX(m.ToAreaX(v, true), true), v, 2) << v;
        EXPECT_NEAR(m.ToVideoY(m.ToAreaY(v, true), true), v, 2) << v;
        EXPECT_NEAR(m.ToVideoX(m.ToAreaX(v, false), false), v, 2) << v;
    }
    // Even positions survive exactly at a factor of one half.
    EXPECT_EQ(m.ToVideoX(m.ToAreaX(200, true), true), 200);
}

// ---------------------------------------------------------------------------
// The editor

class Editor : public app_test::TAppWindowFixture {
protected:
    void SetUp() override {
        app_test::TAppWindowFixture::SetUp();
        Dir = app_test::Folder();
        Config = TConfig{};
        Config.AppPath = Dir;
        Ed = TUiControl::Create<TFrmEditor>();
        Ed->fplyr2->SetVideoDriver("dummy");
        Ed->fplyr2->SetAudioDriver("dummy");
        Backend().SetIdleLimitMs(20000);
    }
    void TearDown() override {
        Backend().SetIdleHook(nullptr);
        TextInputDialog() = nullptr;
        if (Ed) Ed->Free();
        DeleteTextWatermarkFiles();
        app_test::TAppWindowFixture::TearDown();
    }

    std::string Filter() const { return Ed->FFilter->buildVideoFilter("", false); }

    // A clip of the given shape, written once per name.
    std::string Clip(const std::string& AName, test_support::TMediaParams P) {
        const std::string f = Dir + AName;
        const std::string err = test_support::WriteMediaFile(f, P);
        EXPECT_EQ(err, "");
        return f;
    }

    // Runs loadConverTask; Inside runs once the first picture is shown and
    // returns the control to click to close (or null to close with the box).
    int RunEditor(const std::string& AFile, const jobs::TConverFilter& AFilter, int APage,
                  std::function<pui::TUiControl*()> Inside) {
        Backend().SetIdleHook([this, Inside, done = false]() mutable {
            if (done || !Ed->Form() || !Ed->Form()->Modal() || Ed->pnlVideo->Presents() == 0) return false;
            done = true;
            pui::TUiControl* c = Inside();
            ClickAt(c ? c : Ed->CaptionCtrl()->BtnClose(), Ed->GetWnd());
            return true;
        });
        return Ed->loadConverTask(AFile, AFilter, APage);
    }

    std::string Dir;
    TFrmEditor* Ed = nullptr;
};

TEST_F(Editor, TheFilterTextFollowsTheEffectPage) {
    for (int i = 0; i < 4; ++i)
        Ed->RotateClick(0);
    EXPECT_EQ(Ed->FFilter->transpose(), 0);
    EXPECT_EQ(Filter(), "");
    EXPECT_EQ(Ed->fplyr2->VideoFilters(), "");
    // A Reset without eq leaves the text as it was: nothing is handed over.
    Ed->fplyr2->FReconfigureVideoFilters = false;
    Ed->ResetClick();
    EXPECT_EQ(Ed->FFilter->eq(), nullptr);
    EXPECT_FALSE(Ed->fplyr2->FReconfigureVideoFilters);

    Ed->RotateClick(0);
    Ed->RotateClick(1);
    EXPECT_EQ(Filter(), "transpose=1,transpose=2");
    EXPECT_EQ(Ed->fplyr2->VideoFilters(), Filter());
    EXPECT_TRUE(Ed->fplyr2->FReconfigureVideoFilters);
    Ed->RotateClick(1);
    Ed->RotateClick(1);
    Ed->RotateClick(1);
    Ed->RotateClick(0);
    Ed->RotateClick(0);
    Ed->RotateClick(0);

    // The first user move makes eq from all three sliders.
    ASSERT_EQ(Ed->FFilter->eq(), nullptr);
    Ed->trbrightness->ChangePosition(50);
    ASSERT_NE(Ed->FFilter->eq(), nullptr);
    EXPECT_FLOAT_EQ(Ed->FFilter->eq()->brightness, 0.5f);
    EXPECT_FLOAT_EQ(Ed->FFilter->eq()->contrast, 1.0f);
    EXPECT_FLOAT_EQ(Ed->FFilter->eq()->saturation, 1.0f);
    Ed->trsaturation->ChangePosition(250);
    EXPECT_FLOAT_EQ(Ed->FFilter->eq()->saturation, 2.5f);
    EXPECT_EQ(Ed->fplyr2->VideoFilters(), Filter());

    Ed->btnRestore->OnClick(Ed->btnRestore);
    EXPECT_EQ(Ed->trbrightness->Position(), 0);
    EXPECT_EQ(Ed->trcontrast->Position(), 100);
    EXPECT_EQ(Ed->trsaturation->Position(), 100);
    EXPECT_FLOAT_EQ(Ed->FFilter->eq()->contrast, 1.0f);
    EXPECT_FLOAT_EQ(Ed->FFilter->eq()->brightness, 0.0f);
    EXPECT_FLOAT_EQ(Ed->FFilter->eq()->saturation, 1.0f);

    // An effect box checked sets the effect; unchecking changes nothing.
    auto* relief = Ed->pageEffect->FindChild<pui::TUiCheckBox>("effect8");
    ASSERT_NE(relief, nullptr);
    EXPECT_EQ(relief->Caption(), "Relief");
    relief->SetChecked(true);
    EXPECT_EQ(Ed->FFilter->eff(), 8);
    relief->SetChecked(false);
    EXPECT_EQ(Ed->FFilter->eff(), 8);
    EXPECT_NE(Ed->fplyr2->VideoFilters().find(jobs::EffectFilterText(8)), std::string::npos);

    Ed->RotateClick(2);
    Ed->RotateClick(3);
    EXPECT_TRUE(Ed->FFilter->hflip());
    EXPECT_TRUE(Ed->FFilter->vflip());
}

TEST_F(Editor, AFileThatCannotBeOpenedShowsNoWindow) {
    const std::string bad = Dir + "broken.mp4";
    app_test::WriteFile(bad, "not a movie at all");
    jobs::TConverFilter filter;
    EXPECT_EQ(Ed->loadConverTask(bad, filter, 0), -1);
    EXPECT_FALSE(Ed->Form() && Ed->Form()->Visible());
    Ed->Free();
    Ed = TUiControl::Create<TFrmEditor>();
    Ed->fplyr2->SetVideoDriver("dummy");
    EXPECT_FALSE(Ed->Play(Dir + "missing.mp4"));
    EXPECT_FALSE(Ed->Form() && Ed->Form()->Visible());
}

TEST_F(Editor, TheCloseBoxCancelsAndTheJobKeepsItsEdits) {
    test_support::TMediaParams p;
    p.Seconds = 0.6;
    const std::string clip = Clip("short.mp4", p);
    jobs::TConverFilter job;
    job.Seteff(3);
    job.Settranspose(1);
    auto eq = std::make_unique<jobs::TVF_Eq>();
    eq->contrast = 1.5f;
    eq->brightness = -0.25f;
    eq->saturation = 2.0f;
    job.Seteq(std::move(eq));
    const std::string before = job.buildVideoFilter("", false);

    int barMax = -1, presents = 0;
    const int r = RunEditor(clip, job, 0, [&]() -> pui::TUiControl* {
        barMax = Ed->tbPlay->Max();
        presents = Ed->pnlVideo->Presents();
        // The sliders and the effect box show the job's edits; the user changes some.
        EXPECT_EQ(Ed->trcontrast->Position(), 150);
        EXPECT_EQ(Ed->trbrightness->Position(), -25);
        EXPECT_EQ(Ed->trsaturation->Position(), 200);
        EXPECT_TRUE(Ed->pageEffect->FindChild<pui::TUiCheckBox>("effect3")->Checked());
        EXPECT_TRUE(Ed->pageEffect->Visible());
        EXPECT_FALSE(Ed->pageWarter->Visible());
        Ed->RotateClick(2);
        return nullptr;
    });
    EXPECT_EQ(r, plat::mrCancel);
    EXPECT_EQ(barMax, 0);
    EXPECT_GT(presents, 0);
    EXPECT_EQ(job.buildVideoFilter("", false), before);
    EXPECT_TRUE(Ed->FFilter->hflip());
}

TEST_F(Editor, OkHandsTheEditsBackThroughTheHook) {
    const std::string clip = test_support::MediaFixture("mp4");
    InstallEditorHooks();
    jobs::TConverFilter job, edited;
    // The hook makes an editor of its own: answer it once it shows a picture.
    Backend().SetIdleHook([this, done = false]() mutable {
        if (done) return false;
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* ed = dynamic_cast<TFrmEditor*>(host->Root);
                    ed && ed->Form()->Modal() && ed->pnlVideo->Presents() > 0) {
                    done = true;
                    ed->RotateClick(0);
                    ClickAt(ed->btnOk, ed->GetWnd());
                    return true;
                }
        return false;
    });
    EXPECT_EQ(JobPageHooks().ShowEditor(clip, job, 1, edited), plat::mrOk);
    EXPECT_EQ(edited.transpose(), 1);
    EXPECT_EQ(job.transpose(), 0);
    JobPageHooks() = TJobPageHooks{};
}

// A turn chosen while the preview is paused shows at once on the picture that
// stood there (the player decodes it again through the new graph, at its own
// time, not at its key frame's), and the row the editor came from shows the
// turned size once OK hands the edits back.
TEST_F(Editor, ATurnWhilePausedShowsAtOnceWhereThePictureStoodAndInTheRow) {
    // Red over blue, 320x180, a key frame a second, with sound.
    const std::string clip = Dir + "halves.mp4";
    ASSERT_EQ(test_support::RunEngineConversion(
                  {{"-f lavfi", "color=c=red:size=320x90:rate=25:duration=3[t];"
                                "color=c=blue:size=320x90:rate=25:duration=3[b];[t][b]vstack[out0]"},
                   {"-f lavfi", "sine=frequency=440:duration=3"}},
                  "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac", clip),
              "");
    InstallEditorHooks();
    TUiPtr<TConverList> page(TUiControl::Create<TConverList>());
    page->PageType = WpVConvert;
    auto input = std::make_unique<jobs::TTaskInputFile>();
    input->LoadFile(clip);
    page->AddTask(std::move(input));
    auto* row = dynamic_cast<TConverListItem*>(page->GetItem(0));
    ASSERT_NE(row, nullptr);
    row->Task()->FormatOpt().Ext = ".mp4";
    row->Task()->FormatOpt().VideoFmt.Resolution.clear();
    row->SetTargFormat();
    EXPECT_EQ(row->lblrto->Caption(), "320*180");

    // The picture on screen: its time and size (0 x 0 for none).
    struct TShown {
        int64_t Pts = AV_NOPTS_VALUE;
        int Width = 0, Height = 0;
    };
    auto shown = [](TFrmEditor* ed) {
        TShown s;
        plat::TBitmap* bmp = nullptr;
        if (ed->fplyr2->CurrentFrame(bmp, s.Pts)) {
            s.Width = bmp->Width();
            s.Height = bmp->Height();
        }
        return s;
    };
    auto isRed = [](plat::TColor32 C) {
        return plat::RedComponent(C) > 200 && plat::GreenComponent(C) < 60 && plat::BlueComponent(C) < 60;
    };
    auto isBlue = [](plat::TColor32 C) {
        return plat::BlueComponent(C) > 200 && plat::GreenComponent(C) < 60 && plat::RedComponent(C) < 60;
    };
    // The pixel of the video area at (FX, FY) of a W x H picture as drawn
    // there; with ABar, the middle of the bar left of it instead (black
    // beside a picture narrower than the area).
    auto drawnAt = [](TFrmEditor* ed, int W, int H, double FX, double FY, bool ABar = false) {
        plat::TBitmap32 px;
        ed->pnlVideo->CopyPixels(px);
        const plat::TRect r = WaterVideoRect(0, W, H, px.Width(), px.Height());
        const int y = r.Top + static_cast<int>(r.Height() * FY);
        if (px.Empty() || r.Width() <= 8) return plat::TColor32(0xFFFFFFFF);
        return px.Pixel(ABar ? r.Left / 2 : r.Left + static_cast<int>(r.Width() * FX), y);
    };
    TShown paused, turned;
    std::string pausedTime, turnedTime;
    int pausedBar = -1, turnedBar = -1;
    bool wasWide = false, stayedPaused = false;
    int step = 0;
    Backend().SetIdleHook([&]() {
        TFrmEditor* ed = nullptr;
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* e = dynamic_cast<TFrmEditor*>(host->Root); e && e->Form()->Modal()) ed = e;
        if (!ed) return false;
        switch (step) {
        case 0: // playing past the first second's key frame: pause there
            if (ed->pnlVideo->Presents() == 0 || ed->fplyr2->CurrentPTS() < 1400000) return false;
            ed->PauseClick();
            ++step;
            return true;
        case 1: // the paused picture, shown wide; then Turn right
            paused = shown(ed);
            if (paused.Width == 0 || !isRed(drawnAt(ed, 320, 180, 0.5, 0.25)) ||
                !isBlue(drawnAt(ed, 320, 180, 0.5, 0.75)))
                return false;
            wasWide = paused.Width == 320 && paused.Height == 180;
            pausedTime = ed->lblTime->Caption();
            pausedBar = ed->tbPlay->Position();
            ed->RotateClick(0);
            ++step;
            return true;
        case 2: // the same picture, turned, without a Play
            turned = shown(ed);
            if (turned.Width != 180 || !isBlue(drawnAt(ed, 180, 320, 0.25, 0.5)) ||
                !isRed(drawnAt(ed, 180, 320, 0.75, 0.5)) || (drawnAt(ed, 180, 320, 0, 0.5, true) & 0xFFFFFF) != 0)
                return false;
            turnedTime = ed->lblTime->Caption();
            turnedBar = ed->tbPlay->Position();
            stayedPaused = ed->fplyr2->Paused();
            ++step;
            ClickAt(ed->btnOk, ed->GetWnd());
            return true;
        default: return false;
        }
    });
    row->OnItemOprate()(row, 1);
    Backend().SetIdleHook(nullptr);
    JobPageHooks() = TJobPageHooks{};

    EXPECT_EQ(step, 3) << "the turn never showed while paused";
    EXPECT_TRUE(wasWide);
    EXPECT_EQ(turned.Height, 320);
    EXPECT_GE(paused.Pts, 1200000);
    EXPECT_EQ(turned.Pts, paused.Pts) << "the picture that stood there, not its key frame's";
    EXPECT_EQ(turnedTime, pausedTime);
    EXPECT_EQ(turnedBar, pausedBar);
    EXPECT_TRUE(stayedPaused);
    EXPECT_EQ(row->Task()->avFilter().transpose(), 1);
    EXPECT_EQ(row->lblrto->Caption(), "180*320");
    EXPECT_EQ(row->lblr->Caption(), "320*180");
}

// ---------------------------------------------------------------------------
// The watermark page

class EditorWater : public Editor {
protected:
    static test_support::TFakeDesktopDialogs::TScript Chosen(const std::string& AFile) {
        test_support::TFakeDesktopDialogs::TScript s;
        s.Result = plat::TDialogResult::Ok;
        s.Files = {AFile};
        return s;
    }
    void SetUp() override {
        Editor::SetUp();
        Picture = Dir + "mark.png";
        plat::TBitmap32 bmp(40, 20);
        bmp.Clear(0xFF20C040);
        plat::SavePngToFile(bmp, Picture);
    }
    // A one-second 320x180 clip.
    std::string WideClip() {
        test_support::TMediaParams p;
        p.Width = 320;
        p.Height = 180;
        p.Seconds = 1.0;
        return Clip("wide.mp4", p);
    }
    // The picture as an opaque 40x20 mark at (X, Y).
    void AddMark(jobs::TConverFilter& Job, int X, int Y) const {
        auto mark = std::make_unique<jobs::TVF_Watermark>();
        mark->filename = Picture;
        mark->str = "mark.png";
        mark->x = X;
        mark->y = Y;
        mark->w = 40;
        mark->h = 20;
        mark->a = 255;
        Job.watermark().push_back(std::move(mark));
    }
    std::string Picture;
    test_support::TFakeDesktopDialogs Dialogs;
};

TEST_F(EditorWater, OpacityTimesAndRemovingTheLastRow) {
    Ed->Duration = 10'000'000;
    Dialogs.Answer(Chosen(Picture));
    Ed->AddPicClick();
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(Dialogs.Calls()[0].Options.Filter, kWaterPictureFilter);
    ASSERT_EQ(Ed->FFilter->watermark().size(), 1u);
    jobs::TVF_Watermark* w = Ed->FFilter->watermark()[0].get();
    EXPECT_EQ(w->str, "mark.png");
    EXPECT_EQ(w->w, 40);
    EXPECT_EQ(w->h, 20);
    EXPECT_EQ(w->x, 10);
    EXPECT_EQ(w->a, 255);
    EXPECT_EQ(Ed->tbTrancy->Position(), 1);
    EXPECT_TRUE(Ed->pnlWaterA->Visible());
    ASSERT_TRUE(Ed->waterBox && Ed->waterBox->Visible());
    EXPECT_EQ(Ed->pnlVideo->RangeBox(), Ed->waterBox.get());

    struct {
        int Slider, A;
    } opacity[] = {{0, 256}, {255, 1}, {100, 156}};
    for (const auto& o : opacity) {
        Ed->tbTrancy->ChangePosition(o.Slider);
        EXPECT_EQ(w->a, o.A) << o.Slider;
    }
    // Reselecting shows 256 - a.
    Ed->lst1->SetSelected(nullptr);
    EXPECT_FALSE(Ed->pnlWaterA->Visible());
    EXPECT_FALSE(Ed->waterBox->Visible());
    Ed->lst1->GetItem(0)->SetSelected(true);
    EXPECT_EQ(Ed->tbTrancy->Position(), 100);

    // Entry times outside 0 .. Duration are ignored; the leave time is taken as it is.
    Ed->fxdtmpckr1->Picker().SetDateTime(jobs::AvTimeToDateTime(3'000'000));
    Ed->EntryChanged();
    EXPECT_EQ(w->s_pts, 3'000'000);
    Ed->fxdtmpckr1->Picker().SetDateTime(jobs::AvTimeToDateTime(12'000'000));
    Ed->EntryChanged();
    EXPECT_EQ(w->s_pts, 3'000'000);
    Ed->KivDateTimePicker1->Picker().SetDateTime(jobs::AvTimeToDateTime(20'000'000));
    Ed->LeaveChanged();
    EXPECT_EQ(w->e_pts, 20'000'000);

    // A picture that cannot be read: the message, nothing added.
    const std::string junk = Dir + "junk.png";
    app_test::WriteFile(junk, "no picture");
    Dialogs.Answer(Chosen(junk));
    std::string message;
    AnswerWith([&](pui::TUiMsgBox* box) -> pui::TUiControl* {
        message = box->Message()->Text();
        if (auto* b = ButtonOf(box, "Ok")) return b;
        return ButtonOf(box, "OK");
    });
    Ed->AddPicClick();
    // The reader's reason on a line of its own.
    EXPECT_EQ(message, "Cannot open file:" + junk + "\nCannot load picture: \"" + junk +
                           "\" is named PNG but holds no known picture");
    EXPECT_EQ(Ed->FFilter->watermark().size(), 1u);

    // Removing the last row hides the panel and the frame.
    Ed->lst1->GetItem(0)->FBtn->OnClick(nullptr);
    EXPECT_TRUE(Ed->FFilter->watermark().empty());
    EXPECT_EQ(Ed->lst1->Count(), 0);
    EXPECT_FALSE(Ed->pnlWaterA->Visible());
    EXPECT_FALSE(Ed->waterBox->Visible());
    EXPECT_EQ(Ed->waterBox->Tag(), 0);
}

// The wait window shown modally now, if any.
pui::TUiWiatWnd* OpenWaitWindow() {
    for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
        if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
            if (auto* w = dynamic_cast<pui::TUiWiatWnd*>(host->Root); w && w->Form()->Modal()) return w;
    return nullptr;
}

// An SVG picture renders in its own process while a wait window shows over
// the editor, whose loop goes on meanwhile: a good one becomes a mark of its
// size (handed on as a BMP of its pixels); one the renderer refuses, or that
// takes longer than the limit, fails with the reason in the box; Cancel ends
// the render without a word. A picture's Change goes the same way.
TEST_F(EditorWater, AnSvgPictureRendersAsideBehindAWaitWindowAndSaysWhyItFails) {
    const std::string good = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="12">)"
                             R"(<rect width="30" height="12" fill="#0000ff"/></svg>)";
    const std::string huge = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="10"/>)";
    // A renderer that never answers stands in for a document the SVG library
    // takes ages over (a blur over a huge picture).
    const std::string built = PALLO_SVG_RENDER, silent = test_support::SilentSvgRender();
    struct TCase {
        const char* Name;
        const std::string& Svg;
        const std::string& Program;
        int TimeoutMs;
        bool Cancel;
        std::string Box; // "" for none
        int Width;       // the new mark's, 0 for none
    };
    // Only the Cancel ends the last one.
    const int limit = plat::kSvgRenderTimeoutMs;
    const TCase cases[] = {
        {"rendered", good, built, limit, false, "", 30},
        {"too large", huge, built, limit, false, "\nThe SVG picture has no size or is too large", 0},
        {"too slow", good, silent, 300, false, "\nThe SVG picture took longer than 0.3 s to render", 0},
        {"cancelled", good, silent, 600000, true, "", 0},
    };
    test_support::TSvgRenderReset reset;
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir + "mark" + std::to_string(n++) + ".svg";
        app_test::WriteFile(file, c.Svg);
        plat::SetSvgRenderProgram(c.Program);
        Ed->WaterRenderTimeoutMs = c.TimeoutMs;
        bool waitShown = false, cancelled = false;
        std::vector<std::string> boxes;
        Backend().SetIdleHook([&] {
            if (pui::TUiWiatWnd* wait = OpenWaitWindow()) {
                waitShown = waitShown || Backend().LastPicture(wait->GetWnd()) != nullptr;
                if (!c.Cancel || cancelled || !waitShown) return false;
                cancelled = true;
                // For the eye: what shows while a picture renders.
                plat::SavePngToFile(*Backend().LastPicture(wait->GetWnd()), "editor_svg_wait.png");
                auto* client = static_cast<pui::TUiContainer*>(wait->ClientCtrl());
                ClickAt(client->FindChild<pui::TUiButton>("btnCancel"), wait->GetWnd());
                return true;
            }
            return AnswerOpenBoxWithOk(boxes);
        });
        const size_t before = Ed->FFilter->watermark().size();
        Dialogs.Answer(Chosen(file));
        Ed->AddPicClick();
        Backend().SetIdleHook(nullptr);
        // The loop served the window while the renderer did not answer.
        if (c.Program == silent) {
            EXPECT_TRUE(waitShown);
        }
        EXPECT_EQ(cancelled, c.Cancel);
        EXPECT_EQ(boxes, c.Box.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{"Cannot open file:" + file + c.Box});
        ASSERT_EQ(Ed->FFilter->watermark().size(), before + (c.Width > 0));
        if (c.Width == 0) continue;
        const jobs::TVF_Watermark* w = Ed->FFilter->watermark().back().get();
        EXPECT_EQ(w->w, c.Width);
        EXPECT_EQ(w->str, fs::path(file).filename().string());
        plat::TBitmap32 pixels;
        plat::LoadPictureFromFile(pixels, w->filename);
        EXPECT_EQ(fs::path(w->filename).extension(), ".bmp");
        EXPECT_EQ(pixels.Pixel(15, 6), 0xFF0000FFu);
    }

    // Change on a picture mark: an SVG also goes as its pixels, and one that
    // fails leaves the mark as it was.
    test_support::UseBuiltSvgRender();
    Ed->WaterRenderTimeoutMs = plat::kSvgRenderTimeoutMs;
    ASSERT_EQ(Ed->FFilter->watermark().size(), 1u);
    jobs::TVF_Watermark* w = Ed->FFilter->watermark()[0].get();
    const std::string first = w->filename;
    const std::string other = Dir + "other.svg";
    app_test::WriteFile(other, good);
    Dialogs.Answer(Chosen(other));
    Ed->ChangeWaterClick();
    EXPECT_NE(w->filename, first);
    EXPECT_EQ(fs::path(w->filename).extension(), ".bmp");
    const std::string changed = w->filename;
    const std::string bad = Dir + "bad.svg";
    app_test::WriteFile(bad, huge);
    Dialogs.Answer(Chosen(bad));
    AnswerWith([](pui::TUiMsgBox* box) -> pui::TUiControl* { return ButtonOf(box, "Ok"); });
    Ed->ChangeWaterClick();
    EXPECT_EQ(w->filename, changed);
}

TEST_F(EditorWater, ATextWatermarkSizedToTwiceItsWidthAboutDoublesItsFont) {
    TextInputDialog() = [](plat::TFont& AFont, std::string& AText) {
        AText = "Pallo";
        AFont.SetColor(0x0000FF);
        return true;
    };
    Ed->AddTextClick();
    ASSERT_EQ(Ed->FFilter->watermark().size(), 1u);
    jobs::TVF_Watermark* w = Ed->FFilter->watermark()[0].get();
    ASSERT_TRUE(w->isText);
    ASSERT_TRUE(w->Font);
    EXPECT_EQ(w->Font->Size(), 28);
    EXPECT_EQ(w->str, "Pallo");
    EXPECT_EQ(fs::path(w->filename).filename().string().rfind("wic", 0), 0u);
    EXPECT_EQ(fs::path(w->filename).extension(), ".bmp");
    plat::TBitmap32 rendered;
    {
        std::ifstream in(w->filename, std::ios::binary);
        plat::LoadBmp32(rendered, in);
    }
    EXPECT_EQ(rendered.Width(), w->w);
    EXPECT_EQ(rendered.Height(), w->h);
    const std::string first = w->filename;

    // Twice the width, as a sizing of the frame ends.
    w->w *= 2;
    Ed->waterBox->SetTag(reinterpret_cast<intptr_t>(w));
    Ed->WaterBoxSized();
    EXPECT_NEAR(w->Font->Size(), 56, 6);
    EXPECT_NE(w->filename, first);
    EXPECT_TRUE(fs::exists(w->filename));

    // A cancelled dialog changes nothing.
    TextInputDialog() = [](plat::TFont&, std::string&) { return false; };
    Ed->ChangeWaterClick();
    EXPECT_EQ(w->str, "Pallo");
    Ed->AddTextClick();
    EXPECT_EQ(Ed->FFilter->watermark().size(), 1u);

    // The run's text pictures go at the program's end.
    DeleteTextWatermarkFiles();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(w->filename));
}

TEST_F(EditorWater, DraggingInsideTheFrameMovesItAndRebuildsOnceOnRelease) {
    const std::string clip = WideClip();
    jobs::TConverFilter job;
    AddMark(job, 20, 20);

    int x = 0, y = 0, w = 0, h = 0;
    bool reconfigureAfterMove = true;
    const int r = RunEditor(clip, job, 1, [&]() -> pui::TUiControl* {
        EXPECT_TRUE(Ed->pageWarter->Visible());
        Ed->lst1->GetItem(0)->SetSelected(true);
        TfrmRangeBox* box = Ed->waterBox.get();
        const plat::TRect r0 = box->BoundsRect();
        const plat::TRect v = Ed->VideoRect();
        // The picture's own aspect in the area.
        EXPECT_NEAR(static_cast<double>(v.Width()) / v.Height(), 16.0 / 9, 0.02);
        Ed->fplyr2->FReconfigureVideoFilters = false;
        Ed->PanelMouseDown(r0.Left + 10, r0.Top + 5);
        Ed->PanelMouseMove(plat::TShiftState{plat::ssLeft}, r0.Left + 30, r0.Top + 15);
        reconfigureAfterMove = Ed->fplyr2->FReconfigureVideoFilters;
        Ed->PanelMouseUp();
        EXPECT_EQ(box->BoundsRect(), r0.Offset(20, 10));
        jobs::TVF_Watermark* water = Ed->FFilter->watermark()[0].get();
        x = water->x, y = water->y, w = water->w, h = water->h;
        return Ed->btnOk;
    });
    EXPECT_EQ(r, plat::mrOk);
    EXPECT_FALSE(reconfigureAfterMove);
    EXPECT_GT(x, 20);
    EXPECT_GT(y, 20);
    EXPECT_NEAR(w, 40, 1);
    EXPECT_NEAR(h, 20, 1);
}

// Marks lie over the turned and flipped picture, and the preview shows that
// picture: the frame sits on the mark's place in it, whatever the flips.
struct TTurnCase {
    const char* Name;
    int Right, Left;
    bool HFlip, VFlip;
    int W, H; // the picture the marks lie on
};

void PrintTo(const TTurnCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class EditorWaterTurned : public EditorWater, public ::testing::WithParamInterface<TTurnCase> {};

TEST_P(EditorWaterTurned, TheFrameSitsOnTheMark) {
    const TTurnCase& c = GetParam();
    const std::string clip = WideClip();
    jobs::TConverFilter job;
    job.Settranspose(c.Right);
    job.Setintranspose(c.Left);
    job.Sethflip(c.HFlip);
    job.Setvflip(c.VFlip);
    AddMark(job, 20, 30);
    plat::TRect frame, expected;
    int x = 0, y = 0;
    RunEditor(clip, job, 1, [&]() -> pui::TUiControl* {
        Ed->lst1->GetItem(0)->SetSelected(true);
        frame = Ed->waterBox->BoundsRect();
        const plat::TSize area = Ed->pnlVideo->DeviceSize();
        const double scale = std::min(static_cast<double>(area.cx) / c.W, static_cast<double>(area.cy) / c.H);
        const double left = (area.cx - c.W * scale) / 2, top = (area.cy - c.H * scale) / 2;
        expected = plat::Bounds(static_cast<int>(std::lround(left + 20 * scale)),
                                static_cast<int>(std::lround(top + 30 * scale)),
                                static_cast<int>(std::lround(40 * scale)), static_cast<int>(std::lround(20 * scale)));
        // Written back unchanged when the frame is moved by nothing.
        Ed->PanelMouseDown(frame.Left + 5, frame.Top + 5);
        Ed->PanelMouseUp();
        jobs::TVF_Watermark* water = Ed->FFilter->watermark()[0].get();
        x = water->x, y = water->y;
        return Ed->btnOk;
    });
    EXPECT_NEAR(frame.Left, expected.Left, 2);
    EXPECT_NEAR(frame.Top, expected.Top, 2);
    EXPECT_NEAR(frame.Width(), expected.Width(), 2);
    EXPECT_NEAR(frame.Height(), expected.Height(), 2);
    EXPECT_NEAR(x, 20, 1);
    EXPECT_NEAR(y, 30, 1);
}

INSTANTIATE_TEST_SUITE_P(Turns, EditorWaterTurned,
                         ::testing::Values(TTurnCase{"right", 1, 0, false, false, 180, 320},
                                           TTurnCase{"rightFlipped", 1, 0, true, true, 180, 320},
                                           TTurnCase{"leftFlipped", 0, 1, true, false, 180, 320},
                                           TTurnCase{"twice", 2, 0, false, true, 320, 180}),
                         [](const ::testing::TestParamInfo<TTurnCase>& AInfo) { return AInfo.param.Name; });

// A turn while the frame shows moves the frame onto its mark's new place.
TEST_F(EditorWater, ATurnMovesTheShownFrameWithThePicture) {
    const std::string clip = WideClip();
    jobs::TConverFilter job;
    AddMark(job, 20, 30);
    plat::TRect frame;
    double left = 0, scale = 0;
    RunEditor(clip, job, 1, [&]() -> pui::TUiControl* {
        Ed->lst1->GetItem(0)->SetSelected(true);
        Ed->RotateClick(0);
        frame = Ed->waterBox->BoundsRect();
        const plat::TSize area = Ed->pnlVideo->DeviceSize();
        scale = std::min(area.cx / 180.0, area.cy / 320.0);
        left = (area.cx - 180 * scale) / 2;
        return Ed->btnOk;
    });
    EXPECT_NEAR(frame.Left, left + 20 * scale, 2);
    EXPECT_NEAR(frame.Width(), 40 * scale, 2);
}

// ---------------------------------------------------------------------------
// The text dialog

class InputText : public Editor {
protected:
    // Clicks AButton once the dialog shows, after Change has run.
    void Answer(std::function<kiv::TKivButton*(TFrmInputText*)> Change) {
        Backend().SetIdleHook([Change, done = false]() mutable {
            TFrmInputText* f = InputTextForm();
            if (done || !f->Modal() || !f->Visible()) return false;
            done = true;
            kiv::TKivButton* b = Change(f);
            b->DoClick();
            return true;
        });
    }
};

TEST_F(InputText, OkTakesThePicksAndCancelChangesNothing) {
    InstallEditorHooks();
    plat::TFont font;
    font.SetName("DejaVu Sans");
    font.SetSize(28);
    font.SetColor(plat::clBlack);
    std::string text = "old";
    TFrmInputText* seen = nullptr;
    std::string shownText, shownFont;
    int shownSize = 0;
    Answer([&](TFrmInputText* f) {
        seen = f;
        shownText = f->edittitle->Text();
        shownFont = f->cbbfonts->FontName();
        shownSize = f->cbbfontsize->FontSize();
        EXPECT_EQ(f->dfrm1->Caption(), "Input text");
        f->edittitle->SetText("Pallo");
        f->cbbfontsize->SetFontSize(20);
        f->cbb1->SetSelColor(plat::clRed);
        return f->btncreate;
    });
    ASSERT_TRUE(TextInputDialog()(font, text));
    EXPECT_EQ(shownText, "old");
    EXPECT_EQ(shownFont, "DejaVu Sans");
    EXPECT_EQ(shownSize, 28);
    EXPECT_EQ(text, "Pallo");
    EXPECT_EQ(font.Size(), 20);
    EXPECT_EQ(font.Color(), plat::clRed);
    EXPECT_EQ(font.Name(), "DejaVu Sans");

    // Reopened, it shows what the caller presets now, and Cancel keeps it all.
    font.SetSize(12);
    text = "kept";
    Answer([&](TFrmInputText* f) {
        EXPECT_EQ(f, seen); // one dialog for the process
        shownText = f->edittitle->Text();
        shownSize = f->cbbfontsize->FontSize();
        f->edittitle->SetText("dropped");
        return f->btncancel;
    });
    EXPECT_FALSE(TextInputDialog()(font, text));
    EXPECT_EQ(shownText, "kept");
    EXPECT_EQ(shownSize, 12);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(font.Size(), 12);
    JobPageHooks() = TJobPageHooks{};
}

// At 144 dpi the dialog, every control in it and their fonts are 1.5 times
// their 96-dpi size, and back at 96 dpi they are as designed again. The colour
// picker names its colour in words.
TEST_F(InputText, ScalesWithItsMonitorAndNamesColoursInWords) {
    auto make = [this](int Dpi) {
        Backend().SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, Dpi, true, "m"}});
        auto* f = new TFrmInputText(plat::Application);
        f->cbb1->SetSelColor(plat::clWindowText);
        f->Show();
        plat::ProcessMessages();
        return std::unique_ptr<TFrmInputText>(f);
    };
    const auto designed = make(96);
    const auto scaled = make(144);
    const plat::TBitmap32* pic = Backend().LastPicture(scaled->Handle());
    ASSERT_NE(pic, nullptr);
    plat::SavePngToFile(*pic, "input_text_150.png");
    EXPECT_EQ(scaled->ClientWidth(), 622);
    EXPECT_EQ(scaled->ClientHeight(), 358);
    auto same = [](const plat::TRect& A, const plat::TRect& B) {
        return std::abs(A.Left - B.Left) <= 1 && std::abs(A.Top - B.Top) <= 1 && std::abs(A.Right - B.Right) <= 1 &&
               std::abs(A.Bottom - B.Bottom) <= 1;
    };
    int compared = 0;
    for (int i = 0; i < designed->ComponentCount(); ++i) {
        auto* d = dynamic_cast<plat::TControl*>(designed->Components(i));
        if (!d || d->Name().empty()) continue;
        auto* s = dynamic_cast<plat::TControl*>(scaled->FindComponent(d->Name()));
        ASSERT_NE(s, nullptr) << d->Name();
        const plat::TRect want = kiv::DpiScaleRect(d->BoundsRect(), 1.5);
        EXPECT_TRUE(same(s->BoundsRect(), want))
            << d->Name() << ": " << s->Left() << "," << s->Top() << " " << s->Width() << "x" << s->Height();
        EXPECT_EQ(s->Font().Height(), kiv::DpiScaleValue(d->Font().Height(), 1.5)) << d->Name();
        ++compared;
    }
    EXPECT_EQ(compared, 13);
    EXPECT_EQ(scaled->cbb1->SelColorText(), "Window Text");
    EXPECT_EQ(designed->cbb1->SelColorText(), "Window Text");

    // Moved to a 96-dpi monitor, it is laid out as designed.
    plat::TRect suggested = scaled->BoundsRect();
    plat::SendMessage(scaled->Handle(), plat::WM_DPICHANGED, plat::MAKEWPARAM(96, 96),
                      reinterpret_cast<plat::LPARAM>(&suggested));
    EXPECT_EQ(scaled->ClientWidth(), 415);
    EXPECT_EQ(scaled->ClientHeight(), 239);
    EXPECT_EQ(scaled->edittitle->BoundsRect(), designed->edittitle->BoundsRect());
    EXPECT_EQ(scaled->btncancel->BoundsRect(), designed->btncancel->BoundsRect());
    EXPECT_EQ(scaled->lblFont->Font().Height(), designed->lblFont->Font().Height());
}

} // namespace
