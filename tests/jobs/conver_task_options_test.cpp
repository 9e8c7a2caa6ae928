// Option strings and filter graphs of jobs: the texts for a table of targets
// and edits, graphs that the filter library parses into exactly the intended
// filters whatever a watermark's file name holds, codec names that the
// installed libraries know, and outputs that the engine opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_options.h"
#include "jobs/conver_task.h"
#include "jobs/utils.h"
#include "tests/engine/engine_output_fixture.h"
#include "tests/support/comma_locale.h"
#include "tests/support/media_writer.h"

using namespace jobs;
namespace lib = engine::lib;
namespace fs = std::filesystem;

namespace {

// The engine's own word splitting.
std::vector<std::string> Words(const std::string& AText) {
    // The list hands out plain char pointers, so the words are copied into strings before the list
    // goes out of scope.
    engine::TWordList list(AText);
    return std::vector<std::string>(list.Words(), list.Words() + list.Count());
}

std::string ReplaceAll(std::string AText, const std::string& AFrom, const std::string& ATo) {
    // The search goes on behind the inserted text, so a replacement that contains AFrom is not
    // replaced again. AFrom must not be empty: an empty text is found at every position and the
    // loop would not end.
    for (size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
        AText.replace(at, AFrom.size(), ATo);
    return AText;
}

// What the option builder writes after "-c:v libx264" on this machine.
std::string X264Tail() {
    // The text follows "libx264" directly, hence the leading space. Eight processors give "
    // -threads 8 -pix_fmt yuv420p"; a single one gives the pixel format alone.
    return (CpuCount() > 1 ? " -threads " + std::to_string(CpuCount()) : std::string()) + " -pix_fmt yuv420p";
}

// What the option builder writes for a picture that the container's own
// encoder makes: MP4's is H.264 where the libraries have an encoder of it.
std::string Mp4DefaultTail() {
    // The answer comes from the loaded libraries, so this and the other pieces that look up an
    // encoder may be asked for only after the fixture's SetUp has loaded them.
    return lib::avcodec_find_encoder(AV_CODEC_ID_H264) ? " -pix_fmt yuv420p" : "";
}

// What it writes after "-c:v libvpx": VP8's 4:2:0 where the libraries have
// the encoder.
std::string VpxTail() {
    // An empty tail stands for libraries without libvpx: the encoder name is still expected in the
    // string, just without a pixel format behind it.
    return lib::avcodec_find_encoder_by_name("libvpx") ? " -pix_fmt yuv420p" : "";
}

// The piece includes its own "-c:a ", because the experimental flag belongs to the encoder called
// "aac" alone. Whatever other encoder PickAacEncoder names is written without it.
std::string AacPiece() {
    const std::string aac = PickAacEncoder();
    return "-c:a " + aac + (aac == "aac" ? " -astrict experimental" : "");
}

// One target format; texts left empty are not set.
struct TTarget {
    // Printed with a failed check, as it is the one thing that tells the rows of the table apart.
    const char* Name;
    const char* Ext = "";
    const char* AudioEnc = "";
    const char* Channel = "";
    const char* SampleRate = "";
    const char* AudioBitrate = "";
    const char* VideoEnc = "";
    const char* VideoBitrate = "";
    const char* FrameRate = "";
    const char* Resolution = "";
    // Bits per second for sound and picture together; 0 asks for no split. 800000 gives the sound
    // a quarter, 200k, and the picture the remaining 600k, with a buffer of twice that, 1200k.
    int64_t BitRate = 0;
    // Both streams are on unless a row turns them off. A sound-only container keeps true here and
    // still expects " -vn", since there the builder drops the picture by the extension.
    bool Video = true;
    bool Audio = true;
    // "{x264}", "{aac}", "{av1}", "{mp4}" and "{vpx}" stand for the machine-dependent pieces.
    const char* Args = "";
};

// Each field is assigned, the empty ones too, so the format holds what the row says and no default
// of a fresh job shows through. A new field of TTarget has to be added here as well, or its rows
// would test nothing.
void Apply(const TTarget& ATarget, TCustomFmt& AFmt) {
    AFmt.Ext = ATarget.Ext;
    AFmt.AudioFmt.AudioEnc = ATarget.AudioEnc;
    AFmt.AudioFmt.Channel = ATarget.Channel;
    AFmt.AudioFmt.SampleRate = ATarget.SampleRate;
    AFmt.AudioFmt.AudioBitrate = ATarget.AudioBitrate;
    AFmt.VideoFmt.VideoEnc = ATarget.VideoEnc;
    AFmt.VideoFmt.VideoBitrate = ATarget.VideoBitrate;
    AFmt.VideoFmt.FrameRate = ATarget.FrameRate;
    AFmt.VideoFmt.Resolution = ATarget.Resolution;
    AFmt.BitRate = ATarget.BitRate;
    AFmt.enableVideo = ATarget.Video;
    AFmt.enableAudio = ATarget.Audio;
}

// The AV1 encoder of this build and its speed setting.
std::string Av1Piece() {
    // SVT-AV1 is preferred to libaom. With neither present the text still names libsvtav1, so the
    // expected string stays defined on a machine that could not encode it.
    if (lib::avcodec_find_encoder_by_name("libsvtav1")) return "libsvtav1 -preset 8";
    if (lib::avcodec_find_encoder_by_name("libaom-av1")) return "libaom-av1 -cpu-used 8 -row-mt 1";
    return "libsvtav1 -preset 8";
}

// "{aac}" is replaced together with the "-c:a " before it, because AacPiece brings that option
// itself: " -c:a {aac} -c:v mpeg4" becomes " -c:a aac -astrict experimental -c:v mpeg4" where the
// encoder is "aac". None of the pieces contains a placeholder, so the order of the replacements
// does not matter.
std::string Expected(const char* AArgs) {
    std::string args = ReplaceAll(AArgs, "{x264}", X264Tail());
    args = ReplaceAll(args, "-c:a {aac}", AacPiece());
    args = ReplaceAll(args, "{av1}", Av1Piece());
    args = ReplaceAll(args, "{mp4}", Mp4DefaultTail());
    return ReplaceAll(args, "{vpx}", VpxTail());
}

// Args is the whole expected string with its leading space, compared character by character, so
// the order of the options counts too. The initialisers must follow the order of the members in
// TTarget. OptionsDoNotFollowTheLocale takes row 1, the preset with rates, by its index: a row put
// in before it changes that test. The same rows are opened as real outputs by
// TargetsOpenInTheEngine, so a new row has to be a combination that the engine accepts.
const TTarget Targets[] = {
    {.Name = "MP4 H.264/AAC",
     .Ext = ".mp4",
     .AudioEnc = "AAC",
     .VideoEnc = "H264",
     .Args = " -c:a aac -astrict experimental -c:v libx264{x264}"},
    {.Name = "preset 160*120 with rates",
     .Ext = ".mp4",
     .AudioEnc = "AAC",
     .Channel = "2",
     .SampleRate = "44100 Hz",
     .AudioBitrate = "128 kbps",
     .VideoEnc = "H264",
     .VideoBitrate = "1000 kbps",
     .FrameRate = "25 fps",
     .Resolution = "160*120",
     .Args = " -b:a 128k -b:v 1000k -ac 2 -ar 44100 -r 25 -c:a aac -astrict experimental -c:v libx264{x264}"},
    {.Name = "video off",
     .Ext = ".mp4",
     .AudioEnc = "AAC",
     .Video = false,
     .Args = " -vn -c:a aac -astrict experimental"},
    {.Name = "audio off", .Ext = ".mp4", .VideoEnc = "H264", .Audio = false, .Args = " -an -c:v libx264{x264}"},
    {.Name = "both off", .Ext = ".mp4", .Video = false, .Audio = false, .Args = " -vn -an"},
    {.Name = "WebM defaults", .Ext = ".webm", .Args = " -f webm -c:a libvorbis -c:v libvpx{vpx}"},
    {.Name = "WebM VP8 preset",
     .Ext = ".webm",
     .AudioEnc = "OGG",
     .VideoEnc = "VP8",
     .Args = " -f webm -c:a libvorbis -c:v libvpx{vpx}"},
    {.Name = "MP3 audio only",
     .Ext = ".mp3",
     .AudioEnc = "MP3",
     .Channel = "2",
     .SampleRate = "44100 Hz",
     .AudioBitrate = "192 kbps",
     .Args = " -c:v copy -b:a 192k -ac 2 -ar 44100 -c:a libmp3lame"},
    // MP3 holds a picture only as a cover: the input's, copied, whatever the
    // picture presets say; none when video is off.
    {.Name = "MP3 with picture presets",
     .Ext = ".mp3",
     .AudioEnc = "MP3",
     .VideoEnc = "H264",
     .VideoBitrate = "1000 kbps",
     .FrameRate = "25 fps",
     .Args = " -c:v copy -c:a libmp3lame"},
    {.Name = "MP3 with video off", .Ext = ".mp3", .AudioEnc = "MP3", .Video = false, .Args = " -vn -c:a libmp3lame"},
    {.Name = "WAV audio only", .Ext = ".wav", .AudioEnc = "WAV", .Args = " -vn -c:a pcm_s16le"},
    {.Name = "OGG defaults", .Ext = ".ogg", .Args = " -vn -c:a libvorbis"},
    {.Name = "OGG with an unknown encoder", .Ext = ".ogg", .AudioEnc = "Opus", .Args = " -vn"},
    {.Name = "OGV defaults", .Ext = ".ogv", .Args = " -c:a libvorbis -c:v libtheora"},
    // Without a picture to tell the norm: PAL.
    {.Name = "VCD", .Ext = ".vcd", .Args = " -target pal-vcd"},
    {.Name = "SVCD", .Ext = ".svcd", .Args = " -target pal-svcd"},
    {.Name = "DVD", .Ext = ".dvd", .Args = " -target pal-dvd"},
    {.Name = "part of the disc names", .Ext = ".d", .Args = " -target pal-dvd"},
    {.Name = "VCD in capitals", .Ext = ".VCD", .Args = " -target pal-vcd"},
    {.Name = "compress to a lower bit rate",
     .Ext = ".mp4",
     .AudioEnc = "AAC",
     .VideoEnc = "H264",
     .BitRate = 800000,
     .Args = " -c:a aac -astrict experimental -c:v libx264{x264} -b:a 200k -b:v 600k -maxrate 600k -bufsize 1200k"},
    {.Name = "PSP", .Ext = ".PSP", .Args = " -f psp -ar 24000 -r 15000/1001 -c:a {aac} -c:v mpeg4"},
    {.Name = "iPod", .Ext = ".ipod", .Args = " -f ipod -r 15000/1001 -c:a {aac} -c:v mpeg4"},
    {.Name = "RealVideo 1", .Ext = ".rm10", .Args = " -f rm -c:v rv10"},
    {.Name = "RealVideo 2", .Ext = ".rm20", .Args = " -f rm -c:v rv20"},
    {.Name = "WMV", .Ext = ".wmv", .Args = " -c:a wmav2 -c:v wmv2"},
    {.Name = "WMA", .Ext = ".wma", .Args = " -vn -c:a wmav2"},
    {.Name = "WMA with Auto bit rate", .Ext = ".wma", .AudioBitrate = "Auto", .Args = " -vn -c:a wmav2"},
    {.Name = "OGG with video off writes -vn once", .Ext = ".ogg", .Video = false, .Args = " -vn -c:a libvorbis"},
    // Sound-only containers never get a picture stream.
    {.Name = "M4A", .Ext = ".m4a", .AudioEnc = "AAC", .Args = " -vn -c:a aac -astrict experimental"},
    {.Name = "FLAC", .Ext = ".flac", .AudioEnc = "FLAC", .Args = " -vn -c:a flac"},
    {.Name = "AAC in capitals", .Ext = ".AAC", .Args = " -vn"},
    {.Name = "Opus", .Ext = ".opus", .Args = " -vn"},
    {.Name = "AV1", .Ext = ".mp4", .VideoEnc = "AV1", .Args = " -c:v {av1}"},
    {.Name = "MKV", .Ext = ".mkv", .Args = " -c:v libx264{x264}"},
    {.Name = "3GP with AAC",
     .Ext = ".3gp",
     .AudioEnc = "AAC",
     .Args = " -b:a 12.2k -ac 1 -ar 8000 -c:a aac -astrict experimental"},
    {.Name = "FLV 48000 Hz", .Ext = ".flv", .SampleRate = "48000 Hz", .Args = " -ar 44100"},
    {.Name = "FLV 22050 Hz", .Ext = ".flv", .SampleRate = "22050 Hz", .Args = " -ar 22050"},
    {.Name = "FLV without rate", .Ext = ".flv", .Args = " -ar 44100"},
    {.Name = "DivX without frame rate",
     .Ext = ".avi",
     .VideoEnc = "DIVX",
     .Args = " -c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001"},
    {.Name = "DivX at 25 fps",
     .Ext = ".avi",
     .VideoEnc = "DIVX",
     .FrameRate = "25 fps",
     .Args = " -r 25 -c:v mpeg4 -tag:v DIVX -vstrict unofficial"},
    // The libraries' own MPEG-4 encoder: libxvid's encoders share the library's tables.
    {.Name = "Xvid", .Ext = ".avi", .VideoEnc = "XVID", .Args = " -c:v mpeg4 -tag:v XVID"},
    {.Name = "Xvid preset",
     .Ext = ".avi",
     .AudioEnc = "MP3",
     .Channel = "2",
     .SampleRate = "44100 Hz",
     .AudioBitrate = "128 kbps",
     .VideoEnc = "XVID",
     .VideoBitrate = "1500 kbps",
     .FrameRate = "25 fps",
     .Resolution = "640*480",
     .Args = " -b:a 128k -b:v 1500k -ac 2 -ar 44100 -r 25 -c:a libmp3lame -c:v mpeg4 -tag:v XVID"},
    {.Name = "Xvid in Matroska", .Ext = ".mkv", .VideoEnc = "XVID", .Args = " -c:v mpeg4 -tag:v XVID"},
    // A stored custom format may pair Xvid with a container that refuses the tag.
    {.Name = "Xvid in MP4", .Ext = ".mp4", .VideoEnc = "XVID", .Args = " -c:v mpeg4"},
    {.Name = "Auto texts",
     .Ext = ".mp4",
     .Channel = "Auto",
     .SampleRate = "Auto",
     .AudioBitrate = "Auto",
     .VideoBitrate = "Auto",
     .FrameRate = "Auto",
     .Resolution = "Auto",
     .Args = "{mp4}"},
    {.Name = "Auto rate replaces the extension's",
     .Ext = ".psp",
     .SampleRate = "Auto",
     .Args = " -f psp -r 15000/1001 -c:a {aac} -c:v mpeg4"},
    // A channel text is passed on only as a plain count.
    {.Name = "channel text with options", .Ext = ".mp4", .Channel = "2 -y -f null", .Args = "{mp4}"},
};

// Builds option strings with the engine's libraries loaded, as both the builder and the expected
// texts ask which encoders exist. A failed load ends SetUp with a fatal failure, and the test body
// is then not run.
class OptionStringTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)); }
};

