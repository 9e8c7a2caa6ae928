/*
 * Checks how option strings and presets become settings: values for one file go into a context and
 * its dictionaries, engine-wide values into fields of the engine object. The fixture loads the
 * FFmpeg libraries before it builds an engine, and each parse helper resets the context before it
 * parses, while engine fields keep their values until the engine is replaced. The table tests
 * build an engine of their own and compare its rows with the lists kept here. Later tests match
 * parsed entries against real streams, work on dictionaries directly, and call the interrupt
 * callbacks with clock values set by hand.
 */
#include "engine/ffmpeg_opt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/time.h>
}

#include "engine/ff_logger.h"
#include "tests/support/log_lines.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// The engine object's option part with the derived class's one duty filled in,
// and its state opened up for the tests.
class TTestEngine : public TCustomFFmpegOpt {
public:
    // The table must be filled before OptionDef() or a parse is used. Its rows keep addresses of
    // this object's fields and the object itself as handler data, so a table belongs to exactly
    // one engine and must not be used with another.
    TTestEngine() { InitOptionDef(); }

    std::vector<std::string> BitsPixelArgs;

    using TCustomFFmpegOpt::_OptionDef;
    using TCustomFFmpegOpt::Faudio_drift_threshold;
    using TCustomFFmpegOpt::Faudio_sync_method;
    using TCustomFFmpegOpt::Faudio_volume;
    using TCustomFFmpegOpt::FBroken;
    using TCustomFFmpegOpt::Fcopy_tb;
    using TCustomFFmpegOpt::Fcopy_ts;
    using TCustomFFmpegOpt::Fcopy_unknown_streams;
    using TCustomFFmpegOpt::Fdebug_ts;
    using TCustomFFmpegOpt::Fdo_deinterlace;
    using TCustomFFmpegOpt::Fdo_hex_dump;
    using TCustomFFmpegOpt::Fdo_pkt_dump;
    using TCustomFFmpegOpt::Fdo_psnr;
    using TCustomFFmpegOpt::Fdts_delta_threshold;
    using TCustomFFmpegOpt::Fdts_error_threshold;
    using TCustomFFmpegOpt::Fexit_on_error;
    using TCustomFFmpegOpt::Ffile_overwrite;
    using TCustomFFmpegOpt::Ffilter_complex_nbthreads;
    using TCustomFFmpegOpt::Ffilter_nbthreads;
    using TCustomFFmpegOpt::Ffiltergraphs;
    using TCustomFFmpegOpt::Ffind_stream_info;
    using TCustomFFmpegOpt::Fframe_bits_per_raw_sample;
    using TCustomFFmpegOpt::Fframe_drop_threshold;
    using TCustomFFmpegOpt::Fignore_unknown_streams;
    using TCustomFFmpegOpt::Finput_stream_potentially_available;
    using TCustomFFmpegOpt::Finput_sync;
    using TCustomFFmpegOpt::Fintra_only;
    using TCustomFFmpegOpt::FLastRead;
    using TCustomFFmpegOpt::FLastWrite;
    using TCustomFFmpegOpt::Fmax_error_rate;
    using TCustomFFmpegOpt::Fno_file_overwrite;
    using TCustomFFmpegOpt::Fprint_stats;
    using TCustomFFmpegOpt::Fprogress_avio;
    using TCustomFFmpegOpt::Fqp_hist;
    using TCustomFFmpegOpt::Fqsv_device;
    using TCustomFFmpegOpt::FReadCallback;
    using TCustomFFmpegOpt::FReadTimeout;
    using TCustomFFmpegOpt::Fsdp_filename;
    using TCustomFFmpegOpt::Fstart_at_zero;
    using TCustomFFmpegOpt::Fvideo_sync_method;
    using TCustomFFmpegOpt::Fvstats_filename;
    using TCustomFFmpegOpt::Fvstats_version;
    using TCustomFFmpegOpt::FWriteCallback;
    using TCustomFFmpegOpt::FWriteTimeout;

protected:
    // Records the argument instead of acting on it, so a test can see that the option reached the
    // derived class. Returning 0 reports success; the parse goes on with the next option.
    int OptVideoHookBitsPixel(TFileOptionsContext*, const char*, const char* arg) override {
        BitsPixelArgs.push_back(arg);
        return 0;
    }
};

// Flattens a list into pairs in parse order. One comparison then checks specifiers, values, order
// and count together, and an unexpected extra entry fails as surely as a wrong value.
template <class T> std::vector<std::pair<std::string, T>> Entries(const TSpecifierList<T>& List) {
    std::vector<std::pair<std::string, T>> result;
    for (const auto& e : List)
        result.emplace_back(e.specifier, e.value);
    return result;
}
using TStrings = std::vector<std::pair<std::string, std::string>>;
using TInts = std::vector<std::pair<std::string, int32_t>>;
using TDoubles = std::vector<std::pair<std::string, double>>;

std::string DictValue(const AVDictionary* Dict, const char* Key) {
    const AVDictionaryEntry* e = lib::av_dict_get(Dict, Key, nullptr, 0);
    return e ? e->value : "<none>";
}

class EngineOptionsTest : public ::testing::Test {
protected:
    // The order matters: the libraries are loaded first, because the engine and the dictionaries
    // call into them, then the engine is built, and only then can the context be tied to it.
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
        Engine = std::make_unique<TTestEngine>();
        Engine->InitOptions(Ctx);
    }

    void TearDown() override {
        // SetUp returns early when the libraries do not load, and TearDown still runs, so the
        // engine can be null here. The context is released while the engine is alive because its
        // option group lies inside the engine.
        if (Engine) Engine->UninitOptions(Ctx);
        // The engine goes before the files are removed, so that a file it still holds open, such
        // as the progress output, is closed by then.
        Engine.reset();
        for (const auto& f : TempFiles)
            fs::remove(f);
    }

    int ParseOutput(const std::string& Options, const std::string& Presets = "") {
        // Besides restoring the defaults, this points Ctx.group at the current engine's own option
        // group. Tests that replace Engine halfway depend on it: without the call the context
        // would still point into the destroyed engine.
        Engine->InitOptions(Ctx);
        return Engine->ParseOptions(Ctx, Options, Presets, "output file", "out.mp4", OPT_OUTPUT);
    }

    // Differs from ParseOutput in the kind flag, which decides which rows are allowed, and in the
    // two texts that show up in messages, such as "cannot be applied to input file in.mp4".
    int ParseInput(const std::string& Options, const std::string& Presets = "") {
        Engine->InitOptions(Ctx);
        return Engine->ParseOptions(Ctx, Options, Presets, "input file", "in.mp4", OPT_INPUT);
    }

    // Reads the pointer from the group at each call. Setting or freeing entries can change the
    // dictionary's address, so a pointer kept across a parse could be stale.
    AVDictionary* CodecOpts() { return Ctx.group->codec_opts; }

    std::string TempFile(const std::string& Name, const std::string& Text) {
        // The process id keeps test programs that run at the same time from sharing a file. Within
        // one process the caller's name must differ, or the second text replaces the first.
        fs::path path = fs::temp_directory_path() / ("pallo-opt-" + std::to_string(::getpid()) + "-" + Name);
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the path is handed to the parser.
        std::ofstream(path) << Text;
        TempFiles.push_back(path);
        return path.string();
    }

    std::unique_ptr<TTestEngine> Engine;
    TFileOptionsContext Ctx;
    std::vector<fs::path> TempFiles;
};

// The table ---------------------------------------------------------------------------

