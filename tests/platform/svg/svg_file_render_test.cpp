#include "platform/svg/svg_file_render.h"

#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/svg_render.h"
#include "tests/support/test_folder.h"

extern char** environ;

namespace {

[[maybe_unused]] const bool kRenderChosen = test_support::UseBuiltSvgRender();

// Files in the test's folder, emptied when the test asks for it first.
std::string Write(const std::string& AName, const std::string& AText) {
    static std::string test, dir;
    const std::string now = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (now != test) {
        test = now;
        dir = test_support::TestFolder("platform").string();
    }
    const std::string file = dir + "/" + AName;
    std::ofstream(file, std::ios::binary) << AText;
    return file;
}

// The picture comes back from the renderer at its own size.
TEST(SvgFileRender, RendersAtTheIntrinsicSize) {
    const std::string file = Write("box.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="6" height="4">
  <rect width="6" height="4" fill="#ff0000"/><rect x="3" width="3" height="4" fill="#0000ff"/></svg>)");
    plat::TBitmap32 b;
    std::string error;
    ASSERT_TRUE(plat::RenderSvgFile(file, b, error)) << error;
    ASSERT_EQ(b.Width(), 6);
    ASSERT_EQ(b.Height(), 4);
    EXPECT_EQ(b.Pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(4, 2), 0xFF0000FFu);
}

// Whatever goes wrong in the renderer is a load error here; the bitmap stays.
TEST(SvgFileRender, FailuresAreErrorsAndTheProgramLives) {
    test_support::TSvgRenderReset reset;
    const std::string good = Write("good.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)");
    const std::string built = PALLO_SVG_RENDER;
    struct TCase {
        const char* Name;
        std::string File;
        std::string Program;
        std::string Text;
    };
    const TCase cases[] = {
        {"the library aborts", good, test_support::AbortingSvgRender(), "renderer fail (signal 6)"},
        {"no renderer", good, "/nonexistent/pallo-svg-render",
         "Cannot start the SVG renderer /nonexistent/pallo-svg-render: No such file or directory"},
        {"not SVG", Write("text.svg", "hello"), built, "SVG"},
        {"no size", Write("nosize.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)"), built,
         "no size"},
        {"too large", Write("huge.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="10"/>)"),
         built, "too large"},
        {"missing", "/nonexistent/picture.svg", built, "Cannot open"},
    };
    for (const TCase& c : cases) {
        plat::SetSvgRenderProgram(c.Program);
        plat::TBitmap32 b(3, 3);
        std::string error;
        EXPECT_FALSE(plat::RenderSvgFile(c.File, b, error)) << c.Name;
        EXPECT_NE(error.find(c.Text), std::string::npos) << c.Name << ": " << error;
        EXPECT_EQ(b.Width(), 3) << c.Name;
    }
}

// A renderer that does not answer is ended by the time limit, with the limit
// as the reason, or at once by a cancel; either way the renderer is collected
// and the next render works.
TEST(SvgFileRender, ATimeLimitOrACancelEndsARenderThatHangs) {
    test_support::TSvgRenderReset reset;
    const std::string file = Write("slow.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)");
    plat::SetSvgRenderProgram(test_support::SilentSvgRender());
    plat::TBitmap32 b(3, 3);
    std::string error;
    EXPECT_FALSE(plat::RenderSvgFile(file, b, error, 250));
    EXPECT_EQ(error, "The SVG picture took longer than 0.25 s to render");

    std::unique_ptr<plat::TSvgFileRender> render = plat::TSvgFileRender::Start(file, error);
    ASSERT_NE(render, nullptr) << error;
    std::atomic<bool> cancel{false};
    std::thread canceller([&] { cancel = true; });
    EXPECT_FALSE(render->Finish(b, error, 600000, &cancel));
    canceller.join();
    EXPECT_EQ(error, plat::kSvgRenderCancelled);
    EXPECT_EQ(b.Width(), 3);

    test_support::UseBuiltSvgRender();
    EXPECT_FALSE(render->Finish(b, error)); // once per render
    EXPECT_TRUE(plat::RenderSvgFile(file, b, error)) << error;
    EXPECT_EQ(b.Width(), 2);
}

// librsvg 2.54 panics on a text this large (an assertion in its text code):
// in the program that unwinds through C or aborts; here it is the renderer's end.
TEST(SvgFileRender, ADocumentTheLibraryPanicsOnLeavesTheProgramRunning) {
    const std::string file = Write("panic.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">)"
                                                R"(<text font-size="1e30">A</text></svg>)");
    plat::TBitmap32 b;
    std::string error;
    // A librsvg without the fault renders it; either way this process goes on.
    if (!plat::RenderSvgFile(file, b, error)) {
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(plat::RenderSvgFile(
        Write("after.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)"), b, error))
        << error;
}

// Threads that hold the libraries' locks while they live: one inside the
// initialisation of a GLib class of its own, as a GTK or WebKit thread is
// when it meets a class first, holding GLib's class-initialisation lock the
// whole time; others in and out of fontconfig's.
class TLockHolders {
public:
    TLockHolders() {
        static const GType blocked =
            g_type_register_static_simple(G_TYPE_OBJECT, "PalloTestBlockedInit", sizeof(GObjectClass),
                                          &TLockHolders::ClassInit, sizeof(GObject), nullptr, GTypeFlags{});
        FGLib = std::thread([] { g_type_class_unref(g_type_class_ref(blocked)); });
        {
            std::unique_lock lock(Lock());
            Changed().wait(lock, [] { return Inside(); });
        }
        for (int i = 0; i < 3; ++i)
            FFontconfig.emplace_back([this] {
                while (!FStop) {
                    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:bold"));
                    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
                    FcDefaultSubstitute(pattern);
                    FcResult result;
                    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) FcPatternDestroy(match);
                    FcPatternDestroy(pattern);
                }
            });
    }
    ~TLockHolders() {
        FStop = true;
        for (std::thread& t : FFontconfig)
            t.join();
        {
            std::lock_guard lock(Lock());
            Released() = true;
        }
        Changed().notify_all();
        FGLib.join();
    }
    TLockHolders(const TLockHolders&) = delete;
    TLockHolders& operator=(const TLockHolders&) = delete;

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::condition_variable& Changed() {
        static std::condition_variable changed;
        return changed;
    }
    static bool& Inside() {
        static bool inside = false;
        return inside;
    }
    static bool& Released() {
        static bool released = false;
        return released;
    }
    static void ClassInit(gpointer, gpointer) {
        std::unique_lock lock(Lock());
        Inside() = true;
        Changed().notify_all();
        Changed().wait(lock, [] { return Released(); });
    }

