// The application under Xvfb, driven through real input: files added through
// the (faked) open dialog or dropped on a page convert with the default target,
// the completed page lists the outputs, a merge makes one output of the summed
// duration, and the compress page converts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/compress_settings.h"
#include "app/format_picker.h"
#include "app/format_settings.h"
#include "jobs/conver_task.h"
#include "platform/desktop/opener.h"
#include "tests/support/app_driver.h"
#include "tests/support/media_writer.h"
#include "tests/support/output_summary.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/xdnd_source.h"
#include "ui/pui/messagebox.h"

// Last: GDK brings Xlib's macros.
#include "tests/support/gtk_dialog_x11.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;

class AppX11 : public test_support::TAppDriver {
protected:
    void SetUp() override {
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("app_x11").string() + "/";
        StartApp(PALLO_APP_DIR, Dir + "home");
    }
    std::vector<std::string> Clips(const std::vector<std::string>& Names) {
        std::vector<std::string> out;
        fs::create_directories(Dir + "media");
        for (const auto& n : Names) {
            out.push_back(Dir + "media/" + n);
            fs::copy_file(test_support::MediaFixture("mp4"), out.back(), fs::copy_options::overwrite_existing);
        }
        return out;
    }
    TListPage* Page(TConverPageType K) { return Main()->pages.at(K); }
    // The output files of the completed page, probed.
    std::vector<jobs::TTaskInputFile> Outputs() {
        std::vector<jobs::TTaskInputFile> out;
        for (const auto& e : fs::directory_iterator(OutDir)) {
            out.emplace_back();
            out.back().LoadFile(e.path().string());
        }
        return out;
    }
    static void ExpectMp4(const jobs::TTaskInputFile& F, double Seconds) {
        EXPECT_EQ(fs::path(F.Filename).extension(), ".MP4");
        // "h264(H.264 / AVC ...)": the short name comes first.
        const auto shortName = [](const std::string& N) { return N.substr(0, N.find('(')); };
        EXPECT_EQ(shortName(F.video_info.CodecName), "h264") << F.Filename;
        EXPECT_EQ(shortName(F.audio_info.CodecName), "aac") << F.Filename;
        EXPECT_NEAR(F.file_info.Duration / 1e6, Seconds, 0.25) << F.Filename;
    }
    void ConvertAndWait(int Completed) {
        ClickOn(Main()->btnconvert);
        ASSERT_TRUE(WaitForJobs([&] { return Page(WpCompleted)->Count() >= Completed; })) << JobRows();
    }
    void TearDown() override {
        FreeFormatPicker();
        TAppDriver::TearDown();
    }
    static TDeviceListWnd* Picker() { return Modal<TDeviceListWnd>(); }
    void ScreenShot(const std::string& AName) {
        XSync(FDisplay, False);
        test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + AName + ".png");
    }
    static pui::TUiSimpleListBoxItem* EntryNamed(TDeviceListWnd* P, const std::string& ATitle) {
        for (int i = 0; i < P->listformat->Count(); ++i)
            if (P->listformat->GetItem(i)->Caption() == ATitle) return P->listformat->GetItem(i);
        return nullptr;
    }
    // A step that opens the format picker by the main window's button.
    std::function<bool()> OpenPicker() {
        return ClickOnce([this]() -> pui::TUiControl* { return Main()->BtnFormat; },
                         [] { return Picker() != nullptr; });
    }
    // A step that makes the picker's entry ATitle the chosen one.
    std::function<bool()> ChooseEntry(const std::string& ATitle) {
        const auto entry = [ATitle]() -> pui::TUiControl* {
            TDeviceListWnd* p = Picker();
            return p ? EntryNamed(p, ATitle) : nullptr;
        };
        return ClickOnce(entry, [entry] { return entry() && Picker()->listformat->Selected() == entry(); });
    }
    // A step that makes the picker's preset ATitle the chosen one.
    std::function<bool()> ChoosePreset(const std::string& ATitle) {
        const auto preset = [ATitle]() -> pui::TUiControl* {
            TDeviceListWnd* p = Picker();
            return p ? PresetNamed(p, ATitle) : nullptr;
        };
        return ClickOnce(preset, [preset] { return preset() && Picker()->listinfo->Selected() == preset(); });
    }
    // The modal message box, shown, and its button ACaption.
    static pui::TUiMsgBox* Box() { return Modal<pui::TUiMsgBox>(); }
    static pui::TUiControl* ButtonOf(pui::TUiMsgBox* ABox, const std::string& ACaption) {
        for (pui::TUiControl* c : ABox->Bottom()->Childs())
            if (auto* b = dynamic_cast<pui::TUiButton*>(c); b && b->Caption() == ACaption) return b;
        return nullptr;
    }
    static TInfoListItem* PresetNamed(TDeviceListWnd* P, const std::string& ATitle) {
        for (int i = 0; i < P->listinfo->Count(); ++i)
            if (P->listinfo->GetItem(i)->FLabel->Caption() == ATitle) return P->listinfo->GetItem(i);
        return nullptr;
    }

    std::string Dir;
};

