/*
 * Runs the openssl, osslsigncode and sbverify commands to make keys and certificates, to sign
 * files and to judge signatures. Both constructors write their files into their own scratch
 * folder, and the later calls pass those paths on. Making, signing and removing go through one
 * helper that turns a non-zero exit status into an exception, so a broken set-up ends the test at
 * once. The two verifiers call RunProgram directly instead, because there a non-zero status is an
 * answer and not an error.
 */
#include "signing.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace varnox_test {
namespace {

// The command runs with "/" as its folder, so a relative path among the arguments would be looked
// up from there. The exception carries both output streams, since the caller sees nothing else of
// the run.
void Run(const std::string& program, const std::vector<std::string>& args) {
    const RunResult run = RunProgram(program, args, "/");
    if (run.exitStatus != 0) throw std::runtime_error(program + " failed: " + run.out + run.err);
}

// The hex digits after "<label>: " on the line that holds the label.
std::string DigestAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    // A label that was not printed gives an empty string, which a caller can tell from a digest.
    if (at == std::string::npos) return "";
    const size_t colon = text.find(':', at);
    const size_t end = text.find('\n', colon);
    std::string digits;
    // Characters before the first hex digit are skipped, and the first other character after it
    // ends the digest: " : 0A1B\n" gives "0a1b". When the text ends without a newline, end is npos
    // and the test against text.size() stops the loop.
    for (size_t i = colon + 1; i < end && i < text.size(); ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])))
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        else if (!digits.empty())
            break;
    }
    return digits;
}

}  // namespace

// The subject is given with CN first; kSignerName holds the same two parts in reverse order with
// the comma escaped, so the two constants have to change together.
TestSigner::TestSigner() : TestSigner("/CN=Varnox test/O=Example, Ltd") {}

// The paths are built from dir_, which works because dir_ is declared before them in the class:
// members are initialised in the order of their declaration, not of this list.
TestSigner::TestSigner(const std::string& subject, const std::vector<std::string>& options)
    : key_(dir_ / "key.pem"),
      certificate_(dir_ / "cert.pem"),
      tsaKey_(dir_ / "tsa-key.pem"),
      tsaCertificate_(dir_ / "tsa-cert.pem") {
    // kSignerSerial is bare hex, and openssl reads a serial as decimal unless it starts with 0x.
    // -nodes leaves the key unencrypted, so that no command stops to ask for a pass phrase.
    std::vector<std::string> args = {
        "req",       "-x509", "-newkey", "rsa:2048",    "-nodes",
        "-utf8",     "-subj", subject,   "-set_serial", std::string("0x") + kSignerSerial,
        "-days",     "2",     "-keyout", key_,          "-out",
        certificate_};
    args.insert(args.end(), options.begin(), options.end());
    Run(OPENSSL, args);
    // A time stamp authority's certificate must be for time stamping alone.
    const std::string config = dir_ / "tsa.cnf";
    // openssl req wants a distinguished_name section even though -subj supplies the name, hence
    // the empty [dn]. The [tsa] section takes effect through -extensions below.
    const std::string text =
        "[req]\ndistinguished_name=dn\n[dn]\n[tsa]\nbasicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n";
    WriteBytes(config, Bytes(text.begin(), text.end()));
    Run(OPENSSL,
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Varnox TSA", "-days", "2",
         "-config", config, "-extensions", "tsa", "-keyout", tsaKey_, "-out", tsaCertificate_});
}

void TestSigner::Sign(const std::string& in, const std::string& out, const std::string& hash,
                      const std::vector<std::string>& options) const {
    // The caller's options go between the fixed ones and the file names, so they can add to the
    // signature but need not know where the input and output stand.
    std::vector<std::string> args = {"sign", "-certs", certificate_, "-key", key_, "-h", hash};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-in", in, "-out", out});
    Run(OSSLSIGNCODE, args);
}

// Runs nothing itself: the result is meant for the options of Sign, which then has osslsigncode
// make the stamp with the authority's key and certificate from the constructor.
std::vector<std::string> TestSigner::TimeStamp(const std::string& seconds) const {
    return {"-TSA-certs", tsaCertificate_, "-TSA-key", tsaKey_, "-TSA-time", seconds};
}

