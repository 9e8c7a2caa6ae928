// The owner-drawn single-line edit: its own caret, selection, one-level undo,
// clipboard commands and word selection. The text lives as UTF-16 inside (every
// position counts UTF-16 units); the control's Text stays UTF-8.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/KivUI/parent_control.h"

namespace plat {
class TTimer;
}

namespace kiv {
class TKivPopupMenu;
class TKivMenuSkinSet;
class TKivMenuItem;

// Mouse events of the edits: a handler that sets Cancel stops the edit's own handling.
using TKivUIMouseEvent = std::function<void(TObject* Sender, plat::TMouseButton Button, plat::TShiftState Shift, int X,
                                            int Y, bool& Cancel)>;
using TKivUIMouseMoveEvent = std::function<void(TObject* Sender, plat::TShiftState Shift, int X, int Y, bool& Cancel)>;
using TKivOwnerMenuEvent = std::function<void(TObject* Sender, TKivPopupMenu*& AMenu)>;
using TKivEditTxtHintEvent = std::function<void(TObject* Sender, bool& ShowTxtHint)>;
using TKivEditMenuItemFontEvent = std::function<void(TObject* Sender, int Level, TKivMenuItem* Aitem, TFont* AFont)>;

class TKivCustomEdit : public TKivUIParentControl {
public:
    explicit TKivCustomEdit(TComponent* AOwner);
    ~TKivCustomEdit() override;

    // ---- virtual operations added here ----
    virtual int GetTextTopInset() { return 0; }
    virtual int GetTextBottomInset() { return 0; }
    virtual int GetTextLeftInset();
    virtual int GetTextRightInset();
    virtual void DoClear();
    virtual void DoSelectAll();
    virtual void TextChanged() {}
    virtual void DblClickSelect(int X);
    // The skin of the context menu; none here.
    virtual TKivMenuSkinSet* GetMenuSkinSet() { return nullptr; }

    // ---- edit commands ----
    void DoUndo();
    void DoCopy();
    void DoCut();
    void DoPaste();
    void DeleteSelection();
    void SelectWordAtCaret();
    // The context menu, made on first use; its items enabled by the edit's state.
    TKivPopupMenu* PrepareEditMenu();
    void PopupEditMenu(TPoint P);

    // ---- text and selection ----
    const std::u16string& Text16() const { return FText16; }
    void SetText16(const std::u16string& Value);
    int SelStart() const { return FSelStart; }
    void SetSelStart(int Value) { FSelStart = Value; }
    int SelEnd() const { return FSelEnd; }
    void SetSelEnd(int Value) { FSelEnd = Value; }
    int SelLength() const;
    std::u16string SelText() const;
    bool CanUndo() const { return FCanUndo; }

    // ---- properties ----
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int Value) { FMaxLength = Value; }
    bool OnlyRead() const { return FOnlyRead; }
    void SetOnlyRead(bool Value) { FOnlyRead = Value; }
    bool OnlyNumber() const { return FOnlyNumber; }
    void SetOnlyNumber(bool Value) { FOnlyNumber = Value; }
    char16_t PassWordChar() const { return FPassWordChar; }
    void SetPassWordChar(char16_t Value);
    bool ShowInput() const { return FShowInput; }
    void SetShowInput(bool Value);
    plat::TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(plat::TAlignment Value);
    bool ShowEditMenu() const { return FShowEditMenu; }
    void SetShowEditMenu(bool Value) { FShowEditMenu = Value; }
    bool NoTabHandle() const { return FNoTabHandle; }
    bool AcceptColorManager() const { return FAcceptColorManager; }
    void SetAcceptColorManager(bool Value) {
        FAcceptColorManager = Value;
        Repaint();
    }
    // Scaled by the DPI factor above 1.
    int Margin() const { return GetDfactor() > 1.0 ? control_detail::RoundI(FMargin * GetDfactor()) : FMargin; }
    void SetMargin(int Value) {
        FMargin = Value;
        Repaint();
    }
    bool IsMenuShow() const { return FIsMenuShow; }
    // The caret phase of the blink: -1 shown after a click, 0 shown, 1 hidden.
    int CaretTag() const { return FCaretTag; }

    // Whether the input method may compose into this edit (never for a
    // read-only, number-only or password edit).
    bool TakesComposition() const;

    plat::TNotifyEvent OnChange;
    plat::TNotifyEvent OnGetFocus;
    plat::TNotifyEvent OnLostFocus;
    TKivUIMouseEvent OnEditMouseDown;
    TKivUIMouseEvent OnEditMouseUp;
    TKivUIMouseMoveEvent OnEditMouseMove;
    TKivOwnerMenuEvent OnOwnerMenuInit;
    TKivOwnerMenuEvent OnOwnerMenuPopup;
    TKivEditMenuItemFontEvent OnOwnerMenuItemFontSelect;
    // Before the text is painted; may change the font it is painted and measured in.
    TKivFontEvent OnFontSelect;

    void WndProc(TMessage& Message) override;

protected:
    void KeyDown(plat::TKeyCode& Key, plat::TShiftState Shift) override;
    // A new width needs a new visible window.
    void BoundsChanged(const TRect& Old) override;
    void KeyPress(char16_t& Key) override;
    // A character with the shift state of its message.
    void CharTyped(char16_t Ch, plat::TShiftState Shift);

