// Jobs of one target running together, as the convert page runs them: fifteen
// jobs through one runner, five at once and the next starting as one ends,
// beside one busy thread per processor, several rounds; every output must
// decode without a damaged frame. Encoders whose library shares state among
// its instances (one opening while others encode) write broken streams here
// that still end as finished.
//
// PALLO_STRESS_ROUNDS=N runs N rounds instead of the few that CI runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include "engine/ff_loader.h"
#include "jobs/converter.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_folder.h"

using namespace jobs;

namespace {

constexpr int kJobsPerRound = 15;
constexpr int kCiRounds = 8;

int Rounds() {
    const char* text = std::getenv("PALLO_STRESS_ROUNDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : kCiRounds;
}

// Processors this process may run on.
int Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// One spinning thread per processor at the test's own priority, above the
// conversions', so that their threads are preempted often and at any point.
class TBusyLoops {
public:
    TBusyLoops() {
        for (int i = Processors(); i > 0; --i)
            FThreads.emplace_back([this] {
                while (!FStop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~TBusyLoops() {
        FStop = true;
        for (auto& t : FThreads)
            t.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
};

// Two-second 8-bit H.264 clips with sound, unlike each other.
const std::vector<std::string>& Inputs() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> made;
        const char* sources[] = {"testsrc2=size=320x240:rate=30", "testsrc=size=320x240:rate=25",
                                 "mandelbrot=size=320x240:rate=24"};
        for (const char* source : sources) {
            const std::string file =
                test_support::FixtureFolder() + "/together_" + std::to_string(made.size()) + ".mp4";
            const std::string error = test_support::RunEngineConversion(
                {{"-f lavfi", std::string(source) + ",trim=duration=2[out0];sine=frequency=440:duration=2[out1]"}},
                "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ar 44100 -ac 2 -threads 1", file);
            if (!error.empty()) throw std::runtime_error("cannot make " + file + ": " + error);
            made.push_back(file);
        }
        return made;
    }();
    return files;
}

// The catalogue's "Xvid 480p" preset (AVI).
void SetXvid480p(TCustomFmt& fmt) {
    fmt.Title = "Xvid 480p";
    fmt.Ext = ".avi";
    fmt.VideoFmt.Title = "Xvid 480p";
    fmt.VideoFmt.VideoEnc = "XVID";
    fmt.VideoFmt.Resolution = "640*480";
    fmt.VideoFmt.VideoBitrate = "1500 kbps";
    fmt.VideoFmt.FrameRate = "25 fps";
    fmt.AudioFmt.AudioEnc = "MP3";
    fmt.AudioFmt.SampleRate = "44100 Hz";
    fmt.AudioFmt.Channel = "2";
    fmt.AudioFmt.AudioBitrate = "128 kbps";
}

// Empty when the file decodes whole with every error check of the decoders,
// as `ffmpeg -xerror -i FILE -f null -` does; else why not.
std::string DecodeError(const std::string& AFile) {
    try {
        // The first error ends the conversion with an exception.
        return test_support::RunEngineConversion({{"-xerror", AFile}}, "-f null", "null");
    } catch (const std::exception& e) {
        return e.what();
    }
}

struct TRoundResult {
    std::vector<std::string> Failures; // one line per job that failed or wrote a damaged stream
    std::vector<std::string> Whole;    // outputs that decode whole
};

// One round of the page: every job queued, then Start, then the batch's end.
TRoundResult RunRound(const TCustomFmt& AFmt, const std::string& AOutPath) {
    TRoundResult result;
    std::vector<std::unique_ptr<TFileConverTask>> jobs;
    bool ended = false;
    {
        TConverter runner(test_support::FixtureFolder() + "/");
        // As the convert page sets it up.
        runner.SetThreadPriority(engine::tpLower);
        runner.SetOnTaskFinished([&](plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
            auto* job = dynamic_cast<TFileConverTask*>(Sender);
            if (!job) {
                ended = true;
                return;
            }
            job->SetTerminateInfo(AInfo);
            if (AInfo.Exception) {
                job->SetState(TsError);
                job->SetErrorStr(AInfo.ExceptionMsg);
            } else {
                job->SetState(AInfo.Finished ? TsFinished : TsCancel);
            }
        });
        for (int i = 0; i < kJobsPerRound; ++i) {
            auto job = std::make_unique<TFileConverTask>();
            job->addInput(Inputs()[static_cast<size_t>(i) % Inputs().size()]);
            job->SetFormatOpt(AFmt);
            job->SetOutPath(AOutPath);
            EXPECT_TRUE(runner.QueueTask(job.get())) << job->ErrorStr();
            jobs.push_back(std::move(job));
        }
        runner.Start();
        auto progress = [&] {
            std::string text;
            for (const auto& job : jobs)
                text += std::to_string(job->State()) + ":" + std::to_string(job->ProgressInfo().CurrentDuration) + " ";
            return text;
        };
        EXPECT_TRUE(test_support::WaitWhileProgressing(
            [](const std::function<bool()>& AUntil, int AMs) {
                return test_support::PumpUntil(AUntil, static_cast<uint32_t>(AMs));
            },
            [&] { return ended; }, progress))
            << progress();
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        const TFileConverTask& job = *jobs[i];
        const std::string name = "job " + std::to_string(i) + " (" + job.OutFilename() + ")";
        if (job.State() != TsFinished) {
            result.Failures.push_back(name + ": state " + std::to_string(job.State()) + " " + job.ErrorStr());
            continue;
        }
        if (const std::string error = DecodeError(job.OutFilename()); !error.empty())
            result.Failures.push_back(name + ": finished, but " + error);
        else
            result.Whole.push_back(job.OutFilename());
    }
    return result;
}

class JobsTogether : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    }
};

TEST_F(JobsTogether, XvidJobsFiveAtOnceBesideBusyProcessorsWriteWholeStreams) {
    ASSERT_NO_THROW(Inputs());
    const std::string outPath = test_support::TestFolder("together").string() + "/";
    TCustomFmt fmt;
    SetXvid480p(fmt);
    const int rounds = Rounds();
    int damaged = 0, damagedRounds = 0;
    {
        TBusyLoops busy;
        for (int round = 0; round < rounds; ++round) {
            const TRoundResult result = RunRound(fmt, outPath);
            for (const std::string& failure : result.Failures)
                ADD_FAILURE() << "round " << round << ", " << failure;
            damaged += static_cast<int>(result.Failures.size());
            damagedRounds += !result.Failures.empty();
            // The damaged ones stay for a look.
            for (const std::string& file : result.Whole)
                std::filesystem::remove(file);
        }
    }
    std::printf("%d of %d outputs failed or damaged, in %d of %d rounds\n", damaged, rounds * kJobsPerRound,
                damagedRounds, rounds);
}

} // namespace
