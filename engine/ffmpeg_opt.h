// The option state of the transcoding engine: everything the FFmpeg tool keeps
// in global variables lives in one engine object, so several conversions can
// run side by side. Also the records that opening files fills (the option
// context of one file, the file, stream and filter-graph records) and the
// option table with its handlers.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/hwcontext.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"
#include "engine/input_stamps.h"
#include "engine/whole_file.h"
#include "platform/rtl/classes.h"

namespace engine {

// Why an input stream is decoded (bits of decoding_needed).
constexpr int DECODING_FOR_OST = 1;
constexpr int DECODING_FOR_FILTER = 2;

// Video sync methods of -vsync.
constexpr int VSYNC_AUTO = -1;
constexpr int VSYNC_PASSTHROUGH = 0;
constexpr int VSYNC_CFR = 1;
constexpr int VSYNC_VFR = 2;
constexpr int VSYNC_VSCFR = 0xfe;
constexpr int VSYNC_DROP = 0xff;

// The engine's exception: raised by FatalError and FatalErrorFmt.
class FFmpegException : public plat::Exception {
public:
    using plat::Exception::Exception;
};

struct THWDevice; // a registered hardware device
struct TFilterGraph;
struct TInputFilter;
struct TOutputFilter;
struct TInputStream;
struct TOutputStream;

// Option context of one file ------------------------------------------------------

// One -map entry.
struct TStreamMap {
    int32_t disabled = 0;
    int32_t file_index = 0;
    int32_t stream_index = 0;
    int32_t sync_file_index = 0;
    int32_t sync_stream_index = 0;
    std::string linklabel; // set for a map that names a filter-graph output
};

// One -map_channel entry; -1 stands for any stream or for none.
struct TAudioChannelMap {
    int32_t file_index = 0;
    int32_t stream_index = 0;
    int32_t channel_index = 0;
    int32_t output_file_index = 0;
    int32_t output_stream_index = 0;
};

// The options of one input or output file while it is opened: reset by
// InitOptions, filled by the option parser and handlers, released by
// UninitOptions. Texts are empty when not given.
struct TFileOptionsContext {
    TOptionGroup* group = nullptr; // the file group of the owner's parse context

    int64_t start_time = AV_NOPTS_VALUE;
    int64_t start_time_eof = AV_NOPTS_VALUE;
    int32_t seek_timestamp = 0;
    std::string format;

    TSpecifierList<std::string> codec_names;
    TSpecifierList<int32_t> audio_channels;
    TSpecifierList<int32_t> audio_sample_rate;
    TSpecifierList<std::string> frame_rates;
    TSpecifierList<std::string> frame_sizes;
    TSpecifierList<std::string> frame_pix_fmts;

    int64_t input_ts_offset = 0;
    int32_t loop = 0;
    int32_t rate_emu = 0;
    int32_t accurate_seek = 1;
    int32_t thread_queue_size = 0; // stored, not used

    TSpecifierList<double> ts_scale;
    TSpecifierList<std::string> dump_attachment;
    TSpecifierList<std::string> hwaccels;
    TSpecifierList<std::string> hwaccel_devices;
    TSpecifierList<std::string> hwaccel_output_formats;
    TSpecifierList<int32_t> autorotate;

    std::vector<TStreamMap> stream_maps;
    std::vector<TAudioChannelMap> audio_channel_maps;
    int32_t metadata_global_manual = 0;
    int32_t metadata_streams_manual = 0;
    int32_t metadata_chapters_manual = 0;
    std::vector<std::string> attachments;
    int32_t chapters_input_file = INT32_MAX; // no choice made

    int64_t recording_time = INT64_MAX; // unlimited
    int64_t stop_time = INT64_MAX;
    int64_t limit_filesize = INT64_MAX;
    float mux_preload = 0;
    float mux_max_delay = 0.7f;
    int32_t shortest = 0;
    int32_t bitexact = 0;
    int32_t video_disable = 0;
    int32_t audio_disable = 0;
    int32_t subtitle_disable = 0;
    int32_t data_disable = 0;

    std::vector<int32_t> streamid_map;

