// The PUI control tree: controls, graphic controls, containers with their
// layout engine and radio groups, and the root that routes input, holds focus
// and capture and runs the painting cycle.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/vcl_types.h"
#include "ui/pui/elements.h"
#include "ui/pui/global.h"
#include "ui/pui/resource.h"

namespace pui {

using plat::TComponentStates;
using plat::TCursor;
using plat::TKeyCode;
using plat::TMouseButton;
using plat::TNotifyEvent;
using plat::TPoint;
using plat::TShiftState;

class TUiContainer;
class TUiRoot;
class TUiControl;

using TUiControlDraw = std::function<void(TUiControl* Sender, TUiCanvas& Canvas, const TRect& CanvasRect)>;
using TUiMouseEvent = plat::TMouseEvent;
using TUiMouseMoveEvent = plat::TMouseMoveEvent;
using TThreadProcedure = std::function<void()>;
using TSearchChildCallback = std::function<bool(TUiControl* Ctrl)>;

// The radio-group hook of a control that takes part in radio groups.
class TUiGroupCtrl : public plat::TObject {
public:
    TNotifyEvent OnSelectChanged;
    TNotifyEvent OnGroupIndexChanged;
    std::function<int()> GetGroupIndex;
    std::function<bool()> GetSelected;
    std::function<void(bool)> SetSelected;
};

// Hints live with the windows; until a hint class installs itself, showing and
// cancelling do nothing.
struct TUiHintHook {
    std::function<void(TUiControl* Ctrl, const std::string& Hint)> Show;
    std::function<void()> Cancel;
};
// Returns the hook in force before.
TUiHintHook UiSetHintHook(TUiHintHook Hook);

// Controls are made by Create<T>() and end by Free(); owners hold them as TUiPtr.
class TUiControl : public plat::TObject {
public:
    TUiControl(const TUiControl&) = delete;
    TUiControl& operator=(const TUiControl&) = delete;

    // Constructs T, runs DoCreate under csLoading and fires OnCreate; when either
    // raises, DoDestroy runs on the half-made control and the exception goes on.
    template <typename T> static T* Create() {
        T* made;
        if constexpr (requires { new T(); }) {
            made = new T(); // keeps the class's own name for ClassName
        } else {
            struct Made final : T {}; // a class that keeps its constructor protected
            made = new Made();
        }
        TUiControl* c = made; // DoCreate is reached through the base, where it is accessible
        c->FControlState.Include(plat::csLoading);
        try {
            c->DoCreate();
            if (c->OnCreate) c->OnCreate(c);
        } catch (...) {
            c->Free();
            throw;
        }
        c->FControlState.Exclude(plat::csLoading);
        return made;
    }
    // csDestroying, DoDestroy, delete. A second call while destroying is ignored.
    void Free();

    // A token that turns false when the control starts to go; handlers may free
    // what fired them, so callers check it before touching the control again.
    std::shared_ptr<const bool> AliveToken() const { return FAlive; }

    // Geometry (96 dpi, relative to the parent).
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Right() const { return FLeft + FWidth; }
    int Bottom() const { return FTop + FHeight; }
    virtual void SetLeft(int Value);
    virtual void SetRight(int Value) { SetWidth(Value - FLeft); }
    virtual void SetTop(int Value);
    virtual void SetWidth(int Value);
    virtual void SetHeight(int Value);
    virtual void SetBottom(int Value) { SetHeight(Value - FTop); }
    void SetBound(int iLeft, int iTop, int iWidth, int iHeight);
    TRect GetBound() const { return TRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }

    virtual void SetVisible(bool Value);
    virtual bool GetVisible() const { return FVisible; }
    bool Visible() const { return GetVisible(); }
    bool Enabled() const;
    void SetEnabled(bool Value);
    virtual bool GetShowHint() const { return FShowHint; }
    virtual std::string GetHint() const { return FHint; }
    bool ShowHint() const { return GetShowHint(); }
    void SetShowHint(bool Value) { FShowHint = Value; }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& Value) { FHint = Value; }
    virtual TUiGroupCtrl* GetGroupCtrl() { return nullptr; }
    virtual TUiStatus GetStatus() const;
    TUiStatus Status() const { return GetStatus(); }
    TUiStatus MouseStatus() const { return FMouseStatus; }
    virtual void SetMouseStatus(TUiStatus Value);
    TUiCtrlAlign Align() const { return FAlign; }
    void SetAlign(TUiCtrlAlign Value);
    TUiCtrlAlignSet Anchors() const { return FAnchors; }
    void SetAnchors(TUiCtrlAlignSet Value) { FAnchors = Value; }
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value) { FCursor = Value; }
    TUiContainer* Parent() const { return FParent; }
    void SetParent(TUiContainer* Value);
    const TUiMargins& OutMargins() const { return FOutMargins; }
    TUiMargins& OutMargins() { return FOutMargins; }
    TComponentStates ControlState() const { return FControlState; }
    bool Focusable() const { return FFocusable; }
    void SetFocusable(bool Value) { FFocusable = Value; }
    bool Focused() const { return FFocused; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t Value) { FTag = Value; }

    TUiRoot* Root() const;
    bool SetFocus();
    void KillFocus();
    void SetCapture();
    void UnCapture();
    TUiControl* GetCaptured() const;
    bool IsMouseOver() const;
    // This control or one of its ancestors is Ctrl.
    bool IsWithin(const TUiControl* Ctrl) const;

    virtual void Paint(TUiCanvas& Canvas, const TRect& CanvasRect);
    virtual bool HasClickHandler() const { return OnClick || OnClickRef; }
    virtual void ParentChanged() {}
    virtual void DfactorChanged() {}
    virtual void DoBeforeDraw(TUiCanvas& Canvas, const TRect& CanvasRect);
    virtual void DoAfterDraw(TUiCanvas& Canvas, const TRect& CanvasRect);
    virtual bool DoClick(int X, int Y);
    virtual bool DoDbClick(TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual bool MouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
    virtual void KeyDown(TKeyCode& /*Key*/, uint16_t /*KeyData*/, TShiftState /*Shift*/) {}
    virtual void KeyUp(TKeyCode& /*Key*/, uint16_t /*KeyData*/, TShiftState /*Shift*/) {}
    virtual void KeyPress(char16_t& /*Key*/, uint16_t /*KeyData*/, TShiftState /*Shift*/) {}
    virtual bool DoContextMenu(int X, int Y);
    void BeginUpdate() { ++FUpdateLock; }
    void EndUpdate();
    int UpdateLock() const { return FUpdateLock; }
    virtual void RePaint();
    void Draw();
    virtual TPoint ClientToScreen(TPoint pt) const;
    virtual TPoint ScreenToClient(TPoint pt) const;
    // CanvasRect becomes the whole rectangle in root-canvas pixels; the result
    // is the part every ancestor lets through.
    virtual TRect CtrCanvasRect(TRect& CanvasRect) const;
    TRect CtrCanvasRect() const;

    TNotifyEvent OnClick;
    TThreadProcedure OnClickRef;
    TNotifyEvent OnDbClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnLeave;
    TUiMouseEvent OnMouseDown;
    TUiMouseEvent OnMouseUp;
    TUiMouseMoveEvent OnMouseMove;
    TUiControlDraw OnBeforeDraw;
    TUiControlDraw OnAfterDraw;
    TNotifyEvent OnVisiable;
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnSizeChanged;
    TUiMouseEvent OnContextMenu;

    // The process-wide hovered control.
    static TUiControl* HoverControl();
    static void SetHoverControl(TUiControl* C);

    TUiControl() = default; // public for Create; make controls only through Create

protected:
    ~TUiControl() override = default;

    virtual void DoEnter();
    virtual void DoLeave();
    virtual void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight);
    virtual void DoCreate();
    virtual void DoDestroy();
    virtual void SetFocused(bool Value) { FFocused = Value; }
    void MouseEnter();
    void MouseLeave();
    // Clears the root's capture and focus and the hovered control when this
    // control or one inside it holds them.
    void ReleaseTreeState();

    TUiMargins FOutMargins;
    TComponentStates FControlState;
    TCursor FCursor = plat::crDefault;
    TUiCtrlAlignSet FAnchors{ulLeft, ulTop};
    TUiCtrlAlign FAlign = ulNone;
    std::function<void(TUiControl*)> FDestroyNotfiyParent;
    TUiContainer* FParent = nullptr;
    bool FShowHint = false;
    std::string FHint;
    bool FFocusable = false;
    std::string FName;
    intptr_t FTag = 0;
    TUiStatus FMouseStatus = usNormal;
    int FLeft = 0, FTop = 0, FWidth = 100, FHeight = 68;
    int FUpdateLock = 0;
    bool FVisible = true, FEnabled = true, FFocused = false;