TEST_F(AppX11, FilesFromTheOpenDialogAndADropConvertWithTheDefaultTarget) {
    const auto clips = Clips({"dialog.mp4", "dropped.mp4"});
    test_support::TFakeDesktopDialogs::TScript answer;
    answer.Result = plat::TDialogResult::Ok;
    answer.Files = {clips[0]};
    Dialogs.Answer(answer);
    ClickOn(Main()->btnAdd);
    ASSERT_TRUE(WaitFor([&] { return Page(WpVConvert)->Count() == 1; }, 20000));
    DropOn(Page(WpVConvert), {clips[1]});
    ASSERT_TRUE(WaitFor([&] { return Page(WpVConvert)->Count() == 2; }, 20000));
    EXPECT_TRUE(Main()->btnconvert->Enabled());
    Shot("x11_two_rows");

    ClickOn(Main()->btnconvert);
    bool sawProgress = false, refusedClose = false;
    ASSERT_TRUE(WaitForJobs([&] {
        if (Main()->btnconvert->Caption() == "Cancel") {
            sawProgress = true;
            refusedClose = refusedClose || !Main()->CanClose();
        }
        return Page(WpCompleted)->Count() == 2;
    })) << JobRows();
    EXPECT_TRUE(sawProgress); // the button read Cancel while the page worked
    EXPECT_TRUE(refusedClose);
    // The runner's last event follows the last job's.
    EXPECT_TRUE(WaitFor([&] { return Main()->CanClose(); }, 10000));
    EXPECT_EQ(Main()->btnconvert->Caption(), "Convert");
    EXPECT_EQ(Page(WpVConvert)->Count(), 0);
    ClickOn(Main()->TabCompleted);
    WaitFor([&] { return Page(WpCompleted)->Visible(); }, 2000);
    Shot("x11_completed");
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 2u);
    for (const auto& o : outs)
        ExpectMp4(o, 2.0);
}

