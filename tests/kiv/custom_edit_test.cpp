// The owner-drawn edit driven through the headless window layer: keys with
// modifiers, committed text and the layer's clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/graphics/text.h"
#include "platform/window/backend.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "ui/KivUI/custom_edit.h"
#include "ui/KivUI/popup_menu.h"

using namespace kiv;
using namespace test_support;

namespace {

constexpr uint32_t kCtrl = plat::kModCtrl;
constexpr uint32_t kShift = plat::kModShift;

// What a script step does to the edit. Each action is followed by the same checks, so a step can
// also prove that nothing changed.
enum class Act {
    Key,      // Vk with Mods, down and up
    Type,     // committed text
    Clip,     // the clipboard holds Arg
    SetText,  // Text set from code
    Focus,    // SetFocus from code (as Tab does)
    Word,     // double click with the caret at Vk
    HoldCtrl, // Ctrl down (Vk 1) or up (0)
};

// One action with the state expected after it. Vk has several uses: a key code, a caret position
// for Word, or a down/up flag for HoldCtrl.
struct Step {
    Act A;
    plat::UINT Vk = 0;
    uint32_t Mods = 0;
    std::string Arg;
    // Expected after the step.
    std::string Text;
    // Positions count UTF-16 units. SelStart is the fixed end of a selection and SelEnd the moving
    // one, so SelEnd may be the smaller: Shift+Left from 4 gives 4 and 3. A SelEnd of -1 means no
    // selection, with the caret at SelStart. An empty edit that has just taken the focus has -1 in
    // both.
    int SelStart;
    int SelEnd;
    int CanUndo = -1;           // -1: not checked
    const char* Clip = nullptr; // nullptr: not checked
};

// A starting text, the edit's settings and the steps run on it in order. A MaxLength of 0 sets no
// limit; other values count UTF-16 units, so an emoji takes two.
struct Script {
    const char* Name;
    std::string Initial;
    int MaxLength = 0;
    bool OnlyNumber = false;
    bool OnlyRead = false;
    char16_t Pass = 0;
    std::vector<Step> Steps;
};

const std::string kPair = "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units

// Two edits on one form: Edit is the one under test, and Other gives the focus somewhere to go, so
// that focusing Edit again is a real change.
class TCustomEditTest : public TVclFixture {
protected:
    void SetUp() override {
        TVclFixture::SetUp();
        Form = ShowForm({100, 100, 400, 200});
        Edit = Make<TKivCustomEdit>(Form, {10, 10, 210, 35});
        Other = Make<TKivCustomEdit>(Form, {10, 50, 210, 75});
        Turn();
    }

    // Plays one script. All scripts share the same Edit, so whatever one leaves behind has to be
    // reset here before the next begins.
    void Run(const Script& S) {
        // A fresh start: unfocused, empty, nothing to undo.
        Other->SetFocus();
        Turn();
        // The script before may have left the edit read-only, so this is lifted before the text is
        // cleared and replaced.
        Edit->SetOnlyRead(false);
        Edit->DoClear();
        Edit->SetText(S.Initial);
        // The limit of the previous script is still in force while the initial text is set. That
        // does no harm, as text set from code is not cut: a script starting with "abc" follows one
        // with a limit of 2 and still begins with all three letters.
        Edit->SetMaxLength(S.MaxLength);
        Edit->SetOnlyNumber(S.OnlyNumber);
        Edit->SetOnlyRead(S.OnlyRead);
        Edit->SetPassWordChar(S.Pass);
        int i = 0;
        for (const Step& st : S.Steps) {
            switch (st.A) {
            case Act::Key: Chord(st.Vk, st.Mods); break;
            case Act::Type: Type(st.Arg); break;
            case Act::Clip: Backend().Clipboard() = st.Arg; break;
            case Act::SetText: Edit->SetText(st.Arg); break;
            case Act::Focus:
                Edit->SetFocus();
                Turn();
                break;
            case Act::Word:
                // The caret is put in place and any selection dropped first, so the word is looked
                // up from this position alone.
                Edit->SetSelStart(static_cast<int>(st.Vk));
                Edit->SetSelEnd(-1);
                Edit->DblClickSelect(20);
                break;
            case Act::HoldCtrl:
                // Unlike Chord, this leaves Ctrl down across the following steps, so that text can
                // be committed while it is held.
                if (st.Vk)
                    KeyDown(plat::VK_CONTROL, kCtrl);
                else
                    KeyUp(plat::VK_CONTROL);
                break;
            }
            // The label carries the script's name and the step's index from 0, as one test body
            // runs all the scripts.
            const std::string where = std::string(S.Name) + " step " + std::to_string(i++);
            EXPECT_EQ(Edit->Text(), st.Text) << where;
            EXPECT_EQ(Edit->SelStart(), st.SelStart) << where;
            EXPECT_EQ(Edit->SelEnd(), st.SelEnd) << where;
            if (st.CanUndo >= 0) {
                EXPECT_EQ(Edit->CanUndo(), st.CanUndo == 1) << where;
            }
            if (st.Clip) {
                EXPECT_EQ(Backend().Clipboard(), st.Clip) << where;
            }
        }
    }

