// Files that read differently from a plain clip, as other writers make them:
// raw elementary streams without stamps, files joined with cat whose stamps
// start again or jump, chained Ogg, a WavPack cut short and still pictures.
// Each is made once per test binary in FixtureFolder(); a maker throws when it
// cannot make its file.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// 2 s of green pictures, 160x120 at 30 a second (GStreamer's at 25, which a stream
// without timing is read at), as a raw H.264 stream
// without stamps: by x264 from a YUV4MPEG file, by the engine through
// h264_mp4toannexb into the "h264" muxer, or by GStreamer's openh264enc with
// byte-stream caps; as raw HEVC by x265.
std::string RawH264ByX264();
std::string RawH264ByEngine();
std::string RawH264ByGstreamer();
std::string RawHevcByX265();

// 2 s of a colour and a tone in MPEG-2 and MP2, as MPEG-TS or as a DVD's
// MPEG-PS ("vob"), its stamps starting at AStartSeconds.
std::string TsClip(const std::string& AColour, int ATone, int AStartSeconds = 0);
std::string VobClip(const std::string& AColour, int ATone);

// The files one after another in one file, as cat joins them.
std::string Concatenated(const std::string& AName, const std::vector<std::string>& AFiles);

// 3 s of 500 Hz, then 2 s of 700 Hz, each encoded on its own by oggenc
// (AExt "ogg") or opusenc ("opus") and chained with cat: 5 s of sound whose
// stamps start again at the second chain.
std::string ChainedOgg(const std::string& AExt);

// 3 s of green and 500 Hz, then 3 s of yellow and 700 Hz, each a Matroska
// file (MPEG-4 and PCM) of its own, appended by mkvmerge without new track
// statistics: the tracks' DURATION tags still say 3 s, the segment 6 s.
std::string MkvmergeJoined();

// 4 s of a 500 Hz tone that wavpack encodes from sox's WAV.
std::string WavPackTone();

// One picture of a colour in the image format of AName's extension (".tga",
// ".webp", ".png"), under AName, which may hold '{', '?' or '*'.
std::string StillPicture(const std::string& AName);

// Pieces of one recording, written by FFmpeg's tool from green pictures at 25
// a second and a 500 Hz tone: a DVD title ("-target pal-dvd -b:v 2M", 2 s),
// a TS recording (H.264 with a key picture every 1.2 s, so that its middle
// lies between two, AAC, 2 s) and a camera's M2TS recording (a key picture
// every second, 4 s); the camera's recording as the
// four pieces the segment muxer cuts it into at its key pictures.
std::string DvdTitle();
std::string TsRecording();
std::string CameraRecording();
std::vector<std::string> CameraPieces();

// AFile cut in two at the last boundary of units of AUnit bytes before its
// middle, as the fixtures AFirst and ASecond.
std::vector<std::string> SplitInTwo(const std::string& AFile, size_t AUnit, const std::string& AFirst,
                                    const std::string& ASecond);

} // namespace test_support
