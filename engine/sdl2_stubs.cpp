/*
 * Keeps a list of clients and runs SDL2 for as long as that list is not empty. The first
 * successful Init starts the subsystems and records their flags, later clients only join the list,
 * and removing the last one hands back exactly the recorded flags. All state sits behind one lock,
 * which must be re-entrant because Init calls WasInit and Quit while holding it. The process-wide
 * instance hooks into the library loader, so that binding SDL2 re-reads its version and driver
 * names and unbinding stops it. InitSDLClient is the short way in for callers without driver
 * settings.
 */
#include "engine/sdl2_stubs.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "engine/ff_loader.h"

namespace engine {

TSDLLoader::TSDLLoader() {
    RefreshDrivers();
}

TSDLLoader::~TSDLLoader() {
    QuitAll();
}

bool TSDLLoader::Init(const void* AClient, const std::string& AAudioDriver, const std::string& AVideoDriver,
                      bool AInitVideo) {
    // Held for the whole start, so two first clients cannot both start SDL.
    std::lock_guard guard(FLock);
    // The lib:: entries are pointers that stay null until SDL2 is bound, so this test has to come
    // before every other SDL call here.
    if (!lib::SDL_Init) {
        FLastErrMsg = "SDL2 not loaded.";
        return false;
    }
    // With SDL already running the client is only registered: the driver names and AInitVideo have
    // no effect then, which is why InitSDLClient calls StartVideo afterwards.
    if (WasInit(AClient)) return true;

    auto known = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // A name must match an entry of the list exactly. Both names are checked before the
    // environment is touched, so a refused call leaves the variables as they were.
    if (!AAudioDriver.empty() && !known(FAudioDrivers, AAudioDriver)) {
        FLastErrMsg = "Audio driver \"" + AAudioDriver + "\" not available";
        return false;
    }
    if (!AVideoDriver.empty() && !known(FVideoDrivers, AVideoDriver)) {
        FLastErrMsg = "Video driver \"" + AVideoDriver + "\" not available";
        return false;
    }
    // SDL reads these variables while a subsystem starts, so they must be set before
    // SDL_InitSubSystem. An empty name removes an inherited value and leaves the choice to SDL.
    // The change applies to the whole process.
    if (AAudioDriver.empty())
        ::unsetenv("SDL_AUDIODRIVER");
    else
        ::setenv("SDL_AUDIODRIVER", AAudioDriver.c_str(), 1);
    if (AVideoDriver.empty())
        ::unsetenv("SDL_VIDEODRIVER");
    else
        ::setenv("SDL_VIDEODRIVER", AVideoDriver.c_str(), 1);
    lib::SDL_SetHint("SDL_WINDOWS_DISABLE_THREAD_NAMING", "1");

    Uint32 flags = SDL_INIT_TIMER | SDL_INIT_AUDIO;
    if (AInitVideo) flags |= SDL_INIT_VIDEO;
    // The window layer may run SDL's video already and needs motion and
    // window-manager events: its event states stay as they are.
    bool videoRan = lib::SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (lib::SDL_InitSubSystem(flags) == 0) {
        // Recorded only after success, so ShutDown never gives back a subsystem that was not
        // obtained.
        FStarted = flags;
        FClients.push_back(AClient);
        if (!videoRan) {
            // Ignored types are dropped by SDL before they reach its queue, so nobody has to drain
            // them.
            lib::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
            lib::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
            lib::SDL_EventState(SDL_USEREVENT, SDL_IGNORE);
        }
        // Either name is null when its subsystem does not run, as video does after a sound-only
        // start; a std::string must not be built from null.
        const char* audio = lib::SDL_GetCurrentAudioDriver();
        const char* video = lib::SDL_GetCurrentVideoDriver();
        FCurrentAudioDriver = audio ? audio : "";
        FCurrentVideoDriver = video ? video : "";
        FAudioDevices.clear();
        int count = lib::SDL_GetNumAudioDevices(0);
        // A device without a name still gets an entry, so that a position in the list equals SDL's
        // device index. A count of -1 (devices cannot be listed) skips the loop and leaves the
        // list empty.
        for (int i = 0; i < count; i++) {
            const char* name = lib::SDL_GetAudioDeviceName(i, 0);
            FAudioDevices.emplace_back(name ? name : "");
        }
        return true;
    }
    const char* error = lib::SDL_GetError();
    FLastErrMsg = std::string("Could not initialize SDL2: ") + (error ? error : "");
    // No client is listed and FStarted is 0 at this point, so this only resets the manager's
    // fields and makes no SDL call.
    Quit(AClient);
    return false;
}

// Registers as well as asks: a client that gets true here owes a Quit. Asking twice adds no second
// entry, so one Quit is enough however often the client asked.
bool TSDLLoader::WasInit(const void* AClient) {
    std::lock_guard guard(FLock);
    if (FClients.empty()) return false;
    if (std::find(FClients.begin(), FClients.end(), AClient) == FClients.end()) FClients.push_back(AClient);
    return true;
}

// An unknown client changes nothing while others remain. When the list ends up empty, ShutDown
// runs, and repeating it is harmless because FStarted is 0 by then.
void TSDLLoader::Quit(const void* AClient) {
    std::lock_guard guard(FLock);
    if (AClient)
        FClients.erase(std::remove(FClients.begin(), FClients.end(), AClient), FClients.end());
    else
        FClients.clear();
    if (FClients.empty()) ShutDown();
}

void TSDLLoader::QuitAll() {
    std::lock_guard guard(FLock);
    ShutDown();
}

// Callers hold FLock. The SDL_QuitSubSystem pointer is tested because this can also run when SDL2
// is not bound, for example from the destructor.
void TSDLLoader::ShutDown() {
    FClients.clear();
    FCurrentAudioDriver.clear();
    FCurrentVideoDriver.clear();
    FAudioDevices.clear();
    // Only what this manager started: SDL's counts keep the window layer's
    // video running.
    if (FStarted && lib::SDL_QuitSubSystem) lib::SDL_QuitSubSystem(FStarted);
    FStarted = 0;
}

// Adds video to a running SDL and does nothing when this manager already started it. Example: a
// sound-only client leaves timer and audio in FStarted, this call adds the video bit, and the last
// Quit then releases all three together.
bool TSDLLoader::StartVideo() {
    std::lock_guard guard(FLock);
    if (FClients.empty() || !lib::SDL_InitSubSystem) return false;
    if (FStarted & SDL_INIT_VIDEO) return true;
    if (lib::SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        const char* error = lib::SDL_GetError();
        FLastErrMsg = std::string("Could not initialize SDL2: ") + (error ? error : "");
        return false;
    }
    FStarted |= SDL_INIT_VIDEO;
    const char* video = lib::SDL_GetCurrentVideoDriver();
    FCurrentVideoDriver = video ? video : "";
    return true;
}

void TSDLLoader::RefreshDrivers() {
    std::lock_guard guard(FLock);
    FCurrentAudioDriver.clear();
    FCurrentVideoDriver.clear();
    FAudioDevices.clear();
    FSDLVersion = TSDL_Version{};
    if (lib::SDL_GetVersion) {
        SDL_version version{};
        lib::SDL_GetVersion(&version);
        FSDLVersion = TSDL_Version{version.major, version.minor, version.patch};
    }
    FAudioDrivers.clear();
    if (lib::SDL_GetNumAudioDrivers && lib::SDL_GetAudioDriver) {
        int count = lib::SDL_GetNumAudioDrivers();
        for (int i = 0; i < count; i++) {
            const char* name = lib::SDL_GetAudioDriver(i);
            // Unlike the devices, drivers are looked up by name and not by index, so a nameless
            // one can be skipped.
            if (name) FAudioDrivers.emplace_back(name);
        }
    }
    FVideoDrivers.clear();
    if (lib::SDL_GetNumVideoDrivers && lib::SDL_GetVideoDriver) {
        int count = lib::SDL_GetNumVideoDrivers();
        for (int i = 0; i < count; i++) {
            const char* name = lib::SDL_GetVideoDriver(i);
            if (name) FVideoDrivers.emplace_back(name);
        }
    }
}

TSDL_Version TSDLLoader::SDLVersion() const {
    std::lock_guard guard(FLock);
    return FSDLVersion;
}

// The getters return copies made under the lock, so a refresh on another thread cannot change a
// list while the caller walks it.
std::vector<std::string> TSDLLoader::AudioDrivers() const {
    std::lock_guard guard(FLock);
    return FAudioDrivers;
}

std::vector<std::string> TSDLLoader::VideoDrivers() const {
    std::lock_guard guard(FLock);
    return FVideoDrivers;
}

std::vector<std::string> TSDLLoader::AudioDevices() const {
    std::lock_guard guard(FLock);
    return FAudioDevices;
}

std::string TSDLLoader::CurrentAudioDriver() const {
    std::lock_guard guard(FLock);
    return FCurrentAudioDriver;
}

std::string TSDLLoader::CurrentVideoDriver() const {
    std::lock_guard guard(FLock);
    return FCurrentVideoDriver;
}

// Success does not clear the text; it is meaningful only right after a call that returned false.
std::string TSDLLoader::LastErrMsg() const {
    std::lock_guard guard(FLock);
    return FLastErrMsg;
}

int TSDLLoader::ClientCount() const {
    std::lock_guard guard(FLock);
    return static_cast<int>(FClients.size());
}

namespace {

struct TSDLLoaderHolder {
    std::unique_ptr<TSDLLoader> Instance;
    ~TSDLLoaderHolder() {
        // The loader must not call into a freed manager afterwards.
        engine::TFFLoader::SetSDLBindHooks(nullptr, nullptr);
    }
};

} // namespace

TSDLLoader* SDLLoader() {
    // The loader's state must outlive the manager: touch it first.
    static const bool loader_ready = (engine::TFFLoader::LibraryPath(), true);
    (void)loader_ready;
    // Statics are destroyed in reverse order. The holder's destructor first removes the hooks,
    // then its member is freed, which stops SDL through QuitAll.
    static TSDLLoaderHolder holder;
    static std::once_flag once;
    std::call_once(once, [] {
        // The instance must exist before the hooks are set, since both of them dereference it.
        holder.Instance = std::make_unique<TSDLLoader>();
        engine::TFFLoader::SetSDLBindHooks([] { holder.Instance->RefreshDrivers(); },
                                           [] { holder.Instance->QuitAll(); });
    });
    return holder.Instance.get();
}

namespace {

// The driver that Variable names, when SDL has it; else none (SDL's choice).
std::string EnvironmentDriver(const char* Variable, const std::vector<std::string>& Drivers) {
    const char* name = std::getenv(Variable);
    // Init fails on an unknown name, so one is turned into an empty string here, and Init then
    // removes the variable.
    if (!name || std::find(Drivers.begin(), Drivers.end(), name) == Drivers.end()) return std::string();
    return name;
}

} // namespace

bool InitSDLClient(const void* AClient, bool AInitVideo) {
    TSDLLoader* loader = SDLLoader();
    // The names are copied into strings before Init runs, so its changes to the environment cannot
    // invalidate them.
    if (!loader->Init(AClient, EnvironmentDriver("SDL_AUDIODRIVER", loader->AudioDrivers()),
                      EnvironmentDriver("SDL_VIDEODRIVER", loader->VideoDrivers()), AInitVideo))
        return false;
    if (AInitVideo && !loader->StartVideo()) {
        // Undoes the registration, so a failed call leaves no client behind that would keep SDL
        // running.
        loader->Quit(AClient);
        return false;
    }
    return true;
}

std::string SDLErrorText() {
    const char* error = lib::SDL_GetError ? lib::SDL_GetError() : nullptr;
    return error ? error : "";
}

} // namespace engine
