// Hooks and previews on real conversions: lavfi inputs converted on the
// engine's thread, the output decoded again and its pixels checked.
#include "tests/engine/ffmpeg_fixture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "platform/rtl/main_thread.h"
#include "tests/engine/sdl_test_env.h"
#include "tests/support/main_thread_fixture.h"

using namespace ffmpeg_test;

namespace {

// An engine whose preview internals the tests can reach: the using-declarations republish
// inherited members as public, so a test can set the preview interval, read the sound buffer's
// counters or call the two AudioPreview methods with no conversion running.
class THookFFmpeg : public TCustomFFmpeg {
public:
    THookFFmpeg() { InitOptionDef(); }

    using TCustomFFmpeg::AudioPreviewOpen;
    using TCustomFFmpeg::AudioPreviewResample;
    using TCustomFFmpeg::FDesireAudioParam;
    using TCustomFFmpeg::FHookLock;
    using TCustomFFmpeg::FOutputVideoHook;
    using TCustomFFmpeg::FPostHooks;
    using TCustomFFmpeg::FPreviewAudio;
    using TCustomFFmpeg::FPreviewInterval;
    using TCustomFFmpeg::FWaveBuffer;
    using TCustomFFmpeg::FWavePlayer;

    // Reads the previewer under FHookLock, because a test calls this while the engine's thread is
    // converting and may create or free the previewer. Returns 0 when there is no previewer, which
    // the window test takes as a failure.
    uint32_t PreviewWindowID() {
        std::lock_guard guard(FHookLock);
        return FOutputVideoHook.Previewer ? FOutputVideoHook.Previewer->WindowID() : 0;
    }
    bool HasPostHook(TPostHook AHook) {
        std::lock_guard guard(FHookLock);
        return FPostHooks.Has(AHook);
    }
};

// Ten black pictures, and the same with a picture that changes.
const char* const Black = "color=c=black:size=160x120:rate=25:duration=0.4";
const char* const Red = "color=c=red:size=160x120:rate=25:duration=0.4";
// Raw video keeps the samples as they were handed to the encoder, so a luma check measures the
// painting and not coding loss. With yuv420p plane 0 holds one luma byte per pixel, which is what
// SquareLuma indexes.
const char* const RawOut = "-c:v rawvideo -pix_fmt yuv420p";
// Follows from the sources above: 25 pictures a second for 0.4 seconds is 10. Change it together
// with Black and Red.
constexpr int Frames = 10;

// Works together with the step of 12 in SquareX: neighbouring squares overlap by 4 columns, but
// the checks read the centre, 8 columns in. Square 1 covers columns 0 to 15 and the centre of
// square 2 is column 20, so one picture's square is not mistaken for the next one's.
constexpr int SquareSize = 16;
constexpr int SquareY = 40;
// Each picture's square sits somewhere else, so that pictures can be told apart.
int SquareX(int AFrameNumber) {
    // Picture numbers start at 1: picture 1 gives 0, picture 10 gives 108, so the last square ends
    // at column 123 of 160.
    return 12 * (AFrameNumber - 1);
}

// Fills the square with 255 in every byte, which is white whatever the order of the colours.
// Nothing is clipped, so the square has to lie inside the bitmap.
void PaintSquare(plat::TBitmap* ABitmap, int AX, int AY) {
    ASSERT_TRUE(ABitmap->PixelFormat() == plat::pf32bit || ABitmap->PixelFormat() == plat::pf24bit);
    const int bytes = ABitmap->PixelFormat() == plat::pf32bit ? 4 : 3;
    for (int y = AY; y < AY + SquareSize; ++y)
        for (int x = AX; x < AX + SquareSize; ++x)
            std::memset(ABitmap->ScanLine(y) + x * bytes, 255, static_cast<size_t>(bytes));
}

// Luma in the middle of a square at (AX, AY).
int SquareLuma(const AVFrame* AFrame, int AX, int AY) {
    const int x = AX + SquareSize / 2;
    const int y = AY + SquareSize / 2;
    // Rows are linesize bytes apart, which may be more than the width because of padding.
    return AFrame->data[0][y * AFrame->linesize[0] + x];
}

// Blue, green, red of a 24- or 32-bit bitmap's pixel.
std::array<int, 3> BitmapPixel(const plat::TBitmap& ABitmap, int AX, int AY) {
    const int bytes = ABitmap.PixelFormat() == plat::pf32bit ? 4 : 3;
    const uint8_t* p = ABitmap.ScanLine(AY) + AX * bytes;
    return {p[0], p[1], p[2]};
}

// Gives the decoded pictures of the file's best video stream. When the file cannot be opened, has
// no video stream or its decoder does not open, the result is empty, so a test that compares the
// size with Frames fails there and not on an index.
std::vector<TFramePtr> DecodeVideo(const std::string& AFileName) {
    std::vector<TFramePtr> frames;
    AVFormatContext* ctx = nullptr;
    if (lib::avformat_open_input(&ctx, AFileName.c_str(), nullptr, nullptr) < 0) return frames;
    TInputContextPtr input(ctx);
    lib::avformat_find_stream_info(ctx, nullptr);
    const int index = lib::av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return frames;
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    TCodecContextPtr dec(lib::avcodec_alloc_context3(lib::avcodec_find_decoder(par->codec_id)));
    if (lib::avcodec_parameters_to_context(dec.get(), par) < 0 || lib::avcodec_open2(dec.get(), nullptr, nullptr) < 0)
        return frames;
    TPacketPtr pkt(lib::av_packet_alloc());
    // Collects what the decoder has ready. A negative result ends it, be it a request for more
    // input, the end or an error.
    auto drain = [&] {
        for (;;) {
            TFramePtr frame(lib::av_frame_alloc());
            if (lib::avcodec_receive_frame(dec.get(), frame.get()) < 0) return;
            frames.push_back(std::move(frame));
        }
    };
    while (lib::av_read_frame(ctx, pkt.get()) >= 0) {
        // Packets of other streams are skipped but still unreferenced. The decoder is drained
        // after each packet, so it has room for the next one.
        if (pkt->stream_index == index) lib::avcodec_send_packet(dec.get(), pkt.get());
        lib::av_packet_unref(pkt.get());
        drain();
    }
    // A null packet tells the decoder that the input has ended; it then gives up the pictures it
    // still holds back.
    lib::avcodec_send_packet(dec.get(), nullptr);
    drain();
    return frames;
}

// However a test leaves (an ASSERT included), the conversion lets go of the
// test's locals before they go: the wake-up is removed, the gate opens and the
// engine stops, serving the UI thread while it waits.
class TConversionGuard {
public:
    TConversionGuard(THookFFmpeg& AEngine, plat::TEvent& AGate) : FEngine(AEngine), FGate(AGate) {}
    // The gate has to open before Stop: a hook waiting on it holds the engine's thread for up to
    // 30 seconds, and a waiting Stop would last as long.
    ~TConversionGuard() {
        plat::SetMainThreadWakeup(nullptr);
        FGate.SetEvent();
        FEngine.Stop(true);
    }
    TConversionGuard(const TConversionGuard&) = delete;
    TConversionGuard& operator=(const TConversionGuard&) = delete;

private:
    // Plain references, so a guard is declared after the gate and the locals its hooks capture:
    // locals are destroyed in reverse order, and the guard's destructor then runs while they still
    // exist.
    THookFFmpeg& FEngine;
    plat::TEvent& FGate;
};

// The test's thread plays the UI thread while the engine converts on its own. OnTerminate sets
// Ended, which the tests poll while they serve the calls posted to the UI thread; a plain wait
// would block a paint that needs this thread, and the conversion with it.
class FFmpegHooksTest : public FFmpegTest {
protected:
    void SetUp() override {
        engine_test::UseHeadlessSDL();
        FFmpegTest::SetUp();
        engine_test::LoadPlayerLibraries();
        NewEngine();
    }
    // The wake-up goes first in case a test left early with it set. The engine is freed before SDL
    // quits, because it may still own a preview window.
    void TearDown() override {
        plat::SetMainThreadWakeup(nullptr);
        FreeEngine();
        SDLLoader()->QuitAll();
        FFmpegTest::TearDown();
    }

