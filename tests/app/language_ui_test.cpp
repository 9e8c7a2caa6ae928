// Translating PUI windows and the toolkit's standard texts, and the check
// that English.ini holds every key the application's windows ask for.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/conver_list.h"
#include "app/frm_editor.h"
#include "app/input_text.h"
#include "app/language.h"
#include "platform/rtl/ini_file.h"
#include "tests/app/app_test_env.h"
#include "tests/app/app_window_fixture.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/button.h"
#include "ui/pui/bitmap32canvas.h"
#include "ui/pui/edit.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using Keys = std::vector<std::pair<std::string, std::string>>;

class LanguageUi : public app_test::TAppWindowFixture {
protected:
    void SetUp() override {
        app_test::TAppWindowFixture::SetUp();
        const std::string langs = app_test::Folder() + "Languages/";
        // Holds what Deutsch.ini leaves blank. The form title is given in both files, so a test
        // that reads "English title" would mean the German entry had been passed over.
        app_test::WriteFile(langs + "English.ini", "[Translation]\n"
                                                   "PnlOpts.lblEmpty.caption=From English\n"
                                                   "FrmMain.caption=English title\n");
        // Entries are left out or blanked on purpose. ButtonYes is here but no text for Ok or
        // Maximize, so the built-in words must show; lblEmpty is present but blank; the pnlPlain
        // hint is bait that must not reach its control.
        app_test::WriteFile(langs + "Deutsch.ini", "[Lang]\nDefaultFont=DejaVu Serif\nDefaultFontSize=10\n"
                                                   "[Translation]\nDefaultCharSet=GREEK_CHARSET\n"
                                                   "Warning=Warnung\n"
                                                   "PnlOpts.lblName.caption=Name:\n"
                                                   "PnlOpts.btnGo.caption=Los\n"
                                                   "PnlOpts.btnGo.Hint=Startet die Arbeit\n"
                                                   "PnlOpts.pnlPlain.Hint=never read\n"
                                                   "PnlOpts.lblDeep.caption=Tief\n"
                                                   "PnlOpts.lblEmpty.caption=\n"
                                                   "Other.lblName.caption=Anderer Name\n"
                                                   "FrmMain.caption=Hauptfenster\n"
                                                   "FrmMain.btnconvert.caption=Konvertieren\n"
                                                   "[GUI]\nButtonYes=Ja\nButtonMinimize=Minimieren\n"
                                                   "ButtonClose=Schließen\nButtonMenu=Menü\n"
                                                   "[Edit]\npmCopy=Kopieren\npmselectall=Alles markieren\n");
        // The language functions take no object, so what they load outlives a fixture. It is
        // cleared first, to let each test start from these two files alone.
        app::ResetLanguageState();
        ASSERT_TRUE(app::SetUiLanguage(langs + "Deutsch.ini"));
        // Installed after the switch, so the keys read while loading the language are not recorded
        // and Asked holds just the lookups of the test body.
        app::SetLangKeyObserver([this](const std::string& s, const std::string& k) { Asked.emplace_back(s, k); });
    }

    // The name is what a key is built from and what FindChild searches by, so a control added with
    // an empty name can be reached only by its position.
    template <typename T> T* Add(TUiContainer* Parent, const std::string& Name) {
        T* c = Parent->NewChild<T>();
        c->SetName(Name);
        return c;
    }

    // Section and key in the order they were asked, repeats included; the first test compares the
    // whole list. It hides the inherited Asked that EnglishIniWindows uses, from which entries are
    // erased by value.
    Keys Asked;
};

