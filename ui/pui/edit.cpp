/*
 * Implements a one-line text field that holds its text as UTF-16 and converts to and from UTF-8 at
 * its borders. Edits build a new string and hand it to SetTextInternal, which saves the old text
 * for undo, measures again and calls OnChange. Measuring cuts the text into a chain of runs
 * before, inside and after the selection, and their running widths serve painting, caret placement
 * and mouse hits alike. A handler may destroy the field, so code that follows one checks the
 * AliveToken first. One popup menu is shared by the fields and acts on the one that last opened
 * it.
 */
#include "ui/pui/edit.h"

#include <algorithm>

#include "platform/graphics/text.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/forms.h"
#include "ui/pui/popupmenu.h"
#include "ui/pui/resource.h"

namespace pui {

namespace {

// First half of a surrogate pair: characters from U+10000 up take two units, a high one followed
// by a low one.
bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// A bad lead byte, a cut-off sequence or a wrong continuation byte gives U+FFFD and advances one
// byte only, so decoding picks up again at the very next byte.
std::u16string ToUtf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b >> 5) == 6 || (b >> 4) == 14 || (b >> 3) == 30) {
            // The top bits of the lead byte give the length and its low bits start the value. E2
            // 82 AC: 0xE2 >> 4 is 14, so three bytes; the value goes 0x2, 0x82, 0x20AC.
            const size_t need = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
            char32_t v = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            // Checked before the loop, which would otherwise read past the end when the string
            // stops inside a sequence.
            bool ok = i + need <= s.size();
            for (size_t k = 1; ok && k < need; ++k) {
                const auto c = static_cast<unsigned char>(s[i + k]);
                if ((c >> 6) != 2) ok = false;
                v = (v << 6) | (c & 0x3F);
            }
            if (ok) {
                cp = v;
                n = need;
            }
        }
        i += n;
        // U+1F600 less 0x10000 is 0xF600; the upper part 0x3D gives 0xD83D and the low ten bits
        // 0x200 give 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else if (cp < 0x10000 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out += static_cast<char16_t>(cp);
        } else {
            // Reached by encoded surrogates and by values above U+10FFFF, neither of which UTF-16
            // can carry as a character.
            out += u'\xFFFD';
        }
    }
    return out;
}

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    // One unit yields at most three bytes and a pair four for its two units, so the string does
    // not grow while it is filled.
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (IsHigh(s[i]) && i + 1 < s.size() && IsLow(s[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Half a pair has no UTF-8 form, so it turns into the replacement character.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Moves a position one character, a surrogate pair counting as one.
int Step(const std::u16string& s, int Pos, int Dir) {
    const int len = static_cast<int>(s.size());
    if (Dir > 0) {
        if (Pos >= len) return len;
        if (Pos + 1 < len && IsHigh(s[static_cast<size_t>(Pos)]) && IsLow(s[static_cast<size_t>(Pos) + 1]))
            return Pos + 2;
        return Pos + 1;
    }
    if (Pos <= 0) return 0;
    if (Pos >= 2 && IsLow(s[static_cast<size_t>(Pos) - 1]) && IsHigh(s[static_cast<size_t>(Pos) - 2])) return Pos - 2;
    return Pos - 1;
}

// Clamps to 0..length and keeps out of the middle of a pair.
int Snap(const std::u16string& s, int Pos) {
    const int len = static_cast<int>(s.size());
    Pos = std::clamp(Pos, 0, len);
    // Between the two halves of a pair the position moves back to before the pair.
    if (Pos > 0 && Pos < len && IsHigh(s[static_cast<size_t>(Pos) - 1]) && IsLow(s[static_cast<size_t>(Pos)]))
        --Pos;
    return Pos;
}

// A single step (the arrow keys) moves one character, a pair counting as
// one; other relative moves count units (an inserted text's length).
int Moved(const std::u16string& s, int Pos, int Value, bool Relative) {
    if (!Relative) return Snap(s, Value);
    if (Value == 1 || Value == -1) return Step(s, Snap(s, Pos), Value);
    return Snap(s, Pos + Value);
}

// A paste keeps its first line and drops the other control characters.
std::u16string PasteLine(const std::u16string& s) {
    std::u16string out;
    for (const char16_t c : s) {
        if (c == u'\r' || c == u'\n') break;
        // Tabs go too, being below 0x20. Text that begins with a line break gives an empty result.
        if (c < 0x20 || c == 0x7F) continue;
        out += c;
    }
    return out;
}

// Ampersands are shown as typed. DT_NOCLIP leaves clipping to the rectangle that Paint sets on the
// canvas.
constexpr uint32_t kRunFlags = plat::DT_SINGLELINE | plat::DT_NOPREFIX | plat::DT_NOCLIP;

// These names are the items' identity: ShowContextMenu looks items up by them and ContextMenuClick
// compares against the same strings. The order must match EditMenuCaptions and the enabled array
// in ShowContextMenu.
constexpr const char* kItemNames[6] = {"pmUndo", "pmCut", "pmCopy", "pmPaste", "pmDelete", "pmselectall"};

// Null until a field first opens its menu, then reused until UiFreeEditContextMenu.
TUiPopupMenu* g_Menu = nullptr;
TUiEdit* g_MenuEdit = nullptr;
// Tells whether g_MenuEdit still exists when a menu click arrives.
std::shared_ptr<const bool> g_MenuEditAlive;

// Frees the shared menu with the application object, before the window
// layer goes.
class TMenuKeeper : public plat::TComponent {
public:
    using TComponent::TComponent;
    ~TMenuKeeper() override {
        // Unset first, so that UiFreeEditContextMenu does not delete this keeper a second time.
        if (g_Keeper == this) g_Keeper = nullptr;
        UiFreeEditContextMenu();
    }
    static inline TMenuKeeper* g_Keeper = nullptr;
};

} // namespace

// Hands out the live array, so captions can be replaced, for instance by translations;
// ShowContextMenu reads them at each opening.
std::array<std::string, 6>& EditMenuCaptions() {
    static std::array<std::string, 6> captions{"Undo", "Cut", "Copy", "Paste", "Delete", "Select All"};
    return captions;
}

TUiPopupMenu* EditContextMenu() {
    return g_Menu;
}

// Can be called repeatedly. The globals are cleared before the menu is freed, so a nested call
// finds nothing left to free, and the next ShowContextMenu builds a new menu.
void UiFreeEditContextMenu() {
    TUiPopupMenu* m = g_Menu;
    g_Menu = nullptr;
    g_MenuEdit = nullptr;
    g_MenuEditAlive.reset();
    if (m) m->Free();
    if (TMenuKeeper* k = TMenuKeeper::g_Keeper) {
        // The keeper's destructor calls this function again; with the pointer already null that
        // inner call does nothing.
        TMenuKeeper::g_Keeper = nullptr;
        delete k;
    }
}

// ---- TUiDrawTextList ----------------------------------------------------------

void TUiDrawTextList::Clear() {
    // Each run owns the next one, so this frees the whole tail.
    Next.reset();
    R = TRect{};
    CharWidth.clear();
    BackColor = kUiNoBackColor;
    Text.clear();
}

// Run rectangles share one origin, so the greatest Right and Bottom are the size of the whole
// text.
TSize TUiDrawTextList::ListSize() const {
    TSize s{0, 0};
    for (const TUiDrawTextList* r = this; r; r = r->Next.get()) {
        s.cx = std::max(s.cx, r->R.Right);
        s.cy = std::max(s.cy, r->R.Bottom);
    }
    return s;
}

// Gives the box of the character left of caret position Index, so its Right edge is where the
// caret stands. With CharWidth {7, 15, 22} and R.Left 0, Index 2 gives Left 7 and Right 15. Below
// 1 the box has no width and sits at the left edge; past the last run it is empty.
TRect TUiDrawTextList::IndexRect(int Index) const {
    if (Index < 1) return TRect{0, R.Top, 0, R.Bottom};
    for (const TUiDrawTextList* r = this; r; r = r->Next.get()) {
        const int n = static_cast<int>(r->CharWidth.size());
        if (Index <= n) {
            TRect c{r->R.Left, r->R.Top, r->R.Left + r->CharWidth[static_cast<size_t>(Index) - 1], r->R.Bottom};
            if (Index > 1) c.Left = r->R.Left + r->CharWidth[static_cast<size_t>(Index) - 2];
            return c;
        }
        // The rest counts from the next run: position 5 after a run of 3 units is position 2
        // there.
        Index -= n;
    }
    return TRect{};
}

// Finds the first unit whose right edge reaches x and returns its index over all runs, which is
// the caret position before that unit. With widths {7, 15, 22} from 0, x = 10 gives 1. The answer
// is -1 when x lies right of the text or y below it.
int TUiDrawTextList::CharAt(int x, int y) const {
    int before = 0;
    for (const TUiDrawTextList* r = this; r; r = r->Next.get()) {
        if (r->R.Bottom >= y) {
            for (size_t i = 0; i < r->CharWidth.size(); ++i)
                if (r->R.Left + r->CharWidth[i] >= x) return before + static_cast<int>(i);
        }
        before += static_cast<int>(r->CharWidth.size());
    }
    return -1;
}

void TUiDrawTextList::DrawText1(TUiCanvas& Canvas, int x, int y) const {
    for (const TUiDrawTextList* r = this; r; r = r->Next.get()) {
        if (r->R.IsEmpty()) continue;
        const TRect at = r->R.Offset(x, y);
        // The background goes down before the text, or it would cover it.
        if (r->BackColor != kUiNoBackColor) Canvas.DrawRect(at, r->BackColor, true, 255, 1);
        Canvas.DrawText(&r->Font, at, ToUtf8(r->Text), kRunFlags);
    }
}

// ---- TUiEdit ------------------------------------------------------------------

void TUiEdit::DoCreate() {
    TUiCustomCtrol::DoCreate();
    FFocusable = true;
    FCursor = plat::crIBeam;
    FWidth = 100;
    FHeight = 25;
    FBackground->SetResindex("edit");
    auto* r = FBackground->NewDrawer<TUiRectangleDrawer>(TUiStatusSet{usAll}, TUiDpiSet{udAll});
    r->LineColor().Color = 0x808080;
    r->LineIndex = "line";
    // usSelect serves both the focused state that GetStatus reports and the selected run in
    // Measure; usDisable also supplies the font of the hint.
    FFont.AddNew(TUiStatusSet{usNormal, usOver, usDown});
    FFont.AddNew(TUiStatusSet{usSelect})->Color = plat::clWhite;
    FFont.AddNew(TUiStatusSet{usDisable})->Color = plat::clGrayText;
    FTimer = std::make_unique<plat::TTimer>(nullptr);
    // Off until SetFocused turns it on, so fields without focus cause no ticks.
    FTimer->SetEnabled(false);
    FTimer->SetInterval(450);
    FTimer->SetOnTimer([this](plat::TObject*) { CaretTick(); });
}

void TUiEdit::DoDestroy() {
    if (g_MenuEdit == this) g_MenuEdit = nullptr;
    // Done ahead of the base teardown because it needs Root().
    if (FTextInputOn) {
        if (TUiRoot* r = Root()) r->TextInput(false, TRect{});
        FTextInputOn = false;
    }
    TUiCustomCtrol::DoDestroy();
    if (FTimer) {
        FTimer->SetEnabled(false);
        // The handler captured this, so it is detached before the timer goes.
        FTimer->SetOnTimer(nullptr);
        FTimer.reset();
    }
    FBuffer.DrawInfo.Clear();
    while (!FUndo.empty())
        FUndo.pop();
}

std::string TUiEdit::Text() const {
    return ToUtf8(FText);
}

void TUiEdit::SetText(const std::string& Value) {
    SetText16(ToUtf16(Value));
}

void TUiEdit::SetText16(const std::u16string& Value) {
    // Selection and caret are reset before the text changes, because SetTextInternal measures with
    // them and the old offsets could lie beyond the new text.
    FSelStart = FSelEnd = -1;
    FCaretPos = 0;
    auto alive = AliveToken();
    SetTextInternal(Value);
    if (*alive) RePaint();
}

void TUiEdit::SetHintText(const std::string& Value) {
    FHintText = Value;
    // The hint is on display only while the text is empty; otherwise the stored value waits for
    // the next measuring.
    if (FText.empty()) {
        MeasureDisplay();
        RePaint();
    }
}

void TUiEdit::SetPassWordChar(char16_t Value) {
    if (Value == FPassWordChar) return;
    FPassWordChar = Value;
    MeasureDisplay();
    // The mask has other widths than the text, so the caret may have moved.
    UpdateTextInput();
    RePaint();
}

std::u16string TUiEdit::GetSelText() const {
    if (!HasSelection()) return {};
    // FSelStart is the anchor and lies right of FSelEnd after selecting leftwards, so the two are
    // sorted before use.
    const int a = std::min(FSelStart, FSelEnd), b = std::max(FSelStart, FSelEnd);
    return FText.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

void TUiEdit::SelectAll() {
    if (FText.empty()) return;
    // Set beforehand because ExtendSelection places the anchor itself only when FSelStart is -1.
    // The caret stays where it was.
    FSelStart = 0;
    ExtendSelection(static_cast<int>(FText.size()), false);
    RePaint();
}

void TUiEdit::Copy() {
    // A password never leaves the field.
    if (FPassWordChar != 0) return;
    plat::Clipboard()->SetAsText(ToUtf8(GetSelText()));
}

void TUiEdit::Cut() {
    // The password test is needed here as well: Copy would return without copying, and the text
    // would then be deleted with no copy kept.
    if (FPassWordChar != 0 || !HasSelection() || OnlyRead) return;
    Copy();
    DeleteSelection();
}

void TUiEdit::Paste() {
    if (OnlyRead) return;
    const std::u16string s = PasteLine(ToUtf16(plat::Clipboard()->AsText()));
    if (s.empty()) return;
    // One unfit character refuses the whole paste and leaves the selection alone: "12.5" goes in,
    // "12,5" does not.
    if (OnlyNumber && !std::all_of(s.begin(), s.end(), [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; }))
        return;
    auto alive = AliveToken();
    // Pasting over a selection makes two undo entries, one for the deletion and one for the
    // insertion.
    if (HasSelection()) DeleteSelection();
    if (!*alive) return;
    InsertText(s);
    if (*alive) RePaint();
}

void TUiEdit::Undo() {
    if (OnlyRead || FUndo.empty()) return;
    // A copy, since top() returns a reference that pop() would leave dangling.
    const std::u16string previous = FUndo.top();
    FUndo.pop();
    auto alive = AliveToken();
    SetText16(previous);
    // SetText16 pushed the text just replaced; unless that entry goes, the next Undo would bring
    // it back. With stack {"", "a"} and text "ab", the text becomes "a", "ab" is pushed and
    // popped, and {""} remains.
    if (*alive && !FUndo.empty()) FUndo.pop();
}

void TUiEdit::DeleteSelection() {
    if (OnlyRead || !HasSelection()) return;
    const int a = std::min(FSelStart, FSelEnd), b = std::max(FSelStart, FSelEnd);
    std::u16string s = FText;
    s.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
    // Set before SetTextInternal, which measures and calls OnChange with these values. Removing
    // 2..4 from "abcdef" leaves "abef" with the caret at 2.
    FCaretPos = a;
    FSelStart = FSelEnd = -1;
    auto alive = AliveToken();
    SetTextInternal(s);
    if (*alive) RePaint();
}

// Takes -1 for the character before the caret and 1 for the one after it; other values do nothing.
// At the matching end of the text it returns without an undo entry or OnChange.
void TUiEdit::DeleteChars(int n) {
    if (OnlyRead || FText.empty()) return;
    const int len = static_cast<int>(FText.size());
    std::u16string s = FText;
    if (n == -1) {
        if (FCaretPos <= 0) return;
        // Step takes both halves of a pair, so no lone surrogate stays behind.
        const int from = Step(FText, FCaretPos, -1);
        s.erase(static_cast<size_t>(from), static_cast<size_t>(FCaretPos - from));
        FCaretPos = from;
    } else if (n == 1) {
        if (FCaretPos >= len) return;
        const int to = Step(FText, FCaretPos, 1);
        s.erase(static_cast<size_t>(FCaretPos), static_cast<size_t>(to - FCaretPos));
    } else {
        return;
    }
    auto alive = AliveToken();
    SetTextInternal(s);
    if (*alive) RePaint();
}

// Does not look at OnlyRead; Paste and KeyPress test it before they get here.
void TUiEdit::InsertText(const std::u16string& s) {
    std::u16string t = FText;
    const int at = std::clamp(FCaretPos, 0, static_cast<int>(t.size()));
    t.insert(static_cast<size_t>(at), s);
    // The caret waits at the insertion point and moves only after SetTextInternal, so OnChange
    // still sees it in front of the new text.
    FCaretPos = at;
    auto alive = AliveToken();
    SetTextInternal(t);
    if (*alive) MoveCaret(static_cast<int>(s.size()), true);
}

void TUiEdit::TypeChar(char16_t Key) {
    auto alive = AliveToken();
    // Backspace removes the selection if there is one, else the character before the caret.
    if (Key == 8) {
        if (HasSelection())
            DeleteSelection();
        else
            DeleteChars(-1);
        return;
    }
    // NUL, Tab, Enter and Escape insert nothing and keep the selection.
    if (Key == 0 || Key == 9 || Key == 13 || Key == 27) return;
    if (HasSelection()) DeleteSelection();
    if (!*alive) return;
    // A high surrogate waits for its low half, which comes in its own message.
    if (IsHigh(Key)) {
        FPendingHigh = Key;
        return;
    }
    if (IsLow(Key)) {
        const char16_t high = FPendingHigh;
        FPendingHigh = 0;
        // A low half with no high half waiting is dropped.
        if (high) InsertText(std::u16string{high, Key});
        return;
    }
    InsertText(std::u16string(1, Key));
}

// Each text change ends here. The order matters: the old text is saved before it is overwritten,
// and the caret is snapped before measuring, which scrolls to it. The selection is not adjusted,
// so its offsets must already fit the new text.
void TUiEdit::SetTextInternal(const std::u16string& s) {
    FUndo.push(FText);
    FText = s;
    FCaretPos = Snap(FText, FCaretPos);
    MeasureDisplay();
    if (OnChange) {
        // Called through a copy, so the handler may replace OnChange or destroy the field while it
        // runs. Nothing touches the field after it.
        auto handler = OnChange;
        handler(this);
    }
}

// Does not repaint; that is left to the callers.
void TUiEdit::MoveCaret(int Value, bool Relative) {
    FCaretPos = Moved(FText, Relative ? FCaretPos : 0, Value, Relative);
    ScrollToCaret();
    // Puts the blink back to the phase that gaining focus starts with, so it does not run on from
    // before the move.
    if (FTimer) FTimer->SetTag(1);
    UpdateTextInput();
}

// The anchor is placed once and then stays while FSelEnd moves. The caret is not touched, so key
// and mouse handlers move it themselves.
void TUiEdit::ExtendSelection(int Value, bool Relative) {
    if (FSelStart == -1) AnchorSelection();
    FSelEnd = Moved(FText, FSelEnd, Value, Relative);
    MeasureDisplay();
}

void TUiEdit::ClearSelection() {
    FSelStart = FSelEnd = -1;
    MeasureDisplay();
}

// Undoes what Paint does: takes off the margin, scales to device pixels, removes the centring and
// adds the scroll. With factor 1.5, left margin 4, scroll 10 and no centring, X = 24 gives (24 -
// 4) * 1.5 + 10 = 40.
TPoint TUiEdit::PointToText(int X, int Y) const {
    const TUiRoot* r = Root();
    const double f = r ? r->Dfactor() : 1.0;
    return TPoint{UiRound((X - FMargins.Left) * f) - FBuffer.Ctrloffset.X + FBuffer.BufferOffset.X,
                  UiRound((Y - FMargins.Top) * f) - FBuffer.Ctrloffset.Y + FBuffer.BufferOffset.Y};
}

int TUiEdit::CharIndexAt(int X, int Y) const {
    if (FText.empty()) return 0;
    const TPoint p = PointToText(X, Y);
    const int i = FBuffer.DrawInfo.CharAt(p.X, p.Y);
    // Both units of a pair have their own width entry, so a hit can fall between them.
    if (i != -1) return Snap(FText, i);
    // A miss right of the text means its end; other misses mean its start.
    return p.X > FBuffer.DrawInfo.ListSize().cx ? static_cast<int>(FText.size()) : 0;
}

TUiStatus TUiEdit::GetStatus() const {
    // Focus outranks the base states, so hovering or pressing does not change the look of a
    // focused field.
    if (FFocused) return usSelect;
    return TUiCustomCtrol::GetStatus();
}

// The store's font under FFontIndex wins; without a store or a match the field's own group
// answers.
const TUiFont* TUiEdit::StatusFont(TUiStatus Status) const {
    if (!FFontIndex.empty())
        if (TUiResources* store = UiDefaultResources())
            if (TUiFont* f = store->GetFont(FFontIndex, Status)) return f;
    return FFont.GetFont(Status);
}

void TUiEdit::ClearDrawInfo() {
    FBuffer.DrawInfo.Clear();
    FBuffer.Ctrloffset = TPoint{0, 0};
    FBuffer.BufferOffset = TPoint{0, 0};
}

void TUiEdit::MeasureDisplay() {
    if (!FText.empty())
        Measure(FText, false);
    else
        Measure(ToUtf16(FHintText), true);
}

// The caller sets Run.R.Left and Top first, since Right and Bottom are counted from them. The font
// starts from the store's default, takes the run's settings and is scaled last, so the widths are
// in device pixels.
void TUiEdit::MeasureRun(TUiDrawTextList& Run, const TUiFont* Font, const std::u16string& s) {
    Run.Text = s;
    Run.Font.Clone(Font);
    plat::TFont f;
    if (TUiResources* store = UiDefaultResources()) f.Assign(store->DefaultFont());
    if (Font) Font->FillFont(f);
    const TUiRoot* r = Root();
    f.SetSize(UiScaleFontSize(&f, r ? r->Dfactor() : 1.0f));
    Run.CharWidth = plat::TextPartialExtents(f, s);
    // The widths are running totals, so the last one is the width of the run.
    const int w = Run.CharWidth.empty() ? 0 : Run.CharWidth.back();
    const int h = plat::TextExtent(f, ToUtf8(s)).cy;
    Run.R.Right = Run.R.Left + w;
    Run.R.Bottom = Run.R.Top + h;
}

void TUiEdit::Measure(const std::u16string& Raw, bool AsHint) {
    ClearDrawInfo();
    // Without a root there is no layout; ParentChanged measures again.
    if (Raw.empty() || !Root()) return;
    std::u16string s = Raw;
    if (FPassWordChar != 0 && !AsHint) {
        // One mask per character: a surrogate pair shows one mask too, in
        // both of its units so that positions stay the text's.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = FPassWordChar;
    }
    TUiDrawTextList* run = &FBuffer.DrawInfo;
    auto append = [&](const std::u16string& part, const TUiFont* font, TColor back) {
        // The first run is FBuffer.DrawInfo itself. Only when the current run is in use is another
        // linked on, starting at its right edge.
        if (!run->Text.empty() || !run->CharWidth.empty() || run->R.Right != 0) {
            run->Next = std::make_unique<TUiDrawTextList>();
            const int left = run->R.Right;
            run = run->Next.get();
            run->R.Left = left;
        }
        MeasureRun(*run, font, part);
        run->BackColor = back;
    };
    if (!HasSelection() || AsHint) {
        append(s, StatusFont(AsHint ? usDisable : usNormal), kUiNoBackColor);
    } else {
        // With 2..4 selected, "abcdef" becomes the runs "ab", "cd" and "ef"; an empty first or
        // last run is left out. Without focus the selected run keeps the normal font and no
        // background.
        const size_t a = static_cast<size_t>(std::min(FSelStart, FSelEnd));
        const size_t b = static_cast<size_t>(std::max(FSelStart, FSelEnd));
        if (a > 0) append(s.substr(0, a), StatusFont(usNormal), kUiNoBackColor);
        append(s.substr(a, b - a), StatusFont(FFocused ? usSelect : usNormal),
               FFocused ? FSelectColor : kUiNoBackColor);
        if (b < s.size()) append(s.substr(b), StatusFont(usNormal), kUiNoBackColor);
    }
    ScrollToCaret();
}

TRect TUiEdit::TextRect() const {
    TRect whole;
    CtrCanvasRect(whole);
    const TUiRoot* r = Root();
    const double f = r ? r->Dfactor() : 1.0;
    return TRect{whole.Left + UiRound(FMargins.Left * f), whole.Top + UiRound(FMargins.Top * f),
                 whole.Right - UiRound(FMargins.Right * f), whole.Bottom - UiRound(FMargins.Bottom * f)};
}

void TUiEdit::ScrollToCaret() {
    const TSize size = FBuffer.DrawInfo.ListSize();
    if (size.cx == 0 || size.cy == 0 || !Root()) return;
    const TRect tr = TextRect();
    if (tr.IsEmpty()) return;
    const TRect c = FBuffer.DrawInfo.IndexRect(FCaretPos);
    const int w = tr.Width(), h = tr.Height();
    // Worked out afresh from zero, so the scroll depends only on the caret and the sizes, not on
    // earlier scrolling.
    FBuffer.BufferOffset = TPoint{0, 0};
    if (HorzAlignment == ulLeft) {
        FBuffer.Ctrloffset.X = 0;
        // Scrolls just far enough to show the caret: in a field 100 wide with text 300 wide and
        // the caret at 250, the offset is 150 and 150..250 is visible.
        if (size.cx > w && c.Right > w) FBuffer.BufferOffset.X = c.Right - w;
    }
    if (VertAlignment == ulCenter) {
        if (size.cy > h) {
            FBuffer.Ctrloffset.Y = 0;
            if (c.Top > h || c.Bottom > h) FBuffer.BufferOffset.Y = c.Bottom - h;
        } else {
            // Lower text is centred: height 21 with text 15 high gives 3.
            FBuffer.Ctrloffset.Y = (h - size.cy) / 2;
        }
    }
}

TRect TUiEdit::CaretCanvasRect() const {
    const TRect tr = TextRect();
    TRect c = FBuffer.DrawInfo.IndexRect(FCaretPos);
    // With nothing measured the caret still needs a height: at most 13 pixels, centred by hand. In
    // a height of 21 it starts at 4.
    if (c.Height() <= 0) {
        const int ch = std::min(tr.Height(), 13);
        c.Top = (tr.Height() - ch) / 2;
        c.Bottom = c.Top + ch;
    }
    const int x = tr.Left + FBuffer.Ctrloffset.X + c.Right - FBuffer.BufferOffset.X;
    const int top = tr.Top + FBuffer.Ctrloffset.Y + c.Top - FBuffer.BufferOffset.Y;
    const int bottom = tr.Top + FBuffer.Ctrloffset.Y + c.Bottom - FBuffer.BufferOffset.Y;
    return TRect{x, top, x + 1, bottom};
}

void TUiEdit::DrawCaret(TUiCanvas& Canvas, const TRect&) {
    if (!FFocused || !CaretShown()) return;
    const TRect c = CaretCanvasRect();
    TColor color = CaretColor;
    // A colour found in the store under CaretIndex replaces CaretColor.
    if (!CaretIndex.empty())
        if (TUiResources* store = UiDefaultResources())
            if (const TUiColor* k = store->GetColor(CaretIndex)) color = k->Color;
    Canvas.DrawLine(c.Left, c.Top, c.Left, c.Bottom, color, 255, 0.5);
}

void TUiEdit::Paint(TUiCanvas& Canvas, const TRect& CanvasRect) {
    TUiCustomCtrol::Paint(Canvas, CanvasRect);
    const double f = Canvas.Dfactor();
    const TRect tr{CanvasRect.Left + UiRound(FMargins.Left * f), CanvasRect.Top + UiRound(FMargins.Top * f),
                   CanvasRect.Right - UiRound(FMargins.Right * f), CanvasRect.Bottom - UiRound(FMargins.Bottom * f)};
    const TSize size = FBuffer.DrawInfo.ListSize();
    if (!tr.IsEmpty() && size.cx > 0 && size.cy > 0) {
        // Keeps scrolled text out of the margins.
        const TRect old = Canvas.IntsectClip(tr);
        if (!old.IsEmpty()) {
            FBuffer.DrawInfo.DrawText1(Canvas, tr.Left + FBuffer.Ctrloffset.X - FBuffer.BufferOffset.X,
                                       tr.Top + FBuffer.Ctrloffset.Y - FBuffer.BufferOffset.Y);
            // Restored before the caret is drawn: after scrolling the caret stands exactly at
            // tr.Right, just outside the text clip.
            Canvas.SetClip(old);
        }
    }
    DrawCaret(Canvas, tr);
}

void TUiEdit::ParentChanged() {
    TUiCustomCtrol::ParentChanged();
    MeasureDisplay();
}

void TUiEdit::SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) {
    TUiCustomCtrol::SizeChanged(dLeft, dTop, dWidth, dHeight);
    // A new size leaves the widths as they are; only scroll and centring change.
    ScrollToCaret();
}

void TUiEdit::DfactorChanged() {
    TUiCustomCtrol::DfactorChanged();
    // Font sizes depend on the factor, so the runs must be measured anew.
    MeasureDisplay();
}

void TUiEdit::SetFocused(bool Value) {
    if (Value == FFocused) return;
    TUiCustomCtrol::SetFocused(Value);
    // A high half typed before the focus changed must not join a low half typed later.
    FPendingHigh = 0;
    if (FTimer) {
        FTimer->SetEnabled(Value);
        if (Value) FTimer->SetTag(1);
    }
    // Font and background of the selected run depend on focus.
    MeasureDisplay();
    UpdateTextInput();
    auto alive = AliveToken();
    if (OnFocusChange) {
        auto handler = OnFocusChange;
        handler(this);
    }
    if (*alive) RePaint();
}

void TUiEdit::UpdateTextInput() {
    TUiRoot* r = Root();
    if (!r) return;
    if (FFocused && TakesComposition()) {
        r->TextInput(true, CaretCanvasRect());
        FTextInputOn = true;
    } else if (FTextInputOn) {
        FTextInputOn = false;
        r->TextInput(false, TRect{});
    }
}

void TUiEdit::CaretTick() {
    if (!FFocused || !FTimer) return;
    const intptr_t t = FTimer->Tag();
    FTimer->SetTag(t == 0 || t == -1 ? 1 : 0);
    RePaint();
}

bool TUiEdit::DoDbClick(TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    SelectAll();
    if (*alive) TUiCustomCtrol::DoDbClick(Shift, X, Y);
    return true;
}

void TUiEdit::MouseMove(TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    TUiCustomCtrol::MouseMove(Shift, X, Y);
    if (!*alive) return;
    if (Shift.Contains(plat::ssLeft) && !FText.empty()) {
        const int p = CharIndexAt(X, Y);
        if (p == -1) return;
        BeginUpdate();
        // Extended before the caret moves, so that AnchorSelection runs while the caret is still
        // at its old place.
        ExtendSelection(p, false);
        FCaretPos = p;
        ScrollToCaret();
        UpdateTextInput();
        EndUpdate();
    }
}

bool TUiEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    TUiCustomCtrol::MouseDown(Button, Shift, X, Y);
    if (!*alive) return true;
    if (!FFocused) SetFocus();
    // Taking focus runs OnFocusChange, which may have destroyed the field.
    if (!*alive) return true;
    // Other buttons leave caret and selection alone, so a right click keeps the selection for the
    // context menu.
    if (Button == plat::mbLeft && !FText.empty()) {
        ClearSelection();
        FCaretPos = CharIndexAt(X, Y);
        ScrollToCaret();
        if (FTimer) FTimer->SetTag(1);
        UpdateTextInput();
        RePaint();
    }
    return true;
}

bool TUiEdit::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TUiCustomCtrol::MouseUp(Button, Shift, X, Y);
    return true;
}

