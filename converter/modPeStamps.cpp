// modPeStamps: each stamp is the 32-bit field at offset 4 of its structure:
// IMAGE_EXPORT_DIRECTORY, IMAGE_RESOURCE_DIRECTORY, IMAGE_DEBUG_DIRECTORY
// and IMAGE_LOAD_CONFIG_DIRECTORY all begin with a 32-bit field and then
// TimeDateStamp. The resource tree is walked from its root through every
// entry whose offset has the high bit set (a subdirectory), each table once,
// so a tree that points back into itself ends.
#include "modPeStamps.h"

#include <deque>
#include <set>

#include "modPeBody.h"
#include "modPeLayout.h"
#include "modVarnoxTexts.h"

namespace modPeStamps {
namespace {

namespace pe = modPeImage;
namespace pl = modPeLayout;
using modStatus::Failure;
using modStatus::Status;
using modStatus::Success;
using modVarnoxTexts::Hex;

constexpr int64_t kDirectoryExport = 0;
constexpr int64_t kDirectoryResource = 2;
constexpr int64_t kStampField = 4;  // TimeDateStamp, in each of the structures
constexpr int64_t kStampWidth = 4;
constexpr int64_t kResourceTableSize = 16;
constexpr int64_t kResourceNamedCount = 12;
constexpr int64_t kResourceIdCount = 14;
constexpr int64_t kResourceEntrySize = 8;
constexpr int64_t kResourceEntryOffset = 4;  // OffsetToData
constexpr uint32_t kResourceSubdirectory = 0x80000000;

uint32_t WordAt(const std::vector<uint8_t>& xbytData, int64_t xlngAt, int64_t xlngWidth) {
    uint64_t lngValue = 0;
    pl::ReadField(xbytData.data(), static_cast<int64_t>(xbytData.size()), xlngAt, xlngWidth,
                  lngValue);
    return static_cast<uint32_t>(lngValue);
}
uint32_t Word32(const std::vector<uint8_t>& xbytData, int64_t xlngAt) {
    return WordAt(xbytData, xlngAt, 4);
}

std::string DebugTypeName(uint32_t xlngType) {
    static const char* const kNames[] = {"unknown",    "coff",        "codeview",
                                         "fpo",        "misc",        "exception",
                                         "fixup",      "omap to src", "omap from src",
                                         "borland",    "reserved10",  "clsid",
                                         "vc feature", "pogo",        "iltcg",
                                         "mpx",        "repro",       "17",
                                         "18",         "19",          "ex dllcharacteristics"};
    if (xlngType < std::size(kNames)) return kNames[xlngType];
    return std::to_string(xlngType);
}

const pe::Directory* DirectoryOf(const pe::PeHeaders& xudtHeaders, int64_t xlngIndex) {
    if (xlngIndex >= xudtHeaders.lngDirectoryCount) return nullptr;
    const pe::Directory& udtDirectory = xudtHeaders.udtDirectories[static_cast<size_t>(xlngIndex)];
    return udtDirectory.lngAddress == 0 || udtDirectory.lngSize == 0 ? nullptr : &udtDirectory;
}

// xlngCount bytes at xlngRva, which must lie in a section's data.
Status ReadAtRva(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                 uint32_t xlngRva, int64_t xlngCount, const std::string& xstrWhat,
                 int64_t& xlngOffset, std::vector<uint8_t>& xbytData) {
    const Status udtStatus =
        modPeBody::FileOffset(xudtHeaders, xlngRva, xlngCount, xstrWhat, xlngOffset);
    if (!udtStatus.Ok()) return udtStatus;
    return modPeBody::ReadExactly(xfnRead, xlngOffset, xlngCount, xbytData);
}

// The stamp of a structure that begins at xlngRva: its first 8 bytes.
Status HeadStamp(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                 uint32_t xlngRva, const std::string& xstrWhere, std::vector<Stamp>& xudtStamps) {
    int64_t lngOffset = 0;
    std::vector<uint8_t> bytData;
    const Status udtStatus =
        ReadAtRva(xfnRead, xudtHeaders, xlngRva, kStampField + kStampWidth,
                  "the " + xstrWhere + " directory at RVA " + Hex(xlngRva, 8), lngOffset, bytData);
    if (!udtStatus.Ok()) return udtStatus;
    xudtStamps.push_back({xstrWhere, static_cast<uint32_t>(xlngRva + kStampField),
                          lngOffset + kStampField, Word32(bytData, kStampField)});
    return Success();
}

Status ResourceStamps(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                      const pe::Directory& xudtDirectory, std::vector<Stamp>& xudtStamps) {
    std::deque<uint32_t> lngPending = {0};
    std::set<uint32_t> lngSeen = {0};
    while (!lngPending.empty()) {
        const uint32_t lngTable = lngPending.front();
        lngPending.pop_front();
        const std::string strTable =
            "the resource table at RVA " + Hex(uint64_t{xudtDirectory.lngAddress} + lngTable, 8);
        if (int64_t{lngTable} + kResourceTableSize > xudtDirectory.lngSize)
            return Failure(strTable + " lies past the end of the resource directory (" +
                           std::to_string(xudtDirectory.lngSize) + " bytes)");
        const uint32_t lngRva = xudtDirectory.lngAddress + lngTable;
        int64_t lngOffset = 0;
        std::vector<uint8_t> bytHead;
        Status udtStatus = ReadAtRva(xfnRead, xudtHeaders, lngRva, kResourceTableSize, strTable,
                                     lngOffset, bytHead);
        if (!udtStatus.Ok()) return udtStatus;
        xudtStamps.push_back({"resource", lngRva + static_cast<uint32_t>(kStampField),
                              lngOffset + kStampField, Word32(bytHead, kStampField)});
        const int64_t lngEntries =
            int64_t{WordAt(bytHead, kResourceNamedCount, 2)} + WordAt(bytHead, kResourceIdCount, 2);
        const int64_t lngEntriesSize = lngEntries * kResourceEntrySize;
        if (int64_t{lngTable} + kResourceTableSize + lngEntriesSize > xudtDirectory.lngSize)
            return Failure(strTable + " has " + std::to_string(lngEntries) +
                           " entries, which run past the end of the resource directory");
        if (lngEntries == 0) continue;
        std::vector<uint8_t> bytEntries;
        udtStatus = ReadAtRva(xfnRead, xudtHeaders, lngRva + kResourceTableSize, lngEntriesSize,
                              strTable, lngOffset, bytEntries);
        if (!udtStatus.Ok()) return udtStatus;
        for (int64_t lngEntry = 0; lngEntry < lngEntries; ++lngEntry) {
            const uint32_t lngData =
                Word32(bytEntries, lngEntry * kResourceEntrySize + kResourceEntryOffset);
            if ((lngData & kResourceSubdirectory) == 0) continue;
            const uint32_t lngChild = lngData & ~kResourceSubdirectory;
            if (lngSeen.insert(lngChild).second) lngPending.push_back(lngChild);
        }
    }
    return Success();
}

Status DebugStamps(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                   const pe::Directory& xudtDirectory, std::vector<Stamp>& xudtStamps) {
    const int64_t lngEntries = xudtDirectory.lngSize / pl::kDebugEntrySize;
    if (lngEntries == 0) return Success();
    int64_t lngOffset = 0;
    std::vector<uint8_t> bytEntries;
    const Status udtStatus = ReadAtRva(
        xfnRead, xudtHeaders, xudtDirectory.lngAddress, lngEntries * pl::kDebugEntrySize,
        "the debug directory at RVA " + Hex(xudtDirectory.lngAddress, 8), lngOffset, bytEntries);
    if (!udtStatus.Ok()) return udtStatus;
    for (int64_t lngEntry = 0; lngEntry < lngEntries; ++lngEntry) {
        const int64_t lngAt = lngEntry * pl::kDebugEntrySize;
        xudtStamps.push_back({"debug " + DebugTypeName(Word32(bytEntries, lngAt + pl::kDebugType)),
                              static_cast<uint32_t>(xudtDirectory.lngAddress + lngAt + kStampField),
                              lngOffset + lngAt + kStampField,
                              Word32(bytEntries, lngAt + kStampField)});
    }
    return Success();
}

}  // namespace

Status FindStamps(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtHeaders,
                  std::vector<Stamp>& xudtStamps) {
    xudtStamps.clear();
    Status udtStatus = Success();
    if (const pe::Directory* udtExport = DirectoryOf(xudtHeaders, kDirectoryExport))
        udtStatus = HeadStamp(xfnRead, xudtHeaders, udtExport->lngAddress, "export", xudtStamps);
    if (!udtStatus.Ok()) return udtStatus;
    if (const pe::Directory* udtResource = DirectoryOf(xudtHeaders, kDirectoryResource))
        udtStatus = ResourceStamps(xfnRead, xudtHeaders, *udtResource, xudtStamps);
    if (!udtStatus.Ok()) return udtStatus;
    if (const pe::Directory* udtDebug = DirectoryOf(xudtHeaders, pl::kDirectoryDebug))
        udtStatus = DebugStamps(xfnRead, xudtHeaders, *udtDebug, xudtStamps);
    if (!udtStatus.Ok()) return udtStatus;
    // The load configuration's own Size comes first; a structure too short
    // for TimeDateStamp holds none.
    const pe::Directory* udtLoadConfig = DirectoryOf(xudtHeaders, pl::kDirectoryLoadConfig);
    if (udtLoadConfig != nullptr && udtLoadConfig->lngSize >= kStampField + kStampWidth)
        udtStatus =
            HeadStamp(xfnRead, xudtHeaders, udtLoadConfig->lngAddress, "load config", xudtStamps);
    return udtStatus;
}

}  // namespace modPeStamps
