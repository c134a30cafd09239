// Signatures: the DER walk to the signed digest on signatures built here
// (every truncation, hostile lengths and tags), the certificate directory's
// checks, and Varnox's verdicts on files signed with osslsigncode and a test
// key, compared with `osslsigncode verify` on intact, changed, stripped and
// out-of-file-directory copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modAuthenticode.h"
#include "pe_samples.h"
#include "signing.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace au = modAuthenticode;

const std::string kVarnox = VARNOX_BIN;

// DER, built by hand: tag, definite length (long form from 128 bytes on),
// contents.
Bytes Tlv(uint8_t tag, const Bytes& contents) {
    Bytes out = {tag};
    const size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes length;
        for (size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Seq(std::initializer_list<Bytes> parts) {
    return Tlv(0x30, Cat(parts));
}

const Bytes kSignedDataOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kIndirectDataOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
const Bytes kSha1Oid = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Bytes kSha256Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha384Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const Bytes kSha512Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const Bytes kMd5Oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const Bytes kUnknownOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x7F};

struct SignatureParts {
    Bytes outerType = kSignedDataOid;
    Bytes innerType = kIndirectDataOid;
    Bytes algorithm = kSha256Oid;
    Bytes digest = Bytes(32, 0xAB);
    Bytes certificates = Bytes(300, 0x5A);  // the contents of [0] certificates
    Bytes signerInfos = Bytes(200, 0x6B);   // the contents of the SignerInfos' SET
};

// A ContentInfo as signing tools write it, with a certificate set and a
// signer of filler, so that lengths of two bytes occur.
Bytes BuildSignature(const SignatureParts& p) {
    const Bytes algorithmId = Seq({Tlv(0x06, p.algorithm), Tlv(0x05, {})});
    const Bytes indirect =
        Seq({Seq({Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F}),
                  Seq({Tlv(0x03, {0x00})})}),
             Seq({algorithmId, Tlv(0x04, p.digest)})});
    const Bytes signedData = Seq({Tlv(0x02, {0x01}), Tlv(0x31, algorithmId),
                                  Seq({Tlv(0x06, p.innerType), Tlv(0xA0, indirect)}),
                                  Tlv(0xA0, p.certificates), Tlv(0x31, p.signerInfos)});
    return Seq({Tlv(0x06, p.outerType), Tlv(0xA0, signedData)});
}

// The walk on an exactly sized heap copy, so that a read past the end is
// one past the allocation (which the sanitizer builds report).
std::string Parse(const Bytes& der, au::SignedDigest& digest) {
    const auto copy = std::make_unique<uint8_t[]>(der.size() + (der.empty() ? 1 : 0));
    if (!der.empty()) std::memcpy(copy.get(), der.data(), der.size());
    return au::ParseSignedDigest(copy.get(), der.size(), digest).strReason;
}

TEST(SignedDigest, FindsTheDigestAndNamesItsAlgorithm) {
    struct Case {
        Bytes algorithm;
        size_t length;
        const char* name;
        bool known;
    };
    const Case cases[] = {
        {kSha1Oid, 20, "SHA-1", true},     {kSha256Oid, 32, "SHA-256", true},
        {kSha384Oid, 48, "SHA-384", true}, {kSha512Oid, 64, "SHA-512", true},
        {kMd5Oid, 16, "MD5", false},       {kUnknownOid, 16, "1.3.6.1.4.1.311.127", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes digest(c.length);
        for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i * 7);
        Bytes der = BuildSignature({.algorithm = c.algorithm, .digest = digest});
        der.insert(der.end(), 5, 0);  // the table's padding follows the signature
        au::SignedDigest found;
        EXPECT_EQ(Parse(der, found), "");
        EXPECT_EQ(found.strAlgorithm, c.name);
        EXPECT_EQ(found.blnKnown, c.known);
        EXPECT_EQ(found.bytDigest, digest);
    }
}

TEST(SignedDigest, EveryTruncationIsRefused) {
    const Bytes der = BuildSignature({});
    for (size_t length = 0; length < der.size(); ++length) {
        au::SignedDigest found;
        EXPECT_NE(Parse(Bytes(der.begin(), der.begin() + length), found), "") << length;
    }
}

// Every byte set to each value that means something in a tag or a length:
// the walk stays in bounds and either finds a digest of the named
// algorithm's length or says what is wrong.
TEST(SignedDigest, EveryHostileByteStaysInBounds) {
    const Bytes der = BuildSignature({});
    for (size_t at = 0; at < der.size(); ++at) {
        for (const uint8_t value : {0x00, 0x01, 0x30, 0x7F, 0x80, 0x81, 0x82, 0x84, 0x85, 0xFF}) {
            Bytes hostile = der;
            hostile[at] = value;
            au::SignedDigest found;
            if (Parse(hostile, found).empty() && found.blnKnown) {
                EXPECT_EQ(found.bytDigest.size(),
                          modVarnoxDigest::DigestLength(found.enmAlgorithm));
            }
        }
    }
}

struct ProblemCase {
    const char* name;
    std::function<Bytes()> build;
    const char* problem;
};

void PrintTo(const ProblemCase& c, std::ostream* os) {
    *os << c.name;
}

class SignedDigestProblem : public testing::TestWithParam<ProblemCase> {};

TEST_P(SignedDigestProblem, SaysWhatIsWrong) {
    au::SignedDigest found;
    EXPECT_EQ(Parse(GetParam().build(), found), GetParam().problem);
}

// The outer SEQUENCE's length byte, replaced.
Bytes WithOuterLength(const Bytes& lengthBytes) {
    Bytes der = BuildSignature({});
    const size_t header = 2 + (der[1] & 0x7F);
    Bytes out = {0x30};
    out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
    out.insert(out.end(), der.begin() + static_cast<long>(header), der.end());
    return out;
}

