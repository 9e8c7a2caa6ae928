/*
 * Moves the player's work onto threads and carries events between them. SDL events enter through
 * DispatchSDLEvent, which finds the player by window ID and pushes into that player's ring for its
 * play thread. TFFEventThread takes the notification items and fires the owner's callbacks, on the
 * UI thread when the owner asks for that. Threads that free themselves report to the owner through
 * counters, and lowering the counter has to be their last touch of it. The SDL entries wrap the
 * owner's loops, so a failure ends in the log and not in SDL.
 */
#include "media/ff_base_play_threads.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "media/ff_base_play.h"
#include "platform/rtl/main_thread.h"

namespace media {

namespace lib = engine::lib;

// Event queue -----------------------------------------------------------------

TEventQueue::TEventQueue()
    : FLock(std::make_unique<plat::TMutex>()), FEvent(std::make_unique<plat::TEvent>(true, false)) {
    std::memset(FList, 0, sizeof FList);
}

TEventQueue::~TEventQueue() {
    // Reset also sets the event, so a thread still waiting on it wakes up.
    Reset();
    // Waits for a current holder before the lock goes.
    FLock->Acquire();
    FLock->Release();
}

void TEventQueue::Push(const SDL_Event* AItem) {
    if (!FLock) return;
    {
        std::lock_guard guard(*FLock);
        FList[FTailer] = *AItem;
        // With FHeader 0 and FTailer 127 the push fills slot 127 and FTailer wraps to 0. It meets
        // FHeader, which moves on to 1: slot 0 is given up and 127 events remain.
        FTailer = (FTailer + 1) % Capacity;
        if (FTailer == FHeader) FHeader = (FHeader + 1) % Capacity; // full: the oldest goes
    }
    // Set after the lock is released, so a Popup in between may already have taken the item. A
    // waiter has to accept waking to an empty ring.
    FEvent->SetEvent();
}

// Returns false and leaves *AItem alone when the ring is empty.
bool TEventQueue::Popup(SDL_Event* AItem) {
    std::lock_guard guard(*FLock);
    bool result = false;
    if (FHeader != FTailer) {
        *AItem = FList[FHeader];
        std::memset(&FList[FHeader], 0, sizeof(SDL_Event));
        FHeader = (FHeader + 1) % Capacity;
        result = true;
    }
    // Reset under the lock, so a push that follows always leaves it set.
    if (FHeader == FTailer) FEvent->ResetEvent();
    return result;
}

// Does not reset the event even when it takes the last item; the next Popup does that. Without a
// match it returns false and leaves *AItem alone.
bool TEventQueue::Get(SDL_Event* AItem, uint32_t AType) {
    std::lock_guard guard(*FLock);
    for (int i = FHeader; i != FTailer; i = (i + 1) % Capacity) {
        if (FList[i].type != AType) continue;
        *AItem = FList[i];
        // Adding Capacity first keeps the index from going negative: FTailer 0 gives slot 127.
        int last = (FTailer + Capacity - 1) % Capacity;
        if (i == FHeader) {
            std::memset(&FList[i], 0, sizeof(SDL_Event));
            FHeader = (FHeader + 1) % Capacity;
        } else {
            // The newer events move one slot towards the hole.
            for (int j = i; j != last; j = (j + 1) % Capacity)
                FList[j] = FList[(j + 1) % Capacity];
            std::memset(&FList[last], 0, sizeof(SDL_Event));
            FTailer = last;
        }
        return true;
    }
    return false;
}

void TEventQueue::Reset() {
    {
        std::lock_guard guard(*FLock);
        FHeader = 0;
        FTailer = 0;
        std::memset(FList, 0, sizeof FList);
    }
    // Wakes a waiter although the ring is now empty; the next Popup resets the event again.
    FEvent->SetEvent();
}

// Threads ---------------------------------------------------------------------

void TPlayerThread::Launch(bool AFreeOnTerminate) {
    // Has to be set before Start, since the thread may finish at once.
    SetFreeOnTerminate(AFreeOnTerminate);
    Start();
}

namespace {

// Runs an event of the owner on the UI thread when it wants that.
void Fire(TFFBasePlayer* owner, const std::function<void()>& method) {
    if (owner->FTriggerEventInMainThread)
        engine::CallInMainThread(method);
    else
        method();
}

} // namespace

TPlayThread::TPlayThread(TFFBasePlayer* AOwner) : TPlayerThread(AOwner) {
    // Counted before the thread starts, so the owner cannot see zero while one is on its way.
    // Launch comes last because the object may free itself as soon as it runs.
    FOwner->FPlayThreads++;
    Launch(true);
}

void TPlayThread::Execute() {
    try {
        FOwner->FStopEvent->ResetEvent();
        FOwner->SetPlayState(psPlay);
        try {
            FOwner->EventLoop();
        } catch (const std::exception& e) {
            engine::FFLogger()->Log(FOwner, engine::llFatal, std::string("PlayThread Exception: ") + e.what());
            // An exception leaves the loop without its normal end, so the stream is closed here
            // before psStop is announced.
            FOwner->CloseStream();
        }
        FOwner->SetPlayState(psStop);
    } catch (...) {
        // Whatever went wrong, Stop must not wait for this thread in vain.
    }
    if (FOwner->FStopEvent) FOwner->FStopEvent->SetEvent();
    // The owner waits for this before it frees the event just set.
    FOwner->FPlayThreads--;
}

std::atomic<TSDLEventThread*> SDLEventThread{nullptr};

TSDLEventThread::TSDLEventThread() : TPlayerThread(nullptr) {
    // Published before the start, so that StopSDLEventThread finds a thread that has only just
    // been launched.
    SDLEventThread = this;
    Launch(true);
}

TSDLEventThread::~TSDLEventThread() {
    TSDLEventThread* self = this;
    // Clears the pointer only while it still names this object; an instance that has taken its
    // place stays registered.
    SDLEventThread.compare_exchange_strong(self, nullptr);
}

void TSDLEventThread::Execute() {
    while (!engine::AppTerminating && !Terminated()) {
        lib::SDL_PumpEvents();
        SDL_Event event{};
        int count = lib::SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (engine::AppTerminating) break;
        // An error from SDL is handled like a quit: the players are asked to close their files and
        // the thread ends.
        if (count < 0) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            DispatchSDLEvent(&quit);
            engine::FFLogger()->Log(this, engine::llInfo, "SDL_PeepEvents(): %s", lib::SDL_GetError());
            break;
        }
        if (count == 0) {
            plat::Sleep(10);
            continue;
        }
        if (event.type == SDL_QUIT) {
            DispatchSDLEvent(&event);
            break;
        }
        // Other events have already left SDL's queue at this point and are dropped.
        if (event.type == SDL_WINDOWEVENT &&
            (event.window.event == SDL_WINDOWEVENT_RESIZED || event.window.event == SDL_WINDOWEVENT_EXPOSED))
            DispatchSDLEvent(&event);
    }
}

