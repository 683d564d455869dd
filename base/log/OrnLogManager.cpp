/*
 * Serves named loggers, with one configuration file per manager. A request loads that file through
 * the log library unless an earlier load succeeded, then asks the shared library object for the
 * logger. Counted references own the managers, and four of them live in function statics, each
 * created on its first use.
 */
#include "base/log/OrnLogManager.h"

#include "base/log/OrnLogLibrary.h"

#include <new>

namespace {

OrnCode GetFromFamily(const std::u16string& configFile, std::atomic<bool>& configured, const char16_t* name,
                      OrnLogger** logger, bool secondary)
{
    // Without a place for the result nothing is loaded, and the call still counts as a success.
    if (logger == nullptr) {
        return rc::Ok;
    }
    if (!configured.load() && !configFile.empty()) {
        const OrnCode code = secondary ? LoadSecondaryLogConfiguration(configFile.c_str())
                                       : LoadLogConfiguration(configFile.c_str());
        // A failed load leaves the flag false, so the next request tries again; this one still
        // asks for its logger and returns Ok.
        if (OrnSucceeded(code)) {
            configured.store(true);
        }
    }
    *logger = nullptr;
    LogLibraryRef library = GetLogLibrary();
    if (library.Get() != nullptr) {
        library->GetLogger(logger, name, secondary);
    }
    return rc::Ok;
}

// A process-wide manager, created on first use and kept until the module
// goes; a manager that cannot be created yields null rather than a private
// copy that would be released before the caller uses it.
OrnLogManager* Managed(OrnLogManagerRef& holder, const char16_t* configFile)
{
    if (holder.Get() == nullptr) {
        (void)holder.Create(configFile); // a failure leaves the holder empty: null below
    }
    return holder.Get();
}

} // namespace

OrnCode OrnLogManager::GetSecondaryLogger(const char16_t* name, OrnLogger** logger)
{
    return GetFromFamily(m_secondaryConfigFile, m_secondaryConfigured, name, logger, true);
}

OrnCode OrnLogManager::GetLogger(const char16_t* name, OrnLogger** logger)
{
    return GetFromFamily(m_configFile, m_configured, name, logger, false);
}

OrnLogManagerRef::OrnLogManagerRef(const OrnLogManagerRef& other) : m_manager(other.m_manager)
{
    if (m_manager != nullptr) {
        m_manager->m_refCount.fetch_add(1);
    }
}

OrnLogManagerRef& OrnLogManagerRef::operator=(const OrnLogManagerRef& other)
{
    // References to the same manager, self-assignment included, need no change; otherwise Release
    // could delete the manager about to be taken over.
    if (m_manager != other.m_manager) {
        Release();
        m_manager = other.m_manager;
        if (m_manager != nullptr) {
            m_manager->m_refCount.fetch_add(1);
        }
    }
    return *this;
}

OrnCode OrnLogManagerRef::Create(const char16_t* configFile)
{
    OrnLogManager* manager = nullptr;
    // nothrow covers just the manager's own memory; building the string argument can still throw
    // bad_alloc.
    try {
        manager = new (std::nothrow) OrnLogManager(configFile != nullptr ? configFile : u"");
    } catch (const std::bad_alloc&) {
        manager = nullptr;
    }
    if (manager == nullptr) {
        return rc::OutOfMemory;
    }
    // The old manager goes only after the new one exists, so a failed Create keeps what was held.
    Release();
    m_manager = manager;
    return rc::Ok;
}

void OrnLogManagerRef::Release()
{
    if (m_manager != nullptr) {
        if (m_manager->m_refCount.fetch_sub(1) == 1) {
            delete m_manager;
        }
        m_manager = nullptr;
    }
}

OrnLogManager* GetHttpLogManager()
{
    // Both statics are initialised once, even with several threads calling, so a null from a
    // failed creation is kept and not retried.
    static OrnLogManagerRef holder;
    static OrnLogManager* manager = Managed(holder, u"qhttplog.cfg");
    return manager;
}

OrnLogManager* GetValidatorLogManager()
{
    static OrnLogManagerRef holder;
    static OrnLogManager* manager = Managed(holder, u"qadvalidatorlog.cfg");
    return manager;
}

OrnLogManager* GetPluginLogManager()
{
    static OrnLogManagerRef holder;
    static OrnLogManager* manager = Managed(holder, u"qsvcplglog.cfg");
    return manager;
}

OrnLogManager* GetConfigLogManager()
{
    static OrnLogManagerRef holder;
    static OrnLogManager* manager = Managed(holder, u"qconfiglog.cfg");
    return manager;
}
