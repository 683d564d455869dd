/*
 * Answers questions about link state, setup, applications, devices and licences from a data-tree
 * reader, with a small cache in between. The public getters call the private Read functions, log
 * failures and turn the raw answers into numbers, flags or times. Inside a run a Read function
 * stores the reader's answer together with its code and repeats both until EndRun; outside a run
 * the reader is asked on each call. The construction status has to be Ok before any getter is
 * called, because the reader is used without a null test.
 */
#include "campaigns/CQCampaignFactsProvider.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "campaigns/CampaignHelpers.h"
#include "storage/CQDataTreeReader.h"

#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{5B7E2C90-1D3A-4E8F-9A62-0C4D8B1E7F23}";

namespace {

// An empty view may carry a null data pointer, so the literal is passed in its place and
// FromPointer gets a real pointer with length 0.
OrnStringRefBase<char16_t> Ref(std::u16string_view text)
{
    return OrnStringRefBase<char16_t>::FromPointer(text.empty() ? u"" : text.data(), text.size());
}

} // namespace

CQCampaignFactsProvider::CQCampaignFactsProvider(CQDocStore* store, OrnLogger* logger) : m_logger(logger)
{
    if (store == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    // A reader that reports a failed construction is still kept in m_reader, so the destructor
    // releases it; only m_status tells that the provider cannot be used.
    m_reader = new (std::nothrow) CQDataTreeReader(store);
    if (m_reader == nullptr) {
        m_status = rc::OutOfMemory;
    } else if (OrnFailed(m_reader->ConstructionStatus())) {
        m_status = m_reader->ConstructionStatus();
    }
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
    }
}

CQCampaignFactsProvider::~CQCampaignFactsProvider()
{
    // The pointer is null when the store was missing or the allocation failed.
    if (m_reader != nullptr) {
        m_reader->Release();
    }
}

OrnCode CQCampaignFactsProvider::GetLinkState(std::uint32_t& state)
{
    state = 0;
    bool admin = false;
    bool linked = false;
    ORN_RETURN_IF_FAILED_LOG(m_logger, ReadLinkState(admin, linked));
    // The administrator flag counts only together with a link: admin without linked gives 1,
    // linked alone 2, both 3. A failed read has already returned and left the 0 set above.
    state = linked ? (admin ? 3 : 2) : 1;
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::IsInstalling(bool& installing)
{
    installing = ReadSetupActive();
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::IsAppPresent(std::u16string_view product, bool& present)
{
    present = false;
    std::vector<std::u16string> ids;
    ORN_RETURN_IF_FAILED(GetAppIds(ids));
    for (const std::u16string& id : ids) {
        // The comparison is exact, including case, and an empty list leaves present false.
        present = present || id == product;
    }
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::CountActiveDevices(std::u16string_view platform, std::uint32_t& count)
{
    count = 0;
    // Points at the vector inside m_devices instead of copying it, so it must not be kept beyond
    // this call: the next read outside a run or EndRun changes that vector.
    const CQDeviceRecordVector* records = nullptr;
    const OrnCode code = ReadDevices(records);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, platform);
        return code;
    }
    for (const CQDeviceRecord& record : *records) {
        // Three records on the platform in the states "active", "accepted" and "pending" count as
        // 2.
        if (record.platform == platform && (record.state == u"active" || record.state == u"accepted")) {
            ++count;
        }
    }
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::GetAppIds(std::vector<std::u16string>& ids)
{
    const OrnCode code = ReadAppIds(ids);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQCampaignFactsProvider::GetLicenseType(std::u16string_view product, std::u16string& type)
{
    std::u16string text;
    const OrnCode code = ReadLicenceFact(u"licType", product, text);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, product);
        return code;
    }
    // Swapped only after success, so the caller's text is unchanged by a failure.
    type.swap(text);
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::GetDaysToExpire(std::u16string_view product, std::int32_t& days)
{
    std::u16string text;
    OrnCode code = ReadLicenceFact(u"daysToExpire", product, text);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, product);
        return code;
    }
    std::int64_t number = 0;
    // The number is limited to 4 bytes, so the cast below loses nothing. Text that does not parse
    // is returned as a failure and days keeps the caller's value.
    code = CampaignParseSigned(text, 4, 0, number);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, text);
        return code;
    }
    days = static_cast<std::int32_t>(number);
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::GetLicenseTypeChangeTime(std::u16string_view product, std::uint64_t& time)
{
    time = kCampaignNoTime;
    std::u16string text;
    OrnCode code = ReadLicenceFact(u"licTypeChangeTime", product, text);
    // A product without this fact is logged as a warning only; other failures of the reader are
    // logged as errors. In both cases time stays kCampaignNoTime.
    if (code == campaignrc::NotFound) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code}, product);
        return code;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, product);
        return code;
    }
    // Only the length and the blank between day and hour are checked here; the digits and the
    // other separators are left to ParseCampaignDate.
    if (text.size() != 19 || text[10] != u' ') {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData}, text);
        return rc::BadData;
    }
    // Brings the text into the ISO 8601 form with a UTC mark: "YYYY-MM-DD 10:20:30" becomes
    // "YYYY-MM-DDT10:20:30Z".
    std::u16string iso = text;
    iso[10] = u'T';
    iso += u'Z';
    std::uint64_t parsed = 0;
    code = ParseCampaignDate(iso, parsed);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, text);
        return code;
    }
    time = parsed;
    return rc::Ok;
}

