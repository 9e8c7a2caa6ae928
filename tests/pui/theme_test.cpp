// The theme's streams as the build writes them, read by the library.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/test_fonts.h"
#include "tests/support/theme_fixture.h"
#include "ui/pui/bitmap32canvas.h"
#include "ui/pui/resource.h"

namespace {

// Runs during static initialisation, so the fonts are pinned before the first test starts. Nothing
// reads the value, hence the attribute.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;

using Theme = test_support::TThemeTest;

TEST_F(Theme, EveryKeyOfTheFourSetsIsThere) {
    for (const char* key : {"caret", "maskcolor", "back", "bottompnl", "line", "optionline"})
        EXPECT_NE(Store->GetColor(key), nullptr) << key;
    for (const char* key : {"frmtitle", "hyperlinks", "label", "btnstop", "tab", "lblto"})
        EXPECT_NE(Store->GetFontGroup(key), nullptr) << key;
    for (const char* key : {"optionbtn", "btnstop", "dialogbackground", "progressback", "frmback", "frmtitle",
                            "menuitemback", "btnconvert", "button", "progressfront", "pnlbottom", "devicelistboxitem",
                            "dialogbottom", "scrollbar", "lstboxitemback", "edit", "trackfront", "tab"})
        EXPECT_NE(Store->GetDrawer(key), nullptr) << key;
    // The pictures the toolkit names, in every state it draws them.
    for (const char* key : {"checkedbox", "uncheckedbox", "frmmin", "frmmax", "frmrestore", "frmclose"}) {
        auto* d = dynamic_cast<TUiStatusDrawer*>(Store->GetDrawer(key));
        // A missing key or a drawer of another type both end as null here. The assertion must stop
        // the test, since the next lines use the pointer.
        ASSERT_NE(d, nullptr) << key;
        for (TUiStatus s : {usNormal, usOver, usDown, usSelect, usDisable}) {
            auto* svg = dynamic_cast<TUiSvgDrawer*>(d->GetDrawer(s, ud150));
            ASSERT_NE(svg, nullptr) << key << " " << s;
            EXPECT_GT(svg->Svg().SrcWidth(), 0) << key;
        }
    }
    auto* menu = dynamic_cast<TUiStatusDrawer*>(Store->GetDrawer("menuchecked"));
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->GetDrawer(usSelect, ud100), nullptr);
    // A state without a picture gives null; the lookup does not fall back to the picture for
    // usSelect. Callers have to expect null for an unchecked item.
    EXPECT_EQ(menu->GetDrawer(usNormal, ud100), nullptr);
}

TEST_F(Theme, ColoursAndFontsByState) {
    EXPECT_EQ(Store->GetColor("line")->Color, 0xEBDFD8);
    // The capital letter is deliberate: the other test finds the same entry as "back", so keys
    // match regardless of case.
    EXPECT_EQ(Store->GetColor("Back")->Color, 0xFAF9F7);
    EXPECT_EQ(Store->GetFont("btnstop", usNormal)->Color, 0xB2B2B2);
    EXPECT_EQ(Store->GetFont("btnstop", usOver)->Color, 0x383838);
    EXPECT_EQ(Store->GetFont("btnstop", usDown)->Color, 0x383838);
    EXPECT_EQ(Store->GetFont("hyperlinks", usOver)->Color, 0xB2661A);
    EXPECT_TRUE(Store->GetFont("hyperlinks", usNormal)->Style.Contains(plat::fsUnderline));
    // The underline belongs to the state, not to the whole font group: a disabled link loses it.
    EXPECT_FALSE(Store->GetFont("hyperlinks", usDisable)->Style.Contains(plat::fsUnderline));
    EXPECT_EQ(Store->GetFont("label", usDisable)->Color, 0xB2B2B2);
    EXPECT_EQ(Store->GetFont("tab", usSelect)->Color, 0x534C4A);
    EXPECT_EQ(Store->GetFont("frmtitle", usDown)->Color, 0xFFFFFF);
    EXPECT_EQ(Store->GetFont("lblto", usAll)->Color, 0xDF7B3A);
}

TEST_F(Theme, ButtonLookPaintsItsStateColours) {
    struct Case {
        TUiStatus Status;
        plat::TColor Line, Fill;
    };
    // Hovering changes just the line colour and leaves the fill white. The disabled look has no
    // line at all, which clNone stands for.
    for (const Case c : {Case{usNormal, 0xCDCDCC, 0xFFFFFF}, Case{usOver, 0xDA915B, 0xFFFFFF},
                         Case{usDisable, plat::clNone, 0xF0F0F0}}) {
        TBitmap32Canvas canvas;
        canvas.Buffer().SetSize(60, 30);
        // Opaque black differs from the fills and lines in the table, so a pixel the look did not
        // touch can be told from a painted one.
        canvas.Buffer().Clear(0xFF000000u);
        TUiResourceDrawer look;
        look.SetResindex("button");
        look.Draw(canvas, {0, 0, 60, 30}, c.Status, ud100);
        const plat::TColor32 fill = plat::Color32(c.Fill);
        // The middle of the 60 by 30 area is far from the frame, so it must be the exact fill
        // colour.
        EXPECT_EQ(canvas.PixelS(30, 15), fill) << c.Status;
        // The frame pixel halfway down the left edge (drawn from x 1) mixes the
        // line colour into the fill.
        const plat::TColor32 edge = canvas.PixelS(1, 15);
        // Without a line the edge pixel is plain fill, and the mixing checks below do not apply.
        if (c.Line == plat::clNone) {
            EXPECT_EQ(edge, fill) << c.Status;
            continue;
        }
        const plat::TColor32 line = plat::Color32(c.Line);
        for (int shift : {0, 8, 16}) {
            const int e = (edge >> shift) & 0xFF, l = (line >> shift) & 0xFF, f = (fill >> shift) & 0xFF;
            EXPECT_LE(std::min(l, f), e) << c.Status << " channel " << shift;
            EXPECT_LE(e, std::max(l, f)) << c.Status << " channel " << shift;
        }
        EXPECT_NE(edge, fill) << c.Status;
        // Column 0 keeps the black background, so the frame does not spill to the left of x 1.
        EXPECT_EQ(canvas.PixelS(0, 15), 0xFF000000u) << c.Status;
    }
}

TEST_F(Theme, StreamsRewriteByteForByte) {
    for (const char* name : {"colorDefault", "fontDefault", "drawDefault", "drawGen", "udrwbls1"}) {
        std::ifstream in(std::string(PALLO_THEME_DIR) + "/" + name + ".items", std::ios::binary);
        // The extra parentheses around the first iterator are needed; without them this line would
        // declare a function instead of a string.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened reads as an empty string, so this stops the test before an
        // empty stream is parsed.
        ASSERT_FALSE(bytes.empty()) << name;
        TUiReader r(bytes.data(), bytes.size());
        TUiWriter w;
        // The name picks the reader: one stream of colours, one of fonts, and the other three are
        // all read as drawables. A new name in the list falls into the last branch unless it gets
        // its own.
        if (std::string(name) == "colorDefault") {
            TUiColors s;
            s.ReadItems(r);
            s.WriteItems(w);
        } else if (std::string(name) == "fontDefault") {
            TUiFonts s;
            s.ReadItems(r);
            s.WriteItems(w);
        } else {
            TUiDrawables s;
            s.ReadItems(r);
            s.WriteItems(w);
        }
        // Unread bytes point to a reader that stopped early, which separates that failure from a
        // writer that produces different output.
        EXPECT_EQ(r.Left(), 0u) << name;
        EXPECT_EQ(w.Data(), bytes) << name;
    }
}

} // namespace
