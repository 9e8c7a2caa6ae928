/*
 * Reshapes media bytes in memory into forms that other programs leave. FileBytes reads a whole
 * file into a string, the shaping functions take such a string and return a new one, and
 * WriteBytes puts the result on disk. FirstPacketAt goes through the libraries instead, and its
 * offset serves as the header length that HalfOfTheMedia keeps whole.
 */
#include "tests/support/shaped_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"

namespace test_support {

namespace lib = engine::lib;

namespace {

// An EBML size at AAt made "unknown" in place, as a live writer leaves it.
void UnknownSize(std::string& ABytes, size_t AAt) {
    // The zero bits before the first set bit give the length of the size, and value bits that are
    // all set mean unknown. 0x01 gives length 8, written as 0x01 and seven 0xFF; the length stays,
    // so nothing behind it moves.
    const auto first = static_cast<uint8_t>(ABytes[AAt]);
    size_t length = 1;
    while (length < 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    ABytes[AAt] = static_cast<char>(0xFF >> (length - 1));
    for (size_t i = 1; i < length; ++i)
        ABytes[AAt + i] = static_cast<char>(0xFF);
}

std::string BigEndian(uint64_t AValue, int ABytes) {
    std::string text;
    for (int i = ABytes - 1; i >= 0; --i)
        text += static_cast<char>((AValue >> (8 * i)) & 0xFF);
    return text;
}

} // namespace

std::string FileBytes(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& AFile, const std::string& ABytes) {
    std::ofstream(AFile, std::ios::binary | std::ios::trunc) << ABytes;
}

int64_t FirstPacketAt(const std::string& AFile) {
    AVFormatContext* ic = nullptr;
    if (!engine::FFLoader().Load(engine::EngineLibraries) ||
        lib::avformat_open_input(&ic, AFile.c_str(), nullptr, nullptr) < 0)
        return 0;
    engine::TPacketPtr packet(lib::av_packet_alloc());
    int64_t at = 0;
    // A packet without a known position has pos -1, which becomes 0.
    if (lib::av_read_frame(ic, packet.get()) >= 0) at = std::max<int64_t>(packet->pos, 0);
    lib::avformat_close_input(&ic);
    return at;
}

std::string HalfOfTheMedia(const std::string& ABytes, int64_t AHeader) {
    // 1000 bytes with a header of 200 keep 200 + 800 / 2 = 600.
    return ABytes.substr(0, static_cast<size_t>(AHeader + (static_cast<int64_t>(ABytes.size()) - AHeader) / 2));
}

std::string AsBrowserWrites(std::string ABytes) {
    for (const std::string& id : {std::string("\x18\x53\x80\x67", 4), std::string("\x1F\x43\xB6\x75", 4)})
        for (size_t at = ABytes.find(id); at != std::string::npos; at = ABytes.find(id, at + 4))
            UnknownSize(ABytes, at + 4);
    return ABytes;
}

std::string WithoutIndex(std::string ABytes) {
    // The index follows the media data, so the last match is taken; a name of equal length keeps
    // every offset.
    const size_t at = ABytes.rfind("idx1");
    if (at != std::string::npos) ABytes.replace(at, 4, "JUNK");
    return ABytes;
}

std::string GsmAifc(const std::string& ARawGsm) {
    const uint64_t blocks = ARawGsm.size() / 33;
    // A broken block at the end is dropped, so that the count in COMM fits the data.
    const std::string gsm = ARawGsm.substr(0, blocks * 33);
    // 8000 Hz as an 80-bit float.
    const std::string rate("\x40\x0B\xFA\x00\x00\x00\x00\x00\x00\x00", 10);
    const std::string name("\x08GSM 6.10\x00", 10);
    const std::string comm = "COMM" + BigEndian(2 + 4 + 2 + 10 + 4 + name.size(), 4) + BigEndian(1, 2) +
                             BigEndian(blocks * 160, 4) + BigEndian(16, 2) + rate + "GSM " + name;
    const std::string fver = "FVER" + BigEndian(4, 4) + BigEndian(0xA2805140, 4);
    const std::string ssnd = "SSND" + BigEndian(8 + gsm.size(), 4) + BigEndian(0, 4) + BigEndian(0, 4) + gsm;
    const std::string body = "AIFC" + fver + comm + ssnd;
    return "FORM" + BigEndian(body.size(), 4) + body;
}

std::string DataChunkTooLarge(std::string ABytes) {
    const size_t at = ABytes.find("data");
    const size_t header = at + 8;
    // The size field keeps its value: 100 bytes of samples become 50 while the chunk still claims
    // 100.
    ABytes.resize(header + (ABytes.size() - header) / 2);
    return ABytes;
}

} // namespace test_support
