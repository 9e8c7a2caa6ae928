// The popup menu's windows: opening, placing and closing the three levels,
// mouse, wheel, keyboard shortcuts, the submenu pause and scroll repeat.
#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/no_active_form.h"
#include "ui/KivUI/popup_menu.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"

namespace kiv {

using namespace plat;

namespace {

// The right and bottom edges are excluded, so two rectangles that share an edge never both claim
// the same point: with Left 0 and Right 10, X 9 is inside and X 10 is not.
bool PtIn(const TRect& R, int X, int Y) {
    return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

} // namespace

// ---- TKivMenuForm ----

TKivMenuForm::TKivMenuForm(TComponent* AOwner, TKivPopupMenu* AMenu, int ALevel, HWND AChainOwner)
    : TForm(AOwner), FMenu(AMenu), FLevel(ALevel), FChainOwner(AChainOwner) {
    // No border and poDesigned keep the window exactly at the bounds the menu computes.
    // PresentLevel supplies the picture, which is also why WndProc answers WM_ERASEBKGND without
    // erasing.
    SetBorderStyle(bsNone);
    SetPosition(poDesigned);
    SetFormStyle(fsStayOnTop);
    SetOwnerPresents(true);
}

// A form can also be destroyed while the menu still points to it, for instance by its component
// owner. Its slot in FLevels is then cleared. After CloseLevel, FMenu is null and nothing is
// touched here.
TKivMenuForm::~TKivMenuForm() {
    if (FMenu)
        for (int i = 0; i < 3; ++i)
            if (FMenu->FLevels[static_cast<size_t>(i)].Form == this)
                FMenu->FLevels[static_cast<size_t>(i)].Form = nullptr;
}

void TKivMenuForm::CreateParams(TCreateParams& Params) {
    TForm::CreateParams(Params);
    // Set explicitly: the layer's other popup rules are only a fall-back.
    Params.ExStyle |= WS_EX_NOACTIVATE | WS_EX_TOPMOST;
    // The owning window is the form that owns this one or, for a control, the topmost window
    // reached by following Parent. With any other owner it stays null.
    HWND parent = nullptr;
    if (auto* form = dynamic_cast<TForm*>(Owner())) {
        parent = form->Handle();
    } else if (auto* ctrl = dynamic_cast<TWinControl*>(Owner())) {
        TWinControl* top = ctrl;
        while (top->Parent())
            top = top->Parent();
        parent = top->Handle();
    }
    // Kept apart from Params.Owner, which may be the first level's window: WndProc forwards
    // WM_NCACTIVATE to this handle and Popup brings it to the foreground.
    FParentHandle = parent;
    // The deeper levels hang below the first one in the popup chain.
    Params.Owner = FChainOwner ? FChainOwner : parent;
}

void TKivMenuForm::WndProc(TMessage& M) {
    switch (M.Msg) {
    case WM_MOUSEACTIVATE: M.Result = MA_NOACTIVATE; return;
    case WM_ERASEBKGND: M.Result = 1; return;
    case WM_ACTIVATE:
        FReadyShow = true;
        // Keeps the owner's caption active while the menu has the mouse.
        if (FParentHandle && IsWindow(FParentHandle)) SendMessage(FParentHandle, WM_NCACTIVATE, M.WParam, 0);
        break;
    case WM_KILLFOCUS: FReadyShow = false; break;
    default: break;
    }
    // Copied before the inherited handler runs, because that handler gets M by reference and may
    // change it.
    UINT msg = M.Msg;
    WPARAM wparam = M.WParam;
    TForm::WndProc(M);
    // The inherited handler can run events that destroy the form or detach it from the menu, so
    // both are checked before FMenu is used.
    if (!IsControlAlive(this) || !FMenu) return;
    if (msg == WM_ACTIVATEAPP || msg == WM_KIV_CLOSE_PRESS || msg == WM_KIV_CLOSE_OTHER ||
        msg == WM_KIV_CLOSE_CTRLDOWN || msg == WM_KIV_CLOSE_MOVED) {
        TMessage m{msg, wparam, 0, 0};
        FMenu->FormMessage(this, m);
    }
}

// ---- TKivPopupMenu: the component ----

void TKivPopupMenu::FormMessage(TKivMenuForm*, TMessage& M) {
    switch (M.Msg) {
    case WM_ACTIVATEAPP:
        if (M.WParam == 0) CloseMenu(true);
        break;
    case WM_KIV_CLOSE_PRESS:
    case WM_KIV_CLOSE_OTHER:
    case WM_KIV_CLOSE_MOVED: CloseMenu(true); break;
    case WM_KIV_CLOSE_CTRLDOWN:
        // When FAcceptMouseDown is false, one such message is let through without closing and the
        // flag is set, so the next one closes the menu. CloseMenu sets the flag again for the
        // following popup.
        if (FAcceptMouseDown)
            CloseMenu(true);
        else
            FAcceptMouseDown = true;
        break;
    default: break;
    }
}

HWND TKivPopupMenu::MenuHandle() const {
    return FLevels[0].Form ? FLevels[0].Form->Handle() : nullptr;
}

TKivSkinManager* TKivPopupMenu::GetSkinManager() {
    if (FDDForm) return FDDForm->SkinManager();
    return TKivSkinManager::Default();
}

TKivColorManager* TKivPopupMenu::ColorManager() {
    if (FDDForm) return FDDForm->ColorManager();
    return TKivColorManager::Default();
}

// Yields the scale relative to 96 dpi, e.g. 144 / 96 = 1.5, taken from FDDForm if there is one and
// otherwise from the primary monitor. It also hands the factor to the SVG resources, so calling it
// has a side effect.
double TKivPopupMenu::GetDFactor() {
    double f = 1.0;
    if (FDDForm) {
        f = FDDForm->Dfactor();
    } else if (Screen) {
        if (TMonitor* m = Screen->PrimaryMonitor()) f = m->PixelsPerInch() / 96.0;
    }
    if (f <= 0) f = 1.0;
    KivSvgRes().SetDfactor(f);
    return f;
}

// Level 0 shows the menu's own list; levels 1 and 2 show the children of the item they were opened
// from. The result is null while that item is unset, and callers must test for it.
TKivMenuItems* TKivPopupMenu::LevelItems(int L) const {
    if (L == 0) return FMenuItems;
    TKivMenuItem* p = LevelParent(L);
    return p ? &p->MenuChilds() : nullptr;
}

TKivMenuItem* TKivPopupMenu::LevelParent(int L) const {
    return L == 1 ? FMainItemRoot : L == 2 ? FSubItemRoot : nullptr;
}

bool TKivPopupMenu::ItemInLevel(const TKivMenuItem* Item, int L) const {
    TKivMenuItems* items = LevelItems(L);
    return Item && items && items->IndexOf(Item) >= 0;
}

TRect TKivPopupMenu::WorkAreaAt(TPoint P) const {
    if (Screen)
        if (TMonitor* m = Screen->MonitorFromPoint(P)) return m->WorkareaRect();
    return {0, 0, 1920, 1080};
}

// Submenus use the monitor their parent window is on now. FWorkArea, set by Popup from the popup
// point, is the fall-back.
TRect TKivPopupMenu::WorkAreaOf(TKivMenuForm* Form) const {
    if (Screen && Form)
        if (TMonitor* m = Screen->MonitorFromWindow(Form->Handle())) return m->WorkareaRect();
    return FWorkArea;
}

// The component owner is the form owning FDDForm if there is one, then the menu's owner, then
// Application. Both deeper levels get the first level's window as chain owner, so level 0 must be
// open before they are made.
TKivMenuForm* TKivPopupMenu::MakeForm(int L) {
    TComponent* owner = Owner();
    if (FDDForm)
        if (auto* f = dynamic_cast<TForm*>(FDDForm->Owner())) owner = f;
    if (!owner) owner = Application;
    HWND chain = L > 0 && FLevels[0].Form ? FLevels[0].Form->Handle() : nullptr;
    auto* form = new TKivMenuForm(owner, this, L, chain);
    // These handlers capture the menu and the level number, not the form. CloseLevel has to clear
    // them, since the form can outlive its place in FLevels.
    form->OnMouseMove = [this, L](TObject*, TShiftState Shift, int X, int Y) { LevelMouseMove(L, Shift, X, Y); };
    form->OnMouseDown = [this, L](TObject*, TMouseButton B, TShiftState Shift, int X, int Y) {
        LevelMouseDown(L, B, Shift, X, Y);
    };
    form->OnMouseUp = [this, L](TObject*, TMouseButton B, TShiftState Shift, int X, int Y) {
        LevelMouseUp(L, B, Shift, X, Y);
    };
    form->OnMouseWheel = [this](TObject*, TShiftState, int Delta, TPoint, bool& Handled) {
        LevelWheel(Delta);
        Handled = true;
    };
    if (L == 0) {
        form->OnMouseEnter = [this](TObject*) { FOnMouseEnter = true; };
        form->OnDeactivate = [this](TObject*) {
            // Right mode keeps the menu open when a right-click handler takes the activation, for
            // example by showing another window.
            if (!FRightMode) CloseMenu(true);
        };
    }
    return form;
}

void TKivPopupMenu::PresentLevel(int L) {
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    if (!lv.Form || !lv.Draw || lv.Draw->Empty()) return;
    uint8_t alpha = L == 1 ? 255 : LayerAlpha();
    Present(lv.Form->Handle(), *lv.Draw, {}, alpha, lv.Pos, {lv.Width, lv.Height});
}

// Drawing comes first because PresentLevel only shows what is already in lv.Draw. A closed level
// is skipped, so callers need not check.
void TKivPopupMenu::Redraw(int L) {
    if (!FLevels[static_cast<size_t>(L)].Form) return;
    DrawLevel(L);
    PresentLevel(L);
}

void TKivPopupMenu::Popup(int X, int Y, bool GetFocus) {
    // A menu that is still open is closed first, with IsNormal false, so that OnMenuClose can tell
    // this from an ordinary close.
    if (FMenuShowing) CloseMenu(false);
    bool canshow = true;
    if (OnBeforPopup) OnBeforPopup(this, canshow);
    if (!canshow) return;
    if (OnPopup) OnPopup(this);
    // Counted after OnPopup, so a handler may fill the menu just before it is shown.
    if (Count() == 0) return;
    ReBuildShortCutList();
    FOnMouseEnter = false;
    for (TLevel& l : FLevels)
        l.Itemindex = 0;
    FWorkArea = WorkAreaAt({X, Y});
    // Sizing must come before drawing and placing: the width, height and CanScroll read below
    // belong to this popup.
    SizeLevel(0, nullptr);
    TLevel& lv = FLevels[0];
    if (lv.Width <= 0 || lv.Height <= 0) return;
    DrawLevel(0);

    TRect wa = FWorkArea;
    TRect box = OutAlphaBox();
    int top, left;
    if (lv.CanScroll) {
        top = wa.Top;
    } else if (Y + lv.Height > wa.Bottom) {
        // No room below, so the menu goes above the bound control. With the control's top at 700,
        // a height of 300 and box values of 10, top is 700 + 10 + 10 - 300 = 420, then 410 after
        // the shift below. The window ends at 710, its bottom margin overlapping the control.
        if (FBindCtrl) {
            TPoint p = FBindCtrl->ClientToScreen({0, 0});
            top = p.Y + box.Top + box.Bottom - lv.Height;
        } else {
            top = wa.Bottom + 2 * box.Bottom - lv.Height;
        }
    } else {
        top = Y;
    }
    // Pushed left to stay in the work area: X 1800 with width 300 and a right edge of 1920 gives
    // 1620.
    left = X + lv.Width > wa.Right ? wa.Right - lv.Width : X;
    // The window is larger than the visible menu by the margins in box. This shift puts the
    // visible corner, not the window's corner, at the chosen point.
    top -= box.Top;
    left -= box.Left;
    if (OnMenuShowPosition) OnMenuShowPosition(this, lv.Width, lv.Height, left, top);

    lv.Form = MakeForm(0);
    lv.Form->SetBounds(left, top, lv.Width, lv.Height);
    lv.Pos = {left, top};
    HWND h = lv.Form->Handle();
    SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_LAYERED);
    lv.BtnUpOver = lv.BtnUpDown = lv.BtnDownOver = lv.BtnDownDown = false;
    // Set before the first present and the callbacks, because CloseMenu returns at once while it
    // is false and a callback could then not close the menu.
    FMenuShowing = true;
    PresentLevel(0);
    if (FDDForm) {
        FDDForm->MenuShow(h);
    } else if (OnPopupShow) {
        OnPopupShow(this, reinterpret_cast<uintptr_t>(h));
    }
    // MenuShow or OnPopupShow may have closed the menu, which empties the slot. The same is
    // checked again after Show.
    if (!FLevels[0].Form) return;
    // Shown without taking the keys; as a popup it joins the chain whose
    // deactivation (a press elsewhere, the application or owner going) closes it.
    lv.Form->Show();
    if (GetFocus && FLevels[0].Form && lv.Form->ParentHandle()) SetForegroundWindow(lv.Form->ParentHandle());
}

// Opens level 1 for an item of the first level. The form slot is simply overwritten, so an earlier
// submenu must be closed beforehand; LevelMouseMove does that before it starts the pause.
void TKivPopupMenu::ShowSubMenu(TKivMenuItem* Item) {
    if (!FLevels[0].Form || !Item) return;
    if (OnSubMenuShow) OnSubMenuShow(Item);
    if (!FLevels[0].Form) return;
    TLevel& lv = FLevels[1];
    lv.Itemindex = 0;
    // Must be set before sizing and drawing, since LevelItems(1) finds the child list through it.
    // It is taken back if there is nothing to show.
    FMainItemRoot = Item;
    SizeLevel(1, Item);
    if (lv.Width <= 0 || lv.Height <= 0) {
        FMainItemRoot = nullptr;
        return;
    }
    DrawLevel(1);
    const TLevel& main = FLevels[0];
    TRect wa = WorkAreaOf(main.Form);
    TRect box = OutAlphaBox();
    int top;
    if (lv.CanScroll) {
        top = wa.Top - box.Top;
    } else {
        top = main.Pos.Y + Item->ItemRect().Top;
        // If the submenu would pass the bottom of the work area, it is placed to end at the item's
        // top instead, but never above the work area's top.
        if (top + lv.Height > wa.Bottom) top = std::max(main.Pos.Y + Item->ItemRect().Top - lv.Height, wa.Top);
    }
    // The windows overlap by three quarters of both side margins, so the visible menus sit close
    // together. With main at 100, width 200 and margins of 8, left is 300 - 16 * 3 / 4 = 288. If
    // that runs past the right edge, the submenu goes to the left side.
    int left = main.Pos.X + main.Width - (box.Right + box.Left) * 3 / 4;
    if (left + lv.Width > wa.Right) left = main.Pos.X - lv.Width;
    lv.Form = MakeForm(1);
    lv.Form->SetBounds(left, top, lv.Width, lv.Height);
    lv.Pos = {left, top};
    lv.BtnUpOver = lv.BtnUpDown = lv.BtnDownOver = lv.BtnDownDown = false;
    lv.Form->Show();
    PresentLevel(1);
    // The parent level is drawn again because its open item, FMainItemRoot, has changed.
    Redraw(0);
}

void TKivPopupMenu::ShowLastMenu(TKivMenuItem* Item) {
    if (!FLevels[1].Form || !Item) return;
    if (OnLastMenuShow) OnLastMenuShow(this);
    if (!FLevels[1].Form) return;
    TLevel& lv = FLevels[2];
    lv.Itemindex = 0;
    // LevelItems(2) reads FSubItemRoot, so it has to be set before SizeLevel. CloseLevel resets
    // only FSubRootItem; FSubItemRoot is cleared by its callers.
    FSubRootItem = FSubItemRoot = Item;
    SizeLevel(2, Item);
    if (lv.Width <= 0 || lv.Height <= 0) {
        FSubRootItem = FSubItemRoot = nullptr;
        return;
    }
    DrawLevel(2);
    const TLevel& sub = FLevels[1];
    TRect wa = WorkAreaOf(sub.Form);
    TRect box = OutAlphaBox();
    int top;
    if (lv.CanScroll) {
        top = wa.Top - box.Top;
    } else {
        top = sub.Pos.Y + Item->ItemRect().Top;
        // Unlike level 1, this level is lined up with the bottom of its parent window when it does
        // not fit: a parent at 400 with height 200 and a menu 250 high gives 350.
        if (top + lv.Height > wa.Bottom) top = std::max(sub.Pos.Y + sub.Height - lv.Height, wa.Top);
    }
    int left = sub.Pos.X + sub.Width - (box.Right + box.Left) * 3 / 4;
    if (left + lv.Width > wa.Right) left = sub.Pos.X - lv.Width;
    lv.Form = MakeForm(2);
    lv.Form->SetBounds(left, top, lv.Width, lv.Height);
    lv.Pos = {left, top};
    lv.BtnUpOver = lv.BtnUpDown = lv.BtnDownOver = lv.BtnDownDown = false;
    lv.Form->Show();
    PresentLevel(2);
    Redraw(1);
}

void TKivPopupMenu::CloseLevel(int L) {
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    TKivMenuForm* form = lv.Form;
    // The slot is emptied before the window is hidden, so code that runs during the hiding already
    // sees the level as closed.
    lv.Form = nullptr;
    if (L == 2) FSubRootItem = nullptr;
    if (!form) return;
    // The form may be running the very handler that closes it: it goes once
    // the message has returned.
    form->FMenu = nullptr;
    form->OnMouseMove = nullptr;
    form->OnMouseDown = nullptr;
    form->OnMouseUp = nullptr;
    form->OnMouseWheel = nullptr;
    form->OnMouseEnter = nullptr;
    form->OnDeactivate = nullptr;
    if (form->HandleAllocated()) ShowWindow(form->Handle(), SW_HIDE);
    form->Release();
}

void TKivPopupMenu::CloseMenu(bool IsNormal) {
    if (!FMenuShowing) return;
    // Read now because CloseLevel(0) empties the slot, while FDDForm and OnPopupHide still need
    // the handle.
    HWND h = MenuHandle();
    if (FDDForm && h) FDDForm->MenuClose(h);
    HideItemHint(0);
    FOnMouseEnter = false;
    FMenuItemOver = FMenuItemDown = nullptr;
    FMainItemRoot = FSubItemRoot = nullptr;
    FReadyItemRoot = nullptr;
    FRightMode = false;
    // Cleared before the windows go, so a nested CloseMenu returns at once and the closing events
    // fire only once.
    FMenuShowing = false;
    FAcceptMouseDown = true;
    if (FPauseTimer) FPauseTimer->SetEnabled(false);
    if (FUpDownClickTimer) FUpDownClickTimer->SetEnabled(false);
    // The first level goes last because it is the chain owner of the other two.
    CloseLevel(1);
    CloseLevel(2);
    CloseLevel(0);
    if (!FDDForm && OnPopupHide) OnPopupHide(this, reinterpret_cast<uintptr_t>(h));
    // Raised last, when all state is reset, so a handler may open the menu again.
    if (OnMenuClose) OnMenuClose(this, IsNormal);
}

// ---- Hints ----

void TKivPopupMenu::ShowItemHint(int L, TKivMenuItem* Item) {
    TKivMenuForm* form = FLevels[static_cast<size_t>(L)].Form;
    // An equal hint text means the hint is already set on this form, so it is not activated again
    // on further moves.
    if (!form || !Item->ShowHint() || Item->Hint().empty() || form->Hint() == Item->Hint()) return;
    form->SetHint(Item->Hint());
    form->SetShowHint(true);
    TPoint p;
    if (Application && GetCursorPos(p)) Application->ActivateHint(p);
}

void TKivPopupMenu::HideItemHint(int L) {
    TKivMenuForm* form = FLevels[static_cast<size_t>(L)].Form;
    if (!form || form->Hint().empty()) return;
    form->SetHint("");
    form->SetShowHint(false);
    if (Application) Application->CancelHint();
}

// ---- Mouse ----

void TKivPopupMenu::LevelMouseMove(int L, TShiftState Shift, int X, int Y) {
    // In right mode the first level keeps its highlight and its open submenus, whatever the mouse
    // does over it.
    if (L == 0 && FRightMode) return;
    TKivMenuItems* items = LevelItems(L);
    if (!items || items->Count() == 0) return;
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    if (lv.CanScroll) {
        bool up = PtIn(lv.BtnUpRect, X, Y), down = PtIn(lv.BtnDownRect, X, Y);
        bool upBecame = up && !lv.BtnUpOver;
        if (up != lv.BtnUpOver || down != lv.BtnDownOver) {
            lv.BtnUpOver = up;
            lv.BtnDownOver = down;
            Redraw(L);
        }
        // On the move that reaches the up button, only the button is handled; items are tested
        // from the next move on.
        if (upBecame) return;
    }
    bool changed = false;
    // Starts at the first item scrolled into view, as items above it are not on screen.
    // Separators, hidden and disabled items can never become the hovered one.
    for (int i = lv.Itemindex; i < items->Count(); ++i) {
        TKivMenuItem* item = items->Items(i);
        if (item->IsLine() || !item->Visible() || !item->Enabled()) continue;
        if (PtIn(item->ItemRect(), X, Y)) {
            if (FMenuItemOver != item) {
                HideItemHint(L);
                FMenuItemOver = item;
                ShowItemHint(L, item);
                // Moving to another item drops the press, so releasing there chooses nothing.
                if (FMenuItemDown != item) FMenuItemDown = nullptr;
                // A different first-level item closes both deeper levels, the last one first.
                // Staying on or returning to the item whose submenu is open leaves them alone.
                if (L == 0 && item != FMainItemRoot) {
                    FMainItemRoot = nullptr;
                    CloseLevel(2);
                    CloseLevel(1);
                    FSubItemRoot = nullptr;
                    if (item->Count() > 0) {
                        FReadyItemRoot = item;
                        // Off and on restarts the pause, so the submenu opens only after the mouse
                        // has rested on this item.
                        FPauseTimer->SetEnabled(false);
                        FPauseTimer->SetEnabled(true);
                    }
                } else if (L == 1 && item != FSubItemRoot) {
                    FSubItemRoot = nullptr;
                    CloseLevel(2);
                    if (item->Count() > 0) {
                        FReadyItemRoot = item;
                        if (!FPauseTimer->Enabled()) FPauseTimer->SetEnabled(true);
                    }
                }
                changed = true;
            }
            bool handled = false;
            if (OnMenuItemMouseMove) OnMenuItemMouseMove(this, item, Shift, X, Y, handled);
            break;
        }
        // Reached when the mouse is not on this item: if it was the hovered one, its highlight and
        // hint go.
        if (item == FMenuItemOver) {
            FMenuItemOver = nullptr;
            HideItemHint(L);
            changed = true;
        }
    }
    if (changed) Redraw(L);
}

void TKivPopupMenu::LevelMouseDown(int L, TMouseButton Button, TShiftState Shift, int X, int Y) {
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    // Relies on the hover flags set by LevelMouseMove rather than testing the point again.
    if (Button == mbLeft && lv.CanScroll && (lv.BtnUpOver || lv.BtnDownOver)) {
        lv.BtnUpDown = lv.BtnUpOver;
        lv.BtnDownDown = lv.BtnDownOver;
        Redraw(L);
        StartRepeat();
        return;
    }
    // Only an item of this window: one hovered in another level stays there.
    if (!ItemInLevel(FMenuItemOver, L)) return;
    FMenuItemDown = FMenuItemOver;
    bool handled = false;
    if (OnMenuItemMouseDown) OnMenuItemMouseDown(this, FMenuItemDown, Shift, X, Y, handled);
    Redraw(L);
}

void TKivPopupMenu::LevelMouseUp(int L, TMouseButton Button, TShiftState Shift, int X, int Y) {
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    if (Button == mbLeft && (lv.BtnUpDown || lv.BtnDownDown)) {
        lv.BtnUpDown = lv.BtnDownDown = false;
        // The repeat stops with the press.
        if (FUpDownClickTimer) FUpDownClickTimer->SetEnabled(false);
        Redraw(L);
        return;
    }
    TKivMenuItem* item = FMenuItemDown;
    if (!item || !ItemInLevel(item, L)) return;
    bool handled = false;
    if (OnMenuItemMouseUP) OnMenuItemMouseUP(this, item, Shift, X, Y, handled);
    if (handled) {
        FMenuItemDown = nullptr;
        Redraw(L);
        return;
    }
    // The handler may have closed the menu or changed the press; CloseMenu sets FMenuItemDown to
    // null, and the item must then not be used further.
    if (FMenuItemDown != item) return;
    if (Button == mbLeft) {
        // A click counts only if the press and the release are on the same item.
        if (item == FMenuItemOver) ChooseItem(item);
    } else if (Button == mbRight) {
        const TKivMenuItemRightClick& handler = L == 0   ? OnMenuItemRightClick
                                                : L == 1 ? OnSubMenuItemRightClick
                                                         : OnLastMenuItemRightClick;
        // Set before the handler runs, so that a loss of activation caused by the handler does not
        // close the menu. CloseMenu ends the mode.
        if (L == 2 || handler) FRightMode = true;
        // Read before the handler, which may change or remove the item.
        bool hasChildren = item->Count() > 0;
        if (handler) handler(this, item);
        if (hasChildren && FMenuItemDown == item) FMenuItemDown = nullptr;
    }
}

void TKivPopupMenu::ChooseItem(TKivMenuItem* Item) {
    // An item with children is only a way into its submenu; clicking it neither checks it nor
    // fires OnClick.
    if (Item->Count() > 0) {
        FMenuItemDown = nullptr;
        return;
    }
    if (Item->AutoCheck()) Item->SetChecked(!Item->Checked());
    // The handler is copied first, then the menu closes, and only then does it run, so whatever it
    // opens is not disturbed by the closing.
    plat::TNotifyEvent click = Item->OnClick;
    if (Item->AutoClose()) {
        CloseMenu(true);
    } else {
        FMenuItemDown = nullptr;
        RefrushMenuItem(Item);
    }
    if (click) click(Item);
}

// ---- Timers and scrolling ----

void TKivPopupMenu::PauseTimerTick() {
    // The timer serves as a one-shot. The submenu opens only if the mouse is still on the item
    // that started the pause and the menu is still showing.
    FPauseTimer->SetEnabled(false);
    TKivMenuItem* ready = FReadyItemRoot;
    FReadyItemRoot = nullptr;
    if (!ready || ready != FMenuItemOver || !FMenuShowing) return;
    if (ready->Level() == 0 && !ready->Parent())
        ShowSubMenu(ready);
    else if (ready->Level() == 1)
        ShowLastMenu(ready);
}

void TKivPopupMenu::StartRepeat() {
    if (!FUpDownClickTimer) {
        FUpDownClickTimer = std::make_unique<TTimer>();
        FUpDownClickTimer->SetEnabled(false);
        FUpDownClickTimer->SetOnTimer([this](TObject*) { RepeatTick(); });
    }
    FUpDownClickTimer->SetEnabled(false);
    int delay = 1;
    SystemParametersInfo(SPI_GETKEYBOARDDELAY, 0, &delay);
    // One step at once, then the keyboard's delay and rate.
    for (int L = 0; L < 3; ++L) {
        TLevel& lv = FLevels[static_cast<size_t>(L)];
        if (lv.Form && (lv.BtnUpDown || lv.BtnDownDown)) {
            if (ScrollStep(L, lv.BtnDownDown)) Redraw(L);
            break;
        }
    }
    // The keyboard delay setting runs from 0 to 3, which gives 200 to 800 ms before the repeat
    // begins. If the query fails, the preset 1 gives 400 ms.
    FUpDownClickTimer->SetInterval(static_cast<UINT>(delay * 200 + 200));
    FUpDownClickTimer->SetEnabled(true);
}

void TKivPopupMenu::RepeatTick() {
    int speed = 31;
    SystemParametersInfo(SPI_GETKEYBOARDSPEED, 0, &speed);
    // From the first tick on, the repeat rate replaces the initial delay. Speed 31 gives 1000 /
    // (32 * 2.3), about 14 ms, and speed 0 about 435 ms.
    FUpDownClickTimer->SetInterval(static_cast<UINT>(Round(1000.0 / ((speed + 1) * 2.3))));
    for (int L = 0; L < 3; ++L) {
        TLevel& lv = FLevels[static_cast<size_t>(L)];
        if (lv.Form && (lv.BtnUpDown || lv.BtnDownDown)) {
            if (ScrollStep(L, lv.BtnDownDown)) Redraw(L);
            return;
        }
    }
    // No open level has a scroll button held, so the repeat ends by itself.
    FUpDownClickTimer->SetEnabled(false);
}

bool TKivPopupMenu::ScrollStep(int L, bool Down) {
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    TKivMenuItems* items = LevelItems(L);
    if (!items) return false;
    if (Down) {
        // The last allowed start is Count - DisPlayItemCount. With 20 items and 8 shown, 11 still
        // moves to 12, which shows items 12 to 19, and 12 is refused. False tells callers that no
        // redraw is needed.
        if (lv.Itemindex > items->Count() - lv.DisPlayItemCount - 1) return false;
        ++lv.Itemindex;
    } else {
        if (lv.Itemindex <= 0) return false;
        --lv.Itemindex;
    }
    return true;
}

// The wheel belongs to the deepest open level, wherever the mouse is. If that level cannot scroll,
// the ones behind it stay still too. A negative delta scrolls down.
void TKivPopupMenu::LevelWheel(int Delta) {
    for (int L = 2; L >= 0; --L) {
        TLevel& lv = FLevels[static_cast<size_t>(L)];
        if (!lv.Form) continue;
        if (lv.CanScroll && Delta != 0 && ScrollStep(L, Delta < 0)) Redraw(L);
        return;
    }
}

bool TKivPopupMenu::DoWithMouseWhell(TMessage& Msg) {
    LevelWheel(GET_WHEEL_DELTA_WPARAM(Msg.WParam));
    bool any = false;
    for (const TLevel& lv : FLevels)
        any = any || (lv.Form && lv.CanScroll);
    // True when any open level is scrollable, even if this turn of the wheel moved nothing.
    return any;
}

bool TKivPopupMenu::DoWithShortCut(TMessage& msg) {
    if (FShortCutList.empty()) return false;
    TShiftState shift = KeyboardStateToShiftState();
    // The key data's context bit says Alt.
    if (msg.LParam & (1 << 29))
        shift.Include(ssAlt);
    else
        shift.Exclude(ssAlt);
    // Masking to these three drops mouse-button states, which would spoil the exact comparison
    // below. Ctrl+Shift+S therefore does not trigger an item set to Ctrl+S.
    TShiftState wanted{ssShift, ssCtrl, ssAlt};
    shift = shift * wanted;
    auto key = static_cast<TKeyCode>(msg.WParam);
    std::vector<TKivMenuItem*> list = FShortCutList;
    for (TKivMenuItem* item : list) {
        if (std::find(FShortCutList.begin(), FShortCutList.end(), item) == FShortCutList.end()) continue;
        if (!item->Visible() || !item->Enabled()) continue;
        TKeyCode k;
        TShiftState s;
        ShortCutToKey(item->ShortCut(), k, s);
        if (k == key && s == shift) {
            // As in ChooseItem, the handler is taken before closing and run after it. CloseMenu
            // does nothing if no menu is showing, so shortcuts also work while it is closed.
            plat::TNotifyEvent click = item->OnClick;
            CloseMenu(true);
            if (click) click(item);
            return true;
        }
    }
    return false;
}

} // namespace kiv
