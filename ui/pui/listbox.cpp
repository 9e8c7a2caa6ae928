/*
 * Keeps a vertical list with at most one selected row, where the rows are controls that handle
 * their own mouse input. A click runs the row's DoClick, whose SetSelected sets the row's flag and
 * calls the list; the list drops the old selection, records the new row and fires OnSelected, and
 * then the click goes out through OnItemClick. The selection is held twice, in the list's
 * FSelection and in the row's FSelected, so a change to one has to be matched in the other.
 * Handlers may destroy the caller, which is why an alive token is tested after calls that can run
 * them.
 */
#include "ui/pui/listbox.h"

#include <algorithm>

namespace pui {

// ---- TUiListBox -----------------------------------------------------------------

void TUiListBox::DoCreate() {
    TUiScrollBox::DoCreate();
    FBackround = NewLayer()->NewDrawer<TUiBackground>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
    FBackround->SetResindex("listBack");
    FShowHorzScroll = false;
    FChildMargins = TUiMargins{1, 1, 1, 1};
    FSelection.clear();
}

void TUiListBox::DoDestroy() {
    FSelection.clear();
    FMouseIn = nullptr;
    TUiScrollBox::DoDestroy();
}

void TUiListBox::SetSelected(TUiControl* Value) {
    // The row's own writer comes back here; it is already being handled.
    if (Value && Value == FSelecting) return;
    auto alive = AliveToken();
    BeginUpdate();
    // The flags are cleared directly, because the rows' own SetSelected(false) would call
    // RemoveFromSelection, erasing from the vector being walked and firing OnSelected an extra
    // time.
    for (TUiControl* c : FSelection)
        if (auto* item = dynamic_cast<TUiCustomListBoxItem*>(c)) item->FSelected = false;
    FSelection.clear();
    if (auto* item = dynamic_cast<TUiCustomListBoxItem*>(Value)) {
        FSelecting = item;
        auto itemAlive = item->AliveToken();
        item->SetSelected(true);
        if (!*alive) return;
        FSelecting = nullptr;
        // The row's writer is virtual and may have freed the row or taken it out of the list, so
        // it is recorded only if it is still alive and still a child.
        if (*itemAlive && std::find(FChilds.begin(), FChilds.end(), item) != FChilds.end()) {
            item->FSelected = true;
            FSelection.push_back(item);
        }
    }
    EndUpdate();
    if (*alive && OnSelected) {
        // The handler is copied first, so that replacing OnSelected from inside the call does not
        // destroy the function being run.
        auto handler = OnSelected;
        handler(this);
    }
}

// Leaves the row's FSelected alone; the callers here clear it beforehand.
void TUiListBox::RemoveFromSelection(TUiControl* Ctrl) {
    auto it = std::find(FSelection.begin(), FSelection.end(), Ctrl);
    if (it == FSelection.end()) return;
    FSelection.erase(it);
    if (OnSelected) {
        auto handler = OnSelected;
        handler(this);
    }
}

void TUiListBox::ItemClicked(TUiControl* Item) {
    if (OnItemClick) {
        auto handler = OnItemClick;
        handler(this, Item);
    }
}

void TUiListBox::SetMouseIn(TUiControl* Ctrl) {
    if (Ctrl == FMouseIn) return;
    TUiControl* old = FMouseIn;
    // The new row is stored before the old one changes status, so a nested call already sees the
    // final hover.
    FMouseIn = Ctrl;
    if (old) old->SetMouseStatus(usNormal);
}

void TUiListBox::DoLeave() {
    auto alive = AliveToken();
    TUiScrollBox::DoLeave();
    if (*alive) SetMouseIn(nullptr);
}

void TUiListBox::AddChild(TUiControl* Ctrl, int Index) {
    Ctrl->SetAlign(ulTop);
    TUiScrollBox::AddChild(Ctrl, Index);
}

// Hover and selection are given up before the base removes the control, so neither pointer
// outlives it. A list being destroyed skips this and fires no events.
void TUiListBox::RemoveChild(TUiControl* Ctrl, bool Free) {
    if (FControlState.Contains(plat::csDestroying)) return TUiScrollBox::RemoveChild(Ctrl, Free);
    auto alive = AliveToken();
    if (Ctrl == FMouseIn) {
        SetMouseIn(nullptr);
        if (!*alive) return;
    }
    if (std::find(FSelection.begin(), FSelection.end(), Ctrl) != FSelection.end()) {
        if (auto* item = dynamic_cast<TUiCustomListBoxItem*>(Ctrl)) item->FSelected = false;
        RemoveFromSelection(Ctrl);
        if (!*alive) return;
    }
    TUiScrollBox::RemoveChild(Ctrl, Free);
}

void TUiListBox::RemoveAll(bool Free) {
    FMouseIn = nullptr;
    // With Free false the rows live on, so they must not keep a selected flag.
    for (TUiControl* c : FSelection)
        if (auto* item = dynamic_cast<TUiCustomListBoxItem*>(c)) item->FSelected = false;
    FSelection.clear();
    TUiScrollBox::RemoveAll(Free);
}

TSize TUiListBox::GetContentSize() const {
    int h = 0;
    for (const TUiControl* c : FChilds)
        if (c->Visible()) h += c->Height() + FChildInterval;
    // The loop counts one gap too many: three visible rows of 24 with a gap of 2 give 78, less 2
    // is 76.
    if (h > 0) h -= FChildInterval;
    return TSize{FWidth - FChildMargins.Left - FChildMargins.Right, h};
}

// ---- TUiCustomListBoxItem -------------------------------------------------------

void TUiCustomListBoxItem::DoCreate() {
    TUiPanel::DoCreate();
    FBackground->SetResindex("lstboxitemBack");
    for (auto [status, color] : {std::pair{TUiStatusSet{usAll}, plat::clWindow},
                                 {TUiStatusSet{usOver}, static_cast<TColor>(0xF3EEEA)},
                                 {TUiStatusSet{usSelect}, plat::clHighlight}}) {
        auto* r = FBackground->NewDrawer<TUiRectangleDrawer>(status, TUiDpiSet{udAll});
        r->FillColor().Color = color;
    }
}

void TUiCustomListBoxItem::SetSelected(bool Value) {
    if (Value == FSelected) return;
    // Set before the list is told, so when the list calls this writer again for the same row it
    // stops at the equality test.
    FSelected = Value;
    auto alive = AliveToken();
    if (TUiListBox* list = ListBox()) {
        if (Value)
            list->SetSelected(this);
        else
            list->RemoveFromSelection(this);
        if (!*alive) return;
    }
    if (Visible()) RePaint();
}

int TUiCustomListBoxItem::Index() const {
    if (!FParent) return -1;
    const auto& c = FParent->Childs();
    auto it = std::find(c.begin(), c.end(), this);
    return it == c.end() ? -1 : static_cast<int>(it - c.begin());
}

TUiStatus TUiCustomListBoxItem::GetStatus() const {
    return FSelected ? usSelect : TUiPanel::GetStatus();
}

bool TUiCustomListBoxItem::DoClick(int X, int Y) {
    auto alive = AliveToken();
    const bool r = TUiPanel::DoClick(X, Y);
    if (!*alive || !Enabled()) return r;
    // Clicking a row that is already selected fires no OnSelected, but ItemClicked still reports
    // it.
    SetSelected(true);
    if (!*alive) return r;
    if (TUiListBox* list = ListBox()) list->ItemClicked(this);
    return r;
}

bool TUiCustomListBoxItem::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TUiControl* child = ChildAt(X, Y, false);
    // A release on the row itself is clicked by the base handling already;
    // only a release that a child leaves unhandled clicks the row here.
    if (!child) return TUiPanel::MouseUp(Button, Shift, X, Y);
    auto alive = AliveToken();
    // Read before the base handles the release, which may reset it; a press on a child reaches
    // this field through ChildStatusChanged.
    const TUiStatus before = FMouseStatus;
    const bool handled = TUiPanel::MouseUp(Button, Shift, X, Y);
    if (!*alive) return handled;
    if (!handled && before == usDown) DoClick(X, Y);
    return handled;
}