    // A fresh engine for each case of a table.
    void NewEngine() {
        // The old engine goes before Ended is reset; the other way round, its OnTerminate could
        // mark the new engine's conversion as ended.
        FreeEngine();
        Ended.ResetEvent();
        Hooked = std::make_unique<THookFFmpeg>();
        Hooked->OnTerminate = [this](plat::TObject*) { Ended.SetEvent(); };
    }
    void FreeEngine() {
        // A preview window goes through the UI thread: it is served until the
        // engine is gone, however long that takes, since the join cannot pump.
        std::atomic<bool> freed{false};
        std::thread owner([&] {
            Hooked.reset();
            freed = true;
        });
        while (!freed)
            plat::CheckSynchronize(5);
        owner.join();
    }

    // Gives the negative code of the first step that failed, else the output's result; the output
    // is not opened when the input fails. With "-f lavfi" the input name is a filter description,
    // so no input file is needed.
    int Open(const std::string& AInput, const std::string& AOutput, const std::string& AOptions,
             const std::string& AInputOptions = "-f lavfi") {
        const int ret = Hooked->OpenInputFile(AInputOptions, "", AInput);
        return ret < 0 ? ret : Hooked->OpenOutputFile(AOptions, "", AOutput);
    }
    // Runs the conversion on the engine's thread while this (the UI) thread
    // serves its calls; AWhileWaiting runs between the calls.
    void Convert(const std::function<void()>& AWhileWaiting = nullptr) {
        Hooked->StartConvert(true);
        const bool ended = test_support::PumpUntil(
            [&] {
                if (AWhileWaiting) AWhileWaiting();
                return Ended.IsSet();
            },
            60000);
        // Stopped before anything can fail: the hooks use the caller's locals.
        Hooked->Stop(true);
        // Returns from Convert only, so the caller's own checks still run after a timeout.
        ASSERT_TRUE(ended);
        EXPECT_FALSE(Hooked->FatalException()) << Hooked->FatalMessage();
        EXPECT_TRUE(Hooked->Finished()) << Hooked->LastErrMsg();
    }

