// A PUI control tree in a top-level window of the layer. The window owns a
// VCL host control for the native window, hooks the window's procedure chain,
// draws the tree into one back buffer and presents it: layered (per-pixel
// alpha with a painted shadow) through the layer's present, or as an ordinary
// window copying the buffer on WM_PAINT. There is no native frame: the client
// covers the window, edges size through the window's own hit test and
// maximising keeps to the work area.
#pragma once

#include <atomic>
#include <memory>

#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "ui/pui/base.h"
#include "ui/pui/bitmap32canvas.h"
#include "ui/pui/controls.h"

namespace pui {

using plat::TMessage;
using plat::TPosition;

// The closure message of SynchronizeCall; its payload owns the closure.
constexpr plat::UINT WM_UI_SYNCCALL = 3444;
// Messages from here up go to PrivateMessage.
constexpr plat::UINT WM_UI_PRIVATE = 0x9433;

// The Layeard value new windows take (the host sets it once at start).
extern bool DefaultLayeard;

class TUiWindow;

// The back buffer: the whole window (content and shadow) in device pixels.
class TUiWindowCanvas : public TBitmap32Canvas {
public:
    explicit TUiWindowCanvas(TUiWindow* Owner) : FOwner(Owner) {}
    float Dfactor() const override;
    // Sets the size, clears to transparent and paints the shadow border of a
    // layered owner.
    void Resized(int W, int H);

private:
    TUiWindow* FOwner;
};

class TUiWindow : public TUiRoot {
public:
    // The default host: a windowed control that makes a framed popup window.
    class TUiWnd : public plat::TWinControl {
    public:
        explicit TUiWnd(TUiWindow* ARoot) : TWinControl(nullptr), Root(ARoot) {}
        void CreateParams(plat::TCreateParams& Params) override;
        TUiWindow* Root;
    };

    bool CreateWnd(plat::HWND ParentWnd, TPosition Position);
    void Show(bool Active = true);
    void Hide();
    void Close();

    bool Sizeable() const { return FSizeable; }
    // A fixed window has one size: the desktop gets no means to size it.
    void SetSizeable(bool Value);
    // The smallest content a sizeable window is laid out at (96-dpi units, 0:
    // none of its own); the desktop is told it with the window's smallest size.
    void SetMinSize(int AWidth, int AHeight);
    bool Layeard() const { return FLayeard; }
    void SetLayeard(bool Value);
    bool TopMost() const { return FTopMost; }
    void SetTopMost(bool Value) { FTopMost = Value; }
    TColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(TColor Value) { FShadowColor = Value; }
    // Device pixels; 0 for a layered window the desktop cannot show with
    // per-pixel alpha (drawn as Windows draws with shadows off).
    int GetShadowWidth() const;
    int ShadowWidth() const { return GetShadowWidth(); }
    void SetShadowWidth(int Value) { FShadowWidth = Value; }
    TUiBackground* Background() const { return FBackground; }
    TNotifyEvent OnAttach;

    plat::TWinControl* Host() const { return FWnd; }
    bool Hooked() const { return FHookId != 0; }
    bool HookWindow();
    void UnhookWindow();

    virtual int GetOuterWidth() const;
    virtual int GetOuterHeight() const;
    // Left and Top by Position on the monitor of ParentWnd (of the pointer
    // without one); CreateWnd places a window so first.
    void PlaceWindow(plat::HWND ParentWnd, TPosition Position);

