// Real Authenticode signatures for the tests: a throw-away RSA key and
// self-signed certificate made with the openssl command, files signed and
// verified with osslsigncode, the oracle Varnox's verdicts are compared with.
#pragma once

#include <string>

#include "varnox_test_support.h"

namespace varnox_test {

// A key and certificate in a scratch folder of their own, made once.
class TestSigner {
  public:
    TestSigner();
    // Signs `in` into `out` with the digest algorithm osslsigncode names
    // ("sha1", "sha256"); throws when signing fails.
    void Sign(const std::string& in, const std::string& out, const std::string& hash) const;
    const std::string& Certificate() const { return certificate_; }

  private:
    ScratchDir dir_;
    std::string key_;
    std::string certificate_;
};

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
