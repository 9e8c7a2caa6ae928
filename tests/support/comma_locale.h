// Switches LC_NUMERIC to a locale whose decimal separator is a comma for the
// life of the object, and back afterwards. When none is installed, one is
// built with localedef into a folder of our own, once per test binary.
#pragma once

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace test_support {

class TCommaLocale {
public:
    TCommaLocale() : FSaved(std::setlocale(LC_ALL, nullptr)) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_NUMERIC, name)) {
                Found();
                return;
            }
        const std::string& folder = BuiltLocales();
        if (folder.empty()) return;
        ::setenv("LOCPATH", folder.c_str(), 1);
        FLocPath = true;
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) Found();
    }
    ~TCommaLocale() {
        std::setlocale(LC_ALL, FSaved.c_str());
        if (FLocPath) ::unsetenv("LOCPATH");
    }
    TCommaLocale(const TCommaLocale&) = delete;
    TCommaLocale& operator=(const TCommaLocale&) = delete;

    // Whether one of the comma locales was switched to, and whether its
    // decimal separator is indeed a comma.
    bool Switched() const { return FSwitched; }
    bool Active() const { return FActive; }

private:
    void Found() {
        FSwitched = true;
        FActive = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    }

    // The folder with a de_DE locale of our own; empty when none can be made.
    static const std::string& BuiltLocales() {
        struct TFolder {
            std::string Path;
            TFolder() {
                if (std::system("command -v localedef >/dev/null 2>&1") != 0) return;
                const auto folder =
                    std::filesystem::temp_directory_path() / ("pallo-locale-" + std::to_string(::getpid()));
                std::filesystem::create_directories(folder);
                const std::string command =
                    "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
                if (std::system(command.c_str()) == 0)
                    Path = folder.string();
                else
                    std::filesystem::remove_all(folder);
            }
            ~TFolder() {
                std::error_code ec;
                if (!Path.empty()) std::filesystem::remove_all(Path, ec);
            }
        };
        static const TFolder folder;
        return folder.Path;
    }

    std::string FSaved;
    bool FLocPath = false;
    bool FSwitched = false;
    bool FActive = false;
};

} // namespace test_support
