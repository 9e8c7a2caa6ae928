/*
 * Drives the logger from both ends: library messages sent through av_log and the program's own
 * calls of Log. Unless the logger is synchronous, lines go into a ring, a writer thread takes them
 * out, and OnLog and the log file receive them; the tests collect the OnLog calls and compare
 * text, sender, level and thread. Because delivery runs behind, a test logs an end marker and
 * waits for it before comparing. Settings such as the level outlive a logger, while the handler
 * belongs to one instance, so the fixture sets them afresh for each test.
 */
#include "engine/ff_logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_options.h"
#include "platform/rtl/main_thread.h"
#include "platform/rtl/threads.h"
#include "tests/support/main_thread_fixture.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

constexpr const char* kEndMarker = "-- end of test lines --";

struct TLine {
    plat::TObject* Sender;
    uint32_t ThreadID;
    TLogLevel Level;
    std::string Msg;
    std::thread::id DeliveredOn;
};

// Collects OnLog calls from whatever thread delivers them.
class TCollector {
public:
    // The returned handler keeps a plain pointer to this collector, so the collector must live
    // until the logger has stopped calling it. LoggerTest sees to that by shutting the logger down
    // in TearDown, before its members are destroyed.
    TLogEvent Handler() {
        return [this](plat::TObject* Sender, uint32_t ThreadID, TLogLevel Level, const std::string& Msg) {
            {
                std::lock_guard lock(FLock);
                FLines.push_back({Sender, ThreadID, Level, Msg, std::this_thread::get_id()});
            }
            FArrived.notify_all();
        };
    }

    // Done runs under the lock, once before waiting and again after each wake-up, so lines that
    // came earlier count too. It must not call Lines or Clear, which take the same non-recursive
    // lock. False means that the time ran out with Done still unmet.
    bool WaitFor(const std::function<bool(const std::vector<TLine>&)>& Done, int TimeoutMs = 10000) {
        std::unique_lock lock(FLock);
        return FArrived.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return Done(FLines); });
    }

    std::vector<TLine> Lines() {
        std::lock_guard lock(FLock);
        return FLines;
    }

    void Clear() {
        std::lock_guard lock(FLock);
        FLines.clear();
    }

private:
    std::mutex FLock;
    std::condition_variable FArrived;
    std::vector<TLine> FLines;
};

bool HasMarker(const std::vector<TLine>& Lines) {
    for (const auto& line : Lines)
        if (line.Msg.ends_with(kEndMarker)) return true;
    return false;
}

// "hh:nn:ss.zzz [xxxxxxxx]* " taken apart.
struct TParsedLine {
    bool Ok = false;
    uint32_t ThreadID = 0;
    bool MainThread = false;
    std::string Rest;
};

// Ok stays false until the whole prefix has matched. In "12:34:56.789 [0000abcd]* text" the fields
// end after 23 characters, the star sets MainThread, and Rest becomes "text".
TParsedLine ParseLine(const std::string& Line) {
    TParsedLine parsed;
    unsigned h, m, s, ms, tid;
    int used = 0;
    // The 23 is 12 characters of time, a blank and 10 of thread id. %n stores that position but is
    // not counted in sscanf's result, hence 5.
    if (std::sscanf(Line.c_str(), "%2u:%2u:%2u.%3u [%8x]%n", &h, &m, &s, &ms, &tid, &used) != 5 || used != 23)
        return parsed;
    // %2u also takes a single digit and skips blanks, so the places of the separators are checked
    // as well. A second of 60 is let through for leap seconds.
    if (Line[2] != ':' || Line[5] != ':' || Line[8] != '.' || h > 23 || m > 59 || s > 60) return parsed;
    size_t pos = static_cast<size_t>(used);
    if (Line.compare(pos, 1, "*") == 0) {
        parsed.MainThread = true;
        ++pos;
    }
    if (Line.compare(pos, 1, " ") != 0) return parsed;
    parsed.Ok = true;
    parsed.ThreadID = tid;
    parsed.Rest = Line.substr(pos + 1);
    return parsed;
}

std::string Address(const void* P) {
    char text[64];
    std::snprintf(text, sizeof text, "%p", P);
    return text;
}

// Library contexts of our own: the first field points at an AVClass.
const char* ClassItemName(void* Ctx) {
    return (*static_cast<AVClass**>(Ctx))->class_name;
}

