// Forms, the application object, the screen and its monitors, and the hint
// window of the VCL host. Forms are built in code (the constructor is the
// VCL's CreateNew); a parentless form owns a top-level window of the layer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/controls.h"

namespace plat {

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrClose = 8;
constexpr TModalResult mrHelp = 9;
constexpr TModalResult mrTryAgain = 10;
constexpr TModalResult mrContinue = 11;
constexpr TModalResult mrAll = 12;
constexpr TModalResult mrNoToAll = 13;
constexpr TModalResult mrYesToAll = 14;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TCustomForm : public TWinControl {
public:
    // The VCL's CreateNew: an empty form, hidden, 320 x 240, clBtnFace.
    explicit TCustomForm(TComponent* AOwner);
    ~TCustomForm() override;

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle Value);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition Value) { FPosition = Value; }
    // Whoever made the window placed it (a PUI window that took the form
    // over): showing the form does not place it again by Position.
    void SetPlaced() { FPlaced = true; }
    TWindowState WindowState() const;
    void SetWindowState(TWindowState Value);
    bool AlphaBlend() const { return FAlphaBlend; }
    void SetAlphaBlend(bool Value);
    uint8_t AlphaBlendValue() const { return FAlphaBlendValue; }
    void SetAlphaBlendValue(uint8_t Value);
    bool KeyPreview() const { return FKeyPreview; }
    void SetKeyPreview(bool Value) { FKeyPreview = Value; }

    TWinControl* ActiveControl() const { return FActiveControl; }
    // Raises EInvalidOperation for a control that cannot take the focus.
    void SetActiveControl(TWinControl* Control);
    TWinControl* FocusedControl() const { return FFocusedControl; }
    void FocusControl(TWinControl* Control);
    // WM_SETFOCUS of a control on this form: CM_EXIT up from the old one,
    // CM_ENTER down to the new one.
    void SetFocusedControl(TWinControl* Control);
    bool Active() const;
    // Activates the form and gives the keys to its active control.
    void SetFocus() override;

    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult Value) { FModalResult = Value; }
    bool Modal() const { return FModal; }
    // Shows the form and serves the loop with the other forms disabled until
    // ModalResult is set and the close is allowed; returns ModalResult.
    int ShowModal();
    void Close();
    virtual bool CloseQuery();
    // Frees the form once the message being handled now has returned.
    void Release();

    // Docking: the window hides and the site paints and feeds the form.
    void ManualDock(TWinControl* Site);
    // Site null: the form floats again, its window shown at Rect.
    void Dock(TWinControl* Site, const TRect& Rect);
    TWinControl* HostDockSite() const { return FHostDockSite; }
    TWinControl* HostSite() const override { return FHostDockSite; }
    // A decorator's picture of the docked form; false paints the form itself.
    std::function<bool(TCanvas& Canvas, int X, int Y)> OnDockPaint;
    // The band at the top of the site that a docked form's own frame keeps
    // (its caption): the client lies below it and input there goes to the
    // window's non-client procedure.
    int DockFrameTop() const { return FDockFrameTop; }
    void SetDockFrameTop(int Value);
    int HostSiteInset() const override { return FHostDockSite ? FDockFrameTop : 0; }

    // The owner presents this form's window layered: the form gets no paint cycle.
    bool OwnerPresents() const { return FOwnerPresents; }
    void SetOwnerPresents(bool Value);

    TCanvas& Canvas() { return FCanvas; }
    void CreateParams(TCreateParams& Params) override;
    void WndProc(TMessage& Message) override;
    void Invalidate() override;

    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnPaint;
    TNotifyEvent OnDestroy;

protected:
    void ShowRootWindow(bool Show) override;
    void WMPaint(HDC Dc) override;
    virtual void DoClose(TCloseAction& Action);
    virtual void Activate();
    virtual void Deactivate();
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void CreateHandle() override;
    void PlaceWindow();
    void PaintLayered();

private:
    friend class TWinControl;
    void CloseModal();
    void ControlGoing(TControl* Control);
    // The DPI the form's window has (96, the designed one, before it has one).
    int WindowPpi() const;
    // Constraints follow the window's DPI, as the VCL scales a form's: set
    // before the window exists, they are at 96 dpi; set later, at the DPI
    // the window had then.
    void ScaleConstraints();

    TFormBorderStyle FBorderStyle = bsSizeable;
    TFormStyle FFormStyle = fsNormal;
    TPosition FPosition = poDesigned;
    TWindowState FWindowState = wsNormal;
    bool FAlphaBlend = false;
    uint8_t FAlphaBlendValue = 255;
    bool FKeyPreview = false;
    bool FOwnerPresents = false;
    bool FPlaced = false;
    bool FActive = false;
    bool FModal = false;
    bool FReleased = false;
    TModalResult FModalResult = mrNone;
    TWinControl* FActiveControl = nullptr;
    TWinControl* FFocusedControl = nullptr;
    TWinControl* FHostDockSite = nullptr;
    int FDockFrameTop = 0;
    TCanvas FCanvas;
    std::unique_ptr<TBitmap32> FLayer; // AlphaBlend forms paint here and present with their alpha
    TRect FLayerDirty;
    bool FLayerPosted = false;
    int FConstraintsPpi = 96; // the DPI the constraints are in
    bool FScalingConstraints = false;
};

class TForm : public TCustomForm {
public:
    using TCustomForm::TCustomForm;
};

