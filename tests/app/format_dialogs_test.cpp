// The format picker, the custom format editor and the compress dialog on the
// headless window layer, driven through their modal loops; the main window's
// format button with the "replace all" question.
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/compress_settings.h"
#include "app/config.h"
#include "app/format_picker.h"
#include "app/format_settings.h"
#include "app/main_window.h"
#include "jobs/conver_task.h"
#include "jobs/utils.h"
#include "platform/graphics/image_file.h"
#include "platform/rtl/files.h"
#include "platform/rtl/ini_file.h"
#include "platform/window/window.h"
#include "tests/app/app_test_env.h"
#include "tests/app/app_window_fixture.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/messagebox.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;
using app_test::ReadFile;
using app_test::WriteFile;
using pui::TUiControl;

const char* const kVideo = R"({
  "MP4": {"format": ".mp4", "icon": "mp4",
    "VideoEncs": {"H264": {"VideoEnc": "H264", "AudioEncs": ["AAC", "MP3"]},
                  "MPEG4": {"VideoEnc": "MPEG4", "AudioEncs": ["MP3"]},
                  "SILENT": {"VideoEnc": "H264", "AudioEncs": []}},
    "AudioEncs": {"AAC": {"SampleRates": ["44100 Hz", "48000 Hz"], "Channels": [1, 2], "Bitrates": ["128 kbps", "192 kbps"]},
                  "MP3": {"SampleRates": ["22050 Hz", "44100 Hz"], "Channels": [2], "Bitrates": ["96 kbps", "Loud"]}},
    "Resolution": {"640*360": {"FrameRates": ["25 fps", "30 fps"], "Bitrates": ["800 kbps", "1000 kbps"]},
                   "1280*720": {"FrameRates": ["30 fps", "60 fps"], "Bitrates": ["3000 kbps", "4000 kbps"]},
                   "Big": {"FrameRates": ["30 fps"], "Bitrates": ["1 kbps"]}},
    "formats": {
      "HD": {"DefResolution": "1280*720", "DefVideoEnc": "H264", "DefVideoBitrate": "4000 kbps", "DefFrameRate": "60 fps",
             "DefAudioEnc": "AAC", "DefSampleRate": "48000 Hz", "DefChannel": "2", "DefBitrate": "192 kbps",
             "VideoEncs": ["MPEG4", "H264", "SILENT"]},
      "Lost encoder": {"DefResolution": "640*360", "DefVideoEnc": "VP9", "DefVideoBitrate": "800 kbps", "DefFrameRate": "25 fps",
             "DefAudioEnc": "AAC", "DefSampleRate": "44100 Hz", "DefChannel": "1", "DefBitrate": "128 kbps",
             "VideoEncs": ["H264", "MPEG4", "SILENT", "VP9"]},
      "Odd texts": {"DefResolution": "Big", "DefVideoEnc": "MPEG4", "DefAudioEnc": "MP3", "DefBitrate": "Loud",
             "VideoEncs": ["MPEG4"]}}},
  "WebM": {"format": ".webm", "icon": "webm", "formats": {}}
})";

const char* const kAudio = R"({
  "MP3": {"format": ".mp3", "icon": "mp3", "AudioEnc": "MP3", "Channels": [1, 2], "Bitrates": ["128 kbps", "320 kbps"],
          "SampleRates": ["44100 Hz"], "formats": {"Best": {"Channel": "2", "SampleRate": "44100 Hz", "AudioBitrate": "320 kbps"}}}
})";

const char* const kDevice = R"({
  "Phone": {"format": ".mp4", "icon": "iphone",
    "VideoEncs": {"H264": {"VideoEnc": "H264", "AudioEncs": ["AAC"]}},
    "AudioEncs": {"AAC": {"SampleRates": ["44100 Hz"], "Channels": [2], "Bitrates": ["128 kbps"]}},
    "Resolution": {"1334*750": {"FrameRates": ["30 fps"], "Bitrates": ["3000 kbps"]}},
    "formats": {"Phone 8": {"DefResolution": "1334*750", "DefVideoEnc": "H264", "DefVideoBitrate": "3000 kbps",
                "DefFrameRate": "30 fps", "DefAudioEnc": "AAC", "DefSampleRate": "44100 Hz", "DefChannel": "2",
                "DefBitrate": "128 kbps", "VideoEncs": ["H264"]}}}
})";

class FormatDialogs : public app_test::TAppWindowFixture {
protected:
    void SetUp() override {
        app_test::TAppWindowFixture::SetUp();
        Dir = app_test::Folder();
        FSaved.Copy(jobs::CurrentFmt());
        Config.AppPath = Dir + "prog/";
        Config.DataPath = Dir + "user/";
        fs::create_directories(Config.DataPath);
        WriteFile(Config.AppPath + "data/video.json", kVideo);
        WriteFile(Config.AppPath + "data/audio.json", kAudio);
        WriteFile(Config.AppPath + "data/device.json", kDevice);
    }
    void TearDown() override {
        Backend().SetIdleHook(nullptr);
        FreeFormatPicker();
        if (Main) Main->Free();
        jobs::CurrentFmt().Copy(FSaved);
        JobPageHooks() = TJobPageHooks{};
        app_test::TAppWindowFixture::TearDown();
    }

    // The form of class T in its modal loop now, if any.
    template <class T> static T* Modal() {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* f = dynamic_cast<T*>(host->Root); f && f->Form()->Modal()) return f;
        return nullptr;
    }
    // Runs Steps one after another whenever a modal loop idles: a step
    // returns true once it acted.
    void Script(std::vector<std::function<bool()>> Steps) {
        // A step may open a modal window whose loop runs the next steps.
        Backend().SetIdleHook([Steps, i = size_t(0)]() mutable {
            if (i >= Steps.size()) return false;
            const size_t current = i++;
            const bool acted = Steps[current]();
            if (!acted && i == current + 1) i = current;
            return acted;
        });
    }
    void Click(pui::TUiControl* C) {
        ASSERT_NE(C, nullptr);
        ClickAt(C, C->Root()->GetWnd());
    }
    // A click handled at once: for clicks that open no modal window.
    void ClickNow(pui::TUiControl* C) {
        Click(C);
        plat::ProcessMessages();
    }
    void DoubleClick(pui::TUiControl* C) {
        ClickNow(C);
        ClickNow(C);
    }
    // A step acting on the picker once it is modal.
    std::function<bool()> OnPicker(std::function<void(TDeviceListWnd*)> Act) {
        return [Act] {
            auto* p = Modal<TDeviceListWnd>();
            if (!p) return false;
            Act(p);
            return true;
        };
    }
    std::function<bool()> OnEditor(std::function<void(TFormatSettings*)> Act) {
        return [Act] {
            auto* p = Modal<TFormatSettings>();
            if (!p) return false;
            Act(p);
            return true;
        };
    }
    std::function<bool()> OnBox(std::vector<std::string>* Texts) {
        return [Texts] {
            pui::TUiMsgBox* box = OpenBox();
            if (!box) return false;
            Texts->push_back(box->Message()->Text());
            box->Form()->SetModalResult(plat::mrOk);
            return true;
        };
    }
    static TInfoListItem* Row(TDeviceListWnd* P, int I) { return P->listinfo->GetItem(I); }
    static std::string Selected(pui::TUiSimpleListBox* L) { return L->Selected() ? L->Selected()->Caption() : ""; }

    std::string Dir;
    TKRTMain* Main = nullptr;
    jobs::TCustomFmt FSaved;
};