    // The modifiers go down as keys of their own, as a keyboard sends them.
    void Chord(plat::UINT Vk, uint32_t Mods) {
        // Ctrl goes down first and up last. For Ctrl+Shift+C, Shift therefore goes down with both
        // modifiers set and comes up with Ctrl alone still set, so the state sent with each key
        // matches the keys held.
        if (Mods & kCtrl) KeyDown(plat::VK_CONTROL, kCtrl);
        if (Mods & kShift) KeyDown(plat::VK_SHIFT, Mods);
        Key(Vk, Mods);
        if (Mods & kShift) KeyUp(plat::VK_SHIFT, Mods & ~kShift);
        if (Mods & kCtrl) KeyUp(plat::VK_CONTROL);
    }

    plat::TForm* Form = nullptr;
    TKivCustomEdit* Edit = nullptr;
    TKivCustomEdit* Other = nullptr;
};

// The builders below keep the script tables short. Each takes the action's input first, then the
// text and selection expected after it; undo state and clipboard go unchecked unless given.
Step K(plat::UINT Vk, uint32_t Mods, std::string Text, int Ss, int Se, int Undo = -1, const char* Clip = nullptr) {
    return {Act::Key, Vk, Mods, "", std::move(Text), Ss, Se, Undo, Clip};
}
Step T(std::string Typed, std::string Text, int Ss, int Se, int Undo = -1) {
    return {Act::Type, 0, 0, std::move(Typed), std::move(Text), Ss, Se, Undo};
}
Step C(std::string Clip, std::string Text, int Ss, int Se) {
    return {Act::Clip, 0, 0, std::move(Clip), std::move(Text), Ss, Se};
}
Step S(std::string Set, int Ss, int Se) {
    // The text set from code is also the text expected, so it is copied before the original is
    // moved into the step.
    std::string t = Set;
    return {Act::SetText, 0, 0, std::move(Set), std::move(t), Ss, Se};
}
Step F(std::string Text, int Ss, int Se) {
    return {Act::Focus, 0, 0, "", std::move(Text), Ss, Se};
}
Step W(int At, std::string Text, int Ss, int Se) {
    // The caret position travels in the key code field, and Run casts it back to an int.
    return {Act::Word, static_cast<plat::UINT>(At), 0, "", std::move(Text), Ss, Se};
}
Step Ctrl(bool Down, std::string Text, int Ss, int Se) {
    return {Act::HoldCtrl, Down ? 1u : 0u, 0, "", std::move(Text), Ss, Se};
}

using namespace plat;

// Undo swaps between two states instead of walking back through a history. In the first script
// three backspaces turn "hello world" into "hello wo"; one Ctrl+Z brings all three letters back,
// selected from 8 to 11, and a second one removes them again. A paste and the typing after it also
// go back in one step.
TEST_F(TCustomEditTest, Scripts) {
    // With a limit of 5, typing x after "ab" in "abcde" gives "abxcd": the new text goes in, the
    // tail is cut, and the caret lands at 5. The cut respects pairs: in "abc" with a limit of 4, a
    // pair typed after "a" leaves "b" but drops "c". Where a pair cannot fit at all, text,
    // selection and undo state stay as they were.
    const Script scripts[] = {
        {"backspace run, undo twice",
         "hello world",
         0,
         false,
         false,
         0,
         {F("hello world", 0, 11), K(VK_END, 0, "hello world", 11, -1, 0), K(VK_BACK, 0, "hello worl", 10, -1, 1),
          K(VK_BACK, 0, "hello wor", 9, -1), K(VK_BACK, 0, "hello wo", 8, -1), K('Z', kCtrl, "hello world", 8, 11, 1),
          K('Z', kCtrl, "hello wo", 8, -1, 1)}},
        {"backspace at 0 and typing over a selection",
         "abc",
         0,
         false,
         false,
         0,
         {F("abc", 0, 3), K(VK_HOME, 0, "abc", 0, -1), K(VK_BACK, 0, "abc", 0, -1, 0), K(VK_RIGHT, kShift, "abc", 0, 1),
          T("X", "Xbc", 1, -1, 1), K('Z', kCtrl, "abc", 0, 1)}},
        {"paste, type, undo",
         "abc",
         0,
         false,
         false,
         0,
         {F("abc", 0, 3), K(VK_END, 0, "abc", 3, -1), C("XY", "abc", 3, -1), K('V', kCtrl, "abcXY", 5, -1, 1),
          T("z", "abcXYz", 6, -1), K('Z', kCtrl, "abc", 3, -1), C("a\nb", "abc", 3, -1),
          K('V', kCtrl, "abca\nb", 6, -1)}},
        {"max length",
         "abcde",
         5,
         false,
         false,
         0,
         {F("abcde", 0, 5), K(VK_HOME, 0, "abcde", 0, -1), K(VK_RIGHT, 0, "abcde", 1, -1),
          K(VK_RIGHT, 0, "abcde", 2, -1), T("x", "abxcd", 5, -1), C("123456", "abxcd", 5, -1),
          K('V', kCtrl, "abxcd123456", 11, -1)}},
        {"max length never splits a pair",
         "abc",
         4,
         false,
         false,
         0,
         {F("abc", 0, 3), K(VK_END, 0, "abc", 3, -1), T(kPair, "abc", 3, -1), K(VK_HOME, 0, "abc", 0, -1),
          K(VK_RIGHT, 0, "abc", 1, -1), T(kPair, "a" + kPair + "b", 4, -1)}},
        {"a pair that cannot fit keeps the old text",
         "ab",
         2,
         false,
         false,
         0,
         {F("ab", 0, 2), K(VK_HOME, 0, "ab", 0, -1), K(VK_RIGHT, 0, "ab", 1, -1), T(kPair, "ab", 1, -1),
          K(VK_RIGHT, 0, "ab", 2, -1), T(kPair, "ab", 2, -1), K(VK_HOME, 0, "ab", 0, -1), T(kPair, kPair, 2, -1)}},
        // The selection's room counts; a pair that still does not fit leaves
        // the selection and the text as they were.
        {"a pair over a selection in a full edit",
         "abc",
         3,
         false,
         false,
         0,
         {F("abc", 0, 3), K(VK_END, 0, "abc", 3, -1, 0), K(VK_LEFT, kShift, "abc", 3, 2), T(kPair, "abc", 3, 2, 0),
          K(VK_LEFT, kShift, "abc", 3, 1), T(kPair, "a" + kPair, 3, -1, 1), K('Z', kCtrl, "abc", 3, 1),
          K(VK_HOME, 0, "abc", 0, -1), K(VK_END, kShift, "abc", 0, 3), T(kPair, kPair, 2, -1)}},
        {"a pair into a one-unit edit",
         "a",
         1,
         false,
         false,
         0,
         {F("a", 0, 1), K(VK_HOME, 0, "a", 0, -1), T(kPair, "a", 0, -1)}},
        {"number only",
         "",
         0,
         true,
         false,
         0,
         {F("", -1, -1), T("12.5x-", "12.5-", 5, -1), C("-1", "12.5-", 5, -1), K('V', kCtrl, "12.5-", 5, -1),
          C("1.5", "12.5-", 5, -1), K('V', kCtrl, "12.5-1.5", 8, -1)}},
        {"read only",
         "abc",
         0,
         false,
         true,
         0,
         {F("abc", 0, 3), K(VK_BACK, 0, "abc", 0, 3), T("x", "abc", 0, 3), C("Q", "abc", 0, 3),
          K('V', kCtrl, "abc", 0, 3), K('X', kCtrl, "abc", 0, 3, 0, "Q"), K(VK_DELETE, 0, "abc", 0, 3),
          K('Z', kCtrl, "abc", 0, 3, 0), K(VK_RIGHT, kShift, "abc", 0, 3), K('C', kCtrl, "abc", 0, 3, 0, "abc")}},
        {"copy only with Ctrl alone; password copies stars",
         "secret",
         0,
         false,
         false,
         u'*',
         {F("secret", 0, 6), K(VK_HOME, 0, "secret", 0, -1), K(VK_RIGHT, kShift, "secret", 0, 1),
          K(VK_RIGHT, kShift, "secret", 0, 2), K(VK_RIGHT, kShift, "secret", 0, 3), K(VK_RIGHT, kShift, "secret", 0, 4),
          C("old", "secret", 0, 4), K('C', kCtrl | kShift, "secret", 0, 4, -1, "old"),
          K('C', kCtrl, "secret", 0, 4, -1, "****")}},
        {"shift moves and the anchor",
         "abcd",
         0,
         false,
         false,
         0,
         {F("abcd", 0, 4), K(VK_HOME, 0, "abcd", 0, -1), K(VK_RIGHT, kShift, "abcd", 0, 1),
          K(VK_LEFT, kShift, "abcd", 0, -1), K(VK_END, 0, "abcd", 4, -1), K(VK_LEFT, kShift, "abcd", 4, 3),
          K(VK_LEFT, kShift, "abcd", 4, 2), K(VK_LEFT, 0, "abcd", 2, -1), K(VK_HOME, kShift, "abcd", 2, 0),
          K(VK_RIGHT, 0, "abcd", 2, -1), K(VK_END, kShift, "abcd", 2, 4), K(VK_LEFT, kCtrl, "abcd", 0, -1),
          K(VK_RIGHT, kCtrl, "abcd", 4, -1)}},
        {"a pair moves, selects and deletes as one",
         "x" + kPair + "y",
         0,
         false,
         false,
         0,
         {F("x" + kPair + "y", 0, 4), K(VK_HOME, 0, "x" + kPair + "y", 0, -1), K(VK_RIGHT, 0, "x" + kPair + "y", 1, -1),
          K(VK_RIGHT, 0, "x" + kPair + "y", 3, -1), K(VK_LEFT, 0, "x" + kPair + "y", 1, -1),
          K(VK_RIGHT, kShift, "x" + kPair + "y", 1, 3), K(VK_DELETE, 0, "xy", 1, -1, 1),
          K('Z', kCtrl, "x" + kPair + "y", 1, 3), K(VK_RIGHT, 0, "x" + kPair + "y", 3, -1), K(VK_BACK, 0, "xy", 1, -1),
          T(kPair, "x" + kPair + "y", 3, -1), K(VK_LEFT, 0, "x" + kPair + "y", 1, -1), K(VK_DELETE, 0, "xy", 1, -1)}},
        {"text shortened from code",
         "hello world",
         0,
         false,
         false,
         0,
         {F("hello world", 0, 11), K(VK_END, 0, "hello world", 11, -1), S("hi", 11, -1), T("!", "hi!", 3, -1),
          K(VK_BACK, 0, "hi", 2, -1), K(VK_HOME, 0, "hi", 0, -1), K(VK_END, kShift, "hi", 0, 2), S("a", 0, 2),
          K(VK_BACK, 0, "", 0, -1), K('Z', kCtrl, "a", 0, 1), S("", 0, 1), K(VK_DELETE, 0, "", 0, 1),
          T("q", "q", 1, -1), K(VK_LEFT, kShift, "q", 1, 0)}},
        {"word selection",
         "hello world",
         0,
         false,
         false,
         0,
         {F("hello world", 0, 11), W(8, "hello world", 5, 11), W(2, "hello world", 0, 5), W(11, "hello world", 0, 11),
          W(0, "hello world", 0, 11)}},
        {"Ctrl filter lets AltGr's @ pass",
         "",
         0,
         false,
         false,
         0,
         {F("", -1, -1), Ctrl(true, "", -1, -1), T("a", "", -1, -1), T("@", "@", 1, -1), Ctrl(false, "@", 1, -1),
          T("b", "@b", 2, -1)}},
    };
    for (const Script& s : scripts)
        Run(s);
}

TEST_F(TCustomEditTest, TabSelectsAllAndLeavingDropsTheSelection) {
    Edit->SetText("one");
    Other->SetText("two");
    Edit->SetFocus();
    Turn();
    EXPECT_EQ(Edit->SelStart(), 0);
    EXPECT_EQ(Edit->SelEnd(), 3);
    // Tab moves the focus through the form, not through a call on Other, and has to give the same
    // full selection as SetFocus did above.
    Key(VK_TAB);
    EXPECT_TRUE(Other->Focused());
    EXPECT_EQ(Other->SelStart(), 0);
    EXPECT_EQ(Other->SelEnd(), 3);
    // The edit that lost the focus keeps neither a selection nor a caret position.
    EXPECT_EQ(Edit->SelStart(), -1);
    EXPECT_EQ(Edit->SelEnd(), -1);
}

// Composition makes sense only for free text, so one plain edit is compared with three that each
// have a single restriction.
TEST_F(TCustomEditTest, InputMethodOnlyForEditsThatTakeComposition) {
    struct Case {
        bool OnlyRead, OnlyNumber;
        char16_t Pass;
        bool On;
    } const cases[] = {
        {false, false, 0, true}, {true, false, 0, false}, {false, true, 0, false}, {false, false, u'*', false}};
    for (const auto& c : cases) {
        // The focus leaves before the settings change, so that coming back makes the edit ask for
        // text input anew and the last request reflects this case.
        Other->SetFocus();
        Turn();
        Edit->SetOnlyRead(c.OnlyRead);
        Edit->SetOnlyNumber(c.OnlyNumber);
        Edit->SetPassWordChar(c.Pass);
        Edit->SetFocus();
        Turn();
        // Calling back() on an empty list is undefined, so the test stops here if no request was
        // made.
        ASSERT_FALSE(Backend().TextInputRequests().empty());
        EXPECT_EQ(Backend().TextInputRequests().back().On, c.On);
    }
}

} // namespace

