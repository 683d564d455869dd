/*
 * Loads the plug-in module with dlopen and forwards calls to its four exports. m_handle is set
 * only after all four are resolved, so a non-null handle means that the function pointers can be
 * called. Load comes first and Unload last; the forwarding methods check the handle each time.
 */
#include "host/PluginModule.h"

#include <dlfcn.h>

PluginModule::~PluginModule()
{
    Unload();
}

OrnCode PluginModule::Load(const std::string& path, std::string& error)
{
    if (m_handle != nullptr) {
        error = "a module is loaded already";
        return rc::WrongState;
    }
    // Only an absolute path: a bare name would go through the library
    // search path, and a relative one would depend on the working folder.
    if (path.empty() || path[0] != '/') {
        error = "the module path must be absolute: \"" + path + "\"";
        return rc::BadArgument;
    }
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
    // the module's symbols out of the lookup for libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return rc::FileNotFound;
    }
    m_init = reinterpret_cast<OrnModuleInitFn>(::dlsym(handle, "OrnModuleInit"));
    m_finish = reinterpret_cast<OrnModuleFinishFn>(::dlsym(handle, "OrnModuleFinish"));
    m_lockCount = reinterpret_cast<GetLockCountFn>(::dlsym(handle, "GetLockCount"));
    m_getObject = reinterpret_cast<GetOrnObjectFn>(::dlsym(handle, "GetOrnObject"));
    if (m_init == nullptr || m_finish == nullptr || m_lockCount == nullptr || m_getObject == nullptr) {
        error = path + " lacks one of the exports OrnModuleInit, OrnModuleFinish, GetLockCount, GetOrnObject";
        ::dlclose(handle);
        // These would point into the file just closed. m_handle is still null, so Load can be
        // tried again.
        m_init = nullptr;
        m_finish = nullptr;
        m_lockCount = nullptr;
        m_getObject = nullptr;
        return rc::BadData;
    }
    m_handle = handle;
    return rc::Ok;
}

OrnCode PluginModule::Init()
{
    return m_handle != nullptr ? m_init() : rc::NotOpened;
}

OrnCode PluginModule::GetPlugin(IQServicePlugin** plugin)
{
    if (m_handle == nullptr) {
        return rc::NotOpened;
    }
    void* object = nullptr;
    const OrnCode code = m_getObject(&kIidQServicePlugin, &object);
    if (OrnFailed(code)) {
        return code;
    }
    // A success code without an object counts as bad data, so Ok means that the caller got a
    // plug-in.
    if (object == nullptr) {
        return rc::BadData;
    }
    *plugin = static_cast<IQServicePlugin*>(object);
    return rc::Ok;
}

// Must be asked before Unload, since without a module the answer is 0 whatever the count was.
std::uint32_t PluginModule::LockCount()
{
    return m_handle != nullptr ? m_lockCount() : 0;
}

OrnCode PluginModule::Finish()
{
    return m_handle != nullptr ? m_finish() : rc::NotOpened;
}

void PluginModule::Unload()
{
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}
