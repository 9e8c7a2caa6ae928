/*
 * Checks the binary form of the colour, font and drawable sets, their keyed lookups and the store
 * that searches them. Write and Read carry a set through a string, so a round trip can be compared
 * byte for byte. Other payloads are put together field by field with TUiWriter to contain one
 * wrong count, length, class name or bitmap. ExpectCleanFailure runs these through a set that
 * already holds an item and requires an exception, no large allocation and an unchanged set.
 */
#include "ui/pui/resource.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/graphics/image_file.h"
#include "tests/pui/allocation_tracker.h"
#include "ui/pui/bitmap32canvas.h"

namespace {

using namespace pui;

// 4 MiB, the bound on the largest single allocation during a rejected read. A reader that reserved
// memory from a declared size before comparing it with the data at hand would go past it.
constexpr size_t kSmallAllocation = 4u << 20;

using test_support::Tracked;

std::string Bytes(const TUiWriter& W) {
    return W.Data();
}

// Works for the three set types alike, as each has WriteItems.
template <typename Set> std::string Write(const Set& S) {
    TUiWriter w;
    S.WriteItems(w);
    return w.Data();
}

template <typename Set> void Read(Set& S, const std::string& Payload) {
    // The reader works on Payload's own bytes, which must therefore outlive the call.
    TUiReader r(Payload.data(), Payload.size());
    S.ReadItems(r);
}

const char* const kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="8" height="8" fill="#f00"/></svg>)";