// Class must stay the first field: the library and ClassItemName read the AVClass pointer from the
// start of the context.
struct TFakeContext {
    const AVClass* Class;
    void* Parent;
};

// A parent offset of 0 tells the library that the context has no parent. Zeroing the rest leaves
// the optional callbacks null.
AVClass MakeClass(const char* Name, bool WithParent) {
    AVClass cls{};
    cls.class_name = Name;
    cls.item_name = ClassItemName;
    cls.version = LIBAVUTIL_VERSION_INT;
    cls.parent_log_context_offset = WithParent ? static_cast<int>(offsetof(TFakeContext, Parent)) : 0;
    return cls;
}

const AVClass kCodecClass = MakeClass("TestCodec", false);
const AVClass kParentClass = MakeClass("TestParent", false);
const AVClass kChildClass = MakeClass("TestChild", true);

// Senders of our own lines.
class TTestComponent : public plat::TComponent {
public:
    using plat::TComponent::TComponent;
};

class TPlainObject : public plat::TObject {};

class TTaskObject : public plat::TObject, public ILogParentComponent {
public:
    explicit TTaskObject(const plat::TComponent* Parent) : FParent(Parent) {}
    const plat::TComponent* LogParentComponent() const override { return FParent; }

private:
    const plat::TComponent* FParent;
};

// The libraries' own av_log, through the loader's cell.
template <typename... Args> void LibLog(void* Ctx, int Level, const char* Format, Args... A) {
    // The arguments go through C varargs, so a std::string has to be passed as c_str().
    lib::av_log(Ctx, Level, Format, A...);
}

class LoggerTest : public ::testing::Test {
protected:
    // The libraries come first, because av_log and the level functions are reached through the
    // loader's cells. The settings are written out in full since they can outlast the logger of an
    // earlier test. Flags of 3 set both bits: 1 collapses repeated lines and 2 prints the level.
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
        Logger = FFLogger();
        Logger->SetActive(true);
        Logger->SetLogLevel(llInfo);
        Logger->SetLogFlags(3);
        Logger->SetSynchronous(false);
        Logger->SetLogToFile(false);
        Logger->SetLogFile("");
        Logger->SetTriggerEventInMainThread(false);
        Logger->SetOnLog(Collector.Handler());
    }

    void TearDown() override {
        // The logger stops before the library functions are unbound and before Collector, which
        // its handler points at, is destroyed.
        ShutdownLogger();
        FFLoader().Unload(AllLibraries);
        if (!Folder.empty()) fs::remove_all(Folder);
    }

    // Everything logged before the marker has been delivered once the marker
    // is; returns those lines and forgets them.
    std::vector<TLine> Flush(bool LogMarker = true) {
        // llQuiet passes at any level a test has set, so the marker gets through even when other
        // lines are held back. Tests that have logged the marker themselves pass false.
        if (LogMarker) FFLogger()->Log(nullptr, llQuiet, kEndMarker);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
        // time-out the loop below finds no marker and empties the list, so the caller gets no
        // lines.
        EXPECT_TRUE(Collector.WaitFor(HasMarker));
        std::vector<TLine> lines = Collector.Lines();
        Collector.Clear();
        while (!lines.empty() && !lines.back().Msg.ends_with(kEndMarker))
            lines.pop_back();
        if (!lines.empty()) lines.pop_back();
        return lines;
    }

    // The lines' text after time and thread id.
    std::vector<std::string> FlushBodies(bool LogMarker = true) {
        std::vector<std::string> bodies;
        for (const auto& line : Flush(LogMarker)) {
            TParsedLine parsed = ParseLine(line.Msg);
            EXPECT_TRUE(parsed.Ok) << line.Msg;
            bodies.push_back(parsed.Rest);
        }
        return bodies;
    }

    fs::path TempFolder() {
        Folder = fs::temp_directory_path() / ("pallo-logger-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        return Folder;
    }

    TFFLogger* Logger = nullptr;
    TCollector Collector;
    fs::path Folder;
};

