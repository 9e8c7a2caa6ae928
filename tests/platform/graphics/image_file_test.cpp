/*
 * Checks that pictures load and save with the right pixels, and that damaged, oversized or
 * misnamed ones are refused. The helpers build small files in memory; several take a correct file
 * and overwrite one header field, so that it claims a size, an offset or a count that the data
 * does not have. The tests pass these bytes to plat::LoadPicture as a stream, or write them to the
 * test folder for plat::LoadPictureFromFile. A refusal must come as a plat::Exception, and the
 * stream tests also check its text and that the bitmap stays as it was.
 */
#include "platform/graphics/image_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/kiv/gif_builder.h"
#include "tests/support/picture_files.h"
#include "tests/support/test_folder.h"

namespace {

using plat::TBitmap32;
using plat::TColor32;
using test_support::Ico;
using test_support::Jpeg;

std::string ToString(const std::vector<uint8_t>& B) {
    return std::string(B.begin(), B.end());
}

// The stream is a temporary, closed at the end of the statement, so the data is in the file before
// a test loads it. Binary mode keeps the bytes as they are.
void WriteFile(const std::filesystem::path& Name, const std::string& Data) {
    std::ofstream(Name, std::ios::binary).write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

// A 3 x 2 picture with distinct colours and, when Alpha, distinct alphas.
void Sample(TBitmap32& B, bool Alpha) {
    B.SetSize(3, 2);
    const TColor32 colours[6] = {plat::Color32(255, 0, 0, Alpha ? 10 : 255),  plat::Color32(0, 255, 0),
                                 plat::Color32(0, 0, 255, Alpha ? 128 : 255), plat::Color32(255, 255, 255),
                                 plat::Color32(0, 0, 0),                      plat::Color32(90, 60, 30, Alpha ? 200 : 255)};
    // Row by row: index 5 is pixel (2, 1), the brown one that later checks look at.
    for (int i = 0; i < 6; ++i)
        B.Pixel(i % 3, i / 3) = colours[i];
}

std::string Png(const TBitmap32& B) {
    std::ostringstream out;
    plat::SavePng(B, out);
    return out.str();
}

std::string Bmp(const TBitmap32& B) {
    std::ostringstream out;
    plat::SaveBmp32(B, out);
    return out.str();
}

// A 24-bit BMP header that claims Width x Height and holds no pixels.
std::string BmpHeader(int32_t Width, int32_t Height) {
    TBitmap32 one(1, 1);
    std::string s = Bmp(one);
    // The info header follows the 14-byte file header and starts with its own length, so width is
    // at 14 + 4 = 18 and height at 22.
    std::memcpy(&s[18], &Width, 4);
    std::memcpy(&s[22], &Height, 4);
    // 14 bytes of file header and 40 of info header.
    return s.substr(0, 54);
}

// A BMP whose info header claims Length bytes.
std::string BmpInfoHeaderOf(uint32_t Length) {
    std::string s = BmpHeader(1, 1);
    // The info header's length is its first field, right after the 14-byte file header.
    std::memcpy(&s[14], &Length, 4);
    return s;
}

// A BMP whose pixels start Offset bytes in.
std::string BmpPixelsAt(uint32_t Offset) {
    std::string s = BmpHeader(1, 1);
    // The file header keeps the start of the pixels in its last four bytes.
    std::memcpy(&s[10], &Offset, 4);
    return s;
}

// A BMP of Bits a pixel whose colour count claims Count colours: a colour
// table for a paletted picture, a hint the reader skips for a true-colour one.
std::string BmpOfColours(uint32_t Count, uint16_t Bits = 8) {
    std::string s = BmpHeader(1, 1);
    // Bits per pixel are a 16-bit field at 28, the number of colours a 32-bit one at 46.
    std::memcpy(&s[28], &Bits, 2);
    std::memcpy(&s[46], &Count, 4);
    return s;
}

// An icon directory of Entries entries whose last picture starts at Offset;
// the others point at nothing readable.
std::string IcoPictureAt(uint32_t Offset, uint16_t Entries = 1) {
    // Two zero bytes, type 1 for icons, then the number of entries, low byte first.
    std::string s = {0, 0, 1, 0, static_cast<char>(Entries & 0xFF), static_cast<char>(Entries >> 8)};
    for (uint16_t i = 0; i < Entries; ++i) {
        std::string entry(16, '\0');
        entry[0] = entry[1] = 1;
        // The picture's offset is the last field of a 16-byte entry. With one entry, 6 + 16 = 22
        // is the end of the directory. With 100 entries the last one begins at 6 + 99 * 16 = 1590,
        // so a reader must get that far to find the claimed Offset.
        const uint32_t at = i + 1 == Entries ? Offset : 22;
        std::memcpy(&entry[12], &at, 4);
        s += entry;
    }
    return s;
}

// The CRC-32 that PNG uses, bit by bit without a table. Subtracting the lowest bit from 0 gives a
// mask of all ones or all zeros, so the polynomial is applied only when that bit is set.
uint32_t Crc32(const char* P, size_t N) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < N; ++i) {
        crc ^= static_cast<uint8_t>(P[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A whole PNG whose header claims Width x Height.
std::string PngClaiming(uint32_t Width, uint32_t Height) {
    TBitmap32 one(1, 1);
    std::string s = Png(one);
    auto put = [&](size_t At, uint32_t V) {
        // PNG numbers are stored high byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
        for (int i = 0; i < 4; ++i)
            s[At + i] = static_cast<char>(V >> (24 - 8 * i));
    };
    put(16, Width);
    put(20, Height);
    // The header chunk's checksum covers its type and data, 4 + 13 = 17 bytes from 12 on, and
    // follows at 29. It has to be computed after both sizes are in place; with the old value the
    // chunk would count as corrupt, and the test would not show a refusal for size.
    put(29, Crc32(&s[12], 17));
    return s;
}

std::string GifClaiming(int Width, int Height) {
    kiv_test::GifFile f;
    f.Width = Width;
    f.Height = Height;
    f.GlobalTable = {0, 0xFFFFFF};
    kiv_test::GifImage im;
    // Only the screen size is inflated; the frame still holds a single pixel.
    im.Pixels = {1};
    f.Images = {im};
    return ToString(kiv_test::BuildGif(f));
}

// A 1 x 1 GIF whose second frame lies at Left, Top and measures Width x
// Height, its data cut short; a comment of CommentLength bytes goes first.
std::string GifFrameAt(int Left, int Top, int Width, int Height, size_t CommentLength = 0) {
    kiv_test::GifFile f;
    f.GlobalTable = {0, 0xFFFFFF};
    kiv_test::GifImage first, second;
    first.Pixels = {1};
    second.Left = Left;
    second.Top = Top;
    second.Width = Width;
    second.Height = Height;
    // The codes for one pixel, whatever size the frame claims, so a frame of 9000 x 9000 still
    // makes a tiny file.
    second.RawLzw = kiv_test::LzwEncode({1}, 2);
    f.Images = {first, second};
    kiv_test::Bytes b = kiv_test::BuildGif(f);
    if (CommentLength) {
        kiv_test::Bytes comment = {'!', 0xFE};
        kiv_test::PutSubBlocks(comment, kiv_test::Bytes(CommentLength, 'c'));
        // The signature and screen descriptor take 13 bytes and the two colours 6, so the first
        // frame would begin at byte 19.
        b.insert(b.begin() + 13 + 6, comment.begin(), comment.end()); // after the global table
    }
    return ToString(b);
}

// The sum of the three channel differences, from 0 to 765. Alpha is left out and compared exactly
// by the caller.
int Distance(TColor32 A, TColor32 B) {
    return std::abs(plat::RedComponent(A) - plat::RedComponent(B)) +
           std::abs(plat::GreenComponent(A) - plat::GreenComponent(B)) +
           std::abs(plat::BlueComponent(A) - plat::BlueComponent(B));
}

TEST(PictureFiles, EachFormatLoadsFromItsFile) {
    const auto folder = test_support::TestFolder("platform");
    TBitmap32 alpha, opaque, flat(3, 2);
    Sample(alpha, true);
    Sample(opaque, false);
    // JPEG blurs colour across neighbours: one colour compares well.
    flat.Clear(plat::Color32(90, 60, 30));
    kiv_test::GifFile gif;
    gif.Width = 3;
    gif.Height = 2;
    gif.GlobalTable = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x5A3C1E};
    kiv_test::GifImage first, second;
    first.Width = second.Width = 3;
    first.Height = second.Height = 2;
    first.Pixels = {0, 1, 2, 3, 4, 5};
    // The second frame is brown all over. Were it loaded in place of the first, pixel (0, 0) would
    // be brown where red is expected.
    second.Pixels = {5, 5, 5, 5, 5, 5};
    gif.Images = {first, second};
    struct Case {
        const char* Name;
        std::string Data;
        const TBitmap32& Expected;
        int Tolerance;
    };
    const Case cases[] = {
        {"a.png", Png(alpha), alpha, 0},
        {"a.jpg", Jpeg(flat), flat, 12},
        {"a.bmp", Bmp(opaque), opaque, 0},
        {"a.ico", Ico(alpha), alpha, 0},
        {"a.gif", ToString(kiv_test::BuildGif(gif)), opaque, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(folder / c.Name, c.Data);
        TBitmap32 b;
        int changes = 0;
        b.OnChange = [&](TBitmap32*) { ++changes; };
        plat::LoadPictureFromFile(b, (folder / c.Name).string());
        ASSERT_EQ(b.Width(), 3);
        ASSERT_EQ(b.Height(), 2);
        EXPECT_GT(changes, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                EXPECT_LE(Distance(b.Pixel(x, y), c.Expected.Pixel(x, y)), c.Tolerance) << x << "," << y;
                EXPECT_EQ(plat::AlphaComponent(b.Pixel(x, y)), plat::AlphaComponent(c.Expected.Pixel(x, y)));
            }
    }
}

TEST(PictureFiles, FailuresRaiseAndChangeNothing) {
    TBitmap32 source;
    Sample(source, true);
    const std::string png = Png(source);
    struct Case {
        const char* Name;
        std::string Data;
        // A part of the message, which tells a refusal for size from one for a damaged header or
        // from a failed decoding.
        const char* Text;
    };
    // The sizes are chosen so that one limit is met at a time: 16385 x 1 has few pixels but a long
    // side, 9000 x 9000 has shorter sides but 81 million pixels. In the GIF cases the second
    // frame's descriptor begins at 19 + 15 = 34, after the first frame's 15 bytes; the stray byte
    // goes in there, and the short file ends five bytes later.
    const Case cases[] = {
        {"empty", "", "Cannot load picture"},
        {"not a picture", "hello, this is text and no picture at all", "Cannot load picture"},
        {"corrupt PNG", png.substr(0, 40) + std::string(200, 'x'), "Cannot load picture"},
        {"PNG cut short", png.substr(0, png.size() - 30), "Cannot load picture"},
        {"BMP side too long", BmpHeader(16385, 1), "too large"},
        {"BMP of too many pixels", BmpHeader(10000, 10000), "too large"},
        {"PNG side too long", PngClaiming(1, 20000), "too large"},
        {"PNG of too many pixels", PngClaiming(9000, 9000), "too large"},
        {"GIF side too long", GifClaiming(30000, 1), "too large"},
        // gdk-pixbuf allocates for a frame as its descriptor says, wherever it lies.
        {"GIF frame beyond a side", GifFrameAt(20000, 0, 1, 1), "too large"},
        {"GIF frame of too many pixels", GifFrameAt(0, 0, 9000, 9000), "too large"},
        {"GIF frame of too many pixels after a stray byte", GifFrameAt(0, 0, 9000, 9000).insert(19 + 15, 1, '\0'),
         "too large"},
        {"GIF cut short in a frame's descriptor", GifFrameAt(0, 0, 9000, 9000).substr(0, 19 + 15 + 5),
         "Cannot load picture"},
        {"BMP info header of 1 GB", BmpInfoHeaderOf(1u << 30), "header is damaged"},
        {"BMP pixels 1 GB in", BmpPixelsAt(1u << 30), "header is damaged"},
        {"BMP of 4 billion colours", BmpOfColours(0xFF000000u), "header is damaged"},
        {"ICO picture 1 GB in", IcoPictureAt(1u << 30), "directory is damaged"},
        {"ICO picture 1 GB in, named past the first read", IcoPictureAt(1u << 30, 100), "directory is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap32 b;
        // The bitmap holds the opaque sample before the load, and the handler is set afterwards so
        // that filling it is not counted. In source, pixel (2, 1) has alpha 200, so even a partly
        // decoded PNG put into b would be noticed.
        Sample(b, false);
        int changes = 0;
        b.OnChange = [&](TBitmap32*) { ++changes; };
        std::istringstream in(c.Data);
        try {
            plat::LoadPicture(b, in);
            ADD_FAILURE() << "loaded";
        } catch (const plat::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
        }
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(b.Width(), 3);
        EXPECT_EQ(b.Pixel(2, 1), plat::Color32(90, 60, 30));
    }
    TBitmap32 b;
    EXPECT_THROW(plat::LoadPictureFromFile(b, "/nonexistent/picture.png"), plat::Exception);
    // Within the limits the same fixtures load.
    std::istringstream small(PngClaiming(1, 1));
    // Proves the fixture itself is sound: with a true size the rewritten header and checksum are
    // accepted.
    plat::LoadPicture(b, small);
    EXPECT_EQ(b.Width(), 1);
    // A true-colour picture's colour count is only a hint.
    Sample(source, false);
    std::string trueColour = Bmp(source);
    const uint32_t colours = 0xFF000000u;
    // The same count that is refused for a paletted picture.
    std::memcpy(&trueColour[46], &colours, 4);
    std::istringstream hinted(trueColour);
    plat::LoadPicture(b, hinted);
    EXPECT_EQ(b.Width(), 3);
    // A frame off the screen but within the limits is gdk-pixbuf's to clip.
    std::istringstream offScreen(GifFrameAt(16000, 4000, 100, 100));
    // The frame ends at 16100 across, and the loaded picture keeps the 1 x 1 screen's width.
    plat::LoadPicture(b, offScreen);
    EXPECT_EQ(b.Width(), 1);
}

// The picture arrives in reads of its stream: a frame's descriptor split
// between two of them is seen whole.
TEST(PictureFiles, AGifFrameIsCheckedAcrossReads) {
    // Each further comment byte moves the second frame along by one, so a read that ends in this
    // stretch cuts the descriptor at a different place each time.
    for (size_t comment = 440; comment < 500; ++comment) {
        SCOPED_TRACE(comment);
        std::istringstream in(GifFrameAt(0, 0, 9000, 9000, comment));
        TBitmap32 b;
        try {
            plat::LoadPicture(b, in);
            ADD_FAILURE() << "loaded";
        } catch (const plat::Exception& e) {
            EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
        }
    }
}

// The reader is chosen by the signature: an SVG document never reaches a
// picture reader, whatever its name, and a name that promises another kind
// of picture than the content is refused.
TEST(PictureFiles, TheSignatureChoosesTheReaderAndMustMatchTheName) {
    const auto folder = test_support::TestFolder("platform");
    TBitmap32 source;
    Sample(source, true);
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='3' height='2'/>";
    struct Case {
        const char* Name;
        std::string Data;
        bool Loads;
    };
    // An extension is refused only when it names another kind than the content. Its case does not
    // matter, and an unknown or absent one leaves the choice to the signature. SVG is refused
    // under every name, also behind a byte order mark and white space.
    const Case cases[] = {
        {"svg.png", svg, false},
        {"svg-with-bom.png", "\xEF\xBB\xBF\n  " + svg, false},
        {"svg.gif", svg, false},
        {"svg-no-extension", svg, false},
        {"png.jpg", Png(source), false},
        {"bmp.png", Bmp(source), false},
        {"png.PNG", Png(source), true},
        {"png.picture", Png(source), true},
        {"png-no-extension", Png(source), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(folder / c.Name, c.Data);
        TBitmap32 b;
        if (c.Loads) {
            plat::LoadPictureFromFile(b, (folder / c.Name).string());
            EXPECT_EQ(b.Width(), 3);
        } else {
            EXPECT_THROW(plat::LoadPictureFromFile(b, (folder / c.Name).string()), plat::Exception);
            EXPECT_TRUE(b.Empty());
        }
    }
    struct Kind {
        std::string Head;
        plat::TPictureKind Kind;
    };
    const Kind kinds[] = {
        {Png(source), plat::TPictureKind::Png},   {Bmp(source), plat::TPictureKind::Bmp},
        {Ico(source), plat::TPictureKind::Ico},   {"GIF89a", plat::TPictureKind::Gif},
        {"\xFF\xD8\xFF\xE0", plat::TPictureKind::Jpeg}, {"\t<?xml version='1.0'?>", plat::TPictureKind::Svg},
        {"text", plat::TPictureKind::Unknown},   {"", plat::TPictureKind::Unknown},
    };
    for (const Kind& k : kinds)
        EXPECT_EQ(plat::PictureKindOfBytes(k.Head), k.Kind) << k.Head.substr(0, 8);
    // A stream has no name to compare, so here the content alone leads to the refusal.
    std::istringstream in(svg);
    TBitmap32 b;
    EXPECT_THROW(plat::LoadPicture(b, in), plat::Exception);
}

TEST(PictureFiles, PngKeepsStraightAlphaAndRefusesEmptyPictures) {
    const auto folder = test_support::TestFolder("platform");
    TBitmap32 source;
    Sample(source, true);
    const std::string name = (folder / "out.png").string();
    plat::SavePngToFile(source, name);
    TBitmap32 back;
    plat::LoadPictureFromFile(back, name);
    // Exact equality needs straight alpha: 90 scaled by 200 / 255 in whole numbers is 70, and
    // scaling back gives 89.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(back.Pixel(x, y), source.Pixel(x, y));
    TBitmap32 empty;
    std::ostringstream out;
    EXPECT_THROW(plat::SavePng(empty, out), plat::Exception);
    EXPECT_THROW(plat::SavePngToFile(source, "/nonexistent/folder/x.png"), plat::Exception);
}

} // namespace
