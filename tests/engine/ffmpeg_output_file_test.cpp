// What a conversion does to the files around it: an existing output keeps its
// bytes until a conversion completes (finished or stopped), an output never
// writes over an input, -n refuses an existing output, and names too long for
// the libraries are refused instead of being cut.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "engine/ffmpeg.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/output_summary.h"
#include "tests/support/test_folder.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

constexpr const char* Source = "testsrc=size=160x120:rate=25:duration=2";
constexpr const char* OldBytes = "the user's earlier file";

class TFileEngine : public TCustomFFmpeg {
public:
    TFileEngine() { InitOptionDef(); }

    // Stops the conversion from its own thread once this many pictures
    // were encoded.
    int StopAfter = -1;
    // Runs once in the conversion thread after this many pictures.
    int ActAfter = -1;
    std::function<void()> Act;

protected:
    int ReapFilters(int flush) override {
        const int ret = TCustomFFmpeg::ReapFilters(flush);
        const int64_t frames = Foutput_streams.empty() ? 0 : Foutput_streams[0]->frame_number;
        if (StopAfter >= 0 && frames >= StopAfter) {
            StopAfter = -1;
            Stop(false);
        }
        if (ActAfter >= 0 && frames >= ActAfter && Act) {
            ActAfter = -1;
            Act();
        }
        return ret;
    }
};

std::string ReadAll(const fs::path& AName) {
    std::ifstream file(AName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& AName, const std::string& AText) {
    std::ofstream file(AName, std::ios::binary);
    file << AText;
}

std::set<std::string> Listing(const fs::path& AFolder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(AFolder))
        names.insert(entry.path().filename().string());
    return names;
}

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
        Folder = test_support::TestFolder("output_files");
        Engine = std::make_unique<TFileEngine>();
    }
    void TearDown() override { Engine.reset(); }

    int OpenLavfi() { return Engine->OpenInputFile("-f lavfi", "", Source); }
    int OpenOutput(const std::string& AName, const std::string& AOptions) {
        return Engine->OpenOutputFile(AOptions, "", AName);
    }
    std::string Path(const std::string& AName) const { return (Folder / AName).string(); }

    fs::path Folder;
    std::unique_ptr<TFileEngine> Engine;
};

} // namespace

// An existing output --------------------------------------------------------------------------------

