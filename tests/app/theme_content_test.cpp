// The program's resource set as the build writes it: every key its windows
// ask for, with the values they rely on, and every picture drawn in each of
// its states at 1.0 and 1.5. The drawing test also leaves a contact sheet of
// all pictures in the build tree (PALLO_THEME_SHEET) for a look by eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/graphics/text.h"
#include "tests/support/test_fonts.h"
#include "tests/support/theme_fixture.h"
#include "ui/pui/bitmap32canvas.h"
#include "ui/pui/drawer.h"
#include "ui/pui/resource.h"

namespace {

// Initialising this flag calls PinTestFonts along with the file's other static initialisers, ahead
// of the test bodies. Nothing reads the flag, hence maybe_unused; deleting it as dead code would
// also delete the call.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using plat::TColor;

// Stands in the Line and Fill columns below for a look that has no line or no fill colour.
constexpr TColor kNone = plat::clNone;
constexpr TColor kTitle = 0x534C4A; // the caption bar's fill

using AppTheme = test_support::TThemeTest;

// Indexes the table by the enum's numeric value, so the names must stay in the order of TUiStatus
// with usAll at 0. There is no range check: a state added to the enum needs its name at the same
// position here before a test passes it in.
const char* StateName(TUiStatus s) {
    static const char* const names[] = {"usAll", "usNormal", "usOver", "usDown", "usSelect", "usDisable"};
    return names[s];
}

TEST_F(AppTheme, ColoursAreTheTablesValues) {
    struct Case {
        const char* Key;
        TColor Color;
    };
    for (const Case c : {Case{"caret", 0x000000}, Case{"maskcolor", 0x000000}, Case{"back", 0xFAF9F7},
                         Case{"bottompnl", 0xF1E9E6}, Case{"line", 0xEBDFD8}, Case{"optionline", 0xEBDFD8}}) {
        const TUiColor* color = Store->GetColor(c.Key);
        // ASSERT leaves the whole test, not just this turn of the loop, so a missing key hides the
        // results of the keys after it. It has to come first because the EXPECT lines dereference
        // the pointer.
        ASSERT_NE(color, nullptr) << c.Key;
        EXPECT_EQ(color->Color, c.Color) << c.Key;
        EXPECT_EQ(color->Alpha, 255) << c.Key;
    }
}

TEST_F(AppTheme, FontColoursByStateAreTheTablesValues) {
    struct Case {
        const char* Key;
        TUiStatus Status;
        TColor Color;
        bool Underline;
    };
    // Rows name just the states whose values are pinned: btnstop has no select or disable row, for
    // instance. Among the hyperlinks rows the disabled state is the one that loses its underline.
    const Case cases[] = {
        {"frmtitle", usNormal, 0xFFFFFF, false},  {"frmtitle", usOver, 0xFFFFFF, false},
        {"frmtitle", usDown, 0xFFFFFF, false},    {"frmtitle", usSelect, 0xFFFFFF, false},
        {"frmtitle", usDisable, 0xFFFFFF, false}, {"hyperlinks", usNormal, 0xD17E07, true},
        {"hyperlinks", usOver, 0xB2661A, true},   {"hyperlinks", usDown, 0xB2661A, true},
        {"hyperlinks", usSelect, 0xB2661A, true}, {"hyperlinks", usDisable, 0xA49D9B, false},
        {"label", usNormal, 0x383838, false},     {"label", usOver, 0x383838, false},
        {"label", usDown, 0x383838, false},       {"label", usSelect, 0x383838, false},
        {"label", usDisable, 0xB2B2B2, false},    {"btnstop", usNormal, 0xB2B2B2, false},
        {"btnstop", usOver, 0x383838, false},     {"btnstop", usDown, 0x383838, false},
        {"tab", usNormal, 0xFAF9F7, false},       {"tab", usOver, 0xFAF9F7, false},
        {"tab", usDown, 0xFAF9F7, false},         {"tab", usSelect, 0x534C4A, false},
        {"lblto", usNormal, 0xDF7B3A, false},     {"lblto", usSelect, 0xDF7B3A, false},
        {"lblto", usDisable, 0xDF7B3A, false},
    };
    for (const Case& c : cases) {
        const TUiFont* font = Store->GetFont(c.Key, c.Status);
        ASSERT_NE(font, nullptr) << c.Key << " " << StateName(c.Status);
        EXPECT_EQ(font->Color, c.Color) << c.Key << " " << StateName(c.Status);
        EXPECT_EQ(font->Style.Contains(plat::fsUnderline), c.Underline) << c.Key << " " << StateName(c.Status);
        // Name, size and style otherwise come from the default font.
        EXPECT_EQ(font->Size, -1) << c.Key;
        EXPECT_TRUE(font->Name.empty()) << c.Key;
    }
}

// The drawer a look uses for a state: a status drawer's pick, or the look.
TUiCustomDrawer* ForState(TUiCustomDrawer* d, TUiStatus s, TUiDpi dpi = ud100) {
    // A null d comes back as null, because dynamic_cast of a null pointer gives null and the
    // function then returns d itself. Callers can therefore pass the result of GetDrawer unchecked
    // and test the outcome once.
    if (auto* status = dynamic_cast<TUiStatusDrawer*>(d)) return status->GetDrawer(s, dpi);
    return d;
}

TEST_F(AppTheme, RectangleLooksAreTheTablesValues) {
    // Edges: the letters of the edges drawn (or, with a radius, the corners
    // rounded): L left, T top, R right, B bottom.
    struct Case {
        const char* Key;
        TUiStatus Status;
        TColor Line, Fill;
        // Opacity of the fill only; the line's alpha is not compared. The tab looks differ mainly
        // here: 0 for normal, 26 for down, 75 for over and 255 for select. The fill colour is
        // checked even where alpha 0 makes it invisible.
        int Alpha;
        const char* Edges;
        int Radius;
    };
    const Case cases[] = {
        {"optionbtn", usOver, 0xEBDFD8, 0xF2F8ED, 255, "LTRB", 4},
        {"optionbtn", usDown, 0xEBDFD8, 0xF2F8ED, 255, "LTRB", 4},
        {"optionbtn", usSelect, 0xEBDFD8, 0xF2F8ED, 255, "LTRB", 4},
        {"optionbtn", usNormal, 0xEBDFD8, kNone, 255, "LTRB", 4},
        {"btnstop", usNormal, 0x01FFFFFF, 0xFFFFFF, 255, "LTRB", 5},
        {"dialogbackground", usNormal, kNone, 0xFFFFFF, 255, "", 0},
        {"progressback", usNormal, 0x01FFFFFF, 0xEFE5E3, 255, "", 0},
        {"frmback", usNormal, kNone, 0xFAF9F7, 255, "", 0},
        {"frmtitle", usNormal, kNone, 0x534C4A, 255, "", 0},
        {"menuitemback", usOver, 0xA47D59, 0xEBDFD8, 255, "", 0},
        {"menuitemback", usDown, 0xA47D59, 0xEBDFD8, 255, "", 0},
        {"menuitemback", usSelect, 0xA47D59, 0xEBDFD8, 255, "", 0},
        {"btnconvert", usOver, 0x00ADE5, 0x5DEBFE, 255, "LTRB", 5},
        {"btnconvert", usDown, 0x00ADE5, 0x43DFFF, 255, "LTRB", 5},
        {"btnconvert", usNormal, 0xCDCDCC, 0xFFFFFF, 255, "LTRB", 5},
        {"btnconvert", usDisable, 0xCDCDCC, 0xFFFFFF, 255, "LTRB", 5},
        {"button", usNormal, 0xCDCDCC, 0xFFFFFF, 255, "LTRB", 4},
        {"button", usOver, 0xDA915B, 0xFFFFFF, 255, "LTRB", 4},
        {"button", usDown, 0xD7A68B, 0xFFFFFF, 255, "LTRB", 4},
        {"button", usSelect, 0xD7A68B, 0xFFFFFF, 255, "LTRB", 4},
        {"button", usDisable, kNone, 0xF0F0F0, 255, "LTRB", 4},
        {"progressfront", usNormal, kNone, 0xFFAE6B, 255, "", 0},
        {"pnlbottom", usNormal, 0xC6BCBA, 0xF1E9E6, 255, "T", 0},
        {"devicelistboxitem", usOver, kNone, 0xF3EEEA, 255, "", 0},
        {"devicelistboxitem", usDown, kNone, 0xF3EEEA, 255, "", 0},
        {"devicelistboxitem", usSelect, kNone, 0xF4DFCC, 255, "", 0},
        {"dialogbottom", usNormal, kNone, 0xFBF9F8, 255, "", 0},
        {"scrollbar", usOver, kNone, 0xC9C9C9, 255, "", 0},
        {"scrollbar", usDown, kNone, 0xC9C9C9, 255, "", 0},
        {"scrollbar", usSelect, kNone, 0xC9C9C9, 255, "", 0},
        {"scrollbar", usNormal, kNone, 0xD9D9D9, 255, "LTRB", 2},
        {"lstboxitemback", usNormal, 0xE7E7E8, 0xFFFFFF, 255, "B", 0},
        {"lstboxitemback", usOver, 0xE7E7E8, 0xFEF9F2, 255, "B", 0},
        {"lstboxitemback", usDown, 0xE7E7E8, 0xFFF2DD, 255, "B", 0},
        {"lstboxitemback", usSelect, 0xE7E7E8, 0xFFF2DD, 255, "B", 0},
        {"edit", usOver, 0xEBB687, 0xFFFFFF, 255, "LTRB", 4},
        {"edit", usDown, 0xEBB687, 0xFFFFFF, 255, "LTRB", 4},
        {"edit", usSelect, 0xEBB687, 0xFFFFFF, 255, "LTRB", 4},
        {"edit", usNormal, 0xCDCDCC, 0xFEFEFE, 255, "LTRB", 4},
        {"trackfront", usNormal, kNone, 0x486AFF, 255, "", 0},
        {"tab", usNormal, kNone, 0xF7F9FA, 0, "LT", 5},
        {"tab", usDisable, kNone, 0xF7F9FA, 0, "LT", 5},
        {"tab", usOver, kNone, 0xFAF9F7, 75, "LT", 5},
        {"tab", usDown, kNone, 0xFAF9F7, 26, "LT", 5},
        {"tab", usSelect, kNone, 0xFAF9F7, 255, "LT", 5},
        {"tabbtn", usNormal, 0xD3D9DE, 0xFFFFFF, 255, "LTR", 0},
        {"tabbtn", usOver, 0xCA6226, 0xFEF7F3, 255, "LTRB", 0},
        {"tabbtn", usDown, 0xCA6226, 0xFEF7F3, 255, "LTRB", 0},
        {"tabbtn", usSelect, 0xCA6226, 0xFEF7F3, 255, "LTRB", 0},
        {"tabbtn", usDisable, 0xCA6226, 0xFEF7F3, 255, "LTRB", 0},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.Key) + " " + StateName(c.Status);
        // One null check covers three failures: a key the store does not know, a state without a
        // drawer, and a drawer that is not a rectangle. The message gives key and state, as in
        // "tab usOver", to find the row.
        auto* r = dynamic_cast<TUiRectangleDrawer*>(ForState(Store->GetDrawer(c.Key), c.Status));
        ASSERT_NE(r, nullptr) << what;
        EXPECT_EQ(r->LineColor().Color, c.Line) << what;
        EXPECT_EQ(r->FillColor().Color, c.Fill) << what;
        EXPECT_EQ(r->FillColor().Alpha, c.Alpha) << what;
        // The letters are joined in the fixed order left, top, right, bottom, and the result is
        // compared as plain text. Table entries must keep that order: left, top and right give
        // "LTR", and an entry written "TLR" would fail although it means the same edges.
        const std::string edges = std::string(r->LineLeft ? "L" : "") + (r->LineTop ? "T" : "") +
                                  (r->LineRigit ? "R" : "") + (r->LineBottom ? "B" : "");
        EXPECT_EQ(edges, c.Edges) << what;
        EXPECT_EQ(r->RoundValue, c.Radius) << what;
    }
    // The states these looks leave bare draw nothing.
    for (const auto& [key, status] : {std::pair{"menuitemback", usNormal}, std::pair{"menuitemback", usDisable},
                                      std::pair{"devicelistboxitem", usNormal}})
        EXPECT_EQ(ForState(Store->GetDrawer(key), status), nullptr) << key << " " << StateName(status);
}

