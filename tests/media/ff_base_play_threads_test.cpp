/*
 * Checks the player's event plumbing from its queues up to its threads. The SDL event queue and
 * the ring of play notifications are tested alone first, by pushing numbered items and reading
 * back which survive and in what order. The thread tests then join the parts: SetPlayState and
 * PushPlayEvent fill the ring, and the event thread drains it into the player's handlers, on the
 * UI thread unless FTriggerEventInMainThread is off, until a stop ends it. The last group starts
 * SDL with dummy drivers and follows quit and window events to the queues of the players they
 * concern, through the SDL event thread or by calling DispatchSDLEvent directly.
 */
#include "media/ff_base_play_threads.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "media/ff_base_play.h"
#include "tests/media/test_player.h"
#include "tests/support/main_thread_fixture.h"

namespace {

namespace lib = engine::lib;
using namespace media;
using engine::SDLLoader;

// The code serves as a serial number, so a test can tell which events of the same type came back.
SDL_Event UserEvent(uint32_t type, int code) {
    SDL_Event event{};
    event.type = type;
    event.user.code = code;
    return event;
}

// Event queue -----------------------------------------------------------------

TEST(EventQueueTest, KeepsTheNewest127InOrder) {
    TEventQueue queue;
    // Three more than the queue holds: each push into the full queue drops the oldest event, so 0,
    // 1 and 2 are lost and codes 3 to 129 remain.
    for (int i = 0; i < 130; i++) {
        SDL_Event event = UserEvent(SDL_USEREVENT, i);
        queue.Push(&event);
    }
    std::vector<int> codes;
    SDL_Event event;
    while (queue.Popup(&event))
        codes.push_back(event.user.code);
    ASSERT_EQ(codes.size(), 127u);
    for (int i = 0; i < 127; i++)
        EXPECT_EQ(codes[static_cast<size_t>(i)], i + 3);
}

TEST(EventQueueTest, GetTakesOneTypeAndKeepsTheOthersInOrder) {
    TEventQueue queue;
    // Events 1 and 3 share a type, so taking that type once shows which of the two Get prefers.
    const uint32_t types[] = {SDL_USEREVENT, SDL_USEREVENT + 1, SDL_USEREVENT + 2, SDL_USEREVENT + 1,
                              SDL_USEREVENT + 3};
    for (int i = 0; i < 5; i++) {
        SDL_Event event = UserEvent(types[i], i);
        queue.Push(&event);
    }
    SDL_Event event;
    ASSERT_TRUE(queue.Get(&event, SDL_USEREVENT + 2)); // the middle one
    EXPECT_EQ(event.user.code, 2);
    ASSERT_TRUE(queue.Get(&event, SDL_USEREVENT + 1)); // the oldest of its type
    EXPECT_EQ(event.user.code, 1);
    ASSERT_TRUE(queue.Get(&event, SDL_USEREVENT + 3)); // the newest
    EXPECT_EQ(event.user.code, 4);
    // A type that is not queued makes Get return false and leaves the queue as it was: 0 and 3
    // still come out below.
    EXPECT_FALSE(queue.Get(&event, SDL_USEREVENT + 7));

    std::vector<int> rest;
    while (queue.Popup(&event))
        rest.push_back(event.user.code);
    EXPECT_EQ(rest, (std::vector<int>{0, 3}));
}

TEST(EventQueueTest, GetAcrossTheWrapOfTheRing) {
    TEventQueue queue;
    SDL_Event event;
    // Each push is popped at once, which moves the ring's positions on by 126 slots while leaving
    // nothing queued.
    for (int i = 0; i < 126; i++) {
        event = UserEvent(SDL_USEREVENT, i);
        queue.Push(&event);
        queue.Popup(&event);
    }
    for (int i = 0; i < 4; i++) { // slots 126, 127, 0, 1
        event = UserEvent(i == 1 ? SDL_USEREVENT + 5 : SDL_USEREVENT, i);
        queue.Push(&event);
    }
    // The event taken is in slot 127, with neighbours on both sides of the wrap, so closing its
    // gap must still leave 0, 2, 3 in order.
    ASSERT_TRUE(queue.Get(&event, SDL_USEREVENT + 5));
    EXPECT_EQ(event.user.code, 1);
    std::vector<int> rest;
    while (queue.Popup(&event))
        rest.push_back(event.user.code);
    EXPECT_EQ(rest, (std::vector<int>{0, 2, 3}));
}

TEST(EventQueueTest, EventIsSetWhileEventsWait) {
    TEventQueue queue;
    EXPECT_FALSE(queue.Event()->IsSet());
    SDL_Event event = UserEvent(SDL_USEREVENT, 1);
    queue.Push(&event);
    queue.Push(&event);
    EXPECT_TRUE(queue.Event()->IsSet());
    queue.Popup(&event);
    EXPECT_TRUE(queue.Event()->IsSet());
    queue.Popup(&event); // the last one
    EXPECT_FALSE(queue.Event()->IsSet());
    // Reset sets the event although nothing is queued, which wakes a waiting thread. The Popup
    // that then finds nothing clears it again, so whoever waits must expect Popup to return false
    // after a wake.
    queue.Reset();
    EXPECT_TRUE(queue.Event()->IsSet());
    EXPECT_FALSE(queue.Popup(&event));
    EXPECT_FALSE(queue.Event()->IsSet());
}

// Notification ring -----------------------------------------------------------

class PlayEventTest : public ::testing::Test {
protected:
    void SetUp() override { media_test::LoadPlayerLibraries(); }
    // Drains the ring. PopPlayEvent returns true even when the ring is empty and marks that with
    // kind 0, so the loop must test the kind; the return value alone would not end it.
    std::vector<TPlayEventItem> PopAll() {
        std::vector<TPlayEventItem> items;
        TPlayEventItem item;
        while (player.PopPlayEvent(item) && item.Kind != 0)
            items.push_back(item);
        return items;
    }
    media_test::TTestPlayer player;
};

// The kinds alternate because an item of the same kind as the newest would replace it instead of
// taking a place. Of the values 0 to 11 the three oldest fall out, leaving 3 to 11.
TEST_F(PlayEventTest, KeepsTheNewestNineAlternatingItems) {
    for (int i = 0; i < 12; i++)
        player.PushPlayEvent({i % 2 ? PLAY_EVENT_STATE : PLAY_EVENT_POSITION, i, 0});
    auto items = PopAll();
    ASSERT_EQ(items.size(), 9u);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(items[static_cast<size_t>(i)].Value1, i + 3);
}

// Only the newest item can be replaced: 300 overwrites 200, but 100 stays because a state item
// lies between them. Four pushes leave three items, and the replacement brings its own Value2.
TEST_F(PlayEventTest, ANewItemOfTheNewestKindReplacesIt) {
    player.PushPlayEvent({PLAY_EVENT_POSITION, 100, 1});
    player.PushPlayEvent({PLAY_EVENT_STATE, psPause, 0});
    player.PushPlayEvent({PLAY_EVENT_POSITION, 200, 2});
    player.PushPlayEvent({PLAY_EVENT_POSITION, 300, 3});
    auto items = PopAll();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Value1, 100);
    EXPECT_EQ(items[1].Kind, PLAY_EVENT_STATE);
    EXPECT_EQ(items[2].Value1, 300);
    EXPECT_EQ(items[2].Value2, 3);
}

