// modVarnoxSignatures: how the options form shows a file's signatures, one
// by one, after the file's own line (--print, --check) and in its JSON
// object (--json). The verdicts themselves are modAuthenticode's.
#pragma once

#include <string>
#include <vector>

#include "modAuthenticode.h"

namespace modVarnoxSignatures {

// One line per signature, in table order with the nested ones after the
// signature that holds them, indented under the file's line:
//   "  signature 1: digest matches (SHA-256), subject "CN=Example", issuer
//   "CN=Example CA", serial 01ab, signing time 2026-12-25T10:20:30Z (RFC
//   3161 time stamp)"
//   "  signature 1.1 (nested): digest matches (SHA-1), ..."
// None for a file that is not signed or whose signatures were not read.
std::vector<std::string> SignatureLines(const modAuthenticode::Signature& xudtSignature);

// The JSON member that lists them, with its leading comma:
// ,"signatures":[{"number":"1","nested_in":null,"certificate_offset":...,
// "state":"matches","algorithm":"SHA-256","problem":null,
// "signature_digest":"...","image_digest":"...","subject":"...",
// "issuer":"...","serial":"...","signing_time":"...",
// "signing_time_source":"..."},...]; a missing value is null.
std::string JsonSignatures(const modAuthenticode::Signature& xudtSignature);

}  // namespace modVarnoxSignatures
