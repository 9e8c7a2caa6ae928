/*
 * Decodes a GIF held in memory into colour tables and one array of palette indexes per image, and
 * turns these into bitmaps on request. LoadFromBuffer reads the header and then block after block;
 * extensions wait in FExtension until the next image takes them over, and ReadImage passes its
 * joined data to DecodeImage for the LZW step. GetBitmap gives an image on its own, while
 * GetStripBitmap composes the frames side by side with an optional mask. A load must succeed
 * before images are asked for. Errors are thrown as EInvalidGraphicOperation, but a load that
 * already has an image keeps it and ends quietly.
 */
#include "ui/KivUI/gif_decode_base.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <istream>
#include <iterator>

namespace kiv {

namespace {

// Indexed by the codes in the enum below, so entries must keep their places even where no code
// uses them.
const char* const kMessages[] = {
    "no error",
    "Invalid GIF Signature Code",
    "No Local or Global Color Table for Image",
    "Unknown Graphics Extension Type",
    "Unknown Graphics Operation Code",
    "Invalid Extension Block Size",
    "[special message]",
    "Invalid Extension Block Terminator",
    "Invalid Integer Size",
    "No GIF Terminator Found",
    "Extension Block Out-Of-Order With Image Data",
    "Invalid Image Descriptor Index",
    "Invalid LZW Code Size",
    "Invalid LZW Data Format",
    "LZW Code Overflow",
    "Value Out Of Range",
    "NIL Pointer assigned",
    "Invalid Color Table Size",
    "No Image Description",
    "Invalid Bitmap Image",
    "Invalid Color Table Index",
    "Invalid Interlace Pass",
    "Invalid Bitmap",
    "Too Many Colors In Bitmap",
    "Unexpected end of file",
    "Animated GIF too large",
    "Zero width or height",
    "next message",
};

enum {
    gifSignature = 1,
    gifNoColorTable = 2,
    gifOperationCode = 4,
    gifExtensionSize = 5,
    gifExtensionTerminator = 7,
    gifCodeSize = 12,
    gifLzwData = 13,
    gifOutOfRange = 15,
    gifNoImage = 18,
    gifEndOfFile = 24,
    gifTooLarge = 25,
    gifZeroSize = 26,
};

[[noreturn]] void GifError(int Code) {
    throw EInvalidGraphicOperation(std::string("TKivUIGif: ") + kMessages[Code]);
}

[[noreturn]] void GifError(const std::string& Text) {
    throw EInvalidGraphicOperation("TKivUIGif: " + Text);
}

constexpr uint8_t kImageSeparator = ',';
constexpr uint8_t kExtensionIntroducer = '!';
constexpr uint8_t kTrailer = ';';
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kApplicationLabel = 0xFF;

constexpr int kTableSize = 4096;

int ColorTableSize(uint8_t Packed) {
    // The low three bits hold an exponent: 0 gives 2 colours, 7 gives 256.
    return 1 << ((Packed & 7) + 1);
}

// Pixels of a 24-bit row hold blue, green, red.
void PutColor(uint8_t* Pixel, plat::TColor Color) {
    // TColor keeps red in its low byte, so the three bytes go out in reverse.
    Pixel[0] = static_cast<uint8_t>(Color >> 16);
    Pixel[1] = static_cast<uint8_t>(Color >> 8);
    Pixel[2] = static_cast<uint8_t>(Color);
}

// Monochrome rows: the leftmost pixel in the top bit.
void SetMaskBit(uint8_t* Row, int X, bool Value) {
    // X = 10 lies in byte 1 under the bit 0x80 >> 2, which is 0x20.
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (X & 7));
    if (Value)
        Row[X >> 3] |= bit;
    else
        Row[X >> 3] &= static_cast<uint8_t>(~bit);
}

bool MaskBit(const uint8_t* Row, int X) {
    return (Row[X >> 3] & (0x80 >> (X & 7))) != 0;
}

} // namespace

// Reads the file in memory; a field cut short by the end of the file is an error.
struct TKivUIGif::TReader {
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;

