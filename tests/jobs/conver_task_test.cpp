/*
 * Checks conversion and merge jobs from their state events through output naming to the estimated
 * length, rate and size of what they will write. Naming and estimate tests feed a job hand-made
 * inputs from Input(), so they need no media; tests on InputProbeTest load the engine libraries
 * first and probe real fixture files. A job's output name is its folder, the input's base name,
 * the low 32 bits of the job's address in hex, and an extension, so the expected names are
 * computed from the job object at run time. The naming tests also put real files in a test folder,
 * because the search for a free name looks at the disk.
 */
#include "jobs/conver_task.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/reader_fixtures.h"
#include "tests/support/test_folder.h"

using namespace jobs;
namespace fs = std::filesystem;

namespace {

// Durations are counted in microseconds, the time base of the FFmpeg libraries, so 10 * Second is
// 10,000,000.
constexpr int64_t Second = 1000000;

// An input as the loader would have probed it, without a file.
std::unique_ptr<TTaskInputFile> Input(const std::string& AName, int64_t ADuration = 10 * Second, int ABitRate = 0) {
    // Stream indexes are left as the constructor sets them, at -1. A test that depends on a sound
    // or picture stream has to set the index itself, or the job treats the input as having none.
    auto input = std::make_unique<TTaskInputFile>();
    input->Filename = AName;
    input->file_info.Duration = ADuration;
    input->file_info.BitRate = ABitRate;
    return input;
}

// Repeats the id part of an output name: the low 32 bits of the job's address as eight upper-case
// hex digits. It gives the name without any collision; each name already taken moves the real one
// up by one.
std::string IdOf(const TFileConverTask& AJob) {
    char id[16];
    std::snprintf(id, sizeof(id), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&AJob) & 0xFFFFFFFFu));
    return id;
}

TEST(JobStateTest, WritesFireTheirEvents) {
    TFileConverTask job;
    EXPECT_EQ(job.State(), TsOpen);
    EXPECT_FALSE(job.Finished());
    int stateChanges = 0, errors = 0;
    job.SetOnStateChange([&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, &job);
        ++stateChanges;
    });
    job.SetOnError([&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, &job);
        ++errors;
    });
    // The second write has the same value and still counts, so a handler must expect an event per
    // write, not per change of state.
    job.SetState(TsWait);
    job.SetState(TsWait);
    EXPECT_EQ(stateChanges, 2);
    EXPECT_EQ(job.State(), TsWait);
    // Clearing the error with an empty text fires the event as well. A handler that shows errors
    // therefore has to look at the text before it reports one.
    job.SetErrorStr("Failed to load file");
    job.SetErrorStr("");
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(job.ErrorStr(), "");

    job.SetOutPath("/out/");
    job.SetOutPath("/out/");
    EXPECT_EQ(job.OutPath(), "/out/");
}

TEST(JobStateTest, ProgressIsKeptAndReported) {
    TFileConverTask job;
    int progress = 0;
    // The handler reads the progress back from the job, so UpdateProgress has to store the new
    // record before it fires the event. In the other order the handler would see the values of the
    // previous call.
    job.SetOnProgress([&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, &job);
        EXPECT_EQ(job.ProgressInfo().CurrentDuration, 3 * Second);
        ++progress;
    });
    media::TProgressInfo info;
    info.TaskIndex = 2;
    info.CurrentDuration = 3 * Second;
    info.TotalDuration = 10 * Second;
    job.UpdateProgress(info);
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(job.ProgressInfo().TaskIndex, 2);
    EXPECT_EQ(job.ProgressInfo().TotalDuration, 10 * Second);
}

// The caller's format is changed after it was handed over; the job has to keep ".webm". A job
// holding a reference would start writing ".mkv" when the caller reuses its record.
TEST(JobStateTest, FormatIsTheJobsOwnCopy) {
    TCustomFmt format;
    format.Ext = ".webm";
    format.enableAudio = false;
    TFileConverTask job;
    job.SetFormatOpt(format);
    format.Ext = ".mkv";
    EXPECT_EQ(job.FormatOpt().Ext, ".webm");
    EXPECT_FALSE(job.FormatOpt().enableAudio);
}

