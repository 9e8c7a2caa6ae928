// The hardware-device registry, the grammar of device strings and the device
// set-up of decoders, encoders and filter graphs. This machine has no GPU:
// real creation fails, and a fake creation stands in where a device must
// exist.
#include <atomic>
#include <set>
#include <thread>

extern "C" {
#include <libavutil/hwcontext_qsv.h>
}

#include "tests/engine/engine_input_fixture.h"

using namespace engine_input_test;

namespace {

// What the fake creation was asked for.
struct TCreateCall {
    // One record is added per creation attempt, whether or not the attempt then fails.
    AVHWDeviceType Type;
    std::string Device; // "<null>" for the default device
    std::string Options;
    // Holds the caller's pointer without taking a reference, so it serves for comparing addresses
    // only; it stays null for devices that are not derived.
    AVBufferRef* Source; // derived devices
};

// Held by both creation functions while they touch the list and the flag, because one test creates
// devices from several threads. The tests read the list without it, after the creating calls have
// returned.
std::mutex FakeLock;
std::vector<TCreateCall> FakeCalls;
bool FakeFails = false;
// All fake references share these bytes as their data, so two references to different devices have
// equal data pointers. Only the address of the AVBufferRef tells them apart.
uint8_t FakeContext[16];

// The free callback does nothing because the bytes are static. Reference counting still works as
// usual, so the code under test can add and drop references.
AVBufferRef* NewFakeRef() {
    return lib::av_buffer_create(
        FakeContext, sizeof FakeContext, [](void*, uint8_t*) {}, nullptr, 0);
}

// Joins the entries with commas in dictionary order, giving for example
// "driver=iHD,kernel_driver=i915". A null dictionary gives an empty text.
std::string OptionsText(const AVDictionary* AOptions) {
    std::string text;
    const AVDictionaryEntry* e = nullptr;
    // An empty key together with AV_DICT_IGNORE_SUFFIX matches each entry, and passing the
    // previous entry back moves the search on to the next one.
    while ((e = lib::av_dict_get(AOptions, "", e, AV_DICT_IGNORE_SUFFIX)))
        text += std::string(text.empty() ? "" : ",") + e->key + "=" + e->value;
    return text;
}

// Has the signature of av_hwdevice_ctx_create so that it fits the loader's pointer. The call is
// recorded before the failure check, so a test can also count attempts that were refused.
int FakeCreate(AVBufferRef** ARef, AVHWDeviceType AType, const char* ADevice, AVDictionary* AOptions, int) {
    std::lock_guard<std::mutex> guard(FakeLock);
    FakeCalls.push_back({AType, ADevice ? ADevice : "<null>", OptionsText(AOptions), nullptr});
    if (FakeFails) return AVERROR(ENODEV);
    *ARef = NewFakeRef();
    return *ARef ? 0 : AVERROR(ENOMEM);
}

// Records the source by address, with "<derived>" in place of a device text, which lets a test
// tell a derived creation from a plain one.
int FakeCreateDerived(AVBufferRef** ARef, AVHWDeviceType AType, AVBufferRef* ASource, int) {
    std::lock_guard<std::mutex> guard(FakeLock);
    FakeCalls.push_back({AType, "<derived>", "", ASource});
    if (FakeFails) return AVERROR(ENODEV);
    *ARef = NewFakeRef();
    return *ARef ? 0 : AVERROR(ENOMEM);
}

// Puts the fake creation into the loader's cells while it lives.
class TFakeDevices {
public:
    // The real pointers are saved before they are overwritten. The call list is emptied here and
    // not in the destructor, so each new object starts with no calls recorded. With AFail set,
    // both functions record the call and return ENODEV.
    explicit TFakeDevices(bool AFail = false) {
        FSaved = lib::av_hwdevice_ctx_create;
        FSavedDerived = lib::av_hwdevice_ctx_create_derived;
        lib::av_hwdevice_ctx_create = FakeCreate;
        lib::av_hwdevice_ctx_create_derived = FakeCreateDerived;
        FakeCalls.clear();
        FakeFails = AFail;
    }
    // Puts the real functions back but leaves the registry alone: devices made meanwhile stay
    // registered until FreeAllDevices or until their holders let go.
    ~TFakeDevices() {
        lib::av_hwdevice_ctx_create = FSaved;
        lib::av_hwdevice_ctx_create_derived = FSavedDerived;
    }
    // A copy would restore the saved pointers a second time, possibly over a newer replacement.
    TFakeDevices(const TFakeDevices&) = delete;
    TFakeDevices& operator=(const TFakeDevices&) = delete;

private:
    decltype(lib::av_hwdevice_ctx_create) FSaved;
    decltype(lib::av_hwdevice_ctx_create_derived) FSavedDerived;
};

// Looks up the numbers 0 to ACount - 1 and collects the names that are registered. The set has
// ACount members only if no number in that range is missing.
std::set<std::string> DeviceNames(int ACount, const char* APrefix) {
    std::set<std::string> names;
    for (int i = 0; i < ACount; ++i)
        if (FindDeviceByName(APrefix + std::to_string(i))) names.insert(APrefix + std::to_string(i));
    return names;
}

// A decoder or encoder context of its own with an input or output stream.
struct TDecoderStream {
    // The context's opaque pointer leads back to ist, as the engine's callbacks expect. It is an
    // address inside this object, so the object must stay where it was built.
    explicit TDecoderStream(const AVCodec* ACodec) {
        ist.avdec = ACodec;
        ist.dec_ctx = lib::avcodec_alloc_context3(ACodec);
        ist.dec_ctx->opaque = &ist;
    }
    TInputStream ist;
};

struct TEncoderStream {
    explicit TEncoderStream(const AVCodec* ACodec) {
        ost.enc = ACodec;
        ost.enc_ctx = lib::avcodec_alloc_context3(ACodec);
    }
    // Freeing the context also drops the device reference that SetupEncoderDevice may have put
    // into it.
    ~TEncoderStream() { lib::avcodec_free_context(&ost.enc_ctx); }
    TOutputStream ost;
};

} // namespace