// A conversion that does not complete leaves the earlier file as it was and
// no temporary file behind; one that completes (or is stopped, which makes
// a valid file too) replaces it.
TEST_F(OutputFileTest, AnExistingOutputIsReplacedOnlyByACompleteConversion) {
    enum class TEnd { Finished, Stopped, FailsAtOpen, FailsMidway, FreedUnstarted, DiskFull };
    struct TCase {
        const char* Label;
        TEnd End;
        const char* Options;
        bool Replaced;
    };
    const std::string badStats = Path("no-such-folder") + "/stats.log";
    const TCase cases[] = {
        {"finished", TEnd::Finished, "-c:v mpeg4", true},
        {"stopped", TEnd::Stopped, "-c:v mpeg4", true},
        {"fails at open", TEnd::FailsAtOpen, "-c:v mpeg4 -metadata novalue", false},
        {"unwritable -vstats_file", TEnd::FailsMidway, "-c:v mpeg4 -vstats_file", false},
        {"freed unstarted", TEnd::FreedUnstarted, "-c:v mpeg4", false},
        {"file size limit reached", TEnd::DiskFull, "-c:v mpeg4 -b:v 2M", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        const std::string name = Path("out.mkv");
        WriteAll(name, OldBytes);
        Engine = std::make_unique<TFileEngine>();
        ASSERT_EQ(OpenLavfi(), 0) << Engine->LastErrMsg();
        std::string options = c.Options;
        if (c.End == TEnd::FailsMidway) options += " " + badStats;
        const int ret = OpenOutput(name, options);
        if (c.End == TEnd::FailsAtOpen) {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(Engine->LastErrMsg(), "No \"=\" character in metadata string novalue.");
        } else {
            ASSERT_EQ(ret, 0) << Engine->LastErrMsg();
            EXPECT_TRUE(ReadAll(name) == OldBytes); // nothing is touched before the end
            if (c.End == TEnd::Stopped) Engine->StopAfter = 10;
            if (c.End == TEnd::DiskFull) {
                // Writes past 16 KiB fail as on a full disk (the whole file
                // would take about 56 KiB).
                rlimit old{};
                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
                rlimit tiny = old;
                tiny.rlim_cur = 16 * 1024;
                auto previous = signal(SIGXFSZ, SIG_IGN);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
                Engine->StartConvert(false);
                setrlimit(RLIMIT_FSIZE, &old);
                signal(SIGXFSZ, previous);
            } else if (c.End != TEnd::FreedUnstarted) {
                Engine->StartConvert(false);
            }
            EXPECT_EQ(Engine->Finished(), c.End == TEnd::Finished) << Engine->LastErrMsg();
        }
        Engine.reset();
        EXPECT_EQ(Listing(Folder), std::set<std::string>{"out.mkv"}); // no temporary file left
        if (c.Replaced) {
            const test_support::TOutputSummary s = test_support::Summarize(name);
            ASSERT_TRUE(s.Opened);
            ASSERT_EQ(s.Count(AVMEDIA_TYPE_VIDEO), 1);
            EXPECT_GT(s.First(AVMEDIA_TYPE_VIDEO)->Packets, 0);
        } else {
            EXPECT_TRUE(ReadAll(name) == OldBytes);
        }
    }
}

// A new output appears only when complete, with the permissions of any new
// file; through a link the linked file is replaced and the link stays.
TEST_F(OutputFileTest, NewAndLinkedOutputs) {
    ASSERT_EQ(OpenLavfi(), 0) << Engine->LastErrMsg();
    const std::string name = Path("new.mkv");
    ASSERT_EQ(OpenOutput(name, "-c:v mpeg4"), 0) << Engine->LastErrMsg();
    EXPECT_FALSE(fs::exists(name));
    Engine->StartConvert(false);
    ASSERT_TRUE(Engine->Finished()) << Engine->LastErrMsg();
    Engine.reset();
    WriteAll(Path("reference"), "");
    EXPECT_EQ(fs::status(name).permissions(), fs::status(Path("reference")).permissions());

    const std::string target = Path("target.mkv");
    const std::string link = Path("link.mkv");
    WriteAll(target, OldBytes);
    fs::create_symlink(target, link);
    Engine = std::make_unique<TFileEngine>();
    ASSERT_EQ(OpenLavfi(), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(link, "-c:v mpeg4"), 0) << Engine->LastErrMsg();
    Engine->StartConvert(false);
    ASSERT_TRUE(Engine->Finished()) << Engine->LastErrMsg();
    Engine.reset();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_GT(test_support::Summarize(target).Count(AVMEDIA_TYPE_VIDEO), 0);
    EXPECT_EQ(Listing(Folder), (std::set<std::string>{"new.mkv", "reference", "target.mkv", "link.mkv"}));
}

// Refusals at open --------------------------------------------------------------------------------------

// Whatever the spelling, an output that is one of the inputs is refused and
// the input keeps its bytes.
TEST_F(OutputFileTest, AnOutputThatIsAnInputIsRefused) {
    const std::string input = Path("input.mkv");
    fs::copy_file(test_support::EngineFixture(test_support::TEngineFixture::AvMkv).FileName, input);
    const std::string bytes = ReadAll(input);
    fs::create_symlink(input, Path("link.mkv"));
    fs::create_hard_link(input, Path("hard.mkv"));
    const std::string spellings[] = {input, (Folder / "." / "input.mkv").string(), Path("link.mkv"), Path("hard.mkv"),
                                     "file:" + input};
    for (const std::string& output : spellings) {
        SCOPED_TRACE(output);
        Engine = std::make_unique<TFileEngine>();
        ASSERT_EQ(Engine->OpenInputFile("", "", input), 0) << Engine->LastErrMsg();
        EXPECT_EQ(OpenOutput(output, "-c copy -y"), -1);
        EXPECT_EQ(Engine->LastErrMsg(), "Output " + output + " same as Input #0 - ignored.");
        Engine->StartConvert(false);
        Engine.reset();
        EXPECT_TRUE(ReadAll(input) == bytes);
    }
    EXPECT_EQ(Listing(Folder), (std::set<std::string>{"input.mkv", "link.mkv", "hard.mkv"}));
}

// -n refuses an existing output; of -y and -n the last one given wins.
TEST_F(OutputFileTest, NoOverwriteRefusesAnExistingOutput) {
    struct TCase {
        const char* Options;
        bool Exists;
        bool Refused;
    };
    const TCase cases[] = {
        {"-n", true, true}, {"-y -n", true, true}, {"-n -y", true, false}, {"-n", false, false}, {"", true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Options) + (c.Exists ? ", existing" : ", new"));
        const std::string name = Path("out.mkv");
        fs::remove(name);
        if (c.Exists) WriteAll(name, OldBytes);
        Engine = std::make_unique<TFileEngine>();
        ASSERT_EQ(OpenLavfi(), 0) << Engine->LastErrMsg();
        const int ret = OpenOutput(name, std::string(c.Options) + " -c:v mpeg4");
        if (c.Refused) {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(Engine->LastErrMsg(), "File '" + name + "' already exists. Exiting.");
        } else {
            EXPECT_EQ(ret, 0) << Engine->LastErrMsg();
        }
        Engine.reset();
        EXPECT_EQ(fs::exists(name), c.Exists);
        if (c.Exists) {
            EXPECT_TRUE(ReadAll(name) == OldBytes);
        }
    }
}