// A tooltip: a borderless top-level window that never takes activation,
// clInfoBk with the text laid out by the text layer.
class THintWindow : public TCustomControl {
public:
    explicit THintWindow(TComponent* AOwner);
    // The text's rectangle within MaxWidth, plus the window's margins (at 0, 0).
    virtual TRect CalcHintRect(int MaxWidth, const std::string& AHint, void* AData = nullptr);
    // Shows the window at Rect (screen), kept inside the work area, without activation.
    virtual void ActivateHint(TRect Rect, const std::string& AHint);
    // The window's font and margins at Factor times their 96-dpi size (its
    // owner's DPI factor), for the next CalcHintRect and paint.
    void SetScale(double Factor);
    double Scale() const { return FScale; }
    void ReleaseHandle() { Hide(); }
    void CreateParams(TCreateParams& Params) override;

protected:
    void Paint() override;
    void ShowRootWindow(bool Show) override;

private:
    int Scaled(int Value) const;
    TFont FBaseFont; // the font at 96 dpi
    double FScale = 1.0;
};

class TMonitor {
public:
    HMONITOR Handle() const { return FHandle; }
    int MonitorNum() const { return FNum; }
    TRect BoundsRect() const { return FInfo.Bounds; }
    TRect WorkareaRect() const { return FInfo.WorkArea; }
    int Left() const { return FInfo.Bounds.Left; }
    int Top() const { return FInfo.Bounds.Top; }
    int Width() const { return FInfo.Bounds.Width(); }
    int Height() const { return FInfo.Bounds.Height(); }
    bool Primary() const { return FInfo.Primary; }
    int PixelsPerInch() const { return FInfo.Dpi; }

private:
    friend class TScreen;
    HMONITOR FHandle = 0;
    int FNum = 0;
    TMonitorInfo FInfo;
};

enum TMonitorDefaultTo { mdNearest, mdNull, mdPrimary };

class TScreen : public TComponent {
public:
    explicit TScreen(TComponent* AOwner = nullptr);
    ~TScreen() override;

    int FormCount() const { return static_cast<int>(FForms.size()); }
    TCustomForm* Forms(int Index) const { return FForms.at(static_cast<size_t>(Index)); }
    TCustomForm* ActiveForm() const;
    // Monitors as the layer reports them now.
    int MonitorCount();
    TMonitor* Monitors(int Index);
    TMonitor* PrimaryMonitor();
    TMonitor* MonitorFromPoint(TPoint Point, TMonitorDefaultTo Default = mdNearest);
    TMonitor* MonitorFromWindow(HWND Wnd, TMonitorDefaultTo Default = mdNearest);
    TMonitor* MonitorFromRect(const TRect& Rect, TMonitorDefaultTo Default = mdNearest);
    int Width();
    int Height();
    TRect WorkAreaRect();
    int PixelsPerInch();
    // A cursor other than crDefault overrides every control's.
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value);
    HCURSOR Cursors(TCursor Index) const;
    void SetCursors(TCursor Index, HCURSOR Value);
    TFont& HintFont() { return FHintFont; }

private:
    friend class TCustomForm;
    TMonitor* Find(HMONITOR Handle);
    void Refresh();

    std::vector<TCustomForm*> FForms;
    std::vector<std::unique_ptr<TMonitor>> FMonitors;
    TCursor FCursor = crDefault;
    std::vector<std::pair<TCursor, HCURSOR>> FCursorMap;
    TFont FHintFont;
};

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner = nullptr);
    ~TApplication() override;

    // A message-only window: CM_ACTIVATE and CM_DEACTIVATE are posted here.
    HWND Handle() const { return FHandle; }
    TCustomForm* MainForm() const { return FMainForm; }
    void SetMainForm(TCustomForm* Form) { FMainForm = Form; }
    // Makes a form owned by the application; the first becomes the main form.
    template <class T> T* CreateForm() {
        T* form = new T(this);
        if (!FMainForm) FMainForm = form;
        return form;
    }
    bool ShowMainForm() const { return FShowMainForm; }
    void SetShowMainForm(bool Value) { FShowMainForm = Value; }
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& Value) { FTitle = Value; }

    // Shows the main form and serves the loop until Terminate.
    void Run();
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    bool Active() const { return FActive; }
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;

    // Hints.
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value);
    int HintPause() const { return FHintPause; }
    void SetHintPause(int Ms) { FHintPause = Ms; }
    int HintHidePause() const { return FHintHidePause; }
    void SetHintHidePause(int Ms) { FHintHidePause = Ms; }
    TColor HintColor() const { return FHintColor; }
    void SetHintColor(TColor Value) { FHintColor = Value; }
    THintWindow* HintWindow();
    // Shows the hint of the control under CursorPos (screen) now.
    void ActivateHint(TPoint CursorPos);
    void CancelHint();
    // The host's mouse routing reports the control under the pointer.
    void HintMouseMessage(TControl* Control, TPoint Screen);
    TControl* HintControl() const { return FHintControl; }

    // WM_ACTIVATEAPP reached a form.
    void ActivateApp(bool Active);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    LRESULT WndProc(UINT Msg, WPARAM WParam, LPARAM LParam);
    void StartHintTimer(UINT Ms);
    void HintTimerExpired();
    void SetHintControl(TControl* Control);

    HWND FHandle = nullptr;
    TCustomForm* FMainForm = nullptr;
    bool FShowMainForm = true;
    std::string FTitle;
    bool FTerminated = false;
    bool FActive = false;
    bool FShowHint = true;
    int FHintPause = 500;
    int FHintHidePause = 2500;
    TColor FHintColor = clInfoBk;
    TControl* FHintControl = nullptr;
    bool FHintShown = false;
    bool FHintTimerOn = false;
    THintWindow* FHintWindow = nullptr;
};

extern TApplication* Application;
extern TScreen* Screen;
extern TMouse* Mouse;

// Makes Application, Screen and Mouse on a running window layer; DoneVcl frees them.
void InitVcl();
void DoneVcl();

} // namespace plat
