// The fifteen constraint keys of the evaluator: the fact each reads and
// what it does to the evaluation result.
#include "campaigns/CQConstraintEvaluator.h"

#include "base/log/OrnLog.h"

#include <limits>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{0B6F3C82-9E14-4A57-8D2E-7C5A1F3B9D60}";

namespace {

constexpr std::u16string_view kEntitlementChange = u"entitlement_change";

using Kind = CQCompiledExpression::Kind;
using Fact = CQCompiledExpression::Fact;

Fact FactB(bool value)
{
    Fact fact;
    fact.b = value;
    return fact;
}
Fact FactText(std::u16string_view value)
{
    Fact fact;
    fact.text = value;
    return fact;
}
Fact FactU(std::uint32_t value)
{
    Fact fact;
    fact.u = value;
    return fact;
}
Fact FactI(std::int32_t value)
{
    Fact fact;
    fact.i = value;
    return fact;
}
Fact FactTime(std::uint64_t value)
{
    Fact fact;
    fact.time = value;
    return fact;
}

} // namespace

OrnCode CQConstraintEvaluator::Build(const CQJsonRef& operand, Run& run)
{
    return ForEachSelector(operand, run, &CQConstraintEvaluator::BuildOne, true, 0);
}

OrnCode CQConstraintEvaluator::BuildOne(const CQJsonRef& operand, Run& run)
{
    std::u16string_view product;
    CQJsonRef expression;
    OrnCode code = RunSelector(run, operand, u"product", product, expression);
    if (OrnFailed(code)) {
        return code;
    }
    // The build of every product reads 0: the product is required, not
    // consulted.
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::UInt32, FactU(0), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::Cookie(const CQJsonRef& operand, Run& run)
{
    return ForEachSelector(operand, run, &CQConstraintEvaluator::CookieOne, true, 0);
}

OrnCode CQConstraintEvaluator::CookieOne(const CQJsonRef& operand, Run& run)
{
    std::u16string_view name;
    CQJsonRef expression;
    OrnCode code = RunSelector(run, operand, u"name", name, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::u16string text;
    code = m_stateStore->GetValue(name, text);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t value = 0;
    code = CampaignParseUnsigned(text, 4, 0, value);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, name, text);
        return code;
    }
    ORN_LOG_TRACE(m_logger, name, value);
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::UInt32, FactU(static_cast<std::uint32_t>(value)), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::Date(const CQJsonRef& operand, Run& run)
{
    CQJsonRef expression;
    OrnCode code = RunExpr(run, operand, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t now = 0;
    code = Now(now);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::Date, FactTime(now), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::DeviceCount(const CQJsonRef& operand, Run& run)
{
    return ForEachSelector(operand, run, &CQConstraintEvaluator::DeviceCountOne, true, 0);
}

OrnCode CQConstraintEvaluator::DeviceCountOne(const CQJsonRef& operand, Run& run)
{
    std::u16string_view platform;
    CQJsonRef expression;
    OrnCode code = RunSelector(run, operand, u"platform", platform, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint32_t count = 0;
    code = m_facts->CountActiveDevices(platform, count);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::UInt32, FactU(count), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::DisableFrequencyLimit(const CQJsonRef& operand, Run& run)
{
    bool disable = false;
    const OrnCode code = GetBool(operand, disable);
    if (OrnSucceeded(code)) {
        run.frequencyLimited = disable ? 0 : 1;
    }
    return code;
}

OrnCode CQConstraintEvaluator::Event(const CQJsonRef& operand, Run& run)
{
    std::u16string_view name;
    const OrnCode code = GetString(operand, name);
    if (OrnFailed(code)) {
        return code;
    }
    if (run.eventId == 1 && name == kEntitlementChange) {
        if (run.result == 1) {
            run.result = 2;
        }
    } else {
        run.result = 0;
    }
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::Expiration(const CQJsonRef& operand, Run& run)
{
    // Every element runs, whatever the result.
    return ForEachSelector(operand, run, &CQConstraintEvaluator::ExpirationOne, false, 0);
}

OrnCode CQConstraintEvaluator::ExpirationOne(const CQJsonRef& operand, Run& run)
{
    std::u16string_view product;
    CQJsonRef expression;
    OrnCode code = RunSelector(run, operand, u"product", product, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::int32_t days = 0;
    code = m_facts->GetDaysToExpire(product, days);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::Int32, FactI(days), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::Installed(const CQJsonRef& operand, Run& run)
{
    return ForEachSelector(operand, run, &CQConstraintEvaluator::InstalledOne, true, 0);
}

OrnCode CQConstraintEvaluator::InstalledOne(const CQJsonRef& operand, Run& run)
{
    std::u16string_view product;
    CQJsonRef expression;
    OrnCode code = RunSelector(run, operand, u"product", product, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::vector<std::u16string> ids;
    code = m_facts->GetAppIds(ids);
    if (OrnFailed(code)) {
        return code;
    }
    bool installed = false;
    for (const std::u16string& id : ids) {
        installed = installed || id == product;
    }
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::Bool, FactB(installed), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::IsInstalling(const CQJsonRef& operand, Run& run)
{
    CQJsonRef expression;
    OrnCode code = RunExpr(run, operand, expression);
    if (OrnFailed(code)) {
        return code;
    }
    bool installing = false;
    code = m_facts->IsInstalling(installing);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::Bool, FactB(installing), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::License(const CQJsonRef& operand, Run& run)
{
    return ForEachSelector(operand, run, &CQConstraintEvaluator::LicenseOne, true, 0);
}

OrnCode CQConstraintEvaluator::LicenseOne(const CQJsonRef& operand, Run& run)
{
    std::u16string_view product;
    CQJsonRef expression;
    OrnCode code = RunSelector(run, operand, u"product", product, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::u16string type;
    code = m_facts->GetLicenseType(product, type);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::String, FactText(type), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::MinutesAfterLicTypeChange(const CQJsonRef& operand, Run& run)
{
    return ForEachSelector(operand, run, &CQConstraintEvaluator::MinutesOne, true, 0);
}

OrnCode CQConstraintEvaluator::MinutesOne(const CQJsonRef& operand, Run& run)
{
    std::u16string_view product;
    CQJsonRef expression;
    OrnCode code = RunSelector(run, operand, u"product", product, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t changed = 0;
    code = m_facts->GetLicenseTypeChangeTime(product, changed);
    if (code == campaignrc::NotFound) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code}, product);
        run.result = 0;
        return rc::Ok;
    }
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t now = 0;
    code = Now(now);
    if (OrnFailed(code)) {
        return code;
    }
    if (now < changed) {
        return rc::BadData;
    }
    const std::uint64_t minutes = (now - changed) / kCampaignUnitsPerMinute;
    if (minutes > std::numeric_limits<std::uint32_t>::max()) {
        return rc::LimitExceeded;
    }
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::UInt32, FactU(static_cast<std::uint32_t>(minutes)), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::ProductCount(const CQJsonRef& operand, Run& run)
{
    CQJsonRef expression;
    OrnCode code = RunExpr(run, operand, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::vector<std::u16string> ids;
    code = m_facts->GetAppIds(ids);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::UInt32, FactU(static_cast<std::uint32_t>(ids.size())), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::QevConnection(const CQJsonRef& operand, Run& run)
{
    CQJsonRef expression;
    OrnCode code = RunExpr(run, operand, expression);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint32_t state = 0;
    code = m_facts->GetLinkState(state);
    if (OrnFailed(code)) {
        return code;
    }
    const std::u16string_view text = state == 3 ? u"admin" : state == 2 ? u"managed" : u"single";
    std::uint8_t holds = 0;
    code = RunMatch(run, expression, Kind::String, FactText(text), holds);
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::RepeatCount(const CQJsonRef& operand, Run& run)
{
    std::u16string text;
    OrnCode code = m_stateStore->GetCampaignValue(run.campaignId, u"show_count", text);
    if (campaignrc::IsAbsence(code)) {
        text.assign(1, u'0');
    } else if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t count = 0;
    code = CampaignParseUnsigned(text, 4, 0, count);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint32_t limit = 0;
    code = GetUInt32(operand, limit);
    if (OrnFailed(code)) {
        return code;
    }
    if (count >= limit) {
        run.result = 0;
    }
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::RepeatInterval(const CQJsonRef& operand, Run& run)
{
    std::u16string text;
    OrnCode code = m_stateStore->GetCampaignValue(run.campaignId, u"show_time", text);
    bool shown = true;
    if (campaignrc::IsAbsence(code)) {
        shown = false;
    } else if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t shownAt = 0;
    if (shown) {
        code = ParseCampaignDate(text, shownAt);
        if (OrnFailed(code)) {
            return code;
        }
    }
    std::uint32_t minutes = 0;
    code = GetUInt32(operand, minutes);
    if (OrnFailed(code)) {
        return code;
    }
    if (!shown) {
        return rc::Ok;
    }
    const std::uint64_t end = shownAt + minutes * kCampaignUnitsPerMinute;
    std::uint64_t now = 0;
    code = Now(now);
    if (OrnFailed(code)) {
        return code;
    }
    if (now < end) {
        run.result = 0;
    }
    return rc::Ok;
}
