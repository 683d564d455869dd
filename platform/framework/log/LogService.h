// The process-wide state of the log library stand-in: two families of
// loggers (primary and secondary), each with its configuration, its folders
// and its loggers. Loggers live as long as the process.
#pragma once

#include "platform/framework/log/OrnLogComponent.h"

#include <string>
#include <vector>

class LogService final : public IOrnLogObject, public IOrnLogInterface {
public:
    static LogService& Instance();

    [[nodiscard]] FwCode GetLogInterface(const OrnGuid& interfaceId, IOrnLogInterface** out) override;

    void GetLogger(OrnLogger** logger, const char16_t* name) override;
    bool IsConfigured() override;
    void GetSecondaryLogger(OrnLogger** logger, const char16_t* name) override;
    bool IsSecondaryConfigured() override;
    [[nodiscard]] FwCode LoadConfiguration(const char16_t* fileName) override;
    [[nodiscard]] FwCode LoadSecondaryConfiguration(const char16_t* fileName) override;
    [[nodiscard]] FwCode SetLogFolders(const char16_t* existingFolder,
                                       const char16_t* createdFolder) override;
    [[nodiscard]] FwCode SetSecondaryLogFolders(const char16_t* existingFolder,
                                                const char16_t* createdFolder) override;

    // Forgets configurations and folders; loggers already handed out stay
    // valid and fall back to "off".
    void ResetForTesting();

private:
    LogService() = default;
    ~LogService() = default;
};

// Reads a configuration text (the format is in README.md). Exposed for
// tests of the parser.
struct LogConfigEntry {
    std::u16string name; // "*" for the default
    std::int32_t threshold;
    std::uint32_t flags;
    std::string file;
};
[[nodiscard]] FwCode ParseLogConfiguration(const std::string& text, std::vector<LogConfigEntry>* entries);
