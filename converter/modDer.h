// modDer: reading and writing the DER of the signatures' and the time
// stamps' structures, for the code that checks a signer and asks for a time
// stamp. Reading never goes past the bytes it was given: every length is
// checked against what holds it, only the definite forms of DER (lengths of
// at most 4 bytes) are read, and a malformed element ends the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace modDer {

constexpr uint8_t kTagBoolean = 0x01;
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagUtcTime = 0x17;
constexpr uint8_t kTagGeneralizedTime = 0x18;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagContext0 = 0x80;  // [0] IMPLICIT, primitive
constexpr uint8_t kTagContext0Constructed = 0xA0;
constexpr uint8_t kTagContext1Constructed = 0xA1;

// A run of bytes: an element's contents or its whole encoding.
struct Bytes {
    const uint8_t* bytData = nullptr;
    size_t lngLength = 0;
    bool Present() const { return bytData != nullptr; }
    std::vector<uint8_t> Copy() const {
        return bytData == nullptr ? std::vector<uint8_t>()
                                  : std::vector<uint8_t>(bytData, bytData + lngLength);
    }
    bool Same(const uint8_t* xbytOther, size_t xlngLength) const {
        return lngLength == xlngLength &&
               (xlngLength == 0 || std::memcmp(bytData, xbytOther, xlngLength) == 0);
    }
    template <size_t xlngSize>
    bool Same(const uint8_t (&xbytOther)[xlngSize]) const {
        return Same(xbytOther, xlngSize);
    }
    bool Same(const Bytes& xudtOther) const {
        return xudtOther.Present() && Same(xudtOther.bytData, xudtOther.lngLength);
    }
};

struct Element {
    uint8_t bytTag = 0;
    Bytes udtContents;
    Bytes udtWhole;  // tag, length and contents
};

// Reads elements one after another from a run of bytes.
class clsReader {
  public:
    clsReader() = default;
    clsReader(const uint8_t* xbytData, size_t xlngLength)
        : m_bytData(xbytData), m_lngLeft(xlngLength) {}
    explicit clsReader(const Bytes& xudtBytes)
        : clsReader(xudtBytes.bytData, xudtBytes.lngLength) {}

    bool AtEnd() const { return m_lngLeft == 0; }
    bool Failed() const { return m_blnFailed; }
    // The tag of the next element; 0 at the end.
    uint8_t NextTag() const { return m_lngLeft == 0 ? 0 : m_bytData[0]; }

    // The next element, whatever its tag; false (and the reader failed) when
    // none is left or it is malformed.
    bool Read(Element& xudtElement) {
        if (m_blnFailed || m_lngLeft < 2) return Fail();
        size_t lngHeader = 2;
        size_t lngContents = m_bytData[1];
        if (lngContents == 0x80) return Fail();
        if (lngContents > 0x80) {
            const size_t lngBytes = lngContents - 0x80;
            if (lngBytes > 4 || m_lngLeft < 2 + lngBytes) return Fail();
            lngContents = 0;
            for (size_t lngIndex = 0; lngIndex < lngBytes; ++lngIndex)
                lngContents = lngContents << 8 | m_bytData[2 + lngIndex];
            lngHeader += lngBytes;
        }
        if (lngContents > m_lngLeft - lngHeader) return Fail();
        xudtElement.bytTag = m_bytData[0];
        xudtElement.udtContents = {m_bytData + lngHeader, lngContents};
        xudtElement.udtWhole = {m_bytData, lngHeader + lngContents};
        m_bytData += lngHeader + lngContents;
        m_lngLeft -= lngHeader + lngContents;
        return true;
    }

    // The next element, which must have the tag.
    bool Read(uint8_t xbytTag, Element& xudtElement) {
        if (NextTag() != xbytTag) return Fail();
        return Read(xudtElement);
    }

    // The next element's contents, which must have the tag.
    bool Read(uint8_t xbytTag, Bytes& xudtContents) {
        Element udtElement;
        if (!Read(xbytTag, udtElement)) return false;
        xudtContents = udtElement.udtContents;
        return true;
    }

    // An element of the tag when it comes next; else nothing is read and the
    // contents are left absent.
    bool ReadOptional(uint8_t xbytTag, Element& xudtElement) {
        xudtElement = Element{};
        if (m_blnFailed || NextTag() != xbytTag) return !m_blnFailed;
        return Read(xudtElement);
    }

  private:
    bool Fail() {
        m_blnFailed = true;
        return false;
    }
    const uint8_t* m_bytData = nullptr;
    size_t m_lngLeft = 0;
    bool m_blnFailed = false;
};