// How a picture's states are grouped.
enum TPictureKind {
    pkByState,   // normal, over, down and select, disable
    pkMenuCheck, // select only
    pkTab,       // select, and one for the other states
    pkSingle,    // one picture for every state
    pkLogo,      // bitmaps per DPI class for usNormal and usDisable
};

struct TPicture {
    const char* Key;
    TPictureKind Kind;
    // Size in pixels at factor 1.0, and also the size the drawer and its SVG source must report.
    // The drawing tests derive the larger size from it through Scaled, so a wrong entry here
    // shifts their boxes too.
    int Width, Height;
    // A picture that fills its box (a button face, a separator) may touch
    // its edges; the others keep a margin, so touching one means clipping.
    bool FillsBox = false;
};

// Built once, on the first call, and then shared by reference among the tests. The lambda lets the
// list stay const although loops append to it. The order of the entries is the order of the rows
// on the contact sheet, and each key is looked up in the store exactly as spelled.
const std::vector<TPicture>& Pictures() {
    static const std::vector<TPicture> list = [] {
        std::vector<TPicture> l = {
            {"support", pkByState, 36, 24, true},  {"news", pkByState, 36, 24, true},
            {"frmmenu", pkByState, 36, 24, true},  {"frmmin", pkByState, 46, 32, true},
            {"frmmax", pkByState, 46, 32, true},   {"frmrestore", pkByState, 46, 32, true},
            {"frmclose", pkByState, 46, 32, true}, {"checkedbox", pkByState, 16, 16},
            {"uncheckedbox", pkByState, 16, 16},   {"play", pkByState, 20, 20},
            {"pause", pkByState, 20, 20},          {"nextframe", pkByState, 20, 20},
            {"icofloder", pkByState, 16, 16},      {"icoaddfile", pkByState, 20, 20},
            {"icoformat", pkByState, 16, 16},      {"icoeffect", pkByState, 16, 16},
            {"btnremove", pkByState, 16, 16},      {"btnplay", pkByState, 44, 44},
            {"menuchecked", pkMenuCheck, 16, 16},  {"icoconvert", pkTab, 24, 24},
            {"icocompress", pkTab, 24, 24},        {"icocompleted", pkTab, 24, 24},
            {"icomarge", pkTab, 24, 24},           {"logoline", pkSingle, 1, 74, true},
            {"emptyconvert", pkSingle, 108, 108},  {"emptycompress", pkSingle, 108, 108},
            {"emptymarge", pkSingle, 108, 108},    {"emptycompleted", pkSingle, 108, 108},
            {"about", pkSingle, 300, 300},         {"icosize", pkSingle, 12, 12},
            {"icofmt", pkSingle, 12, 12},          {"icoscreen", pkSingle, 12, 12},
            {"icotime", pkSingle, 16, 16},         {"icoto", pkSingle, 8, 8},
            {"icohflip", pkSingle, 33, 32},        {"icovflip", pkSingle, 32, 33},
            {"icob90", pkSingle, 36, 34},          {"icor90", pkSingle, 36, 35},
            {"tiltlelogo", pkLogo, 200, 40},       {"formatedit", pkByState, 18, 18},
            {"formatdel", pkByState, 18, 18},
        };
        // These keys share one size, so they are appended in a loop; "hevc mkv" is a single key
        // with a space in it. FillsBox is left at its default of false, which means these pictures
        // must keep a margin.
        for (const char* key : {"mp4", "mov", "mkv", "avi", "wmv", "flv", "f4v", "m4v", "m2ts", "mpeg", "ogv", "webm",
                                "swf", "hevc", "hevc mkv", "other"})
            l.push_back({key, pkSingle, 26, 27});
        for (const char* key : {"mp3", "mp2", "aac", "ac3", "wav", "ogg", "m4a", "wma8", "wma9", "iphone", "samsung",
                                "huawei", "microsoft", "games"})
            l.push_back({key, pkSingle, 24, 24});
        return l;
    }();
    return list;
}

