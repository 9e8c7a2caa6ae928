// PUI windows on the headless window layer: the VCL host per test, the theme
// as the default store, a 96-dpi monitor (1920 x 1080, work area 1920 x 1040)
// unless a test sets others, and the debugger lines the windows write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "ui/pui/hint.h"
#include "ui/pui/resource.h"

namespace pui_test {

class TPuiWindowFixture : public test_support::TVclFixture {
protected:
    void SetUp() override {
        test_support::TVclFixture::SetUp();
        FOwner = std::make_unique<plat::TComponent>(nullptr);
        Store = pui::UiLoadThemeFolder(FOwner.get(), PALLO_THEME_DIR);
    }
    void TearDown() override {
        pui::TUiHint::CancelHint();
        FOwner.reset();
        test_support::TVclFixture::TearDown();
    }
    // One monitor at 0, 0 with a work area 40 px short at the bottom.
    void SetMonitor(int Dpi, int W = 1920, int H = 1080) {
        Backend().SetMonitors({{{0, 0, W, H}, {0, 0, W, H - 40}, Dpi, true, "test"}});
    }

    pui::TUiResources* Store = nullptr;

private:
    std::unique_ptr<plat::TComponent> FOwner;
};

} // namespace pui_test
