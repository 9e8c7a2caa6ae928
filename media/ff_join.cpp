#include "media/ff_join.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"
#include "media/ff_encode.h"
#include "platform/rtl/threads.h"

namespace media {

namespace lib = engine::lib;
using engine::FFLogger;

struct TJoinReader {
    const AVClass* Class; // set by the libraries
    int64_t JoinerId;
    // Set when the joiner was reset or freed under this input.
    bool Detached;
    int VideoIndex;
    int PictureSize;
    int AudioIndex;
};

namespace {

const char* const LockedText = "FFJoiner is locked.";

// The joiners alive in this process, by id. The join input's file name is
// looked up here: a number from a text is never taken for a pointer.
struct TLiveJoiners {
    std::mutex Lock;
    std::map<int64_t, TCustomJoiner*> Map;
    int64_t Next = 0;
};

TLiveJoiners& Live() {
    // Never destroyed: joiners may outlive static destruction order.
    static TLiveJoiners* live = new TLiveJoiners;
    return *live;
}

using engine::FormatOptionText;
using engine::PixelFormatText;

// round() with halves to even, made even by dropping one when odd.
int Even(double AValue) {
    auto result = static_cast<int64_t>(std::nearbyint(AValue));
    if (result % 2 != 0) --result;
    return static_cast<int>(result);
}

bool ParseColor(const std::string& AColor) {
    uint8_t rgba[4];
    return lib::av_parse_color(rgba, AColor.c_str(), -1, nullptr) >= 0;
}

bool LibrariesLoaded() {
    return engine::FFLoader().Loaded(engine::ReaderLibraries);
}

// A gap shorter than this is left alone where silence stands for a file's
// missing sound or runs to its end: the resampler moves blocks by less.
constexpr int64_t SilenceGap = 5000;
// Sound stamps wander (rounded to the container's clock, or stamped as the
// blocks arrived, a block tens of milliseconds late and the next on time), so
// a block's stamp is held against where the served sound runs to, counted in
// samples, not taken as its place: within this of it the block follows on
// unbroken. Only past it, as the libraries' resampler does by default, does
// silence fill the gap or the overlap go, so the sound never drifts further
// from the pictures.
constexpr int64_t SoundWander = AV_TIME_BASE / 10;
// A kind that ended inside its file is filled this far behind the other, so
// a packet of it that the file stores late still finds its place.
constexpr int64_t LevelLag = 200000;
// A file's nominal picture rate at or above this is its container's clock
// (Matroska's milliseconds), not its pictures'.
constexpr AVRational ClockRate{1000, 1};

// A first picture this far into its file is the file's own stagger (an empty
// edit of a frame, a multiplex's delay), not pictures that start late: a
// couple of frames, at least a tenth and at most a quarter of a second.
int64_t SmallLead(int64_t AFrameTime) {
    return std::clamp<int64_t>(2 * AFrameTime, AV_TIME_BASE / 10, AV_TIME_BASE / 4);
}

// How long a picture stands: its packet's own duration (the last picture of
// a screen recording may stand for seconds), else a frame at the file's rate.
int64_t PictureDuration(const TFFDecoder& ADecoder, const TFrameInfo& AFrame) {
    const AVFormatContext* handle = ADecoder.FileHandle();
    const AVFrame* frame = AFrame.Frame;
    if (handle && frame && frame->pkt_duration > 0 && AFrame.StreamIndex >= 0 &&
        AFrame.StreamIndex < static_cast<int>(handle->nb_streams))
        return engine::ToMicroseconds(frame->pkt_duration, handle->streams[AFrame.StreamIndex]->time_base);
    return engine::FrameDuration(ADecoder.FrameRate());
}

// "HH:MM:SS.fraction" in microseconds, or AV_NOPTS_VALUE.
int64_t TagTime(const char* AText) {
    if (!AText) return AV_NOPTS_VALUE;
    const char* at = AText;
    const char* const end = at + std::strlen(at);
    int64_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto [next, ec] = std::from_chars(at, end, parts[i]);
        if (ec != std::errc() || next == at || parts[i] < 0) return AV_NOPTS_VALUE;
        at = next;
        if (i < 2) {
            if (at == end || *at != ':') return AV_NOPTS_VALUE;
            ++at;
        }
    }
    if (parts[0] > 1000000 || parts[1] > 59 || parts[2] > 59) return AV_NOPTS_VALUE;
    int64_t fraction = 0;
    int64_t scale = AV_TIME_BASE;
    if (at != end && *at == '.')
        for (++at; at != end && *at >= '0' && *at <= '9'; ++at)
            if (scale > 1) fraction += (*at - '0') * (scale /= 10);
    if (at != end) return AV_NOPTS_VALUE;
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * AV_TIME_BASE + fraction;
}

// Where a Matroska track's DURATION tag, which its writer set, says it ends,
// in the file's own time from AOrigin; AV_NOPTS_VALUE without one. Tools
// copy a track's tags along into files they join or cut, so it is only a
// hint of where one kind of a file ends before the other, never a bound.
int64_t TaggedEnd(const AVFormatContext* AHandle, int AIndex, int64_t AOrigin) {
    if (!AHandle || AIndex < 0 || AIndex >= static_cast<int>(AHandle->nb_streams)) return AV_NOPTS_VALUE;
    const AVStream* st = AHandle->streams[AIndex];
    const AVDictionaryEntry* tag = lib::av_dict_get(st->metadata, "DURATION", nullptr, 0);
    const int64_t length = TagTime(tag ? tag->value : nullptr);
    if (length == AV_NOPTS_VALUE || length <= 0) return AV_NOPTS_VALUE;
    const int64_t start =
        st->start_time != AV_NOPTS_VALUE ? engine::ToMicroseconds(st->start_time, st->time_base) : AOrigin;
    // Its end or its span by the writer: the later of the two.
    return std::max(length, start + length) - AOrigin;
}

// Where a stream ends as its container states it, in the file's own time
// from AOrigin: the stream's own length (an MP4 track's), else the file's (a
// Matroska segment's Duration); AV_NOPTS_VALUE when it states none: AStated,
// the container states no length of its own (the libraries worked it out,
// or it rests on a writer's placeholder). Never a tag: tools copy a track's
// tags along into files they join or cut.
int64_t DeclaredEnd(const AVFormatContext* AHandle, int AIndex, int64_t AOrigin, bool AStated) {
    if (!AHandle || AIndex < 0 || AIndex >= static_cast<int>(AHandle->nb_streams) || !AStated) return AV_NOPTS_VALUE;
    const AVStream* st = AHandle->streams[AIndex];
    if (st->duration > 0) {
        const int64_t start =
            st->start_time != AV_NOPTS_VALUE ? engine::ToMicroseconds(st->start_time, st->time_base) : AOrigin;
        return start + engine::ToMicroseconds(st->duration, st->time_base) - AOrigin;
    }
    if (AHandle->duration <= 0) return AV_NOPTS_VALUE;
    const int64_t start = AHandle->start_time != AV_NOPTS_VALUE ? AHandle->start_time : AOrigin;
    return start + AHandle->duration - AOrigin;
}
// At most this much silence in one packet.
constexpr int64_t SilenceBlock = AV_TIME_BASE / 10;

// Where a file starts: the earliest start of the streams the merge takes
// from it (AVideoStart, AAudioStart where taken), so each keeps its place
// against the other. 0 when none tells.
int64_t KeptStart(int64_t AVideoStart, int64_t AAudioStart) {
    if (AVideoStart == AV_NOPTS_VALUE) return AAudioStart == AV_NOPTS_VALUE ? 0 : AAudioStart;
    return AAudioStart == AV_NOPTS_VALUE ? AVideoStart : std::min(AVideoStart, AAudioStart);
}

// Where a stream starts in microseconds, or AV_NOPTS_VALUE.
int64_t StreamStart(const AVFormatContext* AHandle, int AIndex) {
    if (!AHandle || AIndex < 0 || AIndex >= static_cast<int>(AHandle->nb_streams)) return AV_NOPTS_VALUE;
    const AVStream* st = AHandle->streams[AIndex];
    return st->start_time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : engine::ToMicroseconds(st->start_time, st->time_base);
}

// A reader with AOld's name and settings and nothing open: what a read file's
// reader held (its pictures, sound and converters) goes with the old one.
std::unique_ptr<TFFDecoder> FreshReader(const TFFDecoder& AOld) {
    auto reader = std::make_unique<TFFDecoder>();
    reader->SetName(AOld.Name());
    reader->SetVideoFilters(AOld.VideoFilters());
    reader->SetDesireAudioChannels(AOld.DesireAudioChannels());
    reader->SetDesireAudioSampleRate(AOld.DesireAudioSampleRate());
    reader->SetDesireAudioSampleFormat(AOld.DesireAudioSampleFormat());
    reader->SetTimeOrigin(AOld.TimeOrigin());
    reader->SetNextPieces(AOld.NextPieces());
    return reader;
}

// The picture of a colour in a size and pixel format; empty when it cannot
// be made.
std::vector<uint8_t> ColorPicture(const std::string& AColor, int AWidth, int AHeight, AVPixelFormat AFormat) {
    std::vector<uint8_t> picture;
    uint8_t rgba[4] = {0, 0, 0, 255};
    if (lib::av_parse_color(rgba, AColor.c_str(), -1, nullptr) < 0) return picture;
    const int size = lib::av_image_get_buffer_size(AFormat, AWidth, AHeight, 1);
    if (size <= 0) return picture;
    std::vector<uint8_t> rgb(static_cast<size_t>(AWidth) * AHeight * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = rgba[0];
        rgb[i + 1] = rgba[1];
        rgb[i + 2] = rgba[2];
    }
    SwsContext* convert = lib::sws_getContext(AWidth, AHeight, AV_PIX_FMT_RGB24, AWidth, AHeight, AFormat, SWS_POINT,
                                              nullptr, nullptr, nullptr);
    if (!convert) return picture;
    picture.resize(static_cast<size_t>(size));
    uint8_t* planes[4] = {};
    int lines[4] = {};
    const uint8_t* source[4] = {rgb.data()};
    const int sourceLines[4] = {AWidth * 3};
    if (lib::av_image_fill_arrays(planes, lines, picture.data(), AFormat, AWidth, AHeight, 1) < 0 ||
        lib::sws_scale(convert, source, sourceLines, 0, AHeight, planes, lines) != AHeight)
        picture.clear();
    lib::sws_freeContext(convert);
    return picture;
}

} // namespace

