#include "platform/window/x11_present.h"

#include <SDL2/SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/window/x11_wm.h"

namespace plat {

namespace {

constexpr uint32_t kBtnFace = 0xF0F0F0; // clBtnFace under pictures when nothing composites

// x / 255, rounded, for x up to 255 * 255.
inline uint32_t Div255(uint32_t X) {
    X += 128;
    return (X + (X >> 8)) >> 8;
}

// Straight ARGB to what the window shows: premultiplied with the constant
// alpha in where something composites, else over clBtnFace, opaque. An
// opaque pixel at constant alpha 255 comes out as it went in.
template <bool PerPixel> inline uint32_t Blend(uint32_t P, uint32_t Alpha) {
    const uint32_t a = Div255((P >> 24) * Alpha);
    uint32_t r = (P >> 16) & 0xFF, g = (P >> 8) & 0xFF, b = P & 0xFF;
    if (PerPixel) return (a << 24) | (Div255(r * a) << 16) | (Div255(g * a) << 8) | Div255(b * a);
    const uint32_t na = 255 - a;
    r = Div255(r * a + ((kBtnFace >> 16) & 0xFF) * na);
    g = Div255(g * a + ((kBtnFace >> 8) & 0xFF) * na);
    b = Div255(b * a + (kBtnFace & 0xFF) * na);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

inline uint32_t SwapRedBlue(uint32_t P) {
    return (P & 0xFF00FF00u) | ((P >> 16) & 0xFFu) | ((P & 0xFFu) << 16);
}

// Pixels go in runs: a run opaque throughout, most of every picture, is
// copied; any other is blended whole, without a branch a pixel. A run of
// kRun pixels has a length the compiler knows, so both loops vectorise.
constexpr int kRun = 64;

// One run of Count pixels (kRun, or the row's rest). False when a pixel it
// wrote is not opaque.
template <bool Swap, bool PerPixel>
inline bool Run(const uint32_t* __restrict Src, uint32_t* __restrict Dst, uint32_t Alpha, int Count) {
    uint32_t all = Alpha == 255 ? 0xFFFFFFFFu : 0;
    for (int x = 0; x < Count; ++x)
        all &= Src[x];
    if (all >= 0xFF000000u) {
        for (int x = 0; x < Count; ++x)
            Dst[x] = Swap ? SwapRedBlue(Src[x]) : Src[x];
        return true;
    }
    for (int x = 0; x < Count; ++x) {
        const uint32_t p = Blend<PerPixel>(Src[x], Alpha);
        Dst[x] = Swap ? SwapRedBlue(p) : p;
    }
    return false;
}

// One 32-bit row. False when a pixel it wrote is not opaque.
template <bool Swap, bool PerPixel>
bool Row(const uint32_t* Src, uint32_t* Dst, int Count, uint32_t Alpha) {
    bool opaque = true;
    int at = 0;
    for (; at + kRun <= Count; at += kRun)
        opaque &= Run<Swap, PerPixel>(Src + at, Dst + at, Alpha, kRun);
    if (at < Count) opaque &= Run<Swap, PerPixel>(Src + at, Dst + at, Alpha, Count - at);
    return opaque || !PerPixel;
}

template <bool Swap>
bool Row(const uint32_t* Src, uint32_t* Dst, int Count, uint32_t Alpha, bool PerPixel) {
    return PerPixel ? Row<Swap, true>(Src, Dst, Count, Alpha) : Row<Swap, false>(Src, Dst, Count, Alpha);
}

} // namespace

bool ConvertPicture(const TBitmap32& From, const TRect& Part, uint8_t ConstantAlpha, const TPixelTarget& Target,
                    void* To, int ToPitch, bool* Opaque) {
    const TRect r = IntersectRect(Part, From.BoundsRect());
    if (r.IsEmpty()) return true;
    const bool direct = Target.Format == SDL_PIXELFORMAT_ARGB8888 || Target.Format == SDL_PIXELFORMAT_RGB888;
    const bool swapped = Target.Format == SDL_PIXELFORMAT_ABGR8888 || Target.Format == SDL_PIXELFORMAT_BGR888;
    auto* to = static_cast<uint8_t*>(To);
    if (direct || swapped) {
        bool opaque = true;
        for (int y = r.Top; y < r.Bottom; ++y) {
            const uint32_t* src = From.Bits() + size_t(y) * From.Width() + r.Left;
            auto* dst = reinterpret_cast<uint32_t*>(to + size_t(y) * ToPitch) + r.Left;
            opaque &= swapped ? Row<true>(src, dst, r.Width(), ConstantAlpha, Target.PerPixelAlpha)
                              : Row<false>(src, dst, r.Width(), ConstantAlpha, Target.PerPixelAlpha);
        }
        if (Opaque && !opaque) *Opaque = false;
        return true;
    }
    const int bytes = SDL_BYTESPERPIXEL(Target.Format);
    if (!Target.Format || SDL_ISPIXELFORMAT_FOURCC(Target.Format) || bytes == 0) return false;
    // Any other layout: 32-bit rows first, then SDL converts the part at once.
    std::vector<uint32_t> rows(size_t(r.Width()) * r.Height());
    bool opaque = true;
    for (int y = r.Top; y < r.Bottom; ++y)
        opaque &= Row<false>(From.Bits() + size_t(y) * From.Width() + r.Left, rows.data() + size_t(y - r.Top) * r.Width(),
                             r.Width(), ConstantAlpha, Target.PerPixelAlpha);
    if (Opaque && !opaque) *Opaque = false;
    return SDL_ConvertPixels(r.Width(), r.Height(), SDL_PIXELFORMAT_ARGB8888, rows.data(), r.Width() * 4, Target.Format,
                             to + size_t(r.Top) * ToPitch + size_t(r.Left) * bytes, ToPitch) == 0;
}

// What windows of one visual share: the visual, its depth and the layout of its pixels.
struct TX11Presenter::TKind {
    Visual* WindowVisual = nullptr;
    int Depth = 0;
    uint32_t Format = 0; // 0: a layout this cannot write
};

struct TX11Presenter::TFrame {
    TKind* Kind = nullptr;
    int Width = 0, Height = 0, Pitch = 0;
    std::vector<uint8_t> Picture; // the last picture, in the window's layout
    GC Gc = nullptr;
    XImage* Image = nullptr; // shared with the server, at least Width x Height
    XShmSegmentInfo Segment{};
    unsigned long InFlight = 0; // the serial of the last put on Image
    std::vector<TRect> Waiting; // parts of the picture still to send
    bool Plain = false;         // the server refused its shared memory: plain image requests
    // Where the picture may show what lies below it (a bounding rectangle),
    // and the part the window's _NET_WM_OPAQUE_REGION says is opaque.
    TRect Translucent;
    TRect ToldOpaque;
};

namespace {

// What is left of Rest once Part (opaque now) is taken out, as a bounding
// rectangle: a part that spans it one way cuts it the other.
TRect Uncovered(TRect Rest, const TRect& Part) {
    if (Rest.IsEmpty() || IntersectRect(Part, Rest) == Rest) return {};
    if (Part.Left <= Rest.Left && Part.Right >= Rest.Right) {
        if (Part.Top <= Rest.Top && Part.Bottom > Rest.Top) Rest.Top = Part.Bottom;
        if (Part.Bottom >= Rest.Bottom && Part.Top < Rest.Bottom) Rest.Bottom = Part.Top;
    }
    if (Part.Top <= Rest.Top && Part.Bottom >= Rest.Bottom) {
        if (Part.Left <= Rest.Left && Part.Right > Rest.Left) Rest.Left = Part.Right;
        if (Part.Right >= Rest.Right && Part.Left < Rest.Right) Rest.Right = Part.Left;
    }
    return Rest.IsEmpty() ? TRect{} : Rest;
}

// Whether the parts (a paint's frame strip and client) cover the whole; parts
// that overlap are taken as not.
bool Covers(const std::vector<TRect>& Parts, const TRect& All) {
    if (Parts.empty()) return true;
    int64_t area = 0;
    for (size_t i = 0; i < Parts.size(); ++i) {
        const TRect r = IntersectRect(Parts[i], All);
        for (size_t j = 0; j < i; ++j)
            if (!IntersectRect(r, Parts[j]).IsEmpty()) return false;
        area += int64_t(r.Width()) * r.Height();
    }
    return area == int64_t(All.Width()) * All.Height();
}

} // namespace

TX11Presenter::TX11Presenter(Display* ADisplay) : FDisplay(ADisplay) {
    FOpaqueRegion = XInternAtom(FDisplay, "_NET_WM_OPAQUE_REGION", False);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryExtension(FDisplay) || !XShmQueryVersion(FDisplay, &major, &minor, &pixmaps)) FShm = TShm::Absent;
}

TX11Presenter::~TX11Presenter() {
    for (auto& [window, frame] : FFrames) {
        FreeImage(*frame);
        if (frame->Gc) XFreeGC(FDisplay, frame->Gc);
    }
    XFlush(FDisplay);
}

// A window's visual and depth, once per kind of window: the 32-bit visual or the screen's.
bool TX11Presenter::Learn(TXWindow Window, bool Argb, TFrame& F) {
    std::unique_ptr<TKind>& known = FKinds[Argb ? 1 : 0];
    if (!known) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(FDisplay, Window, &a)) return false;
        known = std::make_unique<TKind>();
        TKind& kind = *known;
        kind.WindowVisual = a.visual;
        kind.Depth = a.depth;
        // The layout of an image of that depth on this server, as a pixel's bits in memory.
        XImage* probe = XCreateImage(FDisplay, a.visual, a.depth, ZPixmap, 0, nullptr, 1, 1, 32, 0);
        if (probe) {
            const bool hostOrder = probe->byte_order == (SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst);
            const uint32_t rgb = uint32_t(a.visual->red_mask | a.visual->green_mask | a.visual->blue_mask);
            const uint32_t alpha = a.depth == 32 && probe->bits_per_pixel == 32 ? ~rgb : 0;
            if (hostOrder || probe->bits_per_pixel == 8)
                kind.Format =
                    SDL_MasksToPixelFormatEnum(probe->bits_per_pixel, uint32_t(a.visual->red_mask),
                                               uint32_t(a.visual->green_mask), uint32_t(a.visual->blue_mask), alpha);
            if (SDL_ISPIXELFORMAT_INDEXED(kind.Format)) kind.Format = SDL_PIXELFORMAT_UNKNOWN;
            XDestroyImage(probe);
        }
    }
    F.Kind = known.get();
    F.Gc = XCreateGC(FDisplay, Window, 0, nullptr);
    return true;
}

