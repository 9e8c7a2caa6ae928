// Whole or cut, for every container the reader opens: each file converted
// alone and merged alone, judged by what its container declares of itself
// and what reading it met, never by a length the libraries worked out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/whole_file.h"
#include "media/ff_encode.h"
#include "media/ff_join.h"
#include "tests/support/decoded_length.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/merge_fixtures.h"
#include "tests/support/shaped_files.h"
#include "tests/support/unit_edges.h"
#include "tests/support/writer_files.h"

using namespace media;
namespace fs = std::filesystem;

namespace {

using namespace test_support;

// The numbers a message names in seconds ("4.00 s").
std::vector<double> SecondsNamedIn(const std::string& AMessage) {
    std::vector<double> out;
    static const std::regex seconds(R"(([0-9]+(\.[0-9]+)?) s\b)");
    for (auto it = std::sregex_iterator(AMessage.begin(), AMessage.end(), seconds); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1]));
    return out;
}

struct TRow {
    std::string Name;
    // The file as the row has it, from the made file's bytes and where its
    // first packet lies.
    std::string Made;
    std::function<std::string(const std::string& ABytes, int64_t AHeader)> Shape;
    // What the reason of a cut one says (a pattern); empty for a whole one.
    std::string Cut;
};

const std::string Av =
    "testsrc=size=64x48:rate=10:duration=2[out0];sine=frequency=440:sample_rate=22050:duration=2[out1]";
const std::string Sound = "sine=frequency=440:sample_rate=22050:duration=2";

std::vector<TRow> Rows() {
    auto whole = [](const std::string& ABytes, int64_t) { return ABytes; };
    auto half = [](const std::string& ABytes, int64_t AHeader) { return HalfOfTheMedia(ABytes, AHeader); };
    auto av = [](const char* AName, const std::string& AOptions) {
        return test_support::LavfiFile(AName, Av, AOptions);
    };
    auto sound = [](const char* AName, const std::string& AOptions) {
        return test_support::LavfiFile(AName, Sound, AOptions);
    };
    const std::string mp4 = av("av.mp4", "-c:v mpeg4 -c:a aac -movflags +faststart");
    const std::string mov = av("av.mov", "-c:v mpeg4 -c:a aac -movflags +faststart");
    const std::string m4a = sound("sound.m4a", "-c:a aac -movflags +faststart");
    // A second sound track, left out of the conversion.
    const std::string mkv = test_support::LavfiFile(
        "two sounds.mkv", Av + ";sine=frequency=880:sample_rate=22050:duration=2[out2]", "-map 0 -c:v mpeg4 -c:a aac");
    const std::string webm = av("av.webm", "-c:v libvpx -b:v 100k -c:a libopus");
    const std::string avi = av("av.avi", "-c:v mpeg4 -c:a libmp3lame");
    const std::string mjpeg = av("mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le");
    const std::string wmv = av("av.wmv", "-c:v wmv2 -c:a wmav2");
    // Sound a second longer than the pictures: the reader gives both the play length.
    const std::string longSound = test_support::LavfiFile(
        "long sound.wmv", "testsrc=size=64x48:rate=10:duration=2[out0];sine=sample_rate=22050:duration=3.5[out1]",
        "-c:v wmv2 -c:a wmav2");
    const std::string ts = av("av.ts", "-c:v mpeg2video -c:a mp2");
    const std::string ps = av("av.mpg", "-c:v mpeg2video -c:a mp2 -f vob");
    const std::string flv = av("av.flv", "-c:v flv -c:a libmp3lame -ar 22050");
    const std::string ogg = sound("sound.ogg", "-c:a libvorbis");
    const std::string wav = sound("sound.wav", "-c:a pcm_s16le");
    const std::string aiff = sound("sound.aiff", "-c:a pcm_s16be");
    const std::string flac = sound("sound.flac", "-c:a flac");
    const std::string mp3 = sound("xing.mp3", "-c:a libmp3lame");
    const std::string plainMp3 = sound("plain.mp3", "-c:a libmp3lame -write_xing 0");
    const std::string gsm =
        test_support::LavfiFile("sound.gsm", "sine=frequency=440:sample_rate=8000:duration=2", "-c:a libgsm -f gsm");
    return {
        {"MP4", mp4, whole, ""},
        {"MP4 cut", mp4, half, "of the input's 2.00 s"},
        {"MOV", mov, whole, ""},
        {"MOV cut", mov, half, "of the input's 2.00 s"},
        {"M4A", m4a, whole, ""},
        {"M4A cut", m4a, half, "of the input's 2.00 s"},
        {"Matroska with a second sound", mkv, whole, ""},
        {"Matroska with a second sound, cut", mkv, half, "the segment reaches"},
        {"WebM", webm, whole, ""},
        {"WebM cut", webm, half, "of the input's 2.01 s|the segment reaches"},
        {"WebM as a browser writes it", webm,
         [](const std::string& ABytes, int64_t) { return AsBrowserWrites(ABytes); }, ""},
        {"WebM as a browser writes it, cut", webm,
         [](const std::string& ABytes, int64_t AHeader) { return HalfOfTheMedia(AsBrowserWrites(ABytes), AHeader); },
         "of the input's 2.01 s|an element of the segment reaches"},
        {"AVI", avi, whole, ""},
        {"AVI cut", avi, half, "the RIFF chunk reaches"},
        {"AVI without its index", avi, [](const std::string& ABytes, int64_t) { return WithoutIndex(ABytes); }, ""},
        {"AVI of MJPEG and PCM", mjpeg, whole, ""},
        {"AVI of MJPEG and PCM, cut", mjpeg, half, "the RIFF chunk reaches"},
        {"WMV", wmv, whole, ""},
        {"WMV with the sound longer", longSound, whole, ""},
        {"WMV cut", wmv, half, "the file size in its header reaches"},
        {"MPEG-TS", ts, whole, ""},
        {"MPEG-PS", ps, whole, ""},
        {"FLV", flv, whole, ""},
        {"FLV cut", flv, half, "the file size in its metadata reaches"},
        {"Ogg", ogg, whole, ""},
        {"WAV", wav, whole, ""},
        {"WAV whose data chunk is larger than the file", wav,
         [](const std::string& ABytes, int64_t) { return DataChunkTooLarge(ABytes); }, "the data chunk reaches"},
        {"AIFF", aiff, whole, ""},
        {"AIFF cut", aiff, half, "the SSND chunk reaches"},
        {"GSM in AIFF-C as Audacity writes it", gsm, [](const std::string& ABytes, int64_t) { return GsmAifc(ABytes); },
         ""},
        {"GSM in AIFF-C, cut", gsm,
         [](const std::string& ABytes, int64_t) {
             const std::string file = GsmAifc(ABytes);
             return file.substr(0, file.size() / 2);
         },
         "the SSND chunk reaches"},
        {"FLAC", flac, whole, ""},
        {"FLAC cut", flac, half, "of the input's 2.00 s"},
        {"MP3 with a Xing frame", mp3, whole, ""},
        {"MP3 with a Xing frame, cut", mp3, half, "of the input's 2.06 s"},
        {"MP3 without one", plainMp3, whole, ""},
    };
}

class WholeOrCutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries));
        TCustomJoiner::RegisterJoinerFormat();
    }

    // The row's file, written into the test's folder.
    static std::string FileOf(const TRow& ARow) {
        const std::string ext =
            fs::path(ARow.Made).extension() == ".gsm" ? ".aiff" : fs::path(ARow.Made).extension().string();
        const std::string file = test_support::FixtureFolder() + "/row " + ARow.Name + ext;
        const int64_t header = fs::path(ARow.Made).extension() == ".gsm" ? 0 : FirstPacketAt(ARow.Made);
        WriteBytes(file, ARow.Shape(FileBytes(ARow.Made), header));
        return file;
    }

    // Converted alone: why the conversion says the output is not whole.
    static std::string Converted(const std::string& AFile, const std::string& AOut,
                                 const std::string& AOptions = "-y -c:v mpeg4 -c:a aac") {
        TFFEncoder encoder;
        encoder.SetTriggerEventInMainThread(false);
        // The check runs where the end of a task is told.
        encoder.SetOnTerminate([](plat::TObject*, const TTerminateInfo&) {});
        const int task = encoder.AddTask(AFile, "", "");
        if (task < 0) return "not opened: " + encoder.LastErrMsg();
        if (encoder.SetOutput(task, AOut, AOptions, "") < 0) return "no output: " + encoder.LastErrMsg();
        encoder.FFmpegs(task)->SetCheckResult(true);
        encoder.Start(0);
        if (!encoder.FFmpegs(task)->Finished()) return "not finished: " + encoder.FFmpegs(task)->LastErrMsg();
        return encoder.FFmpegs(task)->ResultCheck().Failure;
    }

    // Merged alone: why the merge refuses it.
    static std::string Merged(const std::string& AFile, const std::string& AOut,
                              const std::string& AOptions = "-y -c:v mpeg4 -c:a aac") {
        TFFJoiner joiner;
        if (joiner.Add(AFile) < 0) return "not added: " + joiner.LastErrMsg();
        test_support::RunEngineConversion({{"-f ffjoin", joiner.Address()}}, AOptions, AOut);
        return joiner.Failure();
    }
};

