#include "platform/graphics/image_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

namespace plat {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
// Refuse sizes no picture of ours reaches, before allocating for them.
constexpr int64_t kMaxPixels = int64_t{1} << 28;
// The longest BMP info header there is (version 5).
constexpr uint32_t kBmpInfoHeaderMax = 124;
// The farthest a BMP's pixels may start: headers, colour table and a gap.
constexpr uint32_t kBmpPixelOffsetMax = uint32_t{1} << 24;

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ReadExact(std::istream& s, uint8_t* p, size_t n) {
    s.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(s.gcount()) != n) throw Exception("Bitmap image is not valid");
}

// Shift and width of a channel mask, to scale any mask to 8 bits.
struct Channel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;
    explicit Channel(uint32_t m) : Mask(m) {
        if (!m) return;
        while (!((m >> Shift) & 1))
            ++Shift;
        while (Shift + Bits < 32 && ((m >> (Shift + Bits)) & 1))
            ++Bits;
    }
    uint8_t Get(uint32_t v, uint8_t Absent) const {
        if (!Mask) return Absent;
        const uint32_t x = (v & Mask) >> Shift;
        const uint32_t max = Bits >= 32 ? 0xFFFFFFFFu : ((1u << Bits) - 1);
        return static_cast<uint8_t>((static_cast<uint64_t>(x) * 255 + max / 2) / max);
    }
};

} // namespace

void LoadBmp32(TBitmap32& Bitmap, std::istream& Stream) {
    uint8_t fh[14];
    ReadExact(Stream, fh, sizeof fh);
    if (fh[0] != 'B' || fh[1] != 'M') throw Exception("Bitmap image is not valid");
    const uint32_t pixelOffset = Get32(fh + 10);

    uint8_t ih[kBmpInfoHeaderMax] = {};
    ReadExact(Stream, ih, 4);
    const uint32_t headerSize = Get32(ih);
    if (headerSize < 40 || headerSize > sizeof ih) throw Exception("Bitmap image is not valid");
    ReadExact(Stream, ih + 4, headerSize - 4);
    const int32_t width = static_cast<int32_t>(Get32(ih + 4));
    const int32_t rawHeight = static_cast<int32_t>(Get32(ih + 8));
    const uint16_t bpp = Get16(ih + 14);
    const uint32_t compression = Get32(ih + 16);
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) throw Exception("Bitmap image is not valid");
    const bool bottomUp = rawHeight > 0;
    const int32_t height = bottomUp ? rawHeight : -rawHeight;
    if (static_cast<int64_t>(width) * height > kMaxPixels) throw Exception("Bitmap image is too large");

    uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    bool alphaFromFile = false;
    int64_t consumed = 14 + static_cast<int64_t>(headerSize);
    if (bpp == 32 && compression == kBiRgb) {
        masks[3] = 0xFF000000;
        alphaFromFile = true;
    } else if (bpp == 32 && (compression == kBiBitfields || compression == kBiAlphaBitfields)) {
        const uint32_t count = compression == kBiAlphaBitfields ? 4 : 3;
        if (headerSize >= 52) {
            for (uint32_t i = 0; i < count; ++i)
                masks[i] = Get32(ih + 40 + 4 * i);
            if (headerSize >= 56) masks[3] = Get32(ih + 52);
        } else {
            // The masks follow a plain 40-byte header.
            uint8_t m[16];
            ReadExact(Stream, m, 4 * count);
            consumed += 4 * count;
            for (uint32_t i = 0; i < count; ++i)
                masks[i] = Get32(m + 4 * i);
        }
        alphaFromFile = masks[3] != 0;
    } else if (!(bpp == 24 && compression == kBiRgb)) {
        throw Exception("Bitmap format not supported");
    }

    // Read forward to the pixels: the stream need not be seekable.
    const int64_t skip = static_cast<int64_t>(pixelOffset) - consumed;
    if (skip > 0) {
        if (skip > (int64_t{1} << 24)) throw Exception("Bitmap image is not valid");
        std::vector<uint8_t> pad(static_cast<size_t>(skip));
        ReadExact(Stream, pad.data(), pad.size());
    }

    const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    // The buffer grows only as the bytes arrive, so a header that declares
    // more pixels than the stream holds fails before anything large is
    // allocated.
    const size_t total = stride * static_cast<size_t>(height);
    std::vector<uint8_t> rows;
    constexpr size_t kChunk = size_t{1} << 20;
    while (rows.size() < total) {
        const size_t n = std::min(kChunk, total - rows.size());
        const size_t at = rows.size();
        rows.resize(at + n);
        ReadExact(Stream, rows.data() + at, n);
    }

    const Channel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
    TBitmap32 result(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = rows.data() + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        TColor32* dst = result.ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            if (bpp == 24) {
                const uint8_t* p = src + 3 * x;
                dst[x] = Color32(p[2], p[1], p[0]);
            } else {
                const uint32_t v = Get32(src + 4 * x);
                dst[x] = Color32(r.Get(v, 0), g.Get(v, 0), b.Get(v, 0), alphaFromFile ? a.Get(v, 255) : 255);
            }
        }
    }
    std::vector<uint8_t>().swap(rows); // at most two copies of a large picture at once
    Bitmap.SetSize(width, height);
    std::memcpy(Bitmap.Bits(), result.Bits(), static_cast<size_t>(width) * height * sizeof(TColor32));
}

