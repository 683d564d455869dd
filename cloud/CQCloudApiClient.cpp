/*
 * Turns operations on accounts, devices, invitations and app actions into HTTP requests to a cloud
 * service. A request picks a token from the shared credentials record, checks that the fields it
 * needs are filled, builds a percent-encoded URL and a body, and goes out through Exchange, the
 * one place that uses the HTTP client. Finish then maps the HTTP status to a result code, which
 * the observer may replace. Authenticate, CreateQev and the two accept calls also parse the reply
 * into the record, so later calls depend on them, or on a record filled elsewhere, for their ids
 * and tokens.
 */
#include "cloud/CQCloudApiClient.h"

#include "base/log/OrnLog.h"
#include "cloud/CQCloudReplies.h"
#include "cloud/CQCloudResult.h"
#include "document/CQJsonValue.h"
#include "document/JsonText.h"
#include "platform/machine/Settings.h"
#include "platform/sys/OrnUtfCodec.h"

#include <iterator>
#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{B2D94E17-5A60-4C3B-9F18-7E2A64C0D853}";

namespace {

constexpr char16_t kBuiltInProduction[] = u"https://api.qev-cloud.example";
constexpr char16_t kBuiltInBeta[] = u"https://beta-api.qev-cloud.example";

// Runs f and turns a failed allocation into a return code, so that string building inside the
// methods doesn't throw bad_alloc at their callers. Other exception types pass through. Helpers
// that build strings without a Guard of their own, such as AccountUrl, have to be called from
// inside one.
template <class F>
OrnCode Guard(F&& f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

// A null pointer becomes an empty view, so code that goes through View treats null and empty text
// alike.
std::u16string_view View(const char16_t* text)
{
    return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

std::u16string_view View(const OrnWideString& text)
{
    return std::u16string_view(text.Data(), text.Length());
}

// Null counts as empty here, so a null argument matches a field that isn't filled in.
bool Same(const char16_t* argument, const OrnWideString& field)
{
    return View(argument) == View(field);
}

// The match is exact and case-sensitive: "Local" is taken as an ordinary id.
bool IsLocal(const char16_t* argument)
{
    return View(argument) == u"local";
}

// A value inside the quoted Authorization parameter may hold neither the
// closing quotation mark nor anything that ends the header line.
bool QuotableValue(std::u16string_view value)
{
    for (char16_t c : value) {
        // Refuses the control characters below 0x20, which include CR and LF, as well as DEL and
        // the quotation mark. An empty value passes, so callers that need a token test for that
        // themselves.
        if (c < 0x20 || c == 0x7F || c == u'"') {
            return false;
        }
    }
    return true;
}

OrnCode Assign(OrnWideString& target, std::u16string_view text)
{
    // Empty text empties the target instead of passing an empty range on, so assigning null or ""
    // through View clears a field.
    if (text.empty()) {
        target.Destroy();
        return rc::Ok;
    }
    return target.AssignRange(text.data(), text.data() + text.size());
}

// A setting that is absent and one that is present but empty both give the built-in value;
// otherwise the UTF-8 setting is converted to UTF-16.
std::u16string ReadSetting(std::string_view name, std::u16string_view builtIn)
{
    const std::optional<std::string> value = machine::Settings::GetString(name);
    if (!value || value->empty()) {
        return std::u16string(builtIn);
    }
    return orn::utf::Utf8ToUtf16(*value);
}

// A caller's JSON text inserted as a member value must be one JSON value,
// or it could add members of its own.
bool IsJsonValue(const char16_t* text)
{
    if (text == nullptr) {
        return false;
    }
    CQJsonValue value;
    return OrnSucceeded(ParseJson(value, View(text)));
}

OrnCode WideFrom(const std::u16string& text, OrnWideString& out)
{
    return Assign(out, text);
}

} // namespace

// Appends "/" and the id, encoded as UTF-8 bytes with percent escapes, so that an id can't add
// path levels or a query of its own. For example, "a b/c" is appended as "/a%20b%2Fc". If the
// strict conversion refuses the text, the result is BadData and url is left as it was.
OrnCode CQAppendUrlSegment(std::u16string& url, std::u16string_view id)
{
    return Guard([&] {
        std::string bytes;
        if (!orn::utf::Utf16ToUtf8Strict(id, bytes)) {
            return rc::BadData;
        }
        // An id made of dots alone, such as "..", has its dots escaped and becomes "%2E%2E", while
        // "v1.2" keeps its dot because it holds other characters too.
        const bool onlyDots = !bytes.empty() && bytes.find_first_not_of('.') == std::string::npos;
        static const char* digits = "0123456789ABCDEF";
        url += u'/';
        // The bytes are read as unsigned so that values from 0x80 up give a table index of 8 to 15
        // in the shift below, not a negative one.
        for (unsigned char c : bytes) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '_' || c == '~' || (c == '.' && !onlyDots);
            if (plain) {
                url += static_cast<char16_t>(c);
            } else {
                url += u'%';
                // The high four bits come first, then the low four: a slash is 0x2F, which gives
                // digits[2] and digits[15], so "%2F".
                url += static_cast<char16_t>(digits[c >> 4]);
                url += static_cast<char16_t>(digits[c & 15]);
            }
        }
        return rc::Ok;
    });
}

std::u16string CQCloudApiClient::ProductionBaseUrl()
{
    return ReadSetting("CloudProductionUrl", kBuiltInProduction);
}

std::u16string CQCloudApiClient::BetaBaseUrl()
{
    return ReadSetting("CloudBetaUrl", kBuiltInBeta);
}

// Needs the record, the HTTP client and the observer; if one is null, m_status becomes BadArgument
// and the record isn't touched. Otherwise the record's base URL is overwritten with the production
// one, so a caller that wants another base URL has to set it in the record after construction. A
// failure to store it also ends up in m_status.
CQCloudApiClient::CQCloudApiClient(CQCloudCredentials* record, CQHttpClient* http, IQCloudCallObserver* observer,
                                   OrnLogger* logger)
    : m_record(record), m_http(http), m_logger(logger), m_observer(observer)
{
    if (record == nullptr || http == nullptr || observer == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_status = Guard([&] { return Assign(m_record->baseUrl, ProductionBaseUrl()); });
}

// Builds the header value from the credential the form asks for. A user token abc gives QevAuth
// token="abc", and Form::Bearer changes the parameter name to bearer. A missing bearer is BadData,
// whereas a missing admin or user token is Unauthorized, so callers can tell the two cases apart.
// out is written only once the value has been accepted.
OrnCode CQCloudApiClient::BuildAuthorization(Form form, const char16_t* callerToken, std::u16string& out)
{
    std::u16string_view name = u"token";
    std::u16string_view value;
    switch (form) {
    case Form::Bearer:
        if (m_record->bearer.IsEmpty()) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
            return rc::BadData;
        }
        name = u"bearer";
        value = View(m_record->bearer);
        break;
    case Form::Admin:
    case Form::User: {
        const OrnWideString& token = form == Form::Admin ? m_record->adminToken : m_record->userToken;
        if (token.IsEmpty()) {
            ORN_LOG_TRACE(m_logger, form == Form::Admin ? u"no admin token" : u"no user token");
            return cloudrc::Unauthorized;
        }
        value = View(token);
        break;
    }
    case Form::AdminOrUser:
        // The admin token wins when both are present; the user token is the fallback.
        if (m_record->HasAdminToken()) {
            value = View(m_record->adminToken);
        } else if (m_record->HasUserToken()) {
            value = View(m_record->userToken);
        } else {
            return cloudrc::Unauthorized;
        }
        break;
    case Form::Caller:
        // The caller's token doesn't come from the record and isn't tested for being empty: null
        // or "" gives an empty quoted value.
        value = View(callerToken);
        break;
    }
    // The value is placed between the quotation marks without escaping, so it has to be checked
    // before it is appended. A token such as ab"c ends here with BadData and no request is sent.
    if (!QuotableValue(value)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    return Guard([&] {
        out.assign(u"QevAuth ");
        out.append(name);
        out.append(u"=\"");
        out.append(value);
        out.append(u"\"");
        return rc::Ok;
    });
}

// Succeeds if the field is filled and returns BadData if it is empty. The field is recognised by
// its address, so callers have to pass the record's own member and not a copy. With log set to
// false, an empty field is neither logged nor marked as logged.
OrnCode CQCloudApiClient::Need(const OrnWideString& field, bool log)
{
    // One bit per field of the record that a route may need.
    std::uint32_t bit = 0;
    // The position in this array fixes the bit in m_missingLogged: accountId is 1, deviceId 2,
    // baseUrl 4 and hardwareId 8. A field that isn't listed keeps bit 0 and is logged each time it
    // is found empty.
    const OrnWideString* const fields[] = {&m_record->accountId, &m_record->deviceId, &m_record->baseUrl,
                                           &m_record->hardwareId};
    for (std::uint32_t i = 0; i < std::size(fields); ++i) {
        if (fields[i] == &field) {
            bit = 1u << i;
        }
    }
    if (!field.IsEmpty()) {
        // Clearing the bit re-arms the log. If deviceId is empty for three logging calls, one line
        // is written; once a call has seen it filled, the next loss is logged again.
        m_missingLogged &= ~bit;
        return rc::Ok;
    }
    // Logged when the field goes missing, not at every retry: an unlinked
    // device tries its upload every 15 s.
    if (log && (bit == 0 || (m_missingLogged & bit) == 0)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        m_missingLogged |= bit;
    }
    return rc::BadData;
}

// Sends one request and returns the observer's view of the transport result. Success means that
// the exchange took place, not that the server agreed: an HTTP error status still has to go
// through Finish. For GET and DELETE, contentType and body are ignored.
OrnCode CQCloudApiClient::Exchange(Verb verb, const std::u16string& url, const std::u16string& auth,
                                   const char16_t* accept, const char16_t* contentType, const OrnWideString& body,
                                   std::uint16_t& status, OrnWideString& reply)
{
    OrnCode result = rc::Ok;
    switch (verb) {
    case Verb::Get:
        result = m_http->Get(url.c_str(), auth.c_str(), accept, status, reply);
        break;
    case Verb::Delete:
        result = m_http->Delete(url.c_str(), auth.c_str(), accept, status, reply);
        break;
    case Verb::Post:
        result = m_http->Post(url.c_str(), auth.c_str(), accept, contentType, body, status, reply);
        break;
    case Verb::Put:
        result = m_http->Put(url.c_str(), auth.c_str(), accept, contentType, body, status, reply);
        break;
    }
    // The observer sees successes as well as failures, and its answer replaces the client's code,
    // so the code logged and returned can differ from the one the client gave.
    const OrnCode code = m_observer->OnCallResult(result);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

// Maps the HTTP status to a result code. When the rule asks for observation, the observer gets
// that code with the rule's two other flags, and what it returns is the result; otherwise the
// mapped code goes straight back.
OrnCode CQCloudApiClient::Finish(std::uint16_t status, StatusRule rule)
{
    const OrnCode mapped = CQCloudResultFromStatus(status);
    if (rule.observe) {
        return m_observer->OnStatusResult(mapped, rule.deviceLevel, rule.otherTarget);
    }
    return mapped;
}

OrnCode CQCloudApiClient::FinishWithReply(std::uint16_t status, StatusRule rule, OrnWideString& reply)
{
    const OrnCode result = Finish(status, rule);
    // A body is kept for a success only if the status is exactly 200. For any other status that
    // ends as a success, the reply is emptied, so the caller doesn't take its text for the
    // requested data. On failure the reply is left as received.
    if (OrnSucceeded(result) && status != 200) {
        reply.Destroy();
    }
    return result;
}

// Carries out a whole call for routes whose reply text isn't needed: the exchange, then the
// status. The reply is dropped on return, so routes that read it use Exchange and Finish or
// FinishWithReply themselves.
OrnCode CQCloudApiClient::Simple(Verb verb, const std::u16string& url, const std::u16string& auth,
                                 const char16_t* accept, const char16_t* contentType, const OrnWideString& body,
                                 StatusRule rule)
{
    std::uint16_t status = 0;
    OrnWideString reply;
    const OrnCode exchanged = Exchange(verb, url, auth, accept, contentType, body, status, reply);
    if (OrnFailed(exchanged)) {
        return exchanged;
    }
    const OrnCode result = Finish(status, rule);
    // An observed result is returned unchanged, including any success code other than Ok. Without
    // observation, the various success codes are reduced to plain Ok, while failures pass through.
    return rule.observe || OrnFailed(result) ? result : rc::Ok;
}

// Adds members to the caller's JSON object by cutting off its closing brace and appending text,
// without parsing it. With a hardware id H, {"name":"x"} becomes
// {"name":"x","hw_id":"H","platform":"windows"}. The text has to start with "{" and end with "}"
// exactly; blanks outside the braces are refused.
OrnCode CQCloudApiClient::ExtendDeviceObject(const OrnWideString& device, bool requireHardwareId,
                                             OrnWideString& body)
{
    return Guard([&] {
        std::u16string text(View(device));
        // An object with at least one member, ending in its closing brace.
        const std::size_t inner = text.size() >= 2 ? text.find_last_not_of(u" \t\r\n", text.size() - 2)
                                                   : std::u16string::npos;
        if (text.empty() || text.front() != u'{' || text.back() != u'}' || inner == std::u16string::npos ||
            text[inner] == u'{') {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
            return rc::BadData;
        }
        text.pop_back();
        if (requireHardwareId && m_record->hardwareId.IsEmpty()) {
            return rc::BadData;
        }
        // A hardware id that is known is sent even when the route doesn't require it; otherwise
        // the member is left out.
        if (!m_record->hardwareId.IsEmpty()) {
            text += u",\"hw_id\":";
            OrnCode r = JsonWriteString(text, View(m_record->hardwareId));
            if (OrnFailed(r)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{r});
                return r;
            }
        }
        text += u",\"platform\":\"windows\"}";
        return WideFrom(text, body);
    });
}

// Null means "keep the present bearer" and reports success, while an empty string clears it.
OrnCode CQCloudApiClient::SetCredential(const char16_t* credential)
{
    if (credential == nullptr) {
        return rc::Ok;
    }
    return Guard([&] { return Assign(m_record->bearer, View(credential)); });
}

// Trades the bearer credential for the id and token that the service returns and stores them in
// the record. SetCredential, or another writer of the record, has to supply the bearer first. The
// bearer itself isn't cleared here.
OrnCode CQCloudApiClient::Authenticate()
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::Bearer, nullptr, auth);
        if (OrnFailed(r)) {
            return r;
        }
        if (OrnFailed(r = Need(m_record->baseUrl))) {
            return r;
        }
        const std::u16string url = std::u16string(View(m_record->baseUrl)) + u"/auth";
        std::uint16_t status = 0;
        OrnWideString reply;
        const OrnWideString empty;
        r = Exchange(Verb::Post, url, auth, kCloudMediaJson, kCloudMediaPlain, empty, status, reply);
        if (OrnFailed(r)) {
            return r;
        }
        // The status is settled before the reply is parsed, so the body of an error response isn't
        // read into the record.
        if (OrnFailed(r = Finish(status, {false, false, false}))) {
            return r;
        }
        r = CQReadIdAndTokenReply(View(reply), *m_record);
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
            return r;
        }
        return rc::Ok;
    });
}

