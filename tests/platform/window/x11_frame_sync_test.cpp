// The frame protocol on recorded events, without an X server: the window
// manager's answers are fed in as it would send them, the counters are a
// recording, and time is the headless back end's manual clock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/x11_frame_sync.h"
#include "tests/app/app_test_env.h"
#include "tests/support/window_fixture.h"

// Last: X's macros share names with the layer's.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#undef None

namespace {

using namespace plat;
using x11::TX11FrameSync;
using x11::XId;

class TRecordedSync : public x11::TFrameSyncServer {
public:
    TRecordedSync() {
        FAtoms.Protocols = 301;
        FAtoms.SyncRequest = 302;
        FAtoms.FrameDrawn = 303;
        FAtoms.FrameTimings = 304;
    }
    const x11::TWmAtoms& Atoms() override { return FAtoms; }
    int CompletionEvent() override { return kCompletion; }
    void MakeCounters(XId, XId& Basic, XId& Extended) override {
        Basic = BasicCounter = ++FNext;
        Extended = ExtendedCounter = ++FNext;
    }
    void DestroyCounter(XId) override {}
    void SetCounter(XId Counter, int64_t Value) override {
        Counters[Counter] = Value;
        ++Requests;
    }
    void Flush() override {}
    unsigned long NextSerial() override { return Requests + 1; }
    bool CompositorDraws() override { return Draws; }

    static constexpr int kCompletion = 150;
    bool Draws = true;
    std::map<XId, int64_t> Counters;
    unsigned long Requests = 0; // made on the connection so far
    XId BasicCounter = 0, ExtendedCounter = 0;

private:
    x11::TWmAtoms FAtoms;
    XId FNext = 1000;
};

constexpr XId kWindow = 0x400004;

class X11FrameSync : public test_support::TWindowFixture {
protected:
    void SetUp() override {
        TWindowFixture::SetUp();
        auto server = std::make_unique<TRecordedSync>();
        Server = server.get();
        Sync.Start(
            std::move(server), [](XId) {}, [this] { ++Resumed; });
        Sync.Attach(kWindow);
    }

    // A frame of the window goes out and the server has read it.
    void Frame() {
        Sync.Started(kWindow);
        Sync.Sent(kWindow, false);
    }
    // Mapped with its first picture in: the first frame is waited for.
    void MapWithItsPicture() {
        Sync.BeforeMap(kWindow);
        Sync.Sent(kWindow, false);
    }
    XEvent Drawn(int64_t Value) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = kWindow;
        e.xclient.format = 32;
        e.xclient.message_type = Server->Atoms().FrameDrawn;
        e.xclient.data.l[0] = static_cast<long>(Value & 0xFFFFFFFF);
        e.xclient.data.l[1] = static_cast<long>(Value >> 32);
        return e;
    }
    int64_t Extended() { return Server->Counters.rbegin()->second; }
    // The basic counter (-1: never set).
    int64_t Basic() {
        auto it = Server->Counters.find(Server->BasicCounter);
        return it == Server->Counters.end() ? -1 : it->second;
    }
    // The window manager's _NET_WM_SYNC_REQUEST (Extended: for the extended counter).
    XEvent SyncRequest(int64_t Value, bool ExtendedCounter) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = kWindow;
        e.xclient.format = 32;
        e.xclient.message_type = Server->Atoms().Protocols;
        e.xclient.data.l[0] = static_cast<long>(Server->Atoms().SyncRequest);
        e.xclient.data.l[2] = static_cast<long>(Value & 0xFFFFFFFF);
        e.xclient.data.l[3] = static_cast<long>(Value >> 32);
        e.xclient.data.l[4] = ExtendedCounter ? 1 : 0;
        return e;
    }
    // The server configured the window to Width x Height.
    static XEvent Configure(int Width, int Height) {
        XEvent e{};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = e.xconfigure.window = kWindow;
        e.xconfigure.width = Width;
        e.xconfigure.height = Height;
        return e;
    }
    // A frame of a Width x Height picture goes out, put through shared memory.
    void FrameOf(int Width, int Height) {
        Sync.Started(kWindow, Width, Height);
        Sync.Sent(kWindow, true);
    }

    TX11FrameSync Sync;
    TRecordedSync* Server = nullptr;
    int Resumed = 0;
};

