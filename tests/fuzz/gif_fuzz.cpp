// Bytes from anywhere through the GIF decoder, the frame strip and the
// frame model's drawing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "ui/KivUI/gif_decode_base.h"
#include "ui/KivUI/gif_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    kiv::TKivUIGif gif;
    try {
        gif.LoadFromBuffer(Data, Size);
    } catch (const kiv::EInvalidGraphicOperation&) {
        return 0;
    }
    // Large pictures only cost time here; their limits have tests of their own.
    constexpr int64_t kMaxPixels = int64_t{1} << 22;
    int64_t pixels = 0;
    for (int i = 0; i < gif.ImageCount(); ++i)
        pixels += int64_t{gif.GetImageWidth(i)} * gif.GetImageHeight(i);
    const int64_t stripPixels = int64_t{gif.Width()} * gif.Height() * gif.ImageCount();

    // The model asks before it builds its strip, as the image control does.
    std::istringstream in(std::string(reinterpret_cast<const char*>(Data), Size));
    bool asked = false;
    std::unique_ptr<kiv::TKivUIGifDecoder> model = kiv::CreateGifDecoder(in, [&](int W, int H, int N) {
        asked = true;
        return int64_t{W} * H * N <= kMaxPixels;
    });
    if (!asked) __builtin_trap(); // the same bytes loaded above
    if (pixels > kMaxPixels || stripPixels > kMaxPixels) return 0;
    if (!model) __builtin_trap();

    for (int i = 0; i < gif.ImageCount(); ++i)
        gif.GetBitmap(i);
    std::unique_ptr<plat::TBitmap> mask;
    gif.GetStripBitmap(mask);

    plat::TBitmap32 canvas(37, 23);
    uint32_t now = 0;
    model->SetClock([&now] { return now; });
    model->SetAnimate(true);
    for (int k = 0; k < 4; ++k) {
        model->Draw(canvas, k - 2, 1 - k, 40 - 7 * k, 20 + 5 * k);
        now += 1000;
        model->CheckTime(nullptr);
    }
    model->Bitmap();
    model->Mask();
    return 0;
}
