/*
 * Obtains one shared log interface and loads log configurations through it. GetLogLibrary hands
 * out counted references to a single object; the first operation that needs the interface runs
 * GetLogObject under a lock, and its outcome is kept for later calls. Loading a configuration
 * finds an existing log folder, prepares the created one, gives both to the library if that family
 * is not configured yet, and then loads the file. Path lookup, library loading and component
 * creation go through an environment that tests can replace.
 */
#include "base/log/OrnLogLibrary.h"

#include "base/components/OrnFrameworkObject.h"
#include "base/components/OwnModuleFolder.h"
#include "base/machine/OrnSecurityDescriptorHolder.h"
#include "platform/sys/OrnBasSharedLibraryLoader.h"

#include <memory>
#include <new>

namespace {

constexpr char16_t kLogLibraryFile[] = u"ornloga.dll";
const ComponentDescriptor kLogComponent{u"Framework", u"1", u"ornloga", &kIidOrnLogComponent};

OrnCode DefaultLoadLibrary(const std::u16string& path, std::function<void*(const char*)>& getExport,
                           std::function<void()>& unload)
{
    // Both functions share ownership of the loader, so it lives as long as either of them does; on
    // failure neither output is touched.
    auto loader = std::make_shared<OrnBasSharedLibraryLoader>();
    const OrnCode code = loader->Load(path);
    if (OrnFailed(code)) {
        return code;
    }
    getExport = [loader](const char* name) { return loader->GetExport(name); };
    unload = [loader]() { loader->Unload(); };
    return rc::Ok;
}

LogLibraryEnvironment DefaultEnvironment()
{
    LogLibraryEnvironment env;
    env.installPath = [](std::u16string& out) { return InstallationFolder(out); };
    env.productDataFolder = [](std::uint32_t kind, const char16_t* subPath, std::u16string& out) {
        return ProductDataFolder(kind, subPath, out);
    };
    env.ownModuleFolder = [](std::u16string& out) { return OwnModuleFolder(out); };
    env.loadLibrary = &DefaultLoadLibrary;
    return env;
}

std::mutex g_environmentLock;
std::unique_ptr<LogLibraryEnvironment> g_environment;

std::mutex g_instanceLock;
OrnLogLibrary* g_instance = nullptr;

// Joins folder and name with the string utilities when they exist.
std::u16string Combine(const std::u16string& folder, const std::u16string& name)
{
    std::u16string out;
    if (IOrnStringUtils* strings = OrnStringUtils();
        strings != nullptr && OrnSucceeded(strings->CombinePaths(folder, name, &out))) {
        return out;
    }
    // Without the utilities, or when they fail, a separator is added only if the folder lacks one,
    // in the style of its first character: /opt/orn gives /opt/orn/ornloga.dll, while C:\Orn gives
    // C:\Orn\ornloga.dll.
    out = folder;
    if (!out.empty() && out.back() != u'\\' && out.back() != u'/') {
        out.push_back(out.front() == u'/' ? u'/' : u'\\');
    }
    return out + name;
}

bool DirectoryExists(const std::u16string& folder)
{
    // Without a file service the folder counts as absent, which sends BuildLogDirectory to the
    // module's own folder.
    if (IOrnObjectCreator* files = OrnObjectCreator()) {
        return OrnSucceeded(files->DirectoryExists(folder));
    }
    return false;
}

OrnCode CreateDirectoryWithParents(const std::u16string& folder)
{
    IOrnObjectCreator* files = OrnObjectCreator();
    if (files == nullptr) {
        return rc::NotOpened;
    }
    return files->CreateDirectory(folder, 1, 0);
}

} // namespace

void OrnLogLibrary::SetEnvironmentForTesting(const LogLibraryEnvironment* environment)
{
    std::lock_guard<std::mutex> guard(g_environmentLock);
    g_environment.reset(environment != nullptr ? new LogLibraryEnvironment(*environment) : nullptr);
}