TEST_F(FormatDialogs, FirstUseShowsVideoWithItsFirstEntryAndPresetAndAutoGivesAnEmptyPreset) {
    jobs::TCustomFmt fmt;
    fmt.VideoFmt.Resolution = "1*1";
    bool checked = false;
    Script({OnPicker([&](TDeviceListWnd* p) {
        checked = true;
        EXPECT_EQ(p->CurFmt, jobs::ftVideo);
        EXPECT_TRUE(p->btnVideo->Checked());
        EXPECT_EQ(p->listformat->Count(), 2);
        EXPECT_EQ(Selected(p->listformat), "MP4");
        ASSERT_EQ(p->listinfo->Count(), 4);
        EXPECT_EQ(p->listinfo->Selected(), Row(p, 0));
        EXPECT_EQ(Row(p, 0)->FLabel->Caption(), "Auto");
        EXPECT_FALSE(Row(p, 0)->FBtn->Visible()); // "Auto" cannot be edited
        EXPECT_TRUE(Row(p, 1)->FBtn->Visible());
        EXPECT_EQ(Row(p, 1)->FRes->Caption(), "1280*720");
        Click(p->btnOk);
    })});
    ASSERT_TRUE(ShowFormatPicker(fmt));
    EXPECT_TRUE(checked);
    EXPECT_EQ(fmt.Title, "MP4  Auto");
    EXPECT_EQ(fmt.Ext, ".mp4");
    EXPECT_EQ(fmt.VideoFmt.Resolution, "");
    EXPECT_EQ(fmt.VideoFmt.VideoEnc, "");
    EXPECT_EQ(fmt.AudioFmt.AudioBitrate, "");

    // The tab and the lists stay for the next use; the device tab has no "Auto".
    Script({OnPicker([&](TDeviceListWnd* p) {
        EXPECT_EQ(p->CurFmt, jobs::ftVideo);
        ClickNow(p->btnDevice);
        ASSERT_EQ(p->listinfo->Count(), 1);
        EXPECT_EQ(Row(p, 0)->FLabel->Caption(), "Phone 8");
        ClickNow(p->btnAudio);
        ASSERT_EQ(p->listinfo->Count(), 2);
        EXPECT_EQ(Row(p, 1)->FRes->Caption(), "320 kbps");
        ClickNow(Row(p, 1));
        Click(p->btnOk);
    })});
    ASSERT_TRUE(ShowFormatPicker(fmt));
    EXPECT_EQ(fmt.Title, "MP3  Best");
    EXPECT_EQ(fmt.Ext, ".mp3");
    EXPECT_EQ(fmt.AudioFmt.AudioBitrate, "320 kbps");
}

TEST_F(FormatDialogs, OkWithoutARowAsksAndDoubleClickActsAsOk) {
    std::vector<std::string> boxes;
    jobs::TCustomFmt fmt;
    Script({OnPicker([&](TDeviceListWnd* p) {
                ClickNow(p->btnCustom); // no custom formats, no row
                EXPECT_FALSE(p->listformat->Visible());
                Click(p->btnOk);
            }),
            OnBox(&boxes), OnPicker([&](TDeviceListWnd* p) {
                EXPECT_TRUE(p->Form()->Modal()); // still open
                ClickNow(p->btnVideo);
                DoubleClick(Row(p, 1));
            })});
    ASSERT_TRUE(ShowFormatPicker(fmt));
    EXPECT_EQ(boxes, std::vector<std::string>{"Please select a format"});
    EXPECT_EQ(fmt.Title, "MP4  HD");
    EXPECT_EQ(fmt.VideoFmt.Title, "HD");
    EXPECT_EQ(fmt.VideoFmt.Resolution, "1280*720");
    EXPECT_EQ(fmt.VideoFmt.VideoEnc, "H264");
    EXPECT_EQ(fmt.VideoFmt.FrameRate, "60 fps");
    EXPECT_EQ(fmt.AudioFmt.SampleRate, "48000 Hz");

    Script({OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); })});
    fmt.Title = "kept";
    EXPECT_FALSE(ShowFormatPicker(fmt));
    EXPECT_EQ(fmt.Title, "kept");
}

TEST_F(FormatDialogs, APresetBecomesACustomFormatThatReachesCustomIniAndCanBeDeleted) {
    jobs::TCustomFmt fmt;
    Script({OnPicker([&](TDeviceListWnd* p) { Click(Row(p, 1)->FBtn); }), OnEditor([&](TFormatSettings* e) {
                EXPECT_EQ(e->edittitle->Text(), "Copy of MP4_HD");
                e->edittitle->SetText("Mine");
                ClickNow(e->ckEnableVideo); // video off
                Click(e->btnCreate);
            }),
            OnPicker([&](TDeviceListWnd* p) {
                EXPECT_EQ(p->CurFmt, jobs::ftCustom);
                ASSERT_EQ(p->listinfo->Count(), 1);
                EXPECT_EQ(p->listinfo->Selected(), Row(p, 0));
                EXPECT_EQ(Row(p, 0)->FLabel->Caption(), "Mine");
                Click(p->btnOk);
            })});
    ASSERT_TRUE(ShowFormatPicker(fmt));
    EXPECT_EQ(fmt.Title, "Mine");
    EXPECT_FALSE(fmt.enableVideo);
    EXPECT_EQ(fmt.AudioFmt.AudioBitrate, "192 kbps");
    const std::string ini = Config.DataPath + "Custom.ini";
    EXPECT_NE(ReadFile(ini).find("[Mine]\nev=0\n"), std::string::npos);

    // A catalogue choice after it brings video back.
    fmt.BitRate = 1000;
    Script({OnPicker([&](TDeviceListWnd* p) {
        ClickNow(p->btnVideo);
        ClickNow(Row(p, 1));
        Click(p->btnOk);
    })});
    ASSERT_TRUE(ShowFormatPicker(fmt));
    EXPECT_TRUE(fmt.enableVideo);
    EXPECT_TRUE(fmt.enableAudio);
    EXPECT_EQ(fmt.BitRate, 0);

    // Deleted on the Custom tab and cancelled: gone from the file.
    Script({OnPicker([&](TDeviceListWnd* p) {
        ClickNow(p->btnCustom);
        ASSERT_EQ(p->listinfo->Count(), 1);
        ClickNow(Row(p, 0)->FBtn);
        EXPECT_EQ(p->listinfo->Count(), 0);
        Click(p->btnCancel);
    })});
    EXPECT_FALSE(ShowFormatPicker(fmt));
    EXPECT_FALSE(fs::exists(ini));
}

TEST_F(FormatDialogs, AnUnwritableDataFolderKeepsThePickersList) {
    WriteFile(Dir + "blocker", "x");
    Config.DataPath = Dir + "blocker/";
    jobs::TCustomFmt fmt;
    std::vector<std::string> boxes;
    Script({OnBox(&boxes), OnPicker([&](TDeviceListWnd* p) { Click(Row(p, 1)->FBtn); }),
            OnEditor([&](TFormatSettings* e) { Click(e->btnCreate); }),
            OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); }), OnBox(&boxes)});
    EXPECT_FALSE(ShowFormatPicker(fmt));
    // The file named at the start as one that cannot be read, then the format made that is not kept.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].rfind("The file of your own formats cannot be read.", 0), 0u) << boxes[0];
    EXPECT_EQ(boxes[1].rfind("Your own formats could not be saved.", 0), 0u) << boxes[1];
    ASSERT_EQ(FormatPickerIfMade()->fCustomFormats.size(), 1u);
    EXPECT_EQ(FormatPickerIfMade()->fCustomFormats[0]->Title, "Copy of MP4_HD");
}