// The states a picture draws something in.
std::vector<TUiStatus> InkStates(TPictureKind Kind) {
    switch (Kind) {
    case pkMenuCheck: return {usSelect};
    case pkLogo: return {usNormal, usDisable};
    // The same picture serves the other states as well, so drawing it once for usNormal is enough.
    case pkSingle: return {usNormal};
    // Covers pkByState and pkTab. A tab picture is drawn in all five states although it has just
    // two different drawings, which also exercises the choice made by its status drawer.
    default: return {usNormal, usOver, usDown, usSelect, usDisable};
    }
}

TEST_F(AppTheme, PicturesHaveTheirStateGroupsAndSizes) {
    // The position in this array becomes the index into picks further down, where the grouping
    // checks use bare numbers. Reordering it would silently compare the wrong states.
    const TUiStatus all[] = {usNormal, usOver, usDown, usSelect, usDisable};
    for (const TPicture& p : Pictures()) {
        TUiCustomDrawer* d = Store->GetDrawer(p.Key);
        ASSERT_NE(d, nullptr) << p.Key;
        EXPECT_EQ(d->DefWidth, p.Width) << p.Key;
        EXPECT_EQ(d->DefHeight, p.Height) << p.Key;
        // A single picture is registered as an SVG drawer directly, with no status drawer around
        // it. The continue is needed because the cast to TUiStatusDrawer below would fail for it.
        if (p.Kind == pkSingle) {
            auto* svg = dynamic_cast<TUiSvgDrawer*>(d);
            ASSERT_NE(svg, nullptr) << p.Key;
            EXPECT_DOUBLE_EQ(svg->Svg().SrcWidth(), p.Width) << p.Key;
            EXPECT_DOUBLE_EQ(svg->Svg().SrcHeight(), p.Height) << p.Key;
            continue;
        }
        auto* status = dynamic_cast<TUiStatusDrawer*>(d);
        ASSERT_NE(status, nullptr) << p.Key;
        if (p.Kind == pkLogo) {
            struct Dpi {
                TUiDpi Class;
                double Factor;
            };
            for (TUiStatus s : {usNormal, usDisable}) {
                // Starts again at null for each state. Comparing with the previous pointer shows
                // that neighbouring DPI classes have bitmaps of their own instead of one bitmap
                // reused for several classes.
                TUiCustomDrawer* previous = nullptr;
                for (const Dpi dpi :
                     {Dpi{ud100, 1.0}, Dpi{ud125, 1.25}, Dpi{ud150, 1.5}, Dpi{ud175, 1.75}, Dpi{ud200, 2.0}}) {
                    auto* bmp = dynamic_cast<TUiBitmap32Drawer*>(status->GetDrawer(s, dpi.Class));
                    ASSERT_NE(bmp, nullptr) << StateName(s) << " " << dpi.Factor;
                    EXPECT_NE(bmp, previous);
                    // Each class must hold a bitmap of its exact pixel size: 200 by 40 becomes 250
                    // by 50 at 1.25 and 350 by 70 at 1.75.
                    EXPECT_EQ(bmp->Bitmap().Width(), std::lround(200 * dpi.Factor)) << StateName(s);
                    EXPECT_EQ(bmp->Bitmap().Height(), std::lround(40 * dpi.Factor)) << StateName(s);
                    previous = bmp;
                }
            }
            EXPECT_NE(status->GetDrawer(usNormal, ud150), status->GetDrawer(usDisable, ud150));
            // Above 200% the largest bitmap is stretched rather than nothing drawn.
            EXPECT_EQ(status->GetDrawer(usDisable, ud300), status->GetDrawer(usDisable, ud200));
            continue;
        }
        // Collects the drawer chosen for each state. The checks at the end compare these pointers,
        // not pixels: equal pointers mean that two states share one picture.
        std::vector<TUiCustomDrawer*> picks;
        for (TUiStatus s : all) {
            TUiCustomDrawer* pick = status->GetDrawer(s, ud150);
            // Pushed before the null test and its continue, so that the indexes stay in step with
            // the states even when a state has no picture.
            picks.push_back(pick);
            if (p.Kind == pkMenuCheck && s != usSelect) {
                EXPECT_EQ(pick, nullptr) << p.Key << " " << StateName(s);
                continue;
            }
            auto* svg = dynamic_cast<TUiSvgDrawer*>(pick);
            ASSERT_NE(svg, nullptr) << p.Key << " " << StateName(s);
            // The size was checked on the status drawer above; each drawer it hands out must
            // report the same width itself, and its SVG source must agree.
            EXPECT_EQ(svg->DefWidth, p.Width) << p.Key;
            EXPECT_DOUBLE_EQ(svg->Svg().SrcWidth(), p.Width) << p.Key;
            EXPECT_DOUBLE_EQ(svg->Svg().SrcHeight(), p.Height) << p.Key;
        }
        // picks: normal, over, down, select, disable.
        if (p.Kind == pkByState) {
            // Down and select must be the very same drawer. Of the ten possible pairs among five
            // states, the loops below skip this one and require the other nine to differ.
            EXPECT_EQ(picks[2], picks[3]) << p.Key;
            for (int i = 0; i < 5; ++i)
                for (int j = i + 1; j < 5; ++j)
                    if (!(i == 2 && j == 3)) {
                        EXPECT_NE(picks[i], picks[j]) << p.Key << " " << i << " " << j;
                    }
        } else if (p.Kind == pkTab) {
            // Over, down and disable must return the drawer of the normal state; only select, at
            // index 3, has its own.
            for (int i : {1, 2, 4})
                EXPECT_EQ(picks[i], picks[0]) << p.Key;
            EXPECT_NE(picks[3], picks[0]) << p.Key;
        }
    }
}