void TUiEdit::KeyDown(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) {
    auto alive = AliveToken();
    TUiCustomCtrol::KeyDown(Key, KeyData, Shift);
    if (!*alive) return;
    if (OnKeyDown) {
        auto handler = OnKeyDown;
        handler(this, Key, Shift);
        if (!*alive) return;
    }
    const bool shift = Shift.Contains(plat::ssShift);
    // Read after OnKeyDown, which may have changed the text.
    const int len = static_cast<int>(FText.size());
    BeginUpdate();
    // Virtual key codes: 35 End, 36 Home, 37 Left, 39 Right, 46 Delete.
    switch (Key) {
    case 35:
    case 36: {
        const int to = Key == 35 ? len : 0;
        if (shift)
            ExtendSelection(to, false);
        else
            ClearSelection();
        MoveCaret(to, false);
        RePaint();
        break;
    }
    case 37:
    case 39: {
        const int by = Key == 37 ? -1 : 1;
        if (shift)
            ExtendSelection(by, true);
        else
            ClearSelection();
        MoveCaret(by, true);
        RePaint();
        break;
    }
    case 46:
        if (HasSelection())
            DeleteSelection();
        else
            DeleteChars(1);
        break;
    default:
        break;
    }
    // DeleteSelection and DeleteChars run OnChange, after which the field may be gone.
    if (*alive) EndUpdate();
}

