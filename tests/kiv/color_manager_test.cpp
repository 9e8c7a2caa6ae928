/*
 * Drives the colour sets through the member tables that Sets() returns, so a member's reader,
 * writer and notification are checked without naming it here. A real change raises OnColorChange
 * once, with the changed set as Sender, except for three switch colours that stay silent. Other
 * tests pin default colours, the lifetime of the default manager, and the caption manager, where
 * the form-button hints raise an event and the tested captions do not.
 */
#include "ui/KivUI/color_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ui/KivUI/caption_hint_manager.h"

namespace {

using namespace kiv;

TEST(KivColorManager, EveryWriterNotifiesAsTheTableSays) {
    TKivColorManager m;
    std::vector<plat::TObject*> fired;
    m.OnColorChange = [&](plat::TObject* Sender) { fired.push_back(Sender); };
    const std::set<std::string> silent = {"Switch.SwitchOn", "Switch.BtnOver", "Switch.BtnDown"};
    int members = 0;
    for (auto& [path, set] : m.Sets()) {
        for (const TKivColorMember& c : set->Members()) {
            const std::string name = path + "." + c.Name;
            ++members;
            fired.clear();
            const TColor old = c.Get(*set);
            c.Set(*set, old);
            EXPECT_TRUE(fired.empty()) << name << ": an equal value is silent";
            // Flipping bits with a non-zero mask makes the new value differ from the old one
            // whatever the default is, so this write is a real change for any colour in the table.
            c.Set(*set, old ^ 0x010203);
            EXPECT_EQ(c.Get(*set), old ^ 0x010203) << name;
            if (silent.count(name)) {
                EXPECT_TRUE(fired.empty()) << name;
            } else {
                // ASSERT rather than EXPECT, because fired[0] below would read past the end of an
                // empty vector.
                ASSERT_EQ(fired.size(), 1u) << name;
                EXPECT_EQ(fired[0], set) << name << ": the set is the Sender";
            }
        }
    }
    // 17 sets plus the six font sets; their members, with the check sets' hidden Select.
    EXPECT_EQ(m.Sets().size(), 22u);
    EXPECT_EQ(members, 99);

    fired.clear();
    m.Font()->Btn()->SetNormal(plat::clRed);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], m.Font()->Btn());
}

TEST(KivColorManager, SpotDefaults) {
    TKivColorManager m;
    EXPECT_EQ(m.Item()->Normal(), plat::clNone);
    EXPECT_EQ(m.Slider()->Disable(), plat::clNone);
    EXPECT_EQ(m.Font()->Edit()->Select(), plat::clWhite);
    EXPECT_EQ(m.Star()->Front(), 0x00BAFE);
    EXPECT_EQ(m.Form()->Main(), plat::clBtnFace);
    EXPECT_EQ(m.Head()->Select(), 0xFFE8CC);
    EXPECT_EQ(m.Check()->Select(), plat::clHighlight);
    EXPECT_EQ(m.Bar()->Focus(), plat::clBlue);
    EXPECT_EQ(m.Font()->Item()->Over(), plat::clWhite);
    EXPECT_EQ(m.Font()->Common()->Disable(), plat::clGrayText);
    EXPECT_EQ(m.Border()->Active(), 0xE8B383);
    EXPECT_EQ(m.Switch()->BtnOver(), 0xFDF0E6);
}

TEST(KivColorManager, FirstCreatedIsTheDefaultUntilItGoes) {
    // The default is shared state, so this test needs all managers of earlier tests to be gone;
    // they are locals and end with their test.
    ASSERT_EQ(TKivColorManager::Default(), nullptr);
    auto first = std::make_unique<TKivColorManager>();
    TKivColorManager second;
    EXPECT_EQ(TKivColorManager::Default(), first.get());
    first.reset();
    // The surviving second manager is not promoted: the default becomes null although it is still
    // alive.
    EXPECT_EQ(TKivColorManager::Default(), nullptr);
    // Each set lives as long as its manager.
    EXPECT_NE(second.Font()->Menu(), nullptr);
    EXPECT_NE(second.Star(), nullptr);
}

TEST(KivCaptionHintManager, DefaultsAndHintOnlyNotification) {
    TKivCaptionHintManager m;
    int fired = 0;
    plat::TObject* sender = nullptr;
    m.OnFormBtnHintChange = [&](plat::TObject* S) {
        ++fired;
        sender = S;
    };
    auto& h = m.FormBtnHintSet();
    for (const std::string* s : {&h.Min(), &h.Max(), &h.Skin(), &h.Restore(), &h.Close(), &h.Menu()})
        EXPECT_EQ(*s, "");
    EXPECT_EQ(m.EditCaptionSet().Undo(), "Undo");
    EXPECT_EQ(m.EditCaptionSet().SelAll(), "Select All");
    EXPECT_EQ(m.BtnCaptionSet().BtnOk(), "Ok");
    EXPECT_EQ(m.BtnCaptionSet().BtnYesToAll(), "Yes to All");
    EXPECT_EQ(m.BtnCaptionSet().BtnNoToAll(), "No to All");

    h.SetClose("");
    EXPECT_EQ(fired, 0);
    h.SetClose("Schliessen");
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(sender, &m);
    // Writing the same text again is no change, so the count stays at 1.
    h.SetClose("Schliessen");
    EXPECT_EQ(fired, 1);
    h.SetRestore("Wiederherstellen");
    EXPECT_EQ(fired, 2);

    // Edit and button captions change without raising the hint event, so the count stays at 2.
    m.EditCaptionSet().SetCopy("Kopieren");
    m.BtnCaptionSet().SetBtnCancel("Abbrechen");
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(m.EditCaptionSet().Copy(), "Kopieren");
}

} // namespace
