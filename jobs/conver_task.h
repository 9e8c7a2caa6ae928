// The job model: a conversion job with its inputs (each probed once with the
// media reader), its edits, its own copy of the target format, the output
// folder, a state, the last progress and the end report; the merge job adds
// a joiner that feeds all inputs as one. Jobs become the engine's option
// strings here. Everything is used on the UI thread, so nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ff_utils.h"
#include "jobs/av_filters.h"
#include "jobs/format_opt.h"
#include "media/ff_decode.h"
#include "media/ff_encode.h"
#include "media/ff_join.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"

namespace jobs {

// Queued in the encoder, idle (a new job), converting, done, cancelled, failed.
enum TTaskStatus { TsWait, TsOpen, TsConverting, TsFinished, TsCancel, TsError };

// A file the reader could not open: what() is "open file <name> error ",
// Reason the reader's own words for why (empty when it gave none).
class EOpenFileError : public plat::Exception {
public:
    EOpenFileError(const std::string& AFileName, std::string AReason)
        : plat::Exception("open file " + AFileName + " error "), Reason(std::move(AReason)) {}
    std::string Reason;
};

// One input of a job.
class TTaskInputFile {
public:
    TTaskInputFile();

    // Probes the file; a length the libraries only guess is measured by
    // reading the file's packets (up to the reader's limits). Throws
    // EOpenFileError when it cannot be opened or has no stream (nothing is
    // changed then), and the reader's exception when the libraries are not
    // loaded.
    void LoadFile(const std::string& filename);
    // As LoadFile, with AReader, which stays open on the file (a picture can
    // then be grabbed without opening it again).
    void LoadFile(media::TFFDecoder& AReader, const std::string& filename);
    // The input's option record for the encoder.
    media::TInputOptions GetAio() const;
    // One picture of the file into ABitmap: at ASecond, or for ASecond <= 0
    // about half-way into a short file and a tenth into a longer one; when
    // AWidth and AHeight are both above 0, stood and scaled within that size as
    // ThumbnailFilter says, AEditTurns quarters more. False without video, on
    // any failure, or for a picture of one flat colour (which ABitmap then
    // holds).
    bool GrabThumbnail(plat::TBitmap& ABitmap, int ASecond, int AWidth = 0, int AHeight = 0, int AEditTurns = 0) const;
    // As GrabThumbnail with AReader open on this file, its filters (a
    // scaling) set before it was opened.
    bool GrabThumbnail(media::TFFDecoder& AReader, plat::TBitmap& ABitmap, int ASecond) const;

    std::string Filename;
    media::TFileStreamInfo file_info;
    int64_t FileSize = 0;
    int VideoStreamIndex = -1;
    int AudioStreamIndex = -1;
    media::TVideoStreamInfo video_info;
    media::TAudioStreamInfo audio_info;
    // The formats of the file's cover pictures, in stream order.
    std::vector<AVCodecID> CoverCodecs;
    // Degrees the file's display matrix turns its picture clockwise, as the
    // engine turns it before any edit (0 without one).
    double Rotation = 0;
    // The container format to force at opening; empty for none.
    std::string ForceFormat;
    // Whether it goes on from the file before it in a merge, as a piece of
    // one recording.
    media::TPieceFacts Piece;
};

// Quarter turns clockwise (0..3) that the engine gives AInput's picture by
// its display matrix before any edit.
int DisplayQuarterTurns(const TTaskInputFile& AInput);

// The reader's filters for AInput's thumbnail of AWidth x AHeight: its
// picture stood as its display matrix says and turned AEditTurns quarters
// more clockwise (negative: to the left), as the output shows it, and scaled
// to fit within the box keeping its shape (ScaleWithinFilter): one side may
// be shorter than the box's.
std::string ThumbnailFilter(const TTaskInputFile& AInput, int AWidth, int AHeight, int AEditTurns = 0);
// A filter chain that fits a picture into AWidth x AHeight keeping its
// shape: square pixels, centred between black bars. AScaleFlags, when not
// empty, are the scaler's flags.
std::string FitIntoSizeFilter(int AWidth, int AHeight, const std::string& AScaleFlags);
// Its scaling alone: the picture as large as fits within AWidth x AHeight
// keeping its shape (the side it does not fill an even number of pixels).
std::string ScaleWithinFilter(int AWidth, int AHeight, const std::string& AScaleFlags);

// Where GrabThumbnail looks, in microseconds, for a file of ADuration
// microseconds (not positive: unknown).
int64_t ThumbnailPosition(int64_t ADuration, int ASecond);

// A job's edits and the filter graph built from them. Owns its filters.
class TConverFilter {
public:
    TConverFilter() = default;
    TConverFilter(const TConverFilter&) = delete;
    TConverFilter& operator=(const TConverFilter&) = delete;

