// The maker's trust library ("ornclita.dll" in the installation folder):
// loaded, initialised and bound on the first certificate that is not
// pinned, asked whether a certificate digest belongs to a trusted signer,
// and released again. A host without the library refuses every unpinned
// certificate (the load fails with the loader's code).
//
// A library object belongs to one trust callback on one thread. Codes: the
// installation path's and the loader's codes, the library's own results,
// 0xE0010045 for an answer without the required bits, 0xE0010001 without
// memory.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

// A dynamically loaded module of the maker with its init/finish exports.
class CQModuleHandle {
public:
    using InitFn = std::int32_t (*)();

    CQModuleHandle() = default;
    virtual ~CQModuleHandle();
    CQModuleHandle(const CQModuleHandle&) = delete;
    CQModuleHandle& operator=(const CQModuleHandle&) = delete;

    // Called once both module exports are bound; binds nothing here.
    [[nodiscard]] virtual OrnCode BindFunctions() { return rc::Ok; }

    // Loads, binds and initialises; a failure after the load unloads.
    [[nodiscard]] OrnCode Load(const char16_t* path);
    [[nodiscard]] OrnCode GetProcAddress(const char16_t* name, void** function);
    // The result of OrnModuleFinish when it ran, else 0.
    [[nodiscard]] OrnCode Unload();

    InitFn moduleInit = nullptr;
    InitFn moduleFinish = nullptr;
    std::uint8_t initialised = 0;
    void* moduleHandle = nullptr;
    std::uint8_t loaded = 0;
};

class CQTamaroLibrary : public CQModuleHandle {
public:
    ~CQTamaroLibrary() override;
    [[nodiscard]] OrnCode BindFunctions() override;

    void* getInstance = nullptr;
    void* getInstanceNamespace = nullptr;
    void* setLogger = nullptr;
    void* setBinaryPath = nullptr;
    void* setTempPath = nullptr;
    void* setRegistryPath = nullptr;
    void* setLogPath = nullptr;
    void* setPyxLoaderName = nullptr;
    void* createNamespace = nullptr;
    void* instance = nullptr;

private:
    void ClearFunctions();
};

// Loads the library into `holder` unless it holds one; on failure the
// holder stays empty, so the next request tries again.
[[nodiscard]] OrnCode LoadTamaroLibrary(CQTamaroLibrary** holder);
// Releases the instance, unloads and frees the library, empties the holder.
void DestroyTamaroLibrary(CQTamaroLibrary** holder);
// 0 when the library trusts the certificate with this SHA-256 digest;
// 0xE0010045 for a refusal, or the query's own failure.
[[nodiscard]] OrnCode QueryTamaroTrust(CQTamaroLibrary* library, const std::uint8_t digest[32]);
