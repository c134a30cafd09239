// modVarnoxTexts: number and date texts, JSON strings and names.
#include "modVarnoxTexts.h"

#include <algorithm>
#include <cstdio>

namespace modVarnoxTexts {
namespace {

// The length of the UTF-8 sequence at xlngAt, 0 when none begins there.
size_t Utf8Length(const std::string& xstrText, size_t xlngAt) {
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the
    // end of the text fails the test in the loop below.
    const auto fnByte = [&](size_t xlngIndex) -> uint32_t {
        return xlngIndex < xstrText.size() ? static_cast<unsigned char>(xstrText[xlngIndex]) : 0;
    };
    const uint32_t lngFirst = fnByte(xlngAt);
    size_t lngLength = 0;
    uint32_t lngCode = 0;
    if (lngFirst < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so leaving them out here is why a
    // length of 2 needs no further check for the shortest form.
    if (lngFirst >= 0xC2 && lngFirst <= 0xDF) {
        lngLength = 2;
        lngCode = lngFirst & 0x1F;
    } else if (lngFirst >= 0xE0 && lngFirst <= 0xEF) {
        lngLength = 3;
        lngCode = lngFirst & 0x0F;
    } else if (lngFirst >= 0xF0 && lngFirst <= 0xF4) {
        lngLength = 4;
        lngCode = lngFirst & 0x07;
    } else {
        return 0;
    }
    for (size_t lngIndex = 1; lngIndex < lngLength; ++lngIndex) {
        const uint32_t lngNext = fnByte(xlngAt + lngIndex);
        if ((lngNext & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        lngCode = lngCode << 6 | (lngNext & 0x3F);
    }
    const bool blnShortest = (lngLength == 3 && lngCode >= 0x800) ||
                             (lngLength == 4 && lngCode >= 0x10000) || lngLength == 2;
    // The first byte alone does not rule these out: F4 90 80 80 decodes to 0x110000, and ED A0 80
    // to the surrogate 0xD800.
    if (!blnShortest || lngCode > 0x10FFFF || (lngCode >= 0xD800 && lngCode <= 0xDFFF)) return 0;
    return lngLength;
}

}  // namespace

std::string Hex(uint64_t xlngValue, int32_t xlngDigits) {
    char strBuffer[32];
    // The width is a minimum, so a larger value keeps all its digits: 0x12345 with 4 digits gives
    // "0x12345".
    std::snprintf(strBuffer, sizeof strBuffer, "0x%0*llx", xlngDigits,
                  static_cast<unsigned long long>(xlngValue));
    return strBuffer;
}

bool ParseDigits(const std::string& xstrDigits, uint64_t xlngBase, uint64_t xlngLimit,
                 uint64_t& xlngValue) {
    if (xstrDigits.empty()) return false;
    uint64_t lngValue = 0;
    for (const char chrDigit : xstrDigits) {
        uint64_t lngDigit = 0;
        if (chrDigit >= '0' && chrDigit <= '9') {
            lngDigit = static_cast<uint64_t>(chrDigit - '0');
        } else if (xlngBase == 16 && chrDigit >= 'a' && chrDigit <= 'f') {
            lngDigit = static_cast<uint64_t>(chrDigit - 'a') + 10;
        } else if (xlngBase == 16 && chrDigit >= 'A' && chrDigit <= 'F') {
            lngDigit = static_cast<uint64_t>(chrDigit - 'A') + 10;
        } else {
            return false;
        }
        if (lngDigit > xlngLimit || lngValue > (xlngLimit - lngDigit) / xlngBase) return false;
        lngValue = lngValue * xlngBase + lngDigit;
    }
    xlngValue = lngValue;
    return true;
}

bool ParseNumber(const std::string& xstrText, uint64_t xlngLimit, uint64_t& xlngValue) {
    const bool blnHex =
        xstrText.size() > 2 && xstrText[0] == '0' && (xstrText[1] == 'x' || xstrText[1] == 'X');
    return blnHex ? ParseDigits(xstrText.substr(2), 16, xlngLimit, xlngValue)
                  : ParseDigits(xstrText, 10, xlngLimit, xlngValue);
}

std::string UtcText(uint32_t xlngSeconds) {
    const modCalendar::CivilTime udtTime = modCalendar::CivilFromSeconds(xlngSeconds);
    char strBuffer[40];
    std::snprintf(strBuffer, sizeof strBuffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(udtTime.lngYear), static_cast<long long>(udtTime.lngMonth),
                  static_cast<long long>(udtTime.lngDay), static_cast<long long>(udtTime.lngHour),
                  static_cast<long long>(udtTime.lngMinute),
                  static_cast<long long>(udtTime.lngSecond));
    return strBuffer;
}

std::string IsoText(const modCalendar::CivilTime& xudtTime) {
    char strBuffer[40];
    std::snprintf(
        strBuffer, sizeof strBuffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
        static_cast<long long>(xudtTime.lngYear), static_cast<long long>(xudtTime.lngMonth),
        static_cast<long long>(xudtTime.lngDay), static_cast<long long>(xudtTime.lngHour),
        static_cast<long long>(xudtTime.lngMinute), static_cast<long long>(xudtTime.lngSecond));
    return strBuffer;
}

std::string Joined(const std::vector<std::string>& xstrParts, const std::string& xstrGlue) {
    std::string strText;
    // The glue depends on the text so far, not on the position, so empty parts at the front add
    // none.
    for (const std::string& strPart : xstrParts)
        strText += (strText.empty() ? "" : xstrGlue) + strPart;
    return strText;
}

bool IsUtf8(const std::string& xstrText) {
    for (size_t lngAt = 0; lngAt < xstrText.size();) {
        const size_t lngLength = Utf8Length(xstrText, lngAt);
        if (lngLength == 0) return false;
        lngAt += lngLength;
    }
    return true;
}

std::string JsonString(const std::string& xstrText) {
    std::string strOut = "\"";
    for (size_t lngAt = 0; lngAt < xstrText.size();) {
        const char chrValue = xstrText[lngAt];
        const auto bytValue = static_cast<unsigned char>(chrValue);
        const size_t lngLength = Utf8Length(xstrText, lngAt);
        if (lngLength == 0) {
            // Only one byte is skipped after the replacement character, so a valid character right
            // behind a bad byte is kept: C3 41 gives U+FFFD and "A".
            strOut += "\xEF\xBF\xBD";
            ++lngAt;
            continue;
        }
        if (chrValue == '"' || chrValue == '\\') {
            strOut += '\\';
            strOut += chrValue;
        } else if (bytValue < 0x20) {
            char strEscape[8];
            std::snprintf(strEscape, sizeof strEscape, "\\u%04x", bytValue);
            strOut += strEscape;
        } else {
            strOut.append(xstrText, lngAt, lngLength);
        }
        lngAt += lngLength;
    }
    return strOut + "\"";
}

std::string HexBytes(const uint8_t* xbytData, size_t xlngLength) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string strOut;
    strOut.reserve(2 * xlngLength);
    for (size_t lngIndex = 0; lngIndex < xlngLength; ++lngIndex) {
        strOut += kDigits[xbytData[lngIndex] >> 4];
        strOut += kDigits[xbytData[lngIndex] & 15];
    }
    return strOut;
}

std::string HexBytes(const std::string& xstrText) {
    return HexBytes(reinterpret_cast<const uint8_t*>(xstrText.data()), xstrText.size());
}

std::string HexBytes(const std::vector<uint8_t>& xbytData) {
    return HexBytes(xbytData.data(), xbytData.size());
}

std::string JsonName(const char* xstrKey, const std::string& xstrName) {
    std::string strOut = std::string("\"") + xstrKey + "\":" + JsonString(xstrName);
    // JsonString replaces bad bytes and so loses them; the hex member keeps them. The bytes 61 FF
    // under the key "file" add "file_hex":"61ff".
    if (!IsUtf8(xstrName))
        strOut += std::string(",\"") + xstrKey + "_hex\":\"" + HexBytes(xstrName) + "\"";
    return strOut;
}

// The value is inserted as it stands, so the caller passes finished JSON, with strings already
// through JsonString.
std::string JsonField(const char* xstrName, const std::string& xstrValue) {
    return std::string(",\"") + xstrName + "\":" + xstrValue;
}

std::string JsonList(const std::vector<std::string>& xstrItems) {
    std::string strOut = "[";
    for (const std::string& strItem : xstrItems) {
        // Even an empty item adds two quotes, so a size above 1 means that an item is already
        // there.
        if (strOut.size() > 1) strOut += ',';
        strOut += JsonString(strItem);
    }
    return strOut + "]";
}

std::string NameText(const std::string& xstrName) {
    // True when the character at xlngAt is written as escapes: a byte that
    // is no part of a UTF-8 character, a C0 control, DEL, or a C1 control
    // (U+0080 to U+009F), which is a control for the terminal too.
    const auto fnEscaped = [&](size_t xlngAt) {
        const auto bytValue = static_cast<unsigned char>(xstrName[xlngAt]);
        const size_t lngLength = Utf8Length(xstrName, xlngAt);
        return lngLength == 0 || bytValue < 0x20 || bytValue == 0x7F ||
               (lngLength == 2 && bytValue == 0xC2 &&
                static_cast<unsigned char>(xstrName[xlngAt + 1]) < 0xA0);
    };
    std::string strOut;
    for (size_t lngAt = 0; lngAt < xstrName.size();) {
        const size_t lngLength = std::max<size_t>(Utf8Length(xstrName, lngAt), 1);
        if (xstrName[lngAt] == '\\') {
            // Doubled only where what follows would read as an escape ("x",
            // a backslash, an escaped byte), so a Windows path keeps its
            // single separators.
            const size_t lngNext = lngAt + 1;
            const bool blnDouble =
                lngNext < xstrName.size() &&
                (xstrName[lngNext] == 'x' || xstrName[lngNext] == '\\' || fnEscaped(lngNext));
            strOut += blnDouble ? "\\\\" : "\\";
        } else if (fnEscaped(lngAt)) {
            for (size_t lngByte = lngAt; lngByte < lngAt + lngLength; ++lngByte) {
                char strEscape[8];
                std::snprintf(strEscape, sizeof strEscape, "\\x%02x",
                              static_cast<unsigned char>(xstrName[lngByte]));
                strOut += strEscape;
            }
        } else {
            strOut.append(xstrName, lngAt, lngLength);
        }
        lngAt += lngLength;
    }
    return strOut;
}

}  // namespace modVarnoxTexts
