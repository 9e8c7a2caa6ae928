// The edit forms place: the owner-drawn edit in a skinned box, with an
// optional leading icon or check box, an optional extra button at the right
// end, hints over both, and a blinking inline hint that stands in for the
// content for a while.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/KivUI/custom_edit.h"
#include "ui/KivUI/popup_menu.h"

namespace kiv {

// Everything between here and the TKivEdit class may hold or pass pointers to these types but
// can't call into them, so members that need the edit itself, such as Changed and Scaled, are only
// declared in this header.
class TKivEdit;
class TKivUIImgList;

using TKivEditDrawExtraBtnEvent = std::function<void(TObject* Sender, TBitmap32*& ImgExtra, int& BtnStateCount)>;
using TKivEditUserCustomRectEvent = std::function<void(TObject* Sender, int& OffsetLeft, int& OffsetRight)>;

// The extra button; every writer repaints the edit on a change.
class TKivEditExtraSet : public plat::TPersistent {
public:
    explicit TKivEditExtraSet(TKivEdit* AOwner) : FOwner(AOwner) {}
    bool ShowExtra() const { return FShowExtra; }
    void SetShowExtra(bool Value) { Write(FShowExtra, Value); }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value) { Write(FCaption, Value); }
    int BtnWidth() const { return FBtnWidth; }
    void SetBtnWidth(int Value) { Write(FBtnWidth, Value); }
    const std::string& ExtraHint() const { return FExtraHint; }
    void SetExtraHint(const std::string& Value) { Write(FExtraHint, Value); }
    bool AutoHide() const { return FAutoHide; }
    void SetAutoHide(bool Value) { Write(FAutoHide, Value); }

private:
    // Stores Value before calling Changed, so a repaint already sees the new setting. An equal
    // value returns early, which keeps repeated writes from causing repaints. Field and Value must
    // have the same type, because both deduce T.
    template <class T> void Write(T& Field, const T& Value) {
        if (Field == Value) return;
        Field = Value;
        Changed();
    }
    void Changed();
    // Points back at the edit and does not own it; TKivEdit holds this set through a unique_ptr.
    TKivEdit* FOwner;
    bool FShowExtra = false;
    std::string FCaption;
    int FBtnWidth = 20;
    std::string FExtraHint;
    bool FAutoHide = false;
};

// Name, default: the gaps that place the parts, stored unscaled.
#define KIV_EDIT_MARGINS(X)                                                                                        \
    X(Txt, 2) X(Check, 2) X(ImgList, 2) X(Btn, 2) X(LeftOffset, 0) X(RightOffset, 0) X(TopOffset, 0)               \
    X(BottomOffset, 0)

