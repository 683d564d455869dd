// The signed-file handler of PE images: finds the certificate table through
// the image's directory entry, opens the PKCS #7 signature in it and checks
// the signature, its chains and the image digest recorded in it.
//
// Created by the signature driver for one file, used and destroyed within
// one verification on one thread. The file stream is not owned. Codes:
// 0xA0018FB8 for a file that is no PE image, 0xA0018FA7 for a certificate
// type other than 1 or 2 or an undecodable digest algorithm, 0xA0018FA6 for
// a digest that differs or a certificate table that does not end exactly
// at the end of the file (bytes after it, or a size that runs past it,
// would stay outside the digest), 0xA0018FB6 for questions that need a
// signature the image lacks, 0xE0010078 before a successful Open; the rest
// as the signature tree answers.
#pragma once

#include "base/streams/OrnMemoryStream.h"
#include "codesign/formats/CQPkcs7SignedFile.h"
#include "codesign/pkcs7/CQPkcs7ContentInfo.h"

#include <cstdint>
#include <memory>

class CQPeSignedFile : public CQPkcs7SignedFile {
public:
    explicit CQPeSignedFile(IOrnStream* file) : CQPkcs7SignedFile(file) {}
    // Found when the table lies inside the headers and `flag` is set, or
    // when the installer-type scanner finds one of the listed types in the
    // certificate table (from the signature blob on, over the table's
    // size).
    [[nodiscard]] OrnCode QueryInstallerType(const std::uint16_t* codes, std::uint64_t count, bool flag,
                                             bool* found) override;
    [[nodiscard]] OrnCode GetFileDigest(OrnMemoryStream* algorithm, IOrnStream* stream) override;
    [[nodiscard]] OrnCode Open() override;
    // The image digest under the signature's digest algorithm, computed
    // once per handler into `digest`.
    [[nodiscard]] OrnCode ComputeFileDigest();

    OrnMemoryStream digest;
    std::uint32_t chunkSize = 0; // 0 means 10 MiB
    std::uint64_t blobOffset = 0;
    std::uint32_t certTableSize = 0;
    std::uint32_t certTableOffset = 0;
    std::uint32_t headerEndMark = 0;
    CQDerNode::RangeList ranges;

protected:
    [[nodiscard]] OrnCode VerifyFileDigest() override;
};
