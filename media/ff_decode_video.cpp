// The reader's decoding half: stream selection, decoders, the packet loops,
// pictures, filters and seeking. The sound of it lives in ff_decode_audio.cpp.
#include "media/ff_decode.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"

namespace media {

using namespace engine;

namespace {

// "%0.3f" of seconds, whatever the locale.
std::string SecondsText3(int64_t Microseconds) {
    // std::to_chars takes no notice of the locale and writes no closing zero, so the text is built
    // from the two pointers. 1234567 microseconds come out as "1.235". The longest int64_t value
    // needs about 18 characters, well within the buffer.
    char buffer[64];
    const double seconds = static_cast<double>(Microseconds) / 1000000;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

// A decoder that keeps failing while it drains is given up after this many
// tries, so the end of a broken file still ends.
constexpr int MaxDrainErrors = 16;

} // namespace

// The converter is made once and lives as long as the decoder; CopyToBitmap and GetBitmapPtr use
// it without a null test.
TFFDecoder::TFFDecoder(plat::TComponent* AOwner)
    : TCustomDecoder(AOwner), FFormatConv(std::make_unique<TFormatConverter>()) {
    ResetWaveInfo();
}

// CloseFile runs first, since it drops the decoders, the filter graph and the borrowed
// FPicture.Frame. The buffers and frames are kept from one file to the next and go only here.
TFFDecoder::~TFFDecoder() {
    TFFDecoder::CloseFile();
    // The library's functions are pointers that are tested before use, so a decoder destroyed
    // without them loaded does not call through null.
    if (lib::av_free) {
        lib::av_free(FPicture.Buffer);
        lib::av_free(FAudioBuffer);
        lib::av_free(FResampledBuffer);
    }
    // av_free gets the pointer by value and leaves it dangling, unlike av_frame_free below, which
    // clears the pointer it is given the address of.
    FPicture.Buffer = FAudioBuffer = FResampledBuffer = nullptr;
    FFormatConv.reset();
    if (lib::av_frame_free) {
        lib::av_frame_free(&FDecodedFrame);
        lib::av_frame_free(&FFilteredFrame);
        lib::av_frame_free(&FAudioDecodedFrame);
    }
    // CloseFile has already done this through ResetPicture; a second call finds a null graph and
    // only clears the fields again.
    FreeFilterGraph();
}

void TFFDecoder::ApplySwsFlags(int AFlags) {
    FFormatConv->Setsws_flags(AFlags);
}

// Puts the state of the decoding half back to "no file", then lets the base class close its part.
// FPicture.Buffer and its Size stay as they are, so StorePicture can use the memory again for the
// next file.
void TFFDecoder::CloseFile() {
    FSeekIndex = -1;
    FDesireVideoIndex = -1;
    FFrameRate = AVRational{0, 0};
    FEOF = false;
    FEOFpkt = false;
    FReadError = 0;
    FCutUnits.Clear();
    FStamps.Reset();
    FWaitKey = -1;
    ResetPicture();
    // Must follow ResetPicture, which has just copied the picture's stamp into FLastPTS. Otherwise
    // a stamp of the closed file would be taken as the current time by DecodePreviousFrame in the
    // next one.
    FLastPTS = AV_NOPTS_VALUE;
    FDesireAudioIndex = -1;
    ResetWaveInfo();
    FRemainsAudioSize = 0;
    FLastAudioEnd = AV_NOPTS_VALUE;
    FAudioParam.freq = -1;
    FAudioParam.channels = -1;
    // A custom channel layout may own a map on the heap, which has to be released before the field
    // is overwritten by the empty layout below.
    if (lib::av_channel_layout_uninit) lib::av_channel_layout_uninit(&FAudioParam.channel_layout);
    FAudioParam.channel_layout = AVChannelLayout{};
    FAudioParam.fmt = AV_SAMPLE_FMT_NONE;
    FAudioParam.st_idx = -1;
    ResetResampler();
    CloseCodecs();
    TCustomDecoder::CloseFile();
}

// The indexes go back to -1 together with the decoders, as OpenCodec compares them to decide
// whether a decoder can be used again. The flush and drain flags describe the decoder just dropped
// and would stop a new one from being read.
void TFFDecoder::CloseCodecs() {
    FVideoCodec.reset();
    FVideoCodecIndex = -1;
    FVideoFlushSent = FVideoDrained = false;
    FAudioCodec.reset();
    FAudioCodecIndex = -1;
    FAudioDrained = false;
}

// The source and sink contexts belong to the graph and are freed with it, so their pointers are
// only cleared. Flast_vfilters has to be emptied as well: ConfigureVideoFilters would otherwise
// see the same text again, return 0 and leave the pictures unfiltered.
void TFFDecoder::FreeFilterGraph() {
    if (Ffilter_graph && lib::avfilter_graph_free) lib::avfilter_graph_free(&Ffilter_graph);
    Ffilter_graph = nullptr;
    Fbuffersrc_ctx = Fbuffersink_ctx = nullptr;
    FFilterClosed = false;
    Flast_vfilters.clear();
}

// Forgets the current picture but not its memory, and drops the filter graph, which may still hold
// pictures from before a seek or of another stream.
void TFFDecoder::ResetPicture() {
    // The stamp outlives the picture here, so stepping back still has a time to start from after a
    // seek. The test keeps a second reset in a row from overwriting it with "no stamp".
    if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
    FPicture.PixFmt = AV_PIX_FMT_NONE;
    FPicture.Width = FPicture.Height = -1;
    FPicture.IsKeyFrame = FPicture.IsInterlaced = FPicture.IsTopFieldFirst = false;
    FPicture.PictureType = 0;
    FPicture.PTS = FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
    FPicture.StreamIndex = -1;
    FPicture.Position = -1;
    FPicture.Ready = false;
    FPicture.Frame = nullptr;
    FreeFilterGraph();
}

bool TFFDecoder::IsImage2() {
    return FFileHandle && FFileHandle->iformat && FFileHandle->iformat->name &&
           ::strcasecmp(FFileHandle->iformat->name, "image2") == 0;
}

// Has two ways to refuse: false where no file is loaded, an exception where the handle is not the
// decoder's own. Whatever goes through SelectVideoStream or CanSeek can therefore throw, Decode
// included.
bool TFFDecoder::CheckSeekable() {
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return false;
    }
    if (!FOwnHandle) {
        static const char* const Text = "file cannot be seeked, handle is readonly.";
        LogMessage(AV_LOG_WARNING, Text);
        throw plat::Exception(Text);
    }
    return true;
}

bool TFFDecoder::CanSeek() {
    if (!CheckSeekable()) return false;
    if (IsImage2()) {
        LogMessage(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
        return false;
    }
    return true;
}

// Returns the index of the stream to decode, or -1. It also makes that stream the one Seek counts
// in, so the time base of later seeks follows the last selection.
int TFFDecoder::SelectVideoStream(int AStreamIndex) {
    if (!CheckSeekable()) return -1;
    const int index = KindStreamIndex(AStreamIndex, AVMEDIA_TYPE_VIDEO, FDesireVideoIndex);
    if (index < 0) return -1;
    // Selecting the same stream again must leave the picture alone: Decode relies on
    // FPicture.Ready surviving this call to hand out a still picture a second time.
    if (index != FDesireVideoIndex) {
        ResetPicture();
        // Streams no longer carry a codec frame rate to weigh against the
        // container's, so the real base rate is the fallback.
        FFrameRate = StreamFrameRate(FFileHandle->streams[index]);
    }
    FDesireVideoIndex = FSeekIndex = index;
    return index;
}

// Returns the open decoder of the stream, or null after logging why. Each Decode call comes
// through here, so the usual case is the early return for a decoder already open on this index. A
// stream of the wrong kind is a caller's error and throws instead.
AVCodecContext* TFFDecoder::OpenCodec(int AIndex, AVMediaType AType) {
    AVStream* stream = FFileHandle->streams[AIndex];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AType) throw EAssertionFailed("The stream's codec is not of the kind asked for");
    const bool video = AType == AVMEDIA_TYPE_VIDEO;
    if (video && (par->width == 0 || par->height == 0)) {
        LogMessage(AV_LOG_ERROR, "frame size of codec is invalid.");
        return nullptr;
    }
    if (!video) {
        // Sound buffers and the resampler are sized by these; a damaged or
        // forged header must not decide how much memory that takes.
        const std::string problem = AudioFormatProblem(par->sample_rate, par->ch_layout.nb_channels);
        if (!problem.empty()) {
            LogMessageFmt(AV_LOG_ERROR, "Audio stream #%d: %s", AIndex, problem.c_str());
            return nullptr;
        }
    }
    TCodecPtr& slot = video ? FVideoCodec : FAudioCodec;
    int& slotIndex = video ? FVideoCodecIndex : FAudioCodecIndex;
    // Both tests are needed: the slot may be empty after a failed opening, or hold the decoder of
    // another stream of the same kind.
    if (slot && slotIndex == AIndex) return slot.get();

    // The old decoder is dropped before the new one is tried. If opening fails, the slot is empty
    // with index -1, and the next call tries again rather than decoding with the wrong stream's
    // decoder.
    slot.reset();
    slotIndex = -1;
    if (video)
        FVideoFlushSent = FVideoDrained = false;
    else
        FAudioDrained = false;

    const AVCodec* codec = lib::avcodec_find_decoder(par->codec_id);
    if (!codec) {
        LogMessageFmt(AV_LOG_ERROR, "Unsupported codec (id=%d) for input file stream #%d",
                      static_cast<int>(par->codec_id), AIndex);
        return nullptr;
    }
    TCodecPtr context(lib::avcodec_alloc_context3(codec));
    AVDictionary* options = nullptr;
    // A context that could not be allocated is turned into an error code, so it takes the same way
    // out as a failed copy or opening.
    int ret = context ? lib::avcodec_parameters_to_context(context.get(), par) : AVERROR(ENOMEM);
    if (ret >= 0) {
        // Tells the decoder in which units the packets' stamps are; it has to be set before
        // avcodec_open2.
        context->pkt_timebase = stream->time_base;
        // Frame threading holds back a picture for each further thread. With one thread the
        // pictures stay close behind the packets, which matters because StorePicture takes stamps
        // from the packet sent last. The value is set before the options are applied, so a
        // "threads" option still wins.
        if (video) context->thread_count = 1;
        try {
            options = CodecOptionsForStream(FOptions->codec_opts(), par->codec_id, FFileHandle, stream, codec);
            ret = lib::avcodec_open2(context.get(), codec, &options);
        } catch (const plat::Exception&) {
            ret = AVERROR(EINVAL);
        }
        // avcodec_open2 takes out the entries it used and leaves the rest in the dictionary, so it
        // is freed on success too. Where the options threw, the pointer is still null, which
        // av_dict_free accepts.
        lib::av_dict_free(&options);
    }
    if (ret < 0) {
        LogMessageFmt(AV_LOG_ERROR, "Error while opening codec for input file stream #%d", AIndex);
        return nullptr;
    }
    // Only a decoder that opened reaches the slot; a failed one is freed by its smart pointer on
    // the way out.
    slot = std::move(context);
    slotIndex = AIndex;
    return slot.get();
}

// The byte the reader stands at, or -1. Reading runs ahead of decoding, so this is not where the
// current picture came from; FPicture.Position holds its packet's byte.
int64_t TFFDecoder::Position() {
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return -1;
    }
    if (!FFileHandle->pb) {
        LogMessage(AV_LOG_WARNING, "cannot get position");
        return -1;
    }
    // A move by 0 from the current place moves nothing and returns the offset.
    return lib::avio_seek(FFileHandle->pb, 0, SEEK_CUR);
}

