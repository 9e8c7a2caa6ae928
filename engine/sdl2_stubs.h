// The one place that starts and stops SDL2: clients (players, the window
// layer) register here; SDL starts for the first and stops after the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ff_lib_list.h"
#include "platform/rtl/threads.h"

namespace engine {

struct TSDL_Version {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
};

class TSDLLoader {
public:
    TSDLLoader();
    ~TSDLLoader();
    TSDLLoader(const TSDLLoader&) = delete;
    TSDLLoader& operator=(const TSDLLoader&) = delete;

    // Held by a player while it opens its audio device.
    void Lock() { FLock.Enter(); }
    void Unlock() { FLock.Leave(); }

    bool Init(const void* AClient, const std::string& AAudioDriver, const std::string& AVideoDriver, bool AInitVideo);
    // True when SDL runs; the client is then registered.
    bool WasInit(const void* AClient);
    // Removes the client (null: every client); SDL stops with the last one.
    void Quit(const void* AClient);
    void QuitAll();
    void RefreshDrivers();
    // Starts the video subsystem when SDL runs without it (a client that
    // wanted sound only came first). UI thread only.
    bool StartVideo();

    TSDL_Version SDLVersion() const;
    std::vector<std::string> AudioDrivers() const;
    std::vector<std::string> VideoDrivers() const;
    std::vector<std::string> AudioDevices() const;
    std::string CurrentAudioDriver() const;
    std::string CurrentVideoDriver() const;
    std::string LastErrMsg() const;
    int ClientCount() const;

private:
    void ShutDown();

    mutable plat::TCriticalSection FLock;
    TSDL_Version FSDLVersion;
    std::vector<std::string> FAudioDrivers;
    std::vector<std::string> FVideoDrivers;
    std::vector<std::string> FAudioDevices;
    std::string FCurrentAudioDriver;
    std::string FCurrentVideoDriver;
    std::string FLastErrMsg;
    std::vector<const void*> FClients;
    uint32_t FStarted = 0; // the subsystems this manager started (SDL counts each)
};

// The process-wide manager, created on first use; it registers with the
// library loader to follow SDL2's binding.
TSDLLoader* SDLLoader();

// Init for a client without driver settings of its own: the drivers named by
// SDL_AUDIODRIVER and SDL_VIDEODRIVER (when SDL has them) stay in force, and
// with AInitVideo the video subsystem runs afterwards even when SDL was
// already started without it. The text of a failure is the manager's
// LastErrMsg.
bool InitSDLClient(const void* AClient, bool AInitVideo);

// SDL's last error text; empty when SDL2 is not loaded.
std::string SDLErrorText();

} // namespace engine
