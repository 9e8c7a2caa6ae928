#include "media/ff_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "engine/ff_utils.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/reader_fixtures.h"
#include "tests/support/test_folder.h"
#include "tests/support/writer_files.h"

namespace {

using namespace media;
using Clock = std::chrono::steady_clock;

// What a test looks at in a picture handed to the display.
struct TQueuedPicture {
    double Pts;
    int Width;
    int Height;
    int TopLeftY; // luma of the first pixel, -1 for other formats
    int Serial;
};

// The display stand-in: it keeps the pictures queued for display and the
// times of the pictures the refresh asked it to show.
class TTestHost : public DUDUzarud {
public:
    TTestHost() {
        // SDL with sound and video drivers that need no device and no display.
        const char* audio = std::getenv("SDL_AUDIODRIVER");
        SetAudioDriver(audio && *audio ? audio : "dummy");
        SetVideoDriver("dummy");
        LoadAVLib(std::string());
    }
    ~TTestHost() override { Stop(true); }

    int QueuePicture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                     int serial) override {
        {
            std::lock_guard guard(Lock);
            Queued.push_back({pts, src_frame->width, src_frame->height,
                              src_frame->format == AV_PIX_FMT_YUV420P ? src_frame->data[0][0] : -1, serial});
        }
        return DUDUzarud::QueuePicture(is, src_frame, pts, duration, pos, serial);
    }

    std::vector<TQueuedPicture> QueuedPictures() {
        std::lock_guard guard(Lock);
        return Queued;
    }
    std::vector<double> ShownPictures() {
        std::lock_guard guard(Lock);
        return Shown;
    }

protected:
    void VideoDisplay(TVideoState* is) override {
        TFFFrame* vp = FrameQueuePeekLast(&is->pictq);
        double pts;
        {
            std::lock_guard picture(*vp->lock);
            pts = vp->pts;
        }
        std::lock_guard guard(Lock);
        if (Shown.empty() || Shown.back() != pts) Shown.push_back(pts);
    }

private:
    std::mutex Lock;
    std::vector<TQueuedPicture> Queued;
    std::vector<double> Shown;
};

// The player's notifications; while the player waits for its threads they
// may come on those threads.
struct TRecorder {
    std::mutex Lock;
    std::vector<TPlayState> States;
    std::vector<int64_t> Positions;
    int64_t Duration = -2;
    int Width = 0;
    int Height = 0;
    int FileOpens = 0;
    int OpenFailures = 0;
    std::vector<std::string> Errors;

    void Attach(TCustomPlayer& player) {
        player.SetOnState([this](plat::TObject*, TPlayState state) {
            std::lock_guard guard(Lock);
            States.push_back(state);
        });
        player.SetOnPosition([this](plat::TObject*, int64_t pts) {
            std::lock_guard guard(Lock);
            Positions.push_back(pts);
        });
        player.SetOnFileOpen([this](plat::TObject*, int64_t duration, int width, int height, int&, int&) {
            std::lock_guard guard(Lock);
            Duration = duration;
            Width = width;
            Height = height;
            FileOpens++;
        });
        player.SetOnOpenFailed([this](plat::TObject*) {
            std::lock_guard guard(Lock);
            OpenFailures++;
        });
        player.SetOnError([this](plat::TObject*, TErrorType kind, const std::string& text) {
            std::lock_guard guard(Lock);
            if (kind == errVideoFilters) Errors.push_back(text);
        });
    }
    bool Saw(TPlayState state) {
        std::lock_guard guard(Lock);
        return std::find(States.begin(), States.end(), state) != States.end();
    }
    int Count(TPlayState state) {
        std::lock_guard guard(Lock);
        return static_cast<int>(std::count(States.begin(), States.end(), state));
    }
    TPlayState Last() {
        std::lock_guard guard(Lock);
        return States.empty() ? psStop : States.back();
    }
    int64_t LastPosition() {
        std::lock_guard guard(Lock);
        return Positions.empty() ? -1 : Positions.back();
    }
    int Get(int TRecorder::*field) {
        std::lock_guard guard(Lock);
        return this->*field;
    }
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.Attach(player);
        ASSERT_TRUE(engine::FFLoader().Loaded(engine::PlayerLibraries)) << player.LastErrMsg();
    }

    // Waits for the recorded state, serving the UI thread meanwhile.
    bool WaitForState(TPlayState state, uint32_t timeout_ms = 15000) {
        return test_support::PumpUntil([&] { return recorder.Saw(state); }, timeout_ms);
    }
    bool WaitForPosition(int64_t at_least, uint32_t timeout_ms = 15000) {
        return test_support::PumpUntil([&] { return recorder.LastPosition() >= at_least; }, timeout_ms);
    }
    // Lets time pass with the UI thread served, for checks that something
    // does not happen.
    void Idle(uint32_t ms) {
        test_support::PumpUntil([] { return false; }, ms);
    }

    // The recorder outlives the player, whose stop still reports.
    TRecorder recorder;
    TTestHost player;
};

