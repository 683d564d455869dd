// Keeps the device's cloud identity between runs and chooses the API
// endpoint: device id, account id and both tokens as configuration strings
// ("CCDeviceId", "CCQevId", "CCUserToken", "CCAdminToken") of a machine-wide
// CQConfigStorage; the base URLs from "CCUrl" / "CCUrlBeta" or the built-in
// origins; beta when "beta" under HKLM "Software\Orn\Setup" is exactly "1".
//
// Owned by the cloud session, called under its call lock. Getters answer
// the storage's code for a missing value (logged as a warning, never the
// value); the URL getters fail only when memory runs out.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQConfigStorage.h"

#include <memory>

class CQCloudCredentialStore {
public:
    // storage null: a machine-wide configuration storage of its own.
    explicit CQCloudCredentialStore(OrnLogger* logger, std::unique_ptr<CQConfigStorage> storage = nullptr);
    virtual ~CQCloudCredentialStore() = default;
    CQCloudCredentialStore(const CQCloudCredentialStore&) = delete;
    CQCloudCredentialStore& operator=(const CQCloudCredentialStore&) = delete;

    [[nodiscard]] OrnCode Status() const { return m_status; }

    [[nodiscard]] virtual OrnCode GetDeviceId(OrnWideString& out);
    [[nodiscard]] virtual OrnCode SetDeviceId(const OrnWideString& value);
    [[nodiscard]] virtual OrnCode GetQevId(OrnWideString& out);
    [[nodiscard]] virtual OrnCode SetQevId(const OrnWideString& value);
    [[nodiscard]] virtual OrnCode GetUserToken(OrnWideString& out);
    [[nodiscard]] virtual OrnCode SetUserToken(const OrnWideString& value);
    [[nodiscard]] virtual OrnCode GetAdminToken(OrnWideString& out);
    [[nodiscard]] virtual OrnCode SetAdminToken(const OrnWideString& value);
    virtual bool IsBeta();
    [[nodiscard]] virtual OrnCode GetBetaUrl(OrnWideString& out);
    [[nodiscard]] virtual OrnCode GetProductionUrl(OrnWideString& out);

private:
    [[nodiscard]] OrnCode Get(const char16_t* name, OrnWideString& out);
    [[nodiscard]] OrnCode Set(const char16_t* name, const OrnWideString& value);
    [[nodiscard]] OrnCode GetUrl(const char16_t* name, const std::u16string& builtIn, OrnWideString& out);

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    std::unique_ptr<CQConfigStorage> m_storage;
};