void CQCampaignFactsProvider::BeginRun()
{
    // Must come before the flag is set, because EndRun also clears m_inRun. It drops whatever an
    // earlier run left behind.
    EndRun();
    m_inRun = true;
}

void CQCampaignFactsProvider::EndRun()
{
    m_inRun = false;
    m_linkState = {};
    m_setupActive = {};
    m_appIds = {};
    m_devices = {};
    m_licenceFacts.clear();
}

OrnCode CQCampaignFactsProvider::ReadLinkState(bool& admin, bool& linked)
{
    if (!m_linkState.known) {
        m_linkState.code = m_reader->GetLinkState(m_linkState.value.first, m_linkState.value.second);
        // The slot becomes known only inside a run, so outside a run it is overwritten by each
        // call. A failure is remembered like a success and answered again with the same code.
        m_linkState.known = m_inRun;
    }
    admin = m_linkState.value.first;
    linked = m_linkState.value.second;
    return m_linkState.code;
}

bool CQCampaignFactsProvider::ReadSetupActive()
{
    if (!m_setupActive.known) {
        m_setupActive.value = m_reader->IsSetupActive();
        m_setupActive.known = m_inRun;
    }
    return m_setupActive.value;
}

OrnCode CQCampaignFactsProvider::ReadAppIds(std::vector<std::u16string>& ids)
{
    if (!m_appIds.known) {
        // Outside a run the slot may still hold the previous answer, which must not mix with the
        // new one.
        m_appIds.value.clear();
        m_appIds.code = m_reader->GetLocalAppIds(m_appIds.value);
        m_appIds.known = m_inRun;
    }
    // Copying the strings can throw, hence the guard. The reader's own code is returned after the
    // copy.
    ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
        ids = m_appIds.value;
        return rc::Ok;
    }));
    return m_appIds.code;
}

OrnCode CQCampaignFactsProvider::ReadDevices(const CQDeviceRecordVector*& records)
{
    if (!m_devices.known) {
        m_devices.value.clear();
        m_devices.code = m_reader->GetDeviceRecords(m_devices.value);
        m_devices.known = m_inRun;
    }
    records = &m_devices.value;
    return m_devices.code;
}

OrnCode CQCampaignFactsProvider::ReadLicenceFact(std::u16string_view member, std::u16string_view product,
                                                 std::u16string& text)
{
    auto read = [&](std::u16string& out) {
        CampaignTextOutput sink(out);
        const OrnStringRefBase<char16_t> app = Ref(product);
        if (member == u"licType") {
            return m_reader->GetLicType(app, sink);
        }
        if (member == u"daysToExpire") {
            return m_reader->GetDaysToExpire(app, sink);
        }
        // Any member name other than the two tested above ends here, so a further licence fact
        // needs a branch of its own.
        return m_reader->GetLicTypeChangeTime(app, sink);
    };
    if (!m_inRun) {
        return read(text);
    }
    return OrnCallGuarded([&]() -> OrnCode {
        // The key is the pair of member and product, so two facts of one product do not share an
        // entry. A new entry starts as unknown, and known is set only after the read: if the read
        // throws, the next call asks the reader again.
        Read<std::u16string>& fact = m_licenceFacts[{std::u16string(member), std::u16string(product)}];
        if (!fact.known) {
            fact.code = read(fact.value);
            fact.known = true;
        }
        text = fact.value;
        return fact.code;
    });
}