    void MoveLeft(plat::TShiftState Shift);
    void MoveRight(plat::TShiftState Shift);
    void MoveHome(plat::TShiftState Shift);
    void MoveEnd(plat::TShiftState Shift);
    void DeleteForward();
    void DeleteBackward();
    void TypeChar(const std::u16string& Ch, plat::TShiftState Shift);
    void MenuDelete();
    // ---- display ----
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue) override;
    plat::TColor GetBorderColor() override;
    virtual void DrawEdit(TBitmap32* Bmp, TRect Rect, uint8_t Alpha);
    virtual plat::TColor GetTxtHintColor() { return plat::clGrayText; }
    virtual TSize GetPassCharSize();
    virtual bool DrawPassChar(TBitmap32*, TRect, bool, uint8_t) { return false; }
    virtual bool DrawCaretImage(TBitmap32*, int, TRect, uint8_t) { return false; }
    void DrawNormalText(TBitmap32& Bmp, const TRect& Rect);
    void DrawPasswordText(TBitmap32& Bmp, const TRect& Rect);
    void DrawTxtHint(TBitmap32& Bmp, const TRect& Rect);
    void DrawCaret(TBitmap32& Bmp, const TRect& Rect, uint8_t Alpha);

public:
    // The visible window: where it ends from FLeftOffset, and the smallest left
    // offset that shows the end of the text, for an area W wide.
    int CalcVisibleEnd(int W);
    virtual int CalcMaxOffset(int W);
    void SetCaretByX(int X);
    void SetPassCaretByX(int X);
    int GetPosByX(int X);
    void CalcCaretPos();
    // The width of each code unit in the edit's font: a pair's high unit
    // carries the pair, its low unit 0; they add up to the drawn text.
    const std::vector<int>& UnitWidths();
    int WidthOf(int From, int To);
    // The height of the whole text's line, as TextExtent measures it.
    int TextHeight();
    int LeftOffset() const { return FLeftOffset; }
    int MaxLen() const { return FMaxLen; }
    int MaxOffSet() const { return FMaxOffSet; }
    std::u16string DisStr() const { return FDisStr; }
    TRect ContentRect() const { return FContentRect; }
    TPoint Caret() const { return FCaret; }
    TKivEditTxtHintEvent OnShowFocusTxtHint;
    const std::string& TxtHint() const { return FTxtHint; }
    void SetTxtHint(const std::string& Value);
    bool InputHorz() const { return FInputHorz; }
    void SetInputHorz(bool Value) {
        FInputHorz = Value;
        Repaint();
    }

protected:
    int RunStart(bool CentredOnlyAtZero);
    void Recalculate() { FNeedCalculate = true; }
    void Repaint() { UpdateControlCanvas(); }
    // The caret or the selection moved: the input method's rectangle follows, repaint.
    void CaretMoved();
    void CaretTimer();
    void UpdateTextInput();
    // Form-window coordinates of the caret point and the edit's area.
    TRect CompositionRect();

    int FLeftOffset = 0;
    int FMaxLen = 0;
    int FMaxOffSet = 0;
    bool FNeedCalculate = true;
    TRect FContentRect;
    int FStartX = 0;
    int FEndX = 0;
    TPoint FCaret{-1, -1};
    plat::TSize FTxtTs{0, 0};
    std::unique_ptr<plat::TTimer> FDrawTimer;
    TKivPopupMenu* FEditMenu = nullptr; // owned by the edit as a component
    std::u16string FDisStr;
    std::string FTxtHint;
    bool FInputHorz = false;
    std::vector<int> FWidths;
    // How far each unit's font reaches above and below the baseline: the
    // line's height without laying out the whole text again.
    std::vector<int> FAscents;
    std::vector<int> FDescents;
    // Kept with the widths, so that a paint reads no unit of a long text:
    // their sum, how many units reach each height, how many units need the
    // whole text laid out at once.
    int FTotalWidth = 0;
    std::map<int, int> FAscentCounts;
    std::map<int, int> FDescentCounts;
    int FWholeUnits = 0;
    bool FWidthsValid = false;
    // The font the text was last painted in (after OnFontSelect): widths and
    // hit tests measure in it, so they match what is on the screen.
    TFont FMeasureFont;

private:
    int Len() const { return static_cast<int>(FText16.size()); }
    bool IsLowAt(int I) const;
    // Positions kept past the end (Text set from code) are read as the end.
    void ClampSel();
    void SetTextFromEdit(const std::u16string& Value);
    // The widths of Old's units, still valid, follow the edit to FText16:
    // only the changed units and a margin around them are measured again.
    void SpliceWidths(const std::u16string& Old);
    // The sums of units From..To-1 of Text joined to (Sign 1) or taken from (-1) those kept.
    void CountUnits(const std::u16string& Text, int From, int To, int Sign);
    void RecordUndo();

    std::u16string FText16;
    int FSelStart = -1;
    int FSelEnd = -1;
    std::u16string FOldText;
    int FOldStart = 0;
    int FOldEnd = 0;
    bool FCanUndo = false;
    int FMaxLength = 0;
    bool FOnlyRead = false;
    bool FOnlyNumber = false;
    char16_t FPassWordChar = 0;
    bool FShowInput = true;
    plat::TAlignment FAlignment = plat::taLeftJustify;
    bool FShowEditMenu = false;
    bool FNoTabHandle = false;
    int FCaretTag = 0;
    bool FAcceptColorManager = true;
    bool FIsMenuShow = false;
    int FMargin = 2;
    bool FSyncing = false;
    char16_t FPendingHigh = 0;
};

// UTF-8 (invalid bytes read as U+FFFD) and UTF-16 at the edit's boundary.
std::u16string EditUtf8To16(std::string_view Text);
std::string EditUtf16To8(std::u16string_view Text);

} // namespace kiv
