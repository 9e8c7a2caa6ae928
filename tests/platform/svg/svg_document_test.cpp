/*
 * Checks how TSvgDocument loads, measures, draws and edits SVG, and how TSvgAnimationTimer samples
 * it. Most tests load literal text, render it into a TBitmap32 and compare single pixels written
 * as 0xAARRGGBB, where 0 stands for a place the picture does not cover. Several tests share
 * kBoxSvg and hard-code positions and ids taken from it, so a change to its geometry or ids has to
 * be followed in each of them. The timer test needs the main thread's queue pumped, since its
 * samples arrive there.
 */
#include "platform/svg/svg_document.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/rtl/main_thread.h"
#include "tests/support/main_thread_fixture.h"

namespace {

using plat::TBitmap32;
using plat::TSvgDocument;

// A 10 x 10 view box filled red, with a green square in its middle.
const char* const kBoxSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">
  <rect id="back" x="0" y="0" width="10" height="10" fill="#ff0000"/>
  <rect id="mid" x="4" y="4" width="2" height="2" fill="#00ff00"/>
</svg>)";

TEST(SvgDocument, LoadsTextAndReportsItsSize) {
    TSvgDocument doc;
    EXPECT_TRUE(doc.IsEmpty());
    doc.LoadFromText(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="5" height="5"/></svg>)");
    EXPECT_FALSE(doc.IsEmpty());
    // The size comes from the root element's width and height; the 5 x 5 rectangle inside has no
    // part in it.
    const plat::TFloatRect size = doc.IntrinsicSize({0, 0, 0, 0});
    EXPECT_FLOAT_EQ(size.Width(), 24);
    EXPECT_FLOAT_EQ(size.Height(), 12);

    // Without width and height the view box gives the size; units convert.
    doc.LoadFromText(kBoxSvg);
    EXPECT_FLOAT_EQ(doc.IntrinsicSize({}).Width(), 10);
    doc.LoadFromText(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="72pt"/>)");
    // One inch is 96 user units, and 72pt is one inch as well (72 x 96 / 72), so both sides come
    // to 96.
    EXPECT_FLOAT_EQ(doc.IntrinsicSize({}).Width(), 96);
    EXPECT_FLOAT_EQ(doc.IntrinsicSize({}).Height(), 96);

    // Empty text is a valid load that clears the document, unlike malformed text, which throws and
    // keeps the old content.
    doc.LoadFromText("");
    EXPECT_TRUE(doc.IsEmpty());
}

TEST(SvgDocument, ViewBoxIsFittedAndCentred) {
    TSvgDocument doc;
    doc.LoadFromText(kBoxSvg);
    TBitmap32 b;
    // The view box is scaled by the smaller of 40 / 10 and 20 / 10, which leaves (40 - 20) / 2 =
    // 10 empty columns on each side.
    doc.Render(b, 40, 20);
    ASSERT_EQ(b.Width(), 40);
    ASSERT_EQ(b.Height(), 20);
    EXPECT_EQ(b.CombineMode(), plat::cmMerge);
    EXPECT_EQ(b.DrawMode(), plat::dmBlend);
    // Scale 2, so the picture spans x 10..30; the green middle is 18..22.
    EXPECT_EQ(b.Pixel(5, 10), 0u);
    EXPECT_EQ(b.Pixel(35, 10), 0u);
    EXPECT_EQ(b.Pixel(11, 1), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(28, 18), 0xFFFF0000u);
    // Vertically there is no offset, so the green square covers rows 8 to 12 (4 x 2 and 6 x 2);
    // both samples lie inside it.
    EXPECT_EQ(b.Pixel(19, 9), 0xFF00FF00u);
    EXPECT_EQ(b.Pixel(21, 10), 0xFF00FF00u);
    EXPECT_EQ(b.Pixel(17, 10), 0xFFFF0000u);

    // Other alignments and stretching.
    doc.Render(b, 40, 20, true, plat::arXMinYMin);
    // The 20 x 20 picture now starts at the left edge, so x 25 is already past it.
    EXPECT_EQ(b.Pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(25, 10), 0u);
    // arNone scales each axis by itself, 4 across and 2 down, so the red reaches the far corner.
    doc.Render(b, 40, 20, true, plat::arNone);
    EXPECT_EQ(b.Pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(38, 18), 0xFFFF0000u);
    // Without fitting the picture keeps its own size at the top-left.
    doc.Render(b, 40, 20, false);
    EXPECT_EQ(b.Pixel(9, 9), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(11, 1), 0u);
}

