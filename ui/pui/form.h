// A PUI window with a title bar, hosted by a VCL form so that it takes part
// in the VCL's modal loop and form handling. The title bar shows a logo, the
// title and minimise, maximise/restore and close buttons; the rest of it drags
// the window.
#pragma once

#include <string>

#include "ui/pui/window.h"

namespace pui {

class TUiFormBtn : public TUiButton {};

class TUiMaxRestoreBtn : public TUiFormBtn {
public:
    const std::string& Maximg() const { return FBackground->Resindex(); }
    void SetMaximg(const std::string& Value) { FBackground->SetResindex(Value); }
    const std::string& restorimg() const { return FRestoreDrawer->Resindex(); }
    void setrestorimg(const std::string& Value) { FRestoreDrawer->SetResindex(Value); }
    const std::string& restorHint() const { return FRHint; }
    void SetrestorHint(const std::string& Value) { FRHint = Value; }
    TUiResourceDrawer* RestoreDrawer() const { return FRestoreDrawer; }

    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;
    bool DoClick(int X, int Y) override;
    std::string GetHint() const override;

protected:
    void DoCreate() override;
    bool WindowZoomed() const;

    TUiResourceDrawer* FRestoreDrawer = nullptr;
    std::string FRHint;
};

class TUiFormTitle : public TUiPanel {
public:
    TUiDrawLayer* LayerContent() const { return FLayerContent; }
    TUiResourceDrawer* Logo() const { return FLogo; }
    TUiStringDrawer* Title() const { return FTitle; }
    // Null once removed (RemoveAll); layout, paint and hit test skip them.
    TUiFormBtn* BtnMin() const { return FMin; }
    TUiMaxRestoreBtn* BtnMax() const { return FMax; }
    TUiFormBtn* BtnClose() const { return FClose; }
    std::string Caption() const { return FTitle->Text(); }
    void SetCaption(const std::string& Value);
    bool Actived() const { return FActived; }
    void SetActived(bool Value) { FActived = Value; }

    TUiStatus GetStatus() const override { return FActived ? usOver : usNormal; }
    void AlignChilds(int wInc, int hInc) override;
    void AlignLayers(int wInc, int hInc) override;
    void RemoveChild(TUiControl* Ctrl, bool Free) override;
    void RemoveAll(bool Free) override;

protected:
    void DoCreate() override;
    void Forget(const TUiControl* Ctrl);

    bool FActived = false;
    TUiMaxRestoreBtn* FMax = nullptr;
    TUiStringDrawer* FTitle = nullptr;
    TUiFormBtn* FMin = nullptr;
    TUiResourceDrawer* FLogo = nullptr;
    TUiFormBtn* FClose = nullptr;
    TUiDrawLayer* FLayerContent = nullptr;
};

class TUiForm : public TUiWindow {
public:
    // The default host: a VCL form made without a resource.
    class TWndForm : public plat::TForm {
    public:
        explicit TWndForm(TUiForm* ARoot) : TForm(nullptr), Root(ARoot) { SetBorderStyle(plat::bsNone); }
        void CreateParams(plat::TCreateParams& Params) override;
        TUiForm* Root;
    };

    TUiFormTitle* CaptionCtrl() const { return FCaptionCtrl; }
    plat::TForm* Form() const { return dynamic_cast<plat::TForm*>(FWnd); }
    // The host form's modal loop; makes the window first when there is none.
    int ShowModal();
    bool AttacheForm(plat::TForm* aForm);
    void RemoveAll(bool Free) override;
    void ShowMaskForm(TColor AColor, uint8_t Alpha);

protected:
    void DoCreate() override;
    void DoDestroy() override;
    plat::TWinControl* CreateHostControl(plat::HWND ParentWnd) override;
    // Dialogs, not the main window, when drawn without a shadow.
    bool DrawsEdge() const override;
    void GetWindowStyles(plat::HWND Wnd, int& Style, int& ExStyle) override;
    void WndProc(TMessage& Message) override;
    void DoAttach() override;

    TUiFormTitle* FCaptionCtrl = nullptr;
    plat::TForm* FAttacheForm = nullptr;
};

} // namespace pui