TEST_F(OptionStringTest, TargetsGiveTheirOptions) {
    for (const TTarget& target : Targets) {
        // Each row gets a fresh job without an input, so the string follows from the format alone.
        // That is why the disc rows expect PAL here; the norm taken from an input has its own test
        // below.
        TFileConverTask job;
        Apply(target, job.FormatOpt());
        EXPECT_EQ(BuildOutputArgs(job), Expected(target.Args)) << target.Name;
    }
}

// A probed input of a picture size and frame rate, as the reader fills it.
std::unique_ptr<TTaskInputFile> VideoInput(int AWidth, int AHeight, AVRational ARate = {25, 1}) {
    // Nothing is opened: the name is mere text and the fields are set by hand. The sound stream's
    // index is left as constructed, so the input counts as silent until a test sets
    // AudioStreamIndex and its rate. The default of 25/1 makes it a PAL picture for the disc
    // targets.
    auto input = std::make_unique<TTaskInputFile>();
    input->Filename = "/videos/clip.mp4";
    input->VideoStreamIndex = 0;
    input->video_info.Width = AWidth;
    input->video_info.Height = AHeight;
    input->video_info.FrameRate = ARate;
    return input;
}

// A cover is copied where the target takes its format, else made a PNG.
TEST_F(OptionStringTest, CoversTheTargetDoesNotTakeAreMadePngs) {
    // Each row gives the codec expected for one kind of cover in the three containers. BMP is the
    // case that only FLAC refuses, GIF and TIFF are taken by MP3 alone, and WebP by none of them.
    const struct {
        AVCodecID Cover;
        const char* Flac;
        const char* M4a;
        const char* Mp3;
    } cases[] = {
        {AV_CODEC_ID_NONE, "copy", "copy", "copy"}, {AV_CODEC_ID_MJPEG, "copy", "copy", "copy"},
        {AV_CODEC_ID_PNG, "copy", "copy", "copy"},  {AV_CODEC_ID_BMP, "png", "copy", "copy"},
        {AV_CODEC_ID_GIF, "png", "png", "copy"},    {AV_CODEC_ID_WEBP, "png", "png", "png"},
        {AV_CODEC_ID_TIFF, "png", "png", "copy"},
    };
    // The outer loop goes over the covers and the inner one over the containers, so a failure
    // prints the cover's codec number, the extension and the string.
    for (const auto& c : cases)
        for (const auto& [ext, codec] :
             {std::pair{".flac", c.Flac}, std::pair{".m4a", c.M4a}, std::pair{".mp3", c.Mp3}}) {
            TFileConverTask job;
            auto input = std::make_unique<TTaskInputFile>();
            input->Filename = "/music/song.ogg";
            // Only a sound stream is set. The pictures exist as covers alone, which is why the
            // output must not count as having video at the end of the loop.
            input->AudioStreamIndex = 0;
            // A PNG, which the three containers take, stands in front of the cover under test. One
            // cover that the target refuses is thus enough to turn the choice to PNG, even when
            // the first could be copied. With no cover known the list stays empty and "copy" is
            // expected.
            if (c.Cover != AV_CODEC_ID_NONE) input->CoverCodecs = {AV_CODEC_ID_PNG, c.Cover};
            job.addInput(std::move(input));
            job.FormatOpt().Ext = ext;
            const std::string args = BuildOutputArgs(job);
            EXPECT_NE(args.find(std::string(" -c:v ") + codec), std::string::npos) << c.Cover << ext << args;
            // One picture either way: no rate, size or filter.
            EXPECT_EQ(args.find(" -r "), std::string::npos) << args;
            EXPECT_EQ(args.find("-pix_fmt"), std::string::npos) << args;
            // An empty filter option is needed for the copied covers in particular: a stream that
            // is copied cannot pass through a filter.
            EXPECT_EQ(job.buildVideoFilter("", true), "");
            EXPECT_FALSE(OutputHasVideo(job));
        }
}

