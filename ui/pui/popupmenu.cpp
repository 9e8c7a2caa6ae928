/*
 * Shows popup menus made of nested levels. A TUiSubMenu is both a row in its parent's list and the
 * holder of a menu window with its own entries; hovering such a row opens that window with the
 * level above as its owner. A click on an entry goes from the list to MenuSelected, which closes
 * the level and climbs through FParentMenu up to TUiPopupMenu, where OnMenuSelected fires. Levels
 * also close when activation leaves them, and they tell their owner with WM_UI_MENUCLOSE. Closing
 * hides the window and releases its native part later, while the object and its entries stay for
 * the next opening.
 */
#include "ui/pui/popupmenu.h"

#include <algorithm>
#include <stdexcept>

#include "platform/rtl/sysutils.h"
#include "platform/window/window.h"

namespace pui {

using namespace plat;

namespace {

// Our chevron, pointing down unless turned.
std::string Chevron(const char* Fill, const char* Transform) {
    // Fill and Transform go into the markup as they are, so neither may contain a double quote. A
    // null or empty Transform leaves the attribute out.
    std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">)"
                    R"(<polygon points="10.03125,15 4,8 6.58482,8 10.03125,12 13.47768,8 16.0625,8" fill=")";
    s += Fill;
    s += '"';
    if (Transform && *Transform) {
        s += R"( transform=")";
        s += Transform;
        s += '"';
    }
    s += "/></svg>";
    return s;
}

constexpr const char* kChevronNormal = "rgb(141,149,161)";
constexpr const char* kChevronOver = "rgb(129,173,243)";
constexpr const char* kChevronDown = "rgb(0,95,184)";

// First names the statuses that get the resting colour; hover and press have pictures of their
// own, since the fill is part of the SVG text.
void AddChevrons(TUiStatusDrawer& D, TUiStatusSet First, const char* Transform) {
    const std::pair<TUiStatusSet, const char*> looks[] = {
        {First, kChevronNormal}, {TUiStatusSet{usOver}, kChevronOver}, {TUiStatusSet{usDown}, kChevronDown}};
    for (const auto& [status, fill] : looks)
        D.NewDrawer<TUiSvgDrawer>(status, TUiDpiSet{udAll})->Svg().LoadFromXml(Chevron(fill, Transform));
}

// Wnd is Menu or one of Menu's owned windows (at any depth).
bool HasAmongOwners(HWND Wnd, HWND Menu) {
    // Climbs from a window to its owner, or to its message host where it has no owner. For C owned
    // by B owned by A, asking about C and A passes C and B and answers true at A. The limit of 64
    // steps ends the walk should the chain form a loop.
    for (int guard = 0; Wnd && guard < 64; ++guard) {
        if (Wnd == Menu) return true;
        HWND up = GetOwner(Wnd);
        if (!up) up = GetMessageWindowHost(Wnd);
        Wnd = up;
    }
    return false;
}

} // namespace

// ---- TUiCustomMenuItem ------------------------------------------------------------

void TUiCustomMenuItem::DoCreate() {
    TUiCustomCtrol::DoCreate();
    FHeight = 30;
    FBackground->SetResindex("menuitemback");
    FShowHint = true;
}

bool TUiCustomMenuItem::DoClick(int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiCustomCtrol::DoClick(X, Y);
    if (!*alive) return r;
    // Comes last because the report leads to MenuSelected, which can close the menu or run a
    // handler that destroys this item.
    if (auto* list = dynamic_cast<TUiListBox*>(FParent)) list->ItemClicked(this);
    return r;
}

void TUiCustomMenuItem::MouseMove(TShiftState Shift, int X, int Y) {
    auto alive = AliveToken();
    TUiCustomCtrol::MouseMove(Shift, X, Y);
    if (!*alive) return;
    // Brings the hover look back when the status fell to normal with the mouse still over the
    // item; with the left button held the status is left alone.
    if (Enabled() && !Shift.Contains(ssLeft) && FMouseStatus == usNormal) {
        SetMouseStatus(usOver);
        if (!*alive) return;
    }
    if (auto* list = dynamic_cast<TUiMenuWnd::TMenuItemList*>(FParent)) list->SetMouseIn(this);
}

// ---- TUiMenuItem ------------------------------------------------------------------

