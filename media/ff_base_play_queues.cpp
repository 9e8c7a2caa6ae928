/*
 * Carries compressed packets to the decoders and decoded frames on to their readers, across
 * threads. Packets enter a linked list through PacketQueuePut, and DecoderDecodeFrame takes them
 * out and drives the codec; a frame then goes into a ring slot got from FrameQueuePeekWritable, is
 * published by FrameQueuePush and released by FrameQueueNext. A serial number ties the stages
 * together: each flush packet raises it, and data with an older serial is stale. A frame queue
 * also watches the abort and eof flags of its packet queue, so whoever sets those must wake it
 * with FrameQueueSignal. DecoderAbort has to come before the decoder and its queues are destroyed.
 */
#include "media/ff_base_play_queues.h"

#include <algorithm>
#include <string>

#include "engine/ff_loader.h"
#include "media/ff_base_play.h"

namespace media {

namespace lib = engine::lib;

AVPacket FlushPacket{};

// Must run before the first PacketQueueStart. With a null data pointer the flush packet would look
// like the empty packet that drains a decoder, and it would not raise the serial.
void InitFlushPacket() {
    FlushPacket = AVPacket{};
    FlushPacket.pts = AV_NOPTS_VALUE;
    FlushPacket.dts = AV_NOPTS_VALUE;
    FlushPacket.pos = -1;
    FlushPacket.data = reinterpret_cast<uint8_t*>(&FlushPacket);
}

// Compares the data pointer and not the address of the packet, so the copies that TakePacket puts
// into the queue are recognised too. Null gives false.
bool IsFlushPacket(const AVPacket* pkt) {
    return pkt && pkt->data == reinterpret_cast<const uint8_t*>(&FlushPacket);
}

namespace {

void ReportSDLFailure(TFFBasePlayer* player, const char* what) {
    std::string text = std::string(what) + "(): " + lib::SDL_GetError();
    if (player) player->ReportError(text, true);
}

// The flush packet has no buffer of its own: its fields are copied, never
// moved, so the process-wide record stays intact.
void TakePacket(AVPacket* dst, AVPacket* src) {
    if (IsFlushPacket(src)) {
        lib::av_packet_unref(dst);
        dst->data = src->data;
        dst->size = 0;
        dst->pts = dst->dts = AV_NOPTS_VALUE;
        dst->stream_index = src->stream_index;
    } else {
        lib::av_packet_move_ref(dst, src);
    }
}

// The caller holds the queue's mutex. On -1 the packet has not been taken and still belongs to the
// caller.
int PacketQueuePutPrivate(TPacketQueue* q, AVPacket* pkt) {
    if (q->abort_request) return -1;
    auto* node = static_cast<TMyAVPacketList*>(lib::av_malloc(sizeof(TMyAVPacketList)));
    if (!node) return -1;
    node->pkt = lib::av_packet_alloc();
    if (!node->pkt) {
        lib::av_free(node);
        return -1;
    }
    node->next = nullptr;
    // Size and duration are read before TakePacket, because moving the packet resets the source.
    bool flush = IsFlushPacket(pkt);
    int size = flush ? 0 : pkt->size;
    int64_t duration = flush ? 0 : pkt->duration;
    TakePacket(node->pkt, pkt);
    // Raised before the node is stamped, so the flush packet already carries the new number: at
    // serial 3 it becomes 4, as do the packets after it, while those queued earlier keep 3 and are
    // dropped by the decoder.
    if (flush) q->serial++;
    node->serial = q->serial;
    if (!q->last_pkt)
        q->first_pkt = node;
    else
        q->last_pkt->next = node;
    q->last_pkt = node;
    q->nb_packets++;
    // A packet of 1000 bytes counts as 1104, and an empty one still counts as 104. PacketQueueGet
    // subtracts the same sum.
    q->size += size + PACKET_NODE_OVERHEAD;
    q->duration += duration;
    q->eof = 0;
    lib::SDL_CondSignal(q->cond);
    return 0;
}

void FreeNode(TMyAVPacketList* node) {
    lib::av_packet_free(&node->pkt);
    lib::av_free(node);
}

} // namespace

// Packet queue ----------------------------------------------------------------

int PacketQueueInit(TPacketQueue* q, TFFBasePlayer* player) {
    q->first_pkt = q->last_pkt = nullptr;
    q->nb_packets = 0;
    q->size = 0;
    q->duration = 0;
    q->serial = 0;
    q->eof = 0;
    q->mutex = lib::SDL_CreateMutex();
    if (!q->mutex) {
        ReportSDLFailure(player, "SDL_CreateMutex");
        return AVERROR(ENOMEM);
    }
    // If this fails the mutex stays allocated; PacketQueueDestroy tests each of the two pointers
    // and frees what is there.
    q->cond = lib::SDL_CreateCond();
    if (!q->cond) {
        ReportSDLFailure(player, "SDL_CreateCond");
        return AVERROR(ENOMEM);
    }
    // A queue starts stopped; its decoder starts it.
    q->abort_request = 1;
    return 0;
}

// The packet's contents are used up either way: moved into the queue, or unreferenced on failure.
// The AVPacket itself stays with the caller, and the shared flush packet is left alone.
int PacketQueuePut(TPacketQueue* q, AVPacket* pkt) {
    lib::SDL_LockMutex(q->mutex);
    int ret = PacketQueuePutPrivate(q, pkt);
    lib::SDL_UnlockMutex(q->mutex);
    if (ret < 0 && !IsFlushPacket(pkt)) lib::av_packet_unref(pkt);
    return ret;
}

// A packet without data tells the decoder that the input has ended, so it gives out the frames it
// still holds. Only the contents go into the queue, hence the free here.
int PacketQueuePutNullPacket(TPacketQueue* q, int stream_index) {
    AVPacket* pkt = lib::av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);
    pkt->data = nullptr;
    pkt->size = 0;
    pkt->stream_index = stream_index;
    int ret = PacketQueuePut(q, pkt);
    lib::av_packet_free(&pkt);
    return ret;
}

