// The stored document's reader: a scrambled data file read in place through
// the unscrambling window. Whatever the file and the reads, every read gives
// what a memory stream over the plain bytes gives (code, count and bytes),
// and nothing reads out of bounds.
// Input: file size (2 bytes, times 5), read count (1 byte), per read a
// position and a length (3 bytes each) and a flag byte; the rest is the
// plain content, repeated to the file size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/streams/OrnMemoryStream.h"
#include "fuzz/storage/FuzzMachineRoot.h"
#include "storage/CQDataFileStore.h"

namespace {

constexpr char16_t kBlob[] = u"FuzzReader";
constexpr std::size_t kOpSize = 7;

std::uint32_t U24(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CQDataFileStore* files = [] {
        fuzzroot::Start("filereader");
        return new CQDataFileStore(nullptr); // lives for the whole run
    }();
    if (size < 3) {
        return 0;
    }
    // Up to five windows of 64 KiB, so that reads cross and refill them.
    const std::size_t fileSize = (data[0] | (std::size_t{data[1]} << 8)) * 5;
    const std::size_t reads = data[2] % 16 + 1;
    data += 3;
    size -= 3;
    if (size < reads * kOpSize) {
        return 0;
    }
    const std::uint8_t* ops = data;
    const std::uint8_t* pattern = data + reads * kOpSize;
    const std::size_t patternSize = size - reads * kOpSize;

    std::vector<std::uint8_t> plain(fileSize);
    for (std::size_t i = 0; i < fileSize; ++i) {
        plain[i] = patternSize == 0 ? static_cast<std::uint8_t>(i * 7) : pattern[i % patternSize];
    }
    if (OrnFailed(files->WriteBytes(kBlob, plain.data(), plain.size()))) {
        std::abort(); // a scratch folder on this machine takes every write
    }
    std::unique_ptr<CQDataFileReader> reader;
    if (OrnFailed(files->OpenReader(kBlob, reader))) {
        std::abort();
    }
    std::uint64_t reportedSize = 0;
    if (OrnFailed(reader->GetSize(&reportedSize)) || reportedSize != fileSize) {
        std::abort();
    }
    OrnMemoryStream model(plain.data(), plain.size());
    for (std::size_t r = 0; r < reads; ++r) {
        const std::uint8_t* op = ops + r * kOpSize;
        // Positions and lengths a little past the end as well.
        const std::int64_t position = U24(op) % (fileSize + 3);
        const std::uint64_t length = U24(op + 3) % (fileSize + 70000);
        const bool counted = (op[6] & 1) != 0;
        std::vector<std::uint8_t> got(length, 0xA5);
        std::vector<std::uint8_t> want(length, 0xA5);
        std::uint64_t gotCount = 0;
        std::uint64_t wantCount = 0;
        const OrnCode gotCode = reader->ReadAt(position, got.data(), length, counted ? &gotCount : nullptr);
        const OrnCode wantCode = model.ReadAt(position, want.data(), length, counted ? &wantCount : nullptr);
        if (gotCode != wantCode || gotCount != wantCount) {
            std::abort();
        }
        if (OrnSucceeded(gotCode)) {
            const std::uint64_t n = counted ? gotCount : length;
            if (n > 0 && std::memcmp(got.data(), want.data(), static_cast<std::size_t>(n)) != 0) {
                std::abort();
            }
        }
    }
    if (reader->Close() != nt::STATUS_SUCCESS) {
        std::abort();
    }
    return 0;
}