void SaveBmp32(const TBitmap32& Bitmap, std::ostream& Stream) {
    const uint32_t w = static_cast<uint32_t>(Bitmap.Width());
    const uint32_t h = static_cast<uint32_t>(Bitmap.Height());
    const uint32_t imageSize = 4 * w * h;
    std::vector<uint8_t> head;
    head.reserve(54);
    head.push_back('B');
    head.push_back('M');
    Put32(head, 54 + imageSize);
    head.push_back('G');
    head.push_back('R');
    head.push_back('3');
    head.push_back('2');
    Put32(head, 54);
    Put32(head, 40);
    Put32(head, w);
    Put32(head, h);
    Put16(head, 1);
    Put16(head, 32);
    Put32(head, kBiRgb);
    Put32(head, imageSize);
    Put32(head, 0);
    Put32(head, 0);
    Put32(head, 0);
    Put32(head, 0);
    Stream.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::vector<uint8_t> row(4 * static_cast<size_t>(w));
    for (uint32_t y = h; y-- > 0;) {
        const TColor32* src = Bitmap.ScanLine(static_cast<int>(y));
        for (uint32_t x = 0; x < w; ++x) {
            const TColor32 c = src[x];
            row[4 * x] = BlueComponent(c);
            row[4 * x + 1] = GreenComponent(c);
            row[4 * x + 2] = RedComponent(c);
            row[4 * x + 3] = AlphaComponent(c);
        }
        Stream.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    if (!Stream) throw Exception("Cannot write bitmap");
}

} // namespace plat

