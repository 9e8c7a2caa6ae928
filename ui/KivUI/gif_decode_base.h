// Our own GIF reader: every image of a GIF87a or GIF89a file decoded with a
// 12-bit LZW decoder, handed out as 24-bit bitmaps or as one strip of all
// frames composed on the logical screen with a monochrome mask. Files come
// from anywhere: every read and every index is checked.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/color.h"
#include "platform/rtl/classes.h"

namespace kiv {

class EInvalidGraphicOperation : public plat::Exception {
public:
    using plat::Exception::Exception;
};

struct TGifScreenDescriptor {
    uint16_t rWidth = 0;
    uint16_t rHeight = 0;
    bool rGlobalColorValid = false;
    int rColorResolution = 0;
    bool rSorted = false;
    int rGlobalColorSize = 0;
    uint8_t rBackgroundIndex = 0;
    uint8_t rAspectRatio = 0;
    int rGlobalColorTable = -1;
};

struct TGifColorTable {
    int rSize = 0;
    std::array<plat::TColor, 256> rColors{};
};

using TGifDataSubBlocks = std::vector<std::vector<uint8_t>>;

struct TGifGraphicControlExtension {
    uint8_t rBlockSize = 0;
    uint8_t rDisposal = 0;
    bool rUserInputValid = false;
    bool rTransparentValid = false;
    uint16_t rDelayTime = 0;
    uint8_t rTransparentIndex = 0;
};

struct TGifPlainTextExtension {
    uint8_t rBlockSize = 0;
    uint16_t rGridLeft = 0;
    uint16_t rGridTop = 0;
    uint16_t rGridWidth = 0;
    uint16_t rGridHeight = 0;
    uint8_t rCellWidth = 0;
    uint8_t rCellHeight = 0;
    uint8_t rForegroundIndex = 0;
    uint8_t rBackgroundIndex = 0;
    TGifDataSubBlocks rPlainTextData;
};

struct TGifApplicationExtension {
    uint8_t rBlockSize = 0;
    std::array<char, 8> rIdentifier{};
    std::array<uint8_t, 3> rAuthentCode{};
    TGifDataSubBlocks rAppData;
};

struct TGifExtension {
    uint8_t rLabel = 0;
    TGifGraphicControlExtension rGraphic;
    TGifDataSubBlocks rComment;
    TGifPlainTextExtension rPlainText;
    TGifApplicationExtension rApp;
};

// Zeroed memory from the system: the pages of a large image that its data
// never reaches stay untouched.
template <typename T> struct TZeroedAllocator {
    using value_type = T;
    TZeroedAllocator() = default;
    template <typename U> TZeroedAllocator(const TZeroedAllocator<U>&) {}
    T* allocate(size_t N) {
        if (void* p = std::calloc(N, sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* P, size_t) { std::free(P); }
    // Growing without a value leaves the zeroes as they are.
    template <typename U> void construct(U*) noexcept {}
    template <typename U, typename... A> void construct(U* P, A&&... Args) {
        ::new (static_cast<void*>(P)) U(std::forward<A>(Args)...);
    }
    friend bool operator==(const TZeroedAllocator&, const TZeroedAllocator&) { return true; }
};

using TGifPixels = std::vector<uint8_t, TZeroedAllocator<uint8_t>>;

struct TGifImageDescriptor {
    int rIndex = 0;
    uint16_t rLeft = 0;
    uint16_t rTop = 0;
    uint16_t rWidth = 0;
    uint16_t rHeight = 0;
    bool rLocalColorValid = false;
    bool rInterlaced = false;
    bool rSorted = false;
    int rLocalColorSize = 0;
    int rLocalColorTable = -1;
    uint8_t rLZWSize = 0;
    std::vector<TGifExtension> rExtensionList;
    // One colour index per pixel, rows from the top; empty until all of the
    // image's data was read.
    TGifPixels rPixelList;
    int64_t rPixelCount = 0;
    std::unique_ptr<plat::TBitmap> rBitmap;
    // rBitmap shows the transparent index in TKivUIGif::TransparentColor().
    bool rBitmapTransparent = false;
};

class TKivUIGif : public plat::TObject {
public:
    // Strips above these sizes in bytes are refused (code 25).
    static constexpr int64_t kMaxStripBytes = 200000000;
    static constexpr int64_t kMaxTransparentStripBytes = 100000000;
    // The pixels of all images of one file together; a file asking for
    // more stops loading there (code 25), before anything is allocated.
    static constexpr int64_t kMaxTotalPixels = int64_t{1} << 27;

    TKivUIGif();
    ~TKivUIGif() override;

    void FreeImage();
    // The whole stream from its start. Raises EInvalidGraphicOperation;
    // an error after an image was read completely ends loading quietly.
    void LoadFromStream(std::istream& Source);
    void LoadFromBuffer(const uint8_t* Data, size_t Size);

    // All frames side by side on the logical screen (24-bit, top-down) and,
    // when the GIF has transparency, the mask (1 bit, set = transparent);
    // else Mask is reset.
    std::unique_ptr<plat::TBitmap> GetStripBitmap(std::unique_ptr<plat::TBitmap>& Mask);

    std::string Signature() const { return std::string(FSignature.data(), FSignature.size()); }
    const TGifScreenDescriptor& ScreenDescriptor() const { return FScreenDescriptor; }
    int ImageCount() const { return static_cast<int>(FImageDescriptorList.size()); }
    int ColorTableCount() const { return static_cast<int>(FColorTableList.size()); }
    int Width() const { return FScreenDescriptor.rWidth; }
    int Height() const { return FScreenDescriptor.rHeight; }
    bool Transparent() const;
    plat::TColor TransparentColor() const { return kTransparentColor; }
    int LoopCount() const { return FLoopCount; }

    const TGifImageDescriptor& GetImageDescriptor(int Index) const;
    // The image as a 24-bit bitmap; the first call makes those of all images.
    const plat::TBitmap& GetBitmap(int Index);
    const TGifColorTable& GetColorTable(int Index) const;
    int GetImageLeft(int Index) const { return GetImageDescriptor(Index).rLeft; }
    int GetImageTop(int Index) const { return GetImageDescriptor(Index).rTop; }
    int GetImageWidth(int Index) const { return GetImageDescriptor(Index).rWidth; }
    int GetImageHeight(int Index) const { return GetImageDescriptor(Index).rHeight; }
    int GetImageDepth(int Index) const;
    // From the image's first graphic control extension.
    int GetImageDelay(int Index) const;
    int GetImageDisposal(int Index) const;
    int GetTransparentIndex(int Index) const;

    static constexpr plat::TColor kTransparentColor = 0x170725;

private:
    struct TReader;
    struct TGifZip;

    void ReadExtension(TReader& R);
    void ReadImage(TReader& R);
    void ReadColorTable(TReader& R, int Size);
    void DecodeImage(TGifImageDescriptor& ID, const std::vector<uint8_t>& Data);
    const TGifGraphicControlExtension* FirstGraphic(int Index) const;

    std::vector<TGifExtension> FExtension;
    std::array<char, 6> FSignature;
    TGifScreenDescriptor FScreenDescriptor;
    std::vector<std::unique_ptr<TGifImageDescriptor>> FImageDescriptorList;
    std::vector<TGifColorTable> FColorTableList;
    int FLoopCount = -1;
    int64_t FTotalPixels = 0;
};

} // namespace kiv
