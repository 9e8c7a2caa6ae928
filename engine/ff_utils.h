// Small services shared by the engine and the media components: error, time
// and codec texts, file names for the libraries, per-stream option
// dictionaries, C arrays, stream rotation, main-thread calls, and the
// program's own registry of input formats.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "platform/rtl/sysutils.h"

namespace plat {
class TObject;
}

namespace engine {

// Input-format registry -------------------------------------------------------

// Adds Format at the end of the registry; a format already registered stays
// where it is. The registry does not own the records.
void RegisterInputFormat(const AVInputFormat* Format);
// The first registered input format named exactly Name (case matters).
const AVInputFormat* FindInputFormat(const char* Name);
// The same for output formats; nothing registers any, so it answers null.
const AVOutputFormat* FindOutputFormat(const char* Name);
// The class given to format contexts opened with a registered input format;
// its child classes are the registered formats' private classes.
const AVClass* GetFormatContextClass();

// Texts -----------------------------------------------------------------------

// The text of a library or errno code, behind "AMsg: " when AMsg is given.
std::string FormatAVError(const std::string& AMsg, int Code);
inline std::string FormatAVError(int Code) {
    return FormatAVError(std::string(), Code);
}
// "hh:mm:ss.zzz" of microseconds (rounded up by 5 ms); "N/A" for no value.
std::string TimestampToText(int64_t Timestamp);
std::string StreamTimestampToText(int64_t Timestamp, AVRational TimeBase);
std::string MediaTypeName(int Type);
std::string PictureTypeName(int Type);
std::string CodecNameText(const AVCodecContext* Context, bool IsEncoder, bool WithLongName);
std::string FormatFileSize(int64_t Bytes);
// "UTC", or "UTC+hh:mm" / "UTC-hh:mm" for the standard-time offset of the
// local zone from UTC.
std::string TimeZoneText();
// Seconds since 1970 as a local date-time (standard time).
plat::TDateTime UnixTimeToLocal(int64_t Seconds);

// Values ----------------------------------------------------------------------

// A time in TimeBase as microseconds.
int64_t ToMicroseconds(int64_t Value, AVRational TimeBase);
// Microseconds of one frame at Rate; 40000 (25 fps) for an unset rate.
int64_t FrameDuration(AVRational Rate);
// Clockwise rotation in degrees from the stream's display matrix, in
// [-0.9, 359.1); 0 without one. Logs a warning for odd angles.
double StreamRotation(const AVStream* Stream);
// A rotation in degrees as clockwise quarter turns (0-3); other angles are none.
int QuarterTurns(double Rotation);
// The filter that turns a picture by Quarters clockwise quarter turns (0-3); empty for none.
const char* QuarterTurnFilter(int Quarters);
// Appends AFilter to the filter chain AChain after a ","; an empty one adds nothing.
void AddFilter(std::string& AChain, const std::string& AFilter);
std::string MetadataValue(const AVDictionary* Dict, const char* Key, const std::string& Default);
// The media type's name, or "unknown".
const char* MediaTypeText(AVMediaType AType);
// The sample and pixel format names, or "none".
const char* SampleFormatText(int AFormat);
const char* PixelFormatText(int AFormat);
// AValue with ADecimals decimals and '.' whatever the locale ("%.6f" by default).
std::string FixedText(double AValue, int ADecimals = 6);
// ASCII lower case.
std::string LowerCase(std::string AText);
// 1 match, 0 no match, negative for a malformed specifier.
int CheckStreamSpecifier(AVFormatContext* Context, AVStream* Stream, const char* Specifier);
// A new dictionary with the entries of Opts that apply to Stream (the caller
// frees it). Throws plat::Exception for a malformed stream specifier.
AVDictionary* CodecOptionsForStream(const AVDictionary* Opts, AVCodecID CodecId, AVFormatContext* Context,
                                    AVStream* Stream, const AVCodec* Codec);
// One dictionary per stream of Context (av_malloc'd array, the caller frees
// the dictionaries and the array); null when there are no streams.
AVDictionary** FindStreamInfoOptions(AVFormatContext* Context, const AVDictionary* CodecOpts);

// Owns what FindStreamInfoOptions returns for a context of ACount streams.
class TStreamInfoOptions {
public:
    TStreamInfoOptions(AVDictionary** AOptions, unsigned ACount) : FOptions(AOptions), FCount(ACount) {}
    ~TStreamInfoOptions();
    TStreamInfoOptions(const TStreamInfoOptions&) = delete;
    TStreamInfoOptions& operator=(const TStreamInfoOptions&) = delete;
    AVDictionary** Get() const { return FOptions; }

private:
    AVDictionary** FOptions;
    unsigned FCount;
};

// Grows an av_malloc'd array to NewCount elements, zeroing the new ones, and
// returns it (it may have moved). Throws "Array too big." or "Could not alloc
// buffer."; then Array and Count are unchanged.
void* GrowArray(void* Array, int ElemSize, int& Count, int NewCount);
template <class T> T* GrowArray(T* Array, int& Count, int NewCount) {
    return static_cast<T*>(GrowArray(static_cast<void*>(Array), static_cast<int>(sizeof(T)), Count, NewCount));
}

template <class T> T& ArrayItem(T* Array, int Index) {
    assert(Array && Index >= 0);
    return Array[Index];
}
template <class T> T* ArrayItemPtr(T* Array, int Index) {
    assert(Array && Index >= 0);
    return Array + Index;
}

int MedianOfThree(int A, int B, int C);
// Four characters as a little-endian tag.
constexpr uint32_t MakeTag(unsigned char A, unsigned char B, unsigned char C, unsigned char D) {
    return uint32_t(A) | uint32_t(B) << 8 | uint32_t(C) << 16 | uint32_t(D) << 24;
}
// Whether the container holds a picture only as a cover, an attached picture
// (the MP3 muxer's ID3 "APIC" frame): its answer for its own picture codec.
bool TakesPictureAsCover(const AVOutputFormat* AFormat);

// File names ------------------------------------------------------------------

// The codec of a picture (image-sequence) file name; AV_CODEC_ID_NONE else.
AVCodecID GuessImage2Codec(const char* Name);
// The name as the libraries take it, never cut.
std::string EncodeFileName(const std::string& Name);
// The longest head of Text of at most MaxBytes bytes that does not end
// inside a UTF-8 character (names shortened to fit a folder's limit).
std::string CutAtCharacter(const std::string& Text, size_t MaxBytes);
// True when the name does not fit what the libraries take: such a name is
// refused, never cut (a cut name is another file).
bool FileNameTooLong(const std::string& Name);
std::string DecodeFileName(const char* Name);
// Size in bytes, or -1 when there is no such file.
int64_t GetFileSizeByName(const std::string& Name);
// The local path of a "file" protocol name (with or without its "file:"
// prefix); empty for anything else. The libraries must be loaded.
std::string LocalPath(const char* AUrl);
// Where the libraries would take the name of an existing local picture file
// for a numbered pattern (still%03d.png) and no format is asked for
// (AFormat null): sets AFormat to the format its bytes are read by, as for
// any other name, and has the picture reader open the name as it stands.
void OpenByNameAsGiven(const std::string& AUrl, const AVInputFormat*& AFormat, AVDictionary** AFormatOptions);

// A file as the file system tells it: a file cut, written to or replaced
// since has another identity.
struct TFileIdentity {
    bool Exists = false;
    bool Regular = false; // a plain file, not a device, pipe or folder
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0, ModifiedNs = 0;
    bool operator==(const TFileIdentity&) const = default;
};
// The identity of what lies at APath now; a link is followed unless
// AFollowLink is false.
TFileIdentity FileIdentity(const std::string& APath, bool AFollowLink = true);
// What lies at the local file an input URL names ("file" protocol names;
// nothing Exists for others). The libraries must be loaded.
TFileIdentity IdentityAtName(const char* AUrl);
// The identity of the file an opened input reads: a rename or an unlink of
// its name leaves it as it was, a write or a cut does not. Taken from the
// input's TInputDescriptor made known by the context while it lives, else
// from the descriptor the libraries read through, else from what lies at
// its name. Nothing Exists for an input that is no local file (a filter
// source, a network stream).
TFileIdentity InputIdentity(const AVFormatContext* AContext);

// A read-only descriptor on the plain file an input reads, so that the file
// stays known whatever becomes of its name. Made right after the libraries
// opened the input: their own descriptor where it can be reached (borrowed:
// it lives as long as the input), else one of the program's own, kept only
// while ABefore (what lay at the name just before their open) still lies
// there. When none is kept the debug log says why and what the identity
// comes from instead.
class TInputDescriptor {
public:
    TInputDescriptor() = default;
    // With AKnownByContext, InputIdentity(AContext) answers from this
    // descriptor while it lives: its owner ends it before the context closes.
    TInputDescriptor(const AVFormatContext* AContext, const TFileIdentity& ABefore, bool AKnownByContext,
                     const plat::TObject* ALogSender = nullptr);
    ~TInputDescriptor();
    TInputDescriptor(TInputDescriptor&& AOther) noexcept;
    TInputDescriptor& operator=(TInputDescriptor&& AOther) noexcept;
    TInputDescriptor(const TInputDescriptor&) = delete;
    TInputDescriptor& operator=(const TInputDescriptor&) = delete;

