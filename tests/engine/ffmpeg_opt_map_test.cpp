// Stream and channel mapping against opened inputs; metadata and chapter
// copying between containers.
#include "tests/engine/engine_input_fixture.h"

using namespace engine_input_test;
using test_support::MediaFixture;

namespace {

// A flat copy of one TStreamMap that can be written as a braced row, compared as a whole and
// printed. The order of the fields is the order of the numbers in the tables below.
struct TMapEntry {
    int disabled, file, stream, syncFile, syncStream;
    std::string label;
    bool operator==(const TMapEntry&) const = default;
};

// Keeps the order of the maps, since the tests compare whole lists and a changed order must fail.
std::vector<TMapEntry> Maps(const TFileOptionsContext& AContext) {
    std::vector<TMapEntry> result;
    for (const TStreamMap& m : AContext.stream_maps)
        result.push_back(
            {m.disabled, m.file_index, m.stream_index, m.sync_file_index, m.sync_stream_index, m.linklabel});
    return result;
}

// Lets the test library print a readable entry on a mismatch. It has to be in the namespace of
// TMapEntry to be found. The map 0:1,1:0 prints as {0 0:1 sync 1:0 []}.
std::ostream& operator<<(std::ostream& AOut, const TMapEntry& AEntry) {
    return AOut << "{" << AEntry.disabled << " " << AEntry.file << ":" << AEntry.stream << " sync " << AEntry.syncFile
                << ":" << AEntry.syncStream << " [" << AEntry.label << "]}";
}

// The common end of the messages about maps that select nothing usable. Errors in the file index
// or the sync part do not carry it.
const char* const NoStreams = "\r\nTo ignore this, add a trailing \"?\" to the map.";

} // namespace

// Opens two inputs before each test, so an input that a test opens itself gets index 2.
class StreamMapTest : public OpenedInputTest {
protected:
    void SetUp() override {
        // The base class goes first, as the opens below need its engine. A failed assertion in
        // SetUp keeps the test body from running on missing inputs.
        OpenedInputTest::SetUp();
        // Input 0: video, audio, attachment; input 1: one audio stream.
        ASSERT_EQ(Open(MediaFixture("mkv")), 0) << Engine->LastErrMsg();
        ASSERT_EQ(OpenLavfi("sine=frequency=440:sample_rate=8000:duration=1"), 1) << Engine->LastErrMsg();
    }

    // Parses the options as those of an output and returns the text of the fatal error that this
    // ends in.
    std::string MapFailure(const std::string& AOptions) {
        return FatalText([&] { ParseOutput(AOptions); });
    }
};

