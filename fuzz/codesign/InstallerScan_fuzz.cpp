// The installer-type scanner over any bytes in both modes, through small
// re-mapped views: every call ends with a finding or a code, offsets only
// grow, and the scan always ends.
#include "codesign/formats/ScanInstallerSignature.h"
#include "fuzz/codesign/ChunkedStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    ChunkedStream stream(data + 2, size - 2, 16u << (data[0] & 7));
    CQMappedFileWindow window;
    window.Attach(&stream);
    CQInstallerScanState state;
    state.mode = (data[0] & 8) != 0 ? 512 : 128;
    state.stream = &stream;
    state.window = &window;
    state.startOffset = data[1] % 4 == 0 ? 0 : data[1] % 32;
    state.offset = state.startOffset;
    state.remaining = size;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i <= size + 20; ++i) {
        std::uint16_t type = 0;
        std::uint32_t value = 0;
        std::uint64_t offset = 0;
        if (ScanInstallerSignature(&state, &type, &value, &offset) != 0) {
            return 0;
        }
        if (state.offset < last) {
            std::abort();
        }
        last = state.offset;
    }
    // More findings than positions: the scan does not move on.
    std::abort();
}