// Ends the admin session on the server if there is one, then drops the bearer and the admin token
// but keeps the user token. Once the credentials are dropped, the return value tells whether the
// device is still linked: Unauthorized then means "logged out and not linked", not that the logout
// failed.
OrnCode CQCloudApiClient::Logout()
{
    return Guard([&] {
        OrnCode r = Need(m_record->baseUrl);
        if (OrnFailed(r)) {
            return r;
        }
        if (m_record->HasAdminToken()) {
            std::u16string auth;
            // If no header can be built from the admin token, the request is skipped and the
            // credentials are still dropped below.
            if (OrnSucceeded(BuildAuthorization(Form::Admin, nullptr, auth))) {
                const std::u16string url = std::u16string(View(m_record->baseUrl)) + u"/logout";
                std::uint16_t status = 0;
                OrnWideString reply;
                const OrnWideString empty;
                // A failed exchange is treated as status 200, so the method goes on to Finish and,
                // if that succeeds, to the clean-up.
                if (OrnFailed(Exchange(Verb::Post, url, auth, kCloudMediaPlain, kCloudMediaPlain, empty, status,
                                       reply))) {
                    // Going offline must not keep the account's credentials.
                    status = 200;
                }
                r = Finish(status, {true, true, false});
                // If the result for the status is a failure, the method stops here with the bearer
                // and admin token still in the record, so that the logout can be tried again.
                if (OrnFailed(r)) {
                    return r;
                }
            }
        }
        m_record->bearer.Destroy();
        m_record->adminToken.Destroy();
        // The device counts as linked only with all three: its own id, the account id and a user
        // token.
        const bool linked = !m_record->deviceId.IsEmpty() && !m_record->accountId.IsEmpty() &&
                            m_record->HasUserToken();
        return linked ? rc::Ok : cloudrc::Unauthorized;
    });
}

