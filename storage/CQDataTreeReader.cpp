/*
 * Answers questions about the document in a CQDocStore: link state, setup state, device records,
 * application names, licence values and whole application subtrees. A query enters the store's
 * critical section, walks by key from the root and copies what it found into the caller's output
 * before leaving. Text values are stored as keys, so reading one means finding its node and taking
 * the name of that node's only child. Missing nodes travel through the walk as null, which lets a
 * query check once at the end of a path.
 */
#include "storage/CQDataTreeReader.h"

#include "base/core/OrnPropagate.h"
#include "platform/framework/cmla/StringUtils.h"
#include "storage/StorageCodes.h"

#include <initializer_list>
#include <new>
#include <string_view>

namespace {

// Entering can fail, so Code() must be checked before the document is touched; the destructor
// leaves only a section that was really entered.
class SectionLock {
public:
    explicit SectionLock(CQDocStore& store) : m_store(store), m_code(store.criticalSection.Enter()) {}
    ~SectionLock()
    {
        if (OrnSucceeded(m_code)) {
            (void)m_store.criticalSection.Leave();
        }
    }
    OrnCode Code() const { return m_code; }

private:
    CQDocStore& m_store;
    OrnCode m_code;
};

// A null start or a missing key gives null, so walks can be nested without checks between them.
// The result is borrowed from the document and may be used only while the lock is held.
CQDocNode* Walk(CQDocNode* node, std::initializer_list<std::u16string_view> keys)
{
    for (const std::u16string_view key : keys) {
        if (node == nullptr) {
            return nullptr;
        }
        const auto it = node->children.find(key);
        node = it == node->children.end() ? nullptr : it->second.Get();
    }
    return node;
}

// The scalar's text, or null when the node is no scalar.
const std::u16string* Scalar(const CQDocNode* node)
{
    // The value is the key of the sole child, which must itself be a leaf: state with one
    // childless child "4" reads as "4". No child, two children or a deeper level make it no
    // scalar.
    if (node == nullptr || node->children.size() != 1 || !node->children.begin()->second->children.empty()) {
        return nullptr;
    }
    // Points at a key inside the document, so callers copy the text before the lock goes.
    return &node->children.begin()->first;
}

bool ParseNumber(const std::u16string& text, std::int64_t& number)
{
    StringUtils utils;
    return OrnSucceeded(utils.ParseInteger(text, 4, 10, &number));
}

OrnCode Assign(IOrnString& out, const std::u16string& text)
{
    return out.Assign(text.data(), text.size());
}

CQDocNode* Apps(CQDocStore& store)
{
    return Walk(store.root.Get(), {u"qev", u"devices", u"local", u"apps"});
}

CQDocNode* SetupElement(CQDocStore& store)
{
    // The doubled names are two separate levels each; leaving one out would make the walk miss the
    // element.
    return Walk(Apps(store), {u"installer", u"components", u"components", u"setup", u"setup", u"static_data",
                              u"static_data"});
}

} // namespace

CQDataTreeReader::CQDataTreeReader(CQDocStore* store) : m_store(store)
{
    // A null store is only recorded here. The queries dereference m_store unchecked, so none may
    // be called on such a reader.
    if (store == nullptr) {
        m_status = rc::BadArgument;
    }
}

OrnCode CQDataTreeReader::GetLinkState(bool& admin, bool& linked)
{
    // Cleared before locking, so a failed call leaves both flags false.
    admin = false;
    linked = false;
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    CQDocNode* element = Walk(m_store->root.Get(), {u"qev", u"devices", u"local", u"local_data", u"local_data"});
    CQDocNode* linkedNode = Walk(element, {u"linked"});
    // Without a linked node the answer is success with both flags false, even if an admin node
    // exists.
    if (linkedNode == nullptr) {
        return rc::Ok;
    }
    linked = linkedNode->children.count(u"true") != 0;
    CQDocNode* adminNode = Walk(element, {u"admin"});
    if (adminNode != nullptr) {
        admin = adminNode->children.count(u"true") != 0;
    }
    return rc::Ok;
}

bool CQDataTreeReader::IsSetupActive()
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return false;
    }
    // Only a missing installer node means no setup here; once it exists, a missing state counts as
    // running.
    if (Walk(Apps(*m_store), {u"installer"}) == nullptr) {
        return false;
    }
    const std::u16string* state = Scalar(Walk(SetupElement(*m_store), {u"state"}));
    std::int64_t n = 0;
    if (state == nullptr || !ParseNumber(*state, n)) {
        return true; // a state that cannot be read counts as a setup running
    }
    // States 4, 5 and 8 count as not active; 3 or 6, for example, gives true.
    return n != 4 && n != 5 && n != 8;
}

bool CQDataTreeReader::IsSetupActiveOutsideFramework()
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return false;
    }
    CQDocNode* s = SetupElement(*m_store);
    if (s == nullptr) {
        return false;
    }
    // An absent flag lets the check go on, as does any scalar other than "true"; a flag that is no
    // scalar is treated like "true".
    CQDocNode* fmw = Walk(s, {u"fmwIntegrated"});
    if (fmw != nullptr) {
        const std::u16string* text = Scalar(fmw);
        if (text == nullptr || *text == u"true") {
            return false;
        }
    }
    CQDocNode* stateNode = Walk(s, {u"state"});
    // Stricter than IsSetupActive: a missing state or a text that does not parse gives false here
    // and true there. Only a state node that is no scalar gives true in both.
    if (stateNode == nullptr) {
        return false;
    }
    const std::u16string* state = Scalar(stateNode);
    if (state == nullptr) {
        return true;
    }
    std::int64_t n = 0;
    if (!ParseNumber(*state, n)) {
        return false;
    }
    return n != 4 && n != 5 && n != 8;
}

