// The PUI single-line text field: its own caret, selection, undo stack,
// password masking, digits-only filter, clipboard commands and a shared
// right-click menu, painted from a chain of measured text runs. Positions
// count UTF-16 units and never stop inside a surrogate pair.
#pragma once

#include <array>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "platform/vcl/extctrls.h"
#include "ui/pui/bitmap32.h"
#include "ui/pui/controls.h"

namespace pui {

class TUiPopupMenu;

// No background for a run.
constexpr TColor kUiNoBackColor = 0x1FFFFFFF;

// One run of text in one font; runs lie side by side on one line.
class TUiDrawTextList {
public:
    TUiDrawTextList() { Clear(); }

    std::u16string Text;
    TRect R;
    TColor BackColor = kUiNoBackColor;
    TUiFont Font;
    // CharWidth[i]: the extent of the first i + 1 units of the run.
    std::vector<int> CharWidth;
    std::unique_ptr<TUiDrawTextList> Next;

    void Clear();
    TSize ListSize() const;
    // The gap before unit Index.
    TRect IndexRect(int Index) const;
    // The unit whose right end first reaches x in a run reaching y; -1 when none.
    int CharAt(int x, int y) const;
    void DrawText1(TUiCanvas& Canvas, int x, int y) const;
};

class TUiEdit : public TUiCustomCtrol {
public:
    struct TTextBuffer {
        TPoint Ctrloffset;
        TPoint BufferOffset;
        TUiDrawTextList DrawInfo;
    };

    TUiMargins& Margins() { return FMargins; }
    TUiFontGroup& Font() { return FFont; }
    const std::string& FontIndex() const { return FFontIndex; }
    void SetFontIndex(const std::string& Value) { FFontIndex = Value; }
    std::string Text() const;
    void SetText(const std::string& Value);
    const std::u16string& Text16() const { return FText; }
    void SetText16(const std::u16string& Value);
    const std::string& HintText() const { return FHintText; }
    void SetHintText(const std::string& Value);
    TColor SelectColor() const { return FSelectColor; }
    void SetSelectColor(TColor Value) { FSelectColor = Value; }
    std::string SelectColorIndex;
    int SelStart() const { return FSelStart; }
    int SelEnd() const { return FSelEnd; }
    int CaretPos() const { return FCaretPos; }
    void SetCaretPos(int Value) { FCaretPos = Value; }
    TUiCtrlAlign HorzAlignment = ulLeft;
    TUiCtrlAlign VertAlignment = ulCenter;
    TColor CaretColor = plat::clBlack;
    std::string CaretIndex = "caret";
    bool OnlyRead = false;
    bool OnlyNumber = false;
    char16_t PassWordChar() const { return FPassWordChar; }
    void SetPassWordChar(char16_t Value);
    const TTextBuffer& TextBuffer() const { return FBuffer; }
    plat::TTimer* CaretTimer() const { return FTimer.get(); }
    // The caret's blink phase: shown while true.
    bool CaretShown() const { return FTimer && FTimer->Tag() != 0; }
    bool Focused() const { return FFocused; }

    plat::TKeyPressEvent OnKeyPress;
    plat::TKeyEvent OnKeyUp;
    plat::TKeyEvent OnKeyDown;
    TNotifyEvent OnChange;
    TNotifyEvent OnFocusChange;

    std::u16string GetSelText() const;
    virtual void SelectAll();
    void Copy();
    void Cut();
    void Paste();
    void Undo();
    bool CanUndo() const { return !FUndo.empty(); }
    void DeleteSelection();
    void DeleteChars(int n);
    void InsertText(const std::u16string& s);
    void TypeChar(char16_t Key);
    bool HasSelection() const { return FSelStart >= 0 && FSelEnd >= 0 && FSelStart != FSelEnd; }
    void MoveCaret(int Value, bool Relative);
    void ExtendSelection(int Value, bool Relative);
    void ClearSelection();
    int CharIndexAt(int X, int Y) const;
    TPoint PointToText(int X, int Y) const;
    // Whether this edit lets an input method compose into it.
    bool TakesComposition() const { return !OnlyRead && !OnlyNumber && FPassWordChar == 0; }
    // The caret's rectangle in root-canvas pixels.
    TRect CaretCanvasRect() const;
    void ShowContextMenu(int X, int Y);
    void ContextMenuClick(plat::TObject* Item);

    TUiStatus GetStatus() const override;
    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;
    void ParentChanged() override;
    void DfactorChanged() override;
    bool DoDbClick(TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) override;
    void KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) override;
    bool DoContextMenu(int X, int Y) override;

protected:
    void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) override;
    void DoCreate() override;
    void DoDestroy() override;
    void SetFocused(bool Value) override;

    const TUiFont* StatusFont(TUiStatus Status) const;
    void SetTextInternal(const std::u16string& s);
    void AnchorSelection() { FSelStart = FSelEnd = FCaretPos; }
    void Measure(const std::u16string& s, bool AsHint);
    void MeasureDisplay();
    void MeasureRun(TUiDrawTextList& Run, const TUiFont* Font, const std::u16string& s);
    void ClearDrawInfo();
    void ScrollToCaret();
    void DrawCaret(TUiCanvas& Canvas, const TRect& TextRect);
    TRect TextRect() const;
    void CaretTick();
    void UpdateTextInput();

    TUiMargins FMargins{2, 2, 1, 1};
    TUiFontGroup FFont;
    std::string FFontIndex = "edit";
    std::u16string FText;
    std::string FHintText;
    TColor FSelectColor = plat::clHighlight;
    int FSelStart = -1, FSelEnd = -1;
    TTextBuffer FBuffer;
    std::unique_ptr<plat::TTimer> FTimer;
    int FCaretPos = 0;
    std::stack<std::u16string> FUndo;
    char16_t FPassWordChar = 0;
    char16_t FPendingHigh = 0; // a high surrogate waiting for its low half
    bool FTextInputOn = false;
};

// The captions of the shared context menu: Undo, Cut, Copy, Paste, Delete,
// Select All. A host may overwrite them (the application does from its
// language file); they are applied each time the menu opens.
std::array<std::string, 6>& EditMenuCaptions();
// The shared menu, nil until the first right click on an edit.
TUiPopupMenu* EditContextMenu();
// Frees the shared menu; the toolkit calls it at shutdown, before the
// window layer goes.
void UiFreeEditContextMenu();

} // namespace pui
