// The edit's display side: the visible window of a long text, hit testing,
// the caret and painting.
#include <algorithm>

#include "platform/graphics/text.h"
#include "platform/window/window.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/custom_edit.h"

namespace kiv {

namespace {

constexpr uint32_t kTextFlags = plat::DT_SINGLELINE | plat::DT_NOPREFIX;

TColor32 Opaque(plat::TColor C) {
    return plat::Color32(C);
}

} // namespace

const std::vector<int>& TKivCustomEdit::UnitWidths() {
    if (!FWidthsValid || FWidths.size() != FText16.size()) {
        const std::vector<int> ext = plat::TextPartialExtents(FMeasureFont, FText16);
        FWidths.assign(ext.size(), 0);
        int last = 0;
        for (size_t i = 0; i < ext.size(); ++i) {
            FWidths[i] = ext[i] - last;
            last = ext[i];
        }
        FWidthsValid = true;
    }
    return FWidths;
}

int TKivCustomEdit::WidthOf(int From, int To) {
    const auto& w = UnitWidths();
    From = std::clamp(From, 0, Len());
    To = std::clamp(To, 0, Len());
    int sum = 0;
    for (int i = From; i < To; ++i)
        sum += w[static_cast<size_t>(i)];
    return sum;
}

int TKivCustomEdit::CalcVisibleEnd(int W) {
    const auto& w = UnitWidths();
    const int n = Len();
    int sum = 0;
    for (int i = std::clamp(FLeftOffset, 0, n); i < n; ++i) {
        sum += w[static_cast<size_t>(i)];
        if (sum >= W) {
            if (i == 0) return n;
            // A window never ends inside a pair.
            return IsLowAt(i) ? i - 1 : i;
        }
    }
    return n;
}

int TKivCustomEdit::CalcMaxOffset(int W) {
    if (W <= 0) return 0; // nothing measured yet
    const auto& w = UnitWidths();
    const int n = Len();
    int sum = 0;
    for (int j = 1; j <= n; ++j) {
        sum += w[static_cast<size_t>(n - j)];
        if (sum >= W) {
            const int r = n - j + 1;
            return IsLowAt(r) ? r + 1 : r;
        }
    }
    return 0;
}

int TKivCustomEdit::RunStart(bool CentredOnlyAtZero) {
    const int disW = WidthOf(FLeftOffset, FLeftOffset + static_cast<int>(FDisStr.size()));
    switch (FAlignment) {
    case plat::taRightJustify: return FLeftOffset == 0 ? FContentRect.Right - disW : FContentRect.Left;
    case plat::taCenter: {
        if (CentredOnlyAtZero && FLeftOffset != 0) return FContentRect.Left;
        const int s = FContentRect.Left + (FContentRect.Width() - disW) / 2;
        return s < 1 ? FContentRect.Left : s;
    }
    default: return FContentRect.Left;
    }
}

void TKivCustomEdit::SetCaretByX(int X) {
    if (FDisStr.empty()) return;
    FSelStart = FSelEnd = -1;
    FStartX = FEndX = 0;
    const auto& w = UnitWidths();
    const int first = std::clamp(FLeftOffset, 0, Len());
    const int last = std::min(first + static_cast<int>(FDisStr.size()), Len());
    int x = RunStart(false);
    if (X < x) {
        FSelStart = first;
        return;
    }
    for (int i = first; i < last;) {
        // A pair is one cell; its middle decides before or after.
        const int cell = IsLowAt(i + 1) ? 2 : 1;
        const int cw = w[static_cast<size_t>(i)] + (cell == 2 ? w[static_cast<size_t>(i + 1)] : 0);
        if (x + cw >= X) {
            FSelStart = X < x + cw / 2 ? i : i + cell;
            return;
        }
        x += cw;
        i += cell;
    }
    FSelStart = last;
    if (IsLowAt(FSelStart)) ++FSelStart;
}

int TKivCustomEdit::GetPosByX(int X) {
    FEndX = 0;
    if (FText16.empty()) return -1;
    const auto& w = UnitWidths();
    const int first = std::clamp(FLeftOffset, 0, Len());
    const int last = std::min(first + static_cast<int>(FDisStr.size()), Len());
    int x = RunStart(true);
    int pos = -1;
    for (int i = first; i < last; ++i) {
        x += w[static_cast<size_t>(i)];
        if (x > X) {
            pos = i;
            break;
        }
    }
    FNeedCalculate = true;
    if (pos < 0) {
        pos = last;
        if (FLeftOffset < FMaxOffSet) {
            FLeftOffset = std::min(FLeftOffset + 5, FMaxOffSet);
            Repaint();
        }
        return pos;
    }
    if (IsLowAt(pos)) ++pos;
    if (pos <= first && FLeftOffset > 0) {
        FLeftOffset = FLeftOffset < 6 ? 0 : FLeftOffset - 5;
        Repaint();
    }
    return pos;
}

void TKivCustomEdit::CalcCaretPos() {
    const int h = plat::TextExtent(FMeasureFont, "H").cy;
    if (FSelStart <= 0 && FText16.empty()) {
        switch (FAlignment) {
        case plat::taRightJustify: FCaret.X = Width() - GetTextRightInset(); break;
        case plat::taCenter: FCaret.X = Width() / 2; break;
        default: FCaret.X = GetTextLeftInset(); break;
        }
        FCaret.Y = (Height() - h) / 2;
        return;
    }
    if (FSelStart == -1) return;
    const int p = std::clamp(FSelEnd != -1 ? FSelEnd : FSelStart, 0, Len());
    if (FPassWordChar != 0) {
        const TSize d = GetPassCharSize();
        FCaret.X = (d.cx + 2) * (p - FLeftOffset) + FContentRect.Left - 2;
        FCaret.Y = (Height() - d.cy) / 2;
        return;
    }
    const int w = p > FLeftOffset ? WidthOf(FLeftOffset, p) : 0;
    const int disW = WidthOf(FLeftOffset, FLeftOffset + static_cast<int>(FDisStr.size()));
    switch (FAlignment) {
    case plat::taRightJustify:
        FCaret.X = FLeftOffset <= 0 ? FContentRect.Right + w - disW : FContentRect.Left + w;
        break;
    case plat::taCenter:
        FCaret.X = FLeftOffset <= 0 ? (FContentRect.Width() - disW) / 2 + FContentRect.Left + w : FContentRect.Left + w;
        break;
    default: FCaret.X = FContentRect.Left + w; break;
    }
    FCaret.Y = (Height() - h) / 2;
}

TSize TKivCustomEdit::GetPassCharSize() {
    const std::string s = EditUtf16To8(std::u16string(1, FPassWordChar));
    return plat::TextExtent(FMeasureFont, s);
}

void TKivCustomEdit::SetTxtHint(const std::string& Value) {
    if (FTxtHint == Value) return;
    FTxtHint = Value;
    if (FText16.empty()) Repaint();
}

// ---- mouse ----

void TKivCustomEdit::SetPassCaretByX(int X) {
    FSelStart = FSelEnd = -1;
    FStartX = FEndX = 0;
    if (FDisStr.empty()) return;
    const TSize d = GetPassCharSize();
    FCaret.Y = (Height() - d.cy) / 2;
    const int m = static_cast<int>(FDisStr.size());
    const int dx = X - FContentRect.Left;
    if (m * (d.cx + 2) - 2 < dx) {
        FSelStart = FLeftOffset + m;
        return;
    }
    for (int i = 0; i < m; ++i)
        if (i * (d.cx + 2) + d.cx >= dx) {
            FSelStart = FLeftOffset + i + (dx < i * (d.cx + 2) + d.cx / 2 ? 0 : 1);
            return;
        }
}

void TKivCustomEdit::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    if (FShowInput) {
        bool cancel = false;
        if (OnEditMouseDown) OnEditMouseDown(this, Button, Shift, X, Y, cancel);
        if (cancel) return;
        if (Button == plat::mbLeft) {
            if (FPassWordChar != 0)
                SetPassCaretByX(X);
            else
                SetCaretByX(X);
            // A click ends what can be undone: the next backspace run starts anew.
            FCanUndo = false;
            FCaretTag = -1;
            CaretMoved();
        }
    }
    TKivUIParentControl::MouseDown(Button, Shift, X, Y);
}

