/*
 * Reduces a campaigns document to the campaigns of one application and takes single campaigns
 * apart. ParseDocument and TakeDocument share SelectCampaigns, which checks the frame and collects
 * pointers to the elements to keep; the first then copies these into the list, the second moves
 * them. ParseCampaign checks one campaign and lets CheckPublishable try the conversion of its
 * record before it reports success. The construction status must be Ok before ParseCampaign is
 * called, because the value parser is used without a null test.
 */
#include "campaigns/CQCampaignParser.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "document/CQQueryParser.h"

#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{A3D0B6E1-7C41-4F0B-9E51-2C8B7D0F6A11}";

namespace {

constexpr std::uint32_t kDefaultPriority = 500;

// Never fails: a value that is no object and a name that is not there both give an absent
// reference. Lookups can therefore be chained, and the typed getter or the type test that follows
// reports the problem.
CQJsonRef Member(const CQJsonRef& object, std::u16string_view name)
{
    if (object.Type() != kJsonObject) {
        return CQJsonRef();
    }
    const CQJsonMemberEntry* entry = JsonObjectFind(object.Object(), name);
    return entry == nullptr ? CQJsonRef() : CQJsonRef(&entry->second);
}

} // namespace

CQCampaignParser::CQCampaignParser(OrnLogger* logger)
    : m_logger(logger), m_valueParser(new (std::nothrow) CQQueryParser(logger))
{
}

// Defined here because the header only declares CQQueryParser, and unique_ptr needs the complete
// type to delete it.
CQCampaignParser::~CQCampaignParser() = default;

OrnCode CQCampaignParser::ParseDocument(const IQJsonAccess& document, std::uint32_t& version, CQJsonValue& list)
{
    std::vector<const CQJsonValue*> kept;
    // Each failure of SelectCampaigns leaves kept empty, so the list is then an empty array.
    const OrnCode code = SelectCampaigns(document, version, list, kept);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const OrnCode copied = JsonArrayPushBackCopy(list.Items(), CQJsonRef(kept[i]));
        if (OrnFailed(copied)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{copied}, static_cast<std::uint64_t>(i));
        }
    }
    return code;
}

OrnCode CQCampaignParser::TakeDocument(CQJsonValue& document, std::uint32_t& version, CQJsonValue& list)
{
    std::vector<const CQJsonValue*> kept;
    const OrnCode code = SelectCampaigns(document, version, list, kept);
    // The loop neither adds nor removes elements of the document's array, so the pointers still
    // waiting in kept remain valid while earlier campaigns are emptied.
    for (const CQJsonValue* campaign : kept) {
        // The campaign lies in the caller's document, which is not const.
        const OrnCode moved = JsonArrayPushBack(list.Items(), const_cast<CQJsonValue&>(*campaign));
        if (OrnFailed(moved)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{moved});
        }
    }
    return code;
}

OrnCode CQCampaignParser::SelectCampaigns(const IQJsonAccess& document, std::uint32_t& version, CQJsonValue& list,
                                          std::vector<const CQJsonValue*>& kept)
{
    version = 0;
    // The list is made an empty array before anything is checked, so old content is gone even when
    // the document is refused.
    if (list.Type() != kJsonArray) {
        CQJsonValue fresh = MakeJsonArray();
        list.MoveFrom(fresh);
    } else {
        JsonArrayClear(list.Items());
    }
    CQJsonRef root;
    document.GetRef(root);
    if (root.Type() != kJsonObject) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    // An object without any member is a valid document with no campaigns. An object that has other
    // members but no "campaigns" fails further down with rc::Absent.
    if (root.Object()->empty()) {
        version = 1;
        return rc::Ok;
    }
    std::u16string_view versionText;
    OrnCode code = JsonGetString(Member(root, u"version"), versionText);
    if (OrnFailed(code)) {
        ORN_LOG_VERBOSE(m_logger, OrnLogResult{code});
        version = 1;
    } else {
        std::uint64_t number = 0;
        // A version that is missing or no string falls back to 1, but a string that does not parse
        // refuses the whole document. The limit of 4 bytes makes the cast below lossless.
        code = CampaignParseUnsigned(versionText, 4, 0, number);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code}, versionText);
            return code;
        }
        version = static_cast<std::uint32_t>(number);
    }
    const CQJsonRef campaigns = Member(root, u"campaigns");
    if (campaigns.Type() != kJsonArray) {
        code = campaigns.Type() == kJsonAbsent ? rc::Absent : rc::BadData;
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // Views into the document, which outlives the set.
    StringViewSet ids;
    // Room for all elements is reserved under the guard, so the push_back in the loop never has to
    // allocate and cannot throw outside it.
    ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
        kept.reserve(campaigns.Array()->size());
        return rc::Ok;
    }));
    // Counts every element, also the skipped ones, so that a logged index is the position in the
    // document.
    std::uint64_t index = 0;
    for (const CQJsonValue& element : *campaigns.Array()) {
        const CQJsonRef campaign(&element);
        std::u16string_view application;
        code = JsonGetString(Member(campaign, u"application"), application);
        // An element that is no object, or has no "application" string, is logged and skipped
        // without failing the document. An element of another application is skipped silently.
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code}, index);
        } else if (application == u"qev") {
            // Two campaigns under one id would share their state values and
            // their published record: the first one is kept.
            std::u16string_view id;
            // A campaign without a string "id" bypasses the duplicate test and is kept;
            // ParseCampaign refuses it later.
            if (OrnSucceeded(JsonGetString(Member(campaign, u"id"), id))) {
                code = ids.Insert(id);
                if (code == rc::AlreadyPresent) {
                    ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
                    ++index;
                    continue;
                }
                if (OrnFailed(code)) {
                    ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
                    ++index;
                    continue;
                }
            }
            // Tested before the element is added: with kMaxCampaigns at 10000, the 10000th
            // campaign is still kept and the next one clears the selection. Duplicates and
            // campaigns of other applications do not count.
            if (kept.size() == kMaxCampaigns) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{rc::LimitExceeded}, index);
                kept.clear();
                return rc::LimitExceeded;
            }
            kept.push_back(&element);
        }
        ++index;
    }
    return rc::Ok;
}

