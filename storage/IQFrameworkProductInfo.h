// What the build-number provider asks of the framework base module
// "ravoredurer": the module, created under the interface id below, hands
// out a product-information object that answers a product's build number.
// Plain buffers only, so a module built apart needs nothing of ours.
// Counted objects; any thread. GetBuildNumber answers 0xE001F911 for a
// product the framework does not know, 0xE0010044 (with *length the units
// needed) for a buffer too small, 0xE0010002 for a missing argument.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/framework/OrnGuid.h"

#include <cstdint>

inline constexpr OrnGuid kIidFrameworkProductModule = OrnGuidFromText("D8B71123-2033-754F-B458-E9330000000D");

class IQFrameworkProductInfo : public IFwRefCounted {
public:
    // Writes the build number of `product` (zero-terminated) into
    // buffer[0, capacity) without a terminator; *length is its unit count.
    virtual FwCode GetBuildNumber(const char16_t* product, char16_t* buffer, std::uint32_t capacity,
                                  std::uint32_t* length) = 0;
};

class IQFrameworkProductModule : public IFwRefCounted {
public:
    // *info receives a counted reference.
    virtual FwCode GetProductInfo(IQFrameworkProductInfo** info) = 0;
};
