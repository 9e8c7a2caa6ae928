/*
 * Checks the Kiv core's settings objects, lookups and links without a real form decorator. A mock
 * decorator owns the settings objects and logs the repaint and caption calls their setters make,
 * so a test clears the log, sets a value and compares the whole log. The reader tests change the
 * mock's scale factor and read the same objects again. The link tests delete managers, decorators
 * or popup targets while something still points at them, and expect the pointer to read null
 * afterwards.
 */
#include "ui/KivUI/core.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_manager.h"

namespace {

using namespace kiv;

// Implements only what the settings objects call, and records each call.
class TMockDecorator : public TKivFormComponent {
public:
    explicit TMockDecorator(plat::TComponent* AOwner = nullptr) : TKivFormComponent(AOwner) {}
    void RePaintForm() override { Calls.push_back("RePaintForm"); }
    void UpdateFormCaption() override { Calls.push_back("UpdateFormCaption"); }
    void DoCaptionChange() override { Calls.push_back("DoCaptionChange"); }
    std::vector<std::string> Calls;
};

TEST(KivCoreSettings, ReadersScaleAboveFactorOneAndHiddenCaptionHasNoHeight) {
    TMockDecorator dd;
    TKivCaptionSet caption(&dd);
    TKivLogoSet logo(&dd);
    TFormBtnConfig btn(&dd);
    btn.SetMargin(4);
    btn.SetRightFix(2);
    struct Row { double f; int height, offx, logox, margin, rightfix; };
    // Stored values stay unscaled and are multiplied on reading: at 1.5 the height 32 reads 48,
    // the offset 4 reads 6 and the right fix 2 reads 3. At 0.8 the row equals the one for 1.0, so
    // a factor below one does not shrink anything.
    for (const Row& r : {Row{1.5, 48, 6, 6, 6, 3}, Row{1.0, 32, 4, 4, 4, 2}, Row{0.8, 32, 4, 4, 4, 2},
                         Row{2.0, 64, 8, 8, 8, 4}}) {
        dd.SetDfactor(r.f);
        EXPECT_EQ(caption.Height(), r.height) << r.f;
        EXPECT_EQ(caption.OffSetX(), r.offx) << r.f;
        EXPECT_EQ(logo.OffSetX(), r.logox) << r.f;
        EXPECT_EQ(btn.Margin(), r.margin) << r.f;
        EXPECT_EQ(btn.RightFix(), r.rightfix) << r.f;
        // DefHeight gives the stored height, so the factor does not touch it.
        EXPECT_EQ(caption.DefHeight(), 32);
    }
    dd.SetDfactor(1.5);
    // Hiding must win over scaling: the factor is still 1.5 here, yet the height reads 0 instead
    // of 48.
    caption.SetVisible(false);
    EXPECT_EQ(caption.Height(), 0);
    EXPECT_EQ(caption.DefHeight(), 32);
    EXPECT_EQ(caption.Font().Color(), plat::clCaptionText);
    TFormBtnConfig fresh(&dd);
    EXPECT_EQ(fresh.Margin() + fresh.TopFix() + fresh.RightFix(), 0);
}

TEST(KivCoreSettings, WritersCallTheOwnerOnceAndNothingOnAnEqualValue) {
    TMockDecorator dd;
    TKivFormSkinSet skin(&dd);
    TKivCaptionSet caption(&dd);
    TKivLogoSet logo(&dd);
    TFormBtnConfig btn(&dd);
    plat::TFont bold;
    bold.SetSize(14);
    struct Row { std::string name; std::function<void(int)> set; std::string call; };
    // The value 7 has to differ from each setting's starting value, or the first set would log
    // nothing. For Caption.Visible the number is turned into a flag: 7 is odd, so it hides a
    // caption that starts visible.
    std::vector<Row> rows = {
        {"Back", [&](int v) { skin.Set(TKivFormSkinSet::Back, v); }, "RePaintForm"},
        {"Form", [&](int v) { skin.Set(TKivFormSkinSet::Form, v); }, "RePaintForm"},
        {"BtnClose", [&](int v) { skin.Set(TKivFormSkinSet::BtnClose, v); }, "UpdateFormCaption"},
        {"Logo", [&](int v) { skin.Set(TKivFormSkinSet::Logo, v); }, "UpdateFormCaption"},
        {"Caption", [&](int v) { skin.Set(TKivFormSkinSet::Caption, v); }, "UpdateFormCaption"},
        {"Caption.Height", [&](int v) { caption.SetHeight(v); }, "DoCaptionChange"},
        {"Caption.Visible", [&](int v) { caption.SetVisible(v % 2 == 0); }, "DoCaptionChange"},
        {"Caption.OffSetX", [&](int v) { caption.SetOffSetX(v); }, "UpdateFormCaption"},
        {"Caption.OffSetY", [&](int v) { caption.SetOffSetY(v); }, "UpdateFormCaption"},
        {"Logo.OffSetX", [&](int v) { logo.SetOffSetX(v); }, "UpdateFormCaption"},
        {"Logo.OffSetY", [&](int v) { logo.SetOffSetY(v); }, "UpdateFormCaption"},
        {"Btn.Margin", [&](int v) { btn.SetMargin(v); }, "UpdateFormCaption"},
        {"Btn.TopFix", [&](int v) { btn.SetTopFix(v); }, "UpdateFormCaption"},
        {"Btn.RightFix", [&](int v) { btn.SetRightFix(v); }, "UpdateFormCaption"},
    };
    for (const Row& r : rows) {
        dd.Calls.clear();
        r.set(7);
        // Comparing the whole log also fails on a second or a different call, not just on a
        // missing one.
        EXPECT_EQ(dd.Calls, std::vector<std::string>{r.call}) << r.name;
        dd.Calls.clear();
        r.set(7);
        EXPECT_TRUE(dd.Calls.empty()) << r.name << " on an equal value";
    }
    // No row sets BtnMin, so it still holds the "no skin" default.
    EXPECT_EQ(skin.Get(TKivFormSkinSet::BtnMin), -1);

    dd.Calls.clear();
    caption.SetFont(&bold);
    EXPECT_EQ(dd.Calls, std::vector<std::string>{"DoCaptionChange"});
    EXPECT_EQ(caption.Font().Size(), 14);
    dd.Calls.clear();
    // The caption's own font is by nature equal to what it holds, so this counts as no change.
    caption.SetFont(&caption.Font());
    EXPECT_TRUE(dd.Calls.empty());

    // A form skin set without an owner just stores.
    TKivFormSkinSet loose(nullptr);
    loose.Set(TKivFormSkinSet::Back, 3);
    EXPECT_EQ(loose.Get(TKivFormSkinSet::Back), 3);
}

TEST(KivCoreSettings, BadgeFiresOnChangeOnlyOnADifferentValueAndSizeFixerValidity) {
    TKivBadge badge;
    EXPECT_EQ(badge.Alpha(), 255);
    EXPECT_EQ(badge.Color(), plat::clRed);
    EXPECT_EQ(badge.Font().Color(), plat::clWhite);
    EXPECT_EQ(badge.SkinIndex(), -1);
    int changes = 0;
    badge.OnChange = [&](plat::TObject*) { ++changes; };
    badge.SetText("3");
    badge.SetText("3");
    badge.SetVisible(true);
    badge.SetAlpha(255);
    // Two of the four sets change something: the first "3", and showing a badge that starts
    // hidden. The repeated text and the alpha of 255, which is the default, stay silent.
    EXPECT_EQ(changes, 2);

    TKivSizeFixer fixer;
    EXPECT_FALSE(fixer.Vaild());
    // One limit is enough to make the fixer count as set; the others keep their defaults.
    fixer.MaxHeight = 1;
    EXPECT_TRUE(fixer.Vaild());
}

TEST(KivCoreSettings, AbstractSlotsOfTheBasesThrow) {
    TMockDecorator dd;
    // The mock overrides three slots only, so these calls reach the base versions, which throw
    // instead of doing nothing.
    EXPECT_THROW(dd.Lock(), EAbstractError);
    EXPECT_THROW(dd.GetBuffer(), EAbstractError);
    EXPECT_THROW(dd.GetValueByDPI(3), EAbstractError);
    EXPECT_THROW(dd.AskFormUpdateRect(TRect{}), EAbstractError);
    // Concrete slots answer their defaults.
    EXPECT_FALSE(dd.GetIsLock());
    EXPECT_EQ(dd.GetPopupHandle(), 0);
    EXPECT_FALSE(dd.Minimized());
    TKivHintComponent hint(nullptr);
    EXPECT_THROW(hint.HideHint(nullptr), EAbstractError);
    EXPECT_TRUE(hint.Active());
}

TEST(KivCoreSettings, FindersLookOnTheOwnerFormAndLinksClearWhenTheTargetGoes) {
    plat::TForm form(nullptr);
    auto* other = new TKivNonVisComponent(&form);
    auto* set = new TKivSkinSetComponent(&form);
    auto* dd = new TMockDecorator(&form);
    auto* nonvis = new TKivNonVisComponent(&form);
    // The manager has no owner, so it is not among the form's components. The lookup below can
    // reach it only through the links held by set and dd.
    auto* manager = new TKivSkinManager(nullptr);
    set->SetSkinManager(manager);
    dd->SetSkinManager(manager);
    (void)other;
    EXPECT_EQ(nonvis->FindFormComponent(), dd);
    EXPECT_EQ(nonvis->FindSkinSetManager(), manager);

    // Owned by something that is not a form: nothing is found.
    TKivNonVisComponent loose(nullptr);
    EXPECT_EQ(loose.FindFormComponent(), nullptr);
    EXPECT_EQ(loose.FindSkinSetManager(), nullptr);

    nonvis->SetDDForm(dd);
    // The flag is set on the decorator and read through nonvis, which shows that the answer comes
    // from the linked form. Once dd is deleted below, the answer falls back to false.
    dd->SetIsDirectUI(true);
    EXPECT_TRUE(nonvis->IsDriectDraw());

    // Both holders must hear of the deletion, otherwise the lookup would hand out a freed manager
    // through either of them.
    delete manager;
    EXPECT_EQ(set->SkinManager(), nullptr);
    EXPECT_EQ(dd->GetSkinManager(), nullptr);
    EXPECT_EQ(nonvis->FindSkinSetManager(), nullptr);

    delete dd;
    EXPECT_EQ(nonvis->DDForm(), nullptr);
    EXPECT_FALSE(nonvis->IsDriectDraw());
    EXPECT_EQ(nonvis->FindFormComponent(), nullptr);
}

TEST(KivCoreSettings, ColourAndCaptionManagerLinksClearWhenTheManagerGoes) {
    TMockDecorator dd;
    // Held by pointer so that the managers can be destroyed while the decorator lives on, the
    // reverse of the block with brief below.
    auto colors = std::make_unique<TKivColorManager>();
    auto captions = std::make_unique<TKivCaptionHintManager>();
    dd.SetColorManaer(colors.get());
    dd.SetCaptionHintManager(captions.get());
    EXPECT_EQ(dd.ColorManager(), colors.get());
    EXPECT_EQ(dd.CaptionHintManager(), captions.get());
    colors.reset();
    captions.reset();
    EXPECT_EQ(dd.ColorManager(), nullptr);
    EXPECT_EQ(dd.CaptionHintManager(), nullptr);

    // A decorator that goes first leaves the managers with no dangling link.
    TKivColorManager kept;
    {
        TMockDecorator brief;
        brief.SetColorManaer(&kept);
    }
    TMockDecorator again;
    // Linking the surviving manager to a second decorator and then unlinking it makes it work with
    // its links again after the first decorator has gone.
    again.SetColorManaer(&kept);
    again.SetColorManaer(nullptr);
    EXPECT_EQ(again.ColorManager(), nullptr);
}

TEST(KivCoreSettings, NonVisualDefaultsAndScaling) {
    TKivNonVisComponent c(nullptr);
    EXPECT_EQ(c.ShowTime(), 300);
    EXPECT_EQ(c.HideStyle(), FfsNone);
    EXPECT_TRUE(c.GetUseSvgRes());
    // With no owner there is no form to take a scale from, so the value comes back as it is.
    EXPECT_EQ(c.GetValueByDPI(7), 7);
    TKivPopupComponent popup(nullptr);
    EXPECT_FALSE(popup.MenuShowing());
    {
        // The target dies at the end of this block, and the popup, which outlives it, must drop
        // its pointer.
        TKivNonVisComponent target(nullptr);
        popup.DoPopup(&target, 1, 2);
        EXPECT_EQ(popup.PopupComponent(), &target);
    }
    EXPECT_EQ(popup.PopupComponent(), nullptr);
}

} // namespace
