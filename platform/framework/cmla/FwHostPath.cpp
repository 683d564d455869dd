/*
 * Chooses the conversion by the first character: a leading "/" means a POSIX path that is only
 * re-encoded as UTF-8, and anything else goes to the Windows path conversion.
 */
#include "platform/framework/cmla/FwHostPath.h"

#include "platform/nt/PathConversion.h"
#include "platform/sys/OrnUtfCodec.h"

bool FwHostPath(std::u16string_view path, std::string& hostPath)
{
    if (path.empty()) {
        return false;
    }
    if (path[0] == u'/') {
        std::string narrow;
        // An embedded zero would cut the path short when it is used as a C string, so such a path
        // is refused.
        if (!orn::utf::Utf16ToUtf8Strict(path, narrow) || narrow.find('\0') != std::string::npos) {
            return false;
        }
        hostPath = std::move(narrow);
        return true;
    }
    return WindowsPathToPosix(path, hostPath) == nt::STATUS_SUCCESS;
}