// A name longer than the libraries take is refused, never cut to another
// file's name.
TEST_F(OutputFileTest, OverLongNamesAreRefused) {
    for (const size_t length : {2230u, 4000u}) {
        SCOPED_TRACE(length);
        std::string name = Folder.string() + "/";
        while (name.size() + 4 < length)
            name += "a/../";
        name.resize(length - 4, 'b');
        name += ".mkv";
        ASSERT_EQ(name.size(), length);
        Engine = std::make_unique<TFileEngine>();
        ASSERT_EQ(OpenLavfi(), 0) << Engine->LastErrMsg();
        EXPECT_EQ(OpenOutput(name, "-c:v mpeg4"), AVERROR(ENAMETOOLONG));
        EXPECT_EQ(Engine->LastErrMsg(), FormatAVError(name, AVERROR(ENAMETOOLONG)));
        EXPECT_EQ(Engine->OpenInputFile("", "", name), AVERROR(ENAMETOOLONG));
        EXPECT_EQ(Engine->LastErrMsg(), FormatAVError(name, AVERROR(ENAMETOOLONG)));
    }
    EXPECT_TRUE(Listing(Folder).empty());
}

// Filter commands from another thread ---------------------------------------------------------------------

// A thread sending scaler commands as fast as it can while the conversion
// runs: every command waits for its turn between the loop's steps, the
// conversion finishes with every picture and nothing hangs.
TEST_F(OutputFileTest, FilterCommandsFromAnotherThreadWaitForTheirTurn) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Engine = std::make_unique<TFileEngine>();
        plat::TEvent ended(true, false);
        Engine->OnTerminate = [&](plat::TObject*) { ended.SetEvent(); };
        ASSERT_EQ(Engine->OpenInputFile("-f lavfi", "", "testsrc=size=160x120:rate=25:duration=1"), 0)
            << Engine->LastErrMsg();
        const std::string name = Path("commands.mkv");
        ASSERT_EQ(OpenOutput(name, "-vf scale=160:120 -c:v mpeg4 -y"), 0) << Engine->LastErrMsg();

        std::atomic<bool> done{false};
        std::atomic<int> sent{0};
        std::thread commander([&] {
            while (!done) {
                const bool ok = sent % 2 ? Engine->SendFilterCommand("scale", "w", "160", 0)
                                         : Engine->QueueFilterCommand("scale", "h", "120", 0, 0);
                EXPECT_TRUE(ok) << Engine->LastErrMsg();
                ++sent;
            }
        });
        Engine->StartConvert(true);
        const bool finished = ended.WaitFor(60000) == plat::TWaitResult::wrSignaled;
        done = true;
        commander.join();
        ASSERT_TRUE(finished) << "the conversion hung";
        EXPECT_TRUE(Engine->Finished()) << Engine->LastErrMsg();
        EXPECT_GT(sent, 10);
        Engine.reset();
        const test_support::TOutputSummary s = test_support::Summarize(name);
        ASSERT_EQ(s.Count(AVMEDIA_TYPE_VIDEO), 1);
        EXPECT_EQ(s.First(AVMEDIA_TYPE_VIDEO)->Packets, 25);
        EXPECT_EQ(s.First(AVMEDIA_TYPE_VIDEO)->Width, 160);
    }
}

// -timestamp reaches the written file: the muxers take its ISO 8601 form.
TEST_F(OutputFileTest, RecordingTimestampShowsInTheProbedFile) {
    ASSERT_EQ(OpenLavfi(), 0) << Engine->LastErrMsg();
    const std::string name = Path("stamped.mp4");
    ASSERT_EQ(OpenOutput(name, "-c:v mpeg4 -timestamp now"), 0) << Engine->LastErrMsg();
    const time_t before = std::time(nullptr);
    Engine->StartConvert(false);
    ASSERT_TRUE(Engine->Finished()) << Engine->LastErrMsg();
    Engine.reset();

    AVFormatContext* raw = nullptr;
    ASSERT_GE(lib::avformat_open_input(&raw, name.c_str(), nullptr, nullptr), 0);
    TInputContextPtr ctx(raw);
    const AVDictionaryEntry* tag = lib::av_dict_get(raw->metadata, "creation_time", nullptr, 0);
    ASSERT_NE(tag, nullptr);
    int64_t stamp = 0;
    ASSERT_GE(lib::av_parse_time(&stamp, tag->value, 0), 0) << tag->value;
    EXPECT_NEAR(static_cast<double>(stamp) / 1000000, static_cast<double>(before), 120) << tag->value;
}
