// The process-wide logger of the media components and the libraries.
// (Interface fixed here; the implementation follows in ff_logger.cpp.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/ff_base.h"

namespace engine {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace };

// (Sender, AThreadID, ALogLevel, ALogMsg)
using TLogEvent = std::function<void(plat::TObject* Sender, uint32_t AThreadID, TLogLevel ALogLevel,
                                     const std::string& ALogMsg)>;

class TFFLogger : public TFFBaseComponent {
public:
    explicit TFFLogger(plat::TComponent* AOwner = nullptr);
    ~TFFLogger() override;

    void Log(const plat::TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    void Log(const plat::TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));

    // ... settings, OnLog, ApplyLogLevelOption etc.: see the implementation.
};

// The current logger, created on first use.
TFFLogger* FFLogger();

} // namespace engine
