// The skins the program ships (data/skins, packed by kkn_pack at build time),
// and a contact sheet of everything Kiv draws from SVG for a look by eye.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "platform/graphics/image_file.h"
#include "ui/KivUI/skin_file.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"

namespace {

using namespace kiv;

// Loads the packed skin files through the skin manager, renders their SVG items at several scale
// factors and checks sizes, item order and that something visible was drawn. Each test builds its
// own managers, and a new factor is set before the bitmaps are fetched, since their size follows
// it. The last test lays the same bitmaps, with the built-in strips, on one sheet, saves it as a
// PNG and reads it back.
const std::string kSkins = PALLO_SKINS_DIR;

// Counts pixels that are not fully transparent, whatever their color, so an SVG that rendered to
// nothing gives 0.
int Ink(const plat::TBitmap32& B) {
    int n = 0;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x)
            if (plat::AlphaComponent(B.Pixel(x, y)) > 0) ++n;
    return n;
}

TEST(KivShippedSkins, LoadAndRenderEveryItemAtEachFactor) {
    for (const char* name : {"main", "feedback"}) {
        TKivSkinManager m;
        m.LoadSkinFile(kSkins + "/" + name + ".kkn");
        EXPECT_TRUE(m.IsSkinVaild()) << name;
        EXPECT_EQ(m.DPISet(), (TKivUIDPIs{Fd100, Fd125, Fd150, Fd175, Fd200})) << name;
        for (double f : {1.0, 1.5, 2.0}) {
            m.SetDfactor(f);
            for (int i = 0; i < m.Count(); ++i) {
                TKivSkinItem& item = m.Skins(i);
                EXPECT_FALSE(item.MultiDPI());
                // Items without an SVG, such as the first five of main, have no rendering to
                // measure.
                if (!item.IsSvg()) continue;
                const plat::TBitmap32& b = item.Bmp();
                // States and images lie side by side in one row, so they multiply the width and
                // leave the height alone.
                EXPECT_EQ(b.Width(), item.DPIWidth() * item.StateCount() * item.ImgCount()) << item.Name();
                EXPECT_EQ(b.Height(), item.DPIHeight()) << item.Name();
                // Adding 0.5 before the cast rounds halves up: 33 at 1.5 is 49.5 and becomes 50.
                EXPECT_EQ(item.DPIWidth(), static_cast<int>(item.DefWidth() * f + 0.5)) << item.Name();
                EXPECT_GT(Ink(b), b.Width() * b.Height() / 10) << name << " " << item.Name() << " at " << f;
            }
        }
    }
}

TEST(KivShippedSkins, TheItemsTheFormsUse) {
    TKivSkinManager main;
    main.LoadSkinFile(kSkins + "/main.kkn");
    // Items are reached by index below, so the count and order in the packed file matter; a
    // missing item must stop the test here.
    ASSERT_EQ(main.Count(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(main.Skins(i).Name(), "SkinItem-" + std::to_string(i + 1));
        EXPECT_FALSE(main.Skins(i).IsSvg());
    }
    EXPECT_EQ(main.Skins(5).SvgData().SvgCount(), 1) << "the product logo";

    TKivSkinManager feedback;
    feedback.LoadSkinFile(kSkins + "/feedback.kkn");
    TKivSkinItem* logo = feedback.GetSkinByName("logo");
    TKivSkinItem* close = feedback.GetSkinByName("close");
    ASSERT_TRUE(logo && close);
    EXPECT_EQ(logo->DefWidth(), 16u);
    EXPECT_FALSE(logo->IsSvg()) << "the application loads the logo into it";
    EXPECT_EQ(close->DefWidth(), 32u);
    EXPECT_EQ(close->StateCount(), 3);
    // The application hands item 5's document to the feedback form's logo.
    logo->LoadSvgTxt(main.Skins(5).SvgData().Svgs(0));
    // The loaded document is drawn at the item's own width of 16, not at the size it had in main.
    EXPECT_EQ(logo->Bmp().Width(), 16);
    EXPECT_GT(Ink(logo->Bmp()), 100);
}

// Strips at 1.0 and 1.5, then the shipped items at 1.0 and 2.0, on a light
// and a dark ground side by side. Written beside the test binary.
TEST(KivShippedSkins, ContactSheet) {
    const int half = 420, rowGap = 6;
    plat::TBitmap32 sheet(2 * half, 1300);
    sheet.Clear(0xFFF4F4F4);
    sheet.FillRectS(TRect{half, 0, 2 * half, 1300}, 0xFF2B2B2E);
    int y = 8;
    // Draws one bitmap at the same height on both grounds, then moves y below it: a strip 20 high
    // placed at 8 puts the next at 34.
    auto place = [&](plat::TBitmap32& B) {
        for (int g = 0; g < 2; ++g) {
            // Blending lets the ground show through transparent pixels, which is what the two
            // halves compare.
            B.SetDrawMode(plat::dmBlend);
            B.SetCombineMode(plat::cmMerge);
            sheet.Draw(g * half + 8, y, B);
        }
        y += B.Height() + rowGap;
    };
    TKivSvgResManager res;
    for (double f : {1.0, 1.5}) {
        res.SetDfactor(f);
        for (int i = 0; i < TKivSvgResManager::srCount; ++i)
            place(res.Strip(static_cast<TKivSvgResManager::TStrip>(i)));
        y += 8;
    }
    for (const char* name : {"main", "feedback"}) {
        TKivSkinManager m;
        m.LoadSkinFile(kSkins + "/" + name + ".kkn");
        for (double f : {1.0, 2.0}) {
            m.SetDfactor(f);
            for (int i = 0; i < m.Count(); ++i)
                if (m.Skins(i).IsSvg()) place(m.Skins(i).Bmp());
        }
    }
    // The sheet's height is fixed, so more or taller items could run off the bottom. Stopping here
    // keeps a cut-off sheet from being saved.
    ASSERT_LT(y, sheet.Height());
    const std::string out = std::string(PALLO_KIV_SHEET_DIR) + "/kiv_contact_sheet.png";
    plat::SavePngToFile(sheet, out);
    std::cout << "contact sheet: " << out << "\n";
    plat::TBitmap32 back;
    plat::LoadPictureFromFile(back, out);
    EXPECT_EQ(back.Width(), sheet.Width());
}

} // namespace
