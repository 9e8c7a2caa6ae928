// The effects editor in the application under Xvfb, driven through real
// input: opened from a row it previews the clip (a step changes the picture,
// a turn shows at once while paused, and in the row's size after OK), a turn
// and an effect reach the converted file, a picture watermark dragged by its
// frame and a text watermark show in the preview and in the output where
// they were put, and Play opens the media preview. Screenshots land beside
// the test binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

// Before the X11 headers of the driver, whose macros clash with their names.
#include "ui/KivUI/button.h"
#include "ui/KivUI/color_picker.h"
#include "ui/KivUI/edit.h"
#include "ui/KivUI/font_picker.h"
#include "ui/KivUI/font_size_picker.h"

#include "app/frm_editor.h"
#include "app/input_text.h"
#include "jobs/conver_task.h"
#include "media/ff_decode.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/image_file.h"
#include "tests/support/app_driver.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;

using test_support::kSlowdown;

// Pixels 0xAARRGGBB of a decoded picture.
struct TFrame {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
    uint32_t At(int X, int Y) const { return Pixels[static_cast<size_t>(Y) * Width + X]; }
};

TFrame DecodeFrame(const std::string& AFile, int N) {
    TFrame out;
    media::TFFDecoder decoder;
    EXPECT_TRUE(decoder.LoadFile(AFile)) << decoder.LastErrMsg();
    for (int i = 0; i <= N; i++)
        if (!decoder.Decode()) {
            ADD_FAILURE() << decoder.LastErrMsg();
            return out;
        }
    decoder.SetBitmapBitsPixel(32);
    plat::TBitmap bmp;
    if (!decoder.CopyToBitmap(bmp)) {
        ADD_FAILURE() << decoder.LastErrMsg();
        return out;
    }
    out.Width = bmp.Width();
    out.Height = bmp.Height();
    out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height);
    for (int y = 0; y < out.Height; ++y)
        std::memcpy(&out.Pixels[static_cast<size_t>(y) * out.Width], bmp.ScanLine(y), out.Width * 4u);
    return out;
}

int Diff(uint32_t A, uint32_t B) {
    int d = 0;
    for (int s : {0, 8, 16})
        d += std::abs(static_cast<int>((A >> s) & 0xFF) - static_cast<int>((B >> s) & 0xFF));
    return d / 3;
}

// Mean difference over R (clipped to the frames).
double MeanDiff(const TFrame& A, const TFrame& B, plat::TRect R) {
    R = plat::IntersectRect(R, {0, 0, A.Width, A.Height});
    double sum = 0;
    int n = 0;
    for (int y = R.Top; y < R.Bottom; ++y)
        for (int x = R.Left; x < R.Right; ++x, ++n)
            sum += Diff(A.At(x, y), B.At(x, y));
    return n ? sum / n : 0;
}

bool IsRed(uint32_t C) {
    return ((C >> 16) & 0xFF) > 200 && ((C >> 8) & 0xFF) < 80 && (C & 0xFF) < 80;
}

// Red pixels of P inside R and outside Not.
int RedPixels(const plat::TBitmap32& P, plat::TRect R, const plat::TRect& Not) {
    R = plat::IntersectRect(R, {0, 0, P.Width(), P.Height()});
    int n = 0;
    for (int y = R.Top; y < R.Bottom; ++y)
        for (int x = R.Left; x < R.Right; ++x)
            n += !Not.Contains(x, y) && IsRed(P.Pixel(x, y));
    return n;
}

class EditorX11 : public test_support::TAppDriver {
protected:
    void SetUp() override {
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("editor_x11").string() + "/";
        StartApp(PALLO_APP_DIR, Dir + "home");
        InstallEditorHooks();
    }
    void TearDown() override {
        JobPageHooks() = TJobPageHooks{};
        TextInputDialog() = nullptr;
        TAppDriver::TearDown();
    }