    void Need(size_t N) const {
        // Pos does not pass Size, so the subtraction cannot wrap, whereas Pos + N could overflow.
        if (Size - Pos < N) GifError(gifEndOfFile);
    }
    // Where a block must begin the end of the file reads as 0: a file
    // without a trailer ends there.
    uint8_t ByteOrZero() { return Pos < Size ? Data[Pos++] : 0; }
    uint8_t Byte() {
        Need(1);
        return Data[Pos++];
    }
    uint16_t Word() {
        Need(2);
        // Low byte first: 0x2C 0x01 reads as 300.
        const uint16_t v = static_cast<uint16_t>(Data[Pos] | (Data[Pos + 1] << 8));
        Pos += 2;
        return v;
    }
    void Bytes(void* To, size_t N) {
        Need(N);
        std::memcpy(To, Data + Pos, N);
        Pos += N;
    }
    // Length-prefixed blocks up to a length of 0.
    TGifDataSubBlocks SubBlocks() {
        TGifDataSubBlocks blocks;
        // The zero length that ends the list is consumed as well; data that stops before it is an
        // error.
        for (uint8_t n = Byte(); n != 0; n = Byte()) {
            Need(n);
            blocks.emplace_back(Data + Pos, Data + Pos + n);
            Pos += n;
        }
        return blocks;
    }
    // The sub-blocks' bytes run together.
    void SubBlockData(std::vector<uint8_t>& To) {
        for (uint8_t n = Byte(); n != 0; n = Byte()) {
            Need(n);
            To.insert(To.end(), Data + Pos, Data + Pos + n);
            Pos += n;
        }
    }
};

// The LZW state of the image being decoded (about 17 KB, made per image).
struct TKivUIGif::TGifZip {
    // A string of the table is a chain: rSuffix holds the last byte of a code's string and rPrefix
    // the code of the rest, down to a code that is itself a pixel. rCodeStack takes the bytes in
    // reverse. rCurSlot is the next free entry, rTopSlot the entry at which the code width grows.
    uint16_t rPrefix[kTableSize];
    uint8_t rSuffix[kTableSize];
    uint8_t rCodeStack[kTableSize];
    int rSP = 0;
    int rClearCode = 0;
    int rEndCode = 0;
    int rHighCode = 0;
    int rCurSize = 0;
    uint32_t rBitString = 0;
    int rBits = 0;
    int rCurSlot = 0;
    int rTopSlot = 0;
    int64_t rCurX = 0;
    int64_t rCurY = 0;
    int rCurPass = 0;

    void Push(int Code) {
        // Besides guarding the array, this ends the walk along a damaged chain that leads back
        // into itself.
        if (rSP >= kTableSize) GifError(gifLzwData);
        rCodeStack[rSP++] = static_cast<uint8_t>(Code);
    }
};

TKivUIGif::TKivUIGif() {
    FSignature.fill('-');
}

TKivUIGif::~TKivUIGif() = default;

void TKivUIGif::FreeImage() {
    FExtension.clear();
    FImageDescriptorList.clear();
    FColorTableList.clear();
    FSignature.fill('-');
    FScreenDescriptor = TGifScreenDescriptor{};
    // -1 means no global table; ReadImage relies on it to refuse an image without any table.
    FScreenDescriptor.rGlobalColorTable = -1;
    FLoopCount = -1;
    // The pixel limit is counted per load, so the sum starts over.
    FTotalPixels = 0;
}

void TKivUIGif::LoadFromStream(std::istream& Source) {
    // A stream read to its end before still carries its end flag; it is cleared, and the stream is
    // then rewound.
    Source.clear();
    Source.seekg(0);
    // A stream that cannot seek is read from where it stands.
    if (!Source) Source.clear();
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(Source)), std::istreambuf_iterator<char>());
    LoadFromBuffer(file.data(), file.size());
}