// A window manager that offers _NET_WM_FRAME_DRAWN and never sends it holds a
// frame back for the bound, not for good; the frames after it go at once,
// and it is not taken for a sign that the window is on the screen.
TEST_F(X11FrameSync, AFrameTheWindowManagerNeverDrawsWaitsOnlyTheBound) {
    MapWithItsPicture();
    EXPECT_FALSE(Sync.MayStart(kWindow)) << "the first frame is waited for";
    Advance(TX11FrameSync::kDrawnWaitMs - 1);
    EXPECT_FALSE(Sync.MayStart(kWindow));
    EXPECT_EQ(Resumed, 0);
    Advance(1);
    EXPECT_EQ(Resumed, 1) << "what waited goes out when the wait ends, with no event to wake the loop";
    EXPECT_TRUE(Sync.MayStart(kWindow));
    EXPECT_FALSE(Sync.OnScreen(kWindow));
    EXPECT_EQ(Sync.Counts().Unanswered, 1u);
    EXPECT_EQ(Sync.Counts().MapsSeen, 0u);
    for (int i = 0; i < 3; ++i) {
        Frame();
        EXPECT_TRUE(Sync.MayStart(kWindow)) << "frame " << i << " of a window left undrawn waits for nothing";
    }
    EXPECT_EQ(Sync.Counts().Unanswered, 1u);

    // It answers again: frames wait for it again, and the window counts as shown.
    Sync.HandleEvent(Drawn(Extended()));
    EXPECT_TRUE(Sync.OnScreen(kWindow));
    Frame();
    EXPECT_FALSE(Sync.MayStart(kWindow));
    Sync.HandleEvent(Drawn(Extended()));
    EXPECT_TRUE(Sync.MayStart(kWindow));
}

// An answer ends the wait, with no timer; the bound never cuts an answered one short.
TEST_F(X11FrameSync, AnAnsweredFrameIsWaitedForUntilTheAnswer) {
    MapWithItsPicture();
    Advance(TX11FrameSync::kDrawnWaitMs / 2);
    Sync.HandleEvent(Drawn(Extended() - 2)); // a frame from before the one waited for
    EXPECT_FALSE(Sync.MayStart(kWindow));
    Sync.HandleEvent(Drawn(Extended()));
    EXPECT_TRUE(Sync.MayStart(kWindow));
    EXPECT_TRUE(Sync.OnScreen(kWindow));
    Advance(TX11FrameSync::kDrawnWaitMs);
    EXPECT_EQ(Sync.Counts().Unanswered, 0u);
    EXPECT_EQ(Resumed, 0);
}

// Whatever the window manager did with the window once the frame began, its
// answer is not waited for any more: an unmap (its own, as when it
// iconifies or restarts), a reparenting (a new frame), or another window
// manager taking over. The same read late, from before the frame began (the
// reparenting of the map, say), concerns an earlier frame.
TEST_F(X11FrameSync, AnUnmapAReparentingOrANewWindowManagerEndsTheWait) {
    const auto unmap = [](unsigned long Serial) {
        XEvent e{};
        e.xunmap.type = UnmapNotify;
        e.xunmap.serial = Serial;
        e.xunmap.event = e.xunmap.window = kWindow;
        return e;
    };
    const auto reparent = [](unsigned long Serial) {
        XEvent e{};
        e.xreparent.type = ReparentNotify;
        e.xreparent.serial = Serial;
        e.xreparent.event = e.xreparent.window = kWindow;
        e.xreparent.parent = 0x200011;
        return e;
    };
    const std::vector<std::pair<const char*, std::function<void(unsigned long)>>> cases = {
        {"unmap", [&](unsigned long Serial) { EXPECT_FALSE(Sync.HandleEvent(unmap(Serial))) << "others read it too"; }},
        {"reparent",
         [&](unsigned long Serial) { EXPECT_FALSE(Sync.HandleEvent(reparent(Serial))) << "others read it too"; }},
        {"window manager", [&](unsigned long Serial) { Sync.WindowManagerChanged(Serial); }},
    };
    for (const auto& [name, event] : cases) {
        SCOPED_TRACE(name);
        const unsigned long before = Server->NextSerial();
        MapWithItsPicture();
        ASSERT_FALSE(Sync.MayStart(kWindow));
        event(before - 1);
        EXPECT_FALSE(Sync.MayStart(kWindow)) << "from before the frame began";
        const int resumed = Resumed;
        event(Server->NextSerial() - 1);
        EXPECT_TRUE(Sync.MayStart(kWindow));
        EXPECT_EQ(Resumed, resumed + 1) << "what waited goes out";
        // The next frame waits for the window manager of now.
        Frame();
        EXPECT_FALSE(Sync.MayStart(kWindow));
        Sync.HandleEvent(Drawn(Extended()));
        Sync.Unmapped(kWindow);
    }
    Advance(TX11FrameSync::kDrawnWaitMs);
    EXPECT_EQ(Sync.Counts().Unanswered, 0u);
}