const std::vector<std::string> kRowNames = {"L",
                                            "h",
                                            "?",
                                            "help",
                                            "-help",
                                            "version",
                                            "buildconf",
                                            "formats",
                                            "muxers",
                                            "demuxers",
                                            "devices",
                                            "codecs",
                                            "decoders",
                                            "encoders",
                                            "bsfs",
                                            "protocols",
                                            "filters",
                                            "pix_fmts",
                                            "layouts",
                                            "sample_fmts",
                                            "colors",
                                            "loglevel",
                                            "v",
                                            "report",
                                            "max_alloc",
                                            "cpuflags",
                                            "hide_banner",
                                            "f",
                                            "y",
                                            "n",
                                            "ignore_unknown",
                                            "copy_unknown",
                                            "c",
                                            "codec",
                                            "pre",
                                            "map",
                                            "map_channel",
                                            "map_metadata",
                                            "map_chapters",
                                            "t",
                                            "t_microsecond",
                                            "to",
                                            "to_microsecond",
                                            "fs",
                                            "ss",
                                            "ss_microsecond",
                                            "sseof",
                                            "seek_timestamp",
                                            "accurate_seek",
                                            "itsoffset",
                                            "itsoffset_microsecond",
                                            "itsscale",
                                            "timestamp",
                                            "metadata",
                                            "program",
                                            "dframes",
                                            "benchmark",
                                            "benchmark_all",
                                            "progress",
                                            "stdin",
                                            "timelimit",
                                            "dump",
                                            "hex",
                                            "re",
                                            "target",
                                            "vsync",
                                            "frame_drop_threshold",
                                            "async",
                                            "adrift_threshold",
                                            "copyts",
                                            "start_at_zero",
                                            "copytb",
                                            "shortest",
                                            "bitexact",
                                            "apad",
                                            "dts_delta_threshold",
                                            "dts_error_threshold",
                                            "xerror",
                                            "abort_on",
                                            "copyinkf",
                                            "copypriorss",
                                            "frames",
                                            "tag",
                                            "q",
                                            "qscale",
                                            "profile",
                                            "filter",
                                            "filter_threads",
                                            "filter_script",
                                            "reinit_filter",
                                            "filter_complex",
                                            "filter_complex_threads",
                                            "lavfi",
                                            "filter_complex_script",
                                            "stats",
                                            "attach",
                                            "dump_attachment",
                                            "stream_loop",
                                            "debug_ts",
                                            "max_error_rate",
                                            "discard",
                                            "disposition",
                                            "thread_queue_size",
                                            "find_stream_info",
                                            "vframes",
                                            "r",
                                            "s",
                                            "aspect",
                                            "pix_fmt",
                                            "bits_per_raw_sample",
                                            "intra",
                                            "vn",
                                            "rc_override",
                                            "vcodec",
                                            "sameq",
                                            "same_quant",
                                            "timecode",
                                            "pass",
                                            "passlogfile",
                                            "deinterlace",
                                            "psnr",
                                            "vstats",
                                            "vstats_file",
                                            "vstats_version",
                                            "vf",
                                            "intra_matrix",
                                            "inter_matrix",
                                            "chroma_intra_matrix",
                                            "top",
                                            "vtag",
                                            "qphist",
                                            "force_fps",
                                            "streamid",
                                            "force_key_frames",
                                            "ab",
                                            "b",
                                            "hwaccel",
                                            "hwaccel_device",
                                            "hwaccel_output_format",
                                            "hwaccels",
                                            "autorotate",
                                            "aframes",
                                            "aq",
                                            "ar",
                                            "ac",
                                            "an",
                                            "acodec",
                                            "atag",
                                            "vol",
                                            "sample_fmt",
                                            "channel_layout",
                                            "af",
                                            "guess_layout_max",
                                            "sn",
                                            "scodec",
                                            "stag",
                                            "fix_sub_duration",
                                            "canvas_size",
                                            "vc",
                                            "tvstd",
                                            "isync",
                                            "muxdelay",
                                            "muxpreload",
                                            "sdp_file",
                                            "time_base",
                                            "enc_time_base",
                                            "bsf",
                                            "absf",
                                            "vbsf",
                                            "apre",
                                            "vpre",
                                            "spre",
                                            "fpre",
                                            "max_muxing_queue_size",
                                            "muxing_queue_data_threshold",
                                            "dcodec",
                                            "dn",
                                            "qsv_device",
                                            "init_hw_device",
                                            "filter_hw_device",
                                            "VideoHookBitsPixel",
                                            "TimeStart",
                                            "timestart",
                                            "TimeLength",
                                            "timelength",
                                            "AudioInputHook",
                                            "AudioOutputHook",
                                            "VideoInputHook",
                                            "VideoOutputHook",
                                            "FrameInputHook",
                                            "FrameOutputHook"};

// Flags of every row, grouped by value.
const std::map<int, std::vector<std::string>> kRowFlags = {
    {0x0, {"report"}},
    {0x1, {"loglevel", "v", "max_alloc", "cpuflags"}},
    {0x2, {"y", "n", "ignore_unknown", "stats"}},
    {0x5,
     {"progress", "vsync", "abort_on", "filter_complex", "lavfi", "filter_complex_script", "init_hw_device",
      "filter_hw_device"}},
    {0x6, {"hide_banner", "copy_unknown", "dump", "hex", "copyts", "start_at_zero", "xerror", "debug_ts", "isync"}},
    {0xd, {"qsv_device"}},
    {0x14, {"sameq", "same_quant", "vstats"}},
    {0x15, {"vstats_file", "vc", "tvstd", "VideoHookBitsPixel"}},
    {0x16, {"intra", "deinterlace", "psnr", "qphist"}},
    {0x81, {"filter_threads", "filter_complex_threads"}},
    {0x85, {"async", "copytb"}},
    {0x91, {"bits_per_raw_sample"}},
    {0x95, {"vstats_version"}},
    {0xa1, {"vol"}},
    {0x101, {"max_error_rate"}},
    {0x105, {"frame_drop_threshold", "adrift_threshold", "dts_delta_threshold", "dts_error_threshold"}},
    {0x800,
     {"L",
      "h",
      "?",
      "help",
      "-help",
      "version",
      "buildconf",
      "formats",
      "muxers",
      "demuxers",
      "devices",
      "codecs",
      "decoders",
      "encoders",
      "bsfs",
      "protocols",
      "filters",
      "pix_fmts",
      "layouts",
      "sample_fmts",
      "colors",
      "pre",
      "benchmark",
      "benchmark_all",
      "stdin",
      "timelimit",
      "hwaccels",
      "AudioInputHook",
      "AudioOutputHook",
      "VideoInputHook",
      "VideoOutputHook",
      "FrameInputHook",
      "FrameOutputHook"}},
    {0x42006, {"find_stream_info"}},
    {0x44006, {"accurate_seek", "re"}},
    {0x44081, {"seek_timestamp"}},
    {0x44085, {"stream_loop", "thread_queue_size"}},
    {0x44405, {"itsoffset_microsecond"}},
    {0x48007, {"autorotate"}},
    {0x48009, {"discard"}},
    {0x4800d, {"dump_attachment"}},
    {0x4801d, {"hwaccel", "hwaccel_device", "hwaccel_output_format"}},
    {0x48081, {"reinit_filter"}},
    {0x480a5, {"guess_layout_max"}},
    {0x48206, {"fix_sub_duration"}},
    {0x48209, {"canvas_size"}},
    {0x54001, {"sseof"}},
    {0x54005, {"itsoffset"}},
    {0x68005, {"itsscale"}},
    {0x80005, {"sdp_file"}},
    {0x82001, {"timestamp", "target"}},
    {0x82005, {"map", "map_channel", "dframes", "qscale", "profile", "attach", "fpre"}},
    {0x82011, {"vframes", "timecode", "vf", "b"}},
    {0x82015, {"vtag", "streamid", "vbsf", "vpre"}},
    {0x82021, {"ab", "aframes", "aq", "af"}},
    {0x82025, {"atag", "absf", "apre"}},
    {0x82205, {"stag", "spre"}},
    {0x84006, {"shortest"}},
    {0x84085, {"map_chapters"}},
    {0x84105, {"muxdelay", "muxpreload"}},
    {0x84401, {"to_microsecond", "fs"}},
    {0x88006, {"copyinkf"}},
    {0x88009, {"map_metadata", "metadata", "program", "apad", "filter", "filter_script", "disposition"}},
    {0x8800d, {"time_base", "enc_time_base", "bsf"}},
    {0x88016, {"force_fps"}},
    {0x88019, {"aspect"}},
    {0x8801d,
     {"rc_override", "passlogfile", "intra_matrix", "inter_matrix", "chroma_intra_matrix", "force_key_frames"}},
    {0x88085, {"copypriorss", "max_muxing_queue_size", "muxing_queue_data_threshold"}},
    {0x88091, {"pass"}},
    {0x88401, {"frames"}},
    {0xa8005, {"q"}},
    {0xc2011, {"vcodec"}},
    {0xc2021, {"acodec"}},
    {0xc2025, {"channel_layout"}},
    {0xc2201, {"scodec"}},
    {0xc3005, {"dcodec"}},
    {0xc4006, {"bitexact"}},
    {0xc4009, {"f"}},
    {0xc4012, {"vn", "dn"}},
    {0xc4022, {"an"}},
    {0xc4202, {"sn"}},
    {0xc4401, {"t_microsecond", "ss_microsecond"}},
    {0xc8009, {"c", "codec"}},
    {0xc800d, {"tag"}},
    {0xc8019, {"r"}},
    {0xc801d, {"pix_fmt"}},
    {0xc802d, {"sample_fmt"}},
    {0xc8095, {"top"}},
    {0xc80a1, {"ar", "ac"}},
    {0xc8219, {"s"}},
    {0xd4001, {"t", "to", "ss"}},
    {HAS_ARG | OPT_EXPERT | OPT_PERFILE | OPT_INPUT | OPT_OUTPUT,
     {"TimeStart", "timestart", "TimeLength", "timelength"}},
};

