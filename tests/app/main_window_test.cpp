// The main window on the headless window layer: its tabs, the loading of
// files behind the wait window (dialog, drops, refusals, duplicates, Cancel),
// and the main form's start and end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/file_loader.h"
#include "app/input_text.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "engine/ff_loader.h"
#include "jobs/conver_task.h"
#include "platform/desktop/file_filter.h"
#include "platform/graphics/image_file.h"
#include "platform/rtl/files.h"
#include "platform/rtl/ini_file.h"
#include "platform/rtl/threads.h"
#include "tests/app/app_test_env.h"
#include "tests/app/app_window_fixture.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/private_group.h"
#include "tests/support/probe_fixtures.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/skin_manager.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;
using pui::TUiControl;

// A program folder as the build stages it: Languages/ and data/ beside the program.
std::string StageAppFolder(const std::string& ADir) {
    const std::string dir = ADir + "prog/";
    fs::create_directories(dir + "Languages");
    fs::copy_file(std::string(PALLO_SOURCE_DIR) + "/data/languages/English.ini", dir + "Languages/English.ini",
                  fs::copy_options::overwrite_existing);
    return dir;
}

// The names of the page's rows, top to bottom.
std::vector<std::string> RowNames(TListPage* APage) {
    std::vector<std::string> out;
    for (int i = 0; i < APage->Count(); ++i)
        out.push_back(APage->GetItem(i)->TaskFile()->Filename);
    return out;
}

class MainWindow : public app_test::TAppWindowFixture {
protected:
    void SetUp() override {
        app_test::TAppWindowFixture::SetUp();
        Dir = app_test::Folder(); // emptied on every call
        Config = TConfig{};
        Config.AppPath = StageAppFolder(Dir);
        Config.Language = "English";
        Config.OutPath = Dir + "out/";
        // There, as the settings' load makes it: a job written into no folder
        // fails at once, before a test can see it under way.
        std::filesystem::create_directories(Config.OutPath);
        jobs::CurrentFmt().Title = "Auto";
        Wnd = TUiControl::Create<TKRTMain>();
        Wnd->Init();
        Wnd->CreateWnd(nullptr, plat::poDefault);
        Wnd->Show();
        plat::ProcessMessages();
        AnswerEveryBoxWithOk();
    }
    void TearDown() override {
        Backend().SetIdleHook(nullptr);
        SetProcessEnd(nullptr);
        if (Wnd) Wnd->Free();
        app_test::TAppWindowFixture::TearDown();
    }

    TListPage* Page(TConverPageType K) { return Wnd->pages.at(K); }
    // The main form in the window's place, as the program makes it: its
    // settings in the test's folder, the process's end kept in Ended.
    TFrmKRTMain* NewMainForm(IMainFormServices& AServices) {
        Wnd->Free();
        Wnd = nullptr;
        Env.Set("XDG_CONFIG_HOME", Dir + "config");
        SetProcessEnd([this](int Code) { Ended.push_back(Code); });
        return new TFrmKRTMain(nullptr, StageAppFolder(Dir), AServices);
    }
    // Copies of the mp4 fixture under the given names.
    std::vector<std::string> Clips(const std::vector<std::string>& Names) {
        std::vector<std::string> out;
        for (const auto& n : Names) {
            const std::string f = Dir + "media/" + n;
            fs::create_directories(fs::path(f).parent_path());
            fs::copy_file(test_support::MediaFixture("mp4"), f, fs::copy_options::overwrite_existing);
            out.push_back(f);
        }
        return out;
    }
    // Files dropped over the centre of C, on whichever window shows it.
    void DropOn(pui::TUiControl* C, const std::vector<std::string>& Files) {
        plat::TInputRecord r = plat::InputRecord(plat::TInputKind::Drop, C->Root()->GetWnd());
        r.Pos = C->ClientToScreen({C->Width() / 2, C->Height() / 2});
        r.Files = Files;
        Backend().Inject(r);
        plat::ProcessMessages();
        plat::ProcessMessages();
    }
    void Load(const std::vector<std::string>& Names) {
        Wnd->LoadFilesWithProgress(Names);
        plat::ProcessMessages(); // the posted inputs
    }

    TKRTMain* Wnd = nullptr;
    std::string Dir;
    app_test::ScopedEnv Env;
    std::vector<int> Ended;
};

TEST_F(MainWindow, TabsShowOnePageAndTheBottomBarAsTheTabWants) {
    struct TCase {
        pui::TUiButton* TKRTMain::*Tab;
        TConverPageType Page;
        bool Work, Format, Convert;
        std::string Caption;
    };
    const std::vector<TCase> cases = {
        {&TKRTMain::TabCompress, WpVCompress, true, false, true, "Compress"},
        {&TKRTMain::TabMerge, WpMerger, true, false, false, "Merging"},
        {&TKRTMain::TabCompleted, WpCompleted, false, false, false, ""},
        {&TKRTMain::TabConvert, WpVConvert, true, true, true, "Convert"},
    };
    EXPECT_TRUE(Wnd->TabConvert->Checked());
    EXPECT_TRUE(Page(WpVConvert)->Visible());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        ClickAt(Wnd->*c.Tab, Wnd->GetWnd());
        plat::ProcessMessages();
        EXPECT_EQ(Wnd->FCurPage, c.Page);
        for (auto [kind, page] : Wnd->pages)
            EXPECT_EQ(page->Visible(), kind == c.Page) << kind;
        EXPECT_EQ(Wnd->PnlWork->Visible(), c.Work);
        if (!c.Work) continue;
        EXPECT_EQ(Wnd->pnlFormat->Visible(), c.Format);
        EXPECT_EQ(Wnd->btnconvert->Visible(), c.Convert);
        if (c.Convert) {
            EXPECT_EQ(Wnd->btnconvert->Caption(), c.Caption);
        }
        EXPECT_FALSE(Wnd->btnconvert->Enabled()); // empty page
    }
    int checked = 0;
    for (auto* t : {Wnd->TabConvert, Wnd->TabMerge, Wnd->TabCompress, Wnd->TabCompleted})
        checked += t->Checked();
    EXPECT_EQ(checked, 1);
}

TEST_F(MainWindow, CaptionBarIsTallAndScalesWithTheWindow) {
    EXPECT_EQ(Wnd->CaptionCtrl()->Height(), 74);
    EXPECT_EQ(Wnd->edtfolder->Caption(), Config.OutPath);
    EXPECT_EQ(Wnd->edtCurCfg->Caption(), "Auto");
    // The caption-bar buttons sit left of the minimise button, right to left.
    EXPECT_LT(Wnd->BtnNews->Left(), Wnd->BtnSupport->Left());
    EXPECT_LT(Wnd->BtnSupport->Left(), Wnd->BtnMenu->Left());
    EXPECT_LE(Wnd->BtnMenu->Right(), Wnd->CaptionCtrl()->BtnMin()->Left());
}

// Each file that is not loaded says why, in words the user can act on; a
// picture is refused by its name alone. The rest become rows.
TEST_F(MainWindow, LoadingRefusesWhatIsNoMediaFileWithTheReasonAndAddsTheRest) {
    const std::string media = Dir + "media/";
    fs::create_directories(media + "folder.mp4");
    fs::create_symlink("/dev/null", media + "device.mp4");
    ASSERT_EQ(::mkfifo((media + "pipe.mp4").c_str(), 0600), 0);
    app_test::WriteFile(media + "x.png", "not read");
    // Subtitles alone, and a file the reader opens with no stream at all.
    app_test::WriteFile(media + "talk.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
    app_test::WriteFile(media + "tags.mp4", ";FFMETADATA1\ntitle=nothing else\n");
    // A name the system takes (4,095 bytes) but the converter does not
    // (2,047): refused now rather than when its job starts.
    std::string deep = media;
    while (deep.size() < 2100)
        deep += std::string(200, 'd') + "/";
    fs::create_directories(deep);
    const std::string longName = deep + "clip.mp4";
    fs::copy_file(test_support::MediaFixture("mp4"), longName);
    auto clips = Clips({"a.mp4", "b.mp4"});
    struct TCase {
        std::string File, Reason;
    };
    const std::vector<TCase> refused = {
        {media + "folder.mp4", "It is a folder"},
        {media + "device.mp4", "It is not a regular file"},
        {media + "pipe.mp4", "It is not a regular file"},
        {media + "gone.mp4", "It does not exist"},
        {media + "x.png", ""},
        {media + "talk.srt", "It holds no video or sound"},
        {media + "tags.mp4", "It holds no video or sound"},
        {longName, "Its name is longer than the 2047 bytes the converter takes"},
    };
    std::vector<std::string> names = {clips[0]};
    std::vector<std::string> want;
    for (const TCase& c : refused) {
        names.push_back(c.File);
        want.push_back("Failed to load file: " + c.File + (c.Reason.empty() ? "" : "\n" + c.Reason));
    }
    names.push_back(clips[1]);
    Load(names);
    EXPECT_EQ(Boxes, want);
    EXPECT_EQ(RowNames(Page(WpVConvert)), clips);
    EXPECT_TRUE(Wnd->btnconvert->Enabled());
}

TEST_F(MainWindow, FirstFilesLoadTheMediaLibrariesBeforeTheWorkerProbesThem) {
    auto clips = Clips({"a.mp4", "b.mp4"});
    // The program starts without them; making the clips loaded them here.
    engine::FFLoader().Unload(engine::EngineLibraries);
    Load(clips);
    EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes);
    EXPECT_EQ(Page(WpVConvert)->Count(), 2);
    EXPECT_TRUE(engine::FFLoader().Loaded(engine::EngineLibraries));
}

