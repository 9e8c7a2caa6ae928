/*
 * Connects two kinds of control to the PUI tree. The hosting class swaps the hosted control's
 * window procedure for its own between DoCreate and DoDestroy, turns PUI coordinates into device
 * pixels, and during Paint refreshes bounds and visibility before the hosted control draws into
 * the bitmap. The picker parses its format into fields, and text, hit testing, stepping and typing
 * all work on that list. DisplayText records each field's position, so it has to run before
 * positions are used; Extents takes care of that. User edits by key, wheel or mouse end in
 * UserValue, which clamps, notifies and repaints, while values set by code bypass OnChange.
 */
#include "ui/pui/wndctrls.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/text.h"
#include "platform/vcl/canvas.h"
#include "ui/pui/bitmap32canvas.h"
#include "ui/pui/resource.h"

namespace pui {

using namespace plat;

namespace {

// Builds the WPARAM that Win32 mouse messages carry: one MK_ bit per held button or modifier. Left
// button with Ctrl gives 0x0001 | 0x0008 = 0x0009.
WPARAM ShiftKeys(TShiftState Shift) {
    WPARAM k = 0;
    if (Shift.Contains(ssLeft)) k |= MK_LBUTTON;
    if (Shift.Contains(ssRight)) k |= 0x0002;
    if (Shift.Contains(ssShift)) k |= 0x0004;
    if (Shift.Contains(ssCtrl)) k |= 0x0008;
    if (Shift.Contains(ssMiddle)) k |= 0x0010;
    return k;
}

// A TDateTime counts days, so a time of day is a fraction: 0.75 * 86400 = 64800 seconds, which is
// 18:00:00.
constexpr double kSecondsPerDay = 86400.0;

// Whole seconds of a day fraction, rounded to the nearest.
int DaySeconds(TDateTime Time) {
    // Most second counts divided by 86400 have no exact binary form, so truncating could show one
    // second too few. Rounding can reach a full day, as 0.999999 gives 86399.9 and then 86400; the
    // clamp holds that at 23:59:59 instead of producing hour 24.
    double frac = Time - std::floor(Time);
    return std::clamp(static_cast<int>(std::lround(frac * kSecondsPerDay)), 0, 86399);
}

} // namespace

// ---- TUiWinCtrol --------------------------------------------------------------

std::unique_ptr<TWinControl> TUiWinCtrol::GetWndCtrlClass() {
    // Descendants override this to host a different control. Ownership passes to FWndCtrl through
    // the returned pointer.
    return std::make_unique<TWinControl>(nullptr);
}

void TUiWinCtrol::DoCreate() {
    TUiCustomCtrol::DoCreate();
    FWndCtrl = GetWndCtrlClass();
    // The forwarding is attached once, for the control's whole life.
    FSavedProc = FWndCtrl->WindowProc;
    // The lambda captures a raw this, so it must not stay installed longer than this object lives;
    // DoDestroy puts FSavedProc back.
    FWndCtrl->WindowProc = [this](TMessage& M) { CtrlWndProc(M); };
    FAttached = true;
}

// The saved procedure returns before the control is freed, so messages sent during its destruction
// no longer enter CtrlWndProc. The base class is torn down last, in reverse order of DoCreate.
void TUiWinCtrol::DoDestroy() {
    if (FWndCtrl) {
        FWndCtrl->WindowProc = FSavedProc;
        FWndCtrl.reset();
    }
    TUiCustomCtrol::DoDestroy();
}

// Margins are taken off in 96-dpi units, then each edge is scaled and added to the control's
// canvas origin. A 100 by 25 control at pixel (30, 40) with margins of 1 and a factor of 2 gives
// left 32, top 42, right 228, bottom 88. Without a root the factor is 1.
TRect TUiWinCtrol::HostRect() const {
    TRect r{FMargins.Left, FMargins.Top, FWidth - FMargins.Right, FHeight - FMargins.Bottom};
    // Through the ancestors to the root canvas, unclipped.
    TRect whole;
    CtrCanvasRect(whole);
    const TUiRoot* root = Root();
    const double f = root ? root->Dfactor() : 1.0;
    return TRect{whole.Left + UiRound(r.Left * f), whole.Top + UiRound(r.Top * f), whole.Left + UiRound(r.Right * f),
                 whole.Top + UiRound(r.Bottom * f)};
}

void TUiWinCtrol::UpdateBounds() {
    // SizeChanged and DfactorChanged call in without a check of their own, so this test covers the
    // times when no hosted control exists.
    if (!FWndCtrl) return;
    const TRect r = HostRect();
    FWndCtrl->SetBounds(r.Left, r.Top, r.Width(), r.Height());
}

bool TUiWinCtrol::TreeVisible() const {
    for (const TUiControl* c = this; c; c = c->Parent())
        if (!c->Visible()) return false;
    return true;
}

void TUiWinCtrol::SetVisible(bool Value) {
    TUiCustomCtrol::SetVisible(Value);
    if (!FWndCtrl) return;
    // Showing this control under a hidden ancestor must leave the hosted control hidden, hence the
    // walk up the tree as well as Value.
    FWndCtrl->SetVisible(Value && TreeVisible());
    if (Value) UpdateBounds();
}

// A new parent changes both the position on the root canvas and the chain of ancestors that
// decides visibility, so both are worked out again.
void TUiWinCtrol::ParentChanged() {
    TUiCustomCtrol::ParentChanged();
    if (!FWndCtrl) return;
    UpdateBounds();
    FWndCtrl->SetVisible(TreeVisible());
}

void TUiWinCtrol::SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) {
    TUiCustomCtrol::SizeChanged(dLeft, dTop, dWidth, dHeight);
    UpdateBounds();
}