// One element written: tag, the shortest definite length, contents.
inline std::vector<uint8_t> Tlv(uint8_t xbytTag, const std::vector<uint8_t>& xbytContents) {
    std::vector<uint8_t> bytOut = {xbytTag};
    const size_t lngLength = xbytContents.size();
    if (lngLength < 0x80) {
        bytOut.push_back(static_cast<uint8_t>(lngLength));
    } else {
        std::vector<uint8_t> bytLength;
        for (size_t lngValue = lngLength; lngValue != 0; lngValue >>= 8)
            bytLength.insert(bytLength.begin(), static_cast<uint8_t>(lngValue & 0xFF));
        bytOut.push_back(static_cast<uint8_t>(0x80 | bytLength.size()));
        bytOut.insert(bytOut.end(), bytLength.begin(), bytLength.end());
    }
    bytOut.insert(bytOut.end(), xbytContents.begin(), xbytContents.end());
    return bytOut;
}

// Elements' encodings one after another.
inline std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> xbytParts) {
    std::vector<uint8_t> bytOut;
    for (const std::vector<uint8_t>& bytPart : xbytParts)
        bytOut.insert(bytOut.end(), bytPart.begin(), bytPart.end());
    return bytOut;
}

// A non-negative INTEGER of the bytes (big-endian): leading zeros dropped,
// one zero put before a top bit that is set.
inline std::vector<uint8_t> UnsignedInteger(const std::vector<uint8_t>& xbytValue) {
    size_t lngFirst = 0;
    while (lngFirst + 1 < xbytValue.size() && xbytValue[lngFirst] == 0) ++lngFirst;
    std::vector<uint8_t> bytContents(xbytValue.begin() + static_cast<std::ptrdiff_t>(lngFirst),
                                     xbytValue.end());
    if (bytContents.empty() || (bytContents[0] & 0x80) != 0)
        bytContents.insert(bytContents.begin(), 0);
    return Tlv(kTagInteger, bytContents);
}

// A GeneralizedTime or UTCTime (years 1950 to 2049) of the form DER allows
// (seconds given, any fraction, Z) as seconds since 1970; false for any
// other text.
inline bool TimeSeconds(uint8_t xbytTag, const Bytes& xudtTime, int64_t& xlngSeconds) {
    const size_t lngYearDigits = xbytTag == kTagUtcTime ? 2 : 4;
    if ((xbytTag != kTagUtcTime && xbytTag != kTagGeneralizedTime) ||
        xudtTime.lngLength < lngYearDigits + 11 || xudtTime.bytData[xudtTime.lngLength - 1] != 'Z')
        return false;
    int64_t lngNumbers[6] = {};
    size_t lngAt = 0;
    for (size_t lngIndex = 0; lngIndex < 6; ++lngIndex) {
        const size_t lngDigits = lngIndex == 0 ? lngYearDigits : 2;
        for (size_t lngDigit = 0; lngDigit < lngDigits; ++lngDigit, ++lngAt) {
            const uint8_t bytChar = xudtTime.bytData[lngAt];
            if (bytChar < '0' || bytChar > '9') return false;
            lngNumbers[lngIndex] = lngNumbers[lngIndex] * 10 + (bytChar - '0');
        }
    }
    int64_t lngYear = lngNumbers[0];
    if (lngYearDigits == 2) lngYear += lngYear < 50 ? 2000 : 1900;
    const int64_t lngMonth = lngNumbers[1], lngDay = lngNumbers[2];
    if (lngMonth < 1 || lngMonth > 12 || lngDay < 1 || lngDay > 31 || lngNumbers[3] > 23 ||
        lngNumbers[4] > 59 || lngNumbers[5] > 60)
        return false;
    // Days since 1970-01-01 of the proleptic Gregorian calendar.
    const int64_t lngShifted = lngMonth <= 2 ? lngYear - 1 : lngYear;
    const int64_t lngEra = (lngShifted >= 0 ? lngShifted : lngShifted - 399) / 400;
    const int64_t lngOfEra = lngShifted - lngEra * 400;
    const int64_t lngDayOfYear = (153 * (lngMonth + (lngMonth > 2 ? -3 : 9)) + 2) / 5 + lngDay - 1;
    const int64_t lngDayOfEra = lngOfEra * 365 + lngOfEra / 4 - lngOfEra / 100 + lngDayOfYear;
    const int64_t lngDays = lngEra * 146097 + lngDayOfEra - 719468;
    xlngSeconds = lngDays * 86400 + lngNumbers[3] * 3600 + lngNumbers[4] * 60 + lngNumbers[5];
    return true;
}

}  // namespace modDer