void TUiEdit::KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) {
    auto alive = AliveToken();
    TUiCustomCtrol::KeyPress(Key, KeyData, Shift);
    if (!*alive || OnlyRead) return;
    if (Shift.Contains(plat::ssCtrl)) {
        FPendingHigh = 0;
        // Ctrl with a letter arrives as the letter's place in the alphabet: 1 is A, 3 C, 22 V, 24
        // X and 26 Z.
        switch (Key) {
        case 1:
            SelectAll();
            break;
        case 3:
            Copy();
            break;
        case 22:
            Paste();
            break;
        case 24:
            Cut();
            break;
        case 26:
            Undo();
            break;
        default:
            break;
        }
        return;
    }
    if (OnKeyPress) {
        auto handler = OnKeyPress;
        handler(this, Key);
        if (!*alive) return;
    }
    // Anything but the low half drops a waiting high surrogate.
    if (FPendingHigh && !IsLow(Key)) FPendingHigh = 0;
    // Backspace must pass the number filter, or typed digits could not be taken back.
    if (OnlyNumber && !(Key == 8 || Key == u'.' || (Key >= u'0' && Key <= u'9'))) return;
    BeginUpdate();
    TypeChar(Key);
    if (*alive) EndUpdate();
}

bool TUiEdit::DoContextMenu(int X, int Y) {
    auto alive = AliveToken();
    ShowContextMenu(X, Y);
    if (*alive) TUiCustomCtrol::DoContextMenu(X, Y);
    return true;
}