void TKivUIGif::LoadFromBuffer(const uint8_t* Data, size_t Size) {
    // The old images go before the new data is looked at, so a load that fails does not leave them
    // behind.
    FreeImage();
    TReader r{Data, Size};

    r.Bytes(FSignature.data(), FSignature.size());
    // Compared in upper case through a copy; FSignature keeps the letters as they came.
    std::string upper(FSignature.data(), FSignature.size());
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != "GIF87A" && upper != "GIF89A") GifError(gifSignature);

    FScreenDescriptor.rWidth = r.Word();
    FScreenDescriptor.rHeight = r.Word();
    const uint8_t packed = r.Byte();
    FScreenDescriptor.rGlobalColorValid = (packed & 0x80) != 0;
    // Example for the packed byte 0xF7: a global table is present, the resolution is 8, the sorted
    // bit is off and the table has 256 colours.
    FScreenDescriptor.rColorResolution = ((packed >> 4) & 7) + 1;
    FScreenDescriptor.rSorted = (packed & 0x08) != 0;
    FScreenDescriptor.rGlobalColorSize = ColorTableSize(packed);
    FScreenDescriptor.rBackgroundIndex = r.Byte();
    FScreenDescriptor.rAspectRatio = r.Byte();
    if (FScreenDescriptor.rGlobalColorValid) {
        // The global table is read before any local one and therefore has index 0.
        ReadColorTable(r, FScreenDescriptor.rGlobalColorSize);
        FScreenDescriptor.rGlobalColorTable = 0;
    }

    // From here on a damaged file is accepted as far as it went: an error ends the loop, and it is
    // passed on only when no image is left.
    try {
        for (;;) {
            const uint8_t op = r.ByteOrZero();
            // 0 also stands for the end of the data, see ByteOrZero.
            if (op == 0 || op == kTrailer) break;
            if (op == kImageSeparator)
                ReadImage(r);
            else if (op == kExtensionIntroducer)
                ReadExtension(r);
            else
                GifError(gifOperationCode);
        }
    } catch (const EInvalidGraphicOperation&) {
        // An image whose data never arrived has no pixels: it is dropped.
        if (!FImageDescriptorList.empty() && FImageDescriptorList.back()->rPixelList.empty())
            FImageDescriptorList.pop_back();
        if (FImageDescriptorList.empty()) {
            FExtension.clear();
            throw;
        }
    }
    // Extensions after the last image belong to none and are dropped.
    FExtension.clear();
    if (FImageDescriptorList.empty()) GifError(gifNoImage);
}

void TKivUIGif::ReadColorTable(TReader& R, int Size) {
    TGifColorTable table;
    table.rSize = Size;
    // Room for the largest table ColorTableSize can give, 256 entries.
    uint8_t rgb[3 * 256];
    R.Bytes(rgb, 3 * static_cast<size_t>(Size));
    for (int i = 0; i < Size; ++i)
        table.rColors[i] = static_cast<plat::TColor>(rgb[3 * i] | (rgb[3 * i + 1] << 8) | (rgb[3 * i + 2] << 16));
    FColorTableList.push_back(table);
}

