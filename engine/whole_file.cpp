#include "engine/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/ff_loader.h"
#include "engine/ff_utils.h"
#include "engine/whole_file_bytes.h"

namespace engine {

namespace whole {

TFileBytes::TFileBytes(const AVFormatContext* AContext, const TInputDescriptor& AOwn, const std::atomic<bool>* AStop,
                       const AVIOInterruptCB* AInterrupt)
    : FStop(AStop), FInterrupt(AInterrupt) {
    struct stat st {};
    if (AOwn.Kept()) {
        if (::fstat(AOwn.Handle(), &st) != 0) return;
        FHandle = AOwn.Handle();
        FSize = st.st_size;
        return;
    }
    const TFileIdentity opened = InputIdentity(AContext);
    if (!opened.Exists || !opened.Regular) return;
    const std::string path = LocalPath(AContext->url);
    if (path.empty()) return;
    FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0) return;
    FOwned = true;
    // What the name leads to by now may be another file: it is not judged.
    if (::fstat(FHandle, &st) != 0 || st.st_dev != opened.Device || st.st_ino != opened.Inode) {
        ::close(std::exchange(FHandle, -1));
        return;
    }
    FSize = st.st_size;
}

TFileBytes::TFileBytes(const std::string& APath) {
    // A pipe or a device at the name is never waited on.
    FHandle = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (FHandle < 0) return;
    FOwned = true;
    struct stat st {};
    if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(std::exchange(FHandle, -1));
        return;
    }
    FSize = st.st_size;
}

TFileBytes::~TFileBytes() {
    if (FOwned && FHandle >= 0) ::close(FHandle);
}