// The order of the steps matters: the root has to exist before it can issue the leaves, and the
// leaves before the chains and the PKCS#12 file that contain them.
TestCa::TestCa() {
    const std::string config = dir_ / "leaf.cnf";
    const std::string text =
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=codeSigning\n";
    WriteBytes(config, Bytes(text.begin(), text.end()));
    Run(OPENSSL, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Varnox test root",
                  "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign", "-keyout", dir_ / "root.key", "-out", Root()});
    Run(OPENSSL,
        {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", Key("rsa")});
    Run(OPENSSL,
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", Key("ec")});
    // The number is raised before each use, so the RSA leaf gets serial 11 and the EC leaf 12;
    // certificates of one issuer must not share a serial.
    int serial = 10;
    // The loop variable is a std::string made from each literal, which lets the body join it with
    // + to form file names and subjects.
    for (const std::string kind : {"rsa", "ec"}) {
        const std::string request = dir_ / (kind + ".csr");
        Run(OPENSSL, {"req", "-new", "-key", Key(kind), "-subj", "/CN=Varnox " + kind + " leaf",
                      "-out", request});
        // The request carries no extensions, so the leaf's come from the -extfile. That file has
        // no section headings, and openssl then reads its extensions from the default section.
        Run(OPENSSL, {"x509", "-req", "-in", request, "-CA", Root(), "-CAkey", dir_ / "root.key",
                      "-set_serial", std::to_string(++serial), "-days", "2", "-extfile", config,
                      "-out", Leaf(kind)});
        // PEM certificates can simply be put one after another in a file, so the chain is the
        // bytes of the leaf followed by those of the root.
        Bytes chain = ReadBytes(Leaf(kind));
        const Bytes root = ReadBytes(Root());
        chain.insert(chain.end(), root.begin(), root.end());
        WriteBytes(Chain(kind), chain);
    }
    // The same two certificates as the RSA chain but in the opposite order. This file has no
    // accessor of its own and is reached through Folder().
    Bytes rootFirst = ReadBytes(Root());
    const Bytes leaf = ReadBytes(Leaf("rsa"));
    rootFirst.insert(rootFirst.end(), leaf.begin(), leaf.end());
    WriteBytes(dir_ / "root-first.pem", rootFirst);
    Run(OPENSSL, {"pkey", "-in", Key("rsa"), "-aes256", "-passout",
                  std::string("pass:") + kKeyPassword, "-out", EncryptedKey()});
    Run(OPENSSL, {"pkcs12", "-export", "-inkey", Key("rsa"), "-in", Leaf("rsa"), "-certfile",
                  Root(), "-passout", std::string("pass:") + kKeyPassword, "-out", Pkcs12()});
}

// The text is filled in whether the signature is accepted or refused, so that a failed expectation
// can show what the command printed.
bool SbVerify(const std::string& path, const std::string& certificate, std::string& text) {
    const RunResult run = RunProgram(SBVERIFY, {"--cert", certificate, path}, "/");
    text = run.out + run.err;
    return run.exitStatus == 0;
}

OsslVerdict OsslVerify(const std::string& path, const std::string& certificate) {
    const RunResult run = RunProgram(OSSLSIGNCODE, {"verify", "-CAfile", certificate, path}, "/");
    OsslVerdict verdict;
    verdict.text = run.out + run.err;
    // Judged from the printed text and not from the exit status, so a file with a signature that
    // does not verify can still count as found.
    verdict.found = verdict.text.find("No signature found") == std::string::npos;
    verdict.verified = run.exitStatus == 0;
    // Either digest stays empty when its label was not printed, for example for a file without a
    // signature.
    verdict.current = DigestAfter(verdict.text, "Current message digest");
    verdict.calculated = DigestAfter(verdict.text, "Calculated message digest");
    return verdict;
}

void OsslRemoveSignature(const std::string& in, const std::string& out) {
    Run(OSSLSIGNCODE, {"remove-signature", "-in", in, "-out", out});
}

const TestCa& SharedCa() {
    // The first call builds the object, and the language makes that happen once even with several
    // threads. It is never deleted, so the reference stays valid while other static objects are
    // destroyed. If the constructor throws, the next call tries again.
    static const TestCa* const ca = new TestCa;
    return *ca;
}

}  // namespace varnox_test
