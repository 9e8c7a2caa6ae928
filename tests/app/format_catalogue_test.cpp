// The catalogue reader on small files written here (order, numbers as text,
// the "Auto" presets, files that stop part-way) and "Custom.ini" (round
// trips, defaults, merged and odd titles, deletion, an interrupted save).
#include "app/format_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/rtl/files.h"
#include "platform/rtl/ini_file.h"
#include "tests/app/app_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace app;
using app_test::ReadFile;
using app_test::WriteFile;

// "SampleRates" mixes bare numbers with strings to show how each becomes text. "AAC" has an empty
// "formats" and no encoder members, so it yields nothing but the added "Auto".
const char* const kAudio = R"({
  "MP3": {"format": ".mp3", "icon": "mp3", "Description": "d", "AudioEnc": "MP3",
          "Channels": [2, 1], "Bitrates": ["320 kbps", "128 kbps"], "SampleRates": [48000, "44100 Hz", 22050.5],
          "formats": {"High": {"Channel": "2", "SampleRate": "48000 Hz", "AudioBitrate": "320 kbps"},
                      "Low": {"Channel": "1", "SampleRate": "22050 Hz", "AudioBitrate": "64 kbps"}}},
  "AAC": {"format": ".aac", "formats": {}}
})";

// The body of one entry without its title, so the same text can stand in both video.json and
// device.json. "Z last-named first" comes before "A", and HEVC before H264, so a reader that
// sorted its keys would fail the order checks.
const char* const kVideoBody = R"({
  "format": ".mkv", "icon": "mkv",
  "VideoEncs": {"HEVC": {"VideoEnc": "HEVC", "AudioEncs": ["AAC"]}, "H264": {"VideoEnc": "H264", "AudioEncs": ["MP3", "AAC"]}},
  "AudioEncs": {"MP3": {"SampleRates": ["44100 Hz"], "Channels": [2], "Bitrates": ["128 kbps"]},
                "AAC": {"SampleRates": [48000], "Channels": [1, 2], "Bitrates": ["192 kbps"]}},
  "Resolution": {"1920*1080": {"FrameRates": ["30 fps"], "Bitrates": [6000]}, "640*360": {"FrameRates": [25], "Bitrates": []}},
  "formats": {"Z last-named first": {"DefResolution": "1920*1080", "DefVideoEnc": "H264", "DefVideoBitrate": "6000 kbps",
                "DefFrameRate": "30 fps", "DefAudioEnc": "AAC", "DefSampleRate": "48000 Hz", "DefChannel": "2",
                "DefBitrate": "192 kbps", "VideoEncs": ["HEVC", "H264"], "AudioEncs": ["AAC"], "Resolutions": ["1920*1080"]},
              "A": {"DefResolution": "640*360"}}
})";

// Adds a second entry, WebM, whose "formats" is empty, for the case where a video entry has no
// presets of its own.
std::string VideoFile() {
    return std::string("{\"MKV\": ") + kVideoBody + ", \"WebM\": {\"format\": \".webm\", \"formats\": {}}}";
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override { Dir = app_test::Folder(); }
    std::string Dir;
};

