// The skinned popup menu: a tree of items shown as up to three cascading
// menu windows. Each window is a borderless, non-activating popup whose
// picture (background with drop shadow, optional side bar, items) is
// composed in a 32-bit bitmap and presented with per-pixel alpha; the keys
// stay with the form that opened the menu. Sources: popup_menu.cpp (the item
// tree and settings), popup_menu_forms.cpp (showing and input),
// popup_menu_draw.cpp (measuring and drawing). UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/menus.h"
#include "ui/KivUI/base_com.h"
#include "ui/KivUI/core.h"

namespace kiv {

using plat::TShortCut;

class TKivPopupMenu;
class TKivMenuItem;
class TKivMenuItems;
class TKivColorManager;
class TKivSkinItem;

// The colour that is not drawn.
constexpr TColor KivNoneColor = plat::clNone;

using TKivMenuPopupEvent = std::function<void(TObject* Sender, bool& Canshow)>;
using TKivMenuCloseEvent = std::function<void(TObject* Sender, bool IsNormalClose)>;
using TKivMenuItemRightClick = std::function<void(TObject* Sender, TKivMenuItem* Aitem)>;
using TKivMenuItemDrawEvent = std::function<void(TObject* Sender, TBitmap32* DstBmp, TKivMenuItem* Aitem)>;
using TKivMenuItemOwnerDrawEvent =
    std::function<void(TObject* Sender, TBitmap32* DstBmp, TKivMenuItem* Aitem, bool& DefaultDraw)>;
using TKivMenuItemMouseEvent =
    std::function<void(TObject* Sender, TKivMenuItem* AItem, plat::TShiftState Shift, int X, int Y, bool& Handled)>;
using TKivMenuPositionEvent =
    std::function<void(TObject* Sender, int MenuWidth, int MenuHeight, int& NewLeft, int& NewTop)>;
using TKivMenuItemMeasureEvent = std::function<void(TObject* Sender, int Level, TKivMenuItem* Aitem, int& ItemHeight)>;
using TKivMenuItemFontEvent = std::function<void(TObject* Sender, int Level, TKivMenuItem* Aitem, TFont* AFont)>;
using TKivMenuItemColorEvent = std::function<void(TObject* Sender, int Level, TKivMenuItem* Aitem, TColor& AColor)>;
using TKivMenuFormDrawEvent = std::function<void(TObject* Sender, TBitmap32* FormBmp)>;
using TKivMenuItemEvent = std::function<void(TObject* Sender, TKivMenuItem* Aitem)>;
using TKivMenuItemOffsetEvent = std::function<void(TObject* Sender, TKivMenuItem* Aitem, int& ALeft)>;

// ---- Settings ----

class TKivMenuSetting : public plat::TPersistent {
public:
    // The back pointer is not owning: the menu holds this object through a unique_ptr, so the
    // owner outlives it and the pointer needs no release.
    explicit TKivMenuSetting(TKivPopupMenu* AOwner);
    ~TKivMenuSetting() override;

