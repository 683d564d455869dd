// The signed-file handler of catalogs: the whole file is a PKCS #7 signed
// certificate trust list, so the root is opened at offset 0 and the
// signature checks of the root are the whole digest check (the trust list
// is the signed content; no other bytes are hashed).
//
// Created by the signature driver for one file, used and destroyed within
// one verification on one thread; the stream is not owned. Codes:
// 0xE0010078 before a successful Open, 0xA0018FB6 without a root; the
// root's codes pass through Open and VerifyDigest unchanged, and
// GetFileDigest answers the root's failure to give an indirect digest.
#pragma once

#include "codesign/formats/CQPkcs7SignedFile.h"

class CQCatalogSignedFile : public CQPkcs7SignedFile {
public:
    explicit CQCatalogSignedFile(IOrnStream* file) : CQPkcs7SignedFile(file) {}

    [[nodiscard]] OrnCode Open() override
    {
        if (opened != 0) {
            return rc::Ok;
        }
        const OrnCode code = OpenRoot(file, 0, nullptr);
        if (OrnFailed(code)) {
            return code;
        }
        opened = 1;
        return rc::Ok;
    }
};