namespace plat {

namespace {

struct GObjectUnref {
    void operator()(void* P) const { g_object_unref(P); }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* E) const { g_error_free(E); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

bool Beyond(int64_t Width, int64_t Height) {
    return Width > kMaxPictureSide || Height > kMaxPictureSide || Width * Height > kMaxPicturePixels;
}

bool TooLarge(int64_t Width, int64_t Height) {
    return Width <= 0 || Height <= 0 || Beyond(Width, Height);
}

// gdk-pixbuf's GIF reader allocates for each frame the size its image
// descriptor states (up to 4 bytes a pixel) as soon as it reads it, wherever
// the frame lies against the logical screen, which is all "size-prepared"
// tells of. This follows the file's blocks as the bytes arrive, the way that
// reader does: between blocks any byte but ',', '!' and ';' is passed over,
// an extension is skipped by its sub-blocks, nothing after the trailer is
// read. It tells of a frame whose right or bottom edge lies beyond the
// picture limits before the reader is given the bytes that hold it.
class TGifFrames {
public:
    // False once a frame reaches beyond the limits.
    bool Fit(const char* Data, size_t N) {
        for (size_t i = 0; i < N && At != TAt::End && !Outside;) {
            const size_t n = std::min(N - i, Want - Got.size());
            Got.append(Data + i, n);
            i += n;
            if (Got.size() == Want) Step();
        }
        return !Outside;
    }

private:
    enum class TAt { Screen, ScreenTable, Block, Label, Image, ImageTable, CodeSize, SubBlockSize, SubBlock, End };

    static size_t TableBytes(uint8_t Flags) { return size_t{3} << ((Flags & 7) + 1); }

    void Go(TAt Next, size_t N) {
        At = Next;
        Want = N;
    }

    void Step() {
        const auto* p = reinterpret_cast<const uint8_t*>(Got.data());
        switch (At) {
        case TAt::Screen: // signature and logical screen descriptor
            if (p[10] & 0x80)
                Go(TAt::ScreenTable, TableBytes(p[10]));
            else
                Go(TAt::Block, 1);
            break;
        case TAt::ScreenTable: Go(TAt::Block, 1); break;
        case TAt::Block:
            if (p[0] == ',')
                Go(TAt::Image, 9);
            else if (p[0] == '!')
                Go(TAt::Label, 1);
            else if (p[0] == ';')
                Go(TAt::End, 1);
            break;
        case TAt::Label: Go(TAt::SubBlockSize, 1); break;
        case TAt::Image:
            Outside = Beyond(Get16(p) + Get16(p + 4), Get16(p + 2) + Get16(p + 6));
            if (p[8] & 0x80)
                Go(TAt::ImageTable, TableBytes(p[8]));
            else
                Go(TAt::CodeSize, 1);
            break;
        case TAt::ImageTable: Go(TAt::CodeSize, 1); break;
        case TAt::CodeSize: Go(TAt::SubBlockSize, 1); break;
        case TAt::SubBlockSize:
            if (p[0])
                Go(TAt::SubBlock, p[0]);
            else
                Go(TAt::Block, 1);
            break;
        case TAt::SubBlock: Go(TAt::SubBlockSize, 1); break;
        case TAt::End: break;
        }
        Got.clear();
    }

    TAt At = TAt::Screen;
    size_t Want = 13;
    std::string Got; // the bytes of the current step so far: at most a colour table
    bool Outside = false;
};

// gdk-pixbuf's ICO reader allocates up to the offset a directory entry gives
// for its picture before it reads that far. This follows the directory as the
// bytes arrive and tells of an offset no icon reaches.
class TIcoDirectory {
public:
    // False once an entry's picture starts beyond the limit.
    bool Fit(const char* Data, size_t N) {
        for (size_t i = 0; i < N && Entries != 0 && !Outside; ++i) {
            Got.push_back(Data[i]);
            if (Got.size() < Want) continue;
            const auto* p = reinterpret_cast<const uint8_t*>(Got.data());
            if (Entries < 0) {
                Entries = Get16(p + 4);
            } else {
                Outside = Get32(p + 12) > kIcoPictureOffsetMax;
                --Entries;
            }
            Got.clear();
            Want = 16;
        }
        return !Outside;
    }

private:
    static constexpr uint32_t kIcoPictureOffsetMax = uint32_t{1} << 24;
    size_t Want = 6;  // the header, then one entry at a time
    std::string Got;
    int Entries = -1; // not known before the header
    bool Outside = false;
};

struct LoadState {
    bool TooLarge = false;
};

// Called once the format knows the picture's size, before its pixels are
// allocated: a size of 0 tells the loader to stop.
void OnSizePrepared(GdkPixbufLoader* Loader, gint Width, gint Height, gpointer Data) {
    if (!TooLarge(Width, Height)) return;
    static_cast<LoadState*>(Data)->TooLarge = true;
    gdk_pixbuf_loader_set_size(Loader, 0, 0);
}

[[noreturn]] void RaiseTooLarge() {
    throw Exception("The picture is too large (at most " + std::to_string(kMaxPictureSide) + " pixels a side and " +
                    std::to_string(kMaxPicturePixels) + " pixels)");
}

const char* PixbufType(TPictureKind Kind) {
    switch (Kind) {
    case TPictureKind::Png: return "png";
    case TPictureKind::Jpeg: return "jpeg";
    case TPictureKind::Bmp: return "bmp";
    case TPictureKind::Gif: return "gif";
    case TPictureKind::Ico: return "ico";
    default: return nullptr;
    }
}

const char* KindName(TPictureKind Kind) {
    switch (Kind) {
    case TPictureKind::Png: return "PNG";
    case TPictureKind::Jpeg: return "JPEG";
    case TPictureKind::Bmp: return "BMP";
    case TPictureKind::Gif: return "GIF";
    case TPictureKind::Ico: return "ICO";
    case TPictureKind::Svg: return "SVG";
    default: return "unknown";
    }
}

} // namespace

TPictureKind PictureKindOfBytes(const std::string& Head) {
    const auto starts = [&](const char* Sig, size_t N) { return Head.size() >= N && Head.compare(0, N, Sig, N) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return TPictureKind::Png;
    if (starts("\xFF\xD8\xFF", 3)) return TPictureKind::Jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return TPictureKind::Gif;
    if (starts("BM", 2)) return TPictureKind::Bmp;
    if (starts("\0\0\1\0", 4) || starts("\0\0\2\0", 4)) return TPictureKind::Ico;
    size_t i = starts("\xEF\xBB\xBF", 3) ? 3 : 0;
    while (i < Head.size() && (Head[i] == ' ' || Head[i] == '\t' || Head[i] == '\r' || Head[i] == '\n'))
        ++i;
    if (i < Head.size() && Head[i] == '<') return TPictureKind::Svg;
    return TPictureKind::Unknown;
}

TPictureKind PictureKindOfName(const std::string& FileName) {
    const auto slash = FileName.rfind('/');
    const auto dot = FileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return TPictureKind::Unknown;
    std::string ext = FileName.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "png") return TPictureKind::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return TPictureKind::Jpeg;
    if (ext == "bmp" || ext == "dib") return TPictureKind::Bmp;
    if (ext == "gif") return TPictureKind::Gif;
    if (ext == "ico" || ext == "cur") return TPictureKind::Ico;
    if (ext == "svg") return TPictureKind::Svg;
    return TPictureKind::Unknown;
}

TPictureKind PictureKindOfFile(const std::string& FileName) {
    std::ifstream f(FileName, std::ios::binary);
    if (!f) throw Exception("Cannot open file \"" + FileName + "\"");
    std::string head(512, '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(std::max<std::streamsize>(0, f.gcount())));
    const TPictureKind kind = PictureKindOfBytes(head);
    const TPictureKind named = PictureKindOfName(FileName);
    // A file whose name promises one reader must not reach another.
    if (named != TPictureKind::Unknown && named != kind)
        throw Exception("Cannot load picture: \"" + FileName + "\" is named " + KindName(named) + " but holds " +
                        (kind == TPictureKind::Unknown ? std::string("no known picture") : std::string(KindName(kind))));
    return kind;
}

void LoadPicture(TBitmap32& Bitmap, std::istream& Stream) {
    // The reader is chosen by the signature: gdk-pixbuf's own guess would
    // also hand text to its SVG reader.
    char first[512];
    Stream.read(first, sizeof first);
    const std::string head(first, static_cast<size_t>(std::max<std::streamsize>(0, Stream.gcount())));
    const TPictureKind kind = PictureKindOfBytes(head);
    const char* type = PixbufType(kind);
    if (!type) throw Exception("Cannot load picture: not a PNG, JPEG, BMP, ICO or GIF file");
    // gdk-pixbuf's BMP reader allocates the lengths the headers state before it looks at them: the info
    // header's, the offset of the pixels and, for a paletted picture (8 bits a pixel or fewer), the colour
    // table's (4 bytes a colour, in every header from 40 bytes on), which lies before the pixels. A
    // true-colour picture's colour count is only a hint that the reader skips.
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    const auto stated = [&](size_t At, uint32_t Max) { return head.size() >= At + 4 && Get32(bytes + At) > Max; };
    const bool paletted = head.size() >= 30 && (bytes[28] | bytes[29] << 8) <= 8;
    if (kind == TPictureKind::Bmp &&
        (stated(10, kBmpPixelOffsetMax) || stated(14, kBmpInfoHeaderMax) ||
         (head.size() >= 18 && Get32(bytes + 14) >= 40 && paletted && stated(46, kBmpPixelOffsetMax / 4))))
        throw Exception("Cannot load picture: the BMP file's header is damaged");
    GError* typeError = nullptr;
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, &typeError));
    if (!loader) {
        ErrorPtr e(typeError);
        throw Exception(std::string("Cannot load picture: ") + (e ? e->message : "no reader"));
    }
    LoadState state;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &state);
    TGifFrames gifFrames;
    TIcoDirectory icoDirectory;