// The size in 96-dpi units stays the same when the scale changes, but the hosted control's bounds
// are device pixels and must follow.
void TUiWinCtrol::DfactorChanged() {
    TUiCustomCtrol::DfactorChanged();
    UpdateBounds();
}

void TUiWinCtrol::Paint(TUiCanvas& Canvas, const TRect& CanvasRect) {
    TUiCustomCtrol::Paint(Canvas, CanvasRect);
    if (!FWndCtrl || !Root() || !TreeVisible()) return;
    // Follows scrolling and layout of the containers.
    UpdateBounds();
    FWndCtrl->SetVisible(true);
    auto* surface = dynamic_cast<TBitmap32Canvas*>(&Canvas);
    // Only a TBitmap32Canvas exposes a buffer to draw into. On any other canvas the bounds and
    // visibility above are still brought up to date, but the hosted control is not painted.
    if (!surface) return;
    const TRect host = HostRect();
    const TRect old = Canvas.IntsectClip(host);
    if (old.IsEmpty()) return;
    TCanvas target(surface->Buffer());
    // While this is set, CtrlWndProc does not answer WM_PAINT with RePaint; otherwise painting the
    // hosted control could request the next paint, without end.
    FPainting = true;
    FWndCtrl->PaintTo(target, host.Left, host.Top);
    FPainting = false;
    Canvas.SetClip(old);
}

// Margins come off before scaling: X = 11 with a left margin of 1 and a factor of 2 gives 20.
// Points inside the left or top margin become negative and are packed as 16-bit words, so -1
// travels as 0xFFFF and the receiver has to read signed values.
LPARAM TUiWinCtrol::HostPoint(int X, int Y) const {
    const TUiRoot* root = Root();
    const double f = root ? root->Dfactor() : 1.0;
    return MAKELPARAM(UiRound((X - FMargins.Left) * f), UiRound((Y - FMargins.Top) * f));
}

void TUiWinCtrol::MouseMove(TShiftState Shift, int X, int Y) {
    // The inherited handler may destroy this control. The token is taken beforehand and tested
    // first, so FWndCtrl is not read from a dead object.
    auto alive = AliveToken();
    TUiCustomCtrol::MouseMove(Shift, X, Y);
    if (*alive && FWndCtrl) FWndCtrl->Perform(WM_MOUSEMOVE, ShiftKeys(Shift), HostPoint(X, Y));
}

// The left and right buttons are forwarded, others stop at the inherited handler. The result is
// the inherited one, whatever the hosted control does with the message.
bool TUiWinCtrol::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiCustomCtrol::MouseDown(Button, Shift, X, Y);
    if (*alive && FWndCtrl && (Button == mbLeft || Button == mbRight))
        FWndCtrl->Perform(Button == mbLeft ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, ShiftKeys(Shift), HostPoint(X, Y));
    return r;
}

