/*
 * Collects log lines from the media libraries and from the program's own objects and passes them
 * to a log file, to the logger's OnLog handler, or to both. Library output enters through
 * AVLogCallback, which joins fragments per thread until a line feed arrives and folds repeats;
 * program messages enter through TFFLogger::Log as finished texts. Both hand a TLogItem to
 * PushOutput, which queues it for the writer thread or, in synchronous mode, leaves it in an
 * outbox that the caller writes after releasing its locks. The shared state sits in one
 * LoggerState, whose locks nest in the order CallbackLock, SettingsLock, then QueuesLock or
 * DeliveryLock.
 */
#include "engine/ff_logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <strings.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"
#include "platform/rtl/main_thread.h"
#include "platform/rtl/threads.h"

namespace engine {

namespace {

// Texts of up to 2047 bytes stay inline, because the terminator needs the last of the 2048.
constexpr int kLogMsgSize = 2048;
constexpr int kReporterInfoSize = 256;
constexpr int kQueueSize = 128;

// Indexed by TLogLevel, so the order has to follow that enum. kOptionLevelNames keeps the same
// order, because the option parsers turn position i into the library level i * 8 - 8.
const char* const kLevelNames[] = {"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug", "Trace"};
const char* const kOptionLevelNames[] = {"quiet", "panic",   "fatal", "error", "warning",
                                         "info",  "verbose", "debug", "trace"};

// The library's levels lie 8 apart and start at -8 for quiet: position 0 gives -8, position 3
// (error) gives 16 and position 5 (info) gives 32. AVLogLevelToLogLevel is the way back.
int ToAVLevel(TLogLevel Level) {
    return static_cast<int>(Level) * 8 - 8;
}

// Decides whom DeliverLine names as sender: the logger itself for a library line, the object in
// Reporter for a line that came through TFFLogger::Log.
enum TLogType { ltAVLog, ltLogger };

// One message on its way. Short texts live inline so that logging a line
// needs no allocation; longer ones move into ExtraMsg.
struct TLogItem {
    std::chrono::system_clock::time_point LogTime{};
    TLogType LogType = ltAVLog;
    // Kept for comparing repeats and as the handler's sender. The printed prefix is rendered into
    // ReporterInfo when the line is logged, so formatting it later does not read through this
    // pointer.
    const void* Reporter = nullptr;
    uint32_t ThreadID = 0;
    bool MainThread = false;
    TLogLevel LogLevel = llQuiet;
    // How often the line came again after it was first written; only the copy in LastItem counts
    // up.
    int32_t Repeats = 0;
    std::unique_ptr<char[]> ExtraMsg;
    // The allocated size of ExtraMsg, not the length of its text; 0 while the text is inline.
    int32_t ExtraSize = 0;
    char LogMsg[kLogMsgSize] = {};
    char ReporterInfo[kReporterInfoSize] = {};

