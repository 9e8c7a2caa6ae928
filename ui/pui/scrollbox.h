// A container whose children live in a content area larger than itself, and
// the custom-drawn scroll bars it shows. Scrolling is by whole 96-dpi pixels:
// a position is the offset of the visible area within the content.
#pragma once

#include "ui/pui/controls.h"

namespace pui {

class TUiScrollBox;

// One bar: thin at rest, full while hovered or dragged; the thumb follows
// Position, a press on it captures the mouse for the drag.
class TUiScroll : public TUiCustomCtrol {
public:
    int Position() const { return FPosition; }
    // Clamped to 0..Max - page; a change moves the thumb and repaints the box.
    virtual void SetPosition(int Value);
    bool Vert() const { return FVert; }
    void SetVert(bool Value);
    bool NewStyle() const { return FNewStyle; }
    void SetNewStyle(bool Value) { FNewStyle = Value; }
    TUiBackground* Bar() const { return FBar; }
    TUiStatusDrawer* BtnUp() const { return FBtnUp; }
    TUiStatusDrawer* BtnDown() const { return FBtnDown; }

    void UpdateBar();
    // The drawer under a point of the bar: a visible button, the thumb, else
    // the bar's background (nullptr).
    TUiCustomDrawer* HitPart(TPoint Pt) const;
    float DragRatio() const;

    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;
    void SetMouseStatus(TUiStatus Value) override;
    bool DoClick(int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    TPoint ClientToScreen(TPoint pt) const override;
    TPoint ScreenToClient(TPoint pt) const override;
    TRect CtrCanvasRect(TRect& CanvasRect) const override;
    using TUiControl::CtrCanvasRect;

protected:
    void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) override;
    void DoCreate() override;

private:
    TUiScrollBox* Box() const;
    int Max() const;
    int Length() const { return FVert ? FHeight : FWidth; }

    int FPosition = 0;
    bool FVert = false;
    bool FNewStyle = true;
    TUiBackground* FBar = nullptr;       // owned by the layer
    TUiStatusDrawer* FBtnDown = nullptr; // owned by the layer
    TUiStatusDrawer* FBtnUp = nullptr;   // owned by the layer
    TPoint FMousePt;
};

class TUiScrollBox : public TUiContainer {
public:
    bool ShowHorzScroll() const { return FShowHorzScroll; }
    void SetShowHorzScroll(bool Value);
    bool ShowVertScroll() const { return FShowVertScroll; }
    void SetShowVertScroll(bool Value);
    TUiScroll* VertScrollBar() const { return FVertScrollBar; }
    TUiScroll* HorzScrollBar() const { return FHorzScrollBar; }
    int VertPosition() const { return FVertScrollBar ? FVertScrollBar->Position() : 0; }
    void SetVertPosition(int Value);
    int HorzPosition() const { return FHorzScrollBar ? FHorzScrollBar->Position() : 0; }
    void SetHorzPosition(int Value);
    // Never less than one page.
    int VertMax() const;
    int HorzMax() const;
    // The ClientRect height (Vertical) or width.
    int PageSize(bool Vertical) const;
    void PageUp(bool Vertical);
    void PageDown(bool Vertical);

    virtual TSize GetContentSize() const;
    // The visible viewport in the box's own coordinates.
    virtual TRect ClientRect() const;
    void UpdateScrollBars();
    // A bar's rectangle (box coordinates) through the box's parent, unscrolled.
    TRect BarCanvasRect(const TRect& Rect, TRect& CanvasRect) const;

    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    bool DoContextMenu(int X, int Y) override;
    void RePaint() override;
    TPoint ClientToScreen(TPoint pt) const override;
    TPoint ScreenToClient(TPoint pt) const override;
    TRect GetChildArea() const override;
    void ReAlign(TUiControl* Ctrl) override;
    void DrawChilds() override;
    void AddChild(TUiControl* Ctrl, int Index = -1) override;
    void RemoveChild(TUiControl* Ctrl, bool Free) override;
    void RemoveAll(bool Free) override;
    TRect GetChildCanvasRect(const TRect& inRect, TRect& CanvasRect) const override;
    void ParentChanged() override;

protected:
    void DoCreate() override;
    void DoDestroy() override;
    // The bar under the point (box coordinates), if a visible one is there.
    TUiScroll* BarAt(int X, int Y) const;

    bool FShowHorzScroll = true;
    bool FShowVertScroll = true;
    TUiScroll* FVertScrollBar = nullptr; // owned
    TUiScroll* FHorzScrollBar = nullptr; // owned
};

} // namespace pui