    TSpecifierList<std::string> metadata;
    TSpecifierList<int64_t> max_frames;
    TSpecifierList<std::string> bitstream_filters;
    TSpecifierList<std::string> codec_tags;
    TSpecifierList<std::string> sample_fmts;
    TSpecifierList<double> qscale;
    TSpecifierList<std::string> forced_key_frames;
    TSpecifierList<int32_t> force_fps;
    TSpecifierList<std::string> frame_aspect_ratios;
    TSpecifierList<std::string> rc_overrides;
    TSpecifierList<std::string> intra_matrices;
    TSpecifierList<std::string> inter_matrices;
    TSpecifierList<std::string> chroma_intra_matrices;
    TSpecifierList<int32_t> top_field_first;
    TSpecifierList<std::string> metadata_map;
    TSpecifierList<int32_t> copy_initial_nonkeyframes;
    TSpecifierList<int32_t> copy_prior_start;
    TSpecifierList<std::string> filters;
    TSpecifierList<std::string> filter_scripts;
    TSpecifierList<int32_t> reinit_filters;
    TSpecifierList<int32_t> fix_sub_duration;
    TSpecifierList<std::string> canvas_sizes;
    TSpecifierList<int32_t> pass;
    TSpecifierList<std::string> passlogfiles;
    TSpecifierList<int32_t> max_muxing_queue_size;
    TSpecifierList<int32_t> muxing_queue_data_threshold;
    TSpecifierList<int32_t> guess_layout_max;
    TSpecifierList<std::string> apad;
    TSpecifierList<std::string> discard;
    TSpecifierList<std::string> disposition;
    TSpecifierList<std::string> program;
    TSpecifierList<std::string> time_bases;
    TSpecifierList<std::string> enc_time_bases;

    // The -c value whose specifier is exactly the media-type letter ("v",
    // "a", "s", "d"); the last such entry wins. AName is left alone when none.
    void MatchPerTypeOpt(const char* AType, const char*& AName) const;
};

// File, stream and filter-graph records ---------------------------------------------

enum THWAccelID { HWACCEL_NONE, HWACCEL_AUTO, HWACCEL_GENERIC, HWACCEL_VIDEOTOOLBOX, HWACCEL_QSV };

// Its stamps' offset and last stamp are TFileStamps', shared with the media reader.
struct TInputFile : TFileStamps {
    TInputFile() = default;
    ~TInputFile(); // closes ctx when it is still open
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    AVFormatContext* ctx = nullptr;
    int32_t eof_reached = 0;
    int32_t eagain = 0;
    int32_t ist_index = 0; // the file's first stream in the engine's input streams
    int32_t loop = 0;
    int64_t duration = 0;
    AVRational time_base{0, 0};
    int64_t input_ts_offset = 0;
    int64_t start_time = 0;
    int64_t recording_time = 0;
    int32_t nb_streams = 0;
    int32_t nb_streams_warn = 0;
    int32_t rate_emu = 0;
    int32_t accurate_seek = 0;
    int64_t last_pts = 0;
    // The file read, as it was when it was opened; nothing Exists for what
    // is not a file (a device, a filter source).
    TFileIdentity identity;
    // Known by ctx: what InputIdentity(ctx) tells until the file is closed.
    TInputDescriptor own;
    // The first read that failed other than at the end of the file; 0 for none.
    int32_t read_error = 0;
    // Whether each stream's last packet read came cut short.
    TCutUnits cut_units;
    // What its container declares of itself, once read (TCustomFFmpeg::DeclaredExtent).
    mutable std::optional<TDeclaredExtent> declared;
};

struct TISprev_sub {
    int32_t got_output = 0;
    int32_t ret = 0;
    AVSubtitle subtitle{};
};

struct TISsub2video {
    int64_t last_pts = 0;
    int64_t end_pts = 0;
    AVFifoBuffer* sub_queue = nullptr;
    AVFrame* frame = nullptr;
    int32_t w = 0;
    int32_t h = 0;
    uint32_t initialize = 0;
};

struct TInputStream {
    TInputStream() = default;
    ~TInputStream(); // frees the frames, queued subtitles, codec context and options it still holds
    TInputStream(const TInputStream&) = delete;
    TInputStream& operator=(const TInputStream&) = delete;