    std::unique_ptr<THookFFmpeg> Hooked;
    // Destroyed before Hooked, as members go in reverse order, while the engine's OnTerminate
    // still refers to it. TearDown therefore frees the engine first.
    plat::TEvent Ended{true, false};
};

// Picture hooks -----------------------------------------------------------------------------------

TEST_F(FFmpegHooksTest, OutputVideoHookPaintsTheEncodedPictureOnlyWhenItAsksForTheUpdate) {
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "update" : "no update");
        NewEngine();
        const std::string out = Path(update ? "painted.nut" : "unpainted.nut");
        std::vector<int> numbers;
        Hooked->OnOutputVideoHook = [&](plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t,
                                        bool& AUpdate, bool&) {
            EXPECT_EQ(Sender, Hooked.get());
            EXPECT_EQ(ABitmap->Width(), 160);
            EXPECT_EQ(ABitmap->Height(), 120);
            numbers.push_back(AFrameNumber);
            // Painted in both cases, so the flag alone decides whether the square reaches the
            // encoder.
            PaintSquare(ABitmap, SquareX(AFrameNumber), SquareY);
            AUpdate = update;
        };
        ASSERT_EQ(Open(Black, out, RawOut), 0) << Hooked->LastErrMsg();
        Convert();

        ASSERT_EQ(numbers.size(), size_t(Frames));
        for (int i = 0; i < Frames; ++i)
            EXPECT_EQ(numbers[size_t(i)], i + 1);
        const auto frames = DecodeVideo(out);
        ASSERT_EQ(frames.size(), size_t(Frames));
        for (int i = 0; i < Frames; ++i) {
            SCOPED_TRACE(i);
            // In limited-range YUV white has luma 235 and black 16, so 200 and 40 tell them apart
            // with room to spare.
            EXPECT_EQ(SquareLuma(frames[size_t(i)].get(), SquareX(i + 1), SquareY) > 200, update);
            EXPECT_LT(SquareLuma(frames[size_t(i)].get(), 140, 90), 40); // outside every square
        }
    }
}

TEST_F(FFmpegHooksTest, InputVideoHookPaintsEveryPictureEvenWhenTheFiltersHoldThemAll) {
    // "reverse" keeps every picture until the input ends: each must keep the
    // square painted on it, not the last one's.
    const std::string out = Path("reversed.nut");
    // The hook leaves the update flag as it came, and the checks below still want its square in
    // the output: an input hook's painting goes on to the filters without being asked for.
    Hooked->OnInputVideoHook = [&](plat::TObject*, plat::TBitmap* ABitmap, int AFrameNumber, int64_t, bool&, bool&) {
        PaintSquare(ABitmap, SquareX(AFrameNumber), SquareY);
    };
    ASSERT_EQ(Open(Black, out, std::string(RawOut) + " -vf reverse"), 0) << Hooked->LastErrMsg();
    Convert();

    const auto frames = DecodeVideo(out);
    ASSERT_EQ(frames.size(), size_t(Frames));
    for (int i = 0; i < Frames; ++i) {
        SCOPED_TRACE(i);
        // The first picture out is the last one in: i = 0 shows source 10 with its square at
        // column 108, i = 9 shows source 1 at column 0.
        const int source = Frames - i; // the input picture shown here
        EXPECT_GT(SquareLuma(frames[size_t(i)].get(), SquareX(source), SquareY), 200);
        // Looks for the last square in the other pictures, where it would turn up if they all
        // shared one buffer. Source 9 is told apart too: its square ends at column 111 and the
        // sample is column 116.
        if (source != Frames) {
            EXPECT_LT(SquareLuma(frames[size_t(i)].get(), SquareX(Frames), SquareY), 40);
        }
    }
}