TEST_F(OptionStringTest, CompressSplitsItsRateBetweenSoundAndPicture) {
    struct TCase {
        const char* Name;
        const char* Ext;
        const char* AudioEnc;
        const char* AudioPreset;
        bool Video;         // the input has a picture
        int InputAudioRate; // 0: no sound
        bool SoundOn;
        int64_t BitRate;
        const char* Rates; // the rate pieces at the end of the string
    };
    // The sound gets a quarter of the total, limited by the input's own rate and the preset's,
    // then raised to the encoder's least rate; the picture gets the rest. Of 1000000 the sound
    // takes 250k, but just 96k if the input has no more. Of 100000 a quarter would be 25k, so
    // Vorbis is raised to 48k and 52k remain. Of 60000 only 12k would remain and the picture is
    // raised to 15k, so this sum exceeds the wanted total.
    const TCase cases[] = {
        {"a quarter to the sound", ".mp4", "AAC", "", true, 320000, true, 1000000,
         " -b:a 250k -b:v 750k -maxrate 750k -bufsize 1500k"},
        {"not above the input's sound", ".mp4", "AAC", "", true, 96000, true, 1000000,
         " -b:a 96k -b:v 904k -maxrate 904k -bufsize 1808k"},
        {"not above the preset's", ".mp4", "AAC", "64 kbps", true, 192000, true, 1000000,
         " -b:a 64k -b:v 936k -maxrate 936k -bufsize 1872k"},
        {"the encoder's least rate", ".webm", "", "", true, 128000, true, 100000,
         " -b:a 48k -b:v 52k -maxrate 52k -bufsize 104k"},
        {"a floor for the picture", ".webm", "", "", true, 128000, true, 60000,
         " -b:a 48k -b:v 15k -maxrate 15k -bufsize 30k"},
        {"sound only", ".mp3", "MP3", "128 kbps", false, 64000, true, 38000, " -b:a 38k"},
        {"sound only, above the input's", ".mp3", "MP3", "", false, 64000, true, 96000, " -b:a 64k"},
        {"a picture target of a sound file", ".mp4", "AAC", "", false, 128000, true, 90000, " -b:a 90k"},
        {"sound off", ".mp4", "AAC", "", true, 128000, false, 800000, " -b:v 800k -maxrate 800k -bufsize 1600k"},
        {"no sound in the input", ".mp4", "AAC", "", true, 0, true, 800000, " -b:v 800k -maxrate 800k -bufsize 1600k"},
        {"PCM takes no rate", ".wav", "WAV", "", false, 128000, true, 90000, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFileConverTask job;
        // An input without a picture is left as constructed, with no picture stream index set. The
        // target may still be a picture format, as in the row where an MP4 is made of a sound file
        // and the sound gets the whole rate.
        auto input = c.Video ? VideoInput(640, 360) : std::make_unique<TTaskInputFile>();
        input->Filename = "/media/in.mp4";
        // A rate of 0 leaves the stream index unset too, so that row is about an input with no
        // sound stream, not about one whose rate is unknown.
        if (c.InputAudioRate > 0) {
            input->AudioStreamIndex = 1;
            input->audio_info.BitRate = c.InputAudioRate;
            input->audio_info.SampleRate = 44100;
            input->audio_info.Channels = 2;
        }
        job.addInput(std::move(input));
        job.FormatOpt().Ext = c.Ext;
        job.FormatOpt().AudioFmt.AudioEnc = c.AudioEnc;
        job.FormatOpt().AudioFmt.AudioBitrate = c.AudioPreset;
        job.FormatOpt().VideoFmt.VideoBitrate = "2000 kbps"; // replaced by the split
        job.FormatOpt().enableAudio = c.SoundOn;
        job.FormatOpt().BitRate = c.BitRate;
        const std::string args = BuildOutputArgs(job);
        // The rate pieces must come last, behind the codec options. An empty Rates passes this
        // check with whatever string, so the PCM row relies on the search for "-b:" further down.
        EXPECT_TRUE(args.ends_with(c.Rates)) << args;
        // A bare "-b" names no stream, so the total must not slip in that way beside the split
        // rates.
        EXPECT_EQ(args.find("-b "), std::string::npos) << args;
        EXPECT_EQ(args.find("2000k"), std::string::npos) << args;
        if (!*c.Rates) {
            EXPECT_EQ(args.find("-b:"), std::string::npos) << args;
        }
    }
}

TEST_F(OptionStringTest, DiscTargetsTakeTheNormFromTheFrameRate) {
    // 25 and 50 pictures a second give PAL; 24, 30, 60 and their 1001 variants give NTSC. 2997/100
    // counts as NTSC although it is not the same fraction as 30000/1001. Other rates fall back to
    // PAL, among them 15 and the two that state nothing, 0/1 and 1/0; the last must not lead to a
    // division by its zero.
    const struct {
        AVRational Rate;
        const char* Norm;
    } cases[] = {
        {{25, 1}, "pal"},      {{50, 1}, "pal"},        {{24, 1}, "ntsc"},       {{30, 1}, "ntsc"},
        {{60, 1}, "ntsc"},     {{24000, 1001}, "ntsc"}, {{30000, 1001}, "ntsc"}, {{60000, 1001}, "ntsc"},
        {{2997, 100}, "ntsc"}, {{15, 1}, "pal"},        {{0, 1}, "pal"},         {{1, 0}, "pal"},
    };
    for (const auto& c : cases)
        for (const char* target : {"vcd", "svcd", "dvd"}) {
            TFileConverTask job;
            // The size is the same for each case, so the frame rate is the one thing that can move
            // the norm.
            job.addInput(VideoInput(320, 240, c.Rate));
            job.FormatOpt().Ext = std::string(".") + target;
            EXPECT_EQ(BuildOutputArgs(job), std::string(" -target ") + c.Norm + "-" + target)
                << c.Rate.num << "/" << c.Rate.den;
        }
}

TEST_F(OptionStringTest, OddPicturesEndInAnEvenSizeStep) {
    // pad rounds each side up to the next even number: 321 gives ceil(160.5)*2 = 322 and 241 gives
    // 242. The new column and row lie at the right and the bottom, where fillborders smears the
    // picture's edge over them. The border is 1 for a side that was odd and 0 for one that was
    // even, hence the three texts.
    const std::string both = "pad=ceil(iw/2)*2:ceil(ih/2)*2,fillborders=right=1:bottom=1:mode=smear";
    const std::string width = "pad=ceil(iw/2)*2:ceil(ih/2)*2,fillborders=right=1:bottom=0:mode=smear";
    const std::string height = "pad=ceil(iw/2)*2:ceil(ih/2)*2,fillborders=right=0:bottom=1:mode=smear";
    struct TCase {
        const char* Name;
        int Width, Height;
        const char* Ext;
        const char* VideoEnc;
        std::function<void(TFileConverTask&)> Edit;
        std::string Graph; // without the quotes
    };
    // The step must go by the size that reaches the encoder, after the edits, not by the input's.
    // 320x241 turned is 241x320, so the width is the odd side. Four tiles of 320x240 with a
    // padding of 7 and a margin of 2 measure 2*320+7+4 = 651 by 2*240+7+4 = 491, both odd although
    // the input is even. An even preset size makes the step needless over an odd input, and
    // targets without a picture, with a fixed size or with an RGB encoder go without it.
    const TCase cases[] = {
        {"even input unchanged", 320, 240, ".mp4", "H264", nullptr, ""},
        {"odd input to H.264", 321, 241, ".mp4", "H264", nullptr, both},
        {"odd width only", 321, 240, ".mkv", "", nullptr, width},
        {"container default encoder", 161, 121, ".avi", "", nullptr, both},
        {"turned: the sides swap", 320, 241, ".mp4", "H264", [](TFileConverTask& j) { j.avFilter().Settranspose(1); },
         "transpose=1," + width},
        {"odd preset size", 320, 240, ".mp4", "H264",
         [](TFileConverTask& j) { j.FormatOpt().VideoFmt.Resolution = "161*121"; }, "scale=161:121," + both},
        {"even preset size over an odd input", 321, 241, ".mp4", "H264",
         [](TFileConverTask& j) { j.FormatOpt().VideoFmt.Resolution = "160*120"; }, "scale=160:120"},
        {"odd crop", 320, 240, ".mp4", "H264",
         [](TFileConverTask& j) {
             // A crop of 101x80 leaves an odd width and an even height. The job's filter takes
             // over the object, so it is filled before it is moved in.
             auto crop = std::make_unique<TVF_crop>();
             crop->out_w = 101, crop->out_h = 80;
             j.avFilter().Setcrop(std::move(crop));
         },
         "crop=101:80:0:0," + width},
        {"tile effect", 320, 240, ".mp4", "H264", [](TFileConverTask& j) { j.avFilter().Seteff(3); },
         "tile=2x2:nb_frames=4:padding=7:margin=2," + both},
        {"no picture in the output", 321, 241, ".mp4", "H264",
         [](TFileConverTask& j) { j.FormatOpt().enableVideo = false; }, ""},
        {"audio target", 321, 241, ".m4a", "", nullptr, ""},
        {"disc target sets its own size", 321, 241, ".dvd", "", nullptr, ""},
        {"lossless RGB encoder takes any size", 321, 241, ".png", "", nullptr, ""},
    };
    for (const TCase& c : cases) {
        TFileConverTask job;
        job.addInput(VideoInput(c.Width, c.Height));
        job.FormatOpt().Ext = c.Ext;
        job.FormatOpt().VideoFmt.VideoEnc = c.VideoEnc;
        // A row with a null Edit leaves the job as it is; calling an empty std::function would
        // throw.
        if (c.Edit) c.Edit(job);
        // An empty Graph means that no option at all is written, not "-vf" with empty quotes.
        EXPECT_EQ(job.buildVideoFilter("", true), c.Graph.empty() ? "" : " -vf \"" + c.Graph + "\"") << c.Name;
    }
    // A merge: the joiner's wanted size is already even.
    TConcatTask merge;
    // The first input is odd on purpose: a merge that took the size step from its inputs, as a
    // single conversion does, would write one here.
    merge.addInput(VideoInput(321, 241));
    merge.addInput(VideoInput(160, 120));
    merge.FormatOpt().Ext = ".mp4";
    merge.FormatOpt().VideoFmt.VideoEnc = "H264";
    EXPECT_EQ(merge.buildVideoFilter("", true), "");
}

TEST_F(OptionStringTest, OptionsDoNotFollowTheLocale) {
    TFileConverTask job;
    Apply(Targets[1], job.FormatOpt());
    // This total is no whole number of thousands, so the split has to bring it to the "k" form in
    // both locales.
    job.FormatOpt().BitRate = 1234567;
    auto eq = std::make_unique<TVF_Eq>();
    eq->contrast = 1.5f;
    job.avFilter().Seteq(std::move(eq));
    auto mark = std::make_unique<TVF_Watermark>();
    mark->filename = "/pics/w.png";
    mark->a = 128;
    job.avFilter().watermark().push_back(std::move(mark));
    // Both strings are taken before the locale changes and serve as the reference. The job is not
    // touched again, so a difference later can come from the locale alone.
    const std::string args = BuildOutputArgs(job), filter = job.buildVideoFilter("", true);

    // The object lives to the end of the test, so the builds below run under the decimal comma.
    // Where no such locale is installed the rest is skipped, as it would prove nothing.
    test_support::TCommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
    EXPECT_EQ(BuildOutputArgs(job), args);
    EXPECT_EQ(job.buildVideoFilter("", true), filter);
    // Equal strings could both be wrong, so the decimal points themselves are looked for as well.
    EXPECT_NE(filter.find("eq=contrast=1.5:brightness=0.0:saturation=1.0"), std::string::npos) << filter;
    // An opacity of 128 is 128/255 = 0.501961; the search needs no more than its beginning.
    EXPECT_NE(filter.find("colorchannelmixer=aa=0.50"), std::string::npos) << filter;
}

// Every codec name that any catalogue name can bring into a string, with any
// extension's defaults, is an encoder of the installed library.
TEST_F(OptionStringTest, EveryEmittedCodecIsAnInstalledEncoder) {
    // The empty name at the end of the list leaves the encoder to the extension's default, as the
    // empty one among the video names does. A name added to the catalogue has to be added here to
    // be covered.
    const char* const audioNames[] = {"AAC",       "AC3",  "MP3", "WMA8", "WMA9", "WAV",       "OGG", "PCM",
                                      "IMA ADPCM", "FLAC", "AMR", "MP2A", "APE",  "PCM_s24be", ""};
    const char* const videoNames[] = {"HEVC",       "VP8",    "H264", "XVID",  "AV1",  "MPEG4",
                                      "MSMPEGV3",   "DNXHD",  "DIVX", "MJPEG", "wmv2", "wmv3",
                                      "MPEG2VIDEO", "MPEG-2", "FLV",  "OGV",   ""};
    const char* const exts[] = {"",     ".mp4", ".ogg", ".ogv", ".psp", ".ipod", ".rm10", ".rm20", ".webm",
                                ".wmv", ".mkv", ".wma", ".3gp", ".vcd", ".flv",  ".swf",  ".avi"};
    // 17 extensions, 15 audio and 17 video names make 4335 strings, but they bring in few
    // different codecs. The set keeps each one once, so an encoder that is missing is reported a
    // single time.
    std::set<std::string> codecs;
    // The group takes the word behind "-c:a" or "-c:v" up to the next space; options that belong
    // to the encoder, such as a preset, are left out.
    const std::regex codec(R"(-c:[av] (\S+))");
    for (const char* ext : exts)
        for (const char* audio : audioNames)
            for (const char* video : videoNames) {
                TFileConverTask job;
                job.FormatOpt().Ext = ext;
                job.FormatOpt().AudioFmt.AudioEnc = audio;
                job.FormatOpt().VideoFmt.VideoEnc = video;
                const std::string args = BuildOutputArgs(job);
                for (std::sregex_iterator it(args.begin(), args.end(), codec), end; it != end; ++it)
                    codecs.insert((*it)[1]);
            }
    // Without this check a pattern that no longer matches the builder's text would leave the loop
    // below with nothing to test, and the test would pass.
    ASSERT_FALSE(codecs.empty());
    // An AMR encoder comes only with libraries built with opencore-amr.
    const std::set<std::string> optional = {"libopencore_amrnb"};
    for (const std::string& name : codecs) {
        // "copy" passes the stream on unchanged and is not the name of an encoder, so a lookup
        // would fail.
        if (name == "copy") continue;
        const bool found = lib::avcodec_find_encoder_by_name(name.c_str()) != nullptr;
        // A missing optional encoder is only noted. One that is neither optional nor found fails
        // the test.
        if (optional.count(name)) {
            if (!found) std::printf("note: optional encoder %s is not in this build\n", name.c_str());
            continue;
        }
        EXPECT_TRUE(found) << name;
    }
}

TEST(JobFilterOptionTest, EditsAndPresetSizeGoIntoOneQuotedOption) {
    // The order within the option is edits, preset size, appended filter. One quarter turn swaps
    // the sides, so the picture is fitted into 160x120 by FitIntoSizeFilter; two turns bring the
    // sides back and a plain scale is enough. "Auto" and an empty size both add no scale, and with
    // no filter at all the option is left out instead of being written with empty quotes.
    struct {
        const char* Name;
        const char* Resolution;
        int Transpose;
        const char* Append;
        std::string Option;
    } const cases[] = {
        {"no edits, preset size", "640*480", 0, "", " -vf \"scale=640:480\""},
        {"no edits, no size", "", 0, "", ""},
        {"size Auto", "Auto", 0, "", ""},
        {"turn only", "", 1, "", " -vf \"transpose=1\""},
        // The turned picture is fitted in whole, not squeezed into the size.
        {"turn and size", "160*120", 1, "", " -vf \"transpose=1," + FitIntoSizeFilter(160, 120, "") + "\""},
        {"two turns and size", "160*120", 2, "", " -vf \"transpose=1,transpose=1,scale=160:120\""},
        {"appended filter after the size", "160*120", 0, "null", " -vf \"scale=160:120,null\""},
        {"appended filter alone", "", 0, "null", " -vf \"null\""},
    };
    for (const auto& c : cases) {
        TFileConverTask job;
        job.FormatOpt().VideoFmt.Resolution = c.Resolution;
        job.avFilter().Settranspose(c.Transpose);
        EXPECT_EQ(job.buildVideoFilter(c.Append, false), c.Option) << c.Name;
    }
    // A merge puts its edits and the preset size in the same order as a single conversion does.
    TConcatTask merge;
    merge.FormatOpt().VideoFmt.Resolution = "640*480";
    merge.avFilter().Setvflip(true);
    EXPECT_EQ(merge.buildVideoFilter("", true), " -vf \"vflip,scale=640:480\"");
}

// Makes a mark in one call; start and end are in microseconds. With the defaults, a start of 0 and
// an end of -1, the overlay gets no time condition, and an AAlpha of 0 adds no opacity filter. Any
// of them set to another value makes the graph longer, which is what the cases below rely on.
std::unique_ptr<TVF_Watermark> Mark(const std::string& AFile, int AW, int AH, int AX, int AY, int64_t AStart = 0,
                                    int64_t AEnd = -1, int AAlpha = 0) {
    auto mark = std::make_unique<TVF_Watermark>();
    mark->filename = AFile;
    mark->w = AW;
    mark->h = AH;
    mark->x = AX;
    mark->y = AY;
    mark->s_pts = AStart;
    mark->e_pts = AEnd;
    mark->a = AAlpha;
    return mark;
}

TEST(EditGraphTest, EditsGiveTheirFilterText) {
    // Setup is a plain function pointer, so the lambdas of the table must not capture anything;
    // each gets the filter to edit as its argument.
    struct TCase {
        const char* Name;
        void (*Setup)(TConverFilter&);
        bool IncludeCrop;
        const char* Append;
        const char* Graph;
    };
    // Whatever order the setters are called in, the text has one fixed order: right turns, left
    // turns, horizontal flip, vertical flip, eq, effect, overlays, crop, appended filter. Empty
    // parts leave no stray comma.
    const TCase cases[] = {
        {"nothing", [](TConverFilter&) {}, true, "", ""},
        {"append only", [](TConverFilter&) {}, true, "null", "null"},
        {"turn right", [](TConverFilter& f) { f.Settranspose(1); }, true, "", "transpose=1"},
        {"two right, one left",
         [](TConverFilter& f) {
             // One filter is written for each quarter turn, the right turns first. A left turn is
             // not set off against a right one, so three filters are expected although one would
             // give the same picture.
             f.Settranspose(2);
             f.Setintranspose(1);
         },
         true, "", "transpose=1,transpose=1,transpose=2"},
        {"flips in order",
         [](TConverFilter& f) {
             // The flips are set in the reverse of the order expected in the text, to show that
             // the order of the calls has no effect.
             f.Setvflip(true);
             f.Sethflip(true);
         },
         true, "", "hflip,vflip"},
        {"eq", [](TConverFilter& f) { f.Seteq(std::make_unique<TVF_Eq>()); }, true, "",
         "eq=contrast=1.0:brightness=0.0:saturation=1.0"},
        {"effect with crop",
         [](TConverFilter& f) {
             // The crop follows the effect, so its position and size refer to the tiled picture,
             // not to a single tile.
             f.Seteff(3);
             auto crop = std::make_unique<TVF_crop>();
             crop->out_w = 100, crop->out_h = 80, crop->x = 4, crop->y = 6;
             f.Setcrop(std::move(crop));
         },
         true, "", "tile=2x2:nb_frames=4:padding=7:margin=2,crop=100:80:4:6"},
        {"crop left out",
         [](TConverFilter& f) {
             // With IncludeCrop false the crop is dropped from the text though it is set on the
             // filter; the effect stays.
             f.Seteff(3);
             f.Setcrop(std::make_unique<TVF_crop>());
         },
         false, "", "tile=2x2:nb_frames=4:padding=7:margin=2"},
        {"crop then appended", [](TConverFilter& f) { f.Setcrop(std::make_unique<TVF_crop>()); }, true, "null",
         "crop=0:0:0:0,null"},
        {"watermark alone", [](TConverFilter& f) { f.watermark().push_back(Mark("/pics/w.png", 100, 50, 10, 20)); },
         true, "", "movie=/pics/w.png,scale=100:50[wm0];[in][wm0]overlay=x=10:y=20"},
        {"watermark over a flip",
         [](TConverFilter& f) {
             // An edit gives the main picture a chain of its own, which ends in the label [main]
             // and feeds the overlay. Without edits, as in the row before, [in] goes into the
             // overlay directly.
             f.Sethflip(true);
             f.watermark().push_back(Mark("/pics/w.png", 100, 50, 10, 20));
         },
         true, "", "movie=/pics/w.png,scale=100:50[wm0];[in]hflip[main];[main][wm0]overlay=x=10:y=20"},
        {"two watermarks with times",
         [](TConverFilter& f) {
             // 5000000 and 10000000 microseconds become 5 and 10 seconds. An open end of -1 beside
             // a later start becomes 18446744073710, which is what -1 gives as an unsigned 64-bit
             // count of microseconds, rounded to seconds. The first overlay's result is labelled
             // [a] to feed the second, while the last one is left open as the graph's output.
             f.watermark().push_back(Mark("/a.png", 10, 10, 1, 2, 5000000, 10000000));
             f.watermark().push_back(Mark("/b.png", 20, 20, 3, 4, 5000000, -1));
         },
         true, "",
         "movie=/a.png,scale=10:10[wm0];movie=/b.png,scale=20:20[wm1];"
         "[in][wm0]overlay=x=1:y=2:enable='between(t,5,10)'[a];[a][wm1]overlay=x=3:y=4"
         ":enable='between(t,5,18446744073710)'"},
        {"half opacity", [](TConverFilter& f) { f.watermark().push_back(Mark("/a.png", 10, 10, 0, 0, 0, -1, 128)); },
         true, "", "movie=/a.png,scale=10:10,colorchannelmixer=aa=0.501961[wm0];[in][wm0]overlay=x=0:y=0"},
        {"watermark then crop",
         [](TConverFilter& f) {
             // The crop comes behind the overlay and so cuts the picture with the mark already on
             // it; the mark's position refers to the uncropped picture.
             f.watermark().push_back(Mark("/a.png", 10, 10, 0, 0));
             f.Setcrop(std::make_unique<TVF_crop>());
         },
         true, "", "movie=/a.png,scale=10:10[wm0];[in][wm0]overlay=x=0:y=0,crop=0:0:0:0"},
    };
    for (const TCase& c : cases) {
        TConverFilter filter;
        c.Setup(filter);
        EXPECT_EQ(filter.buildVideoFilter(c.Append, c.IncludeCrop), c.Graph) << c.Name;
    }
}

TEST(EditGraphTest, CloneCopiesOrClearsTheEdits) {
    TConverFilter source;
    source.Settranspose(1);
    source.Setintranspose(2);
    source.Sethflip(true);
    source.Seteff(9);
    auto eq = std::make_unique<TVF_Eq>();
    eq->saturation = 2.0f;
    source.Seteq(std::move(eq));
    auto crop = std::make_unique<TVF_crop>();
    crop->out_w = 64;
    source.Setcrop(std::move(crop));
    source.watermark().push_back(Mark("/a.png", 10, 10, 0, 0));

    TConverFilter copy;
    copy.Clone(&source);
    // One comparison of the texts covers the turns, flips, effect, eq, crop and watermarks
    // together. The pointers are compared below because equal texts would not show two filters
    // sharing one object.
    EXPECT_EQ(copy.buildVideoFilter("", true), source.buildVideoFilter("", true));
    ASSERT_NE(copy.eq(), nullptr);
    EXPECT_NE(copy.eq(), source.eq());
    EXPECT_NE(copy.crop(), source.crop());
    ASSERT_EQ(copy.watermark().size(), 1u);
    EXPECT_NE(copy.watermark()[0].get(), source.watermark()[0].get());

    // A null source does not reset the filter: eq, crop and watermarks are dropped, while the
    // turns, flips and effect keep their values. The text at the end shows the rest: one right
    // turn, two left, the flip and the effect.
    copy.Clone(nullptr);
    EXPECT_EQ(copy.eq(), nullptr);
    EXPECT_EQ(copy.crop(), nullptr);
    EXPECT_TRUE(copy.watermark().empty());
    EXPECT_EQ(copy.transpose(), 1);
    EXPECT_EQ(copy.intranspose(), 2);
    EXPECT_TRUE(copy.hflip());
    EXPECT_EQ(copy.eff(), 9);
    EXPECT_EQ(copy.buildVideoFilter("", true), "transpose=1,transpose=2,transpose=2,hflip,curves=preset=vintage");
}

// A graph parsed by the filter library, with its filters in creation order.
struct TParsedGraph {
    // The parser's return value; below zero it is an error, and Filters and MovieFiles are then
    // empty.
    int Result = 0;
    // The kinds of filter, such as "scale", not the names of the single instances, so two scales
    // give the same word twice.
    std::vector<std::string> Filters;
    // The file name as each movie source received it, with the graph's quoting already undone.
    std::vector<std::string> MovieFiles;
    std::vector<std::string> OpenInputs;  // labels
    std::vector<std::string> OpenOutputs; // labels; the library names the last "out"
};

TParsedGraph ParseGraph(const std::string& AGraph) {
    TParsedGraph parsed;
    // The pointer owns the graph and with it the filters read below, so their names are copied
    // into strings before it goes.
    engine::TFilterGraphPtr graph(lib::avfilter_graph_alloc());
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    // Both lists go in empty. The parser fills them with the ends that nothing in the text
    // connects, and they belong to the caller afterwards.
    parsed.Result = lib::avfilter_graph_parse_ptr(graph.get(), AGraph.c_str(), &inputs, &outputs, nullptr);
    // An end without a label has a null name, which must not reach the string's constructor; it is
    // recorded as an empty text.
    for (AVFilterInOut* io = inputs; io; io = io->next)
        parsed.OpenInputs.push_back(io->name ? io->name : "");
    for (AVFilterInOut* io = outputs; io; io = io->next)
        parsed.OpenOutputs.push_back(io->name ? io->name : "");
    // Freed before the early return, so that a graph that fails to parse does not leave the lists
    // behind. The labels have been copied by then.
    lib::avfilter_inout_free(&inputs);
    lib::avfilter_inout_free(&outputs);
    if (parsed.Result < 0) return parsed;
    for (unsigned i = 0; i < graph->nb_filters; ++i) {
        AVFilterContext* filter = graph->filters[i];
        parsed.Filters.push_back(filter->filter->name);
        if (parsed.Filters.back() == "movie") {
            uint8_t* value = nullptr;
            // The option belongs to the movie filter's private part, a child of the filter
            // context, so it is not found without the flag for searching children. The returned
            // text is allocated for the caller; av_free accepts a null too, so it needs no
            // condition.
            if (lib::av_opt_get(filter, "filename", AV_OPT_SEARCH_CHILDREN, &value) >= 0 && value)
                parsed.MovieFiles.push_back(reinterpret_cast<char*>(value));
            lib::av_free(value);
        }
    }
    return parsed;
}

// Checks the built graphs by the library's own parser instead of by their text alone, so the
// libraries have to be loaded first.
class GraphParseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)); }

    // A copy of a small video under the given name; the movie source opens
    // its file while the graph is parsed.
    static std::string MediaNamed(const std::string& AName) {
        // AName must hold no "/", as it is one name within the folder. It needs no known extension
        // either: one of the names below ends in a backslash. A copy that already exists is used
        // again, so the same name gives the same path in each test.
        const fs::path folder = fs::path(test_support::FixtureFolder()) / "watermarks";
        fs::create_directories(folder);
        const fs::path file = folder / AName;
        if (!fs::exists(file)) fs::copy_file(test_support::MediaFixture("mkv"), file);
        return file.string();
    }
};