// Creates the account with the bearer credential and reads the reply into the record. If the
// record already has an account id, it returns Ok without a request, so repeating the call doesn't
// create a second account.
OrnCode CQCloudApiClient::CreateQev(const OrnWideString& device)
{
    return Guard([&] {
        if (!m_record->accountId.IsEmpty()) {
            return rc::Ok;
        }
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::Bearer, nullptr, auth);
        if (OrnFailed(r)) {
            return r;
        }
        if (OrnFailed(r = Need(m_record->baseUrl))) {
            return r;
        }
        const std::u16string url = std::u16string(View(m_record->baseUrl)) + u"/qev";
        OrnWideString body;
        if (OrnFailed(r = ExtendDeviceObject(device, false, body))) {
            return r;
        }
        std::uint16_t status = 0;
        OrnWideString reply;
        r = Exchange(Verb::Post, url, auth, kCloudMediaJson, kCloudMediaJson, body, status, reply);
        if (OrnFailed(r)) {
            return r;
        }
        if (OrnFailed(r = Finish(status, {false, false, false}))) {
            return r;
        }
        r = CQReadAccountReply(View(reply), *m_record);
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
            return r;
        }
        return rc::Ok;
    });
}

// Gives the common start of most routes, <base>/qev/<accountId>, replacing what url held. It
// doesn't test the two fields, so callers run Need on them first; an empty account id would leave
// an empty path segment.
OrnCode CQCloudApiClient::AccountUrl(std::u16string& url)
{
    url.assign(View(m_record->baseUrl));
    url += u"/qev";
    return CQAppendUrlSegment(url, View(m_record->accountId));
}

