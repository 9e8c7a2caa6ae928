// Unit helpers of the job model: times in microseconds, sizes, bit rates,
// the processor count and a quick test whether a picture shows anything.
#pragma once

#include <cstdint>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/rtl/sysutils.h"

namespace jobs {

// Times are read as unsigned 64-bit microseconds, so the libraries' -1 ("to
// the end") becomes a time later than any other.
plat::TDateTime AvTimeToDateTime(uint64_t t);
int64_t DateTimeToAvTime(plat::TDateTime d);
// Whole seconds, halves to even.
int64_t AvTimeToSeconds(uint64_t t);
// "h:m:s" of the time of day, no padding; hours wrap at 24.
std::string DurationToStr(uint64_t t);

// "1,023 Bytes", "1.50 KB" ... "2.00 TB"; "-" for -1. Always English
// separators, whatever the locale.
std::string FormatByteSize(int64_t n);
std::string BitsToSizeStr(int64_t bits);
// Kilobits per second, halves to even.
int64_t BitsToKbps(int64_t bits);

int CpuCount();

// False for a picture of one flat colour; True for pictures at most one pixel
// wide or high.
bool BitmapHasContent(const plat::TBitmap& bitmap);

} // namespace jobs