// ThreadSanitizer makes every thread several times slower, and more so on a
// busy machine: how much plays in a stretch of wall time is checked in plain
// builds only.
#if defined(__SANITIZE_THREAD__)
constexpr bool WallClockChecks = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool WallClockChecks = false;
#else
constexpr bool WallClockChecks = true;
#endif
#else
constexpr bool WallClockChecks = true;
#endif

const std::string& AVClip() {
    return test_support::MediaFixture("mkv");
}

// Opening ---------------------------------------------------------------------

TEST_F(PlayerTest, OpenWaitsForTheFileAndPlaysItToTheEnd) {
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    // Open returns with the file playing and OnFileOpen delivered.
    EXPECT_EQ(recorder.Get(&TRecorder::FileOpens), 1);
    EXPECT_EQ(recorder.Get(&TRecorder::Width), 160);
    EXPECT_EQ(recorder.Get(&TRecorder::Height), 120);
    const int64_t duration = recorder.Duration;
    EXPECT_NEAR(static_cast<double>(duration), 2000000.0, 100000.0);
    EXPECT_EQ(player.FileName(), AVClip());
    // The reader answers about the open file through the player's input.
    EXPECT_EQ(player.Decoder()->FileHandle(), player.FormatContext());
    EXPECT_EQ(player.Decoder()->VideoStreamCount(), 1);
    EXPECT_EQ(player.Decoder()->AudioStreamCount(), 1);
    EXPECT_GE(player.AudioStreamIndex(), 0);
    EXPECT_GE(player.VideoStreamIndex(), 0);
    EXPECT_FALSE(player.Paused());

    ASSERT_TRUE(WaitForState(psEnd));
    {
        std::lock_guard guard(recorder.Lock);
        ASSERT_GE(recorder.States.size(), 2u);
        EXPECT_EQ(recorder.States.front(), psPlay);
        // Positions come all along the way, from the start on.
        EXPECT_GE(recorder.Positions.size(), 20u);
        EXPECT_LT(recorder.Positions.front(), 500000);
    }
    // The clock runs on past the last picture; the report stops at the end.
    ASSERT_TRUE(WaitForPosition(duration));
    EXPECT_EQ(recorder.LastPosition(), duration);
    EXPECT_EQ(player.FrameWidth(), 160);

    // The pictures went through the display in order (a slow machine drops
    // late ones).
    EXPECT_GE(player.QueuedPictures().size(), WallClockChecks ? 20u : 1u);
    std::vector<double> shown = player.ShownPictures();
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GE(shown.size(), WallClockChecks ? 10u : 1u);
}

TEST_F(PlayerTest, TryOpenReportsThroughTheEventsAndStopWaitsForTheEnd) {
    player.TryOpen(AVClip());
    ASSERT_TRUE(test_support::PumpUntil([&] { return recorder.Get(&TRecorder::FileOpens) == 1; }));
    ASSERT_TRUE(WaitForState(psPlay));
    ASSERT_TRUE(WaitForPosition(200000));

    player.Stop(true);
    EXPECT_EQ(player.PlayState(), psStop);
    EXPECT_EQ(player.FVideoState.load(), nullptr);
    EXPECT_EQ(player.AudioStreamIndex(), -1);
    EXPECT_EQ(player.QueueSize(), -1);
    EXPECT_TRUE(player.Paused());
    ASSERT_TRUE(WaitForState(psStop));
    EXPECT_EQ(recorder.Last(), psStop);
    EXPECT_FALSE(recorder.Saw(psEnd));
    EXPECT_EQ(recorder.Get(&TRecorder::OpenFailures), 0);
}

