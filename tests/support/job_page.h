// A job page as far as the job runner is concerned, for tests that run jobs
// through TConverter as the pages do: it owns its jobs, sets their end states
// from the end reports and records every state change, serving the UI thread
// while it waits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/converter.h"
#include "platform/rtl/main_thread.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_folder.h"

namespace test_support {

// Serves the UI thread for a wait that follows the work's progress.
inline bool Serve(const std::function<bool()>& AUntil, int AMs) {
    return PumpUntil(AUntil, static_cast<uint32_t>(AMs));
}

inline std::string ProgramFolder() {
    return FixtureFolder() + "/";
}

// A folder of its own for the current test's outputs, with its separator.
inline std::string TestOutPath() {
    return TestFolder("runner").string() + "/";
}

// A job of probed files with a target extension and the catalogue's encoder
// names ("H264", "AAC"); empty names leave the extension's defaults.
template <class TJob = jobs::TFileConverTask>
std::unique_ptr<TJob> JobOf(const std::vector<std::string>& AFiles, const std::string& AExt,
                            const std::string& AVideoEnc = std::string(),
                            const std::string& AAudioEnc = std::string()) {
    auto job = std::make_unique<TJob>();
    for (const std::string& file : AFiles)
        job->addInput(file);
    job->FormatOpt().Ext = AExt;
    job->FormatOpt().VideoFmt.VideoEnc = AVideoEnc;
    job->FormatOpt().AudioFmt.AudioEnc = AAudioEnc;
    return job;
}

// A job page as far as the runner is concerned: it owns its jobs, sets their
// end states from the end reports, and records every state change.
class TPage {
public:
    explicit TPage(std::string AOutPath = TestOutPath()) : OutPath(std::move(AOutPath)), Runner(ProgramFolder()) {
        Runner.SetOnTaskFinished(
            [this](plat::TObject* Sender, const media::TTerminateInfo& AInfo) { TaskEnded(Sender, AInfo); });
        Runner.SetOnStateChange([this](plat::TObject* Sender) {
            EXPECT_EQ(Sender, &Runner);
            ++RunnerStateChanges;
        });
    }

    template <class TJob> TJob* Own(std::unique_ptr<TJob> AJob) {
        TJob* job = AJob.get();
        job->SetOutPath(OutPath);
        const int number = static_cast<int>(Jobs.size());
        Numbers[job] = number;
        job->SetOnStateChange([this, job, number](plat::TObject*) {
            EXPECT_TRUE(plat::IsMainThread());
            States[job].push_back({job->State(), InEndReport});
            if (job->State() == jobs::TsConverting) {
                Log.push_back("converting:" + std::to_string(number));
                if (OnConverting) OnConverting(job);
            }
            int converting = 0;
            for (const auto& owned : Jobs)
                if (owned->State() == jobs::TsConverting) ++converting;
            MaxConverting = std::max(MaxConverting, converting);
        });
        Jobs.push_back(std::move(AJob));
        return job;
    }

    // Queues the job; its encoder task index.
    int Queue(jobs::TFileConverTask* AJob) {
        const int index = Runner.AddTask(AJob);
        EXPECT_GE(index, 0) << AJob->ErrorStr();
        return index;
    }

    // Serves the UI thread until the runner has reported the end of one
    // more batch, for as long as the jobs go on.
    bool WaitBatch() {
        const int seen = ++BatchesAwaited;
        return WaitWhileProgressing(
            Serve, [this, seen] { return BatchEnds >= seen; }, [this] { return Progress(); });
    }

    // The same until AJob has ended.
    bool WaitEnd(const jobs::TFileConverTask* AJob) {
        return WaitWhileProgressing(
            Serve, [this, AJob] { return Ended.count(AJob) > 0; }, [this] { return Progress(); });
    }

    // The same until ADone, for as long as the jobs change state: for
    // conditions among endless jobs, whose progress never stops.
    bool WaitStates(const std::function<bool()>& ADone) {
        return WaitWhileProgressing(Serve, ADone, [this] { return Progress(false); });
    }

