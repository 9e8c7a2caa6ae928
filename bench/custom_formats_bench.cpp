// The user's custom formats in bulk: a Custom.ini of N formats read, the
// format picker's Custom tab filled with them and painted (headless window
// layer, the theme's store), the picker translated again as every later use
// does, back to the Video tab, and the list written back. Prints min / median
// / max seconds per step for 5,000 and 10,000 formats (or the counts given).
// Usage: custom_formats_bench [repetitions] [count...]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data_module.h"
#include "app/format_catalogue.h"
#include "app/format_picker.h"
#include "app/language.h"
#include "platform/vcl/forms.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TFigures {
    std::vector<double> Seconds;
    void Add(Clock::time_point T0) { Seconds.push_back(std::chrono::duration<double>(Clock::now() - T0).count()); }
    void Print(const std::string& AName) {
        std::sort(Seconds.begin(), Seconds.end());
        std::printf("%-44s min %.3f s  median %.3f s  max %.3f s\n", AName.c_str(), Seconds.front(),
                    Seconds[Seconds.size() / 2], Seconds.back());
    }
};

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty()) counts = {5000, 10000};
    const auto dir = std::filesystem::temp_directory_path() / ("custom_formats_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string custom = (dir / "Custom.ini").string();

    plat::InitWindowLayer(std::make_unique<plat::THeadlessBackend>());
    plat::InitVcl();
    app::TDataModule1 module(nullptr, PALLO_THEME_DIR);
    bool ok = true;
    for (const int count : counts) {
        app::TCustomFormatList list;
        for (int i = 0; i < count; ++i) {
            auto fmt = std::make_unique<jobs::TCustomFmt>();
            fmt->Title = "My format " + std::to_string(i);
            fmt->Ext = ".mp4";
            fmt->VideoFmt.Resolution = std::to_string(640 + i % 640) + "*360";
            list.push_back(std::move(fmt));
        }
        ok = ok && app::SaveCustomFormats(custom, list);
        std::printf("%d custom formats, Custom.ini %.1f MB, %d runs\n", count,
                    static_cast<double>(std::filesystem::file_size(custom)) / 1048576.0, runs);
        TFigures read, tab, translate, back, save;
        for (int r = 0; r < runs; ++r) {
            app::TCustomFormatList loaded;
            auto t0 = Clock::now();
            ok = ok && app::LoadCustomFormats(custom, loaded);
            read.Add(t0);
            ok = ok && static_cast<int>(loaded.size()) == count;

            // The picker as the program makes it, on the Video tab; then the Custom tab opens and paints.
            pui::TUiPtr<app::TDeviceListWnd> picker(pui::TUiControl::Create<app::TDeviceListWnd>());
            picker->Init((dir / "no-catalogue/").string(), custom);
            picker->CreateWnd(nullptr, plat::poDefault);
            picker->Show();
            plat::ProcessMessages();
            t0 = Clock::now();
            picker->btnCustom->SetChecked(true);
            plat::ProcessMessages();
            tab.Add(t0);
            ok = ok && picker->listinfo->Count() == count;
            t0 = Clock::now();
            app::LocalizeUiForm(picker.get(), "Translation", "FrmFormatSel");
            plat::ProcessMessages();
            translate.Add(t0);
            t0 = Clock::now();
            picker->btnVideo->SetChecked(true);
            plat::ProcessMessages();
            back.Add(t0);
            ok = ok && picker->listinfo->Count() == 0;

            t0 = Clock::now();
            ok = ok && app::SaveCustomFormats(custom, loaded);
            save.Add(t0);
        }
        read.Print("Custom.ini read (" + std::to_string(count) + ")");
        tab.Print("Custom tab filled and painted (" + std::to_string(count) + ")");
        translate.Print("picker translated on that tab (" + std::to_string(count) + ")");
        back.Print("back to the Video tab (" + std::to_string(count) + ")");
        save.Print("Custom.ini written (" + std::to_string(count) + ")");
    }
    std::filesystem::remove_all(dir);
    if (!ok) std::fprintf(stderr, "custom_formats_bench: a step gave the wrong answer\n");
    return ok ? 0 : 1;
}
