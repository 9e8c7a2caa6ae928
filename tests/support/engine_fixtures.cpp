/*
 * Makes small media files on demand by running lavfi sources through the engine, and remembers
 * them so later calls in the same process get the file already written. A request takes a mutex,
 * looks for an earlier result, and otherwise loads the libraries, runs RunEngineConversion and
 * stores the path only once the file is complete. A failure becomes a std::runtime_error and
 * leaves nothing stored, so the next request tries again. The table behind Recipes() drives the
 * enumerated fixtures, both how they are written and what tests may expect of them. The
 * held-pictures clip takes a second pass that rewrites packets directly through the libraries.
 */
#include "tests/support/engine_fixtures.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ffmpeg.h"
#include "tests/support/av_failure.h"
#include "tests/support/media_writer.h"

namespace test_support {

namespace {

// One row of the fixture table: what to feed the engine and what the result must then hold.
// Options and Params describe the same file twice, so a change to a size, rate or codec in one has
// to be made in the other.
struct TRecipe {
    const char* Name;
    // Relative to FixtureFolder(). The extension matters, as no format is named and the container
    // follows from the file name.
    const char* File;
    // The lavfi graph of the first input and the output's option string.
    const char* Sources;
    const char* Options;
    // FileName is left empty in the table; Make fills it in on its own copy.
    TEngineFixtureParams Params;
    // When set, a second conversion (a stream copy with these options) makes
    // the fixture out of the first one's result.
    const char* CopyOptions = nullptr;
};

// The subtitle input of the Subtitled fixture: two cues inside its two seconds.
constexpr const char* SubtitleText = "1\n00:00:00,200 --> 00:00:00,800\nFirst cue\n\n"
                                     "2\n00:00:01,000 --> 00:00:01,600\nSecond cue\n\n";

// The map is sorted by the enum's value, which also gives AllEngineFixtures its order. Being a
// function-local static, it is built on first use, so it can be called during another file's
// static initialisation.
const std::map<TEngineFixture, TRecipe>& Recipes() {
    // Params are given by position: file name, seconds, video codec, width, height, frame rate,
    // frames, rotation, audio tracks, subtitle codec, cues. The frame count is rate times seconds,
    // so AvMp4 has 25 * 2 = 50 and VideoOnly 30 * 1 = 30.
    static const std::map<TEngineFixture, TRecipe> recipes = {
        {TEngineFixture::AvMp4,
         {"AvMp4",
          "av.mp4",
          "testsrc=size=320x240:rate=25:duration=2[out0];sine=frequency=440:duration=2[out1]",
          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ar 44100 -ac 2",
          {"", 2.0, "h264", 320, 240, 25, 50, 0, {{"aac", 44100, 2}}, "", 0}}},
        {TEngineFixture::AvMkv,
         {"AvMkv",
          "av.mkv",
          "testsrc=size=160x120:rate=25:duration=2[out0];sine=frequency=440:duration=2[out1]",
          "-c:v mpeg4 -q:v 4 -c:a ac3 -ar 48000 -ac 2",
          {"", 2.0, "mpeg4", 160, 120, 25, 50, 0, {{"ac3", 48000, 2}}, "", 0}}},
        {TEngineFixture::AvAvi,
         {"AvAvi",
          "av.avi",
          "testsrc=size=160x120:rate=25:duration=1[out0];sine=frequency=440:duration=1[out1]",
          "-c:v mpeg4 -q:v 4 -c:a libmp3lame -ar 44100 -ac 2",
          {"", 1.0, "mpeg4", 160, 120, 25, 25, 0, {{"mp3", 44100, 2}}, "", 0}}},
        {TEngineFixture::AudioWav,
         {"AudioWav",
          "audio.wav",
          "sine=frequency=440:duration=1",
          "-c:a pcm_s16le -ar 44100 -ac 2",
          {"", 1.0, "", 0, 0, 0, 0, 0, {{"pcm_s16le", 44100, 2}}, "", 0}}},
        {TEngineFixture::AudioM4a,
         {"AudioM4a",
          "audio.m4a",
          "sine=frequency=440:duration=1",
          "-c:a aac -ar 48000 -ac 1",
          {"", 1.0, "", 0, 0, 0, 0, 0, {{"aac", 48000, 1}}, "", 0}}},
        {TEngineFixture::VideoOnly,
         {"VideoOnly",
          "video_only.mp4",
          "color=c=blue:size=320x240:rate=30:duration=1",
          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p",
          {"", 1.0, "h264", 320, 240, 30, 30, 0, {}, "", 0}}},
        {TEngineFixture::TwoAudio,
         {"TwoAudio",
          "two_audio.mkv",
          "testsrc=size=160x120:rate=25:duration=1[out0];sine=frequency=440:duration=1[out1];"
          "sine=frequency=880:sample_rate=48000:duration=1[out2]",
          "-map 0:0 -map 0:1 -map 0:2 -c:v mpeg4 -q:v 4 -c:a aac -ar:a:0 44100 -ac:a:0 2 -ar:a:1 48000 -ac:a:1 1",
          {"", 1.0, "mpeg4", 160, 120, 25, 25, 0, {{"aac", 44100, 2}, {"aac", 48000, 1}}, "", 0}}},
        {TEngineFixture::Rotated,
         {"Rotated",
          "rotated.mp4",
          "testsrc=size=160x120:rate=25:duration=1",
          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p",
          {"", 1.0, "h264", 160, 120, 25, 25, 90, {}, "", 0},
          // Only a copied stream gets a display matrix of its own from "rotate".
          // The engine writes the override's matrix as the libraries' tool
          // did, which reads back turned the other way: 270 gives a picture
          // shown turned 90 degrees clockwise, as phones record portrait video.
          "-c copy -metadata:s:v:0 rotate=270"}},
        {TEngineFixture::Subtitled,
         {"Subtitled",
          "subtitles.mkv",
          "testsrc=size=160x120:rate=25:duration=2",
          "-map 0:v -map 1:s -c:v mpeg4 -q:v 4 -c:s srt",
          {"", 2.0, "mpeg4", 160, 120, 25, 50, 0, {}, "subrip", 2}}},
    };
    return recipes;
}

// Shared by EngineFixture, LavfiClip, CompactAvClip and HeldPicturesMkv, which hold it while the
// file is being made. It is not recursive, so none of these may call another of them from inside,
// or the thread would deadlock.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// Writes the recipe's file and returns its parameters with the full path set. EngineFixture calls
// it with Lock() held, which keeps two threads from writing the same file.
TEngineFixtureParams Make(const TRecipe& ARecipe) {
    if (!engine::FFLoader().Load(engine::EngineLibraries))
        throw std::runtime_error("libraries not loaded: " + engine::TFFLoader::LastErrMsg());
    TEngineFixtureParams params = ARecipe.Params;
    params.FileName = FixtureFolder() + "/" + ARecipe.File;
    std::vector<std::pair<std::string, std::string>> inputs = {{"-f lavfi", ARecipe.Sources}};
    // The subtitle codec doubles as the switch for a second input. The cue file has to come after
    // the lavfi input, since the recipe's "-map 1:s" refers to it by position.
    if (!params.SubtitleCodec.empty()) {
        const std::string subtitles = FixtureFolder() + "/cues.srt";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the engine opens the file.
        std::ofstream(subtitles, std::ios::binary) << SubtitleText;
        inputs.emplace_back("", subtitles);
    }
    // With a copy step the encoded file is only an intermediate: rotated.mp4 is made from
    // rotated.mp4.source.mp4. The name ends in .mp4 again so that the container is still chosen by
    // extension.
    const std::string first = ARecipe.CopyOptions ? params.FileName + ".source.mp4" : params.FileName;
    // Pictures this small encode fastest on one thread; a pool per encoder
    // costs more than it saves.
    std::string error = RunEngineConversion(inputs, std::string(ARecipe.Options) + " -threads 1", first);
    if (error.empty() && ARecipe.CopyOptions)
        error = RunEngineConversion({{"", first}}, ARecipe.CopyOptions, params.FileName);
    if (!error.empty()) throw std::runtime_error("cannot make " + params.FileName + ": " + error);
    return params;
}

} // namespace

// The libraries must be loaded beforehand; the callers here do that first. Each call builds a new
// engine, so no options or streams carry over from an earlier conversion. Inputs are opened in the
// order given, which fixes the numbers that "-map" uses, and the output is opened last.
std::string RunEngineConversion(const std::vector<std::pair<std::string, std::string>>& AInputs,
                                const std::string& AOutputOptions, const std::string& AOutput) {
    auto engine = std::make_unique<engine::TCustomFFmpeg>();
    engine->InitOptionDef();
    // Opening can fail by an exception or by a negative result. Both are turned into a message, so
    // the caller has one thing to test: a non-empty string means failure.
    auto open = [&](const std::string& AOptions, const std::string& AName, bool AIsOutput) -> std::string {
        int ret;
        try {
            ret = AIsOutput ? engine->OpenOutputFile(AOptions, "", AName) : engine->OpenInputFile(AOptions, "", AName);
        } catch (const std::exception& e) {
            return e.what();
        }
        return ret < 0 ? "cannot open " + AName + ": " + engine->LastErrMsg() : std::string();
    };
    for (const auto& [options, name] : AInputs)
        if (std::string error = open(options, name, false); !error.empty()) return error;
    if (std::string error = open(AOutputOptions, AOutput, true); !error.empty()) return error;
    engine->StartConvert(false);
    // Asked before Finished(), so that a fatal exception is reported with its own message and not
    // as a mere "not finished".
    if (engine->FatalException()) return engine->FatalMessage();
    if (!engine->Finished()) return "not finished: " + engine->LastErrMsg();
    return std::string();
}

// The result is remembered by AName alone. A second call with the same name returns the first file
// even if its sources or options differ, so a name must stand for one combination of them.
const std::string& LavfiFile(const std::string& AName, const std::string& ASources, const std::string& AOptions) {
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard guard(lock);
    // Creates an empty entry when the name is new. Empty means not made yet: if the conversion
    // throws, the entry stays empty and the next call tries again. References into a std::map
    // survive later insertions, so the returned one stays valid.
    std::string& name = made[AName];
    if (name.empty()) {
        if (!engine::FFLoader().Load(engine::EngineLibraries))
            throw std::runtime_error(engine::TFFLoader::LastErrMsg());
        const std::string file = FixtureFolder() + "/" + AName;
        const std::string error = RunEngineConversion({{"-f lavfi", ASources}}, AOptions, file);
        if (!error.empty()) throw std::runtime_error("cannot make " + file + ": " + error);
        name = file;
    }
    return name;
}

// Make runs before emplace, so when it throws nothing is stored and the next call starts over. The
// returned reference stays valid as other kinds are added. A kind without a recipe throws
// std::out_of_range.
const TEngineFixtureParams& EngineFixture(TEngineFixture AKind) {
    std::lock_guard guard(Lock());
    static std::map<TEngineFixture, TEngineFixtureParams> made;
    if (auto found = made.find(AKind); found != made.end()) return found->second;
    return made.emplace(AKind, Make(Recipes().at(AKind))).first->second;
}

const std::string& LavfiClip(const std::string& AGraph) {
    std::lock_guard guard(Lock());
    static std::map<std::string, std::string> made;
    if (auto found = made.find(AGraph); found != made.end()) return found->second;
    if (!engine::FFLoader().Load(engine::EngineLibraries))
        throw std::runtime_error("libraries not loaded: " + engine::TFFLoader::LastErrMsg());
    // Numbered by the clips made so far: lavfi0.nut, then lavfi1.nut. Entries are never removed,
    // so a number is not given to two graphs; after a failure the count is unchanged and the same
    // name is used again.
    const std::string name = FixtureFolder() + "/lavfi" + std::to_string(made.size()) + ".nut";
    // Read to its end, the lavfi input closes cleanly.
    if (std::string error = RunEngineConversion({{"-f lavfi", AGraph}}, "-map 0 -c copy", name); !error.empty())
        throw std::runtime_error("cannot make " + name + ": " + error);
    return made.emplace(AGraph, name).first->second;
}

const std::string& CompactAvClip() {
    std::lock_guard guard(Lock());
    // If the lambda throws, the static stays uninitialised and the next call runs it again; once
    // it succeeds, the path is fixed for the life of the process.
    static const std::string name = [] {
        if (!engine::FFLoader().Load(engine::EngineLibraries))
            throw std::runtime_error("libraries not loaded: " + engine::TFFLoader::LastErrMsg());
        std::string file = FixtureFolder() + "/compact.mp4";
        const std::string error = RunEngineConversion(
            {{"-f lavfi", "testsrc=size=320x240:rate=25:duration=3[out0];sine=frequency=440:duration=3[out1]"}},
            "-c:v libx264 -preset veryslow -crf 32 -pix_fmt yuv420p -c:a aac -b:a 32k -ar 44100 -ac 2 -threads 1",
            file);
        if (!error.empty()) throw std::runtime_error("cannot make " + file + ": " + error);
        return file;
    }();
    return name;
}

namespace {

// ASource's packets written again into AOutput (Matroska): first the sound
// before AHeldSeconds, then the rest in the order read. The muxer writes
// each packet as soon as it is given, so the pictures follow that sound.
void WriteWithPicturesHeld(const std::string& ASource, const std::string& AOutput, double AHeldSeconds) {
    namespace lib = engine::lib;
    // On failure avformat_open_input frees what it allocated and leaves this pointer null, so it
    // needs an owner only after the check.
    AVFormatContext* opened = nullptr;
    CheckAV(lib::avformat_open_input(&opened, ASource.c_str(), nullptr, nullptr), "avformat_open_input");
    const engine::TInputContextPtr input(opened);
    CheckAV(lib::avformat_find_stream_info(input.get(), nullptr), "avformat_find_stream_info");
    // Together these hold all the packets read, in memory, until the output is written.
    std::vector<engine::TPacketPtr> held, rest;
    for (;;) {
        engine::TPacketPtr packet(lib::av_packet_alloc());
        if (!packet) throw std::runtime_error("av_packet_alloc failed");
        if (lib::av_read_frame(input.get(), packet.get()) < 0) break;
        const AVStream* st = input->streams[packet->stream_index];
        // The pts is turned into seconds by the stream's own time base. At 1/1000 and a limit of
        // 11 s, a sound packet at 10999 is held as early and one at 11000 goes to the rest.
        // Pictures go to the rest whatever their time.
        const bool early = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                           static_cast<double>(packet->pts) * av_q2d(st->time_base) < AHeldSeconds;
        (early ? held : rest).push_back(std::move(packet));
    }

    AVFormatContext* made = nullptr;
    CheckAV(lib::avformat_alloc_output_context2(&made, nullptr, "matroska", AOutput.c_str()),
            "avformat_alloc_output_context2");
    const engine::TFormatContextPtr output(made);
    // Streams are created in the input's order, so a packet's stream_index means the same stream
    // in both files.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* st = lib::avformat_new_stream(output.get(), nullptr);
        if (!st) throw std::runtime_error("avformat_new_stream failed");
        CheckAV(lib::avcodec_parameters_copy(st->codecpar, input->streams[i]->codecpar), "avcodec_parameters_copy");
        // Tags belong to a container; zero lets the Matroska muxer pick its own.
        st->codecpar->codec_tag = 0;
        // Only a wish: avformat_write_header may replace it, which is why packets are rescaled in
        // the loop below, after the header is written.
        st->time_base = input->streams[i]->time_base;
    }
    // No waiting for the stream that has no packet yet.
    output->max_interleave_delta = 1;
    // The header is written through pb, so it must be open before avformat_write_header.
    CheckAV(lib::avio_open(&output->pb, AOutput.c_str(), AVIO_FLAG_WRITE), "avio_open");
    CheckAV(lib::avformat_write_header(output.get(), nullptr), "avformat_write_header");
    for (auto* packets : {&held, &rest})
        for (engine::TPacketPtr& packet : *packets) {
            const int index = packet->stream_index;
            lib::av_packet_rescale_ts(packet.get(), input->streams[index]->time_base,
                                      output->streams[index]->time_base);
            // Takes over the packet's data and leaves the packet blank; its TPacketPtr still owns
            // the empty struct.
            CheckAV(lib::av_interleaved_write_frame(output.get(), packet.get()), "av_interleaved_write_frame");
        }
    // Also flushes packets still queued for interleaving, so it has to come after the last write
    // and before the contexts go.
    CheckAV(lib::av_write_trailer(output.get()), "av_write_trailer");
}

} // namespace