namespace {

// The display side reached from a test.
class TProbeEdit : public TKivCustomEdit {
public:
    using TKivCustomEdit::DrawEdit;
    using TKivCustomEdit::TKivCustomEdit;
    TSize PassCharSize() { return GetPassCharSize(); }
    TBitmap32 Bmp;
    // Draws the edit into its own bitmap, where single pixels can be read. Drawing also brings the
    // layout up to date, which is why tests paint before they read the content rectangle, the
    // visible text or the scroll range. The ground is cleared to white, so a pixel of another
    // colour was drawn by the edit. A W of 0 takes the edit's own width.
    void PaintBmp(int W = 0) {
        Bmp.SetSize(W ? W : Width(), Height());
        Bmp.Clear(plat::Color32(plat::clWhite));
        DrawEdit(&Bmp, TRect{0, 0, Bmp.Width(), Bmp.Height()}, 255);
    }
};

// An edit with a fixed font, so that widths and pixels can be compared with direct measurements of
// the same font.
class TEditDisplayTest : public TVclFixture {
protected:
    void SetUp() override {
        TVclFixture::SetUp();
        Form = ShowForm({100, 100, 500, 200});
        Edit = Make<TProbeEdit>(Form, {10, 10, 210, 35});
        Edit->Font().SetName("DejaVu Sans");
        Edit->Font().SetHeight(-13);
        // Tells the edit about the new font. The test on scaled forms below leaves this call out
        // on purpose.
        Edit->FontChanged();
        Turn();
    }
    plat::TForm* Form = nullptr;
    TProbeEdit* Edit = nullptr;
};

TEST_F(TEditDisplayTest, UnitWidthsAddUpToTheDrawnText) {
    // "AVAWaT" is full of kerned pairs, so adding up letters measured one by one could miss the
    // drawn width. The second text stays in the edit for the checks after the loop, where units 1
    // and 2 are the halves of the pair.
    for (const std::string& t : {std::string("AVAWaT"), "a" + kPair + "b"}) {
        Edit->SetText(t);
        int sum = 0;
        for (int w : Edit->UnitWidths())
            sum += w;
        EXPECT_EQ(sum, plat::TextExtent(Edit->Font(), t).cx) << t;
    }
    // The pair's high unit carries its width, the low one none.
    EXPECT_GT(Edit->UnitWidths()[1], 0);
    EXPECT_EQ(Edit->UnitWidths()[2], 0);
}

// A form scaled to its monitor sets its controls' font heights without a
// word: the edit measures in the font it draws in, so the text shows whole
// (its ink as wide and as tall as the larger font's), not cut to the old size.
TEST_F(TEditDisplayTest, TextIsMeasuredInTheFontItIsDrawnIn) {
    const std::string t = "user@example.com";
    Edit->SetText(t);
    // Leaves room for the largest font below, twice the first height, so that a cut text can come
    // only from stale measurements and not from the edit's bounds.
    Edit->SetBounds(10, 10, 300, 45);
    Edit->PaintBmp();
    const int before = plat::TextExtent(Edit->Font(), t).cx;
    // The ink's right and bottom edges in the painted edit.
    const auto inkEdges = [&] {
        // Both edges start at -1 and stay there if nothing was painted, which fails the checks
        // below.
        int right = -1, bottom = -1;
        for (int y = 0; y < Edit->Bmp.Height(); ++y)
            for (int x = 0; x < Edit->Bmp.Width(); ++x)
                if (Edit->Bmp.Pixel(x, y) != plat::Color32(plat::clWhite)) {
                    right = std::max(right, x);
                    bottom = std::max(bottom, y);
                }
        return std::pair{right, bottom};
    };
    for (const int height : {-20, -26}) {
        SCOPED_TRACE(height);
        Edit->Font().SetHeight(height); // unannounced
        Edit->PaintBmp();
        const plat::TSize now = plat::TextExtent(Edit->Font(), t);
        // Makes sure the font really grew before the ink is judged. Going from 13 to 20 pixels
        // widens the text by about 1.54; for a width of 100 the check asks for more than 148,
        // which leaves a little for rounding.
        ASSERT_GT(now.cx, before * 3 / 2 - 2);
        EXPECT_EQ(Edit->ContentRect().Height(), now.cy);
        EXPECT_EQ(Edit->WidthOf(0, static_cast<int>(t.size())), now.cx);
        const auto [right, bottom] = inkEdges();
        // The last letter's ink may end before its measured width does, so nine tenths is asked
        // for and not the full width. A text cut to the old size would reach only about two thirds
        // at height 20, and half at 26.
        EXPECT_GT(right, Edit->ContentRect().Left + now.cx * 9 / 10) << "the text is cut on the right";
        EXPECT_GT(bottom, Edit->ContentRect().Top + now.cy * 3 / 4) << "the letters' lower part is cut";
    }
}

TEST_F(TEditDisplayTest, ExactFitAndOnePixelMore) {
    Edit->SetText("hello world");
    const int tw = Edit->WidthOf(0, 11);
    const int insets = Edit->GetTextLeftInset() + Edit->GetTextRightInset();
    // The inner width is now exactly that of the text, the largest case in which nothing may be
    // cut or scrolled.
    Edit->SetBounds(10, 10, tw + insets, 25);
    Edit->PaintBmp();
    EXPECT_EQ(Edit->DisStr(), u"hello world");
    EXPECT_EQ(Edit->MaxOffSet(), 0);
    Edit->SetBounds(10, 10, tw + insets - 1, 25);
    // The form could have adjusted the bounds, and then the single missing pixel would not be
    // tested.
    ASSERT_EQ(Edit->Width(), tw + insets - 1) << tw;
    Edit->PaintBmp();
    // One missing pixel is enough to drop a unit from the visible text and to open a scroll range.
    EXPECT_LT(Edit->DisStr().size(), 11u);
    EXPECT_GT(Edit->MaxOffSet(), 0);
}

TEST_F(TEditDisplayTest, ClicksPlaceTheCaretByHalves) {
    Edit->SetText("ab" + kPair + "c");
    Edit->PaintBmp();
    // A reference into the edit's own widths, which stay put because the loop below moves only the
    // caret and leaves the text alone. The units are a, b, the pair's two halves, and c. The low
    // half has no width, so the sums leave out w[3].
    const auto& w = Edit->UnitWidths();
    const int left = Edit->ContentRect().Left;
    struct Case {
        int X;
        int SelStart;
    } const cases[] = {
        {left - 1, 0},
        {left + w[0] / 2 - 1, 0},                   // left half of "a"
        {left + w[0] - 1, 1},                       // right half of "a"
        {left + w[0] + w[1] + w[2] / 2 - 1, 2},     // left half of the pair
        {left + w[0] + w[1] + w[2] / 2 + 1, 4},     // right half of the pair: after it
        {left + w[0] + w[1] + w[2] + w[4] + 30, 5}, // past the end
    };
    // The points sit just beside the middle of a glyph, where the choice flips. Around the pair
    // the caret jumps from 2 to 4, as 3 would lie inside it.
    for (const auto& c : cases) {
        Edit->SetCaretByX(c.X);
        EXPECT_EQ(Edit->SelStart(), c.SelStart) << c.X;
        EXPECT_EQ(Edit->SelEnd(), -1);
    }
}

TEST_F(TEditDisplayTest, EmptyEditCaretByAlignment) {
    Edit->SetText("");
    struct Case {
        plat::TAlignment A;
        // The edit is 200 pixels wide, so the caret stands one pixel in from the left or the right
        // edge, or at half the width.
        int X;
    } const cases[] = {{plat::taLeftJustify, 1}, {plat::taRightJustify, 199}, {plat::taCenter, 100}};
    for (const auto& c : cases) {
        Edit->SetAlignment(c.A);
        Edit->PaintBmp();
        // A click finds no unit to stand before, so the position stays -1 and only the alignment
        // decides where the caret is drawn.
        Edit->SetCaretByX(50);
        EXPECT_EQ(Edit->SelStart(), -1);
        Edit->CalcCaretPos();
        EXPECT_EQ(Edit->Caret().X, c.X);
    }
}

// Dragging past the right edge scrolls by a fixed step, up to the end of the text.
TEST_F(TEditDisplayTest, DragScrollsByFive) {
    std::string t;
    for (int i = 0; i < 60; ++i)
        t += char('a' + i % 26);
    Edit->SetText(t);
    Edit->SetFocus();
    Turn();
    Edit->PaintBmp();
    const int maxOff = Edit->MaxOffSet();
    // Two full steps and the start of a third need more than ten of range. If the range is 13, for
    // example, the offsets are 5, 10 and then 13, not 15.
    ASSERT_GT(maxOff, 12);
    Edit->SetCaretByX(5);
    int expect = 0;
    for (int i = 0; i < 3; ++i) {
        // The point lies 20 pixels beyond the edit, as when a drag leaves it on the right.
        Edit->GetPosByX(Edit->Width() + 20);
        expect = std::min(expect + 5, maxOff);
        EXPECT_EQ(Edit->LeftOffset(), expect);
        Edit->PaintBmp();
    }
    // At the content's left edge the scroll runs the other way, again by five.
    Edit->GetPosByX(Edit->ContentRect().Left);
    EXPECT_EQ(Edit->LeftOffset(), expect - 5);
}

TEST_F(TEditDisplayTest, SelectionBandAndCaret) {
    Edit->SetText("hello world");
    Edit->SetFocus();
    Turn();
    Edit->PaintBmp();
    Key(plat::VK_HOME);
    // Shift stays down through all five presses, so the anchor remains at 0 and the moving end
    // reaches 5, just after "hello".
    KeyDown(plat::VK_SHIFT, plat::kModShift);
    for (int i = 0; i < 5; ++i)
        Key(plat::VK_RIGHT, plat::kModShift);
    KeyUp(plat::VK_SHIFT);
    ASSERT_EQ(Edit->SelEnd(), 5);
    Edit->PaintBmp();
    // The picture is kept for looking at; no check reads it. The directory macro has to be a
    // string literal, as it is joined to the file name at compile time.
    plat::SavePngToFile(Edit->Bmp, PALLO_KIV_SHEET_DIR "/kiv_edit_selection.png");
    const int bandRight = Edit->ContentRect().Left + Edit->WidthOf(0, 5);
    // Between the band's end and the next glyph only the band shows; the caret line sits at its right.
    EXPECT_EQ(Edit->Bmp.Pixel(bandRight - 1, 3), plat::Color32(plat::clHighlight));
    EXPECT_EQ(Edit->Bmp.Pixel(bandRight + 1, 3), plat::Color32(plat::clWhite));
    EXPECT_EQ(Edit->Caret().X, bandRight);
}

// The edit does not measure the whole text again after each change, so its stored widths could
// drift from the real ones. This edits long texts in several places and compares the widths with a
// fresh measurement after each edit.
TEST_F(TEditDisplayTest, KeptExtentsMatchAWholeMeasureAfterEdits) {
    auto times = [](const std::string& S, int N) {
        std::string r;
        for (int i = 0; i < N; ++i)
            r += S;
        return r;
    };
    // Long enough that an edit measures only a stretch around it; shaping
    // that reaches across units (kerning, ligatures, marks, fallback fonts of
    // other heights, right-to-left runs) around every edit.
    const std::string texts[] = {
        times("AVAWaTo Ty. ", 40),
        times("office affine e\u0301 ", 30),
        times("a" + kPair + "\u2211x\u4e2d\u0416 ", 40),
        times("abc \u05d0\u05d1 ", 30),
    };
    Edit->SetFocus();
    Turn();
    for (const std::string& text : texts) {
        Edit->SetText(text);
        Edit->PaintBmp();
        const int n = static_cast<int>(Edit->Text16().size());
        int step = 0;
        auto check = [&] {
            const std::u16string now = Edit->Text16();
            // A partial extent is the width of the text up to and including a unit, so a unit's
            // own width is the difference from the one before. Extents of 9, 17 and 17 give 9, 8
            // and 0, the zero being the low half of a pair or a mark without width.
            const std::vector<int> ext = plat::TextPartialExtents(Edit->Font(), now);
            std::vector<int> whole(ext.size());
            for (size_t i = 0; i < ext.size(); ++i)
                whole[i] = ext[i] - (i ? ext[i - 1] : 0);
            const std::string where = text.substr(0, 12) + " step " + std::to_string(step++);
            EXPECT_EQ(Edit->UnitWidths(), whole) << where;
            // A fallback font may be taller than the main one, so the height must follow the text
            // as well.
            EXPECT_EQ(Edit->TextHeight(), plat::TextExtent(Edit->Font(), Edit->Text()).cy) << where;
        };
        auto at = [&](int Pos) {
            Edit->SetSelStart(Pos);
            Edit->SetSelEnd(-1);
        };
        // Middle, start, end, and a place close to the start. The length is taken before any edit,
        // so by the time n is used it is only roughly the end of the text.
        for (const int pos : {n / 2, 0, n, 7}) {
            at(pos);
            // A letter that kerns, a pair from another font and a combining mark come in one after
            // the other, each joining onto what stands before it. Backspace and Delete then change
            // the text on either side of the caret.
            Type("V");
            check();
            Type(kPair);
            check();
            Type("\u0301");
            check();
            Key(plat::VK_BACK);
            check();
            Key(plat::VK_DELETE);
            check();
        }
        // A selection replaced by a paste, then undone.
        Edit->SetSelStart(n / 3);
        // Replaces 25 units with a shorter text of mixed scripts, so that the widths after it
        // shift to the left; the undo moves them back. Ctrl is held over both keys.
        Edit->SetSelEnd(n / 3 + 25);
        Backend().Clipboard() = "To fi\u05d0 " + kPair;
        KeyDown(plat::VK_CONTROL, plat::kModCtrl);
        Key('V', plat::kModCtrl);
        check();
        Key('Z', plat::kModCtrl);
        KeyUp(plat::VK_CONTROL);
        check();
    }
}

TEST_F(TEditDisplayTest, PasswordDotsAndCaretStayInView) {
    Edit->SetBounds(10, 10, 100, 25);
    Edit->SetPassWordChar(u'*');
    Edit->SetFocus();
    Turn();
    const TSize d = Edit->PassCharSize();
    ASSERT_GT(d.cx, 1);
    const int W = Edit->Width() - Edit->GetTextLeftInset() - Edit->GetTextRightInset();
    // Dots stand 2 pixels apart, and the last one needs no gap after it, so n dots take n * cx +
    // (n - 1) * 2 pixels. With 94 pixels and dots of 6 this gives 96 / 8 = 12, and 12 dots fill 72
    // + 22 = 94 exactly.
    const int fit = (W + 2) / (d.cx + 2);
    // Lengths just at and just past what fits, where being off by one would show, then one far
    // longer, seen from both ends.
    struct Case {
        int Length;
        int Key; // where the caret goes first
    } const cases[] = {
        {5, VK_END},       {fit, VK_END}, {fit + 1, VK_END}, {fit + 4, VK_END},
        {fit + 5, VK_END}, {40, VK_END},  {40, VK_HOME},     {5, VK_HOME},
    };
    for (const auto& c : cases) {
        const std::string where = std::to_string(c.Length) + (c.Key == VK_END ? " end" : " home");
        Edit->SetText(std::string(static_cast<size_t>(c.Length), 'x'));
        Key(static_cast<plat::UINT>(c.Key));
        Edit->PaintBmp();
        const int caretX = Edit->Caret().X;
        EXPECT_GE(caretX, 0) << where;
        EXPECT_LT(caretX, Edit->Width()) << where;
        // Dots along their middle row, the caret's column left out.
        const int y = Edit->ContentRect().Top + d.cy / 2;
        int dots = 0, lastRight = -1;
        bool in = false;
        for (int x = 0; x < Edit->Width(); ++x) {
            // The caret is dark too and would otherwise count as a dot of its own.
            const bool dark = x != caretX && Edit->Bmp.Pixel(x, y) != plat::Color32(plat::clWhite);
            // A dot is counted where light turns to dark, so its width does not matter.
            if (dark && !in) ++dots;
            if (dark) lastRight = x;
            in = dark;
        }
        EXPECT_EQ(dots, std::min(c.Length, fit)) << where;
        // The caret stands after its dot: at the end, right of every dot drawn.
        if (c.Key == VK_END) {
            EXPECT_GT(caretX, lastRight) << where;
        }
    }
}

TEST_F(TEditDisplayTest, CaretBlinksOnTheManualClock) {
    Edit->SetText("abc");
    Turn();
    Edit->PaintBmp();
    // The point lies 40 pixels into the edit, to the right of the three short letters, so the
    // caret goes to the end.
    Click(Form->Handle(), {10 + 40, 10 + 12});
    ASSERT_TRUE(Edit->Focused());
    EXPECT_EQ(Edit->SelStart(), 3);
    // A click starts the blinking afresh. The tag stays at -1 until the first interval of 450 has
    // passed and then switches between 1 and 0.
    EXPECT_EQ(Edit->CaretTag(), -1);
    Advance(450);
    EXPECT_EQ(Edit->CaretTag(), 1);
    Advance(450);
    EXPECT_EQ(Edit->CaretTag(), 0);
    Advance(450);
    EXPECT_EQ(Edit->CaretTag(), 1);
}

TEST_F(TEditDisplayTest, CompositionRectangleFollowsTheCaret) {
    Edit->SetText("hello world");
    Edit->SetFocus();
    Turn();
    Edit->PaintBmp();
    Key(plat::VK_HOME);
    Edit->PaintBmp();
    ASSERT_FALSE(Backend().TextInputRequests().empty());
    // A copy, because the End key below makes further requests and this one is needed for
    // comparing.
    const auto home = Backend().TextInputRequests().back();
    EXPECT_TRUE(home.On);
    // No paint follows here: the key press alone must report the new rectangle, or an input method
    // would open its window at the old caret.
    Key(plat::VK_END);
    const auto end = Backend().TextInputRequests().back();
    EXPECT_GT(end.CompositionRect.Left, home.CompositionRect.Left);
}

} // namespace

