/*
 * Keeps two kinds of text values in stores obtained from a loaded module: free values under a
 * plain name, and campaign values under a campaign id and a key. The value operations hold m_lock
 * while they use the stores and the caches. BeginRun lists the names in the campaign store, and
 * until EndRun that list answers for missing campaign values while free values are remembered once
 * read. Writes and deletions update or drop the matching cache content. Change notices of the free
 * values go on to the owner. A store whose m_status is a failure must not be used, as its pointers
 * may be unset.
 */
#include "campaigns/CQCampaignStateStore.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "campaigns/CampaignHelpers.h"

static constexpr char16_t kOrnLogFileId[] = u"{26089BB9-5A78-4F06-A3C1-1033B15DEBE1}";

namespace {

constexpr char16_t kCampaignStoreName[] = u"qev/ocm/state";

// Holds the section for one scope and keeps the result of taking it, since a constructor cannot
// return a code. Callers have to check Code before they touch shared state.
class SectionHolder {
public:
    explicit SectionHolder(OrnCriticalSection& section) : m_code(m_lock.Acquire(section)) {}
    OrnCode Code() const { return m_code; }

private:
    // Must stay declared before m_code: members are initialised in this order, and the initialiser
    // of m_code already calls Acquire on the lock.
    OrnCriticalSectionLock m_lock;
    OrnCode m_code;
};

// Joins the parts with a backslash: campaign "c1" and key "shown" give "c1\shown".
// RemoveCampaignValues splits names at the first backslash and depends on this form.
OrnCode CampaignValueName(std::u16string_view campaignId, std::u16string_view key, std::u16string& out)
{
    return OrnCallGuarded([&]() -> OrnCode {
        out.assign(campaignId);
        out += u'\\';
        out.append(key);
        return rc::Ok;
    });
}

OrnCode AssignText(std::u16string& out, const std::u16string& text)
{
    return OrnCallGuarded([&]() -> OrnCode {
        out = text;
        return rc::Ok;
    });
}

} // namespace

CQCampaignStateStore::CQCampaignStateStore(IQCampaignChangeListener* owner, CQComponentLoader* loader,
                                           OrnLogger* logger)
    : m_logger(logger), m_owner(owner)
{
    if (owner == nullptr || loader == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    OrnCode code = m_lock.Initialize();
    if (OrnFailed(code)) {
        m_status = code;
        return;
    }
    const ComponentDescriptor descriptor{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule};
    code = loader->CreateObject(descriptor, m_module.OutVoid());
    // Each step needs the object obtained by the one before, so the first failure skips the rest
    // and ends up in m_status.
    if (OrnSucceeded(code)) {
        code = m_module->GetValueStore(m_values.Out());
    }
    if (OrnSucceeded(code)) {
        code = m_module->RequestStoreManager({m_storeManager.OutVoid(), 1});
    }
    if (OrnSucceeded(code)) {
        code = m_storeManager->OpenStore(kCampaignStoreName, ornbase::kOpenAlways, m_campaignStore.Out());
    }
    if (OrnSucceeded(code)) {
        SectionHolder hold(m_lock);
        code = hold.Code();
        if (OrnSucceeded(code)) {
            // Subscribing comes last because it hands out this object, and a notice may arrive
            // before the constructor ends. OnChanged needs only m_logger and m_owner, which are
            // set by then.
            code = m_values->Subscribe(this, m_subscription.Out());
        }
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        m_status = code;
    }
}

CQCampaignStateStore::~CQCampaignStateStore()
{
    // The subscription first: its release waits for a notice in flight,
    // which may still reach the owner.
    m_subscription.Reset();
    // The rest is released in the reverse order of its creation, with the module that supplied the
    // stores last.
    m_campaignStore.Reset();
    m_storeManager.Reset();
    m_values.Reset();
    m_module.Reset();
}

// Does not take m_lock and reads no value; the owner decides what a change means. The owner has to
// live at least as long as the subscription.
FwCode CQCampaignStateStore::OnChanged()
{
    ORN_LOG_VERBOSE(m_logger);
    return m_owner->OnCampaignInputChanged();
}

OrnCode CQCampaignStateStore::GetValue(std::u16string_view name, std::u16string& value)
{
    SectionHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    // Outside a run the lookup is replaced by the end iterator, so the value always comes from the
    // store.
    const auto known = m_inRun ? m_freeValues.find(name) : m_freeValues.end();
    if (known != m_freeValues.end()) {
        return AssignText(value, known->second);
    }
    std::u16string text;
    CampaignTextOutput out(text);
    const OrnCode code = m_values->GetValue(name, &out);
    if (campaignrc::IsAbsence(code)) {
        ORN_LOG_INFO(m_logger, name, OrnLogResult{code});
        // An absent free value is a success with the text "0", and inside a run that "0" is
        // remembered like a stored value. Only other failures reach the caller.
        text.assign(1, u'0');
    } else if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
        return code;
    }
    if (m_inRun) {
        // Has to happen before the swap, after which text holds the caller's old content. If
        // remembering fails, the call fails and the caller's value is unchanged.
        ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
            m_freeValues.emplace(name, text);
            return rc::Ok;
        }));
    }
    value.swap(text);
    return rc::Ok;
}

