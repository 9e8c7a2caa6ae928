/*
 * Opens the media libraries at run time and fills the function-pointer cells in namespace lib that
 * the engine calls through. Loading has two stages, each remembered per library: opening the file
 * gives a handle, and binding looks up each listed name. A failure in either stage leaves the
 * library closed and a message in LastErrMsg. Unloading runs backwards, clearing the cells before
 * the handle is closed. All this state sits in one process-wide object without a lock.
 */
#include "engine/ff_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/rtl/classes.h"

#if defined(__SANITIZE_ADDRESS__)
#define PALLO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PALLO_ASAN 1
#endif
#endif

namespace engine {

namespace {
// Under AddressSanitizer the libraries stay mapped once unloaded: the allocations their dependencies
// (JACK, OpenMP) make from constructors stay reachable, and a report inside them can still name its frames.
#ifdef PALLO_ASAN
constexpr int OpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
// RTLD_NOW makes an unresolved dependency fail here, where it can be reported, and not at a later
// call. RTLD_LOCAL keeps the symbols out of the global scope, so they are reached through the
// handle.
constexpr int OpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif
} // namespace

// Installs the logger's library callback (ff_logger.cpp); declared here so the
// loader needs no more of the logger.
void InstallLoggerAVLogCallback();

namespace lib {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define FF_DEFINE_CELL(name) decltype(&::name) name = nullptr;
// std::type_identity_t lets a function-pointer type stand in front of the variable name, which C++
// declarator syntax does not allow when it is written directly.
#define FF_DEFINE_TYPED_CELL(name, type) std::type_identity_t<type> name = nullptr;
#define FF_DEFINE_LIBRARY(id, list) list(FF_DEFINE_CELL, FF_DEFINE_CELL, FF_DEFINE_TYPED_CELL)
FF_LIBRARY_LISTS(FF_DEFINE_LIBRARY)
#undef FF_DEFINE_LIBRARY
#undef FF_DEFINE_TYPED_CELL
#undef FF_DEFINE_CELL
#pragma GCC diagnostic pop

uint32_t SoundTouchVersionId = 0;
} // namespace lib

namespace {

struct TLibraryStatus {
    std::string Name; // overrides the default file name when not empty
    void* Handle = nullptr;
    // True once the cells are bound. Handle without Fixuped occurs only inside Load, between
    // opening and binding.
    bool Fixuped = false;
};

struct LoaderState {
    TLibraryStatus Status[LibraryCount];
    std::string LastErrMsg;
    std::string LibraryPath;
    // Folders that libraries were loaded from; our stand-in for the PATH
    // entries, searched after the system's search for bare file names.
    std::vector<std::string> SearchFolders;
    std::function<void()> SDLAfterBind;
    std::function<void()> SDLBeforeUnbind;
};

LoaderState& State() {
    static LoaderState state;
    return state;
}

bool FileExists(const std::string& Name) {
    struct stat st {};
    return ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty folder stays empty; a slash added to it would point at the root directory.
std::string WithDelimiter(const std::string& Folder) {
    return Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
}

// Bind and unbind routines, one pair per library, expanded from the lists.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define FF_BIND_MANDATORY(name)                                                                                        \
    TFFLoader::BindFunction(LibName, Handle, #name, reinterpret_cast<void**>(&lib::name), false);
#define FF_BIND_OPTIONAL(name)                                                                                         \
    TFFLoader::BindFunction(LibName, Handle, #name, reinterpret_cast<void**>(&lib::name), true);
#define FF_BIND_TYPED(name, type) FF_BIND_MANDATORY(name)
#define FF_CLEAR_CELL(name) lib::name = nullptr;
#define FF_CLEAR_TYPED_CELL(name, type) FF_CLEAR_CELL(name)
// Expands a list twice: once to look up every name, once to set every cell to null. The bind half
// can throw part way, with the earlier cells already filled.
#define FF_BIND_PAIR(id, list)                                                                                         \
    void Bind_##id(const std::string& LibName, void* Handle) {                                                         \
        list(FF_BIND_MANDATORY, FF_BIND_OPTIONAL, FF_BIND_TYPED)                                                       \
    }                                                                                                                  \
    void Clear_##id() {                                                                                                \
        list(FF_CLEAR_CELL, FF_CLEAR_CELL, FF_CLEAR_TYPED_CELL)                                                        \
    }
FF_LIBRARY_LISTS(FF_BIND_PAIR)
#undef FF_BIND_PAIR
#undef FF_CLEAR_TYPED_CELL
#undef FF_CLEAR_CELL
#undef FF_BIND_TYPED
#undef FF_BIND_OPTIONAL
#undef FF_BIND_MANDATORY
#pragma GCC diagnostic pop

void BindAVFormat(const std::string& LibName, void* Handle) {
    Bind_avFormat(LibName, Handle);
    // Called through a cell, so it can only follow the binding.
    lib::avformat_network_init();
}

void UnbindAVFormat() {
    // Also runs after a bind that threw, when this cell may not have been reached and is still
    // null.
    if (lib::avformat_network_deinit) lib::avformat_network_deinit();
    Clear_avFormat();
}

void BindAVDevice(const std::string& LibName, void* Handle) {
    Bind_avDevice(LibName, Handle);
    lib::avdevice_register_all();
}

void BindSDL2(const std::string& LibName, void* Handle) {
    Bind_SDL2(LibName, Handle);
    if (State().SDLAfterBind) State().SDLAfterBind();
}

void UnbindSDL2() {
    // Runs while the SDL cells are still filled, so the hook can call SDL.
    if (State().SDLBeforeUnbind) State().SDLBeforeUnbind();
    Clear_SDL2();
    if (State().SDLAfterBind) State().SDLAfterBind(); // the manager's lists become empty
}

void BindSoundTouch(const std::string& LibName, void* Handle) {
    Bind_libSoundTouch(LibName, Handle);
    lib::SoundTouchVersionId = lib::soundtouch_getVersionId();
}

void UnbindSoundTouch() {
    Clear_libSoundTouch();
    lib::SoundTouchVersionId = 0;
}

// Linux sonames: BaseName + ".so" + "." + MajorVersion. libc is found by the
// system's search only.
const TLibraryInfo LibraryTable[LibraryCount] = {
    {avUtil, "libavutil", false, 57, Bind_avUtil, Clear_avUtil},
    {swScale, "libswscale", false, 6, Bind_swScale, Clear_swScale},
    {swResample, "libswresample", false, 4, Bind_swResample, Clear_swResample},
    {avCodec, "libavcodec", false, 59, Bind_avCodec, Clear_avCodec},
    {avFormat, "libavformat", false, 59, BindAVFormat, UnbindAVFormat},
    {avFilter, "libavfilter", false, 8, Bind_avFilter, Clear_avFilter},
    {avDevice, "libavdevice", false, 59, BindAVDevice, Clear_avDevice},
    {myUtil, "libc", true, 6, Bind_myUtil, Clear_myUtil},
    // One SDL per process: the window layer links the system's, so the
    // engine binds that one too, never a copy from the Libs folder.
    {SDL2, "libSDL2-2.0", true, 0, BindSDL2, UnbindSDL2},
    {libSoundTouch, "libSoundTouchDll", false, 1, BindSoundTouch, UnbindSoundTouch},
    {libMFX, "libmfx", false, 1, Bind_libMFX, Clear_libMFX},
};

} // namespace

// Rows are picked by enum value, so the table must keep the order of TLibrary.
const TLibraryInfo& LibraryInfo(TLibrary Lib) {
    return LibraryTable[Lib];
}

std::atomic<bool> OpeningInput{false};

TFFLoader& FFLoader() {
    static TFFLoader loader;
    return loader;
}

std::string TFFLoader::LastErrMsg() {
    return State().LastErrMsg;
}
std::string TFFLoader::LibraryPath() {
    return State().LibraryPath;
}
void TFFLoader::SetLibraryPath(const std::string& Value) {
    State().LibraryPath = Value;
}

// Either hook may be empty. Setting them does not call them, so an SDL2 that is already bound
// triggers nothing until its next load or unload.
void TFFLoader::SetSDLBindHooks(std::function<void()> AfterBind, std::function<void()> BeforeUnbind) {
    State().SDLAfterBind = std::move(AfterBind);
    State().SDLBeforeUnbind = std::move(BeforeUnbind);
}

std::string TFFLoader::GetLibraryName(TLibrary Lib) const {
    const std::string& name = State().Status[Lib].Name;
    if (!name.empty()) return name;
    const TLibraryInfo& info = LibraryTable[Lib];
    std::string result = std::string(info.BaseName) + ".so";
    // Zero counts as a version: SDL2 becomes libSDL2-2.0.so.0 and avCodec libavcodec.so.59. A
    // negative number would leave the suffix out.
    if (info.MajorVersion >= 0) result += "." + std::to_string(info.MajorVersion);
    return result;
}

// Unloads first, so a library opened under the old name never appears under the new one. An empty
// Value brings back the default name.
void TFFLoader::SetLibraryName(TLibrary Lib, const std::string& Value) {
    Unload(Lib);
    State().Status[Lib].Name = Value;
}

// Tries the given folder first, and if the file exists there, that attempt is final. Otherwise the
// system's search gets the bare name, then the remembered folders. On failure ErrorCode is ENOEXEC
// when a file was found but would not open, and ENOENT when none was found.
void* TFFLoader::LoadLibraryFrom(const std::string& Folder, const std::string& FileName, int& ErrorCode,
                                 std::string& ErrorText) {
    ErrorCode = 0;
    ErrorText.clear();
    auto& folders = State().SearchFolders;
    void* handle = nullptr;
    if (!Folder.empty() && FileExists(WithDelimiter(Folder) + FileName)) {
        // Remember the folder so later bare-name loads find their companions
        // there. Dependencies of this file resolve against the libraries
        // already loaded, which the loading order guarantees.
        if (std::find(folders.begin(), folders.end(), Folder) == folders.end()) folders.insert(folders.begin(), Folder);
        std::string full = WithDelimiter(Folder) + FileName;
        handle = ::dlopen(full.c_str(), OpenFlags);
        if (!handle) {
            const char* text = ::dlerror();
            ErrorText = text ? text : "unknown error";
            ErrorCode = ENOEXEC;
        }
        return handle;
    }
    handle = ::dlopen(FileName.c_str(), OpenFlags);
    if (handle) return handle;
    const char* text = ::dlerror();
    ErrorText = text ? text : "unknown error";
    ErrorCode = ENOENT;
    // Reached only after the system's search has failed. A file that will not open does not end
    // the loop; its error replaces the previous one and the next folder is tried.
    for (const auto& folder : folders) {
        std::string full = WithDelimiter(folder) + FileName;
        if (!FileExists(full)) continue;
        handle = ::dlopen(full.c_str(), OpenFlags);
        if (handle) {
            ErrorCode = 0;
            ErrorText.clear();
            return handle;
        }
        text = ::dlerror();
        ErrorText = text ? text : "unknown error";
        ErrorCode = ENOEXEC;
    }
    return nullptr;
}

void TFFLoader::BindFunction(const std::string& LibName, void* Handle, const char* FuncName, void** Cell,
                             bool Optional) {
    ::dlerror();
    *Cell = ::dlsym(Handle, FuncName);
    // dlerror was emptied before the lookup, so the text read here belongs to this symbol and not
    // to an earlier failure.
    if (!*Cell && !Optional) {
        const char* text = ::dlerror();
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "Load function %s@%s error: %s", FuncName, LibName.c_str(),
                      text ? text : "symbol not found");
        throw plat::Exception(buffer);
    }
}

// Each stage is skipped if already done, so loading a loaded library just returns true.
bool TFFLoader::Load(TLibrary Lib) {
    TLibraryStatus& status = State().Status[Lib];
    const TLibraryInfo& info = LibraryTable[Lib];
    if (!status.Handle) {
        std::string name = GetLibraryName(Lib);
        std::string folder, file = name;
        // A name with a slash overrides LibraryPath, for system libraries too:
        // /opt/x/libavutil.so.57 splits into /opt/x/ and libavutil.so.57.
        if (auto slash = name.rfind('/'); slash != std::string::npos) {
            folder = name.substr(0, slash + 1);
            file = name.substr(slash + 1);
        } else if (!State().LibraryPath.empty() && !info.SystemLib) {
            folder = WithDelimiter(State().LibraryPath);
        }
        int code = 0;
        std::string text;
        void* handle = LoadLibraryFrom(folder, file, code, text);
        if (!handle) {
            std::string shown = folder + file;
            // If the file is not in the folder, the error came from the search by bare name, so
            // that name is shown.
            if (!folder.empty() && !FileExists(folder + file)) shown = file;
            char buffer[2048];
            std::snprintf(buffer, sizeof buffer, "Load library %s error(#%d): %s", shown.c_str(), code, text.c_str());
            State().LastErrMsg = buffer;
            return false;
        }
        status.Handle = handle;
    }
    if (!status.Fixuped) {
        assert(info.BindProc);
        try {
            info.BindProc(GetLibraryName(Lib), status.Handle);
            status.Fixuped = true;
        } catch (const plat::Exception& e) {
            // Clears the cells filled before the throw; the library is closed just below and they
            // would point into unmapped code.
            if (info.UnbindProc) info.UnbindProc();
            State().LastErrMsg = e.what();
        }
    }
    if (!status.Fixuped) {
        ::dlclose(status.Handle);
        status.Handle = nullptr;
    }
    // Runs on every successful call for avUtil, even when it was loaded before.
    if (Lib == avUtil && status.Fixuped && FInstallLogger) InstallLoggerAVLogCallback();
    return status.Fixuped;
}

// All or nothing: when one library fails, the whole set is unloaded, including members that were
// loaded before this call.
bool TFFLoader::Load(TLibraries Libs) {
    assert(Libs != 0);
    // Rising order opens avUtil before the libraries that depend on it.
    for (int id = 0; id < LibraryCount; ++id) {
        if (!(Libs & LibrarySet(static_cast<TLibrary>(id)))) continue;
        if (!Load(static_cast<TLibrary>(id))) {
            Unload(Libs);
            return false;
        }
    }
    return true;
}

bool TFFLoader::Loaded(TLibrary Lib) const {
    const TLibraryStatus& status = State().Status[Lib];
    return status.Handle && status.Fixuped;
}

bool TFFLoader::Loaded(TLibraries Libs) const {
    assert(Libs != 0);
    for (int id = 0; id < LibraryCount; ++id)
        if ((Libs & LibrarySet(static_cast<TLibrary>(id))) && !Loaded(static_cast<TLibrary>(id))) return false;
    return true;
}

// Throws for the first library of the set that is not loaded. An empty set passes.
void TFFLoader::CheckLibAV(TLibraries Libs) const {
    for (int id = 0; id < LibraryCount; ++id) {
        if ((Libs & LibrarySet(static_cast<TLibrary>(id))) && !Loaded(static_cast<TLibrary>(id)))
            throw plat::Exception(std::string("Library ") + LibraryTable[id].BaseName + " not loaded.");
    }
}

void TFFLoader::Unload(TLibrary Lib) {
    TLibraryStatus& status = State().Status[Lib];
    if (status.Fixuped) {
        // Must come before the handle is closed, since some of these routines still call into the
        // library.
        if (LibraryTable[Lib].UnbindProc) LibraryTable[Lib].UnbindProc();
        status.Fixuped = false;
    }
    if (status.Handle) {
        ::dlclose(status.Handle);
        status.Handle = nullptr;
    }
}

void TFFLoader::Unload(TLibraries Libs) {
    assert(Libs != 0);
    // Goes in rising order as well. The system keeps a library mapped while another open one
    // depends on it, so closing avUtil first does not unmap it under libavformat.
    for (int id = 0; id < LibraryCount; ++id)
        if (Libs & LibrarySet(static_cast<TLibrary>(id))) Unload(static_cast<TLibrary>(id));
}

void RequireLibraries(TLibraries Libs) {
    if (!FFLoader().Loaded(Libs)) throw plat::Exception("FFmpeg libraries not loaded.");
}

void ShutdownLoader() {
    // While OpeningInput is set, the libraries stay open and bound; the texts below are cleared in
    // both cases.
    if (!OpeningInput) FFLoader().Unload(AllLibraries);
    State().LastErrMsg.clear();
    State().LibraryPath.clear();
    // Cleared directly, because SetLibraryName would unload each library.
    for (auto& status : State().Status)
        status.Name.clear();
}

} // namespace engine
