// Window message records and the numbers of the Win32 subset the UI
// libraries speak: messages, styles, hit codes, commands, virtual keys,
// cursors and metrics. The numbers are the Windows ones, so code written
// against them (and values stored in settings) keep their meaning.
#pragma once

#include <cstdint>

#include "platform/graphics/geometry.h"

namespace plat {

// Opaque handles. A window handle is an identity number that is never reused
// in a process, so IsWindow answers safely for a window long gone.
struct TWindowHandleTag;
using HWND = TWindowHandleTag*;
// Declared but not defined here, so code that includes only this header can hold and pass an HDC
// but cannot look inside it.
struct TDeviceContext;
using HDC = TDeviceContext*;
// A separate tag gives HDROP its own pointer type, so passing an HDC or an HWND in its place fails
// to compile.
struct TDropTag;
using HDROP = TDropTag*;
using HMONITOR = intptr_t; // 1-based monitor number, 0 for none
using HCURSOR = intptr_t;  // an IDC_* value

using UINT = uint32_t;
using DWORD = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

// One message as the loop retrieves it (the observers see these).
struct TMsg {
    HWND hwnd = nullptr;
    UINT message = 0;
    // wParam is unsigned and lParam signed, both as wide as a pointer, which is what lets lParam
    // carry the address of a record such as MINMAXINFO.
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // A 32-bit millisecond count that wraps to 0 after about 49.7 days. Take intervals by unsigned
    // subtraction (later - earlier), which stays right across the wrap; comparing two times with <
    // does not.
    DWORD time = 0; // GetTickCount when the message was made
    TPoint pt;      // cursor position in screen coordinates then
};

// Packing helpers (the Windows macros).
constexpr uint16_t LOWORD(uintptr_t V) {
    return static_cast<uint16_t>(V & 0xFFFF);
}
// Takes bits 16 to 31 only, so on a 64-bit build the upper half of the value is dropped.
// 0x12345678 gives 0x1234 here and 0x5678 from LOWORD.
constexpr uint16_t HIWORD(uintptr_t V) {
    return static_cast<uint16_t>((V >> 16) & 0xFFFF);
}
// Each half is masked to 16 bits before joining, otherwise the sign bits of a negative Low would
// overwrite High: (-1, 2) gives 0x0002FFFF. The uint32_t step keeps the upper half zero on a
// 64-bit build, so (-1, -1) becomes 0xFFFFFFFF and not the LPARAM -1.
constexpr LPARAM MAKELPARAM(int Low, int High) {
    return static_cast<LPARAM>(
        static_cast<uint32_t>((static_cast<uint32_t>(Low) & 0xFFFF) | ((static_cast<uint32_t>(High) & 0xFFFF) << 16)));
}
// Goes back through uint32_t so that the widening to WPARAM fills with zeros and not with a sign.
constexpr WPARAM MAKEWPARAM(int Low, int High) {
    return static_cast<WPARAM>(static_cast<uint32_t>(MAKELPARAM(Low, High)));
}
// Signed coordinates of mouse messages (negative while captured outside).
constexpr int GET_X_LPARAM(LPARAM L) {
    // The int16_t cast restores the sign: a low word of 0xFFFB becomes -5, where LOWORD would give
    // 65531.
    return static_cast<int16_t>(L & 0xFFFF);
}
constexpr int GET_Y_LPARAM(LPARAM L) {
    // The mask after the shift discards the sign bits and any upper half that the shift of a
    // signed value brings down, leaving just the 16 bits to reinterpret.
    return static_cast<int16_t>((L >> 16) & 0xFFFF);
}
// Signed, as the sign is the direction: a wParam of 0xFF880000 has the high word 0xFF88 and gives
// -120, one notch the other way from +120.
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM W) {
    return static_cast<int16_t>((W >> 16) & 0xFFFF);
}
// The low word holds MK_* bits, not a number, so it is left unsigned and the result is in
// 0..65535.
constexpr int GET_KEYSTATE_WPARAM(WPARAM W) {
    return static_cast<int>(W & 0xFFFF);
}
// Only unpacks; whether the point is in client or screen coordinates depends on the message that
// carried it.
inline TPoint PointFromLParam(LPARAM L) {
    return {GET_X_LPARAM(L), GET_Y_LPARAM(L)};
}
// Reverses PointFromLParam only for coordinates in -32768..32767. Anything larger loses its upper
// bits without notice: 40000 comes back as -25536.
inline LPARAM PointToLParam(TPoint P) {
    return MAKELPARAM(P.X, P.Y);
}

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_STYLECHANGING = 0x007C;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
// The non-client mouse messages run in the same order as the client ones, 0x0160 lower: 0x00A1 +
// 0x0160 is 0x0201, WM_LBUTTONDOWN. On Windows their wParam is a hit code and their point is in
// screen coordinates.
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCRBUTTONUP = 0x00A5;
constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr UINT WM_NCMBUTTONUP = 0x00A8;
constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
// The same number as WM_KEYDOWN, meant as the lower end of a range test; a switch with both as
// cases does not compile.
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
// Inclusive upper end of the keyboard range. The WM_IME_* composition messages start at 0x010D, so
// a KEYFIRST..KEYLAST test does not catch them.
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
// On Windows the point in lParam is in screen coordinates, unlike the client button and move
// messages, so it needs converting before a client hit test.
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
// Inclusive upper end, equal to WM_MOUSEHWHEEL. WM_MOUSEHOVER, WM_MOUSELEAVE and the non-client
// mouse messages lie outside this range and need tests of their own.
constexpr UINT WM_MOUSELAST = 0x020E;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_DPICHANGED = 0x02E0;
constexpr UINT WM_PRINT = 0x0317;
constexpr UINT WM_PRINTCLIENT = 0x0318;
constexpr UINT WM_DWMCOMPOSITIONCHANGED = 0x031E;
// By Windows convention, numbers from here up to 0x7FFF belong to the window class that defines
// them, so the same number can mean different things to two classes.
constexpr UINT WM_USER = 0x0400;
// Application-wide private messages start here, clear of the WM_USER numbers that control classes
// use.
constexpr UINT WM_APP = 0x8000;