std::string gCustomInTheWay; // where a save's rename finds a folder

// A save that fails is told at once, with the file and the reason, and the
// picker keeps its list; the same failure at the next close, with nothing new
// made, is not told again. A format made after that is told again, and the
// program's end counts what could not be kept. The rename meets a folder put
// in the file's place, a failure even root meets.
TEST_F(FormatDialogs, EachFailedSaveThatLosesAFormatIsToldAndTheEndCountsThem) {
    const std::string ini = Config.DataPath + "Custom.ini";
    gCustomInTheWay = ini;
    plat::SetBeforeReplaceHook([](const std::string& ATemp) {
        if (ATemp.find(".Custom.ini.") != std::string::npos) fs::create_directories(gCustomInTheWay);
    });
    jobs::TCustomFmt fmt;
    std::vector<std::string> boxes;
    Script({OnPicker([&](TDeviceListWnd* p) { Click(Row(p, 1)->FBtn); }),
            OnEditor([&](TFormatSettings* e) { Click(e->btnCreate); }),
            OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); }), OnBox(&boxes)});
    EXPECT_FALSE(ShowFormatPicker(fmt));
    plat::SetBeforeReplaceHook(nullptr);
    const std::string notSaved = "Your own formats could not be saved. They stay in the list until the program ends; "
                                 "the file keeps what it held before:\n" +
                                 ini + "\n";
    EXPECT_EQ(boxes, std::vector<std::string>{notSaved + "Is a directory"});
    ASSERT_EQ(FormatPickerIfMade()->fCustomFormats.size(), 1u);
    EXPECT_EQ(FormatPickerIfMade()->fCustomFormats[0]->Title, "Copy of MP4_HD");

    Advance(1000); // Cancel pressed again is no double click
    Script({OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); }), OnBox(&boxes)});
    EXPECT_FALSE(ShowFormatPicker(fmt));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(FormatPickerIfMade()->fCustomFormats.size(), 1u);

    // The folder still in the file's place: the next format is lost too, and told.
    Advance(1000);
    Script({OnPicker([&](TDeviceListWnd* p) {
                ClickNow(p->btnVideo);
                Click(Row(p, 1)->FBtn);
            }),
            OnEditor([&](TFormatSettings* e) { Click(e->btnCreate); }),
            OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); }), OnBox(&boxes)});
    EXPECT_FALSE(ShowFormatPicker(fmt));
    const std::string unread = "the file cannot be read, so it is left as it is";
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], notSaved + unread);
    TDeviceListWnd* picker = FormatPickerIfMade();
    ASSERT_EQ(picker->fCustomFormats.size(), 2u);
    EXPECT_EQ(picker->UnkeptFormatsNote(),
              "2 of your own formats made or deleted in this run could not be kept:\n" + ini + "\n" + unread);
    // With the way clear, the end's last try keeps both.
    fs::remove(ini);
    EXPECT_EQ(picker->UnkeptFormatsNote(), "");
    TCustomFormatList kept;
    ASSERT_TRUE(LoadCustomFormats(ini, kept));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1]->Title, "Copy of MP4_HD (2)");
}

// What the file holds when the picker saves is kept with the picker's own
// changes, never replaced by the list read when it opened: formats another
// instance added or deleted meanwhile stay as that one left them, and
// deleting a format the other already deleted takes nothing else.
TEST_F(FormatDialogs, AFileChangedBehindThePickerKeepsBothSidesChanges) {
    const std::string ini = Config.DataPath + "Custom.ini";
    WriteFile(ini, "[Old]\nResolution=1*1\n[Shared]\nResolution=2*2\n[Gone]\nResolution=3*3\n");
    jobs::TCustomFmt fmt;
    Script({OnPicker([&](TDeviceListWnd* p) {
                // Meanwhile the other instance deletes "Gone" and adds "Theirs".
                WriteFile(ini, "[Old]\nResolution=1*1\n[Shared]\nResolution=2*2\n[Theirs]\nResolution=4*4\n");
                ClickNow(p->btnCustom);
                ASSERT_EQ(p->listinfo->Count(), 3);
                ClickNow(Row(p, 2)->FBtn); // "Gone", which the other deleted already
                ClickNow(Row(p, 0)->FBtn); // "Old"
                ClickNow(p->btnVideo);
                Click(Row(p, 1)->FBtn);
            }),
            OnEditor([&](TFormatSettings* e) {
                e->edittitle->SetText("Mine");
                Click(e->btnCreate);
            }),
            OnPicker([&](TDeviceListWnd* p) { Click(p->btnOk); })});
    ASSERT_TRUE(ShowFormatPicker(fmt));
    EXPECT_EQ(fmt.Title, "Mine");
    TCustomFormatList back;
    ASSERT_TRUE(LoadCustomFormats(ini, back));
    std::vector<std::string> titles;
    for (const auto& f : back)
        titles.push_back(f->Title + " " + f->VideoFmt.Resolution);
    EXPECT_EQ(titles, (std::vector<std::string>{"Shared 2*2", "Theirs 4*4", "Mine 1280*720"}));
    // The picker shows the file as saved, its new format still selected.
    TDeviceListWnd* p = FormatPickerIfMade();
    ASSERT_EQ(p->listinfo->Count(), 3);
    EXPECT_EQ(Row(p, 1)->FLabel->Caption(), "Theirs");
    EXPECT_EQ(p->listinfo->Selected(), Row(p, 2));
}

// Two formats never become one: a second copy of one preset is offered a
// free title, a title equal to another's but for case is refused with a box,
// and a file already holding such a pair lists both. After a restart every
// format is there with its own values.
TEST_F(FormatDialogs, TitlesEqualButForCaseSurviveARestart) {
    const std::string ini = Config.DataPath + "Custom.ini";
    WriteFile(ini, "[Copy of MP4_HD 720p]\nResolution=640*360\n[copy of mp4_hd 720p]\nResolution=1280*720\n");
    std::vector<std::string> offered, boxes;
    const auto copyHd = [&](std::function<void(TFormatSettings*)> AEdit) {
        return std::vector<std::function<bool()>>{OnPicker([&](TDeviceListWnd* p) {
                                                      ClickNow(p->btnVideo);
                                                      Click(Row(p, 1)->FBtn);
                                                  }),
                                                  OnEditor([&, AEdit](TFormatSettings* e) {
                                                      offered.push_back(e->edittitle->Text());
                                                      AEdit(e);
                                                      Click(e->btnCreate);
                                                  })};
    };
    std::vector<std::function<bool()>> steps;
    for (auto& s : copyHd([](TFormatSettings*) {}))
        steps.push_back(s);
    for (auto& s : copyHd([](TFormatSettings* e) { e->cbbResolution->SetItemindex(0); }))
        steps.push_back(s);
    for (auto& s : copyHd([](TFormatSettings* e) { e->edittitle->SetText(" COPY OF mp4_hd 720P "); }))
        steps.push_back(s);
    steps.push_back(OnBox(&boxes));
    steps.push_back([&] {
        // Once the box is gone: the editor stays open for another title.
        auto* e = Modal<TFormatSettings>();
        if (!e || OpenBox()) return false;
        e->edittitle->SetText("Mine");
        Advance(1000); // the same spot pressed again is no double click
        Click(e->btnCreate);
        return true;
    });
    steps.push_back(OnPicker([&](TDeviceListWnd* p) {
        EXPECT_EQ(p->listinfo->Count(), 5);
        Click(p->btnCancel);
    }));
    jobs::TCustomFmt fmt;
    Script(steps);
    EXPECT_FALSE(ShowFormatPicker(fmt));
    EXPECT_EQ(offered, (std::vector<std::string>{"Copy of MP4_HD", "Copy of MP4_HD (2)", "Copy of MP4_HD (3)"}));
    EXPECT_EQ(boxes, std::vector<std::string>{"One of your own formats has this title already. Please choose "
                                              "another:\nCopy of MP4_HD 720p"});

    FreeFormatPicker(); // the run ends; the next one reads the file
    TDeviceListWnd* again = FormatPicker();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : again->fCustomFormats)
        got.emplace_back(f->Title, f->VideoFmt.Resolution);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Copy of MP4_HD 720p", "640*360"},
                                                                     {"copy of mp4_hd 720p", "1280*720"},
                                                                     {"Copy of MP4_HD", "1280*720"},
                                                                     {"Copy of MP4_HD (2)", "640*360"},
                                                                     {"Mine", "1280*720"}}));
}