void TKivUIGif::ReadExtension(TReader& R) {
    // A blank entry goes in first and is replaced at the end. If the block turns out bad it stays
    // behind, but LoadFromBuffer clears the list on both of its ways out.
    FExtension.emplace_back();
    const uint8_t label = R.Byte();
    // Filled in a copy: the list may grow while sub-blocks are read.
    TGifExtension ext;
    ext.rLabel = label;
    switch (label) {
    case kGraphicControlLabel: {
        TGifGraphicControlExtension& g = ext.rGraphic;
        g.rBlockSize = R.Byte();
        if (g.rBlockSize != 4) GifError(gifExtensionSize);
        const uint8_t packed = R.Byte();
        // A packed byte of 0x09 means disposal 2 with a valid transparent index and no user input.
        g.rDisposal = (packed >> 2) & 7;
        g.rUserInputValid = (packed & 2) != 0;
        g.rTransparentValid = (packed & 1) != 0;
        g.rDelayTime = R.Word();
        g.rTransparentIndex = R.Byte();
        if (R.Byte() != 0) GifError(gifExtensionTerminator);
        break;
    }
    case kCommentLabel:
        ext.rComment = R.SubBlocks();
        break;
    case kPlainTextLabel: {
        TGifPlainTextExtension& p = ext.rPlainText;
        p.rBlockSize = R.Byte();
        // The 12 bytes are the four words and four single bytes read below.
        if (p.rBlockSize != 12) GifError(gifExtensionSize);
        p.rGridLeft = R.Word();
        p.rGridTop = R.Word();
        p.rGridWidth = R.Word();
        p.rGridHeight = R.Word();
        p.rCellWidth = R.Byte();
        p.rCellHeight = R.Byte();
        p.rForegroundIndex = R.Byte();
        p.rBackgroundIndex = R.Byte();
        p.rPlainTextData = R.SubBlocks();
        break;
    }
    case kApplicationLabel: {
        TGifApplicationExtension& a = ext.rApp;
        a.rBlockSize = R.Byte();
        // 11 bytes are the eight of the identifier and the three of the authentication code; a
        // block of another size is skipped, and its sub-blocks are still read to reach the next
        // block.
        if (a.rBlockSize == 11) {
            R.Bytes(a.rIdentifier.data(), a.rIdentifier.size());
            R.Bytes(a.rAuthentCode.data(), a.rAuthentCode.size());
            a.rAppData = R.SubBlocks();
            // The loop count follows the first byte of the three-byte block, low byte first: 01 05
            // 00 gives 5.
            if (std::string(a.rIdentifier.data(), a.rIdentifier.size()) == "NETSCAPE" && !a.rAppData.empty() &&
                a.rAppData[0].size() == 3)
                FLoopCount = a.rAppData[0][1] | (a.rAppData[0][2] << 8);
        } else {
            R.Need(a.rBlockSize);
            R.Pos += a.rBlockSize;
            a.rAppData = R.SubBlocks();
        }
        break;
    }
    default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", label);
        // An unknown label throws, which ends the load; images read before it are kept.
        GifError(std::string("unknown extension: ") + hex);
    }
    }
    FExtension.back() = std::move(ext);
}

void TKivUIGif::ReadImage(TReader& R) {
    // Entered in the list before its fields are read. If the data breaks off, the entry still has
    // no pixels, and that is how LoadFromBuffer knows to remove it.
    FImageDescriptorList.push_back(std::make_unique<TGifImageDescriptor>());
    TGifImageDescriptor& id = *FImageDescriptorList.back();
    // The waiting extensions become this image's own. The list is cleared explicitly so that the
    // next image starts from an empty one.
    id.rExtensionList = std::move(FExtension);
    FExtension.clear();

    id.rLeft = R.Word();
    id.rTop = R.Word();
    id.rWidth = R.Word();
    // The height is cut to the screen's, so an image of 300 rows on a screen of 200 stores 200.
    // The width is kept, as it sets the row length of the pixel data.
    id.rHeight = std::min(R.Word(), FScreenDescriptor.rHeight);
    const uint8_t packed = R.Byte();
    id.rLocalColorValid = (packed & 0x80) != 0;
    id.rInterlaced = (packed & 0x40) != 0;
    id.rSorted = (packed & 0x20) != 0;
    id.rLocalColorSize = ColorTableSize(packed);
    if (id.rLocalColorValid) {
        ReadColorTable(R, id.rLocalColorSize);
        // The table just read is the last in the list.
        id.rLocalColorTable = ColorTableCount() - 1;
    } else {
        if (FScreenDescriptor.rGlobalColorTable < 0) GifError(gifNoColorTable);
        id.rLocalColorTable = FScreenDescriptor.rGlobalColorTable;
    }
    id.rLZWSize = R.Byte();
    std::vector<uint8_t> data;
    R.SubBlockData(data);

    // Computed in 64 bits, because two 16-bit sides can exceed an int: 65535 * 65535 is above four
    // billion.
    id.rPixelCount = int64_t{id.rWidth} * id.rHeight;
    if (id.rPixelCount == 0) GifError(gifZeroSize);
    // Checked over the sum of the images and before the allocation, so a small file cannot ask for
    // unlimited memory.
    if (FTotalPixels + id.rPixelCount > kMaxTotalPixels) GifError(gifTooLarge);
    FTotalPixels += id.rPixelCount;
    // Sized, and thereby zeroed, before decoding. If the LZW data fails, the image no longer
    // counts as empty and is kept, with index 0 where nothing was written.
    id.rPixelList.resize(static_cast<size_t>(id.rPixelCount));
    DecodeImage(id, data);
}

