#include "campaigns/CQConstraintEvaluator.h"

#include "base/log/OrnLog.h"

#include <limits>
#include <memory>

static constexpr char16_t kOrnLogFileId[] = u"{7D2B9E40-5A16-4F83-B0C7-1E6A4D9F2C35}";

namespace {

// A list of selectors may hold lists; beyond this depth it is refused.
constexpr std::size_t kMaxListDepth = 64;

CQJsonRef Member(const CQJsonRef& object, std::u16string_view name)
{
    if (object.Type() != kJsonObject) {
        return CQJsonRef();
    }
    const CQJsonMemberEntry* entry = JsonObjectFind(object.Object(), name);
    return entry == nullptr ? CQJsonRef() : CQJsonRef(&entry->second);
}

enum class Kind { Bool, String, UInt32, Int32, Date };

struct Fact {
    bool b = false;
    std::u16string_view text;
    std::uint32_t u = 0;
    std::int32_t i = 0;
    std::uint64_t time = 0;
};

// The number operand of "is", "not", "min" and "max", truncated toward
// zero into 64 bits.
OrnCode NumberOperand(const CQJsonValue& operand, std::int64_t& out)
{
    double value = 0;
    OrnCode code = JsonGetNumber(CQJsonRef(&operand), value);
    if (OrnFailed(code)) {
        return code;
    }
    return TruncateToInt64(value, out);
}

// Compares a number fact with an operand, as unsigned or signed 32-bit.
template <class T>
bool Compare(std::u16string_view op, T fact, T operand, bool& known)
{
    known = true;
    if (op == u"is") {
        return fact == operand;
    }
    if (op == u"not") {
        return fact != operand;
    }
    if (op == u"min") {
        return fact >= operand;
    }
    if (op == u"max") {
        return fact <= operand;
    }
    known = false;
    return false;
}

bool InElementEquals(Kind kind, const CQJsonValue& element, const Fact& fact, OrnCode& code)
{
    code = rc::Ok;
    switch (kind) {
    case Kind::String:
        if (element.Type() != kJsonString) {
            code = rc::BadData;
            return false;
        }
        return element.Text() == fact.text;
    case Kind::UInt32: {
        if (element.Type() != kJsonNumber) {
            code = rc::BadData;
            return false;
        }
        std::uint32_t value = 0;
        if (OrnFailed(JsonGetUInt32(CQJsonRef(&element), value))) {
            value = 0; // an element that does not convert compares as 0
        }
        return value == fact.u;
    }
    case Kind::Int32: {
        if (element.Type() != kJsonNumber) {
            code = rc::BadData;
            return false;
        }
        std::int32_t value = 0;
        if (OrnFailed(JsonGetInt32(CQJsonRef(&element), value))) {
            value = 0;
        }
        return value == fact.i;
    }
    default:
        code = rc::BadData;
        return false;
    }
}

OrnCode Match(const CQJsonRef& expression, Kind kind, const Fact& fact, std::uint8_t& holds)
{
    holds = 1;
    if (expression.Type() != kJsonObject) {
        return rc::Ok;
    }
    for (const auto& [name, operand] : *expression.Object()) {
        const std::u16string_view op(name);
        bool holdsHere = false;
        if (op == u"in" && (kind == Kind::String || kind == Kind::UInt32 || kind == Kind::Int32)) {
            if (operand.Type() != kJsonArray) {
                return rc::BadData;
            }
            for (const CQJsonValue& element : operand.Items()) {
                OrnCode code = rc::Ok;
                const bool equal = InElementEquals(kind, element, fact, code);
                if (OrnFailed(code)) {
                    return code;
                }
                if (equal) {
                    holdsHere = true;
                    break;
                }
            }
        } else {
            bool known = false;
            switch (kind) {
            case Kind::Bool:
                if (operand.Type() != kJsonBool) {
                    return rc::BadData;
                }
                holdsHere = Compare<bool>(op, fact.b, operand.BoolFlag(), known);
                known = known && (op == u"is" || op == u"not");
                break;
            case Kind::String:
                if (operand.Type() != kJsonString) {
                    return rc::BadData;
                }
                if (op == u"is") {
                    known = true;
                    holdsHere = fact.text == std::u16string_view(operand.Text());
                } else if (op == u"not") {
                    known = true;
                    holdsHere = fact.text != std::u16string_view(operand.Text());
                }
                break;
            case Kind::UInt32:
            case Kind::Int32: {
                if (operand.Type() != kJsonNumber) {
                    return rc::BadData;
                }
                std::int64_t number = 0;
                const OrnCode code = NumberOperand(operand, number);
                if (OrnFailed(code)) {
                    return code;
                }
                // The low 32 bits: -1 reads as 4294967295 for an unsigned
                // fact and as -1 for a signed one.
                const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(number));
                holdsHere = kind == Kind::UInt32 ? Compare<std::uint32_t>(op, fact.u, low, known)
                                                 : Compare<std::int32_t>(op, fact.i, static_cast<std::int32_t>(low),
                                                                         known);
                break;
            }
            case Kind::Date: {
                if (operand.Type() != kJsonString) {
                    return rc::BadData;
                }
                std::uint64_t time = 0;
                const OrnCode code = ParseCampaignDate(operand.Text(), time);
                if (OrnFailed(code)) {
                    return code;
                }
                if (op == u"min") {
                    known = true;
                    holdsHere = fact.time >= time;
                } else if (op == u"max") {
                    known = true;
                    holdsHere = fact.time <= time;
                }
                break;
            }
            }
            if (!known) {
                return rc::BadData;
            }
        }
        if (!holdsHere) {
            holds = 0;
            return rc::Ok;
        }
    }
    return rc::Ok;
}