// A file manager drops files through XDND while many files load: SDL tells
// it "taken" at once, so the files must be added after the load, whether
// they fell on the page beside the wait window or on the wait window itself.
TEST_F(AppX11, FilesDroppedDuringALoadAreAddedAfterIt) {
    // As in the program: the wait window is the main form's.
    struct TMainForm {
        plat::TCustomForm* Before = plat::Application->MainForm();
        ~TMainForm() { plat::Application->SetMainForm(Before); }
    } mainForm;
    plat::Application->SetMainForm(Form);
    const auto loading = Clips({"l1.mp4", "l2.mp4", "l3.mp4"});
    const auto onPage = Clips({"p1.mp4", "p2.mp4"});
    const auto onWait = Clips({"w1.mp4"});
    test_support::TFakeDesktopDialogs::TScript answer;
    answer.Result = plat::TDialogResult::Ok;
    answer.Files = loading;
    Dialogs.Answer(answer);
    // The load holds at its second file until both drops are over.
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    Main()->OnProbingFile = [&](int Index, bool Probed) {
        std::unique_lock lk(lock);
        if (Index == 1 && !Probed) released.wait_for(lk, std::chrono::seconds(120), [&] { return release; });
    };
    TKRTMain::TLoadingCtrl* wait = nullptr;
    Main()->OnLoadingShown = [&](TKRTMain::TLoadingCtrl* C) {
        if (!wait) wait = C;
    };
    std::unique_ptr<test_support::TXdndSource> pageDrop, waitDrop;
    size_t waiting = 0;
    // A step that drags Files to the window of what On gives, at its screen
    // point that At gives, once the pointer is there.
    const auto drag = [&](std::unique_ptr<test_support::TXdndSource>& Source, std::function<pui::TUiControl*()> On,
                          std::function<plat::TPoint(pui::TUiControl*)> At, const std::vector<std::string>& Files) {
        return [&, On, At, Files, source = &Source, moved = false]() mutable {
            pui::TUiControl* c = On();
            const plat::TPoint to = At(c);
            if (!moved) {
                XTestFakeMotionEvent(FDisplay, -1, to.X, to.Y, CurrentTime);
                XFlush(FDisplay);
                moved = true;
            }
            plat::TPoint p;
            if (!plat::GetCursorPos(p) || p != to) return false;
            *source =
                std::make_unique<test_support::TXdndSource>(plat::X11WindowOf(c->Root()->GetWnd()), to.X, to.Y, Files);
            return true;
        };
    };
    TListPage* page = Page(WpVConvert);
    Script({ClickOnce([&]() -> pui::TUiControl* { return Main()->btnAdd; }, [&] { return wait != nullptr; }),
            [&] { return plat::IsWindowVisible(wait->Root()->GetWnd()) && NotReady(wait).empty(); },
            // Beside the wait window, which sits in the middle of the page.
            drag(
                pageDrop, [&] { return page; },
                [](pui::TUiControl* C) {
                    return C->ClientToScreen({40, 40});
                },
                onPage),
            [&] { return pageDrop->Done(); },
            drag(
                waitDrop, [&]() -> pui::TUiControl* { return wait; },
                [this](pui::TUiControl* C) { return ScreenCentre(C); }, onWait),
            [&] { return waitDrop->Done(); },
            [&] {
                waiting = Main()->WaitingDrops();
                std::lock_guard lk(lock);
                release = true;
                released.notify_all();
                return true;
            }});
    const size_t rows = loading.size() + onPage.size() + onWait.size();
    const bool added =
        WaitFor([&] { return ScriptDone() && page->Count() == static_cast<int>(rows) && !plat::CurrentModalWindow(); },
                60000 * test_support::kSlowdown);
    {
        std::lock_guard lk(lock);
        release = true;
        released.notify_all();
    }
    ASSERT_TRUE(added) << "script step " << ScriptStep() << ", " << page->Count() << " rows";
    for (auto* source : {pageDrop.get(), waitDrop.get()}) {
        EXPECT_EQ(source->Error(), "");
        EXPECT_TRUE(source->Accepted());
        EXPECT_TRUE(source->Finished());
    }
    EXPECT_EQ(waiting, 2u); // held while the load ran
    std::vector<std::string> names;
    for (int i = 0; i < page->Count(); ++i)
        names.push_back(page->GetItem(i)->TaskFile()->Filename);
    EXPECT_EQ(names, (std::vector<std::string>{loading[0], loading[1], loading[2], onPage[0], onPage[1], onWait[0]}));
    EXPECT_EQ(Main()->WaitingDrops(), 0u);
    Shot("x11_dropped_during_load");
}

// The hand moves on after the drag's last position, to the bottom bar,
// before the drop completes: the drop lands where its source last placed it,
// on the list, as the user saw it accepted there.
TEST_F(AppX11, ADropLandsWhereItsSourceLastPlacedItNotWhereThePointerWentNext) {
    const auto clips = Clips({"moved.mp4"});
    TListPage* page = Page(WpVConvert);
    // Once the window is where the program has it: a window manager still placing it would move the list from
    // under the hand.
    plat::TPoint on;
    std::string why;
    ASSERT_TRUE(WaitFor([&] { return (why = NotReady(page, on = page->ClientToScreen({40, 40}))).empty(); }, 10000))
        << why;
    const plat::TPoint bar = ScreenCentre(Main()->pnlBottom);
    XTestFakeMotionEvent(FDisplay, -1, on.X, on.Y, CurrentTime);
    XFlush(FDisplay);
    ASSERT_TRUE(WaitFor(
        [&] {
            plat::TPoint p;
            return plat::GetCursorPos(p) && p == on;
        },
        5000));
    test_support::TXdndSource drag(plat::X11WindowOf(Main()->GetWnd()), on.X, on.Y, clips, [bar] {
        // On a connection of its own: the test's thread runs the program's loop.
        if (Display* d = XOpenDisplay(nullptr)) {
            XTestFakeMotionEvent(d, -1, bar.X, bar.Y, CurrentTime);
            XSync(d, False);
            XCloseDisplay(d);
        }
    });
    // A refusal is a modal box, whose own loop runs timers: one answers it.
    std::string refused;
    const plat::HWND ticker =
        plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
    plat::SetTimer(ticker, 1, 30, [&](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
        pui::TUiMsgBox* b = Box();
        if (!b || !refused.empty()) return;
        refused = b->Message()->Text();
        b->Form()->SetModalResult(plat::mrOk);
    });
    const bool settled = WaitFor([&] { return drag.Done() && (page->Count() == 1 || !refused.empty()); }, 30000);
    plat::KillTimer(ticker, 1);
    plat::DestroyWindow(ticker);
    ASSERT_TRUE(settled) << page->Count() << " rows";
    EXPECT_EQ(drag.Error(), "");
    EXPECT_TRUE(drag.Accepted());
    EXPECT_EQ(refused, "") << "the drop was refused";
    EXPECT_EQ(page->Count(), 1);
    plat::TPoint now;
    EXPECT_TRUE(plat::GetCursorPos(now) && now == bar) << "the pointer stayed on the list";
}