// The join input's callbacks, with access to the joiner's insides.
struct TJoinAccess {
    // The live joiner with the id, its read lock taken; null when none.
    static TCustomJoiner* Lock(int64_t AId, std::unique_lock<std::mutex>& ALock) {
        std::lock_guard guard(Live().Lock);
        auto it = Live().Map.find(AId);
        if (it == Live().Map.end()) return nullptr;
        ALock = std::unique_lock(it->second->FReadLock);
        return it->second;
    }

    // The joiner of an open input that was neither reset nor freed.
    static TCustomJoiner* Attached(AVFormatContext* s, std::unique_lock<std::mutex>& ALock) {
        auto* reader = static_cast<TJoinReader*>(s->priv_data);
        TCustomJoiner* joiner = Lock(reader->JoinerId, ALock);
        if (!joiner || reader->Detached) {
            lib::av_log(s, AV_LOG_ERROR, "FFJoiner has been reset.\n");
            return nullptr;
        }
        return joiner;
    }

    static int ReadHeader(AVFormatContext* s);
    static int ReadPacket(AVFormatContext* s, AVPacket* pkt) {
        std::unique_lock<std::mutex> lock;
        TCustomJoiner* joiner = Attached(s, lock);
        if (!joiner) return AVERROR(EIO);
        return joiner->ReadPacket(static_cast<TJoinReader*>(s->priv_data), s, pkt);
    }
    static int ReadClose(AVFormatContext* s) {
        auto* reader = static_cast<TJoinReader*>(s->priv_data);
        std::unique_lock<std::mutex> lock;
        TCustomJoiner* joiner = Lock(reader->JoinerId, lock);
        if (joiner && !reader->Detached && joiner->FReader == reader) {
            joiner->FLocked = 0;
            joiner->FReader = nullptr;
            joiner->FInterrupt = AVIOInterruptCB{};
            // The file being read goes back with the input, whoever keeps the
            // joiner afterwards.
            joiner->CloseFile();
        }
        return 0;
    }
    static int ReadSeek(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) {
        std::unique_lock<std::mutex> lock;
        TCustomJoiner* joiner = Attached(s, lock);
        if (!joiner) return AVERROR(EIO);
        if (flags & AVSEEK_FLAG_BYTE) {
            lib::av_log(s, AV_LOG_ERROR, "FFJoiner doesn't support seeking in bytes\n");
            return AVERROR(EINVAL);
        }
        if (flags & AVSEEK_FLAG_FRAME) {
            lib::av_log(s, AV_LOG_ERROR, "FFJoiner doesn't support seeking in frames\n");
            return AVERROR(EINVAL);
        }
        if (stream_index >= 0 && stream_index < static_cast<int>(s->nb_streams))
            timestamp = lib::av_rescale_q(timestamp, s->streams[stream_index]->time_base, AVRational{1, AV_TIME_BASE});
        return joiner->SeekTime(timestamp, flags);
    }
};

namespace {

AVClass JoinFormatClass = {
    .class_name = "FFJoinFormat",
    .item_name = nullptr, // the libraries' default, set when registering
    .option = nullptr,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = 0,
    .category = AV_CLASS_CATEGORY_NA,
    .get_category = nullptr,
    .query_ranges = nullptr,
    .child_next = nullptr,
    .child_class_iterate = nullptr,
};

AVInputFormat MakeJoinFormat() {
    AVInputFormat format{};
    format.name = "ffjoin";
    format.long_name = "FFJoiner";
    // No file behind it, and no seeking but our own: the libraries' byte and
    // generic searches would work on an I/O context that does not exist or
    // read packets away when our seek refuses.
    format.flags = AVFMT_NOFILE | AVFMT_NO_BYTE_SEEK | AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH;
    format.priv_class = &JoinFormatClass;
    format.priv_data_size = sizeof(TJoinReader);
    format.read_header = TJoinAccess::ReadHeader;
    format.read_packet = TJoinAccess::ReadPacket;
    format.read_close = TJoinAccess::ReadClose;
    format.read_seek = TJoinAccess::ReadSeek;
    return format;
}

AVInputFormat JoinFormat = MakeJoinFormat();

// The stream settings both kinds share.
void SetStreamTiming(AVFormatContext* s, AVStream* st) {
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;
    st->start_time = 0;
    lib::avpriv_set_pts_info(st, 64, 1, AV_TIME_BASE);
}

} // namespace