// Each whole row also with bytes after it that begin nothing its container
// holds: they are not judged.
std::vector<TRow> WithTrailingBytes(std::vector<TRow> ARows) {
    const size_t count = ARows.size();
    for (size_t i = 0; i < count; ++i) {
        if (!ARows[i].Cut.empty()) continue;
        TRow row = ARows[i];
        row.Name += " with 4 zero bytes after it";
        row.Shape = [shape = row.Shape](const std::string& ABytes, int64_t AHeader) {
            return shape(ABytes, AHeader) + std::string(4, '\0');
        };
        ARows.push_back(row);
    }
    return ARows;
}

TEST_F(WholeOrCutTest, EachContainerIsJudgedByWhatItDeclaresAndWhatWasRead) {
    for (const TRow& row : WithTrailingBytes(Rows())) {
        SCOPED_TRACE(row.Name);
        const std::string file = FileOf(row);
        const std::string out = test_support::FixtureFolder() + "/out " + row.Name + ".mkv";
        const std::string converted = Converted(file, out);
        const std::string merged = Merged(file, out);
        std::printf("%-44s converted: %s; merged: %s\n", row.Name.c_str(),
                    converted.empty() ? "whole" : converted.c_str(), merged.empty() ? "whole" : merged.c_str());
        if (!row.Cut.empty()) {
            EXPECT_TRUE(std::regex_search(converted, std::regex(row.Cut))) << converted;
            EXPECT_TRUE(std::regex_search(merged, std::regex(row.Cut))) << merged;
        } else {
            EXPECT_EQ(converted, "");
            EXPECT_EQ(merged, "");
        }
    }
}

// Files as the programs users meet write them: into a pipe, so that their
// headers keep a placeholder, or ended early; and copies cut short of files
// whose headers state their sizes. A whole one converts and merges with all
// of its sound; a cut one is refused, converted and merged; none ends with
// an empty output told finished.
struct TWriterRow {
    std::string Name;
    std::vector<std::string> Programs; // what making the file needs
    std::function<std::string()> Make;
    std::string Cut; // words the reason of a cut one holds; empty for a whole one
    double Seconds;  // of sound in a whole file
};