// Packet loops ------------------------------------------------------------------

bool TFFDecoder::RefuseAfterEnd(const char* AOperation) {
    // Both flags are needed. FEOFpkt alone means that the packets have run out while the decoders
    // may still hold pictures or sound; FEOF is added by ReportEnd once they are drained. After a
    // failed read FEOF stays false, so the call is not refused here.
    if (!(FEOF && FEOFpkt)) return false;
    LogMessageFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", ClassName().c_str(), AOperation);
    return true;
}

// Returns 1 with a packet the caller must unref, 0 when reading is over and the decoders should be
// drained, and -1 when there is no data for now. After 0 the packet is blank, and the Decode loops
// use it as the flush packet.
int TFFDecoder::ReadPacket(AVPacket* APacket, const char* AOperation) {
    FLastRead = lib::av_gettime_relative();
    int ret = lib::av_read_frame(FFileHandle, APacket);
    // A reader that skipped bytes it could not sync on (a TS reader past
    // junk) asks to be called again; in a file it then reads on from there.
    for (int again = 0; ret == AVERROR(EAGAIN) && again < 64; ++again)
        ret = lib::av_read_frame(FFileHandle, APacket);
    // Into a part by position: pictures from a key packet on.
    while (ret >= 0 && FWaitKey >= 0 && APacket->stream_index == FWaitKey && !(APacket->flags & AV_PKT_FLAG_KEY)) {
        // Packets of the awaited stream are dropped until its first key packet. Packets of other
        // streams end this loop and are returned, while the wait goes on for the next call.
        lib::av_packet_unref(APacket);
        FLastRead = lib::av_gettime_relative();
        ret = lib::av_read_frame(FFileHandle, APacket);
    }
    if (ret >= 0) {
        // A packet of the awaited stream that gets this far is a key packet, so the wait is over.
        // With FWaitKey at -1 nothing matches, as stream indexes start at 0.
        if (APacket->stream_index == FWaitKey) FWaitKey = -1;
        FCutUnits.Note(*APacket, FFileHandle->streams[APacket->stream_index]->codecpar->codec_id);
        return 1;
    }
    // Still no data after 65 reads. FEOFpkt is not set, so a later call reads on instead of
    // draining.
    if (ret == AVERROR(EAGAIN)) {
        LogMessageFmt(AV_LOG_INFO, "%s.%s: no data, please try again.", ClassName().c_str(), AOperation);
        return -1;
    }
    // The first failure ends the reading; the decoders are drained next.
    FEOFpkt = true;
    // Kept for ReportEnd, which decides only after draining whether this was a clean end.
    FReadError = ret;
    return 0;
}