void StopSDLEventThread() {
    if (TSDLEventThread* thread = SDLEventThread) thread->Terminate();
    // The destructor clears the pointer, so this waits for the object itself to go, not just for
    // Execute to return.
    while (SDLEventThread)
        plat::Sleep(10);
}

namespace {

// The unit's finalisation: no SDL event thread outlives the program.
struct TFinalization {
    ~TFinalization() {
        ThreadCoUninitialize();
        StopSDLEventThread();
    }
} Finalization;

} // namespace

TFFEventThread::TFFEventThread(TFFBasePlayer* AOwner) : TPlayerThread(AOwner) {
    Launch(false);
}

void TFFEventThread::Execute() {
    bool stop_delivered = false;
    // One item per round: pop, deliver, then wait for the event. An empty pop ends the thread, as
    // do psStop and PLAY_EVENT_END.
    while (FOwner->FPlayEvent.Event) {
        if (engine::AppTerminating || Terminated()) break;
        TPlayEventItem item;
        if (!FOwner->PopPlayEvent(item)) break;
        if (item.Kind == PLAY_EVENT_POSITION) {
            // DoPosition and DoPlayState take no arguments, so the values travel in fields of the
            // owner.
            FOwner->FEventPTS = item.Value1;
            FOwner->FEventBytes = item.Value2;
            Fire(FOwner, [owner = FOwner] { owner->DoPosition(); });
        } else if (item.Kind == PLAY_EVENT_STATE) {
            FOwner->FEventState = static_cast<TPlayState>(item.Value1);
            Fire(FOwner, [owner = FOwner] { owner->DoPlayState(); });
            if (item.Value1 == psStop) {
                stop_delivered = true;
                break;
            }
        } else if (item.Kind == PLAY_EVENT_END) {
            break;
        }
        // Waits in slices of 10 ms, so that Terminate and the end of the program are noticed
        // without an event.
        while (!engine::AppTerminating && !Terminated() &&
               FOwner->FPlayEvent.Event->WaitFor(10) != plat::TWaitResult::wrSignaled) {
        }
    }
    // A loop that ended without delivering psStop reports it here, so the owner still hears of the
    // stop unless the program is ending.
    if (!stop_delivered && !engine::AppTerminating) {
        FOwner->FEventState = psStop;
        Fire(FOwner, [owner = FOwner] { owner->DoPlayState(); });
    }
    Terminate();
}