    // The stored value, whatever the display can do. BuildBack reads LayerAlpha() instead, which
    // falls back to 255 where per-pixel alpha is not available.
    uint8_t Alpha() const { return FAlpha; }
    void SetAlpha(uint8_t Value);
    plat::TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(plat::TAlignment Value) { FAlignment = Value; }
    // Sizes are stored as set and run through Scaled() when read, so passing a value read here
    // back to the setter would run it through the scaling twice. The drawing code takes these
    // results as device pixels and must not multiply them by the DPI factor again.
    int BarWidth() const { return Scaled(FBarWidth); }
    void SetBarWidth(int Value) { FBarWidth = Value; }
    int MarginBtn() const { return Scaled(FMarginBtn); }
    void SetMarginBtn(int Value) { FMarginBtn = Value; }
    // Unlike the sizes around it this one is returned unscaled, because OnMenuItemMeasure may
    // change it first; SizeLevel and DrawLevel apply the DPI factor to what the handler leaves.
    // The default 22 gives a row of 33 pixels at a factor of 1.5.
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value) { FItemHeight = Value; }
    // Also the base of an upper limit: SizeLevel holds the first level to 1.5 times this width, so
    // 160 at factor 1 gives a first window between 160 and 240 pixels wide. 0 switches off both
    // bounds.
    int MenuMinWidth() const { return Scaled(FMenuMinWidth); }
    void SetMenuMinWidth(int Value);
    int MarginItem() const { return Scaled(FMarginItem); }
    void SetMarginItem(int Value) { FMarginItem = Value; }
    int MarginCheck() const { return Scaled(FMarginCheck); }
    void SetMarginCheck(int Value) { FMarginCheck = Value; }
    int MarginImgList() const { return Scaled(FMarginImgList); }
    void SetMarginImgList(int Value) { FMarginImgList = Value; }
    int MarginTxt() const { return Scaled(FMarginTxt); }
    void SetMarginTxt(int Value) { FMarginTxt = Value; }
    int Space() const { return Scaled(FSpace); }
    void SetSpace(int Value) { FSpace = Value; }
    int ShadowWidth() const { return Scaled(FShadowWidth); }
    void SetShadowWidth(int Value) { FShadowWidth = Value; }
    TColor ShadowColor() const { return FShadowColor; }
    // Stores the colour and nothing more. A background already cached in a level keeps its old
    // shadow until that cache is dropped or the level changes size.
    void SetShadowColor(TColor Value) { FShadowColor = Value; }
    // Corner rounding of the item highlight and of the plain side bar; 0 selects square fills.
    double RoundValue() const;
    void SetRoundValue(double Value) { FRoundValue = Value; }
    // Corner rounding of the window body when no form skin is set. Half of it, truncated, is added
    // to the shadow width to get the corner slices of the shadow, so a value of 10 with a shadow
    // of 6 gives slices of 11 pixels.
    double FormRound() const;
    void SetFormRound(double Value) { FFormRound = Value; }
    TFont& MenuFont() { return *FMenuFont; }
    // Copies into the existing font object, so references obtained from MenuFont() stay valid.
    // Text sizes already measured with the old font stay in the items until the level is sized
    // again.
    void SetMenuFont(const TFont& Value) { *FMenuFont = Value; }

    // ShadowWidth (scaled) on all four sides.
    TRect GetRect() const;
    void Assign(plat::TPersistent* Source) override;

private:
    int Scaled(int Value) const;
    double DFactor() const;

    TKivPopupMenu* FOwner;
    uint8_t FAlpha = 255;
    int FItemHeight = 22;
    int FMenuMinWidth = 160;
    int FBarWidth = 32;
    int FMarginItem = 2;
    int FSpace = 2;
    int FMarginCheck = 2;
    int FMarginImgList = 2;
    int FMarginTxt = 2;
    double FRoundValue = 0;
    double FFormRound = 0;
    plat::TAlignment FAlignment = plat::taLeftJustify;
    std::unique_ptr<TFont> FMenuFont;
    int FMarginBtn = 2;
    int FShadowWidth = 6;
    TColor FShadowColor = plat::clGray;
};

// The side bar along the left edge of the first-level window.
class TKivMenuBarSetting : public plat::TPersistent {
public:
    explicit TKivMenuBarSetting(TKivPopupMenu* AOwner);
    ~TKivMenuBarSetting() override;

    // A picture here takes over from the plain bar: its width, scaled, replaces BarWidth, and
    // Color is then not used. An empty bitmap means the plain coloured bar.
    TBitmap32& Back() { return *FBack; }
    void SetBack(const TBitmap32& Value);
    TBitmap32& Logo() { return *FLogo; }
    void SetLogo(const TBitmap32& Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    // Affects the first level alone: SizeLevel widens it, BuildBack paints the bar and DrawLevel
    // moves the items to the right. The three must test the same flag, or items and bar would
    // overlap.
    bool ShowBar() const { return FShowBar; }
    void SetShowBar(bool Value);
    TKivVerSplit& Split() { return *FSplit; }

private:
    void Changed();

    TKivPopupMenu* FOwner;
    std::unique_ptr<TBitmap32> FLogo;
    std::unique_ptr<TBitmap32> FBack;
    TColor FColor = plat::clWhite;
    std::string FCaption = "KivUI Menu";
    bool FShowBar = false;
    std::unique_ptr<TKivVerSplit> FSplit;
};

// Skin indices for the parts of the menu. Each part is looked up separately through Skin(); where
// that gives null, the part is drawn from SVG resources or plain colours instead, so a menu may be
// skinned in some parts and not in others.
class TKivMenuSkinSet : public TKivBaseNoVisSkinSet {
public:
    explicit TKivMenuSkinSet(TComponent* Aowner) : TKivBaseNoVisSkinSet(Aowner) {}

