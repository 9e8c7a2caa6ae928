// Reading the settings and the registry: a Config.ini of 100 MB (1,000 keys a
// section) and a registry.reg of 60,000 values in one key plus 20,000 keys
// under one parent. Prints min / median / max seconds of each read.
// Usage: settings_bench [MB] [repetitions]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/util/reg_file_backend.h"
#include "platform/rtl/ini_file.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F> void Report(const char* AName, int ARuns, F&& ARead) {
    std::vector<double> s;
    for (int i = 0; i < ARuns; ++i) {
        const auto t0 = Clock::now();
        ARead();
        s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(s.begin(), s.end());
    std::printf("%-40s min %.3f s  median %.3f s  max %.3f s\n", AName, s.front(), s[s.size() / 2], s.back());
}

} // namespace

int main(int argc, char** argv) {
    const long mb = argc > 1 ? std::max(1L, std::atol(argv[1])) : 100;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const auto dir = std::filesystem::temp_directory_path() / ("settings_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string ini = (dir / "Config.ini").string();
    const std::string reg = (dir / "registry.reg").string();
    {
        std::ofstream out(ini, std::ios::binary);
        const long bytes = mb * 1024 * 1024;
        long written = 0;
        for (long k = 0; written < bytes; ++k) {
            if (k % 1000 == 0) {
                const std::string head = "[Section" + std::to_string(k / 1000) + "]\n";
                out << head;
                written += static_cast<long>(head.size());
            }
            const std::string line = "Key" + std::to_string(k) + "=some value of the key " + std::to_string(k) + "\n";
            out << line;
            written += static_cast<long>(line.size());
        }
        out << "[General]\nLang=English\n";
    }
    {
        std::ofstream out(reg, std::ios::binary);
        out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Wide]\n";
        for (int i = 0; i < 60000; ++i)
            out << "\"Value" << i << "\"=dword:" << std::to_string(100000 + i) << "\n";
        for (int i = 0; i < 20000; ++i)
            out << "\n[HKEY_CURRENT_USER\\Software\\Many\\Key" << i << "]\n@=\"" << i << "\"\n";
    }
    std::printf("Config.ini %.1f MB, registry.reg %.1f MB, %d runs\n",
                static_cast<double>(std::filesystem::file_size(ini)) / 1048576.0,
                static_cast<double>(std::filesystem::file_size(reg)) / 1048576.0, runs);
    bool ok = true;
    Report("Config.ini read", runs, [&] {
        const plat::TMemIniFile file(ini);
        ok = ok && file.ReadString("General", "Lang", "") == "English";
    });
    Report("registry.reg read", runs, [&] {
        app::TRegFileBackend backend("", reg);
        app::HKEY key = 0;
        ok = ok && backend.OpenKey(app::HKEY_CURRENT_USER, "Software\\Many\\Key19999", app::KEY_READ, false, key) ==
                       app::ERROR_SUCCESS;
    });
    std::filesystem::remove_all(dir);
    if (!ok) std::fprintf(stderr, "settings_bench: a read gave the wrong answer\n");
    return ok ? 0 : 1;
}