bool TUiWinCtrol::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiCustomCtrol::MouseUp(Button, Shift, X, Y);
    if (*alive && FWndCtrl && (Button == mbLeft || Button == mbRight))
        FWndCtrl->Perform(Button == mbLeft ? WM_LBUTTONUP : WM_RBUTTONUP, ShiftKeys(Shift), HostPoint(X, Y));
    return r;
}

// Filters what reaches the hosted control. WM_UI_GETDC is answered here from FDC and goes no
// further; other messages run through the control's own procedure first, so a repaint is requested
// only after it has handled WM_PAINT.
void TUiWinCtrol::CtrlWndProc(TMessage& M) {
    if (M.Msg == WM_UI_GETDC) {
        M.Result = static_cast<LRESULT>(FDC);
        return;
    }
    if (FSavedProc) FSavedProc(M);
    // The hosted control asking to be painted again repaints this control.
    if (M.Msg == WM_PAINT && !FPainting) RePaint();
}

// ---- TUiDateTimeValue ---------------------------------------------------------

void TUiDateTimeValue::SetDateTime(TDateTime Value) {
    // Stored as given: limits apply to user edits in UserValue, not to values set by code.
    FDateTime = Value;
    if (FChanged) FChanged();
}

TDateTime TUiDateTimeValue::Date() const {
    return std::floor(FDateTime);
}

// Takes only the day from Value and keeps the current time: 45000.75 with SetDate(45010.2) becomes
// 45010.75.
void TUiDateTimeValue::SetDate(TDateTime Value) {
    SetDateTime(std::floor(Value) + (FDateTime - std::floor(FDateTime)));
}

TDateTime TUiDateTimeValue::Time() const {
    return FDateTime - std::floor(FDateTime);
}

// The counterpart of SetDate: any day in Value is dropped, so 45000.75 with SetTime(3.5) becomes
// 45000.5.
void TUiDateTimeValue::SetTime(TDateTime Value) {
    SetDateTime(std::floor(FDateTime) + (Value - std::floor(Value)));
}

// The lower limit is applied last and therefore wins if the two limits cross. A MaxDate of 45000
// means midnight at the start of that day, so 45000.5 is pulled back to 45000.
TDateTime TUiDateTimeValue::Clamp(TDateTime Value) const {
    if (MaxDate != 0 && Value > MaxDate) Value = MaxDate;
    if (MinDate != 0 && Value < MinDate) Value = MinDate;
    return Value;
}

// ---- TUiDateTimePicker --------------------------------------------------------

void TUiDateTimePicker::DoCreate() {
    TUiCustomCtrol::DoCreate();
    FFocusable = true;
    FWidth = 100;
    FHeight = 25;
    FBackground->SetResindex("edit");
    auto* r = FBackground->NewDrawer<TUiRectangleDrawer>(TUiStatusSet{usAll}, TUiDpiSet{udAll});
    r->LineColor().Color = 0x808080;
    r->LineIndex = "line";
    // Fallback fonts: StatusFont uses them only when the resource store has no "edit" font for the
    // state.
    FFont.AddNew(TUiStatusSet{usNormal, usOver, usDown, usSelect});
    FFont.AddNew(TUiStatusSet{usDisable})->Color = clGrayText;
    // Written straight to the field, before FChanged is bound, so setting the initial time
    // requests no repaint.
    FValue.FDateTime = Now();
    FValue.FChanged = [this] { RePaint(); };
    ParseFormat();
}

// Change the format through this method: fields are parsed only here and in DoCreate, so assigning
// Format on the value object alone leaves the old field list in use.
void TUiDateTimePicker::SetFormat(const std::string& Value) {
    FValue.Format = Value;
    ParseFormat();
    RePaint();
}

