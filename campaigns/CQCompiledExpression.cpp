/*
 * Prepares a JSON object of comparison operators once, so that facts can be tested against it
 * without reading JSON again. Compile turns each member into an operator with a converted operand,
 * and Match requires all of them to hold for a fact. A malformed operand does not fail Compile:
 * its code is stored in its place and returned by Match when the test gets that far. The kind
 * given to Compile decides which field of the fact Match reads.
 */
#include "campaigns/CQCompiledExpression.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "campaigns/CampaignHelpers.h"

namespace {

// The number operand of "is", "not", "min" and "max", truncated toward
// zero into 64 bits.
OrnCode NumberOperand(const CQJsonValue& operand, std::int64_t& out)
{
    double value = 0;
    ORN_RETURN_IF_FAILED(JsonGetNumber(CQJsonRef(&operand), value));
    return TruncateToInt64(value, out);
}

} // namespace

OrnCode CQCompiledExpression::Compile(const CQJsonRef& expression, Kind kind)
{
    m_kind = kind;
    // Clearing first lets one object be compiled again. Anything but a JSON object leaves no
    // operators, and Match then holds for every fact.
    m_operators.clear();
    m_elements.clear();
    if (expression.Type() != kJsonObject) {
        return rc::Ok;
    }
    const OrnCode code = OrnCallGuarded([&]() -> OrnCode {
        m_operators.reserve(expression.Object()->size());
        for (const auto& [name, operand] : *expression.Object()) {
            const std::u16string_view op(name);
            Operator compiled;
            Value& value = compiled.operand;
            if (op == u"in" && (kind == Kind::String || kind == Kind::UInt32 || kind == Kind::Int32)) {
                compiled.op = Op::In;
                if (operand.Type() != kJsonArray) {
                    value.code = rc::BadData;
                } else {
                    // The elements of all "in" lists share one vector, and each operator keeps a
                    // start index and a count, which stay valid as the vector grows. Lists of 3
                    // and 2 elements get first 0, count 3 and first 3, count 2. An empty list has
                    // count 0 and never holds.
                    compiled.first = m_elements.size();
                    compiled.count = operand.Items().size();
                    for (const CQJsonValue& element : operand.Items()) {
                        Value item;
                        if (kind == Kind::String) {
                            if (element.Type() != kJsonString) {
                                // The error belongs to this element alone: with ["a", 5], the fact
                                // "a" holds before the 5 is reached, while "b" ends in BadData.
                                item.code = rc::BadData;
                            } else {
                                item.text = element.Text();
                            }
                        } else if (element.Type() != kJsonNumber) {
                            item.code = rc::BadData;
                        } else if (kind == Kind::UInt32) {
                            // An element that does not convert compares as 0.
                            if (OrnFailed(JsonGetUInt32(CQJsonRef(&element), item.u))) {
                                item.u = 0;
                            }
                        } else if (OrnFailed(JsonGetInt32(CQJsonRef(&element), item.i))) {
                            item.i = 0;
                        }
                        m_elements.push_back(item);
                    }
                }
                m_operators.push_back(compiled);
                continue;
            }
            const bool is = op == u"is";
            const bool isNot = op == u"not";
            const bool min = op == u"min";
            const bool max = op == u"max";
            // An unknown name also lands on Op::Max, as does "in" for a Bool or a Date. That is
            // harmless because the switch below gives such an operator a failed code, and Match
            // returns the code before it looks at op.
            compiled.op = is ? Op::Is : isNot ? Op::Not : min ? Op::Min : Op::Max;
            switch (kind) {
            case Kind::Bool:
                if (operand.Type() != kJsonBool || !(is || isNot)) {
                    value.code = rc::BadData;
                } else {
                    value.b = operand.BoolFlag();
                }
                break;
            case Kind::String:
                if (operand.Type() != kJsonString || !(is || isNot)) {
                    value.code = rc::BadData;
                } else {
                    value.text = operand.Text();
                }
                break;
            case Kind::UInt32:
            case Kind::Int32: {
                if (operand.Type() != kJsonNumber) {
                    value.code = rc::BadData;
                    break;
                }
                std::int64_t number = 0;
                // A fraction is dropped before comparing, so "is" 7.9 holds for 7. A failed
                // conversion keeps its own code; BadData is for a good number under an unknown
                // name.
                value.code = NumberOperand(operand, number);
                if (OrnSucceeded(value.code) && !(is || isNot || min || max)) {
                    value.code = rc::BadData;
                }
                // The low 32 bits: -1 reads as 4294967295 for an unsigned
                // fact and as -1 for a signed one.
                value.u = static_cast<std::uint32_t>(static_cast<std::uint64_t>(number));
                value.i = static_cast<std::int32_t>(value.u);
                break;
            }
            case Kind::Date:
                if (operand.Type() != kJsonString) {
                    value.code = rc::BadData;
                    break;
                }
                value.code = ParseCampaignDate(operand.Text(), value.time);
                // Dates know only "min" and "max"; Match relies on this and treats whatever is not
                // Min as Max.
                if (OrnSucceeded(value.code) && !(min || max)) {
                    value.code = rc::BadData;
                }
                break;
            }
            // Faulty operators are kept too, as leaving one out would make the expression hold
            // more often than it was written to.
            m_operators.push_back(compiled);
        }
        return rc::Ok;
    });
    if (OrnFailed(code)) {
        // Half-built operators must not stay behind. The caller has to heed the code, since the
        // emptied expression would hold for every fact.
        m_operators.clear();
        m_elements.clear();
        return code;
    }
    return rc::Ok;
}