TEST(OutputNameTest, FolderBaseNameJobIdAndExtension) {
    // With id 0012ABCD the third row gives "/out/clip0012ABCD_vcd.mpg". An empty Ext takes the
    // extension of the input, which may be none at all, and only the last extension is cut from
    // the base name, so "my.holiday.avi" keeps "my.holiday".
    struct {
        const char* Input;
        const char* Ext;
        const char* Suffix;
    } const cases[] = {
        {"/videos/clip.mp4", ".mkv", ".mkv"},
        {"/videos/clip.mp4", "", ".mp4"},
        {"/videos/clip.mp4", ".vcd", "_vcd.mpg"},
        {"/videos/clip.mp4", ".svcd", "_svcd.mpg"},
        {"/videos/clip.mp4", ".dvd", "_dvd.mpg"},
        {"/videos/clip.mp4", ".VCD", ".VCD"}, // compared as it is
        {"/videos/clip.mp4", ".d", "_d.mpg"},
        {"/videos/my.holiday.avi", "", ".avi"},
        {"/videos/noext", "", ""},
    };
    for (const auto& c : cases) {
        TFileConverTask job;
        job.SetOutPath("/out/");
        job.FormatOpt().Ext = c.Ext;
        job.addInput(Input(c.Input));
        const std::string base = fs::path(c.Input).stem().string();
        EXPECT_EQ(job.OutFilename(), "/out/" + base + IdOf(job) + c.Suffix) << c.Input << " " << c.Ext;
        // Asking twice has to give the same name, as callers read it at different moments of a
        // job.
        EXPECT_EQ(job.OutFilename(), job.OutFilename());
    }

    // Jobs alive together write different files.
    TFileConverTask first, second;
    // Both jobs have the same input and folder, so only the ids from their two addresses keep the
    // names apart.
    first.addInput(Input("/videos/clip.mp4"));
    second.addInput(Input("/videos/clip.mp4"));
    EXPECT_NE(first.OutFilename(), second.OutFilename());

    TFileConverTask empty;
    // Without an input there is no base name to build on, so the call raises instead of returning
    // a name made of the id alone.
    EXPECT_THROW(empty.OutFilename(), plat::Exception);
}

TEST(OutputNameTest, ANameThatExistsIsPassedOverAndTheFoundOneKept) {
    const fs::path folder = test_support::TestFolder("names");
    const std::string outPath = folder.string() + "/";
    TFileConverTask job;
    job.SetOutPath(outPath);
    job.FormatOpt().Ext = ".mkv";
    job.addInput(Input("/videos/clip.mp4"));
    // Files of a freed job with this job's address, and of the one after.
    const uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&job) & 0xFFFFFFFFu);
    // Builds the name for a given id, so that id + 1 and id + 2 stand for the next names the
    // search tries.
    auto nameOf = [&](uint32_t AId) {
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(AId));
        return outPath + "clip" + digits + ".mkv";
    };
    // The temporary stream creates the file and closes it at the end of the statement, so both
    // names are on disk before the job looks.
    std::ofstream(nameOf(id)) << "earlier";
    std::ofstream(nameOf(id + 1)) << "earlier";
    // The names for id and id + 1 are taken, which leaves id + 2 as the first free one.
    EXPECT_EQ(job.OutFilename(), nameOf(id + 2));
    // Once written, the job's own file stays its name.
    std::ofstream(nameOf(id + 2)) << "this job's";
    // The name now exists because the job wrote it. A search begun afresh would pass over it to id
    // + 3 and lose track of the job's own output, so the found name has to be remembered.
    EXPECT_EQ(job.OutFilename(), nameOf(id + 2));
    // Another target is another name.
    job.FormatOpt().Ext = ".avi";
    // The remembered name holds only while the target stays the same. With ".avi" the search
    // starts again from the job's own id, not from id + 2, since no file of that name exists.
    EXPECT_EQ(job.OutFilename(), outPath + "clip" + IdOf(job) + ".avi");
}

std::string Repeat(const std::string& AText, int ACount) {
    std::string out;
    for (int i = 0; i < ACount; ++i)
        out += AText;
    return out;
}

