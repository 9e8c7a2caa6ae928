// Pictures onto the SDL back end's X windows without a round trip: each
// window keeps its last picture in the window's own pixel layout, and what
// changed goes to the server through shared memory (MIT-SHM) or, where the
// server cannot share memory, as plain image requests. The UI thread never
// waits on the server: while a window's shared picture is still being read,
// later changes wait in the window's picture and go out once the server says
// it is done (its completion event), so at most one frame of a window is in
// flight.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/graphics/bitmap32.h"

// Xlib's display, kept out of here: X's macros share names with the layer's.
struct _XDisplay;

namespace plat {

// Where a picture's pixels go: SDL's name of the layout (SDL_PIXELFORMAT_*),
// and whether the window shows per-pixel alpha (premultiplied) or stands
// opaque over clBtnFace.
struct TPixelTarget {
    uint32_t Format = 0;
    bool PerPixelAlpha = false;
};

// Part of From (straight ARGB) into the picture at To (same coordinates,
// ToPitch bytes a row) in Target's layout, with ConstantAlpha applied. The
// usual 32-bit layouts are written directly, any other through SDL; false
// for a layout SDL cannot write either. Opaque, where given, is cleared when
// a pixel written shows what lies below it.
bool ConvertPicture(const TBitmap32& From, const TRect& Part, uint8_t ConstantAlpha, const TPixelTarget& Target,
                    void* To, int ToPitch, bool* Opaque = nullptr);

class TX11Presenter {
public:
    explicit TX11Presenter(_XDisplay* ADisplay);
    ~TX11Presenter();
    TX11Presenter(const TX11Presenter&) = delete;
    TX11Presenter& operator=(const TX11Presenter&) = delete;

    // Windows are X window ids.
    using TXWindow = unsigned long;

    // The frame protocol (x11_frame_sync.h) follows the frames: asked whether
    // one of a picture Width x Height may go now (else it waits in the
    // window's picture), told as it starts (before its first part) and once
    // it went (the server reads its parts before any later request; a
    // completion event follows when it has read them from shared memory).
    class IFrameListener {
    public:
        virtual ~IFrameListener() = default;
        virtual bool MayStart(TXWindow Window, int Width, int Height) = 0;
        virtual void Started(TXWindow Window, int Width, int Height) = 0;
        virtual void Sent(TXWindow Window, bool CompletionComes) = 0;
    };
    void SetFrameListener(IFrameListener* Listener) { FListener = Listener; }

    // Dirty parts of Bitmap (empty: all) onto Window's top-left; Argb: the
    // window has the 32-bit visual. False when the window's pixels are in a
    // layout this cannot write (the caller presents another way).
    bool Present(TXWindow Window, bool Argb, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty,
                 uint8_t ConstantAlpha, bool PerPixelAlpha);
    // Part of the last picture onto the window again (empty: all of it):
    // what an Expose or a map asks for. False when it has none.
    bool PresentAgain(TXWindow Window, const TRect& Part = {});
    // A pixmap of the window's depth holding its last picture, whole, which
    // the caller frees (0: it has none). At least Width x Height: the rest
    // has the colour of the picture's last pixel.
    unsigned long PictureAsPixmap(TXWindow Window, int Width = 0, int Height = 0);
    // The window is going: its picture and shared memory go with it.
    void Forget(TXWindow Window);
    // Sends what waited for the server to finish reading a window's picture;
    // runs after each batch of X events.
    void SendWaiting();

    // What a present needed of the server so far: how many frames went out,
    // how many presents found their window's previous frame still in flight
    // and waited for it in the window's picture, and how many pixels went.
    struct TCounts {
        uint64_t Sent = 0, Waited = 0, Pixels = 0;
    };
    TCounts Counts() const { return FCounts; }

private:
    struct TKind;
    struct TFrame;
    bool Learn(TXWindow Window, bool Argb, TFrame& F);
    void Resize(TFrame& F, int Width, int Height, bool Keep);
    bool MakeImage(TFrame& F);
    void FreeImage(TFrame& F);
    bool Busy(TXWindow Window, const TFrame& F) const;
    void Send(TXWindow Window, TFrame& F);
    static void Wait(TFrame& F, const TRect& Part);
    // What the window's _NET_WM_OPAQUE_REGION says (empty: none).
    void TellOpaque(TXWindow Window, TFrame& F, const TRect& Opaque);

    enum class TShm { Unknown, Works, Absent };
    _XDisplay* FDisplay;
    unsigned long FOpaqueRegion = 0; // the atom
    TShm FShm = TShm::Unknown;
    std::unique_ptr<TKind> FKinds[2]; // the screen's visual, the 32-bit one
    std::map<TXWindow, std::unique_ptr<TFrame>> FFrames;
    TCounts FCounts;
    IFrameListener* FListener = nullptr;
};

} // namespace plat
