// Real Authenticode signatures for the tests: a throw-away RSA key and
// self-signed certificate made with the openssl command (and a time stamp
// authority's), files signed and verified with osslsigncode, the oracle
// Varnox's verdicts are compared with.
#pragma once

#include <string>

#include "varnox_test_support.h"

namespace varnox_test {

// The signer's certificate: its subject, issuer (the same) and serial as
// Varnox shows them.
inline constexpr const char* kSignerName = "O=Example\\, Ltd,CN=Varnox test";
inline constexpr const char* kSignerSerial = "0badcafe01";

// A key and certificate in a scratch folder of their own, made once, and a
// time stamp authority's, for osslsigncode's built-in RFC 3161 time stamps.
class TestSigner {
  public:
    TestSigner();
    // The same with a certificate of this subject (openssl req -subj, UTF-8)
    // and openssl req's further options (-multivalue-rdn, -config FILE).
    explicit TestSigner(const std::string& subject, const std::vector<std::string>& options = {});
    // Signs `in` into `out` with the digest algorithm osslsigncode names
    // ("sha1", "sha256"), with osslsigncode's further options (-nest, -time
    // SECONDS); throws when signing fails.
    void Sign(const std::string& in, const std::string& out, const std::string& hash,
              const std::vector<std::string>& options = {}) const;
    // The options that add an RFC 3161 time stamp of the given time.
    std::vector<std::string> TimeStamp(const std::string& seconds) const;
    const std::string& Certificate() const { return certificate_; }

  private:
    ScratchDir dir_;
    std::string key_;
    std::string certificate_;
    std::string tsaKey_;
    std::string tsaCertificate_;
};

// A small certificate authority of the tests' own, made once per object
// with the openssl command: a root, an RSA and an EC code-signing leaf it
// issued (each with its PEM key and a chain file, leaf then root), the RSA
// key encrypted with kKeyPassword, and a PKCS#12 of the RSA leaf and the
// root under kKeyPassword.
inline constexpr const char* kKeyPassword = "pass phrase";
class TestCa {
  public:
    TestCa();
    std::string Root() const { return dir_ / "root.pem"; }
    std::string Key(const std::string& kind) const { return dir_ / (kind + ".key"); }
    std::string Leaf(const std::string& kind) const { return dir_ / (kind + ".pem"); }
    std::string Chain(const std::string& kind) const { return dir_ / (kind + "-chain.pem"); }
    std::string EncryptedKey() const { return dir_ / "rsa-encrypted.key"; }
    std::string Pkcs12() const { return dir_ / "rsa.p12"; }
    const std::string& Folder() const { return dir_.Path(); }

  private:
    ScratchDir dir_;
};

// The one test CA of a test program's cases, made on first use (its keys
// take a while) and kept until the program ends.
const TestCa& SharedCa();

// sbverify --cert of a file: true when it accepts the signature.
bool SbVerify(const std::string& path, const std::string& certificate, std::string& text);

// What `osslsigncode verify` says of a file, trusting the test certificate.
struct OsslVerdict {
    bool found = false;      // it found a signature
    bool verified = false;   // exit status 0: digest, signature and chain all good
    std::string current;     // the digest the signature holds, lower-case hex
    std::string calculated;  // the digest it computed of the file
    std::string text;        // everything it printed, for failure messages
};
OsslVerdict OsslVerify(const std::string& path, const std::string& certificate);

// osslsigncode remove-signature of `in` into `out`.
void OsslRemoveSignature(const std::string& in, const std::string& out);

}  // namespace varnox_test
