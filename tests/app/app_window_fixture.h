// The application's windows on the headless window layer: the VCL host, the
// data module made first (so its resource set is the toolkit's default),
// English.ini of the source tree as the language, and a way to answer the
// message boxes that open.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/data_module.h"
#include "app/language.h"
#include "platform/rtl/ini_file.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "ui/pui/hint.h"

namespace app_test {

class TAppWindowFixture : public test_support::TVclFixture {
protected:
    void SetUp() override {
        test_support::TVclFixture::SetUp();
        FCaptions = pui::MsgDlgCaptions;
        FButtons = pui::MsgDlgButtonCaptions;
        app::ResetLanguageState();
        Module = std::make_unique<app::TDataModule1>(nullptr, PALLO_THEME_DIR);
        ASSERT_TRUE(app::SetUiLanguage(EnglishIni()));
    }
    void TearDown() override {
        Backend().SetIdleHook(nullptr);
        app::SetLangKeyObserver(nullptr);
        pui::TUiHint::CancelHint();
        Module.reset();
        app::ResetLanguageState();
        pui::MsgDlgCaptions = FCaptions;
        pui::MsgDlgButtonCaptions = FButtons;
        test_support::TVclFixture::TearDown();
    }

    static std::string EnglishIni() { return std::string(PALLO_SOURCE_DIR) + "/data/languages/English.ini"; }

    // The message box shown modally now, if any.
    static pui::TUiMsgBox* OpenBox() {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* box = dynamic_cast<pui::TUiMsgBox*>(host->Root); box && box->Form()->Modal()) return box;
        return nullptr;
    }
    static pui::TUiButton* ButtonOf(pui::TUiMsgBox* Box, const std::string& Caption) {
        for (pui::TUiControl* c : Box->Bottom()->Childs())
            if (auto* b = dynamic_cast<pui::TUiButton*>(c); b && b->Caption() == Caption) return b;
        return nullptr;
    }
    void ClickAt(pui::TUiControl* C, plat::HWND Wnd) {
        const plat::TPoint p = C->ClientToScreen({C->Width() / 2, C->Height() / 2});
        for (auto kind : {plat::TInputKind::MouseMove, plat::TInputKind::MouseDown, plat::TInputKind::MouseUp}) {
            plat::TInputRecord r = plat::InputRecord(kind, Wnd);
            r.Pos = p;
            Backend().Inject(r);
        }
    }
    // Answers the next message box: Pick sees the open box and returns the
    // control to click (null leaves the box alone).
    void AnswerWith(std::function<pui::TUiControl*(pui::TUiMsgBox*)> Pick) {
        Backend().SetIdleHook([this, Pick, done = false]() mutable {
            pui::TUiMsgBox* box = OpenBox();
            if (done || !box) return false;
            done = true;
            pui::TUiControl* c = Pick(box);
            if (c) ClickAt(c, box->GetWnd());
            return c != nullptr;
        });
    }
    // Answers the next message box with the button captioned Caption.
    void AnswerWith(const std::string& Caption) {
        AnswerWith([Caption](pui::TUiMsgBox* box) -> pui::TUiControl* { return ButtonOf(box, Caption); });
    }

    // Answers the open message box with OK, once, keeping its text in
    // ATexts; false when there is none to answer.
    static bool AnswerOpenBoxWithOk(std::vector<std::string>& ATexts) {
        pui::TUiMsgBox* box = OpenBox();
        if (!box || box->Tag() == 1) return false;
        box->SetTag(1);
        ATexts.push_back(box->Message()->Text());
        box->Form()->SetModalResult(plat::mrOk);
        return true;
    }
    // Answers every message box that opens with OK and keeps its text in Boxes.
    void AnswerEveryBoxWithOk() {
        Backend().SetIdleHook([this] { return AnswerOpenBoxWithOk(Boxes); });
    }

    // Records the language keys asked for from Start until Stop (or the test's end).
    void StartAskedKeys() {
        Asked.clear();
        app::SetLangKeyObserver([this](const std::string& S, const std::string& K) { Asked.emplace(S, K); });
    }
    void StopAskedKeys() { app::SetLangKeyObserver(nullptr); }
    bool WasAsked(const std::string& Key) const {
        return std::any_of(Asked.begin(), Asked.end(), [&](const auto& p) { return p.second == Key; });
    }
    // English.ini has a text for every key asked for, but those in MustBeEmpty (icon-only
    // buttons), which it must leave empty; and each key of MustBeAsked was asked for.
    void ExpectEnglishIniHoldsAskedKeys(const std::vector<std::string>& MustBeAsked,
                                        const std::set<std::string>& MustBeEmpty = {}) const {
        const plat::TMemIniFile english(EnglishIni());
        for (const auto& [section, key] : Asked) {
            const bool empty = english.ReadString(section, key, "").empty();
            EXPECT_EQ(empty, MustBeEmpty.count(key) > 0) << section << "/" << key;
        }
        for (const auto& key : MustBeAsked)
            EXPECT_TRUE(WasAsked(key)) << key << " was never asked for";
    }

    std::unique_ptr<app::TDataModule1> Module;
    std::vector<std::string> Boxes;                      // texts of the boxes AnswerEveryBoxWithOk answered
    std::set<std::pair<std::string, std::string>> Asked; // section and key, from StartAskedKeys

private:
    std::array<std::string, 5> FCaptions;
    std::array<std::string, 12> FButtons;
};

} // namespace app_test