    // The graph in FFmpeg filter syntax: turns, flips, eq, effect, then the
    // watermarks laid over that picture, then crop (with include_crop) and
    // append_vf. Empty without edits. Watermark file names are escaped, so
    // no name can change the graph.
    std::string buildVideoFilter(const std::string& append_vf, bool include_crop) const;
    // Drops eq, crop and watermarks; then, when f is given, takes all of f's
    // edits (copies of its filters).
    void Clone(const TConverFilter* f);

    // Quarter turns to the left.
    int intranspose() const { return fintranspose; }
    void Setintranspose(int Value) { fintranspose = Value; }
    // 0 for none, 1..9 into the effect table.
    int eff() const { return feff; }
    void Seteff(int Value) { feff = Value; }
    bool vflip() const { return fvflip; }
    void Setvflip(bool Value) { fvflip = Value; }
    TVF_Eq* eq() const { return feq.get(); }
    void Seteq(std::unique_ptr<TVF_Eq> Value) { feq = std::move(Value); }
    bool hflip() const { return fhflip; }
    void Sethflip(bool Value) { fhflip = Value; }
    std::vector<std::unique_ptr<TVF_Watermark>>& watermark() { return fwatermark; }
    const std::vector<std::unique_ptr<TVF_Watermark>>& watermark() const { return fwatermark; }
    TVF_crop* crop() const { return fcrop.get(); }
    void Setcrop(std::unique_ptr<TVF_crop> Value) { fcrop = std::move(Value); }
    // Quarter turns to the right.
    int transpose() const { return ftranspose; }
    void Settranspose(int Value) { ftranspose = Value; }

private:
    int fintranspose = 0;
    int feff = 0;
    bool fvflip = false;
    std::unique_ptr<TVF_Eq> feq;
    bool fhflip = false;
    std::vector<std::unique_ptr<TVF_Watermark>> fwatermark;
    std::unique_ptr<TVF_crop> fcrop;
    int ftranspose = 0;
};

// The filter text of effect 1..9; empty for any other number.
std::string EffectFilterText(int eff);

// One conversion job. It owns its inputs, edits and target format.
class TFileConverTask : public plat::TObject {
public:
    TFileConverTask();
    ~TFileConverTask() override;
    TFileConverTask(const TFileConverTask&) = delete;
    TFileConverTask& operator=(const TFileConverTask&) = delete;

    // Probes and appends a new input; LoadFile's exception passes on and
    // nothing is appended then.
    TTaskInputFile* addInput(const std::string& filename);
    // Appends an input probed elsewhere; always true.
    bool addInput(std::unique_ptr<TTaskInputFile> infile);

    // The output record: the option string with the filter option, and the
    // output file name. Needs at least one input.
    media::TOutputOptions GetOutOptions() const;
    // The " -vf \"graph\"" option of the edits and the preset's picture size
    // plus append_vf; empty without a graph. The crop is always included.
    virtual std::string buildVideoFilter(const std::string& append_vf, bool include_crop) const;
    // Microseconds: the first input's duration (0 when unknown or without
    // inputs).
    virtual uint64_t getOutaduration() const;
    // Bits per second.
    int64_t getOutBitrate() const;
    // The picture size written: the preset's, else the pictures the inputs
    // bring (SourceVideoSize) as the edits' quarter turns leave them.
    plat::TSize getOutVideSize() const;
    // The pictures the inputs bring to the edits: the first input's, stood
    // as its display matrix says.
    virtual plat::TSize SourceVideoSize() const;
    std::string getOutFormat() const;
    // Kilobits per second.
    int getOutAudioBitrate() const;
    // Bytes.
    int64_t getOutSize() const;
    // Keeps the record and fires OnProgress.
    void UpdateProgress(const media::TProgressInfo& info);