// A window manager that does not offer it is never waited for.
TEST_F(X11FrameSync, WithoutTheDrawnAnswerNoFrameWaits) {
    Server->Draws = false;
    MapWithItsPicture();
    EXPECT_TRUE(Sync.MayStart(kWindow));
    Frame();
    EXPECT_TRUE(Sync.MayStart(kWindow));
}

// The debug log says it once per map, however many frames go unanswered.
// A busy compositor answers late rather than never: the log says so too,
// once, with how late, so that a late answer is not read as none.
TEST_F(X11FrameSync, TheDebugLogTellsAnUnansweredWaitOncePerMapAndItsLateAnswer) {
    app_test::ScopedEnv env;
    env.Set("PALLO_DEBUG", "1");
    auto told = [this](const std::string& What) {
        int n = 0;
        for (const std::string& line : LayerLog)
            n += line.find(What) != std::string::npos;
        return n;
    };
    MapWithItsPicture();
    Advance(TX11FrameSync::kDrawnWaitMs);
    EXPECT_EQ(told("_NET_WM_FRAME_DRAWN but drew frame 2 in no"), 1);
    Advance(60);
    for (int i = 0; i < 3; ++i) {
        Sync.HandleEvent(Drawn(Extended())); // it answers, then leaves the next one again
        Frame();
        Advance(TX11FrameSync::kDrawnWaitMs);
    }
    EXPECT_EQ(Sync.Counts().Unanswered, 4u);
    EXPECT_EQ(told("_NET_WM_FRAME_DRAWN"), 1);
    EXPECT_EQ(told("drew frame 2 after all, " + std::to_string(TX11FrameSync::kDrawnWaitMs + 60) + " ms after it went"),
              1);
    EXPECT_EQ(told("after all"), 1);
    Sync.Unmapped(kWindow);
    MapWithItsPicture();
    Advance(TX11FrameSync::kDrawnWaitMs);
    EXPECT_EQ(told("_NET_WM_FRAME_DRAWN"), 2);
    env.Set("PALLO_DEBUG", "0");
    Sync.Unmapped(kWindow);
    MapWithItsPicture();
    Advance(TX11FrameSync::kDrawnWaitMs);
    EXPECT_EQ(told("_NET_WM_FRAME_DRAWN"), 2);
}

} // namespace

