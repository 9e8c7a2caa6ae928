// The catalogue that ships: every preset of every entry converts a short clip
// through one job runner (five at a time) and the output holds the entry's
// container and the preset's codecs, picture size, sample rate and channels;
// so does each container of the compress dialog. The encoder behind each
// display name is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/compress_settings.h"
#include "app/format_catalogue.h"
#include "engine/ff_loader.h"
#include "jobs/converter.h"
#include "jobs/format_opt.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/output_summary.h"
#include "tests/support/test_folder.h"

namespace {

using namespace app;
using jobs::TFileConverTask;

// Milliseconds, so 20 minutes. It bounds one whole batch, not a single job, because Run waits once
// for everything queued.
constexpr uint32_t kBatchTimeoutMs = 1200000;

// The demuxer that reads back what a target extension writes.
std::string DemuxerOf(const std::string& AExt) {
    // The names are compared whole with the summary's Format, so the MP4 family needs its full
    // comma-separated list. Extensions that share a demuxer repeat its name: .mp2 is read back as
    // "mp3", and .m4a gets the same list as .mov.
    static const std::map<std::string, std::string> names = {
        {".mp4", "mov,mp4,m4a,3gp,3g2,mj2"}, {".m4v", "mov,mp4,m4a,3gp,3g2,mj2"},
        {".mov", "mov,mp4,m4a,3gp,3g2,mj2"}, {".m4a", "mov,mp4,m4a,3gp,3g2,mj2"},
        {".mkv", "matroska,webm"},           {".webm", "matroska,webm"},
        {".avi", "avi"},                     {".wmv", "asf"},
        {".wma", "asf"},                     {".flv", "flv"},
        {".ogv", "ogg"},                     {".ogg", "ogg"},
        {".mpeg", "mpeg"},                   {".dvd", "mpeg"},
        {".mp3", "mp3"},                     {".mp2", "mp3"},
        {".aac", "aac"},                     {".wav", "wav"},
        {".ac3", "ac3"},                     {".rmvb", "rm"},
        {".swf", "swf"},                     {".m2ts", "mpegts"},
    };
    auto it = names.find(AExt);
    // An extension missing from the table yields "?", which matches no demuxer, so a new container
    // fails its check until it is added here.
    return it == names.end() ? "?" : it->second;
}

// The codec an encoder writes.
std::string CodecOf(const std::string& AEncoder) {
    static const std::map<std::string, std::string> codecs = {
        {"libx264", "h264"},      {"libx265", "hevc"},          {"libvpx", "vp8"},     {"libtheora", "theora"},
        {"mpeg4", "mpeg4"},       {"Xvid", "mpeg4"},            {"msmpeg4", "msmpeg4v3"}, {"wmv2", "wmv2"},
        {"flv", "flv1"},          {"mpeg2video", "mpeg2video"}, {"libsvtav1", "av1"},  {"aac", "aac"},
        {"libmp3lame", "mp3"},    {"ac3", "ac3"},               {"mp2", "mp2"},        {"libvorbis", "vorbis"},
        {"wmav1", "wmav1"},       {"wmav2", "wmav2"},           {"pcm_s16le", "pcm_s16le"},
    };
    auto it = codecs.find(AEncoder);
    // The encoder name follows the "?" so that a failed comparison shows which entry is absent
    // from the table.
    return it == codecs.end() ? "?" + AEncoder : it->second;
}

// Jobs owns the tasks while the runner is handed raw pointers. Each runner is a local of its test
// body, so it is destroyed before the fixture and the tasks it was given.
class ShippedCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here or at the clip below keeps the test body from running.
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
        Dir = test_support::TestFolder("catalogue").string() + "/";
        Clip = Dir + "clip.mp4";
        std::filesystem::create_directories(Dir + "out");
        test_support::TMediaParams p;
        p.Width = 320;
        p.Height = 240;
        // Short: a preset's size and frame rate make every frame of it count.
        p.Seconds = 0.3;
        // Success is an empty string; otherwise the returned text appears in the failure message.
        ASSERT_EQ(test_support::WriteMediaFile(Clip, p), "");
    }

    // A job on the clip with AFmt, queued on the runner.
    TFileConverTask* Queue(jobs::TConverter& ARunner, const jobs::TCustomFmt& AFmt) {
        auto job = std::make_unique<TFileConverTask>();
        auto input = std::make_unique<jobs::TTaskInputFile>();
        input->LoadFile(Clip);
        job->addInput(std::move(input));
        job->SetFormatOpt(AFmt);
        job->SetOutPath(Dir + "out/");
        // Taken before the move, which leaves job null. The task itself stays at the same address
        // when the vector grows, so the pointer remains usable for the runner and the later
        // checks.
        TFileConverTask* raw = job.get();
        Jobs.push_back(std::move(job));
        // A negative result means the job was refused. The check is non-fatal, as gtest's ASSERT
        // macros cannot be used in a function that returns a value, so the remaining presets are
        // still queued and Run stops the batch afterwards.
        EXPECT_GE(ARunner.AddTask(raw), 0) << AFmt.Title << ": " << raw->ErrorStr();
        return raw;
    }
    // Runs the queued jobs; the end reports set their states.
    bool Run(jobs::TConverter& ARunner) {
        // HasFailure covers any earlier failed check in the test, so a missing icon or an
        // unresolved encoder name also prevents the batch from starting.
        if (HasFailure()) return false; // a job was refused: no batch to wait for
        bool ended = false;
        ARunner.SetOnTaskFinished([&](plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
            // The sender tells the two kinds of report apart: a task means that one job ended,
            // anything else ends the whole batch.
            auto* job = dynamic_cast<TFileConverTask*>(Sender);
            if (!job) {
                ended = true;
                return;
            }
            // A report with neither flag set leaves the job's state as it was, and the later
            // comparison with TsFinished then decides.
            if (AInfo.Exception) {
                job->SetState(jobs::TsError);
                job->SetErrorStr(AInfo.ExceptionMsg);
            } else if (AInfo.Finished) {
                job->SetState(jobs::TsFinished);
            }
        });
        ARunner.Start();
        // Returns false when the time runs out before the batch report arrives.
        return test_support::PumpUntil([&] { return ended; }, kBatchTimeoutMs);
    }

    std::string Dir;
    std::string Clip;
    std::vector<std::unique_ptr<TFileConverTask>> Jobs;
};

