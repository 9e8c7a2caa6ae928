// Capture of a screen rectangle (the root window of the X11 display). Under
// XWayland it sees X clients only.
#pragma once

#include "platform/graphics/geometry.h"

namespace plat {

class TBitmap32;

class IScreenCapture {
public:
    virtual ~IScreenCapture() = default;
    // Bitmap becomes the rectangle (screen coordinates, clipped to the
    // screen), opaque; false and an empty bitmap when nothing could be read.
    virtual bool Capture(const TRect& Rect, TBitmap32& Bitmap) = 0;
};

// Through GDK (GTK is started on first use).
class TGdkScreenCapture : public IScreenCapture {
public:
    bool Capture(const TRect& Rect, TBitmap32& Bitmap) override;
};

IScreenCapture& ScreenCapture();
// Not owned; nullptr brings back the GDK capture.
void SetScreenCapture(IScreenCapture* Capture);

} // namespace plat