    int32_t file_index = 0;
    AVStream* st = nullptr;
    int32_t discard = 0;
    int32_t user_set_discard = 0;
    int32_t decoding_needed = 0; // DECODING_FOR_* bits
    AVCodecContext* dec_ctx = nullptr;
    const AVCodec* avdec = nullptr;
    AVFrame* decoded_frame = nullptr;
    AVFrame* filter_frame = nullptr;
    int64_t start = 0;
    // Its packets' stamps as read, corrected and made up: the media
    // reader's state and rules.
    TStreamStamps demuxed;
    // Microseconds, on the decoding side: the stamps of what is being
    // decoded, and those that the next picture or sound should carry.
    int64_t dts = 0;
    int64_t pts = 0;
    int64_t next_dts = 0;
    int64_t next_pts = 0;
    int64_t filter_in_rescale_delta_last = 0;
    int64_t cfr_next_pts = 0;
    int64_t nb_samples = 0;
    int32_t saw_first_ts = 0;
    AVDictionary* decoder_opts = nullptr;
    AVRational framerate{0, 0};
    int32_t top_field_first = 0;
    int32_t guess_layout_max = 0;
    int32_t autorotate = 0;
    int32_t fix_sub_duration = 0;
    TISprev_sub prev_sub;
    TISsub2video sub2video;
    std::vector<TInputFilter*> filters; // the graph inputs this stream feeds
    int32_t reinit_filters = 0;
    THWAccelID hwaccel_id = HWACCEL_NONE;
    AVHWDeviceType hwaccel_device_type = AV_HWDEVICE_TYPE_NONE;
    std::string hwaccel_device;
    AVPixelFormat hwaccel_output_format = AV_PIX_FMT_NONE;
    void (*hwaccel_uninit)(AVCodecContext*) = nullptr;
    int (*hwaccel_get_buffer)(AVCodecContext*, AVFrame*, int) = nullptr;
    int (*hwaccel_retrieve_data)(AVCodecContext*, AVFrame*) = nullptr;
    AVPixelFormat hwaccel_pix_fmt = AV_PIX_FMT_NONE;
    AVBufferRef* hw_frames_ctx = nullptr;
    int64_t data_size = 0;
    int64_t nb_packets = 0;
    int64_t frames_decoded = 0;
    int64_t samples_decoded = 0;
    int64_t* dts_buffer = nullptr;
    int32_t nb_dts_buffer = 0;
    int32_t got_output = 0;
    AVBufferRef** hw_device_ctx = nullptr;   // the engine's Fhw_device_ctx
    const std::string* qsv_device = nullptr; // the engine's Fqsv_device
    int32_t frame_number = 0;
    // The pictures' packets from the last key frame on, where a decoder on
    // frame threads may give a damaged last picture out unmarked and a cut
    // on a unit's edge is told by the decoder (CheckLastPicture).
    std::vector<TPacketPtr> since_key;
    int64_t since_key_bytes = 0;
    bool since_key_kept = false;
};

struct TOutputStream {
    TOutputStream() = default;
    ~TOutputStream(); // frees what is still set: codec context, options, queue, log file
    TOutputStream(const TOutputStream&) = delete;
    TOutputStream& operator=(const TOutputStream&) = delete;

