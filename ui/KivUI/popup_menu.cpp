// The popup menu's item tree, its settings objects and the operations of
// the menu that change the tree.
#include "ui/KivUI/popup_menu.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/svg_res.h"

namespace kiv {

using namespace plat;

namespace {

// Menus alive now: an item that goes leaves every menu's shortcut list and
// hover state, also of menus that share the tree through CloneList.
std::vector<TKivPopupMenu*>& LiveMenus() {
    // The list lives inside the function, so it exists before the first menu registers itself.
    // Constructors add and destructors remove entries without a lock, so menus and their items
    // must be created and freed on one thread.
    static std::vector<TKivPopupMenu*> menus;
    return menus;
}

} // namespace

// ---- TKivMenuSetting ----

TKivMenuSetting::TKivMenuSetting(TKivPopupMenu* AOwner) : FOwner(AOwner), FMenuFont(std::make_unique<TFont>()) {}

TKivMenuSetting::~TKivMenuSetting() = default;

double TKivMenuSetting::DFactor() const {
    // Without an owner the factor is 1.0, so the scaled getters hand back the stored values.
    return FOwner ? FOwner->GetDFactor() : 1.0;
}

int TKivMenuSetting::Scaled(int Value) const {
    double f = DFactor();
    // Only factors above 1 scale: 22 reads as 33 at 1.5, but stays 22 at 0.75. The field itself
    // keeps the unscaled value, so repeated reads never compound.
    return f > 1 ? static_cast<int>(Round(Value * f)) : Value;
}

double TKivMenuSetting::RoundValue() const {
    double f = DFactor();
    // Unlike Scaled, the product keeps its fraction: a stored 3 reads as 4.5 at a factor of 1.5.
    return f > 1 ? FRoundValue * f : FRoundValue;
}

double TKivMenuSetting::FormRound() const {
    double f = DFactor();
    return f > 1 ? FFormRound * f : FFormRound;
}

void TKivMenuSetting::SetAlpha(uint8_t Value) {
    if (Value != FAlpha) FAlpha = Value;
}

void TKivMenuSetting::SetMenuMinWidth(int Value) {
    if (Value != FMenuMinWidth) FMenuMinWidth = Value;
}

TRect TKivMenuSetting::GetRect() const {
    int w = ShadowWidth();
    return {w, w, w, w};
}

void TKivMenuSetting::Assign(TPersistent* Source) {
    // A source of another type goes to the base class, which decides what to do with it.
    auto* s = dynamic_cast<TKivMenuSetting*>(Source);
    if (!s) {
        TPersistent::Assign(Source);
        return;
    }
    // The raw fields are copied, not the getters, so a value is not scaled once by the source's
    // factor and again by this object's. FOwner stays as it is, because the factor must come from
    // this object's own menu.
    FAlpha = s->FAlpha;
    FAlignment = s->FAlignment;
    FBarWidth = s->FBarWidth;
    FItemHeight = s->FItemHeight;
    FMenuMinWidth = s->FMenuMinWidth;
    FMarginItem = s->FMarginItem;
    FSpace = s->FSpace;
    FMarginCheck = s->FMarginCheck;
    FMarginImgList = s->FMarginImgList;
    FMarginTxt = s->FMarginTxt;
    FMarginBtn = s->FMarginBtn;
    FRoundValue = s->FRoundValue;
    *FMenuFont = *s->FMenuFont;
}

// ---- TKivMenuBarSetting ----

TKivMenuBarSetting::TKivMenuBarSetting(TKivPopupMenu* AOwner)
    : FOwner(AOwner), FLogo(std::make_unique<TBitmap32>()), FBack(std::make_unique<TBitmap32>()),
      FSplit(std::make_unique<TKivVerSplit>()) {
    for (TBitmap32* b : {FLogo.get(), FBack.get()}) {
        b->SetDrawMode(dmBlend);
        b->SetCombineMode(cmMerge);
    }
}

TKivMenuBarSetting::~TKivMenuBarSetting() = default;

void TKivMenuBarSetting::Changed() {
    // Every bar property that alters the picture ends here; all three levels lose their Back,
    // whichever of them is open.
    if (FOwner) FOwner->FreeBacks(true, true, true);
}

void TKivMenuBarSetting::SetBack(const TBitmap32& Value) {
    FBack->Assign(Value);
    // Set again after the copy, so that blending holds whatever modes Assign took over from Value.
    FBack->SetDrawMode(dmBlend);
    FBack->SetCombineMode(cmMerge);
    Changed();
}

void TKivMenuBarSetting::SetLogo(const TBitmap32& Value) {
    FLogo->Assign(Value);
    FLogo->SetDrawMode(dmBlend);
    FLogo->SetCombineMode(cmMerge);
    Changed();
}

void TKivMenuBarSetting::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Changed();
}

