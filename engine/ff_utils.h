// Small services shared by the engine and the media components.
// (The threads-and-messages part; the rest follows with its unit.)
#pragma once

#include <atomic>
#include <functional>

namespace engine {

// When off, CallInMainThread runs the call in the calling thread.
extern std::atomic<bool> SyncEnabled;
// Raised when the application begins to terminate.
extern std::atomic<bool> AppTerminating;

// Runs Method on the UI thread and waits, unless this is the UI thread or
// SyncEnabled is off: then it runs directly.
void CallInMainThread(const std::function<void()>& Method);
// Dispatches the calling thread's pending messages and main-thread calls.
void PumpMessages();

} // namespace engine