void TKivUIGif::DecodeImage(TGifImageDescriptor& ID, const std::vector<uint8_t>& Data) {
    // Wider codes than 12 bits never fit the table; the first code read
    // would fail on its width anyway.
    if (ID.rLZWSize >= 12) GifError(gifCodeSize);
    auto zip = std::make_unique<TGifZip>();
    TGifZip& z = *zip;
    std::memset(z.rPrefix, 0, sizeof z.rPrefix);
    std::memset(z.rSuffix, 0, sizeof z.rSuffix);
    // With a code size of 8, codes start 9 bits wide, pixels are 0 to 255, 256 clears, 257 ends,
    // and the first free entry is 258.
    z.rCurSize = ID.rLZWSize + 1;
    z.rClearCode = 1 << ID.rLZWSize;
    z.rEndCode = z.rClearCode + 1;
    z.rHighCode = z.rClearCode - 1;
    z.rCurPass = 1;
    size_t pos = 0;

    auto readCode = [&]() -> int {
        if (z.rCurSize > 12) GifError(gifCodeSize);
        // Bytes are added above the bits still waiting, and codes leave at the low end. With 3-bit
        // codes the byte 0x8C gives 4, then 1, and two bits remain. At most 11 bits wait when a
        // byte is added, so 32 bits suffice.
        while (z.rBits < z.rCurSize) {
            // Past the end of the data zero bits are supplied, so that a code already begun can be
            // finished.
            const uint32_t b = pos < Data.size() ? Data[pos++] : 0;
            z.rBitString |= b << z.rBits;
            z.rBits += 8;
        }
        const int code = static_cast<int>(z.rBitString & ((1u << z.rCurSize) - 1));
        z.rBitString >>= z.rCurSize;
        z.rBits -= z.rCurSize;
        return code;
    };
    // A full table takes no more entries; the existing codes stay in use until the next clear
    // code.
    auto mayAdd = [&] { return z.rCurSlot <= z.rTopSlot && z.rCurSlot < kTableSize; };
    auto add = [&](int Prefix, int Suffix) {
        z.rPrefix[z.rCurSlot] = static_cast<uint16_t>(Prefix);
        z.rSuffix[z.rCurSlot] = static_cast<uint8_t>(Suffix);
        ++z.rCurSlot;
    };
    auto checkWidth = [&] {
        // At 9 bits the limit is 512: when entry 511 has been filled, codes become 10 bits wide
        // and the limit 1024. At 12 bits the width stays.
        if (z.rCurSlot >= z.rTopSlot && z.rCurSize <= 11) {
            z.rTopSlot *= 2;
            ++z.rCurSize;
        }
    };
    // Pushes the string of Code, last byte first; returns its first byte.
    auto unpack = [&](int Code) {
        int c = Code;
        // Codes up to rHighCode are pixels and end the chain.
        while (c > z.rHighCode) {
            z.Push(z.rSuffix[c]);
            c = z.rPrefix[c];
        }
        z.Push(c);
        return c;
    };
    const int64_t width = ID.rWidth;
    const int64_t height = ID.rHeight;
    // Every row is visited once before the passes start over, so this many
    // writes inside the picture fill it.
    int64_t written = 0;
    auto putPixel = [&](uint8_t Value) {
        if (z.rCurY < height) {
            ID.rPixelList[static_cast<size_t>(z.rCurY * width + z.rCurX)] = Value;
            ++written;
        }
        if (++z.rCurX < width) return;
        // A row is full; what follows picks the next one.
        z.rCurX = 0;
        if (!ID.rInterlaced) {
            ++z.rCurY;
            return;
        }
        // Entry 0 is unused, since passes count from 1 to 4. For 16 interlaced rows they visit 0,
        // 8; then 4, 12; then 2, 6, 10, 14; then the odd rows.
        static const int kStep[5] = {0, 8, 8, 4, 2};
        static const int kStart[5] = {0, 0, 4, 2, 1};
        z.rCurY += kStep[z.rCurPass];
        if (z.rCurY >= height) {
            z.rCurPass = z.rCurPass % 4 + 1;
            z.rCurY = kStart[z.rCurPass];
        }
    };

    int code = readCode();
    int prev = code;
    while (code != z.rEndCode) {
        if (code == z.rClearCode) {
            // A clear code returns to the starting width and forgets the table by moving the free
            // slot back; old entries are overwritten as new ones come.
            z.rCurSize = ID.rLZWSize + 1;
            z.rCurSlot = z.rEndCode + 1;
            z.rTopSlot = 1 << z.rCurSize;
            // Clear codes in a row count as one. The loop ends at the end of the data too, since
            // the zeros read there are not a clear code.
            do
                code = readCode();
            while (code == z.rClearCode);
            if (code == z.rEndCode) GifError(gifLzwData);
            if (code >= z.rCurSlot) code = 0;
            // The first code after a clear has no predecessor, so it is put out as it is and adds
            // no entry.
            z.Push(code);
            prev = code;
        } else if (code < z.rCurSlot) {
            const int first = unpack(code);
            // The new entry is the previous string plus the first byte of the current one, which
            // is known only after unpacking.
            if (mayAdd()) add(prev, first);
            prev = code;
            checkWidth();
        } else if (code == z.rCurSlot) {
            // The code names the entry about to be made. Its string is the previous one followed
            // by that one's own first byte, so the byte is looked up and the entry added before
            // unpacking. With 65 as the previous code and 258 as the free slot, code 258 yields
            // 65, 65.
            int c = prev;
            for (int steps = 0; c > z.rHighCode; ++steps) {
                // Bounds the walk, as a damaged chain might not lead down to a pixel.
                if (steps >= kTableSize) GifError(gifLzwData);
                c = z.rPrefix[c];
            }
            if (mayAdd()) add(prev, c);
            checkWidth();
            unpack(code);
            prev = code;
        } else {
            GifError(gifLzwData);
        }
        // Taking from the top turns the reversed string round again; bytes beyond the last pixel
        // stay on the stack unused.
        while (z.rSP > 0 && written < ID.rPixelCount)
            putPixel(z.rCodeStack[--z.rSP]);
        // Codes past a full picture only cost time (up to 4096 pixels each)
        // and would start the interlace passes over.
        if (written >= ID.rPixelCount) break;
        // Whole codes may still wait in the bit buffer when the data ends
        // (the last pixels of a small image share the final byte with the
        // end code): they are decoded too.
        if (pos >= Data.size() && z.rBits < z.rCurSize) break;
        code = readCode();
    }
}