bool TX11Presenter::Present(TXWindow Window, bool Argb, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty,
                            uint8_t ConstantAlpha, bool PerPixelAlpha) {
    if (Bitmap.Empty()) return false;
    auto it = FFrames.find(Window);
    if (it == FFrames.end()) {
        auto f = std::make_unique<TFrame>();
        if (!Learn(Window, Argb, *f)) return false;
        // Nothing is known of it yet.
        f->Translucent = {0, 0, 1 << 15, 1 << 15};
        it = FFrames.emplace(Window, std::move(f)).first;
    }
    TFrame& f = *it->second;
    if (!f.Kind->Format) return false;
    const TRect all = Bitmap.BoundsRect();
    if (f.Width != Bitmap.Width() || f.Height != Bitmap.Height())
        Resize(f, Bitmap.Width(), Bitmap.Height(), !Covers(Dirty, all));
    const TPixelTarget target{f.Kind->Format, PerPixelAlpha};
    f.Translucent = IntersectRect(f.Translucent, all);
    for (const TRect& part : Dirty.empty() ? std::vector<TRect>{all} : Dirty) {
        const TRect r = IntersectRect(part, all);
        if (r.IsEmpty()) continue;
        bool opaque = true;
        if (!ConvertPicture(Bitmap, r, ConstantAlpha, target, f.Picture.data(), f.Pitch, &opaque)) return false;
        f.Translucent = opaque ? Uncovered(f.Translucent, r) : UnionRect(f.Translucent, r);
        Wait(f, r);
    }
    if (Busy(Window, f)) {
        ++FCounts.Waited;
        return true;
    }
    Send(Window, f);
    return true;
}

