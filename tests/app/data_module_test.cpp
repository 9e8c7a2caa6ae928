// The data module's resource set and the themed message box, answered by
// clicks on the headless window layer.
#include "app/data_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "tests/app/app_window_fixture.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"

namespace {

// Checks that a data module reads its theme streams into drawable, font and colour sets, and that
// message boxes take their look from them. The fixture's Module is the one the process-wide
// pointer and the default resources refer to; the damaged-stream test builds further modules on a
// folder of its own. The message box tests install an answer first, because ShowThemedMessage
// returns only once the box has been answered. What they check about the box is copied out while
// it is open. The constant below exists for its initializer, which runs the font pinning before
// the tests.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;

class DataModule : public app_test::TAppWindowFixture {};

TEST_F(DataModule, ItsSetIsTheDefaultAndHoldsEveryKeyTheWindowsAskFor) {
    app::TDataModule1* m = Module.get();
    ASSERT_EQ(app::DataModule1, m);
    ASSERT_EQ(UiDefaultResources(), m->Resource());
    // Compares order as well as content: GetDrawer takes a key from the earliest set that has it,
    // so reordering these sets could change which picture a shared key yields.
    EXPECT_EQ(m->Resource()->Graphics().Items(), (std::vector<TUiDrawables*>{m->drawGen, m->drawDefault, m->udrwbls1}));
    EXPECT_EQ(m->Resource()->Fonts().Items(), std::vector<TUiFonts*>{m->fontDefault});
    EXPECT_EQ(m->Resource()->Colors(), m->colorDefault);

    for (const char* key : {"caret", "maskcolor", "back", "bottompnl", "line", "optionline"})
        EXPECT_NE(m->colorDefault->Items(key), nullptr) << key;
    // Font keys are looked up apart from drawable keys, so frmtitle, btnstop and tab can name both
    // a font and a drawable.
    for (const char* key : {"frmtitle", "hyperlinks", "label", "btnstop", "tab", "lblto"})
        EXPECT_NE(m->fontDefault->Items(key), nullptr) << key;

    struct Set {
        TUiDrawables* Drawables;
        std::vector<const char*> Keys;
    };
    const Set sets[] = {
        {m->drawDefault,
         {"optionbtn", "btnstop", "dialogbackground", "progressback", "frmback", "frmtitle", "menuitemback",
          "btnconvert", "button", "progressfront", "pnlbottom", "devicelistboxitem", "dialogbottom", "scrollbar",
          "lstboxitemback", "edit", "trackfront"}},
        {m->drawGen, {"tab",        "support",      "news",          "frmmenu",      "frmmin",         "frmmax",
                      "frmrestore", "frmclose",     "checkedbox",    "uncheckedbox", "play",           "pause",
                      "nextframe",  "icofloder",    "icoaddfile",    "icoformat",    "icoeffect",      "btnremove",
                      "btnplay",    "menuchecked",  "icoconvert",    "icocompress",  "icocompleted",   "icomarge",
                      "logoline",   "emptyconvert", "emptycompress", "emptymarge",   "emptycompleted", "about",
                      "icosize",    "icofmt",       "icoscreen",     "icotime",      "icoto",          "icohflip",
                      "icovflip",   "icob90",       "icor90",        "tiltlelogo"}},
        {m->udrwbls1,
         {"mp4",    "mov",       "mkv",   "avi",        "wmv",       "flv",      "f4v",   "m4v",    "m2ts",
          "mpeg",   "ogv",       "webm",  "swf",        "hevc",      "hevc mkv", "other", "mp3",    "mp2",
          "aac",    "ac3",       "wav",   "ogg",        "m4a",       "wma8",     "wma9",  "iphone", "samsung",
          "huawei", "microsoft", "games", "formatedit", "formatdel", "tabbtn"}},
    };
    for (const Set& s : sets)
        for (const char* key : s.Keys) {
            // Needed beside the next check: if a key were absent everywhere, both lookups there
            // could give null and compare equal.
            EXPECT_NE(s.Drawables->Items(key), nullptr) << s.Drawables->Name() << ": " << key;
            EXPECT_EQ(m->Resource()->GetDrawer(key), s.Drawables->Items(key)) << key; // nothing earlier hides it
        }
    // Mixed case reaches the lower-cased key, as the windows write it.
    EXPECT_EQ(m->Resource()->GetDrawer("dialogBottom"), m->drawDefault->Items("dialogbottom"));
}

// A missing stream leaves its set empty; so does a damaged one, which is
// named, while the streams that could be read are used.
TEST_F(DataModule, AMissingOrDamagedThemeStreamLeavesItsSetEmpty) {
    // Ends in a slash because stream names are appended to it by plain concatenation.
    const std::string folder = test_support::TestFolder("app").string() + "/theme/";
    std::filesystem::create_directories(folder);
    {
        // Runs before anything is copied into the folder, so each stream is missing. That counts
        // as an empty set, not as damage.
        app::TDataModule1 empty(nullptr, folder);
        EXPECT_EQ(empty.drawGen->Count(), 0);
        EXPECT_TRUE(empty.DamagedStreams.empty());
        EXPECT_EQ(app::DataModule1, Module.get()); // the first module stays the program's
    }
    const std::string theme = std::string(PALLO_THEME_DIR) + "/";
    // With no overwrite option, copy_file throws if the target exists, so the folder must not
    // already hold this stream.
    std::filesystem::copy_file(theme + "colorDefault.items", folder + "colorDefault.items");
    std::ifstream whole(theme + "drawGen.items", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // A theme file that failed to open would give no bytes, and half of nothing would not test a
    // cut stream.
    ASSERT_GT(bytes.size(), 100u);
    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    // The garbage case passes its length, 4 + 7 = 11 bytes, because a plain C string would end at
    // the first zero, after one byte.
    const TCase cases[] = {
        {"cut in half", bytes.substr(0, bytes.size() / 2)},
        {"garbage", std::string("\x05\x00\x00\x00garbage", 11)},
    };
    for (const TCase& c : cases) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the module below reads them. Truncating drops the previous case's longer content.
        std::ofstream(folder + "drawGen.items", std::ios::binary | std::ios::trunc) << c.Bytes;
        app::TDataModule1 m(nullptr, folder);
        // Nothing read before the error is kept: even half a valid stream gives zero items.
        EXPECT_EQ(m.drawGen->Count(), 0) << c.Name;
        EXPECT_GT(m.colorDefault->Count(), 0) << c.Name;
        // Only two streams are in the folder, so a count of one also shows that the missing ones
        // are not reported. It must hold before element 0 is read.
        ASSERT_EQ(m.DamagedStreams.size(), 1u) << c.Name;
        EXPECT_EQ(m.DamagedStreams[0], folder + "drawGen.items: Stream read error") << c.Name;
    }
}

TEST_F(DataModule, ThemeFolderIsBesideTheProgram) {
    EXPECT_EQ(app::ThemeFolder("/opt/pallo/"), "/opt/pallo/data/theme/");
}

TEST_F(DataModule, ShowThemedMessageReturnsThePressedButton) {
    struct Case {
        TMsgDlgType Type;
        std::vector<TMsgDlgBtn> Buttons;
        const char* Press; // a caption, or "" for the title's close button
        int Result;
        const char* Title;
    };
    // The title follows the message type, and the result follows the button. In the last case the
    // title's close button gives mrCancel although the box offers only Yes and No.
    const Case cases[] = {
        {mtConfirmation, {mbYes, mbNo}, "Yes", plat::mrYes, "Confirm"},
        {mtConfirmation, {mbYes, mbNo}, "No", plat::mrNo, "Confirm"},
        {mtInformation, {mbOK}, "Ok", plat::mrOk, "Information"},
        {mtError, {mbOK}, "Ok", plat::mrOk, "Error"},
        {mtWarning, {mbOK, mbCancel}, "Cancel", plat::mrCancel, "Warning"},
        {mtConfirmation, {mbYes, mbNo}, "", plat::mrCancel, "Confirm"},
    };
    for (const Case& c : cases) {
        TMsgDlgButtons buttons;
        for (TMsgDlgBtn b : c.Buttons)
            buttons.Include(b);
        std::string title;
        int count = 0;
        // Runs inside the ShowThemedMessage call below, so the locals captured by reference are
        // filled by the time it returns.
        AnswerWith([&](TUiMsgBox* box) -> TUiControl* {
            title = box->CaptionCtrl()->Caption();
            // Counts every child of the bottom panel, so the check against the requested buttons
            // also fails if anything else is placed there.
            count = static_cast<int>(box->Bottom()->Childs().size());
            return *c.Press ? static_cast<TUiControl*>(ButtonOf(box, c.Press)) : box->CaptionCtrl()->BtnClose();
        });
        EXPECT_EQ(app::ShowThemedMessage(c.Type, "Message text", buttons), c.Result) << c.Press;
        EXPECT_EQ(title, c.Title);
        EXPECT_EQ(count, static_cast<int>(c.Buttons.size()));
        EXPECT_EQ(OpenBox(), nullptr); // freed in every case
    }
}

TEST_F(DataModule, TheBoxWearsTheProgramsLookOverItsOwner) {
    const plat::HWND owner = MakeActiveWindow({100, 100, 700, 500});
    // Holds copies, since the box is already freed when the expectations below run.
    struct Seen {
        std::string BtnFont, BtnImage, Back, BottomBack, Text;
        int BottomHeight = 0, Top = 0, Bottom = 0;
        plat::HWND Owner = nullptr;
    } seen;
    AnswerWith([&](TUiMsgBox* box) -> TUiControl* {
        seen.BtnFont = box->BtnFont();
        seen.BtnImage = box->BtnImage();
        seen.Back = box->Background()->Resindex();
        seen.BottomBack = box->Bottom()->Background()->Resindex();
        seen.BottomHeight = box->Bottom()->Height();
        seen.Top = box->Bottom()->ChildMargins().Top;
        seen.Bottom = box->Bottom()->ChildMargins().Bottom;
        seen.Text = box->Message()->Text();
        seen.Owner = plat::GetOwner(box->GetWnd());
        return ButtonOf(box, "Ok");
    });
    EXPECT_EQ(app::ShowThemedMessage(mtInformation, "Saved.", {mbOK}, owner), plat::mrOk);
    EXPECT_EQ(seen.BtnFont, "button");
    EXPECT_EQ(seen.BtnImage, "button");
    EXPECT_EQ(seen.Back, "dialogbackground");
    // The mixed-case name still finds its picture, as GetDrawer matches it to the lower-case key.
    EXPECT_EQ(seen.BottomBack, "dialogBottom");
    // With the margins of 7 above and below, 38 leaves 38 - 7 - 7 = 24 for the buttons' height.
    EXPECT_EQ(seen.BottomHeight, 38);
    EXPECT_EQ(seen.Top, 7);
    EXPECT_EQ(seen.Bottom, 7);
    EXPECT_EQ(seen.Text, "Saved.");
    EXPECT_EQ(seen.Owner, owner);
}

} // namespace