std::vector<TWriterRow> WriterRows() {
    const std::string tone = "sine=frequency=440:sample_rate=22050:duration=4";
    auto lavfi = [](const char* AName, const std::string& ASources, const std::string& AOptions) {
        return [=] { return test_support::LavfiFile(AName, ASources, AOptions); };
    };
    auto cut = [](std::function<std::string()> AMake, double AShare, const char* AName) {
        return [=] { return CutCopy(AMake(), AShare, AName); };
    };
    // A minute of sound in ASF behind a header of over 256 KiB (padding
    // left for tags, a cover).
    const std::string largeTag(300 * 1024, 'x');
    const auto largeHeader = lavfi("large header.wma", "sine=frequency=440:sample_rate=22050:duration=60",
                                   "-c:a wmav2 -metadata comment=" + largeTag);
    const auto au = lavfi("tone.au", tone, "-c:a pcm_s16be");
    const auto caf = lavfi("tone.caf", tone, "-c:a pcm_s16le");
    const auto w64 = lavfi("tone.w64", tone, "-c:a pcm_s16le");
    const auto rf64 = lavfi("tone rf64.wav", tone, "-c:a pcm_s16le -rf64 always");
    const auto voc = lavfi("tone.voc", tone, "-c:a pcm_u8");
    const double gstreamer = 20 * 1024 / 22050.0, arecord = (100044 - 44) / 44100.0;
    return {
        {"WAV sox streamed", {"sox"}, [] { return SoxStream("wav"); }, "", 4},
        {"AIFF sox streamed", {"sox"}, [] { return SoxStream("aiff"); }, "", 4},
        {"AIFF-C sox streamed", {"sox"}, [] { return SoxStream("aifc"); }, "", 4},
        {"AU sox streamed", {"sox"}, [] { return SoxStream("au"); }, "", 4},
        {"WAV GStreamer streamed", {"gst-launch-1.0"}, [] { return GstreamerStream("wavenc", "wav"); }, "", gstreamer},
        {"AIFF GStreamer streamed",
         {"gst-launch-1.0"},
         [] { return GstreamerStream("aiffmux", "aiff"); },
         "",
         gstreamer},
        {"WAV arecord ended early", {"arecord"}, ArecordEndedEarly, "", arecord},
        {"FLAC from a WAV stream", {"sox", "flac"}, FlacFromAStream, "", 4},
        {"CAF FFmpeg streamed", {}, [] { return MuxedIntoAPipe("ffmpeg stream.caf", "-c:a pcm_s16le -f caf"); }, "", 4},
        {"AVI FFmpeg streamed", {}, [] { return MuxedIntoAPipe("ffmpeg stream.avi", "-c:a pcm_s16le -f avi"); }, "", 4},
        // Its ds64 sizes left 0: the data runs to the file's end.
        {"RF64 FFmpeg streamed",
         {},
         [] { return MuxedIntoAPipe("ffmpeg stream rf64.wav", "-c:a pcm_s16le -f wav -rf64 always"); },
         "",
         4},
        // Its data size is real: the chunk after it is no sound.
        {"WAV with a LIST chunk after its data", {"sox"}, WavWithListAfterData, "", 4},
        {"FLAC of a file", {"sox", "flac"}, FlacOfAFile, "", 20},
        // Within the usual slack of a second: the total is exact.
        {"FLAC of a file, cut to 97 %",
         {"sox", "flac"},
         cut(FlacOfAFile, 0.97, "flac cut.flac"),
         "of the input's 20.00 s",
         0},
        {"Matroska streamed past the walk", {"gst-launch-1.0"}, LongStreamedMatroska, "", 280000 * 16 / 8000.0},
        {"Matroska streamed past the walk, cut to 95 %",
         {"gst-launch-1.0"},
         cut(LongStreamedMatroska, 0.95, "long streamed recording cut.mkv"),
         "an element of the segment reaches",
         0},
        {"ASF with a large header", {}, largeHeader, "", 60},
        {"ASF with a large header, cut to 60 %",
         {},
         cut(largeHeader, 0.6, "large header cut.wma"),
         "the file size in its header reaches",
         0},
        {"AU cut to 60 %", {}, cut(au, 0.6, "tone cut.au"), "the data size in its header reaches", 0},
        {"CAF cut to 60 %", {}, cut(caf, 0.6, "tone cut.caf"), "the data chunk reaches", 0},
        {"W64 cut to 60 %", {}, cut(w64, 0.6, "tone cut.w64"), "the data chunk reaches", 0},
        {"RF64 cut to 60 %", {}, cut(rf64, 0.6, "tone rf64 cut.wav"), "of the input's 4.00 s", 0},
        {"VOC cut to 60 %", {}, cut(voc, 0.6, "tone cut.voc"), "a block reaches", 0},
    };
}

TEST_F(WholeOrCutTest, FilesOtherProgramsWriteAreWholeOrCutAsTheyHold) {
    for (const TWriterRow& row : WriterRows()) {
        SCOPED_TRACE(row.Name);
        bool programs = true;
        for (const std::string& program : row.Programs)
            programs = programs && HasProgram(program);
        if (!programs) {
            ADD_FAILURE() << "a writer is missing (scripts/setup.sh installs them)";
            continue;
        }
        const std::string file = row.Make();
        const std::string out = test_support::FixtureFolder() + "/out " + row.Name + ".mkv";
        const std::string converted = Converted(file, out);
        const TDecodedLength convertedLength = DecodedLength(out);
        const std::string merged = Merged(file, out);
        const TDecodedLength mergedLength = DecodedLength(out);
        std::printf("%-48s converted: %s (%.2f s), merged: %s (%.2f s)\n", row.Name.c_str(),
                    converted.empty() ? "whole" : converted.c_str(), convertedLength.Audio,
                    merged.empty() ? "whole" : merged.c_str(), mergedLength.Audio);
        if (!row.Cut.empty()) {
            EXPECT_NE(converted.find(row.Cut), std::string::npos) << converted;
            EXPECT_NE(merged.find(row.Cut), std::string::npos) << merged;
            // None of these files holds a length of over ten minutes: a message naming one took a placeholder.
            for (const std::string& message : {converted, merged})
                for (const double seconds : SecondsNamedIn(message))
                    EXPECT_LT(seconds, 600) << message;
            continue;
        }
        EXPECT_EQ(converted, "");
        EXPECT_EQ(merged, "");
        // An encoder's priming and last frame.
        EXPECT_NEAR(convertedLength.Audio, row.Seconds, 0.15);
        EXPECT_NEAR(mergedLength.Audio, row.Seconds, 0.15);
    }
}