bool TX11Presenter::PresentAgain(TXWindow Window, const TRect& Part) {
    auto it = FFrames.find(Window);
    if (it == FFrames.end() || it->second->Picture.empty()) return false;
    TFrame& f = *it->second;
    const TRect all{0, 0, f.Width, f.Height};
    const TRect r = Part.IsEmpty() ? all : IntersectRect(Part, all);
    if (r.IsEmpty()) return true;
    Wait(f, r);
    if (!Busy(Window, f)) Send(Window, f);
    return true;
}

unsigned long TX11Presenter::PictureAsPixmap(TXWindow Window, int Width, int Height) {
    auto it = FFrames.find(Window);
    if (it == FFrames.end() || it->second->Picture.empty()) return 0;
    TFrame& f = *it->second;
    XImage* image = XCreateImage(FDisplay, f.Kind->WindowVisual, f.Kind->Depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(f.Picture.data()), f.Width, f.Height, 32, f.Pitch);
    if (!image) return 0;
    const int width = std::max(Width, f.Width), height = std::max(Height, f.Height);
    const Pixmap pixmap = XCreatePixmap(FDisplay, Window, width, height, f.Kind->Depth);
    if (width > f.Width || height > f.Height) {
        XSetForeground(FDisplay, f.Gc, XGetPixel(image, f.Width - 1, f.Height - 1));
        XFillRectangle(FDisplay, pixmap, f.Gc, f.Width, 0, width - f.Width, height);
        XFillRectangle(FDisplay, pixmap, f.Gc, 0, f.Height, f.Width, height - f.Height);
    }
    XPutImage(FDisplay, pixmap, f.Gc, image, 0, 0, 0, 0, f.Width, f.Height);
    image->data = nullptr;
    XDestroyImage(image);
    return pixmap;
}

