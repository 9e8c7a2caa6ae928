// The window layer on its SDL back end for tests: a fresh layer per test,
// windows whose messages are logged, SDL events pushed by the test, and a
// wait that ends on a condition or a real-time limit.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"

namespace window_sdl_test {

struct TLogged {
    plat::HWND Wnd;
    plat::UINT Msg;
    plat::WPARAM wParam;
    plat::LPARAM lParam;
};

class TSDLWindowFixture : public ::testing::Test {
protected:
    // Driver: the SDL video driver to run on (empty: SDL's choice).
    void StartLayer(const char* Driver) {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (Driver)
            ::setenv("SDL_VIDEODRIVER", Driver, 1);
        else
            ::unsetenv("SDL_VIDEODRIVER");
        std::string error;
        auto backend = plat::CreateSDLBackend(error);
        ASSERT_TRUE(backend) << error;
        plat::InitWindowLayer(std::move(backend));
    }
    void TearDown() override { plat::DoneWindowLayer(); }

    plat::HWND MakeWindow(const plat::TRect& Bounds, plat::DWORD Style = plat::WS_POPUP, plat::DWORD ExStyle = 0,
                          plat::HWND Owner = nullptr) {
        plat::TCreateParams params;
        params.Bounds = Bounds;
        params.Style = Style;
        params.ExStyle = ExStyle;
        params.Owner = Owner;
        plat::HWND wnd = plat::CreateWindowEx(params);
        plat::PushWindowProc(
            wnd, [this](plat::HWND W, plat::UINT M, plat::WPARAM P, plat::LPARAM Q, const plat::TWndProcNext& Next) {
                Log.push_back({W, M, P, Q});
                return Next(M, P, Q);
            });
        return wnd;
    }

    std::vector<TLogged> Of(plat::HWND Wnd, plat::UINT Msg) const {
        std::vector<TLogged> out;
        for (auto& m : Log)
            if (m.Wnd == Wnd && m.Msg == Msg) out.push_back(m);
        return out;
    }

    // The UTF-16 units of the WM_CHARs a window got.
    std::u16string Chars(plat::HWND Wnd) const {
        std::u16string out;
        for (auto& m : Of(Wnd, plat::WM_CHAR))
            out += static_cast<char16_t>(m.wParam);
        return out;
    }

    static SDL_Window* SdlOf(plat::HWND Wnd) { return static_cast<SDL_Window*>(plat::SDLWindowOf(Wnd)); }
    static uint32_t IdOf(plat::HWND Wnd) { return SDL_GetWindowID(SdlOf(Wnd)); }

    static void Push(SDL_Event Event) { ASSERT_EQ(SDL_PushEvent(&Event), 1) << SDL_GetError(); }

    // Serves the loop until Done holds or Ms pass (a timer keeps it waking).
    // The answer is the one the loop stopped on: Done is not asked again (a
    // condition that counts or acts, or one that holds for a moment, would
    // answer otherwise).
    bool WaitFor(const std::function<bool()>& Done, int Ms = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        plat::UINT_PTR timer =
            plat::SetTimer(nullptr, 0, 10, [](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {});
        bool done = false;
        bool ok = plat::RunUntil([&] { return (done = Done()) || std::chrono::steady_clock::now() >= until; });
        plat::KillTimer(nullptr, timer);
        return ok && done;
    }

    std::vector<TLogged> Log;
};

} // namespace window_sdl_test
