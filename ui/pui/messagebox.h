// The themed modal message box: a title with the dialog's caption and a
// close button, an icon by dialog type beside a word-wrapped message, and a
// row of buttons by the VCL's message-dialog button set.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/enum_set.h"
#include "ui/pui/form.h"
#include "ui/pui/svg.h"

namespace pui {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};
using TMsgDlgButtons = plat::TEnumSet<TMsgDlgBtn>;

// The host may overwrite the captions (from its language file); MsgDlg reads
// them each time it runs.
extern std::array<std::string, 5> MsgDlgCaptions;
extern std::array<std::string, 12> MsgDlgButtonCaptions;
extern const std::array<int, 12> MsgDlgModalResults;

class TUiMsgBox : public TUiForm {
public:
    class TMsgBoxIcon : public TUiCustomDrawer {
    public:
        TMsgBoxIcon();
        std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TMsgBoxIcon>(); }
        void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;
        TSize CalculateSize(TUiCanvas*) override { return {}; }
        bool HasLogo(TMsgDlgType Type) const { return FLogos.count(Type) != 0; }
        TMsgDlgType DlgType = mtCustom;

    private:
        std::map<TMsgDlgType, std::unique_ptr<TBveSvg>> FLogos;
    };

    // Shows the message modally over parent (the active form for none) and
    // returns the modal result of the button pressed.
    int MsgDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, TMsgDlgBtn FocusedBtn,
               plat::HWND parent = nullptr);

    const std::string& BtnImage() const { return FBtnImage; }
    void SetBtnImage(const std::string& Value) { FBtnImage = Value; }
    const std::string& BtnFont() const { return FBtnFont; }
    void SetBtnFont(const std::string& Value) { FBtnFont = Value; }
    TUiPanel* Bottom() const { return pnlBottom; }
    TMsgBoxIcon* Icon() const { return FIcon; }
    TUiStringDrawer* Message() const { return FMsg; }
    int BtnWidth() const { return FBtnWidth; }
    void SetBtnWidth(int Value) { FBtnWidth = Value; }
    // The buttons Enter and Escape stand for, of the last MsgDlg (nil: none).
    TUiButton* DefaultBtn() const { return FDefaultBtn; }
    TUiButton* CancelBtn() const { return FCancelBtn; }

    // Keys answer the box: Enter presses the focused button (the default one
    // when none is), Escape the cancel one (without one, as the title's
    // close), Tab and Shift+Tab move the focus along the buttons.
    void KeyDown(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) override;
    void KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) override;

protected:
    void DoCreate() override;
    // Widens and heightens the box so that a long text wraps into a block
    // about 1.618 times as wide as high, within its monitor's work area.
    void FitText();

    std::string FBtnImage = "button";
    TUiPanel* pnlBottom = nullptr;
    TMsgBoxIcon* FIcon = nullptr;
    TUiStringDrawer* FMsg = nullptr;
    int FBtnWidth = 98;
    TUiButton* FDefaultBtn = nullptr;
    TUiButton* FCancelBtn = nullptr;
    // The buttons as they read, left to right.
    std::vector<TUiButton*> Buttons() const;
    std::string FBtnFont;
};

} // namespace pui