struct KeyEntry {
    std::u16string_view key;
    CQConstraintEvaluator::Rule rule;
};

} // namespace

CQConstraintEvaluator::CQConstraintEvaluator(OrnLogger* logger, CQCampaignStateStore* stateStore,
                                             CQCampaignFactsProvider* facts, IOrnBaseFrameworkObject* framework,
                                             IQCampaignClockSource* clocks)
    : m_clocks(clocks), m_logger(logger), m_stateStore(stateStore), m_facts(facts), m_framework(framework)
{
    if (stateStore == nullptr || facts == nullptr || framework == nullptr || clocks == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    OrnCode code = m_frequencyLimitedTargets.Insert(u"toaster");
    if (OrnSucceeded(code)) {
        code = m_frequencyLimitedTargets.Insert(u"popup");
    }
    if (OrnFailed(code)) {
        m_status = code;
    }
}

OrnCode CQConstraintEvaluator::GetBool(const CQJsonRef& value, bool& out)
{
    if (value.Type() != kJsonBool) {
        return rc::BadArgument;
    }
    out = value.Bool();
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::GetString(const CQJsonRef& value, std::u16string_view& out)
{
    if (value.Type() != kJsonString) {
        return rc::BadArgument;
    }
    out = *value.Text();
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::GetUInt32(const CQJsonRef& value, std::uint32_t& out)
{
    if (value.Type() != kJsonNumber) {
        return rc::BadArgument;
    }
    double number = 0;
    if (OrnFailed(JsonGetNumber(value, number)) || !(number >= 0.0) || !(number < 4294967295.0)) {
        return rc::BadArgument;
    }
    out = static_cast<std::uint32_t>(number);
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::GetSelector(const CQJsonRef& rule, std::u16string_view word,
                                           std::u16string_view& item, CQJsonRef& expression)
{
    if (rule.Type() != kJsonObject) {
        return rc::Absent;
    }
    OrnCode code = JsonGetString(Member(rule, word), item);
    if (OrnFailed(code)) {
        return code;
    }
    return JsonGetObject(Member(rule, u"expr"), expression);
}

OrnCode CQConstraintEvaluator::GetExpr(const CQJsonRef& rule, CQJsonRef& expression)
{
    if (rule.Type() != kJsonObject) {
        return rc::Absent;
    }
    return JsonGetObject(Member(rule, u"expr"), expression);
}

OrnCode CQConstraintEvaluator::MatchBoolExpr(const CQJsonRef& expression, bool fact, std::uint8_t& holds)
{
    Fact f;
    f.b = fact;
    return Match(expression, Kind::Bool, f, holds);
}

OrnCode CQConstraintEvaluator::MatchStringExpr(const CQJsonRef& expression, std::u16string_view fact,
                                               std::uint8_t& holds)
{
    Fact f;
    f.text = fact;
    return Match(expression, Kind::String, f, holds);
}

OrnCode CQConstraintEvaluator::MatchUInt32Expr(const CQJsonRef& expression, std::uint32_t fact, std::uint8_t& holds)
{
    Fact f;
    f.u = fact;
    return Match(expression, Kind::UInt32, f, holds);
}

OrnCode CQConstraintEvaluator::MatchInt32Expr(const CQJsonRef& expression, std::int32_t fact, std::uint8_t& holds)
{
    Fact f;
    f.i = fact;
    return Match(expression, Kind::Int32, f, holds);
}

OrnCode CQConstraintEvaluator::MatchDateExpr(const CQJsonRef& expression, std::uint64_t fact, std::uint8_t& holds)
{
    Fact f;
    f.time = fact;
    return Match(expression, Kind::Date, f, holds);
}

OrnCode CQConstraintEvaluator::ApplyFrequencyLimit(std::uint32_t& result, bool exempt)
{
    std::uint32_t value = 0;
    const OrnCode code = m_framework->QueryDisplayLimit(&value);
    if (code == campaignrc::DisplayRefused) {
        result = 0;
        return rc::Ok;
    }
    if (OrnFailed(code)) {
        return code;
    }
    if (!exempt && value != 0) {
        result = 0;
    }
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::Evaluate(std::u16string_view campaignId, std::u16string_view targetName,
                                        const CQJsonRef& constraints, std::uint32_t eventId, bool exempt,
                                        std::uint32_t& result, std::uint64_t& nextChange,
                                        std::uint8_t& frequencyLimited)
{
    // Sorted for nothing but reading; looked up by exact comparison.
    static const KeyEntry kKeys[] = {
        {u"build", &CQConstraintEvaluator::Build},
        {u"cookie", &CQConstraintEvaluator::Cookie},
        {u"date", &CQConstraintEvaluator::Date},
        {u"device_count", &CQConstraintEvaluator::DeviceCount},
        {u"disable_frequency_limit", &CQConstraintEvaluator::DisableFrequencyLimit},
        {u"event", &CQConstraintEvaluator::Event},
        {u"expiration", &CQConstraintEvaluator::Expiration},
        {u"installed", &CQConstraintEvaluator::Installed},
        {u"is_installing", &CQConstraintEvaluator::IsInstalling},
        {u"license", &CQConstraintEvaluator::License},
        {u"minutes_after_lic_type_change", &CQConstraintEvaluator::MinutesAfterLicTypeChange},
        {u"product_count", &CQConstraintEvaluator::ProductCount},
        {u"qev_connection", &CQConstraintEvaluator::QevConnection},
        {u"repeat_count", &CQConstraintEvaluator::RepeatCount},
        {u"repeat_interval", &CQConstraintEvaluator::RepeatInterval},
    };
    result = 0;
    nextChange = kCampaignNoTime;
    frequencyLimited = m_frequencyLimitedTargets.Contains(targetName) ? 1 : 0;
    result = 1;
    Run run{campaignId, eventId, result, frequencyLimited};
    if (constraints.Type() == kJsonObject) {
        for (const auto& [name, value] : *constraints.Object()) {
            const std::u16string_view key(name);
            Rule rule = nullptr;
            for (const KeyEntry& entry : kKeys) {
                if (entry.key == key) {
                    rule = entry.rule;
                    break;
                }
            }
            if (rule == nullptr) {
                ORN_LOG_ERROR(m_logger, campaignId, key);
                continue;
            }
            ORN_LOG_TRACE(m_logger, campaignId, key);
            const OrnCode code = (this->*rule)(CQJsonRef(&value), run);
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code}, campaignId, key);
                return code;
            }
        }
    }
    if (frequencyLimited != 0) {
        const OrnCode code = ApplyFrequencyLimit(result, exempt);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code}, campaignId);
            return code;
        }
    }
    ORN_LOG_TRACE(m_logger, campaignId, result);
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::Now(std::uint64_t& now)
{
    OrnSystemClock* raw = nullptr;
    OrnCode code = m_clocks->CreateClock(&raw);
    if (OrnFailed(code)) {
        return code;
    }
    const std::unique_ptr<OrnSystemClock> clock(raw);
    return clock->GetTime(now);
}

OrnCode CQConstraintEvaluator::ForEachSelector(const CQJsonRef& operand, Run& run, Rule rule, bool stopOnNoMatch,
                                               std::size_t depth)
{
    if (operand.Type() != kJsonArray) {
        return (this->*rule)(operand, run);
    }
    if (depth >= kMaxListDepth) {
        return rc::BadData;
    }
    for (const CQJsonValue& element : *operand.Array()) {
        const OrnCode code = ForEachSelector(CQJsonRef(&element), run, rule, stopOnNoMatch, depth + 1);
        if (OrnFailed(code)) {
            return code;
        }
        if (stopOnNoMatch && run.result == 0) {
            return rc::Ok;
        }
    }
    return rc::Ok;
}