// Kinds whose containers state no size of the whole: streams of pages,
// frames, packets and blocks, as their writers write them into pipes, each
// in five shapes:
// - whole;
// - whole with bytes after it that begin no unit (zeros, a stray byte, a
//   capture cut short before another);
// - stopped between units: every unit whole, no end marker (an Ogg stream's
//   end page, a GIF's trailer, a program stream's end code), as a writer
//   stopped, or killed, leaves it;
// - cut inside a unit, at half, 90 and 99 % of its bytes;
// - cut on a unit's edge, where a picture or sound frame goes on in the
//   next unit (a TS packet, a pack, a slice, a GIF's sub-block).
// Whole shapes convert and merge whole; cut ones are refused, converted and
// merged, with words naming what is cut. A cut on an edge between whole
// units is a stopped writer's file, and whole: nothing tells it apart.
struct TShape {
    std::string Name;
    // The shaped bytes, from the whole file.
    std::function<std::string(const std::string& AFile)> Shape;
    // What the reason says (a pattern); empty for a whole file.
    std::string Cut;
};

struct TStreamKind {
    std::string Name;
    std::vector<std::string> Programs;
    std::function<std::string()> Make;
    // What the reason of a copy cut inside a unit says (a pattern); empty
    // where nothing tells (raw HEVC: its decoder marks no damage), or where
    // a cut copy would not be the same from run to run.
    std::string Cut;
    std::vector<TShape> Shapes;
};

// The first AEdge bytes of the file; the whole file where there is no such
// edge, so that a row without its edge fails.
std::function<std::string(const std::string&)> UpTo(std::function<size_t(const std::string& ABytes)> AEdge) {
    return [=](const std::string& AFile) {
        const std::string bytes = FileBytes(AFile);
        const size_t edge = AEdge(bytes);
        return edge == std::string::npos ? bytes + "no such edge" : bytes.substr(0, edge);
    };
}

TShape Trailing(const std::string& AName, const std::string& ABytes) {
    return {AName, [=](const std::string& AFile) { return FileBytes(AFile) + ABytes; }, ""};
}