void TUiMenuItem::TMenuItemChckCtrl::Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) {
    // Without AutoCheck nothing is drawn, yet CalcWidth still counts the column while it is
    // visible. A checked item shows the select look whatever the mouse does.
    if (!menuitem || !menuitem->AutoCheck()) return;
    TUiResourceDrawer::Draw(p, CanvasRect, menuitem->Checked() ? usSelect : us, ud);
}

void TUiMenuItem::DoCreate() {
    TUiCustomMenuItem::DoCreate();
    FLayerContent = NewLayer();
    FLayerContent->Margins.Left = 2;
    FLayerContent->Margins.Right = 2;
    FLayerContent->ChildInterval = 2;
    FCheck = FLayerContent->NewDrawer<TMenuItemChckCtrl>(0, 0, 8, 0, ulLeft, {});
    FCheck->menuitem = this;
    FIcon = FLayerContent->NewDrawer<TUiStatusDrawer>(0, 0, 0, 0, ulLeft, {});
    FLabel = FLayerContent->NewDrawer<TUiStringDrawer>(0, 0, 0, 0, ulClient, {});
    FLabel->SetFontIndex("label");
    // The group logic reaches the item through these three functions, which read the live fields,
    // so they stay right after SetGroupIndex or SetChecked.
    FGroupCtrl.GetGroupIndex = [this] { return FGroupIndex; };
    FGroupCtrl.GetSelected = [this] { return FChecked; };
    FGroupCtrl.SetSelected = [this](bool v) { SetChecked(v); };
}

void TUiMenuItem::DoSetCaption(const std::string& Value) {
    FLabel->SetText(Value);
    RePaint();
}

void TUiMenuItem::SetChecked(bool Value) {
    // Stored before the handler runs, so the group sees the new state. Writing the same value
    // again still notifies; a group index of -1 means no group and no notice.
    FChecked = Value;
    auto alive = AliveToken();
    if (FGroupCtrl.OnSelectChanged && FGroupIndex != -1) {
        auto handler = FGroupCtrl.OnSelectChanged;
        handler(this);
        if (!*alive) return;
    }
    RePaint();
}

void TUiMenuItem::SetGroupIndex(int Value) {
    if (Value == FGroupIndex) return;
    FGroupIndex = Value;
    if (FGroupCtrl.OnGroupIndexChanged) FGroupCtrl.OnGroupIndexChanged(this);
}

bool TUiMenuItem::DoClick(int X, int Y) {
    auto alive = AliveToken();
    if (FAutoCheck) {
        // Checking comes before the click is reported, so an OnMenuSelected handler already finds
        // the item checked.
        SetChecked(true); // a click never unchecks; the group unchecks the others
        if (!*alive) return true;
    }
    return TUiCustomMenuItem::DoClick(X, Y);
}

int TUiMenuItem::CalcWidth() {
    TUiRoot* root = Root();
    TUiCanvas* canvas = root ? root->Canvas() : nullptr;
    // A caption of 100 with margins of 2 and 2 starts at 104; a 16-wide icon and the 8-wide check
    // column, each with a gap of 2, bring it to 132.
    int w = FLayerContent->Margins.Left + FLayerContent->Margins.Right + FLabel->CalculateSize(canvas).cx;
    if (FIcon->Visible()) w += FIcon->Width() + FLayerContent->ChildInterval;
    if (FCheck->Visible()) w += FCheck->Width() + FLayerContent->ChildInterval;
    return w;
}

// ---- TUiiMenuLine -----------------------------------------------------------------

void TUiiMenuLine::DoCreate() {
    TUiControl::DoCreate();
    // GetContentSize adds these ten units to the menu's height, while MenuSize ignores separators
    // for its width.
    FHeight = 10;
    FEnabled = false;
}

void TUiiMenuLine::Paint(TUiCanvas& Canvas, const TRect& C) {
    // Used when neither the root's resources nor the default ones define a "line" colour.
    TColor color = static_cast<TColor>(0xE0E0E0);
    TUiRoot* root = Root();
    TUiResources* store = root && root->Resource() ? root->Resource() : UiDefaultResources();
    if (store)
        if (TUiColor* c = store->GetColor("line")) color = c->Color;
    const int y = C.Top + C.Height() / 2;
    Canvas.DrawLine(C.Left, y, C.Right, y, color, 255, 0.5);
}

// ---- TUiMenuWnd::TMenuItemList ----------------------------------------------------