void TKivCustomEdit::MouseMove(plat::TShiftState Shift, int X, int Y) {
    bool cancel = false;
    if (OnEditMouseMove) OnEditMouseMove(this, Shift, X, Y, cancel);
    if (cancel) return;
    if (FShowInput) {
        if (Shift.Contains(plat::ssLeft)) {
            const int p = GetPosByX(X);
            if (p == FSelStart) {
                FSelEnd = -1;
                FEndX = 0;
            } else {
                FSelEnd = p;
            }
            CaretMoved();
        }
        SetCursor(X > GetTextLeftInset() && X < Width() - GetTextRightInset() ? plat::crIBeam : plat::crDefault);
    }
    TKivUIParentControl::MouseMove(Shift, X, Y);
}

void TKivCustomEdit::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    bool cancel = false;
    if (OnEditMouseUp) OnEditMouseUp(this, Button, Shift, X, Y, cancel);
    if (cancel) return;
    if (Button == plat::mbRight && !PopupMenu() && FShowEditMenu) {
        FIsMenuShow = true;
        TPoint p{0, 0};
        plat::GetCursorPos(p);
        PopupEditMenu(p);
    }
    TKivUIParentControl::MouseUp(Button, Shift, X, Y);
}

// ---- painting ----

void TKivCustomEdit::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue) {
    TKivUIParentControl::DrawControlRect(DstBmp, Arect, alphavalue);
    DrawEdit(DstBmp, Arect, alphavalue);
}

