/*
 * Layout tests add drawers to a layer, call AlignChild with a size and its growth, and read the
 * resulting bounds back. Others count OnChanged calls to pin which writers notify and that the
 * layout does not. The font tests cover how a TUiFont overlays a base font, what cloning leaves
 * alone, and which font a group returns for a state.
 */
#include "ui/pui/elements.h"

#include <gtest/gtest.h>

#include "ui/pui/drawer.h"

namespace {

using namespace pui;

struct Placed {
    int Left, Top, Width, Height;
};

TEST(TUiDrawLayer, LayoutTable) {
    struct DrawerPlan {
        TUiCtrlAlign Align;
        int Width, Height;
        bool Visible;
    };
    struct Case {
        const char* Name;
        int W, H, Margin, Interval;
        std::vector<DrawerPlan> Drawers;
        std::vector<Placed> Expected;
    };
    // Drawers are placed in the order they were added, each taking its room and one interval from
    // what is left. In the last case the area is 1..99 by 1..49: the top drawer ends at 11, so the
    // next row is 13; the right one starts at 99 - 15 = 84, so the rest ends at 82; the bottom one
    // starts at 49 - 8 = 41. The client gets 82 - 1 = 81 by 39 - 13 = 26.
    const Case cases[] = {
        {"new drawer fills the margins", 100, 40, 2, 0, {{ulClient, 0, 0, true}}, {{2, 2, 96, 36}}},
        {"left drawers with a gap, then the client",
         200,
         40,
         0,
         4,
         {{ulLeft, 20, 0, true}, {ulLeft, 30, 0, true}, {ulClient, 0, 0, true}},
         {{0, 0, 20, 40}, {24, 0, 30, 40}, {58, 0, 142, 40}}},
        {"an invisible left drawer keeps its place and takes no room",
         100,
         40,
         0,
         0,
         {{ulLeft, 20, 0, false}, {ulClient, 0, 0, true}},
         {{7, 7, 20, 0}, {0, 0, 100, 40}}},
        {"centre truncates toward zero", 60, 40, 0, 0, {{ulCenter, 65, 10, true}}, {{-2, 15, 65, 10}}},
        {"top, right and bottom around the client",
         100,
         50,
         1,
         2,
         {{ulTop, 0, 10, true}, {ulRight, 15, 0, true}, {ulBottom, 0, 8, true}, {ulClient, 0, 0, true}},
         {{1, 1, 98, 10}, {84, 13, 15, 36}, {1, 41, 81, 8}, {1, 13, 81, 26}}},
    };
    for (const Case& c : cases) {
        TUiDrawLayer layer;
        layer.Margins = {c.Margin, c.Margin, c.Margin, c.Margin};
        layer.ChildInterval = c.Interval;
        for (const DrawerPlan& s : c.Drawers) {
            // Starting at 7, 7 makes a drawer that the layout did not place recognisable, as in
            // the invisible case.
            auto* d = layer.NewDrawer<TUiEmptyDrawer>(7, 7, s.Width, s.Height, s.Align, {});
            d->SetVisible(s.Visible);
        }
        layer.AlignChild(c.W, c.H, 0, 0);
        for (size_t i = 0; i < c.Expected.size(); ++i) {
            const TUiCustomDrawer* d = layer.Drawers(static_cast<int>(i));
            const Placed& e = c.Expected[i];
            EXPECT_EQ(d->Left(), e.Left) << c.Name << " #" << i;
            EXPECT_EQ(d->Top(), e.Top) << c.Name << " #" << i;
            EXPECT_EQ(d->Width(), e.Width) << c.Name << " #" << i;
            EXPECT_EQ(d->Height(), e.Height) << c.Name << " #" << i;
        }
    }
}

// The layer grows by 10 and 4. A far anchor alone moves the drawer by the growth, both anchors of
// a direction stretch it, and the near anchor or none leaves it: ulRight gives Left 10 + 10 = 20,
// while ulLeft with ulRight gives Width 30 + 10 = 40.
TEST(TUiDrawLayer, AnchoredDrawersFollowTheGrowth) {
    struct Case {
        TUiCtrlAlignSet Anchors;
        Placed Expected;
    };
    const Case cases[] = {
        {{ulRight}, {20, 5, 30, 10}}, {{ulLeft, ulRight}, {10, 5, 40, 10}}, {{ulLeft, ulTop}, {10, 5, 30, 10}},
        {{}, {10, 5, 30, 10}},        {{ulBottom}, {10, 9, 30, 10}},        {{ulTop, ulBottom}, {10, 5, 30, 14}},
    };
    for (const Case& c : cases) {
        TUiDrawLayer layer;
        auto* d = layer.NewDrawer<TUiEmptyDrawer>(10, 5, 30, 10, ulNone, c.Anchors);
        layer.AlignChild(110, 54, 10, 4);
        EXPECT_EQ(d->Left(), c.Expected.Left) << c.Anchors.Bits();
        EXPECT_EQ(d->Top(), c.Expected.Top) << c.Anchors.Bits();
        EXPECT_EQ(d->Width(), c.Expected.Width) << c.Anchors.Bits();
        EXPECT_EQ(d->Height(), c.Expected.Height) << c.Anchors.Bits();
    }
}

TEST(TUiDrawLayer, LayoutNeverNotifiesAndALayoutInsideALayoutReturns) {
    TUiDrawLayer layer;
    auto* d = layer.NewDrawer<TUiEmptyDrawer>(0, 0, 0, 0, ulClient, {});
    int changes = 0;
    // A notification from the layout would start a second layout from in here, so the count of 0
    // and the width of 50 belong together.
    d->OnChanged = [&](plat::TObject*) {
        ++changes;
        layer.AlignChild(1, 1, 0, 0); // would place the drawer at 1 x 1
    };
    layer.AlignChild(50, 20, 0, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(d->Width(), 50);
    // The 5 does not fit a layer with one drawer; the call throws, and the unchanged count shows
    // that it adds nothing.
    EXPECT_THROW(layer.NewDrawer<TUiEmptyDrawer>(0, 0, 0, 0, ulClient, {}, 5), plat::Exception);
    EXPECT_EQ(layer.Count(), 1);
}

TEST(TUiCustomDrawer, WritersNotifyAsDocumented) {
    TUiEmptyDrawer d;
    int changes = 0;
    d.OnChanged = [&](plat::TObject* s) {
        EXPECT_EQ(s, &d);
        ++changes;
    };
    d.SetAlign(ulClient); // always
    d.SetAnchors({});     // always
    d.SetLeft(0);         // same value: silent
    d.SetVisible(true);
    EXPECT_EQ(changes, 2);
    // Each changed bound notifies separately: four new values take the count from 2 to 6, and the
    // next call changes only the height and adds one.
    d.SetBound(1, 2, 3, 4);
    EXPECT_EQ(changes, 6);
    d.SetBound(1, 2, 3, 5);
    EXPECT_EQ(changes, 7);
}

// A Size of -1 means the base size plus AddValue, so 9 + 2 = 11. A set Size is taken as it is, and
// AddValue is ignored: 12 stays 12.
TEST(TUiFont, FillFont) {
    struct Case {
        int Size, AddValue;
        int ExpectedSize;
    };
    for (const Case c : {Case{-1, 2, 11}, Case{12, 2, 12}, Case{12, 0, 12}, Case{-1, 0, 9}}) {
        plat::TFont base;
        base.SetSize(9);
        base.SetStyle({plat::fsBold});
        base.SetName("DejaVu Sans");
        base.SetCharset(1);
        TUiFont f;
        f.Size = c.Size;
        f.AddValue = c.AddValue;
        f.FillFont(base);
        EXPECT_EQ(base.Size(), c.ExpectedSize) << c.Size << " " << c.AddValue;
        // An empty style clears bold; an empty name, colour and charset keep the base.
        EXPECT_TRUE(base.Style().Empty());
        EXPECT_EQ(base.Name(), "DejaVu Sans");
        EXPECT_EQ(base.Color(), plat::clWindowText);
        EXPECT_EQ(base.Charset(), 1);
    }
    plat::TFont base;
    TUiFont f;
    f.Color = plat::clRed;
    f.Name = "DejaVu Serif";
    f.Charset = 204;
    f.Style = {plat::fsItalic};
    f.FillFont(base);
    EXPECT_EQ(base.Color(), plat::clRed);
    EXPECT_EQ(base.Name(), "DejaVu Serif");
    EXPECT_EQ(base.Charset(), 204);
    EXPECT_TRUE(base.Style().Contains(plat::fsItalic));
}

// ColorIndex is no part of a clone. Cloning from null resets the size to the default -1 but still
// keeps the target's ColorIndex.
TEST(TUiFont, CloneLeavesColorIndexAlone) {
    TUiFont src;
    src.Size = 14;
    src.ColorIndex = "accent";
    TUiFont dst;
    dst.ColorIndex = "own";
    dst.Clone(&src);
    EXPECT_EQ(dst.Size, 14);
    EXPECT_EQ(dst.ColorIndex, "own");
    dst.Clone(static_cast<const TUiFont*>(nullptr));
    EXPECT_EQ(dst.Size, -1);
    EXPECT_EQ(dst.ColorIndex, "own");
}

TEST(TUiFontGroup, LookupTable) {
    using S = TUiStatusSet;
    struct Case {
        const char* Name;
        std::vector<S> Keys;
        TUiStatus Query;
        int Expected; // index into Keys, -1 for nil
    };
    // A font whose key has the queried state's bit comes first, then one with usAll, and the
    // smallest key decides: for usDisable the keys are 1 + 2 = 3 and 1 + 4 + 8 = 13, so index 0
    // serves. A query for usAll itself falls back to the empty key, and to nil without one.
    const Case cases[] = {
        {"over finds the over-down font", {S{usNormal}, S{usOver, usDown}}, usOver, 1},
        {"normal finds its own", {S{usNormal}, S{usOver, usDown}}, usNormal, 0},
        {"no entry for disable", {S{usNormal}, S{usOver, usDown}}, usDisable, -1},
        {"own bit beats usAll (normal)", {S{usAll, usNormal}, S{usAll, usOver, usDown}}, usNormal, 0},
        {"own bit beats usAll (over)", {S{usAll, usNormal}, S{usAll, usOver, usDown}}, usOver, 1},
        {"usAll alone serves the rest", {S{usAll, usNormal}, S{usAll, usOver, usDown}}, usDisable, 0},
        {"a plain usAll entry loses to the state's own", {S{usAll}, S{usSelect}}, usSelect, 1},
        {"a plain usAll entry serves other states", {S{usAll}, S{usSelect}}, usNormal, 0},
        {"usAll query: smallest key with bit 0", {S{usNormal}, S{usAll, usOver}, S{usAll}}, usAll, 2},
        {"usAll query without a match takes key 0", {S{}, S{usNormal}}, usAll, 0},
        {"usAll query without key 0 is nil", {S{usNormal}}, usAll, -1},
    };
    for (const Case& c : cases) {
        TUiFontGroup g;
        std::vector<TUiFont*> fonts;
        for (const S& k : c.Keys)
            fonts.push_back(g.AddNew(k));
        TUiFont* got = g.GetFont(c.Query);
        EXPECT_EQ(got, c.Expected < 0 ? nullptr : fonts[static_cast<size_t>(c.Expected)]) << c.Name;
    }
    TUiFontGroup g;
    // Adding a key a second time returns the existing font, so pointers handed out earlier stay
    // the group's entries.
    EXPECT_EQ(g.AddNew({usNormal}), g.AddNew({usNormal}));
    EXPECT_EQ(g.GetFont(usAll), nullptr);
}

} // namespace