TEST(SvgDocument, EdgesAreStraightAlpha) {
    TSvgDocument doc;
    doc.LoadFromText(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4">
        <rect x="0.5" y="0" width="3" height="4" fill="#0000ff"/></svg>)");
    TBitmap32 b;
    doc.Render(b, 4, 4);
    // The rectangle spans x 0.5 to 3.5, so column 0 is half covered and its alpha is about 255 /
    // 2.
    const plat::TColor32 edge = b.Pixel(0, 1);
    EXPECT_NEAR(plat::AlphaComponent(edge), 128, 3);
    // Blue stays at 0xFF beside the reduced alpha; a premultiplied pixel would hold about 0x80
    // here.
    EXPECT_EQ(edge & 0x00FFFFFFu, 0x000000FFu);
}

TEST(SvgDocument, AttributeChangeByIdChangesThePicture) {
    TSvgDocument doc;
    doc.LoadFromText(kBoxSvg);
    EXPECT_TRUE(doc.HasElement("mid"));
    EXPECT_EQ(doc.GetAttribute("mid", "fill"), "#00ff00");
    EXPECT_TRUE(doc.SetAttribute("mid", "fill", "#0000ff"));
    EXPECT_EQ(doc.GetAttribute("mid", "fill"), "#0000ff");
    TBitmap32 b;
    doc.Render(b, 10, 10);
    // At scale 1 the middle square covers 4 to 6, so (5, 5) shows the new fill, while (1, 1) shows
    // that the other rectangle kept its own.
    EXPECT_EQ(b.Pixel(5, 5), 0xFF0000FFu);
    EXPECT_EQ(b.Pixel(1, 1), 0xFFFF0000u);

    // An unknown id and a document with nothing loaded are both answered with false, not with an
    // exception.
    EXPECT_FALSE(doc.SetAttribute("missing", "fill", "#000000"));
    TSvgDocument empty;
    EXPECT_FALSE(empty.SetAttribute("mid", "fill", "#000000"));
}

TEST(SvgDocument, PrefixedAttributeReachesItsNamespace) {
    TSvgDocument doc;
    doc.LoadFromText(
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 4 4">
        <defs><rect id="red" width="4" height="4" fill="#ff0000"/><rect id="blue" width="4" height="4" fill="#0000ff"/></defs>
        <use id="u" xlink:href="#red"/></svg>)");
    // The use element draws whatever its namespaced href names. If the prefixed name were stored
    // as a plain attribute, the reference would still lead to the red rectangle.
    ASSERT_TRUE(doc.SetAttribute("u", "xlink:href", "#blue"));
    TBitmap32 b;
    doc.Render(b, 4, 4);
    EXPECT_EQ(b.Pixel(2, 2), 0xFF0000FFu);
}

TEST(SvgDocument, MalformedDocumentsFailCleanly) {
    TSvgDocument doc;
    doc.LoadFromText(kBoxSvg);
    // An unclosed element, plain text, well-formed XML with another root, and a tag cut short.
    for (const char* bad :
         {"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect></svg>", "not xml at all", "<html><body/></html>", "<svg"}) {
        EXPECT_THROW(doc.LoadFromText(bad), plat::Exception) << bad;
        // The document that was there stays usable.
        EXPECT_TRUE(doc.HasElement("mid")) << bad;
    }
    // Finding the id is not enough: the picture itself must still be drawn after the failed loads.
    TBitmap32 b;
    doc.Render(b, 10, 10);
    EXPECT_EQ(b.Pixel(1, 1), 0xFFFF0000u);
    EXPECT_THROW(doc.LoadFromFile("/nonexistent/icon.svg"), plat::Exception);
}

TEST(SvgDocument, ExternalEntitiesAreRefused) {
    TSvgDocument doc;
    const char* xxe = R"(<?xml version="1.0"?>
<!DOCTYPE svg [<!ENTITY e SYSTEM "file:///etc/hostname">]>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><title id="t">&e;</title></svg>)";
    // The entity is used in the title, so accepting the document would mean reading a file named
    // by its text. The whole load fails instead.
    EXPECT_THROW(doc.LoadFromText(xxe), plat::Exception);
    EXPECT_TRUE(doc.IsEmpty());
}