void TUiMenuWnd::TMenuItemList::DoCreate() {
    TUiListBox::DoCreate();
    // Undoes the margins of 1 set by the base. GetContentSize leaves margins out of its height, so
    // with them the rows would need two units more than MenuSize provides.
    FChildMargins = TUiMargins{0, 0, 0, 0};
    FChildInterval = 0;
    FShowVertScroll = false; // the wheel still scrolls
    FAlign = ulClient;
}

void TUiMenuWnd::TMenuItemList::SetMouseIn(TUiControl* Ctrl) {
    TUiControl* old = MouseIn();
    if (Ctrl == old) return;
    auto alive = AliveToken();
    TUiListBox::SetMouseIn(Ctrl);
    // The handler gets the previous row as well as the new one, because ItemHovered decides by the
    // pair; Ctrl is null when the mouse leaves the list.
    if (*alive && OnMenuitemChange) {
        auto handler = OnMenuitemChange;
        handler(old, Ctrl);
    }
}

// ---- TUiMenuWnd -------------------------------------------------------------------

TUiMenuWnd* TUiMenuWnd::Make(TUiSubMenu* Menu) {
    TUiMenuWnd* w = TUiControl::Create<TUiMenuWnd>();
    w->FMenu = Menu;
    w->SetTopMost(true);
    // The raw Menu pointer holds because the menu frees this window in its own DoDestroy.
    w->FItemList->OnItemClick = [Menu](TObject* Sender, TUiControl* Item) { Menu->MenuSelected(Sender, Item); };
    return w;
}

void TUiMenuWnd::DoCreate() {
    TUiWindow::DoCreate();
    FBackground->SetResindex("menuForm");
    FSizeable = false;
    FChildMargins.Bottom = 1;
    auto scrollButton = [this](TUiCtrlAlign Align, const char* Transform, int Step) {
        auto* b = NewChild<TUiButton>();
        b->SetAutoSize(false);
        b->Background()->Clear();
        AddChevrons(*b->Background(), TUiStatusSet{usAll}, Transform);
        b->SetHeight(20);
        b->SetAlign(Align);
        // Both scroll buttons stay hidden until CalculateFormSize finds more entries than fit; a
        // click moves the list by 20.
        b->SetVisible(false);
        b->OnClick = [this, Step](TObject*) { FItemList->SetVertPosition(FItemList->VertPosition() + Step); };
        return b;
    };
    FScrollUp = scrollButton(ulTop, "rotate(179.78 10 9.49992)", -20);
    FScrollDown = scrollButton(ulBottom, nullptr, 20);
    FItemList = NewChild<TMenuItemList>();
    FItemList->OnMenuitemChange = [this](TUiControl* Old, TUiControl* New) { ItemHovered(Old, New); };
}

