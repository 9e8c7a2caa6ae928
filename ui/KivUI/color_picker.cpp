/*
 * Implements a colour picker that drops down either a list of named rows or a board of cells, ten
 * to a row, with optional automatic and more-colours buttons. PopulateList filters one fixed table
 * into FItems and mirrors it as item objects, from which both rows and cells are drawn. Row
 * clicks, steps, the automatic button and the dialog all choose through SetSelColor, which
 * repaints the face and raises the change events. For the board, BoardSize has to run before
 * PaintBoard because it sets the scaled measures, and PaintBoard records the button rectangles
 * that the mouse handlers test.
 */
#include "ui/KivUI/color_picker.h"

#include <algorithm>

#include "platform/desktop/dialogs.h"
#include "platform/graphics/text.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

// DT_VCENTER takes effect only together with DT_SINGLELINE, so keep the pair in each of these
// sets.
constexpr uint32_t kRowFlags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
constexpr uint32_t kFaceFlags = DT_SINGLELINE | DT_VCENTER;
constexpr uint32_t kButtonFlags = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
// A TColor keeps blue in its high byte: this is red A6, green CA, blue F0, the same value as the
// clSkyBlue entry below.
constexpr TColor kHotCell = 0xF0CAA6;

// Right and bottom edges are outside, so an empty rectangle contains no point. Hidden board
// buttons rely on this: their {0, 0, 0, 0} is not hit even at 0, 0.
bool PtIn(const TRect& R, int X, int Y) {
    return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

} // namespace

// The order matters, because PopulateList cuts by position: 0 to 15 are the standard colours, 16
// to 19 the extended ones, and from 20 on the system colours, with clDefault and clNone among
// them. A new entry must go into its own block, and one added to the first two blocks moves the
// bounds used there.
const std::vector<TKivColorIdent>& KivColorIdents() {
    static const std::vector<TKivColorIdent> table = {
        {"clBlack", clBlack, "Black"},
        {"clMaroon", clMaroon, "Maroon"},
        {"clGreen", clGreen, "Green"},
        {"clOlive", clOlive, "Olive"},
        {"clNavy", clNavy, "Navy"},
        {"clPurple", clPurple, "Purple"},
        {"clTeal", clTeal, "Teal"},
        {"clGray", clGray, "Gray"},
        {"clSilver", clSilver, "Silver"},
        {"clRed", clRed, "Red"},
        {"clLime", clLime, "Lime"},
        {"clYellow", clYellow, "Yellow"},
        {"clBlue", clBlue, "Blue"},
        {"clFuchsia", clFuchsia, "Fuchsia"},
        {"clAqua", clAqua, "Aqua"},
        {"clWhite", clWhite, "White"},
        {"clMoneyGreen", 0xC0DCC0, "Money Green"},
        {"clSkyBlue", 0xF0CAA6, "Sky Blue"},
        {"clCream", 0xF0FBFF, "Cream"},
        {"clMedGray", 0xA4A0A0, "Medium Gray"},
        {"clActiveBorder", clActiveBorder, "Active Border"},
        {"clActiveCaption", clActiveCaption, "Active Caption"},
        {"clAppWorkSpace", clAppWorkSpace, "Application Workspace"},
        {"clBackground", clBackground, "Background"},
        {"clBtnFace", clBtnFace, "Button Face"},
        {"clBtnHighlight", clBtnHighlight, "Button Highlight"},
        {"clBtnShadow", clBtnShadow, "Button Shadow"},
        {"clBtnText", clBtnText, "Button Text"},
        {"clCaptionText", clCaptionText, "Caption Text"},
        {"clDefault", clDefault, "Default"},
        {"clGradientActiveCaption", clGradientActiveCaption, "Gradient Active Caption"},
        {"clGradientInactiveCaption", clGradientInactiveCaption, "Gradient Inactive Caption"},
        {"clGrayText", clGrayText, "Gray Text"},
        {"clHighlight", clHighlight, "Highlight Background"},
        {"clHighlightText", clHighlightText, "Highlight Text"},
        {"clHotLight", clHotLight, "Hot Light"},
        {"clInactiveBorder", clInactiveBorder, "Inactive Border"},
        {"clInactiveCaption", clInactiveCaption, "Inactive Caption"},
        {"clInactiveCaptionText", clInactiveCaptionText, "Inactive Caption Text"},
        {"clInfoBk", clInfoBk, "Info Background"},
        {"clInfoText", clInfoText, "Info Text"},
        {"clMenu", clMenu, "Menu Background"},
        {"clMenuBar", clMenuBar, "Menu Bar"},
        {"clMenuHighlight", clMenuHighlight, "Menu Highlight"},
        {"clMenuText", clMenuText, "Menu Text"},
        {"clNone", clNone, "None"},
        {"clScrollBar", clScrollBar, "Scroll Bar"},
        {"cl3DDkShadow", cl3DDkShadow, "3D Dark Shadow"},
        {"cl3DLight", cl3DLight, "3D Light"},
        {"clWindow", clWindow, "Window Background"},
        {"clWindowFrame", clWindowFrame, "Window Frame"},
        {"clWindowText", clWindowText, "Window Text"},
    };
    return table;
}

