// Decides, for one campaign at a time, whether every rule of its
// "constraints" object holds. Each member of the object is one rule: its
// name is the key (the fact it reads), its value the operand (a plain
// value, an expression holder {"expr": ...}, a selector {"<word>": name,
// "expr": ...} or a list of selectors). Expressions are objects of
// operators ("is", "not", "in", "min", "max") that all must hold.
//
// Owned by the campaign engine and called only from its evaluation run,
// under the engine's lock; no lock and no mutable state of its own. The
// facts provider and the state store take their own locks.
//
// Results: 0 no match, 1 match, 2 match brought about by the run's event
// ("event" key). A failing rule ends the evaluation with its code:
// 0xE0010094 for a missing member, 0xE0010045 for an operand of the wrong
// type or a number out of range, 0xE0010002 for a plain operand of the
// wrong type, or the code of the fact or conversion that failed.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/threads/OrnSystemClock.h"
#include "campaigns/CampaignHelpers.h"
#include "campaigns/CQCampaignFactsProvider.h"
#include "campaigns/CQCampaignStateStore.h"
#include "campaigns/CQCompiledExpression.h"
#include "document/CQJsonValue.h"
#include "platform/framework/base/IOrnBaseFrameworkObject.h"
#include "platform/framework/log/OrnLogger.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Makes the clock that rules read "now" from; the caller owns the clock.
class IQCampaignClockSource {
public:
    [[nodiscard]] virtual OrnCode CreateClock(OrnSystemClock** out) = 0;

protected:
    ~IQCampaignClockSource() = default;
};