TEST_F(Catalogue, ReadsEntriesPresetsAndListsInFileOrderWithAutoFirstExceptForDevices) {
    WriteFile(Dir + "audio.json", kAudio);
    WriteFile(Dir + "video.json", VideoFile());
    WriteFile(Dir + "device.json", std::string("{\"Phone\": ") + kVideoBody + "}");
    TFormatList list;
    // The files are taken as audio, video, device, and each keeps its own order: 2 + 2 + 1 entries
    // make the five below.
    LoadFormats(Dir, list);
    ASSERT_EQ(list.size(), 5u);
    const char* titles[] = {"MP3", "AAC", "MKV", "WebM", "Phone"};
    const jobs::TFormatType kinds[] = {jobs::ftAudio, jobs::ftAudio, jobs::ftVideo, jobs::ftVideo, jobs::ftDevice};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(list[i]->Title, titles[i]);
        EXPECT_EQ(list[i]->kind, kinds[i]);
    }

    // The list holds base pointers; the cast proves that an audio entry was built as the audio
    // type, and gives access to EncOpts.
    auto* mp3 = dynamic_cast<jobs::TAudioFormatOpt*>(list[0].get());
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(mp3->Ext, ".mp3");
    EXPECT_EQ(mp3->icon, "mp3");
    EXPECT_EQ(mp3->desc, "d");
    EXPECT_EQ(mp3->EncOpts->DisplayName, "MP3");
    EXPECT_EQ(mp3->EncOpts->AudioEnc, "MP3");
    // Numbers turn into plain text and strings pass unchanged, so 2 gives "2" and 22050.5 keeps
    // its fraction, while 48000 gains no " Hz" even though its neighbour has one.
    EXPECT_EQ(mp3->EncOpts->Channels, (jobs::TStringList{"2", "1"}));
    EXPECT_EQ(mp3->EncOpts->bitrates, (jobs::TStringList{"320 kbps", "128 kbps"}));
    EXPECT_EQ(mp3->EncOpts->SampleRates, (jobs::TStringList{"48000", "44100 Hz", "22050.5"}));
    // Two presets from the file plus "Auto" in front make three. "Auto" carries no values of its
    // own, hence the empty bitrate.
    ASSERT_EQ(mp3->Formats.size(), 3u);
    EXPECT_EQ(mp3->Formats[0]->Title, "Auto");
    EXPECT_EQ(mp3->Formats[0]->AudioBitrate, "");
    EXPECT_EQ(mp3->Formats[1]->Title, "High");
    EXPECT_EQ(mp3->Formats[2]->Title, "Low");
    EXPECT_EQ(mp3->Formats[2]->Channel, "1");
    EXPECT_EQ(mp3->Formats[2]->SampleRate, "22050 Hz");
    EXPECT_EQ(mp3->Formats[2]->AudioBitrate, "64 kbps");
    // The preset names no encoder, and the reader leaves that empty instead of copying "MP3" from
    // the entry.
    EXPECT_EQ(mp3->Formats[2]->AudioEnc, "");
    // An empty "formats" still offers "Auto" for audio and video, nothing for devices.
    EXPECT_EQ(list[1]->Formats.size(), 1u);
    EXPECT_EQ(list[3]->Formats.size(), 1u);
    EXPECT_EQ(list[3]->Formats[0]->Title, "Auto");

    // Index 2 is MKV and index 4 is Phone. Both come from kVideoBody, so the same checks fit both,
    // apart from the position of the presets.
    for (size_t i : {size_t{2}, size_t{4}}) {
        auto* v = dynamic_cast<jobs::TVideoFormatOpt*>(list[i].get());
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->VideoEncOpts.size(), 2u);
        EXPECT_EQ(v->VideoEncOpts[0]->DisplayName, "HEVC");
        EXPECT_EQ(v->VideoEncOpts[1]->AudioEncs, (jobs::TStringList{"MP3", "AAC"}));
        ASSERT_EQ(v->AudioEncOpts.size(), 2u);
        EXPECT_EQ(v->AudioEncOpts[1]->DisplayName, "AAC");
        // The JSON gives this encoder no name inside its object; the key "AAC" serves as both
        // DisplayName and AudioEnc.
        EXPECT_EQ(v->AudioEncOpts[1]->AudioEnc, "AAC");
        EXPECT_EQ(v->AudioEncOpts[1]->SampleRates, (jobs::TStringList{"48000"}));
        EXPECT_EQ(v->AudioEncOpts[1]->Channels, (jobs::TStringList{"1", "2"}));
        ASSERT_EQ(v->ResolutionOpts.size(), 2u);
        EXPECT_EQ(v->ResolutionOpts[0]->name, "1920*1080");
        EXPECT_EQ(v->ResolutionOpts[0]->BitrateList, (jobs::TStringList{"6000"}));
        EXPECT_EQ(v->ResolutionOpts[1]->FrameRates, (jobs::TStringList{"25"}));
        const size_t first = i == 2 ? 1 : 0; // "Auto" only before the video entry's own presets
        // With the two presets of kVideoBody this is 3 for MKV and 2 for Phone.
        ASSERT_EQ(v->Formats.size(), first + 2);
        if (first) {
            EXPECT_EQ(v->Formats[0]->Title, "Auto");
        }
        // The preset's keys differ from the field names: "DefResolution" fills Resolution,
        // "DefVideoBitrate" fills VideoBitrate, and plain "DefBitrate" is the audio one,
        // AudioBitrate.
        auto* p = dynamic_cast<jobs::TVideoFormatInfo*>(v->Formats[first].get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Title, "Z last-named first");
        EXPECT_EQ(p->Resolution, "1920*1080");
        EXPECT_EQ(p->VideoEnc, "H264");
        EXPECT_EQ(p->VideoBitrate, "6000 kbps");
        EXPECT_EQ(p->FrameRate, "30 fps");
        EXPECT_EQ(p->AudioEnc, "AAC");
        EXPECT_EQ(p->SampleRate, "48000 Hz");
        EXPECT_EQ(p->Channel, "2");
        EXPECT_EQ(p->AudioBitrate, "192 kbps");
        EXPECT_EQ(p->VideoEncs, (jobs::TStringList{"HEVC", "H264"}));
        EXPECT_EQ(p->Resolutions, (jobs::TStringList{"1920*1080"}));
        auto* a = dynamic_cast<jobs::TVideoFormatInfo*>(v->Formats[first + 1].get());
        EXPECT_EQ(a->Title, "A");
        EXPECT_EQ(a->VideoEnc, ""); // missing strings are empty
        EXPECT_TRUE(a->AudioEncs.empty());
    }
}