// A custom formats file that cannot be read or holds no format is kept as it
// is when the picker closes, even after a format was added in it. One that
// cannot be read is named to the user in a warning before the picker opens,
// once: a later use of the same picker says nothing more. Root reads a file
// without permissions; a link to /proc/self/mem gives a read error (EIO) to
// anyone; a FIFO or a link to /dev/zero is no file to read at all.
TEST_F(FormatDialogs, ACustomFileThatCannotBeReadOrHoldsNoFormatIsKept) {
    const std::string ini = Config.DataPath + "Custom.ini";
    const std::string text = "just a note\nkey=1\n";
    const auto bytesKept = [&] {
        fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
        return ReadFile(ini) == text;
    };
    const auto linkKept = [&](const char* ATarget) {
        return [&ini, ATarget] { return fs::is_symlink(ini) && fs::read_symlink(ini) == ATarget; };
    };
    const auto linkTo = [&](const char* ATarget) {
        return [&ini, ATarget] {
            fs::create_symlink(ATarget, ini);
            return true;
        };
    };
    struct TCase {
        const char* Name;
        std::function<bool()> Break; // false: this case cannot run here
        std::function<bool()> Kept;
        bool AddOne;   // a format added before the close
        bool Readable; // no warning
    };
    const TCase cases[] = {
        {"no section",
         [&] {
             WriteFile(ini, text);
             return true;
         },
         bytesKept, false, true},
        {"no permission",
         [&] {
             WriteFile(ini, text);
             fs::permissions(ini, fs::perms::none);
             return ::access(ini.c_str(), R_OK) != 0;
         },
         bytesKept, true, false},
        {"a read error, closed at once", linkTo("/proc/self/mem"), linkKept("/proc/self/mem"), false, false},
        {"a read error, a format added", linkTo("/proc/self/mem"), linkKept("/proc/self/mem"), true, false},
        {"a FIFO", [&] { return ::mkfifo(ini.c_str(), 0600) == 0; }, [&] { return fs::is_fifo(ini); }, true, false},
        {"a link to /dev/zero", linkTo("/dev/zero"), linkKept("/dev/zero"), true, false},
    };
    for (const TCase& c : cases) {
        FreeFormatPicker();
        fs::remove(ini);
        if (!c.Break()) {
            std::cout << "[ skipped  ] " << c.Name << ": readable anyway (root)\n";
            continue;
        }
        std::vector<std::string> boxes;
        // A step that first answers any box open in its place.
        const auto afterBoxes = [&](std::function<bool()> AStep) -> std::function<bool()> {
            return [&boxes, AStep] {
                if (pui::TUiMsgBox* box = OpenBox()) {
                    boxes.push_back(box->Message()->Text());
                    box->Form()->SetModalResult(plat::mrOk);
                    return false;
                }
                return AStep();
            };
        };
        jobs::TCustomFmt fmt;
        // A format made in a file that cannot be read is not kept, and told so.
        if (c.AddOne)
            Script({afterBoxes(OnPicker([&](TDeviceListWnd* p) { Click(Row(p, 1)->FBtn); })),
                    OnEditor([&](TFormatSettings* e) { Click(e->btnCreate); }),
                    OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); }), OnBox(&boxes)});
        else
            Script({afterBoxes(OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); }))});
        EXPECT_FALSE(ShowFormatPicker(fmt)) << c.Name;
        if (c.AddOne) {
            EXPECT_EQ(FormatPickerIfMade()->fCustomFormats.size(), 1u) << c.Name;
        }
        EXPECT_TRUE(c.Kept()) << c.Name;
        if (c.Readable) {
            EXPECT_TRUE(boxes.empty()) << c.Name;
            continue;
        }
        ASSERT_EQ(boxes.size(), c.AddOne ? 2u : 1u) << c.Name;
        EXPECT_NE(boxes[0].find(ini), std::string::npos) << c.Name << ": " << boxes[0];
        if (c.AddOne) {
            EXPECT_EQ(boxes[1].rfind("Your own formats could not be saved.", 0), 0u) << boxes[1];
        }
        Advance(1000); // Cancel pressed again is no double click
        Script({afterBoxes(OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); }))});
        EXPECT_FALSE(ShowFormatPicker(fmt)) << c.Name;
        EXPECT_EQ(boxes.size(), c.AddOne ? 2u : 1u) << c.Name << ": told again";
        EXPECT_TRUE(c.Kept()) << c.Name;
    }
}

// The editor on its own: the cascade, validation, the result.
class CustomEditor : public FormatDialogs {
protected:
    void SetUp() override {
        FormatDialogs::SetUp();
        LoadFormats(Config.AppPath + "data/", Formats);
        Video = dynamic_cast<jobs::TVideoFormatOpt*>(Formats[1].get());
        ASSERT_NE(Video, nullptr);
        ASSERT_EQ(Video->Title, "MP4");
    }
    jobs::TVideoFormatInfo* Preset(int I) { return dynamic_cast<jobs::TVideoFormatInfo*>(Video->Formats[I].get()); }
    static std::vector<std::string> Items(pui::TUiComboBox* B) {
        std::vector<std::string> out;
        for (int i = 0; i < B->Count(); ++i)
            out.push_back(B->GetItem(i)->Text());
        return out;
    }
    // Clicks into the box, selects its text with Ctrl+A and types AText
    // over it.
    void TypeOver(pui::TUiComboBox* ABox, const std::string& AText) {
        ClickNow(ABox->Edit());
        KeyDown(plat::VK_CONTROL, plat::kModCtrl);
        Key('A', plat::kModCtrl);
        KeyUp(plat::VK_CONTROL);
        if (AText.empty())
            Key(plat::VK_DELETE);
        else
            Type(AText);
    }
    TFormatList Formats;
    jobs::TVideoFormatOpt* Video = nullptr;
};

