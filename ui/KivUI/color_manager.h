// The Kiv colour theme: seventeen colour sets (one colour per state or part)
// owned by a TKivColorManager, which reports every change of a colour
// through OnColorChange. The first manager created is the process-wide
// default of controls that have none of their own.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/color.h"
#include "platform/rtl/classes.h"

namespace kiv {

using plat::TColor;
// The VCL's extended colour the sets use.
constexpr TColor clSkyBlue = 0xF0CAA6;
class TKivColorManager;
class TKivColorSet;

// How a member's writer behaves: it notifies the manager, it stores silently,
// or it notifies but the member is not published (not in form files).
enum TKivColorWrite { cwNotify, cwSilent, cwHidden };

struct TKivColorMember {
    const char* Name;
    TColor (*Get)(const TKivColorSet&);
    void (*Set)(TKivColorSet&, TColor);
    TKivColorWrite Write;
};

class TKivColorSet : public plat::TPersistent {
public:
    explicit TKivColorSet(TKivColorManager* AOwner) : FOwner(AOwner) {}
    TKivColorManager* Owner() const { return FOwner; }
    // The set's colours in published order (the unpublished ones last).
    virtual std::span<const TKivColorMember> Members() const = 0;

protected:
    // The writers: an equal value does nothing, another is stored and, when
    // Notify, reported to the owner with this set as the one that changed.
    void Write(TColor& Field, TColor Value, TKivColorWrite Mode);

private:
    TKivColorManager* FOwner;
};

// Each set's members, written once: name, default, writer kind. "Base"
// classes start at 0 (clBlack); their derived classes set defaults of their
// own through the writers.
#define KIV_BASE_COLOR(M) \
    M(Normal, plat::clBlack, cwNotify) M(Over, plat::clBlack, cwNotify) M(Down, plat::clBlack, cwNotify) \
    M(Disable, plat::clGrayText, cwNotify)
#define KIV_BASE_MENU_COLOR(M) \
    M(Normal, plat::clBlack, cwNotify) M(Over, plat::clBlack, cwNotify) M(Down, plat::clBlack, cwNotify) \
    M(Disable, plat::clBlack, cwNotify) M(Select, plat::clHighlight, cwNotify)
#define KIV_BASE_BTN_COLOR(M) \
    M(Normal, 0, cwNotify) M(Over, 0, cwNotify) M(Down, 0, cwNotify) M(Disable, 0, cwNotify) \
    M(Select, 0, cwNotify) M(Focus, 0, cwNotify)
#define KIV_BASE_ITEM_COLOR(M) KIV_BASE_BTN_COLOR(M)
#define KIV_BASE_CHECK_COLOR(M) \
    M(Normal, 0, cwNotify) M(Over, 0, cwNotify) M(Down, 0, cwNotify) M(Disable, 0, cwNotify) \
    M(Select, 0, cwHidden)
#define KIV_BASE_BORDER_COLOR(M) \
    M(Normal, 0xADADAD, cwNotify) M(Active, 0xE8B383, cwNotify) M(Disable, 0xBFBFBF, cwNotify)
#define KIV_CAPTION_COLOR(M) M(Normal, plat::clWhite, cwNotify) M(Active, plat::clWhite, cwNotify)
#define KIV_CAPTION_FONT_COLOR(M) M(Normal, plat::clBlack, cwNotify) M(Active, plat::clBlack, cwNotify)
#define KIV_STAR_COLOR(M) M(Back, plat::clSilver, cwNotify) M(Front, 0x00BAFE, cwNotify)
#define KIV_TRIANGLE_COLOR(M) \
    M(Normal, 0x7E7E7E, cwNotify) M(Over, 0xAEAEAE, cwNotify) M(Down, 0x737373, cwNotify) \
    M(Disable, 0xC6C6C6, cwNotify)
#define KIV_LINE_COLOR(M) \
    M(Split, plat::clSilver, cwNotify) M(Input, plat::clBlack, cwNotify) M(InputSelect, plat::clFuchsia, cwNotify) \
    M(MenuSplit, plat::clSilver, cwNotify) M(HeadSplit, plat::clSilver, cwNotify) \
    M(Expand, plat::clBlack, cwNotify) M(ScrollCenter, plat::clWhite, cwNotify)
#define KIV_EDIT_FONT_COLOR(M) \
    M(Pass, plat::clBlack, cwNotify) M(Select, plat::clWhite, cwNotify) M(Over, clSkyBlue, cwNotify) \
    M(Down, clSkyBlue, cwNotify) M(Disable, plat::clGrayText, cwNotify) M(Link, clSkyBlue, cwNotify)
#define KIV_MENU_BAR_COLOR(M) \
    M(Select, plat::clHotLight, cwNotify) M(Over, clSkyBlue, cwNotify) M(Down, plat::clHighlight, cwNotify)
#define KIV_SELECT_COLOR(M) M(Edit, plat::clHighlight, cwNotify) M(ListBox, clSkyBlue, cwNotify)
#define KIV_FORM_COLOR(M) \
    M(Msg, plat::clWhite, cwNotify) M(Main, plat::clBtnFace, cwNotify) M(Drop, plat::clWhite, cwNotify) \
    M(Menu, plat::clWhite, cwNotify) M(Hint, plat::clWhite, cwNotify)
#define KIV_PROGRESS_COLOR(M) \
    M(Back, plat::clSilver, cwNotify) M(Load, clSkyBlue, cwNotify) M(Front, plat::clHighlight, cwNotify)
#define KIV_SWITCH_COLOR(M) \
    M(SwitchOff, plat::clGray, cwNotify) M(SwitchOn, plat::clHotLight, cwSilent) M(Btn, 0xF8F8F8, cwNotify) \
    M(BtnOver, 0xFDF0E6, cwSilent) M(BtnDown, 0xFDF0E6, cwSilent) M(Board, plat::clSilver, cwNotify)
#define KIV_SLIDER_COLOR(M) \
    M(Normal, plat::clScrollBar, cwNotify) M(Over, plat::clBtnShadow, cwNotify) M(Down, plat::clBtnShadow, cwNotify) \
    M(Select, plat::clHighlight, cwNotify) M(Disable, plat::clNone, cwNotify)

#define KIV_COLOR_FIELD(Name, Default, Mode) TColor F##Name = Default;
#define KIV_COLOR_ACCESS(Name, Default, Mode)      \
    TColor Name() const { return F##Name; }        \
    void Set##Name(TColor Value) { Write(F##Name, Value, Mode); }

#define KIV_COLOR_SET_CLASS(Class, MEMBERS)                                      \
    class Class : public TKivColorSet {                                          \
    public:                                                                      \
        explicit Class(TKivColorManager* AOwner) : TKivColorSet(AOwner) {}       \
        MEMBERS(KIV_COLOR_ACCESS)                                                \
        std::span<const TKivColorMember> Members() const override;               \
                                                                                 \
    private:                                                                     \
        MEMBERS(KIV_COLOR_FIELD)                                                 \
    };

// Class, members.
#define KIV_COLOR_SET_CLASSES(X)                        \
    X(TKivBaseColor, KIV_BASE_COLOR)                    \
    X(TKivBaseMenuColor, KIV_BASE_MENU_COLOR)           \
    X(TKivBaseBtnColor, KIV_BASE_BTN_COLOR)             \
    X(TKivBaseItemColor, KIV_BASE_ITEM_COLOR)           \
    X(TKivBaseCheckColor, KIV_BASE_CHECK_COLOR)         \
    X(TKivBaseBorderColor, KIV_BASE_BORDER_COLOR)       \
    X(TKivCaptionColor, KIV_CAPTION_COLOR)              \
    X(TKivCaptionFontColor, KIV_CAPTION_FONT_COLOR)     \
    X(TKivStarColor, KIV_STAR_COLOR)                    \
    X(TKivTriangleColor, KIV_TRIANGLE_COLOR)            \
    X(TKivLineColor, KIV_LINE_COLOR)                    \
    X(TKivEditFontColor, KIV_EDIT_FONT_COLOR)           \
    X(TKivMenuBarColor, KIV_MENU_BAR_COLOR)             \
    X(TKivSelectColor, KIV_SELECT_COLOR)                \
    X(TKivFormColor, KIV_FORM_COLOR)                    \
    X(TKivProgressColor, KIV_PROGRESS_COLOR)            \
    X(TKivSwitchColor, KIV_SWITCH_COLOR)                \
    X(TKivSliderColor, KIV_SLIDER_COLOR)

KIV_COLOR_SET_CLASSES(KIV_COLOR_SET_CLASS)

// Sets that only give their base new defaults: class, base, defaults in
// writer order (base member name, value).
#define KIV_BTN_FONT_DEFAULTS(D) \
    D(Normal, plat::clBlack) D(Over, plat::clBlack) D(Down, plat::clBlack) D(Disable, plat::clGrayText) \
    D(Select, plat::clBlack) D(Focus, plat::clBlack)
#define KIV_ITEM_FONT_DEFAULTS(D) \
    D(Normal, plat::clBlack) D(Over, plat::clWhite) D(Down, plat::clWhite) D(Disable, plat::clGrayText) \
    D(Select, plat::clWhite) D(Focus, plat::clWhite)
#define KIV_BTN_DEFAULTS(D) \
    D(Normal, 0xF8F8F8) D(Over, 0xFDF0E6) D(Down, 0xFDF0E6) D(Disable, 0xF3F3F3) D(Select, plat::clHighlight) \
    D(Focus, 0xF8F8F8)
#define KIV_ITEM_DEFAULTS(D) \
    D(Normal, plat::clNone) D(Over, clSkyBlue) D(Down, clSkyBlue) D(Disable, plat::clSilver) \
    D(Select, plat::clHighlight) D(Focus, plat::clHotLight)
#define KIV_BAR_DEFAULTS(D) \
    D(Normal, clSkyBlue) D(Over, plat::clHighlight) D(Down, plat::clHighlight) D(Disable, plat::clGray) \
    D(Select, plat::clHotLight) D(Focus, plat::clBlue)
#define KIV_CHECK_DEFAULTS(D) \
    D(Normal, plat::clBlack) D(Over, plat::clBlack) D(Down, plat::clBlack) D(Disable, plat::clGray) \
    D(Select, plat::clHighlight)
#define KIV_HEAD_DEFAULTS(D) \
    D(Normal, plat::clWhite) D(Over, 0xF9EBD9) D(Down, 0xF4DCBC) D(Disable, 0xF3F3F3) D(Select, 0xFFE8CC)

#define KIV_DERIVED_COLOR_SETS(X)                                \
    X(TKivBtnFontColor, TKivBaseBtnColor, KIV_BTN_FONT_DEFAULTS) \
    X(TKivItemFontColor, TKivBaseItemColor, KIV_ITEM_FONT_DEFAULTS) \
    X(TKivBtnColor, TKivBaseBtnColor, KIV_BTN_DEFAULTS)          \
    X(TKivItemColor, TKivBaseItemColor, KIV_ITEM_DEFAULTS)       \
    X(TKivBarColor, TKivBaseItemColor, KIV_BAR_DEFAULTS)         \
    X(TKivCheckColor, TKivBaseCheckColor, KIV_CHECK_DEFAULTS)    \
    X(TKivHeadColor, TKivBaseCheckColor, KIV_HEAD_DEFAULTS)

#define KIV_DERIVED_COLOR_CLASS(Class, Base, DEFAULTS)   \
    class Class : public Base {                          \
    public:                                              \
        explicit Class(TKivColorManager* AOwner);        \
    };
KIV_DERIVED_COLOR_SETS(KIV_DERIVED_COLOR_CLASS)
#undef KIV_DERIVED_COLOR_CLASS
#undef KIV_COLOR_SET_CLASS
#undef KIV_COLOR_ACCESS
#undef KIV_COLOR_FIELD

// The text colours; its six sets are owned by the manager for notification
// and freed with this object.
#define KIV_FONT_COLOR_SETS(X)                \
    X(Caption, TKivCaptionFontColor)          \
    X(Common, TKivBaseColor)                  \
    X(Btn, TKivBtnFontColor)                  \
    X(Edit, TKivEditFontColor)                \
    X(Item, TKivItemFontColor)                \
    X(Menu, TKivBaseMenuColor)

class TKivFontColor : public plat::TPersistent {
public:
    explicit TKivFontColor(TKivColorManager* AOwner);
    ~TKivFontColor() override;
    TKivFontColor(const TKivFontColor&) = delete;
    TKivFontColor& operator=(const TKivFontColor&) = delete;
#define KIV_FONT_SET_ACCESS(Name, Class) Class* Name() const { return F##Name.get(); }
    KIV_FONT_COLOR_SETS(KIV_FONT_SET_ACCESS)
#undef KIV_FONT_SET_ACCESS

private:
#define KIV_FONT_SET_FIELD(Name, Class) std::unique_ptr<Class> F##Name;
    KIV_FONT_COLOR_SETS(KIV_FONT_SET_FIELD)
#undef KIV_FONT_SET_FIELD
};

// The manager's colour sets after Font, in published order.
#define KIV_COLOR_MANAGER_SETS(X)       \
    X(Border, TKivBaseBorderColor)      \
    X(Btn, TKivBtnColor)                \
    X(Caption, TKivCaptionColor)        \
    X(Item, TKivItemColor)              \
    X(Triangle, TKivTriangleColor)      \
    X(Check, TKivCheckColor)            \
    X(Line, TKivLineColor)              \
    X(Select, TKivSelectColor)          \
    X(Form, TKivFormColor)              \
    X(Progress, TKivProgressColor)      \
    X(Switch, TKivSwitchColor)          \
    X(Slider, TKivSliderColor)          \
    X(Bar, TKivBarColor)                \
    X(Head, TKivHeadColor)              \
    X(MenuBar, TKivMenuBarColor)        \
    X(Star, TKivStarColor)

class TKivColorManager : public plat::TComponent {
public:
    explicit TKivColorManager(plat::TComponent* AOwner = nullptr);
    ~TKivColorManager() override;

    // The first manager created, until it is destroyed (then none).
    static TKivColorManager* Default();

    TKivFontColor* Font() const { return FFont.get(); }
#define KIV_MANAGER_SET_ACCESS(Name, Class) Class* Name() const { return F##Name.get(); }
    KIV_COLOR_MANAGER_SETS(KIV_MANAGER_SET_ACCESS)
#undef KIV_MANAGER_SET_ACCESS

    // Every colour set with its dotted path ("Font.Btn", "Border"), in
    // published order: what form files and themes address.
    std::vector<std::pair<std::string, TKivColorSet*>> Sets() const;

    // Calls OnColorChange with the set that changed as Sender.
    void ColorChange(plat::TPersistent* Aitem);

    plat::TNotifyEvent OnColorChange;

private:
    std::unique_ptr<TKivFontColor> FFont;
#define KIV_MANAGER_SET_FIELD(Name, Class) std::unique_ptr<Class> F##Name;
    KIV_COLOR_MANAGER_SETS(KIV_MANAGER_SET_FIELD)
#undef KIV_MANAGER_SET_FIELD
};

} // namespace kiv