// WM_ACTIVATE states.
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
// Also an activation, so test for activity with != WA_INACTIVE; comparing with WA_ACTIVE alone
// misses activation by a click. On Windows the state is in the low word of wParam, so take LOWORD
// first.
constexpr WPARAM WA_CLICKACTIVE = 2;

// WM_MOUSEACTIVATE answers.
constexpr LRESULT MA_ACTIVATE = 1;
// The "EAT" answers discard the mouse click that caused the question, so the window does not also
// act on it.
constexpr LRESULT MA_ACTIVATEANDEAT = 2;
constexpr LRESULT MA_NOACTIVATE = 3;
constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// Hit codes (WM_NCHITTEST).
constexpr LRESULT HTERROR = -2;
// Negative, so keep hit codes in a signed type such as LRESULT. On Windows this answer passes the
// test on to a window beneath in the same thread.
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTSYSMENU = 3;
constexpr LRESULT HTMINBUTTON = 8;
constexpr LRESULT HTMAXBUTTON = 9;
// The edges and corners are consecutive, HTLEFT 10 to HTBOTTOMRIGHT 17, so one range test can
// recognise a sizing hit.
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;
constexpr LRESULT HTBORDER = 18;
constexpr LRESULT HTCLOSE = 20;

// WM_SYSCOMMAND commands (the low four bits carry extra data, e.g. SC_MOVE|HTCAPTION).
constexpr WPARAM SC_SIZE = 0xF000;
// Mask the extra bits off before comparing: SC_MOVE|HTCAPTION is 0xF012, and 0xF012 & 0xFFF0 gives
// SC_MOVE again.
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// Mouse key flags (wParam of mouse messages).
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// One wheel notch. Fine-grained devices may send less, so add deltas up before dividing: three of
// 40 make one notch, while 40 / 120 on its own is 0 each time.
constexpr int WHEEL_DELTA = 120;

// Window styles, kept as words; the layer acts on those noted in window.h.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
// Two bits, equal to WS_BORDER|WS_DLGFRAME. Test it with (Style & WS_CAPTION) == WS_CAPTION, as a
// plain non-zero test also passes for a window with only a border.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Comes to 0x00CF0000. WS_OVERLAPPED is 0 and adds no bit, so it cannot be tested with &.
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Extended styles live in a word of their own and reuse bits of the plain ones: WS_EX_LAYERED and
// WS_SYSMENU are both 0x00080000. Never mix the two words.
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
// On Windows a class without this style gets a second WM_*BUTTONDOWN in place of the
// WM_*BUTTONDBLCLK message.
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_CLASSDC = 0x0040;
constexpr UINT CS_DROPSHADOW = 0x00020000;

