// The signed-file handler of cabinets ("MSCF"). A signed cabinet names, in
// its header reserve, the offset and size of a PKCS #7 blob appended after
// the cabinet's data; the handler opens that blob as the signature's root
// and compares the cabinet's digest with the one recorded in it.
//
// Created by the signature driver for one file, used and destroyed within
// one verification on one thread; the stream is not owned. A cabinet
// without signature information opens, with no root. Codes: 0xE0010078
// before a successful Open, 0xA0018FB6 without a signature or for a
// signature offset of 0, 0xA0018FA6 when the digests differ, 0xE0010045
// for a digest node or algorithm that is missing or unknown; the header
// parser's and the root's codes pass through.
#pragma once

#include "codesign/formats/CQPkcs7SignedFile.h"

#include <cstdint>

class CQCabinetSignedFile : public CQPkcs7SignedFile {
public:
    explicit CQCabinetSignedFile(IOrnStream* file) : CQPkcs7SignedFile(file) {}

    [[nodiscard]] OrnCode Open() override;

    std::uint32_t chunkSize = 0; // 0: the hashing context's default
    std::uint64_t signatureOffset = 0;

protected:
    [[nodiscard]] OrnCode VerifyFileDigest() override;
};