OrnCode CQCampaignStateStore::SetValue(std::u16string_view name, std::u16string_view value)
{
    SectionHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    // Forgotten before the write and whatever its outcome, so the next GetValue asks the store
    // instead of repeating an outdated text.
    ForgetFreeValue(name);
    const OrnCode code = m_values->SetValue(name, value);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
    }
    return code;
}

OrnCode CQCampaignStateStore::DeleteValue(std::u16string_view name)
{
    SectionHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    // Without this a run would go on answering with the deleted value.
    ForgetFreeValue(name);
    const OrnCode code = m_values->DeleteValue(name);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
    }
    return code;
}

// Called with m_lock held. Names are appended to what the vector already contains, and after a
// failure it keeps those read so far.
OrnCode CQCampaignStateStore::ListNames(IOrnBaseValueStore* store, std::vector<std::u16string>& names)
{
    CampaignFwRef<IOrnBaseNameEnumerator> enumerator;
    OrnCode code = store->CreateNameEnumerator(enumerator.Out());
    if (OrnSucceeded(code)) {
        code = enumerator->Reset();
    }
    while (OrnSucceeded(code)) {
        std::u16string name;
        CampaignTextOutput out(name);
        code = enumerator->Next(&out);
        // The end of the enumeration arrives as a code of its own and is turned into success; any
        // other failure leaves the loop and is returned.
        if (code == campaignrc::EndOfEnumeration) {
            return rc::Ok;
        }
        if (OrnSucceeded(code)) {
            code = OrnCallGuarded([&]() -> OrnCode {
                names.push_back(std::move(name));
                return rc::Ok;
            });
        }
    }
    return code;
}

OrnCode CQCampaignStateStore::ListValueNames(std::vector<std::u16string>& names)
{
    SectionHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    const OrnCode code = ListNames(m_values.Get(), names);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQCampaignStateStore::GetCampaignValue(std::u16string_view campaignId, std::u16string_view key,
                                               std::u16string& value)
{
    SectionHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    // The name list may be used only when it is complete. A name missing from it is answered
    // without asking the store; a listed name goes on to the read below, because only names are
    // cached here, not values.
    if (m_inRun && m_campaignNamesKnown) {
        // Most campaigns hold no value: their names are looked for in a
        // buffer that keeps its room, not in a new string each.
        OrnCode code = CampaignValueName(campaignId, key, m_nameBuffer);
        if (OrnFailed(code)) {
            return code;
        }
        if (m_campaignNames.count(m_nameBuffer) == 0) {
            code = campaignrc::NoSuchValue; // what the store answers for a name it does not hold
            ORN_LOG_WARNING(m_logger, m_nameBuffer, OrnLogResult{code});
            return code;
        }
    }
    std::u16string name;
    OrnCode code = CampaignValueName(campaignId, key, name);
    if (OrnFailed(code)) {
        return code;
    }
    std::u16string text;
    CampaignTextOutput out(text);
    code = m_campaignStore->GetValue(name, &out);
    // Unlike a free value, an absent campaign value is not replaced by "0": the caller gets the
    // store's code and value stays as it was.
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, name, OrnLogResult{code});
        return code;
    }
    value.swap(text);
    return rc::Ok;
}