TEST_F(LanguageUi, CtrlLocalizeTranslatesNamedCaptionsAndShownHints) {
    TUiPtr<TUiPanel> panel(TUiControl::Create<TUiPanel>());
    panel->SetName("PnlOpts");
    Add<TUiLabel>(panel.get(), "lblName")->SetCaption("Name");
    auto* go = Add<TUiButton>(panel.get(), "btnGo");
    go->SetCaption("Go");
    go->SetShowHint(true);
    go->SetHint("Starts");
    Add<TUiCheckBox>(panel.get(), "ckAll")->SetCaption("All"); // no key: keeps its text
    Add<TUiLabel>(panel.get(), "")->SetCaption("unnamed");     // never looked up
    auto* plain = Add<TUiPanel>(panel.get(), "pnlPlain");      // shows no hint
    plain->SetHint("plain");
    auto* inner = Add<TUiPanel>(panel.get(), "pnlInner");
    Add<TUiLabel>(inner, "lblDeep")->SetCaption("Deep");   // the outer prefix, any depth
    Add<TUiLabel>(inner, "lblEmpty")->SetCaption("Empty"); // empty here: English.ini's

    // With no prefix given, the panel's own name is used: "PnlOpts" and the child "lblName" make
    // "PnlOpts.lblName.caption".
    app::CtrlLocalize(panel.get(), "Translation", "");
    // The search goes below the direct children, as lblDeep and lblEmpty sit inside pnlInner.
    const auto caption = [&](const char* Name) { return panel->FindChild<TUiCustomLabel>(Name)->Caption(); };
    EXPECT_EQ(caption("lblName"), "Name:");
    EXPECT_EQ(caption("btnGo"), "Los");
    EXPECT_EQ(go->Hint(), "Startet die Arbeit");
    EXPECT_EQ(caption("ckAll"), "All");
    // Without a name it is found by position: lblName is 0, btnGo 1, ckAll 2 and this label 3.
    EXPECT_EQ(static_cast<TUiLabel*>(panel->Childs()[3])->Caption(), "unnamed");
    EXPECT_EQ(plain->Hint(), "plain");
    EXPECT_EQ(caption("lblDeep"), "Tief");
    EXPECT_EQ(caption("lblEmpty"), "From English");
    // The lookups follow the order of the children, a caption before its hint. ckAll is asked for
    // although no file has it, while the unnamed label and the hint of pnlPlain do not appear. The
    // blank lblEmpty is one request, even though its text comes from the second file.
    EXPECT_EQ(Asked, (Keys{{"Translation", "PnlOpts.lblName.caption"},
                           {"Translation", "PnlOpts.btnGo.caption"},
                           {"Translation", "PnlOpts.btnGo.Hint"},
                           {"Translation", "PnlOpts.ckAll.caption"},
                           {"Translation", "PnlOpts.lblDeep.caption"},
                           {"Translation", "PnlOpts.lblEmpty.caption"}}));

    // A prefix of the caller's own replaces the container's name.
    app::CtrlLocalize(panel.get(), "Translation", "Other");
    EXPECT_EQ(caption("lblName"), "Anderer Name");
    // There is no "Other.btnGo.caption", so the button keeps the text it has now, the German one
    // of the first pass, and does not go back to "Go".
    EXPECT_EQ(caption("btnGo"), "Los");
}

TEST_F(LanguageUi, LocalizeUiFormTranslatesTitleCaptionButtonsAndTitleBarButtons) {
    TUiPtr<TUiForm> form(TUiControl::Create<TUiForm>());
    form->SetName("FrmMain");
    form->CaptionCtrl()->SetCaption("Pallo");
    Add<TUiButton>(form.get(), "btnconvert")->SetCaption("Convert");
    auto* menu = Add<TUiButton>(form->CaptionCtrl(), "BtnMenu");
    auto* support = Add<TUiButton>(form->CaptionCtrl(), "btnsupport"); // names match without case

    // The form's own caption goes to the title bar. The title bar's buttons take their hints from
    // [GUI], and where that has no entry, as for Maximize, Restore and Support, the built-in
    // English word is used.
    app::LocalizeUiForm(form.get(), "Translation", "");
    TUiFormTitle* title = form->CaptionCtrl();
    EXPECT_EQ(form->FindChild<TUiButton>("btnconvert")->Caption(), "Konvertieren"); // "FrmMain.btnconvert.caption"
    EXPECT_EQ(title->Caption(), "Hauptfenster");
    EXPECT_EQ(title->BtnMin()->Hint(), "Minimieren");
    EXPECT_EQ(title->BtnMax()->Hint(), "Maximize");
    EXPECT_EQ(title->BtnMax()->restorHint(), "Restore");
    EXPECT_EQ(title->BtnClose()->Hint(), "Schließen");
    EXPECT_EQ(menu->Hint(), "Menü");
    EXPECT_EQ(support->Hint(), "Support");
    // A lock taken on the form while its texts change must be given back, or the count would stay
    // above 0.
    EXPECT_EQ(form->UpdateLock(), 0);

    // The title always comes from "Translation", whatever the section given.
    form->CaptionCtrl()->SetCaption("Pallo");
    // The title was set back to "Pallo" just before, so reading "Hauptfenster" again proves a new
    // lookup. It uses the form's name and not the prefix "X", which no file has.
    app::LocalizeUiForm(form.get(), "Other", "X");
    EXPECT_EQ(title->Caption(), "Hauptfenster");
}