// Drops the packets but leaves the serial as it is. Data already taken from the queue becomes
// stale only when a flush packet is put in afterwards.
void PacketQueueFlush(TPacketQueue* q) {
    lib::SDL_LockMutex(q->mutex);
    for (TMyAVPacketList* node = q->first_pkt; node;) {
        TMyAVPacketList* next = node->next;
        FreeNode(node);
        node = next;
    }
    q->first_pkt = q->last_pkt = nullptr;
    q->nb_packets = 0;
    q->size = 0;
    q->duration = 0;
    lib::SDL_UnlockMutex(q->mutex);
}

void PacketQueueDestroy(TPacketQueue* q) {
    if (q->mutex) PacketQueueFlush(q);
    if (q->mutex) lib::SDL_DestroyMutex(q->mutex);
    if (q->cond) lib::SDL_DestroyCond(q->cond);
    q->mutex = nullptr;
    q->cond = nullptr;
}

// The flag is set under the mutex, so a reader cannot miss the signal between testing the flag and
// starting to wait.
void PacketQueueAbort(TPacketQueue* q) {
    lib::SDL_LockMutex(q->mutex);
    q->abort_request = 1;
    lib::SDL_CondSignal(q->cond);
    lib::SDL_UnlockMutex(q->mutex);
}

void PacketQueueStart(TPacketQueue* q) {
    lib::SDL_LockMutex(q->mutex);
    // Must be cleared first, since an aborted queue refuses packets. The flush packet then raises
    // the serial, on a new queue from 0 to 1.
    q->abort_request = 0;
    PacketQueuePutPrivate(q, &FlushPacket);
    lib::SDL_UnlockMutex(q->mutex);
}

int PacketQueueGet(TPacketQueue* q, AVPacket* pkt, bool block, int* serial) {
    int ret;
    lib::SDL_LockMutex(q->mutex);
    for (;;) {
        // Tested before the list, so an aborted queue gives out no more packets even if some are
        // left.
        if (q->abort_request) {
            ret = -1;
            break;
        }
        TMyAVPacketList* node = q->first_pkt;
        if (node) {
            q->first_pkt = node->next;
            if (!q->first_pkt) q->last_pkt = nullptr;
            q->nb_packets--;
            // The sums are corrected before the move, which resets the node's packet.
            q->size -= node->pkt->size + PACKET_NODE_OVERHEAD;
            q->duration -= node->pkt->duration;
            lib::av_packet_unref(pkt);
            lib::av_packet_move_ref(pkt, node->pkt);
            if (serial) *serial = node->serial;
            FreeNode(node);
            ret = 1;
            break;
        }
        if (!block) {
            ret = 0;
            break;
        }
        // Waiting releases the mutex. After a wake-up the loop tests everything again, as the
        // cause may be an abort or another reader may have been faster.
        lib::SDL_CondWait(q->cond, q->mutex);
    }
    lib::SDL_UnlockMutex(q->mutex);
    return ret;
}

