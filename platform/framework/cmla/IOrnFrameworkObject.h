// The component of the framework module "orncmla": file and string
// utilities (owned by the component, valid while it lives), regular
// expressions, XML readers, the archive service and key objects.
#pragma once

#include "platform/framework/cmla/IOrnArchive.h"
#include "platform/framework/cmla/IOrnKeyObject.h"
#include "platform/framework/cmla/IOrnObjectCreator.h"
#include "platform/framework/cmla/IOrnRegex.h"
#include "platform/framework/cmla/IOrnStringUtils.h"
#include "platform/framework/cmla/IOrnXmlReader.h"
#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/framework/OrnGuid.h"

constexpr OrnGuid kIidOrnFrameworkObject = OrnGuidFromText("B4DE55B8-71E9-7745-9046-999100000009");

class IOrnFrameworkObject : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode GetObjectCreator(IOrnObjectCreator** out) = 0;
    [[nodiscard]] virtual FwCode GetStringUtils(IOrnStringUtils** out) = 0;
    [[nodiscard]] virtual FwCode CreateRegex(IOrnRegex** out) = 0;
    [[nodiscard]] virtual FwCode CreateXmlReader(IOrnXmlReader** out) = 0;
    [[nodiscard]] virtual FwCode GetArchiveService(IOrnArchiveService** out) = 0;
    [[nodiscard]] virtual FwCode CreateKeyObject(std::uint32_t kind, const std::uint8_t* key,
                                                 std::size_t keySize, IOrnKeyObject** out) = 0;
};

// Creation function of the built-in component (see OrnBasObjectFactory.h).
[[nodiscard]] FwCode OrnCreateFrameworkObject(void** out);
