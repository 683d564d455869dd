// The fifteen constraint keys of the evaluator, as one table: how each
// reads its operand, the fact it compares and the matcher that compares it.
#include "campaigns/CQConstraintEvaluator.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <limits>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{0B6F3C82-9E14-4A57-8D2E-7C5A1F3B9D60}";

namespace {

constexpr std::u16string_view kEntitlementChange = u"entitlement_change";
// A list of selectors may hold lists; beyond this depth it is refused.
constexpr std::size_t kMaxListDepth = 64;

using Kind = CQCompiledExpression::Kind;

// How a key's operand is written.
enum class Operand {
    Plain,      // a plain value, read by the key's own rule
    Expression, // {"expr": ...}
    Selector,   // {"<word>": item, "expr": ...}, or a list of such (lists may nest)
};

} // namespace

// Exactly one of fact and plain is set: plain for Operand::Plain, fact for the other two. RunKey
// and MatchOne call through them without a null check, so a new row has to keep to this.
struct CQConstraintEvaluator::KeyRow {
    std::u16string_view key;
    Operand operand;
    std::u16string_view word; // a selector's word
    FactReader fact;          // null for a plain operand
    // The reader must fill the Fact field of this kind: ExpirationFact writes i because its row
    // says Int32. A mismatch would compare a field left at its default.
    Kind matcher;             // the kind of fact the expression compares; a plain rule reads its own
    bool everyElement;        // a list of selectors runs every element, whatever the result
    Rule plain;               // a plain operand's rule
};