int TJoinAccess::ReadHeader(AVFormatContext* s) {
    auto* reader = static_cast<TJoinReader*>(s->priv_data);
    const char* name = s->url ? s->url : "";
    int64_t id = 0;
    const char* end = name + std::strlen(name);
    const auto parsed = std::from_chars(name, end, id);
    if (parsed.ec != std::errc() || parsed.ptr != end || parsed.ptr == name) {
        lib::av_log(s, AV_LOG_ERROR, "Could not parse FFJoiner: \"%s\", it should be address of FFJoiner\n", name);
        return AVERROR(EINVAL);
    }

    std::unique_lock<std::mutex> lock;
    TCustomJoiner* joiner = Lock(id, lock);
    const char* failure = nullptr;
    if (!joiner)
        failure = "Invalid FFJoiner\n";
    else if (joiner->Locked())
        failure = "FFJoiner is locked.\n";
    else if (joiner->FDecoders.empty())
        failure = "FFJoiner is empty.\n";
    if (failure) {
        lib::av_log(s, AV_LOG_ERROR, "%s", failure);
        return AVERROR(EINVAL);
    }
    joiner->Prepare();

    // Files read by an earlier join input start again from their beginning.
    joiner->CloseFile();
    joiner->FCurrentIndex = -1;

    bool hasVideo = false;
    bool hasAudio = false;
    for (const auto& file : joiner->FRead) {
        hasVideo = hasVideo || file.Facts.Video;
        hasAudio = hasAudio || file.Facts.Audio;
    }

    reader->VideoIndex = -1;
    reader->AudioIndex = -1;
    if (hasVideo && !joiner->FDisableVideo) {
        const auto format = static_cast<AVPixelFormat>(joiner->FDesireVideoFormat);
        const int width = joiner->FDesireVideoWidth;
        const int height = joiner->FDesireVideoHeight;
        const int size = lib::av_image_get_buffer_size(format, width, height, 1);
        if (size <= 0) {
            lib::av_log(s, AV_LOG_ERROR, "FFJoiner is not ready.\n");
            return AVERROR(EINVAL);
        }
        AVStream* st = lib::avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        st->id = 0;
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        st->codecpar->width = width;
        st->codecpar->height = height;
        st->codecpar->format = format;

        const AVRational rate = joiner->FFrameRate;
        st->r_frame_rate = rate;
        st->avg_frame_rate = rate;
        const auto bitRate =
            static_cast<int64_t>(std::nearbyint(static_cast<double>(size) * rate.num / rate.den * 8.0));
        st->codecpar->bit_rate = bitRate;
        s->bit_rate += bitRate;
        SetStreamTiming(s, st);
        reader->VideoIndex = st->index;
        reader->PictureSize = size;
        // What a file without pictures shows for its length.
        joiner->FPadPicture = ColorPicture(joiner->FPadColor, width, height, format);
        if (joiner->FPadPicture.empty()) joiner->FPadPicture = ColorPicture("black", width, height, format);
        lib::av_log(s, AV_LOG_INFO, "ready for reading %ix%i video frames\n", width, height);
    }

    if (hasAudio && !joiner->FDisableAudio) {
        const int sampleFormat = joiner->FDesireAudioSampleFormat;
        if (sampleFormat < 0 || sampleFormat > 2) {
            lib::av_log(s, AV_LOG_ERROR, "unsupported audio sample format, must be one of u8, s16 or s32\n");
            return AVERROR(EINVAL);
        }
        static const AVCodecID Codecs[] = {AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S32LE};
        AVStream* st = lib::avformat_new_stream(s, nullptr);
        if (!st) return AVERROR(ENOMEM);
        const int channels = joiner->FDesireAudioChannels;
        const int rate = joiner->FDesireAudioSampleRate;
        const int bytes = lib::av_get_bytes_per_sample(static_cast<AVSampleFormat>(sampleFormat));
        st->id = 1;
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = Codecs[sampleFormat];
        lib::av_channel_layout_default(&st->codecpar->ch_layout, channels);
        st->codecpar->sample_rate = rate;
        st->codecpar->format = sampleFormat;
        st->codecpar->bits_per_coded_sample = bytes * 8;
        st->codecpar->block_align = bytes * channels;
        const int64_t bitRate = static_cast<int64_t>(rate) * channels * bytes * 8;
        st->codecpar->bit_rate = bitRate;
        s->bit_rate += bitRate;
        SetStreamTiming(s, st);
        reader->AudioIndex = st->index;
        lib::av_log(s, AV_LOG_INFO, "ready for readding audio frames\n");
    }

    if (s->nb_streams == 0) {
        lib::av_log(s, AV_LOG_ERROR, "no video/audio\n");
        return AVERROR(EINVAL);
    }
    // The merge's stop: every reading of the files asks it.
    joiner->FInterrupt = s->interrupt_callback;
    s->duration = joiner->Duration();
    joiner->FCurrentIndex = 0;
    joiner->FPictures = 0;
    joiner->FLostVideo.clear();
    joiner->StartFile(0);
    joiner->FFailure.clear();
    // The first file is opened with the input, as any input opens its file;
    // one that cannot be is told by the first read.
    joiner->OpenFile(0);
    joiner->FLocked = 1;
    joiner->FReader = reader;
    reader->JoinerId = id;
    reader->Detached = false;
    return 0;
}

// The joiner ------------------------------------------------------------------

TCustomJoiner::TCustomJoiner(plat::TComponent* AOwner) : engine::TFFBaseComponent(AOwner) {
    {
        std::lock_guard guard(Live().Lock);
        FId = ++Live().Next;
        Live().Map[FId] = this;
    }
    Reset();
}

TCustomJoiner::~TCustomJoiner() {
    {
        // Gone from the list and detached in one step: a callback either
        // finished its work before, or finds no joiner after.
        std::lock_guard guard(Live().Lock);
        Live().Map.erase(FId);
        std::lock_guard read(FReadLock);
        DetachReader();
    }
    Reset();
}

void TCustomJoiner::DetachReader() {
    if (FReader) {
        FReader->Detached = true;
        FReader = nullptr;
    }
}

std::string TCustomJoiner::Address() const {
    return std::to_string(FId);
}

void TCustomJoiner::Reset() {
    // A read on the engine's thread finishes first.
    while (!FReadLock.try_lock())
        plat::Sleep(10);
    std::lock_guard read(FReadLock, std::adopt_lock);
    DetachReader();
    FCurrentIndex = -1;
    FLocked = 0;
    // Each descriptor before the reader whose input it may borrow.
    FRead.clear();
    FDecoders.clear();
    FOpenIndex = -1;
    if (FConvert) lib::sws_freeContext(FConvert);
    FConvert = nullptr;
    FPictures = 0;
    FLostVideo.clear();
    StartFile(0);
    FFailure.clear();
    FPadPicture.clear();
    FInterrupt = AVIOInterruptCB{};
    FDesireVideoWidth = 0;
    FDesireVideoHeight = 0;
    FDesireVideoFormat = -1;
    FDesireAudioChannels = 0;
    FDesireAudioSampleRate = 0;
    FDesireAudioSampleFormat = 1;
}

int TCustomJoiner::Add(const std::string& AFileName, const std::string& AFormatName) {
    if (Locked()) {
        FLastErrMsg = LockedText;
        return -1;
    }
    try {
        auto decoder = std::make_unique<TFFDecoder>();
        const engine::TFileIdentity atName = engine::IdentityAtName(engine::EncodeFileName(AFileName).c_str());
        if (!decoder->LoadFile(AFileName, AFormatName)) {
            FLastErrMsg = decoder->LastErrMsg();
            return -1;
        }
        const int index = FileCount();
        decoder->SetName(Name() + "_" + std::to_string(index));
        // As it is now: a file that is another by the time it is read (put in
        // its place, cut, written to) is not what was added.
        const AVFormatContext* handle = decoder->FileHandle();
        TFileRead file;
        file.Name = AFileName;
        file.Format = AFormatName;
        file.Identity = engine::TInputDescriptor(handle, atName, false, this).Identity(handle);
        TFileFacts& facts = file.Facts;
        facts.Video = decoder->VideoStreamCount() > 0;
        facts.Audio = decoder->AudioStreamCount() > 0;
        // Building the picture description opens a codec context: once, here.
        if (facts.Video) {
            facts.VideoInfo = decoder->FirstVideoStreamInfo();
            if (const int v = decoder->FirstVideoStreamIndex(); v >= 0 && v < static_cast<int>(handle->nb_streams))
                facts.Turns = engine::QuarterTurns(engine::StreamRotation(handle->streams[v]));
        }
        if (facts.Audio) {
            const TAudioStreamInfo info = decoder->FirstAudioStreamInfo();
            facts.Channels = info.Channels;
            facts.SampleRate = info.SampleRate;
        }
        facts.Duration = handle->duration > 0 ? handle->duration : AV_NOPTS_VALUE;
        facts.Restarts = decoder->Restarts();
        facts.VideoStart = StreamStart(handle, decoder->FirstVideoStreamIndex());
        facts.AudioStart = StreamStart(handle, decoder->FirstAudioStreamIndex());
        facts.Piece = PieceFactsOf(handle);
        // Opened again when the merge comes to it: a long merge would run
        // out of descriptors and memory with every file open.
        decoder->CloseFile();
        FRead.push_back(std::move(file));
        FDecoders.push_back(std::move(decoder));
        return index;
    } catch (const std::exception& e) {
        FLastErrMsg = e.what();
        return -1;
    }
}