std::string TFileBytes::Read(int64_t AAt, size_t ACount) const {
    std::string bytes;
    if (FHandle < 0 || AAt < 0 || AAt >= FSize) return bytes;
    if (FLeft <= 0 || (FStop && FStop->load(std::memory_order_relaxed)) ||
        (FInterrupt && FInterrupt->callback && FInterrupt->callback(FInterrupt->opaque))) {
        FSpent = true;
        return bytes;
    }
    --FLeft;
    bytes.resize(std::min<size_t>({ACount, MaxHeaderBytes, static_cast<size_t>(FSize - AAt)}));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(FHandle, bytes.data() + done, bytes.size() - done, AAt + done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

bool TBytes::IsAll(size_t AAt, size_t ACount, uint8_t AByte) const {
    if (!Has(AAt, ACount)) return false;
    for (size_t i = 0; i < ACount; ++i)
        if (static_cast<uint8_t>(FBytes[AAt + i]) != AByte) return false;
    return true;
}

std::optional<uint64_t> TBytes::Number(size_t AAt, size_t ACount, bool ABigEndian) const {
    if (ACount > 8 || !Has(AAt, ACount)) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < ACount; ++i)
        value = value << 8 | static_cast<uint8_t>(FBytes[AAt + (ABigEndian ? i : ACount - 1 - i)]);
    return value;
}

void Declare(TDeclaredExtent& AExtent, int64_t AEnd, const std::string& ASource) {
    if (AEnd > AExtent.End) {
        AExtent.End = AEnd;
        AExtent.Source = ASource;
    }
}

bool IsPlaceholder(const std::vector<uint64_t>& APlaceholders, uint64_t AValue) {
    return std::find(APlaceholders.begin(), APlaceholders.end(), AValue) != APlaceholders.end();
}

bool PlaceholderPastEnd(const std::vector<uint64_t>& APlaceholders, uint64_t AValue, int64_t AFrom, int64_t AFileSize) {
    if (!IsPlaceholder(APlaceholders, AValue)) return false;
    return AValue == 0 || AValue > static_cast<uint64_t>(INT64_MAX - AFrom) ||
           AFrom + static_cast<int64_t>(AValue) > AFileSize;
}

int64_t AfterId3(const TFileBytes& AFile) {
    const TBytes tag = ReadAt(AFile, 0, 10);
    if (!tag.Is(0, "ID3") || !tag.Has(0, 10)) return 0;
    int64_t size = 0;
    for (size_t i = 6; i < 10; ++i)
        size = size << 7 | static_cast<int64_t>(tag.Be(i, 1).value_or(0) & 0x7F);
    return 10 + size + ((tag.Be(5, 1).value_or(0) & 0x10) ? 10 : 0);
}

namespace {

// WAV and AVI: the RIFF chunk and its data or movi chunk. Unknown (0, all
// ones), sox, GStreamer, arecord, script writers that count down from the
// largest size, FFmpeg's AVI streams.
const std::vector<uint64_t> RiffPlaceholders = {0,          0xFFFFFFFF, 0x7FFFF000, 0x7FFF0000,
                                                0x80000000, 0xFFFFFF9B, 0x40000000};

// Plain samples, one demuxer per sample format.
TContainer Plain(const char* ADemuxer) {
    return {ADemuxer, nullptr, {}, {}, true, TLengthBy::None};
}

// Every container whose declarations are read, and the plain sample
// formats whose reader takes raw blocks.
const std::vector<TContainer>& Containers() {
    static const std::vector<TContainer> containers = {
        // RF64's ds64 sizes are left 0 by a writer into a pipe.
        {"wav", RiffExtent, RiffPlaceholders, {0}, true, TLengthBy::PlainSizes},
        {"avi", RiffExtent, RiffPlaceholders, {}, false, TLengthBy::Declared},
        // AIFF and AIFF-C: the FORM chunk and the sound data of SSND (past its
        // offset and block size). sox, GStreamer.
        {"aiff", IffExtent, {0, 0xFFFFFFFF, 0x7F000000, 0x7FFF0000}, {}, true, TLengthBy::PlainSizes},
        // Sony Wave64: the riff and data sizes (headers included).
        {"w64", Wave64Extent, {0, 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF}, {}, true, TLengthBy::None},
        // Core Audio: the data chunk's size.
        {"caf", CafExtent, {0xFFFFFFFFFFFFFFFF}, {}, true, TLengthBy::None},
        // Sun AU: the data size.
        {"au", AuExtent, {0xFFFFFFFF}, {}, true, TLengthBy::None},
        {"voc", VocExtent, {}, {}, true, TLengthBy::None},
        {"mov,mp4,m4a,3gp,3g2,mj2", BoxExtent, {}, {}, false, TLengthBy::Container},
        {"matroska,webm", EbmlExtent, {}, {}, false, TLengthBy::Container},
        {"asf", AsfExtent, {}, {}, false, TLengthBy::Container},
        {"flac", FlacExtent, {}, {}, false, TLengthBy::Declared},
        // MPEG audio of every layer.
        {"mp3", Mp3Extent, {}, {}, false, TLengthBy::Container},
        // The duration in seconds its metadata states, where it states no
        // file size. GStreamer's flvmux writes a day until it finishes.
        {"flv", FlvExtent, {86400}, {}, false, TLengthBy::Declared},
        // Chained streams restart their stamps.
        {"ogg", OggExtent, {}, {}, false, TLengthBy::Container, false, true},
        {"aac", AdtsExtent, {}, {}, false, TLengthBy::None},
        // A picture or sound frame spans packets, which a cut on a packet's
        // edge leaves whole; programs recorded one after another restart
        // their stamps.
        {"mpegts", TsExtent, {}, {}, false, TLengthBy::None, true, true},
        {"mpeg", PsExtent, {}, {}, false, TLengthBy::None, true, true},
        // Raw H.264 and HEVC state no unit's length: only the decoder knows
        // a picture cut off.
        {"h264", nullptr, {}, {}, false, TLengthBy::None, true},
        {"hevc", nullptr, {}, {}, false, TLengthBy::None, true},
        {"gif", GifExtent, {}, {}, false, TLengthBy::None},
        {"yuv4mpegpipe", Y4mExtent, {}, {}, false, TLengthBy::None},
        Plain("alaw"),
        Plain("mulaw"),
        Plain("s8"),
        Plain("u8"),
        Plain("s16le"),
        Plain("s16be"),
        Plain("u16le"),
        Plain("u16be"),
        Plain("s24le"),
        Plain("s24be"),
        Plain("u24le"),
        Plain("u24be"),
        Plain("s32le"),
        Plain("s32be"),
        Plain("u32le"),
        Plain("u32be"),
        Plain("f32le"),
        Plain("f32be"),
        Plain("f64le"),
        Plain("f64be"),
    };
    return containers;
}

const TContainer* ContainerNamed(const char* ADemuxer) {
    for (const TContainer& container : Containers())
        if (std::strcmp(container.Demuxer, ADemuxer) == 0) return &container;
    return nullptr;
}

// The record of the container the opened input reads; null for one the
// judgement does not know.
const TContainer* ContainerOf(const AVFormatContext* AContext) {
    if (!AContext || !AContext->iformat || !AContext->iformat->name) return nullptr;
    return ContainerNamed(AContext->iformat->name);
}

bool Pcm(const AVFormatContext* AContext) {
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
        const AVCodecID id = AContext->streams[i]->codecpar->codec_id;
        if (id < AV_CODEC_ID_PCM_S16LE || id >= AV_CODEC_ID_ADPCM_IMA_QT) return false;
    }
    return AContext->nb_streams > 0;
}

} // namespace

} // namespace whole

