// The media reader on arbitrary bytes: opened from a file as a user's file
// would be, described, and a few pictures and sound blocks decoded. Nothing
// may crash, hang or size memory by what a header claims.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/ff_decode.h"
#include "platform/graphics/bitmap.h"
#include "tests/fuzz/media_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    fuzz::LoadMediaLibraries(engine::ReaderLibraries);
    const std::string& input = fuzz::WriteMediaInput("reader_fuzz", AData, ASize);

    media::TFFDecoder reader;
    // Small probes keep one input quick; the reader's own time-out does the rest.
    reader.DefaultOptions("-probesize 65536 -analyzeduration 500000");
    if (!reader.LoadFile(input)) return 0;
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