    // How far the jobs got: the ends reported, each job's state and, with
    // ATimes, its converted time.
    std::string Progress(bool ATimes = true) const {
        std::string out = std::to_string(BatchEnds) + " batches, " + std::to_string(Ended.size()) + " ends";
        for (const auto& job : Jobs)
            out += "; " + std::to_string(job->State()) +
                   (ATimes ? " at " + std::to_string(job->ProgressInfo().CurrentDuration) : std::string());
        return out;
    }

    bool EverIn(const jobs::TFileConverTask* AJob, jobs::TTaskStatus AState) {
        for (const auto& change : States[AJob])
            if (change.State == AState) return true;
        return false;
    }

    int PositionOf(const std::string& AEntry) const {
        const auto found = std::find(Log.begin(), Log.end(), AEntry);
        return found == Log.end() ? -1 : static_cast<int>(found - Log.begin());
    }

    struct TStateChange {
        jobs::TTaskStatus State;
        bool InEndReport; // set by the page's end-report handler
    };

    std::string OutPath;
    std::vector<std::unique_ptr<jobs::TFileConverTask>> Jobs; // outlive the runner
    std::map<const jobs::TFileConverTask*, int> Numbers;
    std::map<const jobs::TFileConverTask*, std::vector<TStateChange>> States;
    std::map<const jobs::TFileConverTask*, media::TTerminateInfo> Ended;
    std::vector<std::string> Log; // "converting:n", "end:n", "all"
    int MaxConverting = 0;
    int BatchEnds = 0;
    int BatchesAwaited = 0;
    int RunnerStateChanges = 0;
    bool InEndReport = false;
    // Called for the first end report, after the page has handled it.
    std::function<void(jobs::TFileConverTask*)> AfterFirstEnd;
    // Called as a job's conversion starts.
    std::function<void(jobs::TFileConverTask*)> OnConverting;
    // Last, so that it goes first.
    jobs::TConverter Runner;

private:
    // As the job pages do it.
    void TaskEnded(plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
        EXPECT_TRUE(plat::IsMainThread());
        if (!Sender) {
            EXPECT_EQ(AInfo.TaskIndex, -1);
            Log.push_back("all");
            ++BatchEnds;
            return;
        }
        auto* job = dynamic_cast<jobs::TFileConverTask*>(Sender);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(AInfo.Data, job);
        Log.push_back("end:" + std::to_string(Numbers[job]));
        Ended[job] = AInfo;
        InEndReport = true;
        job->SetTerminateInfo(AInfo);
        if (AInfo.Exception) {
            job->SetState(jobs::TsError);
            job->SetErrorStr(AInfo.ExceptionMsg);
        } else if (AInfo.Finished) {
            job->SetState(jobs::TsFinished);
            job->SetFinished(true);
        } else {
            job->SetState(jobs::TsCancel);
        }
        InEndReport = false;
        if (AfterFirstEnd) std::exchange(AfterFirstEnd, nullptr)(job);
    }
};

// Runs AJob through a runner of its own, as a job page does, until the
// batch has ended; the job's end report (Finished false when none came).
inline media::TTerminateInfo RunJobAlone(jobs::TFileConverTask& AJob, const std::string& AOutPath,
                                         uint32_t ATimeoutMs = 180000) {
    jobs::TConverter runner(FixtureFolder() + "/");
    std::optional<media::TTerminateInfo> ended;
    bool batchEnded = false;
    runner.SetOnTaskFinished([&](plat::TObject* Sender, const media::TTerminateInfo& AInfo) {
        if (Sender)
            ended = AInfo;
        else
            batchEnded = true;
    });
    AJob.SetOutPath(AOutPath);
    EXPECT_GE(runner.AddTask(&AJob), 0) << AJob.ErrorStr();
    runner.Start();
    EXPECT_TRUE(PumpUntil([&] { return batchEnded; }, ATimeoutMs));
    return ended.value_or(media::TTerminateInfo{});
}

} // namespace test_support