TEST(OutputNameTest, ANameTooLongForItsFolderLosesWholeCharactersOfItsBase) {
    const std::string outPath = test_support::TestFolder("names").string() + "/";
    // The counts of kept characters below are worked out for a limit of 255 bytes and would be
    // wrong on a file system with another one.
    if (::pathconf(outPath.c_str(), _PC_NAME_MAX) != 255) GTEST_SKIP() << "the test folder's names are not 255 bytes";
    // UTF-8 characters of three, two and four bytes. A cut at a plain byte count could land inside
    // one and leave an invalid name.
    const std::string han = "\xE6\xBC\xA2", umlaut = "\xC3\xA4", smile = "\xF0\x9F\x98\x80";
    // The base gets what remains of 255 bytes after the eight digits and the suffix. For ".mp4"
    // that is 243 bytes: 81 characters of three bytes, or 121 of two with one byte left unused.
    // ".webm" leaves 242 bytes, so 60 characters of four, and "_dvd.mpg" leaves 239. The last row
    // fits as it is and loses nothing.
    struct {
        std::string Unit;
        int Count;
        const char* InputExt;
        const char* Ext;
        const char* Suffix;
        int Kept; // units of the base name in the output name
    } const cases[] = {
        {han, 83, ".mp4", "", ".mp4", 81},     // 253 bytes: the digits pass the limit
        {han, 81, ".mp4", ".mp4", ".mp4", 81}, // 255 bytes with the digits: fits
        {umlaut, 125, ".mkv", ".avi", ".avi", 121},  {smile, 62, ".mp4", ".webm", ".webm", 60},
        {"a", 251, ".avi", ".dvd", "_dvd.mpg", 239}, {"a", 200, ".avi", ".mkv", ".mkv", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Count) + " x " + c.Unit + c.InputExt + " to " + c.Suffix);
        TFileConverTask job;
        job.SetOutPath(outPath);
        job.FormatOpt().Ext = c.Ext;
        job.addInput(Input("/videos/" + Repeat(c.Unit, c.Count) + c.InputExt));
        const std::string name = job.OutFilename();
        EXPECT_EQ(name, outPath + Repeat(c.Unit, c.Kept) + IdOf(job) + c.Suffix);
        // The folder takes it, and it stays the job's.
        EXPECT_TRUE(std::ofstream(name) << "output");
        // The file is created for real, which shows that the shortened name is accepted by the
        // folder and not merely of the expected length.
        EXPECT_TRUE(fs::exists(name));
        EXPECT_EQ(job.OutFilename(), name);
        // The next case's job may well have this one's address.
        fs::remove(name);
    }
}

// A check of a name that fails for another reason than its absence fails
// for every name: the search ends at once with that reason and the first
// name tried, and so does one that finds every name taken.
TEST(OutputNameTest, WithNoNameToBeHadTheSearchEndsAtOnceWithTheReason) {
    // Each obstacle gets its own entry in the test folder, so that checking a name below it fails
    // with one particular errno value.
    const std::string folder = test_support::TestFolder("names").string() + "/";
    ASSERT_TRUE(std::ofstream(folder + "file") << "a file");
    // The link points to its own name, so following it never reaches a folder and gives ELOOP.
    fs::create_directory_symlink("loop", folder + "loop");
    fs::create_directories(folder + "shut");
    fs::permissions(folder + "shut", fs::perms::none);
    fs::create_directories(folder + "full");
    std::string deep = folder;
    // Grows the path until it alone exceeds PATH_MAX. The folders are not created: the length is
    // refused before their existence matters.
    while (deep.size() <= PATH_MAX)
        deep += "folder/";
    // The dot and 250 letters make 251 bytes, and with the eight digits 259. That is over a limit
    // of 255 even when the base is cut down to nothing, which is why the row expects an empty
    // base.
    const std::string longExt = "." + std::string(250, 'e');
    struct {
        const char* Name;
        std::string OutPath;
        std::string Input;
        std::string Base; // of the first name tried
        std::string Ext;
        int Code;
    } const cases[] = {
        {"folder through a file", folder + "file/", "/videos/clip.mp4", "clip", ".mp4", ENOTDIR},
        {"folder in a loop of links", folder + "loop/", "/videos/clip.mp4", "clip", ".mp4", ELOOP},
        {"folder shut", folder + "shut/", "/videos/clip.mp4", "clip", ".mp4", EACCES},
        {"path too long", deep, "/videos/clip.mp4", "clip", ".mp4", ENAMETOOLONG},
        {"extension alone fills the name", folder, "/videos/clip" + longExt, "", longExt, ENAMETOOLONG},
        {"every name taken", folder + "full/", "/videos/clip.mp4", "clip", ".mp4", EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The owner of everything looks into a shut folder all the same.
        if (c.Code == EACCES && ::geteuid() == 0) continue;
        TFileConverTask job;
        job.SetOutPath(c.OutPath);
        job.addInput(Input(c.Input));
        const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&job) & 0xFFFFFFFFu);
        // Unlike IdOf, this takes the id as a number, since the row with every name taken needs
        // the names that follow the first.
        auto nameOf = [&](uint32_t AId) {
            char digits[16];
            std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(AId));
            return c.OutPath + c.Base + digits + c.Ext;
        };
        if (c.Code == EEXIST) {
            // Occupies id up to id + OutNameTries - 1, exactly the names the search may try, so
            // that it runs out of tries.
            for (int i = 0; i < TFileConverTask::OutNameTries; ++i)
                ASSERT_TRUE(std::ofstream(nameOf(id + i)) << "taken");
        }
        // The expected text is built from the first name, also where many were tried, so the
        // message points at the name the job would have had.
        const std::string reason = engine::FormatAVError(nameOf(id), AVERROR(c.Code));
        // The same failure is reported in two ways: RecheckOutFilename returns the reason as text,
        // empty when a name was found, while OutFilename raises an exception carrying it.
        EXPECT_EQ(job.RecheckOutFilename(), reason);
        try {
            job.OutFilename();
            ADD_FAILURE() << "a name was found";
        } catch (const plat::Exception& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
        if (c.Code == EEXIST) {
            // Nothing is kept of a failed search: a name that comes free is found.
            const std::string last = nameOf(id + TFileConverTask::OutNameTries - 1);
            // Frees only the last name in reach. Finding it shows both that the failure was not
            // remembered and that the final try is really made.
            fs::remove(last);
            EXPECT_EQ(job.RecheckOutFilename(), "");
            EXPECT_EQ(job.OutFilename(), last);
        }
    }
    // Gives the owner access again, as a folder without permissions can hinder a later clean-up of
    // the test folder.
    fs::permissions(folder + "shut", fs::perms::owner_all);
}