    GError* rawError = nullptr;
    bool ok = true;
    char chunk[65536];
    // The last bytes, to tell a PNG that was cut short.
    std::string tail;
    auto feed = [&](const char* Data, size_t N) {
        if (kind == TPictureKind::Gif && !gifFrames.Fit(Data, N)) {
            state.TooLarge = true;
            return;
        }
        if (kind == TPictureKind::Ico && !icoDirectory.Fit(Data, N)) {
            ok = false;
            rawError = g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                           "the ICO file's directory is damaged");
            return;
        }
        tail.append(Data, N);
        if (tail.size() > 12) tail.erase(0, tail.size() - 12);
        ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(Data), static_cast<gsize>(N),
                                     &rawError);
    };
    if (!head.empty()) feed(head.data(), head.size());
    while (ok && !state.TooLarge && Stream) {
        Stream.read(chunk, sizeof chunk);
        const std::streamsize n = Stream.gcount();
        if (n <= 0) break;
        feed(chunk, static_cast<size_t>(n));
    }
    // The PNG reader hands out what it decoded of a file that ends early
    // without a word; every whole PNG ends with its IEND chunk.
    if (ok && !state.TooLarge && std::strcmp(type, "png") == 0 && (tail.size() < 12 || tail.compare(4, 4, "IEND") != 0)) {
        ok = false;
        rawError = g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the PNG file ends early");
    }
    ErrorPtr writeError(rawError);
    rawError = nullptr;
    // Closing releases the loader's work also after a failed write.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &rawError : nullptr);
    ErrorPtr closeError(rawError);
    if (state.TooLarge) RaiseTooLarge();
    if (!ok || !closed) {
        const GError* e = writeError ? writeError.get() : closeError.get();
        throw Exception(std::string("Cannot load picture: ") + (e ? e->message : "unknown format"));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) throw Exception("Cannot load picture: unknown format");

    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (TooLarge(w, h)) RaiseTooLarge();
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        channels != (alpha ? 4 : 3))
        throw Exception("Cannot load picture: unsupported pixel layout");
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);

    std::vector<TColor32> result(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        const guchar* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        TColor32* dst = result.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x, src += channels)
            dst[x] = Color32(src[0], src[1], src[2], alpha ? src[3] : 0xFF);
    }
    Bitmap.SetSize(w, h);
    std::memcpy(Bitmap.Bits(), result.data(), result.size() * sizeof(TColor32));
    Bitmap.Changed();
}

