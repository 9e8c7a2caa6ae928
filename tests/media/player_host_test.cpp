/*
 * Tests how a drawing host is lent out by number. A registration gives its host a handle, Find
 * turns that handle into a link, and the link locks the host's pixels and listens to its
 * notifications until the registration ends. A stub host counts the calls that reach it and a
 * recorder keeps the notifications, so the tests drive both ends themselves.
 */
#include "media/player_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace media;

class THost : public TPlayerHost {
public:
    bool LockPixels(TPlayerHostPixels& APixels) override {
        Locks++;
        // The size agrees with ClientSize: a row of four 32-bit pixels takes 16 bytes, and two
        // rows use up the eight elements of Pixels.
        APixels = {Pixels.data(), 4, 2, 16};
        return true;
    }
    void UnlockPixels(bool APresented) override {
        Unlocks++;
        Presented = APresented;
    }
    void ClientSize(int& AWidth, int& AHeight) override {
        AWidth = 4;
        AHeight = 2;
    }
    bool MouseButtonDown() override { return false; }

    std::vector<uint32_t> Pixels = std::vector<uint32_t>(8);
    std::atomic<int> Locks{0};
    std::atomic<int> Unlocks{0};
    std::atomic<bool> Presented{false};
};

struct TNotifications {
    std::vector<THostNotification> Got;
    THostListener Listener() {
        // The listener holds a pointer to this recorder, which must therefore outlive the link
        // listening with it.
        return [this](THostNotification ANotification, int AWidth, int AHeight) {
            EXPECT_EQ(AWidth, 4);
            EXPECT_EQ(AHeight, 2);
            Got.push_back(ANotification);
            return true;
        };
    }
};

TEST(PlayerHostTest, HandlesNameOnlyLiveHostsAndAreNeverReused) {
    THost a, b;
    auto first = std::make_unique<TPlayerHostRegistration>(a);
    TPlayerHostRegistration second(b);
    const uintptr_t gone = first->Handle();
    EXPECT_NE(gone, 0u);
    EXPECT_NE(gone, second.Handle());
    EXPECT_NE(TPlayerHostLink::Find(gone), nullptr);
    first.reset();
    EXPECT_EQ(TPlayerHostLink::Find(gone), nullptr);
    EXPECT_EQ(TPlayerHostLink::Find(0), nullptr);

    // Registering the same host again must still give a new number, so an old handle cannot come
    // to mean a later registration.
    TPlayerHostRegistration third(a);
    EXPECT_NE(third.Handle(), gone);
    EXPECT_NE(third.Handle(), second.Handle());
}

TEST(PlayerHostTest, NotificationsReachTheLatestListenerOnly) {
    THost host;
    TPlayerHostRegistration registration(host);
    EXPECT_FALSE(registration.Resized()) << "nobody listens yet";

    TNotifications first, second;
    auto a = TPlayerHostLink::Find(registration.Handle());
    a->Listen(first.Listener());
    EXPECT_TRUE(registration.Resized());
    EXPECT_TRUE(registration.Exposed());
    EXPECT_TRUE(registration.CloseRequested());
    EXPECT_EQ(first.Got, (std::vector<THostNotification>{hnResized, hnExposed, hnClose}));

    auto b = TPlayerHostLink::Find(registration.Handle());
    b->Listen(second.Listener());
    EXPECT_TRUE(registration.Exposed());
    // The second Listen replaced the first, whose count stays at its three earlier notifications.
    EXPECT_EQ(first.Got.size(), 3u);
    EXPECT_EQ(second.Got, (std::vector<THostNotification>{hnExposed}));
    // A link that no longer listens cannot silence the one that does.
    a.reset();
    EXPECT_TRUE(registration.Exposed());
    b.reset();
    EXPECT_FALSE(registration.Exposed());
}

TEST(PlayerHostTest, UnregisteringWaitsForADrawingInProgress) {
    THost host;
    auto registration = std::make_unique<TPlayerHostRegistration>(host);
    auto link = TPlayerHostLink::Find(registration->Handle());
    TPlayerHostPixels pixels;
    ASSERT_TRUE(link->LockPixels(pixels));
    EXPECT_EQ(pixels.Bits, host.Pixels.data());

    // The host goes on another thread while the drawing still holds it.
    auto gone = std::async(std::launch::async, [&] { registration.reset(); });
    // The timeout shows the reset still blocked by the lock taken above. A slow thread start also
    // times out, so load cannot fail this check.
    EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // This must come before get(), which would otherwise wait forever for the blocked reset.
    link->UnlockPixels(true);
    gone.get();
    // The host was let go of its pixels, and is never reached again.
    EXPECT_EQ(host.Unlocks.load(), 1);
    EXPECT_TRUE(host.Presented);
    EXPECT_FALSE(link->LockPixels(pixels));
    int width = 0, height = 0;
    EXPECT_FALSE(link->ClientSize(width, height));
    // Still one: the refused lock above never reached the host.
    EXPECT_EQ(host.Locks.load(), 1);
}

} // namespace