void TCustomJoiner::CheckUnlocked() const {
    if (Locked()) throw plat::Exception(LockedText);
}

TFFDecoder* TCustomJoiner::Decoder(int Index) const {
    if (Index < 0 || Index >= FileCount())
        throw plat::Exception(FormatOptionText("List index out of bounds (%d)", Index));
    return FDecoders[static_cast<size_t>(Index)].get();
}

void TCustomJoiner::Exchange(int AIndex1, int AIndex2) {
    CheckUnlocked();
    Decoder(AIndex1);
    Decoder(AIndex2);
    CloseFile();
    std::swap(FDecoders[static_cast<size_t>(AIndex1)], FDecoders[static_cast<size_t>(AIndex2)]);
    std::swap(FRead[static_cast<size_t>(AIndex1)], FRead[static_cast<size_t>(AIndex2)]);
}

void TCustomJoiner::Remove(int AIndex) {
    CheckUnlocked();
    Decoder(AIndex);
    CloseFile();
    FDecoders.erase(FDecoders.begin() + AIndex);
    FRead.erase(FRead.begin() + AIndex);
}

int TCustomJoiner::IndexOf(const TFFDecoder* AFFDecoder) const {
    for (int i = 0; i < FileCount(); ++i)
        if (FDecoders[static_cast<size_t>(i)].get() == AFFDecoder) return i;
    return -1;
}

TFFDecoder* TCustomJoiner::Files(int Index) const {
    return Decoder(Index);
}

AVFormatContext* TCustomJoiner::Handles(int Index) const {
    return Decoder(Index)->FileHandle();
}

int64_t TCustomJoiner::FileLength(int AIndex) const {
    const TFileRead& file = FRead[static_cast<size_t>(AIndex)];
    // A container may only guess its length (from the bit rate of an MP3
    // without a frame count): the file's place is known once it was read.
    // Pieces read with the one before them take no place of their own.
    if (file.End >= 0 || file.Run == 0) return std::max<int64_t>(file.End, 0);
    if (file.Run > 1) return file.RunLength;
    // Where stamps may start again, the libraries' length is the last part's.
    return file.Measured >= 0 ? file.Measured : file.Facts.Duration;
}

