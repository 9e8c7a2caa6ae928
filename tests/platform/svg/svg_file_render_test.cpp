#include "platform/svg/svg_file_render.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/test_folder.h"

namespace {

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

// Stands in for the SVG library aborting on a hostile document.
void AbortNow() {
    std::abort();
}

struct HookReset {
    ~HookReset() { plat::SetSvgChildHook(nullptr); }
};

// The picture comes back from the child at its own size.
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

// Whatever goes wrong in the child is a load error here; the bitmap stays.
TEST(SvgFileRender, FailuresAreErrorsAndTheProgramLives) {
    HookReset reset;
    const std::string good = Write("good.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)");
    struct TCase {
        const char* Name;
        std::string File;
        plat::TSvgChildHook Hook;
        const char* Text;
    };
    const TCase cases[] = {
        {"the library aborts", good, &AbortNow, "renderer fail"},
        {"not SVG", Write("text.svg", "hello"), nullptr, "SVG"},
        {"no size", Write("nosize.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)"), nullptr,
         "no size"},
        {"too large", Write("huge.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="10"/>)"),
         nullptr, "too large"},
        {"missing", "/nonexistent/picture.svg", nullptr, "Cannot open"},
    };
    for (const TCase& c : cases) {
        plat::SetSvgChildHook(c.Hook);
        plat::TBitmap32 b(3, 3);
        std::string error;
        EXPECT_FALSE(plat::RenderSvgFile(c.File, b, error)) << c.Name;
        EXPECT_NE(error.find(c.Text), std::string::npos) << c.Name << ": " << error;
        EXPECT_EQ(b.Width(), 3) << c.Name;
    }
}

// Stands in for a document the library takes ages over.
void RenderForEver() {
    for (;;)
        ::pause();
}

// A renderer that does not answer is ended by the time limit, with the limit
// as the reason, or at once by a cancel; either way the child is collected
// and the next render works.
TEST(SvgFileRender, ATimeLimitOrACancelEndsARenderThatHangs) {
    HookReset reset;
    const std::string file = Write("slow.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)");
    plat::SetSvgChildHook(&RenderForEver);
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

    plat::SetSvgChildHook(nullptr);
    EXPECT_FALSE(render->Finish(b, error)); // once per render
    EXPECT_TRUE(plat::RenderSvgFile(file, b, error)) << error;
    EXPECT_EQ(b.Width(), 2);
}

// librsvg 2.54 panics on a text this large (an assertion in its text code):
// in the program that unwinds through C or aborts; here it is the child's end.
TEST(SvgFileRender, ADocumentTheLibraryPanicsOnLeavesTheProgramRunning) {
    const std::string file = Write("panic.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">)"
                                                R"(<text font-size="1e30">A</text></svg>)");
    plat::TBitmap32 b;
    std::string error;
    // A librsvg without the fault renders it; either way this process goes on.
    if (!plat::RenderSvgFile(file, b, error)) {
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(plat::RenderSvgFile(Write("after.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)"),
                                    b, error))
        << error;
}

} // namespace