// Unlinks this device using its user token, not the admin token. The method itself leaves the ids
// and tokens in the record.
OrnCode CQCloudApiClient::UnlinkDevice()
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::User, nullptr, auth);
        // The chain stops at the first failure and r keeps that code, so the order decides what
        // the caller sees: with both the user token and the device id missing, the answer is
        // Unauthorized, not BadData.
        if (OrnFailed(r) || OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId)) ||
            OrnFailed(r = Need(m_record->deviceId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->deviceId)))) {
            return r;
        }
        url += u"/unlink";
        const OrnWideString empty;
        return Simple(Verb::Post, url, auth, kCloudMediaPlain, kCloudMediaPlain, empty, {true, true, false});
    });
}

// Fetches the account's data into reply. The device id has to be present although it isn't part of
// this URL. The direct argument doesn't change the request, only the rule by which its status is
// handled.
OrnCode CQCloudApiClient::GetQev(OrnWideString& reply, bool direct)
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::AdminOrUser, nullptr, auth);
        if (OrnFailed(r) || OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId)) ||
            OrnFailed(r = Need(m_record->deviceId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        std::uint16_t status = 0;
        const OrnWideString empty;
        if (OrnFailed(r = Exchange(Verb::Get, url, auth, kCloudMediaJson, nullptr, empty, status, reply))) {
            return r;
        }
        return FinishWithReply(status, {!direct, false, false}, reply);
    });
}

OrnCode CQCloudApiClient::UpdateDevice(const OrnWideString& device)
{
    return Guard([&] {
        // Tested ahead of the token, so a record without a device id gives BadData even if it has
        // no token either.
        OrnCode r = Need(m_record->deviceId);
        std::u16string auth;
        if (OrnFailed(r) || OrnFailed(r = BuildAuthorization(Form::AdminOrUser, nullptr, auth)) ||
            OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId)) ||
            OrnFailed(r = Need(m_record->deviceId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->deviceId)))) {
            return r;
        }
        // The caller's text is sent as it stands; unlike CreateQev, this route adds neither
        // hardware id nor platform.
        return Simple(Verb::Put, url, auth, kCloudMediaPlain, kCloudMediaJson, device, {true, true, false});
    });
}