TFailThread::TFailThread(TFFBasePlayer* AOwner, TVideoState* ivs, int wait_for_stream_opened)
    : TPlayerThread(AOwner), Fivs(ivs), Fwait_for_stream_opened(wait_for_stream_opened) {
    // The owner is not freed while this thread may still call into it.
    FOwner->FPendingFailThreads++;
    Launch(true);
}

void TFailThread::Execute() {
    try {
        // The state is freed here only when the flag is 0; otherwise this thread leaves it alone.
        if (Fwait_for_stream_opened == 0) FOwner->FreeStreamState(Fivs);
        Fire(FOwner, [owner = FOwner] { owner->DoOpenFailed(); });
    } catch (const std::exception& e) {
        engine::FFLogger()->Log(FOwner, engine::llError, "%s", e.what());
    }
    // Last access to the owner, which may be freed once the count is down.
    FOwner->FPendingFailThreads--;
}

TChannelThread::TChannelThread(TFFBasePlayer* AOwner, TVideoState* ivs, AVMediaType AType, int AStream)
    : TPlayerThread(AOwner), Fivs(ivs), FType(AType), FStream(AStream) {
    Launch(false);
}

void TChannelThread::Execute() {
    FOwner->SwitchStream(Fivs, FType, FStream);
}

// SDL thread entries ----------------------------------------------------------

namespace {

// No exception may leave an SDL thread.
template <class Body> int Guarded(TVideoState* is, const char* name, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        engine::FFLogger()->Log(is->Owner, engine::llFatal, "%s exception: %s", name, e.what());
    } catch (...) {
        engine::FFLogger()->Log(is->Owner, engine::llFatal, "%s exception", name);
    }
    return -1;
}

} // namespace

int AudioThreadEntry(void* arg) {
    auto* is = static_cast<TVideoState*>(arg);
    return Guarded(is, "audio_thread", [is] { return is->Owner->AudioThread(is); });
}

int VideoThreadEntry(void* arg) {
    auto* is = static_cast<TVideoState*>(arg);
    Guarded(is, "video_thread", [is] {
        is->Owner->VideoThread(is);
        return 0;
    });
    return 0;
}

int SubtitleThreadEntry(void* arg) {
    auto* is = static_cast<TVideoState*>(arg);
    Guarded(is, "subtitle_thread", [is] {
        is->Owner->SubtitleThread(is);
        return 0;
    });
    return 0;
}

int ReadThreadEntry(void* arg) {
    auto* is = static_cast<TVideoState*>(arg);
    ThreadCoInitialize();
    Guarded(is, "read_thread", [is] {
        is->Owner->ReadLoop(is);
        return 0;
    });
    // Reached after a failed ReadLoop too, since Guarded swallows the exception; the two calls
    // stay paired.
    ThreadCoUninitialize();
    return 0;
}

// Player list -----------------------------------------------------------------

namespace {

struct TPlayerList {
    plat::TCriticalSection Lock;
    std::vector<TFFBasePlayer*> Items;
};

TPlayerList& PlayerList() {
    // Built on first use, so a call during static initialisation finds the list ready.
    static TPlayerList list;
    return list;
}

} // namespace

void RegisterPlayer(TFFBasePlayer* player) {
    std::lock_guard guard(PlayerList().Lock);
    auto& items = PlayerList().Items;
    // Registering a player twice keeps one entry, so it gets each event once.
    if (std::find(items.begin(), items.end(), player) == items.end()) items.push_back(player);
}

void UnregisterPlayer(TFFBasePlayer* player) {
    std::lock_guard guard(PlayerList().Lock);
    auto& items = PlayerList().Items;
    items.erase(std::remove(items.begin(), items.end(), player), items.end());
}

void DispatchSDLEvent(const SDL_Event* event) {
    // Held over the whole loop, including RequestClose, so no player can be unregistered while it
    // is being called.
    std::lock_guard guard(PlayerList().Lock);
    for (TFFBasePlayer* player : PlayerList().Items) {
        if (event->type == SDL_WINDOWEVENT) {
            SDL_Window* window = player->Fwindow;
            if (window && lib::SDL_GetWindowID(window) == event->window.windowID &&
                (event->window.event == SDL_WINDOWEVENT_RESIZED || event->window.event == SDL_WINDOWEVENT_EXPOSED))
                player->FEventQueue->Push(event);
        } else if (event->type == SDL_QUIT) {
            if (TVideoState* is = player->FVideoState) player->RequestClose(is);
        }
    }
}

void SetPlayerWindow(TFFBasePlayer* player, SDL_Window* window) {
    std::lock_guard guard(PlayerList().Lock);
    player->Fwindow = window;
}

void ThreadCoInitialize() {}

void ThreadCoUninitialize() {}

bool PrimaryButtonDown() {
    // X11 maps swapped buttons itself: the primary one is always the left.
    return lib::SDL_GetGlobalMouseState &&
           (lib::SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
}

} // namespace media
