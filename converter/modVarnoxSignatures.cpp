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
    return xstrText.empty() ? std::string("null") : modVarnoxTexts::JsonString(xstrText);
}

// The number of the signature that holds a nested one ("1" of "1.2").
std::string Parent(const std::string& xstrNumber) {
    const size_t lngDot = xstrNumber.rfind('.');
    return lngDot == std::string::npos ? std::string() : xstrNumber.substr(0, lngDot);
}

}  // namespace

std::vector<std::string> SignatureLines(const au::Signature& xudtSignature) {
    std::vector<std::string> strLines;
    for (const au::SignatureCheck& udtCheck : xudtSignature.udtChecks) {
        const au::Signer& udtSigner = udtCheck.udtSigner;
        std::string strLine = "  signature " + udtCheck.strNumber +
                              (udtCheck.lngDepth > 0 ? " (nested)" : "") + ": " +
                              au::DescribeCheck(udtCheck);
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
                  ",\"signing_time_source\":" + JsonText(udtSigner.strTimeSource) + "}";
    }
    return strOut + "]";
}

}  // namespace modVarnoxSignatures
