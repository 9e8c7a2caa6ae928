#include "engine/ff_loader.h"

#include <gtest/gtest.h>
