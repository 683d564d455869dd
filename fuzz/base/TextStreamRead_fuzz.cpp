// Text lines from a stream: the first byte picks the encoding (0 detects it
// from a byte-order mark) and the buffer size; any bytes give lines or a
// code, and reading ends.
#include <cstdint>
#include <cstdlib>

#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnTextStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint32_t encoding = data[0] % 6;
    // Small buffers make lines and code units straddle refills.
    const std::uint64_t bufferSize = (data[0] & 0x80) != 0 ? 4096 : 1 + (data[0] >> 3) % 16;
    OrnMemoryStream input(data + 1, size - 1);
    OrnTextStream text(&input, encoding, OrnNewlineCrLf, bufferSize);
    OrnWideString line;
    std::size_t lines = 0;
    while (OrnSucceeded(text.ReadLine(line))) {
        // Every line consumes at least one byte.
        if (++lines > size) {
            std::abort();
        }
    }
    return 0;
}