// Builds a trial record from copies and runs it through the value parser, so the campaign itself
// is not changed. The first step that fails decides the code.
OrnCode CQCampaignParser::CheckPublishable(std::u16string_view id, const CQJsonRef& target, const CQJsonRef& actions)
{
    // The record as the engine publishes it, converted as the campaign
    // store converts it.
    CQJsonValue records = MakeJsonArray();
    CQJsonValue record;
    CQJsonMember idMember(&record, u"id");
    OrnCode code = JsonSetString(idMember, id);
    if (OrnSucceeded(code)) {
        CQJsonMember targetMember(&record, u"target");
        code = JsonAssign(targetMember, target);
    }
    // Without an array of actions the record simply has no "actions" member, which is no reason to
    // refuse it.
    if (OrnSucceeded(code) && actions.Type() == kJsonArray) {
        CQJsonMember actionsMember(&record, u"actions");
        code = JsonAssign(actionsMember, actions);
    }
    if (OrnSucceeded(code)) {
        code = JsonArrayPushBack(records.Items(), record);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // The converted node is thrown away; only the code of the conversion matters.
    CQDataNode scratch;
    return m_valueParser->ParseValue(CQJsonRef(&records), scratch);
}

OrnCode CQCampaignParser::ParseCampaign(const IQJsonAccess& access, std::u16string& id, CQJsonRef& target,
                                        std::u16string_view& targetName, CQJsonRef& actions,
                                        CQJsonRef& constraints, std::uint32_t& priority,
                                        StringViewSet& targetNames)
{
    // Outputs are filled one after the other as the checks pass, so after a failure some may
    // already refer to this campaign. Use them only when the call succeeds.
    id.clear();
    targetNames.Clear();
    CQJsonRef campaign;
    access.GetRef(campaign);

    std::u16string_view text;
    OrnCode code = JsonGetString(Member(campaign, u"id"), text);
    if (OrnSucceeded(code) && text.empty()) {
        // Published under the key "", which names no member: left out, as
        // an empty name among the free values is.
        code = rc::BadData;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // The id is the one text copied out; target, names, actions and constraints refer into the
    // campaign's own data.
    ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
        id.assign(text);
        return rc::Ok;
    }));
    std::u16string_view application;
    code = JsonGetString(Member(campaign, u"application"), application);
    if (OrnSucceeded(code) && application != u"qev") {
        code = rc::BadData;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
        return code;
    }
    code = JsonGetObject(Member(campaign, u"target"), target);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
        return code;
    }
    // A separate reference keeps the caller's actions untouched when the lookup fails, and makes
    // sure that CheckPublishable below sees only what this campaign holds.
    CQJsonRef actionsFound;
    code = JsonGetArray(Member(campaign, u"actions"), actionsFound);
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code}, id);
    } else {
        actions = actionsFound;
    }
    code = JsonGetObject(Member(campaign, u"constraints"), constraints);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
        return code;
    }
    code = JsonGetString(Member(target, u"name"), targetName);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
        return code;
    }
    // The document can store objects, arrays and strings only: refuse the
    // campaign now rather than fail the whole publication later.
    code = CheckPublishable(id, target, actionsFound);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
        return code;
    }

    const CQJsonRef group = Member(campaign, u"group");
    // Without a group the campaign stands alone: it gets the default priority, and its own target
    // is the one name in the set.
    if (group.Type() == kJsonAbsent) {
        priority = kDefaultPriority;
        ORN_RETURN_IF_FAILED(targetNames.Insert(targetName));
        ORN_LOG_VERBOSE(m_logger, id, targetName);
        return rc::Ok;
    }
    if (group.Type() != kJsonObject) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData}, id);
        return rc::BadData;
    }
    // Once a group is there, its priority and targets are required; the default priority does not
    // fill a gap in it.
    code = JsonGetUInt32(Member(group, u"priority"), priority);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
        return code;
    }
    const CQJsonRef targets = Member(group, u"targets");
    if (targets.Type() != kJsonArray) {
        code = targets.Type() == kJsonAbsent ? rc::Absent : rc::BadData;
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
        return code;
    }
    bool ownNameListed = false;
    for (const CQJsonValue& element : *targets.Array()) {
        if (element.Type() != kJsonString) {
            // One element that is no string refuses the campaign, and the names gathered so far
            // are dropped so that no half-filled set gets out.
            targetNames.Clear();
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData}, id);
            return rc::BadData;
        }
        const std::u16string_view name(element.Text());
        ownNameListed = ownNameListed || name == targetName;
        ORN_RETURN_IF_FAILED(targetNames.Insert(name));
    }
    // The set has to contain the campaign's own target even if the group does not list it: targets
    // "a" and "b" with the own name "c" give "a", "b" and "c".
    if (!ownNameListed) {
        ORN_RETURN_IF_FAILED(targetNames.Insert(targetName));
    }
    ORN_LOG_VERBOSE(m_logger, id, targetName);
    return rc::Ok;
}