// The table is static, so a returned row stays valid across runs and a Memo can keep the pointer.
const CQConstraintEvaluator::KeyRow* CQConstraintEvaluator::FindKey(std::u16string_view key)
{
    using E = CQConstraintEvaluator;
    // Sorted for nothing but reading; looked up by exact comparison.
    static const KeyRow kKeys[] = {
        {u"build", Operand::Selector, u"product", &E::BuildFact, Kind::UInt32, false, nullptr},
        {u"cookie", Operand::Selector, u"name", &E::CookieFact, Kind::UInt32, false, nullptr},
        {u"date", Operand::Expression, {}, &E::DateFact, Kind::Date, false, nullptr},
        {u"device_count", Operand::Selector, u"platform", &E::DeviceCountFact, Kind::UInt32, false, nullptr},
        {u"disable_frequency_limit", Operand::Plain, {}, nullptr, Kind::Bool, false, &E::DisableFrequencyLimit},
        {u"event", Operand::Plain, {}, nullptr, Kind::String, false, &E::Event},
        {u"expiration", Operand::Selector, u"product", &E::ExpirationFact, Kind::Int32, true, nullptr},
        {u"installed", Operand::Selector, u"product", &E::InstalledFact, Kind::Bool, false, nullptr},
        {u"is_installing", Operand::Expression, {}, &E::IsInstallingFact, Kind::Bool, false, nullptr},
        {u"license", Operand::Selector, u"product", &E::LicenseFact, Kind::String, false, nullptr},
        {u"minutes_after_lic_type_change", Operand::Selector, u"product", &E::MinutesFact, Kind::UInt32, false,
         nullptr},
        {u"product_count", Operand::Expression, {}, &E::ProductCountFact, Kind::UInt32, false, nullptr},
        {u"qev_connection", Operand::Expression, {}, &E::QevConnectionFact, Kind::String, false, nullptr},
        {u"repeat_count", Operand::Plain, {}, nullptr, Kind::UInt32, false, &E::RepeatCount},
        {u"repeat_interval", Operand::Plain, {}, nullptr, Kind::UInt32, false, &E::RepeatInterval},
    };
    for (const KeyRow& row : kKeys) {
        if (row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

OrnCode CQConstraintEvaluator::RunKey(const KeyRow& row, const CQJsonRef& operand, Run& run)
{
    if (row.operand == Operand::Plain) {
        return (this->*row.plain)(operand, run);
    }
    // Lists are for selectors only: an array under an expression key reaches GetExpr as no object
    // and fails with rc::Absent.
    if (row.operand == Operand::Expression) {
        return MatchOne(row, operand, run);
    }
    return ForEachSelector(row, operand, run, 0);
}

// Every element must hold, at each level of nesting; an empty list runs nothing and leaves result
// as it was.
OrnCode CQConstraintEvaluator::ForEachSelector(const KeyRow& row, const CQJsonRef& operand, Run& run, std::size_t depth)
{
    if (operand.Type() != kJsonArray) {
        return MatchOne(row, operand, run);
    }
    // The outermost list has depth 0, so 64 lists inside each other are walked and the 65th is
    // refused, which bounds the recursion.
    if (depth >= kMaxListDepth) {
        return rc::BadData;
    }
    for (const CQJsonValue& element : *operand.Array()) {
        ORN_RETURN_IF_FAILED(ForEachSelector(row, CQJsonRef(&element), run, depth + 1));
        // result is shared with the rules before this one: if one of them set it to 0, the list
        // stops after its first element even when that one held. Elements not reached cannot fail
        // the run; "expiration" walks them all, so there a bad later element still does.
        if (!row.everyElement && run.result == 0) {
            return rc::Ok;
        }
    }
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::MatchOne(const KeyRow& row, const CQJsonRef& operand, Run& run)
{
    std::u16string_view item;
    CQJsonRef expression;
    if (row.operand == Operand::Selector) {
        ORN_RETURN_IF_FAILED(RunSelector(run, operand, row.word, item, expression));
    } else {
        ORN_RETURN_IF_FAILED(RunExpr(run, operand, expression));
    }
    // Has to live until the match is done, since fact.text may be a view of read.text.
    FactRead read;
    ORN_RETURN_IF_FAILED((this->*row.fact)(item, run, read));
    if (read.settled) {
        return rc::Ok;
    }
    std::uint8_t holds = 0;
    const OrnCode code = RunMatch(run, expression, row.matcher, read.fact, holds);
    // A rule that holds leaves result untouched, so it cannot undo an earlier 0.
    if (OrnSucceeded(code) && holds == 0) {
        run.result = 0;
    }
    return code;
}

OrnCode CQConstraintEvaluator::BuildFact(std::u16string_view, Run&, FactRead& read)
{
    // The build of every product reads 0: the product is required, not
    // consulted.
    read.fact.u = 0;
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::CookieFact(std::u16string_view name, Run&, FactRead& read)
{
    std::u16string text;
    // Any failure of this read ends the evaluation; absence is not turned into 0 as it is in
    // RepeatCount.
    ORN_RETURN_IF_FAILED(m_stateStore->GetValue(name, text));
    std::uint64_t value = 0;
    const OrnCode code = CampaignParseUnsigned(text, 4, 0, value);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, name, text);
        return code;
    }
    ORN_LOG_TRACE(m_logger, name, value);
    read.fact.u = static_cast<std::uint32_t>(value);
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::DateFact(std::u16string_view, Run&, FactRead& read)
{
    return Now(read.fact.time);
}

OrnCode CQConstraintEvaluator::DeviceCountFact(std::u16string_view platform, Run&, FactRead& read)
{
    return m_facts->CountActiveDevices(platform, read.fact.u);
}

OrnCode CQConstraintEvaluator::ExpirationFact(std::u16string_view product, Run&, FactRead& read)
{
    return m_facts->GetDaysToExpire(product, read.fact.i);
}

OrnCode CQConstraintEvaluator::InstalledFact(std::u16string_view product, Run&, FactRead& read)
{
    std::vector<std::u16string> ids;
    ORN_RETURN_IF_FAILED(m_facts->GetAppIds(ids));
    // An empty id list gives an ordinary false, not a failure. Ids are compared exactly, including
    // case.
    bool installed = false;
    for (const std::u16string& id : ids) {
        installed = installed || id == product;
    }
    read.fact.b = installed;
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::IsInstallingFact(std::u16string_view, Run&, FactRead& read)
{
    return m_facts->IsInstalling(read.fact.b);
}

OrnCode CQConstraintEvaluator::LicenseFact(std::u16string_view product, Run&, FactRead& read)
{
    ORN_RETURN_IF_FAILED(m_facts->GetLicenseType(product, read.text));
    // fact.text is only a view, so the string is kept in read; a local one would be gone by the
    // time MatchOne compares.
    read.fact.text = read.text;
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::MinutesFact(std::u16string_view product, Run& run, FactRead& read)
{
    std::uint64_t changed = 0;
    const OrnCode code = m_facts->GetLicenseTypeChangeTime(product, changed);
    // With no change time the rule does not hold, whatever its operators say. settled makes
    // MatchOne skip the match, so the operands are not even looked at, and rc::Ok lets the later
    // rules run.
    if (code == campaignrc::NotFound) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code}, product);
        run.result = 0;
        read.settled = true;
        return rc::Ok;
    }
    ORN_RETURN_IF_FAILED(code);
    std::uint64_t now = 0;
    ORN_RETURN_IF_FAILED(Now(now));
    // Both times are unsigned: a change time ahead of the clock would make the subtraction below
    // wrap to a huge value.
    if (now < changed) {
        return rc::BadData;
    }
    // Whole minutes, rounded down: one and a half minutes read as 1.
    const std::uint64_t minutes = (now - changed) / kCampaignUnitsPerMinute;
    // Refused rather than cast, since 4294967296 minutes would become 0.
    if (minutes > std::numeric_limits<std::uint32_t>::max()) {
        return rc::LimitExceeded;
    }
    read.fact.u = static_cast<std::uint32_t>(minutes);
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::ProductCountFact(std::u16string_view, Run&, FactRead& read)
{
    std::vector<std::u16string> ids;
    ORN_RETURN_IF_FAILED(m_facts->GetAppIds(ids));
    read.fact.u = static_cast<std::uint32_t>(ids.size());
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::QevConnectionFact(std::u16string_view, Run&, FactRead& read)
{
    std::uint32_t state = 0;
    ORN_RETURN_IF_FAILED(m_facts->GetLinkState(state));
    // Any state but 3 and 2 reads as single, 0 included. The literals last for the whole program,
    // so they need no copy in read.text.
    read.fact.text = state == 3 ? u"admin" : state == 2 ? u"managed" : u"single";
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::DisableFrequencyLimit(const CQJsonRef& operand, Run& run)
{
    bool disable = false;
    const OrnCode code = GetBool(operand, disable);
    if (OrnSucceeded(code)) {
        // Works both ways: false puts the limit on a target outside m_frequencyLimitedTargets,
        // true lifts it from one inside.
        run.frequencyLimited = disable ? 0 : 1;
    }
    return code;
}

OrnCode CQConstraintEvaluator::Event(const CQJsonRef& operand, Run& run)
{
    std::u16string_view name;
    ORN_RETURN_IF_FAILED(GetString(operand, name));
    // Holds only for event id 1 together with this one name; any other pairing is no match.
    if (run.eventId == 1 && name == kEntitlementChange) {
        // Only 1 becomes 2, so an earlier rule's 0 stays. A later rule can still lower the 2 to 0,
        // so the place of "event" among the members does not matter.
        if (run.result == 1) {
            run.result = 2;
        }
    } else {
        run.result = 0;
    }
    return rc::Ok;
}

OrnCode CQConstraintEvaluator::RepeatCount(const CQJsonRef& operand, Run& run)
{
    std::u16string text;
    OrnCode code = m_stateStore->GetCampaignValue(run.campaignId, u"show_count", text);
    // A campaign with no stored count is taken as shown 0 times.
    if (campaignrc::IsAbsence(code)) {
        text.assign(1, u'0');
    } else if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t count = 0;
    ORN_RETURN_IF_FAILED(CampaignParseUnsigned(text, 4, 0, count));
    std::uint32_t limit = 0;
    ORN_RETURN_IF_FAILED(GetUInt32(operand, limit));
    // The operand is the number of showings allowed: with 3, counts 0, 1 and 2 hold and 3 does
    // not. With 0 the rule cannot hold.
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
        ORN_RETURN_IF_FAILED(ParseCampaignDate(text, shownAt));
    }
    std::uint32_t minutes = 0;
    // Read even for a campaign never shown, so a bad operand fails the rule either way.
    ORN_RETURN_IF_FAILED(GetUInt32(operand, minutes));
    if (!shown) {
        return rc::Ok;
    }
    // The end itself counts as elapsed: shown at 12:00 with 30 minutes, the rule does not hold at
    // 12:29 and holds from 12:30 on.
    const std::uint64_t end = shownAt + minutes * kCampaignUnitsPerMinute;
    std::uint64_t now = 0;
    ORN_RETURN_IF_FAILED(Now(now));
    if (now < end) {
        run.result = 0;
    }
    return rc::Ok;
}
