// The VCL's control tree on the window layer. A parentless windowed control
// (a form, the hint window) owns a top-level window of the layer and is the
// root of its tree: it routes the mouse down the tree by hit test, capture
// and hover, and paints the tree back to front into the window's picture.
// A windowed child gets a message-only handle of the layer, hosted by its
// root's window, so posts, sends and the keyboard focus reach it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"
#include "platform/vcl/canvas.h"
#include "platform/vcl/vcl_types.h"
#include "platform/window/window.h"

namespace plat {

class TWinControl;
class TCustomForm;

// A message as a control's WindowProc sees it.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;

// An operation that is not allowed in the control's state.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TEnumSet<TAnchorKind>;

enum TControlStyleItem {
    csAcceptsControls,
    csCaptureMouse,
    csDesignInteractive,
    csClickEvents,
    csFramed,
    csSetCaption,
    csOpaque,
    csDoubleClicks,
    csFixedWidth,
    csFixedHeight,
    csNoDesignVisible,
    csReplicatable,
    csNoStdEvents,
    csDisplayDragImage,
    csReflector,
    csActionClient,
    csMenuEvents,
    csNeedsBorderPaint,
    csParentBackground,
    csPannable,
    csAlignWithMargins,
    csGestures
};
using TControlStyle = TEnumSet<TControlStyleItem>;

enum TControlStateItem {
    csLButtonDown,
    csClicked,
    csPalette,
    csReadingState,
    csAlignmentNeeded,
    csFocusing,
    csCreating,
    csPaintCopy,
    csCustomPaint,
    csDestroyingHandle,
    csDocking,
    csAligning
};
using TControlState = TEnumSet<TControlStateItem>;

// Size limits; 0 is no limit.
class TSizeConstraints : public TPersistent {
public:
    int MinWidth() const { return FMinWidth; }
    int MinHeight() const { return FMinHeight; }
    int MaxWidth() const { return FMaxWidth; }
    int MaxHeight() const { return FMaxHeight; }
    void SetMinWidth(int V) { Set(FMinWidth, V); }
    void SetMinHeight(int V) { Set(FMinHeight, V); }
    void SetMaxWidth(int V) { Set(FMaxWidth, V); }
    void SetMaxHeight(int V) { Set(FMaxHeight, V); }
    TNotifyEvent OnChange;

private:
    void Set(int& Field, int V) {
        V = V < 0 ? 0 : V;
        if (Field == V) return;
        Field = V;
        if (OnChange) OnChange(this);
    }
    int FMinWidth = 0, FMinHeight = 0, FMaxWidth = 0, FMaxHeight = 0;
};

class TPadding : public TPersistent {
public:
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Right() const { return FRight; }
    int Bottom() const { return FBottom; }
    void SetLeft(int V) { Set(FLeft, V); }
    void SetTop(int V) { Set(FTop, V); }
    void SetRight(int V) { Set(FRight, V); }
    void SetBottom(int V) { Set(FBottom, V); }
    void SetAll(int L, int T, int R, int B) {
        FLeft = L;
        FTop = T;
        FRight = R;
        Set(FBottom, B, true);
    }
    TNotifyEvent OnChange;

private:
    void Set(int& Field, int V, bool Force = false) {
        if (Field == V && !Force) return;
        Field = V;
        if (OnChange) OnChange(this);
    }
    int FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
};

// The record CM_HINTSHOW's lParam points at; a handler may change it, and
// answers 0 to show the hint.
struct THintInfo {
    class TControl* HintControl = nullptr;
    TPoint HintPos; // screen
    int HintMaxWidth = 0;
    TColor HintColor = clInfoBk;
    TRect CursorRect; // in the control's client coordinates
    TPoint CursorPos; // in the control's client coordinates
    int ReshowTimeout = 0;
    int HideTimeout = 0;
    std::string HintStr;
    void* HintData = nullptr;
    // The hint window's DPI factor: its control's monitor's, unless the
    // control (a Kiv control, of its form's decorator) says its own.
    double HintScale = 1.0;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    // Raises EInvalidOperation for a loop (a control into itself or its own
    // descendant), changing nothing.
    virtual void SetParent(TWinControl* AParent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int V) { SetBounds(V, FTop, FWidth, FHeight); }
    void SetTop(int V) { SetBounds(FLeft, V, FWidth, FHeight); }
    void SetWidth(int V) { SetBounds(FLeft, FTop, V, FHeight); }
    void SetHeight(int V) { SetBounds(FLeft, FTop, FWidth, V); }
    // Constraints apply; the parent realigns; WM_SIZE/WM_MOVE and OnResize on change.
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TRect BoundsRect() const { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
    void SetBoundsRect(const TRect& R) { SetBounds(R.Left, R.Top, R.Width(), R.Height()); }
    virtual TRect ClientRect() const { return {0, 0, FWidth, FHeight}; }
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }
    void SetClientSize(int AWidth, int AHeight);
    void SetClientWidth(int V) { SetClientSize(V, ClientHeight()); }
    void SetClientHeight(int V) { SetClientSize(ClientWidth(), V); }
    // Screen position of the client area's (0, 0).
    virtual TPoint ClientOrigin() const;
    TPoint ClientToScreen(TPoint P) const;
    TPoint ScreenToClient(TPoint P) const;

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors Value);
    TSizeConstraints& Constraints() { return FConstraints; }

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible itself and every parent up to a shown window (or a showing dock site).
    virtual bool Showing() const;
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool Value);

    TFont& Font() { return FFont; }
    // Font changes made through Font() are announced by FontChanged().
    void SetFont(const TFont& Value);
    void FontChanged();
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value);
    const std::string& Caption() const { return FText; }
    void SetCaption(const std::string& Value) { SetText(Value); }
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& Value) { FHint = Value; }
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value);
    bool ParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool Value);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value);
    TControlStyle ControlStyle() const { return FControlStyle; }
    void SetControlStyle(TControlStyle Value) { FControlStyle = Value; }
    TControlState ControlState() const { return FControlState; }
    void SetControlState(TControlState Value) { FControlState = Value; }

    // The message entry: WndProc unless replaced (keep the old value to pass on).
    TWndMethod WindowProc;
    // A windowed control with a handle runs the layer's chain of its window
    // (hooks first, WindowProc at its bottom); any other calls WindowProc.
    LRESULT Perform(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
    virtual void WndProc(TMessage& Message);
    virtual void DefaultHandler(TMessage& Message);

    virtual void Invalidate();
    void InvalidateRect(const TRect& R); // client coordinates
    virtual void Update();
    void Repaint() {
        Invalidate();
        Update();
    }
    void Refresh() { Repaint(); }
    // Paints the control and its children onto Canvas with the control's
    // top-left at (X, Y).
    void PaintTo(TCanvas& Canvas, int X, int Y);

    void BringToFront();
    void SendToBack();
    // The window that shows this control (its root's, or the dock site's root's).
    HWND ShowingWindow() const;
    // The parentless windowed control at the top of the tree.
    TWinControl* Root() const;

    bool MouseCapture() const;
    void SetMouseCapture(bool Value);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseWheelEvent OnMouseWheel;
    TContextPopupEvent OnContextPopup;
    TNotifyEvent OnResize;

protected:
    friend class TWinControl;
    friend struct TPaintAccess;
    virtual void Click();
    virtual void DblClick();
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void Resize();
    virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
    virtual void DoContextPopup(TPoint MousePos, bool& Handled);
    virtual void Changed(); // CM_CHANGED to the parent
    // After the bounds changed (before OnResize): windows follow, children realign.
    virtual void BoundsChanged(const TRect& Old);
    // WM_PAINT with a DC: draw the control (graphic and custom controls bind their canvas).
    virtual void WMPaint(HDC Dc);
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Paint step: a windowed control erases and paints itself, a graphic one
    // paints; Dc's origin is this control's client (0, 0).
    virtual void PaintSelf(TDeviceContext& Dc, const TRect& UpdateRect);
    // Whether the pointer at the client point P is inside (hit test).
    virtual bool IsInside(TPoint P) const;
    // Re-reads parent font, colour and show-hint flags.
    void ParentChanged();
    TColor32 BackColor() const;
    // The initial visibility of a new control, without messages.
    void InitVisible(bool Value) { FVisible = Value; }

    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TWinControl* FParent = nullptr;
    TControlStyle FControlStyle;
    TControlState FControlState;

private:
    void DoMouseDown(TMouseButton Button, const TMessage& M);
    void DoMouseUp(TMouseButton Button, const TMessage& M);
    void AnchorsRecord();
    void CheckLoop(TWinControl* AParent) const;

    TAlign FAlign = alNone;
    TAnchors FAnchors{akLeft, akTop};
    TRect FAnchorDist; // left, top, right and bottom gaps to the parent's client area
    TSize FAnchorBase; // the parent's client size when the gaps were taken
    bool FAnchorMoving = false;
    TSizeConstraints FConstraints;
    bool FVisible = true;
    bool FEnabled = true;
    TFont FFont;
    bool FParentFont = true;
    TColor FColor = clWindow;
    bool FParentColor = false;
    std::string FText;
    std::string FHint;
    bool FShowHint = false;
    bool FParentShowHint = true;
    TCursor FCursor = crDefault;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    // Back to front: windowed children above graphic ones, each group in z-order.
    TControl* Controls(int Index) const { return FControls.at(static_cast<size_t>(Index)); }
    bool ContainsControl(const TControl* Control) const;
    void InsertControl(TControl* Control);
    void RemoveControl(TControl* Control);
    // The topmost visible child at the client point P (enabled only unless AllowDisabled).
    TControl* ControlAtPos(TPoint P, bool AllowDisabled = false, bool AllowWinControls = true) const;

    bool HandleAllocated() const { return FHandle != nullptr; }
    // Made on demand: a window for a parentless control, a message-only
    // handle hosted by the root's window for a child.
    HWND Handle();
    void HandleNeeded() { Handle(); }
    void RecreateWnd();
    // The style words the window is made with.
    virtual void CreateParams(TCreateParams& Params);

    TPadding& Padding() { return FPadding; }
    void Realign();
    void DisableAlign() { ++FAlignLevel; }
    void EnableAlign();
    // Client area minus padding: where aligned children go.
    virtual TRect AlignRect() const;

    virtual bool CanFocus() const;
    bool Focused() const;
    // Raises EInvalidOperation "Cannot focus a disabled or invisible window".
    virtual void SetFocus();
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool Value);
    int TabOrder() const;
    void SetTabOrder(int Value);
    // Tab order of the whole subtree, depth first.
    void GetTabOrderList(std::vector<TWinControl*>& List) const;
    TWinControl* FindNextControl(TWinControl* Current, bool GoForward, bool CheckTabStop, bool CheckParent) const;
    void SelectNext(TWinControl* Current, bool GoForward, bool CheckTabStop);

    bool Showing() const override;
    void SetVisible(bool Value) override;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    TPoint ClientOrigin() const override;
    // A top-level window's client area (the window less any frame the layer keeps).
    TRect ClientRect() const override;
    void Invalidate() override;
    void Update() override;
    // The site a parentless control is docked in (forms only).
    virtual TWinControl* HostSite() const { return nullptr; }
    // Rows at the top of the host site above a docked control's client.
    virtual int HostSiteInset() const { return 0; }
    void WndProc(TMessage& Message) override;
    void DefaultHandler(TMessage& Message) override;

    // Docking: forms docked into this control (Kiv frames).
    int DockClientCount() const { return static_cast<int>(FDockClients.size()); }
    TCustomForm* DockClients(int Index) const { return FDockClients.at(static_cast<size_t>(Index)); }

    // Entry of the mouse for a root (a parentless control, or a form docked
    // in a site): routes a mouse message at Screen down the tree.
    void RouteMouse(UINT Msg, WPARAM Keys, TPoint Screen);
    // Entry of the keyboard: CN_KEYDOWN to the control first, then the key
    // message itself when it was not consumed.
    void RouteKey(UINT Msg, WPARAM WParam, LPARAM LParam);

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

