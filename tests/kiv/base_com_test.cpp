/*
 * Pins down the small value types that hold sides, rectangles, split positions and image sizes.
 * The tests write through setters, text or Assign and read back through getters, since a scale
 * factor may stand between what is stored and what is read. Counting OnChange calls shows which
 * writers notify and which stay silent. Every test builds its own objects, so their order does not
 * matter.
 */
#include "ui/KivUI/base_com.h"

#include <gtest/gtest.h>

#include "platform/rtl/strutils.h"

namespace {

using kiv::TKivUIImgList;
using kiv::TKivUIPadding;
using kiv::TKivUIRect;
using kiv::TKivVerSplit;

TEST(KivPadding, SidesReadScaledOnlyAboveFactorOne) {
    struct Case {
        int Side;
        double Factor;
        int Read;
    };
    // Halves round to even.
    const Case cases[] = {{3, 1.5, 4}, {3, 0.8, 3}, {3, 1.0, 3}, {5, 1.5, 8}, {1, 2.5, 2}, {3, 2.5, 8}};
    for (const Case& c : cases) {
        TKivUIPadding p;
        p.SetBounds(c.Side, c.Side, c.Side, c.Side);
        p.SetDfactor(c.Factor);
        EXPECT_EQ(p.Left(), c.Read) << c.Side << " at " << c.Factor;
        EXPECT_EQ(p.Bottom(), c.Read);
        EXPECT_EQ(p.GetRect(), (plat::TRect{c.Read, c.Read, c.Read, c.Read}));
    }
}

TEST(KivPadding, WritersFireOnChangeOnlyForChanges) {
    TKivUIPadding p;
    int changes = 0;
    p.OnChange = [&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, &p);
        ++changes;
    };
    // A new padding already holds 0 here, so this write changes nothing and must not notify.
    p.SetLeft(0);
    EXPECT_EQ(changes, 0);
    p.SetLeft(2);
    p.SetTop(2);
    p.SetTop(2);
    EXPECT_EQ(changes, 2);
    // SetBounds stays silent even when it changes all four sides, so the count remains at 2.
    p.SetBounds(9, 9, 9, 9);
    EXPECT_EQ(changes, 2);
    // An index that names no side is ignored on write and reads as 0, without raising.
    p.SetValue(7, 1);
    EXPECT_EQ(p.GetValue(7), 0);
}

TEST(KivPadding, TextForms) {
    struct Case {
        const char* Text;
        bool Sets;
    };
    const Case cases[] = {
        {"1,2,3,4", true}, {"1, 2, 3, 4", true}, {"1 2 3 4", true}, {"\"1\",\"2\",3,\"4\"", true}, {" 1 ,2,3,4 ", true},
        {"1,2,3", false},  {"1,2,3,4,", false},  {"", false},       {"1,2,3,4,5", false},
    };
    for (const Case& c : cases) {
        TKivUIPadding p;
        p.SetBounds(9, 9, 9, 9);
        int changes = 0;
        p.OnChange = [&](plat::TObject*) { ++changes; };
        p.LoadFromStr(c.Text);
        const plat::TRect expected = c.Sets ? plat::TRect{1, 2, 3, 4} : plat::TRect{9, 9, 9, 9};
        EXPECT_EQ(p.GetRect(), expected) << c.Text;
        // Each of the four sides differs from its old 9, so each write notifies once. A wrong item
        // count is rejected before any side is written.
        EXPECT_EQ(changes, c.Sets ? 4 : 0) << c.Text;
    }
}

TEST(KivPadding, BadItemRaisesAndKeepsTheSidesWrittenBefore) {
    TKivUIPadding p;
    p.SetBounds(9, 9, 9, 9);
    // The count of four is right, so writing starts: 1 and 2 are stored before x fails to convert,
    // and nothing is rolled back.
    EXPECT_THROW(p.LoadFromStr("1,2,x,4"), plat::EConvertError);
    EXPECT_EQ(p.GetRect(), (plat::TRect{1, 2, 9, 9}));
    // An empty item between two commas is an item too.
    p.SetBounds(9, 9, 9, 9);
    EXPECT_THROW(p.LoadFromStr("1,,2,3"), plat::EConvertError);
    EXPECT_EQ(p.GetRect(), (plat::TRect{1, 9, 9, 9}));

    TKivUIRect r(9, 9, 9, 9);
    EXPECT_THROW(r.GetRectByStr("5,6,7.5,8"), plat::EConvertError);
    EXPECT_EQ(r.GetRect(), (plat::TRect{5, 6, 9, 9}));
}

