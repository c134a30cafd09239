// modCalendar: the proleptic Gregorian calendar in UTC, between a civil
// date and time and the seconds since 1970-01-01 00:00:00, for every date a
// 64-bit count holds, before 1970 too. The year is counted from 1 March in
// eras of 400 years (146097 days), so that the leap day comes last in it.
// Every date Varnox prints, writes into a signature or reads from one goes
// through here.
#pragma once

#include <cstdint>

namespace modCalendar {

struct CivilTime {
    int64_t lngYear = 1970;
    int64_t lngMonth = 1;  // 1 to 12
    int64_t lngDay = 1;    // 1 to 31
    int64_t lngHour = 0;
    int64_t lngMinute = 0;
    int64_t lngSecond = 0;  // 0 to 59; 60 only as read from a leap second
};

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDaysPerEra = 146097;
// Days from 0000-03-01, the start of era 0, to 1970-01-01.
constexpr int64_t kEpochDay = 719468;

// xlngNumerator / xlngDenominator rounded down, for a negative numerator too.
constexpr int64_t FloorDivide(int64_t xlngNumerator, int64_t xlngDenominator) {
    return xlngNumerator >= 0 ? xlngNumerator / xlngDenominator
                              : -((-xlngNumerator - 1) / xlngDenominator) - 1;
}

// Days since 1970-01-01 of a date (month 1 to 12, day 1 to 31).
constexpr int64_t DaysFromCivil(int64_t xlngYear, int64_t xlngMonth, int64_t xlngDay) {
    const int64_t lngYear = xlngMonth <= 2 ? xlngYear - 1 : xlngYear;
    const int64_t lngEra = FloorDivide(lngYear, 400);
    const int64_t lngYearOfEra = lngYear - lngEra * 400;
    const int64_t lngDayOfYear =
        (153 * (xlngMonth > 2 ? xlngMonth - 3 : xlngMonth + 9) + 2) / 5 + xlngDay - 1;
    const int64_t lngDayOfEra =
        lngYearOfEra * 365 + lngYearOfEra / 4 - lngYearOfEra / 100 + lngDayOfYear;
    return lngEra * kDaysPerEra + lngDayOfEra - kEpochDay;
}

// Seconds since 1970 of a civil time; a leap second counts as the first
// second of the next minute.
constexpr int64_t SecondsFromCivil(const CivilTime& xudtTime) {
    return DaysFromCivil(xudtTime.lngYear, xudtTime.lngMonth, xudtTime.lngDay) * kSecondsPerDay +
           xudtTime.lngHour * 3600 + xudtTime.lngMinute * 60 + xudtTime.lngSecond;
}

// The civil time of seconds since 1970.
constexpr CivilTime CivilFromSeconds(int64_t xlngSeconds) {
    const int64_t lngDays = FloorDivide(xlngSeconds, kSecondsPerDay);
    const int64_t lngSecondOfDay = xlngSeconds - lngDays * kSecondsPerDay;
    const int64_t lngShifted = lngDays + kEpochDay;
    const int64_t lngEra = FloorDivide(lngShifted, kDaysPerEra);
    const int64_t lngDayOfEra = lngShifted - lngEra * kDaysPerEra;
    const int64_t lngYearOfEra =
        (lngDayOfEra - lngDayOfEra / 1460 + lngDayOfEra / 36524 - lngDayOfEra / 146096) / 365;
    const int64_t lngDayOfYear =
        lngDayOfEra - (365 * lngYearOfEra + lngYearOfEra / 4 - lngYearOfEra / 100);
    const int64_t lngMonthIndex = (5 * lngDayOfYear + 2) / 153;
    CivilTime udtTime;
    udtTime.lngDay = lngDayOfYear - (153 * lngMonthIndex + 2) / 5 + 1;
    udtTime.lngMonth = lngMonthIndex < 10 ? lngMonthIndex + 3 : lngMonthIndex - 9;
    udtTime.lngYear = lngYearOfEra + lngEra * 400 + (udtTime.lngMonth <= 2 ? 1 : 0);
    udtTime.lngHour = lngSecondOfDay / 3600;
    udtTime.lngMinute = lngSecondOfDay / 60 % 60;
    udtTime.lngSecond = lngSecondOfDay % 60;
    return udtTime;
}

}  // namespace modCalendar
