// The player's threads besides the decoders: the play thread, the shared SDL
// event thread, the notification thread, the failed-open and stream-switch
// threads; the SDL thread entries; the event rings; the list of players.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/ff_lib_list.h"
#include "platform/rtl/threads.h"

namespace media {

class TFFBasePlayer;
struct TVideoState;

// The SDL events waiting for one player's play thread: a ring of 128 slots,
// so at most 127 events; a push into a full ring drops the oldest.
class TEventQueue {
public:
    static constexpr int Capacity = 128;

    TEventQueue();
    ~TEventQueue();
    TEventQueue(const TEventQueue&) = delete;
    TEventQueue& operator=(const TEventQueue&) = delete;

    void Push(const SDL_Event* AItem);
    bool Popup(SDL_Event* AItem);
    // Takes out the oldest event of type AType, keeping the others in order.
    bool Get(SDL_Event* AItem, uint32_t AType);
    void Reset();
    // Set while events may be waiting.
    plat::TEvent* Event() const { return FEvent.get(); }

private:
    SDL_Event FList[Capacity];
    std::unique_ptr<plat::TMutex> FLock;
    std::unique_ptr<plat::TEvent> FEvent;
    int FHeader = 0;
    int FTailer = 0;
};

// Notifications on their way to the owner: kind 1 position (PTS, bytes),
// 2 state (the TPlayState in Value1), 3 end of delivery.
enum { PLAY_EVENT_POSITION = 1, PLAY_EVENT_STATE = 2, PLAY_EVENT_END = 3 };

struct TPlayEventItem {
    int Kind = 0;
    int64_t Value1 = 0;
    int64_t Value2 = 0;
};

// The ring behind the notification thread; empty when Header = Tailer.
struct TPlayEvent {
    static constexpr int Capacity = 10;
    std::unique_ptr<plat::TMutex> Lock;
    std::unique_ptr<plat::TEvent> Event;
    int Header = 0;
    int Tailer = 0;
    TPlayEventItem Events[Capacity];
};

// A thread that starts at the end of its (final) class's constructor.
class TPlayerThread : public plat::TThread {
protected:
    explicit TPlayerThread(TFFBasePlayer* AOwner) : FOwner(AOwner) {}
    void Launch(bool AFreeOnTerminate);
    TFFBasePlayer* FOwner;
};

class TPlayThread final : public TPlayerThread {
public:
    // Started at once; frees itself.
    explicit TPlayThread(TFFBasePlayer* AOwner);

protected:
    void Execute() override;
};

// The one thread that takes SDL's events for all players; runs only where
// nothing else pumps SDL (tests, no UI loop).
class TSDLEventThread final : public TPlayerThread {
public:
    // Started at once; frees itself; becomes the process-wide instance.
    TSDLEventThread();
    ~TSDLEventThread() override;

protected:
    void Execute() override;
};

// The running SDL event thread, or null.
extern std::atomic<TSDLEventThread*> SDLEventThread;
// Terminates the SDL event thread and waits until it has gone.
void StopSDLEventThread();

class TFFEventThread final : public TPlayerThread {
public:
    // Started at once; the owner terminates and frees it.
    explicit TFFEventThread(TFFBasePlayer* AOwner);

protected:
    void Execute() override;
};

class TFailThread final : public TPlayerThread {
public:
    // Started at once; frees itself.
    TFailThread(TFFBasePlayer* AOwner, TVideoState* ivs, int wait_for_stream_opened);

protected:
    void Execute() override;

private:
    TVideoState* Fivs;
    int Fwait_for_stream_opened;
};

class TChannelThread final : public TPlayerThread {
public:
    // Started at once; the caller waits for it and frees it.
    TChannelThread(TFFBasePlayer* AOwner, TVideoState* ivs, AVMediaType AType, int AStream);

protected:
    void Execute() override;

private:
    TVideoState* Fivs;
    AVMediaType FType;
    int FStream;
};

// SDL thread entries; the argument is the per-file state.
int AudioThreadEntry(void* arg);
int VideoThreadEntry(void* arg);
int SubtitleThreadEntry(void* arg);
int ReadThreadEntry(void* arg);

void RegisterPlayer(TFFBasePlayer* player);
void UnregisterPlayer(TFFBasePlayer* player);
// Hands a window event to the player whose window it names; a quit event
// makes every player close its file. The window layer calls it too when it
// is the one that pumps SDL.
void DispatchSDLEvent(const SDL_Event* event);
// Sets the player's SDL window while no event is being handed out, so that a
// window going away is never looked at by the dispatch.
void SetPlayerWindow(TFFBasePlayer* player, SDL_Window* window);

// COM has no meaning here; the call sites stay.
void ThreadCoInitialize();
void ThreadCoUninitialize();

bool PrimaryButtonDown();

} // namespace media
