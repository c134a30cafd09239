// The Windows build's RFC 3161 client (modVarnoxTimestamp with WinHTTP) from
// inside Wine: asks the authority at the URL for a token over a stand-in
// signature value, with a timeout of 3 seconds, and prints "token" (the
// token written to the file) or "failed: " and the reason.
//
// usage: timestamp_client URL TOKEN_FILE
#include <cstdio>
#include <vector>

#include "modVarnoxTimestamp.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: timestamp_client URL TOKEN_FILE\n");
        return 2;
    }
    const std::vector<uint8_t> signature(256, 0x5C);
    std::vector<uint8_t> token;
    const modStatus::Status status = modVarnoxTimestamp::RequestToken(
        argv[1], modVarnoxDigest::DigestAlgorithm::kSha256, signature, token, 3000);
    if (!status.Ok()) {
        std::printf("failed: %s\n", status.strReason.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(token.data(), 1, token.size(), out) != token.size() ||
        std::fclose(out) != 0) {
        std::printf("failed: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("token\n");
    return 0;
}
