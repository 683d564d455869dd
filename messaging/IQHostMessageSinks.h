// The receiving interfaces that the router calls: one method per
// notification id and one per request id (in descending id order), each
// taking the decoded payload record and the 16-byte connection id of the
// sending side. The lists below are the one place that ties an id to its
// method and records; the interfaces, the sink's defaults and the router are
// expanded from them.
#pragma once

#include "messaging/MsgPayload.h"
#include "platform/sys/Guid.h"

// X(id, method, payload record)
#define QEV_HOST_NOTIFICATIONS(X)                                                                            \
    X(11402, OnMainWindowNotification, CQMsgPayloadBoolPair)                                                 \
    X(11401, OnNotify11401, CQMsgPayloadEmpty)                                                               \
    X(11301, OnCampaignsReadyNotification, CQMsgPayloadEmpty)                                                \
    X(11203, OnNotify11203, CQMsgPayloadString)                                                              \
    X(11202, OnNotify11202, CQMsgPayloadEmpty)                                                               \
    X(11201, OnNotify11201, CQMsgPayloadStringBlob)                                                          \
    X(11103, OnNotify11103, CQMsgPayloadEmpty)                                                               \
    X(11102, OnNotify11102, CQMsgPayloadString)                                                              \
    X(11101, OnNotify11101, CQMsgPayloadBlob)                                                                \
    X(1, OnNotify1, CQMsgPayloadU32String)

// X(id, method, request record, reply record)
#define QEV_HOST_REQUESTS(X)                                                                                 \
    X(12501, OnGetUninstallListRequest, CQMsgPayloadEmpty, CQMsgPayloadStringList)                           \
    X(12427, OnResetAccountRequest, CQMsgPayloadEmpty, CQMsgPayloadEmpty)                                    \
    X(12426, OnCheckNewsRequest, CQMsgPayloadEmpty, CQMsgPayloadBool)                                        \
    X(12425, OnSetCampaignStateValueRequest, CQMsgPayloadStringPair, CQMsgPayloadEmpty)                      \
    X(12424, OnSetCampaignStateTextRequest, CQMsgPayloadString, CQMsgPayloadEmpty)                           \
    X(12423, OnEvaluateCampaignsRequest, CQMsgPayloadEmpty, CQMsgPayloadEmpty)                               \
    X(12422, OnCampaignShownRequest, CQMsgPayloadString, CQMsgPayloadEmpty)                                  \
    X(12421, OnRequest12421, CQMsgPayloadStringPair, CQMsgPayloadStringPair)                                 \
    X(12420, OnRemoveActionsRequest, CQMsgPayloadStringTriple, CQMsgPayloadEmpty)                            \
    X(12419, OnCancelActionsRequest, CQMsgPayloadStringTriple, CQMsgPayloadEmpty)                            \
    X(12418, OnCreateActionRequest, CQMsgPayloadStringTriple, CQMsgPayloadEmpty)                             \
    X(12417, OnSetLocalValueRequest, CQMsgPayloadScopedValue, CQMsgPayloadEmpty)                             \
    X(12416, OnUpdateSharedDataRequest, CQMsgPayloadStringPair, CQMsgPayloadEmpty)                           \
    X(12415, OnResendInvitationRequest, CQMsgPayloadStringPair, CQMsgPayloadEmpty)                           \
    X(12414, OnCancelInvitationRequest, CQMsgPayloadString, CQMsgPayloadEmpty)                               \
    X(12413, OnDeleteDeviceRequest, CQMsgPayloadString, CQMsgPayloadEmpty)                                   \
    X(12412, OnRemoveDeviceRequest, CQMsgPayloadString, CQMsgPayloadEmpty)                                   \
    X(12411, OnActivateDeviceRequest, CQMsgPayloadStringPairEnum, CQMsgPayloadEmpty)                         \
    X(12410, OnLoginWithTokenRequest, CQMsgPayloadString, CQMsgPayloadEmpty)                                 \
    X(12409, OnInviteDeviceRequest, CQMsgPayloadStringPairU32x3, CQMsgPayloadEmpty)                          \
    X(12408, OnLogoutRequest, CQMsgPayloadEmpty, CQMsgPayloadEmpty)                                          \
    X(12407, OnLoginRequest, CQMsgPayloadStringPair, CQMsgPayloadEmpty)                                      \
    X(12406, OnUnlinkDeviceRequest, CQMsgPayloadEmpty, CQMsgPayloadEmpty)                                    \
    X(12405, OnLoginOrRegisterRequest, CQMsgPayloadStringTripleBool, CQMsgPayloadEmpty)                      \
    X(12404, OnRequest12404, CQMsgPayloadEmpty, CQMsgPayloadStringResult)                                    \
    X(12403, OnRequest12403, CQMsgPayloadBlob, CQMsgPayloadEmpty)                                            \
    X(12402, OnRequest12402, CQMsgPayloadBlob, CQMsgPayloadEmpty)                                            \
    X(12401, OnRequest12401, CQMsgPayloadEmpty, CQMsgPayloadBlob)                                            \
    X(12302, OnQueryTaskStatusRequest, CQMsgPayloadString, CQMsgPayloadString)                               \
    X(12301, OnRequest12301, CQMsgPayloadBlob, CQMsgPayloadEmpty)                                            \
    X(12207, OnGetManagementModeRequest, CQMsgPayloadEmpty, CQMsgPayloadString)                              \
    X(12206, OnRequest12206, CQMsgPayloadStringBlob, CQMsgPayloadBlob)                                       \
    X(12205, OnRequest12205, CQMsgPayloadString, CQMsgPayloadBlob)                                           \
    X(12204, OnRequest12204, CQMsgPayloadString, CQMsgPayloadEmpty)                                          \
    X(12203, OnRequest12203, CQMsgPayloadString, CQMsgPayloadString)                                         \
    X(12202, OnReportResultsRequest, CQMsgPayloadStringPair, CQMsgPayloadBlob)                               \
    X(12201, OnStartActionsRequest, CQMsgPayloadStringPair, CQMsgPayloadBlob)                                \
    X(12102, OnRequest12102, CQMsgPayloadStringPair, CQMsgPayloadStringPair)                                 \
    X(12101, OnRequest12101, CQMsgPayloadString, CQMsgPayloadEmpty)                                          \
    X(2, OnRequest2, CQMsgPayloadU32String, CQMsgPayloadU32String)

