/*
 * Reads the campaigns text through a chain of framework objects that the constructor builds:
 * loader to module, module to item, item to registration. Both read methods hand the item an
 * output string to fill, turn an absent document into "{}" and pass other failures on. Neither
 * checks the item pointer, so ConstructionStatus must be a success before either is called.
 * Notices run the other way, from the registration to the owner.
 */
#include "campaigns/CQFrameworkJsonSource.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "campaigns/CampaignHelpers.h"

#include <string_view>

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
        // Registration comes last: OnChanged may be called from here on, and it uses m_owner and
        // m_logger, which the initializer list has already set.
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

namespace {

// Takes a text only when it differs from the known one.
class ChangedTextOutput final : public IOrnString {
public:
    ChangedTextOutput(const std::u16string& known, std::u16string& target) : m_known(known), m_target(target) {}
    void DoNothing() override {}
    const char16_t* GetData() override { return m_changed ? m_target.c_str() : m_known.c_str(); }
    std::uint64_t GetLength() override { return m_changed ? m_target.size() : m_known.size(); }
    std::int32_t Assign(const char16_t* text, std::uint64_t n) override
    {
        // A length of all ones means the text ends at its zero unit; a null pointer counts as
        // empty whatever n says.
        const std::u16string_view given = text == nullptr ? std::u16string_view()
                                          : n == ~std::uint64_t{0} ? std::u16string_view(text)
                                                                   : std::u16string_view(text, static_cast<std::size_t>(n));
        m_changed = given != std::u16string_view(m_known);
        if (!m_changed) {
            return rc::Ok;
        }
        // Growing the target can throw, and the guard turns that into a code for the calling
        // framework; the target then keeps its old text.
        ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
            m_target.assign(given);
            return rc::Ok;
        }));
        return rc::Ok;
    }
    bool Changed() const { return m_changed; }

private:
    const std::u16string& m_known;
    std::u16string& m_target;
    bool m_changed = true;
};

} // namespace

OrnCode CQFrameworkJsonSource::GetJsonIfChanged(const std::u16string& known, std::u16string& text, bool& changed)
{
    changed = true;
    ChangedTextOutput out(known, text);
    const OrnCode code = m_item->ReadText(&out);
    if (campaignrc::IsAbsence(code)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
        // Absence is compared as if "{}" had been read: with `known` already "{}" nothing changes
        // and `text` stays untouched.
        changed = known != u"{}";
        if (changed) {
            text = u"{}";
        }
        return rc::Ok;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    changed = out.Changed();
    return rc::Ok;
}

FwCode CQFrameworkJsonSource::OnChanged()
{
    ORN_LOG_VERBOSE(m_logger);
    // m_owner is a plain pointer, so the owner must outlive the registration.
    return m_owner->OnCampaignInputChanged();
}
