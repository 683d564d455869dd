// Security descriptors from outside: a saved state (LoadState) or a Windows
// self-relative descriptor. Any bytes give a descriptor or a code, never a
// read out of bounds or an allocation the bytes cannot back. A descriptor
// that was read saves to a state that loads to the same descriptor.
// The first byte picks the reader and, for the Windows form, the parts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/machine/OrnSecurityDescriptorHolder.h"
#include "base/streams/OrnMemoryStream.h"

namespace {

std::vector<std::uint8_t> Built(OrnSecurityDescriptorHolder& holder)
{
    const std::uint8_t* p = nullptr;
    std::uint64_t n = 0;
    if (OrnFailed(holder.GetSecurityDescriptor(&p, &n))) {
        std::abort();
    }
    return std::vector<std::uint8_t>(p, p + n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    ++data;
    --size;

    OrnSecurityDescriptorHolder holder;
    if ((selector & 0x80) != 0) {
        if (OrnFailed(holder.SetFromWindowsDescriptor(data, size, selector & 0x1F))) {
            return 0;
        }
    } else {
        OrnMemoryStream stream(data, size);
        if (OrnFailed(holder.LoadState(&stream))) {
            return 0;
        }
    }
    const std::vector<std::uint8_t> first = Built(holder);
    if (!OrnWinSecurityDescriptor::IsValidRelative(first.data(), first.size())) {
        std::abort();
    }
    OrnMemoryStream saved;
    if (OrnFailed(holder.SaveState(&saved))) {
        std::abort();
    }
    OrnMemoryStream reread(saved.Data(), saved.Size());
    OrnSecurityDescriptorHolder again;
    if (OrnFailed(again.LoadState(&reread)) || Built(again) != first ||
        again.InheritHandle() != holder.InheritHandle()) {
        std::abort();
    }
    return 0;
}
