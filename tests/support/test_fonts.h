// Pins fontconfig to the test configuration (DejaVu only). Test binaries that
// draw text call it during static initialisation, before any font is loaded;
// they define PALLO_TEST_FONTS_CONF as the path of tests/support/fonts.conf.
#pragma once

#include <cstdlib>

namespace test_support {

inline bool PinTestFonts() {
#ifdef PALLO_TEST_FONTS_CONF
    setenv("FONTCONFIG_FILE", PALLO_TEST_FONTS_CONF, 1);
#endif
    return true;
}

} // namespace test_support
