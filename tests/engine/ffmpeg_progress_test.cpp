// Progress reports and statistics of real conversions on the engine's thread:
// OnProgress, the logged status line, the "-progress" blocks, the final
// statistics and the video statistics file.
#include "tests/engine/ffmpeg_fixture.h"

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

using namespace ffmpeg_test;

namespace {

// Converts generated pictures and sound on the engine's thread and compares what the engine said
// along the way with the files it wrote. A test opens its input and output, sets the report
// interval and perhaps a listener, then starts the conversion and blocks until the terminate
// event. Reports are gathered under a lock from the conversion's thread, while log lines and the
// progress or statistics files are read once it has ended. One test starts no conversion and calls
// PrintReport itself with chosen times, which is why the subclass makes that method and the
// interval public.
class TProgressFFmpeg : public TCustomFFmpeg {
public:
    TProgressFFmpeg() { InitOptionDef(); }
    using TCustomFFmpeg::FReportInterval;
    using TCustomFFmpeg::PrintReport;
};

// Holds the arguments of one OnProgress call. Listen fills it by position, so the fields must keep
// the order of the callback's parameters.
struct TReport {
    int FileIndex = 0;
    // Is -1 until a picture has been encoded, and FPS is -1 for just as long; 0 is not expected.
    int FrameNumber = 0;
    int FPS = 0;
    float Quality = 0;
    // In kbit/s, which is bytes * 8 over milliseconds: 75000 bytes in 3000 ms give 200.
    float BitRate = 0;
    int64_t CurrentSize = 0;
    // In microseconds, so three seconds of output are 3000000.
    int64_t CurrentDuration = 0;
    int64_t TotalDuration = 0;
};

// One "-progress" block: its key=value lines in order of arrival.
using TBlock = std::map<std::string, std::string>;

// A "progress=" line closes a block, so the keys gathered before it belong to that block. Lines
// without "=" are skipped, and the split is at the first "=", so a value may contain more of them.
// A file that cannot be opened gives no blocks and no failure here; callers check the count.
std::vector<TBlock> ReadProgressBlocks(const std::string& AFileName) {
    std::vector<TBlock> blocks;
    std::ifstream in(AFileName);
    TBlock block;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        block[line.substr(0, eq)] = line.substr(eq + 1);
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("progress=", 0) == 0) {
            blocks.push_back(block);
            // Without this a key missing from the next block would seem present with its old
            // value, and the tests do check for missing keys.
            block.clear();
        }
    }
    EXPECT_TRUE(block.empty()) << "text after the last block";
    return blocks;
}

// A file that cannot be opened gives an empty list, so callers compare the number of lines first.
std::vector<std::string> ReadLines(const std::string& AFileName) {
    std::vector<std::string> lines;
    std::ifstream in(AFileName);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Both keys are required, so a line that has just one of them is not counted as a status line.
bool IsStatusLine(const std::string& ALine) {
    return ALine.find("bitrate=") != std::string::npos && ALine.find("speed=") != std::string::npos;
}

class FFmpegProgressTest : public FFmpegTest {
protected:
    void SetUp() override {
        FFmpegTest::SetUp();
        Conv = std::make_unique<TProgressFFmpeg>();
        Conv->OnTerminate = [this](plat::TObject*) { Ended.SetEvent(); };
    }
    // The engine must go first: its callbacks use Ended, ReportsLock and Reports, which are
    // declared after Conv and so would be destroyed before it if this were left to the destructor.
    void TearDown() override {
        Conv.reset();
        FFmpegTest::TearDown();
    }

    // Takes each name before its options, the reverse of the engine's own calls. A negative result
    // from the input is returned at once and the output is then not opened.
    int Open(const std::string& AInput, const std::string& AInputOptions, const std::string& AOutput,
             const std::string& AOutputOptions) {
        const int ret = Conv->OpenInputFile(AInputOptions, "", AInput);
        return ret < 0 ? ret : Conv->OpenOutputFile(AOutputOptions, "", AOutput);
    }
    // Call it before Convert. Setting a listener also changes the log, as the status line is then
    // held back until the last report, so tests that count status lines leave it out.
    void Listen() {
        Conv->OnProgress = [this](plat::TObject*, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                  float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                  int64_t ATotalDuration) {
            std::lock_guard lock(ReportsLock);
            Reports.push_back(
                {AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize, ACurrentDuration, ATotalDuration});
        };
    }
    // Waits up to a minute. The ASSERT leaves only this helper, not the test that called it, so
    // after a timeout Stop is skipped and the caller carries on with its own checks.
    void Convert() {
        Conv->StartConvert(true);
        ASSERT_EQ(Ended.WaitFor(60000), plat::TWaitResult::wrSignaled);
        Conv->Stop(true);
    }

    std::unique_ptr<TProgressFFmpeg> Conv;
    plat::TEvent Ended{true, false};
    std::mutex ReportsLock;
    std::vector<TReport> Reports;
};

} // namespace