// The tests count registered devices from zero and expect default names to start at 0, so each one
// needs an empty registry at its start.
class HardwareDeviceTest : public OpenedInputTest {};

// Device strings ----------------------------------------------------------------------------------

TEST_F(HardwareDeviceTest, DeviceStringGrammar) {
    TFakeDevices fake;
    struct TCase {
        std::string DeviceText, Name;
        AVHWDeviceType Type;
        std::string Device, Options;
    };
    // The order matters, as the devices pile up in the registry. The first "qsv" becomes qsv0 and
    // the last one qsv1; the device named hw in between uses up no number. An empty device text
    // after the colon, as in "vaapi=va:", asks for the default device and reaches the creation as
    // null.
    const std::vector<TCase> cases = {
        {"qsv", "qsv0", AV_HWDEVICE_TYPE_QSV, "<null>", ""},
        {"qsv=hw:dev,child_device=0", "hw", AV_HWDEVICE_TYPE_QSV, "dev", "child_device=0"},
        {"vaapi:/dev/dri/renderD128", "vaapi0", AV_HWDEVICE_TYPE_VAAPI, "/dev/dri/renderD128", ""},
        {"vaapi=va:", "va", AV_HWDEVICE_TYPE_VAAPI, "<null>", ""},
        {"vaapi=v2:,driver=iHD,kernel_driver=i915", "v2", AV_HWDEVICE_TYPE_VAAPI, "<null>",
         "driver=iHD,kernel_driver=i915"},
        {"qsv", "qsv1", AV_HWDEVICE_TYPE_QSV, "<null>", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.DeviceText);
        // Emptied for each case so that the size check below proves exactly one creation per
        // string.
        FakeCalls.clear();
        PHWDevice device;
        ASSERT_EQ(CreateDeviceFromSpec(c.DeviceText, &device), 0);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->name, c.Name);
        EXPECT_EQ(device->type_, c.Type);
        EXPECT_NE(device->device_ref, nullptr);
        // The registry must hand out the very record that the creation returned, not an equal one.
        EXPECT_EQ(FindDeviceByName(c.Name), device);
        ASSERT_EQ(FakeCalls.size(), 1u);
        EXPECT_EQ(FakeCalls[0].Type, c.Type);
        EXPECT_EQ(FakeCalls[0].Device, c.Device);
        EXPECT_EQ(FakeCalls[0].Options, c.Options);
    }
    // qsv0 and qsv1 are taken, so 2 is the next free number; no CUDA device exists, so that type
    // starts at 0. Asking for a name registers nothing, as the final count of 8 confirms.
    EXPECT_EQ(DefaultDeviceName(AV_HWDEVICE_TYPE_QSV), "qsv2");
    EXPECT_EQ(DefaultDeviceName(AV_HWDEVICE_TYPE_CUDA), "cuda0");

    // Derived devices take the source's context.
    for (const std::string device_text : {"qsv=derived@hw", "vaapi@hw"}) {
        SCOPED_TRACE(device_text);
        FakeCalls.clear();
        PHWDevice device;
        ASSERT_EQ(CreateDeviceFromSpec(device_text, &device), 0);
        ASSERT_EQ(FakeCalls.size(), 1u);
        // Compares addresses: the derived creation has to receive the reference held by the record
        // named hw.
        EXPECT_EQ(FakeCalls[0].Source, FindDeviceByName("hw")->device_ref);
    }
    EXPECT_TRUE(FindDeviceByName("derived"));
    // The string "vaapi@hw" gives no name, so the default applies. The third case above already
    // took vaapi0, which leaves vaapi1.
    EXPECT_TRUE(FindDeviceByName("vaapi1"));
    // Six devices from the table and two derived ones.
    EXPECT_EQ(RegisteredDeviceCount(), 8);
}

