// The VCL host on the headless window layer: Application and Screen made
// per test, a message log for controls, and small test controls (a panel,
// a graphic button, an edit-like windowed control).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "tests/support/window_fixture.h"

namespace test_support {

// A windowed container with a solid background.
class TTestPanel : public plat::TCustomControl {
public:
    explicit TTestPanel(plat::TComponent* AOwner) : TCustomControl(AOwner) {}
    int Paints = 0;

protected:
    void Paint() override {
        ++Paints;
        Canvas().FillRect(ClientRect());
    }
};

// A graphic control painted in its colour, counting paints.
class TTestButton : public plat::TGraphicControl {
public:
    explicit TTestButton(plat::TComponent* AOwner) : TGraphicControl(AOwner) {}
    int Paints = 0;
    plat::TRect LastUpdate;

protected:
    void Paint() override {
        ++Paints;
        LastUpdate = Canvas().ClipRect();
        Canvas().FillRect(ClientRect());
    }
};

// A windowed control that takes the focus by Tab.
class TTestEdit : public plat::TCustomControl {
public:
    explicit TTestEdit(plat::TComponent* AOwner) : TCustomControl(AOwner) { SetTabStop(true); }
};

class TVclFixture : public TWindowFixture {
protected:
    void SetUp() override {
        TWindowFixture::SetUp();
        plat::InitVcl();
    }
    void TearDown() override {
        plat::DoneVcl();
        TWindowFixture::TearDown();
    }

    // A borderless form at Bounds (screen), owned by the application, not shown.
    plat::TForm* MakeForm(const plat::TRect& Bounds) {
        auto* form = new plat::TForm(plat::Application);
        form->SetBorderStyle(plat::bsNone);
        form->SetBoundsRect(Bounds);
        return form;
    }
    plat::TForm* ShowForm(const plat::TRect& Bounds) {
        plat::TForm* form = MakeForm(Bounds);
        form->Show();
        Turn();
        return form;
    }

    template <class T>
    T* Make(plat::TWinControl* Parent, const plat::TRect& Bounds) {
        T* c = new T(Parent);
        c->SetBoundsRect(Bounds);
        c->SetParent(Parent);
        return c;
    }

    // Logs every message that reaches the control's WindowProc.
    void Watch(plat::TControl* Control) {
        auto old = Control->WindowProc;
        Control->WindowProc = [this, Control, old](plat::TMessage& M) {
            Messages.emplace_back(Control, M.Msg);
            old(M);
        };
    }
    int CountOf(plat::TControl* Control, plat::UINT Msg) const {
        int n = 0;
        for (auto& [c, m] : Messages)
            n += c == Control && m == Msg;
        return n;
    }
    // The watched messages among Filter, in order, as (control, message).
    std::vector<std::pair<plat::TControl*, plat::UINT>> Only(std::initializer_list<plat::UINT> Filter) const {
        std::vector<std::pair<plat::TControl*, plat::UINT>> out;
        for (auto& e : Messages)
            for (plat::UINT f : Filter)
                if (e.second == f) out.push_back(e);
        return out;
    }

    std::vector<std::pair<plat::TControl*, plat::UINT>> Messages;
};

} // namespace test_support