const ProblemCase kProblems[] = {
    {"Empty", [] { return Bytes{}; }, "the signature ends early in ContentInfo"},
    {"NoSequence",
     [] {
         return Bytes{0x31, 0x00};
     },
     "tag 0x31 where 0x30 belongs in ContentInfo"},
    {"IndefiniteLength", [] { return WithOuterLength({0x80}); },
     "an indefinite length (not DER) in ContentInfo"},
    {"FiveByteLength",
     [] {
         return WithOuterLength({0x85, 0, 0, 0, 1, 0});
     },
     "a length of more than 4 bytes in ContentInfo"},
    {"HugeLength",
     [] {
         return WithOuterLength({0x84, 0xFF, 0xFF, 0xFF, 0xFF});
     },
     "a length of 4294967295 bytes past the end of its data in ContentInfo"},
    {"LengthBytesCut",
     [] {
         return Bytes{0x30, 0x84, 0x00};
     },
     "the signature ends early in ContentInfo"},
    {"NotSignedData",
     [] {
         return BuildSignature(
             {.outerType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}});
     },
     "content type 1.2.840.113549.1.7.1, not PKCS#7 signedData"},
    {"NotIndirectData", [] { return BuildSignature({.innerType = kSignedDataOid}); },
     "signed content type 1.2.840.113549.1.7.2, not SpcIndirectDataContent"},
    {"OidArcTooLong", [] { return BuildSignature({.outerType = Bytes(11, 0xFF)}); },
     "content type ?, not PKCS#7 signedData"},
    {"DigestOfWrongLength", [] { return BuildSignature({.digest = Bytes(20, 1)}); },
     "a SHA-256 digest of 20 bytes"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SignedDigestProblem, testing::ValuesIn(kProblems),
                         [](const auto& info) { return std::string(info.param.name); });

// The signer's side of a signature, built by hand: names, certificates,
// SignerInfos and their attributes.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Oid(const Bytes& arcs) {
    return Tlv(0x06, arcs);
}

const Bytes kCommonName = {0x55, 0x04, 0x03};
const Bytes kOrganization = {0x55, 0x04, 0x0A};
const Bytes kUnit = {0x55, 0x04, 0x0B};
const Bytes kSigningTimeOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
const Bytes kCounterSignatureOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
const Bytes kTimeStampOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};
const Bytes kNestedOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01};
const Bytes kTstInfoOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};

// One relative distinguished name of one type and value.
Bytes Rdn(const Bytes& type, uint8_t tag, const Bytes& value) {
    return Tlv(0x31, Seq({Oid(type), Tlv(tag, value)}));
}

Bytes Certificate(const Bytes& serial, const Bytes& issuer, const Bytes& subject) {
    const Bytes algorithm = Seq({Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B})});
    const Bytes validity =
        Seq({Tlv(0x17, Text("260101000000Z")), Tlv(0x17, Text("270101000000Z"))});
    return Seq({Seq({Tlv(0xA0, Tlv(0x02, {0x02})), Tlv(0x02, serial), algorithm, issuer, validity,
                     subject, Seq({algorithm, Tlv(0x03, {0x00})})}),
                algorithm, Tlv(0x03, {0x00})});
}

Bytes Attribute(const Bytes& type, const Bytes& values) {
    return Seq({Oid(type), Tlv(0x31, values)});
}

// A SignerInfo: its sid (issuerAndSerialNumber or [0] key identifier), and
// its signed and unsigned attributes when not empty.
Bytes SignerInfo(const Bytes& sid, const Bytes& signedAttributes, const Bytes& unsignedAttributes) {
    Bytes out = Cat({Tlv(0x02, {0x01}), sid, Seq({Oid(kSha256Oid)})});
    if (!signedAttributes.empty()) out = Cat({out, Tlv(0xA0, signedAttributes)});
    out = Cat({out, Seq({Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01})}),
               Tlv(0x04, Bytes(16, 0x77))});
    if (!unsignedAttributes.empty()) out = Cat({out, Tlv(0xA1, unsignedAttributes)});
    return Seq({out});
}

// An RFC 3161 token whose TSTInfo has the given genTime.
Bytes TimeStampToken(const std::string& genTime) {
    const Bytes tstInfo = Seq({Tlv(0x02, {0x01}), Oid({0x2A, 0x03}), Seq({}), Tlv(0x02, {0x05}),
                               Tlv(0x18, Text(genTime))});
    return Seq(
        {Oid(kSignedDataOid),
         Tlv(0xA0, Seq({Tlv(0x02, {0x03}), Tlv(0x31, {}),
                        Seq({Oid(kTstInfoOid), Tlv(0xA0, Tlv(0x04, tstInfo))}), Tlv(0x31, {})}))});
}

const Bytes kIssuerName =
    Seq({Rdn(kCommonName, 0x13, Text("Test CA")), Rdn(kOrganization, 0x0C, Text("Example, Ltd"))});
// As RFC 4514 writes names: the last RDN first, no space after the comma.
const char* const kIssuerText = "O=Example\\, Ltd,CN=Test CA";
// A BMPString, a multi-valued RDN, a type without a short name (its value
// as the hex of its DER), a value that holds an escape sequence, and a
// known type whose value is no string (as the hex of its DER too).
const Bytes kSubjectName =
    Seq({Rdn(kCommonName, 0x1E, {0x00, 'Z', 0x00, 'o', 0x00, 0xEB}),
         Tlv(0x31, Cat({Seq({Oid(kOrganization), Tlv(0x0C, Text("A"))}),
                        Seq({Oid(kUnit), Tlv(0x0C, Text("B"))})})),
         Rdn({0x55, 0x04, 0x63}, 0x0C, Text("x")), Rdn({0x55, 0x04, 0x0C}, 0x0C, Text("x\x1b[31m")),
         Rdn(kUnit, 0x02, {0x05})});
const char* const kSubjectText =
    "OU=#020105,title=x\\1B[31m,2.5.4.99=#0C0178,OU=B+O=A,CN=Zo\xC3\xAB";