// Splits the format into value fields and literals. "HH:mm:ss" gives five fields: hour, ":",
// minute, ":", second, with the hour selected.
void TUiDateTimePicker::ParseFormat() {
    const std::string fmt = FValue.Format.empty() ? "HH:mm:ss" : FValue.Format;
    FFields.clear();
    // Neighbouring literal characters collect in one field, whether quoted or not.
    auto literal = [&](char16_t c) {
        if (FFields.empty() || FFields.back().Kind != fkLiteral) FFields.push_back(TField{});
        FFields.back().Literal += c;
    };
    for (size_t i = 0; i < fmt.size();) {
        const char c = fmt[i];
        size_t n = 1;
        // A run counts for at most two letters, so "HHH" becomes a two-digit hour followed by a
        // separate one-digit hour.
        while (i + n < fmt.size() && fmt[i + n] == c && n < 2)
            ++n;
        TField f;
        switch (c) {
        case 'H': f.Kind = fkHour24; break;
        case 'h': f.Kind = fkHour12; break;
        case 'm': f.Kind = fkMinute; break;
        case 's': f.Kind = fkSecond; break;
        case 't': f.Kind = fkAmPm; break;
        case '\'': {
            // Quoted text is shown as it stands.
            const size_t end = fmt.find('\'', i + 1);
            // Without a closing quote the rest of the format is literal. In "HH'h'mm" the quotes
            // sit at 2 and 4, so one character is taken and parsing resumes at 5.
            const std::string text = fmt.substr(i + 1, (end == std::string::npos ? fmt.size() : end) - i - 1);
            // The step through unsigned char maps bytes from 0x80 up to U+0080 to U+00FF; a signed
            // char would be sign-extended to 0xFF80 and above.
            for (const char t : text)
                literal(static_cast<char16_t>(static_cast<unsigned char>(t)));
            i = end == std::string::npos ? fmt.size() : end + 1;
            continue;
        }
        default:
            literal(static_cast<char16_t>(static_cast<unsigned char>(c)));
            ++i;
            continue;
        }
        f.TwoDigits = n == 2;
        FFields.push_back(f);
        i += n;
    }
    // Indexes into the old list mean nothing now, so selection restarts at the first value field.
    // A format made only of literals leaves -1, which StepField and KeyPress take as nothing to
    // edit.
    FSelected = -1;
    for (size_t k = 0; k < FFields.size(); ++k)
        if (FFields[k].Kind != fkLiteral) {
            FSelected = static_cast<int>(k);
            break;
        }
    FTyped = 0;
}

// Besides building the text, this stores each field's Start and End. They describe the latest
// call, so code that uses them must call this, or Extents, after a change of value or format.
std::u16string TUiDateTimePicker::DisplayText() const {
    const int secs = DaySeconds(FValue.FDateTime);
    const int h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
    std::u16string out;
    auto number = [&](int v, bool two) {
        if (two && v < 10) out += u'0';
        for (char c : std::to_string(v))
            out += static_cast<char16_t>(c);
    };
    auto& fields = const_cast<std::vector<TField>&>(FFields);
    for (TField& f : fields) {
        f.Start = static_cast<int>(out.size());
        switch (f.Kind) {
        case fkLiteral: out += f.Literal; break;
        case fkHour24: number(h, f.TwoDigits); break;
        // Hours 0 and 12 both show as 12, while 13 shows as 1.
        case fkHour12: number(h % 12 == 0 ? 12 : h % 12, f.TwoDigits); break;
        case fkMinute: number(m, f.TwoDigits); break;
        case fkSecond: number(s, f.TwoDigits); break;
        case fkAmPm: out += f.TwoDigits ? (h < 12 ? u"AM" : u"PM") : (h < 12 ? u"A" : u"P"); break;
        }
        f.End = static_cast<int>(out.size());
    }
    return out;
}

void TUiDateTimePicker::SelectField(int Index) {
    // Also turns away the -1 that FieldAt gives for no field, so such a click keeps the current
    // selection.
    if (Index < 0 || Index >= static_cast<int>(FFields.size()) || FFields[static_cast<size_t>(Index)].Kind == fkLiteral)
        return;
    FSelected = Index;
    FTyped = 0;
    RePaint();
}

// The path for every user edit. A value that clamps back to the current one ends here, with no
// event and no repaint.
void TUiDateTimePicker::UserValue(TDateTime Value) {
    Value = FValue.Clamp(Value);
    if (Value == FValue.FDateTime) return;
    FValue.FDateTime = Value;
    auto alive = AliveToken();
    if (FValue.OnChange) {
        // The handler is copied because it may replace OnChange or destroy the picker while it
        // runs; the alive token then decides whether RePaint may still be called.
        auto handler = FValue.OnChange;
        handler(this);
    }
    if (*alive) RePaint();
}