    plat::HWND GetWnd() const override;
    bool GetVisible() const override;
    void SetLeft(int Value) override;
    void SetTop(int Value) override;
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    TPoint ClientToScreen(TPoint pt) const override;
    TPoint ScreenToClient(TPoint pt) const override;
    TRect GetClientRect() const override;
    TRect CtrCanvasRect(TRect& CanvasRect) const override;
    TRect GetChildCanvasRect(const TRect& inRect, TRect& CanvasRect) const override;
    TUiCanvas* Canvas() override { return FCanvas.get(); }
    TUiWindowCanvas* WindowCanvas() const { return FCanvas.get(); }
    bool SetFocus(TUiControl* Ctrl) override;
    void TextInput(bool On, const TRect& CompositionRect) override;
    void RePaint() override;
    void Flush(const TRect& Rect) override;
    void DfactorChanged() override;
    void UpdateLayer();
    void UpdateLayerRect(const TRect& R);

protected:
    friend class TUiWindowCanvas;
    void DoCreate() override;
    void DoDestroy() override;
    void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) override;
    void PostSyncCall(std::unique_ptr<TUiThreadProcedure> Call, void* Param) override;

    // The window procedure; DefaultProc passes a message on to the rest of
    // the chain (the replaced procedure).
    virtual void WndProc(TMessage& Message);
    void DefaultProc(TMessage& Message);
    virtual void PrivateMessage(TMessage& /*Message*/) {}
    // A window that draws no shadow and stands over another of the same
    // colour needs a one-pixel edge to be seen at all.
    virtual bool DrawsEdge() const { return false; }
    virtual void GetWindowStyles(plat::HWND Wnd, int& Style, int& ExStyle);
    virtual void DoAttach();
    virtual plat::TWinControl* CreateHostControl(plat::HWND ParentWnd);
    // The native window's rectangle for the content's top-left at Content, at
    // factor F (of the content's Size, else of the window's own).
    TRect OuterRectAt(TPoint Content, double F) const;
    TRect OuterRectAt(TPoint Content, double F, TSize Size) const;
    // The content (96-dpi units) of a client area of Client device pixels at factor F.
    TSize ContentOf(TSize Client, double F) const;
    // The smallest content the window's smallest size (WM_GETMINMAXINFO) holds.
    TSize SmallestContent();
    // A size the desktop gave, Content, made one the layout takes: no smaller
    // than its smallest, a fixed window's own; asked back once when it was off.
    void TakeDesktopSize(TSize& Content, bool Restored);
    // Asks for the window's own size again (not while minimised or maximised).
    void AskOwnSize();
    // While the window asks for a place or size of its own, WM_SIZE brings
    // the program's size, not the desktop's.
    struct TOwnSizing {
        explicit TOwnSizing(TUiWindow* W) : FW(W), FAlive(W->AliveToken()) { ++FW->FOwnSizing; }
        ~TOwnSizing() {
            if (*FAlive) --FW->FOwnSizing;
        }
        TOwnSizing(const TOwnSizing&) = delete;
        TOwnSizing& operator=(const TOwnSizing&) = delete;
        TUiWindow* FW;
        std::shared_ptr<const bool> FAlive;
    };
    // The frame size F of a maximised window in device pixels.
    int FrameSize() const;
    // Where the native window's top-left goes for the content at (Left, Top).
    TPoint WindowOrigin() const;
    int ShadowUnits() const;
    void ResizeBuffer();
    void HandleMouse(TMessage& M);

    bool FSizeable = true;
    int FMinWidth = 0, FMinHeight = 0;
    int FOwnSizing = 0;
    TSize FAskedBackFrom{-1, -1}; // the desktop's size the window last asked back from
    std::unique_ptr<TUiWindowCanvas> FCanvas;
    bool FLayeard = false;
    TColor FShadowColor = 0;
    int FShadowWidth = 1;
    bool FTopMost = false;
    TUiBackground* FBackground = nullptr; // owned by the first layer
    plat::HWND FParentWnd = nullptr;
    plat::TWinControl* FWnd = nullptr; // owned unless a form attached it
    bool FOwnsHost = true;
    int FHookId = 0;
    std::atomic<plat::HWND> FHookedWnd{nullptr}; // read by SynchronizeCall from any thread
    const plat::TWndProcNext* FNext = nullptr;   // the chain below, while a message runs
    int FInputPassing = 0;                       // input handled here is on its way down the chain
};

} // namespace pui
