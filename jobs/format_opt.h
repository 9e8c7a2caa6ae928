// Target formats: the catalogue entries that the format picker fills from its
// JSON files, the target format of one job (TCustomFmt) with the process-wide
// format that new jobs copy, and the helpers that read the catalogue's
// display texts ("128 kbps", "44100 Hz", "1280*720", "Auto").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/geometry.h"

namespace jobs {

enum TFormatType { ftVideo, ftAudio, ftDevice, ftCustom, ftNone };

using TStringList = std::vector<std::string>;

// An audio preset; its Title is the preset's name.
class TAudioFormatInfo {
public:
    virtual ~TAudioFormatInfo() = default;

    std::string Title;
    std::string AudioEnc; // display name, e.g. "AAC"
    std::string Channel;
    std::string SampleRate;
    std::string AudioBitrate;
};

// A video preset; the inherited audio texts describe its sound.
class TVideoFormatInfo : public TAudioFormatInfo {
public:
    std::string Resolution;
    std::string VideoEnc;
    std::string VideoBitrate;
    std::string FrameRate;
    TStringList VideoEncs;
    TStringList Resolutions;
    TStringList AudioEncs;
};

class TAudioEncInfo {
public:
    std::string DisplayName;
    std::string AudioEnc;
    TStringList bitrates;
    TStringList SampleRates;
    TStringList Channels;
};

class TVideoEncInfo {
public:
    std::string DisplayName;
    std::string VideoEnc;
    TStringList AudioEncs;
};

class TResolutionOpt {
public:
    std::string name;
    TStringList BitrateList;
    TStringList FrameRates;
};

// One catalogue entry. Formats holds TAudioFormatInfo presets for audio
// formats and TVideoFormatInfo presets for video and device formats.
class TFormatOpt {
public:
    TFormatOpt() = default;
    virtual ~TFormatOpt() = default;
    TFormatOpt(const TFormatOpt&) = delete;
    TFormatOpt& operator=(const TFormatOpt&) = delete;

    TFormatType kind = ftNone;
    std::string Title;
    std::string Ext; // with its dot
    std::string icon;
    std::string desc;
    std::vector<std::unique_ptr<TAudioFormatInfo>> Formats;
};

class TAudioFormatOpt : public TFormatOpt {
public:
    TAudioFormatOpt();

    std::unique_ptr<TAudioEncInfo> EncOpts;
};

class TVideoFormatOpt : public TFormatOpt {
public:
    TVideoFormatOpt();

    std::vector<std::unique_ptr<TVideoEncInfo>> VideoEncOpts;
    std::vector<std::unique_ptr<TAudioEncInfo>> AudioEncOpts;
    std::vector<std::unique_ptr<TResolutionOpt>> ResolutionOpts;
};

class TDeviceFormtOpt : public TVideoFormatOpt {
public:
    TDeviceFormtOpt();
};

// The target format of one job.
class TCustomFmt {
public:
    TCustomFmt() = default;
    // Only Copy copies, and only what it names.
    TCustomFmt(const TCustomFmt&) = delete;
    TCustomFmt& operator=(const TCustomFmt&) = delete;

    void Copy(const TCustomFmt& fmt);
    // A video preset: its sound into AudioFmt, its picture texts and title
    // into VideoFmt; nothing else changes.
    void Copy(const TVideoFormatInfo& fmt);
    // An audio preset's four texts (not its title) into AudioFmt.
    void Copy(const TAudioFormatInfo& fmt);

    std::string Title;
    std::string Ext; // with its dot; empty keeps the first input's extension
    TAudioFormatInfo AudioFmt;
    // Its inherited audio texts are not used.
    TVideoFormatInfo VideoFmt;
    int64_t BitRate = 0; // bits per second; 0 = none
    bool enableVideo = true;
    bool enableAudio = true;
};

// The format that new jobs copy.
TCustomFmt& CurrentFmt();

// One of ".m4a", ".mp3", ".ogg", ".wav", ".aac", ".wma", ".ac3", ".mp2".
bool IsAudioExt(const std::string& ext);
// "1280*720" at the end of the trimmed text; 0 x 0 otherwise.
plat::TSize ParseResolution(const std::string& text);
// The first run of digits followed by a blank ("128 kbps"), else ADefault.
int ParseLeadingInt(const std::string& text, int ADefault);

// The encoder for a catalogue display name ("H264" gives "libx264"); empty for
// a name it does not know, or a format that no encoder writes.
std::string EncoderNameOf(const std::string& ADisplayName);
// The best AAC encoder of the loaded codec library; "aac" without one.
std::string PickAacEncoder();

} // namespace jobs
