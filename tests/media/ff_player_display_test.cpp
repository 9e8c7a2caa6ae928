// The player's display drawn into a host surface of the test's own, read back
// pixel by pixel: the picture fitted on the background, the texture formats,
// subtitles, the sound views, the host's notifications and the screen's life.
#include "media/ff_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_utils.h"
#include "tests/support/av_failure.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/reader_fixtures.h"
#include "tests/support/subtitle_writer.h"

namespace {

using namespace media;
namespace lib = engine::lib;

// Pixels as read back: 0xAARRGGBB.
struct TImage {
    // A new surface holds zeros, which are neither opaque nor the background colour.
    // PictureColumns and PictureRows therefore count pixels nobody has drawn yet as picture.
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;
    // Rows follow each other without padding, so pixel (54, 40) of a 320 wide image is element 40
    // * 320 + 54 = 12854. Nothing checks the range: X and Y must lie inside the image.
    uint32_t At(int X, int Y) const { return Pixels[static_cast<size_t>(Y) * Width + X]; }
};

int Red(uint32_t P) {
    return (P >> 16) & 0xFF;
}
int Green(uint32_t P) {
    return (P >> 8) & 0xFF;
}
int Blue(uint32_t P) {
    return P & 0xFF;
}
int Alpha(uint32_t P) {
    // The shift of an unsigned value brings in zeros, so the top byte needs no mask.
    return P >> 24;
}

constexpr uint32_t Opaque(int R, int G, int B) {
    // Opaque(255, 0, 255) gives 0xFFFF00FF, which can be compared directly with a pixel of TImage.
    return 0xFF000000u | uint32_t(R) << 16 | uint32_t(G) << 8 | uint32_t(B);
}

// The player's colour properties take red in the low byte.
uint32_t PlayerColor(int R, int G, int B) {
    // Red and blue change places against Opaque and the top byte stays zero: yellow is 0x0000FFFF
    // here and 0xFFFFFF00 there. The two must not be mixed, so a test that sets a colour and looks
    // for it needs both forms.
    return uint32_t(R) | uint32_t(G) << 8 | uint32_t(B) << 16;
}

::testing::AssertionResult Near(uint32_t Got, int R, int G, int B, int Tolerance) {
    // Alpha has to be exactly 255 whatever the tolerance. Each colour channel may differ by up to
    // and including Tolerance.
    if (Alpha(Got) == 255 && std::abs(Red(Got) - R) <= Tolerance && std::abs(Green(Got) - G) <= Tolerance &&
        std::abs(Blue(Got) - B) <= Tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got a=" << Alpha(Got) << " r=" << Red(Got) << " g=" << Green(Got)
                                         << " b=" << Blue(Got) << ", want " << R << "," << G << "," << B;
}

// A host surface as a preview control would be: its own pixels and lock, a
// size it changes itself, a count of the pictures the player presented.
class TTestSurface : public TPlayerHost {
public:
    TTestSurface(int AWidth, int AHeight) {
        // The pixels and the size exist before the registration makes the surface known, so a call
        // that comes in at once finds them ready.
        Allocate(AWidth, AHeight);
        Registration = std::make_unique<TPlayerHostRegistration>(*this);
    }
    // The locks and the pixels are declared after Registration and would be destroyed before it.
    // The explicit reset ends the registration while they still exist and while the overrides of
    // this class still answer.
    ~TTestSurface() override { Registration.reset(); }

    bool LockPixels(TPlayerHostPixels& APixels) override {
        // On success the lock stays held after the return, and UnlockPixels releases it on the
        // same thread. On failure it is released here, so a false result must not be followed by
        // UnlockPixels.
        FLock.lock();
        if (FPixels.empty()) {
            FLock.unlock();
            return false;
        }
        // The last value is the length of a row in bytes: 320 pixels make 1280.
        APixels = {FPixels.data(), FWidth, FHeight, FWidth * 4};
        return true;
    }
    void UnlockPixels(bool APresented) override {
        // Only a lock that ended in a presented picture counts, and it counts before the lock is
        // released. Whoever sees the new count and takes a snapshot gets that picture or a later
        // one.
        if (APresented) FPresents++;
        FLock.unlock();
    }
    void ClientSize(int& AWidth, int& AHeight) override {
        // The size has a lock of its own because FLock is not recursive: a thread that holds the
        // pixels between LockPixels and UnlockPixels can still ask for the size without blocking
        // itself.
        std::lock_guard guard(FSizeLock);
        AWidth = FWidth;
        AHeight = FHeight;
    }
    bool MouseButtonDown() override { return ButtonDown; }

    // Resizes as a control does: new pixels, then the notification.
    bool Resize(int AWidth, int AHeight) {
        {
            // The pixels are replaced under FLock, so never while someone draws into them. The
            // block ends before the notification, which leaves the lock free for whatever the
            // notification sets off. The locks are taken in the order FLock, then FSizeLock.
            std::lock_guard guard(FLock);
            Allocate(AWidth, AHeight);
        }
        return Registration->Resized();
    }

    TImage Snapshot() {
        // The copy waits for a drawing in progress to end, so an image is never half of one
        // picture and half of the next.
        std::lock_guard guard(FLock);
        return {FWidth, FHeight, FPixels};
    }
    int Presents() const { return FPresents; }
    uintptr_t Handle() const { return Registration->Handle(); }

    std::atomic<bool> ButtonDown{false};
    // Declared last: it goes before the pixels.
    std::unique_ptr<TPlayerHostRegistration> Registration;

private:
    void Allocate(int AWidth, int AHeight) {
        // Once the surface is registered, the caller must hold FLock as well: LockPixels and
        // Snapshot read the size under that lock alone.
        std::lock_guard guard(FSizeLock);
        FWidth = AWidth;
        FHeight = AHeight;
        FPixels.assign(static_cast<size_t>(AWidth) * AHeight, 0);
    }

    std::mutex FLock;
    std::mutex FSizeLock;
    int FWidth = 0;
    int FHeight = 0;
    std::vector<uint32_t> FPixels;
    std::atomic<int> FPresents{0};
};

// A clip of raw pictures of one colour in a pixel format of choice, with an
// optional bitmap subtitle (a white rectangle), written through the loader's
// cells into NUT.
struct TClipParams {
    AVPixelFormat Format = AV_PIX_FMT_YUV420P;
    int Width = 160;
    int Height = 120;
    // With the default rate, 20 pictures make a clip of two seconds.
    int Frames = 20;
    int Rate = 10;
    int R = 200, G = 40, B = 90;
    struct TSubtitle {
        // Both times are in milliseconds from the start of the clip. WriteClip turns the end into
        // a duration, so it must not come before the start.
        int StartMs;
        int EndMs;
        test_support::TSubtitleRectParams Rect;
    };
    std::vector<TSubtitle> Subtitles;
};

void WriteClip(const std::string& AFileName, const TClipParams& S) {
    // The context passes to its owning pointer right after it is made, so a later exception does
    // not leak it.
    AVFormatContext* raw = nullptr;
    test_support::CheckAV(lib::avformat_alloc_output_context2(&raw, nullptr, "nut", AFileName.c_str()), "output");
    engine::TFormatContextPtr output(raw);

    const AVCodec* video_encoder = lib::avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    engine::TCodecContextPtr video(lib::avcodec_alloc_context3(video_encoder));
    video->width = S.Width;
    video->height = S.Height;
    video->pix_fmt = S.Format;
    // One tick is one picture, which lets the loop below use the picture's number as its pts.
    video->time_base = AVRational{1, S.Rate};
    test_support::CheckAV(lib::avcodec_open2(video.get(), video_encoder, nullptr), "video encoder");
    AVStream* video_stream = lib::avformat_new_stream(output.get(), nullptr);
    video_stream->time_base = video->time_base;
    test_support::CheckAV(lib::avcodec_parameters_from_context(video_stream->codecpar, video.get()),
                          "video parameters");

    engine::TCodecContextPtr subtitle;
    AVStream* subtitle_stream = nullptr;
    // The second stream is optional, but it has to be added before the header is written, since
    // the header describes the streams of the file.
    if (!S.Subtitles.empty()) {
        const AVCodec* encoder = lib::avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
        subtitle.reset(lib::avcodec_alloc_context3(encoder));
        subtitle->width = S.Width;
        subtitle->height = S.Height;
        // Subtitle times are given in milliseconds, so 500 to 1000 becomes a pts of 500 and a
        // duration of 500 before rescaling.
        subtitle->time_base = AVRational{1, 1000};
        test_support::CheckAV(lib::avcodec_open2(subtitle.get(), encoder, nullptr), "subtitle encoder");
        subtitle_stream = lib::avformat_new_stream(output.get(), nullptr);
        subtitle_stream->time_base = AVRational{1, 1000};
        test_support::CheckAV(lib::avcodec_parameters_from_context(subtitle_stream->codecpar, subtitle.get()),
                              "subtitle parameters");
    }
    test_support::CheckAV(lib::avio_open(&output->pb, AFileName.c_str(), AVIO_FLAG_WRITE), "avio_open");
    test_support::CheckAV(lib::avformat_write_header(output.get(), nullptr), "header");

    engine::TPacketPtr packet(lib::av_packet_alloc());
    // All subtitles go in before the first picture. That works because the interleaving writer
    // holds packets back and puts them in order of time across the streams. It also takes over the
    // packet's data and leaves the packet blank, so one packet serves the whole function.
    for (const TClipParams::TSubtitle& t : S.Subtitles) {
        test_support::CheckAV(
            test_support::EncodeBitmapSubtitle(subtitle.get(), t.Rect, t.StartMs, t.EndMs - t.StartMs, packet.get()),
            "subtitle");
        // The muxer may have chosen a time base of its own.
        lib::av_packet_rescale_ts(packet.get(), AVRational{1, 1000}, subtitle_stream->time_base);
        packet->stream_index = subtitle_stream->index;
        packet->flags |= AV_PKT_FLAG_KEY;
        test_support::CheckAV(lib::av_interleaved_write_frame(output.get(), packet.get()), "subtitle packet");
    }

    // One picture of the colour, turned into the wanted format by the scaler.
    engine::TFramePtr rgb(lib::av_frame_alloc());
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = S.Width;
    rgb->height = S.Height;
    test_support::CheckAV(lib::av_frame_get_buffer(rgb.get(), 0), "rgb buffer");
    for (int y = 0; y < S.Height; y++)
        for (int x = 0; x < S.Width; x++) {
            // The row's address comes from linesize and not from Width * 3, because the buffer's
            // rows may be padded for alignment.
            uint8_t* p = rgb->data[0] + y * rgb->linesize[0] + x * 3;
            p[0] = static_cast<uint8_t>(S.R);
            p[1] = static_cast<uint8_t>(S.G);
            p[2] = static_cast<uint8_t>(S.B);
        }
    engine::TFramePtr picture(lib::av_frame_alloc());
    picture->format = S.Format;
    picture->width = S.Width;
    picture->height = S.Height;
    test_support::CheckAV(lib::av_frame_get_buffer(picture.get(), 0), "picture buffer");
    // Both sizes are the same, so the scaler only converts the pixel format and the colour stays
    // even across the picture.
    engine::TSwsContextPtr scaler(lib::sws_getContext(S.Width, S.Height, AV_PIX_FMT_RGB24, S.Width, S.Height, S.Format,
                                                      SWS_POINT, nullptr, nullptr, nullptr));
    // A null context is how the scaler refuses a pair of formats. It returns no error code that
    // CheckAV could look at, hence the test by hand.
    if (!scaler) throw std::runtime_error("no scaler to the format");
    lib::sws_scale(scaler.get(), rgb->data, rgb->linesize, 0, S.Height, picture->data, picture->linesize);

    auto drain = [&] {
        for (;;) {
            const int ret = lib::avcodec_receive_packet(video.get(), packet.get());
            // EAGAIN means that the encoder wants another picture, and EOF that it is empty after
            // the flush. Both end the loop normally; any other error goes to CheckAV.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            test_support::CheckAV(ret, "avcodec_receive_packet");
            // Picture 3 at 10 a second has pts 3 in units of 1/10 s, which becomes 300 if the
            // stream counts in milliseconds. Without this step the clip would play at the wrong
            // speed.
            lib::av_packet_rescale_ts(packet.get(), video->time_base, video_stream->time_base);
            packet->stream_index = video_stream->index;
            test_support::CheckAV(lib::av_interleaved_write_frame(output.get(), packet.get()), "video packet");
        }
    };
    for (int n = 0; n < S.Frames; n++) {
        // The same picture is sent each time with only its pts changed, so every frame of the clip
        // has the same colour.
        picture->pts = n;
        test_support::CheckAV(lib::avcodec_send_frame(video.get(), picture.get()), "avcodec_send_frame");
        drain();
    }
    // A null picture tells the encoder that no more will come. The drain after it writes what was
    // still held back, and only then may the trailer close the file.
    test_support::CheckAV(lib::avcodec_send_frame(video.get(), nullptr), "flush");
    drain();
    test_support::CheckAV(lib::av_write_trailer(output.get()), "trailer");
}

std::string ClipFile(const std::string& AName, const TClipParams& AParams) {
    const std::string file = test_support::FixtureFolder() + "/" + AName + ".nut";
    WriteClip(file, AParams);
    return file;
}

// PictureColumns and PictureRows take every pixel of exactly this colour for background. A picture
// measured with them must not carry it at its edges, or it would seem smaller than it is.
constexpr int BackR = 255, BackG = 0, BackB = 255;
constexpr uint32_t Back = Opaque(BackR, BackG, BackB);

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        player.SetAudioDriver("dummy");
        // Any driver without a display does (dummy, offscreen).
        const char* video = std::getenv("SDL_VIDEODRIVER");
        // A variable that is set but empty is treated as one that is not set.
        player.SetVideoDriver(video && *video ? video : "dummy");
        ASSERT_TRUE(player.LoadAVLib(std::string())) << player.LastErrMsg();
        player.SetBackColor(PlayerColor(BackR, BackG, BackB));
        player.SetOnState([this](plat::TObject*, TPlayState AState) {
            // States is a history that is added to under the lock and never cleared during a test.
            std::lock_guard guard(StatesLock);
            States.push_back(AState);
        });
    }