TEST(SvgDocument, EmptyDocumentRendersNothing) {
    TSvgDocument doc;
    TBitmap32 b;
    // With nothing loaded the bitmap still takes the size asked for.
    doc.Render(b, 8, 8);
    EXPECT_EQ(b.Width(), 8);
    EXPECT_EQ(b.Pixel(3, 3), 0u);
}

TEST(SvgDocument, LoadsFromStream) {
    std::stringstream s(kBoxSvg);
    TSvgDocument doc;
    doc.LoadFromStream(s);
    EXPECT_TRUE(doc.HasElement("back"));
    // Source gives back the text unchanged, line breaks and spacing included.
    EXPECT_EQ(doc.Source(), kBoxSvg);
}

TEST(SvgDocument, RecognisesAnimations) {
    // One still picture, then four documents that count as animated: an animate element, a nested
    // animateTransform, a keyframes rule, and an animation property in a style attribute. The last
    // has no keyframes to go with it and counts all the same.
    struct Case {
        const char* Svg;
        bool Animated;
    } cases[] = {
        {kBoxSvg, false},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="4" height="4"><animate attributeName="x" from="0" to="4" dur="1s"/></rect></svg>)",
         true},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"><g><rect><animateTransform attributeName="transform" type="rotate" dur="1s"/></rect></g></svg>)",
         true},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"><style>@keyframes spin { to { opacity: 0 } }</style><rect/></svg>)",
         true},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"><rect style="animation: spin 1s infinite"/></svg>)", true},
    };
    for (const auto& c : cases) {
        TSvgDocument doc;
        doc.LoadFromText(c.Svg);
        EXPECT_EQ(doc.HasAnimations(), c.Animated) << c.Svg;
    }
}

TEST(SvgDocument, AnimatedDocumentRendersItsFirstFrame) {
    TSvgDocument doc;
    doc.LoadFromText(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4">
        <rect width="4" height="4" fill="#ff0000"><set attributeName="fill" to="#0000ff" begin="1s"/></rect></svg>)");
    // The time is set well past the begin of 1s, when the fill would turn blue, yet the rectangle
    // is drawn red.
    doc.SetAnimationTime(5000);
    TBitmap32 b;
    doc.Render(b, 4, 4);
    EXPECT_EQ(b.Pixel(1, 1), 0xFFFF0000u);
}

TEST(SvgAnimationTimer, SamplesOnTheUiThreadAndAdvancesClocks) {
    TSvgDocument doc;
    doc.LoadFromText(kBoxSvg);
    plat::TSvgAnimationTimer timer(10);
    EXPECT_TRUE(timer.SyncToMainThread());
    // The constructor takes the interval in milliseconds: 1000 / 10 = 100 samples a second.
    EXPECT_DOUBLE_EQ(timer.FPS(), 100);
    timer.AddTarget(&doc);
    // Adding the same document again has no effect, hence the count of 1.
    timer.AddTarget(&doc);
    EXPECT_EQ(timer.TargetCount(), 1);
    int samples = 0;
    bool onUi = true;
    // The counter and the flag have no lock, which works because samples run on the thread that
    // pumps and reads them. A single sample elsewhere leaves onUi false for good.
    timer.OnSample = [&] {
        ++samples;
        onUi = onUi && plat::IsMainThread();
    };
    timer.Start();
    EXPECT_TRUE(timer.Started());
    EXPECT_TRUE(test_support::PumpUntil([&] { return samples >= 3; }));
    EXPECT_TRUE(onUi);
    // The clock of a target moves even though kBoxSvg has no animations.
    EXPECT_GT(doc.AnimationTime(), 0u);

    timer.SetPaused(true);
    test_support::PumpUntil([] { return false; }, 50); // let queued samples drain
    // Counted only after the drain, so the next wait sees nothing but samples made while paused.
    const int paused = samples;
    test_support::PumpUntil([] { return false; }, 60);
    EXPECT_EQ(samples, paused);
    timer.Stop();
    EXPECT_FALSE(timer.Started());
}

} // namespace
