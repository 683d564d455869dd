/*
 * Walks an application's document node and its definition rules side by side, with the matching
 * part of the change alongside where there is one. ValidateEntry takes the lock and sets the
 * flags, Validate finds id and version, LoadAppDefinition sets m_current, and ValidateByRule
 * recurses down to ValidateValueByType and MatchWholeValue. Failures travel up as return codes
 * until a required member passes them on or an optional one absorbs them by clearing m_valid and
 * emptying its change node. The matching budget outlives a single ValidateEntry call and is
 * refilled by BeginChange.
 */
#include "validator/CQBaseADValidator.h"

#include "base/components/OrnFrameworkObject.h"
#include "base/log/OrnLog.h"
#include "document/CQDocJsonWriter.h"
#include "validator/ADDebugPrint.h"
#include "validator/CQValidatorFactory.h"

#include <algorithm>
#include <new>
#include <set>
#include <utility>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{6E0B7A52-2C41-4F4B-9D1E-0A4C5B8E7F31}";

namespace {

// The key of a node's only child, or null when it has none or several.
const std::u16string* SingleChildKey(const CQDocNode& node)
{
    return node.children.size() == 1 ? &node.children.begin()->first : nullptr;
}

// The value of member `name`: its node's only child key.
const std::u16string* MemberValue(const CQDocNode& node, const std::u16string& name)
{
    // Values are stored as keys: in {"id": {"app1": {}}} the member "id" has the value "app1". The
    // returned pointer refers to that key inside the tree, so it lasts only as long as the node
    // does.
    auto it = node.children.find(name);
    if (it == node.children.end() || !it->second) {
        return nullptr;
    }
    return SingleChildKey(*it->second);
}

// A marked change node changes nothing when applied.
void MarkLeftOut(CQDataNode& change)
{
    // Both steps are needed: with its children kept, a Descend node would still lead to the
    // changes below it.
    change.children.clear();
    change.type = kCQADChangeKindDescend;
}

CQDataNode* ChangeChild(CQDataNode* change, const std::u16string& key)
{
    // Null in gives null out, so validation can go on below a point that the change does not
    // touch.
    if (change == nullptr) {
        return nullptr;
    }
    auto it = change->children.find(key);
    return it != change->children.end() ? &it->second : nullptr;
}

} // namespace

