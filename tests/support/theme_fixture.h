#pragma once
// The theme's streams as the build writes them, loaded as the process-wide
// resource set for one test.
#include <gtest/gtest.h>

#include "platform/rtl/classes.h"
#include "ui/pui/resource.h"

namespace test_support {

class TThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Store = pui::UiLoadThemeFolder(&Owner, PALLO_THEME_DIR);
        ASSERT_EQ(pui::UiDefaultResources(), Store);
    }
    plat::TComponent Owner;
    pui::TUiResources* Store = nullptr;
};

} // namespace test_support