const std::string& HeldPicturesMkv() {
    std::lock_guard guard(Lock());
    static const std::string name = [] {
        if (!engine::FFLoader().Load(engine::EngineLibraries))
            throw std::runtime_error("libraries not loaded: " + engine::TFFLoader::LastErrMsg());
        const std::string file = FixtureFolder() + "/held_pictures.mkv";
        const std::string source = file + ".source.mkv";
        const std::string error = RunEngineConversion(
            {{"-f lavfi", "testsrc=size=160x120:rate=25:duration=1[out0];sine=frequency=440:duration=20[out1]"}},
            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ar 44100 -ac 2 -threads 1", source);
        if (!error.empty()) throw std::runtime_error("cannot make " + source + ": " + error);
        // The tone lasts 20 s, so about 9 s of sound still follow the pictures, which themselves
        // keep their timestamps from 0 to 1 s.
        WriteWithPicturesHeld(source, file, 11.0);
        return file;
    }();
    return name;
}

// Taken from the recipe table, so a kind added there is covered by the tests that run over all
// fixtures without a second list to maintain.
const std::vector<TEngineFixture>& AllEngineFixtures() {
    static const std::vector<TEngineFixture> all = [] {
        std::vector<TEngineFixture> kinds;
        for (const auto& [kind, recipe] : Recipes())
            kinds.push_back(kind);
        return kinds;
    }();
    return all;
}

// Reads only the table: it loads no libraries and writes no file, so tests can be named without
// making their fixtures.
std::string EngineFixtureName(TEngineFixture AKind) {
    return Recipes().at(AKind).Name;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the enum's namespace and
// outside the unnamed one.
void PrintTo(TEngineFixture AKind, std::ostream* AOut) {
    *AOut << EngineFixtureName(AKind);
}

} // namespace test_support
