// The plug-in module as the host loads it: by absolute path, through its
// four exports.
#pragma once

#include "base/core/ResultCodes.h"
#include "plugin/IQServicePlugin.h"

#include <cstdint>
#include <string>

class PluginModule {
public:
    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // Loads the file and resolves the four exports. A relative path, a file
    // that does not load or a missing export gives a failure and the reason
    // in `error`; nothing stays loaded then.
    [[nodiscard]] OrnCode Load(const std::string& path, std::string& error);
    [[nodiscard]] OrnCode Init();
    // The plug-in object, with a reference for the caller.
    [[nodiscard]] OrnCode GetPlugin(IQServicePlugin** plugin);
    std::uint32_t LockCount();
    [[nodiscard]] OrnCode Finish();
    // Unloads the file (after Finish).
    void Unload();
    bool Loaded() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
    OrnModuleInitFn m_init = nullptr;
    OrnModuleFinishFn m_finish = nullptr;
    GetLockCountFn m_lockCount = nullptr;
    GetOrnObjectFn m_getObject = nullptr;
};