const Bytes kBuiltSerial = {0x00, 0x80, 0xFF};
// The signer's certificate, after one with the same issuer and another serial.
const Bytes kCertificates = Cat({Certificate({0x01}, kIssuerName, Seq({})),
                                 Certificate(kBuiltSerial, kIssuerName, kSubjectName)});

struct SignerCase {
    const char* name;
    Bytes sid;
    Bytes signedAttributes;
    Bytes unsignedAttributes;
    au::Signer expected;
    size_t nested;
};

void PrintTo(const SignerCase& c, std::ostream* os) {
    *os << c.name;
}

class SignerDetails : public testing::TestWithParam<SignerCase> {};

TEST_P(SignerDetails, AreReadFromTheSignerInfo) {
    const SignerCase& c = GetParam();
    const Bytes der = BuildSignature(
        {.certificates = kCertificates,
         .signerInfos = SignerInfo(c.sid, c.signedAttributes, c.unsignedAttributes)});
    au::SignatureContent content;
    ASSERT_EQ(au::ParseSignature(der.data(), der.size(), content).strReason, "");
    EXPECT_EQ(content.udtDigest.strAlgorithm, "SHA-256");
    EXPECT_EQ(content.udtSigner.strSubject, c.expected.strSubject);
    EXPECT_EQ(content.udtSigner.strIssuer, c.expected.strIssuer);
    EXPECT_EQ(content.udtSigner.strSerial, c.expected.strSerial);
    EXPECT_EQ(content.udtSigner.strSigningTime, c.expected.strSigningTime);
    EXPECT_EQ(content.udtSigner.strTimeSource, c.expected.strTimeSource);
    ASSERT_EQ(content.bytNested.size(), c.nested);
    for (const Bytes& nested : content.bytNested) {
        au::SignedDigest digest;
        EXPECT_EQ(Parse(nested, digest), "");
        EXPECT_EQ(digest.strAlgorithm, "SHA-1");
    }
}

const Bytes kIssuerAndSerial = Seq({kIssuerName, Tlv(0x02, kBuiltSerial)});
const Bytes kNestedSignature = BuildSignature({.algorithm = kSha1Oid, .digest = Bytes(20, 0x11)});

