/*
 * Checks how the SDL loader shares one running SDL among several clients. A client is just an
 * address: Init or WasInit registers it, Quit removes it, and SDL stops when the last one goes.
 * The loader is reached through a global accessor and outlives each test, so the fixture quits all
 * clients before and after. SDL's own functions are asked as well, to compare the loader's answers
 * with SDL's real state.
 */
#include "engine/sdl2_stubs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/ff_loader.h"
#include "tests/engine/sdl_test_env.h"

namespace {

namespace lib = engine::lib;
using engine::SDLLoader;

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

class SDLLoaderTest : public ::testing::Test {
protected:
    // The drivers are set again for each test because setenv lasts for the whole process, and one
    // test below changes the video driver to "offscreen".
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        engine_test::LoadPlayerLibraries();
        SDLLoader()->QuitAll();
    }
    void TearDown() override { SDLLoader()->QuitAll(); }
    // SDL_WasInit returns the bits of the mask that are started, so this looks at the audio
    // subsystem only. Video is asked for separately where it matters.
    bool SDLRunning() const { return lib::SDL_WasInit(SDL_INIT_AUDIO) != 0; }
    // Only the addresses count, as three distinct client identities. The values are never read.
    int first = 0, second = 0, third = 0;
};

TEST_F(SDLLoaderTest, ListsVersionAndDrivers) {
    engine::TSDL_Version version = SDLLoader()->SDLVersion();
    EXPECT_EQ(version.major, 2);
    EXPECT_TRUE(Contains(SDLLoader()->AudioDrivers(), "dummy"));
    EXPECT_TRUE(Contains(SDLLoader()->AudioDrivers(), "disk"));
    EXPECT_TRUE(Contains(SDLLoader()->VideoDrivers(), "dummy"));
    // Nothing runs yet: no current drivers, no devices.
    EXPECT_EQ(SDLLoader()->CurrentAudioDriver(), "");
    EXPECT_TRUE(SDLLoader()->AudioDevices().empty());
}

TEST_F(SDLLoaderTest, StartsOnceForSeveralClientsAndStopsWithTheLast) {
    ASSERT_TRUE(SDLLoader()->Init(&first, "dummy", "dummy", true)) << SDLLoader()->LastErrMsg();
    EXPECT_TRUE(SDLRunning());
    EXPECT_EQ(SDLLoader()->CurrentAudioDriver(), "dummy");
    EXPECT_EQ(SDLLoader()->CurrentVideoDriver(), "dummy");
    // The devices are SDL's playback devices, in order.
    std::vector<std::string> devices = SDLLoader()->AudioDevices();
    ASSERT_EQ(static_cast<int>(devices.size()), lib::SDL_GetNumAudioDevices(0));
    for (size_t i = 0; i < devices.size(); i++)
        EXPECT_EQ(devices[i], lib::SDL_GetAudioDeviceName(static_cast<int>(i), 0));

    // A second client with other drivers joins without a restart.
    ASSERT_TRUE(SDLLoader()->Init(&second, "disk", "offscreen", true));
    // The loader's name and SDL's own are both compared, so a restart on "disk" would show even if
    // the loader still reported the old name.
    EXPECT_EQ(SDLLoader()->CurrentAudioDriver(), "dummy");
    EXPECT_EQ(lib::SDL_GetCurrentAudioDriver(), std::string("dummy"));
    EXPECT_EQ(SDLLoader()->ClientCount(), 2);
    // Asking again changes nothing.
    ASSERT_TRUE(SDLLoader()->Init(&second, "dummy", "dummy", true));
    EXPECT_EQ(SDLLoader()->ClientCount(), 2);

    // The count goes from 2 to 1 here and SDL keeps running. Only the second Quit brings it to 0
    // and stops SDL.
    SDLLoader()->Quit(&first);
    EXPECT_TRUE(SDLRunning());
    SDLLoader()->Quit(&second);
    EXPECT_FALSE(SDLRunning());
    EXPECT_EQ(SDLLoader()->CurrentAudioDriver(), "");
    EXPECT_TRUE(SDLLoader()->AudioDevices().empty());
}