// Searches in table order until the row with a null name that ends the table. The comparison is
// case-sensitive, which matters for pairs such as "TimeStart" and "timestart". The result points
// into the engine's table and is null when no row has the name.
const TOptionDef* Row(const TTestEngine& E, const std::string& Name) {
    for (const TOptionDef* po = E.OptionDef(); po->name; ++po)
        if (Name == po->name) return po;
    return nullptr;
}

TEST(OptionTableTest, RowsFollowTheToolsListAndTheProgramsOwn) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    TTestEngine e;
    std::vector<std::string> names;
    for (const TOptionDef* po = e.OptionDef(); po->name; ++po)
        names.push_back(po->name);
    // Compares the order as well as the names, so a row that is added, dropped or moved has to be
    // entered in the list above too.
    EXPECT_EQ(names, kRowNames);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "duplicate row names";
    // The table has room for more rows than are used. The spare ones must keep a null name, since
    // the first of them is what stops the loops that walk the table.
    for (size_t i = names.size(); i < e._OptionDef.size(); ++i)
        EXPECT_EQ(e._OptionDef[i].name, nullptr) << "row " << i << " stays empty";

    // Gathers the names found through the flag map, so that the count at the end can show rows the
    // map forgot. A name listed under two different flag values cannot slip through either: one of
    // the two comparisons would fail.
    std::set<std::string> seen;
    for (const auto& [flags, rows] : kRowFlags)
        for (const auto& name : rows) {
            const TOptionDef* po = Row(e, name);
            ASSERT_NE(po, nullptr) << name;
            // The whole flag word is compared, not single bits, so a row that gains or loses just
            // one property is noticed.
            EXPECT_EQ(po->flags, flags) << name;
            seen.insert(name);
        }
    EXPECT_EQ(seen.size(), names.size()) << "every row has its flags listed once";
}

TEST(OptionTableTest, EveryRowHasItsTargetOrHandler) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    TTestEngine e;
    TFileOptionsContext ctx;
    // The objects' addresses are taken as char pointers so that a field's address can be tested
    // against the object's byte range, from its start up to its size.
    const auto* ctxBegin = reinterpret_cast<const char*>(&ctx);
    const auto* engineBegin = reinterpret_cast<const char*>(&e);
    ASSERT_NO_THROW(CheckOptionTable(e.OptionDef()));
    for (const TOptionDef* po = e.OptionDef(); po->name; ++po) {
        SCOPED_TRACE(po->name);
        // Rows with one of these two flags keep a function that finds the field in a given
        // context. The other rows hold either a fixed address inside the engine or a handler, so
        // each of the three forms is checked in its own branch.
        const bool contextRow = po->flags & (OPT_OFFSET | OPT_SPEC);
        if (contextRow) {
            ASSERT_NE(po->u.off, nullptr);
            // The function is called with a real context, and the address it gives must lie inside
            // that context. A field of the engine or of another object would fall outside the
            // range.
            const auto* field = static_cast<const char*>(po->u.off(&ctx));
            EXPECT_TRUE(field >= ctxBegin && field < ctxBegin + sizeof ctx);
        } else if (po->u.dst_ptr) {
            // A plain address says nothing about the type behind it. The flags have to name a
            // value kind, or the parser could not know how many bytes to write.
            EXPECT_NE(OptionValueKind(po->flags), TOptionValueKind::None);
            const auto* field = static_cast<const char*>(po->u.dst_ptr);
            EXPECT_TRUE(field >= engineBegin && field < engineBegin + sizeof e);
        } else {
            ASSERT_NE(po->u.func_arg.Code, nullptr);
            // A handler gets its object through Data. If that were another engine, the option
            // would change the wrong one without an error.
            EXPECT_EQ(po->u.func_arg.Data, &e);
        }
        // Only "hide_banner", "y" and "n" have a value kind without a field of
        // their own (-y and -n set each other).
        if (!contextRow && !po->u.dst_ptr && OptionValueKind(po->flags) != TOptionValueKind::None) {
            EXPECT_TRUE(std::string(po->name) == "hide_banner" || std::string(po->name) == "y" ||
                        std::string(po->name) == "n")
                << po->name;
        }
    }
}

TEST(OptionTableTest, EngineValueRowsWriteTheirFields) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    TTestEngine e;
    // Pairs each row name with the address of the field it must write. Comparing addresses finds
    // two swapped fields of the same type, which no check of the flags could show.
    const std::vector<std::pair<std::string, const void*>> fields = {
        {"ignore_unknown", &e.Fignore_unknown_streams},
        {"copy_unknown", &e.Fcopy_unknown_streams},
        {"dump", &e.Fdo_pkt_dump},
        {"hex", &e.Fdo_hex_dump},
        {"frame_drop_threshold", &e.Fframe_drop_threshold},
        {"async", &e.Faudio_sync_method},
        {"adrift_threshold", &e.Faudio_drift_threshold},
        {"copyts", &e.Fcopy_ts},
        {"start_at_zero", &e.Fstart_at_zero},
        {"copytb", &e.Fcopy_tb},
        {"dts_delta_threshold", &e.Fdts_delta_threshold},
        {"dts_error_threshold", &e.Fdts_error_threshold},
        {"xerror", &e.Fexit_on_error},
        {"filter_threads", &e.Ffilter_nbthreads},
        {"filter_complex_threads", &e.Ffilter_complex_nbthreads},
        {"stats", &e.Fprint_stats},
        {"debug_ts", &e.Fdebug_ts},
        {"max_error_rate", &e.Fmax_error_rate},
        {"find_stream_info", &e.Ffind_stream_info},
        {"bits_per_raw_sample", &e.Fframe_bits_per_raw_sample},
        {"intra", &e.Fintra_only},
        {"deinterlace", &e.Fdo_deinterlace},
        {"psnr", &e.Fdo_psnr},
        {"vstats_version", &e.Fvstats_version},
        {"qphist", &e.Fqp_hist},
        {"vol", &e.Faudio_volume},
        {"isync", &e.Finput_sync},
        {"qsv_device", &e.Fqsv_device},
    };
    int rows = 0;
    for (const TOptionDef* po = e.OptionDef(); po->name; ++po)
        if (po->u.dst_ptr) ++rows;
    // The count closes the gap the loop below leaves: a table row with a field of its own that is
    // not listed above makes the numbers differ.
    EXPECT_EQ(rows, static_cast<int>(fields.size()));
    for (const auto& [name, field] : fields) {
        const TOptionDef* po = Row(e, name);
        ASSERT_NE(po, nullptr) << name;
        EXPECT_EQ(po->u.dst_ptr, field) << name;
    }
}

// Option strings of the kinds the job model writes ------------------------------------------

TEST_F(EngineOptionsTest, JobOutputStringFillsContextAndDictionaries) {
    // The raw string pieces are joined without separators, so each one but the last ends in a
    // space. The quotes are part of the option string and keep "My clip" and the filter chains
    // together as single words.
    ASSERT_EQ(ParseOutput(R"(-c:v libx264 -b:v 1000k -r 30 -s 1280x720 -aspect 16:9 -pix_fmt yuv420p )"
                          R"(-c:a aac -b:a 128k -ar 44100 -ac 2 -threads 4 -vstrict -2 -astrict -2 )"
                          R"(-vf "scale=640:360,transpose=1" -af "volume=2" -metadata:s:v:0 rotate=90 )"
                          R"(-metadata title="My clip" -t_microsecond 5000000 -f mp4 -y)"),
              0)
        << Engine->LastErrMsg();
    // Both codecs land in one list. The part after the colon becomes the entry's specifier, and
    // the order is the order in the string.
    EXPECT_EQ(Entries(Ctx.codec_names), (TStrings{{"v", "libx264"}, {"a", "aac"}}));
    EXPECT_EQ(Entries(Ctx.frame_rates), (TStrings{{"", "30"}}));
    EXPECT_EQ(Entries(Ctx.frame_sizes), (TStrings{{"", "1280x720"}}));
    EXPECT_EQ(Entries(Ctx.frame_aspect_ratios), (TStrings{{"", "16:9"}}));
    EXPECT_EQ(Entries(Ctx.frame_pix_fmts), (TStrings{{"", "yuv420p"}}));
    EXPECT_EQ(Entries(Ctx.audio_sample_rate), (TInts{{"", 44100}}));
    EXPECT_EQ(Entries(Ctx.audio_channels), (TInts{{"", 2}}));
    EXPECT_EQ(Entries(Ctx.filters), (TStrings{{"v", "scale=640:360,transpose=1"}, {"a", "volume=2"}}));
    // All of the text after the first colon is kept, so "metadata:s:v:0" gives "s:v:0"; an option
    // without a colon gives an empty specifier.
    EXPECT_EQ(Entries(Ctx.metadata), (TStrings{{"s:v:0", "rotate=90"}, {"", "title=My clip"}}));
    EXPECT_EQ(Ctx.recording_time, 5000000);
    EXPECT_EQ(Ctx.format, "mp4");
    // -y is engine-wide: its value sits in the engine, not in the context, and outlives this
    // parse.
    EXPECT_EQ(Engine->Ffile_overwrite, 1);
    EXPECT_EQ(DictValue(CodecOpts(), "b:v"), "1000k");
    EXPECT_EQ(DictValue(CodecOpts(), "b:a"), "128k");
    // "threads" has no row in the table and goes to the codec dictionary as text. "vstrict" and
    // "astrict" do too, with their first letter still on.
    EXPECT_EQ(DictValue(CodecOpts(), "threads"), "4");
    EXPECT_EQ(DictValue(CodecOpts(), "vstrict"), "-2");
    EXPECT_EQ(DictValue(CodecOpts(), "astrict"), "-2");
    EXPECT_EQ(Engine->LastErrMsg(), "");
}