// Called once every wanted decoder is drained. A read that failed is no end,
// even where it met the end of the file's bytes: the data it was reading ran
// on past them (a file cut short), as a conversion judges it.
void TFFDecoder::ReportEnd(const char* AOperation) {
    // What a reader says of bytes after the last whole unit that begin none
    // is no failure: they are not judged.
    if (FReadError != AVERROR_EOF && FReadError != AVERROR(EPIPE) &&
        engine::ReadEndedInBytesOfNoUnit(FFileHandle, engine::ReadDeclaredExtent(FFileHandle, engine::TInputDescriptor())))
        FReadError = AVERROR_EOF;
    // AVERROR_EOF and EPIPE count as clean ends. After another error FEOF stays false, and the
    // caller can tell a broken file from a finished one.
    if (FReadError != AVERROR_EOF && FReadError != AVERROR(EPIPE)) {
        LogMessageFmt(AV_LOG_INFO, "%s.%s: unknown error #%d.", ClassName().c_str(), AOperation, FReadError);
        return;
    }
    LogMessageFmt(AV_LOG_INFO, "%s.%s: stream eof reached.", ClassName().c_str(), AOperation);
    // With FEOFpkt already set, this makes RefuseAfterEnd turn away further calls until Seek or
    // CloseFile clears the flags.
    FEOF = true;
}

bool TFFDecoder::Decode(int AStreamIndex) {
    static const char* const Operation = "Decode() for video";
    const int index = SelectVideoStream(AStreamIndex);
    if (index < 0) return false;
    // A still picture decodes once.
    if (FPicture.Ready && IsImage2()) return true;
    // Comes before RefuseAfterEnd and costs nothing when the decoder is already open on this
    // stream.
    if (!OpenCodec(index, AVMEDIA_TYPE_VIDEO)) return false;
    if (RefuseAfterEnd(Operation)) return false;

    engine::TPacketPtr packet(lib::av_packet_alloc());
    if (!packet) return false;
    for (;;) {
        // The decoder and graph are asked before anything is read: one packet may yield several
        // pictures, or none. Emptying the decoder first also means it has room for the next
        // packet.
        const TReceive got = ReceiveVideoPicture();
        if (got == rcPicture) return true;
        if (FEOFpkt) {
            if (!FVideoFlushSent && got != rcDrained) {
                // The packet is blank here, so SendVideoPacket treats it as the flush and sets
                // FVideoFlushSent, which makes this step happen once. The index is filled in
                // because StorePicture looks up the stream's time base by it.
                packet->stream_index = index;
                SendVideoPacket(packet.get());
                continue;
            }
            ReportEnd(Operation);
            return false;
        }
        const int read = ReadPacket(packet.get(), Operation);
        if (read < 0) return false;
        // Reading has ended: the next round finds FEOFpkt set and starts to drain.
        if (read == 0) continue;
        if (packet->stream_index == index) {
            StampPacket(packet.get(), FVideoCodec.get());
            SendVideoPacket(packet.get());
        }
        // The decoder holds its own reference to what it was sent. Packets of other streams are
        // dropped here undecoded.
        lib::av_packet_unref(packet.get());
    }
}

// Decodes until the next picture or piece of sound, whichever comes first, and tells which by
// drVideo or drAudio. With dtBoth, a file that lacks one kind is decoded for the other; drError
// comes back at once only if neither can be selected.
TDecodeResult TFFDecoder::Decode(TDecodeType AType) {
    static const char* const Operation = "Decode() for video and/or audio";
    const int videoIndex = (AType == dtBoth || AType == dtVideo) && FVideoStreamCount >= 1 ? SelectVideoStream(-1) : -1;
    const int audioIndex = (AType == dtBoth || AType == dtAudio) && FAudioStreamCount > 0 ? SelectAudioStream(-1) : -1;
    if (videoIndex < 0 && audioIndex < 0) return drError;
    if (videoIndex >= 0 && !OpenCodec(videoIndex, AVMEDIA_TYPE_VIDEO)) return drError;
    if (audioIndex >= 0 && !OpenCodec(audioIndex, AVMEDIA_TYPE_AUDIO)) return drError;
    if (RefuseAfterEnd(Operation)) return drError;

    engine::TPacketPtr packet(lib::av_packet_alloc());
    if (!packet) return drError;
    for (;;) {
        TReceive got = rcDrained;
        if (videoIndex >= 0) {
            got = ReceiveVideoPicture();
            if (got == rcPicture) return drVideo;
        }
        if (FEOFpkt) {
            // Pictures first, then the sound that the audio decoder still holds.
            if (videoIndex >= 0 && !FVideoFlushSent && got != rcDrained) {
                packet->stream_index = videoIndex;
                SendVideoPacket(packet.get());
                continue;
            }
            // An empty packet draws the remaining sound from the decoder. The flag is set whatever
            // the result, so this is done once and the following call goes on to ReportEnd.
            if (audioIndex >= 0 && !FAudioDrained) {
                packet->stream_index = audioIndex;
                const int ret = DecodeAudioPacket(FAudioParam, FAudioCodec.get(), packet.get());
                FAudioDrained = true;
                if (ret > 0) return drAudio;
                if (ret < 0) return drError;
            }
            ReportEnd(Operation);
            return drError;
        }
        const int read = ReadPacket(packet.get(), Operation);
        if (read < 0) return drError;
        if (read == 0) continue;
        // An index of -1 equals no packet's stream, so the packets of a kind not asked for fall
        // through to the unref below.
        if (packet->stream_index == videoIndex) {
            StampPacket(packet.get(), FVideoCodec.get());
            SendVideoPacket(packet.get());
        } else if (packet->stream_index == audioIndex) {
            StampPacket(packet.get(), FAudioCodec.get());
            const int ret = DecodeAudioPacket(FAudioParam, FAudioCodec.get(), packet.get());
            // Released before the returns that follow. The unref at the foot of the loop then
            // meets an empty packet, which does no harm.
            lib::av_packet_unref(packet.get());
            if (ret > 0) return drAudio;
            if (ret < 0) return drError;
        }
        lib::av_packet_unref(packet.get());
    }
}

