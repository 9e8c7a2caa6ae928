/*
 * Holds the format settings a conversion is set up from and turns the texts that describe them
 * into usable values. The Copy overloads move settings between format records, in full or only the
 * audio and video details, and CurrentFmt hands out one instance that all its callers share. The
 * parsers read sizes and numbers out of display texts and answer unusable text with a default
 * instead of raising. The encoder lookups turn a display name into a library encoder name, or ask
 * the loaded codec library which AAC encoder it has.
 */
#include "jobs/format_opt.h"

#include <cctype>
#include <charconv>

#include "engine/ff_loader.h"

namespace jobs {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits as an int; false when they do not fit.
bool DigitsToInt(const std::string& text, size_t first, size_t last, int& value) {
    auto [ptr, ec] = std::from_chars(text.data() + first, text.data() + last, value);
    // Overflow sets ec; the pointer test also demands that the whole range was consumed.
    return ec == std::errc() && ptr == text.data() + last;
}

// Blanks and control characters at both ends go, as the run-time's Trim does.
std::string Trim(const std::string& text) {
    size_t first = 0, last = text.size();
    // Without the cast, bytes from 0x80 up, as in UTF-8 text, would be negative where char is
    // signed and be cut off as blanks.
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

struct TEncoderName {
    const char* DisplayName;
    const char* Encoder;
};

// Catalogue display names and the encoders that write them. Names that no
// library encoder carries are mapped to the real one: the two WMA targets
// to the two WMA encoders, WMV 9 (wmv3) has no encoder and falls back to
// WMV 8 (wmv2), and Monkey's Audio has no encoder at all, so the container's
// own default codec is used instead. "Xvid", "Divx" and AV1 (SVT-AV1 or,
// without it, libaom) are resolved where the option string is built.
constexpr TEncoderName EncoderNames[] = {
    {"AAC", "aac"},
    {"AC3", "ac3"},
    {"MP3", "libmp3lame"},
    {"WMA8", "wmav1"},
    {"WMA9", "wmav2"},
    {"WAV", "pcm_s16le"},
    {"OGG", "libvorbis"},
    {"PCM", "pcm_s16le"},
    {"IMA ADPCM", "adpcm_ima_wav"},
    {"FLAC", "flac"},
    {"AMR", "libopencore_amrnb"},
    {"MP2A", "mp2"},
    {"APE", ""},
    {"PCM_s24be", "pcm_s24be"},
    {"HEVC", "libx265"},
    {"VP8", "libvpx"},
    {"H264", "libx264"},
    {"XVID", "Xvid"},
    {"AV1", "libsvtav1"},
    {"MPEG4", "mpeg4"},
    {"MSMPEGV3", "msmpeg4"},
    {"DNXHD", "dnxhd"},
    {"DIVX", "Divx"},
    {"MJPEG", "mjpeg"},
    {"wmv2", "wmv2"},
    {"wmv3", "wmv2"},
    {"MPEG2VIDEO", "mpeg2video"},
    {"MPEG-2", "mpeg2video"},
    {"FLV", "flv"},
    {"OGV", "libtheora"},
};

} // namespace

TAudioFormatOpt::TAudioFormatOpt() : EncOpts(std::make_unique<TAudioEncInfo>()) {
    kind = ftAudio;
}

TVideoFormatOpt::TVideoFormatOpt() {
    kind = ftVideo;
}

TDeviceFormtOpt::TDeviceFormtOpt() {
    kind = ftDevice;
}

// Copies field by field, so a field added to the format keeps its old value here until it is
// listed too.
void TCustomFmt::Copy(const TCustomFmt& fmt) {
    if (&fmt == this) return;
    enableAudio = fmt.enableAudio;
    enableVideo = fmt.enableVideo;
    Title = fmt.Title;
    Ext = fmt.Ext;
    BitRate = fmt.BitRate;
    AudioFmt.Title = fmt.AudioFmt.Title;
    AudioFmt.AudioEnc = fmt.AudioFmt.AudioEnc;
    AudioFmt.Channel = fmt.AudioFmt.Channel;
    AudioFmt.SampleRate = fmt.AudioFmt.SampleRate;
    AudioFmt.AudioBitrate = fmt.AudioFmt.AudioBitrate;
    VideoFmt.Title = fmt.VideoFmt.Title;
    VideoFmt.Resolution = fmt.VideoFmt.Resolution;
    VideoFmt.VideoEnc = fmt.VideoFmt.VideoEnc;
    VideoFmt.VideoBitrate = fmt.VideoFmt.VideoBitrate;
    VideoFmt.FrameRate = fmt.VideoFmt.FrameRate;
    VideoFmt.VideoEncs = fmt.VideoFmt.VideoEncs;
    VideoFmt.Resolutions = fmt.VideoFmt.Resolutions;
    VideoFmt.AudioEncs = fmt.VideoFmt.AudioEncs;
}

// Takes over only the audio and video details: the format's own Title, Ext and BitRate, the enable
// flags and the lists of choices stay as they were.
void TCustomFmt::Copy(const TVideoFormatInfo& fmt) {
    AudioFmt.AudioEnc = fmt.AudioEnc;
    AudioFmt.Channel = fmt.Channel;
    AudioFmt.SampleRate = fmt.SampleRate;
    AudioFmt.AudioBitrate = fmt.AudioBitrate;
    VideoFmt.Title = fmt.Title;
    VideoFmt.Resolution = fmt.Resolution;
    VideoFmt.VideoEnc = fmt.VideoEnc;
    VideoFmt.VideoBitrate = fmt.VideoBitrate;
    VideoFmt.FrameRate = fmt.FrameRate;
}

// Leaves AudioFmt.Title and everything in VideoFmt untouched.
void TCustomFmt::Copy(const TAudioFormatInfo& fmt) {
    AudioFmt.AudioEnc = fmt.AudioEnc;
    AudioFmt.Channel = fmt.Channel;
    AudioFmt.SampleRate = fmt.SampleRate;
    AudioFmt.AudioBitrate = fmt.AudioBitrate;
}

TCustomFmt& CurrentFmt() {
    // Built on the first call and kept until the program ends; changes made through the reference
    // are seen by every later caller.
    static TCustomFmt current;
    return current;
}

// The match is exact: the dot is required and case counts, so "mp3" and ".MP3" both give false.
bool IsAudioExt(const std::string& ext) {
    for (const char* audio : {".m4a", ".mp3", ".ogg", ".wav", ".aac", ".wma", ".ac3", ".mp2"})
        if (ext == audio) return true;
    return false;
}

// Reads from the end backwards, so words may stand before the size but not after it: in "HD
// 1280*720" the height starts at index 8, the star is at 7 and the width runs from 3, giving 1280
// by 720.
plat::TSize ParseResolution(const std::string& text) {
    const std::string s = Trim(text);
    size_t heightStart = s.size();
    while (heightStart > 0 && IsDigit(s[heightStart - 1]))
        --heightStart;
    // The length test comes before the index, which would otherwise reach before the text when it
    // is all digits.
    if (heightStart == s.size() || heightStart < 2 || s[heightStart - 1] != '*') return {};
    const size_t widthEnd = heightStart - 1;
    size_t widthStart = widthEnd;
    while (widthStart > 0 && IsDigit(s[widthStart - 1]))
        --widthStart;
    if (widthStart == widthEnd) return {};
    plat::TSize size;
    // A number too large for int discards both, so no half-filled size gets out.
    if (!DigitsToInt(s, widthStart, widthEnd, size.cx) || !DigitsToInt(s, heightStart, s.size(), size.cy)) return {};
    return size;
}

// Finds the first run of digits directly followed by a space: "H264, 30 fps" skips 264 because of
// the comma and gives 30, while "128k" gives ADefault.
int ParseLeadingInt(const std::string& text, int ADefault) {
    size_t i = 0;
    while (i < text.size()) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        const size_t first = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        if (i < text.size() && text[i] == ' ') {
            int value = 0;
            // An overflowing number ends the search with ADefault; later numbers are not tried.
            return DigitsToInt(text, first, i, value) ? value : ADefault;
        }
    }
    return ADefault;
}

// Case counts, and an unknown name gives an empty string.
std::string EncoderNameOf(const std::string& ADisplayName) {
    for (const TEncoderName& entry : EncoderNames)
        if (ADisplayName == entry.DisplayName) return entry.Encoder;
    return std::string();
}

std::string PickAacEncoder() {
    // The pointer is tested first because calling it while null would crash; "aac" is then the
    // answer, as it is when none of the names is found. The list order is the order of preference.
    if (engine::lib::avcodec_find_encoder_by_name)
        for (const char* name : {"libfdk_aac", "libaacplus", "libfaac", "libvo_aacenc"})
            if (engine::lib::avcodec_find_encoder_by_name(name)) return name;
    return "aac";
}

} // namespace jobs
