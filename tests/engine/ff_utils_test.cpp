#include "engine/ff_utils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"
#include "tests/support/comma_locale.h"
#include "tests/support/log_lines.h"

namespace {

using engine::lib::av_dict_free;
using engine::lib::av_dict_get;
using engine::lib::av_dict_set;

class FFUtilsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    }
};

// Collects the logger's lines while it lives.
class LogCapture {
public:
    LogCapture() {
        engine::TFFLogger* logger = engine::FFLogger();
        FSynchronous = logger->Synchronous();
        FInMainThread = logger->TriggerEventInMainThread();
        logger->SetSynchronous(true);
        logger->SetTriggerEventInMainThread(false);
        logger->SetOnLog([this](plat::TObject*, uint32_t, engine::TLogLevel Level, const std::string& Msg) {
            std::lock_guard<std::mutex> guard(FLock);
            FLines.push_back({Level, Msg});
        });
    }
    ~LogCapture() {
        engine::TFFLogger* logger = engine::FFLogger();
        logger->SetOnLog(nullptr);
        logger->SetSynchronous(FSynchronous);
        logger->SetTriggerEventInMainThread(FInMainThread);
    }
    bool Contains(engine::TLogLevel Level, const std::string& Text) {
        std::lock_guard<std::mutex> guard(FLock);
        for (const auto& line : FLines)
            if (line.first == Level && line.second.find(Text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex FLock;
    std::vector<std::pair<engine::TLogLevel, std::string>> FLines;
    bool FSynchronous = false;
    bool FInMainThread = true;
};

// Sets TZ for one scope and puts the old value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* Zone) {
        if (const char* old = std::getenv("TZ")) FOld = old;
        ::setenv("TZ", Zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (FOld)
            ::setenv("TZ", FOld->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> FOld;
};

engine::TDictionaryPtr MakeDict(std::initializer_list<std::pair<const char*, const char*>> Entries) {
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : Entries)
        av_dict_set(&dict, key, value, 0);
    return engine::TDictionaryPtr(dict);
}

std::string DictText(const AVDictionary* Dict) {
    std::string text;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(Dict, "", entry, AV_DICT_IGNORE_SUFFIX)))
        text += std::string(text.empty() ? "" : " ") + entry->key + "=" + entry->value;
    return text;
}

AVStream* AddStream(AVFormatContext* Context, AVMediaType Type, AVCodecID Id) {
    AVStream* stream = engine::lib::avformat_new_stream(Context, nullptr);
    stream->codecpar->codec_type = Type;
    stream->codecpar->codec_id = Id;
    return stream;
}

// Texts ----------------------------------------------------------------------

TEST(FFUtilsTexts, TimestampToText) {
    struct Case {
        int64_t Us;
        const char* Text;
    } cases[] = {
        {1234567, "00:00:01.239"},      // 5 ms added before the split
        {3600000000LL, "01:00:00.005"}, //
        {0, "00:00:00.005"},
        {59995000, "00:01:00.000"},
        {AV_NOPTS_VALUE, "N/A"},
        {-1234567, "00:00:-01.-229"}, // negative fields, truncating division
        {100LL * 3600 * 1000000, "100:00:00.005"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::TimestampToText(c.Us), c.Text) << c.Us;
}

TEST_F(FFUtilsTest, StreamTimestampToText) {
    EXPECT_EQ(engine::StreamTimestampToText(90000, AVRational{1, 90000}), "00:00:01.005");
    EXPECT_EQ(engine::StreamTimestampToText(1234567, AVRational{1, 1000000}), "00:00:01.239");
    EXPECT_EQ(engine::StreamTimestampToText(AV_NOPTS_VALUE, AVRational{1, 90000}), "N/A");
}

TEST(FFUtilsTexts, FormatAVErrorTable) {
    struct Case {
        const char* Msg;
        int Code;
        std::string Text;
    } cases[] = {
        // The libraries' tags, by the numbers they have always had.
        {"", -1179861752, "Bitstream filter not found"},
        {"", -541478725, "End of file"},
        {"", -1094995529, "Invalid data found when processing input"},
        {"", -1330794744, "Protocol not found"},
        {"", -733130664,
         "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
        {"", -1482175992, "HTTP or RTSP error: server error(5xx)"},
        {"", AVERROR_BUG2, "Internal bug, should not have happened"},
        // Run-time numbers with the combined texts.
        {"check_stream_specifier", -22,
         "check_stream_specifier: Invalid argument / Invalid data found when processing input"},
        {"", -12, "Not enough space / Out of memory"},
        {"", -11, "Resource temporarily unavailable / Try again"},
        {"in.mp4", -2, "in.mp4: No such file or directory"},
        // Numbers that mean something else here take the system's text.
        {"", -101, "Network is unreachable"},
        {"", -15, "Block device required"},
        {"", -26, "Text file busy"},
        {"", -110, "Connection timed out"},
        // No text anywhere.
        {"", -99999, "Error number -99999 occurred"},
        {"", -4000, "Error number -4000 occurred"},
        {"", 0, "Error number 0 occurred"},
        {"x", 5, "x: Error number 5 occurred"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::FormatAVError(c.Msg, c.Code), c.Text) << c.Code;
    EXPECT_EQ(engine::FormatAVError(AVERROR_EXIT), "Immediate exit requested");
}

TEST(FFUtilsTexts, MediaAndPictureTypeNames) {
    const char* media[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(engine::MediaTypeName(i), media[i]);
    EXPECT_EQ(engine::MediaTypeName(-1), "Unknown");
    EXPECT_EQ(engine::MediaTypeName(5), "Unknown");

    const char* pictures[] = {"Unknown",          "Intra",           "Predicted",           "Bi-dir predicted",
                              "S(GMC)-VOP MPEG4", "Switching Intra", "Switching Predicted", "BI type",
                              "Unknown"};
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(engine::PictureTypeName(i), pictures[i]);
}

TEST_F(FFUtilsTest, CodecNameText) {
    AVCodecContext context{};
    EXPECT_EQ(engine::CodecNameText(&context, false, true), "none");
    context.codec_id = AV_CODEC_ID_H264;
    EXPECT_EQ(engine::CodecNameText(&context, false, false), "h264");
    EXPECT_EQ(engine::CodecNameText(&context, false, true), "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)");

    LogCapture log;
    // No codec has this id, but it lies within the range the enumeration's
    // values span, so holding it is defined.
    context.codec_id = static_cast<AVCodecID>(0x3fff0);
    EXPECT_EQ(engine::CodecNameText(&context, true, true), "unknown_codec");
    EXPECT_TRUE(log.Contains(engine::llWarning, "Codec 0x3fff0 is not in the full list."));
}

TEST(FFUtilsTexts, FormatFileSize) {
    struct Case {
        int64_t Bytes;
        const char* Text;
    } cases[] = {
        {0, "0 Byte"},
        {1024, "1024 Byte"},
        {1025, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"},
        {5LL * 1073741824 + 536870912, "5.50 GB"},
        {-1, "-1 Byte"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::FormatFileSize(c.Bytes), c.Text) << c.Bytes;

    // A locale with a decimal comma changes nothing.
    test_support::TCommaLocale comma;
    if (comma.Switched()) {
        EXPECT_EQ(engine::FormatFileSize(1536), "1.50 KB");
    }
}

TEST(FFUtilsTexts, TimeZoneText) {
    struct Case {
        const char* Zone;
        const char* Text;
    } cases[] = {
        {"UTC0", "UTC"},
        {"XXX-8", "UTC+08:00"},                  // eight hours ahead of UTC
        {"XXX+5", "UTC-05:00"},                  // five hours behind
        {"XXX-5:45", "UTC+05:45"},               //
        {"XXX+3:30", "UTC-03:30"},               //
        {"EST5EDT,M3.2.0,M11.1.0", "UTC-05:00"}, // standard time, whatever the date
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.Zone);
        EXPECT_EQ(engine::TimeZoneText(), c.Text) << c.Zone;
    }
}

TEST(FFUtilsTexts, UnixTimeToLocal) {
    {
        ScopedTimeZone zone("UTC0");
        EXPECT_DOUBLE_EQ(engine::UnixTimeToLocal(0), plat::EncodeDate(1970, 1, 1));
        EXPECT_DOUBLE_EQ(engine::UnixTimeToLocal(86400LL * 365), plat::EncodeDate(1971, 1, 1));
        EXPECT_NEAR(engine::UnixTimeToLocal(1700000000),
                    plat::EncodeDate(2023, 11, 14) + plat::EncodeTime(22, 13, 20, 0), 1e-9);
    }
    {
        ScopedTimeZone zone("XXX-8");
        EXPECT_NEAR(engine::UnixTimeToLocal(0), plat::EncodeDate(1970, 1, 1) + 8.0 / 24, 1e-9);
        int h, m, s, ms;
        plat::DecodeTime(engine::UnixTimeToLocal(1700000000), h, m, s, ms);
        EXPECT_EQ(h * 10000 + m * 100 + s, 61320); // 06:13:20 the next day
    }
}

// Values ---------------------------------------------------------------------

TEST(FFUtilsValues, FrameDuration) {
    struct Case {
        AVRational Rate;
        int64_t Us;
    } cases[] = {
        {{30000, 1001}, 33366}, {{25, 1}, 40000}, {{0, 0}, 40000},   {{0, 1}, 40000},
        {{30, 0}, 40000},       {{60, 1}, 16666}, {{1, 2}, 2000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::FrameDuration(c.Rate), c.Us) << c.Rate.num << "/" << c.Rate.den;
}

TEST_F(FFUtilsTest, StreamRotationFromDisplayMatrix) {
    engine::TFormatContextPtr context(engine::lib::avformat_alloc_context());
    ASSERT_TRUE(context);
    AVStream* bare = AddStream(context.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    EXPECT_EQ(engine::StreamRotation(bare), 0);

    struct Case {
        double MatrixAngle; // clockwise, as av_display_rotation_set takes it
        double Rotation;
        bool Warns;
    } cases[] = {
        {90, 90, false},     // a quarter turn to the right
        {-90, 270, false},   // a quarter turn to the left
        {180, 180, false},   //
        {0, 0, false},       //
        {45, 45, true},      //
        {91.5, 91.5, false}, // within 2 degrees of a quarter turn
        {-0.5, -0.5, false}, // just short of a full turn stays near 0
        {120, 120, true},
    };
    for (const Case& c : cases) {
        AVStream* stream = AddStream(context.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
        uint8_t* data = engine::lib::av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
        ASSERT_TRUE(data);
        engine::lib::av_display_rotation_set(reinterpret_cast<int32_t*>(data), c.MatrixAngle);
        LogCapture log;
        EXPECT_NEAR(engine::StreamRotation(stream), c.Rotation, 0.01) << c.MatrixAngle;
        EXPECT_EQ(log.Contains(engine::llWarning, "Odd rotation angle."), c.Warns) << c.MatrixAngle;
    }
}

TEST_F(FFUtilsTest, MetadataValue) {
    engine::TDictionaryPtr dict = MakeDict({{"title", "Sommerfest \xC3\xBC"}, {"empty", ""}});
    EXPECT_EQ(engine::MetadataValue(dict.get(), "title", "-"), "Sommerfest \xC3\xBC");
    EXPECT_EQ(engine::MetadataValue(dict.get(), "Title", "-"), "-"); // exact key
    EXPECT_EQ(engine::MetadataValue(dict.get(), "empty", "-"), "");
    EXPECT_EQ(engine::MetadataValue(nullptr, "title", "-"), "-");
}

TEST_F(FFUtilsTest, GrowArray) {
    int count = 2;
    auto* values = static_cast<int*>(engine::lib::av_malloc(2 * sizeof(int)));
    values[0] = 7;
    values[1] = 8;
    values = engine::GrowArray(values, count, 5);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], 8);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(values[i], 0) << i;

    // Not smaller: the same array back.
    int* same = engine::GrowArray(values, count, 3);
    EXPECT_EQ(same, values);
    EXPECT_EQ(count, 5);

    try {
        engine::GrowArray(values, count, INT_MAX / 4);
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Array too big.");
    }
    EXPECT_EQ(count, 5);

    engine::lib::av_max_alloc(1000);
    try {
        engine::GrowArray(values, count, 1000);
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Could not alloc buffer.");
    }
    engine::lib::av_max_alloc(INT_MAX);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(values[0], 7);
    engine::lib::av_free(values);

    // From nothing.
    int n = 0;
    auto* grown = engine::GrowArray<int64_t>(nullptr, n, 3);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown[2], 0);
    engine::lib::av_free(grown);
}

TEST(FFUtilsValues, MedianOfThreeAndMakeTag) {
    const int orders[][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
    for (const auto& o : orders)
        EXPECT_EQ(engine::MedianOfThree(o[0], o[1], o[2]), 2) << o[0] << o[1] << o[2];
    EXPECT_EQ(engine::MedianOfThree(5, 5, 1), 5);
    EXPECT_EQ(engine::MedianOfThree(-4, 9, -4), -4);

    EXPECT_EQ(engine::MakeTag('a', 'b', 'c', 'd'), 0x64636261u);
    EXPECT_EQ(engine::MakeTag('a', 'b', 'c', 'd'), static_cast<uint32_t>(MKTAG('a', 'b', 'c', 'd')));
    EXPECT_EQ(-static_cast<int>(engine::MakeTag(0xF8, 'B', 'S', 'F')), AVERROR_BSF_NOT_FOUND);
}

// Option dictionaries per stream --------------------------------------------

class StreamOptionsTest : public FFUtilsTest {
protected:
    engine::TFormatContextPtr MakeOutput() {
        AVFormatContext* context = nullptr;
        EXPECT_GE(engine::lib::avformat_alloc_output_context2(&context, nullptr, "null", nullptr), 0);
        AddStream(context, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4);
        AddStream(context, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
        return engine::TFormatContextPtr(context);
    }
    engine::TFormatContextPtr MakeInput() {
        engine::TFormatContextPtr context(engine::lib::avformat_alloc_context());
        AddStream(context.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
        AddStream(context.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
        AddStream(context.get(), AVMEDIA_TYPE_DATA, AV_CODEC_ID_NONE);
        return context;
    }
};

TEST_F(StreamOptionsTest, CheckStreamSpecifier) {
    engine::TFormatContextPtr context = MakeOutput();
    AVStream* video = context->streams[0];
    AVStream* audio = context->streams[1];
    EXPECT_EQ(engine::CheckStreamSpecifier(context.get(), video, "v"), 1);
    EXPECT_EQ(engine::CheckStreamSpecifier(context.get(), audio, "v"), 0);
    EXPECT_EQ(engine::CheckStreamSpecifier(context.get(), audio, "1"), 1);
    EXPECT_EQ(engine::CheckStreamSpecifier(context.get(), audio, "a:0"), 1);
    EXPECT_LT(engine::CheckStreamSpecifier(context.get(), audio, "z"), 0);
}

TEST_F(StreamOptionsTest, EncoderOptionsPerStream) {
    engine::TFormatContextPtr context = MakeOutput();
    // vb and acutoff are known only without their kind's letter; ab is an
    // audio option of its own.
    engine::TDictionaryPtr opts = MakeDict({{"vb", "1M"},
                                            {"ab", "128k"},
                                            {"g", "12"},
                                            {"aac_coder", "fast"},
                                            {"threads:1", "3"},
                                            {"nonsense", "1"},
                                            {"skip_frame", "nokey"},
                                            {"acutoff", "18000"},
                                            {"b:a", "96k"}});
    const std::string before = DictText(opts.get());

    engine::TDictionaryPtr video(
        engine::CodecOptionsForStream(opts.get(), AV_CODEC_ID_MPEG4, context.get(), context->streams[0], nullptr));
    EXPECT_EQ(DictText(video.get()), "b=1M g=12");

    engine::TDictionaryPtr audio(
        engine::CodecOptionsForStream(opts.get(), AV_CODEC_ID_AAC, context.get(), context->streams[1], nullptr));
    EXPECT_EQ(DictText(audio.get()), "ab=128k aac_coder=fast threads=3 cutoff=18000 b=96k");

    EXPECT_EQ(DictText(opts.get()), before); // the given dictionary stays as it was
}

TEST_F(StreamOptionsTest, GivenCodecDecidesPrivateOptions) {
    engine::TFormatContextPtr context = MakeOutput();
    engine::TDictionaryPtr opts = MakeDict({{"aac_coder", "fast"}});
    AVStream* audio = context->streams[1];
    // By id the mp2 encoder is taken, which does not know the option; the
    // aac encoder handed in does.
    engine::TDictionaryPtr byId(
        engine::CodecOptionsForStream(opts.get(), AV_CODEC_ID_MP2, context.get(), audio, nullptr));
    EXPECT_EQ(DictText(byId.get()), "");
    const AVCodec* aac = engine::lib::avcodec_find_encoder(AV_CODEC_ID_AAC);
    ASSERT_TRUE(aac);
    engine::TDictionaryPtr given(engine::CodecOptionsForStream(opts.get(), AV_CODEC_ID_MP2, context.get(), audio, aac));
    EXPECT_EQ(DictText(given.get()), "aac_coder=fast");
}

TEST_F(StreamOptionsTest, MalformedSpecifierThrows) {
    engine::TFormatContextPtr context = MakeOutput();
    engine::TDictionaryPtr opts = MakeDict({{"g", "12"}, {"b:z", "1M"}});
    try {
        AVDictionary* result =
            engine::CodecOptionsForStream(opts.get(), AV_CODEC_ID_MPEG4, context.get(), context->streams[0], nullptr);
        av_dict_free(&result);
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "invalid stream specification");
    }
    EXPECT_THROW(engine::FindStreamInfoOptions(context.get(), opts.get()), plat::Exception);
}

TEST_F(StreamOptionsTest, FindStreamInfoOptionsForDecoding) {
    engine::TFormatContextPtr context = MakeInput();
    engine::TDictionaryPtr opts = MakeDict({{"threads", "2"}, {"skip_frame", "nokey"}, {"b", "1M"}});
    AVDictionary** perStream = engine::FindStreamInfoOptions(context.get(), opts.get());
    ASSERT_TRUE(perStream);
    EXPECT_EQ(DictText(perStream[0]), "threads=2 skip_frame=nokey"); // b is an encoder option
    EXPECT_EQ(DictText(perStream[1]), "threads=2");
    EXPECT_EQ(DictText(perStream[2]), "threads=2 skip_frame=nokey b=1M"); // no codec: all of them
    for (unsigned i = 0; i < context->nb_streams; ++i)
        av_dict_free(&perStream[i]);
    engine::lib::av_free(perStream);

    engine::TFormatContextPtr empty(engine::lib::avformat_alloc_context());
    EXPECT_EQ(engine::FindStreamInfoOptions(empty.get(), opts.get()), nullptr);
}

// Input-format registry ------------------------------------------------------

struct TestPrivate {
    const AVClass* Class;
    int Speed;
};

const AVOption TestOptions[] = {
    {"pallo_speed",
     "test option",
     offsetof(TestPrivate, Speed),
     AV_OPT_TYPE_INT,
     {.i64 = 1},
     0,
     10,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

AVClass MakeTestClass() {
    AVClass cls{};
    cls.class_name = "pallotest demuxer";
    cls.item_name = [](void*) -> const char* { return "pallotest"; };
    cls.option = TestOptions;
    cls.version = LIBAVUTIL_VERSION_INT;
    return cls;
}

const AVClass TestClass = MakeTestClass();

AVInputFormat MakeFormat(const char* Name, const AVClass* Class) {
    AVInputFormat format{};
    format.name = Name;
    format.long_name = "test format";
    format.flags = AVFMT_NOFILE;
    format.priv_class = Class;
    format.priv_data_size = sizeof(TestPrivate);
    return format;
}

AVInputFormat FormatA = MakeFormat("pallotest", &TestClass);
AVInputFormat FormatB = MakeFormat("pallotest_b", nullptr);

std::vector<const AVClass*> ChildClasses() {
    std::vector<const AVClass*> classes;
    void* iter = nullptr;
    const AVClass* cls = engine::GetFormatContextClass();
    while (const AVClass* child = cls->child_class_iterate(&iter))
        classes.push_back(child);
    return classes;
}

TEST_F(FFUtilsTest, InputFormatRegistry) {
    engine::RegisterInputFormat(&FormatA);
    engine::RegisterInputFormat(&FormatA);
    engine::RegisterInputFormat(&FormatB);
    engine::RegisterInputFormat(nullptr);

    EXPECT_EQ(engine::FindInputFormat("pallotest"), &FormatA);
    EXPECT_EQ(engine::FindInputFormat("pallotest_b"), &FormatB);
    EXPECT_EQ(engine::FindInputFormat("PALLOTEST"), nullptr); // case matters
    EXPECT_EQ(engine::FindInputFormat("pallo"), nullptr);
    EXPECT_EQ(engine::FindInputFormat(nullptr), nullptr);
    EXPECT_EQ(engine::FindOutputFormat("pallotest"), nullptr);

    // Registered twice, listed once: its private class comes up once; the
    // format without a class adds none.
    std::vector<const AVClass*> classes = ChildClasses();
    EXPECT_EQ(std::count(classes.begin(), classes.end(), &TestClass), 1);
    EXPECT_EQ(std::count(classes.begin(), classes.end(), nullptr), 0);
}

TEST_F(FFUtilsTest, FormatContextClass) {
    engine::RegisterInputFormat(&FormatA);
    const AVClass* cls = engine::GetFormatContextClass();
    ASSERT_TRUE(cls);
    EXPECT_STREQ(cls->class_name, "FFFormatContext");
    EXPECT_EQ(cls->option, nullptr);
    EXPECT_EQ(cls->category, AV_CLASS_CATEGORY_MUXER);

    // Options of a registered format's private class are found through it,
    // as the option parser asks.
    const AVOption* option =
        engine::lib::av_opt_find(&cls, "pallo_speed", nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    ASSERT_TRUE(option);
    EXPECT_STREQ(option->name, "pallo_speed");
    EXPECT_EQ(
        engine::lib::av_opt_find(&cls, "pallo_nothing", nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ),
        nullptr);

    engine::TFormatContextPtr context(engine::lib::avformat_alloc_context());
    ASSERT_TRUE(context);
    EXPECT_STREQ(cls->item_name(context.get()), "NULL");
    EXPECT_EQ(cls->get_category(context.get()), AV_CLASS_CATEGORY_MUXER);
    EXPECT_EQ(cls->child_next(context.get(), nullptr), nullptr);

    auto* priv = static_cast<TestPrivate*>(engine::lib::av_mallocz(sizeof(TestPrivate)));
    priv->Class = &TestClass;
    context->iformat = &FormatA;
    context->priv_data = priv;
    EXPECT_STREQ(cls->item_name(context.get()), "pallotest");
    EXPECT_EQ(cls->get_category(context.get()), AV_CLASS_CATEGORY_DEMUXER);
    EXPECT_EQ(cls->child_next(context.get(), nullptr), priv);
    EXPECT_EQ(cls->child_next(context.get(), priv), nullptr);
    // The context frees the private data with the format's class.
}

// File names -----------------------------------------------------------------

TEST(FFUtilsFileNames, GuessImage2Codec) {
    struct Case {
        const char* Name;
        AVCodecID Id;
    } cases[] = {
        {"/tmp/shot.PNG", AV_CODEC_ID_PNG}, {"frame%04d.jpg", AV_CODEC_ID_MJPEG},   {"a.b/c.TIFF", AV_CODEC_ID_TIFF},
        {"x.webp", AV_CODEC_ID_WEBP},       {"x.mpg1-img", AV_CODEC_ID_MPEG1VIDEO}, {"x.yuv10", AV_CODEC_ID_V210X},
        {"movie.mp4", AV_CODEC_ID_NONE},    {"no_extension", AV_CODEC_ID_NONE},     {"dir.png/clip", AV_CODEC_ID_NONE},
        {"trailing.", AV_CODEC_ID_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::GuessImage2Codec(c.Name), c.Id) << c.Name;
    EXPECT_EQ(engine::GuessImage2Codec(nullptr), AV_CODEC_ID_NONE);
}

TEST(FFUtilsFileNames, EncodeAndDecode) {
    // Picture names and other names both reach the libraries as UTF-8 here.
    const std::string picture = "/tmp/Bilder/\xC3\xA4pfel%03d.PNG";
    const std::string movie = "/tmp/Filme/\xC3\xA4pfel.mp4";
    EXPECT_EQ(engine::EncodeFileName(picture), picture);
    EXPECT_EQ(engine::EncodeFileName(movie), movie);
    EXPECT_EQ(engine::DecodeFileName(picture.c_str()), picture);
    EXPECT_EQ(engine::DecodeFileName(movie.c_str()), movie);
    EXPECT_EQ(engine::DecodeFileName(nullptr), "");

    // Long names go whole: a cut one would be another file's.
    for (const std::string& name : {std::string(2047, 'a'), std::string(2046, 'a') + "\xC3\xA4" + "bc.mp4",
                                    std::string(3000, 'b'), std::string(4000, 'c') + ".PNG"})
        EXPECT_EQ(engine::EncodeFileName(name), name) << name.size();
}

TEST(FFUtilsFileNames, CutAtCharacterNeverSplitsOne) {
    const std::string han = "\xE6\xBC\xA2";       // three bytes
    const std::string smile = "\xF0\x9F\x98\x80"; // four bytes
    struct Case {
        std::string Text;
        size_t Max;
        std::string Head;
    } const cases[] = {
        {"clip", 10, "clip"},
        {"clip", 4, "clip"},
        {"clip", 2, "cl"},
        {"clip", 0, ""},
        {"a" + han + han, 4, "a" + han},
        {"a" + han + han, 6, "a" + han},
        {"a" + han + han, 7, "a" + han + han},
        {"\xC3\xA4\xC3\xA4", 3, "\xC3\xA4"},
        {smile + smile, 7, smile},
        {smile, 3, ""},
        // Bytes that are no UTF-8 are cut where they stand.
        {"ab\x80\x80\x80\x80\x80", 5, "ab\x80\x80\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::CutAtCharacter(c.Text, c.Max), c.Head) << c.Text << " " << c.Max;
}

TEST(FFUtilsFileNames, GetFileSizeByName) {
    char path[] = "/tmp/pallo_size_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    ::close(fd);
    EXPECT_EQ(engine::GetFileSizeByName(path), 10);
    ::unlink(path);
    EXPECT_EQ(engine::GetFileSizeByName(path), -1);
    EXPECT_EQ(engine::GetFileSizeByName("/tmp"), -1);
    EXPECT_EQ(engine::GetFileSizeByName(""), -1);
}

// An opened input is known by the file its reader opened: its name may go
// or name another file, what was opened stays as it was until it is written.
TEST_F(FFUtilsTest, InputIdentityFollowsTheOpenedFile) {
    char folder[] = "/tmp/pallo_identity_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/input.bin";
    const std::string moved = std::string(folder) + "/moved.bin";
    std::ofstream(path, std::ios::binary) << "0123456789";
    const AVInputFormat* data = engine::lib::av_find_input_format("data");
    ASSERT_NE(data, nullptr);
    for (const std::string& url : {path, "file:" + path}) {
        SCOPED_TRACE(url);
        std::ofstream(path, std::ios::binary) << "0123456789";
        AVFormatContext* ctx = nullptr;
        ASSERT_EQ(engine::lib::avformat_open_input(&ctx, url.c_str(), data, nullptr), 0);
        const engine::TFileIdentity opened = engine::InputIdentity(ctx);
        EXPECT_TRUE(opened.Exists);
        EXPECT_TRUE(opened.Regular);
        EXPECT_EQ(opened, engine::FileIdentity(path));

        ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
        EXPECT_EQ(engine::InputIdentity(ctx), opened);
        std::ofstream(path, std::ios::binary) << "another file";
        EXPECT_EQ(engine::InputIdentity(ctx), opened);
        ::unlink(path.c_str());
        ASSERT_EQ(::rename(moved.c_str(), path.c_str()), 0);
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        EXPECT_EQ(engine::InputIdentity(ctx).Size, 14);
        EXPECT_NE(engine::InputIdentity(ctx), opened);
        engine::lib::avformat_close_input(&ctx);
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
    EXPECT_FALSE(engine::InputIdentity(nullptr).Exists);
}

// How many descriptors of this process refer to APath.
int DescriptorsOn(const std::string& APath) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == APath) ++count;
    }
    return count;
}
bool HeldOpen(const std::string& APath) {
    return DescriptorsOn(APath) > 0;
}

// An input's own descriptor keeps the file that was opened known, whether
// the libraries' descriptor can be reached or not: theirs where it can (the
// input costs one descriptor), else one of its own, kept only when it is
// that file; when it is not, the debug log says so.
TEST_F(FFUtilsTest, AnInputsOwnDescriptorKnowsTheFileThatWasOpened) {
    const AVInputFormat* data = engine::lib::av_find_input_format("data");
    ASSERT_NE(data, nullptr);
    enum TChange { ReplacedAfterTheOpen, ReplacedDuringTheOpen };
    const struct {
        const char* Name;
        bool LibrariesDescriptor; // opened by the libraries, else a context that only names the file
        TChange Change;
        bool Kept;
        const char* Logged; // at debug level; nothing when empty
    } cases[] = {
        {"libraries' descriptor, name replaced afterwards", true, ReplacedAfterTheOpen, true, ""},
        {"no libraries' descriptor, name replaced afterwards", false, ReplacedAfterTheOpen, true, ""},
        {"libraries' descriptor, name replaced before ours", true, ReplacedDuringTheOpen, true, ""},
        {"no libraries' descriptor, name replaced during the open", false, ReplacedDuringTheOpen, false,
         "input.bin: no descriptor of its own (another file lay at its name while it was opened); its identity is "
         "read from its name"},
    };
    char folder[] = "/tmp/pallo_own_identity_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/input.bin";
    const std::string moved = std::string(folder) + "/moved.bin";
    const auto replace = [&] {
        ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
        std::ofstream(path, std::ios::binary) << "another file";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(path, std::ios::binary) << "0123456789";
        const engine::TFileIdentity first = engine::FileIdentity(path);
        const engine::TFileIdentity before = engine::IdentityAtName(path.c_str());
        EXPECT_EQ(before, first);
        AVFormatContext* ctx = nullptr;
        if (c.LibrariesDescriptor) {
            ASSERT_EQ(engine::lib::avformat_open_input(&ctx, path.c_str(), data, nullptr), 0);
        } else {
            ctx = engine::lib::avformat_alloc_context();
            ASSERT_NE(ctx, nullptr);
            ctx->url = engine::lib::av_strdup(path.c_str());
        }
        if (c.Change == ReplacedDuringTheOpen) replace();
        {
            test_support::TLogLines log(engine::llDebug);
            engine::TInputDescriptor own(ctx, before, true);
            EXPECT_EQ(own.Kept(), c.Kept);
            if (*c.Logged) {
                EXPECT_TRUE(log.Has(c.Logged)) << c.Logged;
            } else {
                EXPECT_EQ(log.Count("no descriptor of its own"), 0);
            }
            if (c.Change == ReplacedAfterTheOpen) replace();
            // What the libraries opened, where that is known; else what lies
            // at the name. Both the descriptor and the context's answer say so.
            const engine::TFileIdentity opened = c.Kept || c.LibrariesDescriptor ? first : engine::FileIdentity(path);
            EXPECT_EQ(own.Identity(ctx), opened);
            EXPECT_EQ(engine::InputIdentity(ctx), opened);
            // One descriptor on the file: the libraries' where they hold one.
            EXPECT_EQ(DescriptorsOn(moved), c.Kept || c.LibrariesDescriptor ? 1 : 0);
            // Written to where it lies: another identity.
            std::ofstream(moved, std::ios::binary | std::ios::app) << "more";
            if (c.Kept) {
                EXPECT_EQ(own.Identity(ctx).Size, 14);
                EXPECT_EQ(engine::InputIdentity(ctx).Size, 14);
            }
        }
        // Ended, the descriptor is closed and no longer answers for the context.
        if (c.LibrariesDescriptor) {
            engine::lib::avformat_close_input(&ctx);
        } else {
            EXPECT_EQ(engine::InputIdentity(ctx), engine::FileIdentity(path));
            engine::lib::avformat_free_context(ctx);
        }
        EXPECT_FALSE(HeldOpen(moved));
        ::unlink(path.c_str());
        ::unlink(moved.c_str());
    }
    ::rmdir(folder);
}

// Nothing is kept of what is no local file, and nothing is said of it.
TEST_F(FFUtilsTest, AnInputThatIsNoFileHasNoDescriptorOfItsOwn) {
    for (const char* url : {"http://127.0.0.1:9/clip.mp4", "", "pipe:0"}) {
        SCOPED_TRACE(url);
        AVFormatContext* ctx = engine::lib::avformat_alloc_context();
        ASSERT_NE(ctx, nullptr);
        ctx->url = engine::lib::av_strdup(url);
        test_support::TLogLines log(engine::llDebug);
        const engine::TInputDescriptor own(ctx, {}, true);
        EXPECT_FALSE(own.Kept());
        EXPECT_FALSE(engine::InputIdentity(ctx).Exists);
        EXPECT_EQ(log.Count("no descriptor of its own"), 0);
        engine::lib::avformat_free_context(ctx);
    }
}

TEST(FFUtilsFileNames, SplitFirst) {
    std::string text = "key=value=more";
    EXPECT_EQ(engine::SplitFirst(text, "=", true), "key");
    EXPECT_EQ(text, "value=more");
    EXPECT_EQ(engine::SplitFirst(text, "=", false), "value");
    EXPECT_EQ(text, "value=more");
    EXPECT_EQ(engine::SplitFirst(text, "::", true), "value=more");
    EXPECT_EQ(text, "");
    std::string multi = "a::b";
    EXPECT_EQ(engine::SplitFirst(multi, "::", true), "a");
    EXPECT_EQ(multi, "b");
}

} // namespace