    TKivSkinOrder Form = -1;
    TKivSkinOrder Item = -1;
    TKivSkinOrder Line = -1;
    TKivSkinOrder ArrowSub = -1;
    TKivSkinOrder BtnUPDown = -1;
    TKivSkinOrder CheckRadio = -1;

    void Assign(plat::TPersistent* Source) override;
};

// ---- The item tree ----

// The owned item list of a menu or of an item.
class TKivMenuItems {
public:
    // Owner: the TKivPopupMenu or TKivMenuItem that holds the list.
    explicit TKivMenuItems(TObject* AOwner) : FOwner(AOwner) {}
    ~TKivMenuItems();
    // The list frees its items through raw pointers, so a copy would free them a second time.
    TKivMenuItems(const TKivMenuItems&) = delete;
    TKivMenuItems& operator=(const TKivMenuItems&) = delete;

    // Typed as TObject because the holder may be the menu or an item; a caller has to find out
    // which before using it.
    TObject* Owner() const { return FOwner; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // Null outside 0..Count-1.
    TKivMenuItem* Items(int Index) const;
    int IndexOf(const TKivMenuItem* Item) const;
    TKivMenuItem* Add();
    // -1 and Count append.
    TKivMenuItem* Insert(int Index);
    // Frees the item.
    void Delete(int Index);
    void Clear();
    // The first item from index 0 named exactly Name; children not searched.
    TKivMenuItem* GetItemByName(const std::string& Name) const;

private:
    friend class TKivMenuItem;
    TObject* FOwner;
    std::vector<TKivMenuItem*> FItems;
};

// One entry of the tree. It holds its settings, its own child list, and the sizes and rectangles
// that the last sizing and drawing left in it. Sizing fills the text sizes first, then drawing
// turns them into rectangles; the public getters for both merely report that last result.
class TKivMenuItem : public TObject {
public:
    explicit TKivMenuItem(TKivMenuItems* Collection);
    ~TKivMenuItem() override;

