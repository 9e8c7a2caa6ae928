// The player's pipelines: packet queues filled by the read thread, decoders
// run by the decoder threads, and frame queues read by the audio output and
// the display.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/ff_lib_list.h"
#include "platform/rtl/threads.h"

namespace media {

class TFFBasePlayer;

constexpr int FRAME_QUEUE_SIZE = 16;
// What one queued packet counts for beyond its payload.
constexpr int PACKET_NODE_OVERHEAD = 104;

// The packet that marks a flush in the queues, known by its data pointer.
extern AVPacket FlushPacket;
// Points the flush packet's data at itself; every open does it.
void InitFlushPacket();
bool IsFlushPacket(const AVPacket* pkt);

struct TMyAVPacketList {
    AVPacket* pkt;
    TMyAVPacketList* next;
    int serial;
};

struct TPacketQueue {
    TMyAVPacketList* first_pkt = nullptr;
    TMyAVPacketList* last_pkt = nullptr;
    // The counts are read without the lock by the read loop and the clocks.
    std::atomic<int> nb_packets{0};
    std::atomic<int> size{0};
    std::atomic<int64_t> duration{0};
    std::atomic<int> abort_request{0};
    std::atomic<int> serial{0};
    SDL_mutex* mutex = nullptr;
    SDL_cond* cond = nullptr;
    std::atomic<int> eof{0};
};

// The display's resources of one queued item; the display derives its own.
struct TOverlay {
    virtual ~TOverlay() = default;
};

struct TFFFrame {
    AVFrame* frame = nullptr;
    AVSubtitle sub{};
    int serial = 0;
    double pts = 0;
    double duration = 0;
    int64_t pos = 0;
    int allocated = 0;
    int width = 0;
    int height = 0;
    int format = 0;
    AVRational sar{0, 1};
    std::atomic<int> uploaded{0};
    int flip_v = 0;
    std::unique_ptr<TOverlay> bmpx;
    // sub.num_rects converted rectangles; each owns data[0] and itself (av_malloc).
    AVSubtitleRect** subrects = nullptr;
    std::unique_ptr<plat::TCriticalSection> lock;
};

struct TFrameQueue {
    TFFFrame queue[FRAME_QUEUE_SIZE];
    // Positions are read by other threads for the position report; the read
    // indexes (rindex, rindex_shown) move under mutex.
    std::atomic<int> rindex{0};
    std::atomic<int> windex{0};
    std::atomic<int> size{0};
    int max_size = 0;
    int keep_last = 0;
    std::atomic<int> rindex_shown{0};
    SDL_mutex* mutex = nullptr;
    SDL_cond* cond = nullptr;
    TPacketQueue* pktq = nullptr;
    std::atomic<TFFFrame*> current{nullptr};
};

struct TDecoder {
    AVPacket* pkt = nullptr;
    TPacketQueue* queue = nullptr;
    AVCodecContext* avctx = nullptr;
    int pkt_serial = -1;
    // Read by the read loop to tell the end of play.
    std::atomic<int> finished{0};
    int packet_pending = 0;
    SDL_cond* empty_queue_cond = nullptr;
    int64_t start_pts = AV_NOPTS_VALUE;
    AVRational start_pts_tb{0, 1};
    int64_t next_pts = AV_NOPTS_VALUE;
    AVRational next_pts_tb{0, 1};
    SDL_Thread* decoder_tid = nullptr;
};

struct TAudioParams {
    int freq = 0;
    int channels = 0;
    int64_t channel_layout = 0;
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
    int frame_size = 0;
    int bytes_per_sec = 0;
};

// Packet queue
int PacketQueueInit(TPacketQueue* q, TFFBasePlayer* player);
int PacketQueuePut(TPacketQueue* q, AVPacket* pkt);
int PacketQueuePutNullPacket(TPacketQueue* q, int stream_index);
void PacketQueueFlush(TPacketQueue* q);
void PacketQueueDestroy(TPacketQueue* q);
void PacketQueueAbort(TPacketQueue* q);
void PacketQueueStart(TPacketQueue* q);
// 1 with a packet (moved into pkt), 0 when empty and not blocking, -1 when aborted.
int PacketQueueGet(TPacketQueue* q, AVPacket* pkt, bool block, int* serial);

// Decoder
int DecoderInit(TDecoder* d, AVCodecContext* avctx, TPacketQueue* queue, SDL_cond* empty_queue_cond);
int DecoderDecodeFrame(TDecoder* d, AVFrame* frame, AVSubtitle* sub, TFFBasePlayer* player);
void DecoderDestroy(TDecoder* d);
void DecoderAbort(TDecoder* d, TFrameQueue* fq);

// Frame queue
int FrameQueueInit(TFrameQueue* f, TPacketQueue* pktq, int max_size, int keep_last, TFFBasePlayer* player);
void FrameQueueDestroy(TFrameQueue* f);
void FrameQueueUnrefItem(TFFFrame* vp);
void FrameQueueSignal(TFrameQueue* f);
TFFFrame* FrameQueuePeek(TFrameQueue* f);
TFFFrame* FrameQueuePeekNext(TFrameQueue* f);
TFFFrame* FrameQueuePeekLast(TFrameQueue* f);
TFFFrame* FrameQueuePeekWritable(TFrameQueue* f);
TFFFrame* FrameQueuePeekReadable(TFrameQueue* f);
void FrameQueuePush(TFrameQueue* f);
void FrameQueueNext(TFrameQueue* f);
int FrameQueueNbRemaining(TFrameQueue* f);
int64_t FrameQueueLastPos(TFrameQueue* f);

} // namespace media