const TGifImageDescriptor& TKivUIGif::GetImageDescriptor(int Index) const {
    // The range check the other accessors lean on: they come through here and so throw for a bad
    // index.
    if (Index < 0 || Index >= ImageCount()) GifError(gifOutOfRange);
    return *FImageDescriptorList[static_cast<size_t>(Index)];
}

const TGifColorTable& TKivUIGif::GetColorTable(int Index) const {
    const TGifImageDescriptor& id = GetImageDescriptor(Index);
    if (id.rLocalColorTable < 0 || id.rLocalColorTable >= ColorTableCount()) GifError(gifOutOfRange);
    return FColorTableList[static_cast<size_t>(id.rLocalColorTable)];
}

int TKivUIGif::GetImageDepth(int Index) const {
    // The depth is the number of entries in the table, for instance 256, not a count of bits.
    return GetColorTable(Index).rSize;
}

const TGifGraphicControlExtension* TKivUIGif::FirstGraphic(int Index) const {
    // The first graphic control block decides if an image has several. The pointer leads into the
    // image and ends with the next load.
    for (const TGifExtension& e : GetImageDescriptor(Index).rExtensionList)
        if (e.rLabel == kGraphicControlLabel) return &e.rGraphic;
    return nullptr;
}

int TKivUIGif::GetImageDelay(int Index) const {
    const TGifGraphicControlExtension* g = FirstGraphic(Index);
    // In the file's own unit of 1/100 second; 0 when the image has no such block.
    return g ? g->rDelayTime : 0;
}