TEST_F(PlayerTest, ABadFileFailsTheOpenWithItsText) {
    struct Case {
        const char* what;
        std::string file;
        const char* reason = "";
    };
    const Case cases[] = {
        {"no media", test_support::NotMediaFixture()},
        {"empty", test_support::EmptyFixture()},
        {"missing", test_support::FixtureFolder() + "/no such file.mkv", "No such file or directory"},
        // Its head names a file the player must not play instead.
        {"over-long path", test_support::OverLongPathFixture(), "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int failures = recorder.Get(&TRecorder::OpenFailures);
        player.TryOpen(c.file);
        ASSERT_TRUE(test_support::PumpUntil([&] { return recorder.Get(&TRecorder::OpenFailures) == failures + 1; }));
        EXPECT_NE(player.LastErrMsg().find(c.file), std::string::npos) << player.LastErrMsg();
        EXPECT_NE(player.LastErrMsg().find(c.reason), std::string::npos) << player.LastErrMsg();
        EXPECT_EQ(player.FVideoState.load(), nullptr);

        // The waiting open fails the same way and says so in its result.
        EXPECT_FALSE(player.Open(c.file));
        EXPECT_NE(player.LastErrMsg().find(c.file), std::string::npos) << player.LastErrMsg();
        ASSERT_TRUE(test_support::PumpUntil([&] { return recorder.Get(&TRecorder::OpenFailures) == failures + 2; }));
    }
    EXPECT_EQ(recorder.Get(&TRecorder::FileOpens), 0);

    // A good file opens after the failures.
    EXPECT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
}

// A picture whose name holds a number's place is opened by that name, not
// taken for a numbered sequence.
TEST_F(PlayerTest, APictureOpensByTheNameItHas) {
    if (!test_support::HasProgram("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing (scripts/setup.sh installs it)";
    const std::filesystem::path folder = test_support::TestFolder("player pictures");
    for (const char* ext : {"png", "tga"}) {
        SCOPED_TRACE(ext);
        const std::string file = (folder / (std::string("still%03d.") + ext)).string();
        std::filesystem::copy_file(test_support::PictureFile(ext), file,
                                   std::filesystem::copy_options::overwrite_existing);
        const int opens = recorder.Get(&TRecorder::FileOpens);
        ASSERT_TRUE(player.Open(file)) << player.LastErrMsg();
        EXPECT_EQ(recorder.Get(&TRecorder::FileOpens), opens + 1);
        EXPECT_EQ(recorder.Get(&TRecorder::Width), 64);
        player.Stop(true);
    }
}

TEST_F(PlayerTest, OpeningInTheCallersThread) {
    player.SetOpenInCallerThread(true);
    EXPECT_FALSE(player.Open(test_support::NotMediaFixture()));
    EXPECT_NE(player.LastErrMsg().find(test_support::NotMediaFixture()), std::string::npos);
    player.TryOpen(test_support::NotMediaFixture());
    ASSERT_TRUE(test_support::PumpUntil([&] { return recorder.Get(&TRecorder::OpenFailures) == 2; }));

    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    ASSERT_TRUE(WaitForPosition(200000));
    player.Stop(true);
    player.TryOpen(AVClip());
    ASSERT_TRUE(test_support::PumpUntil([&] { return recorder.Get(&TRecorder::FileOpens) == 2; }));
    ASSERT_TRUE(WaitForState(psEnd));
}

TEST_F(PlayerTest, RefusalsOfTheOpenItself) {
    player.SetDisableAudio(true);
    player.SetDisableVideo(true);
    EXPECT_FALSE(player.Open(AVClip()));
    EXPECT_EQ(player.LastErrMsg(), "Cannot disable audio and video/display at the same time.");
    EXPECT_TRUE(test_support::PumpUntil([&] { return recorder.Get(&TRecorder::OpenFailures) == 1; }));

    // Only sound is wanted from a file without sound.
    player.SetDisableVideo(false);
    player.SetDisableAudio(false);
    player.SetDisableDisplay(true);
    EXPECT_FALSE(player.Open(test_support::FramesFixture()));
    EXPECT_EQ(player.LastErrMsg(), "There is no audio stream to play while display disabled.");
}

// Controls --------------------------------------------------------------------

TEST_F(PlayerTest, PauseHoldsThePositionAndResumeGoesOn) {
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    ASSERT_TRUE(WaitForPosition(300000));

    player.Pause();
    EXPECT_TRUE(player.Paused());
    EXPECT_EQ(player.PlayState(), psPause);
    ASSERT_TRUE(WaitForState(psPause));
    Idle(100);
    const int64_t held = player.CurrentPTS();
    const size_t shown = player.ShownPictures().size();
    Idle(400);
    EXPECT_EQ(player.CurrentPTS(), held);
    EXPECT_EQ(player.ShownPictures().size(), shown);

    // A second pause changes nothing and reports nothing.
    player.Pause();
    EXPECT_EQ(recorder.Count(psPause), 1);

    player.Resume();
    EXPECT_FALSE(player.Paused());
    ASSERT_TRUE(WaitForState(psResume));
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() > held + 200000; }));
    // The pause did not count as play time: the picture goes on from where it
    // stood, not from where the clock would have run to.
    if (WallClockChecks) {
        EXPECT_LT(player.CurrentPTS(), held + 400000 + 400000);
    }
    player.Resume();
    EXPECT_EQ(recorder.Count(psResume), 1);
}