namespace {

// The window manager resizes the window and waits for each size's answer
// before it sends the next: the answer goes with the first frame put at the
// new size (the server reads the put before the counter, so no completion is
// waited for), a picture of the old size is held back once the new size is
// known and answers nothing, and no earlier frame's _NET_WM_FRAME_DRAWN holds
// the answer back. A window that is not painted again answers after the bound.
TEST_F(X11FrameSync, AResizeIsAnsweredByTheFirstFramePutAtItsNewSize) {
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended counter" : "basic counter");
        Sync.HandleEvent(Configure(300, 200));
        MapWithItsPicture();
        Sync.HandleEvent(Drawn(Extended()));
        FrameOf(300, 200);
        ASSERT_FALSE(Sync.MayStart(kWindow, 300, 200)) << "a frame waits for the last one's drawn answer";
        const int64_t basic = Basic();
        const int64_t asked = Extended() + 8;

        Sync.HandleEvent(SyncRequest(asked, extended));
        Sync.HandleEvent(Configure(320, 200));
        EXPECT_FALSE(Sync.MayStart(kWindow, 300, 200)) << "a picture of the old size is held back";
        EXPECT_TRUE(Sync.MayStart(kWindow, 320, 200)) << "the new size waits for no earlier frame's answer";
        // An old picture sent anyway (a path that asks nothing) answers nothing.
        FrameOf(300, 200);
        EXPECT_EQ(Basic(), basic);
        EXPECT_LT(Extended(), asked);
        FrameOf(320, 200);
        if (extended) {
            EXPECT_GE(Extended(), asked);
            EXPECT_EQ(Extended() % 2, 0);
        } else {
            EXPECT_EQ(Basic(), asked);
        }

        // The next size, and a window that is not painted at it: the old
        // picture goes once the bound has passed, and answers.
        const int resumed = Resumed;
        Sync.HandleEvent(SyncRequest(asked + 8, extended));
        Sync.HandleEvent(Configure(340, 200));
        EXPECT_FALSE(Sync.MayStart(kWindow, 320, 200));
        Advance(TX11FrameSync::kSizeWaitMs);
        EXPECT_EQ(Resumed, resumed + 1) << "what was held goes out when the bound ends";
        EXPECT_TRUE(Sync.MayStart(kWindow, 320, 200));
        FrameOf(320, 200);
        if (extended)
            EXPECT_GE(Extended(), asked + 8);
        else
            EXPECT_EQ(Basic(), asked + 8);
        Sync.HandleEvent(Drawn(Extended()));
        Sync.Unmapped(kWindow);
    }
}

// A window on the screen answers a request only at the size of the configure
// that follows it: a frame put between the request and its configure (a
// repaint at the old size, or the picture sent again a turn later) answers
// nothing, as the window manager would take it for the new size.
TEST_F(X11FrameSync, ARequestIsAnsweredOnlyOnceItsConfigureCameAndAtItsSize) {
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended counter" : "basic counter");
        Sync.HandleEvent(Configure(300, 200));
        MapWithItsPicture();
        Sync.HandleEvent(Drawn(Extended()));
        ASSERT_TRUE(Sync.OnScreen(kWindow));
        const int64_t basic = Basic();
        const int64_t asked = Extended() + 8;
        Sync.HandleEvent(SyncRequest(asked, extended));
        EXPECT_FALSE(Sync.MayStart(kWindow, 300, 200)) << "the old size before the request's configure";
        FrameOf(300, 200);
        EXPECT_EQ(Basic(), basic);
        EXPECT_LT(Extended(), asked);
        Sync.HandleEvent(Configure(320, 200));
        EXPECT_TRUE(Sync.MayStart(kWindow, 320, 200));
        FrameOf(320, 200);
        if (extended)
            EXPECT_GE(Extended(), asked);
        else
            EXPECT_EQ(Basic(), asked);
        Sync.HandleEvent(Drawn(Extended()));
        Sync.Unmapped(kWindow);
    }
}

// A request before the window is on the screen, whose configure has not come
// (or that comes with none, as at a map), is answered by the next frame,
// whatever its size.
TEST_F(X11FrameSync, ARequestWithNoNewSizeIsAnsweredByTheNextFrame) {
    Sync.HandleEvent(Configure(300, 200));
    MapWithItsPicture();
    Sync.HandleEvent(SyncRequest(40, false));
    EXPECT_TRUE(Sync.MayStart(kWindow, 300, 200)) << "the map's frame is not waited for";
    FrameOf(300, 200);
    EXPECT_EQ(Basic(), 40);
}

} // namespace