void TX11Presenter::Forget(TXWindow Window) {
    auto it = FFrames.find(Window);
    if (it == FFrames.end()) return;
    FreeImage(*it->second);
    if (it->second->Gc) XFreeGC(FDisplay, it->second->Gc);
    FFrames.erase(it);
}

void TX11Presenter::SendWaiting() {
    for (auto& [window, frame] : FFrames)
        if (!frame->Waiting.empty() && !Busy(window, *frame)) Send(window, *frame);
}

// The picture takes the new size in its own storage, which keeps room to
// grow. Kept: what both sizes cover stays, the rest is cleared; else the
// present that follows writes every pixel (a window's whole picture at each
// step of a drag), and nothing is moved or cleared for it.
void TX11Presenter::Resize(TFrame& F, int Width, int Height, bool Keep) {
    const int bytes = SDL_BYTESPERPIXEL(F.Kind->Format);
    const auto pitchOf = [bytes](int W) { return (W * bytes + 3) & ~3; };
    const int pitch = pitchOf(Width);
    const size_t need = size_t(pitch) * Height;
    if (need > F.Picture.capacity()) {
        // Storage never written costs nothing: the room is reserved, not cleared.
        std::vector<uint8_t> room;
        room.reserve(size_t(pitchOf(WithRoomToGrow(Width))) * WithRoomToGrow(Height));
        if (Keep) room.assign(F.Picture.begin(), F.Picture.end());
        F.Picture = std::move(room);
    }
    if (need > F.Picture.size()) F.Picture.resize(need);
    if (Keep) {
        uint8_t* p = F.Picture.data();
        const int rows = std::min(Height, F.Height), kept = std::min(Width, F.Width) * bytes;
        // Rows move in place: from the last when they spread out, from the first when they close up.
        const auto move = [&](int y) {
            std::memmove(p + size_t(y) * pitch, p + size_t(y) * F.Pitch, size_t(kept));
            std::memset(p + size_t(y) * pitch + kept, 0, size_t(pitch - kept));
        };
        if (pitch > F.Pitch)
            for (int y = rows - 1; y >= 0; --y)
                move(y);
        else if (Width != F.Width)
            for (int y = 0; y < rows; ++y)
                move(y);
        std::memset(p + size_t(rows) * pitch, 0, size_t(Height - rows) * pitch);
        // The new part is clear until it is painted.
        if (Width > F.Width) F.Translucent = UnionRect(F.Translucent, {F.Width, 0, Width, Height});
        if (Height > F.Height) F.Translucent = UnionRect(F.Translucent, {0, F.Height, Width, Height});
    } else {
        F.Translucent = {0, 0, Width, Height};
    }
    // Far smaller than it was (a window restored from maximised): the storage goes down too.
    if (need * 4 < F.Picture.size()) {
        F.Picture.resize(need);
        F.Picture.shrink_to_fit();
    }
    F.Pitch = pitch;
    F.Width = Width;
    F.Height = Height;
    std::vector<TRect> waiting;
    for (const TRect& w : F.Waiting)
        if (TRect r = IntersectRect(w, {0, 0, Width, Height}); !r.IsEmpty()) waiting.push_back(r);
    F.Waiting = std::move(waiting);
    // The shared image serves while the picture fits it and uses a good part of it.
    if (F.Image && (Width > F.Image->width || Height > F.Image->height ||
                    int64_t(Width) * Height * 4 < int64_t(F.Image->width) * F.Image->height))
        FreeImage(F);
}

