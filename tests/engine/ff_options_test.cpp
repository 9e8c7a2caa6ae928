/*
 * Checks how a command line becomes option values: the text is split into words, the words are
 * sorted into a global group and a file group, and the groups are applied to fields, global
 * variables or handlers. The fixture drives this path through a small option table and a context
 * struct, with `Parse` stopping after the sorting and `ParseAndApply` going on to the writing.
 * Handlers report through file-level variables, which `SetUp` resets together with the parser
 * state. Fixture tests need the FFmpeg libraries loaded first, because library options are looked
 * up there.
 */
#include "engine/ff_options.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_utils.h"
#include "tests/support/comma_locale.h"

using namespace engine;

namespace {

// A small table of its own, so the parser is tested apart from the engine's.
struct TTestContext {
    // Rows reach these fields through untyped pointers, so a field's type has to match the kind
    // flag of its row in `MakeTable`: `int32_t` for OPT_BOOL, `int64_t` for OPT_INT64 and
    // OPT_TIME, `float` for OPT_FLOAT.
    std::string format;
    int32_t disabled = 0;
    int64_t size = 0;
    // Microseconds: "1:02.5" is 62.5 seconds and is stored as 62500000.
    int64_t duration = 0;
    float delay = 0;
    // OPT_SPEC rows add an entry per use instead of overwriting, and keep the text after the first
    // colon as the specifier.
    TSpecifierList<std::string> codecs;
    TSpecifierList<double> quality;
};

struct THandlerLog {
    std::vector<std::string> Calls; // "opt=arg"
};

// Global because the handlers are captureless functions whose pointer parameters go unused here;
// tests read the calls back from this log in order.
THandlerLog HandlerLog;
int32_t GlobalOverwrite = 0;
// Starts at -1 so that an untouched value differs from the 0 and 1 a bool row writes.
int32_t GlobalStats = -1;

// Appends `arg` without a null check, so it suits rows that take an argument and bool rows, which
// pass "1" or "0".
int RecordingHandler(void*, void*, const char* opt, const char* arg) {
    HandlerLog.Calls.push_back(std::string(opt) + "=" + arg);
    return 0;
}

// Sets the error text before failing, so a test can see whether the caller keeps that text and
// adds its own line.
int FailingHandler(void*, void*, const char*, const char*) {
    OptionErrorText = "handler says no";
    return AVERROR(EINVAL);
}

// Yields a function that maps an untyped context pointer to the address of one field, so a row can
// name a field before an instance exists. The cast is unchecked: the context handed to the parser
// must be a `TTestContext`.
#define TEST_FIELD(FIELD) [](void* c) -> void* { return &static_cast<TTestContext*>(c)->FIELD; }

// The three helpers fill different members of a row, and the flags have to agree with the helper
// used: rows made by `field` carry OPT_OFFSET or OPT_SPEC, the others carry neither.
std::vector<TOptionDef> MakeTable() {
    std::vector<TOptionDef> t;
    auto value = [&](const char* name, int flags, void* dst) {
        TOptionDef row{name, flags, {}, "help", nullptr};
        row.u.dst_ptr = dst;
        t.push_back(row);
    };
    auto field = [&](const char* name, int flags, TOptionField off) {
        TOptionDef row{name, flags, {}, "help", nullptr};
        row.u.off = off;
        t.push_back(row);
    };
    auto handler = [&](const char* name, int flags, TOptionHandler code) {
        TOptionDef row{name, flags, {}, "help", nullptr};
        row.u.func_arg = Tfunc_arg{code, nullptr};
        t.push_back(row);
    };
    // These two rows hold fixed addresses and name no file kind, so they land in the global group
    // and can be applied with a null context.
    value("y", OPT_BOOL, &GlobalOverwrite);
    value("stats", OPT_BOOL, &GlobalStats);
    field("f", HAS_ARG | OPT_STRING | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, TEST_FIELD(format));
    field("an", OPT_BOOL | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, TEST_FIELD(disabled));
    field("fs", HAS_ARG | OPT_INT64 | OPT_OFFSET | OPT_OUTPUT, TEST_FIELD(size));
    field("t", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_INPUT | OPT_OUTPUT, TEST_FIELD(duration));
    field("muxdelay", HAS_ARG | OPT_FLOAT | OPT_OFFSET | OPT_OUTPUT, TEST_FIELD(delay));
    field("c", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_INPUT | OPT_OUTPUT, TEST_FIELD(codecs));
    field("q", HAS_ARG | OPT_DOUBLE | OPT_SPEC | OPT_OUTPUT, TEST_FIELD(quality));
    handler("b", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, RecordingHandler);
    handler("fail", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, FailingHandler);
    handler("hide", OPT_BOOL, RecordingHandler); // a value kind, but no field
    // The empty row ends the table and must stay last. Lookups return it for unknown names,
    // recognisable by its null name.
    t.push_back(TOptionDef{});
    return t;
}

// The marker text keeps a missing key apart from a key with an empty value; a null dictionary also
// gives the marker.
std::string DictValue(const AVDictionary* Dict, const char* Key) {
    const AVDictionaryEntry* e = lib::av_dict_get(Dict, Key, nullptr, 0);
    return e ? e->value : "<none>";
}

// Flattens options to "key=value" so that one comparison covers names, values and order. The key
// is the name as typed, such as "nostats" or "c:v".
std::vector<std::string> Keys(const std::vector<TOption>& Opts) {
    std::vector<std::string> keys;
    for (const TOption& o : Opts)
        keys.push_back(o.key + "=" + o.val);
    return keys;
}

class OptionParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed load ends `SetUp` here, and GoogleTest then leaves out the test body, so the
        // `lib::` calls are not reached without the libraries.
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
        Table = MakeTable();
        Options.init_parse_context();
        OptionErrorText.clear();
        HandlerLog.Calls.clear();
        GlobalOverwrite = 0;
        GlobalStats = -1;
    }

    int Parse(const std::string& Text, bool ReturnOnInvalid = true) {
        // The word list dies when this call returns, yet tests read the groups afterwards, so the
        // groups must not point into it.
        TWordList words(Text);
        return Options.parse_options(nullptr, words.Count(), words.Words(), Table.data(), "output file",
                                     ReturnOnInvalid);
    }

    // Parses and applies both groups, as an owner does.
    int ParseAndApply(const std::string& Text, int Kind = OPT_OUTPUT) {
        int ret = Parse(Text);
        if (ret < 0) return ret;
        TOptionParseContext& octx = *Options.OptionParseContext();
        // Global options have no owner object, hence the null context and the kind 0. A row that
        // needs a context would throw here.
        ret = ParseOptionGroup(nullptr, octx.global_opts, "global", "", 0);
        if (ret < 0) return ret;
        // `Kind` is checked at this stage, not while parsing: a row whose flags lack it makes the
        // group fail.
        return ParseOptionGroup(&Context, octx.file_opts, "output file", "out.mkv", Kind);
    }

    TOptionGroup& Global() { return Options.OptionParseContext()->global_opts; }
    TOptionGroup& File() { return Options.OptionParseContext()->file_opts; }

    std::vector<TOptionDef> Table;
    TFFOptions Options;
    // GoogleTest builds a new fixture object for each test, so this starts from its defaults
    // without help from `SetUp`.
    TTestContext Context;
};

