/*
 * Checks how display texts become numbers, sizes and encoder names, and how a format takes over
 * values from another format or from a preset. The parsing and lookup tests walk tables of rows
 * with non-fatal checks, so one wrong row prints its text and the remaining rows still run. The
 * copy tests share one filled format, used first as the source and then as the target, which shows
 * what a copy takes and what it leaves. The last tests look at the shared current format and at
 * freshly built catalogue entries.
 */
#include "jobs/format_opt.h"

#include <gtest/gtest.h>

#include <string>

using namespace jobs;

namespace {

// What counts is a run of digits with a blank right behind it, not its place in the text: "about
// 30 fps" gives 30, while "128kbps" falls back to the default. A number too large for an int, such
// as 99999999999, also gives the default instead of a clipped value.
TEST(DisplayTextTest, ParseLeadingIntNeedsDigitsAndABlank) {
    struct {
        const char* Text;
        // "Auto" appears with both 0 and 7, so a returned default can be told from a parsed zero.
        int Default;
        int Value;
    } const cases[] = {
        {"128 kbps", 0, 128},
        {"128kbps", 0, 0},
        {"Auto", 0, 0},
        {"Auto", 7, 7},
        {"44100 Hz", 0, 44100},
        {"", 5, 5},
        {"about 30 fps", 0, 30},
        // The digits in front of the blank: the fraction's.
        {"29.97 fps", 0, 97},
        {"99999999999 kbps", -1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseLeadingInt(c.Text, c.Default), c.Value) << '"' << c.Text << '"';
}

// Text may stand before the size, as in "HD 1920*1080", but after it only blanks may follow, so
// "1280*720p" fails. Failure is all or nothing: "1280*" gives 0 by 0, not 1280 by 0, and an
// overflowing width discards a valid height too.
TEST(DisplayTextTest, ParseResolutionReadsWidthStarHeightAtTheEnd) {
    struct {
        const char* Text;
        int Width, Height;
    } const cases[] = {
        {" 1280*720 ", 1280, 720}, {"160*120", 160, 120}, {"HD 1920*1080", 1920, 1080},
        {"1280x720", 0, 0},        {"Auto", 0, 0},        {"", 0, 0},
        {"1280*720p", 0, 0},       {"*720", 0, 0},        {"1280*", 0, 0},
        {"99999999999*720", 0, 0},
    };
    for (const auto& c : cases) {
        const plat::TSize size = ParseResolution(c.Text);
        EXPECT_EQ(size.cx, c.Width) << '"' << c.Text << '"';
        EXPECT_EQ(size.cy, c.Height) << '"' << c.Text << '"';
    }
}

// The leading dot is part of the match, and false does not mean "no sound": ".flac" is refused as
// well.
TEST(DisplayTextTest, AudioExtensionsAreCaseSensitive) {
    for (const char* ext : {".m4a", ".mp3", ".ogg", ".wav", ".aac", ".wma", ".ac3", ".mp2"})
        EXPECT_TRUE(IsAudioExt(ext)) << ext;
    for (const char* ext : {".MP3", ".mp4", ".flac", "", "mp3"})
        EXPECT_FALSE(IsAudioExt(ext)) << ext;
}

// An empty result stands both for a listed name without an encoder here, "APE", and for an unknown
// one, so a caller can't tell them apart. Two names share mpeg2video, so the mapping can't be
// reversed.
TEST(EncoderNameTest, DisplayNamesMapToEncoders) {
    struct {
        const char* DisplayName;
        const char* Encoder;
    } const cases[] = {
        {"AAC", "aac"},
        {"MP3", "libmp3lame"},
        {"WMA8", "wmav1"},
        {"WMA9", "wmav2"},
        {"WAV", "pcm_s16le"},
        {"AMR", "libopencore_amrnb"},
        {"APE", ""},
        {"H264", "libx264"},
        {"VP8", "libvpx"},
        {"DNXHD", "dnxhd"},
        {"AV1", "libsvtav1"},
        {"wmv3", "wmv2"},
        {"XVID", "Xvid"},
        {"DIVX", "Divx"},
        {"MPEG-2", "mpeg2video"},
        {"MPEG2VIDEO", "mpeg2video"},
        {"OGV", "libtheora"},
        // Exact, case-sensitive names only.
        {"h264", ""},
        {"Opus", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncoderNameOf(c.DisplayName), c.Encoder) << c.DisplayName;
}

// A format with every text set, so that a copy shows what it took.
void FillFormat(TCustomFmt& fmt) {
    fmt.Title = "MP4";
    fmt.Ext = ".mp4";
    fmt.BitRate = 800000;
    // The two switches differ, so a copy that mixed them up would fail.
    fmt.enableVideo = false;
    fmt.enableAudio = true;
    fmt.AudioFmt.Title = "Stereo";
    fmt.AudioFmt.AudioEnc = "AAC";
    fmt.AudioFmt.Channel = "2";
    fmt.AudioFmt.SampleRate = "44100 Hz";
    fmt.AudioFmt.AudioBitrate = "128 kbps";
    fmt.VideoFmt.Title = "HD";
    fmt.VideoFmt.Resolution = "1280*720";
    fmt.VideoFmt.VideoEnc = "H264";
    fmt.VideoFmt.VideoBitrate = "2000 kbps";
    fmt.VideoFmt.FrameRate = "30 fps";
    fmt.VideoFmt.VideoEncs = {"H264", "HEVC"};
    fmt.VideoFmt.Resolutions = {"1280*720", "640*480"};
    fmt.VideoFmt.AudioEncs = {"AAC"};
    fmt.VideoFmt.AudioEnc = "MP3"; // the video preset's own sound: not used
}

// The target starts out fresh, so the filled values expected below can only have come from the
// source.
TEST(CustomFmtTest, CopyOfAFormatTakesEverythingItUses) {
    TCustomFmt source;
    FillFormat(source);
    TCustomFmt target;
    target.Copy(source);
    EXPECT_EQ(target.Title, "MP4");
    EXPECT_EQ(target.Ext, ".mp4");
    EXPECT_EQ(target.BitRate, 800000);
    EXPECT_FALSE(target.enableVideo);
    EXPECT_TRUE(target.enableAudio);
    EXPECT_EQ(target.AudioFmt.Title, "Stereo");
    EXPECT_EQ(target.AudioFmt.AudioEnc, "AAC");
    EXPECT_EQ(target.AudioFmt.Channel, "2");
    EXPECT_EQ(target.AudioFmt.SampleRate, "44100 Hz");
    EXPECT_EQ(target.AudioFmt.AudioBitrate, "128 kbps");
    EXPECT_EQ(target.VideoFmt.Title, "HD");
    EXPECT_EQ(target.VideoFmt.Resolution, "1280*720");
    EXPECT_EQ(target.VideoFmt.VideoEnc, "H264");
    EXPECT_EQ(target.VideoFmt.VideoBitrate, "2000 kbps");
    EXPECT_EQ(target.VideoFmt.FrameRate, "30 fps");
    EXPECT_EQ(target.VideoFmt.VideoEncs, source.VideoFmt.VideoEncs);
    EXPECT_EQ(target.VideoFmt.Resolutions, source.VideoFmt.Resolutions);
    EXPECT_EQ(target.VideoFmt.AudioEncs, source.VideoFmt.AudioEncs);
    // The source holds "MP3" here, so the empty text proves that the copy skips this field; the
    // sound encoder travels in AudioFmt.
    EXPECT_EQ(target.VideoFmt.AudioEnc, "");

    // Copying again replaces the lists rather than adding to them.
    target.Copy(source);
    // Appending would have left four entries.
    EXPECT_EQ(target.VideoFmt.VideoEncs.size(), 2u);
}

// The target is filled first and the preset's values differ from it, so each check tells a kept
// value from a replaced one.
TEST(CustomFmtTest, CopyOfAPresetLeavesTheTargetsOwnValues) {
    TCustomFmt target;
    FillFormat(target);
    TVideoFormatInfo video;
    video.Title = "SD";
    video.AudioEnc = "MP3";
    video.Channel = "1";
    video.SampleRate = "22050 Hz";
    video.AudioBitrate = "64 kbps";
    video.Resolution = "640*480";
    video.VideoEnc = "MPEG4";
    video.VideoBitrate = "900 kbps";
    video.FrameRate = "25 fps";
    video.VideoEncs = {"MPEG4"};
    // A video preset is split in two: its sound settings land in AudioFmt, its picture settings
    // and title in VideoFmt. AudioFmt keeps its own title.
    target.Copy(video);
    EXPECT_EQ(target.Title, "MP4");
    EXPECT_EQ(target.Ext, ".mp4");
    EXPECT_EQ(target.BitRate, 800000);
    EXPECT_FALSE(target.enableVideo);
    EXPECT_EQ(target.AudioFmt.Title, "Stereo");
    EXPECT_EQ(target.AudioFmt.AudioEnc, "MP3");
    EXPECT_EQ(target.AudioFmt.Channel, "1");
    EXPECT_EQ(target.AudioFmt.SampleRate, "22050 Hz");
    EXPECT_EQ(target.AudioFmt.AudioBitrate, "64 kbps");
    EXPECT_EQ(target.VideoFmt.Title, "SD");
    EXPECT_EQ(target.VideoFmt.Resolution, "640*480");
    EXPECT_EQ(target.VideoFmt.VideoEnc, "MPEG4");
    EXPECT_EQ(target.VideoFmt.VideoBitrate, "900 kbps");
    EXPECT_EQ(target.VideoFmt.FrameRate, "25 fps");
    // The list of choices stays although VideoEnc is now "MPEG4", so the chosen encoder need not
    // be in VideoEncs. The parentheses keep the macro from splitting its argument at the comma
    // inside the braces.
    EXPECT_EQ(target.VideoFmt.VideoEncs, (TStringList{"H264", "HEVC"}));

    TAudioFormatInfo audio;
    audio.Title = "Mono";
    audio.AudioEnc = "OGG";
    audio.Channel = "2";
    audio.SampleRate = "48000 Hz";
    audio.AudioBitrate = "192 kbps";
    // Applied on top of the video preset: the sound settings change again, 22050 Hz to 48000 Hz,
    // while the video title "SD" from the earlier copy remains.
    target.Copy(audio);
    EXPECT_EQ(target.AudioFmt.Title, "Stereo");
    EXPECT_EQ(target.AudioFmt.AudioEnc, "OGG");
    EXPECT_EQ(target.AudioFmt.SampleRate, "48000 Hz");
    EXPECT_EQ(target.AudioFmt.AudioBitrate, "192 kbps");
    EXPECT_EQ(target.VideoFmt.Title, "SD");
}

TEST(CustomFmtTest, CurrentFormatIsOneInstanceWithBothSwitchesOn) {
    // Must be bound by reference; a plain TCustomFmt would be a copy with another address. The
    // values checked below hold only while nothing run earlier in the same process has changed
    // this shared instance.
    TCustomFmt& current = CurrentFmt();
    EXPECT_EQ(&current, &CurrentFmt());
    EXPECT_TRUE(current.enableVideo);
    EXPECT_TRUE(current.enableAudio);
    EXPECT_EQ(current.BitRate, 0);
}

TEST(CatalogueTest, EntriesKnowTheirKindAndHoldTheirPresets) {
    TVideoFormatOpt mp4;
    mp4.Title = "MP4";
    mp4.Ext = ".mp4";
    auto preset = std::make_unique<TVideoFormatInfo>();
    preset->Title = "HD 720p";
    preset->Resolution = "1280*720";
    // The entry owns its presets, so the pointer has to be moved in, and preset is null
    // afterwards.
    mp4.Formats.push_back(std::move(preset));
    mp4.VideoEncOpts.push_back(std::make_unique<TVideoEncInfo>());
    mp4.ResolutionOpts.push_back(std::make_unique<TResolutionOpt>());
    EXPECT_EQ(mp4.kind, ftVideo);

    TAudioFormatOpt mp3;
    EXPECT_EQ(mp3.kind, ftAudio);
    // Checked on an entry nobody has filled: the encoder options exist from construction on.
    ASSERT_NE(mp3.EncOpts, nullptr);
    TDeviceFormtOpt phone;
    EXPECT_EQ(phone.kind, ftDevice);
}

} // namespace