// Writing stores only; reading scales by the edit's DPI factor above 1.
class TKivEditMarginSet : public plat::TPersistent {
public:
    explicit TKivEditMarginSet(TKivEdit* AOwner) : FOwner(AOwner) {}
// For Txt this yields Txt(), which returns Scaled(FTxt), and SetTxt, which writes FTxt. Getter and
// setter are therefore not inverses above factor 1: at 1.5 a stored 2 reads as 3, and writing that
// 3 back would have it scaled again on the next read.
#define KIV_EDIT_MARGIN_ACCESS(Name, Default)                \
    int Name() const { return Scaled(F##Name); }             \
    void Set##Name(int Value) { F##Name = Value; }
    KIV_EDIT_MARGINS(KIV_EDIT_MARGIN_ACCESS)
#undef KIV_EDIT_MARGIN_ACCESS

private:
    int Scaled(int Value) const;
    TKivEdit* FOwner;
#define KIV_EDIT_MARGIN_FIELD(Name, Default) int F##Name = Default;
    // The same list generates the fields and the accessors, so a new X(Name, Default) entry adds
    // the getter, the setter and the initialised field together.
    KIV_EDIT_MARGINS(KIV_EDIT_MARGIN_FIELD)
#undef KIV_EDIT_MARGIN_FIELD
};

// Name: skin item indices; NumberChar and EnglishChar are stored only.
#define KIV_EDIT_SKINS(X) X(Box) X(ExtraBtn) X(Input) X(Pass) X(NumberChar) X(EnglishChar) X(Graph) X(Check)

// Each entry of the list becomes a getter, a setter that goes through Write, and a field starting
// at -1. The menu's skin is a separate object owned by this set and reached through Popup().
class TKivEditSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivEditSkinSet(TKivEdit* AOwner);
    ~TKivEditSkinSet() override;
#define KIV_EDIT_SKIN_ACCESS(Name)                           \
    TKivSkinOrder Name() const { return F##Name; }           \
    void Set##Name(TKivSkinOrder Value) { Write(F##Name, Value); }
    KIV_EDIT_SKINS(KIV_EDIT_SKIN_ACCESS)
#undef KIV_EDIT_SKIN_ACCESS
    // The context menu's skin.
    TKivMenuSkinSet& Popup() { return *FPopup; }
    void Assign(plat::TPersistent* Source) override;

private:
    void Write(TKivSkinOrder& Field, TKivSkinOrder Value);
// -1 is the value before any skin order has been assigned; code that uses an order has to expect
// it.
#define KIV_EDIT_SKIN_FIELD(Name) TKivSkinOrder F##Name = -1;
    KIV_EDIT_SKINS(KIV_EDIT_SKIN_FIELD)
#undef KIV_EDIT_SKIN_FIELD
    std::unique_ptr<TKivMenuSkinSet> FPopup;
};

// The three owned sets carry the settings, the rectangles record where the icon, check box and
// extra button lie, and the inset hooks tell the base how much room those parts take from the
// text.
class TKivEdit : public TKivCustomEdit {
public:
    explicit TKivEdit(TComponent* AOwner);
    ~TKivEdit() override;

    // ---- settings ----
    TKivEditExtraSet& ExtraSet() { return *FExtraSet; }
    TKivEditMarginSet& MarginSet() { return *FMarginSet; }
    TKivEditSkinSet& SkinSet() { return *FSkinSet; }
    TKivUIImgList* ImageList() const { return FImageList; }
    void SetImageList(TKivUIImgList* Value);
    int ImgIndex() const { return FImgindex; }
    void SetImgIndex(int Value);
    const std::string& ImgListHint() const { return FImgListHint; }
    // Stores the text without a repaint, unlike the writers of the extra button's set.
    void SetImgListHint(const std::string& Value) { FImgListHint = Value; }
    bool ShowCheckBox() const { return FShowCheckBox; }
    void SetShowCheckBox(bool Value);
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);

    // ---- public state ----
    bool ImgOver() const { return Fimgover; }
    TRect ImgRect() const { return FimgRect; }
    TRect CheckRect() const { return FCheckRect; }
    TRect BtnExtraRect() const { return FBtnExtraRect; }
    bool BtnExtraOver() const { return FBtnExtraOver; }
    bool BtnExtraDown() const { return FBtnExtraDown; }
    int EditLeft() const { return FEditLeft; }
    int EditRight() const { return FEditRight; }
    // The blinking hint: its remaining showings and whether it is in a shown phase.
    int HintCount() const { return FHintCount; }
    bool TxtHintShowing() const;

    // ---- commands ----
    void Restore() override { DoClear(); }
    // Restore runs the same DoClear, so restoring this control empties it and does not bring back
    // an earlier text.
    void Clear() { DoClear(); }
    void SelectAll() { DoSelectAll(); }
    void Paste() { DoPaste(); }
    void Delete() {
        // DeleteSelection is called directly, so the read-only state is tested here first; in a
        // read-only edit the call changes nothing.
        if (!OnlyRead()) DeleteSelection();
    }
    void Copy() { DoCopy(); }
    void Cut() { DoCut(); }
    void UnDo() { DoUndo(); }
    void ActiveEditHint(const std::string& Str, int X, int Y);
    void CloseEditHint();
    // Shows Info in AColor HintCount times for Intval ms each, with a blank
    // interval after each showing; the first call's interval stays.
    void ShowTxtHint(const std::string& Info, plat::TColor AColor, int Intval, int HintCount);

    // ---- hooks of the base ----
    int GetTextLeftInset() override { return FEditLeft; }
    // The side insets return stored numbers, so they change only when FEditLeft and FEditRight are
    // written. The top and bottom insets read the margin set on each call and follow a new offset
    // or DPI factor at once.
    int GetTextRightInset() override { return FEditRight; }
    int GetTextTopInset() override { return FMarginSet->TopOffset(); }
    int GetTextBottomInset() override { return FMarginSet->BottomOffset(); }
    // Hands the base the same object that SkinSet().Popup() exposes, so a change made there
    // reaches the menu's skin without copying. FSkinSet keeps the ownership.
    TKivMenuSkinSet* GetMenuSkinSet() override { return &FSkinSet->Popup(); }
    bool DoDrawBackground(TBitmap32* Buffer, const TRect& Rect, uint8_t Alpha) override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) override;

