// The signed-file handler of compound files, chiefly MSI packages. The
// signature is a PKCS #7 blob in the stream U+0005 "DigitalSignature" of
// the root storage; it records a digest over every other stream and the
// class ids of the storages, siblings in name order, the root's class id
// last. Open walks the directory and opens the signature; VerifyDigest
// checks the signature and compares that digest with the file's.
//
// Created by the signature driver for one file, used and destroyed within
// one verification on one thread. The file stream is not owned. A compound
// file without a signature stream opens, with no root. Codes: 0xE0010078
// before a successful Open, 0xA0018FB6 without a signature, 0xE0010045 for
// a missing root entry, an entry visited twice, a sibling reference out of
// range, storages nested deeper than kMaxStorageDepth, or a missing digest
// node or algorithm; 0xE0010015 for a child or storage reference out of
// range or a storage without children; 0xA0018FA4 when there is no digest
// for the signature's algorithm, 0xA0018FA3 when the digest engine fails,
// 0xA0018FA6 when the digests differ; the reader's and the root's codes
// pass through.
#pragma once

#include "base/streams/OrnMemoryStream.h"
#include "codesign/formats/CQEntryBitSet.h"
#include "codesign/formats/CQOleCompoundReader.h"
#include "codesign/formats/CQPkcs7SignedFile.h"

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace msisig {
constexpr OrnCode BadReference = orncode::MsiBadReference;
} // namespace msisig

class CQMsiSignedFile : public CQPkcs7SignedFile {
public:
    // Storages nest at most this deep below the root; deeper ones are
    // refused rather than recursed into.
    static constexpr std::uint32_t kMaxStorageDepth = 64;

    explicit CQMsiSignedFile(IOrnStream* file);
    ~CQMsiSignedFile() override;

    bool IsOpen() override { return opened != 0 && signatureEntry != nullptr && root != nullptr; }
    [[nodiscard]] OrnCode Open() override;
    // The file's digest under `algorithm` into `digest`.
    [[nodiscard]] OrnCode ComputeFileDigest(const X509_ALGOR* algorithm, OrnMemoryStream* digest);

    // Name order of sibling entries: the UTF-16LE bytes compared in order,
    // a proper prefix first.
    static int CompareEntryNames(const CQOleDirEntry* a, const CQOleDirEntry* b);
    // Whether the entry is a stream named U+0005 "DigitalSignature".
    static bool IsSignatureEntry(const CQOleDirEntry& entry);

    CQMappedFileWindow window;
    std::uint32_t runLimit = 0;
    OrnMemoryStream signatureBlob;
    CQOleCompoundReader reader;
    std::vector<std::unique_ptr<CQOleDirEntry>> entries;
    std::unique_ptr<CQOleDirEntry> signatureEntry;
    std::unique_ptr<CQOleDirEntry> rootEntry;

protected:
    [[nodiscard]] OrnCode VerifyFileDigest() override;

private:
    [[nodiscard]] OrnCode LoadDirectory();
    [[nodiscard]] OrnCode CollectSiblings(std::uint32_t first, std::vector<const CQOleDirEntry*>* list,
                                          CQEntryBitSet* visited);
    [[nodiscard]] OrnCode HashStorage(EVP_MD_CTX* context, std::uint32_t child, std::uint32_t storage,
                                      CQEntryBitSet* visited, std::uint32_t depth);
};