    std::thread FGLib;
    std::vector<std::thread> FFontconfig;
    std::atomic<bool> FStop{false};
};

// A renderer made as a copy of this process would inherit those locks held,
// with no thread to let them go, and wait for them until the time limit.
TEST(SvgFileRender, ARenderFinishesWhileOtherThreadsHoldGLibAndFontconfigLocks) {
    const std::string file = Write("text.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="20">)"
                                               R"(<rect width="60" height="20" fill="#00ff00"/>)"
                                               R"(<text x="2" y="15" font-size="12">Aa</text></svg>)");
    TLockHolders holders;
    for (int i = 0; i < 10; ++i) {
        plat::TBitmap32 b;
        std::string error;
        EXPECT_TRUE(plat::RenderSvgFile(file, b, error)) << i << ": " << error;
        EXPECT_EQ(b.Width() > 0 ? b.Pixel(59, 0) : 0, 0xFF00FF00u) << i;
    }
}

// The renderer run by hand: it refuses arguments it cannot read, a parent
// that is not the one named (that one has ended), and a picture larger than
// the memory it is given; it ends with the thread that started it.
TEST(SvgFileRender, TheRendererKeepsItsLimitsAndEndsWithItsStarter) {
    const std::string good = Write("good.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)");
    const std::string big = Write("big.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2048" height="2048"/>)");
    const std::string self = std::to_string(::getpid());
    // Runs it with AArgs and the pipe as its output; its pid.
    auto run = [](std::vector<std::string> AArgs, int AOut) {
        AArgs.insert(AArgs.begin(), PALLO_SVG_RENDER);
        std::vector<char*> argv;
        for (std::string& a : AArgs)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, AOut, STDOUT_FILENO);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, PALLO_SVG_RENDER, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    };
    // Its exit status and what it wrote.
    auto finish = [](pid_t APid, int AFds[2]) {
        ::close(AFds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(AFds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        ::close(AFds[0]);
        int status = 0;
        ::waitpid(APid, &status, 0);
        return std::make_pair(status, out);
    };
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        int Exit;
        std::string Says; // "" for nothing
    };
    const TCase cases[] = {
        {"too few", {self, "1000000000", "10"}, 2, ""},
        {"not a number", {self, "lots", "10", good}, 2, ""},
        {"another parent", {"1", "1000000000", "10", good}, 1, ""},
        {"too little memory", {self, "16777216", "10", big}, 0, "needs more memory"},
        {"enough", {self, "1000000000", "10", big}, 0, ""},
    };
    for (const TCase& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const auto [status, out] = finish(run(c.Args, fds[1]), fds);
        ASSERT_TRUE(WIFEXITED(status)) << c.Name << ": " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.Exit) << c.Name;
        if (c.Says.empty()) {
            EXPECT_EQ(out.size(), c.Exit == 0 ? 12 + 2048u * 2048 * 4 : 0u) << c.Name;
        } else {
            EXPECT_NE(out.find(c.Says), std::string::npos) << c.Name << ": " << out.substr(4);
        }
    }

    // A file that never gives its text holds the renderer until the thread
    // that started it ends. Our end of the file opens once the renderer has
    // opened its own, after it asked for the signal.
    const std::string fifo = Write("never.svg", "");
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = -1;
    int writer = -1;
    std::thread starter([&] {
        pid = run({self, "1000000000", "10", fifo}, fds[1]);
        writer = ::open(fifo.c_str(), O_WRONLY);
    });
    starter.join();
    const auto [status, out] = finish(pid, fds);
    ::close(writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(out.empty());
}

} // namespace