    bool Kept() const { return FDescriptor >= 0; }
    // The kept descriptor (-1 without one): the file may be read through it
    // by position (pread), never closed. The owner ends this before the input
    // closes, as a borrowed one closes with it.
    int Handle() const { return FDescriptor; }
    // The kept file's identity; without one, InputIdentity(AContext).
    TFileIdentity Identity(const AVFormatContext* AContext) const;

private:
    void Release();
    const AVFormatContext* FContext = nullptr; // set while known by it
    int FDescriptor = -1;
    bool FBorrowed = false; // the libraries' own, closed with the input
};

// The text before the first Separator (all of it when there is none); with
// Remove, Text keeps what follows the separator (or becomes empty).
std::string SplitFirst(std::string& Text, const std::string& Separator, bool Remove);

// Threads and messages --------------------------------------------------------

// When off, CallInMainThread runs the call in the calling thread.
extern std::atomic<bool> SyncEnabled;
// Raised when the application begins to terminate.
extern std::atomic<bool> AppTerminating;

// Runs Method on the UI thread and waits, unless this is the UI thread or
// SyncEnabled is off: then it runs directly.
void CallInMainThread(const std::function<void()>& Method);
// Dispatches the calling thread's pending messages and main-thread calls.
void PumpMessages();

} // namespace engine
