/*
 * Connects the cabinet parser to the PKCS #7 handler. Open finds the blob through the header and
 * opens the root on it; VerifyFileDigest takes the algorithm and expected digest from that root,
 * recomputes the digest over the file and compares the two.
 */
#include "codesign/formats/CQCabinetSignedFile.h"

#include "codesign/formats/CQCabinetDigest.h"
#include "codesign/QSignatureErrorCode.h"

OrnCode CQCabinetSignedFile::Open()
{
    if (opened != 0) {
        return rc::Ok;
    }
    CQCabinetDigest parser(file);
    OrnCode code = parser.ParseHeader();
    if (OrnFailed(code)) {
        return code;
    }
    // A size of 0 means unsigned: the open still succeeds, and signatureOffset stays 0.
    if (parser.signatureSize != 0) {
        code = parser.LocateSignature(&signatureOffset);
        if (OrnFailed(code)) {
            return code;
        }
        if (signatureOffset == 0) {
            return qsig::NoSignature;
        }
        code = OpenRoot(file, signatureOffset, nullptr);
        if (OrnFailed(code)) {
            // LocateSignature has already stored the offset, so it is cleared to leave no trace of
            // a root that did not open.
            signatureOffset = 0;
            return code;
        }
    }
    opened = 1;
    return rc::Ok;
}

OrnCode CQCabinetSignedFile::VerifyFileDigest()
{
    CQDerAlgorithmIdentifier* algorithmNode = nullptr;
    CQDerOctetString* digestNode = nullptr;
    OrnCode code = DigestNodes(&algorithmNode, &digestNode);
    if (OrnFailed(code)) {
        return code;
    }
    const EVP_MD* md = nullptr;
    code = DigestOfNode(algorithmNode, rc::BadData, rc::BadData, &md);
    if (OrnFailed(code)) {
        return code;
    }
    OrnMemoryStream computed;
    code = computed.SetSize(static_cast<std::uint64_t>(EVP_MD_get_size(md)));
    if (OrnFailed(code)) {
        return code;
    }
    // Passes the buffer's capacity in and receives the digest's size, which the comparison then
    // uses.
    auto length = static_cast<std::uint32_t>(computed.Size());
    code = ComputeCabinetDigest(file, md, computed.Data(), &length, chunkSize);
    if (OrnFailed(code)) {
        return code;
    }
    return CompareDigest(digestNode, computed.Data(), length);
}