const LogLibraryEnvironment& OrnLogLibrary::Environment()
{
    static const LogLibraryEnvironment defaults = DefaultEnvironment();
    std::lock_guard<std::mutex> guard(g_environmentLock);
    return g_environment ? *g_environment : defaults;
}

OrnLogLibrary::OrnLogLibrary() = default;

OrnLogLibrary::~OrnLogLibrary()
{
    // At most one route has filled its members. The file interface goes back before the unload
    // because the release function lies in the library's code; the log object of the component
    // route has its own release function.
    if (m_releaseExport != nullptr && m_fileInterface != nullptr) {
        m_releaseExport(&kIidOrnLogRelease, m_fileInterface);
    }
    if (m_unload) {
        m_unload();
    }
    if (m_logObject != nullptr && m_releaseLogObject != nullptr) {
        m_releaseLogObject(m_logObject);
    }
}

std::uint32_t OrnLogLibrary::Release()
{
    // fetch_sub gives the count before the drop, so 1 marks the last reference. The result comes
    // from the local copy because the object may be gone by then.
    const std::uint32_t old = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    if (old == 1) {
        delete this;
    }
    return old - 1;
}

OrnCode OrnLogLibrary::EnsureLoaded()
{
    // Double-checked: the acquire load pairs with the release store below, so a thread that sees
    // true also sees m_loadStatus and the interface members. A failed attempt sets the flag too,
    // so this object does not try again and keeps returning that failure.
    if (!m_loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(m_loadLock);
        if (!m_loaded.load(std::memory_order_relaxed)) {
            m_loadStatus = GetLogObject();
            m_loaded.store(true, std::memory_order_release);
        }
    }
    return m_loadStatus;
}

IOrnLogInterface* OrnLogLibrary::Interface()
{
    if (OrnFailed(m_baseStatus) || OrnFailed(EnsureLoaded())) {
        return nullptr;
    }
    return m_interface;
}

void OrnLogLibrary::ClearLibraryFolder()
{
    // Taking the load lock keeps the folder from changing while GetLogObject uses it; after a
    // load, even a failed one, the folder stays.
    std::lock_guard<std::mutex> guard(m_loadLock);
    if (!m_loaded.load()) {
        m_libraryFolder.clear();
    }
}

OrnCode OrnLogLibrary::GetLogObject()
{
    const LogLibraryEnvironment& env = Environment();
    // The framework component first.
    void* object = nullptr;
    OrnCode code;
    ObjectFactoryContext context;
    if (env.createComponent) {
        code = env.createComponent(kLogComponent, &object);
    } else {
        code = ObjectFactoryContext::Create(context, nullptr);
        // A context that cannot be created ends the load here; a component that cannot be created
        // or used leads on to the library file.
        if (OrnFailed(code)) {
            return code;
        }
        code = context.CreateObject(kLogComponent, &object);
    }
    if (OrnSucceeded(code) && object != nullptr) {
        auto* component = static_cast<IOrnLogComponent*>(object);
        IOrnLogObject* logObject = nullptr;
        OrnReleaseLogObjectFn release = nullptr;
        IOrnLogInterface* logInterface = nullptr;
        code = component->GetLogObject(&logObject, &release);
        if (OrnSucceeded(code)) {
            // Only version 3 is asked of a component. If it is refused, the log object goes back
            // through its release function and m_logObject stays null, so the destructor has
            // nothing to release for this route.
            code = logObject->GetLogInterface(kIidOrnLogInterface3, &logInterface);
            if (OrnFailed(code) && release != nullptr) {
                release(logObject);
            }
        }
        component->Release();
        if (OrnSucceeded(code)) {
            m_logObject = logObject;
            m_releaseLogObject = release;
            m_interface = logInterface;
            m_version = 3;
            return rc::Ok;
        }
    }
    // Then the library file.
    code = LoadLogLibrary();
    if (OrnFailed(code)) {
        return code;
    }
    auto getObject = reinterpret_cast<OrnGetLogObjectFn>(m_getExport("OrnGetLogObject"));
    m_releaseExport = reinterpret_cast<OrnReleaseLogObjectExportFn>(m_getExport("OrnReleaseLogObject"));
    // Both exports are required, so that an interface taken from the library can be returned.
    // Clearing m_releaseExport makes LoadedFromFile report false; the library itself stays loaded
    // until the destructor calls m_unload.
    if (getObject == nullptr || m_releaseExport == nullptr) {
        m_releaseExport = nullptr;
        return rc::FileNotFound;
    }
    const struct {
        const OrnGuid* id;
        std::uint32_t version;
    } versions[] = {{&kIidOrnLogInterface3, 3}, {&kIidOrnLogInterface2, 2}, {&kIidOrnLogInterface1, 1}};
    // Newest first. With a library that offers only version 2, the first request gives
    // IncompatibleBuffer, the second succeeds and m_version becomes 2. Another kind of failure
    // stops the search, and if all three are refused the last IncompatibleBuffer is returned.
    for (const auto& v : versions) {
        void* logInterface = nullptr;
        code = getObject(v.id, &logInterface);
        if (code == rc::IncompatibleBuffer) {
            continue; // this version is not offered; ask for the next
        }
        if (OrnFailed(code)) {
            return code;
        }
        m_fileInterface = logInterface;
        m_interface = static_cast<IOrnLogInterface*>(logInterface);
        m_version = v.version;
        return rc::Ok;
    }
    return code;
}