TEST_F(MainWindow, LoadingSkipsTheSameNameKeepsOtherCasesAndJudgesExtensions) {
    // Names that differ in letter case are two files; ".jp" lies inside
    // ".JPEG"; a name without extension is a video like any other.
    auto clips = Clips({"a.mp4", "A.MP4", "clip.jp", "clip"});
    Load({clips[0], clips[1]});
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Page(WpVConvert)->Count(), 2);
    Load({clips[0], clips[1], clips[2], clips[3]});
    EXPECT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Page(WpVConvert)->Count(), 3);
    EXPECT_TRUE(Page(WpVConvert)->HaveAddFile(clips[3]));
}

// Cancel while a file loads: that file is not added, nor any after it.
TEST_F(MainWindow, CancelAddsNeitherTheFileBeingLoadedNorTheRest) {
    auto clips = Clips({"1.mp4", "2.mp4", "3.mp4"});
    std::vector<std::string> hints;
    Wnd->OnLoadingFile = [&](TKRTMain::TLoadingCtrl* c, int) {
        hints.push_back(c->lblhint->Caption());
        c->btnCancel->OnClick(c->btnCancel);
    };
    Load(clips);
    EXPECT_EQ(hints, std::vector<std::string>{"loading file 0/3"});
    EXPECT_EQ(Page(WpVConvert)->Count(), 0);
    EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes);
}

TEST_F(MainWindow, RowsKeepTheGivenOrderWhenTheFirstFileIsProbedLast) {
    auto clips = Clips({"1.mp4", "2.mp4", "3.mp4", "4.mp4"});
    std::mutex lock;
    std::condition_variable changed;
    std::set<int> probed;
    bool waited = false;
    // The first file's worker holds until the next three are probed.
    Wnd->OnProbingFile = [&](int Index, bool Probed) {
        std::unique_lock<std::mutex> lk(lock);
        if (Probed) {
            probed.insert(Index);
            changed.notify_all();
        } else if (Index == 0) {
            waited = changed.wait_for(lk, std::chrono::seconds(30), [&] { return probed.size() >= 3; });
        }
    };
    Load(clips);
    EXPECT_TRUE(waited);
    EXPECT_EQ(RowNames(Page(WpVConvert)), clips);
    EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes);
}

// A click on Convert the moment the first row shows, while the second file
// is still being probed behind the wait window, and one once the load has
// ended: Convert, and the row's own start, look ready only where a click on
// them converts.
TEST_F(MainWindow, ConvertLooksReadyOnlyWhileAClickOnItConverts) {
    auto clips = Clips({"1.mp4", "2.mp4"});
    auto* page = static_cast<TConverList*>(Page(WpVConvert));
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    // The second probe holds until the first row has been clicked at.
    Wnd->OnProbingFile = [&](int Index, bool Probed) {
        if (Index != 1 || Probed) return;
        std::unique_lock lk(lock);
        changed.wait_for(lk, std::chrono::seconds(30), [&] { return released; });
    };
    struct TLook {
        int Rows = 0;
        bool Enabled = false, RowEnabled = false, Converts = false;
    };
    const auto clickConvert = [&] {
        auto* row = page->Count() ? dynamic_cast<TConverListItem*>(page->GetItem(0)) : nullptr;
        TLook look{page->Count(), Wnd->btnconvert->Enabled(), row && row->BtnDo->Enabled()};
        ClickAt(Wnd->btnconvert, Wnd->GetWnd());
        plat::ProcessMessages();
        look.Converts = page->IsWoking();
        return look;
    };
    TLook loading;
    Wnd->OnLoadingFile = [&](TKRTMain::TLoadingCtrl*, int Index) {
        if (Index != 1) return;
        loading = clickConvert();
        {
            std::lock_guard lk(lock);
            released = true;
        }
        changed.notify_all();
    };
    Load(clips);
    EXPECT_EQ(loading.Rows, 1);
    EXPECT_FALSE(loading.Converts);
    EXPECT_FALSE(loading.Enabled) << "Convert looked ready behind the wait window";
    EXPECT_FALSE(loading.RowEnabled) << "the row's start looked ready behind the wait window";
    const TLook loaded = clickConvert();
    EXPECT_EQ(loaded.Rows, 2);
    EXPECT_TRUE(loaded.Enabled);
    EXPECT_TRUE(loaded.RowEnabled);
    EXPECT_TRUE(loaded.Converts);
    page->StopConvert();
}

// The user waits for the probes behind the modal wait window: they run at the
// UI thread's level and policy, never below the conversions beside them
// (which run two nice steps below the UI).
TEST_F(MainWindow, ProbesRunAtTheUisLevelNotBelowTheConversions) {
    auto clips = Clips({"1.mp4", "2.mp4", "3.mp4"});
    const int uiNice = plat::ThreadNice();
    const int uiPolicy = ::sched_getscheduler(0);
    std::mutex lock;
    std::vector<std::pair<int, int>> seen; // nice, policy of each probe
    Wnd->OnProbingFile = [&](int, bool Probed) {
        if (Probed) return;
        std::lock_guard lk(lock);
        seen.emplace_back(plat::ThreadNice(), ::sched_getscheduler(0));
    };
    Load(clips);
    EXPECT_EQ(RowNames(Page(WpVConvert)), clips);
    ASSERT_EQ(seen.size(), clips.size());
    for (const auto& [nice, policy] : seen) {
        EXPECT_EQ(nice, uiNice);
        EXPECT_EQ(policy, uiPolicy) << "SCHED_BATCH is " << SCHED_BATCH;
    }
}

TEST_F(MainWindow, CancelMidwayLeavesNoWorkerAndNothingArrivesAfter) {
    auto clips = Clips({"1.mp4", "2.mp4", "3.mp4", "4.mp4", "5.mp4", "6.mp4", "7.mp4", "8.mp4"});
    std::string last;
    Wnd->OnLoadingFile = [&](TKRTMain::TLoadingCtrl* c, int Index) {
        last = c->lblhint->Caption();
        if (Index == 2) c->btnCancel->OnClick(c->btnCancel);
    };
    Wnd->LoadFilesWithProgress(clips);
    // The workers had gone on ahead of file 2: they are gone with the call.
    EXPECT_EQ(TProbePool::Running(), 0);
    plat::ProcessMessages();
    EXPECT_EQ(last, "loading file 2/8");
    // Those before the file at hand.
    const std::vector<std::string> first(clips.begin(), clips.begin() + 2);
    EXPECT_EQ(RowNames(Page(WpVConvert)), first);
    plat::ProcessMessages();
    EXPECT_EQ(Page(WpVConvert)->Count(), 2);
}

// Cancel while a file's probe is about to read it through for a length the
// libraries only guessed (a long MP3 without a Xing header): the reading
// stops at once and the load ends without the file, whose length was never
// read.
TEST_F(MainWindow, CancelStopsTheReadingOfAGuessedLengthAndAddsNoGuess) {
    const std::string mp3 = Dir + "media/guessed.mp3";
    fs::create_directories(Dir + "media");
    fs::copy_file(test_support::ProbeFixture(test_support::TProbeFixture::VbrMp3SilentStart).FileName, mp3);
    std::mutex lock;
    std::condition_variable changed;
    bool canceled = false;
    // The probe starts once Cancel has been clicked.
    Wnd->OnProbingFile = [&](int, bool Probed) {
        if (Probed) return;
        std::unique_lock lk(lock);
        changed.wait_for(lk, std::chrono::seconds(30), [&] { return canceled; });
    };
    Wnd->OnLoadingFile = [&](TKRTMain::TLoadingCtrl* c, int) {
        c->btnCancel->OnClick(c->btnCancel);
        {
            std::lock_guard lk(lock);
            canceled = true;
        }
        changed.notify_all();
    };
    Load({mp3});
    EXPECT_EQ(Page(WpVConvert)->Count(), 0);
    EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes);
    EXPECT_EQ(TProbePool::Running(), 0);
}

