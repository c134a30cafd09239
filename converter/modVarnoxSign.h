// modVarnoxSign: --sign and --attach-signature as the last step of a
// change, and --extract-signature. A change's header edits are planned
// first (modVarnoxChange); this step then hashes the file as those edits
// leave it, makes or checks the signature, and plans the certificate table
// appended after the file's kept bytes, the directory entry that names it
// and the CheckSum of the final file. Nothing is written here: a refusal
// leaves the file as it was.
#pragma once

#include <string>
#include <vector>

#include "modPeImage.h"
#include "modStatus.h"
#include "modVarnoxArguments.h"
#include "modVarnoxPrint.h"

namespace modVarnoxSign {

// The planned end of a signed file.
struct SignedEnd {
    modPeImage::Patch udtTail;  // zero padding to 8 bytes, then the table, at the kept length
    std::string strItem;        // what the report line says of it
};

// Plans the signature of the file read through xfnRead, whose first
// xlngKept bytes stay, with xudtNew's header bytes over them; xudtOld and
// xudtTable are the file as read. Sets xudtNew's certificate directory and
// (with --checksum) its CheckSum, and the tail.
modStatus::Status PlanSignature(const modVarnoxArguments::Options& xudtOptions,
                                const modPeImage::ReadFunction& xfnRead,
                                const modPeImage::PeHeaders& xudtOld,
                                const modPeImage::CertificateTable& xudtTable, int64_t xlngKept,
                                modPeImage::PeHeaders& xudtNew, SignedEnd& xudtEnd);

// --extract-signature: writes the first signature of the file's table
// (its PKCS#7 ContentInfo in DER) to the file the option names.
modVarnoxPrint::FileReport ExtractSignature(const std::string& xstrPath,
                                            const modVarnoxArguments::Options& xudtOptions);

}  // namespace modVarnoxSign