// Each unit wraps by itself without carrying: a minute step up from 10:59:30 gives 10:00:30, and
// the day never changes. An AM/PM field flips by twelve hours for any Delta.
void TUiDateTimePicker::StepField(int Delta) {
    if (FSelected < 0) return;
    const TField& f = FFields[static_cast<size_t>(FSelected)];
    int secs = DaySeconds(FValue.FDateTime);
    int h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
    // The C++ remainder keeps the sign, so n is added before the second one: for -1 and 60 that is
    // -1, then 59, then 59.
    auto wrap = [](int v, int n) { return ((v % n) + n) % n; };
    switch (f.Kind) {
    case fkHour24:
    case fkHour12: h = wrap(h + Delta, 24); break;
    case fkMinute: m = wrap(m + Delta, 60); break;
    case fkSecond: s = wrap(s + Delta, 60); break;
    case fkAmPm: h = (h + 12) % 24; break;
    default: return;
    }
    FTyped = 0;
    secs = h * 3600 + m * 60 + s;
    UserValue(std::floor(FValue.FDateTime) + secs / kSecondsPerDay);
}

// Measures with the usNormal font in every state, scaled to device pixels, so field positions do
// not shift when the control gains focus or is disabled.
TFont TUiDateTimePicker::MeasureFont() const {
    TFont f;
    if (TUiResources* store = UiDefaultResources()) f.Assign(store->DefaultFont());
    if (const TUiFont* u = StatusFont(usNormal)) u->FillFont(f);
    const TUiRoot* r = Root();
    f.SetSize(UiScaleFontSize(&f, r ? r->Dfactor() : 1.0f));
    return f;
}

const TUiFont* TUiDateTimePicker::StatusFont(TUiStatus Status) const {
    if (TUiResources* store = UiDefaultResources())
        if (TUiFont* f = store->GetFont("edit", Status)) return f;
    return FFont.GetFont(Status);
}

// Each entry is the width up to and including that character. In "09:05:30" the minute has Start 3
// and End 5, so it runs from entry 2 to entry 4; a field with Start 0 begins at 0.
std::vector<int> TUiDateTimePicker::Extents() {
    return TextPartialExtents(MeasureFont(), DisplayText());
}

// The two buttons share a 16-unit strip inside a 1-unit border and meet at half height. At 100 by
// 25 this one is (83, 1, 99, 12) and the lower one (83, 12, 99, 24).
TRect TUiDateTimePicker::UpButtonRect() const {
    return TRect{FWidth - 17, 1, FWidth - 1, FHeight / 2};
}

TRect TUiDateTimePicker::DownButtonRect() const {
    return TRect{FWidth - 17, FHeight / 2, FWidth - 1, FHeight - 1};
}

int TUiDateTimePicker::FieldAt(int X, int) {
    // Must come before the loop, since it also refreshes the Start and End values read there.
    const std::vector<int> w = Extents();
    const TUiRoot* r = Root();
    const double f = r ? r->Dfactor() : 1.0;
    const int x = UiRound((X - FMargins.Left) * f);
    int best = -1;
    for (size_t k = 0; k < FFields.size(); ++k) {
        const TField& fd = FFields[k];
        // An empty field has no width entry of its own, and with End 0 the index below would fall
        // before the array.
        if (fd.Kind == fkLiteral || fd.End <= fd.Start) continue;
        const int left = fd.Start > 0 ? w[static_cast<size_t>(fd.Start) - 1] : 0;
        const int right = w[static_cast<size_t>(fd.End) - 1];
        if (x < right || best == -1) best = static_cast<int>(k);
        // A field also claims the 4 pixels to its left: one spanning 20 to 34 is hit from 16. In a
        // wider gap between two fields, the one on the right is chosen.
        if (x < right && x >= left - 4) return static_cast<int>(k);
        if (x < left) return best;
    }
    return best;
}