TEST_F(FFmpegProgressTest, ReportsFollowTheConversionAndTheLastOneCarriesTheResult) {
    const std::string out = Path("out.mkv");
    // Read in real time, so the input spans many report intervals. Its clock
    // starts with the loop: three seconds leave several intervals after a
    // slow start on a loaded machine, when the first frames come at once.
    ASSERT_EQ(Open("testsrc=size=160x120:rate=25:duration=3", "-re -f lavfi", out, "-c:v mpeg4"), 0)
        << Conv->LastErrMsg();
    // In microseconds: a tenth of a second, so three seconds read in real time have room for about
    // 30 reports.
    Conv->FReportInterval = 100000;
    Listen();
    TLogLines log(llInfo);
    const auto started = std::chrono::steady_clock::now();
    Convert();
    // The clock starts before the conversion and stops after it, so this is an upper bound on its
    // running time. With 3.2 s elapsed, 3200000 / 100000 + 1 allows at most 33 reports.
    const auto elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(Conv->Finished()) << Conv->LastErrMsg();

    std::lock_guard lock(ReportsLock);
    ASSERT_GE(Reports.size(), 3u);
    // Reports are at least one interval apart, plus the last one.
    EXPECT_LE(static_cast<int64_t>(Reports.size()), elapsed_us / Conv->FReportInterval + 1);
    for (size_t i = 0; i < Reports.size(); ++i) {
        const TReport& r = Reports[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.FileIndex, -1);
        EXPECT_EQ(r.TotalDuration, Conv->OutputDuration());
        EXPECT_TRUE(r.FrameNumber == -1 || r.FrameNumber >= 1);
        // Both numbers become known in the same report.
        EXPECT_EQ(r.FPS == -1, r.FrameNumber == -1);
        if (i == 0) continue;
        const TReport& prev = Reports[i - 1];
        // Also holds where the first picture arrives, since the value goes from -1 to 1 or more.
        EXPECT_GE(r.FrameNumber, prev.FrameNumber);
        EXPECT_GE(r.CurrentDuration, prev.CurrentDuration);
        EXPECT_GE(r.CurrentSize, prev.CurrentSize);
    }
    // The comparisons above would pass if all reports were equal; this one shows that time really
    // advanced between them.
    EXPECT_LT(Reports[Reports.size() / 2].CurrentDuration, Reports.back().CurrentDuration);

    const TReport& last = Reports.back();
    // Three seconds at 25 pictures a second.
    EXPECT_EQ(last.FrameNumber, 75);
    // The tolerance of 0.1 s is two and a half pictures of 40 ms.
    EXPECT_NEAR(static_cast<double>(last.CurrentDuration), 3000000.0, 100000.0);
    // The last report has to count everything up to the end of the file, including what is written
    // after the last picture.
    EXPECT_EQ(last.CurrentSize, static_cast<int64_t>(fs::file_size(out)));
    EXPECT_GT(last.Quality, 0.0f);
    // kbit/s of the whole file over the output time.
    EXPECT_NEAR(last.BitRate, last.CurrentSize * 8.0 / (static_cast<double>(last.CurrentDuration) / 1000.0),
                last.BitRate * 0.001);

    // A listener hides the status line except for the last one.
    std::vector<std::string> status;
    for (const std::string& line : log.Lines())
        if (IsStatusLine(line)) status.push_back(line);
    ASSERT_EQ(status.size(), 1u);
    // "Lsize" marks the last report. The seconds may be 2 or 3 because the end time may fall just
    // short of three seconds.
    EXPECT_TRUE(std::regex_search(status[0], std::regex(R"(frame= {3}75 fps= *[0-9.]+ q=[0-9.]+ Lsize= +\d+kB )"
                                                        R"(time=00:00:0[23]\.\d{3} bitrate= *[0-9.]+kbits/s )"
                                                        R"(speed= *[0-9.e+]+x$)")))
        << status[0];
}

