// Where a stream of units (pages, frames, packets, packs, NAL units, blocks)
// may be cut on a unit's edge: where a writer that stopped between units
// stops (every unit before it whole), and where a copy broken off on a
// container unit's edge stops inside what a decoder reads (a picture or
// sound frame spread over several units). Each gives the offset of the
// first such edge at or after half of the bytes; std::string::npos where
// there is none.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// The first packet the libraries read at or after half of AFile (a frame of
// MPEG audio or ADTS, a GIF's picture, a TS packet that begins a PES).
size_t PacketEdge(const std::string& AFile);

// An Ogg page's start; AContinued: the page goes on with a packet the one
// before it began.
size_t OggPageEdge(const std::string& ABytes, bool AContinued);

// A 188-byte transport packet that begins a PES (AStarts), or that goes on
// with one.
size_t TsPacketEdge(const std::string& ABytes, bool AStarts);

// A pack of an MPEG program stream whose first PES goes on with a picture
// or sound frame that an earlier pack began.
size_t PsPackInsideAFrame(const std::string& ABytes);

// The bytes of a program stream without its end code.
std::string WithoutEndCode(std::string ABytes);

// A NAL unit of raw H.264 (AHevc false) or HEVC that holds a slice: the
// first of its picture (AFirst), or a later one.
size_t SliceEdge(const std::string& ABytes, bool AHevc, bool AFirst);

// Within a GIF's picture, between two of its sub-blocks.
size_t GifSubBlockEdge(const std::string& ABytes);

// A YUV4MPEG frame's start (frames without parameters of their own).
size_t Y4mFrameEdge(const std::string& ABytes);

} // namespace test_support
