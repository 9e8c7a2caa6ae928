// The surface a host control (the editor's preview) lends the player: the
// player draws into the host's pixels with SDL's software renderer and the
// host paints them. A host registers its surface and hands the player the
// handle of that registration; the player resolves handles only through the
// registry, so a handle of a host that has gone resolves to nothing. The
// host's resize, expose and close notifications travel the other way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace media {

// A host's pixels while locked: top-down rows of 32-bit pixels 0xAARRGGBB.
struct TPlayerHostPixels {
    uint32_t* Bits = nullptr;
    int Width = 0;
    int Height = 0;
    int Pitch = 0; // bytes from one row to the next
    friend bool operator==(const TPlayerHostPixels&, const TPlayerHostPixels&) = default;
};

// What a host implements.
class TPlayerHost {
public:
    virtual ~TPlayerHost() = default;

    // Any thread. The pixels stay where they are and keep their size until
    // UnlockPixels. False while the host has none; no UnlockPixels follows.
    virtual bool LockPixels(TPlayerHostPixels& APixels) = 0;
    // APresented: a new picture is in the pixels. The host repaints on its
    // own thread; it must not wait for that here.
    virtual void UnlockPixels(bool APresented) = 0;
    // Any thread: the client area the picture fills, in pixels.
    virtual void ClientSize(int& AWidth, int& AHeight) = 0;
    // UI thread: the user still holds the primary mouse button (dragging the
    // host's border); the player takes a new size once it is released.
    virtual bool MouseButtonDown();
};

enum THostNotification { hnResized, hnExposed, hnClose };

// Runs on the host's UI thread and must not block; AWidth and AHeight are
// the host's client size. True when the notification was taken.
using THostListener = std::function<bool(THostNotification ANotification, int AWidth, int AHeight)>;

// A host's entry in the registry of live host surfaces; the host owns it and
// frees it before its pixels.
class TPlayerHostRegistration {
public:
    explicit TPlayerHostRegistration(TPlayerHost& AHost);
    // Returns once no player calls into the host any more; on the UI thread
    // it serves queued calls meanwhile.
    ~TPlayerHostRegistration();
    TPlayerHostRegistration(const TPlayerHostRegistration&) = delete;
    TPlayerHostRegistration& operator=(const TPlayerHostRegistration&) = delete;

    // What the host hands the player as its screen handle; never 0 and never
    // used again by another host.
    uintptr_t Handle() const { return FHandle; }

    // UI thread. Each reaches the player that listens to this host; false
    // when none does or it did not take the notification.
    bool Resized();
    bool Exposed();
    bool CloseRequested();

private:
    bool Notify(THostNotification ANotification);

    TPlayerHost& FHost;
    uintptr_t FHandle;
};

struct THostEntry;

// A player's hold on a host found by its handle.
class TPlayerHostLink {
public:
    // Null when no live host has that handle.
    static std::unique_ptr<TPlayerHostLink> Find(uintptr_t AHandle);
    // Stops listening; waits for a notification in progress.
    ~TPlayerHostLink();
    TPlayerHostLink(const TPlayerHostLink&) = delete;
    TPlayerHostLink& operator=(const TPlayerHostLink&) = delete;

    // From now on the host's notifications go to AListener, no longer to
    // another link's; an empty listener stops them.
    void Listen(THostListener AListener);
    // False when the host has gone or has no pixels; else UnlockPixels must
    // follow.
    bool LockPixels(TPlayerHostPixels& APixels);
    void UnlockPixels(bool APresented);
    // False when the host has gone.
    bool ClientSize(int& AWidth, int& AHeight);
    bool MouseButtonDown();

private:
    explicit TPlayerHostLink(std::shared_ptr<THostEntry> AEntry);
    // The host while it lives, counted as in use until Release.
    TPlayerHost* Acquire();
    void Release();

    std::shared_ptr<THostEntry> FEntry;
    // The host whose pixels are locked.
    TPlayerHost* FLockedHost = nullptr;
};

} // namespace media