// Decoder ---------------------------------------------------------------------

int DecoderInit(TDecoder* d, AVCodecContext* avctx, TPacketQueue* queue, SDL_cond* empty_queue_cond) {
    d->pkt = lib::av_packet_alloc();
    if (!d->pkt) return AVERROR(ENOMEM);
    d->avctx = avctx;
    d->queue = queue;
    d->empty_queue_cond = empty_queue_cond;
    // Matches no queue serial, as those start at 0; the first DecoderDecodeFrame therefore fetches
    // a packet before it asks the codec for a frame.
    d->pkt_serial = -1;
    d->finished = 0;
    d->packet_pending = 0;
    d->start_pts = AV_NOPTS_VALUE;
    d->start_pts_tb = AVRational{0, 1};
    d->next_pts = AV_NOPTS_VALUE;
    d->next_pts_tb = AVRational{0, 1};
    d->decoder_tid = nullptr;
    return 0;
}

// Returns 1 with a frame or subtitle, 0 when the codec is drained and -1 on abort. Each round
// first takes what the codec has ready, then fetches a packet of the current serial and feeds it
// in.
int DecoderDecodeFrame(TDecoder* d, AVFrame* frame, AVSubtitle* sub, TFFBasePlayer* player) {
    int ret = AVERROR(EAGAIN);
    for (;;) {
        // After a serial change the codec's remaining frames are stale, so they are not collected.
        if (d->queue->serial == d->pkt_serial) {
            do {
                if (d->queue->abort_request) return -1;
                switch (d->avctx->codec_type) {
                case AVMEDIA_TYPE_VIDEO:
                    ret = lib::avcodec_receive_frame(d->avctx, frame);
                    if (ret >= 0) {
                        int reorder = player ? player->Fdecoder_reorder_pts : -1;
                        // With -1 the decoder's best estimate is used, with 0 the packet's dts;
                        // other values keep the pts as it came.
                        if (reorder == -1)
                            frame->pts = frame->best_effort_timestamp;
                        else if (!reorder)
                            frame->pts = frame->pkt_dts;
                    }
                    break;
                case AVMEDIA_TYPE_AUDIO:
                    ret = lib::avcodec_receive_frame(d->avctx, frame);
                    if (ret >= 0) {
                        // Time is counted in samples, so the next pts is a plain sum. At 48000 Hz
                        // a pts of 1000 in milliseconds becomes 48000; after 1024 samples, a
                        // following frame without a pts gets 49024.
                        AVRational tb{1, frame->sample_rate};
                        if (frame->pts != AV_NOPTS_VALUE)
                            frame->pts = lib::av_rescale_q(frame->pts, d->avctx->pkt_timebase, tb);
                        else if (d->next_pts != AV_NOPTS_VALUE)
                            frame->pts = lib::av_rescale_q(d->next_pts, d->next_pts_tb, tb);
                        if (frame->pts != AV_NOPTS_VALUE) {
                            d->next_pts = frame->pts + frame->nb_samples;
                            d->next_pts_tb = tb;
                        }
                    }
                    break;
                default: break;
                }
                if (ret == AVERROR_EOF) {
                    // Storing the serial ties the end to this run of packets. The codec is flushed
                    // because a drained one takes no new packets until then.
                    d->finished = d->pkt_serial;
                    lib::avcodec_flush_buffers(d->avctx);
                    return 0;
                }
                // A subtitle arrives here from the previous round: its decoding below set ret to
                // 0.
                if (ret >= 0) return 1;
            } while (ret != AVERROR(EAGAIN));
        }

        for (;;) {
            if (d->queue->nb_packets == 0) lib::SDL_CondSignal(d->empty_queue_cond);
            // A packet the codec did not take goes in again before a new one is fetched, unless
            // its serial has become stale meanwhile.
            if (d->packet_pending) {
                d->packet_pending = 0;
            } else if (PacketQueueGet(d->queue, d->pkt, true, &d->pkt_serial) < 0) {
                return -1;
            }
            if (d->queue->serial == d->pkt_serial) break;
            lib::av_packet_unref(d->pkt);
        }

        if (IsFlushPacket(d->pkt)) {
            lib::avcodec_flush_buffers(d->avctx);
            if (player) {
                if (TVideoState* is = player->FVideoState) is->seek_flushed = 1;
            }
            d->finished = 0;
            // After a flush the old running pts no longer applies, so counting restarts from the
            // stream's start value, if there is one.
            d->next_pts = d->start_pts;
            d->next_pts_tb = d->start_pts_tb;
            lib::av_packet_unref(d->pkt);
            continue;
        }

        bool empty_packet = !d->pkt->data && d->pkt->size == 0;
        bool keep = false;
        if (d->avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            int got_frame = 0;
            ret = lib::avcodec_decode_subtitle2(d->avctx, sub, &got_frame, d->pkt);
            if (ret < 0) {
                // A damaged subtitle packet is skipped: this code makes the loop fetch the next
                // one.
                ret = AVERROR(EAGAIN);
            } else {
                // A flushing decoder may hold more subtitles: feed the empty
                // packet again.
                if (got_frame && !d->pkt->data) keep = true;
                // A subtitle gives 0 and is returned in the next round. Without one, a packet with
                // data asks for more input, while the empty packet means the end.
                ret = got_frame ? 0 : (d->pkt->data ? AVERROR(EAGAIN) : AVERROR_EOF);
            }
        } else if (lib::avcodec_send_packet(d->avctx, d->pkt) == AVERROR(EAGAIN)) {
            lib::av_log(d->avctx, AV_LOG_ERROR,
                        "Receive_frame and send_packet both returned EAGAIN, which is an API violation.\n");
            keep = true;
        }
        if (empty_packet && player) {
            TVideoState* is = player->FVideoState;
            if (is && !is->EndEventDone) player->UpdatePosition();
        }
        if (keep)
            d->packet_pending = 1;
        else
            lib::av_packet_unref(d->pkt);
    }
}

