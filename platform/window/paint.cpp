// Invalid regions, WM_PAINT, device contexts on the window's picture, and
// presenting.
#include <algorithm>
#include <set>
#include <utility>

#include "platform/window/core_internal.h"

namespace plat {

using namespace window_detail;

namespace {

// Owns each device context handed out. An HDC is the address of its object in this set: MakeDc
// puts it in and TakeDc takes it out, so a context lives exactly from one to the other.
std::set<std::unique_ptr<TDeviceContext>, std::less<>>& Dcs() {
    static std::set<std::unique_ptr<TDeviceContext>, std::less<>> dcs;
    return dcs;
}

// Layered windows are left out because their picture comes whole through Present, not from
// WM_PAINT.
bool Paintable(const TWindow& W) {
    return W.Visible && !W.MessageOnly && !(W.ExStyle & WS_EX_LAYERED) && W.State != SIZE_MINIMIZED && !W.Destroying;
}

// The bitmap object is made once and then resized in place, so the Surface pointer in an open
// device context still points at it after a resize. Negative bounds count as zero.
TBitmap32& EnsureSurface(TWindow& W) {
    if (!W.Surface) W.Surface = std::make_unique<TBitmap32>();
    const int width = std::max(0, W.Bounds.Width()), height = std::max(0, W.Bounds.Height());
    if (W.Surface->Width() != width || W.Surface->Height() != height) W.Surface->SetSizeWithRoom(width, height);
    return *W.Surface;
}

// Clip is in window coordinates, with the frame's top left corner at 0,0, and is cut to the
// surface. Origin only says where the context's own 0,0 lies.
HDC MakeDc(TWindow& W, TPoint Origin, const TRect& Clip) {
    auto dc = std::make_unique<TDeviceContext>();
    TBitmap32& surface = EnsureSurface(W);
    dc->Window = W.Handle;
    dc->Surface = &surface;
    dc->Origin = Origin;
    dc->Clip = IntersectRect(Clip, surface.BoundsRect());
    // The handle is read before the move, which leaves dc null.
    HDC h = dc.get();
    Dcs().insert(std::move(dc));
    return h;
}

// Compares addresses without following Dc, so a null handle or one already released gives nullptr.
std::unique_ptr<TDeviceContext> TakeDc(HDC Dc) {
    auto& dcs = Dcs();
    auto it = std::find_if(dcs.begin(), dcs.end(), [Dc](const auto& D) { return D.get() == Dc; });
    if (it == dcs.end()) return nullptr;
    // Elements of a set are const; extracting the node is what lets the unique_ptr be moved out.
    auto node = dcs.extract(it);
    return std::move(node.value());
}

void PresentSurface(TWindow& W, const std::vector<TRect>& Dirty) {
    if (!W.Surface || Dirty.empty() || W.MessageOnly || !W.NativeMade || !L().Backend) return;
    L().Backend->Present(W.Handle, *W.Surface, Dirty, 255, TopLeft(W.Bounds), {W.Bounds.Width(), W.Bounds.Height()});
}

void Released(TWindow& W, const TRect& Dirty) {
    if (Dirty.IsEmpty()) return;
    // While PaintNow holds the window, rectangles gather in Held and go out together at its end.
    if (W.PresentHold > 0)
        W.Held.push_back(Dirty);
    else
        PresentSurface(W, {Dirty});
}

void CopyPicture(TBitmap32& To, const TBitmap32& From) {
    To.SetSize(From.Width(), From.Height());
    if (!From.Empty()) std::copy(From.Bits(), From.Bits() + size_t(From.Width()) * From.Height(), To.Bits());
}

// The frame and the client reach the screen as one picture: a desktop that
// shows each picture as it comes (a compositor answered with it after a
// resize) never shows a frame over a client not painted yet.
void PaintNow(HWND Wnd) {
    // A count, not a flag: a handler may call UpdateWindow and land here again for the same
    // window, and only the outermost call presents. The window is looked up anew after each
    // dispatch, since a handler may destroy it.
    if (TWindow* w = Find(Wnd)) ++w->PresentHold;
    NonClientPaint(Wnd);
    if (Find(Wnd)) {
        TMsg msg{Wnd, WM_PAINT, 0, 0, GetTickCount(), L().CursorPos};
        DispatchRetrieved(msg);
    }
    TWindow* w = Find(Wnd);
    if (!w) return;
    // A handler that painted nothing must not make the loop spin on it.
    w->Update = {};
    w->UpdateErase = false;
    if (--w->PresentHold > 0) return;
    // The exchange empties Held, so the next paint starts with no old rectangles.
    PresentSurface(*w, std::exchange(w->Held, {}));
}

} // namespace

namespace window_detail {

bool AnyPaintPending() {
    for (auto& [id, w] : L().Windows)
        if (!w->Update.IsEmpty() && Paintable(*w)) return true;
    return false;
}

void PaintPending() {
    // Painting runs handlers that can reorder or destroy windows, so the handles are copied first
    // and each one is tested again just before its turn.
    std::vector<HWND> pending;
    for (HWND h : L().ZOrder)
        if (TWindow* w = Find(h); w && !w->Update.IsEmpty() && Paintable(*w)) pending.push_back(h);
    for (HWND h : pending)
        if (TWindow* w = Find(h); w && !w->Update.IsEmpty() && Paintable(*w)) PaintNow(h);
}

void ResizeSurface(TWindow& W) {
    // A window without a surface gets one at its first device context.
    if (W.Surface) EnsureSurface(W);
}

bool PaintBeforeMap(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w || !w->NativeMade || !Paintable(*w)) return false;
    NonClientFrameChanged(Wnd);
    InvalidateRect(Wnd, nullptr, true);
    PaintNow(Wnd);
    return true;
}

bool MakeNative(TWindow& W, bool Activate) {
    auto& backend = *L().Backend;
    backend.CreateNative(W.Handle, NativeInfo(W));
    // Must be set before PaintBeforeMap, which does nothing without it, as does PresentSurface.
    W.NativeMade = true;
    CarryStateToDesktop(W);
    // The handle is kept apart because W may be gone once messages have been sent.
    const HWND h = W.Handle;
    TellSmallestSize(h);
    if (!Find(h)) return false;
    if (W.PendingPicture) {
        auto picture = std::move(W.PendingPicture);
        backend.Present(W.Handle, *picture, W.PendingDirty, W.PendingAlpha, TopLeft(W.Bounds),
                        {W.Bounds.Width(), W.Bounds.Height()});
        W.PendingDirty.clear();
    }
    // Painted before ShowNative, so that the back end already has a picture when the window is
    // mapped.
    const bool painted = PaintBeforeMap(h);
    if (!Find(h)) return false;
    backend.ShowNative(h, true, Activate);
    return painted;
}

} // namespace window_detail

