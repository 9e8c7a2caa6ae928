// A vertical list of live rows on the scroll box: every row is a container
// stacked from the top, hovered, pressed and selected like any control. The
// typed list and a ready-made list of icon-plus-caption rows.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ui/pui/scrollbox.h"

namespace pui {

using TOnListBoxItemClick = std::function<void(plat::TObject* Sender, TUiControl* Item)>;

class TUiCustomListBoxItem;

class TUiListBox : public TUiScrollBox {
public:
    int Count() const { return static_cast<int>(FChilds.size()); }
    TUiControl* Selected() const { return FSelection.empty() ? nullptr : FSelection.front(); }
    // Single selection; fires OnSelected once, also for nil or a control
    // that is not a row (which leaves the selection empty).
    void SetSelected(TUiControl* Value);
    // Fires OnSelected when the control was selected.
    void RemoveFromSelection(TUiControl* Ctrl);
    void ItemClicked(TUiControl* Item);
    TUiControl* MouseIn() const { return FMouseIn; }
    virtual void SetMouseIn(TUiControl* Ctrl);
    TUiBackground* Backround() const { return FBackround; }

    TNotifyEvent OnSelected;
    TOnListBoxItemClick OnItemClick;

    void AddChild(TUiControl* Ctrl, int Index = -1) override;
    void RemoveChild(TUiControl* Ctrl, bool Free) override;
    // Silent: the selection is emptied without OnSelected.
    void RemoveAll(bool Free) override;
    // Rows as wide as the list, as tall as the visible rows with their gaps.
    TSize GetContentSize() const override;

protected:
    void DoLeave() override;
    void DoCreate() override;
    void DoDestroy() override;

private:
    friend class TUiCustomListBoxItem;
    std::vector<TUiControl*> FSelection;
    TUiBackground* FBackround = nullptr; // owned by its layer
    TUiControl* FMouseIn = nullptr;
    TUiControl* FSelecting = nullptr; // the row whose own writer runs inside SetSelected
};

// The base of every row.
class TUiCustomListBoxItem : public TUiPanel {
public:
    bool Selected() const { return FSelected; }
    // Outside a list box only the flag changes.
    virtual void SetSelected(bool Value);
    int Index() const;

    TUiStatus GetStatus() const override;
    bool DoClick(int X, int Y) override;
    bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void ChildStatusChanged(TUiControl* Child, TUiStatus Status) override;

protected:
    void DoCreate() override;

private:
    friend class TUiListBox;
    TUiListBox* ListBox() const { return dynamic_cast<TUiListBox*>(FParent); }
    bool FSelected = false;
};

template <typename T> class TUiListBoxOf : public TUiListBox {
public:
    T* AddItem() {
        T* item = TUiControl::Create<T>();
        AddChild(item, -1);
        return item;
    }
    int AddItem(T* Item) {
        AddChild(Item, -1);
        return Count() - 1;
    }
    T* GetItem(int Index) const {
        if (Index < 0 || Index >= Count()) throw std::out_of_range("Argument out of range");
        return static_cast<T*>(FChilds[static_cast<size_t>(Index)]);
    }
    T* Selected() const { return dynamic_cast<T*>(TUiListBox::Selected()); }
    void SetSelected(T* Value) { TUiListBox::SetSelected(Value); }
};

class TUiSimpleListBoxItem : public TUiCustomListBoxItem {
public:
    const std::string& Icon() const { return FIcon->Resindex(); }
    void SetIcon(const std::string& Value);
    const std::string& Caption() const { return FLabel->Text(); }
    void SetCaption(const std::string& Value) { FLabel->SetText(Value); }
    TUiStringDrawer* Label() const { return FLabel; }
    TUiResourceDrawer* IconDrawer() const { return FIcon; }
    TUiDrawLayer* LayerContent() const { return FLayerContent; }
    void* Data = nullptr;

protected:
    void DoCreate() override;

private:
    TUiStringDrawer* FLabel = nullptr;
    TUiResourceDrawer* FIcon = nullptr;
    TUiDrawLayer* FLayerContent = nullptr;
};

class TUiSimpleListBox : public TUiListBoxOf<TUiSimpleListBoxItem> {
public:
    using TUiListBoxOf<TUiSimpleListBoxItem>::AddItem;
    TUiSimpleListBoxItem* AddItem(const std::string& Caption, void* Obj);
    int ItemHeight = 24;
    int ItemMarginLeft = 0;
    int TextMargin = 0;
};

} // namespace pui
