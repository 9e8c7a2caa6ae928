// Menus drawn with the PUI toolkit: every level is a popup PUI window holding
// a list of entries (items with an optional check mark, icon and caption,
// separators, submenus that own the window of their own level). The top
// level is shown at a screen point and reports the chosen item. Menu windows
// never take the keyboard focus; they close when they lose activation to a
// window they do not own, when the application is deactivated or when an
// item is chosen. Worked with the mouse only.
#pragma once

#include <string>

#include "ui/pui/listbox.h"
#include "ui/pui/window.h"

namespace pui {

class TUiSubMenu;

// Posted along a menu chain: wParam 6 with the window becoming active in
// lParam (a level lost activation), or 287 (close).
constexpr plat::UINT WM_UI_MENUCLOSE = 2107;

class TUiCustomMenuItem : public TUiCustomCtrol {
public:
    std::string Caption() const { return GetCaption(); }
    void SetCaption(const std::string& Value) { DoSetCaption(Value); }
    // The preferred width in 96-dpi units.
    virtual int CalcWidth() = 0;

    bool DoClick(int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;

protected:
    virtual std::string GetCaption() const = 0;
    virtual void DoSetCaption(const std::string& Value) = 0;
    void DoCreate() override;
};

class TUiMenuItem : public TUiCustomMenuItem {
public:
    // Draws only for AutoCheck items: the checked look while Checked.
    class TMenuItemChckCtrl : public TUiResourceDrawer {
    public:
        std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TMenuItemChckCtrl>(); }
        void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
        TUiMenuItem* menuitem = nullptr;
    };

    TUiStatusDrawer* Icon() const { return FIcon; }
    TMenuItemChckCtrl* Check() const { return FCheck; }
    TUiStringDrawer* Label() const { return FLabel; }
    TUiDrawLayer* LayerContent() const { return FLayerContent; }
    bool AutoCheck() const { return FAutoCheck; }
    void SetAutoCheck(bool Value) { FAutoCheck = Value; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value);
    // The menu the item was added to.
    TUiSubMenu* Menu() const { return FMenu; }

    TUiGroupCtrl* GetGroupCtrl() override { return &FGroupCtrl; }
    bool HasClickHandler() const override { return true; }
    bool DoClick(int X, int Y) override;
    int CalcWidth() override;

protected:
    friend class TUiSubMenu;
    std::string GetCaption() const override { return FLabel->Text(); }
    void DoSetCaption(const std::string& Value) override;
    void DoCreate() override;

    TUiStatusDrawer* FIcon = nullptr;    // owned by LayerContent
    TMenuItemChckCtrl* FCheck = nullptr; // owned by LayerContent
    TUiStringDrawer* FLabel = nullptr;   // owned by LayerContent
    TUiDrawLayer* FLayerContent = nullptr;
    bool FAutoCheck = false;
    TUiGroupCtrl FGroupCtrl;
    int FGroupIndex = -1;
    TUiSubMenu* FMenu = nullptr;
    bool FChecked = false;
};

// A separator: always disabled.
class TUiiMenuLine : public TUiControl {
public:
    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;

protected:
    void DoCreate() override;
};

class TUiMenuWnd : public TUiWindow {
public:
    using TMenuItemChanged = std::function<void(TUiControl* Old, TUiControl* New)>;

    class TMenuItemList : public TUiListBox {
    public:
        TMenuItemChanged OnMenuitemChange;
        void SetMouseIn(TUiControl* Ctrl) override;

    protected:
        void DoCreate() override;
    };

    // A level's window for its menu.
    static TUiMenuWnd* Make(TUiSubMenu* Menu);

    TUiButton* ScrollUp() const { return FScrollUp; }
    TUiButton* ScrollDown() const { return FScrollDown; }
    TMenuItemList* ItemList() const { return FItemList; }
    TUiSubMenu* Menu() const { return FMenu; }
    // Width and height the entries ask for, in 96-dpi units.
    TSize MenuSize();
    void ItemHovered(TUiControl* Old, TUiControl* New);

protected:
    void DoCreate() override;
    void WndProc(TMessage& Message) override;
    void GetWindowStyles(plat::HWND Wnd, int& Style, int& ExStyle) override;

private:
    TUiButton* FScrollUp = nullptr;
    TUiButton* FScrollDown = nullptr;
    TMenuItemList* FItemList = nullptr;
    TUiSubMenu* FMenu = nullptr;
};

using TUiMenuSelectedEvent = std::function<void(plat::TObject* Sender, TUiControl* Item)>;

class TUiSubMenu : public TUiMenuItem {
public:
    // A submenu of Parent (nil for a top level), taking Parent's MinWidth.
    static TUiSubMenu* Make(TUiSubMenu* Parent);

    TUiMenuWnd* PopWnd() const { return FPopWnd; }
    TUiSubMenu* ParentMenu() const { return FParentMenu; }
    TUiStatusDrawer* Arrow() const { return FArrow; }
    int Count() const;
    int MinWidth = 0;
    // Above 0 caps the width of this level (captions end with an ellipsis).
    int MaxWidth = 0;
    TUiMargins ItemMargins{10, 10, 0, 0};
    std::string CheckRes = "menuChecked";

    // -1 appends, else inserts at Index.
    TUiMenuItem* AddItem(int Index = -1);
    TUiiMenuLine* AddLine(int Index = -1);
    TUiSubMenu* AddSubmenu(int Index = -1);
    // Menu items take ItemMargins and CheckRes; the entry goes to the list.
    void AddItem(TUiControl* Entry, int Index);
    void DeleteItem(TUiControl* Item);
    void Clear();
    // The first direct entry of this level named so (ignoring case).
    TUiMenuItem* MenuItem(const std::string& Name) const;
    TUiControl* Getitem(int Index) const;

    // Sizes and places this level's window for the screen point; returns its
    // bounds (left and top relative to the work area, size in 96-dpi units).
    TRect CalculateFormSize(int x, int y, plat::HWND ParentWnd);
    void ShowPopup(plat::HWND ParentWnd);
    // Opens beside the item in its parent level's window.
    void PopupSubmenu(plat::HWND Handle);
    void ClosePopup();
    virtual void MenuSelected(plat::TObject* Sender, TUiControl* Item);

    int CalcWidth() override;

protected:
    void DoCreate() override;
    void DoDestroy() override;
    void TakeScale(plat::HWND ParentWnd);

    TUiStatusDrawer* FArrow = nullptr; // owned by its layer
    TUiMenuWnd* FPopWnd = nullptr;     // owned
    TUiSubMenu* FParentMenu = nullptr;
};

using TUiPopupMenuEvent = std::function<void(plat::TObject* Sender, bool& Canshow)>;

class TUiPopupMenu : public TUiSubMenu {
public:
    TUiPopupMenuEvent OnBeforPopup;
    // Sender: the chosen item.
    TNotifyEvent OnMenuSelected;
    // x, y: screen pixels.
    void Popup(int x, int y, plat::HWND ParentWnd);
    void MenuSelected(plat::TObject* Sender, TUiControl* Item) override;
};

} // namespace pui