OrnCode OrnLogLibrary::LoadLogLibrary()
{
    // Only ever the installation folder: never "." or another relative
    // folder, which would load whatever lies in the current folder.
    if (m_libraryFolder.empty()) {
        const OrnCode code = Environment().installPath(m_libraryFolder);
        if (OrnFailed(code)) {
            m_libraryFolder.clear();
            return code;
        }
    }
    return LoadFrom(m_libraryFolder);
}

OrnCode OrnLogLibrary::LoadFrom(const std::u16string& folder)
{
    if (folder.empty()) {
        return rc::BadArgument;
    }
    return Environment().loadLibrary(Combine(folder, kLogLibraryFile), m_getExport, m_unload);
}

OrnCode OrnLogLibrary::LoadConfiguration(const char16_t* fileName, bool secondary)
{
    IOrnLogInterface* log = Interface();
    // When Interface returns null, the base status is reported if it failed, since no load was
    // tried then; otherwise the load result is.
    if (log == nullptr) {
        return OrnFailed(m_baseStatus) ? m_baseStatus : m_loadStatus;
    }
    return secondary ? log->LoadSecondaryConfiguration(fileName) : log->LoadConfiguration(fileName);
}

OrnCode OrnLogLibrary::SetLogFolders(const char16_t* existing, const char16_t* created, bool secondary)
{
    IOrnLogInterface* log = Interface();
    if (log == nullptr) {
        return OrnFailed(m_baseStatus) ? m_baseStatus : m_loadStatus;
    }
    if (m_version < 2) {
        return rc::IncompatibleBuffer;
    }
    return secondary ? log->SetSecondaryLogFolders(existing, created) : log->SetLogFolders(existing, created);
}

OrnCode OrnLogLibrary::IsConfigured(bool secondary, bool* configured)
{
    IOrnLogInterface* log = Interface();
    if (log == nullptr) {
        return OrnFailed(m_baseStatus) ? m_baseStatus : m_loadStatus;
    }
    *configured = secondary ? log->IsSecondaryConfigured() : log->IsConfigured();
    return rc::Ok;
}

void OrnLogLibrary::GetLogger(OrnLogger** logger, const char16_t* name, bool secondary)
{
    *logger = nullptr;
    if (IOrnLogInterface* log = Interface()) {
        if (secondary) {
            log->GetSecondaryLogger(logger, name);
        } else {
            log->GetLogger(logger, name);
        }
    }
}

void LogLibraryRef::Release()
{
    if (m_library != nullptr) {
        m_library->Release();
        m_library = nullptr;
    }
}