    TKivMenuItems* Collection() const { return FOwner; }
    TKivPopupMenu* PopupMenu() const { return FPopupMenu; }
    // Looked up in the list at each call, not stored, so it stays right after inserts and deletes.
    // -1 for an item without a list.
    int Index() const { return FOwner ? FOwner->IndexOf(this) : -1; }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    std::string GetDisplayName() const;
    const std::string& Caption() const { return FCaption; }
    // Stores the text without measuring it. On an open menu the old measured width still limits a
    // left-aligned caption, so a longer text is cut with an ellipsis until SizeLevel runs again,
    // for example through ReBliudMenu.
    void SetCaption(const std::string& Value) { FCaption = Value; }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& Value) { FHint = Value; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value) { FShowHint = Value; }
    bool AutoCheck() const { return FAutoCheck; }
    void SetAutoCheck(bool Value) { FAutoCheck = Value; }
    bool AutoClose() const { return FAutoClose; }
    void SetAutoClose(bool Value) { FAutoClose = Value; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    bool RadioItem() const { return FRadioItem; }
    void SetRadioItem(bool Value) { FRadioItem = Value; }
    int ImgIndex() const { return FImgIndex; }
    void SetImgIndex(int Value) { FImgIndex = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    bool Visible() const { return FVisible; }
    // A plain store as well, but it changes the height of the level: a hidden item takes neither a
    // row nor a margin. An open level needs to be sized again, not just redrawn.
    void SetVisible(bool Value) { FVisible = Value; }
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value) { FGroupIndex = Value; }
    TShortCut ShortCut() const { return FShortCut; }
    void SetShortCut(TShortCut Value);
    int Tag() const { return FTag; }
    void SetTag(int Value) { FTag = Value; }
    TKivMenuItems& MenuChilds() { return *FChildList; }
    plat::TNotifyEvent OnClick;

    TKivMenuItem* Items(int Index) const { return FChildList->Items(Index); }
    int Count() const { return FChildList->Count(); }
    // The caption "-" alone makes a separator. Such an item takes LineHeight instead of a row
    // height, adds nothing to the width and is not passed to OnMenuItemMeasure.
    bool IsLine() const { return FCaption == "-"; }
    TSize ShortTs() const { return FShortTs; }
    TSize Ts() const { return FTs; }
    // In the coordinates of the level's bitmap, which include the shadow margin. All -1 for a
    // hidden item that the last drawing passed over.
    TRect ItemRect() const { return FItemRect; }
    TRect CheckRect() const { return FCheckRect; }
    TRect IconRect() const { return FIconRect; }
    TRect CaptionRect() const { return FCaptionRect; }
    void* Data() const { return FData; }
    void SetData(void* Value) { FData = Value; }
    const std::string& UserStr() const { return FUserStr; }
    void SetUserStr(const std::string& Value) { FUserStr = Value; }
    int Level() const { return FLevel; }
    TKivMenuItem* Parent() const { return FParent; }
    bool Selected() const { return FSelected; }
    void SetSelected(bool Value) { FSelected = Value; }

    TKivMenuItem* AddItem();
    // Null when Index < -1 or Index > Count; -1 appends.
    TKivMenuItem* InsertItem(int Index);
    // Only for a child of this item.
    void DeleteItem(TKivMenuItem* Aitem);
    void ClearChildItem();

private:
    // The menu writes the measured sizes, rectangles, level and parent straight into the item
    // while sizing and drawing.
    friend class TKivPopupMenu;
    friend class TKivMenuItems;
    void Adopt(TKivMenuItem* Child);

    TKivMenuItems* FOwner;
    TKivPopupMenu* FPopupMenu = nullptr;
    std::string FName;
    std::string FCaption;
    std::unique_ptr<TKivMenuItems> FChildList;
    std::string FHint;
    // 0, 1 or 2, matching the window that shows the item. DrawLevel sets level and parent again
    // for the items it walks in the second and third window, so both agree with the branch that is
    // open.
    int FLevel = 0;
    TKivMenuItem* FParent = nullptr;
    int FGroupIndex = 0;
    bool FShowHint = false;
    bool FEnabled = true;
    bool FVisible = true;
    bool FAutoCheck = false;
    bool FChecked = false;
    bool FSelected = false;
    bool FRadioItem = false;
    // -1 means no picture. An index at or past the end of the image list draws nothing either, but
    // the column stays reserved so that captions line up.
    int FImgIndex = -1;
    TShortCut FShortCut = 0;
    // DrawLevel resets and fills this from the first scrolled-in item onward. Items scrolled off
    // above that point are not touched and keep the rectangle of an earlier frame.
    TRect FItemRect{-1, -1, -1, -1};
    TRect FCheckRect{-1, -1, -1, -1};
    TRect FIconRect{-1, -1, -1, -1};
    TRect FCaptionRect{-1, -1, -1, -1};
    // A negative width means not measured. DrawItem then measures the caption itself with the font
    // chosen for the item.
    TSize FTs{-1, -1};
    // Stays -1 without a shortcut. DrawItem needs a positive width to draw one, so a shortcut
    // given to an open item appears after the next SizeLevel.
    TSize FShortTs{-1, -1};
    int FTag = 0;
    void* FData = nullptr;
    std::string FUserStr;
    bool FAutoClose = true;
};

// ---- Menu windows ----

class TKivMenuForm : public plat::TForm {
public:
    // Level 0, 1 or 2. Levels 1 and 2 are owned by the first-level window so
    // a press on them does not deactivate it.
    TKivMenuForm(TComponent* AOwner, TKivPopupMenu* AMenu, int ALevel, plat::HWND AChainOwner);
    ~TKivMenuForm() override;

    TKivPopupMenu* Menu() const { return FMenu; }
    int Level() const { return FLevel; }
    bool ReadyShow() const { return FReadyShow; }
    plat::HWND ParentHandle() const { return FParentHandle; }

