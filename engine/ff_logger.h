// The process-wide logger of the media components and the libraries.
//
// Library messages (through the libraries' log callback) and our own lines
// (Log) become timestamped lines that a writer thread appends to an optional
// log file and hands to OnLog. Active, LogLevel, LogFile, LogToFile, LogFlags
// and Synchronous are process-wide: the same through any instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/ff_base.h"

namespace engine {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace };

// (Sender, AThreadID, ALogLevel, ALogMsg)
using TLogEvent =
    std::function<void(plat::TObject* Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

// LogFlags bits; the libraries' own values.
constexpr int LogFlagSkipRepeated = 1;
constexpr int LogFlagPrintLevel = 2;

// An object that is not a component but logs on behalf of one (the encoder's
// task objects): its lines carry the component's class name and Name.
class ILogParentComponent {
public:
    virtual ~ILogParentComponent() = default;
    virtual const plat::TComponent* LogParentComponent() const = 0;
};

namespace detail {
struct LoggerAccess;
}

class TFFLogger : public TFFBaseComponent {
public:
    // Throws "Allow creating only one instance of TFFLogger." while another
    // logger exists (an auto-created one is freed instead).
    explicit TFFLogger(plat::TComponent* AOwner = nullptr);
    // Returns once no OnLog call of any thread but this one is still running.
    ~TFFLogger() override;

    void Log(const plat::TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
    void Log(const plat::TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...)
        __attribute__((format(printf, 4, 5)));
    // Whether a line of ALogLevel would be kept: callers skip building texts
    // nobody takes.
    bool Wants(TLogLevel ALogLevel) const;

    bool Active() const;
    void SetActive(bool Value);
    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel Value);
    std::string LogFile() const;
    void SetLogFile(const std::string& Value);
    bool LogToFile() const;
    void SetLogToFile(bool Value);
    int LogFlags() const;
    void SetLogFlags(int Value);
    // Every finished line is written out at once in the logging thread.
    bool Synchronous() const;
    void SetSynchronous(bool Value);

    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent Value);

    // A level name ("debug", any case) or a decimal library level; throws
    // plat::Exception on anything else.
    void OptLogLevel(const std::string& Value);
    // Empties the open log file, or deletes the file when it is not open.
    void ClearLogFile();

    // Installs the libraries' log callback and hands them flags and level.
    static void InstallAVLogCallback();

private:
    friend struct detail::LoggerAccess;

    void UpdateSkip();

    bool FAutoCreated = false;
    std::atomic<bool> FSkip{true};
    std::atomic<bool> FTriggerEventInMainThread{true};
    TLogEvent FOnLog;
};

// The current logger, created on first use.
TFFLogger* FFLogger();

// Library level (-8 .. 56) to TLogLevel: level / 8 + 1, clamped.
TLogLevel AVLogLevelToLogLevel(int AVLevel);

// The "loglevel" / "v" option text ("repeat+level+debug", "-repeat", "info",
// "24"): sets LogFlags and LogLevel; 0, or -22 with OptionErrorText set.
int ApplyLogLevelOption(const std::string& Value);

// Stops the writer thread, frees an auto-created logger and the queues.
// Called at program end (and at process exit when a writer still runs);
// logging afterwards starts afresh.
void ShutdownLogger();

// Called by the loader once avutil is bound.
void InstallLoggerAVLogCallback();

// The last error line the libraries logged on the calling thread, whatever
// the log level (their own messages name the cause that a bare error code
// hides); cleared before a step whose cause is wanted.
std::string LastLibraryError();
void ClearLastLibraryError();

} // namespace engine