// Pictures ------------------------------------------------------------------------

void TFFDecoder::SendVideoPacket(const AVPacket* APacket) {
    // Remembers the stamps of the packet sent last, not those of the packet a picture came from.
    // Where a decoder delays or reorders pictures, the two differ; StorePicture allows for that
    // with the value carried in reordered_opaque.
    FVideoStamp = TPacketStamp{APacket->dts, APacket->pts, APacket->pos, APacket->stream_index, APacket->flags};
    // A packet without data but with side data is no flush: it may carry a change of the stream's
    // set-up and is passed on as it is.
    const bool flush = !APacket->data && APacket->side_data_elems == 0;
    if (flush) FVideoFlushSent = true;
    // Comes back on the picture of this packet, in display order.
    FVideoCodec->reordered_opaque = APacket->pts;
    // Errors leave the packet without a picture; the loop reads on.
    const int ret = lib::avcodec_send_packet(FVideoCodec.get(), flush ? nullptr : APacket);
    // AVERROR_EOF and EAGAIN speak of the decoder's state, not of damaged data, so they are not
    // noted as failures.
    if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
        FCutUnits.NoteFailure(FVideoCodecIndex, AVMEDIA_TYPE_VIDEO);
}

// Moves one picture from the decoder, through the filters if there are some, into FPicture.
// rcPicture means it is stored, rcNeedInput that another packet must be sent, rcDrained that
// nothing more will come.
TFFDecoder::TReceive TFFDecoder::ReceiveVideoPicture() {
    if (!FVideoCodec) return rcDrained;
    // Both frames are allocated once, used again for each picture and freed in the destructor.
    if (!FDecodedFrame) FDecodedFrame = lib::av_frame_alloc();
    if (!FFilteredFrame) FFilteredFrame = lib::av_frame_alloc();
    if (!FDecodedFrame || !FFilteredFrame) return rcDrained;
    AVStream* stream = FFileHandle->streams[FVideoCodecIndex];
    int drainErrors = 0;

    for (;;) {
        // A graph may hold pictures of frames fed before.
        if (Ffilter_graph) {
            // This releases the frame that FPicture.Frame may still point to, so that pointer
            // holds only until the next call.
            lib::av_frame_unref(FFilteredFrame);
            if (lib::av_buffersink_get_frame_flags(Fbuffersink_ctx, FFilteredFrame, 0) >= 0) {
                StorePicture(FFilteredFrame, FVideoStamp);
                return rcPicture;
            }
        }
        if (FVideoDrained) return rcDrained;

        lib::av_frame_unref(FDecodedFrame);
        int ret = lib::avcodec_receive_frame(FVideoCodec.get(), FDecodedFrame);
        if (ret == AVERROR(EAGAIN)) return rcNeedInput;
        if (ret == AVERROR_EOF) {
            if (Ffilter_graph && !FFilterClosed) {
                // What the filters still hold comes out after the last frame.
                FFilterClosed = true;
                if (lib::av_buffersrc_add_frame_flags(Fbuffersrc_ctx, nullptr, 0) < 0) {
                    FVideoDrained = true;
                    return rcDrained;
                }
                // Back to the top, where the graph is emptied one picture per call. When it has no
                // more, the decoder reports its end again, and with FFilterClosed set the drain is
                // finished.
                continue;
            }
            FVideoDrained = true;
            return rcDrained;
        }
        if (ret < 0) {
            FCutUnits.NoteFailure(FVideoCodecIndex, AVMEDIA_TYPE_VIDEO);
            // While packets remain, a failure just asks for the next one. In the drain no packet
            // will come, so the decoder is asked again: 15 failures in one call are passed over,
            // and the 16th ends it.
            if (FEOFpkt && ++drainErrors < MaxDrainErrors) continue;
            return FEOFpkt ? rcDrained : rcNeedInput;
        }

        AVFrame* frame = FDecodedFrame;
        FCutUnits.NoteFrame(FVideoCodecIndex, frame, AVMEDIA_TYPE_VIDEO);
        if (LogWanted(AV_LOG_DEBUG))
            LogFmt(AV_LOG_DEBUG, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d, pict_type=%d(%s)",
                   FVideoStamp.stream_index, FVideoStamp.dts, FVideoStamp.pts, FVideoStamp.flags,
                   static_cast<int>(frame->pict_type), PictureTypeName(frame->pict_type).c_str());
        // The filters read pts, which a file may leave unset; the best-effort stamp falls back on
        // the dts.
        frame->pts = frame->best_effort_timestamp;

        // Called for each frame, since Fvfilters may change between frames; it returns at once
        // while the text stays the same.
        if (ConfigureVideoFilters(Fvfilters, stream) < 0) {
            LogFmt(AV_LOG_ERROR, "Error while configuring the filtergraph: %s", Fvfilters.c_str());
            // Without this the same broken text would be tried and logged again for each frame.
            // From here on the pictures come out unfiltered.
            Fvfilters.clear();
            FreeFilterGraph();
        }
        if (Ffilter_graph) {
            // Keeping the reference leaves the decoded frame whole, so it can still be stored
            // unfiltered if the graph refuses it.
            ret = lib::av_buffersrc_add_frame_flags(Fbuffersrc_ctx, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
            if (ret < 0) {
                Log(AV_LOG_ERROR, "Error while feeding the filtergraph");
            } else {
                lib::av_frame_unref(FFilteredFrame);
                ret = lib::av_buffersink_get_frame_flags(Fbuffersink_ctx, FFilteredFrame, 0);
                // No picture out of the graph yet: on to the decoder's next.
                if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) continue;
                if (ret >= 0) {
                    lib::av_frame_unref(FDecodedFrame);
                    frame = FFilteredFrame;
                }
            }
        }
        StorePicture(frame, FVideoStamp);
        return rcPicture;
    }
}

