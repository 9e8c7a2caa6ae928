/*
 * Checks the way of an SDL event from the queue to its receiver. Handlers are registered by window
 * id, and RouteSDLEvent calls the matching one and tells whether anybody took the event. The pump
 * drains SDL's queue through the same routing and hands what is left to the fallback. The first
 * tests route hand-made events without starting SDL, while the pump tests push into a real queue.
 */
#include "engine/sdl_events.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "tests/engine/sdl_test_env.h"

namespace {

namespace lib = engine::lib;

using engine_test::WindowEvent;

class SDLEventsTest : public ::testing::Test {
protected:
    // Handlers and fallback are kept outside the fixture but capture it or a test's locals, so
    // they must be dropped before a later event could call them.
    void TearDown() override {
        for (uint32_t id : {7u, 8u, 9u})
            engine::RemoveSDLWindowHandler(id);
        engine::SetSDLEventFallback(nullptr);
    }
    // Records what each window got.
    void Watch(uint32_t Id) {
        engine::AddSDLWindowHandler(Id, [this, Id](const SDL_Event& AEvent) { Got.push_back({Id, AEvent.type}); });
    }
    // Pairs of window id and event type, in order of delivery.
    std::vector<std::pair<uint32_t, uint32_t>> Got;
};

TEST_F(SDLEventsTest, DeliversWindowBoundEventsByWindowId) {
    Watch(7);
    Watch(8);
    // Each event type keeps its windowID in its own union member, and not at the same offset in
    // all of them (a drop event has a pointer before it), so every case brings its own setter.
    struct Case {
        uint32_t Type;
        void (*SetWindow)(SDL_Event&, uint32_t);
    };
    const Case cases[] = {
        {SDL_WINDOWEVENT, [](SDL_Event& e, uint32_t id) { e.window.windowID = id; }},
        {SDL_KEYDOWN, [](SDL_Event& e, uint32_t id) { e.key.windowID = id; }},
        {SDL_TEXTINPUT, [](SDL_Event& e, uint32_t id) { e.text.windowID = id; }},
        {SDL_MOUSEMOTION, [](SDL_Event& e, uint32_t id) { e.motion.windowID = id; }},
        {SDL_MOUSEBUTTONUP, [](SDL_Event& e, uint32_t id) { e.button.windowID = id; }},
        {SDL_MOUSEWHEEL, [](SDL_Event& e, uint32_t id) { e.wheel.windowID = id; }},
        {SDL_DROPFILE, [](SDL_Event& e, uint32_t id) { e.drop.windowID = id; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Type);
        // Cleared for each case, so a size of 1 means exactly one delivery. Window 7 is watched
        // too and would add a second entry if it were called.
        Got.clear();
        SDL_Event event{};
        event.type = c.Type;
        c.SetWindow(event, 8);
        EXPECT_EQ(engine::SDLEventWindowID(event), 8u);
        EXPECT_TRUE(engine::RouteSDLEvent(event));
        ASSERT_EQ(Got.size(), 1u);
        EXPECT_EQ(Got[0].first, 8u);
        EXPECT_EQ(Got[0].second, c.Type);
    }

    Got.clear();
    // No window of that id, and events of no window: nobody takes them.
    EXPECT_FALSE(engine::RouteSDLEvent(WindowEvent(9, SDL_WINDOWEVENT_CLOSE)));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(engine::RouteSDLEvent(quit));
    EXPECT_TRUE(Got.empty());

    engine::RemoveSDLWindowHandler(8);
    EXPECT_FALSE(engine::RouteSDLEvent(WindowEvent(8, SDL_WINDOWEVENT_CLOSE)));
    // Removing window 8 must leave window 7 registered. Got was cleared before the refused events,
    // so this delivery is its only entry.
    EXPECT_TRUE(engine::RouteSDLEvent(WindowEvent(7, SDL_WINDOWEVENT_CLOSE)));
    EXPECT_EQ(Got.size(), 1u);
}

// The handler erases its own registration while it is being called, so routing must cope with the
// entry vanishing. The first event still counts as taken, and the second finds no handler, which
// leaves calls at 1.
TEST_F(SDLEventsTest, AHandlerMayRemoveItselfWhileItRuns) {
    int calls = 0;
    engine::AddSDLWindowHandler(7, [&calls](const SDL_Event&) {
        calls++;
        engine::RemoveSDLWindowHandler(7);
    });
    EXPECT_TRUE(engine::RouteSDLEvent(WindowEvent(7, SDL_WINDOWEVENT_CLOSE)));
    EXPECT_FALSE(engine::RouteSDLEvent(WindowEvent(7, SDL_WINDOWEVENT_CLOSE)));
    EXPECT_EQ(calls, 1);
}

class SDLEventPumpTest : public SDLEventsTest {
protected:
    void SetUp() override {
        engine_test::StartWithoutSDL();
        ASSERT_TRUE(engine::InitSDLClient(this, true)) << engine::SDLLoader()->LastErrMsg();
    }
    // Handlers go first, so that nothing reaches the test's objects while SDL shuts down.
    void TearDown() override {
        SDLEventsTest::TearDown();
        engine::SDLLoader()->QuitAll();
    }
    // SDL_PushEvent copies the event into the queue and returns 1 when it was added, 0 when a
    // filter dropped it. A failed assertion ends only Push, not the calling test.
    static void Push(SDL_Event Event) { ASSERT_EQ(lib::SDL_PushEvent(&Event), 1) << lib::SDL_GetError(); }
};

TEST_F(SDLEventPumpTest, TheUIThreadsPumpRoutesAndHandsTheRestToTheFallback) {
    Watch(7);
    std::vector<uint32_t> unclaimed;
    engine::SetSDLEventFallback([&unclaimed](const SDL_Event& AEvent) { unclaimed.push_back(AEvent.type); });
    engine::InstallSDLEventPump();

    Push(WindowEvent(7, SDL_WINDOWEVENT_CLOSE));
    Push(WindowEvent(9, SDL_WINDOWEVENT_CLOSE));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);

    // Another thread's pump leaves SDL's queue alone.
    std::thread([] { engine::PumpSDLEvents(); }).join();
    // The thread has been joined, so Got can be read without a lock.
    EXPECT_TRUE(Got.empty());

    // The UI thread's message pump serves SDL now.
    engine::PumpMessages();
    ASSERT_EQ(Got.size(), 1u);
    EXPECT_EQ(Got[0], std::make_pair(7u, uint32_t(SDL_WINDOWEVENT)));
    // The fallback's list is searched rather than compared whole, because SDL can queue events of
    // its own, such as those for added audio devices.
    EXPECT_NE(std::find(unclaimed.begin(), unclaimed.end(), uint32_t(SDL_WINDOWEVENT)), unclaimed.end());
    EXPECT_NE(std::find(unclaimed.begin(), unclaimed.end(), uint32_t(SDL_QUIT)), unclaimed.end());
    // Peeking with a null buffer only counts the queued events, so 0 means that the pump drained
    // everything.
    EXPECT_EQ(lib::SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
}

TEST_F(SDLEventPumpTest, PumpingWithoutSDLDoesNothing) {
    engine::SDLLoader()->QuitAll();
    Watch(7);
    engine::PumpSDLEvents();
    EXPECT_TRUE(Got.empty());
}

} // namespace