TEST_F(LanguageUi, SwitchingLanguageLoadsTheToolkitTextsAndFont) {
    // These tables are global and were filled by the switch in SetUp. The box titles come from
    // [Translation], the button captions from [GUI]; entries the files lack keep their English
    // words.
    EXPECT_EQ(MsgDlgCaptions[mtWarning], "Warnung");
    EXPECT_EQ(MsgDlgCaptions[mtError], "Error");
    EXPECT_EQ(MsgDlgButtonCaptions[mbYes], "Ja");
    EXPECT_EQ(MsgDlgButtonCaptions[mbOK], "Ok");
    EXPECT_EQ(MsgDlgButtonCaptions[mbNoToAll], "Not to all");
    EXPECT_EQ(EditMenuCaptions(),
              (std::array<std::string, 6>{"Undo", "Cut", "Kopieren", "Paste", "Delete", "Alles markieren"}));
    const plat::TFont& font = Module->Resource()->DefaultFont();
    EXPECT_EQ(font.Name(), "DejaVu Serif");
    EXPECT_EQ(font.Size(), 10);
    // The file gives the character set by name, in [Translation] and not beside the font's name
    // and size in [Lang]; GREEK_CHARSET becomes its number, 161.
    EXPECT_EQ(font.Charset(), 161);

    // The answer is prepared before the call, because the box returns only once it is answered.
    // The button goes by its translated caption, yet the result is still mrYes.
    AnswerWith("Ja");
    EXPECT_EQ(app::ShowThemedMessage(mtConfirmation, "Weiter?", {mbYes, mbNo}), plat::mrYes);
}

// English.ini holds a text for every key the translation routines ask for
// while the application's windows are built. Each window of the program
// adds its builder here.
class EnglishIniWindows : public app_test::TAppWindowFixture {};

