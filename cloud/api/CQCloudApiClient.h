// Client of the cloud's versioned REST API: one operation per route. Every
// route is described in the table of CQCloudRoute.h and run by one routine:
// it reads ids, tokens and the base URL from the shared credentials record,
// builds the Authorization value, URL and body, runs one exchange on the
// HTTP client, reports the outcome to the call observer and maps the HTTP
// status (only 200 succeeds).
//
// Owned by the cloud session, which calls every route under its call lock;
// the client has no lock, and no state beyond its references but which
// missing fields it has logged.
//
// Failures: 0xE0010045 for a field a route needs that is missing (logged
// when it goes missing, not at every retry), 0xE001F627 for a token a route
// needs that is not held, 0xE0010002 for the own device id where another
// device is meant, the observer's code for a failed exchange, the mapped
// status code (or the observer's verdict on it). A token or id that holds a
// quotation mark or a control character is refused with 0xE0010045 before
// anything is sent. Identifiers go into paths as one percent-encoded segment
// each.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "cloud/api/CQCloudRoute.h"
#include "cloud/api/CQHttpClient.h"
#include "cloud/api/IQCloudCallObserver.h"
#include "cloud/session/CQCloudCredentials.h"
#include "platform/framework/log/OrnLogger.h"

#include <functional>
#include <string>
#include <string_view>

class CQCloudApiClient {
public:
    CQCloudApiClient(CQCloudCredentials* record, CQHttpClient* http, IQCloudCallObserver* observer,
                     OrnLogger* logger);
    virtual ~CQCloudApiClient() = default;
    CQCloudApiClient(const CQCloudApiClient&) = delete;
    CQCloudApiClient& operator=(const CQCloudApiClient&) = delete;

    [[nodiscard]] OrnCode Status() const { return m_status; }

    // Texts are zero-terminated; "absent" means null.
    [[nodiscard]] virtual OrnCode SetCredential(const char16_t* credential);
    [[nodiscard]] virtual OrnCode Authenticate();
    [[nodiscard]] virtual OrnCode Logout();
    [[nodiscard]] virtual OrnCode CreateQev(const OrnWideString& device);
    [[nodiscard]] virtual OrnCode UnlinkDevice();
    // direct: return the mapped status without the observer's status policy.
    [[nodiscard]] virtual OrnCode GetQev(OrnWideString& reply, bool direct);
    [[nodiscard]] virtual OrnCode UpdateDevice(const OrnWideString& device);
    [[nodiscard]] virtual OrnCode InviteDevice(const char16_t* invitee, const char16_t* deviceType,
                                               const char16_t* platform, const char16_t* language);
    [[nodiscard]] virtual OrnCode AcceptInvitation(const char16_t* invitationToken,
                                                   const OrnWideString& device);
    [[nodiscard]] virtual OrnCode ActivateDevice(const char16_t* deviceId, const char16_t* name,
                                                 const char16_t* deviceType);
    [[nodiscard]] virtual OrnCode RemoveDevice(const char16_t* deviceId);
    // "local" stands for the own device.
    [[nodiscard]] virtual OrnCode DeleteDevice(const char16_t* deviceId);
    [[nodiscard]] virtual OrnCode CancelInvitation(const char16_t* invitationId);
    [[nodiscard]] virtual OrnCode ResendInvitation(const char16_t* invitationId, const char16_t* invitee);
    [[nodiscard]] virtual OrnCode SendAlive(OrnWideString& reply);
    [[nodiscard]] virtual OrnCode UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData);
    [[nodiscard]] virtual OrnCode AddApp(const char16_t* app);
    [[nodiscard]] virtual OrnCode UpdateApp(const char16_t* appId, const char16_t* app);
    [[nodiscard]] virtual OrnCode DeleteApp(const char16_t* appId);
    [[nodiscard]] virtual OrnCode AcceptAppInvitation(const char16_t* invitationToken,
                                                      const OrnWideString& device);
    [[nodiscard]] virtual OrnCode GetDevice(OrnWideString& reply);
    [[nodiscard]] virtual OrnCode CreateAppAction(const char16_t* target, const char16_t* appId,
                                                  const char16_t* action);
    [[nodiscard]] virtual OrnCode CancelAppActions(const char16_t* target, const char16_t* appId,
                                                   const char16_t* actions);
    [[nodiscard]] virtual OrnCode RemoveAppActions(const char16_t* target, const char16_t* appId,
                                                   const char16_t* actions);
    [[nodiscard]] virtual OrnCode StartAppActions(const char16_t* appId, const char16_t* actions,
                                                  const char16_t* app);
    [[nodiscard]] virtual OrnCode ReportAppActionResults(const char16_t* appId, const char16_t* results,
                                                         const char16_t* app);

    // The built-in origins of the API; each can be replaced by a setting.
    static std::u16string ProductionBaseUrl();
    static std::u16string BetaBaseUrl();

