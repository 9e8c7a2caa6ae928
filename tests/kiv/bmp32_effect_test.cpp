#include "ui/KivUI/bmp32_effect.h"

#include <gtest/gtest.h>

namespace {
TEST(Placeholder, Builds) {}
}
