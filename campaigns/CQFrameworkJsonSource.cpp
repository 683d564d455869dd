#include "campaigns/CQFrameworkJsonSource.h"

#include "base/log/OrnLog.h"
#include "campaigns/CampaignHelpers.h"

static constexpr char16_t kOrnLogFileId[] = u"{4E9A2D15-8B63-4C07-A1F8-5D3C0E7B9F62}";

CQFrameworkJsonSource::CQFrameworkJsonSource(IQCampaignChangeListener* owner, CQComponentLoader* loader,
                                             OrnLogger* logger)
    : m_logger(logger), m_owner(owner)
{
    if (owner == nullptr || loader == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    const ComponentDescriptor descriptor{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule};
    OrnCode code = loader->CreateObject(descriptor, m_module.OutVoid());
    if (OrnSucceeded(code)) {
        code = m_module->GetCampaignsItem(m_item.Out());
    }
    if (OrnSucceeded(code)) {
        code = m_item->Register(this, m_registration.Out());
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        m_status = code;
    }
}

CQFrameworkJsonSource::~CQFrameworkJsonSource()
{
    m_registration.Reset();
    m_item.Reset();
    m_module.Reset();
}

OrnCode CQFrameworkJsonSource::GetJson(std::u16string& text)
{
    // The item assigns the text once, after everything else succeeded.
    CampaignTextOutput out(text);
    const OrnCode code = m_item->ReadText(&out);
    if (campaignrc::IsAbsence(code)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
        text = u"{}";
        return rc::Ok;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

FwCode CQFrameworkJsonSource::OnChanged()
{
    ORN_LOG_VERBOSE(m_logger);
    return m_owner->OnCampaignInputChanged();
}
