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
#include "app/conver_list.h"
#include "app/data_module.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "app/services/main_services.h"
#include "platform/desktop/sdl_parent.h"
#include "platform/window/sdl_backend.h"
#include "tests/app/app_test_env.h"
#include "tests/support/app_process.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_watchdog.h"
#include "tests/support/vcl_x11_fixture.h"
#include "tests/support/x11_click.h"
#include "tests/support/x11_desktop.h"

namespace test_support {

// ThreadSanitizer runs the program's threads several times slower, and more
// so on a loaded machine.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif
// The program's own services with nothing fetched or reported: the news
// button's click shows its box.
class TOfflineServices : public app::TDefaultMainFormServices {
public:
    void ReportInstall(app::TConfig&) override {}
    void StartUpdateCheck(bool) override {}
    void StartNewsCheck(plat::HWND) override {}
    void InitSupport(plat::HWND) override {}
    bool HasUnreadSupport() override { return false; }
};

class TAppDriver : public TVclX11Fixture {
protected:
    // AAppPath: a program folder with data/ and Languages/ (the build's app folder).
    void StartApp(const std::string& AAppPath, const std::string& AHome) {
        Watchdog = std::make_unique<TTestWatchdog>(std::chrono::seconds(600 * kSlowdown));
        // First: the start's boxes may be clicked already.
        Clicker = std::make_unique<TX11Clicker>(FDisplay);
        std::filesystem::create_directories(AHome + "/config");
        Env.Set("HOME", AHome).Set("XDG_CONFIG_HOME", AHome + "/config");
        OutDir = AHome + "/out/";
        std::filesystem::create_directories(OutDir);
        // As the program does: the desktop's dialogs are transient for our windows.
        plat::UseSDLWindowsAsDesktopParents();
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
        if (Clicker) {
            Clicker->Report();
            Clicker.reset();
        }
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
        plat::SetNativeWindowIdProvider(nullptr);
        Module.reset();
        TVclX11Fixture::TearDown();
        Watchdog.reset(); // last: a hang on the way out is watched too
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
        // What the last look found: asked again, a condition that held may
        // have passed (a picture the screen showed, then a newer one).
        bool done = false;
        plat::RunUntil([&] { return (done = Done()) || std::chrono::steady_clock::now() >= until; });
        plat::KillTimer(ticker, 1);
        plat::DestroyWindow(ticker);
        return done;
    }

    // The rows still on the job pages: which state each job is in, how far it
    // got and its error, so that a wait that ran out tells a slow job from a
    // failed or stuck one.
    std::string JobRows() const {
        std::string out;
        for (app::TConverPageType kind : {app::WpVConvert, app::WpVCompress, app::WpMerger})
            for (int i = 0; i < Main()->pages.at(kind)->Count(); ++i) {
                const jobs::TFileConverTask* task = Main()->pages.at(kind)->GetItem(i)->Task();
                out += "page " + std::to_string(kind) + " row " + std::to_string(i);
                // A merge's later rows are inputs of its first row's job.
                if (!task) {
                    out += ": an input of the merge\n";
                    continue;
                }
                out += ": state " + std::to_string(task->State()) + ", " +
                       std::to_string(task->ProgressInfo().CurrentDuration / 1000) + " ms of " +
                       std::to_string(task->ProgressInfo().TotalDuration / 1000) + " ms, error \"" + task->ErrorStr() +
                       "\"\n";
            }
        return out;
    }
    // Runs the loop until Done, for as long as the program's conversions go
    // on: rows change state, report progress or reach the completed page.
    bool WaitForJobs(const std::function<bool()>& Done) {
        return WaitWhileProgressing(
            [this](const std::function<bool()>& U, int Ms) { return WaitFor(U, Ms); }, Done,
            [this] { return JobRows() + "completed " + std::to_string(Main()->pages.at(app::WpCompleted)->Count()); },
            kStallMs * kSlowdown);
    }

