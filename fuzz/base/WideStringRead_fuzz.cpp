// Wide strings from a stream: any bytes give strings or a code; each string
// read is written back and read again to the same units.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/streams/OrnMemoryStream.h"
#include "base/streams/WideStringStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OrnMemoryStream input(data, size);
    for (;;) {
        std::u16string text;
        if (OrnFailed(ReadWideStringFromStream(input, text))) {
            break;
        }
        OrnMemoryStream copy;
        std::u16string again;
        if (OrnFailed(WriteWideStringToStream(copy, text)) || OrnFailed(copy.Seek(0, 0)) ||
            OrnFailed(ReadWideStringFromStream(copy, again)) || again != text) {
            std::abort();
        }
    }
    // The same bytes through the base string type.
    OrnMemoryStream second(data, size);
    OrnWideString wide;
    while (OrnSucceeded(ReadWideStringFromStream(second, wide))) {
    }
    return 0;
}
