// The PUI edit on a test root over the headless window layer: typing, undo,
// filters, selection by keys and mouse, the clipboard and the shared context
// menu, password masking, surrogate pairs, caret, scrolling and text input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/clipbrd.h"
#include "tests/pui/pui_window_fixture.h"
#include "tests/support/pui_test_root.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/edit.h"
#include "ui/pui/popupmenu.h"
#include "ui/pui/window.h"

namespace {

// The variable is there for its initialiser, which calls PinTestFonts outside of any test body.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;
using pui::test::TUiTestRoot;

// Gives each test a fresh 400 x 200 root at scale 1 with one edit covering x 10..110 and y 10..34,
// the numbers behind the mouse positions below.
class PuiEdit : public pui_test::TPuiWindowFixture {
protected:
    void SetUp() override {
        pui_test::TPuiWindowFixture::SetUp();
        Root = TUiTestRoot::Make(400, 200, 1.0f, Store);
        Edit = Root->NewChild<TUiEdit>();
        Edit->SetBound(10, 10, 100, 24);
        Edit->OnChange = [this](TObject*) { ++Changes; };
    }
    // The context menu is shared between edits and does not go away with Root, so it is freed on
    // its own. The base fixture comes last because it was set up first.
    void TearDown() override {
        UiFreeEditContextMenu();
        Root.reset();
        pui_test::TPuiWindowFixture::TearDown();
    }
    // Sends one UTF-16 unit per call, so a character outside the basic plane arrives as two
    // halves.
    void Type(const std::u16string& s) {
        for (char16_t c : s)
            Root->Char(c);
    }
    // Takes the control code, which is the letter's place in the alphabet: 3 is Ctrl+C, 22 Ctrl+V,
    // 24 Ctrl+X and 26 Ctrl+Z.
    void Ctrl(char16_t c) { Root->KeyPress(c, 0, TShiftState{ssCtrl}); }
    // The menu must have been opened before, since the pointer is used unchecked.
    bool MenuEnabled(const char* Name) { return EditContextMenu()->MenuItem(Name)->Enabled(); }
    // Calls the click handler directly, whether or not the item is enabled, so a test can show
    // that the handler itself refuses an action.
    void Choose(const char* Name) { Edit->ContextMenuClick(EditContextMenu()->MenuItem(Name)); }

