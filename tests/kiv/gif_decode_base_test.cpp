/*
 * Builds GIF files in memory, from hand-written blocks or with BuildGif, loads them into TKivUIGif
 * and compares what comes out: the error text, the colour indexes, the single bitmaps, and the
 * strip of composed frames with its mask. Pixels, Rgb and MaskSet fetch the values to compare. The
 * program's global new and delete are replaced by malloc and free, with a record of the largest
 * request while a flag is set; the test of an oversized strip uses it to show that the refusal
 * comes before any large allocation.
 */
#include "ui/KivUI/gif_decode_base.h"

// The test replaces the global allocation functions to watch sizes.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <sstream>

#include "tests/kiv/allocation_watch.h"
#include "tests/kiv/gif_builder.h"

namespace kiv_test {
// Off until a test switches it on. Both variables are initialised at compile time, so allocations
// made while other statics are being set up already read valid values, and they are atomic because
// the operators below can be entered from any thread.
std::atomic<bool> gWatchAllocations{false};
std::atomic<size_t> gLargestAllocation{0};
} // namespace kiv_test

using kiv_test::gLargestAllocation;
using kiv_test::gWatchAllocations;

// Every plain form is replaced, so that what is allocated here is freed here (a sanitizer's
// allocator checks that new and delete pair up).
namespace {
// The common path of all four forms of new. It reports failure with null, as the nothrow forms
// must, and leaves throwing to WatchedAllocOrThrow.
void* WatchedAlloc(size_t Size) noexcept {
    // The record only grows here, so a test has to set it back to 0 before it starts watching.
    if (gWatchAllocations && Size > gLargestAllocation) gLargestAllocation = Size;
    // malloc(0) may return null, which would look like a failure, while new must give a valid
    // pointer even for size 0; hence at least one byte.
    return std::malloc(Size ? Size : 1);
}
// The plain forms of new may not return null, so a failed malloc becomes std::bad_alloc here.
void* WatchedAllocOrThrow(size_t Size) {
    if (void* p = WatchedAlloc(Size)) return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(size_t Size) {
    return WatchedAllocOrThrow(Size);
}
void* operator new[](size_t Size) {
    return WatchedAllocOrThrow(Size);
}
void* operator new(size_t Size, const std::nothrow_t&) noexcept {
    return WatchedAlloc(Size);
}
void* operator new[](size_t Size, const std::nothrow_t&) noexcept {
    return WatchedAlloc(Size);
}
void operator delete(void* P) noexcept {
    std::free(P);
}
void operator delete[](void* P) noexcept {
    std::free(P);
}
// The size is not needed, as free finds the block by its pointer. Null does nothing, in this form
// as in the others.
void operator delete(void* P, size_t) noexcept {
    std::free(P);
}
void operator delete[](void* P, size_t) noexcept {
    std::free(P);
}
void operator delete(void* P, const std::nothrow_t&) noexcept {
    std::free(P);
}
void operator delete[](void* P, const std::nothrow_t&) noexcept {
    std::free(P);
}

namespace {

using namespace kiv_test;
using kiv::EInvalidGraphicOperation;
using kiv::TKivUIGif;

// Returns the text of the error, or an empty string when the file loads. Exceptions of another
// type pass through and fail the test.
std::string LoadError(const Bytes& File) {
    TKivUIGif gif;
    try {
        gif.LoadFromBuffer(File.data(), File.size());
    } catch (const EInvalidGraphicOperation& e) {
        return e.what();
    }
    return "";
}

Bytes Pixels(const TKivUIGif& Gif, int Index) {
    const kiv::TGifPixels& p = Gif.GetImageDescriptor(Index).rPixelList;
    return Bytes(p.begin(), p.end());
}

// Blue, green, red of a 24-bit pixel as 0xRRGGBB.
uint32_t Rgb(const plat::TBitmap& B, int X, int Y) {
    // Three bytes a pixel, blue first: the pixel at X = 1 is in bytes 3, 4 and 5. The bitmap must
    // therefore be in the 24-bit format.
    const uint8_t* p = B.ScanLine(Y) + 3 * X;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

bool MaskSet(const plat::TBitmap& M, int X, int Y) {
    // Eight pixels to a byte, the leftmost in the highest bit: X = 5 tests byte 0 with 0x80 >> 5 =
    // 0x04. A set bit marks a transparent pixel.
    return (M.ScanLine(Y)[X >> 3] & (0x80 >> (X & 7))) != 0;
}

// The smallest useful file, as image and screen are 1 x 1 by default. The table has two colours,
// so Index should be 0 or 1.
GifFile OnePixel(uint8_t Index = 1) {
    GifFile f;
    f.GlobalTable = {0x000000, 0xFFFFFF};
    GifImage im;
    im.Pixels = {Index};
    f.Images = {im};
    return f;
}

Bytes Header(const std::string& Signature = "GIF89a", bool GlobalTable = true) {
    Bytes b(Signature.begin(), Signature.end());
    // Width and height are 1 as low byte, high byte. The flag 0x80 announces a global table, and
    // its size bits of 0 mean two entries, the black and white added below; a header with a table
    // is 13 + 6 = 19 bytes.
    b.insert(b.end(), {1, 0, 1, 0, static_cast<uint8_t>(GlobalTable ? 0x80 : 0), 0, 0});
    if (GlobalTable) b.insert(b.end(), {0, 0, 0, 255, 255, 255});
    return b;
}

// Takes A by value, so a caller's vector such as image can be used again in the next case.
Bytes Concat(Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// One 1 x 1 image of index 1, with its separator.
Bytes ImageBlock() {
    // Separator, left, top, width, height, flags, then the code size 2. The data follows as clear
    // 4, pixel 1 and end 5 at 3 bits each, which pack to 4C 01, between a length byte and a
    // closing 0.
    Bytes b = {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2};
    PutSubBlocks(b, LzwEncode({1}, 2));
    return b;
}

TEST(KivGif, CraftedFilesLoadOrFailWithTheirTexts) {
    struct Case {
        const char* Name;
        Bytes File;
        const char* Error; // "" = loads
        int Images;
    };
    // The same unknown extension fails a file without an image; after a complete image it must end
    // the load quietly.
    Bytes unknownAfter = Concat(Concat(Header(), ImageBlock()), {'!', 0x2C, 0});
    Bytes gce5 = Concat(Header(), {'!', 0xF9, 5, 0, 0, 0, 0, 0, 0});
    Bytes plain11 = Concat(Header(), {'!', 0x01, 11});
    // The graphic control has its right size of 4, but a 7 stands where the closing 0 belongs.
    Bytes terminator = Concat(Header(), {'!', 0xF9, 4, 0, 0, 0, 0, 7});
    Bytes zeroWidth = Concat(Header(), {',', 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});
    // A code size of 12 makes the first code 13 bits wide, past the 12 bits of GIF codes. The data
    // is the clear code 4096, low byte first.
    Bytes lzw12 = Concat(Header(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 12, 2, 0x00, 0x10, 0});
    // Clear (4) then end (5) at 3 bits: 100 101.
    Bytes clearEnd = Concat(Header(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0x2C, 0});
    // A first code of 7 with no table yet.
    Bytes aboveSlot = Concat(Header(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0x07, 0});
    Bytes image = ImageBlock();
    // Drops the closing 0 and the last data byte, so the length byte promises two bytes and one is
    // left.
    Bytes cutData = Concat(Header(), Bytes(image.begin(), image.end() - 2));
    Bytes secondCut = Concat(Concat(Header(), image), Bytes(image.begin(), image.end() - 2));
    // The separator with left and top is there; the width and all that follows is missing.
    Bytes secondDescriptorCut = Concat(Concat(Header(), image), Bytes(image.begin(), image.begin() + 5));
    // Kept in a variable because the begin and end iterators of the cut copies must come from the
    // same vector.
    Bytes fullHeader = Header();
    const Case cases[] = {
        {"lower-case signature", Concat(Concat(Header("gif89a"), image), {';'}), "", 1},
        {"GIF87a", Concat(Concat(Header("GIF87a"), image), {';'}), "", 1},
        {"GIF88a", Concat(Concat(Header("GIF88a"), image), {';'}), "TKivUIGif: Invalid GIF Signature Code", 0},
        {"empty file", {}, "TKivUIGif: Unexpected end of file", 0},
        {"screen cut short", Bytes(fullHeader.begin(), fullHeader.begin() + 9), "TKivUIGif: Unexpected end of file", 0},
        {"global table cut short", Bytes(fullHeader.begin(), fullHeader.end() - 1),
         "TKivUIGif: Unexpected end of file", 0},
        {"no image", Concat(Header(), {';'}), "TKivUIGif: No Image Description", 0},
        {"no table", Concat(Header("GIF89a", false), image), "TKivUIGif: No Local or Global Color Table for Image", 0},
        {"unknown block", Concat(Header(), {'X'}), "TKivUIGif: Unknown Graphics Operation Code", 0},
        {"unknown extension 2C", Concat(Header(), {'!', 0x2C, 0}), "TKivUIGif: unknown extension: 2C", 0},
        {"unknown extension 5", Concat(Header(), {'!', 0x05, 0}), "TKivUIGif: unknown extension: 5", 0},
        {"unknown extension after an image", unknownAfter, "", 1},
        {"graphic control of 5 bytes", gce5, "TKivUIGif: Invalid Extension Block Size", 0},
        {"plain text of 11 bytes", plain11, "TKivUIGif: Invalid Extension Block Size", 0},
        {"graphic control terminator", terminator, "TKivUIGif: Invalid Extension Block Terminator", 0},
        {"zero width", zeroWidth, "TKivUIGif: Zero width or height", 0},
        // Errors in the data of an image that was read whole keep that image
        // (as far as it decoded) and end the load quietly.
        {"13-bit codes", Concat(lzw12, image), "", 1},
        {"end after clear", Concat(clearEnd, image), "", 1},
        {"code above the next slot", Concat(aboveSlot, image), "", 1},
        {"data cut short", cutData, "TKivUIGif: Unexpected end of file", 0},
        {"extension cut short", Concat(Header(), {'!', 0xF9, 4, 0}), "TKivUIGif: Unexpected end of file", 0},
        {"second image's data cut short", secondCut, "", 1},
        {"second image's descriptor cut short", secondDescriptorCut, "", 1},
        {"no trailer", Concat(Header(), image), "", 1},
        {"0 instead of the trailer", Concat(Concat(Header(), image), {0, ',', 1}), "", 1},
        {"comment and plain text", Concat(Concat(Header(), {'!', 0xFE, 2, 'h', 'i', 0, '!', 0x01, 12, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1, 'x', 0, '!', 0xFF, 3, 1, 2, 3, 0}),
                                          image),
         "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKivUIGif gif;
        std::string error;
        try {
            gif.LoadFromBuffer(c.File.data(), c.File.size());
        } catch (const EInvalidGraphicOperation& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error);
        // After an error the image count is not looked at, so the 0 in those rows is a filler.
        if (error.empty()) {
            EXPECT_EQ(gif.ImageCount(), c.Images);
        }
    }
}

TEST(KivGif, SignatureScreenAndLoopCount) {
    TKivUIGif gif;
    EXPECT_EQ(gif.Signature(), "------");
    EXPECT_EQ(gif.LoopCount(), -1);
    struct Case {
        int Loop;
        int Expected;
    };
    // One object loads all three files, so each load must replace the last loop count. With -1
    // BuildGif writes no loop block, which reads back as -1, distinct from a written 0.
    for (Case c : {Case{-1, -1}, Case{0, 0}, Case{3, 3}}) {
        GifFile f = OnePixel();
        f.LoopCount = c.Loop;
        const Bytes b = BuildGif(f);
        gif.LoadFromBuffer(b.data(), b.size());
        EXPECT_EQ(gif.LoopCount(), c.Expected);
        EXPECT_EQ(gif.Signature(), "GIF89a");
    }
    // Freeing must bring back the state of a new object, down to the signature of dashes.
    gif.FreeImage();
    EXPECT_EQ(gif.Signature(), "------");
    EXPECT_EQ(gif.ImageCount(), 0);
    EXPECT_EQ(gif.Width(), 0);
}

TEST(KivGif, StreamsAreReadFromTheirStart) {
    const Bytes b = BuildGif(OnePixel());
    std::istringstream in(std::string(b.begin(), b.end()));
    // Byte 10 lies inside the screen description, after the six signature bytes. Reading on from
    // there would find no signature.
    in.seekg(10);
    TKivUIGif gif;
    gif.LoadFromStream(in);
    EXPECT_EQ(gif.ImageCount(), 1);
}

TEST(KivGif, ImagesDecodeToTheirPixels) {
    // A fixed seed gives the same pixels on each run.
    std::mt19937 rng(7);
    struct Case {
        const char* Name;
        int Width, Height, Colors, ClearEvery;
        bool Interlaced;
    };
    // The long random image fills the code table without a clear code and
    // goes on in 12-bit codes without new entries.
    const Case cases[] = {
        {"table fills without a clear code", 160, 150, 256, 0, false},
        {"frequent clear codes", 33, 7, 16, 5, false},
        {"interlaced", 5, 21, 4, 0, true},
        {"interlaced, one row", 3, 1, 4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        GifFile f;
        f.Width = c.Width;
        f.Height = c.Height;
        for (int i = 0; i < c.Colors; ++i)
            f.GlobalTable.push_back(static_cast<uint32_t>(i * 0x010203));
        GifImage im;
        im.Width = c.Width;
        im.Height = c.Height;
        im.Interlaced = c.Interlaced;
        im.ClearEvery = c.ClearEvery;
        // i / Width is the row, so an interlaced image has one colour per row and a misplaced row
        // shows: at width 5, pixel 12 lies in row 2 and gets index 2. The other images get random
        // indexes, which compress badly and fill the code table.
        for (int i = 0; i < c.Width * c.Height; ++i)
            im.Pixels.push_back(static_cast<uint8_t>(c.Interlaced ? i / c.Width % c.Colors : rng() % c.Colors));
        f.Images = {im};
        const Bytes b = BuildGif(f);
        TKivUIGif gif;
        gif.LoadFromBuffer(b.data(), b.size());
        EXPECT_EQ(Pixels(gif, 0), im.Pixels);
        // The depth is the number of entries in the colour table, 256, 16 or 4 here, not a number
        // of bits.
        EXPECT_EQ(gif.GetImageDepth(0), c.Colors);
    }
}

TEST(KivGif, TheLastPixelsSharingTheFinalByteWithTheEndCodeAreDecoded) {
    for (int n = 1; n <= 24; ++n) {
        SCOPED_TRACE(n);
        GifFile f;
        f.Width = n;
        f.GlobalTable = {0x000000, 0xFFFFFF};
        GifImage im;
        im.Width = n;
        for (int i = 0; i < n; ++i)
            im.Pixels.push_back(static_cast<uint8_t>(i % 3 != 0));
        // A clear code after every two codes keeps all codes at 3 bits. As the row grows, the end
        // code then lands at different bit positions of the last byte.
        im.ClearEvery = 2;
        f.Images = {im};
        const Bytes b = BuildGif(f);
        TKivUIGif gif;
        gif.LoadFromBuffer(b.data(), b.size());
        EXPECT_EQ(Pixels(gif, 0), im.Pixels);
    }
}

// Codes of a fixed width, packed as the decoder reads them.
Bytes PackCodes(const std::vector<std::pair<int, int>>& CodesAndWidths) {
    Bytes out;
    uint32_t buf = 0;
    int bits = 0;
    for (auto [code, width] : CodesAndWidths) {
        // Codes are put in from the low bits up, and full bytes leave from the bottom: 4, 1 and 7
        // at 3 bits give 4 + 8 + 448 = 0x1CC, written as CC 01.
        buf |= static_cast<uint32_t>(code) << bits;
        for (bits += width; bits >= 8; bits -= 8, buf >>= 8)
            out.push_back(static_cast<uint8_t>(buf));
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(buf));
    return out;
}

TEST(KivGif, DecodingStopsOnceEveryPixelIsWritten) {
    // Size 2: clear 4, end 5; 3-bit codes until the table reaches slot 8.
    struct Case {
        const char* Name;
        bool Interlaced;
        // In the second case the first code after the clear fills no slot and the next two fill 6
        // and 7, so the codes after them are packed with 4 bits.
        Bytes Data;
    } cases[] = {
        // A code above the next slot after the only pixel is never read: the next image still loads.
        {"bad code after the last pixel", false, PackCodes({{4, 3}, {1, 3}, {7, 3}})},
        // Three rows past a one-row image, then pass 1 again: the pixel is not written over.
        {"interlace passes start over", true, PackCodes({{4, 3}, {1, 3}, {0, 3}, {0, 3}, {0, 4}, {3, 4}, {5, 4}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        GifFile f = OnePixel();
        f.GlobalTable = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00};
        f.Images[0].Interlaced = c.Interlaced;
        f.Images[0].RawLzw = c.Data;
        // The second image starts as a copy and is then made a plain one of index 2. It is the
        // witness: an error in the first image's data would end the load quietly and leave a
        // single image.
        f.Images.push_back(f.Images[0]);
        f.Images[1].Interlaced = false;
        f.Images[1].RawLzw.clear();
        f.Images[1].Pixels = {2};
        const Bytes b = BuildGif(f);
        TKivUIGif gif;
        gif.LoadFromBuffer(b.data(), b.size());
        EXPECT_EQ(Pixels(gif, 0), Bytes{1});
        ASSERT_EQ(gif.ImageCount(), 2);
        EXPECT_EQ(Pixels(gif, 1), Bytes{2});
    }
}

TEST(KivGif, AnImageTallerThanTheScreenIsCut) {
    GifFile f;
    f.Width = 2;
    f.Height = 2;
    f.GlobalTable = {0x000000, 0xFFFFFF};
    GifImage im;
    im.Width = 2;
    im.Height = 4;
    im.Pixels = {1, 1, 0, 0, 1, 0, 1, 0};
    f.Images = {im};
    const Bytes b = BuildGif(f);
    TKivUIGif gif;
    gif.LoadFromBuffer(b.data(), b.size());
    // The height becomes the screen's 2, and of the eight indexes the first two rows remain.
    EXPECT_EQ(gif.GetImageHeight(0), 2);
    EXPECT_EQ(Pixels(gif, 0), Bytes({1, 1, 0, 0}));
}

TEST(KivGif, AccessorsOutsideTheListRaiseValueOutOfRange) {
    const Bytes b = BuildGif(OnePixel());
    TKivUIGif gif;
    gif.LoadFromBuffer(b.data(), b.size());
    // The neighbours of 0, the one valid index.
    for (int index : {-1, 1}) {
        EXPECT_THROW(gif.GetImageDescriptor(index), EInvalidGraphicOperation);
        EXPECT_THROW(gif.GetColorTable(index), EInvalidGraphicOperation);
    }
    try {
        gif.GetBitmap(5);
        // Reached only when GetBitmap does not throw; without it a missing exception would pass
        // unseen.
        FAIL();
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "TKivUIGif: Value Out Of Range");
    }
}

TEST(KivGif, FrameDetailsComeFromTheFirstGraphicControl) {
    const Bytes b = BuildGif(TwoFrameGif());
    TKivUIGif gif;
    gif.LoadFromBuffer(b.data(), b.size());
    ASSERT_EQ(gif.ImageCount(), 2);
    EXPECT_EQ(gif.GetImageDelay(0), 5);
    EXPECT_EQ(gif.GetImageDelay(1), 20);
    EXPECT_EQ(gif.GetImageDisposal(1), 2);
    EXPECT_EQ(gif.GetTransparentIndex(0), 3);
    // This frame has a graphic control but its transparency flag is clear, which must read as no
    // index, not as index 0.
    EXPECT_EQ(gif.GetTransparentIndex(1), -1);
    EXPECT_EQ(gif.GetImageLeft(1), 1);
    EXPECT_EQ(gif.GetImageTop(1), 1);
    // The global table and the second frame's own one.
    EXPECT_EQ(gif.ColorTableCount(), 2);
    EXPECT_EQ(gif.GetImageDepth(1), 2);
    EXPECT_TRUE(gif.Transparent());
    EXPECT_EQ(gif.TransparentColor(), 0x170725);
}

TEST(KivGif, BitmapsKeyTheirOwnCopyOfASharedTable) {
    GifFile f;
    f.Width = 2;
    f.GlobalTable = {0x112233, 0x445566};
    GifImage a;
    a.Width = 2;
    a.Pixels = {0, 1};
    a.Gce = true;
    a.TransparentIndex = 1;
    // Both images use index 1 of the same global table, but only the first makes it transparent.
    // Bitmap 0 is built first, so a key colour written into the shared table would show up in
    // bitmap 1.
    GifImage b = a;
    b.Gce = false;
    b.TransparentIndex = -1;
    f.Images = {a, b};
    const Bytes file = BuildGif(f);
    TKivUIGif gif;
    gif.LoadFromBuffer(file.data(), file.size());
    const plat::TBitmap& first = gif.GetBitmap(0);
    EXPECT_EQ(first.PixelFormat(), plat::pf24bit);
    EXPECT_EQ(Rgb(first, 0, 0), 0x112233u);
    EXPECT_EQ(Rgb(first, 1, 0), 0x250717u); // TColor $170725 as red, green, blue
    EXPECT_TRUE(gif.GetImageDescriptor(0).rBitmapTransparent);
    EXPECT_EQ(Rgb(gif.GetBitmap(1), 1, 0), 0x445566u);
    EXPECT_FALSE(gif.GetImageDescriptor(1).rBitmapTransparent);
    // The table itself is unchanged. A TColor has blue in the high byte, so 0x445566 reads as
    // 0x665544.
    EXPECT_EQ(gif.GetColorTable(1).rColors[1], 0x665544);
}

TEST(KivGif, AnIndexPastItsTableIsBlack) {
    GifFile f;
    f.Width = 3;
    f.GlobalTable = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}; // four entries written, three used
    GifImage im;
    im.Width = 3;
    im.LocalTable = {0xFF0000, 0x00FF00};
    im.LzwSize = 3; // codes up to 7 with a two-entry table
    im.Pixels = {0, 7, 1};
    f.Images = {im};
    const Bytes b = BuildGif(f);
    TKivUIGif gif;
    gif.LoadFromBuffer(b.data(), b.size());
    // The single bitmap and the strip are both checked for the stray index, and the valid pixels
    // beside it must keep their colours.
    EXPECT_EQ(Rgb(gif.GetBitmap(0), 1, 0), 0u);
    EXPECT_EQ(Rgb(gif.GetBitmap(0), 0, 0), 0xFF0000u);
    std::unique_ptr<plat::TBitmap> mask;
    auto strip = gif.GetStripBitmap(mask);
    EXPECT_EQ(Rgb(*strip, 0, 0), 0xFF0000u);
    EXPECT_EQ(Rgb(*strip, 1, 0), 0u);
    EXPECT_EQ(Rgb(*strip, 2, 0), 0x00FF00u);
}

TEST(KivGif, TheStripComposesFramesWithTheirMask) {
    const Bytes b = BuildGif(TwoFrameGif());
    TKivUIGif gif;
    gif.LoadFromBuffer(b.data(), b.size());
    std::unique_ptr<plat::TBitmap> mask;
    auto strip = gif.GetStripBitmap(mask);
    ASSERT_TRUE(mask);
    // One cell of the screen's width 4 for each of the two frames; pixel x of frame n is at 4 * n
    // + x.
    EXPECT_EQ(strip->Width(), 8);
    EXPECT_EQ(strip->Height(), 3);
    EXPECT_EQ(mask->PixelFormat(), plat::pf1bit);
    // Cell 0: frame 1, its transparent pixels black and masked.
    EXPECT_EQ(Rgb(*strip, 0, 0), 0xFF0000u);
    EXPECT_FALSE(MaskSet(*mask, 0, 0));
    EXPECT_EQ(Rgb(*strip, 1, 1), 0u);
    EXPECT_TRUE(MaskSet(*mask, 1, 1));
    EXPECT_EQ(Rgb(*strip, 0, 2), 0u); // truly black, not masked
    EXPECT_FALSE(MaskSet(*mask, 0, 2));
    // Cell 1: frame 1's composite with frame 2 drawn at (1, 1).
    EXPECT_EQ(Rgb(*strip, 4 + 0, 0), 0xFF0000u);
    EXPECT_EQ(Rgb(*strip, 4 + 1, 1), 0x101010u);
    // This pixel was transparent in frame 1. Frame 2 has drawn over it, so its mask bit must be
    // cleared in the second cell.
    EXPECT_FALSE(MaskSet(*mask, 4 + 1, 1));
    EXPECT_EQ(Rgb(*strip, 4 + 2, 1), 0x202020u);
    EXPECT_EQ(Rgb(*strip, 4 + 2, 2), 0x101010u);
    // Column 3 lies outside frame 2, so the green of frame 1 has to be carried over.
    EXPECT_EQ(Rgb(*strip, 4 + 3, 1), 0x00FF00u);
    EXPECT_FALSE(MaskSet(*mask, 4 + 3, 1));
}

TEST(KivGif, TransparentPixelsOfLaterFramesLeaveTheCompositeAndDisposalReopensTheMask) {
    GifFile f;
    f.Width = 2;
    f.Height = 1;
    f.GlobalTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // Gce is always set here, since BuildGif writes transparency and disposal only with a graphic
    // control block. A Transparent of -1 means no transparent index.
    auto frame = [](Bytes Pixels, int Transparent, int Disposal) {
        GifImage im;
        im.Width = 2;
        im.Pixels = std::move(Pixels);
        im.Gce = true;
        im.TransparentIndex = Transparent;
        im.Disposal = Disposal;
        return im;
    };
    // Frame 2 is transparent on its left pixel; frame 2 is disposed to the
    // background, frame 3 draws only its right pixel.
    f.Images = {frame({1, 2}, -1, 0), frame({3, 1}, 3, 2), frame({3, 2}, 3, 0)};
    const Bytes b = BuildGif(f);
    TKivUIGif gif;
    gif.LoadFromBuffer(b.data(), b.size());
    std::unique_ptr<plat::TBitmap> mask;
    auto strip = gif.GetStripBitmap(mask);
    ASSERT_TRUE(mask);
    EXPECT_EQ(Rgb(*strip, 2, 0), 0xFF0000u); // frame 1 shows through frame 2
    EXPECT_FALSE(MaskSet(*mask, 2, 0));
    EXPECT_EQ(Rgb(*strip, 3, 0), 0xFF0000u);
    // Cell 2: frame 2's area reopened, frame 3 opaque only where it drew.
    EXPECT_TRUE(MaskSet(*mask, 4, 0));
    EXPECT_FALSE(MaskSet(*mask, 5, 0));
    EXPECT_EQ(Rgb(*strip, 5, 0), 0x00FF00u);
}

TEST(KivGif, FramesBeyondTheScreenAreClippedToTheirCell) {
    GifFile f;
    f.Width = 3;
    f.Height = 2;
    f.GlobalTable = {0x000000, 0xFFFFFF};
    GifImage a;
    a.Width = 3;
    a.Height = 2;
    a.Pixels = Bytes(6, 0);
    GifImage b;
    // At left 2 in a screen 3 wide, one of its three pixels fits. Unclipped, the other two would
    // land at x 6 and 7 of the strip, in the third cell.
    b.Left = 2;
    b.Top = 1;
    b.Width = 3;
    b.Height = 1;
    b.Pixels = {1, 1, 1};
    GifImage c;
    c.Left = 0;
    c.Top = 5;
    c.Pixels = {1};
    f.Images = {a, b, c};
    const Bytes file = BuildGif(f);
    TKivUIGif gif;
    gif.LoadFromBuffer(file.data(), file.size());
    std::unique_ptr<plat::TBitmap> mask;
    auto strip = gif.GetStripBitmap(mask);
    // No frame is transparent, so no mask is made.
    EXPECT_FALSE(mask);
    EXPECT_EQ(Rgb(*strip, 3 + 2, 1), 0xFFFFFFu);
    EXPECT_EQ(Rgb(*strip, 3 + 1, 1), 0u);
    // Cell 2 is cell 1's copy: frame 2 does not spill into it, frame 3 lies below the screen.
    EXPECT_EQ(Rgb(*strip, 6 + 0, 1), 0u);
    EXPECT_EQ(Rgb(*strip, 6 + 1, 1), 0u);
    EXPECT_EQ(Rgb(*strip, 6 + 2, 1), 0xFFFFFFu);
    EXPECT_EQ(Rgb(*strip, 6 + 0, 0), 0u);
}

TEST(KivGif, AStripTooLargeIsRefusedBeforeAnythingIsAllocated) {
    GifFile f;
    f.Width = 320;
    f.Height = 240;
    f.GlobalTable = {0x000000, 0xFFFFFF};
    GifImage im;
    im.Width = 320;
    im.Height = 240;
    // Data for a single pixel is enough, as images with too little data still load; this keeps a
    // file of 1000 frames small.
    im.RawLzw = LzwEncode({1}, 2);
    // 1000 cells of 320 x 240 at 3 bytes a pixel come to 230,400,000 bytes.
    f.Images.assign(1000, im);
    const Bytes b = BuildGif(f);
    TKivUIGif gif;
    gif.LoadFromBuffer(b.data(), b.size());
    ASSERT_EQ(gif.ImageCount(), 1000);
    // Filled beforehand to show that a refused call empties the caller's mask instead of leaving
    // an old one.
    std::unique_ptr<plat::TBitmap> mask = std::make_unique<plat::TBitmap>();
    // Reset after the load, whose frames of 76,800 pixels would otherwise hide what GetStripBitmap
    // asks for.
    gLargestAllocation = 0;
    gWatchAllocations = true;
    std::string error;
    try {
        gif.GetStripBitmap(mask);
    } catch (const EInvalidGraphicOperation& e) {
        error = e.what();
    }
    gWatchAllocations = false;
    EXPECT_EQ(error, "TKivUIGif: Animated GIF too large");
    EXPECT_LT(gLargestAllocation.load(), size_t{1} << 16);
    EXPECT_FALSE(mask);
}

TEST(KivGif, TransparencyHalvesTheStripLimit) {
    // 120,000,054 bytes: within the limit, not with transparency.
    for (bool transparent : {false, true}) {
        GifFile f;
        f.Width = 10000;
        f.Height = 4000;
        f.GlobalTable = {0x000000, 0xFFFFFF};
        // The image stays 1 x 1 and has no pixels. The strip's size follows from the screen, not
        // from the image.
        GifImage im;
        im.Gce = transparent;
        im.TransparentIndex = transparent ? 0 : -1;
        f.Images = {im};
        const Bytes b = BuildGif(f);
        TKivUIGif gif;
        gif.LoadFromBuffer(b.data(), b.size());
        std::unique_ptr<plat::TBitmap> mask;
        if (transparent)
            EXPECT_THROW(gif.GetStripBitmap(mask), EInvalidGraphicOperation);
        else
            EXPECT_EQ(gif.GetStripBitmap(mask)->Width(), 10000);
    }
}

TEST(KivGif, ImagesAskingForTooManyPixelsStopTheLoad) {
    GifFile f;
    f.Width = 65535;
    f.Height = 65535;
    f.GlobalTable = {0x000000, 0xFFFFFF};
    GifImage small;
    small.Pixels = {1};
    // 65535 x 65535 is 4,294,836,225 pixels, asked for by a few bytes of data. As the first image
    // it fails the load; after a good one it ends the load and the good one stays.
    GifImage huge;
    huge.Width = 65535;
    huge.Height = 65535;
    huge.RawLzw = LzwEncode({1}, 2);
    f.Images = {huge};
    EXPECT_EQ(LoadError(BuildGif(f)), "TKivUIGif: Animated GIF too large");
    f.Images = {small, huge};
    const Bytes b = BuildGif(f);
    TKivUIGif gif;
    gif.LoadFromBuffer(b.data(), b.size());
    EXPECT_EQ(gif.ImageCount(), 1);
}

TEST(KivGif, AFileCutAtAnyByteLoadsItsCompleteImagesOrRaisesItsText) {
    // A cut file may fail with one of these texts: within the signature, within a block, or
    // between blocks before the first image is complete.
    const std::set<std::string> texts = {"TKivUIGif: Unexpected end of file", "TKivUIGif: Invalid GIF Signature Code",
                                         "TKivUIGif: No Image Description"};
    const GifFile source = TwoFrameGif();
    const Bytes whole = BuildGif(source);
    TKivUIGif reference;
    reference.LoadFromBuffer(whole.data(), whole.size());
    // Counts the outcomes: slot 0 for errors, slots 1 and 2 for that many loaded images.
    int loaded[3] = {0, 0, 0};
    // Runs from the empty file up to and including the whole one.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        TKivUIGif gif;
        try {
            gif.LoadFromBuffer(whole.data(), cut);
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_TRUE(texts.count(e.what())) << e.what();
            ++loaded[0];
            continue;
        }
        ASSERT_GE(gif.ImageCount(), 1);
        // Also keeps the index into loaded within its three slots.
        ASSERT_LE(gif.ImageCount(), 2);
        ++loaded[gif.ImageCount()];
        // An image that survives the cut must equal the uncut file's; a half-decoded one may not
        // be kept.
        for (int i = 0; i < gif.ImageCount(); ++i)
            EXPECT_EQ(Pixels(gif, i), Pixels(reference, i));
        std::unique_ptr<plat::TBitmap> mask;
        EXPECT_EQ(gif.GetStripBitmap(mask)->Width(), 4 * gif.ImageCount());
    }
    // All three outcomes must have occurred, or the sweep would not have crossed both images.
    EXPECT_GT(loaded[0], 0);
    EXPECT_GT(loaded[1], 0);
    EXPECT_GT(loaded[2], 0);
}

} // namespace
