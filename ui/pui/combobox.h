// The PUI combo box: a panel carrying an edit, an optional icon and a drop
// button, and a popup PUI window that shows the choices as a list box. The
// popup never takes the keyboard focus; it closes when an item is clicked,
// when it loses activation or when the application is deactivated.
#pragma once

#include <string>

#include "ui/pui/edit.h"
#include "ui/pui/listbox.h"
#include "ui/pui/window.h"

namespace pui {

class TUiCustomComboBox;

class TUiAbstractComboBoxListWnd : public TUiWindow {
public:
    // Sizes the window for its content; returns the content's size.
    virtual TSize FitList(TPoint Position) = 0;
    // Open now, or closed by losing the activation just before (the press
    // that took it lands right after).
    bool OpenOrJustClosed() const;

protected:
    void DoCreate() override;
    void WndProc(TMessage& Message) override;
    void GetWindowStyles(plat::HWND Wnd, int& Style, int& ExStyle) override;

    uint64_t FDeactivatedAt = 0;
};

class TUiComboBoxListWnd : public TUiAbstractComboBoxListWnd {
public:
    class TComboBoxList : public TUiListBox {};

    TComboBoxList* ListBox() const { return FListBox; }
    TUiCustomComboBox* ComboBox() const { return FComboBox; }
    void SetComboBox(TUiCustomComboBox* Value) { FComboBox = Value; }
    TSize FitList(TPoint Position) override;

protected:
    void DoCreate() override;

private:
    TComboBoxList* FListBox = nullptr;
    TUiCustomComboBox* FComboBox = nullptr;
};

class TUiCustomComboBox : public TUiPanel {
public:
    // Hovering or pressing the edit or the button shows the whole box so.
    class TComboBoxEdit : public TUiEdit {
    public:
        void SetMouseStatus(TUiStatus Value) override;
    };
    class TComboBoxBtn : public TUiButton {
    public:
        void SetMouseStatus(TUiStatus Value) override;
        bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
        bool DoClick(int X, int Y) override;

    private:
        bool FListOpenAtPress = false;
    };

    TUiAbstractComboBoxListWnd* ListWnd() const { return FListWnd; }
    TUiImage* Icon() const { return FIcon; }
    TComboBoxEdit* Edit() const { return FEdit; }
    TComboBoxBtn* Btn() const { return FBtn; }
    std::string Text() const { return FEdit->Text(); }
    void SetText(const std::string& Value) { FEdit->SetText(Value); }
    // The list window is open (shown).
    bool DroppedDown() const;

    // X, Y: screen pixels of the box's bottom-left corner.
    virtual void DropDown(int X, int Y);

protected:
    friend class TComboBoxBtn;
    virtual TUiAbstractComboBoxListWnd* CreateListWnd();
    void DoCreate() override;
    void DoDestroy() override;

    TUiAbstractComboBoxListWnd* FListWnd = nullptr; // owned
    TUiImage* FIcon = nullptr;
    TComboBoxEdit* FEdit = nullptr;
    TComboBoxBtn* FBtn = nullptr;
};

class TUiComboBoxListItem : public TUiCustomListBoxItem {
public:
    static TUiComboBoxListItem* Make(const std::string& Caption, void* D);

    std::string Text() const { return GetText(); }
    void SetText(const std::string& Value) { DoSetText(Value); }
    void* Data() const { return GetData(); }
    void SetData(void* Value) { DoSetData(Value); }
    TUiLabel* Label() const { return FLabel; }

protected:
    virtual void* GetData() const { return FData; }
    virtual std::string GetText() const { return FLabel->Caption(); }
    virtual void DoSetData(void* Value) { FData = Value; }
    virtual void DoSetText(const std::string& Value) { FLabel->SetCaption(Value); }
    void DoCreate() override;

    TUiLabel* FLabel = nullptr;
    void* FData = nullptr;
};

class TUiComboBox : public TUiCustomComboBox {
public:
    TNotifyEvent OnSelected;
    TUiMargins ItemMargins{2, 2, 0, 0};
    std::string ItemResindex;

    TUiComboBoxListWnd* List() const { return static_cast<TUiComboBoxListWnd*>(FListWnd); }
    TUiComboBoxListItem* Selected() const;
    void SetSelected(TUiComboBoxListItem* Value);
    int Itemindex() const;
    void SetItemindex(int Value);
    int Count() const;
    void Clear();
    TUiComboBoxListItem* AddItem(const std::string& Caption, void* Data, int Index = -1);
    void AddItem(TUiComboBoxListItem* Item, int Index = -1);
    // Raises std::out_of_range outside 0..Count - 1.
    TUiComboBoxListItem* GetItem(int Index) const;
    virtual void ItemSelected();

protected:
    TUiAbstractComboBoxListWnd* CreateListWnd() override;
    void DoCreate() override;
};

} // namespace pui