TEST_F(PlayEventTest, EventFollowsTheRingAndClearEmptiesIt) {
    EXPECT_FALSE(player.FPlayEvent.Event->IsSet());
    player.PushPlayEvent({PLAY_EVENT_POSITION, 1, 0});
    EXPECT_TRUE(player.FPlayEvent.Event->IsSet());
    TPlayEventItem item;
    ASSERT_TRUE(player.PopPlayEvent(item));
    EXPECT_EQ(item.Kind, PLAY_EVENT_POSITION);
    EXPECT_FALSE(player.FPlayEvent.Event->IsSet());
    ASSERT_TRUE(player.PopPlayEvent(item)); // empty: kind 0
    EXPECT_EQ(item.Kind, 0);

    player.PushPlayEvent({PLAY_EVENT_POSITION, 1, 0});
    player.ClearPlayEvents();
    EXPECT_TRUE(PopAll().empty());
}

// Without FOnPlayState a pause changes PlayState but queues nothing, while a stop still queues an
// end item, since the event thread needs it to finish. With a handler set, the new state travels
// in Value1.
TEST_F(PlayEventTest, StatesReachTheRingOnlyWithAHandlerExceptStop) {
    player.SetPlayState(psPause);
    EXPECT_EQ(player.PlayState(), psPause);
    EXPECT_TRUE(PopAll().empty());
    player.SetPlayState(psStop);
    auto items = PopAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Kind, PLAY_EVENT_END);

    player.FOnPlayState = [](plat::TObject*, TPlayState) {};
    player.SetPlayState(psPlay);
    items = PopAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Kind, PLAY_EVENT_STATE);
    EXPECT_EQ(items[0].Value1, psPlay);
}