TRect TUiDateTimePicker::FieldRect(int Index) {
    if (Index < 0 || Index >= static_cast<int>(FFields.size())) return TRect{};
    const std::vector<int> w = Extents();
    const TField& fd = FFields[static_cast<size_t>(Index)];
    if (fd.End <= fd.Start) return TRect{};
    const TUiRoot* r = Root();
    const double f = r ? r->Dfactor() : 1.0;
    const int left = fd.Start > 0 ? w[static_cast<size_t>(fd.Start) - 1] : 0;
    const int right = w[static_cast<size_t>(fd.End) - 1];
    // Extents are device pixels, so they are divided by the factor to return to control units, the
    // reverse of the scaling in FieldAt.
    return TRect{FMargins.Left + UiRound(left / f), 0, FMargins.Left + UiRound(right / f), FHeight};
}

TUiStatus TUiDateTimePicker::GetStatus() const {
    // Focus takes precedence over whatever state the base class would report.
    if (FFocused) return usSelect;
    return TUiCustomCtrol::GetStatus();
}

void TUiDateTimePicker::SetFocused(bool Value) {
    if (Value == FFocused) return;
    TUiCustomCtrol::SetFocused(Value);
    // A half-typed number is dropped when focus changes, so the next digit starts afresh.
    FTyped = 0;
    RePaint();
}

void TUiDateTimePicker::Paint(TUiCanvas& Canvas, const TRect& C) {
    TUiCustomCtrol::Paint(Canvas, C);
    const double f = Canvas.Dfactor();
    auto dev = [&](const TRect& r) {
        return TRect{C.Left + UiRound(r.Left * f), C.Top + UiRound(r.Top * f), C.Left + UiRound(r.Right * f),
                     C.Top + UiRound(r.Bottom * f)};
    };
    const TRect up = dev(UpButtonRect()), down = dev(DownButtonRect());
    // The text area ends where the step buttons begin, so a long format is clipped there instead
    // of running under them.
    const TRect text{C.Left + UiRound(FMargins.Left * f), C.Top + UiRound(FMargins.Top * f), up.Left,
                     C.Bottom - UiRound(FMargins.Bottom * f)};
    const std::u16string shown = DisplayText();
    const std::vector<int> w = Extents();
    const TRect old = Canvas.IntsectClip(text);
    if (!old.IsEmpty()) {
        // The height of a digit serves for all cells, which keeps every field on the same line and
        // gives the highlight one height.
        const int h = TextExtent(MeasureFont(), "0").cy;
        const int top = text.Top + (text.Height() - h) / 2;
        const TUiFont* font = StatusFont(Enabled() ? usNormal : usDisable);
        for (size_t k = 0; k < FFields.size(); ++k) {
            const TField& fd = FFields[k];
            if (fd.End <= fd.Start) continue;
            const int left = text.Left + (fd.Start > 0 ? w[static_cast<size_t>(fd.Start) - 1] : 0);
            const int right = text.Left + w[static_cast<size_t>(fd.End) - 1];
            const TRect cell{left, top, right, top + h};
            const bool selected = FFocused && static_cast<int>(k) == FSelected;
            if (selected) Canvas.DrawRect(cell, SelectColor, true, 255, 1);
            // Works on a copy, because the font may belong to the shared resource store and only
            // the selected cell turns white.
            TUiFont look;
            look.Clone(font);
            if (selected) look.Color = clWhite;
            const std::u16string part = shown.substr(static_cast<size_t>(fd.Start), static_cast<size_t>(fd.End - fd.Start));
            std::string utf8;
            // Narrowing reverses the byte-by-byte widening in ParseFormat, so literals leave with
            // the bytes they had in the format.
            for (char16_t c : part)
                utf8 += static_cast<char>(c); // digits, separators and AM/PM: ASCII or Latin-1
            Canvas.DrawText(&look, cell, utf8, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        }
        Canvas.SetClip(old);
    }
    // The step buttons: an up and a down chevron.
    auto chevron = [&](const TRect& r, bool pointsUp) {
        // The half-sizes scale with the factor: at 1 the chevron is 8 pixels wide and 5 high,
        // centred in its button.
        const double cx = (r.Left + r.Right) / 2.0, cy = (r.Top + r.Bottom) / 2.0;
        const double dx = 4 * f, dy = 2.5 * f;
        TArrayOfFloatPoint pts;
        if (pointsUp)
            pts = {{static_cast<float>(cx - dx), static_cast<float>(cy + dy)},
                   {static_cast<float>(cx), static_cast<float>(cy - dy)},
                   {static_cast<float>(cx + dx), static_cast<float>(cy + dy)}};
        else
            pts = {{static_cast<float>(cx - dx), static_cast<float>(cy - dy)},
                   {static_cast<float>(cx), static_cast<float>(cy + dy)},
                   {static_cast<float>(cx + dx), static_cast<float>(cy - dy)}};
        Canvas.Polygon(pts, clNone, 0xA1958D /* rgb(141,149,161) */, 255, 1);
    };
    chevron(up, true);
    chevron(down, false);
}

bool TUiDateTimePicker::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    TUiCustomCtrol::MouseDown(Button, Shift, X, Y);
    if (!*alive) return true;
    if (!FFocused) SetFocus();
    // Taking focus can run other code too, so the token is tested a second time. Buttons other
    // than the left only give focus.
    if (!*alive || Button != mbLeft) return true;
    const TPoint p{X, Y};
    // The buttons are tested before the fields because FieldAt can also return a field for points
    // beyond the text.
    if (UpButtonRect().Contains(p.X, p.Y)) {
        StepField(1);
    } else if (DownButtonRect().Contains(p.X, p.Y)) {
        StepField(-1);
    } else {
        SelectField(FieldAt(X, Y));
    }
    return true;
}

