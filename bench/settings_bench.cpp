// Reading the settings and the registry. Rows: a Config.ini of 100 MB (1,000
// keys a section) as the program meets it, which is refused for its size
// unread; one at the size limit, read whole; the same 100 MB of settings text
// turned into settings the way a read does, decoded and then parsed by the
// INI parser (the figures for a file of that size, which no read gets to); a
// registry.reg of 60,000 values in one key plus 20,000 keys under one parent.
// Prints min / median / max seconds.
// Usage: settings_bench [MB] [repetitions]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/util/reg_file_backend.h"
#include "platform/rtl/encoding.h"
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
    std::printf("%-42s min %.3f s  median %.3f s  max %.3f s\n", AName, s.front(), s[s.size() / 2], s.back());
}

} // namespace

int main(int argc, char** argv) {
    const long mb = argc > 1 ? std::max(1L, std::atol(argv[1])) : 100;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const auto dir = std::filesystem::temp_directory_path() / ("settings_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string ini = (dir / "Config.ini").string();
    const std::string limit = (dir / "limit.ini").string();
    const std::string reg = (dir / "registry.reg").string();
    const auto writeIni = [](const std::string& AFile, long long ABytes) {
        std::ofstream out(AFile, std::ios::binary);
        long long written = 0;
        for (long k = 0; written < ABytes; ++k) {
            if (k % 1000 == 0) {
                const std::string head = "[Section" + std::to_string(k / 1000) + "]\n";
                out << head;
                written += static_cast<long long>(head.size());
            }
            const std::string line = "Key" + std::to_string(k) + "=some value of the key " + std::to_string(k) + "\n";
            out << line;
            written += static_cast<long long>(line.size());
        }
        out << "[General]\nLang=English\n";
    };
    writeIni(ini, mb * 1024 * 1024);
    writeIni(limit, plat::kMaxIniFileBytes - 64 * 1024);
    {
        std::ofstream out(reg, std::ios::binary);
        out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Wide]\n";
        for (int i = 0; i < 60000; ++i)
            out << "\"Value" << i << "\"=dword:" << std::to_string(100000 + i) << "\n";
        for (int i = 0; i < 20000; ++i)
            out << "\n[HKEY_CURRENT_USER\\Software\\Many\\Key" << i << "]\n@=\"" << i << "\"\n";
    }
    const auto mbOf = [](const std::string& F) { return static_cast<double>(std::filesystem::file_size(F)) / 1048576.0; };
    std::printf("Config.ini %.1f MB, limit.ini %.1f MB, registry.reg %.1f MB, %d runs\n", mbOf(ini), mbOf(limit),
                mbOf(reg), runs);
    bool ok = true;
    const std::string big = std::to_string(mb) + " MB";
    Report(("Config.ini of " + big + ": refused, unread").c_str(), runs, [&] {
        const plat::TMemIniFile file(ini);
        ok = ok && !file.Loaded() && file.TooLarge();
    });
    Report("Config.ini at the limit: read", runs, [&] {
        const plat::TMemIniFile file(limit);
        ok = ok && file.ReadString("General", "Lang", "") == "English";
    });
    std::string bytes;
    {
        std::ifstream in(ini, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string text;
    Report((big + " of settings text: decoded").c_str(), runs, [&] { text = plat::DecodeTextFile(bytes); });
    Report((big + " of settings text: parsed").c_str(), runs, [&] {
        plat::TMemIniFile file;
        file.SetText(text);
        ok = ok && file.ReadString("General", "Lang", "") == "English";
    });
    Report("registry.reg: read", runs, [&] {
        app::TRegFileBackend backend("", reg);
        app::HKEY key = 0;
        ok = ok && backend.OpenKey(app::HKEY_CURRENT_USER, "Software\\Many\\Key19999", app::KEY_READ, false, key) ==
                       app::ERROR_SUCCESS;
    });
    std::filesystem::remove_all(dir);
    if (!ok) std::fprintf(stderr, "settings_bench: a read gave the wrong answer\n");
    return ok ? 0 : 1;
}