    // ExtraMsg, once set, holds the whole text and not a continuation of LogMsg, so readers must
    // go through Text() and not through LogMsg.
    char* Text() { return ExtraMsg ? ExtraMsg.get() : LogMsg; }
    const char* Text() const { return ExtraMsg ? ExtraMsg.get() : LogMsg; }
};

// A copy with a buffer of its own for a long text.
void CopyItem(const TLogItem& From, TLogItem& To) {
    To.LogTime = From.LogTime;
    To.LogType = From.LogType;
    To.Reporter = From.Reporter;
    To.ThreadID = From.ThreadID;
    To.MainThread = From.MainThread;
    To.LogLevel = From.LogLevel;
    To.Repeats = From.Repeats;
    To.ExtraSize = From.ExtraSize;
    std::memcpy(To.LogMsg, From.LogMsg, sizeof To.LogMsg);
    std::memcpy(To.ReporterInfo, From.ReporterInfo, sizeof To.ReporterInfo);
    To.ExtraMsg.reset();
    if (From.ExtraMsg) {
        // The whole buffer is copied, not just the text, so ExtraSize stays true for the copy and
        // the terminator comes along.
        To.ExtraMsg = std::make_unique<char[]>(static_cast<size_t>(From.ExtraSize));
        std::memcpy(To.ExtraMsg.get(), From.ExtraMsg.get(), static_cast<size_t>(From.ExtraSize));
    }
}

// Puts Text into the item: inline when it fits, else in a zeroed buffer of
// BufferSize(length) bytes.
template <typename SizeFn> void SetItemText(TLogItem& Item, const char* Text, size_t Length, SizeFn BufferSize) {
    Item.ExtraMsg.reset();
    Item.ExtraSize = 0;
    if (Length < static_cast<size_t>(kLogMsgSize)) {
        std::memcpy(Item.LogMsg, Text, Length);
        Item.LogMsg[Length] = 0;
        return;
    }
    // BufferSize must return more than Length: make_unique zeroes the buffer, and the byte after
    // the copied text is what terminates it.
    size_t size = BufferSize(Length);
    Item.ExtraMsg = std::make_unique<char[]>(size);
    std::memcpy(Item.ExtraMsg.get(), Text, Length);
    Item.ExtraSize = static_cast<int32_t>(size);
    Item.LogMsg[0] = 0;
}

// A truncated prefix must not end inside a UTF-8 sequence.
void TrimPartialUtf8(char* Text) {
    size_t length = std::strlen(Text);
    size_t lead = length;
    int continuation = 0;
    // Steps back over the continuation bytes (10xxxxxx) at the end to find the byte that leads
    // them. For a text ending in E2 82, one step back reaches E2, which announces 3 bytes while
    // only 2 are there, so the text is cut at E2.
    while (lead > 0 && continuation < 4 && (static_cast<unsigned char>(Text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead == 0) return;
    unsigned char c = static_cast<unsigned char>(Text[lead - 1]);
    size_t expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (expected > 1 && length - (lead - 1) < expected) Text[lead - 1] = 0;
}

// The ring of 128 slots that both queues use; it holds at most 127 items and
// drops its oldest when full.
class TLogQueue {
public:
    void Push(TLogItem&& Item) {
        std::lock_guard lock(FLock);
        int next = Next(FTailer);
        // One slot always stays free, since equal indexes mean an empty ring. If the tail would
        // run into the head, the oldest item is given up and its long text freed before the new
        // one is stored.
        if (next == FHeader) {
            FList[FHeader].ExtraMsg.reset();
            FHeader = Next(FHeader);
        }
        FList[FTailer] = std::move(Item);
        FTailer = next;
        FEvent.SetEvent();
    }

    // The oldest item; the event is reset once the ring is empty, unless
    // the writer has been told to stop.
    bool Take(TLogItem& Item) {
        std::lock_guard lock(FLock);
        if (FHeader == FTailer) {
            // Resetting under the lock that Push holds while it sets the event means no wake-up is
            // lost: an item pushed after this check sets the event again.
            if (!FStopping) FEvent.ResetEvent();
            return false;
        }
        Item = std::move(FList[FHeader]);
        FHeader = Next(FHeader);
        if (FHeader == FTailer && !FStopping) FEvent.ResetEvent();
        return true;
    }

    // The writer is to stop: its wait ends now and no later one starts.
    void WakeForStop() {
        std::lock_guard lock(FLock);
        FStopping = true;
        FEvent.SetEvent();
    }

    // The first item of the thread, taken out of the middle of the ring.
    bool TakeThreadItem(uint32_t ThreadID, TLogItem& Item) {
        std::lock_guard lock(FLock);
        for (int i = FHeader; i != FTailer; i = Next(i)) {
            if (FList[i].ThreadID != ThreadID) continue;
            // The order of a thread's items is kept because the search runs from the oldest slot
            // towards the newest.
            Item = std::move(FList[i]);
            if (i == FHeader) {
                FHeader = Next(FHeader);
                return true;
            }
            // Closes the hole by moving each later item one slot towards the head, so the other
            // threads' items keep their order. FTailer then steps back to the slot that became
            // free.
            int gap = i;
            for (int k = Next(i); k != FTailer; k = Next(k)) {
                FList[gap] = std::move(FList[k]);
                gap = k;
            }
            FList[gap].ExtraMsg.reset();
            FTailer = gap;
            return true;
        }
        return false;
    }

    plat::TEvent& Event() { return FEvent; }

private:
    static int Next(int Index) { return (Index + 1) % kQueueSize; }

    std::array<TLogItem, kQueueSize> FList;
    std::mutex FLock;
    plat::TEvent FEvent{true, false};
    int FHeader = 0;
    int FTailer = 0;
    // Once set, the event is never reset again, so a writer that is just about to wait still
    // returns at once and can see that it was terminated.
    bool FStopping = false;
};

// The writer: empties the output queue until it is told to stop.
class TLogThread : public plat::TThread {
public:
    // The queue is borrowed, so it has to outlive the thread; ShutdownLogger ends the writer
    // before it lets the output queue go.
    explicit TLogThread(TLogQueue* Queue) : FQueue(Queue) {}

protected:
    void Execute() override;

private:
    TLogQueue* FQueue;
};

// All that the logger shares between threads. Settings live here and not in TFFLogger, so they
// survive when an automatically created logger is replaced by an explicit one.
struct LoggerState {
    plat::TCriticalSection CallbackLock;
    // Must be re-entrant: CurrentOrNew holds it while the TFFLogger constructor takes it again,
    // and WriteToFile holds it while calling UpdateCurrentSkip.
    plat::TCriticalSection SettingsLock;

    // Under SettingsLock.
    TFFLogger* Current = nullptr;
    std::string LogFile;
    // -1 while closed. WriteToFile opens the file for the first line it has to write, and a change
    // of LogFile or LogToFile closes it again.
    int FileHandle = -1;

    // Read without a lock on the logging paths; written under SettingsLock.
    std::atomic<bool> Active{true};
    // On the library's scale, where a larger number means more detail; a message passes when its
    // level is not above this one.
    std::atomic<int> AVLevel{AV_LOG_INFO};
    std::atomic<bool> LogToFile{false};
    std::atomic<int> LogFlags{LogFlagSkipRepeated | LogFlagPrintLevel};
    std::atomic<bool> Synchronous{false};

    // Under CallbackLock: the last library line, for collapsing repeats.
    TLogItem LastItem;
    bool LastValid = false;

    // The queues and the writer are made on first use; this lock only guards
    // the pointers. Shutdown takes them out under CallbackLock and
    // SettingsLock too, which every pusher holds.
    std::mutex QueuesLock;
    std::unique_ptr<TLogQueue> Pending;
    std::unique_ptr<TLogQueue> Output;
    std::unique_ptr<TLogThread> Writer;

    // OnLog calls in progress, so a logger can outwait them when it goes.
    std::mutex DeliveryLock;
    std::condition_variable DeliveryDone;
    // Counts the calls of all threads together; DeliveryDepth holds the current thread's share of
    // them.
    int Delivering = 0;
};

// Never destroyed: the libraries may log while other objects are torn down
// at process exit.
LoggerState& S() {
    static LoggerState* state = new LoggerState;
    return *state;
}

// OnLog calls in progress on this thread. WaitForDeliveries leaves them out, because a handler
// that deletes the logger would otherwise wait for itself to return.
thread_local int DeliveryDepth = 0;

void ShowNotice(const std::string& Text) {
    std::fprintf(stderr, "Information: %s\n", Text.c_str());
}

void CloseLogStream() {
    if (S().FileHandle >= 0) {
        ::close(S().FileHandle);
        S().FileHandle = -1;
    }
}

// Formats twice: the first pass only measures, the second fills a string of that size. Each pass
// gets its own va_copy because vsnprintf uses the list up. A failed or empty result gives an empty
// string.
std::string FormatV(const char* Format, va_list Args) {
    va_list sizing;
    va_copy(sizing, Args);
    int length = std::vsnprintf(nullptr, 0, Format, sizing);
    va_end(sizing);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    va_list output;
    va_copy(output, Args);
    // The size includes one byte for the terminator, which lands on the null that std::string
    // already keeps after its last character.
    std::vsnprintf(text.data(), text.size() + 1, Format, output);
    va_end(output);
    return text;
}

// Turns a lone CR, a lone LF and a CR LF pair each into one CR LF, so "a\rb\n" becomes
// "a\r\nb\r\n" and an existing pair is not doubled.
std::string AdjustLineBreaks(const char* Text) {
    std::string result;
    result.reserve(std::strlen(Text) + 16);
    for (const char* p = Text; *p; ++p) {
        if (*p == '\r') {
            result += "\r\n";
            if (p[1] == '\n') ++p;
        } else if (*p == '\n') {
            result += "\r\n";
        } else {
            result += *p;
        }
    }
    return result;
}

// Builds for example "14:03:07.045 [0000001a]* [Info] text" for a line without a reporter: local
// time, thread number in hex with a star for the main thread, the reporter's prefix, the level if
// LogFlagPrintLevel is set, then the text.
std::string FormatLine(const TLogItem& Item) {
    using namespace std::chrono;
    std::time_t seconds = system_clock::to_time_t(Item.LogTime);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    auto ms = duration_cast<milliseconds>(Item.LogTime.time_since_epoch()).count() % 1000;
    char head[64];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    std::string line = head;
    std::snprintf(head, sizeof head, Item.MainThread ? "[%.8x]* " : "[%.8x] ", Item.ThreadID);
    line += head;
    line += Item.ReporterInfo;
    if (S().LogFlags & LogFlagPrintLevel) {
        line += '[';
        line += kLevelNames[Item.LogLevel];
        line += "] ";
    }
    line += AdjustLineBreaks(Item.Text());
    // A line that came back once is printed a second time without a count; from two repeats on the
    // count is added.
    if (Item.Repeats > 1) {
        std::snprintf(head, sizeof head, " (repeated %d times)", Item.Repeats);
        line += head;
    }
    return line;
}

// Keeps writing after a short write and retries when a signal interrupts. On false, errno still
// tells the caller the reason, unless write returned 0.
bool WriteAll(int Handle, const std::string& Data) {
    size_t done = 0;
    while (done < Data.size()) {
        ssize_t n = ::write(Handle, Data.data() + done, Data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// The parts of the logger that run outside its methods: the library
// callback, the queues and the writing out of a line.
struct detail::LoggerAccess {
    static void AVLogCallback(void* Ctx, int Level, const char* Format, va_list Args);
    static void PushOutput(TLogItem&& Item, std::vector<TLogItem>& Outbox);
    static void WriteOutAll(std::vector<TLogItem>& Outbox);
    static void WriteOut(TLogItem& Item);
    static void WriteToFile(const std::string& Line);
    static void DeliverLine(const TLogItem& Item, const std::string& Line);
    static void LibraryPrefix(void* Ctx, char* Out);
    static void ObjectPrefix(const plat::TObject* Sender, char* Out);
    static void AppendFormatted(TLogItem& Item, const char* Format, va_list Args);
    static void UpdateCurrentSkip();
    static void WaitForDeliveries();
    // Hands over ownership: the caller deletes the returned logger, or gets null if the current
    // one was made explicitly or there is none.
    static TFFLogger* TakeAutoCreated();
    static TFFLogger* CurrentOrNew();
};

namespace {
using Access = detail::LoggerAccess;
}

void TLogThread::Execute() {
    TLogItem item;
    while (!Terminated()) {
        if (!FQueue->Take(item)) {
            // Set by the next line and by the stop: an idle program's writer
            // sleeps until either comes.
            FQueue->Event().WaitFor();
            continue;
        }
        try {
            Access::WriteOut(item);
        } catch (const std::exception& e) {
            ShowNotice(e.what());
        } catch (...) {
        }
    }
}

void detail::LoggerAccess::PushOutput(TLogItem&& Item, std::vector<TLogItem>& Outbox) {
    // Synchronous lines are written once the caller has let go of its locks:
    // OnLog may wait for the UI thread, which may be logging itself.
    if (S().Synchronous) {
        Outbox.push_back(std::move(Item));
        return;
    }
    TLogQueue* queue;
    {
        std::lock_guard lock(S().QueuesLock);
        if (!S().Output) S().Output = std::make_unique<TLogQueue>();
        // The pointer stays valid after QueuesLock is released, because the caller still holds
        // CallbackLock or SettingsLock and ShutdownLogger needs both to take the queue away.
        queue = S().Output.get();
        if (!S().Writer) {
            S().Writer = std::make_unique<TLogThread>(queue);
            S().Writer->Start();
        }
    }
    // Push wakes the writer, which may have been started just now for this very item.
    queue->Push(std::move(Item));
}

void detail::LoggerAccess::WriteOutAll(std::vector<TLogItem>& Outbox) {
    for (auto& item : Outbox) {
        // Each line has its own try block, so a handler that throws on one line does not keep the
        // following ones from being written.
        try {
            WriteOut(item);
        } catch (const std::exception& e) {
            ShowNotice(e.what());
        } catch (...) {
        }
    }
}

void detail::LoggerAccess::WriteOut(TLogItem& Item) {
    std::string line = FormatLine(Item);
    // The formatted line now holds the text, so a long buffer is freed before the file and the
    // handler are served. DeliverLine needs only the item's other fields.
    Item.ExtraMsg.reset();
    Item.ExtraSize = 0;
    WriteToFile(line);
    DeliverLine(Item, line);
}

void detail::LoggerAccess::WriteToFile(const std::string& Line) {
    std::string error;
    {
        std::lock_guard lock(S().SettingsLock);
        if (!S().LogToFile || S().LogFile.empty()) return;
        if (S().FileHandle < 0) {
            int handle = ::open(S().LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            // Takes the file for this process alone. LOCK_NB makes a file locked elsewhere fail at
            // once instead of blocking the writer while it holds SettingsLock.
            if (handle >= 0 && ::flock(handle, LOCK_EX | LOCK_NB) != 0) {
                // close may overwrite errno, and the message below has to report why the lock
                // failed.
                int code = errno;
                ::close(handle);
                handle = -1;
                errno = code;
            }
            if (handle < 0)
                error = "Cannot open file \"" + S().LogFile + "\". " + std::strerror(errno);
            else
                S().FileHandle = handle;
        }
        if (error.empty() && !WriteAll(S().FileHandle, Line + "\r\n"))
            error = std::string("Stream write error: ") + std::strerror(errno);
        // A failure switches file logging off, so the user gets one notice and not one for each
        // line. FSkip depends on LogToFile and has to be worked out again.
        if (!error.empty()) {
            S().LogToFile = false;
            CloseLogStream();
            UpdateCurrentSkip();
        }
    }
    // Shown only after SettingsLock is released, so other threads can log while the notice is
    // printed.
    if (!error.empty()) ShowNotice(error);
}

void detail::LoggerAccess::DeliverLine(const TLogItem& Item, const std::string& Line) {
    bool inMainThread;
    {
        std::lock_guard lock(S().SettingsLock);
        TFFLogger* logger = S().Current;
        if (!logger || !logger->FOnLog) return;
        inMainThread = logger->FTriggerEventInMainThread;
    }
    // The logger is looked up again where the handler runs: it may have gone
    // while the call waited for the UI thread.
    auto call = [&Item, &Line] {
        TLogEvent handler;
        plat::TObject* sender;
        {
            std::lock_guard lock(S().SettingsLock);
            TFFLogger* logger = S().Current;
            if (!logger || !logger->FOnLog) return;
            // Works on a copy of the handler, so SetOnLog may replace it while the call runs
            // without SettingsLock.
            handler = logger->FOnLog;
            sender = Item.LogType == ltLogger
                         ? const_cast<plat::TObject*>(static_cast<const plat::TObject*>(Item.Reporter))
                         : logger;
            // The call is counted before SettingsLock is released. The destructor clears FOnLog
            // under that lock and then waits, so a delivery has either been counted by then or
            // finds no handler.
            std::lock_guard delivery(S().DeliveryLock);
            ++S().Delivering;
        }
        ++DeliveryDepth;
        // Takes the counts back in a destructor, so a handler that throws does not leave
        // WaitForDeliveries waiting for ever.
        struct Done {
            ~Done() {
                --DeliveryDepth;
                {
                    std::lock_guard delivery(S().DeliveryLock);
                    --S().Delivering;
                }
                S().DeliveryDone.notify_all();
            }
        } done;
        handler(sender, Item.ThreadID, Item.LogLevel, Line);
    };
    if (inMainThread)
        CallInMainThread(call);
    else
        call();
}

// Writes "[name @ address] " for a library context, with its parent's entry in front if it has
// one. Relies on the library's convention that such a context starts with a pointer to its
// AVClass.
void detail::LoggerAccess::LibraryPrefix(void* Ctx, char* Out) {
    Out[0] = 0;
    if (!Ctx) return;
    const AVClass* cls = *static_cast<const AVClass* const*>(Ctx);
    if (!cls) return;
    // The cell is null while its library is not loaded; the standard snprintf then prints the
    // address as hex digits.
    auto format = lib::snprintf;
    size_t used = 0;
    auto add = [&](void* Obj, const AVClass* ObjClass) {
        const char* name = ObjClass->item_name ? ObjClass->item_name(Obj) : ObjClass->class_name;
        if (!name) name = "";
        size_t room = kReporterInfoSize - used;
        int n = format
                    ? format(Out + used, room, "[%s @ %p] ", name, Obj)
                    : std::snprintf(Out + used, room, "[%s @ %.8" PRIXPTR "] ", name, reinterpret_cast<uintptr_t>(Obj));
        // snprintf returns the length it wanted, not what it wrote. With 250 bytes used and 30
        // wanted, used becomes 255 and not 280, so the next entry still has room for its
        // terminator.
        if (n > 0) used = std::min(used + static_cast<size_t>(n), static_cast<size_t>(kReporterInfoSize - 1));
    };
    // An offset of 0 means that the class has no parent; otherwise it is where the parent's
    // pointer lies inside the context.
    if (cls->parent_log_context_offset) {
        void* parent = *reinterpret_cast<void**>(static_cast<uint8_t*>(Ctx) + cls->parent_log_context_offset);
        if (parent) {
            const AVClass* parentClass = *static_cast<const AVClass* const*>(parent);
            if (parentClass) add(parent, parentClass);
        }
    }
    add(Ctx, cls);
    TrimPartialUtf8(Out);
}

// Gives "[Class.Name] " for a component, or for an object that names a parent component through
// ILogParentComponent; other objects give just "[Class] ".
void detail::LoggerAccess::ObjectPrefix(const plat::TObject* Sender, char* Out) {
    Out[0] = 0;
    if (!Sender) return;
    const plat::TComponent* component = dynamic_cast<const plat::TComponent*>(Sender);
    if (!component) {
        if (auto* child = dynamic_cast<const ILogParentComponent*>(Sender)) component = child->LogParentComponent();
    }
    if (component)
        std::snprintf(Out, kReporterInfoSize, "[%s.%s] ", component->ClassName().c_str(), component->Name().c_str());
    else
        std::snprintf(Out, kReporterInfoSize, "[%s] ", Sender->ClassName().c_str());
    TrimPartialUtf8(Out);
}

// Adds one formatted fragment to what the item already holds. It measures first and makes room, so
// the text is not cut however many fragments a line is made of.
void detail::LoggerAccess::AppendFormatted(TLogItem& Item, const char* Format, va_list Args) {
    // The same function measures and writes, so both passes agree on the length.
    auto vformat = lib::vsnprintf ? lib::vsnprintf : &::vsnprintf;
    va_list sizing;
    va_copy(sizing, Args);
    int length = vformat(nullptr, 0, Format, sizing);
    va_end(sizing);
    if (length <= 0) return;
    size_t current = std::strlen(Item.Text());
    size_t total = current + static_cast<size_t>(length);
    // Inline text moves out once the total no longer fits with its terminator: 2000 bytes plus 100
    // gives 2100, so the line moves to a 4096-byte buffer. A total of 5000 then grows that to 6144
    // below.
    if (!Item.ExtraMsg && total >= static_cast<size_t>(kLogMsgSize)) {
        Item.ExtraMsg = std::make_unique<char[]>(4096);
        Item.ExtraSize = 4096;
        std::memcpy(Item.ExtraMsg.get(), Item.LogMsg, current);
        Item.LogMsg[0] = 0;
    }
    if (Item.ExtraMsg && total >= static_cast<size_t>(Item.ExtraSize)) {
        size_t size = static_cast<size_t>(Item.ExtraSize);
        while (total >= size)
            size += 2048;
        auto grown = std::make_unique<char[]>(size);
        // Without its terminator the old text is still well ended, because the new buffer is
        // zeroed and the next write starts right at current.
        std::memcpy(grown.get(), Item.ExtraMsg.get(), current);
        Item.ExtraMsg = std::move(grown);
        Item.ExtraSize = static_cast<int32_t>(size);
    }
    size_t capacity = Item.ExtraMsg ? static_cast<size_t>(Item.ExtraSize) : static_cast<size_t>(kLogMsgSize);
    va_list output;
    va_copy(output, Args);
    vformat(Item.Text() + current, capacity - current, Format, output);
    va_end(output);
}

void detail::LoggerAccess::UpdateCurrentSkip() {
    std::lock_guard lock(S().SettingsLock);
    if (S().Current) S().Current->UpdateSkip();
}

void detail::LoggerAccess::WaitForDeliveries() {
    bool mainThread = plat::IsMainThread();
    std::unique_lock lock(S().DeliveryLock);
    // Only calls on other threads are waited for. The caller must not hold SettingsLock, since a
    // delivery takes it before it reaches the handler.
    while (S().Delivering > DeliveryDepth) {
        if (mainThread) {
            // A delivery may be waiting for this very thread.
            lock.unlock();
            plat::CheckSynchronize(10);
            lock.lock();
        } else {
            // The timed wait is only an upper bound; the loop reads the count again each time.
            S().DeliveryDone.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
}

TFFLogger* detail::LoggerAccess::TakeAutoCreated() {
    std::lock_guard lock(S().SettingsLock);
    TFFLogger* logger = S().Current;
    if (!logger || !logger->FAutoCreated) return nullptr;
    // Detached under the lock, so no other thread can reach the logger through Current while the
    // caller deletes it.
    S().Current = nullptr;
    return logger;
}

namespace {
// One per thread, so a failed library call can be explained by what the library logged on that
// same thread. It keeps its text until a newer error line or ClearLastLibraryError replaces it.
thread_local std::string LastLibraryErrorLine;
} // namespace

std::string LastLibraryError() {
    return LastLibraryErrorLine;
}

void ClearLastLibraryError() {
    LastLibraryErrorLine.clear();
}

// Runs on whatever thread the library logs from. It may get part of a line, a whole line or
// several, and it turns them into items that end at a line feed.
void detail::LoggerAccess::AVLogCallback(void* Ctx, int Level, const char* Format, va_list Args) {
    // Negative levels are left alone, because masking would turn -8 (quiet) into 248.
    if (Level >= 0) Level &= 0xFF; // the higher bits carry a colour
    // Errors are remembered before the level and skip checks, so LastLibraryError works even with
    // logging switched off. The text is cut at 1023 bytes, and a line of nothing but line breaks
    // leaves the earlier error in place.
    if (Level <= AV_LOG_ERROR && Level > AV_LOG_QUIET && Format) {
        char line[1024];
        va_list copy;
        // Args is needed again by AppendFormatted, so this pass reads a copy.
        va_copy(copy, Args);
        const int n = std::vsnprintf(line, sizeof line, Format, copy);
        va_end(copy);
        if (n > 0) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (!text.empty()) LastLibraryErrorLine = text;
        }
    }
    if (Level > S().AVLevel || !Format) return;
    try {
        std::vector<TLogItem> outbox;
        {
            std::lock_guard lock(S().CallbackLock);
            // FFLogger makes a logger if there is none yet. CallbackLock is already held here,
            // which fixes the order in which ShutdownLogger has to take the two locks.
            if (FFLogger()->FSkip) return;
            uint32_t threadID = plat::CurrentThreadNumber();
            TLogQueue* pending;
            {
                std::lock_guard queues(S().QueuesLock);
                if (!S().Pending) S().Pending = std::make_unique<TLogQueue>();
                pending = S().Pending.get();
            }
            TLogItem item;
            // An unfinished line of this thread is taken up again with its first fragment's time,
            // level and reporter. "a" followed by "b\nc" yields the line "ab" and leaves "c"
            // pending.
            if (!pending->TakeThreadItem(threadID, item)) {
                item.LogType = ltAVLog;
                item.Reporter = Ctx;
                item.LogLevel = AVLogLevelToLogLevel(Level);
                item.LogTime = std::chrono::system_clock::now();
                item.ThreadID = threadID;
                item.MainThread = plat::IsMainThread();
                LibraryPrefix(Ctx, item.ReporterInfo);
            }
            AppendFormatted(item, Format, Args);

            char* text = item.Text();
            for (char* p = text; *p; ++p) {
                unsigned char c = static_cast<unsigned char>(*p);
                // Control characters become question marks, except codes 8 to 13, which include
                // tab and the line breaks. The unsigned cast keeps UTF-8 bytes above 127 out of
                // the test.
                if (c < 8 || (c >= 14 && c < 32)) *p = '?';
            }
            // The last line feed counts, so several complete lines in one message stay one item;
            // FormatLine adjusts the breaks inside it.
            char* lineFeed = std::strrchr(text, '\n');
            if (!lineFeed) {
                pending->Push(std::move(item));
                return;
            }
            *lineFeed = 0;
            const char* tail = lineFeed + 1;
            if (size_t tailLength = std::strlen(tail); tailLength > 0) {
                TLogItem rest;
                rest.LogType = ltAVLog;
                rest.Reporter = item.Reporter;
                rest.LogLevel = item.LogLevel;
                rest.LogTime = std::chrono::system_clock::now();
                rest.ThreadID = item.ThreadID;
                rest.MainThread = item.MainThread;
                std::memcpy(rest.ReporterInfo, item.ReporterInfo, sizeof rest.ReporterInfo);
                // Rounds up to the next multiple of 2048 above the length: 3000 gives 4096, and
                // 2048 gives 4096 too, which leaves room for the terminator.
                SetItemText(rest, tail, tailLength, [](size_t n) { return (n / 2048 + 1) * 2048; });
                pending->Push(std::move(rest));
            }

            bool collapse = S().LogFlags & LogFlagSkipRepeated;
            TLogItem& last = S().LastItem;
            // Three equal lines and then another one give "x", "x (repeated 2 times)" and "y". The
            // repeats only raise the count, and the line goes out again when a different one
            // arrives, with the time of its last appearance.
            if (collapse && S().LastValid && last.ThreadID == item.ThreadID && last.Reporter == item.Reporter &&
                std::strcmp(last.Text(), item.Text()) == 0) {
                ++last.Repeats;
                last.LogTime = std::chrono::system_clock::now();
                return;
            }
            if (S().LastValid && last.Repeats > 0) {
                // Once more, now with its count.
                PushOutput(std::move(last), outbox);
                last.ExtraMsg.reset();
                S().LastValid = false;
            }
            if (collapse) {
                // A copy is needed because the item itself is moved to the output next.
                CopyItem(item, last);
                S().LastValid = true;
            }
            PushOutput(std::move(item), outbox);
        }
        // CallbackLock is free by now, so a handler may wait for a thread that is itself inside
        // this callback.
        WriteOutAll(outbox);
    } catch (...) {
        // Nothing may leave a library callback.
    }
}

// Rounds a level between two steps towards the more severe one: 30 / 8 + 1 is 4, a warning.
// Results outside the enum are clamped, so 100 gives llTrace and -16 gives llQuiet.
TLogLevel AVLogLevelToLogLevel(int AVLevel) {
    int level = AVLevel / 8 + 1;
    return static_cast<TLogLevel>(std::clamp(level, static_cast<int>(llQuiet), static_cast<int>(llTrace)));
}

TFFLogger* detail::LoggerAccess::CurrentOrNew() {
    std::lock_guard lock(S().SettingsLock);
    if (!S().Current) {
        // The constructor enters itself in Current, so the pointer is used here only to mark the
        // logger as one that an explicit logger may replace.
        auto* logger = new TFFLogger(nullptr);
        logger->FAutoCreated = true;
    }
    return S().Current;
}

TFFLogger* FFLogger() {
    return Access::CurrentOrNew();
}

TFFLogger::TFFLogger(plat::TComponent* AOwner) : TFFBaseComponent(AOwner) {
    // An automatically created logger makes way for this one. With an explicit logger in place
    // nothing is deleted and the check below throws, leaving that logger current because the
    // destructor does not run for a failed construction.
    delete Access::TakeAutoCreated();
    std::lock_guard lock(S().SettingsLock);
    if (S().Current) throw plat::Exception("Allow creating only one instance of TFFLogger.");
    S().Current = this;
    UpdateSkip();
}

TFFLogger::~TFFLogger() {
    {
        std::lock_guard lock(S().SettingsLock);
        FOnLog = nullptr;
        if (S().Current == this) S().Current = nullptr;
        CloseLogStream();
    }
    // Nothing may call into this logger's handler once it is gone.
    Access::WaitForDeliveries();
}

// FSkip is true when logging is inactive or a line would have nowhere to go. Callers hold
// SettingsLock and must call this after changing Active, FOnLog, LogToFile or LogFile, since both
// logging paths test only the cached flag.
void TFFLogger::UpdateSkip() {
    FSkip = !S().Active || !(FOnLog || (S().LogToFile && !S().LogFile.empty()));
}

// With the level at Info (32), a warning (24) passes and a debug line (48) does not.
bool TFFLogger::Wants(TLogLevel ALogLevel) const {
    return !FSkip && S().AVLevel >= ToAVLevel(ALogLevel);
}

void TFFLogger::Log(const plat::TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
    if (!Wants(ALogLevel)) return;
    std::vector<TLogItem> outbox;
    {
        // Held while the item is pushed, because PushOutput relies on it to keep the queues from
        // being taken away.
        std::lock_guard lock(S().SettingsLock);
        TLogItem item;
        item.LogType = ltLogger;
        item.Reporter = Sender;
        item.LogLevel = ALogLevel;
        item.LogTime = std::chrono::system_clock::now();
        item.ThreadID = plat::CurrentThreadNumber();
        item.MainThread = plat::IsMainThread();
        Access::ObjectPrefix(Sender, item.ReporterInfo);
        // Length is counted up to the first null byte, so anything after one inside the string is
        // dropped. A long buffer is rounded up to a multiple of 16: 2050 bytes give 2064.
        SetItemText(item, ALogMsg.c_str(), std::strlen(ALogMsg.c_str()),
                    [](size_t n) { return ((n + 1) / 16 + 1) * 16; });
        Access::PushOutput(std::move(item), outbox);
    }
    Access::WriteOutAll(outbox);
}

void TFFLogger::Log(const plat::TObject* Sender, TLogLevel ALogLevel, const char* AFormat, ...) {
    // Checked before formatting, so an unwanted message costs no more than this test.
    if (!Wants(ALogLevel)) return;
    va_list args;
    va_start(args, AFormat);
    std::string text = FormatV(AFormat, args);
    va_end(args);
    // Passes a std::string and so picks the other overload; percent signs in the finished text are
    // not formatted again.
    Log(Sender, ALogLevel, text);
}

bool TFFLogger::Active() const {
    return S().Active;
}

void TFFLogger::SetActive(bool Value) {
    std::lock_guard lock(S().SettingsLock);
    S().Active = Value;
    UpdateSkip();
}

TLogLevel TFFLogger::LogLevel() const {
    return AVLogLevelToLogLevel(S().AVLevel);
}

void TFFLogger::SetLogLevel(TLogLevel Value) {
    std::lock_guard lock(S().SettingsLock);
    int level = ToAVLevel(Value);
    if (level == S().AVLevel) return;
    S().AVLevel = level;
    // The cell is null until the library is loaded; InstallAVLogCallback passes the stored level
    // on later.
    if (lib::av_log_set_level) lib::av_log_set_level(level);
}

std::string TFFLogger::LogFile() const {
    std::lock_guard lock(S().SettingsLock);
    return S().LogFile;
}

void TFFLogger::SetLogFile(const std::string& Value) {
    std::lock_guard lock(S().SettingsLock);
    if (Value != S().LogFile) {
        // Only closes the old file. The next line written opens the new one, and an empty name
        // stops writing to a file.
        CloseLogStream();
        S().LogFile = Value;
    }
    UpdateSkip();
}

bool TFFLogger::LogToFile() const {
    return S().LogToFile;
}

void TFFLogger::SetLogToFile(bool Value) {
    std::lock_guard lock(S().SettingsLock);
    if (Value != S().LogToFile) {
        CloseLogStream();
        S().LogToFile = Value;
    }
    UpdateSkip();
}

int TFFLogger::LogFlags() const {
    return S().LogFlags;
}

void TFFLogger::SetLogFlags(int Value) {
    std::lock_guard lock(S().SettingsLock);
    if (Value == S().LogFlags) return;
    S().LogFlags = Value;
    // Our flag bits are handed to the library unchanged, so the LogFlag constants have to keep the
    // library's values.
    if (lib::av_log_set_flags) lib::av_log_set_flags(Value);
}

bool TFFLogger::Synchronous() const {
    return S().Synchronous;
}

void TFFLogger::SetSynchronous(bool Value) {
    // Applies from the next line on; lines already queued are still written by the writer thread.
    S().Synchronous = Value;
}

TLogEvent TFFLogger::OnLog() const {
    std::lock_guard lock(S().SettingsLock);
    return FOnLog;
}

void TFFLogger::SetOnLog(TLogEvent Value) {
    std::lock_guard lock(S().SettingsLock);
    FOnLog = std::move(Value);
    UpdateSkip();
}

namespace {

// A whole decimal integer with an optional sign.
bool ParseDecimal(const std::string& Text, int& Value) {
    const char* first = Text.data();
    const char* last = first + Text.size();
    // from_chars accepts a minus but no plus, so the plus is skipped here.
    if (first != last && *first == '+') ++first;
    if (first == last) return false;
    auto [end, ec] = std::from_chars(first, last, Value);
    // Trailing characters ("12x") and numbers too large for an int both count as failure, and
    // Value then keeps what it held.
    return ec == std::errc() && end == last;
}

} // namespace

// Takes a level's name in any letter case or a number. A number is rounded to a named level: "30"
// ends up as Warning, stored as 24.
void TFFLogger::OptLogLevel(const std::string& Value) {
    int level = 0;
    bool named = false;
    for (int i = 0; i < 9 && !named; ++i) {
        if (::strcasecmp(Value.c_str(), kOptionLevelNames[i]) == 0) {
            level = i * 8 - 8;
            named = true;
        }
    }
    if (!named && !ParseDecimal(Value, level)) throw plat::Exception("'" + Value + "' is not a valid integer value");
    SetLogLevel(AVLogLevelToLogLevel(level));
}

void TFFLogger::ClearLogFile() {
    std::lock_guard lock(S().SettingsLock);
    if (S().FileHandle >= 0) {
        // An open file is emptied in place, which keeps the handle and its lock. It was opened
        // with O_APPEND, so the next line lands at the new end.
        if (::ftruncate(S().FileHandle, 0) != 0)
            ShowNotice(std::string("Cannot clear the log file: ") + std::strerror(errno));
    } else if (!S().LogFile.empty()) {
        ::unlink(S().LogFile.c_str());
    }
}

void TFFLogger::InstallAVLogCallback() {
    // The avutil cells must be bound before this is called, as the two checked here are used
    // without a test.
    assert(lib::av_log_set_callback && lib::av_log_set_level);
    lib::av_log_set_callback(&Access::AVLogCallback);
    // Passes on the flags and level that were set while the library was not loaded.
    if (lib::av_log_set_flags) lib::av_log_set_flags(S().LogFlags);
    lib::av_log_set_level(S().AVLevel);
}

void InstallLoggerAVLogCallback() {
    TFFLogger::InstallAVLogCallback();
}

// Parses words such as "repeat" and "level" followed by a level. "repeat+level+verbose" clears the
// skip bit, sets the level bit and ends with level 40. If the level is invalid, it returns a
// negative code and changes neither flags nor level.
int ApplyLogLevelOption(const std::string& Value) {
    const int currentFlags = lib::av_log_get_flags ? lib::av_log_get_flags() : S().LogFlags.load();
    int flags = currentFlags;
    int level = lib::av_log_get_level ? lib::av_log_get_level() : S().AVLevel.load();

    size_t pos = 0;
    int words = 0;
    while (pos < Value.size()) {
        size_t start = pos;
        char sign = 0;
        if (Value[pos] == '+' || Value[pos] == '-') sign = Value[pos++];
        bool repeat = Value.compare(pos, 6, "repeat") == 0;
        bool printLevel = !repeat && Value.compare(pos, 5, "level") == 0;
        if (!repeat && !printLevel) {
            pos = start; // the sign belongs to the level ("-8")
            break;
        }
        // A first word without a sign starts from no flags at all, while "+level" or "-repeat"
        // alters the current ones.
        if (words == 0 && !sign) flags = 0;
        if (repeat) {
            // The word and the bit are opposites: "repeat" asks to see repeated lines, so it
            // clears the skip bit and "-repeat" sets it.
            flags = sign == '-' ? flags | LogFlagSkipRepeated : flags & ~LogFlagSkipRepeated;
            pos += 6;
        } else {
            flags = sign == '-' ? flags & ~LogFlagPrintLevel : flags | LogFlagPrintLevel;
            pos += 5;
        }
        ++words;
    }

    if (pos < Value.size()) {
        std::string rest = Value.substr(pos);
        if (rest[0] == '+') rest.erase(0, 1);
        if (words == 0) flags = currentFlags;
        bool named = false;
        for (int i = 0; i < 9 && !named; ++i) {
            if (rest == kOptionLevelNames[i]) {
                level = i * 8 - 8;
                named = true;
            }
        }
        if (!named && !ParseDecimal(rest, level)) {
            std::string text = "Invalid loglevel \"" + rest + "\". Possible levels are numbers or:\r\n";
            for (const char* name : kOptionLevelNames)
                text += std::string("\"") + name + "\"\r\n";
            OptionErrorText = text;
            std::string logged;
            // The log gets bare line feeds, from which FormatLine makes CR LF again;
            // OptionErrorText keeps the breaks as built.
            for (char c : text)
                if (c != '\r') logged += c;
            FFLogger()->Log(nullptr, llError, logged);
            return -22;
        }
    }

    TFFLogger* logger = FFLogger();
    logger->SetLogFlags(flags);
    logger->SetLogLevel(AVLogLevelToLogLevel(level));
    return 0;
}

// Takes the queues and the writer out under the locks, then waits for the thread without them. A
// line logged afterwards simply starts a new queue and writer.
void ShutdownLogger() {
    std::unique_ptr<TLogThread> writer;
    std::unique_ptr<TLogQueue> pending;
    std::unique_ptr<TLogQueue> output;
    {
        std::lock_guard callback(S().CallbackLock);
        // Both locks are released before the wait below, since the writer needs SettingsLock to
        // finish the line it is working on.
        std::lock_guard settings(S().SettingsLock);
        CloseLogStream();
        // With the name cleared, a line the writer is still handling cannot open the file again.
        S().LogFile.clear();
        Access::UpdateCurrentSkip();
        {
            std::lock_guard queues(S().QueuesLock);
            writer = std::move(S().Writer);
            pending = std::move(S().Pending);
            output = std::move(S().Output);
        }
        S().LastItem.ExtraMsg.reset();
        S().LastValid = false;
    }
    if (writer) {
        writer->Terminate();
        // Terminate sets the flag, but a writer asleep on the empty queue would not see it without
        // this wake-up.
        output->WakeForStop();
        // The writer may be waiting for this thread to run its OnLog call.
        if (plat::IsMainThread())
            while (!writer->Finished())
                plat::CheckSynchronize(10);
        writer->WaitFor();
        // Ended by hand because locals are destroyed in reverse order: output would go before the
        // thread that points to it.
        writer.reset();
    }
    // Only a logger made by FFLogger is deleted here; an explicit one still belongs to whoever
    // created it.
    delete Access::TakeAutoCreated();
}

namespace {

// At process exit a writer that is still running is stopped before the
// statics it uses go away.
struct TLoggerExitGuard {
    TLoggerExitGuard() {
        S();
        (void)plat::IsMainThread(); // so the UI call queue outlives this guard
    }
    ~TLoggerExitGuard() {
        bool running;
        {
            // Held just for the look at Writer: ShutdownLogger takes this std::mutex itself, and a
            // thread must not lock it twice.
            std::lock_guard lock(S().QueuesLock);
            running = S().Writer != nullptr;
        }
        if (running) ShutdownLogger();
    }
} LoggerExitGuard;

} // namespace

} // namespace engine