    bool Saw(TPlayState AState) {
        std::lock_guard guard(StatesLock);
        // A state counts from the moment it was first seen, even if the player has left it since.
        // WaitForState for a state that already occurred in the same test therefore returns at
        // once.
        return std::find(States.begin(), States.end(), AState) != States.end();
    }
    bool WaitForState(TPlayState AState) {
        return test_support::PumpUntil([&] { return Saw(AState); }, 15000);
    }
    // Waits until the surface shows what Done looks for.
    bool WaitForImage(const std::function<bool(const TImage&)>& Done, uint32_t TimeoutMs = 15000) {
        // Each try copies the whole surface. While a file plays, a snapshot taken after this
        // returns may already show a later picture than the one Done accepted.
        return test_support::PumpUntil([&] { return Done(surface.Snapshot()); }, TimeoutMs);
    }
    void Idle(uint32_t Ms) {
        // The condition never holds, so this runs for its full time. Tests use it to give
        // something that must not happen the chance to happen.
        test_support::PumpUntil([] { return false; }, Ms);
    }

    // The columns of row Y that are not background: [first, last + 1).
    static std::pair<int, int> PictureColumns(const TImage& AImage, int Y) {
        // Only the outermost pixels count, so background inside the picture goes unnoticed. A
        // picture on columns 54 to 265 gives {54, 266}, and a row of pure background gives {-1,
        // 0}.
        int first = -1, last = -1;
        for (int x = 0; x < AImage.Width; x++)
            if (AImage.At(x, Y) != Back) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last + 1};
    }
    static std::pair<int, int> PictureRows(const TImage& AImage, int X) {
        // The same measure down one column: rows 75 to 224 give {75, 225}, and a column of pure
        // background gives {-1, 0}.
        int first = -1, last = -1;
        for (int y = 0; y < AImage.Height; y++)
            if (AImage.At(X, y) != Back) {
                if (first < 0) first = y;
                last = y;
            }
        return {first, last + 1};
    }

    // The state handler uses this lock and the list through the fixture, so both stand before the
    // player and outlive it.
    std::mutex StatesLock;
    std::vector<TPlayState> States;
    TTestSurface surface{320, 160};
    // Declared last, so the player is destroyed first, while the surface it draws on and the list
    // of states still exist.
    DUDUzarud player;
};