// Words --------------------------------------------------------------------------------

TEST(SplitCommandLineTest, QuotingAndEscapingFollowTheRunTimeRules) {
    // Backslashes are special only in a run that ends at a quote: pairs shrink to one, and an odd
    // one left over makes the quote literal. Elsewhere they stay as written, so `end\\` keeps
    // both. An empty quoted text is still a word, and an unclosed quote ends with the text.
    struct {
        const char* Text;
        std::vector<std::string> Words;
    } cases[] = {
        {R"(-vf "scale=640:360")", {"-vf", "scale=640:360"}},
        {R"(-metadata title="a b")", {"-metadata", "title=a b"}},
        {R"(a\\"b)", {R"(a\b)"}},   // two backslashes before a quote: one, and quoting opens
        {R"("a""b")", {R"(a"b)"}},  // a doubled quote inside quotes is one literal quote
        {R"(a\\\"b)", {R"(a\"b)"}}, // three backslashes: one, then a literal quote
        {R"(a\"b)", {R"(a"b)"}},    // one backslash: a literal quote
        {R"(C:\path\to\file.mp4)", {R"(C:\path\to\file.mp4)"}}, // backslashes without a quote stay
        {R"(end\\)", {R"(end\\)"}},
        {"\t -c:v\t libx264  ", {"-c:v", "libx264"}},
        {R"(-vf "drawtext=text='Hi there':x=10" -y)", {"-vf", "drawtext=text='Hi there':x=10", "-y"}},
        {R"(-i "" -y)", {"-i", "", "-y"}},
        {R"("unclosed quote)", {"unclosed quote"}},
        {"-title \xC3\xA9t\xC3\xA9", {"-title", "\xC3\xA9t\xC3\xA9"}},
        {"", {}},
        {"   \t  ", {}},
    };
    for (const auto& c : cases) {
        TWordList words(c.Text);
        // `Count` leaves out the closing null entry, unlike the count from `SplitCommandLine`; the
        // check two lines on reads that entry just past the last word.
        std::vector<std::string> got(words.Words(), words.Words() + words.Count());
        EXPECT_EQ(got, c.Words) << "text: " << c.Text;
        EXPECT_EQ(words.Words()[words.Count()], nullptr) << "text: " << c.Text;
    }
}

TEST(SplitCommandLineTest, CountsIncludeTheClosingEntryAndTerminators) {
    // Starting at -1 shows that both results are written even when the right answer is 0.
    int count = -1, chars = -1;
    SplitCommandLine(R"(-c:v "lib x264")", nullptr, nullptr, count, chars);
    EXPECT_EQ(count, 3);     // two words and the null entry
    EXPECT_EQ(chars, 5 + 9); // "-c:v\0" "lib x264\0"
    SplitCommandLine("   ", nullptr, nullptr, count, chars);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(chars, 0);

    // The buffers have exactly the sizes measured by the first call: 3 pointers, and 5 + 9 = 14
    // characters. Null buffers measure, real ones get filled.
    std::vector<char*> argv(3);
    std::vector<char> text(14);
    SplitCommandLine(R"(-c:v "lib x264")", argv.data(), text.data(), count, chars);
    EXPECT_STREQ(argv[0], "-c:v");
    EXPECT_STREQ(argv[1], "lib x264");
    EXPECT_EQ(argv[2], nullptr);
}

// Sorting words into groups -----------------------------------------------------------

TEST_F(OptionParserTest, WordsAreSortedIntoGlobalAndFileGroups) {
    // Rows with a file kind go to the file group, the others to the global one, wherever they
    // stand in the text. "threads" has no row and is passed on as a library option, while
    // "nostats" matches the "stats" row through its "no" prefix and gets 0.
    ASSERT_EQ(Parse("-y -c:v libx264 -b:v 1000k -threads 4 -an -nostats"), 0);
    EXPECT_EQ(Keys(Global().opts), (std::vector<std::string>{"y=1", "nostats=0"}));
    EXPECT_EQ(Keys(File().opts), (std::vector<std::string>{"c:v=libx264", "b:v=1000k", "an=1"}));
    // Library options end up in the file group's dictionaries.
    EXPECT_EQ(DictValue(File().codec_opts, "threads"), "4");
    // Nothing in the text sets this entry; it is a default that reaches the group with the other
    // dictionaries.
    EXPECT_EQ(DictValue(File().sws_dict, "flags"), "bicubic");
    // The parser's own dictionary is empty again although "-threads" was met, because the entry
    // now belongs to the file group.
    EXPECT_EQ(Options.codec_opts(), nullptr);
}

TEST_F(OptionParserTest, UnknownOptionsAndStrayWords) {
    // Skipped alone; its value is then met as a stray word and skipped too.
    ASSERT_EQ(Parse("-bogus 5 -y", false), 0);
    EXPECT_EQ(Keys(Global().opts), (std::vector<std::string>{"y=1"}));

    // Starting over between parses keeps groups from piling up, since several of these texts
    // contain "-y" and the last check expects it once.
    Options.init_parse_context();
    EXPECT_EQ(Parse("-bogus 5 -y", true), AVERROR_OPTION_NOT_FOUND);
    // An unknown option is reported by its code alone; a stray word, below, also leaves a message.
    EXPECT_EQ(OptionErrorText, "");

    Options.init_parse_context();
    EXPECT_EQ(Parse("-y libx264"), AVERROR(EINVAL));
    EXPECT_EQ(OptionErrorText, "Failed to parse options on \"libx264\"");

    Options.init_parse_context();
    EXPECT_EQ(Parse(R"(-y "")"), AVERROR(EINVAL));
    EXPECT_EQ(OptionErrorText, "Failed to parse options");

    Options.init_parse_context();
    // A lone dash counts as something to skip and does not swallow the next word, so "-y" is still
    // found.
    EXPECT_EQ(Parse("- -y", false), 0);
    EXPECT_EQ(Keys(Global().opts), (std::vector<std::string>{"y=1"}));
}

TEST_F(OptionParserTest, MissingArgumentFails) {
    EXPECT_EQ(Parse("-y -c:v"), AVERROR(EINVAL));
    EXPECT_EQ(OptionErrorText, "Missing argument for option \"c:v\"");
    // A missing argument is an error even when unknown words are being skipped.
    EXPECT_EQ(Parse("-y -c:v", false), AVERROR(EINVAL));
}

TEST_F(OptionParserTest, LibraryOptionsLandInTheirLayersDictionaries) {
    struct {
        const char* Opt;
        const char* Arg;
        bool Codec, Format, Scaler, Resampler;
    } cases[] = {
        {"threads", "4", true, false, false, false},
        {"b:a", "128k", true, false, false, false},
        {"vstrict", "-2", true, false, false, false}, // kind letter before a codec option
        {"probesize", "5000000", false, true, false, false},
        {"strict", "-2", true, true, false, false}, // known to both layers
        {"sws_flags", "bicubic+accurate_rnd", false, false, true, false},
        {"dither_method", "triangular", false, false, false, true},
    };
    for (const auto& c : cases) {
        // Clears the dictionaries so that an entry from the previous case cannot satisfy this one.
        // The four comparisons below also prove absence from the layers marked false.
        Options.init_opts();
        ASSERT_EQ(Options.opt_default(c.Opt, c.Arg), 0) << c.Opt;
        EXPECT_EQ(DictValue(Options.codec_opts(), c.Opt) == c.Arg, c.Codec) << c.Opt;
        EXPECT_EQ(DictValue(Options.format_opts(), c.Opt) == c.Arg, c.Format) << c.Opt;
        EXPECT_EQ(DictValue(Options.sws_dict(), c.Opt) == c.Arg, c.Scaler) << c.Opt;
        EXPECT_EQ(DictValue(Options.swr_opts(), c.Opt) == c.Arg, c.Resampler) << c.Opt;
    }
    EXPECT_EQ(Options.opt_default("no_such_option_anywhere", "1"), AVERROR_OPTION_NOT_FOUND);
}

// A value starting with a sign is joined to the stored text, and a plain value replaces it. Thus
// "+global_header" and "+bitexact" add up, while "qscale" leaves nothing of them.
TEST_F(OptionParserTest, FlagOptionsWithSignsAreAppended) {
    ASSERT_EQ(Options.opt_default("flags", "+global_header"), 0);
    ASSERT_EQ(Options.opt_default("flags", "+bitexact"), 0);
    EXPECT_EQ(DictValue(Options.codec_opts(), "flags"), "+global_header+bitexact");
    ASSERT_EQ(Options.opt_default("flags", "qscale"), 0);
    EXPECT_EQ(DictValue(Options.codec_opts(), "flags"), "qscale");
}

TEST_F(OptionParserTest, ScalerOptionsAreCheckedBeforeTheyAreStored) {
    EXPECT_EQ(Options.opt_default("srcw", "640"), AVERROR(EINVAL));
    EXPECT_EQ(OptionErrorText, "Directly using swscale dimensions/format options is not supported, please use the -s "
                               "or -pix_fmt options");
    // Through the parser the refusal stays EINVAL and is not turned into "option not found".
    EXPECT_EQ(Parse("-srcw 640"), AVERROR(EINVAL));

    OptionErrorText.clear();
    EXPECT_LT(Options.opt_default("sws_flags", "no_such_flag"), 0);
    EXPECT_EQ(OptionErrorText, "Error setting option \"sws_flags\"");
    // A rejected value must stay out of the dictionary, or a later `FetchSwsFlags` would fail on
    // it.
    EXPECT_EQ(DictValue(Options.sws_dict(), "sws_flags"), "<none>");
}

TEST_F(OptionParserTest, SwsFlagsAreEvaluatedFromTheScalerDictionary) {
    EXPECT_EQ(Options.sws_flags(), 4u);
    ASSERT_EQ(Options.opt_default("sws_flags", "bicubic+accurate_rnd"), 0);
    ASSERT_EQ(Options.FetchSwsFlags(), 0);
    EXPECT_EQ(Options.sws_flags(), static_cast<uint32_t>(SWS_BICUBIC | SWS_ACCURATE_RND));

    // Writes to the dictionary directly, since `opt_default` would refuse this text. The failed
    // fetch then has to leave the earlier number in place.
    lib::av_dict_set(&Options.sws_dict(), "sws_flags", "no_such_flag", 0);
    EXPECT_LT(Options.FetchSwsFlags(), 0);
    EXPECT_EQ(Options.sws_flags(), static_cast<uint32_t>(SWS_BICUBIC | SWS_ACCURATE_RND));
}

// Writing values --------------------------------------------------------------------------

TEST_F(OptionParserTest, ValueRowsWriteTheirKinds) {
    // The repeated "-f" overwrites its field, while "-c:v:0" and "-c" become two list entries in
    // the order given. "-y" stands last but is still applied with the global group.
    ASSERT_EQ(ParseAndApply("-f matroska -f mp4 -fs 1000000 -t 1:02.5 -muxdelay 0.25 -c:v:0 h264 -c aac -q:a 2.5 "
                            "-an -y"),
              0);
    EXPECT_EQ(Context.format, "mp4"); // a second text replaces the first
    EXPECT_EQ(Context.size, 1000000);
    EXPECT_EQ(Context.duration, 62500000);
    EXPECT_FLOAT_EQ(Context.delay, 0.25f);
    ASSERT_EQ(Context.codecs.size(), 2u);
    EXPECT_EQ(Context.codecs[0].specifier, "v:0");
    EXPECT_EQ(Context.codecs[0].value, "h264");
    EXPECT_EQ(Context.codecs[1].specifier, "");
    EXPECT_EQ(Context.codecs[1].value, "aac");
    ASSERT_EQ(Context.quality.size(), 1u);
    EXPECT_EQ(Context.quality[0].specifier, "a");
    EXPECT_DOUBLE_EQ(Context.quality[0].value, 2.5);
    EXPECT_EQ(Context.disabled, 1);
    EXPECT_EQ(GlobalOverwrite, 1);
}

// Malformed numbers leave by exception, not by return code, so callers of `ParseOptionGroup` have
// to expect both. The twenty-digit case is well formed but exceeds the 64-bit range.
TEST_F(OptionParserTest, TextsThatAreNoNumbersRaise) {
    struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"-fs 12k", "'12k' is not a valid integer value"},
        {"-fs 99999999999999999999", "'99999999999999999999' is not a valid integer value"},
        {"-t abc", "Invalid duration specification for \"t\": \"abc\""},
        {"-muxdelay 0,5", "'0,5' is not a valid floating point value"},
        {"-muxdelay nan", "'nan' is not a valid floating point value"},
        {"-q:v x", "'x' is not a valid floating point value"},
    };
    for (const auto& c : cases) {
        Options.init_parse_context();
        Context = TTestContext();
        try {
            ParseAndApply(c.Text);
            ADD_FAILURE() << "no exception for " << c.Text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        // Matters for the "-q:v x" case: the list may grow only after the text has been converted.
        EXPECT_TRUE(Context.quality.empty()) << "a failed value leaves no entry: " << c.Text;
    }
}

// Leading blanks are accepted, trailing characters of any kind tested here are not. "0x" and "$"
// both introduce hexadecimal. 2147483648 is one past the 32-bit maximum, though the same digits
// with a minus sign are the valid minimum.
TEST(NumberTextTest, IntegerAndFloatForms) {
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt(" -7"), -7);
    EXPECT_EQ(StrToInt("0x1F"), 31);
    EXPECT_EQ(StrToInt("$ff"), 255);
    EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
    EXPECT_THROW(StrToInt("2147483648"), EConvertError);
    EXPECT_THROW(StrToInt(""), EConvertError);
    EXPECT_THROW(StrToInt("4 "), EConvertError);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_DOUBLE_EQ(StrToFloat(" 1.5e3 "), 1500.0);
    EXPECT_DOUBLE_EQ(StrToFloat("-.5"), -0.5);
    EXPECT_THROW(StrToFloat("inf"), EConvertError);
    EXPECT_THROW(StrToFloat("1.5x"), EConvertError);
}