bool TX11Presenter::MakeImage(TFrame& F) {
    if (FShm == TShm::Absent || F.Plain) return false;
    XShmSegmentInfo& s = F.Segment;
    s = {};
    XImage* image = XShmCreateImage(FDisplay, F.Kind->WindowVisual, F.Kind->Depth, ZPixmap, nullptr, &s,
                                    WithRoomToGrow(F.Width), WithRoomToGrow(F.Height));
    if (!image) return false;
    s.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (s.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    s.shmaddr = image->data = static_cast<char*>(shmat(s.shmid, nullptr, 0));
    if (s.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(s.shmid, IPC_RMID, nullptr);
        image->data = nullptr;
        XDestroyImage(image);
        return false;
    }
    s.readOnly = True;
    // A server on another machine refuses every segment, one short of its
    // own resources a window's: the answer comes after a round trip, and the
    // window then goes on with plain image requests.
    bool attached = false;
    {
        x11::TX11ErrorTrap trap(FDisplay);
        XShmAttach(FDisplay, &s);
        attached = !trap.Failed();
    }
    if (FShm == TShm::Unknown) FShm = attached ? TShm::Works : TShm::Absent;
    F.Plain = !attached;
    // Linux keeps a removed segment while anyone has it attached: it goes
    // with the last of us and the server, even when the process dies.
    shmctl(s.shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(s.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        s = {};
        return false;
    }
    F.Image = image;
    F.InFlight = 0;
    return true;
}

void TX11Presenter::FreeImage(TFrame& F) {
    if (!F.Image) return;
    // The server reads a put that is still in flight before it detaches.
    XShmDetach(FDisplay, &F.Segment);
    XDestroyImage(F.Image);
    shmdt(F.Segment.shmaddr);
    F.Image = nullptr;
    F.Segment = {};
    F.InFlight = 0;
}

// The last put on the shared image not yet read by the server (every event
// and reply carries the serial of the last request the server handled), or
// the frame protocol holds the next frame.
bool TX11Presenter::Busy(TXWindow Window, const TFrame& F) const {
    return (F.Image && F.InFlight && LastKnownRequestProcessed(FDisplay) < F.InFlight) ||
           (FListener && !FListener->MayStart(Window, F.Width, F.Height));
}

void TX11Presenter::TellOpaque(TXWindow Window, TFrame& F, const TRect& Opaque) {
    F.ToldOpaque = Opaque;
    if (Opaque.IsEmpty()) {
        XDeleteProperty(FDisplay, Window, FOpaqueRegion);
        return;
    }
    long region[4] = {Opaque.Left, Opaque.Top, Opaque.Width(), Opaque.Height()};
    XChangeProperty(FDisplay, Window, FOpaqueRegion, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(region), 4);
}

void TX11Presenter::Wait(TFrame& F, const TRect& Part) {
    // The picture holds every part, so a bounding rectangle sends no stale
    // pixel: parts whose bounds hold no more pixels than the two (the strip
    // and the client of a paint, a whole picture of the old size waiting
    // under a whole one of the new) go as one, and no pixel goes twice.
    const auto area = [](const TRect& R) { return int64_t(R.Width()) * R.Height(); };
    TRect part = Part;
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < F.Waiting.size(); ++i) {
            const TRect bounds = UnionRect(F.Waiting[i], part);
            if (area(bounds) > area(F.Waiting[i]) + area(part)) continue;
            part = bounds;
            F.Waiting.erase(F.Waiting.begin() + static_cast<std::ptrdiff_t>(i));
            merged = true;
            break;
        }
    }
    F.Waiting.push_back(part);
    if (F.Waiting.size() > 16) {
        TRect all;
        for (const TRect& w : F.Waiting)
            all = UnionRect(all, w);
        F.Waiting = {all};
    }
}