TEST_F(HardwareDeviceTest, BadDeviceStringsFail) {
    TFakeDevices fake;
    // Takes the name hw for the two duplicate cases below. It also shows that a caller who does
    // not want the record may pass null.
    ASSERT_EQ(CreateDeviceFromSpec("qsv=hw", nullptr), 0);
    TLogLines log(llInfo);
    struct TCase {
        std::string DeviceText, Reason;
    };
    // Names are unique across types, so "vaapi=hw:dev" is refused although hw is a QSV device. A
    // source after "@" must already be registered, and each option after the comma needs a key and
    // a value, which "novalue" lacks.
    for (const TCase& c :
         {TCase{"warp", "unknown device type"}, TCase{"warp=x:y", "unknown device type"},
          TCase{"", "unknown device type"}, TCase{"qsv=hw", "named device already exists"},
          TCase{"vaapi=hw:dev", "named device already exists"}, TCase{"qsv@nothere", "invalid source device name"},
          TCase{"qsv:dev,novalue", "failed to parse options"}}) {
        SCOPED_TRACE(c.DeviceText);
        FakeCalls.clear();
        EXPECT_EQ(CreateDeviceFromSpec(c.DeviceText, nullptr), AVERROR(EINVAL));
        EXPECT_TRUE(log.Contains("Invalid device specification \"" + c.DeviceText + "\": " + c.Reason));
        // A bad string has to be refused before the creation function is reached, so the list
        // emptied above stays empty.
        EXPECT_TRUE(FakeCalls.empty());
    }
    // Only hw is left: none of the refused strings has added a record.
    EXPECT_EQ(RegisteredDeviceCount(), 1);
}