using namespace whole;

TDeclaredExtent ReadDeclaredExtent(const AVFormatContext* AContext, const TInputDescriptor& AOwn,
                                   const std::atomic<bool>* AStop, const AVIOInterruptCB* AInterrupt) {
    TDeclaredExtent extent;
    if (!AContext) return extent;
    // Sized for every input, whether or not its file is read.
    extent.StreamLengths.assign(AContext->nb_streams, -1);
    extent.StreamWithin.assign(AContext->nb_streams, -1);
    if (!AContext->iformat || (AContext->iformat->flags & AVFMT_NOFILE)) return extent;
    const TContainer* container = ContainerOf(AContext);
    if (!container) return extent;
    extent.RawBlocks = container->RawBlocks;
    extent.EdgeCutDecoded = container->EdgeCutDecoded;
    const TFileBytes file(AContext, AOwn, AStop, AInterrupt);
    if (!file.Open()) return extent;
    if (container->Extent) container->Extent({file, AContext, *container, extent});
    // A walk that ran out of reads, or was stopped, saw no end of the file.
    if (file.Spent() && extent.Unfollowed.empty())
        extent.Unfollowed = "its elements could not be followed to the file's end";
    extent.Size = file.Size();
    return extent;
}

void ReadDataToEnd(AVFormatContext* AContext, const TInputDescriptor& AOwn) {
    // Only the WAV reader stops at a data size it was told; the others read
    // a placeholder's data to the file's end already.
    if (!AContext || !AContext->iformat || !AContext->iformat->name ||
        std::strcmp(AContext->iformat->name, "wav") != 0 || !AContext->priv_data)
        return;
    if (!ReadDeclaredExtent(AContext, AOwn).DataToEnd) return;
    lib::av_opt_set_int(AContext->priv_data, "ignore_length", 1, 0);
}

bool OpenAsStream(const std::string& APath) {
    const TFileBytes file(APath);
    if (!file.Open() || !ReadAt(file, 0, 12).Is(8, "WAVE")) return false;
    TDeclaredExtent extent;
    RiffExtent({file, nullptr, *ContainerNamed("wav"), extent});
    return extent.SizesWrapped;
}

void OpenAsStreamWhereWrapped(const std::string& AUrl, AVDictionary** AFormatOptions) {
    if (const std::string path = LocalPath(AUrl.c_str()); !path.empty() && OpenAsStream(path))
        lib::av_dict_set(AFormatOptions, "seekable", "0", AV_DICT_DONT_OVERWRITE);
}

void OpenAsTheProgramReads(const std::string& AUrl, const AVInputFormat*& AFormat, AVDictionary** AFormatOptions) {
    OpenAsStreamWhereWrapped(AUrl, AFormatOptions);
    OpenByNameAsGiven(AUrl, AFormat, AFormatOptions);
}

std::string CutReason(const TDeclaredExtent& AExtent, const TEndFacts& AEnd) {
    if (AExtent.End >= 0 && AExtent.Size >= 0 && AExtent.End > AExtent.Size)
        return "the file is cut: " + AExtent.Source + " reaches to byte " + std::to_string(AExtent.End) +
               ", the file holds " + std::to_string(AExtent.Size);
    // A reader of plain blocks asks for a whole block towards an end it may
    // not know; the short last one is where the data ends.
    if (AEnd.PacketCut && !AExtent.RawBlocks) return "the file is cut: it ends inside a packet";
    if (AExtent.EdgeCutDecoded && AEnd.PictureCut) return "the file is cut: its last picture is cut off";
    if (AExtent.EdgeCutDecoded && AEnd.SoundCut) return "the file is cut: its last sound frame is cut off";
    if (!AExtent.Unfollowed.empty()) return "the file may be cut: " + AExtent.Unfollowed;
    return std::string();
}

