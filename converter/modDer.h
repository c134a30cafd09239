// modDer: reading and writing DER, for every signature and time-stamp
// structure Varnox reads or writes: the one rule for an element's tag and
// length (ReadHeader), the reader built on it, the encoder, and the DER
// times. Reading never goes past the bytes it was given: every length is
// checked against what holds it, only the definite forms of DER (lengths of
// at most 4 bytes) are read, and a malformed element ends the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modCalendar.h"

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
constexpr uint8_t kTagContext2Constructed = 0xA2;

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

// What keeps the bytes from starting with an element.
enum class HeaderFault {
    kNone,
    kEndsEarly,   // no whole tag and length
    kHighTag,     // a tag number of more than one byte, which nothing here uses
    kIndefinite,  // the indefinite length (BER, not DER)
    kLongLength,  // a length of more than 4 bytes
    kPastEnd,     // contents longer than the bytes left
};

// The one rule for an element's tag and length: a one-byte tag, then the
// short form or a long form of at most 4 bytes, with the contents inside the
// xlngLength bytes. Gives the header's length and the contents' length
// (with kPastEnd too, the length the element claims).
inline HeaderFault ReadHeader(const uint8_t* xbytData, size_t xlngLength, size_t& xlngHeader,
                              size_t& xlngContents) {
    if (xlngLength < 2) return HeaderFault::kEndsEarly;
    if ((xbytData[0] & 0x1F) == 0x1F) return HeaderFault::kHighTag;
    size_t lngHeader = 2;
    size_t lngContents = xbytData[1];
    if (lngContents == 0x80) return HeaderFault::kIndefinite;
    if (lngContents > 0x80) {
        const size_t lngBytes = lngContents - 0x80;
        if (lngBytes > 4) return HeaderFault::kLongLength;
        if (xlngLength < 2 + lngBytes) return HeaderFault::kEndsEarly;
        lngContents = 0;
        for (size_t lngIndex = 0; lngIndex < lngBytes; ++lngIndex)
            lngContents = lngContents << 8 | xbytData[2 + lngIndex];
        lngHeader += lngBytes;
    }
    xlngHeader = lngHeader;
    xlngContents = lngContents;
    return lngContents > xlngLength - lngHeader ? HeaderFault::kPastEnd : HeaderFault::kNone;
}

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
        size_t lngHeader = 0, lngContents = 0;
        if (m_blnFailed ||
            ReadHeader(m_bytData, m_lngLeft, lngHeader, lngContents) != HeaderFault::kNone)
            return Fail();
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
inline std::vector<uint8_t> Tlv(uint8_t xbytTag, const uint8_t* xbytContents, size_t xlngLength) {
    std::vector<uint8_t> bytOut;
    bytOut.reserve(xlngLength + 2 + sizeof(size_t));
    bytOut.push_back(xbytTag);
    if (xlngLength < 0x80) {
        bytOut.push_back(static_cast<uint8_t>(xlngLength));
    } else {
        uint8_t bytDigits[sizeof(size_t)];
        size_t lngCount = 0;
        for (size_t lngRest = xlngLength; lngRest != 0; lngRest >>= 8)
            bytDigits[lngCount++] = static_cast<uint8_t>(lngRest & 0xFF);
        bytOut.push_back(static_cast<uint8_t>(0x80 | lngCount));
        while (lngCount > 0) bytOut.push_back(bytDigits[--lngCount]);
    }
    if (xlngLength != 0) bytOut.insert(bytOut.end(), xbytContents, xbytContents + xlngLength);
    return bytOut;
}

inline std::vector<uint8_t> Tlv(uint8_t xbytTag, const std::vector<uint8_t>& xbytContents) {
    return Tlv(xbytTag, xbytContents.data(), xbytContents.size());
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
// (seconds given, any fraction, Z), each field within its range; false for
// any other text.
inline bool ReadTime(uint8_t xbytTag, const Bytes& xudtTime, modCalendar::CivilTime& xudtCivil) {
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
    modCalendar::CivilTime udtCivil;
    udtCivil.lngYear = lngNumbers[0];
    if (lngYearDigits == 2) udtCivil.lngYear += udtCivil.lngYear < 50 ? 2000 : 1900;
    udtCivil.lngMonth = lngNumbers[1];
    udtCivil.lngDay = lngNumbers[2];
    udtCivil.lngHour = lngNumbers[3];
    udtCivil.lngMinute = lngNumbers[4];
    udtCivil.lngSecond = lngNumbers[5];
    if (udtCivil.lngMonth < 1 || udtCivil.lngMonth > 12 || udtCivil.lngDay < 1 ||
        udtCivil.lngDay > 31 || udtCivil.lngHour > 23 || udtCivil.lngMinute > 59 ||
        udtCivil.lngSecond > 60)
        return false;
    xudtCivil = udtCivil;
    return true;
}

// The same time as seconds since 1970.
inline bool TimeSeconds(uint8_t xbytTag, const Bytes& xudtTime, int64_t& xlngSeconds) {
    modCalendar::CivilTime udtCivil;
    if (!ReadTime(xbytTag, xudtTime, udtCivil)) return false;
    xlngSeconds = modCalendar::SecondsFromCivil(udtCivil);
    return true;
}

}  // namespace modDer
