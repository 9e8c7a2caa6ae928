// The filters of a job's edits: colour balance, crop and picture watermarks.
// Each knows its own text in FFmpeg filter syntax; watermarks are placed into
// the graph by the job's edit set (TConverFilter).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/font.h"

namespace jobs {

class TAvFilter {
public:
    TAvFilter() = default;
    virtual ~TAvFilter() = default;

    virtual std::string build() const = 0;

    std::string FName;
};

class TVF_Eq : public TAvFilter {
public:
    TVF_Eq();
    // "eq=contrast=1.0:brightness=0.0:saturation=1.0", '.' whatever the locale.
    std::string build() const override;

    float contrast = 1.0f;
    float brightness = 0.0f;
    float saturation = 1.0f;
};

class TVF_crop : public TAvFilter {
public:
    TVF_crop();
    // "crop=out_w:out_h:x:y"
    std::string build() const override;

    int out_w = 0;
    int x = 0;
    int y = 0;
    int out_h = 0;
};

class TVF_Watermark : public TAvFilter {
public:
    TVF_Watermark();
    // Empty: watermarks are built by the edit set.
    std::string build() const override;
    // Every field; a font of its own when w has one.
    std::unique_ptr<TVF_Watermark> Clone() const;

    int h = 0;            // height in the output, pixels
    std::string filename; // the picture file
    int a = 0;            // opacity 0..255; 0 uses the picture as it is
    std::string str;      // the text of a text watermark
    // The font of a text watermark; none for a picture. Owned.
    std::unique_ptr<plat::TFont> Font;
    int64_t e_pts = -1; // leave time, microseconds; -1 = to the end
    int x = 0;
    int y = 0;
    bool isText = false;
    int movie = 0;     // the caller's; not used in the graph
    int64_t s_pts = 0; // entry time, microseconds
    int w = 0;
};

} // namespace jobs