TEST_F(PlayerTest, StepShowsOnePictureAndPausesAgain) {
    ASSERT_TRUE(player.Open(AVClip(), 0, true)) << player.LastErrMsg();
    // Opened paused: the first picture is shown and the pause reported.
    ASSERT_TRUE(WaitForState(psPause));
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.ShownPictures().size() == 1; }));
    EXPECT_TRUE(player.Paused());
    Idle(300);
    std::vector<double> shown = player.ShownPictures();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0], 0.0, 0.05);

    for (size_t step = 1; step <= 2; step++) {
        player.StepToNextFrame();
        ASSERT_TRUE(test_support::PumpUntil([&] { return player.ShownPictures().size() == step + 1; }));
        ASSERT_TRUE(test_support::PumpUntil([&] { return player.Paused(); }));
        Idle(200);
        shown = player.ShownPictures();
        ASSERT_EQ(shown.size(), step + 1) << "one picture per step";
        EXPECT_NEAR(shown.back() - shown[shown.size() - 2], 0.04, 0.005);
    }
    // Stepping on while stepping reports the step once.
    EXPECT_EQ(recorder.Count(psStep), 1);
    EXPECT_EQ(player.PlayState(), psStep);

    player.Resume();
    ASSERT_TRUE(WaitForState(psEnd));
}

TEST_F(PlayerTest, SeekWithWaitReturnsWithThePictureAtTheTarget) {
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    ASSERT_TRUE(WaitForPosition(200000));

    player.Seek(1200000L, 0, true);
    EXPECT_FALSE(player.Seeking());
    // The first picture after the seek has been handed over: it comes from
    // the key frame at or before the target.
    const int serial = player.FVideoState.load()->videoq.serial;
    std::vector<TQueuedPicture> queued = player.QueuedPictures();
    auto first =
        std::find_if(queued.begin(), queued.end(), [&](const TQueuedPicture& p) { return p.Serial == serial; });
    ASSERT_NE(first, queued.end());
    EXPECT_GT(first->Pts, 0.5);
    EXPECT_LE(first->Pts, 1.2);
    ASSERT_TRUE(test_support::PumpUntil([&] {
        std::vector<double> shown = player.ShownPictures();
        return !shown.empty() && shown.back() >= 1.2;
    }));
    EXPECT_GE(player.CurrentPTS(), 1000000);

    // Seeking back after the end reports the end again.
    ASSERT_TRUE(WaitForState(psEnd));
    player.Seek(0L, engine::SeekFlagSet({engine::sfBackward}), true);
    EXPECT_EQ(player.PlayState(), psPlay);
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() < 1000000; }));
    ASSERT_TRUE(test_support::PumpUntil([&] { return recorder.Count(psEnd) == 2; }));
}