    TUiPtr<TUiTestRoot> Root;
    TUiEdit* Edit = nullptr;
    int Changes = 0;
};

TEST_F(PuiEdit, TypingAndUndoStepByStep) {
    Edit->SetFocus();
    Type(u"abc");
    EXPECT_EQ(Edit->Text(), "abc");
    EXPECT_EQ(Edit->CaretPos(), 3);
    EXPECT_EQ(Changes, 3);
    // Every typed character is an undo step of its own, so "abc" goes back to "ab" and then to
    // "a".
    Ctrl(26);
    EXPECT_EQ(Edit->Text(), "ab");
    Ctrl(26);
    EXPECT_EQ(Edit->Text(), "a");
    EXPECT_EQ(Edit->CaretPos(), 0);
    // Tab, Enter and Esc type nothing.
    Type(u"\t\r\x1b");
    EXPECT_EQ(Edit->Text(), "a");
}

TEST_F(PuiEdit, BackspaceAtStartAndDeleteAtEndChangeNothing) {
    Edit->SetText("xy");
    Edit->SetFocus();
    // Drops whatever SetText counted, so that only the keys below are measured.
    Changes = 0;
    Root->Char(8); // caret at 0 after SetText
    Root->Key(VK_END);
    Root->Key(VK_DELETE);
    EXPECT_EQ(Edit->Text(), "xy");
    EXPECT_EQ(Changes, 0);
    Root->Char(8);
    EXPECT_EQ(Edit->Text(), "x");
    EXPECT_EQ(Changes, 1);
}

// Typing drops the unwanted characters one by one, but a paste is taken or refused as a whole:
// "5x" does not even leave its 5.
TEST_F(PuiEdit, OnlyNumberFiltersTypingAndPaste) {
    Edit->OnlyNumber = true;
    Edit->SetFocus();
    Type(u"1a.2b");
    EXPECT_EQ(Edit->Text(), "1.2");
    Clipboard()->SetAsText("34");
    Ctrl(22);
    EXPECT_EQ(Edit->Text(), "1.234");
    Clipboard()->SetAsText("5x");
    Ctrl(22);
    EXPECT_EQ(Edit->Text(), "1.234");
    // The first line of a paste is checked, not what follows the break.
    Clipboard()->SetAsText("6\nabc");
    Ctrl(22);
    EXPECT_EQ(Edit->Text(), "1.2346");
}

// Three steps right put the caret at 3, and Shift+Home selects back to 0. Delete then has to
// remove the selection "hel", not the one character after the caret.
TEST_F(PuiEdit, ShiftHomeThenDeleteRemovesWhatLiesBefore) {
    Edit->SetText("hello");
    Edit->SetFocus();
    Root->Key(VK_RIGHT);
    Root->Key(VK_RIGHT);
    Root->Key(VK_RIGHT);
    Root->Key(VK_HOME, TShiftState{ssShift});
    EXPECT_EQ(Edit->GetSelText(), u"hel");
    Root->Key(VK_DELETE);
    EXPECT_EQ(Edit->Text(), "lo");
    EXPECT_EQ(Edit->CaretPos(), 0);
    EXPECT_FALSE(Edit->HasSelection());
}

TEST_F(PuiEdit, MouseSelectsByPressDragAndDoubleClick) {
    Edit->SetText("abcdefgh");
    // The edit starts at x = 10, so 11 is just inside its left side, before the first letter.
    Root->Press(11, 20);
    EXPECT_TRUE(Edit->Focused());
    EXPECT_EQ(Edit->CaretPos(), 0);
    Root->MoveTo(100, 20, TShiftState{ssLeft});
    EXPECT_EQ(Edit->CaretPos(), 8);
    EXPECT_EQ(Edit->GetSelText(), u"abcdefgh");
    Root->Release(100, 20);
    Root->Press(40, 20);
    EXPECT_FALSE(Edit->HasSelection());
    // Only bounds are given, because the exact position depends on the glyph widths.
    EXPECT_GT(Edit->CaretPos(), 0);
    EXPECT_LT(Edit->CaretPos(), 8);
    Root->DblClick(40, 20);
    EXPECT_EQ(Edit->GetSelText(), u"abcdefgh");
}

TEST_F(PuiEdit, ContextMenuEnablingAndActions) {
    Clipboard()->Clear();
    Edit->SetFocus();
    Root->ContextMenu(20, 20);
    ASSERT_NE(EditContextMenu(), nullptr);
    EXPECT_FALSE(MenuEnabled("pmUndo"));
    EXPECT_FALSE(MenuEnabled("pmCut"));
    EXPECT_FALSE(MenuEnabled("pmCopy"));
    EXPECT_FALSE(MenuEnabled("pmDelete"));
    EXPECT_FALSE(MenuEnabled("pmPaste"));
    EXPECT_FALSE(MenuEnabled("pmselectall"));
    EXPECT_EQ(EditContextMenu()->MenuItem("pmCopy")->Caption(), "Copy");
    EditContextMenu()->ClosePopup();

    Type(u"word");
    Clipboard()->SetAsText("!");
    // The captions live outside the menu and are read again at each opening; index 2 belongs to
    // pmCopy.
    EditMenuCaptions()[2] = "Kopieren";
    Root->ContextMenu(20, 20);
    EXPECT_TRUE(MenuEnabled("pmUndo"));
    EXPECT_TRUE(MenuEnabled("pmPaste"));
    EXPECT_TRUE(MenuEnabled("pmselectall"));
    EXPECT_FALSE(MenuEnabled("pmCopy"));
    EXPECT_EQ(EditContextMenu()->MenuItem("pmCopy")->Caption(), "Kopieren");
    // Put back because the captions are not part of the fixture and would carry over into later
    // tests.
    EditMenuCaptions()[2] = "Copy";
    Choose("pmselectall");
    EXPECT_EQ(Edit->GetSelText(), u"word");
    Choose("pmCopy");
    EXPECT_EQ(Clipboard()->AsText(), "word");
    Choose("pmCut");
    EXPECT_EQ(Edit->Text(), "");
    Choose("pmPaste");
    Choose("pmPaste");
    EXPECT_EQ(Edit->Text(), "wordword");
    // Each paste is one undo step, so the second "word" disappears whole.
    Choose("pmUndo");
    EXPECT_EQ(Edit->Text(), "word");
    Edit->SelectAll();
    Choose("pmDelete");
    EXPECT_EQ(Edit->Text(), "");
    EditContextMenu()->ClosePopup();
}

// Each change is tried by key and by menu handler. Choose ignores the enabled state, so the
// handlers have to respect OnlyRead themselves.
TEST_F(PuiEdit, OnlyReadBlocksEveryChangeButCopy) {
    Edit->SetText("fixed");
    Edit->OnlyRead = true;
    Edit->SetFocus();
    Edit->SelectAll();
    Changes = 0;
    Type(u"x\b");
    Root->Key(VK_DELETE);
    Ctrl(26);
    Ctrl(24);
    Clipboard()->SetAsText("new");
    Ctrl(22);
    Root->ContextMenu(20, 20);
    EXPECT_TRUE(MenuEnabled("pmCopy"));
    Choose("pmCut");
    Choose("pmDelete");
    Choose("pmPaste");
    Choose("pmUndo");
    EXPECT_EQ(Edit->Text(), "fixed");
    EXPECT_EQ(Changes, 0);
    Choose("pmCopy");
    EXPECT_EQ(Clipboard()->AsText(), "fixed");
    EditContextMenu()->ClosePopup();
}

// Masking affects only what is drawn; GetSelText still returns the real text. Copy and cut are
// therefore stopped at the clipboard, where "before" must survive, and a refused cut must not
// delete the text either.
TEST_F(PuiEdit, PasswordShowsMasksAndKeepsItsTextOffTheClipboard) {
    Edit->SetPassWordChar(u'*');
    Edit->SetFocus();
    Type(u"s3cret");
    EXPECT_EQ(Edit->TextBuffer().DrawInfo.Text, u"******");
    Edit->SelectAll();
    EXPECT_EQ(Edit->GetSelText(), u"s3cret");
    Clipboard()->SetAsText("before");
    Ctrl(3);
    Ctrl(24);
    EXPECT_EQ(Clipboard()->AsText(), "before");
    EXPECT_EQ(Edit->Text(), "s3cret");
    Root->ContextMenu(20, 20);
    EXPECT_FALSE(MenuEnabled("pmCopy"));
    EXPECT_FALSE(MenuEnabled("pmCut"));
    EXPECT_TRUE(MenuEnabled("pmDelete"));
    EditContextMenu()->ClosePopup();
}

TEST_F(PuiEdit, PasteKeepsTheFirstLineWithoutControlCharacters) {
    Edit->SetFocus();
    Clipboard()->SetAsText("one\ttab\r\ntwo");
    Ctrl(22);
    EXPECT_EQ(Edit->Text(), "onetab");
    // The whole paste counts as a single change, not one per character.
    EXPECT_EQ(Changes, 1);
}

// Caret positions count UTF-16 units: "a" is 1, the pair 2 and "b" 1, which makes 4. Two steps
// left go from 4 to 3 and then to 1.
TEST_F(PuiEdit, SurrogatePairTypesMovesAndDeletesAsOne) {
    Edit->SetFocus();
    Type(u"a\U0001F600b");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \x80 escape.
    EXPECT_EQ(Edit->Text(), "a\xF0\x9F\x98\x80" "b");
    EXPECT_EQ(Edit->CaretPos(), 4);
    Root->Key(VK_LEFT);
    Root->Key(VK_LEFT);
    EXPECT_EQ(Edit->CaretPos(), 1); // over the pair in one step
    Root->Key(VK_RIGHT, TShiftState{ssShift});
    EXPECT_EQ(Edit->GetSelText(), u"\U0001F600");
    Root->Key(VK_LEFT);
    Root->Key(VK_DELETE);
    EXPECT_EQ(Edit->Text(), "ab");
    // A high half followed by anything but a low half is dropped.
    Root->Char(0xD83D);
    Root->Char(u'c');
    EXPECT_EQ(Edit->Text(), "acb");
    // The backspace takes the whole pair.
    Type(u"\U0001F600");
    Root->Char(8);
    EXPECT_EQ(Edit->Text(), "acb");
    // A click never lands inside the pair.
    Edit->SetText("\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    // The text is two pairs, so the even positions 0, 2 and 4 are the character borders. The sweep
    // clicks every second pixel.
    for (int x = 12; x < 60; x += 2) {
        Root->Press(x, 20);
        EXPECT_EQ(Edit->CaretPos() % 2, 0) << x;
        Root->Release(x, 20);
    }
}

TEST_F(PuiEdit, EmptyFocusedCaretIsShortAndCentred) {
    Edit->SetHeight(40);
    Edit->SetFocus();
    const TRect c = Edit->CaretCanvasRect();
    EXPECT_LE(c.Height(), 13);
    EXPECT_GT(c.Height(), 0);
    // The text rectangle is the control (10..50) less one pixel at top and bottom.
    EXPECT_NEAR((c.Top + c.Bottom) / 2.0, 30.0, 1.0);
}

// The caret must stay left of 108, two pixels inside the edit's right side at 110, and Home must
// bring the text back to its start.
TEST_F(PuiEdit, LongTextScrollsToTheCaret) {
    Edit->SetFocus();
    Type(u"a long text that does not fit the field at all");
    EXPECT_GT(Edit->TextBuffer().BufferOffset.X, 0);
    const TRect c = Edit->CaretCanvasRect();
    EXPECT_LE(c.Left, 10 + 100 - 2);
    Root->Key(VK_HOME);
    EXPECT_EQ(Edit->TextBuffer().BufferOffset.X, 0);
}

// The period splits into 450 ms shown and 450 ms hidden, starting with shown.
TEST_F(PuiEdit, CaretBlinksWithANineHundredMillisecondPeriod) {
    Edit->SetFocus();
    EXPECT_TRUE(Edit->CaretTimer()->Enabled());
    EXPECT_TRUE(Edit->CaretShown());
    Advance(450);
    EXPECT_FALSE(Edit->CaretShown());
    Advance(450);
    EXPECT_TRUE(Edit->CaretShown());
    Root->Key(VK_LEFT); // moving shows it at once
    Advance(450);
    EXPECT_FALSE(Edit->CaretShown());
    // The caret is hidden at this point and no time passes, so the key press itself must show it.
    Root->Key(VK_LEFT);
    EXPECT_TRUE(Edit->CaretShown());
    Edit->KillFocus();
    EXPECT_FALSE(Edit->CaretTimer()->Enabled());
}

// The root records each text input request. A plain edit asks for input at its caret and moves the
// rectangle as the caret moves. Focusing the password edit sends one request to switch off, and
// the number edit adds none because input is already off.
TEST_F(PuiEdit, TextInputFollowsFocusForPlainEditsOnly) {
    auto* secret = Root->NewChild<TUiEdit>();
    secret->SetBound(10, 50, 100, 24);
    secret->SetPassWordChar(u'*');
    auto* number = Root->NewChild<TUiEdit>();
    number->SetBound(10, 90, 100, 24);
    number->OnlyNumber = true;

    Edit->SetFocus();
    ASSERT_EQ(Root->TextInputs.size(), 1u);
    EXPECT_TRUE(Root->TextInputs[0].On);
    EXPECT_EQ(Root->TextInputs[0].Rect, Edit->CaretCanvasRect());
    Type(u"ab");
    EXPECT_TRUE(Root->TextInputs.back().On);
    EXPECT_EQ(Root->TextInputs.back().Rect, Edit->CaretCanvasRect());
    EXPECT_GT(Root->TextInputs.back().Rect.Left, Root->TextInputs[0].Rect.Left);

    Root->TextInputs.clear();
    secret->SetFocus();
    ASSERT_EQ(Root->TextInputs.size(), 1u);
    EXPECT_FALSE(Root->TextInputs[0].On);
    Type(u"pw");
    number->SetFocus();
    EXPECT_EQ(Root->TextInputs.size(), 1u);
}

} // namespace

namespace {

// The real path: typed keys and presses reach a focused edit in a PUI window once each,
// and the window asks the layer for text input at the caret.
TEST_F(PuiEdit, TypingIntoAWindowReachesTheEditOnceAndAsksForTextInput) {
    TUiPtr<TUiWindow> form(TUiControl::Create<TUiWindow>());
    form->SetBound(100, 100, 300, 200);
    auto* edit = form->NewChild<TUiEdit>();
    edit->SetBound(10, 10, 150, 25);
    int presses = 0;
    edit->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++presses; };
    ASSERT_TRUE(form->CreateWnd(nullptr, poDesigned));
    form->Show(true);
    Backend().SetNativeFocus(form->GetWnd());
    Turn();
    // The point lies inside the edit, which covers 10..160 by 10..35 of the window.
    Click(form->GetWnd(), {20, 20});
    Turn();
    ASSERT_TRUE(edit->Focused());
    EXPECT_EQ(presses, 1);
    // Stops the test here, since back() on an empty container is undefined.
    ASSERT_FALSE(Backend().TextInputRequests().empty());
    EXPECT_TRUE(Backend().TextInputRequests().back().On);
    // The qualified name is needed because the fixture's own Type hides this one and would send
    // the characters to Root instead of the window.
    TWindowFixture::Type("ab");
    Turn();
    EXPECT_EQ(edit->Text(), "ab");
}

} // namespace
