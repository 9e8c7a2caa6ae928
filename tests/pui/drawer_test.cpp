/*
 * Drawers are painted onto an in-memory canvas and single pixels are read back, so edges, corners
 * and text placement are held to exact coordinates. The status drawer is tested apart from any
 * canvas, for which look it picks for a state and DPI class and for what its clone holds. Resource
 * drawers get only a key and find their look in the sets that a store lists.
 */
#include "ui/pui/drawer.h"

#include <gtest/gtest.h>

#include "platform/graphics/text.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/bitmap32canvas.h"
#include "ui/pui/resource.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using plat::TColor32;

constexpr TColor32 kWhite = 0xFFFFFFFFu;

// Resizing and clearing together let a test reuse one canvas without traces of the drawing before.
// With the default ground, 0xFF000000 later means an untouched pixel.
void Prepare(TBitmap32Canvas& c, int W, int H, TColor32 Ground = 0xFF000000u) {
    c.Buffer().SetSize(W, H);
    c.Buffer().Clear(Ground);
}

TEST(TUiStatusDrawer, LookupTable) {
    using S = TUiStatusSet;
    using D = TUiDpiSet;
    struct Entry {
        S States;
        D Dpis;
    };
    struct Case {
        const char* Name;
        std::vector<Entry> Entries;
        TUiStatus Status;
        TUiDpi Dpi;
        int Expected; // index into Entries, -1 for nil
    };
    // A state named outright outranks usAll, and only then does the exact DPI class outrank udAll.
    // A tie goes to the smallest key, not to the first entry: for usOver, {usOver, usDown} has the
    // state word 4 + 8 = 12 and {usNormal, usOver} has 2 + 4 = 6, so index 1 wins.
    const Case cases[] = {
        {"normal", {{S{usNormal}, D{udAll}}, {S{usOver, usDown}, D{udAll}}}, usNormal, ud100, 0},
        {"down", {{S{usNormal}, D{udAll}}, {S{usOver, usDown}, D{udAll}}}, usDown, ud150, 1},
        {"disable has none", {{S{usNormal}, D{udAll}}, {S{usOver, usDown}, D{udAll}}}, usDisable, ud100, -1},
        {"per-class entries end at ud200", {{S{usAll}, D{ud100, ud125, ud150, ud175, ud200}}}, usNormal, ud300, -1},
        {"per-class entries serve ud175", {{S{usAll}, D{ud100, ud125, ud150, ud175, ud200}}}, usNormal, ud175, 0},
        {"own state beats usAll", {{S{usAll}, D{udAll}}, {S{usAll, usNormal}, D{udAll}}}, usNormal, ud100, 1},
        {"usAll serves the rest", {{S{usAll}, D{udAll}}, {S{usAll, usNormal}, D{udAll}}}, usOver, ud100, 0},
        {"own DPI class beats udAll", {{S{usNormal}, D{udAll}}, {S{usNormal}, D{ud150}}}, usNormal, ud150, 1},
        {"state ranks before DPI class", {{S{usAll}, D{ud150}}, {S{usNormal}, D{udAll}}}, usNormal, ud150, 1},
        {"equal ranks: smallest key",
         {{S{usOver, usDown}, D{udAll}}, {S{usNormal, usOver}, D{udAll}}},
         usOver,
         ud100,
         1},
    };
    for (const Case& c : cases) {
        TUiStatusDrawer sd;
        // Kept in the order of Entries, so that Expected can index it and the result is compared
        // by identity.
        std::vector<TUiCustomDrawer*> made;
        for (const Entry& e : c.Entries)
            made.push_back(sd.NewDrawer<TUiRectangleDrawer>(e.States, e.Dpis));
        EXPECT_EQ(sd.GetDrawer(c.Status, c.Dpi), c.Expected < 0 ? nullptr : made[static_cast<size_t>(c.Expected)])
            << c.Name;
    }
}

