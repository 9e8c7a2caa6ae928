/*
 * Converts the job model's microseconds, bytes and bits into other units or English display texts,
 * and answers two separate questions: how many processors there are and whether a bitmap shows
 * more than one colour. The functions share no state; BitsToSizeStr leaves its text to
 * FormatByteSize, and DurationToStr goes through AvTimeToDateTime.
 */
#include "jobs/utils.h"

#include <charconv>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace jobs {

namespace {

constexpr double MicrosecondsPerDay = 1000000.0 * 86400.0;

// Fixed notation with two decimals and thousands separators, ',' and '.'.
std::string GroupedFixed(double Value, int Decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), Value, std::chars_format::fixed, Decimals);
    if (ec != std::errc()) return "0";
    std::string text(buf, end);
    const bool negative = !text.empty() && text[0] == '-';
    // A sign left in place would count as a digit and give "-,123".
    if (negative) text.erase(0, 1);
    size_t point = text.find('.');
    if (point == std::string::npos) point = text.size();
    // Works leftwards from the point: "1234567.00" becomes "1234,567.00" at 4, then "1,234,567.00"
    // at 1, where the loop ends.
    for (size_t i = point; i > 3;) {
        i -= 3;
        text.insert(i, 1, ',');
    }
    return negative ? "-" + text : text;
}

// The bytes of pixel (X, Y) as one number; pictures of fewer than eight bits
// per pixel give the pixel's bits.
uint32_t PixelValue(const plat::TBitmap& Bitmap, int X, int Y) {
    const int bpp = Bitmap.BitsPerPixel();
    const uint8_t* row = Bitmap.ScanLine(Y);
    if (bpp < 8) {
        const int bit = X * bpp;
        const uint8_t byte = row[bit / 8];
        // The leftmost pixel sits in the high bits: with 1 bit per pixel, X = 10 reads byte 1 and
        // shifts it by 8 - 1 - 2 = 5.
        const int shift = 8 - bpp - bit % 8;
        return (byte >> shift) & ((1u << bpp) - 1);
    }
    const int bytes = bpp / 8;
    // Zeroed because a 24-bit pixel fills just three of the four bytes.
    uint32_t value = 0;
    std::memcpy(&value, row + X * bytes, static_cast<size_t>(bytes));
    return value;
}

} // namespace

plat::TDateTime AvTimeToDateTime(uint64_t t) {
    return static_cast<double>(t) / 1000000.0 / 86400.0;
}

int64_t DateTimeToAvTime(plat::TDateTime d) {
    return plat::Round(d * MicrosecondsPerDay);
}

int64_t AvTimeToSeconds(uint64_t t) {
    return plat::Round(static_cast<double>(t) / 1000000.0);
}

std::string DurationToStr(uint64_t t) {
    int hour = 0, min = 0, sec = 0, msec = 0;
    plat::DecodeTime(AvTimeToDateTime(t), hour, min, sec, msec);
    return std::to_string(hour) + ":" + std::to_string(min) + ":" + std::to_string(sec);
}

std::string FormatByteSize(int64_t n) {
    if (n == -1) return "-";
    constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    const double v = static_cast<double>(n);
    if (n < KB) return GroupedFixed(v, 0) + " Bytes";
    // The unit is chosen before rounding, so 1048575 bytes give "1,024.00 KB" and not "1.00 MB".
    if (n < MB) return GroupedFixed(v / KB, 2) + " KB";
    if (n < GB) return GroupedFixed(v / MB, 2) + " MB";
    if (n < TB) return GroupedFixed(v / GB, 2) + " GB";
    return GroupedFixed(v / TB, 2) + " TB";
}

std::string BitsToSizeStr(int64_t bits) {
    return FormatByteSize(plat::Round(static_cast<double>(bits) / 8.0));
}

int64_t BitsToKbps(int64_t bits) {
    return plat::Round(static_cast<double>(bits) / 1000.0);
}

int CpuCount() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<int>(online);
    // The standard library may answer 0 for "unknown"; callers get at least 1.
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

bool BitmapHasContent(const plat::TBitmap& bitmap) {
    const int w = bitmap.Width(), h = bitmap.Height();
    // Also keeps the corner of an empty bitmap from being read.
    if (w <= 1 || h <= 1) return true;
    // Every pixel: a dark frame whose subject is off the centre is a picture.
    const uint32_t corner = PixelValue(bitmap, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (PixelValue(bitmap, x, y) != corner) return true;
    return false;
}

} // namespace jobs