TEST_F(FFmpegProgressTest, DuplicatesAreLoggedEvenWithAListener) {
    // 25 pictures a second into 50 at a constant rate: every picture is doubled.
    ASSERT_EQ(Open(VideoOnly, "-f lavfi", Path("dup.mkv"), "-c:v mpeg4 -r 50 -vsync cfr"), 0) << Conv->LastErrMsg();
    // With no interval to wait for, even a conversion this short gives several reports.
    Conv->FReportInterval = 0;
    Listen();
    TLogLines log(llInfo);
    Convert();
    ASSERT_TRUE(Conv->Finished()) << Conv->LastErrMsg();

    int dup_lines = 0;
    std::string final_line;
    for (const std::string& line : log.Lines()) {
        if (line.find(" dup=") != std::string::npos) ++dup_lines;
        if (IsStatusLine(line)) final_line = line;
    }
    // One line for each report that follows new duplicates, then the last one.
    EXPECT_GE(dup_lines, 3);
    EXPECT_LE(dup_lines, static_cast<int>(Reports.size()) + 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(final_line, m, std::regex(R"( dup=(\d+) drop=0 speed=)"))) << final_line;
    // The 25 pictures become about 50, so about 25 are copies; one fewer is accepted because the
    // last picture may not be doubled.
    EXPECT_GE(std::stoi(m[1]), 24);
}

TEST_F(FFmpegProgressTest, WithoutAListenerEveryReportIsLoggedFollowedByTheFinalStatistics) {
    const std::string out = Path("av.mkv");
    ASSERT_EQ(Open(VideoAndAudio, "-f lavfi", out, "-c:v mpeg4 -c:a aac"), 0) << Conv->LastErrMsg();
    Conv->FReportInterval = 0;
    TLogLines log(llVerbose);
    Convert();
    ASSERT_TRUE(Conv->Finished()) << Conv->LastErrMsg();

    const std::vector<std::string> lines = log.Lines();
    int status_lines = 0;
    for (const std::string& line : lines)
        status_lines += IsStatusLine(line) ? 1 : 0;
    EXPECT_GE(status_lines, 3);

    // Each pattern must match a line, in this order.
    const char* const expected[] = {
        R"(Lsize= +\d+kB time=00:00:01\.\d{3} bitrate=)",
        R"(video:\d+kB audio:\d+kB subtitle:0kB other streams:0kB global headers:\d+kB muxing overhead: \d+\.\d\d%$)",
        R"(Input file #0 \(.*testsrc.*\):$)",
        R"(  Input stream #0:0 \(video\): 25 packets read \(\d+ bytes\); 25 frames decoded; $)",
        R"(  Input stream #0:1 \(audio\): \d+ packets read \(\d+ bytes\); \d+ frames decoded \(44100 samples\); $)",
        R"(  Total: \d+ packets \(\d+ bytes\) demuxed$)",
        R"(Output file #0 \(.*av\.mkv\):$)",
        R"(  Output stream #0:0 \(video\): 25 frames encoded; 25 packets muxed \(\d+ bytes\); $)",
        R"(  Output stream #0:1 \(audio\): \d+ frames encoded \(44100 samples\); \d+ packets muxed \(\d+ bytes\); $)",
        R"(  Total: \d+ packets \(\d+ bytes\) muxed$)",
        R"(\d+ frames successfully decoded, 0 decoding errors$)",
    };
    // The position only moves forward and steps past each match, so one line cannot satisfy two
    // patterns, while unrelated lines may stand between them.
    size_t at = 0;
    for (const char* pattern : expected) {
        const std::regex re(pattern);
        while (at < lines.size() && !std::regex_search(lines[at], re))
            ++at;
        ASSERT_LT(at, lines.size()) << "no line matching " << pattern;
        ++at;
    }
}