// An animated GIF is a video the libraries read: it loads as a row, with
// its pictures' length, and converts. A GIF of one picture is a picture and
// is refused as the other pictures are.
TEST_F(MainWindow, AnAnimatedGifLoadsAsARowAndConverts) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    fs::create_directories(Dir + "media");
    const std::string animated = Dir + "media/moving.gif", still = Dir + "media/still.gif";
    ASSERT_EQ(test_support::RunEngineConversion({{"-f lavfi", "testsrc=size=64x48:rate=10:duration=1"}}, "", animated),
              "");
    ASSERT_EQ(test_support::RunEngineConversion({{"-f lavfi", "testsrc=size=64x48:rate=10:duration=1"}}, "-frames:v 1",
                                                still),
              "");
    Load({animated, still});
    EXPECT_EQ(Boxes, std::vector<std::string>{"Failed to load file: " + still});
    ASSERT_EQ(RowNames(Page(WpVConvert)), std::vector<std::string>{animated});
    const jobs::TTaskInputFile* input = Page(WpVConvert)->GetItem(0)->TaskFile();
    EXPECT_GE(input->VideoStreamIndex, 0);
    EXPECT_NEAR(static_cast<double>(input->file_info.Duration), 1e6, 0.15e6);
    // To the program's format for new jobs.
    auto* page = static_cast<TConverList*>(Page(WpVConvert));
    page->GetItem(0)->Task()->FormatOpt().Ext = ".MP4";
    fs::create_directories(Config.OutPath);
    ClickAt(Wnd->btnconvert, Wnd->GetWnd());
    plat::ProcessMessages();
    ASSERT_TRUE(page->IsWoking());
    ASSERT_TRUE(test_support::PumpUntil([&] { return !page->IsWoking(); }, 120000));
    ASSERT_EQ(page->Count(), 0) << page->GetItem(0)->Task()->ErrorStr();
    // The Completed list probes what was written first.
    ASSERT_TRUE(test_support::PumpUntil([&] { return Page(WpCompleted)->Count() > 0; }, 60000));
    const auto* done = static_cast<TFinishedList*>(Page(WpCompleted));
    ASSERT_EQ(done->Tasks().size(), 1u);
    EXPECT_EQ(done->Tasks()[0]->State(), jobs::TsFinished) << done->Tasks()[0]->ErrorStr();
    // The output, probed: the animation's pictures, as long.
    const jobs::TTaskInputFile* output = done->GetItem(0)->TaskFile();
    EXPECT_EQ(fs::path(output->Filename).extension(), ".MP4");
    EXPECT_GE(output->VideoStreamIndex, 0);
    EXPECT_NEAR(static_cast<double>(output->file_info.Duration), 1e6, 0.15e6);
}

TEST_F(MainWindow, EachFileThatFailsIsReportedInTurnAndTheOthersAdded) {
    auto clips = Clips({"a.mp4", "b.mp4", "c.mp4"});
    const std::string bad1 = Dir + "media/bad1.mp4", bad2 = Dir + "media/bad2.mkv", png = Dir + "media/p.png";
    app_test::WriteFile(bad1, "no media here");
    app_test::WriteFile(bad2, "nor here");
    app_test::WriteFile(png, "not read");
    // A name the system cannot look at.
    const std::string tooLong = Dir + "media/" + std::string(300, 'n') + ".mp4";
    // A name twice in one list is added once.
    Load({clips[0], bad1, png, clips[1], clips[0], bad2, tooLong, clips[2]});
    // The reader's reason, or the system's, follows the name; a refused picture has none.
    const std::string noMedia = "\nInvalid data found when processing input";
    EXPECT_EQ(Boxes, (std::vector<std::string>{"Failed to load file: " + bad1 + noMedia, "Failed to load file: " + png,
                                               "Failed to load file: " + bad2 + noMedia,
                                               "Failed to load file: " + tooLong + "\nFile name too long"}));
    EXPECT_EQ(RowNames(Page(WpVConvert)), clips);
    EXPECT_EQ(TProbePool::Running(), 0);
}

// A probe that keeps the loop idle past a headless loop's limit: the load
// still ends only with its work, every file added or told.
TEST_F(MainWindow, ALoadOutlastingTheLoopsIdleLimitEndsWithItsWork) {
    auto clips = Clips({"a.mp4", "b.mp4", "c.mp4"});
    const std::string bad = Dir + "media/bad.mp4";
    app_test::WriteFile(bad, "no media here");
    Backend().SetIdleLimitMs(20);
    Wnd->OnProbingFile = [](int Index, bool Probed) {
        if (Index == 1 && !Probed) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    Load({clips[0], clips[1], bad, clips[2]});
    EXPECT_EQ(RowNames(Page(WpVConvert)), clips);
    EXPECT_EQ(Boxes.size(), 1u) << testing::PrintToString(Boxes);
}

TEST_F(MainWindow, OpenDialogAsksForManyFilesWithTheFilterAndLoadsThem) {
    test_support::TFakeDesktopDialogs dialogs;
    auto clips = Clips({"d.mp4"});
    test_support::TFakeDesktopDialogs::TScript answer;
    answer.Result = plat::TDialogResult::Ok;
    answer.Files = clips;
    dialogs.Answer(answer);
    ClickAt(Wnd->btnAdd, Wnd->GetWnd());
    plat::ProcessMessages();
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].Kind, "open");
    EXPECT_TRUE(dialogs.Calls()[0].Options.MultiSelect);
    EXPECT_EQ(dialogs.Calls()[0].Options.Filter, kOpenFilesFilter);
    EXPECT_EQ(Page(WpVConvert)->Count(), 1);
    // Cancel adds nothing.
    ClickAt(Wnd->btnAdd, Wnd->GetWnd());
    plat::ProcessMessages();
    EXPECT_EQ(Page(WpVConvert)->Count(), 1);
}

// The desktop's dialogs that the bottom bar opens belong to the main window,
// which the window manager then keeps them above.
TEST_F(MainWindow, TheBottomBarsDialogsBelongToTheMainWindow) {
    test_support::TFakeDesktopDialogs dialogs;
    ClickAt(Wnd->btnAdd, Wnd->GetWnd());
    ClickAt(Wnd->FindChild<pui::TUiButton>("btnSelDir"), Wnd->GetWnd());
    plat::ProcessMessages();
    ASSERT_EQ(dialogs.Calls().size(), 2u);
    EXPECT_EQ(dialogs.Calls()[0].Kind, "open");
    EXPECT_EQ(dialogs.Calls()[1].Kind, "folder");
    for (const auto& call : dialogs.Calls())
        EXPECT_EQ(call.Options.Parent.Owner, Wnd->GetWnd()) << call.Kind;
}

// An output folder whose name holds a line break is refused when chosen,
// with the reason: "Config.ini" keeps a value on one line, so the next start
// would read (and make) another folder. The folder shown and used stays.
TEST_F(MainWindow, AnOutputFolderWithALineBreakIsRefused) {
    test_support::TFakeDesktopDialogs dialogs;
    const std::string before = Config.OutPath;
    const auto choose = [&](const std::string& AFolder) {
        test_support::TFakeDesktopDialogs::TScript answer;
        answer.Result = plat::TDialogResult::Ok;
        answer.Files = {AFolder};
        dialogs.Answer(answer);
        Boxes.clear();
        Advance(1000); // no double click
        ClickAt(Wnd->FindChild<pui::TUiButton>("btnSelDir"), Wnd->GetWnd());
        plat::ProcessMessages();
    };
    for (const std::string name : {"two\nlines", "a\rb"}) {
        SCOPED_TRACE(name);
        const std::string folder = Dir + name;
        choose(folder);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0], "This folder cannot be the output folder: its name holds a line break, which the "
                            "settings cannot keep. Please choose another folder:\n" +
                                folder + "/");
        EXPECT_EQ(Config.OutPath, before);
        EXPECT_EQ(Wnd->edtfolder->Caption(), before);
        EXPECT_FALSE(fs::exists(folder));
    }
    choose(Dir + "  blanks and \xC3\xA9 ");
    EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes);
    EXPECT_EQ(Config.OutPath, Dir + "  blanks and \xC3\xA9 /");
    // Saved and read back as chosen.
    Config.DataPath = Dir + "data/";
    fs::create_directories(Config.DataPath);
    ASSERT_TRUE(SaveConfig(Config));
    TConfig back;
    back.DataPath = Config.DataPath;
    LoadConfig(back, {"English"});
    EXPECT_EQ(back.OutPath, Config.OutPath);
}

