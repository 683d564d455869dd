// The PKCS #7 opener over any bytes: a signature that opens is asked
// everything a handler asks (checks, time stamp, chains and their items,
// the file digest); any input gives a code, never a read out of bounds, a
// leak or a runaway recursion.
#include "codesign/pkcs7/CQPkcs7ContentInfo.h"
#include "fuzz/codesign/ChunkedStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint64_t chunk = 16u << (data[0] & 7);
    ChunkedStream stream(data + 1, size - 1, chunk);
    CQDerNode::RangeList ranges;
    CQPkcs7ContentInfo root(&stream, 0, (data[0] & 8) != 0 ? &ranges : nullptr);
    if (OrnFailed(root.Open())) {
        return 0;
    }
    root.VerifyCountersignature();
    root.VerifySignature();
    bool has = false;
    root.HasTimestamp(&has);
    std::uint64_t value = 0;
    root.GetTimestampTime(&value);
    OrnMemoryStream algorithm;
    OrnMemoryStream digest;
    root.GetIndirectDigest(&algorithm, &digest);
    OrnMemoryStream block;
    CQDerAlgorithmIdentifier* digestAlgorithm = nullptr;
    root.RecoverSignerSignatureBlock(&block, &digestAlgorithm);
    std::uint64_t length = 0;
    root.GetSignerChainLength(&length);
    for (std::int32_t i = 0; i <= static_cast<std::int32_t>(length) && i < 8; ++i) {
        for (std::uint32_t kind : {0u, 1u, 2u, 3u, 4u}) {
            const QCertItemRecord* item = nullptr;
            root.GetSignerChainItem(&item, i, kind);
        }
    }
    root.GetCounterSignerChainLength(&length);
    for (std::int32_t i = 0; i <= static_cast<std::int32_t>(length) && i < 8; ++i) {
        for (std::uint32_t kind : {0u, 1u, 2u, 4u}) {
            const QCertItemRecord* item = nullptr;
            root.GetCounterSignerChainItem(&item, i, kind);
        }
    }
    return 0;
}