TEST_F(AppX11, MergingThreeClipsGivesOneOutputOfTheSummedDuration) {
    ClickOn(Main()->TabMerge);
    ASSERT_TRUE(WaitFor([&] { return Page(WpMerger)->Visible(); }, 5000));
    DropOn(Page(WpMerger), Clips({"m1.mp4", "m2.mp4", "m3.mp4"}));
    ASSERT_TRUE(WaitFor([&] { return Page(WpMerger)->Count() == 3; }, 20000));
    Shot("x11_merge_rows");
    // The merge starts from its own row's button.
    auto* row = dynamic_cast<TConverListItem*>(Page(WpMerger)->GetItem(0));
    ASSERT_NE(row, nullptr);
    ClickOn(row->BtnDo);
    ASSERT_TRUE(WaitForJobs([&] { return Page(WpCompleted)->Count() == 1; })) << JobRows();
    EXPECT_EQ(Page(WpMerger)->Count(), 0);
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u);
    ExpectMp4(outs[0], 6.0);
}

TEST_F(AppX11, TheCompressPageConverts) {
    ClickOn(Main()->TabCompress);
    ASSERT_TRUE(WaitFor([&] { return Page(WpVCompress)->Visible(); }, 5000));
    DropOn(Page(WpVCompress), Clips({"c.mp4"}));
    ASSERT_TRUE(WaitFor([&] { return Page(WpVCompress)->Count() == 1; }, 20000));
    Shot("x11_compress_row");
    ASSERT_NO_FATAL_FAILURE(ConvertAndWait(1));
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_NEAR(outs[0].file_info.Duration / 1e6, 2.0, 0.25);
}

TEST_F(AppX11, AWebMPresetPickedByClicksConvertsToVp8AndVorbisAtItsSize) {
    // VP8 at 640 x 360 is slow to encode: a clip of ten frames.
    fs::create_directories(Dir + "media");
    test_support::TMediaParams params;
    params.Seconds = 0.4;
    const std::string clip = Dir + "media/w.mp4";
    ASSERT_EQ(test_support::WriteMediaFile(clip, params), "");
    DropOn(Page(WpVConvert), {clip});
    ASSERT_TRUE(WaitFor([&] { return Page(WpVConvert)->Count() == 1; }, 20000));
    bool asked = false;
    Script({OpenPicker(), ChooseEntry("WebM"), ChoosePreset("WebM 360p"),
            [&] {
                ScreenShot("x11_format_picker");
                return true;
            },
            ClickOnce([]() -> pui::TUiControl* { return Picker() ? Picker()->btnOk : nullptr; },
                      [] { return Box() || !Picker(); }),
            ClickOnce(
                [&]() -> pui::TUiControl* {
                    pui::TUiMsgBox* box = Box();
                    asked = asked || box;
                    return box ? ButtonOf(box, "Yes") : nullptr;
                },
                [&] { return asked && !Box(); })});
    ASSERT_TRUE(WaitFor([&] { return ScriptDone() && !plat::CurrentModalWindow(); }, 30000))
        << "at step " << ScriptStep();
    EXPECT_TRUE(asked); // the page had a row: "replace all" was asked
    EXPECT_EQ(Main()->edtCurCfg->Caption(), "WebM  WebM 360p");
    ASSERT_NO_FATAL_FAILURE(ConvertAndWait(1));
    const auto outs = Outputs();
    ASSERT_EQ(outs.size(), 1u);
    const test_support::TOutputSummary out = test_support::Summarize(outs[0].Filename);
    EXPECT_EQ(out.Format, "matroska,webm");
    ASSERT_NE(out.First(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_NE(out.First(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->Codec, "vp8");
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->Width, 640);
    EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO)->Height, 360);
    EXPECT_EQ(out.First(AVMEDIA_TYPE_AUDIO)->Codec, "vorbis");
}