    int32_t file_index = 0;
    int32_t index = 0;
    int32_t source_index = 0;
    AVStream* st = nullptr;
    int32_t encoding_needed = 0;
    int32_t frame_number = 0;
    TInputStream* sync_ist = nullptr;
    int64_t sync_opts = 0;
    int64_t first_pts = 0;
    int64_t last_mux_dts = 0;
    AVRational mux_timebase{0, 0};
    AVRational enc_timebase{0, 0};
    AVBSFContext* bsf_ctx = nullptr;
    AVCodecContext* enc_ctx = nullptr;
    AVCodecParameters* ref_par = nullptr;
    const AVCodec* enc = nullptr;
    int64_t max_frames = 0;
    AVFrame* filtered_frame = nullptr;
    AVFrame* last_frame = nullptr;
    // Encoder time-base units: where last_frame stops being shown by its own
    // duration, as its source tells it; NaN when the source tells none.
    double last_frame_end = NAN;
    // Encoder time-base units: last_frame's own time before a rate
    // conversion moved it; NaN when it has none.
    double last_frame_ipts = NAN;
    int32_t last_dropped = 0;
    int32_t last_nb0_frames[3] = {0, 0, 0};
    AVRational frame_rate{0, 0};
    // Filtered pictures held back before the encoder opens, until their
    // stamps show the rate they come at: a container may state only an
    // average rate, taken over pictures that stand for seconds, for pictures
    // that come many times faster.
    std::vector<TFramePtr> cadence_frames;
    bool cadence_settled = false;
    // The rate was taken from the pictures' stamps over the stated one, so
    // the durations the packets carry (the stated average) are not theirs.
    bool rate_from_stamps = false;
    int32_t is_cfr = 0;
    int32_t force_fps = 0;
    int32_t top_field_first = 0;
    int32_t rotate_overridden = 0;
    double rotate_override_value = 0;
    AVRational frame_aspect_ratio{0, 0};
    int64_t forced_kf_ref_pts = 0;
    int64_t* forced_kf_pts = nullptr;
    int32_t forced_kf_count = 0;
    int32_t forced_kf_index = 0;
    std::string forced_keyframes;
    AVExpr* forced_keyframes_pexpr = nullptr;
    double forced_keyframes_expr_const_values[6] = {0, 0, 0, 0, 0, 0};
    std::vector<int32_t> audio_channels_map;
    int32_t audio_channels_mapped = 0;
    std::string logfile_prefix;
    FILE* logfile = nullptr;
    TOutputFilter* filter = nullptr;
    std::string avfilter; // the stream's filter text
    std::string filters;
    std::string filters_script;
    AVDictionary* encoder_opts = nullptr;
    AVDictionary* sws_dict = nullptr;
    AVDictionary* swr_opts = nullptr;
    std::string apad;
    int32_t finished = 0;
    int32_t unavailable = 0;
    int32_t stream_copy = 0;
    int32_t initialized = 0;
    int32_t inputs_done = 0;
    std::string attachment_filename;
    int32_t copy_initial_nonkeyframes = 0;
    int32_t copy_prior_start = 0;
    std::string disposition;
    int32_t keep_pix_fmt = 0;
    int64_t data_size = 0;
    int64_t packets_written = 0;
    // Microseconds: where the latest-ending packet the muxer took ends (its
    // pts plus its duration); AV_NOPTS_VALUE before the first.
    int64_t muxed_end = AV_NOPTS_VALUE;
    // Microseconds: where the latest picture given to the encoder stops being
    // shown, by its own duration where its source tells one (a screen
    // recording's last picture may stand for seconds, which a packet of a
    // variable-rate output does not carry); AV_NOPTS_VALUE before the first.
    int64_t shown_end = AV_NOPTS_VALUE;
    int64_t frames_encoded = 0;
    int64_t samples_encoded = 0;
    int32_t quality = 0;
    int32_t max_muxing_queue_size = 0;
    // Bytes of packet data the queue holds before max_muxing_queue_size
    // limits it, and the bytes it holds now.
    int32_t muxing_queue_data_threshold = 0;
    int64_t muxing_queue_data_size = 0;
    // Microseconds: where the latest-ending packet queued ends.
    int64_t queued_end = AV_NOPTS_VALUE;
    AVFifoBuffer* muxing_queue = nullptr;
    int32_t pict_type = 0;
    int64_t error[4] = {0, 0, 0, 0};
};

struct TOutputFile {
    TOutputFile() = default;
    // Closes and frees ctx when still set and owned; a file this engine
    // created that is still empty goes with it.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    AVFormatContext* ctx = nullptr;
    AVDictionary* opts = nullptr;
    int32_t ost_index = 0;
    int64_t recording_time = 0;
    int64_t start_time = 0;
    int64_t limit_filesize = 0;
    int32_t shortest = 0;
    int32_t header_written = 0;
    // The file did not exist before this engine opened it, so it may be
    // deleted again while it is empty; a file that was there is never deleted.
    bool file_created = false;
    // Set when OpenOutputFile handed ctx to the record; a context that a
    // caller put here by hand stays the caller's to free.
    bool owns_ctx = false;
    // The name the output was opened with; while a temporary file is written
    // the container's own url names that file instead.
    std::string url;
    // A plain file is written under a temporary name beside its target and
    // renamed over it only when complete (CommitOutputFile), so a user's
    // earlier file outlives a conversion that fails or never runs. Empty when
    // the output is written in place (pipes, devices, image sequences).
    std::string temp_path;
    std::string target_path;
    // The file is opened for writing only once the conversion starts
    // (OpenOutputTarget): a task that waits its turn leaves nothing on disk.
    bool open_pending = false;
    // The local path, and whether something lay there when the task was set up.
    std::string local_path;
    bool path_existed = false;
};

// Puts a complete output in place: closes its temporary file and renames it
// over the target. 0, or a negative code with the reason in AError.
int CommitOutputFile(TOutputFile& AFile, std::string& AError);

struct TInputFilter {
    TInputFilter() = default;
    ~TInputFilter(); // frees queued frames, the queue, the layout and the hardware reference
    TInputFilter(const TInputFilter&) = delete;
    TInputFilter& operator=(const TInputFilter&) = delete;

    AVFilterContext* filter = nullptr;
    TInputStream* ist = nullptr;
    TFilterGraph* graph = nullptr;
    std::string name;
    AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
    AVFifoBuffer* frame_queue = nullptr;
    int32_t format = -1; // -1 until known
    int32_t width = 0;
    int32_t height = 0;
    AVRational sample_aspect_ratio{0, 0};
    int32_t sample_rate = 0;
    int32_t channels = 0;
    AVChannelLayout channel_layout{}; // unset (no channels) until known
    AVBufferRef* hw_frames_ctx = nullptr;
    int32_t eof = 0;
};

struct TOutputFilter {
    TOutputFilter() = default;
    ~TOutputFilter(); // frees the pad, the layout and the layout list
    TOutputFilter(const TOutputFilter&) = delete;
    TOutputFilter& operator=(const TOutputFilter&) = delete;

