/*
 * Keeps the audio, video and external clocks and derives from them how long a picture stays and
 * whether a late one is dropped. A clock stores a time and the moment it was set, and its present
 * value is computed on reading. GetMasterSyncType picks the clock the others follow,
 * GetMasterClock reads it, and ComputeTargetDelay and get_video_frame compare against it. The
 * external clock is pulled to the clock just set when the two are far apart.
 */
#include "media/ff_base_play_clocks.h"

#include <algorithm>
#include <cmath>

#include "engine/ff_loader.h"
#include "media/ff_base_play.h"
#include "media/ff_base_play_state.h"

namespace media {

namespace lib = engine::lib;

double ClockNow() {
    return lib::av_gettime_relative() / 1000000.0;
}

double ClockValue(const TClock* c) {
    if (c->paused) return c->pts;
    double time = ClockNow();
    // Equals pts plus the elapsed time times speed. With pts 10 set at time 100, speed 1.01 and
    // time 102: -90 + 102 + 0.02 = 12.02.
    return c->pts_drift + time - (time - c->last_updated) * (1.0 - c->speed);
}

double GetClock(TClock* c) {
    // After the queue moves to a new serial the old time means nothing, so callers must be ready
    // for NaN.
    if (c->check_serial && c->queue_serial && *c->queue_serial != c->serial) return NAN;
    return ClockValue(c);
}

void SetClockAt(TClock* c, double pts, int serial, double time) {
    c->pts = pts;
    c->last_updated = time;
    c->pts_drift = pts - time;
    c->serial = serial;
}

void SetClock(TClock* c, double pts, int serial) {
    SetClockAt(c, pts, serial, ClockNow());
}

void SetClockSpeed(TClock* c, double speed) {
    // The clock is set to its present value first; otherwise the new speed would also apply to the
    // time already passed.
    SetClock(c, GetClock(c), c->serial);
    c->speed = speed;
}

void InitClock(TClock* c, const std::atomic<int>* queue_serial) {
    c->speed = 1.0;
    c->paused = 0;
    c->queue_serial = queue_serial;
    c->check_serial = true;
    // NaN keeps the clock unknown until its first real setting.
    SetClock(c, NAN, -1);
}

void SyncClockToSlave(TClock* c, TClock* slave) {
    double clock = GetClock(c);
    double slave_clock = GetClock(slave);
    if (!std::isnan(slave_clock) && (std::isnan(clock) || std::fabs(clock - slave_clock) > AV_NOSYNC_THRESHOLD))
        SetClock(c, slave_clock, slave->serial);
}

_Tav_sync_type GetMasterSyncType(TVideoState* is) {
    if (is->av_sync_type_ok) return static_cast<_Tav_sync_type>(is->master_sync_type.load());
    bool video = is->video_st != nullptr;
    bool audio = is->audio_st != nullptr;
    _Tav_sync_type result;
    switch (is->av_sync_type) {
    case AV_SYNC_VIDEO_MASTER:
        result = video ? AV_SYNC_VIDEO_MASTER : audio ? AV_SYNC_AUDIO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
        break;
    case AV_SYNC_AUDIO_MASTER:
        result = audio ? AV_SYNC_AUDIO_MASTER : video ? AV_SYNC_VIDEO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
        break;
    default: result = AV_SYNC_EXTERNAL_CLOCK; break;
    }
    // The type is stored before the flag, so a thread that sees the flag set also finds the type.
    // Later calls return it without looking at the streams again.
    is->master_sync_type = result;
    is->av_sync_type_ok = 1;
    return result;
}

double GetMasterClock(TVideoState* is) {
    switch (GetMasterSyncType(is)) {
    case AV_SYNC_VIDEO_MASTER: return GetClock(&is->vidclk);
    case AV_SYNC_AUDIO_MASTER: return GetClock(&is->audclk);
    default: return GetClock(&is->extclk);
    }
}

// Matches the external clock to the supply of packets: slower when a queue runs low, faster when
// the queues are well filled, and back towards 1 in between.
void CheckExternalClockSpeed(TVideoState* is) {
    bool video = is->video_stream >= 0;
    bool audio = is->audio_stream >= 0;
    double speed = is->extclk.speed;
    if ((video && is->videoq.nb_packets < EXTERNAL_CLOCK_MIN_FRAMES + 1) ||
        (audio && is->audioq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES)) {
        speed = std::max(EXTERNAL_CLOCK_SPEED_MIN, speed - EXTERNAL_CLOCK_SPEED_STEP);
    } else if ((video && is->videoq.nb_packets <= EXTERNAL_CLOCK_MAX_FRAMES) ||
               (audio && is->audioq.nb_packets <= EXTERNAL_CLOCK_MAX_FRAMES)) {
        // The quotient is only the sign: 0.95 becomes 0.951 and 1.005 becomes 1.004. Exactly 1.0
        // is left out because it would divide by zero.
        if (speed != 1.0) speed = speed + EXTERNAL_CLOCK_SPEED_STEP * (1.0 - speed) / std::fabs(1.0 - speed);
    } else {
        speed = std::min(EXTERNAL_CLOCK_SPEED_MAX, speed + EXTERNAL_CLOCK_SPEED_STEP);
    }
    SetClockSpeed(&is->extclk, speed);
}

double ComputeTargetDelay(double delay, TVideoState* is) {
    if (GetMasterSyncType(is) == AV_SYNC_VIDEO_MASTER) return delay;
    double diff = GetClock(&is->vidclk) - GetMasterClock(is);
    // The tolerance is the delay kept within 0.04 to 0.1 s: 0.02 gives 0.04 and 0.2 gives 0.1.
    double threshold = std::max(AV_SYNC_THRESHOLD_MIN, std::min(AV_SYNC_THRESHOLD_MAX, delay));
    if (std::isnan(diff) || std::fabs(diff) >= is->max_frame_duration) return delay;
    // The picture is late, so the wait shrinks: delay 0.04 with diff -0.06 gives 0, delay 0.1 with
    // diff -0.1 also 0.
    if (diff <= -threshold) return std::max(0.0, delay + diff);
    if (diff >= threshold && delay > AV_SYNC_FRAMEDUP_THRESHOLD) return delay + diff;
    if (diff >= threshold) {
        double speed = is->extclk.speed;
        if (GetMasterSyncType(is) == AV_SYNC_EXTERNAL_CLOCK && speed != 1.0) return delay / speed;
        return 2 * delay;
    }
    return delay;
}

double VpDuration(TVideoState* is, TFFFrame* vp, TFFFrame* nextvp) {
    // Pictures from different serials have unrelated times, so no duration is taken from them.
    if (vp->serial != nextvp->serial) return 0.0;
    double duration = nextvp->pts - vp->pts;
    if (std::isnan(duration) || duration <= 0 || duration > is->max_frame_duration) return vp->duration;
    return duration;
}

void UpdateVideoPts(TVideoState* is, double pts, int64_t /*pos*/, int serial) {
    SetClock(&is->vidclk, pts, serial);
    SyncClockToSlave(&is->extclk, &is->vidclk);
}

int get_video_frame(TVideoState* is, AVFrame* frame, TFFBasePlayer* player) {
    int got_picture = DecoderDecodeFrame(&is->viddec, frame, nullptr, player);
    if (got_picture < 0) return -1;
    if (!got_picture) return 0;

    AVStream* st = is->video_st;
    double dpts = NAN;
    if (frame->pts != AV_NOPTS_VALUE && st) dpts = av_q2d(st->time_base) * frame->pts;
    frame->sample_aspect_ratio = lib::av_guess_sample_aspect_ratio(is->ic, st, frame);

    int framedrop = player ? player->Fframedrop : -1;
    // A positive setting drops in any mode, 0 turns dropping off, and a negative one drops only
    // when video is not the master and no single step is under way.
    if (framedrop > 0 || (framedrop < 0 && GetMasterSyncType(is) != AV_SYNC_VIDEO_MASTER && !is->step)) {
        if (frame->pts != AV_NOPTS_VALUE) {
            double diff = dpts - GetMasterClock(is);
            // Drops a late picture only if the clocks are comparable, the serials agree and more
            // packets wait, so that another picture can follow.
            if (!std::isnan(diff) && std::fabs(diff) < AV_NOSYNC_THRESHOLD && diff - is->frame_last_filter_delay < 0 &&
                is->viddec.pkt_serial == is->vidclk.serial && is->videoq.nb_packets) {
                is->frame_drops_early++;
                lib::av_frame_unref(frame);
                return 0;
            }
        }
    }
    return 1;
}

} // namespace media