// AddDrawer takes the unique_ptr by reference: on success it can take the object, and on a
// duplicate key it leaves the object with the caller.
TEST(TUiStatusDrawer, AddDrawerKeepsTheFirst) {
    TUiStatusDrawer sd;
    std::unique_ptr<TUiCustomDrawer> first = std::make_unique<TUiCircleDrawer>();
    TUiCustomDrawer* firstRaw = first.get();
    std::unique_ptr<TUiCustomDrawer> second = std::make_unique<TUiCircleDrawer>();
    EXPECT_TRUE(sd.AddDrawer(first, {usNormal}, {udAll}));
    EXPECT_FALSE(sd.AddDrawer(second, {usNormal}, {udAll}));
    EXPECT_NE(second, nullptr); // handed back to the caller
    EXPECT_EQ(sd.GetDrawer(usNormal, ud100), firstRaw);
    EXPECT_EQ(sd.Items().size(), 1u);
}

// Right and Bottom lie outside the rectangle, so for 0..10 the line falls on column and row 9. The
// canvas is two pixels larger to make an overrun visible, and white at (8, 8) holds the line to
// one pixel.
TEST(TUiRectangleDrawer, SquareEdgesAtTheLastPixels) {
    TBitmap32Canvas canvas;
    Prepare(canvas, 12, 12);
    TUiRectangleDrawer d;
    d.FillColor() = {plat::clWhite, 255};
    d.LineColor() = {plat::clGray, 255};
    d.Draw(canvas, {0, 0, 10, 10}, usNormal, ud100);
    const TColor32 grey = plat::Color32(plat::clGray);
    EXPECT_EQ(canvas.PixelS(5, 5), kWhite);
    EXPECT_EQ(canvas.PixelS(9, 5), grey);
    EXPECT_EQ(canvas.PixelS(5, 9), grey);
    EXPECT_EQ(canvas.PixelS(0, 5), grey);
    EXPECT_EQ(canvas.PixelS(5, 0), grey);
    EXPECT_EQ(canvas.PixelS(8, 8), kWhite);
    EXPECT_EQ(canvas.PixelS(10, 5), 0xFF000000u);
    EXPECT_EQ(canvas.PixelS(5, 10), 0xFF000000u);

    // Switched-off edges stay unlined; clNone on both draws nothing.
    Prepare(canvas, 12, 12);
    // With the left line off, the fill itself has to reach column 0.
    d.LineLeft = d.LineTop = false;
    d.Draw(canvas, {0, 0, 10, 10}, usNormal, ud100);
    EXPECT_EQ(canvas.PixelS(0, 5), kWhite);
    EXPECT_EQ(canvas.PixelS(9, 5), grey);
    Prepare(canvas, 12, 12);
    // Both alphas stay 255, so clNone alone must suppress the fill and the line.
    d.FillColor().Color = plat::clNone;
    d.LineColor().Color = plat::clNone;
    d.Draw(canvas, {0, 0, 10, 10}, usNormal, ud100);
    EXPECT_EQ(canvas.PixelS(5, 5), 0xFF000000u);
}

// No line colour is set here, yet the line switches still shape the fill: LineLeft off squares one
// corner while the other three stay rounded.
TEST(TUiRectangleDrawer, RoundedCornersFromTheSwitches) {
    TBitmap32Canvas canvas;
    Prepare(canvas, 30, 30);
    TUiRectangleDrawer d;
    d.FillColor() = {plat::clWhite, 255};
    d.RoundValue = 4;
    d.LineLeft = false; // top-left square
    d.Draw(canvas, {0, 0, 30, 30}, usNormal, ud100);
    EXPECT_EQ(canvas.PixelS(0, 10), 0xFF000000u); // drawn from Left + 1
    EXPECT_EQ(canvas.PixelS(1, 0), kWhite);       // square top-left
    // Rounded corners need only differ from full white, which leaves the blend of a partly covered
    // pixel open.
    EXPECT_NE(canvas.PixelS(29, 0), kWhite);      // rounded top-right
    EXPECT_NE(canvas.PixelS(29, 29), kWhite);     // rounded bottom-right
    EXPECT_NE(canvas.PixelS(1, 29), kWhite);      // rounded bottom-left
    EXPECT_EQ(canvas.PixelS(15, 15), kWhite);
}

