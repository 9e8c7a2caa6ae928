// Files as other programs write them, made by those programs: sox, arecord,
// GStreamer, flac and FFmpeg's own muxers, each into a pipe (so it cannot
// come back to its header) or ended early, and copies of them cut short.
// Each is made once per test binary in FixtureFolder(); a maker throws when
// it cannot make its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Runs a shell pipeline whose last stage is the writer into a pipe, its
// output into the fixture AName (made once per test binary).
std::string Made(const std::string& AName, const std::string& APipeline);

// The fixture AName, written by the program of AArgs (where "%out" stands
// for the file) once per test binary.
std::string Written(const std::string& AName, std::vector<std::string> AArgs);

// Whether a program is on the search path.
bool HasProgram(const std::string& AName);

// 4 s of a 440 Hz tone at 22,050 Hz, mono, 16 bits, that sox writes as
// AType ("wav", "aiff", "aifc", ...) into a pipe, from a pipe.
std::string SoxStream(const std::string& AType);

// 20 buffers of GStreamer's test tone at 22,050 Hz, mono, written by
// AMuxer ("wavenc", "aiffmux") into a pipe, as AExt.
std::string GstreamerStream(const std::string& AMuxer, const std::string& AExt);

// 200 buffers of GStreamer's test tone at 44,100 Hz in WMA beside 2 s of
// WMV pictures that asfmux writes into a pipe: its header says it is a
// broadcast, no length, and the encoder's pictures are stamped a thousand
// hours on.
std::string GstreamerAsfStream();

// GStreamer's test tone in MP3 that flvmux writes into a file, killed before
// it could finish: its metadata keeps the placeholders it began with (a day's
// duration, no file size).
std::string FlvmuxEndedEarly();

// A WAV that arecord records from ALSA's null device into a pipe and that
// ends after 100,044 bytes: the recorder is gone before it could fix its
// header.
std::string ArecordEndedEarly();

// FLAC that flac encodes from sox's WAV stream into a pipe: its sample
// total is the WAV's placeholder, its MD5 left zero.
std::string FlacFromAStream();

// 20 s of a tone encoded by flac from a WAV file: a finished STREAMINFO.
std::string FlacOfAFile();

// 4 s of a tone that FFmpeg's muxer writes into a pipe with the output
// options AOptions ("-f caf -c:a pcm_s16le", ...), as AName.
std::string MuxedIntoAPipe(const std::string& AName, const std::string& AOptions);

// 280,000 blocks of 16 samples of sound that GStreamer's matroskamux
// writes as a stream (segment and clusters of unknown size): more elements
// than a walk from the start takes.
std::string LongStreamedMatroska();

// 4 s of the tone that sox writes as a WAV file (its sizes set), followed
// by a LIST chunk of 64 KiB of text after its data, as tag editors add it.
std::string WavWithListAfterData();

// 6.5 s of noise (2 s of pictures for x264, 43 buffers of GStreamer's tone)
// that a writer of a stream of pages or frames writes into a
// pipe: AWriter is "oggenc", "opusenc", "speexenc" (wide band), "twolame",
// "lame", "x264" (raw H.264 of moving pictures), "x264 slices" and "x265
// slices" (raw H.264 and HEVC of 160x120 pictures in four slices each) or "gst-voaacenc" (ADTS
// AAC), "gst-mpegtsmux" (AAC in MPEG-TS) and "gst-matroskamux" (10 buffers of
// plain sound in streamed Matroska: segment and clusters of unknown size)
// through GStreamer.
std::string StreamWrittenBy(const std::string& AWriter);

// GStreamer's Vorbis in Ogg that oggmux writes into a file, interrupted
// (SIGINT) as a user stops a recording: whole pages, no end page.
std::string OggmuxInterrupted();

// Two MP3 files that lame wrote, each with its Xing frame, one after the
// other in one file: the first frame's count is the first file's.
std::string ConcatenatedMp3();

// A VOC that sox was writing when it was killed: its sound block's size is
// still 0.
std::string SoxVocEndedEarly();

// The header sox writes for 2,800 s of 8 channels of 32-bit sound at
// 48 kHz (4,300,800,080 bytes: its RIFF and data sizes wrapped past 2^32,
// its fact chunk counts the true 134,400,000 frames), on a sparse file of
// that size, as AName. ABytes: the size to cut it to; -1 keeps it whole.
std::string SoxWavOver4GiB(const std::string& AName, int64_t ABytes = -1);

// A 64x48 test picture that FFmpeg's tool writes as AExt ("png", "tga",
// "jpg"); for "gif" an animated GIF of ten pictures.
std::string PictureFile(const std::string& AExt);

// A copy of AFile holding the first AShare of its bytes, as AName.
std::string CutCopy(const std::string& AFile, double AShare, const std::string& AName);

} // namespace test_support