const SignerCase kSigners[] = {
    {"TimeStampBeforeSigningTime",
     kIssuerAndSerial,
     Attribute(kSigningTimeOid, Tlv(0x17, Text("491231235959Z"))),
     Attribute(kTimeStampOid, TimeStampToken("20261225102030.5Z")),
     {kSubjectText, kIssuerText, "80ff", "2026-12-25T10:20:30Z", "RFC 3161 time stamp"},
     0},
    {"SigningTimeAlone",
     kIssuerAndSerial,
     Cat({Attribute({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03}, Oid(kIndirectDataOid)),
          Attribute(kSigningTimeOid, Tlv(0x17, Text("500101000000Z")))}),
     {},
     {kSubjectText, kIssuerText, "80ff", "1950-01-01T00:00:00Z", "PKCS#9 signing time"},
     0},
    {"CounterSignature",
     kIssuerAndSerial,
     {},
     Attribute(kCounterSignatureOid,
               SignerInfo(kIssuerAndSerial,
                          Attribute(kSigningTimeOid, Tlv(0x18, Text("20270101000000Z"))), {})),
     {kSubjectText, kIssuerText, "80ff", "2027-01-01T00:00:00Z", "counter-signature"},
     0},
    {"MalformedTimes",
     kIssuerAndSerial,
     Attribute(kSigningTimeOid, Tlv(0x17, Text("2612251020Z"))),
     Attribute(kTimeStampOid, TimeStampToken("2026122510203Z")),
     {kSubjectText, kIssuerText, "80ff", "", ""},
     0},
    {"NoCertificateOfTheSigner",
     Seq({kIssuerName, Tlv(0x02, {0x09})}),
     {},
     {},
     {"", kIssuerText, "09", "", ""},
     0},
    {"KeyIdentifier", Tlv(0x80, {1, 2, 3}), {}, {}, {}, 0},
    {"TwoNested",
     kIssuerAndSerial,
     {},
     Attribute(kNestedOid, Cat({kNestedSignature, kNestedSignature})),
     {kSubjectText, kIssuerText, "80ff", "", ""},
     2},
};
INSTANTIATE_TEST_SUITE_P(Cases, SignerDetails, testing::ValuesIn(kSigners),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole walk refuses every truncation of a signature with a signer,
// and a SignedData without one.
TEST(SignerDetails, TruncationsAndMissingSignerAreRefused) {
    const Bytes der = BuildSignature(
        {.certificates = kCertificates,
         .signerInfos = SignerInfo(kIssuerAndSerial, {}, Attribute(kNestedOid, kNestedSignature))});
    for (size_t length = 0; length < der.size(); ++length) {
        au::SignatureContent content;
        const Bytes cut(der.begin(), der.begin() + static_cast<long>(length));
        EXPECT_FALSE(au::ParseSignature(cut.data(), cut.size(), content).Ok()) << length;
    }
    const Bytes none = BuildSignature({.signerInfos = {}});
    au::SignatureContent content;
    EXPECT_EQ(au::ParseSignature(none.data(), none.size(), content).strReason,
              "the signature ends early in SignerInfo");
}

// A PE32 file with a certificate table as given, the table's bytes written
// at its offset as far as they lie in the file.
struct DirectoryCase {
    const char* name;
    uint32_t offset;
    uint32_t size;
    Bytes table;          // the bytes at the offset
    const char* verdict;  // what --print ends with
    bool changeAllowed;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes Certificate(uint32_t length, uint16_t revision, uint16_t type) {
    Bytes header(8);
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(length >> (8 * i));
    header[4] = static_cast<uint8_t>(revision);
    header[5] = static_cast<uint8_t>(revision >> 8);
    header[6] = static_cast<uint8_t>(type);
    header[7] = static_cast<uint8_t>(type >> 8);
    return header;
}

class CertificateDirectory : public testing::TestWithParam<DirectoryCase> {};

// Varnox --print gives the verdict after the CheckSum; a subsystem change is made exactly when
// the file does not count as signed.
TEST_P(CertificateDirectory, SignedOnlyWithAPlausibleWinCertificate) {
    const DirectoryCase& c = GetParam();
    ScratchDir dir;
    Bytes file = BuildPe({.size = 2048, .certificateOffset = c.offset, .certificateSize = c.size});
    for (size_t i = 0; i < c.table.size() && c.offset + i < file.size(); ++i)
        file[c.offset + i] = c.table[i];
    WriteBytes(dir / "f.exe", file);
    const RunResult print = RunProgram(kVarnox, {"--brief", "f.exe"}, dir.Path());
    EXPECT_EQ(print.exitStatus, 0) << print.err;
    EXPECT_NE(print.out.find(std::string("), ") + c.verdict + ", OS version "), std::string::npos)
        << print.out;
    const RunResult change = RunProgram(kVarnox, {"--subsystem", "console", "f.exe"}, dir.Path());
    EXPECT_EQ(change.exitStatus, c.changeAllowed ? 0 : 1) << change.err;
    EXPECT_EQ(SubsystemOf(ReadBytes(dir / "f.exe")), c.changeAllowed ? 3 : 2);
}

const DirectoryCase kDirectories[] = {
    {"None", 0, 0, {}, "not signed", true},
    {"PastTheEnd", 0x700, 0x200, Certificate(0x200, 0x0200, 2),
     "not signed (the certificate directory of 512 bytes at 0x00000700 runs past the end of the "
     "file of 2048 bytes)",
     true},
    {"AllOnesSize", 0x400, 0xFFFFFFFF, Certificate(16, 0x0200, 2),
     "not signed (the certificate directory of 4294967295 bytes at 0x00000400 runs past the end "
     "of the file of 2048 bytes)",
     true},
    {"OffsetPastTheEnd",
     0xFFFFFFF0,
     16,
     {},
     "not signed (the certificate directory of 16 bytes at 0xfffffff0 runs past the end of the "
     "file of 2048 bytes)",
     true},
    {"TooSmall",
     0x7FC,
     4,
     {},
     "not signed (the certificate directory of 4 bytes at 0x000007fc is too small for a "
     "WIN_CERTIFICATE)",
     true},
    {"ZeroLength", 0x400, 0x100, Certificate(0, 0x0200, 2),
     "not signed (the certificate directory of 256 bytes at 0x00000400 begins with no "
     "WIN_CERTIFICATE: dwLength 0)",
     true},
    {"LengthBeyondTable", 0x400, 0x100, Certificate(0x101, 0x0200, 2),
     "not signed (the certificate directory of 256 bytes at 0x00000400 begins with no "
     "WIN_CERTIFICATE: dwLength 257)",
     true},
    {"OldRevision", 0x400, 0x100, Certificate(0x100, 0x0100, 2),
     "not signed (the certificate directory of 256 bytes at 0x00000400 begins with no "
     "WIN_CERTIFICATE: wRevision 0x0100)",
     true},
    {"UnknownType", 0x400, 0x100, Certificate(0x100, 0x0200, 9),
     "not signed (the certificate directory of 256 bytes at 0x00000400 begins with no "
     "WIN_CERTIFICATE: wCertificateType 0x0009)",
     true},
    {"X509Certificate", 0x400, 0x100, Certificate(0x100, 0x0200, 1),
     "signed, signature not understood (a WIN_CERTIFICATE of type 0x0001, not PKCS#7 "
     "SignedData)",
     false},
    {"GarbageSignature", 0x400, 0x100, Cat({Certificate(0x100, 0x0200, 2), {0x30, 0x82}}),
     "signed, signature not understood (the signature ends early in ContentInfo's contentType)",
     false},
};
INSTANTIATE_TEST_SUITE_P(Cases, CertificateDirectory, testing::ValuesIn(kDirectories),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounds on what one certificate table may hold: signatures nested 3
// deep below a WIN_CERTIFICATE's own, 64 nested in one signature, 64
// WIN_CERTIFICATEs. At each bound every signature is checked; one past it
// the last check says which bound was passed.
Bytes WithNested(const std::vector<Bytes>& nested) {
    Bytes values;
    for (const Bytes& signature : nested)
        values.insert(values.end(), signature.begin(), signature.end());
    return BuildSignature(
        {.certificates = kCertificates,
         .signerInfos = SignerInfo(kIssuerAndSerial, {}, Attribute(kNestedOid, values))});
}

// A signature with `levels` signatures below it, each nested in the one before.
Bytes Chain(int levels) {
    return levels == 0 ? kNestedSignature : WithNested({Chain(levels - 1)});
}

// The checks of a PE32 file whose certificate table holds one
// WIN_CERTIFICATE for each signature, as Varnox verifies it.
std::vector<au::SignatureCheck> ChecksOf(const std::vector<Bytes>& signatures) {
    Bytes table;
    for (const Bytes& signature : signatures) {
        Bytes entry =
            Cat({Certificate(static_cast<uint32_t>(8 + signature.size()), 0x0200, 2), signature});
        entry.resize((entry.size() + 7) / 8 * 8, 0);
        table.insert(table.end(), entry.begin(), entry.end());
    }
    Bytes file = BuildPe(
        {.certificateOffset = 1024, .certificateSize = static_cast<uint32_t>(table.size())});
    file.insert(file.end(), table.begin(), table.end());
    const modPeImage::ReadFunction read = [&](int64_t offset, uint8_t* buffer, int64_t count,
                                              int64_t& got) {
        got = std::clamp<int64_t>(static_cast<int64_t>(file.size()) - offset, 0, count);
        std::copy_n(file.begin() + offset, got, buffer);
        return modStatus::Success();
    };
    modPeImage::PeHeaders headers;
    EXPECT_EQ(modPeImage::ReadHeaders(read, static_cast<int64_t>(file.size()), headers).strReason,
              "");
    return au::Verify(read, headers).udtChecks;
}

struct BoundCase {
    const char* name;
    std::function<std::vector<Bytes>()> signatures;
    size_t checks;
    const char* lastProblem;  // nullptr: no bound is passed
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class TableBound : public testing::TestWithParam<BoundCase> {};

TEST_P(TableBound, HoldsAtItsLimitAndSaysSoPastIt) {
    const BoundCase& c = GetParam();
    const std::vector<au::SignatureCheck> checks = ChecksOf(c.signatures());
    ASSERT_EQ(checks.size(), c.checks);
    for (size_t i = 0; i + 1 < checks.size(); ++i)
        EXPECT_EQ(checks[i].strProblem.find("more than"), std::string::npos)
            << checks[i].strNumber << ": " << checks[i].strProblem;
    if (c.lastProblem == nullptr) {
        EXPECT_EQ(checks.back().strProblem.find("more than"), std::string::npos)
            << checks.back().strProblem;
    } else {
        EXPECT_EQ(checks.back().strProblem, c.lastProblem);
        EXPECT_EQ(checks.back().enmState, au::SignatureState::kNotUnderstood);
    }
}

const BoundCase kBounds[] = {
    {"ThreeDeep", [] { return std::vector<Bytes>{Chain(3)}; }, 4, nullptr},
    {"FourDeep", [] { return std::vector<Bytes>{Chain(4)}; }, 5,
     "signatures nested more than 3 deep"},
    {"SixtyFourNested",
     [] { return std::vector<Bytes>{WithNested(std::vector<Bytes>(64, kNestedSignature))}; }, 65,
     nullptr},
    {"SixtyFiveNested",
     [] { return std::vector<Bytes>{WithNested(std::vector<Bytes>(65, kNestedSignature))}; }, 66,
     "more than 64 nested signatures"},
    {"SixtyFourCertificates", [] { return std::vector<Bytes>(64, kNestedSignature); }, 64, nullptr},
    {"SixtyFiveCertificates", [] { return std::vector<Bytes>(65, kNestedSignature); }, 65,
     "more than 64 WIN_CERTIFICATEs"},
};
INSTANTIATE_TEST_SUITE_P(Cases, TableBound, testing::ValuesIn(kBounds),
                         [](const auto& info) { return std::string(info.param.name); });

// A field of Varnox's JSON line: a string's text, else the bare value.
std::string JsonField(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "<no " + key + ">";
    const size_t start = at + key.size() + 3;
    if (line[start] != '"') return line.substr(start, line.find_first_of(",}", start) - start);
    return line.substr(start + 1, line.find('"', start + 1) - start - 1);
}

struct SignCase {
    const char* sample;
    const char* hash;
    const char* algorithm;  // as Varnox names it
};

void PrintTo(const SignCase& c, std::ostream* os) {
    *os << c.sample << " " << c.hash;
}

class SignedSample : public testing::TestWithParam<SignCase> {
  protected:
    static void SetUpTestSuite() { signer_ = new TestSigner; }
    static void TearDownTestSuite() {
        delete signer_;
        signer_ = nullptr;
    }

    // Varnox's JSON line of the file, checked against osslsigncode: a
    // signature both find, a matching digest exactly when osslsigncode
    // verifies the file, and the same digests.
    std::string ExpectAgreement(const std::string& path, const std::string& state) {
        const RunResult json = RunProgram(kVarnox, {"--json", path}, dir_.Path());
        EXPECT_EQ(json.exitStatus, 0) << json.err;
        const OsslVerdict oracle = OsslVerify(path, signer_->Certificate());
        EXPECT_EQ(JsonField(json.out, "signature"), state) << json.out;
        EXPECT_EQ(JsonField(json.out, "signed"), oracle.found ? "true" : "false")
            << json.out << oracle.text;
        EXPECT_EQ(state == "matches", oracle.verified) << oracle.text;
        if (oracle.found) {
            EXPECT_EQ(JsonField(json.out, "signature_digest"), oracle.current) << oracle.text;
            EXPECT_EQ(JsonField(json.out, "image_digest"), oracle.calculated) << oracle.text;
        }
        // --check names the same verdict and fails on a digest that does not
        // match (whatever the CheckSum says).
        const RunResult check = RunProgram(kVarnox, {"--check", path}, dir_.Path());
        const char* verdict = state == "matches"          ? ", signed, digest matches ("
                              : state == "does not match" ? ", signed, digest does not match ("
                                                          : ", not signed";
        EXPECT_NE(check.out.find(verdict), std::string::npos) << check.out;
        const bool staleChecksum = check.out.find(" stale") != std::string::npos;
        EXPECT_EQ(check.exitStatus, state == "does not match" || staleChecksum ? 1 : 0)
            << check.out;
        return json.out;
    }

    static TestSigner* signer_;
    ScratchDir dir_;
};
TestSigner* SignedSample::signer_ = nullptr;

TEST_P(SignedSample, VerdictsAgreeWithOsslsigncode) {
    const SignCase& c = GetParam();
    const std::string signedFile = dir_ / "signed.bin";
    signer_->Sign(c.sample, signedFile, c.hash);

    // Intact: the digest matches, and the print says so.
    const std::string json = ExpectAgreement(signedFile, "matches");
    EXPECT_EQ(JsonField(json, "signature_algorithm"), c.algorithm);
    const RunResult print = RunProgram(kVarnox, {"--brief", signedFile}, dir_.Path());
    EXPECT_NE(
        print.out.find(std::string(", signed, digest matches (") + c.algorithm + "), OS version"),
        std::string::npos)
        << print.out;

    // Changed with --force: the report says so, and the digest no longer matches.
    const std::string forced = dir_ / "forced.bin";
    std::filesystem::copy_file(signedFile, forced);
    const RunResult change =
        RunProgram(kVarnox, {"--force", "--subsystem", "posix", forced}, dir_.Path());
    EXPECT_EQ(change.exitStatus, 0) << change.err;
    EXPECT_NE(change.out.find("; the signature no longer verifies"), std::string::npos)
        << change.out;
    ExpectAgreement(forced, "does not match");
    const RunResult printForced = RunProgram(kVarnox, {"--brief", forced}, dir_.Path());
    EXPECT_NE(printForced.out.find(std::string(", signed, digest does not match (") + c.algorithm +
                                   "), OS version"),
              std::string::npos)
        << printForced.out;

    // --checksum alone leaves the hashed bytes as they were.
    const std::string summed = dir_ / "summed.bin";
    std::filesystem::copy_file(signedFile, summed);
    EXPECT_EQ(RunProgram(kVarnox, {"--checksum", summed}, dir_.Path()).exitStatus, 0);
    ExpectAgreement(summed, "matches");

    // Stripped by osslsigncode: no signature.
    const std::string stripped = dir_ / "stripped.bin";
    OsslRemoveSignature(signedFile, stripped);
    ExpectAgreement(stripped, "none");

    // Stripped by Varnox: the same.
    const std::string ownStrip = dir_ / "own-strip.bin";
    std::filesystem::copy_file(signedFile, ownStrip);
    const RunResult strip =
        RunProgram(kVarnox, {"--strip-signature", "--checksum", ownStrip}, dir_.Path());
    EXPECT_EQ(strip.exitStatus, 0) << strip.err;
    ExpectAgreement(ownStrip, "none");

    // Rewritten by llvm-objcopy, which drops the table and keeps the
    // directory: not signed, and changes are allowed.
    const std::string rewritten = dir_ / "rewritten.bin";
    const RunResult objcopy = RunProgram(LLVM_OBJCOPY, {signedFile, rewritten}, dir_.Path());
    ASSERT_EQ(objcopy.exitStatus, 0) << objcopy.err;
    ExpectAgreement(rewritten, "bad directory");
    EXPECT_EQ(RunProgram(kVarnox, {"--subsystem", "posix", rewritten}, dir_.Path()).exitStatus, 0);
}

// MD5: the file counts as signed (a change is refused), the algorithm is
// named, its digest is not computed, and --check fails it.
TEST_F(SignedSample, Md5IsNamedAndFailsTheCheck) {
    const std::string signedFile = dir_ / "signed.bin";
    signer_->Sign(SAMPLE_PE32_EXE, signedFile, "md5");
    const RunResult print = RunProgram(kVarnox, {"--brief", signedFile}, dir_.Path());
    EXPECT_NE(print.out.find(", signed, digest not checked (MD5, which no verifier trusts), "),
              std::string::npos)
        << print.out;
    const RunResult json = RunProgram(kVarnox, {"--json", signedFile}, dir_.Path());
    EXPECT_EQ(JsonField(json.out, "signature"), "weak algorithm") << json.out;
    EXPECT_EQ(JsonField(json.out, "signature_algorithm"), "MD5") << json.out;
    const RunResult check = RunProgram(kVarnox, {"--check", signedFile}, dir_.Path());
    EXPECT_EQ(check.exitStatus, 1) << check.out;
    EXPECT_NE(check.out.find("  signature 1: digest not checked (MD5, which no verifier trusts)"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(RunProgram(kVarnox, {"--subsystem", "posix", signedFile}, dir_.Path()).exitStatus, 1);
}

// The offset of the digest that follows a DigestInfo's algorithm (an OID of
// 9 bytes, its NULL parameters, then the OCTET STRING of the digest), found
// in the file from `from` on; npos when there is none.
size_t DigestAt(const Bytes& file, const Bytes& oid, size_t length, size_t from = 0) {
    Bytes pattern = {0x06, static_cast<uint8_t>(oid.size())};
    pattern.insert(pattern.end(), oid.begin(), oid.end());
    pattern.insert(pattern.end(), {0x05, 0x00, 0x04, static_cast<uint8_t>(length)});
    const auto at = std::search(file.begin() + static_cast<long>(from), file.end(), pattern.begin(),
                                pattern.end());
    return at == file.end() ? std::string::npos
                            : static_cast<size_t>(at - file.begin()) + pattern.size();
}

uint32_t Get32(const Bytes& file, size_t at) {
    return file.at(at) | file.at(at + 1) << 8 | file.at(at + 2) << 16 |
           static_cast<uint32_t>(file.at(at + 3)) << 24;
}

void Put32(Bytes& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// The security directory entry: after the optional header's fixed fields
// and four directories (96 bytes in PE32, 112 in PE32+).
size_t SecurityEntryAt(const Bytes& file) {
    const int64_t optional = OptionalHeaderAt(file);
    return static_cast<size_t>(optional + (file.at(optional + 1) == 2 ? 144 : 128));
}

// One byte of the file changed in place.
void FlipByte(const std::string& path, size_t at) {
    Bytes file = ReadBytes(path);
    ASSERT_LT(at, file.size());
    file[at] ^= 0x01;
    WriteBytes(path, file);
}

// Dual signing as Windows releases have it: SHA-1, with a SHA-256
// signature nested in its unauthenticated attributes. Both are checked; a
// byte of the nested one's digest changed fails --check, naming the nested
// signature, where osslsigncode's verify finds a mismatch (its exit status
// stays 0 for a nested one, so its words are compared).
TEST_F(SignedSample, NestedSignatureIsChecked) {
    const std::string single = dir_ / "single.bin", dual = dir_ / "dual.bin";
    signer_->Sign(SAMPLE_PE32PLUS_EXE, single, "sha1", {"-time", "1766658000"});
    signer_->Sign(single, dual, "sha256", {"-nest", "-time", "1766661600"});
    const std::string signer = std::string(", subject \"") + kSignerName + "\", issuer \"" +
                               kSignerName + "\", serial " + kSignerSerial;
    const RunResult print = RunProgram(kVarnox, {"--brief", dual}, dir_.Path());
    EXPECT_NE(print.out.find(", signed, digests match (2 signatures: SHA-1, SHA-256), "),
              std::string::npos)
        << print.out;
    EXPECT_NE(
        print.out.find("\n  signature 1: digest matches (SHA-1), signature value verified (RSA)" +
                       signer +
                       ", signing time 2025-12-25T10:20:00Z (PKCS#9 signing time)\n"
                       "  signature 1.1 (nested): digest matches (SHA-256), signature value "
                       "verified (RSA)" +
                       signer + ", signing time 2025-12-25T11:20:00Z (PKCS#9 signing time)\n"),
        std::string::npos)
        << print.out;
    const RunResult json = RunProgram(kVarnox, {"--json", dual}, dir_.Path());
    EXPECT_NE(json.out.find("{\"number\":\"1.1\",\"nested_in\":\"1\","), std::string::npos)
        << json.out;
    EXPECT_EQ(RunProgram(kVarnox, {"--check", dual}, dir_.Path()).exitStatus, 0);
    const OsslVerdict intact = OsslVerify(dual, signer_->Certificate());
    EXPECT_TRUE(intact.verified) << intact.text;
    EXPECT_NE(intact.text.find("Signature Index: 1"), std::string::npos) << intact.text;
    EXPECT_EQ(intact.text.find("MISMATCH"), std::string::npos) << intact.text;

    const size_t digest = DigestAt(ReadBytes(dual), kSha256Oid, 32);
    ASSERT_NE(digest, std::string::npos);
    FlipByte(dual, digest + 5);
    const RunResult check = RunProgram(kVarnox, {"--check", dual}, dir_.Path());
    EXPECT_EQ(check.exitStatus, 1) << check.out;
    EXPECT_NE(check.out.find(", signed, signature 1.1 of 2: digest does not match (SHA-256)\n"
                             "  signature 1: digest matches (SHA-1)"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("\n  signature 1.1 (nested): digest does not match (SHA-256)"),
              std::string::npos)
        << check.out;
    const RunResult changed = RunProgram(kVarnox, {"--json", dual}, dir_.Path());
    EXPECT_EQ(JsonField(changed.out, "signature"), "does not match") << changed.out;
    const OsslVerdict oracle = OsslVerify(dual, signer_->Certificate());
    EXPECT_NE(oracle.text.find("MISMATCH"), std::string::npos) << oracle.text;
}

// A table of two WIN_CERTIFICATEs (as shim carries): the second, made by
// signing the same image with SHA-384, appended to the first's table. Both
// are checked; a byte of the second's digest changed fails --check.
// osslsigncode reads only the first WIN_CERTIFICATE, so it is no oracle here.
TEST_F(SignedSample, EveryCertificateOfTheTableIsChecked) {
    const std::string first = dir_ / "first.bin", second = dir_ / "second.bin",
                      both = dir_ / "both.bin";
    signer_->Sign(SAMPLE_PE32_EXE, first, "sha256");
    signer_->Sign(SAMPLE_PE32_EXE, second, "sha384", signer_->TimeStamp("1766665200"));
    Bytes file = ReadBytes(first);
    const Bytes other = ReadBytes(second);
    const size_t entry = SecurityEntryAt(file), otherEntry = SecurityEntryAt(other);
    ASSERT_EQ(Get32(file, entry) + Get32(file, entry + 4), file.size());
    const uint32_t otherOffset = Get32(other, otherEntry), otherSize = Get32(other, otherEntry + 4);
    file.insert(file.end(), other.begin() + otherOffset, other.begin() + otherOffset + otherSize);
    Put32(file, entry + 4, Get32(file, entry + 4) + otherSize);
    WriteBytes(both, file);
    ASSERT_EQ(RunProgram(kVarnox, {"--checksum", both}, dir_.Path()).exitStatus, 0);

    const RunResult check = RunProgram(kVarnox, {"--check", both}, dir_.Path());
    EXPECT_EQ(check.exitStatus, 0) << check.out;
    EXPECT_NE(check.out.find(", signed, digests match (2 signatures: SHA-256, SHA-384)\n"
                             "  signature 1: digest matches (SHA-256)"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("\n  signature 2: digest matches (SHA-384), signature value verified "
                             "(RSA), time stamp verified (RFC 3161 time stamp, "
                             "2025-12-25T12:20:00Z), subject \"" +
                             std::string(kSignerName) + "\"" /* issuer and serial follow */),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find(", signing time 2025-12-25T12:20:00Z (RFC 3161 time stamp)\n"),
              std::string::npos)
        << check.out;

    const size_t digest = DigestAt(ReadBytes(both), kSha384Oid, 48);
    ASSERT_NE(digest, std::string::npos);
    ASSERT_GT(digest, otherOffset);
    FlipByte(both, digest);
    const RunResult changed = RunProgram(kVarnox, {"--check", both}, dir_.Path());
    EXPECT_EQ(changed.exitStatus, 1) << changed.out;
    EXPECT_NE(changed.out.find(", signed, signature 2 of 2: digest does not match (SHA-384)\n"),
              std::string::npos)
        << changed.out;
}

const SignCase kSignCases[] = {
    {SAMPLE_PE32_EXE, "sha1", "SHA-1"},     {SAMPLE_PE32_EXE, "sha256", "SHA-256"},
    {SAMPLE_PE32_EXE, "sha384", "SHA-384"}, {SAMPLE_PE32PLUS_EXE, "sha512", "SHA-512"},
    {SAMPLE_PE32PLUS_EXE, "sha1", "SHA-1"}, {SAMPLE_PE32PLUS_DLL, "sha256", "SHA-256"},
};
INSTANTIATE_TEST_SUITE_P(Samples, SignedSample, testing::ValuesIn(kSignCases),
                         [](const auto& info) {
                             std::string name = std::filesystem::path(info.param.sample).stem();
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name + "_" + info.param.hash;
                         });

// Signer names as RFC 4514 writes them, against openssl's RFC 2253 form of
// the certificate osslsigncode signed with: UID by its name, a type without
// one as its OID with the hex of its DER, a multi-valued RDN joined by "+",
// the last RDN first, the special characters and a leading or trailing
// space escaped, a control character as hex. openssl's form escapes the
// bytes of a non-ASCII character too, which RFC 4514 need not: the UTF-8
// case is compared without that (-esc_msb).
struct NameCase {
    const char* name;
    std::string subject;
    std::vector<std::string> options;
    const char* nameopt = "RFC2253";
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class SignerName : public testing::TestWithParam<NameCase> {};

// The text in quotes after `key "` on the signature's line, up to `"` and
// the next field.
std::string Quoted(const std::string& text, const std::string& key, const std::string& next) {
    const size_t start = text.find(key + " \"");
    if (start == std::string::npos) return "no " + key + " in " + text;
    const size_t from = start + key.size() + 2;
    return text.substr(from, text.find("\", " + next + " ", from) - from);
}

TEST_P(SignerName, IsWrittenAsOpensslWritesRfc2253) {
    ScratchDir dir;
    const TestSigner signer(GetParam().subject, GetParam().options);
    const std::string signedFile = dir / "signed.exe";
    signer.Sign(SAMPLE_PE32_EXE, signedFile, "sha256");
    const auto oracle = [&](const char* which) {
        const RunResult run = RunProgram(
            OPENSSL,
            {"x509", "-in", signer.Certificate(), "-noout", "-nameopt", GetParam().nameopt, which},
            "/");
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::string text = run.out.substr(run.out.find('=') + 1);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    const RunResult print = RunProgram(kVarnox, {"--brief", signedFile}, dir.Path());
    ASSERT_EQ(print.exitStatus, 0) << print.err;
    EXPECT_EQ(Quoted(print.out, "subject", "issuer"), oracle("-subject")) << print.out;
    EXPECT_EQ(Quoted(print.out, "issuer", "serial"), oracle("-issuer")) << print.out;
    // The block has them on lines of their own, at the value column.
    const RunResult block = RunProgram(kVarnox, {"--print", signedFile}, dir.Path());
    EXPECT_NE(block.out.find("\n      Subject               " + oracle("-subject") + "\n"),
              std::string::npos)
        << block.out;
    EXPECT_NE(block.out.find("\n      Issuer                " + oracle("-issuer") + "\n"),
              std::string::npos)
        << block.out;
}

const std::string kOidConfig = [] {
    static ScratchDir dir;
    const std::string path = dir / "oid.cnf";
    const std::string text =
        "oid_section = oids\n[oids]\noddType = 1.2.3.4\n[req]\ndistinguished_name = dn\n[dn]\n";
    WriteBytes(path, Bytes(text.begin(), text.end()));
    return path;
}();

const NameCase kNames[] = {
    {"UserId", "/UID=jdoe/CN=Varnox test"},
    {"MultiValued", "/CN=A/O=B+OU=C", {"-multivalue-rdn"}},
    {"TypeWithoutAName", "/oddType=odd/CN=x", {"-config", kOidConfig}},
    {"SpecialCharacters", "/CN=a\\,b\\+c;d<e>f\"g\\\\h=i/O= lead/OU=#hash/L=trail "},
    {"ControlCharacter", "/CN=ctl\x01x"},
    {"ShortNames", "/DC=org/DC=example/CN=x/emailAddress=a@b.c/serialNumber=12/title=T/ST=s/C=DE"},
    {"Utf8", "/CN=Zo\xC3\xAB/O=x", {}, "RFC2253,-esc_msb"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SignerName, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef SIGNED_EFI_IMAGES
// osslsigncode reads only a table of one WIN_CERTIFICATE (shim carries two),
// and Varnox's first signature is compared with it: the copy it is given
// keeps the first alone:
// the directory's size cut to it, and the file cut after it. Neither the
// directory entry nor the table is hashed, so the digest stays the same.
std::string FirstCertificateOnly(const std::string& path, const std::string& copy) {
    Bytes file = ReadBytes(path);
    const int64_t entry =
        OptionalHeaderAt(file) + (file[OptionalHeaderAt(file) + 1] == 2 ? 144 : 128);
    const auto get = [&](int64_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | file.at(at + i);
        return value;
    };
    const uint32_t offset = get(entry);
    const uint32_t first = (get(offset) + 7) / 8 * 8;
    if (first >= get(entry + 4)) return path;
    for (int i = 0; i < 4; ++i) file[entry + 4 + i] = static_cast<uint8_t>(first >> (8 * i));
    file.resize(offset + first);
    WriteBytes(copy, file);
    return copy;
}

// Images signed by Debian's and Microsoft's keys: every signature matches,
// the first one's digests agree with osslsigncode's (the chain is not
// checked, so its overall verdict is not compared), and llvm-objcopy's
// rewrite is not signed.
TEST(SignedEfiImage, DigestsAgreeWithOsslsigncode) {
    ScratchDir dir;
    std::string list = SIGNED_EFI_IMAGES;
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string path = list.substr(start, end - start);
        start = end + 1;
        SCOPED_TRACE(path);
        const RunResult json = RunProgram(kVarnox, {"--json", path}, dir.Path());
        EXPECT_EQ(json.exitStatus, 0) << json.err;
        const OsslVerdict oracle =
            OsslVerify(FirstCertificateOnly(path, dir / "first.efi"), "/dev/null");
        EXPECT_EQ(JsonField(json.out, "signature"), "matches") << json.out;
        EXPECT_EQ(JsonField(json.out, "signature_digest"), oracle.current) << oracle.text;
        EXPECT_EQ(JsonField(json.out, "image_digest"), oracle.calculated) << oracle.text;
        const std::string rewritten = dir / "rewritten.efi";
        std::filesystem::remove(rewritten);
        ASSERT_EQ(RunProgram(LLVM_OBJCOPY, {path, rewritten}, dir.Path()).exitStatus, 0);
        const RunResult after = RunProgram(kVarnox, {"--json", rewritten}, dir.Path());
        EXPECT_EQ(JsonField(after.out, "signed"), "false") << after.out;
        EXPECT_FALSE(OsslVerify(rewritten, "/dev/null").found);
    }
}
#endif

}  // namespace