// The dialog's filters as the desktop's dialog applies them (glob patterns
// made case-blind): each kind the program converts shows where it belongs.
TEST(OpenFilesFilter, ListsEveryKindTheProgramConverts) {
    const std::vector<plat::TFileFilter> filters = plat::ParseFileFilter(kOpenFilesFilter);
    ASSERT_EQ(filters.size(), 4u);
    const auto shows = [&](size_t AFilter, const std::string& AName) {
        for (const std::string& p : filters[AFilter].Patterns)
            if (fnmatch(p.c_str(), AName.c_str(), 0) == 0) return true;
        return false;
    };
    const struct {
        const char* Name;
        bool Video, Audio;
    } cases[] = {
        {"clip.webm", true, false}, {"clip.ogv", true, false}, {"clip.m4v", true, false},
        {"clip.m2ts", true, false}, {"clip.MTS", true, false}, {"song.opus", false, true},
        {"clip.mp4", true, false},  {"song.mp3", false, true}, {"notes.txt", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(shows(0, c.Name), c.Video || c.Audio);
        EXPECT_EQ(shows(1, c.Name), c.Video);
        EXPECT_EQ(shows(2, c.Name), c.Audio);
        EXPECT_TRUE(shows(3, c.Name));
    }
}

// A drop on the page of a working tab is added; one on the caption bar, the
// bottom bar or the Completed list is told as not added, never dropped
// without a word (the desktop has told the file manager it was taken).
TEST_F(MainWindow, DropsOutsideTheListOfAWorkingTabAreToldAsNotAdded) {
    auto clips = Clips({"e.mp4"});
    // As the main form does: the drop goes on to the window as WM_FILES_DROPPED.
    plat::PushWindowProc(
        Wnd->GetWnd(), [](plat::HWND W, plat::UINT M, plat::WPARAM P, plat::LPARAM L, const plat::TWndProcNext& Next) {
            return M == plat::WM_DROPFILES ? plat::SendMessage(W, WM_FILES_DROPPED, P, L) : Next(M, P, L);
        });
    plat::DragAcceptFiles(Wnd->GetWnd(), true);
    StartAskedKeys();
    DropOn(Wnd->btnconvert, clips); // the bottom bar
    DropOn(Wnd->TabMerge, clips);   // the caption bar
    EXPECT_EQ(Page(WpVConvert)->Count(), 0);
    ClickAt(Wnd->TabCompleted, Wnd->GetWnd());
    DropOn(Page(WpCompleted), clips);
    EXPECT_EQ(Page(WpCompleted)->Count(), 0);
    const std::string outside = "The dropped files were not added: drop them on the list of jobs.";
    EXPECT_EQ(Boxes, (std::vector<std::string>{outside, outside,
                                               "The dropped files were not added: the Completed list shows finished "
                                               "jobs. Drop them on the Convert, Compress or Merge list."}));
    StopAskedKeys();
    ExpectEnglishIniHoldsAskedKeys({"dropoutside", "dropcompleted"});
    ClickAt(Wnd->TabCompress, Wnd->GetWnd());
    DropOn(Page(WpVCompress), clips);
    EXPECT_EQ(Page(WpVCompress)->Count(), 1);
    EXPECT_EQ(Boxes.size(), 3u);
    EXPECT_EQ(Wnd->WaitingDrops(), 0u);
}

// A GIF is looked into for a second picture, past its colour tables and
// extensions (whose bytes may look like a picture's start): only one with
// two is let through to the reader; any other file named as a picture is
// refused as one.
TEST(MainWindowText, OnlyAGifOfMoreThanOnePictureIsNoPicture) {
    const std::string screen = std::string("GIF89a") + '\x02' + '\0' + '\x02' + '\0';
    const std::string colours(6, '\x2C'); // two colours, bytes that could pass for a picture's start
    const std::string loop = std::string("\x21\xFF\x0B") + "NETSCAPE2.0" + std::string("\x03\x01\0\0\0", 5);
    const std::string comment = std::string("\x21\xFE\x03") + ",,," + '\0';
    const auto picture = [](bool AOwnColours) {
        std::string p = std::string("\x2C\0\0\0\0\x02\0\x02\0", 9) + (AOwnColours ? '\x80' : '\0');
        if (AOwnColours) p += std::string(6, '\x2C');
        return p + std::string("\x02\x02\x4C\x01\0", 5);
    };
    const std::string trailer = "\x3B";
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool Moves;
    };
    const TCase cases[] = {
        {"two pictures",
         screen + '\x80' + std::string(2, '\0') + colours + loop + picture(false) + picture(false) + trailer, true},
        {"two pictures with colours of their own",
         screen + std::string(3, '\0') + picture(true) + comment + picture(true) + trailer, true},
        {"one picture and a comment",
         screen + '\x80' + std::string(2, '\0') + colours + picture(false) + comment + trailer, false},
        {"one picture with colours of its own", screen + std::string(3, '\0') + picture(true) + trailer, false},
        {"cut short in its picture", (screen + std::string(3, '\0') + picture(false)).substr(0, 24), false},
        {"a PNG named so", "\x89PNG\r\n\x1A\n" + std::string(40, '\0'), false},
    };
    const std::string dir = app_test::Folder();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir + "picture.gif";
        app_test::WriteFile(file, c.Bytes);
        const std::optional<std::string> refusal = LoadRefusal(file);
        if (c.Moves)
            EXPECT_EQ(refusal, std::nullopt);
        else
            EXPECT_EQ(refusal, std::optional<std::string>(std::string()));
    }
}

TEST(MainWindowText, PicturesAndCounters) {
    struct TCase {
        const char* Name;
        bool Refused;
    };
    for (const TCase& c : std::vector<TCase>{{"a.png", true},
                                             {"a.Jpeg", true},
                                             {"a.jp", true},
                                             {"a.svg", true},
                                             {"a.mp4", false},
                                             {"noext", false},
                                             {"dir.png/clip", false},
                                             {"a.pn", true}})
        EXPECT_EQ(IsRefusedPicture(c.Name), c.Refused) << c.Name;
    EXPECT_EQ(FormatCounter("loading file %d/%d", 0, 3), "loading file 0/3");
    EXPECT_EQ(FormatCounter("%d von %d %s", 2, 5), "2 von 5 %s");
}

fs::perms PermsOf(const std::string& APath) {
    return fs::symlink_status(APath).permissions() & fs::perms::all;
}

// The lock is the user's alone: a second lock in the same folder is told
// apart from any failure, and the file is readable by no one else.
TEST(SingleInstance, ASecondLockIsHeldUntilTheFirstEnds) {
    const std::string dir = app_test::Folder() + "mine";
    TInstanceLockResult first = LockInstanceIn(dir, true);
    ASSERT_EQ(first.State, TInstanceLock::Acquired) << first.Reason;
    EXPECT_EQ(first.Path, dir + "/KRTMutex2022");
    EXPECT_EQ(PermsOf(dir), fs::perms::owner_all);
    EXPECT_EQ(PermsOf(first.Path), fs::perms::owner_read | fs::perms::owner_write);
    const TInstanceLockResult second = LockInstanceIn(dir, true);
    EXPECT_EQ(second.State, TInstanceLock::Held);
    EXPECT_EQ(second.Fd, -1);
    // What the program says as it leaves names the lock.
    EXPECT_NE(InstanceLockNote(second).find(first.Path), std::string::npos) << InstanceLockNote(second);
    EXPECT_EQ(InstanceLockNote(first), "");
    ::close(first.Fd);
    const TInstanceLockResult again = LockInstanceIn(dir, true);
    EXPECT_EQ(again.State, TInstanceLock::Acquired);
    ::close(again.Fd);
}

