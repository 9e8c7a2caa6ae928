// What every unit of the PUI library shares: control state, DPI class and
// alignment enumerations with their sets, closure types, and the helpers that
// turn 96-dpi geometry into device pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>

#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/enum_set.h"
#include "platform/window/messages.h"

namespace pui {

using plat::TRect;

enum TUiStatus { usAll, usNormal, usOver, usDown, usSelect, usDisable };
enum TUiDpi { udAll, ud100, ud125, ud150, ud175, ud200, ud300 };
enum TUiCtrlAlign { ulNone, ulLeft, ulTop, ulRight, ulBottom, ulClient, ulCenter };

using TUiStatusSet = plat::TEnumSet<TUiStatus>;
using TUiDpiSet = plat::TEnumSet<TUiDpi>;
using TUiCtrlAlignSet = plat::TEnumSet<TUiCtrlAlign>;

using TNotifyCall = std::function<void(plat::TObject* Sender)>;
using TUiThreadProcedure = std::function<void(void* Data)>;

// Integer part plus one when the fraction is at least one half: halves of
// positive numbers go up, negative numbers are truncated toward zero.
int UiRound(double X);
TRect UiScaleRect(const TRect& Rect, float Factor);
TUiDpi UiDpiOfFactor(float Factor);
// 1.0 for no window or no monitor; else the nearest monitor's DPI over 96.
float UiMonitorScale(plat::HWND Wnd);
// The work area (screen) of the monitor nearest to the window; the primary
// monitor's when none is found.
TRect UiWorkAreaOfWindow(plat::HWND Wnd);
// Pt less the top-left of that work area (the primary's for no window).
plat::TPoint UiPointToWorkArea(plat::TPoint Pt, plat::HWND Wnd);
// 0 for no font; else the point size scaled by Factor and brought from the
// font's resolution to 96 dpi.
int UiScaleFontSize(const plat::TFont* Font, float Factor);
uint16_t StatusSetToWord(TUiStatusSet S);
uint16_t DpiSetToWord(TUiDpiSet S);

// One argument of UiDebugOut's list, as Delphi's "array of const" holds them.
class TUiFormatArg {
public:
    TUiFormatArg(int V) : FValue(static_cast<int64_t>(V)) {}
    TUiFormatArg(unsigned V) : FValue(static_cast<int64_t>(V)) {}
    TUiFormatArg(long V) : FValue(static_cast<int64_t>(V)) {}
    TUiFormatArg(long long V) : FValue(static_cast<int64_t>(V)) {}
    TUiFormatArg(unsigned long V) : FValue(static_cast<int64_t>(V)) {}
    TUiFormatArg(double V) : FValue(V) {}
    TUiFormatArg(const char* V) : FValue(std::string(V ? V : "")) {}
    TUiFormatArg(std::string V) : FValue(std::move(V)) {}
    const std::variant<int64_t, double, std::string>& Value() const { return FValue; }

private:
    std::variant<int64_t, double, std::string> FValue;
};

// Delphi's Format: %d %u %x %s %f %g %e %n %%, with index, width and
// precision. Raises plat::Exception on a bad format or argument.
std::string UiFormat(const std::string& Fmt, std::initializer_list<TUiFormatArg> Args);

// One line to the debugger output (standard error here): Fmt formatted with
// Args, or Fmt as it stands when Args is empty, then CR LF. A format that
// fails writes the raw Fmt without CR LF.
void UiDebugOut(const std::string& Fmt, std::initializer_list<TUiFormatArg> Args = {});

} // namespace pui