namespace {

TEST_F(TCustomEditTest, MenuItemsEnabledByState) {
    // The menu is prepared anew on each question, so the answer reflects the edit's state at that
    // moment.
    auto enabled = [&](const char* Name) {
        return Edit->PrepareEditMenu()->MenuItems().GetItemByName(Name)->Enabled();
    };
    Edit->SetText("abc");
    Backend().Clipboard().clear();
    // No focus, no selection, an empty clipboard and nothing to undo: selecting everything is the
    // one item here that has something to act on.
    EXPECT_FALSE(enabled("MCancel"));
    EXPECT_FALSE(enabled("MCut"));
    EXPECT_FALSE(enabled("MCopy"));
    EXPECT_FALSE(enabled("MDel"));
    EXPECT_FALSE(enabled("MPaste"));
    EXPECT_TRUE(enabled("MSelAll"));
    EXPECT_EQ(Edit->PrepareEditMenu()->Count(), 8);
    Edit->SetFocus(); // selects everything
    Turn();
    Backend().Clipboard() = "x";
    EXPECT_TRUE(enabled("MCut"));
    EXPECT_TRUE(enabled("MCopy"));
    EXPECT_TRUE(enabled("MPaste"));
    // The whole text is selected already, so the item has nothing left to do.
    EXPECT_FALSE(enabled("MSelAll"));
    // Delete from the menu leaves a read-only edit as it is.
    Edit->SetOnlyRead(true);
    // The handlers are called directly, past the menu's own check of enabled items, so the edit
    // itself has to refuse the change.
    Edit->PrepareEditMenu()->MenuItems().GetItemByName("MDel")->OnClick(nullptr);
    Edit->PrepareEditMenu()->MenuItems().GetItemByName("MCut")->OnClick(nullptr);
    EXPECT_EQ(Edit->Text(), "abc");
    Edit->SetOnlyRead(false);
    // The selection made by taking the focus is still there, so with read-only lifted the same
    // item empties the edit, and that deletion can then be undone.
    Edit->PrepareEditMenu()->MenuItems().GetItemByName("MDel")->OnClick(nullptr);
    EXPECT_EQ(Edit->Text(), "");
    EXPECT_TRUE(enabled("MCancel"));
}

} // namespace