// What another user (or anyone) could have put in the way is never used: the
// program then starts without the lock, and says why.
TEST(SingleInstance, NothingSomeoneElseControlsIsLocked) {
    const bool root = ::geteuid() == 0;
    struct TCase {
        const char* Name;
        std::function<void(const std::string& Dir)> Plant;
        bool Private; // the temp folder's own folder, else a given one
        TInstanceLock Want;
        const char* Reason;
    };
    const auto foreign = [](const std::string& APath) { ASSERT_EQ(::lchown(APath.c_str(), 65534, 65534), 0); };
    const std::vector<TCase> cases = {
        {"our folder left open to all is closed again",
         [](const std::string& D) {
             fs::create_directory(D);
             fs::permissions(D, fs::perms::all);
         },
         true, TInstanceLock::Acquired, ""},
        {"a link in the folder's place",
         [](const std::string& D) {
             fs::create_directory(D + "-target");
             fs::create_directory_symlink(D + "-target", D);
         },
         true, TInstanceLock::Failed, "cannot open"},
        {"a link in the lock's place",
         [](const std::string& D) {
             fs::create_directory(D);
             fs::permissions(D, fs::perms::owner_all);
             fs::create_symlink(D + "-elsewhere", D + "/KRTMutex2022");
         },
         true, TInstanceLock::Failed, "cannot open"},
        {"a folder in the lock's place", [](const std::string& D) { fs::create_directories(D + "/KRTMutex2022"); },
         true, TInstanceLock::Failed, "cannot open"},
        {"a given folder others may write in",
         [](const std::string& D) {
             fs::create_directory(D);
             fs::permissions(D, fs::perms::all);
         },
         false, TInstanceLock::Failed, "others may write"},
        {"a given folder that is missing", [](const std::string&) {}, false, TInstanceLock::Failed, "cannot open"},
    };
    std::vector<TCase> all = cases;
    if (root) {
        // Files of another user, which only root can make here.
        all.push_back({"another user's folder",
                       [&](const std::string& D) {
                           fs::create_directory(D);
                           fs::permissions(D, fs::perms::owner_all);
                           foreign(D);
                       },
                       true, TInstanceLock::Failed, "belongs to another user"});
        all.push_back({"another user's lock in our folder",
                       [&](const std::string& D) {
                           fs::create_directory(D);
                           fs::permissions(D, fs::perms::owner_all);
                           app_test::WriteFile(D + "/KRTMutex2022", "");
                           fs::permissions(D + "/KRTMutex2022", fs::perms::all);
                           foreign(D + "/KRTMutex2022");
                       },
                       true, TInstanceLock::Failed, "not a file of this user"});
    }
    const std::string base = app_test::Folder();
    int n = 0;
    for (const TCase& c : all) {
        SCOPED_TRACE(c.Name);
        const std::string dir = base + "case" + std::to_string(n++);
        c.Plant(dir);
        const TInstanceLockResult r = LockInstanceIn(dir, c.Private);
        EXPECT_EQ(r.State, c.Want) << r.Reason;
        EXPECT_NE(r.Reason.find(c.Reason), std::string::npos) << r.Reason;
        if (r.State == TInstanceLock::Acquired) {
            EXPECT_EQ(PermsOf(dir), fs::perms::owner_all);
            ::close(r.Fd);
        } else {
            EXPECT_EQ(r.Fd, -1);
            EXPECT_NE(InstanceLockNote(r).find(r.Reason), std::string::npos);
        }
    }
}

// A given folder takes the lock when only the user may write in it, or the
// user's private group too (umask 002 desktops make folders so); a group of
// others, everyone or a shared (sticky) folder never. The folder's mode is
// never changed.
TEST(SingleInstance, AGivenFolderTakesTheLockWhenOnlyTheUserOrTheirPrivateGroupMayWrite) {
    const fs::perms groupWritable =
        fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;
    const fs::perms userAlone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    struct TCase {
        const char* Name;
        fs::perms Mode;
        std::optional<gid_t> Group; // none: as made
        TInstanceLock Want;
        const char* Reason;
    };
    std::vector<TCase> cases = {
        {"only the user may write", userAlone, std::nullopt, TInstanceLock::Acquired, ""},
        {"everyone may write", fs::perms::all, std::nullopt, TInstanceLock::Failed, "others may write in"},
        {"a shared folder of the user's (sticky)", fs::perms::owner_all | fs::perms::sticky_bit, std::nullopt,
         TInstanceLock::Failed, "others may write in"},
    };
    const std::optional<gid_t> mine = test_support::PrivatePrimaryGroup();
    if (mine) cases.push_back({"the user's private group may write", groupWritable, mine, TInstanceLock::Acquired, ""});
    if (::geteuid() == 0) // only root can give a folder of its own to another group
        cases.push_back({"another group may write", groupWritable, gid_t(65534), TInstanceLock::Failed, "(its group)"});
    const std::string base = app_test::Folder();
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dir = base + "case" + std::to_string(n++);
        fs::create_directory(dir);
        if (c.Group) {
            ASSERT_EQ(::chown(dir.c_str(), ::getuid(), *c.Group), 0);
        }
        fs::permissions(dir, c.Mode);
        const TInstanceLockResult r = LockInstanceIn(dir, false);
        EXPECT_EQ(r.State, c.Want) << r.Reason;
        EXPECT_NE(r.Reason.find(c.Reason), std::string::npos) << r.Reason;
        EXPECT_EQ(fs::status(dir).permissions(), c.Mode);
        if (r.Fd >= 0) ::close(r.Fd);
    }
    if (!mine) GTEST_SKIP() << "the user's primary group is not private: its case was left out";
}