// Result of one draw. Count takes in changed pixels inside the box only, TouchesEdge concerns the
// outermost rows and columns of the box, and Outside is set by a single changed pixel beyond it.
struct TInk {
    int Count = 0;
    bool TouchesEdge = false;
    bool Outside = false;
};

// Draws a picture into Box on a canvas of Ground and finds what changed.
TInk DrawAndMeasure(TBitmap32Canvas& Canvas, TUiCustomDrawer& d, const TRect& Box, TUiStatus s, TUiDpi dpi,
                    TColor Ground) {
    const plat::TColor32 ground = plat::Color32(Ground);
    // Clears what the previous draw left, so one canvas can serve several states and grounds in
    // turn. Without it, ink from an earlier state would be counted for the next one.
    Canvas.Buffer().FillRectS(Canvas.Buffer().BoundsRect(), ground);
    d.Draw(Canvas, Box, s, dpi);
    TInk ink;
    for (int y = 0; y < Canvas.Height(); ++y)
        for (int x = 0; x < Canvas.Width(); ++x) {
            // Ink is any pixel that no longer equals the ground. A picture painted in exactly the
            // ground colour therefore measures as empty, which is why one picture is measured on
            // two grounds.
            if (Canvas.PixelS(x, y) == ground) continue;
            // The box is half open, so Right and Bottom already lie outside. For a 36 by 24
            // picture at 1.0 the box is {4, 4, 40, 28}: x = 39 is its last column and x = 40
            // counts as outside.
            if (x < Box.Left || x >= Box.Right || y < Box.Top || y >= Box.Bottom) {
                ink.Outside = true;
                continue;
            }
            ++ink.Count;
            if (x == Box.Left || x == Box.Right - 1 || y == Box.Top || y == Box.Bottom - 1) ink.TouchesEdge = true;
        }
    return ink;
}

