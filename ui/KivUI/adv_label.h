// The rich label: a paragraph of text runs, each with its own style, image,
// hint and line start, laid out character by character and wrapped by
// whole Latin words; clicks on runs of clickable styles are reported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/KivUI/parent_control.h"

namespace kiv {

class TKivAdvLabel;
class TKivLblItem;

using TKivAdvLabelClickEvent = std::function<void(TObject* Sender, int index, const std::string& Atxt)>;
using TKivAdvLabelDrawOffSetEvent =
    std::function<void(TObject* Sender, TKivLblItem* Item, int& OffSetX, int& OffSetY)>;
using TKivAdvLabelReadHabitEvent = std::function<void(TObject* Sender, TKivLblItem* Item, bool& IsRTL)>;

// Gaps stored unscaled; reading scales by the label's DPI factor above 1.
class TKivAdvLabelMarginSet : public plat::TPersistent {
public:
    // The label is referred to, not owned. It builds this set in its constructor and holds it for
    // its whole life.
    explicit TKivAdvLabelMarginSet(TKivAdvLabel* AOwner) : FOwner(AOwner) {}
    int Txt() const { return Scaled(FTxt); }
    void SetTxt(int Value) { Write(FTxt, Value); }
    int Row() const { return Scaled(FRow); }
    void SetRow(int Value) { Write(FRow, Value); }
    int Img() const { return Scaled(FImg); }
    void SetImg(int Value) { Write(FImg, Value); }

private:
    // Shared by the three getters, so that painting sees gaps in the same scale as RowHeight().
    int Scaled(int Value) const;
    void Write(int& Field, int Value);
    TKivAdvLabel* FOwner;
    // Left gap of a text run, added when the run begins and again at the start of each wrapped
    // line.
    int FTxt = 2;
    // Extra space between one row and the next.
    int FRow = 2;
    // Gap in front of an image, left out when the image wraps to a new row.
    int FImg = 2;
};

// Picks two skins by index: Back fills the background, Img is the strip from which the runs take
// their images.
class TKivAdvLabelSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivAdvLabelSkinSet(TKivAdvLabel* AOwner);
    TKivSkinOrder Back() const { return FBack; }
    void SetBack(TKivSkinOrder Value);
    TKivSkinOrder Img() const { return FImg; }
    void SetImg(TKivSkinOrder Value);

private:
    // Starts at -1, and both indexes go through ValidSkinIndex before they are used.
    TKivSkinOrder FBack = -1;
    TKivSkinOrder FImg = -1;
};

// Look and behaviour shared by the runs that name it by index. Its setters do not repaint, so a
// change shows at the next paint.
class TKivTxtStyle {
public:
    TKivTxtStyle() = default;
    TFont& Font() { return FFont; }
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& Value) { FFont.Assign(Value); }
    int Spacing() const { return FSpacing; }
    void SetSpacing(int Value) { FSpacing = Value; }
    plat::TColor BackColor() const { return FBackColor; }
    void SetBackColor(plat::TColor Value) { FBackColor = Value; }
    const std::string& Comment() const { return FComment; }
    void SetComment(const std::string& Value) { FComment = Value; }
    bool CanClick() const { return FCanClick; }
    void SetCanClick(bool Value) { FCanClick = Value; }

private:
    TFont FFont;
    // Extra pixels after each character, unscaled; painting ignores values below 1 and multiplies
    // the others by the DPI factor.
    int FSpacing = 0;
    // clNone leaves the background untouched; another colour is filled behind each character cell.
    plat::TColor FBackColor = plat::clNone;
    std::string FComment;
    // Off by default, so OnTxtClick stays silent until a style asks for it.
    bool FCanClick = false;
};

// The label's styles (the name is spelled as published).
class TKivTxtSyleManager {
public:
    explicit TKivTxtSyleManager(TKivAdvLabel* ALabel) : FLabel(ALabel) {}
    TKivTxtStyle* Add();
    int Count() const { return static_cast<int>(FItems.size()); }
    // Throws for an index out of range, as a collection does.
    TKivTxtStyle& Items(int Index) const;
    void SetItems(int Index, const TKivTxtStyle& Value);
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    // Frees the styles, which ends the pointers from Add(). Runs keep their style numbers and
    // paint with the label's font until those numbers are valid again.
    void Clear() { FItems.clear(); }

private:
    TKivAdvLabel* FLabel;
    bool FActive = true;
    // Held by pointer so that a style keeps its address while the list grows.
    std::vector<std::unique_ptr<TKivTxtStyle>> FItems;
};

// One run, owned by the label's list. Its setters only store, so the label has to be repainted to
// show a change, and until then the rectangles describe the old layout.
class TKivLblItem {
public:
    explicit TKivLblItem(TKivAdvLabel* AOwner) : FOwner(AOwner) {}
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value) { FText = Value; }
    bool NewLine() const { return FNewLine; }
    void SetNewLine(bool Value) { FNewLine = Value; }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& Value) { FHint = Value; }
    bool IsRTL() const { return FIsRTL; }
    void SetIsRTL(bool Value) { FIsRTL = Value; }
    int StyleIndex() const { return FStyleIndex; }
    void SetStyleIndex(int Value) { FStyleIndex = Value; }
    int ImgIndex() const { return FImgIndex; }
    void SetImgIndex(int Value) { FImgIndex = Value; }
    // Its position in the label's list.
    int Index() const;
    // Where the run was drawn, one rectangle per line piece, relative to the label.
    const std::vector<TRect>& ArrRect() const { return FArrRect; }