// Turns one row of the notification list into a pure virtual method. The row for 11402 becomes
// OnMainWindowNotification(const CQMsgPayloadBoolPair& record, const GUID& sender). The id is
// accepted only because each row passes three arguments; it leaves no trace in the declaration, so
// a mistyped or repeated id still compiles here. The semicolon belongs to the macro, since the
// list puts no separator between its rows.
#define QEV_DECLARE_LISTENER_METHOD(id, method, Payload)                                                     \
    [[nodiscard]] virtual OrnCode method(const Payload& record, const GUID& sender) = 0;
// The request form takes a fourth argument, the reply record, and passes it by non-const reference
// so that the handler fills it in place while its OrnCode is returned separately. The row for
// 12426 becomes OnCheckNewsRequest(const CQMsgPayloadEmpty& request, const GUID& sender,
// CQMsgPayloadBool& reply). A request with nothing to answer still has the parameter, as a
// CQMsgPayloadEmpty, which keeps the same shape for every row.
#define QEV_DECLARE_HANDLER_METHOD(id, method, Request, Reply)                                               \
    [[nodiscard]] virtual OrnCode method(const Request& request, const GUID& sender, Reply& reply) = 0;

// All ten methods are pure, so a class can be instantiated only when each has an override
// somewhere in its hierarchy, even if it subscribes to a single id. A new row in the list
// therefore reaches every implementer that has no default for it.
class IQHostNotificationListener {
public:
    // Public and virtual, so a listener may be destroyed through this interface; the interface
    // itself carries no reference count.
    virtual ~IQHostNotificationListener() = default;
    // Methods are declared in row order, from 11402 down to 1. On the usual C++ ABIs that order
    // also fixes the virtual table, so inserting, removing or moving a row means rebuilding
    // everything that implements or calls this interface. The payload types are named a second
    // time in kMessages of HostMessageIds.h, so a changed record has to be changed there as well.
    QEV_HOST_NOTIFICATIONS(QEV_DECLARE_LISTENER_METHOD)
};

// Holds forty pure methods, one for each request id, while a component usually owns just a few of
// them. Being a handler by type says nothing about which ids are served; that is settled by the id
// passed to RegisterRequestHandler.
class IQHostRequestHandler {
public:
    virtual ~IQHostRequestHandler() = default;
    // Expands from 12501 down to 2, with the same dependence on row order as the listener. Method
    // names have to stay distinct: two rows with the same name and records would be a
    // redeclaration error, while the same name with other records would silently become an
    // overload.
    QEV_HOST_REQUESTS(QEV_DECLARE_HANDLER_METHOD)
};

#undef QEV_DECLARE_LISTENER_METHOD
#undef QEV_DECLARE_HANDLER_METHOD