int Scaled(int v, double f) {
    // Rounds halves up: 33 at 1.5 is 49.5 and becomes 50, and the one pixel wide logoline becomes
    // 2. Both drawing tests take their box sizes from here.
    return static_cast<int>(std::floor(v * f + 0.5));
}

TEST_F(AppTheme, EveryPictureDrawsInkInsideItsBoxAtOneAndOneAndAHalf) {
    struct Dpi {
        TUiDpi Class;
        double Factor;
    };
    for (const TPicture& p : Pictures()) {
        TUiCustomDrawer* d = Store->GetDrawer(p.Key);
        ASSERT_NE(d, nullptr) << p.Key;
        for (const Dpi dpi : {Dpi{ud100, 1.0}, Dpi{ud150, 1.5}}) {
            const int w = Scaled(p.Width, dpi.Factor), h = Scaled(p.Height, dpi.Factor);
            TBitmap32Canvas canvas;
            // Leaves a border of 4 pixels on each side of the box. Without it, drawing past the
            // box would fall off the canvas and Outside could never be set. A 36 by 24 picture at
            // 1.5 gets a 54 by 36 box on a 62 by 44 canvas.
            canvas.Buffer().SetSize(w + 8, h + 8);
            const TRect box{4, 4, 4 + w, 4 + h};
            for (TUiStatus s : InkStates(p.Kind)) {
                const std::string what = std::string(p.Key) + " " + StateName(s) + " at " + std::to_string(dpi.Factor);
                // Light glyphs are meant for the caption bar, the others for
                // light grounds: ink on either counts.
                const TInk onWhite = DrawAndMeasure(canvas, *d, box, s, dpi.Class, 0xFFFFFF);
                const TInk onTitle = DrawAndMeasure(canvas, *d, box, s, dpi.Class, kTitle);
                EXPECT_GT(std::max(onWhite.Count, onTitle.Count), 0) << what;
                // Both grounds are checked, since ink that spills over may show on only one of
                // them; the same holds for the edge test below.
                EXPECT_FALSE(onWhite.Outside || onTitle.Outside) << what;
                if (!p.FillsBox) {
                    EXPECT_FALSE(onWhite.TouchesEdge || onTitle.TouchesEdge) << what;
                }
            }
        }
    }
}