int TKivUIGif::GetImageDisposal(int Index) const {
    const TGifGraphicControlExtension* g = FirstGraphic(Index);
    // Reduces the three-bit field to 0 to 3, so a stored 5 counts as 1.
    return g ? g->rDisposal & 3 : 0;
}

int TKivUIGif::GetTransparentIndex(int Index) const {
    const TGifGraphicControlExtension* g = FirstGraphic(Index);
    // -1 matches no pixel, as the indexes are bytes; callers can compare without a separate test.
    return g && g->rTransparentValid ? g->rTransparentIndex : -1;
}

bool TKivUIGif::Transparent() const {
    for (const auto& id : FImageDescriptorList)
        for (const TGifExtension& e : id->rExtensionList)
            if (e.rLabel == kGraphicControlLabel && e.rGraphic.rTransparentValid) return true;
    return false;
}

const plat::TBitmap& TKivUIGif::GetBitmap(int Index) {
    // Called for its range check alone, before any bitmap is made.
    GetImageDescriptor(Index);
    // The first call builds the bitmaps of all images and later calls find them ready. The
    // reference returned belongs to the image and ends with the next load.
    for (int i = 0; i < ImageCount(); ++i) {
        TGifImageDescriptor& id = *FImageDescriptorList[static_cast<size_t>(i)];
        if (id.rBitmap) continue;
        // A copy of the table: another image sharing it keeps its own colour
        // for this image's transparent index.
        TGifColorTable table = GetColorTable(i);
        const int t = GetTransparentIndex(i);
        id.rBitmapTransparent = t >= 0 && t < table.rSize;
        if (id.rBitmapTransparent) table.rColors[static_cast<size_t>(t)] = kTransparentColor;
        auto bitmap = std::make_unique<plat::TBitmap>();
        bitmap->SetPixelFormat(plat::pf24bit);
        bitmap->SetSize(id.rWidth, id.rHeight);
        for (int y = 0; y < id.rHeight; ++y) {
            uint8_t* row = bitmap->ScanLine(y);
            const uint8_t* src = id.rPixelList.data() + static_cast<size_t>(y) * id.rWidth;
            // A pixel whose index lies past the table is left as SetSize made it.
            for (int x = 0; x < id.rWidth; ++x)
                if (src[x] < table.rSize) PutColor(row + 3 * x, table.rColors[src[x]]);
        }
        id.rBitmap = std::move(bitmap);
    }
    return *FImageDescriptorList[static_cast<size_t>(Index)]->rBitmap;
}