// Threads ---------------------------------------------------------------------

class PlayerThreadTest : public PlayEventTest {
protected:
    void TearDown() override {
        if (player.FFFEventThread) {
            player.FFFEventThread->Terminate();
            // Pumps instead of blocking, since the handlers may still have to run on this thread
            // before the event thread can finish. It must be gone before the fixture is destroyed:
            // the handlers write to log, which is destroyed before the player.
            test_support::PumpUntil([&] { return player.FFFEventThread->Finished(); });
            player.FFFEventThread.reset();
        }
    }
    std::vector<std::string> log;
};

TEST_F(PlayerThreadTest, EventThreadDeliversOnTheUIThreadInOrderAndStopsOnce) {
    std::thread::id ui = std::this_thread::get_id();
    bool on_ui = true;
    player.FOnPosition = [&](plat::TObject*, int64_t pts) {
        on_ui = on_ui && std::this_thread::get_id() == ui;
        log.push_back("pos " + std::to_string(pts));
    };
    player.FOnPosition2 = [&](plat::TObject*, int64_t pts, int64_t bytes) {
        log.push_back("pos2 " + std::to_string(pts) + " " + std::to_string(bytes));
    };
    player.FOnPlayState = [&](plat::TObject*, TPlayState state) {
        on_ui = on_ui && std::this_thread::get_id() == ui;
        log.push_back("state " + std::to_string(state));
    };
    // Both items are queued before the thread exists, so the delivery order does not depend on
    // timing. The one position item calls both position handlers: FOnPosition gets Value1,
    // FOnPosition2 gets Value1 and Value2.
    player.PushPlayEvent({PLAY_EVENT_POSITION, 40000, 512});
    player.SetPlayState(psStop);
    player.FFFEventThread = std::make_unique<TFFEventThread>(&player);
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.FFFEventThread->Finished(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"pos 40000", "pos2 40000 512", "state 4"}));
    EXPECT_TRUE(on_ui);
}

TEST_F(PlayerThreadTest, WithoutAStateHandlerTheStopEndsTheEventThread) {
    // With delivery on the UI thread switched off, this thread can block in WaitFor without
    // pumping messages.
    player.FTriggerEventInMainThread = false;
    player.FFFEventThread = std::make_unique<TFFEventThread>(&player);
    player.SetPlayState(psPlay); // no handler: nothing queued
    player.SetPlayState(psStop); // the end item
    player.FFFEventThread->WaitFor();
    EXPECT_TRUE(player.FFFEventThread->Finished());
}

