// Hardware devices: the process-wide registry of device contexts that options
// create (-init_hw_device) or that decoding creates on demand, the grammar
// of device strings, attaching devices to decoders, encoders and filter
// graphs, moving decoded hardware frames into ordinary memory, and the set-up
// of Intel Quick Sync Video decoding.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "engine/ffmpeg_opt.h"

struct AVQSVFramesContext;

namespace engine {

// One registered device. Records are shared: a conversion that holds one
// keeps it alive while another conversion's clean-up empties the registry.
struct THWDevice {
    std::string name;
    AVHWDeviceType type_ = AV_HWDEVICE_TYPE_NONE;
    AVBufferRef* device_ref = nullptr; // owned

    THWDevice() = default;
    ~THWDevice();
    THWDevice(const THWDevice&) = delete;
    THWDevice& operator=(const THWDevice&) = delete;
};
using PHWDevice = std::shared_ptr<THWDevice>;

// Registry (guarded by one process-wide lock) --------------------------------

// The registered device of that type when there is exactly one.
PHWDevice FindDeviceByType(AVHWDeviceType AType);
// The first registered device named exactly AName.
PHWDevice FindDeviceByName(const std::string& AName);
// Registers a device; takes ARef on success. Null when memory runs out (the
// caller still owns ARef then).
PHWDevice AddDevice(const std::string& AName, AVHWDeviceType AType, AVBufferRef* ARef);
// The type's name and the smallest index 0..999 that no device uses as its
// name ("qsv0", "qsv1" ...); empty when all are taken.
std::string DefaultDeviceName(AVHWDeviceType AType);
int RegisteredDeviceCount();

// type | type=name | type:device[,key=value...] | type=name:device[,...] |
// type@source | type=name@source. 0 with the new device in ADevice (when
// given), -22 for a bad device string, or the libraries' creation code.
int CreateDeviceFromSpec(const std::string& AText, PHWDevice* ADevice);
// A device of AType on ADevice (null: the default device) under the type's
// default name.
int CreateDeviceOfType(AVHWDeviceType AType, const char* ADevice, PHWDevice* AOut);
// Empties the registry; codecs and filters keep their own references.
void FreeAllDevices();
// The first hardware configuration of ACodec that takes a device context and
// whose type has exactly one registered device.
PHWDevice DeviceForCodec(const AVCodec* ACodec);

// Set-up -----------------------------------------------------------------------

int SetupDecoderDevice(TInputStream* ist);
int SetupEncoderDevice(TOutputStream* ost);
// AChosen is the -filter_hw_device; without it the only registered device.
int SetupFilterDevice(TFilterGraph* fg, const PHWDevice& AChosen);
// Generic hardware acceleration: decoded frames are moved into the stream's
// hwaccel_output_format by RetrieveHWFrame.
int InstallFrameRetrieval(AVCodecContext* s);
int RetrieveHWFrame(AVCodecContext* s, AVFrame* AFrame);

// QSV --------------------------------------------------------------------------

int QsvInit(AVCodecContext* s);
int QsvCreateDevice(TInputStream* ist);
int QsvAllocFrame(AVCodecContext* s, AVFrame* AFrame, int AFlags);
void QsvUninit(AVCodecContext* s);
// The decoder's frame pool: coded size rounded up to 32, the QSV format over
// the decoder's software format, 64 + its extra frames, decoder targets.
void QsvFillFramesContext(AVHWFramesContext* AFrames, AVQSVFramesContext* AQsv, const AVCodecContext* s);

// The hardware-acceleration table: looked up by exact name for -hwaccel.
struct THWAccel {
    const char* name;
    int (*init)(AVCodecContext* s);
    THWAccelID id;
    AVPixelFormat pix_fmt;
};
// Ends with a row whose name is null.
extern const THWAccel hwaccels[];
const THWAccel* FindHWAccel(const char* AName);

} // namespace engine
