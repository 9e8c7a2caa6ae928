// A window that paints a frame strip along its top in one colour and its
// client below it in another, through WM_NCPAINT and WM_PAINT as the
// program's forms do: what it showed at a moment tells its frame and client
// apart from anything else.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

namespace window_test {

inline void PaintFrameAndClient(plat::HWND Wnd, int Strip, uint32_t Frame, uint32_t Client) {
    using namespace plat;
    PushWindowProc(Wnd, [=](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        const auto fill = [](HDC Dc, uint32_t Colour) {
            for (int y = Dc->Clip.Top; y < Dc->Clip.Bottom; ++y)
                for (int x = Dc->Clip.Left; x < Dc->Clip.Right; ++x)
                    Dc->Surface->Pixel(x, y) = Colour;
        };
        switch (M) {
        case WM_NCCALCSIZE: reinterpret_cast<NCCALCSIZE_PARAMS*>(Q)->rgrc[0].Top += Strip; return 0;
        case WM_NCPAINT: {
            HDC dc = GetWindowDC(W);
            fill(dc, Frame);
            ReleaseDC(W, dc);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            fill(BeginPaint(W, ps), Client);
            EndPaint(W, ps);
            return 0;
        }
        default: return Next(M, P, Q);
        }
    });
    // The frame strip from now on.
    SetWindowPos(Wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

} // namespace window_test
