// The converter's small shared rules on their own: the calendar on each
// side of 1970, of a leap day and of an era of 400 years, the UTC date of a
// TimeDateStamp around the month and leap-year boundaries, the one reading
// of "decimal or 0x" at its limits, the field table (every id is its row;
// the headers are written back only when every field lies in them), the
// rule for a plausible WIN_CERTIFICATE on each side of each bound, and the
// loop over short reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "modCalendar.h"
#include "modPeImage.h"
#include "modVarnoxTexts.h"
#include "pe_samples.h"

namespace {

using namespace varnox_test;
namespace pe = modPeImage;

struct DateCase {
    const char* name;
    // Unsigned 32 bits like the field in the file, so the cases can reach past 2038 up to the last
    // second in 2106.
    uint32_t seconds;
    const char* text;
};

// GoogleTest finds this overload by the type of its argument and shows the case's name; otherwise
// it would print the struct as raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class UtcDate : public testing::TestWithParam<DateCase> {};

// The civil date counts its year from 1 March: January and February belong
// to the year before in that count, and are shown in their own.
TEST_P(UtcDate, IsTheCalendarDate) {
    EXPECT_EQ(modVarnoxTexts::UtcText(GetParam().seconds), GetParam().text);
}

// Most cases come in pairs one second apart, so an error of one day at a boundary shows:
// 1709251199 is still 29 February 2024 and 1709251200 is 1 March. The year 2000 is divisible by
// 400 and has a leap day, 2100 is not and goes from 28 February to 1 March.
const DateCase kDates[] = {
    {"Epoch", 0, "1970-01-01 00:00:00 UTC"},
    {"LastOf2023", 1704067199, "2023-12-31 23:59:59 UTC"},
    {"FirstOf2024", 1704067200, "2024-01-01 00:00:00 UTC"},
    {"EndOfJanuary", 1706745599, "2024-01-31 23:59:59 UTC"},
    {"StartOfFebruary", 1706745600, "2024-02-01 00:00:00 UTC"},
    {"LeapDay", 1709251199, "2024-02-29 23:59:59 UTC"},
    {"MarchAfterALeapDay", 1709251200, "2024-03-01 00:00:00 UTC"},
    {"EndOfAShortFebruary", 1677628799, "2023-02-28 23:59:59 UTC"},
    {"MarchAfterAShortFebruary", 1677628800, "2023-03-01 00:00:00 UTC"},
    {"LeapDayOfACentury", 951825600, "2000-02-29 12:00:00 UTC"},
    {"CenturyWithoutALeapDay", 4107542399, "2100-02-28 23:59:59 UTC"},
    {"MarchOf2100", 4107542400, "2100-03-01 00:00:00 UTC"},
    {"LastSecond", 4294967295, "2106-02-07 06:28:15 UTC"},
};
INSTANTIATE_TEST_SUITE_P(Cases, UtcDate, testing::ValuesIn(kDates),
                         [](const auto& info) { return std::string(info.param.name); });

struct CalendarCase {
    const char* name;
    // Signed and 64 bits wide, unlike the stamp in DateCase, since these cases go back before 1970
    // and as far as year 0.
    int64_t seconds;
    modCalendar::CivilTime civil;
};

void PrintTo(const CalendarCase& c, std::ostream* os) {
    *os << c.name;
}

class Calendar : public testing::TestWithParam<CalendarCase> {};

// Tests both directions with one row: the seconds must give the six fields, and the expected
// fields, not the computed ones, must give the seconds back.
TEST_P(Calendar, GivesTheCivilTimeAndBack) {
    const CalendarCase& c = GetParam();
    const modCalendar::CivilTime civil = modCalendar::CivilFromSeconds(c.seconds);
    EXPECT_EQ(civil.lngYear, c.civil.lngYear);
    EXPECT_EQ(civil.lngMonth, c.civil.lngMonth);
    EXPECT_EQ(civil.lngDay, c.civil.lngDay);
    EXPECT_EQ(civil.lngHour, c.civil.lngHour);
    EXPECT_EQ(civil.lngMinute, c.civil.lngMinute);
    EXPECT_EQ(civil.lngSecond, c.civil.lngSecond);
    EXPECT_EQ(modCalendar::SecondsFromCivil(c.civil), c.seconds);
}

// Before 1970 the division into days has to round down: -1 is day -1 with 86399 seconds left,
// which is 23:59:59. Rounding towards zero would give day 0 and a negative time. An era starts on
// 1 March of a year divisible by 400, so its leap day is the last day of the era before.
const CalendarCase kCalendar[] = {
    {"Epoch", 0, {1970, 1, 1, 0, 0, 0}},
    {"LastSecondBefore1970", -1, {1969, 12, 31, 23, 59, 59}},
    {"LastDayBefore1970", -86400, {1969, 12, 31, 0, 0, 0}},
    {"OneSecondBeforeThat", -86401, {1969, 12, 30, 23, 59, 59}},
    {"CenturyWithoutALeapDay", -2203891201, {1900, 2, 28, 23, 59, 59}},
    {"MarchOf1900", -2203891200, {1900, 3, 1, 0, 0, 0}},
    {"LeapDayOfAnEra", -11670912001, {1600, 2, 29, 23, 59, 59}},
    {"EraStart", -11670912000, {1600, 3, 1, 0, 0, 0}},
    {"YearOne", -62135596800, {1, 1, 1, 0, 0, 0}},
    {"LeapDayOfYearZero", -62162035201, {0, 2, 29, 23, 59, 59}},
    {"EraZeroStart", -62162035200, {0, 3, 1, 0, 0, 0}},
    {"LeapDayOf2400", 13574606400, {2400, 2, 29, 12, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Calendar, testing::ValuesIn(kCalendar),
                         [](const auto& info) { return std::string(info.param.name); });

// Every day of 4400 years, before 1970 and after: each is the day after the
// one before it, and its date gives its count back.
TEST(Calendar, EveryDayFollowsTheOneBefore) {
    // The LL matters: 800000 * 86400 is about 69 billion, too much for a 32-bit int. In the loop,
    // day is already 64 bits wide.
    modCalendar::CivilTime before = modCalendar::CivilFromSeconds(-800000 * 86400LL);
    for (int64_t day = -800000 + 1; day <= 800000; ++day) {
        const modCalendar::CivilTime civil = modCalendar::CivilFromSeconds(day * 86400);
        // Two steps are allowed: one day further in the same month, or the first of the next
        // month. The new year is a special form of the second and must come from 31 December.
        const bool nextDay = civil.lngYear == before.lngYear && civil.lngMonth == before.lngMonth &&
                             civil.lngDay == before.lngDay + 1;
        const bool nextMonth =
            civil.lngDay == 1 && before.lngDay >= 28 &&
            ((civil.lngYear == before.lngYear && civil.lngMonth == before.lngMonth + 1) ||
             (civil.lngYear == before.lngYear + 1 && civil.lngMonth == 1 && before.lngMonth == 12 &&
              before.lngDay == 31));
        // ASSERT stops at the first wrong day, where EXPECT could report more than a million
        // failures. The message gives the day's number.
        ASSERT_TRUE(nextDay || nextMonth) << day;
        // The step test accepts a month's end from day 28 on; turning the date back into its day
        // count is the separate check on the reverse function.
        ASSERT_EQ(modCalendar::DaysFromCivil(civil.lngYear, civil.lngMonth, civil.lngDay), day);
        before = civil;
    }
}

struct NumberCase {
    const char* name;
    const char* text;
    uint64_t limit;
    bool accepted;
    // Compared when the text is accepted; the rows that expect a refusal hold 0 here as a filler.
    uint64_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(TypedNumber, IsReadUpToItsLimit) {
    const NumberCase& c = GetParam();
    // A starting value that no case expects, so a refused number that still wrote to the variable
    // is noticed.
    uint64_t value = 12345;
    EXPECT_EQ(modVarnoxTexts::ParseNumber(c.text, c.limit, value), c.accepted);
    EXPECT_EQ(value, c.accepted ? c.value : 12345) << "a refused number leaves the value";
}

// Two of the rows guard against overflow: 18446744073709551616 and 0x1 followed by sixteen zeros
// are both 2^64, which wraps to 0 in 64 bits. A check of the limit after the sum would let that 0
// through.
const NumberCase kNumbers[] = {
    {"DecimalAtTheLimit", "65535", 0xFFFF, true, 65535},
    {"DecimalPastTheLimit", "65536", 0xFFFF, false, 0},
    {"HexAtTheLimit", "0xffff", 0xFFFF, true, 0xFFFF},
    {"HexPastTheLimit", "0x10000", 0xFFFF, false, 0},
    {"UpperCaseHex", "0X1F", 0xFFFF, true, 31},
    {"LeadingZeros", "0000003", 0xFFFF, true, 3},
    {"Largest", "18446744073709551615", UINT64_MAX, true, UINT64_MAX},
    {"OneMoreThanTheLargest", "18446744073709551616", UINT64_MAX, false, 0},
    {"LargestHex", "0xffffffffffffffff", UINT64_MAX, true, UINT64_MAX},
    {"SeventeenHexDigits", "0x10000000000000000", UINT64_MAX, false, 0},
    {"Empty", "", 0xFFFF, false, 0},
    {"PrefixAlone", "0x", 0xFFFF, false, 0},
    {"HexDigitInADecimal", "1a", 0xFFFF, false, 0},
    {"NoHexDigit", "0xg", 0xFFFF, false, 0},
    {"Sign", "-1", 0xFFFF, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, TypedNumber, testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

// FieldOf is expected to return the row at the id's own number. A new id therefore needs its row
// at the same place in the table as in the enumeration.
TEST(FieldTable, EveryIdIsItsRow) {
    const auto& rows = pe::HeaderFields();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto id = static_cast<pe::HeaderFieldId>(i);
        // Comparing addresses shows that it is the very row of the table and not an equal copy.
        EXPECT_EQ(&pe::FieldOf(id), &rows[i]);
        EXPECT_EQ(pe::FieldOf(id).enmId, id);
    }
    EXPECT_EQ(pe::FieldOf(pe::HeaderFieldId::kSizeOfOptionalHeader).strJsonKey,
              std::string("size_of_optional_header"));
}

pe::PeHeaders HeadersOf(const Bytes& file) {
    const pe::ReadFunction read = [&](int64_t offset, uint8_t* buffer, int64_t count,
                                      int64_t& got) {
        // Gives what is left of the file, at most count and never below zero: with 2 bytes left
        // and 8 asked for, got is 2. A short read is not an error for a ReadFunction.
        got = std::max<int64_t>(
            0, std::min<int64_t>(count, static_cast<int64_t>(file.size()) - offset));
        std::copy_n(file.begin() + offset, got, buffer);
        return modStatus::Success();
    };
    pe::PeHeaders headers;
    // A non-empty reason is reported as a failure, but the headers are returned all the same.
    EXPECT_EQ(pe::ReadHeaders(read, static_cast<int64_t>(file.size()), headers).strReason, "");
    return headers;
}

// The certificate directory's entry is the last field written: the bytes
// from e_lfanew must reach its end, and with one byte fewer nothing at all
// is written.
TEST(FieldTable, EncodeWritesOnlyWhenEveryFieldLiesInTheBytes) {
    pe::PeHeaders headers = HeadersOf(BuildPe({.subsystem = 2}));
    // SecurityEntry() is an offset in the file and bytHeaders starts at e_lfanew, so the
    // difference, with 8 bytes for the entry itself, is the smallest length that holds every
    // field.
    const int64_t entryEnd = headers.SecurityEntry() + 8 - headers.lngNewHeader;
    headers.intSubsystem = 3;
    headers.bytHeaders.resize(static_cast<size_t>(entryEnd));
    ASSERT_TRUE(pe::EncodeFields(headers).Ok());
    // Counted from the PE signature: 4 bytes for it, 20 for the file header, then Subsystem at
    // byte 68 of the optional header. The value is below 256, so its low byte shows it.
    EXPECT_EQ(headers.bytHeaders[24 + 68], 3);

    // A value other than the 3 already in the bytes; if some fields were written before the
    // refusal, the comparison at the end would find the change.
    headers.intSubsystem = 9;
    headers.bytHeaders.resize(static_cast<size_t>(entryEnd - 1));
    const Bytes before = headers.bytHeaders;
    const modStatus::Status status = pe::EncodeFields(headers);
    EXPECT_EQ(status.strReason,
              "the headers read (" + std::to_string(entryEnd - 1) +
                  " bytes from e_lfanew) do not hold the certificate directory field");
    EXPECT_EQ(status.Kind(), modStatus::StatusKind::kFailure);
    EXPECT_EQ(headers.bytHeaders, before);
}

struct CertificateCase {
    const char* name;
    uint32_t length;
    uint16_t revision;
    uint16_t type;
    // Expected word for word, so the texts also fix how the numbers are shown: the length in
    // decimal, the revision and the type as four hex digits.
    const char* problem;  // "": plausible
};

void PrintTo(const CertificateCase& c, std::ostream* os) {
    *os << c.name;
}

class WinCertificate : public testing::TestWithParam<CertificateCase> {};

// In a table of 256 bytes.
TEST_P(WinCertificate, IsPlausibleWithinEachBound) {
    const CertificateCase& c = GetParam();
    // Lays out the eight header bytes by hand, lowest byte first: four for the length, two for the
    // revision, two for the type. The length 0x01000010 becomes 10 00 00 01.
    const uint8_t header[8] = {
        static_cast<uint8_t>(c.length),       static_cast<uint8_t>(c.length >> 8),
        static_cast<uint8_t>(c.length >> 16), static_cast<uint8_t>(c.length >> 24),
        static_cast<uint8_t>(c.revision),     static_cast<uint8_t>(c.revision >> 8),
        static_cast<uint8_t>(c.type),         static_cast<uint8_t>(c.type >> 8)};
    pe::CertificateHeader read;
    EXPECT_EQ(pe::CertificateHeaderProblem(header, 256, read), c.problem);
    // The three fields must be filled in for refused headers too, not just for plausible ones.
    EXPECT_EQ(read.lngLength, c.length);
    EXPECT_EQ(read.intRevision, c.revision);
    EXPECT_EQ(read.intType, c.type);
}

// The length may run from 8, the header itself, to 256, the whole table. 0x01000010 is there
// because its lower half alone is 16 and would pass, so it shows that all four bytes count.
const CertificateCase kCertificates[] = {
    {"HeaderAlone", 8, 0x0200, 2, ""},
    {"ShorterThanItsHeader", 7, 0x0200, 2, "dwLength 7"},
    {"FillsTheTable", 256, 0x0200, 2, ""},
    {"LongerThanTheTable", 257, 0x0200, 2, "dwLength 257"},
    {"LengthWithHighBytes", 0x01000010, 0x0200, 2, "dwLength 16777232"},
    {"RevisionOne", 16, 0x0100, 2, "wRevision 0x0100"},
    {"RevisionAbove", 16, 0x0201, 2, "wRevision 0x0201"},
    {"TypeZero", 16, 0x0200, 0, "wCertificateType 0x0000"},
    {"FirstType", 16, 0x0200, 1, ""},
    {"LastType", 16, 0x0200, 4, ""},
    {"TypeAfterTheLast", 16, 0x0200, 5, "wCertificateType 0x0005"},
};
INSTANTIATE_TEST_SUITE_P(Cases, WinCertificate, testing::ValuesIn(kCertificates),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that gives at most one byte a call, from a file of `size` bytes.
pe::ReadFunction ByteAtATime(const Bytes& file) {
    // The reader keeps a reference to the file, so the bytes must outlive it. At or past the end
    // it reports success with got set to 0, and that is how its caller learns of the end.
    return [&file](int64_t offset, uint8_t* buffer, int64_t count, int64_t& got) {
        got = offset < static_cast<int64_t>(file.size()) && count > 0 ? 1 : 0;
        if (got == 1) buffer[0] = file[static_cast<size_t>(offset)];
        return modStatus::Success();
    };
}

TEST(ShortReads, AreReadUpToTheCountOrTheEnd) {
    const Bytes file = {1, 2, 3, 4, 5};
    uint8_t buffer[8] = {};
    // Four bytes from offset 1 take four calls of this reader; a single call would leave the
    // buffer with the 2 alone.
    EXPECT_TRUE(pe::ReadExactly(ByteAtATime(file), 1, buffer, 4).Ok());
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{2, 3, 4, 5}));
    // From offset 2 only 3, 4 and 5 are left of the four bytes asked for. ReadExactly treats the
    // early end as a failure, while ReadInto below accepts it and reports 3 bytes.
    EXPECT_EQ(pe::ReadExactly(ByteAtATime(file), 2, buffer, 4).strReason,
              "the file shrank while it was read");
    int64_t have = 0;
    EXPECT_TRUE(pe::ReadInto(ByteAtATime(file), 2, buffer, 4, have).Ok());
    EXPECT_EQ(have, 3);
    // Leaves got untouched, so the failure has to be noticed from the status. Its reason is passed
    // on with "cannot read: " put before it.
    const pe::ReadFunction failing = [](int64_t, uint8_t*, int64_t, int64_t&) {
        return modStatus::Failure("Input/output error");
    };
    EXPECT_EQ(pe::ReadExactly(failing, 0, buffer, 1).strReason, "cannot read: Input/output error");
}

}  // namespace