TEST_F(HardwareDeviceTest, CreationFailsCleanlyWithoutAGpu) {
    TLogLines log(llInfo);
    // No TFakeDevices lives in this test, so the call goes to the real library. The exact error
    // code differs between systems, hence the check for a negative value and the use of that same
    // value in the log text.
    const int ret = CreateDeviceFromSpec("qsv", nullptr);
    EXPECT_LT(ret, 0);
    EXPECT_TRUE(log.Contains(FormatOptionText("Device creation failed: %d.", ret)));
    EXPECT_LT(CreateDeviceOfType(AV_HWDEVICE_TYPE_QSV, nullptr, nullptr), 0);
    // A record may enter the registry only once its device exists.
    EXPECT_EQ(RegisteredDeviceCount(), 0);

    // QSV decoding cannot make its device either.
    AVBufferRef* device = nullptr;
    const std::string child = "/dev/dri/renderD128";
    // QsvInit finds this stream through the context's opaque pointer, so both the stream's fields
    // and that pointer are set before the call. The stream holds the addresses of the local
    // variables device and child, which therefore have to live until the call is over.
    TInputStream ist;
    ist.hw_device_ctx = &device;
    ist.qsv_device = &child;
    AVCodecContext* s = lib::avcodec_alloc_context3(nullptr);
    s->opaque = &ist;
    EXPECT_LT(QsvInit(s), 0);
    // After a failure neither the caller's device pointer nor the stream's frame pool and buffer
    // callback may be set, or later decoding would take the acceleration for ready.
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(ist.hw_frames_ctx, nullptr);
    EXPECT_EQ(ist.hwaccel_get_buffer, nullptr);
    EXPECT_TRUE(log.Contains("Error creating a QSV device"));
    lib::avcodec_free_context(&s);
}

// The registry -------------------------------------------------------------------------------------

TEST_F(HardwareDeviceTest, TypeLookupNeedsExactlyOneDevice) {
    TFakeDevices fake;
    // The lookup gives a device only when the answer is unambiguous: nothing for no device, the
    // record for one, and nothing again once a second device of the type exists.
    EXPECT_FALSE(FindDeviceByType(AV_HWDEVICE_TYPE_QSV));
    ASSERT_EQ(CreateDeviceFromSpec("qsv=one", nullptr), 0);
    ASSERT_TRUE(FindDeviceByType(AV_HWDEVICE_TYPE_QSV));
    EXPECT_EQ(FindDeviceByType(AV_HWDEVICE_TYPE_QSV)->name, "one");
    ASSERT_EQ(CreateDeviceFromSpec("qsv=two", nullptr), 0);
    EXPECT_FALSE(FindDeviceByType(AV_HWDEVICE_TYPE_QSV));
    EXPECT_FALSE(FindDeviceByName("One")); // names are exact

    // A record somebody holds outlives the registry's clean-up.
    PHWDevice held = FindDeviceByName("one");
    FreeAllDevices();
    EXPECT_EQ(RegisteredDeviceCount(), 0);
    EXPECT_EQ(held->name, "one");
    EXPECT_NE(held->device_ref, nullptr);
    // Default numbers are sought among the registered devices, so they start at 0 again after the
    // clean-up, even while a caller still holds an old record.
    EXPECT_EQ(DefaultDeviceName(AV_HWDEVICE_TYPE_QSV), "qsv0");
}

TEST_F(HardwareDeviceTest, ConcurrentCreationsGetDistinctNames) {
    TFakeDevices fake;
    // Four threads making 25 devices each must end with 100 records.
    constexpr int Threads = 4, PerThread = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // The threads only count their failures in an atomic; the checks are made after all of them
    // have been joined.
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < PerThread; ++i)
                if (CreateDeviceFromSpec("vaapi", nullptr) < 0) ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(RegisteredDeviceCount(), Threads * PerThread);
    // The names vaapi0 to vaapi99 must all exist, so no number was skipped or given out twice.
    // This holds only if choosing a free name and registering it is one step for other threads.
    EXPECT_EQ(DeviceNames(Threads * PerThread, "vaapi").size(), static_cast<size_t>(Threads * PerThread));
}

// Options -----------------------------------------------------------------------------------------------

