/*
 * Keeps a process-wide registry of hardware device contexts and attaches them to decoders,
 * encoders and filters. Devices enter from a text specification or a bare type, both by way of
 * RegisterCreated and AddDevice, and set-up code finds them again by name or type. Decoder set-up
 * may create a missing device; encoder and filter set-up use only registered ones. Codecs and
 * filters get references of their own, so emptying the registry does not pull a context from under
 * them. The QSV part bypasses the registry: it fills a device slot reached through the input
 * stream, builds a frame pool on it and installs the callbacks that serve the pool.
 */
#include "engine/hw_device.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/hwcontext_qsv.h>
#include <libavutil/pixdesc.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"

namespace engine {

namespace {

// Conversions run on several threads: one may create a device while the
// clean-up of another empties the registry. Recursive, so the public
// routines can build on each other under one lock.
std::recursive_mutex& RegistryLock() {
    // Recursion is needed in CreateDeviceFromSpec, for one, which holds the lock while
    // DefaultDeviceName, FindDeviceByName and AddDevice take it again. A plain mutex would
    // deadlock there.
    static std::recursive_mutex lock;
    return lock;
}

std::vector<PHWDevice>& Devices() {
    // The vector has no protection of its own, so callers hold RegistryLock while they use the
    // reference. Its elements are shared pointers: a record handed out stays valid after the
    // registry lets go of it.
    static std::vector<PHWDevice> devices;
    return devices;
}

// Device messages go through the libraries' log function, like the
// libraries' own lines about the same contexts.
void HwLog(void* AContext, int ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
void HwLog(void* AContext, int ALevel, const char* AFormat, ...) {
    if (!lib::av_log) return;
    char text[1024];
    va_list args;
    va_start(args, AFormat);
    // Output is bounded by the buffer, so a message over 1023 characters is cut, not overrun.
    std::vsnprintf(text, sizeof text, AFormat, args);
    va_end(args);
    // The finished text is passed as an argument and not as the format, so a "%" in a device name
    // or specification is printed literally. The line end is added here; callers leave it out.
    lib::av_log(AContext, ALevel, "%s\n", text);
}

const char* TypeName(AVHWDeviceType AType) {
    const char* name = lib::av_hwdevice_get_type_name(AType);
    // The fallback keeps a null out of "%s" arguments and out of the std::string that
    // DefaultDeviceName builds.
    return name ? name : "unknown";
}

} // namespace

THWDevice::~THWDevice() {
    // The record owns one reference. The function pointer is tested too, because a record may be
    // destroyed when the library routines are not loaded.
    if (device_ref && lib::av_buffer_unref) lib::av_buffer_unref(&device_ref);
}

// Registry ------------------------------------------------------------------------

PHWDevice FindDeviceByType(AVHWDeviceType AType) {
    // Answers only when exactly one device has the type. With two of the same type registered the
    // result is null, just as with none, so callers cannot tell the cases apart and
    // SetupDecoderDevice then creates another device.
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    PHWDevice found;
    for (const PHWDevice& device : Devices()) {
        if (device->type_ != AType) continue;
        if (found) return nullptr; // more than one: no unique answer
        found = device;
    }
    return found;
}

PHWDevice FindDeviceByName(const std::string& AName) {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    for (const PHWDevice& device : Devices())
        if (device->name == AName) return device;
    return nullptr;
}

PHWDevice AddDevice(const std::string& AName, AVHWDeviceType AType, AVBufferRef* ARef) {
    // Does not check that the name is free; the creating routines do that beforehand under the
    // same lock. On success the record takes over ARef, on null the caller still owns it.
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    try {
        auto device = std::make_shared<THWDevice>();
        device->name = AName;
        device->type_ = AType;
        Devices().push_back(device);
        // Set only after push_back has succeeded. Were it set earlier, an exception from push_back
        // would let the dying record free ARef, and RegisterCreated would then free it a second
        // time.
        device->device_ref = ARef;
        return device;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string DefaultDeviceName(AVHWDeviceType AType) {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    const std::string prefix = TypeName(AType);
    // Takes the lowest free number: with "cuda0" and "cuda1" registered the result is "cuda2".
    // Once numbers 0 to 999 are all taken it returns an empty string, which callers report as
    // ENOMEM.
    for (int index = 0; index < 1000; ++index) {
        std::string name = prefix + std::to_string(index);
        if (!FindDeviceByName(name)) return name;
    }
    return std::string();
}

int RegisteredDeviceCount() {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    return static_cast<int>(Devices().size());
}

namespace {

// Registers a context whose creation gave AErr under AName; a failed
// creation is logged, and a context not kept is freed.
int RegisterCreated(int AErr, const std::string& AName, AVHWDeviceType AType, AVBufferRef* ARef, PHWDevice* AOut) {
    // Consumes ARef on every path: freed on failure, otherwise owned by the new record. It is
    // passed by value, so the caller's own pointer is not cleared and must not be used afterwards.
    // AOut is written only on success.
    if (AErr < 0) {
        HwLog(nullptr, AV_LOG_ERROR, "Device creation failed: %d.", AErr);
        lib::av_buffer_unref(&ARef);
        return AErr;
    }
    PHWDevice device = AddDevice(AName, AType, ARef);
    if (!device) {
        lib::av_buffer_unref(&ARef);
        return AVERROR(ENOMEM);
    }
    if (AOut) *AOut = device;
    return 0;
}

} // namespace

// Accepts "type", "type:device,key=value", "type@source", and the last two with "=name" after the
// type. For "vaapi=va:/dev/dri/renderD128" the type ends at index 5, the name "va" ends at index
// 8, and the text after that colon is the device. ADevice may be null when the caller needs only
// the registration.
int CreateDeviceFromSpec(const std::string& AText, PHWDevice* ADevice) {
    // One lock over the whole creation: the name check and the registration
    // of the new device cannot be split by another thread.
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    auto invalid = [&](const char* AReason) {
        HwLog(nullptr, AV_LOG_ERROR, "Invalid device specification \"%s\": %s", AText.c_str(), AReason);
        return AVERROR(EINVAL);
    };

    size_t k = AText.find_first_of(":=@");
    const std::string typeName = AText.substr(0, k);
    const AVHWDeviceType type = lib::av_hwdevice_find_type_by_name(typeName.c_str());
    if (type == AV_HWDEVICE_TYPE_NONE) return invalid("unknown device type");
    // Done after the substr above, which takes npos as "to the end". From here on k == size means
    // that nothing follows.
    if (k == std::string::npos) k = AText.size();

    std::string name;
    if (k < AText.size() && AText[k] == '=') {
        // Only the first ":" or "@" ends the name, so a device text may itself contain colons, as
        // PCI addresses do.
        size_t end = AText.find_first_of(":@", k + 1);
        if (end == std::string::npos) end = AText.size();
        name = AText.substr(k + 1, end - k - 1);
        if (FindDeviceByName(name)) return invalid("named device already exists");
        k = end;
    } else {
        name = DefaultDeviceName(type);
        if (name.empty()) return AVERROR(ENOMEM);
    }

    AVBufferRef* ref = nullptr;
    int err = 0;
    if (k >= AText.size()) {
        err = lib::av_hwdevice_ctx_create(&ref, type, nullptr, nullptr, 0);
    } else if (AText[k] == ':') {
        // The device text runs to the first ","; key=value options follow.
        const std::string rest = AText.substr(k + 1);
        const size_t comma = rest.find(',');
        const std::string device = rest.substr(0, comma);
        TDictionaryPtr options;
        if (comma != std::string::npos) {
            AVDictionary* parsed = nullptr;
            err = lib::av_dict_parse_string(&parsed, rest.c_str() + comma + 1, "=", ",", 0);
            // Ownership moves before the error test, so entries parsed ahead of a bad pair are
            // released on the early return as well.
            options.reset(parsed);
            if (err < 0) return invalid("failed to parse options");
        }
        // An empty device text, as in "cuda:,key=value", becomes null and so selects the default
        // device while still passing the options.
        const bool hasDevice = !device.empty();
        err = lib::av_hwdevice_ctx_create(&ref, type, hasDevice ? device.c_str() : nullptr, options.get(), 0);
    } else if (AText[k] == '@') {
        PHWDevice source = FindDeviceByName(AText.substr(k + 1));
        if (!source) return invalid("invalid source device name");
        // The new context is derived from the source's context, so the source has to be registered
        // first. The local shared pointer keeps its record alive during the call.
        err = lib::av_hwdevice_ctx_create_derived(&ref, type, source->device_ref, 0);
    } else {
        return invalid("parse error");
    }

    return RegisterCreated(err, name, type, ref, ADevice);
}

int CreateDeviceOfType(AVHWDeviceType AType, const char* ADevice, PHWDevice* AOut) {
    // Held from choosing the name to registering it, so two threads cannot both pick the same
    // default name.
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    const std::string name = DefaultDeviceName(AType);
    if (name.empty()) return AVERROR(ENOMEM);
    AVBufferRef* ref = nullptr;
    const int err = lib::av_hwdevice_ctx_create(&ref, AType, ADevice, nullptr, 0);
    return RegisterCreated(err, name, AType, ref, AOut);
}

void FreeAllDevices() {
    std::vector<PHWDevice> released;
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        released.swap(Devices());
    }
    // The records go (and unref their contexts) outside the lock, unless a
    // conversion still holds one.
}

PHWDevice DeviceForCodec(const AVCodec* ACodec) {
    if (!ACodec) return nullptr;
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = lib::avcodec_get_hw_config(ACodec, i);
        if (!config) return nullptr;
        // Configurations that do not work through a device context are passed over. The codec's
        // own order decides: the first type with a unique registered device wins.
        if (!(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
        if (PHWDevice device = FindDeviceByType(config->device_type)) return device;
    }
}

// Set-up ----------------------------------------------------------------------------

int SetupDecoderDevice(TInputStream* ist) {
    // First settles on a device, by name, by type, from the codec or by automatic search, then
    // attaches it at the end. Returning 0 without attaching one is a normal outcome, not an error.
    PHWDevice device;
    AVHWDeviceType type = ist->hwaccel_device_type;
    int err = 0;
    bool automatic = false;
    const char* deviceText = ist->hwaccel_device.empty() ? nullptr : ist->hwaccel_device.c_str();

    if (deviceText) {
        // The text is tried as a registered name first; only when that fails can it serve as a
        // device to open.
        device = FindDeviceByName(deviceText);
        if (!device) {
            if (ist->hwaccel_id == HWACCEL_AUTO)
                automatic = true;
            else if (ist->hwaccel_id == HWACCEL_GENERIC)
                err = CreateDeviceOfType(type, deviceText, &device);
            else
                return 0; // the named acceleration's own set-up uses the text
        } else if (ist->hwaccel_id == HWACCEL_AUTO) {
            // The user named the device but not the type, so the type follows from the device.
            ist->hwaccel_device_type = device->type_;
        } else if (ist->hwaccel_device_type != device->type_) {
            HwLog(ist->dec_ctx, AV_LOG_ERROR,
                  "Invalid hwaccel device specified for decoder: device %s of type %s is not usable with hwaccel %s.",
                  device->name.c_str(), TypeName(device->type_), TypeName(ist->hwaccel_device_type));
            return AVERROR(EINVAL);
        }
    } else if (ist->hwaccel_id == HWACCEL_AUTO) {
        automatic = true;
    } else if (ist->hwaccel_id == HWACCEL_GENERIC) {
        device = FindDeviceByType(type);
        if (!device) err = CreateDeviceOfType(type, nullptr, &device);
    } else {
        device = DeviceForCodec(ist->avdec);
        if (!device) return 0; // this decoder may well do without one
    }

    if (automatic) {
        if (!ist->avdec || !lib::avcodec_get_hw_config(ist->avdec, 0)) return 0;
        // The first pass only looks for registered devices. A registered device matching the
        // decoder's third configuration is therefore preferred to creating one for its first.
        for (int i = 0; !device; ++i) {
            const AVCodecHWConfig* config = lib::avcodec_get_hw_config(ist->avdec, i);
            if (!config) break;
            type = config->device_type;
            device = FindDeviceByType(type);
            if (device)
                HwLog(ist->dec_ctx, AV_LOG_INFO, "Using auto hwaccel type %s with existing device %s.", TypeName(type),
                      device->name.c_str());
        }
        for (int i = 0; !device; ++i) {
            const AVCodecHWConfig* config = lib::avcodec_get_hw_config(ist->avdec, i);
            if (!config) break;
            type = config->device_type;
            // A failed creation leaves device null, so the loop moves on to the next
            // configuration.
            if (CreateDeviceOfType(type, deviceText, &device) < 0) continue;
            if (deviceText)
                HwLog(ist->dec_ctx, AV_LOG_INFO, "Using auto hwaccel type %s with new device created from %s.",
                      TypeName(type), deviceText);
            else
                HwLog(ist->dec_ctx, AV_LOG_INFO, "Using auto hwaccel type %s with new default device.", TypeName(type));
        }
        if (!device) {
            HwLog(ist->dec_ctx, AV_LOG_INFO, "Auto hwaccel disabled: no device found.");
            // Automatic mode treats a missing device as no failure: acceleration is switched off
            // and decoding can go on without it.
            ist->hwaccel_id = HWACCEL_NONE;
            return 0;
        }
        // type still belongs to the configuration that ended the search, as both loops stop once
        // device is set.
        ist->hwaccel_device_type = type;
    }

    if (!device) {
        HwLog(ist->dec_ctx, AV_LOG_ERROR, "No device available for decoder: device type %s needed for codec %s.",
              TypeName(type), ist->avdec ? ist->avdec->name : "none");
        return err;
    }

    // Drops a reference left from an earlier set-up before the pointer is overwritten, which would
    // leak it.
    lib::av_buffer_unref(&ist->dec_ctx->hw_device_ctx);
    ist->dec_ctx->hw_device_ctx = lib::av_buffer_ref(device->device_ref);
    return ist->dec_ctx->hw_device_ctx ? 0 : AVERROR(ENOMEM);
}

int SetupEncoderDevice(TOutputStream* ost) {
    AVBufferRef* frames = nullptr;
    if (ost->filter && ost->filter->filter) {
        frames = lib::av_buffersink_get_hw_frames_ctx(ost->filter->filter);
        // Frames in another format than the encoder expects cannot be passed on directly, so the
        // context is ignored. The pointer is borrowed from the sink and is not unreferenced here.
        if (frames && reinterpret_cast<AVHWFramesContext*>(frames->data)->format != ost->enc_ctx->pix_fmt)
            frames = nullptr;
    }

    PHWDevice device;
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = lib::avcodec_get_hw_config(ost->enc, i);
        if (!config) break;
        if (frames && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX) &&
            (config->pix_fmt == AV_PIX_FMT_NONE || config->pix_fmt == ost->enc_ctx->pix_fmt)) {
            const char* format = lib::av_get_pix_fmt_name(ost->enc_ctx->pix_fmt);
            HwLog(ost->enc_ctx, AV_LOG_VERBOSE, "Using input frames context (format %s) with %s encoder.",
                  format ? format : "none", ost->enc->name);
            lib::av_buffer_unref(&ost->enc_ctx->hw_frames_ctx);
            ost->enc_ctx->hw_frames_ctx = lib::av_buffer_ref(frames);
            return ost->enc_ctx->hw_frames_ctx ? 0 : AVERROR(ENOMEM);
        }
        // The device is only remembered and the loop goes on, since a later configuration may
        // still accept the input frames context, which takes precedence.
        if (!device && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
            device = FindDeviceByType(config->device_type);
    }

    if (device) {
        HwLog(ost->enc_ctx, AV_LOG_VERBOSE, "Using device %s (type %s) with %s encoder.", device->name.c_str(),
              TypeName(device->type_), ost->enc->name);
        lib::av_buffer_unref(&ost->enc_ctx->hw_device_ctx);
        ost->enc_ctx->hw_device_ctx = lib::av_buffer_ref(device->device_ref);
        if (!ost->enc_ctx->hw_device_ctx) return AVERROR(ENOMEM);
    }
    return 0;
}

int SetupFilterDevice(TFilterGraph* fg, const PHWDevice& AChosen) {
    PHWDevice device = AChosen;
    if (!device) {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        // Without an explicit choice a device is used only if it is the sole one registered; with
        // two, the filters get none.
        if (Devices().size() == 1) device = Devices().front();
    }
    if (!device || !fg->graph) return 0;
    // Reaches only filters already in the graph, so the graph has to be populated before this
    // call.
    for (unsigned i = 0; i < fg->graph->nb_filters; ++i) {
        AVFilterContext* filter = fg->graph->filters[i];
        lib::av_buffer_unref(&filter->hw_device_ctx);
        filter->hw_device_ctx = lib::av_buffer_ref(device->device_ref);
        if (!filter->hw_device_ctx) return AVERROR(ENOMEM);
    }
    return 0;
}

int InstallFrameRetrieval(AVCodecContext* s) {
    // The codec context's opaque pointer must be the input stream; the frame callbacks here rely
    // on that too.
    static_cast<TInputStream*>(s->opaque)->hwaccel_retrieve_data = RetrieveHWFrame;
    return 0;
}

int RetrieveHWFrame(AVCodecContext* s, AVFrame* AFrame) {
    const TInputStream* ist = static_cast<TInputStream*>(s->opaque);
    // A frame already in the wanted format is left untouched.
    if (AFrame->format == ist->hwaccel_output_format) return 0;

    AVFrame* output = lib::av_frame_alloc();
    if (!output) return AVERROR(ENOMEM);
    output->format = ist->hwaccel_output_format;
    int err = lib::av_hwframe_transfer_data(output, AFrame, 0);
    if (err < 0) {
        HwLog(s, AV_LOG_ERROR, "Failed to transfer data to output frame: %d.", err);
    } else if ((err = lib::av_frame_copy_props(output, AFrame)) >= 0) {
        // AFrame is emptied only after both the transfer and the copying of properties have
        // succeeded, so on an error it keeps its original contents.
        lib::av_frame_unref(AFrame);
        lib::av_frame_move_ref(AFrame, output);
    }
    // After the move this frees just an empty frame; after a failure it also frees whatever the
    // transfer allocated.
    lib::av_frame_free(&output);
    return err < 0 ? err : 0;
}

// QSV ---------------------------------------------------------------------------------

int QsvCreateDevice(TInputStream* ist) {
    AVDictionary* options = nullptr;
    if (ist->qsv_device && !ist->qsv_device->empty()) {
        int err = lib::av_dict_set(&options, "child_device", ist->qsv_device->c_str(), 0);
        if (err < 0) return err;
    }
    const char* device = ist->hwaccel_device.empty() ? nullptr : ist->hwaccel_device.c_str();
    int err = lib::av_hwdevice_ctx_create(ist->hw_device_ctx, AV_HWDEVICE_TYPE_QSV, device, options, 0);
    if (err < 0) HwLog(nullptr, AV_LOG_ERROR, "Error creating a QSV device");
    lib::av_dict_free(&options);
    return err;
}

void QsvFillFramesContext(AVHWFramesContext* AFrames, AVQSVFramesContext* AQsv, const AVCodecContext* s) {
    // Rounded up to multiples of 32: a coded size of 1920x1080 gives surfaces of 1920x1088.
    AFrames->width = FFALIGN(s->coded_width, 32);
    AFrames->height = FFALIGN(s->coded_height, 32);
    AFrames->format = AV_PIX_FMT_QSV;
    AFrames->sw_format = s->sw_pix_fmt;
    // With extra_hw_frames at 8 the pool starts with 72 surfaces.
    AFrames->initial_pool_size = 64 + s->extra_hw_frames;
    AQsv->frame_type = MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
}

int QsvInit(AVCodecContext* s) {
    auto* ist = static_cast<TInputStream*>(s->opaque);
    if (!ist->hw_device_ctx) return AVERROR(EINVAL);
    // The stream holds a pointer to the device slot, so a device already in it is reused and only
    // the frame pool is made anew.
    if (!*ist->hw_device_ctx) {
        int err = QsvCreateDevice(ist);
        if (err < 0) return err;
    }

    lib::av_buffer_unref(&ist->hw_frames_ctx);
    ist->hw_frames_ctx = lib::av_hwframe_ctx_alloc(*ist->hw_device_ctx);
    if (!ist->hw_frames_ctx) return AVERROR(ENOMEM);
    auto* frames = reinterpret_cast<AVHWFramesContext*>(ist->hw_frames_ctx->data);
    // The fields must be filled before av_hwframe_ctx_init, which builds the pool from them.
    QsvFillFramesContext(frames, static_cast<AVQSVFramesContext*>(frames->hwctx), s);

    int err = lib::av_hwframe_ctx_init(ist->hw_frames_ctx);
    if (err < 0) {
        HwLog(nullptr, AV_LOG_ERROR, "Error initializing a QSV frame pool");
        return err;
    }
    ist->hwaccel_get_buffer = QsvAllocFrame;
    ist->hwaccel_uninit = QsvUninit;
    return 0;
}

int QsvAllocFrame(AVCodecContext* s, AVFrame* AFrame, int) {
    // Depends on the pool made by QsvInit, which installs this callback only after the pool is
    // initialised.
    return lib::av_hwframe_get_buffer(static_cast<TInputStream*>(s->opaque)->hw_frames_ctx, AFrame, 0);
}

void QsvUninit(AVCodecContext* s) {
    // Releases the pool but leaves the device slot filled, so a later QsvInit can use it again.
    // The unref also clears the pointer.
    lib::av_buffer_unref(&static_cast<TInputStream*>(s->opaque)->hw_frames_ctx);
}

// The acceleration table ------------------------------------------------------------------

const THWAccel hwaccels[] = {
    {"qsv", QsvInit, HWACCEL_QSV, AV_PIX_FMT_QSV},
    {nullptr, nullptr, HWACCEL_NONE, AV_PIX_FMT_NONE},
};

const THWAccel* FindHWAccel(const char* AName) {
    if (!AName) return nullptr;
    // Stops at the row with a null name, which must stay last in the table. The match is
    // case-sensitive: "qsv" is found, "QSV" is not.
    for (const THWAccel* row = hwaccels; row->name; ++row)
        if (std::strcmp(row->name, AName) == 0) return row;
    return nullptr;
}

} // namespace engine
