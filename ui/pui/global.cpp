/*
 * Scales 96-dpi geometry, formats text in the manner of Delphi's Format, and finds a window's
 * monitor, scale and work area. Formatting walks the string once with a running argument index,
 * which explicit indexes move and '*' also advances; a mismatch between specifier and argument
 * type throws instead of converting. The monitor functions share two lookups and fall back to
 * scale 1.0 or the primary monitor when a window has none.
 */
#include "ui/pui/global.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/window/window.h"

namespace pui {

int UiRound(double X) {
    const double whole = std::trunc(X);
    return static_cast<int>(whole) + (X - whole >= 0.5 ? 1 : 0);
}

// Scales edges, not sizes, so rectangles that share an edge still share it afterwards. A width can
// therefore differ from its own scaled value: at 1.5, edges 1 and 4 become 2 and 6, a width of 4,
// while 3 scaled alone gives 5.
TRect UiScaleRect(const TRect& Rect, float Factor) {
    const double f = Factor;
    return {UiRound(f * Rect.Left), UiRound(f * Rect.Top), UiRound(f * Rect.Right), UiRound(f * Rect.Bottom)};
}

// Picks the highest class whose threshold is reached, so 1.6 gives ud150 and 2.5 gives ud200.
// Anything below 1.2 is ud100, and udAll is never returned.
TUiDpi UiDpiOfFactor(float Factor) {
    const double f = Factor;
    if (f >= 3.0) return ud300;
    if (f >= 2.0) return ud200;
    if (f >= 1.7) return ud175;
    if (f >= 1.5) return ud150;
    if (f >= 1.2) return ud125;
    return ud100;
}

int UiScaleFontSize(const plat::TFont* Font, float Factor) {
    if (!Font) return 0;
    // Equals size * 96 * Factor / font resolution: size 12 at 96 dpi with factor 1.5 gives 18, and
    // at 144 dpi gives 12.
    return UiRound(Font->Size() / ((Font->PixelsPerInch() / 96.0) / static_cast<double>(Factor)));
}

uint16_t StatusSetToWord(TUiStatusSet S) {
    // The mask keeps six bits, as many as TUiStatus has values; DpiSetToWord keeps seven for
    // TUiDpi.
    return static_cast<uint16_t>(S.Bits() & 0x3F);
}
uint16_t DpiSetToWord(TUiDpiSet S) {
    return static_cast<uint16_t>(S.Bits() & 0x7F);
}

namespace {

[[noreturn]] void FormatError() {
    throw plat::Exception("Format string is invalid or incompatible with argument");
}

std::string Printf(const char* Format, auto Value) {
    std::vector<char> buf(64);
    int n = std::snprintf(buf.data(), buf.size(), Format, Value);
    if (n < 0) FormatError();
    // The returned length excludes the terminator, so a result of exactly 64 characters needs the
    // larger buffer too.
    if (static_cast<size_t>(n) >= buf.size()) {
        buf.resize(static_cast<size_t>(n) + 1);
        std::snprintf(buf.data(), buf.size(), Format, Value);
    }
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Puts a comma wherever a multiple of three whole digits remains, skipping the sign and the
// decimals: -1234567.50 becomes -1,234,567.50.
std::string Thousands(const std::string& Fixed) {
    const size_t start = (!Fixed.empty() && Fixed[0] == '-') ? 1 : 0;
    size_t end = Fixed.find('.');
    if (end == std::string::npos) end = Fixed.size();
    std::string out = Fixed.substr(0, start);
    for (size_t i = start; i < end; ++i) {
        out += Fixed[i];
        const size_t left = end - i - 1;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out + Fixed.substr(end);
}

} // namespace

std::string UiFormat(const std::string& Fmt, std::initializer_list<TUiFormatArg> Args) {
    const std::vector<TUiFormatArg> args(Args);
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < Fmt.size(); ++i) {
        if (Fmt[i] != '%') {
            out += Fmt[i];
            continue;
        }
        if (++i >= Fmt.size()) FormatError();
        if (Fmt[i] == '%') {
            out += '%';
            continue;
        }
        // "%" [index ":"] ["-"] [width] ["." precision] type
        auto number = [&](int& value) {
            // A '*' takes its value from the next argument, which must be an integer, and uses it
            // up: "%*d" with 6 and 42 gives 42 padded to six characters.
            if (i < Fmt.size() && Fmt[i] == '*') {
                if (next >= args.size()) FormatError();
                const auto* v = std::get_if<int64_t>(&args[next++].Value());
                if (!v) FormatError();
                value = static_cast<int>(*v);
                ++i;
                return true;
            }
            bool any = false;
            value = 0;
            while (i < Fmt.size() && Fmt[i] >= '0' && Fmt[i] <= '9') {
                value = value * 10 + (Fmt[i++] - '0');
                any = true;
            }
            return any;
        };
        // An index is digits followed by a colon; anything else starts over as the width.
        size_t digitsEnd = i;
        while (digitsEnd < Fmt.size() && Fmt[digitsEnd] >= '0' && Fmt[digitsEnd] <= '9')
            ++digitsEnd;
        // In "%1:s" the index moves next to 1, and later specifiers carry on from 2. In "%12d" no
        // colon follows, so i stays put and the digits are read as the width.
        if (digitsEnd > i && digitsEnd < Fmt.size() && Fmt[digitsEnd] == ':') {
            next = std::stoul(Fmt.substr(i, digitsEnd - i));
            i = digitsEnd + 1;
        }
        const bool left = i < Fmt.size() && Fmt[i] == '-';
        if (left) ++i;
        int width = 0, precision = -1;
        number(width);
        if (i < Fmt.size() && Fmt[i] == '.') {
            ++i;
            // A dot without digits means precision 0, while -1 stands for no precision given.
            if (!number(precision)) precision = 0;
        }
        // Checked only now, since '*' may have used up arguments.
        if (i >= Fmt.size() || next >= args.size()) FormatError();
        const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(Fmt[i])));
        const auto& value = args[next++].Value();
        std::string text;
        switch (type) {
        case 'd':
        case 'u':
        case 'x': {
            const auto* v = std::get_if<int64_t>(&value);
            if (!v) FormatError();
            // Negative values are cut to 32 bits for 'u' and 'x': -1 prints as 4294967295 and
            // FFFFFFFF. Hex digits are upper case whichever case the specifier has.
            if (type == 'd')
                text = Printf("%lld", static_cast<long long>(*v));
            else if (type == 'u')
                text = Printf("%llu", static_cast<unsigned long long>(static_cast<uint32_t>(*v)));
            else
                text = Printf("%llX", static_cast<unsigned long long>(*v < 0 ? static_cast<uint32_t>(*v) : *v));
            const bool negative = !text.empty() && text[0] == '-';
            const size_t digits = text.size() - (negative ? 1 : 0);
            // Zeros go in after the sign, so "%.5d" with -42 gives -00042.
            if (precision > 0 && static_cast<size_t>(precision) > digits)
                text.insert(negative ? 1 : 0, static_cast<size_t>(precision) - digits, '0');
            break;
        }
        case 'f':
        case 'g':
        case 'e':
        case 'n': {
            // Integers are not converted, so passing the int 5 to "%f" is an error; 5.0 is needed.
            const auto* v = std::get_if<double>(&value);
            if (!v) FormatError();
            if (type == 'g')
                text = Printf(("%." + std::to_string(precision < 0 ? 15 : precision) + "g").c_str(), *v);
            else if (type == 'e')
                text = Printf(("%." + std::to_string(precision < 0 ? 14 : precision) + "E").c_str(), *v);
            else
                text = Printf(("%." + std::to_string(precision < 0 ? 2 : precision) + "f").c_str(), *v);
            if (type == 'n') text = Thousands(text);
            break;
        }
        case 's': {
            const auto* v = std::get_if<std::string>(&value);
            if (!v) FormatError();
            text = precision >= 0 ? v->substr(0, static_cast<size_t>(precision)) : *v;
            break;
        }
        default: FormatError();
        }
        // Width only pads and never cuts. Comparing as int makes a negative width from '*' add
        // nothing.
        if (static_cast<int>(text.size()) < width) {
            const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

void UiDebugOut(const std::string& Fmt, std::initializer_list<TUiFormatArg> Args) {
    std::string line;
    // Without arguments Fmt is not parsed, so a lone percent sign in it is harmless.
    if (Args.size() == 0) {
        line = Fmt + "\r\n";
    } else {
        try {
            line = UiFormat(Fmt, Args) + "\r\n";
        } catch (const std::exception&) {
            line = Fmt;
        }
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace pui

namespace pui {

namespace {

bool MonitorOf(plat::HWND Wnd, plat::TMonitorInfo& Info) {
    if (!Wnd || !plat::WindowLayerRunning()) return false;
    plat::HMONITOR m = plat::MonitorFromWindow(Wnd, plat::MONITOR_DEFAULTTONEAREST);
    return m && plat::GetMonitorInfo(m, Info);
}

bool PrimaryMonitor(plat::TMonitorInfo& Info) {
    if (!plat::WindowLayerRunning()) return false;
    // Each query overwrites Info, so it is meaningful only when the function returns true. If no
    // monitor is flagged as primary, the one at the origin is asked for.
    for (plat::HMONITOR m : plat::EnumDisplayMonitors())
        if (plat::GetMonitorInfo(m, Info) && Info.Primary) return true;
    plat::HMONITOR m = plat::MonitorFromPoint({0, 0}, plat::MONITOR_DEFAULTTOPRIMARY);
    return m && plat::GetMonitorInfo(m, Info);
}

} // namespace

float UiMonitorScale(plat::HWND Wnd) {
    plat::TMonitorInfo info;
    if (!MonitorOf(Wnd, info) || info.Dpi <= 0) return 1.0f;
    // 144 dpi gives 1.5.
    return static_cast<float>(info.Dpi) / 96.0f;
}

TRect UiWorkAreaOfWindow(plat::HWND Wnd) {
    plat::TMonitorInfo info;
    if (MonitorOf(Wnd, info) || PrimaryMonitor(info)) return info.WorkArea;
    return {};
}

plat::TPoint UiPointToWorkArea(plat::TPoint Pt, plat::HWND Wnd) {
    const TRect a = UiWorkAreaOfWindow(Wnd);
    // With a work area starting at 1920,40, the point 2000,100 becomes 80,60.
    return {Pt.X - a.Left, Pt.Y - a.Top};
}

} // namespace pui