void TUiMenuWnd::GetWindowStyles(HWND Wnd, int& Style, int& ExStyle) {
    TUiWindow::GetWindowStyles(Wnd, Style, ExStyle);
    // Never the keyboard focus: keys stay with the owner form.
    ExStyle |= static_cast<int>(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
}

TSize TUiMenuWnd::MenuSize() {
    int w = 0;
    for (TUiControl* c : FItemList->Childs())
        if (auto* item = dynamic_cast<TUiCustomMenuItem*>(c); item && item->Visible())
            w = std::max(w, item->CalcWidth());
    // In 96-dpi units; CalculateFormSize applies the monitor's scale.
    return TSize{w + FChildMargins.Left + FChildMargins.Right + 2,
                 FItemList->GetContentSize().cy + FChildMargins.Top + FChildMargins.Bottom};
}

void TUiMenuWnd::ItemHovered(TUiControl* Old, TUiControl* New) {
    auto alive = AliveToken();
    // Applies to the first hover after opening and to a move from a submenu row to another row.
    // When the mouse leaves the list, New is null and nothing is activated, so it can travel into
    // the open submenu without closing it.
    if ((Old && New && dynamic_cast<TUiSubMenu*>(Old)) || !Old) {
        // Activating this level takes the activation from its open submenu, which closes.
        if (HWND wnd = GetWnd()) SetActiveWindow(wnd);
        if (!*alive) return;
    }
    auto* sub = dynamic_cast<TUiSubMenu*>(New);
    if (sub && sub->Enabled())
        if (HWND wnd = GetWnd()) sub->PopupSubmenu(wnd);
}

void TUiMenuWnd::WndProc(TMessage& M) {
    auto alive = AliveToken();
    HWND wnd = GetWnd();
    switch (M.Msg) {
    case WM_CLOSE:
        // Kept from the default handling, which would destroy the window at
        // once: the native window goes on CM_RELEASE, the object stays.
        if (TUiControl* h = HoverControl(); h && h->IsWithin(this)) SetHoverControl(nullptr);
        if (!*alive) return;
        // Forgetting the hovered row makes the next opening start with Old null, which ItemHovered
        // treats as a first hover.
        FItemList->SetMouseIn(nullptr);
        if (!*alive) return;
        Hide();
        // Posted rather than destroyed on the spot, so the native window outlasts the message
        // being handled.
        if (wnd) PostMessage(wnd, CM_RELEASE);
        M.Result = 0;
        return;
    case CM_RELEASE:
        // A window opened again before the release came keeps its native window.
        if (wnd && !IsWindowVisible(wnd)) DestroyWindow(wnd);
        M.Result = 0;
        return;
    default: break;
    }
    // Copied before the base handling, which receives the message by reference and may change it.
    const WPARAM wParam = M.WParam;
    const LPARAM lParam = M.LParam;
    TUiWindow::WndProc(M);
    if (!*alive || !wnd) return;
    const HWND owner = GetOwner(wnd);
    switch (M.Msg) {
    case WM_ACTIVATE: {
        const bool active = LOWORD(wParam) != WA_INACTIVE;
        if (owner) SendMessage(owner, WM_NCACTIVATE, active ? 1 : 0, 0);
        if (!*alive || active) return;
        // On deactivation lParam holds the window that becomes active. An opening submenu has this
        // window among its owners, so the level stays open for it.
        const HWND becoming = reinterpret_cast<HWND>(lParam);
        if (becoming && HasAmongOwners(becoming, wnd)) return; // our own submenu
        PostMessage(wnd, WM_CLOSE);
        if (owner) PostMessage(owner, WM_UI_MENUCLOSE, 6, lParam);
        break;
    }
    case WM_ACTIVATEAPP:
        if (wParam == 0) PostMessage(wnd, WM_CLOSE);
        break;
    // The click is still delivered, but it does not activate the menu window.
    case WM_MOUSEACTIVATE: M.Result = MA_NOACTIVATE; break;
    case WM_NCACTIVATE:
        // The owner's title keeps the look of the active window.
        if (owner) SendMessage(owner, WM_NCACTIVATE, wParam, lParam);
        break;
    case WM_UI_MENUCLOSE:
        // With code 6, lParam is the window taking the activation. When the mouse returns from
        // submenu B to its owner A, A finds itself there and stays while B closes; when an outside
        // window is activated, A closes too. Code 287 closes the level regardless of lParam.
        if ((wParam == 6 && reinterpret_cast<HWND>(lParam) != wnd) || wParam == 287) PostMessage(wnd, WM_CLOSE);
        break;
    default: break;
    }
}

// ---- TUiSubMenu -------------------------------------------------------------------

TUiSubMenu* TUiSubMenu::Make(TUiSubMenu* Parent) {
    TUiSubMenu* m = TUiControl::Create<TUiSubMenu>();
    m->FParentMenu = Parent;
    if (Parent) m->MinWidth = Parent->MinWidth;
    return m;
}

void TUiSubMenu::DoCreate() {
    TUiMenuItem::DoCreate();
    TUiDrawLayer* layer = NewLayer();
    layer->Margins.Right = 5;
    FArrow = layer->NewDrawer<TUiStatusDrawer>(0, 0, 16, 0, ulRight, {});
    AddChevrons(*FArrow, TUiStatusSet{usAll, usNormal}, "rotate(-89.8712 11.5356 9.98207)");
    // The window object exists from the start, so entries can be added before the first opening;
    // the native window comes with ShowPopup.
    FPopWnd = TUiMenuWnd::Make(this);
}

void TUiSubMenu::DoDestroy() {
    TUiMenuWnd* w = FPopWnd;
    FPopWnd = nullptr;
    // The window is not a child of this row, so it has to be freed by hand.
    if (w) w->Free();
    TUiMenuItem::DoDestroy();
}

int TUiSubMenu::Count() const {
    return FPopWnd->ItemList()->Count();
}

int TUiSubMenu::CalcWidth() {
    int w = TUiMenuItem::CalcWidth();
    if (FArrow->Visible()) {
        TUiRoot* root = Root();
        const int measured = FArrow->CalculateSize(root ? root->Canvas() : nullptr).cx;
        // Falls back to the drawer's own width of 16 when the picture yields no size.
        w += measured > 0 ? measured : FArrow->Width();
    }
    return w;
}

TUiMenuItem* TUiSubMenu::AddItem(int Index) {
    TUiMenuItem* item = TUiControl::Create<TUiMenuItem>();
    try {
        AddItem(item, Index);
    } catch (...) {
        // Until it is in the list nobody owns the new item, so a failed insertion must free it
        // here.
        item->Free();
        throw;
    }
    return item;
}

TUiiMenuLine* TUiSubMenu::AddLine(int Index) {
    TUiiMenuLine* line = TUiControl::Create<TUiiMenuLine>();
    try {
        FPopWnd->ItemList()->AddChild(line, Index);
    } catch (...) {
        line->Free();
        throw;
    }
    return line;
}

TUiSubMenu* TUiSubMenu::AddSubmenu(int Index) {
    TUiSubMenu* sub = Make(this);
    // Limits and margins are copied once; later changes to this level do not reach the submenu.
    sub->MinWidth = MinWidth;
    sub->MaxWidth = MaxWidth;
    sub->ItemMargins = ItemMargins;
    try {
        AddItem(sub, Index);
    } catch (...) {
        sub->Free();
        throw;
    }
    return sub;
}

void TUiSubMenu::AddItem(TUiControl* Entry, int Index) {
    if (auto* item = dynamic_cast<TUiMenuItem*>(Entry)) {
        // Margins and check picture are taken as they stand when the entry is added. Entries that
        // are not menu items go into the list unchanged.
        item->FLayerContent->Margins = ItemMargins;
        item->FCheck->SetResindex(CheckRes);
        item->FMenu = this;
        item->AlignLayers(0, 0);
    }
    FPopWnd->ItemList()->AddChild(Entry, Index);
}

void TUiSubMenu::DeleteItem(TUiControl* Item) {
    // Acts on direct entries of this level; null and entries of nested submenus are ignored.
    if (Item && Item->Parent() == FPopWnd->ItemList()) FPopWnd->ItemList()->RemoveChild(Item, true);
}

void TUiSubMenu::Clear() {
    FPopWnd->ItemList()->RemoveAll(true);
}

TUiMenuItem* TUiSubMenu::MenuItem(const std::string& Name) const {
    for (TUiControl* c : FPopWnd->ItemList()->Childs())
        if (auto* item = dynamic_cast<TUiMenuItem*>(c); item && TUiContainer::SameName(c->Name(), Name)) return item;
    return nullptr;
}

TUiControl* TUiSubMenu::Getitem(int Index) const {
    const auto& entries = FPopWnd->ItemList()->Childs();
    if (Index < 0 || Index >= static_cast<int>(entries.size())) throw std::out_of_range("Argument out of range");
    return entries[static_cast<size_t>(Index)];
}

TRect TUiSubMenu::CalculateFormSize(int x, int y, HWND ParentWnd) {
    const TRect A = UiWorkAreaOfWindow(ParentWnd);
    // From here on x, y, left and top are device pixels relative to the work area, while w, h and
    // height are 96-dpi units; pw and ph are the pixel versions used for the comparisons.
    x -= A.Left;
    y -= A.Top;
    const double F = UiMonitorScale(ParentWnd);
    // Has to precede MenuSize, which measures the captions.
    TakeScale(ParentWnd);
    const TSize size = FPopWnd->MenuSize();
    int w = std::max(size.cx, MinWidth);
    if (MaxWidth > 0) w = std::min(w, MaxWidth);
    const int h = size.cy;
    const int pw = UiRound(w * F), ph = UiRound(h * F);
    const int AW = A.Width(), AH = A.Height();
    // In a work area 1920 wide, a menu of 200 at x 1800 has 120 left, so it moves to 1600 and ends
    // at the point.
    const int left = pw > AW - x ? x - pw : x;
    int top = y, height = h;
    // Take a work area 1040 high at scale 1. A menu of 400 at y 900 opens upward from 500. One of
    // 700 at y 600 fits on neither side, so it starts at 0 with height 600. One of 900 at y 300
    // stays there and is cut to 740. The last two scroll.
    if (ph > AH - y) {
        if (y > AH / 2 && y > ph) {
            top = y - ph;
            // At y 1060 in a work area of 1040, a menu of 400 would start at 660 and end below the
            // edge; taking off 20 gives 640 and a bottom at 1040.
            if (y > AH) top -= y - AH; // a point below the work area
        } else if (y > AH / 2) {
            top = 0;
            height = UiRound(y / F);
        } else {
            height = UiRound((AH - y) / F);
        }
    }
    FPopWnd->SetBound(left, top, w, height);
    const bool scrolls = h > height;
    FPopWnd->ScrollUp()->SetVisible(scrolls);
    FPopWnd->ScrollDown()->SetVisible(scrolls);
    // A menu that fits must not keep the offset of an earlier, scrolled opening.
    if (!scrolls) FPopWnd->ItemList()->SetVertPosition(0);
    return plat::Bounds(left, top, w, height);
}

void TUiSubMenu::ShowPopup(HWND ParentWnd) {
    FPopWnd->CreateWnd(ParentWnd, poDesigned);
    FPopWnd->Show(true);
}

void TUiSubMenu::TakeScale(HWND ParentWnd) {
    // A level about to open measures its captions and shadow at the scale it opens at.
    if (!FPopWnd->GetWnd()) FPopWnd->SetDfactor(UiMonitorScale(ParentWnd));
}

void TUiSubMenu::PopupSubmenu(HWND Handle) {
    TakeScale(Handle);
    TPoint pt = ClientToScreen(TPoint{FWidth, 0});
    pt.X += FPopWnd->ShadowWidth();
    CalculateFormSize(pt.X, pt.Y, Handle);
    const TRect A = UiWorkAreaOfWindow(Handle);
    // The anchor point in the same work-area pixels CalculateFormSize used, so comparing it with
    // the window's position shows which way the menu was turned.
    const int dx = pt.X - A.Left, dy = pt.Y - A.Top;
    TUiMenuWnd& w = *FPopWnd;
    int left = w.Left(), height = w.Height();
    // No room on the right: beside the item on its left.
    if (left < dx) {
        TUiRoot* root = Root();
        const double f = root ? root->Dfactor() : 1.0;
        // CalculateFormSize moved the window back by its own width alone, which would cover the
        // item. With no shadow, an anchor of 1850, an item of 150 and a window of 180, the left
        // becomes 1520 and the window ends at 1700, the item's left edge.
        left = dx - static_cast<int>(plat::Round((FWidth + w.Width()) * f));
    }
    if (w.Top() < dy) height += FHeight; // opened upward: down to the item's bottom
    w.SetBound(left, w.Top(), w.Width(), height);
    ShowPopup(Handle);
}

void TUiSubMenu::ClosePopup() {
    FPopWnd->Close();
}

void TUiSubMenu::MenuSelected(TObject* Sender, TUiControl* Item) {
    if (auto* sub = dynamic_cast<TUiSubMenu*>(Item)) {
        // A click on a submenu row toggles it and leaves this level open; it can open only while
        // this level has a window to own it.
        if (sub->FPopWnd->GetWnd())
            sub->ClosePopup();
        else if (HWND wnd = FPopWnd->GetWnd())
            sub->PopupSubmenu(wnd);
        return;
    }
    // For an entry two levels down, its own level closes first, then the parent's call closes the
    // next, up to the level without a parent.
    ClosePopup();
    if (FParentMenu) FParentMenu->MenuSelected(Sender, Item);
}

// ---- TUiPopupMenu -----------------------------------------------------------------

void TUiPopupMenu::Popup(int x, int y, HWND ParentWnd) {
    auto alive = AliveToken();
    // Asked before the size is worked out, so entries the handler adds or removes are counted; it
    // can also call the opening off through canShow.
    if (OnBeforPopup) {
        bool canShow = true;
        auto handler = OnBeforPopup;
        handler(this, canShow);
        if (!*alive || !canShow) return;
    }
    CalculateFormSize(x, y, ParentWnd);
    ShowPopup(ParentWnd);
}

void TUiPopupMenu::MenuSelected(TObject* Sender, TUiControl* Item) {
    auto alive = AliveToken();
    TUiSubMenu::MenuSelected(Sender, Item);
    // Runs after the levels were told to close. A click on a submenu row of the top level arrives
    // here too, while clicks on deeper submenu rows end at their own level.
    if (*alive && OnMenuSelected) {
        auto handler = OnMenuSelected;
        handler(Item);
    }
}

} // namespace pui
