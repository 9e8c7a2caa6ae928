/*
 * Checks how the loader finds shared libraries, binds their functions to the pointers in namespace
 * lib, and undoes both. The loader's state is shared by the whole process, so the fixture resets
 * it after each test. A load looks in the folder that a test has set and falls back to the
 * system's search for files missing there; a set is loaded as a whole or not at all. Failures are
 * checked through Load's result and the text of LastErrMsg.
 */
#include "engine/ff_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace engine;

namespace {

// Each test leaves the loader as it found it: nothing loaded, no overrides.
class LoaderTest : public ::testing::Test {
protected:
    void TearDown() override {
        FFLoader().Unload(AllLibraries);
        for (int id = 0; id < LibraryCount; ++id)
            FFLoader().SetLibraryName(static_cast<TLibrary>(id), "");
        TFFLoader::SetLibraryPath("");
        if (!Folder.empty()) fs::remove_all(Folder);
    }

    // A Libs folder holding a file that is not a library.
    std::string MakeFolderWithCorruptFile(const std::string& FileName) {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        Folder = fs::temp_directory_path() / ("pallo-libs-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before Load looks at it.
        std::ofstream(Folder / FileName) << "this is not an ELF file";
        return Folder.string();
    }

    fs::path Folder;
};

TEST_F(LoaderTest, FileNamesFollowTheSonames) {
    struct {
        TLibrary Lib;
        const char* Name;
    } cases[] = {{avUtil, "libavutil.so.57"},
                 {swScale, "libswscale.so.6"},
                 {swResample, "libswresample.so.4"},
                 {avCodec, "libavcodec.so.59"},
                 {avFormat, "libavformat.so.59"},
                 {avFilter, "libavfilter.so.8"},
                 {avDevice, "libavdevice.so.59"},
                 {myUtil, "libc.so.6"},
                 {SDL2, "libSDL2-2.0.so.0"},
                 {libSoundTouch, "libSoundTouchDll.so.1"},
                 {libMFX, "libmfx.so.1"}};
    for (const auto& c : cases)
        EXPECT_EQ(FFLoader().GetLibraryName(c.Lib), c.Name);
}

TEST_F(LoaderTest, LoadSetsMatchTheirMasks) {
    EXPECT_EQ(EngineLibraries, LibrarySet(avUtil) | LibrarySet(swScale) | LibrarySet(swResample) | LibrarySet(avCodec) |
                                   LibrarySet(avFormat) | LibrarySet(avFilter) | LibrarySet(avDevice) |
                                   LibrarySet(myUtil));
    EXPECT_EQ(ReaderLibraries, EngineLibraries & ~LibrarySet(avDevice));
    EXPECT_EQ(PlayerLibraries, EngineLibraries | LibrarySet(SDL2));
}

TEST_F(LoaderTest, LoadsEveryLibraryFromTheSystemAndBindsTheCells) {
    ASSERT_FALSE(FFLoader().Loaded(EngineLibraries));
    ASSERT_TRUE(FFLoader().Load(AllLibraries)) << TFFLoader::LastErrMsg();
    EXPECT_TRUE(FFLoader().Loaded(EngineLibraries));
    EXPECT_TRUE(FFLoader().Loaded(PlayerLibraries));
    EXPECT_NO_THROW(FFLoader().CheckLibAV(AllLibraries));
    EXPECT_NO_THROW(RequireLibraries(EngineLibraries));
    ASSERT_NE(lib::avcodec_get_name, nullptr);
    EXPECT_STREQ(lib::avcodec_get_name(AV_CODEC_ID_H264), "h264");
    EXPECT_NE(lib::SDL_Init, nullptr);
    EXPECT_NE(lib::SoundTouchVersionId, 0u);
    // Optional names of a custom FFmpeg build stay null without failing.
    EXPECT_EQ(lib::ff_guess_image2_codec, nullptr);

    FFLoader().Unload(AllLibraries);
    EXPECT_FALSE(FFLoader().Loaded(avUtil));
    // Cells go back to null, because an address inside an unloaded library must not be called.
    EXPECT_EQ(lib::avcodec_get_name, nullptr);
    EXPECT_EQ(lib::SoundTouchVersionId, 0u);
}

TEST_F(LoaderTest, ComponentsRefuseToWorkBeforeLoading) {
    try {
        RequireLibraries(ReaderLibraries);
        // FAIL returns from the test and does not throw, so the handler below cannot take it for
        // the expected exception.
        FAIL() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "FFmpeg libraries not loaded.");
    }
    try {
        FFLoader().CheckLibAV(EngineLibraries);
        FAIL() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Library libavutil not loaded.");
    }
}

TEST_F(LoaderTest, CorruptLibraryInTheLibsFolderFailsAndLeavesNothingLoaded) {
    std::string folder = MakeFolderWithCorruptFile("libavutil.so.57");
    TFFLoader::SetLibraryPath(folder);
    // A file that is present but broken ends the load; the system's copy is not tried instead,
    // unlike for a file the folder lacks.
    EXPECT_FALSE(FFLoader().Load(EngineLibraries));
    std::string expected = "Load library " + folder + "/libavutil.so.57 error(#8): ";
    // rfind from position 0 can match at the start alone, which makes this a test for a prefix.
    // What follows the colon is not compared.
    EXPECT_EQ(TFFLoader::LastErrMsg().rfind(expected, 0), 0u) << TFFLoader::LastErrMsg();
    for (int id = 0; id < LibraryCount; ++id)
        EXPECT_FALSE(FFLoader().Loaded(static_cast<TLibrary>(id)));
    EXPECT_EQ(lib::av_malloc, nullptr);
}

TEST_F(LoaderTest, TheCRunTimeIsAlwaysFoundByTheSystemSearch) {
    // The broken libc.so.6 would fail the load if it were tried, so success shows that the folder
    // is skipped for this library.
    std::string folder = MakeFolderWithCorruptFile("libc.so.6");
    TFFLoader::SetLibraryPath(folder);
    EXPECT_TRUE(FFLoader().Load(myUtil)) << TFFLoader::LastErrMsg();
    EXPECT_NE(lib::snprintf, nullptr);
}

TEST_F(LoaderTest, AFailingMemberUnloadsTheWholeSet) {
    ASSERT_TRUE(FFLoader().Load(avUtil));
    FFLoader().SetLibraryName(avFilter, "/nonexistent/libavfilter-missing.so.8");
    EXPECT_FALSE(FFLoader().Load(EngineLibraries));
    // The override is a full path, but the message gives the file name alone.
    EXPECT_EQ(TFFLoader::LastErrMsg().rfind("Load library libavfilter-missing.so.8 error(#2): ", 0), 0u)
        << TFFLoader::LastErrMsg();
    // Members loaded before this call go too.
    EXPECT_FALSE(FFLoader().Loaded(avUtil));
    EXPECT_FALSE(FFLoader().Loaded(avCodec));
}

TEST_F(LoaderTest, ALibraryWithoutAMandatoryFunctionIsNotKept) {
    // libz.so.1 opens as a library but lacks avdevice_register_all, so the failure comes at
    // binding rather than at opening.
    FFLoader().SetLibraryName(avDevice, "libz.so.1");
    EXPECT_FALSE(FFLoader().Load(avDevice));
    EXPECT_EQ(TFFLoader::LastErrMsg().rfind("Load function avdevice_register_all@libz.so.1 error: ", 0), 0u)
        << TFFLoader::LastErrMsg();
    EXPECT_FALSE(FFLoader().Loaded(avDevice));
    EXPECT_EQ(lib::avdevice_register_all, nullptr);
}

TEST_F(LoaderTest, LoadingTwiceKeepsTheFirstBindingAndANewNameUnloads) {
    ASSERT_TRUE(FFLoader().Load(avUtil));
    auto* cell = lib::av_malloc;
    ASSERT_TRUE(FFLoader().Load(avUtil));
    EXPECT_EQ(lib::av_malloc, cell);

    // A different name drops the loaded library at once, so the next Load binds from the new file
    // instead of keeping the old one.
    FFLoader().SetLibraryName(avUtil, "/usr/lib/x86_64-linux-gnu/libavutil.so.57");
    EXPECT_FALSE(FFLoader().Loaded(avUtil));
    EXPECT_TRUE(FFLoader().Load(avUtil)) << TFFLoader::LastErrMsg();
}

TEST_F(LoaderTest, AFolderThatLacksTheFileFallsBackToTheSystemSearch) {
    std::string folder = MakeFolderWithCorruptFile("unrelated.so");
    TFFLoader::SetLibraryPath(folder);
    // None of the wanted files is in the folder, so they have to come from the system.
    EXPECT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
}

} // namespace