// Numbers read with '.' whatever the process's locale says.
TEST(NumberTextTest, CommaLocaleDoesNotChangeTheDecimalSeparator) {
    test_support::TCommaLocale comma;
    if (!comma.Switched()) GTEST_SKIP() << "no locale with a decimal comma available";
    // Confirms that the C runtime really uses a comma now; otherwise the checks below would pass
    // without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_DOUBLE_EQ(StrToFloat("0.5"), 0.5);
    EXPECT_THROW(StrToFloat("0,5"), EConvertError);
}

TEST_F(OptionParserTest, HandlerFailureExtendsTheHandlersText) {
    // Options are applied in order, so the "b:v" handler has already run when "fail" stops the
    // group. The final text is the handler's line, a line break, then the line naming value and
    // option.
    EXPECT_EQ(ParseAndApply("-b:v 1000k -fail x"), AVERROR(EINVAL));
    EXPECT_EQ(HandlerLog.Calls, (std::vector<std::string>{"b:v=1000k"}));
    EXPECT_EQ(OptionErrorText,
              "handler says no\r\nFailed to set value \"x\" for option \"fail\": " + FormatAVError(AVERROR(EINVAL)));
}

TEST_F(OptionParserTest, BoolRowWithoutFieldCallsItsHandler) {
    // Without a field to write, the bool value goes to the handler as text, along with the name as
    // typed: "hide" gives "1" and "nohide" gives "0".
    ASSERT_EQ(ParseAndApply("-hide -nohide"), 0);
    EXPECT_EQ(HandlerLog.Calls, (std::vector<std::string>{"hide=1", "nohide=0"}));
}