// Lays the frames side by side, cell i starting at i * w. A cell is first a copy of the composite
// before it and then gets its own image drawn over, so it shows the whole picture at that moment.
// Mask receives a 1-bit strip of the same size, with set bits for transparent pixels, or null when
// no image has a transparent index.
std::unique_ptr<plat::TBitmap> TKivUIGif::GetStripBitmap(std::unique_ptr<plat::TBitmap>& Mask) {
    Mask.reset();
    const int64_t w = Width();
    const int64_t h = Height();
    const int64_t n = ImageCount();
    const bool transparent = Transparent();
    // Rows are rounded up to four bytes: three frames of width 5 need 45 bytes and take 48. The
    // 64-bit sums let the limit be tested before sizes are cast to int.
    const int64_t rowSize = (w * 3 * n + 3) / 4 * 4;
    if (rowSize * h + 54 > (transparent ? kMaxTransparentStripBytes : kMaxStripBytes)) GifError(gifTooLarge);

    auto strip = std::make_unique<plat::TBitmap>();
    strip->SetPixelFormat(plat::pf24bit);
    strip->SetSize(static_cast<int>(w * n), static_cast<int>(h));
    std::unique_ptr<plat::TBitmap> mask;
    if (transparent) {
        mask = std::make_unique<plat::TBitmap>();
        mask->SetPixelFormat(plat::pf1bit);
        mask->SetSize(static_cast<int>(w * n), static_cast<int>(h));
        // The mask starts fully transparent; drawn pixels clear their bits, so parts of the screen
        // no image covers stay transparent.
        std::fill_n(mask->Bits(), static_cast<size_t>(mask->Stride()) * static_cast<size_t>(h), uint8_t{0xFF});
    }

    for (int i = 0; i < n; ++i) {
        const TGifImageDescriptor& id = GetImageDescriptor(i);
        const TGifColorTable& table = GetColorTable(i);
        const int t = GetTransparentIndex(i);
        const int cellLeft = static_cast<int>(i * w);
        // The image's rectangle on the screen, clipped to the cell.
        const int rows = id.rTop >= h ? 0 : static_cast<int>(std::min<int64_t>(id.rHeight, h - id.rTop));
        // An image 20 wide at left 90 on a screen 100 wide draws 10 columns; one that begins
        // beyond the edge draws none. This keeps pixels out of the neighbouring cell.
        const int cols = id.rLeft >= w ? 0 : static_cast<int>(std::min<int64_t>(id.rWidth, w - id.rLeft));
        for (int r = 0; r < rows; ++r) {
            const int y = id.rTop + r;
            uint8_t* dst = strip->ScanLine(y);
            uint8_t* maskRow = mask ? mask->ScanLine(y) : nullptr;
            // The source still steps by the image's full width, whatever was clipped.
            const uint8_t* src = id.rPixelList.data() + static_cast<size_t>(r) * id.rWidth;
            for (int c = 0; c < cols; ++c) {
                const int x = cellLeft + id.rLeft + c;
                const int index = src[c];
                if (index != t) {
                    // An index past the table has no colour of its own: black.
                    PutColor(dst + 3 * static_cast<size_t>(x), index < table.rSize ? table.rColors[index] : 0);
                    if (maskRow) SetMaskBit(maskRow, x, false);
                } else if (i == 0) {
                    PutColor(dst + 3 * static_cast<size_t>(x), 0);
                    if (maskRow) SetMaskBit(maskRow, x, true);
                }
            }
        }
        // The last cell has no successor to prepare.
        if (i + 1 == n || w == 0) break;
        // The next frame starts from this composite.
        for (int y = 0; y < h; ++y) {
            uint8_t* row = strip->ScanLine(y);
            // The two cells lie next to one another in the row and do not overlap, so memcpy is
            // allowed.
            std::memcpy(row + 3 * static_cast<size_t>(cellLeft + w), row + 3 * static_cast<size_t>(cellLeft),
                        3 * static_cast<size_t>(w));
            if (!mask) continue;
            uint8_t* maskRow = mask->ScanLine(y);
            for (int x = 0; x < w; ++x)
                SetMaskBit(maskRow, cellLeft + static_cast<int>(w) + x, MaskBit(maskRow, cellLeft + x));
        }
        // Applied to the copy in the next cell, after copying and before that frame is drawn; this
        // frame's own cell stays complete. Values 2 and 3 are handled alike: the image's rectangle
        // becomes transparent in the mask, while the colours in the strip remain.
        const int disposal = GetImageDisposal(i);
        if (mask && (disposal == 2 || disposal == 3)) {
            for (int r = 0; r < rows; ++r) {
                uint8_t* maskRow = mask->ScanLine(id.rTop + r);
                for (int c = 0; c < cols; ++c)
                    SetMaskBit(maskRow, static_cast<int>(cellLeft + w + id.rLeft + c), true);
            }
        }
    }
    // Handed over at the very end: if something throws earlier, the caller's Mask is left null
    // from the reset above.
    Mask = std::move(mask);
    return strip;
}

} // namespace kiv
