// The UI thread and the queue of calls that other threads hand to it.
// The window layer's event loop drains the queue; tests without a loop drain
// it themselves with CheckSynchronize.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace plat {

// The UI thread is the thread that first touched this module (the program's
// main thread) until SetMainThread names another.
std::thread::id MainThreadID();
void SetMainThread(std::thread::id Id = std::this_thread::get_id());
bool IsMainThread();

// Runs Method on the UI thread and waits; an exception it throws is rethrown
// in the caller. On the UI thread itself it runs directly.
void Synchronize(const std::function<void()>& Method);
// Posts Method to the UI thread without waiting.
void Queue(std::function<void()> Method);

// Runs every pending call on the UI thread; waits up to TimeoutMs for a first
// one to arrive. True when something ran.
bool CheckSynchronize(uint32_t TimeoutMs = 0);

// Runs only the oldest pending call on the UI thread; true when one ran. The
// window layer runs calls one by one, in their place among its posts.
bool RunOneQueuedCall();

// The window layer installs a wake-up for its loop when a call is queued.
void SetMainThreadWakeup(std::function<void()> Wakeup);
// Message pumps that PumpMessages runs, in the order they were added (the
// window layer's, the engine's SDL event router). The id removes one again.
int AddMessagePump(std::function<void()> Pump);
void RemoveMessagePump(int Id);

// Dispatches what waits for the calling thread: on the UI thread the pending
// calls and the window messages.
void PumpMessages();

} // namespace plat