TEST_F(OptionParserTest, OptionOfTheOtherFileKindFailsTheGroup) {
    // Sorting succeeds because it knows no file kind. On applying, "c" allows input but "fs" is
    // for output only, so the group fails there with no message, and the codec already written is
    // not undone.
    EXPECT_EQ(ParseAndApply("-c:v h264 -fs 1000", OPT_INPUT), AVERROR(EINVAL));
    EXPECT_EQ(OptionErrorText, "");
    ASSERT_EQ(Context.codecs.size(), 1u); // applied in order until the failure
    EXPECT_EQ(Context.size, 0);
}

TEST_F(OptionParserTest, SingleOptionRoutine) {
    // The result tells how many following words were used: 1 when the row takes an argument, 0 for
    // a bool row.
    EXPECT_EQ(ParseOption(&Context, "c:a", "aac", Table.data()), 1);
    ASSERT_EQ(Context.codecs.size(), 1u);
    EXPECT_EQ(Context.codecs[0].specifier, "a");

    EXPECT_EQ(ParseOption(&Context, "nostats", nullptr, Table.data()), 0);
    EXPECT_EQ(GlobalStats, 0);
    EXPECT_EQ(ParseOption(&Context, "stats", "0", Table.data()), 0); // a bool row named plainly means 1
    EXPECT_EQ(GlobalStats, 1);

    // Here an unknown name gives EINVAL with a message, whereas `parse_options` returns
    // AVERROR_OPTION_NOT_FOUND without one.
    EXPECT_EQ(ParseOption(&Context, "bogus", "1", Table.data()), AVERROR(EINVAL));
    EXPECT_EQ(OptionErrorText, "Unrecognized option \"bogus\"");
    EXPECT_EQ(ParseOption(&Context, "c:v", nullptr, Table.data()), AVERROR(EINVAL));
    EXPECT_EQ(OptionErrorText, "Missing argument for option \"c:v\"");
}

