#include "platform/framework/cmla/FwHostPath.h"

#include "platform/machine/MachineRoot.h"
#include "platform/sys/OrnUtfCodec.h"

bool FwHostPath(std::u16string_view path, std::string& hostPath)
{
    std::string narrow;
    if (path.empty() || !orn::utf::Utf16ToUtf8Strict(path, narrow) ||
        narrow.find('\0') != std::string::npos) {
        return false;
    }
    if (narrow[0] == '/') {
        hostPath = std::move(narrow);
        return true;
    }
    const char letter = narrow[0];
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (narrow.size() < 2 || !isLetter || narrow[1] != ':' || (narrow.size() > 2 && narrow[2] != '\\')) {
        return false; // relative, or drive-relative ("C:x")
    }
    std::string rest = narrow.substr(2);
    for (char& c : rest) {
        if (c == '\\') {
            c = '/';
        }
    }
    hostPath = machine::MachineRoot() + "/drive_" + static_cast<char>(letter | 0x20) + rest;
    return true;
}