// Sends an e-mail invitation in the name of the admin. The JSON is put together as text: the fixed
// parts are literals, and the variable parts go through JsonWriteString. Null arguments are
// written from an empty view.
OrnCode CQCloudApiClient::InviteDevice(const char16_t* invitee, const char16_t* deviceType, const char16_t* platform,
                                       const char16_t* language)
{
    return Guard([&] {
        OrnCode r = Need(m_record->baseUrl);
        std::u16string auth;
        if (OrnFailed(r) || OrnFailed(r = Need(m_record->accountId)) ||
            OrnFailed(r = BuildAuthorization(Form::Admin, nullptr, auth))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/invite";
        std::u16string text = u"{\"shared_data\":{\"device_type\":";
        // After the first failed write, ok stays false and the later writes are skipped. The
        // literals are still appended, but the incomplete text isn't sent.
        bool ok = OrnSucceeded(JsonWriteString(text, View(deviceType)));
        text += u"},\"invitation_type\":\"email\",\"invitee\":";
        ok = ok && OrnSucceeded(JsonWriteString(text, View(invitee)));
        text += u",\"platform\":";
        ok = ok && OrnSucceeded(JsonWriteString(text, View(platform)));
        text += u",\"invitation_lang\":";
        ok = ok && OrnSucceeded(JsonWriteString(text, View(language)));
        text += u",\"origin_device_id\":";
        ok = ok && OrnSucceeded(JsonWriteString(text, View(m_record->deviceId)));
        text += u"}";
        OrnWideString body;
        if (!ok || OrnFailed(r = WideFrom(text, body))) {
            // If ok is false, a string write failed and OutOfMemory is reported in place of its
            // own code; otherwise the failure came from copying the text, and r holds it.
            return ok ? r : rc::OutOfMemory;
        }
        return Simple(Verb::Post, url, auth, kCloudMediaJson, kCloudMediaJson, body, {true, false, false});
    });
}

// Shared by both ways of accepting an invitation. The caller's invitation token authorises the
// request, so no token needs to be in the record yet; the reply is read into the record. The path
// is appended without encoding and has to be a fixed text.
OrnCode CQCloudApiClient::AcceptRoute(const char16_t* token, const OrnWideString& device, std::u16string_view path,
                                      bool requireHardwareId)
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::Caller, token, auth);
        // A required hardware id is tested here, where its absence is logged, before any body is
        // built. ExtendDeviceObject repeats the test without a log line.
        if (OrnFailed(r) || OrnFailed(r = Need(m_record->baseUrl)) ||
            (requireHardwareId && OrnFailed(r = Need(m_record->hardwareId)))) {
            return r;
        }
        const std::u16string url = std::u16string(View(m_record->baseUrl)) + std::u16string(path);
        OrnWideString body;
        if (OrnFailed(r = ExtendDeviceObject(device, requireHardwareId, body))) {
            return r;
        }
        std::uint16_t status = 0;
        OrnWideString reply;
        if (OrnFailed(r = Exchange(Verb::Post, url, auth, kCloudMediaJson, kCloudMediaJson, body, status, reply))) {
            return r;
        }
        if (OrnFailed(r = Finish(status, {false, false, false}))) {
            return r;
        }
        r = CQReadAcceptReply(View(reply), *m_record);
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
            return r;
        }
        return rc::Ok;
    });
}

OrnCode CQCloudApiClient::AcceptInvitation(const char16_t* invitationToken, const OrnWideString& device)
{
    return AcceptRoute(invitationToken, device, u"/invite/accept", false);
}

// Differs from AcceptInvitation in its path and in failing with BadData when the record has no
// hardware id; there the id is sent only if known.
OrnCode CQCloudApiClient::AcceptAppInvitation(const char16_t* invitationToken, const OrnWideString& device)
{
    return AcceptRoute(invitationToken, device, u"/invite/accept/app", true);
}

OrnCode CQCloudApiClient::ActivateDevice(const char16_t* deviceId, const char16_t* name, const char16_t* deviceType)
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::Admin, nullptr, auth);
        if (OrnFailed(r) || OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId))) {
            return r;
        }
        // An empty id would leave nothing between "/device/" and "/activate", so it is refused
        // before the URL is built.
        if (View(deviceId).empty()) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
            return rc::BadData;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(deviceId)))) {
            return r;
        }
        url += u"/activate";
        // The members are tied to their parents by address, so setting type and label fills root,
        // which comes out as {"shared_data":{"device_type":...,"name":...}}. root and shared have
        // to stay in place until the text has been written.
        CQJsonValue root;
        CQJsonMember shared(&root, u"shared_data");
        CQJsonMember type(&shared, u"device_type");
        CQJsonMember label(&shared, u"name");
        std::u16string text;
        OrnWideString body;
        if (OrnFailed(r = JsonSetCString(type, deviceType)) || OrnFailed(r = JsonSetCString(label, name)) ||
            OrnFailed(r = JsonToText(text, root)) || OrnFailed(r = WideFrom(text, body))) {
            return r;
        }
        return Simple(Verb::Post, url, auth, kCloudMediaPlain, kCloudMediaJson, body, {true, true, true});
    });
}