    plat::TNotifyEvent OnImgListClick;
    plat::TNotifyEvent OnBtnExtraClick;
    plat::TNotifyEvent OnCheckChange;
    // The bitmap pointer and the state count are passed by reference, so a handler can replace
    // both. OnUserCustomRect passes its two offsets the same way.
    TKivEditDrawExtraBtnEvent OnOwnerDrawBtnExtra;
    TKivEditUserCustomRectEvent OnUserCustomRect;
    TKivColorEvent OnBtnExtraColorSelect;
    TKivColorEvent OnTxtHintColorSelect;

    void WndProc(TMessage& Message) override;

protected:
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;
    plat::TColor GetTxtHintColor() override;
    bool DrawPassChar(TBitmap32* Bitmap, TRect Box, bool Selected, uint8_t Alpha) override;
    bool DrawCaretImage(TBitmap32* Bitmap, int X, TRect Rect, uint8_t Alpha) override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;

private:
    void DrawCheck(TBitmap32& Dst, const TRect& Arect);
    void DrawIcon(TBitmap32& Dst, const TRect& Arect, uint8_t Alpha);
    void DrawExtraBtn(TBitmap32& Dst, const TRect& Arect, uint8_t Alpha);
    void DrawPartText(TBitmap32& Dst, const TRect& R, const std::string& Text, uint32_t Flags);
    // By the rule given at ShowTxtHint, a first call with 500 ms and 3 showings runs for 3 * (500
    // + 500) = 3000 ms in all.
    void HintTick();
    int Scaled(int Value) const;

    // A plain pointer that is not owned, and null until a list is set, so test it before use.
    TKivUIImgList* FImageList = nullptr;
    std::string FImgListHint;
    int FImgindex = -1;
    // Equal sides give a rectangle of zero width and height, so the part covers no area until it
    // has been given a place. The check box and the extra button start the same way.
    TRect FimgRect{-1, -1, -1, -1};
    bool Fimgover = false;
    bool FimgDown = false;
    bool FShowCheckBox = false;
    bool FChecked = false;
    TRect FCheckRect{-1, -1, -1, -1};
    bool FCheckDown = false;
    bool FcheckOver = false;
    int FBtnExtraWidth = 0;
    TRect FBtnExtraRect{-1, -1, -1, -1};
    bool FBtnExtraOver = false;
    bool FBtnExtraDown = false;
    // The accessors and the inset hooks dereference these three sets without a test, so all of
    // them must exist before the edit is used and none may be reset while it lives.
    std::unique_ptr<TKivEditExtraSet> FExtraSet;
    std::unique_ptr<TKivEditMarginSet> FMarginSet;
    std::unique_ptr<TKivEditSkinSet> FSkinSet;
    int FEditLeft = 2;
    int FEditRight = 2;
    // Declared after the three sets, so it is destroyed before them, since members go in reverse
    // order of declaration.
    std::unique_ptr<plat::TTimer> FHintTimer;
    int FHintCount = 0;
    std::string FHintStr;
    plat::TColor FHintColor = plat::clRed;
};

} // namespace kiv
