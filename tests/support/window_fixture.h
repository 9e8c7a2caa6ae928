// Headless window layer for UI tests: a fresh layer per test on the headless
// back end, windows whose messages are logged, injected input through the
// core's translation, the manual clock and the recorded presents.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/window/headless.h"
#include "platform/window/window.h"

namespace test_support {

struct TLoggedMessage {
    plat::HWND Wnd = nullptr;
    plat::UINT Msg = 0;
    plat::WPARAM wParam = 0;
    plat::LPARAM lParam = 0;
};

class TWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    plat::THeadlessBackend& Backend() { return *FBackend; }

    // A top-level window (hidden until shown) whose messages go to the log.
    plat::HWND MakeWindow(const plat::TRect& Bounds, plat::DWORD ExStyle = 0, plat::HWND Owner = nullptr,
                          plat::UINT ClassStyle = 0, plat::DWORD Style = plat::WS_POPUP);
    // A shown, active window with the application focused.
    plat::HWND MakeActiveWindow(const plat::TRect& Bounds, plat::UINT ClassStyle = 0);
    // Logs the window's messages from now on (MakeWindow does it already).
    void Record(plat::HWND Wnd);

    // Messages logged for a window, optionally only those in Filter.
    std::vector<TLoggedMessage> MessagesOf(plat::HWND Wnd, std::initializer_list<plat::UINT> Filter = {}) const;
    std::vector<plat::UINT> IdsOf(plat::HWND Wnd, std::initializer_list<plat::UINT> Filter = {}) const;
    int Count(plat::HWND Wnd, plat::UINT Msg) const;
    void ClearLog() { FLog.clear(); }
    const std::vector<TLoggedMessage>& Log() const { return FLog; }

    // Input, in client coordinates of Wnd (screen coordinates for the wheel).
    void MouseMove(plat::HWND Wnd, plat::TPoint Client, uint32_t Mods = 0);
    void MouseDown(plat::HWND Wnd, plat::TPoint Client, plat::TMouseButton Button = plat::TMouseButton::Left,
                   uint32_t Mods = 0);
    void MouseUp(plat::HWND Wnd, plat::TPoint Client, plat::TMouseButton Button = plat::TMouseButton::Left,
                 uint32_t Mods = 0);
    void Click(plat::HWND Wnd, plat::TPoint Client, plat::TMouseButton Button = plat::TMouseButton::Left);
    void Wheel(plat::TPoint Screen, int Steps, plat::HWND Native = nullptr);
    void KeyDown(plat::UINT Vk, uint32_t Mods = 0, bool Repeat = false);
    void KeyUp(plat::UINT Vk, uint32_t Mods = 0);
    void Key(plat::UINT Vk, uint32_t Mods = 0); // down and up
    void Type(const std::string& Text);
    void Drop(plat::HWND Wnd, plat::TPoint Client, std::vector<std::string> Files);

    // Runs everything ready now.
    void Turn() { plat::ProcessMessages(); }
    // Moves the manual clock and runs what became due.
    void Advance(uint64_t Ms);
    // Runs the loop until Done holds; false after the back end's idle limit.
    bool RunUntil(const std::function<bool()>& Done) { return plat::RunUntil(Done); }

    std::vector<std::string> LayerLog;

private:
    plat::THeadlessBackend* FBackend = nullptr;
    std::vector<TLoggedMessage> FLog;
    plat::TPoint ToScreen(plat::HWND Wnd, plat::TPoint Client) const;
};

} // namespace test_support