TEST_F(FFmpegProgressTest, ProgressTargetGetsBlocksEndingWithEnd) {
    const std::string out = Path("out.mkv");
    const std::string progress = Path("progress.txt");
    ASSERT_EQ(Open(VideoOnly, "-f lavfi", out, "-c:v mpeg4 -progress " + progress), 0) << Conv->LastErrMsg();
    Conv->FReportInterval = 0;
    Convert();
    ASSERT_TRUE(Conv->Finished()) << Conv->LastErrMsg();

    const std::vector<TBlock> blocks = ReadProgressBlocks(progress);
    ASSERT_GE(blocks.size(), 3u);
    // Lower than any time a block can carry, so the first block passes even when it shows the
    // negative value used before any output.
    int64_t last_time = INT64_MIN;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const TBlock& b = blocks[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(b.at("progress"), i + 1 == blocks.size() ? "end" : "continue");
        for (const char* key :
             {"bitrate", "total_size", "out_time_us", "out_time_ms", "out_time", "dup_frames", "drop_frames", "speed"})
            EXPECT_EQ(b.count(key), 1u) << key;
        // The three keys come and go together: a block written before the first encoded picture
        // has none of them.
        EXPECT_EQ(b.count("frame"), b.count("fps"));
        EXPECT_EQ(b.count("frame"), b.count("stream_0_0_q"));
        const int64_t time = std::stoll(b.at("out_time_us"));
        EXPECT_GE(time, last_time);
        // Despite its name this key holds microseconds too.
        EXPECT_EQ(b.at("out_time_ms"), b.at("out_time_us"));
        last_time = time;
    }
    const TBlock& last = blocks.back();
    EXPECT_EQ(last.at("frame"), "25");
    EXPECT_EQ(last.at("total_size"), std::to_string(fs::file_size(out)));
    // The muxer's end time of one second of pictures, as both keys write it.
    const int64_t end = std::stoll(last.at("out_time_us"));
    EXPECT_NEAR(static_cast<double>(end), 1000000.0, 100000.0);
    char text[32];
    // Enough for times under a minute: 960000 becomes "00:00:00.960000".
    std::snprintf(text, sizeof text, "00:00:%02d.%06d", static_cast<int>(end / 1000000),
                  static_cast<int>(end % 1000000));
    EXPECT_EQ(last.at("out_time"), text);
    EXPECT_EQ(last.at("dup_frames"), "0");
}

TEST_F(FFmpegProgressTest, ReportsWaitForTheIntervalAndShowNoTimeBeforeAnyOutput) {
    const std::string progress = Path("progress.txt");
    ASSERT_EQ(Open(VideoOnly, "-f lavfi", Path("out.mkv"), "-c:v mpeg4 -progress " + progress), 0)
        << Conv->LastErrMsg();
    // Reports come once the conversion runs, with its file open.
    ASSERT_EQ(Conv->OpenOutputTargets(), 0) << Conv->LastErrMsg();
    // Counted from the first call at 5000, a report is due at 6000; at 5999 only 999 have passed.
    Conv->FReportInterval = 1000;
    Listen();
    TLogLines log(llInfo);

    Conv->PrintReport(false, 0, 5000); // the first call only notes the time
    Conv->PrintReport(false, 0, 5999);
    EXPECT_TRUE(Reports.empty());
    Conv->PrintReport(false, 0, 6000);
    ASSERT_EQ(Reports.size(), 1u);
    const TReport& r = Reports[0];
    EXPECT_EQ(r.FrameNumber, -1);
    EXPECT_EQ(r.FPS, -1);
    // The listener is given 0 while there is no output time; the progress file shows a different
    // value for the same report.
    EXPECT_EQ(r.CurrentDuration, 0);
    EXPECT_EQ(r.CurrentSize, 0);
    EXPECT_EQ(r.TotalDuration, Conv->OutputDuration());
    for (const std::string& line : log.Lines())
        EXPECT_FALSE(IsStatusLine(line)) << line;

    // The last report ignores the interval and is logged despite the listener.
    Conv->PrintReport(true, 0, 6001);
    EXPECT_EQ(Reports.size(), 2u);
    EXPECT_TRUE(log.Contains(std::vector<std::string>{"size=       0kB time=-577014:32:22.775 ", " speed=N/A"}));

    const std::vector<TBlock> blocks = ReadProgressBlocks(progress);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].count("frame"), 0u);
    // This is INT64_MIN + 1, written as it stands while no output time is known.
    EXPECT_EQ(blocks[0].at("out_time_us"), "-9223372036854775807");
    EXPECT_EQ(blocks[0].at("progress"), "continue");
    EXPECT_EQ(blocks[1].at("progress"), "end");
}

// Options are added after "-vstats_file". Line must keep its three groups in that order, since the
// test reads them by number.
struct TVStatsCase {
    const char* Options;
    const char* Line; // frame, f_size and s_size are its groups
};

