// Log configuration parser: any text gives entries or a code; every entry
// it accepts has a name and a plain file name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/framework/log/LogService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<LogConfigEntry> entries;
    if (ParseLogConfiguration(text, &entries) != fwrc::Ok) {
        if (!entries.empty()) {
            std::abort(); // a refused text leaves the output untouched
        }
        return 0;
    }
    for (const LogConfigEntry& entry : entries) {
        if (entry.name.empty() || entry.file.find('/') != std::string::npos ||
            entry.file.find('\\') != std::string::npos || entry.file == "." || entry.file == "..") {
            std::abort();
        }
    }
    return 0;
}
