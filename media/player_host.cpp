/*
 * Connects hosts and players through numeric handles, so that either side may go away first. A
 * registration puts a shared entry into a process-wide map, and a link finds it there once and
 * then keeps it. Calls into the host run between Acquire and Release, which count them, and the
 * end of a registration waits for that count to reach zero. Notifications run the other way, under
 * the entry's lock. The map's lock is released before an entry's is taken.
 */
#include "media/player_host.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "media/ff_base_play_threads.h"
#include "platform/rtl/main_thread.h"

namespace media {

// Shared by the map and the links, so it outlives the host while a link still holds it. Lock
// guards the other fields.
struct THostEntry {
    std::mutex Lock;
    std::condition_variable Idle;
    // Null once the host has unregistered.
    TPlayerHost* Host = nullptr;
    // Calls into the host in progress.
    int Users = 0;
    // Only compared, to tell which link set the listener.
    const TPlayerHostLink* ListenerOwner = nullptr;
    THostListener Listener;
};

namespace {

struct TRegistry {
    std::mutex Lock;
    std::unordered_map<uintptr_t, std::shared_ptr<THostEntry>> Hosts;
    // Handles are never reused, so a stale one cannot name a newer host.
    uintptr_t LastHandle = 0;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

// Returns a shared copy, so the entry stays valid after the map's lock is released, even if the
// host unregisters at once.
std::shared_ptr<THostEntry> FindEntry(uintptr_t AHandle) {
    std::lock_guard guard(Registry().Lock);
    auto found = Registry().Hosts.find(AHandle);
    return found == Registry().Hosts.end() ? nullptr : found->second;
}

} // namespace

bool TPlayerHost::MouseButtonDown() {
    return PrimaryButtonDown();
}

// Registration -------------------------------------------------------------------

TPlayerHostRegistration::TPlayerHostRegistration(TPlayerHost& AHost) : FHost(AHost) {
    auto entry = std::make_shared<THostEntry>();
    entry->Host = &AHost;
    std::lock_guard guard(Registry().Lock);
    // Incremented before use, so the first handle is 1 and 0 is left to mean none.
    FHandle = ++Registry().LastHandle;
    Registry().Hosts.emplace(FHandle, std::move(entry));
}

TPlayerHostRegistration::~TPlayerHostRegistration() {
    std::shared_ptr<THostEntry> entry;
    {
        std::lock_guard guard(Registry().Lock);
        auto found = Registry().Hosts.find(FHandle);
        if (found == Registry().Hosts.end()) return;
        entry = std::move(found->second);
        Registry().Hosts.erase(found);
    }
    std::unique_lock lock(entry->Lock);
    // From here Acquire gives null, so the number of users can only fall.
    entry->Host = nullptr;
    entry->Listener = nullptr;
    entry->ListenerOwner = nullptr;
    // A player drawing right now may be waiting for the UI thread.
    while (entry->Users > 0) {
        if (!plat::IsMainThread()) {
            entry->Idle.wait(lock);
            continue;
        }
        // A call queued for this thread does not signal Idle, hence the short wait. The lock is
        // dropped while queued calls run, since they may need this entry themselves.
        entry->Idle.wait_for(lock, std::chrono::milliseconds(10));
        lock.unlock();
        plat::CheckSynchronize(0);
        lock.lock();
    }
}

bool TPlayerHostRegistration::Notify(THostNotification ANotification) {
    std::shared_ptr<THostEntry> entry = FindEntry(FHandle);
    if (!entry) return false;
    int width = 0;
    int height = 0;
    // Asked before the lock is taken and passed on as arguments: the mutex is not recursive, so a
    // listener must not call link methods that lock the entry.
    FHost.ClientSize(width, height);
    // Held while the listener runs, so that a link going away waits for it.
    std::lock_guard guard(entry->Lock);
    return entry->Listener && entry->Listener(ANotification, width, height);
}

bool TPlayerHostRegistration::Resized() {
    return Notify(hnResized);
}

bool TPlayerHostRegistration::Exposed() {
    return Notify(hnExposed);
}

bool TPlayerHostRegistration::CloseRequested() {
    return Notify(hnClose);
}

// Link ---------------------------------------------------------------------------

TPlayerHostLink::TPlayerHostLink(std::shared_ptr<THostEntry> AEntry) : FEntry(std::move(AEntry)) {}

std::unique_ptr<TPlayerHostLink> TPlayerHostLink::Find(uintptr_t AHandle) {
    std::shared_ptr<THostEntry> entry = FindEntry(AHandle);
    if (!entry) return nullptr;
    return std::unique_ptr<TPlayerHostLink>(new TPlayerHostLink(std::move(entry)));
}

TPlayerHostLink::~TPlayerHostLink() {
    std::lock_guard guard(FEntry->Lock);
    if (FEntry->ListenerOwner != this) return;
    FEntry->Listener = nullptr;
    FEntry->ListenerOwner = nullptr;
}

void TPlayerHostLink::Listen(THostListener AListener) {
    std::lock_guard guard(FEntry->Lock);
    if (!FEntry->Host) return;
    // A link that is not the owner cannot silence another link's listener.
    if (!AListener && FEntry->ListenerOwner != this) return;
    FEntry->Listener = std::move(AListener);
    FEntry->ListenerOwner = FEntry->Listener ? this : nullptr;
}

TPlayerHost* TPlayerHostLink::Acquire() {
    // Test and count happen under one lock, so an unregistering host either sees this user and
    // waits, or this call sees no host.
    std::lock_guard guard(FEntry->Lock);
    if (!FEntry->Host) return nullptr;
    FEntry->Users++;
    return FEntry->Host;
}

void TPlayerHostLink::Release() {
    std::lock_guard guard(FEntry->Lock);
    if (--FEntry->Users == 0) FEntry->Idle.notify_all();
}

bool TPlayerHostLink::LockPixels(TPlayerHostPixels& APixels) {
    TPlayerHost* host = Acquire();
    if (!host) return false;
    // The host's own lock is taken outside the entry's, so notifications
    // never wait for a drawing.
    if (host->LockPixels(APixels)) {
        // The use stays counted until UnlockPixels, which keeps the host alive while it is drawn
        // into.
        FLockedHost = host;
        return true;
    }
    Release();
    return false;
}

void TPlayerHostLink::UnlockPixels(bool APresented) {
    // In use since LockPixels, so the host is still there even when it has
    // unregistered meanwhile: it waits for this.
    TPlayerHost* host = FLockedHost;
    if (!host) return;
    FLockedHost = nullptr;
    // Must come before Release, after which the host may be destroyed.
    host->UnlockPixels(APresented);
    Release();
}

bool TPlayerHostLink::ClientSize(int& AWidth, int& AHeight) {
    TPlayerHost* host = Acquire();
    if (!host) return false;
    host->ClientSize(AWidth, AHeight);
    Release();
    return true;
}

bool TPlayerHostLink::MouseButtonDown() {
    TPlayerHost* host = Acquire();
    if (!host) return false;
    bool down = host->MouseButtonDown();
    Release();
    return down;
}

} // namespace media
