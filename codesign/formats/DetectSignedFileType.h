// Recognises the kind of signed file a stream holds from its first bytes:
// PE image (MZ), compound file, catalog (PKCS #7 signed data carrying a
// certificate trust list) or cabinet. Free functions over the caller's
// stream, any thread, one call at a time per stream.
//
// DetectSignedFileType answers 0 with type 0 for an empty or unknown file,
// the mapping's failure otherwise. IsCatalogFile answers 0 for a catalog;
// 0xA0018FB8 for a wrong tag, 0xE0010045 or 0xE001018B for lengths and
// bounds that do not hold, or the mapping's failure.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"

#include <cstdint>

enum QSignedFileType : std::uint32_t {
    QSignedFileNone = 0,
    QSignedFileCompound = 4,
    QSignedFilePe = 8,
    QSignedFileCatalog = 16,
    QSignedFileCabinet = 32,
};

[[nodiscard]] OrnCode DetectSignedFileType(IOrnStream* stream, std::uint32_t* type);
[[nodiscard]] OrnCode IsCatalogFile(IOrnStream* stream);