// Preset rates are filled in on purpose: they must not produce an estimate while there is no input
// to apply them to.
TEST(OutputValuesTest, JobWithoutInputsGivesEmptyValues) {
    TFileConverTask job;
    job.FormatOpt().AudioFmt.AudioBitrate = "128 kbps";
    job.FormatOpt().VideoFmt.VideoBitrate = "2000 kbps";
    EXPECT_EQ(job.getOutaduration(), 0u);
    EXPECT_EQ(job.getOutBitrate(), 0);
    EXPECT_EQ(job.getOutSize(), 0);
    EXPECT_EQ(job.getOutFormat(), "");
    EXPECT_EQ(job.getOutAudioBitrate(), 0);
    EXPECT_EQ(job.getOutVideSize(), plat::TSize{});
}

TEST(OutputValuesTest, BitRateAndSizeFromFormatOrInput) {
    // Size is rate times seconds over eight. The first row adds its presets to 128,000 + 2,000,000
    // = 2,128,000 bit/s, which over 10 s gives 2,660,000 bytes. An overall rate in the format
    // outranks the presets. When the video preset is empty or "Auto", the sum would lack the
    // picture, so the input's own rate of 999,000 is used and gives 1,248,750 bytes.
    struct {
        const char* Name;
        int64_t FormatBitRate;
        const char* AudioBitrate;
        const char* VideoBitrate;
        int InputBitRate;
        int64_t BitRate;
        int64_t Size; // for 10 s
    } const cases[] = {
        {"presets", 0, "128 kbps", "2000 kbps", 999000, 2128000, 2660000},
        {"overall rate first", 800000, "128 kbps", "2000 kbps", 999000, 800000, 1000000},
        {"audio preset only", 0, "128 kbps", "", 999000, 999000, 1248750},
        {"Auto presets", 0, "Auto", "Auto", 640000, 640000, 800000},
    };
    for (const auto& c : cases) {
        TFileConverTask job;
        job.FormatOpt().BitRate = c.FormatBitRate;
        job.FormatOpt().AudioFmt.AudioBitrate = c.AudioBitrate;
        job.FormatOpt().VideoFmt.VideoBitrate = c.VideoBitrate;
        job.addInput(Input("/videos/clip.mp4", 10 * Second, c.InputBitRate));
        EXPECT_EQ(job.getOutBitrate(), c.BitRate) << c.Name;
        EXPECT_EQ(job.getOutSize(), c.Size) << c.Name;
    }
}