TEST_F(AppX11, ACustomFormatMadeFromAPresetShowsOnTheCustomTabAndInCustomIni) {
    std::vector<std::string> customRows;
    // Every entry has an "HD 720p": it is MKV's once MKV is chosen.
    Script({OpenPicker(), ChooseEntry("MKV"),
            ClickOnce(
                []() -> pui::TUiControl* {
                    TInfoListItem* preset = Picker() ? PresetNamed(Picker(), "HD 720p") : nullptr;
                    return preset ? preset->FBtn : nullptr;
                },
                [] { return Modal<TFormatSettings>() != nullptr; }),
            [&] {
                ScreenShot("x11_custom_format_editor");
                return true;
            },
            // A size of the user's own typed over the preset's.
            ClickOnce(
                []() -> pui::TUiControl* {
                    return Modal<TFormatSettings>() ? Modal<TFormatSettings>()->cbbResolution->Edit() : nullptr;
                },
                [] { return Modal<TFormatSettings>()->cbbResolution->Edit()->Focused(); }),
            [&] {
                TypeKey(XK_End);
                for (size_t i = Modal<TFormatSettings>()->cbbResolution->Text().size(); i > 0; --i)
                    TypeKey(XK_BackSpace);
                for (KeySym k : {XK_6, XK_4, XK_0, XK_KP_Multiply, XK_3, XK_6, XK_0})
                    TypeKey(k);
                return true;
            },
            [] { return Modal<TFormatSettings>()->cbbResolution->Text() == "640*360"; },
            ClickOnce(
                []() -> pui::TUiControl* {
                    return Modal<TFormatSettings>() ? Modal<TFormatSettings>()->btnCreate : nullptr;
                },
                [] { return !Modal<TFormatSettings>(); }),
            [&] {
                TDeviceListWnd* p = Picker();
                if (!p || p->CurFmt != jobs::ftCustom) return false;
                for (int i = 0; i < p->listinfo->Count(); ++i)
                    customRows.push_back(p->listinfo->GetItem(i)->FLabel->Caption());
                ScreenShot("x11_format_picker_custom");
                return true;
            },
            ClickOnce([]() -> pui::TUiControl* { return Picker() ? Picker()->btnCancel : nullptr; },
                      [] { return !Picker(); })});
    ASSERT_TRUE(WaitFor([&] { return ScriptDone() && !plat::CurrentModalWindow(); }, 30000))
        << "at step " << ScriptStep();
    EXPECT_EQ(customRows, std::vector<std::string>{"Copy of MKV_HD 720p"});
    const std::string ini = app_test::ReadFile(app::Config.DataPath + "Custom.ini");
    EXPECT_NE(ini.find("[Copy of MKV_HD 720p]\nev=1\nea=1\next=.mkv\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("\nResolution=640*360\n"), std::string::npos) << ini;
}

// Half-way, not at the maximum: a result larger than its input is not kept.
TEST_F(AppX11, AClipCompressedWithTheSliderAtItsMinimumIsSmallerThanHalfWayUp) {
    ClickOn(Main()->TabCompress);
    ASSERT_TRUE(WaitFor([&] { return Page(WpVCompress)->Visible(); }, 5000));
    // A clip with a bit rate worth compressing.
    fs::create_directories(Dir + "media");
    test_support::TMediaParams params;
    params.Width = 640;
    params.Height = 360;
    params.Seconds = 2.0;
    const std::string big = Dir + "media/big.mp4";
    ASSERT_EQ(test_support::WriteMediaFile(big, params), "");
    fs::copy_file(big, Dir + "media/small.mp4");
    DropOn(Page(WpVCompress), {Dir + "media/small.mp4", big});
    ASSERT_TRUE(WaitFor([&] { return Page(WpVCompress)->Count() == 2; }, 20000));
    for (int row = 0; row < 2; ++row) {
        auto* item = dynamic_cast<TConverListItem*>(Page(WpVCompress)->GetItem(row));
        ASSERT_NE(item, nullptr);
        Script({ClickOnce([item]() -> pui::TUiControl* { return item->BtnFormat; },
                          [] { return Modal<TfrmCompressSettings>() != nullptr; }),
                // The track's left end for the first row, its middle for the second.
                ClickOnce(
                    []() -> pui::TUiControl* {
                        auto* d = Modal<TfrmCompressSettings>();
                        return d ? d->tbSize : nullptr;
                    },
                    [&] {
                        auto* d = Modal<TfrmCompressSettings>();
                        if (!d) return false;
                        const int range = d->tbSize->Max() - d->tbSize->Min();
                        const int want = row == 0 ? d->tbSize->Min() : d->tbSize->Min() + range / 2;
                        return std::abs(d->tbSize->Position() - want) <= range / 10;
                    },
                    [row](pui::TUiControl* C) {
                        return C->ClientToScreen({row == 0 ? 1 : C->Width() / 2, 7});
                    }),
                [&] {
                    if (row == 0) ScreenShot("x11_compress_dialog");
                    return true;
                },
                ClickOnce(
                    []() -> pui::TUiControl* {
                        auto* d = Modal<TfrmCompressSettings>();
                        return d ? d->btnOk : nullptr;
                    },
                    [] { return !Modal<TfrmCompressSettings>(); })});
        ASSERT_TRUE(WaitFor([&] { return ScriptDone() && !plat::CurrentModalWindow(); }, 30000))
            << "at step " << ScriptStep();
        ASSERT_GT(item->Task()->FormatOpt().BitRate, 0);
    }
    const int64_t low = Page(WpVCompress)->GetItem(0)->Task()->FormatOpt().BitRate;
    const int64_t high = Page(WpVCompress)->GetItem(1)->Task()->FormatOpt().BitRate;
    EXPECT_LT(low, high);
    const std::string lowOut = Page(WpVCompress)->GetItem(0)->Task()->OutFilename();
    const std::string highOut = Page(WpVCompress)->GetItem(1)->Task()->OutFilename();
    ASSERT_NO_FATAL_FAILURE(ConvertAndWait(2));
    EXPECT_LT(fs::file_size(lowOut), fs::file_size(highOut));
}

// Under a window manager and a compositor (`with_xvfb.sh --desktop`: the
// ctest test app_x11_tests.desktop); skipped on a bare server.
class AppDesktop : public AppX11 {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !pallo_test::DesktopRunning()) GTEST_SKIP() << "no window manager";
        AppX11::SetUp();
    }
    // GTK's own dialogs, on a desktop of the test's own: no accessibility
    // bus, no portal, settings in memory.
    void UseDesktopDialogs() {
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GTK_USE_PORTAL", "0", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        plat::SetDesktopDialogs(nullptr);
    }
    // The desktop's dialog over the main window once it has the keys (0 before).
    ::Window DialogWithKeys() const {
        for (::Window w : pallo_test::TransientsOf(FDisplay, XOf(Main())))
            if (pallo_test::FocusWithin(FDisplay, w)) return w;
        return 0;
    }
    // A step that types APath into the open dialog Dialog as a user does:
    // its location entry, the path (typed again over what the dialog lost of
    // it while it read a folder), Return once the dialog has found the file.
    // Each run of keys waits for the run before and for the dialog to have
    // the keys; done once the dialog has gone. A Return the dialog did not
    // take (it still has the keys after a while) is typed again, counted.
    std::function<bool()> TypePath(const ::Window& Dialog, std::string APath) {
        auto typing = std::make_shared<std::atomic<bool>>(false);
        const auto type = [typing](std::vector<std::string> Keys) {
            *typing = true;
            Keys.insert(Keys.begin(), "xdotool");
            if (!plat::SpawnDetached(Keys, [typing](int) { *typing = false; })) *typing = false;
        };
        return [this, &Dialog, APath = std::move(APath), type, typing, phase = 0,
                returned = std::chrono::steady_clock::now()]() mutable {
            if (*typing) return false;
            if (phase == 3) {
                if (!test_support::DialogShown(Dialog)) return true;
                if (std::chrono::steady_clock::now() - returned < std::chrono::seconds(3) * test_support::kSlowdown)
                    return false;
                ++Retyped;
                phase = 2;
            }
            if (!pallo_test::FocusWithin(FDisplay, Dialog)) return false;
            std::string text;
            if (phase == 0) {
                type({"key", "alt+Home", "ctrl+l"}); // away from "Recent", which takes no typed path
                phase = 1;
                return false;
            }
            if (!test_support::FocusedEntryText(Dialog, text)) return false;
            if (text != APath) {
                Retyped += phase > 1;
                type({"key", "ctrl+a", "type", "--delay", "20", APath});
                phase = 2;
                return false;
            }
            if (!test_support::FocusedEntryCompletes(Dialog, fs::path(APath).filename().string())) return false;
            type({"key", "Return"});
            phase = 3;
            returned = std::chrono::steady_clock::now();
            return false;
        };
    }
    void TearDown() override {
        if (Retyped) std::printf("[  dialog  ] a path or its Return typed again %d times\n", Retyped);
        AppX11::TearDown();
    }
    int Retyped = 0;
    unsigned long XOf(pui::TUiControl* C) const { return C->Root() ? plat::X11WindowOf(C->Root()->GetWnd()) : 0; }
    unsigned long XFocus() const {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(FDisplay, &focus, &revert);
        return focus;
    }
};