    void CreateParams(plat::TCreateParams& Params) override;
    void WndProc(plat::TMessage& Message) override;

private:
    friend class TKivPopupMenu;
    TKivPopupMenu* FMenu;
    int FLevel;
    bool FReadyShow = false;
    plat::HWND FParentHandle = nullptr;
    plat::HWND FChainOwner = nullptr;
};

// ---- The component ----

class TKivPopupMenu : public TKivPopupComponent {
public:
    // One menu window's state.
    struct TLevel {
        // Width and height cover the whole bitmap, shadow margins included. SizeLevel sets both to
        // 0 when there is no list to show, and DrawLevel then does nothing.
        int Width = 0;
        int Height = 0;
        // Set when the items do not fit into the work area. The two button rectangles are valid
        // only while this is true; otherwise they hold -1.
        bool CanScroll = false;
        // Index of the first item drawn, so this is the scroll position. It counts hidden items
        // too, since it indexes the list and not the rows.
        int Itemindex = 0;
        // Items walked from Itemindex up to the visible limit. A hidden item among them counts, a
        // row cut by the lower edge counts, and a row starting at or below the limit does not.
        int DisPlayItemCount = 0;
        TRect BtnUpRect{-1, -1, -1, -1};
        TRect BtnDownRect{-1, -1, -1, -1};
        bool BtnUpOver = false;
        bool BtnUpDown = false;
        bool BtnDownOver = false;
        bool BtnDownDown = false;
        // Null while the level has no window; ReBliudMenu relies on this to leave closed levels
        // alone.
        TKivMenuForm* Form = nullptr;
        // The cached background without items. DrawLevel rebuilds it when it is null or its size
        // differs from the level, so a change that keeps the size must drop it explicitly.
        std::unique_ptr<TBitmap32> Back;
        // The finished frame: a copy of Back with items and buttons on top. It has to exist before
        // DrawLevel is called, which dereferences it without creating it.
        std::unique_ptr<TBitmap32> Draw;
        TPoint Pos;
    };

    explicit TKivPopupMenu(TComponent* AOwner);
    ~TKivPopupMenu() override;

    // The tree.
    TKivMenuItems& MenuItems() { return *FMenuItems; }
    TKivMenuItem* Items(int Index) const { return FMenuItems->Items(Index); }
    int Count() const { return FMenuItems->Count(); }
    TKivMenuItem* AddItem();
    TKivMenuItem* InsertItem(int Index);
    void DeleteItem(TKivMenuItem* Aitem);
    void Clear();
    void CloneList(TKivMenuItems* AMenuItems);
    bool CloneMode() const { return FCloneMode; }
    void DoRadioChecked(TKivMenuItem* Aitem);
    // The items a shortcut can reach, in pre-order.
    const std::vector<TKivMenuItem*>& ShortCutList() const { return FShortCutList; }
    void ReBuildShortCutList();

    // Settings.
    TKivMenuSetting& MenuSetting() { return *FMenuSetting; }
    TKivMenuBarSetting& BarSetting() { return *FBarSetting; }
    TKivMenuSkinSet& SkinSet() { return *FSkinSet; }
    TKivUIImgList* ImageList() const { return Fimagelist; }
    void SetImageList(TKivUIImgList* Value);
    TKivColorManager* ColorManager();
    TControl* BindCtrl() const { return FBindCtrl; }
    void SetBindCtrl(TControl* Value);

    // State.
    bool RightMode() const { return FRightMode; }
    void SetRightMode(bool Value) { FRightMode = Value; }
    TKivMenuItem* ItemMouseOver() const { return FMenuItemOver; }
    TKivMenuItem* ItemMouseDown() const { return FMenuItemDown; }
    bool HaveMouse() const { return FOnMouseEnter; }
    bool AcceptMouseDown() const { return FAcceptMouseDown; }
    void SetAcceptMouseDown(bool Value) { FAcceptMouseDown = Value; }
    intptr_t Data() const { return FData; }
    void SetData(intptr_t Value) { FData = Value; }
    plat::HWND MenuHandle() const;
    // The first-level item whose children fill the second window. SubItemRoot plays the same part
    // for the third window.
    TKivMenuItem* MainItemRoot() const { return FMainItemRoot; }
    TKivMenuItem* SubItemRoot() const { return FSubItemRoot; }
    // The index is checked: a value outside 0..2, negative ones included, throws
    // std::out_of_range.
    const TLevel& Level(int Index) const { return FLevels.at(static_cast<size_t>(Index)); }
    const TBitmap32& ShadowBmp() const { return *FShadowBmp; }
    plat::TTimer* PauseTimer() const { return FPauseTimer.get(); }
    plat::TTimer* UpDownClickTimer() const { return FUpDownClickTimer.get(); }