TEST(OutputValuesTest, SoundOnlyOutputsCountTheirSoundRate) {
    // A probed A/V input of 10 s at 1,000 kbit/s with 96 kbit/s of AAC.
    auto av = [] {
        auto input = Input("/videos/clip.mp4", 10 * Second, 1000000);
        input->VideoStreamIndex = 0;
        input->AudioStreamIndex = 1;
        input->audio_info.BitRate = 96000;
        input->audio_info.SampleRate = 48000;
        input->audio_info.Channels = 2;
        return input;
    };
    // For an output without picture neither the input's total rate nor a video preset may count,
    // or a 10 s MP3 at 192 kbit/s would be estimated far above its 240,000 bytes. PCM has no
    // preset rate and is worked out as 48,000 samples * 2 channels * 16 bits = 1,536,000 bit/s.
    // The last row shows that the same presets are added up again once the target takes video.
    struct {
        const char* Name;
        const char* Ext;
        const char* AudioEnc;
        const char* AudioBitrate;
        const char* VideoBitrate;
        bool Video;
        int64_t BitRate;
    } const cases[] = {
        {"MP3 preset", ".mp3", "MP3", "192 kbps", "", true, 192000},
        {"a video preset picked after it", ".mp3", "MP3", "192 kbps", "2000 kbps", true, 192000},
        {"no preset rate: the encoder's default", ".m4a", "AAC", "", "", true, 128000},
        {"PCM from its samples", ".wav", "WAV", "Auto", "", true, 48000 * 2 * 16},
        {"video switched off", ".mp4", "AAC", "128 kbps", "2000 kbps", false, 128000},
        {"a picture target keeps both", ".mp4", "AAC", "128 kbps", "2000 kbps", true, 2128000},
    };
    for (const auto& c : cases) {
        TFileConverTask job;
        job.FormatOpt().Ext = c.Ext;
        job.FormatOpt().AudioFmt.AudioEnc = c.AudioEnc;
        job.FormatOpt().AudioFmt.AudioBitrate = c.AudioBitrate;
        job.FormatOpt().VideoFmt.VideoBitrate = c.VideoBitrate;
        job.FormatOpt().enableVideo = c.Video;
        job.addInput(av());
        EXPECT_EQ(job.getOutBitrate(), c.BitRate) << c.Name;
        EXPECT_EQ(job.getOutSize(), c.BitRate * 10 / 8) << c.Name;
    }
    // A sound file into a picture target gives sound only.
    TFileConverTask job;
    // The video index stays at -1 here, so the ".mp4" target has no picture to write. The estimate
    // is the 128,000 default of the encoder, neither the file's 130,000 nor its stream's 64,000.
    job.FormatOpt().Ext = ".mp4";
    auto sound = Input("/music/song.mp3", 10 * Second, 130000);
    sound->AudioStreamIndex = 0;
    sound->audio_info.BitRate = 64000;
    job.addInput(std::move(sound));
    EXPECT_EQ(job.getOutBitrate(), 128000);
    // This value is in kbit/s, while getOutBitrate counts bit/s.
    EXPECT_EQ(job.getOutAudioBitrate(), 64); // what the row shows of the input
}

TEST(OutputValuesTest, MergeEstimateCountsEachInputAtItsRate) {
    // Inputs are summed one by one: 10 s at 1,000,000 bit/s is 1,250,000 bytes and 5 s at 200,000
    // adds 125,000. Applying the first rate to all 15 s would give 1,875,000.
    TConcatTask merge;
    merge.addInput(Input("/a.mp4", 10 * Second, 1000000));
    EXPECT_EQ(merge.getOutSize(), 1250000);
    merge.addInput(Input("/b.mp4", 5 * Second, 200000));
    EXPECT_EQ(merge.getOutSize(), 1250000 + 125000);
    // Named rates apply to the whole.
    merge.FormatOpt().BitRate = 800000;
    // 800,000 bit/s is 100,000 bytes a second, now for the whole 15 s, whatever the rates of the
    // inputs.
    EXPECT_EQ(merge.getOutSize(), 15 * 100000);
}

TEST(OutputValuesTest, DurationOfPlainAndMergeJobs) {
    // A plain job takes its length from the first input alone, so the second one's 5 s are left
    // out; a merge adds them all, 10 + 5 + 8 = 23 s.
    TFileConverTask plain;
    plain.addInput(Input("/a.mp4", 10 * Second));
    plain.addInput(Input("/b.mp4", 5 * Second));
    EXPECT_EQ(plain.getOutaduration(), static_cast<uint64_t>(10 * Second));

    TConcatTask merge;
    merge.addInput(Input("/a.mp4", 10 * Second));
    merge.addInput(Input("/b.mp4", 5 * Second));
    merge.addInput(Input("/c.mp4", 8 * Second));
    EXPECT_EQ(merge.getOutaduration(), static_cast<uint64_t>(23 * Second));
    // A length the libraries did not know adds nothing.
    merge.addInput(Input("/d.mp4", AV_NOPTS_VALUE));
    // AV_NOPTS_VALUE is the smallest 64-bit integer. Added like a length it would wreck the sum,
    // so it has to be skipped.
    EXPECT_EQ(merge.getOutaduration(), static_cast<uint64_t>(23 * Second));

    // A negative length must become 0 before it is returned as an unsigned number, where -1 would
    // turn into an enormous duration.
    TFileConverTask unknown;
    unknown.addInput(Input("/a.mp4", -1));
    EXPECT_EQ(unknown.getOutaduration(), 0u);
    EXPECT_EQ(unknown.getOutSize(), 0);
}