TEST_F(EngineOptionsTest, JobInputStringFillsTheContext) {
    ASSERT_EQ(ParseInput("-ss_microsecond 1500000 -itsoffset_microsecond -250000 -f lavfi -r 25 -c:v h264 -re "
                         "-noaccurate_seek -itsscale:v 1.5 -stream_loop 2"),
              0)
        << Engine->LastErrMsg();
    EXPECT_EQ(Ctx.start_time, 1500000);
    // A value may begin with a dash: "-250000" is taken as the argument of the option before it,
    // not as an option of its own.
    EXPECT_EQ(Ctx.input_ts_offset, -250000);
    EXPECT_EQ(Ctx.format, "lavfi");
    EXPECT_EQ(Entries(Ctx.frame_rates), (TStrings{{"", "25"}}));
    EXPECT_EQ(Ctx.rate_emu, 1);
    // The default is 1, so only the "no" prefix can have produced this 0.
    EXPECT_EQ(Ctx.accurate_seek, 0);
    EXPECT_EQ(Entries(Ctx.ts_scale), (TDoubles{{"v", 1.5}}));
    EXPECT_EQ(Ctx.loop, 2);

    // Unlike the _microsecond forms above, these take seconds or a clock time and store
    // microseconds: 00:00:05.5 is 5.5 s and becomes 5500000, and -10 becomes -10000000.
    ASSERT_EQ(ParseInput("-ss 1.5 -t 00:00:05.5 -sseof -10 -itsoffset 0.25"), 0) << Engine->LastErrMsg();
    EXPECT_EQ(Ctx.start_time, 1500000);
    EXPECT_EQ(Ctx.recording_time, 5500000);
    EXPECT_EQ(Ctx.start_time_eof, -10000000);
    EXPECT_EQ(Ctx.input_ts_offset, 250000);
}

TEST_F(EngineOptionsTest, ProgramsOwnTimeOptions) {
    struct {
        bool Input;
        const char* Options;
        // A pointer to a member lets one loop check different fields; it is applied to Ctx after
        // the parse. Input chooses which of the two parse helpers runs, because some of these
        // options are refused for the other kind.
        int64_t TFileOptionsContext::*Field;
        int64_t Expected;
    } cases[] = {
        {true, "-TimeStart 1.5", &TFileOptionsContext::start_time, 1500000},
        {true, "-timestart 0.040", &TFileOptionsContext::start_time, 40000},
        {false, "-TimeLength 10", &TFileOptionsContext::recording_time, 10000000},
        {false, "-timelength 2.25", &TFileOptionsContext::recording_time, 2250000},
        {true, "-TimeLength 3 -TimeStart 1", &TFileOptionsContext::recording_time, 3000000},
        {false, "-to_microsecond 7000000", &TFileOptionsContext::stop_time, 7000000},
        {false, "-ss_microsecond 123", &TFileOptionsContext::start_time, 123},
        {false, "-fs 1048576", &TFileOptionsContext::limit_filesize, 1048576},
    };
    for (const auto& c : cases) {
        int ret = c.Input ? ParseInput(c.Options) : ParseOutput(c.Options);
        ASSERT_EQ(ret, 0) << c.Options << ": " << Engine->LastErrMsg();
        EXPECT_EQ(Ctx.*c.Field, c.Expected) << c.Options;
    }

    // The failure is a returned code here, while "-t later" in another test raises. The field must
    // still hold its default, so a bad text is never half applied.
    EXPECT_EQ(ParseInput("-TimeStart abc"), AVERROR(EINVAL));
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("'abc' is not a valid floating point value\r\n"))
        << Engine->LastErrMsg();
    EXPECT_EQ(Ctx.start_time, AV_NOPTS_VALUE);
    // Times the job model writes are read the same in every locale.
    EXPECT_EQ(ParseOutput("-TimeLength 1,5"), AVERROR(EINVAL));
    // Output-only: "-to_microsecond" in an input string.
    EXPECT_EQ(ParseInput("-to_microsecond 5"), AVERROR(EINVAL));
}

TEST_F(EngineOptionsTest, BitRateAndQualityRoutes) {
    test_support::TLogLines log(llInfo);
    struct {
        const char* Options;
        const char* Key;
        const char* Value;
        // True where the option has no stream letter and the parser has to pick one: "-b" and
        // "-profile" are then taken for video, with a warning. "-ab" already says audio and stays
        // quiet.
        bool Warns;
    } cases[] = {
        {"-b 800k", "b:v", "800k", true},
        {"-b:v 800k", "b:v", "800k", false},
        {"-b:a 128k", "b:a", "128k", false},
        {"-ab 128k", "b:a", "128k", false},
        {"-profile:v main", "profile:v", "main", false},
        {"-profile high", "profile:v", "high", true},
    };
    for (const auto& c : cases) {
        // Called for its effect, the result is not used: a warning from the row before must not
        // count for this one.
        log.Lines();
        ASSERT_EQ(ParseOutput(c.Options), 0) << c.Options;
        EXPECT_EQ(DictValue(CodecOpts(), c.Key), c.Value) << c.Options;
        EXPECT_EQ(log.Contains("is ambiguous"), c.Warns) << c.Options;
    }

    // Without a specifier -qscale means video only, so the stored entry carries "v" although the
    // string does not.
    ASSERT_EQ(ParseOutput("-qscale 4"), 0);
    EXPECT_EQ(Entries(Ctx.qscale), (TDoubles{{"v", 4.0}}));
    ASSERT_EQ(ParseOutput("-qscale:a 4 -aq 3 -q:v 2.5"), 0);
    // -aq is stored as a second "a" entry after the first, which is not replaced. Both stay in the
    // list, and the later one decides when a stream is matched.
    EXPECT_EQ(Entries(Ctx.qscale), (TDoubles{{"a", 4.0}, {"a", 3.0}, {"v", 2.5}}));
}

TEST_F(EngineOptionsTest, AliasesApplyTheirRows) {
    // Each short name is stored as its long option with the matching stream letter, so later steps
    // need to look at one list per setting and not at two spellings.
    ASSERT_EQ(ParseOutput("-vcodec libx264 -acodec aac -scodec mov_text -dcodec copy -vframes 10 -aframes 20 "
                          "-dframes 30 -vtag avc1 -atag mp4a -absf aac_adtstoasc -vbsf h264_mp4toannexb "
                          "-af volume=0.5 -timecode 01:00:00:00"),
              0)
        << Engine->LastErrMsg();
    EXPECT_EQ(Entries(Ctx.codec_names), (TStrings{{"v", "libx264"}, {"a", "aac"}, {"s", "mov_text"}, {"d", "copy"}}));
    // Frame counts are 64 bits wide, so the pair type is written out instead of using TInts.
    EXPECT_EQ(Entries(Ctx.max_frames), (std::vector<std::pair<std::string, int64_t>>{{"v", 10}, {"a", 20}, {"d", 30}}));
    EXPECT_EQ(Entries(Ctx.codec_tags), (TStrings{{"v", "avc1"}, {"a", "mp4a"}}));
    EXPECT_EQ(Entries(Ctx.bitstream_filters), (TStrings{{"a", "aac_adtstoasc"}, {"v", "h264_mp4toannexb"}}));
    EXPECT_EQ(Entries(Ctx.filters), (TStrings{{"a", "volume=0.5"}}));
    // -timecode goes two ways: as metadata with the specifier "g" for the container, and as
    // gop_timecode to the encoder on the next line.
    EXPECT_EQ(Entries(Ctx.metadata), (TStrings{{"g", "timecode=01:00:00:00"}}));
    EXPECT_EQ(DictValue(CodecOpts(), "gop_timecode"), "01:00:00:00");
}