// The drawer is never handed the store; the key alone leads it to the look. Setting the key takes
// over both dimensions with a single notification, and setting it again is silent.
TEST(TUiResourceDrawer, TakesTheStoredSizeOnceAndNeverLoops) {
    plat::TComponent owner;
    auto* set = new TUiDrawables(&owner);
    auto icon = std::make_unique<TUiRectangleDrawer>();
    icon->DefWidth = 36;
    icon->DefHeight = 24;
    icon->FillColor() = {plat::clWhite, 255};
    // Stored as "Icon" but asked for as "icon", so the lookup has to ignore case.
    set->Add("Icon", std::move(icon));
    // Two cycles are built: "self" names itself, and "a" leads to "b" and back. Following keys
    // without a guard would not end.
    auto self = std::make_unique<TUiResourceDrawer>();
    self->SetResindex("self");
    set->Add("self", std::move(self));
    auto a = std::make_unique<TUiResourceDrawer>();
    a->SetResindex("b");
    set->Add("a", std::move(a));
    auto b = std::make_unique<TUiResourceDrawer>();
    b->SetResindex("a");
    set->Add("b", std::move(b));
    auto* store = new TUiResources(&owner);
    store->Graphics().Add(nullptr); // an item without a set is skipped
    store->Graphics().Add(set);

    TUiResourceDrawer d;
    int changes = 0;
    d.OnChanged = [&](plat::TObject*) { ++changes; };
    d.SetResindex("icon");
    EXPECT_EQ(d.Width(), 36);
    EXPECT_EQ(d.Height(), 24);
    EXPECT_EQ(changes, 1);
    d.SetResindex("icon");
    EXPECT_EQ(changes, 1);

    TBitmap32Canvas canvas;
    Prepare(canvas, 40, 30);
    d.Draw(canvas, {0, 0, 36, 24}, usNormal, ud100);
    EXPECT_EQ(canvas.PixelS(10, 10), kWhite);
    EXPECT_EQ(d.CalculateSize(&canvas), (TSize{36, 24}));

    // Looks that lead back to themselves draw nothing and measure their own size.
    for (const char* key : {"self", "a"}) {
        TUiResourceDrawer loop;
        loop.SetResindex(key);
        Prepare(canvas, 40, 30);
        loop.Draw(canvas, {0, 0, 36, 24}, usNormal, ud100);
        EXPECT_EQ(canvas.PixelS(10, 10), 0xFF000000u) << key;
        EXPECT_EQ(loop.CalculateSize(&canvas), (TSize{0, 0})) << key;
    }
}

// The rows are compared with each other because the first ink depends on the font. The rectangle
// is 20 pixels taller than the wrapped text, so centring shifts the ink by 20 / 2 = 10 and bottom
// alignment by 20.
TEST(TUiStringDrawer, WrappedTextIsCentredByItsHeight) {
    TBitmap32Canvas canvas;
    TUiStringDrawer d;
    d.SetText("two words");
    d.SetWordbreak(true);
    d.Font().AddNew({usAll})->Size = 9;
    TUiFont font;
    font.Size = 9;
    const TRect wrapped = canvas.CalcTextRect("two words", &font, 40, true);
    ASSERT_GT(wrapped.Height(), 0);
    const int rectHeight = wrapped.Height() + 20;

    auto firstInkRow = [&](TUiCtrlAlign v) {
        Prepare(canvas, 40, rectHeight, kWhite);
        d.SetVertAlignment(v);
        d.Draw(canvas, {0, 0, 40, rectHeight}, usNormal, ud100);
        for (int y = 0; y < rectHeight; ++y)
            for (int x = 0; x < 40; ++x)
                if (canvas.PixelS(x, y) != kWhite) return y;
        return -1;
    };
    const int top = firstInkRow(ulTop);
    // A blank drawing gives -1, and the comparisons below would then be made against rows 9 and
    // 19.
    ASSERT_GE(top, 0);
    EXPECT_EQ(firstInkRow(ulCenter), top + 10);
    EXPECT_EQ(firstInkRow(ulBottom), top + 20);
}