// All pictures in all their states, on white and on the caption bar's
// colour, at 1.0 and 1.5: one row per picture.
TEST_F(AppTheme, ContactSheet) {
    // Widths in pixels: the label column, the margin around each cell, and the space after each
    // ground's block.
    constexpr int kLabel = 110, kGap = 6, kBlockGap = 18;
    struct Dpi {
        TUiDpi Class;
        double Factor;
    };
    const Dpi dpis[] = {{ud100, 1.0}, {ud150, 1.5}};
    const TColor grounds[] = {0xFFFFFF, kTitle};
    // First pass: measures the sheet before anything is drawn. It repeats the arithmetic of the
    // drawing pass, so a change to the layout must be made in both or rows will run off the sheet.
    int width = 0, height = kGap;
    for (const TPicture& p : Pictures()) {
        int x = kLabel;
        const int states = static_cast<int>(InkStates(p.Kind).size());
        // One turn for each entry of grounds. A single 24 by 24 picture takes 36 + 48 = 84 pixels
        // per ground, so its row ends at 110 + 2 * (84 + 18) = 314.
        for (int g = 0; g < 2; ++g) {
            for (const Dpi& dpi : dpis)
                x += states * (Scaled(p.Width, dpi.Factor) + 2 * kGap);
            x += kBlockGap;
        }
        width = std::max(width, x);
        // Two gaps are the margins above and below the picture and the third separates the rows;
        // the drawing pass adds the same amount as rowHeight + kGap.
        height += Scaled(p.Height, 1.5) + 3 * kGap;
    }
    TBitmap32Canvas sheet;
    sheet.Buffer().SetSize(width, height);
    sheet.Buffer().FillRectS(sheet.Buffer().BoundsRect(), plat::Color32(0xE0E0E0));
    TUiFont font;
    font.Color = 0x202020;
    int y = kGap;
    for (const TPicture& p : Pictures()) {
        TUiCustomDrawer* d = Store->GetDrawer(p.Key);
        ASSERT_NE(d, nullptr) << p.Key;
        // Uses the height at 1.5 for the whole row, so the smaller 1.0 pictures sit at the top of
        // it with free space beneath.
        const int rowHeight = Scaled(p.Height, 1.5) + 2 * kGap;
        sheet.DrawText(&font, TRect{4, y, kLabel - 4, y + std::max(rowHeight, 16)}, p.Key, plat::DT_LEFT);
        int x = kLabel;
        std::map<std::pair<int, double>, int> inks; // by state and factor, over both grounds
        for (TColor ground : grounds) {
            int blockWidth = 0;
            for (const Dpi& dpi : dpis)
                blockWidth += static_cast<int>(InkStates(p.Kind).size()) * (Scaled(p.Width, dpi.Factor) + 2 * kGap);
            // The whole block is painted before any of its pictures, because the count below
            // compares each cell with this colour. Painting it later would wipe out the drawings.
            sheet.Buffer().FillRectS(TRect{x, y, x + blockWidth, y + rowHeight}, plat::Color32(ground));
            for (const Dpi& dpi : dpis)
                for (TUiStatus s : InkStates(p.Kind)) {
                    const int w = Scaled(p.Width, dpi.Factor), h = Scaled(p.Height, dpi.Factor);
                    const TRect cell{x + kGap, y + kGap, x + kGap + w, y + kGap + h};
                    d->Draw(sheet, cell, s, dpi.Class);
                    // A new map entry starts at 0, and the second ground adds to the same entry.
                    // The double in the key is reliable here because both grounds take it from the
                    // same dpis constants, with no arithmetic in between.
                    int& ink = inks[{static_cast<int>(s), dpi.Factor}];
                    // Looks at the cell alone, so ink that strays into the margin is not counted
                    // here; the previous test covers that.
                    for (int py = cell.Top; py < cell.Bottom; ++py)
                        for (int px = cell.Left; px < cell.Right; ++px)
                            ink += sheet.Buffer().Pixel(px, py) != plat::Color32(ground);
                    x += w + 2 * kGap;
                }
            x += kBlockGap;
        }
        // A picture meant for the caption bar may vanish on white, never on both.
        for (const auto& [at, ink] : inks)
            EXPECT_GT(ink, 0) << p.Key << " state " << at.first << " at " << at.second << " shows nothing";
        y += rowHeight + kGap;
    }
    // Reached even when some of the ink checks failed, since EXPECT lets the test go on, so the
    // sheet can show what is missing. A picture without a drawer ends the test earlier and no
    // sheet is written.
    plat::SavePngToFile(sheet.Buffer(), PALLO_THEME_SHEET);
}

} // namespace