// A drawable set with every storable class: a status drawer of rectangles,
// a circle, an SVG, a compressed bitmap, a line, a text and a bare drawer.
void FillDrawables(TUiDrawables& set) {
    auto status = std::make_unique<TUiStatusDrawer>();
    auto* normal = status->NewDrawer<TUiRectangleDrawer>({usNormal}, {udAll});
    normal->LineColor() = {0xCDCDCC, 255};
    normal->FillColor() = {0xFFFFFF, 255};
    normal->RoundValue = 4;
    normal->FillIndex = "back";
    // One drawer serves two states at two scales, so it is looked up later under one of the four
    // combinations.
    auto* over = status->NewDrawer<TUiRectangleDrawer>({usOver, usDown}, {ud100, ud150});
    over->LineBottom = false;
    // No colour but an alpha of 40: the alpha must survive even where the colour is clNone.
    over->LineColor() = {plat::clNone, 40};
    status->DefWidth = 80;
    status->DefHeight = 24;
    set.Add("Button", std::move(status));

    auto circle = std::make_unique<TUiCircleDrawer>();
    circle->FillColor() = {0x123456, 200};
    circle->LineIndex = "line";
    set.Add("dot", std::move(circle));

    auto svg = std::make_unique<TUiSvgDrawer>();
    svg->Svg().LoadFromXml(kSvg);
    svg->DefWidth = svg->DefHeight = 16;
    set.Add("icon", std::move(svg));

    auto bmp = std::make_unique<TUiBitmap32Drawer>();
    bmp->Bitmap().SetSize(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            bmp->Bitmap().Pixel(x, y) = static_cast<plat::TColor32>(0x10203040u * (x + 1) + y);
    bmp->Split = {1, 1, 4, 2};
    set.Add("logo", std::move(bmp));

    auto line = std::make_unique<TUiLineDrawer>();
    line->Vertical = true;
    line->Lineindex = "line";
    set.Add("sep", std::move(line));

    auto text = std::make_unique<TUiStringDrawer>();
    // The text is left out of the payload while the default size is kept; the round trip checks
    // both.
    text->SetText("not stored");
    text->DefWidth = 33;
    set.Add("caption", std::move(text));

    set.Add("bare", std::make_unique<TUiCustomDrawer>());
}

void FillFonts(TUiFonts& set) {
    auto g = std::make_unique<TUiFontGroup>();
    // The states become a bit mask, and the two here give 4 + 2 = 6.
    TUiFont* f = g->AddNew({usNormal, usOver}); // key 6
    f->Style = plat::TFontStyles::FromBits(5);  // bold, underline
    f->Color = 0x383838;
    f->Name = "DejaVu Sans";
    f->Charset = 204;
    // A second entry in the same group, so that the group's count and order are stored too.
    g->AddNew({usAll})->AddValue = 2;
    set.Add("label", std::move(g));
}

// Writes, reads into fresh sets and writes again. Equal bytes show that nothing stored was lost or
// reordered, and the checks after that look at single values, which a fault shared by writer and
// reader could hide.
TEST(TUiTypeComp, PayloadsRoundTripByteForByte) {
    TUiColors colors;
    colors.Add("Back", std::make_unique<TUiColor>(TUiColor{0xFAF9F7, 255}));
    colors.Add("line", std::make_unique<TUiColor>(TUiColor{plat::clNone, 7}));
    TUiFonts fonts;
    FillFonts(fonts);
    TUiDrawables drawables;
    FillDrawables(drawables);

    const std::string c1 = Write(colors), f1 = Write(fonts), d1 = Write(drawables);
    TUiColors colors2;
    TUiFonts fonts2;
    TUiDrawables drawables2;
    Read(colors2, c1);
    Read(fonts2, f1);
    Read(drawables2, d1);
    EXPECT_EQ(Write(colors2), c1);
    EXPECT_EQ(Write(fonts2), f1);
    EXPECT_EQ(Write(drawables2), d1);

    // Keys come back lower-cased and in ascending order.
    ASSERT_EQ(colors2.Count(), 2);
    EXPECT_EQ(colors2.List().begin()->first, "back");
    EXPECT_EQ(colors2.Get(1), colors2.Items("LINE"));
    // An index past the end answers null and does not throw.
    EXPECT_EQ(colors2.Get(2), nullptr);
    EXPECT_EQ(colors2.Items("line")->Alpha, 7);

    // Key 6 with style 5: bold and underlined for usNormal and usOver.
    TUiFont* label = fonts2.Items("label")->GetFont(usOver);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Style, (plat::TFontStyles{plat::fsBold, plat::fsUnderline}));
    // Both states lead to the same font object, not to two copies.
    EXPECT_EQ(label, fonts2.Items("label")->GetFont(usNormal));
    EXPECT_EQ(label->Charset, 204);

    auto* bmp = dynamic_cast<TUiBitmap32Drawer*>(drawables2.Items("logo"));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->Split, (TRect{1, 1, 4, 2}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(bmp->Bitmap().Pixel(x, y), static_cast<plat::TColor32>(0x10203040u * (x + 1) + y));
    // The bitmap's BMP is wrapped in a zlib stream at the default level.
    const size_t at = d1.find("TUiBitmap32Drawer") + 17 + 8 + 4;
    EXPECT_EQ(static_cast<uint8_t>(d1[at]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(d1[at + 1]), 0x9C);

    auto* text = dynamic_cast<TUiStringDrawer*>(drawables2.Items("caption"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text(), "");
    EXPECT_EQ(text->DefWidth, 33);
    auto* svg = dynamic_cast<TUiSvgDrawer*>(drawables2.Items("icon"));
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->Svg().SvgSrc(), kSvg);
    auto* status = dynamic_cast<TUiStatusDrawer*>(drawables2.Items("button"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->Items().size(), 2u);
    // The first drawer was added for udAll, so asking for ud100 finds it; usDown at ud150 finds
    // the second.
    EXPECT_EQ(dynamic_cast<TUiRectangleDrawer*>(status->GetDrawer(usNormal, ud100))->FillIndex, "back");
    EXPECT_EQ(dynamic_cast<TUiRectangleDrawer*>(status->GetDrawer(usDown, ud150))->LineColor().Alpha, 40);
}

// The payload is one item "b" with default size 3 by 4. A packed length of 0 means that no bitmap
// bytes follow, so the next four numbers are read as the split. Writing the set again must give
// the same bytes.
TEST(TUiTypeComp, EmptyBitmapReadsAsEmptyThenTheSplit) {
    TUiWriter w;
    w.WriteInt32(1);
    w.WriteStr("b");
    w.WriteStr("TUiBitmap32Drawer");
    w.WriteInt32(3);
    w.WriteInt32(4);
    w.WriteInt32(0); // no bitmap
    for (int v : {1, 2, 3, 4})
        w.WriteInt32(v);
    TUiDrawables set;
    Read(set, Bytes(w));
    auto* d = dynamic_cast<TUiBitmap32Drawer*>(set.Items("b"));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->Bitmap().Empty());
    EXPECT_EQ(d->Split, (TRect{1, 2, 3, 4}));
    EXPECT_EQ(Write(set), Bytes(w));
}

TEST(TUiTypeComp, KeysAndSetOperations) {
    EXPECT_EQ(UiResourceKey("BtnStop"), "btnstop");
    // The two bytes of the accented capital pass through unchanged, and the Z after them becomes
    // z.
    EXPECT_EQ(UiResourceKey("\xC3\x84Z"), "\xC3\x84z"); // only A-Z change
    // The limit is 255 bytes. Here byte 255 would be the first half of a two-byte character, so
    // the key stops at 254; with single-byte letters the full 255 are used.
    const std::string longKey = std::string(254, 'A') + "\xC3\xA9" + "tail";
    EXPECT_EQ(UiResourceKey(longKey), std::string(254, 'a')); // no half character
    EXPECT_EQ(UiResourceKey(std::string(300, 'x')).size(), 255u);

    TUiColors set;
    set.Add("Back", std::make_unique<TUiColor>());
    try {
        set.Add("BACK", std::make_unique<TUiColor>());
        FAIL();
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), SUiDuplicateItem);
    }
    // SetItems replaces an existing item and refuses a key the set lacks; Add is the reverse and
    // refuses a key already there.
    EXPECT_THROW(set.SetItems("missing", std::make_unique<TUiColor>()), plat::Exception);
    set.SetItems("back", std::make_unique<TUiColor>(TUiColor{plat::clRed, 9}));
    EXPECT_EQ(set.Items("Back")->Alpha, 9);
    // Remove hands the item to the caller, so it lives on in taken while the set is empty.
    auto taken = set.Remove("back");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(set.Count(), 0);

    // A payload that repeats a key after lower-casing fails whole.
    TUiWriter w;
    w.WriteInt32(2);
    for (const char* k : {"Line", "line"}) {
        w.WriteStr(k);
        w.WriteUInt32(0);
        w.WriteUInt8(255);
    }
    EXPECT_THROW(Read(set, Bytes(w)), plat::Exception);
    EXPECT_EQ(set.Count(), 0);
}