LogLibraryRef GetLogLibrary()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance == nullptr) {
        g_instance = new (std::nothrow) OrnLogLibrary();
        if (g_instance == nullptr) {
            return LogLibraryRef();
        }
    }
    // A new object starts at count 1, which belongs to g_instance, so the first caller brings it
    // to 2. Counting inside the lock keeps ReleaseLogLibraryAtUnload from dropping the last
    // reference between the lookup and AddRef.
    g_instance->AddRef();
    return LogLibraryRef(g_instance);
}

void ResetLogLibraryForTesting()
{
    ReleaseLogLibraryAtUnload();
}

void ReleaseLogLibraryAtUnload()
{
    OrnLogLibrary* old;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        old = g_instance;
        g_instance = nullptr;
    }
    // Released outside the lock, because dropping the last reference runs the destructor and may
    // unload the library, work that should not hold up callers of GetLogLibrary.
    if (old != nullptr) {
        old->Release();
    }
}

OrnCode BuildLogDirectory(std::u16string& folder)
{
    std::u16string candidate;
    if (OrnSucceeded(OrnLogLibrary::Environment().productDataFolder(12, u"log", candidate))) {
        if (DirectoryExists(candidate)) {
            folder = candidate;
            return rc::Ok;
        }
    }
    return OrnLogLibrary::Environment().ownModuleFolder(folder);
}

OrnCode CreateLogDirectory(std::uint32_t flags, const char16_t* subPath, std::u16string& folder)
{
    std::u16string path;
    // Bit 4 selects kind 13. For flags 11 (8 + 2 + 1) it is clear, so the kind is 14, and the mask
    // 3 below leaves 3, so the security step runs.
    OrnCode code = OrnLogLibrary::Environment().productDataFolder((flags & 4) != 0 ? 13 : 14, subPath, path);
    if (OrnFailed(code)) {
        return code;
    }
    code = CreateDirectoryWithParents(path);
    if (OrnFailed(code) && code != rc::AlreadyExists) {
        return code;
    }
    // Flag 2 asks for a mandatory label and flag 1 for an access entry; on
    // this machine both come down to the folder itself (never what a link in
    // its place points to) being owned by the service with mode 0750. Flag 8
    // would let a failure of this step pass, for systems that cannot label;
    // here labelling cannot fail on its own, so a failure means the folder is
    // not the service's own plain folder, and no record may go there.
    if ((flags & 3) != 0) {
        code = ApplyLogFolderSecurity({path.data(), path.size()}, flags);
        if (OrnFailed(code)) {
            return code;
        }
    }
    folder = path;
    return rc::Ok;
}

namespace {

OrnCode LoadConfigurationInFamily(const char16_t* fileName, bool secondary)
{
    std::u16string existing;
    OrnCode code = BuildLogDirectory(existing);
    if (OrnFailed(code)) {
        return code;
    }
    LogLibraryRef library = GetLogLibrary();
    if (library.Get() == nullptr) {
        return rc::OutOfMemory;
    }
    // Before the first load the default route order applies.
    library->ClearLibraryFolder();
    // The created folder is made the service's again at every load, not
    // only the first: a mode changed in between does not last.
    std::u16string created;
    code = CreateLogDirectory(11, u"log", created);
    if (OrnFailed(code)) {
        return code;
    }
    bool configured = false;
    // A failed query counts as not configured, and SetLogFolders then returns the cause. An
    // unconfigured interface of version 1 stops here with IncompatibleBuffer, while a family
    // already configured skips this step and still loads the file.
    if (OrnFailed(library->IsConfigured(secondary, &configured)) || !configured) {
        code = library->SetLogFolders(existing.c_str(), created.c_str(), secondary);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return library->LoadConfiguration(fileName, secondary);
}

} // namespace

OrnCode LoadLogConfiguration(const char16_t* fileName)
{
    return LoadConfigurationInFamily(fileName, false);
}
OrnCode LoadSecondaryLogConfiguration(const char16_t* fileName)
{
    return LoadConfigurationInFamily(fileName, true);
}