TEST_F(GraphParseTest, EachEffectIsOneFilter) {
    // Each number of an effect with its exact text and the one filter it must parse into. The
    // convolution matrices are in single quotes, since they hold spaces and colons that belong to
    // the filter's arguments.
    const struct {
        int Eff;
        const char* Text;
        const char* Filter;
    } effects[] = {
        {1, "vignette=PI/4", "vignette"},
        {2, "unsharp=luma_msize_x=7:luma_msize_y=7:luma_amount=2.5", "unsharp"},
        {3, "tile=2x2:nb_frames=4:padding=7:margin=2", "tile"},
        {4, "smartblur=5:0.8:0", "smartblur"},
        {5, "colorchannelmixer=.3:.4:.3:0:.3:.4:.3:0:.3:.4:.3", "colorchannelmixer"},
        {6, "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131", "colorchannelmixer"},
        {7,
         "convolution='1 1 1 1 -8 1 1 1 1:1 1 1 1 -8 1 1 1 1:1 1 1 1 -8 1 1 1 1:1 1 1 1 -8 1 1 1 1:5:5:5:1:0:128:128:"
         "0'",
         "convolution"},
        {8, "convolution='-2 -1 0 -1 1 1 0 1 2:-2 -1 0 -1 1 1 0 1 2:-2 -1 0 -1 1 1 0 1 2:-2 -1 0 -1 1 1 0 1 2'",
         "convolution"},
        {9, "curves=preset=vintage", "curves"},
    };
    for (const auto& e : effects) {
        TConverFilter filter;
        filter.Seteff(e.Eff);
        const std::string graph = filter.buildVideoFilter("", true);
        EXPECT_EQ(graph, e.Text) << e.Eff;
        const TParsedGraph parsed = ParseGraph(graph);
        EXPECT_GE(parsed.Result, 0) << e.Eff;
        // A list of exactly one name shows that no comma or semicolon of the text was taken for a
        // border between filters.
        EXPECT_EQ(parsed.Filters, std::vector<std::string>{e.Filter}) << e.Eff;
    }
    // 1 to 9 are the known effects. 0 and 10, the neighbours on both sides, give an empty text
    // instead of an error, and so leave the graph empty.
    EXPECT_EQ(EffectFilterText(0), "");
    EXPECT_EQ(EffectFilterText(10), "");
    TConverFilter unknown;
    unknown.Seteff(10);
    EXPECT_EQ(unknown.buildVideoFilter("", true), "");
}

