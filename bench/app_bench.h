#pragma once
// The program started inside a benchmark's process as its main does: the
// SDL window layer, the VCL host, the data module and the main form, with
// services that reach no network. PALLO_PROGRAM names the built program,
// beside which its data lies.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/config.h"
#include "app/conver_list.h"
#include "app/data_module.h"
#include "app/main_form.h"
#include "app/services/main_services.h"
#include "bench/bench_support.h"
#include "jobs/conver_task.h"
#include "platform/rtl/main_thread.h"
#include "platform/vcl/forms.h"
#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"

namespace bench {

// A bench run of the program in-process: needs an X server; gets a folder of
// its own under the temp folder as home and config, a silent audio driver and
// the engine. Returns that folder ("" and a message when something is missing).
inline std::string PrepareInProcessRun(const std::string& AName) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run under xvfb-run -a\n");
        return {};
    }
    namespace fs = std::filesystem;
    const std::string dir = fs::temp_directory_path() / ("pallo-" + AName + "-bench-" + std::to_string(getpid())) / "";
    fs::create_directories(dir + "home/config");
    setenv("HOME", (dir + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "home/config").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return LoadQuietEngine() ? dir : std::string();
}

// Null when no display could be opened. OutPath, when given, becomes the
// output folder before the window shows.
inline app::TFrmKRTMain* StartProgramHere(const std::string& OutPath = {}) {
    plat::SetMainThread();
    std::string error;
    auto backend = plat::CreateSDLBackend(error);
    if (!backend) return nullptr;
    plat::InitWindowLayer(std::move(backend));
    plat::InitVcl();
    const std::string appPath = std::filesystem::path(PALLO_PROGRAM).parent_path().string() + "/";
    new app::TDataModule1(plat::Application, app::ThemeFolder(appPath));
    static app::TQuietMainFormServices services;
    auto* form = new app::TFrmKRTMain(plat::Application, appPath, services);
    form->FormCreate();
    if (!OutPath.empty()) {
        app::Config.OutPath = OutPath;
        std::filesystem::create_directories(OutPath);
    }
    form->Show();
    plat::ProcessMessages();
    return form;
}

// ASeconds of testsrc at ASize ("1280x720") with a sine, MPEG-4 at quality
// AQuality and AAC, made aside into AFolder: its path, or empty with the
// reason on stderr.
inline std::string MakeClipAside(const std::string& AFolder, const std::string& ASize, int ASeconds, int AQuality) {
    const std::string clip = AFolder + "clip.mp4";
    const std::string seconds = std::to_string(ASeconds);
    const std::string error =
        EngineConvertAside({{"-f lavfi", "testsrc=duration=" + seconds + ":size=" + ASize + ":rate=25"},
                            {"-f lavfi", "sine=duration=" + seconds}},
                           "-c:v mpeg4 -q:v " + std::to_string(AQuality) + " -c:a aac -shortest", clip);
    if (error.empty()) return clip;
    std::fprintf(stderr, "clip: %s\n", error.c_str());
    return std::string();
}

// ACount rows for AClip on APage, as the loader adds them but without their
// pictures: the clip probed once, under ACount names (hard links) in AFolder.
inline void AddRowsOf(app::TConverList& APage, const std::string& AClip, const std::string& AFolder, int ACount) {
    jobs::TTaskInputFile probed;
    probed.LoadFile(AClip);
    std::filesystem::create_directories(AFolder);
    for (int i = 0; i < ACount; ++i) {
        const std::string name = AFolder + "clip" + std::to_string(i) + ".mp4";
        std::filesystem::create_hard_link(AClip, name);
        auto input = std::make_unique<jobs::TTaskInputFile>(probed);
        input->Filename = name;
        APage.AddTask(std::move(input), false);
    }
    plat::ProcessMessages();
}

// The rows of APage whose jobs convert now.
inline int ConvertingRows(app::TConverList& APage) {
    int count = 0;
    for (int i = 0; i < APage.Count(); ++i)
        if (const jobs::TFileConverTask* job = APage.GetItem(i)->Task(); job && job->State() == jobs::TsConverting)
            ++count;
    return count;
}

} // namespace bench