TEST_F(FFmpegHooksTest, FrameHooksGetTheDecodedAndTheEncodedPictureWithTheirOwnSizeAndFormat) {
    struct TCall {
        AVPixelFormat Format;
        int Number, Width, Height;
        int64_t PTS;
        bool HasPlanes;
    };
    std::vector<TCall> in, out;
    // Captures the caller's vector itself and not the parameter, so the returned hook stays valid
    // after recorder returns, as long as in and out exist.
    auto recorder = [](std::vector<TCall>& ACalls) {
        return [&ACalls](plat::TObject*, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber, int AWidth,
                         int AHeight, int64_t APTS) {
            ACalls.push_back(
                {APixFmt, AFrameNumber, AWidth, AHeight, APTS, APicture->data[0] && APicture->linesize[0] >= AWidth});
        };
    };
    Hooked->OnInputFrameHook = recorder(in);
    Hooked->OnOutputFrameHook = recorder(out);
    // The -s option makes the two sides differ: the input hook must report 160x120 and the output
    // hook 80x60, so swapped pictures cannot pass.
    ASSERT_EQ(
        Open("testsrc=size=160x120:rate=25:duration=0.4", Path("small.nut"), "-c:v rawvideo -pix_fmt yuv420p -s 80x60"),
        0)
        << Hooked->LastErrMsg();
    Convert();

    ASSERT_EQ(in.size(), size_t(Frames));
    ASSERT_EQ(out.size(), size_t(Frames));
    for (int i = 0; i < Frames; ++i) {
        SCOPED_TRACE(i);
        const TCall& a = in[size_t(i)];
        EXPECT_EQ(a.Format, AV_PIX_FMT_RGB24);
        EXPECT_EQ(a.Number, i + 1);
        EXPECT_EQ(a.Width, 160);
        EXPECT_EQ(a.Height, 120);
        // Stamps reach the hooks in microseconds: at 25 a second, picture 3 (i = 2) is at 80000.
        EXPECT_EQ(a.PTS, i * 40000);
        EXPECT_TRUE(a.HasPlanes);
        const TCall& b = out[size_t(i)];
        EXPECT_EQ(b.Format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(b.Number, i + 1);
        EXPECT_EQ(b.Width, 80);
        EXPECT_EQ(b.Height, 60);
        EXPECT_EQ(b.PTS, i * 40000);
        EXPECT_TRUE(b.HasPlanes);
    }
}

TEST_F(FFmpegHooksTest, AVideoHookThatStopsGetsNoMoreCallsWhileTheOtherHooksGoOn) {
    int videoCalls = 0, frameCalls = 0;
    Hooked->OnOutputVideoHook = [&](plat::TObject*, plat::TBitmap*, int, int64_t, bool&, bool& AStopHook) {
        // The count goes up before the comparison, so the third call is the one that asks to stop.
        AStopHook = ++videoCalls == 3;
    };
    Hooked->OnOutputFrameHook = [&](plat::TObject*, AVFrame*, AVPixelFormat, int, int, int, int64_t) { ++frameCalls; };
    ASSERT_EQ(Open(Black, Path("stopped.nut"), RawOut), 0) << Hooked->LastErrMsg();
    Convert();
    EXPECT_EQ(videoCalls, 3);
    // The engine clears the handler itself; a caller that wants the hook back has to assign it
    // again.
    EXPECT_FALSE(Hooked->OnOutputVideoHook);
    EXPECT_EQ(frameCalls, Frames);
}

TEST_F(FFmpegHooksTest, AVideoHookThatThrowsIsLoggedLeavesThePictureAloneAndKeepsFiring) {
    const std::string out = Path("thrown.nut");
    int calls = 0;
    Hooked->OnOutputVideoHook = [&](plat::TObject*, plat::TBitmap* ABitmap, int AFrameNumber, int64_t, bool&, bool&) {
        ++calls;
        // Paints before it throws, so the output shows whether the abandoned painting gets
        // through.
        PaintSquare(ABitmap, SquareX(AFrameNumber), SquareY);
        throw plat::Exception("painting failed");
    };
    ASSERT_EQ(Open(Black, out, RawOut), 0) << Hooked->LastErrMsg();
    TLogLines log(llError);
    Convert();
    EXPECT_EQ(calls, Frames);
    EXPECT_EQ(log.Count("Error occurs VideoHook event: painting failed"), Frames);
    for (const auto& frame : DecodeVideo(out))
        EXPECT_LT(SquareLuma(frame.get(), SquareX(1), SquareY), 40);
}

// Picture preview ---------------------------------------------------------------------------------

TEST_F(FFmpegHooksTest, PreviewBitmapShowsTheEncodedPictureConvertingAgainWhenTheHookDidNotUpdate) {
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "update" : "no update");
        NewEngine();
        // The first picture is previewed (the clock is far past 0 then); the
        // others come within the ten seconds.
        Hooked->FPreviewInterval = 10000000;
        Hooked->SetPostHooks({phBitmap});
        Hooked->OnOutputVideoHook = [&](plat::TObject*, plat::TBitmap* ABitmap, int AFrameNumber, int64_t,
                                        bool& AUpdate, bool&) {
            PaintSquare(ABitmap, SquareX(AFrameNumber), SquareY);
            AUpdate = update;
        };
        struct TPreview {
            int Number;
            int64_t PTS;
            int Width, Height;
            std::array<int, 3> Square, Outside;
        };
        std::vector<TPreview> previews;
        Hooked->OnPreviewBitmap = [&](plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
            EXPECT_EQ(Sender, Hooked.get());
            previews.push_back({AFrameNumber, APTS, ABitmap->Width(), ABitmap->Height(),
                                BitmapPixel(*ABitmap, SquareX(1) + 8, SquareY + 8), BitmapPixel(*ABitmap, 140, 90)});
        };
        ASSERT_EQ(Open(Red, Path("preview.nut"), RawOut), 0) << Hooked->LastErrMsg();
        Convert();

        ASSERT_EQ(previews.size(), 1u);
        const TPreview& p = previews[0];
        EXPECT_EQ(p.Number, 1);
        EXPECT_EQ(p.PTS, 0);
        EXPECT_EQ(p.Width, 160);
        EXPECT_EQ(p.Height, 120);
        // Red outside the square; the square white only when it was encoded.
        EXPECT_LT(p.Outside[0], 60);
        EXPECT_LT(p.Outside[1], 60);
        EXPECT_GT(p.Outside[2], 200);
        // Red alone has low blue and green, so both are high only where white was laid. Without an
        // update the hook has still painted its bitmap, and a preview that reused it would show a
        // square the encoder did not get.
        EXPECT_EQ(p.Square[0] > 200 && p.Square[1] > 200, update);
    }
}