void TKivCustomEdit::DrawEdit(TBitmap32* Bmp, TRect Rect, uint8_t Alpha) {
    if (!Bmp) return;
    FTxtTs = TSize{0, 0};
    Bmp->Font() = Font();
    TKivColorManager* cm = ColorManager();
    if (FAcceptColorManager && cm)
        Bmp->Font().SetColor(Enabled() ? cm->Font()->Common()->Normal() : cm->Font()->Common()->Disable());
    if (OnFontSelect) {
        OnFontSelect(this, &Bmp->Font());
        const TFont& f = Bmp->Font();
        if (f.Name() != FMeasureFont.Name() || f.Height() != FMeasureFont.Height() || !(f.Style() == FMeasureFont.Style()) ||
            f.PixelsPerInch() != FMeasureFont.PixelsPerInch()) {
            FMeasureFont.Assign(f);
            FWidthsValid = false;
            Recalculate();
        }
    }
    bool hint = false;
    if (!FTxtHint.empty() && FText16.empty()) {
        hint = !Focused();
        if (!hint && OnShowFocusTxtHint) OnShowFocusTxtHint(this, hint);
    }
    if (hint)
        DrawTxtHint(*Bmp, Rect);
    else if (FPassWordChar != 0)
        DrawPasswordText(*Bmp, Rect);
    else
        DrawNormalText(*Bmp, Rect);
    if (FShowInput && FDrawTimer && Focused()) {
        if (FCaretTag == -1)
            DrawCaret(*Bmp, Rect, Alpha);
        else if (FCaretTag == 0) {
            CalcCaretPos();
            DrawCaret(*Bmp, Rect, Alpha);
        }
    }
}

void TKivCustomEdit::DrawTxtHint(TBitmap32& Bmp, const TRect& Rect) {
    Bmp.Font().SetColor(GetTxtHintColor());
    const TSize ts = plat::TextExtent(Bmp.Font(), FTxtHint);
    TRect area{GetTextLeftInset(), (Height() - ts.cy) / 2, Width() - GetTextRightInset(), 0};
    area.Bottom = area.Top + ts.cy;
    FContentRect = area;
    if (FAlignment == plat::taRightJustify)
        area.Left = std::max(area.Right - ts.cx, GetTextLeftInset());
    else if (FAlignment == plat::taCenter)
        area.Left = std::max(area.Left + (area.Width() - ts.cx) / 2, GetTextLeftInset());
    TRect r = area;
    r = r.Offset(Rect.Left, Rect.Top);
    Bmp.Textout(r, kTextFlags, FTxtHint);
}