std::vector<TStreamKind> StreamKinds() {
    auto lavfi = [](const char* AName, const std::string& ASources, const std::string& AOptions) {
        return [=] { return test_support::LavfiFile(AName, ASources, AOptions); };
    };
    auto by = [](const char* AWriter) { return [=] { return StreamWrittenBy(AWriter); }; };
    const std::string tone = "sine=frequency=440:sample_rate=22050:duration=2";
    const std::string pictures = "testsrc=size=64x48:rate=10:duration=2";
    const TShape zeros = Trailing("with 4 zero bytes after it", std::string(4, '\0'));
    auto frames = [](const char* AName) {
        // The frames the libraries read.
        return TShape{AName, [](const std::string& AFile) {
                          const std::string bytes = FileBytes(AFile);
                          return bytes.substr(0, std::min(bytes.size(), PacketEdge(AFile)));
                      },
                      ""};
    };
    auto ogg = [&](const char* AName, const std::string& AProgram, std::function<std::string()> AMake) {
        return TStreamKind{AName,
                           AProgram.empty() ? std::vector<std::string>{} : std::vector<std::string>{"sox", AProgram},
                           AMake,
                           "an Ogg page reaches",
                           {zeros,
                            {"stopped between pages", UpTo([](const std::string& B) { return OggPageEdge(B, false); }),
                             ""},
                            // The packet cut at the page's edge is dropped whole.
                            {"cut on a page's edge inside a packet",
                             UpTo([](const std::string& B) { return OggPageEdge(B, true); }), ""}}};
    };
    const std::string decoded = "its last (picture|sound frame) is cut off|it ends inside a packet";
    auto ts = [&](const char* AName, std::vector<std::string> APrograms, std::function<std::string()> AMake) {
        return TStreamKind{
            AName,
            APrograms,
            AMake,
            "the last transport packet reaches|" + decoded,
            {zeros,
             Trailing("with 4,096 zero bytes after it", std::string(4096, '\0')),
             {"after a capture cut short",
              [](const std::string& AFile) {
                  const std::string bytes = FileBytes(AFile);
                  return bytes.substr(0, bytes.size() / 2 + 100) + bytes;
              },
              ""},
             {"stopped between PES packets", UpTo([](const std::string& B) { return TsPacketEdge(B, true); }), ""},
             {"cut on a packet's edge inside a PES", UpTo([](const std::string& B) { return TsPacketEdge(B, false); }),
              decoded}}};
    };
    auto ps = [&](const char* AName, std::function<std::string()> AMake) {
        return TStreamKind{
            AName,
            {},
            AMake,
            "a packet reaches|a pack's head reaches|" + decoded,
            {Trailing("with 2 zero bytes after it", std::string(2, '\0')), zeros,
             {"stopped without its end code", [](const std::string& AFile) { return WithoutEndCode(FileBytes(AFile)); },
              ""},
             {"cut on a pack's edge inside a frame", UpTo(PsPackInsideAFrame), decoded}}};
    };
    auto audio = [&](const char* AName, std::vector<std::string> APrograms, std::function<std::string()> AMake,
                     const char* AWords, std::vector<TShape> AMore = {}) {
        std::vector<TShape> shapes = {zeros, frames("stopped between frames")};
        shapes.insert(shapes.end(), AMore.begin(), AMore.end());
        return TStreamKind{AName, APrograms, AMake, AWords, shapes};
    };
    return {
        ogg("Ogg Vorbis by oggenc", "oggenc", by("oggenc")),
        ogg("Ogg Opus by opusenc", "opusenc", by("opusenc")),
        ogg("Ogg Speex by speexenc", "speexenc", by("speexenc")),
        ogg("Ogg chained", "oggenc", [] { return ChainedOgg("ogg"); }),
        ogg("Ogg Vorbis by FFmpeg", "",
            lavfi("ffmpeg vorbis.ogg", "anoisesrc=duration=4:sample_rate=22050:seed=7", "-c:a libvorbis")),
        // Its length differs from run to run; its cuts are the other Ogg rows'.
        {"Ogg Vorbis by GStreamer's oggmux, interrupted", {"gst-launch-1.0"}, OggmuxInterrupted, "", {zeros}},
        audio("ADTS by GStreamer", {"gst-launch-1.0"}, by("gst-voaacenc"), "an ADTS frame reaches"),
        audio("ADTS by FFmpeg", {}, [] { return MuxedIntoAPipe("ffmpeg stream.aac", "-c:a aac -f adts"); },
              "an ADTS frame reaches"),
        audio("MP2 by twolame", {"sox", "twolame"}, by("twolame"), "an MPEG audio frame reaches"),
        audio("MP3 by lame into a pipe", {"sox", "lame"}, by("lame"), "an MPEG audio frame reaches",
              {Trailing("with one 0xFF byte after it", "\xFF")}),
        audio("MP3s one after the other", {"sox", "lame"}, ConcatenatedMp3, "an MPEG audio frame reaches"),
        ts("MPEG-TS by FFmpeg", {}, lavfi("ffmpeg.ts", pictures + "[out0];" + tone + "[out1]", "-c:v mpeg2video -c:a mp2")),
        ts("MPEG-TS by GStreamer", {"gst-launch-1.0"}, by("gst-mpegtsmux")),
        ps("MPEG-PS by FFmpeg", lavfi("ffmpeg.mpg", pictures + "[out0];" + tone + "[out1]", "-c:v mpeg2video -c:a mp2")),
        ps("VOB by FFmpeg",
           lavfi("ffmpeg.vob", pictures + "[out0];" + tone + "[out1]", "-c:v mpeg2video -c:a mp2 -f vob")),
        {"GIF by FFmpeg",
         {},
         lavfi("ffmpeg.gif", pictures, "-f gif"),
         "a block reaches",
         {zeros,
          {"stopped between pictures, without its trailer",
           [](const std::string& AFile) { return FileBytes(AFile).substr(0, PacketEdge(AFile)); }, ""},
          {"cut between sub-blocks of a picture", UpTo(GifSubBlockEdge), "a block reaches"}}},
        {"YUV4MPEG by FFmpeg",
         {},
         lavfi("ffmpeg.y4m", pictures, "-pix_fmt yuv420p -f yuv4mpegpipe"),
         "a frame reaches",
         {zeros, {"stopped between frames", UpTo(Y4mFrameEdge), ""}}},
        {"raw H.264 by x264, in slices",
         {"ffmpeg", "x264"},
         by("x264 slices"),
         "its last picture is cut off",
         {zeros,
          {"stopped between pictures", UpTo([](const std::string& B) { return SliceEdge(B, false, true); }), ""},
          {"cut between slices of a picture", UpTo([](const std::string& B) { return SliceEdge(B, false, false); }),
           "its last picture is cut off"}}},
        {"raw HEVC by x265, in slices",
         {"ffmpeg", "x265"},
         by("x265 slices"),
         "",
         {zeros,
          {"stopped between pictures", UpTo([](const std::string& B) { return SliceEdge(B, true, true); }), ""}}},
    };
}

