// Loads a shared library by absolute path and finds its exports. A relative
// path, or a bare name that the dynamic loader would search for, is refused:
// nothing is ever loaded from the current folder.
#pragma once

#include "platform/framework/FwCodes.h"

#include <string_view>

class OrnBasSharedLibraryLoader {
public:
    OrnBasSharedLibraryLoader() = default;
    ~OrnBasSharedLibraryLoader() { Unload(); }
    OrnBasSharedLibraryLoader(const OrnBasSharedLibraryLoader&) = delete;
    OrnBasSharedLibraryLoader& operator=(const OrnBasSharedLibraryLoader&) = delete;

    // `path` in Windows form below the machine root, or an absolute POSIX
    // path. 0xE0010002 for relative paths, 0xE001004C when it cannot be
    // loaded. A library loaded before is unloaded first.
    [[nodiscard]] FwCode Load(std::u16string_view path);
    // The address of an export, or null.
    void* GetExport(const char* name) const;
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};