    TListPage* Page(TConverPageType K) { return Main()->pages.at(K); }
    TConverListItem* AddClip(const std::string& AName) {
        fs::create_directories(Dir + "media");
        const std::string f = Dir + "media/" + AName;
        fs::copy_file(test_support::MediaFixture("mp4"), f, fs::copy_options::overwrite_existing);
        const int before = Page(WpVConvert)->Count();
        DropOn(Page(WpVConvert), {f});
        EXPECT_TRUE(WaitFor([&] { return Page(WpVConvert)->Count() == before + 1; }, 20000));
        return dynamic_cast<TConverListItem*>(Page(WpVConvert)->GetItem(before));
    }
    // The editor shown modally now, if any.
    static TFrmEditor* OpenEditor() {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* ed = dynamic_cast<TFrmEditor*>(host->Root); ed && ed->Form()->Modal()) return ed;
        return nullptr;
    }
    // A red W x H picture to use as a mark.
    std::string RedPicture(int W, int H) const {
        const std::string file = Dir + "mark.png";
        plat::TBitmap32 bmp(W, H);
        bmp.Clear(0xFFFF2020);
        plat::SavePngToFile(bmp, file);
        return file;
    }
    // Steps that open the watermark page, add Picture through the open dialog and drag its
    // frame from its centre by (DX, DY) in two moves; Box0 gets the frame's place before.
    std::vector<std::function<bool()>> AddAndDragPicture(TFrmEditor*& Ed, const std::string& Picture, plat::TRect& Box0,
                                                         int DX, int DY) {
        auto centre = [&Box0] { return plat::TPoint{Box0.Left + Box0.Width() / 2, Box0.Top + Box0.Height() / 2}; };
        return {
            [this, &Ed] {
                ClickOn(Ed->btnWater);
                return true;
            },
            [&Ed] { return Ed->pageWarter->Visible(); },
            [this, &Ed, Picture] {
                test_support::TFakeDesktopDialogs::TScript answer;
                answer.Result = plat::TDialogResult::Ok;
                answer.Files = {Picture};
                Dialogs.Answer(answer);
                ClickOn(Ed->pageWarter->FindChild<pui::TUiButton>("btnAddPic"));
                return true;
            },
            [&Ed] { return Ed->waterBox && Ed->waterBox->Visible(); },
            [this, &Ed, &Box0, centre] {
                Box0 = Ed->waterBox->BoundsRect();
                Press(VideoPoint(Ed, centre()));
                return true;
            },
            [this, &Ed, centre, DX, DY] {
                MoveTo(VideoPoint(Ed, {centre().X + DX / 2, centre().Y + DY / 2}));
                return true;
            },
            [this, &Ed, centre, DX, DY] {
                MoveTo(VideoPoint(Ed, {centre().X + DX, centre().Y + DY}));
                return true;
            },
            [this] {
                Release();
                return true;
            },
        };
    }
    // The steps of Parts one after another.
    static std::vector<std::function<bool()>> Steps(std::initializer_list<std::vector<std::function<bool()>>> Parts) {
        std::vector<std::function<bool()>> all;
        for (const auto& part : Parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }
    // Steps run one after another on a timer while a modal loop runs: each
    // returns true when done. ClickAndRun clicks C and returns once every
    // step ran and the modal loops have ended. A step still false at the
    // time-out closes the modal windows, so the test fails instead of hanging
    // in their loops.
    bool ClickAndRun(pui::TUiControl* C, std::vector<std::function<bool()>> Steps, int TimeoutMs = 60000 * kSlowdown) {
        size_t next = 0;
        bool inStep = false; // a step that serves the loop (a screenshot) must not meet the next tick
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        plat::HWND ticker =
            plat::CreateMessageWindow([&](plat::HWND, plat::UINT Msg, plat::WPARAM, plat::LPARAM) -> plat::LRESULT {
                if (Msg != plat::WM_TIMER || next >= Steps.size()) return 0;
                // Late: the windows are closed, and no step runs on them once they are going;
                // also under a step whose click runs a modal loop.
                if (std::chrono::steady_clock::now() > deadline) {
                    if (plat::HWND modal = plat::CurrentModalWindow()) plat::PostMessage(modal, plat::WM_CLOSE);
                    return 0;
                }
                if (inStep) return 0;
                inStep = true;
                if (Steps[next]()) ++next;
                inStep = false;
                return 0;
            });
        plat::SetTimer(ticker, 1, 40);
        ClickOn(C);
        const bool ok =
            WaitFor([&] { return next == Steps.size() && plat::CurrentModalWindow() == nullptr; }, TimeoutMs + 10000);
        plat::KillTimer(ticker, 1);
        plat::DestroyWindow(ticker);
        EXPECT_EQ(next, Steps.size()) << "step " << next << " never came true";
        return ok && next == Steps.size();
    }
    void ClickKiv(plat::TControl* C) {
        const plat::TPoint p = C->ClientToScreen({C->Width() / 2, C->Height() / 2});
        Click(p.X, p.Y);
    }
    void ShotNow(const std::string& AName) {
        XSync(FDisplay, False);
        plat::ProcessMessages();
        test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + AName + ".png");
    }
    void Press(const plat::TPoint& P) {
        XTestFakeMotionEvent(FDisplay, -1, P.X, P.Y, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
        XFlush(FDisplay);
    }
    void MoveTo(const plat::TPoint& P) {
        XTestFakeMotionEvent(FDisplay, -1, P.X, P.Y, CurrentTime);
        XFlush(FDisplay);
    }
    void Release() {
        XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
        XFlush(FDisplay);
    }
    // The screen point of device pixel P of the video control.
    static plat::TPoint VideoPoint(TFrmEditor* Ed, plat::TPoint P) {
        const double f = Ed->Dfactor();
        return Ed->pnlVideo->ClientToScreen({static_cast<int>(P.X / f), static_cast<int>(P.Y / f)});
    }
    std::string ConvertRow(TConverListItem* ARow) {
        const int done = Page(WpCompleted)->Count();
        ClickOn(ARow->BtnDo);
        EXPECT_TRUE(WaitForJobs([&] { return Page(WpCompleted)->Count() > done; })) << JobRows();
        const auto& tasks = CompletedPage()->Tasks();
        return tasks.empty() ? std::string() : tasks.back()->OutFilename();
    }
    TFinishedList* CompletedPage() { return Main()->CompletedPage(); }

    std::string Dir;
};