OrnCode CQCampaignStateStore::SetCampaignValue(std::u16string_view campaignId, std::u16string_view key,
                                               std::u16string_view value)
{
    SectionHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    std::u16string name;
    OrnCode code = CampaignValueName(campaignId, key, name);
    if (OrnFailed(code)) {
        return code;
    }
    // The name is added before the write. Should the write fail, a name too many costs one read of
    // the store, whereas a missing name would make GetCampaignValue deny a value that exists.
    if (m_campaignNamesKnown) {
        if (OrnFailed(OrnCallGuarded([&]() -> OrnCode {
            m_campaignNames.insert(name);
            return rc::Ok;
        }))) {
            // The list now lacks a name, so it is given up and reads go to the store.
            m_campaignNamesKnown = false;
        }
    }
    code = m_campaignStore->SetValue(name, value);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
    }
    return code;
}

// The prefix must end with the backslash, as in "c1\"; a bare campaign id matches nothing.
OrnCode CQCampaignStateStore::RemoveCampaignValues(std::u16string_view prefix)
{
    SectionHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    m_campaignNamesKnown = false; // listed afresh when a run needs them
    std::vector<std::u16string> names;
    // The names are gathered completely before the first deletion, so the store is not changed
    // while it is being enumerated.
    OrnCode code = ListNames(m_campaignStore.Get(), names);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, prefix, OrnLogResult{code});
        return code;
    }
    for (const std::u16string& name : names) {
        const std::size_t slash = name.find(u'\\');
        if (slash == std::u16string::npos) {
            continue;
        }
        // Compares everything up to and including the first backslash: "c1\shown" gives "c1\" and
        // matches that prefix, while "c10\shown" gives "c10\" and is kept.
        if (std::u16string_view(name).substr(0, slash + 1) != prefix) {
            continue;
        }
        code = m_campaignStore->DeleteValue(name);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
            // Values deleted before the failure stay deleted; another call lists the names again
            // and goes on with what is left.
            return code;
        }
    }
    return rc::Ok;
}

void CQCampaignStateStore::BeginRun()
{
    SectionHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return;
    }
    m_inRun = true;
    // Starts from empty caches, so nothing from an earlier run or from reads before this one can
    // be answered.
    m_freeValues.clear();
    m_campaignNames.clear();
    std::vector<std::u16string> names;
    // Without the list every value is read, as outside a run.
    m_campaignNamesKnown = OrnSucceeded(ListNames(m_campaignStore.Get(), names));
    if (OrnFailed(OrnCallGuarded([&]() -> OrnCode {
        for (std::u16string& name : names) {
            m_campaignNames.insert(std::move(name));
        }
        return rc::Ok;
    }))) {
        // A half-filled set would report existing values as missing, so it is not used at all.
        m_campaignNamesKnown = false;
    }
}

void CQCampaignStateStore::EndRun()
{
    SectionHolder hold(m_lock);
    m_inRun = false;
    // Has to fall together with the names: an emptied set that still counted as known would claim
    // that no campaign holds a value.
    m_campaignNamesKnown = false;
    m_freeValues.clear();
    m_campaignNames.clear();
}

// Called with m_lock held. Does nothing when the name was not read in this run.
void CQCampaignStateStore::ForgetFreeValue(std::u16string_view name)
{
    const auto known = m_freeValues.find(name);
    if (known != m_freeValues.end()) {
        m_freeValues.erase(known);
    }
}