// Removes another device of the account with the admin token. The word "local" isn't translated
// here, as it is in DeleteDevice, but sent as an ordinary id.
OrnCode CQCloudApiClient::RemoveDevice(const char16_t* deviceId)
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::Admin, nullptr, auth);
        if (OrnFailed(r)) {
            return r;
        }
        // This device's own id is refused. Because null compares as empty, a null argument is
        // refused here too when the record has no device id.
        if (Same(deviceId, m_record->deviceId)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
            return rc::BadArgument;
        }
        if (OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(deviceId)))) {
            return r;
        }
        url += u"/remove";
        const OrnWideString empty;
        return Simple(Verb::Post, url, auth, kCloudMediaPlain, kCloudMediaPlain, empty, {true, true, true});
    });
}

// Translates "local" into this device's id; anything else comes back unchanged, null included. For
// "local" the pointer leads into the record, so it has to be used before deviceId is changed.
const char16_t* CQCloudApiClient::Target(const char16_t* argument) const
{
    return IsLocal(argument) ? m_record->deviceId.Data() : argument;
}

// Deletes this device when given "local", using the user token, or another device by its id, using
// the admin token.
OrnCode CQCloudApiClient::DeleteDevice(const char16_t* deviceId)
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(IsLocal(deviceId) ? Form::User : Form::Admin, nullptr, auth);
        if (OrnFailed(r)) {
            return r;
        }
        // This device's id written out in full is refused, so "local" is the way to delete it.
        // With the record's id D1, "D1" gives BadArgument, while "local" passes this test and is
        // turned into D1 for the URL.
        if (Same(deviceId, m_record->deviceId)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
            return rc::BadArgument;
        }
        if (OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId)) ||
            OrnFailed(r = Need(m_record->deviceId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(Target(deviceId))))) {
            return r;
        }
        const OrnWideString empty;
        return Simple(Verb::Delete, url, auth, kCloudMediaPlain, nullptr, empty, {true, true, true});
    });
}

OrnCode CQCloudApiClient::CancelInvitation(const char16_t* invitationId)
{
    return Guard([&] {
        OrnCode r = Need(m_record->accountId);
        if (OrnFailed(r)) {
            return r;
        }
        // An invitation id equal to this device's own id is refused before a token is looked up or
        // a request is made.
        if (Same(invitationId, m_record->deviceId)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
            return rc::BadArgument;
        }
        std::u16string auth;
        if (OrnFailed(r = BuildAuthorization(Form::Admin, nullptr, auth)) || OrnFailed(r = Need(m_record->baseUrl))) {
            return r;
        }
        // Invitation routes put the account after "/invite", as in
        // <base>/invite/<accountId>/<invitationId>, so AccountUrl, which puts "/qev" before it,
        // doesn't fit.
        std::u16string url(View(m_record->baseUrl));
        url += u"/invite";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->accountId))) ||
            OrnFailed(r = CQAppendUrlSegment(url, View(invitationId)))) {
            return r;
        }
        const OrnWideString empty;
        return Simple(Verb::Delete, url, auth, kCloudMediaPlain, nullptr, empty, {true, true, true});
    });
}

// Sends an existing invitation again; the address goes in the body as {"invitee":...}, and
// "/resend" tells this route apart from the one CancelInvitation uses.
OrnCode CQCloudApiClient::ResendInvitation(const char16_t* invitationId, const char16_t* invitee)
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::Admin, nullptr, auth);
        if (OrnFailed(r)) {
            return r;
        }
        if (Same(invitationId, m_record->deviceId)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
            return rc::BadArgument;
        }
        if (OrnFailed(r = Need(m_record->baseUrl))) {
            return r;
        }
        std::u16string url(View(m_record->baseUrl));
        url += u"/invite";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->accountId))) ||
            OrnFailed(r = CQAppendUrlSegment(url, View(invitationId)))) {
            return r;
        }
        url += u"/resend";
        std::u16string text = u"{\"invitee\":";
        if (OrnFailed(r = JsonWriteString(text, View(invitee)))) {
            return r;
        }
        text += u"}";
        OrnWideString body;
        if (OrnFailed(r = WideFrom(text, body))) {
            return r;
        }
        return Simple(Verb::Post, url, auth, kCloudMediaPlain, kCloudMediaJson, body, {true, true, true});
    });
}