// Builds the graph in local variables and puts it in the fields only when it is complete, so the
// caller never sees half a graph. Returns 0 or more on success, including "no filters", and a
// negative error code otherwise.
int TFFDecoder::ConfigureVideoFilters(const std::string& AFilters, AVStream* AStream) {
    if (AFilters == Flast_vfilters) {
        if (AFilters.empty() && Ffilter_graph) FreeFilterGraph();
        return 0;
    }
    // Pictures that the old graph still holds are lost with it.
    FreeFilterGraph();
    if (AFilters.empty()) return 0;

    AVCodecContext* codec = FVideoCodec.get();
    const AVFilter* buffersrc = lib::avfilter_get_by_name("buffer");
    const AVFilter* buffersink = lib::avfilter_get_by_name("buffersink");
    AVFilterInOut* outputs = lib::avfilter_inout_alloc();
    AVFilterInOut* inputs = lib::avfilter_inout_alloc();
    AVFilterGraph* graph = lib::avfilter_graph_alloc();
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int ret = 0;

    if (!buffersrc || !buffersink || !outputs || !inputs || !graph) {
        ret = AVERROR(ENOMEM);
    } else {
        // One picture at a time: a pool of slice threads per graph costs
        // more to start than it saves (a reader per file adds thumbnails).
        graph->nb_threads = 1;
        char args[512];
        // The source must be told what frames it will get. A denominator of 0 or 1 is written as
        // 1, so an unknown pixel aspect of 0/1 stays "0/1".
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", codec->width,
                      codec->height, static_cast<int>(codec->pix_fmt), AStream->time_base.num, AStream->time_base.den,
                      codec->sample_aspect_ratio.num,
                      codec->sample_aspect_ratio.den > 1 ? codec->sample_aspect_ratio.den : 1);
        std::string arguments = args;
        const AVRational rate = lib::av_guess_frame_rate(FFileHandle, AStream, nullptr);
        // The rate is left out where it is unknown; a known one adds, for example,
        // ":frame_rate=25/1".
        if (rate.num != 0 && rate.den != 0) {
            std::snprintf(args, sizeof args, ":frame_rate=%d/%d", rate.num, rate.den);
            arguments += args;
        }
        ret = lib::avfilter_graph_create_filter(&source, buffersrc, "in", arguments.c_str(), nullptr, graph);
        if (ret < 0) {
            Log(AV_LOG_ERROR, "Cannot create buffer source");
        } else if ((ret = lib::avfilter_graph_create_filter(&sink, buffersink, "out", nullptr, nullptr, graph)) < 0) {
            Log(AV_LOG_ERROR, "Cannot create buffer sink");
        } else {
            // The sink accepts only the decoder's own pixel format, so pictures leave the graph in
            // the format they came in; libavfilter inserts a conversion where the filters produce
            // another.
            const AVPixelFormat formats[] = {codec->pix_fmt};
            ret = lib::av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                                      AV_OPT_SEARCH_CHILDREN);
            if (ret < 0) Log(AV_LOG_ERROR, "Cannot set output pixel format");
        }
        if (ret >= 0) {
            // The names look crossed because they are seen from the filter text: the source's open
            // output feeds the text's input "in", and the text's output "out" feeds the sink.
            outputs->name = lib::av_strdup("in");
            outputs->filter_ctx = source;
            outputs->pad_idx = 0;
            outputs->next = nullptr;
            inputs->name = lib::av_strdup("out");
            inputs->filter_ctx = sink;
            inputs->pad_idx = 0;
            inputs->next = nullptr;
            ret = lib::avfilter_graph_parse_ptr(graph, AFilters.c_str(), &inputs, &outputs, nullptr);
            if (ret >= 0) ret = lib::avfilter_graph_config(graph, nullptr);
        }
    }
    // Parsing updates both lists to what is left unlinked, so they are freed on success and
    // failure alike. Either may be null by now, which avfilter_inout_free accepts.
    lib::avfilter_inout_free(&inputs);
    lib::avfilter_inout_free(&outputs);
    if (ret < 0) {
        // Frees the source and sink contexts too, as they belong to the graph.
        if (graph) lib::avfilter_graph_free(&graph);
        return ret;
    }
    Ffilter_graph = graph;
    Fbuffersrc_ctx = source;
    Fbuffersink_ctx = sink;
    FFilterClosed = false;
    Flast_vfilters = AFilters;
    return ret;
}

// Copies the frame's pixels into FPicture.Buffer and works out its time. The copy stays valid when
// the frame is used again for the next picture.
void TFFDecoder::StorePicture(AVFrame* AFrame, const TPacketStamp& AStamp) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(AFrame->format);
    // Alignment 1 means lines without padding: a 640x480 yuv420p picture takes 640 * 480 * 3 / 2 =
    // 460800 bytes.
    int needed = lib::av_image_get_buffer_size(format, AFrame->width, AFrame->height, 1);
    bool planeWithoutLine = false;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
        if (AFrame->data[i] && AFrame->linesize[i] == 0) planeWithoutLine = true;
    if (AFrame->width < AFrame->linesize[0] || planeWithoutLine) {
        // Counts each plane at its full line size and the full picture height, which is generous
        // for chroma. A 638x480 yuv420p frame with lines of 640, 320 and 320 bytes gives 1280 *
        // 480 = 614400 instead of 459360. The sum is 64-bit so that it cannot overflow before it
        // is compared with INT_MAX.
        int64_t sum = 0;
        for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
            if (AFrame->data[i])
                sum += static_cast<int64_t>(AFrame->linesize[i] > 0 ? AFrame->linesize[i] : AFrame->linesize[0]) *
                       AFrame->height;
        if (sum > needed && sum <= INT_MAX) needed = static_cast<int>(sum);
    }
    // The buffer only grows. Its old content is not needed, so it is freed first and not copied
    // over.
    if (needed > 0 && FPicture.Size < needed) {
        lib::av_free(FPicture.Buffer);
        FPicture.Buffer = static_cast<uint8_t*>(lib::av_malloc(static_cast<size_t>(needed)));
        // A size of 0 after a failed allocation makes the next picture try again.
        FPicture.Size = FPicture.Buffer ? needed : 0;
    }

    FPicture.PixFmt = format;
    FPicture.Width = AFrame->width;
    FPicture.Height = AFrame->height;
    FPicture.IsKeyFrame = AFrame->key_frame != 0;
    FPicture.IsInterlaced = AFrame->interlaced_frame != 0;
    FPicture.IsTopFieldFirst = AFrame->top_field_first != 0;
    FPicture.PictureType = static_cast<int>(AFrame->pict_type);
    // Borrowed from FDecodedFrame or FFilteredFrame, not owned.
    FPicture.Frame = AFrame;

    // The dts of the packet sent last comes first, then the pts that the decoder carried along
    // with this picture, then the pts of that last packet.
    int64_t timestamp = AStamp.dts;
    if (timestamp == AV_NOPTS_VALUE) timestamp = AFrame->reordered_opaque;
    if (timestamp == AV_NOPTS_VALUE) timestamp = AStamp.pts;
    // While the end is drained without stamps, the last step is repeated: after 1000000 and
    // 1040000 the guess is 1080000. FPicture.PTS is still the previous picture's here, and the
    // guess needs FLastPTS before it is moved on below.
    int64_t guess = AV_NOPTS_VALUE;
    if (timestamp == AV_NOPTS_VALUE && FEOFpkt && FLastPTS != AV_NOPTS_VALUE && FPicture.PTS != AV_NOPTS_VALUE)
        guess = 2 * FPicture.PTS - FLastPTS;
    if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
    if (timestamp == AV_NOPTS_VALUE) {
        FPicture.PTS = guess;
    } else {
        // The stamp is in its stream's time base, so the stream is needed to convert it. A guess
        // is already in microseconds and skips this.
        const int index = AStamp.stream_index >= 0 ? AStamp.stream_index : FVideoCodecIndex;
        FPicture.PTS = StampMicroseconds(timestamp, FFileHandle->streams[index]);
        if (LogWanted(AV_LOG_DEBUG)) Log(AV_LOG_DEBUG, "decode PTS: " + SecondsText3(FPicture.PTS));
    }

    FPicture.OriginalDTS = AStamp.dts;
    FPicture.OriginalPTS = AStamp.pts;
    FPicture.StreamIndex = AStamp.stream_index;
    FPicture.Position = AStamp.pos;
    FPicture.Picture = TPicture();
    // Sets the plane pointers into FPicture.Buffer. If that fails, the description above is filled
    // in but Ready is false, and CopyToBitmap and GetBitmapPtr refuse the picture.
    if (!FPicture.Buffer || lib::av_image_fill_arrays(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.Buffer,
                                                      format, AFrame->width, AFrame->height, 1) < 0) {
        FPicture.Ready = false;
        return;
    }
    lib::av_image_copy(FPicture.Picture.data, FPicture.Picture.linesize, const_cast<const uint8_t**>(AFrame->data),
                       AFrame->linesize, format, AFrame->width, AFrame->height);
    FPicture.Ready = true;
}

