// modVarnoxSign: the signing step of a change, and --extract-signature.
//
// One pass over the file: the Authenticode hash of the file as the edits
// leave it (its kept bytes, the new header bytes over them, the zero
// padding to 8 bytes) and, with --checksum, the PE checksum of the same
// bytes with the directory entry's size still 0. The checksum of the final
// file follows from it: the end-around-carry sum is an ordinary sum modulo
// 0xFFFF, so the table's words and the size's bytes are added to it.
#include "modVarnoxSign.h"

#include <algorithm>

#include "modAuthenticode.h"
#include "modAuthenticodeSign.h"
#include "modVarnoxFile.h"
#include "modVarnoxPlatform.h"
#include "modVarnoxSigner.h"
#include "modVarnoxTexts.h"
#include "modVarnoxTimestamp.h"

namespace modVarnoxSign {
namespace {

namespace au = modAuthenticode;
namespace as = modAuthenticodeSign;
namespace pe = modPeImage;
namespace vd = modVarnoxDigest;
namespace vp = modVarnoxPlatform;
using modStatus::Failure;
using modStatus::Prefixed;
using modStatus::Status;
using modStatus::Success;
using modVarnoxArguments::Options;
using modVarnoxPrint::FileReport;
using modVarnoxTexts::Hex;
using modVarnoxTexts::NameText;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kTableAlignment = 8;

// The whole of a named file (a key, a certificate chain, a signature).
Status ReadWholeFile(const std::string& xstrPath, Bytes& xbytData) {
    vp::FileHandle hFile = vp::kNoFile;
    Status udtStatus = vp::OpenForOptions(xstrPath, false, hFile);
    if (!udtStatus.Ok()) return Failure(NameText(xstrPath) + ": " + udtStatus.strReason);
    int64_t lngLength = 0;
    udtStatus = vp::FileLength(hFile, lngLength);
    xbytData.assign(static_cast<size_t>(std::max<int64_t>(lngLength, 0)), 0);
    int64_t lngDone = 0;
    while (udtStatus.Ok() && lngDone < lngLength) {
        int64_t lngRead = 0;
        udtStatus =
            vp::ReadAt(hFile, lngDone, xbytData.data() + lngDone, lngLength - lngDone, lngRead);
        if (udtStatus.Ok() && lngRead == 0)
            udtStatus = Failure("the file shrank while it was read");
        lngDone += lngRead;
    }
    vp::CloseFile(hFile);
    if (!udtStatus.Ok())
        return Failure(NameText(xstrPath) + ": cannot read: " + udtStatus.strReason);
    return Success();
}

// --password-file (its first line) or --password-env; none without either.
Status ReadPassword(const Options& xudtOptions, std::optional<std::string>& xstrPassword) {
    if (xudtOptions.strPasswordEnv) {
        std::string strValue;
        if (!vp::EnvironmentValue(*xudtOptions.strPasswordEnv, strValue))
            return Failure("--password-env " + *xudtOptions.strPasswordEnv +
                           ": the variable is not set");
        xstrPassword = strValue;
    } else if (xudtOptions.strPasswordFile) {
        Bytes bytData;
        const Status udtStatus = ReadWholeFile(*xudtOptions.strPasswordFile, bytData);
        if (!udtStatus.Ok()) return udtStatus;
        std::string strLine(bytData.begin(), bytData.end());
        strLine = strLine.substr(0, strLine.find('\n'));
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        xstrPassword = strLine;
    }
    return Success();
}

Status LoadKey(const Options& xudtOptions, modVarnoxSigner::clsSigningKey& xobjKey) {
    std::optional<std::string> strPassword;
    Status udtStatus = ReadPassword(xudtOptions, strPassword);
    if (!udtStatus.Ok()) return udtStatus;
    if (xudtOptions.strPkcs12) {
        Bytes bytFile;
        udtStatus = ReadWholeFile(*xudtOptions.strPkcs12, bytFile);
        if (udtStatus.Ok()) udtStatus = xobjKey.LoadPkcs12(bytFile, strPassword);
        return udtStatus;
    }
    Bytes bytKey, bytCertificates;
    udtStatus = ReadWholeFile(*xudtOptions.strKey, bytKey);
    if (udtStatus.Ok()) udtStatus = ReadWholeFile(*xudtOptions.strCert, bytCertificates);
    if (udtStatus.Ok()) udtStatus = xobjKey.LoadPem(bytKey, bytCertificates, strPassword);
    return udtStatus;
}

// The file as the signature covers it: the kept bytes with the new header
// bytes over them, then zeros to xlngLength.
pe::ReadFunction EditedReader(const pe::ReadFunction& xfnRead, const pe::PeHeaders& xudtNew,
                              int64_t xlngKept, int64_t xlngLength) {
    return [&xfnRead, &xudtNew, xlngKept, xlngLength](int64_t xlngOffset, uint8_t* xbytBuffer,
                                                      int64_t xlngCount, int64_t& xlngRead) {
        xlngRead = 0;
        xlngCount = std::min(xlngCount, std::max<int64_t>(xlngLength - xlngOffset, 0));
        if (xlngOffset < xlngKept) {
            Status udtStatus = xfnRead(xlngOffset, xbytBuffer,
                                       std::min(xlngCount, xlngKept - xlngOffset), xlngRead);
            if (!udtStatus.Ok()) return udtStatus;
        } else {
            std::fill(xbytBuffer, xbytBuffer + xlngCount, 0);
            xlngRead = xlngCount;
        }
        const int64_t lngHeaderStart = xudtNew.lngNewHeader;
        const auto lngHeaderEnd = lngHeaderStart + static_cast<int64_t>(xudtNew.bytHeaders.size());
        const int64_t lngFrom = std::max(xlngOffset, lngHeaderStart);
        const int64_t lngTo = std::min(xlngOffset + xlngRead, lngHeaderEnd);
        for (int64_t lngAt = lngFrom; lngAt < lngTo; ++lngAt)
            xbytBuffer[lngAt - xlngOffset] =
                xudtNew.bytHeaders[static_cast<size_t>(lngAt - lngHeaderStart)];
        return Success();
    };
}

// The end-around-carry sum of the checksum, with a byte's word added.
uint32_t AddByte(uint32_t xlngSum, int64_t xlngOffset, uint8_t xbytValue) {
    uint32_t lngSum = xlngSum + ((xlngOffset & 1) != 0 ? uint32_t{xbytValue} << 8 : xbytValue);
    return (lngSum & 0xFFFF) + (lngSum >> 16);
}

uint32_t AddBytes(uint32_t xlngSum, int64_t xlngOffset, const Bytes& xbytData) {
    for (size_t lngIndex = 0; lngIndex < xbytData.size(); ++lngIndex)
        xlngSum = AddByte(xlngSum, xlngOffset + static_cast<int64_t>(lngIndex), xbytData[lngIndex]);
    return xlngSum;
}

const char* KindName(as::KeyKind xenmKind) {
    return xenmKind == as::KeyKind::kRsa ? "RSA" : "ECDSA";
}

// The new signature's ContentInfo over the image digest.
Status MakeSignature(const Options& xudtOptions, const modVarnoxSigner::clsSigningKey& xobjKey,
                     const Bytes& xbytDigest, Bytes& xbytContentInfo) {
    as::SignatureRequest udtRequest;
    udtRequest.enmDigest = xudtOptions.enmSignDigest;
    udtRequest.bytImageDigest = xbytDigest;
    udtRequest.enmKey = xobjKey.Kind();
    udtRequest.bytCertificates = xobjKey.Certificates();
    udtRequest.strDescription = xudtOptions.strSignDescription;
    udtRequest.strUrl = xudtOptions.strSignUrl;
    udtRequest.lngSigningTime = xudtOptions.lngSignTime;
    const as::SignFunction fnSign = [&](const Bytes& xbytMessage, Bytes& xbytSignature) {
        return xobjKey.Sign(xudtOptions.enmSignDigest, xbytMessage, xbytSignature);
    };
    as::UnsignedFunction fnUnsigned;
    if (xudtOptions.strTimestampUrl)
        fnUnsigned = [&](const Bytes& xbytSignature, std::vector<Bytes>& xbytAttributes) {
            Bytes bytToken;
            const Status udtStatus = modVarnoxTimestamp::RequestToken(
                *xudtOptions.strTimestampUrl, xudtOptions.enmSignDigest, xbytSignature, bytToken);
            if (!udtStatus.Ok()) return Prefixed("no time stamp: ", udtStatus);
            xbytAttributes.push_back(as::TimestampAttribute(bytToken));
            return Success();
        };
    return as::BuildSignature(udtRequest, fnSign, fnUnsigned, xbytContentInfo);
}

// The first WIN_CERTIFICATE of the file's table: its PKCS#7 content (to
// the end of its DER) and the WIN_CERTIFICATEs after it, as they are.
Status ReadExistingTable(const pe::ReadFunction& xfnRead, const pe::CertificateTable& xudtTable,
                         Bytes& xbytFirst, Bytes& xbytRest) {
    Bytes bytTable(xudtTable.lngSize);
    int64_t lngRead = 0;
    const Status udtStatus = xfnRead(xudtTable.lngOffset, bytTable.data(),
                                     static_cast<int64_t>(bytTable.size()), lngRead);
    if (!udtStatus.Ok()) return Prefixed("cannot read the certificate table: ", udtStatus);
    if (lngRead != static_cast<int64_t>(bytTable.size()))
        return Failure("the file shrank while it was read");
    const size_t lngContent = xudtTable.lngLength - pe::kCertificateHeaderSize;
    const size_t lngDer =
        as::ElementLength(bytTable.data() + pe::kCertificateHeaderSize, lngContent);
    if (xudtTable.intType != pe::kCertificateTypePkcsSignedData || lngDer == 0)
        return Failure("the certificate table's first entry is no PKCS#7 signature");
    xbytFirst.assign(bytTable.begin() + pe::kCertificateHeaderSize,
                     bytTable.begin() + pe::kCertificateHeaderSize + static_cast<int64_t>(lngDer));
    const size_t lngNext = (xudtTable.lngLength + 7) / 8 * 8;
    if (lngNext < bytTable.size())
        xbytRest.assign(bytTable.begin() + static_cast<int64_t>(lngNext), bytTable.end());
    return Success();
}

}  // namespace

Status PlanSignature(const Options& xudtOptions, const pe::ReadFunction& xfnRead,
                     const pe::PeHeaders& xudtOld, const pe::CertificateTable& xudtTable,
                     int64_t xlngKept, pe::PeHeaders& xudtNew, SignedEnd& xudtEnd) {
    if (!xudtNew.blnHasSecurityEntry)
        return Failure("the optional header has no certificate directory entry to sign with");
    const bool blnNest = xudtOptions.blnSignNest && pe::IsSigned(xudtTable);
    if (blnNest && !xudtTable.blnAtEnd)
        return Failure("--sign-nest keeps the signature only when its table ends the file");
    // The signature comes first (the key, the password): nothing is read
    // of the file for a key that cannot sign.
    modVarnoxSigner::clsSigningKey objKey;
    Bytes bytAttached;
    au::SignedDigest udtAttached;
    vd::DigestAlgorithm enmDigest = xudtOptions.enmSignDigest;
    Status udtStatus = Success();
    if (xudtOptions.strAttachSignature) {
        udtStatus = ReadWholeFile(*xudtOptions.strAttachSignature, bytAttached);
        if (udtStatus.Ok())
            udtStatus = Prefixed(
                NameText(*xudtOptions.strAttachSignature) + ": ",
                au::ParseSignedDigest(bytAttached.data(), bytAttached.size(), udtAttached));
        if (udtStatus.Ok() && !udtAttached.blnKnown)
            udtStatus = Failure(NameText(*xudtOptions.strAttachSignature) +
                                ": a signature with the digest algorithm " +
                                udtAttached.strAlgorithm + ", which Varnox does not compute");
        if (udtStatus.Ok()) {
            enmDigest = udtAttached.enmAlgorithm;
            bytAttached.resize(as::ElementLength(bytAttached.data(), bytAttached.size()));
        }
    } else {
        udtStatus = LoadKey(xudtOptions, objKey);
    }
    if (!udtStatus.Ok()) return udtStatus;

    // The table's place, and the directory entry naming it (its size is
    // known once the signature is).
    const int64_t lngTableOffset =
        (xlngKept + kTableAlignment - 1) / kTableAlignment * kTableAlignment;
    if (lngTableOffset > UINT32_MAX)
        return Failure("the file is too large for a certificate table (4 GiB)");
    xudtNew.lngCertificateOffset = static_cast<uint32_t>(lngTableOffset);
    xudtNew.lngCertificateSize = 0;
    udtStatus = pe::EncodeFields(xudtNew);
    if (!udtStatus.Ok()) return udtStatus;
    au::ImageLayout udtLayout = au::LayoutOf(xudtNew);
    udtLayout.lngFileLength = lngTableOffset;
    udtLayout.lngTableOffset = 0;
    udtLayout.lngTableSize = 0;
    const pe::ReadFunction fnEdited = EditedReader(xfnRead, xudtNew, xlngKept, lngTableOffset);
    Bytes bytDigest;
    uint32_t lngChecksum = 0;
    udtStatus = xudtOptions.blnChecksum
                    ? au::ComputeImageDigestWithChecksum(fnEdited, udtLayout, enmDigest, bytDigest,
                                                         lngChecksum)
                    : au::ComputeImageDigest(fnEdited, udtLayout, enmDigest, bytDigest);
    if (!udtStatus.Ok()) return udtStatus;
    if (xlngKept == xudtOld.lngFileLength) {
        udtStatus = pe::CheckLength(xfnRead, xlngKept);
        if (!udtStatus.Ok()) return udtStatus;
    }

    Bytes bytContentInfo;
    std::string strWhat;
    if (xudtOptions.strAttachSignature) {
        if (udtAttached.bytDigest != bytDigest)
            return Failure(NameText(*xudtOptions.strAttachSignature) +
                           " is the signature of another file: its " + udtAttached.strAlgorithm +
                           " digest " + modVarnoxTexts::HexBytes(udtAttached.bytDigest) +
                           " is not the file's " + modVarnoxTexts::HexBytes(bytDigest));
        bytContentInfo = bytAttached;
        strWhat = "signature attached (" + udtAttached.strAlgorithm + ")";
    } else {
        udtStatus = MakeSignature(xudtOptions, objKey, bytDigest, bytContentInfo);
        if (!udtStatus.Ok()) return udtStatus;
        strWhat = std::string("signed (") + vd::DigestName(enmDigest) + ", " +
                  KindName(objKey.Kind()) + " key)";
    }
    if (pe::IsSigned(xudtTable) && !blnNest)
        strWhat +=
            ", replacing the certificate table of " + std::to_string(xudtTable.lngSize) + " bytes";
    Bytes bytTable;
    if (blnNest) {
        Bytes bytFirst, bytRest, bytNested;
        udtStatus = ReadExistingTable(xfnRead, xudtTable, bytFirst, bytRest);
        if (udtStatus.Ok())
            udtStatus =
                as::NestSignature(bytFirst.data(), bytFirst.size(), bytContentInfo, bytNested);
        if (!udtStatus.Ok()) return udtStatus;
        bytTable = as::CertificateTable(bytNested);
        bytTable.insert(bytTable.end(), bytRest.begin(), bytRest.end());
        strWhat += ", nested in the existing signature";
    } else {
        bytTable = as::CertificateTable(bytContentInfo);
    }
    if (static_cast<uint64_t>(lngTableOffset) + bytTable.size() > UINT32_MAX)
        return Failure("the file is too large for a certificate table (4 GiB)");

    xudtEnd.udtTail.lngOffset = xlngKept;
    xudtEnd.udtTail.bytData.assign(static_cast<size_t>(lngTableOffset - xlngKept), 0);
    xudtEnd.udtTail.bytData.insert(xudtEnd.udtTail.bytData.end(), bytTable.begin(), bytTable.end());
    xudtNew.lngCertificateSize = static_cast<uint32_t>(bytTable.size());
    udtStatus = pe::EncodeFields(xudtNew);
    if (!udtStatus.Ok()) return udtStatus;
    if (xudtOptions.blnChecksum) {
        // The sum of the hashed bytes (the size's bytes 0 in it), then
        // the size's bytes and the table's words, then the final length.
        uint32_t lngSum = lngChecksum - static_cast<uint32_t>(lngTableOffset);
        const int64_t lngSize = xudtNew.SecurityEntry() + 4;
        const auto lngSizeIndex = static_cast<size_t>(lngSize - xudtNew.lngNewHeader);
        lngSum =
            AddBytes(lngSum, lngSize,
                     Bytes(xudtNew.bytHeaders.begin() + static_cast<int64_t>(lngSizeIndex),
                           xudtNew.bytHeaders.begin() + static_cast<int64_t>(lngSizeIndex) + 4));
        lngSum = AddBytes(lngSum, lngTableOffset, bytTable);
        xudtNew.lngCheckSum =
            lngSum + static_cast<uint32_t>(lngTableOffset + static_cast<int64_t>(bytTable.size()));
        udtStatus = pe::EncodeFields(xudtNew);
        if (!udtStatus.Ok()) return udtStatus;
    }
    xudtEnd.strItem = strWhat + ", certificate table of " + std::to_string(bytTable.size()) +
                      " bytes at " + Hex(static_cast<uint64_t>(lngTableOffset), 8);
    return Success();
}

FileReport ExtractSignature(const std::string& xstrPath, const Options& xudtOptions) {
    const std::string strName = vp::FoundName(xstrPath);
    const std::string& strOutput = *xudtOptions.strExtractSignature;
    const auto fnFailed = [&](const std::string& xstrReason) {
        return xudtOptions.blnJson
                   ? FileReport{false, modVarnoxPrint::JsonError(strName, xstrReason), {}}
                   : FileReport{false, NameText(strName) + ": " + xstrReason, {}};
    };
    modVarnoxFile::OpenImage udtImage;
    Status udtStatus = modVarnoxFile::Open(xstrPath, false, udtImage);
    if (!udtStatus.Ok()) return fnFailed(udtStatus.strReason);
    const pe::CertificateTable udtTable = pe::LocateCertificateTable(udtImage.udtHeaders);
    if (!pe::IsSigned(udtTable))
        return fnFailed(
            "not signed" +
            (udtTable.strProblem.empty() ? std::string() : " (" + udtTable.strProblem + ")") +
            "; no signature to extract");
    Bytes bytFirst, bytRest;
    udtStatus =
        ReadExistingTable(modVarnoxFile::ReaderOf(udtImage.hFile), udtTable, bytFirst, bytRest);
    if (!udtStatus.Ok()) return fnFailed(udtStatus.strReason);
    vp::FileHandle hOutput = vp::kNoFile;
    std::string strTemporary;
    udtStatus = vp::CreateTemporary(strOutput, hOutput, strTemporary);
    if (!udtStatus.Ok())
        return fnFailed("cannot create a file beside " + NameText(strOutput) + ": " +
                        udtStatus.strReason);
    udtStatus = vp::WriteAt(hOutput, 0, bytFirst.data(), static_cast<int64_t>(bytFirst.size()));
    if (udtStatus.Ok())
        udtStatus = vp::CommitTemporary(udtImage.hFile, nullptr, hOutput, strTemporary, strOutput);
    if (!udtStatus.Ok()) {
        vp::DiscardTemporary(hOutput, strTemporary);
        return fnFailed("cannot write " + NameText(strOutput) + ": " + udtStatus.strReason);
    }
    const std::string strText = "signature of " + std::to_string(bytFirst.size()) +
                                " bytes written to " + NameText(strOutput);
    if (xudtOptions.blnJson) {
        std::string strJson(1, '{');
        strJson += modVarnoxTexts::JsonName("file", strName);
        strJson +=
            modVarnoxTexts::JsonField("signature_file", modVarnoxTexts::JsonString(strOutput));
        strJson += modVarnoxTexts::JsonField("signature_bytes", std::to_string(bytFirst.size()));
        strJson += "}";
        return {true, strJson, {}};
    }
    return {true, NameText(strName) + ": " + strText, {}};
}

}  // namespace modVarnoxSign