    // Encoder constraints as the format, aformat and format filters take them;
    // empty when nothing constrains the output. AGraph gets its automatic
    // conversion switched off for a stream that keeps its pixel format.
    std::string ChoosePixFmts(AVFilterGraph* AGraph) const;
    std::string ChooseSampleFmts() const;
    std::string ChooseSampleRates() const;
    std::string ChooseChannelLayouts() const;

    AVFilterContext* filter = nullptr;
    TOutputStream* ost = nullptr; // null while unbound
    TFilterGraph* graph = nullptr;
    std::string name;
    AVFilterInOut* out_tmp = nullptr;
    AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = -1;
    int32_t sample_rate = 0;
    AVChannelLayout channel_layout{};             // unset: none chosen
    std::vector<int32_t> formats;                 // ends in -1
    std::vector<AVChannelLayout> channel_layouts; // ends in a zeroed layout
    std::vector<int32_t> sample_rates;            // ends in 0
};

struct TFilterGraph {
    TFilterGraph() = default;
    ~TFilterGraph() { Cleanup(); }
    TFilterGraph(const TFilterGraph&) = delete;
    TFilterGraph& operator=(const TFilterGraph&) = delete;

    // Detaches every input's and output's filter and frees the library graph.
    void Cleanup();
    bool IsSimple() const { return graph_desc.empty(); }

    int32_t index = 0;
    std::string graph_desc; // empty for a simple graph
    AVFilterGraph* graph = nullptr;
    int32_t reconfiguration = 0;
    std::vector<std::unique_ptr<TInputFilter>> inputs;
    std::vector<std::unique_ptr<TOutputFilter>> outputs;
};

// (Sender, AFormatContext): called right before an input's streams are probed.
using TBeforeFindStreamInfoEvent = std::function<void(plat::TObject* Sender, AVFormatContext* AFormatContext)>;

// A new dictionary holding every entry of ADict with its key cut before the
// first ":"; a later key overwrites an earlier one of the same cut name.
AVDictionary* StripSpecifiers(const AVDictionary* ADict);

// Microseconds, the engine's own time base.
constexpr AVRational TimeBaseQ{1, AV_TIME_BASE};

// Bytes of one packet record of the libraries: "max_muxing_queue_size" is
// kept in bytes, the queue itself counts packets.
constexpr int32_t PacketRecordSize = 88;
// The default of "muxing_queue_data_threshold": packet data a stream may
// hold before its file's header is written, whatever the packet count.
constexpr int32_t MuxingQueueDataThreshold = 50 * 1024 * 1024;

// A -tag text: a number (decimal, 0x hexadecimal or 0 octal), or else up to
// four characters as a little-endian tag.
uint32_t CodecTagFromText(const char* AText);

// The codec options of a file (AGroupOpts, specifiers stripped) that none of
// the file's streams took: ATaken holds each stream's own dictionary.
AVDictionary* UnusedCodecOptions(const AVDictionary* AGroupOpts, const std::vector<const AVDictionary*>& ATaken);

// The text and bitmap subtitle bits of a codec's properties; 0 without a
// descriptor.
int SubtitleKind(const AVCodecDescriptor* ADescriptor);

// The dictionary of a metadata type ('g', 'c', 'p') inside a container; null
// for 's', which the caller picks stream by stream. An index out of range
// sets AError to "Invalid <chapter|program> index <n> " followed by ATail.
AVDictionary** MetadataOf(char AType, AVFormatContext* AContext, int AIndex, const char* ATail, std::string& AError);

// Copies the input's chapters that fall into the output's time span, shifted
// to the output's start; 0 or -12.
int CopyChapters(TInputFile& AInputFile, TOutputFile& AOutputFile, bool ACopyMetadata);
// 1 when the stream has or got a channel layout (guessed from its channel
// count), else 0.
int GuessInputChannelLayout(TInputStream* AStream);
// The file's bytes followed by one zero byte, allocated with av_malloc (the
// caller frees it); null with a logged error when it cannot be read.
char* ReadWholeFile(const char* AFileName);

// The engine object's option part ---------------------------------------------------

class TCustomFFmpegOpt;
using TOptionMethod = int (TCustomFFmpegOpt::*)(TFileOptionsContext* o, const char* opt, const char* arg);

class TCustomFFmpegOpt : public plat::TObject {
public:
    TCustomFFmpegOpt();
    ~TCustomFFmpegOpt() override;
    TCustomFFmpegOpt(const TCustomFFmpegOpt&) = delete;
    TCustomFFmpegOpt& operator=(const TCustomFFmpegOpt&) = delete;