TEST_F(WholeOrCutTest, StreamsOfUnitsAreWholeOrCutAsTheyHold) {
    for (const TStreamKind& kind : StreamKinds()) {
        bool programs = true;
        for (const std::string& program : kind.Programs)
            programs = programs && HasProgram(program);
        if (!programs) {
            ADD_FAILURE() << kind.Name << ": a writer is missing (scripts/setup.sh installs them)";
            continue;
        }
        const std::string made = kind.Make();
        const std::string ext = fs::path(made).extension().string();
        // The whole file, the shapes, then the cuts inside a unit (none where
        // nothing tells them).
        std::vector<std::pair<std::string, std::string>> rows = {{kind.Name, made}};
        std::vector<std::string> words = {""};
        for (const TShape& shape : kind.Shapes) {
            const std::string name = kind.Name + ", " + shape.Name;
            const std::string file = test_support::FixtureFolder() + "/" + name + ext;
            WriteBytes(file, shape.Shape(made));
            rows.emplace_back(name, file);
            words.push_back(shape.Cut);
        }
        for (const double share : {0.5, 0.9, 0.99}) {
            if (kind.Cut.empty()) break;
            const std::string name = kind.Name + ", cut to " + std::to_string(int(share * 100)) + " %";
            rows.emplace_back(name, CutCopy(made, share, name + ext));
            words.push_back(kind.Cut);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& [name, file] = rows[i];
            SCOPED_TRACE(name);
            const std::string out = test_support::FixtureFolder() + "/out " + name + ".mkv";
            // MP3 takes every sound here as it comes (AAC no Speex without a layout).
            const std::string converted = Converted(file, out, "-y -c:v mpeg4 -c:a libmp3lame");
            const std::string merged = Merged(file, out, "-y -c:v mpeg4 -c:a libmp3lame");
            std::printf("%-64s converted: %s; merged: %s\n", name.c_str(),
                        converted.empty() ? "whole" : converted.c_str(), merged.empty() ? "whole" : merged.c_str());
            if (words[i].empty()) {
                EXPECT_EQ(converted, "");
                EXPECT_EQ(merged, "");
                continue;
            }
            EXPECT_TRUE(std::regex_search(converted, std::regex(words[i]))) << converted;
            EXPECT_TRUE(std::regex_search(merged, std::regex(words[i]))) << merged;
        }
    }
}

// A file opened as the engine opens an input, for its declarations; null
// when it does not open.
engine::TInputContextPtr Opened(const std::string& AFile) {
    AVDictionary* options = nullptr;
    engine::OpenAsStreamWhereWrapped(AFile, &options);
    AVFormatContext* context = nullptr;
    const int opened = engine::lib::avformat_open_input(&context, AFile.c_str(), nullptr, &options);
    engine::lib::av_dict_free(&options);
    engine::TInputContextPtr input(opened < 0 ? nullptr : context);
    if (input && engine::lib::avformat_find_stream_info(input.get(), nullptr) < 0) input.reset();
    return input;
}

// sox keeps a WAV's sizes in 32 bits: past 4 GiB they wrap, and only the
// fact chunk's count says how much sound there is. The data is read to the
// file's end, whole; a cut copy falls short of that count.
TEST_F(WholeOrCutTest, AWavOver4GiBIsReadToItsEnd) {
    if (!HasProgram("sox")) GTEST_FAIL() << "sox is missing (scripts/setup.sh installs it)";
    const int64_t whole = 4300800080;
    for (const double share : {1.0, 0.5, 0.9, 0.99}) {
        const std::string name = "sox over 4 GiB" + (share < 1 ? " cut to " + std::to_string(int(share * 100)) : "");
        SCOPED_TRACE(name);
        const std::string file =
            SoxWavOver4GiB(name + ".wav", share < 1 ? static_cast<int64_t>(static_cast<double>(whole) * share) : -1);
        // Else the library's reader crawls through the silence for chunks.
        EXPECT_TRUE(engine::OpenAsStream(file));
        const engine::TInputContextPtr in = Opened(file);
        ASSERT_NE(in, nullptr);
        engine::ReadDataToEnd(in.get());
        const engine::TDeclaredExtent extent = engine::ReadDeclaredExtent(in.get(), engine::TInputDescriptor());
        EXPECT_TRUE(extent.DataToEnd);
        // Its wrapped sizes state no length.
        EXPECT_FALSE(engine::StatesLength(in.get(), extent));
        const std::string cut = engine::CutReason(extent);
        if (share < 1) {
            EXPECT_NE(cut.find("the sample count of its fact chunk reaches to byte 4300800080"), std::string::npos)
                << cut;
            continue;
        }
        EXPECT_EQ(cut, "");
        // The reader goes on past the wrapped data size (5,832,704 bytes).
        const engine::TPacketPtr packet(engine::lib::av_packet_alloc());
        ASSERT_NE(packet, nullptr);
        int64_t reached = 0;
        while (reached < 8 << 20 && engine::lib::av_read_frame(in.get(), packet.get()) >= 0) {
            reached = std::max(reached, packet->pos + packet->size);
            engine::lib::av_packet_unref(packet.get());
        }
        EXPECT_GE(reached, 8 << 20);
        // The engine opens it as quickly (a second of it converted), and so does the reader of merges and rows.
        EXPECT_EQ(Converted(file, test_support::FixtureFolder() + "/out sox over 4 GiB.flac", "-y -t 1 -c:a flac"), "");
        media::TFFDecoder reader;
        EXPECT_TRUE(reader.LoadFile(file)) << reader.LastErrMsg();
    }
}