TEST_F(PlayerThreadTest, EventThreadTerminatedEarlyReportsStopOnce) {
    int stops = 0;
    player.FTriggerEventInMainThread = false;
    player.FOnPlayState = [&](plat::TObject*, TPlayState state) {
        if (state == psStop) stops++;
    };
    player.FFFEventThread = std::make_unique<TFFEventThread>(&player);
    // No stop was ever queued, yet the thread reports psStop once on its way out. The counter is
    // read only after WaitFor, when the thread no longer touches it.
    player.FFFEventThread->Terminate();
    player.FFFEventThread->WaitFor();
    EXPECT_EQ(stops, 1);
}

TEST_F(PlayerThreadTest, PlayThreadRunsTheLoopBetweenPlayAndStop) {
    std::vector<TPlayState> states;
    player.FTriggerEventInMainThread = false;
    // These hold the threads in step: in_loop tells that the loop was entered, leave keeps it
    // there while the test looks at the player, and played tells that the handler has received
    // psPlay.
    plat::TEvent in_loop(true, false), leave(true, false), played(true, false);
    player.FOnPlayState = [&](plat::TObject*, TPlayState state) {
        states.push_back(state);
        if (state == psPlay) played.SetEvent();
    };
    player.OnEventLoop = [&] {
        in_loop.SetEvent();
        leave.WaitFor(10000);
    };
    player.FFFEventThread = std::make_unique<TFFEventThread>(&player);
    // No pointer is kept, so the test follows this thread through the player's state and
    // FStopEvent.
    new TPlayThread(&player);
    ASSERT_EQ(in_loop.WaitFor(10000), plat::TWaitResult::wrSignaled);
    EXPECT_FALSE(player.FStopEvent->IsSet());
    EXPECT_EQ(player.PlayState(), psPlay);
    // Delivered before the stop comes, so the stop cannot replace it.
    ASSERT_EQ(played.WaitFor(10000), plat::TWaitResult::wrSignaled);
    leave.SetEvent();
    ASSERT_EQ(player.FStopEvent->WaitFor(10000), plat::TWaitResult::wrSignaled);
    // The handler fills states on the event thread, so the list is compared only after that thread
    // has ended.
    player.FFFEventThread->WaitFor();
    EXPECT_EQ(player.PlayState(), psStop);
    EXPECT_EQ(states, (std::vector<TPlayState>{psPlay, psStop}));
    // A loop that returns normally does not make the play thread close the stream; one that throws
    // does, as the next test shows.
    EXPECT_EQ(player.CloseStreamCalls, 0);
}

TEST_F(PlayerThreadTest, PlayThreadClosesTheFileWhenItsLoopFails) {
    player.OnEventLoop = [] { throw plat::Exception("broken"); };
    // Cleared before the thread starts, so the wait below can be satisfied only by a signal given
    // after this point.
    player.FStopEvent->ResetEvent();
    new TPlayThread(&player);
    ASSERT_EQ(player.FStopEvent->WaitFor(10000), plat::TWaitResult::wrSignaled);
    EXPECT_EQ(player.CloseStreamCalls, 1);
    EXPECT_EQ(player.PlayState(), psStop);
}

TEST_F(PlayerThreadTest, FailThreadFreesTheStateOnlyWhenNobodyWaits) {
    bool failed = false;
    player.FOnOpenFailed = [&](plat::TObject*) { failed = true; };
    player.FTryOpen = true;
    new TFailThread(&player, nullptr, 0);
    ASSERT_TRUE(test_support::PumpUntil([&] { return failed; }));
    EXPECT_EQ(player.FreeStreamStateCalls, 1);
    EXPECT_FALSE(player.FTryOpen);

    failed = false;
    // The call count is not reset between the two halves: still 1 afterwards means that this
    // thread, given 1 as its last argument, reported the failure but freed nothing.
    new TFailThread(&player, nullptr, 1);
    ASSERT_TRUE(test_support::PumpUntil([&] { return failed; }));
    EXPECT_EQ(player.FreeStreamStateCalls, 1);
}