TEST_F(EnglishIniWindows, HoldEveryKeyTheWindowsAskFor) {
    // Started before the language is set, so that the keys of the standard texts are gathered too.
    StartAskedKeys();
    ASSERT_TRUE(app::SetUiLanguage(EnglishIni())); // the toolkits' standard texts

    // Each entry pairs a name for the failure trace with a builder, run in this order by the loop
    // below. A builder has to bring its window into the states that look texts up.
    const std::pair<const char*, std::function<void()>> windows[] = {
        {"message boxes",
         [&] {
             AnswerWith("Ok");
             app::ShowThemedMessage(mtInformation, "i", {mbOK});
             AnswerWith("Ok");
             app::ShowThemedMessage(mtError, "e", {mbOK});
             AnswerWith("Yes");
             app::ShowThemedMessage(mtConfirmation, "c", {mbYes, mbNo});
             AnswerWith("Ok");
             app::ShowThemedMessage(mtWarning, "w", {mbOK});
         }},
        {"job pages and rows",
         [&] {
             // Makes a fresh input on each call, since a task takes over the one it is given.
             auto probed = [] {
                 auto f = std::make_unique<jobs::TTaskInputFile>();
                 f->LoadFile(test_support::MediaFixture("mp4"));
                 return f;
             };
             TUiPtr<app::TConverList> convert(TUiControl::Create<app::TConverList>());
             TUiPtr<app::TConcatList> merge(TUiControl::Create<app::TConcatList>());
             TUiPtr<app::TFinishedList> done(TUiControl::Create<app::TFinishedList>());
             done->PageType = app::WpCompleted;
             TBitmap32Canvas canvas;
             canvas.Buffer().SetSize(200, 200);
             // Drawn while the pages still have no rows, so a text looked up only in painting an
             // empty page is asked for as well.
             for (TUiControl* page : {static_cast<TUiControl*>(convert.get()), static_cast<TUiControl*>(done.get())})
                 page->DoAfterDraw(canvas, TRect{0, 0, 200, 200});
             convert->AddTask(probed());
             merge->AddTask(probed());
             merge->AddTask(probed());
             auto* row = dynamic_cast<app::TConverListItem*>(convert->GetItem(0));
             // Taken to waiting and back to open with an error text set in between, so the row
             // shows itself in both states and with an error.
             row->Task()->SetState(jobs::TsWait);
             row->Task()->SetErrorStr("e");
             row->Task()->SetState(jobs::TsOpen);
             auto job = std::make_unique<jobs::TFileConverTask>();
             job->addInput(probed());
             done->AddTask(std::move(job));
             // The finished row is not there when AddTask returns; the loop has to run until none
             // is pending, or its keys could be missed.
             test_support::PumpUntil([&] { return done->PendingRows() == 0; });
             // The row must outlive both calls, as it is used after each: "No" declines the
             // deletion, and the second one, asked while the job waits, ends in a box with only an
             // Ok to give.
             AnswerWith("No");
             convert->DeleteItem(row);
             row->Task()->SetState(jobs::TsWait);
             AnswerWith("Ok");
             convert->DeleteItem(row);
             row->Task()->SetState(jobs::TsOpen);
             AnswerWith("Ok");
             app::ShowEditor("none.mp4", row->Task()->avFilter(), 0); // no editor: the open error
             // Icon buttons have no caption to translate.
             for (const char* name : {"btnPlay", "btnclose", "btnEffect", "BtnFormat", "btnOpenFolder"})
                 Asked.erase({"Translation", std::string("FrmMain.") + name + ".caption"});
         }},
        {"effects editor",
         [&] {
             TUiPtr<app::TFrmEditor> editor(TUiControl::Create<app::TFrmEditor>());
             editor->StateChanged(media::psPlay);
             editor->StateChanged(media::psPause);
             AnswerWith("Ok");
             editor->AddWaterFile("none.png", "none.png"); // the picture cannot be read
             editor->fplyr2->SetVideoDriver("dummy");
             editor->Play("none.mp4");
             // Icon buttons have no caption to translate.
             for (const char* name : {"btnPause", "btnStep", "btntranspose", "btnintranspose", "btnhflip", "btnvflip"})
                 Asked.erase({"Translation", std::string("TFrmEffectSet.") + name + ".caption"});
         }},
        {"text dialog",
         [&] {
             // Execute does not return while the dialog is open, so Cancel is clicked from inside
             // its loop. The hook waits until the form is modal, and done keeps it to one click.
             Backend().SetIdleHook([done = false]() mutable {
                 app::TFrmInputText* f = app::InputTextForm();
                 if (done || !f->Modal()) return false;
                 done = true;
                 f->btncancel->DoClick();
                 return true;
             });
             plat::TFont font;
             std::string text;
             app::InputTextForm()->Execute(font, text);
             // The hook would otherwise stay in force after the dialog has closed.
             Backend().SetIdleHook(nullptr);
         }},
    };
    for (const auto& [name, build] : windows) {
        SCOPED_TRACE(name);
        build();
    }
    StopAskedKeys();
    // Guards against a recorder that caught next to nothing, which would leave the check below
    // with little to look up.
    EXPECT_GE(Asked.size(), 16u);
    ExpectEnglishIniHoldsAskedKeys({});
}

} // namespace
