// What the fuzz targets that open media share: the libraries loaded once,
// quiet, and each input written to one file per process, which is opened as
// a user's file would be.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"

namespace fuzz {

// Loads ALibraries once; aborts where they cannot be loaded.
inline void LoadMediaLibraries(engine::TLibraries ALibraries) {
    static const bool ready = [ALibraries] {
        if (!engine::FFLoader().Load(ALibraries)) return false;
        // The libraries' complaints about broken input are the expected case.
        engine::FFLogger()->SetLogLevel(engine::llQuiet);
        return true;
    }();
    if (!ready) std::abort();
}

// The input's bytes, written to the process's file (named after APrefix);
// its name.
inline const std::string& WriteMediaInput(const char* APrefix, const uint8_t* AData, size_t ASize) {
    static const std::string name = [APrefix] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + APrefix + "_XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        return pattern;
    }();
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) std::abort();
    if (ASize > 0 && std::fwrite(AData, 1, ASize, file) != ASize) std::abort();
    std::fclose(file);
    return name;
}

} // namespace fuzz
