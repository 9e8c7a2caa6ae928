/*
 * Joins a box inside its parent's window to a list in a popup window of its own. A click on the
 * drop button runs DropDown, which makes the list window if there is none, fits it, places it
 * below or above the box and shows it. A choice comes back through the list box's OnSelected into
 * ItemSelected, which puts the text into the edit and then tells the caller. The list window notes
 * when it lost the activation, and the button reads that on the next press, so one press does not
 * close the list and open it again.
 */
#include "ui/pui/combobox.h"

#include <algorithm>
#include <stdexcept>

#include "platform/rtl/sysutils.h"
#include "platform/window/window.h"

namespace pui {

using namespace plat;

namespace {

// The points form an arrow head pointing down, as y grows downwards and the tip is at y = 15. Fill
// goes into the attribute unescaped, so it must be a plain SVG colour such as rgb(0,95,184).
std::string Chevron(const char* Fill) {
    std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">)"
                    R"(<polygon points="10.03125,15 4,8 6.58482,8 10.03125,12 13.47768,8 16.0625,8" fill=")";
    s += Fill;
    s += R"("/></svg>)";
    return s;
}

} // namespace

// ---- TUiAbstractComboBoxListWnd -----------------------------------------------

void TUiAbstractComboBoxListWnd::DoCreate() {
    TUiWindow::DoCreate();
    FSizeable = false;
}

void TUiAbstractComboBoxListWnd::GetWindowStyles(HWND Wnd, int& Style, int& ExStyle) {
    TUiWindow::GetWindowStyles(Wnd, Style, ExStyle);
    // No taskbar button, and never the keyboard focus: typing stays with the box's edit.
    ExStyle |= static_cast<int>(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
}

void TUiAbstractComboBoxListWnd::WndProc(TMessage& M) {
    // Handling the message may end in this object being freed, so the handle and WParam are taken
    // beforehand and no field is touched afterwards until the token says the object still lives.
    auto alive = AliveToken();
    HWND wnd = GetWnd();
    const WPARAM wParam = M.WParam;
    TUiWindow::WndProc(M);
    if (!*alive || !wnd) return;
    const HWND owner = GetOwner(wnd);
    switch (M.Msg) {
    case WM_ACTIVATE: {
        // Only the low word tells the activation state; the high word says whether the window is
        // minimised.
        const bool active = LOWORD(wParam) != WA_INACTIVE;
        // The owner's title keeps the active look while the list is open.
        if (owner) SendMessage(owner, WM_NCACTIVATE, active ? 1 : 0, 0);
        // SendMessage returns only after the owner has handled the message, and that may have
        // freed the list, hence the second look at the token.
        if (*alive && !active) {
            // Noted for OpenOrJustClosed, which the drop button asks during the press that took
            // the activation away.
            FDeactivatedAt = GetTickCount64();
            Close();
        }
        break;
    }
    case WM_ACTIVATEAPP:
        if (wParam == 0) Close();
        break;
    // Set after the base handler so that this answer stands: a click in the list reaches the item
    // without activating the window.
    case WM_MOUSEACTIVATE: M.Result = MA_NOACTIVATE; break;
    default: break;
    }
}

bool TUiAbstractComboBoxListWnd::OpenOrJustClosed() const {
    // The deactivation and the press that caused it come within moments.
    constexpr uint64_t kSamePress = 200;
    HWND wnd = GetWnd();
    if (wnd && IsWindowVisible(wnd)) return true;
    // Zero means never deactivated. With a deactivation at tick 10000, a press at 10150 still
    // counts as finding the list open, one at 10300 does not.
    return FDeactivatedAt != 0 && GetTickCount64() - FDeactivatedAt <= kSamePress;
}

// ---- TUiComboBoxListWnd -------------------------------------------------------

void TUiComboBoxListWnd::DoCreate() {
    TUiAbstractComboBoxListWnd::DoCreate();
    FListBox = NewChild<TComboBoxList>();
    FListBox->SetAlign(ulClient);
    if (TUiScroll* bar = FListBox->VertScrollBar()) bar->SetWidth(6);
}

TSize TUiComboBoxListWnd::FitList(TPoint) {
    // The window takes the box's width, and its height stops at 300, while the returned size is
    // the full need. Content 480 high with margins adding 4 gives a window of 300 and a returned
    // height of 484.
    const TSize content = FListBox->GetContentSize();
    if (FComboBox) SetWidth(FComboBox->Width());
    TUiMargins& lm = FListBox->ChildMargins();
    const int h = content.cy + FChildMargins.Top + FChildMargins.Bottom + lm.Top + lm.Bottom;
    SetHeight(std::min(h, 300));
    return TSize{content.cx + FChildMargins.Left + FChildMargins.Right + lm.Left + lm.Right, h};
}

// ---- TUiCustomComboBox --------------------------------------------------------

void TUiCustomComboBox::TComboBoxEdit::SetMouseStatus(TUiStatus Value) {
    // Compared before the base call, which may already store the new value; afterwards a change
    // could no longer be seen.
    const bool changed = Value != FMouseStatus;
    TUiEdit::SetMouseStatus(Value);
    if (changed && FParent) FParent->SetMouseStatus(Value);
}

void TUiCustomComboBox::TComboBoxBtn::SetMouseStatus(TUiStatus Value) {
    const bool changed = Value != FMouseStatus;
    TUiButton::SetMouseStatus(Value);
    if (changed && FParent) FParent->SetMouseStatus(Value);
}

bool TUiCustomComboBox::TComboBoxBtn::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // A press that closes the open list must not open it again on release.
    auto* box = dynamic_cast<TUiCustomComboBox*>(FParent);
    // Asked at the press and kept for DoClick, because by the release the list may be closed and
    // its short grace period over.
    FListOpenAtPress = box && box->FListWnd && box->FListWnd->OpenOrJustClosed();
    return TUiButton::MouseDown(Button, Shift, X, Y);
}

