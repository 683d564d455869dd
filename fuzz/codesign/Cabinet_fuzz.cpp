// The cabinet header parser, the cabinet digest and the cabinet handler
// over any bytes, through small re-mapped views. The first byte picks the
// view size and the hashing chunk.
#include "codesign/formats/CQCabinetDigest.h"
#include "codesign/formats/CQCabinetSignedFile.h"
#include "fuzz/codesign/ChunkedStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    ChunkedStream stream(data + 1, size - 1, 16u << (data[0] & 7));
    {
        CQCabinetDigest parser(&stream);
        if (OrnSucceeded(parser.ParseHeader())) {
            std::uint64_t offset = 0;
            parser.LocateSignature(&offset);
        }
    }
    std::uint8_t out[32];
    std::uint32_t length = sizeof out;
    ComputeCabinetDigest(&stream, EVP_sha256(), out, &length, (data[0] & 8) != 0 ? 5 : 0);
    CQCabinetSignedFile handler(&stream);
    if (OrnSucceeded(handler.Open())) {
        handler.VerifyDigest();
        std::uint64_t count = 0;
        handler.GetSignerChainLength(&count);
    }
    return 0;
}
