// Hands out loggers for one log configuration file, loading that
// configuration into the log library the first time it succeeds.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/log/OrnLogger.h"

#include <atomic>
#include <cstdint>
#include <string>

class OrnLogManager final {
public:
    // Both operations always return 0; the out logger stays absent when no
    // logger could be had.
    [[nodiscard]] virtual OrnCode GetSecondaryLogger(const char16_t* name, OrnLogger** logger);
    [[nodiscard]] virtual OrnCode GetLogger(const char16_t* name, OrnLogger** logger);

    bool IsConfigured() const { return m_configured.load(); }

private:
    friend class OrnLogManagerRef;
    explicit OrnLogManager(std::u16string configFile) : m_configFile(std::move(configFile)) {}
    ~OrnLogManager() = default;

    std::u16string m_secondaryConfigFile; // empty in every manager of the module
    std::u16string m_configFile;
    // Two threads asking for their first logger may both load the
    // configuration; the flags themselves never race.
    std::atomic<bool> m_secondaryConfigured{false};
    std::atomic<bool> m_configured{false};
    std::atomic<std::uint32_t> m_refCount{1};
};

// A counted reference to a manager; the last one destroys it.
class OrnLogManagerRef {
public:
    OrnLogManagerRef() = default;
    OrnLogManagerRef(const OrnLogManagerRef& other);
    OrnLogManagerRef& operator=(const OrnLogManagerRef& other);
    ~OrnLogManagerRef() { Release(); }

    // A new manager for `configFile` (count 1), replacing what was held.
    [[nodiscard]] OrnCode Create(const char16_t* configFile);
    void Release();
    OrnLogManager* Get() const { return m_manager; }

private:
    OrnLogManager* m_manager = nullptr;
};

// The four process-wide managers. Null only when a manager could not be
// created (then no logger can be had from it either).
OrnLogManager* GetHttpLogManager();
OrnLogManager* GetValidatorLogManager();
OrnLogManager* GetPluginLogManager();
OrnLogManager* GetConfigLogManager();