TEST_F(EngineOptionsTest, ChannelLayoutSetsLayoutAndChannelCount) {
    ASSERT_EQ(ParseOutput("-channel_layout:a stereo"), 0) << Engine->LastErrMsg();
    // Stereo is front left, bit 1, plus front right, bit 2, so the layout is written as the number
    // 3. The specifier is kept in the key.
    EXPECT_EQ(DictValue(CodecOpts(), "channel_layout:a"), "3");
    // The channel count follows from the layout and takes over its specifier: ":a" here, none in
    // the 5.1 case, which counts six channels.
    EXPECT_EQ(Entries(Ctx.audio_channels), (TInts{{"a", 2}}));
    ASSERT_EQ(ParseOutput("-channel_layout 5.1"), 0) << Engine->LastErrMsg();
    EXPECT_EQ(Entries(Ctx.audio_channels), (TInts{{"", 6}}));

    EXPECT_EQ(ParseOutput("-channel_layout nonsense"), AVERROR(EINVAL));
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("Unknown channel layout: nonsense\r\n")) << Engine->LastErrMsg();
}

TEST_F(EngineOptionsTest, VideoSyncMethods) {
    struct {
        const char* Arg;
        // Names are accepted in either case and as numbers; "drop" and "255" are the same method.
        // Negative -1 is valid as well, and must not be mistaken for another option.
        int Expected;
    } cases[] = {{"cfr", 1}, {"VFR", 2}, {"passthrough", 0}, {"drop", 255}, {"255", 255}, {"-1", -1}, {"2", 2}};
    for (const auto& c : cases) {
        // The method is an engine field that a new parse does not reset. With the old engine a row
        // that stored nothing could pass on the value of the row before, for instance "drop"
        // followed by "255".
        Engine = std::make_unique<TTestEngine>();
        ASSERT_EQ(ParseOutput(std::string("-vsync ") + c.Arg), 0) << c.Arg;
        EXPECT_EQ(Engine->Fvideo_sync_method, c.Expected) << c.Arg;
    }
    // One is a number outside the known methods, the other no number and no name. Both end in the
    // same text, which quotes the argument as given.
    for (const char* bad : {"3", "abc"}) {
        Engine = std::make_unique<TTestEngine>();
        EXPECT_EQ(ParseOutput(std::string("-vsync ") + bad), AVERROR(EINVAL));
        EXPECT_TRUE(Engine->LastErrMsg().starts_with(std::string("The value for \"vsync\" was \"") + bad +
                                                     "\" which is invalid\r\n"))
            << Engine->LastErrMsg();
    }
}

TEST_F(EngineOptionsTest, BooleanRowsAndTheNoPrefix) {
    // "-nostats" and "-noignore_unknown" store 0 in the same fields the plain names set to 1. The
    // string mixes engine-wide switches with those of the file, and each must reach its own
    // object.
    ASSERT_EQ(ParseOutput("-nostats -copyts -noignore_unknown -shortest -bitexact -an -sn"), 0);
    EXPECT_EQ(Engine->Fprint_stats, 0);
    EXPECT_EQ(Engine->Fcopy_ts, 1);
    EXPECT_EQ(Engine->Fignore_unknown_streams, 0);
    EXPECT_EQ(Ctx.shortest, 1);
    EXPECT_EQ(Ctx.bitexact, 1);
    EXPECT_EQ(Ctx.audio_disable, 1);
    EXPECT_EQ(Ctx.subtitle_disable, 1);
    ASSERT_EQ(ParseInput("-nofind_stream_info"), 0);
    EXPECT_EQ(Engine->Ffind_stream_info, 0);
}

TEST_F(EngineOptionsTest, OfYesAndNoTheLastOneWins) {
    // Either switch sets its own field and clears the other. "-y -n" goes from 1, 0 to 0, 1, while
    // "-y -noy" ends with 0, 0, because taking back -y does not turn on -n.
    const struct {
        const char* Options;
        int Overwrite;
        int NoOverwrite;
    } cases[] = {
        {"-y", 1, 0}, {"-n", 0, 1}, {"-y -n", 0, 1}, {"-n -y", 1, 0}, {"-y -noy", 0, 0}, {"-n -non -y", 1, 0},
    };
    for (const auto& c : cases) {
        // Both fields are cleared by hand because the parse helper resets only the context, and a
        // value from the row before would still be there.
        Engine->Ffile_overwrite = 0;
        Engine->Fno_file_overwrite = 0;
        ASSERT_EQ(ParseOutput(c.Options), 0) << c.Options;
        EXPECT_EQ(Engine->Ffile_overwrite, c.Overwrite) << c.Options;
        EXPECT_EQ(Engine->Fno_file_overwrite, c.NoOverwrite) << c.Options;
    }
}

TEST_F(EngineOptionsTest, IgnoredInformationAndHookOptions) {
    // Ignored options must take along exactly the words that are theirs: "-abort_on" uses up
    // "empty_output", while "-h" and the hooks have no argument. A wrong count would break the
    // options behind them, which is why -c:v and -y are mixed in.
    ASSERT_EQ(ParseOutput("-h -version -hide_banner -nohide_banner -abort_on empty_output -c:v libx264 "
                          "-AudioInputHook -AudioOutputHook -VideoInputHook -VideoOutputHook -FrameInputHook "
                          "-FrameOutputHook -y"),
              0)
        << Engine->LastErrMsg();
    EXPECT_EQ(Engine->Ffile_overwrite, 1);
    EXPECT_EQ(Entries(Ctx.codec_names), (TStrings{{"v", "libx264"}}));
    EXPECT_EQ(Engine->LastErrMsg(), "");

    ASSERT_EQ(ParseOutput("-y -h"), 0);
    // An ignored option leaves its note in OptionErrorText although the parse returns 0;
    // LastErrMsg stays for real failures.
    EXPECT_EQ(OptionErrorText, "options \"h\" not supported, ignore");
}

TEST_F(EngineOptionsTest, RefusedOptionsStopTheParse) {
    const char* refused[] = {"-report", "-pre", "-benchmark", "-benchmark_all", "-stdin", "-timelimit", "-hwaccels"};
    for (const char* options : refused) {
        // Drops the dash and whatever follows the first space. With no space find gives npos, and
        // substr then takes the rest of the text.
        std::string name = std::string(options + 1).substr(0, std::string(options + 1).find(' '));
        EXPECT_EQ(ParseOutput(options), AVERROR(EINVAL)) << options;
        EXPECT_TRUE(Engine->LastErrMsg().starts_with("options \"" + name + "\" not supported\r\n"))
            << Engine->LastErrMsg();
    }

    // Without halting the result is 0, but nothing after the failure is applied.
    Engine->HaltOnInvalidOption = false;
    // A result of 0 does not mean that everything was applied here. -report is met first and ends
    // the parse, so -y, the codec and even the preset given separately are lost.
    ASSERT_EQ(ParseOutput("-report -y -c:v libx264", "b:v=1M"), 0);
    EXPECT_EQ(Engine->Ffile_overwrite, 0);
    EXPECT_TRUE(Ctx.codec_names.empty());
    EXPECT_EQ(DictValue(CodecOpts(), "b:v"), "<none>");
}

TEST_F(EngineOptionsTest, OptionsOfTheOtherFileKindAreRefused) {
    // -b exists in the table, but only for outputs. It is therefore refused as misplaced and not
    // reported as unknown.
    EXPECT_EQ(ParseInput("-b 800k"), AVERROR(EINVAL));
    // The text names the option and the file, not only the code.
    EXPECT_TRUE(Engine->LastErrMsg().starts_with(FormatAVError(AVERROR(EINVAL)) + ": Option b ("))
        << Engine->LastErrMsg();
    // The text is checked in two parts because the option's help text stands between the brackets,
    // and its wording should be free to change.
    EXPECT_NE(Engine->LastErrMsg().find(") cannot be applied to input file in.mp4 -- "), std::string::npos)
        << Engine->LastErrMsg();
    EXPECT_EQ(ParseOutput("-sseof -5"), AVERROR(EINVAL));
    EXPECT_EQ(ParseInput("-metadata title=x"), AVERROR(EINVAL));
}