CQBaseADValidator::CQBaseADValidator()
{
    CQValidatorFactory* factory = GetValidatorFactory();
    if (factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    // The reader is built over the store and the logger, so it comes last. After an early return
    // the remaining pointers are still null, which the destructor can delete. The other methods
    // use m_store unchecked, so they need a successful ConstructionStatus.
    m_status = factory->CreateStore(&m_store);
    if (OrnFailed(m_status)) {
        return;
    }
    m_status = factory->GetLogger(&m_logger);
    if (OrnFailed(m_status)) {
        return;
    }
    m_status = factory->CreateReader(&m_reader, m_store, m_logger);
}

CQBaseADValidator::~CQBaseADValidator()
{
    // The reader goes first because it was built over the store. The logger is not deleted here.
    delete m_reader;
    delete m_store;
}

const CQADStructureMap& CQBaseADValidator::GetStructureInfo()
{
    CQADStructureMap& info = m_store->StructureInfo();
    // An empty map is the only sign that the structure has not been read, so a partly filled one
    // must be cleared after a failure. The caller gets a reference into the store, valid no longer
    // than this validator.
    if (info.empty() && OrnFailed(m_reader->LoadStructure())) {
        info.clear();
    }
    return info;
}

OrnCode CQBaseADValidator::BeginChange()
{
    OrnCriticalSectionLock hold;
    const OrnCode result = hold.Acquire(m_store->Lock());
    if (OrnSucceeded(result)) {
        // Reset under the store's lock, the same one that is held while MatchWholeValue spends the
        // budget.
        m_matchBudget = kCQADMatchBudget;
        m_budgetSpent = false;
    }
    return result;
}

OrnCode CQBaseADValidator::ChangeStatus()
{
    OrnCriticalSectionLock hold;
    const OrnCode result = hold.Acquire(m_store->Lock());
    if (OrnFailed(result)) {
        return result;
    }
    return m_budgetSpent ? rc::LimitExceeded : rc::Ok;
}

OrnCode CQBaseADValidator::ValidateEntry(CQDocNode** appNode, bool local, CQDataNode& appChange)
{
    // The flags belong to this validation: they are set and read under the
    // same hold of the store's section as the validation itself.
    OrnCriticalSectionLock hold;
    OrnCode result = hold.Acquire(m_store->Lock());
    if (OrnSucceeded(result)) {
        m_local = local;
        m_valid = true;
        // This answer stands when there is no node to validate.
        result = rc::BadArgument;
        if (appNode != nullptr && *appNode != nullptr) {
            try {
                result = Validate(*appNode, appChange);
            } catch (const std::bad_alloc&) {
                result = rc::OutOfMemory;
            }
        }
    }
    if (OrnFailed(result)) {
        MarkLeftOut(appChange);
        return result;
    }
    return m_valid ? rc::Ok : rc::DataPartlyRejected;
}

OrnCode CQBaseADValidator::Validate(CQDocNode* appNode, CQDataNode& appChange)
{
    // ValidateEntry already holds this lock on the same thread, so the section must allow nested
    // entry.
    OrnCriticalSectionLock hold;
    OrnCode result = hold.Acquire(m_store->Lock());
    if (OrnFailed(result)) {
        return result;
    }
    const std::u16string* id = MemberValue(*appNode, u"id");
    if (id == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected});
        ADDebugPrint(u"CQBaseADValidator::Validate - application has no id attribute\n");
        return rc::DataPartlyRejected;
    }
    const std::u16string* version = MemberValue(*appNode, u"version");
    if (version == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected});
        ADDebugPrint(u"CQBaseADValidator::Validate - application %s has no version attribute\n", id->c_str());
        return rc::DataPartlyRejected;
    }
    result = LoadAppDefinition(*version, *id);
    if (OrnFailed(result)) {
        return result;
    }
    result = ValidateByRule(m_current->root, *appNode, &appChange);
    if (OrnFailed(result) || !m_valid) {
        // The data goes to the debug print only: it may be personal. The
        // error record carries the code alone.
        std::u16string json;
        CQDataNode detached;
        if (OrnSucceeded(CQDocNode::ToDataNode(detached, CQDocNodeRef(appNode)))) {
            // A print without the data is still worth having.
            (void)WriteDataNodeJson(json, detached);
        }
        ORN_LOG_ERROR(m_logger, OrnLogResult{result});
        ADDebugPrint(u"CQBaseADValidator::Validate - invalid data from app: \"%s\" version: %s JSON: %s\n",
                     id->c_str(), version->c_str(), json.c_str());
    }
    return result;
}

// Has the reader load the application's definition, points m_current at it in the store, then
// loads each type group it uses. It must succeed before ValidateByRule runs, because
// ValidateValueByType looks types up through m_current.
OrnCode CQBaseADValidator::LoadAppDefinition(const std::u16string& version, const std::u16string& id)
{
    OrnCode result = m_reader->LoadAppDataDefinitions(version.c_str(), id.c_str());
    if (OrnFailed(result)) {
        return result;
    }
    CQADVersionDefinitions* definitions = m_store->FindVersion(version);
    // The default-made iterator only gives `app` a type when the version is missing; the null test
    // below comes first, so it is never compared.
    auto app = definitions != nullptr ? definitions->apps.find(id) : decltype(definitions->apps.end()){};
    if (definitions == nullptr || app == definitions->apps.end()) {
        return rc::BadData;
    }
    m_current = &app->second;
    for (const auto& [group, groupVersion] : m_current->usingTypes) {
        result = m_reader->LoadVarTypes(groupVersion.c_str(), group.c_str());
        if (OrnFailed(result)) {
            return result;
        }
    }
    return rc::Ok;
}