// Reports that this device is running and hands the server's answer back in reply. It uses the
// user token, so it works without an admin being logged in.
OrnCode CQCloudApiClient::SendAlive(OrnWideString& reply)
{
    return Guard([&] {
        // This first test is silent, so a record without a device id ends the call with BadData
        // and no log line. The logging test of the same field further down is reached only when
        // the id was present here.
        OrnCode r = Need(m_record->deviceId, false);
        std::u16string auth;
        if (OrnFailed(r) || OrnFailed(r = BuildAuthorization(Form::User, nullptr, auth)) ||
            OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId)) ||
            OrnFailed(r = Need(m_record->deviceId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->deviceId)))) {
            return r;
        }
        url += u"/alive";
        OrnWideString body;
        const char16_t* contentType = kCloudMediaPlain;
        // The body and its content type go together: with a hardware id the request carries
        // {"hw_id":...} as JSON, without one it has an empty body declared as plain text.
        if (!m_record->hardwareId.IsEmpty()) {
            CQJsonValue root;
            CQJsonMember hw(&root, u"hw_id");
            std::u16string text;
            if (OrnFailed(r = JsonSetString(hw, View(m_record->hardwareId))) || OrnFailed(r = JsonToText(text, root)) ||
                OrnFailed(r = WideFrom(text, body))) {
                return r;
            }
            contentType = kCloudMediaJson;
        }
        std::uint16_t status = 0;
        if (OrnFailed(r = Exchange(Verb::Post, url, auth, kCloudMediaPlain, contentType, body, status, reply))) {
            return r;
        }
        return FinishWithReply(status, {true, true, false}, reply);
    });
}

// Replaces the shared data of a device, which may be "local", with the admin token. The caller's
// text becomes the body without being parsed; null gives an empty body.
OrnCode CQCloudApiClient::UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData)
{
    return Guard([&] {
        // This device's own id is required even when another device is the target, and its absence
        // isn't logged.
        OrnCode r = Need(m_record->deviceId, false);
        std::u16string auth;
        if (OrnFailed(r) || OrnFailed(r = BuildAuthorization(Form::Admin, nullptr, auth)) ||
            OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(Target(deviceId))))) {
            return r;
        }
        url += u"/shared";
        OrnWideString body;
        if (OrnFailed(r = Assign(body, View(sharedData)))) {
            return r;
        }
        return Simple(Verb::Put, url, auth, kCloudMediaPlain, kCloudMediaJson, body, {true, true, false});
    });
}

// Registers an app on this device; the target is the record's own device id, with no way to name
// another. The app text is sent without being parsed.
OrnCode CQCloudApiClient::AddApp(const char16_t* app)
{
    return Guard([&] {
        OrnCode r = Need(m_record->deviceId);
        std::u16string auth;
        if (OrnFailed(r) || OrnFailed(r = BuildAuthorization(Form::AdminOrUser, nullptr, auth)) ||
            OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->deviceId)))) {
            return r;
        }
        url += u"/app";
        OrnWideString body;
        if (OrnFailed(r = Assign(body, View(app)))) {
            return r;
        }
        return Simple(Verb::Post, url, auth, kCloudMediaPlain, kCloudMediaJson, body, {true, true, false});
    });
}

// Works like AddApp but names an existing app in the URL, as in .../device/<deviceId>/app/<appId>,
// and uses PUT. The app id is encoded as one segment, so a slash in it doesn't add a path level.
OrnCode CQCloudApiClient::UpdateApp(const char16_t* appId, const char16_t* app)
{
    return Guard([&] {
        OrnCode r = Need(m_record->deviceId);
        std::u16string auth;
        if (OrnFailed(r) || OrnFailed(r = BuildAuthorization(Form::AdminOrUser, nullptr, auth)) ||
            OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->deviceId)))) {
            return r;
        }
        url += u"/app";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(appId)))) {
            return r;
        }
        OrnWideString body;
        if (OrnFailed(r = Assign(body, View(app)))) {
            return r;
        }
        return Simple(Verb::Put, url, auth, kCloudMediaPlain, kCloudMediaJson, body, {true, true, false});
    });
}

// Either token will do, since the app belongs to this device; the admin token is used if both are
// present.
OrnCode CQCloudApiClient::DeleteApp(const char16_t* appId)
{
    return Guard([&] {
        OrnCode r = Need(m_record->deviceId);
        std::u16string auth;
        if (OrnFailed(r) || OrnFailed(r = BuildAuthorization(Form::AdminOrUser, nullptr, auth)) ||
            OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->deviceId)))) {
            return r;
        }
        url += u"/app";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(appId)))) {
            return r;
        }
        const OrnWideString empty;
        return Simple(Verb::Delete, url, auth, kCloudMediaPlain, nullptr, empty, {true, true, true});
    });
}

OrnCode CQCloudApiClient::GetDevice(OrnWideString& reply)
{
    return Guard([&] {
        std::u16string auth;
        OrnCode r = BuildAuthorization(Form::AdminOrUser, nullptr, auth);
        if (OrnFailed(r) || OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId)) ||
            OrnFailed(r = Need(m_record->deviceId))) {
            return r;
        }
        std::u16string url;
        if (OrnFailed(r = AccountUrl(url))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->deviceId)))) {
            return r;
        }
        std::uint16_t status = 0;
        const OrnWideString empty;
        if (OrnFailed(r = Exchange(Verb::Get, url, auth, kCloudMediaJson, nullptr, empty, status, reply))) {
            return r;
        }
        // The reply holds text only for a 200; another successful status gives success with an
        // empty reply, so callers have to allow for that.
        return FinishWithReply(status, {false, false, false}, reply);
    });
}