// With an interval of 100000 microseconds and pictures 40 ms apart, the next preview is due at the
// third picture after the last one at the nominal pace, 120 ms on.
TEST_F(FFmpegHooksTest, PreviewBitmapComesNoMoreOftenThanTheInterval) {
    // Read at the native rate, one second of pictures spans several intervals.
    Hooked->FPreviewInterval = 100000;
    Hooked->SetPostHooks({phBitmap});
    std::vector<int64_t> times;
    std::vector<int> numbers;
    Hooked->OnPreviewBitmap = [&](plat::TObject*, plat::TBitmap*, int AFrameNumber, int64_t) {
        // Takes the engine's own stamp, so the gaps measured below are the ones it goes by and not
        // the delay of this callback.
        times.push_back(Hooked->FOutputVideoHook.preview_last_time);
        numbers.push_back(AFrameNumber);
    };
    ASSERT_EQ(Open("color=c=red:size=160x120:rate=25:duration=1", Path("paced.nut"), RawOut, "-f lavfi -re"), 0)
        << Hooked->LastErrMsg();
    Convert();

    // At least two are needed for the loop to compare anything, and fewer than the 25 pictures
    // shows that some were held back.
    ASSERT_GE(times.size(), 2u);
    EXPECT_LT(times.size(), 25u);
    EXPECT_EQ(numbers[0], 1);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i] - times[i - 1], 100000);
        EXPECT_GT(numbers[i], numbers[i - 1]);
    }
}