TEST(OutputValuesTest, SizeFormatAndAudioRate) {
    TFileConverTask job;
    auto input = Input("/videos/clip.MOV");
    input->video_info.Width = 320;
    input->video_info.Height = 240;
    input->AudioStreamIndex = 1;
    input->audio_info.BitRate = 127999;
    job.addInput(std::move(input));

    // With nothing set in the format, the values come from the input. The extension keeps its
    // upper case, and 127,999 bit/s is cut to 127, not rounded to 128.
    EXPECT_EQ(job.getOutVideSize(), (plat::TSize{320, 240}));
    EXPECT_EQ(job.getOutFormat(), ".MOV");
    EXPECT_EQ(job.getOutAudioBitrate(), 127);

    // Resolution is a text with an asterisk between width and height. Once set, the format's
    // values replace those of the input.
    job.FormatOpt().VideoFmt.Resolution = "1280*720";
    job.FormatOpt().Ext = ".mp4";
    job.FormatOpt().AudioFmt.AudioBitrate = "96 kbps";
    EXPECT_EQ(job.getOutVideSize(), (plat::TSize{1280, 720}));
    EXPECT_EQ(job.getOutFormat(), ".mp4");
    EXPECT_EQ(job.getOutAudioBitrate(), 96);

    // "Auto" gives an empty size, not the input's 320x240.
    job.FormatOpt().VideoFmt.Resolution = "Auto";
    job.FormatOpt().AudioFmt.AudioBitrate = "";
    // The stream's rate is still in audio_info; the index of -1 alone has to make it count as 0.
    job.Inputs().front()->AudioStreamIndex = -1;
    EXPECT_EQ(job.getOutVideSize(), plat::TSize{});
    EXPECT_EQ(job.getOutAudioBitrate(), 0);
}

TEST(OutputValuesTest, OutputRecordJoinsOptionsAndFilter) {
    TFileConverTask job;
    job.SetOutPath("/out/");
    job.FormatOpt().Ext = ".webm";
    job.FormatOpt().VideoFmt.Resolution = "640*480";
    job.avFilter().Setvflip(true);
    job.addInput(Input("/videos/clip.mp4"));
    const media::TOutputOptions out = job.GetOutOptions();
    // VP8's 4:2:0 is asked for where the libraries are loaded and have it.
    const bool vpx = engine::lib::avcodec_find_encoder_by_name && engine::lib::avcodec_find_encoder_by_name("libvpx");
    // The pieces are joined in a fixed order, each with a leading blank: format, encoders, then
    // the filter. The resolution becomes a scale step behind the job's own vflip, and the quotes
    // keep the filter chain one word. The encoder lookup is a pointer that can be null until the
    // libraries are loaded, so the condition above tests it before calling and the expected text
    // depends on the result.
    EXPECT_EQ(out.Options, std::string(" -f webm -c:a libvorbis -c:v libvpx") + (vpx ? " -pix_fmt yuv420p" : "") +
                               " -vf \"vflip,scale=640:480\"");
    EXPECT_EQ(out.FileName, job.OutFilename());
    EXPECT_EQ(out.VideoHookBitsPixel, 32);
    EXPECT_EQ(out.Data, nullptr);
}

TEST(InputOptionsTest, ForcedFormatAndSoundOnlyFormats) {
    // Formats that hold only sound get -vn as well. They are recognised whatever their case, as
    // "WAV" shows, but are passed on in the spelling given.
    struct {
        const char* ForceFormat;
        const char* Options;
    } const cases[] = {
        {"", ""},
        {"mpegts", " -f mpegts"},
        {"mp3", " -f mp3 -vn"},
        {"WAV", " -f WAV -vn"},
        {"ac3", " -f ac3 -vn"},
        {"mp4", " -f mp4"},
    };
    for (const auto& c : cases) {
        TTaskInputFile input;
        input.Filename = "/videos/in.bin";
        input.ForceFormat = c.ForceFormat;
        const media::TInputOptions options = input.GetAio();
        EXPECT_EQ(options.FileName, "/videos/in.bin");
        EXPECT_EQ(options.Options, c.Options) << c.ForceFormat;
        EXPECT_EQ(options.Presets, "");
        EXPECT_EQ(options.Tag, 0);
    }

    // A format name with blanks stays one word.
    TTaskInputFile input;
    // Unquoted, this would split into three words and "-y" would act as an option of its own.
    input.ForceFormat = "mp4 -y";
    const std::string text = input.GetAio().Options;
    // Splits the text back into words and expects two: the -f switch and the whole name with its
    // blank.
    engine::TWordList words(text);
    ASSERT_EQ(words.Count(), 2) << text;
    EXPECT_STREQ(words.Words()[1], "mp4 -y") << text;
}