void TKivCustomEdit::DrawNormalText(TBitmap32& Bmp, const TRect& Rect) {
    const std::string whole = Text();
    FTxtTs = plat::TextExtent(Bmp.Font(), whole);
    const int th = FText16.empty() ? plat::TextExtent(Bmp.Font(), "H").cy : FTxtTs.cy;
    TRect area{GetTextLeftInset(), (Height() - th) / 2, Width() - GetTextRightInset(), 0};
    area.Bottom = area.Top + th;
    FContentRect = area;
    if (FText16.empty()) {
        FDisStr.clear();
        FLeftOffset = FMaxLen = FMaxOffSet = 0;
        FNeedCalculate = false;
        return;
    }
    const int W = area.Width();
    const int textW = WidthOf(0, Len());
    if (textW > W) {
        if (FMaxLen == 0 || FNeedCalculate) {
            FMaxOffSet = CalcMaxOffset(W);
            FLeftOffset = std::min(FLeftOffset, FMaxOffSet);
            if (IsLowAt(FLeftOffset)) ++FLeftOffset;
            FMaxLen = CalcVisibleEnd(W);
        }
        if (FMaxOffSet < FLeftOffset) FLeftOffset = FMaxOffSet;
        FDisStr =
            FText16.substr(static_cast<size_t>(FLeftOffset), static_cast<size_t>(std::max(0, FMaxLen - FLeftOffset)));
    } else {
        FDisStr = FText16;
        FLeftOffset = FMaxOffSet = 0;
        FMaxLen = Len();
    }
    const int disW = WidthOf(FLeftOffset, FLeftOffset + static_cast<int>(FDisStr.size()));
    TRect run = area;
    run.Left = RunStart(false);
    run.Right = std::min(run.Left + disW, Width() - GetTextRightInset());
    TRect dr = run;
    dr = dr.Offset(Rect.Left, Rect.Top);
    const std::string vis = EditUtf16To8(FDisStr);
    const bool showSel = (Focused() || FIsMenuShow) && FSelEnd != -1 && SelLength() > 0;
    if (showSel) {
        const int lo = std::clamp(std::min(FSelStart, FSelEnd), 0, Len());
        const int hi = std::clamp(std::max(FSelStart, FSelEnd), 0, Len());
        FStartX = run.Left + (lo > FLeftOffset ? WidthOf(FLeftOffset, lo) : 0);
        FEndX = run.Left + (hi > FLeftOffset ? WidthOf(FLeftOffset, hi) : 0);
        TKivColorManager* cm = ColorManager();
        const plat::TColor band = cm ? cm->Select()->Edit() : plat::clHighlight;
        const plat::TColor selFont = cm ? cm->Font()->Edit()->Select() : plat::clWhite;
        TRect b{std::min(FStartX, FEndX), Margin() + GetTextTopInset(), std::max(FStartX, FEndX),
                Height() - Margin() - GetTextBottomInset()};
        b.Right = std::min(b.Right, area.Right);
        b = b.Offset(Rect.Left, Rect.Top);
        Bmp.Textout(dr, kTextFlags, vis);
        if (band != plat::clNone && FEndX != 0) Bmp.FillRectS(b, Opaque(band));
        // The selected part again over the band, in the selected colour.
        control_detail::TClipGuard clip(Bmp, b);
        Bmp.Font().SetColor(selFont);
        Bmp.Textout(dr, kTextFlags, vis);
    } else {
        Bmp.Textout(dr, kTextFlags, vis);
    }
    FNeedCalculate = false;
}