TEST_F(LoggerTest, LibraryLinesCarryTimeThreadContextAndLevel) {
    TFakeContext codec{&kCodecClass, nullptr};
    TFakeContext parent{&kParentClass, nullptr};
    TFakeContext child{&kChildClass, &parent};
    LibLog(&codec, AV_LOG_WARNING, "value %d of %s\n", 42, "x");
    LibLog(&child, AV_LOG_INFO, "child line\n");
    LibLog(nullptr, AV_LOG_ERROR, "no context\n");
    auto lines = Flush();
    ASSERT_EQ(lines.size(), 3u);

    TParsedLine first = ParseLine(lines[0].Msg);
    ASSERT_TRUE(first.Ok) << lines[0].Msg;
    EXPECT_TRUE(first.MainThread);
    EXPECT_EQ(first.ThreadID, plat::CurrentThreadNumber());
    EXPECT_EQ(first.Rest, "[TestCodec @ " + Address(&codec) + "] [Warning] value 42 of x");
    EXPECT_EQ(lines[0].Sender, Logger);
    EXPECT_EQ(lines[0].Level, llWarning);
    EXPECT_EQ(lines[0].ThreadID, plat::CurrentThreadNumber());

    // The library finds the parent through the offset given in MakeClass, and the parent's prefix
    // comes before the child's own.
    EXPECT_EQ(ParseLine(lines[1].Msg).Rest,
              "[TestParent @ " + Address(&parent) + "] [TestChild @ " + Address(&child) + "] [Info] child line");
    EXPECT_EQ(ParseLine(lines[2].Msg).Rest, "[Error] no context");
    EXPECT_EQ(lines[2].Level, llError);
}

TEST_F(LoggerTest, OwnLinesNameTheirSender) {
    TTestComponent owner(nullptr);
    owner.SetName("Encoder1");
    TTaskObject task(&owner);
    TTaskObject orphan(nullptr);
    TPlainObject plain;
    struct {
        const plat::TObject* Sender;
        const char* Prefix;
    } cases[] = {{&owner, "[TTestComponent.Encoder1] "},
                 {&task, "[TTestComponent.Encoder1] "},
                 {&orphan, "[TTaskObject] "},
                 {&plain, "[TPlainObject] "},
                 {nullptr, ""}};
    for (const auto& c : cases)
        Logger->Log(c.Sender, llError, "opened %s in %d ms", "file.mp4", 12);
    Logger->Log(&owner, llWarning, std::string("two\nlines"));
    auto lines = Flush();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ParseLine(lines[i].Msg).Rest, std::string(cases[i].Prefix) + "[Error] opened file.mp4 in 12 ms");
        // The task's line shows its parent's name, yet OnLog still gets the task itself as Sender.
        EXPECT_EQ(lines[i].Sender, cases[i].Sender);
        EXPECT_EQ(lines[i].Level, llError);
    }
    EXPECT_EQ(ParseLine(lines.back().Msg).Rest, "[TTestComponent.Encoder1] [Warning] two\r\nlines");
}

TEST_F(LoggerTest, OtherThreadsHaveNoMainThreadMark) {
    uint32_t workerID = 0;
    std::thread worker([&] {
        workerID = plat::CurrentThreadNumber();
        LibLog(nullptr, AV_LOG_INFO, "from the library\n");
        FFLogger()->Log(nullptr, llInfo, "from us");
    });
    worker.join();
    auto lines = Flush();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        TParsedLine parsed = ParseLine(line.Msg);
        ASSERT_TRUE(parsed.Ok) << line.Msg;
        EXPECT_FALSE(parsed.MainThread) << line.Msg;
        EXPECT_EQ(parsed.ThreadID, workerID);
        EXPECT_EQ(line.ThreadID, workerID);
    }
}

TEST_F(LoggerTest, PiecesOfALibraryLineAreAssembledPerThread) {
    TFakeContext codec{&kCodecClass, nullptr};
    // Has no line feed, so the text is held back for this thread. The other thread completes its
    // own line in the meantime, and that line is expected first.
    LibLog(&codec, AV_LOG_INFO, "Stream #%d: ", 0);
    std::thread other([&] {
        LibLog(&codec, AV_LOG_INFO, "other ");
        LibLog(&codec, AV_LOG_INFO, "thread\n");
    });
    other.join();
    LibLog(&codec, AV_LOG_INFO, "Video: %s, ", "h264");
    LibLog(&codec, AV_LOG_INFO, "320x240\n");
    // Text before the last line feed is one item; the rest waits for its end.
    LibLog(nullptr, AV_LOG_INFO, "first\nsecond\nthird ");
    LibLog(nullptr, AV_LOG_INFO, "part\n");
    auto bodies = FlushBodies();
    std::string prefix = "[TestCodec @ " + Address(&codec) + "] [Info] ";
    std::vector<std::string> expected = {prefix + "other thread", prefix + "Stream #0: Video: h264, 320x240",
                                         "[Info] first\r\nsecond", "[Info] third part"};
    EXPECT_EQ(bodies, expected);
}