protected:
    friend class TControl;
    friend class TCustomForm;
    virtual void CreateHandle();
    virtual void DestroyHandle();
    virtual void AlignControls(TRect& Rect);
    virtual bool DoKeyDown(TKeyCode& Key, TShiftState Shift);
    virtual bool DoKeyUp(TKeyCode& Key, TShiftState Shift);
    virtual bool DoKeyPress(char16_t& Key);
    virtual void KeyDown(TKeyCode& Key, TShiftState Shift);
    virtual void KeyUp(TKeyCode& Key, TShiftState Shift);
    virtual void KeyPress(char16_t& Key);
    virtual void DoEnter();
    virtual void DoExit();
    void PaintSelf(TDeviceContext& Dc, const TRect& UpdateRect) override;
    void BoundsChanged(const TRect& Old) override;
    // The root's WM_PAINT: the walk over the tree inside the update rectangle.
    void PaintWindow();
    // Shows or hides the root's window (hint windows show without activation).
    virtual void ShowRootWindow(bool Show);
    // Called when Showing changed for this control (CM_SHOWINGCHANGED sent).
    void UpdateShowing();
    void Notification(TComponent* AComponent, TOperation Operation) override;

    std::vector<TCustomForm*> FDockClients;
    HWND FHandle = nullptr;

