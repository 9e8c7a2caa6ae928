// SDL for the engine's tests: drivers that need no sound card and no display,
// and SDL2 loaded with the engine's libraries once per test binary.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "engine/ff_loader.h"
#include "engine/sdl2_stubs.h"

namespace engine_test {

// Call before SDL starts: the drivers are read when it does.
inline void UseHeadlessSDL() {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // Its pictures can be read back after presenting.
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
#if defined(__SANITIZE_ADDRESS__)
    // The offscreen driver loads Mesa's EGL and its software driver and unloads them when video stops;
    // Mesa keeps blocks it made in their own data, so once unmapped they read as leaks of no library.
    // Kept mapped here (the driver by the path Mesa loads it from on Debian).
    static void* const egl = ::dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
    static void* const dri = ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    (void)egl;
    (void)dri;
#endif
}

inline void LoadPlayerLibraries() {
    static const bool loaded = engine::FFLoader().Load(engine::PlayerLibraries);
    ASSERT_TRUE(loaded) << engine::TFFLoader::LastErrMsg();
}

// SDL on the headless drivers with its libraries loaded and nothing of it
// started, so that each test starts it afresh.
inline void StartWithoutSDL() {
    UseHeadlessSDL();
    LoadPlayerLibraries();
    engine::SDLLoader()->QuitAll();
}

// A window event of this kind for the window with this ID.
inline SDL_Event WindowEvent(uint32_t AId, uint8_t AKind) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = AKind;
    event.window.windowID = AId;
    return event;
}

class HeadlessSDLTest : public ::testing::Test {
protected:
    void SetUp() override { StartWithoutSDL(); }
    void TearDown() override { engine::SDLLoader()->QuitAll(); }
};

} // namespace engine_test