TEST_F(EngineOptionsTest, ParseErrorsGiveCodeAndText) {
    struct {
        const char* Options;
        int Code;
        // The full text is compared: first the particular cause, then FFmpeg's text for the code,
        // joined by \r\n. Where a handler fails there is a line in between that names the value; a
        // switch such as -sameq, written without one, shows up there as "1".
        std::string Text;
    } cases[] = {
        {"-y -c:v", AVERROR(EINVAL), "Missing argument for option \"c:v\"\r\n" + FormatAVError(AVERROR(EINVAL))},
        {"-foo bar", AVERROR_OPTION_NOT_FOUND, "Option not found: -foo"},
        {"-y libx264", AVERROR(EINVAL), "Failed to parse options on \"libx264\"\r\n" + FormatAVError(AVERROR(EINVAL))},
        {"-srcw 640", AVERROR(EINVAL),
         "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt "
         "options\r\n" +
             FormatAVError(AVERROR(EINVAL))},
        {"-sameq", AVERROR(EINVAL),
         "Option \"sameq\" was removed. If you are looking for an option to preserve the quality (which is not what "
         "-sameq was for), use -qscale 0 or an equivalent quality factor option.\r\nFailed to set value \"1\" for "
         "option \"sameq\": " +
             FormatAVError(AVERROR(EINVAL)) + "\r\n" + FormatAVError(AVERROR(EINVAL))},
        {"-max_alloc abc", AVERROR(EINVAL),
         "Invalid max_alloc \"abc\".\r\nFailed to set value \"abc\" for option \"max_alloc\": " +
             FormatAVError(AVERROR(EINVAL)) + "\r\n" + FormatAVError(AVERROR(EINVAL))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseOutput(c.Options), c.Code) << c.Options;
        EXPECT_EQ(Engine->LastErrMsg(), c.Text) << c.Options;
    }
    // Only the sign is tested, as the code comes from the FFmpeg library.
    EXPECT_LT(ParseOutput("-cpuflags no_such_flag"), 0);
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("Failed to parse cpu flags \"no_such_flag\": "))
        << Engine->LastErrMsg();
}

TEST_F(EngineOptionsTest, UnknownOptionsAreSkippedWhenNotHalting) {
    Engine->HaltOnInvalidOption = false;
    // An unknown option is skipped together with "bar", and the rest is still applied. This
    // differs from a refused option like -report, after which nothing more is done even without
    // halting.
    ASSERT_EQ(ParseOutput("-foo bar -c:v libx264 -y"), 0);
    EXPECT_EQ(Engine->Ffile_overwrite, 1);
    EXPECT_EQ(Entries(Ctx.codec_names), (TStrings{{"v", "libx264"}}));
    EXPECT_EQ(Engine->LastErrMsg(), "");
}

TEST_F(EngineOptionsTest, ValueTextsThatAreNoNumbersRaise) {
    // Number conversion reports by exception, not by return code, so callers of the parse must be
    // ready for both. "44.1k" is no integer, "later" no time, and "0,5" has a comma where a point
    // belongs.
    EXPECT_THROW(ParseOutput("-ar 44.1k"), EConvertError);
    EXPECT_THROW(ParseOutput("-t later"), EConvertError);
    EXPECT_THROW(ParseOutput("-muxdelay 0,5"), EConvertError);
    // The word block is freed and the engine can parse again.
    ASSERT_EQ(ParseOutput("-muxdelay 0.5"), 0);
    EXPECT_FLOAT_EQ(Ctx.mux_max_delay, 0.5f);
}

TEST_F(EngineOptionsTest, PresetTexts) {
    // One text holds all the forms that are accepted: lines end with the literal "<CRLF>" or with
    // real line breaks, "#" lines and blank ones are passed over, spaces around an entry are cut,
    // and the name may be in capitals.
    ASSERT_EQ(ParseOutput("", "b:v=1M<CRLF>#comment<CRLF>  acodec=aac  \r\n\r\nVCODEC=libx264"), 0)
        << Engine->LastErrMsg();
    EXPECT_EQ(DictValue(CodecOpts(), "b:v"), "1M");
    EXPECT_EQ(Entries(Ctx.codec_names), (TStrings{{"a", "aac"}, {"v", "libx264"}}));

    EXPECT_EQ(ParseOutput("", ""), 0);

    // Presets come after the global options and before the file's own.
    ASSERT_EQ(ParseOutput("-c:a mp3", "acodec=aac"), 0);
    EXPECT_EQ(Entries(Ctx.codec_names), (TStrings{{"a", "aac"}, {"a", "mp3"}}));

    // A line without "=" cannot be split into name and value. It is a syntax error with its own
    // text, apart from the unknown name tried next.
    EXPECT_EQ(ParseOutput("-y", "b:v=1M<CRLF>novalue"), AVERROR(EINVAL));
    EXPECT_EQ(Engine->LastErrMsg(), "Invalid syntax: \"novalue\"\r\n" + FormatAVError(AVERROR(EINVAL)));

    EXPECT_EQ(ParseOutput("", "bogus_option=1"), AVERROR_OPTION_NOT_FOUND);
    EXPECT_EQ(Engine->LastErrMsg(),
              "Invalid option or argument: \"bogus_option=1\", parsed as \"bogus_option\" = \"1\"\r\nOption not found");

    Engine->HaltOnInvalidOption = false;
    // Without halting the bad line is skipped and the one after it is still read, as with unknown
    // options in the string.
    ASSERT_EQ(ParseOutput("", "bogus_option=1<CRLF>b:a=96k"), 0);
    EXPECT_EQ(DictValue(CodecOpts(), "b:a"), "96k");
}

TEST_F(EngineOptionsTest, PresetFiles) {
    // The file starts with the three bytes of a UTF-8 mark. They have to be removed before the
    // line is looked at, or "#" would not be its first character and the comment would be read as
    // an entry. The line ends are mixed on purpose.
    std::string file = TempFile("preset.ffpreset", "\xEF\xBB\xBF# x264 preset\nb:v=2M\r\nvcodec=libx264\n");
    ASSERT_EQ(ParseOutput("-fpre " + file), 0) << Engine->LastErrMsg();
    EXPECT_EQ(DictValue(CodecOpts(), "b:v"), "2M");
    EXPECT_EQ(Entries(Ctx.codec_names), (TStrings{{"v", "libx264"}}));

    std::string bad = TempFile("bad.ffpreset", "b:v=2M\nbogus_option=1\n");
    EXPECT_EQ(ParseOutput("-vpre " + bad), AVERROR_OPTION_NOT_FOUND);
    // Messages from a preset file begin with the file's name, without its folder, so that the user
    // can see which file holds the faulty line.
    EXPECT_TRUE(Engine->LastErrMsg().starts_with(fs::path(bad).filename().string() +
                                                 ": Invalid option or argument: \"bogus_option=1\""))
        << Engine->LastErrMsg();

    // A missing preset file follows the same switch as bad options: passed over while
    // HaltOnInvalidOption is false, an error with its path once it is true.
    Engine->HaltOnInvalidOption = false;
    EXPECT_EQ(ParseOutput("-apre /no/such/preset.ffpreset"), 0);
    Engine->HaltOnInvalidOption = true;
    EXPECT_EQ(ParseOutput("-apre /no/such/preset.ffpreset"), AVERROR(EINVAL));
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("Preset file \"/no/such/preset.ffpreset\" not found\r\n"));
}