void LoadPictureFromFile(TBitmap32& Bitmap, const std::string& FileName) {
    (void)PictureKindOfFile(FileName);
    std::ifstream f(FileName, std::ios::binary);
    if (!f) throw Exception("Cannot open file \"" + FileName + "\"");
    LoadPicture(Bitmap, f);
}

void SavePng(const TBitmap32& Bitmap, std::ostream& Stream) {
    if (Bitmap.Empty()) throw Exception("Cannot save an empty picture");
    const int w = Bitmap.Width();
    const int h = Bitmap.Height();
    GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h));
    if (!pixbuf) throw Exception("Not enough memory for the picture");
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    for (int y = 0; y < h; ++y) {
        guchar* dst = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        const TColor32* src = Bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, dst += 4) {
            dst[0] = RedComponent(src[x]);
            dst[1] = GreenComponent(src[x]);
            dst[2] = BlueComponent(src[x]);
            dst[3] = AlphaComponent(src[x]);
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* rawError = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &rawError, nullptr);
    ErrorPtr error(rawError);
    if (!saved) throw Exception(std::string("Cannot save picture: ") + (error ? error->message : ""));
    Stream.write(buffer, static_cast<std::streamsize>(size));
    g_free(buffer);
    if (!Stream) throw Exception("Cannot write picture");
}

void SavePngToFile(const TBitmap32& Bitmap, const std::string& FileName) {
    std::ofstream f(FileName, std::ios::binary | std::ios::trunc);
    if (!f) throw Exception("Cannot create file \"" + FileName + "\"");
    SavePng(Bitmap, f);
    f.flush();
    if (!f) throw Exception("Cannot write file \"" + FileName + "\"");
}

} // namespace plat