TEST_F(EditorX11, ThePreviewStepsAndATurnWithReliefReachTheOutput) {
    TConverListItem* row = AddClip("turn.mp4");
    ASSERT_NE(row, nullptr);
    TFrmEditor* ed = nullptr;
    plat::TBitmap32 before;
    int distinct = 0;
    bool stepped = false, turnedPaused = false;
    const std::string size = row->lblrto->Caption();
    ASSERT_TRUE(ClickAndRun(row->btneffect, {
                                                [&] {
                                                    ed = OpenEditor();
                                                    return ed && ed->pnlVideo->Presents() > 2;
                                                },
                                                [&] {
                                                    plat::TBitmap32 px;
                                                    ed->pnlVideo->CopyPixels(px);
                                                    std::set<uint32_t> colours;
                                                    for (int i = 0; i < px.Width() * px.Height(); i += 7)
                                                        colours.insert(px.Bits()[i]);
                                                    distinct = static_cast<int>(colours.size());
                                                    ClickOn(ed->btnPause);
                                                    return true;
                                                },
                                                [&] { return ed->fplyr2->Paused(); },
                                                [&] {
                                                    ed->pnlVideo->CopyPixels(before);
                                                    ClickOn(ed->btnStep);
                                                    return true;
                                                },
                                                [&] {
                                                    plat::TBitmap32 now;
                                                    ed->pnlVideo->CopyPixels(now);
                                                    stepped =
                                                        now.Width() == before.Width() &&
                                                        !std::equal(now.Bits(), now.Bits() + now.Width() * now.Height(),
                                                                    before.Bits());
                                                    return stepped;
                                                },
                                                [&] {
                                                    ShotNow("x11_editor_effect");
                                                    ClickOn(ed->pageEffect->FindChild<pui::TUiButton>("btntranspose"));
                                                    return true;
                                                },
                                                [&] { return ed->FFilter->transpose() == 1; },
                                                // Still paused, the picture on screen turns at once.
                                                [&] {
                                                    plat::TBitmap* shown = nullptr;
                                                    int64_t pts = 0;
                                                    if (!ed->fplyr2->CurrentFrame(shown, pts) ||
                                                        shown->Width() != 120 || shown->Height() != 160)
                                                        return false;
                                                    turnedPaused = ed->fplyr2->Paused();
                                                    ShotNow("x11_editor_turned");
                                                    return true;
                                                },
                                                [&] {
                                                    ClickOn(ed->pageEffect->FindChild<pui::TUiCheckBox>("effect8"));
                                                    return true;
                                                },
                                                [&] { return ed->FFilter->eff() == 8; },
                                                [&] {
                                                    ClickOn(ed->btnOk);
                                                    return true;
                                                },
                                            }));
    EXPECT_GT(distinct, 20);
    EXPECT_TRUE(stepped);
    EXPECT_TRUE(turnedPaused);
    EXPECT_EQ(row->Task()->avFilter().transpose(), 1);
    // The row shows the turned size once OK hands the edits back.
    EXPECT_EQ(size, "160*120");
    EXPECT_EQ(row->lblrto->Caption(), "120*160");
    EXPECT_EQ(row->Task()->avFilter().eff(), 8);

    const std::string out = ConvertRow(row);
    jobs::TTaskInputFile probed;
    probed.LoadFile(out);
    EXPECT_EQ(probed.video_info.Width, 120);
    EXPECT_EQ(probed.video_info.Height, 160);
}

