// A time-stamp authority on 127.0.0.1 for the tests: local_tsa.py, which
// answers with `openssl ts -reply` and a key and certificate made here, or
// answers wrongly as its mode says (see there).
#pragma once

#include <sys/types.h>

#include <string>

#include "varnox_test_support.h"

namespace varnox_test {

class LocalTsa {
  public:
    // Starts the server in the mode and waits until it listens.
    explicit LocalTsa(const std::string& mode);
    ~LocalTsa();
    LocalTsa(const LocalTsa&) = delete;
    LocalTsa& operator=(const LocalTsa&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + port_ + "/"; }
    // The authority's self-signed certificate (PEM).
    std::string Certificate() const { return dir_ / "tsa-cert.pem"; }
    // The last query it was sent (DER), empty before any.
    Bytes LastQuery() const { return ReadBytes(dir_ / "last-query.der"); }

  private:
    ScratchDir dir_;
    pid_t pid_ = -1;
    std::string port_;
};

}  // namespace varnox_test