TEST_F(CustomEditor, TheBoxesCascadeFromThePreset) {
    std::unique_ptr<jobs::TCustomFmt> made;
    Script({OnEditor([&](TFormatSettings* e) {
        EXPECT_EQ(Items(e->cbbVEncoder), (std::vector<std::string>{"MPEG4", "H264", "SILENT"}));
        EXPECT_EQ(e->cbbVEncoder->Text(), "H264");
        EXPECT_EQ(Items(e->cbbAEncoder), (std::vector<std::string>{"AAC", "MP3"}));
        EXPECT_EQ(e->cbbAEncoder->Text(), "AAC");
        EXPECT_EQ(e->cbbChannel->Text(), "2");
        EXPECT_EQ(e->cbbSampleRate->Text(), "48000 Hz");
        EXPECT_EQ(e->cbbABitrate->Text(), "192 kbps");
        EXPECT_EQ(e->cbbResolution->Text(), "1280*720");
        EXPECT_EQ(Items(e->cbbFrameRate), (std::vector<std::string>{"30 fps", "60 fps"}));
        EXPECT_EQ(e->cbbFrameRate->Text(), "60 fps");
        EXPECT_EQ(e->cbbVBitrate->Text(), "4000 kbps");
        // Another encoder: its audio encoders; their values default to the first.
        e->cbbVEncoder->SetItemindex(0);
        EXPECT_EQ(Items(e->cbbAEncoder), std::vector<std::string>{"MP3"});
        EXPECT_EQ(e->cbbSampleRate->Text(), "22050 Hz");
        EXPECT_EQ(e->cbbABitrate->Text(), "96 kbps");
        // An encoder without audio encoders empties the audio boxes.
        e->cbbVEncoder->SetItemindex(2);
        for (pui::TUiComboBox* b : {e->cbbAEncoder, e->cbbChannel, e->cbbSampleRate, e->cbbABitrate}) {
            EXPECT_EQ(b->Count(), 0);
            EXPECT_EQ(b->Text(), "");
        }
        e->cbbResolution->SetItemindex(0);
        EXPECT_EQ(e->cbbFrameRate->Text(), "25 fps");
        EXPECT_EQ(e->cbbVBitrate->Text(), "800 kbps");
        e->cbbVEncoder->SetItemindex(0);
        e->cbbChannel->SetItemindex(0);
        Click(e->btnCreate);
    })});
    made = EditCustomFormat(*Video, *Preset(1));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Title, "Copy of MP4_HD");
    EXPECT_EQ(made->Ext, ".mp4");
    EXPECT_EQ(made->VideoFmt.VideoEnc, "MPEG4");
    EXPECT_EQ(made->VideoFmt.Resolution, "640*360");
    EXPECT_EQ(made->VideoFmt.FrameRate, "25 fps");
    EXPECT_EQ(made->VideoFmt.VideoBitrate, "800 kbps");
    EXPECT_EQ(made->VideoFmt.Title, "");
    EXPECT_EQ(made->AudioFmt.AudioEnc, "MP3");
    EXPECT_EQ(made->AudioFmt.Channel, "2");
    EXPECT_EQ(made->AudioFmt.SampleRate, "22050 Hz");
    EXPECT_EQ(made->AudioFmt.AudioBitrate, "96 kbps");
    EXPECT_TRUE(made->enableAudio);
    EXPECT_EQ(made->BitRate, 0);

    // A preset encoder the entry lacks selects the last encoder.
    Script({OnEditor([&](TFormatSettings* e) {
        EXPECT_EQ(Items(e->cbbVEncoder), (std::vector<std::string>{"H264", "MPEG4", "SILENT"}));
        EXPECT_EQ(e->cbbVEncoder->Text(), "SILENT");
        Click(e->btnCancel);
    })});
    EXPECT_EQ(EditCustomFormat(*Video, *Preset(2)), nullptr);
}

TEST_F(CustomEditor, ValidationAndTheResultWithEachSwitchOff) {
    struct TCase {
        const char* Name;
        std::function<void(TFormatSettings*)> Set;
        const char* Box; // empty: valid
    };
    const TCase cases[] = {
        {"preset as it is", [](TFormatSettings*) {}, ""},
        {"resolution without size", [](TFormatSettings* e) { e->cbbResolution->SetItemindex(2); },
         "Invalid resolution"},
        {"resolution Auto", [](TFormatSettings* e) { e->cbbResolution->SetText("Auto"); }, ""},
        {"size found anywhere, any case", [](TFormatSettings* e) { e->cbbResolution->SetText("big 1*2"); }, ""},
        {"audio rate without kbps",
         [](TFormatSettings* e) {
             e->cbbVEncoder->SetItemindex(0);
             e->cbbABitrate->SetItemindex(1);
         },
         "Invalid audio bitrate"},
        {"switched off is still checked",
         [](TFormatSettings* e) {
             e->ckEnableVideo->SetChecked(false);
             e->cbbResolution->SetItemindex(2);
         },
         "Invalid resolution"},
        {"audio rate Auto with resolution Auto",
         [](TFormatSettings* e) {
             e->cbbResolution->SetText("Auto");
             e->cbbABitrate->SetText("Auto");
         },
         ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> boxes;
        bool stayed = false;
        Script({OnEditor([&](TFormatSettings* e) {
                    c.Set(e);
                    Click(e->btnCreate);
                }),
                [&] {
                    if (!*c.Box) return Modal<TFormatSettings>() != nullptr && false;
                    return OnBox(&boxes)();
                },
                OnEditor([&](TFormatSettings* e) {
                    stayed = true;
                    Click(e->btnCancel);
                })});
        auto made = EditCustomFormat(*Video, *Preset(1));
        if (*c.Box) {
            EXPECT_EQ(made, nullptr);
            EXPECT_TRUE(stayed);
            EXPECT_EQ(boxes, std::vector<std::string>{c.Box});
        } else {
            EXPECT_NE(made, nullptr);
            EXPECT_TRUE(boxes.empty());
        }
    }

    // Each switch off: its texts stay empty and its flag goes.
    Script({OnEditor([&](TFormatSettings* e) {
        ClickNow(e->ckEnableAudio);
        EXPECT_EQ(e->pnlAudio->Height(), 20);
        Click(e->btnCreate);
    })});
    auto noAudio = EditCustomFormat(*Video, *Preset(1));
    ASSERT_NE(noAudio, nullptr);
    EXPECT_FALSE(noAudio->enableAudio);
    EXPECT_TRUE(noAudio->enableVideo);
    EXPECT_EQ(noAudio->AudioFmt.AudioEnc, "");
    EXPECT_EQ(noAudio->VideoFmt.Resolution, "1280*720");
    EXPECT_EQ(noAudio->VideoFmt.VideoBitrate, "4000 kbps");

    Script({OnEditor([&](TFormatSettings* e) {
        ClickNow(e->ckEnableVideo);
        EXPECT_EQ(e->pnlVideo->Height(), 20);
        e->edittitle->SetText("");
        Click(e->btnCreate);
    })});
    auto noVideo = EditCustomFormat(*Video, *Preset(1));
    ASSERT_NE(noVideo, nullptr);
    EXPECT_EQ(noVideo->Title, "");
    EXPECT_FALSE(noVideo->enableVideo);
    EXPECT_EQ(noVideo->VideoFmt.Resolution, "");
    EXPECT_EQ(noVideo->AudioFmt.AudioEnc, "AAC");
    EXPECT_EQ(noVideo->AudioFmt.Channel, "2");

    // An audio entry: one encoder, the entry's title; no video section.
    auto* mp3 = dynamic_cast<jobs::TAudioFormatOpt*>(Formats[0].get());
    ASSERT_NE(mp3, nullptr);
    Script({OnEditor([&](TFormatSettings* e) {
        EXPECT_FALSE(e->pnlVideo->Visible());
        EXPECT_EQ(Items(e->cbbAEncoder), std::vector<std::string>{"MP3"});
        EXPECT_EQ(e->cbbABitrate->Text(), "320 kbps");
        Click(e->btnCreate);
    })});
    auto audio = EditCustomFormat(*mp3, *mp3->Formats[1]);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Ext, ".mp3");
    EXPECT_EQ(audio->AudioFmt.AudioEnc, "MP3");
    EXPECT_TRUE(audio->enableVideo);
    EXPECT_EQ(audio->VideoFmt.VideoEnc, "");
}

