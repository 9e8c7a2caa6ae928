#include "jobs/conver_task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavutil/error.h>
}

#include "engine/ff_utils.h"
#include "jobs/utils.h"

namespace jobs {

namespace {

// The name after the last folder separator.
std::string ExtractFileName(const std::string& APath) {
    const size_t slash = APath.find_last_of('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// The extension with its dot, as the run-time library finds it: from the
// last dot of the name on; empty when the name has no dot.
std::string ExtractFileExt(const std::string& APath) {
    const std::string name = ExtractFileName(APath);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string BaseNameOf(const std::string& APath) {
    const std::string name = ExtractFileName(APath);
    return name.substr(0, name.size() - ExtractFileExt(name).size());
}

// A duration the libraries did not know counts as none.
uint64_t KnownDuration(const TTaskInputFile& AInput) {
    return AInput.file_info.Duration > 0 ? static_cast<uint64_t>(AInput.file_info.Duration) : 0;
}

// The input's sound rate in bits per second: an audio file whose stream
// tells none (Opus, some Ogg files) has its overall rate.
int64_t SourceAudioRate(const TTaskInputFile& AInput) {
    if (AInput.AudioStreamIndex < 0) return 0;
    if (AInput.audio_info.BitRate > 0) return AInput.audio_info.BitRate;
    return AInput.VideoStreamIndex < 0 ? std::max<int64_t>(0, AInput.file_info.BitRate) : 0;
}

// Samples written as they are, whose rate follows from their format.
bool WritesPcm(const TCustomFmt& AFmt, int& ABits) {
    ABits = 16;
    if (AFmt.AudioFmt.AudioEnc.empty()) return engine::LowerCase(AFmt.Ext) == ".wav";
    const std::string encoder = EncoderNameOf(AFmt.AudioFmt.AudioEnc);
    if (encoder == "pcm_s24be") ABits = 24;
    return encoder == "wav" || encoder.rfind("pcm_", 0) == 0;
}

// Bits per second of the sound the output gets from AInput when the target
// names no overall rate; without a preset rate the engine gives the sound
// encoders 128 kbps.
int64_t OutAudioRate(const TCustomFmt& AFmt, const TTaskInputFile& AInput) {
    if (!AFmt.enableAudio || AInput.AudioStreamIndex < 0) return 0;
    const int64_t preset = ParseLeadingInt(AFmt.AudioFmt.AudioBitrate, 0);
    if (preset > 0) return preset * 1000;
    int bits = 16;
    if (WritesPcm(AFmt, bits)) {
        int64_t rate = ParseLeadingInt(AFmt.AudioFmt.SampleRate, 0);
        if (rate <= 0) rate = AInput.audio_info.SampleRate;
        int64_t channels = ParseLeadingInt(AFmt.AudioFmt.Channel + " ", 0);
        if (channels <= 0) channels = AInput.audio_info.Channels;
        if (rate > 0 && channels > 0) return rate * channels * bits;
    }
    return 128000;
}

// Bits per second of the output made from AInput when the target names no
// overall rate and no pair of preset rates.
int64_t OutRateFrom(const TFileConverTask& AJob, bool AVideo, const TTaskInputFile& AInput) {
    return AVideo ? AInput.file_info.BitRate : OutAudioRate(AJob.FormatOpt(), AInput);
}

} // namespace

// ---------------------------------------------------------------- inputs

TTaskInputFile::TTaskInputFile() {
    // A new input's records are zeroed, not the reader's "not set" values.
    file_info.StartTime = 0;
    file_info.Duration = 0;
    file_info.BitRate = 0;
    file_info.Year = 0;
    file_info.Track = 0;
    video_info.StartTime = video_info.StartTimeScaled = 0;
    video_info.Duration = video_info.DurationScaled = 0;
    video_info.BitRate = video_info.Width = video_info.Height = 0;
    video_info.SampleAspectRatio = video_info.DisplayAspectRatio = 0.0f;
    video_info.FrameRate = {0, 0};
    video_info.SAR = video_info.DAR = {0, 0};
    audio_info.StartTime = audio_info.StartTimeScaled = 0;
    audio_info.Duration = audio_info.DurationScaled = 0;
    audio_info.BitRate = audio_info.Channels = audio_info.SampleRate = 0;
}

void TTaskInputFile::LoadFile(const std::string& filename) {
    media::TFFDecoder reader;
    LoadFile(reader, filename);
}

void TTaskInputFile::LoadFile(media::TFFDecoder& reader, const std::string& filename) {
    if (!reader.LoadFile(filename)) throw EOpenFileError(filename, reader.LastErrMsg());
    if (reader.StreamCount() <= 0) throw EOpenFileError(filename, std::string());
    // The length a row, its size estimate and its progress go by; where the
    // libraries only guess it, the packets are read through.
    reader.MeasureDuration();
    if (!reader.FileHandle()) throw EOpenFileError(filename, reader.LastErrMsg());
    Filename = filename;
    file_info = reader.FileStreamInfo();
    CoverCodecs.clear();
    Rotation = 0;
    // The last stream of each kind wins; a cover picture is no video.
    for (int i = 0; i < reader.StreamCount(); ++i) {
        if (reader.IsAudioStream(i)) {
            AudioStreamIndex = i;
            audio_info = reader.GetAudioStreamInfos(i);
        } else if (reader.IsVideoStream(i) && reader.IsAttachedPicture(i)) {
            CoverCodecs.push_back(reader.FileHandle()->streams[i]->codecpar->codec_id);
        } else if (reader.IsVideoStream(i)) {
            VideoStreamIndex = i;
            video_info = reader.GetVideoStreamInfos(i);
            Rotation = engine::StreamRotation(reader.FileHandle()->streams[i]);
        }
    }
    FileSize = reader.FileSize();
    Piece = media::PieceFactsOf(reader.FileHandle());
}

media::TInputOptions TTaskInputFile::GetAio() const {
    media::TInputOptions options;
    options.FileName = Filename;
    if (!ForceFormat.empty()) {
        // A plain format name goes as it is; anything else stays one word.
        const bool plain = ForceFormat.find_first_of(" \t\"\\") == std::string::npos;
        options.Options = " -f " + (plain ? ForceFormat : QuoteCommandArg(ForceFormat));
        if (std::string("aac ac3 mp2 mp3 wav wma").find(engine::LowerCase(ForceFormat)) != std::string::npos)
            options.Options += " -vn";
    }
    return options;
}

int DisplayQuarterTurns(const TTaskInputFile& AInput) {
    // Other angles are turned within the picture's own size.
    return engine::QuarterTurns(AInput.Rotation);
}

std::string ThumbnailFilter(const TTaskInputFile& AInput, int AWidth, int AHeight, int AEditTurns) {
    const int quarters = ((DisplayQuarterTurns(AInput) + AEditTurns) % 4 + 4) % 4;
    std::string chain = engine::QuarterTurnFilter(quarters);
    // Every picture keeps its shape, upright or wide: scaled to the box, a
    // portrait stored upright would be squeezed flat. The row puts it
    // between bars; the reader's pictures keep the stream's pixel format,
    // whose halved chroma would pad to no box of an odd size.
    engine::AddFilter(chain, ScaleWithinFilter(AWidth, AHeight, "area"));
    return chain;
}

int64_t ThumbnailPosition(int64_t ADuration, int ASecond) {
    if (ASecond > 0) return static_cast<int64_t>(ASecond) * 1000000;
    if (ADuration <= 0) return 0;
    // Tenths of a second; a file shorter than a twentieth has none and is
    // taken from its start.
    const int64_t t = plat::Round(static_cast<double>(ADuration) / 100000.0);
    if (t == 0) return 0;
    const int64_t part = t <= 10 ? t / 2 : t / 10;
    return plat::Round(static_cast<double>(part) / static_cast<double>(t) * static_cast<double>(ADuration));
}

bool TTaskInputFile::GrabThumbnail(plat::TBitmap& ABitmap, int ASecond, int AWidth, int AHeight, int AEditTurns) const {
    if (VideoStreamIndex < 0) return false;
    try {
        media::TFFDecoder reader;
        // Scaled by the decoder: a small picture is all that is kept, and no full frame is converted.
        if (AWidth > 0 && AHeight > 0) reader.SetVideoFilters(ThumbnailFilter(*this, AWidth, AHeight, AEditTurns));
        if (!reader.LoadFile(Filename) || reader.StreamCount() <= 0) return false;
        return GrabThumbnail(reader, ABitmap, ASecond);
    } catch (...) {
        return false;
    }
}

bool TTaskInputFile::GrabThumbnail(media::TFFDecoder& reader, plat::TBitmap& ABitmap, int ASecond) const {
    if (VideoStreamIndex < 0) return false;
    const int64_t position = ThumbnailPosition(file_info.Duration, ASecond);
    try {
        if (!reader.Seek(position, 0)) return false;
        // A seek can land past the stream's last key frame, where nothing
        // decodes: MPEG-TS seeks land on any packet, and a stream whose only
        // key frame is its first picture has none after it. Its first
        // picture then, decoded from the file's first byte: a seek by time
        // to the stream's start lands past its first packets, whose decoding
        // stamps come before its first picture's time.
        if (!reader.Decode()) {
            const bool rewound = reader.Seek(0, engine::SeekFlagSet({engine::sfByte})) ||
                                 reader.Seek(0, engine::SeekFlagSet({engine::sfBackward}));
            if (!rewound || !reader.Decode()) return false;
        }
        if (!reader.CopyToBitmap(ABitmap)) return false;
        return BitmapHasContent(ABitmap);
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- edits

void TConverFilter::Clone(const TConverFilter* f) {
    feq.reset();
    fcrop.reset();
    fwatermark.clear();
    if (!f) return;
    fintranspose = f->fintranspose;
    feff = f->feff;
    fvflip = f->fvflip;
    if (f->feq) {
        feq = std::make_unique<TVF_Eq>();
        feq->contrast = f->feq->contrast;
        feq->brightness = f->feq->brightness;
        feq->saturation = f->feq->saturation;
    }
    fhflip = f->fhflip;
    for (const auto& mark : f->fwatermark)
        fwatermark.push_back(mark->Clone());
    if (f->fcrop) {
        fcrop = std::make_unique<TVF_crop>();
        fcrop->out_w = f->fcrop->out_w;
        fcrop->x = f->fcrop->x;
        fcrop->y = f->fcrop->y;
        fcrop->out_h = f->fcrop->out_h;
    }
    ftranspose = f->ftranspose;
}

std::string EffectFilterText(int eff) {
    static const char* const effects[] = {
        "vignette=PI/4",
        "unsharp=luma_msize_x=7:luma_msize_y=7:luma_amount=2.5",
        "tile=2x2:nb_frames=4:padding=7:margin=2",
        "smartblur=5:0.8:0",
        "colorchannelmixer=.3:.4:.3:0:.3:.4:.3:0:.3:.4:.3",
        "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131",
        "convolution='1 1 1 1 -8 1 1 1 1:1 1 1 1 -8 1 1 1 1:1 1 1 1 -8 1 1 1 1:1 1 1 1 -8 1 1 1 1:5:5:5:1:0:128:128:0'",
        "convolution='-2 -1 0 -1 1 1 0 1 2:-2 -1 0 -1 1 1 0 1 2:-2 -1 0 -1 1 1 0 1 2:-2 -1 0 -1 1 1 0 1 2'",
        "curves=preset=vintage",
    };
    return eff >= 1 && eff <= 9 ? effects[eff - 1] : std::string();
}

// ---------------------------------------------------------------- jobs

TFileConverTask::TFileConverTask()
    : FavFilter(std::make_unique<TConverFilter>()), FFormatOpt(std::make_unique<TCustomFmt>()) {}

TFileConverTask::~TFileConverTask() = default;

TTaskInputFile* TFileConverTask::addInput(const std::string& filename) {
    auto input = std::make_unique<TTaskInputFile>();
    input->LoadFile(filename);
    FInputs.push_back(std::move(input));
    return FInputs.back().get();
}

bool TFileConverTask::addInput(std::unique_ptr<TTaskInputFile> infile) {
    if (!infile) return false;
    FInputs.push_back(std::move(infile));
    return true;
}

void TFileConverTask::SetState(TTaskStatus Value) {
    FState = Value;
    if (FOnStateChange) FOnStateChange(this);
}

void TFileConverTask::SetErrorStr(const std::string& Value) {
    FErrorStr = Value;
    if (FOnError) FOnError(this);
}

void TFileConverTask::SetOutPath(const std::string& Value) {
    if (Value != FOutPath) FOutPath = Value;
}

void TFileConverTask::UpdateProgress(const media::TProgressInfo& info) {
    FProgressInfo = info;
    if (FOnProgress) FOnProgress(this);
}

uint64_t TFileConverTask::getOutaduration() const {
    return FInputs.empty() ? 0 : KnownDuration(*FInputs.front());
}

int64_t TFileConverTask::getOutBitrate() const {
    if (FInputs.empty()) return 0;
    if (FFormatOpt->BitRate != 0) return FFormatOpt->BitRate;
    // Without a picture the sound alone counts, not the input's overall rate.
    const bool video = OutputHasVideo(*this);
    const int64_t a = ParseLeadingInt(FFormatOpt->AudioFmt.AudioBitrate, 0);
    const int64_t v = ParseLeadingInt(FFormatOpt->VideoFmt.VideoBitrate, 0);
    if (video && a != 0 && v != 0) return (a + v) * 1000;
    return OutRateFrom(*this, video, *FInputs.front());
}

plat::TSize TFileConverTask::getOutVideSize() const {
    // A turned picture is fitted into the preset's size, which stays the output's.
    if (!FFormatOpt->VideoFmt.Resolution.empty()) return ParseResolution(FFormatOpt->VideoFmt.Resolution);
    plat::TSize size = SourceVideoSize();
    if ((FavFilter->transpose() + FavFilter->intranspose()) % 2) std::swap(size.cx, size.cy);
    return size;
}

plat::TSize TFileConverTask::SourceVideoSize() const {
    if (FInputs.empty()) return {};
    const TTaskInputFile& first = *FInputs.front();
    // The engine stands the picture as its display matrix says before the edits.
    if (DisplayQuarterTurns(first) % 2) return {first.video_info.Height, first.video_info.Width};
    return {first.video_info.Width, first.video_info.Height};
}

std::string TFileConverTask::getOutFormat() const {
    if (!FFormatOpt->Ext.empty()) return FFormatOpt->Ext;
    return FInputs.empty() ? std::string() : ExtractFileExt(FInputs.front()->Filename);
}

int TFileConverTask::getOutAudioBitrate() const {
    if (FInputs.empty()) return 0;
    if (!FFormatOpt->AudioFmt.AudioBitrate.empty()) return ParseLeadingInt(FFormatOpt->AudioFmt.AudioBitrate, 0);
    const TTaskInputFile& first = *FInputs.front();
    return static_cast<int>(SourceAudioRate(first) / 1000);
}

int64_t TFileConverTask::getOutSize() const {
    const int64_t seconds = AvTimeToSeconds(getOutaduration());
    // A merge of inputs at rates of their own: each input at its own.
    if (dynamic_cast<const TConcatTask*>(this) && FInputs.size() > 1 && FFormatOpt->BitRate == 0) {
        const bool video = OutputHasVideo(*this);
        if (!video || ParseLeadingInt(FFormatOpt->AudioFmt.AudioBitrate, 0) == 0 ||
            ParseLeadingInt(FFormatOpt->VideoFmt.VideoBitrate, 0) == 0) {
            double bits = 0;
            for (const auto& input : FInputs)
                bits += static_cast<double>(KnownDuration(*input)) / 1e6 *
                        static_cast<double>(OutRateFrom(*this, video, *input));
            return static_cast<int64_t>(bits / 8);
        }
    }
    return seconds * getOutBitrate() / 8;
}

std::string TFileConverTask::OutFilename() const {
    std::string error;
    std::string name = FindOutFilename(error);
    if (!error.empty()) throw plat::Exception(error);
    return name;
}

std::string TFileConverTask::FindOutFilename(std::string& AError) const {
    AError.clear();
    if (FInputs.empty()) throw plat::Exception("The job has no input file.");
    const std::string& first = FInputs.front()->Filename;
    std::string ext = getOutFormat();
    // The disc targets write MPEG program streams.
    if (!ext.empty() && std::string(".vcd.svcd.dvd").find(ext) != std::string::npos) ext = "_" + ext.substr(1) + ".mpg";
    std::string base = BaseNameOf(first);
    const std::string key = FOutPath + base + '\n' + ext;
    // The name stays the job's own once chosen: converting again writes the
    // same file, and a probe of it afterwards finds it.
    if (!FOutName.empty() && FOutNameKey == key) return FOutName;
    // An input whose name fills the folder's limit leaves no room for the
    // digits: its base name gives way.
    const long folderMax = ::pathconf(FOutPath.empty() ? "." : FOutPath.c_str(), _PC_NAME_MAX);
    const size_t nameMax = folderMax > 0 ? static_cast<size_t>(folderMax) : 255;
    const size_t fixed = 8 + ext.size();
    base = engine::CutAtCharacter(base, nameMax > fixed ? nameMax - fixed : 0);
    // The job's identity alone can be a freed job's, whose finished file of
    // the same input and target would be written over: the next free value.
    auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu);
    std::string firstTried;
    for (int tries = 0; tries < OutNameTries; ++tries, ++id) {
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(id));
        const std::string name = FOutPath + base + digits + ext;
        if (tries == 0) firstTried = name;
        // A link under the name takes it too, even one that leads nowhere.
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0) continue;
        const int error = errno;
        // Any other failure would be the same for every name tried.
        if (error != ENOENT) {
            AError = engine::FormatAVError(name, AVERROR(error));
            return std::string();
        }
        FOutName = name;
        FOutNameKey = key;
        return FOutName;
    }
    AError = engine::FormatAVError(firstTried, AVERROR(EEXIST));
    return std::string();
}

std::string TFileConverTask::RecheckOutFilename() {
    if (!FOutName.empty()) {
        const engine::TFileIdentity there = engine::FileIdentity(FOutName, false);
        if (there.Exists && !(there == FOwnOutput)) {
            FOutName.clear();
            FOutNameKey.clear();
            FOwnOutput = engine::TFileIdentity{};
        }
    }
    std::string error;
    FindOutFilename(error);
    return error;
}

void TFileConverTask::NoteOutputWritten() {
    FOwnOutput = engine::FileIdentity(FOutName, false);
}

media::TOutputOptions TFileConverTask::GetOutOptions() const {
    media::TOutputOptions options;
    options.Options = BuildOutputArgs(*this) + buildVideoFilter("", true);
    options.FileName = OutFilename();
    return options;
}

TConcatTask::TConcatTask() : FJoiner(std::make_unique<media::TFFJoiner>()) {}

TConcatTask::~TConcatTask() = default;

uint64_t TConcatTask::getOutaduration() const {
    int64_t total = 0;
    const TTaskInputFile* before = nullptr;
    for (const auto& input : Inputs()) {
        total += static_cast<int64_t>(KnownDuration(*input));
        // Pieces of one recording: the streams of one start before those of
        // the one before it end.
        if (before) total -= media::PieceOverlap(before->Piece, input->Piece);
        before = input.get();
    }
    return static_cast<uint64_t>(std::max<int64_t>(total, 0));
}

plat::TSize TConcatTask::SourceVideoSize() const {
    int width = 0, height = 0;
    // Each file stood up as its display matrix says.
    for (const auto& input : Inputs())
        if (input->VideoStreamIndex >= 0) {
            const bool sideways = DisplayQuarterTurns(*input) % 2;
            width = std::max(width, sideways ? input->video_info.Height : input->video_info.Width);
            height = std::max(height, sideways ? input->video_info.Width : input->video_info.Height);
        }
    // Even sides, as 4:2:0 encoders need them; the joiner pads the rest.
    return {width + width % 2, height + height % 2};
}

} // namespace jobs