// A VOC whose writer was killed keeps its sound block's size 0, which the
// library reads as running to the file's end: whole, as it is read.
TEST_F(WholeOrCutTest, AVocBlockOfSizeZeroRunsToTheEnd) {
    if (!HasProgram("sox")) GTEST_FAIL() << "sox is missing (scripts/setup.sh installs it)";
    const std::string file = SoxVocEndedEarly();
    const std::string out = test_support::FixtureFolder() + "/out sox ended early.mkv";
    EXPECT_EQ(Converted(file, out), "");
    EXPECT_GT(DecodedLength(out).Audio, 2.5);
    EXPECT_EQ(Merged(file, out), "");
}

// A streamed Matroska whose tail holds many cluster heads of unknown size
// before what no segment holds: each head found from the end starts a walk to
// that end. The walks share one budget of reads, and a stop ends them: the
// file is not followed, never whole.
TEST_F(WholeOrCutTest, AWalkThatDoesNotEndIsBounded) {
    if (!HasProgram("gst-launch-1.0")) GTEST_FAIL() << "gst-launch-1.0 is missing (scripts/setup.sh installs it)";
    std::string bytes = FileBytes(StreamWrittenBy("gst-matroskamux"));
    // Void elements past a walk's 2^18, then cluster heads with their time codes.
    for (int i = 0; i < 1 << 18; ++i)
        bytes += std::string("\xEC\x80", 2);
    for (int i = 0; i < 150000; ++i)
        bytes += std::string("\x1F\x43\xB6\x75\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xE7\x81\x00", 15);
    bytes += std::string("\x1A\x45\xDF\xA3\x80", 5);
    const std::string file = test_support::FixtureFolder() + "/hostile tail.mkv";
    WriteBytes(file, bytes);
    const engine::TInputContextPtr in = Opened(file);
    ASSERT_NE(in, nullptr);
    const engine::TDeclaredExtent extent = engine::ReadDeclaredExtent(in.get(), engine::TInputDescriptor());
    EXPECT_EQ(engine::CutReason(extent),
              "the file may be cut: its clusters could not be followed to the file's end");
    const std::atomic<bool> stop{true};
    const engine::TDeclaredExtent stopped = engine::ReadDeclaredExtent(in.get(), engine::TInputDescriptor(), &stop);
    EXPECT_EQ(engine::CutReason(stopped),
              "the file may be cut: its elements could not be followed to the file's end");
}

// An output that holds nothing of an input that holds something is never
// finished, whatever else was read; one that holds nothing of an input that
// holds nothing is.
TEST(WholeVerdictTest, AnOutputThatHoldsNothingOfItsInputIsNeverWhole) {
    const struct {
        const char* Name;
        bool HoldsMedia;
        std::vector<engine::TJudgedStream> Streams;
        bool Whole;
    } cases[] = {
        {"nothing written of sound read", true, {{0, 0, 0, -1, -1}}, false},
        {"nothing written of a data chunk", true, {{0, 0, 0, -1, -1}, {0, 1, 4000000, -1, -1}}, false},
        {"sound written", true, {{0, 0, 4000000, -1, -1}}, true},
        {"nothing written of an empty file", false, {{0, 0, 0, -1, -1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        engine::TJudgedInput input;
        input.Name = "in.wav";
        input.HoldsMedia = c.HoldsMedia;
        const engine::TWholeVerdict verdict = engine::JudgeWhole({input}, c.Streams, "converted");
        EXPECT_EQ(verdict.Failure.empty() && verdict.Expected < 0, c.Whole) << verdict.Failure;
    }
}

} // namespace