TEST_F(EngineOptionsTest, EngineWideOptions) {
    std::string graphScript = TempFile("graph.txt", "[0:v]hflip[out]");
    std::string progress = (fs::temp_directory_path() / ("pallo-progress-" + std::to_string(::getpid()))).string();
    // The option itself creates this file, so it is not made by TempFile and has to be put on the
    // removal list by hand.
    TempFiles.push_back(progress);
    ASSERT_EQ(ParseOutput(R"(-filter_complex "[0:v]scale=320:240[out]" -filter_complex_script )" + graphScript +
                          " -sdp_file session.sdp -vstats_file stats.log -qsv_device /dev/dri/renderD128 -progress " +
                          progress + " -VideoHookBitsPixel 24 -vol 512 -adrift_threshold 0.5"),
              0)
        << Engine->LastErrMsg();
    // Both ways of giving a graph add to one list and are numbered in the order of the string; the
    // script's text is stored just like one written in the option.
    ASSERT_EQ(Engine->Ffiltergraphs.size(), 2u);
    EXPECT_EQ(Engine->Ffiltergraphs[0]->index, 0);
    EXPECT_EQ(Engine->Ffiltergraphs[0]->graph_desc, "[0:v]scale=320:240[out]");
    EXPECT_EQ(Engine->Ffiltergraphs[1]->index, 1);
    EXPECT_EQ(Engine->Ffiltergraphs[1]->graph_desc, "[0:v]hflip[out]");
    EXPECT_EQ(Engine->Finput_stream_potentially_available, 1);
    EXPECT_EQ(Engine->Fsdp_filename, "session.sdp");
    EXPECT_EQ(Engine->Fvstats_filename, "stats.log");
    EXPECT_EQ(Engine->Fqsv_device, "/dev/dri/renderD128");
    EXPECT_NE(Engine->Fprogress_avio, nullptr);
    EXPECT_TRUE(fs::exists(progress));
    // Reaches the override in TTestEngine, which proves that the table's handler calls the virtual
    // method and passes the text on.
    EXPECT_EQ(Engine->BitsPixelArgs, (std::vector<std::string>{"24"}));
    EXPECT_EQ(Engine->Faudio_volume, 512);
    EXPECT_FLOAT_EQ(Engine->Faudio_drift_threshold, 0.5f);

    ASSERT_EQ(ParseOutput("-vstats"), 0);
    // The digits differ from run to run, so only the form of the name is checked: six digits
    // between "vstats_" and ".log".
    EXPECT_TRUE(std::regex_match(Engine->Fvstats_filename, std::regex(R"(vstats_\d{6}\.log)")))
        << Engine->Fvstats_filename;

    EXPECT_EQ(ParseOutput("-filter_complex_script /no/such/graph.txt"), AVERROR(EINVAL));
    // The folder is missing, so the file cannot be created. The code comes from the library and
    // only its sign is tested; the text must name the path.
    EXPECT_LT(ParseOutput("-progress /no/such/folder/progress.txt"), 0);
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("Failed to open progress URL \"/no/such/folder/progress.txt\": "))
        << Engine->LastErrMsg();
}

TEST_F(EngineOptionsTest, StreamIdsAndAttachments) {
    ASSERT_EQ(ParseOutput("-streamid 0:33 -streamid 2:7 -attach cover.jpg -attach fonts/a.ttf"), 0);
    // The list is indexed by stream and grows to the highest index given: 0 and 2 make three
    // places, and the one at 1, never mentioned, holds 0.
    EXPECT_EQ(Ctx.streamid_map, (std::vector<int32_t>{33, 0, 7}));
    // Kept as copies: the option string's words are gone by now.
    EXPECT_EQ(Ctx.attachments, (std::vector<std::string>{"cover.jpg", "fonts/a.ttf"}));

    // The first two rows lie just outside the ranges, 1024 against a highest index of 1023 and -1
    // against a lowest id of 0, and each text quotes only the half that is wrong. The others have
    // no colon or no number as the index, and quote the whole argument.
    struct {
        const char* Arg;
        std::string Text;
    } bad[] = {
        {"1024:5", "The value for \"streamid\" was \"1024\" which is not within 0 - 1023"},
        {"3:-1", "The value for \"streamid\" was \"-1\" which is not within 0 - 2147483647"},
        {"7", "Invalid value \"7\" for option \"streamid\", required syntax is \"index:value\""},
        {"x:1", "Invalid value \"x:1\" for option \"streamid\", required syntax is \"index:value\""},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(ParseOutput(std::string("-streamid ") + c.Arg), AVERROR(EINVAL)) << c.Arg;
        EXPECT_TRUE(Engine->LastErrMsg().starts_with(c.Text + "\r\n")) << Engine->LastErrMsg();
    }
}

TEST_F(EngineOptionsTest, RecordingTimestampBecomesCreationTime) {
    ASSERT_EQ(ParseOutput("-timestamp 2020-01-02T03:04:05Z"), 0) << Engine->LastErrMsg();
    // The date is stored in a normal form with six decimals. The "Z" in the option fixes UTC, so
    // the expected text does not depend on the machine's time zone.
    EXPECT_EQ(Entries(Ctx.metadata), (TStrings{{"", "creation_time=2020-01-02T03:04:05.000000Z"}}));
    try {
        ParseOutput("-timestamp someday");
        // Without this line the test would also pass if the parse returned normally, since the
        // text is compared only in the handler.
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid date specification for \"timestamp\": \"someday\"");
    }
}

TEST_F(EngineOptionsTest, LogLevelIsAppliedBeforeTheOtherOptions) {
    test_support::TLogLines log(llInfo);
    // Starts from a level that hides debug lines. -loglevel stands last in the string, so a debug
    // line written during the parse can be seen only if the level is changed ahead of the normal
    // order.
    FFLogger()->SetLogLevel(llInfo);
    ASSERT_EQ(ParseOutput("-y -c:v libx264 -loglevel debug"), 0);
    EXPECT_EQ(FFLogger()->LogLevel(), llDebug);
    // The parser's own debug lines already went out while the words were sorted.
    EXPECT_TRUE(log.Contains("Parsing the options."));

    EXPECT_EQ(ParseOutput("-v nonsense"), AVERROR(EINVAL));
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("Invalid loglevel \"nonsense\"")) << Engine->LastErrMsg();
}

TEST_F(EngineOptionsTest, ParserLinesReachTheLogger) {
    test_support::TLogLines log(llInfo);
    // The routing notes are below the information level, so the logger has to be opened up before
    // they can be seen.
    FFLogger()->SetLogLevel(llVerbose);
    Engine->HaltOnInvalidOption = false;
    ASSERT_EQ(ParseOutput("-foo bar -strict -2 -h -y"), 0);
    // An unknown option leaves two lines: one for the name and, since the parser cannot know
    // whether it takes an argument, one for the loose word behind it.
    EXPECT_TRUE(log.Has("Unrecognized option \"foo\"."));
    EXPECT_TRUE(log.Has("Invalid option \"bar\" found while parsing options, ignore"));
    EXPECT_TRUE(log.Has("Routing option \"strict\" to both codec and muxer layer"));
    EXPECT_TRUE(log.Has("options \"h\" not supported, ignore"));
    EXPECT_TRUE(log.Has("ParseOptions for output file: -foo bar -strict -2 -h -y"));
    // "strict" is known to encoders and to multiplexers alike, so the value is stored twice. With
    // just one copy, one of the two would run with its default.
    EXPECT_EQ(DictValue(CodecOpts(), "strict"), "-2");
    EXPECT_EQ(DictValue(Ctx.group->format_opts, "strict"), "-2");
}

// Context, per-stream matching and dictionaries -------------------------------------------

TEST_F(EngineOptionsTest, FreshContextDefaults) {
    TFileOptionsContext ctx;
    // The context is dirtied first, so the checks show that InitOptions resets used values and
    // does not rely on a newly built object.
    ctx.codec_names.push_back({"v", "x"});
    ctx.recording_time = 5;
    Engine->InitOptions(ctx);
    // The highest value stands for "no limit", so later code can compare without asking whether
    // the option was given. Start times use AV_NOPTS_VALUE instead, because 0 is a start somebody
    // may really ask for.
    EXPECT_EQ(ctx.recording_time, INT64_MAX);
    EXPECT_EQ(ctx.stop_time, INT64_MAX);
    EXPECT_EQ(ctx.limit_filesize, INT64_MAX);
    EXPECT_EQ(ctx.start_time, AV_NOPTS_VALUE);
    EXPECT_EQ(ctx.start_time_eof, AV_NOPTS_VALUE);
    EXPECT_EQ(ctx.accurate_seek, 1);
    EXPECT_EQ(ctx.chapters_input_file, INT32_MAX);
    EXPECT_FLOAT_EQ(ctx.mux_max_delay, 0.7f);
    EXPECT_TRUE(ctx.codec_names.empty());
    // The group is part of the engine's parser, not of the context. Contexts of one engine share
    // it, so parsing for one file changes what another context sees there, and a context must not
    // outlive its engine.
    EXPECT_EQ(ctx.group, &Engine->Options().OptionParseContext()->file_opts);
}

TEST_F(EngineOptionsTest, UninitOptionsReleasesLists) {
    ASSERT_EQ(ParseOutput("-c:v libx264 -metadata a=b -f mp4 -streamid 0:1 -attach x.ttf -threads 2"), 0);
    ASSERT_NE(CodecOpts(), nullptr);
    // TearDown calls this a second time for the same context, so it has to cope with one that is
    // already released.
    Engine->UninitOptions(Ctx);
    EXPECT_TRUE(Ctx.codec_names.empty());
    EXPECT_TRUE(Ctx.metadata.empty());
    EXPECT_TRUE(Ctx.format.empty());
    EXPECT_TRUE(Ctx.streamid_map.empty());
    EXPECT_TRUE(Ctx.attachments.empty());
    // The group itself stays reachable after the release; just its dictionary and its list of
    // options are emptied. Reading through Ctx.group is therefore still allowed here.
    EXPECT_EQ(CodecOpts(), nullptr);
    EXPECT_TRUE(Ctx.group->opts.empty());
}