// Checks one node against one rule and calls itself for nested objects and indexed elements. A
// failure means this node does not fit, and the caller decides whether that is fatal. Optional
// members that fail are marked here and the result can still be Ok, with m_valid telling
// ValidateEntry about them. `change` is null where the change has no matching node.
OrnCode CQBaseADValidator::ValidateByRule(const CQADRule& rule, const CQDocNode& node, CQDataNode* change)
{
    // Value and Constant rules describe the content of their parent's node, so they are handled in
    // the loop below and never entered themselves.
    if (rule.kind != CQADRuleKind::Object && rule.kind != CQADRuleKind::Indexed) {
        return rc::DataPartlyRejected;
    }
    bool holdsValue = false;
    std::set<std::u16string, docorder::Utf16Less> handled;
    // A failing member: a required one fails the whole rule, an optional one
    // is left out of the change alone.
    auto memberFailed = [&](bool required, const std::u16string& key) {
        // Once the budget is spent, even an optional member's failure is passed up, so the
        // application is dropped instead of trimmed.
        if (required || m_budgetSpent) {
            return true;
        }
        m_valid = false;
        // The bad data may not be part of this change. Then there is nothing to mark, but m_valid
        // is still cleared.
        if (CQDataNode* child = ChangeChild(change, key)) {
            MarkLeftOut(*child);
        }
        return false;
    };
    for (const auto& [key, child] : rule.children) {
        // Noted before the AlwaysValid skip: a node that holds a value has that value as its child
        // key, which the unknown-member check at the end would reject.
        if (child.kind == CQADRuleKind::Value || child.kind == CQADRuleKind::Constant) {
            holdsValue = true;
        }
        if (child.mandatory == CQADMandatory::AlwaysValid) {
            continue;
        }
        // A LocalRequired member is required when m_local is set and optional otherwise.
        const bool required = child.mandatory == CQADMandatory::Required ||
                              (child.mandatory == CQADMandatory::LocalRequired && m_local);
        switch (child.kind) {
        case CQADRuleKind::Object: {
            auto member = node.children.find(key);
            if (member == node.children.end() || !member->second) {
                if (required) {
                    ADDebugPrint(u"CQBaseADValidator::ValidateByRule - missing mandatory element: \"%s\"\n",
                                 key.c_str());
                    ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected});
                    return rc::DataPartlyRejected;
                }
                break;
            }
            const OrnCode result = ValidateByRule(child, *member->second, ChangeChild(change, key));
            if (OrnFailed(result) && memberFailed(required, key)) {
                return result;
            }
            break;
        }
        case CQADRuleKind::Value: {
            // For a Value rule the key names a type, not a member, and the value is the node's
            // only child key. A mismatch fails this whole node, so it is returned without asking
            // memberFailed.
            const std::u16string* value = SingleChildKey(node);
            if (value == nullptr) {
                ADDebugPrint(u"CQBaseADValidator::ValidateByRule - none or multiple values of attribute\n");
                ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected});
                return rc::DataPartlyRejected;
            }
            const OrnCode result = ValidateValueByType(key, *value);
            if (OrnFailed(result)) {
                return result;
            }
            break;
        }
        case CQADRuleKind::Constant: {
            // Here the rule's key is itself the literal that the node must hold.
            const std::u16string* value = SingleChildKey(node);
            if (value == nullptr || *value != key) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected});
                return rc::DataPartlyRejected;
            }
            break;
        }
        case CQADRuleKind::Indexed:
            for (const auto& [elementKey, element] : node.children) {
                if (!element) {
                    continue;
                }
                // The rule's key is compared with the element's index member, not with the
                // element's own key. With indexName "kind" and rule key "mail", the element "7" in
                // {"7": {"kind": {"mail": {}}}} is checked by this rule, and "7" is the key looked
                // up in the change.
                const std::u16string* index = MemberValue(*element, child.indexName);
                if (index == nullptr || *index != key) {
                    continue;
                }
                const OrnCode result = ValidateByRule(child, *element, ChangeChild(change, elementKey));
                if (OrnFailed(result) && memberFailed(required, elementKey)) {
                    return result;
                }
                // Recorded even when the element was just left out, otherwise the check below
                // would reject the whole node because of it.
                handled.insert(elementKey);
            }
            break;
        }
    }
    if (!holdsValue) {
        for (const auto& entry : node.children) {
            // An Indexed rule's key is an index value, not a member name, so an equal name does
            // not make a member known; only `handled` does.
            auto known = rule.children.find(entry.first);
            if ((known != rule.children.end() && known->second.kind != CQADRuleKind::Indexed) ||
                handled.count(entry.first) != 0) {
                continue;
            }
            ADDebugPrint(u"CQBaseADValidator::ValidateByRule - unknown attribute or object: \"%s\"\n",
                         entry.first.c_str());
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected});
            return rc::DataPartlyRejected;
        }
    }
    return rc::Ok;
}

