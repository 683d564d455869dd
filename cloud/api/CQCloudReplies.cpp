/*
 * Parses three shapes of cloud reply and copies the ids and tokens they hold straight into the
 * credentials record. Each reader builds a local tree whose root must be an object, then takes the
 * members in turn and returns at the first failure. Two readers insist on an exact member count
 * and on string types; the accept reader does not count, so extra members pass.
 */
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
    // The size test must come before Items()[0], since an empty array has no first element.
    if (devices == nullptr || devices->Type() != kJsonArray || devices->Items().size() != 1 ||
        devices->Items()[0].Type() != kJsonObject) {
        return nullptr;
    }
    // Points into root's tree, so it is valid only while the caller's root lives.
    return &devices->Items()[0];
}

OrnCode ParseObject(std::u16string_view text, CQJsonValue& root)
{
    ORN_RETURN_IF_FAILED(ParseJson(root, text));
    return root.Type() == kJsonObject ? rc::Ok : rc::BadData;
}

} // namespace

OrnCode CQReadIdAndTokenReply(std::u16string_view text, CQCloudCredentials& record)
{
    CQJsonValue root;
    ORN_RETURN_IF_FAILED(ParseObject(text, root));
    // Counted before the first write, so a reply with a third member fails with the record
    // unchanged.
    if (root.Members().size() != 2) {
        return rc::BadData;
    }
    ORN_RETURN_IF_FAILED(StrictString(root, u"id", record.accountId));
    ORN_RETURN_IF_FAILED(StrictString(root, u"token", record.adminToken));
    return rc::Ok;
}

OrnCode CQReadAccountReply(std::u16string_view text, CQCloudCredentials& record)
{
    CQJsonValue root;
    ORN_RETURN_IF_FAILED(ParseObject(text, root));
    if (root.Members().size() != 3) {
        return rc::BadData;
    }
    ORN_RETURN_IF_FAILED(StrictString(root, u"id", record.accountId));
    ORN_RETURN_IF_FAILED(StrictString(root, u"token", record.adminToken));
    // The account id and admin token are already stored here, so a bad "devices" leaves them new
    // beside the old device id and user token.
    CQJsonValue* device = SoleDevice(root);
    if (device == nullptr) {
        return rc::BadData;
    }
    ORN_RETURN_IF_FAILED(StrictString(*device, u"id", record.deviceId));
    ORN_RETURN_IF_FAILED(StrictString(*device, u"token", record.userToken));
    return rc::Ok;
}

OrnCode CQReadAcceptReply(std::u16string_view text, CQCloudCredentials& record)
{
    CQJsonValue root;
    ORN_RETURN_IF_FAILED(ParseObject(text, root));
    // Read without StrictString, so JsonGetWideString's own code reaches the caller instead of a
    // uniform BadData.
    ORN_RETURN_IF_FAILED(JsonGetWideString(CQJsonMember(&root, u"id"), record.accountId));
    CQJsonValue* device = SoleDevice(root);
    if (device == nullptr) {
        return rc::BadData;
    }
    ORN_RETURN_IF_FAILED(JsonGetWideString(CQJsonMember(device, u"id"), record.deviceId));
    ORN_RETURN_IF_FAILED(JsonGetWideString(CQJsonMember(device, u"token"), record.userToken));
    return rc::Ok;
}