bool TUiCustomComboBox::TComboBoxBtn::DoClick(int X, int Y) {
    // The flag serves one click only. Returning here keeps OnClick from running, which would drop
    // the list down again.
    if (FListOpenAtPress) {
        FListOpenAtPress = false;
        if (auto* box = dynamic_cast<TUiCustomComboBox*>(FParent); box && box->FListWnd) box->FListWnd->Close();
        return true;
    }
    return TUiButton::DoClick(X, Y);
}

void TUiCustomComboBox::DoCreate() {
    TUiPanel::DoCreate();
    FWidth = 150;
    FHeight = 24;
    FChildMargins = TUiMargins{1, 1, 1, 1};
    FBackground->SetResindex("comboboxBack");
    auto* r = FBackground->NewDrawer<TUiRectangleDrawer>(TUiStatusSet{usAll}, TUiDpiSet{udAll});
    r->LineColor().Color = 0x0000FF;
    r->LineIndex = "line";
    FIcon = NewChild<TUiImage>();
    FIcon->SetWidth(24);
    FIcon->SetAlign(ulLeft);
    // Hidden until a caller shows it through Icon().
    FIcon->SetVisible(false);
    FBtn = NewChild<TComboBoxBtn>();
    FBtn->SetAutoSize(false);
    FBtn->Background()->Clear();
    const std::pair<TUiStatus, const char*> looks[] = {
        {usNormal, "rgb(141,149,161)"}, {usOver, "rgb(129,173,243)"}, {usDown, "rgb(0,95,184)"}};
    // Each mouse status gets a drawer of its own with the same arrow in another colour, since the
    // button's standard background was cleared above.
    for (const auto& [status, fill] : looks)
        FBtn->Background()
            ->NewDrawer<TUiSvgDrawer>(TUiStatusSet{status}, TUiDpiSet{udAll})
            ->Svg()
            .LoadFromXml(Chevron(fill));
    FBtn->SetWidth(20);
    FBtn->SetAlign(ulRight);
    FBtn->OnClick = [this](TObject*) {
        const TPoint p = ClientToScreen(TPoint{0, FHeight});
        DropDown(p.X, p.Y);
    };
    FEdit = NewChild<TComboBoxEdit>();
    FEdit->Background()->Clear();
    FEdit->SetAlign(ulClient);
}

void TUiCustomComboBox::DoDestroy() {
    TUiPanel::DoDestroy();
    // The list window is not a child of the panel, so it is freed by hand; its handlers may hold a
    // pointer to this box, so it must not outlive it. The field is cleared first so that code
    // running during the free finds no list.
    TUiAbstractComboBoxListWnd* w = FListWnd;
    FListWnd = nullptr;
    if (w) w->Free();
}

bool TUiCustomComboBox::DroppedDown() const {
    // A list object can exist without a window handle, for instance before it is first dropped
    // down.
    HWND wnd = FListWnd ? FListWnd->GetWnd() : nullptr;
    return wnd && IsWindowVisible(wnd);
}

TUiAbstractComboBoxListWnd* TUiCustomComboBox::CreateListWnd() {
    // The base box has no list, and DropDown then does nothing; descendants supply their own
    // window.
    return nullptr;
}

void TUiCustomComboBox::DropDown(int X, int Y) {
    if (!FListWnd) FListWnd = CreateListWnd();
    if (!FListWnd) return;
    TUiRoot* root = Root();
    HWND owner = root ? root->GetWnd() : nullptr;
    // A list made before the box had a root carries no resource yet and gets it here; one that has
    // a resource keeps it.
    if (root && !FListWnd->Resource()) FListWnd->SetResource(root->Resource());
    const TPoint pt = UiPointToWorkArea(TPoint{X, Y}, owner);
    // Must come before the height is read below, as fitting sets it.
    FListWnd->FitList(pt);
    const int shadow = FListWnd->Layeard() ? 0 : FListWnd->ShadowWidth();
    int top = pt.Y + shadow;
    // A list that would end below the work area opens above the box.
    const TRect work = UiWorkAreaOfWindow(owner);
    const double f = root ? root->Dfactor() : 1.0;
    const int height = static_cast<int>(Round(FListWnd->Height() * f));
    // Positions count from the top of the work area, hence the comparison with its height. At
    // factor 1.5 a list of 300 is 450 pixels high and a box of 24 is 36: with pt.Y 900, no shadow
    // and a work area of 1040, 900 + 450 is too low, so top becomes 900 - 36 - 450 = 414. The
    // limit of 0 keeps a tall list's top edge in view.
    if (work.Height() > 0 && top + height > work.Height()) {
        const int boxHeight = static_cast<int>(Round(FHeight * f));
        top = std::max(0, pt.Y - boxHeight - height - shadow);
    }
    // The place is set before the window is made, since poDesigned takes the position already
    // given.
    FListWnd->SetLeft(pt.X);
    FListWnd->SetTop(top);
    FListWnd->CreateWnd(owner, poDesigned);
    FListWnd->Show(true);
}

