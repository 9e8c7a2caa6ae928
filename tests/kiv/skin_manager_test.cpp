/*
 * Tests skins in memory: which stored DPI level a manager picks for a display factor, which block
 * of an item's picture belongs to that level, and how margins, resampler and alpha behave. The
 * manager hands out its items by reference, and SetDfactor on it changes what they answer.
 * Pictures come from packed bitmap data or SVG documents and are decoded or rendered when Bmp()
 * asks for them. Small helpers build the good and damaged inputs.
 */
#include "ui/KivUI/skin_manager.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>

namespace {

using namespace kiv;

std::string Solid(const char* Fill) {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='100%' height='100%' fill='" +
           std::string(Fill) + "'/></svg>";
}

// size goes in as the capacity of the buffer and comes back as the bytes used, so the buffer is
// cut to it afterwards.
std::string Deflate(const std::string& Data) {
    uLongf size = compressBound(static_cast<uLong>(Data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(Data.data()),
              static_cast<uLong>(Data.size()), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

std::string Le32(uint32_t n) {
    return {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char((n >> 24) & 0xFF)};
}

std::string BmpBytes(int W, int H) {
    plat::TBitmap32 b(W, H);
    b.Clear(0x80112233);
    std::ostringstream out;
    b.SaveToStream(out);
    return out.str();
}

// The smallest level that reaches the factor is used, or the largest if none does: with 100, 150
// and 200, a factor of 1.25 takes Fd150 and 3.0 takes Fd200. An empty set counts as Fd100.
TEST(KivSkinManager, UseDpiTable) {
    struct Case {
        TKivUIDPIs Set;
        double Factor;
        TKivUIDPI Use;
    };
    const Case cases[] = {
        {{Fd100, Fd150, Fd200}, 1.25, Fd150},
        {{Fd100, Fd150, Fd200}, 1.75, Fd200},
        {{Fd100, Fd150, Fd200}, 3.0, Fd200},
        {{Fd100, Fd150, Fd200}, 1.0, Fd100},
        {{Fd100, Fd150, Fd200}, 1.5, Fd150},
        {{Fd100}, 2.0, Fd100},
        {{Fd100}, 4.0, Fd100},
        {{Fd100, Fd400}, 4.0, Fd400},
        {{Fd100, Fd400}, 0.8, Fd100},
        {{Fd200}, 1.0, Fd200},
        {{Fd200}, 3.0, Fd200},
        {{Fd150}, 1.5, Fd150},
        {{}, 2.0, Fd100},
    };
    for (const Case& c : cases) {
        TKivSkinManager m;
        m.SetDPISet(c.Set);
        m.SetDfactor(c.Factor);
        EXPECT_EQ(m.GetUseDPI(), c.Use) << c.Factor;
    }
    TKivSkinManager m;
    m.SetDPISet({Fd100, Fd400});
    EXPECT_EQ(m.DPICount(), 2);
    EXPECT_EQ(GetDPIByFactor(2.4), Fd200);
    EXPECT_EQ(GetDPIByFactor(0.5), Fd100);
    m.SetDPISet({Fd100, Fd150, Fd200});
    // Lists the factors of the levels stored in front of the given one; for Fd125, which is not in
    // the set, that is the whole set. GetFrontTotalDPI is their sum, 1.0 + 1.5 = 2.5.
    EXPECT_EQ(m.GetArrDPI(Fd200), (TArrDouble{1.0, 1.5}));
    EXPECT_EQ(m.GetArrDPI(Fd125), (TArrDouble{1.0, 1.5, 2.0}));
    EXPECT_DOUBLE_EQ(m.GetFrontTotalDPI(Fd200), 2.5);
}

// The levels lie side by side. Three states of 46, 69 and 92 pixels make blocks of 138, 207 and
// 276, together the bitmap's 621. So the 150 % block runs from 138 to 345 and the 200 % block from
// there to 621.
TEST(KivSkinManager, MultiDpiLayoutAndDrawRect) {
    TKivSkinManager m;
    m.SetDPISet({Fd100, Fd150, Fd200});
    TKivSkinItem& item = m.AddSkinItem();
    item.SetMultiDPI(true);
    item.SetDefWidth(46);
    item.SetDefHeight(30);
    item.SetStateCount(3);
    item.SetBmp(plat::TBitmap32(621, 60));
    m.SetDfactor(1.5);
    EXPECT_EQ(item.GetDPIRect(), (TRect{138, 0, 345, 45}));
    EXPECT_EQ(item.DPIWidth(), 69);
    EXPECT_EQ(item.DPIHeight(), 45);
    m.SetDfactor(2.0);
    EXPECT_EQ(item.GetDPIRect(), (TRect{345, 0, 621, 60}));
    item.Split().SetRect(2, 3, 4, 5);
    EXPECT_EQ(item.DPISplit(), (TRect{4, 6, 8, 10}));

    // One query only.
    item.SetDrawRect({10, 0, 20, 10});
    EXPECT_EQ(item.GetDPIRect(), (TRect{10, 0, 20, 10}));
    EXPECT_EQ(item.GetDPIRect(), (TRect{345, 0, 621, 60}));
}

// With nothing in front the block starts at 0. Sizes and margins follow the stored level and not
// the factor: the frame is 46 x 2 = 92 wide even at 1.0.
TEST(KivSkinManager, AOneLevelSetDrawsItsOnlyBlock) {
    TKivSkinManager m;
    m.SetDPISet({Fd200});
    TKivSkinItem& item = m.AddSkinItem();
    item.SetMultiDPI(true);
    item.SetDefWidth(46);
    item.SetDefHeight(30);
    item.SetStateCount(3);
    item.SetBmp(plat::TBitmap32(276, 60));
    item.Split().SetRect(2, 3, 4, 5);
    for (double f : {1.0, 1.5, 2.0}) {
        m.SetDfactor(f);
        EXPECT_EQ(item.GetDPIRect(), (TRect{0, 0, 276, 60})) << f;
        EXPECT_EQ(item.DPIWidth(), 92) << f;
        EXPECT_EQ(item.DPISplit(), (TRect{4, 6, 8, 10})) << f;
    }
}

// Margins scale with an SVG item's rendered picture and stay unscaled for a plain bitmap. Halves
// round to the even number: 3 x 1.5 = 4.5 becomes 4, and 1 x 1.5 becomes 2.
TEST(KivSkinItem, MarginsFollowThePictureTheyCut) {
    TKivSkinManager m;
    m.SetDfactor(1.5);
    TKivSkinItem& svg = m.AddSkinItem();
    svg.SetDefWidth(20);
    svg.SetDefHeight(20);
    svg.SvgData().AddSvg(Solid("red"));
    TKivSkinItem& plain = m.AddSkinItem();
    plain.SetBmp(plat::TBitmap32(20, 20));
    struct Case {
        TKivSkinItem* Item;
        double Factor;
        TRect Split, Shadow;
    } cases[] = {
        {&svg, 1.5, {3, 4, 15, 18}, {2, 2, 2, 3}}, // rendered at 30 x 30 (4.5 rounds to even)
        {&svg, 1.0, {2, 3, 10, 12}, {1, 1, 1, 2}},
        {&plain, 1.5, {2, 3, 10, 12}, {1, 1, 1, 2}}, // a plain bitmap is drawn as stored
    };
    for (const Case& c : cases) {
        m.SetDfactor(c.Factor);
        c.Item->Split().SetRect(2, 3, 10, 12);
        c.Item->Shadow().SetRect(1, 1, 1, 2);
        EXPECT_EQ(c.Item->DPISplit(), c.Split) << c.Item->Name() << " " << c.Factor;
        EXPECT_EQ(c.Item->DPIShadow(), c.Shadow) << c.Item->Name() << " " << c.Factor;
    }
    m.SetDfactor(1.5);
    EXPECT_EQ(svg.Bmp().Width(), 30);
}

// Only the plain bitmap changes resampler with the factor, nearest at 1.0 and draft at 1.5. The
// multi-DPI and SVG items keep nearest at 1.5.
TEST(KivSkinManager, ResamplerByItemKindAndFactor) {
    TKivSkinManager m;
    TKivSkinItem& plain = m.AddSkinItem();
    plain.SetBmp(plat::TBitmap32(4, 4));
    TKivSkinItem& multi = m.AddSkinItem();
    multi.SetMultiDPI(true);
    multi.SetBmp(plat::TBitmap32(4, 4));
    TKivSkinItem& svg = m.AddSkinItem();
    svg.SetDefWidth(4);
    svg.SetDefHeight(4);
    svg.SvgData().AddSvg(Solid("red"));
    struct Case {
        TKivSkinItem* Item;
        double Factor;
        const char* Name;
    };
    const Case cases[] = {{&plain, 1.0, "TNearestResampler"}, {&plain, 1.5, "TDraftResampler"},
                          {&multi, 1.5, "TNearestResampler"}, {&svg, 1.5, "TNearestResampler"}};
    for (const Case& c : cases) {
        m.SetDfactor(c.Factor);
        EXPECT_EQ(c.Item->Bmp().ResamplerClassName(), c.Name) << c.Item->Name() << " " << c.Factor;
    }
}

// With \r\n between documents, the \r stays with the one before and the \n opens the next; the \n
// after the last starts no document. Text without any document is still kept and comes back with a
// line end.
TEST(KivSkinSvgData, SplitSvgSource) {
    TSkinSvgData d;
    d.SetSvgSource("<svg>a</svg>\r\n<svg>b</svg>\r\n<svg>c</svg>\r\n");
    EXPECT_EQ(d.SvgCount(), 3);
    // Each document keeps the character after its closing tag.
    EXPECT_EQ(d.Svgs(0), "<svg>a</svg>\r");
    EXPECT_EQ(d.Svgs(1), "\n<svg>b</svg>\r");
    EXPECT_EQ(d.Svgs(2), "\n<svg>c</svg>\r");
    d.SetSvgSource("no documents here");
    EXPECT_EQ(d.SvgCount(), 0);
    EXPECT_EQ(d.Svg(), "no documents here\r\n");
    d.SetSvgSource("");
    EXPECT_EQ(d.SvgCount(), 0);
}

// SetSvgSource swaps the documents but keeps the ID, so an equal ID does not prove equal
// documents.
TEST(KivSkinSvgData, AddSvgChangesIdSetSourceDoesNot) {
    TSkinSvgData d;
    d.AddSvg(Solid("red"));
    const std::string first = d.ID();
    EXPECT_EQ(first.size(), 32u);
    d.AddSvg(Solid("blue"));
    EXPECT_NE(d.ID(), first);
    EXPECT_EQ(d.SvgCount(), 2);
    const std::string second = d.ID();
    d.SetSvgSource(Solid("lime"));
    EXPECT_EQ(d.ID(), second);
    EXPECT_EQ(d.SvgCount(), 1);
    TSkinSvgData copy;
    copy.Assign(d);
    EXPECT_EQ(copy.ID(), second);
    EXPECT_EQ(copy.SvgCount(), 1);
}

TEST(KivSkinItem, BmpPackRoundTrip) {
    TKivSkinManager m;
    TKivSkinItem& item = m.AddSkinItem();
    plat::TBitmap32 b(3, 2);
    b.Clear(0x80102030);
    b.Pixel(2, 1) = 0xFFFFFFFF;
    item.SetBmp(b);
    EXPECT_EQ(item.BmpStatus(), fbsValid);
    std::string bmp;
    ASSERT_TRUE(DecompressPacked(item.BmpData().Data(), bmp));
    // A file header of 14 bytes and an image header of 40 come before 3 x 2 pixels of 4 bytes, 78
    // in all. GR32 sits in the reserved bytes at 6, and byte 10 holds the offset of the pixels.
    ASSERT_EQ(bmp.size(), 54u + 3 * 2 * 4);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp.substr(6, 4), "GR32");
    EXPECT_EQ(static_cast<uint8_t>(bmp[10]), 54);

    TKivSkinItem& other = m.AddSkinItem();
    other.SetBmpData(item.BmpData().Data());
    const plat::TBitmap32& got = other.Bmp();
    ASSERT_EQ(got.Width(), 3);
    EXPECT_EQ(got.Pixel(0, 0), 0x80102030u);
    EXPECT_EQ(got.Pixel(2, 1), 0xFFFFFFFFu);
}

// Damaged data yields an empty bitmap and no exception. The status still becomes fbsValid, so it
// does not tell whether decoding succeeded; SetBmpData makes the item decode afresh.
TEST(KivSkinItem, CorruptBmpDataHandsOutAnEmptyBitmap) {
    const std::string good = BmpBytes(4, 4);
    const std::string packed = Le32(uint32_t(good.size())) + Deflate(good);
    std::string badHeader = good;
    // Byte 22 is the low byte of the height. 100 rows of 4 pixels need 1600 bytes, and the file
    // carries 64.
    badHeader[22] = 100; // claims 100 rows
    const struct {
        const char* What;
        std::string Data;
    } cases[] = {
        {"truncated zlib", packed.substr(0, packed.size() - 10)},
        {"length too large", Le32(0xFFFFFFF0u) + Deflate(good)},
        {"length beyond the data", Le32(uint32_t(good.size()) + 100) + Deflate(good)},
        {"length short of the data", Le32(uint32_t(good.size()) - 8) + Deflate(good)},
        {"not a BMP", Le32(200) + Deflate(std::string(200, 'x'))},
        {"zero length", Le32(0) + Deflate("")},
        {"short data", "\x01\x02"},
        {"header disagrees", Le32(uint32_t(badHeader.size())) + Deflate(badHeader)},
    };
    for (const auto& c : cases) {
        TKivSkinManager m;
        TKivSkinItem& item = m.AddSkinItem();
        item.SetBmpData(c.Data);
        EXPECT_NO_THROW(EXPECT_TRUE(item.Bmp().Empty()) << c.What);
        EXPECT_EQ(item.BmpStatus(), fbsValid) << c.What;
        EXPECT_EQ(item.GetDPIRect(), (TRect{0, 0, 0, 0})) << c.What;
        // New data is decoded again.
        item.SetBmpData(packed);
        EXPECT_EQ(item.Bmp().Width(), 4) << c.What;
    }
}

// Each frame is rounded before multiplying: 15 x 1.5 = 22.5 gives 22, and three of them 66.
// Rounding the total of 67.5 would give 68, which three frames cannot share evenly. The bitmap is
// kept until the factor changes, hence two renders for two factors.
TEST(KivSkinItem, SvgItemRendersOncePerFactorAtWholeFrames) {
    TKivSkinManager m;
    TKivSkinItem& item = m.AddSkinItem();
    item.SetDefWidth(15);
    item.SetDefHeight(10);
    item.SetStateCount(3);
    item.SvgData().AddSvg(Solid("red"));
    int renders = 0;
    KivSkinItemRenderHook = [&](TKivSkinItem&) { ++renders; };
    m.SetDfactor(1.5);
    EXPECT_EQ(item.Bmp().Width(), 66); // Round(15 x 1.5) x 3
    EXPECT_EQ(item.Bmp().Height(), 15);
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(item.DPIWidth() * 3, item.Bmp().Width());
    m.SetDfactor(2.0);
    EXPECT_EQ(item.Bmp().Width(), 90);
    item.Bmp();
    EXPECT_EQ(renders, 2);
    // The hook is global and refers to the local renders, so it must be cleared before the test
    // ends.
    KivSkinItemRenderHook = nullptr;
    EXPECT_EQ(item.Bmp().Pixel(45, 10), 0xFFFF0000u);
}

TEST(KivSkinItem, AssignAlphaAndNames) {
    TKivSkinManager m;
    TKivSkinItem& a = m.AddSkinItem();
    EXPECT_EQ(a.Name(), "SkinItem-1");
    a.SetName("Close");
    a.SetStateCount(4);
    a.SetDefWidth(7);
    a.Split().SetRect(1, 2, 3, 4);
    a.SetBmp(plat::TBitmap32(8, 2));
    a.SetAlpha(100);
    TKivSkinItem& b = m.AddSkinItem();
    EXPECT_EQ(b.Name(), "SkinItem-2");
    b.Assign(a);
    EXPECT_EQ(b.Name(), "Close");
    EXPECT_EQ(b.StateCount(), 4);
    EXPECT_EQ(b.DefWidth(), 7u);
    EXPECT_EQ(b.Split().GetRect(), (TRect{1, 2, 3, 4}));
    EXPECT_EQ(b.Alpha(), 100);
    EXPECT_EQ(b.Bmp().Width(), 8);
    EXPECT_FALSE(b.BmpData().Data().empty());
    EXPECT_EQ(b.Bmp().MasterAlpha(), 100);

    // The handler can veto a change, so alpha stays at 100. The item without a manager has nobody
    // to ask and takes 50.
    m.OnSkinAllowChangeAlpha = [](TObject*, TKivSkinItem*, bool& Allow) { Allow = false; };
    a.SetAlpha(50);
    EXPECT_EQ(a.Alpha(), 100);
    TKivSkinItem loose(nullptr, 0);
    loose.SetAlpha(50);
    EXPECT_EQ(loose.Alpha(), 50);

    // Names are matched with their case. Both items are now called Close, and the search gives the
    // first, a at index 0.
    EXPECT_EQ(m.GetSkinByName("close"), nullptr);
    EXPECT_EQ(m.GetSkinByName("Close"), &a);
    EXPECT_EQ(m.GetSkinIndexByName("Close"), 0);
    EXPECT_FALSE(m.ValidSkinIndex(2));
    EXPECT_THROW(m.Skins(2), plat::Exception);
    a.SetName(std::string(300, 'n'));
    EXPECT_EQ(a.Name().size(), 255u);
}

// Texts hold at most 255 bytes, and a UTF-8 character crossing that limit is dropped whole. 254
// letters and a two-byte character make 256, so 254 bytes stay; with 253 letters the same
// character ends at 255 and is kept.
TEST(KivSkinItem, LongTextsAreCutAtACharacterBoundary) {
    struct Case {
        const char* Name;
        std::string Text, Kept;
    } cases[] = {
        {"ASCII", std::string(300, 'n'), std::string(255, 'n')},
        {"two-byte character across byte 255", std::string(254, 'n') + "\xC3\xA9x", std::string(254, 'n')},
        {"three-byte character across byte 255", std::string(253, 'n') + "\xE2\x82\xAC", std::string(253, 'n')},
        {"character ending at byte 255", std::string(253, 'n') + "\xC3\xA9!", std::string(253, 'n') + "\xC3\xA9"},
    };
    TKivSkinManager m;
    TKivSkinItem& item = m.AddSkinItem();
    for (const Case& c : cases) {
        item.SetName(c.Text);
        item.SetComment(c.Text);
        EXPECT_EQ(item.Name(), c.Kept) << c.Name;
        EXPECT_EQ(item.Comment(), c.Kept) << c.Name;
    }
    // What was cut can be saved.
    std::ostringstream out;
    EXPECT_NO_THROW(m.SaveToStream(out));
}

// Empty or incomplete text adds no document and raises nothing. The source read from one item can
// be loaded into another.
TEST(KivSkinItem, LoadSvgTxtAddsADocument) {
    TKivSkinManager m;
    TKivSkinItem& item = m.AddSkinItem();
    item.LoadSvgTxt("");
    item.LoadSvgTxt("<svg");
    EXPECT_FALSE(item.IsSvg());
    item.LoadSvgTxt(Solid("red"));
    EXPECT_TRUE(item.IsSvg());
    EXPECT_EQ(item.SvgData().SvgCount(), 1);
    EXPECT_FALSE(item.SvgSource().empty());
    TKivSkinItem& copy = m.AddSkinItem();
    copy.LoadSvgTxt(item.SvgSource());
    EXPECT_EQ(copy.SvgData().SvgCount(), 1);
    item.SetDefWidth(10);
    item.SetDefHeight(10);
    EXPECT_TRUE(item.DoSvgAttrChange("nothing", "fill", "blue"));
}

// The first manager registers itself and later ones do not replace it. When it goes the default
// becomes null, and b is not promoted though it is still alive. The opening assertion requires
// that no default is left from elsewhere.
TEST(KivSkinManager, FirstManagerIsTheDefaultUntilDestroyed) {
    ASSERT_EQ(TKivSkinManager::Default(), nullptr);
    {
        TKivSkinManager first;
        TKivSkinManager second;
        EXPECT_EQ(TKivSkinManager::Default(), &first);
    }
    EXPECT_EQ(TKivSkinManager::Default(), nullptr);
    auto* a = new TKivSkinManager;
    auto* b = new TKivSkinManager;
    delete a;
    EXPECT_EQ(TKivSkinManager::Default(), nullptr);
    delete b;
}

} // namespace
