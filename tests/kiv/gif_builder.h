// GIF files made by the tests: a small LZW encoder and a writer that can
// also leave blocks out or cut them short.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kiv_test {

using Bytes = std::vector<uint8_t>;

// LZW codes packed as a GIF decoder reads them: the width grows when the
// decoder's next free slot reaches the width's limit; with ClearEvery > 0 a
// clear code goes out after that many codes, else the table fills and stays.
inline Bytes LzwEncode(const Bytes& Pixels, int MinSize, int ClearEvery = 0) {
    const int clear = 1 << MinSize, end = clear + 1;
    Bytes out;
    uint32_t bitBuf = 0;
    int bitCount = 0;
    int width = MinSize + 1, slot = end + 1, top = 1 << width;
    bool firstAfterClear = true;
    int sinceClear = 0;
    auto emit = [&](int Code) {
        bitBuf |= static_cast<uint32_t>(Code) << bitCount;
        bitCount += width;
        while (bitCount >= 8) {
            out.push_back(static_cast<uint8_t>(bitBuf));
            bitBuf >>= 8;
            bitCount -= 8;
        }
    };
    std::map<std::pair<int, int>, int> dict;
    int nextCode = end + 1;
    auto resetTable = [&] {
        dict.clear();
        nextCode = end + 1;
        width = MinSize + 1;
        slot = end + 1;
        top = 1 << width;
        firstAfterClear = true;
        sinceClear = 0;
    };
    // Mirrors the decoder's table after it has read one more code.
    auto emitData = [&](int Code) {
        emit(Code);
        ++sinceClear;
        if (firstAfterClear) {
            firstAfterClear = false;
            return;
        }
        if (slot <= top && slot < 4096) ++slot;
        if (slot >= top && width <= 11) {
            top *= 2;
            ++width;
        }
    };
    emit(clear);
    resetTable();
    if (!Pixels.empty()) {
        int prefix = Pixels[0];
        for (size_t i = 1; i < Pixels.size(); ++i) {
            const int b = Pixels[i];
            auto it = dict.find({prefix, b});
            if (it != dict.end()) {
                prefix = it->second;
                continue;
            }
            emitData(prefix);
            if (nextCode < 4096) dict[{prefix, b}] = nextCode++;
            prefix = b;
            if (ClearEvery > 0 && sinceClear >= ClearEvery) {
                emit(clear);
                resetTable();
            }
        }
        emitData(prefix);
    }
    emit(end);
    if (bitCount > 0) out.push_back(static_cast<uint8_t>(bitBuf));
    return out;
}

struct GifImage {
    int Left = 0, Top = 0, Width = 1, Height = 1;
    // Colour indexes in display order, Width x Height.
    Bytes Pixels;
    std::vector<uint32_t> LocalTable; // 0xRRGGBB; empty: the global table
    bool Interlaced = false;
    // A graphic control extension goes out when any of these is set.
    bool Gce = false;
    int Delay = 0;
    int Disposal = 0;
    int TransparentIndex = -1;
    // 0: from the table size.
    int LzwSize = 0;
    // Not empty: these bytes as the image data instead of encoding Pixels.
    Bytes RawLzw;
    int ClearEvery = 0;
};

struct GifFile {
    std::string Signature = "GIF89a";
    int Width = 1, Height = 1;
    std::vector<uint32_t> GlobalTable;
    int LoopCount = -1; // >= 0: a NETSCAPE block
    std::vector<GifImage> Images;
    bool Trailer = true;
};

inline void PutWord(Bytes& B, int V) {
    B.push_back(static_cast<uint8_t>(V));
    B.push_back(static_cast<uint8_t>(V >> 8));
}

inline int TableBits(size_t Size) {
    int bits = 1;
    while ((size_t{1} << bits) < Size)
        ++bits;
    return bits;
}

inline void PutTable(Bytes& B, const std::vector<uint32_t>& Table) {
    const size_t size = size_t{1} << TableBits(Table.size());
    for (size_t i = 0; i < size; ++i) {
        const uint32_t c = i < Table.size() ? Table[i] : 0;
        B.push_back(static_cast<uint8_t>(c >> 16));
        B.push_back(static_cast<uint8_t>(c >> 8));
        B.push_back(static_cast<uint8_t>(c));
    }
}