// GetWindowLongPtr / SetWindowLongPtr indexes.
constexpr int GWL_EXSTYLE = -20;
// The indexes are negative because in Windows those from 0 up address a window's extra bytes.
constexpr int GWL_STYLE = -16;
constexpr int GWLP_USERDATA = -21;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
// The commands are alternatives, not bits: SW_SHOWNORMAL|SW_SHOWMINIMIZED would be 3, which is
// SW_SHOWMAXIMIZED.
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos flags and insert-after values.
constexpr UINT SWP_NOSIZE = 0x0001;
// The SWP_NO* flags switch parts of the call off, so flags of 0 ask for the move, the resize and
// the reordering together.
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
constexpr UINT SWP_NOSENDCHANGING = 0x0400;
constexpr UINT SWP_DEFERERASE = 0x2000;
constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;
// These four are position markers, not windows, and must not be dereferenced. HWND_TOP is null, so
// a null insert-after asks for the top unless SWP_NOZORDER is set. They are inline const because
// reinterpret_cast is not allowed in a constexpr initialiser.
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);

// TrackMouseEvent flags.
constexpr DWORD TME_HOVER = 0x00000001;
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_NONCLIENT = 0x00000010;
// Combined with the flag of the tracking to be stopped, for example TME_CANCEL|TME_LEAVE.
constexpr DWORD TME_CANCEL = 0x80000000;

// RedrawWindow flags the layer honours.
constexpr UINT RDW_INVALIDATE = 0x0001;
// In Windows this has effect only together with RDW_INVALIDATE.
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_FRAME = 0x0400;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ALLCHILDREN = 0x0080;

// Monitor lookup fall-backs.
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

// Cursors (LoadCursor(nullptr, IDC_*) gives these values back).
constexpr HCURSOR IDC_ARROW = 32512;
constexpr HCURSOR IDC_IBEAM = 32513;
constexpr HCURSOR IDC_WAIT = 32514;
constexpr HCURSOR IDC_CROSS = 32515;
constexpr HCURSOR IDC_UPARROW = 32516;
constexpr HCURSOR IDC_SIZENWSE = 32642;
constexpr HCURSOR IDC_SIZENESW = 32643;
constexpr HCURSOR IDC_SIZEWE = 32644;
constexpr HCURSOR IDC_SIZENS = 32645;
constexpr HCURSOR IDC_SIZEALL = 32646;
constexpr HCURSOR IDC_NO = 32648;
constexpr HCURSOR IDC_HAND = 32649;
constexpr HCURSOR IDC_APPSTARTING = 32650;
constexpr HCURSOR IDC_HELP = 32651;

// Virtual keys.
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_RBUTTON = 0x02;
constexpr UINT VK_CANCEL = 0x03;
constexpr UINT VK_MBUTTON = 0x04;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_CLEAR = 0x0C;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
// The Alt key.
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_PAUSE = 0x13;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
// Page Up; VK_NEXT is Page Down.
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_SNAPSHOT = 0x2C;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_HELP = 0x2F;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
constexpr UINT VK_LWIN = 0x5B;
constexpr UINT VK_RWIN = 0x5C;
constexpr UINT VK_APPS = 0x5D;
// The keypad digits follow on from here, so digit N is VK_NUMPAD0 + N: 7 is 0x67.
constexpr UINT VK_NUMPAD0 = 0x60;
constexpr UINT VK_MULTIPLY = 0x6A;
constexpr UINT VK_ADD = 0x6B;
constexpr UINT VK_SEPARATOR = 0x6C;
constexpr UINT VK_SUBTRACT = 0x6D;
constexpr UINT VK_DECIMAL = 0x6E;
constexpr UINT VK_DIVIDE = 0x6F;
// The function keys are consecutive, so those not named here can be computed: F6 is VK_F1 + 5 =
// 0x75, and VK_F1 + 23 is VK_F24, 0x87.
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F2 = 0x71;
constexpr UINT VK_F3 = 0x72;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F5 = 0x74;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_F11 = 0x7A;
constexpr UINT VK_F12 = 0x7B;
constexpr UINT VK_F24 = 0x87;
constexpr UINT VK_NUMLOCK = 0x90;
constexpr UINT VK_SCROLL = 0x91;
// Windows key messages carry the plain VK_SHIFT, VK_CONTROL and VK_MENU; the left and right codes
// serve key state queries.
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;
constexpr UINT VK_LCONTROL = 0xA2;
constexpr UINT VK_RCONTROL = 0xA3;
constexpr UINT VK_LMENU = 0xA4;
constexpr UINT VK_RMENU = 0xA5;
// On Windows the character behind most VK_OEM_* keys depends on the keyboard layout, so take text
// from WM_CHAR and not from these codes.
constexpr UINT VK_OEM_1 = 0xBA;
constexpr UINT VK_OEM_PLUS = 0xBB;
constexpr UINT VK_OEM_COMMA = 0xBC;
constexpr UINT VK_OEM_MINUS = 0xBD;
constexpr UINT VK_OEM_PERIOD = 0xBE;
constexpr UINT VK_OEM_2 = 0xBF;
constexpr UINT VK_OEM_3 = 0xC0;
constexpr UINT VK_OEM_4 = 0xDB;
constexpr UINT VK_OEM_5 = 0xDC;
constexpr UINT VK_OEM_6 = 0xDD;
constexpr UINT VK_OEM_7 = 0xDE;
constexpr UINT VK_OEM_102 = 0xE2;
// Stands in for the real key when an input method has taken the key press, so it should not be
// matched against shortcuts.
constexpr UINT VK_PROCESSKEY = 0xE5;

