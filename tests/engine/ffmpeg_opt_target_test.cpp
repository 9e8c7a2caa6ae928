// "-target": disc and camcorder formats, the norm taken from the inputs.
#include <cmath>

#include "tests/engine/engine_input_fixture.h"

using namespace engine_input_test;
using test_support::MediaFixture;

namespace {

// The value of the last entry with this specifier; "<none>" when none.
std::string Last(const TSpecifierList<std::string>& AList, const std::string& ASpecifier = "") {
    std::string value = "<none>";
    // The loop runs to the end on purpose, so that a later entry overwrites an earlier one. The
    // specifier is compared as plain text: "v:0" does not count as "v".
    for (const auto& e : AList)
        if (e.specifier == ASpecifier) value = e.value;
    return value;
}

// Gives the last entry whatever its specifier is. An empty list gives -1, which is also what the
// table below writes where the target sets no value.
int LastInt(const TSpecifierList<int32_t>& AList) {
    return AList.empty() ? -1 : AList.back().value;
}

const char* const NormFailure = "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
                                "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
                                "or set a framerate with \"-r xxx\".";

} // namespace

TEST_F(OpenedInputTest, TargetsSetTheirFormatsSettings) {
    struct TCase {
        std::string Target;
        std::string VideoCodec, AudioCodec, Format, Size, Rate, PixFmt;
        int SampleRate, Channels;
        std::vector<std::pair<const char*, std::string>> CodecOptions, FormatOptions;
    };
    const std::vector<TCase> cases = {
        {"pal-dvd",
         "mpeg2video",
         "ac3",
         "dvd",
         "720x576",
         "25",
         "yuv420p",
         48000,
         -1,
         {{"g", "15"},
          {"b:v", "6000000"},
          {"maxrate:v", "9000000"},
          {"minrate:v", "0"},
          {"bufsize:v", "1835008"},
          {"b:a", "448000"}},
         {{"packetsize", "2048"}, {"muxrate", "10080000"}}},
        {"ntsc-dvd", "mpeg2video", "ac3", "dvd", "720x480", "30000/1001", "yuv420p", 48000, -1, {{"g", "18"}}, {}},
        {"pal-vcd",
         "mpeg1video",
         "mp2",
         "vcd",
         "352x288",
         "25",
         "<none>",
         44100,
         2,
         {{"g", "15"},
          {"b:v", "1150000"},
          {"maxrate:v", "1150000"},
          {"minrate:v", "1150000"},
          {"bufsize:v", "327680"},
          {"b:a", "224000"}},
         {{"packetsize", "2324"}, {"muxrate", "1411200"}}},
        {"ntsc-vcd", "mpeg1video", "mp2", "vcd", "352x240", "30000/1001", "<none>", 44100, 2, {{"g", "18"}}, {}},
        {"pal-svcd",
         "mpeg2video",
         "mp2",
         "svcd",
         "480x576",
         "25",
         "yuv420p",
         44100,
         -1,
         {{"g", "15"},
          {"b:v", "2040000"},
          {"maxrate:v", "2516000"},
          {"minrate:v", "0"},
          {"bufsize:v", "1835008"},
          {"scan_offset", "1"},
          {"b:a", "224000"}},
         {{"packetsize", "2324"}}},
        {"film-dvd", "mpeg2video", "ac3", "dvd", "720x480", "24000/1001", "yuv420p", 48000, -1, {{"g", "18"}}, {}},
        {"pal-dv", "<none>", "<none>", "dv", "720x576", "25", "yuv420p", 48000, 2, {}, {}},
        {"ntsc-dv", "<none>", "<none>", "dv", "720x480", "30000/1001", "yuv411p", 48000, 2, {}, {}},
        {"film-dv", "<none>", "<none>", "dv", "720x480", "24000/1001", "yuv411p", 48000, 2, {}, {}},
        {"pal-dv50", "<none>", "<none>", "dv", "720x576", "25", "yuv422p", 48000, 2, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Target);
        // The rows run one after another on the same engine. "pal-dv" expects no codec straight
        // after "film-dvd" has set one, so each parse has to begin with an emptied context.
        ASSERT_EQ(ParseOutput("-target " + c.Target), 0) << Engine->LastErrMsg();
        EXPECT_EQ(Last(Ctx.codec_names, "v"), c.VideoCodec);
        EXPECT_EQ(Last(Ctx.codec_names, "a"), c.AudioCodec);
        EXPECT_EQ(Ctx.format, c.Format);
        EXPECT_EQ(Last(Ctx.frame_sizes), c.Size);
        EXPECT_EQ(Last(Ctx.frame_rates), c.Rate);
        EXPECT_EQ(Last(Ctx.frame_pix_fmts), c.PixFmt);
        EXPECT_EQ(LastInt(Ctx.audio_sample_rate), c.SampleRate);
        EXPECT_EQ(LastInt(Ctx.audio_channels), c.Channels);
        for (const auto& [key, value] : c.CodecOptions)
            EXPECT_EQ(DictText(Ctx.group->codec_opts, key), value) << key;
        for (const auto& [key, value] : c.FormatOptions)
            EXPECT_EQ(DictText(Ctx.group->format_opts, key), value) << key;
    }
}