bool ReadEndedInBytesOfNoUnit(const AVFormatContext* AContext, const TDeclaredExtent& AExtent) {
    return AExtent.Trailing > 0 && AContext && AContext->pb && lib::avio_feof(AContext->pb);
}

bool EdgeCutDecoded(const AVFormatContext* AContext) {
    const TContainer* container = ContainerOf(AContext);
    return container && container->EdgeCutDecoded;
}

bool StampsMayRestart(const AVFormatContext* AContext) {
    if (!AContext || !AContext->iformat) return false;
    if (const TContainer* container = ContainerOf(AContext)) return container->StampsRestart;
    return (AContext->iformat->flags & AVFMT_TS_DISCONT) != 0;
}

namespace {

// AStated tells whether the declarations state the length; it is read only
// for the containers that need it.
template <typename TStated> bool StatesLengthBy(const AVFormatContext* AContext, TStated AStated) {
    if (!AContext) return false;
    // The stamps at both ends give it.
    if (AContext->duration_estimation_method == AVFMT_DURATION_FROM_PTS) return true;
    if (AContext->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return false;
    const TContainer* container = ContainerOf(AContext);
    if (!container) return false;
    switch (container->Length) {
    case TLengthBy::None: return false;
    case TLengthBy::Container: return true;
    case TLengthBy::Declared: return AStated();
    case TLengthBy::PlainSizes: return Pcm(AContext) && AStated();
    }
    return false;
}

} // namespace

bool StatesLength(const AVFormatContext* AContext, const TInputDescriptor& AOwn) {
    return StatesLengthBy(AContext, [&] { return ReadDeclaredExtent(AContext, AOwn).LengthStated; });
}

bool StatesLength(const AVFormatContext* AContext, const TDeclaredExtent& AExtent) {
    return StatesLengthBy(AContext, [&] { return AExtent.LengthStated; });
}

bool FallsShort(int64_t AWritten, int64_t AExpected, int64_t AWithin) {
    if (AWritten < 0 || AExpected <= 0) return false;
    // An encoder's priming and padding, a picture rate changed, a last
    // picture's length: a stream's end moves a little.
    const int64_t slack = AWithin >= 0 ? AWithin : std::max<int64_t>(1000000, AExpected / 50);
    return AWritten < AExpected - slack;
}

TWholeVerdict JudgeWhole(const std::vector<TJudgedInput>& AInputs, const std::vector<TJudgedStream>& AStreams,
                         const std::string& AVerb) {
    TWholeVerdict verdict;
    auto fail = [&verdict](const std::string& AInput, const std::string& AReason) {
        verdict.Reason = AReason;
        verdict.Failure = AInput.empty() ? AReason : AInput + ": " + AReason;
        return verdict;
    };
    for (const auto& input : AInputs)
        if (!input.ReadError.empty()) return fail(std::string(), input.ReadError);
    // Pictures or sound decoded that lie before what was served of the
    // input: its share is not whole, whatever its length.
    for (const auto& input : AInputs) {
        const TUnplaced& lost = input.Unplaced;
        if (lost.BackPictures > std::max<int64_t>(2, lost.Pictures / 50))
            return fail(input.Name, std::to_string(lost.BackPictures) + " of its " + std::to_string(lost.Pictures) +
                                        " pictures lie before the ones " + AVerb + " and could not be placed");
        if (lost.Sound - lost.SoundServed > std::max<int64_t>(AV_TIME_BASE / 5, lost.Sound / 50))
            return fail(input.Name, FixedText(static_cast<double>(lost.Sound - lost.SoundServed) / AV_TIME_BASE, 2) +
                                        " s of its " + FixedText(static_cast<double>(lost.Sound) / AV_TIME_BASE, 2) +
                                        " s of sound lie before the sound " + AVerb + " and could not be placed");
    }
    // The largest shortfall is told.
    auto hold = [&verdict](int64_t AWritten, int64_t AExpected, int64_t AWithin) {
        if (!FallsShort(AWritten, AExpected, AWithin)) return;
        if (verdict.Expected >= 0 && AExpected - AWritten <= verdict.Expected - verdict.Written) return;
        verdict.Written = AWritten;
        verdict.Expected = AExpected;
    };
    // A kept stream against the length its container states.
    for (const auto& stream : AStreams)
        hold(stream.Written, stream.Stated, stream.Within);
    // A cut input is told by how much of it the output holds, where its
    // length shows that.
    const TJudgedInput* cut = nullptr;
    for (size_t i = 0; i < AInputs.size(); ++i) {
        const auto& input = AInputs[i];
        if (input.Cut.empty()) continue;
        if (!cut) cut = &input;
        int64_t written = -1;
        for (const auto& stream : AStreams)
            if (stream.Input == static_cast<int>(i)) written = std::max(written, stream.Written);
        hold(written, input.Length, -1);
    }
    if (verdict.Expected >= 0) return verdict;
    // What was written to while it was read says so rather than what its
    // new bytes seem to declare.
    for (const auto& input : AInputs)
        if (input.Changed) return fail(input.Name, "the file changed while it was " + AVerb);
    if (cut) return fail(cut->Name, cut->Cut);
    // An output that holds nothing of inputs that hold something.
    std::vector<int64_t> outputs;
    for (const auto& stream : AStreams) {
        if (static_cast<size_t>(stream.Output) >= outputs.size())
            outputs.resize(static_cast<size_t>(std::max(stream.Output, 0)) + 1, -2);
        int64_t& most = outputs[static_cast<size_t>(std::max(stream.Output, 0))];
        most = std::max(most, stream.Written);
    }
    const auto held =
        std::find_if(AInputs.begin(), AInputs.end(), [](const auto& AInput) { return AInput.HoldsMedia; });
    if (held != AInputs.end())
        for (const int64_t most : outputs)
            if (most == 0) return fail(held->Name, "nothing of the file's sound or pictures was written");
    return verdict;
}

TCutUnits::TStream* TCutUnits::Stream(int AStream) {
    if (AStream < 0 || AStream > 4096) return nullptr;
    if (FStreams.size() <= static_cast<size_t>(AStream)) FStreams.resize(static_cast<size_t>(AStream) + 1);
    return &FStreams[static_cast<size_t>(AStream)];
}

void TCutUnits::Note(const AVPacket& APacket, AVCodecID ACodec) {
    TStream* stream = Stream(APacket.stream_index);
    if (!stream) return;
    // A reader that cuts frames out of a run of bytes (MPEG audio, ADTS in
    // a TS or PS) gives the last one as it found it.
    const size_t stated = StatedFrameLength(ACodec, APacket.data, static_cast<size_t>(std::max(APacket.size, 0)));
    stream->LastCorrupt =
        (APacket.flags & AV_PKT_FLAG_CORRUPT) != 0 || stated > static_cast<size_t>(std::max(APacket.size, 0));
    ++stream->Read;
    stream->LastPos = APacket.pos;
}

void TCutUnits::NoteFrame(int AStream, const AVFrame* AFrame, AVMediaType AType) {
    if (!AFrame || !(AFrame->decode_error_flags || (AFrame->flags & AV_FRAME_FLAG_CORRUPT))) return;
    TStream* stream = Stream(AStream);
    if (!stream) return;
    stream->Type = AType;
    // A decoder gives a picture out after later packets (reordered, on
    // other threads): where it tells the packet the picture came from, that
    // says whether it is the last one.
    if (AFrame->pkt_pos >= 0)
        stream->DamagedPos = AFrame->pkt_pos;
    else
        stream->DamagedRead = stream->Read;
}

void TCutUnits::NoteFailure(int AStream, AVMediaType AType) {
    TStream* stream = Stream(AStream);
    if (!stream) return;
    stream->Type = AType;
    stream->DamagedRead = stream->Read;
}

TEndFacts TCutUnits::Facts() const {
    TEndFacts facts;
    for (const TStream& stream : FStreams) {
        facts.PacketCut = facts.PacketCut || stream.LastCorrupt;
        // Damage met once the stream's last packet was read, or in that packet.
        const bool last = stream.Read > 0 && (stream.DamagedRead == stream.Read ||
                                              (stream.LastPos >= 0 && stream.DamagedPos >= stream.LastPos));
        if (!last) continue;
        facts.PictureCut = facts.PictureCut || stream.Type == AVMEDIA_TYPE_VIDEO;
        facts.SoundCut = facts.SoundCut || stream.Type == AVMEDIA_TYPE_AUDIO;
    }
    return facts;
}

} // namespace engine