TEST_F(HardwareDeviceTest, DeviceOptions) {
    TLogLines log(llInfo);
    // Asking for the list ends with -1 although nothing went wrong, so a caller cannot take a zero
    // result as the only sign of a valid option.
    EXPECT_EQ(ParseOutput("-init_hw_device list"), -1);
    EXPECT_TRUE(log.Contains("Supported hardware device types:"));

    // The fake is installed further down, so this still reaches the real library and fails.
    EXPECT_LT(ParseOutput("-init_hw_device qsv"), 0);
    EXPECT_TRUE(log.Contains("Device creation failed: "));

    // The option only looks up registered names and creates nothing, so an unknown name is an
    // error and the engine's filter device stays unset.
    EXPECT_EQ(ParseOutput("-filter_hw_device gpu"), AVERROR(EINVAL));
    EXPECT_TRUE(log.Contains("Invalid filter device gpu."));
    EXPECT_FALSE(Engine->Ffilter_hw_device);

    TFakeDevices fake;
    // The options take effect from left to right: the device has to be made before
    // -filter_hw_device can name it.
    ASSERT_EQ(ParseOutput("-init_hw_device vaapi=gpu:/dev/dri/card0 -filter_hw_device gpu"), 0) << Engine->LastErrMsg();
    ASSERT_TRUE(Engine->Ffilter_hw_device);
    EXPECT_EQ(Engine->Ffilter_hw_device->name, "gpu");
    EXPECT_EQ(FakeCalls.at(0).Device, "/dev/dri/card0");
    // A second choice is refused even when it names the device already chosen.
    EXPECT_EQ(ParseOutput("-filter_hw_device gpu"), AVERROR(EINVAL));
    EXPECT_TRUE(log.Contains("Only one filter device can be used."));
    EXPECT_EQ(ParseOutput("-init_hw_device vaapi=gpu"), AVERROR(EINVAL)); // the name is taken
}

// Decoders ------------------------------------------------------------------------------------------------

TEST_F(HardwareDeviceTest, AutomaticDecoderAccelerationWithoutADevice) {
    const AVCodec* h264 = lib::avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    // The types are read from the loaded library instead of being written down, since its build
    // decides which ones the decoder supports.
    std::vector<AVHWDeviceType> configured;
    for (int i = 0; const AVCodecHWConfig* config = lib::avcodec_get_hw_config(h264, i); ++i)
        configured.push_back(config->device_type);
    ASSERT_FALSE(configured.empty());

    TLogLines log(llInfo);
    {
        // Each configuration is tried once.
        TFakeDevices fake(true);
        TDecoderStream s(h264);
        s.ist.hwaccel_id = HWACCEL_AUTO;
        // Automatic acceleration is a wish, not a demand: when no device can be made the set-up
        // still succeeds, and the id falls back to HWACCEL_NONE so that decoding goes on in
        // software.
        EXPECT_EQ(SetupDecoderDevice(&s.ist), 0);
        EXPECT_EQ(s.ist.hwaccel_id, HWACCEL_NONE);
        std::vector<AVHWDeviceType> tried;
        for (const TCreateCall& call : FakeCalls)
            tried.push_back(call.Type);
        // Comparing the whole lists checks the order as well as the number of attempts.
        EXPECT_EQ(tried, configured);
    }
    EXPECT_TRUE(log.Contains("Auto hwaccel disabled: no device found."));

    // The real libraries find no device on this machine either.
    TDecoderStream s(h264);
    // The fake went out of scope with the block above, so the real creation functions are back in
    // place here.
    s.ist.hwaccel_id = HWACCEL_AUTO;
    EXPECT_EQ(SetupDecoderDevice(&s.ist), 0);
    EXPECT_EQ(s.ist.hwaccel_id, HWACCEL_NONE);
    EXPECT_EQ(s.ist.dec_ctx->hw_device_ctx, nullptr);
    EXPECT_TRUE(log.Contains("Auto hwaccel disabled: no device found."));
    EXPECT_EQ(RegisteredDeviceCount(), 0);
}

