/*
 * Checks how components forget freed partners, finish loading, find each other by name and report
 * a failed assignment, and how shortcuts convert to text and keys and back. TLinked is the probe
 * for the first two: it drops its link when told of a removal and logs its Loaded calls. No window
 * or application object is set up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/vcl/menus.h"

using namespace plat;

namespace {

class TLinked : public TComponent {
public:
    using TComponent::TComponent;
    TComponent* Link = nullptr;
    std::vector<std::string>* LoadLog = nullptr;
    bool WasLoading = false;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        // Only the removal of the linked component itself clears the link, which would otherwise
        // point at freed memory.
        if (Operation == opRemove && AComponent == Link) Link = nullptr;
    }
    void Loaded() override {
        TComponent::Loaded();
        // A minus means csLoading was already cleared when Loaded ran, a plus that it was still
        // set.
        if (LoadLog) LoadLog->push_back(Name() + (ComponentState().Contains(csLoading) ? "+" : "-"));
    }
};

// Has no Assign of its own, so an assignment ends in the inherited conversion error.
class TPlain : public TPersistent {};

} // namespace

TEST(VclComponent, FreedComponentLeavesEveryNotificationList) {
    auto* a = new TLinked();
    auto* b = new TLinked();
    auto* c = new TLinked();
    a->Link = c;
    b->Link = c;
    c->FreeNotification(a);
    c->FreeNotification(b);
    c->FreeNotification(a); // once only
    delete c;
    EXPECT_EQ(a->Link, nullptr);
    EXPECT_EQ(b->Link, nullptr);
    // The other way round: the one that asked goes first, the other no longer calls it.
    auto* d = new TLinked();
    d->FreeNotification(a);
    delete a;
    delete d; // must not notify the freed a
    delete b;
}

TEST(VclComponent, EndLoadingCallsLoadedInCreationOrderWithLoadingCleared) {
    std::vector<std::string> log;
    TLinked form;
    form.SetName("form");
    form.LoadLog = &log;
    form.BeginLoading();
    auto* first = new TLinked(&form);
    first->SetName("first");
    first->LoadLog = &log;
    // Owned by first and not by the form, so both the loading state and EndLoading have to reach
    // through two levels of owners.
    auto* second = new TLinked(first);
    second->SetName("second");
    second->LoadLog = &log;
    EXPECT_TRUE(second->ComponentState().Contains(csLoading)); // made while its owner loads
    form.EndLoading();
    EXPECT_EQ(log, (std::vector<std::string>{"form-", "first-", "second-"}));
    EXPECT_FALSE(form.ComponentState().Contains(csDesigning));
}

TEST(VclComponent, TagFindAndAssignError) {
    TLinked owner;
    auto* child = new TLinked(&owner);
    child->SetName("Button1");
    child->SetTag(42);
    // The lookup ignores case.
    EXPECT_EQ(owner.FindComponent("button1"), child);
    EXPECT_EQ(owner.FindComponent("other"), nullptr);
    EXPECT_EQ(child->Tag(), 42);
    TPlain a, b;
    try {
        a.Assign(&b);
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TPlain to a TPlain");
    }
}

TEST(VclShortCuts, TextAndKeyConversionsRoundTrip) {
    struct TCase {
        TKeyCode Key;
        TShiftState Shift;
        const char* Text;
    };
    // The modifiers appear in the order Shift, Ctrl, Alt, and each text must convert back to the
    // same shortcut.
    const TCase cases[] = {
        {'S', {ssCtrl}, "Ctrl+S"},
        {VK_F5, {}, "F5"},
        {VK_DELETE, {ssShift}, "Shift+Del"},
        {'A', {ssShift, ssCtrl, ssAlt}, "Shift+Ctrl+Alt+A"},
        {VK_RETURN, {ssAlt}, "Alt+Enter"},
        {VK_NUMPAD0 + 3, {}, "Num 3"},
    };
    for (const TCase& c : cases) {
        TShortCut sc = ShortCut(c.Key, c.Shift);
        EXPECT_EQ(ShortCutToText(sc), c.Text);
        EXPECT_EQ(TextToShortCut(c.Text), sc) << c.Text;
        TKeyCode key = 0;
        TShiftState shift;
        ShortCutToKey(sc, key, shift);
        EXPECT_EQ(key, c.Key);
        EXPECT_EQ(shift, c.Shift);
    }
    EXPECT_EQ(TextToShortCut("ctrl+s"), ShortCut('S', {ssCtrl}));
    // Text without a key, or with an unknown modifier, gives scNone as a whole; no partial
    // shortcut is returned.
    EXPECT_EQ(TextToShortCut("Ctrl+"), scNone);
    EXPECT_EQ(TextToShortCut("Hyper+Q"), scNone);
    EXPECT_EQ(ShortCutToText(0x07), ""); // no name
}