private:
    friend class TUiContainer;
    friend class TUiRoot;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

struct TUiFree {
    void operator()(TUiControl* c) const {
        if (c) c->Free();
    }
};
template <typename T> using TUiPtr = std::unique_ptr<T, TUiFree>;

// A control that carries draw layers, painted in list order.
class TUiGraphicCtrol : public TUiControl {
public:
    const std::vector<std::unique_ptr<TUiDrawLayer>>& Layers() const { return FLayers; }
    TUiDrawLayer* NewLayer(int idx = -1);
    virtual void AlignLayers(int wInc, int hInc);
    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;
    void ParentChanged() override;

protected:
    void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) override;
    void DoDestroy() override;

    std::vector<std::unique_ptr<TUiDrawLayer>> FLayers;
};

// Owns its children; list order is layout order and paint order.
class TUiContainer : public TUiGraphicCtrol {
public:
    const std::vector<TUiControl*>& Childs() const { return FChilds; }
    int ChildInterval() const { return FChildInterval; }
    void SetChildInterval(int Value) { FChildInterval = Value; }
    TUiMargins& ChildMargins() { return FChildMargins; }

    virtual TRect GetChildArea() const;
    virtual void AlignChilds(int wInc, int hInc);
    virtual void ReAlign(TUiControl* Ctrl);
    virtual void ChildStatusChanged(TUiControl* Ctrl, TUiStatus Status);
    virtual void DrawChilds();
    virtual void AddChild(TUiControl* Ctrl, int Index = -1);
    virtual void RemoveChild(TUiControl* Ctrl, bool Free);
    virtual void RemoveAll(bool Free);
    // Holds the layout (and the painting) of the children until the matching
    // EndLayout, which lays them out once: children added one by one would
    // each lay out all the others again.
    void BeginLayout();
    void EndLayout();
    virtual TRect GetChildCanvasRect(const TRect& inRect, TRect& CanvasRect) const;
    void PaintBackground(TUiCanvas& Canvas, const TRect& R);

    TUiControl* ChildAt(int x, int y, bool deep) const;
    TUiControl* SearchChild(const TSearchChildCallback& cb) const;

    template <typename T> T* NewChild(int Index = -1) {
        T* c = TUiControl::Create<T>();
        try {
            AddChild(c, Index);
        } catch (...) {
            c->Free(); // a bad index: nobody else holds the new control
            throw;
        }
        return c;
    }
    // The first T named Name (ignoring ASCII case), depth first in list order.
    template <typename T> T* FindChild(const std::string& Name) const {
        return dynamic_cast<T*>(
            SearchChild([&](TUiControl* c) { return SameName(c->Name(), Name) && dynamic_cast<T*>(c) != nullptr; }));
    }
    static bool SameName(const std::string& A, const std::string& B);