TEST(TUiResources, LookupsAndTheDefaultStore) {
    // Owns the sets made with new below. It is declared before the stores, so the sets outlive the
    // stores that refer to them.
    plat::TComponent owner;
    auto* a = new TUiDrawables(&owner);
    auto* b = new TUiDrawables(&owner);
    a->Add("button", std::make_unique<TUiCircleDrawer>());
    b->Add("button", std::make_unique<TUiCircleDrawer>());
    b->Add("only", std::make_unique<TUiCircleDrawer>());
    auto* fonts = new TUiFonts(&owner);
    FillFonts(*fonts);

    EXPECT_EQ(UiDefaultResources(), nullptr);
    {
        TUiResources first;
        EXPECT_EQ(UiDefaultResources(), &first);
        EXPECT_EQ(first.GetColor("any"), nullptr); // no colour set
        EXPECT_EQ(first.GetDrawer("button"), nullptr);
        // A store created while another is the default does not displace it.
        TUiResources second;
        EXPECT_EQ(UiDefaultResources(), &first);
        second.Graphics().Add(a);
        second.Graphics().Add(b);
        second.Fonts().Add(fonts);
        // Sets are searched in the order they were added: "button" is in both and comes from a,
        // while "only" is found in b.
        EXPECT_EQ(second.GetDrawer("BUTTON"), a->Items("button"));
        EXPECT_EQ(second.GetDrawer("only"), b->Items("only"));
        EXPECT_EQ(second.GetFont("Label", usOver)->Color, 0x383838);
        EXPECT_EQ(second.GetFont("nothing", usOver), nullptr);
        second.Clear();
        EXPECT_EQ(second.GetDrawer("button"), nullptr);
        // Clear makes the store forget its sets without emptying or freeing them.
        EXPECT_EQ(a->Count(), 1);
    }
    // The default store went away with its scope; the next one takes its place.
    EXPECT_EQ(UiDefaultResources(), nullptr);
    TUiResources next;
    EXPECT_EQ(UiDefaultResources(), &next);
}

TEST(TUiTypeComp, UnknownDrawerClassFails) {
    // Class names must match exactly. Keys ignore case, but the last name here differs from a
    // known class by case alone and is still refused.
    for (const char* cls : {"TUiEmptyDrawer", "TUiResourceDrawer", "TUiPolygonDrawer", "tuirectangledrawer"}) {
        TUiWriter w;
        w.WriteInt32(1);
        w.WriteStr("x");
        w.WriteStr(cls);
        w.WriteInt32(0);
        w.WriteInt32(0);
        TUiDrawables set;
        try {
            Read(set, Bytes(w));
            // Reached when the read did not throw; FAIL also ends the test there.
            FAIL() << cls;
        } catch (const plat::Exception& e) {
            EXPECT_STREQ(e.what(), "Error Message") << cls;
        }
    }
}