// Equal lines in a row are counted instead of written: five times "again" gives one line and then
// "repeated 4 times" ahead of "next". A single repeat is written out as itself, without a count.
// The same text from another context is no repeat.
TEST_F(LoggerTest, RepeatedLibraryLinesAreCollapsed) {
    TFakeContext codec{&kCodecClass, nullptr};
    TFakeContext other{&kCodecClass, nullptr};
    struct {
        const char* Name;
        int Flags;
        std::vector<std::pair<TFakeContext*, const char*>> Logged;
        std::vector<std::string> Expected;
    } cases[] = {
        {"five times",
         3,
         {{&codec, "again"},
          {&codec, "again"},
          {&codec, "again"},
          {&codec, "again"},
          {&codec, "again"},
          {&codec, "next"}},
         {"[Info] again", "[Info] again (repeated 4 times)", "[Info] next"}},
        {"twice",
         3,
         {{&codec, "again"}, {&codec, "again"}, {&codec, "next"}},
         {"[Info] again", "[Info] again", "[Info] next"}},
        {"another context", 3, {{&codec, "same"}, {&other, "same"}}, {"[Info] same", "[Info] same"}},
        {"collapsing off, no level",
         0,
         {{&codec, "again"}, {&codec, "again"}, {&codec, "again"}},
         {"again", "again", "again"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Logger->SetLogFlags(c.Flags);
        Collector.Clear();
        for (const auto& [ctx, text] : c.Logged)
            LibLog(ctx, AV_LOG_INFO, "%s\n", text);
        std::vector<std::string> bodies;
        // Cuts off the context, whose address varies from run to run. The search for the closing
        // bracket starts at " @ ", so "[TestCodec @ 0x1234] [Info] again" leaves "[Info] again".
        for (auto& body : FlushBodies())
            bodies.push_back(body.substr(body.find("] ", body.find(" @ ")) + 2));
        EXPECT_EQ(bodies, c.Expected);
        ShutdownLogger(); // forget the remembered line
        // The handler went with the old logger and has to be set on the new one for the next case.
        Logger = FFLogger();
        Logger->SetTriggerEventInMainThread(false);
        Logger->SetOnLog(Collector.Handler());
    }
}

TEST_F(LoggerTest, LongMessagesAreWrittenWhole) {
    // The letters repeat every 23 characters, and 23 does not divide a power of two, so a lost or
    // doubled block of such a size shows up as a shift.
    auto pattern = [](size_t Length, char First) {
        std::string text(Length, ' ');
        for (size_t i = 0; i < Length; ++i)
            text[i] = static_cast<char>(First + i % 23);
        return text;
    };
    std::string whole = pattern(5000, 'a');
    std::string piece1 = pattern(1500, 'A'), piece2 = pattern(1500, 'a'), piece3 = pattern(2100, 'A');
    std::string tail = pattern(3000, 'a');
    std::string own = pattern(5000, 'A');

    LibLog(nullptr, AV_LOG_INFO, "%s\n", whole.c_str());
    LibLog(nullptr, AV_LOG_INFO, "%s", piece1.c_str());
    LibLog(nullptr, AV_LOG_INFO, "%s", piece2.c_str());
    LibLog(nullptr, AV_LOG_INFO, "%s\n", piece3.c_str());
    LibLog(nullptr, AV_LOG_INFO, "short\n%s", tail.c_str()); // a long unfinished tail
    LibLog(nullptr, AV_LOG_INFO, "!\n");
    Logger->Log(nullptr, llInfo, own);
    auto bodies = FlushBodies();
    std::vector<std::string> expected = {"[Info] " + whole, "[Info] " + piece1 + piece2 + piece3, "[Info] short",
                                         "[Info] " + tail + "!", "[Info] " + own};
    ASSERT_EQ(bodies.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(bodies[i] == expected[i]) << "line " << i << " has " << bodies[i].size() << " bytes";
}

TEST_F(LoggerTest, ControlBytesOfLibraryLinesBecomeQuestionMarks) {
    // Backspace, tab and form feed stay; 0x01, 0x07, 0x1b and 0x1f are replaced. The blank or full
    // stop after each hex escape ends it, as a hex digit there would be read as part of the
    // number.
    LibLog(nullptr, AV_LOG_INFO, "bell\x07 tab\tesc\x1b soh\x01 bs\x08 ff\x0c us\x1f.\n");
    auto bodies = FlushBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "[Info] bell? tab\tesc? soh? bs\x08 ff\x0c us?.");
}

TEST_F(LoggerTest, QuietLevelPassesOnlyQuietMessages) {
    Logger->SetLogLevel(llQuiet);
    EXPECT_EQ(Logger->LogLevel(), llQuiet);
    EXPECT_EQ(lib::av_log_get_level(), AV_LOG_QUIET);
    LibLog(nullptr, AV_LOG_PANIC, "library panic\n");
    LibLog(nullptr, AV_LOG_ERROR, "library error\n");
    LibLog(nullptr, AV_LOG_QUIET, "library quiet\n");
    Logger->Log(nullptr, llPanic, "own panic");
    Logger->Log(nullptr, llQuiet, "own quiet");
    EXPECT_EQ(FlushBodies(), (std::vector<std::string>{"[Quiet] library quiet", "[Quiet] own quiet"}));

    Logger->SetLogLevel(llWarning);
    LibLog(nullptr, AV_LOG_INFO, "library info\n");
    LibLog(nullptr, AV_LOG_WARNING, "library warning\n");
    Logger->Log(nullptr, llInfo, "own info");
    Logger->Log(nullptr, llError, "own error");
    EXPECT_EQ(FlushBodies(), (std::vector<std::string>{"[Warning] library warning", "[Error] own error"}));
}

// The writer is held in OnLog while lines are logged behind it.
class GatedLoggerTest : public LoggerTest {
protected:
    // The handler collects a line before it blocks, so "gate" counts as delivered. Waiting for
    // Entered makes sure that the writer is held before a test logs anything; otherwise it could
    // go on taking lines out of the ring.
    void SetUp() override {
        LoggerTest::SetUp();
        auto collect = Collector.Handler();
        Gated = [this, collect](plat::TObject* Sender, uint32_t ThreadID, TLogLevel Level, const std::string& Msg) {
            collect(Sender, ThreadID, Level, Msg);
            if (Msg.ends_with("gate")) {
                Entered.SetEvent();
                Release.WaitFor();
            }
        };
        Logger->SetOnLog(Gated);
        Logger->Log(nullptr, llInfo, "gate");
        ASSERT_EQ(Entered.WaitFor(10000), plat::TWaitResult::wrSignaled);
    }

    void TearDown() override {
        // Must come before the base TearDown, so that the writer can leave the handler when the
        // logger shuts down.
        Release.SetEvent();
        LoggerTest::TearDown();
    }

    TLogEvent Gated;
    plat::TEvent Entered;
    plat::TEvent Release;
};

TEST_F(GatedLoggerTest, NothingIsQueuedWithoutOnLogOrFile) {
    Logger->SetOnLog(nullptr);
    LibLog(nullptr, AV_LOG_ERROR, "library line nobody hears\n");
    Logger->Log(nullptr, llError, "own line nobody hears");
    Logger->SetLogFile((TempFolder() / "unused.log").string()); // a file name alone is not enough
    Logger->Log(nullptr, llError, "still nobody");
    Logger->SetLogFile("");

    // The handler is back before the writer is let go, so lines queued in the meantime would now
    // be delivered and fail the comparison.
    Logger->SetOnLog(Gated);
    Release.SetEvent();
    EXPECT_EQ(FlushBodies(), (std::vector<std::string>{"[Info] gate"}));
    EXPECT_FALSE(fs::exists(Folder / "unused.log"));
}

TEST_F(GatedLoggerTest, AFullRingDropsItsOldestLines) {
    for (int i = 0; i < 200; ++i)
        Logger->Log(nullptr, llInfo, "line %d", i);
    Logger->Log(nullptr, llQuiet, kEndMarker);
    Release.SetEvent();
    auto bodies = FlushBodies(false);
    // The ring holds 127 lines; the marker pushed out one more.
    ASSERT_EQ(bodies.size(), 1u + 126u);
    EXPECT_EQ(bodies[0], "[Info] gate");
    // 200 lines and the marker make 201, and 201 - 127 = 74 of them are dropped, numbers 0 to 73.
    // The gate is not among them, as the writer had already taken it out.
    EXPECT_EQ(bodies[1], "[Info] line 74");
    EXPECT_EQ(bodies.back(), "[Info] line 199");
}

TEST_F(LoggerTest, OnLogRunsOnTheUIThreadWhenAsked) {
    Logger->SetTriggerEventInMainThread(true);
    std::thread worker([] { LibLog(nullptr, AV_LOG_INFO, "to the UI\n"); });
    worker.join();
    // Flush would block this thread, which has to deliver the lines itself; PumpUntil keeps it
    // working until the marker is there.
    FFLogger()->Log(nullptr, llQuiet, kEndMarker);
    auto delivered = [&] { return HasMarker(Collector.Lines()); };
    ASSERT_TRUE(test_support::PumpUntil(delivered));
    auto lines = Collector.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(ParseLine(lines[0].Msg).Rest, "[Info] to the UI");
    for (const auto& line : lines)
        EXPECT_EQ(line.DeliveredOn, std::this_thread::get_id());
}

TEST_F(LoggerTest, SynchronousLinesAreWrittenInTheLoggingThread) {
    Logger->SetSynchronous(true);
    std::thread::id workerThread;
    size_t seenInWorker = 0;
    std::thread worker([&] {
        workerThread = std::this_thread::get_id();
        LibLog(nullptr, AV_LOG_INFO, "sync library\n");
        FFLogger()->Log(nullptr, llInfo, "sync own");
        // Counted right after the calls and without any waiting: 2 shows that OnLog had already
        // run inside them.
        seenInWorker = Collector.Lines().size();
    });
    worker.join();
    EXPECT_EQ(seenInWorker, 2u);
    auto lines = Collector.Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_EQ(line.DeliveredOn, workerThread);
    EXPECT_EQ(ParseLine(lines[1].Msg).Rest, "[Info] sync own");
}

TEST_F(LoggerTest, AThrowingHandlerDoesNotStopTheWriter) {
    auto collect = Collector.Handler();
    Logger->SetOnLog([collect](plat::TObject* Sender, uint32_t ThreadID, TLogLevel Level, const std::string& Msg) {
        collect(Sender, ThreadID, Level, Msg);
        // Thrown after collecting, so "throw" still counts as delivered; "after" and the marker
        // show that the writer goes on and keeps the handler.
        if (Msg.ends_with("throw")) throw plat::Exception("handler failed");
    });
    Logger->Log(nullptr, llInfo, "throw");
    Logger->Log(nullptr, llInfo, "after");
    EXPECT_EQ(FlushBodies(), (std::vector<std::string>{"[Info] throw", "[Info] after"}));
}

std::string ReadFile(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(LoggerTest, LinesAreAppendedToTheLogFile) {
    fs::path file = TempFolder() / "media.log";
    std::ofstream(file, std::ios::binary) << "earlier\r\n";
    Logger->SetLogFile(file.string());
    Logger->SetLogToFile(true);
    LibLog(nullptr, AV_LOG_INFO, "to the file\n");
    Logger->Log(nullptr, llWarning, "two\nlines");
    auto lines = Flush();
    ASSERT_EQ(lines.size(), 2u);
    // Built from the delivered text, so the file must hold the very same lines, time included,
    // each closed by CR LF and following what was there before. The comparison relies on a line
    // being in the file by the time OnLog has it.
    std::string expected = "earlier\r\n" + lines[0].Msg + "\r\n" + lines[1].Msg + "\r\n";
    // The marker went to the file too.
    std::string content = ReadFile(file);
    EXPECT_EQ(content.rfind(expected, 0), 0u) << content;
    EXPECT_TRUE(content.ends_with(std::string(kEndMarker) + "\r\n"));
    EXPECT_TRUE(lines[1].Msg.ends_with("two\r\nlines"));

    // An open file is emptied and written on from its start.
    Logger->ClearLogFile();
    EXPECT_EQ(fs::file_size(file), 0u);
    Collector.Clear();
    Logger->Log(nullptr, llInfo, "after clearing");
    lines = Flush();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ReadFile(file).rfind(lines[0].Msg + "\r\n", 0), 0u);

    // A closed one is deleted.
    Logger->SetLogToFile(false);
    Logger->ClearLogFile();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(LoggerTest, AnUnwritableLogFileIsTurnedOffAndLinesStillArrive) {
    // The inner folder is not created, so the file cannot be opened. That switches writing to the
    // file off, which LogToFile reports at the end.
    Logger->SetLogFile((TempFolder() / "no-such-folder" / "media.log").string());
    Logger->SetLogToFile(true);
    Logger->Log(nullptr, llError, "first");
    Logger->Log(nullptr, llError, "second");
    EXPECT_EQ(FlushBodies(), (std::vector<std::string>{"[Error] first", "[Error] second"}));
    EXPECT_FALSE(Logger->LogToFile());
}

TEST_F(LoggerTest, OptLogLevelReadsNamesAndNumbers) {
    // Names match in upper or lower case. A number is cut towards zero to a multiple of 8: 20
    // counts as 16, llError, and -5 counts as 0, llPanic. Numbers beyond the range stop at its
    // end, so 1000 gives llTrace.
    struct {
        const char* Text;
        TLogLevel Level;
    } cases[] = {{"Debug", llDebug}, {"quiet", llQuiet}, {"TRACE", llTrace},    {"20", llError},
                 {"-8", llQuiet},    {"-5", llPanic},    {"0", llPanic},        {"+24", llWarning},
                 {"56", llTrace},    {"1000", llTrace},  {"warning", llWarning}};
    for (const auto& c : cases) {
        // No case expects llInfo, so a call that changed nothing would fail.
        Logger->SetLogLevel(llInfo);
        Logger->OptLogLevel(c.Text);
        EXPECT_EQ(Logger->LogLevel(), c.Level) << c.Text;
    }
    Logger->SetLogLevel(llInfo);
    for (const char* bad : {"loud", "", "12x", "info2"}) {
        EXPECT_THROW(Logger->OptLogLevel(bad), plat::Exception) << bad;
        EXPECT_EQ(Logger->LogLevel(), llInfo);
    }
}

TEST_F(LoggerTest, LevelsMapBetweenLibraryAndLogger) {
    struct {
        int AVLevel;
        TLogLevel Level;
    } cases[] = {{-8, llQuiet}, {-5, llPanic}, {0, llPanic},  {8, llFatal},  {20, llError},
                 {32, llInfo},  {48, llDebug}, {56, llTrace}, {99, llTrace}, {-100, llQuiet}};
    for (const auto& c : cases)
        EXPECT_EQ(AVLogLevelToLogLevel(c.AVLevel), c.Level) << c.AVLevel;
    for (TLogLevel level : {llQuiet, llError, llTrace}) {
        Logger->SetLogLevel(level);
        // Library levels lie 8 apart and start at -8 for quiet, so llQuiet, which is 0, gives 0 *
        // 8 - 8 = -8.
        EXPECT_EQ(lib::av_log_get_level(), level * 8 - 8);
    }
}

TEST_F(LoggerTest, ApplyLogLevelOptionSetsFlagsAndLevel) {
    // The bit of value 1 collapses repeats, so "repeat" clears it and "-repeat" sets it. A list
    // that begins with an unsigned flag starts from 0: "level+warning" turns 1 into 2. With a sign
    // the old flags are kept and changed: "+level" turns 1 into 3. A level alone leaves the flags
    // as they are, and "-8" is read as a level, not as a flag to remove.
    struct {
        const char* Text;
        int StartFlags;
        TLogLevel StartLevel;
        int Flags;
        TLogLevel Level;
    } cases[] = {
        {"repeat+level+debug", 3, llInfo, 2, llDebug},
        {"-repeat", 2, llWarning, 3, llWarning},
        {"info", 1, llWarning, 1, llInfo},
        {"level+warning", 1, llInfo, 2, llWarning},
        {"+level", 1, llError, 3, llError},
        {"-level+error", 3, llInfo, 1, llError},
        {"+repeat+32", 3, llError, 2, llInfo},
        {"-8", 3, llInfo, 3, llQuiet},
        {"+24", 0, llInfo, 0, llWarning},
    };
    for (const auto& c : cases) {
        Logger->SetLogFlags(c.StartFlags);
        Logger->SetLogLevel(c.StartLevel);
        EXPECT_EQ(ApplyLogLevelOption(c.Text), 0) << c.Text;
        EXPECT_EQ(Logger->LogFlags(), c.Flags) << c.Text;
        EXPECT_EQ(lib::av_log_get_flags(), c.Flags) << c.Text;
        EXPECT_EQ(Logger->LogLevel(), c.Level) << c.Text;
    }
}

TEST_F(LoggerTest, ApplyLogLevelOptionRejectsAnUnknownLevel) {
    // "Info" fails here although OptLogLevel takes names in either case; this option does not
    // accept the capital letter.
    for (const char* bad : {"loud", "Info", "repeat+loud"}) {
        SCOPED_TRACE(bad);
        Logger->SetLogFlags(3);
        Logger->SetLogLevel(llInfo);
        OptionErrorText.clear();
        Collector.Clear();
        EXPECT_EQ(ApplyLogLevelOption(bad), -22);
        // Without a plus sign find gives npos, and npos + 1 is 0, so the whole text is taken;
        // "repeat+loud" gives "loud".
        std::string level = std::string(bad).substr(std::string(bad).find('+') + 1);
        std::string expected = "Invalid loglevel \"" + level +
                               "\". Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n\"fatal\"\r\n"
                               "\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n\"debug\"\r\n\"trace\"\r\n";
        EXPECT_EQ(OptionErrorText, expected);
        // Still 3 after "repeat+loud": the valid first part is not applied when the level is
        // wrong.
        EXPECT_EQ(Logger->LogFlags(), 3);
        EXPECT_EQ(Logger->LogLevel(), llInfo);
        auto lines = Flush();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Level, llError);
        EXPECT_EQ(ParseLine(lines[0].Msg).Rest, "[Error] " + expected);
    }
}

TEST_F(LoggerTest, OnlyOneLoggerAtATime) {
    // A logger of the program's own replaces the auto-created one.
    TTestComponent owner(nullptr);
    owner.SetName("Owner1");
    auto* own = new TFFLogger(&owner);
    // The fixture's Logger is no longer the current one from here on, so the test works through
    // own.
    EXPECT_EQ(FFLogger(), own);
    try {
        TFFLogger second(nullptr);
        FAIL() << "a second logger was created";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(FFLogger(), own);
    EXPECT_EQ(owner.ComponentCount(), 1);

    // Settings are the process's, the handler is the instance's.
    own->SetLogLevel(llVerbose);
    own->SetTriggerEventInMainThread(false);
    own->SetOnLog(Collector.Handler());
    own->Log(&owner, llVerbose, "from the own logger");
    auto bodies = FlushBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "[TTestComponent.Owner1] [Verbose] from the own logger");

    delete own;
    TFFLogger* fresh = FFLogger();
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->LogLevel(), llVerbose);
    EXPECT_FALSE(fresh->OnLog());
}

TEST_F(LoggerTest, AFreedLoggerIsNotCalledAnyMore) {
    auto* own = new TFFLogger(nullptr);
    own->SetTriggerEventInMainThread(false);
    plat::TEvent entered, release;
    std::atomic<bool> returned{false};
    own->SetOnLog([&](plat::TObject*, uint32_t, TLogLevel, const std::string&) {
        entered.SetEvent();
        release.WaitFor();
        returned = true;
    });
    own->Log(nullptr, llInfo, "held");
    ASSERT_EQ(entered.WaitFor(10000), plat::TWaitResult::wrSignaled);

    // The writer keeps running; only the logger goes, while its handler runs.
    plat::TEvent deleting, deleted;
    bool returnedBeforeFreed = false;
    std::thread freeing([&] {
        deleting.SetEvent();
        // The destructor has to wait until the running handler has returned. The flag is copied
        // right after it, so false would show that the logger went too early.
        delete own;
        returnedBeforeFreed = returned;
        deleted.SetEvent();
    });
    // Waits until the thread is about to delete, so that its start does not use up the 200 ms
    // below.
    ASSERT_EQ(deleting.WaitFor(10000), plat::TWaitResult::wrSignaled);
    // Proving a negative needs a bound: the destructor must still be waiting.
    EXPECT_EQ(deleted.WaitFor(200), plat::TWaitResult::wrTimeout);
    release.SetEvent();
    freeing.join();
    EXPECT_TRUE(returnedBeforeFreed);
}

} // namespace