// Match uses this for the elements of "in". Compile makes that operator only for the three kinds
// listed, so the default is not reached from there.
bool CQCompiledExpression::Equal(Kind kind, const Value& value, const Fact& fact)
{
    switch (kind) {
    case Kind::String:
        return value.text == fact.text;
    case Kind::UInt32:
        return value.u == fact.u;
    case Kind::Int32:
        return value.i == fact.i;
    default:
        return false;
    }
}

OrnCode CQCompiledExpression::Match(const Fact& fact, std::uint8_t& holds) const
{
    // Starts as true and drops to 0 at the first operator that does not hold. When a failed code
    // is returned it is still 1, so the code must be checked first. For {"min": 3, "max": 10}, the
    // fact 7 passes both tests and gives 1; 12 fails "max" and gives 0.
    holds = 1;
    for (const Operator& compiled : m_operators) {
        const Value& value = compiled.operand;
        if (OrnFailed(value.code)) {
            return value.code;
        }
        bool holdsHere = false;
        if (compiled.op == Op::In) {
            for (std::size_t i = 0; i < compiled.count; ++i) {
                const Value& element = m_elements[compiled.first + i];
                if (OrnFailed(element.code)) {
                    return element.code;
                }
                if (Equal(m_kind, element, fact)) {
                    holdsHere = true;
                    break;
                }
            }
        } else {
            switch (m_kind) {
            case Kind::Bool:
                // Whatever is not Is can be read as Not here and for strings, because Compile gave
                // every other operator a failed code.
                holdsHere = compiled.op == Op::Is ? fact.b == value.b : fact.b != value.b;
                break;
            case Kind::String:
                holdsHere = compiled.op == Op::Is ? fact.text == value.text : fact.text != value.text;
                break;
            case Kind::UInt32:
                // The last branch is Max; both bounds are inclusive, so "min" 3 holds for 3.
                holdsHere = compiled.op == Op::Is    ? fact.u == value.u
                            : compiled.op == Op::Not ? fact.u != value.u
                            : compiled.op == Op::Min ? fact.u >= value.u
                                                     : fact.u <= value.u;
                break;
            case Kind::Int32:
                holdsHere = compiled.op == Op::Is    ? fact.i == value.i
                            : compiled.op == Op::Not ? fact.i != value.i
                            : compiled.op == Op::Min ? fact.i >= value.i
                                                     : fact.i <= value.i;
                break;
            case Kind::Date:
                holdsHere = compiled.op == Op::Min ? fact.time >= value.time : fact.time <= value.time;
                break;
            }
        }
        // Later operators are not looked at, so a malformed one after this point goes unreported
        // for this fact.
        if (!holdsHere) {
            holds = 0;
            return rc::Ok;
        }
    }
    return rc::Ok;
}