TEST_F(HardwareDeviceTest, AutomaticDecoderAccelerationFindsDevices) {
    const AVCodec* h264 = lib::avcodec_find_decoder(AV_CODEC_ID_H264);
    const AVCodecHWConfig* first = lib::avcodec_get_hw_config(h264, 0);
    const AVCodecHWConfig* second = lib::avcodec_get_hw_config(h264, 1);
    // The test needs a decoder with at least two configurations; with one only, "later" and
    // "first" could not be told apart.
    ASSERT_TRUE(first && second);
    const std::string firstName = lib::av_hwdevice_get_type_name(first->device_type);
    const std::string secondName = lib::av_hwdevice_get_type_name(second->device_type);
    TFakeDevices fake;
    TLogLines log(llInfo);

    // An existing device of a later configuration is taken before a new one.
    ASSERT_EQ(CreateDeviceFromSpec(secondName + "=mine", nullptr), 0);
    // Forgets the call that made the device mine, so that an empty list after the set-up proves no
    // further device was created.
    FakeCalls.clear();
    TDecoderStream existing(h264);
    existing.ist.hwaccel_id = HWACCEL_AUTO;
    ASSERT_EQ(SetupDecoderDevice(&existing.ist), 0);
    // On success the id stays HWACCEL_AUTO; the choice made is found in hwaccel_device_type.
    EXPECT_EQ(existing.ist.hwaccel_id, HWACCEL_AUTO);
    EXPECT_EQ(existing.ist.hwaccel_device_type, second->device_type);
    EXPECT_NE(existing.ist.dec_ctx->hw_device_ctx, nullptr);
    EXPECT_TRUE(FakeCalls.empty());
    EXPECT_TRUE(log.Contains("Using auto hwaccel type " + secondName + " with existing device mine."));

    // Else the first configuration gets a new device, on the named device text.
    FreeAllDevices();
    // The registry has just been emptied, as the device mine would otherwise be taken again and
    // the first configuration never reached.
    TDecoderStream fresh(h264);
    fresh.ist.hwaccel_id = HWACCEL_AUTO;
    fresh.ist.hwaccel_device = "/dev/dri/renderD129";
    ASSERT_EQ(SetupDecoderDevice(&fresh.ist), 0);
    EXPECT_EQ(fresh.ist.hwaccel_device_type, first->device_type);
    // Nothing has been recorded since the list was last emptied, so entry 0 belongs to this
    // set-up.
    EXPECT_EQ(FakeCalls.at(0).Device, "/dev/dri/renderD129");
    EXPECT_TRUE(
        log.Contains("Using auto hwaccel type " + firstName + " with new device created from /dev/dri/renderD129."));
}

TEST_F(HardwareDeviceTest, GenericAndNamedDecoderDevices) {
    const AVCodec* h264 = lib::avcodec_find_decoder(AV_CODEC_ID_H264);
    TLogLines log(llInfo);
    {
        // A named device of another type than the acceleration's.
        TFakeDevices fake;
        // The decoder's device text "gpu" matches this registered name, so it is taken as a name
        // and its type is compared. QSV against VAAPI gives an error, not a new device.
        ASSERT_EQ(CreateDeviceFromSpec("qsv=gpu", nullptr), 0);
        TDecoderStream s(h264);
        s.ist.hwaccel_id = HWACCEL_GENERIC;
        s.ist.hwaccel_device_type = AV_HWDEVICE_TYPE_VAAPI;
        s.ist.hwaccel_device = "gpu";
        EXPECT_EQ(SetupDecoderDevice(&s.ist), AVERROR(EINVAL));
        EXPECT_TRUE(log.Contains("Invalid hwaccel device specified for decoder: device gpu of type qsv is not usable "
                                 "with hwaccel vaapi."));

        // An unknown device text makes a device of the acceleration's type on it.
        s.ist.hwaccel_device = "/dev/dri/renderD128";
        // Drops the call that made gpu, so that entry 0 is the creation started by the decoder's
        // set-up.
        FakeCalls.clear();
        ASSERT_EQ(SetupDecoderDevice(&s.ist), 0);
        EXPECT_EQ(FakeCalls.at(0).Type, AV_HWDEVICE_TYPE_VAAPI);
        EXPECT_EQ(FakeCalls.at(0).Device, "/dev/dri/renderD128");
        // The new device is registered under the default name of its type, not under the path.
        EXPECT_TRUE(FindDeviceByName("vaapi0"));
        EXPECT_NE(s.ist.dec_ctx->hw_device_ctx, nullptr);

        // A named acceleration with a device text leaves it to its own set-up.
        TDecoderStream named(h264);
        named.ist.hwaccel_id = HWACCEL_QSV;
        named.ist.hwaccel_device = "/dev/dri/renderD130";
        EXPECT_EQ(SetupDecoderDevice(&named.ist), 0);
        EXPECT_EQ(named.ist.dec_ctx->hw_device_ctx, nullptr);
    }
    // The devices outlive the fake that made them. Without this, vaapi0 would still be registered
    // when the next part expects to find none.
    FreeAllDevices();

    // Without a GPU, generic acceleration has no device to give.
    TDecoderStream s(h264);
    s.ist.hwaccel_id = HWACCEL_GENERIC;
    s.ist.hwaccel_device_type = AV_HWDEVICE_TYPE_VAAPI;
    EXPECT_LT(SetupDecoderDevice(&s.ist), 0);
    EXPECT_TRUE(log.Contains("No device available for decoder: device type vaapi needed for codec h264."));
}