// Turns a stream's stamp into microseconds from the start. With a time base of 1/90000 and a
// start_time of 126000, the stamp 216000 becomes 90000 units, or 1000000.
int64_t TFFDecoder::StampMicroseconds(int64_t ATimestamp, const AVStream* AStream) const {
    // FTimeOrigin is in microseconds and is taken off after the conversion; the stream's
    // start_time is in its own units and has to be taken off before it.
    if (FTimeOrigin != AV_NOPTS_VALUE) return engine::ToMicroseconds(ATimestamp, AStream->time_base) - FTimeOrigin;
    if (AStream->start_time != AV_NOPTS_VALUE) ATimestamp -= AStream->start_time;
    return engine::ToMicroseconds(ATimestamp, AStream->time_base);
}

// Without a decoded picture the bitmap is left untouched. If the conversion fails, it is set to
// the picture's size and zeroed, and false is returned, so the caller does not go on showing an
// older image.
bool TFFDecoder::CopyToBitmap(plat::TBitmap& ABitmap) {
    if (!FPicture.Ready) {
        LogMessage(AV_LOG_ERROR, "picture not ready, please decode first");
        return false;
    }
    if (FFormatConv->PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt, FPicture.Width,
                                  FPicture.Height, true)) {
        ABitmap.Assign(*FFormatConv->Bitmap());
        return true;
    }
    ABitmap.SetSize(FPicture.Width, FPicture.Height);
    for (int y = 0; y < ABitmap.Height(); ++y)
        std::memset(ABitmap.ScanLine(y), 0, static_cast<size_t>(ABitmap.Stride()));
    LogMessage(AV_LOG_ERROR, FFormatConv->LastErrMsg());
    return false;
}

// Hands out the converter's own DIB instead of filling a bitmap of the caller's. It comes from
// FFormatConv, which goes with the decoder.
const TDIB* TFFDecoder::GetBitmapPtr() {
    if (!FPicture.Ready) {
        LogMessage(AV_LOG_ERROR, "picture not ready, please decode first");
        return nullptr;
    }
    if (FFormatConv->PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt, FPicture.Width,
                                  FPicture.Height, false))
        return FFormatConv->DIB();
    LogMessage(AV_LOG_ERROR, FFormatConv->LastErrMsg());
    return nullptr;
}

// Seeking -----------------------------------------------------------------------------

bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
    // Moves the reader and empties everything decoded so far, but decodes nothing: the picture is
    // gone until the next Decode. APTS is in microseconds from the start, or a byte offset with
    // sfByte.
    static const char* const Operation = "Seek()";
    if (!CanSeek()) return false;
    const std::string className = ClassName();
    AVIOContext* pb = FFileHandle->pb;
    if (pb)
        LogFmt(AV_LOG_DEBUG, "%s.%s: current position %" PRId64 " bytes", className.c_str(), Operation,
               lib::avio_seek(pb, 0, SEEK_CUR));

    const bool byBytes = (ASeekFlags & SeekFlagSet({sfByte})) != 0;
    // Where stamps may start again, one stamp names a time in every part:
    // the breaks a reading through finds tell the parts apart.
    if (!byBytes && Restarts() && !BreaksRead()) MeasureDuration();
    // Measuring opens a file that will not rewind again; one that will not
    // open is gone.
    if (!FFileHandle) return false;
    int64_t target = APTS;
    // A seek to the very start aims half a frame ahead of it: -20000 microseconds at 25 pictures a
    // second.
    if (APTS == 0 && FFrameRate.den != 0 && StreamType(FSeekIndex) == AVMEDIA_TYPE_VIDEO)
        target = -(FrameDuration(FFrameRate) / 2);
    // The target in the corrected stamps, microseconds.
    int64_t corrected = target;
    if (FTimeOrigin != AV_NOPTS_VALUE) {
        corrected += FTimeOrigin;
    } else {
        // Without a common origin the start is the seek stream's own, or the file's where no
        // stream is selected. An unknown start adds nothing.
        const int64_t start = FSeekIndex < 0 ? FFileHandle->start_time
                                             : FFileHandle->streams[FSeekIndex]->start_time == AV_NOPTS_VALUE
                                                 ? AV_NOPTS_VALUE
                                                 : ToMicroseconds(FFileHandle->streams[FSeekIndex]->start_time,
                                                                  FFileHandle->streams[FSeekIndex]->time_base);
        if (start != AV_NOPTS_VALUE) corrected += start;
    }
    if (!byBytes) {
        // The stamps' origin is where a seek counts from.
        if (FTimeOrigin != AV_NOPTS_VALUE) {
            // The origin is in microseconds, so it is added before the change to the stream's
            // units.
            target += FTimeOrigin;
            if (FSeekIndex >= 0)
                target =
                    lib::av_rescale_q(target, AVRational{1, AV_TIME_BASE}, FFileHandle->streams[FSeekIndex]->time_base);
        } else {
            int64_t base;
            if (FSeekIndex < 0) {
                base = FFileHandle->start_time;
            } else {
                const AVStream* stream = FFileHandle->streams[FSeekIndex];
                // Here the order is the reverse, as start_time is already in the stream's units.
                // Two seconds at 1/90000 with a start of 126000 give 180000 + 126000 = 306000.
                target = lib::av_rescale_q(target, AVRational{1, AV_TIME_BASE}, stream->time_base);
                base = stream->start_time;
            }
            if (base != AV_NOPTS_VALUE) target += base;
        }
    }

    // The decoders still hold pictures and sound from before the seek. Flushing drops them, and
    // also lets a decoder that was drained at the end take packets again.
    if (FVideoCodec) lib::avcodec_flush_buffers(FVideoCodec.get());
    if (FAudioCodec) lib::avcodec_flush_buffers(FAudioCodec.get());
    FVideoFlushSent = FVideoDrained = FAudioDrained = false;
    // Clearing these lets Decode run again after the end of the file was reached.
    FEOF = FEOFpkt = false;
    FReadError = 0;
    FCutUnits.Clear();
    FStamps.Reset();
    FWaitKey = -1;
    // Saves the stamp in FLastPTS before clearing the picture, and drops the graph with its
    // pictures of the old place.
    ResetPicture();
    ResetWaveInfo();
    FLastAudioEnd = AV_NOPTS_VALUE;
    if (!byBytes && !StampBreaks().empty() && SeekIntoPart(corrected)) return true;
    // SeekIntoPart may have opened the file again, so the handle is tested anew before the
    // ordinary seek goes on.
    if (!FFileHandle) return false;

    const int flags = SeekFlagsMask(ASeekFlags);
    // Demuxers with read_seek2 are given a range, here without bounds on either side; the others
    // get the older call with the same target and flags.
    const bool ranged = FFileHandle->iformat && FFileHandle->iformat->read_seek2;
    const auto seek = [&](int AFlags) {
        FLastRead = lib::av_gettime_relative();
        return ranged ? lib::avformat_seek_file(FFileHandle, FSeekIndex, INT64_MIN, target, INT64_MAX, AFlags)
                      : lib::av_seek_frame(FFileHandle, FSeekIndex, target, AFlags);
    };
    int ret = seek(flags);
    // If nothing is found in the wanted direction, the other is tried: a backward seek to before
    // the first key frame can still land on that frame.
    if (ret < 0) ret = seek(flags ^ AVSEEK_FLAG_BACKWARD);

    if (ret < 0) {
        if (byBytes)
            LogMessageFmt(AV_LOG_ERROR, "%s.%s: could not seek to position %" PRId64 " bytes", className.c_str(),
                          Operation, APTS);
        else
            LogMessageFmt(AV_LOG_ERROR, "%s.%s: could not seek to position %s seconds", className.c_str(), Operation,
                          SecondsText3(APTS).c_str());
    }
    if (pb)
        LogFmt(AV_LOG_DEBUG, "%s.%s: seek to position %" PRId64 " bytes", className.c_str(), Operation,
               lib::avio_seek(pb, 0, SEEK_CUR));
    return ret >= 0;
}