// The set's item survives every failed read untouched.
template <typename Set> void ExpectCleanFailure(const std::string& Payload, const std::string& What) {
    Set set;
    using Item = std::remove_pointer_t<decltype(set.Get(0))>;
    auto keep = std::make_unique<Item>();
    Item* kept = keep.get();
    set.Add("kept", std::move(keep));
    {
        // Tracking begins right before the read and ends with the block, so filling the set does
        // not count towards the largest allocation.
        Tracked tracked;
        EXPECT_THROW(Read(set, Payload), plat::Exception) << What;
        EXPECT_LT(tracked.Largest(), kSmallAllocation) << What;
    }
    EXPECT_EQ(set.Count(), 1) << What;
    EXPECT_EQ(set.Items("kept"), kept) << What;
}

// The same check with a circle drawer as the kept item, compared through a TUiCustomDrawer
// pointer.
template <> void ExpectCleanFailure<TUiDrawables>(const std::string& Payload, const std::string& What) {
    TUiDrawables set;
    auto keep = std::make_unique<TUiCircleDrawer>();
    TUiCustomDrawer* kept = keep.get();
    set.Add("kept", std::move(keep));
    {
        Tracked tracked;
        EXPECT_THROW(Read(set, Payload), plat::Exception) << What;
        EXPECT_LT(tracked.Largest(), kSmallAllocation) << What;
    }
    EXPECT_EQ(set.Count(), 1) << What;
    EXPECT_EQ(set.Items("kept"), kept) << What;
}

TEST(HostileStreams, EveryCutOfAValidPayloadFailsCleanly) {
    TUiDrawables drawables;
    FillDrawables(drawables);
    const std::string d = Write(drawables);
    // Runs from the empty string to one byte short of the whole; the full length is left out
    // because it is valid. Every cut must be noticed, wherever in a field it falls.
    for (size_t n = 0; n < d.size(); ++n)
        ExpectCleanFailure<TUiDrawables>(d.substr(0, n), "drawables cut at " + std::to_string(n));
    TUiFonts fonts;
    FillFonts(fonts);
    const std::string f = Write(fonts);
    for (size_t n = 0; n < f.size(); ++n)
        ExpectCleanFailure<TUiFonts>(f.substr(0, n), "fonts cut at " + std::to_string(n));
}

