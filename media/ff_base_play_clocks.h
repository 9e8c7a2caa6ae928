// The player's clocks and the synchronisation of pictures and sound to the
// master clock. Times are seconds; NaN is unknown.
#pragma once

#include <atomic>

#include "engine/ff_lib_list.h"

namespace media {

class TFFBasePlayer;
struct TVideoState;

enum _Tav_sync_type { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };

// Beyond this difference the clocks are not synchronised at all.
constexpr double AV_NOSYNC_THRESHOLD = 10.0;
constexpr double AV_SYNC_THRESHOLD_MIN = 0.04;
constexpr double AV_SYNC_THRESHOLD_MAX = 0.1;
// A picture longer than this is not duplicated to catch up.
constexpr double AV_SYNC_FRAMEDUP_THRESHOLD = 0.1;
constexpr double EXTERNAL_CLOCK_SPEED_MIN = 0.900;
constexpr double EXTERNAL_CLOCK_SPEED_MAX = 1.010;
constexpr double EXTERNAL_CLOCK_SPEED_STEP = 0.001;
constexpr int EXTERNAL_CLOCK_MIN_FRAMES = 2;
constexpr int EXTERNAL_CLOCK_MAX_FRAMES = 10;

// Written by the audio callback and the display, read by every thread
// without a lock: each field is atomic, a reader may see a value from just
// before an update.
struct TClock {
    std::atomic<double> pts{0};
    std::atomic<double> pts_drift{0};
    std::atomic<double> last_updated{0};
    std::atomic<double> speed{1};
    std::atomic<int> serial{0};
    std::atomic<int> paused{0};
    const std::atomic<int>* queue_serial = nullptr;
    std::atomic<bool> check_serial{false};
};

// Seconds of the monotonic clock.
double ClockNow();

// A clock's value without the check of its serial.
double ClockValue(const TClock* c);
// NaN while the clock's serial is behind its queue's.
double GetClock(TClock* c);
void SetClockAt(TClock* c, double pts, int serial, double time);
void SetClock(TClock* c, double pts, int serial);
void SetClockSpeed(TClock* c, double speed);
void InitClock(TClock* c, const std::atomic<int>* queue_serial);
void SyncClockToSlave(TClock* c, TClock* slave);

_Tav_sync_type GetMasterSyncType(TVideoState* is);
double GetMasterClock(TVideoState* is);
void CheckExternalClockSpeed(TVideoState* is);
double ComputeTargetDelay(double delay, TVideoState* is);
struct TFFFrame;
double VpDuration(TVideoState* is, TFFFrame* vp, TFFFrame* nextvp);
void UpdateVideoPts(TVideoState* is, double pts, int64_t pos, int serial);
// 1 with a picture, 0 without one (or dropped as late), -1 when aborted.
int get_video_frame(TVideoState* is, AVFrame* frame, TFFBasePlayer* player);

} // namespace media
