// Monitors and DPI, the system metrics table, the clipboard and drops.
#include <algorithm>
#include <climits>
#include <map>

#include "platform/window/core_internal.h"

namespace plat {

using namespace window_detail;

namespace {

// Fetches the list afresh on each call and keeps two rules for its callers: it is never empty and
// at least one entry is primary. Without a running layer, or when the back end reports nothing,
// one 1920x1080 monitor stands in.
std::vector<TMonitorInfo> Monitors() {
    std::vector<TMonitorInfo> list;
    if (Started()) list = L().Backend->Monitors();
    if (list.empty()) list.push_back({{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "default"});
    if (std::none_of(list.begin(), list.end(), [](const TMonitorInfo& M) { return M.Primary; }))
        list.front().Primary = true;
    return list;
}

// Relies on Monitors() for a non-empty list; the 0 at the end is only a valid index because of
// that.
size_t PrimaryIndex(const std::vector<TMonitorInfo>& List) {
    for (size_t i = 0; i < List.size(); ++i)
        if (List[i].Primary) return i;
    return 0;
}

// Zero inside the rectangle. Right and bottom are exclusive, hence the + 1: with Right 1920, X
// 1919 gives 0 and X 1920 gives 1.
int64_t DistanceSq(const TRect& R, TPoint P) {
    int64_t dx = P.X < R.Left ? R.Left - P.X : P.X >= R.Right ? P.X - R.Right + 1 : 0;
    int64_t dy = P.Y < R.Top ? R.Top - P.Y : P.Y >= R.Bottom ? P.Y - R.Bottom + 1 : 0;
    return dx * dx + dy * dy;
}

// Chooses a monitor when nothing was hit. Handles are list index + 1, which leaves 0 free to mean
// none. Any flag other than the two tested means nearest, and a tie goes to the earlier monitor.
HMONITOR Fallback(const std::vector<TMonitorInfo>& List, TPoint P, DWORD Flags) {
    if (Flags == MONITOR_DEFAULTTONULL) return 0;
    if (Flags == MONITOR_DEFAULTTOPRIMARY) return static_cast<HMONITOR>(PrimaryIndex(List) + 1);
    size_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < List.size(); ++i) {
        int64_t d = DistanceSq(List[i].Bounds, P);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<HMONITOR>(best + 1);
}

// Holds only values that don't depend on the monitors; GetSystemMetrics works out the others on
// demand.
struct TMetrics {
    std::map<int, int> Metrics;
    std::map<UINT, int> Parameters;
    UINT DoubleClick = 500;
};

TMetrics Defaults() {
    TMetrics m;
    // Windows 10 at 96 dpi, except the sizing frame: windows here draw their own, so there is none.
    m.Metrics = {{SM_CXVSCROLL, 17}, {SM_CYHSCROLL, 17}, {SM_CYCAPTION, 23},  {SM_CXBORDER, 1},      {SM_CYBORDER, 1},
                 {SM_CXDLGFRAME, 3}, {SM_CYDLGFRAME, 3}, {SM_CYVTHUMB, 17},   {SM_CXHTHUMB, 17},     {SM_CXICON, 32},
                 {SM_CYICON, 32},    {SM_CXCURSOR, 32},  {SM_CYCURSOR, 32},   {SM_CYVSCROLL, 17},    {SM_CXHSCROLL, 17},
                 {SM_SWAPBUTTON, 0}, {SM_CXMIN, 136},    {SM_CYMIN, 39},      {SM_CXSIZE, 36},       {SM_CYSIZE, 22},
                 {SM_CXFRAME, 0},    {SM_CYFRAME, 0},    {SM_CXDOUBLECLK, 4}, {SM_CYDOUBLECLK, 4},   {SM_CXSMICON, 16},
                 {SM_CYSMICON, 16},  {SM_CXDRAG, 4},     {SM_CYDRAG, 4},      {SM_CXPADDEDBORDER, 4}};
    m.Parameters = {{SPI_GETKEYBOARDDELAY, 1},
                    {SPI_GETKEYBOARDSPEED, 31},
                    {SPI_GETWHEELSCROLLLINES, 3},
                    {SPI_GETMOUSEHOVERTIME, 400},
                    {SPI_GETDROPSHADOW, 1}};
    return m;
}

TMetrics& Table() {
    static TMetrics table = Defaults();
    return table;
}

// The handle must go back to the payload base it was cast from before dynamic_cast can check the
// type; another kind of payload gives null. The queue frees the drop after dispatch, so a handle
// kept longer dangles.
TDropData* DropOf(HDROP Drop) {
    return Drop ? dynamic_cast<TDropData*>(reinterpret_cast<TMessagePayload*>(Drop)) : nullptr;
}

} // namespace

namespace window_detail {

TMonitorInfo MonitorInfoOf(const TRect& Bounds) {
    TMonitorInfo info;
    GetMonitorInfo(MonitorFromRect(Bounds, MONITOR_DEFAULTTONEAREST), info);
    return info;
}

TRect WorkAreaOf(const TRect& Bounds) {
    return MonitorInfoOf(Bounds).WorkArea;
}

// Compares the DPI last stored in the window with that of its monitor now and tells the window on
// a difference. Its bounds stay as they are here: the new rectangle is only a suggestion in the
// message.
void CheckDpi(TWindow& W) {
    if (W.MessageOnly) return;
    int dpi = MonitorInfoOf(W.Bounds).Dpi;
    if (dpi == W.Dpi || dpi <= 0) return;
    int old = W.Dpi > 0 ? W.Dpi : 96;
    // Stored before the send, so that a nested call from the handler on the same monitor finds
    // nothing changed and returns.
    W.Dpi = dpi;
    // Keeps the top left corner and scales the size, multiplying first so the integer division
    // loses little: 800x600 going from 96 to 144 becomes 1200x900.
    TRect suggested = Bounds(W.Bounds.Left, W.Bounds.Top, W.Bounds.Width() * dpi / old, W.Bounds.Height() * dpi / old);
    // lParam points at a local, so a handler that needs the rectangle later must copy it.
    Send(W.Handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

} // namespace window_detail

std::vector<HMONITOR> EnumDisplayMonitors() {
    std::vector<HMONITOR> out;
    auto list = Monitors();
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back(static_cast<HMONITOR>(i + 1));
    return out;
}

// Info is left untouched when the handle is out of range. Handles are positions in the current
// list, so one kept across a monitor change may name another monitor.
bool GetMonitorInfo(HMONITOR Monitor, TMonitorInfo& Info) {
    auto list = Monitors();
    if (Monitor < 1 || static_cast<size_t>(Monitor) > list.size()) return false;
    Info = list[static_cast<size_t>(Monitor - 1)];
    return true;
}

HMONITOR MonitorFromPoint(TPoint Point, DWORD Flags) {
    auto list = Monitors();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].Bounds.Contains(Point.X, Point.Y)) return static_cast<HMONITOR>(i + 1);
    return Fallback(list, Point, Flags);
}

// The largest overlap wins, the earlier monitor on a tie. With monitors at 0..1920 and 1920..3840,
// a rectangle from 1800 to 2200 overlaps them by 120 and 280 and gets the second.
HMONITOR MonitorFromRect(const TRect& Rect, DWORD Flags) {
    auto list = Monitors();
    int64_t bestArea = 0;
    size_t best = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        TRect r = IntersectRect(list[i].Bounds, Rect);
        int64_t area = int64_t(r.Width()) * r.Height();
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    if (bestArea > 0) return static_cast<HMONITOR>(best + 1);
    // An empty rectangle overlaps nothing, yet its corner may still lie on a monitor.
    if (Rect.IsEmpty()) return MonitorFromPoint({Rect.Left, Rect.Top}, Flags);
    return Fallback(list, {(Rect.Left + Rect.Right) / 2, (Rect.Top + Rect.Bottom) / 2}, Flags);
}

HMONITOR MonitorFromWindow(HWND Wnd, DWORD Flags) {
    TWindow* w = Find(Wnd);
    // A message-only handle has no bounds, so its host's count.
    if (w && w->MessageOnly) w = Find(w->Owner);
    // The point is tested first: the primary monitor is the answer only if none contains (0, 0).
    if (!w) return Flags == MONITOR_DEFAULTTONULL ? 0 : MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    return MonitorFromRect(w->State == SIZE_MINIMIZED ? w->Restored : w->Bounds, Flags);
}

int GetDpiForMonitor(HMONITOR Monitor) {
    TMonitorInfo info;
    return GetMonitorInfo(Monitor, info) ? info.Dpi : 96;
}

// Returns the value stored in the window, not a fresh look at its monitor; a message-only handle
// answers with its host's.
int GetDpiForWindow(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (w && w->MessageOnly) w = Find(w->Owner);
    if (!w) return 96;
    return w->Dpi;
}

// The table is searched first, so a value set through SetSystemMetric also overrides the metrics
// computed below, such as SM_CXSCREEN.
int GetSystemMetrics(int Index) {
    auto& table = Table();
    auto it = table.Metrics.find(Index);
    if (it != table.Metrics.end()) return it->second;
    auto list = Monitors();
    const TMonitorInfo& primary = list[PrimaryIndex(list)];
    switch (Index) {
    case SM_CXSCREEN: return primary.Bounds.Width();
    case SM_CYSCREEN: return primary.Bounds.Height();
    case SM_CXMAXIMIZED:
        // The work area plus frame and padding on both sides: with the defaults, 1920 + 2 * (0 +
        // 4) = 1928.
        return primary.WorkArea.Width() + 2 * (table.Metrics[SM_CXFRAME] + table.Metrics[SM_CXPADDEDBORDER]);
    case SM_CYMAXIMIZED:
        return primary.WorkArea.Height() + 2 * (table.Metrics[SM_CYFRAME] + table.Metrics[SM_CXPADDEDBORDER]);
    case SM_CMONITORS: return static_cast<int>(list.size());
    default: return 0;
    }
}

// Value must point at a TRect for SPI_GETWORKAREA and at an int for the rest. The work area is
// answered before the table, so SetSystemParameter can't replace it.
bool SystemParametersInfo(UINT Action, UINT, void* Value, UINT) {
    if (!Value) return false;
    if (Action == SPI_GETWORKAREA) {
        auto list = Monitors();
        *static_cast<TRect*>(Value) = list[PrimaryIndex(list)].WorkArea;
        return true;
    }
    auto& table = Table();
    auto it = table.Parameters.find(Action);
    if (it == table.Parameters.end()) return false;
    *static_cast<int*>(Value) = it->second;
    return true;
}

UINT GetDoubleClickTime() {
    return Table().DoubleClick;
}

UINT GetCaretBlinkTime() {
    return 530;
}

void SetSystemMetric(int Index, int Value) {
    Table().Metrics[Index] = Value;
}

void SetSystemParameter(UINT Action, int Value) {
    Table().Parameters[Action] = Value;
}

void SetDoubleClickTime(UINT Ms) {
    Table().DoubleClick = Ms;
}

// Replaces the whole table, which also drops entries the setters added and restores the
// double-click time.
void ResetSystemMetrics() {
    Table() = Defaults();
}

bool ClipboardHasText() {
    return Started() && L().Backend->HasClipboardText();
}

// An empty string stands for a stopped layer as well; ClipboardHasText tells whether there is
// text.
std::string GetClipboardText() {
    return Started() ? L().Backend->ClipboardText() : std::string();
}

bool SetClipboardText(const std::string& Text) {
    return Started() && L().Backend->SetClipboardText(Text);
}

// Changes the style bit directly, so no style messages are sent from here.
void DragAcceptFiles(HWND Wnd, bool Accept) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    if (Accept)
        w->ExStyle |= WS_EX_ACCEPTFILES;
    else
        w->ExStyle &= ~WS_EX_ACCEPTFILES;
}

UINT DragQueryFileCount(HDROP Drop) {
    TDropData* d = DropOf(Drop);
    return d ? static_cast<UINT>(d->Files.size()) : 0;
}

// An index past the end gives an empty string, as does a handle that is no drop.
std::string DragQueryFile(HDROP Drop, UINT Index) {
    TDropData* d = DropOf(Drop);
    return d && Index < d->Files.size() ? d->Files[Index] : std::string();
}

// ClientPoint is written only on success.
bool DragQueryPoint(HDROP Drop, TPoint& ClientPoint) {
    TDropData* d = DropOf(Drop);
    if (!d) return false;
    ClientPoint = d->Point;
    return true;
}

void DragFinish(HDROP) {
    // The queue owns the drop and frees it after WM_DROPFILES.
}

} // namespace plat