    bool Finished() const { return FFinished; }
    void SetFinished(bool Value) { FFinished = Value; }
    TTaskStatus State() const { return FState; }
    // Fires OnStateChange, also for an unchanged value.
    void SetState(TTaskStatus Value);
    const media::TProgressInfo& ProgressInfo() const { return FProgressInfo; }
    const media::TTerminateInfo& TerminateInfo() const { return FTerminateInfo; }
    void SetTerminateInfo(const media::TTerminateInfo& Value) { FTerminateInfo = Value; }
    std::vector<std::unique_ptr<TTaskInputFile>>& Inputs() { return FInputs; }
    const std::vector<std::unique_ptr<TTaskInputFile>>& Inputs() const { return FInputs; }
    TConverFilter& avFilter() { return *FavFilter; }
    const TConverFilter& avFilter() const { return *FavFilter; }
    const std::string& ErrorStr() const { return FErrorStr; }
    // Fires OnError, also for an empty text.
    void SetErrorStr(const std::string& Value);
    // The output folder with its trailing separator.
    const std::string& OutPath() const { return FOutPath; }
    void SetOutPath(const std::string& Value);
    TCustomFmt& FormatOpt() { return *FFormatOpt; }
    const TCustomFmt& FormatOpt() const { return *FFormatOpt; }
    // Copies fmt into the job's own format.
    void SetFormatOpt(const TCustomFmt& fmt) { FFormatOpt->Copy(fmt); }
    // OutPath + the first input's base name + eight hex digits of this job
    // + the target extension; the digits count on while such a file exists
    // already, and the name found stays the job's. A base name too long for
    // the folder is shortened, at a whole character. Needs at least one
    // input; throws plat::Exception with the reason when no name can be had
    // (the folder cannot be looked into, the name is too long, every name
    // tried is taken).
    std::string OutFilename() const;
    // Before each run: when a file this job did not write has come to lie
    // under its output name, the job moves on to the next free name, so a
    // run never replaces someone else's file. The reason no name can be
    // had, or empty. Needs at least one input.
    std::string RecheckOutFilename();
    // How many names OutFilename tries before it gives up.
    static constexpr int OutNameTries = 4096;
    // After each run: the file now under the output name is the job's own.
    void NoteOutputWritten();

    const plat::TNotifyEvent& OnStateChange() const { return FOnStateChange; }
    void SetOnStateChange(plat::TNotifyEvent Value) { FOnStateChange = std::move(Value); }
    const plat::TNotifyEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(plat::TNotifyEvent Value) { FOnProgress = std::move(Value); }
    const plat::TNotifyEvent& OnError() const { return FOnError; }
    void SetOnError(plat::TNotifyEvent Value) { FOnError = std::move(Value); }

private:
    bool FFinished = false;
    TTaskStatus FState = TsOpen;
    media::TProgressInfo FProgressInfo;
    media::TTerminateInfo FTerminateInfo;
    std::vector<std::unique_ptr<TTaskInputFile>> FInputs;
    std::unique_ptr<TConverFilter> FavFilter;
    plat::TNotifyEvent FOnStateChange;
    plat::TNotifyEvent FOnProgress;
    plat::TNotifyEvent FOnError;
    std::string FErrorStr;
    std::string FOutPath;
    std::unique_ptr<TCustomFmt> FFormatOpt;
    // The output name once chosen, and the folder, base name and extension
    // it was chosen for.
    mutable std::string FOutName;
    mutable std::string FOutNameKey;
    // The search behind OutFilename: the name, or empty and AError set.
    std::string FindOutFilename(std::string& AError) const;
    // The file this job last left under FOutName, as the file system knew
    // it then (a link put there is nobody's output of ours); nothing Exists
    // when it left none.
    engine::TFileIdentity FOwnOutput;
};

// The merge job: all inputs go through one joiner.
class TConcatTask : public TFileConverTask {
public:
    TConcatTask();
    ~TConcatTask() override;

    // The sum of all inputs' durations, pieces of one recording counted as
    // one.
    uint64_t getOutaduration() const override;
    // What the joiner brings every file to: the largest width and the
    // largest height of the inputs' upright pictures, made even.
    plat::TSize SourceVideoSize() const override;

    media::TFFJoiner& FFJoiner() { return *FJoiner; }

private:
    std::unique_ptr<media::TFFJoiner> FJoiner;
};

// The job's output option string without the filter option: per-extension
// defaults, the format's switches and bit rate, the presets and the codecs.
// A non-empty result begins with a blank.
std::string BuildOutputArgs(const TFileConverTask& job);

// Whether the job's output holds a picture: its target takes one and some
// input has one.
bool OutputHasVideo(const TFileConverTask& job);

// The text as one word of the engine's command-line splitting: in double
// quotes, with quotes and the backslashes before them escaped.
std::string QuoteCommandArg(const std::string& AText);

} // namespace jobs