TEST_F(EditorX11, WatermarksShowInTheOutputWhereTheyWerePut) {
    const std::string picture = RedPicture(32, 24);
    TConverListItem* plain = AddClip("plain.mp4");
    TConverListItem* marked = AddClip("marked.mp4");
    ASSERT_TRUE(plain && marked);
    TFrmEditor* ed = nullptr;
    plat::TRect box0, pictureBox, textBox;
    int presents = 0;
    auto lastStep = std::chrono::steady_clock::now();
    ASSERT_TRUE(ClickAndRun(
        marked->btneffect,
        Steps({{
                   [&] {
                       ed = OpenEditor();
                       return ed && ed->pnlVideo->Presents() > 0;
                   },
               },
               AddAndDragPicture(ed, picture, box0, 60, 40),
               {
                   [&] { return !ed->waterBoxMove && ed->waterBox->Left() > box0.Left + 30; },
                   [&] {
                       // The preview shows the picture at its new place.
                       plat::TBitmap32 px;
                       ed->pnlVideo->CopyPixels(px);
                       pictureBox = ed->waterBox->BoundsRect();
                       return IsRed(px.Pixel(pictureBox.Left + pictureBox.Width() / 2,
                                             pictureBox.Top + pictureBox.Height() / 2));
                   },
                   // Its modal loop may start in the turn that takes the press: the
                   // click is a step of its own, so the next steps run in that loop.
                   ClickWhenReady(
                       [&]() -> pui::TUiControl* { return ed->pageWarter->FindChild<pui::TUiButton>("btnAddText"); }),
                   // The text dialog: typed into, a size and a colour picked, Ok.
                   [&] {
                       TFrmInputText* f = InputTextForm();
                       return f->Visible() && f->Modal();
                   },
                   [&] {
                       ClickKiv(InputTextForm()->edittitle);
                       for (const char* k : {"P", "a", "l", "l", "o"}) {
                           if (k[0] == 'P')
                               XTestFakeKeyEvent(FDisplay, XKeysymToKeycode(FDisplay, XK_Shift_L), True, 0);
                           TypeKey(XStringToKeysym(k));
                           if (k[0] == 'P')
                               XTestFakeKeyEvent(FDisplay, XKeysymToKeycode(FDisplay, XK_Shift_L), False, 0);
                       }
                       XFlush(FDisplay);
                       return true;
                   },
                   [&] { return InputTextForm()->edittitle->Text() == "Pallo"; },
                   [&] {
                       TFrmInputText* f = InputTextForm();
                       f->cbbfonts->SetFontName("DejaVu Sans");
                       f->FontPicked();
                       f->cbbfontsize->SetFontSize(16);
                       f->cbb1->SetSelColor(plat::clRed);
                       f->ColorPicked();
                       ShotNow("x11_input_text");
                       ClickKiv(f->btncreate);
                       return true;
                   },
                   [&] {
                       if (ed->FFilter->watermark().size() != 2) return false;
                       textBox = ed->waterBox->BoundsRect();
                       return true;
                   },
                   // The pictures decoded before the change come first: step until
                   // the text's red glyphs show inside its frame, away from the
                   // frame's own red band and the picture. A step presents a picture
                   // also when the clip has played to its end and paused.
                   [&] {
                       if (ed->pnlVideo->Presents() > presents) {
                           presents = ed->pnlVideo->Presents();
                           plat::TBitmap32 px;
                           ed->pnlVideo->CopyPixels(px);
                           if (RedPixels(px, textBox.Inflate(-4, -4), pictureBox.Inflate(4, 4)) > 30) return true;
                       } else if (std::chrono::steady_clock::now() - lastStep < std::chrono::milliseconds(500)) {
                           return false;
                       }
                       lastStep = std::chrono::steady_clock::now();
                       ClickOn(ed->btnStep);
                       return false;
                   },
                   [&] {
                       // Both frames' places as the user sees them.
                       ed->lst1->GetItem(0)->SetSelected(true);
                       return true;
                   },
                   [&] {
                       ShotNow("x11_editor_watermark");
                       ClickOn(ed->btnOk);
                       return true;
                   },
               }})));
    const auto& marks = marked->Task()->avFilter().watermark();
    ASSERT_EQ(marked->Task()->avFilter().watermark().size(), 2u);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_GT(marks[0]->x, 10);
    EXPECT_GT(marks[0]->y, 10);

    jobs::TFileConverTask* plainJob = plain->Task();
    jobs::TFileConverTask* markedJob = marked->Task();
    ClickOn(Main()->btnconvert);
    ASSERT_TRUE(WaitForJobs([&] { return CompletedPage()->Tasks().size() == 2; })) << JobRows();
    const TFrame a = DecodeFrame(plainJob->OutFilename(), 10);
    const TFrame b = DecodeFrame(markedJob->OutFilename(), 10);
    ASSERT_EQ(a.Width, b.Width);
    ASSERT_EQ(a.Height, b.Height);
    std::vector<plat::TRect> rects;
    for (const auto& m : marks) {
        const plat::TRect r = plat::Bounds(m->x, m->y, m->w, m->h);
        rects.push_back(r);
        EXPECT_GT(MeanDiff(a, b, r.Inflate(-2, -2)), 6.0) << r.Left << "," << r.Top;
    }
    // Outside both (with a margin for the codec's blocks) the pictures match.
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x) {
            bool near = false;
            for (const auto& r : rects)
                near = near || r.Inflate(16, 16).Contains(x, y);
            if (near) continue;
            sum += Diff(a.At(x, y), b.At(x, y));
            ++n;
        }
    ASSERT_GT(n, 1000);
    EXPECT_LT(sum / n, 4.0);
}

