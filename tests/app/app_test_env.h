// Small helpers of the application tests: environment variables set for one
// test, files written in one go, the per-test folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_folder.h"

namespace app_test {

// Sets (or, with nullopt, removes) variables and restores them on destruction.
class ScopedEnv {
public:
    ScopedEnv& Set(const std::string& AName, std::optional<std::string> AValue) {
        const char* old = std::getenv(AName.c_str());
        FSaved.push_back({AName, old ? std::optional<std::string>(old) : std::nullopt});
        if (AValue)
            setenv(AName.c_str(), AValue->c_str(), 1);
        else
            unsetenv(AName.c_str());
        return *this;
    }
    ~ScopedEnv() {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

inline void WriteFile(const std::filesystem::path& APath, const std::string& ABytes) {
    std::filesystem::create_directories(APath.parent_path());
    std::ofstream(APath, std::ios::binary) << ABytes;
}

inline std::string ReadFile(const std::filesystem::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// UTF-16LE with its BOM, from ASCII/UTF-8 text.
std::string Utf16LeFile(const std::string& AText);

inline std::string Folder() {
    return test_support::TestFolder("app").string() + "/";
}

} // namespace app_test