TEST_F(PlayerTest, SeekWhilePausedShowsTheTargetAndStaysPaused) {
    ASSERT_TRUE(player.Open(AVClip(), 0, true)) << player.LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.ShownPictures().size() == 1; }));

    player.Seek(1000000L, 0, true);
    ASSERT_TRUE(test_support::PumpUntil([&] {
        std::vector<double> shown = player.ShownPictures();
        return shown.size() >= 2 && shown.back() > 0.5;
    }));
    EXPECT_TRUE(player.Paused());
    Idle(300);
    std::vector<double> shown = player.ShownPictures();
    EXPECT_EQ(shown.size(), 2u) << "one picture after the seek, then nothing while paused";
    // The refresh that finishes a seek skips to the last of the pictures
    // already waiting, so a late one shows a frame or two past the target.
    EXPECT_LE(shown.back(), 1.2);
}

TEST_F(PlayerTest, SpeedTwoPlaysInAboutHalfTheTime) {
    // The external clock carries the speed; the sound follows through
    // SoundTouch.
    player.SetSyncType(stExternal);
    player.SetPlaybackSpeed(2.0);
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    const auto start = Clock::now();
    ASSERT_TRUE(WaitForState(psEnd));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Two seconds of clip: well under the normal time, yet not instant.
    if (WallClockChecks) {
        EXPECT_LT(seconds, 1.7);
    }
    EXPECT_GT(seconds, 0.5);
}

TEST_F(PlayerTest, ChangedVideoFiltersShowInTheNextPictures) {
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.QueuedPictures().size() >= 3; }));
    EXPECT_EQ(player.QueuedPictures().back().Width, 160);

    player.SetVideoFilters("scale=80:60");
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.FrameWidth() == 80; }));
    EXPECT_EQ(player.FrameHeight(), 60);
    // Once changed, every later picture has the new size.
    const size_t changed = player.QueuedPictures().size();
    // A slowed decoder drops pictures that come too late for the clock.
    const size_t more = WallClockChecks ? 5 : 1;
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.QueuedPictures().size() >= changed + more; }));
    std::vector<TQueuedPicture> queued = player.QueuedPictures();
    for (size_t i = changed; i < queued.size(); i++)
        EXPECT_EQ(queued[i].Width, 80) << "the display gets the filtered picture: " << i;
}

TEST_F(PlayerTest, VerticalFlipRebuildsTheGraphAtTheNextPicture) {
    const int green = test_support::FramePixel(0, 0, test_support::TFramesParams::Height - 1).Y;
    ASSERT_TRUE(player.Open(test_support::FramesFixture())) << player.LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.ShownPictures().size() >= 2; }));

    player.SetVerticalFlip(true);
    // The top-left quarter turns from the frame's grey into the green of the
    // bottom-left one.
    ASSERT_TRUE(test_support::PumpUntil([&] {
        std::vector<TQueuedPicture> queued = player.QueuedPictures();
        return std::abs(queued.back().TopLeftY - green) <= 3;
    }));
}

TEST_F(PlayerTest, AVideoGraphThatCannotBeBuiltClosesTheFileWithAnError) {
    player.SetVideoFilters("nosuchfilter=1");
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    ASSERT_TRUE(WaitForState(psStop));
    std::lock_guard guard(recorder.Lock);
    ASSERT_EQ(recorder.Errors.size(), 1u);
    EXPECT_EQ(recorder.Errors[0].rfind("configure_video_filters() failed: ", 0), 0u) << recorder.Errors[0];
}

