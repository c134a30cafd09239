/*
 * Makes a self-signed time-stamping certificate and its key with openssl in a scratch folder, then
 * forks a Python server that is handed that folder. The constructor returns only after the child
 * has sent its port through a pipe, so Url() is complete from then on. The destructor stops the
 * child.
 */
#include "local_tsa.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace varnox_test {
namespace {

void Run(const std::vector<std::string>& args) {
    const RunResult run = RunProgram(OPENSSL, args, "/");
    if (run.exitStatus != 0) throw std::runtime_error("openssl failed: " + run.out + run.err);
}

}  // namespace

LocalTsa::LocalTsa(const std::string& mode) {
    // A certificate for time stamping alone, as RFC 3161 asks of a TSA.
    const std::string extensions =
        "[req]\ndistinguished_name=dn\n[dn]\n[tsa]\nbasicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n";
    WriteBytes(dir_ / "req.cnf", Bytes(extensions.begin(), extensions.end()));
    Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Varnox local TSA", "-days",
         "2", "-config", dir_ / "req.cnf", "-extensions", "tsa", "-keyout", dir_ / "tsa-key.pem",
         "-out", dir_ / "tsa-cert.pem"});
    const std::string config =
        "[tsa_config1]\nserial=" + (dir_ / "serial") + "\nsigner_cert=" + (dir_ / "tsa-cert.pem") +
        "\nsigner_key=" + (dir_ / "tsa-key.pem") + "\ncerts=" + (dir_ / "tsa-cert.pem") +
        "\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\n"
        "digests=sha1,sha256,sha384,sha512\naccuracy=secs:1\n"
        "ess_cert_id_alg=sha256\n";
    WriteBytes(dir_ / "tsa.cnf", Bytes(config.begin(), config.end()));
    WriteBytes(dir_ / "serial", {'0', '1', '\n'});
    // Lets LastQuery() read an empty file before the first request.
    WriteBytes(dir_ / "last-query.der", {});

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const std::string script = std::string(SOURCE_DIR) + "/local_tsa.py";
        execl(PYTHON3, PYTHON3, script.c_str(), mode.c_str(), OPENSSL, dir_.Path().c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this write end, fgets would never see end of file if the child died
    // silently.
    close(out[1]);
    // The port, on the first line, once it listens.
    FILE* stream = fdopen(out[0], "r");
    char line[32] = "";
    const bool got = stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr;
    if (stream != nullptr) std::fclose(stream);
    // Keeps the leading digits only: "43121\n" gives "43121", and a line starting otherwise leaves
    // the port empty, which throws below.
    for (const char* at = line; got && *at >= '0' && *at <= '9'; ++at) port_ += *at;
    if (port_.empty()) throw std::runtime_error("the local TSA did not start");
}

LocalTsa::~LocalTsa() {
    // kill with pid -1 would signal every process it may.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace varnox_test
