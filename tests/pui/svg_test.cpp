/*
 * Checks an SVG picture object by loading small documents from text, a file or a stream, drawing
 * them into a bitmap and reading single pixels back. The tests share just two constant documents,
 * one still and one animated, and each test builds its own objects. Loading replaces the document,
 * drawing renders it to the requested size, and a still picture is kept for the next drawing of
 * that size. The animated case also needs the main thread's queue to be pumped, since its samples
 * arrive from a timer.
 */
#include "ui/pui/svg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/main_thread_fixture.h"

namespace {

using plat::TBitmap32;
using plat::TColor32;
using pui::TBveSvg;

// The id gives UpdateAttribute something to find, and the rectangle fills the whole view box, so
// any pixel inside the target shows the fill colour.
const std::string kIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <rect id="body" width="24" height="24" fill="#ff0000"/>
</svg>)";

// The opacity starts at 1, so the first frame is solid green; later frames would fade.
const std::string kSpinner = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8">
  <rect width="8" height="8" fill="#00ff00"><animate attributeName="opacity" from="1" to="0" dur="1s" repeatCount="indefinite"/></rect>
</svg>)";

TEST(BveSvg, NewObjectIsEmpty) {
    TBveSvg svg;
    EXPECT_EQ(svg.SrcWidth(), 0);
    EXPECT_EQ(svg.SrcHeight(), 0);
    EXPECT_FALSE(svg.HasAnimations());
    EXPECT_FALSE(svg.IsAnimate());
    EXPECT_EQ(svg.FPS(), 0);
    EXPECT_TRUE(svg.AutoViewBox());
    EXPECT_EQ(svg.AspectRatio(), plat::arXMidYMid);
    TBitmap32 b(8, 8);
    svg.DrawTo(b, 0, 0, 8, 8);
    EXPECT_EQ(b.Pixel(4, 4), 0u);
    svg.StartAnimate(); // no timer: nothing happens
    EXPECT_FALSE(svg.IsAnimate());
}

TEST(BveSvg, LoadFromXmlKeepsTheTextAndSize) {
    TBveSvg svg;
    svg.LoadFromXml(kIcon);
    EXPECT_EQ(svg.SrcWidth(), 24);
    EXPECT_EQ(svg.SrcHeight(), 24);
    EXPECT_EQ(svg.SvgSrc(), kIcon);
    EXPECT_FALSE(svg.HasAnimations());
}

TEST(BveSvg, DrawsBlendedIntoTheRectangle) {
    TBveSvg svg;
    svg.LoadFromXml(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4">
        <rect width="4" height="4" fill="#ff0000" fill-opacity="0.5"/></svg>)");
    TBitmap32 b(20, 20);
    b.Clear(0xFF0000FF);
    // The right and bottom edges are exclusive: (12, 12) keeps the background just as (3, 3) does.
    // Inside, half-opaque red over opaque blue gives about 255 * 0.5 = 128 red and 127 blue, with
    // alpha still 255. The tolerance of 2 allows for rounding.
    svg.DrawTo(b, plat::Rect(4, 4, 12, 12));
    EXPECT_EQ(b.Pixel(3, 3), 0xFF0000FFu);
    EXPECT_EQ(b.Pixel(12, 12), 0xFF0000FFu);
    const TColor32 mid = b.Pixel(8, 8);
    EXPECT_EQ(plat::AlphaComponent(mid), 255);
    EXPECT_NEAR(plat::RedComponent(mid), 128, 2);
    EXPECT_NEAR(plat::BlueComponent(mid), 127, 2);
}

TEST(BveSvg, RendersOncePerSizeAndShowsEditsOnTheNextRendering) {
    TBveSvg svg;
    svg.LoadFromXml(kIcon);
    TBitmap32 b(40, 40);
    svg.DrawTo(b, 0, 0, 16, 16);
    EXPECT_EQ(b.Pixel(8, 8), 0xFFFF0000u);

    EXPECT_TRUE(svg.UpdateAttribute("body", "fill", "#0000ff"));
    // Same size: the cached picture is drawn again.
    svg.DrawTo(b, 0, 0, 16, 16);
    EXPECT_EQ(b.Pixel(8, 8), 0xFFFF0000u);
    // Another size renders afresh, with the change.
    svg.DrawTo(b, 0, 0, 32, 32);
    EXPECT_EQ(b.Pixel(8, 8), 0xFF0000FFu);
    EXPECT_EQ(b.Pixel(31, 31), 0xFF0000FFu);

    // An unknown id gives false instead of raising, and so does an object with nothing loaded.
    EXPECT_FALSE(svg.UpdateAttribute("nothing", "fill", "#000000"));
    TBveSvg empty;
    EXPECT_FALSE(empty.UpdateAttribute("body", "fill", "#000000"));
}