TEST_F(PlayerTest, AudioOnlyPlaysWithTheDisplayDisabled) {
    player.SetDisableDisplay(true);
    ASSERT_TRUE(player.Open(test_support::SineFixture())) << player.LastErrMsg();
    EXPECT_EQ(recorder.Get(&TRecorder::Width), -1);
    EXPECT_EQ(player.VideoStreamIndex(), -1);
    EXPECT_GE(player.AudioStreamIndex(), 0);
    const int64_t duration = recorder.Duration;
    EXPECT_NEAR(static_cast<double>(duration), 1000000.0, 50000.0);

    ASSERT_TRUE(WaitForState(psEnd));
    ASSERT_TRUE(WaitForPosition(duration));
    EXPECT_EQ(recorder.LastPosition(), duration);
    EXPECT_TRUE(player.QueuedPictures().empty());
    EXPECT_TRUE(player.ShownPictures().empty());
}

TEST_F(PlayerTest, PerOpenSettingsAreClearedWhenTheFileCloses) {
    player.SetVerticalFlip(true);
    player.SetRepeatType(rtLoop);
    player.SetStartTime(700000);
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    // The open started at the key frame before the start time (0.5 s); a
    // position reported before any clock has a value is 0.
    ASSERT_TRUE(WaitForPosition(400000));
    {
        std::lock_guard guard(recorder.Lock);
        for (int64_t position : recorder.Positions)
            EXPECT_TRUE(position == 0 || position >= 400000) << position;
    }
    player.Stop(true);
    EXPECT_FALSE(player.VerticalFlip());
    EXPECT_EQ(player.RepeatType(), rtNone);
    EXPECT_EQ(player.StartTime(), AV_NOPTS_VALUE);
}

TEST_F(PlayerTest, FilterCommandsReachTheRunningGraph) {
    player.SetVideoFilters("hue=s=1");
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([&] { return !player.QueuedPictures().empty(); }));
    EXPECT_TRUE(player.SendVideoFilterCommand("Parsed_hue_0", "s", "0", 0)) << player.LastErrMsg();
    EXPECT_TRUE(player.QueueVideoFilterCommand("Parsed_hue_0", "s", "1", 0, 1.0)) << player.LastErrMsg();
    EXPECT_FALSE(player.SendVideoFilterCommand("no_such_filter", "s", "0", 0));
    EXPECT_EQ(player.LastErrMsg().rfind("avfilter_graph_send_command() failed: ", 0), 0u) << player.LastErrMsg();
    // The sound's graph is there too while the sound plays.
    EXPECT_FALSE(player.SendAudioFilterCommand("no_such_filter", "x", "", 0));
    EXPECT_NE(player.LastErrMsg(), "filter is not available");
}

TEST_F(PlayerTest, StreamSwitchingChecksItsTarget) {
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    const int audio = player.AudioStreamIndex();
    const int video = player.VideoStreamIndex();
    player.SetAudioStreamIndex(video);
    EXPECT_EQ(player.LastErrMsg(), "the stream type is not matched.");
    EXPECT_EQ(player.AudioStreamIndex(), audio);
    player.SetVideoStreamIndex(99);
    EXPECT_EQ(player.LastErrMsg(), "the stream index is invalid.");
    EXPECT_EQ(player.VideoStreamIndex(), video);

    // The show mode goes round: video, waves, spectrum, none, video.
    std::vector<int> modes;
    for (int i = 0; i < 5; i++) {
        player.ToggleAudioDisplay();
        modes.push_back(player.FVideoState.load()->show_mode);
    }
    EXPECT_EQ(modes,
              (std::vector<int>{SHOW_MODE_WAVES, SHOW_MODE_RDFT, SHOW_MODE_NONE, SHOW_MODE_VIDEO, SHOW_MODE_WAVES}));
    ASSERT_TRUE(WaitForState(psEnd));
}

TEST_F(PlayerTest, OptionsAndTheForcedFormat) {
    EXPECT_TRUE(player.DefaultOptions(""));
    // A word without a dash is skipped; the others are stored.
    EXPECT_TRUE(player.DefaultOptions("-threads 2 x -probesize 5000000"));
    EXPECT_FALSE(player.opt_default("no_such_option", "1"));

    player.SetForceFormat("matroska");
    EXPECT_EQ(player.ForceFormat(), "matroska,webm");
    EXPECT_THROW(player.SetForceFormat("no_such_format"), plat::Exception);
    EXPECT_EQ(player.ForceFormat(), "matroska,webm");
    // The forced format and the options serve the next open and go with it.
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    player.Stop(true);
    EXPECT_EQ(player.ForceFormat(), "");

    player.SetForceFormat("wav");
    EXPECT_FALSE(player.Open(AVClip()));
    EXPECT_NE(player.LastErrMsg().find(AVClip()), std::string::npos) << player.LastErrMsg();
}

