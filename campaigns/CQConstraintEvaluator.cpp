/*
 * Runs the members of a constraints object one after another against a single result, which starts
 * at 1 and which rules only lower to 0 or turn from 1 into 2, then lets the framework's display
 * limit lower it too. Evaluate finds each key's row and hands the operand to RunKey; rules that
 * compare a fact come back through RunSelector or RunExpr for the operand and RunMatch for the
 * comparison. A rule that does not hold lets the later ones still run, while a failing one ends
 * the run.
 */
#include "campaigns/CQConstraintEvaluator.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <limits>
#include <memory>

static constexpr char16_t kOrnLogFileId[] = u"{7D2B9E40-5A16-4F83-B0C7-1E6A4D9F2C35}";

namespace {

// A missing member and a value that is no object both give an empty reference, so the JsonGet call
// that receives it picks the error code.
CQJsonRef Member(const CQJsonRef& object, std::u16string_view name)
{
    if (object.Type() != kJsonObject) {
        return CQJsonRef();
    }
    const CQJsonMemberEntry* entry = JsonObjectFind(object.Object(), name);
    return entry == nullptr ? CQJsonRef() : CQJsonRef(&entry->second);
}

using Kind = CQCompiledExpression::Kind;
using Fact = CQCompiledExpression::Fact;

OrnCode Match(const CQJsonRef& expression, Kind kind, const Fact& fact, std::uint8_t& holds)
{
    // Set before compiling, so that a failed Compile also leaves holds at 1.
    holds = 1;
    CQCompiledExpression compiled;
    const OrnCode code = compiled.Compile(expression, kind);
    return OrnFailed(code) ? code : compiled.Match(fact, holds);
}

} // namespace