class FFmpegVStatsTest : public FFmpegProgressTest, public ::testing::WithParamInterface<TVStatsCase> {};

TEST_P(FFmpegVStatsTest, OneLinePerEncodedPicture) {
    const std::string stats = Path("vstats.log");
    ASSERT_EQ(Open(VideoOnly, "-f lavfi", Path("out.mkv"),
                   std::string("-c:v mpeg4 -vstats_file ") + stats + " " + GetParam().Options),
              0)
        << Conv->LastErrMsg();
    Convert();
    ASSERT_TRUE(Conv->Finished()) << Conv->LastErrMsg();

    const std::vector<std::string> lines = ReadLines(stats);
    ASSERT_EQ(lines.size(), 25u);
    const std::regex re(GetParam().Line);
    int64_t sum = 0;
    int64_t last_kb = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        // Has to stop the test on a mismatch, because the groups would be empty and std::stoll
        // throws on an empty string.
        ASSERT_TRUE(std::regex_search(lines[i], m, re)) << lines[i];
        // One stream: the muxer writes each packet at once, so its count keeps step.
        EXPECT_EQ(std::stoll(m[1]), static_cast<int64_t>(i) + 1);
        sum += std::stoll(m[2]);
        // The line shows whole kB, rounded to the nearest, hence the tolerance of 0.5: 10700 bytes
        // are 10.45 kB and show as 10.
        last_kb = std::stoll(m[3]);
    }
    // The last line's running total covers every picture's packet.
    EXPECT_NEAR(static_cast<double>(sum) / 1024.0, static_cast<double>(last_kb), 0.5);
}

// The default format starts with the output and stream numbers. Version 1 starts at the frame, and
// "-psnr" adds a column after q.
INSTANTIATE_TEST_SUITE_P(Versions, FFmpegVStatsTest,
                         ::testing::Values(TVStatsCase{"",
                                                       R"(^out=  0 st=  0 frame= +(\d+) q= +[0-9.]+ f_size= +(\d+) )"
                                                       R"(s_size= +(\d+)kB time= \d+\.\d{3} br= +[0-9.]+kbits/s )"
                                                       R"(avg_br= +[0-9.]+kbits/s type= [IPB]$)"},
                                           TVStatsCase{"-vstats_version 1 -psnr",
                                                       R"(^frame= +(\d+) q= +[0-9.]+ PSNR= +[0-9.]+ f_size= +(\d+) )"
                                                       R"(s_size= +(\d+)kB time= \d+\.\d{3} br= +[0-9.]+kbits/s )"
                                                       R"(avg_br= +[0-9.]+kbits/s type= [IPB]$)"}));

TEST_F(FFmpegProgressTest, AVideoStatsFileThatCannotBeCreatedIsFatal) {
    const std::string stats = Path("missing") + "/vstats.log";
    // Opening succeeds even though the folder does not exist, because the statistics file is
    // created only once the conversion runs.
    ASSERT_EQ(Open(VideoOnly, "-f lavfi", Path("out.mkv"), "-c:v mpeg4 -vstats_file " + stats), 0)
        << Conv->LastErrMsg();
    // The terminate event must come after a fatal error too, or this would time out.
    Convert();
    EXPECT_FALSE(Conv->Finished());
    EXPECT_TRUE(Conv->FatalException());
    EXPECT_EQ(Conv->FatalMessage(), "fopen() failed: " + stats);
}

// Whether the "-frames" hint follows the warning.
class FFmpegEmptyOutputTest : public FFmpegProgressTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FFmpegEmptyOutputTest, NothingEncodedIsReported) {
    const bool hint = GetParam();
    std::string options = "-f nut -c:v rawvideo -frames:v 0";
    // A first pass alone is expected to leave the file empty.
    if (!hint) options += " -pass 1 -passlogfile " + Path("pass");
    ASSERT_EQ(Open(VideoOnly, "-f lavfi", Path("empty.nut"), options), 0) << Conv->LastErrMsg();
    TLogLines log(llWarning);
    Convert();
    // The hint is compared only on a matching line, so without this flag a log lacking the warning
    // would pass.
    bool found = false;
    for (const std::string& line : log.Lines()) {
        if (line.find("Output file is empty, nothing was encoded") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(line.find(" (check -ss / -t / -frames parameters if used)") != std::string::npos, hint) << line;
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Passes, FFmpegEmptyOutputTest, ::testing::Bool());