TKivColorComboBox::TKivColorComboBox(TComponent* AOwner) : TKivPickerBase(AOwner) {}

// ---- names ----

void TKivColorComboBox::CreateHandle() {
    TKivPickerBase::CreateHandle();
    // The fill needs both a window and finished loading. This method and Loaded each test for the
    // other condition, so whichever comes last does the work, and the flag keeps it from running
    // twice.
    if (FNeedToPopulate && !Loading()) PopulateList();
}

void TKivColorComboBox::Loaded() {
    TKivPickerBase::Loaded();
    if (FNeedToPopulate && HandleAllocated()) PopulateList();
}

void TKivColorComboBox::WndProc(TMessage& M) {
    TKivPickerBase::WndProc(M);
    // The host makes a child's window on demand: take it once the picker
    // shows on its form, so the names are there for the face.
    if (M.Msg == CM_SHOWINGCHANGED && FNeedToPopulate && Showing() && !HandleAllocated()) HandleNeeded();
}

void TKivColorComboBox::PopulateList() {
    // The custom entry is kept at the front, so its colour is read before the list is cleared and
    // put back with the new entry. On a first fill the list is empty and the colour starts at 0,
    // black.
    TColor kept = 0;
    if (FColorStyles.Contains(cbCustomColor) && !FItems.empty()) kept = FItems.front().second;
    FItems.clear();
    // The list stays empty only when cbCustomColors is the sole style. The singular cbCustomColor
    // is a different flag, which adds the "Custom..." entry.
    if (FColorStyles != TColorBoxStyle{cbCustomColors}) {
        const bool pretty = FColorStyles.Contains(cbPrettyNames);
        for (const TKivColorIdent& c : KivColorIdents())
            FItems.emplace_back(pretty ? c.Pretty : c.Ident, c.Value);
        auto dropFirst = [this](TColor C) {
            auto it = std::find_if(FItems.begin(), FItems.end(), [C](const auto& E) { return E.second == C; });
            if (it != FItems.end()) FItems.erase(it);
        };
        // Both ends are clamped to the current size, so a range reaching past the end of a
        // shortened list erases only what is there.
        auto dropRange = [this](size_t From, size_t To) {
            From = std::min(From, FItems.size());
            To = std::min(To, FItems.size());
            FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(From),
                         FItems.begin() + static_cast<std::ptrdiff_t>(To));
        };
        // The cuts run from the back to the front so that the positions of the blocks still to be
        // cut stay valid. With only cbStandardColors set, 52 entries become 51, 50, 20 and then
        // 16. Cutting 0 to 16 first would move the extended colours to 0 to 3, and the next cut
        // would hit system colours. Without cbSystemColors, clNone and clDefault go too, even when
        // their include flags are set.
        if (!FColorStyles.Contains(cbIncludeNone)) dropFirst(clNone);
        if (!FColorStyles.Contains(cbIncludeDefault)) dropFirst(clDefault);
        if (!FColorStyles.Contains(cbSystemColors)) dropRange(20, FItems.size());
        if (!FColorStyles.Contains(cbExtendedColors)) dropRange(16, 20);
        if (!FColorStyles.Contains(cbStandardColors)) dropRange(0, 16);
        // Inserted after the cuts, since an entry at the front would shift each block by one.
        if (FColorStyles.Contains(cbCustomColor)) FItems.insert(FItems.begin(), {"Custom...", kept});
    }
    FNeedToPopulate = false;
    // The items are rebuilt in the order of FItems, so an index means the same colour in both;
    // StepValue relies on this when it positions the drop-down.
    ClearItems();
    for (const auto& [name, color] : FItems) {
        auto item = std::make_unique<TKivColoritem>();
        item->Color = color;
        item->ColorName = name;
        AddItem(std::move(item));
    }
    UpdateControlCanvas();
}