TEST_F(SDLLoaderTest, WasInitRegistersAClientWhileSDLRuns) {
    // A refused WasInit must not leave the client registered, or the count would be 1 with nothing
    // running.
    EXPECT_FALSE(SDLLoader()->WasInit(&third)); // nothing runs
    EXPECT_EQ(SDLLoader()->ClientCount(), 0);

    ASSERT_TRUE(SDLLoader()->Init(&first, "dummy", "", false));
    EXPECT_TRUE(SDLLoader()->WasInit(&third));
    SDLLoader()->Quit(&first);
    EXPECT_TRUE(SDLRunning()); // the third client keeps it running
    SDLLoader()->Quit(&third);
    EXPECT_FALSE(SDLRunning());
}

TEST_F(SDLLoaderTest, QuitNilReleasesEveryClient) {
    ASSERT_TRUE(SDLLoader()->Init(&first, "dummy", "dummy", true));
    // Empty driver names are accepted from a client that joins while SDL runs.
    ASSERT_TRUE(SDLLoader()->Init(&second, "", "", true));
    SDLLoader()->Quit(nullptr);
    EXPECT_EQ(SDLLoader()->ClientCount(), 0);
    EXPECT_FALSE(SDLRunning());
}

TEST_F(SDLLoaderTest, RefusesUnknownDriversWithoutStartingSDL) {
    EXPECT_FALSE(SDLLoader()->Init(&first, "nosuchaudio", "dummy", true));
    EXPECT_EQ(SDLLoader()->LastErrMsg(), "Audio driver \"nosuchaudio\" not available");
    EXPECT_FALSE(SDLRunning());
    EXPECT_EQ(SDLLoader()->ClientCount(), 0);

    // The audio name is valid this time, so the refusal can only come from the video name, and
    // audio must not be left started by it.
    EXPECT_FALSE(SDLLoader()->Init(&first, "dummy", "nosuchvideo", true));
    EXPECT_EQ(SDLLoader()->LastErrMsg(), "Video driver \"nosuchvideo\" not available");
    EXPECT_FALSE(SDLRunning());
}

TEST_F(SDLLoaderTest, ClientsWithoutDriversKeepTheEnvironmentsAndGetVideoLate) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // A sound-only client first: SDL runs without video, and the video
    // driver the environment names is still there for later.
    ASSERT_TRUE(engine::InitSDLClient(&first, false)) << SDLLoader()->LastErrMsg();
    EXPECT_EQ(SDLLoader()->CurrentAudioDriver(), "dummy");
    // Zero means that video has not been started, although the loader already has a client.
    EXPECT_EQ(lib::SDL_WasInit(SDL_INIT_VIDEO), 0u);
    ASSERT_NE(std::getenv("SDL_VIDEODRIVER"), nullptr);
    EXPECT_STREQ(std::getenv("SDL_VIDEODRIVER"), "offscreen");

    // Video is added to the SDL that already runs for the first client. The name "offscreen"
    // differs from the fixture's "dummy", which proves that it was read from the environment as
    // this test set it.
    ASSERT_TRUE(engine::InitSDLClient(&second, true)) << SDLLoader()->LastErrMsg();
    EXPECT_NE(lib::SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EQ(SDLLoader()->CurrentVideoDriver(), "offscreen");
    EXPECT_EQ(SDLLoader()->ClientCount(), 2);

    SDLLoader()->Quit(&first);
    SDLLoader()->Quit(&second);
    EXPECT_FALSE(SDLRunning());
}

TEST_F(SDLLoaderTest, FollowsTheBindingOfSDL2) {
    ASSERT_TRUE(SDLLoader()->Init(&first, "dummy", "dummy", true));
    // Unloading quits every client first and empties the lists.
    engine::FFLoader().Unload(engine::SDL2);
    EXPECT_EQ(SDLLoader()->ClientCount(), 0);
    EXPECT_TRUE(SDLLoader()->AudioDrivers().empty());
    // With SDL2 unbound the version reads as zero instead of the last known one.
    EXPECT_EQ(SDLLoader()->SDLVersion().major, 0);
    EXPECT_FALSE(SDLLoader()->Init(&first, "dummy", "dummy", true));
    EXPECT_EQ(SDLLoader()->LastErrMsg(), "SDL2 not loaded.");

    // The binding has to be restored here: LoadPlayerLibraries loads only once per process, so
    // later tests in this binary would otherwise run without SDL2.
    ASSERT_TRUE(engine::FFLoader().Load(engine::SDL2));
    EXPECT_TRUE(Contains(SDLLoader()->AudioDrivers(), "dummy"));
    EXPECT_EQ(SDLLoader()->SDLVersion().major, 2);
    // Loading binds the library again but starts nothing, and the clients from before the unload
    // do not come back.
    EXPECT_FALSE(SDLRunning());
}

} // namespace