TEST(BveSvg, EmptyRectanglesDrawNothing) {
    TBveSvg svg;
    svg.LoadFromXml(kIcon);
    TBitmap32 b(8, 8);
    svg.DrawTo(b, 0, 0, 0, 8);
    svg.DrawTo(b, 0, 0, 8, -1);
    EXPECT_EQ(b.Pixel(0, 0), 0u);
}

TEST(BveSvg, MalformedTextRaisesAndKeepsThePicture) {
    TBveSvg svg;
    svg.LoadFromXml(kIcon);
    // The g element is never closed. The load has to fail before it replaces anything, so both the
    // text and the picture are still those of the icon.
    EXPECT_THROW(svg.LoadFromXml("<svg><g></svg>"), plat::Exception);
    EXPECT_EQ(svg.SvgSrc(), kIcon);
    TBitmap32 b(8, 8);
    svg.DrawTo(b, 0, 0, 8, 8);
    EXPECT_EQ(b.Pixel(4, 4), 0xFFFF0000u);
    // An empty text leaves an empty document.
    svg.LoadFromXml("");
    // A fresh bitmap is needed because drawing an empty document leaves the pixels alone, and b
    // already holds red ones.
    TBitmap32 c(8, 8);
    svg.DrawTo(c, 0, 0, 8, 8);
    EXPECT_EQ(c.Pixel(4, 4), 0u);
}

TEST(BveSvg, LoadsFilesAndStreamsWithTheirText) {
    const auto path = std::filesystem::temp_directory_path() / "pallo_bvesvg_test.svg";
    {
        // Binary mode keeps line ends untranslated, as the text is compared exactly. The block
        // closes the file before it is loaded.
        std::ofstream f(path, std::ios::binary);
        f << kIcon;
    }
    TBveSvg svg;
    svg.LoadFromFile(path.string());
    EXPECT_EQ(svg.SvgSrc(), kIcon);
    EXPECT_EQ(svg.SrcWidth(), 24);
    // The removal cleans up and also sets up the next check, where the same path no longer exists
    // and loading must raise.
    std::filesystem::remove(path);
    EXPECT_THROW(svg.LoadFromFile(path.string()), plat::Exception);

    std::stringstream s(kIcon);
    TBveSvg fromStream;
    fromStream.LoadFromStream(s);
    EXPECT_EQ(fromStream.SvgSrc(), kIcon);
    EXPECT_EQ(fromStream.SrcHeight(), 24);
}

TEST(BveSvg, AnimatedDocumentGetsATimer) {
    TBveSvg svg;
    svg.LoadFromXml(kSpinner);
    EXPECT_TRUE(svg.HasAnimations());
    EXPECT_EQ(svg.FPS(), 8); // samples every 125 ms
    // Loading prepares the animation but does not start it; StartAnimate has to be called.
    EXPECT_FALSE(svg.IsAnimate());
    int samples = 0;
    svg.OnSample = [&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, &svg);
        ++samples;
    };
    svg.StartAnimate();
    EXPECT_TRUE(svg.IsAnimate());
    // Waiting for two samples rather than one shows that the timer repeats.
    EXPECT_TRUE(test_support::PumpUntil([&] { return samples >= 2; }));
    EXPECT_GT(svg.AnimationTime(), 0u);
    // While animating every drawing renders; the picture is the first frame.
    TBitmap32 b(8, 8);
    svg.DrawTo(b, 0, 0, 8, 8);
    EXPECT_EQ(b.Pixel(4, 4), 0xFF00FF00u);
    svg.PasueAnimate();
    EXPECT_FALSE(svg.IsAnimate());
    // A second load of an animated document keeps the one timer.
    svg.LoadFromXml(kSpinner);
    EXPECT_FALSE(svg.IsAnimate());
    // The reload left the animation stopped, and it can be started again on the new document.
    svg.StartAnimate();
    EXPECT_TRUE(svg.IsAnimate());
}

} // namespace