// On a picture turned right and flipped the preview shows the turned picture:
// a mark dragged by its frame shows inside the frame there and lands in the
// output where the frame lay over that picture.
TEST_F(EditorX11, AWatermarkOnATurnedAndFlippedPictureLandsInItsFrame) {
    const std::string picture = RedPicture(24, 16);
    TConverListItem* plain = AddClip("plain.mp4");
    TConverListItem* marked = AddClip("marked.mp4");
    ASSERT_TRUE(plain && marked);
    // The same turn and flip without a mark, for comparison.
    plain->Task()->avFilter().Settranspose(1);
    plain->Task()->avFilter().Sethflip(true);
    TFrmEditor* ed = nullptr;
    plat::TRect box0, frame;
    plat::TSize area;
    ASSERT_TRUE(ClickAndRun(
        marked->btneffect,
        Steps({{
                   [&] {
                       ed = OpenEditor();
                       return ed && ed->pnlVideo->Presents() > 0;
                   },
                   [&] {
                       ClickOn(ed->pageEffect->FindChild<pui::TUiButton>("btntranspose"));
                       return true;
                   },
                   [&] { return ed->FFilter->transpose() == 1; },
                   [&] {
                       ClickOn(ed->pageEffect->FindChild<pui::TUiButton>("btnhflip"));
                       return true;
                   },
                   [&] { return ed->FFilter->hflip(); },
               },
               AddAndDragPicture(ed, picture, box0, 40, 60),
               {
                   [&] { return !ed->waterBoxMove && ed->waterBox->Top() > box0.Top + 30; },
                   [&] {
                       // The preview shows the mark inside its frame. The editor is
                       // gone once the time ran out and its window was closed.
                       if (!(ed = OpenEditor())) return false;
                       plat::TBitmap32 px;
                       ed->pnlVideo->CopyPixels(px);
                       frame = ed->waterBox->BoundsRect();
                       area = ed->pnlVideo->DeviceSize();
                       const plat::TPoint mid{frame.Left + frame.Width() / 2, frame.Top + frame.Height() / 2};
                       return plat::TRect{0, 0, px.Width(), px.Height()}.Contains(mid.X, mid.Y) &&
                              IsRed(px.Pixel(mid.X, mid.Y));
                   },
                   [&] {
                       ShotNow("x11_editor_turned_watermark");
                       ClickOn(ed->btnOk);
                       return true;
                   },
               }})));
    ASSERT_EQ(marked->Task()->avFilter().watermark().size(), 1u);

    jobs::TFileConverTask* plainJob = plain->Task();
    jobs::TFileConverTask* markedJob = marked->Task();
    ClickOn(Main()->btnconvert);
    ASSERT_TRUE(WaitForJobs([&] { return CompletedPage()->Tasks().size() == 2; })) << JobRows();
    const TFrame a = DecodeFrame(plainJob->OutFilename(), 10);
    const TFrame b = DecodeFrame(markedJob->OutFilename(), 10);
    ASSERT_EQ(a.Width, 120); // turned
    ASSERT_EQ(a.Height, 160);
    ASSERT_EQ(b.Width, a.Width);
    ASSERT_EQ(b.Height, a.Height);
    // Where the frame lay over the picture the preview showed: the turned
    // picture fitted into the video area and centred.
    const double scale = std::min(area.cx / 120.0, area.cy / 160.0);
    const double left = (area.cx - 120 * scale) / 2, top = (area.cy - 160 * scale) / 2;
    const plat::TRect expected = plat::Bounds(static_cast<int>(std::lround((frame.Left - left) / scale)),
                                              static_cast<int>(std::lround((frame.Top - top) / scale)),
                                              static_cast<int>(std::lround(frame.Width() / scale)),
                                              static_cast<int>(std::lround(frame.Height() / scale)));
    EXPECT_GT(MeanDiff(a, b, expected.Inflate(-3, -3)), 6.0) << expected.Left << "," << expected.Top;
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x) {
            if (expected.Inflate(16, 16).Contains(x, y)) continue;
            sum += Diff(a.At(x, y), b.At(x, y));
            ++n;
        }
    ASSERT_GT(n, 1000);
    EXPECT_LT(sum / n, 4.0) << "the mark shows outside its frame";
}

TEST_F(EditorX11, PlayOpensTheMediaPreview) {
    TConverListItem* row = AddClip("play.mp4");
    ASSERT_NE(row, nullptr);
    std::string title;
    ASSERT_TRUE(ClickAndRun(row->btnplay, {
                                              [&] {
                                                  TFrmEditor* ed = OpenEditor();
                                                  if (!ed || ed->pnlVideo->Presents() == 0) return false;
                                                  title = ed->CaptionCtrl()->Caption();
                                                  EXPECT_FALSE(ed->pnlRight->Visible());
                                                  ShotNow("x11_media_preview");
                                                  ClickOn(ed->CaptionCtrl()->BtnClose());
                                                  return true;
                                              },
                                          }));
    EXPECT_EQ(title, "Media Preview");
}

} // namespace