// Probing calls into libraries loaded at run time, so each test here loads them first. The
// assertion in SetUp keeps a test's body from running when that fails. Load is called again for
// every test and has to succeed each time.
class InputProbeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)); }
};

TEST_F(InputProbeTest, NewInputHasNoStreams) {
    TTaskInputFile input;
    // Absence has to be -1, because 0 is the index of a real stream.
    EXPECT_EQ(input.VideoStreamIndex, -1);
    EXPECT_EQ(input.AudioStreamIndex, -1);
    EXPECT_EQ(input.FileSize, 0);
    EXPECT_EQ(input.file_info.Duration, 0);
    EXPECT_EQ(input.video_info.Width, 0);
    EXPECT_EQ(input.audio_info.SampleRate, 0);
}

TEST_F(InputProbeTest, ProbesStreamsAndSizes) {
    for (const char* ext : {"mp4", "mkv"}) {
        const std::string file = test_support::MediaFixture(ext);
        TTaskInputFile input;
        input.LoadFile(file);
        EXPECT_EQ(input.Filename, file);
        EXPECT_EQ(input.FileSize, static_cast<int64_t>(fs::file_size(file))) << ext;
        EXPECT_NEAR(static_cast<double>(input.file_info.Duration), 2.0 * Second, 0.1 * Second) << ext;
        EXPECT_GT(input.file_info.BitRate, 0) << ext;
        // Only the presence and difference of the indexes is checked, so the test does not depend
        // on the order in which a container lists its streams.
        EXPECT_GE(input.VideoStreamIndex, 0) << ext;
        EXPECT_GE(input.AudioStreamIndex, 0) << ext;
        EXPECT_NE(input.VideoStreamIndex, input.AudioStreamIndex) << ext;
        EXPECT_EQ(input.video_info.Width, 160) << ext;
        EXPECT_EQ(input.video_info.Height, 120) << ext;
        EXPECT_EQ(input.audio_info.SampleRate, 44100) << ext;
        EXPECT_EQ(input.audio_info.Channels, 2) << ext;
    }
}

TEST_F(InputProbeTest, LastAudioStreamWins) {
    // Video, then two audio streams of different rates.
    const test_support::TEngineFixtureParams& fixture =
        test_support::EngineFixture(test_support::TEngineFixture::TwoAudio);
    TTaskInputFile input;
    input.LoadFile(fixture.FileName);
    EXPECT_EQ(input.VideoStreamIndex, 0);
    // Streams are 0 for video, 1 and 2 for sound. The index and the details must come from the
    // same stream, so the sample rate is compared with the second entry of the fixture's audio
    // list.
    EXPECT_EQ(input.AudioStreamIndex, 2);
    EXPECT_EQ(input.audio_info.SampleRate, fixture.Audio[1].SampleRate);
}

TEST_F(InputProbeTest, SoundOnlyFileHasNoVideo) {
    TTaskInputFile input;
    input.LoadFile(test_support::SineFixture());
    EXPECT_EQ(input.VideoStreamIndex, -1);
    EXPECT_EQ(input.AudioStreamIndex, 0);
    EXPECT_EQ(input.audio_info.Channels, test_support::TSineParams::Channels);
}

TEST_F(InputProbeTest, FailureRaisesAndChangesNothing) {
    const std::string missing = test_support::FixtureFolder() + "/missing.mp4";
    // The head of the over-long path names a file: the path is not cut to it.
    for (const std::string& file : {missing, test_support::NotMediaFixture(), test_support::EmptyFixture(),
                                    test_support::OverLongPathFixture()}) {
        TTaskInputFile input;
        try {
            input.LoadFile(file);
            ADD_FAILURE() << file << " loaded";
        } catch (const plat::Exception& e) {
            // The message contains the full path and ends in a blank; the comparison is exact, so
            // a change to the wording shows up here.
            EXPECT_EQ(std::string(e.what()), "open file " + file + " error ");
        }
        // The input has to look newly made after a failure, with not even the file name kept.
        EXPECT_EQ(input.Filename, "");
        EXPECT_EQ(input.VideoStreamIndex, -1);
        EXPECT_EQ(input.AudioStreamIndex, -1);
        EXPECT_EQ(input.FileSize, 0);
    }

    TFileConverTask job;
    // Given a path, addInput probes before it adds, so a file that cannot be opened raises and
    // leaves the list empty.
    EXPECT_THROW(job.addInput(missing), plat::Exception);
    EXPECT_TRUE(job.Inputs().empty());
    TTaskInputFile* added = job.addInput(test_support::MediaFixture("mp4"));
    ASSERT_EQ(job.Inputs().size(), 1u);
    // The returned pointer refers to the entry in the job's list. The job owns it, and the caller
    // must not delete it.
    EXPECT_EQ(added, job.Inputs().front().get());
}

