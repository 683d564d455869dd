// JSON reader: any UTF-16 text gives a value or a code; a value that was
// read is written back and read again to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "document/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    CQJsonValue value;
    if (OrnFailed(ParseJson(value, text))) {
        return 0;
    }
    std::u16string written;
    if (OrnFailed(JsonToText(written, value))) {
        std::abort();
    }
    CQJsonValue again;
    std::u16string rewritten;
    if (OrnFailed(ParseJson(again, written)) || OrnFailed(JsonToText(rewritten, again)) ||
        rewritten != written) {
        std::abort();
    }
    return 0;
}