inline void PutSubBlocks(Bytes& B, const Bytes& Data) {
    for (size_t i = 0; i < Data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, Data.size() - i);
        B.push_back(static_cast<uint8_t>(n));
        B.insert(B.end(), Data.begin() + static_cast<long>(i), Data.begin() + static_cast<long>(i + n));
    }
    B.push_back(0);
}

// Rows in the order an interlaced image stores them.
inline std::vector<int> InterlacedRows(int Height) {
    std::vector<int> rows;
    for (int start : {0, 4, 2, 1}) {
        const int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
        for (int y = start; y < Height; y += step)
            rows.push_back(y);
    }
    return rows;
}

inline Bytes BuildGif(const GifFile& F) {
    Bytes b(F.Signature.begin(), F.Signature.end());
    PutWord(b, F.Width);
    PutWord(b, F.Height);
    const bool global = !F.GlobalTable.empty();
    b.push_back(static_cast<uint8_t>((global ? 0x80 : 0) | 0x70 | (global ? TableBits(F.GlobalTable.size()) - 1 : 0)));
    b.push_back(0);
    b.push_back(0);
    if (global) PutTable(b, F.GlobalTable);
    if (F.LoopCount >= 0) {
        b.insert(b.end(), {'!', 0xFF, 11});
        for (char c : std::string("NETSCAPE2.0"))
            b.push_back(static_cast<uint8_t>(c));
        b.insert(b.end(), {3, 1});
        PutWord(b, F.LoopCount);
        b.push_back(0);
    }
    for (const GifImage& im : F.Images) {
        if (im.Gce) {
            b.insert(b.end(), {'!', 0xF9, 4});
            b.push_back(static_cast<uint8_t>((im.Disposal << 2) | (im.TransparentIndex >= 0 ? 1 : 0)));
            PutWord(b, im.Delay);
            b.push_back(static_cast<uint8_t>(im.TransparentIndex >= 0 ? im.TransparentIndex : 0));
            b.push_back(0);
        }
        b.push_back(',');
        PutWord(b, im.Left);
        PutWord(b, im.Top);
        PutWord(b, im.Width);
        PutWord(b, im.Height);
        const bool local = !im.LocalTable.empty();
        b.push_back(static_cast<uint8_t>((local ? 0x80 : 0) | (im.Interlaced ? 0x40 : 0) |
                                         (local ? TableBits(im.LocalTable.size()) - 1 : 0)));
        if (local) PutTable(b, im.LocalTable);
        const size_t tableSize = local ? im.LocalTable.size() : F.GlobalTable.size();
        const int lzw = im.LzwSize ? im.LzwSize : std::max(2, TableBits(tableSize));
        b.push_back(static_cast<uint8_t>(lzw));
        Bytes data = im.RawLzw;
        if (data.empty()) {
            Bytes stored;
            if (im.Interlaced) {
                for (int y : InterlacedRows(im.Height))
                    stored.insert(stored.end(), im.Pixels.begin() + y * im.Width,
                                  im.Pixels.begin() + (y + 1) * im.Width);
            } else {
                stored = im.Pixels;
            }
            data = LzwEncode(stored, lzw, im.ClearEvery);
        }
        PutSubBlocks(b, data);
    }
    if (F.Trailer) b.push_back(';');
    return b;
}

// A two-frame animation with transparency, a local table and a loop count.
inline GifFile TwoFrameGif() {
    GifFile f;
    f.Width = 4;
    f.Height = 3;
    f.GlobalTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    f.LoopCount = 2;
    GifImage a;
    a.Width = 4;
    a.Height = 3;
    a.Pixels = {1, 1, 2, 2, 1, 3, 3, 2, 0, 0, 1, 1};
    a.Gce = true;
    a.Delay = 5;
    a.TransparentIndex = 3;
    GifImage b;
    b.Left = 1;
    b.Top = 1;
    b.Width = 2;
    b.Height = 2;
    b.Pixels = {0, 1, 1, 0};
    b.LocalTable = {0x101010, 0x202020};
    b.Gce = true;
    b.Delay = 20;
    b.Disposal = 2;
    f.Images = {a, b};
    return f;
}

} // namespace kiv_test