bool TUiDateTimePicker::MouseWheel(TShiftState, int WheelDelta, TPoint) {
    if (WheelDelta == 0) return false;
    // One event is one step, however large WheelDelta is.
    StepField(WheelDelta > 0 ? 1 : -1);
    return true;
}

void TUiDateTimePicker::KeyDown(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) {
    TUiCustomCtrol::KeyDown(Key, KeyData, Shift);
    const int n = static_cast<int>(FFields.size());
    // Skips literals and stops at either end without wrapping, leaving the selection as it was.
    auto move = [&](int dir) {
        for (int k = FSelected + dir; k >= 0 && k < n; k += dir)
            if (FFields[static_cast<size_t>(k)].Kind != fkLiteral) {
                SelectField(k);
                return;
            }
    };
    switch (Key) {
    case 37: move(-1); break;
    case 39: move(1); break;
    case 38: StepField(1); break;
    case 40: StepField(-1); break;
    default: break;
    }
}

void TUiDateTimePicker::KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) {
    TUiCustomCtrol::KeyPress(Key, KeyData, Shift);
    if (FSelected < 0 || Key < u'0' || Key > u'9') return;
    const TField& f = FFields[static_cast<size_t>(FSelected)];
    int secs = DaySeconds(FValue.FDateTime);
    int h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
    const int digit = Key - u'0';
    // With minutes at 45, typing 3 gives 3 and typing 7 then gives 37, after which a new number
    // begins. Typing 7 and then 5 would make 75, over the limit, so 5 replaces the 7 and still
    // waits for a second digit.
    auto typed = [&](int current, int limit) {
        // A second digit joins the first while the number stays in range.
        const int joined = current * 10 + digit;
        const int v = (FTyped == 1 && joined <= limit) ? joined : digit;
        FTyped = (FTyped == 1 && joined <= limit) ? 0 : 1;
        return std::min(v, limit);
    };
    switch (f.Kind) {
    case fkHour24: h = typed(h, 23); break;
    case fkHour12: {
        // The half of the day survives typing. At 15:00, typing 1 gives 13:00, and 2 joins it to
        // 12, which becomes 12 % 12 + 12 = 12, noon.
        const bool pm = h >= 12;
        int v = typed(h % 12 == 0 ? 12 : h % 12, 12);
        if (v == 0 && FTyped == 0) v = 12;
        h = (v % 12) + (pm ? 12 : 0);
        break;
    }
    case fkMinute: m = typed(m, 59); break;
    case fkSecond: s = typed(s, 59); break;
    // Digits do nothing on an AM/PM field; the arrow keys, wheel or buttons change it.
    default: return;
    }
    const int keep = FTyped;
    UserValue(std::floor(FValue.FDateTime) + (h * 3600 + m * 60 + s) / kSecondsPerDay);
    FTyped = keep;
}

} // namespace pui