TEST_F(FFmpegHooksTest, PreviewBitmapTakesPrecedenceOverThePreviewWindow) {
    Hooked->FPreviewInterval = -1; // every picture
    Hooked->SetPostHooks({phBitmap, phPreview});
    int previews = 0;
    bool window = false;
    Hooked->OnPreviewBitmap = [&](plat::TObject*, plat::TBitmap*, int, int64_t) {
        ++previews;
        window |= Hooked->FOutputVideoHook.Previewer != nullptr;
    };
    ASSERT_EQ(Open(Black, Path("both.nut"), RawOut), 0) << Hooked->LastErrMsg();
    Convert();
    EXPECT_EQ(previews, Frames);
    EXPECT_FALSE(window);
    EXPECT_EQ(SDLLoader()->ClientCount(), 0);
}

TEST_F(FFmpegHooksTest, PreviewWindowShowsThePictureTimeAndClosingItLeavesTheConversionRunning) {
    Hooked->FPreviewInterval = -1;
    Hooked->SetPostHooks({phPreview});
    plat::TEvent reached{true, false};
    plat::TEvent gate{true, false};
    int frames = 0;
    // Holds the engine's thread at picture 3, before that picture is previewed, so the window can
    // be examined in a fixed state. The wait is limited to 30 seconds so that a failed test still
    // ends.
    Hooked->OnOutputFrameHook = [&](plat::TObject*, AVFrame*, AVPixelFormat, int AFrameNumber, int, int, int64_t) {
        ++frames;
        if (AFrameNumber != 3) return;
        reached.SetEvent();
        gate.WaitFor(30000);
    };
    TConversionGuard guard(*Hooked, gate);
    const std::string out = Path("window.nut");
    ASSERT_EQ(Open(Black, out, RawOut), 0) << Hooked->LastErrMsg();
    Hooked->StartConvert(true);

    // Pictures 1 and 2 have been painted; the third waits in its hook.
    ASSERT_TRUE(test_support::PumpUntil([&] { return reached.IsSet(); }, 60000));
    const uint32_t id = Hooked->PreviewWindowID();
    ASSERT_NE(id, 0u);
    SDL_Window* window = lib::SDL_GetWindowFromID(id);
    ASSERT_NE(window, nullptr);
    // The window still shows picture 2, whose time is 40000 microseconds.
    EXPECT_EQ(lib::SDL_GetWindowTitle(window), TimestampToText(40000));
    EXPECT_TRUE(lib::SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);

    // Stands for the user closing the window. It is handled here, on the UI thread, while the
    // engine is held, so picture 3 finds the preview switched off already.
    SDL_Event event = engine_test::WindowEvent(id, SDL_WINDOWEVENT_CLOSE);
    ASSERT_EQ(lib::SDL_PushEvent(&event), 1);
    PumpMessages();
    gate.SetEvent();

    ASSERT_TRUE(test_support::PumpUntil([&] { return Ended.IsSet(); }, 60000));
    Hooked->Stop(true);
    EXPECT_TRUE(Hooked->Finished()) << Hooked->LastErrMsg();
    EXPECT_EQ(frames, Frames);
    EXPECT_EQ(DecodeVideo(out).size(), size_t(Frames));
    EXPECT_FALSE(Hooked->HasPostHook(phPreview));
    EXPECT_EQ(lib::SDL_GetWindowFromID(id), nullptr);
}