    const std::string& LastErrMsg() const { return FLastErrMsg; }
    int64_t OutputDuration() const { return FOutputDuration; }

    // An option that no stream or format used raises (see AssertAVOptions),
    // and an invalid option ends the parse of an option string.
    bool HaltOnInvalidOption = true;

    // Builds the option table once; ParseOptions builds it when nobody did.
    void InitOptionDef();
    const TOptionDef* OptionDef() const { return FOptionDef; }

    void InitOptions(TFileOptionsContext& AContext);
    void UninitOptions(TFileOptionsContext& AContext);

    // Parses one file's option string (and its preset text) into AContext.
    // AGroupName is "input file" or "output file", AFlags OPT_INPUT or
    // OPT_OUTPUT. 0, or a negative code with LastErrMsg set (only the code
    // when HaltOnInvalidOption is off: then the result is 0). A number or time
    // text that cannot be read raises out of it.
    int ParseOptions(TFileOptionsContext& AContext, const std::string& AOptions, const std::string& APresets,
                     const std::string& AGroupName, const char* AFileName, int AFlags);
    // Lines of "name=value" (lines also split at "<CRLF>"); codec names by
    // acodec/vcodec/scodec/dcodec, library options into the file's own
    // dictionaries.
    int ParsePresets(TFileOptionsContext& AContext, const std::string& APresets, const std::string& AName);
    // Stores a library option into the file group's own codec and format
    // dictionaries.
    int OptDefaultNew(TFileOptionsContext* o, const char* opt, const char* arg);

    // The last entry of a per-stream list whose specifier selects the stream
    // overwrites AValue; AValue is left alone when none does. A malformed
    // specifier raises through FatalError.
    template <class T>
    void MatchPerStreamOpt(const TSpecifierList<T>& AList, AVFormatContext* s, AVStream* st, T& AValue) {
        for (const TSpecifierOpt<T>& entry : AList)
            if (MatchesStream(entry.specifier, s, st)) AValue = entry.value;
    }
    // For text lists: AValue points into the list (valid until UninitOptions).
    void MatchPerStreamOpt(const TSpecifierList<std::string>& AList, AVFormatContext* s, AVStream* st,
                           const char*& AValue);

    [[noreturn]] void FatalError(const std::string& AMessage);
    [[noreturn]] void FatalErrorFmt(const char* AFormat, ...) __attribute__((format(printf, 2, 3)));
    [[noreturn]] void AbortCodecExperimental();
    void RemoveAVOptions(AVDictionary*& ADict, const AVDictionary* ASource);
    // Reports the first option left in ADict (one that nothing consumed).
    void AssertAVOptions(const AVDictionary* ADict);

    // Opens one input: parses its option string, opens and probes the file,
    // seeks to the start time and records the file and its streams. The new
    // input's index, or a negative code with LastErrMsg set; some failures
    // raise FFmpegException. AContext must come from InitOptions.
    int OpenInputFile(TFileOptionsContext& AContext, const std::string& AOptions, const std::string& APresets,
                      const std::string& AFileName);
    // The same with an option context of its own, released whatever happens.
    int OpenInputFile(const std::string& AOptions, const std::string& APresets, const std::string& AFileName);
    int OpenOutputFile(const std::string& AOptions, const std::string& APresets, const std::string& AFileName);
    void AddInputStreams(TFileOptionsContext& AContext, AVFormatContext* AFormatContext);
    // The stream's -c decoder (whose id becomes the stream's codec id), else
    // the registered decoder of its codec id.
    const AVCodec* ChooseDecoder(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, AVStream* AStream);
    // An encoder or decoder by name or codec descriptor name; raises for an
    // unknown name or one of another media type.
    const AVCodec* FindCodec(const char* AName, AVMediaType AType, bool AEncoder);
    // Writes the stream's extradata to AFileName; an empty name, or one that
    // names a folder, takes the stream's "filename" tag inside that folder.
    void DumpAttachment(AVStream* AStream, const char* AFileName);
    // May AFileName be written (-y, -n, existing files, the inputs)?
    bool CheckFileOverwrite(const char* AFileName);

    // Metadata maps of the output open: "g", "s[:stream specifier]", "c[:index]",
    // "p[:index]". 0, or -1 (or the match error) with LastErrMsg set.
    int ParseMetaType(const char* AText, char& AType, int& AIndex, const char*& AStreamSpecifier);
    int CopyMetadata(const char* AOutSpecifier, const char* AInSpecifier, AVFormatContext* AOutput,
                     AVFormatContext* AInput, TFileOptionsContext& AContext);