    // Runs Steps one after another from a timer, so also inside the modal
    // loops that clicks open: a step returns true once it acted. Steps still
    // left after TimeoutMs end every loop (the program's quit), so that a
    // modal loop a step waits in cannot hold the test.
    void Script(std::vector<std::function<bool()>> Steps, int TimeoutMs = 60000 * kSlowdown) {
        FSteps = std::move(Steps);
        FStep = 0;
        FWhy.clear();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        if (!FScriptWnd)
            FScriptWnd = plat::CreateMessageWindow(
                [](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
        plat::SetTimer(FScriptWnd, 1, 50, [this, until](plat::HWND W, plat::UINT, plat::UINT_PTR, plat::DWORD) {
            // A step that waits serves the loop: the timer comes again inside it.
            if (FInStep) return;
            if (!ScriptDone() && std::chrono::steady_clock::now() > until) {
                plat::KillTimer(W, 1);
                plat::PostQuitMessage(1);
                return;
            }
            FInStep = true;
            if (FStep < FSteps.size() && FSteps[FStep]()) ++FStep;
            FInStep = false;
        });
    }
    bool ScriptDone() const { return FStep >= FSteps.size(); }
    // Ends the script and every loop it waits in (a step failed the test).
    void EndScript() {
        FStep = FSteps.size();
        plat::KillTimer(FScriptWnd, 1);
        plat::PostQuitMessage(1);
    }
    // The step the script waits on, and why a click of it is not made yet, for a wait that ran out.
    size_t ScriptStep() const { return FStep; }
    const std::string& ScriptWhy() const { return FWhy; }
    // A step that clicks what Target gives once, as soon as the click can
    // reach it (TX11Clicker::NotReady), at its centre or at the screen point
    // At gives, and is done once Done holds after it. A click whose press
    // the window manager took (TX11Clicker::Next) is made again, once; one
    // the program lost, or a second one the window manager took, fails the
    // test and ends the script. Quick: press and release in one flush (TX11Clicker::QuickClick).
    using TClickPoint = std::function<plat::TPoint(pui::TUiControl*)>;
    std::function<bool()> ClickOnce(std::function<pui::TUiControl*()> Target, std::function<bool()> Done,
                                    TClickPoint At = {}, bool Quick = false) {
        return [this, Target = std::move(Target), Done = std::move(Done), At = std::move(At), Quick, clicked = false,
                again = false]() mutable {
            if (!clicked) {
                pui::TUiControl* c = Target();
                const plat::TPoint p = c && At ? At(c) : c ? ScreenCentre(c) : plat::TPoint{};
                if (const std::string why = c ? NotReady(c, p) : "no control"; !why.empty()) {
                    FWhy = "no click on " + (c ? c->Name() : std::string("the control")) + " yet: " + why;
                    return false;
                }
                FWhy.clear();
                if (again)
                    Clicker->Repeat(c->Root()->GetWnd(), p);
                else if (Quick)
                    Clicker->QuickClick(c->Root()->GetWnd(), p);
                else
                    Clicker->Click(c->Root()->GetWnd(), p);
                clicked = true;
                return false;
            }
            if (Done()) return true;
            switch (Clicker->Next()) {
            case TX11Clicker::TNext::Again: clicked = false, again = true; break;
            case TX11Clicker::TNext::Failed: EndScript(); break;
            default: break;
            }
            return false;
        };
    }
    // A step: one click on what Target gives, once the click can reach it;
    // done once its press reached the control's window (ClickOnce).
    std::function<bool()> ClickWhenReady(std::function<pui::TUiControl*()> Target) {
        return ClickOnce(std::move(Target), [this] { return Clicker->LastClickArrived(); });
    }
    // Why a click on C would not reach it now (empty when it would), for a wait that ran out.
    std::string NotReady(pui::TUiControl* C) const { return C ? NotReady(C, ScreenCentre(C)) : "no control"; }
    std::string NotReady(pui::TUiControl* C, plat::TPoint At) const {
        if (!C || !C->Root()) return "no control";
        if (!Clicker) return "the application has not started";
        if (!C->Enabled()) return "the control is disabled";
        return Clicker->NotReady(C->Root()->GetWnd(), At);
    }

    plat::TPoint ScreenCentre(pui::TUiControl* C) const { return C->ClientToScreen({C->Width() / 2, C->Height() / 2}); }
    // One click on the centre of C once it can reach it (TX11Clicker::NotReady),
    // returning once its press reached C's window (TX11Clicker::ClickWhenReady).
    void ClickOn(pui::TUiControl* C) {
        if (!C || !C->Root()) {
            ADD_FAILURE() << "no control to click";
            return;
        }
        Clicker->ClickWhenReady(
            C->Root()->GetWnd(),
            [&](plat::TPoint& At) {
                At = ScreenCentre(C);
                return NotReady(C, At);
            },
            [this](const std::function<bool()>& Until, int Ms) { return WaitFor(Until, Ms * kSlowdown); });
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
    // Whether the screen shows, pixel for pixel, what the window painted
    // last: a compositor shows a new place or picture a little later. The
    // picture is the layer's own: the server's copy of a window the
    // compositor leaves unredirected (one that fills the screen) is read
    // from the screen itself, and so agrees with anything.
    bool ScreenShowsPainted(plat::HWND Wnd) {
        const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, plat::X11WindowOf(Wnd));
        if (r.Width <= 0 || r.Height <= 0 || r.X < 0 || r.Y < 0) return false;
        const plat::HDC dc = plat::GetWindowDC(Wnd);
        if (!dc) return false;
        bool shows = false;
        if (dc->Surface && dc->Surface->Width() == r.Width && dc->Surface->Height() == r.Height)
            pallo_test::IgnoringXErrors(FDisplay, [&] {
                XImage* screen =
                    XGetImage(FDisplay, DefaultRootWindow(FDisplay), r.X, r.Y, static_cast<unsigned>(r.Width),
                              static_cast<unsigned>(r.Height), AllPlanes, ZPixmap);
                if (!screen) return;
                shows = true;
                for (int y = 0; shows && y < r.Height; ++y)
                    for (int x = 0; shows && x < r.Width; ++x)
                        shows = (dc->Surface->Pixel(x, y) & 0xFFFFFF) == (XGetPixel(screen, x, y) & 0xFFFFFF);
                XDestroyImage(screen);
            });
        plat::ReleaseDC(Wnd, dc, false);
        return shows;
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
    std::unique_ptr<TX11Clicker> Clicker;
    std::unique_ptr<TTestWatchdog> Watchdog;

private:
    std::vector<std::function<bool()>> FSteps;
    size_t FStep = 0;
    bool FInStep = false;
    std::string FWhy;
    plat::HWND FScriptWnd = nullptr;
};

} // namespace test_support