CQConstraintEvaluator::CQConstraintEvaluator(OrnLogger* logger, CQCampaignStateStore* stateStore,
                                             CQCampaignFactsProvider* facts, IOrnBaseFrameworkObject* framework,
                                             IQCampaignClockSource* clocks)
    : m_clocks(clocks), m_logger(logger), m_stateStore(stateStore), m_facts(facts), m_framework(framework)
{
    // The rules use these four without checking them again, so a missing one is refused here. All
    // the pointers are borrowed; nothing here frees them.
    if (stateStore == nullptr || facts == nullptr || framework == nullptr || clocks == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    // Targets that start out under the display limit in Evaluate; a disable_frequency_limit rule
    // can still switch the flag either way.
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
    // With the comparisons negated, NaN is refused as well. The bounds must come before the cast,
    // which is undefined for a double outside the target's range. The cast drops the fraction: 2.9
    // reads as 2, while -0.5 is refused.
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
    // The word's member is read first, so a rule lacking both members fails with the word's code.
    ORN_RETURN_IF_FAILED(JsonGetString(Member(rule, word), item));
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

// exempt waives only a nonzero limit value: the framework is asked all the same, and a refusal or
// a failed query counts for an exempt campaign too. With value 1, a campaign that is not exempt
// drops to 0 and an exempt one keeps its result.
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
    return Evaluate(campaignId, targetName, constraints, eventId, exempt, result, nextChange, frequencyLimited,
                    nullptr);
}

void CQConstraintEvaluator::Memo::Clear()
{
    // Entries are found by the address of a JSON value, so one that outlived its constraints could
    // be taken for a new value at the same address.
    m_rulesKnown = false;
    m_rules.clear();
    m_selectors.clear();
    m_expressions.clear();
}

OrnCode CQConstraintEvaluator::RunSelector(Run& run, const CQJsonRef& rule, std::u16string_view word,
                                           std::u16string_view& item, CQJsonRef& expression)
{
    if (run.memo == nullptr) {
        return GetSelector(rule, word, item, expression);
    }
    // Failures are kept as well: a rule that could not be read answers the same code again without
    // a second read.
    for (const Memo::Selector& known : run.memo->m_selectors) {
        if (known.rule == rule.Value() && known.word == word) {
            item = known.item;
            expression = known.expression;
            return known.code;
        }
    }
    const OrnCode code = GetSelector(rule, word, item, expression);
    // What cannot be kept is read again next time.
    (void)OrnCallGuarded([&]() -> OrnCode {
        run.memo->m_selectors.push_back({rule.Value(), word, code, item, expression});
        return rc::Ok;
    });
    return code;
}

OrnCode CQConstraintEvaluator::RunExpr(Run& run, const CQJsonRef& rule, CQJsonRef& expression)
{
    // The expression of a rule without a selector word: the empty word.
    std::u16string_view none;
    if (run.memo == nullptr) {
        return GetExpr(rule, expression);
    }
    for (const Memo::Selector& known : run.memo->m_selectors) {
        // RunExpr's entries are marked by a word with a null data pointer. RunSelector's words are
        // literals of the key table and never null, so both kinds can share one list.
        if (known.rule == rule.Value() && known.word.data() == nullptr) {
            expression = known.expression;
            return known.code;
        }
    }
    const OrnCode code = GetExpr(rule, expression);
    // What cannot be kept is read again next time.
    (void)OrnCallGuarded([&]() -> OrnCode {
        run.memo->m_selectors.push_back({rule.Value(), none, code, none, expression});
        return rc::Ok;
    });
    return code;
}

OrnCode CQConstraintEvaluator::RunMatch(Run& run, const CQJsonRef& expression, Kind kind, const Fact& fact,
                                        std::uint8_t& holds)
{
    if (run.memo == nullptr) {
        return Match(expression, kind, fact, holds);
    }
    for (const Memo::Expression& known : run.memo->m_expressions) {
        // The kind is part of the key because Compile reads the operands for one kind only.
        if (known.expression == expression.Value() && known.kind == kind) {
            return known.compiled.Match(fact, holds);
        }
    }
    // The entry is made first and compiled in place. If there is no room for it, the expression is
    // compiled for this call alone, with the same answer.
    if (OrnFailed(OrnCallGuarded([&]() -> OrnCode {
        run.memo->m_expressions.push_back({expression.Value(), kind, CQCompiledExpression()});
        return rc::Ok;
    }))) {
        return Match(expression, kind, fact, holds);
    }
    Memo::Expression& made = run.memo->m_expressions.back();
    const OrnCode code = made.compiled.Compile(expression, kind);
    // An entry whose Compile failed must go, or the next run would find it and match against
    // incomplete operators.
    if (OrnFailed(code)) {
        run.memo->m_expressions.pop_back();
        holds = 1;
        return code;
    }
    return made.compiled.Match(fact, holds);
}

OrnCode CQConstraintEvaluator::Evaluate(std::u16string_view campaignId, std::u16string_view targetName,
                                        const CQJsonRef& constraints, std::uint32_t eventId, bool exempt,
                                        std::uint32_t& result, std::uint64_t& nextChange,
                                        std::uint8_t& frequencyLimited, Memo* memo)
{
    result = 0;
    nextChange = kCampaignNoTime;
    frequencyLimited = m_frequencyLimitedTargets.Contains(targetName) ? 1 : 0;
    // Starting at 1 makes empty constraints, or constraints that are no object, a match. After a
    // failing return it may still be 1, so callers must look at the code first.
    result = 1;
    Run run{campaignId, eventId, result, frequencyLimited, memo};
    if (constraints.Type() == kJsonObject) {
        const CQJsonObject& object = *constraints.Object();
        // If room for the rows runs out, the flag stays false: this run falls back to FindKey and
        // the next call tries again.
        if (memo != nullptr && !memo->m_rulesKnown) {
            if (OrnFailed(OrnCallGuarded([&]() -> OrnCode {
                memo->m_rules.clear();
                // About one selector and one expression per rule: room made once.
                memo->m_rules.reserve(object.size());
                memo->m_selectors.reserve(object.size());
                memo->m_expressions.reserve(object.size());
                for (const auto& [name, value] : object) {
                    // Unknown keys are stored as null too, which keeps index and member in step
                    // for the loop below.
                    memo->m_rules.push_back(FindKey(name));
                }
                memo->m_rulesKnown = true;
                return rc::Ok;
            }))) {
                memo->m_rules.clear();
            }
        }
        const bool rulesKnown = memo != nullptr && memo->m_rulesKnown;
        std::size_t position = 0;
        for (const auto& [name, value] : object) {
            const std::u16string_view key(name);
            // position follows the object's order, in which m_rules was filled; a member added or
            // removed without Clear would pair operands with the wrong rows.
            const KeyRow* row = rulesKnown ? memo->m_rules[position++] : FindKey(key);
            // An unknown key is logged and passed over; it neither fails the run nor changes
            // result.
            if (row == nullptr) {
                ORN_LOG_ERROR(m_logger, campaignId, key);
                continue;
            }
            ORN_LOG_TRACE(m_logger, campaignId, key);
            const OrnCode code = RunKey(*row, CQJsonRef(&value), run);
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code}, campaignId, key);
                return code;
            }
        }
    }
    // Applied after the loop, so a disable_frequency_limit rule takes effect wherever it stands in
    // the object. The framework is asked even when result is already 0.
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

// Each call makes and frees its own clock, so two time rules of one run can see slightly different
// times.
OrnCode CQConstraintEvaluator::Now(std::uint64_t& now)
{
    OrnSystemClock* raw = nullptr;
    ORN_RETURN_IF_FAILED(m_clocks->CreateClock(&raw));
    const std::unique_ptr<OrnSystemClock> clock(raw);
    return clock->GetTime(now);
}