void TKivCustomEdit::DrawPasswordText(TBitmap32& Bmp, const TRect& Rect) {
    const TSize d = GetPassCharSize();
    const int n = Len();
    TRect area{GetTextLeftInset(), (Height() - d.cy) / 2, Width() - GetTextRightInset(), 0};
    area.Bottom = area.Top + d.cy;
    const int total = n > 0 ? n * (d.cx + 2) - 2 : 0;
    if (FAlignment == plat::taRightJustify)
        area.Left = std::max(area.Right - total, GetTextLeftInset());
    else if (FAlignment == plat::taCenter)
        area.Left = std::max(area.Left + (area.Width() - total) / 2, GetTextLeftInset());
    FContentRect = area;
    const int W = area.Width();
    if (total > W) {
        if (FNeedCalculate || FMaxLen == 0) {
            int sum = 0, count = 0;
            for (int i = 0; i < n; ++i) {
                sum += d.cx;
                if (sum >= W) {
                    count = i + 1;
                    break;
                }
            }
            FMaxLen = count;
            FMaxOffSet = n - FMaxLen;
        }
        FLeftOffset = std::min(FLeftOffset, FMaxOffSet);
        FDisStr = FText16.substr(static_cast<size_t>(FLeftOffset), static_cast<size_t>(std::max(0, FMaxLen)));
    } else {
        FDisStr = FText16;
        FLeftOffset = FMaxOffSet = 0;
        FMaxLen = n;
    }
    TKivColorManager* cm = ColorManager();
    const bool sel = FSelEnd != -1 && SelLength() > 0;
    const int lo = std::min(FSelStart, FSelEnd), hi = std::max(FSelStart, FSelEnd);
    if (sel) {
        FStartX = lo - FLeftOffset > 0 ? area.Left + (lo - FLeftOffset) * (d.cx + 2) - 2 : area.Left;
        FEndX = area.Left + (hi - FLeftOffset) * (d.cx + 2) - 2;
        const plat::TColor band = cm ? cm->Select()->Edit() : plat::clHighlight;
        TRect b{std::min(FStartX, FEndX), Margin() + GetTextTopInset(), std::max(FStartX, FEndX),
                Height() - Margin() - GetTextBottomInset()};
        b = b.Offset(Rect.Left, Rect.Top);
        if (band != plat::clNone) Bmp.FillRectS(b, Opaque(band));
    }
    const plat::TColor normal = sel ? Bmp.Font().Color() : (cm ? cm->Font()->Edit()->Pass() : plat::clBlack);
    const plat::TColor selected = cm ? cm->Font()->Edit()->Select() : plat::clWhite;
    for (int i = 0; i < static_cast<int>(FDisStr.size()); ++i) {
        TRect box{area.Left + i * (d.cx + 2), area.Top, area.Left + i * (d.cx + 2) + d.cx, area.Top + d.cy};
        if (box.Right > area.Right) break;
        box = box.Offset(Rect.Left, Rect.Top);
        const int at = FLeftOffset + i;
        const bool isSel = sel && at >= lo && at < hi;
        if (DrawPassChar(&Bmp, box, isSel, GetCurAlpha())) continue;
        const plat::TColor c = isSel ? selected : normal;
        if (c == plat::clNone) continue;
        const int dia = std::min(d.cx, d.cy);
        const double cx = box.Left + d.cx / 2.0, cy = box.Top + d.cy / 2.0, r = dia / 2.0;
        for (int y = box.Top; y < box.Bottom; ++y)
            for (int x = box.Left; x < box.Right; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                if (dx * dx + dy * dy <= r * r) Bmp.FillRectS(TRect{x, y, x + 1, y + 1}, Opaque(c));
            }
    }
    FNeedCalculate = false;
}

void TKivCustomEdit::DrawCaret(TBitmap32& Bmp, const TRect& Rect, uint8_t Alpha) {
    if (FCaret.X < 0 || FCaret.Y < 0) return;
    const int x = Rect.Left + FCaret.X;
    if (x >= Rect.Right) return;
    if (DrawCaretImage(&Bmp, x, Rect, Alpha)) return;
    TKivColorManager* cm = ColorManager();
    const bool sel = FSelEnd != -1;
    const plat::TColor c =
        cm ? (sel ? cm->Line()->InputSelect() : cm->Line()->Input()) : (sel ? plat::TColor(0xFF00FF) : plat::clBlack);
    if (c == plat::clNone) return;
    const TColor32 c32 = plat::Color32(c, Alpha);
    if (FInputHorz)
        Bmp.LineS(x, Rect.Bottom - FCaret.Y, x + 10, Rect.Bottom - FCaret.Y, c32);
    else
        Bmp.LineS(x, Rect.Top + FCaret.Y, x, Rect.Bottom - FCaret.Y, c32);
}

} // namespace kiv