// System metrics (GetSystemMetrics) the UI libraries read.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CYVSCROLL = 20;
// Width of the arrow button on a horizontal bar; the thickness of a vertical bar is SM_CXVSCROLL.
constexpr int SM_CXHSCROLL = 21;
constexpr int SM_SWAPBUTTON = 23;
constexpr int SM_CXMIN = 28;
constexpr int SM_CYMIN = 29;
constexpr int SM_CXSIZE = 30;
constexpr int SM_CYSIZE = 31;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
constexpr int SM_CXDRAG = 68;
constexpr int SM_CYDRAG = 69;
constexpr int SM_CXMAXIMIZED = 61;
constexpr int SM_CYMAXIMIZED = 62;
constexpr int SM_CMONITORS = 80;
// On Windows this is extra to SM_CXFRAME; the full sizing border is the sum of the two.
constexpr int SM_CXPADDEDBORDER = 92;

// SystemParametersInfo actions the UI libraries read.
constexpr UINT SPI_GETKEYBOARDSPEED = 0x000A;
constexpr UINT SPI_GETKEYBOARDDELAY = 0x0016;
constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETWHEELSCROLLLINES = 0x0068;
constexpr UINT SPI_GETDROPSHADOW = 0x1024;
constexpr UINT SPI_GETMOUSEHOVERTIME = 0x0066;

// WM_GETMINMAXINFO's record (lParam points at it).
struct MINMAXINFO {
    TPoint ptReserved;
    // X and Y hold a width and a height here, as they do in the two track sizes. The receiver
    // changes the record in place through lParam.
    TPoint ptMaxSize;
    TPoint ptMaxPosition;
    TPoint ptMinTrackSize;
    TPoint ptMaxTrackSize;
};

// WM_WINDOWPOSCHANGING / WM_WINDOWPOSCHANGED record (lParam points at it).
struct WINDOWPOS {
    HWND hwnd = nullptr;
    // The default null equals HWND_TOP, so it counts as a request for the top unless flags has
    // SWP_NOZORDER.
    HWND hwndInsertAfter = nullptr;
    int x = 0;
    int y = 0;
    // Width and height, not the right and bottom edges: x 10 with cx 100 ends at 110.
    int cx = 0;
    int cy = 0;
    // SWP_* bits that say which fields count: with SWP_NOMOVE ignore x and y, with SWP_NOSIZE
    // ignore cx and cy.
    UINT flags = 0;
};

// WM_NCCALCSIZE's record when wParam is TRUE; with FALSE lParam points at one TRect.
struct NCCALCSIZE_PARAMS {
    // As in Windows, on entry these are the new window rectangle, the old window rectangle and the
    // old client rectangle. The handler shrinks rgrc[0] to the new client area, so adding 30 to
    // its top leaves a 30 pixel caption strip.
    TRect rgrc[3];
    WINDOWPOS* lppos = nullptr;
};

// WM_CREATE / WM_NCCREATE: lParam points at the creation parameters (TCreateParams in window.h).

// BeginPaint's record.
struct PAINTSTRUCT {
    // On Windows this is good only until the matching EndPaint, so do not keep it.
    HDC hdc = nullptr;
    // True when the background has still to be erased, which then falls to the painting code.
    bool fErase = false;
    TRect rcPaint; // client coordinates
};

} // namespace plat