// ---- TUiComboBoxListItem ------------------------------------------------------

TUiComboBoxListItem* TUiComboBoxListItem::Make(const std::string& Caption, void* D) {
    // The new item belongs to no list: the caller must add it to one or free it.
    TUiComboBoxListItem* item = TUiControl::Create<TUiComboBoxListItem>();
    item->SetData(D);
    item->SetText(Caption);
    return item;
}

void TUiComboBoxListItem::DoCreate() {
    TUiCustomListBoxItem::DoCreate();
    FHeight = 24;
    FChildMargins.Left = 2;
    FChildMargins.Right = 2;
    FLabel = NewChild<TUiLabel>();
    FLabel->SetAlign(ulClient);
}

// ---- TUiComboBox --------------------------------------------------------------

void TUiComboBox::DoCreate() {
    TUiCustomComboBox::DoCreate();
    // Made at once and not on the first DropDown, because the items live in its list box: Count,
    // AddItem and the selection methods go through List() without a null check.
    FListWnd = CreateListWnd();
}

TUiAbstractComboBoxListWnd* TUiComboBox::CreateListWnd() {
    auto* w = TUiControl::Create<TUiComboBoxListWnd>();
    w->SetComboBox(this);
    w->ListBox()->OnSelected = [this](TObject*) { ItemSelected(); };
    // Closing hangs on the click and not on the selection, so a selection made from code does not
    // close the list.
    w->ListBox()->OnItemClick = [w](TObject*, TUiControl*) { w->Close(); };
    if (TUiRoot* root = Root()) w->SetResource(root->Resource());
    return w;
}

TUiComboBoxListItem* TUiComboBox::Selected() const {
    return dynamic_cast<TUiComboBoxListItem*>(List()->ListBox()->Selected());
}

void TUiComboBox::SetSelected(TUiComboBoxListItem* Value) {
    List()->ListBox()->SetSelected(Value);
}

int TUiComboBox::Itemindex() const {
    TUiControl* s = List()->ListBox()->Selected();
    if (!s) return -1;
    const auto& items = List()->ListBox()->Childs();
    const auto it = std::find(items.begin(), items.end(), s);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TUiComboBox::SetItemindex(int Value) {
    // An index outside the list clears the selection: with three items, both -1 and 3 select
    // nothing.
    TUiControl* item =
        Value >= 0 && Value < Count() ? List()->ListBox()->Childs()[static_cast<size_t>(Value)] : nullptr;
    List()->ListBox()->SetSelected(item);
}

int TUiComboBox::Count() const {
    return List()->ListBox()->Count();
}

void TUiComboBox::Clear() {
    List()->ListBox()->RemoveAll(true);
}

TUiComboBoxListItem* TUiComboBox::AddItem(const std::string& Caption, void* Data, int Index) {
    TUiComboBoxListItem* item = TUiComboBoxListItem::Make(Caption, Data);
    // Margins and background index are taken at the moment of adding. Later changes to ItemMargins
    // or ItemResindex do not reach items already in the list, and items handed in ready-made keep
    // their own.
    item->ChildMargins() = ItemMargins;
    if (!ItemResindex.empty()) item->Background()->SetResindex(ItemResindex);
    try {
        List()->ListBox()->AddChild(item, Index);
    } catch (...) {
        // The list has not taken the item over when AddChild throws, so it is freed here before
        // the error goes on.
        item->Free();
        throw;
    }
    return item;
}

void TUiComboBox::AddItem(TUiComboBoxListItem* Item, int Index) {
    List()->ListBox()->AddChild(Item, Index);
}

TUiComboBoxListItem* TUiComboBox::GetItem(int Index) const {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("Argument out of range");
    // The cast relies on the list box holding nothing but TUiComboBoxListItem objects, which is
    // what both AddItem methods put in.
    return static_cast<TUiComboBoxListItem*>(List()->ListBox()->Childs()[static_cast<size_t>(Index)]);
}

void TUiComboBox::ItemSelected() {
    auto alive = AliveToken();
    // With nothing selected the edit keeps its text, but OnSelected is still called.
    if (TUiComboBoxListItem* s = Selected()) SetText(s->Text());
    if (*alive && OnSelected) {
        // The call goes through a copy, so the handler may replace OnSelected or free the box
        // while it runs.
        auto handler = OnSelected;
        handler(this);
    }
}

} // namespace pui
