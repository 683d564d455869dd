#include "cloud/api/CQCloudReplies.h"

#include "base/core/OrnPropagate.h"
#include "document/CQJsonValue.h"
#include "document/JsonText.h"

namespace {

// A string member in the strict readers: missing or another type is bad data.
OrnCode StrictString(CQJsonValue& object, std::u16string_view name, OrnWideString& out)
{
    CQJsonMember member(&object, name);
    CQJsonRef ref;
    member.GetRef(ref);
    if (ref.Type() != kJsonString) {
        return rc::BadData;
    }
    return JsonGetWideString(member, out);
}

// The only element of "devices", which must be an array of one object.
CQJsonValue* SoleDevice(CQJsonValue& root)
{
    CQJsonValue* devices = CQJsonMember(&root, u"devices").Resolve();
    if (devices == nullptr || devices->Type() != kJsonArray || devices->Items().size() != 1 ||
        devices->Items()[0].Type() != kJsonObject) {
        return nullptr;
    }
    return &devices->Items()[0];
}

OrnCode ParseObject(std::u16string_view text, CQJsonValue& root)
{
    const OrnCode parsed = ParseJson(root, text);
    if (OrnFailed(parsed)) {
        return parsed;
    }
    return root.Type() == kJsonObject ? rc::Ok : rc::BadData;
}

} // namespace

OrnCode CQReadIdAndTokenReply(std::u16string_view text, CQCloudCredentials& record)
{
    CQJsonValue root;
    ORN_RETURN_IF_FAILED(ParseObject(text, root));
    if (root.Members().size() != 2) {
        return rc::BadData;
    }
    OrnCode r = StrictString(root, u"id", record.accountId);
    if (OrnSucceeded(r)) {
        r = StrictString(root, u"token", record.adminToken);
    }
    return OrnFailed(r) ? r : rc::Ok;
}

OrnCode CQReadAccountReply(std::u16string_view text, CQCloudCredentials& record)
{
    CQJsonValue root;
    ORN_RETURN_IF_FAILED(ParseObject(text, root));
    if (root.Members().size() != 3) {
        return rc::BadData;
    }
    OrnCode r = StrictString(root, u"id", record.accountId);
    if (OrnSucceeded(r)) {
        r = StrictString(root, u"token", record.adminToken);
    }
    if (OrnFailed(r)) {
        return r;
    }
    CQJsonValue* device = SoleDevice(root);
    if (device == nullptr) {
        return rc::BadData;
    }
    r = StrictString(*device, u"id", record.deviceId);
    if (OrnSucceeded(r)) {
        r = StrictString(*device, u"token", record.userToken);
    }
    return OrnFailed(r) ? r : rc::Ok;
}

OrnCode CQReadAcceptReply(std::u16string_view text, CQCloudCredentials& record)
{
    CQJsonValue root;
    ORN_RETURN_IF_FAILED(ParseObject(text, root));
    ORN_RETURN_IF_FAILED(JsonGetWideString(CQJsonMember(&root, u"id"), record.accountId));
    CQJsonValue* device = SoleDevice(root);
    if (device == nullptr) {
        return rc::BadData;
    }
    OrnCode r = JsonGetWideString(CQJsonMember(device, u"id"), record.deviceId);
    if (OrnSucceeded(r)) {
        r = JsonGetWideString(CQJsonMember(device, u"token"), record.userToken);
    }
    return OrnFailed(r) ? r : rc::Ok;
}