void TUiEdit::ShowContextMenu(int X, int Y) {
    if (!g_Menu) {
        g_Menu = TUiControl::Create<TUiPopupMenu>();
        g_Menu->ItemMargins.Left = 8;
        g_Menu->ItemMargins.Right = 16;
        for (int i = 0; i < 6; ++i) {
            // Lines go before Cut and before Select All, setting Undo and Select All apart from
            // the four between them.
            if (i == 1 || i == 5) g_Menu->AddLine();
            g_Menu->AddItem()->SetName(kItemNames[i]);
        }
        if (plat::Application && !TMenuKeeper::g_Keeper) TMenuKeeper::g_Keeper = new TMenuKeeper(plat::Application);
    }
    g_MenuEdit = this;
    g_MenuEditAlive = AliveToken();
    // Captures nothing and reads the globals, so a click goes to the field that opened the menu
    // last, and to none if that field is gone.
    g_Menu->OnMenuSelected = [](plat::TObject* Item) {
        if (g_MenuEdit && g_MenuEditAlive && *g_MenuEditAlive) g_MenuEdit->ContextMenuClick(Item);
    };
    const bool hasSel = !GetSelText().empty();
    const bool secret = FPassWordChar != 0;
    // In the order of kItemNames. A password field offers neither Cut nor Copy, but Delete stays
    // available.
    const bool enabled[6] = {CanUndo(),
                             hasSel && !secret,
                             hasSel && !secret,
                             plat::Clipboard()->HasFormat(plat::CF_TEXT),
                             hasSel,
                             !FText.empty()};
    for (int i = 0; i < 6; ++i)
        if (TUiMenuItem* item = g_Menu->MenuItem(kItemNames[i])) {
            item->SetCaption(EditMenuCaptions()[static_cast<size_t>(i)]);
            item->SetEnabled(enabled[i]);
        }
    const TPoint p = ClientToScreen(TPoint{X, Y});
    TUiRoot* r = Root();
    g_Menu->Popup(p.X, p.Y, r ? r->GetWnd() : nullptr);
}

// Undo, Cut, Paste and DeleteSelection test OnlyRead themselves, so these items change nothing in
// a read-only field.
void TUiEdit::ContextMenuClick(plat::TObject* Item) {
    auto* c = dynamic_cast<TUiControl*>(Item);
    if (!c) return;
    const std::string& n = c->Name();
    if (TUiContainer::SameName(n, "pmUndo"))
        Undo();
    else if (TUiContainer::SameName(n, "pmCut"))
        Cut();
    else if (TUiContainer::SameName(n, "pmCopy"))
        Copy();
    else if (TUiContainer::SameName(n, "pmPaste"))
        Paste();
    else if (TUiContainer::SameName(n, "pmDelete"))
        DeleteSelection();
    else if (TUiContainer::SameName(n, "pmselectall"))
        SelectAll();
}

} // namespace pui
