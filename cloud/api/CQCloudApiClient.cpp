/*
 * Turns each cloud operation into an HTTP request described by a route. Most methods only fill a
 * RouteArgs with ids, a body or body builder and a reply buffer, then call Run, which performs the
 * route's checks, builds URL and body, sends through Exchange and judges the status through
 * Finish. Logout walks the same steps itself because it must also clear credentials. Ids, tokens
 * and the base address come from the shared record, and the observer sees each transport result
 * and may replace it.
 */
#include "cloud/api/CQCloudApiClient.h"

#include "base/core/OrnException.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "cloud/api/CQCloudReplies.h"
#include "cloud/CQCloudResult.h"
#include "document/CQJsonValue.h"
#include "document/JsonText.h"
#include "platform/machine/Settings.h"
#include "platform/sys/OrnStringRef.h"
#include "platform/sys/OrnUtfCodec.h"

#include <iterator>
#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{B2D94E17-5A60-4C3B-9F18-7E2A64C0D853}";

namespace {

constexpr char16_t kBuiltInProduction[] = u"https://api.qev-cloud.example";
constexpr char16_t kBuiltInBeta[] = u"https://beta-api.qev-cloud.example";

bool Same(const char16_t* argument, const OrnWideString& field)
{
    return OrnView(argument) == field.View();
}

// An exact, case-sensitive match: "Local" is taken for an ordinary device id.
bool IsLocal(const char16_t* argument)
{
    return OrnView(argument) == u"local";
}

// A value inside the quoted Authorization parameter may hold neither the
// closing quotation mark nor anything that ends the header line.
bool QuotableValue(std::u16string_view value)
{
    // One bad character refuses the whole value; nothing is escaped or dropped. Empty text passes,
    // so callers that need a token test for it themselves.
    for (char16_t c : value) {
        if (c < 0x20 || c == 0x7F || c == u'"') {
            return false;
        }
    }
    return true;
}

// Empty text frees the field instead of storing an empty buffer. The other case passes the first
// character and the one past the last, so the text needs no terminating zero.
OrnCode Assign(OrnWideString& target, std::u16string_view text)
{
    if (text.empty()) {
        target.Destroy();
        return rc::Ok;
    }
    return target.AssignRange(text.data(), text.data() + text.size());
}

// A setting that is absent or present but empty gives the built-in text. Anything else is taken as
// UTF-8 and widened.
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
    return OrnSucceeded(ParseJson(value, OrnView(text)));
}

OrnCode WideFrom(const std::u16string& text, OrnWideString& out)
{
    return Assign(out, text);
}

} // namespace