    // Opens one output: parses its option string, creates the container, its
    // streams and simple filter graphs, and checks that the file may be
    // written there; the file itself is opened when the conversion starts
    // (OpenOutputTargets). The new output's index, or a negative value with
    // LastErrMsg set; failures of the stream and filter routines raise
    // FFmpegException.
    int OpenOutputFile(TFileOptionsContext& AContext, const std::string& AOptions, const std::string& APresets,
                       const std::string& AFileName);
    // Opens the files of the outputs for writing (a plain file under its
    // temporary name); 0, or a negative code with LastErrMsg set.
    int OpenOutputTargets();
    // Every temporary file OpenOutputTargets made, whether it has gone since
    // or not. From any thread.
    std::vector<std::string> TemporaryOutputs() const;

    // Output streams (ASourceIndex: index in the input streams, or -1).
    TOutputStream* NewOutputStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, AVMediaType AType,
                                   int ASourceIndex);
    TOutputStream* NewVideoStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, int ASourceIndex);
    TOutputStream* NewAudioStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, int ASourceIndex);
    TOutputStream* NewSubtitleStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, int ASourceIndex);
    TOutputStream* NewDataStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, int ASourceIndex);
    TOutputStream* NewUnknownStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, int ASourceIndex);
    TOutputStream* NewAttachmentStream(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                       int ASourceIndex);
    int ChooseEncoder(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, TOutputStream* AStream);
    std::string GetOutputStreamFilters(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                       TOutputStream* AStream);
    // The stream's "-filter_script" and "-filter" values.
    void MatchStreamFilters(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, TOutputStream* AStream);
    void CheckStreamcopyFilters(TFileOptionsContext& AContext, AVFormatContext* AFormatContext, TOutputStream* AStream,
                                AVMediaType AType);
    void ParseMatrixCoeffs(uint16_t* ADest, const char* AText);

    // Filter graphs.
    int InitSimpleFilterGraph(TInputStream* AInput, TOutputStream* AOutput);
    int InitComplexFilters();
    int InitComplexFilterGraph(TFilterGraph* AGraph);
    void InitInputFilter(TFilterGraph* AGraph, AVFilterInOut* AInput);
    void InitOutputFilter(TOutputFilter* AFilter, TFileOptionsContext& AContext, AVFormatContext* AFormatContext);
    std::string DescribeFilterLink(TFilterGraph* AGraph, AVFilterInOut* APad, bool AIsInput);
    int ConfigureFilterGraph(TFilterGraph* AGraph);
    int ConfigureInputFilter(TFilterGraph* AGraph, TInputFilter* AFilter, AVFilterInOut* APad);
    int ConfigureInputVideoFilter(TFilterGraph* AGraph, TInputFilter* AFilter, AVFilterInOut* APad);
    int ConfigureInputAudioFilter(TFilterGraph* AGraph, TInputFilter* AFilter, AVFilterInOut* APad);
    int Sub2VideoPrepare(TInputStream* AStream, TInputFilter* AFilter);
    int ConfigureOutputFilter(TFilterGraph* AGraph, TOutputFilter* AFilter, AVFilterInOut* APad);
    int ConfigureOutputVideoFilter(TFilterGraph* AGraph, TOutputFilter* AFilter, AVFilterInOut* APad);
    int ConfigureOutputAudioFilter(TFilterGraph* AGraph, TOutputFilter* AFilter, AVFilterInOut* APad);

    // Codec options no stream of a file took (AUnused): one of the other
    // direction gives the returned error text, the rest only a warning. Empty
    // when nothing is wrong.
    std::string CheckUnusedCodecOptions(const AVDictionary* AUnused, bool AOutput, int AFileIndex,
                                        const char* AFileName);

    TFFOptions& Options() { return FOptions; }
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Value) { FOnBeforeFindStreamInfo = std::move(Value); }

