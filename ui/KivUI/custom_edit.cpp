/*
 * Implements the editing behaviour of a single-line text box: caret and selection, typing,
 * deletion, one-step undo, clipboard and context menu. Keys and messages change FSelStart, FSelEnd
 * and a UTF-16 copy of the text, FText16, in which all positions count code units. An edit builds
 * the new string, sets the caret, then hands the string to SetTextFromEdit, which stores it in the
 * control as UTF-8; the resulting CM_TEXTCHANGED recalculates the layout and notifies listeners.
 * FSelStart is the anchor or caret, FSelEnd the moving end of a selection, and -1 in FSelEnd means
 * nothing is selected.
 */
#include "ui/KivUI/custom_edit.h"

#include <algorithm>
#include <cstdlib>

#include "platform/rtl/encoding.h"
#include "platform/vcl/extctrls.h"
#include "platform/window/window.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/popup_menu.h"
#include "ui/KivUI/split_char.h"

namespace kiv {

using plat::TShiftState;

// Invalid UTF-8 is sanitised before conversion, so the byte string holds whole little-endian
// pairs. Each byte goes through uint8_t first, because a signed char of 0x80 or more would
// otherwise sign-extend and spoil the other half of the unit.
std::u16string EditUtf8To16(std::string_view Text) {
    const std::string le = plat::Utf8ToUtf16Le(plat::SanitizeUtf8(Text));
    std::u16string out(le.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<uint8_t>(le[2 * i]) | (static_cast<uint8_t>(le[2 * i + 1]) << 8));
    return out;
}

std::string EditUtf16To8(std::u16string_view Text) {
    // Straight into UTF-8 (a lone surrogate as U+FFFD): every keystroke
    // hands the whole text to the control.
    std::string out;
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair turns two units into four. The writes below therefore need no bounds check, and the
    // string is cut to its real length at the end.
    out.resize(Text.size() * 3);
    char* o = out.data();
    for (size_t i = 0; i < Text.size(); ++i) {
        char32_t c = Text[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0
                // 9F 98 80. The ++i consumes the low half, so the loop doesn't meet it again as a
                // lone surrogate.
                c = 0x10000 + ((c - 0xD800) << 10) + (Text[++i] - 0xDC00);
                *o++ = static_cast<char>(0xF0 | (c >> 18));
                *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *o++ = static_cast<char>(0x80 | (c & 0x3F));
                continue;
            }
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
        } else {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

namespace {

bool IsLow(char16_t C) {
    return C >= 0xDC00 && C <= 0xDFFF;
}
bool IsHigh(char16_t C) {
    return C >= 0xD800 && C <= 0xDBFF;
}

using Search = int (*)(std::u16string_view, int);
struct SearchPair {
    Search Start;
    Search End;
};
// Indexed by GetCharClass minus one, so the order of the rows must follow the class numbers, which
// are taken to start at 1. Moving a row makes a double click use the wrong kind of word boundary.
constexpr SearchPair kWordSearches[] = {
    {FindOtherStart, FindOtherEnd}, {FindCjkStart, FindCjkEnd},     {FindLetterStart, FindLetterEnd},
    {FindDigitStart, FindDigitEnd}, {FindPunctStart, FindPunctEnd}, {FindSurrogateStart, FindSurrogateEnd},
};

// GetKeyState sets the high bit of its 16-bit result while a key is down, which makes the value
// negative. Character messages carry no shift state, so KeyPress samples it here.
TShiftState KeyShiftState() {
    TShiftState s;
    if (plat::GetKeyState(plat::VK_SHIFT) < 0) s.Include(plat::ssShift);
    if (plat::GetKeyState(plat::VK_CONTROL) < 0) s.Include(plat::ssCtrl);
    if (plat::GetKeyState(plat::VK_MENU) < 0) s.Include(plat::ssAlt);
    return s;
}

} // namespace

TKivCustomEdit::TKivCustomEdit(TComponent* AOwner) : TKivUIParentControl(AOwner) {
    SetBounds(Left(), Top(), 100, 25);
    SetTabStop(true);
    SetMouseMoveChange(false);
    auto style = ControlStyle();
    style.Exclude(plat::csAcceptsControls);
    SetControlStyle(style);
    SetCursor(plat::crIBeam);
    Font().SetColor(plat::clBlack);
    FMeasureFont.Assign(Font());
    SetColor(plat::clWhite);
    // The blink timer has no owner component; the unique_ptr frees it, and with it the callback
    // that captures this. It stays off until CM_ENTER starts it.
    FDrawTimer = std::make_unique<plat::TTimer>(nullptr);
    FDrawTimer->SetEnabled(false);
    FDrawTimer->SetInterval(450);
    FDrawTimer->SetOnTimer([this](plat::TObject*) { CaretTimer(); });
}

TKivCustomEdit::~TKivCustomEdit() = default;

int TKivCustomEdit::GetTextLeftInset() {
    return control_detail::RoundI(GetDfactor());
}
int TKivCustomEdit::GetTextRightInset() {
    return control_detail::RoundI(GetDfactor());
}

bool TKivCustomEdit::IsLowAt(int I) const {
    return I >= 0 && I < Len() && IsLow(FText16[I]);
}

// Text set from outside can be shorter than the old selection, so the editing and movement methods
// call this before they use a position. The lower bound is -1 and not 0, which keeps the "none"
// marker intact.
void TKivCustomEdit::ClampSel() {
    const int n = Len();
    FSelStart = std::clamp(FSelStart, -1, n);
    FSelEnd = std::clamp(FSelEnd, -1, n);
}

int TKivCustomEdit::SelLength() const {
    if (FSelEnd < 0) return 0;
    const int n = Len();
    // The selection may run in either direction, hence the absolute value. An anchor of -1 counts
    // as 0: FSelStart 5 and FSelEnd 2 give 3, and so do -1 and 3.
    return std::abs(std::clamp(FSelEnd, 0, n) - std::clamp(FSelStart, 0, n));
}

std::u16string TKivCustomEdit::SelText() const {
    const int len = SelLength();
    if (len == 0) return {};
    const int from = std::min(std::clamp(FSelEnd, 0, Len()), std::clamp(FSelStart, 0, Len()));
    // With a password character set, the caller gets one asterisk per selected unit in place of
    // the text, so copying from such a field puts only asterisks on the clipboard.
    if (FPassWordChar != 0) return std::u16string(static_cast<size_t>(len), u'*');
    return FText16.substr(static_cast<size_t>(from), static_cast<size_t>(len));
}

// Runs without FSyncing, so the CM_TEXTCHANGED handler decodes the text again and drops the
// measured widths. Changes made by editing go through SetTextFromEdit instead.
void TKivCustomEdit::SetText16(const std::u16string& Value) {
    SetText(EditUtf16To8(Value));
}

// Value must not refer to FText16 itself, because that string is moved from before Value is read;
// the callers here pass a separate copy. Place FSelStart before calling, since the layout is
// recalculated during the call.
void TKivCustomEdit::SetTextFromEdit(const std::u16string& Value) {
    std::u16string old = std::move(FText16);
    FText16 = Value;
    // The cached widths can be patched only if they are valid and there is one for each unit of
    // the old text. Otherwise they are marked invalid and must be measured again.
    if (FWidthsValid && FWidths.size() == old.size())
        SpliceWidths(old);
    else
        FWidthsValid = false;
    // While this flag is set, the CM_TEXTCHANGED handler leaves FText16 and the widths alone.
    // Without it, each keystroke would convert the whole text back from UTF-8 and throw away the
    // widths just spliced.
    FSyncing = true;
    SetText(EditUtf16To8(Value));
    FSyncing = false;
}

void TKivCustomEdit::SetPassWordChar(char16_t Value) {
    if (FPassWordChar == Value) return;
    FPassWordChar = Value;
    // TakesComposition depends on the password character, so a focused edit has to request text
    // input again when it changes.
    UpdateTextInput();
    Repaint();
}

void TKivCustomEdit::SetShowInput(bool Value) {
    FShowInput = Value;
    SetCursor(Value ? plat::crIBeam : plat::crDefault);
}

void TKivCustomEdit::SetAlignment(plat::TAlignment Value) {
    if (FAlignment == Value) return;
    FAlignment = Value;
    Repaint();
}

bool TKivCustomEdit::TakesComposition() const {
    return !FOnlyRead && !FOnlyNumber && FPassWordChar == 0;
}

void TKivCustomEdit::UpdateTextInput() {
    if (!Focused()) return;
    plat::RequestTextInput(Handle(), TakesComposition(), CompositionRect());
}

TRect TKivCustomEdit::CompositionRect() {
    TRect r = ClientRect();
    if (FCaret.X >= 0 && FCaret.Y >= 0) {
        r.Left = FCaret.X;
        r.Top = FCaret.Y;
    }
    // In the form window's coordinates.
    int dx = 0, dy = 0;
    // Adds up the offsets of this control and its parents but stops at the one that has no parent,
    // so the position of the top window itself is left out. An edit at 10,5 in a panel at 20,30 is
    // shifted by 30,35.
    for (plat::TControl* c = this; c && c->Parent(); c = c->Parent()) {
        dx += c->Left();
        dy += c->Top();
    }
    r = r.Offset(dx, dy);
    return r;
}

void TKivCustomEdit::BoundsChanged(const TRect& Old) {
    TKivUIParentControl::BoundsChanged(Old);
    Recalculate();
}

// ---- keys ----

void TKivCustomEdit::KeyDown(plat::TKeyCode& Key, TShiftState Shift) {
    TKivUIParentControl::KeyDown(Key, Shift);
    switch (Key) {
    case plat::VK_END: MoveEnd(Shift); break;
    case plat::VK_HOME: MoveHome(Shift); break;
    case plat::VK_LEFT:
    case plat::VK_UP: MoveLeft(Shift); break;
    case plat::VK_RIGHT:
    case plat::VK_DOWN: MoveRight(Shift); break;
    case plat::VK_DELETE: DeleteForward(); break;
    default: break;
    }
}

void TKivCustomEdit::KeyPress(char16_t& Key) {
    TKivUIParentControl::KeyPress(Key);
    // The inherited call takes Key by reference and may have changed it, so the value left
    // afterwards is the one handled. A key set to 0 is ignored by CharTyped.
    CharTyped(Key, KeyShiftState());
}

void TKivCustomEdit::CharTyped(char16_t Ch, TShiftState Shift) {
    if (IsHigh(Ch)) {
        // The low half follows in the next message; the pair is typed as one.
        FPendingHigh = Ch;
        return;
    }
    // Taken and cleared at once, so a high half joins only the character directly after it. A low
    // half with no high half before it is dropped, as is a high half followed by an ordinary
    // character.
    const char16_t high = FPendingHigh;
    FPendingHigh = 0;
    if (IsLow(Ch)) {
        if (high != 0) TypeChar(std::u16string{high, Ch}, Shift);
        return;
    }
    // Control characters arrive here as codes: 1 is Ctrl+A, 3 Ctrl+C, 8 Backspace, 9 Tab, 13
    // Enter, 22 Ctrl+V, 24 Ctrl+X, 26 Ctrl+Z and 27 Escape. Enter and Escape are swallowed so that
    // they don't end up in the text.
    switch (Ch) {
    case 0:
    case 13:
    case 27: return;
    case 1: DoSelectAll(); return;
    case 3:
        if (Shift == TShiftState{plat::ssCtrl}) DoCopy();
        return;
    case 8:
        if (!FOnlyRead) DeleteBackward();
        return;
    case 9:
        if (VirtualDraw()) {
            // A handler that sets this to non-zero keeps the Tab for itself. Otherwise
            // FNoTabHandle makes WM_GETDLGCODE stop asking for Tab, so the posted key can move the
            // focus; WM_SETFOCUS clears the flag again.
            uintptr_t handled = 0;
            if (OnVirtualTab) OnVirtualTab(this, handled);
            if (handled == 0) {
                FNoTabHandle = true;
                plat::PostMessage(Handle(), plat::WM_KEYDOWN, plat::VK_TAB, 0);
            }
        }
        return;
    case 22:
        if (!FOnlyRead) DoPaste();
        return;
    case 24:
        if (!FOnlyRead) {
            DoCopy();
            DeleteSelection();
        }
        return;
    case 26: DoUndo(); return;
    default: TypeChar(std::u16string(1, Ch), Shift); return;
    }
}

void TKivCustomEdit::MoveLeft(TShiftState Shift) {
    if (FText16.empty()) return;
    ClampSel();
    // Ctrl jumps to the start, Shift moves only FSelEnd, a plain key on a selection collapses it
    // to its left edge, and a plain key without one steps the caret. MoveRight mirrors these four
    // cases.
    if (Shift.Contains(plat::ssCtrl)) {
        FSelStart = 0;
        FSelEnd = -1;
        FLeftOffset = 0;
    } else if (Shift.Contains(plat::ssShift)) {
        if (FSelEnd == -1) {
            if (FSelStart <= 0) return;
            FSelEnd = FSelStart - 1;
        } else if (FSelEnd > 0) {
            FSelEnd = FSelEnd - 1;
        }
        // Back at the anchor, the selection becomes "none" and not an empty range: with the anchor
        // at 3 and FSelEnd at 4, Shift+Left gives 3 and then -1. Otherwise an end that lands
        // inside a surrogate pair moves one unit further.
        if (FSelEnd == FSelStart)
            FSelEnd = -1;
        else if (IsLowAt(FSelEnd))
            FSelEnd = FSelEnd - 1;
        if (FLeftOffset >= FSelEnd) FLeftOffset = FLeftOffset < 6 ? 0 : FLeftOffset - 5;
    } else if (FSelEnd != -1) {
        FSelStart = std::min(FSelStart, FSelEnd);
        FSelEnd = -1;
        if (FLeftOffset > 0) FLeftOffset = FSelStart < FLeftOffset ? FSelStart : 0;
    } else {
        if (FSelStart <= 0) return;
        --FSelStart;
        if (IsLowAt(FSelStart)) --FSelStart;
        // Scrolls before the caret touches the left edge, five units at a time and never below
        // zero. With FLeftOffset 8 and the caret stepping to 8, 7 < 8 holds and the offset becomes
        // 3; an offset of 5 or less goes to 0.
        if (FLeftOffset > 0 && FSelStart - 1 < FLeftOffset) FLeftOffset = FLeftOffset < 6 ? 0 : FLeftOffset - 5;
    }
    Recalculate();
    CaretMoved();
}

void TKivCustomEdit::MoveRight(TShiftState Shift) {
    if (FText16.empty()) return;
    ClampSel();
    const int n = Len();
    if (Shift.Contains(plat::ssCtrl)) {
        FSelStart = n;
        FSelEnd = -1;
        FLeftOffset = FMaxOffSet;
    } else if (Shift.Contains(plat::ssShift)) {
        if (FSelEnd == -1) {
            if (FSelStart == n) return;
            FSelEnd = FSelStart + 1;
        } else if (FSelEnd < n) {
            FSelEnd = FSelEnd + 1;
        }
        if (FSelEnd == FSelStart)
            FSelEnd = -1;
        else if (IsLowAt(FSelEnd))
            FSelEnd = FSelEnd + 1;
        if (FMaxLen < FSelEnd && FLeftOffset < FMaxOffSet) FLeftOffset = std::min(FLeftOffset + 5, FMaxOffSet);
    } else if (FSelEnd != -1) {
        FSelStart = std::max(FSelStart, FSelEnd);
        FSelEnd = -1;
        // Collapsing to the right edge may put the caret beyond FMaxLen, so the view scrolls by
        // the excess, limited to FMaxOffSet.
        if (FMaxLen < FSelStart) FLeftOffset = std::min(FSelStart - FMaxLen, FMaxOffSet);
    } else {
        if (FSelStart >= n) return;
        ++FSelStart;
        if (IsLowAt(FSelStart)) ++FSelStart;
        // The same five-unit scroll as in MoveLeft, capped at FMaxOffSet: from offset 8 with a
        // maximum of 10 it goes to 10, not 13.
        if (FMaxLen < FSelStart + 1) FLeftOffset = std::min(FLeftOffset + 5, FMaxOffSet);
    }
    Recalculate();
    CaretMoved();
}

void TKivCustomEdit::MoveHome(TShiftState Shift) {
    if (FText16.empty()) return;
    ClampSel();
    if (Shift.Contains(plat::ssShift)) {
        if (FSelStart <= 0) return;
        // Shift keeps FSelStart as the anchor and moves only the other end, so the selection runs
        // backwards. Code that needs the left edge has to take the minimum of the two.
        FSelEnd = 0;
    } else {
        FSelEnd = -1;
        FSelStart = 0;
    }
    FLeftOffset = 0;
    Recalculate();
    CaretMoved();
}

void TKivCustomEdit::MoveEnd(TShiftState Shift) {
    if (FText16.empty()) return;
    ClampSel();
    const int n = Len();
    if (Shift.Contains(plat::ssShift)) {
        if (FSelStart < 0 || FSelStart == n) return;
        FSelEnd = n;
    } else {
        FSelEnd = -1;
        FSelStart = n;
    }
    FLeftOffset = FMaxOffSet;
    Recalculate();
    CaretMoved();
}

void TKivCustomEdit::DeleteForward() {
    if (FOnlyRead || FText16.empty()) return;
    ClampSel();
    if (FSelEnd != -1) {
        DeleteSelection();
        return;
    }
    if (FSelStart < 0 || FSelStart >= Len()) return;
    // The snapshot is taken before the text changes. Its end lies one past the caret, so undoing
    // the removal of x from axb brings x back selected.
    FOldText = FText16;
    FOldStart = FSelStart;
    FOldEnd = FSelStart + 1;
    FCanUndo = true;
    std::u16string t = FText16;
    t.erase(static_cast<size_t>(FSelStart), IsLowAt(FSelStart + 1) ? 2 : 1);
    SetTextFromEdit(t);
    Repaint();
}

void TKivCustomEdit::DeleteBackward() {
    ClampSel();
    if (FSelEnd != -1) {
        DeleteSelection();
        return;
    }
    if (FSelStart < 1) return;
    // An existing snapshot is kept, and only FOldStart follows the caret. Starting with no undo
    // state, two Backspaces at the end of abcd leave FOldText abcd, FOldStart 2 and FOldEnd 4, so
    // a single undo restores both letters and selects them.
    if (!FCanUndo) {
        FCanUndo = true;
        FOldText = FText16;
        FOldEnd = FSelStart;
    }
    --FSelStart;
    size_t count = 1;
    // The caret has already stepped back one unit; if that unit is a low half, the high half
    // before it goes too, so half a character is never left behind.
    if (IsLowAt(FSelStart) && FSelStart > 0) {
        --FSelStart;
        count = 2;
    }
    FOldStart = FSelStart;
    std::u16string t = FText16;
    t.erase(static_cast<size_t>(FSelStart), count);
    SetTextFromEdit(t);
    CaretMoved();
}

void TKivCustomEdit::TypeChar(const std::u16string& Ch, TShiftState Shift) {
    if (FOnlyRead) return;
    if (FOnlyNumber) {
        const char16_t c = Ch[0];
        if (Ch.size() != 1 || !((c >= u'0' && c <= u'9') || c == u'.' || c == u'-')) return;
    }
    // Ctrl combinations are commands and insert nothing. The @ is let through because keyboards
    // that type it with AltGr report Ctrl as held down.
    if (Shift.Contains(plat::ssCtrl) && Ch != u"@") return;
    ClampSel();
    // The text as it will be, the selection's room freed, before anything
    // changes: a character that is not typed must not cost the selection.
    const bool selected = FSelEnd != -1;
    const int at = selected ? std::max(std::min(FSelStart, FSelEnd), 0) : std::max(FSelStart, 0);
    std::u16string t = FText16;
    if (selected) t.erase(static_cast<size_t>(at), static_cast<size_t>(SelLength()));
    t.insert(static_cast<size_t>(at), Ch);
    int caret = at + static_cast<int>(Ch.size());
    if (FMaxLength > 0 && static_cast<int>(t.size()) > FMaxLength) {
        // Over the limit, the end of the text gives way, not the typed character: with FMaxLength
        // 5, typing x after ab in abcde makes abxcde, which is cut to abxcd.
        int cut = FMaxLength;
        // A pair is never split by the limit.
        if (IsHigh(t[static_cast<size_t>(cut - 1)])) --cut;
        // A typed pair that does not fit whole is not typed: cutting it
        // would only lose text after the caret.
        if (Ch.size() > 1 && cut < caret) return;
        t.resize(static_cast<size_t>(cut));
        caret = cut;
    }
    // The new text t is already complete, so this call serves to record the undo state and reset
    // FSelEnd. It also means that replacing a selection changes the text twice, and listeners are
    // told both times.
    if (selected) DeleteSelection();
    FSelStart = caret;
    SetTextFromEdit(t);
    FLeftOffset = CalcMaxOffset(FContentRect.Width());
    if (IsDirectDraw()) Recalculate();
    CaretMoved();
}

// Doesn't check FOnlyRead; that is up to the callers. The undo state is saved while text and
// selection are still untouched, so undo brings the selection back as well.
void TKivCustomEdit::DeleteSelection() {
    ClampSel();
    FCanUndo = true;
    FOldText = FText16;
    FOldStart = FSelStart;
    FOldEnd = FSelEnd;
    const int from = FSelEnd == -1 ? std::max(FSelStart, 0) : std::min(FSelStart, FSelEnd);
    std::u16string t = FText16;
    // SelLength reads FSelStart and FSelEnd, so the erase has to come before both are reset below.
    // With no selection the length is 0 and the text stays the same.
    t.erase(static_cast<size_t>(from), static_cast<size_t>(SelLength()));
    FSelStart = from;
    FSelEnd = -1;
    FStartX = 0;
    FEndX = 0;
    SetTextFromEdit(t);
    CaretMoved();
}

void TKivCustomEdit::DoUndo() {
    if (FOnlyRead || !FCanUndo) return;
    // Current and saved state change places, and FCanUndo stays set, so a second undo brings back
    // what the first one removed. The saved values are copied to locals because the members are
    // overwritten before they are used.
    std::u16string t = FOldText;
    const int s = FOldStart;
    const int e = FOldEnd;
    FOldText = FText16;
    FOldStart = FSelStart;
    FOldEnd = FSelEnd;
    FSelStart = s;
    FSelEnd = e;
    SetTextFromEdit(t);
    // The limits depend on the length of the restored text, so clamping has to wait until it is in
    // place.
    ClampSel();
    Recalculate();
    CaretMoved();
}

void TKivCustomEdit::DoCopy() {
    // Without a selection the clipboard keeps its content and isn't overwritten with an empty
    // string.
    if (FSelEnd == -1) return;
    try {
        plat::SetClipboardText(EditUtf16To8(SelText()));
    } catch (...) {
        // A clipboard that fails leaves things as they were.
    }
}

void TKivCustomEdit::DoCut() {
    if (FOnlyRead) return;
    DoCopy();
    DeleteSelection();
}

void TKivCustomEdit::DoPaste() {
    if (FOnlyRead) return;
    std::u16string clip;
    try {
        clip = EditUtf8To16(plat::GetClipboardText());
    } catch (...) {
        return;
    }
    if (clip.empty()) return;
    // The content is checked as a whole: one character other than a digit or a dot refuses the
    // entire paste, before the selection or the undo state is touched.
    if (FOnlyNumber)
        for (const char16_t c : clip)
            if (!((c >= u'0' && c <= u'9') || c == u'.')) return;
    ClampSel();
    // Either branch leaves a snapshot from before the paste, so one undo removes the pasted text
    // and brings back any selection it replaced.
    if (!SelText().empty()) {
        DeleteSelection();
    } else {
        FCanUndo = true;
        FOldText = FText16;
        FOldStart = FSelStart;
        FOldEnd = FSelEnd;
    }
    const int at = std::max(FSelStart, 0);
    std::u16string t = FText16;
    t.insert(static_cast<size_t>(at), clip);
    FSelStart = at + static_cast<int>(clip.size());
    SetTextFromEdit(t);
    FLeftOffset = CalcMaxOffset(FContentRect.Width());
    Recalculate();
    CaretMoved();
}

void TKivCustomEdit::DoSelectAll() {
    if (FText16.empty()) return;
    FSelStart = 0;
    FSelEnd = Len();
    FLeftOffset = FMaxOffSet;
    Recalculate();
    CaretMoved();
}

// Unlike deleting everything, this also discards the undo state, so the old content can't be
// brought back. Caret and selection return to -1, the same state that leaving the edit produces.
void TKivCustomEdit::DoClear() {
    if (FOnlyRead) return;
    FSelStart = -1;
    FSelEnd = -1;
    FStartX = FEndX = 0;
    FMaxLen = FLeftOffset = FMaxOffSet = 0;
    FOldText.clear();
    FOldStart = FOldEnd = 0;
    FCanUndo = false;
    SetTextFromEdit(u"");
    FCaret = TPoint{-1, -1};
}

void TKivCustomEdit::SelectWordAtCaret() {
    ClampSel();
    // A caret at the end of the text has no character after it to classify. Past this check the
    // index into FText16 is valid.
    if (FSelStart < 0 || FSelStart >= Len()) return;
    const auto& pair = kWordSearches[GetCharClass(FText16[static_cast<size_t>(FSelStart)]) - 1];
    // Both ends are searched from the original caret, so FSelStart may be overwritten only after
    // the two results are known.
    const int start = pair.Start(FText16, FSelStart);
    const int end = pair.End(FText16, FSelStart);
    FSelEnd = end;
    FSelStart = start;
    Recalculate();
    CaretMoved();
}

void TKivCustomEdit::DblClickSelect(int X) {
    if (X < GetTextLeftInset() || X > Width() - GetTextRightInset() || FText16.empty()) return;
    ClampSel();
    const int n = Len();
    // A double click with the caret at either end of the text selects everything, and one further
    // in selects a word. When everything is selected already, the word at FSelStart is chosen
    // instead, which narrows the selection.
    const bool allSelected = std::min(FSelStart, FSelEnd) == 0 && std::max(FSelStart, FSelEnd) == n;
    if ((FSelStart <= 0 || FSelStart >= n) && !allSelected)
        DoSelectAll();
    else
        SelectWordAtCaret();
}

// The caret position has to be calculated first, because CompositionRect reads FCaret to place the
// input method's window.
void TKivCustomEdit::CaretMoved() {
    CalcCaretPos();
    if (Focused()) plat::SetCompositionRect(Handle(), CompositionRect());
    Repaint();
}

void TKivCustomEdit::CaretTimer() {
    if (!Focused()) return;
    FCaretTag = FCaretTag == 1 ? 0 : 1;
    Repaint();
}

// ---- context menu ----

TKivPopupMenu* TKivCustomEdit::PrepareEditMenu() {
    // The menu is created on first use with this edit as its owner. Fonts, skin and the popup
    // handlers are copied only at that moment, so later changes to them don't reach the existing
    // menu.
    if (!FEditMenu) {
        FEditMenu = new TKivPopupMenu(this);
        FEditMenu->OnMenuClose = [this](TObject*, bool) { FIsMenuShow = false; };
        FEditMenu->SetDDForm(DDForm());
        FEditMenu->OnPopupShow = OnPopupShow;
        FEditMenu->OnPopupHide = OnPopupHide;
        FEditMenu->MenuSetting().SetMenuMinWidth(160);
        FEditMenu->MenuSetting().MenuFont().SetName(Font().Name());
        // Through the edit, so a handler set later still gets the call.
        FEditMenu->OnMenuItemFontSelect = [this](TObject* Sender, int Level, TKivMenuItem* Item, TFont* F) {
            if (OnOwnerMenuItemFontSelect) OnOwnerMenuItemFontSelect(Sender, Level, Item, F);
        };
        if (TKivMenuSkinSet* skin = GetMenuSkinSet()) FEditMenu->SkinSet().Assign(skin);
    }
    // Checked apart from the creation, so a menu that has been emptied is filled again.
    // OnOwnerMenuInit runs only after such a fill, OnOwnerMenuPopup each time the menu is
    // prepared.
    if (FEditMenu->Count() == 0) {
        // The form's caption-hint manager translates the captions; read once, when the items are made.
        TKivEditMenuCaptionSet builtIn;
        TKivCaptionHintManager* hints = DDForm() ? DDForm()->CaptionHintManager() : nullptr;
        const TKivEditMenuCaptionSet& caps = hints ? hints->EditCaptionSet() : builtIn;
        struct Item {
            const char* Name;
            std::string Caption;
            void (TKivCustomEdit::*Click)();
        } const items[] = {
            {"MCancel", caps.Undo(), &TKivCustomEdit::DoUndo},
            {"", "-", nullptr},
            {"MCut", caps.Cut(), &TKivCustomEdit::DoCut},
            {"MCopy", caps.Copy(), &TKivCustomEdit::DoCopy},
            {"MPaste", caps.Paste(), &TKivCustomEdit::DoPaste},
            {"MDel", caps.Delete(), &TKivCustomEdit::MenuDelete},
            {"", "-", nullptr},
            {"MSelAll", caps.SelAll(), &TKivCustomEdit::DoSelectAll},
        };
        for (const Item& it : items) {
            TKivMenuItem* m = FEditMenu->AddItem();
            m->SetName(it.Name);
            m->SetCaption(it.Caption);
            // The method pointer is captured by value because the items array is gone when this
            // function returns. Separators have a null Click and get no handler.
            if (it.Click) m->OnClick = [this, f = it.Click](TObject*) { (this->*f)(); };
        }
        if (OnOwnerMenuInit) OnOwnerMenuInit(this, FEditMenu);
    }
    if (OnOwnerMenuPopup) OnOwnerMenuPopup(this, FEditMenu);
    bool clip = false;
    try {
        clip = plat::ClipboardHasText();
    } catch (...) {
        clip = false;
    }
    const bool sel = FSelEnd != -1;
    // With no selection FSelEnd is -1, so the minimum can't be 0 and the result is false.
    const bool all = !FText16.empty() && std::min(FSelStart, FSelEnd) == 0 && std::max(FSelStart, FSelEnd) >= Len();
    // Items are looked up by name, so one that the owner has removed or renamed is simply skipped.
    // This runs after OnOwnerMenuPopup and overrides any enabled state the owner gave these six
    // items there.
    auto enable = [this](const char* Name, bool On) {
        if (TKivMenuItem* m = FEditMenu->MenuItems().GetItemByName(Name)) m->SetEnabled(On);
    };
    enable("MCancel", FCanUndo);
    enable("MCut", sel);
    enable("MCopy", sel);
    enable("MDel", sel);
    enable("MPaste", clip);
    enable("MSelAll", !FText16.empty() && !all);
    return FEditMenu;
}

// The menu calls this instead of DeleteSelection because it adds the read-only check that
// DeleteSelection lacks.
void TKivCustomEdit::MenuDelete() {
    if (!FOnlyRead) DeleteSelection();
}

void TKivCustomEdit::PopupEditMenu(TPoint P) {
    PrepareEditMenu();
    FEditMenu->DoPopup(this, P.X, P.Y);
}

// ---- messages ----

void TKivCustomEdit::WndProc(TMessage& Message) {
    switch (Message.Msg) {
    case plat::CM_TEXTCHANGED:
        // An edit's own change has already carried the widths along.
        if (!FSyncing) {
            FText16 = EditUtf8To16(Text());
            FWidthsValid = false;
        }
        Recalculate();
        TextChanged();
        if (FText16.empty()) {
            FDisStr.clear();
            FTxtTs = plat::TSize{0, 0};
        }
        // Change handlers aren't called while the control is being destroyed, when the objects
        // they rely on may be gone already.
        if (!ComponentState().Contains(plat::csDestroying)) {
            Changed();
            if (OnChange) OnChange(this);
            if (HaveLoaded()) DoHasChanged();
        }
        break;
    case plat::CM_FONTCHANGED:
        FMeasureFont.Assign(Font());
        // Widths measured with the old font no longer apply, so they must be invalid before
        // Recalculate runs.
        FWidthsValid = false;
        Recalculate();
        break;
    case plat::CM_ENTER:
        TKivUIParentControl::WndProc(Message);
        if (FShowInput && !FDrawTimer->Enabled()) {
            FDrawTimer->SetEnabled(true);
            // Both positions at -1 mean that no caret was placed since the last exit, so entering
            // selects the whole text. A caret or selection that is already set is kept.
            if (FSelStart == -1 && FSelEnd == -1) DoSelectAll();
        }
        UpdateTextInput();
        return;
    case plat::CM_EXIT:
        TKivUIParentControl::WndProc(Message);
        FDrawTimer->SetEnabled(false);
        // Leaving forgets caret and selection, which is what makes the next CM_ENTER select all
        // again.
        FSelStart = FSelEnd = -1;
        plat::RequestTextInput(Handle(), false);
        Repaint();
        return;
    case plat::WM_SETFOCUS:
        FNoTabHandle = false;
        if (OnGetFocus) OnGetFocus(this);
        Repaint();
        break;
    case plat::WM_LBUTTONDBLCLK: {
        // The press (with ssDouble) places the caret first.
        TKivUIParentControl::WndProc(Message);
        DblClickSelect(plat::GET_X_LPARAM(Message.LParam));
        return;
    }
    case plat::WM_GETDLGCODE:
        TKivUIParentControl::WndProc(Message);
        // Assigned after the inherited handler, so its answer is replaced. Without DLGC_WANTARROWS
        // a dialog would use the arrow keys to move between controls.
        Message.Result = plat::DLGC_WANTARROWS;
        // Tab reaches the edit once as a character; the VK_TAB it posts then moves the focus.
        if (VirtualDraw() && !FNoTabHandle) Message.Result |= plat::DLGC_WANTTAB;
        return;
    case plat::WM_KILLFOCUS:
        TKivUIParentControl::WndProc(Message);
        if (OnLostFocus) OnLostFocus(this);
        return;
    default: break;
    }
    TKivUIParentControl::WndProc(Message);
}

} // namespace kiv
