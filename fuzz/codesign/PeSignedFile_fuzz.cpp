// The PE reader, the image digest and the PE signed-file handler over any
// bytes, read through small re-mapped views: every input gives a code,
// never a read out of bounds, a leak or a hang. The first byte picks the
// view size and the hashing chunk.
#include "codesign/formats/CQPeImageDigest.h"
#include "codesign/formats/CQPeImageReader.h"
#include "codesign/formats/CQPeSignedFile.h"
#include "codesign/formats/DetectSignedFileType.h"
#include "fuzz/codesign/ChunkedStream.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint64_t chunk = 16u << (data[0] & 7);
    ChunkedStream stream(data + 1, size - 1, chunk);

    std::uint32_t type = 0;
    DetectSignedFileType(&stream, &type);

    {
        CQPeImageModel model(&stream);
        CQPeImageReader reader(&model);
        bool isPe = false;
        reader.Parse(&isPe);
        reader.Parse(&isPe);
    }

    std::uint8_t out[64];
    std::uint32_t length = sizeof out;
    ComputePeImageDigest(&stream, (data[0] & 8) != 0 ? EVP_sha1() : EVP_sha256(), out, &length,
                         (data[0] & 16) != 0 ? 7 : 0);

    CQPeSignedFile handler(&stream);
    handler.chunkSize = (data[0] & 32) != 0 ? 64 : 0;
    if (OrnFailed(handler.Open())) {
        return 0;
    }
    handler.IsOpen();
    handler.HasTimestamp();
    std::uint64_t value = 0;
    handler.GetTimestampTime(&value);
    handler.VerifyDigest();
    handler.VerifyDigest();
    handler.ComputeFileDigest();
    std::uint64_t count = 0;
    handler.GetSignerChainLength(&count);
    for (std::int32_t i = 0; i <= static_cast<std::int32_t>(count) && i < 8; ++i) {
        const QCertItemRecord* item = nullptr;
        handler.GetSignerChainItem(&item, i, QCertItemEncoding);
    }
    OrnMemoryStream algorithm;
    OrnMemoryStream digest;
    handler.GetFileDigest(&algorithm, &digest);
    const std::uint16_t codes[] = {1, 2};
    bool found = false;
    handler.QueryInstallerType(codes, 0, true, &found);
    return 0;
}
