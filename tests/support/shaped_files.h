// Files shaped by bytes as other programs leave them: a browser's recording,
// a download broken off, an editor's AIFF, a recorder that wrote no index.
// Each works on a file's bytes, made beforehand by the tests themselves.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

std::string FileBytes(const std::string& AFile);
void WriteBytes(const std::string& AFile, const std::string& ABytes);

// Where the first packet of a media file lies: what comes before is its
// header. 0 when it cannot be read.
int64_t FirstPacketAt(const std::string& AFile);

// Half of what follows the header goes, as a download or a copy broken off.
std::string HalfOfTheMedia(const std::string& ABytes, int64_t AHeader);

// A WebM as a browser's recorder writes it: the segment and every cluster of
// unknown size.
std::string AsBrowserWrites(std::string ABytes);

// An AVI whose index is gone (renamed to filler, as a recorder that never
// wrote one leaves the space): the reader rebuilds it from the data.
std::string WithoutIndex(std::string ABytes);

// GSM 6.10 in AIFF-C as Audacity writes it, around raw GSM (33-byte blocks):
// the frame count in COMM counts samples (160 a block), where the libraries
// take blocks.
std::string GsmAifc(const std::string& ARawGsm);

// The data chunk of a wave file claims twice what follows it.
std::string DataChunkTooLarge(std::string ABytes);

} // namespace test_support