TEST(KivPadding, AssignCopiesSidesAndFactorSilently) {
    TKivUIPadding a, b;
    a.SetBounds(1, 2, 3, 4);
    a.SetDfactor(2.0);
    int changes = 0;
    b.OnChange = [&](plat::TObject*) { ++changes; };
    b.Assign(a);
    // The raw sides travel with the factor: 1 * 2.0 reads as 2. Copying the scaled values as well
    // as the factor would give 4.
    EXPECT_EQ(b.GetRect(), (plat::TRect{2, 4, 6, 8}));
    EXPECT_EQ(changes, 0);
    TKivUIRect r;
    EXPECT_THROW(r.Assign(a), plat::EConvertError);
    EXPECT_THROW(a.Assign(r), plat::EConvertError);
}

TEST(KivRect, NewRectIsZeroAndItsTextFormRoundTrips) {
    TKivUIRect r;
    EXPECT_EQ(r.GetRect(), (plat::TRect{0, 0, 0, 0}));
    EXPECT_EQ(r.GetStrRect(), "0,0,0,0");
    r.GetRectByStr("-1, 2,30,-4");
    EXPECT_EQ(r.GetStrRect(), "-1,2,30,-4");
    // Three items leave the rectangle as it was and raise nothing, unlike an item that is not an
    // integer.
    r.GetRectByStr("1,2,3");
    EXPECT_EQ(r.GetStrRect(), "-1,2,30,-4");

    TKivUIRect copy;
    copy.Assign(r);
    EXPECT_EQ(copy.GetRect(), r.GetRect());
}

TEST(KivRect, ValidAndEmptyAtOnce) {
    // Zero height makes a rectangle empty but not invalid, so callers cannot use one check for the
    // other.
    const TKivUIRect line(0, 0, 10, 0);
    EXPECT_TRUE(line.IsValid());
    EXPECT_TRUE(line.IsRectEmpty());
    EXPECT_EQ(line.Width(), 10);
    EXPECT_EQ(line.Height(), 0);
    const TKivUIRect none(-1, -1, -1, -1);
    EXPECT_FALSE(none.IsValid());
    EXPECT_TRUE(TKivUIRect(1, 1, 5, 6).IsValid());
    EXPECT_FALSE(TKivUIRect(1, 1, 5, 6).IsRectEmpty());
}

TEST(KivVerSplit, StartsAtZeroAndAssigns) {
    TKivVerSplit a, b;
    EXPECT_EQ(a.Y1(), 0);
    EXPECT_EQ(a.Y2(), 0);
    a.SetY1(3);
    a.SetY2(7);
    b.Assign(a);
    EXPECT_EQ(b.Y1(), 3);
    EXPECT_EQ(b.Y2(), 7);
}

TEST(KivImgList, BaseListHasNoImagesAndScalesItsSize) {
    TKivUIImgList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.WorkBmp(), nullptr);
    EXPECT_EQ(list.Width(), 16);
    // The factor applies to the default size too: 16 * 1.25 = 20.
    list.SetDfactor(1.25);
    EXPECT_EQ(list.Width(), 20);
    list.SetImgHeight(10);
    EXPECT_EQ(list.Height(), 12); // 12.5 rounds to even
    EXPECT_EQ(list.Alpha(), 255);
    plat::TBitmap32 dst(8, 8);
    // Index 0 is already out of range in an empty list, and drawing it must leave the target
    // untouched.
    list.DrawTo(&dst, 0, 0, 0, true);
    EXPECT_EQ(dst.Pixel(0, 0), 0u);
}

} // namespace