protected:
    // Bits per pixel of the hook bitmaps ("VideoHookBitsPixel").
    virtual int OptVideoHookBitsPixel(TFileOptionsContext* o, const char* opt, const char* arg) = 0;

    // The libraries call these while a blocking read or write waits; non-zero
    // aborts it.
    static int ReadInterruptCallback(void* AOpaque);
    static int WriteInterruptCallback(void* AOpaque);

    // Option handlers (the option table points to them by name).
    int OptIgnored(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptUnsupported(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptOverwrite(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptNoOverwrite(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptHookNoEffect(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptLogLevel(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptMaxAlloc(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptCpuFlags(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptProgress(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptVsync(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptTarget(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptMap(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptMapChannel(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptAttach(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptStreamId(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptRecordingTimestamp(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptSdpFile(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptInitHwDevice(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptFilterHwDevice(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptVideoCodec(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptAudioCodec(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptSubtitleCodec(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptDataCodec(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptRemoved(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptChannel(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptStandard(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptVideoFrames(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptAudioFrames(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptDataFrames(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptQScale(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptProfile(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptBitrate(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptVideoFilters(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptAudioFilters(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptOld2New(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptAudioQScale(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptTimecode(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptChannelLayout(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptFilterComplex(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptFilterComplexScript(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptVstats(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptVstatsFile(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptPreset(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptTimeStart(TFileOptionsContext* o, const char* opt, const char* arg);
    int OptTimeLength(TFileOptionsContext* o, const char* opt, const char* arg);

    // Engine-wide settings that options change.
    AVBufferRef* Fhw_device_ctx = nullptr;
    std::shared_ptr<THWDevice> Ffilter_hw_device;
    std::string Fvstats_filename;
    std::string Fsdp_filename;
    float Faudio_drift_threshold = 0.1f;
    float Fdts_delta_threshold = 10;
    float Fdts_error_threshold = 3600 * 30;
    int32_t Faudio_volume = 256;
    int32_t Faudio_sync_method = 0;
    int32_t Fvideo_sync_method = VSYNC_AUTO;
    float Fframe_drop_threshold = 0;
    int32_t Fdo_deinterlace = 0;
    int32_t Fdo_hex_dump = 0;
    int32_t Fdo_pkt_dump = 0;
    int32_t Fcopy_ts = 0;
    int32_t Fstart_at_zero = 0;
    int32_t Fcopy_tb = -1;
    int32_t Fdebug_ts = 0;
    int32_t Fexit_on_error = 0;
    int32_t Fprint_stats = -1;
    int32_t Fqp_hist = 0;
    int32_t Fframe_bits_per_raw_sample = 0;
    float Fmax_error_rate = 2.0f / 3;
    int32_t Ffilter_nbthreads = 0;
    int32_t Ffilter_complex_nbthreads = 0;
    int32_t Fvstats_version = 2;
    int32_t Fintra_only = 0;
    // The libraries' own text for the last graph that failed to configure.
    std::string FFilterErrorCause;
    int32_t Ffile_overwrite = 0;
    int32_t Fno_file_overwrite = 0;
    int32_t Fdo_psnr = 0;
    int32_t Finput_sync = 0;
    int32_t Finput_stream_potentially_available = 0;
    int32_t Fignore_unknown_streams = 0;
    int32_t Fcopy_unknown_streams = 0;
    int32_t Ffind_stream_info = 1;
    std::string Fqsv_device;
    AVIOContext* Fprogress_avio = nullptr;

    // Files and streams, in the order they were opened; the counts are the
    // sizes.
    std::vector<std::unique_ptr<TInputStream>> Finput_streams;
    std::vector<std::unique_ptr<TInputFile>> Finput_files;
    std::vector<std::unique_ptr<TOutputStream>> Foutput_streams;
    std::vector<std::unique_ptr<TOutputFile>> Foutput_files;
    std::vector<std::unique_ptr<TFilterGraph>> Ffiltergraphs;

    TFFOptions FOptions;
    // Rows 0 to 189 and the terminator; the rest stays empty.
    std::array<TOptionDef, 200> _OptionDef{};
    TOptionDef* FOptionDef = nullptr;

    int32_t Frate_emu = 0;
    std::atomic<bool> FBroken{false};
    int32_t FReadTimeout = 30000; // milliseconds; 0 or less: none
    int32_t FWriteTimeout = 30000;
    AVIOInterruptCB FReadCallback{};
    int64_t FLastRead = INT64_MAX; // microseconds; INT64_MAX: no operation under way
    AVIOInterruptCB FWriteCallback{};
    int64_t FLastWrite = INT64_MAX;
    int64_t FInputDuration = -1;
    int64_t FOutputDuration = -1;
    std::string FLastErrMsg;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    mutable std::mutex FTemporaryLock;
    std::vector<std::string> FTemporaryOutputs;

private:
    bool MatchesStream(const std::string& ASpecifier, AVFormatContext* s, AVStream* st);
    int ApplyCodecOption(TFileOptionsContext* o, const char* AKey, const char* arg);
    int ApplySeconds(TFileOptionsContext* o, const char* arg, const char* ATarget);
    // -to becomes a -t (-t wins when both are given); false when -to is not
    // past the start.
    bool ApplyStopTime(TFileOptionsContext& o);
    int AddFilterGraph(const std::string& ADescription);
    int ApplyPresetLine(TFileOptionsContext& AContext, const std::string& ALine, const std::string& ASyntaxPrefix,
                        const std::string& AFailurePrefix);
};

} // namespace engine
