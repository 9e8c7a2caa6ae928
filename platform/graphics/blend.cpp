/*
 * Puts a run of source pixels onto a destination run, testing the modes once before the loop;
 * opaque runs are plain copies that ignore combine mode and master alpha.
 */
#include "platform/graphics/blend.h"

#include <algorithm>

namespace plat {

void TransferLine(const TColor32* Src, TColor32* Dst, int Count, TDrawMode Draw, TCombineMode Combine,
                  uint8_t MasterAlpha) {
    if (Count <= 0) return;
    if (Draw == dmOpaque) {
        std::copy(Src, Src + Count, Dst);
        return;
    }
    if (Combine == cmMerge) {
        for (int i = 0; i < Count; ++i)
            Dst[i] = MergeRegEx(Src[i], Dst[i], MasterAlpha);
    } else {
        for (int i = 0; i < Count; ++i)
            Dst[i] = BlendRegEx(Src[i], Dst[i], MasterAlpha);
    }
}

} // namespace plat