bool InvalidateRect(HWND Wnd, const TRect* Rect, bool Erase) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly) return false;
    TRect client{0, 0, w->ClientArea.Width(), w->ClientArea.Height()};
    // For a 200 by 100 client, {150,50,300,80} becomes {150,50,200,80}. A rectangle wholly outside
    // still counts as success.
    TRect r = Rect ? IntersectRect(*Rect, client) : client;
    if (r.IsEmpty()) return true;
    // The region is one bounding rectangle: {0,0,10,10} joined with {90,90,100,100} gives
    // {0,0,100,100}. An erase once asked for stays asked for.
    w->Update = UnionRect(w->Update, r);
    w->UpdateErase = w->UpdateErase || Erase;
    return true;
}

bool ValidateRect(HWND Wnd, const TRect* Rect) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly) return false;
    // One rectangle stands for the region: it goes once a validation covers
    // it, and shrinks when a band across it along one edge is validated.
    TRect& u = w->Update;
    const TRect v = Rect ? IntersectRect(*Rect, u) : u;
    if (!Rect || v == u) {
        u = {};
        w->UpdateErase = false;
    } else if (!v.IsEmpty() && v.Left == u.Left && v.Right == u.Right) {
        // With u at {0,0,100,100}, validating {0,0,100,30} leaves {0,30,100,100}. A band through
        // the middle, such as {0,40,100,60}, touches neither edge and changes nothing.
        if (v.Top == u.Top)
            u.Top = v.Bottom;
        else if (v.Bottom == u.Bottom)
            u.Bottom = v.Top;
    } else if (!v.IsEmpty() && v.Top == u.Top && v.Bottom == u.Bottom) {
        if (v.Left == u.Left)
            u.Left = v.Right;
        else if (v.Right == u.Right)
            u.Right = v.Left;
    }
    return true;
}