// Starts on one settings folder meet on one lock whatever the folder's mode
// and whatever their environments say (runtime folder, temp folder, none,
// the folder reached through a link). A folder only the user (or the user's
// private group) may write in holds the lock itself; any other, one others
// may write in, a shared (sticky) one, another group's or another user's,
// has it named after the folder in the user's own folder of /tmp. Files at
// the places the environment names, held by anyone, stop nothing, and
// another such settings folder is no other's lock.
TEST(SingleInstance, StartsOnOneSettingsFolderMeetWhateverItsModeAndTheirEnvironment) {
    const bool root = ::geteuid() == 0;
    const std::string base = app_test::Folder();
    const std::string run1 = base + "run1", run2 = base + "run2", tmp1 = base + "tmp1", tmp2 = base + "tmp2";
    for (const std::string& d : {run1, run2, tmp1, tmp2}) {
        fs::create_directories(d);
        fs::permissions(d, fs::perms::owner_all);
    }
    // Someone else's file, held, where the user's lock used to be.
    const std::string old = tmp1 + "/KRTMutex2022-" + std::to_string(::getuid());
    app_test::WriteFile(old, "");
    fs::permissions(old, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    if (root) {
        ASSERT_EQ(::chown(old.c_str(), 65534, 65534), 0);
    }
    const int held = ::open(old.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const fs::perms groupWritable =
        fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;
    struct TCase {
        const char* Name;
        fs::perms Mode;
        std::optional<uid_t> Owner; // none: the user
        std::optional<gid_t> Group; // none: as made
        bool InFolder;
        const char* Reason; // why the folder takes no lock
    };
    std::vector<TCase> cases = {
        {"only the user may write", fs::perms::owner_all, std::nullopt, std::nullopt, true, ""},
        {"everyone may write (0777)", fs::perms::all, std::nullopt, std::nullopt, false, "others may write in"},
        {"a shared folder (sticky)", fs::perms::owner_all | fs::perms::sticky_bit, std::nullopt, std::nullopt, false,
         "others may write in"},
    };
    if (const std::optional<gid_t> mine = test_support::PrivatePrimaryGroup())
        cases.push_back({"the user's private group may write", groupWritable, std::nullopt, mine, true, ""});
    // Only root can give a folder to another group, or to another user.
    if (root) {
        cases.push_back(
            {"a shared group may write (0775)", groupWritable, std::nullopt, gid_t(65534), false, "(its group)"});
        cases.push_back({"another user's folder",
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec,
                         uid_t(65534), gid_t(65534), false, "belongs to another user"});
    }
    struct TEnv {
        const char* Name;
        std::optional<std::string> Runtime, Temp;
    };
    const TEnv starts[] = {
        {"a runtime and a temp folder", run1, tmp1},
        {"other runtime and temp folders", run2, tmp2},
        {"neither", std::nullopt, std::nullopt},
        {"a runtime folder others may write in", tmp1 + "/open", std::nullopt},
    };
    fs::create_directories(tmp1 + "/open");
    fs::permissions(tmp1 + "/open", fs::perms::all);
    const auto lockIn = [](const TEnv& AEnv, const std::string& AFolder) {
        app_test::ScopedEnv env;
        env.Set("XDG_RUNTIME_DIR", AEnv.Runtime).Set("TMPDIR", AEnv.Temp);
        return LockSettingsInstance(AFolder);
    };
    const auto makeFolder = [](const TCase& ACase, const std::string& APath) {
        fs::create_directory(APath);
        fs::permissions(APath, ACase.Mode);
        if (ACase.Owner || ACase.Group) {
            ASSERT_EQ(::chown(APath.c_str(), ACase.Owner.value_or(::getuid()), ACase.Group.value_or(::getgid())), 0);
        }
    };
    std::vector<std::string> made; // the locks named after a folder, removed at the end
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dir = base + "settings" + std::to_string(n++);
        makeFolder(c, dir);
        fs::create_directory_symlink(dir, dir + "-link");
        const TInstanceLockResult first = lockIn(starts[0], dir);
        ASSERT_EQ(first.State, TInstanceLock::Acquired) << first.Reason;
        EXPECT_EQ(first.InSettingsFolder, c.InFolder);
        EXPECT_NE(first.Reason.find(c.Reason), std::string::npos) << first.Reason;
        if (c.InFolder) {
            EXPECT_EQ(first.Path, dir + "/KRTMutex2022");
            EXPECT_EQ(InstanceLockNote(first), "");
        } else {
            struct stat st {};
            ASSERT_EQ(::stat(dir.c_str(), &st), 0);
            char name[64];
            std::snprintf(name, sizeof name, "KRTMutex2022-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino));
            const std::string mine = "/tmp/pallo-" + std::to_string(::getuid());
            EXPECT_EQ(first.Path, mine + "/" + name);
            EXPECT_EQ(PermsOf(mine), fs::perms::owner_all);
            made.push_back(first.Path);
            // Said on stderr, with why.
            const std::string note = InstanceLockNote(first);
            EXPECT_EQ(note.rfind("pallo: the settings folder takes no lock (", 0), 0u) << note;
            EXPECT_NE(note.find(c.Reason), std::string::npos) << note;
            EXPECT_NE(note.find(first.Path), std::string::npos) << note;
        }
        for (const TEnv& e : starts)
            for (const std::string& path : {dir, dir + "-link/"}) {
                SCOPED_TRACE(std::string(e.Name) + ", " + path);
                const TInstanceLockResult again = lockIn(e, path);
                // The folder's own lock, named as this start reached it.
                const std::string lock = c.InFolder && path != dir ? path + "KRTMutex2022" : first.Path;
                EXPECT_EQ(again.State, TInstanceLock::Held) << again.Path << ": " << again.Reason;
                EXPECT_EQ(again.Path, lock);
                EXPECT_NE(InstanceLockNote(again).find("already runs with the settings folder of this start (" + lock +
                                                       " is locked)"),
                          std::string::npos)
                    << InstanceLockNote(again);
                if (again.Fd >= 0) ::close(again.Fd);
            }
        // Another settings folder of the same kind is not held by this one's lock.
        const std::string other = dir + "-other";
        makeFolder(c, other);
        const TInstanceLockResult second = lockIn(starts[1], other);
        EXPECT_EQ(second.State, TInstanceLock::Acquired) << second.Reason;
        EXPECT_NE(second.Path, first.Path);
        if (!second.InSettingsFolder && second.State == TInstanceLock::Acquired) made.push_back(second.Path);
        ::close(first.Fd);
        if (second.Fd >= 0) ::close(second.Fd);
    }
    for (const std::string& lock : made)
        ::unlink(lock.c_str());
    ::close(held);
}

// Where the settings folder takes no lock, its lock goes to the first place
// that is the user's alone, in the order every start follows: the user's
// folder in /tmp, else the runtime folder when it is the user's and 0700,
// else the program's folder in the user's cache folder. A place someone else
// took first only moves the lock on; a second start meets the first there.
TEST(SingleInstance, ALockPlaceSomeoneElseTookPassesTheLockOn) {
    const bool root = ::geteuid() == 0;
    const auto foreign = [](const std::string& APath) { ASSERT_EQ(::lchown(APath.c_str(), 65534, 65534), 0); };
    const auto folder = [](const std::string& APath, fs::perms AMode) {
        fs::create_directories(APath);
        fs::permissions(APath, AMode);
    };
    enum TWhere { Shared, Runtime, Cache, Nowhere };
    struct TCase {
        const char* Name;
        std::function<void(const TInstanceLockPlaces&)> Plant;
        TWhere Want;
        const char* Reason; // why a place was passed by
    };
    const auto linkAtShared = [](const TInstanceLockPlaces& P) {
        fs::create_directories(P.Shared + "-target");
        fs::create_directory_symlink(P.Shared + "-target", P.Shared);
    };
    std::vector<TCase> cases = {
        {"the folder in /tmp is free", [](const TInstanceLockPlaces&) {}, Shared, ""},
        {"a link in the place of the folder in /tmp",
         [&](const TInstanceLockPlaces& P) {
             linkAtShared(P);
             folder(P.Runtime, fs::perms::owner_all);
         },
         Runtime, "cannot open"},
        {"a runtime folder others may read",
         [&](const TInstanceLockPlaces& P) {
             linkAtShared(P);
             folder(P.Runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
         },
         Cache, "is not the user's alone"},
        {"no runtime folder", linkAtShared, Cache, "no runtime folder"},
        {"no place takes it",
         [&](const TInstanceLockPlaces& P) {
             linkAtShared(P);
             fs::create_directories(P.Cache.substr(0, P.Cache.rfind('/')));
             app_test::WriteFile(P.Cache, ""); // a file in the cache folder's place
         },
         Nowhere, "cannot open"},
    };
    if (root) {
        // Another user's folder where the user's should be, which only root can make here.
        cases.push_back({"another user's folder in /tmp",
                         [&](const TInstanceLockPlaces& P) {
                             folder(P.Shared, fs::perms::owner_all);
                             foreign(P.Shared);
                             folder(P.Runtime, fs::perms::owner_all);
                         },
                         Runtime, "belongs to another user"});
        cases.push_back({"another user's runtime folder",
                         [&](const TInstanceLockPlaces& P) {
                             folder(P.Shared, fs::perms::owner_all);
                             foreign(P.Shared);
                             folder(P.Runtime, fs::perms::owner_all);
                             foreign(P.Runtime);
                         },
                         Cache, "is not the user's alone"});
    }
    const std::string base = app_test::Folder();
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string at = base + "places" + std::to_string(n++) + "/";
        const std::string settings = at + "settings";
        folder(settings, fs::perms::all); // takes no lock itself
        TInstanceLockPlaces places{at + "tmp/pallo-1000", at + "run", at + "cache/Pallo Video Converter"};
        fs::create_directories(at + "tmp");
        c.Plant(places);
        const TInstanceLockResult first = LockSettingsInstance(settings, places);
        EXPECT_FALSE(first.InSettingsFolder);
        EXPECT_NE(first.Reason.find("others may write in"), std::string::npos) << first.Reason;
        EXPECT_NE(first.Reason.find(c.Reason), std::string::npos) << first.Reason;
        if (c.Want == Nowhere) {
            EXPECT_EQ(first.State, TInstanceLock::Failed) << first.Path;
            EXPECT_EQ(first.Fd, -1);
            continue;
        }
        ASSERT_EQ(first.State, TInstanceLock::Acquired) << first.Reason;
        const std::string where = c.Want == Shared ? places.Shared : c.Want == Runtime ? places.Runtime : places.Cache;
        EXPECT_EQ(first.Path.rfind(where + "/KRTMutex2022-", 0), 0u) << first.Path;
        if (c.Want != Runtime) {
            EXPECT_EQ(PermsOf(where), fs::perms::owner_all); // made for the user alone
        }
        EXPECT_NE(InstanceLockNote(first).find(first.Path), std::string::npos) << InstanceLockNote(first);
        // The next start takes the same way and finds the lock held.
        const TInstanceLockResult second = LockSettingsInstance(settings, places);
        EXPECT_EQ(second.State, TInstanceLock::Held) << second.Reason;
        EXPECT_EQ(second.Path, first.Path);
        ::close(first.Fd);
    }
}

// The services as a recording fake.
struct TFakeServices : IMainFormServices {
    std::vector<std::string> Calls;
    void ReportInstall(TConfig&) override { Calls.push_back("report"); }
    void StartUpdateCheck(bool Show) override { Calls.push_back(Show ? "update+" : "update"); }
    void StartNewsCheck(plat::HWND) override { Calls.push_back("news"); }
    void InitSupport(plat::HWND) override { Calls.push_back("support"); }
    bool HasUnreadSupport() override { return false; }
    bool TakeNews() override { return false; }
    void NewsClick() override { Calls.push_back("newsclick"); }
    void SupportClick() override {}
    void ShowFeedbackForm() override { Calls.push_back("feedback"); }
};

// The Kiv dialogs take the main form's colours: the text dialog's caption is
// the dark caption of the program's other windows, not the library's white.
TEST_F(MainWindow, KivDialogsTakeTheMainFormsCaptionColour) {
    TFakeServices services;
    auto* form = new TFrmKRTMain(nullptr, StageAppFolder(Dir), services);
    plat::TCustomForm* before = plat::Application->MainForm();
    plat::Application->SetMainForm(form);
    auto* dialog = new TFrmInputText(form);
    dialog->Show();
    plat::ProcessMessages();
    const plat::TBitmap32* pic = Backend().LastPicture(dialog->Handle());
    ASSERT_NE(pic, nullptr);
    plat::SavePngToFile(*pic, "input_text_dialog.png");
    EXPECT_EQ(pic->Pixel(pic->Width() / 2, 4), plat::Color32(plat::TColor(0x534C4A)));
    delete dialog;
    plat::Application->SetMainForm(before);
    delete form;
}

TEST_F(MainWindow, MainFormStartsInOrderForwardsDropsAndSavesAtEveryExit) {
    TFakeServices services;
    auto* form = NewMainForm(services);
    form->FormCreate();
    EXPECT_EQ(services.Calls, (std::vector<std::string>{"report", "support", "update", "news"}));
    ASSERT_NE(form->dfrm1, nullptr);
    EXPECT_EQ(form->dfrm1->GetWnd(), form->Handle());
    EXPECT_TRUE(form->dfrm1->Hooked());
    EXPECT_EQ(jobs::CurrentFmt().Ext, ".MP4");
    bool presented = false;
    form->OnFirstPresent = [&] { presented = true; };
    form->Show();
    plat::ProcessMessages();
    EXPECT_TRUE(presented);

    // A drop reaches the page through the form's own window.
    auto clips = Clips({"f.mp4"});
    plat::TInputRecord r = plat::InputRecord(plat::TInputKind::Drop, form->Handle());
    TListPage* page = form->dfrm1->pages.at(WpVConvert);
    r.Pos = page->ClientToScreen({page->Width() / 2, page->Height() / 2});
    r.Files = clips;
    ASSERT_TRUE(plat::IsWindowVisible(form->Handle()));
    ASSERT_TRUE(plat::IsWindowEnabled(form->Handle()));
    ASSERT_TRUE(plat::GetWindowLongPtr(form->Handle(), plat::GWL_EXSTYLE) & plat::WS_EX_ACCEPTFILES);
    Backend().Inject(r);
    plat::ProcessMessages();
    plat::ProcessMessages();
    EXPECT_EQ(page->Count(), 1);

    // 144 dpi: the Kiv skins follow.
    plat::SendMessage(form->Handle(), plat::WM_DPICHANGED, (144u << 16) | 144u, 0);
    EXPECT_DOUBLE_EQ(form->KivSkinManager1->Dfactor(), 1.5);

    // Idle pages let the window close; the first run asks for feedback on closing.
    bool can = true;
    form->FormCloseQuery(can);
    EXPECT_TRUE(can);
    ASSERT_TRUE(Config.FirstTimeRun);
    form->FormClose();
    EXPECT_EQ(services.Calls.back(), "feedback");

    const std::string ini = ConfigFileName(Config.DataPath);
    fs::remove(ini);
    form->FormDestroy();
    EXPECT_EQ(Ended, std::vector<int>{0});
    EXPECT_TRUE(fs::exists(ini)) << ini;
    SetProcessEnd(nullptr);
    delete form;
}

// The desktop's close of the main window (its close button, Alt+F4 through
// the window manager) while files load stops the loading as Cancel does: the
// rows added so far stay, and so do the window and the program. A close once
// the loading has stopped ends the program as ever.
TEST_F(MainWindow, ClosingTheMainWindowWhileFilesLoadStopsTheLoadingAndKeepsTheRows) {
    TFakeServices services;
    auto* form = NewMainForm(services);
    plat::TCustomForm* before = plat::Application->MainForm();
    plat::Application->SetMainForm(form);
    form->FormCreate();
    form->Show();
    plat::ProcessMessages();
    const auto clips = Clips({"1.mp4", "2.mp4", "3.mp4", "4.mp4", "5.mp4", "6.mp4"});
    bool stopped = false;
    form->dfrm1->OnLoadingFile = [&](TKRTMain::TLoadingCtrl* c, int Index) {
        if (Index != 2) return;
        Backend().Inject(plat::InputRecord(plat::TInputKind::CloseRequest, form->Handle()));
        // Served here, so the loading sees the stop before its next file.
        for (int i = 0; i < 100 && !c->stoped && !plat::Application->Terminated(); ++i)
            plat::ProcessMessages();
        stopped = c->stoped;
    };
    form->dfrm1->LoadFilesWithProgress(clips);
    plat::ProcessMessages();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(plat::Application->Terminated());
    EXPECT_TRUE(plat::IsWindowVisible(form->Handle()));
    EXPECT_EQ(RowNames(form->dfrm1->pages.at(WpVConvert)), std::vector<std::string>(clips.begin(), clips.begin() + 2));
    EXPECT_TRUE(Boxes.empty()) << testing::PrintToString(Boxes);
    EXPECT_TRUE(Ended.empty());
    EXPECT_FALSE(form->dfrm1->IsLoading());
    bool can = true;
    form->FormCloseQuery(can);
    EXPECT_TRUE(can);
    form->FormDestroy();
    EXPECT_EQ(Ended, std::vector<int>{0});
    SetProcessEnd(nullptr);
    plat::Application->SetMainForm(before);
    delete form;
}

// Files dropped while the window is busy under a modal one (the file
// manager has been told they were taken) wait for it: those dropped during a
// load, on the page or on the wait window over it, are loaded after it in
// turn, a drop outside the list is told then; one dropped under a box is
// loaded once the box has gone.
TEST_F(MainWindow, FilesDroppedWhileTheWindowIsBusyAreTakenOnceItIsFree) {
    TFakeServices services;
    auto* form = NewMainForm(services);
    plat::TCustomForm* before = plat::Application->MainForm();
    plat::Application->SetMainForm(form); // the wait window and the boxes are the main form's
    form->FormCreate();
    form->Show();
    plat::ProcessMessages();
    TKRTMain* main = form->dfrm1;
    TListPage* page = main->pages.at(WpVConvert);
    const auto clips = Clips({"1.mp4", "2.mp4", "3.mp4", "d1.mp4", "d2.mp4", "d3.mp4", "d4.mp4"});
    const std::vector<std::string> loading(clips.begin(), clips.begin() + 3);
    TKRTMain::TLoadingCtrl* wait = nullptr;
    main->OnLoadingShown = [&](TKRTMain::TLoadingCtrl* c) { wait = c; };
    size_t waiting = 0;
    main->OnLoadingFile = [&](TKRTMain::TLoadingCtrl*, int Index) {
        if (Index != 1 || waiting) return;            // in the first load only
        DropOn(page, {clips[2], clips[3], clips[4]}); // one of them is being loaded
        DropOn(wait, {clips[5]});
        DropOn(main->btnconvert, {clips[6]});
        waiting = main->WaitingDrops();
    };
    main->LoadFilesWithProgress(loading);
    plat::ProcessMessages();
    EXPECT_EQ(waiting, 3u);
    EXPECT_EQ(RowNames(page), (std::vector<std::string>{clips[0], clips[1], clips[2], clips[3], clips[4], clips[5]}));
    EXPECT_EQ(Boxes, std::vector<std::string>{"The dropped files were not added: drop them on the list of jobs."});
    EXPECT_EQ(main->WaitingDrops(), 0u);

    // Under a box of the main window.
    Backend().SetIdleHook([&, dropped = false]() mutable {
        if (!OpenBox()) return false;
        if (!dropped) {
            DropOn(page, {clips[6]});
            waiting = main->WaitingDrops();
            dropped = true;
        }
        return AnswerOpenBoxWithOk(Boxes);
    });
    ShowThemedMessage(pui::mtInformation, "busy", pui::TMsgDlgButtons{pui::mbOK}, form->Handle());
    EXPECT_EQ(waiting, 1u);
    EXPECT_EQ(page->Count(), 6);
    plat::ProcessMessages();
    plat::ProcessMessages();
    EXPECT_EQ(page->Count(), 7);
    EXPECT_EQ(main->WaitingDrops(), 0u);

    form->FormDestroy();
    SetProcessEnd(nullptr);
    plat::Application->SetMainForm(before);
    delete form;
}

// The main form starts centred at its monitor's scale, wholly inside the work
// area; where the scaled window is larger, at the work area's corner. With
// two monitors it starts on the pointer's, placed once in screen pixels
// whatever the work area's origin (a panel on top or at the left).
TEST_F(MainWindow, MainFormStartsOnItsMonitorAtEveryScale) {
    Wnd->Free();
    Wnd = nullptr;
    app_test::ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", Dir + "config");
    using plat::Bounds;
    const plat::TMonitorInfo left{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 96, true, "left"};
    const plat::TMonitorInfo right{{1280, 0, 2560, 1024}, {1280, 32, 2560, 1024}, 96, false, "right, panel on top"};
    const plat::TMonitorInfo leftPanel{{0, 0, 1280, 1024}, {64, 0, 1280, 1024}, 96, true, "left, panel at the left"};
    const struct {
        const char* Name;
        std::vector<plat::TMonitorInfo> Monitors;
        plat::TPoint Pointer;
        plat::TRect Want;
    } cases[] = {
        {"96 dpi",
         {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "screen"}},
         {100, 100},
         Bounds(475, 219, 970, 601)},
        {"200 %",
         {{{0, 0, 2560, 1600}, {0, 0, 2560, 1560}, 192, true, "screen"}},
         {100, 100},
         Bounds(310, 178, 1940, 1202)},
        {"200 %, larger than the work area",
         {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 192, true, "screen"}},
         {100, 100},
         Bounds(0, 0, 1940, 1202)},
        {"pointer on the right monitor", {left, right}, {2000, 500}, Bounds(1435, 227, 970, 601)},
        {"pointer on the left monitor", {leftPanel, right}, {600, 500}, Bounds(187, 211, 970, 601)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Backend().SetMonitors(c.Monitors);
        plat::TInputRecord pointer = plat::InputRecord(plat::TInputKind::MouseMove, nullptr);
        pointer.Pos = c.Pointer;
        Backend().Inject(pointer);
        plat::ProcessMessages();
        TFakeServices services;
        SetProcessEnd([](int) {});
        auto* form = new TFrmKRTMain(nullptr, StageAppFolder(Dir), services);
        form->FormCreate();
        const size_t before = Backend().BoundsRequests().size();
        form->Show();
        plat::ProcessMessages();
        plat::TRect r;
        ASSERT_TRUE(plat::GetWindowRect(form->Handle(), r));
        EXPECT_EQ(r, c.Want);
        // Made where it was placed and never asked for anywhere else: a window
        // manager may keep any place asked for.
        EXPECT_EQ(Backend().Native(form->Handle())->Info.Bounds, c.Want);
        const auto& asked = Backend().BoundsRequests();
        for (size_t i = before; i < asked.size(); ++i) {
            if (asked[i].first != form->Handle()) continue;
            EXPECT_EQ(asked[i].second, c.Want) << "request " << i;
        }
        form->FormDestroy();
        SetProcessEnd(nullptr);
        delete form;
    }
}

// A settings file that cannot be read (here a FIFO, whose open would wait
// for a writer) is named in one warning over the main window once it shows,
// however often it paints; the file stays as it was after the exit.
TEST_F(MainWindow, AnUnreadableSettingsFileIsNamedOnceAfterTheWindowShows) {
    Wnd->Free();
    Wnd = nullptr;
    app_test::ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", Dir + "config");
    const std::string ini = Dir + "config/Pallo Video Converter/Config.ini";
    fs::create_directories(fs::path(ini).parent_path());
    ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    TFakeServices services;
    std::vector<int> ended;
    SetProcessEnd([&](int Code) { ended.push_back(Code); });
    auto* form = new TFrmKRTMain(nullptr, StageAppFolder(Dir), services);
    form->FormCreate();
    EXPECT_FALSE(Config.FirstTimeRun);
    EXPECT_TRUE(Boxes.empty()); // not before the window shows
    bool presented = false;
    form->OnFirstPresent = [&] {
        presented = true;
        EXPECT_TRUE(Boxes.empty());
    };
    form->Show();
    plat::ProcessMessages();
    EXPECT_TRUE(presented);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].find(ini), std::string::npos) << Boxes[0];
    form->dfrm1->RePaint();
    plat::InvalidateRect(form->Handle(), nullptr, true);
    plat::ProcessMessages();
    EXPECT_EQ(Boxes.size(), 1u);
    form->FormDestroy();
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_TRUE(fs::is_fifo(ini));
    SetProcessEnd(nullptr);
    delete form;
}