// The reader's picture N of a file as a 32-bit bitmap.
void ReaderPicture(const std::string& AFile, int N, plat::TBitmap& ABitmap) {
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(AFile)) << decoder.LastErrMsg();
    // Pictures count from 0, so reaching picture N takes N + 1 calls of Decode. A failed assertion
    // leaves this function only, not the test that called it.
    for (int i = 0; i <= N; i++)
        ASSERT_TRUE(decoder.Decode()) << decoder.LastErrMsg();
    // The callers step four bytes per pixel through the rows, which holds only for a 32-bit
    // bitmap.
    decoder.SetBitmapBitsPixel(32);
    ASSERT_TRUE(decoder.CopyToBitmap(ABitmap)) << decoder.LastErrMsg();
}

// Pictures ------------------------------------------------------------------------

TEST_F(DisplayTest, OpenedPausedTheFirstPictureIsFittedOnTheBackground) {
    const std::string file = test_support::FramesFixture();
    ASSERT_TRUE(player.Open(file, surface.Handle(), true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForState(psPause));
    // The display takes the host's size.
    EXPECT_EQ(player.ScreenWidth(), 320);
    EXPECT_EQ(player.ScreenHeight(), 160);

    // 160 x 120 is 4:3: in 320 x 160 it is 212 wide (even) and centred.
    ASSERT_TRUE(WaitForImage([](const TImage& I) { return PictureColumns(I, 40) == std::make_pair(54, 266); }));
    // The expected columns come from 160 * 4 / 3 = 213, taken down to the even 212, and a left
    // border of (320 - 212) / 2 = 54. The picture ends before column 54 + 212 = 266.
    TImage image = surface.Snapshot();
    EXPECT_EQ(PictureRows(image, 160), std::make_pair(0, 160));
    // Columns 53 and 266 are the background pixels that touch the picture on either side, so a
    // picture one column too wide is caught.
    for (int y : {0, 80, 159})
        for (int x : {0, 53, 266, 319})
            EXPECT_EQ(image.At(x, y), Back) << x << "," << y;

    // The quarters carry the reader's colours of the first picture.
    plat::TBitmap reader;
    ReaderPicture(file, 0, reader);
    // The four points are the centres of the quarters of a 160 x 120 picture, well away from the
    // edges where scaling blends neighbouring colours.
    for (int sy : {30, 90})
        for (int sx : {40, 120}) {
            // A 32-bit row holds blue, green, red and a fourth byte for each pixel, so red is
            // want[2].
            const uint8_t* want = reader.ScanLine(sy) + sx * 4;
            // The picture's point is carried over to the display: column 40 lands on 54 + 40 * 212
            // / 160 = 107, and row 30 on 30 * 160 / 120 = 40.
            const int x = 54 + sx * 212 / 160;
            const int y = sy * 160 / 120;
            EXPECT_TRUE(Near(image.At(x, y), want[2], want[1], want[0], 10)) << sx << "," << sy;
        }

    // The whole display in picture pixels is the whole picture; outside it
    // clamps to the display's edge.
    EXPECT_EQ(player.DisplayToActualRect(plat::Rect(54, 0, 266, 160)), plat::Rect(0, 0, 160, 120));
    // Corners given the wrong way round are put in order and yield the same rectangle.
    EXPECT_EQ(player.DisplayToActualRect(plat::Rect(266, 160, 54, 0)), plat::Rect(0, 0, 160, 120));
    // Columns 0 and 20 both lie left of the picture and clamp to 0, so the result has no width.
    // Row 80 becomes 80 * 120 / 160 = 60.
    EXPECT_EQ(player.DisplayToActualRect(plat::Rect(0, 0, 20, 80)), plat::Rect(0, 0, 0, 60));
    // Column 160 becomes (160 - 54) * 160 / 212 = 80 and row 40 becomes 30. The far corner lies
    // outside the display and clamps to 160, 120.
    EXPECT_EQ(player.DisplayToActualRect(plat::Rect(160, 40, 400, 200)), plat::Rect(80, 30, 160, 120));
}

TEST_F(DisplayTest, TheAspectRatioShapesTheDisplayRectangle) {
    ASSERT_TRUE(player.Open(test_support::FramesFixture(), surface.Handle(), true)) << player.LastErrMsg();
    struct Case {
        const char* what;
        double aspect;
        std::pair<int, int> columns;
    };
    // At 16:9 the picture is 160 * 16 / 9 = 284 wide and starts at (320 - 284) / 2 = 18. A value
    // of -1 fills the whole display, and 0 goes back to 4:3. Each case differs from the one
    // before, so its wait can only end after a new drawing.
    const Case cases[] = {
        {"16:9 forced", 16.0 / 9.0, {18, 302}},
        {"the display area's", -1, {0, 320}},
        {"the picture's own", 0, {54, 266}},
    };
    ASSERT_TRUE(WaitForImage([](const TImage& I) { return PictureColumns(I, 40).first == 54; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player.SetAspectRatio(c.aspect);
        // A change redraws while paused.
        EXPECT_TRUE(WaitForImage([&](const TImage& I) { return PictureColumns(I, 40) == c.columns; }))
            << PictureColumns(surface.Snapshot(), 40).first;
        EXPECT_EQ(PictureRows(surface.Snapshot(), 160), std::make_pair(0, 160));
    }
}

TEST_F(DisplayTest, TheCurrentFrameIsTheReadersPicture) {
    const std::string file = test_support::FramesFixture();
    // Set to match the 32 bits of ReaderPicture, as the rows are compared byte for byte further
    // down.
    player.SetVideoHookBitsPixel(32);
    ASSERT_TRUE(player.Open(file, surface.Handle(), true)) << player.LastErrMsg();
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        if (n > 0) player.StepToNextFrame();
        plat::TBitmap* shown = nullptr;
        int64_t pts = -1;
        // Times are in microseconds. The multiplication comes first, so only the final result is
        // truncated.
        const int64_t want_pts = n * 1000000 / test_support::TFramesParams::FrameRate;
        // The step need not be finished when the call returns, so the loop waits for the exact
        // time of the wanted picture and does not accept the previous one.
        ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentFrame(shown, pts) && pts == want_pts; })) << pts;
        plat::TBitmap reader;
        ReaderPicture(file, n, reader);
        // Size and format are fatal checks, because the comparison below would otherwise read past
        // the end of a shorter row.
        ASSERT_EQ(shown->Width(), reader.Width());
        ASSERT_EQ(shown->Height(), reader.Height());
        ASSERT_EQ(shown->PixelFormat(), reader.PixelFormat());
        // The rows are compared one at a time through ScanLine, which does not depend on how the
        // two bitmaps lay out their rows in memory.
        for (int y = 0; y < reader.Height(); y++)
            ASSERT_EQ(std::memcmp(shown->ScanLine(y), reader.ScanLine(y), static_cast<size_t>(reader.Width()) * 4), 0)
                << "row " << y;
    }
}