bool CQDataTreeReader::IsSetupStateAboveThree()
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return false;
    }
    const std::u16string* state = Scalar(Walk(SetupElement(*m_store), {u"state"}));
    std::int64_t n = 0;
    // The unsigned cast makes negative states count as above three: -1 becomes 4294967295.
    return state != nullptr && ParseNumber(*state, n) && static_cast<std::uint32_t>(n) > 3;
}

bool CQDataTreeReader::IsSetupStateFour()
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return false;
    }
    const std::u16string* state = Scalar(Walk(SetupElement(*m_store), {u"state"}));
    std::int64_t n = 0;
    return state != nullptr && ParseNumber(*state, n) && n == 4;
}

OrnCode CQDataTreeReader::GetSetupApplicationId(IOrnString& out)
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    const std::u16string* id = Scalar(Walk(SetupElement(*m_store), {u"applicationId"}));
    if (id == nullptr) {
        return storagerc::ValueNotFound;
    }
    return Assign(out, *id);
}

// Ids without a readable name are skipped, so names may be shorter than appIds and positions need
// not match: three ids, one of them nameless, add two names.
OrnCode CQDataTreeReader::GetAppNames(U16StringVector& names, const U16StringVector& appIds)
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    CQDocNode* apps = Apps(*m_store);
    if (apps == nullptr) {
        return rc::BadData;
    }
    try {
        for (const std::u16string& id : appIds) {
            const std::u16string* name = Scalar(Walk(apps, {id, u"local_data", u"local_data", u"appName"}));
            if (name != nullptr) {
                names.push_back(*name);
            }
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQDataTreeReader::GetLocalAppIds(U16StringVector& out)
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    CQDocNode* apps = Apps(*m_store);
    if (apps == nullptr) {
        return rc::BadData;
    }
    try {
        // Keys are appended; what out already held stays, also when memory runs out halfway.
        for (const auto& [key, app] : apps->children) {
            out.push_back(key);
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQDataTreeReader::GetDeviceRecords(CQDeviceRecordVector& out)
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    CQDocNode* devices = Walk(m_store->root.Get(), {u"qev", u"devices"});
    if (devices == nullptr) {
        return rc::BadData;
    }
    try {
        for (const auto& [key, device] : devices->children) {
            CQDocNode* cloud = Walk(device.Get(), {u"cloud_data"});
            // A device without cloud_data is skipped, but one that has it and lacks a readable
            // state or platform fails the whole call, with the records found before it left in
            // out.
            if (cloud == nullptr) {
                continue;
            }
            CQDocNode* element = Walk(cloud, {u"cloud_data"});
            const std::u16string* state = Scalar(Walk(element, {u"state"}));
            const std::u16string* platform = Scalar(Walk(element, {u"platform"}));
            if (state == nullptr || platform == nullptr) {
                return rc::BadData;
            }
            out.push_back(CQDeviceRecord{*platform, *state});
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

// member must be a null-terminated string, as its length is measured to form the last key of the
// path.
OrnCode CQDataTreeReader::GetLicenceFact(OrnStringRefBase<char16_t> appId, const char16_t* member, IOrnString& out)
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    CQDocNode* apps = Apps(*m_store);
    if (apps == nullptr) {
        return rc::BadData;
    }
    const std::u16string_view app = OrnWideStringRef::FromPointer(appId.data, appId.length).View();
    CQDocNode* node = Walk(apps, {app, u"components", u"components", u"license", u"license", u"static_data",
                                  u"static_data", member});
    // An absent value and a malformed one are told apart: no node gives ValueNotFound, a node that
    // is no scalar gives BadData.
    if (node == nullptr) {
        return storagerc::ValueNotFound;
    }
    const std::u16string* text = Scalar(node);
    if (text == nullptr) {
        return rc::BadData;
    }
    return Assign(out, *text);
}

OrnCode CQDataTreeReader::GetLicType(OrnStringRefBase<char16_t> appId, IOrnString& out)
{
    return GetLicenceFact(appId, u"licType", out);
}

OrnCode CQDataTreeReader::GetDaysToExpire(OrnStringRefBase<char16_t> appId, IOrnString& out)
{
    return GetLicenceFact(appId, u"daysToExpire", out);
}

OrnCode CQDataTreeReader::GetLicTypeChangeTime(OrnStringRefBase<char16_t> appId, IOrnString& out)
{
    return GetLicenceFact(appId, u"licTypeChangeTime", out);
}

OrnCode CQDataTreeReader::GetAppData(OrnStringRefBase<char16_t> appId, CQDataNode& out)
{
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    CQDocNode* apps = Apps(*m_store);
    if (apps == nullptr) {
        return rc::BadData;
    }
    const auto app = apps->children.find(OrnWideStringRef::FromPointer(appId.data, appId.length).View());
    if (app == apps->children.end()) {
        return storagerc::ValueNotFound;
    }
    try {
        // Copies the children only, not the application node's own type or revision. Children
        // already in out under the same key are replaced and others stay; a failed copy returns
        // with the earlier ones in place.
        for (const auto& [key, child] : app->second->children) {
            CQDataNode copy;
            ORN_RETURN_IF_FAILED(CQDocNode::ToDataNode(copy, child));
            out.children.insert_or_assign(key, std::move(copy));
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}
