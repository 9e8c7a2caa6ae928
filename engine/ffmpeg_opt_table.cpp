// The engine's option table: the rows of the FFmpeg tool's option list, in its
// order, and the program's own rows. Written once here; InitOptionDef expands
// it into the engine object's rows and checks every destination at compile time.
#include "engine/ffmpeg_opt.h"

namespace engine {

namespace {

// Flag sets shared by several rows.
constexpr int ARG = HAS_ARG;
// EXP goes into the flag word only. Adding it to a row or taking it away leaves the row's kind (V,
// C or H) and its destination as they were, so "dump" with EXP and "stats" without it are filled
// in the same way.
constexpr int EXP = OPT_EXPERT;
// IN and OUT are separate bits that tell which side of the command line a row belongs to: "re" has
// IN, "map" has OUT, and "loglevel" has neither. The Windows headers define IN and OUT as empty
// macros, so if such a header came in ahead of these lines the names would vanish and the
// declarations would not compile.
constexpr int IN = OPT_INPUT;
// The table macro holds these short names as plain text, and they are looked up only where the
// rows expand, inside InitOptionDef. They therefore have to stay visible down to that method, and
// a local name there such as OUT or ARG would silently change the flags of the rows.
constexpr int OUT = OPT_OUTPUT;
// Both bits are set, meaning that the row fits an input as well as an output; it is not a third
// kind of its own. Code that tests a row has to mask with one bit, because comparing the flags for
// equality with OPT_INPUT would miss rows such as "f" or "ss".
constexpr int INOUT = OPT_INPUT | OPT_OUTPUT;

// Turns a handler method into a plain function that an option row can store. The method is a
// template argument, so there is one function per handler method and the row needs no member
// pointer, just this function and the object. Example: the "map" row holds the instance for
// OptMap; called with opt "map", it runs OptMap, which goes through RefuseWithoutInputs, sets the
// text Option "map" is not supported yet and gives back AVERROR(EINVAL).
template <TOptionMethod M> int CallOptionMethod(void* AObject, void* o, const char* opt, const char* arg) {
    // Both casts undo a conversion to void* and check nothing at run time. AObject has to be the
    // TCustomFFmpegOpt pointer that InitOptionDef stored as this, and o has to have been a
    // TFileOptionsContext pointer before it became void*. A null o stays null and reaches the
    // handler that way. The handler's return code is passed on unchanged, so a negative error code
    // is not lost here.
    return (static_cast<TCustomFFmpegOpt*>(AObject)->*M)(static_cast<TFileOptionsContext*>(o), opt, arg);
}

} // namespace

// V: a value row writing a field of the engine object.
// C: a value row writing a field of the file's option context (OPT_OFFSET or
//    OPT_SPEC).
// H: a row served by a handler method.
// clang-format off
#define FF_OPTION_TABLE(V, C, H) \
    H("L",            OPT_EXIT, OptIgnored, "show license", nullptr) \
    H("h",            OPT_EXIT, OptIgnored, "show help", "topic") \
    H("?",            OPT_EXIT, OptIgnored, "show help", "topic") \
    H("help",         OPT_EXIT, OptIgnored, "show help", "topic") \
    H("-help",        OPT_EXIT, OptIgnored, "show help", "topic") \
    H("version",      OPT_EXIT, OptIgnored, "show version", nullptr) \
    H("buildconf",    OPT_EXIT, OptIgnored, "show build configuration", nullptr) \
    H("formats",      OPT_EXIT, OptIgnored, "show available formats", nullptr) \
    H("muxers",       OPT_EXIT, OptIgnored, "show available muxers", nullptr) \
    H("demuxers",     OPT_EXIT, OptIgnored, "show available demuxers", nullptr) \
    H("devices",      OPT_EXIT, OptIgnored, "show available devices", nullptr) \
    H("codecs",       OPT_EXIT, OptIgnored, "show available codecs", nullptr) \
    H("decoders",     OPT_EXIT, OptIgnored, "show available decoders", nullptr) \
    H("encoders",     OPT_EXIT, OptIgnored, "show available encoders", nullptr) \
    H("bsfs",         OPT_EXIT, OptIgnored, "show available bit stream filters", nullptr) \
    H("protocols",    OPT_EXIT, OptIgnored, "show available protocols", nullptr) \
    H("filters",      OPT_EXIT, OptIgnored, "show available filters", nullptr) \
    H("pix_fmts",     OPT_EXIT, OptIgnored, "show available pixel formats", nullptr) \
    H("layouts",      OPT_EXIT, OptIgnored, "show standard channel layouts", nullptr) \
    H("sample_fmts",  OPT_EXIT, OptIgnored, "show available audio sample formats", nullptr) \
    H("colors",       OPT_EXIT, OptIgnored, "show available color names", nullptr) \
    H("loglevel",     ARG, OptLogLevel, "set logging level", "loglevel") \
    H("v",            ARG, OptLogLevel, "set logging level", "loglevel") \
    H("report",       0, OptUnsupported, "generate a report", nullptr) \
    H("max_alloc",    ARG, OptMaxAlloc, "set maximum size of a single allocated block", "bytes") \
    H("cpuflags",     ARG, OptCpuFlags, "force specific cpu flags", "flags") \
    H("hide_banner",  OPT_BOOL | EXP, OptIgnored, "do not show program banner", "hide_banner") \
    C("f",            ARG | OPT_STRING | OPT_OFFSET | INOUT, format, "force format", "fmt") \
    H("y",            OPT_BOOL, OptOverwrite, "overwrite output files", nullptr) \
    H("n",            OPT_BOOL, OptNoOverwrite, "never overwrite output files", nullptr) \
    V("ignore_unknown", OPT_BOOL, Fignore_unknown_streams, "Ignore unknown stream types", nullptr) \
    V("copy_unknown", OPT_BOOL | EXP, Fcopy_unknown_streams, "Copy unknown stream types", nullptr) \
    C("c",            ARG | OPT_STRING | OPT_SPEC | INOUT, codec_names, "codec name", "codec") \
    C("codec",        ARG | OPT_STRING | OPT_SPEC | INOUT, codec_names, "codec name", "codec") \
    H("pre",          OPT_EXIT, OptUnsupported, "preset name", "preset") \
    H("map",          ARG | EXP | OPT_PERFILE | OUT, OptMap, "set input stream mapping", \
      "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]") \
    H("map_channel",  ARG | EXP | OPT_PERFILE | OUT, OptMapChannel, "map an audio channel from one stream to another", \
      "file.stream.channel[:syncfile.syncstream]") \
    C("map_metadata", ARG | OPT_STRING | OPT_SPEC | OUT, metadata_map, \
      "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]") \
    C("map_chapters", ARG | EXP | OPT_INT | OPT_OFFSET | OUT, chapters_input_file, "set chapters mapping", \
      "input_file_index") \
    C("t",            ARG | OPT_TIME | OPT_OFFSET | INOUT, recording_time, \
      "record or transcode \"duration\" seconds of audio/video", "duration") \
    C("t_microsecond", ARG | OPT_INT64 | OPT_OFFSET | INOUT, recording_time, \
      "record or transcode \"duration\" seconds of audio/video", "duration") \
    C("to",           ARG | OPT_TIME | OPT_OFFSET | INOUT, stop_time, "record or transcode stop time", "time_stop") \
    C("to_microsecond", ARG | OPT_INT64 | OPT_OFFSET | OUT, stop_time, "record or transcode stop time", "time_stop") \
    C("fs",           ARG | OPT_INT64 | OPT_OFFSET | OUT, limit_filesize, "set the limit file size in bytes", \
      "limit_size") \
    C("ss",           ARG | OPT_TIME | OPT_OFFSET | INOUT, start_time, "set the start time offset", "time_off") \
    C("ss_microsecond", ARG | OPT_INT64 | OPT_OFFSET | INOUT, start_time, "set the start time offset", "time_off") \
    C("sseof",        ARG | OPT_TIME | OPT_OFFSET | IN, start_time_eof, \
      "set the start time offset relative to EOF", "time_off") \
    C("seek_timestamp", ARG | OPT_INT | OPT_OFFSET | IN, seek_timestamp, \
      "enable/disable seeking by timestamp with -ss", nullptr) \
    C("accurate_seek", OPT_BOOL | EXP | OPT_OFFSET | IN, accurate_seek, \
      "enable/disable accurate seeking with -ss", nullptr) \
    C("itsoffset",    ARG | EXP | OPT_TIME | OPT_OFFSET | IN, input_ts_offset, "set the input ts offset", "time_off") \
    C("itsoffset_microsecond", ARG | EXP | OPT_INT64 | OPT_OFFSET | IN, input_ts_offset, "set the input ts offset", \
      "time_off") \
    C("itsscale",     ARG | EXP | OPT_DOUBLE | OPT_SPEC | IN, ts_scale, "set the input ts scale", "scale") \
    H("timestamp",    ARG | OPT_PERFILE | OUT, OptRecordingTimestamp, \
      "set the recording timestamp ('now' to set the current time)", "time") \
    C("metadata",     ARG | OPT_STRING | OPT_SPEC | OUT, metadata, "add metadata", "string=string") \
    C("program",      ARG | OPT_STRING | OPT_SPEC | OUT, program, "add program with specified streams", \
      "title=string:st=number...") \
    H("dframes",      ARG | EXP | OPT_PERFILE | OUT, OptDataFrames, "set the number of data frames to output", "number") \
    H("benchmark",    OPT_EXIT, OptUnsupported, "add timings for benchmarking", nullptr) \
    H("benchmark_all", OPT_EXIT, OptUnsupported, "add timings for each task", nullptr) \
    H("progress",     ARG | EXP, OptProgress, "write program-readable progress information", "url") \
    H("stdin",        OPT_EXIT, OptUnsupported, "enable or disable interaction on standard input", nullptr) \
    H("timelimit",    OPT_EXIT, OptUnsupported, "set max runtime in seconds in CPU user time", "limit") \
    V("dump",         OPT_BOOL | EXP, Fdo_pkt_dump, "dump each input packet", nullptr) \
    V("hex",          OPT_BOOL | EXP, Fdo_hex_dump, "when dumping packets, also dump the payload", nullptr) \
    C("re",           OPT_BOOL | EXP | OPT_OFFSET | IN, rate_emu, "read input at native frame rate", nullptr) \
    H("target",       ARG | OPT_PERFILE | OUT, OptTarget, \
      "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or \"dv50\" with optional prefixes " \
      "\"pal-\", \"ntsc-\" or \"film-\")", "type") \
    H("vsync",        ARG | EXP, OptVsync, "video sync method", "") \
    V("frame_drop_threshold", ARG | EXP | OPT_FLOAT, Fframe_drop_threshold, "frame drop threshold", "") \
    V("async",        ARG | EXP | OPT_INT, Faudio_sync_method, "audio sync method", "") \
    V("adrift_threshold", ARG | EXP | OPT_FLOAT, Faudio_drift_threshold, "audio drift threshold", "threshold") \
    V("copyts",       OPT_BOOL | EXP, Fcopy_ts, "copy timestamps", nullptr) \
    V("start_at_zero", OPT_BOOL | EXP, Fstart_at_zero, "shift input timestamps to start at 0 when using copyts", \
      nullptr) \
    V("copytb",       ARG | EXP | OPT_INT, Fcopy_tb, "copy input stream time base when stream copying", "mode") \
    C("shortest",     OPT_BOOL | EXP | OPT_OFFSET | OUT, shortest, "finish encoding within shortest input", nullptr) \
    C("bitexact",     OPT_BOOL | EXP | OPT_OFFSET | INOUT, bitexact, "bitexact mode", nullptr) \
    C("apad",         ARG | OPT_STRING | OPT_SPEC | OUT, apad, "audio pad", "") \
    V("dts_delta_threshold", ARG | EXP | OPT_FLOAT, Fdts_delta_threshold, "timestamp discontinuity delta threshold", \
      "threshold") \
    V("dts_error_threshold", ARG | EXP | OPT_FLOAT, Fdts_error_threshold, "timestamp error delta threshold", \
      "threshold") \
    V("xerror",       OPT_BOOL | EXP, Fexit_on_error, "exit on error", "error") \
    H("abort_on",     ARG | EXP, OptIgnored, "abort on the specified condition flags", "flags") \
    C("copyinkf",     OPT_BOOL | EXP | OPT_SPEC | OUT, copy_initial_nonkeyframes, "copy initial non-keyframes", \
      nullptr) \
    C("copypriorss",  ARG | EXP | OPT_INT | OPT_SPEC | OUT, copy_prior_start, \
      "copy or discard frames before start time", nullptr) \
    C("frames",       ARG | OPT_INT64 | OPT_SPEC | OUT, max_frames, "set the number of frames to output", "number") \
    C("tag",          ARG | EXP | OPT_STRING | OPT_SPEC | INOUT, codec_tags, "force codec tag/fourcc", "fourcc/tag") \
    C("q",            ARG | EXP | OPT_DOUBLE | OPT_SPEC | OUT, qscale, "use fixed quality scale (VBR)", "q") \
    H("qscale",       ARG | EXP | OPT_PERFILE | OUT, OptQScale, "use fixed quality scale (VBR)", "q") \
    H("profile",      ARG | EXP | OPT_PERFILE | OUT, OptProfile, "set profile", "profile") \
    C("filter",       ARG | OPT_STRING | OPT_SPEC | OUT, filters, "set stream filtergraph", "filter_graph") \
    V("filter_threads", ARG | OPT_INT, Ffilter_nbthreads, "number of non-complex filter threads", nullptr) \
    C("filter_script", ARG | OPT_STRING | OPT_SPEC | OUT, filter_scripts, \
      "read stream filtergraph description from a file", "filename") \
    C("reinit_filter", ARG | OPT_INT | OPT_SPEC | IN, reinit_filters, \
      "reinit filtergraph on input parameter changes", "") \
    H("filter_complex", ARG | EXP, OptFilterComplex, "create a complex filtergraph", "graph_description") \
    V("filter_complex_threads", ARG | OPT_INT, Ffilter_complex_nbthreads, "number of threads for -filter_complex", \
      nullptr) \
    H("lavfi",        ARG | EXP, OptFilterComplex, "create a complex filtergraph", "graph_description") \
    H("filter_complex_script", ARG | EXP, OptFilterComplexScript, \
      "read complex filtergraph description from a file", "filename") \
    V("stats",        OPT_BOOL, Fprint_stats, "print progress report during encoding", nullptr) \
    H("attach",       ARG | EXP | OPT_PERFILE | OUT, OptAttach, "add an attachment to the output file", "filename") \
    C("dump_attachment", ARG | EXP | OPT_STRING | OPT_SPEC | IN, dump_attachment, \
      "extract an attachment into a file", "filename") \
    C("stream_loop",  ARG | EXP | OPT_INT | OPT_OFFSET | IN, loop, \
      "set number of times input stream shall be looped", "loop count") \
    V("debug_ts",     OPT_BOOL | EXP, Fdebug_ts, "print timestamp debugging info", nullptr) \
    V("max_error_rate", ARG | OPT_FLOAT, Fmax_error_rate, \
      "ratio of errors (0.0: no errors, 1.0: 100% errors) above which the conversion fails", "maximum error rate") \
    C("discard",      ARG | OPT_STRING | OPT_SPEC | IN, discard, "discard", "") \
    C("disposition",  ARG | OPT_STRING | OPT_SPEC | OUT, disposition, "disposition", "") \
    C("thread_queue_size", ARG | EXP | OPT_INT | OPT_OFFSET | IN, thread_queue_size, \
      "set the maximum number of queued packets from the demuxer", nullptr) \
    V("find_stream_info", OPT_BOOL | EXP | OPT_PERFILE | IN, Ffind_stream_info, \
      "read and decode the streams to fill missing information with heuristics", nullptr) \
    H("vframes",      ARG | OPT_VIDEO | OPT_PERFILE | OUT, OptVideoFrames, "set the number of video frames to output", \
      "number") \
    C("r",            ARG | OPT_VIDEO | OPT_STRING | OPT_SPEC | INOUT, frame_rates, \
      "set frame rate (Hz value, fraction or abbreviation)", "rate") \
    C("s",            ARG | OPT_VIDEO | OPT_SUBTITLE | OPT_STRING | OPT_SPEC | INOUT, frame_sizes, \
      "set frame size (WxH or abbreviation)", "size") \
    C("aspect",       ARG | OPT_VIDEO | OPT_STRING | OPT_SPEC | OUT, frame_aspect_ratios, \
      "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect") \
    C("pix_fmt",      ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | INOUT, frame_pix_fmts, "set pixel format", \
      "format") \
    V("bits_per_raw_sample", ARG | OPT_VIDEO | OPT_INT, Fframe_bits_per_raw_sample, \
      "set the number of bits per raw sample", "number") \
    V("intra",        OPT_VIDEO | OPT_BOOL | EXP, Fintra_only, "deprecated use -g 1", nullptr) \
    C("vn",           OPT_VIDEO | OPT_BOOL | OPT_OFFSET | INOUT, video_disable, "disable video", nullptr) \
    C("rc_override",  ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | OUT, rc_overrides, \
      "rate control override for specific intervals", "override") \
    H("vcodec",       ARG | OPT_VIDEO | OPT_PERFILE | INOUT, OptVideoCodec, "force video codec ('copy' to copy stream)", \
      "codec") \
    H("sameq",        OPT_VIDEO | EXP, OptRemoved, "Removed", nullptr) \
    H("same_quant",   OPT_VIDEO | EXP, OptRemoved, "Removed", nullptr) \
    H("timecode",     ARG | OPT_VIDEO | OPT_PERFILE | OUT, OptTimecode, "set initial TimeCode value.", \
      "hh:mm:ss[:;.]ff") \
    C("pass",         ARG | OPT_VIDEO | OPT_INT | OPT_SPEC | OUT, pass, "select the pass number (1 to 3)", "n") \
    C("passlogfile",  ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | OUT, passlogfiles, \
      "select two pass log file name prefix", "prefix") \
    V("deinterlace",  OPT_VIDEO | OPT_BOOL | EXP, Fdo_deinterlace, \
      "this option is deprecated, use the yadif filter instead", nullptr) \
    V("psnr",         OPT_VIDEO | OPT_BOOL | EXP, Fdo_psnr, "calculate PSNR of compressed frames", nullptr) \
    H("vstats",       OPT_VIDEO | EXP, OptVstats, "dump video coding statistics to file", nullptr) \
    H("vstats_file",  ARG | OPT_VIDEO | EXP, OptVstatsFile, "dump video coding statistics to file", "file") \
    V("vstats_version", ARG | OPT_VIDEO | OPT_INT | EXP, Fvstats_version, "version of the vstats format to use", \
      nullptr) \
    H("vf",           ARG | OPT_VIDEO | OPT_PERFILE | OUT, OptVideoFilters, "set video filters", "filter_graph") \
    C("intra_matrix", ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | OUT, intra_matrices, \
      "specify intra matrix coeffs", "matrix") \
    C("inter_matrix", ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | OUT, inter_matrices, \
      "specify inter matrix coeffs", "matrix") \
    C("chroma_intra_matrix", ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | OUT, chroma_intra_matrices, \
      "specify intra matrix coeffs", "matrix") \
    C("top",          ARG | EXP | OPT_VIDEO | OPT_INT | OPT_SPEC | INOUT, top_field_first, \
      "top=1/bottom=0/auto=-1 field first", "") \
    H("vtag",         ARG | EXP | OPT_VIDEO | OPT_PERFILE | OUT, OptOld2New, "force video tag/fourcc", "fourcc/tag") \
    V("qphist",       OPT_VIDEO | OPT_BOOL | EXP, Fqp_hist, "show QP histogram", nullptr) \
    C("force_fps",    OPT_VIDEO | OPT_BOOL | EXP | OPT_SPEC | OUT, force_fps, \
      "force the selected framerate, disable the best supported framerate selection", nullptr) \
    H("streamid",     ARG | EXP | OPT_VIDEO | OPT_PERFILE | OUT, OptStreamId, "set the value of an outfile streamid", \
      "streamIndex:value") \
    C("force_key_frames", ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | OUT, forced_key_frames, \
      "force key frames at specified timestamps", "timestamps") \
    H("ab",           ARG | OPT_AUDIO | OPT_PERFILE | OUT, OptBitrate, "audio bitrate (please use -b:a)", "bitrate") \
    H("b",            ARG | OPT_VIDEO | OPT_PERFILE | OUT, OptBitrate, "video bitrate (please use -b:v)", "bitrate") \
    C("hwaccel",      ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | IN, hwaccels, "use HW accelerated decoding", \
      "hwaccel name") \
    C("hwaccel_device", ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | IN, hwaccel_devices, \
      "select a device for HW acceleration", "devicename") \
    C("hwaccel_output_format", ARG | EXP | OPT_VIDEO | OPT_STRING | OPT_SPEC | IN, hwaccel_output_formats, \
      "select output format used with HW accelerated decoding", "format") \
    H("hwaccels",     OPT_EXIT, OptUnsupported, "show available HW acceleration methods", nullptr) \
    C("autorotate",   ARG | OPT_BOOL | EXP | OPT_SPEC | IN, autorotate, "automatically insert correct rotate filters", \
      nullptr) \
    H("aframes",      ARG | OPT_AUDIO | OPT_PERFILE | OUT, OptAudioFrames, "set the number of audio frames to output", \
      "number") \
    H("aq",           ARG | OPT_AUDIO | OPT_PERFILE | OUT, OptAudioQScale, "set audio quality (codec-specific)", \
      "quality") \
    C("ar",           ARG | OPT_AUDIO | OPT_INT | OPT_SPEC | INOUT, audio_sample_rate, \
      "set audio sampling rate (in Hz)", "rate") \
    C("ac",           ARG | OPT_AUDIO | OPT_INT | OPT_SPEC | INOUT, audio_channels, "set number of audio channels", \
      "channels") \
    C("an",           OPT_AUDIO | OPT_BOOL | OPT_OFFSET | INOUT, audio_disable, "disable audio", nullptr) \
    H("acodec",       ARG | OPT_AUDIO | OPT_PERFILE | INOUT, OptAudioCodec, "force audio codec ('copy' to copy stream)", \
      "codec") \
    H("atag",         ARG | EXP | OPT_AUDIO | OPT_PERFILE | OUT, OptOld2New, "force audio tag/fourcc", "fourcc/tag") \
    V("vol",          ARG | OPT_AUDIO | OPT_INT, Faudio_volume, "change audio volume (256=normal)", "volume") \
    C("sample_fmt",   ARG | EXP | OPT_SPEC | OPT_STRING | OPT_AUDIO | INOUT, sample_fmts, "set sample format", \
      "format") \
    H("channel_layout", ARG | EXP | OPT_AUDIO | OPT_PERFILE | INOUT, OptChannelLayout, "set channel layout", \
      "layout") \
    H("af",           ARG | OPT_AUDIO | OPT_PERFILE | OUT, OptAudioFilters, "set audio filters", "filter_graph") \
    C("guess_layout_max", ARG | EXP | OPT_AUDIO | OPT_INT | OPT_SPEC | IN, guess_layout_max, \
      "set the maximum number of channels to try to guess the channel layout", nullptr) \
    C("sn",           OPT_SUBTITLE | OPT_BOOL | OPT_OFFSET | INOUT, subtitle_disable, "disable subtitle", nullptr) \
    H("scodec",       ARG | OPT_SUBTITLE | OPT_PERFILE | INOUT, OptSubtitleCodec, \
      "force subtitle codec ('copy' to copy stream)", "codec") \
    H("stag",         ARG | EXP | OPT_SUBTITLE | OPT_PERFILE | OUT, OptOld2New, "force subtitle tag/fourcc", \
      "fourcc/tag") \
    C("fix_sub_duration", OPT_BOOL | EXP | OPT_SUBTITLE | OPT_SPEC | IN, fix_sub_duration, "fix subtitles duration", \
      nullptr) \
    C("canvas_size",  ARG | OPT_STRING | OPT_SUBTITLE | OPT_SPEC | IN, canvas_sizes, \
      "set canvas size (WxH or abbreviation)", "size") \
    H("vc",           ARG | EXP | OPT_VIDEO, OptChannel, "deprecated, use -channel", "channel") \
    H("tvstd",        ARG | EXP | OPT_VIDEO, OptStandard, "deprecated, use -standard", "standard") \
    V("isync",        OPT_BOOL | EXP, Finput_sync, "this option is deprecated and does nothing", "") \
    C("muxdelay",     ARG | EXP | OPT_FLOAT | OPT_OFFSET | OUT, mux_max_delay, "set the maximum demux-decode delay", \
      "seconds") \
    C("muxpreload",   ARG | EXP | OPT_FLOAT | OPT_OFFSET | OUT, mux_preload, "set the initial demux-decode delay", \
      "seconds") \
    H("sdp_file",     ARG | EXP | OUT, OptSdpFile, "specify a file in which to print sdp information", "file") \
    C("time_base",    ARG | EXP | OPT_STRING | OPT_SPEC | OUT, time_bases, \
      "set the desired time base hint for output stream (1:24, 1:48000 or 0.04166, 2.0833e-5)", "ratio") \
    C("enc_time_base", ARG | EXP | OPT_STRING | OPT_SPEC | OUT, enc_time_bases, \
      "set the desired time base for the encoder (1:24, 1:48000 or 0.04166, 2.0833e-5); 0 uses the frame rate " \
      "(video) or sample rate (audio), -1 the source time base", "ratio") \
    C("bsf",          ARG | EXP | OPT_STRING | OPT_SPEC | OUT, bitstream_filters, \
      "a comma-separated list of bitstream filters", "bitstream_filters") \
    H("absf",         ARG | EXP | OPT_AUDIO | OPT_PERFILE | OUT, OptOld2New, "deprecated", "audio bitstream_filters") \
    H("vbsf",         ARG | EXP | OPT_VIDEO | OPT_PERFILE | OUT, OptOld2New, "deprecated", "video bitstream_filters") \
    H("apre",         ARG | EXP | OPT_AUDIO | OPT_PERFILE | OUT, OptPreset, \
      "set the audio options to the indicated preset", "preset") \
    H("vpre",         ARG | EXP | OPT_VIDEO | OPT_PERFILE | OUT, OptPreset, \
      "set the video options to the indicated preset", "preset") \
    H("spre",         ARG | EXP | OPT_SUBTITLE | OPT_PERFILE | OUT, OptPreset, \
      "set the subtitle options to the indicated preset", "preset") \
    H("fpre",         ARG | EXP | OPT_PERFILE | OUT, OptPreset, "set options from indicated preset file", "filename") \
    C("max_muxing_queue_size", ARG | EXP | OPT_INT | OPT_SPEC | OUT, max_muxing_queue_size, \
      "maximum number of packets that can be buffered while waiting for all streams to initialize", "packets") \
    C("muxing_queue_data_threshold", ARG | EXP | OPT_INT | OPT_SPEC | OUT, muxing_queue_data_threshold, \
      "set the threshold after which max_muxing_queue_size is taken into account", "bytes") \
    H("dcodec",       ARG | EXP | OPT_DATA | OPT_PERFILE | INOUT, OptDataCodec, \
      "force data codec ('copy' to copy stream)", "codec") \
    C("dn",           OPT_BOOL | OPT_VIDEO | OPT_OFFSET | INOUT, data_disable, "disable data", nullptr) \
    V("qsv_device",   ARG | OPT_STRING | EXP, Fqsv_device, \
      "set QSV hardware device (DRM path or X11 display name)", "device") \
    H("init_hw_device", ARG | EXP, OptInitHwDevice, "initialise hardware device", "args") \
    H("filter_hw_device", ARG | EXP, OptFilterHwDevice, "set hardware device used when filtering", "device") \
    H("VideoHookBitsPixel", ARG | EXP | OPT_VIDEO, OptVideoHookBitsPixel, "VideoHookBitsPixel", "bpp") \
    H("TimeStart",    ARG | EXP | OPT_PERFILE | INOUT, OptTimeStart, "TimeStart", nullptr) \
    H("timestart",    ARG | EXP | OPT_PERFILE | INOUT, OptTimeStart, "timestart", nullptr) \
    H("TimeLength",   ARG | EXP | OPT_PERFILE | INOUT, OptTimeLength, "TimeLength", nullptr) \
    H("timelength",   ARG | EXP | OPT_PERFILE | INOUT, OptTimeLength, "timelength", nullptr) \
    H("AudioInputHook",  OPT_EXIT, OptHookNoEffect, "AudioInputHook", nullptr) \
    H("AudioOutputHook", OPT_EXIT, OptHookNoEffect, "AudioOutputHook", nullptr) \
    H("VideoInputHook",  OPT_EXIT, OptHookNoEffect, "VideoInputHook", nullptr) \
    H("VideoOutputHook", OPT_EXIT, OptHookNoEffect, "VideoOutputHook", nullptr) \
    H("FrameInputHook",  OPT_EXIT, OptHookNoEffect, "FrameInputHook", nullptr) \
    H("FrameOutputHook", OPT_EXIT, OptHookNoEffect, "FrameOutputHook", nullptr)
// clang-format on

#define FF_COUNT_ROW(...) +1
// Counts the rows at compile time. All three row kinds are given the same macro, which drops its
// arguments and leaves "+1", so the table turns into 0 +1 +1 and so on, with one term per row. The
// leading 0 gives the first "+1" something to add to. Since the arguments are dropped, a misspelt
// field or handler is not noticed here but in the expansion inside InitOptionDef.
constexpr int OptionRowCount = 0 FF_OPTION_TABLE(FF_COUNT_ROW, FF_COUNT_ROW, FF_COUNT_ROW);
#undef FF_COUNT_ROW
// Stops the build when a row is added or lost by accident, for example through a missing line
// continuation or a bad merge. A deliberate change has to update the number and the text together:
// one more row gives 192 and fails until both are edited. Only the count is checked, so replacing
// one row with another, or using the same name twice, still passes. The terminator is not counted,
// which is why _OptionDef needs space for one element more than this number.
static_assert(OptionRowCount == 191, "the option table has 191 rows");

// Fills _OptionDef from the table, one row at a time in table order, then closes it with an empty
// row and publishes it through FOptionDef. The value rows hold addresses of this object's fields
// and the handler rows hold this, so the finished table serves this one object at its present
// address; copying the rows into another engine object would leave them writing to and calling the
// first one. Names, help texts and argument names come from string literals, which live as long as
// the program, so the rows have nothing of theirs to free.
void TCustomFFmpegOpt::InitOptionDef() {
    // A non-null FOptionDef means that the table is complete, so a second call returns at once and
    // pointers to rows handed out earlier keep their contents. This relies on FOptionDef being
    // null before the first call. The test takes no lock, so the first call has to finish before
    // another thread uses the same object.
    if (FOptionDef) return;
    // The write cursor. Each expanded row fills the element it points to and then moves it on by
    // one, without a bounds check. "L" lands at index 0, "FrameOutputHook" at index 190, and the
    // cursor then stands at index 191 for the terminator, so _OptionDef has to hold at least 192
    // elements before this line runs.
    TOptionDef* row = _OptionDef.data();

// A value row stores the address of a field of this object. The check rejects OPT_OFFSET and
// OPT_SPEC, since those flags mark a destination inside a file's context; OPT_PERFILE is allowed,
// as "find_stream_info" shows. The parentheses around F matter: with ARG | EXP the mask would
// otherwise bind to EXP alone, and the nonzero ARG would make the test fail for a correct row.
// FIELD stays without parentheses in decltype, because with them the type would become a
// reference. The whole row is assigned before u is set; the other order would wipe the address.
#define FF_ENGINE_ROW(N, F, FIELD, HELP, ARGNAME)                                                                      \
    static_assert(!((F) & (OPT_OFFSET | OPT_SPEC)) && FieldFitsFlags<decltype(FIELD)>(F),                              \
                  "option " N ": engine field does not fit the row's flags");                                          \
    *row = TOptionDef{N, F, {}, HELP, ARGNAME};                                                                        \
    row->u.dst_ptr = &FIELD;                                                                                           \
    ++row;
// A context row cannot store an address, because the file's context is not known when the table is
// built. It stores a function that takes a context and returns the address of the field in it, so
// one row serves any number of files. The lambda captures nothing and works on its argument alone,
// which has to be a TFileOptionsContext pointer passed as void*. One of OPT_OFFSET and OPT_SPEC is
// required, the reverse of the engine rows, so a row listed under the wrong letter fails to
// compile. Example: for "ss" the function returns the address of start_time in the given context.
#define FF_CONTEXT_ROW(N, F, FIELD, HELP, ARGNAME)                                                                     \
    static_assert(((F) & (OPT_OFFSET | OPT_SPEC)) && FieldFitsFlags<decltype(TFileOptionsContext::FIELD)>(F),          \
                  "option " N ": context field does not fit the row's flags");                                         \
    *row = TOptionDef{N, F, {}, HELP, ARGNAME};                                                                        \
    row->u.off = [](void* AContext) -> void* { return &static_cast<TFileOptionsContext*>(AContext)->FIELD; };          \
    ++row;
// A handler row pairs the function made for METHOD with this object, and the two have to stay
// together because the function casts the object back to TCustomFFmpegOpt. The flags must have
// neither OPT_OFFSET nor OPT_SPEC, as u then holds a function and an object, not a way to a
// context field. OPT_PERFILE is still fine here, as in "map": the handler receives the context as
// its first argument. In each of the three row macros N has to be a string literal, since it is
// joined to the text of the compile error.
#define FF_HANDLER_ROW(N, F, METHOD, HELP, ARGNAME)                                                                    \
    static_assert(!((F) & (OPT_OFFSET | OPT_SPEC)), "option " N ": a handler row has no context field");               \
    *row = TOptionDef{N, F, {}, HELP, ARGNAME};                                                                        \
    row->u.func_arg = Tfunc_arg{&CallOptionMethod<&TCustomFFmpegOpt::METHOD>, this};                                   \
    ++row;

    // The order of the three macros must match the table's parameters V, C and H. The whole table
    // expands on this one line, so compile errors and debugger steps for any row point here, which
    // is why the checks put the option name in their message. Several names may share a
    // destination: "c" and "codec" both lead to codec_names, "t" and "t_microsecond" both to
    // recording_time though their flags differ, and "lavfi" runs the same handler as
    // "filter_complex". A handler shared like this, such as OptOld2New, can tell its rows apart
    // only by the opt text it is given.
    FF_OPTION_TABLE(FF_ENGINE_ROW, FF_CONTEXT_ROW, FF_HANDLER_ROW)

#undef FF_ENGINE_ROW
#undef FF_CONTEXT_ROW
#undef FF_HANDLER_ROW

    *row = TOptionDef{}; // the terminator; the rows behind it stay empty
    // Set last, once every row and the terminator are written, because the test at the top of this
    // method takes a non-null pointer as proof of a finished table. Set any earlier, it could lead
    // a reader into rows that are still empty. The pointer refers to the storage of _OptionDef and
    // owns nothing, so it must not be freed, and it stays good only while that storage is neither
    // moved nor resized. A reader carries no count and has to stop at the empty row.
    FOptionDef = _OptionDef.data();
}

} // namespace engine