// The resolution box takes a size typed into it: Create keeps it, or refuses
// what is not "Auto" or a width*height; the boxes the size decides keep the
// selected size's choices.
TEST_F(CustomEditor, ATypedResolutionIsKeptOrRefused) {
    const struct {
        const char* Typed;
        const char* Box; // empty: created with the typed text
    } cases[] = {
        {"640*360", ""},  {"720*576", ""},  {"Auto", ""}, {"640x360", "Invalid resolution"},
        {"640", "Invalid resolution"}, {"", "Invalid resolution"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        std::vector<std::string> boxes;
        std::string shown;
        Script({OnEditor([&](TFormatSettings* e) {
                    TypeOver(e->cbbResolution, c.Typed);
                    shown = e->cbbResolution->Text();
                    Click(e->btnCreate);
                }),
                [&] { return !*c.Box || OnBox(&boxes)(); },
                OnEditor([&](TFormatSettings* e) {
                    if (*c.Box) EXPECT_EQ(e->cbbResolution->Text(), c.Typed) << "kept for mending";
                    Click(e->btnCancel);
                })});
        auto made = EditCustomFormat(*Video, *Preset(1));
        EXPECT_EQ(shown, c.Typed);
        if (*c.Box) {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(boxes, std::vector<std::string>{c.Box});
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(made->VideoFmt.Resolution, c.Typed);
        EXPECT_EQ(made->VideoFmt.FrameRate, "60 fps");
        EXPECT_EQ(made->VideoFmt.VideoBitrate, "4000 kbps");
    }

    // The size picked from the list after typing is the one kept, also the
    // size that was selected before.
    for (const int pick : {1, 0}) {
        Script({OnEditor([&](TFormatSettings* e) {
            TypeOver(e->cbbResolution, "320*240");
            ClickNow(e->cbbResolution->Btn());
            ASSERT_TRUE(e->cbbResolution->DroppedDown());
            ClickAt(e->cbbResolution->GetItem(pick), e->cbbResolution->List()->GetWnd());
            plat::ProcessMessages();
            EXPECT_FALSE(e->cbbResolution->DroppedDown());
            Click(e->btnCreate);
        })});
        auto made = EditCustomFormat(*Video, *Preset(1));
        ASSERT_NE(made, nullptr) << pick;
        EXPECT_EQ(made->VideoFmt.Resolution, pick ? "1280*720" : "640*360");
    }
}

// The editor with a size typed into its resolution box, drawn at 100, 150 and
// 200 %: the typed text shows whole in the box, left of its drop button, and
// is what Create keeps. PALLO_FORMAT_SHOTS gets "custom_format_typed_<percent>.png".
TEST_F(CustomEditor, ATypedResolutionDrawsInItsBoxAtEveryScale) {
    const char* folder = std::getenv("PALLO_FORMAT_SHOTS");
    for (const int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        Backend().SetMonitors({{{0, 0, 3840, 2160}, {0, 0, 3840, 2120}, dpi, true, "m"}});
        int inked = 0, right = 0;
        Script({OnEditor([&](TFormatSettings* e) {
            TypeOver(e->cbbResolution, "1920*1080");
            e->RePaint();
            plat::UpdateWindow(e->GetWnd());
            const plat::TBitmap32* pic = Backend().LastPicture(e->GetWnd());
            ASSERT_NE(pic, nullptr);
            if (folder)
                plat::SavePngToFile(*pic, std::string(folder) + "/custom_format_typed_" +
                                              std::to_string(dpi * 100 / 96) + ".png");
            // Dark text pixels of the edit part, and how far right they reach.
            const pui::TRect r = e->cbbResolution->Edit()->CtrCanvasRect();
            for (int y = r.Top; y < r.Bottom; ++y)
                for (int x = r.Left; x < r.Right; ++x)
                    if (plat::RedComponent(pic->Pixel(x, y)) < 100) {
                        ++inked;
                        right = std::max(right, x - r.Left);
                    }
            EXPECT_LT(right, r.Width() - 2) << "the text ends inside the box";
            Click(e->btnCreate);
        })});
        auto made = EditCustomFormat(*Video, *Preset(1));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->VideoFmt.Resolution, "1920*1080");
        EXPECT_GT(inked, 20 * dpi / 96);
        EXPECT_GT(right, 40 * dpi / 96) << "nine characters drawn";
    }
}

// The compress dialog on a job whose input is probed from a fixture with the
// numbers set as a test needs them.
class CompressDialog : public FormatDialogs {
protected:
    void SetUp() override {
        FormatDialogs::SetUp();
        Job = std::make_unique<jobs::TFileConverTask>();
        auto input = std::make_unique<jobs::TTaskInputFile>();
        input->LoadFile(test_support::MediaFixture("mp4"));
        Input = input.get();
        Job->addInput(std::move(input));
    }
    // A 60-s input at ARate bit/s with a 1920x1080 picture.
    void Numbers(int32_t ARate) {
        Input->file_info.BitRate = ARate;
        Input->file_info.Duration = 60'000'000;
        Input->video_info.Width = 1920;
        Input->video_info.Height = 1080;
    }
    bool Run(std::function<void(TfrmCompressSettings*)> Act) {
        Backend().SetIdleHook([Act, done = false]() mutable {
            auto* d = Modal<TfrmCompressSettings>();
            if (done || !d) return false;
            done = true;
            Act(d);
            return true;
        });
        return ShowCompressDialog(*Job);
    }
    std::unique_ptr<jobs::TFileConverTask> Job;
    jobs::TTaskInputFile* Input = nullptr;
};

TEST_F(CompressDialog, TheSliderSizeAndRateFollowTheInput) {
    Numbers(2'000'000);
    Job->FormatOpt().Ext = ".WMA";
    ASSERT_TRUE(Run([&](TfrmCompressSettings* d) {
        EXPECT_EQ(d->tbSize->Min(), 600'000);
        EXPECT_EQ(d->tbSize->Max(), 2'000'000);
        EXPECT_EQ(d->tbSize->Position(), 1'400'000);
        // The size beside the rate shown: 60 s at 1,400,000 bit/s.
        EXPECT_EQ(d->edtSize->Text(), jobs::BitsToSizeStr(60LL * 1'400'000));
        EXPECT_EQ(d->edtSize->Text(), jobs::FormatByteSize(10'500'000));
        EXPECT_EQ(d->edtBitrate->Text(), "1400kbps");
        EXPECT_EQ(d->cbbFormat->Text(), "WMA8");
        EXPECT_EQ(d->edtX->Text(), "1920");
        EXPECT_EQ(d->edtY->Text(), "1080");
        d->tbSize->ChangePosition(1'000'000);
        EXPECT_EQ(d->edtSize->Text(), jobs::FormatByteSize(7'500'000));
        EXPECT_EQ(d->edtBitrate->Text(), "1000kbps");
        // The lock: 640 wide gives 360 high, and back.
        d->edtX->SetText("640");
        EXPECT_EQ(d->edtY->Text(), "360");
        d->edtY->SetText("720");
        EXPECT_EQ(d->edtX->Text(), "1280");
        d->edtX->SetText("12a"); // not a number: the height stays
        EXPECT_EQ(d->edtY->Text(), "720");
        d->cbbFormat->SetItemindex(6);
        Click(d->btnOk);
    }));
    jobs::TCustomFmt& fmt = Job->FormatOpt();
    EXPECT_EQ(fmt.BitRate, 1'000'000);
    EXPECT_EQ(fmt.VideoFmt.Resolution, "12a*720");
    EXPECT_EQ(fmt.Ext, ".mkv");

    // Reopened: the rate chosen before, the resolution text of the format.
    fmt.VideoFmt.Resolution = "1280*720";
    ASSERT_FALSE(Run([&](TfrmCompressSettings* d) {
        EXPECT_EQ(d->tbSize->Position(), 1'000'000);
        EXPECT_EQ(d->edtX->Text(), "1280");
        EXPECT_EQ(d->edtY->Text(), "720");
        EXPECT_EQ(d->cbbFormat->Text(), "MKV");
        d->CaptionCtrl()->BtnClose()->OnClick(nullptr); // the title bar's close writes nothing
    }));
    EXPECT_EQ(fmt.Ext, ".mkv");
    EXPECT_EQ(fmt.VideoFmt.Resolution, "1280*720");
}

TEST_F(CompressDialog, AnUnknownExtensionARateOfZeroAndNoAspectRatio) {
    Numbers(0);
    Job->FormatOpt().Ext = ".xyz";
    Job->FormatOpt().VideoFmt.Resolution = "Auto"; // 0 by 0: no ratio
    ASSERT_TRUE(Run([&](TfrmCompressSettings* d) {
        EXPECT_EQ(d->tbSize->Min(), 0);
        EXPECT_EQ(d->tbSize->Max(), 0);
        EXPECT_EQ(d->edtSize->Text(), jobs::FormatByteSize(0));
        EXPECT_EQ(d->edtBitrate->Text(), "0kbps");
        EXPECT_EQ(d->cbbFormat->Itemindex(), -1);
        d->edtX->SetText("640");
        EXPECT_EQ(d->edtY->Text(), "0"); // the lock leaves it alone
        Click(d->btnOk);
    }));
    EXPECT_EQ(Job->FormatOpt().BitRate, 0);
    EXPECT_EQ(Job->FormatOpt().Ext, ".xyz");
    EXPECT_EQ(Job->FormatOpt().VideoFmt.Resolution, "640*0");
}

// The dialog first shows what a new compress row converts with: its rate
// with the size that rate gives, the input's picture size or, for sound
// alone, none; OK then changes nothing of the conversion.
TEST_F(CompressDialog, TheFirstDisplayIsWhatACompressRowConvertsWith) {
    const struct {
        const char* Name;
        std::string File;
        const char* Width;
        const char* Height;
        const char* Resolution; // after OK
    } cases[] = {
        {"picture and sound", test_support::MediaFixture("mp4"), "160", "120", "160*120"},
        {"sound alone", test_support::EngineFixture(test_support::TEngineFixture::AudioM4a).FileName, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Job = std::make_unique<jobs::TFileConverTask>();
        Job->addInput(c.File);
        jobs::TCustomFmt& fmt = Job->FormatOpt();
        fmt.Ext = ".MP4";
        ApplyCompressDefaults(*Job);
        const int64_t rate = fmt.BitRate;
        ASSERT_GT(rate, 0);
        const std::string args = jobs::BuildOutputArgs(*Job);
        const int64_t seconds = jobs::AvTimeToSeconds(Job->getOutaduration());
        ASSERT_TRUE(Run([&](TfrmCompressSettings* d) {
            EXPECT_EQ(d->tbSize->Position(), rate);
            EXPECT_EQ(d->edtSize->Text(), jobs::BitsToSizeStr(seconds * rate));
            EXPECT_EQ(d->edtBitrate->Text(), std::to_string(jobs::BitsToKbps(rate)) + "kbps");
            EXPECT_EQ(d->cbbFormat->Text(), "MP4");
            EXPECT_EQ(d->edtX->Text(), c.Width);
            EXPECT_EQ(d->edtY->Text(), c.Height);
            EXPECT_EQ(d->edtX->OnlyRead, *c.Width == 0);
            EXPECT_EQ(d->ckLock->Enabled(), *c.Width != 0);
            Click(d->btnOk);
        }));
        EXPECT_EQ(fmt.BitRate, rate);
        EXPECT_EQ(fmt.Ext, ".mp4");
        EXPECT_EQ(fmt.VideoFmt.Resolution, c.Resolution);
        EXPECT_EQ(jobs::BuildOutputArgs(*Job), args);
    }
}

// The main window's format button: the picker through its hook, then the question.
class FormatButton : public FormatDialogs {
protected:
    void SetUp() override {
        FormatDialogs::SetUp();
        Config.OutPath = Dir + "out/";
        Main = TUiControl::Create<TKRTMain>();
        Main->Init();
        Main->CreateWnd(nullptr, plat::poDefault);
        Main->Show();
        plat::ProcessMessages();
        JobPageHooks().ShowFormatPicker = [this](jobs::TCustomFmt& F) {
            ++Picks;
            F.Title = "MKV  HD";
            F.Ext = ".mkv";
            return true;
        };
    }
    TConverList* Page() { return Main->CurConverList(); }
    void AddRow() {
        auto input = std::make_unique<jobs::TTaskInputFile>();
        input->LoadFile(test_support::MediaFixture("mp4"));
        Page()->AddTask(std::move(input));
    }
    int Picks = 0;
};

TEST_F(FormatButton, AnEmptyPageAsksNothingNoKeepsTheRowsYesCopiesToEveryRow) {
    std::vector<std::string> boxes;
    Main->FormatClick();
    EXPECT_EQ(Picks, 1);
    EXPECT_EQ(Main->edtCurCfg->Caption(), "MKV  HD");
    AddRow();
    AddRow();
    for (const char* answer : {"No", "Yes"}) {
        Backend().SetIdleHook([&, answer] {
            pui::TUiMsgBox* box = OpenBox();
            if (!box || box->Tag() == 7) return false;
            box->SetTag(7);
            boxes.push_back(box->Message()->Text());
            ClickAt(ButtonOf(box, answer), box->GetWnd());
            return true;
        });
        Page()->GetItem(0)->Task()->FormatOpt().Ext = ".avi";
        Page()->GetItem(1)->Task()->FormatOpt().Ext = ".mp4";
        Main->FormatClick();
        const std::string want = std::string(answer) == "Yes" ? ".mkv" : ".avi";
        EXPECT_EQ(Page()->GetItem(0)->Task()->FormatOpt().Ext, want);
        EXPECT_EQ(Page()->GetItem(1)->Task()->FormatOpt().Ext, std::string(answer) == "Yes" ? ".mkv" : ".mp4");
    }
    EXPECT_EQ(boxes, (std::vector<std::string>{"Replace all items in the current list?",
                                               "Replace all items in the current list?"}));
}

// English.ini holds every key the three windows read.
TEST_F(CompressDialog, EnglishIniCoversTheseWindows) {
    StartAskedKeys();
    std::vector<std::string> boxes;
    jobs::TCustomFmt fmt;
    Script({OnPicker([&](TDeviceListWnd* p) {
                ClickNow(p->btnCustom);
                Click(p->btnOk);
            }),
            OnBox(&boxes), OnPicker([&](TDeviceListWnd* p) {
                ClickNow(p->btnVideo);
                Click(Row(p, 3)->FBtn); // "Odd texts"
            }),
            OnEditor([&](TFormatSettings* e) { Click(e->btnCreate); }), OnBox(&boxes),
            OnEditor([&](TFormatSettings* e) {
                e->cbbResolution->SetText("Auto");
                e->btnCreate->OnClick(e->btnCreate); // its box is answered inside
            }),
            OnBox(&boxes), OnEditor([&](TFormatSettings* e) { Click(e->btnCancel); }),
            OnPicker([&](TDeviceListWnd* p) { Click(p->btnCancel); })});
    ShowFormatPicker(fmt);
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"Please select a format", "Invalid resolution", "Invalid audio bitrate"}));
    Numbers(1000);
    Run([&](TfrmCompressSettings* d) { Click(d->btnOk); });
    StopAskedKeys();
    ExpectEnglishIniHoldsAskedKeys({"FrmFormatSel.caption", "FrmFormatSel.btnVideo.caption", "TFrmSet.caption",
                                    "TFrmSet.ckEnableV.caption", "TFrmCompSet.caption",
                                    "TFrmCompSet.ckLockAspect.caption"});
}

