// Readers of Windows security data: binary and text SIDs, binary ACLs and
// self-relative descriptors. Any bytes give a value or a refusal, never a
// read out of bounds. A SID that was read prints to text that reads back to
// the same SID; entries that were read build a descriptor that passes the
// descriptor check.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/machine/OrnWinSecurityDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OrnWinSecurityIdentifier sid;
    std::size_t used = 0;
    if (sid.Initialize(data, size, &used)) {
        OrnWinSecurityIdentifier again;
        if (used > size || used != sid.Bytes().size() || !again.InitializeFromString(sid.ToString()) ||
            !(again == sid)) {
            std::abort();
        }
    }

    OrnWinSecurityIdentifier fromText;
    if (fromText.InitializeFromString(std::string_view(reinterpret_cast<const char*>(data), size))) {
        OrnWinSecurityIdentifier again;
        if (!again.InitializeFromString(fromText.ToString()) || !(again == fromText)) {
            std::abort();
        }
    }

    for (const bool isSacl : {false, true}) {
        OrnWinSecurityDescriptor descriptor;
        OrnWinGenericAcl& list = isSacl ? descriptor.Sacl() : descriptor.Dacl();
        if (descriptor.WinACL2OrnACL(data, size, list, isSacl)) {
            const auto& built = descriptor.GetSecurityDescriptor();
            if (!OrnWinSecurityDescriptor::IsValidRelative(built.data(), built.size())) {
                std::abort();
            }
        }
    }

    OrnWinSecurityDescriptor::IsValidRelative(data, size);
    return 0;
}