class CQConstraintEvaluator {
public:
    // Without a state store, facts provider, framework object or clock
    // source: status 0xE0010002.
    CQConstraintEvaluator(OrnLogger* logger, CQCampaignStateStore* stateStore, CQCampaignFactsProvider* facts,
                          IOrnBaseFrameworkObject* framework, IQCampaignClockSource* clocks);
    virtual ~CQConstraintEvaluator() = default;
    CQConstraintEvaluator(const CQConstraintEvaluator&) = delete;
    CQConstraintEvaluator& operator=(const CQConstraintEvaluator&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    class Memo;

    // exempt: the framework already admitted this campaign. nextChange is
    // always left all ones (no change time known).
    [[nodiscard]] virtual OrnCode Evaluate(std::u16string_view campaignId, std::u16string_view targetName,
                                           const CQJsonRef& constraints, std::uint32_t eventId, bool exempt,
                                           std::uint32_t& result, std::uint64_t& nextChange,
                                           std::uint8_t& frequencyLimited);
    // The same, for constraints that stay as they are from one call to the
    // next while memo is given with them: what depends on the constraints
    // alone (the rule of each key, the selectors, the expressions' values)
    // is read at the first call and kept in the memo. memo null: as above.
    [[nodiscard]] OrnCode Evaluate(std::u16string_view campaignId, std::u16string_view targetName,
                                   const CQJsonRef& constraints, std::uint32_t eventId, bool exempt,
                                   std::uint32_t& result, std::uint64_t& nextChange, std::uint8_t& frequencyLimited,
                                   Memo* memo);

    // Plain operands: 0xE0010002 for another type; GetUInt32 also for a
    // number below 0 or at least 4294967295.
    [[nodiscard]] static OrnCode GetBool(const CQJsonRef& value, bool& out);
    [[nodiscard]] static OrnCode GetString(const CQJsonRef& value, std::u16string_view& out);
    [[nodiscard]] static OrnCode GetUInt32(const CQJsonRef& value, std::uint32_t& out);
    // The selector word's member must be a string and "expr" an object:
    // 0xE0010094 when missing (or the rule is no object), 0xE0010045 for
    // another type.
    [[nodiscard]] static OrnCode GetSelector(const CQJsonRef& rule, std::u16string_view word, std::u16string_view& item,
                                             CQJsonRef& expression);
    [[nodiscard]] static OrnCode GetExpr(const CQJsonRef& rule, CQJsonRef& expression);

    // Matchers: holds is 1 unless an operator does not hold; an expression
    // that is no object holds.
    [[nodiscard]] static OrnCode MatchBoolExpr(const CQJsonRef& expression, bool fact, std::uint8_t& holds);
    [[nodiscard]] static OrnCode MatchStringExpr(const CQJsonRef& expression, std::u16string_view fact,
                                                 std::uint8_t& holds);
    [[nodiscard]] static OrnCode MatchUInt32Expr(const CQJsonRef& expression, std::uint32_t fact, std::uint8_t& holds);
    [[nodiscard]] static OrnCode MatchInt32Expr(const CQJsonRef& expression, std::int32_t fact, std::uint8_t& holds);
    [[nodiscard]] static OrnCode MatchDateExpr(const CQJsonRef& expression, std::uint64_t fact, std::uint8_t& holds);

    [[nodiscard]] OrnCode ApplyFrequencyLimit(std::uint32_t& result, bool exempt);

    struct Run {
        std::u16string_view campaignId;
        std::uint32_t eventId;
        std::uint32_t& result;
        std::uint8_t& frequencyLimited;
        Memo* memo = nullptr;
    };
    using Rule = OrnCode (CQConstraintEvaluator::*)(const CQJsonRef& operand, Run& run);

private:
    // The key table's row of one key (CQConstraintEvaluatorKeys.cpp).
    struct KeyRow;

public:
    // What the evaluator read from one constraints object; belongs to the
    // caller, with the constraints it was made from (it points into them).
    // Empty when made; Clear when the constraints go.
    class Memo {
    public:
        void Clear();

    private:
        friend class CQConstraintEvaluator;
        struct Selector {
            const CQJsonValue* rule;
            std::u16string_view word;
            OrnCode code;
            std::u16string_view item;
            CQJsonRef expression;
        };
        struct Expression {
            const CQJsonValue* expression;
            CQCompiledExpression::Kind kind;
            CQCompiledExpression compiled;
        };
        bool m_rulesKnown = false;
        std::vector<const KeyRow*> m_rules; // per member of the constraints object; null for an unknown key
        std::vector<Selector> m_selectors;
        std::vector<Expression> m_expressions;
    };

private:
    // GetSelector, GetExpr and the matchers through the run's memo.
    [[nodiscard]] OrnCode RunSelector(Run& run, const CQJsonRef& rule, std::u16string_view word,
                                      std::u16string_view& item, CQJsonRef& expression);
    [[nodiscard]] OrnCode RunExpr(Run& run, const CQJsonRef& rule, CQJsonRef& expression);
    [[nodiscard]] OrnCode RunMatch(Run& run, const CQJsonRef& expression, CQCompiledExpression::Kind kind,
                                   const CQCompiledExpression::Fact& fact, std::uint8_t& holds);

    [[nodiscard]] OrnCode Now(std::uint64_t& now);

    // The fact a selector or an expression holder compares, read for the
    // selector's item (empty for an expression holder). settled: the reader
    // already decided the rule, and nothing is compared.
    struct FactRead {
        CQCompiledExpression::Fact fact;
        std::u16string text; // owns fact.text where the fact is read into it
        bool settled = false;
    };
    using FactReader = OrnCode (CQConstraintEvaluator::*)(std::u16string_view item, Run& run, FactRead& read);

    // The row of a key; null for an unknown one.
    static const KeyRow* FindKey(std::u16string_view key);
    // One rule: its operand read as the row says, its fact, its match.
    [[nodiscard]] OrnCode RunKey(const KeyRow& row, const CQJsonRef& operand, Run& run);
    [[nodiscard]] OrnCode ForEachSelector(const KeyRow& row, const CQJsonRef& operand, Run& run, std::size_t depth);
    [[nodiscard]] OrnCode MatchOne(const KeyRow& row, const CQJsonRef& operand, Run& run);

    // The facts of the keys that compare one.
    [[nodiscard]] OrnCode BuildFact(std::u16string_view product, Run& run, FactRead& read);
    [[nodiscard]] OrnCode CookieFact(std::u16string_view name, Run& run, FactRead& read);
    [[nodiscard]] OrnCode DateFact(std::u16string_view, Run& run, FactRead& read);
    [[nodiscard]] OrnCode DeviceCountFact(std::u16string_view platform, Run& run, FactRead& read);
    [[nodiscard]] OrnCode ExpirationFact(std::u16string_view product, Run& run, FactRead& read);
    [[nodiscard]] OrnCode InstalledFact(std::u16string_view product, Run& run, FactRead& read);
    [[nodiscard]] OrnCode IsInstallingFact(std::u16string_view, Run& run, FactRead& read);
    [[nodiscard]] OrnCode LicenseFact(std::u16string_view product, Run& run, FactRead& read);
    [[nodiscard]] OrnCode MinutesFact(std::u16string_view product, Run& run, FactRead& read);
    [[nodiscard]] OrnCode ProductCountFact(std::u16string_view, Run& run, FactRead& read);
    [[nodiscard]] OrnCode QevConnectionFact(std::u16string_view, Run& run, FactRead& read);

    // The keys with a plain operand, each a rule of its own.
    [[nodiscard]] OrnCode DisableFrequencyLimit(const CQJsonRef& operand, Run& run);
    [[nodiscard]] OrnCode Event(const CQJsonRef& operand, Run& run);
    [[nodiscard]] OrnCode RepeatCount(const CQJsonRef& operand, Run& run);
    [[nodiscard]] OrnCode RepeatInterval(const CQJsonRef& operand, Run& run);

    OrnCode m_status = rc::Ok;
    KeywordSet m_frequencyLimitedTargets;
    IQCampaignClockSource* m_clocks;
    OrnLogger* m_logger;
    CQCampaignStateStore* m_stateStore;
    CQCampaignFactsProvider* m_facts;
    IOrnBaseFrameworkObject* m_framework;
};