private:
    LRESULT MainWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
    void AnchorChildren();
    void SetHover(TControl* Control);

    std::vector<TControl*> FControls;   // z-order inside each kind: graphic first, then windowed
    std::vector<TWinControl*> FTabList; // windowed children in tab order
    TPadding FPadding;
    int FAlignLevel = 0;
    bool FAlignPending = false;
    bool FTabStop = false;
    bool FShowing = false;
    bool FRouting = false;
    bool FPainting = false;
};

// A control without a window of its own, painted on its parent's picture.
class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* AOwner);
    TCanvas& Canvas() { return FCanvas; }

protected:
    virtual void Paint() {}
    void WMPaint(HDC Dc) override;
    TCanvas FCanvas;
};

// A windowed control that paints itself on a canvas.
class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* AOwner);
    TCanvas& Canvas() { return FCanvas; }

protected:
    virtual void Paint() {}
    void WMPaint(HDC Dc) override;
    TCanvas FCanvas;
};

// The form a control sits on (the topmost one with TopForm, else the nearest).
TCustomForm* GetParentForm(const TControl* Control, bool TopForm = true);
// The control holding the mouse capture, if any.
TControl* GetCaptureControl();
void SetCaptureControl(TControl* Control);
// The control under the pointer as the last mouse message found it.
TControl* HoveredControl();
// Whether the control still exists (handlers may free what fired them).
bool IsControlAlive(const TControl* Control);
// The control under a screen point (the topmost window's tree).
TControl* FindDragTarget(TPoint Screen, bool AllowDisabled = false);
// The control whose windowed handle is Wnd.
TWinControl* FindControl(HWND Wnd);
// The text before a '|' (the VCL's short hint).
std::string GetShortHint(const std::string& Hint);

class TMouse {
public:
    TPoint CursorPos() const;
    TControl* Capture() const { return GetCaptureControl(); }
};

} // namespace plat
