// The application started as the program starts it, on the SDL back end under
// the test's X server, with the desktop's dialogs faked and a temp home: the
// test acts only through real input (XTEST pointer clicks on the controls'
// screen rectangles, SDL drop events) and waits on the loop for what follows.
#pragma once

#include <SDL2/SDL.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/data_module.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "platform/window/sdl_backend.h"
#include "tests/app/app_test_env.h"
#include "tests/support/app_process.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/vcl_x11_fixture.h"

namespace test_support {

// ThreadSanitizer runs the program's threads several times slower, and more
// so on a loaded machine.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif
// How long a test waits for the program's conversions.
inline constexpr int kConvertMs = 120000 * kSlowdown;

class TAppDriver : public TVclX11Fixture {
protected:
    // AAppPath: a program folder with data/ and Languages/ (the build's app folder).
    void StartApp(const std::string& AAppPath, const std::string& AHome) {
        std::filesystem::create_directories(AHome + "/config");
        Env.Set("HOME", AHome).Set("XDG_CONFIG_HOME", AHome + "/config");
        OutDir = AHome + "/out/";
        std::filesystem::create_directories(OutDir);
        Module = std::make_unique<app::TDataModule1>(nullptr, app::ThemeFolder(AAppPath));
        Form = new app::TFrmKRTMain(nullptr, AAppPath, UseServices ? *UseServices : Services);
        app::SetProcessEnd([this](int Code) { Ended.push_back(Code); });
        Form->FormCreate();
        app::Config.OutPath = OutDir;
        Form->dfrm1->edtfolder->SetCaption(OutDir);
        bool shown = false;
        Form->OnFirstPresent = [&shown] { shown = true; };
        Form->Show();
        ASSERT_TRUE(WaitFor([&] { return shown; }, 10000)) << "the main window was never painted";
        Shots = 0;
    }
    // The form's end as the program runs it, once; a fixture whose services
    // go before the form ends it first.
    void EndForm() {
        if (Form && !FormEnded) Form->FormDestroy();
        FormEnded = true;
    }
    void TearDown() override {
        if (FScriptWnd) {
            plat::KillTimer(FScriptWnd, 1);
            plat::DestroyWindow(FScriptWnd);
            FScriptWnd = nullptr;
        }
        if (Form) {
            EndForm();
            delete Form;
            Form = nullptr;
        }
        app::SetProcessEnd(nullptr);
        Module.reset();
        TVclX11Fixture::TearDown();
    }

    app::TKRTMain* Main() const { return Form->dfrm1; }
    // The modal form of class T that is shown, if any.
    template <class T> static T* Modal() {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* f = dynamic_cast<T*>(host->Root); f && f->Form()->Modal() && f->GetVisible()) return f;
        return nullptr;
    }

    // Runs the loop until Done or the time is out.
    bool WaitFor(const std::function<bool()>& Done, int TimeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        // A timer wakes the loop to look at the clock.
        plat::HWND ticker = plat::CreateMessageWindow(
            [](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
        plat::SetTimer(ticker, 1, 50);
        plat::RunUntil([&] { return Done() || std::chrono::steady_clock::now() >= until; });
        plat::KillTimer(ticker, 1);
        plat::DestroyWindow(ticker);
        return Done();
    }

    // Runs Steps one after another from a timer, so also inside the modal
    // loops that clicks open: a step returns true once it acted.
    void Script(std::vector<std::function<bool()>> Steps) {
        FSteps = std::move(Steps);
        FStep = 0;
        if (!FScriptWnd)
            FScriptWnd = plat::CreateMessageWindow(
                [](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
        plat::SetTimer(FScriptWnd, 1, 50, [this](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
            // A step that waits serves the loop: the timer comes again inside it.
            if (FInStep) return;
            FInStep = true;
            if (FStep < FSteps.size() && FSteps[FStep]()) ++FStep;
            FInStep = false;
        });
    }
    bool ScriptDone() const { return FStep >= FSteps.size(); }
    // The step the script waits on, for a wait that ran out.
    size_t ScriptStep() const { return FStep; }
    // A step that clicks what Target gives, when it gives one, until Done
    // holds: a click made while the window manager still places or raises a
    // window can be lost, so it is made again every ten ticks.
    std::function<bool()> ClickUntil(std::function<pui::TUiControl*()> Target, std::function<bool()> Done) {
        return [this, Target = std::move(Target), Done = std::move(Done), polls = 0]() mutable {
            if (Done()) return true;
            if (pui::TUiControl* c = Target(); c && polls++ % 10 == 0) ClickOn(c);
            return false;
        };
    }

    plat::TPoint ScreenCentre(pui::TUiControl* C) const { return C->ClientToScreen({C->Width() / 2, C->Height() / 2}); }
    void ClickOn(pui::TUiControl* C) {
        const plat::TPoint p = ScreenCentre(C);
        Click(p.X, p.Y);
    }
    // Files dropped over C, as a file manager drops them through SDL.
    void DropOn(pui::TUiControl* C, const std::vector<std::string>& Files) {
        const plat::TPoint p = ScreenCentre(C);
        XTestFakeMotionEvent(FDisplay, -1, p.X, p.Y, CurrentTime);
        XFlush(FDisplay);
        WaitFor(
            [&] {
                plat::TPoint at;
                return plat::GetCursorPos(at) && at.X == p.X && at.Y == p.Y;
            },
            2000);
        auto* sdl = static_cast<SDL_Window*>(plat::SDLWindowOf(Main()->GetWnd()));
        const Uint32 id = SDL_GetWindowID(sdl);
        SDL_Event e{};
        e.drop.type = SDL_DROPBEGIN;
        e.drop.windowID = id;
        SDL_PushEvent(&e);
        for (const auto& f : Files) {
            e = SDL_Event{};
            e.drop.type = SDL_DROPFILE;
            e.drop.windowID = id;
            e.drop.file = SDL_strdup(f.c_str());
            SDL_PushEvent(&e);
        }
        e = SDL_Event{};
        e.drop.type = SDL_DROPCOMPLETE;
        e.drop.windowID = id;
        SDL_PushEvent(&e);
    }
    // A picture of the screen beside the test binary.
    void Shot(const std::string& AName) {
        // After the wait window and any box have gone and what they uncovered is painted again.
        WaitFor([] { return plat::CurrentModalWindow() == nullptr; }, 10000);
        XSync(FDisplay, False);
        plat::ProcessMessages();
        TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + AName + ".png");
    }

    app_test::ScopedEnv Env;
    app::TQuietMainFormServices Services;
    // Other services for the run (not owned); the quiet ones when null.
    app::IMainFormServices* UseServices = nullptr;
    bool FormEnded = false;
    TFakeDesktopDialogs Dialogs;
    std::unique_ptr<app::TDataModule1> Module;
    app::TFrmKRTMain* Form = nullptr;
    std::vector<int> Ended;
    std::string OutDir;
    int Shots = 0;

private:
    std::vector<std::function<bool()>> FSteps;
    size_t FStep = 0;
    bool FInStep = false;
    plat::HWND FScriptWnd = nullptr;
};

} // namespace test_support
