#include "tests/support/probe_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/run_tool.h"

namespace test_support {

namespace {

struct TRecipe {
    const char* File;
    const char* Sources;
    const char* Options;
    double Seconds;
};

const TRecipe& RecipeOf(TProbeFixture AKind) {
    static const std::map<TProbeFixture, TRecipe> recipes = {
        {TProbeFixture::VbrMp3SilentStart,
         {"vbr_silent_start.mp3", "sine=frequency=440:duration=5,adelay=delays=3000:all=1[out0]",
          "-c:a libmp3lame -q:a 2 -write_xing 0 -ar 44100 -ac 2", 8.0}},
        {TProbeFixture::AdtsLoudThenQuiet,
         {"loud_then_quiet.aac", "anoisesrc=duration=2:amplitude=0.8:seed=1,apad=whole_dur=8[out0]",
          "-c:a aac -ar 44100 -ac 2", 8.0}},
        {TProbeFixture::CoverMp3,
         // The mp3 muxer takes a picture only as an attached one.
         {"cover.mp3", "sine=frequency=440:duration=3[out0];color=c=red:size=64x64:rate=1:duration=1[out1]",
          "-map 0:0 -map 0:1 -c:a libmp3lame -ar 44100 -ac 2 -c:v png -frames:v 1 -disposition:v attached_pic", 3.0}},
        {TProbeFixture::CoverM4a,
         {"cover.m4a", "sine=frequency=440:duration=3[out0];color=c=blue:size=64x64:rate=1:duration=1[out1]",
          "-map 0:0 -map 0:1 -c:a aac -ar 44100 -ac 2 -c:v mjpeg -pix_fmt yuvj420p -frames:v 1 "
          "-disposition:v attached_pic",
          3.0}},
        {TProbeFixture::CoverFlac,
         {"cover.flac", "sine=frequency=440:duration=3[out0];color=c=green:size=64x64:rate=1:duration=1[out1]",
          "-map 0:0 -map 0:1 -c:a flac -ar 44100 -ac 2 -c:v png -frames:v 1 -disposition:v attached_pic", 3.0}},
        {TProbeFixture::GifCoverMp3,
         {"gif_cover.mp3", "sine=frequency=440:duration=3[out0];color=c=red:size=64x48:rate=1:duration=1[out1]",
          "-map 0:0 -map 0:1 -c:a libmp3lame -ar 44100 -ac 2 -c:v gif -frames:v 1 -disposition:v attached_pic", 3.0}},
        {TProbeFixture::BmpCoverMp3,
         {"bmp_cover.mp3", "sine=frequency=440:duration=3[out0];color=c=red:size=64x48:rate=1:duration=1[out1]",
          "-map 0:0 -map 0:1 -c:a libmp3lame -ar 44100 -ac 2 -c:v bmp -frames:v 1 -disposition:v attached_pic", 3.0}},
        {TProbeFixture::BmpCoverM4a,
         {"bmp_cover.m4a", "sine=frequency=440:duration=3[out0];color=c=red:size=64x48:rate=1:duration=1[out1]",
          "-map 0:0 -map 0:1 -c:a aac -ar 44100 -ac 2 -c:v bmp -frames:v 1 -disposition:v attached_pic", 3.0}},
        // The flac tool's input: the sound, and the picture beside it.
        {TProbeFixture::GifCoverFlac,
         {"gif_cover.wav", "sine=frequency=440:duration=3", "-c:a pcm_s16le -ar 44100 -ac 2 -bitexact", 3.0}},
        {TProbeFixture::WebpCoverFlac,
         {"webp_cover.wav", "sine=frequency=440:duration=3", "-c:a pcm_s16le -ar 44100 -ac 2 -bitexact", 3.0}},
        {TProbeFixture::FlvTimeReset,
         // Made once, then appended to itself (ResumeAfterReconnect).
         {"time_reset.flv", "testsrc=size=64x48:rate=10:duration=2[out0];sine=frequency=440:duration=2[out1]",
          "-c:v flv -c:a aac -ar 44100 -ac 1 -flvflags no_duration_filesize", 4.0}},
        {TProbeFixture::RawH264,
         {"camera.h264", "testsrc=size=160x120:rate=25:duration=2[out0]", "-c:v libx264 -preset ultrafast -f h264",
          2.0}},
        {TProbeFixture::Hevc10Bit,
         {"hevc10.mp4", "testsrc=size=160x120:rate=25:duration=1[out0];sine=frequency=440:duration=1[out1]",
          "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -c:a aac -ar 44100 -ac 2",
          1.0}},
        {TProbeFixture::ProRes422,
         {"prores422.mov", "testsrc=size=160x120:rate=25:duration=1[out0];sine=frequency=440:duration=1[out1]",
          "-c:v prores_ks -pix_fmt yuv422p10le -c:a pcm_s16le -ar 44100 -ac 2", 1.0}},
    };
    return recipes.at(AKind);
}

// The tags of AFile appended to it once more, after its 9-byte header and
// the 4-byte size of the tag before the first: the second half's time stamps
// start over, as a recorder's do when it reconnects. The file then ends
// two bytes into the size after its last tag, as a recording stopped
// abruptly does, so the demuxer finds no length at its end either. Empty on
// success.
std::string ResumeAfterReconnect(const std::string& AFile) {
    std::string bytes;
    {
        std::ifstream in(AFile, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() <= 13) return "too short to resume";
    std::ofstream out(AFile, std::ios::binary | std::ios::app);
    out.write(bytes.data() + 13, static_cast<std::streamsize>(bytes.size() - 13 - 2));
    return out ? std::string() : "cannot append";
}

// The sound of AWav encoded by the flac tool into AFlac with a 64x48 picture
// of the engine's encoder APictureEncoder, in the container APictureFormat,
// as the picture block of MIME type AMime. The tool reads the size of GIF,
// JPEG and PNG pictures itself; for others it is given.
std::string WriteFlacWithPicture(const std::string& AWav, const std::string& AFlac, const std::string& APictureEncoder,
                                 const std::string& APictureFormat, const std::string& AMime) {
    const std::string picture = AWav + "." + APictureFormat;
    std::string error = RunEngineConversion({{"-f lavfi", "color=c=red:size=64x48:rate=1:duration=1"}},
                                            "-c:v " + APictureEncoder + " -frames:v 1 -f " + APictureFormat, picture);
    if (!error.empty()) return error;
    const std::string block = AMime == "image/gif" ? picture : "3|" + AMime + "||64x48x24|" + picture; // front cover
    return RunTool({"flac", "--silent", "--force", "--picture=" + block, "-o", AFlac, AWav});
}

} // namespace

const TProbeFixtureParams& ProbeFixture(TProbeFixture AKind) {
    static std::mutex lock;
    static std::map<TProbeFixture, TProbeFixtureParams> made;
    std::lock_guard guard(lock);
    if (auto found = made.find(AKind); found != made.end()) return found->second;
    if (!engine::FFLoader().Load(engine::EngineLibraries))
        throw std::runtime_error("libraries not loaded: " + engine::TFFLoader::LastErrMsg());
    const TRecipe& recipe = RecipeOf(AKind);
    TProbeFixtureParams params;
    params.FileName = FixtureFolder() + "/" + recipe.File;
    params.Seconds = recipe.Seconds;
    std::string error = RunEngineConversion({{"-f lavfi", recipe.Sources}}, std::string(recipe.Options) + " -threads 1",
                                            params.FileName);
    if (error.empty() && AKind == TProbeFixture::FlvTimeReset) error = ResumeAfterReconnect(params.FileName);
    if (error.empty() && (AKind == TProbeFixture::GifCoverFlac || AKind == TProbeFixture::WebpCoverFlac)) {
        const std::string wav = params.FileName;
        params.FileName = wav.substr(0, wav.size() - 4) + ".flac";
        error = AKind == TProbeFixture::GifCoverFlac
                    ? WriteFlacWithPicture(wav, params.FileName, "gif", "gif", "image/gif")
                    : WriteFlacWithPicture(wav, params.FileName, "libwebp", "webp", "image/webp");
    }
    if (!error.empty()) throw std::runtime_error("cannot make " + params.FileName + ": " + error);
    return made.emplace(AKind, params).first->second;
}

} // namespace test_support