// Shared by the five app action calls; the URL is
// <base>/action/qev/<accountId>/device/<target>/app/<appId>, then the verb and the origin if
// wanted. The word "local" isn't translated here, so callers resolve it with Target or pass the
// record's device id.
OrnCode CQCloudApiClient::ActionRoute(const char16_t* target, const char16_t* appId, std::u16string_view verb,
                                      const OrnWideString& body, bool withOrigin)
{
    return Guard([&] {
        // The silent test comes first, so a record without an account id returns BadData without a
        // log line, before the token is looked at.
        OrnCode r = Need(m_record->accountId, false);
        std::u16string auth;
        if (OrnFailed(r) || OrnFailed(r = BuildAuthorization(Form::AdminOrUser, nullptr, auth)) ||
            OrnFailed(r = Need(m_record->baseUrl)) || OrnFailed(r = Need(m_record->accountId))) {
            return r;
        }
        std::u16string url(View(m_record->baseUrl));
        url += u"/action/qev";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(m_record->accountId)))) {
            return r;
        }
        url += u"/device";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(target)))) {
            return r;
        }
        url += u"/app";
        if (OrnFailed(r = CQAppendUrlSegment(url, View(appId)))) {
            return r;
        }
        // An empty verb adds no segment and stands for creating an action. Other verbs are
        // appended without encoding, so they have to be fixed texts that are valid in a URL.
        if (!verb.empty()) {
            url += u'/';
            url += verb;
        }
        if (withOrigin) {
            // The query value is encoded like a segment; its leading "/" is
            // replaced by the query's own text.
            std::u16string origin;
            if (OrnFailed(r = CQAppendUrlSegment(origin, View(m_record->deviceId)))) {
                return r;
            }
            url += u"?origin_id=";
            // Copies from index 1 to the end: an origin of "/D%201" adds "D%201" to the query.
            url.append(origin, 1);
        }
        return Simple(Verb::Post, url, auth, kCloudMediaPlain, kCloudMediaJson, body, {false, false, false});
    });
}

namespace {

// {"<name>":<value>[,"<name2>":<value2>]} from caller's JSON texts, each of
// which must be one JSON value.
OrnCode WrapValues(OrnWideString& body, std::u16string_view name, const char16_t* value,
                   std::u16string_view name2 = {}, const char16_t* value2 = nullptr)
{
    return Guard([&] {
        // The first value is mandatory, so null fails here. A null second value means that its
        // member is left out, while one that is present but doesn't parse fails the whole body.
        if (!IsJsonValue(value) || (value2 != nullptr && !IsJsonValue(value2))) {
            return rc::BadData;
        }
        std::u16string text = u"{\"";
        text += name;
        text += u"\":";
        // Once checked, the text is inserted as it stands: [1,2] under the name actions gives
        // {"actions":[1,2]}. The names aren't escaped and have to be plain literals.
        text += View(value);
        if (value2 != nullptr) {
            text += u",\"";
            text += name2;
            text += u"\":";
            text += View(value2);
        }
        text += u"}";
        return WideFrom(text, body);
    });
}

} // namespace

// Creates an action for an app on this or another device. It is the one action route that adds
// origin_id, so the request says which device it came from. The action text becomes the whole
// body, without a check that it is JSON.
OrnCode CQCloudApiClient::CreateAppAction(const char16_t* target, const char16_t* appId, const char16_t* action)
{
    OrnWideString body;
    const OrnCode r = Guard([&] { return Assign(body, View(action)); });
    if (OrnFailed(r)) {
        return r;
    }
    return ActionRoute(Target(target), appId, u"", body, true);
}

OrnCode CQCloudApiClient::CancelAppActions(const char16_t* target, const char16_t* appId, const char16_t* actions)
{
    OrnWideString body;
    // A body that can't be built ends the call before any request. WrapValues has no logger, so
    // its failure is logged here.
    if (OrnCode r = WrapValues(body, u"actions", actions); OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        return r;
    }
    return ActionRoute(Target(target), appId, u"cancel", body, false);
}

// Takes the same arguments and body as CancelAppActions; only the "remove" verb in the URL
// differs.
OrnCode CQCloudApiClient::RemoveAppActions(const char16_t* target, const char16_t* appId, const char16_t* actions)
{
    OrnWideString body;
    if (OrnCode r = WrapValues(body, u"actions", actions); OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        return r;
    }
    return ActionRoute(Target(target), appId, u"remove", body, false);
}

OrnCode CQCloudApiClient::StartAppActions(const char16_t* appId, const char16_t* actions, const char16_t* app)
{
    OrnWideString body;
    // The app is mandatory on this route. WrapValues would treat null as "leave the member out",
    // so null has to be caught before it is called.
    if (OrnCode r = app == nullptr ? rc::BadData : WrapValues(body, u"actions", actions, u"app", app); OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        return r;
    }
    return ActionRoute(m_record->deviceId.Data(), appId, u"start", body, false);
}

// Reports results for an app on this device as {"results":...,"app":...}. Here the app may be
// null, which leaves that member out, unlike in StartAppActions.
OrnCode CQCloudApiClient::ReportAppActionResults(const char16_t* appId, const char16_t* results, const char16_t* app)
{
    OrnWideString body;
    if (OrnCode r = WrapValues(body, u"results", results, u"app", app); OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        return r;
    }
    return ActionRoute(m_record->deviceId.Data(), appId, u"result", body, false);
}