TEST_F(FFmpegHooksTest, SwitchingThePreviewWindowOffWhileAPaintWaitsForTheUIThreadFreesItAfterThePaint) {
    Hooked->FPreviewInterval = -1;
    Hooked->SetPostHooks({phPreview});
    plat::TEvent reached{true, false};
    plat::TEvent gate{true, false};
    // Shared with the wake-up, which a Post may still be running when the
    // test has removed it.
    auto queued = std::make_shared<plat::TEvent>(true, false);
    // Wake-ups for pictures 1 and 2 do not count; the flag is raised once picture 3 is held in its
    // hook.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    // Written on the engine's thread before reached is signalled and read here after that, so the
    // events order the two accesses and no lock is needed.
    uint32_t id = 0;
    int frames = 0;
    bool laterPreviewer = false;
    Hooked->OnOutputFrameHook = [&](plat::TObject*, AVFrame*, AVPixelFormat, int AFrameNumber, int, int, int64_t) {
        ++frames;
        // From picture 4 on the previewer must be gone, which shows that it was freed after the
        // paint and not just at the end.
        if (AFrameNumber > 3) laterPreviewer |= Hooked->FOutputVideoHook.Previewer != nullptr;
        if (AFrameNumber != 3) return;
        id = Hooked->FOutputVideoHook.Previewer ? Hooked->FOutputVideoHook.Previewer->WindowID() : 0;
        reached.SetEvent();
        gate.WaitFor(30000);
    };
    TConversionGuard guard(*Hooked, gate);
    // Tells when the paint of picture 3 has been handed to this thread.
    plat::SetMainThreadWakeup([queued, armed] {
        if (*armed) queued->SetEvent();
    });
    const std::string out = Path("switched.nut");
    ASSERT_EQ(Open(Black, out, RawOut), 0) << Hooked->LastErrMsg();
    Hooked->StartConvert(true);
    ASSERT_TRUE(test_support::PumpUntil([&] { return reached.IsSet(); }, 60000));
    *armed = true;
    gate.SetEvent();
    // Nothing is served while this thread waits: the paint is only posted.
    ASSERT_EQ(queued->WaitFor(60000), plat::TWaitResult::wrSignaled);
    plat::SetMainThreadWakeup(nullptr);
    ASSERT_NE(id, 0u);

    // The conversion now waits for this thread to paint. Were the hook lock
    // held meanwhile, SetPostHooks would wait for it forever.
    const bool lockFree = Hooked->FHookLock.TryEnter();
    EXPECT_TRUE(lockFree);
    if (lockFree) {
        Hooked->FHookLock.Leave();
        // The set is emptied while the paint still waits in this thread's queue; the window has to
        // last until that paint has run.
        Hooked->SetPostHooks({});
    }

    // Pumping runs the pending paint, and the engine goes on from there.
    ASSERT_TRUE(test_support::PumpUntil([&] { return Ended.IsSet(); }, 60000));
    Hooked->Stop(true);
    EXPECT_TRUE(Hooked->Finished()) << Hooked->LastErrMsg();
    EXPECT_EQ(frames, Frames);
    EXPECT_FALSE(laterPreviewer);
    EXPECT_EQ(lib::SDL_GetWindowFromID(id), nullptr);
}

// Sound preview -----------------------------------------------------------------------------------

