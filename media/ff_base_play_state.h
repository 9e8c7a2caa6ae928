// The per-file state of the player: the fields its queues, clocks, audio
// output, read loop, decoder threads and display work on. Flags that several
// threads read and write are atomics.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/ff_lib_list.h"
#include "media/ff_base_play_clocks.h"
#include "media/ff_base_play_queues.h"

namespace media {

class TFFBasePlayer;

enum _TShowMode { SHOW_MODE_AUTO, SHOW_MODE_VIDEO, SHOW_MODE_WAVES, SHOW_MODE_RDFT, SHOW_MODE_NONE, SHOW_MODE_NB };

constexpr int SAMPLE_ARRAY_SIZE = 8 * 65536;
// The smallest block the callback plays as silence when nothing is ready.
constexpr int SDL_AUDIO_MIN_BUFFER_SIZE = 512;
// Averaging of the audio clock difference over this many measurements.
constexpr int AUDIO_DIFF_AVG_NB = 20;
// The audio correction stays within this many percent of the samples.
constexpr int SAMPLE_CORRECTION_PERCENT_MAX = 10;
// The read loop stops reading while the queues hold this many bytes.
constexpr int MAX_QUEUE_SIZE = 15 * 1024 * 1024;
constexpr int VIDEO_PICTURE_QUEUE_SIZE = 3;
constexpr int SUBPICTURE_QUEUE_SIZE = 16;
constexpr int SAMPLE_QUEUE_SIZE = 9;

// FileOpened: the handshake between the opener and the read thread.
enum { FILE_OPENING = 0, FILE_OPENED = 1, FILE_FAILED = -1, FILE_FAILED_DONE = -2 };

struct TVideoState {
    // Set by the opener once SDL has started the thread, which may already
    // have failed by then; read_thread_created tells it is coming.
    std::atomic<SDL_Thread*> read_tid{nullptr};
    std::atomic<int> read_thread_created{0};
    const AVInputFormat* iformat = nullptr;
    std::atomic<int> abort_request{0};
    std::atomic<int> force_refresh{0};
    std::atomic<int> paused{0};
    int last_paused = 0;
    std::atomic<int> queue_attachments_req{0};
    std::atomic<int> seek_req{0};
    std::atomic<int> seek_flags{0};
    std::atomic<int64_t> seek_pos{0};
    std::atomic<int64_t> seek_rel{0};
    std::atomic<int> read_pause_return{0};
    AVFormatContext* ic = nullptr;
    int realtime = 0;

    TClock audclk;
    TClock vidclk;
    TClock extclk;

    TFrameQueue pictq;
    TFrameQueue subpq;
    TFrameQueue sampq;

    TDecoder auddec;
    TDecoder viddec;
    TDecoder subdec;

    std::atomic<int> audio_stream{-1};
    std::atomic<int> av_sync_type{AV_SYNC_AUDIO_MASTER};
    double audio_clock = NAN;
    int audio_clock_serial = -1;
    double audio_diff_cum = 0;
    double audio_diff_avg_coef = 0;
    double audio_diff_threshold = 0;
    int audio_diff_avg_count = 0;
    std::atomic<AVStream*> audio_st{nullptr};
    TPacketQueue audioq;
    int audio_hw_buf_size = 0;
    uint8_t* audio_buf = nullptr;
    uint8_t* audio_buf1 = nullptr;
    uint8_t* audio_buf2 = nullptr;
    unsigned int audio_buf_size = 0;
    unsigned int audio_buf1_size = 0;
    unsigned int audio_buf2_size = 0;
    int audio_buf_index = 0;
    int audio_write_buf_size = 0;
    TAudioParams audio_src;
    TAudioParams audio_filter_src;
    TAudioParams audio_tgt;
    SwrContext* swr_ctx = nullptr;
    // The frame being played when the sample queue keeps no item shown.
    AVFrame* audio_held_frame = nullptr;
    std::atomic<int> frame_drops_early{0};