std::string gSettingsInTheWay; // where a save's rename finds a folder

// The exit save that fails is told: in a box before the program ends when
// the user closed the window, else (ended by a signal, no box to wait on)
// by the next start, once. The rename over Config.ini meets a folder put in
// its place, a failure even root meets.
TEST_F(MainWindow, AFailedExitSaveIsToldBeforeTheEndOrByTheNextStart) {
    Wnd->Free();
    Wnd = nullptr;
    app_test::ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", Dir + "config").Set("XDG_STATE_HOME", Dir + "state");
    const std::string ini = Dir + "config/Pallo Video Converter/Config.ini";
    gSettingsInTheWay = ini;
    const auto start = [&](std::vector<int>& AEnded, TFakeServices& AServices) {
        SetProcessEnd([&AEnded](int Code) { AEnded.push_back(Code); });
        auto* form = new TFrmKRTMain(nullptr, StageAppFolder(Dir), AServices);
        form->FormCreate();
        form->Show();
        plat::ProcessMessages();
        return form;
    };
    const auto blockSaves = [] {
        plat::SetBeforeReplaceHook([](const std::string& ATemp) {
            if (ATemp.find(".Config.ini.") != std::string::npos) fs::create_directories(gSettingsInTheWay);
        });
    };
    const std::string told = "The settings could not be saved:\n" + ini + "\nIs a directory";

    for (const bool userCloses : {true, false}) {
        SCOPED_TRACE(userCloses ? "closed by the user" : "ended by a signal");
        fs::remove_all(Dir + "config");
        Boxes.clear();
        TFakeServices services;
        std::vector<int> ended;
        TFrmKRTMain* form = start(ended, services);
        EXPECT_TRUE(Boxes.empty());
        blockSaves();
        if (userCloses) {
            form->FormClose();
            EXPECT_EQ(Boxes, std::vector<std::string>{told});
        }
        form->FormDestroy();
        plat::SetBeforeReplaceHook(nullptr);
        EXPECT_EQ(ended, std::vector<int>{0});
        EXPECT_EQ(Boxes.size(), userCloses ? 1u : 0u) << "told at the end of a signal, or twice";
        delete form;

        // The next start.
        fs::remove_all(ini);
        Boxes.clear();
        ended.clear();
        form = start(ended, services);
        if (userCloses)
            EXPECT_TRUE(Boxes.empty());
        else
            EXPECT_EQ(Boxes, std::vector<std::string>{"The settings of the last run could not be saved:\n" + ini +
                                                      "\nIs a directory"});
        form->FormDestroy();
        EXPECT_TRUE(fs::is_regular_file(ini));
        delete form;
    }
    SetProcessEnd(nullptr);
}

} // namespace

