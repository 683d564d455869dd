// Install script files: any bytes give a code; a parsed script stays within
// the step and name bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/framework/base/OrnBaseInstallScriptFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<OrnBaseInstallStep> steps;
    const FwCode rc =
        OrnBaseInstallScriptFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size), steps);
    if (rc != fwrc::Ok && !steps.empty()) {
        std::abort();
    }
    if (steps.size() > OrnBaseInstallScriptFile::kMaxSteps) {
        std::abort();
    }
    for (const auto& s : steps) {
        if (s.appId.size() > OrnBaseInstallScriptFile::kMaxNameBytes ||
            s.id.size() > OrnBaseInstallScriptFile::kMaxNameBytes) {
            std::abort();
        }
    }
    return 0;
}
