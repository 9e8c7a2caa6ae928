// The picture reader: any bytes give a picture or an Exception, never a
// crash, and text (an SVG document among it) never reaches a reader.
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/graphics/image_file.h"
#include "platform/rtl/classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string bytes(reinterpret_cast<const char*>(Data), Size);
    (void)plat::PictureKindOfBytes(bytes);
    std::istringstream in(bytes);
    plat::TBitmap32 bitmap;
    try {
        plat::LoadPicture(bitmap, in);
    } catch (const plat::Exception&) {
    }
    return 0;
}