    // Showing.
    void Popup(int X, int Y, bool GetFocus) override;
    void CloseMenu(bool IsNormal);
    void Repaint();
    // Redraws the window that shows the item, and does nothing when the item's branch is not the
    // open one. Sizes are not measured again; use ReBliudMenu after changes to captions,
    // visibility or the number of items.
    void RefrushMenuItem(TKivMenuItem* Aitem);
    // Pass the item whose children changed, or null for the first level. The level is measured
    // again before it is redrawn.
    void ReBliudMenu(TKivMenuItem* Parentitem);
    // The four members are margin widths, not the corners of a rectangle.
    TRect OutAlphaBox();
    // The menu's Alpha where the layer can show it, else 255.
    uint8_t LayerAlpha() const;

    // The slots of the non-visual component.
    TKivSkinManager* GetSkinManager() override;
    double GetDFactor() override;
    bool DoWithShortCut(TMessage& msg) override;
    bool DoWithMouseWhell(TMessage& Msg) override;
    void DoDPIChange(double olddpi, double newdpi) override;
    // A colour set of its own: none, so the colour manager's colours hold.
    virtual TKivColorManager* GetColorSet() { return nullptr; }

    // Drawing of one level (popup_menu_draw.cpp), usable without a window.
    // Sizes the level of Parent (null: the first level) into Level(L).
    void SizeLevel(int L, TKivMenuItem* Parent);
    // Background, layout, items and buttons into Level(L).Draw.
    void DrawLevel(int L);
    void PresentLevel(int L);

    plat::TNotifyEvent OnPopup;
    TKivMenuPopupEvent OnBeforPopup;
    TKivMenuCloseEvent OnMenuClose;
    TKivMenuItemRightClick OnMenuItemRightClick;
    plat::TNotifyEvent OnSubMenuShow;
    plat::TNotifyEvent OnLastMenuShow;
    TKivMenuItemRightClick OnSubMenuItemRightClick;
    TKivMenuItemRightClick OnLastMenuItemRightClick;
    // Called for separators too, and for rows below the visible limit that DrawItem skipped, so a
    // handler cannot assume that the item was painted.
    TKivMenuItemDrawEvent OnMenuItemAfterDraw;
    // DefaultDraw arrives as true. Setting it to false skips the whole of DrawItem, so the check,
    // icon and caption rectangles then keep their earlier values.
    TKivMenuItemOwnerDrawEvent OnMenuItemOwnerDraw;
    TKivMenuItemMouseEvent OnMenuItemMouseMove;
    TKivMenuItemMouseEvent OnMenuItemMouseDown;
    TKivMenuItemMouseEvent OnMenuItemMouseUP;
    TKivMenuPositionEvent OnMenuShowPosition;
    // Called while sizing and again for each drawn frame. The handler works in unscaled pixels and
    // must give the same height both times, or the rows will not fit the height computed for the
    // window.
    TKivMenuItemMeasureEvent OnMenuItemMeasure;
    // Runs after the state colour is set, so it can override it. The caption width was measured
    // with the menu font, so a larger font chosen here can be cut off.
    TKivMenuItemFontEvent OnMenuItemFontSelect;
    // Used when no item skin is set; KivNoneColor leaves the background showing through.
    TKivMenuItemColorEvent OnMenuItemColorSelect;
    // Called when a background is built, not for each frame, so what it paints is cached and must
    // not depend on the hovered item.
    TKivMenuFormDrawEvent OnMenuFormAfterDraw;
    TKivColorEvent OnBorderSelect;
    TKivMenuItemEvent OnMenuItemDataDelete;
    // Receives the left edge of the row. The difference the handler makes is scaled, so at a
    // factor of 1.5 moving from 10 to 30 puts the text start at 40.
    TKivMenuItemOffsetEvent OnMenuItemOffSet;
    TKivFontEvent OnMenuBarFontSelect;
    TKivMenuItemColorEvent OnMenuItemArrowColorSelect;
    TKivMenuItemColorEvent OnMenuItemCheckColorSelect;

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

private:
    friend class TKivMenuItem;
    friend class TKivMenuForm;
    friend class TKivMenuBarSetting;

