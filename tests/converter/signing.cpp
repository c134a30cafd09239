#include "signing.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace varnox_test {
namespace {

void Run(const std::string& program, const std::vector<std::string>& args) {
    const RunResult run = RunProgram(program, args, "/");
    if (run.exitStatus != 0) throw std::runtime_error(program + " failed: " + run.out + run.err);
}

// The hex digits after "<label>: " on the line that holds the label.
std::string DigestAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const size_t colon = text.find(':', at);
    const size_t end = text.find('\n', colon);
    std::string digits;
    for (size_t i = colon + 1; i < end && i < text.size(); ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])))
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        else if (!digits.empty())
            break;
    }
    return digits;
}

}  // namespace

TestSigner::TestSigner() : key_(dir_ / "key.pem"), certificate_(dir_ / "cert.pem") {
    Run(OPENSSL, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Varnox test",
                  "-days", "2", "-keyout", key_, "-out", certificate_});
}

void TestSigner::Sign(const std::string& in, const std::string& out,
                      const std::string& hash) const {
    Run(OSSLSIGNCODE,
        {"sign", "-certs", certificate_, "-key", key_, "-h", hash, "-in", in, "-out", out});
}

OsslVerdict OsslVerify(const std::string& path, const std::string& certificate) {
    const RunResult run = RunProgram(OSSLSIGNCODE, {"verify", "-CAfile", certificate, path}, "/");
    OsslVerdict verdict;
    verdict.text = run.out + run.err;
    verdict.found = verdict.text.find("No signature found") == std::string::npos;
    verdict.verified = run.exitStatus == 0;
    verdict.current = DigestAfter(verdict.text, "Current message digest");
    verdict.calculated = DigestAfter(verdict.text, "Calculated message digest");
    return verdict;
}

void OsslRemoveSignature(const std::string& in, const std::string& out) {
    Run(OSSLSIGNCODE, {"remove-signature", "-in", in, "-out", out});
}

}  // namespace varnox_test