TEST_F(PlayerTest, LoopingStartsOverAtTheEnd) {
    player.SetRepeatType(rtLoop);
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    // The end's state may be overtaken by the play state of the seek back
    // before it is delivered: the positions tell the loop.
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() >= 1500000; }));
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() >= 0 && player.CurrentPTS() < 1000000; }));
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() >= 1500000; }));
    EXPECT_EQ(player.PlayState(), psPlay);
}

// Teardown --------------------------------------------------------------------

// A player whose refresh, while Deaf is set, takes every close request out of
// the queue before the play thread can see it: a stop then gets no answer.
class TDeafHost : public TTestHost {
public:
    std::atomic<bool> Deaf{false};
    std::atomic<int> Swallowed{0};

    // Its refresh runs on the play thread until the player has stopped.
    ~TDeafHost() override { ShutDown(); }

    void VideoRefresh(TVideoState* is, double& remaining_time) override {
        if (Deaf) {
            SDL_Event event{};
            while (FEventQueue->Get(&event, FF_QUIT_EVENT))
                Swallowed++;
        }
        TTestHost::VideoRefresh(is, remaining_time);
    }
};

TEST(PlayerTeardownTest, AStopThatGetsNoAnswerClosesTheFileFromTheCaller) {
    TRecorder recorder;
    TDeafHost player;
    recorder.Attach(player);
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() >= 200000; }));

    // The play thread goes on refreshing while the caller closes the file.
    player.Deaf = true;
    player.Stop(true);
    EXPECT_GE(player.Swallowed.load(), 1);
    EXPECT_EQ(player.FVideoState.load(), nullptr);
    EXPECT_EQ(player.PlayState(), psStop);
    ASSERT_TRUE(test_support::PumpUntil([&] { return recorder.Saw(psStop); }));

    // The play thread has let go: the next file plays.
    player.Deaf = false;
    ASSERT_TRUE(player.Open(AVClip())) << player.LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() >= 200000; }));
}

TEST(PlayerTeardownTest, FreeingAPlayingPlayerStopsItBeforeAnyPartOfItGoes) {
    TRecorder recorder;
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        auto player = std::make_unique<DUDUzarud>();
        player->SetAudioDriver("dummy");
        player->SetVideoDriver("dummy");
        ASSERT_TRUE(player->LoadAVLib(std::string())) << player->LastErrMsg();
        recorder.Attach(*player);
        ASSERT_TRUE(player->Open(AVClip(), 0, paused)) << player->LastErrMsg();
        if (paused)
            ASSERT_TRUE(test_support::PumpUntil([&] { return recorder.Saw(psPause); }));
        else
            ASSERT_TRUE(test_support::PumpUntil([&] { return player->CurrentPTS() >= 200000; }));

        // Freed with the play thread refreshing and the decoders running.
        player.reset();
        size_t states;
        {
            std::lock_guard guard(recorder.Lock);
            states = recorder.States.size();
        }
        // Nothing of it reaches the owner afterwards.
        test_support::PumpUntil([] { return false; }, 100);
        std::lock_guard guard(recorder.Lock);
        EXPECT_EQ(recorder.States.size(), states);
    }
}

TEST_F(PlayerTest, WithoutAFileTheControlsDoNothing) {
    player.Pause();
    player.Resume();
    player.StepToNextFrame();
    player.Seek(1000000L, 0, true);
    player.Stop(true);
    EXPECT_EQ(player.PlayState(), psStop);
    EXPECT_EQ(player.QueueSize(), -1);
    EXPECT_EQ(player.VideoQueueSize(), -1);
    EXPECT_FALSE(player.SendVideoFilterCommand("ffplay_buffer", "x", "", 0));
    EXPECT_EQ(player.LastErrMsg(), "filter is not available");
    EXPECT_TRUE(recorder.States.empty());
}

} // namespace