// A wrong-typed member in the third entry keeps the first two.
TEST_F(Catalogue, AStructuralErrorStopsTheFileAndKeepsTheEntriesBeforeIt) {
    // Ends in a comma so that a broken "C" can be appended directly, making it the third member of
    // the object.
    const std::string good = R"("A": {"format": ".mp4"}, "B": {"format": ".mkv"}, )";
    // Each fragment is valid JSON with a wrong type at a different depth: the entry itself, a
    // string, a preset, or an element of a list. Numbers are accepted in lists, so the bad
    // elements are true, null and a nested array.
    const char* broken[] = {
        R"("C": [1])",
        R"("C": {"format": 4})",
        R"("C": {"formats": "none"})",
        R"("C": {"formats": {"P": []}})",
        R"("C": {"VideoEncs": {"H264": {"AudioEncs": "AAC"}}})",
        R"("C": {"Resolution": {"1*1": {"FrameRates": [true]}}})",
        R"("C": {"AudioEncs": {"AAC": {"Channels": [null]}}})",
        R"("C": {"formats": {"P": {"VideoEncs": [["H264"]]}}})",
    };
    for (const char* c : broken) {
        // Names the fragment in any failure message, since the checks below are the same on each
        // pass.
        SCOPED_TRACE(c);
        // A well-formed "D" follows the broken entry. It must not appear in the list, which shows
        // that reading stops at "C" and does not merely skip it.
        WriteFile(Dir + "video.json", "{" + good + c + R"(, "D": {"format": ".avi"}})");
        TFormatList list;
        LoadCatalogueFile(Dir + "video.json", jobs::ftVideo, list);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1]->Title, "B");
    }
}

TEST_F(Catalogue, ASyntaxErrorOrAMissingFileOnlyLeavesThatFileOut) {
    // The text breaks off inside "AAC", so it does not parse at all. Here even the complete "MP3"
    // is lost, unlike a wrong type in valid JSON, where the earlier entries stay.
    WriteFile(Dir + "audio.json", R"({"MP3": {"format": ".mp3"}, "AAC": {"format": )");
    WriteFile(Dir + "device.json", R"({"Phone": {"format": ".mp4"}})");
    TFormatList list;
    LoadFormats(Dir, list); // no video.json
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->Title, "Phone");
    // Valid JSON, but the root is an array. The count stays at 1, so a rejected file adds nothing
    // and does not clear what the list already holds.
    WriteFile(Dir + "video.json", R"(["not an object"])");
    LoadCatalogueFile(Dir + "video.json", jobs::ftVideo, list);
    EXPECT_EQ(list.size(), 1u);
}

// Apart from the resolution, which the caller picks, the encoder, rate, bitrate and title values
// differ from the loader's defaults (MP3 against AAC, "25 fps" against "30 fps"). A key lost in a
// round trip therefore shows up as a mismatch and is not hidden by its default.
std::unique_ptr<jobs::TCustomFmt> Custom(const std::string& ATitle, const std::string& ARes) {
    auto f = std::make_unique<jobs::TCustomFmt>();
    f->Title = ATitle;
    f->Ext = ".mkv";
    f->AudioFmt.AudioEnc = "MP3";
    f->AudioFmt.Channel = "1";
    f->AudioFmt.SampleRate = "22050 Hz";
    f->AudioFmt.AudioBitrate = "64 kbps";
    f->VideoFmt.Title = "HD";
    f->VideoFmt.Resolution = ARes;
    f->VideoFmt.VideoEnc = "HEVC";
    f->VideoFmt.VideoBitrate = "2000 kbps";
    f->VideoFmt.FrameRate = "25 fps";
    return f;
}

