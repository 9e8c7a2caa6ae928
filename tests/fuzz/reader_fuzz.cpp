// The media reader on arbitrary bytes: opened from a file as a user's file
// would be, described, and a few pictures and sound blocks decoded. Nothing
// may crash, hang or size memory by what a header claims.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "media/ff_decode.h"
#include "platform/graphics/bitmap.h"

namespace {

// One file per process, written again for every input.
const std::string& InputFile() {
    static const std::string name = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reader_fuzz_XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        return pattern;
    }();
    return name;
}

bool Setup() {
    if (!engine::FFLoader().Load(engine::ReaderLibraries)) return false;
    // The libraries' complaints about broken input are the expected case.
    engine::FFLogger()->SetLogLevel(engine::llQuiet);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static const bool ready = Setup();
    if (!ready) std::abort();

    std::FILE* file = std::fopen(InputFile().c_str(), "wb");
    if (!file) std::abort();
    if (ASize > 0 && std::fwrite(AData, 1, ASize, file) != ASize) std::abort();
    std::fclose(file);

    media::TFFDecoder reader;
    // Small probes keep one input quick; the reader's own time-out does the rest.
    reader.DefaultOptions("-probesize 65536 -analyzeduration 500000");
    if (!reader.LoadFile(InputFile())) return 0;
    (void)reader.FileInfoText();
    for (int i = 0; i < reader.StreamCount(); ++i) {
        if (reader.IsVideoStream(i)) (void)reader.GetVideoStreamInfos(i);
        if (reader.IsAudioStream(i)) (void)reader.GetAudioStreamInfos(i);
    }
    if (reader.VideoStreamCount() > 0) {
        plat::TBitmap bitmap;
        for (int i = 0; i < 3 && reader.Decode(); ++i)
            (void)reader.CopyToBitmap(bitmap);
    }
    if (reader.AudioStreamCount() > 0) {
        reader.ReloadFile();
        for (int i = 0; i < 4 && reader.DecodeAudio(); ++i) {
        }
    }
    return 0;
}
