// Delphi-style date-time values: days since 1899-12-30 with the time of day as
// the fraction.
#pragma once

#include <cstdint>

namespace plat {

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = 24 * 60 * 60 * 1000.0;
// The date-time value of 1970-01-01.
constexpr TDateTime UnixDateDelta = 25569;

bool IsLeapYear(int Year);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
// Throws plat::Exception for a date that does not exist.
TDateTime EncodeDate(int Year, int Month, int Day);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec);

// Delphi's Round: to the nearest integer, halves to the even one.
int64_t Round(double Value);

// The local date and time.
TDateTime Now();

} // namespace plat