// A new user's first conversion, twenty times over: a file added through the
// desktop's own open dialog (its path typed as keys), then one click on
// Convert once the row shows. The dialog has the keys each time, and every
// click starts the conversion.
TEST_F(AppDesktop, OneClickOnConvertAfterTheDesktopsOpenDialogStartsTheConversion) {
    UseDesktopDialogs();
    TListPage* page = Page(WpVConvert);
    auto* converter = dynamic_cast<TConverList*>(page);
    ASSERT_NE(converter, nullptr);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        char name[16];
        std::snprintf(name, sizeof name, "a%02d.mp4", round);
        const std::string clip = Clips({name})[0];
        const int completed = Page(WpCompleted)->Count();
        const auto started = [&] {
            const jobs::TFileConverTask* job = page->Count() ? page->GetItem(0)->Task() : nullptr;
            return converter->IsWoking() || (job && job->State() != jobs::TsOpen) ||
                   Page(WpCompleted)->Count() > completed;
        };
        ::Window dialog = 0;
        Script({ClickOnce([&]() -> pui::TUiControl* { return Main()->btnAdd; },
                          [&] { return (dialog = DialogWithKeys()) != 0; }),
                TypePath(dialog, clip),
                ClickOnce(
                    [&]() -> pui::TUiControl* {
                        return page->Count() == 1 && !plat::CurrentModalWindow() ? Main()->btnconvert : nullptr;
                    },
                    started)});
        ASSERT_TRUE(WaitFor([&] { return ScriptDone(); }, 90000 * test_support::kSlowdown))
            << "at step " << ScriptStep() << ": dialog " << dialog << ", add " << NotReady(Main()->btnAdd)
            << ", convert " << NotReady(Main()->btnconvert) << ", rows " << page->Count() << "\n"
            << JobRows();
        // Stopped, and the runner's end of the job handled, before its row goes.
        converter->StopConvert();
        ASSERT_TRUE(WaitFor(
            [&] {
                const jobs::TFileConverTask* job = page->Count() ? page->GetItem(0)->Task() : nullptr;
                return !converter->IsWoking() && (!job || job->State() == jobs::TsCancel);
            },
            20000));
        page->RemoveAll(true);
    }
}