// The default size counts only while there is no text. Margins hold the horizontal pair first: {2,
// 3, 4, 5} adds 2 + 3 = 5 to the width and 4 + 5 = 9 to the height.
TEST(TUiStringDrawer, MeasuresItsTextPlusMargins) {
    TBitmap32Canvas canvas;
    TUiStringDrawer d;
    d.DefWidth = 7;
    d.DefHeight = 3;
    EXPECT_EQ(d.CalculateSize(&canvas), (TSize{7, 3}));
    d.SetText("Caption");
    d.Margins() = {2, 3, 4, 5};
    const TSize s = d.CalculateSize(&canvas);
    const TSize text = canvas.GetTextSize("Caption", nullptr, true);
    EXPECT_EQ(s.cx, text.cx + 5);
    EXPECT_EQ(s.cy, text.cy + 9);
}

// Split cuts the 16 x 16 source at 4 and 12, leaving 4 x 4 corners that must be copied pixel for
// pixel at every target size, even with ud200.
TEST(TUiBitmap32Drawer, CornersStayUnscaled) {
    TUiBitmap32Drawer d;
    d.Bitmap().SetSize(16, 16);
    // Each pixel encodes its own position, x in the second byte and y in the lowest, so (12, 3)
    // becomes 0xFF000C03 and a misplaced pixel shows its origin.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            d.Bitmap().Pixel(x, y) = 0xFF000000u | static_cast<TColor32>(x << 8 | y);
    d.Split = {4, 4, 12, 12};
    for (const TRect dst : {TRect{0, 0, 40, 30}, TRect{5, 3, 70, 23}, TRect{0, 0, 16, 64}}) {
        TBitmap32Canvas canvas;
        Prepare(canvas, 80, 80);
        d.Draw(canvas, dst, usNormal, ud200);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const auto at = [&](int sx, int sy) { return 0xFF000000u | static_cast<TColor32>(sx << 8 | sy); };
                EXPECT_EQ(canvas.PixelS(dst.Left + x, dst.Top + y), at(x, y));
                EXPECT_EQ(canvas.PixelS(dst.Right - 4 + x, dst.Top + y), at(12 + x, y));
                EXPECT_EQ(canvas.PixelS(dst.Left + x, dst.Bottom - 4 + y), at(x, 12 + y));
                EXPECT_EQ(canvas.PixelS(dst.Right - 4 + x, dst.Bottom - 4 + y), at(12 + x, 12 + y));
            }
    }
}

// The dynamic casts prove the class of each copied drawer, and the last comparison proves that the
// copy holds an object of its own.
TEST(TUiStatusDrawer, CloneMakesDrawersOfTheSameClass) {
    TUiStatusDrawer src;
    src.NewDrawer<TUiCircleDrawer>({usNormal}, {udAll})->FillColor() = {plat::clRed, 128};
    src.NewDrawer<TUiRectangleDrawer>({usOver}, {ud150})->RoundValue = 3;
    src.DefWidth = 9;
    TUiStatusDrawer copy;
    copy.Clone(src);
    EXPECT_EQ(copy.DefWidth, 9);
    auto* circle = dynamic_cast<TUiCircleDrawer*>(copy.GetDrawer(usNormal, ud100));
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->FillColor().Alpha, 128);
    auto* rect = dynamic_cast<TUiRectangleDrawer*>(copy.GetDrawer(usOver, ud150));
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->RoundValue, 3);
    EXPECT_NE(rect, src.GetDrawer(usOver, ud150));
}

} // namespace