int64_t TCustomJoiner::FileOffset(int AIndex) const {
    int64_t sum = 0;
    for (int i = 0; i < AIndex && i < FileCount(); ++i) {
        const int64_t length = FileLength(i);
        if (length == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
        sum += length;
    }
    return sum;
}

int64_t TCustomJoiner::Duration() const {
    return FileOffset(FileCount());
}

int64_t TCustomJoiner::ReadDuration() {
    std::lock_guard read(FReadLock);
    int64_t sum = 0;
    for (const TFileRead& file : FRead) {
        if (file.End < 0) return -1;
        sum += file.End;
    }
    return sum;
}

void TCustomJoiner::SetDisableAudio(bool Value) {
    CheckUnlocked();
    FDisableAudio = Value;
}

void TCustomJoiner::SetDisableVideo(bool Value) {
    CheckUnlocked();
    FDisableVideo = Value;
}

void TCustomJoiner::SetDesireVideoWidth(int Value) {
    CheckUnlocked();
    FDesireVideoWidth = Value;
}

void TCustomJoiner::SetDesireVideoHeight(int Value) {
    CheckUnlocked();
    FDesireVideoHeight = Value;
}

void TCustomJoiner::SetDesireAudioChannels(int Value) {
    CheckUnlocked();
    FDesireAudioChannels = Value;
}

void TCustomJoiner::SetDesireAudioSampleRate(int Value) {
    CheckUnlocked();
    FDesireAudioSampleRate = Value;
}

void TCustomJoiner::SetPadColor(const std::string& Value) {
    const std::string color = Value.empty() ? "violet" : Value;
    if (LibrariesLoaded() && !ParseColor(color))
        throw plat::Exception(FormatOptionText("Invalid 0xRRGGBB[AA] color string: '%s'", color.c_str()));
    FPadColor = color;
}

void TCustomJoiner::RegisterJoinerFormat() {
    if (!LibrariesLoaded()) throw engine::EAssertionFailed("FFmpeg libraries not loaded.");
    JoinFormatClass.item_name = lib::av_default_item_name;
    engine::RegisterInputFormat(&JoinFormat);
}

void TCustomJoiner::Prepare() {
    FFrameRate = AVRational{30, 1};
    bool rateFound = false;
    // The first file with a stream of a kind fills what was not asked for.
    // The rate is the highest of the files': at a slower one, a converter
    // that keeps a steady rate drops the faster file's pictures and lets the
    // rest fall seconds behind their sound (a still page recorded at a
    // picture a second, then a clip of 25).
    for (const TFileRead& file : FRead) {
        const TFileFacts& facts = file.Facts;
        if (facts.Video) {
            const TVideoStreamInfo& info = facts.VideoInfo;
            if (FDesireVideoWidth <= 0) FDesireVideoWidth = facts.UprightWidth();
            if (FDesireVideoHeight <= 0) FDesireVideoHeight = facts.UprightHeight();
            if (FDesireVideoFormat == -1) FDesireVideoFormat = info.PixFmt;
            if (info.FrameRate.num > 0 && info.FrameRate.den > 0 && av_cmp_q(info.FrameRate, ClockRate) < 0 &&
                (!rateFound || av_cmp_q(info.FrameRate, FFrameRate) > 0)) {
                FFrameRate = info.FrameRate;
                rateFound = true;
            }
        }
        if (facts.Audio) {
            if (FDesireAudioChannels <= 0) FDesireAudioChannels = facts.Channels;
            if (FDesireAudioSampleRate <= 0) FDesireAudioSampleRate = facts.SampleRate;
        }
    }
    // The readers keep these settings while their files are closed.
    for (size_t i = 0; i < FDecoders.size(); ++i) {
        TFFDecoder* decoder = FDecoders[i].get();
        const TFileFacts& facts = FRead[i].Facts;
        if (facts.Video) {
            const TVideoStreamInfo& info = facts.VideoInfo;
            // Stood up as its display matrix says, then brought to the merge's size.
            std::string filter = engine::QuarterTurnFilter(facts.Turns);
            engine::AddFilter(filter,
                              ScalePadFilter(facts.UprightWidth(), facts.UprightHeight(), FDesireVideoWidth,
                                             FDesireVideoHeight, info.PixFmt,
                                             static_cast<AVPixelFormat>(FDesireVideoFormat), FKeepAspect, FPadColor));
            // Also clears what an earlier preparation set.
            decoder->SetVideoFilters(filter);
            if (!filter.empty()) {
                const std::string& fileName = FRead[i].Name;
                FFLogger()->Log(this, engine::llInfo, "%s will change frame from %dx%d@%s to %dx%d@%s",
                                fileName.c_str(), info.Width, info.Height, PixelFormatText(info.PixFmt),
                                FDesireVideoWidth, FDesireVideoHeight, PixelFormatText(FDesireVideoFormat));
                FFLogger()->Log(this, engine::llVerbose, "%s will apply video filter: %s", fileName.c_str(),
                                filter.c_str());
            }
        }
        if (facts.Audio) {
            decoder->SetDesireAudioChannels(FDesireAudioChannels);
            decoder->SetDesireAudioSampleRate(FDesireAudioSampleRate);
            decoder->SetDesireAudioSampleFormat(static_cast<AVSampleFormat>(FDesireAudioSampleFormat));
        }
        // Pictures and sound from one origin: a sound that starts a second
        // after the pictures starts a second into the file's place.
        decoder->SetTimeOrigin(KeptStart(facts.Video && !FDisableVideo ? facts.VideoStart : AV_NOPTS_VALUE,
                                         facts.Audio && !FDisableAudio ? facts.AudioStart : AV_NOPTS_VALUE));
    }
    JoinPieces();
}

std::string TCustomJoiner::OpenFile(int AIndex) {
    if (FOpenIndex == AIndex) return std::string();
    CloseFile();
    TFileRead& file = FRead[static_cast<size_t>(AIndex)];
    TFFDecoder* decoder = FDecoders[static_cast<size_t>(AIndex)].get();
    const engine::TFileIdentity atName = engine::IdentityAtName(engine::EncodeFileName(file.Name).c_str());
    const std::string changed = file.Name + ": the file changed while it was merged";
    if (!decoder->LoadFile(file.Name, file.Format)) {
        const std::string why = decoder->LastErrMsg();
        FDecoders[static_cast<size_t>(AIndex)] = FreshReader(*decoder);
        // A file cut since (an MP4 without its index) no longer opens: what
        // happened to it says more than the libraries' complaint.
        if (file.Identity.Exists && atName.Exists && !(atName == file.Identity)) return changed;
        return why.empty() ? file.Name + ": the file could not be opened" : why;
    }
    FOpenIndex = AIndex;
    // What reading it through found, for a seek into the right part.
    if (file.Breaks >= 0) decoder->KeepBreaks(file.Breaks != 0, file.StampBreaks);
    file.Own = engine::TInputDescriptor(decoder->FileHandle(), atName, false, this);
    // Another file at the name by now, or this one written to or cut: not
    // what was added, whose length and kinds the merge was built on.
    if (file.Identity.Exists && !(file.Own.Identity(decoder->FileHandle()) == file.Identity)) {
        CloseFile();
        return changed;
    }
    return std::string();
}

void TCustomJoiner::CloseFile() {
    if (FOpenIndex < 0) return;
    const auto index = static_cast<size_t>(std::exchange(FOpenIndex, -1));
    if (index >= FDecoders.size()) return;
    // The descriptor may be the reader's own: it goes first.
    FRead[index].Own = engine::TInputDescriptor();
    FDecoders[index] = FreshReader(*FDecoders[index]);
}

void TCustomJoiner::StartFile(int64_t AAt) {
    FPictures = 0;
    // Reading that goes on inside the file has served what lies before.
    FVideoEnd = FAudioEnd = AAt > 0 ? AAt : -1;
    FVideoNext = FAudioNext = FAudioFrom = FFileFrom = std::max<int64_t>(AAt, 0);
    FAudioSamples = 0;
    FDecodedSound = FServedSound = 0;
    FBackPictures = 0;
    FVideoCarry = FAudioCarry = 0;
    FFromStart = AAt <= 0;
    FHeld = hdNone;
    FEnding = false;
    FFilling = FDropping = false;
}

bool TCustomJoiner::PictureBytes(const TFrameInfo& AFrame, uint8_t* AData) {
    if (!AFrame.Ready || !AFrame.Buffer || AFrame.Width <= 0 || AFrame.Height <= 0) return false;
    // The reader's filter ends in the file's own pixel format, so a file of
    // another format is converted here.
    if (AFrame.Width != FDesireVideoWidth || AFrame.Height != FDesireVideoHeight || AFrame.PixFmt != FDesireVideoFormat)
        return ConvertPicture(AFrame, AData);
    std::memcpy(AData, AFrame.Buffer, static_cast<size_t>(FReader->PictureSize));
    return true;
}

int TCustomJoiner::PadPicture(int64_t AOffset, AVPacket* APacket, const TFrameInfo* ALast) {
    const int size = static_cast<int>(FPadPicture.size());
    if (lib::av_new_packet(APacket, size) < 0) return AVERROR(ENOMEM);
    // Pictures that end before the sound stay on their last one, as players
    // show them.
    if (!ALast || !PictureBytes(*ALast, APacket->data))
        std::memcpy(APacket->data, FPadPicture.data(), FPadPicture.size());
    APacket->pts = AOffset != AV_NOPTS_VALUE ? AOffset + FVideoNext : AV_NOPTS_VALUE;
    APacket->dts = APacket->pts;
    APacket->duration = engine::FrameDuration(FFrameRate);
    FVideoNext += APacket->duration;
    APacket->stream_index = FReader->VideoIndex;
    APacket->flags |= AV_PKT_FLAG_KEY;
    return size;
}

int TCustomJoiner::Silence(int64_t AOffset, int64_t ATo, AVPacket* APacket) {
    const int rate = FDesireAudioSampleRate;
    const auto format = static_cast<AVSampleFormat>(FDesireAudioSampleFormat);
    const int64_t samples = lib::av_rescale(std::min(ATo - FAudioNext, SilenceBlock), rate, AV_TIME_BASE);
    const int size = samples > 0 ? lib::av_samples_get_buffer_size(nullptr, FDesireAudioChannels,
                                                                   static_cast<int>(samples), format, 1)
                                 : 0;
    if (size <= 0) {
        // Less than a sample: nothing to hear.
        FAudioFrom = FAudioNext = ATo;
        FAudioSamples = 0;
        return AVERROR(EAGAIN);
    }
    if (lib::av_new_packet(APacket, size) < 0) return AVERROR(ENOMEM);
    // Unsigned 8-bit sound is silent at its middle.
    std::memset(APacket->data, format == AV_SAMPLE_FMT_U8 ? 0x80 : 0, static_cast<size_t>(size));
    ServeSamples(AOffset, samples, APacket);
    return size;
}

void TCustomJoiner::ServeSamples(int64_t AOffset, int64_t ASamples, AVPacket* APacket) {
    const int64_t from = FAudioNext;
    FAudioSamples += ASamples;
    FAudioNext = FAudioFrom + lib::av_rescale(FAudioSamples, AV_TIME_BASE, FDesireAudioSampleRate);
    APacket->pts = AOffset != AV_NOPTS_VALUE ? AOffset + from : AV_NOPTS_VALUE;
    APacket->dts = APacket->pts;
    APacket->duration = FAudioNext - from;
    APacket->stream_index = FReader->AudioIndex;
    APacket->flags |= AV_PKT_FLAG_KEY;
}

int TCustomJoiner::SoundBlock(int64_t AOffset, const TWaveInfo& AWave, AVPacket* APacket, int64_t AEnd) {
    const int frameBytes = AWave.BytesPerSample * AWave.Channels;
    if (!AWave.Ready || !AWave.Buffer || AWave.Size <= 0 || frameBytes <= 0 || AWave.SampleRate <= 0)
        return AVERROR(EAGAIN);
    FDecodedSound += AWave.Size / frameBytes;
    // Sound that lies before what was served by more than the stamps'
    // wander (its stamps jumped back, or silence stood for it) is left out,
    // the whole overlap over as many blocks as it takes, so what follows
    // keeps its place.
    const int64_t behind = AWave.PTS != AV_NOPTS_VALUE ? FAudioNext - AWave.PTS : 0;
    int64_t skip = 0;
    if (behind > 0 && (FDropping || behind > SoundWander))
        skip = std::min<int64_t>(lib::av_rescale(behind, AWave.SampleRate, AV_TIME_BASE) * frameBytes,
                                 AWave.Size / frameBytes * frameBytes);
    int size = AWave.Size - static_cast<int>(skip);
    FDropping = size <= 0;
    // The last frame's padding past where the container ends the sound (an
    // MP4's edit list) is left out: the next file starts there. A block that
    // runs further past it than the stamps' wander is the file's own,
    // whatever its container says.
    if (AEnd != AV_NOPTS_VALUE && size > 0 && FAudioNext < AEnd) {
        const int64_t blockEnd = FAudioNext + lib::av_rescale(size / frameBytes, AV_TIME_BASE, AWave.SampleRate);
        if (blockEnd > AEnd && blockEnd <= AEnd + SoundWander)
            size = static_cast<int>(lib::av_rescale(AEnd - FAudioNext, AWave.SampleRate, AV_TIME_BASE) * frameBytes);
    }
    if (size <= 0) return AVERROR(EAGAIN);
    FServedSound += size / frameBytes;
    if (lib::av_new_packet(APacket, size) < 0) return AVERROR(ENOMEM);
    std::memcpy(APacket->data, AWave.Buffer + skip, static_cast<size_t>(size));
    // Stamped where the sound served before ends: a player plays the samples
    // one after another, whatever their stamps say.
    ServeSamples(AOffset, size / frameBytes, APacket);
    FAudioEnd = FAudioNext;
    return size;
}

void TCustomJoiner::ReadThrough(int AIndex) {
    TFileRead& file = FRead[static_cast<size_t>(AIndex)];
    if (file.Breaks >= 0) return;
    TFFDecoder probe;
    probe.SetTriggerEventInMainThread(false);
    probe.SetStopRequested([this] { return Stopped(); });
    probe.SetNextPieces(FDecoders[static_cast<size_t>(AIndex)]->NextPieces());
    const bool read = probe.LoadFile(file.Name, file.Format) && probe.MeasureDuration() && probe.BreaksRead();
    file.Breaks = read && !probe.StampsBreak() ? 0 : 1;
    if (!read) return;
    file.StampBreaks = probe.StampBreaks();
    if (const int64_t length = probe.FileStreamInfo().Duration; length > 0) file.Measured = length;
}

const engine::TDeclaredExtent& TCustomJoiner::Declarations(TFFDecoder* ADecoder) {
    TFileRead& file = FRead[static_cast<size_t>(FCurrentIndex)];
    if (!file.DeclaredRead) {
        file.Declared = engine::ReadDeclaredExtent(ADecoder->FileHandle(), file.Own, nullptr, &FInterrupt);
        file.DeclaredRead = true;
    }
    return file.Declared;
}

bool TCustomJoiner::Stopped() const {
    return FInterrupt.callback && FInterrupt.callback(FInterrupt.opaque);
}

int64_t TCustomJoiner::StatedEnd(TFFDecoder* ADecoder, bool AVideo) {
    TFileRead& file = FRead[static_cast<size_t>(FCurrentIndex)];
    // Where stamps may start again (files joined with cat), the length the
    // libraries read from the stamps at the ends is the last part's: it
    // stands only for a file read through without a break, by a reader of
    // its own, once.
    if (ADecoder->Restarts()) {
        ReadThrough(FCurrentIndex);
        if (file.Breaks != 0) return AV_NOPTS_VALUE;
    }
    const int64_t origin = ADecoder->TimeOrigin() != AV_NOPTS_VALUE ? ADecoder->TimeOrigin() : 0;
    return DeclaredEnd(ADecoder->FileHandle(),
                       AVideo ? ADecoder->FirstVideoStreamIndex() : ADecoder->FirstAudioStreamIndex(), origin,
                       engine::StatesLength(ADecoder->FileHandle(), Declarations(ADecoder)));
}

int64_t TCustomJoiner::FillBound(TFFDecoder* ADecoder) {
    TFileRead& file = FRead[static_cast<size_t>(FCurrentIndex)];
    if (file.Bound == AV_NOPTS_VALUE) {
        file.Bound = INT64_MAX;
        // Where stamps may start again, a jump is carried on as it is read,
        // never filled; the length such a file seems to state would take
        // reading it through.
        if (ADecoder->Restarts()) return file.Bound;
        // The later of its kept streams' stated ends, and a second more for
        // the last picture's or block's length; none where one of them
        // states no end.
        int64_t bound = 0;
        for (const bool video : {true, false}) {
            const bool kept = video ? FReader && FReader->VideoIndex >= 0 && ADecoder->VideoStreamCount() > 0
                                    : FReader && FReader->AudioIndex >= 0 && ADecoder->AudioStreamCount() > 0;
            if (!kept) continue;
            const int64_t end = StatedEnd(ADecoder, video);
            if (end == AV_NOPTS_VALUE) return file.Bound;
            bound = std::max(bound, end + AV_TIME_BASE);
        }
        if (bound > 0) file.Bound = bound;
    }
    return file.Bound;
}

bool TCustomJoiner::KindEnded(TFFDecoder* ADecoder, bool AVideo) {
    const int64_t served = AVideo ? FVideoEnd : FAudioEnd;
    if (served < 0) return false;
    int64_t end = StatedEnd(ADecoder, AVideo);
    // Where the container states no end of the stream's own (Matroska), its
    // tag tells where one kind ends before the other, within the file's.
    const AVFormatContext* handle = ADecoder->FileHandle();
    const int index = AVideo ? ADecoder->FirstVideoStreamIndex() : ADecoder->FirstAudioStreamIndex();
    if (end != AV_NOPTS_VALUE && index >= 0 && index < static_cast<int>(handle->nb_streams) &&
        handle->streams[index]->duration <= 0) {
        const int64_t origin = ADecoder->TimeOrigin() != AV_NOPTS_VALUE ? ADecoder->TimeOrigin() : 0;
        if (const int64_t tagged = TaggedEnd(handle, index, origin); tagged != AV_NOPTS_VALUE)
            end = std::min(end, tagged);
    }
    // Within a frame: the last block or picture may end a little short of
    // a length the container rounded up.
    return end != AV_NOPTS_VALUE && served + engine::FrameDuration(FFrameRate) >= end;
}

int TCustomJoiner::ReadPacket(TJoinReader* AReader, AVFormatContext* AContext, AVPacket* APacket) {
    for (;;) {
        if (FCurrentIndex < 0) return AVERROR(EIO);
        if (FCurrentIndex >= FileCount()) return AVERROR_EOF;
        if (!FEnding) {
            if (const std::string failure = OpenFile(FCurrentIndex); !failure.empty()) {
                // The files after it would lie where it belongs.
                if (FFailure.empty()) FFailure = failure;
                lib::av_log(AContext, AV_LOG_ERROR, "%s\n", failure.c_str());
                return AVERROR(EIO);
            }
        }
        TFFDecoder* decoder = FDecoders[static_cast<size_t>(FCurrentIndex)].get();

        // The merge serves a kind of every file: pictures of the pad colour
        // where a file has none, silence where it has no sound.
        const bool joinVideo = AReader->VideoIndex >= 0 && !FPadPicture.empty();
        const bool joinAudio = AReader->AudioIndex >= 0 && FDesireAudioSampleRate > 0;
        // Only the kinds the join input serves.
        const bool video = AReader->VideoIndex >= 0 && decoder->VideoStreamCount() > 0;
        const bool audio = AReader->AudioIndex >= 0 && decoder->AudioStreamCount() > 0;
        const int64_t offset = FileOffset(FCurrentIndex);
        const int64_t frameTime = engine::FrameDuration(FFrameRate);
        auto stamp = [offset](int64_t AOwn) {
            return offset != AV_NOPTS_VALUE && AOwn != AV_NOPTS_VALUE ? offset + AOwn : offset;
        };

        if (FEnding) {
            // Both kinds run to the file's end, so the next file's start
            // leaves no hole in either.
            const int64_t end = FRead[static_cast<size_t>(FCurrentIndex)].End;
            if (joinVideo && FVideoNext + frameTime <= end)
                return PadPicture(offset, APacket, FPictures > 0 ? &decoder->FrameInfo() : nullptr);
            if (joinAudio && end - FAudioNext >= SilenceGap) {
                const int ret = Silence(offset, end, APacket);
                if (ret == AVERROR(EAGAIN)) continue;
                return ret;
            }
            if (video && FPictures == 0)
                NoteLostVideo(decoder->FileName() + ": no picture could be read" +
                              (FLastErrMsg.empty() ? std::string() : " (" + FLastErrMsg + ")"));
            StartFile(0);
            CloseFile();
            FCurrentIndex += RunOf(FCurrentIndex);
            continue;
        }
        // A kind the file lacks keeps up with the other; one that ended
        // before the file's end follows a little behind, so the two stay
        // level rather than one filled in a burst at the end.
        if (joinVideo && !video && FVideoNext + frameTime <= FAudioNext) return PadPicture(offset, APacket);
        if (joinAudio && !audio && FVideoNext - FAudioNext >= SilenceGap) {
            const int ret = Silence(offset, FVideoNext, APacket);
            if (ret == AVERROR(EAGAIN)) continue;
            return ret;
        }
        if (joinVideo && video && FPictures > 0 && FVideoNext + frameTime + LevelLag <= FAudioNext &&
            KindEnded(decoder, true))
            return PadPicture(offset, APacket, &decoder->FrameInfo());
        if (joinAudio && audio && FVideoNext - FAudioNext >= LevelLag + SilenceGap && KindEnded(decoder, false)) {
            const int ret = Silence(offset, FVideoNext - LevelLag, APacket);
            if (ret == AVERROR(EAGAIN)) continue;
            return ret;
        }

        if (FHeld == hdNone) {
            const TDecodeType type = video && audio ? dtBoth : video ? dtVideo : dtAudio;
            const TDecodeResult result = video || audio ? decoder->Decode(type) : drError;
            if (result == drError) {
                // The end of this file, or a failure in it, which ends the
                // join input there: the files after it would lie where its
                // missing part belongs.
                FLastErrMsg = decoder->LastErrMsg();
                const std::string failure = EndOfFile(decoder, video || audio);
                if (!failure.empty()) {
                    if (FFailure.empty()) FFailure = failure;
                    lib::av_log(AContext, AV_LOG_ERROR, "%s\n", failure.c_str());
                    return AVERROR(EIO);
                }
                FEnding = true;
                continue;
            }
            FHeld = result == drVideo ? hdVideo : hdAudio;
        }

        // A picture or block stamped past where the file's container says
        // it ends is a jump of its stamps: carried on from where its kind's
        // served part ends, as a conversion carries a break, never filled.
        {
            const bool held = FHeld == hdVideo;
            const int64_t own = held ? decoder->FrameInfo().PTS : decoder->WaveInfo().PTS;
            int64_t& carry = held ? FVideoCarry : FAudioCarry;
            if (own != AV_NOPTS_VALUE && own - carry > FillBound(decoder)) {
                carry = own - (held ? FVideoNext : FAudioNext);
                FFLogger()->Log(this, engine::llWarning, "%s: its stamps jump to %s s, past the length it states",
                                FRead[static_cast<size_t>(FCurrentIndex)].Name.c_str(),
                                engine::FixedText(static_cast<double>(own) / AV_TIME_BASE, 2).c_str());
            }
        }

        if (FHeld == hdVideo) {
            TFrameInfo frame = decoder->FrameInfo();
            if (frame.PTS != AV_NOPTS_VALUE) frame.PTS -= FVideoCarry;
            // Pictures that start later than the file: the pad colour until
            // the first. A first picture a frame or two in shows from the
            // start, as the file converted alone does. A gap between
            // pictures is left to show the one before, as a player does (a
            // screen recording sends a picture only when it changes).
            const bool lead =
                joinVideo && FPictures == 0 && frame.PTS != AV_NOPTS_VALUE && FVideoNext + frameTime <= frame.PTS;
            const bool small = lead && frame.PTS - FFileFrom <= SmallLead(engine::FrameDuration(decoder->FrameRate()));
            if (lead && !small) return PadPicture(offset, APacket);
            FHeld = hdNone;
            const int size = AReader->PictureSize;
            if (lib::av_new_packet(APacket, size) < 0) return AVERROR(ENOMEM);
            if (!PictureBytes(frame, APacket->data)) {
                lib::av_packet_unref(APacket);
                const std::string text = FormatOptionText("%s: picture %dx%d@%s skipped", decoder->FileName().c_str(),
                                                          frame.Width, frame.Height, PixelFormatText(frame.PixFmt));
                lib::av_log(AContext, AV_LOG_ERROR, "%s\n", text.c_str());
                NoteLostVideo(text);
                return AVERROR(EAGAIN);
            }
            ++FPictures;
            // A picture stamped before those served ends where they are
            // shown: the output keeps only one picture a frame.
            if (frame.PTS != AV_NOPTS_VALUE && frame.PTS + frameTime <= FVideoEnd) ++FBackPictures;
            const int64_t from = small ? FVideoNext : frame.PTS;
            APacket->pts = stamp(from);
            APacket->dts = APacket->pts;
            APacket->duration = std::max<int64_t>(PictureDuration(*decoder, frame), 0);
            if (frame.PTS != AV_NOPTS_VALUE) {
                FVideoEnd = std::max(FVideoEnd, frame.PTS + APacket->duration);
                FVideoNext = std::max(FVideoNext, FVideoEnd);
                APacket->duration = frame.PTS + APacket->duration - from;
            }
            APacket->stream_index = AReader->VideoIndex;
            APacket->flags |= AV_PKT_FLAG_KEY;
            return size;
        }

        TWaveInfo wave = decoder->WaveInfo();
        if (wave.PTS != AV_NOPTS_VALUE) wave.PTS -= FAudioCarry;
        // Sound that starts later than the file, or after a gap: silence
        // until it. Within the file, only a gap past the stamps' wander; one
        // found is filled whole, to the block's stamp.
        const int64_t ahead = wave.PTS != AV_NOPTS_VALUE ? wave.PTS - FAudioNext : 0;
        if (joinAudio && ahead > 0 && (FFilling || (FAudioEnd < 0 ? ahead >= SilenceGap : ahead > SoundWander))) {
            FFilling = true;
            const int ret = Silence(offset, wave.PTS, APacket);
            if (ret == AVERROR(EAGAIN)) continue;
            return ret;
        }
        FFilling = false;
        FHeld = hdNone;
        // Files whose stamps may start again have no edit lists to end them.
        const int ret =
            SoundBlock(offset, wave, APacket, decoder->Restarts() ? AV_NOPTS_VALUE : StatedEnd(decoder, false));
        if (ret == AVERROR(EAGAIN)) continue;
        return ret;
    }
}

std::string TCustomJoiner::EndOfFile(TFFDecoder* ADecoder, bool ARead) {
    TFileRead& file = FRead[static_cast<size_t>(FCurrentIndex)];
    if (ARead) {
        if (const std::string pieces = PiecesFailure(ADecoder); !pieces.empty()) return pieces;
        // A read that failed before the data's end says why, as the file's
        // conversion does.
        const int error = ADecoder->ReadError();
        if (!ADecoder->Eof() && error < 0 && error != AVERROR_EOF) return engine::FormatAVError(file.Name, error);
        if (!ADecoder->Eof())
            return file.Name + ": " +
                   (FLastErrMsg.empty() ? std::string("the file could not be read to its end") : FLastErrMsg);
        if (file.Identity.Exists && !(file.Own.Identity(ADecoder->FileHandle()) == file.Identity))
            return file.Name + ": the file changed while it was merged";
    }
    if (const std::string shortText = ARead ? ShortFile(ADecoder) : std::string(); !shortText.empty())
        return file.Name + ": " + shortText;
    // The next file starts where this one's packets ended; both kinds run on
    // to there.
    file.End = std::max({FVideoNext, FAudioNext, int64_t{0}});
    for (int i = 1; i < RunOf(FCurrentIndex); ++i)
        FRead[static_cast<size_t>(FCurrentIndex + i)].End = 0;
    return std::string();
}

std::string TCustomJoiner::ShortFile(TFFDecoder* ADecoder) {
    const AVFormatContext* handle = ADecoder->FileHandle();
    if (!handle) return std::string();
    const engine::TDeclaredExtent& extent = Declarations(ADecoder);
    const int64_t origin = ADecoder->TimeOrigin() != AV_NOPTS_VALUE ? ADecoder->TimeOrigin() : 0;
    const bool video = FReader && FReader->VideoIndex >= 0 && ADecoder->VideoStreamCount() > 0;
    const bool audio = FReader && FReader->AudioIndex >= 0 && ADecoder->AudioStreamCount() > 0;
    // The file's share of the merge, judged as a conversion judges its
    // input, all from the file's origin.
    engine::TJudgedInput input;
    input.Cut = engine::CutReason(extent, ADecoder->EndFacts());
    input.HoldsMedia = extent.Media > 0;
    // What its decoders gave, against what of it the merge could place: a
    // file is never merged in part under a job that completes. A seek into
    // a file decodes from a key frame before where it goes on.
    if (FFromStart) {
        input.Unplaced.Pictures = FPictures;
        input.Unplaced.BackPictures = FBackPictures;
        if (const int rate = FDesireAudioSampleRate; rate > 0) {
            input.Unplaced.Sound = lib::av_rescale(FDecodedSound, AV_TIME_BASE, rate);
            input.Unplaced.SoundServed = lib::av_rescale(FServedSound, AV_TIME_BASE, rate);
        }
    }
    if (handle->duration > 0 && engine::StatesLength(handle, extent)) {
        const int64_t start = handle->start_time != AV_NOPTS_VALUE ? handle->start_time : origin;
        input.Length = start - origin + handle->duration;
    }
    std::vector<engine::TJudgedStream> streams;
    // Each kept stream against the length its container states. A file none
    // of whose pictures could be read says so on its own.
    auto keep = [&](int AIndex, int64_t AEnd) {
        engine::TJudgedStream stream;
        stream.Input = 0;
        stream.Written = std::max<int64_t>(AEnd, 0);
        // The declarations hold no lengths for an input that is no plain
        // file (a picture the libraries read as a sequence).
        const auto index = static_cast<size_t>(AIndex);
        if (AIndex >= 0 && AIndex < static_cast<int>(handle->nb_streams) && index < extent.StreamLengths.size() &&
            extent.StreamLengths[index] > 0) {
            const AVStream* st = handle->streams[AIndex];
            const int64_t start =
                st->start_time != AV_NOPTS_VALUE ? engine::ToMicroseconds(st->start_time, st->time_base) : origin;
            stream.Stated = start - origin + extent.StreamLengths[index];
            stream.Within = index < extent.StreamWithin.size() ? extent.StreamWithin[index] : -1;
        }
        streams.push_back(stream);
    };
    if (video && FPictures > 0) keep(ADecoder->FirstVideoStreamIndex(), FVideoEnd);
    if (audio) keep(ADecoder->FirstAudioStreamIndex(), FAudioEnd);
    // Nothing of the kinds the merge takes was served: the file's share is
    // empty.
    if (streams.empty() && (video || audio)) streams.push_back({0, 0, 0, -1, -1});
    const engine::TWholeVerdict verdict = engine::JudgeWhole({input}, streams, "merged");
    return verdict.Expected >= 0     ? ShortOutputMessage(ShortOutputDefault, verdict.Written, verdict.Expected)
           : verdict.Failure.empty() ? std::string()
                                     : verdict.Reason;
}

bool TCustomJoiner::ConvertPicture(const TFrameInfo& AFrame, uint8_t* AData) {
    const auto format = static_cast<AVPixelFormat>(FDesireVideoFormat);
    FConvert = lib::sws_getCachedContext(FConvert, AFrame.Width, AFrame.Height, AFrame.PixFmt, FDesireVideoWidth,
                                         FDesireVideoHeight, format, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!FConvert) return false;
    uint8_t* planes[4] = {};
    int lines[4] = {};
    if (lib::av_image_fill_arrays(planes, lines, AData, format, FDesireVideoWidth, FDesireVideoHeight, 1) < 0)
        return false;
    return lib::sws_scale(FConvert, AFrame.Picture.data, AFrame.Picture.linesize, 0, AFrame.Height, planes, lines) ==
           FDesireVideoHeight;
}

void TCustomJoiner::NoteLostVideo(const std::string& AText) {
    if (FLostVideo.empty()) FLostVideo = AText;
}

std::string TCustomJoiner::LostVideo() {
    std::lock_guard read(FReadLock);
    return FLostVideo;
}

std::string TCustomJoiner::Failure() {
    std::lock_guard read(FReadLock);
    return FFailure;
}

int TCustomJoiner::SeekTime(int64_t ATimestamp, int AFlags) {
    StartFile(0);
    // The files from the one sought are read from their start again when the
    // merge comes to them; the one sought into is opened now.
    CloseFile();
    int lastFile = FileCount() - 1;
    while (lastFile > 0 && FRead[static_cast<size_t>(lastFile)].Run == 0)
        --lastFile;
    if (ATimestamp <= 0) {
        FCurrentIndex = 0;
        OpenFile(0);
        return 0;
    }
    const auto flags = static_cast<engine::TSeekFlags>(engine::LowestSeekFlag(AFlags));
    auto seekIn = [&](int AIndex, int64_t APosition) {
        if (const std::string failure = OpenFile(AIndex); !failure.empty()) {
            if (FFailure.empty()) FFailure = failure;
            FFLogger()->Log(this, engine::llError, "%s", failure.c_str());
            return false;
        }
        TFFDecoder* decoder = FDecoders[static_cast<size_t>(AIndex)].get();
        decoder->SetSeekIndex(-1);
        return decoder->Seek(APosition, flags);
    };
    int64_t start = 0;
    for (int i = 0; i <= lastFile; i += RunOf(i)) {
        // A file whose stamps may start again lasts what reading it through
        // finds.
        if (FRead[static_cast<size_t>(i)].Facts.Restarts) ReadThrough(i);
        const int64_t duration = FileLength(i);
        if (duration == AV_NOPTS_VALUE || duration <= 0) {
            FFLogger()->Log(this, engine::llError, "unable to seek in %s", FRead[static_cast<size_t>(i)].Name.c_str());
            return AVERROR(EIO);
        }
        if (start + duration > ATimestamp) {
            const int64_t position = ATimestamp - start;
            if (position > 0) {
                if (!seekIn(i, position)) return -1;
                StartFile(position);
            }
            // A file entered by a seek may have no picture left to serve: it
            // is not judged.
            FPictures = 1;
            FCurrentIndex = i;
            return 0;
        }
        start += duration;
    }
    if (lastFile < 0) return AVERROR(EIO);
    FCurrentIndex = lastFile;
    StartFile(ATimestamp - start);
    FPictures = 1;
    return seekIn(lastFile, ATimestamp) ? 0 : -1;
}

// The picture filter ------------------------------------------------------------

std::string ScalePadFilter(int sw, int sh, int dw, int dh, AVPixelFormat sf, AVPixelFormat df, bool AKeepAspect,
                           const std::string& APadColor) {
    std::string pieces;
    if ((sw != dw || sh != dh) && sw > 0 && sh > 0 && dw > 0 && dh > 0) {
        std::string color = APadColor;
        if (lib::av_parse_color && !ParseColor(color)) color = "violet";
        const char* const ScaleFmt = "scale=width=%d:height=%d,";
        const char* const ScalePadFmt = "scale=width=%d:height=%d,pad=width=%d:height=%d:x=%d:y=%d:color=%s,";
        const char* const PadFmt = "pad=width=%d:height=%d:x=%d:y=%d:color=%s,";
        // The ratios sw/sh and dw/dh compared without rounding.
        const int64_t source = static_cast<int64_t>(sw) * dh;
        const int64_t wanted = static_cast<int64_t>(dw) * sh;
        const double w = dw, h = dh;
        if (!AKeepAspect) {
            pieces += FormatOptionText(ScaleFmt, dw, dh);
        } else if (dw < sw || dh < sh) {
            if (source == wanted) {
                pieces += FormatOptionText(ScaleFmt, dw, dh);
            } else if (source > wanted) {
                const double height = w / sw * sh;
                pieces +=
                    FormatOptionText(ScalePadFmt, dw, Even(height), dw, dh, 0, Even((h - height) / 2), color.c_str());
            } else {
                const double width = h / sh * sw;
                pieces +=
                    FormatOptionText(ScalePadFmt, Even(width), dh, dw, dh, Even((w - width) / 2), 0, color.c_str());
            }
        } else {
            // Rounded to even, the padded side can come out below the
            // picture's own (321x241 into 322x242), which the pad filter
            // refuses: the scale alone then does, stretching by a pixel.
            if (source > wanted) {
                const double height = h / w * sw;
                if (Even(height) >= sh)
                    pieces += FormatOptionText(PadFmt, sw, Even(height), 0, Even((height - sh) / 2), color.c_str());
            } else if (source < wanted) {
                const double width = w / h * sh;
                if (Even(width) >= sw)
                    pieces += FormatOptionText(PadFmt, Even(width), sh, Even((width - sw) / 2), 0, color.c_str());
            }
            if (sw < dw && sh < dh) pieces += FormatOptionText(ScaleFmt, dw, dh);
        }
    }
    if (sf != df) pieces += std::string("format=pix_fmts=") + PixelFormatText(df) + ",";
    if (!pieces.empty()) pieces.pop_back();
    return pieces;
}

} // namespace media