// The folder chooser of "Out path" opens above the main window, which it
// belongs to, on the screen and with the keys; Escape leaves the folder as it
// was.
TEST_F(AppDesktop, TheFolderChooserOpensAboveTheMainWindow) {
    UseDesktopDialogs();
    const std::string before = Config.OutPath;
    const unsigned long mainX = XOf(Main());
    ::Window chooser = 0;
    bool above = false;
    ::Window owner = 0;
    Script({ClickOnce([&]() -> pui::TUiControl* { return Main()->FindChild<pui::TUiButton>("btnSelDir"); },
                      [&] { return (chooser = DialogWithKeys()) != 0; }),
            [&] {
                // Stacked once the window manager has placed it, and on the screen.
                if (!pallo_test::StackedAbove(FDisplay, chooser, mainX) ||
                    !pallo_test::ScreenShowsWindow(FDisplay, chooser))
                    return false;
                above = true;
                owner = pallo_test::TransientFor(FDisplay, chooser);
                ScreenShot("x11_desktop_folder_chooser");
                return plat::SpawnDetached({"xdotool", "key", "Escape"});
            }});
    ASSERT_TRUE(WaitFor([&] { return ScriptDone() && !plat::CurrentModalWindow(); }, 60000 * test_support::kSlowdown))
        << "at step " << ScriptStep();
    EXPECT_TRUE(above);
    EXPECT_EQ(owner, mainX);
    EXPECT_EQ(Config.OutPath, before);
}

// The box's modal loop holds the test: the steps run from a timer inside it.
TEST_F(AppDesktop, ABoxStaysAboveTheMainWindowThatIsClicked) {
    const unsigned long mainX = XOf(Main());
    int result = -1;
    bool transient = false, aboveAfterClick = false;
    const plat::TPoint list = ScreenCentre(Page(WpVConvert));
    Script({[&] {
                auto* box = Modal<pui::TUiMsgBox>();
                if (!box || !XOf(box) || !pallo_test::StackedAbove(FDisplay, XOf(box), mainX)) return false;
                transient = pallo_test::TransientFor(FDisplay, XOf(box)) == mainX;
                Click(list.X, list.Y); // the main window's empty list
                return true;
            },
            [&] {
                auto* box = Modal<pui::TUiMsgBox>();
                if (!box) return false;
                XSync(FDisplay, False);
                // The press reached the disabled main window and went on to the box.
                if (XFocus() != XOf(box) || !pallo_test::StackedAbove(FDisplay, XOf(box), mainX)) return false;
                aboveAfterClick = true;
                ScreenShot("x11_desktop_box_over_main");
                return true;
            },
            [&] {
                auto* box = Modal<pui::TUiMsgBox>();
                if (!box) return false;
                for (pui::TUiControl* c : box->Bottom()->Childs())
                    if (auto* b = dynamic_cast<pui::TUiButton*>(c); b && b->Caption() == "Ok") ClickOn(b);
                return true;
            }});
    plat::HWND opener =
        plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
    plat::SetTimer(opener, 1, 10, [&](plat::HWND W, plat::UINT, plat::UINT_PTR, plat::DWORD) {
        plat::KillTimer(W, 1);
        result = ShowThemedMessage(pui::mtInformation, "You have no unread message.", pui::TMsgDlgButtons{pui::mbOK},
                                   Main()->GetWnd());
    });
    EXPECT_TRUE(WaitFor([&] { return result != -1; }, 30000));
    plat::DestroyWindow(opener);
    EXPECT_TRUE(transient);
    EXPECT_TRUE(aboveAfterClick);
    EXPECT_EQ(result, plat::mrOk);
}