TEST_F(StreamMapTest, PositiveMapsAppendEntries) {
    struct TCase {
        std::string Options;
        std::vector<TMapEntry> Entries;
    };
    // Without a sync part an entry is its own sync source. -map 0:1,1:0 takes audio from input 0
    // and syncs to stream 0 of input 1. A negative map removes nothing: after -map 0 -map -0:a the
    // entry for stream 1 is still second, with its disabled field at 1. A label in brackets leaves
    // the numbers at 0, and 0:s? finds no subtitles and adds nothing.
    const std::vector<TCase> cases = {
        {"-map 0", {{0, 0, 0, 0, 0, ""}, {0, 0, 1, 0, 1, ""}, {0, 0, 2, 0, 2, ""}}},
        {"-map 0:v -map 1:a", {{0, 0, 0, 0, 0, ""}, {0, 1, 0, 1, 0, ""}}},
        {"-map 0:a:0 -map 0:t", {{0, 0, 1, 0, 1, ""}, {0, 0, 2, 0, 2, ""}}},
        {"-map 0x0:1", {{0, 0, 1, 0, 1, ""}}}, // the index may carry a base prefix
        {"-map 0:1,1:0", {{0, 0, 1, 1, 0, ""}}},
        {"-map 0:v,1", {{0, 0, 0, 1, 0, ""}}}, // no sync specifier: the input's first stream
        {"-map [out]", {{0, 0, 0, 0, 0, "out"}}},
        {"-map 0 -map -0:a", {{0, 0, 0, 0, 0, ""}, {1, 0, 1, 0, 1, ""}, {0, 0, 2, 0, 2, ""}}},
        {"-map 0:s?", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        ASSERT_EQ(ParseOutput(c.Options), 0) << Engine->LastErrMsg();
        // The whole list is compared, so a row also fails if maps of the previous row were still
        // in the context.
        EXPECT_EQ(Maps(Ctx), c.Entries);
    }
}

TEST_F(StreamMapTest, MapsThatMatchNothingFail) {
    TLogLines log(llVerbose);
    struct TCase {
        std::string Options, Message;
    };
    // The message for -0:v names the map without its minus sign. 0x10 is read with its prefix and
    // reported as 16. In the last row the mapped stream exists, but input 1 has audio only, so the
    // sync part is what fails.
    const std::vector<TCase> cases = {
        {"-map 0:s", std::string("Stream map \"0:s\" matches no streams.") + NoStreams},
        {"-map -0:v", std::string("Stream map \"0:v\" matches no streams.") + NoStreams}, // nothing to disable
        {"-map 2", "Invalid input file index: 2."},
        {"-map 0x10", "Invalid input file index: 16."},
        {"-map 0:0,5", "Invalid sync file index: 5."},
        {"-map 0:0,1:v", "Sync stream specification in map 0:0,1:v does not match any streams."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        EXPECT_EQ(MapFailure(c.Options), c.Message);
        EXPECT_EQ(Engine->LastErrMsg(), c.Message);
    }
    // The trailing question mark turns the error of the first row into a log line, and parsing
    // succeeds.
    ASSERT_EQ(ParseOutput("-map 0:s?"), 0);
    EXPECT_TRUE(log.Contains("Stream map \"0:s?\" matches no streams; ignoring."));
}

TEST_F(StreamMapTest, DisabledStreamsAreNotMapped) {
    TLogLines log(llVerbose);
    // The third input keeps its video stream in the numbering, with -vn marking it as disabled.
    // Maps of 2:v then find a stream but may not use it, which has a message different from
    // finding none.
    ASSERT_EQ(Open(MediaFixture("mkv"), "-vn"), 2) << Engine->LastErrMsg();
    EXPECT_EQ(MapFailure("-map 2:v"), std::string("Stream map \"2:v\" matches disabled streams.") + NoStreams);
    EXPECT_EQ(MapFailure("-map 2:a,2:v"), "Sync stream specification in map 2:a,2:v matches a disabled input stream.");

    // An optional map does not distinguish the two causes: a disabled stream is logged as no
    // match.
    ASSERT_EQ(ParseOutput("-map 2:v?"), 0);
    EXPECT_TRUE(Maps(Ctx).empty());
    EXPECT_TRUE(log.Contains("Stream map \"2:v?\" matches no streams; ignoring."));

    // A map over all streams takes the ones that are not disabled.
    ASSERT_EQ(ParseOutput("-map 2"), 0);
    // Stream 0 is left out and the others keep their own indexes 1 and 2.
    EXPECT_EQ(Maps(Ctx), (std::vector<TMapEntry>{{0, 2, 1, 2, 1, ""}, {0, 2, 2, 2, 2, ""}}));
}

TEST_F(StreamMapTest, ChannelMaps) {
    TLogLines log(llVerbose);
    struct TCase {
        std::string Options;
        std::vector<int> Entry; // file, stream, channel, output file, output stream
    };
    // A lone -1 in place of file.stream.channel fills the first three numbers with -1, and a
    // missing output part does the same for the last two. In 0.1.0:0.1 the part after the colon is
    // stream 1 of output 0.
    const std::vector<TCase> cases = {
        {"-map_channel -1", {-1, -1, -1, -1, -1}}, {"-map_channel -1:0.1", {-1, -1, -1, 0, 1}},
        {"-map_channel 0.1.1", {0, 1, 1, -1, -1}}, {"-map_channel 0.1.0:0.1", {0, 1, 0, 0, 1}},
        {"-map_channel 1.0.0", {1, 0, 0, -1, -1}}, {"-map_channel 0.1.9?", {0, 1, 9, -1, -1}}, // kept, only logged
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        ASSERT_EQ(ParseOutput(c.Options), 0) << Engine->LastErrMsg();
        // Ends the row if the map is missing, before element 0 is read.
        ASSERT_EQ(Ctx.audio_channel_maps.size(), 1u);
        const TAudioChannelMap& m = Ctx.audio_channel_maps[0];
        EXPECT_EQ((std::vector<int>{m.file_index, m.stream_index, m.channel_index, m.output_file_index,
                                    m.output_stream_index}),
                  c.Entry);
    }
    EXPECT_TRUE(log.Contains("mapchan: invalid audio channel #0.1.9"));

    struct TFailure {
        std::string Options, Message;
    };
    // The audio stream is stereo, so channels 0 and 1 exist while 9 and -2 do not. The other rows
    // fail at an earlier part: the file index, the stream index, the stream's type or the syntax
    // itself.
    for (const TFailure& f : {
             TFailure{"-map_channel 0.1.9", "mapchan: invalid audio channel #0.1.9"},
             TFailure{"-map_channel 0.1.-2", "mapchan: invalid audio channel #0.1.-2"},
             TFailure{"-map_channel 0.0.0", "mapchan: stream #0.0 is not an audio stream."},
             TFailure{"-map_channel 3.0.0", "mapchan: invalid input file index: 3"},
             TFailure{"-map_channel 0.7.0", "mapchan: invalid input file stream index #0.7"},
             TFailure{"-map_channel left",
                      "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
             TFailure{"-map_channel 0.1",
                      "Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]"},
         }) {
        SCOPED_TRACE(f.Options);
        EXPECT_EQ(MapFailure(f.Options), f.Message);
    }

    // A channel of a disabled stream cannot be mapped either.
    ASSERT_EQ(Open(MediaFixture("mkv"), "-an"), 2);
    EXPECT_EQ(MapFailure("-map_channel 2.1.0"), "mapchan: invalid audio channel #2.1.0");
}

// Metadata and chapters ------------------------------------------------------------------------

class MetadataCopyTest : public OpenedInputTest {
protected:
    void SetUp() override {
        OpenedInputTest::SetUp();
        // The contexts are built by hand, without files, as copying metadata needs only their
        // dictionaries and streams.
        Input = lib::avformat_alloc_context();
        lib::av_dict_set(&Input->metadata, "title", "Input title", 0);
        lib::av_dict_set(&Input->metadata, "artist", "Someone", 0);
        AddStream(Input, AVMEDIA_TYPE_VIDEO, "Input video");
        AddStream(Input, AVMEDIA_TYPE_AUDIO, "Input audio");

        ASSERT_GE(lib::avformat_alloc_output_context2(&Output, nullptr, "matroska", nullptr), 0);
        // The untitled streams show what a copy fills in, and the title "Kept" shows what it must
        // leave alone.
        AddStream(Output, AVMEDIA_TYPE_VIDEO, nullptr);
        AddStream(Output, AVMEDIA_TYPE_AUDIO, "Kept");
        AddStream(Output, AVMEDIA_TYPE_AUDIO, nullptr);
    }
    void TearDown() override {
        // Freeing a context also frees its streams and dictionaries, and null is accepted, so this
        // holds even if SetUp stopped early.
        lib::avformat_free_context(Input);
        lib::avformat_free_context(Output);
        OpenedInputTest::TearDown();
    }

    static void AddStream(AVFormatContext* AContext, AVMediaType AType, const char* ATitle) {
        AVStream* st = lib::avformat_new_stream(AContext, nullptr);
        st->codecpar->codec_type = AType;
        if (ATitle) lib::av_dict_set(&st->metadata, "title", ATitle, 0);
    }

    int Copy(const char* AOut, const char* AIn, bool AWithInput = true) {
        // The flags are set by a copy but not cleared by it. Resetting them shows what this one
        // call switched off, even when a test makes several.
        Ctx.metadata_global_manual = Ctx.metadata_streams_manual = Ctx.metadata_chapters_manual = 0;
        return Engine->CopyMetadata(AOut, AIn, Output, AWithInput ? Input : nullptr, Ctx);
    }

    // In the order global, streams, chapters.
    std::vector<int> Manual() const {
        return {Ctx.metadata_global_manual, Ctx.metadata_streams_manual, Ctx.metadata_chapters_manual};
    }

    AVFormatContext* Input = nullptr;
    AVFormatContext* Output = nullptr;
};

TEST_F(MetadataCopyTest, GlobalMetadataIntoAudioStreams) {
    // The video stream is not selected and stays untitled. Stream 1 gains the artist but keeps its
    // title, and stream 2 takes both from the input.
    ASSERT_EQ(Copy("s:a", "g"), 0) << Engine->LastErrMsg();
    EXPECT_EQ(DictText(Output->streams[0]->metadata, "title"), "<none>");
    EXPECT_EQ(DictText(Output->streams[1]->metadata, "title"), "Kept"); // existing keys stay
    EXPECT_EQ(DictText(Output->streams[1]->metadata, "artist"), "Someone");
    EXPECT_EQ(DictText(Output->streams[2]->metadata, "title"), "Input title");
    // Source and destination both count: global was read and streams were written, so the
    // automatic copy is off for the two kinds, and chapters are untouched.
    EXPECT_EQ(Manual(), (std::vector<int>{1, 1, 0}));
}

TEST_F(MetadataCopyTest, StreamMetadataIntoGlobal) {
    // An empty output specifier means the global metadata, just as "g" does.
    ASSERT_EQ(Copy("", "s:v"), 0) << Engine->LastErrMsg();
    EXPECT_EQ(DictText(Output->metadata, "title"), "Input video");
    EXPECT_EQ(Manual(), (std::vector<int>{1, 1, 0}));
}

TEST_F(MetadataCopyTest, MappingsWithoutInputOnlySwitchOffAutomaticCopies) {
    // Null for the input means that nothing is copied. An empty output specifier then sets the
    // three flags together, while "c" or "s:v" sets just the one of its kind.
    ASSERT_EQ(Copy("", "", false), 0);
    EXPECT_EQ(Manual(), (std::vector<int>{1, 1, 1}));
    ASSERT_EQ(Copy("c", "", false), 0);
    EXPECT_EQ(Manual(), (std::vector<int>{0, 0, 1}));
    ASSERT_EQ(Copy("s:v", "", false), 0);
    EXPECT_EQ(Manual(), (std::vector<int>{0, 1, 0}));
}

TEST_F(MetadataCopyTest, BadSpecifiersFail) {
    struct TCase {
        const char* Out;
        const char* In;
        std::string Message;
    };
    // Neither context has chapters or programs, so index 0 is already out of range. In "sx" the
    // letter s must be followed by a colon or nothing. "s:s" is well formed, but the input has no
    // subtitle stream.
    for (const TCase& c :
         {TCase{"g", "c:3", "Invalid chapter index 3 while processing metadata maps."},
          TCase{"p:0", "g", "Invalid program index 0 while processing metadata maps."},
          TCase{"g", "sx", "Invalid metadata specifier x."}, TCase{"q", "g", "Invalid metadata type q."},
          TCase{"g", "s:s", "Stream specifier s does not match  any streams."}}) {
        SCOPED_TRACE(std::string(c.Out) + " <- " + c.In);
        EXPECT_EQ(Copy(c.Out, c.In), -1);
        EXPECT_EQ(Engine->LastErrMsg(), c.Message);
    }
    // The specifier check supplies this error code, so just its sign is tested and not the -1 of
    // the rows above.
    EXPECT_LT(Copy("s:x", "g"), 0); // a malformed output specifier
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("check_stream_specifier: ")) << Engine->LastErrMsg();
}

TEST_F(OpenedInputTest, ChaptersFollowTheOutputsSpan) {
    TInputFile in;
    in.ctx = lib::avformat_alloc_context();
    const int64_t chapters[][2] = {{0, 5000}, {10000, 20000}, {30000, 40000}}; // milliseconds
    // The table and the chapters come from the library's allocator, because the library's own
    // functions release them with the context.
    in.ctx->chapters = static_cast<AVChapter**>(lib::av_mallocz(3 * sizeof(AVChapter*)));
    for (const auto& range : chapters) {
        auto* ch = static_cast<AVChapter*>(lib::av_mallocz(sizeof(AVChapter)));
        // nb_chapters is raised at the end of the loop body, so here it is still the index of this
        // chapter and serves as its id.
        ch->id = in.ctx->nb_chapters;
        ch->time_base = AVRational{1, 1000};
        ch->start = range[0];
        ch->end = range[1];
        lib::av_dict_set(&ch->metadata, "title", ("Chapter " + std::to_string(ch->id)).c_str(), 0);
        in.ctx->chapters[in.ctx->nb_chapters++] = ch;
    }

    struct TCase {
        int64_t Start, Recording;
        bool Metadata;
        std::vector<std::vector<int64_t>> Expected; // id, start, end
    };
    // Worked in milliseconds, a start of 15 s drops chapter 0, which ends at 5000. Chapter 1 runs
    // from 10000 to 20000 and is cut to 0 to 5000, and chapter 2 moves to 15000 to 25000. A length
    // of 2 s then cuts chapter 1 at 2000 and drops chapter 2, which would begin later. Without a
    // start the times stay as they are.
    const std::vector<TCase> cases = {
        {15 * 1000000LL, INT64_MAX, true, {{1, 0, 5000}, {2, 15000, 25000}}},
        {15 * 1000000LL, 2 * 1000000LL, false, {{1, 0, 2000}}},
        {AV_NOPTS_VALUE, INT64_MAX, false, {{0, 0, 5000}, {1, 10000, 20000}, {2, 30000, 40000}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Start);
        TOutputFile out;
        // Chapters are appended to the output, so each row needs an empty context.
        out.ctx = lib::avformat_alloc_context();
        out.start_time = c.Start;
        out.recording_time = c.Recording;
        ASSERT_EQ(CopyChapters(in, out, c.Metadata), 0);
        std::vector<std::vector<int64_t>> got;
        for (unsigned i = 0; i < out.ctx->nb_chapters; ++i) {
            const AVChapter* ch = out.ctx->chapters[i];
            // The ids stay those of the input even when earlier chapters were dropped, so the
            // first one copied may have id 1.
            got.push_back({ch->id, ch->start, ch->end});
            EXPECT_EQ(DictText(ch->metadata, "title"), c.Metadata ? "Chapter " + std::to_string(ch->id) : "<none>");
        }
        EXPECT_EQ(got, c.Expected);
        // Also frees the copied chapters. They were read into got before this, so the comparison
        // does not depend on them.
        lib::avformat_free_context(out.ctx);
    }
}