TEST_F(ShippedCatalogue, EveryPresetConvertsToItsContainerCodecsAndSizes) {
    TFormatList formats;
    LoadFormats(std::string(PALLO_SOURCE_DIR) + "/data/catalogue/", formats);
    // A floor on the count, since an empty or barely loaded catalogue would let the loops below
    // pass without checking much.
    ASSERT_GE(formats.size(), 25u);

    // Borrowed pointers: the job belongs to the fixture, the entry and preset to formats, which
    // must stay unchanged until the checks are done.
    struct TCheck {
        TFileConverTask* Job;
        const jobs::TFormatOpt* Entry;
        const jobs::TAudioFormatInfo* Preset;
    };
    std::vector<TCheck> checks;
    std::set<std::string> displayNames;
    jobs::TConverter runner(test_support::FixtureFolder() + "/");
    for (const auto& entry : formats) {
        // Every entry: an icon of the theme's format and device pictures, a description.
        EXPECT_FALSE(entry->icon.empty()) << entry->Title;
        EXPECT_FALSE(entry->desc.empty()) << entry->Title;
        // The kind selects the static_cast, so it must agree with the entry's real type. Audio
        // entries have a single EncOpts, video entries a list for each stream type.
        if (entry->kind == jobs::ftAudio) {
            EXPECT_TRUE(jobs::IsAudioExt(entry->Ext)) << entry->Title;
            displayNames.insert(static_cast<const jobs::TAudioFormatOpt&>(*entry).EncOpts->AudioEnc);
        } else {
            const auto& v = static_cast<const jobs::TVideoFormatOpt&>(*entry);
            for (const auto& e : v.VideoEncOpts)
                displayNames.insert(e->VideoEnc);
            for (const auto& e : v.AudioEncOpts)
                displayNames.insert(e->AudioEnc);
        }
        for (const auto& preset : entry->Formats) {
            jobs::TCustomFmt fmt;
            CopyCatalogueChoice(*entry, *preset, fmt);
            checks.push_back({Queue(runner, fmt), entry.get(), preset.get()});
        }
    }
    // The set holds each display name once, however many entries use it.
    for (const std::string& name : displayNames) {
        const std::string encoder = jobs::EncoderNameOf(name);
        std::printf("display name %-12s -> encoder %s\n", name.c_str(), encoder.c_str());
        EXPECT_FALSE(encoder.empty()) << name;
    }
    ASSERT_TRUE(Run(runner));

    for (const TCheck& c : checks) {
        const std::string what = c.Entry->Title + "  " + c.Preset->Title;
        SCOPED_TRACE(what);
        // Fatal, so the first unfinished job ends the test; the trace above names its entry and
        // preset.
        ASSERT_EQ(c.Job->State(), jobs::TsFinished) << c.Job->ErrorStr();
        const test_support::TOutputSummary out = test_support::Summarize(c.Job->OutFilename());
        ASSERT_TRUE(out.Probed);
        EXPECT_EQ(out.Format, DemuxerOf(c.Entry->Ext));
        const test_support::TStreamSummary* audio = out.First(AVMEDIA_TYPE_AUDIO);
        const test_support::TStreamSummary* video = out.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(audio, nullptr);
        if (c.Entry->kind == jobs::ftAudio) {
            EXPECT_EQ(video, nullptr);
            const auto& a = static_cast<const jobs::TAudioFormatOpt&>(*c.Entry);
            EXPECT_EQ(audio->Codec, CodecOf(jobs::EncoderNameOf(a.EncOpts->AudioEnc)));
        } else {
            ASSERT_NE(video, nullptr);
            const auto* v = static_cast<const jobs::TVideoFormatInfo*>(c.Preset);
            // A preset without a video encoder leaves the choice open, so only the width is
            // compared, with the clip's 320.
            if (!v->VideoEnc.empty()) {
                EXPECT_EQ(video->Codec, CodecOf(jobs::EncoderNameOf(v->VideoEnc)));
                EXPECT_EQ(audio->Codec, CodecOf(jobs::EncoderNameOf(v->AudioEnc)));
                const plat::TSize size = jobs::ParseResolution(v->Resolution);
                EXPECT_EQ(video->Width, size.cx);
                EXPECT_EQ(video->Height, size.cy);
            } else {
                EXPECT_EQ(video->Width, 320); // "Auto" keeps the input's
            }
        }
        // An empty sample rate or channel text sets no expectation.
        if (!c.Preset->SampleRate.empty()) {
            EXPECT_EQ(audio->SampleRate, jobs::ParseLeadingInt(c.Preset->SampleRate, 0));
        }
        if (!c.Preset->Channel.empty()) {
            // stoi reads the leading digits and ignores what follows, but throws if the text does
            // not start with a number.
            EXPECT_EQ(audio->Channels, std::stoi(c.Preset->Channel));
        }
    }
}