namespace {

// A part is searched by position down to this many bytes, decoded from there.
constexpr int64_t PartSearchBytes = 16 * 1024;

} // namespace

// Finds the first key packet of the stream that begins in the bytes from APos up to AEnd, and
// gives its stamp in microseconds and its byte. Both are set only when it returns true. The reader
// is left behind the packet found, so the caller has to seek again.
bool TFFDecoder::KeyPacketAfter(int64_t APos, int64_t AEnd, int AIndex, int64_t& AStamp, int64_t& AAt) {
    FLastRead = lib::av_gettime_relative();
    if (lib::av_seek_frame(FFileHandle, -1, APos, AVSEEK_FLAG_BYTE) < 0) return false;
    engine::TPacketPtr packet(lib::av_packet_alloc());
    if (!packet) return false;
    for (;;) {
        FLastRead = lib::av_gettime_relative();
        if (lib::av_read_frame(FFileHandle, packet.get()) < 0) return false;
        const AVPacket& p = *packet;
        // Packets of any stream end the search here. One whose byte is unknown (-1) neither ends
        // it nor counts as found.
        if (p.pos >= AEnd) return false;
        const int64_t stamp = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
        // A packet that begins before APos does not count, so the byte given back is never below
        // the one asked for.
        if (p.stream_index == AIndex && (p.flags & AV_PKT_FLAG_KEY) && stamp != AV_NOPTS_VALUE && p.pos >= APos) {
            AStamp = ToMicroseconds(stamp, FFileHandle->streams[AIndex]->time_base);
            AAt = p.pos;
            return true;
        }
        lib::av_packet_unref(packet.get());
    }
}

// Reads up to 512 KB before APos and looks through them backwards. Returns the byte where the page
// begins, or -1. It moves the reader's byte position, so a seek must follow.
int64_t TFFDecoder::ChainHeadBefore(int64_t APos) {
    AVIOContext* pb = FFileHandle->pb;
    // A chain's head pages hold its codec's set-up: far less than this.
    constexpr int64_t Window = 512 * 1024;
    const int64_t from = std::max<int64_t>(0, APos - Window);
    if (!pb || lib::avio_seek(pb, from, SEEK_SET) < 0) return -1;
    // Six bytes more than the window, as the test below looks at a page's first six: this way a
    // page that begins exactly at APos is found too.
    std::vector<uint8_t> bytes(static_cast<size_t>(APos - from) + 6, 0);
    // On an error this is negative, the loop does not run and the result is -1.
    const int got = lib::avio_read(pb, bytes.data(), static_cast<int>(bytes.size()));
    // The last page at or before APos that begins a stream (its header's
    // flag 2).
    for (int64_t i = std::min<int64_t>(got - 6, APos - from); i >= 0; --i) {
        const uint8_t* page = bytes.data() + i;
        if (std::memcmp(page, "OggS", 4) == 0 && page[4] == 0 && (page[5] & 0x02)) return from + i;
    }
    return -1;
}