TEST_F(OpenedInputTest, VcdPreloadsTheMultiplexer) {
    ASSERT_EQ(ParseOutput("-target ntsc-vcd"), 0) << Engine->LastErrMsg();
    // Both sides are the same single-precision value, so an exact comparison is right here. The
    // DVD parse further down must find the field back at 0.
    EXPECT_EQ(Ctx.mux_preload, 0.44f);
    // What the output open makes of it: a single-precision 0.44 in microseconds.
    EXPECT_EQ(static_cast<int64_t>(Ctx.mux_preload * 1000000.0), 439999);
    ASSERT_EQ(ParseOutput("-target pal-dvd"), 0);
    EXPECT_EQ(Ctx.mux_preload, 0.0f);
}

TEST_F(OpenedInputTest, OptionsOfTheOutputStringWinOverTheTarget) {
    // -target stands last, yet the values written before it survive, with "1M" still in its
    // original spelling. What the string leaves open, here b:a, is filled in by the target.
    ASSERT_EQ(ParseOutput("-b:v 1M -g 30 -muxrate 2000000 -target pal-dvd"), 0) << Engine->LastErrMsg();
    EXPECT_EQ(DictText(Ctx.group->codec_opts, "b:v"), "1M");
    EXPECT_EQ(DictText(Ctx.group->codec_opts, "g"), "30");
    EXPECT_EQ(DictText(Ctx.group->format_opts, "muxrate"), "2000000");
    EXPECT_EQ(DictText(Ctx.group->codec_opts, "b:a"), "448000");

    // Codec and per-stream values written after the target come later and win.
    ASSERT_EQ(ParseOutput("-target pal-dvd -c:a mp2 -s 352x288"), 0);
    EXPECT_EQ(Last(Ctx.codec_names, "a"), "mp2");
    EXPECT_EQ(Last(Ctx.frame_sizes), "352x288");
}

TEST_F(OpenedInputTest, TheNormComesFromTheInputs) {
    TLogLines log(llInfo);
    struct TCase {
        std::string Rate, Norm, Size;
    };
    // The 24000/1001 input is reported as NTSC and gets the same 720x480 as 30000/1001; without
    // the "film-" prefix the film norm is not named.
    for (const TCase& c : {TCase{"25", "PAL", "720x576"}, TCase{"30000/1001", "NTSC", "720x480"},
                           TCase{"24000/1001", "NTSC", "720x480"}}) {
        SCOPED_TRACE(c.Rate);
        // The norm is read from the opened inputs, so the previous row's input must be gone before
        // this row opens its own.
        Engine = std::make_unique<TInputTestEngine>();
        ASSERT_EQ(OpenLavfi("testsrc=size=160x120:rate=" + c.Rate), 0) << Engine->LastErrMsg();
        ASSERT_EQ(ParseOutput("-target dvd"), 0) << Engine->LastErrMsg();
        EXPECT_EQ(Last(Ctx.frame_sizes), c.Size);
        EXPECT_TRUE(log.Contains("Assuming " + c.Norm + " for target."));
    }

    // Without a prefix, inputs whose time base says nothing leave the norm
    // open; so does having no input at all.
    Engine = std::make_unique<TInputTestEngine>();
    EXPECT_EQ(FatalText([&] { ParseOutput("-target vcd"); }), NormFailure);
    ASSERT_EQ(Open(MediaFixture("mp4")), 0);
    // Checks the ground the next line stands on: the time base turned into a rate times 1000. A
    // base of 1/25 would give 25000 and point to PAL; the fixture's does not, so the norm stays
    // open.
    EXPECT_NE(std::lround(File(0).ctx->streams[0]->time_base.den * 1000.0 / File(0).ctx->streams[0]->time_base.num),
              25000);
    EXPECT_EQ(FatalText([&] { ParseOutput("-r 25 -target vcd"); }), NormFailure); // -r plays no part
    EXPECT_EQ(Engine->LastErrMsg(), NormFailure);
}

TEST_F(OpenedInputTest, UnknownTargetsFail) {
    // The "pal-" prefix is taken off first, so the text names only "cd". With the norm known the
    // failure is a returned code, not the exception that a missing norm raises.
    EXPECT_EQ(ParseOutput("-target pal-cd"), AVERROR(EINVAL));
    EXPECT_TRUE(Engine->LastErrMsg().starts_with("Unknown target: cd\r\n")) << Engine->LastErrMsg();
    // The prefixes are case-sensitive: "PAL-" is no prefix, and without inputs
    // there is no norm.
    EXPECT_EQ(FatalText([&] { ParseOutput("-target PAL-dvd"); }), NormFailure);
}