// The quoted expressions of the fit stay whole through the graph's parser.
TEST_F(GraphParseTest, TurnedPictureFitParses) {
    // A lying, a standing and an odd size, as the fit has to work out its expressions for each
    // shape.
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{720, 1280}, std::pair{1279, 719}}) {
        // The fit is put in twice, without and with a scaler named, to show that it can be
        // followed by another filter. Each one is scale, setsar and pad, so with the turn seven
        // filters are expected.
        const std::string graph = "transpose=1," + FitIntoSizeFilter(w, h, "") + "," + FitIntoSizeFilter(w, h, "area");
        const TParsedGraph parsed = ParseGraph(graph);
        EXPECT_GE(parsed.Result, 0) << graph;
        EXPECT_EQ(parsed.Filters,
                  (std::vector<std::string>{"transpose", "scale", "setsar", "pad", "scale", "setsar", "pad"}))
            << graph;
    }
}

TEST_F(GraphParseTest, AllEditsTogetherParse) {
    // The three marks share one file but differ in their options: the first has times and opacity,
    // the second neither, the third a start alone. Hence a single colorchannelmixer is expected
    // and three movie sources.
    const std::string logo = MediaNamed("logo.mkv");
    TConverFilter filter;
    filter.Settranspose(1);
    filter.Setintranspose(1);
    filter.Sethflip(true);
    filter.Setvflip(true);
    filter.Seteq(std::make_unique<TVF_Eq>());
    filter.Seteff(1);
    filter.watermark().push_back(Mark(logo, 40, 30, 5, 5, 1000000, 3000000, 200));
    filter.watermark().push_back(Mark(logo, 20, 20, 50, 60));
    filter.watermark().push_back(Mark(logo, 10, 10, 0, 0, 2000000, -1));
    auto crop = std::make_unique<TVF_crop>();
    crop->out_w = 100, crop->out_h = 80;
    filter.Setcrop(std::move(crop));

    const TParsedGraph parsed = ParseGraph(filter.buildVideoFilter("", true));
    ASSERT_GE(parsed.Result, 0);
    // Creation follows the text: the chains of the three marks, the edits of the main picture, one
    // overlay for each mark and the crop at the end.
    EXPECT_EQ(parsed.Filters, (std::vector<std::string>{"movie", "scale", "colorchannelmixer", "movie", "scale",
                                                        "movie", "scale", "transpose", "transpose", "hflip", "vflip",
                                                        "eq", "vignette", "overlay", "overlay", "overlay", "crop"}));
    EXPECT_EQ(parsed.MovieFiles, (std::vector<std::string>{logo, logo, logo}));
    // One open input and one open output mean that the labels of the marks, the main chain and the
    // overlays have all found their partner. A mistyped label would show up here as a further open
    // end.
    EXPECT_EQ(parsed.OpenInputs, std::vector<std::string>{"in"});
    EXPECT_EQ(parsed.OpenOutputs, std::vector<std::string>{"out"});
}

