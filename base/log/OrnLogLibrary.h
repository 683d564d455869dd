// Binding to the log library "ornloga": one process-wide object obtains the
// log interface once, as a framework component or else from the library
// file, and prepares the log folders before a configuration is loaded.
#pragma once

#include "base/components/ObjectFactoryContext.h"
#include "base/core/ResultCodes.h"
#include "platform/framework/log/OrnLogComponent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// What the binding needs from the machine, replaceable by tests.
struct LogLibraryEnvironment {
    // Installation path of kind 0 (the folder of "ornloga.dll").
    std::function<OrnCode(std::u16string&)> installPath;
    // <special folder of kind 12, 13 or 14>\Orn\<sub-path>\qev1.
    std::function<OrnCode(std::uint32_t, const char16_t*, std::u16string&)> productDataFolder;
    // The folder of this module.
    std::function<OrnCode(std::u16string&)> ownModuleFolder;
    // Loads a library file by absolute path; returns its export lookup.
    std::function<OrnCode(const std::u16string&, std::function<void*(const char*)>&, std::function<void()>&)>
        loadLibrary;
    // Creates components (the framework route); null tries no component.
    std::function<OrnCode(const ComponentDescriptor&, void**)> createComponent;
};

class OrnLogLibrary {
public:
    OrnLogLibrary();
    [[nodiscard]] virtual OrnCode EnsureLoaded();
    virtual ~OrnLogLibrary();

    std::uint32_t AddRef() { return m_refCount.fetch_add(1) + 1; }
    std::uint32_t Release();

    // The log interface, or null when none could be obtained.
    IOrnLogInterface* Interface();
    std::uint32_t InterfaceVersion() const { return m_version; }
    bool LoadedFromFile() const { return static_cast<bool>(m_releaseExport); }
    void ClearLibraryFolder();

    // Operations of the log interface; each first makes sure it is loaded.
    [[nodiscard]] OrnCode LoadConfiguration(const char16_t* fileName, bool secondary);
    [[nodiscard]] OrnCode SetLogFolders(const char16_t* existing, const char16_t* created, bool secondary);
    [[nodiscard]] OrnCode IsConfigured(bool secondary, bool* configured);
    void GetLogger(OrnLogger** logger, const char16_t* name, bool secondary);

    // Replaces the machine services (null restores the defaults). Only for
    // tests, before any library object exists.
    static void SetEnvironmentForTesting(const LogLibraryEnvironment* environment);
    static const LogLibraryEnvironment& Environment();

private:
    [[nodiscard]] OrnCode GetLogObject();
    [[nodiscard]] OrnCode LoadLogLibrary();
    [[nodiscard]] OrnCode LoadFrom(const std::u16string& folder);

    OrnCode m_baseStatus = rc::Ok;
    std::uint32_t m_version = 0;
    IOrnLogInterface* m_interface = nullptr;
    IOrnLogObject* m_logObject = nullptr;
    OrnReleaseLogObjectFn m_releaseLogObject = nullptr;
    std::function<void*(const char*)> m_getExport;
    std::function<void()> m_unload;
    OrnReleaseLogObjectExportFn m_releaseExport = nullptr;
    void* m_fileInterface = nullptr;
    std::u16string m_libraryFolder;
    std::atomic<bool> m_loaded{false};
    std::mutex m_loadLock;
    OrnCode m_loadStatus = rc::Ok;
    std::atomic<std::uint32_t> m_refCount{1};
};

// A counted reference to the process-wide log library object.
class LogLibraryRef {
public:
    LogLibraryRef() = default;
    explicit LogLibraryRef(OrnLogLibrary* library) : m_library(library) {}
    LogLibraryRef(LogLibraryRef&& other) noexcept : m_library(other.m_library) { other.m_library = nullptr; }
    LogLibraryRef(const LogLibraryRef&) = delete;
    LogLibraryRef& operator=(const LogLibraryRef&) = delete;
    ~LogLibraryRef() { Release(); }
    void Release();
    OrnLogLibrary* operator->() const { return m_library; }
    OrnLogLibrary* Get() const { return m_library; }

private:
    OrnLogLibrary* m_library = nullptr;
};

// A reference to the process-wide log library object.
LogLibraryRef GetLogLibrary();
// Drops the process-wide object when the module unloads (references still
// held keep it until they go); a later GetLogLibrary makes a new one.
void ReleaseLogLibraryAtUnload();
// The same, for tests.
void ResetLogLibraryForTesting();

// Prepares the log folders and loads a configuration file into the primary
// (or secondary) family of the log library. Every load makes the created
// log folder the service's again (CreateLogDirectory with flags 11); the
// folders are handed to the library while it is not yet configured.
[[nodiscard]] OrnCode LoadLogConfiguration(const char16_t* fileName);
[[nodiscard]] OrnCode LoadSecondaryLogConfiguration(const char16_t* fileName);

// The existing log folder: <special folder 12>\Orn\log\qev1 when it exists,
// else this module's folder.
[[nodiscard]] OrnCode BuildLogDirectory(std::u16string& folder);
// The created log folder: <special folder 14, or 13 with flag 4>\Orn\<sub
// path>\qev1, created with its parents. With flag 1 or 2 the folder is made
// the service's own with mode 0750, also when it existed already; a link in
// its place, or a folder that cannot be made the service's, is refused with
// the code of that step and `folder` stays as it was.
[[nodiscard]] OrnCode CreateLogDirectory(std::uint32_t flags, const char16_t* subPath,
                                         std::u16string& folder);