    void SetVisible(bool Value) override;
    void ParentChanged() override;
    void DfactorChanged() override;
    void DoAfterDraw(TUiCanvas& Canvas, const TRect& CanvasRect) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    bool DoDbClick(TShiftState Shift, int X, int Y) override;
    bool DoContextMenu(int X, int Y) override;

protected:
    void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) override;
    void DoDestroy() override;

    std::map<int, std::vector<TUiControl*>> Groups;
    TUiMargins FChildMargins;
    int FChildInterval = 0;
    std::vector<TUiControl*> FChilds;
    int FSizeLock = 0;

    // The children's alive tokens, and whether a child of a copied list is
    // still one of ours: handlers run by a walk may free or move children.
    static std::vector<std::shared_ptr<const bool>> ChildTokens(const std::vector<TUiControl*>& AChilds);
    bool StillChild(const TUiControl* AChild, const std::shared_ptr<const bool>& AToken) const;

private:
    void EnterGroup(TUiControl* Ctrl, int Index);
    void LeaveGroups(TUiControl* Ctrl);
    void GroupSelectChanged(TUiControl* Ctrl);
    void GroupIndexChanged(TUiControl* Ctrl);
};

// The top of a control tree. The bare root has no window: it presents
// nothing, and calls handed to SynchronizeCall are dropped.
class TUiRoot : public TUiContainer {
public:
    virtual void Flush(const TRect& /*Rect*/) {}
    virtual plat::HWND GetWnd() const { return nullptr; }
    virtual TRect GetClientRect() const { return TRect{0, 0, FWidth, FHeight}; }
    virtual float GetDfactor() const { return FDfactor; }
    virtual void SetDfactor(float Value);
    float Dfactor() const { return GetDfactor(); }
    virtual bool SetFocus(TUiControl* Ctrl);
    virtual TUiCanvas* Canvas() = 0;
    // An edit that lets an input method compose asks for text input while it
    // has the focus, with its caret's rectangle in root-canvas pixels; the
    // bare root has no input method.
    virtual void TextInput(bool /*On*/, const TRect& /*CompositionRect*/) {}

    TUiResources* Resource() const { return FUiResource; }
    void SetResource(TUiResources* Value);
    TUiControl* CaptureCtrl() const { return FCaptureCtrl; }
    TUiControl* FocusedCtrl() const { return FFocusedCtrl; }
    void SetCapture(TUiControl* Ctrl) { FCaptureCtrl = Ctrl; }
    TUiControl* GetCaptured() const { return FCaptureCtrl; }
    TCursor CurCursor() const { return FCurCursor; }
    virtual void SetCursor(TCursor Value) { FCurCursor = Value; }

    // Any thread: hands a copy of Call to PostSyncCall.
    void SynchronizeCall(const TUiThreadProcedure& Call, void* Param);

    // The root's own coordinates are the screen's here; a window converts.
    TPoint ClientToScreen(TPoint pt) const override { return pt; }
    TPoint ScreenToClient(TPoint pt) const override { return pt; }
    // The top of the tree scales to device pixels.
    TRect CtrCanvasRect(TRect& CanvasRect) const override;
    TRect GetChildCanvasRect(const TRect& inRect, TRect& CanvasRect) const override;

    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) override;
    void KeyUp(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) override;
    void KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) override;

protected:
    void DoCreate() override;
    // Owns Call; the bare root drops it.
    virtual void PostSyncCall(std::unique_ptr<TUiThreadProcedure> /*Call*/, void* /*Param*/) {}

    float FDfactor = 1.0f;
    TCursor FCurCursor = plat::crDefault;
    TUiControl* FCaptureCtrl = nullptr;
    TUiControl* FFocusedCtrl = nullptr;
    TUiResources* FUiResource = nullptr;

private:
    friend class TUiControl;
    // Capture and focus held by Ctrl or a control inside it are dropped.
    void Forget(const TUiControl* Ctrl);
};

template <typename T> T IfThen(bool Value, const T& ATrue, const T& AFalse) {
    return Value ? ATrue : AFalse;
}

} // namespace pui
