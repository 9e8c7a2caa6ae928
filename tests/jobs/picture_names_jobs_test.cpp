// Pictures whose names hold a number's place ("still%d.png"), which the
// libraries' picture reader takes for the pattern of a numbered sequence:
// each is added, converted and merged by the name it has, as any other
// picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "tests/support/decoded_length.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/job_page.h"
#include "tests/support/writer_files.h"

using namespace jobs;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

TEST(PictureNamesJobs, APictureIsAddedConvertedAndMergedByTheNameItHas) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    if (!HasProgram("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing (scripts/setup.sh installs it)";
    struct TName {
        const char* Name;
        const char* Ext; // of the picture copied to that name
        int Pictures;    // in the file
    } const names[] = {
        {"still%d.png", "png", 1},   {"still%03d.tga", "tga", 1}, {"cover%d.jpg", "jpg", 1},
        {"anim%02d.gif", "gif", 10}, {"100%.png", "png", 1},      {"still%%d.png", "png", 1},
    };
    TPage page;
    fs::create_directories(page.OutPath + "in");
    struct TJobOf {
        const TName* Name;
        bool Merge;
        TFileConverTask* Job;
    };
    std::vector<TJobOf> jobs;
    for (const TName& name : names) {
        SCOPED_TRACE(name.Name);
        const std::string file = page.OutPath + "in/" + name.Name;
        fs::copy_file(PictureFile(name.Ext), file, fs::copy_options::overwrite_existing);
        // The row.
        TTaskInputFile row;
        try {
            row.LoadFile(file);
        } catch (const EOpenFileError& e) {
            ADD_FAILURE() << "not added: " << e.what();
            continue;
        }
        ASSERT_GE(row.VideoStreamIndex, 0);
        EXPECT_EQ(row.video_info.Width, 64);
        auto converted = JobOf({file}, ".mp4", "MPEG4");
        jobs.push_back({&name, false, page.Own(std::move(converted))});
        auto merged = JobOf<TConcatTask>({file, CompactAvClip()}, ".mp4", "MPEG4");
        jobs.push_back({&name, true, page.Own(std::move(merged))});
    }
    for (const TJobOf& job : jobs)
        ASSERT_GE(page.Queue(job.Job), 0) << job.Name->Name << ": " << job.Job->ErrorStr();
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch()) << page.Progress();
    for (const TJobOf& job : jobs) {
        SCOPED_TRACE(std::string(job.Name->Name) + (job.Merge ? " merged" : " converted"));
        ASSERT_EQ(job.Job->State(), TsFinished) << job.Job->ErrorStr();
        const TDecodedLength out = DecodedLength(job.Job->OutFilename());
        std::printf("%-16s %-9s %d pictures, %.2f s\n", job.Name->Name, job.Merge ? "merged" : "converted",
                    out.Pictures, out.Video);
        // Every picture of an animated one, and the clip's 3 s after it in a merge.
        EXPECT_GE(out.Pictures, job.Name->Pictures);
        if (job.Merge) {
            EXPECT_GT(out.Video, 3.0);
        }
    }
}

} // namespace