// Seeks within a file whose stamps start again. ATarget is in the corrected stamps, in
// microseconds. False sends Seek on to its ordinary way, provided that the file is still open.
bool TFFDecoder::SeekIntoPart(int64_t ATarget) {
    const std::vector<engine::TStampBreak>& breaks = StampBreaks();
    // The part that holds the target: the file's start, or a break on.
    size_t part = 0;
    // With breaks from 60 s and 100 s, a target of 70 s stops at part 1, the stretch after the
    // first break. A break without a known byte also stops the count, as nothing beyond it can be
    // entered.
    while (part < breaks.size() && breaks[part].Pos >= 0 && breaks[part].From <= ATarget)
        ++part;
    int64_t from = part ? breaks[part - 1].Pos : 0;
    const int64_t offset = part ? breaks[part - 1].Offset : 0;
    int64_t to = part < breaks.size() ? breaks[part].Pos : FFileSize;
    // Pictures decode from a key picture on, sound from any packet: the
    // pictures' stream is searched where there is one.
    const int index = FDesireVideoIndex >= 0        ? FDesireVideoIndex
                      : FFirstVideoStreamIndex >= 0 ? FFirstVideoStreamIndex
                      : FSeekIndex >= 0             ? FSeekIndex
                                                    : FFirstAudioStreamIndex;
    // If the next break's byte is unknown, the end is negative and there is no stretch to search.
    if (index < 0 || from < 0 || to <= from) return false;
    // An Ogg chain is read from its head pages on, which name its stream
    // (that takes the place of the one before): it is entered at its start.
    // The first chain is read by a demuxer opened afresh, which keeps
    // nothing of the chains it read since.
    if (FFileHandle->iformat && std::strcmp(FFileHandle->iformat->name, "ogg") == 0) {
        if (part == 0) {
            if (!ReopenKeepingMeasure()) return false;
            FStamps.Reset();
            return true;
        }
        from = ChainHeadBefore(from);
        if (from < 0) return false;
        // Leaves nothing to halve, so the seek below goes straight to the head pages.
        to = from;
    }
    // In the part, the target has the file's own stamps; the last key packet
    // of the stream at or before it, found by halving the part's bytes.
    const int64_t own = ATarget - offset;
    // At each turn, from is the part's start or a key packet at or before the target. Each round
    // at least halves the stretch, so a part of 1 GB takes about 16 rounds to come down to 16 KB.
    while (to - from > PartSearchBytes) {
        const int64_t middle = from + (to - from) / 2;
        int64_t stamp = 0, at = 0;
        // If the first key packet after the middle is too late, or there is none, the one wanted
        // lies before the middle.
        if (KeyPacketAfter(middle, to, index, stamp, at) && at > from && stamp <= own)
            from = at;
        else
            to = middle;
    }
    // The search has left the reader at the last place it tried, so it is sent to the byte that
    // was chosen.
    FLastRead = lib::av_gettime_relative();
    if (lib::av_seek_frame(FFileHandle, -1, from, AVSEEK_FLAG_BYTE) < 0) {
        FStamps.Reset();
        return false;
    }
    // The packets read from here on carry the part's own stamps, so the correction has to start
    // from this part's offset.
    FStamps.Reset(offset);
    // Reading from a byte may begin between key pictures. ReadPacket then drops this stream's
    // packets up to the first key packet; sound needs no such wait.
    FWaitKey = StreamType(index) == AVMEDIA_TYPE_VIDEO ? index : -1;
    LogFmt(AV_LOG_DEBUG, "%s.Seek(): into the part from %.3f s at byte %" PRId64, ClassName().c_str(),
           static_cast<double>(part ? breaks[part - 1].From : 0) / AV_TIME_BASE, from);
    return true;
}

// Seeks forward from one frame past the current picture: at 25 pictures a second and 2000000 the
// target is 2040000. Without a picture the stamp is AV_NOPTS_VALUE, which is negative, and the
// search starts one frame in.
bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex) {
    const int index = SelectVideoStream(AStreamIndex);
    if (index < 0) return false;
    const int64_t d = FrameDuration(FFrameRate);
    // Read before Seek, which clears the picture.
    const int64_t pts = FPicture.PTS;
    if (!Seek(pts > 0 ? pts + d : d, 0)) return false;
    return Decode(index);
}

// Seeks back by one frame, then two, and so on, until the picture decoded lies before the current
// one. Larger steps are needed because a seek may land on the same key frame, or behind it,
// several times over.
bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
    const int index = SelectVideoStream(AStreamIndex);
    if (index < 0) return false;
    const int64_t d = FrameDuration(FFrameRate);
    int64_t cur = FPicture.PTS;
    // After a seek there is no picture, so the last known stamp stands in, and failing that the
    // file's end.
    if (cur == AV_NOPTS_VALUE) cur = FLastPTS;
    if (cur == AV_NOPTS_VALUE) cur = FFileHandle->duration != AV_NOPTS_VALUE ? FFileHandle->duration : 0;

    const auto bytePosition = [this]() -> int64_t {
        return FFileHandle->pb ? lib::avio_seek(FFileHandle->pb, 0, SEEK_CUR) : -1;
    };
    int64_t start = bytePosition();
    int64_t before = -1;
    int64_t after = -1;
    // The byte of the landing that further tries must get below. -2 marks the first round, which
    // only decodes; -1 means that the next landing sets it.
    int64_t first = -2;
    int64_t n = 1;
    for (;;) {
        before = bytePosition();
        Seek(cur - d * n, SeekFlagSet({sfBackward}));
        if (FFileHandle->pb) {
            after = bytePosition();
            // Landed at or after the starting point: go further back.
            if (after >= start && start > 0 && after != before && cur >= d * n) {
                ++n;
                continue;
            }
            // A landing no further back than the marked one would give the same picture again, so
            // it is passed over without decoding. Once the target lies before the file's start,
            // nothing is skipped any more.
            if (first == -1)
                first = after;
            else if (first > 0 && after >= first && cur >= d * n) {
                ++n;
                continue;
            }
        }
        if (first == -2) first = -1;
        if (Decode(index)) {
            const int64_t pts = FPicture.PTS;
            // Done if the picture is earlier, if it is at the file's start, or if it is the same
            // one although the target already lay before the start. With frames of 40000 and a
            // current stamp of 80000, the last case applies from n = 3 on.
            if (pts < cur || pts <= 0 || (pts == cur && cur < d * n)) return true;
            if (pts >= cur && after < first) first = -1;
            ++n;
            continue;
        }
        // There is nothing further back to try. The reason of the last failure is kept behind the
        // new text.
        if (cur < d * n || FEOF) {
            FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
            return false;
        }
        ++n;
    }
}

// Goes to the key frame before and decodes forward to the picture just ahead of the current one.
// The current stamp is taken first, since these steps replace the picture.
bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
    const int index = SelectVideoStream(AStreamIndex);
    if (index < 0) return false;
    const int64_t d = FrameDuration(FFrameRate);
    int64_t cur = FPicture.PTS;
    if (cur == AV_NOPTS_VALUE) cur = FLastPTS;
    if (cur == AV_NOPTS_VALUE) cur = 0;
    // At 25 pictures a second and a current stamp of 1000000 the limit is 920000: the picture at
    // 960000 passes, the one at 920000 does not.
    const int64_t limit = cur - 2 * d;
    int64_t best = AV_NOPTS_VALUE;

    if (!DecodePreviousKeyFrame(index)) return false;
    for (;;) {
        if (FPicture.PTS > limit) return true;
        if (!Decode(index)) return false;
        // Remembered for stamps with gaps. With pictures at 0, 400000 and 1000000, none falls
        // between the limit and the current one, and 400000 is the one wanted.
        if (FPicture.PTS < cur) best = FPicture.PTS;
        if (FPicture.PTS != cur) continue;
        // The current picture has come round again, so the one before it has already been passed.
        // It is decoded anew from the key frame up to the remembered stamp; with none remembered,
        // the key frame itself is the previous picture.
        if (!DecodePreviousKeyFrame(index)) continue;
        if (best != AV_NOPTS_VALUE)
            while (Decode(index) && FPicture.PTS < best) {
            }
        return true;
    }
}

} // namespace media