// ---- value ----

void TKivColorComboBox::SetSelColor(TColor Value) {
    // Choosing the current colour again raises no event. For a new one the value is stored before
    // the handlers run, so they can read it; while loading, OnChange and Changed still run and
    // only DoHasChanged is held back.
    if (Value == FSelColor) return;
    FSelColor = Value;
    UpdateControlCanvas();
    if (OnChange) OnChange(this);
    Changed();
    if (!Loading()) DoHasChanged();
}

std::string TKivColorComboBox::SelColorText() const {
    // Tested before the search, so the face shows "N/A" even when the list has an entry for
    // clNone. Otherwise the first entry of equal value gives the name.
    if (FSelColor == clNone) return "N/A";
    for (const auto& [name, color] : FItems)
        if (color == FSelColor) return name;
    return "Custom Color";
}

void TKivColorComboBox::DrawValue(TBitmap32& Dst, const TRect& ARect, bool) {
    const int h = Height();
    // The swatch is a square half the control's height, a quarter in from the left and top: at
    // height 24 it spans 6 to 18, then moves with ARect.
    const TRect sw = TRect{h / 4, h / 4, h / 4 + h / 2, h / 4 + h / 2}.Offset(ARect.Left, ARect.Top);
    if (FSelColor != clNone) FillFrameRectAlpha(Dst, sw, FSelColor, true, 255, 1.0);
    // The frame lies one pixel outside the swatch and is drawn for clNone too, which leaves an
    // empty box.
    FillFrameRectAlpha(Dst, TRect{sw.Left - 1, sw.Top - 1, sw.Right + 1, sw.Bottom + 1}, clBlack, false, 255, 1.0);
    TFont font;
    // A copy, so what OnFontSelect changes applies to this drawing only and not to the control's
    // font.
    font.Assign(Font());
    if (OnFontSelect) OnFontSelect(this, &font);
    const int space = MarginSet().Space();
    const TRect r = TRect{h / 4 + h / 2 + space + MarginSet().Txt(), space, BtnRect().Left - space, h - space}.Offset(
        ARect.Left, ARect.Top);
    DrawFaceText(Dst, r, SelColorText(), kFaceFlags, true, font);
}

void TKivColorComboBox::StepValue(int Dir) {
    // Stays -1 when the selected colour is not listed: a step forward then selects entry 0, and a
    // step back selects nothing. Steps stop at both ends without wrapping.
    int v = -1;
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].second == FSelColor) {
            v = static_cast<int>(i);
            break;
        }
    const int n = static_cast<int>(FItems.size());
    if (Dir < 0 && v > 0) {
        --v;
        SetSelColor(FItems[static_cast<size_t>(v)].second);
    } else if (Dir > 0 && v < n - 1) {
        ++v;
        SetSelColor(FItems[static_cast<size_t>(v)].second);
    }
    if (FormShowing() && VerDirectScroll() && VerDirectScroll()->Visible()) VerDirectScroll()->SetPosition(v);
    if (FormShowing()) RepaintDropDown();
}

// ---- list mode ----

bool TKivColorComboBox::IsCurrent(int Index) const {
    // Compares values, not positions, so rows that share a colour all count as current.
    return ColorItem(Index)->Color == FSelColor;
}

void TKivColorComboBox::DrawRowContent(TBitmap32& Bmp, int Index, const TRect& Row) {
    TKivColoritem* item = ColorItem(Index);
    // As on the face, the swatch is half the row's height and centred: a row of 24 gives a side of
    // 12, starting 6 below the top.
    const int rhv = Row.Height();
    const int side = rhv / 2;
    const int x = Row.Left + MarginSet().Space(), y = Row.Top + rhv / 4;
    const TRect sw{x, y, x + side, y + side};
    FillFrameRectAlpha(Bmp, sw, item->Color, true, 255, 1.0);
    FillFrameRectAlpha(Bmp, sw, clBlack, false, 255, 1.0);
    const int txt = MarginSet().Txt();
    DrawTextToBmp32(Bmp, &Font(), TRect{sw.Right + txt, Row.Top, Row.Right - txt, Row.Bottom}, item->ColorName,
                    kRowFlags);
}

