// modDer, the DER reader of the signer checks and the time-stamp client: an
// element's length on each side of its bounds (what the bytes hold, four
// length bytes, the indefinite form, a tag of more than one byte), and the times of a signature on
// each side of each field's range and of UTCTime's century rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modDer.h"

namespace {

// One input and what a single Read on it must give. The contents' length is compared only when a
// read is expected, so the 0 in refused cases is filler.
struct ElementCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool read;              // one element is read
    size_t contentsLength;  // its contents' length when it is
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type; a failure then shows the case's name, not a dump of its bytes.
void PrintTo(const ElementCase& c, std::ostream* os) {
    *os << c.name;
}

class DerReaderElement : public testing::TestWithParam<ElementCase> {};

TEST_P(DerReaderElement, IsReadOnlyWithinItsBytes) {
    const ElementCase& c = GetParam();
    // An exactly sized copy, so that a read past it is one past the allocation.
    const std::vector<uint8_t> bytes = c.bytes;
    modDer::clsReader reader(bytes.data(), bytes.size());
    modDer::Element element;
    EXPECT_EQ(reader.Read(element), c.read);
    // Failed has to mirror Read's result, so running out of input counts as a failure too: the
    // empty case expects false from Read and true here.
    EXPECT_EQ(reader.Failed(), !c.read);
    if (c.read) {
        EXPECT_EQ(element.udtContents.lngLength, c.contentsLength);
    }
}

// Adds filler after the header without looking at the length the header declares, so a case can
// make the two disagree on purpose.
std::vector<uint8_t> WithContents(std::vector<uint8_t> header, size_t length) {
    header.resize(header.size() + length, 0x5A);
    return header;
}

// Below 0x80 the second byte is the length itself; from 0x81 its low seven bits count the length
// bytes that follow. 84 00 00 01 00 thus declares 256 and is read, while the same 256 in five
// length bytes is refused for their count alone. LongFormPastTheEnd declares 0x0101 = 257 over 256
// bytes of contents, one too many. With AllOnesLength, an end computed in 32 bits would wrap: 6 +
// 0xFFFFFFFF gives 5, which looks in bounds.
const ElementCase kElements[] = {
    {"Empty", {}, false, 0},
    {"TagAlone", {0x04}, false, 0},
    {"LargestOneByteTagNumber", {0x1E, 0x01, 0x00}, true, 1},
    {"TagNumberOfMoreBytes", {0x1F, 0x01, 0x00}, false, 0},
    {"ShortFormFits", {0x04, 0x02, 0x01, 0x02}, true, 2},
    {"ShortFormOneShort", {0x04, 0x03, 0x01, 0x02}, false, 0},
    {"ShortFormLongest", WithContents({0x04, 0x7F}, 0x7F), true, 0x7F},
    {"Indefinite", {0x30, 0x80, 0x00, 0x00}, false, 0},
    {"LongFormOneByte", WithContents({0x04, 0x81, 0x80}, 0x80), true, 0x80},
    {"LongFormLengthBytesCut", {0x04, 0x82, 0x01}, false, 0},
    {"LongFormFourBytes", WithContents({0x04, 0x84, 0x00, 0x00, 0x01, 0x00}, 0x100), true, 0x100},
    {"LongFormFiveBytes", WithContents({0x04, 0x85, 0x00, 0x00, 0x00, 0x01, 0x00}, 0x100), false,
     0},
    {"LongFormPastTheEnd", WithContents({0x04, 0x82, 0x01, 0x01}, 0x100), false, 0},
    {"AllOnesLength", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, false, 0},
};
// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DerReaderElement, testing::ValuesIn(kElements),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
    const char* name;
    uint8_t tag;
    const char* text;
    bool valid;
    // Signed, because UTCTime reaches back to 1950 and gives negative values.
    int64_t seconds;  // since 1970, when valid
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

class DerReaderTime : public testing::TestWithParam<TimeCase> {};

TEST_P(DerReaderTime, IsReadWithinEachFieldsRange) {
    const TimeCase& c = GetParam();
    const std::string text = c.text;
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // No case expects -1, so a call that reports success without storing a time fails even for
    // Epoch, whose result is 0.
    int64_t seconds = -1;
    EXPECT_EQ(modDer::TimeSeconds(c.tag, {bytes.data(), bytes.size()}, seconds), c.valid);
    if (c.valid) {
        EXPECT_EQ(seconds, c.seconds);
    }
}

constexpr uint8_t kUtc = modDer::kTagUtcTime;
constexpr uint8_t kGeneralized = modDer::kTagGeneralizedTime;
// Midnight of 25 December 2026 is 1798156800; 10:20:30 adds 37230, giving 1798194030, and the
// fraction .25 is dropped. Second 60 is accepted and counts on into the next minute: 1798156800 +
// 60. OtherTag carries text that is valid under kGeneralized, so only its tag can cause the
// refusal.
const TimeCase kTimes[] = {
    {"Epoch", kGeneralized, "19700101000000Z", true, 0},
    {"Christmas", kGeneralized, "20261225102030Z", true, 1798194030},
    {"Fraction", kGeneralized, "20261225102030.25Z", true, 1798194030},
    {"LeapDay", kGeneralized, "20240229000000Z", true, 1709164800},
    {"NoZ", kGeneralized, "20261225102030", false, 0},
    {"Short", kGeneralized, "202612251020Z", false, 0},
    {"NotDigits", kGeneralized, "2026122510203xZ", false, 0},
    {"MonthZero", kGeneralized, "20260025102030Z", false, 0},
    {"MonthTwelve", kGeneralized, "20261201000000Z", true, 1796083200},
    {"MonthThirteen", kGeneralized, "20261301000000Z", false, 0},
    {"DayZero", kGeneralized, "20261200000000Z", false, 0},
    {"DayThirtyOne", kGeneralized, "20261231000000Z", true, 1798675200},
    {"DayThirtyTwo", kGeneralized, "20261232000000Z", false, 0},
    {"HourTwentyThree", kGeneralized, "20261225230000Z", true, 1798239600},
    {"HourTwentyFour", kGeneralized, "20261225240000Z", false, 0},
    {"MinuteFiftyNine", kGeneralized, "20261225005900Z", true, 1798160340},
    {"MinuteSixty", kGeneralized, "20261225006000Z", false, 0},
    {"LeapSecond", kGeneralized, "20261225000060Z", true, 1798156860},
    {"SecondSixtyOne", kGeneralized, "20261225000061Z", false, 0},
    {"UtcYear49Is2049", kUtc, "491231235959Z", true, 2524607999},
    {"UtcYear50Is1950", kUtc, "500101000000Z", true, -631152000},
    {"UtcChristmas", kUtc, "261225102030Z", true, 1798194030},
    {"OtherTag", modDer::kTagOctetString, "20261225102030Z", false, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, DerReaderTime, testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