// No character of a watermark's file name can add, drop or rename a filter,
// neither in the graph nor in the quoted "-vf" option around it.
TEST_F(GraphParseTest, HostileWatermarkNamesStayOneFileName) {
    // The names hold the characters that mean something to the graph's parser or to the word
    // splitting: quotes, commas, colons, brackets, semicolons, backslashes and outer spaces. One
    // of them is itself a piece of graph that uses the builder's own labels.
    const char* const names[] = {
        "quote'single.mkv",
        "quote\"double.mkv",
        "comma,here.mkv",
        "colon:here.mkv",
        "[bracket]s.mkv",
        "back\\slash.mkv",
        "trailing backslash\\",
        " spaces around .mkv ",
        "semi;colon=equals.mkv",
        "key=value.mkv",
        "[wm0];[in]null[main];[main]'x'.mkv",
        "all'\",:[];=\\ \\\" mixed.mkv",
    };
    for (const char* name : names) {
        const std::string path = MediaNamed(name);
        TFileConverTask job;
        // The flip and the crop stand before and behind the mark's overlay, so a name that broke
        // out of its quoting would also disturb filters that have nothing to do with it.
        job.avFilter().Sethflip(true);
        job.avFilter().watermark().push_back(Mark(path, 40, 30, 5, 5));
        auto crop = std::make_unique<TVF_crop>();
        crop->out_w = 64, crop->out_h = 48;
        job.avFilter().Setcrop(std::move(crop));

        const std::string graph = job.avFilter().buildVideoFilter("", true);
        const TParsedGraph parsed = ParseGraph(graph);
        // Fatal, because after a failed parse the filter list is empty and the checks below would
        // just repeat the failure.
        ASSERT_GE(parsed.Result, 0) << name << "\n" << graph;
        EXPECT_EQ(parsed.Filters, (std::vector<std::string>{"movie", "scale", "hflip", "overlay", "crop"}))
            << name << "\n"
            << graph;
        // The path must come back byte for byte; the right filters alone would not show a name
        // that lost a backslash or a space.
        EXPECT_EQ(parsed.MovieFiles, std::vector<std::string>{path}) << name << "\n" << graph;

        // The engine's word splitting hands the graph over unchanged.
        const std::vector<std::string> words = Words(job.buildVideoFilter("", true));
        // The job has neither an input nor a preset size, so its option holds the same graph as
        // the filter's own text. Exactly two words must come out: a quote or a trailing backslash
        // in the name must not end the quoted word early or join it to what follows.
        EXPECT_EQ(words, (std::vector<std::string>{"-vf", graph})) << name;
    }
}

