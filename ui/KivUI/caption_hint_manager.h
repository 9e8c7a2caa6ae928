// The words of the Kiv library an application translates: the hints of a
// form's caption buttons, the edits' context-menu captions and the captions
// of message-box buttons. Readers take them when needed; only the caption
// button hints report a change.
#pragma once

#include <string>

#include "platform/rtl/classes.h"

namespace kiv {

class TKivCaptionHintManager;

// Name (published order).
#define KIV_FORM_BTN_HINTS(X) X(Min) X(Max) X(Skin) X(Restore) X(Close) X(Menu)

class TFormBtnHint : public plat::TPersistent {
public:
    // The owner is required: the writers report to it.
    explicit TFormBtnHint(TKivCaptionHintManager& AOwner) : FOwner(AOwner) {}
#define KIV_HINT_ACCESS(Name)                               \
    const std::string& Name() const { return F##Name; }     \
    void Set##Name(const std::string& Value) { Write(F##Name, Value); }
    KIV_FORM_BTN_HINTS(KIV_HINT_ACCESS)
#undef KIV_HINT_ACCESS

private:
    void Write(std::string& Field, const std::string& Value);
    TKivCaptionHintManager& FOwner;
#define KIV_HINT_FIELD(Name) std::string F##Name;
    KIV_FORM_BTN_HINTS(KIV_HINT_FIELD)
#undef KIV_HINT_FIELD
};

// Name, default text.
#define KIV_EDIT_MENU_CAPTIONS(X) \
    X(Undo, "Undo") X(Cut, "Cut") X(Copy, "Copy") X(Paste, "Paste") X(Delete, "Delete") X(SelAll, "Select All")
#define KIV_BTN_CAPTIONS(X)                                                                                    \
    X(BtnOk, "Ok") X(BtnCancel, "Cancel") X(BtnAbort, "Abort") X(BtnRetry, "Retry") X(BtnYes, "Yes")           \
    X(BtnNo, "No") X(BtnIgnore, "Ignore") X(BtnClose, "Close") X(BtnAll, "All") X(BtnHelp, "Help")             \
    X(BtnYesToAll, "Yes to All") X(BtnNoToAll, "No to All")

#define KIV_CAPTION_ACCESS(Name, Default)                   \
    const std::string& Name() const { return F##Name; }     \
    void Set##Name(const std::string& Value) { F##Name = Value; }
#define KIV_CAPTION_FIELD(Name, Default) std::string F##Name = Default;

class TKivEditMenuCaptionSet : public plat::TPersistent {
public:
    KIV_EDIT_MENU_CAPTIONS(KIV_CAPTION_ACCESS)
private:
    KIV_EDIT_MENU_CAPTIONS(KIV_CAPTION_FIELD)
};

class TKivBtnCaptionSet : public plat::TPersistent {
public:
    KIV_BTN_CAPTIONS(KIV_CAPTION_ACCESS)
private:
    KIV_BTN_CAPTIONS(KIV_CAPTION_FIELD)
};
#undef KIV_CAPTION_ACCESS
#undef KIV_CAPTION_FIELD

class TKivCaptionHintManager : public plat::TComponent {
public:
    explicit TKivCaptionHintManager(plat::TComponent* AOwner = nullptr)
        : plat::TComponent(AOwner), FFormBtnHintSet(*this) {}

    TFormBtnHint& FormBtnHintSet() { return FFormBtnHintSet; }
    TKivEditMenuCaptionSet& EditCaptionSet() { return FEditCaptionSet; }
    TKivBtnCaptionSet& BtnCaptionSet() { return FBtnCaptionSet; }

    plat::TNotifyEvent OnFormBtnHintChange;

private:
    friend class TFormBtnHint;
    TFormBtnHint FFormBtnHintSet;
    TKivEditMenuCaptionSet FEditCaptionSet;
    TKivBtnCaptionSet FBtnCaptionSet;
};

} // namespace kiv