TEST_F(FFmpegHooksTest, SoundPreviewPlaysEveryChunkWithRateEmulation) {
    // The encoders take different sample formats, 16-bit for pcm_s16le and planar float for aac,
    // yet the same amount of sound has to reach the player in both runs.
    for (const char* codec : {"-c:a pcm_s16le", "-c:a aac"}) {
        SCOPED_TRACE(codec);
        NewEngine();
        Hooked->FPreviewAudio = true;
        int hooked = 0;
        int64_t lastPTS = -1;
        Hooked->OnOutputAudioHook = [&](plat::TObject*, int64_t APTS, AVFrame*, int, int ASampleRate, int AChannels,
                                        AVSampleFormat) {
            ++hooked;
            EXPECT_GT(APTS, lastPTS);
            lastPTS = APTS;
            EXPECT_EQ(ASampleRate, 44100);
            EXPECT_EQ(AChannels, 1);
            // Some sound is played before the end, however late the player's
            // thread gets going on a loaded machine; nothing signals its pulls.
            if (hooked == 3)
                for (int waited = 0; waited < 20000 && Hooked->FWaveBuffer->ReadCount() == 0; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ASSERT_EQ(Open("sine=duration=0.5", Path("sound.mkv"), codec, "-f lavfi"), 0) << Hooked->LastErrMsg();
        // The owner's switch: sound is then written even while the player
        // still has a backlog, so none is dropped however late it pulls.
        Hooked->SetRateEmu(1);
        TLogLines log(llError);
        Convert();
        EXPECT_GT(hooked, 0);
        EXPECT_TRUE(Hooked->FPreviewAudio) << testing::PrintToString(log.Lines());
        // Half a second of 16-bit mono, all of it written and some of it played.
        EXPECT_EQ(Hooked->FWaveBuffer->WriteCount(), 2 * 22050);
        EXPECT_GT(Hooked->FWaveBuffer->ReadCount(), 0);
        EXPECT_FALSE(Hooked->FWavePlayer->Opened());
    }
}

TEST_F(FFmpegHooksTest, AConversionWithoutTheSoundPreviewHoldsNoSoundMemory) {
    ASSERT_EQ(Open("sine=duration=0.5", Path("quiet.mkv"), "-c:a pcm_s16le", "-f lavfi"), 0) << Hooked->LastErrMsg();
    Convert();
    EXPECT_TRUE(Hooked->Finished());
    EXPECT_EQ(Hooked->FWaveBuffer->AllocatedBytes(), 0);
}

TEST_F(FFmpegHooksTest, PausingWhileTheSoundPreviewWaitsForSoundReturns) {
    Hooked->FPreviewAudio = true;
    // Once sound is playing, the encoder stops in its hook until let go.
    plat::TEvent playing{true, false};
    plat::TEvent gate{true, false};
    Hooked->OnOutputAudioHook = [&](plat::TObject*, int64_t, AVFrame*, int, int, int, AVSampleFormat) {
        // Returns until something has been played, and again once playing is set, so the hook
        // blocks just once.
        if (playing.IsSet() || Hooked->FWaveBuffer->ReadCount() == 0) return;
        playing.SetEvent();
        gate.WaitFor(30000);
    };
    TConversionGuard guard(*Hooked, gate);
    ASSERT_EQ(Open("sine=duration=1", Path("paused.mkv"), "-c:a pcm_s16le", "-f lavfi -re"), 0) << Hooked->LastErrMsg();
    Hooked->StartConvert(true);
    ASSERT_TRUE(test_support::PumpUntil([&] { return playing.IsSet(); }));
    // The player drains what is left and then waits for sound that does not
    // come; pausing it must not wait for that.
    ASSERT_TRUE(test_support::PumpUntil([&] { return Hooked->FWaveBuffer->DataSize() == 0; }));
    std::atomic<bool> paused{false};
    // Pause runs on a thread of its own: if it hangs, the test still gets to its timeout and can
    // go on serving the UI thread.
    std::thread owner([&] {
        Hooked->Pause();
        paused = true;
    });
    // Five seconds is well below the gate's 30, so a Pause that waits for new sound fails here and
    // does not get through by the gate running out.
    EXPECT_TRUE(test_support::PumpUntil([&] { return paused.load(); }, 5000));
    // Opened before the join even after a failure, because the sound it lets through can release a
    // stuck Pause.
    gate.SetEvent();
    owner.join();
    // A paused conversion would not reach its end, and the wait below would run out.
    Hooked->Resume();
    ASSERT_TRUE(test_support::PumpUntil([&] { return Ended.IsSet(); }, 60000));
    Hooked->Stop(true);
    EXPECT_TRUE(Hooked->Finished()) << Hooked->LastErrMsg();
}

TEST_F(FFmpegHooksTest, SoundPreviewKeepsOneTwoFourAndSixChannelsAndPlaysOthersAsStereo) {
    const struct { int Channels, Played; } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 2}, {6, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Channels);
        ASSERT_TRUE(Hooked->AudioPreviewOpen(48000, c.Channels)) << Hooked->FWavePlayer->LastErrMsg();
        EXPECT_EQ(Hooked->FDesireAudioParam.channels, c.Played);

        TFramePtr frame(lib::av_frame_alloc());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = 48000;
        frame->nb_samples = 1000;
        // The layout is set before av_frame_get_buffer, which sizes the planes from the format,
        // the sample count and the layout.
        lib::av_channel_layout_default(&frame->ch_layout, c.Channels);
        ASSERT_EQ(lib::av_frame_get_buffer(frame.get(), 0), 0);
        for (int ch = 0; ch < c.Channels; ++ch)
            std::memset(frame->extended_data[ch], 0, 1000 * sizeof(float));
        uint8_t* sound = nullptr;
        // Bytes are samples times channels played times 2 for 16-bit: 3 channels give 1000 * 2 * 2
        // = 4000, 6 give 12000.
        EXPECT_EQ(Hooked->AudioPreviewResample(frame.get(), sound), 1000 * c.Played * 2);
        EXPECT_NE(sound, nullptr);
        EXPECT_NE(sound, frame->data[0]);
        // Closed so that the next case opens the player with its own channel count.
        Hooked->FWavePlayer->Close();
    }
}

TEST_F(FFmpegHooksTest, SoundPreviewTakesPlayableSoundAsItIs) {
    ASSERT_TRUE(Hooked->AudioPreviewOpen(44100, 2)) << Hooked->FWavePlayer->LastErrMsg();
    TFramePtr frame(lib::av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = 44100;
    frame->nb_samples = 999; // the line is padded beyond the samples
    lib::av_channel_layout_default(&frame->ch_layout, 2);
    ASSERT_EQ(lib::av_frame_get_buffer(frame.get(), 0), 0);
    uint8_t* sound = nullptr;
    // 999 samples * 2 channels * 2 bytes is 3996: the size comes from the sample count, as the
    // padded line size would add bytes that are not sound.
    EXPECT_EQ(Hooked->AudioPreviewResample(frame.get(), sound), 999 * 2 * 2);
    // No copy is made, so the pointer is good only while the frame lives.
    EXPECT_EQ(sound, frame->data[0]);
}

} // namespace