void DecoderDestroy(TDecoder* d) {
    if (d->pkt) lib::av_packet_free(&d->pkt);
    if (d->avctx) lib::avcodec_free_context(&d->avctx);
}

// The order matters: the abort flag first, then the signal, so that a thread waiting for a free
// slot wakes and sees the flag. The packets are flushed once the thread has ended. It must not be
// called from the decoder thread, which would wait for itself.
void DecoderAbort(TDecoder* d, TFrameQueue* fq) {
    PacketQueueAbort(d->queue);
    FrameQueueSignal(fq);
    if (d->decoder_tid) lib::SDL_WaitThread(d->decoder_tid, nullptr);
    d->decoder_tid = nullptr;
    PacketQueueFlush(d->queue);
}

// Frame queue -----------------------------------------------------------------

int FrameQueueInit(TFrameQueue* f, TPacketQueue* pktq, int max_size, int keep_last, TFFBasePlayer* player) {
    f->rindex = 0;
    f->windex = 0;
    f->size = 0;
    f->rindex_shown = 0;
    f->current = nullptr;
    f->mutex = lib::SDL_CreateMutex();
    if (!f->mutex) {
        ReportSDLFailure(player, "SDL_CreateMutex");
        return AVERROR(ENOMEM);
    }
    f->cond = lib::SDL_CreateCond();
    if (!f->cond) {
        ReportSDLFailure(player, "SDL_CreateCond");
        return AVERROR(ENOMEM);
    }
    f->pktq = pktq;
    // The slots are a fixed array: a request for 20 gives 16.
    f->max_size = std::min(max_size, FRAME_QUEUE_SIZE);
    f->keep_last = keep_last ? 1 : 0;
    for (int i = 0; i < f->max_size; i++) {
        f->queue[i].frame = lib::av_frame_alloc();
        // The slots filled so far are left to FrameQueueDestroy.
        if (!f->queue[i].frame) return AVERROR(ENOMEM);
        f->queue[i].lock = std::make_unique<plat::TCriticalSection>();
    }
    return 0;
}

void FrameQueueDestroy(TFrameQueue* f) {
    for (TFFFrame& vp : f->queue) {
        // FrameQueueUnrefItem needs the lock, and slots beyond max_size, or not reached by a
        // failed init, have none.
        if (vp.lock) FrameQueueUnrefItem(&vp);
        if (vp.frame) lib::av_frame_free(&vp.frame);
        vp.bmpx.reset(); // the overlay frees its own mutex, buffer and object
        vp.lock.reset();
    }
    if (f->mutex) lib::SDL_DestroyMutex(f->mutex);
    if (f->cond) lib::SDL_DestroyCond(f->cond);
    f->mutex = nullptr;
    f->cond = nullptr;
}