// Encoders, filters and frames ----------------------------------------------------------------------------

TEST_F(HardwareDeviceTest, EncodersTakeTheOnlyDeviceOfTheirType) {
    const AVCodec* encoder = lib::avcodec_find_encoder_by_name("h264_qsv");
    if (!encoder) encoder = lib::avcodec_find_encoder_by_name("h264_vaapi");
    // Which hardware encoders exist depends on how the libraries were built, so their absence
    // skips the test instead of failing it.
    if (!encoder || !lib::avcodec_get_hw_config(encoder, 0)) GTEST_SKIP() << "no hardware encoder in these libraries";
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
    // A codec may list configurations that work through a frames context or without any context.
    // Only one with the HW_DEVICE_CTX method can take a device directly, so the first of those
    // gives the type.
    for (int i = 0; const AVCodecHWConfig* config = lib::avcodec_get_hw_config(encoder, i); ++i)
        if (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) {
            type = config->device_type;
            break;
        }
    ASSERT_NE(type, AV_HWDEVICE_TYPE_NONE);

    TEncoderStream none(encoder);
    EXPECT_EQ(SetupEncoderDevice(&none.ost), 0); // nothing registered: nothing needed
    EXPECT_EQ(none.ost.enc_ctx->hw_device_ctx, nullptr);

    TFakeDevices fake;
    TLogLines log(llVerbose);
    const std::string typeName = lib::av_hwdevice_get_type_name(type);
    ASSERT_EQ(CreateDeviceFromSpec(typeName + "=enc", nullptr), 0);
    // A new stream is used because the one above was set up before the device existed.
    TEncoderStream s(encoder);
    ASSERT_EQ(SetupEncoderDevice(&s.ost), 0);
    EXPECT_NE(s.ost.enc_ctx->hw_device_ctx, nullptr);
    EXPECT_TRUE(log.Contains("Using device enc (type " + typeName + ") with " + encoder->name + " encoder."));
}

TEST_F(HardwareDeviceTest, FilterGraphsGetTheChosenOrTheOnlyDevice) {
    TFakeDevices fake;
    TFilterGraph fg;
    fg.graph = lib::avfilter_graph_alloc();
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    // The filters must be in the graph before the device set-up, which works on those already
    // there. They are neither linked nor configured, as only their device references matter here.
    ASSERT_GE(lib::avfilter_graph_create_filter(&source, lib::avfilter_get_by_name("nullsrc"), "in", nullptr, nullptr,
                                                fg.graph),
              0);
    ASSERT_GE(lib::avfilter_graph_create_filter(&sink, lib::avfilter_get_by_name("nullsink"), "out", nullptr, nullptr,
                                                fg.graph),
              0);
    // Reads the graph anew on each call and gives the data pointer of each filter's device in
    // filter order, or null for a filter without one.
    auto refs = [&] {
        std::vector<const uint8_t*> data;
        for (unsigned i = 0; i < fg.graph->nb_filters; ++i)
            data.push_back(fg.graph->filters[i]->hw_device_ctx ? fg.graph->filters[i]->hw_device_ctx->data : nullptr);
        return data;
    };

    EXPECT_EQ(SetupFilterDevice(&fg, nullptr), 0); // no device at all
    EXPECT_EQ(refs(), (std::vector<const uint8_t*>{nullptr, nullptr}));

    ASSERT_EQ(CreateDeviceFromSpec("qsv=one", nullptr), 0);
    EXPECT_EQ(SetupFilterDevice(&fg, nullptr), 0);
    EXPECT_NE(source->hw_device_ctx, nullptr);
    EXPECT_NE(sink->hw_device_ctx, nullptr);
    // Each filter drops its own reference when it is freed, so a shared AVBufferRef would be
    // released twice.
    EXPECT_NE(source->hw_device_ctx, sink->hw_device_ctx); // a reference each

    // Unreferencing also sets the pointers to null. Without it, the references from the first
    // device would hide that the next set-up chooses nothing.
    lib::av_buffer_unref(&source->hw_device_ctx);
    lib::av_buffer_unref(&sink->hw_device_ctx);
    ASSERT_EQ(CreateDeviceFromSpec("qsv=two", nullptr), 0);
    EXPECT_EQ(SetupFilterDevice(&fg, nullptr), 0); // two devices: none is chosen
    EXPECT_EQ(refs(), (std::vector<const uint8_t*>{nullptr, nullptr}));
    // An explicit choice settles the case of two devices that the set-up without a choice leaves
    // open.
    EXPECT_EQ(SetupFilterDevice(&fg, FindDeviceByName("two")), 0);
    EXPECT_NE(source->hw_device_ctx, nullptr);
    // Frees the filters and their device references as well, so source and sink must not be used
    // afterwards.
    lib::avfilter_graph_free(&fg.graph);
}