void TKivMenuBarSetting::SetCaption(const std::string& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    Changed();
}

void TKivMenuBarSetting::SetShowBar(bool Value) {
    if (Value == FShowBar) return;
    FShowBar = Value;
    Changed();
}

// ---- TKivMenuSkinSet ----

void TKivMenuSkinSet::Assign(TPersistent* Source) {
    auto* s = dynamic_cast<TKivMenuSkinSet*>(Source);
    if (!s) {
        TKivBaseNoVisSkinSet::Assign(Source);
        return;
    }
    Form = s->Form;
    Item = s->Item;
    Line = s->Line;
    ArrowSub = s->ArrowSub;
    BtnUPDown = s->BtnUPDown;
    CheckRadio = s->CheckRadio;
}

// ---- TKivMenuItems ----

TKivMenuItems::~TKivMenuItems() {
    // Items are held as raw pointers that this list owns, so they must be freed here.
    Clear();
}

TKivMenuItem* TKivMenuItems::Items(int Index) const {
    // An index out of range gives null instead of failing. Delete and the clearing loops rely on
    // this when an event handler has shortened the list.
    return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)] : nullptr;
}

int TKivMenuItems::IndexOf(const TKivMenuItem* Item) const {
    // Compares addresses only and never reads the item, so callers may ask about an item that a
    // handler has already freed.
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TKivMenuItem* TKivMenuItems::Add() {
    return Insert(Count());
}

TKivMenuItem* TKivMenuItems::Insert(int Index) {
    // Any index out of range means append: with three items, -1 and 7 both insert at 3.
    if (Index < 0 || Index > Count()) Index = Count();
    // Built without a collection, so the owner and menu are filled in below. FParent is not set
    // here; Adopt does that for children made through AddItem or InsertItem of an item.
    auto* item = new TKivMenuItem(nullptr);
    item->FOwner = this;
    if (auto* menu = dynamic_cast<TKivPopupMenu*>(FOwner))
        item->FPopupMenu = menu;
    else if (auto* parent = dynamic_cast<TKivMenuItem*>(FOwner))
        item->FPopupMenu = parent->FPopupMenu;
    FItems.insert(FItems.begin() + Index, item);
    return item;
}

void TKivMenuItems::Delete(int Index) {
    TKivMenuItem* item = Items(Index);
    if (!item) return;
    // The item leaves the list and loses its owner before it is freed. Its destructor would
    // otherwise search this list for it a second time.
    FItems.erase(FItems.begin() + Index);
    item->FOwner = nullptr;
    delete item;
}

void TKivMenuItems::Clear() {
    // Goes from the end, so no remaining item has to move. No event is raised on this path.
    while (!FItems.empty())
        Delete(Count() - 1);
}

TKivMenuItem* TKivMenuItems::GetItemByName(const std::string& Name) const {
    for (TKivMenuItem* item : FItems)
        if (item->Name() == Name) return item;
    // With duplicate names the first item in list order wins; children are not searched.
    return nullptr;
}

// ---- TKivMenuItem ----

TKivMenuItem::TKivMenuItem(TKivMenuItems* Collection)
    : FOwner(Collection), FChildList(std::make_unique<TKivMenuItems>(this)) {
    // The menu is found one step up: either the collection belongs to the menu, or it belongs to a
    // parent item that already knows its menu.
    if (Collection) {
        if (auto* menu = dynamic_cast<TKivPopupMenu*>(Collection->Owner()))
            FPopupMenu = menu;
        else if (auto* parent = dynamic_cast<TKivMenuItem*>(Collection->Owner()))
            FPopupMenu = parent->FPopupMenu;
    }
}

TKivMenuItem::~TKivMenuItem() {
    // Children go first, last child first, without events.
    while (FChildList->Count() > 0)
        FChildList->Delete(FChildList->Count() - 1);
    // Freed directly rather than through its collection.
    if (FOwner) std::erase(FOwner->FItems, this);
    // Comes last, once the item is out of its list. Each child has already reported itself the
    // same way, so no live menu keeps a pointer into the freed branch.
    TKivPopupMenu::ItemGone(this);
}

std::string TKivMenuItem::GetDisplayName() const {
    return FName.empty() ? std::string("TKivMenuItem") : FName;
}

void TKivMenuItem::Adopt(TKivMenuItem* Child) {
    Child->FParent = this;
    // Tests this item's own parent, not the child's. A child of a top-level item gets level 1; a
    // child of anything deeper gets 2, however deep it is, which matches the last index of
    // FLevels.
    Child->FLevel = FParent ? 2 : 1;
    Child->FPopupMenu = FPopupMenu;
}

TKivMenuItem* TKivMenuItem::AddItem() {
    TKivMenuItem* child = FChildList->Add();
    Adopt(child);
    return child;
}

TKivMenuItem* TKivMenuItem::InsertItem(int Index) {
    // -1 is let through and appends. With three children, -1 and 3 both add at the end, while -2
    // and 4 return null and change nothing.
    if (Index < -1 || Index > Count()) return nullptr;
    TKivMenuItem* child = FChildList->Insert(Index);
    Adopt(child);
    return child;
}

void TKivMenuItem::DeleteItem(TKivMenuItem* Aitem) {
    // Top-level items have no parent and are ignored here; the menu's own DeleteItem takes those.
    if (!Aitem || !Aitem->FParent) return;
    int i = FChildList->IndexOf(Aitem);
    if (i < 0) return;
    TKivPopupMenu* menu = FPopupMenu;
    if (menu && menu->OnMenuItemDataDelete) menu->OnMenuItemDataDelete(menu, Aitem);
    // Looked up again because the handler may have removed the item or shifted its siblings. If it
    // is gone, nothing below may touch it.
    i = FChildList->IndexOf(Aitem);
    if (i < 0) return;
    // Hidden before the refresh, so the open level is updated while the item still exists but no
    // longer counts as visible. The refresh runs only if the form for the item's level is open and
    // shows this item's children.
    Aitem->FVisible = false;
    if (menu && ((Aitem->FLevel == 1 && menu->FLevels[1].Form && menu->FMainItemRoot == this) ||
                 (Aitem->FLevel == 2 && menu->FLevels[2].Form && menu->FSubItemRoot == this)))
        menu->RefrushMenuItem(Aitem);
    FChildList->Delete(i);
}

void TKivMenuItem::ClearChildItem() {
    // Counts down so that deletions do not shift the children still to be visited. If a handler
    // removes more of them, Items returns null for the lost positions and the loop carries on.
    for (int i = Count() - 1; i >= 0; --i) {
        TKivMenuItem* child = FChildList->Items(i);
        if (!child) continue;
        if (FPopupMenu && FPopupMenu->OnMenuItemDataDelete) FPopupMenu->OnMenuItemDataDelete(FPopupMenu, child);
        int at = FChildList->IndexOf(child);
        if (at < 0) continue;
        // The child's own event has already run, so a handler sees a parent before its
        // descendants. Their events can change this list too, hence the fresh lookup below; Delete
        // ignores -1.
        if (child->Count() > 0) child->ClearChildItem();
        FChildList->Delete(FChildList->IndexOf(child));
    }
}

void TKivMenuItem::SetShortCut(TShortCut Value) {
    FShortCut = Value;
    // The whole list is rebuilt, which covers a shortcut that was added, changed or set to 0.
    if (FPopupMenu) FPopupMenu->ReBuildShortCutList();
}

void TKivMenuItem::SetChecked(bool Value) {
    FChecked = Value;
    // Only checking affects the group; unchecking leaves the others alone, so a group can end up
    // with nothing checked. A group index of -1 means no group.
    if (Value && FRadioItem && FGroupIndex != -1 && FPopupMenu) FPopupMenu->DoRadioChecked(this);
}

// ---- TKivPopupMenu: the tree ----

void TKivPopupMenu::ItemGone(TKivMenuItem* Item) {
    // Every live menu is told, not just the item's own, since a menu using CloneList holds
    // pointers to items whose FPopupMenu is another menu.
    for (TKivPopupMenu* m : LiveMenus())
        m->ForgetItem(Item);
}

void TKivPopupMenu::ForgetItem(TKivMenuItem* Item) {
    std::erase(FShortCutList, Item);
    // A level whose root goes would show items it can no longer reach.
    if (Item == FMainItemRoot) {
        // The deeper level closes first, because it hangs off an item shown in level 1.
        CloseLevel(2);
        CloseLevel(1);
    } else if (Item == FSubItemRoot) {
        CloseLevel(2);
    }
    // Runs after the closing above, which may still use these pointers. One item can be held by
    // several of them, so all are checked.
    for (TKivMenuItem** p :
         {&FSubRootItem, &FReadyItemRoot, &FMenuItemOver, &FMenuItemDown, &FMainItemRoot, &FSubItemRoot})
        if (*p == Item) *p = nullptr;
}

void TKivPopupMenu::AddToShortCutList(TKivMenuItem* Item) {
    // A shortcut of 0 means none, so such items stay out of the list.
    if (Item && Item->ShortCut() != 0) FShortCutList.push_back(Item);
}

void TKivPopupMenu::ReBuildShortCutList() {
    FShortCutList.clear();
    // Depth first, each item before its children, so the list follows the order of the tree. The
    // lambda is a std::function because it calls itself.
    std::function<void(TKivMenuItems&)> walk = [&](TKivMenuItems& Items) {
        for (int i = 0; i < Items.Count(); ++i) {
            TKivMenuItem* item = Items.Items(i);
            AddToShortCutList(item);
            walk(item->MenuChilds());
        }
    };
    if (FMenuItems) walk(*FMenuItems);
}

TKivMenuItem* TKivPopupMenu::AddItem() {
    TKivMenuItem* item = FMenuItems->Add();
    AddToShortCutList(item);
    return item;
}

TKivMenuItem* TKivPopupMenu::InsertItem(int Index) {
    if (Index < -1 || Index > Count()) return nullptr;
    TKivMenuItem* item = FMenuItems->Insert(Index);
    AddToShortCutList(item);
    return item;
}

void TKivPopupMenu::DeleteItem(TKivMenuItem* Aitem) {
    // Accepts only items without a parent that are in this menu's own list; anything else is left
    // untouched.
    if (!Aitem || Aitem->Parent()) return;
    if (FMenuItems->IndexOf(Aitem) < 0) return;
    std::erase(FShortCutList, Aitem);
    if (OnMenuItemDataDelete) OnMenuItemDataDelete(this, Aitem);
    // The handler may have freed the item, so its place is looked up again before the item is
    // used.
    int i = FMenuItems->IndexOf(Aitem);
    if (i < 0) return;
    Aitem->SetVisible(false);
    if (FMenuShowing && FLevels[0].Form) RefrushMenuItem(Aitem);
    FMenuItems->Delete(FMenuItems->IndexOf(Aitem));
}

void TKivPopupMenu::Clear() {
    // A borrowed tree belongs to another menu, so its items are not this menu's to free.
    if (FCloneMode) return;
    for (int i = Count() - 1; i >= 0; --i) {
        TKivMenuItem* item = FMenuItems->Items(i);
        if (!item) continue;
        // Raised for top-level items only; their descendants go without events in the item's
        // destructor.
        if (OnMenuItemDataDelete) OnMenuItemDataDelete(this, item);
        int at = FMenuItems->IndexOf(item);
        if (at >= 0) FMenuItems->Delete(at);
    }
    FShortCutList.clear();
}

void TKivPopupMenu::CloneList(TKivMenuItems* AMenuItems) {
    if (!AMenuItems || AMenuItems == FMenuItems) return;
    // Open levels show items of the old tree, so they must close before it is freed.
    if (FMenuShowing) CloseMenu(true);
    // Only a tree of its own is freed; one borrowed by an earlier CloneList is merely let go. From
    // here on AMenuItems stays the property of its owner.
    if (!FCloneMode) delete FMenuItems;
    FCloneMode = true;
    FMenuItems = AMenuItems;
    ReBuildShortCutList();
}

void TKivPopupMenu::DoRadioChecked(TKivMenuItem* Aitem) {
    if (!Aitem) return;
    // The group reaches no further than one list: the parent's children, or the item's collection
    // at the top. The same group index in another submenu is independent.
    TKivMenuItems* siblings = Aitem->Parent() ? &Aitem->Parent()->MenuChilds() : Aitem->Collection();
    if (!siblings) return;
    for (int i = 0; i < siblings->Count(); ++i) {
        TKivMenuItem* other = siblings->Items(i);
        if (other != Aitem && other->FRadioItem && other->FGroupIndex == Aitem->FGroupIndex && other->FChecked)
            other->FChecked = false;
    }
}

// ---- TKivPopupMenu: life ----

TKivPopupMenu::TKivPopupMenu(TComponent* AOwner)
    : TKivPopupComponent(AOwner), FBarSetting(std::make_unique<TKivMenuBarSetting>(this)),
      FMenuSetting(std::make_unique<TKivMenuSetting>(this)), FSkinSet(std::make_unique<TKivMenuSkinSet>(this)),
      FMenuItems(new TKivMenuItems(this)), FShadowBmp(std::make_unique<TBitmap32>()) {
    for (TLevel& l : FLevels)
        l.Draw = std::make_unique<TBitmap32>();
    FPauseTimer = std::make_unique<TTimer>();
    // Stays off until something enables it. The callback captures this menu, so the destructor
    // frees the timer before the tree.
    FPauseTimer->SetEnabled(false);
    FPauseTimer->SetInterval(300);
    FPauseTimer->SetOnTimer([this](TObject*) { PauseTimerTick(); });
    LiveMenus().push_back(this);
}

TKivPopupMenu::~TKivPopupMenu() {
    // Done first, so that items freed below do not call ForgetItem on a menu that is half
    // destroyed, and so the loop over sharing menus skips this one.
    std::erase(LiveMenus(), this);
    if (FMenuShowing) {
        // Cleared so that closing does not call handlers during destruction.
        OnMenuClose = nullptr;
        OnPopupHide = nullptr;
        CloseMenu(true);
    }
    FPauseTimer.reset();
    FUpDownClickTimer.reset();
    if (!FCloneMode) {
        // Menus that share this tree fall back to an empty one of their own.
        for (TKivPopupMenu* m : LiveMenus())
            if (m->FCloneMode && m->FMenuItems == FMenuItems) {
                // Replaced before the shared tree is freed; otherwise those menus would be left
                // with dangling pointers. Each now owns its new list and must free it itself.
                m->FMenuItems = new TKivMenuItems(m);
                m->FCloneMode = false;
                m->FShortCutList.clear();
            }
        OnMenuItemDataDelete = nullptr;
        Clear();
        delete FMenuItems;
    }
    FMenuItems = nullptr;
    // Withdrawn so that these components do not later notify a menu that no longer exists.
    if (FBindCtrl) FBindCtrl->RemoveFreeNotification(this);
    if (Fimagelist) Fimagelist->RemoveFreeNotification(this);
}

void TKivPopupMenu::Loaded() {
    TKivPopupComponent::Loaded();
    // Waits for loading to finish, when the items and their shortcuts are in place.
    ReBuildShortCutList();
    TFont& font = FMenuSetting->MenuFont();
    double f = GetDFactor();
    // Both the font's resolution and the menu's factor must exceed 1. A size of 10 at 144 pixels
    // per inch becomes 15.
    if (font.PixelsPerInch() / 96.0 > 1 && f > 1)
        font.SetSize(static_cast<int>(Round(font.Size() * font.PixelsPerInch() / 96.0)));
    KivSvgRes().SetDfactor(f);
}

void TKivPopupMenu::DoDPIChange(double olddpi, double newdpi) {
    // Guards the division below. The size changes by the ratio alone: going from 96 to 144 turns
    // 10 into 15.
    if (olddpi <= 0) return;
    TFont& font = FMenuSetting->MenuFont();
    font.SetSize(static_cast<int>(Round(font.Size() * newdpi / olddpi)));
}

void TKivPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
    TKivPopupComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || !AComponent) return;
    // The menu does not own these components, so the pointer is dropped when one of them is freed
    // first.
    if (AComponent == Fimagelist) Fimagelist = nullptr;
    if (AComponent == FBindCtrl) FBindCtrl = nullptr;
}

void TKivPopupMenu::SetImageList(TKivUIImgList* Value) {
    plat::SetFreeNotified(this, Fimagelist, Value);
}

void TKivPopupMenu::SetBindCtrl(TControl* Value) {
    plat::SetFreeNotified(this, FBindCtrl, Value);
}

void TKivPopupMenu::FreeBacks(bool Main, bool Sub, bool Last) {
    if (Main) FLevels[0].Back.reset();
    if (Sub) FLevels[1].Back.reset();
    if (Last) FLevels[2].Back.reset();
}

} // namespace kiv