    // Every path that frees an item ends here (from its destructor).
    static void ItemGone(TKivMenuItem* Item);
    void ForgetItem(TKivMenuItem* Item);
    void AddToShortCutList(TKivMenuItem* Item);
    void FreeBacks(bool Main, bool Sub, bool Last);

    // popup_menu_forms.cpp
    TKivMenuItems* LevelItems(int L) const;
    TKivMenuItem* LevelParent(int L) const;
    bool ItemInLevel(const TKivMenuItem* Item, int L) const;
    TKivMenuForm* MakeForm(int L);
    void CloseLevel(int L);
    void ShowSubMenu(TKivMenuItem* Item);
    void ShowLastMenu(TKivMenuItem* Item);
    void Redraw(int L);
    TRect WorkAreaAt(TPoint P) const;
    TRect WorkAreaOf(TKivMenuForm* Form) const;
    void LevelMouseMove(int L, plat::TShiftState Shift, int X, int Y);
    void LevelMouseDown(int L, plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y);
    void LevelMouseUp(int L, plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y);
    void LevelWheel(int Delta);
    void ChooseItem(TKivMenuItem* Item);
    void ShowItemHint(int L, TKivMenuItem* Item);
    void HideItemHint(int L);
    void PauseTimerTick();
    void StartRepeat();
    void RepeatTick();
    bool ScrollStep(int L, bool Down);
    void FormMessage(TKivMenuForm* Form, plat::TMessage& M);

    // popup_menu_draw.cpp
    int DFactorNow() const;
    void BuildShadow();
    void BuildBack(int L);
    void DrawItem(int L, TBitmap32& Frame, TKivMenuItem* Item);
    void DrawScrollButton(int L, TBitmap32& Frame, bool Up);
    TRect CheckRectIn(const TRect& R);
    TRect ArrowRectIn(const TRect& R);
    int BarWidthNow();
    int ArrowWidth();
    int LineHeight();
    TSize ScrollBtnSize();
    TKivSkinItem* Skin(TKivSkinOrder Index);

    std::vector<TKivMenuItem*> FShortCutList;
    std::unique_ptr<TKivMenuBarSetting> FBarSetting;
    std::unique_ptr<TKivMenuSetting> FMenuSetting;
    std::unique_ptr<TKivMenuSkinSet> FSkinSet;
    TKivUIImgList* Fimagelist = nullptr;
    TKivMenuItems* FMenuItems = nullptr;
    TKivMenuItem* FSubRootItem = nullptr;
    std::unique_ptr<plat::TTimer> FUpDownClickTimer;
    std::unique_ptr<plat::TTimer> FPauseTimer;
    std::array<TLevel, 3> FLevels;
    bool FOnMouseEnter = false;
    bool FRightMode = false;
    bool FAcceptMouseDown = true;
    intptr_t FData = 0;
    std::unique_ptr<TBitmap32> FShadowBmp;
    TControl* FBindCtrl = nullptr;
    TKivMenuItem* FReadyItemRoot = nullptr;
    // Points into the tree without owning. DrawItem compares addresses, so a freed item must not
    // stay here: a new item at the same address would look hovered. The same holds for the pressed
    // item and the two root items.
    TKivMenuItem* FMenuItemOver = nullptr;
    TKivMenuItem* FMenuItemDown = nullptr;
    TKivMenuItem* FMainItemRoot = nullptr;
    TKivMenuItem* FSubItemRoot = nullptr;
    bool FCloneMode = false;
    // Empty until a level is sized or shown; SizeLevel fills it from the point 0,0 if it has no
    // width yet.
    TRect FWorkArea;
    double FDFactorCache = 1.0;
};

} // namespace kiv
