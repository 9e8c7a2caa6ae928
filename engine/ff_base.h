// Base of the media components: read and write time-outs, a version text, and
// the process-wide masking of floating-point exceptions. Also the seek-flag
// helpers that the reader, the joiner and the player share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/rtl/classes.h"

namespace engine {

// Bit n of a TSeekFlags set stands for the flag n; the bit values 1, 2, 4 and
// 8 are those of the libraries' backward, byte, any and frame seek flags.
enum TSeekFlag { sfBackward, sfByte, sfAny, sfFrame };
using TSeekFlags = uint8_t;

constexpr TSeekFlags SeekFlagSet(std::initializer_list<TSeekFlag> Flags) {
    TSeekFlags result = 0;
    for (TSeekFlag flag : Flags)
        result = static_cast<TSeekFlags>(result | (1u << flag));
    return result;
}

// The libraries' seek-flag integer of a set.
int SeekFlagsMask(TSeekFlags Flags);
// The lowest of the four seek flags that is set in Flags, or 0.
int LowestSeekFlag(int Flags);

class TFFBaseComponent : public plat::TComponent {
public:
    explicit TFFBaseComponent(plat::TComponent* AOwner = nullptr);
    ~TFFBaseComponent() override;

    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& Value) { FAbout = Value; }
    const std::string& Version() const { return FVersion; }

    // Milliseconds.
    int32_t ReadTimeout() const { return FReadTimeout; }
    int32_t WriteTimeout() const { return FWriteTimeout; }
    virtual void SetReadTimeout(int32_t Value);
    virtual void SetWriteTimeout(int32_t Value);

    // Nested: the first disable masks all six exceptions, the matching last
    // restore brings back the mask the program started with. UI thread only.
    static void DisableFPUExceptions();
    static void RestoreFPUExceptions();
    static bool FPUExceptionsDisabled();

protected:
    std::string FAbout;
    std::string FVersion;
    int32_t FReadTimeout;
    int32_t FWriteTimeout;
};

} // namespace engine
