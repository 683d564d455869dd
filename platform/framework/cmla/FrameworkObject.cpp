/*
 * Gives callers one object through which they reach the framework's services. File and string
 * utilities are members of that object and are handed out as plain pointers, while regex, XML,
 * archive and key objects come from separate factory functions.
 */
#include "platform/framework/cmla/FileUtils.h"
#include "platform/framework/cmla/IOrnFrameworkObject.h"
#include "platform/framework/cmla/StringUtils.h"

#include <new>

namespace {

class FrameworkObject final : public FwRefCounted<IOrnFrameworkObject> {
public:
    // The pointer leads into this object and no reference is taken for it, so the caller must keep
    // the framework object alive while using it. GetStringUtils works the same way.
    FwCode GetObjectCreator(IOrnObjectCreator** out) override
    {
        if (out == nullptr) {
            return fwrc::BadArgument;
        }
        *out = &m_files;
        return fwrc::Ok;
    }
    FwCode GetStringUtils(IOrnStringUtils** out) override
    {
        if (out == nullptr) {
            return fwrc::BadArgument;
        }
        *out = &m_strings;
        return fwrc::Ok;
    }
    FwCode CreateRegex(IOrnRegex** out) override { return OrnCreateRegex(out); }
    FwCode CreateXmlReader(IOrnXmlReader** out) override { return OrnCreateXmlReader(out); }
    FwCode GetArchiveService(IOrnArchiveService** out) override { return OrnCreateArchiveService(out); }
    FwCode CreateKeyObject(std::uint32_t kind, const std::uint8_t* key, std::size_t keySize,
                           IOrnKeyObject** out) override
    {
        return OrnCreateKeyObject(kind, key, keySize, out);
    }

private:
    FileUtils m_files;
    StringUtils m_strings;
};

} // namespace

// The cast to the interface comes before the pointer becomes void*, so the caller must cast it
// back to exactly IOrnFrameworkObject*.
FwCode OrnCreateFrameworkObject(void** out)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    *out = static_cast<IOrnFrameworkObject*>(new (std::nothrow) FrameworkObject());
    return *out != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
}