// Adds a Matroska output context with a video stream at index 0 and an audio stream at index 1,
// enough for specifiers such as "v", "a:0" or none to be tested. No file is opened for it.
class StreamMatchTest : public EngineOptionsTest {
protected:
    void SetUp() override {
        // The base part must run first, because it loads the library whose functions are called on
        // the following lines.
        EngineOptionsTest::SetUp();
        ASSERT_GE(lib::avformat_alloc_output_context2(&Format, nullptr, "matroska", nullptr), 0);
        Video = lib::avformat_new_stream(Format, nullptr);
        Video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        Audio = lib::avformat_new_stream(Format, nullptr);
        Audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    }
    void TearDown() override {
        // Frees the two streams along with the context, which owns them, so Video and Audio must
        // not be used afterwards. The base part releases the engine and comes last.
        lib::avformat_free_context(Format);
        EngineOptionsTest::TearDown();
    }

    std::string CodecFor(AVStream* St) {
        // The default is put in first, because a match overwrites the variable and no match leaves
        // it alone. A test can thus see that no entry applied.
        const char* name = "<default>";
        Engine->MatchPerStreamOpt(Ctx.codec_names, Format, St, name);
        return name;
    }

    AVFormatContext* Format = nullptr;
    AVStream* Video = nullptr;
    AVStream* Audio = nullptr;
};

TEST_F(StreamMatchTest, LastMatchingEntryWins) {
    // Both video entries fit the stream and the second is used. An entry with more detail has no
    // priority over a plain one: the position alone decides.
    ASSERT_EQ(ParseOutput("-c:v copy -c:v libx264 -c:a aac"), 0);
    EXPECT_EQ(CodecFor(Video), "libx264");
    EXPECT_EQ(CodecFor(Audio), "aac");

    ASSERT_EQ(ParseOutput("-c libx265 -c:a:0 opus"), 0);
    EXPECT_EQ(CodecFor(Video), "libx265"); // no specifier: every stream
    EXPECT_EQ(CodecFor(Audio), "opus");

    // The channel count is given for video only, so for the audio stream the list is not empty and
    // yet offers nothing.
    ASSERT_EQ(ParseOutput("-ar:a 48000 -ac:v 1"), 0);
    int32_t rate = 44100, channels = 2;
    Engine->MatchPerStreamOpt(Ctx.audio_sample_rate, Format, Audio, rate);
    Engine->MatchPerStreamOpt(Ctx.audio_channels, Format, Audio, channels);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2); // nothing applies: the caller's default stays
}

TEST_F(StreamMatchTest, MalformedSpecifierIsFatal) {
    // The parse accepts "x", because specifiers are stored unread. The mistake is found when an
    // entry is held against a stream, and there it raises.
    ASSERT_EQ(ParseOutput("-c:x libx264"), 0);
    EXPECT_THROW(CodecFor(Video), FFmpegException);
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("check_stream_specifier: ")) << Engine->LastErrMsg();
}

TEST_F(StreamMatchTest, PerTypeCodecTakesOnlyTheBareTypeLetter) {
    // "v:0" comes after "v" and would win for a real stream, but this lookup has no stream to
    // test. It compares the specifier as text, so only the bare letter counts.
    ASSERT_EQ(ParseOutput("-c:v libx264 -c:v:0 h264 -c:a aac"), 0);
    const char* name = nullptr;
    Ctx.MatchPerTypeOpt("v", name);
    EXPECT_STREQ(name, "libx264");
    // Cleared before the second call, as a lookup without a match leaves the variable as it was
    // and the old codec would look like a result.
    name = nullptr;
    Ctx.MatchPerTypeOpt("s", name);
    EXPECT_EQ(name, nullptr);
}

TEST_F(EngineOptionsTest, DictionaryChecks) {
    AVDictionary* dict = nullptr;
    lib::av_dict_set(&dict, "b:v", "1M", 0);
    lib::av_dict_set(&dict, "b:a", "128k", 0);
    lib::av_dict_set(&dict, "threads", "4", 0);
    // Cuts each key at its colon, so "b:v" and "b:a" both become "b" and three entries shrink to
    // two. The result is a dictionary of its own, freed separately at the end of the test.
    AVDictionary* stripped = StripSpecifiers(dict);
    EXPECT_EQ(lib::av_dict_count(stripped), 2);
    EXPECT_EQ(DictValue(stripped, "b"), "128k"); // a later key overwrites
    EXPECT_EQ(DictValue(dict, "b:v"), "1M");     // the source stays

    AVDictionary* used = nullptr;
    // The value "x" differs from "128k" on purpose: entries are removed because the key is in the
    // second dictionary, whatever the values are.
    lib::av_dict_set(&used, "b", "x", 0);
    Engine->RemoveAVOptions(stripped, used);
    EXPECT_EQ(DictValue(stripped, "b"), "<none>");
    EXPECT_EQ(DictValue(stripped, "threads"), "4");

    Engine->HaltOnInvalidOption = false;
    // What is left after the removal are options nobody used. Without halting the first of them is
    // only recorded as a text; with halting the same leftover raises, and a null dictionary counts
    // as nothing left.
    Engine->AssertAVOptions(stripped);
    EXPECT_EQ(Engine->LastErrMsg(), "Option threads not found.");
    Engine->HaltOnInvalidOption = true;
    EXPECT_THROW(Engine->AssertAVOptions(stripped), FFmpegException);
    EXPECT_NO_THROW(Engine->AssertAVOptions(nullptr));

    lib::av_dict_free(&dict);
    lib::av_dict_free(&stripped);
    lib::av_dict_free(&used);
}

TEST_F(EngineOptionsTest, FatalErrorRaisesWithTheMessage) {
    try {
        Engine->FatalErrorFmt("Invalid sync file index: %d.", 3);
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Invalid sync file index: 3.");
    }
    EXPECT_EQ(Engine->LastErrMsg(), "Invalid sync file index: 3.");
    EXPECT_THROW(Engine->AbortCodecExperimental(), FFmpegException);
    EXPECT_EQ(Engine->LastErrMsg(), "abort codec experimental");
}

// Interrupt callbacks ------------------------------------------------------------------------

TEST_F(EngineOptionsTest, ReadAndWriteTimeouts) {
    // Calls through the stored function and its opaque pointer, the way FFmpeg does during
    // blocking input and output. A result of 1 tells the library to give up, 0 to go on waiting.
    auto read = [&] { return Engine->FReadCallback.callback(Engine->FReadCallback.opaque); };
    auto write = [&] { return Engine->FWriteCallback.callback(Engine->FWriteCallback.opaque); };
    // The callback finds its engine through this pointer only, so it must be this very object.
    EXPECT_EQ(Engine->FReadCallback.opaque, Engine.get());

    // No operation under way.
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(write(), 0);

    const int64_t now = lib::av_gettime_relative();
    // Time-outs are given in milliseconds, the clock counts microseconds: 1000 here means 1000000
    // on the clock.
    Engine->FReadTimeout = 1000;
    Engine->FLastRead = now - 500000; // half the time-out gone
    EXPECT_EQ(read(), 0);
    // The clock was read a little earlier, so the time gone is at least 1000001 microseconds when
    // the callback compares it, and the result cannot swing back to 0.
    Engine->FLastRead = now - 1000000 - 1; // a microsecond over
    EXPECT_EQ(read(), 1);
    // The last read is still more than a second old, so the 0 comes from the setting alone.
    // Negative values switch the limit off in the same way.
    Engine->FReadTimeout = 0; // disabled
    EXPECT_EQ(read(), 0);
    Engine->FReadTimeout = -5;
    EXPECT_EQ(read(), 0);

    // Time-outs beyond 32 bits of microseconds still work.
    Engine->FWriteTimeout = 3000000; // 50 minutes
    // The cast widens the first factor, so this product is formed in 64 bits as well; as plain int
    // it would overflow before the subtraction.
    Engine->FLastWrite = lib::av_gettime_relative() - int64_t(2900000) * 1000;
    EXPECT_EQ(write(), 0);
    Engine->FLastWrite = lib::av_gettime_relative() - int64_t(3000001) * 1000;
    EXPECT_EQ(write(), 1);

    // After a stop reads break at once while writes go on to their time-out.
    Engine->FBroken = true;
    Engine->FReadTimeout = 0;
    Engine->FLastWrite = lib::av_gettime_relative();
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(write(), 0);
}

} // namespace
