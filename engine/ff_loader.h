// Run-time loading of the media libraries. Nothing in the program links them:
// every call goes through a cell of engine::lib that the loader fills when
// the library is loaded and clears when it is unloaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "engine/ff_lib_list.h"
#include "platform/rtl/classes.h"

namespace engine {

namespace lib {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define FF_DECLARE_CELL(name) extern decltype(&::name) name;
#define FF_DECLARE_TYPED_CELL(name, type) extern std::type_identity_t<type> name;
#define FF_DECLARE_LIBRARY(id, list) list(FF_DECLARE_CELL, FF_DECLARE_CELL, FF_DECLARE_TYPED_CELL)
FF_LIBRARY_LISTS(FF_DECLARE_LIBRARY)
#undef FF_DECLARE_LIBRARY
#undef FF_DECLARE_TYPED_CELL
#undef FF_DECLARE_CELL
#pragma GCC diagnostic pop

// The SoundTouch library's version id, read when it is bound; 0 otherwise.
extern uint32_t SoundTouchVersionId;
} // namespace lib

enum TLibrary {
    avUtil,
    swScale,
    swResample,
    avCodec,
    avFormat,
    avFilter,
    avDevice,
    myUtil,
    SDL2,
    libSoundTouch,
    libMFX
};
constexpr int LibraryCount = 11;

// A set of libraries: bit n stands for the library with id n.
using TLibraries = uint16_t;
constexpr TLibraries LibrarySet(TLibrary Lib) {
    return static_cast<TLibraries>(1u << Lib);
}

constexpr TLibraries AllLibraries = 0x07FF;
constexpr TLibraries ReaderLibraries = 0x00BF;
constexpr TLibraries EngineLibraries = 0x00FF;
constexpr TLibraries PlayerLibraries = 0x01FF;

struct TLibraryInfo {
    TLibrary Lib;
    const char* BaseName;
    bool SystemLib;   // looked for by the system's search only
    int MajorVersion; // -1: the file name carries no version
    void (*BindProc)(const std::string& LibName, void* Handle);
    void (*UnbindProc)();
};

const TLibraryInfo& LibraryInfo(TLibrary Lib);

class TFFLoader {
public:
    TFFLoader() = default;

    bool InstallLogger() const { return FInstallLogger; }
    void SetInstallLogger(bool Value) { FInstallLogger = Value; }

    std::string GetLibraryName(TLibrary Lib) const;
    // Unloads the library first; a name with a folder overrides LibraryPath.
    void SetLibraryName(TLibrary Lib, const std::string& Value);

    bool Load(TLibrary Lib);
    bool Load(TLibraries Libs);
    bool Loaded(TLibrary Lib) const;
    bool Loaded(TLibraries Libs) const;
    // Throws "Library %s not loaded." naming the first member that is not.
    void CheckLibAV(TLibraries Libs) const;
    void Unload(TLibrary Lib);
    void Unload(TLibraries Libs);

    // The module handle, or null with an errno-style code in ErrorCode and
    // the loader's text in ErrorText.
    static void* LoadLibraryFrom(const std::string& Folder, const std::string& FileName, int& ErrorCode,
                                 std::string& ErrorText);
    static void BindFunction(const std::string& LibName, void* Handle, const char* FuncName, void** Cell,
                             bool Optional);

    static std::string LastErrMsg();
    static std::string LibraryPath();
    static void SetLibraryPath(const std::string& Value);

    // Seams for the SDL initialisation manager: called after SDL2 is bound,
    // and before its cells are cleared (then again after).
    static void SetSDLBindHooks(std::function<void()> AfterBind, std::function<void()> BeforeUnbind);

private:
    bool FInstallLogger = true;
};

// The process-wide loader.
TFFLoader& FFLoader();

// What a component calls before any work: throws "FFmpeg libraries not
// loaded." when a library of Libs is not loaded.
void RequireLibraries(TLibraries Libs);

// Raised by the player while the libraries open an input; shutdown then
// leaves the libraries loaded.
extern std::atomic<bool> OpeningInput;

// Program end: unloads every library (unless an input is still opening) and
// forgets the loader's texts.
void ShutdownLoader();

} // namespace engine
