// The log library "ornloga": as a framework component, or as a library
// file with the exports "OrnGetLogObject" and "OrnReleaseLogObject".
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/framework/OrnGuid.h"

constexpr OrnGuid kIidOrnLogComponent = OrnGuidFromText("716AA4A5-08BF-FA4E-9A9C-B71C159C9F60");
// Interface ids of the three versions of the log interface.
constexpr OrnGuid kIidOrnLogInterface3 = OrnGuidFromText("5D0F74B7-3325-A83B-A120-EFAEEF55A9A1");
constexpr OrnGuid kIidOrnLogInterface2 = OrnGuidFromText("5C0F74B7-3325-A83B-A120-EFAEEF55A9A1");
constexpr OrnGuid kIidOrnLogInterface1 = OrnGuidFromText("C88B451E-888C-2A40-8040-C901A08718F0");
// Id passed to "OrnReleaseLogObject".
constexpr OrnGuid kIidOrnLogRelease = OrnGuidFromText("22A2C034-69F4-2743-9F8B-019BC5637061");

// The log interface. Versions 1 and 2 have the same slots; only version 2
// and later may be asked to set the log folders.
class IOrnLogInterface {
public:
    virtual void GetLogger(OrnLogger** logger, const char16_t* name) = 0;
    virtual bool IsConfigured() = 0;
    virtual void GetSecondaryLogger(OrnLogger** logger, const char16_t* name) = 0;
    virtual bool IsSecondaryConfigured() = 0;
    // Loads a configuration file; a relative name is looked up in the
    // existing log folder.
    [[nodiscard]] virtual FwCode LoadConfiguration(const char16_t* fileName) = 0;
    [[nodiscard]] virtual FwCode LoadSecondaryConfiguration(const char16_t* fileName) = 0;
    // The folder that holds configuration files, and the folder that
    // records are written to.
    [[nodiscard]] virtual FwCode SetLogFolders(const char16_t* existingFolder,
                                               const char16_t* createdFolder) = 0;
    [[nodiscard]] virtual FwCode SetSecondaryLogFolders(const char16_t* existingFolder,
                                                        const char16_t* createdFolder) = 0;

protected:
    ~IOrnLogInterface() = default;
};

// The log object: hands out the log interface of a version.
class IOrnLogObject {
public:
    [[nodiscard]] virtual FwCode GetLogInterface(const OrnGuid& interfaceId, IOrnLogInterface** out) = 0;

protected:
    ~IOrnLogObject() = default;
};

using OrnReleaseLogObjectFn = void (*)(IOrnLogObject* object);

// The framework component "ornloga".
class IOrnLogComponent : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode GetLogObject(IOrnLogObject** object, OrnReleaseLogObjectFn* release) = 0;
};

[[nodiscard]] FwCode OrnCreateLogComponent(void** out);

// The library-file exports.
using OrnGetLogObjectFn = FwCode (*)(const OrnGuid* interfaceId, void** out);
using OrnReleaseLogObjectExportFn = void (*)(const OrnGuid* interfaceId, void* object);