TEST_F(HardwareDeviceTest, AccelerationTableAndFrames) {
    const THWAccel* qsv = FindHWAccel("qsv");
    ASSERT_NE(qsv, nullptr);
    EXPECT_EQ(qsv->id, HWACCEL_QSV);
    EXPECT_EQ(qsv->pix_fmt, AV_PIX_FMT_QSV);
    EXPECT_EQ(qsv->init, QsvInit);
    // Names in the table are matched with their case, and vaapi has no entry of its own: the
    // decoder tests above reach it through HWACCEL_GENERIC and a device type.
    EXPECT_EQ(FindHWAccel("QSV"), nullptr);
    EXPECT_EQ(FindHWAccel("vaapi"), nullptr);

    // The QSV frame pool of a 1920 x 1080 stream.
    AVCodecContext* s = lib::avcodec_alloc_context3(nullptr);
    s->coded_width = 1920;
    s->coded_height = 1080;
    s->sw_pix_fmt = AV_PIX_FMT_NV12;
    s->extra_hw_frames = 3;
    // Both structures start zeroed, so the values checked below come from QsvFillFramesContext.
    AVHWFramesContext frames{};
    AVQSVFramesContext qsvFrames{};
    QsvFillFramesContext(&frames, &qsvFrames, s);
    EXPECT_EQ(frames.width, 1920);
    // The height is rounded up: 1080 is not a multiple of 16, and the next one is 68 x 16 = 1088.
    // The width of 1920 is 120 x 16 and stays.
    EXPECT_EQ(frames.height, 1088);
    EXPECT_EQ(frames.format, AV_PIX_FMT_QSV);
    EXPECT_EQ(frames.sw_format, AV_PIX_FMT_NV12);
    // The 3 extra frames asked for above come on top of a base of 64.
    EXPECT_EQ(frames.initial_pool_size, 67);
    EXPECT_EQ(qsvFrames.frame_type, 16);

    // Generic acceleration hands frames over in the wanted format as they are.
    TInputStream ist;
    // Equal to the format given to the frame below, which is the case where no transfer from a
    // device is needed.
    ist.hwaccel_output_format = AV_PIX_FMT_NV12;
    // InstallFrameRetrieval reaches the stream through opaque, so this must come before the call.
    s->opaque = &ist;
    EXPECT_EQ(InstallFrameRetrieval(s), 0);
    ASSERT_EQ(ist.hwaccel_retrieve_data, RetrieveHWFrame);
    AVFrame* frame = lib::av_frame_alloc();
    // The frame has a format and a width but no buffers. That is enough because the retrieval
    // returns early for a matching format and leaves the frame, width included, untouched.
    frame->format = AV_PIX_FMT_NV12;
    frame->width = 16;
    EXPECT_EQ(ist.hwaccel_retrieve_data(s, frame), 0);
    EXPECT_EQ(frame->width, 16);
    lib::av_frame_free(&frame);
    lib::avcodec_free_context(&s);
}