TEST(QuoteCommandArgTest, SplitsBackToTheSameWord) {
    // The empty text has to survive as one empty word instead of vanishing. A backslash at the end
    // must not escape the closing quote, and one in front of a quote must stay apart from the
    // quote's own escape.
    for (const char* text : {"", "plain", "two words", "a\"b", "a\\b", "a\\\"b", "ends\\", "ends\\\\", "\"", "\\\\\""})
        EXPECT_EQ(Words(QuoteCommandArg(text)), std::vector<std::string>{text}) << text;
}

// Every target opens as an output of the engine, as the encoder opens it.
class TargetOutputTest : public engine_output_test::OutputTest {};

TEST_F(TargetOutputTest, TargetsOpenInTheEngine) {
    for (const TTarget& target : Targets) {
        // Without any stream there is nothing to write.
        if (!target.Video && !target.Audio) continue;
        TFileConverTask job;
        Apply(target, job.FormatOpt());
        job.SetOutPath(Folder.string() + "/");
        auto input = std::make_unique<TTaskInputFile>();
        // The job needs an input to name its output after, but this file is not opened: the engine
        // reads the clip opened below. No stream is set on it, so the options are those of an
        // input that has not been probed.
        input->Filename = "/videos/clip.mp4";
        job.addInput(std::move(input));
        const media::TOutputOptions out = job.GetOutOptions();

        // A new engine for each target keeps the streams, files and last error of one output away
        // from the next.
        Engine = std::make_unique<engine_output_test::TOutputTestEngine>();
        // Without the clip no target could be opened, so this failure ends the test, while a
        // refused target below is reported and the loop goes on.
        ASSERT_GE(OpenClip(), 0) << target.Name;
        const int ret = OpenOutput(out.FileName, out.Options);
        EXPECT_GE(ret, 0) << target.Name << ": " << out.Options << " -> " << out.FileName << "\n"
                          << engine::OptionErrorText << " / " << Engine->LastErrMsg();
    }
}

} // namespace