private:
    // What one call of a route brings besides the record.
    struct RouteArgs {
        const char16_t* id = nullptr;    // the path's {id}; checked by NotOwn and IdGiven
        const char16_t* app = nullptr;   // the path's {app}
        const char16_t* token = nullptr; // the Caller authorisation's token
        const OrnWideString* body = nullptr;
        // Builds the body (and may change the content type) once the checks
        // and the URL have passed; instead of `body`.
        std::function<OrnCode(OrnWideString& body, const char16_t*& contentType)> build;
        OrnWideString* reply = nullptr; // for the routes that return their reply
        bool direct = false;            // the mapped status, without the observer's policy
    };

    // The one routine every route runs through.
    [[nodiscard]] OrnCode Run(CQCloudRouteId id, const RouteArgs& args);
    [[nodiscard]] OrnCode Check(CQCloudCheck check, const CQCloudRoute& route, const RouteArgs& args,
                                std::u16string& auth);
    [[nodiscard]] OrnCode BuildUrl(const CQCloudRoute& route, const RouteArgs& args, std::u16string& url);
    [[nodiscard]] OrnCode BuildAuthorization(CQCloudAuth form, const char16_t* callerToken,
                                             std::u16string& out);
    // Each missing field gives 0xE0010045; it is logged (when `log`) once
    // until a call finds it there again.
    [[nodiscard]] OrnCode Need(const OrnWideString& field, bool log = true);
    [[nodiscard]] OrnCode Exchange(CQCloudVerb verb, const std::u16string& url, const std::u16string& auth,
                                   const char16_t* accept, const char16_t* contentType,
                                   const OrnWideString& body, std::uint16_t& status, OrnWideString& reply);
    [[nodiscard]] OrnCode Finish(std::uint16_t status, CQCloudStatusRule rule);
    // Finish for the routes whose reply goes to the caller: the reply is the
    // route's answer only when the cloud answered 200, so a failed status
    // that the observer answers with success (a 410 answered by a fresh read
    // of the account) leaves the caller an empty reply.
    [[nodiscard]] OrnCode FinishWithReply(std::uint16_t status, CQCloudStatusRule rule, OrnWideString& reply);
    // Body kind 3: the caller's object with "hw_id" (when held or required)
    // and "platform" appended before its closing brace.
    [[nodiscard]] OrnCode ExtendDeviceObject(const OrnWideString& device, bool requireHardwareId,
                                             OrnWideString& body);
    [[nodiscard]] OrnCode ActionRoute(CQCloudRouteId id, const char16_t* target, const char16_t* appId,
                                      const OrnWideString& body);
    // The device argument, with "local" standing for the own device.
    const char16_t* Target(const char16_t* argument) const;

    OrnCode m_status = rc::Ok;
    CQCloudCredentials* m_record;
    CQHttpClient* m_http;
    OrnLogger* m_logger;
    IQCloudCallObserver* m_observer;
    // The fields of the record whose absence is logged already (bits of Need).
    std::uint32_t m_missingLogged = 0;
};

// Appends "/" and the identifier as one path segment: its UTF-8 bytes are
// percent-encoded except letters, digits, "-", ".", "_" and "~" (a segment of
// only dots is encoded whole, so it cannot climb the path).
[[nodiscard]] OrnCode CQAppendUrlSegment(std::u16string& url, std::u16string_view id);
