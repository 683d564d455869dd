// The compound-file reader and the MSI handler over any bytes, read
// through small re-mapped views: every input gives a code, never a read out
// of bounds, a leak, deep recursion or a hang. The first byte picks the
// view size.
#include "codesign/formats/CQMsiSignedFile.h"
#include "fuzz/codesign/ChunkedStream.h"

#include <openssl/objects.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    ChunkedStream stream(data + 1, size - 1, 64u << (data[0] & 7));
    {
        CQMappedFileWindow window;
        window.Attach(&stream);
        CQOleCompoundReader reader;
        reader.Prepare(&stream, &window);
        if (OrnSucceeded(reader.Open())) {
            CQOleDirEntry e;
            OrnCode code = reader.ReadRootEntry(&e);
            std::uint32_t id = 0;
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
            std::vector<std::uint8_t> buffer(4096);
            while (OrnSucceeded(code) && id < 64) {
                if (e.type == ole::kTypeStream) {
                    reader.HashStream(e, ctx, (data[0] & 8) != 0 ? 1 : 0);
                    std::uint64_t copied = 0;
                    reader.ReadStream(e.startSector, e.size, buffer.data(), buffer.size(), &copied);
                    reader.ReadMiniStream(e.startSector, e.size, buffer.data(), buffer.size(), &copied);
                }
                code = reader.NextDirEntry();
                if (OrnSucceeded(code)) {
                    code = reader.ReadDirEntry(&e, reader.dirSector, reader.dirIndex, ++id);
                }
            }
            EVP_MD_CTX_free(ctx);
        }
    }
    CQMsiSignedFile handler(&stream);
    if (OrnFailed(handler.Open())) {
        return 0;
    }
    handler.IsOpen();
    handler.VerifyDigest();
    X509_ALGOR* a = X509_ALGOR_new();
    X509_ALGOR_set0(a, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    OrnMemoryStream digest;
    handler.ComputeFileDigest(a, &digest);
    X509_ALGOR_free(a);
    return 0;
}