TEST(ThumbnailPositionTest, HalfOfShortFilesTenthOfLongerOnes) {
    // Position is in microseconds. Up to ten tenths of a second the middle is taken, beyond that a
    // tenth of the length, so 60 s gives 6 s. A Second above zero is used directly, 3 giving
    // 3,000,000, while zero and negative values mean the automatic choice. Unknown or negative
    // lengths give 0.
    struct {
        int64_t Duration;
        int Second;
        int64_t Position;
    } const cases[] = {
        {5 * Second, 0, 500000}, // 50 tenths: a tenth
        {800000, 0, 400000},     // 8 tenths: half
        {1 * Second, 0, 500000}, // 10 tenths: still half
        {60 * Second, 0, 6 * Second}, {5 * Second, 3, 3 * Second},
        {5 * Second, -1, 500000},     {40000, 0, 0}, // shorter than a twentieth of a second
        {AV_NOPTS_VALUE, 0, 0},       {-1, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThumbnailPosition(c.Duration, c.Second), c.Position) << c.Duration << " " << c.Second;
}

TEST_F(InputProbeTest, ThumbnailOfAVideo) {
    TTaskInputFile input;
    input.LoadFile(test_support::MediaFixture("mp4"));
    for (int second : {0, 1}) {
        plat::TBitmap bitmap;
        // Without a box the picture keeps the size of the video.
        EXPECT_TRUE(input.GrabThumbnail(bitmap, second)) << second;
        EXPECT_EQ(bitmap.Width(), 160);
        EXPECT_EQ(bitmap.Height(), 120);
    }
    // Scaled within a box keeping its 4:3, also a box of an odd size.
    for (const auto& [box, width, height] : {std::tuple{plat::TSize{90, 57}, 76, 57}, {{120, 76}, 102, 76},
                                             {{150, 95}, 126, 95}, {{64, 96}, 64, 48}}) {
        // The tighter side of the box decides. In 120x76 the height does: 76 * 4 / 3 = 101.3,
        // expected as 102, and 95 gives 126.7, expected as 126, the nearest even widths. Odd
        // heights stay as they are. In 64x96 the width decides and 64 * 3 / 4 = 48.
        plat::TBitmap small;
        EXPECT_TRUE(input.GrabThumbnail(small, 0, box.cx, box.cy));
        EXPECT_EQ(small.Width(), width) << box.cx << "x" << box.cy;
        EXPECT_EQ(small.Height(), height) << box.cx << "x" << box.cy;
    }

    TTaskInputFile sound;
    sound.LoadFile(test_support::SineFixture());
    plat::TBitmap bitmap;
    // Having no video stream is an ordinary outcome, reported by false without an exception.
    EXPECT_FALSE(sound.GrabThumbnail(bitmap, 0));

    // The file went away after probing.
    const std::string moved = test_support::FixtureFolder() + "/gone.mp4";
    // Works on a copy, since other tests still need the fixture. Overwriting lets the test run
    // again where an earlier run left its copy behind.
    fs::copy_file(test_support::MediaFixture("mp4"), moved, fs::copy_options::overwrite_existing);
    TTaskInputFile gone;
    gone.LoadFile(moved);
    fs::remove(moved);
    // The grab needs the file itself, not just what probing stored. Its absence gives false here,
    // whereas LoadFile raises.
    EXPECT_FALSE(gone.GrabThumbnail(bitmap, 0));
}

TEST_F(InputProbeTest, MergeJobOwnsAJoiner) {
    TConcatTask merge;
    EXPECT_EQ(merge.FFJoiner().FileCount(), 0);
    merge.addInput(test_support::MediaFixture("mp4"));
    // The joiner belongs to the merge job and is reached through it; it starts empty and takes the
    // file name of the job's input. Filling it does not start the job, whose state stays TsOpen.
    EXPECT_EQ(merge.FFJoiner().Add(merge.Inputs().front()->Filename), 0);
    EXPECT_EQ(merge.State(), TsOpen);
}

} // namespace