std::string Zlib(const std::string& Raw) {
    // compressBound gives the worst-case size for the buffer. compress2 then sets size to what it
    // really used, and the string is cut to that.
    uLongf size = compressBound(static_cast<uLong>(Raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(Raw.data()),
              static_cast<uLong>(Raw.size()), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

// Builds the 54 bytes of a BMP file header and info header: 2 + 12 + 40. Sizes are taken as given
// and not checked against each other, so a caller can declare more or less than it supplies.
std::string BmpHeader(int32_t W, int32_t H, uint32_t FileSize) {
    TUiWriter w;
    w.WriteUInt8('B');
    w.WriteUInt8('M');
    w.WriteUInt32(FileSize);
    w.WriteUInt32(0);
    w.WriteUInt32(54);
    w.WriteUInt32(40);
    w.WriteInt32(W);
    w.WriteInt32(H);
    // Two 16-bit fields written low byte first: 1 plane and 32 bits per pixel.
    w.WriteUInt8(1);
    w.WriteUInt8(0);
    w.WriteUInt8(32);
    w.WriteUInt8(0);
    for (int i = 0; i < 6; ++i)
        w.WriteUInt32(0);
    return w.Data();
}

// Length is passed apart from Packed so that a payload can claim another length than it holds. The
// four zeros at the end are the split.
std::string BitmapPayload(const std::string& Packed, int32_t Length) {
    TUiWriter w;
    w.WriteInt32(1);
    w.WriteStr("b");
    w.WriteStr("TUiBitmap32Drawer");
    w.WriteInt32(0);
    w.WriteInt32(0);
    w.WriteInt32(Length);
    w.WriteBytes(Packed.data(), Packed.size());
    for (int i = 0; i < 4; ++i)
        w.WriteInt32(0);
    return w.Data();
}

// Each level is a status drawer with one entry whose drawer is the next level, and a plain drawer
// closes the chain. The text is flat, so depth costs the writer no recursion.
std::string Nested(int Levels) {
    TUiWriter w;
    w.WriteInt32(1);
    w.WriteStr("deep");
    for (int i = 0; i < Levels; ++i) {
        w.WriteStr("TUiStatusDrawer");
        w.WriteInt32(0);
        w.WriteInt32(0);
        w.WriteInt32(1);  // one entry
        w.WriteUInt32(3); // its key
    }
    w.WriteStr("TUiCustomDrawer");
    w.WriteInt32(0);
    w.WriteInt32(0);
    return w.Data();
}

TEST(HostileStreams, CountsLengthsBitmapsAndNesting) {
    auto count = [](int32_t n) {
        TUiWriter w;
        w.WriteInt32(n);
        w.WriteStr("k");
        w.WriteUInt32(0);
        w.WriteUInt8(0);
        return w.Data();
    };
    // The payload holds one entry, so 2 is the smallest count that runs out of data. The large
    // ones must fail without memory being reserved for them.
    for (int32_t n : {-1, INT32_MIN, 2, 1000000, INT32_MAX})
        ExpectCleanFailure<TUiColors>(count(n), "colour count " + std::to_string(n));

    auto keyLength = [](int32_t n) {
        TUiWriter w;
        w.WriteInt32(1);
        w.WriteInt32(n);
        w.WriteBytes("abcdefgh", 8);
        return w.Data();
    };
    // Eight bytes follow the length, so 9 is one too many.
    for (int32_t n : {-5, 9, 1 << 30, INT32_MAX})
        ExpectCleanFailure<TUiColors>(keyLength(n), "key length " + std::to_string(n));

    TUiWriter fontCount;
    fontCount.WriteInt32(1);
    fontCount.WriteStr("f");
    // Nothing follows this count, so it cannot be met.
    fontCount.WriteInt32(INT32_MAX);
    ExpectCleanFailure<TUiFonts>(fontCount.Data(), "font group count");
    TUiWriter fontName;
    fontName.WriteInt32(1);
    fontName.WriteStr("f");
    fontName.WriteInt32(1);
    fontName.WriteInt32(2);
    fontName.WriteInt32(0);
    fontName.WriteInt32(-3);
    // Bytes follow the length of -3, so that the failure does not come merely from the stream
    // ending there.
    fontName.WriteBytes("0123456789012345", 16);
    ExpectCleanFailure<TUiFonts>(fontName.Data(), "negative font name length");

    // Four bytes for each of 2 x 2 pixels, 16 in all, so the correct file size is 54 + 16 = 70.
    const std::string pixels(4 * 2 * 2, '\x7f');
    const std::string good = BmpHeader(2, 2, 54 + 16) + pixels;
    {
        TUiDrawables ok;
        // Proves that the builders make an accepted payload when the fields agree, so the
        // rejections below come from what each row changes.
        Read(ok, BitmapPayload(Zlib(good), static_cast<int32_t>(Zlib(good).size())));
        EXPECT_EQ(dynamic_cast<TUiBitmap32Drawer*>(ok.Items("b"))->Bitmap().Width(), 2);
    }
    struct Bad {
        const char* What;
        std::string Packed;
        int32_t Length;
    };
    // 16384 x 16384 pixels of 4 bytes are 2^30 bytes; the file size claims half of that, and no
    // pixels follow.
    const std::string huge = BmpHeader(16384, 16384, 54 + 4u * 16384 * 16384 / 2);
    // Length is what the payload claims. The first two rows change just that number, others damage
    // the zlib stream, and the rest pack a header that disagrees with its data: a file size of 60
    // for 70 bytes, or 8192 x 8192 pixels, 256 MiB, backed by 16 bytes.
    const Bad bad[] = {
        {"bitmap length beyond the stream", Zlib(good), 1 << 30},
        {"negative bitmap length", Zlib(good), -1},
        {"bad zlib", "\x78\x9C garbage that is not deflate", 31},
        {"zlib cut short", Zlib(good).substr(0, 20), 20},
        {"sides over 8192", Zlib(huge), static_cast<int32_t>(Zlib(huge).size())},
        {"header declares 8192 x 8192, data has 2 x 2", Zlib(BmpHeader(8192, 8192, 54 + 4u * 8192 * 8192) + pixels),
         static_cast<int32_t>(Zlib(BmpHeader(8192, 8192, 54 + 4u * 8192 * 8192) + pixels).size())},
        {"file size smaller than the data", Zlib(BmpHeader(2, 2, 60) + pixels),
         static_cast<int32_t>(Zlib(BmpHeader(2, 2, 60) + pixels).size())},
        {"data longer than the header says", Zlib(good + "more"), static_cast<int32_t>(Zlib(good + "more").size())},
        {"not a BMP", Zlib(std::string(80, 'x')), static_cast<int32_t>(Zlib(std::string(80, 'x')).size())},
        {"negative width", Zlib(BmpHeader(-2, 2, 70) + pixels),
         static_cast<int32_t>(Zlib(BmpHeader(-2, 2, 70) + pixels).size())},
    };
    for (const Bad& b : bad)
        ExpectCleanFailure<TUiDrawables>(BitmapPayload(b.Packed, b.Length), b.What);

    TUiWriter statusCount;
    statusCount.WriteInt32(1);
    statusCount.WriteStr("s");
    statusCount.WriteStr("TUiStatusDrawer");
    statusCount.WriteInt32(0);
    statusCount.WriteInt32(0);
    // Claims 268435456 entries where the stream has already ended.
    statusCount.WriteInt32(0x10000000);
    ExpectCleanFailure<TUiDrawables>(statusCount.Data(), "status drawer count");

    TUiDrawables eight;
    // A chain exactly at the limit still reads; one level more is refused.
    Read(eight, Nested(TUiStatusDrawer::MaxNesting));
    EXPECT_NE(eight.Items("deep"), nullptr);
    ExpectCleanFailure<TUiDrawables>(Nested(TUiStatusDrawer::MaxNesting + 1), "nine nested status drawers");
    // The depth check has to stop the reader near the limit, because recursing through 100000
    // levels could exhaust the stack.
    ExpectCleanFailure<TUiDrawables>(Nested(100000), "very deep nesting");
}

TEST(HostileStreams, BmpFilesCheckTheirPixelBytes) {
    // A bare 54-byte header that declares 16384 x 16384 pixels.
    const std::string header = BmpHeader(16384, 16384, 54 + 4u * 16384 * 16384 / 2);
    {
        Tracked tracked;
        // Calls the BMP loader directly on a stream, without the drawable set and its zlib layer
        // around it.
        std::istringstream in(header);
        plat::TBitmap32 b;
        EXPECT_THROW(plat::LoadBmp32(b, in), plat::Exception);
        EXPECT_LT(tracked.Largest(), kSmallAllocation);
    }
    const std::string path = ::testing::TempDir() + "/lying.bmp";
    {
        std::ofstream f(path, std::ios::binary);
        // A hundred bytes of pixels follow the header, so the file is not empty after it but still
        // far too short.
        f << header << std::string(100, '\0');
    }
    // Starts after the file is written, so the load alone is measured.
    Tracked tracked;
    plat::TBitmap32 b;
    EXPECT_THROW(b.LoadFromFile(path), plat::Exception);
    EXPECT_LT(tracked.Largest(), kSmallAllocation);
    // A failed load must not leave a sized bitmap behind.
    EXPECT_TRUE(b.Empty());
}

TEST(TUiTypeComp, StreamsAndFiles) {
    TUiColors colors;
    colors.Add("a", std::make_unique<TUiColor>(TUiColor{1, 2}));
    std::stringstream s;
    s << "head";
    colors.WriteItems(s);
    s << "tail";
    // Skips the four letters of "head", so the payload is read from the middle of the stream.
    s.seekg(4);
    TUiColors back;
    back.ReadItems(s);
    EXPECT_EQ(back.Items("a")->Alpha, 2);
    // A seekable stream is left after the payload.
    std::string rest;
    s >> rest;
    EXPECT_EQ(rest, "tail");

    const std::string path = ::testing::TempDir() + "/colors.items";
    colors.SaveToFile(path);
    TUiColors loaded;
    loaded.LoadFromFile(path);
    EXPECT_EQ(Write(loaded), Write(colors));
    EXPECT_THROW(loaded.LoadFromFile(path + ".missing"), plat::Exception);
}

} // namespace
