/*
 * Converts between calendar fields and day-based floating-point date-times. Dates go through a day
 * count relative to 1970 that UnixDateDelta shifts to the 1899 epoch; times become a fraction of a
 * day in whole milliseconds. The encoders check their fields first, and Now joins an encoded date
 * and an encoded time.
 */
#include "platform/rtl/sysutils.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/rtl/classes.h"

namespace plat {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end; January and February belong
    // to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe
    // 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& Year, int& Month, int& Day) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative day numbers.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The era's last day, 146096, becomes 145999
    // and so year 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    Year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
    Month = static_cast<int>(m);
    Day = static_cast<int>(d);
}

int DaysInMonth(int Year, int Month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return Month == 2 && IsLeapYear(Year) ? 29 : days[Month - 1];
}

} // namespace

bool IsLeapYear(int Year) {
    return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
    // The month is checked before DaysInMonth runs, because that function indexes its table with
    // Month - 1.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
    Date = static_cast<TDateTime>(DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) +
                                  static_cast<int64_t>(UnixDateDelta));
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime result;
    if (!TryEncodeDate(Year, Month, Day, result)) throw Exception("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time) {
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) return false;
    // 06:00 is 21600000 ms, which divided by MSecsPerDay gives 0.25.
    Time = ((Hour * 60 + Min) * 60 + Sec) * 1000.0 + MSec;
    Time /= MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
    TDateTime result;
    if (!TryEncodeTime(Hour, Min, Sec, MSec, result)) throw Exception("Invalid argument to time encode");
    return result;
}

// As Delphi: the whole part is the day, the fraction's absolute value the time
// of day, also before 1899-12-30.
void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day) {
    // -1.75 gives day -1, 1899-12-29, and its fraction 0.75 means 18:00.
    int64_t days = static_cast<int64_t>(std::trunc(Date));
    // A time that rounds up to midnight belongs to the next day.
    if (std::llround(std::fabs(Date - std::trunc(Date)) * MSecsPerDay) >= static_cast<int64_t>(MSecsPerDay))
        days += Date < 0 ? -1 : 1;
    CivilFromDays(days - static_cast<int64_t>(UnixDateDelta), Year, Month, Day);
}

void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec) {
    // A fraction that rounds up to 24:00 wraps to 00:00 here, while DecodeDate moves the day.
    int64_t ms = std::llround(std::fabs(Time - std::trunc(Time)) * MSecsPerDay) % static_cast<int64_t>(MSecsPerDay);
    MSec = static_cast<int>(ms % 1000);
    ms /= 1000;
    Sec = static_cast<int>(ms % 60);
    ms /= 60;
    Min = static_cast<int>(ms % 60);
    Hour = static_cast<int>(ms / 60);
}

TDateTime Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0. A leap second, 60, is cut to 59 because
    // EncodeTime would throw on it.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000));
}

int64_t Round(double Value) {
    // Round-to-nearest is the default mode and rounds halves to even.
    return static_cast<int64_t>(std::nearbyint(Value));
}

} // namespace plat