// Each dialog at 200 %: a fixed one has no sizing frame and its smallest and
// largest size are its own (the desktop's hints hold its one size); the
// format picker tells the smallest size its layout holds. A size below that,
// given all the same (another client's request where the window manager lets
// it through), leaves the layout as it is, and the dialog asks for its size back.
TEST_F(FormatDialogs, NoDialogTakesASizeBelowItsLayout) {
    Backend().SetMonitors({{{0, 0, 3840, 2160}, {0, 0, 3840, 2120}, 192, true, "m"}});
    struct TCase {
        const char* Name;
        std::function<pui::TUiForm*()> Make;
        bool Sizeable;
    };
    const TCase cases[] = {
        {"message box",
         [] {
             auto* b = TUiControl::Create<pui::TUiMsgBox>();
             b->SetWidth(354);
             return b;
         },
         false},
        {"about", [] { return TUiControl::Create<TFrmFRAbout>(); }, false},
        {"custom format editor", [] { return TUiControl::Create<TFormatSettings>(); }, false},
        {"compress dialog", [] { return TUiControl::Create<TfrmCompressSettings>(); }, false},
        {"format picker", [] { return TUiControl::Create<TDeviceListWnd>(); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pui::TUiPtr<pui::TUiForm> d(c.Make());
        const plat::TSize laid{d->Width(), d->Height()};
        d->CreateWnd(nullptr, plat::poScreenCenter);
        const plat::HWND h = d->GetWnd();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ((plat::GetWindowLongPtr(h, plat::GWL_STYLE) & plat::WS_THICKFRAME) != 0, c.Sizeable);
        const plat::TPoint outer{2 * laid.cx, 2 * (laid.cy + 1)};
        plat::MINMAXINFO mm{};
        plat::SendMessage(h, plat::WM_GETMINMAXINFO, 0, reinterpret_cast<plat::LPARAM>(&mm));
        EXPECT_EQ(mm.ptMinTrackSize, outer);
        if (!c.Sizeable) EXPECT_EQ(mm.ptMaxTrackSize, outer);
        d->Show();
        Turn();
        size_t told = 0;
        for (const auto& [wnd, size] : Backend().MinSizes())
            if (wnd == h) {
                ++told;
                EXPECT_EQ(size, outer);
            }
        EXPECT_EQ(told, c.Sizeable ? 1u : 0u);
        plat::TRect before;
        plat::GetWindowRect(h, before);
        ASSERT_EQ(before.Width(), outer.X);
        // Half its size, from outside.
        plat::TInputRecord r = plat::InputRecord(plat::TInputKind::Resized, h);
        r.Bounds = plat::Bounds(before.Left, before.Top, outer.X / 2, outer.Y / 2);
        Backend().Inject(r);
        Turn();
        EXPECT_EQ(d->Width(), laid.cx);
        EXPECT_EQ(d->Height(), laid.cy);
        plat::TRect after;
        plat::GetWindowRect(h, after);
        EXPECT_EQ(after, before);
    }
}

// The three windows drawn on the shipped catalogue; PALLO_FORMAT_SHOTS names
// a folder for PNGs of them, for a person to look at.
TEST_F(CompressDialog, TheThreeWindowsDrawOnTheShippedCatalogue) {
    for (const char* name : {"audio.json", "video.json", "device.json"})
        fs::copy_file(std::string(PALLO_SOURCE_DIR) + "/data/catalogue/" + name, Config.AppPath + "data/" + name,
                      fs::copy_options::overwrite_existing);
    const char* folder = std::getenv("PALLO_FORMAT_SHOTS");
    std::vector<std::string> drawn;
    auto shot = [&](pui::TUiForm* AForm, const std::string& AName) {
        AForm->RePaint();
        plat::UpdateWindow(AForm->GetWnd());
        const plat::TBitmap32& b = AForm->WindowCanvas()->Buffer();
        std::set<plat::TColor32> colours;
        for (int y = 0; y < b.Height(); y += 3)
            for (int x = 0; x < b.Width(); x += 3)
                colours.insert(b.Pixel(x, y));
        EXPECT_GT(colours.size(), 20u) << AName; // text, icons and lines, not a flat fill
        // What reaches the screen is drawn in every pixel, button strips included.
        const plat::TBitmap32* pic = Backend().LastPicture(AForm->GetWnd());
        ASSERT_NE(pic, nullptr) << AName;
        int bare = 0;
        for (int y = 0; y < pic->Height(); ++y)
            for (int x = 0; x < pic->Width(); ++x)
                if ((pic->Pixel(x, y) >> 24) != 255) ++bare;
        EXPECT_EQ(bare, 0) << AName;
        if (folder) plat::SavePngToFile(*pic, std::string(folder) + "/" + AName);
        drawn.push_back(AName);
    };
    jobs::TCustomFmt fmt;
    Script({OnPicker([&](TDeviceListWnd* p) {
                shot(p, "format_picker.png");
                Click(Row(p, 1)->FBtn);
            }),
            OnEditor([&](TFormatSettings* e) {
                shot(e, "custom_format_editor.png");
                Click(e->btnCancel);
            }),
            OnPicker([&](TDeviceListWnd* p) {
                ClickNow(p->btnDevice);
                shot(p, "format_picker_device.png");
                Click(p->btnCancel);
            })});
    EXPECT_FALSE(ShowFormatPicker(fmt));
    Numbers(2'000'000);
    Run([&](TfrmCompressSettings* d) {
        shot(d, "compress_dialog.png");
        Click(d->btnOk);
    });
    EXPECT_EQ(drawn.size(), 4u);
}

} // namespace