    std::atomic<int> show_mode{SHOW_MODE_AUTO};
    int16_t sample_array[SAMPLE_ARRAY_SIZE] = {};
    // Written by the audio callback, read by the wave display.
    std::atomic<int> sample_array_index{0};
    int last_i_start = 0;
    RDFTContext* rdft = nullptr;
    int rdft_bits = 0;
    FFTSample* rdft_data = nullptr;
    int xpos = 0;
    double last_vis_time = 0;
    SDL_Texture* vis_texture = nullptr;
    SDL_Texture* sub_texture = nullptr;
    SDL_Texture* vid_texture = nullptr;

    std::atomic<int> subtitle_stream{-1};
    std::atomic<AVStream*> subtitle_st{nullptr};
    TPacketQueue subtitleq;

    // Moved on by the refresh; a pause switch on the caller's thread shifts it.
    std::atomic<double> frame_timer{0};
    double frame_last_returned_time = 0;
    double frame_last_filter_delay = 0;
    std::atomic<int> video_stream{-1};
    std::atomic<AVStream*> video_st{nullptr};
    TPacketQueue videoq;
    double max_frame_duration = 0;
    SwsContext* img_convert_ctx = nullptr;
    SwsContext* sub_convert_ctx = nullptr;
    std::atomic<int> eof{0};

    std::string filename;
    // The name in the form the libraries open.
    std::string afilename;
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    int xleft = 0;
    int ytop = 0;
    std::atomic<int> step{0};

    AVFilterContext* in_video_filter = nullptr;
    AVFilterContext* out_video_filter = nullptr;
    AVFilterContext* in_audio_filter = nullptr;
    AVFilterContext* out_audio_filter = nullptr;
    AVFilterGraph* agraph = nullptr;
    AVFilterGraph* FilterGraph = nullptr;
    // Guards each graph against filter commands while its thread filters,
    // replaces or frees it.
    std::mutex vgraph_lock;
    std::mutex agraph_lock;

    SDL_cond* continue_read_thread = nullptr;
    TFFBasePlayer* Owner = nullptr;
    std::atomic<int> FileOpened{FILE_OPENING};
    // The input's start time (microseconds), subtracted from reported times.
    int64_t StartTime = 0;
    std::atomic<int64_t> FileDuration{-1};
    std::atomic<int64_t> AudioDuration{-1};
    int IsImage2 = 0;
    int IsDevice = 0;
    int IOEOFLog = 0;
    int IOERRLog = 0;
    std::atomic<int> EndEventDone{0};
    std::atomic<int> Reading{0};
    std::atomic<int> step_to_key_frame{0};
    std::atomic<int> open_paused{0};
    std::atomic<int> seek_paused{0};
    std::atomic<int> seek_done{0};
    std::atomic<int> seek_flushed{0};
    // The time (seconds of the streams) the asked seek lands on exactly,
    // NaN for a plain seek to a key frame; the read thread takes it.
    std::atomic<double> seek_exact{NAN};
    // After such a seek, what came before that time is dropped from the
    // queues of these serials (-1 for none).
    std::atomic<double> exact_pts{NAN};
    std::atomic<int> exact_video_serial{-1};
    std::atomic<int> exact_audio_serial{-1};
    std::atomic<int> flush_req{0};
    std::atomic<int> audio_frame_available{0};
    std::atomic<int> pictq_total_size{0};
    std::atomic<int> master_sync_type{AV_SYNC_AUDIO_MASTER};
    std::atomic<int> av_sync_type_ok{0};

    HANDLE soundtouch = nullptr;
    int st_channels = 0;
    int st_sample_rate = 0;
    double st_tempo = 1;
    std::atomic<float> audio_pitch{1};
    float st_pitch = 1;

    int wait_for_stream_opened = 0;
    int open_in_caller_thread = 0;
};

// Seconds of a stream to the microseconds reported to the owner.
inline int64_t ReportedTime(double pts, const TVideoState* is) {
    if (std::isnan(pts)) return AV_NOPTS_VALUE;
    // Halves round to even.
    return std::llrint(pts * 1000000.0) - (is ? is->StartTime : 0);
}

} // namespace media
