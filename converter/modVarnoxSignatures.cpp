// modVarnoxSignatures: the signature list as text lines and as JSON.
#include "modVarnoxSignatures.h"

#include "modVarnoxTexts.h"

namespace modVarnoxSignatures {
namespace {

namespace au = modAuthenticode;

// A name in double quotes. modAuthenticode writes names as RFC 4514 does,
// a quote inside a value after a backslash, and with no control characters.
std::string Quoted(const std::string& xstrText) {
    return "\"" + xstrText + "\"";
}

// A JSON string (modVarnoxTexts' one escaping); null for empty text.
std::string JsonText(const std::string& xstrText) {
    // Empty text is tested first because JsonString would turn it into "", so a value that is
    // absent and one that is empty both read as null in the output.
    return xstrText.empty() ? std::string("null") : modVarnoxTexts::JsonString(xstrText);
}

// The number of the signature that holds a nested one ("1" of "1.2").
std::string Parent(const std::string& xstrNumber) {
    // Only the last component is cut off, so "1.2.3" gives "1.2". A top-level "1" has no dot and
    // gives empty text, which JsonText then writes as null for nested_in.
    const size_t lngDot = xstrNumber.rfind('.');
    return lngDot == std::string::npos ? std::string() : xstrNumber.substr(0, lngDot);
}

namespace sg = modAuthenticodeSigner;

// The signer's checks: ,"signature_value":"passes","key_type":"RSA",
// "signature_value_problem":null,"time_stamp":"RFC 3161 time stamp",
// "time_stamp_check":"passes","time_stamp_time":"...",
// "time_stamp_problem":null,"chain":"not checked","chain_problem":null,
// "time_stamp_chain":"not checked","time_stamp_chain_problem":null
std::string SignerJson(const sg::SignerCheck& xudtCheck) {
    const sg::TimeStampCheck& udtStamp = xudtCheck.udtTimeStamp;
    const bool blnStamp = !udtStamp.strKind.empty();
    return ",\"signature_value\":" + JsonText(sg::CheckStateName(xudtCheck.enmValue)) +
           ",\"key_type\":" + JsonText(xudtCheck.strKeyType) +
           ",\"signature_value_problem\":" + JsonText(xudtCheck.strProblem) +
           ",\"time_stamp\":" + JsonText(udtStamp.strKind) + ",\"time_stamp_check\":" +
           (blnStamp ? JsonText(sg::CheckStateName(udtStamp.enmState)) : std::string("null")) +
           ",\"time_stamp_time\":" + JsonText(udtStamp.strTime) +
           ",\"time_stamp_problem\":" + JsonText(udtStamp.strProblem) +
           ",\"chain\":" + JsonText(sg::CheckStateName(xudtCheck.enmChain)) +
           ",\"chain_problem\":" + JsonText(xudtCheck.strChainProblem) + ",\"time_stamp_chain\":" +
           (blnStamp ? JsonText(sg::CheckStateName(udtStamp.enmChain)) : std::string("null")) +
           ",\"time_stamp_chain_problem\":" + JsonText(udtStamp.strChainProblem);
}

}  // namespace

std::vector<std::string> SignatureLines(const au::Signature& xudtSignature) {
    std::vector<std::string> strLines;
    for (const au::SignatureCheck& udtCheck : xudtSignature.udtChecks) {
        const au::Signer& udtSigner = udtCheck.udtSigner;
        // A signer that fails is named by its own checks after the digest's.
        const std::string strVerdict =
            udtCheck.enmState == au::SignatureState::kSignerFails
                ? "digest matches (" + udtCheck.udtSigned.strAlgorithm + ")"
                : au::DescribeCheck(udtCheck);
        std::string strLine = "  signature " + udtCheck.strNumber +
                              (udtCheck.lngDepth > 0 ? " (nested)" : "") + ": " + strVerdict;
        if (udtCheck.enmState != au::SignatureState::kNotUnderstood)
            strLine += ", " + modAuthenticodeSigner::DescribeSigner(udtCheck.udtSignerCheck);
        if (!udtSigner.strSubject.empty()) strLine += ", subject " + Quoted(udtSigner.strSubject);
        if (!udtSigner.strIssuer.empty()) strLine += ", issuer " + Quoted(udtSigner.strIssuer);
        if (!udtSigner.strSerial.empty()) strLine += ", serial " + udtSigner.strSerial;
        if (!udtSigner.strSigningTime.empty())
            strLine +=
                ", signing time " + udtSigner.strSigningTime + " (" + udtSigner.strTimeSource + ")";
        else if (udtCheck.enmState != au::SignatureState::kNotUnderstood)
            strLine += ", no signing time";
        strLines.push_back(strLine);
    }
    return strLines;
}

std::string JsonSignatures(const au::Signature& xudtSignature) {
    std::string strOut = ",\"signatures\":[";
    for (const au::SignatureCheck& udtCheck : xudtSignature.udtChecks) {
        const au::Signer& udtSigner = udtCheck.udtSigner;
        if (strOut.back() != '[') strOut += ',';
        strOut += "{\"number\":" + JsonText(udtCheck.strNumber) +
                  ",\"nested_in\":" + JsonText(Parent(udtCheck.strNumber)) +
                  ",\"certificate_offset\":" + std::to_string(udtCheck.lngOffset) +
                  ",\"state\":" + JsonText(au::StateName(udtCheck.enmState)) +
                  ",\"algorithm\":" + JsonText(udtCheck.udtSigned.strAlgorithm) +
                  ",\"problem\":" + JsonText(udtCheck.strProblem) + ",\"signature_digest\":" +
                  JsonText(modVarnoxTexts::HexBytes(udtCheck.udtSigned.bytDigest)) +
                  ",\"image_digest\":" + JsonText(modVarnoxTexts::HexBytes(udtCheck.bytComputed)) +
                  ",\"subject\":" + JsonText(udtSigner.strSubject) +
                  ",\"issuer\":" + JsonText(udtSigner.strIssuer) +
                  ",\"serial\":" + JsonText(udtSigner.strSerial) +
                  ",\"signing_time\":" + JsonText(udtSigner.strSigningTime) +
                  ",\"signing_time_source\":" + JsonText(udtSigner.strTimeSource) +
                  SignerJson(udtCheck.udtSignerCheck) + "}";
    }
    return strOut + "]";
}

}  // namespace modVarnoxSignatures