void TX11Presenter::Send(TXWindow Window, TFrame& F) {
    if (F.Waiting.empty()) return;
    if (FListener) FListener->Started(Window, F.Width, F.Height);
    // A compositor that knows the window opaque draws nothing below it and
    // copies its pixels instead of blending them. It is told before a
    // picture that is not, and after one that is.
    const TRect opaque = F.Translucent.IsEmpty() ? TRect{0, 0, F.Width, F.Height} : TRect{};
    if (opaque.IsEmpty() && !F.ToldOpaque.IsEmpty()) TellOpaque(Window, F, opaque);
    if (!F.Image) MakeImage(F);
    const int bytes = SDL_BYTESPERPIXEL(F.Kind->Format);
    if (F.Image) {
        for (size_t i = 0; i < F.Waiting.size(); ++i) {
            const TRect& r = F.Waiting[i];
            for (int y = r.Top; y < r.Bottom; ++y)
                std::memcpy(F.Image->data + size_t(y) * F.Image->bytes_per_line + size_t(r.Left) * bytes,
                            F.Picture.data() + size_t(y) * F.Pitch + size_t(r.Left) * bytes, size_t(r.Width()) * bytes);
            // One completion for the frame: its last part.
            const bool last = i + 1 == F.Waiting.size();
            if (last) F.InFlight = NextRequest(FDisplay);
            XShmPutImage(FDisplay, Window, F.Gc, F.Image, r.Left, r.Top, r.Left, r.Top, r.Width(), r.Height(),
                         last ? True : False);
        }
    } else {
        // Xlib copies a plain image into its requests: the picture is free again at once.
        XImage* image = XCreateImage(FDisplay, F.Kind->WindowVisual, F.Kind->Depth, ZPixmap, 0,
                                     reinterpret_cast<char*>(F.Picture.data()), F.Width, F.Height, 32, F.Pitch);
        if (image) {
            for (const TRect& r : F.Waiting)
                XPutImage(FDisplay, Window, F.Gc, image, r.Left, r.Top, r.Left, r.Top, r.Width(), r.Height());
            image->data = nullptr;
            XDestroyImage(image);
        }
    }
    for (const TRect& r : F.Waiting)
        FCounts.Pixels += uint64_t(r.Width()) * r.Height();
    F.Waiting.clear();
    if (!opaque.IsEmpty() && opaque != F.ToldOpaque) TellOpaque(Window, F, opaque);
    ++FCounts.Sent;
    if (FListener) FListener->Sent(Window, F.Image != nullptr);
    XFlush(FDisplay);
}

} // namespace plat