private:
    friend class TKivAdvLabel;
    TKivAdvLabel* FOwner;
    std::string FText;
    bool FNewLine = false;
    std::string FHint;
    bool FIsRTL = false;
    // Index into the label's styles; -1 or another invalid number means the label's own font and
    // no clicks.
    int FStyleIndex = -1;
    // Position in the image strip, with -1 for no image.
    int FImgIndex = -1;
    // Written by DrawTextRun and read by MouseMove; empty until the run's text has been drawn, so
    // a run with just an image is not hit by the mouse.
    std::vector<TRect> FArrRect;
};

class TKivAdvLabel : public TKivUIParentControl {
public:
    explicit TKivAdvLabel(TComponent* AOwner);
    ~TKivAdvLabel() override;

    // Appends a run; the caller repaints once it has added its runs.
    void AddText(const std::string& ATxt, const std::string& AHint = "", int StyleIndex = -1, int Imgindex = -1,
                 bool NewLine = false, bool IsRTL = false);
    void Clear();
    int Count() const { return static_cast<int>(FList.size()); }
    // A negative index turns into a huge size_t, so at() throws for it just as for one past the
    // end.
    TKivLblItem* Items(int Index) const { return FList.at(static_cast<size_t>(Index)).get(); }
    int IndexOf(const TKivLblItem* Item) const;

    // SingleTxt when set, else the runs' texts joined.
    std::string Text() const;
    const std::string& SingleTxt() const { return FSingleTxt; }
    void SetSingleTxt(const std::string& Value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value);
    int RowHeight() const;
    void SetRowHeight(int Value);
    TKivAdvLabelMarginSet& MarginSet() { return *FMarginSet; }
    TKivAdvLabelSkinSet& SkinSet() { return *FSkinSet; }
    TKivTxtSyleManager& Styles() { return *FStyles; }
    // Null when the pointer is over no run. The item belongs to the label, so the pointer must not
    // outlive Clear().
    TKivLblItem* ItemMouseOn() const { return FItemMouseOn; }

    bool DoDrawBackground(TBitmap32* Buffer, const TRect& Rect, uint8_t Alpha) override;
    plat::TColor GetBorderColor() override { return plat::clNone; }
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue) override;

    // Gets the run's index and text after a press and release on the same clickable run.
    TKivAdvLabelClickEvent OnTxtClick;
    // Called once per non-blank run on each paint, before its first character, to shift the pen.
    TKivAdvLabelDrawOffSetEvent OnDrawOffSet;
    // May override the run's own reading direction; the flag comes in holding that value.
    TKivAdvLabelReadHabitEvent OnGetReadHabit;

    void WndProc(TMessage& Message) override;

protected:
    void Loaded() override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;

private:
    // Where the next image or character goes, in label coordinates. It is passed by reference
    // through a whole paint, so each run goes on where the last one stopped.
    struct TPen {
        int X = 0;
        int Y = 0;
    };
    // Free space at the four sides: the padding, or 1 for a border where the padding is smaller.
    struct TInsets {
        int L = 0, T = 0, R = 0, B = 0;
    };
    TInsets Insets();
    void DrawRunImage(TKivLblItem& Item, TPen& Pen, TBitmap32& Dst, const TRect& Arect, uint8_t Alpha);
    void DrawTextRun(int Index, int Spacing, TPen& Pen, TBitmap32& Dst, const TRect& Arect, plat::TColor Back,
                     uint8_t Alpha);
    void DrawChar(TBitmap32& Dst, const TRect& Cell, const std::string& Ch, uint32_t Flags);
    void ShowRunHint(const std::string& AHint, int X, int Y);
    void HideRunHint();

    bool FWordWrap = false;
    std::unique_ptr<TKivAdvLabelMarginSet> FMarginSet;
    // Unscaled; 0 lets each row take its height from its content.
    int FRowHeight = 0;
    std::unique_ptr<TKivAdvLabelSkinSet> FSkinSet;
    std::unique_ptr<TKivTxtSyleManager> FStyles;
    std::vector<std::unique_ptr<TKivLblItem>> FList;
    std::string FSingleTxt;
    // Height of the current run's rows, fixed or grown to the tallest item so far.
    int FMaxRowH = 0;
    // The value of FMaxRowH for the run before.
    int FLastH = 0;
    // Points into FList without owning, as does FitemMouseDown; both are nulled wherever items are
    // freed.
    TKivLblItem* FItemMouseOn = nullptr;
    TKivLblItem* FitemMouseDown = nullptr;
    // The picture beneath the text, copied at the start of each paint of the runs and used to
    // erase a word that moves to the next line.
    std::unique_ptr<TBitmap32> FBackCopy;
};

} // namespace kiv