namespace {

// English.ini holds every key the main window, its rows and its loading window
// ask for, but the captions of the icon-only buttons, which must stay empty.
TEST_F(MainWindow, EnglishIniHoldsEveryKeyOfTheMainAndLoadingWindows) {
    StartAskedKeys();
    TKRTMain* other = TUiControl::Create<TKRTMain>();
    other->Init();
    other->UpdateConvertButton(other->CurPage());
    pui::TUiPtr<TKRTMain::TLoadingCtrl> loading(TUiControl::Create<TKRTMain::TLoadingCtrl>());
    Wnd->OnLoadingFile = [](TKRTMain::TLoadingCtrl*, int) {};
    Load(Clips({"g.mp4"}));
    app::ShowThemedMessage(pui::mtError, ReadLangText("Message", "loadfilef", "Failed to load file:"),
                           pui::TMsgDlgButtons{pui::mbOK});
    StopAskedKeys();
    other->Free();

    ExpectEnglishIniHoldsAskedKeys({"FrmMain.tabConvert.caption", "FrmMain.btnSelDir.Hint", "loading", "ButtonCancel"},
                                   {"FrmMain.BtnMenu.caption", "FrmMain.BtnSupport.caption", "FrmMain.BtnNews.caption",
                                    "FrmMain.BtnFormat.caption", "FrmMain.btnAddfile.caption",
                                    "FrmMain.btnEffect.caption", "FrmMain.btnPlay.caption",
                                    "FrmMain.btnclose.caption"});
}

} // namespace