// SDL event thread ------------------------------------------------------------

class SDLEventThreadTest : public PlayEventTest {
protected:
    void SetUp() override {
        PlayEventTest::SetUp();
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The driver variables must be set before this call, because SDL reads them when it picks
        // its drivers. The dummy ones need neither a display nor a sound device.
        ASSERT_TRUE(SDLLoader()->Init(this, "dummy", "dummy", true)) << SDLLoader()->LastErrMsg();
        state = std::make_unique<TVideoState>();
    }
    void TearDown() override {
        // The order matters. The thread stops first, so it cannot dispatch to players being taken
        // apart. The players then drop their pointers to state, which the fixture destroys before
        // them. The windows go while SDL is still loaded, and Quit comes last with the same owner
        // that Init was given.
        StopSDLEventThread();
        player.FVideoState = nullptr;
        other.FVideoState = nullptr;
        for (auto* p : {&player, &other})
            if (p->Fwindow) lib::SDL_DestroyWindow(p->Fwindow);
        SDLLoader()->Quit(this);
    }
    media_test::TTestPlayer other;
    std::unique_ptr<TVideoState> state;
};

TEST_F(SDLEventThreadTest, QuitMakesEveryPlayerCloseAndEndsTheThread) {
    player.FVideoState = state.get();
    other.FVideoState = state.get();
    new TSDLEventThread();
    ASSERT_NE(SDLEventThread.load(), nullptr);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Puts the event straight into SDL's own queue for the thread to find; the result is the
    // number of events added.
    ASSERT_EQ(lib::SDL_PeepEvents(&quit, 1, SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1);
    for (auto* p : {&player, &other}) {
        ASSERT_EQ(p->FEventQueue->Event()->WaitFor(10000), plat::TWaitResult::wrSignaled);
        SDL_Event event;
        ASSERT_TRUE(p->FEventQueue->Get(&event, FF_QUIT_EVENT));
        // The quit reaches each player as an FF_QUIT_EVENT that carries the player's video state
        // in data1.
        EXPECT_EQ(event.user.data1, state.get());
    }
    // The global pointer becomes null when the thread ends. The result of the wait is not used,
    // because the next line checks the same condition.
    test_support::PumpUntil([] { return SDLEventThread.load() == nullptr; });
    EXPECT_EQ(SDLEventThread.load(), nullptr);
}

TEST_F(SDLEventThreadTest, WindowEventsGoToTheirWindowsPlayerOnly) {
    player.Fwindow = lib::SDL_CreateWindow("a", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    other.Fwindow = lib::SDL_CreateWindow("b", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(player.Fwindow, nullptr) << lib::SDL_GetError();
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    // The window id decides which player receives the event. Both players have a window, so a
    // wrong match would show up in the other one's queue.
    event.window.windowID = lib::SDL_GetWindowID(player.Fwindow);
    event.window.event = SDL_WINDOWEVENT_EXPOSED;
    DispatchSDLEvent(&event);
    event.window.event = SDL_WINDOWEVENT_MOVED; // not for players
    DispatchSDLEvent(&event);

    SDL_Event got;
    ASSERT_TRUE(player.FEventQueue->Popup(&got));
    EXPECT_EQ(got.window.event, SDL_WINDOWEVENT_EXPOSED);
    EXPECT_FALSE(player.FEventQueue->Popup(&got));
    EXPECT_FALSE(other.FEventQueue->Popup(&got));
}

TEST_F(SDLEventThreadTest, AFreedPlayerLeavesTheList) {
    {
        media_test::TTestPlayer gone;
        // The video state makes this player one that a quit would be sent to if it were still
        // listed after its destruction at the end of the block.
        gone.FVideoState = state.get();
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    DispatchSDLEvent(&quit); // must not reach the freed player
    SDL_Event got;
    EXPECT_FALSE(player.FEventQueue->Popup(&got)); // no file open here
}

} // namespace
