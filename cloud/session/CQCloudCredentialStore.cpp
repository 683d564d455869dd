/*
 * Reads and writes named configuration strings through one storage object, and picks the API base
 * URL. The identity getters and setters are thin names over Get and Set, which add the logging.
 * GetUrl builds on Get: a stored override wins if it passes the https check, otherwise the
 * built-in URL is used. IsBeta reads the registry instead of the storage, and its answer tells the
 * caller which of the two URL getters to use.
 */
#include "cloud/session/CQCloudCredentialStore.h"

#include "base/log/OrnLog.h"
#include "base/strings/OrnWideStringOutput.h"
#include "cloud/api/CQCloudApiClient.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"

#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{758CA0C3-1396-4E36-9B82-93300C07496F}";

CQCloudCredentialStore::CQCloudCredentialStore(OrnLogger* logger, std::unique_ptr<CQConfigStorage> storage)
    : m_logger(logger), m_storage(std::move(storage))
{
    if (!m_storage) {
        m_storage.reset(new (std::nothrow) CQConfigStorage());
    }
    // Get and Set use m_storage without a null test, so Status must be checked before any other
    // call.
    m_status = m_storage ? m_storage->ConstructionStatus() : rc::OutOfMemory;
}

OrnCode CQCloudCredentialStore::Get(const char16_t* name, OrnWideString& out)
{
    ORN_LOG_TRACE(m_logger, name);
    OrnWideStringOutput output(out);
    const OrnCode r = m_storage->GetString({name, std::char_traits<char16_t>::length(name)}, output);
    if (OrnFailed(r)) {
        // The log gets the name and the code but not the value, since tokens pass through here
        // too.
        ORN_LOG_WARNING(m_logger, name, OrnLogResult{r});
    }
    return r;
}

OrnCode CQCloudCredentialStore::Set(const char16_t* name, const OrnWideString& value)
{
    ORN_LOG_TRACE(m_logger, name);
    const OrnCode r = m_storage->SetString({name, std::char_traits<char16_t>::length(name)},
                                           {value.Data(), value.Length()});
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{r});
    }
    return r;
}

OrnCode CQCloudCredentialStore::GetDeviceId(OrnWideString& out) { return Get(u"CCDeviceId", out); }
OrnCode CQCloudCredentialStore::SetDeviceId(const OrnWideString& value) { return Set(u"CCDeviceId", value); }
OrnCode CQCloudCredentialStore::GetQevId(OrnWideString& out) { return Get(u"CCQevId", out); }
OrnCode CQCloudCredentialStore::SetQevId(const OrnWideString& value) { return Set(u"CCQevId", value); }
OrnCode CQCloudCredentialStore::GetUserToken(OrnWideString& out) { return Get(u"CCUserToken", out); }
OrnCode CQCloudCredentialStore::SetUserToken(const OrnWideString& value) { return Set(u"CCUserToken", value); }
OrnCode CQCloudCredentialStore::GetAdminToken(OrnWideString& out) { return Get(u"CCAdminToken", out); }
OrnCode CQCloudCredentialStore::SetAdminToken(const OrnWideString& value) { return Set(u"CCAdminToken", value); }

// Every failure on the way answers false, so a missing key, a missing value or a read error all
// mean production.
bool CQCloudCredentialStore::IsBeta()
{
    ORN_LOG_TRACE(m_logger, u"IsBeta");
    OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
    if (OrnBasWinRegistryHandle::IsWow64ViewModeSupported()) {
        const std::int32_t r = key.SetViewMode(2);
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
            return false;
        }
    }
    if (OrnFailed(key.OpenKeyIfExists(u"Software\\Orn\\Setup"))) {
        ORN_LOG_VERBOSE(m_logger, u"no setup key");
        return false;
    }
    bool beta = false;
    if (!key.ValueExists(u"beta")) {
        ORN_LOG_VERBOSE(m_logger, u"no beta value");
    } else {
        std::u16string value;
        const std::int32_t r = key.GetStringValue(value, u"beta");
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        } else {
            // An exact text match: "01" or "true" still means production.
            beta = value == u"1";
        }
    }
    (void)key.CloseKey(); // the value is read already
    ORN_LOG_INFO(m_logger, beta ? u"beta endpoint" : u"production endpoint");
    return beta;
}

namespace {

// An override is used only as an absolute https URL with a host: anything
// else (another scheme, a relative text, blanks or control characters)
// would send the tokens somewhere the certificate check does not cover.
bool IsAbsoluteHttpsUrl(std::u16string_view url)
{
    constexpr std::u16string_view kScheme = u"https://";
    // Needs at least one character after the scheme; this also keeps the indexing below in range.
    if (url.size() <= kScheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char16_t c = url[i];
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (c != kScheme[i]) {
            return false;
        }
    }
    const char16_t first = url[kScheme.size()];
    if (first == u'/' || first == u'?' || first == u'#' || first == u'@' || first == u':') {
        return false;
    }
    for (const char16_t c : url) {
        // A backslash is refused because some URL parsers read it as a slash, which would change
        // where the host ends.
        if (c <= u' ' || c == 0x7F || c == u'\\') {
            return false;
        }
    }
    return true;
}

} // namespace

// A failed read and an empty override are both treated as no override, so neither reaches the
// caller as an error.
OrnCode CQCloudCredentialStore::GetUrl(const char16_t* name, const std::u16string& builtIn, OrnWideString& out)
{
    if (OrnSucceeded(Get(name, out)) && !out.IsEmpty()) {
        if (IsAbsoluteHttpsUrl(std::u16string_view(out.Data(), out.Length()))) {
            return rc::Ok;
        }
        ORN_LOG_WARNING(m_logger, name, u"not an absolute https URL: the built-in URL applies");
    }
    ORN_LOG_INFO(m_logger, name, std::u16string_view(builtIn));
    // Replaces whatever the rejected override left in out.
    const OrnCode r = out.AssignRange(builtIn.data(), builtIn.data() + builtIn.size());
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
    return r;
}

OrnCode CQCloudCredentialStore::GetBetaUrl(OrnWideString& out)
{
    return GetUrl(u"CCUrlBeta", CQCloudApiClient::BetaBaseUrl(), out);
}

OrnCode CQCloudCredentialStore::GetProductionUrl(OrnWideString& out)
{
    return GetUrl(u"CCUrl", CQCloudApiClient::ProductionBaseUrl(), out);
}