TEST_F(Catalogue, CustomFormatsRoundTripInOrderWithTheirSwitches) {
    TCustomFormatList list;
    list.push_back(Custom("Mine", "640*360"));
    // The first format has video off and the second has audio off, so mixing up the "ev" and "ea"
    // keys would be noticed.
    list.back()->enableVideo = false;
    list.back()->BitRate = 900000; // not stored
    list.push_back(Custom("Second", "1280*720"));
    list.back()->enableAudio = false;
    const std::string file = Dir + "Custom.ini";
    ASSERT_TRUE(SaveCustomFormats(file, list));
    // rfind with position 0 can match only at the very start, so this compares the first section,
    // including its key order, and ignores the rest of the file.
    EXPECT_EQ(ReadFile(file).rfind("[Mine]\nev=0\nea=1\next=.mkv\nAudioEnc=MP3\nChannel=1\nSampleRate=22050 Hz\n"
                                   "AudioBitrate=64 kbps\nTitle=HD\nResolution=640*360\nVideoEnc=HEVC\n"
                                   "VideoBitrate=2000 kbps\nFrameRate=25 fps\n",
                                   0),
              0u);

    TCustomFormatList back;
    LoadCustomFormats(file, back);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const jobs::TCustomFmt& a = *list[i];
        const jobs::TCustomFmt& b = *back[i];
        EXPECT_EQ(b.Title, a.Title);
        EXPECT_EQ(b.enableVideo, a.enableVideo);
        EXPECT_EQ(b.enableAudio, a.enableAudio);
        EXPECT_EQ(b.Ext, a.Ext);
        EXPECT_EQ(b.AudioFmt.AudioEnc, a.AudioFmt.AudioEnc);
        EXPECT_EQ(b.AudioFmt.Channel, a.AudioFmt.Channel);
        EXPECT_EQ(b.AudioFmt.SampleRate, a.AudioFmt.SampleRate);
        EXPECT_EQ(b.AudioFmt.AudioBitrate, a.AudioFmt.AudioBitrate);
        EXPECT_EQ(b.VideoFmt.Title, a.VideoFmt.Title);
        EXPECT_EQ(b.VideoFmt.Resolution, a.VideoFmt.Resolution);
        EXPECT_EQ(b.VideoFmt.VideoEnc, a.VideoFmt.VideoEnc);
        EXPECT_EQ(b.VideoFmt.VideoBitrate, a.VideoFmt.VideoBitrate);
        EXPECT_EQ(b.VideoFmt.FrameRate, a.VideoFmt.FrameRate);
        // 0 is expected for both, although the first was saved with 900000: the value does not
        // travel through the file.
        EXPECT_EQ(b.BitRate, 0);
    }
}

TEST_F(Catalogue, MissingKeysTakeTheirDefaults) {
    // "[Bare]" has no keys at all and must still load as a format. "[Half]" shows that the keys
    // present are used.
    WriteFile(Dir + "Custom.ini", "[Bare]\n[Half]\nev=0\nVideoEnc=VP8\n");
    TCustomFormatList list;
    LoadCustomFormats(Dir + "Custom.ini", list);
    ASSERT_EQ(list.size(), 2u);
    const jobs::TCustomFmt& f = *list[0];
    EXPECT_EQ(f.Title, "Bare");
    EXPECT_TRUE(f.enableVideo);
    EXPECT_TRUE(f.enableAudio);
    // The extension has no default, unlike the encoder settings below, so a section without "ext"
    // gives an empty one.
    EXPECT_EQ(f.Ext, "");
    EXPECT_EQ(f.AudioFmt.AudioEnc, "AAC");
    EXPECT_EQ(f.AudioFmt.Channel, "2");
    EXPECT_EQ(f.AudioFmt.SampleRate, "44100 Hz");
    EXPECT_EQ(f.AudioFmt.AudioBitrate, "128 kbps");
    EXPECT_EQ(f.VideoFmt.Title, "MP4");
    EXPECT_EQ(f.VideoFmt.Resolution, "1280*720");
    EXPECT_EQ(f.VideoFmt.VideoEnc, "H264");
    EXPECT_EQ(f.VideoFmt.VideoBitrate, "4000 kbps");
    EXPECT_EQ(f.VideoFmt.FrameRate, "30 fps");
    EXPECT_FALSE(list[1]->enableVideo);
    EXPECT_EQ(list[1]->VideoFmt.VideoEnc, "VP8");
    TCustomFormatList none;
    // A file that does not exist leaves the list empty.
    LoadCustomFormats(Dir + "absent.ini", none);
    EXPECT_TRUE(none.empty());
}