// The desktop's close (Alt+F4, the task bar) while six files load, of the
// wait window and of the main window: either stops the loading as Cancel
// does, without the file at hand; the rows added stay, and so does the program.
TEST_F(AppDesktop, ClosingAWindowWhileFilesLoadStopsTheLoadingAndKeepsTheRows) {
    // As in the program, where the main form's close would end the run.
    plat::TCustomForm* mainBefore = plat::Application->MainForm();
    plat::Application->SetMainForm(Form);
    struct TCase {
        const char* Name;
        std::function<unsigned long(TKRTMain::TLoadingCtrl*)> Target;
        // The rows the loading adds: the main window's close is served where
        // it arrives, the modal wait window's once its loop runs again, by
        // when the loading may have gone on.
        int MinRows, MaxRows;
    };
    const TCase cases[] = {
        {"the wait window", [this](TKRTMain::TLoadingCtrl* C) { return XOf(C); }, 2, 6},
        {"the main window", [this](TKRTMain::TLoadingCtrl*) { return XOf(Main()); }, 2, 2},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string p = std::to_string(n++);
        const auto clips = Clips({p + "a.mp4", p + "b.mp4", p + "c.mp4", p + "d.mp4", p + "e.mp4", p + "f.mp4"});
        const int rowsBefore = Page(WpVConvert)->Count();
        int closesSent = 0, calls = 0;
        bool arrived = false;
        Main()->OnLoadingFile = [&](TKRTMain::TLoadingCtrl* Ctrl, int Index) {
            ++calls;
            if (Index != 2 || closesSent) return;
            ++closesSent;
            const unsigned long target = c.Target(Ctrl);
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = target;
            e.xclient.message_type = XInternAtom(FDisplay, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(FDisplay, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(FDisplay, target, False, NoEventMask, &e);
            XFlush(FDisplay);
            // The loading goes on only once the close has reached the program.
            auto* waitWnd = dynamic_cast<pui::TUiForm*>(Ctrl->Root());
            plat::TCustomForm* wait = waitWnd ? waitWnd->Form() : nullptr;
            arrived = WaitFor(
                [&] {
                    return Ctrl->stoped.load() || plat::Application->Terminated() ||
                           (wait && wait->ModalResult() != plat::mrNone);
                },
                10000);
        };
        bool returned = false;
        plat::HWND loader = plat::CreateMessageWindow(
            [](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
        plat::SetTimer(loader, 1, 10, [&](plat::HWND W, plat::UINT, plat::UINT_PTR, plat::DWORD) {
            plat::KillTimer(W, 1);
            // The names go with the call, as a drop's do.
            Main()->LoadFilesWithProgress(std::vector<std::string>(clips));
            returned = true;
        });
        ASSERT_TRUE(WaitFor([&] { return returned; }, 60000));
        plat::DestroyWindow(loader);
        const int callsAtReturn = calls;
        EXPECT_EQ(closesSent, 1);
        EXPECT_TRUE(arrived);
        // The loader returned with its worker done: nothing of it comes later.
        WaitFor([] { return false; }, 500);
        Main()->OnLoadingFile = nullptr;
        EXPECT_EQ(calls, callsAtReturn);
        ASSERT_FALSE(plat::Application->Terminated());
        EXPECT_TRUE(plat::IsWindowVisible(Main()->GetWnd()));
        // The file at hand when the close came was the third: the two before it stay.
        const int rows = Page(WpVConvert)->Count() - rowsBefore;
        EXPECT_GE(rows, c.MinRows);
        EXPECT_LE(rows, c.MaxRows);
        EXPECT_EQ(Modal<pui::TUiMsgBox>(), nullptr);
        for (int i = 0; i < Page(WpVConvert)->Count(); ++i)
            EXPECT_EQ(Page(WpVConvert)->GetItem(i)->Task()->Inputs().size(), 1u);
    }
    ScreenShot("x11_desktop_close_while_loading");
    plat::Application->SetMainForm(mainBefore);
}

} // namespace