// Appends "/" and the id in percent-encoded UTF-8, so that an id cannot start a new segment or a
// query. "a b" is added as "/a%20b", "x/y" as "/x%2Fy", and U+00E9 as "/%C3%A9".
OrnCode CQAppendUrlSegment(std::u16string& url, std::u16string_view id)
{
    return OrnCallGuarded([&] {
        std::string bytes;
        // Converted before url is touched, so text that is not valid UTF-16 leaves the address as
        // it was.
        if (!orn::utf::Utf16ToUtf8Strict(id, bytes)) {
            return rc::BadData;
        }
        // A segment made of dots alone, such as "..", is a relative step in a URL, so its dots are
        // encoded as "%2E%2E". In "v1.2" the dot stays.
        const bool onlyDots = !bytes.empty() && bytes.find_first_not_of('.') == std::string::npos;
        static const char* digits = "0123456789ABCDEF";
        url += u'/';
        for (unsigned char c : bytes) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '_' || c == '~' || (c == '.' && !onlyDots);
            if (plain) {
                url += static_cast<char16_t>(c);
            } else {
                url += u'%';
                // High half first, then low: a space is 0x20, giving digits 2 and 0. The byte is
                // unsigned, so values from 0x80 up still index within 0 to 15.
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

// Writes the production address into the shared record, replacing what it held. A missing argument
// or a failed write is kept in m_status.
CQCloudApiClient::CQCloudApiClient(CQCloudCredentials* record, CQHttpClient* http, IQCloudCallObserver* observer,
                                   OrnLogger* logger)
    : m_record(record), m_http(http), m_logger(logger), m_observer(observer)
{
    if (record == nullptr || http == nullptr || observer == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_status = OrnCallGuarded([&] { return Assign(m_record->baseUrl, ProductionBaseUrl()); });
}

// Chooses the token that the form asks for and writes it as a header value, for example QevAuth
// token="abc", or QevAuth bearer="abc" for the bearer form. On failure out is unchanged.
OrnCode CQCloudApiClient::BuildAuthorization(CQCloudAuth form, const char16_t* callerToken, std::u16string& out)
{
    std::u16string_view name = u"token";
    std::u16string_view value;
    switch (form) {
    case CQCloudAuth::Bearer:
        // A missing bearer is reported as BadData, whereas missing admin and user tokens below
        // give Unauthorized.
        if (m_record->bearer.IsEmpty()) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
            return rc::BadData;
        }
        name = u"bearer";
        value = m_record->bearer.View();
        break;
    case CQCloudAuth::Admin:
    case CQCloudAuth::User: {
        const OrnWideString& token = form == CQCloudAuth::Admin ? m_record->adminToken : m_record->userToken;
        if (token.IsEmpty()) {
            ORN_LOG_TRACE(m_logger, form == CQCloudAuth::Admin ? u"no admin token" : u"no user token");
            return cloudrc::Unauthorized;
        }
        value = token.View();
        break;
    }
    case CQCloudAuth::AdminOrUser:
        // The admin token wins when the record holds both.
        if (m_record->HasAdminToken()) {
            value = m_record->adminToken.View();
        } else if (m_record->HasUserToken()) {
            value = m_record->userToken.View();
        } else {
            return cloudrc::Unauthorized;
        }
        break;
    case CQCloudAuth::Caller:
        // The one form that takes its value from the call instead of the record.
        value = OrnView(callerToken);
        break;
    }
    // Applied to every form, the record's own tokens included, before the value goes between the
    // quotation marks.
    if (!QuotableValue(value)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    return OrnCallGuarded([&] {
        out.assign(u"QevAuth ");
        out.append(name);
        out.append(u"=\"");
        out.append(value);
        out.append(u"\"");
        return rc::Ok;
    });
}

// Tests that a record field is filled and limits how often its absence is logged. The field is
// recognised by address, so pass the record's own member: a copy matches no bit and would be
// logged on every call.
OrnCode CQCloudApiClient::Need(const OrnWideString& field, bool log)
{
    // One bit per field of the record that a route may need.
    std::uint32_t bit = 0;
    const OrnWideString* const fields[] = {&m_record->accountId, &m_record->deviceId, &m_record->baseUrl,
                                           &m_record->hardwareId};
    for (std::uint32_t i = 0; i < std::size(fields); ++i) {
        if (fields[i] == &field) {
            // For example deviceId has index 1 and bit 2, hardwareId has index 3 and bit 8.
            bit = 1u << i;
        }
    }
    if (!field.IsEmpty()) {
        // Forgetting the earlier report lets the next loss of this field be logged again.
        m_missingLogged &= ~bit;
        return rc::Ok;
    }
    // Logged when the field goes missing, not at every retry: an unlinked
    // device tries its upload every 15 s.
    if (log && (bit == 0 || (m_missingLogged & bit) == 0)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        // Set only when something was logged, so a quiet test does not swallow the message of a
        // later normal one.
        m_missingLogged |= bit;
    }
    return rc::BadData;
}

// Sends one request by its verb. Get and Delete carry no body, so body and contentType are not
// used for them.
OrnCode CQCloudApiClient::Exchange(CQCloudVerb verb, const std::u16string& url, const std::u16string& auth,
                                   const char16_t* accept, const char16_t* contentType, const OrnWideString& body,
                                   std::uint16_t& status, OrnWideString& reply)
{
    OrnCode result = rc::Ok;
    switch (verb) {
    case CQCloudVerb::Get:
        result = m_http->Get(url.c_str(), auth.c_str(), accept, status, reply);
        break;
    case CQCloudVerb::Delete:
        result = m_http->Delete(url.c_str(), auth.c_str(), accept, status, reply);
        break;
    case CQCloudVerb::Post:
        result = m_http->Post(url.c_str(), auth.c_str(), accept, contentType, body, status, reply);
        break;
    case CQCloudVerb::Put:
        result = m_http->Put(url.c_str(), auth.c_str(), accept, contentType, body, status, reply);
        break;
    }
    // The observer is told of success and failure alike, and its answer replaces the transport's
    // result: it decides whether the call goes on to the status.
    const OrnCode code = m_observer->OnCallResult(result);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

// Maps the HTTP status to a code. When the rule asks for it, the observer receives that code and
// its answer is returned instead.
OrnCode CQCloudApiClient::Finish(std::uint16_t status, CQCloudStatusRule rule)
{
    const OrnCode mapped = CQCloudResultFromStatus(status);
    if (rule.observe) {
        return m_observer->OnStatusResult(mapped, rule.deviceLevel, rule.otherTarget);
    }
    return mapped;
}

OrnCode CQCloudApiClient::FinishWithReply(std::uint16_t status, CQCloudStatusRule rule, OrnWideString& reply)
{
    const OrnCode result = Finish(status, rule);
    // A success other than 200 does not carry the requested content, so its body is dropped. After
    // a failure the reply stays as received.
    if (OrnSucceeded(result) && status != 200) {
        reply.Destroy();
    }
    return result;
}

// Performs one step of a route's list. The Auth step also produces the header value in auth, so a
// route without that step sends an empty one.
OrnCode CQCloudApiClient::Check(CQCloudCheck check, const CQCloudRoute& route, const RouteArgs& args,
                                std::u16string& auth)
{
    switch (check) {
    case CQCloudCheck::End:
        return rc::Ok;
    case CQCloudCheck::Auth:
        return BuildAuthorization(route.auth, args.token, auth);
    case CQCloudCheck::Base:
        return Need(m_record->baseUrl);
    case CQCloudCheck::Account:
        return Need(m_record->accountId);
    case CQCloudCheck::Device:
        return Need(m_record->deviceId);
    case CQCloudCheck::Hardware:
        return Need(m_record->hardwareId);
    case CQCloudCheck::AccountQuiet:
        // The quiet variants return the same code but write no error to the log.
        return Need(m_record->accountId, false);
    case CQCloudCheck::DeviceQuiet:
        return Need(m_record->deviceId, false);
    case CQCloudCheck::NotOwn:
        // Refuses the device's own id where a route must target another device. The literal
        // "local" is not recognised here.
        if (Same(args.id, m_record->deviceId)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
            return rc::BadArgument;
        }
        return rc::Ok;
    case CQCloudCheck::IdGiven:
        if (OrnView(args.id).empty()) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
            return rc::BadData;
        }
        return rc::Ok;
    }
    // Reached only by a value that is none of the listed checks; refusing it keeps an unknown step
    // from passing.
    return rc::BadArgument;
}

OrnCode CQCloudApiClient::BuildUrl(const CQCloudRoute& route, const RouteArgs& args, std::u16string& url)
{
    url.assign(m_record->baseUrl.View());
    std::u16string_view path = route.path;
    for (;;) {
        const std::size_t open = path.find(u'{');
        const std::size_t close = path.find(u'}', open);
        // No complete placeholder is left, so the rest of the path is literal text.
        if (open == std::u16string_view::npos || close == std::u16string_view::npos) {
            url += path;
            return rc::Ok;
        }
        // The slash before a placeholder is left out of the literal part because
        // CQAppendUrlSegment writes its own; copying both would double it.
        const bool segment = open > 0 && path[open - 1] == u'/';
        url += path.substr(0, segment ? open - 1 : open);
        const std::u16string_view name = path.substr(open + 1, close - open - 1);
        std::u16string_view value;
        if (name == u"account") {
            value = m_record->accountId.View();
        } else if (name == u"device") {
            value = m_record->deviceId.View();
        } else if (name == u"id") {
            value = OrnView(args.id);
        } else if (name == u"app") {
            value = OrnView(args.app);
        } else {
            // A misspelt placeholder ends the call instead of reaching the server as literal text.
            return rc::BadArgument;
        }
        if (segment) {
            ORN_RETURN_IF_FAILED(CQAppendUrlSegment(url, value));
        } else {
            // A query value is encoded like a segment, without its "/".
            std::u16string encoded;
            ORN_RETURN_IF_FAILED(CQAppendUrlSegment(encoded, value));
            // Starts at index 1 to skip the "/" that the encoder put in front.
            url.append(encoded, 1);
        }
        // Continues behind the closing brace. Inserted values are never scanned, so a brace inside
        // an id cannot act as a placeholder.
        path.remove_prefix(close + 1);
    }
}

// Carries out one route from checks to result. Nothing is sent until checks, URL and body have all
// succeeded, and the first failure is the one returned.
OrnCode CQCloudApiClient::Run(CQCloudRouteId id, const RouteArgs& args)
{
    return OrnCallGuarded([&] {
        const CQCloudRoute& route = CQCloudRouteOf(id);
        std::u16string auth;
        // The table's order matters: when several conditions are unmet, the earliest check in the
        // list determines the code.
        for (CQCloudCheck check : route.checks) {
            if (check == CQCloudCheck::End) {
                break;
            }
            ORN_RETURN_IF_FAILED(Check(check, route, args, auth));
        }
        std::u16string url;
        ORN_RETURN_IF_FAILED(BuildUrl(route, args, url));
        const char16_t* contentType = route.contentType;
        OrnWideString built;
        if (args.build) {
            // Runs after the checks, so a builder may rely on record fields that the route has
            // required. It may also replace the content type, as SendAlive does.
            ORN_RETURN_IF_FAILED(args.build(built, contentType));
        }
        // A body supplied by the caller takes precedence over a built one; with neither, an empty
        // body is passed.
        const OrnWideString& body = args.body != nullptr ? *args.body : built;
        OrnWideString ownReply;
        OrnWideString& reply = args.reply != nullptr ? *args.reply : ownReply;
        std::uint16_t status = 0;
        ORN_RETURN_IF_FAILED(Exchange(route.verb, url, auth, route.accept, contentType, body, status, reply));
        CQCloudStatusRule rule = route.status;
        // A direct call keeps the observer out of the status result only. Exchange still reports
        // the transport result to it.
        rule.observe = rule.observe && !args.direct;
        switch (route.reply) {
        case CQCloudReply::Return:
            return FinishWithReply(status, rule, reply);
        case CQCloudReply::Read:
            // The status is judged first, so the reader never parses the body of a failed answer
            // into the record.
            ORN_RETURN_IF_FAILED(Finish(status, rule));
            ORN_RETURN_IF_FAILED_LOG(m_logger, route.read(reply.View(), *m_record));
            return rc::Ok;
        case CQCloudReply::Ignore:
            break;
        }
        const OrnCode result = Finish(status, rule);
        // An observed route returns the observer's code exactly as given, even a success other
        // than Ok. Otherwise every success is flattened to Ok and failures pass through.
        return rule.observe || OrnFailed(result) ? result : rc::Ok;
    });
}

// Adds members to the caller's device object by editing its text. With hardware id "H1",
// {"name":"pc"} becomes {"name":"pc","hw_id":"H1","platform":"windows"}. Only the outer shape is
// tested here; the members between the braces are copied as given.
OrnCode CQCloudApiClient::ExtendDeviceObject(const OrnWideString& device, bool requireHardwareId,
                                             OrnWideString& body)
{
    return OrnCallGuarded([&] {
        std::u16string text(device.View());
        // An object with at least one member, ending in its closing brace.
        const std::size_t inner = text.size() >= 2 ? text.find_last_not_of(u" \t\r\n", text.size() - 2)
                                                   : std::u16string::npos;
        if (text.empty() || text.front() != u'{' || text.back() != u'}' || inner == std::u16string::npos ||
            text[inner] == u'{') {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
            return rc::BadData;
        }
        text.pop_back();
        // When the hardware id is optional and absent, "hw_id" is simply left out and "platform"
        // is still added.
        if (requireHardwareId && m_record->hardwareId.IsEmpty()) {
            return rc::BadData;
        }
        if (!m_record->hardwareId.IsEmpty()) {
            text += u",\"hw_id\":";
            ORN_RETURN_IF_FAILED_LOG(m_logger, JsonWriteString(text, m_record->hardwareId.View()));
        }
        text += u",\"platform\":\"windows\"}";
        return WideFrom(text, body);
    });
}

OrnCode CQCloudApiClient::SetCredential(const char16_t* credential)
{
    // Null keeps the present bearer, while empty text clears it through Assign.
    if (credential == nullptr) {
        return rc::Ok;
    }
    return OrnCallGuarded([&] { return Assign(m_record->bearer, OrnView(credential)); });
}

OrnCode CQCloudApiClient::Authenticate()
{
    return Run(CQCloudRouteId::Authenticate, {});
}

OrnCode CQCloudApiClient::Logout()
{
    return OrnCallGuarded([&] {
        ORN_RETURN_IF_FAILED(Need(m_record->baseUrl));
        // Without an admin token there is no session to end at the server, so only the local
        // clearing below takes place.
        if (m_record->HasAdminToken()) {
            const CQCloudRoute& route = CQCloudRouteOf(CQCloudRouteId::Logout);
            std::u16string auth;
            std::u16string url;
            // A token that cannot be put into the header skips the request but still gets cleared.
            if (OrnSucceeded(BuildAuthorization(route.auth, nullptr, auth))) {
                ORN_RETURN_IF_FAILED(BuildUrl(route, {}, url));
                std::uint16_t status = 0;
                OrnWideString reply;
                const OrnWideString empty;
                if (OrnFailed(Exchange(route.verb, url, auth, route.accept, route.contentType, empty, status,
                                       reply))) {
                    // Going offline must not keep the account's credentials.
                    status = 200;
                }
                // A failure here returns before the clearing, so bearer and admin token are still
                // in the record afterwards.
                ORN_RETURN_IF_FAILED(Finish(status, route.status));
            }
        }
        m_record->bearer.Destroy();
        m_record->adminToken.Destroy();
        // The user token and both ids survive a log-out. The code returned tells whether the
        // device is still linked through them: Unauthorized here means that it is not, after the
        // credentials have been cleared.
        const bool linked = !m_record->deviceId.IsEmpty() && !m_record->accountId.IsEmpty() &&
                            m_record->HasUserToken();
        return linked ? rc::Ok : cloudrc::Unauthorized;
    });
}

OrnCode CQCloudApiClient::CreateQev(const OrnWideString& device)
{
    // A record with an account id already has what this call would create, so it succeeds without
    // a request.
    if (!m_record->accountId.IsEmpty()) {
        return rc::Ok;
    }
    RouteArgs args;
    // The lambda captures by reference. That holds because Run calls it before returning, while
    // device and args still exist.
    args.build = [&](OrnWideString& body, const char16_t*&) { return ExtendDeviceObject(device, false, body); };
    return Run(CQCloudRouteId::CreateQev, args);
}

OrnCode CQCloudApiClient::UnlinkDevice()
{
    return Run(CQCloudRouteId::UnlinkDevice, {});
}

OrnCode CQCloudApiClient::GetQev(OrnWideString& reply, bool direct)
{
    RouteArgs args;
    args.reply = &reply;
    args.direct = direct;
    return Run(CQCloudRouteId::GetQev, args);
}

OrnCode CQCloudApiClient::UpdateDevice(const OrnWideString& device)
{
    RouteArgs args;
    // The caller's text is sent unchanged; unlike in CreateQev, no "hw_id" or "platform" is added.
    args.body = &device;
    return Run(CQCloudRouteId::UpdateDevice, args);
}

// Invites by e-mail and names this device as the origin. The body is written as text in a fixed
// member order, with each variable part passed through JsonWriteString.
OrnCode CQCloudApiClient::InviteDevice(const char16_t* invitee, const char16_t* deviceType, const char16_t* platform,
                                       const char16_t* language)
{
    RouteArgs args;
    args.build = [&](OrnWideString& body, const char16_t*&) {
        std::u16string text = u"{\"shared_data\":{\"device_type\":";
        // After the first failed write the remaining ones are skipped through ok, and the
        // half-built text is discarded at the end.
        bool ok = OrnSucceeded(JsonWriteString(text, OrnView(deviceType)));
        text += u"},\"invitation_type\":\"email\",\"invitee\":";
        ok = ok && OrnSucceeded(JsonWriteString(text, OrnView(invitee)));
        text += u",\"platform\":";
        ok = ok && OrnSucceeded(JsonWriteString(text, OrnView(platform)));
        text += u",\"invitation_lang\":";
        ok = ok && OrnSucceeded(JsonWriteString(text, OrnView(language)));
        text += u",\"origin_device_id\":";
        ok = ok && OrnSucceeded(JsonWriteString(text, m_record->deviceId.View()));
        text += u"}";
        return ok ? WideFrom(text, body) : rc::OutOfMemory;
    };
    return Run(CQCloudRouteId::InviteDevice, args);
}

OrnCode CQCloudApiClient::AcceptInvitation(const char16_t* invitationToken, const OrnWideString& device)
{
    RouteArgs args;
    // BuildAuthorization reads this token only for the Caller form; other forms take theirs from
    // the record.
    args.token = invitationToken;
    args.build = [&](OrnWideString& body, const char16_t*&) { return ExtendDeviceObject(device, false, body); };
    return Run(CQCloudRouteId::AcceptInvitation, args);
}

OrnCode CQCloudApiClient::AcceptAppInvitation(const char16_t* invitationToken, const OrnWideString& device)
{
    RouteArgs args;
    args.token = invitationToken;
    // Passing true makes the hardware id mandatory: without one the builder returns BadData and
    // nothing is sent. AcceptInvitation goes ahead without it.
    args.build = [&](OrnWideString& body, const char16_t*&) { return ExtendDeviceObject(device, true, body); };
    return Run(CQCloudRouteId::AcceptAppInvitation, args);
}

OrnCode CQCloudApiClient::ActivateDevice(const char16_t* deviceId, const char16_t* name, const char16_t* deviceType)
{
    RouteArgs args;
    args.id = deviceId;
    args.build = [&](OrnWideString& body, const char16_t*&) {
        CQJsonValue root;
        // Both labels hang under shared, giving {"shared_data":{"device_type":..,"name":..}}. The
        // tree must be filled before JsonToText turns root into text.
        CQJsonMember shared(&root, u"shared_data");
        CQJsonMember type(&shared, u"device_type");
        CQJsonMember label(&shared, u"name");
        std::u16string text;
        ORN_RETURN_IF_FAILED(JsonSetCString(type, deviceType));
        ORN_RETURN_IF_FAILED(JsonSetCString(label, name));
        ORN_RETURN_IF_FAILED(JsonToText(text, root));
        return WideFrom(text, body);
    };
    return Run(CQCloudRouteId::ActivateDevice, args);
}

OrnCode CQCloudApiClient::RemoveDevice(const char16_t* deviceId)
{
    RouteArgs args;
    args.id = deviceId;
    return Run(CQCloudRouteId::RemoveDevice, args);
}

// Replaces "local" with the device's own id and passes anything else through. The result may point
// into the record, so it is valid only while deviceId is unchanged.
const char16_t* CQCloudApiClient::Target(const char16_t* argument) const
{
    return IsLocal(argument) ? m_record->deviceId.Data() : argument;
}

OrnCode CQCloudApiClient::DeleteDevice(const char16_t* deviceId)
{
    // The own device is refused by its id but reached as "local", with the
    // user token.
    RouteArgs args;
    args.id = deviceId;
    return Run(IsLocal(deviceId) ? CQCloudRouteId::DeleteOwnDevice : CQCloudRouteId::DeleteDevice, args);
}

OrnCode CQCloudApiClient::CancelInvitation(const char16_t* invitationId)
{
    RouteArgs args;
    args.id = invitationId;
    return Run(CQCloudRouteId::CancelInvitation, args);
}

OrnCode CQCloudApiClient::ResendInvitation(const char16_t* invitationId, const char16_t* invitee)
{
    RouteArgs args;
    args.id = invitationId;
    args.build = [&](OrnWideString& body, const char16_t*&) {
        std::u16string text = u"{\"invitee\":";
        // Written through JsonWriteString, so a quotation mark in the address cannot end the
        // string early.
        ORN_RETURN_IF_FAILED(JsonWriteString(text, OrnView(invitee)));
        text += u"}";
        return WideFrom(text, body);
    };
    return Run(CQCloudRouteId::ResendInvitation, args);
}

OrnCode CQCloudApiClient::SendAlive(OrnWideString& reply)
{
    RouteArgs args;
    args.reply = &reply;
    // With a hardware id the body is {"hw_id":..} under the route's content type. Without one the
    // body stays empty, and the type changes to plain because there is no JSON to announce.
    args.build = [&](OrnWideString& body, const char16_t*& contentType) {
        if (m_record->hardwareId.IsEmpty()) {
            contentType = kCloudMediaPlain;
            return rc::Ok;
        }
        CQJsonValue root;
        CQJsonMember hw(&root, u"hw_id");
        std::u16string text;
        ORN_RETURN_IF_FAILED(JsonSetString(hw, m_record->hardwareId.View()));
        ORN_RETURN_IF_FAILED(JsonToText(text, root));
        return WideFrom(text, body);
    };
    return Run(CQCloudRouteId::SendAlive, args);
}

OrnCode CQCloudApiClient::UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData)
{
    RouteArgs args;
    args.id = Target(deviceId);
    // The text is the entire body and goes out as given. WrapValues tests its input because it
    // places the text inside another object.
    args.build = [&](OrnWideString& body, const char16_t*&) { return Assign(body, OrnView(sharedData)); };
    return Run(CQCloudRouteId::UpdateSharedData, args);
}

OrnCode CQCloudApiClient::AddApp(const char16_t* app)
{
    RouteArgs args;
    args.build = [&](OrnWideString& body, const char16_t*&) { return Assign(body, OrnView(app)); };
    return Run(CQCloudRouteId::AddApp, args);
}

OrnCode CQCloudApiClient::UpdateApp(const char16_t* appId, const char16_t* app)
{
    RouteArgs args;
    // The id fills {app} in the path, while the description travels separately as the body.
    args.app = appId;
    args.build = [&](OrnWideString& body, const char16_t*&) { return Assign(body, OrnView(app)); };
    return Run(CQCloudRouteId::UpdateApp, args);
}

OrnCode CQCloudApiClient::DeleteApp(const char16_t* appId)
{
    RouteArgs args;
    args.app = appId;
    return Run(CQCloudRouteId::DeleteApp, args);
}

OrnCode CQCloudApiClient::GetDevice(OrnWideString& reply)
{
    RouteArgs args;
    args.reply = &reply;
    return Run(CQCloudRouteId::GetDevice, args);
}

// Shared last step of the application action calls. Only the address of body is kept in args,
// which is enough because the callers' local bodies outlive Run.
OrnCode CQCloudApiClient::ActionRoute(CQCloudRouteId id, const char16_t* target, const char16_t* appId,
                                      const OrnWideString& body)
{
    RouteArgs args;
    args.id = target;
    args.app = appId;
    args.body = &body;
    return Run(id, args);
}

namespace {

// {"<name>":<value>[,"<name2>":<value2>]} from caller's JSON texts, each of
// which must be one JSON value.
OrnCode WrapValues(OrnWideString& body, std::u16string_view name, const char16_t* value,
                   std::u16string_view name2 = {}, const char16_t* value2 = nullptr)
{
    return OrnCallGuarded([&] {
        // Both texts are tested before anything is written, so a bad one leaves body untouched. A
        // null first value is refused, while a null second one just leaves its member out.
        if (!IsJsonValue(value) || (value2 != nullptr && !IsJsonValue(value2))) {
            return rc::BadData;
        }
        std::u16string text = u"{\"";
        text += name;
        text += u"\":";
        // Inserted without quotation marks, since it is JSON already: results [1] and app {"a":2}
        // give {"results":[1],"app":{"a":2}}.
        text += OrnView(value);
        if (value2 != nullptr) {
            text += u",\"";
            text += name2;
            text += u"\":";
            text += OrnView(value2);
        }
        text += u"}";
        return WideFrom(text, body);
    });
}

} // namespace

OrnCode CQCloudApiClient::CreateAppAction(const char16_t* target, const char16_t* appId, const char16_t* action)
{
    OrnWideString body;
    // The action is sent as the whole body without a wrapper, unlike the lists in the cancel and
    // remove calls below.
    ORN_RETURN_IF_FAILED(OrnCallGuarded([&] { return Assign(body, OrnView(action)); }));
    return ActionRoute(CQCloudRouteId::CreateAppAction, Target(target), appId, body);
}

OrnCode CQCloudApiClient::CancelAppActions(const char16_t* target, const char16_t* appId, const char16_t* actions)
{
    OrnWideString body;
    // The list is wrapped before the target is resolved, so text that is not JSON is logged and
    // refused before any check of the route.
    ORN_RETURN_IF_FAILED_LOG(m_logger, WrapValues(body, u"actions", actions));
    return ActionRoute(CQCloudRouteId::CancelAppActions, Target(target), appId, body);
}

OrnCode CQCloudApiClient::RemoveAppActions(const char16_t* target, const char16_t* appId, const char16_t* actions)
{
    OrnWideString body;
    ORN_RETURN_IF_FAILED_LOG(m_logger, WrapValues(body, u"actions", actions));
    return ActionRoute(CQCloudRouteId::RemoveAppActions, Target(target), appId, body);
}

OrnCode CQCloudApiClient::StartAppActions(const char16_t* appId, const char16_t* actions, const char16_t* app)
{
    OrnWideString body;
    // The app is required here, so null is turned into BadData up front; WrapValues alone would
    // accept it and omit the member.
    ORN_RETURN_IF_FAILED_LOG(m_logger,
                             app == nullptr ? rc::BadData : WrapValues(body, u"actions", actions, u"app", app));
    // Concerns this device alone, so the record's id is passed directly instead of going through
    // Target.
    return ActionRoute(CQCloudRouteId::StartAppActions, m_record->deviceId.Data(), appId, body);
}

OrnCode CQCloudApiClient::ReportAppActionResults(const char16_t* appId, const char16_t* results, const char16_t* app)
{
    OrnWideString body;
    // Here the app may be null, in which case the body carries only "results".
    ORN_RETURN_IF_FAILED_LOG(m_logger, WrapValues(body, u"results", results, u"app", app));
    return ActionRoute(CQCloudRouteId::ReportAppActionResults, m_record->deviceId.Data(), appId, body);
}
