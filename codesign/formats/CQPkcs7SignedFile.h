// The part that every handler of a file signed with an embedded PKCS #7
// signature shares (PE images, compound files, cabinets, catalogs): the
// opened flag, the signature's root node, the cached verdict of the first
// VerifyDigest, and the questions that only forward to the root.
//
// Owned and used like every handler: one verification, one thread. The
// file is not owned. Codes: 0xE0010078 before a successful Open,
// 0xA0018FB6 when the file has no signature (no root); the root's codes
// pass through unchanged.
#pragma once

#include "base/streams/OrnMemoryStream.h"
#include "codesign/formats/IQSignedFileHandler.h"
#include "codesign/pkcs7/CQPkcs7ContentInfo.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

class CQPkcs7SignedFile : public CQSignedFileHandler {
public:
    explicit CQPkcs7SignedFile(IOrnStream* file) : CQSignedFileHandler(file) {}
    ~CQPkcs7SignedFile() override;

    [[nodiscard]] OrnCode GetSignerChainLength(std::uint64_t* count) override;
    [[nodiscard]] OrnCode GetCounterSignerChainLength(std::uint64_t* count) override;
    [[nodiscard]] OrnCode GetSignerChainItem(const QCertItemRecord** item, std::int32_t index,
                                             QCertItemKind kind) override;
    [[nodiscard]] OrnCode GetCounterSignerChainItem(const QCertItemRecord** item, std::int32_t index,
                                                    QCertItemKind kind) override;
    // The countersignature, the signature and then the format's own file
    // digest check; the first outcome (a failure included) is kept and
    // answered again by every later call.
    [[nodiscard]] OrnCode VerifyDigest() override;
    bool IsOpen() override { return opened != 0 && root != nullptr; }
    bool HasTimestamp() override;
    [[nodiscard]] OrnCode GetTimestampTime(std::uint64_t* time) override;
    // The digest recorded in the signature (0xE0010045 without a root).
    [[nodiscard]] OrnCode GetFileDigest(OrnMemoryStream* algorithm, IOrnStream* stream) override;

    std::uint8_t opened = 0;
    CQPkcs7ContentInfo* root = nullptr;
    std::unique_ptr<OrnCode> verifyResult;

protected:
    // 0xE0010078 when not opened, 0xA0018FB6 without a root, else 0.
    [[nodiscard]] OrnCode NeedRoot() const;
    void DropRoot();
    // Makes and opens the root over `source` at `offset`; on failure no
    // root is left.
    [[nodiscard]] OrnCode OpenRoot(IOrnStream* source, std::uint64_t offset, CQDerNode::RangeList* ranges);
    // The format's check of the file against the signature, run after the
    // signature itself verified. A catalog has none.
    [[nodiscard]] virtual OrnCode VerifyFileDigest() { return rc::Ok; }
    // The signature's digest algorithm and digest nodes (0xE0010045 when
    // either is missing).
    [[nodiscard]] OrnCode DigestNodes(CQDerAlgorithmIdentifier** algorithm, CQDerOctetString** digest);
    // The OpenSSL digest named by the algorithm node's object:
    // `undecodable` when the node does not decode to an algorithm,
    // `unknown` when OpenSSL has no digest of that name.
    [[nodiscard]] static OrnCode DigestOfNode(CQDerAlgorithmIdentifier* node, OrnCode undecodable,
                                              OrnCode unknown, const EVP_MD** md);
    // 0 when the digest node's content equals `digest`, 0xA0018FA6 when it
    // differs, 0xE0010045 when the node has no encoding.
    [[nodiscard]] static OrnCode CompareDigest(CQDerOctetString* node, const std::uint8_t* digest,
                                               std::uint64_t size);
};