TEST_F(ShippedCatalogue, EveryContainerOfTheCompressDialogConverts) {
    jobs::TConverter runner(test_support::FixtureFolder() + "/");
    // Filled in the order of kCompressContainers, so index i below pairs each job with its
    // container.
    std::vector<TFileConverTask*> jobs;
    for (const TCompressContainer& c : kCompressContainers) {
        jobs::TCustomFmt fmt;
        fmt.Title = "Auto";
        fmt.Ext = c.Ext;
        fmt.BitRate = 300000;
        // The clip's own size, so the picture dimensions do not change.
        fmt.VideoFmt.Resolution = "320*240";
        jobs.push_back(Queue(runner, fmt));
    }
    ASSERT_TRUE(Run(runner));
    for (size_t i = 0; i < jobs.size(); ++i) {
        const TCompressContainer& c = kCompressContainers[i];
        SCOPED_TRACE(c.Caption);
        ASSERT_EQ(jobs[i]->State(), jobs::TsFinished) << jobs[i]->ErrorStr();
        const test_support::TOutputSummary out = test_support::Summarize(jobs[i]->OutFilename());
        ASSERT_TRUE(out.Opened);
        EXPECT_EQ(out.Format, DemuxerOf(c.Ext));
        EXPECT_NE(out.First(AVMEDIA_TYPE_AUDIO), nullptr);
        const bool audioOnly = jobs::IsAudioExt(c.Ext);
        // Checks both directions: an audio extension must have no video stream (true == true), and
        // any other must have one (false == false).
        EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO) == nullptr, audioOnly);
    }
}

} // namespace