void TUiCustomListBoxItem::ChildStatusChanged(TUiControl* Child, TUiStatus Status) {
    auto alive = AliveToken();
    TUiPanel::ChildStatusChanged(Child, Status);
    if (*alive) SetMouseStatus(Status);
}

// ---- TUiSimpleListBoxItem -------------------------------------------------------

void TUiSimpleListBoxItem::DoCreate() {
    TUiCustomListBoxItem::DoCreate();
    FLayerContent = NewLayer();
    FLayerContent->Margins.Left = 2;
    FLayerContent->Margins.Right = 2;
    FIcon = FLayerContent->NewDrawer<TUiResourceDrawer>(0, 0, 0, 0, ulLeft, {ulLeft, ulTop});
    FLabel = FLayerContent->NewDrawer<TUiStringDrawer>(0, 0, FWidth, FHeight, ulClient, {ulLeft, ulTop});
}

void TUiSimpleListBoxItem::SetIcon(const std::string& Value) {
    FIcon->SetResindex(Value);
    AlignLayers(0, 0);
}

// ---- TUiSimpleListBox -----------------------------------------------------------

TUiSimpleListBoxItem* TUiSimpleListBox::AddItem(const std::string& Caption, void* Obj) {
    TUiSimpleListBoxItem* item = AddItem();
    item->SetHeight(ItemHeight);
    item->SetCaption(Caption);
    item->Data = Obj;
    // Replaces the margin of 2 set in DoCreate. The list's item settings are read at this moment,
    // so later changes do not reach existing rows.
    item->LayerContent()->Margins.Left = ItemMarginLeft;
    item->LayerContent()->ChildInterval = TextMargin;
    return item;
}

} // namespace pui