void FrameQueueUnrefItem(TFFFrame* vp) {
    std::lock_guard guard(*vp->lock);
    vp->uploaded = 0;
    // The converted rectangles go first: their count is in sub, which avsubtitle_free clears. The
    // AVFrame itself stays for the next use of the slot.
    if (vp->subrects) {
        for (unsigned i = 0; i < vp->sub.num_rects; i++) {
            if (vp->subrects[i]) {
                lib::av_freep(&vp->subrects[i]->data[0]);
                lib::av_freep(&vp->subrects[i]);
            }
        }
        lib::av_freep(&vp->subrects);
    }
    if (vp->frame) lib::av_frame_unref(vp->frame);
    lib::avsubtitle_free(&vp->sub);
}

void FrameQueueSignal(TFrameQueue* f) {
    lib::SDL_LockMutex(f->mutex);
    lib::SDL_CondSignal(f->cond);
    lib::SDL_UnlockMutex(f->mutex);
}

// Gives the next item not yet shown, without testing that there is one. With 3 slots, rindex 2 and
// rindex_shown 1 it is slot 0, FrameQueuePeekNext gives slot 1 and FrameQueuePeekLast slot 2.
TFFFrame* FrameQueuePeek(TFrameQueue* f) {
    return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

TFFFrame* FrameQueuePeekNext(TFrameQueue* f) {
    return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size];
}

TFFFrame* FrameQueuePeekLast(TFrameQueue* f) {
    return &f->queue[f->rindex];
}

// Waits for a free slot and gives null on abort. The slot does not count as filled until
// FrameQueuePush, so readers do not get it while it is being written.
TFFFrame* FrameQueuePeekWritable(TFrameQueue* f) {
    lib::SDL_LockMutex(f->mutex);
    while (f->size >= f->max_size && !f->pktq->abort_request)
        lib::SDL_CondWait(f->cond, f->mutex);
    lib::SDL_UnlockMutex(f->mutex);
    if (f->pktq->abort_request) return nullptr;
    return &f->queue[f->windex];
}

TFFFrame* FrameQueuePeekReadable(TFrameQueue* f) {
    lib::SDL_LockMutex(f->mutex);
    // At eof the wait ends too, but items still queued are handed out; null comes when none are
    // left.
    while (f->size - f->rindex_shown <= 0 && !f->pktq->abort_request && !f->pktq->eof)
        lib::SDL_CondWait(f->cond, f->mutex);
    bool readable = f->size - f->rindex_shown > 0;
    lib::SDL_UnlockMutex(f->mutex);
    if (f->pktq->abort_request || !readable) return nullptr;
    return FrameQueuePeek(f);
}

void FrameQueuePush(TFrameQueue* f) {
    // The index moves outside the mutex, so a queue can have only one writing thread.
    f->windex = (f->windex + 1) % f->max_size;
    lib::SDL_LockMutex(f->mutex);
    f->size++;
    lib::SDL_CondSignal(f->cond);
    lib::SDL_UnlockMutex(f->mutex);
}

void FrameQueueNext(TFrameQueue* f) {
    // The read indexes move under the lock: FrameQueueLastPos reads them
    // from other threads together with the item they name.
    if (f->keep_last && !f->rindex_shown) {
        // With keep_last the first call only marks the item as shown, so it can be drawn again.
        // Later calls release it and advance, and the next item takes its place as the shown one.
        lib::SDL_LockMutex(f->mutex);
        f->rindex_shown = 1;
        lib::SDL_UnlockMutex(f->mutex);
        return;
    }
    // Cleared before size drops: after that a waiting writer may get the slot and fill it.
    FrameQueueUnrefItem(&f->queue[f->rindex]);
    lib::SDL_LockMutex(f->mutex);
    f->rindex = (f->rindex + 1) % f->max_size;
    f->size--;
    lib::SDL_CondSignal(f->cond);
    lib::SDL_UnlockMutex(f->mutex);
}

// The kept item does not count: with 3 in the queue and one of them shown, 2 remain.
int FrameQueueNbRemaining(TFrameQueue* f) {
    return f->size - f->rindex_shown;
}

int64_t FrameQueueLastPos(TFrameQueue* f) {
    // Called from other threads than the reader's. Under the queue's lock the
    // shown item stays at rindex and in the queue: no writer refills its slot
    // between reading the indexes and reading the item.
    lib::SDL_LockMutex(f->mutex);
    const TFFFrame& fp = f->queue[f->rindex];
    // A queue without keep_last leaves rindex_shown at 0 and so gives -1, as does an item from
    // before a seek.
    const int64_t pos = f->rindex_shown && fp.serial == f->pktq->serial ? fp.pos : -1;
    lib::SDL_UnlockMutex(f->mutex);
    return pos;
}

} // namespace media