void TKivColorComboBox::RowClick(int Index) {
    SetSelColor(ColorItem(Index)->Color);
}

int TKivColorComboBox::IndexToShow() {
    // Row 0 also serves as the fallback for a colour that is not listed and for an empty list.
    if (FSelColor == clNone) return 0;
    for (int i = 0; i < ItemCount(); ++i)
        if (ColorItem(i)->Color == FSelColor) return i;
    return 0;
}

// ---- board mode ----

void TKivColorComboBox::BeforeToggle() {
    // BoardSize works from the item count, so a fill still pending has to happen before the
    // drop-down is measured.
    if (FNeedToPopulate && HandleAllocated() && !Loading()) PopulateList();
    FBoardOpen = FDropMode == FcdBoard;
}

TSize TKivColorComboBox::BoardSize(const TRect& S) {
    const double f = GetDfactor();
    // Scales up only: a factor of 1.0 or less keeps the base sizes, while 1.5 turns a cell of 20
    // into 30.
    auto sc = [f](int V) { return f > 1.0 ? control_detail::RoundI(V * f) : V; };
    rw = sc(20);
    rh = sc(20);
    rowMargin = sc(10);
    btnH = sc(25);
    const int n = ItemCount();
    // Rounds up to whole rows: 50 items take 5 rows, 52 take 6.
    const int rows = n / 10 + (n % 10 != 0 ? 1 : 0);
    // The gap the layout steps by, so the last row and column fit.
    const int gap = MarginSet().Item();
    // Ten cells have nine gaps between them. At factor 1.0 with a gap of 2 and no extra border in
    // S, the width is 200 + 18 + 20 = 238.
    const int w = 10 * rw + 9 * gap + 2 * rowMargin + S.Left + S.Right;
    int h = rowMargin;
    if (FShowAutoColor) h += rowMargin + btnH;
    // These sums must match the steps in PaintBoard. With 20 items, a gap of 2, both buttons and
    // no border, the height is 10 + 35 + 52 + 35 = 132.
    h += rows * rh + (rows - 1) * gap + rowMargin;
    if (FShowMoreColor) h += btnH + rowMargin;
    h += S.Top + S.Bottom;
    return {w, h};
}

void TKivColorComboBox::BoardOpened() {
    // Clears hover and press state left from an earlier opening, so an old press cannot pair with
    // a release on the new board.
    FAutoBtnOver = FAutoBtnDwon = FMoreBtnOver = FMoreBtnDown = false;
}

void TKivColorComboBox::PaintBoard(TBitmap32& Bmp, const TRect& S) {
    for (int i = 0; i < ItemCount(); ++i)
        Items(i)->ItemRect = {-1, -1, -1, -1};
    const int w = Bmp.Width(), h = Bmp.Height();
    const int space = MarginSet().Space();
    const int gap = MarginSet().Item();
    int y = rowMargin + S.Top;
    auto button = [&](const TRect& R, bool Over, const std::string& Text) {
        FillFrameRectAlpha(Bmp, R, Over ? clHighlight : clBlack, false, 255, 1.0);
        DrawTextToBmp32(Bmp, &Font(), R, Text, kButtonFlags);
    };
    if (FShowAutoColor) {
        // The rectangle is kept in a field because the mouse code tests against the last painted
        // layout.
        FAutoBtnRect = {rowMargin + S.Left, y, w - rowMargin - S.Right, y + btnH};
        const int side = GetDfactor() > 1.0 ? control_detail::RoundI(12 * GetDfactor()) : 12;
        const int sx = FAutoBtnRect.Left + space, sy = FAutoBtnRect.Top + (btnH - side) / 2;
        FillFrameRectAlpha(Bmp, TRect{sx, sy, sx + side, sy + side}, FAutoColor, true, 255, 1.0);
        button(FAutoBtnRect, FAutoBtnOver, FHintAuto);
        y += btnH + rowMargin;
    } else {
        FAutoBtnRect = {0, 0, 0, 0};
    }
    int x = rowMargin + S.Left;
    for (int i = 0; i < ItemCount(); ++i) {
        // Item 10 starts the second row; the test for i > 0 keeps the first cell from stepping
        // down a row.
        if (i > 0 && i % 10 == 0) {
            x = rowMargin + S.Left;
            y += rh + gap;
        }
        TKivColoritem* item = ColorItem(i);
        const TRect cell{x, y, x + rw, y + rh};
        item->ItemRect = cell;
        const bool hot = item == FMouseItemOver;
        if (hot) FillFrameRectAlpha(Bmp, cell, kHotCell, true, 255, 1.0);
        // The inset is a fixed 4 pixels on each side, so a cell of 20 holds a swatch of 12. The
        // hot fill shows as a band around it, in place of the black frame.
        const TRect sw{cell.Left + 4, cell.Top + 4, cell.Right - 4, cell.Bottom - 4};
        FillFrameRectAlpha(Bmp, sw, item->Color, true, 255, 1.0);
        if (!hot) FillFrameRectAlpha(Bmp, sw, clBlack, false, 255, 1.0);
        x += rw + gap;
    }
    if (FShowMoreColor) {
        // Placed from the bottom edge, not from the end of the grid; the two agree because
        // BoardSize adds the same margins. In the example of height 132 the grid ends at 87 and
        // the button starts at 97.
        const int top = h - S.Bottom - rowMargin - btnH;
        FMoreBtnRect = {rowMargin + S.Left, top, w - rowMargin - S.Right, top + btnH};
        button(FMoreBtnRect, FMoreBtnOver, FHintMore);
    } else {
        FMoreBtnRect = {0, 0, 0, 0};
    }
}

