// bzip2 decompression from a stream: any bytes give data, the end, or the
// truncation and trailing-data codes, and reading ends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/streams/OrnBZ2Stream.h"
#include "base/streams/OrnMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OrnMemoryStream input(data, size);
    OrnBZ2Stream stream;
    if (OrnFailed(stream.Open(&input, false, 4096, 9))) {
        std::abort();
    }
    std::vector<std::uint8_t> chunk(4096);
    // Small inputs can expand a lot; stop well before memory matters.
    constexpr std::uint64_t kOutputCap = std::uint64_t{64} << 20;
    std::uint64_t total = 0;
    for (;;) {
        std::uint64_t n = 0;
        const OrnCode code = stream.Read(chunk.data(), chunk.size(), &n);
        if (OrnFailed(code)) {
            break;
        }
        if (n == 0 && code == rc::Ok) {
            break;
        }
        total += n;
        if (total > kOutputCap) {
            break;
        }
    }
    stream.Close();
    return 0;
}