// Titles equal but for case, or equal outright, are formats of their own:
// each is written to a section of its own and comes back with its values,
// and a file that already holds such a pair keeps both through a rewrite.
TEST_F(Catalogue, DuplicateAndOddTitlesComeBackUnderTheirWrittenNames) {
    // The resolutions act as marks: the first and last titles are identical, so only "640*360" and
    // "4*4" tell which entry came back where.
    TCustomFormatList list;
    list.push_back(Custom("Copy of MP4_HD 720p", "640*360"));
    list.push_back(Custom("a]b", "1*1"));
    list.push_back(Custom("two\r\nlines", "2*2"));
    list.push_back(Custom("  ", "3*3"));
    list.push_back(Custom("copy of mp4_hd 720p", "1920*1080"));
    list.push_back(Custom("Copy of MP4_HD 720p", "4*4"));
    ASSERT_TRUE(SaveCustomFormats(Dir + "Custom.ini", list));
    EXPECT_EQ(list[1]->Title, "a]b"); // only the file has the written name

    TCustomFormatList back;
    ASSERT_TRUE(LoadCustomFormats(Dir + "Custom.ini", back));
    // A "]" would end the section header early and is written as ")". CR and LF each become one
    // space, so "two" and "lines" end up two spaces apart, and a blank title becomes "Untitled".
    const std::pair<const char*, const char*> want[] = {{"Copy of MP4_HD 720p", "640*360"},
                                                        {"a)b", "1*1"},
                                                        {"two  lines", "2*2"},
                                                        {"Untitled", "3*3"},
                                                        {"copy of mp4_hd 720p", "1920*1080"},
                                                        {"Copy of MP4_HD 720p", "4*4"}};
    ASSERT_EQ(back.size(), std::size(want));
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i]->Title, want[i].first) << i;
        EXPECT_EQ(back[i]->VideoFmt.Resolution, want[i].second) << i;
    }

    // Written by hand, or by a build that merged them: both load and both stay.
    WriteFile(Dir + "Custom.ini", "[Mine]\nResolution=1*1\next=.mp4\n[MINE]\nResolution=2*2\n");
    back.clear();
    ASSERT_TRUE(LoadCustomFormats(Dir + "Custom.ini", back));
    // Saving and loading once more shows that the rewrite itself keeps the pair apart, not just
    // the first read.
    ASSERT_TRUE(SaveCustomFormats(Dir + "Custom.ini", back));
    back.clear();
    ASSERT_TRUE(LoadCustomFormats(Dir + "Custom.ini", back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->Title, "Mine");
    EXPECT_EQ(back[0]->Ext, ".mp4");
    EXPECT_EQ(back[1]->Title, "MINE");
    // "[MINE]" has no "ext" line. An empty value here proves that it did not pick up ".mp4" from
    // "[Mine]".
    EXPECT_EQ(back[1]->Ext, "");
    EXPECT_EQ(back[1]->VideoFmt.Resolution, "2*2");

    // A title in Windows-1252 bytes reads as its text.
    WriteFile(Dir + "Custom.ini", "[Vid\xE9o]\n");
    // The byte E9 is é in Windows-1252, and followed by "o" it is not valid UTF-8, so the reader
    // has to convert it.
    back.clear();
    ASSERT_TRUE(LoadCustomFormats(Dir + "Custom.ini", back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->Title, "Vidéo");
}

// A free title clashes with no taken one as the file matches sections: by
// the written name, trimmed, whatever the case of its ASCII letters.
TEST(CustomTitles, AFreeTitleClashesWithNone) {
    // Padding, a blank title and an accented capital are included because the comparison works on
    // the written form, not on these raw strings.
    const std::vector<std::string> taken = {"Copy of MP4_HD", "copy of mp4_hd (2)", " Mine ", "a)b", "   ", "Été"};
    const struct {
        const char* Title;
        const char* Free;
    } cases[] = {
        {"COPY OF MP4_HD", "COPY OF MP4_HD (3)"}, // (2) is taken too
        {"mine", "mine (2)"},                     // trimmed
        {"a]b", "a]b (2)"},                       // written as "a)b"
        {"Untitled", "Untitled (2)"},             // what a blank title is written as
        {"été", "été"},                           // only ASCII letters fold, as the readers match
        {"Copy of MP4_SD", "Copy of MP4_SD"},
    };
    // "COPY OF MP4_HD" meets the first title, its " (2)" meets the second, so " (3)" is returned.
    // The number goes onto the title as the caller spelled it: "a]b" clashes through "a)b" but
    // comes back as "a]b (2)".
    for (const auto& c : cases)
        EXPECT_EQ(FreeCustomTitle(c.Title, taken), c.Free) << c.Title;
}

TEST_F(Catalogue, AnEmptyListRemovesTheFile) {
    TCustomFormatList list;
    list.push_back(Custom("One", "640*360"));
    ASSERT_TRUE(SaveCustomFormats(Dir + "Custom.ini", list));
    ASSERT_TRUE(fs::exists(Dir + "Custom.ini"));
    list.clear();
    // An empty list deletes the existing file instead of leaving an empty one behind, and that
    // counts as success.
    EXPECT_TRUE(SaveCustomFormats(Dir + "Custom.ini", list));
    EXPECT_FALSE(fs::exists(Dir + "Custom.ini"));
    EXPECT_TRUE(SaveCustomFormats(Dir + "Custom.ini", list)); // nothing to remove
}

// The hook lambda captures nothing, so the target path goes in and the contents it saw come out
// through these two variables.
std::string gOldSeenBeforeRename;
std::string gTargetOfSave;

// The save is interrupted at the last moment: the old file must still be whole.
TEST_F(Catalogue, ASaveReplacesTheOldFileInOneRenameAndAFailedOneKeepsIt) {
    TCustomFormatList list;
    list.push_back(Custom("Old", "640*360"));
    ASSERT_TRUE(SaveCustomFormats(Dir + "Custom.ini", list));
    const std::string old = ReadFile(Dir + "Custom.ini");
    list.push_back(Custom("New", "1280*720"));
    gTargetOfSave = Dir + "Custom.ini";
    // The hook runs when the temp file is complete but has not yet replaced the target. At that
    // point the new section must be in the temp file, while the target still reads as before.
    plat::SetBeforeReplaceHook([](const std::string& ATemp) {
        gOldSeenBeforeRename = ReadFile(gTargetOfSave);
        EXPECT_NE(ReadFile(ATemp).find("[New]"), std::string::npos);
    });
    EXPECT_TRUE(SaveCustomFormats(Dir + "Custom.ini", list));
    // Removed at once so that the hook does not stay set for the saves that follow.
    plat::SetBeforeReplaceHook(nullptr);
    // Byte for byte the earlier file: nothing was written into the target before the rename.
    EXPECT_EQ(gOldSeenBeforeRename, old);
    EXPECT_NE(ReadFile(Dir + "Custom.ini").find("[New]"), std::string::npos);

    // A data folder that cannot be written, or a file that would pass what
    // the reader takes: false, the list as it was, the old file kept, and a
    // reason for the user.
    WriteFile(Dir + "blocker", "x");
    std::string reason;
    // "blocker" is a regular file, so using it as a folder fails for any user, even one whom
    // permission bits would not stop. The reason is the system's text for that error.
    EXPECT_FALSE(SaveCustomFormats(Dir + "blocker/Custom.ini", list, &reason));
    EXPECT_EQ(reason, "Not a directory");
    EXPECT_EQ(list.size(), 2u);
    const std::string before = ReadFile(Dir + "Custom.ini");
    // The extension alone is as long as the limit, so the section header and the other keys are
    // certain to push the file past it.
    list.back()->Ext.assign(static_cast<size_t>(plat::kMaxIniFileBytes), 'x');
    EXPECT_FALSE(SaveCustomFormats(Dir + "Custom.ini", list, &reason));
    EXPECT_EQ(reason, "it would be larger than 16 MB, the most the program reads");
    // The refusal comes before the target is touched, so the file from the last good save, with
    // both formats, is still there.
    EXPECT_EQ(ReadFile(Dir + "Custom.ini"), before);
}

} // namespace