OrnCode CQBaseADValidator::ValidateValueByType(const std::u16string& typeName, const std::u16string& value)
{
    // Several used groups may define the same type name, and one that accepts the value is enough.
    // If an Enum in the first group lacks "blue", the search goes on and a pattern in the second
    // may still allow it. A matching error, unlike a mismatch, ends the search at once.
    for (const auto& [group, groupVersion] : m_current->usingTypes) {
        CQADVersionDefinitions* definitions = m_store->FindVersion(groupVersion);
        if (definitions == nullptr) {
            continue;
        }
        auto types = definitions->groups.find(group);
        if (types == definitions->groups.end()) {
            continue;
        }
        auto type = types->second.find(typeName);
        if (type == types->second.end()) {
            continue;
        }
        const CQADStoredVarType& varType = type->second;
        if (varType.kind == CQADVarTypeKind::Enum) {
            if (varType.strings.count(value) != 0) {
                return rc::Ok;
            }
            continue;
        }
        if (varType.strings.empty()) {
            continue;
        }
        bool matched = false;
        // Only the first string of a type that is not an Enum is used, as its pattern.
        const OrnCode result = MatchWholeValue(*varType.strings.begin(), value, &matched);
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{result});
            return result;
        }
        if (matched) {
            return rc::Ok;
        }
    }
    ORN_LOG_ERROR(m_logger, OrnLogResult{rc::DataPartlyRejected});
    ADDebugPrint(u"CQBaseADValidator::ValidateValueByType - invalid value: \"%s\" for var type: %s\n",
                 value.c_str(), typeName.c_str());
    return rc::DataPartlyRejected;
}

// The pattern must match the whole value: a rule that a part of the value
// satisfies would let anything around that part through.
//
// The engine does not tell how much work a search took, only whether it hit
// its limit. So a search first runs under a small limit, which nearly every
// real pattern needs far less than, and is run again under twice the limit
// while it hits it; each run is charged its whole limit. The charge is never
// less than the work done (so the budget bounds the work of validating the
// whole change), and at most four times it once a search needs more than the
// first limit.
OrnCode CQBaseADValidator::MatchWholeValue(const std::u16string& pattern, const std::u16string& value,
                                           bool* matched)
{
    // A search that needs 100 steps runs under 32, 64 and then 128, and is charged 224 in all.
    constexpr std::uint64_t kFirstLimit = 32;
    *matched = false;
    IOrnFrameworkObject* framework = OrnFrameworkObject();
    if (framework == nullptr) {
        return rc::WrongState;
    }
    IOrnRegex* regex = nullptr;
    OrnCode result = framework->CreateRegex(&regex);
    if (OrnFailed(result)) {
        return result;
    }
    result = regex->Compile(pattern, kCQADRegexOptions | kOrnRegexWholeMatch);
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    if (OrnSucceeded(result)) {
        groups.reserve(regex->GroupCount() + 1);
    }
    for (std::uint64_t limit = kFirstLimit; OrnSucceeded(result); limit *= 2) {
        // Tested before a search, not after: one that finishes on the last of the budget still
        // counts, and the flag is set only when another run is needed.
        if (m_matchBudget == 0) {
            m_budgetSpent = true;
            result = rc::LimitExceeded;
            break;
        }
        // Capping by the budget keeps the unsigned subtraction below from wrapping. With 50 left,
        // a limit of 64 becomes 50; if that run hits it too, the next round finds 0 and gives up.
        limit = std::min({limit, m_matchBudget, std::uint64_t{kOrnRegexMatchLimit}});
        result = regex->SetMatchLimit(static_cast<std::uint32_t>(limit));
        if (OrnFailed(result)) {
            break;
        }
        result = regex->Search(value, 0, &groups);
        m_matchBudget -= limit;
        // Stopping at the engine's limit leaves m_budgetSpent as it was, so memberFailed treats
        // the value like any other failed one.
        if (result != rc::LimitExceeded || limit == kOrnRegexMatchLimit) {
            break; // done, or the value needs more than any one search may take
        }
        // Clears LimitExceeded, which would otherwise end the loop before the retry.
        result = rc::Ok;
    }
    // No match is an ordinary answer: *matched stays false and the caller tries the next group.
    if (result == kOrnRegexNoMatch) {
        result = rc::Ok;
    } else if (OrnSucceeded(result)) {
        *matched = !groups.empty() && groups[0].first != static_cast<std::size_t>(-1);
    }
    regex->Release();
    return result;
}