bool GetUpdateRect(HWND Wnd, TRect* Rect, bool Erase) {
    TWindow* w = Find(Wnd);
    if (!w) return false;
    if (Rect) *Rect = w->Update;
    if (Erase && w->UpdateErase && !w->Update.IsEmpty()) {
        HDC dc = GetDC(Wnd);
        w->UpdateErase = Send(Wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
        // Released without presenting: the erased background stays in the surface until a later
        // present covers it.
        ReleaseDC(Wnd, dc, false);
    }
    return !w->Update.IsEmpty();
}

bool UpdateWindow(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w) return false;
    if (!w->Update.IsEmpty() && Paintable(*w)) PaintNow(Wnd);
    return true;
}

bool RedrawWindow(HWND Wnd, const TRect* Rect, UINT Flags) {
    // The steps run in this order so that the update paints what was just invalidated; each looks
    // the window up again.
    if (!Find(Wnd)) return false;
    if (Flags & RDW_INVALIDATE) InvalidateRect(Wnd, Rect, (Flags & RDW_ERASE) != 0);
    if ((Flags & RDW_FRAME) && Find(Wnd)) Send(Wnd, WM_NCPAINT, 1, 0);
    if (Flags & RDW_UPDATENOW) UpdateWindow(Wnd);
    return true;
}

HDC BeginPaint(HWND Wnd, PAINTSTRUCT& Paint) {
    TWindow* w = Find(Wnd);
    Paint = {};
    if (!w || w->MessageOnly) return nullptr;
    Paint.rcPaint = w->Update;
    bool erase = w->UpdateErase;
    // Cleared before WM_ERASEBKGND goes out, so whatever that handler invalidates is counted
    // afresh.
    w->Update = {};
    w->UpdateErase = false;
    TPoint origin = TopLeft(w->ClientArea);
    // rcPaint is in client coordinates and the clip in window ones: with the client at 8,30,
    // {0,0,50,20} clips to {8,30,58,50}.
    HDC dc = MakeDc(*w, origin, Paint.rcPaint.Offset(origin.X, origin.Y));
    Paint.hdc = dc;
    // A handler that returns 0 did not erase, and fErase leaves that to the painter.
    if (erase) Paint.fErase = Send(Wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    return dc;
}

bool EndPaint(HWND Wnd, const PAINTSTRUCT& Paint) {
    // The context is freed even when its window was destroyed during the paint.
    auto dc = TakeDc(Paint.hdc);
    if (!dc) return false;
    if (TWindow* w = Find(Wnd)) Released(*w, dc->Clip);
    return true;
}

HDC GetDC(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly) return nullptr;
    return MakeDc(*w, TopLeft(w->ClientArea), w->ClientArea);
}

HDC GetWindowDC(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly) return nullptr;
    return MakeDc(*w, {0, 0}, {0, 0, w->Bounds.Width(), w->Bounds.Height()});
}

int ReleaseDC(HWND Wnd, HDC Dc, bool Present) {
    auto dc = TakeDc(Dc);
    if (!dc) return 0;
    if (Present)
        if (TWindow* w = Find(Wnd)) Released(*w, dc->Clip);
    return 1;
}

bool Present(HWND Wnd, const TBitmap32& Bitmap, const std::vector<TRect>& Dirty, uint8_t ConstantAlpha, TPoint Position,
             TSize Size) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly || !L().Backend) return false;
    // The window follows the picture's place and size first. SetWindowPos may run handlers, hence
    // the second lookup.
    if (Position.X != w->Bounds.Left || Position.Y != w->Bounds.Top || Size.cx != w->Bounds.Width() ||
        Size.cy != w->Bounds.Height()) {
        SetWindowPos(Wnd, nullptr, Position.X, Position.Y, Size.cx, Size.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
        if (!(w = Find(Wnd))) return false;
    }
    if (!w->NativeMade) {
        // Layered windows are often presented before they are first shown;
        // the picture waits for the native window.
        if (!w->PendingPicture) w->PendingPicture = std::make_unique<TBitmap32>();
        // Copied because the caller's bitmap need not outlive this call. A later picture replaces
        // the waiting one, and the emptied dirty list stands for all of it.
        CopyPicture(*w->PendingPicture, Bitmap);
        w->PendingDirty.clear();
        w->PendingAlpha = ConstantAlpha;
        return true;
    }
    return L().Backend->Present(Wnd, Bitmap, Dirty, ConstantAlpha, Position, Size);
}

bool PerPixelAlpha() {
    return L().Backend && L().Backend->PerPixelAlpha();
}

} // namespace plat
