// A fresh folder of the running test for the files it writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/media_writer.h"

namespace test_support {

// FixtureFolder()/AGroup/<suite>_<test>, emptied and created; the '/' of a
// parameterized test's name would make nested folders, so it becomes '_'.
inline std::filesystem::path TestFolder(const std::string& AGroup) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path folder = std::filesystem::path(FixtureFolder()) / AGroup / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace test_support
