#include "campaigns/CQCampaignFactsProvider.h"

#include "base/log/OrnLog.h"
#include "campaigns/CampaignHelpers.h"
#include "storage/CQDataTreeReader.h"

#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{5B7E2C90-1D3A-4E8F-9A62-0C4D8B1E7F23}";

namespace {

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
    if (m_reader != nullptr) {
        m_reader->Release();
    }
}

OrnCode CQCampaignFactsProvider::GetLinkState(std::uint32_t& state)
{
    state = 0;
    bool admin = false;
    bool linked = false;
    const OrnCode code = m_reader->GetLinkState(admin, linked);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    state = linked ? (admin ? 3 : 2) : 1;
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::IsInstalling(bool& installing)
{
    installing = m_reader->IsSetupActive();
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::IsAppPresent(std::u16string_view product, bool& present)
{
    present = false;
    std::vector<std::u16string> ids;
    const OrnCode code = GetAppIds(ids);
    if (OrnFailed(code)) {
        return code;
    }
    for (const std::u16string& id : ids) {
        present = present || id == product;
    }
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::CountActiveDevices(std::u16string_view platform, std::uint32_t& count)
{
    count = 0;
    CQDeviceRecordVector records;
    const OrnCode code = m_reader->GetDeviceRecords(records);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, platform);
        return code;
    }
    for (const CQDeviceRecord& record : records) {
        if (record.platform == platform && (record.state == u"active" || record.state == u"accepted")) {
            ++count;
        }
    }
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::GetAppIds(std::vector<std::u16string>& ids)
{
    const OrnCode code = m_reader->GetLocalAppIds(ids);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQCampaignFactsProvider::GetLicenseType(std::u16string_view product, std::u16string& type)
{
    std::u16string text;
    CampaignTextOutput out(text);
    const OrnCode code = m_reader->GetLicType(Ref(product), out);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, product);
        return code;
    }
    type.swap(text);
    return rc::Ok;
}

OrnCode CQCampaignFactsProvider::GetDaysToExpire(std::u16string_view product, std::int32_t& days)
{
    std::u16string text;
    CampaignTextOutput out(text);
    OrnCode code = m_reader->GetDaysToExpire(Ref(product), out);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, product);
        return code;
    }
    std::int64_t number = 0;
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
    CampaignTextOutput out(text);
    OrnCode code = m_reader->GetLicTypeChangeTime(Ref(product), out);
    if (code == campaignrc::NotFound) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code}, product);
        return code;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, product);
        return code;
    }
    if (text.size() != 19 || text[10] != u' ') {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData}, text);
        return rc::BadData;
    }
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