TEST_F(OptionParserTest, ContextRowWithoutContextIsAnInternalError) {
    EXPECT_THROW(ParseOption(nullptr, "f", "mp4", Table.data()), EAssertionFailed);
}

TEST_F(OptionParserTest, FindAndLocateOptions) {
    // The name is compared whole up to the first colon, so "c:v:0" finds "c" but "codec" does not.
    // A miss returns the closing row, so callers test its `name` and not the pointer.
    EXPECT_STREQ(FindOptionDef(Table.data(), "c:v:0")->name, "c");
    EXPECT_EQ(FindOptionDef(Table.data(), "codec")->name, nullptr);
    EXPECT_EQ(FindOptionDef(Table.data(), "")->name, nullptr);

    // `Index` counts words from 0, with -1 for not found. The search must step over arguments: in
    // "-c -loglevel -loglevel info", word 0 takes word 1, leaving word 2 as the match. "loglevel"
    // needs no row of its own to be found.
    struct {
        const char* Text;
        int Index;
    } cases[] = {
        {"-y -loglevel debug", 1},      {"-c -loglevel -loglevel info", 2}, // the first -loglevel is the argument of -c
        {"-bogus -loglevel info", -1}, // an unknown option takes the next word along
        {"-nostats -loglevel info", 1}, {"-y", -1},
    };
    for (const auto& c : cases) {
        TWordList words(c.Text);
        EXPECT_EQ(LocateOption(words.Count(), words.Words(), Table.data(), "loglevel"), c.Index) << c.Text;
    }
}

TEST(OptionTableCheckTest, PerFileRowsMustNameTheirFileKind) {
    // The good row has no handler and no help text, so the check accepts both as null; the bad one
    // differs just by the missing OPT_OUTPUT. The empty row closes each table.
    TOptionDef good[] = {{"a", HAS_ARG | OPT_PERFILE | OPT_OUTPUT, {}, nullptr, nullptr}, {}};
    TOptionDef bad[] = {{"a", HAS_ARG | OPT_PERFILE, {}, nullptr, nullptr}, {}};
    EXPECT_NO_THROW(CheckOptionTable(good));
    EXPECT_THROW(CheckOptionTable(bad), EAssertionFailed);
}

} // namespace
