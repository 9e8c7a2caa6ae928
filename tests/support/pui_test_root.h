// A headless PUI root for tests: a bitmap canvas of a given size and factor,
// screen coordinates equal to root coordinates, and a record of everything the
// tree asks of its host (flushed rectangles, cursors, hints, posted calls).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/pui/base.h"
#include "ui/pui/bitmap32canvas.h"

namespace pui::test {

// Each host request is appended to its public vector in order of arrival. After Make nothing here
// empties them, so a test that counts requests clears the vector first or compares sizes.
class TUiTestRoot : public TUiRoot {
public:
    struct THintCall {
        bool Show = false; // false: cancel
        TUiControl* Ctrl = nullptr;
        std::string Text;
    };
    // Nothing here runs a posted call: it stays queued, owned by the record, until the test runs
    // it with its Param.
    struct TPosted {
        std::unique_ptr<TUiThreadProcedure> Call;
        void* Param = nullptr;
    };

    // Width and Height in 96-dpi units; the canvas is scaled by Factor.
    static TUiPtr<TUiTestRoot> Make(int Width, int Height, float Factor = 1.0f, TUiResources* Store = nullptr) {
        TUiPtr<TUiTestRoot> r(TUiControl::Create<TUiTestRoot>());
        // The buffer is in device pixels, the bound below in 96-dpi units: 100 x 50 at factor 1.5
        // gives a 150 x 75 buffer and a bound of 100 x 50.
        r->FCanvas.Buffer().SetSize(UiRound(Width * static_cast<double>(Factor)),
                                    UiRound(Height * static_cast<double>(Factor)));
        r->FCanvas.SetDfactor(Factor);
        r->SetDfactor(Factor);
        r->SetBound(0, 0, Width, Height);
        r->SetResource(Store);
        // Drops what the setup itself flushed, so the record starts with the test's own changes.
        r->Flushed.clear();
        return r;
    }

    struct TTextInputCall {
        bool On = false;
        TRect Rect;
    };

    TUiCanvas* Canvas() override { return &FCanvas; }
    void TextInput(bool On, const TRect& CompositionRect) override { TextInputs.push_back({On, CompositionRect}); }
    TBitmap32Canvas& Bitmap() { return FCanvas; }
    void Flush(const TRect& Rect) override { Flushed.push_back(Rect); }
    void SetCursor(TCursor Value) override {
        TUiRoot::SetCursor(Value);
        Cursors.push_back(Value);
    }

    // Input in root coordinates.
    void MoveTo(int X, int Y, TShiftState Shift = {}) { MouseMove(Shift, X, Y); }
    bool Press(int X, int Y, TMouseButton B = plat::mbLeft) { return MouseDown(B, {}, X, Y); }
    bool Release(int X, int Y, TMouseButton B = plat::mbLeft) { return MouseUp(B, {}, X, Y); }
    bool Click(int X, int Y, TMouseButton B = plat::mbLeft) {
        MoveTo(X, Y);
        // A press handler may destroy this root. The token is taken before the press and outlives
        // the object, so Release is reached only while the root still exists; otherwise the click
        // reports false.
        auto alive = AliveToken();
        Press(X, Y, B);
        return *alive && Release(X, Y, B);
    }
    bool DblClick(int X, int Y) { return DoDbClick({}, X, Y); }
    bool ContextMenu(int X, int Y) { return DoContextMenu(X, Y); }
    bool Wheel(int Delta, int X, int Y) { return MouseWheel({}, Delta, TPoint{X, Y}); }
    TKeyCode Key(TKeyCode Code, TShiftState Shift = {}) {
        // The code is returned after KeyDown has had it, so if a handler changes it in place the
        // test sees the changed value.
        KeyDown(Code, 0, Shift);
        return Code;
    }
    char16_t Char(char16_t C) {
        KeyPress(C, 0, {});
        return C;
    }

    std::vector<TRect> Flushed;
    std::vector<TCursor> Cursors;
    std::vector<THintCall> Hints;
    std::vector<TPosted> Posted;
    std::vector<TTextInputCall> TextInputs;

protected:
    void DoCreate() override {
        TUiRoot::DoCreate();
        // The hint hook is one shared slot, not a member of the root. The previous hook is kept
        // for DoDestroy, so roots that live at the same time have to be destroyed in reverse order
        // of creation.
        FOldHook = UiSetHintHook(TUiHintHook{[this](TUiControl* c, const std::string& t) {
                                                 Hints.push_back({true, c, t});
                                             },
                                             [this] {
                                                 Hints.push_back({false, nullptr, {}});
                                             }});
    }
    void DoDestroy() override {
        // The installed lambdas hold this, so they must be out of the slot before the object goes
        // away.
        UiSetHintHook(std::move(FOldHook));
        TUiRoot::DoDestroy();
    }
    void PostSyncCall(std::unique_ptr<TUiThreadProcedure> Call, void* Param) override {
        Posted.push_back({std::move(Call), Param});
    }

private:
    TBitmap32Canvas FCanvas;
    TUiHintHook FOldHook;
};

} // namespace pui::test
