// The key files as the Windows build reads them without a cryptographic
// library (modKeyFiles), against what openssl says of the same files: every
// key kind and form openssl writes, the refusals, and the DER of an ECDSA
// signature made from BCrypt's r || s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modKeyFiles.h"
#include "varnox_test_support.h"

namespace {

using namespace varnox_test;
namespace kf = modKeyFiles;
using Kind = modAuthenticodeSign::KeyKind;

// Runs openssl in the folder; fails the test when it fails.
std::string Openssl(const ScratchDir& dir, const std::vector<std::string>& args) {
    const RunResult run = RunProgram(OPENSSL, args, dir.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return run.out;
}

std::string Hex(const kf::Bytes& bytes) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

kf::Bytes Text(const std::string& text) {
    return kf::Bytes(text.begin(), text.end());
}

modStatus::Status ReadKey(const std::string& path, kf::PrivateKey& key) {
    std::vector<kf::PemBlock> blocks;
    const modStatus::Status status = kf::ReadPem(ReadBytes(path), blocks);
    return status.Ok() ? kf::ReadPrivateKey(blocks, key) : status;
}

struct KeyCase {
    const char* name;
    std::vector<std::string> make;  // openssl arguments that write key.pem from base.pem
    const char* curve;              // nullptr for RSA
    const char* curveOid;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyFiles : public testing::TestWithParam<KeyCase> {
  protected:
    ScratchDir dir_;
};

// The parts read are the key's: RSA's modulus as `openssl rsa -modulus`
// prints it, EC's public point as the key's uncompressed public key DER
// ends with it.
TEST_P(KeyFiles, ReadEveryFormOpensslWrites) {
    const KeyCase& c = GetParam();
    if (c.curve == nullptr)
        Openssl(dir_, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                       "base.pem"});
    else
        Openssl(dir_, {"genpkey", "-algorithm", "EC", "-pkeyopt",
                       std::string("ec_paramgen_curve:") + c.curve, "-out", "base.pem"});
    std::vector<std::string> make = c.make;
    make.insert(make.end(), {"-in", "base.pem", "-out", "key.pem"});
    Openssl(dir_, make);

    kf::PrivateKey key;
    const modStatus::Status status = ReadKey(dir_ / "key.pem", key);
    ASSERT_TRUE(status.Ok()) << status.strReason;
    if (c.curve == nullptr) {
        EXPECT_EQ(key.enmKind, Kind::kRsa);
        EXPECT_EQ("Modulus=" + Hex(key.bytModulus) + "\n",
                  Openssl(dir_, {"rsa", "-in", "base.pem", "-modulus", "-noout"}));
        EXPECT_EQ(Hex(key.bytPublicExponent), "010001");
        EXPECT_EQ(key.bytPrime1.size() + key.bytPrime2.size(), key.bytModulus.size());
    } else {
        EXPECT_EQ(key.enmKind, Kind::kEcdsa);
        EXPECT_EQ(key.strCurveOid, c.curveOid);
        Openssl(dir_, {"pkey", "-in", "base.pem", "-pubout", "-outform", "DER", "-out", "pub.der"});
        const kf::Bytes publicKey = ReadBytes(dir_ / "pub.der");
        ASSERT_GE(publicKey.size(), key.bytPublicPoint.size());
        EXPECT_EQ(Hex(key.bytPublicPoint),
                  Hex(kf::Bytes(publicKey.end() - static_cast<long>(key.bytPublicPoint.size()),
                                publicKey.end())));
        EXPECT_EQ(key.bytPublicPoint[0], 0x04);
    }
}

const KeyCase kKeyCases[] = {
    {"RsaPkcs8", {"pkey"}, nullptr, ""},
    {"RsaPkcs1", {"rsa", "-traditional"}, nullptr, ""},
    {"EcP256Pkcs8", {"pkey"}, "P-256", "1.2.840.10045.3.1.7"},
    {"EcP256Sec1", {"ec"}, "P-256", "1.2.840.10045.3.1.7"},
    {"EcP384Pkcs8", {"pkey"}, "P-384", "1.3.132.0.34"},
    {"EcP521Sec1", {"ec"}, "P-521", "1.3.132.0.35"},
};
INSTANTIATE_TEST_SUITE_P(Forms, KeyFiles, testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An encrypted key, new (PKCS#8) or old (RFC 1421 headers), is refused by
// name, never read as garbage.
TEST(KeyFiles, EncryptedKeysAreRefused) {
    ScratchDir dir;
    Openssl(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                  "base.pem"});
    Openssl(dir, {"pkey", "-in", "base.pem", "-aes256", "-passout", "pass:x", "-out", "p8.pem"});
    Openssl(dir, {"rsa", "-in", "base.pem", "-traditional", "-aes256", "-passout", "pass:x", "-out",
                  "old.pem"});
    for (const char* name : {"p8.pem", "old.pem"}) {
        kf::PrivateKey key;
        const modStatus::Status status = ReadKey(dir / name, key);
        EXPECT_FALSE(status.Ok()) << name;
        EXPECT_NE(status.strReason.find("encrypted"), std::string::npos) << status.strReason;
    }
}

// PEM that is not whole is refused; text around blocks is not.
TEST(KeyFiles, DamagedPemIsRefused) {
    const std::string body = "MAMCAQA=";  // SEQUENCE { INTEGER 0 }
    struct Case {
        std::string text;
        bool ok;
        size_t blocks;
    };
    const Case cases[] = {
        {"-----BEGIN X-----\n" + body + "\n-----END X-----\n", true, 1},
        {"Bag Attributes\n-----BEGIN X-----\n" + body + "\n-----END X-----\ntrailer\n", true, 1},
        {"-----BEGIN X-----\n" + body + "\n", false, 0},                   // no END
        {"-----BEGIN X-----\n" + body + "\n-----END Y-----\n", false, 0},  // another END
        {"-----BEGIN X-----\nMAMC*QA=\n-----END X-----\n", false, 0},      // not base64
        {"-----BEGIN X-----\nMAMCAQA\n-----END X-----\n", false, 0},       // padding missing
        {"-----BEGIN X-----\nMAMCAQ==\n-----END X-----\n", true, 1},       // 4 bytes, 2 pads
        {"-----BEGIN X-----\nMAMCAQ===\n-----END X-----\n", false, 0},     // 3 pads
        {"-----BEGIN X-----\nMAMC=AQA\n-----END X-----\n", false, 0},      // data after a pad
    };
    for (const Case& c : cases) {
        std::vector<kf::PemBlock> blocks;
        EXPECT_EQ(kf::ReadPem(Text(c.text), blocks).Ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(blocks.size(), c.blocks) << c.text;
        }
    }
    std::vector<kf::PemBlock> blocks;
    ASSERT_TRUE(
        kf::ReadPem(Text("-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n"),
                    blocks)
            .Ok());
    kf::PrivateKey key;
    EXPECT_NE(kf::ReadPrivateKey(blocks, key).strReason.find("no PEM private key"),
              std::string::npos);
    EXPECT_EQ(kf::Certificates(blocks).size(), 1u);
    EXPECT_EQ(Hex(kf::Certificates(blocks)[0]), "3003020100");
}

// r || s to SEQUENCE { INTEGER r, INTEGER s }: leading zeros dropped, a
// zero put before a high first bit, a zero half kept as 0.
TEST(KeyFiles, EcdsaSignatureValueIsMinimalDer) {
    struct Case {
        kf::Bytes raw;
        const char* der;
    };
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0x04}, "300802020102020203 04"},
        {{0x00, 0x7F, 0x00, 0x80}, "30070201 7F0202 0080"},
        {{0x80, 0x00, 0x00, 0x00}, "3008020300 8000020100"},
        {{0x00, 0x00, 0xFF, 0xFF}, "3008020100 0203 00FFFF"},
    };
    for (const Case& c : cases) {
        std::string expected;
        for (const char* at = c.der; *at != '\0'; ++at) {
            if (*at != ' ') expected += *at;
        }
        EXPECT_EQ(Hex(kf::EcdsaSignatureValue(c.raw)), expected);
    }
    // Contents of 128 bytes or more (P-521's halves of 66 bytes) take a long
    // length; 127 still fit the short one.
    kf::Bytes raw128(124, 0x7F);  // two INTEGERs of 62 bytes: 2 * 64
    kf::Bytes der = kf::EcdsaSignatureValue(raw128);
    ASSERT_EQ(der.size(), 3u + 128u);
    EXPECT_EQ(der[1], 0x81);
    EXPECT_EQ(der[2], 128);
    kf::Bytes raw127 = raw128;
    raw127[62] = 0;  // s loses a byte: 64 + 63
    der = kf::EcdsaSignatureValue(raw127);
    ASSERT_EQ(der.size(), 2u + 127u);
    EXPECT_EQ(der[1], 127);
    der = kf::EcdsaSignatureValue(kf::Bytes(132, 0xFF));
    EXPECT_EQ(der[1], 0x81);
    EXPECT_EQ(der[2], der.size() - 3);
}

}  // namespace
