/*
 * Turns colour and crop settings into FFmpeg filter text, and duplicates watermarks, whose own
 * text stays empty here.
 */
#include "jobs/av_filters.h"

#include <charconv>

namespace jobs {

namespace {

std::string OneDecimal(float Value) {
    // The largest float takes 42 characters in this form (sign, 39 digits, point, one decimal), so
    // 48 hold any value; 0.96 gives "1.0".
    char buf[48];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), static_cast<double>(Value), std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.0");
}

} // namespace

TVF_Eq::TVF_Eq() {
    FName = "eq";
}

std::string TVF_Eq::build() const {
    return "eq=contrast=" + OneDecimal(contrast) + ":brightness=" + OneDecimal(brightness) +
           ":saturation=" + OneDecimal(saturation);
}

TVF_crop::TVF_crop() {
    FName = "crop";
}

std::string TVF_crop::build() const {
    return "crop=" + std::to_string(out_w) + ":" + std::to_string(out_h) + ":" + std::to_string(x) + ":" +
           std::to_string(y);
}

TVF_Watermark::TVF_Watermark() {
    FName = "watermark";
}

std::string TVF_Watermark::build() const {
    return std::string();
}

// The owned font rules out a default copy, so fields are copied by hand: one added to the class
// but not here keeps its default in clones.
std::unique_ptr<TVF_Watermark> TVF_Watermark::Clone() const {
    auto copy = std::make_unique<TVF_Watermark>();
    copy->FName = FName;
    copy->h = h;
    copy->filename = filename;
    copy->a = a;
    copy->str = str;
    // Without a font the copy's pointer stays null, as constructed.
    if (Font) {
        copy->Font = std::make_unique<plat::TFont>();
        copy->Font->Assign(*Font);
    }
    copy->e_pts = e_pts;
    copy->x = x;
    copy->y = y;
    copy->isText = isText;
    copy->movie = movie;
    copy->s_pts = s_pts;
    copy->w = w;
    return copy;
}

} // namespace jobs