TEST_F(DisplayTest, AVideoHookRecoloursWhatIsDrawn) {
    // The decoder goes on filling its queue after the test's body: the handler owns its counter.
    auto hooked = std::make_shared<std::atomic<int>>(0);
    // The handler below writes three bytes per pixel, so it relies on this setting.
    player.SetVideoHookBitsPixel(24);
    player.SetVideoHook(true);
    player.SetOnVideoHook([hooked](plat::TObject*, plat::TBitmap* ABitmap, int64_t, bool& AUpdate) {
        for (int y = 0; y < ABitmap->Height(); y++) {
            uint8_t* row = ABitmap->ScanLine(y);
            for (int x = 0; x < ABitmap->Width(); x++) {
                row[x * 3] = 0;       // blue
                row[x * 3 + 1] = 200; // green
                row[x * 3 + 2] = 0;   // red
            }
        }
        AUpdate = true;
        ++*hooked;
    });
    ASSERT_TRUE(player.Open(test_support::FramesFixture(), surface.Handle(), true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForImage([](const TImage& I) { return PictureColumns(I, 40).first == 54; }));
    EXPECT_GE(hooked->load(), 1);
    const TImage image = surface.Snapshot();
    // Columns 60 and 260 lie just inside the picture's 54 to 265, so the samples cover nearly its
    // whole width.
    for (int y : {10, 80, 150})
        for (int x : {60, 160, 260})
            EXPECT_TRUE(Near(image.At(x, y), 0, 200, 0, 8)) << x << "," << y;
}

TEST_F(DisplayTest, EachPictureFormatShowsItsColours) {
    // Drawn straight from the decoder, past the filters that make yuv420p.
    player.SetDisableVideoFilter(true);
    struct Case {
        AVPixelFormat format;
        int tolerance;
    };
    // The tolerance follows what a format can hold. RGB565 keeps five bits of red, so 200 becomes
    // 25 of 31, which is shown as about 206. The YUV formats lose a little in the conversion there
    // and back.
    const Case cases[] = {
        {AV_PIX_FMT_ARGB, 2},
        {AV_PIX_FMT_RGBA, 2},
        {AV_PIX_FMT_BGRA, 2},
        {AV_PIX_FMT_ABGR, 2},
        {AV_PIX_FMT_RGB24, 2},
        {AV_PIX_FMT_BGR24, 2},
        {AV_PIX_FMT_0RGB, 2},
        {AV_PIX_FMT_BGR0, 2},
        {AV_PIX_FMT_RGB565LE, 8},
        {AV_PIX_FMT_YUYV422, 10},
        {AV_PIX_FMT_UYVY422, 10},
        {AV_PIX_FMT_YUV420P, 10},
        // Not in the texture table: the scaler makes BGRA of it.
        {AV_PIX_FMT_YUV444P, 10},
    };
    for (const Case& c : cases) {
        const char* name = lib::av_get_pix_fmt_name(c.format);
        SCOPED_TRACE(name);
        TClipParams params;
        params.Format = c.format;
        params.Frames = 3;
        const std::string file = ClipFile(std::string("colour_") + name, params);
        ASSERT_TRUE(player.Open(file, surface.Handle(), true)) << player.LastErrMsg();
        // Zero is a surface nobody has drawn on, and the background may be there before the
        // picture. Only a pixel that is neither shows that the picture has arrived.
        ASSERT_TRUE(WaitForImage([](const TImage& I) { return I.At(160, 80) != Back && I.At(160, 80) != 0; }));
        EXPECT_TRUE(Near(surface.Snapshot().At(160, 80), params.R, params.G, params.B, c.tolerance));
        // Stopping clears the surface to the background. Every case uses the same colour, so
        // without this the next wait could end on the picture of the previous format.
        player.Stop(true);
    }
}

TEST_F(DisplayTest, SubtitlesShowOverThePictureForTheirTime) {
    TClipParams params;
    params.R = 0;
    params.G = 0;
    params.B = 120;
    // At 10 pictures a second this makes three seconds. The last subtitle ends at 2200 ms, which
    // leaves 800 ms in which the bare picture can be seen again.
    params.Frames = 30;
    // The two rectangles share no pixel, so the centre of one shows whether it is there regardless
    // of the other.
    const test_support::TSubtitleRectParams first{10, 20, 40, 16};
    const test_support::TSubtitleRectParams second{90, 70, 40, 16};
    params.Subtitles = {{500, 1000, first}, {1300, 2200, second}};
    const std::string file = ClipFile("subtitled", params);
    // 160 x 120 fills 320 x 240 twice over: a subtitle pixel is 2 x 2.
    surface.Resize(320, 240);
    player.SetRepeatType(rtPause);
    ASSERT_TRUE(player.Open(file, surface.Handle(), false)) << player.LastErrMsg();
    auto centre = [](const TImage& I, const test_support::TSubtitleRectParams& R) {
        // The first rectangle's centre is (10 + 20) * 2 = 60 across and (20 + 8) * 2 = 56 down;
        // the second one's is 220, 156.
        return I.At((R.X + R.W / 2) * 2, (R.Y + R.H / 2) * 2);
    };
    auto video = [](uint32_t P) { return Near(P, 0, 0, 120, 12); };
    auto white = [](uint32_t P) { return Near(P, 255, 255, 255, 12); };
    // Both places must be seen bare before 500 ms, so the white found afterwards is known to have
    // appeared during playback.
    ASSERT_TRUE(WaitForImage([&](const TImage& I) { return video(centre(I, first)) && video(centre(I, second)); }));
    ASSERT_TRUE(WaitForImage([&](const TImage& I) { return white(centre(I, first)); })) << "the first subtitle";
    // This snapshot is a little later than the one that ended the wait. The check has until 1300
    // ms, when the second subtitle begins.
    EXPECT_TRUE(video(centre(surface.Snapshot(), second)));
    // The second one comes alone: the first has left the texture.
    ASSERT_TRUE(WaitForImage([&](const TImage& I) { return white(centre(I, second)); })) << "the second subtitle";
    EXPECT_TRUE(video(centre(surface.Snapshot(), first)));
    // Its time over, the picture is bare again.
    ASSERT_TRUE(WaitForImage([&](const TImage& I) { return video(centre(I, second)); }));
}

// Sound views ---------------------------------------------------------------------

TEST_F(DisplayTest, TheWaveViewDrawsABandPerChannel) {
    // One yellow in two byte orders: the player's for the property, and the one of the pixels read
    // back for the comparison.
    player.SetWaveColor(PlayerColor(255, 255, 0));
    const uint32_t wave = Opaque(255, 255, 0);
    const uint32_t line = Opaque(0, 0, 255); // the default line colour
    struct Case {
        const char* what;
        std::string file;
        TShowMode mode;
        int width, height;
    };
    const Case cases[] = {
        {"video with sound shown as waves", test_support::MediaFixture("mkv"), smWaves, 320, 200},
        {"sound only, three channels", test_support::SineFixture(), smDefault, 300, 210},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        surface.Resize(c.width, c.height);
        player.SetShowMode(c.mode);
        ASSERT_TRUE(player.Open(c.file, surface.Handle(), false)) << player.LastErrMsg();
        // The number of bands is taken from the player's audio target and not written into the
        // table, as the view is expected to divide its height by it.
        const int channels = player.FVideoState.load()->audio_tgt.channels;
        // With a single channel there would be no dividing line, and the first loop of bands_drawn
        // would check nothing.
        ASSERT_GE(channels, 2);
        // Three channels in a height of 210 give bands of 70 rows, with dividing lines on rows 70
        // and 140.
        const int h = c.height / channels;
        auto bands_drawn = [&](const TImage& I) {
            // The lines stand on the first row of each band but the top one, hence the start at 1.
            // They must run across the full width.
            for (int ch = 1; ch < channels; ch++)
                for (int x = 0; x < I.Width; x++)
                    if (I.At(x, ch * h) != line) return false;
            for (int ch = 0; ch < channels; ch++) {
                bool waves = false;
                // The search starts one row down to leave out the dividing line, and both loops
                // stop at the first wave pixel.
                for (int y = ch * h + 1; y < (ch + 1) * h && !waves; y++)
                    for (int x = 0; x < I.Width && !waves; x++)
                        waves = I.At(x, y) == wave;
                if (!waves) return false;
            }
            return true;
        };
        EXPECT_TRUE(WaitForImage(bands_drawn));
        // Nothing else than the background, the waves and the lines.
        const TImage image = surface.Snapshot();
        // The colours must match exactly. A pixel that was never drawn is zero and fails here too,
        // so this also proves that the whole surface was painted.
        EXPECT_TRUE(std::all_of(image.Pixels.begin(), image.Pixels.end(),
                                [&](uint32_t P) { return P == Back || P == wave || P == line; }));
        player.Stop(true);
    }
}

TEST_F(DisplayTest, ADisplayFourPixelsHighShowsNoSound) {
    surface.Resize(200, 4);
    ASSERT_TRUE(player.Open(test_support::SineFixture(), surface.Handle(), false)) << player.LastErrMsg();
    // The expected image is plain background, which may be there before any sound has been drawn.
    // Waiting for five presented pictures gives a wave the chance to show up before the check.
    ASSERT_TRUE(test_support::PumpUntil([&] { return surface.Presents() >= 5; }));
    const TImage image = surface.Snapshot();
    EXPECT_TRUE(std::all_of(image.Pixels.begin(), image.Pixels.end(), [](uint32_t P) { return P == Back; }));
}

TEST_F(DisplayTest, TheSpectrumViewFillsColumnsAsTheSoundPlays) {
    surface.Resize(64, 100);
    player.SetShowMode(smRDFT);
    ASSERT_TRUE(player.Open(test_support::MediaFixture("mkv"), surface.Handle(), false)) << player.LastErrMsg();
    // Column after column fills with the spectrum's colours, opaque.
    auto columns = [](const TImage& I) {
        int lit = 0;
        for (int x = 0; x < I.Width; x++) {
            bool any = false;
            // Only the colour bits are tested, so a black pixel counts as unlit whether it is
            // opaque or not. A column counts once, however many of its pixels are lit.
            for (int y = 0; y < I.Height; y++)
                any = any || (I.At(x, y) & 0x00FFFFFF) != 0;
            lit += any;
        }
        return lit;
    };
    ASSERT_TRUE(WaitForImage([&](const TImage& I) { return columns(I) >= 10; }));
    const TImage image = surface.Snapshot();
    // A pixel left over from the new surface has alpha 0, so this fails if any part was never
    // painted.
    EXPECT_TRUE(std::all_of(image.Pixels.begin(), image.Pixels.end(), [](uint32_t P) { return Alpha(P) == 255; }));
}

// The host -------------------------------------------------------------------------

TEST_F(DisplayTest, AHostResizeRemakesTheScreenOnceTheButtonIsReleased) {
    ASSERT_TRUE(player.Open(test_support::FramesFixture(), surface.Handle(), true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForImage([](const TImage& I) { return PictureColumns(I, 40) == std::make_pair(54, 266); }));

    // The user drags the border: the new size waits for the release.
    surface.ButtonDown = true;
    // The surface has its new pixels at once. What waits for the button is the size the player
    // works with.
    EXPECT_TRUE(surface.Resize(200, 300));
    // Nothing signals that a resize did not take place, so the test allows time for one before it
    // looks at the size.
    Idle(400);
    EXPECT_EQ(player.ScreenWidth(), 320);
    EXPECT_EQ(player.ScreenHeight(), 160);

    surface.ButtonDown = false;
    // 4:3 in 200 x 300: 150 high, centred.
    ASSERT_TRUE(WaitForImage([](const TImage& I) {
        // 200 wide at 4:3 is 150 high, with (300 - 150) / 2 = 75 rows above. The new surface
        // before any drawing would give rows 0 to 300, so this cannot pass too early.
        return I.Width == 200 && PictureRows(I, 100) == std::make_pair(75, 225) &&
               PictureColumns(I, 100) == std::make_pair(0, 200);
    }));
    EXPECT_EQ(player.ScreenWidth(), 200);
    EXPECT_EQ(player.ScreenHeight(), 300);
    // The display rectangle follows.
    EXPECT_EQ(player.DisplayToActualRect(plat::Rect(0, 75, 200, 225)), plat::Rect(0, 0, 160, 120));
}

TEST_F(DisplayTest, WithTheSoftwareDriverHintAResizeTakesAtOnce) {
    // The hint is set before the file is opened, so it is already in force when the screen is
    // made.
    lib::SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    ASSERT_TRUE(player.Open(test_support::FramesFixture(), surface.Handle(), true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForImage([](const TImage& I) { return PictureColumns(I, 40) == std::make_pair(54, 266); }));
    // Unlike in the test above, the button stays down to the end, so the new size can only have
    // been taken without waiting for the release.
    surface.ButtonDown = true;
    EXPECT_TRUE(surface.Resize(200, 300));
    // The result is kept and checked after the hint has been changed back. The hint belongs to the
    // whole process, and an assertion here would leave it set for later tests.
    const bool resized = WaitForImage([](const TImage& I) { return PictureRows(I, 100) == std::make_pair(75, 225); });
    lib::SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
    EXPECT_TRUE(resized);
}

TEST_F(DisplayTest, AHostCloseRequestStopsPlayback) {
    ASSERT_TRUE(player.Open(test_support::MediaFixture("mkv"), surface.Handle(), false)) << player.LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([&] { return surface.Presents() >= 2; }));
    EXPECT_TRUE(surface.Registration->CloseRequested());
    ASSERT_TRUE(WaitForState(psStop));
    // By the time the stop is reported, the player has already let go of the file's state.
    EXPECT_EQ(player.FVideoState.load(), nullptr);
    // The screen was cleared to the background when the file closed.
    const TImage image = surface.Snapshot();
    EXPECT_TRUE(std::all_of(image.Pixels.begin(), image.Pixels.end(), [](uint32_t P) { return P == Back; }));
}

TEST_F(DisplayTest, ClosingAFileClearsTheScreenUnlessToldNot) {
    struct Case {
        int clear;
        bool cleared;
    };
    // The case that keeps the picture has to come last. The picture it leaves behind would satisfy
    // the next case's wait before the new file had drawn anything.
    for (const Case c : {Case{-1, true}, Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(c.clear);
        player.SetClearScreenAfterStop(c.clear);
        ASSERT_TRUE(player.Open(test_support::FramesFixture(), surface.Handle(), true)) << player.LastErrMsg();
        ASSERT_TRUE(WaitForImage([](const TImage& I) { return PictureColumns(I, 40).first == 54; }));
        player.Stop(true);
        // The point 160, 80 is the middle of the picture, so it is background only if the screen
        // was cleared.
        EXPECT_EQ(surface.Snapshot().At(160, 80) == Back, c.cleared);
    }
}

TEST_F(DisplayTest, AHostThatWentAwayIsNeverTouched) {
    // A handle whose host has gone names nothing: the open fails at the
    // first display.
    uintptr_t gone;
    {
        TTestSurface other(100, 100);
        // The handle is kept as a plain number and outlives the surface, which unregisters at the
        // end of this block.
        gone = other.Handle();
    }
    // The open itself still succeeds. The failure comes later, as a stop with an error message.
    ASSERT_TRUE(player.Open(test_support::FramesFixture(), gone, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitForState(psStop));
    EXPECT_EQ(player.LastErrMsg(),
              "Could not create SDL window: no host surface has the handle " + std::to_string(gone));

    // A host that goes while the file plays takes no more pictures; the
    // file plays on.
    {
        TTestSurface going(160, 120);
        ASSERT_TRUE(player.Open(test_support::MediaFixture("mkv"), going.Handle(), false)) << player.LastErrMsg();
        // Two presented pictures prove that the player was really drawing on this host before the
        // end of the block destroys it.
        ASSERT_TRUE(test_support::PumpUntil([&] { return going.Presents() >= 2; }));
    }
    const int64_t at = player.CurrentPTS();
    // The position is in microseconds, so playback has to go on for more than 0.2 s after the host
    // has gone.
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() > at + 200000; }));
    player.Stop(true);
}

TEST_F(DisplayTest, AnotherHostTakesTheNextPictures) {
    // This surface goes at the end of the test's body, before the fixture's player and while the
    // file still plays. The test relies on the player letting go of a host that disappears.
    TTestSurface other(160, 120);
    ASSERT_TRUE(player.Open(test_support::MediaFixture("mkv"), surface.Handle(), false)) << player.LastErrMsg();
    ASSERT_TRUE(test_support::PumpUntil([&] { return surface.Presents() >= 2; }));
    player.SetScreenHandle(other.Handle());
    EXPECT_EQ(player.ScreenHandle(), other.Handle());
    ASSERT_TRUE(test_support::PumpUntil([&] { return other.Presents() >= 2; }));
    // The old host hears no more of it.
    const int presents = surface.Presents();
    // False means that no player took the notification, while the same call on the new host
    // returns true.
    EXPECT_FALSE(surface.Registration->Exposed());
    Idle(200);
    EXPECT_EQ(surface.Presents(), presents);
    EXPECT_TRUE(other.Registration->Exposed());
}

// Own window ------------------------------------------------------------------------

TEST_F(DisplayTest, WithoutAHostThePlayerMakesAWindowOfItsOwn) {
    const std::string file = test_support::FramesFixture();
    // The name is set before the window exists because it becomes part of the title.
    player.SetName("Preview");
    ASSERT_TRUE(player.Open(file, 0, true)) << player.LastErrMsg();
    // The window need not exist yet when Open returns, so the test waits before it asks for the
    // title.
    ASSERT_TRUE(test_support::PumpUntil([&] { return player.ScreenWindow() != nullptr; }));
    SDL_Window* window = player.ScreenWindow();
    EXPECT_EQ(std::string(lib::SDL_GetWindowTitle(window)), file + " @ DUDUzarud.Preview");
    // Sized by the picture.
    int width = 0, height = 0;
    lib::SDL_GetWindowSize(window, &width, &height);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    ASSERT_TRUE(WaitForState(psPause));
    player.Stop(true);
}

TEST_F(DisplayTest, TheOwnWindowIsMadeAgainWhileThePicturesGoOn) {
    ASSERT_TRUE(player.Open(test_support::MediaFixture("mkv"), 0, false)) << player.LastErrMsg();
    // SDL gives no window the id 0, so the first round's comparison holds for any real window.
    uint32_t last_id = 0;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        // The play thread makes the window; this thread looks at it.
        ASSERT_TRUE(test_support::PumpUntil([&] { return player.ScreenWindow() != nullptr; }));
        const uint32_t id = lib::SDL_GetWindowID(player.ScreenWindow());
        // A new id proves that this is another window and not the one of the previous round.
        EXPECT_NE(id, last_id);
        last_id = id;
        // Its events reach the play thread by the window's id meanwhile.
        SDL_Event exposed{};
        exposed.type = SDL_WINDOWEVENT;
        exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
        exposed.window.windowID = id;
        DispatchSDLEvent(&exposed);
        // The position is read before the window is remade, and the wait asks for a later one.
        // Playback therefore has to move on in spite of the change.
        const int64_t at = player.CurrentPTS();
        player.RecreateScreen();
        ASSERT_TRUE(test_support::PumpUntil([&] { return player.CurrentPTS() > at; }));
    }
    player.Stop(true);
    EXPECT_EQ(player.FVideoState.load(), nullptr);
}

} // namespace