// Returns true while the pointer is over a button and false elsewhere, cells included. It repaints
// only when a hover flag flips, not on each move.
bool TKivColorComboBox::BoardMouseMove(int X, int Y) {
    if (PtIn(FAutoBtnRect, X, Y)) {
        if (!FAutoBtnOver) {
            FAutoBtnOver = true;
            RepaintDropDown();
        }
        return true;
    }
    if (FAutoBtnOver) {
        FAutoBtnOver = false;
        RepaintDropDown();
    }
    if (PtIn(FMoreBtnRect, X, Y)) {
        if (!FMoreBtnOver) {
            FMoreBtnOver = true;
            RepaintDropDown();
        }
        return true;
    }
    if (FMoreBtnOver) {
        FMoreBtnOver = false;
        RepaintDropDown();
    }
    return false;
}

void TKivColorComboBox::BoardMouseLeave() {
    if (FMouseItemOver) FAutoBtnOver = false;
}

bool TKivColorComboBox::BoardMouseDown() {
    // The press goes by the hover flag and not by coordinates, so it depends on BoardMouseMove
    // having run at the pointer's position.
    if (FAutoBtnOver) {
        FAutoBtnDwon = true;
        return true;
    }
    if (FMoreBtnOver) {
        FMoreBtnDown = true;
        return true;
    }
    return false;
}

bool TKivColorComboBox::BoardMouseUp() {
    // A release acts only on the button its press began on.
    const bool autoHit = FAutoBtnOver && FAutoBtnDwon;
    const bool moreHit = FMoreBtnOver && FMoreBtnDown;
    // Both press flags are cleared whatever the release hits. Pressing the automatic button and
    // releasing over the other one does nothing, and the next press starts fresh.
    FAutoBtnDwon = FMoreBtnDown = false;
    if (autoHit) {
        if (FSelColor != FAutoColor) SetSelColor(FAutoColor);
        CloseDropDown();
        return true;
    }
    if (moreHit) {
        // The drop-down closes first, since the dialog call returns only with the user's answer
        // and the board would otherwise stay open meanwhile.
        CloseDropDown();
        RunColorDialog();
        return true;
    }
    return false;
}

void TKivColorComboBox::RunColorDialog() {
    FColorDialogMade = true;
    TDesktopParent parent;
    if (TCustomForm* f = GetParentForm(this)) parent.Owner = f->Handle();
    TColor chosen = FDialogColor;
    // Any result but Ok leaves the selection, the automatic colour and the remembered dialog
    // colour as they were.
    if (DesktopDialogs().ChooseColor(parent, FDialogColor, chosen) != TDialogResult::Ok) return;
    FDialogColor = chosen;
    SetSelColor(chosen);
    // The picked colour also becomes the one the automatic button offers. It is read back from
    // FSelColor, so if a change handler selected another colour during the call above, that one is
    // taken.
    FAutoColor = FSelColor;
}

} // namespace kiv
